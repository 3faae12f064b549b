// A posted entry read once into its record: each refusal lands where the checks against the
// société's rows expect it (the shape before the fiscal year's check, the lines before the
// journal's and accounts', the documents last), and what the reads made ahead use is read even
// from a refused body.

#include <gtest/gtest.h>

#include "app/saisie/lecture.hpp"

using nlohmann::json;
using sorvane::Montant;
using sorvane::saisie::lire_ecriture;

namespace {

// Small json bodies go through lire_ecriture and the record that comes back is checked, with no
// database involved. The first test runs a table of bad bodies against three separate refusal
// slots (shape, lines, documents), and one body may fill two of them. The second reads a body with
// one bad amount, mends that amount and reads it again for the values. The helpers take raw json
// so that a case can put null, text or a number in a field.
json ligne(json compte, json debit, json credit, json libelle = "Achat") {
  return {{"compte_id", compte}, {"debit", debit}, {"credit", credit}, {"libelle", libelle}};
}

// The default journal and date are readable ones, so a case replaces just the field it wants
// refused.
json corps(json lignes, json journal = 3, json date = "2024-03-05") {
  return {{"journal_id", journal}, {"date_ecriture", date}, {"lignes", lignes}};
}

TEST(LectureEcriture, ChaqueRefusEstDitASaPlace) {
  const json equilibrees = json::array({ligne(10, "1500", 0), ligne(11, 0, "1500")});
  struct Cas {
    const char* quoi;
    json corps;
    const char* forme;
    const char* lignes;
    const char* documents;
  };
  // One unreadable id refuses the whole list, even beside a readable 4; the balanced lines keep
  // the two other slots empty.
  json docs_faux = corps(equilibrees);
  docs_faux["document_ids"] = json::array({4, "x"});
  // The single document_id key is checked like the list, and a bad line does not stop that check.
  json ligne_et_docs_fausses = corps(json::array({ligne(10, "abc", 0)}));
  ligne_et_docs_fausses["document_id"] = "x";
  const Cas cas[] = {
      {"pas un objet", json::array(), "Données de l'écriture illisibles", nullptr, nullptr},
      {"sans journal", corps(equilibrees, 0), "Veuillez sélectionner un journal", nullptr, nullptr},
      {"sans date", corps(equilibrees, 3, ""), "Veuillez saisir une date", nullptr, nullptr},
      {"lignes vides", corps(json::array()), "Aucune ligne saisie", nullptr, nullptr},
      {"journal illisible", corps(equilibrees, "j3"), "Journal introuvable", nullptr, nullptr},
      // The shape is said first even when a line is wrong too.
      {"date impossible", corps(json::array({ligne(10, "abc", 0)}), 3, "2024-02-30"), "Date d'écriture invalide",
       "Ligne 1 : montant invalide", nullptr},
      {"ligne 2 sans compte", corps(json::array({ligne(10, "5", 0), ligne(nullptr, 0, "5")})), nullptr,
       "Ligne 2 : compte manquant", nullptr},
      {"libellé blanc", corps(json::array({ligne(10, "5", 0, " \t")})), nullptr, "Ligne 1 : libellé manquant", nullptr},
      {"déséquilibre aux décimales tapées", corps(json::array({ligne(10, "1000.50", 0), ligne(11, 0, "1500")})), nullptr,
       "L'écriture n'est pas équilibrée. Débit : 1000.50, Crédit : 1500", nullptr},
      {"document illisible", docs_faux, nullptr, nullptr, "Document introuvable"},
      {"ligne et document faux", ligne_et_docs_fausses, nullptr, "Ligne 1 : montant invalide", "Document introuvable"},
  };
  // A null expectation demands an empty slot; it does not mean the slot goes unchecked.
  auto egal = [](const std::optional<std::string>& lu, const char* attendu) {
    return attendu ? lu == std::string(attendu) : !lu.has_value();
  };
  for (const auto& c : cas) {
    auto e = lire_ecriture(c.corps);
    EXPECT_TRUE(egal(e.refus, c.forme)) << c.quoi << " : " << e.refus.value_or("(aucun)");
    EXPECT_TRUE(egal(e.refus_lignes, c.lignes)) << c.quoi << " : " << e.refus_lignes.value_or("(aucun)");
    EXPECT_TRUE(egal(e.refus_documents, c.documents)) << c.quoi << " : " << e.refus_documents.value_or("(aucun)");
  }
}

TEST(LectureEcriture, LesChampsSontLusUneFois) {
  // Ids come as text or as numbers, and the date without leading zeros; both forms must be read.
  json b = corps(json::array({ligne("10", "1 000", 0), ligne(11, 0, 1000)}), "3", "2024-3-5");
  b["lignes"][0]["piece_1"] = "FA-12";
  b["lignes"][0]["id"] = 77;
  b["lignes"][1]["echeance"] = "2024-04-30";
  b["document_ids"] = json::array({9, "", "8"});
  // "1 000" is not an amount: the shape is fine, the first line is refused.
  auto refusee = lire_ecriture(b);
  EXPECT_FALSE(refusee.refus);
  EXPECT_EQ(refusee.refus_lignes, "Ligne 1 : montant invalide");
  EXPECT_EQ(refusee.journal_id, 3);
  ASSERT_TRUE(refusee.date);

  // 1000.00 as text now balances the numeric 1000 of the second line.
  b["lignes"][0]["debit"] = "1000.00";
  auto e = lire_ecriture(b);
  ASSERT_FALSE(e.refus || e.refus_lignes || e.refus_documents) << e.refus_lignes.value_or("");
  EXPECT_EQ(*e.date, std::chrono::year_month_day(std::chrono::year(2024), std::chrono::month(3), std::chrono::day(5)));
  ASSERT_EQ(e.lignes.size(), 2u);
  EXPECT_EQ(e.lignes[0].id_designe, 77);
  EXPECT_FALSE(e.lignes[1].id_designe);
  // Order counts from 0, while refusal messages count lines from 1.
  EXPECT_EQ(e.lignes[1].ligne.ordre, 1);
  EXPECT_TRUE(e.lignes[1].ligne.echeance);
  // The total is one side of the entry, 1000.00 or 100000 centimes, not debit plus credit.
  EXPECT_EQ(e.total, Montant::depuis_centimes(100000));
  EXPECT_EQ(e.numero_piece, "FA-12");
  EXPECT_EQ(e.libelle, "Achat");
  // The empty id is skipped without a refusal, and the others keep their order.
  EXPECT_EQ(e.documents, (std::vector<int64_t>{9, 8}));
  EXPECT_EQ(e.comptes(), (std::set<int64_t>{10, 11}));
}

}  // namespace
