// Reading entries back for the entry screens: the entries of a selection with their lines,
// documents and lock state, the grouped counts of attachments and comments, and the entries
// export (one table of nine columns rendered as a workbook or a PDF of its own layout).
//
// Everything here reads the société file of the connection given and writes nothing. Lists of
// ids are sent to the database in slices, so any number of ids works on both dialects. Amounts
// handed to pages are doubles converted from the stored centimes.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane::saisie {

// One entry as the screens show it, with what its rows need.
struct EcritureChargee {
  Ecriture e;
  std::optional<std::string> journal_code;
  bool verrouillee = false;
  std::vector<EcritureLigne> lignes;     // in `ordre` order
  std::vector<Document> documents;       // documents_associes: direct first, then links, each once
};

// Loads the entries of these ids (any number, any order), with journals, fiscal-year locks,
// lines and documents in a fixed number of queries per slice of ids. The result follows `ids`.
std::vector<EcritureChargee> charger_ecritures(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids);
// Same, with the société's journals and fiscal years as the caller already read them.
std::vector<EcritureChargee> charger_ecritures(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids,
                                               const std::vector<Journal>& journaux, const std::vector<Exercice>& exercices);

// Files attached through the entry page and the legacy column: the entry's documents, or 1 for a
// legacy `piece_jointe` when it has none.
int64_t nb_pj_saisie(const EcritureChargee& e);

// Attachment and comment rows per entry (direct rows plus rows on its lines); entries without
// any are absent. Four grouped queries per slice of ids; none for an empty list.
std::pair<std::map<int64_t, int64_t>, std::map<int64_t, int64_t>> compter_pieces_et_commentaires(
    db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ecriture_ids);

// The selection of the entries list: fiscal years, inclusive date bounds, and the page shown.
// Pages follow the dates, the last one holding the `limite` most recent entries; the first one
// may be shorter.
// An entry's place in the list's order: its date, then its id.
struct CleListe {
  std::chrono::year_month_day date;
  int64_t id = 0;
  bool operator==(const CleListe&) const = default;
};
struct SelectionListe {
  std::vector<int64_t> exercice_ids;
  std::optional<std::chrono::year_month_day> debut, fin;
  int64_t limite = 100;          // entries per page; 0 or less: no entry, the counts only
  std::optional<int64_t> page;   // from 1; none, or past the last: the last
  // The page reached from its neighbour: the page's entries are those right after `apres` (the
  // last entry of the page before) or right before `avant` (the first of the page after), found
  // along the index from that entry instead of counted from the start of its day. The page's
  // number still says how many it holds (the first page may be shorter). None found: the page is
  // read by its number.
  std::optional<CleListe> apres, avant;
};
struct PageListe {
  int64_t total_disponible = 0;  // entries of the whole selection
  Montant total_debit, total_credit;  // of the whole selection, both entry forms
  int64_t page = 1, pages = 1;   // the page shown (brought within the pages) and their number
  std::vector<int64_t> ids;      // the page's entries, oldest first (date, then id)
  std::optional<CleListe> premiere, derniere;  // of the page's first and last entries
};
// The count and the sums come from the summaries kept by the triggers (entries per day, movements
// per day and month), and the page is reached through the count of each day: the cost follows the
// days of the selection and the page's size, not the number of entries before it.
PageListe selectionner(db::Connexion& c, const db::Portee& p, const SelectionListe& s);

// The statements by which the list reads the books for a page of `s`: those selectionner sends
// for the page's entries, then the reads of their lines and document links as charger_ecritures
// sends them. For a reading of their plans.
std::vector<std::pair<std::string, db::Params>> requetes_de_la_page(db::Connexion& c, const db::Portee& p,
                                                                   const SelectionListe& s);

// The ids of the `n` entries of these fiscal years written last (created_at, then id, most
// recent first, as the database orders them), each year read backwards along its index: the cost
// follows the number of years, not of entries.
std::vector<int64_t> dernieres_saisies(db::Connexion& c, int64_t societe_id, const std::vector<int64_t>& exercice_ids,
                                       int64_t n);
// Its statement (empty without a year or for n <= 0), for a reading of its plan.
std::pair<std::string, db::Params> requete_dernieres_saisies(db::Dialecte d, int64_t societe_id,
                                                             const std::vector<int64_t>& exercice_ids, int64_t n);

// ------------------------------------------------------------------ export

// A cell of the export: empty, text, number or day (a date cell in the workbook, dd/mm/yyyy in the PDF).
using CelluleExport = std::variant<std::monostate, std::string, double, std::chrono::year_month_day>;
struct TableExport {
  std::vector<std::vector<CelluleExport>> lignes;  // nine cells each
  std::vector<int64_t> groupes;                    // the entry's position, per row
};
extern const std::vector<std::string> ENTETES_EXPORT;

// The rows of the export for these entries (ordered by date, then id).
TableExport table_export(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids);

// The shortest decimal text that reads back as the same double, with at least one decimal:
// 15 → "15.0", 250.5 → "250.5".
std::string texte_nombre(double v);

// The workbook (sheet "Écritures") and the A4 landscape PDF of the table, titled
// "Écritures sélectionnées — <raison sociale>". Bytes, built in memory.
std::string classeur_export(const TableExport& t, const std::string& raison_sociale);
std::string pdf_export(const TableExport& t, const std::string& raison_sociale);

// Runs `f(sql_liste, params)` for each slice of `ids`, `sql_liste` being what follows IN: "(?, ?, …)"
// on SQLite, a subquery over one array parameter on PostgreSQL.
void par_tranches(db::Dialecte d, const std::vector<int64_t>& ids,
                  const std::function<void(const std::string&, const db::Params&)>& f);

}  // namespace sorvane::saisie
