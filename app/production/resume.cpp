#include "app/production/resume.hpp"

#include <algorithm>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/etats/bilan.hpp"
#include "app/facturation/cloture_dgi.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/societe.hpp"
#include "app/production/depots.hpp"
#include "app/production/depots_modifies.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/socle/config.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::production {

using namespace std::chrono;

namespace {

std::optional<Jour> date_ou_rien(const db::Valeur& v) {
  if (v.est_nul()) return std::nullopt;
  return v.comme<year_month_day>();
}

int64_t entier(const db::Valeur& v) { return v.est_nul() ? 0 : v.comme<int64_t>(); }

Jour premier_du_mois(Jour d) { return d.year() / d.month() / day{1}; }

// The active fiscal year, its previous one closed or not, and the accounts its statements leave out.
void lire_exercice(db::Connexion& c, int64_t societe_id, TableauProduction& t) {
  const auto p = db::Portee::societe(societe_id);
  auto actif = db::premier<Exercice>(c, p, "est_actif = ?", {true});
  if (!actif) return;
  t.exercice_code = actif->code;
  t.exercice_debut = actif->date_debut;
  t.exercice_fin = actif->date_fin;
  t.exercice_cloture = actif->est_cloture.value_or(false);
  t.valide_jusqu_au = actif->valide_jusqu_au;
  if (auto precedent = db::premier<Exercice>(c, p, "date_fin < ?", {actif->date_debut}, "date_fin DESC, id DESC"))
    t.precedent_cloture = precedent->est_cloture.value_or(false);
  // The statements read the per-account sums of the year (monthly movements), not its lines.
  try {
    auto b = etats::compute_bilan_cr(c, societe_id, etats::PeriodeEtat{{actif->id}, std::nullopt, std::nullopt},
                                     std::nullopt);
    t.non_repris = static_cast<int64_t>(b.non_repris_bilan.size() + b.non_repris_cr.size());
  } catch (const std::invalid_argument&) {
  }
}

Jour mois_suivant(Jour m) { return premier_du_mois(year_month_day{sys_days{m.year() / m.month() / last} + days{1}}); }

// The DGI closure looked at: the oldest month whose differences are not settled, from
// `ouvert_depuis` (the one the previous summary showed) to the last month ended, else that last
// month. Each month checked is read as the closure page reads it; its count is the page's rows.
void lire_facturation(db::Connexion& c, int64_t societe_id, Jour aujourdhui, std::optional<Jour> ouvert_depuis,
                      TableauProduction& t) {
  const bool emecef = c.premiere("SELECT 1 FROM parametres_facturation WHERE societe_id = ? AND emecef_actif = ?",
                                 {societe_id, true})
                          .has_value();
  const bool factures = c.premiere("SELECT 1 FROM factures WHERE societe_id = ? LIMIT 1", {societe_id}).has_value();
  t.facturation = emecef || factures;
  if (!t.facturation) return;
  t.factures_a_verifier = c.scalaire<int64_t>(
      "SELECT COUNT(*) FROM factures WHERE societe_id = ? AND emecef_statut = 'a_verifier'", {societe_id});
  t.ventes_sans_ecriture = c.scalaire<int64_t>(
      "SELECT COUNT(*) FROM factures WHERE societe_id = ? AND emecef_statut = 'confirmee' AND ecriture_id IS NULL",
      {societe_id});
  if (t.factures_a_verifier > 0)
    t.facture_a_verifier_id = entier(c.scalaire("SELECT id FROM factures WHERE societe_id = ? AND emecef_statut = "
                                                "'a_verifier' ORDER BY date_facture, id LIMIT 1",
                                                {societe_id}));
  const Jour dernier = mois_clos(aujourdhui);
  Jour m = ouvert_depuis && premier_du_mois(*ouvert_depuis) < dernier ? premier_du_mois(*ouvert_depuis) : dernier;
  for (;; m = mois_suivant(m)) {
    const auto cl = facturation::page_cloture_dgi(c, societe_id, static_cast<int>(m.year()),
                                                  static_cast<int>(static_cast<unsigned>(m.month())), 0);
    t.cloture_mois = m;
    t.cloture_ecarts = static_cast<int64_t>(cl.nb_ecarts);
    if (t.cloture_ecarts > 0 || m >= dernier) return;
  }
}

// The payroll of the last month ended: the employees present in it, their payslips made and
// validated (a few rows per employee, read by the société's index).
void lire_paie(db::Connexion& c, int64_t societe_id, Jour aujourdhui, TableauProduction& t) {
  const year_month_day fin{sys_days{premier_du_mois(aujourdhui)} - days{1}};
  const auto debut = premier_du_mois(fin);
  t.paie_mois = debut;
  t.salaries_actifs = c.scalaire<int64_t>(
      "SELECT COUNT(*) FROM salaries WHERE societe_id = ? AND (est_actif IS NULL OR est_actif = ?) AND date_entree <= ? "
      "AND (date_sortie IS NULL OR date_sortie >= ?)",
      {societe_id, true, fin, debut});
  if (auto l = c.premiere("SELECT COUNT(*), SUM(CASE WHEN statut = 'valide' THEN 1 ELSE 0 END) FROM bulletins_paie "
                          "WHERE societe_id = ? AND periode_debut >= ? AND periode_debut <= ?",
                          {societe_id, debut, fin})) {
    t.bulletins_faits = entier((*l)[0]);
    t.bulletins_valides = entier((*l)[1]);
  }
}

std::vector<TableauProductionJournal> lire_journaux(db::Connexion& c, int64_t societe_id) {
  std::vector<TableauProductionJournal> r;
  for (const auto& j : db::lister<Journal>(c, db::Portee::societe(societe_id), "", {}, "code, id")) {
    if (!est_type_tresorerie(j.type_journal.value_or("")) || !j.est_actif.value_or(true)) continue;
    TableauProductionJournal t;
    t.societe_id = societe_id;
    t.journal_id = j.id;
    t.code = j.code;
    t.libelle = j.libelle;
    t.rapproche_jusqu_au = date_ou_rien(c.scalaire(
        "SELECT MAX(date_arrete) FROM rapprochements_bancaires WHERE societe_id = ? AND journal_id = ?", {societe_id, j.id}));
    const std::string libres =
        " FROM releve_lignes l JOIN releves_bancaires r ON r.id = l.releve_id WHERE l.societe_id = ? AND r.societe_id = ? "
        "AND r.journal_id = ? AND l.ligne_id IS NULL AND l.ecriture_id IS NULL";
    t.non_pointees = c.scalaire<int64_t>("SELECT COUNT(*)" + libres, {societe_id, societe_id, j.id});
    if (t.non_pointees > 0)
      if (auto l = c.premiere("SELECT l.date_operation, l.releve_id" + libres + " ORDER BY l.date_operation, l.id LIMIT 1",
                              {societe_id, societe_id, j.id})) {
        t.non_pointee_plus_ancienne = date_ou_rien((*l)[0]);
        t.releve_id = entier((*l)[1]);
      }
    r.push_back(std::move(t));
  }
  return r;
}

}  // namespace

Jour mois_clos(Jour aujourdhui) { return premier_du_mois(year_month_day{sys_days{premier_du_mois(aujourdhui)} - days{1}}); }

Resume calculer_resume(db::Connexion& c, int64_t societe_id, Jour aujourdhui, std::optional<Jour> ouvert_depuis) {
  Resume r;
  auto& t = r.ligne;
  t.societe_id = societe_id;
  t.calcule_le = maintenant_utc();
  // The last number given is the last entry typed (imports number theirs as they come).
  if (auto n = c.scalaire("SELECT " + dernier_numero_sql("?", c.dialecte()), {societe_id}); !n.est_nul()) {
    t.dernier_numero = n.comme<int64_t>();
    if (auto l = c.premiere("SELECT created_at, utilisateur_id FROM ecritures WHERE societe_id = ? AND numero = ?",
                            {societe_id, *t.dernier_numero})) {
      if (!(*l)[0].est_nul()) t.derniere_saisie_le = (*l)[0].comme<Horodatage>();
      if (!(*l)[1].est_nul()) t.derniere_saisie_par = (*l)[1].comme<int64_t>();
    }
  }
  if (auto l = c.premiere("SELECT COUNT(*), MIN(date_ecriture) FROM ecritures WHERE societe_id = ? AND "
                          "numero_validation IS NULL",
                          {societe_id})) {
    t.brouillards = entier((*l)[0]);
    t.brouillard_plus_ancien = date_ou_rien((*l)[1]);
  }
  t.verrouille_jusqu_au =
      date_ou_rien(c.scalaire("SELECT MAX(mois) FROM periodes_verrouillees WHERE societe_id = ?", {societe_id}));
  lire_exercice(c, societe_id, t);
  lire_facturation(c, societe_id, aujourdhui, ouvert_depuis, t);
  lire_paie(c, societe_id, aujourdhui, t);
  nlohmann::json blocs = nlohmann::json::object();
  for (const auto& l : c.lignes("SELECT utilisateur_id, module_cle FROM acces_modules_bloques WHERE societe_id = ? "
                                "ORDER BY utilisateur_id, module_cle",
                                {societe_id}))
    blocs[std::to_string(l.get<int64_t>(0))].push_back(l.get<std::string>(1));
  t.modules_bloques = blocs.dump();
  r.journaux = lire_journaux(c, societe_id);
  return r;
}

void ecrire_resume(db::Connexion& central, int64_t cabinet_id, const Resume& r) {
  const auto p = db::Portee::cabinet(cabinet_id);
  TableauProduction t = r.ligne;
  t.cabinet_id = cabinet_id;
  if (auto avant = db::premier<TableauProduction>(central, p, "societe_id = ?", {t.societe_id})) {
    t.id = avant->id;
    t.tva_exportee = avant->tva_exportee;
    t.jour_tva = avant->jour_tva;
    db::mettre_a_jour(central, p, t);
  } else {
    t.id = 0;
    db::inserer(central, p, t);
  }
  central.executer("DELETE FROM tableau_production_journaux WHERE cabinet_id = ? AND societe_id = ?",
                   {cabinet_id, t.societe_id});
  for (auto j : r.journaux) {
    j.id = 0;
    j.cabinet_id = cabinet_id;
    db::inserer(central, p, j);
  }
}

void marquer(db::Connexion& central, int64_t cabinet_id, int64_t societe_id) {
  central.executer("UPDATE tableau_production SET calcule_le = NULL WHERE cabinet_id = ? AND societe_id = ? AND "
                   "calcule_le IS NOT NULL",
                   {cabinet_id, societe_id});
}

namespace {

// The key of the lock that orders the writers of one société's summary on PostgreSQL.
constexpr int64_t CLE_VERROU_RESUME = 724093000000000000;

// The summary of société `societe_id` of cabinet `cabinet` read from its books on `livres` and
// written on `central` (on-line the same connection), in a central transaction of its own.
void publier_sur(SorvaneApp& app, db::Connexion& central, db::Connexion& livres, int64_t cabinet, int64_t societe_id) {
  db::dans_une_transaction(central, [&] {
    // Two requests of the société may end together: each reads the books once the other's
    // summary is written, so the last one written has seen both (a SQLite file has one writer).
    if (central.dialecte() == db::Dialecte::PostgreSQL)
      central.executer("SELECT pg_advisory_xact_lock(?)", {CLE_VERROU_RESUME + societe_id});
    // The summary's row (on SQLite the file's writer) is held before the books are read: a
    // write's mark, made after its commit, either came first (the books read here hold that
    // write) or waits for this summary's commit and then marks it.
    central.executer("UPDATE tableau_production SET cabinet_id = cabinet_id WHERE cabinet_id = ? AND societe_id = ?",
                     {cabinet, societe_id});
    // A month shown with differences is checked again first: they stay until settled.
    std::optional<Jour> ouvert;
    if (auto l = central.premiere("SELECT cloture_mois, cloture_ecarts FROM tableau_production WHERE cabinet_id = ? AND "
                                  "societe_id = ?",
                                  {cabinet, societe_id}))
      if (entier((*l)[1]) > 0) ouvert = date_ou_rien((*l)[0]);
    bool en_vol = false;
    {
      std::lock_guard verrou(app.verrou_resumes_a_relire);
      auto& t = app.resumes_a_relire[{cabinet, societe_id}];
      t.ecrit = ++app.tour_resumes;
      en_vol = t.en_vol > 0;
    }
    auto resume = calculer_resume(livres, societe_id, aujourdhui_local(), ouvert);
    // A write under way may commit after these books were read: the summary shows them and
    // stays to be read again.
    if (en_vol) resume.ligne.calcule_le.reset();
    resume.ligne.tva_modifiee = tva_modifiee_json(tva_modifiee(central, cabinet, livres, societe_id));
    ecrire_resume(central, cabinet, resume);
    return true;
  });
}

void publier(web::Contexte& ctx, int64_t societe_id) {
  publier_sur(app_de(ctx), ctx.central(), ctx.societe(), ctx.current_user->cabinet_id, societe_id);
}

// One société read by the background reader, outside any request. A desktop file older than
// this program is left to the board's own reading, which brings it up to date first.
void relire_hors_requete(SorvaneApp& app, int64_t cabinet, int64_t societe_id) {
  if (app.en_ligne) {
    auto c = app.base_centrale->emprunter();
    c->definir_contexte(db::ContexteLocataire{cabinet, societe_id});
    publier_sur(app, *c, *c, cabinet, societe_id);
    c->definir_contexte(std::nullopt);
    return;
  }
  const auto chemin = Config::chemin_db_societe(app.config, societe_id);
  if (!std::filesystem::exists(chemin)) return;
  auto livres = db::Base::pour_uri("sqlite:///" + chemin)->emprunter();
  if (db::version_schema(*livres) != APP_DB_VERSION_SOCIETE) return;
  auto central = app.base_centrale->emprunter();
  publier_sur(app, *central, *livres, cabinet, societe_id);
}

// The background reader's pass: the sociétés asked, one after the other, until none is left or
// the process stops.
void relire_demandees(SorvaneApp& app) {
  auto& r = app.relectures_production;
  while (!r.arret) {
    std::pair<int64_t, int64_t> cle;
    {
      std::lock_guard verrou(r.verrou);
      if (r.demandees.empty()) return;
      cle = *r.demandees.begin();
    }
    try {
      relire_hors_requete(app, cle.first, cle.second);
    } catch (const std::exception& e) {
      journal::warning("sorvane.production", "Tableau de production : société " + std::to_string(cle.second) +
                                                 " non relue en arrière-plan (" + e.what() + ")");
    }
    std::lock_guard verrou(r.verrou);
    r.demandees.erase(cle);
  }
}

}  // namespace

namespace {

// Before the view of a request that may write the books of the société bound to it.
void marquer_avant_ecriture(web::Contexte& ctx) {
  auto& app = app_de(ctx);
  auto sid = societe_active_bindee(ctx);
  if (!sid || !ctx.current_user || societe_liee_en_lecture_seule(ctx)) return;
  const std::pair cle{ctx.current_user->cabinet_id, *sid};
  auto& etat = etat_requete(ctx);
  if (app.en_ligne) {
    // An entry saved from the entry page is found by its number (resumes_depasses).
    if (ctx.endpoint == "saisie.api_valider_saisie") return;
    // The request's central and company tables share one connection: the mark commits with each
    // transaction of the view that writes, waiting for a summary being written (its row held).
    auto pendant = std::make_shared<bool>(true);
    etat.vue_production = pendant;
    garder_ecritures(ctx, [precedente = etat.garde_ecritures, pendant, cle](db::Connexion& c) {
      if (precedente) precedente(c);
      if (!*pendant) return;
      // The summary's lock first, so that one being written for a société with no row yet
      // either read these books once committed or is written before this mark.
      c.executer("WITH v AS (SELECT pg_advisory_xact_lock(?)) UPDATE tableau_production SET calcule_le = NULL FROM v "
                 "WHERE cabinet_id = ? AND societe_id = ? AND calcule_le IS NOT NULL",
                 {CLE_VERROU_RESUME + cle.second, cle.first, cle.second});
    });
    return;
  }
  std::uint64_t tour = 0;
  bool deja = false;
  {
    std::lock_guard verrou(app.verrou_resumes_a_relire);
    auto& t = app.resumes_a_relire[cle];
    ++t.en_vol;
    deja = t.marque > t.ecrit;
    tour = ++app.tour_resumes;
  }
  etat.ecriture_production = cle;
  // The process's one writer of the summaries: its own mark, taken after the last summary it
  // began, is still in the row. A mark that cannot be written refuses the request before it
  // writes anything. Written on a connection of its own: the request's carries the steps of its
  // key, which belong to the view's commit.
  if (deja) return;
  marquer(*app.base_centrale->emprunter(), cle.first, cle.second);
  std::lock_guard verrou(app.verrou_resumes_a_relire);
  auto& t = app.resumes_a_relire[cle];
  t.marque = std::max(t.marque, tour);
}

// Once the view has returned or thrown; in memory only.
void fin_ecriture(web::Contexte& ctx) noexcept {
  auto& e = etat_requete(ctx);
  if (e.vue_production) *e.vue_production = false;
  if (!e.ecriture_production) return;
  auto& app = app_de(ctx);
  std::lock_guard verrou(app.verrou_resumes_a_relire);
  --app.resumes_a_relire[*e.ecriture_production].en_vol;
  e.ecriture_production.reset();
}

}  // namespace

web::Reponse autour_d_une_ecriture(web::Contexte& ctx, const std::function<web::Reponse()>& vue) {
  const auto& m = ctx.req.methode;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS" || !ctx.est_authentifie()) return vue();
  struct Fin {
    web::Contexte& ctx;
    ~Fin() { fin_ecriture(ctx); }
  } fin{ctx};
  marquer_avant_ecriture(ctx);
  return vue();
}

void publier_societe_liee(web::Contexte& ctx) {
  auto sid = societe_active_bindee(ctx);
  if (!sid || !ctx.current_user || societe_liee_en_lecture_seule(ctx)) return;
  try {
    if (ctx.societe().en_transaction()) return;  // a view that left its work open: nothing committed to tell
    publier(ctx, *sid);
  } catch (const std::exception& e) {
    journal::warning("sorvane.production",
                     "Tableau de production : résumé de la société " + std::to_string(*sid) + " non mis à jour (" +
                         e.what() + ")");
  }
}

bool dans_la_societe(web::Contexte& ctx, int64_t societe_id, const std::function<void()>& lire) {
  const auto avant = societe_active_bindee(ctx);
  bool ok = false;
  try {
    rebinder_sur_societe(ctx, societe_id);
    lire();
    ok = true;
  } catch (const std::exception& e) {
    journal::warning("sorvane.production", "Tableau de production : société " + std::to_string(societe_id) +
                                               " non lue (" + e.what() + ")");
  }
  fermer_binding_societe(ctx);
  if (avant) {
    try {
      rebinder_sur_societe(ctx, *avant);
    } catch (const std::exception& e) {
      journal::warning("sorvane.production", "Tableau de production : la société " + std::to_string(*avant) +
                                                 " n'a pas pu être liée de nouveau à la requête (" + e.what() + ")");
    }
  }
  return ok;
}

bool actualiser_societe(web::Contexte& ctx, int64_t societe_id) {
  return dans_la_societe(ctx, societe_id, [&] { publier(ctx, societe_id); });
}

std::vector<int64_t> resumes_depasses(web::Contexte& ctx, const std::vector<const TableauProduction*>& resumes) {
  std::vector<int64_t> r;
  auto& app = app_de(ctx);
  if (!app.en_ligne) return r;
  auto c = app.base_centrale->emprunter();
  for (const auto* t : resumes) {
    c->definir_contexte(db::ContexteLocataire{t->cabinet_id, t->societe_id});
    const auto n = c->scalaire("SELECT " + dernier_numero_sql("?", c->dialecte()), {t->societe_id});
    const std::optional<int64_t> dernier = n.est_nul() ? std::nullopt : std::optional<int64_t>(n.comme<int64_t>());
    if (dernier != t->dernier_numero) r.push_back(t->societe_id);
  }
  c->definir_contexte(std::nullopt);
  return r;
}

void noter_export_tva(web::Contexte& ctx, int64_t societe_id, Jour mois) { noter_export(ctx, societe_id, "tva", mois); }

std::set<int64_t> relire(web::Contexte& ctx, const std::vector<int64_t>& societes, std::set<int64_t>& lues_ici) {
  auto& app = app_de(ctx);
  auto& r = app.relectures_production;
  const auto cabinet = ctx.current_user->cabinet_id;
  const auto debut = std::chrono::steady_clock::now();
  std::set<int64_t> en_fond;
  std::vector<int64_t> dans_la_requete;
  {
    std::lock_guard verrou(r.verrou);
    for (const auto id : societes)
      if (r.demandees.count({cabinet, id})) en_fond.insert(id);
      else dans_la_requete.push_back(id);
  }
  int lues = 0;
  std::vector<int64_t> confiees;
  for (const auto id : dans_la_requete) {
    if (lues < LUES_DANS_LA_REQUETE && std::chrono::steady_clock::now() - debut < ATTENTE_DANS_LA_REQUETE) {
      ++lues;
      if (actualiser_societe(ctx, id)) lues_ici.insert(id);
    } else {
      confiees.push_back(id);
    }
  }
  if (confiees.empty()) return en_fond;
  {
    std::lock_guard verrou(r.verrou);
    for (const auto id : confiees) {
      r.demandees.insert({cabinet, id});
      en_fond.insert(id);
    }
    if (!r.lecteur)
      r.lecteur = std::make_unique<db::TravailEnFond>([&app] { relire_demandees(app); },
                                                      "Relecture du tableau de production");
  }
  r.lecteur->demander();
  return en_fond;
}

}  // namespace sorvane::production
