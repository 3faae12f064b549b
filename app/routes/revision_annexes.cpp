// The annexes of single movements in the account consultation: attachments and comments of a
// line or of a simple entry, and the deletion of an entry's booking document.
#include <cmath>
#include <ctime>
#include <map>

#include "app/cadre/idempotence.hpp"
#include "app/cadre/application.hpp"
#include "app/avances/regularisations.hpp"
#include "app/socle/chemins.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/immobilisations.hpp"
#include "app/revision/consultation.hpp"
#include "app/revision/pieces_ecriture.hpp"
#include "app/revision/recherche.hpp"
#include "app/saisie/lecture.hpp"
#include "app/routes/revision_comptes.hpp"
#include "app/societes/storage.hpp"

namespace sorvane::routes {

using nlohmann::json;
using namespace revision_commun;

namespace {

constexpr const char* ACCES_REFUSE = "Accès non autorisé";

// The text is escaped here, so callers pass it plain. The fragments use this paragraph for an
// empty list and for a refusal alike.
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
  // type_ decides whether obj_id is read as a line's id or as an entry's; both come back as the
  // entry that carries the movement. obj_id is dereferenced unchecked, so a route that uses this
  // helper must declare type_ and an integer obj_id.
  auto e = revision::resoudre_ecriture_pour_ligne(ctx.societe(), db::Portee::societe(*sid),
                                                  ctx.view_args.at("type_"), *ctx.arg_entier("obj_id"));
  // An entry that is not found and an entry that is refused both come out as none, so the callers
  // give one answer for the two cases.
  if (!revision::verifier_acces_ecriture(e, *sid)) return std::nullopt;
  return e;
}

std::string url_fichier(const std::string& chemin) { return "/uploads/" + web::encoder_url(chemin, true); }

// Cuts after the last slash or backslash, so "a/b/facture.pdf" gives "facture.pdf"; a path without
// a separator is returned whole.
std::string nom_court(const std::string& chemin) {
  auto pos = chemin.find_last_of("/\\");
  return pos == std::string::npos ? chemin : chemin.substr(pos + 1);
}

// A deletion is a form post carrying the page's CSRF token, sent only once the user confirms.
std::string bouton_suppression(web::Contexte& ctx, const std::string& action) {
  // A form rather than a link, because the two deletion routes it serves accept POST alone. The
  // CSRF token and the idempotence field travel as hidden inputs of the form, so a deletion added
  // later should be drawn with this helper to carry both.
  return "<form method=\"post\" action=\"" + web::echapper_html(action) +
         "\" class=\"d-inline\" onsubmit=\"return window.confirm('Supprimer cette pièce jointe ?');\">"
         "<input type=\"hidden\" name=\"csrf_token\" value=\"" + web::echapper_html(web::jeton_csrf(ctx)) + "\">" +
         idempotence::champ() + "<button type=\"submit\" class=\"btn btn-sm btn-link text-danger p-0\" title=\"Supprimer\">"
         "<i class=\"bi bi-trash\"></i></button></form>";
}

std::string element_pj(const std::string& chemin, const std::string& nom, const char* largeur, const char* icone,
                       const std::string& suite) {
  // chemin and nom are escaped here, but largeur, icone and suite go into the markup as they are.
  // suite must therefore be finished HTML whose own values its caller has already escaped, as
  // bouton_suppression does.
  return "<div class=\"list-group-item d-flex justify-content-between align-items-center px-1\">"
         "<a href=\"" + web::echapper_html(url_fichier(chemin)) + "\" target=\"_blank\" class=\"text-truncate\" style=\"" +
         largeur + "\"><i class=\"" + icone + "\"></i>" + web::echapper_html(nom) + "</a>" + suite + "</div>";
}

}  // namespace

// Gathers the attachments from three places: the documents linked to the entry, the single path
// kept on the entry itself, and the files added during the review. With modifiable false the same
// list is drawn without its deletion buttons.
std::string fragment_pj_ecriture(web::Contexte& ctx, db::Connexion& c, const Ecriture& e, bool modifiable) {
  const auto p = db::Portee::societe(e.societe_id);
  std::string items;
  auto docs = documents_associes(c, p, e);
  for (const auto& d : docs)
    items += element_pj(d.filepath, d.filename, "max-width:200px;", "bi bi-file-earmark-text me-1 text-primary",
                        "<div class=\"d-flex align-items-center gap-1\"><span class=\"badge bg-primary-subtle "
                        "text-primary\">Saisie</span>" +
                            (modifiable ? bouton_suppression(ctx, ctx.app.url_for("revision.supprimer_document_ecriture",
                                                                                  {{"document_id", std::to_string(d.id)}}))
                                        : std::string()) +
                            "</div>");
  // The path held by the entry is shown just when no linked document exists, so that an entry
  // having both does not list its booking document twice. It has no document id to delete by,
  // hence no button.
  if (docs.empty() && e.piece_jointe && !e.piece_jointe->empty())
    items += element_pj(*e.piece_jointe, nom_court(*e.piece_jointe), "max-width:230px;",
                        "bi bi-file-earmark-text me-1 text-primary",
                        "<span class=\"badge bg-primary-subtle text-primary\">Saisie</span>");
  // These rows are the LignePieceJointe records that api_upload_pj_ligne inserts. They carry no
  // "Saisie" badge and are deleted through their own route, because their ids and the ids of the
  // documents above belong to different tables.
  for (const auto& pj : revision::pj_lignepj_ecriture(c, e.societe_id, e))
    items += element_pj(pj.filepath, pj.filename, "max-width:230px;", "bi bi-file-earmark-text me-1",
                        modifiable ? bouton_suppression(ctx, ctx.app.url_for("revision.supprimer_pj_ligne",
                                                                             {{"pj_id", std::to_string(pj.id)}}))
                                   : std::string());
  if (items.empty()) return paragraphe("Aucune pièce jointe");
  return "<div class=\"list-group list-group-flush\">" + items + "</div>";
}

namespace {

web::Reponse api_pj_ligne(web::Contexte& ctx) {
  auto e = ecriture_annexe(ctx);
  // The caller expects a fragment, so the refusal is HTML too, unlike the upload, which answers
  // its refusal in JSON with status 403.
  if (!e) return web::Reponse::html(paragraphe(ACCES_REFUSE));
  return web::Reponse::html(fragment_pj_ecriture(ctx, ctx.societe(), *e, true));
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
  // The loop above stops at the first part named "fichier"; later parts of that name are ignored.
  // A form sent without a chosen file can still hold the part with an empty file name, which
  // counts as no file.
  if (!f || f->nom_fichier.empty()) return refus_json("Aucun fichier");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(e->societe_id);
  // The stored name is made unique inside the société's review folder, so two uploads of
  // "facture.pdf" do not overwrite one another. The name the user gave is kept apart, in
  // pj.filename, for display.
  const std::string chemin = storage::nom_relatif_unique(dossier_revision(e->societe_id), f->nom_fichier);
  // The file is written before its row, so a committed row does not point to a file that was still
  // to be stored. The price is the catch below, which has to take the file back when the insertion
  // fails.
  storage_app::sauvegarder(ctx, chemin, f->contenu);
  try {
    LignePieceJointe pj;
    const bool ligne = ctx.view_args.at("type_") == "ligne";
    (ligne ? pj.ligne_id : pj.ecriture_id) = *ctx.arg_entier("obj_id");
    pj.filename = f->nom_fichier;
    pj.filepath = chemin;
    db::inserer(c, p, pj);
  } catch (...) {
    // Without this removal a failed insertion would leave a file that no row mentions. The
    // exception is then passed on, so the request still fails.
    storage_app::supprimer(ctx, chemin);
    throw;
  }
  return web::Reponse::json({{"success", true}});
}

// The refusal of a deletion asked with no société of the user's cabinet open.
web::Reponse suppression_refusee(web::Contexte& ctx) {
  web::flash(ctx, ACCES_REFUSE, "danger");
  return web::Reponse::redirection(page_precedente(ctx));
}

web::Reponse supprimer_pj_ligne(web::Contexte& ctx) {
  auto sid = societe_bindee(ctx);
  if (!sid) return suppression_refusee(ctx);
  // The way back is worked out once, before anything is changed, and serves the success as well as
  // the "introuvable" answer.
  const auto retour = web::Reponse::redirection(page_precedente(ctx));
  auto& c = ctx.societe();
  // The load is scoped to the bound société: the id of an attachment belonging to another one is
  // simply not found, and the user gets the same message as for an id that does not exist.
  auto pj = db::charger<LignePieceJointe>(c, db::Portee::societe(*sid), *ctx.arg_entier("pj_id"));
  if (!pj) {
    web::flash(ctx, "Pièce jointe introuvable", "danger");
    return retour;
  }
  db::supprimer<LignePieceJointe>(c, db::Portee::societe(*sid), pj->id);
  web::flash(ctx, "Pièce jointe supprimée", "success");
  return retour;
}

web::Reponse supprimer_document_ecriture(web::Contexte& ctx) {
  auto sid = societe_bindee(ctx);
  if (!sid) return suppression_refusee(ctx);
  const auto retour = web::Reponse::redirection(page_precedente(ctx));
  auto& c = ctx.societe();
  // Same scoped lookup as for the review attachments, but on Document: the two routes take ids
  // from different tables, so a pj_id must not be sent here.
  auto d = db::charger<Document>(c, db::Portee::societe(*sid), *ctx.arg_entier("document_id"));
  if (!d) {
    web::flash(ctx, "Pièce jointe introuvable", "danger");
    return retour;
  }
  const auto p = db::Portee::societe(*sid);
  std::optional<std::string> fichier;
  c.commencer();
  try {
    // The removal runs in a transaction of its own and hands back the path of a file to delete, or
    // none. The path is kept outside the try block because the file is touched after the commit.
    fichier = retirer_document(c, p, d->id);
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  // The file goes last on purpose. A rolled-back transaction keeps the document's row, and
  // deleting the file earlier would leave that row pointing to nothing.
  if (fichier && !fichier->empty()) {
    try {
      storage_app::supprimer(ctx, *fichier);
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
  // Newest first; the id settles the order of comments that share a created_at. A type_ other than
  // "ligne" is treated as an entry.
  if (type_ == "ligne") return db::lister<LigneCommentaire>(c, p, "ligne_id = ?", {obj_id}, "created_at DESC, id DESC");
  // The test on ligne_id keeps the comments of an entry's single lines out of the list of the
  // entry as a whole. Comments added through api_ajouter_comment_ligne fill one of the two
  // columns, according to type_.
  return db::lister<LigneCommentaire>(c, p, "ecriture_id = ? AND ligne_id IS NULL", {obj_id}, "created_at DESC, id DESC");
}

std::string date_heure(const std::optional<db::Horodatage>& h) {
  if (!h) return "";
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(*h));
  std::tm tm{};
  // The time is shown in UTC, since gmtime_r applies no local offset. The cast above drops the
  // fraction of a second, which the format does not show anyway.
  gmtime_r(&t, &tm);
  char buf[32];
  // The result, such as "05/03/2024 14:07", takes 16 characters and its terminator, well within
  // the 32 bytes. A longer format has to keep to that size, otherwise strftime returns 0 and the
  // buffer must not be read.
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &tm);
  return buf;
}

}  // namespace

// Draws the comments of one movement for the panel. The société comes from the entry, while type_
// and obj_id choose the comments, so the three must describe the same movement; ecriture_annexe
// guarantees it for the route of this file.
std::string fragment_commentaires_mouvement(web::Contexte& ctx, db::Connexion& c, const Ecriture& e,
                                            const std::string& type_, int64_t obj_id, bool modifiable) {
  auto liste = commentaires_du_mouvement(c, db::Portee::societe(e.societe_id), type_, obj_id);
  if (liste.empty()) return paragraphe("Aucun commentaire");
  std::string html;
  for (const auto& com : liste) {
    std::string nom;
    // The user's present name comes first, so a renamed user appears under the new name in old
    // comments. The name stored with the comment serves when the account is gone or has no name,
    // and "Anonyme" comes last.
    if (auto u = com.utilisateur(ctx.central())) nom = u->nom_complet();
    if (nom.empty()) nom = com.auteur.value_or("");
    if (nom.empty()) nom = "Anonyme";
    // The first character, whole even when it takes several bytes.
    std::size_t n = 1;
    while (n < nom.size() && (static_cast<unsigned char>(nom[n]) & 0xC0) == 0x80) ++n;
    // The button is offered to an administrator or to the comment's author. A comment without
    // utilisateur_id belongs to nobody, so an administrator alone can remove it.
    // supprimer_commentaire_ligne receives the same two facts when the deletion is really asked.
    const bool peut = modifiable && (ctx.current_user->is_admin || (com.utilisateur_id && *com.utilisateur_id == ctx.current_user->id));
    // For "Élodie" the first letter takes the two bytes C3 89, so n is 2 and the round badge shows
    // "É"; cutting at one byte would put invalid UTF-8 into the page.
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
  return html;
}

// Lends the file-local formatter to other files, so that dates of the review read the same
// wherever they are drawn.
std::string date_heure_revision(const std::optional<db::Horodatage>& h) { return date_heure(h); }

namespace {

web::Reponse api_comment_ligne(web::Contexte& ctx) {
  auto e = ecriture_annexe(ctx);
  if (!e) return web::Reponse::html(paragraphe(ACCES_REFUSE));
  return web::Reponse::html(
      fragment_commentaires_mouvement(ctx, ctx.societe(), *e, ctx.view_args.at("type_"), *ctx.arg_entier("obj_id"), true));
}

web::Reponse api_ajouter_comment_ligne(web::Contexte& ctx) {
  auto e = ecriture_annexe(ctx);
  if (!e) return refus_json(ACCES_REFUSE, 403);
  json corps = json::object();
  try {
    // A body that is not JSON leaves corps as the empty object. The text is then empty, and the
    // refusal, if there is one, comes from ajouter_commentaire_ligne with its own message instead
    // of a parsing error.
    corps = json::parse(ctx.req.corps);
  } catch (const json::exception&) {
  }
  std::string texte;
  if (corps.is_object() && corps.contains("commentaire") && corps["commentaire"].is_string())
    texte = corps["commentaire"].get<std::string>();
  LigneCommentaire com;
  const bool ligne = ctx.view_args.at("type_") == "ligne";
  (ligne ? com.ligne_id : com.ecriture_id) = *ctx.arg_entier("obj_id");
  // Both the id and the name are stored: the id decides who may delete the comment, the name stays
  // readable when the user can no longer be loaded.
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
  // The id and the administrator flag are handed over so that the right to delete is decided
  // there, next to the deletion, and not by whether the button was shown. A refusal comes back as
  // 403.
  auto r = supprimer_commentaire_ligne(ctx.societe(), p, com->id, ctx.current_user->id, ctx.current_user->is_admin);
  if (!r.ok) return refus_json(r.message, 403);
  return web::Reponse::json({{"success", true}});
}

// ------------------------------------------------------------------ flags

std::optional<Ecriture> ecriture_du_flag(web::Contexte& ctx, const json& corps, std::optional<web::Reponse>& refus) {
  // Finds the entry a flag request is about, for both flag routes. When it returns none, refus is
  // filled, so the callers may dereference it without a further test.
  auto sid = societe_bindee(ctx);
  if (!sid) {
    refus = refus_json(ACCES_REFUSE, 403);
    return std::nullopt;
  }
  // In spite of its name, the key "ligne_id" is read here as the id of an entry: it is passed to
  // the load of Ecriture. A value that is missing or not an integer ends in the same 404 as an
  // unknown id.
  auto it = corps.find("ligne_id");
  std::optional<Ecriture> e;
  if (it != corps.end() && it->is_number_integer())
    e = db::charger<Ecriture>(ctx.societe(), db::Portee::societe(*sid), it->get<int64_t>());
  if (!e) refus = refus_json("Écriture introuvable", 404);
  return e;
}

web::Reponse api_flag_set(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  std::string type = corps.contains("flag_type") && corps["flag_type"].is_string() ? corps["flag_type"].get<std::string>() : "";
  // The type is upper-cased before the comparison, so "immo" and "IMMO" are the same. The cast to
  // unsigned char is needed because toupper is undefined for negative values, which bytes of
  // accented letters can be.
  for (auto& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (type != "IMMO") return refus_json("Utilisez le module correspondant pour ce type de flag.", 400);
  auto cid = corps.find("compte_id");
  // The account is required because an entry touches several; flag_compte_id records which one the
  // flag concerns, and api_changer_compte later refuses to move that account away. Zero is refused
  // like a missing id.
  if (cid == corps.end() || !cid->is_number_integer() || cid->get<int64_t>() == 0)
    return refus_json("compte_id manquant : impossible de savoir quel compte flaguer.", 400);
  std::optional<web::Reponse> refus;
  auto e = ecriture_du_flag(ctx, corps, refus);
  if (!e) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(e->societe_id);
  // The account is looked up within the société, so the flag cannot be tied to an account of
  // another one.
  if (!db::charger<Compte>(c, p, cid->get<int64_t>())) return refus_json("Compte introuvable", 404);
  c.commencer();
  try {
    c.executer("UPDATE ecritures SET flag_type = 'IMMO', flag_compte_id = ? WHERE id = ? AND societe_id = ?",
               {cid->get<int64_t>(), e->id, e->societe_id});
    c.valider();
  } catch (...) {
    // The frame logs the failure with its reference and answers without the database's text.
    c.annuler();
    throw;
  }
  return web::Reponse::json({{"success", true}, {"flag_type", "IMMO"}});
}

// Whether the card has entries of its own in the books: its disposal, or a depreciation
// ("DOT-<year>-<reference>", "DOTC-<reference>").
bool carte_a_des_ecritures(db::Connexion& c, const db::Portee& p, const Immobilisation& immo) {
  if (immo.ecriture_sortie_id) return true;
  for (const auto& l : c.lignes("SELECT numero_piece FROM ecritures WHERE societe_id = ? AND (numero_piece LIKE 'DOT-%' "
                                "OR numero_piece LIKE 'DOTC-%')",
                                {immo.societe_id})) {
    auto piece = l.get<std::string>(0);
    if (piece == "DOTC-" + immo.reference) return true;
    const std::string suffixe = "-" + immo.reference;
    // With the reference "IM7" the suffix is "-IM7", so "DOT-2024-IM7" matches: 12 characters,
    // more than 4 + 4, and the right ending. The length test demands something between "DOT-" and
    // the suffix; "DOT-IM7", 7 characters long, is not taken for a depreciation.
    if (piece.rfind("DOT-", 0) == 0 && piece.size() > suffixe.size() + 4 &&
        piece.compare(piece.size() - suffixe.size(), suffixe.size(), suffixe) == 0)
      return true;
  }
  return false;
}

web::Reponse api_flag_remove(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  std::optional<web::Reponse> refus;
  auto e = ecriture_du_flag(ctx, corps, refus);
  if (!e) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(e->societe_id);
  const std::string type = e->flag_type.value_or("");
  // This choice concerns the year-end adjustment types FNP, FAE, CCA and PCA. Without it the flag
  // is cleared and the adjustment line stays; for IMMO the linked card goes whatever its value.
  const bool supprimer_reg = corps.value("supprimer_reg", false) == true;
  std::optional<Immobilisation> carte;
  if (type == "IMMO" && e->flag_immo_id) carte = db::charger<Immobilisation>(c, p, *e->flag_immo_id);
  // The refusals come before the transaction opens, so a refused request has changed nothing. A
  // card with depreciation or disposal entries is kept, since deleting it would leave those
  // entries without their asset.
  if (carte && carte_a_des_ecritures(c, p, *carte))
    return refus_json("L'immobilisation liée a déjà des écritures (dotations ou sortie) : supprimez-les d'abord depuis le "
                      "module Immobilisations.", 400);
  std::optional<RegularisationFin> reg;
  const bool type_reg = type == "FNP" || type == "FAE" || type == "CCA" || type == "PCA";
  if (type_reg && supprimer_reg) {
    // The adjustment is found by the entry it was flagged from. When none is found the request
    // stops instead of clearing the flag, because the flag would otherwise vanish while its line
    // lived on in the module.
    reg = db::premier<RegularisationFin>(c, p, "source_flag_ecriture_id = ?", {e->id});
    if (!reg)
      return refus_json("Aucune ligne " + type + " liée à cette écriture n'a été trouvée (source_flag_ecriture_id manquant). "
                        "Le flag n'a PAS été retiré — supprime la ligne " + type + " manuellement depuis le module " + type + ".",
                        400);
    auto ex = db::charger<Exercice>(c, p, reg->exercice_id);
    if (ex && ex->est_cloture.value_or(false))
      return refus_json("L'exercice " + ex->code + " est clôturé — impossible de supprimer la ligne " + type + ".", 400);
    // The adjustment's own year being open is not enough: its entries are checked separately,
    // because they can lie in another year than the adjustment does.
    if (avances::ecritures_en_exercice_cloture(c, p, *reg))
      return refus_json("Suppression impossible : l'exercice est clôturé.", 400);
  }
  c.commencer();
  try {
    if (carte) db::supprimer<Immobilisation>(c, p, carte->id);
    if (reg) {
      // The adjustment entry and its reversal are both optional, and the ones that exist are
      // deleted with the line they came from. Everything shares one transaction, so the flag
      // cannot be cleared while half of the entries remain.
      for (auto id : {reg->ecriture_od_id, reg->ecriture_extourne_id})
        if (id) supprimer_ecriture(c, p, *id);
      db::supprimer<RegularisationFin>(c, p, reg->id);
    }
    // The three flag columns are cleared together; a leftover flag_immo_id would still name the
    // card deleted just above.
    c.executer("UPDATE ecritures SET flag_type = NULL, flag_compte_id = NULL, flag_immo_id = NULL "
               "WHERE id = ? AND societe_id = ?", {e->id, e->societe_id});
    c.valider();
  } catch (...) {
    // The frame logs the failure with its reference and answers without the database's text.
    c.annuler();
    throw;
  }
  return web::Reponse::json({{"success", true}});
}

// ------------------------------------------------------------------ search

std::string sans_blancs_autour(const std::string& t) {
  auto debut = t.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return "";
  return t.substr(debut, t.find_last_not_of(" \t\r\n") - debut + 1);
}

web::Reponse api_recherche_avancee(web::Contexte& ctx) {
  const auto& a = ctx.req.args;
  auto bindee = etat_requete(ctx).societe_bindee;
  const std::string sid_texte = a.valeur("societe_id");
  // The société named in the address must be the bound one, compared as text: with société 7
  // bound, "7" passes while "07" or an empty value gives 404. The cabinet is checked next, with a
  // 403.
  if (!bindee || sid_texte != std::to_string(*bindee)) web::abort(404);
  if (!societe_bindee(ctx)) return refus_json(ACCES_REFUSE, 403);
  revision::CriteresRecherche k;
  {
    std::string liste = a.valeur("exercice_ids");
    std::size_t debut = 0;
    while (debut <= liste.size()) {
      auto fin = liste.find(',', debut);
      std::string item = liste.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
      // Fewer than 19 digits always fit in an int64_t, so stoll cannot overflow here. Other items
      // are skipped without a word: "3,,x,5" gives the years 3 and 5.
      if (!item.empty() && item.size() < 19 && item.find_first_not_of("0123456789") == std::string::npos)
        k.exercice_ids.push_back(std::stoll(item));
      if (fin == std::string::npos) break;
      debut = fin + 1;
    }
  }
  // A blank date leaves its bound open, while a text that is no date is refused by name. Ignoring
  // it would widen the search without telling the user.
  for (auto [cle, cible] : {std::pair{"date_debut", &k.date_debut}, std::pair{"date_fin", &k.date_fin}}) {
    const std::string t = sans_blancs_autour(a.valeur(cle));
    if (t.empty()) continue;
    *cible = saisie::lire_date(t);
    if (!*cible) return refus_json("Date invalide (" + std::string(cle) + ") : utilisez le format AAAA-MM-JJ.", 400);
  }
  k.journal = sans_blancs_autour(a.valeur("journal"));
  k.piece = sans_blancs_autour(a.valeur("piece"));
  k.intitule = sans_blancs_autour(a.valeur("intitule"));
  k.num_compte = sans_blancs_autour(a.valeur("num_compte"));
  if (auto m = sans_blancs_autour(a.valeur("montant")); !m.empty()) {
    try {
      std::size_t fin = 0;
      double v = std::stod(m, &fin);
      // The whole text has to be a finite number: "12abc" stops after 2 characters out of 5 and
      // sets no amount, and "inf" is turned away by isfinite. In these cases the search runs
      // without the amount criterion.
      if (fin == m.size() && std::isfinite(v)) k.montant = v;
    } catch (const std::exception&) {
    }
  }
  k.signe = a.valeur("signe", "=");
  k.type = a.valeur("type", "both");
  std::map<int64_t, std::string> noms;
  if (auto qui = sans_blancs_autour(a.valeur("saisi_par")); !qui.empty()) {
    // The list is created before the lookup, so a name that matches nobody gives an empty list,
    // which stays distinct from no list at all, the case where no name was typed.
    k.utilisateurs.emplace();
    // The typed text is escaped for LIKE and the query declares the backslash as its escape
    // character, so "%" or "_" in a name is searched literally. The lookup is limited to the users
    // of the cabinet.
    const std::string motif = "%" + revision::echapper_like(qui) + "%";
    for (const auto& u : ctx.central().lignes(
             "SELECT id FROM utilisateurs WHERE cabinet_id = ? AND (LOWER(nom) LIKE LOWER(?) ESCAPE '\\' "
             "OR LOWER(prenom) LIKE LOWER(?) ESCAPE '\\')",
             {ctx.current_user->cabinet_id, motif, motif}))
      k.utilisateurs->push_back(u.get<int64_t>(0));
  }
  auto lignes = revision::rechercher_lignes(ctx.societe(), *bindee, k);
  json rows = json::array();
  for (auto& l : lignes) {
    if (l.contains("utilisateur_id")) {
      int64_t uid = l["utilisateur_id"];
      // Users live in the central database, apart from the lines, so each id is looked up once and
      // its name reused for the following lines. An unknown user gives an empty name.
      if (!noms.count(uid)) {
        auto u = utilisateur_central(ctx.central(), uid);
        noms[uid] = u ? u->nom_complet() : "";
      }
      l["saisi_par"] = noms[uid];
      // The page receives the name alone; the internal id is dropped from the row.
      l.erase("utilisateur_id");
    }
    rows.push_back(std::move(l));
  }
  return web::Reponse::json({{"success", true}, {"lignes", rows}});
}

}  // namespace

// The literal addresses under "supprimer" and "document" accept POST, so a GET on them can fall on
// the <type_>/<int:obj_id> route; ecriture_annexe answers that case with 405. A new literal
// address of that shape needs the same treatment there.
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
  bp.route("/api/consultation/recherche-avancee", "api_recherche_avancee", web::login_required(api_recherche_avancee));
  bp.route("/api/flag/set", "api_flag_set", web::login_required(api_flag_set), {"POST"});
  bp.route("/api/flag/remove", "api_flag_remove", web::login_required(api_flag_remove), {"POST"});
}

}  // namespace sorvane::routes
