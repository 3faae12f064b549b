// Every figure of the trial balance, the balance sheet, the income statement and the SIG opens
// its lines: on a small book with centimes (the statements print whole francs), an opening entry,
// entries of both forms and entries outside the period, each link followed lands on an account
// consultation whose totals give the figure clicked, or on the page of a line's accounts whose
// exact total rounds to it; bad links give a French error. On the desktop file and on-line.
#include <gtest/gtest.h>

#include <regex>

#include "app/comptabilite/soldes.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

namespace sorvane::test {
namespace {

struct FiguresLignesTest : SaisieTest {
  explicit FiguresLignesTest(const json& surcharges = json::object()) : SaisieTest(surcharges) {
    for (const auto& [n, lib] : std::vector<std::pair<std::string, std::string>>{
             {"10100000", "Capital social"}, {"28450000", "Amortissements du matériel"},
             {"68130000", "Dotations aux amortissements"}, {"62400000", "Transports"}, {"24410000", "Matériel de bureau"}})
      comptes[n] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                  {sid, n, lib, true});
    // Each account's balance runs the way of its type, as the chart gives it.
    for (const auto& [n, id] : comptes)
      base().executer("UPDATE comptes SET type_compte = ? WHERE id = ?",
                      {deduire_type_compte(base().scalaire<std::string>("SELECT numero FROM comptes WHERE id = ?", {id})), id});
    // The opening entry carries 2023 forward: it counts in the position, from the year's first day.
    passer("AN", "2024-01-01", {{"521", 100000040, 0}, {"10100000", 0, 100000040}}, "AN-" + std::to_string(ex2023) + "-1");
    passer("OD", "2024-02-10", {{"24410000", 60000000, 0}, {"521", 0, 60000000}});
    passer("VT", "2024-03-15", {{"411", 50000045, 0}, {"701", 0, 50000045}});
    passer("AC", "2024-04-10", {{"601", 20000030, 0}, {"401", 0, 20000030}});
    passer("BNK", "2024-05-05", {{"521", 30000000, 0}, {"411", 0, 30000000}});
    passer("OD", "2024-05-20", {{"62400000", 1500060, 0}, {"521", 0, 1500060}});
    passer("VT", "2024-07-20", {{"411", 25000000, 0}, {"701", 0, 25000000}});
    passer("OD", "2024-12-31", {{"68130000", 12000060, 0}, {"28450000", 0, 12000060}});
    // An older two-account entry, and entries of the years around.
    Ecriture e;
    e.societe_id = sid;
    e.exercice_id = ex2024;
    e.journal_id = journaux.at("VT");
    e.date_ecriture = *db::texte_vers_date("2024-06-01");
    e.libelle = "Vente au comptant";
    e.compte_debit_id = comptes.at("571");
    e.compte_credit_id = comptes.at("701");
    e.montant = Montant::depuis_centimes(1000025);
    db::inserer(base(), portee(), e);
    passer("VT", "2025-01-10", {{"411", 777700, 0}, {"701", 0, 777700}}, "", ex2025);
    // A sale of the closed year before, written as its books hold it: the comparison column.
    const int64_t vente = base().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
        "VALUES (?, ?, ?, '2023-06-15', 'Vente 2023', 4000010)",
        {sid, ex2023, journaux.at("VT")});
    base().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, "
                    "date_ecriture) VALUES (?, ?, 1, ?, 'Client', 4000010, 0, '2023-06-15'), "
                    "(?, ?, 2, ?, 'Vente', 0, 4000010, '2023-06-15')",
                    {sid, vente, comptes.at("411"), sid, vente, comptes.at("701")});
  }

  void passer(const std::string& jnl, const std::string& date, const std::vector<std::tuple<std::string, long, long>>& lignes,
              const std::string& piece = "", int64_t exercice = 0) {
    Ecriture e;
    e.societe_id = sid;
    e.exercice_id = exercice ? exercice : ex2024;
    e.journal_id = journaux.at(jnl);
    e.date_ecriture = *db::texte_vers_date(date);
    e.libelle = "Écriture " + date;
    if (!piece.empty()) e.numero_piece = piece;
    std::vector<EcritureLigne> ls;
    for (const auto& [cpt, d, c] : lignes) {
      EcritureLigne l;
      l.compte_id = comptes.at(cpt);
      l.libelle = e.libelle;
      l.debit = Montant::depuis_centimes(d);
      l.credit = Montant::depuis_centimes(c);
      ls.push_back(l);
    }
    auto r = creer_ecriture(base(), portee(), e, ls);
    ASSERT_TRUE(r.ok) << r.message;
  }

  std::string url(const std::string& fin) const { return "/societes/" + std::to_string(sid) + fin; }
};

struct FiguresLignesEnLigne : AvecPostgres, FiguresLignesTest {
  FiguresLignesEnLigne() : FiguresLignesTest(pg.surcharges()) {}
  void SetUp() override { SORVANE_EXIGER_PG(pg); }
};

template <class F>
struct FiguresLignes : F {};
using Modes = ::testing::Types<FiguresLignesTest, FiguresLignesEnLigne>;
struct NomsModes {
  template <class T>
  static std::string GetName(int i) {
    return i == 0 ? "Bureau" : "EnLigne";
  }
};
TYPED_TEST_SUITE(FiguresLignes, Modes, NomsModes);

// A figure as a page shows it (« 1 000 000,40 », « -1 500 », « - » for zero), in centimes.
int64_t centimes(std::string t) {
  std::string s;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    if ((ch >= '0' && ch <= '9') || ch == '-') s += ch;
    else if (ch == ',') s += '.';
  }
  if (s == "-" || s.empty()) return 0;
  const auto point = s.find('.');
  const std::string entier = s.substr(0, point), decimales = point == std::string::npos ? "" : s.substr(point + 1);
  const bool negatif = entier.rfind('-', 0) == 0;
  int64_t v = std::stoll(negatif ? entier.substr(1) : entier) * 100;
  if (!decimales.empty()) v += std::stoll((decimales + "00").substr(0, 2));
  return negatif ? -v : v;
}

std::string html_vers_url(std::string u) {
  for (auto p = u.find("&amp;"); p != std::string::npos; p = u.find("&amp;", p + 1)) u.replace(p, 5, "&");
  return u;
}

struct Cellule {
  std::string url, texte;
};

// The figure cells of the row that `marqueur` starts, in order: their link (empty without one)
// and their text.
std::vector<Cellule> cellules(const std::string& corps, const std::string& marqueur) {
  std::vector<Cellule> r;
  const auto debut = corps.find(marqueur);
  if (debut == std::string::npos) return r;
  const std::string ligne = corps.substr(debut, corps.find("</tr>", debut) - debut);
  static const std::regex cellule(R"re(<td class="text-end[^"]*">(?:<a href="([^"]*)"[^>]*>)?([^<]*)(?:</a>)?</td>)re");
  for (std::sregex_iterator it(ligne.begin(), ligne.end(), cellule), fin; it != fin; ++it)
    r.push_back({html_vers_url((*it)[1]), (*it)[2]});
  return r;
}

std::string texte_de(const std::string& corps, const std::string& id) {
  const std::regex motif("id=\"" + id + "\">([^<]*)<");
  std::smatch m;
  return std::regex_search(corps, m, motif) ? std::string(m[1]) : "?";
}

// What a consultation's totals give, in centimes.
struct Totaux {
  int64_t debit = 0, credit = 0;
  int64_t net_debit() const { return debit - credit; }
};

template <class T>
Totaux consulter(T& f, const std::string& lien) {
  auto r = f.client.get(lien);
  EXPECT_EQ(r.statut, 200) << lien << "\n" << r.corps.substr(0, 300);
  EXPECT_NE(r.corps.find("id=\"sv-fenetre\""), std::string::npos) << lien;
  return {centimes(texte_de(r.corps, "sv-total-debit")), centimes(texte_de(r.corps, "sv-total-credit"))};
}

// A whole franc as printed, against an exact amount: the print must be its rounding.
void arrondi_de(int64_t imprime, int64_t exact, const std::string& quoi) {
  EXPECT_LE(std::llabs(exact - imprime), 50) << quoi << " : imprimé " << imprime << ", exact " << exact;
}

enum class Sens { debit, credit, debit_moins_credit, credit_moins_debit };

struct CasCompte {
  std::string page, marqueur;
  std::size_t colonne;
  Sens sens;
  int64_t attendu;  // the exact amount in centimes, read on the consultation
};

// Whole-franc figures of accounts, each opening its consultation over the figure's days.
TYPED_TEST(FiguresLignes, ChaqueChiffreDUnCompteOuvreSesLignes) {
  auto& f = *this;
  const std::string q2 = "?date_debut=2024-04-01&date_fin=2024-06-30";
  const std::string bal = "/etats/editions/balance" + q2, bilan = "/etats/editions/bilan" + q2, sig = "/etats/editions/sig" + q2;
  const std::vector<CasCompte> cas{
      // The trial balance of the quarter: its own days only, both entry forms.
      {bal, "<td class=\"font-monospace\">70100000</td>", 1, Sens::credit, 1000025},
      {bal, "<td class=\"font-monospace\">52100000</td>", 0, Sens::debit, 30000000},
      {bal, "<td class=\"font-monospace\">52100000</td>", 1, Sens::credit, 1500060},
      {bal, "<td class=\"font-monospace\">52100000</td>", 2, Sens::debit_moins_credit, 28499940},
      {bal, "<td class=\"font-monospace\">41100000</td>", 3, Sens::credit_moins_debit, 30000000},
      // The balance sheet at the quarter's end: from the year's first day, the opening entry in.
      {bilan, "font-monospace\">52100000 ", 0, Sens::debit_moins_credit, 68499980},
      {bilan, "font-monospace\">52100000 ", 2, Sens::debit_moins_credit, 68499980},
      {bilan, "font-monospace\">24410000 ", 0, Sens::debit_moins_credit, 60000000},
      {bilan, "font-monospace\">10100000 ", 0, Sens::credit_moins_debit, 100000040},
      {bilan, "font-monospace\">41100000 ", 0, Sens::debit_moins_credit, 20000045},
      // The income statement of the quarter: April's purchase, June's cash sale, not March's sale.
      {bilan, "font-monospace\">60100000 ", 0, Sens::debit_moins_credit, 20000030},
      {bilan, "font-monospace\">70100000 ", 0, Sens::credit_moins_debit, 1000025},
      {sig, "font-monospace\">62400000 ", 0, Sens::debit_moins_credit, 1500060},
      {sig, "font-monospace\">70100000 ", 0, Sens::credit_moins_debit, 1000025},
      // The comparison columns open the year before.
      {"/etats/editions/bilan", "font-monospace\">41100000 ", 3, Sens::debit_moins_credit, 4000010},
      {"/etats/editions/sig", "font-monospace\">70100000 ", 1, Sens::credit_moins_debit, 4000010},
  };
  std::map<std::string, std::string> pages;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.page + " " + c.marqueur + " colonne " + std::to_string(c.colonne));
    if (!pages.count(c.page)) {
      auto r = f.client.get(f.url(c.page));
      ASSERT_EQ(r.statut, 200) << r.corps;
      pages[c.page] = r.corps;
    }
    const auto cs = cellules(pages[c.page], c.marqueur);
    ASSERT_GT(cs.size(), c.colonne) << pages[c.page];
    ASSERT_FALSE(cs[c.colonne].url.empty()) << "le chiffre " << cs[c.colonne].texte << " n'ouvre rien";
    const Totaux t = consulter(f, cs[c.colonne].url);
    const int64_t lu = c.sens == Sens::debit    ? t.debit
                       : c.sens == Sens::credit ? t.credit
                       : c.sens == Sens::debit_moins_credit ? t.net_debit()
                                                            : -t.net_debit();
    EXPECT_EQ(lu, c.attendu);
    arrondi_de(centimes(cs[c.colonne].texte), lu, cs[c.colonne].texte);
  }
}

// The income statement's heads name the periods their columns sum: a month against the month
// before, a fiscal year against the one before.
TYPED_TEST(FiguresLignes, LesColonnesDuCompteDeResultatNommentLeurPeriode) {
  auto& f = *this;
  const std::vector<std::tuple<std::string, std::string, std::string>> cas{
      {"?date_debut=2024-05-01&date_fin=2024-05-31", "du 01/05/2024 au 31/05/2024", "du 01/04/2024 au 30/04/2024"},
      {"", "du 01/01/2024 au 31/12/2024", "exercice 2023-2023"},
      {"?date_debut=2024-06-01&date_fin=2024-06-30&comparaison=annee_precedente", "du 01/06/2024 au 30/06/2024",
       "du 01/06/2023 au 30/06/2023"},
  };
  for (const auto& [requete, n, n1] : cas) {
    auto r = f.client.get(f.url("/etats/editions/bilan" + requete));
    ASSERT_EQ(r.statut, 200) << requete;
    EXPECT_NE(r.corps.find("Net N<br><span class=\"fw-normal small sv-periode-n\">" + n + "</span>"), std::string::npos)
        << requete;
    EXPECT_NE(r.corps.find("Net N-1<br><span class=\"fw-normal small sv-periode-n1\">" + n1 + "</span>"), std::string::npos)
        << requete << r.corps.substr(r.corps.find("sv-compte-resultat"), 600);
  }
  // June against June of the year before: the sale of June 2023 is the comparison column's, and the
  // form keeps the choice; against May 2024 it is nowhere.
  const std::string vente_2023 = pdf::montant_pdf_centimes(4000000, 0);  // 40 000,10 in whole francs
  for (const auto& [choix, present] : std::vector<std::pair<std::string, bool>>{{"annee_precedente", true}, {"", false}}) {
    auto r = f.client.get(f.url("/etats/editions/bilan?date_debut=2024-06-01&date_fin=2024-06-30&comparaison=" + choix));
    ASSERT_EQ(r.statut, 200) << choix;
    const auto cr = r.corps.substr(r.corps.find("sv-compte-resultat"));
    EXPECT_EQ(cr.find(vente_2023) != std::string::npos, present) << choix;
    EXPECT_EQ(r.corps.find("<option value=\"annee_precedente\" selected>") != std::string::npos, present) << choix;
  }
}

struct CasLigne {
  std::string page, marqueur;
  std::size_t colonne, colonne_net;
  std::string exact;  // the line's figure as its page states it, in centimes
  std::vector<std::string> comptes;
};

// A statement line's figure opens the page of its accounts, whose exact total is the figure
// (rounded as the statement prints it); each account opens its consultation, whose balance is
// the amount the line takes from it.
TYPED_TEST(FiguresLignes, LaLigneDUnEtatOuvreSesComptesPuisLeursLignes) {
  auto& f = *this;
  const std::string q2 = "?date_debut=2024-04-01&date_fin=2024-06-30";
  const std::string bilan = "/etats/editions/bilan" + q2, annee = "/etats/editions/bilan", sig = "/etats/editions/sig" + q2;
  const std::vector<CasLigne> cas{
      // The heading of equipment at the year's end: gross, depreciation and net open one page.
      {annee, "<td>Matériel, outillage et mobilier</td>", 2, 2, "479\u00a0999,40", {"24410000", "28450000"}},
      {annee, "<td>Matériel, outillage et mobilier</td>", 1, 2, "479\u00a0999,40", {"24410000", "28450000"}},
      {bilan, "<td>Capital et primes</td>", 0, 0, "1\u00a0000\u00a0000,40", {"10100000"}},
      {bilan, "<td>Créances (clients, fournisseurs débiteurs, État, divers)</td>", 2, 2, "200\u00a0000,45", {"41100000"}},
      {bilan, "<td>Achats de marchandises et variation de stocks</td>", 0, 0, "200\u00a0000,30", {"60100000"}},
      {sig, "<td>Ventes de marchandises</td>", 0, 0, "10\u00a0000,25", {"70100000"}},
      {"/etats/editions/sig", "<td>Ventes de marchandises</td>", 2, 2, "40\u00a0000,10", {"70100000"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.page + " " + c.marqueur);
    auto r = f.client.get(f.url(c.page));
    ASSERT_EQ(r.statut, 200);
    const auto cs = cellules(r.corps, c.marqueur);
    ASSERT_GT(cs.size(), c.colonne) << r.corps;
    ASSERT_FALSE(cs[c.colonne].url.empty()) << "le chiffre " << cs[c.colonne].texte << " n'ouvre rien";
    auto l = f.client.get(cs[c.colonne].url);
    ASSERT_EQ(l.statut, 200) << cs[c.colonne].url;
    EXPECT_EQ(texte_de(l.corps, "sv-net-exact"), c.exact);
    EXPECT_EQ(texte_de(l.corps, "sv-total-ligne"), c.exact);
    arrondi_de(centimes(cs.at(c.colonne_net).texte), centimes(c.exact), "net de la ligne");
    for (const auto& numero : c.comptes) {
      const auto compte = cellules(l.corps, "data-numero=\"" + numero + "\"");
      ASSERT_FALSE(compte.empty()) << numero << "\n" << l.corps;
      const auto& montant = compte.back();
      ASSERT_FALSE(montant.url.empty()) << numero;
      const Totaux t = consulter(f, montant.url);
      // The asset side's net is debit minus credit, a depreciation's included; elsewhere the
      // line takes the balance the way it reads.
      EXPECT_EQ(std::llabs(t.net_debit()), std::llabs(centimes(montant.texte))) << numero;
      if (c.page == annee) EXPECT_EQ(t.net_debit(), centimes(montant.texte)) << numero;
    }
  }
}

// A link's ids and dates are checked: each refusal is a French message, and nothing is shown.
TYPED_TEST(FiguresLignes, UnLienMalFormeEstRefuseEnFrancais) {
  auto& f = *this;
  const std::string compte = "/revision/consultation/" + std::to_string(f.comptes.at("521"));
  const std::string ex = std::to_string(f.ex2024);
  const std::vector<std::pair<std::string, std::string>> cas{
      {compte + "?exercices=" + ex + "&du=2024-02-30&au=2024-06-30", "Période invalide"},
      {compte + "?exercices=" + ex + "&du=2024-06-30&au=2024-01-01", "Période invalide"},
      {compte + "?exercices=" + ex + "&du=2024-01-01", "Période invalide"},
      {compte + "?exercices=999999&du=2024-01-01&au=2024-06-30", "Exercices invalides"},
      {"/etats/editions/ligne?etat=actif&code=AJ&exercices=" + ex + "&date_fin=31-13-2024", "n'est pas une date réelle"},
      {"/etats/editions/ligne?etat=actif&code=AJ&exercices=abc", "n'est pas un exercice de la société"},
      {"/etats/editions/ligne?etat=actif&code=AJ&exercices=999999", "n'est pas un exercice de la société"},
      {"/etats/editions/ligne?etat=tresor&code=AJ&exercices=" + ex, "inconnu"},
      {"/etats/editions/ligne?etat=passif&code=inexistant&exercices=" + ex, "n'a pas de comptes"},
  };
  for (const auto& [lien, message] : cas) {
    SCOPED_TRACE(lien);
    auto r = f.client.get(f.url(lien));
    EXPECT_EQ(r.statut, 302);
    EXPECT_TRUE(f.flash_contient(f.client, message)) << r.corps;
  }
}

}  // namespace
}  // namespace sorvane::test
