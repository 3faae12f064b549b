// Generator of large books for the benchmarks: one société file (SQLite) holding about
// `nb_lignes` entry lines spread over two fiscal years (2024 and 2025), in balanced entries of
// 2 to 5 lines (one entry in ten in the older simple form), on 200 accounts of the base chart.
// With `--ledger out.journal`, the books are then read back from the file and written in the
// journal format that ledger and hledger read, so that the three tools total the same books.
// With `--classes 1-8`, the accounts are taken from classes 1 to 8 only (the financial
// statements never read class 9, so such books must balance to the centime).
//
//   bench_app_generer <fichier.db> <nb_lignes> [--ledger <fichier.journal>] [--graine N] [--classes 1-8]
//
// The file is replaced when it exists. Deterministic for a given seed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/societe.hpp"
#include "app/comptabilite/exercices.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

std::string montant_texte(int64_t centimes) { return Montant::depuis_centimes(centimes).texte(); }

void exporter_ledger(db::Connexion& c, const std::string& chemin) {
  std::ofstream out(chemin);
  std::vector<std::string> numeros;
  for (const auto& l : c.lignes("SELECT id, numero FROM comptes ORDER BY id")) {
    auto id = l[0].comme<int64_t>();
    if (numeros.size() <= static_cast<std::size_t>(id)) numeros.resize(id + 1);
    numeros[id] = l[1].comme<std::string>();
  }
  // Simple entries: two postings.
  for (const auto& l : c.lignes("SELECT date_ecriture, id, compte_debit_id, compte_credit_id, montant FROM ecritures "
                                "WHERE compte_debit_id IS NOT NULL ORDER BY id")) {
    auto d = l[0].comme<year_month_day>();
    out << db::date_vers_texte(d) << " E" << l[1].comme<int64_t>() << "\n    " << numeros[l[2].comme<int64_t>()] << "  "
        << l[4].comme<Montant>().texte() << "\n    " << numeros[l[3].comme<int64_t>()] << "  "
        << (-l[4].comme<Montant>()).texte() << "\n\n";
  }
  // Multi-line entries: one posting per line, signed debit − credit.
  int64_t courante = -1;
  for (const auto& l : c.lignes("SELECT e.id, e.date_ecriture, l.compte_id, l.debit, l.credit FROM ecriture_lignes l "
                                "JOIN ecritures e ON e.id = l.ecriture_id ORDER BY e.id, l.id")) {
    auto id = l[0].comme<int64_t>();
    if (id != courante) {
      if (courante != -1) out << "\n";
      out << db::date_vers_texte(l[1].comme<year_month_day>()) << " E" << id << "\n";
      courante = id;
    }
    Montant solde = l[3].comme<Montant>() - l[4].comme<Montant>();
    out << "    " << numeros[l[2].comme<int64_t>()] << "  " << solde.texte() << "\n";
  }
  out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage : bench_app_generer <fichier.db> <nb_lignes> [--ledger <fichier.journal>] [--graine N]\n";
    return 2;
  }
  const std::string fichier = argv[1];
  const int64_t nb_lignes = std::stoll(argv[2]);
  std::string ledger;
  unsigned graine = 42;
  bool sans_classe_9 = false;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--ledger") ledger = argv[i + 1];
    else if (opt == "--classes") sans_classe_9 = std::string(argv[i + 1]) == "1-8";
    else if (opt == "--graine") graine = static_cast<unsigned>(std::stoul(argv[i + 1]));
  }

  for (const char* suffixe : {"", "-wal", "-shm"}) std::filesystem::remove(fichier + suffixe);
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto emprunt = base->emprunter();
  db::Connexion& c = *emprunt;
  auto debut = steady_clock::now();

  db::creer_tables_manquantes(c, tables_societe());
  Societe s;
  s.id = 1;
  s.cabinet_id = 1;
  s.raison_sociale = "Société de banc d'essai";
  s.date_creation = 2024y / 1 / 1;
  creer_societe_fiche(c, s);
  init_plan_comptable(c, 1);
  init_journaux(c, 1);
  const auto p = db::Portee::societe(1);
  int64_t exercices[2];
  for (int k = 0; k < 2; ++k) {
    Exercice e;
    e.code = std::to_string(2024 + k) + "-" + std::to_string(2024 + k);
    e.date_debut = year{2024 + k} / 1 / 1;
    e.date_fin = year{2024 + k} / 12 / 31;
    e.est_actif = k == 1;
    db::inserer(c, p, e);
    exercices[k] = e.id;
  }
  std::vector<int64_t> comptes, journaux;
  for (const auto& l : c.lignes(sans_classe_9 ? "SELECT id FROM comptes WHERE numero NOT LIKE '9%' ORDER BY numero"
                                              : "SELECT id FROM comptes ORDER BY numero"))
    comptes.push_back(l[0].comme<int64_t>());
  // 200 accounts spread over the chart.
  std::vector<int64_t> choisis;
  for (std::size_t i = 0; i < comptes.size() && choisis.size() < 200; i += 3) choisis.push_back(comptes[i]);
  for (const auto& l : c.lignes("SELECT id FROM journaux ORDER BY id")) journaux.push_back(l[0].comme<int64_t>());

  std::mt19937_64 alea(graine);
  auto au_hasard = [&](int64_t n) { return static_cast<int64_t>(alea() % static_cast<uint64_t>(n)); };

  c.commencer();
  // The movements and sums are added once at the end, as an import does.
  InsertionsEnMasse en_masse(c);
  int64_t lignes = 0, ecritures = 0;
  int64_t id_ecriture = 0;
  std::string lot_lignes;
  db::Params params_lignes;
  int dans_lot = 0;
  auto vider_lot = [&] {
    if (dans_lot == 0) return;
    c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, date_ecriture) "
               "VALUES " +
                   lot_lignes,
               params_lignes);
    lot_lignes.clear();
    params_lignes.clear();
    dans_lot = 0;
  };
  while (lignes < nb_lignes) {
    const int k = au_hasard(2);
    const year_month_day date{sys_days{year{2024 + k} / 1 / 1} + days{au_hasard(365)}};
    const int64_t journal = journaux[au_hasard(static_cast<int64_t>(journaux.size()))];
    const bool simple = au_hasard(10) == 0;
    ++ecritures;
    Ecriture e;
    e.societe_id = 1;
    e.exercice_id = exercices[k];
    e.journal_id = journal;
    e.date_ecriture = date;
    if (simple) {
      const int64_t montant = 1 + au_hasard(10'000'000);
      e.compte_debit_id = choisis[au_hasard(200)];
      e.compte_credit_id = choisis[au_hasard(200)];
      e.montant = Montant::depuis_centimes(montant);
      c.executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, "
                 "compte_debit_id, compte_credit_id, montant) VALUES (1, ?, ?, ?, ?, 'Écriture simple', ?, ?, ?)",
                 {exercices[k], journal, date, "P" + std::to_string(ecritures), *e.compte_debit_id,
                  *e.compte_credit_id, montant});
      en_masse.compter(e, {});
      lignes += 2;
      continue;
    }
    const int n = 2 + static_cast<int>(au_hasard(4));
    std::vector<int64_t> debits(n - 1);
    int64_t total = 0;
    for (auto& d : debits) total += d = 1 + au_hasard(5'000'000);
    id_ecriture = c.inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, "
                            "libelle, montant) VALUES (1, ?, ?, ?, ?, 'Écriture', ?)",
                            {exercices[k], journal, date, "P" + std::to_string(ecritures), total});
    std::vector<EcritureLigne> faites(n);
    for (int i = 0; i < n; ++i) {
      const bool contrepartie = i == n - 1;
      faites[i].compte_id = choisis[au_hasard(200)];
      faites[i].debit = Montant::depuis_centimes(contrepartie ? 0 : debits[i]);
      faites[i].credit = Montant::depuis_centimes(contrepartie ? total : 0);
      lot_lignes += dans_lot ? ", (1, ?, ?, ?, 'Ligne', ?, ?, ?)" : "(1, ?, ?, ?, 'Ligne', ?, ?, ?)";
      params_lignes.insert(params_lignes.end(), {db::Valeur(id_ecriture), db::Valeur(i), db::Valeur(faites[i].compte_id),
                                                 db::Valeur(contrepartie ? 0 : debits[i]),
                                                 db::Valeur(contrepartie ? total : 0), db::Valeur(date)});
      if (++dans_lot == 150) vider_lot();
    }
    en_masse.compter(e, faites);
    lignes += n;
  }
  vider_lot();
  en_masse.terminer();
  c.valider();
  c.executer("ANALYZE");
  std::printf("%s : %lld écritures, %lld lignes, générées en %.1f s\n", fichier.c_str(), static_cast<long long>(ecritures),
              static_cast<long long>(lignes), duration<double>(steady_clock::now() - debut).count());

  if (!ledger.empty()) {
    auto t = steady_clock::now();
    exporter_ledger(c, ledger);
    std::printf("%s : journal ledger exporté en %.1f s\n", ledger.c_str(), duration<double>(steady_clock::now() - t).count());
  }
  return 0;
}
