/*
 * Serves a read-only window on a société other than the one open for writing on this workstation.
 * Opening it yields a token, which the later pages, fragments and buttons send back in the query
 * or the form. Pages and fragments first pass charger_societe_et_verifier, then exchange the token
 * for a read-only session, and read through that session's connection alone. Full pages answer a
 * refused token with a message and the dashboard, fragments with a status code. The central
 * database serves for the rights check, the list of sociétés and the window's frame.
 */
#include "app/routes/consultation_externe.hpp"

#include <cctype>
#include <charconv>

#include "app/cadre/application.hpp"
#include "app/societes/consultation_externe.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/revision/consultation.hpp"
#include "app/revision/cycles_revision.hpp"
#include "app/revision/pieces_ecriture.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/routes/revision.hpp"
#include "app/routes/revision_comptes.hpp"
#include "app/societes/societe_session.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using web::Contexte;
using web::Reponse;

constexpr const char* SOCIETE_OUVERTE =
    "Cette société est actuellement ouverte en écriture sur ce poste — utilisez la vue normale.";

// The token of a post: the form field, else the query argument; empty when neither gives one.
std::string jeton_poste(Contexte& ctx) {
  // An empty form field counts as absent, so a post whose body holds "token=" still takes the
  // token of its address.
  std::string t = ctx.req.form.valeur("token");
  return t.empty() ? ctx.req.args.valeur("token") : t;
}

Reponse vers_tableau_de_bord(Contexte& ctx) { return web::rediriger(ctx, "societes.dashboard"); }

Reponse societes_disponibles(Contexte& ctx) {
  const auto& u = *ctx.current_user;
  // The société bound for writing is left out of the list below, because
  // charger_societe_et_verifier would turn it away anyway.
  auto liee = societe_active_bindee(ctx);
  auto portee = db::Portee::cabinet(u.cabinet_id);
  std::vector<SocieteRegistry> lignes;
  // An administrator gets the active sociétés of the whole cabinet, another user those linked to
  // them in societe_utilisateurs. The cabinet id is repeated inside the subquery so that a link
  // recorded under another cabinet does not count.
  if (u.is_admin)
    lignes = db::lister<SocieteRegistry>(ctx.central(), portee, "actif = ?", {true}, "nom_affichage");
  else
    lignes = db::lister<SocieteRegistry>(
        ctx.central(), portee,
        "actif = ? AND id IN (SELECT societe_id FROM societe_utilisateurs WHERE utilisateur_id = ? AND cabinet_id = ?)",
        {true, u.id, u.cabinet_id}, "nom_affichage");
  json societes = json::array();
  for (const auto& r : lignes)
    if (r.id != liee) societes.push_back({{"id", r.id}, {"nom", r.nom_affichage}});
  return Reponse::json({{"societes", societes}});
}

Reponse ouvrir(Contexte& ctx) {
  // The dereference relies on the route declaring <int:societe_id>. The same holds for the other
  // arg_entier calls in these handlers, so a renamed URL parameter must be renamed here too.
  int64_t id = *ctx.arg_entier("societe_id");
  auto trouvee = charger_societe_et_verifier(ctx, id);
  // None has one meaning here: the société is already open for writing and the warning is flashed.
  // An unknown société or a missing right has aborted before this point.
  if (!trouvee) return vers_tableau_de_bord(ctx);
  std::string jeton;
  try {
    // A refusal can come at opening time already; its text is then shown on the dashboard and no
    // window address is produced.
    jeton = ouvrir_consultation(ctx, trouvee->first);
  } catch (const AccesLectureSeuleRefuse& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_tableau_de_bord(ctx);
  }
  return Reponse::redirection(ctx.app.url_for("consultation_externe.revision_externe", {{"societe_id", std::to_string(id)}}) +
                              "?token=" + jeton);
}

// The caller gets JSON for the refusals decided here, each with its own status: 409 when the
// société is open for writing, 400 without a token, 502 when the refresh itself is refused.
Reponse actualiser(Contexte& ctx) {
  auto trouvee = charger_societe_et_verifier(ctx, *ctx.arg_entier("societe_id"));
  if (!trouvee) return Reponse::json({{"success", false}, {"erreur", "Société active sur ce poste."}}, 409);
  std::string jeton = jeton_poste(ctx);
  if (jeton.empty()) return Reponse::json({{"success", false}, {"erreur", "Token de consultation manquant."}}, 400);
  try {
    actualiser_consultation(ctx, trouvee->first, jeton);
  } catch (const AccesLectureSeuleRefuse& e) {
    return Reponse::json({{"success", false}, {"erreur", e.what()}}, 502);
  }
  return Reponse::json({{"success", true}});
}

// Closing is accepted for any société, with or without a token: it only forgets the token.
Reponse fermer(Contexte& ctx) {
  std::string jeton = jeton_poste(ctx);
  if (!jeton.empty()) fermer_consultation(ctx, jeton);
  return Reponse::json({{"success", true}});
}

// The values of the consultation window around its page: its title, the société's name and the
// token its buttons post.
json valeurs_fenetre(Contexte& ctx, const SocieteRegistry& registre, const std::string& jeton) {
  // url_for takes its parameters as text, hence the conversion of the id.
  const std::string sid = std::to_string(registre.id);
  json v = {{"titre", "Consultation — " + registre.nom_affichage},
            {"nom", registre.nom_affichage},
            {"lecture_seule", true},
            {"lecture_seule_token", jeton},
            {"lecture_seule_societe_nom", registre.nom_affichage},
            {"csrf_token", web::jeton_csrf(ctx)},
            {"url_actualiser", ctx.app.url_for("consultation_externe.actualiser", {{"societe_id", sid}})},
            {"url_fermer", ctx.app.url_for("consultation_externe.fermer", {{"societe_id", sid}})}};
  // These four values are needed both in markup and inside scripts, which escape differently. Each
  // gets a twin: "url_fermer" stays as it is and "url_fermer_js" holds the form json_pour_script
  // makes. A new value used in a script of the frame belongs in this list.
  for (const char* cle : {"lecture_seule_token", "csrf_token", "url_actualiser", "url_fermer"})
    v[std::string(cle) + "_js"] = json_pour_script(v[cle]);
  return v;
}

// A page of the window: `contenu` rendered inside the window's frame.
Reponse page_fenetre(Contexte& ctx, json fenetre, const std::string& gabarit, const json& valeurs) {
  // The inner page is rendered first and becomes one value of the frame. `fenetre` is taken by
  // value, so adding the key leaves the caller's object unchanged.
  fenetre["contenu"] = ctx.app.rendre(ctx, gabarit, valeurs);
  return Reponse::html(ctx.app.rendre(ctx, "user/base_lecture_seule.html", fenetre));
}

// A whole number, blanks around allowed; none otherwise.
std::optional<int64_t> entier_requete(std::string t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  int64_t v = 0;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The parse must end exactly at the end of the text: " 12 " gives 12, while "12a", "1 2" and ""
  // give none. A number too large for 64 bits sets `err` and gives none as well. A leading minus
  // is accepted, a leading plus is not.
  if (t.empty() || err != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// The address of an account's page in the window, without its account id and query.
std::string base_comptes(Contexte& ctx, int64_t id) {
  // For société 7 this ends in "/societes/7/revision/consultation/". The text added here must
  // match the account route declared in bp_consultation_externe, since url_for does not build that
  // part.
  return ctx.app.url_for("consultation_externe.revision_externe", {{"societe_id", std::to_string(id)}}) +
         "/consultation/";
}

// The address of the window's detail fragments, without their last segments and query.
std::string base_api(Contexte& ctx, int64_t id) {
  const std::string revue = ctx.app.url_for("consultation_externe.revision_externe", {{"societe_id", std::to_string(id)}});
  // Cuts the last segment and puts "api/" in its place: ".../societes/7/revision" becomes
  // ".../societes/7/api/". This works because the address is asked for without a query, and
  // because the review and fragment routes share the same parent path.
  return revue.substr(0, revue.rfind('/') + 1) + "api/";
}

// The review by cycles of the consulted société, read through the read-only session; its state
// (cycle, reference year, token) lives in the query string only, never in the web session.
Reponse revision_externe(Contexte& ctx) {
  int64_t id = *ctx.arg_entier("societe_id");
  auto trouvee = charger_societe_et_verifier(ctx, id);
  if (!trouvee) return vers_tableau_de_bord(ctx);
  const std::string jeton = ctx.req.args.valeur("token");
  const std::string cycle = ctx.req.args.get("cycle").value_or("regularite");
  std::optional<int64_t> ref_demande;
  // A missing year and a malformed one are treated differently: the first falls back to the active
  // year further down, the second is answered with 400.
  if (auto t = ctx.req.args.valeur("ref_exercice_id"); !t.empty()) {
    ref_demande = entier_requete(t);
    if (!ref_demande) web::abort(400);
  }
  // Built before the session is opened, as it needs only the central registry row and the token.
  json fenetre = valeurs_fenetre(ctx, trouvee->first, jeton);
  try {
    // The session must outlive `c`, which is only a reference to its connection, so the whole page
    // is computed and rendered inside this block.
    auto session = session_lecture_seule(ctx, trouvee->first, jeton);
    auto& c = session->connexion();
    auto p = db::Portee::societe(id);
    auto fiche = db::charger<Societe>(c, p, id);
    if (!fiche) web::abort(404);
    // Should several years be marked active, the lowest id wins, which keeps the choice the same
    // from one request to the next.
    auto actif = db::premier<Exercice>(c, p, "est_actif = ?", {true}, "id ASC");
    // An explicit year has priority, even 0; then the active year; then 0 when the société has
    // neither. With years 3 (active) and 4, no argument gives 3 and "ref_exercice_id=4" gives 4.
    const int64_t ref = ref_demande ? *ref_demande : actif ? actif->id : 0;
    // valeurs_revision receives its link builder from here, so that the links it asks for stay in
    // this window and carry the token. A year of 0 stands for the current one: with ref 3, r = 0
    // links to year 3 and r = 4 to year 4.
    json v = valeurs_revision(c, id, ref, cycle, [&](const std::string& cy, int64_t r) {
      return ctx.app.url_for("consultation_externe.revision_externe",
                             {{"societe_id", std::to_string(id)},
                              {"token", jeton},
                              {"cycle", cy},
                              {"ref_exercice_id", std::to_string(r ? r : ref)}});
    });
    v["societe"] = {{"id", id}, {"raison_sociale", fiche->raison_sociale}};
    // The key is set only when the year exists in this société; for ref 0 or an unknown id the
    // template has to cope without it.
    if (auto n = db::charger<Exercice>(c, p, ref)) v["exercice"] = {{"id", n->id}, {"code", n->code}};
    v["revision_externe"] = true;  // the read-only table of the cycles
    v["url_comptes"] = base_comptes(ctx, id);
    v["url_api"] = base_api(ctx, id);
    // Completes a fragment address after its last segment. The year is included because the
    // account fragments reject a request without it.
    v["suite_api"] = "?token=" + web::encoder_url(jeton) + "&exercice_id=" + std::to_string(ref);
    // The account page reads two arguments: the main year, which leads back to the review, and the
    // list of years to show. Both start as the reference year, so account 40 under year 3 opens
    // with "exercice_id=3&exercices=3".
    v["suite_compte"] = "?token=" + web::encoder_url(jeton) + "&exercice_id=" + std::to_string(ref) +
                        "&exercices=" + std::to_string(ref);
    return page_fenetre(ctx, fenetre, "user/revision_externe.html", v);
  } catch (const AccesLectureSeuleRefuse& e) {
    // Reached when the token is refused, for instance after the window was left open too long. The
    // page cannot be shown without a session, so the user is sent back to the dashboard.
    web::flash(ctx, e.what(), "danger");
    return vers_tableau_de_bord(ctx);
  }
}

// The ledger of one account of the consulted société, read-only.
Reponse consultation_compte_externe(Contexte& ctx) {
  int64_t id = *ctx.arg_entier("societe_id");
  int64_t compte_id = *ctx.arg_entier("compte_id");
  auto trouvee = charger_societe_et_verifier(ctx, id);
  if (!trouvee) return vers_tableau_de_bord(ctx);
  const auto& args = ctx.req.args;
  const std::string jeton = args.valeur("token");
  // Unlike the review page, a malformed year is not an error here: it counts as no main year.
  const std::optional<int64_t> principal = entier_requete(args.valeur("exercice_id"));
  std::vector<int64_t> choisis = exercices_choisis(args.valeur("exercices"));
  // An explicit list of years wins. Without one the main year alone is selected: "exercice_id=3"
  // gives {3}, while "exercice_id=0" leaves the selection as exercices_choisis made it.
  if (args.valeur("exercices").empty() && principal && *principal != 0) choisis = {*principal};
  const std::string filtre = args.valeur("lettrage", "toutes");
  json fenetre = valeurs_fenetre(ctx, trouvee->first, jeton);
  try {
    auto session = session_lecture_seule(ctx, trouvee->first, jeton);
    auto& c = session->connexion();
    auto fiche = db::charger<Societe>(c, db::Portee::societe(id), id);
    if (!fiche) web::abort(404);
    // A missing or unreadable page number becomes page 1. A page such as 0 or -2 is passed on
    // unchanged.
    auto d = revision::donnees_consultation_compte(c, id, compte_id, {choisis, principal, filtre,
                                                   entier_requete(args.valeur("page")).value_or(1)});
    if (!d) web::abort(404);
    // Starts with "&" because it extends a query already begun, whereas `suite_api` below starts
    // one with "?".
    std::string suite_pages = "&token=" + web::encoder_url(jeton);
    if (principal && *principal != 0) suite_pages += "&exercice_id=" + std::to_string(*principal);
    json v = valeurs_consultation_compte(*d, suite_pages);
    v["societe"] = {{"id", id}, {"raison_sociale", fiche->raison_sociale}};
    v["depuis"] = "revision";
    // The year to return to is the main year if given, else the first of the selected years, else
    // empty. With no main year and years 4 and 5 selected in that order, the way back leads to
    // year 4.
    std::string retour = principal && *principal != 0 ? std::to_string(*principal)
                         : d->exercices_selectionnes.empty() ? ""
                                                             : std::to_string(d->exercices_selectionnes.front().id);
    v["ref_exercice_retour"] = retour;
    std::map<std::string, std::string> a{{"societe_id", std::to_string(id)}, {"token", jeton}};
    // Left out when empty, so that the review page falls back to its active year; an id it could
    // not read would be answered with 400.
    if (!retour.empty()) a["ref_exercice_id"] = retour;
    v["url_retour"] = ctx.app.url_for("consultation_externe.revision_externe", a);
    v["url_filtre"] = base_comptes(ctx, id) + std::to_string(compte_id);
    v["url_api"] = base_api(ctx, id);
    // Holds the token only: the entry and line fragments find their target in the path. The
    // account fragments, which go through cible_compte, would need "exercice_id" as well.
    v["suite_api"] = "?token=" + web::encoder_url(jeton);
    return page_fenetre(ctx, fenetre, "user/consultation_compte_externe.html", v);
  } catch (const AccesLectureSeuleRefuse& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_tableau_de_bord(ctx);
  }
}

// ------------------------------------------------------------------ detail fragments

// The common start of the fragments: the société checked (none: the société open for writing
// here), then its read-only session.
struct Lecture {
  // None means the société is open for writing here, and `session` is then null. Callers must test
  // this before touching the session.
  std::optional<std::pair<SocieteRegistry, Cabinet>> trouvee;
  // Owns the connection the fragments read from; a reference obtained through connexion() is good
  // only while this object lives.
  std::unique_ptr<SessionLectureSeule> session;
};
Lecture ouvrir_lecture(Contexte& ctx) {
  Lecture l;
  l.trouvee = charger_societe_et_verifier(ctx, *ctx.arg_entier("societe_id"));
  // The refusal is left to the caller, because the form differs: most fragments abort with 409,
  // the entry's lines answer 409 with a JSON body.
  if (!l.trouvee) return l;
  try {
    l.session = session_lecture_seule(ctx, l.trouvee->first, ctx.req.args.valeur("token"));
  } catch (const AccesLectureSeuleRefuse&) {
    // A token gone stale (window left open past its expiry, closed elsewhere) is a refusal of
    // access, not a failure of the server.
    web::abort(403);
  }
  return l;
}

// The year of an account fragment: required, a whole number.
int64_t exercice_requis(Contexte& ctx) {
  // An absent argument reads as empty text, which entier_requete rejects, so absent and malformed
  // years both end in 400.
  auto e = entier_requete(ctx.req.args.valeur("exercice_id"));
  if (!e) web::abort(400);
  return *e;
}

// The account fragments' start: the société and its session (409 for the société open for
// writing here), then the account and the required year of the URL.
struct CibleCompte {
  Lecture l;
  int64_t sid, exercice, compte;
};
CibleCompte cible_compte(Contexte& ctx) {
  auto l = ouvrir_lecture(ctx);
  if (!l.trouvee) web::abort(409);
  // Copied out before `l` is moved: the braces below are evaluated from left to right, so the move
  // comes first. It also means the year is checked last, after the société and the token.
  const int64_t sid = l.trouvee->first.id;
  return {std::move(l), sid, exercice_requis(ctx), *ctx.arg_entier("compte_id")};
}

// The text is escaped but `marge` goes into the class attribute as it stands, so pass only literal
// class names.
std::string paragraphe_vide(const std::string& texte, const char* marge = "py-3") {
  return std::string("<p class=\"text-muted text-center ") + marge + " mb-0\">" + web::echapper_html(texte) + "</p>";
}

std::string lien_fichier(const std::string& chemin, const std::string& texte, const std::string& icone,
                         const std::string& style = "") {
  // The path is encoded twice for two readers: first as a URL, then as the value of an HTML
  // attribute. The `icone` and `style` arguments are inserted unchanged and must be literals. If
  // the script function returns false, the browser does not follow the link itself.
  return "<a href=\"" + web::echapper_html("/uploads/" + web::encoder_url(chemin, true)) +
         "\" target=\"_blank\" onclick=\"return SorvaneOuvrirFichier(event, this.href)\"" +
         (style.empty() ? "" : " class=\"text-truncate\" style=\"" + style + "\"") + "><i class=\"" + icone + "\"></i>" +
         web::echapper_html(texte) + "</a>";
}

Reponse api_justifs_externe(Contexte& ctx) {
  // `l` is not used for its société here, but it has to stay in scope, since it owns the session
  // behind the query.
  auto [l, sid, exercice, compte] = cible_compte(ctx);
  auto lignes = revision::justifs_compte(l.session->connexion(), sid, exercice, compte);
  if (lignes.empty()) return Reponse::html(paragraphe_vide("Aucun justificatif enregistré."));
  // Amounts are added as Montant and turned into text once at the end, so the footer is the sum of
  // the stored amounts, not of converted decimals.
  Montant total{};
  std::string h = "<table class=\"table table-sm mb-0\"><thead><tr><th>Libellé</th><th class=\"text-end\">Montant</th></tr></thead><tbody>";
  for (const auto& j : lignes) {
    total = total + j.montant;
    h += "<tr><td>" + web::echapper_html(j.libelle) + "</td><td class=\"text-end font-monospace\">" + j.montant.texte() +
         "</td></tr>";
  }
  h += "</tbody><tfoot><tr class=\"fw-bold\"><td>Total</td><td class=\"text-end font-monospace\">" + total.texte() +
       "</td></tr></tfoot></table>";
  return Reponse::html(h);
}

Reponse api_commentaires_externe(Contexte& ctx) {
  auto [l, sid, exercice, compte] = cible_compte(ctx);
  auto liste = revision::commentaires_compte(l.session->connexion(), sid, exercice, compte);
  if (liste.empty()) return Reponse::html(paragraphe_vide("Aucun commentaire."));
  std::string h = "<div class=\"d-flex flex-column gap-2\">";
  // A comment whose author is null or empty is signed "Anonyme". Author and text are user input
  // and are escaped one by one.
  for (const auto& c : liste)
    h += "<div class=\"border rounded p-2\"><div class=\"d-flex justify-content-between text-muted small mb-1\"><span>" +
         web::echapper_html(c.auteur && !c.auteur->empty() ? *c.auteur : "Anonyme") + "</span><span>" +
         date_heure_revision(c.created_at) + "</span></div><div>" + web::echapper_html(c.commentaire) + "</div></div>";
  return Reponse::html(h + "</div>");
}

Reponse api_pj_externe(Contexte& ctx) {
  auto [l, sid, exercice, compte] = cible_compte(ctx);
  auto liste = revision::pieces_jointes_compte(l.session->connexion(), sid, exercice, compte);
  if (liste.empty()) return Reponse::html(paragraphe_vide("Aucune pièce jointe."));
  std::string h = "<div class=\"list-group list-group-flush\">";
  // The stored path makes the link and the file name is what the reader sees; the two need not
  // agree.
  for (const auto& pj : liste)
    h += "<div class=\"list-group-item d-flex justify-content-between align-items-center px-0\">" +
         lien_fichier(pj.filepath, pj.filename, "bi bi-file-earmark me-2") + "<span class=\"text-muted small\">" +
         date_heure_revision(pj.created_at) + "</span></div>";
  return Reponse::html(h + "</div>");
}

// One entry's lines as the ledger's double-click shows them; an entry of the older form is one
// line (its debit account, else its credit account).
Reponse api_ecriture_lignes_externe(Contexte& ctx) {
  auto l = ouvrir_lecture(ctx);
  if (!l.trouvee) return Reponse::json({{"success", false}, {"error", "Société active sur ce poste."}}, 409);
  const int64_t sid = l.trouvee->first.id;
  auto& c = l.session->connexion();
  const auto p = db::Portee::societe(sid);
  auto e = db::charger<Ecriture>(c, p, *ctx.arg_entier("ecriture_id"));
  // The owner is compared again after the scoped load. An entry that does not exist and one of
  // another société get the same 403, so the reply does not tell them apart.
  if (!e || e->societe_id != sid) return Reponse::json({{"success", false}, {"error", "Non autorisé"}}, 403);
  // Gives the number and label of an account, or two empty texts when the id is absent or the
  // account is not found, so that the line is still shown.
  auto compte = [&](std::optional<int64_t> id) {
    auto k = id ? db::charger<Compte>(c, p, *id) : std::nullopt;
    return std::make_pair(k ? k->numero : "", k ? k->libelle : "");
  };
  // JSON numbers are wanted here, so the cents are divided as a double: 1250 becomes 12.5. An
  // absent amount becomes 0.0.
  auto reel = [](const std::optional<Montant>& m) { return m ? m->centimes() / 100.0 : 0.0; };
  json lignes = json::array();
  for (const auto& x : lignes_de_ecriture(c, p, e->id)) {
    auto [numero, libelle] = compte(x.compte_id);
    lignes.push_back({{"compte_numero", numero}, {"compte_libelle", libelle}, {"libelle", x.libelle},
                      {"piece_1", x.piece_1.value_or("")}, {"piece_2", x.piece_2.value_or("")},
                      {"debit", reel(x.debit)}, {"credit", reel(x.credit)},
                      {"echeance", x.echeance ? date_fr(*x.echeance) : ""}, {"lettrage", x.lettrage.value_or("")}});
  }
  // No detail lines means the older form, where the entry itself carries account and amount. With
  // only a credit account and 1250 cents, the single line shows that account, debit 0.0 and credit
  // 12.5.
  if (lignes.empty()) {
    auto [numero, libelle] = compte(e->compte_debit_id ? e->compte_debit_id : e->compte_credit_id);
    lignes.push_back({{"compte_numero", numero}, {"compte_libelle", libelle}, {"libelle", e->libelle},
                      {"piece_1", e->numero_piece.value_or("")}, {"piece_2", ""},
                      {"debit", e->compte_debit_id ? reel(e->montant) : 0.0},
                      {"credit", e->compte_credit_id ? reel(e->montant) : 0.0}, {"echeance", ""},
                      {"lettrage", e->lettrage.value_or("")}});
  }
  // An entry without a journal is allowed; code and label are then sent as empty texts, but
  // est_ecriture_an receives no code at all instead of an empty one.
  std::optional<Journal> journal = e->journal_id ? db::charger<Journal>(c, p, e->journal_id) : std::nullopt;
  return Reponse::json({{"success", true},
                        {"lignes", lignes},
                        {"journal_code", journal ? journal->code : ""},
                        {"journal_libelle", journal ? journal->libelle : ""},
                        {"date", date_fr(e->date_ecriture)},
                        {"numero_piece", e->numero_piece.value_or("")},
                        {"nb_pj", revision::nb_pj_ecriture(c, sid, *e)},
                        {"est_an", saisie::est_ecriture_an(*e, journal ? std::optional<std::string>(journal->code) : std::nullopt)}});
}

// The entry behind a line or an entry of the consulted société, or none.
std::optional<Ecriture> ecriture_annexe_externe(Lecture& l, Contexte& ctx) {
  // Requires a Lecture whose `trouvee` was tested by the caller; neither it nor the session is
  // checked again.
  const int64_t sid = l.trouvee->first.id;
  // The path gives a kind and an id, since a row of the ledger may be a line or a whole entry.
  // Both are resolved to the entry that holds the attachments and comments.
  auto e = revision::resoudre_ecriture_pour_ligne(l.session->connexion(), db::Portee::societe(sid),
                                                  ctx.view_args.at("type_"), *ctx.arg_entier("obj_id"));
  // The resolved entry must pass the access check for this société before it is handed on. Both
  // callers show "Accès non autorisé" for none and dereference the result otherwise.
  if (!revision::verifier_acces_ecriture(e, sid)) return std::nullopt;
  return e;
}

Reponse api_pj_ligne_externe(Contexte& ctx) {
  auto l = ouvrir_lecture(ctx);
  if (!l.trouvee) web::abort(409);
  auto e = ecriture_annexe_externe(l, ctx);
  if (!e) return Reponse::html(paragraphe_vide("Accès non autorisé", "py-2"));
  return Reponse::html(fragment_pj_ecriture(ctx, l.session->connexion(), *e, false));
}

Reponse api_comment_ligne_externe(Contexte& ctx) {
  auto l = ouvrir_lecture(ctx);
  if (!l.trouvee) web::abort(409);
  auto e = ecriture_annexe_externe(l, ctx);
  if (!e) return Reponse::html(paragraphe_vide("Accès non autorisé", "py-2"));
  // The kind and id of the row are passed along with the entry, because the entry alone does not
  // say which movement was clicked.
  return Reponse::html(fragment_commentaires_mouvement(ctx, l.session->connexion(), *e, ctx.view_args.at("type_"),
                                                       *ctx.arg_entier("obj_id"), false));
}

}  // namespace

std::optional<std::pair<SocieteRegistry, Cabinet>> charger_societe_et_verifier(Contexte& ctx, int64_t societe_id) {
  // Relies on a logged-in user, which login_required provides on the routes that lead here.
  const auto& u = *ctx.current_user;
  // On-line the cabinet's own rows only (another cabinet's société is not found); on the desktop
  // the row is read by its key, so that another cabinet's société is refused as such.
  auto portee = app_de(ctx).en_ligne ? db::Portee::cabinet(u.cabinet_id)
                                     : db::Portee::sans_filtre("une société d'un autre cabinet est refusée (403)");
  auto r = db::charger<SocieteRegistry>(ctx.central(), portee, societe_id);
  // A deactivated société is treated like one that does not exist.
  if (!r || !r->actif) web::abort(404);
  if (!peut_ouvrir_societe(ctx, u, *r)) web::abort(403);
  // Tested after existence and rights, so that the warning appears only to a user who may open the
  // société. Reading it in this window while it is open for writing is what this prevents.
  if (societe_active_bindee(ctx) == societe_id) {
    web::flash(ctx, SOCIETE_OUVERTE, "warning");
    return std::nullopt;
  }
  // The cabinet is looked up within the user's own scope, and a cabinet not found there ends in
  // 404, so the returned pair is always complete.
  auto cab = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(u.cabinet_id), r->cabinet_id);
  if (!cab) web::abort(404);
  return std::make_pair(std::move(*r), std::move(*cab));
}

// The factory needs nothing from the application, since the handlers reach it through their
// context; the parameter is there to fit the signature of the blueprint table.
web::Blueprint bp_consultation_externe(SorvaneApp&) {
  web::Blueprint bp("consultation_externe", "/consultation-externe");
  const std::string s = "/societes/<int:societe_id>";
  // Each route is wrapped in login_required. Keep this for new ones, as the handlers dereference
  // ctx.current_user without a test.
  bp.route("/societes-disponibles", "societes_disponibles", web::login_required(societes_disponibles));
  bp.route(s + "/ouvrir", "ouvrir", web::login_required(ouvrir));
  // Refreshing and closing act on an existing consultation and are therefore declared for POST
  // only, as is not the case for `ouvrir`, which is reached by a plain address.
  bp.route(s + "/actualiser", "actualiser", web::login_required(actualiser), {"POST"});
  bp.route(s + "/fermer", "fermer", web::login_required(fermer), {"POST"});
  bp.route(s + "/revision", "revision_externe", web::login_required(revision_externe));
  bp.route(s + "/revision/consultation/<int:compte_id>", "consultation_compte_externe",
           web::login_required(consultation_compte_externe));
  // The fragment routes must stay under "/api/", beside "/revision", because base_api derives
  // their address from that layout.
  bp.route(s + "/api/justifs/<int:compte_id>", "api_justifs_externe", web::login_required(api_justifs_externe));
  bp.route(s + "/api/commentaires/<int:compte_id>", "api_commentaires_externe", web::login_required(api_commentaires_externe));
  bp.route(s + "/api/pj/<int:compte_id>", "api_pj_externe", web::login_required(api_pj_externe));
  bp.route(s + "/api/ecriture/<int:ecriture_id>/lignes", "api_ecriture_lignes_externe",
           web::login_required(api_ecriture_lignes_externe));
  bp.route(s + "/api/ligne-pj/<string:type_>/<int:obj_id>", "api_pj_ligne_externe", web::login_required(api_pj_ligne_externe));
  bp.route(s + "/api/ligne-comment/<string:type_>/<int:obj_id>", "api_comment_ligne_externe",
           web::login_required(api_comment_ligne_externe));
  return bp;
}

}  // namespace sorvane::routes
