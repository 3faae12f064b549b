// The annexes of single movements in the account consultation: attachments and comments of a
// line or of a simple entry, and the deletion of an entry's booking document.
#include <ctime>

#include "app/application.hpp"
#include "app/chemins.hpp"
#include "app/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/revision/consultation.hpp"
#include "app/routes/revision_comptes.hpp"
#include "app/storage.hpp"

namespace sorvane::routes {

using nlohmann::json;
using namespace revision_commun;

namespace {

constexpr const char* ACCES_REFUSE = "Accès non autorisé";

std::string paragraphe(const std::string& texte) {
  return "<p class=\"text-muted text-center py-2\">" + web::echapper_html(texte) + "</p>";
}

// The entry behind (type_, obj_id) in the bound société of the user's cabinet, or none.
std::optional<Ecriture> ecriture_annexe(web::Contexte& ctx) {
  // The deletions share the start of these addresses: a GET on them is a wrong method.
  const auto& type_ = ctx.view_args.at("type_");
  if (type_ == "supprimer" || type_ == "document") web::abort(405);
  auto sid = societe_bindee(ctx);
  if (!sid) return std::nullopt;
  auto e = revision::resoudre_ecriture_pour_ligne(ctx.societe(), db::Portee::societe(*sid),
                                                  ctx.view_args.at("type_"), *ctx.arg_entier("obj_id"));
  if (!revision::verifier_acces_ecriture(e, *sid)) return std::nullopt;
  return e;
}

std::string url_fichier(const std::string& chemin) { return "/uploads/" + web::encoder_url(chemin, true); }

std::string nom_court(const std::string& chemin) {
  auto pos = chemin.find_last_of("/\\");
  return pos == std::string::npos ? chemin : chemin.substr(pos + 1);
}

// A deletion is a form post carrying the page's CSRF token.
std::string bouton_suppression(web::Contexte& ctx, const std::string& action) {
  return "<form method=\"post\" action=\"" + web::echapper_html(action) + "\" class=\"d-inline\">"
         "<input type=\"hidden\" name=\"csrf_token\" value=\"" + web::echapper_html(web::jeton_csrf(ctx)) + "\">"
         "<button type=\"submit\" class=\"btn btn-sm btn-link text-danger p-0\" title=\"Supprimer\">"
         "<i class=\"bi bi-trash\"></i></button></form>";
}

std::string element_pj(const std::string& chemin, const std::string& nom, const char* largeur, const char* icone,
                       const std::string& suite) {
  return "<div class=\"list-group-item d-flex justify-content-between align-items-center px-1\">"
         "<a href=\"" + web::echapper_html(url_fichier(chemin)) + "\" target=\"_blank\" class=\"text-truncate\" style=\"" +
         largeur + "\"><i class=\"" + icone + "\"></i>" + web::echapper_html(nom) + "</a>" + suite + "</div>";
}

web::Reponse api_pj_ligne(web::Contexte& ctx) {
  auto e = ecriture_annexe(ctx);
  if (!e) return web::Reponse::html(paragraphe(ACCES_REFUSE));
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(e->societe_id);
  std::string items;
  auto docs = documents_associes(c, p, *e);
  for (const auto& d : docs)
    items += element_pj(d.filepath, d.filename, "max-width:200px;", "bi bi-file-earmark-text me-1 text-primary",
                        "<div class=\"d-flex align-items-center gap-1\"><span class=\"badge bg-primary-subtle "
                        "text-primary\">Saisie</span>" +
                            bouton_suppression(ctx, ctx.app.url_for("revision.supprimer_document_ecriture",
                                                                    {{"document_id", std::to_string(d.id)}})) +
                            "</div>");
  if (docs.empty() && e->piece_jointe && !e->piece_jointe->empty())
    items += element_pj(*e->piece_jointe, nom_court(*e->piece_jointe), "max-width:230px;",
                        "bi bi-file-earmark-text me-1 text-primary",
                        "<span class=\"badge bg-primary-subtle text-primary\">Saisie</span>");
  for (const auto& pj : revision::pieces_lignes_ecriture(c, p, *e))
    items += element_pj(pj.filepath, pj.filename, "max-width:230px;", "bi bi-file-earmark-text me-1",
                        bouton_suppression(ctx, ctx.app.url_for("revision.supprimer_pj_ligne",
                                                                {{"pj_id", std::to_string(pj.id)}})));
  if (items.empty()) return web::Reponse::html(paragraphe("Aucune pièce jointe"));
  return web::Reponse::html("<div class=\"list-group list-group-flush\">" + items + "</div>");
}

web::Reponse api_upload_pj_ligne(web::Contexte& ctx) {
  auto e = ecriture_annexe(ctx);
  if (!e) return refus_json(ACCES_REFUSE, 403);
  const web::FichierRecu* f = nullptr;
  for (const auto& x : ctx.req.fichiers)
    if (x.nom_champ == "fichier") {
      f = &x;
      break;
    }
  if (!f || f->nom_fichier.empty()) return refus_json("Aucun fichier");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(e->societe_id);
  const std::string chemin = storage::nom_relatif_unique(dossier_revision(e->societe_id), f->nom_fichier);
  storage_app::sauvegarder(ctx.app, chemin, f->contenu);
  try {
    LignePieceJointe pj;
    const bool ligne = ctx.view_args.at("type_") == "ligne";
    (ligne ? pj.ligne_id : pj.ecriture_id) = *ctx.arg_entier("obj_id");
    pj.filename = f->nom_fichier;
    pj.filepath = chemin;
    db::inserer(c, p, pj);
  } catch (...) {
    storage_app::supprimer(ctx.app, chemin);
    throw;
  }
  return web::Reponse::json({{"success", true}});
}

web::Reponse supprimer_pj_ligne(web::Contexte& ctx) {
  const auto retour = web::Reponse::redirection(page_precedente(ctx));
  auto sid = societe_bindee(ctx);
  auto& c = ctx.societe();
  std::optional<LignePieceJointe> pj;
  if (sid) pj = db::charger<LignePieceJointe>(c, db::Portee::societe(*sid), *ctx.arg_entier("pj_id"));
  if (!pj) {
    web::flash(ctx, "Pièce jointe introuvable", "danger");
    return retour;
  }
  db::supprimer<LignePieceJointe>(c, db::Portee::societe(*sid), pj->id);
  web::flash(ctx, "Pièce jointe supprimée", "success");
  return retour;
}

web::Reponse supprimer_document_ecriture(web::Contexte& ctx) {
  const auto retour = web::Reponse::redirection(page_precedente(ctx));
  auto sid = societe_bindee(ctx);
  auto& c = ctx.societe();
  std::optional<Document> d;
  if (sid) d = db::charger<Document>(c, db::Portee::societe(*sid), *ctx.arg_entier("document_id"));
  if (!d) {
    web::flash(ctx, "Pièce jointe introuvable", "danger");
    return retour;
  }
  const auto p = db::Portee::societe(*sid);
  std::optional<std::string> fichier;
  c.commencer();
  try {
    fichier = retirer_document(c, p, d->id);
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  if (fichier && !fichier->empty()) {
    try {
      storage_app::supprimer(ctx.app, *fichier);
    } catch (const std::exception&) {
      // The row is gone; a file the storage cannot remove is left behind rather than failing.
    }
  }
  web::flash(ctx, "Pièce jointe supprimée", "success");
  return retour;
}

// ------------------------------------------------------------------ comments

std::vector<LigneCommentaire> commentaires_du_mouvement(db::Connexion& c, const db::Portee& p, const std::string& type_,
                                                        int64_t obj_id) {
  if (type_ == "ligne") return db::lister<LigneCommentaire>(c, p, "ligne_id = ?", {obj_id}, "created_at DESC, id DESC");
  return db::lister<LigneCommentaire>(c, p, "ecriture_id = ? AND ligne_id IS NULL", {obj_id}, "created_at DESC, id DESC");
}

std::string date_heure(const std::optional<db::Horodatage>& h) {
  if (!h) return "";
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(*h));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &tm);
  return buf;
}

web::Reponse api_comment_ligne(web::Contexte& ctx) {
  auto e = ecriture_annexe(ctx);
  if (!e) return web::Reponse::html(paragraphe(ACCES_REFUSE));
  auto liste = commentaires_du_mouvement(ctx.societe(), db::Portee::societe(e->societe_id), ctx.view_args.at("type_"),
                                         *ctx.arg_entier("obj_id"));
  if (liste.empty()) return web::Reponse::html(paragraphe("Aucun commentaire"));
  std::string html;
  for (const auto& com : liste) {
    std::string nom;
    if (auto u = com.utilisateur(ctx.central())) nom = u->nom_complet();
    if (nom.empty()) nom = com.auteur.value_or("");
    if (nom.empty()) nom = "Anonyme";
    // The first character, whole even when it takes several bytes.
    std::size_t n = 1;
    while (n < nom.size() && (static_cast<unsigned char>(nom[n]) & 0xC0) == 0x80) ++n;
    const bool peut = ctx.current_user->is_admin || (com.utilisateur_id && *com.utilisateur_id == ctx.current_user->id);
    html += "<div class=\"d-flex gap-2 mb-2 pb-2 border-bottom\"><div class=\"bg-warning text-dark rounded-circle d-flex "
            "align-items-center justify-content-center\" style=\"width:28px;height:28px;flex-shrink:0;font-size:0.72rem;\">" +
            web::echapper_html(nom.substr(0, n)) +
            "</div><div class=\"flex-grow-1\"><div class=\"d-flex justify-content-between align-items-center\"><span "
            "class=\"fw-semibold small\">" + web::echapper_html(nom) + "</span><span class=\"text-muted\" "
            "style=\"font-size:0.65rem;\">" + date_heure(com.created_at) + "</span></div><p class=\"mb-0 small\">" +
            web::echapper_html(com.commentaire) + "</p></div>";
    if (peut)
      html += "<button type=\"button\" class=\"btn btn-sm btn-outline-danger flex-shrink-0\" style=\"height:fit-content;\" "
              "title=\"Supprimer ce commentaire\" onclick=\"supprimerCommentLigne(" + std::to_string(com.id) +
              ")\"><i class=\"bi bi-trash\"></i></button>";
    html += "</div>";
  }
  return web::Reponse::html(html);
}

web::Reponse api_ajouter_comment_ligne(web::Contexte& ctx) {
  auto e = ecriture_annexe(ctx);
  if (!e) return refus_json(ACCES_REFUSE, 403);
  json corps = json::object();
  try {
    corps = json::parse(ctx.req.corps);
  } catch (const json::exception&) {
  }
  std::string texte;
  if (corps.is_object() && corps.contains("commentaire") && corps["commentaire"].is_string())
    texte = corps["commentaire"].get<std::string>();
  LigneCommentaire com;
  const bool ligne = ctx.view_args.at("type_") == "ligne";
  (ligne ? com.ligne_id : com.ecriture_id) = *ctx.arg_entier("obj_id");
  com.utilisateur_id = ctx.current_user->id;
  com.auteur = ctx.current_user->nom_complet();
  com.commentaire = texte;
  auto r = ajouter_commentaire_ligne(ctx.societe(), db::Portee::societe(e->societe_id), com);
  if (!r.ok) return refus_json(r.message);
  return web::Reponse::json({{"success", true}});
}

web::Reponse api_supprimer_comment_ligne(web::Contexte& ctx) {
  auto sid = societe_bindee(ctx);
  if (!sid) return refus_json(ACCES_REFUSE, 403);
  const auto p = db::Portee::societe(*sid);
  auto com = db::charger<LigneCommentaire>(ctx.societe(), p, *ctx.arg_entier("commentaire_id"));
  if (!com) web::abort(404);
  auto r = supprimer_commentaire_ligne(ctx.societe(), p, com->id, ctx.current_user->id, ctx.current_user->is_admin);
  if (!r.ok) return refus_json(r.message, 403);
  return web::Reponse::json({{"success", true}});
}

}  // namespace

void ajouter_routes_annexes(web::Blueprint& bp, SorvaneApp&) {
  bp.route("/api/ligne-pj/<type_>/<int:obj_id>", "api_pj_ligne", web::login_required(api_pj_ligne));
  bp.route("/api/ligne-pj/<type_>/<int:obj_id>/upload", "api_upload_pj_ligne", web::login_required(api_upload_pj_ligne),
           {"POST"});
  bp.route("/api/ligne-pj/supprimer/<int:pj_id>", "supprimer_pj_ligne", web::login_required(supprimer_pj_ligne), {"POST"});
  bp.route("/api/ligne-pj/document/<int:document_id>/supprimer", "supprimer_document_ecriture",
           web::login_required(supprimer_document_ecriture), {"POST"});
  bp.route("/api/ligne-comment/<type_>/<int:obj_id>", "api_comment_ligne", web::login_required(api_comment_ligne));
  bp.route("/api/ligne-comment/<type_>/<int:obj_id>/ajouter", "api_ajouter_comment_ligne",
           web::login_required(api_ajouter_comment_ligne), {"POST"});
  bp.route("/api/ligne-comment/supprimer/<int:commentaire_id>", "api_supprimer_comment_ligne",
           web::login_required(api_supprimer_comment_ligne), {"POST"});
}

}  // namespace sorvane::routes
