// Amounts, colours, label cells, table styles and table fitting of the PDF house style.
#include <gtest/gtest.h>

#include "app/pdf/utils_pdf.hpp"
#include "tests/commun/elements.hpp"

using sorvane::test::premier_de;

using namespace sorvane::pdf;

namespace {
// Writes French amounts with visible group separators, to compare with plain spaces.
std::string visible(std::string s) {
  // The no-break space takes two bytes in UTF-8, so a match skips one byte more than the loop
  // does. At the last byte the comparison sees a single byte and cannot match.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "\u00A0") == 0) { out += ' '; ++i; continue; }
    out += s[i];
  }
  return out;
}
}  // namespace

TEST(MontantPdf, CasDeReference) {
  struct Cas { double v; int d; const char* attendu; };
  // Ties go to the even digit: 1.5 and 2.5 both give "2", and 0.5 gives zero, written "-". 2.675
  // gives "2,67" because its double lies just below the tie. The dash is chosen after rounding, so
  // -0.004 shows no "-0,00".
  const Cas cas[] = {
      {5000000, 0, "5 000 000"},   {1234567.891, 2, "1 234 567,89"}, {-1500.5, 2, "-1 500,50"},
      {1500.5, 0, "1 500"},        {1.5, 0, "2"},                    {2.5, 0, "2"},
      {0.5, 0, "-"},               {0.004, 2, "-"},                  {-0.004, 2, "-"},
      {999.995, 2, "1 000,00"},    {2.675, 2, "2,67"},               {1234.5678, 3, "1 234,568"},
      {123, 2, "123,00"},          {0, 2, "-"},                      {-1234567, 0, "-1 234 567"},
      {100, 0, "100"},             {1000, 0, "1 000"},               {1e21, 2, "1 000 000 000 000 000 000 000,00"},
  };
  for (const auto& c : cas) EXPECT_EQ(visible(montant_pdf(c.v, c.d)), c.attendu) << c.v << " / " << c.d;
  // Longer than any amount (1e60, whose double is 9.99…e59, with 20 decimals): written whole all the same.
  std::string grand = visible(montant_pdf(1e60, 20));
  EXPECT_EQ(grand.substr(0, 14), "999 999 999 99");
  // 60 digits make 20 groups and so 19 separators, then the comma and 20 decimals: 100 characters
  // once each separator is a single byte.
  EXPECT_EQ(grand.size(), 60 + 19 + 1 + 20u);
}

// The integer path writes what the amount's double would give, ties and sign of zero included.
TEST(MontantPdf, CentimesCommeLeurDouble) {
  // 49, 50 and 51 surround the tie at no decimals, while 150 and 250 are ties that both round to
  // 2. 1LL << 53 is the point up to which a double holds every integer exactly; the last value
  // goes just past it, on the negative side.
  const long long cas[] = {0,        1,         -1,        49,         50,          -50,         51,
                           150,      250,       -250,      99,         100,         -100,        123456,
                           1999950,  -1999950,  100000000, 123456789,  -123456789, 999999999999999LL,
                           -999999999999999LL, 1LL << 53, -(1LL << 53) - 7};
  for (int d : {0, 1, 2, 3})
    for (long long c : cas)
      EXPECT_EQ(montant_pdf_centimes(c, d), montant_pdf(static_cast<double>(c) / 100.0, d)) << c << " / " << d;
  // 40 centimes are 0.40, which rounds to zero at no decimals, so the third argument is written in
  // place of the dash.
  EXPECT_EQ(montant_pdf_centimes(40, 0, "0"), "0");
  EXPECT_EQ(visible(montant_pdf_centimes(-123456789, 0)), "-1 234 568");
}

// Compares the raw bytes: visible() would let an ordinary space pass for a no-break one.
TEST(MontantPdf, SeparateurEstUnEspaceInsecable) {
  EXPECT_EQ(montant_pdf(5000000.0, 0), "5\u00A0000\u00A0000");
  EXPECT_EQ(montant_pdf(1234567.891, 2), "1\u00A0234\u00A0567,89");
}

TEST(MontantPdf, TextesAbsencesEtZero) {
  // A text that reads as a plain decimal number is formatted; any other one tried here comes back
  // unchanged, including an amount already written the French way and "0x10", which strtod would
  // accept as hexadecimal.
  EXPECT_EQ(visible(montant_pdf("1234.5", 2)), "1 234,50");
  EXPECT_EQ(montant_pdf("abc", 2), "abc");
  EXPECT_EQ(montant_pdf("1 234,5", 2), "1 234,5");
  EXPECT_EQ(montant_pdf("", 2), "-");
  // A missing amount is written like a zero: the dash, or the third argument when one is given.
  // 0.001 at two decimals takes the same path, since it rounds to zero.
  EXPECT_EQ(montant_pdf(std::optional<double>(), 2), "-");
  EXPECT_EQ(montant_pdf(std::optional<double>(), 2, "0"), "0");
  EXPECT_EQ(montant_pdf(0.001, 2, "0"), "0");
  EXPECT_EQ(montant_pdf("0x10", 0), "0x10");
  // The decimals of no société: XOF, none.
  EXPECT_EQ(visible(montant_pdf(1234567.891)), "1 234 568");
  // xof keeps the default currency, which has no decimals, so 1234.5 is a tie and goes down to the
  // even 1 234; with two decimals for EUR nothing is rounded.
  SocieteEdition xof, eur;
  eur.devise = "EUR";
  EXPECT_EQ(visible(montant_pdf(1234.5, decimales_devise(&xof))), "1 234");
  EXPECT_EQ(visible(montant_pdf(1234.5, decimales_devise(&eur))), "1 234,50");
  EXPECT_EQ(visible(montant_pdf_centimes(123456789, 2)), "1 234 567,89");
}

TEST(Couleurs, CouleurHexEtTeinte) {
  struct Cas { const char* saisie; const char* attendu; };
  // The entry is trimmed and put in lower case, then must be a # and six hexadecimal digits.
  // Everything else here, the three-digit short form included, falls back to the default colour.
  const Cas cas[] = {{"#0D9488", "#0d9488"}, {"  #ABCDEF ", "#abcdef"}, {"#12345", "#1a365d"}, {"#abc", "#1a365d"},
                     {"abcdef", "#1a365d"},  {"#12345g", "#1a365d"},    {"red", "#1a365d"},    {"", "#1a365d"}};
  for (const auto& c : cas) {
    CabinetEdition cab;
    cab.couleur_editions = c.saisie;
    EXPECT_EQ(couleur_hex(&cab), c.attendu) << c.saisie;
  }
  EXPECT_EQ(couleur_hex(nullptr), COULEUR_DEFAUT);
  Couleur t = couleur_claire(nullptr);
  // The tint mixes 12 % of the colour into white. For the red of #1a365d, which is 26: 255 - 0.12
  // × (255 - 26) = 227.5.
  EXPECT_NEAR(t.r * 255, 227.5, 0.1);
  EXPECT_NEAR(t.g * 255, 230.9, 0.1);
  EXPECT_NEAR(t.b * 255, 235.6, 0.1);
  // The second argument is the share of the colour: 0 gives plain white and 1 the colour itself.
  EXPECT_EQ(couleur_claire(nullptr, 0), BLANC);
  EXPECT_EQ(couleur_claire(nullptr, 1).hexval(), COULEUR_DEFAUT);
}

TEST(Couleurs, DecimalesDevise) {
  struct Cas { const char* devise; int attendu; };
  // Case does not matter but spaces do: "xaf" has no decimals, while " XOF" is not recognised and
  // gets two. An empty code counts as a currency without decimals.
  const Cas cas[] = {{"XOF", 0}, {"xaf", 0}, {"JPY", 0}, {"EUR", 2}, {"USD", 2}, {"NGN", 2}, {"", 0}, {" XOF", 2}};
  for (const auto& c : cas) {
    SocieteEdition s;
    s.devise = c.devise;
    EXPECT_EQ(decimales_devise(&s), c.attendu) << c.devise;
  }
  EXPECT_EQ(decimales_devise(nullptr), 0);
}

TEST(CellulesLibelle, EchappementEtStyles) {
  // The label is escaped before it becomes a paragraph, so texte_brut() gives back the same
  // characters, & and < included.
  auto p = make_label_cell("A & B <c>");
  EXPECT_EQ(p->texte_brut(), "A & B <c>");
  EXPECT_EQ(p->style().nom, "CellBase");
  EXPECT_EQ(make_label_cell("")->texte_brut(), "");
  EXPECT_EQ(make_label_cell(1234LL)->texte_brut(), "1234");
  // A row type that is not known raises no error: the label keeps the regular font.
  auto inconnu = make_label_cell("x", "totale");
  EXPECT_EQ(inconnu->style().police, "Helvetica");
  auto gt = make_label_cell("Total général", "grand_total");
  EXPECT_EQ(gt->style().nom, "Cell_grand_total");
  EXPECT_EQ(gt->style().police, "Helvetica-Bold");
  EXPECT_EQ(gt->style().couleur, BLANC);
  EXPECT_EQ(gt->style().taille, 7);
  // A markup-like label never turns into markup.
  EXPECT_NO_THROW(make_label_cell("<b>non fermé"));
}

TEST(StyleParType, CommandesDansLOrdre) {
  auto st = build_table_style_by_row_type({"", "", ""});
  // Ordinary rows add nothing, so these seven commands are the common base that the indexes below
  // count from.
  EXPECT_EQ(st.commandes.size(), 7u);
  std::vector<Commande> extra = {{"ALIGN", {1, 1}, {-1, -1}, std::string("RIGHT")}};
  st = build_table_style_by_row_type({"", "subtotal", "faute", "grand_total"}, extra);
  // After the base come three commands for the subtotal, none for the unknown "faute", three for
  // the grand total, and the caller's extra one at the end.
  ASSERT_EQ(st.commandes.size(), 7u + 3 + 3 + 1);
  EXPECT_EQ(st.commandes[7].op, "BACKGROUND");
  // The list of types leaves out the header, so a type at index i styles table row i + 1: the
  // subtotal at 1 gives row 2, the grand total at 3 gives row 4.
  EXPECT_EQ(st.commandes[7].de.ligne, 2);
  EXPECT_EQ(std::get<Couleur>(st.commandes[7].valeur).hexval(), "#e7f1ff");
  EXPECT_EQ(st.commandes[8].op, "TEXTCOLOR");
  EXPECT_EQ(st.commandes[9].op, "FONTNAME");
  EXPECT_EQ(st.commandes[10].de.ligne, 4);
  EXPECT_EQ(st.commandes.back().op, "ALIGN");
  EXPECT_EQ(std::get<Couleur>(st.commandes[2].valeur).hexval(), COULEUR_DEFAUT);
}

namespace {
std::shared_ptr<Tableau> tableau(int lignes, std::vector<LargeurColonne> largeurs) {
  std::vector<std::vector<Cellule>> d(lignes, std::vector<Cellule>(largeurs.size(), Cellule("x")));
  return std::make_shared<Tableau>(d, largeurs);
}
// Adds nothing to Tableau but a different dynamic type, which is enough for _ajuster_tableaux to
// leave the table as it was built.
class TableauFige : public Tableau {
 public:
  using Tableau::Tableau;
};
}  // namespace

TEST(AjusterTableaux, LargeursRepetitionEtCouleur) {
  const double L = 500;
  struct Cas { double total; double attendu; };
  // A total of 97 % to 100 % of the available width is left alone; narrower tables are stretched
  // to the full width and wider ones shrunk to it.
  const Cas cas[] = {{0.96 * L, L}, {0.97 * L, 0.97 * L}, {L, L}, {1.01 * L, L}, {0.8 * L, L}};
  for (const auto& c : cas) {
    auto t = tableau(3, {c.total * 0.25, c.total * 0.75});
    Story s{t};
    _ajuster_tableaux(s, L, BLANC);
    auto& l = t->largeurs_demandees();
    EXPECT_NEAR(l[0].valeur + l[1].valeur, c.attendu, 1e-9) << c.total;
    // Columns are scaled by one factor, so the 25/75 split keeps its ratio of 3.
    EXPECT_NEAR(l[1].valeur / l[0].valeur, 3.0, 1e-9);
  }
  auto deux = tableau(2, {100.0});
  auto trois = tableau(3, {LargeurColonne::automatique()});
  // The same blue stands in three commands, to show that the new colour replaces it in BACKGROUND
  // alone and not in ROWBACKGROUNDS or TEXTCOLOR.
  trois->definir_style(StyleTableau({{"BACKGROUND", {0, 0}, {-1, 0}, Couleur::hex("#1a365d")},
                                     {"ROWBACKGROUNDS", {0, 1}, {-1, -1},
                                      std::vector<std::optional<Couleur>>{Couleur::hex("#1a365d"), std::nullopt}},
                                     {"TEXTCOLOR", {0, 0}, {-1, 0}, Couleur::hex("#1a365d")}}));
  // With five rows, a narrow width and the blue background, an ordinary table would be changed in
  // all three ways; this one must keep its width, its colour and no repeated row.
  auto fige = std::make_shared<TableauFige>(std::vector<std::vector<Cellule>>(5, {Cellule("x")}),
                                            std::vector<LargeurColonne>{100.0});
  fige->definir_style(StyleTableau({{"BACKGROUND", {0, 0}, {-1, 0}, Couleur::hex("#1a365d")}}));
  Story s{deux, trois, fige};
  const Couleur rouge = Couleur::hex("#aa0000");
  _ajuster_tableaux(s, L, rouge);
  // Two rows are too few for a repeated header; from the three of the next table the first row
  // repeats.
  EXPECT_EQ(deux->lignes_repetees(), 0);
  EXPECT_EQ(trois->lignes_repetees(), 1);
  EXPECT_EQ(std::get<Couleur>(premier_de(trois->commandes()).valeur), rouge);
  EXPECT_EQ(std::get<std::vector<std::optional<Couleur>>>(trois->commandes()[1].valeur)[0]->hexval(), "#1a365d");
  EXPECT_EQ(std::get<Couleur>(trois->commandes()[2].valeur).hexval(), "#1a365d");
  EXPECT_EQ(fige->lignes_repetees(), 0);
  EXPECT_EQ(premier_de(fige->largeurs_demandees()).valeur, 100.0);
  EXPECT_EQ(std::get<Couleur>(premier_de(fige->commandes()).valeur).hexval(), "#1a365d");
}
