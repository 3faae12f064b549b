#include "app/routes/facturation.hpp"

#include <glib.h>

#include <charconv>
#include <set>

#include "app/application.hpp"
#include "app/chemins.hpp"
#include "app/db/mapper.hpp"
#include "app/decorators.hpp"
#include "app/excel/image_classeur.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/emecef_crypto.hpp"
#include "app/module_access.hpp"
#include "app/pages.hpp"
#include "app/storage.hpp"

namespace sorvane::routes {

using nlohmann::json;
using namespace sorvane::facturation;

namespace facturation_pages {

namespace {

const std::set<std::string>& endpoints_parametres() {
  static const std::set<std::string> s{"facturation.parametres_facturation", "facturation.tester_connexion_emecef",
                                       "facturation.ajouter_groupe_taxe",    "facturation.modifier_groupe_taxe",
                                       "facturation.groupes_taxes_produits", "facturation.modifier_groupe_fiscal",
                                       "facturation.modifier_aib_taux",      "facturation.modifier_taxe_specifique_param"};
  return s;
}

std::string minuscules(const std::string& texte) {
  gchar* m = g_utf8_strdown(texte.c_str(), static_cast<gssize>(texte.size()));
  std::string r(m ? m : "");
  g_free(m);
  return r;
}

std::string sans_blancs_aux_bords(const std::string& s) {
  auto debut = s.find_first_not_of(" \t\r\n\f\v");
  if (debut == std::string::npos) return "";
  return s.substr(debut, s.find_last_not_of(" \t\r\n\f\v") - debut + 1);
}

std::vector<Compte> comptes_actifs(db::Connexion& c, int64_t societe_id, const std::string& prefixe) {
  return db::lister<Compte>(c, db::Portee::societe(societe_id), "est_actif = ? AND numero LIKE ?", {true, prefixe + "%"},
                            "numero");
}

}  // namespace

std::optional<std::string> cle_module(const std::string& endpoint) {
  static const std::set<std::string> liste{"facturation.liste_factures", "facturation.voir_facture",
                                           "facturation.recu_facture", "facturation.export_liste_factures_pdf",
                                           "facturation.export_liste_factures_excel"};
  static const std::set<std::string> bibliotheque{
      "facturation.bibliotheque_produits",  "facturation.export_bibliotheque_pdf",
      "facturation.export_bibliotheque_excel", "facturation.ajouter_fiche_stock",
      "facturation.ajouter_fiche_prestation", "facturation.modifier_fiche_catalogue"};
  if (endpoints_parametres().count(endpoint)) return std::nullopt;
  if (liste.count(endpoint)) return "facturation.factures";
  if (bibliotheque.count(endpoint)) return "facturation.bibliotheque";
  return "facturation.etablir";
}

std::optional<Societe> _societe_ou_403(web::Contexte& ctx, int64_t societe_id) {
  auto s = db::charger<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  if (!s) web::abort(404);
  if (s->cabinet_id != ctx.current_user->cabinet_id) {
    web::flash(ctx, "Accès non autorisé", "danger");
    return std::nullopt;
  }
  return s;
}

ParametresFacturation _parametres_facturation(web::Contexte& ctx, int64_t societe_id) {
  return parametres_facturation(ctx.societe(), db::Portee::societe(societe_id), societe_id);
}

bool _societe_est_au_benin(const Societe& societe) {
  const auto pays = minuscules(sans_blancs_aux_bords(societe.pays.value_or("")));
  return pays == "bénin" || pays == "benin" || pays == "bj";
}

std::vector<Journal> _journaux_ventes(db::Connexion& c, int64_t societe_id) {
  return db::lister<Journal>(c, db::Portee::societe(societe_id), "type_journal = ?", {std::string("ventes")}, "code");
}
std::vector<Compte> _comptes_clients_411(db::Connexion& c, int64_t societe_id) { return comptes_actifs(c, societe_id, "411"); }
std::vector<Compte> _comptes_produits_7(db::Connexion& c, int64_t societe_id) { return comptes_actifs(c, societe_id, "7"); }
std::vector<Compte> _comptes_classe4(db::Connexion& c, int64_t societe_id) { return comptes_actifs(c, societe_id, "4"); }

json _comptes_data_json(const std::vector<Compte>& comptes) {
  json l = json::array();
  for (const auto& c : comptes) l.push_back({{"id", c.id}, {"numero", c.numero}, {"libelle", c.libelle}});
  return l;
}

std::string _enregistrer_logo_entreprise(web::Contexte& ctx, int64_t societe_id, const web::FichierRecu& fichier) {
  // Printed on every invoice: only an image the documents can draw is kept.
  auto image = excel::decoder_image(fichier.contenu);
  if (!image || (image->format != image::Format::png && image->format != image::Format::jpeg))
    throw std::runtime_error("le fichier n'est pas une image PNG ou JPEG.");
  const std::string extension = image->format == image::Format::png ? ".png" : ".jpg";
  // 32 random hexadecimal digits, from the storage's own generator of unique names.
  const auto unique = storage::nom_relatif_unique("", "logo" + extension);
  const std::string nom = "logo_facturation_" + std::to_string(societe_id) + "_" + unique;
  storage_app::sauvegarder(ctx.app, "logos_facturation/" + nom, fichier.contenu);
  return nom;
}

}  // namespace facturation_pages

namespace {

using namespace facturation_pages;

web::Reponse vers_parametres(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "facturation.parametres_facturation", {{"societe_id", std::to_string(societe_id)}});
}

std::optional<std::string> texte_ou_nul(const web::MultiDict& form, const std::string& cle) {
  auto v = form.valeur(cle);
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

std::optional<int64_t> entier(const std::string& texte) {
  int64_t v = 0;
  auto t = sans_blancs_aux_bords(texte);
  if (t.empty()) return std::nullopt;
  auto [fin, err] = std::from_chars(t.data() + (t[0] == '+' ? 1 : 0), t.data() + t.size(), v);
  if (err != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// The settings page: every request first makes the default simple-mode tax and the settings
// row (both committed at once); a POST writes the page's own columns only — never the counters
// nor the numbering format — in one transaction, then redirects.
web::Reponse parametres_facturation_vue(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  assurer_taxes_par_defaut(c, p);
  auto pf = _parametres_facturation(ctx, societe_id);
  const bool benin = _societe_est_au_benin(*societe);
  auto comptes4 = _comptes_classe4(c, societe_id);
  auto journaux = _journaux_ventes(c, societe_id);

  if (ctx.req.methode != "POST") {
    json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
              {"societe_eligible_dgi_benin", benin},
              {"comptes_data", _comptes_data_json(comptes4)}};
    json jp = {{"emecef_actif", pf.emecef_actif},
               {"jeton_enregistre", pf.emecef_token_chiffre.has_value() && !pf.emecef_token_chiffre->empty()},
               {"mode_production", pf.emecef_mode == "production"},
               {"emecef_identifiant_contribuable", pf.emecef_identifiant_contribuable.value_or("")},
               {"couleur_principale", pf.couleur_principale.value_or("#1a365d")},
               {"logo_entreprise", pf.logo_entreprise.value_or("")},
               {"conditions_paiement", pf.conditions_paiement.value_or("")},
               {"observations_defaut", pf.observations_defaut.value_or("")},
               {"mentions_legales", pf.mentions_legales.value_or("")},
               {"prefixe_facture", pf.prefixe_facture.value_or("")},
               {"prefixe_proforma", pf.prefixe_proforma.value_or("")},
               {"prefixe_avoir", pf.prefixe_avoir.value_or("")},
               {"delai_echeance_jours", pf.delai_echeance_jours}};
    json formats = json::array();
    for (const char* f : {"58mm", "80mm", "A4"}) formats.push_back({{"valeur", f}, {"choisi", pf.format_recu == f}});
    jp["formats"] = formats;
    v["parametres"] = jp;
    json jv = json::array();
    for (const auto& j : journaux)
      jv.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle}, {"choisi", pf.journal_vente_id == j.id}});
    v["journaux_ventes"] = jv;
    json taxes = json::array();
    for (const auto& t : db::lister<GroupeTaxe>(c, p, "", {}, "ordre_affichage, id"))
      taxes.push_back({{"id", t.id}, {"code", t.code}, {"libelle", t.libelle}, {"taux", t.taux},
                       {"est_retenue", t.est_retenue}, {"cochee_par_defaut", t.cochee_par_defaut}, {"actif", t.actif},
                       {"compte_id", t.compte_id ? json(*t.compte_id) : json(nullptr)}});
    v["groupes_taxes"] = taxes;
    return page(ctx, "user/parametres_facturation.html", v, "Paramètres de facturation");
  }

  const auto& form = ctx.req.form;
  c.commencer();
  try {
    pf.emecef_actif = form.valeur("emecef_actif") == "on";
    pf.conforme_dgi_benin_sans_emecef = !pf.emecef_actif;
    if (pf.emecef_actif) {
      const auto jeton = form.valeur("emecef_token");
      if (!jeton.empty()) {
        try {
          pf.emecef_token(jeton);
        } catch (const ErreurCleAbsente&) {
          c.annuler();
          web::flash(ctx,
                     "Le jeton e-MECeF n'a pas pu être enregistré : le serveur n'est pas correctement configuré pour "
                     "le chiffrement (clé de chiffrement manquante). Contactez l'administrateur technique de Sorvane.",
                     "danger");
          return vers_parametres(ctx, societe_id);
        }
      }
      const auto mode = form.valeur("emecef_mode");
      pf.emecef_mode = mode == "production" ? "production" : "test";
      pf.emecef_identifiant_contribuable = texte_ou_nul(form, "emecef_identifiant_contribuable");
    }
    pf.journal_vente_id = std::nullopt;
    if (auto id = entier(form.valeur("journal_vente_id")))
      for (const auto& j : journaux)
        if (j.id == *id) pf.journal_vente_id = j.id;
    pf.couleur_principale = form.contient("couleur_principale") ? form.valeur("couleur_principale") : "#1a365d";
    pf.conditions_paiement = texte_ou_nul(form, "conditions_paiement");
    pf.observations_defaut = texte_ou_nul(form, "observations_defaut");
    pf.mentions_legales = texte_ou_nul(form, "mentions_legales");
    pf.prefixe_facture = form.contient("prefixe_facture") ? form.valeur("prefixe_facture") : "FA";
    pf.prefixe_proforma = form.contient("prefixe_proforma") ? form.valeur("prefixe_proforma") : "PF";
    pf.prefixe_avoir = form.contient("prefixe_avoir") ? form.valeur("prefixe_avoir") : "AV";
    auto delai = entier(form.valeur("delai_echeance_jours"));
    pf.delai_echeance_jours = delai && *delai != 0 && *delai > INT32_MIN && *delai < INT32_MAX ? static_cast<int>(*delai) : 60;
    const auto format = form.valeur("format_recu");
    pf.format_recu = format == "58mm" || format == "A4" ? format : "80mm";
    for (const auto& f : ctx.req.fichiers)
      if (f.nom_champ == "logo_entreprise" && !f.nom_fichier.empty()) {
        try {
          pf.logo_entreprise = _enregistrer_logo_entreprise(ctx, societe_id, f);
        } catch (const std::exception& e) {
          c.annuler();
          web::flash(ctx, std::string("Le logo n'a pas pu être enregistré : ") + e.what(), "danger");
          return vers_parametres(ctx, societe_id);
        }
        break;
      }
    enregistrer_parametres(c, p, pf);
    c.valider();
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  web::flash(ctx, "Paramètres de facturation mis à jour.", "success");
  return vers_parametres(ctx, societe_id);
}

}  // namespace

web::Blueprint bp_facturation(SorvaneApp&) {
  web::Blueprint bp("facturation");
  bp.avant([](web::Contexte& ctx) -> std::optional<web::Reponse> {
    if (!ctx.current_user) return web::login_required([](web::Contexte&) { return web::Reponse(); })(ctx);
    auto cle = cle_module(ctx.endpoint);
    if (!cle) return std::nullopt;
    return verrouiller_module(ctx, *cle);
  });
  const std::string base = "/societes/<int:societe_id>/facturation";
  bp.route(base + "/parametres", "parametres_facturation", societe_active_required(admin_required(parametres_facturation_vue)),
           {"GET", "POST"});
  return bp;
}

}  // namespace sorvane::routes
