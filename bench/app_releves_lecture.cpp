// The readers of bank statements on files of about 1 MB: an OFX statement (its structure checked,
// then libofx in its bounded child process), a camt.053 message (libxml2) and a mobile-money CSV
// with its balance column, each beside its floor: one pass over the same bytes that finds their
// tags or lines, the least any reader does. Then the hostile OFX (an element opened 100 000 times,
// never closed), two other hostile shapes, and the time their refusals take. Medians of 5 readings; figures printed, not
// asserted.
//
//   bench_app_releves_lecture [octets=1048576]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/releves/releves.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

double mediane_ms(const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = steady_clock::now();
    f();
    t.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

// The floor: the bytes read once, their tags (or lines) counted.
std::size_t compter(const std::string& octets, char marque) {
  return static_cast<std::size_t>(std::count(octets.begin(), octets.end(), marque));
}

std::string montant(long long cts) {
  char t[32];
  std::snprintf(t, sizeof t, "%s%lld.%02lld", cts < 0 ? "-" : "", std::llabs(cts) / 100, std::llabs(cts) % 100);
  return t;
}

void mesurer(const char* nom, const std::string& octets, char marque, const std::function<ReleveLu()>& lire) {
  ReleveLu lu;
  const double ms = mediane_ms([&] { lu = lire(); });
  std::size_t n = 0;
  const double plancher = mediane_ms([&] { n = compter(octets, marque); });
  std::printf("%-8s %8zu octets, %6zu lignes lues%s : %8.1f ms — plancher (un passage sur les octets, %zu marques) %6.2f ms\n",
              nom, octets.size(), lu.lignes.size(), lu.erreur.empty() ? "" : (" REFUS " + lu.erreur).c_str(), ms, n,
              plancher);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t taille = argc > 1 ? std::stoul(argv[1]) : (1u << 20);

  std::string ofx = "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nSECURITY:NONE\r\nENCODING:USASCII\r\nCHARSET:1252\r\n"
                    "COMPRESSION:NONE\r\nOLDFILEUID:NONE\r\nNEWFILEUID:NONE\r\n\r\n<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0"
                    "<SEVERITY>INFO</STATUS><DTSERVER>20250101<LANGUAGE>FRA</SONRS></SIGNONMSGSRSV1><BANKMSGSRSV1><STMTTRNRS><TRNUID>1"
                    "<STATUS><CODE>0<SEVERITY>INFO</STATUS><STMTRS><CURDEF>XOF<BANKACCTFROM><BANKID>10001"
                    "<ACCTID>0661010<ACCTTYPE>CHECKING</BANKACCTFROM><BANKTRANLIST><DTSTART>20240101<DTEND>20241231";
  for (long long i = 0; ofx.size() < taille - 200; ++i)
    ofx += "<STMTTRN><TRNTYPE>" + std::string(i % 3 ? "DEBIT" : "CREDIT") + "<DTPOSTED>2024" +
           (std::to_string(101 + i % 12).substr(1)) + "15<TRNAMT>" + montant(i % 3 ? -(1000 + i) : 50000 + i) +
           "<FITID>F" + std::to_string(i) + "<NAME>OPERATION " + std::to_string(i) + "</STMTTRN>";
  ofx += "</BANKTRANLIST><LEDGERBAL><BALAMT>0.00<DTASOF>20241231</LEDGERBAL></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\r\n";

  std::string camt = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\">"
                     "<BkToCstmrStmt><GrpHdr><MsgId>M</MsgId><CreDtTm>2025-01-01T08:00:00</CreDtTm></GrpHdr><Stmt><Id>S</Id>"
                     "<Acct><Id><Othr><Id>BJ0661010</Id></Othr></Id></Acct>";
  for (long long i = 0; camt.size() < taille - 200; ++i)
    camt += "<Ntry><Amt Ccy=\"XOF\">" + montant(1000 + i) + "</Amt><CdtDbtInd>" + (i % 3 ? "DBIT" : "CRDT") +
            "</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>2024-" + std::to_string(101 + i % 12).substr(1) +
            "-15</Dt></BookgDt><AcctSvcrRef>R" + std::to_string(i) + "</AcctSvcrRef><NtryDtls><TxDtls><RmtInf><Ustrd>OPERATION " +
            std::to_string(i) + "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
  camt += "</Stmt></BkToCstmrStmt></Document>";

  std::string csv = "ID Transaction;Date;Description;Montant;Solde\n";
  long long solde = 0;
  for (long long i = 0; csv.size() < taille; ++i) {
    const long long cts = i % 3 ? -(1000 + i) : 50000 + i;
    solde += cts;
    csv += "MP" + std::to_string(i) + ";15/" + std::to_string(101 + i % 12).substr(1) + "/2024;Paiement marchand " +
           std::to_string(i) + ";" + montant(cts) + ";" + montant(solde) + "\n";
  }
  ModeleReleve m;
  m.nom = "Mobile money";
  m.col_date = "Date";
  m.col_libelle = "Description";
  m.col_montant = "Montant";
  m.col_reference = "ID Transaction";
  m.col_solde = "Solde";
  m.separateur_decimal = ".";

  mesurer("OFX", ofx, '<', [&] { return lire_ofx(ofx); });
  mesurer("camt.053", camt, '<', [&] { return lire_camt053(camt); });
  mesurer("CSV", csv, '\n', [&] { return lire_csv(csv, m); });

  std::string pile = "OFXHEADER:100\r\n\r\n<OFX>";
  for (int i = 0; i < 100000; ++i) pile += "<A" + std::to_string(i % 7) + ">";
  ReleveLu lu;
  const double ms = mediane_ms([&] { lu = lire_ofx(pile); });
  std::printf("OFX hostile (100 000 balises ouvertes, %zu octets) refusé en %.3f ms : %s\n", pile.size(), ms, lu.erreur.c_str());
  // Two other hostile shapes: leaves that pin the SGML parser (stopped at the CPU bound of their
  // size) and an end tag of nothing open (refused by the structure check).
  for (const char* forme : {"<A%d>x", "<A%d>x</B>"}) {
    std::string f = "OFXHEADER:100\r\n\r\n<OFX><B>";
    char t[32];
    for (int i = 0; i < 100000; ++i) {
      std::snprintf(t, sizeof t, forme, i % 7);
      f += t;
    }
    const auto t0 = steady_clock::now();
    auto r = lire_ofx(f);
    std::printf("OFX hostile (100 000 fois %s, %zu octets) refusé en %.1f ms : %s\n", forme, f.size(), duration<double, std::milli>(steady_clock::now() - t0).count(), r.erreur.c_str());
  }
  return 0;
}
