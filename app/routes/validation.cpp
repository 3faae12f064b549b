#include "app/routes/validation.hpp"

#include "app/cadre/decorators.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/validation_ecritures.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/saisie/lecture.hpp"
#include "app/societes/module_access.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;

constexpr const char* MODULE_SAISIE = "tenue.saisie";
// What was typed in a refused form, kept for the page to show again.
constexpr const char* CLE_SAISIE = "validation_saisie";

web::Reponse vers_validation(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "validation.validation", {{"societe_id", std::to_string(societe_id)}});
}

std::optional<int64_t> id_poste(const std::string& texte) {
  if (texte.empty() || texte.size() > 18 || texte.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(texte);
}

web::Reponse page_validation(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const std::string sid = std::to_string(societe_id);
  json saisi = ctx.session.prendre(CLE_SAISIE);
  if (!saisi.is_object()) saisi = json::object();
  const std::string journal_choisi = saisi.value("journal_id", "");
  json journaux = json::array();
  for (const auto& j : db::lister<Journal>(c, p, "", {}, "code, id"))
    journaux.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle},
                        {"choisi", journal_choisi == std::to_string(j.id)}});
  auto brouillard = c.premiere("SELECT COUNT(*), MIN(date_ecriture), MAX(date_ecriture) FROM ecritures "
                               "WHERE societe_id = ? AND numero_validation IS NULL",
                               {societe_id});
  auto validees = c.premiere("SELECT COUNT(*), MAX(numero_validation), MAX(date_ecriture) FROM ecritures "
                             "WHERE societe_id = ? AND numero_validation IS NOT NULL",
                             {societe_id});
  // What a section of the page tests is null when there is nothing to show (an empty text or a
  // 0 would still open it).
  auto date_txt = [](const db::Valeur& v) {
    auto d = v.est_nul() ? std::nullopt : db::texte_vers_date(v.comme<std::string>());
    return d ? json(date_fr(*d)) : json(nullptr);
  };
  const std::string hors_ordre = numeros_hors_ordre(c, societe_id);
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"journaux", journaux},
            {"jusqu_au", saisi.value("jusqu_au", db::date_vers_texte(aujourdhui_local()))},
            {"nb_brouillard", (*brouillard)[0].comme<int64_t>()},
            {"brouillard_du", date_txt((*brouillard)[1])},
            {"brouillard_au", date_txt((*brouillard)[2])},
            {"nb_validees", (*validees)[0].comme<int64_t>()},
            {"dernier_numero", (*validees)[1].est_nul() ? json(nullptr) : json((*validees)[1].comme<int64_t>())},
            {"validees_au", date_txt((*validees)[2])},
            {"hors_ordre", hors_ordre.empty() ? json(nullptr) : json(hors_ordre)},
            {"url_valider", ctx.app.url_for("validation.valider", {{"societe_id", sid}})},
            {"url_integrite", ctx.app.url_for("validation.integrite", {{"societe_id", sid}})},
            {"url_saisie", ctx.app.url_for("saisie.saisie", {{"societe_id", sid}})}};
  return page(ctx, "user/validation.html", v, "Valider les écritures");
}

web::Reponse valider(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto& f = ctx.req.form;
  const std::string journal = f.valeur("journal_id"), date = f.valeur("jusqu_au");
  auto refuser = [&](const std::string& message) {
    ctx.session.fixer(CLE_SAISIE, {{"journal_id", journal}, {"jusqu_au", date}});
    web::flash(ctx, message, "danger");
    return vers_validation(ctx, societe_id);
  };
  ChoixValidation choix;
  auto jusqu_au = saisie::lire_date(date);
  if (!jusqu_au) return refuser("Jusqu'au : date invalide.");
  choix.jusqu_au = *jusqu_au;
  if (!journal.empty()) {
    choix.journal_id = id_poste(journal);
    if (!choix.journal_id || !db::charger<Journal>(c, p, *choix.journal_id)) return refuser("Journal : journal introuvable.");
  }
  ResultatValidation r;
  c.commencer();
  try {
    r = valider_ecritures(c, societe_id, choix, aujourdhui_local());
    if (r.refus) c.annuler();
    else c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  if (r.refus) return refuser(*r.refus);
  if (r.nombre == 0)
    web::flash(ctx, "Aucune écriture en brouillard à valider jusqu'au " + date_fr(*jusqu_au) + ".", "info");
  else
    web::flash(ctx, std::to_string(r.nombre) + " écriture(s) validée(s), numéros " + std::to_string(r.premier) + " à " +
                        std::to_string(r.dernier) + ".",
               "success");
  return vers_validation(ctx, societe_id);
}

web::Reponse integrite(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  auto r = verifier_integrite(ctx.societe(), societe_id);
  web::flash(ctx, r.message, r.ok ? "success" : "danger");
  return vers_validation(ctx, societe_id);
}

// GET: the form (date, « Contre-passer » or « Corriger »); POST: the reversal, then the entry page
// (« Corriger » opens the new draft copy there).
web::Reponse corriger(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto e = db::charger<Ecriture>(c, p, *ctx.arg_entier("ecriture_id"));
  if (!e) web::abort(404);
  const std::string sid = std::to_string(societe_id);
  const auto& f = ctx.req.form;
  std::string date = db::date_vers_texte(aujourdhui_local());
  if (ctx.req.methode == "POST") {
    date = f.valeur("date_ecriture");
    const bool avec_copie = f.valeur("action") == "corriger";
    auto d = saisie::lire_date(date);
    std::string refus;
    ResultatContrePassation r;
    if (!d) {
      refus = "Date de la contre-passation : date invalide.";
    } else {
      c.commencer();
      try {
        r = contre_passer(c, p, e->id, *d, avec_copie, ctx.current_user->id);
        if (r.r.ok) c.valider();
        else c.annuler();
      } catch (...) {
        c.annuler();
        throw;
      }
      if (!r.r.ok) refus = "Date de la contre-passation : " + r.r.message;
    }
    if (refus.empty()) {
      auto nom = [&](int64_t id) {
        auto x = db::charger<Ecriture>(c, p, id);
        return x ? nom_ecriture(*x) : "n° " + std::to_string(id);
      };
      web::flash(ctx,
                 avec_copie ? "Écriture contre-passée (" + nom(r.contre_passation_id) +
                                  ") : corrigez la nouvelle écriture en brouillard."
                            : "Écriture contre-passée : écriture " + nom(r.contre_passation_id) + ".",
                 "success");
      std::map<std::string, std::string> args{{"societe_id", sid}};
      if (avec_copie) args["modifier"] = std::to_string(r.copie_id);
      return web::rediriger(ctx, "saisie.saisie", args);
    }
    // The form comes back with the date as typed and the refusal above it, as a page (not an
    // error): the user corrects the date there.
    web::flash(ctx, refus, "danger");
  }
  const std::string hors_ordre = numeros_hors_ordre(c, societe_id);
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"ecriture", {{"nom", nom_ecriture(*e)},
                          {"libelle", e->libelle},
                          {"date", date_fr(e->date_ecriture)},
                          {"montant", fmt_m(e->montant)},
                          {"validee", e->est_validee()}}},
            {"date_ecriture", date},
            {"url_action", ctx.req.chemin},
            {"url_saisie", ctx.app.url_for("saisie.saisie", {{"societe_id", sid}})}};
  return page(ctx, "user/contre_passer.html", v, "Contre-passer une écriture");
}

}  // namespace

web::Blueprint bp_validation(SorvaneApp&) {
  web::Blueprint bp("validation");
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_SAISIE); });
  const std::string base = "/societes/<int:societe_id>/validation";
  bp.route(base, "validation", societe_active_required(page_validation));
  bp.route(base + "/valider", "valider", societe_active_required(valider), {"POST"});
  bp.route(base + "/integrite", "integrite", societe_active_required(integrite), {"POST"});
  bp.route("/societes/<int:societe_id>/ecritures/<int:ecriture_id>/contre-passer", "corriger",
           societe_active_required(corriger), {"GET", "POST"});
  return bp;
}

}  // namespace sorvane::routes
