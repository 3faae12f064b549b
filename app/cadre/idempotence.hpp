// Keys of state-changing requests: a request sent again with the key of one already done writes
// nothing and gets the first answer.
//
// A request (other than GET, HEAD, OPTIONS) of a logged-in user carries its key in the header
// `Idempotency-Key` (a page script's call) or in the form field `cle_idempotence` (a page's form,
// whose hidden field the templates write with a fresh key per form); the header wins. A request
// without key is served as before. The key is stored with its user, cabinet, route and a
// fingerprint of the request in the first write transaction the view commits, just before its
// COMMIT (db::Connexion::avant_commit), on the database that transaction writes to (the central
// file or the société file on the desktop; the one shared database on-line), then completed
// with the answer once the view has answered. Before the view runs, the key is looked up in the
// databases the request may write to, and on the desktop in the files of the other sociétés it
// was sent in (each noted in the central file before its view ran), so that a key is the user's
// whatever société it comes in:
//   - same key, route and fingerprint: the stored answer, nothing run (a page: the redirect it
//     made, with « Déjà enregistré : … »);
//   - same key for another route or body: 422, nothing run;
//   - same key still being served (here, or by another process that has committed and not yet
//     answered): the request waits, a few seconds at most, for the first one's answer and gets
//     it; still unanswered then, a script's call gets 409 with Retry-After (the same request is
//     to come back with the same key), a page's form a page that sends it again, same key.
// Keys are kept 48 hours. Logger: "sorvane.idempotence".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::idempotence {

inline constexpr const char* CHAMP = "cle_idempotence";
inline constexpr const char* ENTETE = "Idempotency-Key";

inline constexpr const char* MESSAGE_CLE_INVALIDE =
    "Clé de demande invalide : 8 à 200 caractères parmi les lettres, les chiffres et « _-:. ».";
inline constexpr const char* MESSAGE_EN_COURS =
    "Cette demande est déjà en cours de traitement : réessayez dans un instant.";
// What a page shows while it asks the server whether a send whose answer it lost was saved.
inline constexpr const char* MESSAGE_VERIFICATION = "Vérification de l'enregistrement…";
inline constexpr const char* MESSAGE_AUTRE_DEMANDE = "Cette clé de demande a déjà servi pour une autre demande.";

// The key of the request: the header (a structured-field string, its quotes optional), else the
// form field. `invalide` is set when one is present but malformed (then nullopt).
std::optional<std::string> lire_cle(const web::Requete& req, bool& invalide);

// SHA-256 (hex) of the method, the path, the query string and the body, the key and the CSRF
// token left out (form fields in their order, files by field, name and content).
std::string empreinte(const web::Requete& req);

// A fresh key (128 random bits, hex), for a form's hidden field.
std::string nouvelle_cle();
// The hidden field of a form with a fresh key, for forms a view writes itself (templates write
// {{#champ_cle}}{{/champ_cle}}).
std::string champ();

// Registers the steps around the views, after them and at the end of each request, purges the
// keys older than 48 hours now (on the central database). Call once, after the hooks that bind
// the user and the société.
void installer(SorvaneApp& app);

// What the request writes, as the user reads it, stored with its key: `texte`, followed by the
// first column of `sql` (one value read in the transaction that commits the key, e.g. the
// number the database gave an entry) when given. Without key, nothing.
void reference(web::Contexte& ctx, std::string texte, std::string sql = {}, db::Params params = {});

// For a write committed by another connection's transaction (an entry saved with its group): the
// statement that writes the request's key there, with its reference (set before); none without
// key. Until `cle_rendue`, the request's own connection does not write the key. With a JSON
// `reponse`, the key is written with that answer, each VALEUR_REFERENCE in it replaced by the
// value the reference reads (a JSON string that is only the mark becoming that bare value): the
// answer the request gives once the transaction has committed, then not stored again after it.
inline constexpr const char* VALEUR_REFERENCE = "@valeur@";
std::optional<db::detail::Requete> cle_confiee(web::Contexte& ctx, const std::string& reponse = {});
// Once that transaction has ended: `ecrite` when it committed (or may have: its outcome is then
// read by issue_apres_coupure), so that the answer is stored with the key, unless it went with it
// and the request gives it (`repondue`: it knows the commit done); otherwise the key is written
// again by the request's own next commit, the answer after it.
void cle_rendue(web::Contexte& ctx, bool ecrite, bool repondue = false);

// After a COMMIT whose outcome is unknown (db::ErreurBase::issue_inconnue), whether the
// request's transaction committed, read by its key on another connection.
enum class Issue { sans_cle, enregistree, non_enregistree, inconnue };
struct IssueLue {
  Issue issue = Issue::sans_cle;
  std::string reference;  // when enregistree
};
IssueLue issue_apres_coupure(web::Contexte& ctx);

// Deletes the keys created before `avant`; the number deleted.
int64_t purger(db::Connexion& c, db::Horodatage avant);

}  // namespace sorvane::idempotence
