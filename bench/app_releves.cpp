// A bank statement of many lines read in and matched against a busy bank account, on a desktop
// société file: the camt.053 message read, its lines stored (committed, fsync on), the matches
// proposed, then the same import through the application's form and the statement's page.
// Beside them, the floor: the one indexed read of the account's unpointed lines over the
// statement's days that any matching must make.
//
//   bench_app_releves [lignes_du_compte=200000] [lignes_du_releve=10000] [dossier]
// With a folder, the statement (releve.xml) and a copy of the société file (societe.db) are left
// there for the peer (bench/releves_python.py).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/releves/releves.hpp"
#include "app/db/connexion.hpp"
#include "bench/societe_bench.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {
double ms_depuis(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : 200000;
  const int nr = argc > 2 ? std::stoi(argv[2]) : 10000;
  const std::string dossier = argc > 3 ? argv[3] : "";
  bench::SocieteBench b;
  auto& c = b.c;
  const int64_t sid = b.sid, ex = b.ex;
  const int64_t banque = b.compte("52100000", "Banque");
  const int64_t ventes = b.compte("70100000", "Ventes");
  const int64_t bnk = c->inserer(
      "INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id) VALUES (?, 'BNK', 'Banque', 'banque', ?)",
      {sid, banque});

  // The account's movements over the year, none pointed: one entry of two lines each.
  auto t0 = steady_clock::now();
  c->commencer();
  const std::string serie = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) ";
  const std::string centimes = "((10000 + (i * 7919) % 9000000) * CASE WHEN i % 7 = 0 THEN -1 ELSE 1 END)";
  c->executer(serie + "INSERT INTO ecritures (id, societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant) "
                      "SELECT 1000 + i, ?, ?, ?, printf('2024-%02d-%02d', 1 + i % 12, 1 + (i / 12) % 28), 'R-' || i, "
                      "'Opération ' || i, ABS(" + centimes + ") FROM n",
              {n, sid, ex, bnk});
  c->executer(serie + "INSERT INTO ecriture_lignes (id, societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, debit, credit) "
                      "SELECT 1000 + 2 * i, ?, 1000 + i, 0, ?, 'Opération ' || i, 'R-' || i, MAX(" + centimes + ", 0), MAX(-" +
                      centimes + ", 0) FROM n",
              {n, sid, banque});
  c->executer(serie + "INSERT INTO ecriture_lignes (id, societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                      "SELECT 1001 + 2 * i, ?, 1000 + i, 1, ?, 'x', MAX(-" + centimes + ", 0), MAX(" + centimes + ", 0) FROM n",
              {n, sid, ventes});
  c->valider();
  std::printf("%d mouvements du compte écrits en %.0f ms\n", n, ms_depuis(t0));

  // The statement: the bank's side of December's first movements, booked 0 to 2 days later.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.08\">"
                    "<BkToCstmrStmt><GrpHdr><MsgId>B</MsgId><CreDtTm>2025-01-02T08:00:00</CreDtTm></GrpHdr><Stmt><Id>S</Id>"
                    "<Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"XOF\">0</Amt><CdtDbtInd>CRDT</CdtDbtInd>"
                    "<Dt><Dt>2024-12-01</Dt></Dt></Bal>";
  long long total = 0;
  int k = 0;
  for (const auto& l : c->lignes("SELECT l.debit, l.credit, e.date_ecriture, e.numero_piece FROM ecriture_lignes l "
                                 "JOIN ecritures e ON e.id = l.ecriture_id WHERE l.compte_id = ? AND e.date_ecriture >= '2024-12-01' "
                                 "ORDER BY e.date_ecriture, l.id LIMIT ?",
                                 {banque, nr})) {
    const long long cts = l[0].comme<std::optional<int64_t>>().value_or(0) - l[1].comme<std::optional<int64_t>>().value_or(0);
    total += cts;
    auto d = year_month_day{sys_days{l[2].comme<year_month_day>()} + days{k % 3}};
    char montant[32], jour[16];
    std::snprintf(montant, sizeof montant, "%lld.%02lld", std::llabs(cts) / 100, std::llabs(cts) % 100);
    std::snprintf(jour, sizeof jour, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    xml += std::string("<Ntry><Amt Ccy=\"XOF\">") + montant + "</Amt><CdtDbtInd>" + (cts < 0 ? "DBIT" : "CRDT") +
           "</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>" + jour + "</Dt></BookgDt><ValDt><Dt>" + jour +
           "</Dt></ValDt><AcctSvcrRef>BQ" + std::to_string(k) + "</AcctSvcrRef><NtryDtls><TxDtls><RmtInf><Ustrd>" +
           l[3].comme<std::string>() + "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
    ++k;
  }
  char cloture[32];
  std::snprintf(cloture, sizeof cloture, "%lld.%02lld", std::llabs(total) / 100, std::llabs(total) % 100);
  xml += std::string("<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"XOF\">") + cloture + "</Amt><CdtDbtInd>" +
         (total < 0 ? "DBIT" : "CRDT") + "</CdtDbtInd><Dt><Dt>2024-12-31</Dt></Dt></Bal></Stmt></BkToCstmrStmt></Document>";
  std::printf("relevé camt.053 de %d lignes, %zu octets\n", k, xml.size());
  if (!dossier.empty()) {
    std::ofstream(dossier + "/releve.xml", std::ios::binary) << xml;
    c->executer("VACUUM INTO ?", {dossier + "/societe.db"});
  }

  for (int tour = 0; tour < 2; ++tour) {
    c->executer("DELETE FROM releve_lignes");
    c->executer("DELETE FROM releves_bancaires");
    const auto debut = steady_clock::now();
    t0 = debut;
    auto lu = lire_camt053(xml);
    const double lecture = ms_depuis(t0);
    t0 = steady_clock::now();
    c->commencer();
    auto r = enregistrer_releve(*c, sid, bnk, banque, "releve.xml", lu);
    c->valider();
    const double stockage = ms_depuis(t0);
    t0 = steady_clock::now();
    auto corr = proposer_correspondances(*c, sid, r.releve_id, 5);
    const double appariement = ms_depuis(t0);
    const auto exactes = correspondances_exactes(corr);
    std::printf("%s lecture %6.0f ms, stockage %6.0f ms, propositions %6.0f ms : total %6.0f ms — %lld lignes, %zu exactes, "
                "%zu mouvements proposés\n",
                tour ? "à chaud" : "à froid", lecture, stockage, appariement, ms_depuis(debut),
                static_cast<long long>(r.ajoutees), exactes.size(), corr.mouvements.size());
  }

  // The floor: the one read of the unpointed lines over the statement's days and the window.
  t0 = steady_clock::now();
  auto plancher = c->premiere(
      "SELECT COUNT(*), SUM(COALESCE(l.debit, 0) - COALESCE(l.credit, 0)) FROM ecriture_lignes l WHERE l.societe_id = ? "
      "AND l.compte_id = ? AND l.date_ecriture BETWEEN '2024-11-26' AND '2025-01-05' "
      "AND NOT EXISTS (SELECT 1 FROM pointage_lignes p WHERE p.ligne_id = l.id)",
      {sid, banque});
  std::printf("plancher SQL (lecture indexée des non pointées) %6.0f ms — %lld lignes\n", ms_depuis(t0),
              static_cast<long long>((*plancher)[0].comme<int64_t>()));

  // Through the application: the form's import (a new statement: the lines are there already,
  // so the second import adds nothing), then the statement's page.
  auto client = b.client();
  web::Requete req;
  req.methode = "POST";
  req.chemin = "/societes/" + std::to_string(sid) + "/rapprochement/releves/importer";
  req.entetes.fixer("Content-Type", "multipart/form-data; boundary=x");
  req.form.ajouter("journal_id", std::to_string(bnk));
  req.fichiers.push_back({"fichier", "releve.xml", "application/xml", xml});
  t0 = steady_clock::now();
  auto rep = client.envoyer(req);
  std::printf("import par le formulaire (relevé déjà lu)      %6.0f ms — statut %d\n", ms_depuis(t0), rep.statut);
  const int64_t dernier = c->scalaire<int64_t>("SELECT MIN(id) FROM releves_bancaires");
  t0 = steady_clock::now();
  auto page = client.get("/societes/" + std::to_string(sid) + "/rapprochement/releves/" + std::to_string(dernier));
  std::printf("page du relevé et ses propositions             %6.0f ms — statut %d, %zu octets\n", ms_depuis(t0), page.statut,
              page.corps.size());
  return 0;
}
