// What users add to the monthly declarations beside the books: the settings of the VAT and AIB
// declarations (`parametres_declaration`), hand-entered corrections of fiscal lines of their
// annexes (`declaration_ligne_valeurs`) and the hand-entered fields of the CNSS annex line of a
// payslip (`cnss_ligne_valeurs`). Nothing stored here changes an entry, a line or a payslip.
//
// Manual values are text, one row per full key; an empty or blank value deletes the row, so no
// row holds an empty value. A value of a numeric field that does not read as a number is
// refused with a French message instead of being stored (it would silently count as 0).
// Helpers prepare rows and never commit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

// The two declaration types.
inline constexpr const char* TVA_DEDUCTIBLE = "tva_deductible";
inline constexpr const char* AIB_DEDUCTIBLE = "aib_deductible";

struct ParametresDeclaration {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string type_decl;
  std::optional<std::string> compte_ids;   // JSON array of integers, "[12, 15]"
  std::optional<std::string> journal_ids;  // JSON array of integers
  std::optional<std::string> note;
  std::optional<std::string> ref_piece = "piece_1";  // "piece_1" or "piece_2"
  std::optional<std::string> taux;  // VAT rate in percent, 3 decimals ("18.000"); VAT only
  std::optional<Horodatage> updated_at = maintenant_utc();

  static const db::Table<ParametresDeclaration>& table();
};

// The JSON text of an id list, as stored: "[]", "[3]", "[3, 12]".
std::string ids_en_json(const std::vector<int64_t>& ids);
// The ids of a stored list; an empty, absent or unreadable text gives none.
std::vector<int64_t> ids_depuis_json(const std::optional<std::string>& json);

// What the settings dialog sends; the lists hold the received elements as text.
struct SaisieParametresDeclaration {
  std::vector<std::string> compte_ids;
  std::vector<std::string> journal_ids;
  std::optional<std::string> note;
  std::optional<std::string> ref_piece;
  std::optional<std::string> taux;
};

// Saves the settings of one declaration type (insert, or overwrite of the société's row):
// list elements made of digits only, in order, as integers; the note trimmed ("" when none);
// `ref_piece` "piece_1" unless "piece_2"; for VAT the rate read as a number (18 when absent,
// empty or unreadable), for AIB no rate. Refuses an unknown type. No commit.
ResultatModele enregistrer_parametres_declaration(db::Connexion& c, const db::Portee& p, const std::string& type_decl,
                                                  const SaisieParametresDeclaration& saisie);

// The société's settings row of a type, or nullopt.
std::optional<ParametresDeclaration> parametres_declaration(db::Connexion& c, const db::Portee& p,
                                                            const std::string& type_decl);

struct DeclarationLigneValeur {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string type_decl;
  int64_t ecriture_id = 0;
  std::optional<int64_t> ligne_id;  // empty for a simple entry
  std::string champ;
  std::optional<std::string> valeur;
  std::optional<Horodatage> updated_at = maintenant_utc();

  static const db::Table<DeclarationLigneValeur>& table();
};

// The six fields of a fiscal line that may be corrected, and whether each reads as a number.
bool est_champ_declaration(const std::string& champ);
bool champ_declaration_numerique(const std::string& champ);

// Writes (or, for an empty or blank value, deletes) the correction of one field of one fiscal
// line. The value is stored as received, untrimmed. Refused with nothing written: an unknown
// type or field, `taux` on an AIB line, an entry (or a line of it) that is not the société's,
// and a value of a numeric field (`base`, `taux`, `prorata`) that does not read as a number
// written with a point. No commit.
ResultatModele enregistrer_valeur_declaration(db::Connexion& c, const db::Portee& p, const std::string& type_decl,
                                              int64_t ecriture_id, std::optional<int64_t> ligne_id,
                                              const std::string& champ, const std::optional<std::string>& valeur);

// The corrections of a type for the given entries: (ecriture_id, ligne_id, champ) → valeur.
using CleValeurDeclaration = std::tuple<int64_t, std::optional<int64_t>, std::string>;
std::map<CleValeurDeclaration, std::string> valeurs_declaration(db::Connexion& c, const db::Portee& p,
                                                               const std::string& type_decl,
                                                               const std::vector<int64_t>& ecriture_ids);

struct CnssLigneValeur {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t bulletin_id = 0;
  std::string champ;
  std::optional<std::string> valeur;
  std::optional<Horodatage> updated_at = maintenant_utc();

  static const db::Table<CnssLigneValeur>& table();
};

// The nine editable fields of the CNSS annex line, in their list order.
const std::vector<std::string>& CHAMPS_CNSS();

// Writes (or, for an empty or blank value, deletes) one field of a payslip's CNSS annex line,
// trimmed. Refused with nothing written: an unknown field, a payslip that is not the
// société's, and a value of a numeric field (every field but `periode_rappel`) that does not
// read as a number once its spaces are removed and a comma taken as the decimal mark.
// No commit.
ResultatModele enregistrer_valeur_cnss(db::Connexion& c, const db::Portee& p, int64_t bulletin_id,
                                       const std::string& champ, const std::optional<std::string>& valeur);

// The values of the given payslips: bulletin_id → (champ → valeur).
std::map<int64_t, std::map<std::string, std::string>> valeurs_cnss(db::Connexion& c, const db::Portee& p,
                                                                   const std::vector<int64_t>& bulletin_ids);

}  // namespace sorvane
