// The cabinet's production board on a large cabinet: the page of 300 sociétés (each with two
// treasury journals and a few due dates) answered in-process, beside its floor, the same central
// rows read bare (the registry, the summaries, the journals' summaries, the due dates); and what
// the board costs each write: the summary of one société of 20 000 entry lines computed from its
// books and stored (fsync on), as each write paid it when it wrote the summary, and the mark « to
// be read again » that it pays now (the board reads the summary), beside the floor of its one
// count of the drafts.
//
// The board reads the central summaries only, never a société's books: its time does not follow
// the number of lines, so the 300 sociétés here hold their summaries and no books, and the books
// of 20 000 lines are made once, for the cost of a write. On-line (--en-ligne, on the server of
// SORVANE_TEST_PG_URL) the same on the shared database.
//
//   bench_app_tableau_production [societes=300] [lignes=20000] [--en-ligne]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  int n = 300, lignes = 20000;
  bool en_ligne = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--en-ligne") == 0) en_ligne = true;
    else args.emplace_back(argv[i]);
  if (!args.empty()) n = std::stoi(args[0]);
  if (args.size() > 1) lignes = std::stoi(args[1]);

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
  const auto portee = db::Portee::cabinet(cabinet);

  // The société of the books: entries of two lines each, half of them drafts.
  const int64_t sid = t.creer_societe(cabinet, "Livres SARL");
  std::shared_ptr<db::Base> base_societe;
  std::optional<db::Emprunt> emprunt;
  db::Connexion* c = &central;
  if (!t.app->en_ligne) {
    base_societe = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, sid));
    emprunt.emplace(base_societe->emprunter());
    c = &**emprunt;
  }
  const int64_t ex = c->scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {sid});
  const int64_t c521 = c->inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '52100000', 'Banque')", {sid});
  const int64_t c701 = c->inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '70100000', 'Ventes')", {sid});
  const int64_t bnk = c->inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id) VALUES "
                                 "(?, 'BNK', 'Banque', 'banque', ?)",
                                 {sid, c521});
  auto t0 = steady_clock::now();
  c->commencer();
  const int ecritures = lignes / 2;
  for (int i = 0; i < ecritures; ++i) {
    const std::string date = "2024-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12) + "-" +
                             std::string((i / 12) % 28 < 9 ? "0" : "") + std::to_string(1 + (i / 12) % 28);
    const int64_t e = c->inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES (?, ?, ?, ?, ?, ?)",
        {sid, ex, bnk, date, std::string("Opération"), int64_t{0}});
    const int64_t m = 10000 + (i * 7919) % 9000000;
    c->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) VALUES "
                "(?, ?, ?, 'x', ?, 0), (?, ?, ?, 'x', 0, ?)",
                {sid, e, c521, m, sid, e, c701, m});
  }
  c->executer("UPDATE ecritures SET numero_validation = id, date_validation = date_ecriture WHERE societe_id = ? AND "
              "id % 2 = 0",
              {sid});
  c->valider();
  std::printf("Livres : %d lignes écrites en %.0f ms (%s)\n", 2 * ecritures, ms_depuis(t0),
              t.app->en_ligne ? "PostgreSQL partagé" : "SQLite, un fichier par société");

  // What each write pays: the summary computed from the books and stored in its transaction.
  Mesure ecriture, plancher_ecriture;
  for (int i = 0; i < 7; ++i) {
    auto t1 = steady_clock::now();
    auto r = production::calculer_resume(*c, sid, aujourdhui_local());
    central.commencer();
    production::ecrire_resume(central, cabinet, r);
    central.valider();
    ecriture.ajouter(ms_depuis(t1));
    t1 = steady_clock::now();
    c->scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND numero_validation IS NULL", {sid});
    plancher_ecriture.ajouter(ms_depuis(t1));
  }
  std::printf("%-52s %8.2f ms (médiane %.2f)\n", "Résumé d'une société à chaque écriture", ecriture.meilleure(),
              ecriture.mediane());
  // What a write pays now: its société's summary marked to be read again, committed on its own
  // (the board then reads it as above, once for all the writes since).
  Mesure marque;
  for (int i = 0; i < 7; ++i) {
    central.executer("UPDATE tableau_production SET calcule_le = ? WHERE cabinet_id = ? AND societe_id = ?",
                     {maintenant_utc(), cabinet, sid});
    const auto t1 = steady_clock::now();
    central.commencer();
    production::marquer(central, cabinet, sid);
    central.valider();
    marque.ajouter(ms_depuis(t1));
  }
  std::printf("%-52s %8.2f ms (médiane %.2f)\n", "  ce qu'une écriture en paie : la marque « à relire »",
              marque.meilleure(), marque.mediane());
  std::printf("%-52s %8.2f ms (médiane %.2f)\n", "  plancher : le compte des brouillards seul", plancher_ecriture.meilleure(),
              plancher_ecriture.mediane());

  // The cabinet: n sociétés with their summaries, two journals each, a due date each.
  t0 = steady_clock::now();
  central.commencer();
  for (int i = 1; i < n; ++i) {
    SocieteRegistry r;
    r.cabinet_id = cabinet;
    r.nom_affichage = "Société " + std::to_string(i);
    r.dossier_slug = "societe_" + std::to_string(i);
    const int64_t id = db::inserer(central, portee, r);
    TableauProduction tp;
    tp.cabinet_id = cabinet;
    tp.societe_id = id;
    tp.calcule_le = maintenant_utc();
    tp.derniere_saisie_le = maintenant_utc();
    tp.derniere_saisie_par = admin;
    tp.brouillards = i % 40;
    tp.brouillard_plus_ancien = year{2026} / month{1 + static_cast<unsigned>(i % 12)} / day{3};
    tp.valide_jusqu_au = year{2026} / month{3} / day{31};
    tp.verrouille_jusqu_au = year{2026} / month{1 + static_cast<unsigned>(i % 11)} / day{1};
    tp.facturation = i % 3 == 0;
    tp.factures_a_verifier = i % 5;
    tp.non_repris = i % 4;
    tp.exercice_code = "2026";
    tp.exercice_debut = year{2026} / month{1} / day{1};
    tp.exercice_fin = year{2026} / month{12} / day{31};
    tp.precedent_cloture = i % 2 == 0;
    tp.modules_bloques = "{\"" + std::to_string(admin + 1) + "\": [\"tenue.saisie\"]}";
    db::inserer(central, portee, tp);
    int k = 0;
    for (const char* code : {"BNK", "CAI"}) {
      TableauProductionJournal j;
      j.cabinet_id = cabinet;
      j.societe_id = id;
      j.journal_id = 2 * i + k++;
      j.code = code;
      j.libelle = code;
      j.rapproche_jusqu_au = year{2026} / month{2} / day{28};
      j.non_pointees = i % 17;
      j.non_pointee_plus_ancienne = year{2026} / month{3} / day{2};
      j.releve_id = i;
      db::inserer(central, portee, j);
    }
    EcheanceProduction e;
    e.cabinet_id = cabinet;
    e.societe_id = id;
    e.libelle = "Acompte IS";
    e.date_echeance = year{2026} / month{1 + static_cast<unsigned>(i % 12)} / day{15};
    db::inserer(central, portee, e);
  }
  central.valider();
  std::printf("Cabinet : %d sociétés écrites en %.0f ms\n", n, ms_depuis(t0));

  test::Client client(*t.app);
  t.connecter(client, admin);
  Mesure page, plancher, export_xlsx;
  std::size_t octets = 0;
  for (int i = 0; i < 11; ++i) {
    auto t1 = steady_clock::now();
    auto r = client.get("/production");
    if (r.statut != 200) {
      std::fprintf(stderr, "page : %d\n", r.statut);
      return 1;
    }
    octets = r.corps.size();
    page.ajouter(ms_depuis(t1));
    // The floor: the same rows, read bare, nothing made of them.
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
    t1 = steady_clock::now();
    if (client.get("/production/tableau.xlsx").statut != 200) return 1;
    export_xlsx.ajouter(ms_depuis(t1));
  }
  std::printf("%-52s %8.2f ms (médiane %.2f, %zu octets)\n", ("Tableau de production, " + std::to_string(n) + " sociétés").c_str(),
              page.meilleure(), page.mediane(), octets);
  std::printf("%-52s %8.2f ms (médiane %.2f)\n", "  plancher : les mêmes lignes lues nues", plancher.meilleure(),
              plancher.mediane());
  std::printf("%-52s %8.2f ms (médiane %.2f)\n", "Classeur du tableau", export_xlsx.meilleure(), export_xlsx.mediane());
  return 0;
}
