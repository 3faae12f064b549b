// The product library of a société: its catalogue items with their filters, the addition of a
// stock item or a service, the edit of an item, and the PDF and workbook of what the page shows.
#include <glib.h>

#include <algorithm>
#include <set>
#include <variant>

#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/cadre/decorators.hpp"
#include "app/excel/classeur.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/facturation/depot.hpp"
#include "app/cadre/pages.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/stock/calculs.hpp"
#include "app/stock/models.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes::facturation_pages::vues {

using nlohmann::json;
using namespace sorvane::facturation;

namespace {

std::string replier(const std::string& texte) {
  gchar* r = g_utf8_casefold(texte.c_str(), static_cast<gssize>(texte.size()));
  std::string s(r ? r : "");
  g_free(r);
  return s;
}

std::u32string points_de_code(const std::string& texte) {
  glong n = 0;
  gunichar* u = g_utf8_to_ucs4_fast(texte.c_str(), static_cast<glong>(texte.size()), &n);
  std::u32string r(u, u + n);
  g_free(u);
  return r;
}

// Whether the whole of `texte` matches `motif` the way SQL LIKE reads it: "%" stands for any run of
// characters (none included), "_" for exactly one character, every other character for itself.
bool correspond_like(const std::u32string& texte, const std::u32string& motif) {
  size_t i = 0, j = 0, etoile = std::u32string::npos, reprise = 0;
  while (i < texte.size()) {
    if (j < motif.size() && motif[j] != U'%' && (motif[j] == U'_' || motif[j] == texte[i])) {
      ++i;
      ++j;
    } else if (j < motif.size() && motif[j] == U'%') {
      etoile = j++;
      reprise = i;
    } else if (etoile != std::u32string::npos) {
      j = etoile + 1;
      i = ++reprise;
    } else {
      return false;
    }
  }
  while (j < motif.size() && motif[j] == U'%') ++j;
  return j == motif.size();
}

web::Reponse vers_bibliotheque(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "facturation.bibliotheque_produits", {{"societe_id", std::to_string(societe_id)}});
}

bool liaison_stock(const std::optional<stock::ParametresStock>& ps) { return ps && ps->generer_sortie_stock_a_la_facture; }

}  // namespace

// The société's items selected by the query string, services first, then stock items, each by
// label. The text searched is compared with capitals folded, its "%" and "_" acting as the
// wildcards of a LIKE pattern; it never reaches the SQL text.
std::vector<ProduitCatalogue> _fiches_catalogue_filtrees(web::Contexte& ctx, int64_t societe_id) {
  const auto& a = ctx.req.args;
  std::string where = "1 = 1";
  db::Params params;
  const auto type = a.valeur("type_produit");
  if (type == "stock" || type == "prestation") {
    where += " AND type_produit = ?";
    params.push_back(type);
  }
  if (auto g = entier(a.valeur("groupe_fiscal_id")); g && *g != 0) {
    where += " AND groupe_fiscal_id = ?";
    params.push_back(*g);
  }
  const auto actif = a.valeur("actif");
  if (actif == "oui" || actif == "non") {
    where += " AND actif = ?";
    params.push_back(actif == "oui");
  }
  auto fiches = db::lister<ProduitCatalogue>(ctx.societe(), db::Portee::societe(societe_id), where, params, "type_produit, libelle");
  const auto q = replier(sans_blancs(a.valeur("q")));
  if (!q.empty()) {
    const auto motif = points_de_code("%" + q + "%");
    std::erase_if(fiches, [&](const ProduitCatalogue& f) { return !correspond_like(points_de_code(replier(f.libelle)), motif); });
  }
  return fiches;
}

// Writes the five common fields from the form; a price or a discount the reader refuses
// (unreadable, negative, a discount above 100) is refused (RefusSaisie) before anything changes.
void _appliquer_champs_fiche(db::Connexion& c, ProduitCatalogue& fiche, const web::MultiDict& form, int64_t societe_id,
                             bool emecef_actif) {
  const auto p = db::Portee::societe(societe_id);
  const auto prix =
      nombre_saisi(form.valeur("prix_ttc_sans_remise"), nombres::montant(), "Prix TTC sans remise").value_or(Decimal());
  const auto remise =
      nombre_saisi(form.valeur("remise_pourcentage_defaut"), taux_facturation(), "Remise % par défaut").value_or(Decimal());
  fiche.groupe_fiscal_id.reset();
  if (emecef_actif)
    if (auto g = entier(form.valeur("groupe_fiscal_id")))
      if (db::charger<GroupeFiscal>(c, p, *g)) fiche.groupe_fiscal_id = *g;
  fiche.prix_ttc_sans_remise = nombres::en_montant(prix);
  fiche.remise_pourcentage_defaut =
      remise.est_zero() ? std::nullopt : std::optional<std::string>(remise.arrondi(3, Arrondi::demi_haut).texte());
  fiche.compte_produit_id.reset();
  if (auto id = entier(form.valeur("compte_produit_id")))
    if (db::premier<Compte>(c, p, "id = ? AND societe_id = ?", {*id, societe_id})) fiche.compte_produit_id = *id;
  fiche.actif = form.valeur("actif", "on") == "on";
}

namespace {

std::string libelle_groupe(db::Connexion& c, const db::Portee& p, const ProduitCatalogue& f) {
  if (!f.groupe_fiscal_id) return "";
  auto g = db::charger<GroupeFiscal>(c, p, *f.groupe_fiscal_id);
  return g ? g->code + " — " + g->libelle : "";
}

std::string libelle_compte(db::Connexion& c, const db::Portee& p, const ProduitCatalogue& f) {
  if (!f.compte_produit_id) return "";
  auto k = db::charger<Compte>(c, p, *f.compte_produit_id);
  return k ? k->numero + " — " + k->libelle : "";
}

double montant_double(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

web::Reponse bibliotheque_produits(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto pf = _parametres_facturation(ctx, societe_id);
  const auto ps = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe_id});
  json fiches = json::array(), groupes = json::array(), produits = json::array();
  for (const auto& f : _fiches_catalogue_filtrees(ctx, societe_id)) {
    const auto remise = Decimal::lire_ou_zero(f.remise_pourcentage_defaut);
    fiches.push_back({{"id", f.id}, {"type_produit", f.type_produit}, {"stock", f.type_produit == "stock"},
                      {"libelle", f.libelle}, {"groupe_fiscal_id", f.groupe_fiscal_id ? json(*f.groupe_fiscal_id) : json(nullptr)},
                      {"groupe_fiscal", libelle_groupe(c, p, f)},
                      {"prix_ttc_sans_remise", nombres::valeur_champ_montant(f.prix_ttc_sans_remise)},
                      {"remise_pourcentage_defaut", remise.est_zero() ? std::string() : nombres::fmt_nombre(remise, 3)},
                      {"prix_ttc_avec_remise", fmt_m(f.prix_ttc_avec_remise().en_montant(Arrondi::demi_haut))},
                      {"compte_produit_id", f.compte_produit_id ? json(*f.compte_produit_id) : json(nullptr)},
                      {"compte_produit", libelle_compte(c, p, f)}, {"actif", f.actif}});
  }
  for (const auto& g : db::lister<GroupeFiscal>(c, p, "actif = ?", {true}, "ordre_affichage, id"))
    groupes.push_back({{"id", g.id}, {"code", g.code}, {"libelle", g.libelle}, {"taux", g.taux}});
  if (liaison_stock(ps)) {
    std::set<int64_t> pris;
    for (const auto& l : c.lignes("SELECT produit_stock_id FROM produits_catalogue WHERE societe_id = ? AND produit_stock_id IS NOT NULL",
                                  {societe_id}))
      pris.insert(l[0].comme<int64_t>());
    for (const auto& pr : db::lister<stock::Produit>(c, p, "actif = ?", {true}, "libelle"))
      if (!pris.count(pr.id))
        produits.push_back({{"id", pr.id}, {"libelle", pr.libelle}, {"unite", pr.unite},
                            {"stock_disponible", nombres::fmt_nombre(stock::stock_disponible(c, p, pr.id))}});
  }
  const auto& a = ctx.req.args;
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"fiches", fiches},
            {"aucune", fiches.empty()},
            {"groupes_fiscaux", groupes},
            {"comptes_produits_data", _comptes_data_json(_comptes_produits_7(c, societe_id))},
            {"produits_stock_disponibles", produits},
            {"emecef_actif", pf.emecef_actif},
            {"stock_gere_par_facturation", liaison_stock(ps)},
            // Where the stock items would be offered: the setting that brings them, linked for
            // those who may change it.
            {"url_parametres_stock", ctx.current_user && ctx.current_user->is_admin
                                         ? json(ctx.app.url_for("stock.parametres_stock", {{"societe_id", std::to_string(societe_id)}}))
                                         : json(nullptr)},
            {"requete", ctx.req.chaine_requete},
            {"filtre_q", a.valeur("q")},
            {"filtre_stock", a.valeur("type_produit") == "stock"},
            {"filtre_prestation", a.valeur("type_produit") == "prestation"},
            {"filtre_oui", a.valeur("actif") == "oui"},
            {"filtre_non", a.valeur("actif") == "non"}};
  return page(ctx, "user/bibliotheque_produits.html", v, "Bibliothèque des produits");
}

// Writes a new or changed item in one transaction, or flashes the refusal of its fields.
bool enregistrer_fiche(web::Contexte& ctx, ProduitCatalogue& fiche, int64_t societe_id, bool nouvelle) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const bool emecef = _parametres_facturation(ctx, societe_id).emecef_actif;
  try {
    _appliquer_champs_fiche(c, fiche, ctx.req.form, societe_id, emecef);
  } catch (const RefusSaisie& refus) {
    web::flash(ctx, refus.message, refus.categorie);
    return false;
  }
  fiche.updated_at = maintenant_utc();
  db::dans_une_transaction_validee(c, [&] {
    if (nouvelle) db::inserer(c, p, fiche);
    else db::mettre_a_jour(c, p, fiche);
  });
  return true;
}

web::Reponse ajouter_fiche_stock(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!_societe_ou_403(ctx, societe_id)) return web::rediriger(ctx, "societes.dashboard");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  if (!liaison_stock(db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe_id}))) {
    web::flash(ctx,
               "La liaison au stock est désactivée (voir Paramètres de stock -> sortie de stock à la facturation). "
               "Créez ce produit comme une prestation.",
               "warning");
    return vers_bibliotheque(ctx, societe_id);
  }
  std::optional<stock::Produit> produit;
  if (auto id = entier(ctx.req.form.valeur("produit_stock_id")); id && *id != 0)
    produit = db::premier<stock::Produit>(c, p, "id = ? AND societe_id = ?", {*id, societe_id});
  if (!produit) {
    web::flash(ctx, "Sélectionnez un produit du stock.", "warning");
    return vers_bibliotheque(ctx, societe_id);
  }
  if (db::premier<ProduitCatalogue>(c, p, "produit_stock_id = ?", {produit->id})) {
    web::flash(ctx, "« " + produit->libelle + " » a déjà une fiche catalogue.", "warning");
    return vers_bibliotheque(ctx, societe_id);
  }
  ProduitCatalogue fiche;
  fiche.societe_id = societe_id;
  fiche.type_produit = "stock";
  fiche.produit_stock_id = produit->id;
  fiche.libelle = produit->libelle;
  if (enregistrer_fiche(ctx, fiche, societe_id, true))
    web::flash(ctx, "Fiche catalogue créée pour « " + produit->libelle + " ».", "success");
  return vers_bibliotheque(ctx, societe_id);
}

// A label longer than the column is refused rather than cut.
std::optional<std::string> libelle_trop_long(const std::string& libelle) {
  if (g_utf8_strlen(libelle.c_str(), static_cast<gssize>(libelle.size())) <= 200) return std::nullopt;
  return "Le libellé du produit ne peut pas dépasser 200 caractères.";
}

web::Reponse ajouter_fiche_prestation(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!_societe_ou_403(ctx, societe_id)) return web::rediriger(ctx, "societes.dashboard");
  const auto libelle = sans_blancs(ctx.req.form.valeur("libelle"));
  if (libelle.empty()) {
    web::flash(ctx, "Le libellé du produit est obligatoire.", "warning");
    return vers_bibliotheque(ctx, societe_id);
  }
  if (auto refus = libelle_trop_long(libelle)) {
    web::flash(ctx, *refus, "warning");
    return vers_bibliotheque(ctx, societe_id);
  }
  ProduitCatalogue fiche;
  fiche.societe_id = societe_id;
  fiche.type_produit = "prestation";
  fiche.libelle = libelle;
  if (enregistrer_fiche(ctx, fiche, societe_id, true)) web::flash(ctx, "« " + libelle + " » ajouté au catalogue.", "success");
  return vers_bibliotheque(ctx, societe_id);
}

web::Reponse modifier_fiche_catalogue(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto fiche = db::premier<ProduitCatalogue>(ctx.societe(), db::Portee::societe(societe_id), "id = ? AND societe_id = ?",
                                             {*ctx.arg_entier("fiche_id"), societe_id});
  if (!fiche) web::abort(404);
  if (fiche->type_produit != "stock") {
    const auto libelle = sans_blancs(ctx.req.form.valeur("libelle"));
    if (auto refus = libelle_trop_long(libelle)) {
      web::flash(ctx, *refus, "warning");
      return vers_bibliotheque(ctx, societe_id);
    }
    if (!libelle.empty()) fiche->libelle = libelle;
  }
  if (enregistrer_fiche(ctx, *fiche, societe_id, false)) web::flash(ctx, "Fiche « " + fiche->libelle + " » mise à jour.", "success");
  return vers_bibliotheque(ctx, societe_id);
}

// ------------------------------------------------------------------ exports

std::string nom_export_bibliotheque(const Societe& societe, const std::string& extension) {
  auto nom = "bibliotheque_produits_" + societe.raison_sociale + "_" + db::date_vers_texte(aujourdhui_local()) + extension;
  std::replace(nom.begin(), nom.end(), ' ', '_');
  return nom;
}

// One row of an export, in the columns of both files.
struct LigneExport {
  std::string type, libelle, groupe, compte, actif;
  Montant sans_remise;
  Decimal remise, avec_remise;
};

std::variant<web::Reponse, std::pair<Societe, std::vector<LigneExport>>> lignes_a_exporter(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto fiches = _fiches_catalogue_filtrees(ctx, societe_id);
  if (fiches.empty()) {
    web::flash(ctx, "Aucun produit à exporter avec ces filtres.", "warning");
    return vers_bibliotheque(ctx, societe_id);
  }
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  std::vector<LigneExport> lignes;
  for (const auto& f : fiches)
    lignes.push_back({f.type_produit == "stock" ? "Stock" : "Prestation", f.libelle, libelle_groupe(c, p, f),
                      libelle_compte(c, p, f), f.actif ? "Oui" : "Non", f.prix_ttc_sans_remise,
                      Decimal::lire_ou_zero(f.remise_pourcentage_defaut), f.prix_ttc_avec_remise()});
  return std::pair{*societe, std::move(lignes)};
}

const std::vector<std::string>& entetes_export() {
  static const std::vector<std::string> e{"Type", "Libellé", "Groupe fiscal", "TTC sans remise", "Remise %",
                                          "TTC avec remise", "Compte produit", "Actif"};
  return e;
}

web::Reponse export_bibliotheque_pdf(web::Contexte& ctx) {
  auto r = lignes_a_exporter(ctx);
  if (auto* refus = std::get_if<web::Reponse>(&r)) return std::move(*refus);
  auto& [societe, lignes] = std::get<1>(r);
  pdf::StyleParagraphe cellule = style_cellule_liste();
  cellule.nom = "cell_biblio";
  ListePdf liste{"Bibliothèque des produits", {{entetes_export().begin(), entetes_export().end()}},
                 {16 * pdf::MM, 40 * pdf::MM, 26 * pdf::MM, 22 * pdf::MM, 16 * pdf::MM, 22 * pdf::MM, 38 * pdf::MM, 12 * pdf::MM},
                 7.5, 4, 3, 5};
  auto tiret = [](const std::string& s) { return s.empty() ? std::string("—") : s; };
  for (const auto& l : lignes)
    liste.rangs.push_back({l.type, pdf::Cellule(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(l.libelle), cellule)),
                           tiret(l.groupe), fmt_m(l.sans_remise),
                           l.remise.est_zero() ? std::string("—") : nombres::fmt_nombre(l.remise, 3),
                           fmt_m(l.avec_remise.en_montant(Arrondi::demi_haut)), tiret(l.compte), l.actif});
  auto octets = pdf_liste(ctx, societe, std::move(liste));
  return exports::telechargement(std::move(octets), nom_export_bibliotheque(societe, ".pdf"), "application/pdf");
}

web::Reponse export_bibliotheque_excel(web::Contexte& ctx) {
  auto r = lignes_a_exporter(ctx);
  if (auto* refus = std::get_if<web::Reponse>(&r)) return std::move(*refus);
  auto& [societe, lignes] = std::get<1>(r);
  excel::Classeur wb;
  auto& ws = feuille_liste(wb, "Bibliothèque", entetes_export());
  int ligne = 2;
  for (const auto& l : lignes) {
    ws.ecrire(ligne, 1, l.type);
    ws.ecrire(ligne, 2, l.libelle);
    ws.ecrire(ligne, 3, l.groupe);
    ws.ecrire(ligne, 4, montant_double(l.sans_remise));
    if (!l.remise.est_zero()) ws.ecrire(ligne, 5, l.remise.en_double());
    ws.ecrire(ligne, 6, l.avec_remise.en_double());
    ws.ecrire(ligne, 7, l.compte);
    ws.ecrire(ligne, 8, l.actif);
    ++ligne;
  }
  const double largeurs[] = {12, 34, 22, 16, 10, 16, 32, 8};
  for (int i = 0; i < 8; ++i) ws.largeurs[i + 1] = largeurs[i];
  return exports::telechargement(wb.enregistrer(), nom_export_bibliotheque(societe, ".xlsx"),
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

}  // namespace

void routes_bibliotheque(web::Blueprint& bp, const std::string& base) {
  const std::string b = base + "/bibliotheque";
  bp.route(b, "bibliotheque_produits", vue_de_la_societe(bibliotheque_produits));
  bp.route(b + "/ajouter-stock", "ajouter_fiche_stock", vue_de_la_societe(ajouter_fiche_stock), {"POST"});
  bp.route(b + "/ajouter-prestation", "ajouter_fiche_prestation", vue_de_la_societe(ajouter_fiche_prestation), {"POST"});
  bp.route(b + "/<int:fiche_id>/modifier", "modifier_fiche_catalogue", vue_de_la_societe(modifier_fiche_catalogue), {"POST"});
  bp.route(b + "/export/pdf", "export_bibliotheque_pdf", vue_de_la_societe(export_bibliotheque_pdf));
  bp.route(b + "/export/excel", "export_bibliotheque_excel", vue_de_la_societe(export_bibliotheque_excel));
}

}  // namespace sorvane::routes::facturation_pages::vues
