// The month's VAT card opens its accounts' lines: each collected or deductible amount leads to
// the account's consultation over the month, read as the card reads it (without the opening
// journal's entries nor the VAT settlements), whose balance is the amount. On the desktop file
// and on-line.
#include <regex>

#include "tests/app/declarations/outils_declarations.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

template <class F>
struct TvaLignes : F {};
using Modes = ::testing::Types<DeclarationsTest, DeclarationsEnLigne>;
struct NomsModes {
  template <class T>
  static std::string GetName(int i) {
    return i == 0 ? "Bureau" : "EnLigne";
  }
};
TYPED_TEST_SUITE(TvaLignes, Modes, NomsModes);

// « 106 380,00 » in centimes.
int64_t centimes(const std::string& t) {
  std::string s;
  for (char ch : t)
    if ((ch >= '0' && ch <= '9') || ch == '-') s += ch;
  return s.empty() ? 0 : std::stoll(s);
}

std::string cellule(const std::string& corps, const std::string& motif) {
  std::smatch m;
  return std::regex_search(corps, m, std::regex(motif)) ? std::string(m[1]) : std::string();
}

TYPED_TEST(TvaLignes, LeMontantDUnCompteDeTvaOuvreSesLignesDuMois) {
  auto& f = *this;
  f.compte("44410000", "État, TVA due");
  f.compte("44310000", "TVA facturée sur ventes");
  f.passer("VT", "2024-03-12", {{"411", 118000, 0}, {"701", 0, 100000}, {"44310000", 0, 18000}});
  // A settlement of the month and an entry of the opening journal: the card leaves both out.
  f.passer("OD", "2024-03-28", {{"44410000", 5000, 0}, {"44520000", 0, 5000}});
  f.passer("AN", "2024-03-01", {{"44520000", 700, 0}, {"44410000", 0, 700}});
  auto r = f.client.get("/societes/" + std::to_string(f.sid) + "/declarations?type=tva_deductible&annee=2024&mois=3");
  ASSERT_EQ(r.statut, 200);
  const struct {
    std::string numero;
    bool collectee;
    int64_t attendu;
  } cas[] = {{"44520000", false, 10638000}, {"44310000", true, 1800000}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.numero);
    const std::string ligne = cellule(r.corps, "(<tr data-compte=\"" + c.numero + "\">.*?</tr>)");
    const std::string url = cellule(ligne, "<a href=\"([^\"]*)\" class=\"sv-chiffre\">");
    const std::string figure = cellule(ligne, "class=\"sv-chiffre\">([^<]*)</a>");
    ASSERT_FALSE(url.empty()) << r.corps;
    EXPECT_EQ(centimes(figure), c.attendu);
    auto k = f.client.get(std::regex_replace(url, std::regex("&amp;"), "&"));
    ASSERT_EQ(k.statut, 200);
    EXPECT_NE(k.corps.find("hors à-nouveaux et liquidations de TVA"), std::string::npos);
    const int64_t debit = centimes(cellule(k.corps, "id=\"sv-total-debit\">([^<]*)<"));
    const int64_t credit = centimes(cellule(k.corps, "id=\"sv-total-credit\">([^<]*)<"));
    EXPECT_EQ(c.collectee ? credit - debit : debit - credit, centimes(figure)) << debit << " " << credit;
  }
}

}  // namespace
