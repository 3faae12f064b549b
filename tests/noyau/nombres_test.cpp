/*
 * Runs the readers and formatters of numbers over tables of cases and compares the results as
 * text. A reading yields a value, a refusal message or neither; the tests fold the three into one
 * expected string, so a single table covers accepted, refused and empty input. Form text and JSON
 * values go through separate entry points that take the same kind of format and label. The last
 * test goes the other way, from value to display, and ends by reading a displayed amount back.
 */
#include "app/valeurs/nombres.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvane;
using namespace sorvane::nombres;

namespace {

// Kept apart and joined with + because a hex escape swallows the hex digits that follow it:
// "\xA0000" in one literal would not be the byte A0 followed by three zeros.
const std::string NB = "\xC2\xA0";   // no-break space
const std::string NNB = "\xE2\x80\xAF";  // narrow no-break space

TEST(Nombres, LectureALaFrancaise) {
  struct Cas {
    std::string texte;
    Format format;
    std::string attendu;  // the value's text, or the refusal, or "" for an empty field
  };
  // A refusal says what is wrong with the text, not only that it is unreadable.
  auto illisible = [](const std::string& pourquoi) {
    return "Prix TTC : montant illisible, " + pourquoi + " (exemple : 1 250 000,50).";
  };
  // The bound has thirteen digits before the comma: 9 999 999 999 999,99 is accepted below and
  // 10000000000000 gets this message. Its groups are joined by no-break spaces, which a plain
  // space would not match.
  const std::string hors = "Prix TTC : montant hors limites (de 0,00 à 9" + NB + "999" + NB + "999" + NB + "999" + NB +
                           "999,99).";
  const std::string non_numerique = "caractère non numérique ";
  // Excess decimals depend on the format: an amount refuses 0,005, while a quantity rounds 0.0001
  // to 0.000 and a whole number reads 60,4 as 60. A minus sign without montant(true) is reported
  // as out of bounds, not as a misplaced sign.
  const std::vector<Cas> cas{
      {"590 000", montant(), "590000.00"},
      {"1 000 000,50", montant(), "1000000.50"},
      {"1" + NB + "000" + NB + "000,5", montant(), "1000000.50"},
      {"1" + NNB + "250" + NNB + "000,50", montant(), "1250000.50"},
      {"1" + NNB + "250,5" + NNB, montant(), "1250.50"},
      {"  1250000.50  ", montant(), "1250000.50"},
      {"800" + NB + "000,00", montant(), "800000.00"},  // a prefilled field reads back unchanged
      {",5", montant(), "0.50"},
      {"-12", montant(true), "-12.00"},
      {"", montant(), ""},
      {"   ", montant(), ""},
      {"abc", montant(), illisible(non_numerique + "« a »")},
      {"12a", montant(), illisible(non_numerique + "« a »")},
      {"800 000 F", montant(), illisible(non_numerique + "« F »")},
      {"12 €", montant(), illisible(non_numerique + "« € »")},
      {"1.250,50", montant(), illisible("plusieurs séparateurs décimaux")},
      {"1,250.50", montant(), illisible("plusieurs séparateurs décimaux")},
      {"1,2,3", montant(), illisible("plusieurs séparateurs décimaux")},
      {"inf", montant(), illisible(non_numerique + "« i »")},
      {"nan", montant(), illisible(non_numerique + "« n »")},
      {"1e400", montant(), illisible(non_numerique + "« e »")},
      {"- 5", montant(true), illisible("séparateur de milliers mal placé")},
      {"1 ,5", montant(), illisible("séparateur de milliers mal placé")},
      {"12 34", montant(), illisible("séparateur de milliers mal placé")},
      {"1250 000", montant(), illisible("séparateur de milliers mal placé")},
      {"1" + NB + "000,5 0", montant(), illisible("séparateur de milliers mal placé")},
      {"1  000", montant(), illisible("séparateur de milliers mal placé")},
      {"12-", montant(true), illisible("signe mal placé")},
      {"-", montant(true), illisible("aucun chiffre")},
      {"1\t000", montant(), illisible("caractère de contrôle")},
      // « 1.250 » is one thousand two hundred and fifty to some: never read as 1,25.
      {"1.250", montant(), "Prix TTC : montant illisible, trop de décimales (2 au plus)."},
      {"0,005", montant(), "Prix TTC : montant illisible, trop de décimales (2 au plus)."},
      {"12,500", montant(), "Prix TTC : montant illisible, trop de décimales (2 au plus)."},
      {"-12", montant(), hors},
      {"10000000000000", montant(), hors},
      {"9 999 999 999 999,99", montant(), "9999999999999.99"},
      {"99999999999999999999999999999999999999", montant(), hors},
      {"3,6", taux(), "3.6000"},
      {"18", taux(), "18.0000"},
      {"101", taux(), "Prix TTC : taux hors limites (de 0 à 100)."},
      {"173,33", quantite(2), "173.33"},
      {"0.0001", quantite(), "0.000"},  // the caller refuses a quantity that rounds to zero
      {"1e20", quantite(), "Prix TTC : quantité illisible, caractère non numérique « e » (exemple : 1 500,5)."},
      {"100 000", entier(1, 1200, "durée"), "Prix TTC : durée hors limites (de 1 à 1" + NB + "200)."},
      {"60", entier(1, 1200, "durée"), "60"},
      {"60,4", entier(1, 1200, "durée"), "60"},
  };
  for (const auto& k : cas) {
    auto lu = lire(k.texte, k.format, "Prix TTC");
    // An empty field has neither value nor message, so it falls through to an empty error string
    // and matches the "" cases.
    const std::string obtenu = lu.valeur ? lu.valeur->texte() : lu.erreur;
    EXPECT_EQ(obtenu, k.attendu) << "« " << k.texte << " »";
    // Holds both ways: blank input must report itself empty, and a refusal must not, or a caller
    // would take bad text for a field left blank.
    EXPECT_EQ(lu.vide(), k.attendu.empty()) << k.texte;
  }
}

TEST(Nombres, LectureDUnCorpsJson) {
  struct Cas {
    nlohmann::json valeur;
    std::string attendu;
  };
  // The number 1e20 is refused for its size, whereas the text "1e20" in the table above is refused
  // for its letter. JSON null counts as an empty field; a boolean or an array is unreadable.
  const std::vector<Cas> cas{
      {3, "3.000"},
      {1.5, "1.500"},
      {"2,25", "2.250"},
      {nullptr, ""},
      {1e20, "Quantité : quantité hors limites (de 0 à 999" + NB + "999" + NB + "999)."},
      {0.1 + 0.2, "0.300"},  // a JSON number is rounded to the field's decimals, not refused
      {true, "Quantité : quantité illisible (exemple : 1 500,5)."},
      {nlohmann::json::array(), "Quantité : quantité illisible (exemple : 1 500,5)."},
  };
  for (const auto& k : cas) {
    auto lu = lire_json(k.valeur, quantite(), "Quantité");
    EXPECT_EQ(lu.valeur ? lu.valeur->texte() : lu.erreur, k.attendu) << k.valeur.dump();
  }
}

TEST(Nombres, AffichageMaison) {
  struct Cas {
    std::string valeur;
    int decimales;
    std::string attendu;
  };
  // The decimals given are a maximum: 173.330 at three shows 173,33. Rounding comes before the
  // sign is settled, so -0.001 at two decimals shows 0 and not -0.
  for (const auto& k : std::vector<Cas>{{"1500", 3, "1" + NB + "500"},
                                        {"173.330", 3, "173,33"},
                                        {"3.6000", 4, "3,6"},
                                        {"1234567.5", 2, "1" + NB + "234" + NB + "567,5"},
                                        {"-0.001", 2, "0"},
                                        {"-1500.25", 2, "-1" + NB + "500,25"}})
    EXPECT_EQ(fmt_nombre(*Decimal::lire(k.valeur), k.decimales), k.attendu) << k.valeur;
  EXPECT_EQ(fmt_taux(*Decimal::lire("18.000")), "18" + NB + "%");
  EXPECT_EQ(fmt_taux(*Decimal::lire("3.6")), "3,6" + NB + "%");
  // A form's amount shows the house way and reads back to the same centimes.
  const Montant m = Montant::depuis_centimes(80000000);
  // Unlike fmt_nombre, a form field keeps its two decimals even when they are zeros.
  EXPECT_EQ(valeur_champ_montant(m), "800" + NB + "000,00");
  EXPECT_EQ(en_montant(*lire(valeur_champ_montant(m), montant(), "Valeur").valeur), m);
}

}  // namespace
