#include "app/production/resume.hpp"

#include <algorithm>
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
#include "app/models_societe/societe.hpp"
#include "app/production/depots.hpp"
#include "app/societes/db_societe_bind.hpp"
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

void lire_facturation(db::Connexion& c, int64_t societe_id, Jour aujourdhui, TableauProduction& t) {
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
  const auto mois = sys_days{premier_du_mois(aujourdhui)} - days{1};
  const year_month_day fin{mois};
  const auto cl = facturation::cloture_dgi_du_mois(c, societe_id, static_cast<int>(fin.year()),
                                                   static_cast<int>(static_cast<unsigned>(fin.month())));
  t.cloture_mois = premier_du_mois(fin);
  t.cloture_ecarts = static_cast<int64_t>(cl.ecarts.size()) + (cl.nb_ventes() > 0 && !cl.ecart().nul() ? 1 : 0);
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

Resume calculer_resume(db::Connexion& c, int64_t societe_id, Jour aujourdhui) {
  Resume r;
  auto& t = r.ligne;
  t.societe_id = societe_id;
  t.calcule_le = maintenant_utc();
  // The last number given is the last entry typed (imports number theirs as they come).
  if (auto n = c.scalaire("SELECT MAX(numero) FROM ecritures WHERE societe_id = ?", {societe_id}); !n.est_nul()) {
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
  lire_facturation(c, societe_id, aujourdhui, t);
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

void publier(web::Contexte& ctx, int64_t societe_id) {
  auto& central = ctx.central();
  auto& app = app_de(ctx);
  const auto cabinet = ctx.current_user->cabinet_id;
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
    {
      std::lock_guard verrou(app.verrou_resumes_a_relire);
      app.resumes_a_relire[{cabinet, societe_id}].ecrit = ++app.tour_resumes;
    }
    auto resume = calculer_resume(ctx.societe(), societe_id, aujourdhui_local());
    ecrire_resume(central, cabinet, resume);
    return true;
  });
}

}  // namespace

void marquer_a_relire(web::Contexte& ctx) {
  auto sid = societe_active_bindee(ctx);
  if (!sid || !ctx.current_user || societe_liee_en_lecture_seule(ctx)) return;
  auto& app = app_de(ctx);
  const std::pair cle{ctx.current_user->cabinet_id, *sid};
  // The desktop's one process writes every summary of its files: its own mark, taken after the
  // last summary it began, is still in the row. On-line another process may have written the
  // summary since: the row is marked each time (no row changes when it is marked already).
  std::uint64_t tour = 0;
  if (!app.en_ligne) {
    std::lock_guard verrou(app.verrou_resumes_a_relire);
    auto& t = app.resumes_a_relire[cle];
    if (t.marque > t.ecrit) return;
    tour = ++app.tour_resumes;
  }
  try {
    if (ctx.societe().en_transaction()) return;  // a view that left its work open: nothing committed to tell
    marquer(ctx.central(), cle.first, cle.second);
  } catch (const std::exception& e) {
    journal::warning("sorvane.production", "Tableau de production : résumé de la société " + std::to_string(*sid) +
                                               " non marqué à relire (" + e.what() + ")");
    return;
  }
  if (app.en_ligne) return;
  std::lock_guard verrou(app.verrou_resumes_a_relire);
  auto& t = app.resumes_a_relire[cle];
  t.marque = std::max(t.marque, tour);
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

bool actualiser_societe(web::Contexte& ctx, int64_t societe_id) {
  const auto avant = societe_active_bindee(ctx);
  bool ok = false;
  try {
    rebinder_sur_societe(ctx, societe_id);
    publier(ctx, societe_id);
    ok = true;
  } catch (const std::exception& e) {
    journal::warning("sorvane.production", "Tableau de production : société " + std::to_string(societe_id) +
                                               " non lue (" + e.what() + ")");
  }
  fermer_binding_societe(ctx);
  if (avant) {
    try {
      rebinder_sur_societe(ctx, *avant);
    } catch (const std::exception&) {
    }
  }
  return ok;
}

std::vector<int64_t> resumes_depasses(web::Contexte& ctx, const std::vector<const TableauProduction*>& resumes) {
  std::vector<int64_t> r;
  auto& app = app_de(ctx);
  if (!app.en_ligne) return r;
  auto c = app.base_centrale->emprunter();
  for (const auto* t : resumes) {
    c->definir_contexte(db::ContexteLocataire{t->cabinet_id, t->societe_id});
    const auto n = c->scalaire("SELECT MAX(numero) FROM ecritures WHERE societe_id = ?", {t->societe_id});
    const std::optional<int64_t> dernier = n.est_nul() ? std::nullopt : std::optional<int64_t>(n.comme<int64_t>());
    if (dernier != t->dernier_numero) r.push_back(t->societe_id);
  }
  c->definir_contexte(std::nullopt);
  return r;
}

void noter_export_tva(web::Contexte& ctx, int64_t societe_id, Jour mois) { noter_export(ctx, societe_id, "tva", mois); }

}  // namespace sorvane::production
