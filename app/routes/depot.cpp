/*
 * Lists, stores and deletes the documents dropped for one société, each type (achat, vente, autre)
 * in its own list. Each handler takes the société from the address and reads or writes through
 * ctx.societe(). Uploads enter with the status "en_attente", and a document can be deleted only
 * until its status is "saisi" or an accounting entry refers to it. Changes end in vers_depot,
 * which carries a message back to the list. The module guard installed in bp_depot runs ahead of
 * these handlers.
 */
#include "app/routes/depot.hpp"

#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/models_societe/documents.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/saisie.hpp"
#include "app/saisie/lecture.hpp"
#include "app/societes/storage.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

using nlohmann::json;

namespace {

// One key serves both the guard and the module link in bp_depot, so the two must go on sharing it.
constexpr const char* MODULE_DEPOT = "tenue.depot";

std::string id_texte(int64_t id) { return std::to_string(id); }

// Splits the timestamp into its day and the time since midnight, then drops the seconds: 14:07:59
// on a given day gives that day through date_fr followed by " 14:07". No time zone shift is
// applied. A missing timestamp gives an empty text.
std::string horodatage_fr(const std::optional<Horodatage>& h) {
  if (!h) return "";
  auto jour = std::chrono::floor<std::chrono::days>(*h);
  auto hms = std::chrono::hh_mm_ss(std::chrono::floor<std::chrono::seconds>(*h - jour));
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d", static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return date_fr(std::chrono::year_month_day(jour)) + buf;
}

// Null columns become empty texts, so the template never meets a null here. A document without a
// status therefore has "saisi" false, like one still waiting.
json document_json(web::Contexte& ctx, const Document& d, int64_t societe_id) {
  return {{"id", d.id},
          {"filename", d.filename},
          {"description", d.description.value_or("")},
          {"statut", d.statut.value_or("")},
          {"saisi", d.statut.value_or("") == "saisi"},
          {"depose_le", horodatage_fr(d.created_at)},
          {"url", url_fichier(d.filepath)},
          {"url_supprimer", ctx.app.url_for("depot.supprimer_document",
                                            {{"societe_id", id_texte(societe_id)}, {"doc_id", id_texte(d.id)}})}};
}

// Shared exit of the upload and the deletion: the message travels as a flash and the redirect
// makes the browser load the list afresh, so reloading that page does not send the form again.
web::Reponse vers_depot(web::Contexte& ctx, int64_t societe_id, const std::string& message, const std::string& cat) {
  web::flash(ctx, message, cat);
  return web::rediriger(ctx, "depot.depot", {{"societe_id", id_texte(societe_id)}});
}

web::Reponse depot(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto p = db::Portee::societe(societe_id);
  auto societe = charger_ou_404<Societe>(ctx.societe(), p, societe_id);
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}}},
            {"url_upload", ctx.app.url_for("depot.upload_documents", {{"societe_id", id_texte(societe_id)}})},
            {"url_historique", ctx.app.url_for("historique.historique", {{"societe_id", id_texte(societe_id)}})}};
  // The type builds the keys the template reads: "achat" gives docs_achat and aucun_achat. The id
  // in the sort order settles documents created at the same instant, newest id first.
  for (const char* type : {"achat", "vente", "autre"}) {
    json docs = json::array();
    for (const auto& d : db::lister<Document>(ctx.societe(), p, "type_document = ?", {type}, "created_at DESC, id DESC"))
      docs.push_back(document_json(ctx, d, societe_id));
    v[std::string("docs_") + type] = docs;
    v[std::string("aucun_") + type] = docs.empty();
  }
  return page(ctx, "user/depot.html", v, "Dépôt de documents");
}

// All checks come before stocker_documents, so one name that is too long refuses the whole batch
// and nothing of it is stored.
web::Reponse upload_documents(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto p = db::Portee::societe(societe_id);
  // Loaded only for its 404: the record itself is not used.
  charger_ou_404<Societe>(ctx.societe(), p, societe_id);
  std::string type = ctx.req.form.valeur("type_document");
  if (type != "achat" && type != "vente" && type != "autre")
    return vers_depot(ctx, societe_id, "Type de document invalide", "danger");
  // Holds pointers into ctx.req.fichiers, which must stay unchanged until the files are stored.
  // Browsers send a file field left blank as a part with an empty name, hence the filter on the
  // name.
  std::vector<const web::FichierRecu*> fichiers;
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == "fichiers" && !f.nom_fichier.empty()) fichiers.push_back(&f);
  if (fichiers.empty()) return vers_depot(ctx, societe_id, "Aucun fichier sélectionné", "warning");
  auto description = ctx.req.form.get("description");
  // The limit is inclusive: 500 passes and 501 is refused. A form without the field skips this
  // check.
  if (description && saisie::longueur_caracteres(*description) > 500)
    return vers_depot(ctx, societe_id, "Description trop longue (500 caractères au plus)", "danger");
  for (const auto* f : fichiers)
    if (saisie::longueur_caracteres(f->nom_fichier) > 300)
      return vers_depot(ctx, societe_id, "Nom de fichier trop long (300 caractères au plus) : " + f->nom_fichier, "danger");
  stocker_documents(ctx, societe_id, "depot", fichiers, type, description, "en_attente");
  return vers_depot(ctx, societe_id, std::to_string(fichiers.size()) + " document(s) déposé(s)", "success");
}

// Serves both the question (GET) and the deletion (POST). The ownership and link checks run on
// each of them, so a document entered while the question was on screen is still refused at the
// POST.
web::Reponse supprimer_document(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  // Looked up without the société filter so that another société's id is told apart from a
  // missing one; nothing of it is shown.
  auto d = db::charger<Document>(c, db::Portee::sans_filtre("document nommé dans l'adresse"), *ctx.arg_entier("doc_id"));
  if (!d) web::abort(404);
  if (d->societe_id != societe_id) {
    web::flash(ctx, "Accès non autorisé", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  auto p = db::Portee::societe(societe_id);
  // Any one of three signs blocks the deletion: the status, an entry that names the document
  // directly, or a row in the link table. The status alone is not enough, since an entry can refer
  // to a document whose status says otherwise.
  bool lie = d->statut.value_or("") == "saisi" ||
             c.premiere("SELECT 1 FROM ecritures WHERE document_id = ? AND societe_id = ?", {d->id, societe_id}) ||
             c.premiere("SELECT 1 FROM ecriture_documents WHERE document_id = ? AND societe_id = ?", {d->id, societe_id});
  if (lie) return vers_depot(ctx, societe_id, "Impossible de supprimer un document déjà saisi", "warning");
  // The confirmation form posts back to this same address, which is why url_action is the current
  // path.
  if (ctx.req.methode != "POST") {
    json v = {{"titre", "Supprimer un document"},
              {"question", "Supprimer le document « " + d->filename + " » déposé le " + horodatage_fr(d->created_at) + " ?"},
              {"url_action", ctx.req.chemin},
              {"url_retour", ctx.app.url_for("depot.depot", {{"societe_id", id_texte(societe_id)}})}};
    return page(ctx, "user/confirmer_suppression.html", v, "Supprimer un document");
  }
  c.commencer();
  auto chemin = retirer_document(c, p, d->id);
  c.valider();
  // The file goes once the row is gone for good: a failed commit never leaves a row without file.
  if (chemin) storage_app::supprimer(ctx, *chemin);
  return vers_depot(ctx, societe_id, "Document supprimé", "success");
}

}  // namespace

web::Blueprint bp_depot(SorvaneApp&) {
  web::Blueprint bp("depot");
  // Runs before the blueprint's handlers; each route then adds its own société check through
  // societe_active_required.
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_DEPOT); });
  bp.route("/societes/<int:societe_id>/depot", "depot", societe_active_required(depot));
  bp.route("/societes/<int:societe_id>/depot/upload", "upload_documents", societe_active_required(upload_documents),
           {"POST"});
  bp.route("/societes/<int:societe_id>/depot/supprimer/<int:doc_id>", "supprimer_document",
           societe_active_required(supprimer_document), {"GET", "POST"});
  enregistrer_lien_module(MODULE_DEPOT, "depot.depot");
  return bp;
}

}  // namespace sorvane::routes
