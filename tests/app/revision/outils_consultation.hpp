// What the tests of the account consultation share: the entry-page société (2023 closed, 2024
// open and the session's year, 2025 open) with helpers that post two-line entries, find their
// lines and call the consultation's JSON endpoints.
#pragma once

#include <string>

#include "tests/app/saisie/outils_saisie.hpp"

namespace sorvane::test {

struct ConsultationTest : SaisieTest {
  // With `surcharges` of an on-line service, the société's rows live in the shared database.
  explicit ConsultationTest(const json& surcharges = json::object()) : SaisieTest(surcharges) {
    base().executer("UPDATE comptes SET type_compte = 'Actif' WHERE numero = '41100000'");
  }

  // An OD entry: `debit` on account `a`, credit on account `b` (amounts as JSON values).
  int64_t ecr(const std::string& a, json debit, const std::string& b, const std::string& date = "2024-03-15",
              const std::string& journal = "OD") {
    return valider_ok(ecriture(journal, date, {ligne(a, debit, nullptr, "Débit " + a), ligne(b, nullptr, debit, "Crédit " + b)}));
  }
  int64_t ligne_de(int64_t ecriture_id, const std::string& compte) {
    return base().scalaire<int64_t>("SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?",
                                    {ecriture_id, comptes.at(compte)});
  }
  std::optional<std::string> code_ligne(int64_t ligne_id) {
    return base().scalaire<std::optional<std::string>>("SELECT lettrage FROM ecriture_lignes WHERE id = ?", {ligne_id});
  }
  // A simple entry of the older form, written straight into the file.
  int64_t simple(const std::string& debit, const std::string& credit, int64_t centimes,
                 std::optional<std::string> lettrage = std::nullopt, const std::string& date = "2024-03-10") {
    return base().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, compte_debit_id, "
        "compte_credit_id, montant, lettrage) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {sid, ex2024, journaux.at("OD"), date, "Ancienne écriture", comptes.at(debit), comptes.at(credit), centimes, lettrage});
  }
  json item_ligne(int64_t ecriture_id, int64_t ligne_id) {
    return {{"ecriture_id", ecriture_id}, {"is_multi", true}, {"ligne_id", ligne_id}};
  }
  json api(const std::string& chemin, json corps, int statut = 200) {
    auto r = client.post_json(chemin, corps);
    EXPECT_EQ(r.statut, statut) << chemin << " " << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  json lettrer(const std::string& compte, json lignes, bool partiel = false) {
    return api(partiel ? "/api/ecritures/lettrer-partiel" : "/api/ecritures/lettrer",
               {{"societe_id", sid}, {"compte_id", comptes.at(compte)}, {"lignes", lignes}});
  }
  static std::string erreur(const json& j) { return j.value("error", std::string("<succès>")); }

  // ---- the edit dialog of one entry
  json lignes_dialogue(int64_t id, int statut = 200) {
    auto r = client.get("/api/ecriture/" + std::to_string(id) + "/lignes");
    EXPECT_EQ(r.statut, statut) << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  json modifier_dialogue(int64_t id, json corps, int statut = 200) {
    return api("/api/ecriture/" + std::to_string(id) + "/modifier", corps, statut);
  }
  // The dialog's body for an entry as it stands (the lines exactly as the dialog gets them).
  json corps_de(int64_t id) {
    auto l = lignes_dialogue(id);
    return {{"journal_id", l["journal_id"]}, {"date_ecriture", l["date"]}, {"lignes", l["lignes"]}};
  }
  // Everything of the books a refused correction must leave as it was, the notes and files of
  // the lines included.
  std::string empreinte() {
    std::string e;
    for (const auto& l : base().lignes("SELECT CAST(id AS TEXT) || '|' || CAST(journal_id AS TEXT) || '|' || CAST(date_ecriture AS TEXT) "
                                       "|| '|' || COALESCE(lettrage, '-') || '|' || CAST(exercice_id AS TEXT) || '|' || "
                                       "CAST(COALESCE(compte_debit_id, 0) AS TEXT) || '|' || CAST(montant AS TEXT) FROM ecritures ORDER BY id"))
      e += l.get<std::string>(0) + ";";
    for (const auto& l : base().lignes("SELECT CAST(id AS TEXT) || '|' || CAST(compte_id AS TEXT) || '|' || "
                                       "CAST(debit AS TEXT) || '|' || CAST(credit AS TEXT) || '|' || COALESCE(lettrage, '-') "
                                       "|| '|' || CAST(ordre AS TEXT) || '|' || libelle FROM ecriture_lignes ORDER BY id"))
      e += l.get<std::string>(0) + ";";
    for (const char* table : {"ligne_commentaires", "ligne_pieces_jointes"})
      for (const auto& l : base().lignes(std::string("SELECT CAST(id AS TEXT) || '|' || CAST(COALESCE(ligne_id, 0) AS TEXT) || '|' || "
                                                     "CAST(COALESCE(ecriture_id, 0) AS TEXT) FROM ") + table + " ORDER BY id"))
        e += l.get<std::string>(0) + ";";
    return e;
  }
};

}  // namespace sorvane::test
