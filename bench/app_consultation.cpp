// The ledger of one account with many movements: a société file whose account 41100000 carries
// `nb` movements in one fiscal year (lines of two-line entries, one in ten a simple entry, one
// line in twenty with a comment, one entry in fifty with a file), then the time of the
// consultation's first and last pages, of the walk over the whole account and of its workbook. With `--ledger`, the same books in the journal format
// of ledger and hledger, for their `reg` of that account.
//
//   bench_app_consultation <fichier.db> <nb> [--ledger <fichier.journal>] [repetitions=3]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/revision/consultation.hpp"
#include "app/revision/consultation_export.hpp"
#include "app/comptabilite/exercices.hpp"

using namespace sorvane;
using namespace std::chrono;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage : bench_app_consultation <fichier.db> <nb> [--ledger <fichier.journal>] [repetitions]\n");
    return 2;
  }
  const std::string fichier = argv[1];
  const int64_t nb = std::stoll(argv[2]);
  std::string ledger;
  int repetitions = 3;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ledger" && i + 1 < argc) ledger = argv[++i];
    else repetitions = std::stoi(a);
  }
  for (const char* suffixe : {"", "-wal", "-shm"}) std::filesystem::remove(fichier + suffixe);
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto emprunt = base->emprunter();
  db::Connexion& c = *emprunt;
  auto t0 = steady_clock::now();
  db::creer_tables_manquantes(c, tables_societe());
  Societe s;
  s.id = 1;
  s.cabinet_id = 1;
  s.raison_sociale = "Société de banc d'essai";
  creer_societe_fiche(c, s);
  const auto p = db::Portee::societe(1);
  Exercice ex;
  ex.code = "2024-2024";
  ex.date_debut = 2024y / 1 / 1;
  ex.date_fin = 2024y / 12 / 31;
  db::inserer(c, p, ex);
  const int64_t client = c.inserer("INSERT INTO comptes (societe_id, numero, libelle, type_compte, est_actif) VALUES "
                                   "(1, '41100000', 'Clients', 'Actif', 1)");
  const int64_t ventes = c.inserer("INSERT INTO comptes (societe_id, numero, libelle, type_compte, est_actif) VALUES "
                                   "(1, '70100000', 'Ventes', 'Produit', 1)");
  const int64_t journal = c.inserer("INSERT INTO journaux (societe_id, code, libelle, est_actif) VALUES (1, 'VT', 'Ventes', 1)");
  std::mt19937_64 alea(7);
  c.commencer();
  for (int64_t i = 0; i < nb; ++i) {
    const year_month_day date{sys_days{2024y / 1 / 1} + days{static_cast<int>(alea() % 366)}};
    const int64_t montant = 1 + static_cast<int64_t>(alea() % 1'000'000);
    const bool debit = alea() % 2 == 0;
    if (i % 10 == 0) {
      c.executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, "
                 "compte_debit_id, compte_credit_id, montant) VALUES (1, ?, ?, ?, ?, 'Simple', ?, ?, ?)",
                 {ex.id, journal, date, "S" + std::to_string(i), debit ? client : ventes, debit ? ventes : client, montant});
      continue;
    }
    const int64_t e = c.inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, "
                                "libelle, montant) VALUES (1, ?, ?, ?, ?, 'Facture', ?)",
                                {ex.id, journal, date, "F" + std::to_string(i), montant});
    const int64_t l = c.inserer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                                "VALUES (1, ?, 0, ?, 'Client', ?, ?)",
                                {e, client, debit ? montant : 0, debit ? 0 : montant});
    c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
               "VALUES (1, ?, 1, ?, 'Vente', ?, ?)",
               {e, ventes, debit ? 0 : montant, debit ? montant : 0});
    if (i % 20 == 1) c.executer("INSERT INTO ligne_commentaires (societe_id, ligne_id, commentaire) VALUES (1, ?, 'vu')", {l});
    if (i % 50 == 3)
      c.executer("INSERT INTO ligne_pieces_jointes (societe_id, ligne_id, filename, filepath) VALUES (1, ?, 'f.pdf', 'r/f.pdf')",
                 {l});
  }
  c.valider();
  c.executer("ANALYZE");
  std::printf("%s : %lld mouvements sur 41100000, générés en %.1f s\n", fichier.c_str(), static_cast<long long>(nb),
              duration<double>(steady_clock::now() - t0).count());

  if (!ledger.empty()) {
    std::ofstream out(ledger);
    for (const auto& r : c.lignes("SELECT e.date_ecriture, e.id, e.compte_debit_id, e.montant FROM ecritures e "
                                  "WHERE e.compte_debit_id IS NOT NULL")) {
      bool d = r.get<int64_t>(2) == client;
      auto m = r.get<Montant>(3).texte();
      out << r.get<std::string>(0) << " E" << r.get<int64_t>(1) << "\n    " << (d ? "41100000" : "70100000") << "  " << m
          << "\n    " << (d ? "70100000" : "41100000") << "  -" << m << "\n\n";
    }
    for (const auto& r : c.lignes("SELECT e.date_ecriture, e.id, l.debit - l.credit FROM ecriture_lignes l JOIN ecritures e "
                                  "ON e.id = l.ecriture_id WHERE l.compte_id = ?",
                                  {client})) {
      auto m = r.get<Montant>(2);
      out << r.get<std::string>(0) << " E" << r.get<int64_t>(1) << "\n    41100000  " << m.texte() << "\n    70100000  "
          << (-m).texte() << "\n\n";
    }
  }

  auto mesurer = [&](const char* quoi, auto&& travail) {
    double premiere = 0, meilleure = 1e300;
    for (int i = 0; i <= repetitions; ++i) {
      auto t = steady_clock::now();
      travail();
      double ms = duration<double, std::milli>(steady_clock::now() - t).count();
      if (i == 0) premiere = ms;
      else meilleure = std::min(meilleure, ms);
    }
    std::printf("%-34s %9.1f ms (premier %9.1f ms)\n", quoi, meilleure, premiere);
  };
  std::optional<revision::DonneesConsultation> d;
  const std::string requete =
      "SELECT e.id, e.date_ecriture, e.journal_id, e.exercice_id, e.numero_piece, e.flag_type, e.flag_compte_id, "
      "l.id, l.libelle, l.piece_1, l.piece_2, l.echeance, l.debit, l.credit, l.lettrage, e.piece_jointe "
      "FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE l.compte_id = ? AND e.societe_id = 1 "
      "AND e.exercice_id = ? AND e.date_ecriture BETWEEN '2024-01-01' AND '2024-12-31' ORDER BY e.date_ecriture, l.ordre, l.id";
  mesurer("requête des lignes seule (lignes)", [&] { c.lignes(requete, {client, ex.id}); });
  // The same rows read in place, every column looked at once.
  std::size_t octets_lus = 0;
  mesurer("requête des lignes seule (parcourir)", [&] {
    c.parcourir(requete, {client, ex.id}, [&](const db::LigneLue& r) {
      for (std::size_t i = 0; i < r.taille(); ++i) octets_lus += r.vue(i).size();
    });
  });
  mesurer("première page du grand livre", [&] { d = revision::donnees_consultation_compte(c, 1, client, {{ex.id}, ex.id}); });
  std::printf("contrôle 41100000 : %lld lignes en %lld pages, solde %s\n", static_cast<long long>(d->nb_lignes),
              static_cast<long long>(d->nb_pages), d->solde_final.texte().c_str());
  const int64_t derniere = d->nb_pages;
  mesurer("dernière page du grand livre",
          [&] { d = revision::donnees_consultation_compte(c, 1, client, {{ex.id}, ex.id, "toutes", derniere}); });
  std::printf("contrôle 41100000 : solde de la dernière ligne %s\n", d->lignes.back().solde.texte().c_str());
  const revision::ParcoursConsultation lignes = [&](const auto& f) {
    revision::parcourir_consultation_compte(c, 1, client, {{ex.id}, ex.id}, f);
  };
  std::size_t vues = 0;
  mesurer("parcours de tout le compte", [&] { lignes([&](const revision::LigneConsultation&) { ++vues; }); });
  std::size_t octets = 0;
  // The workbook is written into a file beside the book, as the export does, and its size read.
  const std::string classeur = fichier + ".xlsx";
  mesurer("classeur du grand livre (.xlsx)", [&] {
    revision::classeur_consultation("41100000", lignes, "Compte", "Exercice", classeur);
    octets = static_cast<std::size_t>(std::filesystem::file_size(classeur));
  });
  std::filesystem::remove(classeur);
  std::printf("classeur : %zu octets\n", octets);
}
