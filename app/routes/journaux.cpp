#include "app/routes/journaux.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "app/securite/comptes.hpp"
#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/db/transaction.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/releves/releves.hpp"
#include "app/comptabilite/tresorerie.hpp"
#include "app/socle/constants.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;

constexpr const char* MODULE_JOURNAUX = "parametres.journaux";
constexpr const char* REFUS_CABINET = "Accès non autorisé";
// The label of the forms' account field, which the binding refusals name.
constexpr const char* CHAMP_COMPTE = "Compte rattaché";
constexpr const char* CHAMP_IDENTIFIANT = "Identifiant du compte à la banque";
// What was typed in a refused form, kept in the session for the page to show it again: the
// form ("ajout", or the id of the journal changed) and its fields.
constexpr const char* CLE_SAISIE = "journaux_saisie";

web::Reponse vers_journaux(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "journaux.journaux", {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse refus_cabinet(web::Contexte& ctx) {
  web::flash(ctx, REFUS_CABINET, "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

// The société of the URL in the company file (not found: 404), and whether it belongs to the
// user's cabinet.
std::pair<Societe, bool> societe_ou_404(web::Contexte& ctx, int64_t societe_id) {
  auto s = db::charger<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  if (!s) web::abort(404);
  bool ok = s->cabinet_id == ctx.current_user->cabinet_id;
  return {*s, ok};
}

// The journal of the URL, read within the société of the URL (not found: 404), and whether that
// société belongs to the user's cabinet.
std::pair<Journal, bool> journal_ou_404(web::Contexte& ctx, int64_t societe_id, int64_t journal_id) {
  auto j = db::charger<Journal>(ctx.societe(), db::Portee::societe(societe_id), journal_id);
  if (!j) web::abort(404);
  return {*j, societe_ou_404(ctx, societe_id).second};
}

// A posted account id: an integer, blanks around allowed; none when empty or not one.
std::optional<int64_t> id_saisi(const std::string& texte) {
  const std::string t = sans_blancs(texte);
  int64_t v = 0;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || err != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> compte_poste(web::Contexte& ctx) { return id_saisi(ctx.req.form.valeur("compte_id")); }

// The accounts bound to the société's journals (active or not), by id: one query.
std::map<int64_t, Compte> comptes_lies(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  std::map<int64_t, Compte> lies;
  for (auto& compte : db::lister<Compte>(
           c, p, "id IN (SELECT compte_id FROM journaux WHERE societe_id = ? AND compte_id IS NOT NULL)", {societe_id}))
    lies.emplace(compte.id, std::move(compte));
  return lies;
}

// The text of a journal's bound account, "52100000 — Banque", or `sans` when it has none.
std::string texte_compte(const Journal& j, const std::map<int64_t, Compte>& lies, const std::string& sans) {
  if (!j.compte_id) return sans;
  auto it = lies.find(*j.compte_id);
  return it == lies.end() ? sans : it->second.numero + " — " + it->second.libelle;
}

// Upper case as the user reads it ("bq2" → "BQ2", "é" → "É").
std::string majuscules(const std::string& texte) {
  gchar* m = g_utf8_strup(texte.c_str(), static_cast<gssize>(texte.size()));
  std::string r(m);
  g_free(m);
  return r;
}

std::string libelle_type(const std::string& type) {
  for (const auto& [cle, libelle] : TYPE_JOURNAL_LABELS())
    if (cle == type) return libelle;
  return type;
}

bool type_connu(const std::string& type) {
  for (const auto& [cle, libelle] : TYPE_JOURNAL_LABELS())
    if (cle == type) return true;
  return false;
}

// The refusal of a label the table could not hold, or of a type outside the six (a type kept
// as it was is not examined); none when they fit.
std::optional<std::string> refus_saisie(const std::string& libelle, const std::string& type, bool type_inchange = false) {
  if (comptes::nombre_caracteres(libelle) > 200) return "Le libellé du journal ne doit pas dépasser 200 caractères.";
  if (!type_inchange && !type_connu(type)) return "Type de journal inconnu : " + type + ".";
  return std::nullopt;
}

// The binding check's refusal as the form shows it: after the label of the account field.
std::string refus_du_champ_compte(std::string message) {
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
  return std::string(CHAMP_COMPTE) + " : " + message;
}

// Flashes the refusal of a form and keeps what was typed in it for the page; `formulaire` is
// "ajout" or the id of the journal changed.
web::Reponse refuser_formulaire(web::Contexte& ctx, int64_t societe_id, const std::string& formulaire,
                                const std::string& message, const char* categorie) {
  const auto& f = ctx.req.form;
  json champs = {{"libelle", f.valeur("libelle")}, {"compte_id", f.valeur("compte_id")},
                 {"identifiant_compte", f.valeur("identifiant_compte")}};
  if (f.get("code")) champs["code"] = f.valeur("code");
  if (f.get("type_journal")) champs["type_journal"] = f.valeur("type_journal");
  ctx.session.fixer(CLE_SAISIE, {{"formulaire", formulaire}, {"champs", champs}});
  web::flash(ctx, message, categorie);
  return vers_journaux(ctx, societe_id);
}

// What refuser_formulaire kept, taken out of the session: the form comes back once as it was
// typed, open. An object with "formulaire" and "champs" (an object), or an empty object.
json reprendre_saisie(web::Contexte& ctx) {
  json saisie = ctx.session.prendre(CLE_SAISIE);
  if (!saisie.is_object() || !saisie["formulaire"].is_string() || !saisie["champs"].is_object()) return json::object();
  return saisie;
}

// ------------------------------------------------------------------ the page

json comptes_json(const std::vector<Compte>& comptes, std::optional<int64_t> choisi = std::nullopt) {
  json l = json::array();
  for (const auto& c : comptes)
    l.push_back({{"id", c.id}, {"numero", c.numero}, {"libelle", c.libelle}, {"choisi", choisi == c.id}});
  return l;
}

// The account list of a form: one group per treasury type, of the active accounts a journal of
// that type may take (the journal `courant`'s own account among them; none for a new journal),
// `choisi` selected. The page's script shows only the group of the chosen type; the server
// checks the same prefixes.
json groupes_comptes(const std::vector<Compte>& actifs, const std::map<int64_t, int64_t>& journal_par_compte,
                     std::optional<int64_t> courant, std::optional<int64_t> choisi) {
  json groupes = json::array();
  for (const auto& entree : PREFIXES_COMPTE_PAR_TYPE_JOURNAL) {
    const std::string type(entree.type_journal);
    groupes.push_back({{"type", type},
                       {"libelle", libelle_type(type)},
                       {"classes", classes_attendues(type)},
                       {"comptes", comptes_json(filtrer_comptes_eligibles(actifs, journal_par_compte, type, courant), choisi)}});
  }
  return groupes;
}

json types_json(const std::string& choisi) {
  json l = json::array();
  for (const auto& [cle, libelle] : TYPE_JOURNAL_LABELS())
    l.push_back({{"valeur", cle}, {"libelle", libelle}, {"choisi", cle == choisi}});
  // A type stored before the six were enforced stays selectable, so that saving the label
  // does not change it.
  if (!choisi.empty() && !type_connu(choisi)) l.push_back({{"valeur", choisi}, {"libelle", choisi}, {"choisi", true}});
  return l;
}

web::Reponse journaux(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [societe, cabinet_ok] = societe_ou_404(ctx, societe_id);
  if (!cabinet_ok) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const std::string sid = std::to_string(societe_id);
  const json saisie = reprendre_saisie(ctx);
  auto saisis = [&](const std::string& formulaire) -> json {
    return saisie.value("formulaire", "") == formulaire ? saisie["champs"] : json();
  };

  auto liste = journaux_par_code(c, p);
  auto actifs = db::lister<Compte>(c, p, "est_actif = ?", {true}, db::tri_octets("numero", c.dialecte()) + ", id");
  auto lies = comptes_lies(c, p, societe_id);
  std::map<int64_t, int64_t> journal_par_compte;
  for (const auto& j : liste)
    if (j.compte_id) journal_par_compte[*j.compte_id] = j.id;

  std::map<int64_t, std::string> identifiants;
  for (const auto& i : db::lister<IdentifiantCompteJournal>(c, p)) identifiants[i.journal_id] = i.identifiant;
  json lignes = json::array();
  for (const auto& j : liste) {
    std::string type = j.type_journal.value_or("");
    // A treasury journal left without its account says so, so that its absence from the
    // reconciliation is understood from this list.
    const bool prend_un_compte =
        std::any_of(std::begin(PREFIXES_COMPTE_PAR_TYPE_JOURNAL), std::end(PREFIXES_COMPTE_PAR_TYPE_JOURNAL),
                    [&](const auto& e) { return e.type_journal == type; });
    std::string compte = texte_compte(j, lies, "");
    const bool sans_compte = prend_un_compte && compte.empty();
    std::string jid = std::to_string(j.id);
    const json tape = saisis(jid);
    const bool refuse = tape.is_object();
    const std::string type_montre = refuse ? tape.value("type_journal", type) : type;
    lignes.push_back(
        {{"id", j.id},
         {"code", j.code},
         {"libelle", j.libelle},
         {"libelle_saisi", refuse ? tape.value("libelle", j.libelle) : j.libelle},
         {"identifiant_saisi", refuse ? tape.value("identifiant_compte", "") : identifiants[j.id]},
         {"identifiant_compte", identifiants[j.id]},
         {"ouvert", refuse},
         {"type_journal", type},
         {"type_libelle", libelle_type(type)},
         {"types", types_json(type_connu(type_montre) ? type_montre : type)},
         {"inactif", !j.est_actif.value_or(true)},
         {"compte", compte},
         {"sans_compte", sans_compte},
         {"groupes", groupes_comptes(actifs, journal_par_compte, j.id,
                                     refuse ? id_saisi(tape.value("compte_id", "")) : j.compte_id)},
         {"url_modifier", ctx.app.url_for("journaux.modifier_journal", {{"societe_id", sid}, {"journal_id", jid}})},
         {"url_supprimer", ctx.app.url_for("journaux.supprimer_journal", {{"societe_id", sid}, {"journal_id", jid}})}});
  }
  const json ajout = saisis("ajout");
  const bool ajout_refuse = ajout.is_object();
  const std::string type_ajout = ajout_refuse ? ajout.value("type_journal", "") : "";
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}}},
            {"journaux", lignes},
            {"aucun_journal", lignes.empty()},
            {"ajout", {{"ouvert", ajout_refuse},
                       {"code", ajout_refuse ? ajout.value("code", "") : ""},
                       {"libelle", ajout_refuse ? ajout.value("libelle", "") : ""}}},
            {"groupes", groupes_comptes(actifs, journal_par_compte, std::nullopt,
                                        ajout_refuse ? id_saisi(ajout.value("compte_id", "")) : std::nullopt)},
            {"classes_banque", classes_attendues("banque")},
            {"classes_caisse", classes_attendues("caisse")},
            {"types", types_json(type_connu(type_ajout) ? type_ajout : "")},
            {"url_ajouter", ctx.app.url_for("journaux.ajouter_journal", {{"societe_id", sid}})},
            {"url_export_pdf", ctx.app.url_for("journaux.exporter_journaux", {{"societe_id", sid}})},
            {"url_export_excel", ctx.app.url_for("journaux.exporter_journaux", {{"societe_id", sid}, {"format", "excel"}})}};
  return page(ctx, "user/journaux.html", v, "Journaux");
}

// ------------------------------------------------------------------ maintenance

web::Reponse ajouter_journal(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [societe, cabinet_ok] = societe_ou_404(ctx, societe_id);
  if (!cabinet_ok) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto& f = ctx.req.form;
  Journal j;
  j.societe_id = societe_id;
  j.code = majuscules(sans_blancs(f.valeur("code")));
  j.libelle = sans_blancs(f.valeur("libelle"));
  std::string type = f.valeur("type_journal");
  j.type_journal = type;
  auto compte_id = compte_poste(ctx);

  auto refuser = [&](const std::string& message, const char* categorie) {
    return refuser_formulaire(ctx, societe_id, "ajout", message, categorie);
  };
  if (j.code.empty() || j.libelle.empty() || type.empty())
    return refuser("Code, libellé et type de journal sont obligatoires", "warning");
  if (comptes::nombre_caracteres(j.code) > 10) return refuser("Le code du journal ne doit pas dépasser 10 caractères.", "warning");
  // The opening journal is the program's own: a hand-made "AN" would escape the treasury rules.
  if (j.code == "AN") return refuser("Le code AN est réservé au journal des À-Nouveaux.", "warning");
  if (auto refus = refus_saisie(j.libelle, type)) return refuser(*refus, "warning");
  if (db::compter<Journal>(c, p, "code = ?", {j.code}) > 0)
    return refuser("Le journal " + j.code + " existe déjà", "warning");
  if (est_type_tresorerie(type)) {
    auto r = valider_compte_tresorerie(c, p, type, compte_id);
    if (!r.ok) return refuser(refus_du_champ_compte(r.message), "danger");
    j.compte_id = compte_id;
  }
  db::inserer(c, p, j);
  web::flash(ctx, "Journal ajouté", "success");
  return vers_journaux(ctx, societe_id);
}

web::Reponse modifier_journal(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [j, cabinet_ok] = journal_ou_404(ctx, societe_id, *ctx.arg_entier("journal_id"));
  if (!cabinet_ok) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto& f = ctx.req.form;
  std::string type = f.get("type_journal").value_or(j.type_journal.value_or(""));
  std::string libelle = sans_blancs(f.valeur("libelle"));
  if (libelle.empty()) libelle = j.libelle;
  const std::string formulaire = std::to_string(j.id);
  if (auto refus = refus_saisie(libelle, type, type == j.type_journal.value_or("")))
    return refuser_formulaire(ctx, societe_id, formulaire, *refus, "warning");
  auto compte_id = compte_poste(ctx);
  const std::string identifiant = sans_blancs(f.valeur("identifiant_compte"));
  if (comptes::nombre_caracteres(identifiant) > 64)
    return refuser_formulaire(ctx, societe_id, formulaire, std::string(CHAMP_IDENTIFIANT) + " : 64 caractères au plus.", "warning");
  if (est_type_tresorerie(type)) {
    auto r = valider_compte_tresorerie(c, p, type, compte_id, j.id);
    if (!r.ok) return refuser_formulaire(ctx, societe_id, formulaire, refus_du_champ_compte(r.message), "danger");
    if (j.compte_id && j.compte_id != compte_id &&
        c.premiere("SELECT 1 FROM ecritures WHERE societe_id = ? AND journal_id = ? LIMIT 1", {societe_id, j.id}))
      web::flash(ctx,
                 "Attention : ce journal contient déjà des écritures liées à un autre compte. Le changement de compte "
                 "rattaché a bien été enregistré, mais vérifiez la cohérence de votre rapprochement bancaire.",
                 "warning");
    j.compte_id = compte_id;
  } else {
    j.compte_id.reset();
  }
  j.libelle = libelle;
  j.type_journal = type;
  db::dans_une_transaction_validee(c, [&] {
    db::mettre_a_jour(c, p, j);
    // Only a treasury journal has a bank account; a form without the field leaves it as it was.
    if (!est_type_tresorerie(type)) fixer_identifiant_compte_journal(c, societe_id, j.id, std::nullopt);
    else if (f.get("identifiant_compte"))
      fixer_identifiant_compte_journal(c, societe_id, j.id, identifiant.empty() ? std::nullopt : std::optional(identifiant));
  });
  web::flash(ctx, "Journal modifié", "success");
  return vers_journaux(ctx, societe_id);
}

// GET asks for confirmation; only the POST of that page deletes.
web::Reponse supprimer_journal(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [j, cabinet_ok] = journal_ou_404(ctx, societe_id, *ctx.arg_entier("journal_id"));
  if (!cabinet_ok) return refus_cabinet(ctx);
  if (ctx.req.methode != "POST") {
    json v = {{"titre", "Supprimer le journal " + j.code},
              {"question", "Supprimer le journal " + j.code + " — " + j.libelle + " ?"},
              {"url_action", ctx.req.chemin},
              {"url_retour", ctx.app.url_for("journaux.journaux", {{"societe_id", std::to_string(societe_id)}})}};
    return page(ctx, "user/confirmer_suppression.html", v, "Supprimer un journal");
  }
  const auto p = db::Portee::societe(societe_id);
  if (auto refus = refus_suppression_journal(ctx.societe(), p, j)) {
    web::flash(ctx, *refus, "warning");
  } else {
    db::dans_une_transaction_validee(ctx.societe(), [&] {
      fixer_identifiant_compte_journal(ctx.societe(), societe_id, j.id, std::nullopt);
      db::supprimer<Journal>(ctx.societe(), p, j.id);
    });
    web::flash(ctx, "Journal supprimé", "success");
  }
  return vers_journaux(ctx, societe_id);
}

// ------------------------------------------------------------------ export

web::Reponse exporter_journaux(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [societe, cabinet_ok] = societe_ou_404(ctx, societe_id);
  if (!cabinet_ok) return refus_cabinet(ctx);
  std::string format = ctx.req.args.valeur("format", "pdf");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto liste = journaux_par_code(c, p);
  if (liste.empty()) {
    web::flash(ctx, "Aucun journal à exporter", "warning");
    return vers_journaux(ctx, societe_id);
  }
  auto lies = comptes_lies(c, p, societe_id);
  bool excel = format == "excel";
  exports::TableauListe t{{"Code", "Libellé", "Type", "Compte rattaché"}, {}};
  for (const auto& j : liste) {
    t.lignes.push_back(
        {j.code, j.libelle, libelle_type(j.type_journal.value_or("")), texte_compte(j, lies, excel ? "" : "—")});
  }
  if (excel)
    return exports::telechargement(exports::classeur_liste("Journaux", t, {12, 40, 22, 42}),
                                   exports::nom_telechargement("journaux_", societe.raison_sociale, ".xlsx"),
                                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  auto pdf = exports::pdf_liste(exports::cabinet_edition(ctx), exports::societe_edition(societe),
                                "Journaux — " + societe.raison_sociale, t, {22, 68, 32, 64}, 1);
  return exports::telechargement(std::move(pdf), exports::nom_telechargement("journaux_", societe.raison_sociale, ".pdf"),
                                 "application/pdf");
}

}  // namespace

web::Blueprint bp_journaux(SorvaneApp&) {
  web::Blueprint bp("journaux");
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_JOURNAUX); });
  const std::string base = "/societes/<int:societe_id>/journaux";
  bp.route(base, "journaux", societe_active_required(journaux));
  bp.route(base + "/ajouter", "ajouter_journal", societe_active_required(ajouter_journal), {"POST"});
  bp.route(base + "/modifier/<int:journal_id>", "modifier_journal", societe_active_required(modifier_journal), {"POST"});
  bp.route(base + "/supprimer/<int:journal_id>", "supprimer_journal", societe_active_required(supprimer_journal),
           {"GET", "POST"});
  bp.route(base + "/exporter", "exporter_journaux", societe_active_required(exporter_journaux));
  enregistrer_lien_module(MODULE_JOURNAUX, "journaux.journaux");
  return bp;
}

}  // namespace sorvane::routes
