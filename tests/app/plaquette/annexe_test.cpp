// The generated notes as a document, on SQLite and PostgreSQL: the société and fiscal-year
// lookups, every section of an empty year, the escaping of the société's texts, the length of
// the period, and the equity section with and without partners.
#include <gtest/gtest.h>

#include <regex>

#include "app/plaquette/annexe.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using plaquette::generer_modele_annexe;

const std::string TD = "<td style=\"border:1px solid #ddd;padding:4px;\">";
const std::string NB = "\u00a0";

std::size_t occurrences(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  for (auto i = texte.find(motif); i != std::string::npos; i = texte.find(motif, i + motif.size())) ++n;
  return n;
}

// The HTML of the table that follows the heading `titre`.
std::string table_apres(const std::string& html, const std::string& titre) {
  const auto debut = html.find("<table", html.find(titre));
  return html.substr(debut, html.find("</table>", debut) - debut);
}

class Annexe : public LivresSociete {};

TEST_P(Annexe, SocieteEtExercice) {
  EXPECT_EQ(generer_modele_annexe(c(), 99, exercice()), "");
  EXPECT_EQ(generer_modele_annexe(c(), 0, 0), "");
  // No fiscal year, an unknown one, or another société's: the model without data.
  for (int64_t ex : {int64_t{0}, int64_t{987}, exercice(2)}) {
    const auto html = generer_modele_annexe(c(), 1, ex);
    EXPECT_NE(html.find("<h2 style=\"text-align:center;\">ANNEXE AUX ÉTATS FINANCIERS</h2>"), std::string::npos);
    EXPECT_NE(html.find("Entité : <strong>Société 1</strong>"), std::string::npos);
    EXPECT_NE(html.find("<em>Aucun exercice actif. Veuillez activer un exercice pour générer l'annexe.</em>"),
              std::string::npos);
    EXPECT_EQ(html.find("<h3>"), std::string::npos) << ex;
  }
}

TEST_P(Annexe, ExerciceSansEcriture) {
  const auto html = generer_modele_annexe(c(), 1, exercice());
  EXPECT_TRUE(html.starts_with("<h2 style=\"text-align:center;\">ANNEXE AUX ÉTATS FINANCIERS</h2>\n"
                               "<p style=\"text-align:center;\">Exercice clos le : <strong>31/12/2024</strong></p>\n"
                               "<p style=\"text-align:center;\">Entité : <strong>Société 1</strong></p>\n"));
  EXPECT_NE(html.find("l'exercice allant du <strong>01/01/2024</strong> au <strong>31/12/2024</strong>, soit une "
                      "durée de 12 mois.</p>"),
            std::string::npos);
  // Sixteen numbered sections in order, the document ending with the last paragraph.
  std::size_t pos = 0;
  for (int n = 1; n <= 16; ++n) {
    pos = html.find("<h3>" + std::to_string(n) + ". ", pos);
    ASSERT_NE(pos, std::string::npos) << n;
  }
  EXPECT_TRUE(html.ends_with("entre la date de clôture et la date d'arrêté des comptes.</p>\n"));
  EXPECT_EQ(occurrences(html, "<h3>"), 16u);
  EXPECT_EQ(html.find("<html"), std::string::npos);
  // Sections 4 to 8: every rubric row present, every amount 0,00.
  struct Section {
    std::string titre;
    std::vector<std::string> rubriques;
    std::size_t colonnes;
  };
  for (const auto& s : std::vector<Section>{
           {"4. Tableau des immobilisations",
            {"Immobilisations incorporelles", "Terrains", "Bâtiments, installations techniques et agencements",
             "Matériel et outillage", "Matériel de transport", "Autres immobilisations corporelles"},
            4},
           {"5. Tableau des amortissements", {"Immobilisations incorporelles", "Immobilisations corporelles"}, 4},
           {"6. Stocks", {"Matières premières", "Marchandises", "Produits finis", "En-cours"}, 3},
           {"7. Créances", {"Clients", "État", "Personnel", "Autres débiteurs"}, 3},
           {"8. Trésorerie", {"Banques", "Caisse"}, 2},
           {"11. Dettes", {"Emprunts", "Fournisseurs", "État", "Organismes sociaux", "Autres dettes"}, 3},
           {"12. Chiffre d'affaires", {"Ventes de marchandises", "Production vendue", "Prestations de services"}, 1},
       }) {
    const auto table = table_apres(html, s.titre);
    std::size_t rang = 0;
    for (const auto& r : s.rubriques) {
      rang = table.find("<tr>" + TD + r + "</td>", rang);
      EXPECT_NE(rang, std::string::npos) << s.titre << " : " << r;
    }
    EXPECT_EQ(occurrences(table, "<tr>"), s.rubriques.size()) << s.titre;
    // Every cell of the body rows and the TOTAL row but the labels: 0,00.
    EXPECT_EQ(occurrences(table, ">0,00<"), (s.rubriques.size() + 1) * s.colonnes) << s.titre;
    EXPECT_EQ(occurrences(table, "<strong>TOTAL</strong>"), 1u) << s.titre;
    // One cell per column title in every row.
    const auto titres = occurrences(table, "<th ");
    EXPECT_EQ(occurrences(table, "<td ") + occurrences(table, "<th "), titres * (s.rubriques.size() + 2)) << s.titre;
  }
  EXPECT_NE(html.find("<th style=\"border:1px solid #ddd;padding:6px;\">&lt; 1 an</th>"), std::string::npos);
  // Results of a zero statement; no staff: three zero rows and a total of 0.
  EXPECT_NE(html.find("<tr style=\"background:#e8f0fe;\">" + TD + "<strong>Résultat net</strong></td>" + TD +
                      "<strong>0,00</strong></td></tr>"),
            std::string::npos);
  EXPECT_EQ(html.find("Statut non renseigné"), std::string::npos);
  EXPECT_NE(html.find("<tr>" + TD + "Ouvriers</td>" + TD + "0</td></tr>\n<tr style=\"background:#e8f0fe;\">" + TD +
                      "<strong>TOTAL</strong></td>" + TD + "<strong>0</strong></td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("Salariés présents au 31/12/2024 d'après les fiches salariés"), std::string::npos);
  // Société without capital nor parts, without partners: "-", and a nominal value of 0,00.
  EXPECT_NE(html.find("<p>Capital social : <strong>-</strong></p>"), std::string::npos);
  EXPECT_NE(html.find("<tr>" + TD + "Parts sociales / actions</td>" + TD + "0,00</td>" + TD + "0,00</td></tr>"),
            std::string::npos);
}

TEST_P(Annexe, TextesEchappesEtDureeDeLaPeriode) {
  c().executer("UPDATE societes SET raison_sociale = ? WHERE id = 1", {std::string("A&B <script>\nSARL")});
  const int64_t ex = exercice_de("2023-2024", 2023y / 7 / 1, 2024y / 12 / 31);
  Associe a;
  a.nom = "<b>Dupont</b>";
  a.prenom = "Jean\nPaul";
  a.qualite = "Gérant & associé";
  db::inserer(c(), p, a);
  const auto html = generer_modele_annexe(c(), 1, ex);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("Entité : <strong>A&amp;B &lt;script&gt;<br>SARL</strong>"), std::string::npos);
  EXPECT_NE(html.find("La société <strong>A&amp;B &lt;script&gt;<br>SARL</strong> exerce"), std::string::npos);
  EXPECT_NE(html.find(TD + "&lt;b&gt;Dupont&lt;/b&gt; Jean<br>Paul</td>" + TD + "Gérant &amp; associé</td>"),
            std::string::npos);
  EXPECT_NE(html.find("au <strong>31/12/2024</strong>, soit une durée de 18 mois.</p>"), std::string::npos);
  EXPECT_NE(html.find("du <strong>01/07/2023</strong>"), std::string::npos);
}

TEST_P(Annexe, CapitalAvecEtSansAssocies) {
  c().executer("UPDATE societes SET capital_social = ?, nombre_parts = ? WHERE id = 1", {m(100000000), 100});
  const auto sans = generer_modele_annexe(c(), 1, exercice());
  EXPECT_NE(table_apres(sans, "9.1 Composition du capital")
                .find("<tr>" + TD + "Parts sociales / actions</td>" + TD + "100,00</td>" + TD + "10" + NB +
                      "000,00</td></tr>"),
            std::string::npos);

  for (auto [nom, parts, qualite] : std::vector<std::tuple<std::string, int, std::optional<std::string>>>{
           {"Beta", 40, std::nullopt}, {"Alpha", 60, "Gérant"}}) {
    Associe a;
    a.nom = nom;
    a.nombre_parts = parts;
    a.qualite = qualite;
    db::inserer(c(), p, a);
  }
  const auto html = generer_modele_annexe(c(), 1, exercice());
  EXPECT_NE(html.find("<p>Capital social : <strong>1" + NB + "000" + NB + "000,00</strong></p>"), std::string::npos);
  const auto table = table_apres(html, "9.1 Composition du capital");
  EXPECT_NE(table.find("<tr>" + TD + "Alpha</td>" + TD + "Gérant</td>" + TD + "60</td>" + TD + "60.00%</td></tr>\n<tr>" +
                       TD + "Beta</td>" + TD + "-</td>" + TD + "40</td>" + TD + "40.00%</td></tr>\n"
                       "<tr style=\"background:#e8f0fe;\"><td style=\"border:1px solid #ddd;padding:4px;\" colspan=\"2\">"
                       "<strong>TOTAL — Capital : 1" + NB + "000" + NB + "000,00</strong></td>" + TD + "<strong>100,00</strong></td>" +
                       TD + "<strong>100,00</strong></td></tr>"),
            std::string::npos)
      << table;

  // Percentages are not adjusted to make 100; without société parts every partner has 0.00%.
  c().executer("DELETE FROM associes WHERE societe_id = 1");
  c().executer("UPDATE societes SET nombre_parts = 3 WHERE id = 1");
  for (std::string nom : {"A", "B", "C"}) {
    Associe a;
    a.nom = nom;
    a.nombre_parts = 1;
    db::inserer(c(), p, a);
  }
  EXPECT_EQ(occurrences(generer_modele_annexe(c(), 1, exercice()), ">33.33%<"), 3u);
  c().executer("UPDATE societes SET nombre_parts = NULL, capital_social = NULL WHERE id = 1");
  const auto sans_parts = generer_modele_annexe(c(), 1, exercice());
  EXPECT_EQ(occurrences(sans_parts, ">0.00%<"), 3u);
  EXPECT_NE(sans_parts.find("<strong>TOTAL — Capital : -</strong>"), std::string::npos);
}

TEST_P(Annexe, ResultatsFinancierHaoEtImpot) {
  const int64_t od = journal("OD");
  std::map<std::string, int64_t> comptes;
  for (std::string n : {"52100000", "77100000", "67100000", "82100000", "81100000", "89100000"}) comptes[n] = compte(n);
  // Against the bank, in francs: debit when positive.
  for (auto [numero, francs] : std::vector<std::pair<std::string, int64_t>>{
           {"77100000", -1'000}, {"67100000", 300}, {"82100000", -500}, {"81100000", 200}, {"89100000", 100}})
    saisir(od, exercice(), 2024y / 6 / 1,
           {ligne(comptes[numero], francs > 0 ? francs * 100 : 0, francs < 0 ? -francs * 100 : 0),
            ligne(comptes["52100000"], francs < 0 ? -francs * 100 : 0, francs > 0 ? francs * 100 : 0)});
  const auto html = generer_modele_annexe(c(), 1, exercice());
  auto resultat = [&](const std::string& titre, const std::string& l1, const std::string& v1, const std::string& l2,
                      const std::string& v2, const std::string& lr, const std::string& vr) {
    EXPECT_NE(table_apres(html, titre).find("<tr>" + TD + l1 + "</td>" + TD + v1 + "</td></tr>\n<tr>" + TD + l2 +
                                            "</td>" + TD + v2 + "</td></tr>\n<tr style=\"background:#e8f0fe;\">" + TD +
                                            "<strong>" + lr + "</strong></td>" + TD + "<strong>" + vr +
                                            "</strong></td></tr>"),
              std::string::npos)
        << titre;
  };
  resultat("13. Résultat financier", "Produits financiers", "1" + NB + "000,00", "Charges financières", "300,00",
           "Résultat financier", "700,00");
  resultat("14. Résultat hors activités ordinaires", "Produits HAO", "500,00", "Charges HAO", "200,00", "Résultat HAO",
           "300,00");
  // The net result is the statement's own; the tax is added back above it.
  resultat("15. Impôt sur le résultat", "Résultat avant impôt", "1" + NB + "000,00", "Impôt sur le résultat", "100,00",
           "Résultat net", "900,00");
}

SORVANE_SUR_LES_DEUX_BASES(Annexe);

}  // namespace
}  // namespace sorvane::test_societe
