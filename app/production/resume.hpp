// The production board's summary of one société: read from its books by a few queries over
// indexed columns and summary tables (never the lines: the drafts from their partial index), and
// written into the central rows of models/production.hpp. A request that may write a société
// marks its summary to be read again before its commit (autour_d_une_ecriture), and the board
// has the summaries it finds marked, missing or read in an earlier month read again (`relire`):
// a few in its request, the others by the process's background reader, so that a write pays
// one statement and the board shows the books as they are.
//
// The computation (`calculer_resume`) reads only, on the connection given, in or out of a
// transaction. The writers of the central rows own their transaction, as said below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models/production.hpp"
#include "app/web/application.hpp"

namespace sorvane::production {

struct Resume {
  TableauProduction ligne;  // tva_exportee and jour_tva are not computed: the stored ones stand
  std::vector<TableauProductionJournal> journaux;  // by code
};

// The month of the DGI closure that matters on `aujourdhui`: the last month ended (its first day).
Jour mois_clos(Jour aujourdhui);

// The summary of société `societe_id` from its company connection `c`. Its DGI closure is the
// oldest month from `ouvert_depuis` (the month the previous summary showed with differences) to
// the last month ended on `aujourdhui` whose differences are not settled, else that last month:
// a month's differences stay until they are settled. Throws db::ErreurBase.
Resume calculer_resume(db::Connexion& c, int64_t societe_id, Jour aujourdhui,
                       std::optional<Jour> ouvert_depuis = std::nullopt);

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

// Around the view of a state-changing request (inside its key's envelope): the summary of the
// société bound to it is marked to be read again before anything of the view commits, so that
// nothing is written between its commit and its answer and the board never shows a summary
// older than a write it answered. On the desktop the mark is written before the view (none
// when this process marked it already since it last began one), and the request counts among
// the société's writes under way until the view ends: a summary read meanwhile stays marked.
// On-line, where the request's central and company tables share one connection, the mark is
// written in each of the view's transactions that writes, before its commit (the entry page's
// save excepted: see resumes_depasses). A mark that cannot be written refuses the request.
web::Reponse autour_d_une_ecriture(web::Contexte& ctx, const std::function<web::Reponse()>& vue);

// Binds the request to `societe_id` (entering nothing, no lock taken), runs `lire` on it (which
// reads ctx.societe()), and binds the request back to the société it was bound to. A failure of
// `lire` or of the binding is logged: false.
bool dans_la_societe(web::Contexte& ctx, int64_t societe_id, const std::function<void()>& lire);

// Binds the request to `societe_id` (entering nothing, no lock taken), writes its summary as
// publier_societe_liee does, and unbinds it. False when the file cannot be opened now.
bool actualiser_societe(web::Contexte& ctx, int64_t societe_id);

// What a board's answer reads of the sociétés to read again before it hands the others to the
// process's background reader: a day's writes are read at once, a restore's hundreds are not.
inline constexpr int LUES_DANS_LA_REQUETE = 12;
inline constexpr std::chrono::milliseconds ATTENTE_DANS_LA_REQUETE{150};

// Reads again the summaries of `societes` (none read or marked to be read again): in the request
// while few, as actualiser_societe does, the others by the process's one background reader.
// Returns those left to it (asked earlier or now), which the board shows « en cours de
// relecture »; those read here are added to `lues_ici`. Throws nothing but what binding the
// request back throws.
std::set<int64_t> relire(web::Contexte& ctx, const std::vector<int64_t>& societes, std::set<int64_t>& lues_ici);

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
