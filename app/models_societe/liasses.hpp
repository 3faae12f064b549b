// Documents of a fiscal year written beside the books: the tax-return package
// (`liasses_fiscales`, one per société and year) with one text value per sheet and cell of the
// official workbook (`liasse_fiscale_valeurs`), and the two booklet documents of a year
// (`annexes`: "attestation" and "annexe", HTML as the editor sent it). Nothing stored here
// changes the books. Helpers prepare rows and never commit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct LiasseFiscale {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  std::string statut = "brouillon";
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();

  static const db::Table<LiasseFiscale>& table();
};

// The package of a fiscal year of the société, created as "brouillon" when it has none.
// nullopt when the year is not the société's. No commit.
std::optional<LiasseFiscale> liasse_de_l_exercice(db::Connexion& c, const db::Portee& p, int64_t exercice_id);

// Deletes a package with all its cell values. No commit.
bool supprimer_liasse(db::Connexion& c, const db::Portee& p, int64_t liasse_id);

struct LiasseFiscaleValeur {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t liasse_id = 0;
  std::string feuille;  // "BILAN", "NOTE 3A"…
  std::string cellule;  // "F12"
  std::optional<std::string> valeur;
  std::optional<Horodatage> updated_at = maintenant_utc();

  static const db::Table<LiasseFiscaleValeur>& table();
};

// A cell typed by the user: stored as received; an absent, empty or blank value deletes the
// cell's row. No commit.
void enregistrer_cellule_saisie(db::Connexion& c, const db::Portee& p, int64_t liasse_id, const std::string& feuille,
                                const std::string& cellule, const std::optional<std::string>& valeur);

// A value computed by the auto-fill: nothing, a number (integer or floating point) or a text.
using ValeurAuto = std::variant<std::monostate, int64_t, double, std::string>;

// The text the auto-fill stores for a value, or nullopt when it writes nothing: a number as its
// shortest decimal text ("12500", "12500.0" for a float, "0.005"), and "" when its absolute
// value is below 0.005; a text trimmed, nothing when that leaves it empty; nothing for no value.
std::optional<std::string> texte_valeur_auto(const ValeurAuto& v);

// Writes an auto-filled cell (see texte_valeur_auto); a value it does not write leaves the
// cell's row as it was. No commit.
void enregistrer_cellule_auto(db::Connexion& c, const db::Portee& p, int64_t liasse_id, const std::string& feuille,
                              const std::string& cellule, const ValeurAuto& valeur);

// The values of a package: feuille → (cellule → valeur).
std::map<std::string, std::map<std::string, std::string>> valeurs_liasse(db::Connexion& c, const db::Portee& p,
                                                                        int64_t liasse_id);

struct Annexe {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::optional<int64_t> exercice_id;
  std::string type_document;  // "attestation" or "annexe"
  std::string contenu;
  std::optional<Horodatage> updated_at = maintenant_utc();

  static const db::Table<Annexe>& table();
};

// The stored booklet document of a year, or nullopt (the page then shows its own model).
std::optional<Annexe> annexe_de(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                const std::string& type_document);

// Saves the document of a year as sent (insert or overwrite). Refused with "Exercice invalide
// ou manquant." when the year is not one of the société's, and for an unknown type. No commit.
ResultatModele enregistrer_annexe(db::Connexion& c, const db::Portee& p, std::optional<int64_t> exercice_id,
                                  const std::string& type_document, const std::string& contenu);

}  // namespace sorvane
