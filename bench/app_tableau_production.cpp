// The cabinet's production board on books users have: a cabinet of `societes` sociétés of which
// `grandes` hold `lignes` entry lines each (two-line entries over the fiscal year, all validated
// but the last days' drafts, two treasury journals), the others their summaries only.
//
// What it prints, beside the floor of each:
// - what one reading of a large société's summary costs, and its parts (the drafts, the
//   statements' accounts left out, the month's DGI closure, the journals), beside the floor of
//   its largest single reading;
// - the board after a day's work: one entry written through the entry page in each of ten large
//   sociétés, then the board, fifteen times (median), beside the same central rows read bare;
// - the first visit after a restore (every summary to be read again, as a restored backup or a
//   move between modes leaves them), then the visits until the sociétés are read again.
//
// On-line (--en-ligne, on the server of SORVANE_TEST_PG_URL) the same on the shared database.
//
//   bench_app_tableau_production [societes=300] [grandes=20] [lignes=1000000] [--en-ligne]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/etats/bilan.hpp"
#include "app/facturation/cloture_dgi.hpp"
#include "app/models/production.hpp"
#include "app/production/resume.hpp"
#include "app/socle/config.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

double ms_depuis(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }

struct Mesure {
  std::vector<double> ms;
  void ajouter(double x) { ms.push_back(x); }
  double meilleure() const { return *std::min_element(ms.begin(), ms.end()); }
  double mediane() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
};

void imprimer(const std::string& libelle, Mesure& m) {
  std::printf("%-62s %9.2f ms (médiane %.2f, %zu mesures)\n", libelle.c_str(), m.meilleure(), m.mediane(), m.ms.size());
}

// What the entry page needs of a large société: its fiscal year, a bank journal and two accounts.
struct Livres {
  int64_t sid = 0, exercice = 0, journal = 0, banque = 0, ventes = 0;
  year_month_day debut{};
};

// Fills the books of société `sid` on `c` in two statements (the entries, then their lines),
// the database's triggers keeping the movements as any write does. The entries run through the
// fiscal year by date; those of its last 2 % are drafts, the others validated.
Livres remplir(db::Connexion& c, int64_t sid, int64_t lignes) {
  Livres l;
  l.sid = sid;
  auto ex = c.premiere("SELECT id, date_debut FROM exercices WHERE societe_id = ? ORDER BY est_actif DESC, id LIMIT 1", {sid});
  l.exercice = (*ex)[0].comme<int64_t>();
  l.debut = (*ex)[1].comme<year_month_day>();
  l.banque = c.inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '52199000', 'Banque B', ?)",
                       {sid, true});
  l.ventes = c.inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '70199000', 'Ventes B', ?)",
                       {sid, true});
  l.journal = c.inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id, est_actif) VALUES "
                        "(?, 'BQB', 'Banque B', 'banque', ?, ?)",
                        {sid, l.banque, true});
  c.inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal, est_actif) VALUES (?, 'CAB', 'Caisse B', "
            "'caisse', ?)",
            {sid, true});
  const int64_t n = lignes / 2, validees = n - n / 50;
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  const std::string serie = pg ? "SELECT i FROM generate_series(1, CAST(? AS BIGINT)) AS s(i)"
                               : "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ?) SELECT i FROM s";
  const std::string jour = pg ? "CAST(? AS DATE) + CAST((i * 360) / ? AS INTEGER)"
                              : "date(?, '+' || ((i * 360) / ?) || ' days')";
  const int64_t premier = c.scalaire<int64_t>("SELECT COALESCE(MAX(numero), 0) FROM ecritures WHERE societe_id = ?", {sid});
  c.commencer();
  c.executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero, "
             "numero_validation, date_validation) SELECT ?, ?, ?, " + jour + ", 'Opération', 10000 + (i * 7919) % 9000000, "
             "? + i, CASE WHEN i <= ? THEN i END, CASE WHEN i <= ? THEN " + jour + " END FROM (" + serie + ") AS n",
             {sid, l.exercice, l.journal, l.debut, n, premier, validees, validees, l.debut, n, n});
  c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
             "SELECT societe_id, id, 0, ?, 'Ligne', montant, 0 FROM ecritures WHERE societe_id = ? AND journal_id = ? "
             "UNION ALL SELECT societe_id, id, 1, ?, 'Ligne', 0, montant FROM ecritures WHERE societe_id = ? AND journal_id = ?",
             {l.banque, sid, l.journal, l.ventes, sid, l.journal});
  c.valider();
  c.executer(pg ? "ANALYZE ecritures" : "ANALYZE");
  return l;
}

}  // namespace

namespace {

int banc(int argc, char** argv) {
  int n = 300, grandes = 20;
  int64_t lignes = 1'000'000;
  bool en_ligne = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--en-ligne") == 0) en_ligne = true;
    else args.emplace_back(argv[i]);
  if (!args.empty()) n = std::stoi(args[0]);
  if (args.size() > 1) grandes = std::min(n, std::stoi(args[1]));
  if (args.size() > 2) lignes = std::stoll(args[2]);

  std::unique_ptr<test::BaseEnLigne> pg;
  if (en_ligne) {
    pg = std::make_unique<test::BaseEnLigne>();
    if (!pg->disponible()) {
      std::fprintf(stderr, "--en-ligne : SORVANE_TEST_PG_URL n'est pas défini\n");
      return 2;
    }
  }
  test::AppTest t(pg ? pg->surcharges() : nlohmann::json::object());
  const int64_t cabinet = t.creer_cabinet();
  const int64_t admin = t.creer_utilisateur(cabinet, "bench@cabinet.bj", true);
  auto& central = t.central();

  auto t0 = steady_clock::now();
  std::vector<int64_t> societes;
  for (int i = 0; i < n; ++i) societes.push_back(t.creer_societe(cabinet, "Société " + std::to_string(1000 + i)));
  std::printf("Cabinet : %d sociétés créées en %.0f ms (%s)\n", n, ms_depuis(t0),
              t.app->en_ligne ? "PostgreSQL partagé" : "SQLite, un fichier par société");

  // The large books: on the desktop each file on a thread of its own, four at a time.
  t0 = steady_clock::now();
  std::vector<Livres> livres(static_cast<std::size_t>(grandes));
  const auto connexion_de = [&](int64_t sid) {
    return db::Base::pour_uri(t.app->en_ligne ? pg->url()
                                              : "sqlite:///" + Config::chemin_db_societe(t.app->config, sid));
  };
  if (t.app->en_ligne) {
    for (int k = 0; k < grandes; ++k) livres[k] = remplir(central, societes[k], lignes);
  } else {
    std::string echec;
    std::mutex verrou;
    for (int k0 = 0; k0 < grandes && echec.empty(); k0 += 4) {
      std::vector<std::thread> fils;
      for (int k = k0; k < std::min(grandes, k0 + 4); ++k)
        fils.emplace_back([&, k] {
          try {
            auto base = connexion_de(societes[k]);
            auto c = base->emprunter();
            livres[k] = remplir(*c, societes[k], lignes);
          } catch (const std::exception& e) {
            std::lock_guard l(verrou);
            echec = e.what();
          }
        });
      for (auto& f : fils) f.join();
    }
    if (!echec.empty()) throw std::runtime_error(echec);
  }
  std::printf("Livres : %d sociétés de %lld lignes écrites en %.1f s\n", grandes, static_cast<long long>(lignes),
              duration<double>(steady_clock::now() - t0).count());

  test::Client client(*t.app);
  t.connecter(client, admin);
  // The first visit reads every société (none was summed up yet).
  t0 = steady_clock::now();
  if (client.get("/production").statut != 200) return 1;
  std::printf("%-62s %9.2f ms\n", "Premier tableau : toutes les sociétés lues", ms_depuis(t0));

  // One reading of a large société's summary, and its parts.
  if (grandes > 0) {
    std::shared_ptr<db::Base> base;
    std::optional<db::Emprunt> emprunt;
    db::Connexion* c = &central;
    const int64_t sid = livres[0].sid;
    if (!t.app->en_ligne) {
      base = connexion_de(sid);
      emprunt.emplace(base->emprunter());
      c = &**emprunt;
    }
    Mesure resume, brouillards, brouillards_lignes, etats_non_repris, cloture, journaux, plancher;
    const auto jour = aujourdhui_local();
    for (int i = 0; i < 15; ++i) {
      auto t1 = steady_clock::now();
      production::calculer_resume(*c, sid, jour);
      resume.ajouter(ms_depuis(t1));
      t1 = steady_clock::now();
      c->premiere("SELECT COUNT(*), MIN(date_ecriture) FROM ecritures WHERE societe_id = ? AND numero_validation IS NULL",
                  {sid});
      brouillards.ajouter(ms_depuis(t1));
      // The same count as it was read before the drafts had their index: among all the entries.
      t1 = steady_clock::now();
      c->premiere("SELECT COUNT(*), MIN(date_ecriture) FROM ecritures WHERE societe_id = ? AND "
                  "(numero_validation + 0) IS NULL",
                  {sid});
      brouillards_lignes.ajouter(ms_depuis(t1));
      t1 = steady_clock::now();
      etats::compute_bilan_cr(*c, sid, etats::PeriodeEtat{{livres[0].exercice}, std::nullopt, std::nullopt}, std::nullopt);
      etats_non_repris.ajouter(ms_depuis(t1));
      t1 = steady_clock::now();
      const auto m = production::mois_clos(jour);
      facturation::cloture_dgi_du_mois(*c, sid, static_cast<int>(m.year()), static_cast<int>(static_cast<unsigned>(m.month())));
      cloture.ajouter(ms_depuis(t1));
      t1 = steady_clock::now();
      c->scalaire("SELECT COUNT(*) FROM releve_lignes WHERE societe_id = ? AND ligne_id IS NULL AND ecriture_id IS NULL",
                  {sid});
      journaux.ajouter(ms_depuis(t1));
      t1 = steady_clock::now();
      c->scalaire("SELECT MAX(numero) FROM ecritures WHERE societe_id = ?", {sid});
      plancher.ajouter(ms_depuis(t1));
    }
    imprimer("Résumé d'une grande société lu de ses livres", resume);
    imprimer("  dont les brouillards (compte et plus ancien)", brouillards);
    imprimer("    (les mêmes lus parmi toutes les écritures, sans leur index)", brouillards_lignes);
    imprimer("  dont les comptes non repris des états", etats_non_repris);
    imprimer("  dont la clôture DGI du mois", cloture);
    imprimer("  dont les lignes de relevé non pointées", journaux);
    imprimer("  plancher : la plus haute pièce, une lecture d'index", plancher);
  }

  // After a day's work: one entry in each of ten large sociétés, then the board.
  const int ecrites = std::min(10, grandes);
  Mesure apres_ecritures, plancher, ecriture;
  for (int tour = 0; tour < 15; ++tour) {
    for (int k = 0; k < ecrites; ++k) {
      const auto& l = livres[k];
      t.connecter(client, admin, l.sid);
      client.get("/_test/exercice/" + std::to_string(l.exercice));
      const std::string date = db::date_vers_texte(year_month_day{sys_days{l.debut} + days{355}});
      const nlohmann::json corps = {
          {"societe_id", l.sid},
          {"journal_id", l.journal},
          {"date_ecriture", date},
          {"lignes", {{{"compte_id", l.banque}, {"libelle", "Encaissement"}, {"debit", 125050}},
                      {{"compte_id", l.ventes}, {"libelle", "Encaissement"}, {"credit", 125050}}}}};
      const auto t1 = steady_clock::now();
      auto r = client.post_json("/api/saisie/valider", corps);
      ecriture.ajouter(ms_depuis(t1));
      if (r.statut != 200 || r.corps.find("\"success\":true") == std::string::npos) {
        std::fprintf(stderr, "écriture : %d %s\n", r.statut, r.corps.c_str());
        return 1;
      }
    }
    auto t1 = steady_clock::now();
    if (client.get("/production").statut != 200) return 1;
    apres_ecritures.ajouter(ms_depuis(t1));
    t1 = steady_clock::now();
    std::size_t lus = 0;
    for (const char* sql : {"SELECT * FROM societes_registry WHERE cabinet_id = ? AND actif = ?",
                            "SELECT * FROM tableau_production WHERE cabinet_id = ?",
                            "SELECT * FROM tableau_production_journaux WHERE cabinet_id = ?",
                            "SELECT * FROM echeances_production WHERE cabinet_id = ? AND faite = ?"}) {
      db::Params p{cabinet};
      if (std::strstr(sql, "actif") || std::strstr(sql, "faite")) p.push_back(std::strstr(sql, "actif") != nullptr);
      lus += central.lignes(sql, p).size();
    }
    plancher.ajouter(ms_depuis(t1));
    if (lus == 0) return 1;
  }
  imprimer("Une écriture par la page de saisie", ecriture);
  imprimer("Tableau, " + std::to_string(n) + " sociétés, après une écriture dans " + std::to_string(ecrites) +
               " grandes",
           apres_ecritures);
  imprimer("  plancher : les mêmes lignes centrales lues nues", plancher);

  // After a restore: every summary to be read again.
  central.executer("UPDATE tableau_production SET calcule_le = NULL WHERE cabinet_id = ?", {cabinet});
  t0 = steady_clock::now();
  auto r = client.get("/production");
  if (r.statut != 200) return 1;
  std::printf("%-62s %9.2f ms\n", "Premier tableau après une restauration", ms_depuis(t0));
  const auto relues = [&] {
    return central.scalaire<int64_t>("SELECT COUNT(*) FROM tableau_production WHERE cabinet_id = ? AND calcule_le IS NOT NULL",
                                     {cabinet});
  };
  t0 = steady_clock::now();
  while (relues() < n && ms_depuis(t0) < 600'000) std::this_thread::sleep_for(milliseconds(20));
  std::printf("%-62s %9.2f ms (%lld sur %d relues)\n", "  puis toutes les sociétés relues en fond en",
              ms_depuis(t0), static_cast<long long>(relues()), n);
  return 0;
}

}  // namespace

// A failure ends the bench through its destructors, which remove its data folder.
int main(int argc, char** argv) {
  try {
    return banc(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "banc interrompu : %s\n", e.what());
    return 1;
  }
}
