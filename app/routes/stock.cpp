#include "app/routes/stock.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

#include "app/cadre/application.hpp"
#include "app/socle/chemins.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/excel/classeur.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/societe.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/cadre/pages.hpp"
#include "app/stock/calculs.hpp"
#include "app/stock/models.hpp"
#include "app/societes/storage.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using std::chrono::year_month_day;

constexpr const char* MODULE_STOCK = "stock.gestion";
constexpr const char* ACCES_REFUSE = "Accès non autorisé";
constexpr const char* DATE_INVALIDE = "Date invalide (format attendu : AAAA-MM-JJ).";

// The endpoints reserved to administrators, outside the module guard.
const std::set<std::string>& endpoints_admin() {
  static const std::set<std::string> e{"stock.parametres_stock", "stock.ajouter_point_vente",
                                       "stock.modifier_point_vente", "stock.affecter_utilisateur_point_vente",
                                       "stock.retirer_utilisateur_point_vente"};
  return e;
}

std::optional<web::Reponse> garde(web::Contexte& ctx) {
  if (endpoints_admin().count(ctx.endpoint)) return std::nullopt;
  return verrouiller_module(ctx, MODULE_STOCK);
}

db::Portee portee(int64_t societe_id) { return db::Portee::societe(societe_id); }

web::Reponse vers_gestion(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "stock.gestion_stocks", {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse avertir(web::Contexte& ctx, int64_t societe_id, const std::string& message,
                     const std::string& categorie = "warning") {
  web::flash(ctx, message, categorie);
  return vers_gestion(ctx, societe_id);
}

// What was typed in the entry or exit form, kept in the session when the post is refused so
// that the page shows it again; files cannot be kept.
constexpr const char* CLE_SAISIE = "stock_saisie";
constexpr const char* CHAMPS_SAISIS[] = {"produit_id", "nom_nouveau_produit", "unite",     "magasin_nom",
                                         "categorie_nom", "quantite",          "cout_unitaire", "date_mouvement",
                                         "motif",      "reference",           "observation"};

web::Reponse refuser_saisie(web::Contexte& ctx, int64_t societe_id, const char* formulaire, const std::string& message,
                            const std::string& categorie = "warning") {
  json champs = json::object();
  for (const char* cle : CHAMPS_SAISIS) champs[cle] = ctx.req.form.valeur(cle);
  ctx.session.fixer(CLE_SAISIE, {{"formulaire", formulaire}, {"champs", champs}});
  return avertir(ctx, societe_id, message, categorie);
}

// The values of one form of the page: what was typed when its last post was refused, else
// today's date alone.
json valeurs_formulaire(const json& saisie, const char* formulaire, const std::string& aujourdhui) {
  if (saisie.is_object() && saisie.value("formulaire", "") == formulaire && saisie.contains("champs"))
    return saisie["champs"];
  return {{"date_mouvement", aujourdhui}};
}

// The société of the URL (404 when absent); none, after the flash, when it belongs to another
// cabinet.
std::optional<Societe> societe_ou_403(web::Contexte& ctx, int64_t societe_id) {
  auto s = db::charger<Societe>(ctx.societe(), portee(societe_id), societe_id);
  if (!s) web::abort(404);
  if (s->cabinet_id != ctx.current_user->cabinet_id) {
    web::flash(ctx, ACCES_REFUSE, "danger");
    return std::nullopt;
  }
  return s;
}

web::Reponse refus_cabinet(web::Contexte& ctx) { return web::rediriger(ctx, "societes.dashboard"); }

// The société's settings row, created with its defaults and committed when missing.
stock::ParametresStock parametres_stock_de(db::Connexion& c, int64_t societe_id) {
  if (auto ps = db::premier<stock::ParametresStock>(c, portee(societe_id), {}, {}, "id")) return *ps;
  stock::ParametresStock ps;
  ps.societe_id = societe_id;
  c.commencer();
  try {
    db::inserer(c, portee(societe_id), ps);
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  return ps;
}

std::vector<stock::Produit> produits_visibles(db::Connexion& c, int64_t societe_id) {
  return db::lister<stock::Produit>(c, portee(societe_id), "actif = ?", {true}, "libelle, id");
}

// A whole number, sign allowed; none for anything else and for 0.
std::optional<int64_t> entier_non_nul(std::string_view t) {
  t = std::string_view(t).substr(0, t.size());
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || err != std::errc() || fin != t.data() + t.size() || v == 0) return std::nullopt;
  return v;
}

std::optional<year_month_day> date_iso(const std::string& t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto d = db::texte_vers_date(t);
  if (!d || !d->ok()) return std::nullopt;
  return d;
}

year_month_day aujourd_hui() {
  return year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

// A quantity shown the house way: « 1 500 », « 2,5 », « 0 ».
std::string quantite_affichee(const Decimal& q) { return nombres::fmt_nombre(q, 3); }
std::string quantite_affichee(const std::string& stockee) { return quantite_affichee(Decimal::lire_ou_zero(stockee)); }

std::optional<std::string> texte_ou_rien(const std::string& t) {
  if (t.empty()) return std::nullopt;
  return t;
}

// ------------------------------------------------------------------ filters

struct FiltreMouvements {
  std::string where;
  db::Params params;
  bool date_invalide = false;
};

std::vector<stock::Produit> produits_filtres(web::Contexte& ctx, int64_t societe_id) {
  std::string where = "actif = ?";
  db::Params params{true};
  for (const char* cle : {"magasin_id", "categorie_id"})
    if (auto v = entier_non_nul(ctx.req.args.valeur(cle))) {
      where += std::string(" AND ") + cle + " = ?";
      params.push_back(*v);
    }
  if (auto v = entier_non_nul(ctx.req.args.valeur("produit_id"))) {
    where += " AND id = ?";
    params.push_back(*v);
  }
  return db::lister<stock::Produit>(ctx.societe(), portee(societe_id), where, params, "libelle, id");
}

FiltreMouvements filtre_mouvements(web::Contexte& ctx) {
  FiltreMouvements f;
  auto ajouter = [&](const std::string& condition, db::Valeur v) {
    f.where += (f.where.empty() ? "" : " AND ") + condition;
    f.params.push_back(std::move(v));
  };
  const auto& a = ctx.req.args;
  if (auto v = entier_non_nul(a.valeur("mv_produit_id"))) ajouter("produit_id = ?", *v);
  auto sens = a.valeur("mv_sens");
  if (sens == "entree" || sens == "sortie") ajouter("sens = ?", sens);
  if (auto motif = a.valeur("mv_motif"); !motif.empty()) ajouter("motif = ?", motif);
  for (auto [cle, op] : {std::pair{"mv_date_debut", ">="}, std::pair{"mv_date_fin", "<="}}) {
    auto t = a.valeur(cle);
    if (t.empty()) continue;
    if (auto d = date_iso(t)) ajouter(std::string("date_mouvement ") + op + " ?", *d);
    else f.date_invalide = true;
  }
  return f;
}

std::vector<stock::MouvementStock> mouvements_filtres(web::Contexte& ctx, int64_t societe_id) {
  auto f = filtre_mouvements(ctx);
  if (f.date_invalide) web::flash(ctx, DATE_INVALIDE, "warning");
  return db::lister<stock::MouvementStock>(ctx.societe(), portee(societe_id), f.where, f.params,
                                           "date_mouvement DESC, id DESC");
}

// ------------------------------------------------------------------ JSON list

web::Reponse api_produits_visibles(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  json a = json::array();
  for (const auto& pr : produits_visibles(ctx.societe(), societe_id))
    a.push_back({{"id", pr.id},
                 {"libelle", pr.libelle},
                 {"unite", pr.unite},
                 {"stock_disponible", stock::stock_disponible(ctx.societe(), portee(societe_id), pr.id).en_double()}});
  return web::Reponse::json(a);
}

// ------------------------------------------------------------------ page

std::string nom_de(const std::vector<std::pair<int64_t, std::string>>& noms, const std::optional<int64_t>& id) {
  if (id)
    for (const auto& [i, n] : noms)
      if (i == *id) return n;
  return "";
}

// The page's filter parameters as a query string ("?…", or empty), for the export links.
std::string requete_filtres(web::Contexte& ctx) {
  std::string q;
  for (const char* cle : {"magasin_id", "categorie_id", "produit_id", "mv_produit_id", "mv_sens", "mv_motif",
                          "mv_date_debut", "mv_date_fin"}) {
    auto v = ctx.req.args.valeur(cle);
    if (v.empty()) continue;
    q += (q.empty() ? "?" : "&") + std::string(cle) + "=" + web::encoder_url(v, false);
  }
  return q;
}

web::Reponse gestion_stocks(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_403(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  auto magasins = db::lister<stock::Magasin>(c, p, {}, {}, "nom");
  auto categories = db::lister<stock::CategorieProduit>(c, p, {}, {}, "nom");
  std::vector<std::pair<int64_t, std::string>> noms_magasins, noms_categories;
  json jm = json::array(), jc = json::array();
  // The filters' current choices, so that the page shows what it lists.
  const auto& a = ctx.req.args;
  auto choisi = [&](const char* cle, int64_t id) { return entier_non_nul(a.valeur(cle)) == id; };
  for (const auto& m : magasins) {
    noms_magasins.emplace_back(m.id, m.nom);
    jm.push_back({{"id", m.id}, {"nom", m.nom}, {"choisi", choisi("magasin_id", m.id)}});
  }
  for (const auto& k : categories) {
    noms_categories.emplace_back(k.id, k.nom);
    jc.push_back({{"id", k.id}, {"nom", k.nom}, {"choisi", choisi("categorie_id", k.id)}});
  }

  const auto today = db::date_vers_texte(aujourd_hui());
  const json saisie = ctx.session.prendre(CLE_SAISIE);
  const json entree = valeurs_formulaire(saisie, "entree", today), sortie = valeurs_formulaire(saisie, "sortie", today);
  json tous = json::array();
  std::map<int64_t, std::string> libelles;
  for (const auto& pr : produits_visibles(c, societe_id))
    tous.push_back({{"id", pr.id},
                    {"libelle", pr.libelle},
                    {"choisi", choisi("produit_id", pr.id)},
                    {"choisi_mv", choisi("mv_produit_id", pr.id)},
                    {"choisi_entree", entree.value("produit_id", "") == std::to_string(pr.id)},
                    {"choisi_sortie", sortie.value("produit_id", "") == std::to_string(pr.id)}});
  Decimal total;
  json filtres = json::array();
  for (const auto& pr : produits_filtres(ctx, societe_id)) {
    auto lots = stock::lots_du_produit(c, p, pr.id);
    auto valeur = stock::valeur_stock_actuel(lots);
    total += valeur;
    filtres.push_back({{"id", pr.id},
                       {"libelle", pr.libelle},
                       {"unite", pr.unite},
                       {"magasin", nom_de(noms_magasins, pr.magasin_id)},
                       {"categorie", nom_de(noms_categories, pr.categorie_id)},
                       {"stock_disponible", quantite_affichee(stock::stock_disponible(lots))},
                       {"cout_moyen", fmt_m(stock::_arrondir(stock::cout_moyen_pondere_actuel(lots)).en_montant())},
                       {"valeur", fmt_m(stock::_arrondir(valeur).en_montant())}});
  }

  json mouvements = json::array();
  for (const auto& m : mouvements_filtres(ctx, societe_id)) {
    if (!libelles.count(m.produit_id)) {
      auto pr = db::charger<stock::Produit>(c, p, m.produit_id);
      libelles[m.produit_id] = pr ? pr->libelle : "";
    }
    mouvements.push_back({{"date", date_fr(m.date_mouvement)},
                          {"produit", libelles[m.produit_id]},
                          {"entree", m.sens == "entree"},
                          {"sens", m.sens == "entree" ? "Entrée" : "Sortie"},
                          {"motif", m.libelle_motif()},
                          {"quantite", quantite_affichee(m.quantite)},
                          {"cout_unitaire", fmt_m(m.cout_unitaire)},
                          {"valeur", fmt_m(stock::_arrondir(m.valeur()).en_montant())},
                          {"reference", m.reference.value_or("")}});
  }
  auto motifs = [](const std::vector<std::string>& codes, const std::string& choisi) {
    json a = json::array();
    for (const auto& code : codes)
      a.push_back({{"code", code}, {"libelle", stock::libelle_motif(code)}, {"defaut", code == choisi}});
    return a;
  };
  const auto sid = std::to_string(societe_id);
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"tous_produits", tous},
            {"produits_filtres", filtres},
            {"aucun_produit", filtres.empty()},
            {"valeur_totale_stock", fmt_m(stock::_arrondir(total).en_montant())},
            {"mouvements", mouvements},
            {"aucun_mouvement", mouvements.empty()},
            {"magasins", jm},
            {"categories", jc},
            {"motifs_entree", motifs(stock::MOTIFS_ENTREE(), entree.value("motif", "entree_manuelle"))},
            {"motifs_sortie", motifs(stock::MOTIFS_SORTIE(), sortie.value("motif", ""))},
            {"today", today},
            {"entree", entree},
            {"sortie", sortie},
            {"url_entree", ctx.app.url_for("stock.ajouter_entree", {{"societe_id", sid}})},
            {"url_sortie", ctx.app.url_for("stock.ajouter_sortie", {{"societe_id", sid}})},
            {"url_gestion", ctx.app.url_for("stock.gestion_stocks", {{"societe_id", sid}})},
            {"url_parametres", ctx.app.url_for("stock.parametres_stock", {{"societe_id", sid}})},
            {"url_export_stock_pdf", ctx.app.url_for("stock.export_stock_actuel_pdf", {{"societe_id", sid}})},
            {"url_export_stock_excel", ctx.app.url_for("stock.export_stock_actuel_excel", {{"societe_id", sid}})},
            {"url_export_mvt_pdf", ctx.app.url_for("stock.export_mouvements_pdf", {{"societe_id", sid}})},
            {"url_export_mvt_excel", ctx.app.url_for("stock.export_mouvements_excel", {{"societe_id", sid}})},
            {"requete", requete_filtres(ctx)},
            {"mv_entree", a.valeur("mv_sens") == "entree"},
            {"mv_sortie", a.valeur("mv_sens") == "sortie"},
            {"mv_date_debut", a.valeur("mv_date_debut")},
            {"mv_date_fin", a.valeur("mv_date_fin")}};
  return page(ctx, "user/stock_gestion.html", v, "Gestion des stocks");
}

// ------------------------------------------------------------------ entry and exit

template <class T>
std::optional<int64_t> get_ou_creer_nomme(db::Connexion& c, int64_t societe_id, const std::string& saisi) {
  auto nom = sans_blancs(saisi);
  if (nom.empty()) return std::nullopt;
  if (auto r = db::premier<T>(c, portee(societe_id), "nom = ?", {nom})) return r->id;
  T r;
  r.societe_id = societe_id;
  r.nom = nom;
  return db::inserer(c, portee(societe_id), r);
}

struct ProduitChoisi {
  std::optional<stock::Produit> produit;
  bool cree = false;
  std::optional<std::string> erreur;
};

ProduitChoisi get_ou_creer_produit(web::Contexte& ctx, int64_t societe_id) {
  auto& c = ctx.societe();
  const auto& f = ctx.req.form;
  if (auto id = entier_non_nul(f.valeur("produit_id"))) {
    auto pr = db::charger<stock::Produit>(c, portee(societe_id), *id);
    if (!pr) return {std::nullopt, false, "Produit introuvable."};
    return {pr, false, std::nullopt};
  }
  auto nom = sans_blancs(f.valeur("nom_nouveau_produit"));
  if (nom.empty()) return {std::nullopt, false, "Sélectionnez un produit existant ou saisissez le nom d'un nouveau produit."};
  stock::Produit pr;
  pr.societe_id = societe_id;
  pr.libelle = nom;
  auto unite = f.valeur("unite");
  pr.unite = sans_blancs(unite.empty() ? std::string("unité") : unite);
  pr.magasin_id = get_ou_creer_nomme<stock::Magasin>(c, societe_id, f.valeur("magasin_nom"));
  pr.categorie_id = get_ou_creer_nomme<stock::CategorieProduit>(c, societe_id, f.valeur("categorie_nom"));
  db::inserer(c, portee(societe_id), pr);
  return {pr, true, std::nullopt};
}

// Stores the posted attachments and links them to the movement; `ecrits` receives every path
// written, so that the caller removes them when the post does not commit.
void attacher_pieces_jointes(web::Contexte& ctx, int64_t societe_id, const stock::MouvementStock& m,
                             const std::string& libelle_produit, std::vector<std::string>& ecrits) {
  int ordre = 0;
  for (const auto& fichier : ctx.req.fichiers) {
    if (fichier.nom_champ != "pieces_jointes") continue;
    const int position = ordre++;
    if (fichier.nom_fichier.empty()) continue;
    auto chemin = storage::nom_relatif_unique("stock/societe_" + std::to_string(societe_id), fichier.nom_fichier);
    storage_app::sauvegarder(ctx, chemin, fichier.contenu);
    ecrits.push_back(chemin);
    Document d;
    d.societe_id = societe_id;
    d.type_document = "mouvement_stock";
    d.filename = fichier.nom_fichier;
    d.filepath = chemin;
    d.description = m.libelle_motif() + " — " + libelle_produit;
    d.statut = "valide";
    db::inserer(ctx.societe(), portee(societe_id), d);
    stock::MouvementStockDocument lien;
    lien.mouvement_id = m.id;
    lien.document_id = d.id;
    lien.ordre = position;
    db::inserer(ctx.societe(), portee(societe_id), lien);
  }
}

// Runs `ecrire` in one transaction of the company file; on a throw, rolls back and removes the
// files it wrote.
template <class F>
auto dans_une_transaction(web::Contexte& ctx, F&& ecrire) {
  auto& c = ctx.societe();
  std::vector<std::string> ecrits;
  c.commencer();
  try {
    auto r = ecrire(ecrits);
    if (c.en_transaction()) {
      if (r.second) c.valider();
      else c.annuler();
    }
    if (!r.second)
      for (const auto& ch : ecrits) storage_app::supprimer(ctx, ch);
    return r.first;
  } catch (...) {
    c.annuler();
    for (const auto& ch : ecrits) storage_app::supprimer(ctx, ch);
    throw;
  }
}

// The quantity of an entry or exit: above 0 at 3 decimals; one that rounds to 0 is refused like
// an empty one. None, with `erreur` set, on a refusal.
std::optional<Decimal> quantite_saisie(const std::string& texte, std::string& erreur) {
  auto lu = nombres::lire(texte, nombres::quantite(3), "Quantité");
  if (!lu.erreur.empty()) erreur = lu.erreur;
  else if (!lu.valeur || !(*lu.valeur > Decimal(0))) erreur = "Quantité invalide.";
  else return lu.valeur;
  return std::nullopt;
}

// The unit cost of an entry: required, 0 or more, to the centime; and the entry's value
// (quantity × cost) within what an amount holds, so that the stock's value never saturates.
// A cost per unit may be typed finer than the centime (a supplier's price per kilogram): it is
// rounded, not refused as a slip.
std::optional<Decimal> cout_saisi(const std::string& texte, const Decimal& quantite, std::string& erreur) {
  auto format = nombres::montant();
  format.decimales_en_trop_refusees = false;
  auto lu = nombres::lire(texte, format, "Coût unitaire");
  if (!lu.erreur.empty()) erreur = lu.erreur;
  else if (!lu.valeur) erreur = "Coût unitaire invalide.";
  else if (quantite * *lu.valeur > nombres::montant().maximum)
    erreur = "Valeur de l'entrée (quantité × coût unitaire) hors limites : au plus " +
             fmt_m(nombres::montant().maximum.en_montant()) + ".";
  else return lu.valeur;
  return std::nullopt;
}

web::Reponse ajouter_entree(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_ou_403(ctx, societe_id)) return refus_cabinet(ctx);
  const auto& f = ctx.req.form;
  const auto p = portee(societe_id);
  using Resultat = std::pair<web::Reponse, bool>;
  return dans_une_transaction(ctx, [&](std::vector<std::string>& ecrits) -> Resultat {
    auto refus = [&](const std::string& message) { return Resultat{refuser_saisie(ctx, societe_id, "entree", message), false}; };
    auto choix = get_ou_creer_produit(ctx, societe_id);
    if (choix.erreur) return refus(*choix.erreur);
    std::string erreur;
    auto quantite = quantite_saisie(f.valeur("quantite"), erreur);
    if (!quantite) return refus(erreur);
    auto cout = cout_saisi(f.valeur("cout_unitaire"), *quantite, erreur);
    if (!cout) return refus(erreur);
    year_month_day date = aujourd_hui();
    if (auto t = f.valeur("date_mouvement"); !t.empty()) {
      auto d = date_iso(t);
      if (!d) return refus(DATE_INVALIDE);
      date = *d;
    }
    auto motif = f.valeur("motif");
    const auto& entrees = stock::MOTIFS_ENTREE();
    if (std::find(entrees.begin(), entrees.end(), motif) == entrees.end()) motif = "entree_manuelle";
    const auto& produit = *choix.produit;

    stock::Lot lot;
    lot.societe_id = societe_id;
    lot.produit_id = produit.id;
    lot.date_entree = date;
    lot.quantite_entree = lot.quantite_restante = quantite->texte();
    lot.cout_unitaire = cout->en_montant();
    lot.origine = motif;
    lot.reference = texte_ou_rien(f.valeur("reference"));
    lot.observation = texte_ou_rien(f.valeur("observation"));
    lot.utilisateur_id = ctx.id_utilisateur;
    db::inserer(ctx.societe(), p, lot);

    stock::MouvementStock m;
    m.societe_id = societe_id;
    m.produit_id = produit.id;
    m.lot_id = lot.id;
    m.sens = "entree";
    m.motif = motif;
    m.date_mouvement = date;
    m.quantite = lot.quantite_entree;
    m.cout_unitaire = lot.cout_unitaire;
    m.reference = lot.reference;
    m.observation = lot.observation;
    m.utilisateur_id = ctx.id_utilisateur;
    db::inserer(ctx.societe(), p, m);
    attacher_pieces_jointes(ctx, societe_id, m, produit.libelle, ecrits);
    web::flash(ctx,
               std::string(choix.cree ? "Produit créé et entrée" : "Entrée") + " enregistrée pour « " + produit.libelle +
                   " » : +" + quantite_affichee(*quantite) + " " + produit.unite + ".",
               "success");
    return {vers_gestion(ctx, societe_id), true};
  });
}

web::Reponse ajouter_sortie(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_ou_403(ctx, societe_id)) return refus_cabinet(ctx);
  const auto& f = ctx.req.form;
  const auto p = portee(societe_id);
  auto& c = ctx.societe();
  std::optional<stock::Produit> produit;
  if (auto id = entier_non_nul(f.valeur("produit_id"))) produit = db::charger<stock::Produit>(c, p, *id);
  auto refus = [&](const std::string& message, const std::string& categorie = "warning") {
    return refuser_saisie(ctx, societe_id, "sortie", message, categorie);
  };
  if (!produit) return refus("Sélectionnez un produit.");
  std::string erreur;
  auto quantite = quantite_saisie(f.valeur("quantite"), erreur);
  if (!quantite) return refus(erreur);
  auto motif = f.valeur("motif");
  const auto& sorties = stock::MOTIFS_SORTIE();
  if (std::find(sorties.begin(), sorties.end(), motif) == sorties.end()) return refus("Motif de sortie invalide.");
  year_month_day date = aujourd_hui();
  if (auto t = f.valeur("date_mouvement"); !t.empty()) {
    auto d = date_iso(t);
    if (!d) return refus(DATE_INVALIDE);
    date = *d;
  }
  auto parametres = parametres_stock_de(c, societe_id);
  using Resultat = std::pair<web::Reponse, bool>;
  return dans_une_transaction(ctx, [&](std::vector<std::string>& ecrits) -> Resultat {
    stock::verrouiller_lots(c, produit->id);
    const auto disponible = stock::stock_disponible(c, p, produit->id);
    auto cout = stock::calculer_cout_sortie(c, p, *produit, *quantite, parametres.methode_valorisation);
    if (!cout)
      return {refus("Stock insuffisant pour « " + produit->libelle + " » (disponible : " + quantite_affichee(disponible) +
                        " " + produit->unite + ").",
                    "danger"),
              false};
    stock::MouvementStock m;
    m.societe_id = societe_id;
    m.produit_id = produit->id;
    m.sens = "sortie";
    m.motif = motif;
    m.date_mouvement = date;
    m.quantite = quantite->texte();
    m.cout_unitaire = cout->en_montant();
    m.reference = texte_ou_rien(f.valeur("reference"));
    m.observation = texte_ou_rien(f.valeur("observation"));
    m.utilisateur_id = ctx.id_utilisateur;
    db::inserer(c, p, m);
    attacher_pieces_jointes(ctx, societe_id, m, produit->libelle, ecrits);
    web::flash(ctx,
               "Sortie enregistrée pour « " + produit->libelle + " » : -" + quantite_affichee(*quantite) + " " +
                   produit->unite + ".",
               "success");
    return {vers_gestion(ctx, societe_id), true};
  });
}

// ------------------------------------------------------------------ exports

constexpr const char* TYPE_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// prefixe + the société's name + "_" + today's ISO date + extension, every space made "_".
std::string nom_export(const std::string& prefixe, const Societe& s, const std::string& extension) {
  auto nom = prefixe + s.raison_sociale + "_" + db::date_vers_texte(aujourd_hui()) + extension;
  std::replace(nom.begin(), nom.end(), ' ', '_');
  return nom;
}

std::string ou_tiret(const std::string& t) { return t.empty() ? "—" : t; }

// A workbook of one plain sheet: row 1 the headers (bold white on dark blue, centred), the rows
// from row 2, numbers as numbers.
std::string classeur_simple(const std::string& feuille, const std::vector<std::string>& entetes,
                            const std::vector<std::vector<excel::Valeur>>& lignes, const std::vector<double>& largeurs,
                            bool derniere_en_gras) {
  excel::Classeur c;
  auto& f = c.ajouter_feuille(feuille);
  excel::Format entete;
  entete.police.gras = true;
  entete.police.couleur = "FFFFFF";
  entete.remplissage = "1A365D";
  entete.align_h = excel::AlignH::centre;
  for (std::size_t i = 0; i < entetes.size(); ++i) f.ecrire(1, static_cast<int>(i) + 1, entetes[i], entete);
  excel::Format gras;
  gras.police.gras = true;
  for (std::size_t r = 0; r < lignes.size(); ++r)
    for (std::size_t i = 0; i < lignes[r].size(); ++i) {
      if (derniere_en_gras && r + 1 == lignes.size())
        f.ecrire(static_cast<int>(r) + 2, static_cast<int>(i) + 1, lignes[r][i], gras);
      else if (!std::holds_alternative<std::monostate>(lignes[r][i]))
        f.ecrire(static_cast<int>(r) + 2, static_cast<int>(i) + 1, lignes[r][i]);
    }
  for (std::size_t i = 0; i < largeurs.size(); ++i) f.largeurs[static_cast<int>(i) + 1] = largeurs[i];
  return c.enregistrer();
}

excel::Valeur texte_ou_vide(const std::string& t) {
  if (t.empty()) return std::monostate{};
  return t;
}

struct LigneStockExport {
  std::string magasin, categorie, libelle, unite, quantite;
  Decimal cout, valeur, disponible;
};

// The rows of the current-stock exports, or the warning and the redirect when none.
std::optional<std::vector<LigneStockExport>> lignes_stock_export(web::Contexte& ctx, int64_t societe_id) {
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  std::map<int64_t, std::string> magasins, categories;
  for (const auto& m : db::lister<stock::Magasin>(c, p)) magasins[m.id] = m.nom;
  for (const auto& k : db::lister<stock::CategorieProduit>(c, p)) categories[k.id] = k.nom;
  std::vector<LigneStockExport> r;
  for (const auto& pr : produits_filtres(ctx, societe_id)) {
    auto lots = stock::lots_du_produit(c, p, pr.id);
    LigneStockExport l;
    l.magasin = pr.magasin_id ? magasins[*pr.magasin_id] : "";
    l.categorie = pr.categorie_id ? categories[*pr.categorie_id] : "";
    l.libelle = pr.libelle;
    l.unite = pr.unite;
    l.disponible = stock::stock_disponible(lots);
    l.quantite = quantite_affichee(l.disponible);
    l.cout = stock::cout_moyen_pondere_actuel(lots);
    l.valeur = stock::valeur_stock_actuel(lots);
    r.push_back(std::move(l));
  }
  if (r.empty()) return std::nullopt;
  return r;
}

web::Reponse export_stock(web::Contexte& ctx, bool pdf) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_403(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto lignes = lignes_stock_export(ctx, societe_id);
  if (!lignes) return avertir(ctx, societe_id, "Aucun produit à exporter avec ces filtres.");
  Decimal total;
  for (const auto& l : *lignes) total += l.valeur;
  if (pdf) {
    exports::TableauListe t;
    t.entetes = {"Magasin", "Catégorie", "Produit", "CUMP actuel", "En stock", "Valeur (CUMP x qté)"};
    for (const auto& l : *lignes)
      t.lignes.push_back({ou_tiret(l.magasin), ou_tiret(l.categorie), l.libelle, fmt_m(stock::_arrondir(l.cout).en_montant()),
                          l.quantite + " " + l.unite, fmt_m(stock::_arrondir(l.valeur).en_montant())});
    t.lignes.push_back({"", "", "", "", "TOTAL", fmt_m(stock::_arrondir(total).en_montant())});
    auto octets = exports::pdf_liste(exports::cabinet_edition(ctx), exports::societe_edition(*societe),
                                     "État du stock", t, {28, 28, 50, 26, 26, 32}, 2, {3, 4, 5}, true,
                                     "État du stock — " + societe->raison_sociale);
    return exports::telechargement(std::move(octets), nom_export("etat_stock_", *societe, ".pdf"), "application/pdf");
  }
  std::vector<std::vector<excel::Valeur>> v;
  double somme = 0;
  for (const auto& l : *lignes) {
    somme += l.valeur.en_double();
    v.push_back({texte_ou_vide(l.magasin), texte_ou_vide(l.categorie), l.libelle, l.unite, l.cout.en_double(),
                 l.disponible.en_double(), l.valeur.en_double()});
  }
  v.push_back({std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
               std::string("TOTAL"), somme});
  auto octets = classeur_simple("État du stock",
                                {"Magasin", "Catégorie", "Produit", "Unité", "CUMP actuel", "En stock", "Valeur"}, v,
                                {18, 18, 32, 10, 14, 14, 16}, true);
  return exports::telechargement(std::move(octets), nom_export("etat_stock_", *societe, ".xlsx"), TYPE_XLSX);
}

web::Reponse export_mouvements(web::Contexte& ctx, bool pdf) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_403(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto mouvements = mouvements_filtres(ctx, societe_id);
  if (mouvements.empty()) return avertir(ctx, societe_id, "Aucun mouvement à exporter avec ces filtres.");
  std::map<int64_t, stock::Produit> produits;
  auto produit = [&](int64_t id) -> const stock::Produit& {
    auto it = produits.find(id);
    if (it == produits.end())
      it = produits.emplace(id, db::charger<stock::Produit>(ctx.societe(), portee(societe_id), id).value_or(stock::Produit{}))
               .first;
    return it->second;
  };
  if (pdf) {
    exports::TableauListe t;
    t.entetes = {"Date", "Produit", "Sens", "Motif", "Quantité", "Coût unit.", "Référence"};
    for (const auto& m : mouvements) {
      const auto& pr = produit(m.produit_id);
      t.lignes.push_back({date_fr(m.date_mouvement), pr.libelle, m.sens == "entree" ? "Entrée" : "Sortie",
                          m.libelle_motif(), quantite_affichee(m.quantite) + " " + pr.unite, fmt_m(m.cout_unitaire),
                          ou_tiret(m.reference.value_or(""))});
    }
    auto octets = exports::pdf_liste(exports::cabinet_edition(ctx), exports::societe_edition(*societe),
                                     "Mouvements de stock", t, {20, 40, 18, 32, 24, 22, 34}, 1, {4, 5}, false,
                                     "Mouvements de stock — " + societe->raison_sociale);
    return exports::telechargement(std::move(octets), nom_export("mouvements_stock_", *societe, ".pdf"),
                                   "application/pdf");
  }
  std::vector<std::vector<excel::Valeur>> v;
  for (const auto& m : mouvements) {
    const auto& pr = produit(m.produit_id);
    v.push_back({date_fr(m.date_mouvement), pr.libelle, std::string(m.sens == "entree" ? "Entrée" : "Sortie"),
                 m.libelle_motif(), Decimal::lire_ou_zero(m.quantite).en_double(), pr.unite,
                 static_cast<double>(m.cout_unitaire.centimes()) / 100.0, m.valeur().en_double(),
                 texte_ou_vide(m.reference.value_or("")), texte_ou_vide(m.observation.value_or(""))});
  }
  auto octets = classeur_simple("Mouvements de stock",
                                {"Date", "Produit", "Sens", "Motif", "Quantité", "Unité", "Coût unitaire", "Valeur",
                                 "Référence", "Observation"},
                                v, {12, 28, 10, 20, 12, 8, 14, 14, 20, 30}, false);
  return exports::telechargement(std::move(octets), nom_export("mouvements_stock_", *societe, ".xlsx"), TYPE_XLSX);
}

web::Reponse export_stock_actuel_pdf(web::Contexte& ctx) { return export_stock(ctx, true); }
web::Reponse export_stock_actuel_excel(web::Contexte& ctx) { return export_stock(ctx, false); }
web::Reponse export_mouvements_pdf(web::Contexte& ctx) { return export_mouvements(ctx, true); }
web::Reponse export_mouvements_excel(web::Contexte& ctx) { return export_mouvements(ctx, false); }

// ------------------------------------------------------------------ settings

// The cabinet's active administrators and the active users given the société, by name.
std::vector<Utilisateur> utilisateurs_avec_acces_societe(web::Contexte& ctx, int64_t societe_id) {
  const auto cabinet = ctx.current_user->cabinet_id;
  auto u = db::lister<Utilisateur>(
      ctx.central(), db::Portee::cabinet(cabinet),
      "actif = ? AND (is_admin = ? OR id IN (SELECT utilisateur_id FROM societe_utilisateurs WHERE societe_id = ? "
      "AND cabinet_id = ?))",
      {true, true, societe_id, cabinet});
  std::sort(u.begin(), u.end(), [](const Utilisateur& a, const Utilisateur& b) {
    return std::tie(a.nom, a.prenom) < std::tie(b.nom, b.prenom);
  });
  return u;
}

web::Reponse parametres_stock(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_403(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto& c = ctx.societe();
  auto ps = parametres_stock_de(c, societe_id);
  const auto sid = std::to_string(societe_id);
  if (ctx.req.methode == "POST") {
    const auto& f = ctx.req.form;
    auto methode = f.valeur("methode_valorisation");
    const auto& methodes = stock::METHODES_VALORISATION();
    if (std::find(methodes.begin(), methodes.end(), methode) != methodes.end()) ps.methode_valorisation = methode;
    ps.generer_sortie_stock_a_la_facture = f.valeur("generer_sortie_stock_a_la_facture") == "on";
    mettre_a_jour_horodate(c, portee(societe_id), ps);
    web::flash(ctx, "Paramètres de stock mis à jour.", "success");
    return web::rediriger(ctx, "stock.parametres_stock", {{"societe_id", sid}});
  }
  json pv = json::array(), us = json::array();
  for (const auto& v : db::lister<stock::PointVente>(c, portee(societe_id), {}, {}, "code"))
    pv.push_back({{"code", v.code}, {"nom", v.nom}, {"adresse", v.adresse.value_or("")}, {"actif", v.actif}});
  for (const auto& u : utilisateurs_avec_acces_societe(ctx, societe_id))
    us.push_back({{"nom", u.nom}, {"prenom", u.prenom}, {"is_admin", u.is_admin}});
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"cump", ps.methode_valorisation == "CUMP"},
            {"fifo", ps.methode_valorisation == "FIFO"},
            {"generer_sortie", ps.generer_sortie_stock_a_la_facture},
            {"points_vente", pv},
            {"aucun_point_vente", pv.empty()},
            {"utilisateurs_possibles", us},
            {"url_parametres", ctx.app.url_for("stock.parametres_stock", {{"societe_id", sid}})},
            {"url_gestion", ctx.app.url_for("stock.gestion_stocks", {{"societe_id", sid}})}};
  return page(ctx, "user/stock_parametres.html", v, "Paramètres de stock");
}

web::Reponse point_vente_desactive(web::Contexte& ctx) {
  web::flash(ctx, "Les points de vente sont désactivés pour l'instant — disponibles dans une prochaine mise à jour.",
             "warning");
  return web::rediriger(ctx, "stock.parametres_stock", {{"societe_id", std::to_string(*ctx.arg_entier("societe_id"))}});
}

}  // namespace

web::Blueprint bp_stock(SorvaneApp&) {
  web::Blueprint bp("stock");
  bp.avant(garde);
  const std::string base = "/societes/<int:societe_id>/stock";
  bp.route(base + "/api/produits", "api_produits_visibles", societe_active_required(api_produits_visibles));
  bp.route(base + "/gestion", "gestion_stocks", societe_active_required(gestion_stocks));
  bp.route(base + "/entrees/ajouter", "ajouter_entree", societe_active_required(ajouter_entree), {"POST"});
  bp.route(base + "/sorties/ajouter", "ajouter_sortie", societe_active_required(ajouter_sortie), {"POST"});
  bp.route(base + "/gestion/export/stock/pdf", "export_stock_actuel_pdf", societe_active_required(export_stock_actuel_pdf));
  bp.route(base + "/gestion/export/stock/excel", "export_stock_actuel_excel",
           societe_active_required(export_stock_actuel_excel));
  bp.route(base + "/gestion/export/mouvements/pdf", "export_mouvements_pdf", societe_active_required(export_mouvements_pdf));
  bp.route(base + "/gestion/export/mouvements/excel", "export_mouvements_excel",
           societe_active_required(export_mouvements_excel));
  bp.route(base + "/parametres", "parametres_stock", societe_active_required(admin_required(parametres_stock)),
           {"GET", "POST"});
  const auto pv = societe_active_required(admin_required(point_vente_desactive));
  bp.route(base + "/points-vente/ajouter", "ajouter_point_vente", pv, {"POST"});
  bp.route(base + "/points-vente/<int:pv_id>/modifier", "modifier_point_vente", pv, {"POST"});
  bp.route(base + "/points-vente/<int:pv_id>/affecter", "affecter_utilisateur_point_vente", pv, {"POST"});
  bp.route(base + "/points-vente/<int:pv_id>/retirer/<int:utilisateur_id>", "retirer_utilisateur_point_vente", pv,
           {"POST"});
  enregistrer_lien_module(MODULE_STOCK, "stock.gestion_stocks");
  return bp;
}

}  // namespace sorvane::routes
