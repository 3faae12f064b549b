// The invoicing blueprint: the module guard of each endpoint, the cabinet check and the lookups
// its views share (declared in facturation.hpp), the client lookup of the entry forms, and the
// registration, in order, of the views that live in their own files: the simple-mode entry and the
// credit-note origins in facturation_saisie.cpp, the documents in facturation_documents.cpp, the
// settings and taxes in facturation_parametres.cpp, the e-MECeF entry and pro forma emission in
// facturation_emission.cpp, the product library in facturation_bibliotheque.cpp, the monthly closure
// of the DGI and the books in facturation_cloture.cpp; what those views
// share beyond the lookups is declared in facturation_vues.hpp.
#include "app/routes/facturation.hpp"
#include "app/routes/facturation_vues.hpp"

#include <algorithm>
#include <set>

#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/excel/image_classeur.hpp"
#include "app/facturation/depot.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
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

std::vector<Compte> comptes_actifs(db::Connexion& c, int64_t societe_id, const std::string& prefixe) {
  return db::lister<Compte>(c, db::Portee::societe(societe_id), "est_actif = ? AND numero LIKE ?", {true, prefixe + "%"},
                            "numero");
}

}  // namespace

std::optional<std::string> cle_module(const std::string& endpoint) {
  static const std::set<std::string> liste{"facturation.liste_factures", "facturation.voir_facture",
                                           "facturation.recu_facture", "facturation.export_liste_factures_pdf",
                                           "facturation.export_liste_factures_excel",
                                           "facturation.cloture_dgi"};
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

// A page shown (GET) reads the settings without storing them; a request that writes makes the
// missing row first.
ParametresFacturation _parametres_facturation(web::Contexte& ctx, int64_t societe_id) {
  const auto p = db::Portee::societe(societe_id);
  if (ctx.req.methode == "GET" || ctx.req.methode == "HEAD")
    return lire_parametres_facturation(ctx.societe(), p, societe_id);
  return parametres_facturation(ctx.societe(), p, societe_id);
}

bool _societe_est_au_benin(const Societe& societe) {
  const auto pays = vues::minuscules(sans_blancs(societe.pays.value_or("")));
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
    if (!ConfigurationEmecef::pour(parametres.emecef_mode == "production", parametres.emecef_url(parametres.emecef_mode == "production"))
             .renseignee())
      manquants.push_back("Adresse du service e-MECeF (Paramètres de facturation, section e-MECeF)");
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

// ------------------------------------------------------------------ client of the entry forms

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
  routes_saisie(bp, base);
  routes_documents(bp, base);
  routes_parametres(bp, base);
  bp.route(base + "/api/client/<int:compte_id>", "api_infos_client", vue_de_la_societe(api_infos_client));
  routes_emission(bp, base);
  routes_bibliotheque(bp, base);
  routes_cloture(bp, base);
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
