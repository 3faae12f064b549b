// A year of payroll: n validated payslips (n / 12 employees, January to December 2025) written into
// a société file, then recomputed from the file and the year's payroll journal printed as PDF,
// each timed beside its Python peer working on the same file: bench/app_paie_python.py computes
// the same payslips with `decimal`, bench/app_paie_reportlab.py prints the same journal with
// ReportLab. The grand totals of both sides are printed and must agree.
//
//   bench_app_paie [n=10000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/models_societe/paie.hpp"
#include "app/models_societe/societe.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/documents.hpp"
#include "app/paie/exports.hpp"
#include "app/paie/stockage.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {
// Runs a Python peer with Debian's interpreter, echoes its lines but the last, which holds its
// seconds; a negative value when it failed.
double pair(const std::string& commande) {
  // The shell sends stderr into the same pipe, so the error text of a peer that fails ends up in
  // `texte` and can be shown below.
  FILE* f = popen(("/usr/bin/python3 " + commande + " 2>&1").c_str(), "r");
  if (!f) return -1;
  std::string texte;
  char buf[4096];
  std::size_t k;
  while ((k = fread(buf, 1, sizeof buf, f)) > 0) texte.append(buf, k);
  // The pipe is read to its end before pclose, which waits for the child. Closing earlier could
  // break the peer's last writes. The result is a wait status, non-zero for a failing exit as well
  // as for a signal.
  int code = pclose(f);
  while (!texte.empty() && texte.back() == '\n') texte.pop_back();
  // With the trailing newlines gone, the last newline separates the report from the seconds:
  // "total 5\n1.25" echoes "total 5" and returns 1.25. Output of a single line has no newline, and
  // the whole text is then read as the seconds.
  auto nl = texte.rfind('\n');
  if (nl != std::string::npos) std::printf("%s\n", texte.substr(0, nl).c_str());
  if (code != 0) {
    std::printf("%s\n", texte.c_str());
    return -1;
  }
  return std::atof(texte.substr(nl == std::string::npos ? 0 : nl + 1).c_str());
}
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Integer division: 10000 gives 833 employees, hence 833 × 12 = 9996 payslips. For n from 1 to
  // 11 the single employee remains and the month loop stops at n.
  const int salaries = std::max(1, n / 12);
  // A writable array, because mkdtemp replaces the X characters in place.
  char modele[] = "/tmp/bench_paie.XXXXXX";
  const std::filesystem::path dossier = mkdtemp(modele);
  const std::string fichier = (dossier / "societe.db").string();
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  const auto p = db::Portee::societe(1);
  {
    // The block ends this borrow before the timed part takes its own.
    auto e = base->emprunter();
    auto& c = *e;
    db::creer_tables_manquantes(c, tables_societe());
    Societe s;
    s.id = 1;
    s.cabinet_id = 1;
    s.raison_sociale = "Bench Paie SARL";
    s.adresse = "Cotonou";
    creer_societe_fiche(c, s);
    // One transaction for all the rows; otherwise SQLite would commit each insert separately and
    // the filling would dominate the run.
    c.commencer();
    for (auto [type, json] : {std::pair{"taux_cnss", R"({"salarial": 3.6, "patronal": 15.4})"},
                              std::pair{"risques_pro", R"({"taux": 4})"},
                              std::pair{"bareme_its", R"({"exoneration_base": 60000, "tranches": [{"largeur": 90000, "taux": 10},
                                 {"largeur": 50000, "taux": 15}, {"largeur": null, "taux": 19}]})"},
                              std::pair{"plafond_ss", R"({"montant": 150000})"}}) {
      ParametrePaie v;
      v.type_parametre = type;
      // The same day as the start of the first payslip, so the parameters are already in effect
      // for every month computed.
      v.date_effet = 2025y / 1 / 1;
      v.donnees_json = json;
      db::inserer(c, p, v);
    }
    // The fixed seed gives the same employees and amounts at each run. The order of the alea()
    // calls is part of this: adding or moving one changes all the later values.
    uint64_t x = 20250331;
    auto alea = [&] {
      // Unsigned overflow wraps modulo 2^64, as this generator needs. The shift keeps the upper 31
      // bits, since the low bits of such a sequence repeat quickly, and the result fits a signed
      // integer.
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      return x >> 33;
    };
    int faits = 0;
    for (int k = 0; k < salaries && faits < n; ++k) {
      Salarie sa;
      sa.nom = "SALARIE" + std::to_string(k);
      sa.prenoms = "Bench";
      sa.matricule = "M" + std::to_string(k);
      sa.date_entree = 2020y / 1 / 1;
      // A whole rate from 500 to 3499, stored as centimes on the next line and used undivided for
      // the base pay below.
      const int64_t taux = 500 + static_cast<int64_t>(alea() % 3000);
      sa.taux_horaire = Montant::depuis_centimes(taux * 100);
      db::inserer(c, p, sa);
      for (unsigned m = 1; m <= 12 && faits < n; ++m, ++faits) {
        BulletinPaie b;
        b.salarie_id = sa.id;
        b.periode_debut = year{2025} / month{m} / 1;
        b.periode_fin = paie::fin_de_mois(b.periode_debut);
        b.statut = "valide";
        b.applique_plafond_ss = alea() % 4 == 0;
        db::inserer(c, p, b);
        LignePaie base_l;
        // The lines refer to the id that the payslip received when inserted, so the payslip must
        // be written first.
        base_l.bulletin_id = b.id;
        base_l.libelle = "Salaire de base";
        base_l.quantite = "173.33";
        base_l.taux_horaire = sa.taux_horaire;
        // Rounded half up to a whole unit: at a rate of 1050, 173.33 × 1050 = 181996.5 becomes
        // 181997.
        base_l.montant = (paie::d(std::optional<std::string>("173.33")) * Decimal(taux)).arrondi(0, Arrondi::demi_haut).en_montant();
        db::inserer(c, p, base_l);
        LignePaie prime;
        prime.bulletin_id = b.id;
        prime.libelle = "Prime";
        prime.montant = Montant::depuis_centimes(static_cast<int64_t>(alea() % 50000) * 100);
        prime.ordre = 1;
        // About one bonus line in five is a deduction, so both directions go through the
        // calculation.
        prime.sens = alea() % 5 == 0 ? "retenue" : "gain";
        db::inserer(c, p, prime);
        // The stored totals, as validation writes them.
        paie::recalculer_bulletin(c, p, b);
      }
    }
    // The Python peers open the file from their own processes and see the rows only once they are
    // committed.
    c.valider();
  }

  auto e = base->emprunter();
  auto& c = *e;
  const year_month_day debut = 2025y / 1 / 1, fin = 2025y / 12 / 31;
  auto t0 = steady_clock::now();
  auto par_salarie = paie::bulletins_valides_par_salarie(c, p, debut, fin);
  const double lecture = duration<double>(steady_clock::now() - t0).count();
  auto r = paie::resolveur(c, p);
  Decimal brut, its, net;
  std::size_t nb = 0;
  for (auto& [s, bulletins] : par_salarie)
    for (auto& x : bulletins) {
      auto t = paie::calculer_bulletin(x.bulletin, x.lignes, r);
      brut += paie::d(t["salaire_brut"]);
      its += paie::d(t["total_its"]);
      net += paie::d(t["net_paye"]);
      ++nb;
    }
  // Measured from the same start as `lecture`, so the reading is included; this is the figure
  // compared with the decimal peer.
  const double calcul = duration<double>(steady_clock::now() - t0).count();
  auto societe = *db::charger<Societe>(c, p, 1);
  // The clock restarts after the société is loaded: only the drawing of the PDF is timed.
  t0 = steady_clock::now();
  auto pdf = paie::pdf_journal_paie(par_salarie, debut, fin, societe);
  const double journal = duration<double>(steady_clock::now() - t0).count();
  std::ofstream(dossier / "journal.pdf", std::ios::binary) << pdf;

  std::printf("%zu bulletins recalculés depuis le fichier : %.3f s, dont lecture %.3f s (brut %s, ITS %s, net %s)\n", nb,
              calcul, lecture, brut.texte().c_str(), its.texte().c_str(), net.texte().c_str());
  std::printf("journal de paie de l'année en PDF : %.3f s (%zu octets)\n", journal, pdf.size());
  const std::string source = SORVANE_SOURCE_DIR;
  const std::string arg = "'" + fichier + "'";
  // Shows the figures so far before the peers start, even when stdout is redirected and buffered.
  std::fflush(stdout);
  double py = pair("'" + source + "/bench/app_paie_python.py' " + arg);
  double rl = pair("'" + source + "/bench/app_paie_reportlab.py' " + arg + " '" + (dossier / "rl.pdf").string() + "'");
  // The factor is the peer's time over ours, so above 1 the peer is slower. A peer that failed
  // returned -1, and both numbers then print as negative.
  std::printf("pair Python decimal : %.3f s (x%.1f)\n", py, py / calcul);
  std::printf("pair ReportLab : %.3f s (x%.1f)\n", rl, rl / journal);
  std::filesystem::remove_all(dossier);
  return 0;
}
