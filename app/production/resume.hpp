// The production board's summary of one société: read from its books by a few queries over
// indexed columns and summary tables (never the lines), and written into the central rows of
// models/production.hpp. The request chain calls `marquer_a_relire` after each request that
// changed the société bound to it (on-line, the entry page's save excepted: see
// resumes_depasses), and the board has `actualiser_societe` fill the row of a société that has
// none or one marked to be read again (written since, restored, or moved between modes), so that
// a write pays one statement and the board shows the books as they are.
//
// The computation (`calculer_resume`) reads only, on the connection given, in or out of a
// transaction. The writers of the central rows own their transaction, as said below.
#pragma once

#include <cstdint>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models/production.hpp"
#include "app/web/application.hpp"

namespace sorvane::production {

struct Resume {
  TableauProduction ligne;  // tva_exportee and jour_tva are not computed: the stored ones stand
  std::vector<TableauProductionJournal> journaux;  // by code
};

// The summary of société `societe_id` from its company connection `c`; `aujourdhui` gives the
// month of the DGI closure looked at (the last month ended). Throws db::ErreurBase.
Resume calculer_resume(db::Connexion& c, int64_t societe_id, Jour aujourdhui);

// Replaces the société's summary rows on the central connection `central` by `r` (cabinet
// `cabinet_id`), keeping the row's tva_exportee and jour_tva. Never commits.
void ecrire_resume(db::Connexion& central, int64_t cabinet_id, const Resume& r);

// Marks the summary of société `societe_id` of cabinet `cabinet_id` on `central` to be read again
// (its calcule_le emptied; a row marked already is left as it is). Never commits.
void marquer(db::Connexion& central, int64_t cabinet_id, int64_t societe_id);

// The summary of the société bound to the request, computed and written in a central
// transaction of its own. A failure is logged and changes nothing else: the request's own work
// is committed already, and the board shows the summary's time.
void publier_societe_liee(web::Contexte& ctx);

// After a request that wrote the books of the société bound to it: its summary marked to be read
// again (its calcule_le emptied), which the board does before it shows it. One statement, none on
// the desktop when this process marked it already since it last wrote it. A failure is logged.
void marquer_a_relire(web::Contexte& ctx);

// Binds the request to `societe_id` (entering nothing, no lock taken), writes its summary as
// publier_societe_liee does, and unbinds it. False when the file cannot be opened now.
bool actualiser_societe(web::Contexte& ctx, int64_t societe_id);

// On-line, the sociétés of `resumes` whose entries were saved since their summary: the entry
// page's save answers without writing the summary (its few exchanges with the database are
// counted), so the board reads each société's highest entry number (one indexed look-up each)
// and has those summaries written again. That save only adds entries, each numbered 1 + the
// société's highest, so a higher number shows every one; a change, validation, reversal or
// deletion of entries is a request of its own that writes the summary. On the desktop every
// write wrote its summary: none.
std::vector<int64_t> resumes_depasses(web::Contexte& ctx, const std::vector<const TableauProduction*>& resumes);

// Records that the VAT annex of month `mois` of the société was exported: that month filed (see
// production/depots.hpp, noter_export). Own central transaction; a failure is logged.
void noter_export_tva(web::Contexte& ctx, int64_t societe_id, Jour mois);

}  // namespace sorvane::production
