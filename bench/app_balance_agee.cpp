// The aged balance on a large book: a société file of about `nb_lignes` entry lines in one fiscal
// year (2024), made of sales to 300 customers (411…) and purchases from 100 suppliers (401…), each
// invoice with its due date, three in four settled later by a payment lettered with it, one in
// ten partly (a partial code), the rest open; then the time of the aged balance of the customers
// and of the suppliers at two dates, with the control that its buckets sum to the accounts'
// balances. Its floor, the same figures by one bare SQL query, is timed by bench/balance_agee.sh.
// With `--ledger`, the same books in the journal format of ledger and hledger, for their balance
// of the same accounts.
//
//   bench_app_balance_agee <fichier.db> [nb_lignes=1000000] [--ledger <fichier.journal>] [repetitions=5]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/comptabilite/exercices.hpp"
#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/societe.hpp"
#include "app/revision/balance_agee.hpp"

using namespace sorvane;
using namespace std::chrono;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_balance_agee <fichier.db> [nb_lignes] [--ledger <fichier.journal>] [repetitions]\n");
    return 2;
  }
  const std::string fichier = argv[1];
  int64_t nb_lignes = 1'000'000;
  std::string ledger;
  int repetitions = 5;
  for (int i = 2, n = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ledger" && i + 1 < argc) ledger = argv[++i];
    else if (n++ == 0) nb_lignes = std::stoll(a);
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
  auto compte = [&](const std::string& numero, const std::string& libelle) {
    return c.inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (1, ?, ?, 1)", {numero, libelle});
  };
  std::vector<int64_t> clients, fournisseurs;
  char numero[16];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(numero, sizeof numero, "411%05d", i);
    clients.push_back(compte(numero, "Client " + std::to_string(i)));
  }
  for (int i = 0; i < 100; ++i) {
    std::snprintf(numero, sizeof numero, "401%05d", i);
    fournisseurs.push_back(compte(numero, "Fournisseur " + std::to_string(i)));
  }
  const int64_t ventes = compte("70100000", "Ventes"), tva_c = compte("44310000", "TVA collectée"),
                achats = compte("60100000", "Achats"), tva_d = compte("44520000", "TVA déductible"),
                banque = compte("52100000", "Banque");
  const int64_t journal = c.inserer("INSERT INTO journaux (societe_id, code, libelle, est_actif) VALUES (1, 'OD', 'OD', 1)");
  std::mt19937_64 alea(7);
  auto au_hasard = [&](int64_t n) { return static_cast<int64_t>(alea() % static_cast<uint64_t>(n)); };
  std::vector<int64_t> codes(400, 0);  // the next lettering index of each third-party account

  c.commencer();
  InsertionsEnMasse en_masse(c);
  int64_t lignes = 0, ecritures = 0;
  std::string lot;
  db::Params params;
  int dans_lot = 0;
  auto vider = [&] {
    if (dans_lot == 0) return;
    c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, debit, credit, "
               "echeance, lettrage, date_ecriture) VALUES " + lot,
               params);
    lot.clear();
    params.clear();
    dans_lot = 0;
  };
  struct L {
    int64_t compte;
    int64_t debit, credit;
    std::optional<year_month_day> echeance;
    std::string lettrage;
  };
  auto ecrire = [&](year_month_day date, const std::string& piece, const std::vector<L>& ls) {
    int64_t total = 0;
    for (const auto& l : ls) total += l.debit;
    const int64_t e = c.inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, "
                                "libelle, montant) VALUES (1, ?, ?, ?, ?, 'Pièce', ?)",
                                {ex.id, journal, date, piece, total});
    Ecriture en;
    en.societe_id = 1;
    en.exercice_id = ex.id;
    en.journal_id = journal;
    en.date_ecriture = date;
    std::vector<EcritureLigne> faites;
    int ordre = 0;
    for (const auto& l : ls) {
      lot += dans_lot ? ", (1, ?, ?, ?, 'Ligne', ?, ?, ?, ?, ?, ?)" : "(1, ?, ?, ?, 'Ligne', ?, ?, ?, ?, ?, ?)";
      params.insert(params.end(), {db::Valeur(e), db::Valeur(ordre++), db::Valeur(l.compte), db::Valeur(piece),
                                   db::Valeur(l.debit), db::Valeur(l.credit),
                                   l.echeance ? db::Valeur(*l.echeance) : db::Valeur(),
                                   l.lettrage.empty() ? db::Valeur() : db::Valeur(l.lettrage), db::Valeur(date)});
      if (++dans_lot == 100) vider();
      EcritureLigne x;
      x.compte_id = l.compte;
      x.debit = Montant::depuis_centimes(l.debit);
      x.credit = Montant::depuis_centimes(l.credit);
      faites.push_back(x);
    }
    en_masse.compter(en, faites);
    lignes += static_cast<int64_t>(ls.size());
    ++ecritures;
  };
  while (lignes < nb_lignes) {
    const bool vente = au_hasard(3) != 0;
    const int64_t k = vente ? au_hasard(300) : 300 + au_hasard(100);
    const int64_t tiers = vente ? clients[k] : fournisseurs[k - 300];
    const year_month_day date{sys_days{2024y / 1 / 1} + days{au_hasard(366)}};
    const year_month_day echeance{sys_days{date} + days{30 * (1 + au_hasard(3))}};
    const int64_t ht = 100 * (1 + au_hasard(500'000)), tva = ht * 18 / 100, ttc = ht + tva;
    const int sort = static_cast<int>(au_hasard(20));
    std::string code;
    if (sort < 17) code = code_lettrage(codes[k]++) + (sort < 2 ? "*" : "");
    const std::string piece = (vente ? "FA" : "AC") + std::to_string(ecritures);
    if (vente)
      ecrire(date, piece, {{tiers, ttc, 0, echeance, code}, {ventes, 0, ht, {}, ""}, {tva_c, 0, tva, {}, ""}});
    else
      ecrire(date, piece, {{achats, ht, 0, {}, ""}, {tva_d, tva, 0, {}, ""}, {tiers, 0, ttc, echeance, code}});
    if (code.empty()) continue;
    const year_month_day reglement{sys_days{date} + days{au_hasard(120)}};
    if (reglement > ex.date_fin) continue;
    const int64_t paye = sort < 2 ? ttc / 2 : ttc;
    if (vente)
      ecrire(reglement, "RG" + std::to_string(ecritures), {{banque, paye, 0, {}, ""}, {tiers, 0, paye, {}, code}});
    else
      ecrire(reglement, "RG" + std::to_string(ecritures), {{tiers, paye, 0, {}, code}, {banque, 0, paye, {}, ""}});
  }
  vider();
  en_masse.terminer();
  c.valider();
  c.executer("ANALYZE");
  std::printf("%s : %lld écritures, %lld lignes (%lld sur les tiers), générées en %.1f s\n", fichier.c_str(),
              static_cast<long long>(ecritures), static_cast<long long>(lignes),
              static_cast<long long>(c.scalaire<int64_t>(
                  "SELECT COUNT(*) FROM ecriture_lignes l JOIN comptes k ON k.id = l.compte_id "
                  "WHERE k.numero LIKE '411%' OR k.numero LIKE '401%'")),
              duration<double>(steady_clock::now() - t0).count());

  if (!ledger.empty()) {
    std::ofstream out(ledger);
    int64_t courante = -1;
    for (const auto& r : c.lignes("SELECT l.ecriture_id, l.date_ecriture, k.numero, l.debit - l.credit FROM ecriture_lignes l "
                                  "JOIN comptes k ON k.id = l.compte_id ORDER BY l.ecriture_id, l.ordre")) {
      if (r.get<int64_t>(0) != courante) {
        courante = r.get<int64_t>(0);
        out << "\n" << db::date_vers_texte(r.get<year_month_day>(1)) << " E" << courante << "\n";
      }
      out << "    " << r.get<std::string>(2) << "  " << r.get<Montant>(3).texte() << "\n";
    }
  }

  auto mesurer = [&](const std::string& quoi, auto&& travail) {
    double premiere = 0, meilleure = 1e300, cpu = 1e300;
    for (int i = 0; i <= repetitions; ++i) {
      auto t = steady_clock::now();
      const std::clock_t t_cpu = std::clock();
      travail();
      double ms = duration<double, std::milli>(steady_clock::now() - t).count();
      if (i == 0) premiere = ms;
      else {
        meilleure = std::min(meilleure, ms);
        cpu = std::min(cpu, 1000.0 * static_cast<double>(std::clock() - t_cpu) / CLOCKS_PER_SEC);
      }
    }
    std::printf("%-44s %9.1f ms (processeur %7.1f ms, premier %9.1f ms)\n", quoi.c_str(), meilleure, cpu, premiere);
  };
  for (const auto au : {2024y / 6 / 30, 2024y / 12 / 31}) {
    const std::string d = db::date_vers_texte(au);
    for (auto tiers : {revision::Tiers::clients, revision::Tiers::fournisseurs}) {
      std::optional<revision::BalanceAgee> b;
      mesurer(std::string("balance âgée des ") + revision::texte_tiers(tiers) + " au " + d,
              [&] { b = revision::balance_agee(c, p, 1, {tiers, au}); });
      // The control: the buckets sum to the accounts' balances at the date.
      const Montant solde = c.scalaire<Montant>(
          "SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM ecriture_lignes l WHERE l.societe_id = 1 AND l.compte_id IN "
          "(SELECT id FROM comptes WHERE numero LIKE ?) AND l.date_ecriture <= ?",
          {std::string(revision::prefixe_tiers(tiers)) + "%", au});
      std::printf("contrôle : %zu comptes, total %s, solde des comptes %s\n", b->lignes.size(),
                  b->totaux.total().texte().c_str(), (tiers == revision::Tiers::clients ? solde : -solde).texte().c_str());
    }
  }
}
