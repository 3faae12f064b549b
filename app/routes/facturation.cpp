#include "app/routes/facturation.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/routes/saisie.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <variant>

#include "app/cadre/application.hpp"
#include "app/socle/chemins.hpp"
#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/cadre/decorators.hpp"
#include "app/excel/classeur.hpp"
#include "app/excel/image_classeur.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/facturation/depot.hpp"
#include "app/securite/fernet.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/facturation/document_lien.hpp"
#include "app/facturation/vente_engine.hpp"
#include "app/db/verrous.hpp"
#include "app/stock/models.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/storage.hpp"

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

std::string majuscules_ascii(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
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
  auto s = societe_du_cabinet(ctx, societe_id);
  if (!s) web::flash(ctx, "Accès non autorisé", "danger");
  return s;
}

ParametresFacturation _parametres_facturation(web::Contexte& ctx, int64_t societe_id) {
  return parametres_facturation(ctx.societe(), db::Portee::societe(societe_id), societe_id);
}

bool _societe_est_au_benin(const Societe& societe) {
  const auto pays = minuscules(sans_blancs(societe.pays.value_or("")));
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
  storage_app::sauvegarder(ctx, "logos_facturation/" + nom, fichier.contenu);
  return nom;
}

std::vector<std::string> _prerequis_emission_manquants(db::Connexion& c, int64_t societe_id,
                                                       const ParametresFacturation& parametres,
                                                       const DocumentAEmettre& d) {
  const auto p = db::Portee::societe(societe_id);
  std::vector<std::string> manquants;
  if (!parametres.journal_vente_id || *parametres.journal_vente_id == 0)
    manquants.push_back("Journal de comptabilisation des ventes (Paramètres de facturation)");
  else if (!db::premier<Journal>(c, p, "id = ? AND societe_id = ?", {*parametres.journal_vente_id, societe_id}))
    manquants.push_back("Journal de comptabilisation des ventes introuvable — à reconfigurer (Paramètres de facturation)");
  for (const auto& f : d.fiches_utilisees)
    if (!f.compte_produit_id) manquants.push_back("Compte de produit pour « " + f.libelle + " » (Bibliothèque des produits)");
  if (d.mode_facturation == "emecef") {
    if (!parametres.emecef_identifiant_contribuable || parametres.emecef_identifiant_contribuable->empty())
      manquants.push_back("IFU de la société (Paramètres de facturation, section e-MECeF)");
    auto jeton = parametres.emecef_token();
    if (!jeton || jeton->empty()) manquants.push_back("Jeton e-MECeF (Paramètres de facturation, section e-MECeF)");
    for (int64_t id : std::set<int64_t>(d.groupes_fiscaux_ids.begin(), d.groupes_fiscaux_ids.end())) {
      auto g = db::charger<GroupeFiscal>(c, p, id);
      if (!g) continue;
      auto taux = Decimal::lire(g->taux);
      if (taux && *taux > Decimal(0) && !g->compte_tva_id)
        manquants.push_back("Compte de TVA collectée du groupe fiscal " + g->code + " (Groupes de taxes)");
    }
    if (d.aib_code && !d.aib_code->empty()) {
      auto a = db::premier<AIBTaux>(c, p, "code = ?", {"AIB_" + *d.aib_code});
      if (!a || !a->compte_id) manquants.push_back("Compte comptable de l'AIB " + *d.aib_code + " (Groupes de taxes)");
    }
    if (d.ts_utilisee) {
      auto ts = db::premier<TaxeSpecifiqueParam>(c, p, "societe_id = ?", {societe_id});
      if (!ts || !ts->compte_id) manquants.push_back("Compte de la taxe spécifique (Groupes de taxes)");
    }
  } else {
    for (int64_t id : std::set<int64_t>(d.taxe_ids_coches.begin(), d.taxe_ids_coches.end())) {
      auto t = db::charger<GroupeTaxe>(c, p, id);
      if (t && !t->compte_id)
        manquants.push_back("Compte comptable de la taxe « " + t->libelle + " » (Paramètres de facturation)");
    }
  }
  return manquants;
}

double _quantite_deja_creditee(db::Connexion& c, int64_t societe_id, int64_t ligne_origine_id) {
  // Quantities are exact decimal texts: summed here rather than by the database.
  Decimal somme;
  for (const auto& l : c.lignes("SELECT l.quantite FROM lignes_facture l JOIN factures f ON f.id = l.facture_id "
                                "WHERE l.ligne_origine_id = ? AND f.statut = 'validee' AND f.societe_id = ?",
                                {ligne_origine_id, societe_id}))
    somme += Decimal::lire_ou_zero(l[0].comme<std::optional<std::string>>());
  return somme.en_double();
}

std::vector<Facture> _factures_disponibles_pour_avoir(db::Connexion& c, int64_t societe_id, const std::string& mode) {
  std::string where = "statut = 'validee' AND type_facture = 'facture'";
  if (mode == "emecef") where += " AND emecef_statut = 'confirmee' AND type_emcef IN ('FV', 'EV')";
  return db::lister<Facture>(c, db::Portee::societe(societe_id), where, {}, "date_facture DESC, id DESC LIMIT 100");
}

std::vector<LigneCreditable> _lignes_disponibles_pour_avoir(db::Connexion& c, const Facture& origine) {
  std::vector<LigneCreditable> r;
  for (auto& l : lignes_de_facture(c, db::Portee::societe(origine.societe_id), origine.id)) {
    const double reste = Decimal::lire_ou_zero(l.quantite).en_double() - _quantite_deja_creditee(c, origine.societe_id, l.id);
    if (reste > 0) r.push_back({std::move(l), reste});
  }
  return r;
}

double _ttc_unitaire_ligne_avoir(const LigneFacture& ligne, const Facture& origine) {
  const double quantite = Decimal::lire_ou_zero(ligne.quantite).en_double();
  if (quantite == 0) return 0;
  if (ligne.montant_ttc_ligne && ligne.montant_ttc_ligne->centimes() != 0)
    return static_cast<double>(ligne.montant_ttc_ligne->centimes()) / 100.0 / quantite;
  const double ht = static_cast<double>(origine.total_ht.centimes()) / 100.0;
  const double ratio = ht == 0 ? 1.0 : static_cast<double>(origine.total_ttc.centimes()) / 100.0 / ht;
  return static_cast<double>(ligne.total_ht.centimes()) / 100.0 / quantite * ratio;
}

std::string nom_recu(const std::string& numero_interne) {
  std::string nom = "Recu_" + numero_interne + ".pdf";
  std::replace(nom.begin(), nom.end(), ' ', '_');
  std::replace(nom.begin(), nom.end(), '/', '-');
  return nom;
}

}  // namespace facturation_pages

namespace {

using namespace facturation_pages;
using namespace facturation_pages::vues;

web::Reponse vers_parametres(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "facturation.parametres_facturation", {{"societe_id", std::to_string(societe_id)}});
}

// Reads the fields of a post with `lire`; on a refusal, flashes its message and gives true.
bool refusee(web::Contexte& ctx, const std::function<void()>& lire) {
  try {
    lire();
    return false;
  } catch (const RefusSaisie& refus) {
    web::flash(ctx, refus.message, refus.categorie);
    return true;
  }
}

// The rate typed, kept with three decimals; none when absent or empty. Throws RefusSaisie on a
// rate the reader refuses.
std::optional<std::string> taux_saisi(const web::MultiDict& form) {
  auto d = nombre_saisi(form.valeur("taux"), taux_facturation(), "Taux (%)");
  if (!d) return std::nullopt;
  return d->arrondi(3, Arrondi::demi_haut).texte();
}

// The account typed in an account field of the URL's société, whatever its class: its number,
// alone or followed by its label as the suggestions write it (« 44310000 TVA facturée »); none
// when the field is empty. Throws RefusSaisie, naming the field by `libelle`, on a number the
// société's chart does not hold.
std::optional<int64_t> compte_saisi(web::Contexte& ctx, int64_t societe_id, const std::string& champ, const std::string& libelle) {
  const auto texte = sans_blancs(ctx.req.form.valeur(champ));
  if (texte.empty()) return std::nullopt;
  const auto numero = texte.substr(0, texte.find(' '));
  auto c = db::premier<Compte>(ctx.societe(), db::Portee::societe(societe_id), "numero = ? AND societe_id = ?",
                               {numero, societe_id});
  if (!c) throw RefusSaisie{libelle + " : le compte « " + numero + " » n'existe pas dans le plan comptable de la société.", "danger"};
  return c->id;
}

// A stored rate as its field shows it and the reader takes it back: « 18 », « 3,6 ».
std::string valeur_champ_taux(const std::string& taux) { return nombres::fmt_nombre(Decimal::lire_ou_zero(taux), 3); }

// An account as its field shows it and the suggestions write it: « numéro libellé ».
std::string texte_compte(db::Connexion& c, int64_t societe_id, const std::optional<int64_t>& id) {
  if (!id) return "";
  auto k = db::charger<Compte>(c, db::Portee::societe(societe_id), *id);
  return k ? k->numero + " " + k->libelle : "";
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
               {"url_logo", pf.logo_entreprise && !pf.logo_entreprise->empty()
                                ? json(ctx.app.url_for("facturation.logo_entreprise",
                                                       {{"societe_id", std::to_string(societe_id)},
                                                        {"nom_fichier", *pf.logo_entreprise}}))
                                : json(nullptr)},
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
      taxes.push_back({{"id", t.id}, {"code", t.code}, {"libelle", t.libelle}, {"taux", valeur_champ_taux(t.taux)},
                       {"est_retenue", t.est_retenue}, {"cochee_par_defaut", t.cochee_par_defaut}, {"actif", t.actif},
                       {"compte", texte_compte(c, societe_id, t.compte_id)}});
    v["groupes_taxes"] = taxes;
    return page(ctx, "user/parametres_facturation.html", v, "Paramètres de facturation");
  }

  const auto& form = ctx.req.form;
  // Ten years at most: a due date further away is a typing slip, not a payment term.
  const auto delai = nombres::lire(form.valeur("delai_echeance_jours"), nombres::entier(0, 3650, "durée"),
                                   "Délai d'échéance (jours)");
  if (!delai.erreur.empty()) {
    web::flash(ctx, delai.erreur, "danger");
    return vers_parametres(ctx, societe_id);
  }
  c.commencer();
  try {
    pf.emecef_actif = form.valeur("emecef_actif") == "on";
    pf.conforme_dgi_benin_sans_emecef = !pf.emecef_actif;
    if (pf.emecef_actif) {
      const auto jeton = form.valeur("emecef_token");
      if (!jeton.empty()) {
        try {
          pf.emecef_token(jeton);
        } catch (const fernet::ErreurCleAbsente&) {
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
    // No delay, or 0, is the usual 60 days.
    pf.delai_echeance_jours = delai.valeur && !delai.valeur->est_zero() ? static_cast<int>(delai.valeur->en_double()) : 60;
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


// ------------------------------------------------------------------ e-MECeF tax groups

web::Reponse vers_groupes(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "facturation.groupes_taxes_produits", {{"societe_id", std::to_string(societe_id)}});
}

// The rows of the tax-groups page are edited only while e-MECeF invoicing is on.
std::optional<web::Reponse> _bloquer_si_mode_simple(web::Contexte& ctx, int64_t societe_id) {
  if (_parametres_facturation(ctx, societe_id).emecef_actif) return std::nullopt;
  web::flash(ctx,
             "Cette page est en lecture seule tant que le mode e-MECeF n'est pas activé dans les Paramètres de "
             "facturation.",
             "warning");
  return vers_groupes(ctx, societe_id);
}

// "on" or no field: active; anything else switches the row off.
bool actif_saisi(const web::MultiDict& form) { return !form.contient("actif") || form.valeur("actif") == "on"; }

std::string libelle_ou_actuel(const web::MultiDict& form, const std::string& actuel) {
  auto v = form.valeur("libelle");
  return sans_blancs(v.empty() ? actuel : v);
}

web::Reponse groupes_taxes_produits(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  assurer_donnees_fiscales_par_defaut(c, p, societe_id);
  auto pf = _parametres_facturation(ctx, societe_id);
  json groupes = json::array(), aib = json::array();
  for (const auto& g : db::lister<GroupeFiscal>(c, p, "", {}, "ordre_affichage, id"))
    groupes.push_back({{"id", g.id}, {"code", g.code}, {"code_dgi", g.code_dgi}, {"libelle", g.libelle}, {"taux", valeur_champ_taux(g.taux)},
                       {"taux_modifiable", g.code == "E" || g.code == "F"}, {"compte_tva", texte_compte(c, societe_id, g.compte_tva_id)},
                       {"actif", g.actif}});
  for (const auto& a : db::lister<AIBTaux>(c, p, "", {}, "ordre_affichage, id"))
    aib.push_back({{"id", a.id}, {"code", a.code}, {"libelle", a.libelle}, {"taux", valeur_champ_taux(a.taux)},
                   {"compte", texte_compte(c, societe_id, a.compte_id)}, {"cochee_par_defaut", a.cochee_par_defaut}, {"actif", a.actif}});
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"parametres", {{"emecef_actif", pf.emecef_actif}}},
            {"url_parametres", ctx.app.url_for("facturation.parametres_facturation", {{"societe_id", std::to_string(societe_id)}})},
            {"groupes_fiscaux", groupes},
            {"aib_taux", aib},
            {"comptes_data", _comptes_data_json(_comptes_classe4(c, societe_id))}};
  if (auto ts = db::premier<TaxeSpecifiqueParam>(c, p, "societe_id = ?", {societe_id}))
    v["ts_param"] = {{"libelle", ts->libelle}, {"compte", texte_compte(c, societe_id, ts->compte_id)}};
  return page(ctx, "user/groupes_taxes_produits.html", v, "Groupes de taxes");
}


web::Reponse modifier_groupe_fiscal(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = _bloquer_si_mode_simple(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto g = db::charger<GroupeFiscal>(c, p, *ctx.arg_entier("groupe_id"));
  if (!g) web::abort(404);
  const auto& form = ctx.req.form;
  // The authority sets the rates of A to D; only E and F are the société's own.
  if (refusee(ctx, [&] {
    if (g->code == "E" || g->code == "F")
      if (auto t = taux_saisi(form)) g->taux = *t;
    g->compte_tva_id = compte_saisi(ctx, societe_id, "compte_tva_id", "Compte de TVA");
  }))
    return vers_groupes(ctx, societe_id);
  g->libelle = libelle_ou_actuel(form, g->libelle);
  g->actif = actif_saisi(form);
  db::dans_une_transaction_validee(c, [&] { db::mettre_a_jour(c, p, *g); });
  web::flash(ctx, "Groupe fiscal " + g->code + " — " + g->libelle + " mis à jour.", "success");
  return vers_groupes(ctx, societe_id);
}

web::Reponse modifier_aib_taux(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = _bloquer_si_mode_simple(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto a = db::charger<AIBTaux>(c, p, *ctx.arg_entier("aib_id"));
  if (!a) web::abort(404);
  const auto& form = ctx.req.form;
  if (refusee(ctx, [&] {
    if (auto t = taux_saisi(form)) a->taux = *t;
    a->compte_id = compte_saisi(ctx, societe_id, "compte_id", "Compte");
  }))
    return vers_groupes(ctx, societe_id);
  a->libelle = libelle_ou_actuel(form, a->libelle);
  a->cochee_par_defaut = form.valeur("cochee_par_defaut") == "on";
  a->actif = actif_saisi(form);
  db::dans_une_transaction_validee(c, [&] { db::mettre_a_jour(c, p, *a); });
  web::flash(ctx, a->libelle + " mise à jour.", "success");
  return vers_groupes(ctx, societe_id);
}

web::Reponse modifier_taxe_specifique_param(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = _bloquer_si_mode_simple(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto ts = db::premier<TaxeSpecifiqueParam>(c, p, "societe_id = ?", {societe_id});
  TaxeSpecifiqueParam r = ts.value_or(TaxeSpecifiqueParam{});
  r.societe_id = societe_id;
  if (refusee(ctx, [&] { r.compte_id = compte_saisi(ctx, societe_id, "compte_id", "Compte"); }))
    return vers_groupes(ctx, societe_id);
  r.libelle = libelle_ou_actuel(ctx.req.form, r.libelle);
  db::dans_une_transaction_validee(c, [&] {
    if (ts) db::mettre_a_jour(c, p, r);
    else db::inserer(c, p, r);
  });
  web::flash(ctx, "Compte de la taxe spécifique mis à jour.", "success");
  return vers_groupes(ctx, societe_id);
}

// ------------------------------------------------------------------ simple-mode taxes, test, logo, client

std::optional<web::Reponse> refus_mode_emecef(web::Contexte& ctx, int64_t societe_id) {
  if (!_parametres_facturation(ctx, societe_id).emecef_actif) return std::nullopt;
  web::flash(ctx, "Ce tableau est désactivé en mode e-MECeF — voir Groupes de taxes.", "warning");
  return vers_parametres(ctx, societe_id);
}

web::Reponse ajouter_groupe_taxe(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = refus_mode_emecef(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto& form = ctx.req.form;
  GroupeTaxe t;
  t.societe_id = societe_id;
  t.code = majuscules_ascii(sans_blancs(form.valeur("code")));
  t.libelle = sans_blancs(form.valeur("libelle"));
  if (t.code.empty() || t.libelle.empty()) {
    web::flash(ctx, "Le code et le libellé de la taxe sont obligatoires.", "warning");
    return vers_parametres(ctx, societe_id);
  }
  if (db::premier<GroupeTaxe>(c, p, "code = ?", {t.code})) {
    web::flash(ctx, "Une taxe de code « " + t.code + " » existe déjà.", "danger");
    return vers_parametres(ctx, societe_id);
  }
  if (refusee(ctx, [&] { t.taux = taux_saisi(form).value_or("0.000"); }))
    return vers_parametres(ctx, societe_id);
  t.est_retenue = form.valeur("est_retenue") == "on";
  t.cochee_par_defaut = form.valeur("cochee_par_defaut") == "on";
  t.code_categorie_emecef = texte_ou_nul(form, "code_categorie_emecef");
  t.actif = true;
  db::dans_une_transaction_validee(c, [&] {
    t.ordre_affichage = static_cast<int>(db::compter<GroupeTaxe>(c, p));
    db::inserer(c, p, t);
  });
  web::flash(ctx, "Taxe « " + t.libelle + " » ajoutée.", "success");
  return vers_parametres(ctx, societe_id);
}

web::Reponse modifier_groupe_taxe(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = refus_mode_emecef(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto t = db::charger<GroupeTaxe>(c, p, *ctx.arg_entier("taxe_id"));
  if (!t) web::abort(404);
  const auto& form = ctx.req.form;
  if (refusee(ctx, [&] {
    if (auto taux = taux_saisi(form)) t->taux = *taux;
    t->compte_id = compte_saisi(ctx, societe_id, "compte_id", "Compte");
  }))
    return vers_parametres(ctx, societe_id);
  if (form.contient("libelle")) t->libelle = sans_blancs(form.valeur("libelle"));
  t->est_retenue = form.valeur("est_retenue") == "on";
  t->cochee_par_defaut = form.valeur("cochee_par_defaut") == "on";
  t->code_categorie_emecef = texte_ou_nul(form, "code_categorie_emecef");
  t->actif = actif_saisi(form);
  db::dans_une_transaction_validee(c, [&] { db::mettre_a_jour(c, p, *t); });
  web::flash(ctx, "Taxe « " + t->libelle + " » mise à jour.", "success");
  return vers_parametres(ctx, societe_id);
}

// Tests the stored settings (never the unsaved form) against the service.
web::Reponse tester_connexion_emecef_vue(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto [ok, erreur] = tester_connexion_emecef(_parametres_facturation(ctx, societe_id));
  return web::Reponse::json({{"ok", ok}, {"erreur", ok || erreur.empty() ? json(nullptr) : json(erreur)}});
}

// Only the société's current logo is served: an older one, another société's or any other file
// of the uploads is not found.
web::Reponse logo_entreprise(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!_societe_ou_403(ctx, societe_id)) web::abort(403);
  const auto nom = ctx.view_args.count("nom_fichier") ? ctx.view_args.at("nom_fichier") : std::string();
  auto pf = _parametres_facturation(ctx, societe_id);
  if (!pf.logo_entreprise || *pf.logo_entreprise != nom || nom.empty()) web::abort(404);
  return storage_app::reponse_fichier(ctx, "logos_facturation/" + nom);
}

web::Reponse api_infos_client(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto compte = db::charger<Compte>(ctx.societe(), db::Portee::societe(societe_id), *ctx.arg_entier("compte_id"));
  if (!compte) web::abort(404);
  // The chart keeps no trade-register number nor address for an account.
  return web::Reponse::json({{"nom", compte->libelle},
                             {"ifu", compte->ifu ? json(*compte->ifu) : json(nullptr)},
                             {"rccm", nullptr},
                             {"adresse", nullptr}});
}

// ------------------------------------------------------------------ one document and its receipt

std::string montant_texte(Montant m) { return _fmt_montant(static_cast<double>(m.centimes()) / 100.0); }

json statut_json(const Facture& f) {
  static const std::map<std::string, std::string> statuts{
      {"brouillon", "Brouillon"}, {"validee", "Validée"}, {"annulee", "Annulée"}};
  static const std::map<std::string, std::string> emecef{{"non_applicable", "Non applicable"},
                                                          {"en_attente", "En attente de confirmation"},
                                                          {"confirmee", "Confirmée"},
                                                          {"annulee", "Annulée"},
                                                          {"echec_reseau", "Délivrée sans normalisation"}};
  auto s = statuts.find(f.statut);
  auto e = emecef.find(f.emecef_statut);
  return {{"statut", s == statuts.end() ? f.statut : s->second},
          {"emecef_statut", e == emecef.end() ? f.emecef_statut : e->second}};
}

web::Reponse voir_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto f = facture_ou_404(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  json moyens = json::array(), aib = json::array();
  if (f.type_facture == "proforma" && f.statut == "brouillon" && f.mode_facturation == "emecef") {
    for (const auto& m : db::lister<EmcefPaymentType>(c, db::Portee::sans_filtre("moyens de paiement e-MECeF communs"),
                                                      "actif = ?", {true}, "ordre_affichage, id"))
      moyens.push_back({{"id", m.id}, {"code_api", m.code_api}, {"label_affiche", m.label_affiche}});
    for (const auto& a : db::lister<AIBTaux>(c, p, "actif = ?", {true}, "ordre_affichage, id"))
      aib.push_back({{"id", a.id}, {"code", a.code}, {"libelle", a.libelle}, {"taux", a.taux}});
  }
  auto pf = _parametres_facturation(ctx, societe_id);
  const auto d = charger_facture_imprimee(c, p, f);
  json lignes = json::array(), taxes = json::array();
  for (const auto& li : d.lignes)
    lignes.push_back({{"libelle", li.ligne.libelle}, {"quantite", quantite_imprimee(li.ligne.quantite)},
                      {"prix_unitaire_ht", montant_texte(li.ligne.prix_unitaire_ht)},
                      {"total_ht", montant_texte(li.ligne.total_ht)},
                      {"groupe", li.groupe_code ? json(*li.groupe_code + " — " + taux_imprime(li.groupe_taux)) : json("")}});
  for (const auto& t : d.taxes)
    // The e-MECeF VAT rows already carry their rate in their label.
    taxes.push_back({{"libelle", t.libelle.find('%') == std::string::npos ? t.libelle + " (" + taux_imprime(t.taux_applique) + ")" : t.libelle},
                     {"montant", montant_texte(t.montant)}});
  json jf = {{"id", f.id},
             {"numero_interne", f.numero_interne},
             {"libelle_type", f.libelle_type_complet()},
             {"date_facture", date_fr(f.date_facture)},
             {"date_echeance", f.date_echeance ? date_fr(*f.date_echeance) : ""},
             {"client_nom", f.client_nom},
             {"client_ifu", f.client_ifu.value_or("")},
             {"devise", f.devise},
             {"mode_emecef", f.mode_facturation == "emecef"},
             {"total_ht", montant_texte(f.total_ht)},
             {"total_ttc", montant_texte(f.total_ttc)},
             {"net_a_payer", montant_texte(f.net_a_payer)},
             {"emecef_code_dgi", f.emecef_code_dgi.value_or("")},
             {"observations", f.observations.value_or("")},
             {"lignes", lignes},
             {"taxes", taxes},
             {"recu_possible", f.type_facture != "proforma" && f.statut == "validee"},
             {"pdf_url", f.pdf_chemin && !f.pdf_chemin->empty() ? url_fichier(*f.pdf_chemin) : ""},
             {"emission_possible", f.type_facture == "proforma" && f.statut == "brouillon"},
             {"reconfirmation_possible", f.statut == "validee" && f.emecef_statut == "en_attente" && f.emecef_uid},
             {"normalisation_possible",
              f.statut == "validee" && f.emecef_statut == "echec_reseau" && (!f.emecef_uid || f.emecef_uid->empty())}};
  jf.update(statut_json(f));
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"facture", jf},
            {"moyens_paiement", moyens},
            {"aib_taux", aib},
            {"parametres", {{"emecef_actif", pf.emecef_actif}, {"format_recu", pf.format_recu}}}};
  return page(ctx, "user/voir_facture.html", v, f.libelle_type() + " " + f.numero_interne);
}

web::Reponse recu_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto f = facture_ou_404(ctx, societe_id);
  auto vers_facture = [&](const std::string& message) {
    web::flash(ctx, message, "warning");
    return web::rediriger(ctx, "facturation.voir_facture",
                          {{"societe_id", std::to_string(societe_id)}, {"facture_id", std::to_string(f.id)}});
  };
  if (f.type_facture == "proforma") return vers_facture("Aucun reçu pour un proforma — ce n'est pas une vente.");
  if (f.statut != "validee") return vers_facture("Aucun reçu : cette facture n'est pas encore validée.");
  auto pf = _parametres_facturation(ctx, societe_id);
  if (f.mode_facturation == "emecef" && !pf.conforme_dgi_benin_sans_emecef && f.emecef_statut != "confirmee" &&
      f.emecef_statut != "echec_reseau")
    return vers_facture(
        "Aucun reçu : cette facture est en attente de confirmation DGI ou annulée. Utilisez « Réessayer la "
        "confirmation » sur la fiche de la facture, puis réessayez.");
  std::optional<std::string> a_nettoyer;
  std::string octets;
  try {
    auto logo = _chemin_logo_entreprise(ctx.app, ctx.societe(), pf, a_nettoyer);
    octets = generer_pdf_recu(charger_facture_imprimee(ctx.societe(), db::Portee::societe(societe_id), f), pf, *societe, logo);
  } catch (...) {
    if (a_nettoyer) std::filesystem::remove_all(*a_nettoyer);
    throw;
  }
  if (a_nettoyer) {
    std::error_code ec;
    std::filesystem::remove_all(*a_nettoyer, ec);
  }
  auto r = exports::telechargement(std::move(octets), nom_recu(f.numero_interne), "application/pdf");
  r.entetes.fixer("Content-Disposition", securite::disposition("inline", nom_recu(f.numero_interne)));
  return r;
}

// ------------------------------------------------------------------ the list of documents

std::string libelle_code(const std::map<std::string, std::string>& table, const std::string& code) {
  auto it = table.find(code);
  return it == table.end() ? code : it->second;
}
std::string _libelle_type(const Facture& f) {
  static const std::map<std::string, std::string> t{{"facture", "Facture"}, {"proforma", "Proforma"}, {"avoir", "Avoir"}};
  return libelle_code(t, f.type_facture);
}
std::string _libelle_statut(const Facture& f) {
  static const std::map<std::string, std::string> t{{"brouillon", "Brouillon"}, {"validee", "Validée"}, {"annulee", "Annulée"}};
  return libelle_code(t, f.statut);
}

// The list's filters as read from the query string, and the SQL that applies them.
struct FiltresFactures {
  std::optional<int64_t> exercice;
  std::string date_debut, date_fin, type, statut;
  std::string where = "1 = 1";
  db::Params params;
};

// An unreadable date is left out of the filter with a warning, never a server error.
FiltresFactures _filtres_factures(web::Contexte& ctx) {
  const auto& a = ctx.req.args;
  FiltresFactures f;
  f.exercice = entier(a.valeur("exercice"));
  f.date_debut = a.valeur("date_debut");
  f.date_fin = a.valeur("date_fin");
  f.type = a.valeur("type_facture");
  f.statut = a.valeur("statut");
  bool borne = false;
  for (const auto& [texte, op] : {std::pair{f.date_debut, " >= ?"}, std::pair{f.date_fin, " <= ?"}}) {
    if (texte.empty()) continue;
    auto d = db::texte_vers_date(texte);
    if (!d) {
      web::flash(ctx, "Date ignorée dans les filtres : « " + texte + " » n'est pas une date (format attendu : AAAA-MM-JJ).",
                 "warning");
      continue;
    }
    borne = true;
    f.where += std::string(" AND date_facture") + op;
    f.params.push_back(*d);
  }
  if (!borne && f.exercice && *f.exercice > 0 && *f.exercice < 10000) {
    const int y = static_cast<int>(*f.exercice);
    f.where += " AND date_facture >= ? AND date_facture <= ?";
    f.params.push_back(std::chrono::year{y} / 1 / 1);
    f.params.push_back(std::chrono::year{y} / 12 / 31);
  }
  if (f.type == "proforma" || f.type == "facture" || f.type == "avoir") {
    f.where += " AND type_facture = ?";
    f.params.push_back(f.type);
  }
  if (f.statut == "brouillon" || f.statut == "validee" || f.statut == "annulee") {
    f.where += " AND statut = ?";
    f.params.push_back(f.statut);
  }
  return f;
}

constexpr int64_t FACTURES_PAR_PAGE = 100;

std::vector<Facture> _factures_filtrees(web::Contexte& ctx, int64_t societe_id, const FiltresFactures& f,
                                        std::optional<int64_t> page = std::nullopt) {
  std::string ordre = "date_facture DESC, id DESC";
  if (page) ordre += " LIMIT " + std::to_string(FACTURES_PAR_PAGE + 1) + " OFFSET " + std::to_string((*page - 1) * FACTURES_PAR_PAGE);
  return db::lister<Facture>(ctx.societe(), db::Portee::societe(societe_id), f.where, f.params, ordre);
}

json montant_nombre(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

web::Reponse liste_factures(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto filtres = _filtres_factures(ctx);
  // One page at a time: a société may issue tens of thousands of documents a year.
  const int64_t page_no = std::max<int64_t>(1, entier(ctx.req.args.valeur("page")).value_or(1));
  auto factures = _factures_filtrees(ctx, societe_id, filtres, page_no);
  const bool suivante = static_cast<int64_t>(factures.size()) > FACTURES_PAR_PAGE;
  if (suivante) factures.pop_back();
  json liste = json::array();
  for (const auto& f : factures)
    liste.push_back({{"id", f.id}, {"numero_interne", f.numero_interne}, {"type", _libelle_type(f)},
                     {"date", date_fr(f.date_facture)}, {"client_nom", f.client_nom},
                     {"total_ttc", montant_texte(f.total_ttc)}, {"devise", f.devise}, {"statut", _libelle_statut(f)},
                     {"emecef_statut", statut_json(f)["emecef_statut"]}, {"mode_emecef", f.mode_facturation == "emecef"}});
  json annees = json::array();
  for (const auto& l : ctx.societe().lignes("SELECT DISTINCT substr(CAST(date_facture AS TEXT), 1, 4) AS a FROM factures "
                                            "WHERE societe_id = ? ORDER BY a DESC",
                                            {societe_id}))
    annees.push_back({{"annee", l[0].comme<std::string>()},
                      {"choisie", filtres.exercice && std::to_string(*filtres.exercice) == l[0].comme<std::string>()}});
  if (annees.empty())
    annees.push_back({{"annee", std::to_string(static_cast<int>(aujourdhui_local().year()))}, {"choisie", false}});
  std::string requete = ctx.req.chaine_requete;
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"factures", liste},
            {"aucune", liste.empty()},
            {"annees_disponibles", annees},
            {"filtre_exercice", filtres.exercice ? json(*filtres.exercice) : json(nullptr)},
            {"filtre_date_debut", filtres.date_debut},
            {"filtre_date_fin", filtres.date_fin},
            {"filtre_type", filtres.type},
            {"filtre_statut", filtres.statut},
            {"requete", requete},
            {"page", page_no},
            {"page_precedente", page_no > 1 ? json(page_no - 1) : json(nullptr)},
            {"page_suivante", suivante ? json(page_no + 1) : json(nullptr)}};
  for (const char* t : {"proforma", "facture", "avoir"}) v["type_" + std::string(t)] = filtres.type == t;
  for (const char* t : {"brouillon", "validee", "annulee"}) v["statut_" + std::string(t)] = filtres.statut == t;
  return page(ctx, "user/liste_factures.html", v, "Mes factures");
}

// "mes_factures_" + the société's name + "_" + today + extension, blanks made "_".
std::string nom_export(const std::string& prefixe, const Societe& societe, const std::string& extension) {
  auto nom = prefixe + societe.raison_sociale + "_" + db::date_vers_texte(aujourdhui_local()) + extension;
  std::replace(nom.begin(), nom.end(), ' ', '_');
  return nom;
}

// The common start of both exports: the documents of the page's filters, or the refusal.
std::variant<web::Reponse, std::pair<Societe, std::vector<Facture>>> factures_a_exporter(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto factures = _factures_filtrees(ctx, societe_id, _filtres_factures(ctx));
  if (factures.empty()) {
    web::flash(ctx, "Aucune facture à exporter avec ces filtres.", "warning");
    return web::rediriger(ctx, "facturation.liste_factures", {{"societe_id", std::to_string(societe_id)}});
  }
  return std::pair{*societe, std::move(factures)};
}

web::Reponse export_liste_factures_pdf(web::Contexte& ctx) {
  auto r = factures_a_exporter(ctx);
  if (auto* refus = std::get_if<web::Reponse>(&r)) return std::move(*refus);
  auto& [societe, factures] = std::get<1>(r);
  const auto& cellule = style_cellule_liste();
  ListePdf liste{"Mes factures", {{"N° interne", "Type", "Date", "Client", "Total TTC", "Statut"}},
                 {28 * pdf::MM, 22 * pdf::MM, 22 * pdf::MM, 55 * pdf::MM, 33 * pdf::MM, 25 * pdf::MM}, 8, 5, 4, 4};
  for (const auto& f : factures)
    liste.rangs.push_back({pdf::Cellule(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(f.numero_interne), cellule)),
                           _libelle_type(f), date_fr(f.date_facture),
                           pdf::Cellule(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(f.client_nom), cellule)),
                           _fmt_montant(static_cast<double>(f.total_ttc.centimes()) / 100.0, f.devise), _libelle_statut(f)});
  auto octets = pdf_liste(ctx, societe, std::move(liste));
  return exports::telechargement(std::move(octets), nom_export("mes_factures_", societe, ".pdf"), "application/pdf");
}

web::Reponse export_liste_factures_excel(web::Contexte& ctx) {
  auto r = factures_a_exporter(ctx);
  if (auto* refus = std::get_if<web::Reponse>(&r)) return std::move(*refus);
  auto& [societe, factures] = std::get<1>(r);
  excel::Classeur wb;
  auto& ws = feuille_liste(wb, "Mes factures", {"N° interne", "Type", "Date", "Client", "Total HT", "Total TTC", "Statut", "e-MECeF"});
  int ligne = 2;
  for (const auto& f : factures) {
    ws.ecrire(ligne, 1, f.numero_interne);
    ws.ecrire(ligne, 2, _libelle_type(f));
    ws.ecrire(ligne, 3, date_fr(f.date_facture));
    ws.ecrire(ligne, 4, f.client_nom);
    ws.ecrire(ligne, 5, static_cast<double>(f.total_ht.centimes()) / 100.0);
    ws.ecrire(ligne, 6, static_cast<double>(f.total_ttc.centimes()) / 100.0);
    ws.ecrire(ligne, 7, _libelle_statut(f));
    const bool code = f.type_facture != "proforma" && f.emecef_code_dgi && !f.emecef_code_dgi->empty();
    ws.ecrire(ligne, 8, code ? *f.emecef_code_dgi : std::string("—"));
    ++ligne;
  }
  const double largeurs[] = {16, 12, 12, 32, 14, 14, 12, 20};
  for (int c = 0; c < 8; ++c) ws.largeurs[c + 1] = largeurs[c];
  return exports::telechargement(wb.enregistrer(), nom_export("mes_factures_", societe, ".xlsx"),
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

// ------------------------------------------------------------------ credit-note origins (page scripts)

json texte_ou_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

web::Reponse api_factures_disponibles_avoir(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const auto mode = _parametres_facturation(ctx, societe_id).emecef_actif ? "emecef" : "simple";
  const auto q = minuscules(sans_blancs(ctx.req.args.valeur("q")));
  json r = json::array();
  for (const auto& f : _factures_disponibles_pour_avoir(ctx.societe(), societe_id, mode)) {
    if (!q.empty() && minuscules(f.numero_interne).find(q) == std::string::npos &&
        minuscules(f.client_nom).find(q) == std::string::npos)
      continue;
    r.push_back({{"id", f.id}, {"numero", f.numero_interne}, {"date", db::date_vers_texte(f.date_facture)},
                 {"client", f.client_nom}, {"total_ttc", static_cast<double>(f.total_ttc.centimes()) / 100.0},
                 {"code_dgi", texte_ou_null(f.emecef_code_dgi)}});
    if (r.size() == 30) break;
  }
  return web::Reponse::json(r);
}

web::Reponse api_lignes_avoir(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto f = facture_ou_404(ctx, societe_id);
  std::string aib = f.emecef_aib_code.value_or("");
  for (auto i = aib.find("AIB_"); i != std::string::npos; i = aib.find("AIB_")) aib.erase(i, 4);
  json jf = {{"id", f.id},
             {"numero", f.numero_interne},
             {"client_nom", f.client_nom},
             {"client_ifu", texte_ou_null(f.client_ifu)},
             {"client_rccm", texte_ou_null(f.client_rccm)},
             {"client_adresse", texte_ou_null(f.client_adresse)},
             {"compte_client_id", f.compte_client_id},
             {"devise", f.devise},
             {"client_contact", texte_ou_null(f.client_contact)},
             {"emecef_aib_code", aib}};
  json lignes = json::array();
  for (const auto& e : _lignes_disponibles_pour_avoir(c, f)) {
    const auto& l = e.ligne;
    std::optional<std::string> code;
    if (l.groupe_fiscal_id)
      if (auto g = db::charger<GroupeFiscal>(c, p, *l.groupe_fiscal_id)) code = g->code;
    const double quantite = Decimal::lire_ou_zero(l.quantite).en_double();
    const double ts = l.ts_montant ? static_cast<double>(l.ts_montant->centimes()) / 100.0 : 0.0;
    lignes.push_back({{"ligne_id", l.id},
                      {"libelle", l.libelle},
                      {"compte_produit_id", l.compte_produit_id},
                      {"produit_catalogue_id", l.produit_catalogue_id ? json(*l.produit_catalogue_id) : json(nullptr)},
                      {"groupe_fiscal_id", l.groupe_fiscal_id ? json(*l.groupe_fiscal_id) : json(nullptr)},
                      {"groupe_fiscal_code", texte_ou_null(code)},
                      {"prix_unitaire_ht", static_cast<double>(l.prix_unitaire_ht.centimes()) / 100.0},
                      {"montant_ttc_ligne_unitaire", _ttc_unitaire_ligne_avoir(l, f)},
                      {"max_creditable", e.max_creditable},
                      {"taux_tva_applique", Decimal::lire_ou_zero(l.taux_tva_applique).en_double()},
                      {"ts_montant_unitaire", ts != 0 && quantite != 0 ? ts / quantite : 0.0}});
  }
  return web::Reponse::json({{"facture", jf}, {"lignes", lignes}});
}

// ------------------------------------------------------------------ simple-mode entry

web::Reponse page_saisie_simple(web::Contexte& ctx, const Societe& societe, const ParametresFacturation& pf) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  json taxes = json::array(), fiches = json::array(), origines = json::array(), moyens = json::array();
  for (const auto& t : db::lister<GroupeTaxe>(c, p, "actif = ?", {true}, "ordre_affichage, id"))
    taxes.push_back({{"id", t.id}, {"libelle", t.libelle}, {"taux", taux_imprime(t.taux)}, {"est_retenue", t.est_retenue},
                     {"cochee_par_defaut", t.cochee_par_defaut}});
  for (const auto& f : db::lister<ProduitCatalogue>(c, p, "actif = ?", {true}, "type_produit, libelle")) {
    std::string compte;
    if (f.compte_produit_id)
      if (auto k = db::charger<Compte>(c, p, *f.compte_produit_id)) compte = k->numero + " — " + k->libelle;
    fiches.push_back({{"id", f.id}, {"libelle", f.libelle}, {"type_produit", f.type_produit},
                      {"prix_ttc_sans_remise", fmt_m(f.prix_ttc_sans_remise)},
                      {"prix_ttc_avec_remise", f.prix_ttc_avec_remise().en_double()},
                      {"remise_pourcentage_defaut", Decimal::lire_ou_zero(f.remise_pourcentage_defaut).en_double()},
                      {"compte_produit_id", f.compte_produit_id ? json(*f.compte_produit_id) : json(nullptr)},
                      {"compte_produit_label", compte}});
  }
  for (const auto& f : _factures_disponibles_pour_avoir(c, societe.id, "simple"))
    origines.push_back({{"id", f.id}, {"numero", f.numero_interne}, {"client", f.client_nom}, {"date", date_fr(f.date_facture)}});
  for (const auto& m : db::lister<EmcefPaymentType>(c, db::Portee::sans_filtre("moyens de paiement e-MECeF communs"),
                                                    "actif = ?", {true}, "ordre_affichage, id"))
    moyens.push_back({{"id", m.id}, {"label_affiche", m.label_affiche}});
  const auto aujourdhui = aujourdhui_local();
  const int delai = delai_echeance(pf);
  json rangs = json::array();
  for (int i = 0; i < 10; ++i) rangs.push_back({{"rang", i}});
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"parametres", {{"observations_defaut", pf.observations_defaut.value_or("")}}},
            {"groupes_taxes", taxes},
            {"fiches_catalogue_data", fiches},
            {"sans_produit", fiches.empty()},
            {"url_bibliotheque", url_bibliotheque(ctx, societe.id)},
            {"comptes_clients_data", _comptes_data_json(_comptes_clients_411(c, societe.id))},
            {"factures_pour_avoir", origines},
            {"moyens_paiement", moyens},
            {"today", db::date_vers_texte(aujourdhui)},
            {"date_echeance_defaut", db::date_vers_texte(plus_jours(aujourdhui, delai))},
            {"rangs", rangs},
            {"saisie_json", saisie_pour_script(ctx.req)}};
  return page(ctx, "user/etablir_facture.html", v, "Établir une facture");
}

struct ResultatSaisie {
  Facture facture;
  std::vector<std::string> comptes_manquants;
  std::optional<std::string> erreur_pdf;
};

// The whole post in the caller's transaction: checks, number, document, lines, taxes, engine,
// PDF. Throws RefusSaisie (the caller rolls back: no number consumed).
ResultatSaisie enregistrer_saisie_simple(web::Contexte& ctx, const Societe& societe, ParametresFacturation& pf) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  const auto& form = ctx.req.form;
  std::string type = form.valeur("type_facture", "facture");
  if (type != "proforma" && type != "avoir") type = "facture";
  const bool avoir = type == "avoir";

  auto client_id = entier(form.valeur("compte_client_id"));
  std::optional<Compte> client;
  if (client_id && *client_id != 0) client = db::premier<Compte>(c, p, "id = ? AND societe_id = ?", {*client_id, societe.id});
  if (!client) throw RefusSaisie{"Veuillez sélectionner un client.", "warning"};
  const auto date = date_saisie(form.valeur("date_facture")).value_or(aujourdhui_local());
  const auto echeance = date_saisie(form.valeur("date_echeance")).value_or(plus_jours(date, delai_echeance(pf)));

  std::optional<Facture> origine;
  std::map<int64_t, LigneCreditable> creditables;
  if (avoir) {
    // Two credit notes at once never credit more than was sold: the origin's lines are read
    // under its lock, held until this transaction ends.
    origine = origine_verrouillee(c, societe.id, entier(form.valeur("facture_origine_id")));
    if (!origine || origine->type_facture != "facture" || origine->statut != "validee")
      throw RefusSaisie{"Sélectionnez la facture de vente d'origine de cet avoir.", "warning"};
    creditables = index_creditables(c, *origine);
    client = db::premier<Compte>(c, p, "id = ? AND societe_id = ?", {origine->compte_client_id, societe.id});
    if (!client) throw RefusSaisie{"Veuillez sélectionner un client.", "warning"};
  }

  auto f = document_saisi(ctx, pf, type, "simple", date, echeance, *client, origine);
  f.conforme_dgi_sans_emecef = true;
  f.statut = "brouillon";

  // Lines, read whole before anything is written: a malformed value refuses the post. Beside
  // each line, the unit price HT before it is rounded to the cent, from which its HT is computed.
  std::vector<LigneFacture> lignes;
  std::vector<std::optional<Decimal>> prix_exacts;
  std::vector<ProduitCatalogue> fiches_utilisees;
  if (avoir) {
    for (const auto& r : lire_rangs_avoir(form, creditables)) {
      const auto& o = r.origine;
      auto l = ligne_d_avoir(r);
      l.remise_pourcentage = o.remise_pourcentage;
      if (o.produit_catalogue_id)
        if (auto fc = db::charger<ProduitCatalogue>(c, p, *o.produit_catalogue_id)) fiches_utilisees.push_back(*fc);
      lignes.push_back(std::move(l));
      // A share of the origin's HT, so that crediting all of a line gives back its HT exactly.
      prix_exacts.push_back(prix_exact_depuis_total(o));
    }
  } else {
    for (const auto& r : lire_rangs_catalogue(c, societe.id, form, false)) {
      LigneFacture l;
      l.ordre = r.ordre;
      l.libelle = r.fiche.libelle;
      l.quantite = r.quantite.arrondi(3, Arrondi::demi_haut).texte();
      l.prix_unitaire_ht = r.fiche.prix_ttc_sans_remise;
      l.remise_pourcentage = r.remise.est_zero() ? std::nullopt : std::optional<std::string>(r.remise.arrondi(3, Arrondi::demi_haut).texte());
      l.compte_produit_id = r.fiche.compte_produit_id.value_or(0);
      l.produit_catalogue_id = r.fiche.id;
      fiches_utilisees.push_back(r.fiche);
      lignes.push_back(std::move(l));
      prix_exacts.push_back(std::nullopt);
    }
  }
  if (lignes.empty()) throw RefusSaisie{"Ajoutez au moins une ligne à la facture.", "warning"};
  if (type == "proforma") {
    // A pro forma line must still name its product account: the table requires one.
    std::vector<std::string> sans_compte;
    for (const auto& fc : fiches_utilisees)
      if (!fc.compte_produit_id && std::find(sans_compte.begin(), sans_compte.end(), fc.libelle) == sans_compte.end())
        sans_compte.push_back(fc.libelle);
    if (!sans_compte.empty()) {
      std::string noms;
      for (const auto& n : sans_compte) noms += (noms.empty() ? "" : ", ") + n;
      throw RefusSaisie{"Impossible d'enregistrer cette facture : aucun compte de produit n'est configuré pour " + noms +
                            ". Configurez-le dans la Bibliothèque des produits.",
                        "danger"};
    }
  }

  // Applied taxes: the ticked ones; a credit note carries the origin's, so it mirrors what it credits.
  std::vector<FactureTaxeAppliquee> taxes;
  std::vector<int64_t> taxe_ids;
  if (avoir) {
    for (auto t : taxes_de_facture(c, p, origine->id)) {
      t.id = 0;
      t.montant = Montant{};
      if (t.groupe_taxe_id) taxe_ids.push_back(*t.groupe_taxe_id);
      taxes.push_back(std::move(t));
    }
  } else {
    for (const auto& texte : form.toutes("taxe_id")) {
      auto id = id_saisi(texte, "Taxe");
      if (!id) continue;
      taxe_ids.push_back(*id);
      if (auto g = db::premier<GroupeTaxe>(c, p, "id = ? AND actif = ?", {*id, true})) {
        FactureTaxeAppliquee t;
        t.groupe_taxe_id = g->id;
        t.code = g->code;
        t.libelle = g->libelle;
        t.taux_applique = g->taux;
        t.est_retenue = g->est_retenue;
        t.compte_id = g->compte_id;
        taxes.push_back(std::move(t));
      }
    }
  }

  if (type != "proforma") {
    DocumentAEmettre d;
    d.mode_facturation = "simple";
    d.taxe_ids_coches = taxe_ids;
    d.fiches_utilisees = fiches_utilisees;
    auto manquants = _prerequis_emission_manquants(c, societe.id, pf, d);
    if (!manquants.empty()) {
      std::string liste;
      for (const auto& m : manquants) liste += (liste.empty() ? "" : " ; ") + m;
      throw RefusSaisie{"Impossible d'émettre cette facture, il manque : " + liste + ".", "danger"};
    }
  }

  // Catalogue prices include the ticked taxes that are not withholdings.
  if (!avoir) {
    Decimal somme;
    for (int64_t id : std::set<int64_t>(taxe_ids.begin(), taxe_ids.end()))
      if (auto g = db::charger<GroupeTaxe>(c, p, id); g && !g->est_retenue) somme += Decimal::lire_ou_zero(g->taux);
    if (!somme.est_zero()) {
      const Decimal diviseur = Decimal(1) + somme / Decimal(100);
      for (size_t i = 0; i < lignes.size(); ++i) {
        prix_exacts[i] = Decimal::depuis_montant(lignes[i].prix_unitaire_ht) / diviseur;
        lignes[i].prix_unitaire_ht = prix_exacts[i]->en_montant(Arrondi::demi_haut);
      }
    }
  }

  f.numero_interne = generer_prochain_numero(c, p, pf, type);
  if (type != "proforma") {
    f.statut = "validee";
    f.valide_le = maintenant_utc();
  }
  db::inserer(c, p, f);
  PrixExacts exacts;
  for (size_t i = 0; i < lignes.size(); ++i) {
    lignes[i].facture_id = f.id;
    db::inserer(c, p, lignes[i]);
    if (prix_exacts[i]) exacts[lignes[i].id] = *prix_exacts[i];
  }
  for (auto& t : taxes) {
    t.facture_id = f.id;
    db::inserer(c, p, t);
  }
  auto parametres_stock = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe.id});
  ResultatSaisie r;
  try {
    auto e = emettre_facture(c, p, f, societe, pf, parametres_stock, emetteur_courant(ctx), Normalisation{}, exacts);
    r.comptes_manquants = e.comptes_manquants;
  } catch (const EmissionFactureError& e) {
    throw RefusSaisie{e.what(), "danger"};
  }
  r.erreur_pdf = imprimer_et_attacher(ctx, f, pf, societe);
  r.facture = f;
  return r;
}

web::Reponse etablir_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto pf = _parametres_facturation(ctx, societe_id);
  if (pf.emecef_actif)
    return web::rediriger(ctx, "facturation.etablir_facture_emecef", {{"societe_id", std::to_string(societe_id)}});
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  assurer_taxes_par_defaut(c, p);
  seed_moyens_paiement(c);
  if (ctx.req.methode != "POST") return page_saisie_simple(ctx, *societe, pf);

  ResultatSaisie r;
  c.commencer();
  try {
    r = enregistrer_saisie_simple(ctx, *societe, pf);
    c.valider();
  } catch (const RefusSaisie& refus) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, refus.message, refus.categorie);
    return page_saisie_simple(ctx, *societe, _parametres_facturation(ctx, societe_id));
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  const auto& f = r.facture;
  if (f.type_facture == "proforma") {
    web::flash(ctx, "Proforma " + f.numero_interne + " enregistré. Utilisez « Émettre » depuis sa fiche quand il sera confirmé.",
               "success");
  } else if (auto manquants = message_comptes_manquants(f, r.comptes_manquants)) {
    web::flash(ctx, *manquants, "warning");
  } else {
    web::flash(ctx, f.libelle_type() + " " + f.numero_interne + " créée avec succès.", "success");
  }
  if (r.erreur_pdf) web::flash(ctx, "La facture est enregistrée, mais le PDF n'a pas pu être généré : " + *r.erreur_pdf, "warning");
  return web::rediriger(ctx, "facturation.voir_facture",
                        {{"societe_id", std::to_string(societe_id)}, {"facture_id", std::to_string(f.id)}});
}

// ------------------------------------------------------------------ finishing an e-MECeF normalisation

// Posts, prints and attaches a sale the service has just confirmed, with the messages of a late
// normalisation; `tirer_sorties`: the exits were not drawn yet (a failed emission rolled them back).
void terminer_vente_confirmee(web::Contexte& ctx, const Societe& societe, Facture& f, const ParametresFacturation& pf,
                              bool tirer_sorties, const std::string& succes) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  const std::string code = f.emecef_code_dgi.value_or("");
  auto ex = exercice_ouvert_pour_date(c, societe.id, f.date_facture);
  if (ex.erreur) {
    web::flash(ctx, "Facture normalisée avec succès (Code DGI : " + code + "), mais la comptabilisation n'a pas pu être faite : " +
                        *ex.erreur + ". Corrigez puis relancez la comptabilisation manuellement.",
               "warning");
    return;
  }
  auto parametres_stock = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe.id});
  ResultatEmission r;
  db::dans_une_transaction_validee(c, [&] {
    r = completer_vente_normalisee(c, p, ctx.app, f, societe, pf, parametres_stock, tirer_sorties, ctx.current_user->id);
  });
  if (!r.comptes_manquants.empty()) {
    std::string liste;
    for (const auto& m : r.comptes_manquants) liste += (liste.empty() ? "" : " ; ") + m;
    web::flash(ctx, "Facture normalisée avec succès (Code DGI : " + code +
                        "), mais la comptabilisation est incomplète — comptes manquants : " + liste + ".",
               "warning");
  } else {
    web::flash(ctx, succes, "success");
  }
  for (const auto& a : r.avertissements) web::flash(ctx, a, "warning");
}

// « Réessayer la confirmation »: the confirmation only, never a second creation; once confirmed,
// the sale is finished like a late normalisation.
web::Reponse reconfirmer_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto f = facture_ou_404(ctx, societe_id);
  auto pf = _parametres_facturation(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  try {
    f = facture_sous_verrou(c, p, f.id);
    retenter_confirmation(c, p, f, pf);
    if (c.en_transaction()) c.valider();
  } catch (const std::exception& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, std::string("Échec de la reconfirmation : ") + e.what(), "danger");
    return vers_la_facture(ctx, societe_id, f.id);
  }
  f = *db::charger<Facture>(c, p, f.id);
  terminer_vente_confirmee(ctx, *societe, f, pf, !f.ecriture_id,
                           "Facture confirmée avec succès (Code DGI : " + f.emecef_code_dgi.value_or("") + ").");
  return vers_la_facture(ctx, societe_id, f.id);
}

// « Normaliser la facture »: a sale delivered without normalisation goes through the whole flow again.
web::Reponse normaliser_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto f = facture_ou_404(ctx, societe_id);
  auto pf = _parametres_facturation(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  try {
    f = facture_sous_verrou(c, p, f.id);
    const bool sans_uid = !f.emecef_uid || f.emecef_uid->empty();
    if (f.emecef_statut == "en_attente" && sans_uid) {
      // Claimed by a normalisation whose call to the service has not ended yet.
      c.annuler();
      web::flash(ctx, "La normalisation de cette facture est déjà en cours.", "warning");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    if (f.emecef_statut != "echec_reseau" || !sans_uid || f.statut != "validee") {
      c.annuler();
      web::flash(ctx, "Cette facture n'est pas en attente de normalisation.", "warning");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    retenter_normalisation(c, p, f, pf, operateur_courant(ctx));
    if (c.en_transaction()) c.valider();
  } catch (const std::exception& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, std::string("La normalisation a échoué : ") + e.what() + ". Vous pourrez réessayer plus tard.", "warning");
    return vers_la_facture(ctx, societe_id, f.id);
  }
  f = *db::charger<Facture>(c, p, f.id);
  if (f.emecef_statut != "confirmee") {
    web::flash(ctx, "La DGI n'a toujours pas répondu — la facture reste non normalisée, non comptabilisée. Réessayez plus tard.",
               "warning");
    return vers_la_facture(ctx, societe_id, f.id);
  }
  terminer_vente_confirmee(ctx, *societe, f, pf, false,
                           "Facture normalisée et comptabilisée avec succès (Code DGI : " + f.emecef_code_dgi.value_or("") + ").");
  return vers_la_facture(ctx, societe_id, f.id);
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
  bp.route(base + "/api/factures-disponibles-avoir", "api_factures_disponibles_avoir",
           vue_de_la_societe(api_factures_disponibles_avoir));
  bp.route(base + "/api/facture/<int:facture_id>/lignes-avoir", "api_lignes_avoir", vue_de_la_societe(api_lignes_avoir));
  bp.route(base + "/etablir", "etablir_facture", vue_de_la_societe(etablir_facture), {"GET", "POST"});
  bp.route(base + "/facture/<int:facture_id>/reconfirmer", "reconfirmer_facture", vue_de_la_societe(reconfirmer_facture),
           {"POST"});
  bp.route(base + "/facture/<int:facture_id>/normaliser", "normaliser_facture", vue_de_la_societe(normaliser_facture),
           {"POST"});
  bp.route(base + "/liste", "liste_factures", vue_de_la_societe(liste_factures));
  bp.route(base + "/liste/export/pdf", "export_liste_factures_pdf", vue_de_la_societe(export_liste_factures_pdf));
  bp.route(base + "/liste/export/excel", "export_liste_factures_excel", vue_de_la_societe(export_liste_factures_excel));
  bp.route(base + "/<int:facture_id>", "voir_facture", vue_de_la_societe(voir_facture));
  bp.route(base + "/<int:facture_id>/recu", "recu_facture", vue_de_la_societe(recu_facture));
  auto admin = [&](const std::string& motif, const std::string& vue, web::Vue v, std::set<std::string> m) {
    bp.route(base + motif, vue, vue_de_la_societe(admin_required(std::move(v))), std::move(m));
  };
  bp.route(base + "/groupes-taxes", "groupes_taxes_produits", vue_de_la_societe(admin_required(groupes_taxes_produits)));
  admin("/groupes-taxes/fiscal/<int:groupe_id>/modifier", "modifier_groupe_fiscal", modifier_groupe_fiscal, {"POST"});
  admin("/groupes-taxes/aib/<int:aib_id>/modifier", "modifier_aib_taux", modifier_aib_taux, {"POST"});
  admin("/groupes-taxes/ts/modifier", "modifier_taxe_specifique_param", modifier_taxe_specifique_param, {"POST"});
  admin("/parametres", "parametres_facturation", parametres_facturation_vue, {"GET", "POST"});
  bp.route(base + "/logo/<path:nom_fichier>", "logo_entreprise", logo_entreprise);
  admin("/parametres/tester-emecef", "tester_connexion_emecef", tester_connexion_emecef_vue, {"POST"});
  admin("/parametres/taxes/ajouter", "ajouter_groupe_taxe", ajouter_groupe_taxe, {"POST"});
  admin("/parametres/taxes/<int:taxe_id>/modifier", "modifier_groupe_taxe", modifier_groupe_taxe, {"POST"});
  bp.route(base + "/api/client/<int:compte_id>", "api_infos_client", vue_de_la_societe(api_infos_client));
  routes_emission(bp, base);
  routes_bibliotheque(bp, base);
  enregistrer_lien_module("facturation.etablir", "facturation.etablir_facture");
  enregistrer_lien_module("facturation.factures", "facturation.liste_factures");
  enregistrer_lien_module("facturation.bibliotheque", "facturation.bibliotheque_produits");
  enregistrer_entree_menu({"facturation", "Paramètres de facturation", "facturation.parametres_facturation",
                           est_administrateur, {"Paramètres de facturation"}});
  enregistrer_entree_menu({"facturation", "Groupes de taxes", "facturation.groupes_taxes_produits", est_administrateur,
                           {"Groupes de taxes"}});
  return bp;
}

}  // namespace sorvane::routes
