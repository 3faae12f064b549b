// What the import and FEC tests share: a société opened by the cabinet's administrator with its
// fiscal year 2024 selected, uploads of files, and the rows read back.
#pragma once

#include <zip.h>

#include <iterator>
#include <map>

#include "tests/app/plan_comptable/outils_plan.hpp"

namespace sorvane::test {

struct ImportsTest : PlanTest {
  std::string racine;
  int64_t ex24 = 0;
  explicit ImportsTest(const nlohmann::json& surcharges = nlohmann::json::object())
      : PlanTest("Kora Distribution", surcharges) {
    racine = url + "/imports";
    t.app->route("/_test/exercice/<int:eid>", "_test_exercice", [](web::Contexte& ctx) {
      ctx.session.fixer("exercice_id", *ctx.arg_entier("eid"));
      return web::Reponse::texte("ok");
    });
    ex24 = nombre("SELECT id FROM exercices WHERE societe_id = ?", {id});
    c.get("/_test/exercice/" + std::to_string(ex24));
  }
  web::Reponse envoyer(const std::string& chemin, const std::string& nom, const std::string& contenu,
                       const std::vector<std::pair<std::string, std::string>>& champs = {}) {
    web::Requete req;
    req.methode = "POST";
    req.chemin = chemin;
    for (const auto& [k, v] : champs) req.form.ajouter(k, v);
    req.fichiers.push_back({"fichier", nom, "text/csv", contenu});
    return c.envoyer(req);
  }
  // The body of an answer, held or sent from a file (the FEC archives are).
  static std::string contenu(const web::Reponse& r) {
    if (!r.flux) return r.corps;
    return std::string(std::istreambuf_iterator<char>(*r.flux), {});
  }
  // Uploads to one importer ("ecritures", "fec", "journaux"...) and returns the flash messages.
  std::vector<std::string> importer(const std::string& type, const std::string& contenu,
                                    const std::string& nom = "f.csv",
                                    const std::vector<std::pair<std::string, std::string>>& champs = {}) {
    auto r = envoyer(racine + "/" + type, nom, contenu, champs);
    EXPECT_EQ(r.statut, 302);
    return flashes(c);
  }
};

inline const std::string ENTETE_ECRITURES =
    "Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;Debit;Credit;Piece_1;"
    "Piece_2;Echeance;Code_Lettrage\n";

// One row of the entries layout: date, journal, account, debit, credit, piece, lettering.
inline std::string ligne_ecriture(const std::string& date, const std::string& journal, const std::string& compte,
                                  const std::string& debit, const std::string& credit, const std::string& piece = "",
                                  const std::string& lettrage = "") {
  return date + ";" + journal + ";Libellé " + compte + ";" + compte + ";;Compte " + compte + ";;" + debit + ";" + credit +
         ";" + piece + ";;;" + lettrage + "\n";
}

// The members of a ZIP archive held in memory: name → bytes (`ordre` gets the names in order).
inline std::map<std::string, std::string> membres(const std::string& octets, std::vector<std::string>* ordre = nullptr) {
  std::map<std::string, std::string> m;
  zip_error_t e;
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &e);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &e);
  if (!z) return m;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string contenu(st.size, '\0');
    auto* f = zip_fopen_index(z, i, 0);
    zip_fread(f, contenu.data(), st.size);
    zip_fclose(f);
    m[st.name] = contenu;
    if (ordre) ordre->push_back(st.name);
  }
  zip_discard(z);
  return m;
}

}  // namespace sorvane::test
