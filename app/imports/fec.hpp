// The FEC (Fichier des Écritures Comptables): its 18 columns, the value formats, the rows made
// from entry lines, the flat ISO-8859-15 file, the workbook variant for reading, the notice and
// the names. The rows are streamed from one query, as the database hands them over, into a file
// on disk, so that a year of a million lines never sits in memory.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::imports {

using Date = std::chrono::year_month_day;

// The 18 columns and their descriptions, in file order.
const std::vector<std::pair<std::string, std::string>>& FEC_CHAMPS_DESCRIPTION();

using LigneFec = std::array<std::string, 18>;

// "AAAAMMJJ"; empty for none.
std::string fmt_date_fec(std::optional<Date> d);
// "12,50", "-7,00", "0,00".
std::string fmt_montant_fec(std::optional<Montant> m);
// Tabs, CR and LF become blanks, then the white space at both ends goes (U+00A0 included).
std::string sanitize_fec(std::string_view v);
// UTF-8 to ISO-8859-15, each character it cannot hold written as its nearest equivalent
// (« — » → « - », « ’ » → « ' », « “ » → « " », « … » → « ... »), never "?".
std::string vers_latin9(std::string_view utf8);

// What one entry line gives to its FEC row. Texts are views of UTF-8 text owned elsewhere, valid
// while it lives; an empty text counts as none.
struct SourceLigneFec {
  std::string_view journal_code, journal_libelle;
  // The entry's EcritureNum, unique in the file and growing with the dates: its validation number
  // once validated, a draft numbered after the year's validated entries (parcourir_fec).
  int64_t ecriture_id = 0;
  Date date_ecriture{};
  std::optional<std::string_view> numero_piece, libelle_ecriture, lettrage_ecriture;
  std::optional<Date> date_creation;
  // A validated entry's validation day: its ValidDate (none for a draft).
  std::optional<Date> date_validation;
  // The line's account (none when missing) and, for an auxiliary with a parent, the parent.
  std::optional<std::pair<std::string_view, std::string_view>> compte, parent;
  std::optional<std::string_view> piece_1, lettrage;
  Montant debit, credit;
};
LigneFec ligne_fec(const SourceLigneFec& s);

// Record of the flat file: the fields joined by tab, then LF; in ISO-8859-15.
std::string enregistrement_fec(const LigneFec& l);
// Appends to `sortie` the record of the row of `s`: the bytes of enregistrement_fec(ligne_fec(s)),
// without building the row.
void ajouter_enregistrement_fec(std::string& sortie, const SourceLigneFec& s);

// The attachments of the exported lines: name in the archive → stored path, in first-added order.
struct PiecesFec {
  std::vector<std::pair<std::string, std::string>> ordre;
  std::map<std::string, std::size_t> index;
  // A line's candidate file; a name already taken by another path becomes "<ligne_id>_<nom>",
  // and further suffixes keep it unique: no attachment replaces another.
  void ajouter(int64_t ligne_id, const std::string& nom, const std::string& chemin);
};

// Streams the rows of the lines of the entries of `exercice_id` dated within [debut, fin], by
// date then entry id, each entry's lines by `ordre`, to `ecrire` (the source is valid during the
// call only; `ecrire` must not use `c`). With `pieces`, also lists the attachments whose stored
// file `existe` reports present, asked after the walk. One query; the rows are never all in memory. Returns the number of entries exported
// (an entry without lines gives no row). Reads only.
int64_t parcourir_fec(db::Connexion& c, int64_t societe_id, int64_t exercice_id, Date debut, Date fin,
                      const std::function<void(const SourceLigneFec&)>& ecrire, PiecesFec* pieces,
                      const std::function<bool(const std::string&)>& existe);

// The IFU reduced to its letters and digits.
std::string ifu_nettoye(std::string_view ifu);
// "FEC_<ifu>_<AAAAMMJJ of the year's end>", with "_PARTIEL_<start>_<end>" for a partial period.
std::string base_nom_fec(std::string_view ifu, Date fin_exercice, std::optional<std::pair<Date, Date>> partiel);

struct InfosNotice {
  std::string raison_sociale;
  std::optional<std::string> ifu;
  std::string code_exercice;
  Date fin_exercice{}, debut{}, fin{};
  bool partiel = false;
  std::string nom_fichier_fec;
};
// The notice: UTF-8 with byte-order mark, lines ended by LF (33 lines, 34 for a partial period).
std::string generer_notice(const InfosNotice& i);

}  // namespace sorvane::imports
