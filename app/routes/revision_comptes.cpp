/*
 * Serves the consultation of an account's ledger and the work done from it: lettering, the review
 * note, the export, the edit dialog, bulk changes, copies and deletions. Page routes take the
 * société from the address, while the JSON routes work on the bound société and refuse a body that
 * names another. The pages turn request parameters into options, let the revision functions read
 * the ledger and shape the result for the templates. The bulk routes load the targets, check them
 * all, and then write in one transaction, so a refusal leaves nothing half done. The helpers of
 * revision_commun are shared with the annexes, whose routes are added at the end.
 */
#include "app/routes/revision_comptes.hpp"

#include "app/models_societe/periodes.hpp"
#include "app/socle/horloge.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/documents.hpp"
#include "app/cadre/pages.hpp"
#include "app/revision/consultation.hpp"
#include "app/revision/consultation_export.hpp"
#include "app/revision/lettrage.hpp"
#include "app/societes/module_access.hpp"
#include "app/revision/pieces_ecriture.hpp"
#include "app/revision/recherche.hpp"
#include "app/routes/plan_comptable.hpp"
#include "app/routes/revision.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/saisie/lecture.hpp"
#include "app/societes/storage.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/etats/periode.hpp"

namespace sorvane::routes {

using nlohmann::json;

namespace revision_commun {

// The binding alone is not enough: the société is loaded and its cabinet compared with the user's.
// None covers three cases, nothing bound, no such row and another cabinet, and callers treat them
// alike.
std::optional<int64_t> societe_bindee(web::Contexte& ctx) {
  auto bindee = etat_requete(ctx).societe_bindee;
  if (!bindee) return std::nullopt;
  auto s = db::charger<Societe>(ctx.societe(), db::Portee::societe(*bindee), *bindee);
  if (!s || s->cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return *bindee;
}

// The body must name the société that is bound to the request. A page left open on société 3 while
// 5 is bound is thus refused, instead of having its ids applied to the books of 5.
std::optional<int64_t> societe_du_corps(web::Contexte& ctx, const json& corps) {
  auto it = corps.find("societe_id");
  if (it == corps.end() || !it->is_number_integer()) return std::nullopt;
  auto bindee = societe_bindee(ctx);
  if (!bindee || *bindee != it->get<int64_t>()) return std::nullopt;
  return bindee;
}

web::Reponse refus_json(const std::string& message, int statut) {
  // The scripts get the same shape for a refusal wherever it arises: success false and the message
  // under "error".
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}

std::string page_precedente(web::Contexte& ctx) {
  std::string retour = ctx.req.entetes.valeur("Referer");
  std::string hote = ctx.req.entetes.valeur("Host");
  for (std::string schema : {"http://", "https://"})
    if (!hote.empty() && retour.rfind(schema + hote + "/", 0) == 0) retour = retour.substr(schema.size() + hote.size());
  // What remains must be a path of this application. An address of another host still begins with
  // its scheme; "//" and backslashes are refused because browsers can read them as the start of
  // another host. The dashboard is the way out.
  if (retour.empty() || retour[0] != '/' || retour.rfind("//", 0) == 0 || retour.find('\\') != std::string::npos)
    return ctx.app.url_for("societes.dashboard");
  return retour;
}

// Values that are not integers are skipped and duplicates are kept, in the order sent. A missing
// key and a key that is no array both give an empty list, so callers that need a selection test
// for emptiness.
std::vector<int64_t> ids_du_corps(const json& corps, const char* cle) {
  std::vector<int64_t> ids;
  auto it = corps.find(cle);
  if (it == corps.end() || !it->is_array()) return ids;
  for (const auto& v : *it)
    if (v.is_number_integer()) ids.push_back(v.get<int64_t>());
  return ids;
}

}  // namespace revision_commun

namespace {

using namespace revision_commun;
using revision::ElementSelection;

constexpr const char* ACCES_REFUSE = "Accès non autorisé";
// The accounts an account field lists at once: enough to choose from, few enough to stay light.
constexpr int64_t COMPTES_PROPOSES = 30;
constexpr const char* NON_AUTORISE = "Non autorisé";
constexpr const char* MSG_VERROU_LIGNES =
    "Une ou plusieurs lignes sélectionnées sont clôturées ou sont des écritures d'À-Nouveaux : action impossible.";
constexpr const char* MSG_VERROU_ECRITURES =
    "Une ou plusieurs écritures sélectionnées sont clôturées ou sont des écritures d'À-Nouveaux : action impossible.";

std::string date_iso(std::chrono::year_month_day d) { return db::date_vers_texte(d); }
// 12345 hundredths become 123.45. The conversion is for the numbers of the edit dialog; sums and
// comparisons stay on Montant, which is exact.
double en_reel(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

using web::entier_json;
using web::texte_json;

// A whole decimal number, blanks around allowed; none otherwise.
std::optional<int64_t> lire_entier(std::string t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  int64_t v = 0;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number must reach the end of the text: " 42 " gives 42, while "12a", "4.5" and a value too
  // large for an int64_t give none. A minus sign is accepted, a plus sign is not.
  if (t.empty() || err != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// Runs `travail` (which answers) in one transaction: committed when it answers success,
// rolled back on a refusal or an exception.
template <class F>
web::Reponse en_transaction(db::Connexion& c, F&& travail) {
  c.commencer();
  try {
    // travail returns its verdict together with its answer, because a refusal may come after some
    // rows were already written. Throwing is reserved for failures: the exception rolls back and
    // goes on to the caller. A failing commit takes that same path.
    auto [ok, reponse] = travail();
    if (ok)
      c.valider();
    else
      c.annuler();
    return reponse;
  } catch (...) {
    c.annuler();
    throw;
  }
}

// The société of a page's URL: 404 when absent; none when of another cabinet.
std::optional<Societe> societe_de_page(web::Contexte& ctx, int64_t societe_id) {
  auto s = charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  // An absent société stops the request with 404, whereas one of another cabinet returns none, so
  // that each caller refuses in its own form, a redirection for a page or JSON for a script.
  if (s.cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return s;
}

web::Reponse refus_page(web::Contexte& ctx) {
  web::flash(ctx, ACCES_REFUSE, "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

web::Reponse vers_compte(web::Contexte& ctx, int64_t societe_id, int64_t compte_id) {
  return web::rediriger(ctx, "revision.consultation_compte",
                        {{"societe_id", std::to_string(societe_id)}, {"compte_id", std::to_string(compte_id)}});
}

// Locked: an opening entry or an entry of a closed fiscal year.
bool verrouillee(db::Connexion& c, const db::Portee& p, const Ecriture& e) {
  // The boolean covers the locks that have an ordinary refusal message. A validated entry leaves
  // through the exception, so the caller's code after this call can assume that it is not
  // validated.
  auto v = saisie::etat_verrou(c, p, e);
  // A validated entry's refusal names its own way out (the reversal), for one entry or many.
  if (v.validee) throw EcritureValideeError(e.id);
  return v.verrouillee;
}

// The refusal of a change to a locked entry: `message`, or the refusal naming its locked month;
// a validated entry's refusal is thrown, as in `verrouillee`.
std::optional<std::string> refus_verrou(db::Connexion& c, const db::Portee& p, const Ecriture& e,
                                        const std::string& message) {
  auto v = saisie::etat_verrou(c, p, e);
  if (v.validee) throw EcritureValideeError(e.id);
  if (!v.verrouillee) return std::nullopt;
  // The state carries a text of its own when a locked month is the cause; it is preferred to the
  // general message because it tells the user which month stands in the way.
  return v.periode ? *v.periode : message;
}

// ------------------------------------------------------------------ pages

json compte_json(const Compte& c) {
  return {{"id", c.id}, {"numero", c.numero}, {"libelle", c.libelle}};
}

web::Reponse consultation_index(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_de_page(ctx, societe_id);
  if (!societe) return refus_page(ctx);
  json comptes = json::array();
  // Inactive accounts are left out of the list, though consultation_compte does not test est_actif
  // and still opens them by address.
  for (const auto& c : db::lister<Compte>(ctx.societe(), db::Portee::societe(societe_id), "est_actif = ?", {true}, "numero"))
    comptes.push_back(compte_json(c));
  // Creating a missing account goes through the chart's endpoint, under the chart's own right.
  return page(ctx, "user/consultation_index.html",
              {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
               {"comptes_list", comptes},
               {"peut_creer_compte", peut_voir_module(ctx, MODULE_PLAN, societe_id)}},
              "Consultation des comptes");
}

// Shapes one ledger line for the template, with amounts already formatted. A zero debit or credit
// becomes an empty text, so the column that does not apply stays blank, while the running balance
// is shown even when it is zero.
json ligne_json(const revision::LigneConsultation& l, const std::map<int64_t, std::string>& labels) {
  json j = {{"ecriture_id", l.ecriture_id},
            {"is_multi", l.is_multi},
            {"date", date_fr(l.date)},
            {"date_iso", date_iso(l.date)},
            {"journal", l.journal_code},
            {"journal_id", l.journal_id},
            // The line's own reference, else its entry's piece number, as the editions show it.
            {"piece", l.piece_1 && !l.piece_1->empty() ? *l.piece_1 : l.numero_piece.value_or("")},
            {"piece_2", l.piece_2.value_or("")},
            {"echeance", l.echeance ? date_fr(*l.echeance) : ""},
            {"libelle", l.libelle},
            {"debit", l.debit.centimes() ? fmt_m(l.debit) : ""},
            {"credit", l.credit.centimes() ? fmt_m(l.credit) : ""},
            {"solde", fmt_m(l.solde)},
            {"nb_pj", l.nb_pj},
            {"nb_comments", l.nb_comments},
            {"est_an", l.est_an},
            {"est_cloturee", l.est_cloturee},
            {"verrouillee", l.est_an || l.est_cloturee},
            {"lettrage", l.lettrage.value_or("")},
            {"flag_type", l.flag_type.value_or("")},
            {"exercice", get_exercice_label(l.exercice_id, labels)}};
  // The templates test booleans: an empty text would count as set.
  j["lettree"] = l.lettree();
  j["a_flag"] = l.flag_type && !l.flag_type->empty();
  // The amount an adjustment made from this movement starts with, in machine form.
  j["montant_flag"] = (l.debit.centimes() ? l.debit : l.credit).texte();
  if (l.ligne_id) j["ligne_id"] = *l.ligne_id;
  j["type_annexe"] = l.ligne_id ? "ligne" : "ecriture";
  j["obj_id"] = l.ligne_id.value_or(l.ecriture_id);
  return j;
}

}  // namespace

std::vector<int64_t> exercices_choisis(const std::string& brut) {
  std::vector<int64_t> sel;
  std::size_t debut = 0;
  while (debut <= brut.size()) {
    auto fin = brut.find(',', debut);
    std::string piece = brut.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    if (piece.find_first_not_of(" \t") != std::string::npos) {
      auto v = lire_entier(piece);
      // One unreadable item cancels the whole list: "3,x,5" gives no year at all, and
      // options_consultation then falls back on the principal year. Blank items are passed over,
      // so "3, ,5" gives 3 and 5.
      if (!v) return {};
      sel.push_back(*v);
    }
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  return sel;
}

// Turns the data read for an account into the template's values without touching the request or
// the database. autres_parametres is appended as it is to the page links, so it must be empty or
// start with "&" and be already encoded.
json valeurs_consultation_compte(const revision::DonneesConsultation& d, const std::string& autres_parametres) {
  json lignes = json::array();
  for (const auto& l : d.lignes) lignes.push_back(ligne_json(l, d.labels));
  json exercices = json::array();
  for (const auto& e : d.tous_exercices) {
    // tous_exercices is the full choice offered; the years in exercices_selectionnes are marked in
    // it by id.
    bool choisi = std::any_of(d.exercices_selectionnes.begin(), d.exercices_selectionnes.end(),
                              [&](const auto& x) { return x.id == e.id; });
    exercices.push_back({{"id", e.id}, {"code", e.code}, {"label", get_exercice_label(e.id, d.labels)},
                         {"choisi", choisi}, {"est_cloture", e.est_cloture.value_or(false)}});
  }
  json journaux = json::array();
  for (const auto& j : d.journaux_list) journaux.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle}});
  std::string ids_sel;
  // Joined without blanks, as in "3,4", the form that exercices_choisis reads back when a page
  // link is followed.
  for (auto id : d.exercice_ids_sel) ids_sel += (ids_sel.empty() ? "" : ",") + std::to_string(id);
  json v = {{"compte", {{"id", d.compte.id}, {"numero", d.compte.numero}, {"libelle", d.compte.libelle},
                        {"type_compte", d.compte.type_compte.value_or("")}}},
            {"lignes", lignes},
            {"nb_lignes", d.nb_lignes},
            {"total_debit", fmt_m(d.total_debit)},
            {"total_credit", fmt_m(d.total_credit)},
            {"solde", fmt_m(d.solde_final)},
            {"total_lettree", fmt_m(d.total_lettree)},
            {"total_non_lettree", fmt_m(d.total_non_lettree)},
            {"filtre_lettrage", d.filtre_lettrage},
            {"filtre_toutes", d.filtre_lettrage != "lettrees" && d.filtre_lettrage != "non_lettrees"},
            {"filtre_lettrees", d.filtre_lettrage == "lettrees"},
            {"filtre_non_lettrees", d.filtre_lettrage == "non_lettrees"},
            {"journaux_list", journaux},
            {"tous_exercices", exercices},
            {"exercice_ids_sel", ids_sel}};
  if (d.exercice) v["exercice"] = {{"id", d.exercice->id}, {"code", d.exercice->code}};
  // Links exist when there is more than one page. On page 2 of 3 with years 3 and 4, the previous
  // link reads "?exercices=3,4&lettrage=toutes&page=1"; page 1 has no previous link and page 3 no
  // next one.
  if (d.nb_pages > 1) {
    auto vers = [&](int64_t page) {
      return "?exercices=" + ids_sel + "&lettrage=" + web::encoder_url(d.filtre_lettrage) +
             "&page=" + std::to_string(page) + autres_parametres;
    };
    json pages = {{"page", d.page}, {"nb_pages", d.nb_pages}};
    if (d.page > 1) pages["precedente"] = vers(d.page - 1);
    if (d.page < d.nb_pages) pages["suivante"] = vers(d.page + 1);
    v["pages"] = pages;
  }
  if (d.comment)
    v["comment"] = {{"commentaire", d.comment->commentaire.value_or("")},
                    {"a_piece", d.comment->piece_jointe && !d.comment->piece_jointe->empty()},
                    {"url_piece", d.comment->piece_jointe ? "/uploads/" + web::encoder_url(*d.comment->piece_jointe, true) : ""}};
  return v;
}

namespace {

// The options of an account's ledger, read from the request: `exercice_id` (else the session's
// year), `exercices` (else that year), `lettrage`, `page`, and the window `du`/`au` (`tva`) of a
// statement's figure; `periode_invalide` tells that the window's days were not two real dates
// in order.
revision::OptionsConsultation options_consultation(web::Contexte& ctx, bool& periode_invalide) {
  revision::OptionsConsultation o;
  o.exercice_id_principal = lire_entier(ctx.req.args.valeur("exercice_id"));
  // A missing, unreadable or zero exercice_id gives way to the session's year, which may itself be
  // absent. The years shown then fall back on that principal year, so an address without
  // parameters opens the ledger on the current year.
  if (!o.exercice_id_principal || *o.exercice_id_principal == 0) o.exercice_id_principal = ctx.session.entier("exercice_id");
  o.exercice_ids_sel = exercices_choisis(ctx.req.args.valeur("exercices"));
  if (o.exercice_ids_sel.empty() && o.exercice_id_principal) o.exercice_ids_sel = {*o.exercice_id_principal};
  o.filtre_lettrage = ctx.req.args.valeur("lettrage", "toutes");
  // The window of a statement's figure: both days, real dates, in order, over years of the société.
  const std::string du = ctx.req.args.valeur("du"), au = ctx.req.args.valeur("au");
  // Giving one of the two days is enough to require both. The same day twice is accepted and makes
  // a window of a single day; "du" later than "au" is not.
  if (!du.empty() || !au.empty()) {
    const auto de = etats::parse_date(du), a = etats::parse_date(au);
    if (!de || !a || std::chrono::sys_days{*de} > std::chrono::sys_days{*a}) {
      periode_invalide = true;
      // The options are returned half filled, with no window and no page. The caller has to look
      // at periode_invalide before using them, as consultation_compte does.
      return o;
    }
    o.fenetre = revision::FenetreConsultation{*de, *a, ctx.req.args.valeur("tva") == "1"};
  }
  // Without a readable number the first page is asked for. The value is not limited here: a number
  // beyond the last page, or below 1, is handed on to the reading of the ledger.
  o.page = lire_entier(ctx.req.args.valeur("page")).value_or(1);
  return o;
}

web::Reponse consultation_compte(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const int64_t compte_id = *ctx.arg_entier("compte_id");
  auto societe = societe_de_page(ctx, societe_id);
  if (!societe) return refus_page(ctx);
  auto& c = ctx.societe();
  if (!db::charger<Compte>(c, db::Portee::societe(societe_id), compte_id)) web::abort(404);

  // The origin is taken from the address, else from the session, else it is "revision". It is
  // stored again, so that following a page link or returning from a form, which do not carry it,
  // keeps the same origin.
  std::string depuis = ctx.req.args.valeur("depuis");
  if (depuis != "revision" && depuis != "consultation")
    depuis = ctx.session.texte("consultation_depuis").value_or("revision");
  // The session's text is checked as well, since it is no more certain than the parameter to hold
  // one of the two known words.
  if (depuis != "revision" && depuis != "consultation") depuis = "revision";
  ctx.session.fixer("consultation_depuis", depuis);

  bool periode_invalide = false;
  const auto options = options_consultation(ctx, periode_invalide);
  if (periode_invalide) {
    web::flash(ctx, "Période invalide : « Du » et « Au » doivent être deux dates réelles (AAAA-MM-JJ), « Du » au plus tard « Au ».",
               "danger");
    // The redirection carries neither the window nor the other parameters, so the refused period
    // is not sent again and the request cannot loop.
    return vers_compte(ctx, societe_id, compte_id);
  }
  const auto& sel = options.exercice_ids_sel;
  const auto& fenetre = options.fenetre;
  auto d = revision::donnees_consultation_compte(c, societe_id, compte_id, options);
  if (!d) web::abort(404);
  // With a window the figure shown must match the statement it came from, so one selected year
  // foreign to the société refuses the request. Without a window that check is not made here.
  if (fenetre && std::any_of(sel.begin(), sel.end(), [&](int64_t id) {
        return std::none_of(d->tous_exercices.begin(), d->tous_exercices.end(), [&](const Exercice& e) { return e.id == id; });
      })) {
    web::flash(ctx, "Exercices invalides : la période demandée nomme un exercice qui n'est pas celui de la société.",
               "danger");
    return vers_compte(ctx, societe_id, compte_id);
  }
  // The other pages keep the principal year the link was opened with, and the window.
  const auto principal_demande = lire_entier(ctx.req.args.valeur("exercice_id"));
  // Kept just when the link itself named the year. A year that came from the session is left out,
  // so later pages follow the session as this one did.
  std::string autres = principal_demande && *principal_demande != 0 ? "&exercice_id=" + std::to_string(*principal_demande) : "";
  if (fenetre) autres += "&du=" + date_iso(fenetre->du) + "&au=" + date_iso(fenetre->au) +
                        (fenetre->hors_ouvertures_et_liquidations ? "&tva=1" : "");
  json v = valeurs_consultation_compte(*d, autres);
  if (fenetre)
    v["fenetre"] = {{"du", date_fr(fenetre->du)}, {"au", date_fr(fenetre->au)},
                    {"tva", fenetre->hors_ouvertures_et_liquidations}};
  v["societe"] = {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}};
  // Entries changed after they were typed say since when.
  std::vector<int64_t> ids;
  for (const auto& l : d->lignes) ids.push_back(l.ecriture_id);
  std::map<int64_t, std::string> modifiees;
  for (const auto& [id, quand] : dernieres_modifications(c, db::Portee::societe(societe_id), ids))
    modifiees[id] = horloge::date_heure_benin(quand);
  // The lookup goes by entry, so the lines of one multi-line entry carry the same date of change.
  // Entries that were not changed have no such key at all.
  for (auto& l : v["lignes"])
    if (auto it = modifiees.find(l.value("ecriture_id", int64_t{0})); it != modifiees.end()) l["modifiee_apres"] = it->second;
  v["depuis"] = depuis;
  v["depuis_revision"] = depuis == "revision";
  // Lettering, changing, deleting, exporting and annotating lines are the review's: a user who
  // only consults does not see them.
  v["peut_reviser"] = peut_voir_module(ctx, "revision", societe_id);
  return page(ctx, "user/consultation_compte.html", v, "Compte " + d->compte.numero);
}

// The accounts an account field of the consultation offers for what is typed in it.
web::Reponse consultation_comptes(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_de_page(ctx, societe_id);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  // The search is capped at COMPTES_PROPOSES accounts, and "complet" passes on whether the search
  // reports its list as complete, so the field can ask for more letters.
  auto trouves = revision::rechercher_comptes(ctx.societe(), societe_id, ctx.req.args.valeur("q"), COMPTES_PROPOSES);
  json comptes = json::array();
  for (const auto& x : trouves.comptes) comptes.push_back(compte_json(x));
  return web::Reponse::json({{"success", true}, {"comptes", comptes}, {"complet", trouves.complet}});
}

// ------------------------------------------------------------------ lettering

std::vector<ElementSelection> selection_du_corps(const json& corps) {
  // Reads the rows ticked on the page without checking that they exist or belong to the account;
  // that is left to the lettering functions. Items that are not objects are skipped, and an absent
  // list gives an empty selection.
  std::vector<ElementSelection> sel;
  auto it = corps.find("lignes");
  if (it == corps.end() || !it->is_array()) return sel;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    ElementSelection e;
    e.ecriture_id = entier_json(item, "ecriture_id");
    e.is_multi = item.value("is_multi", false) == true;
    e.ligne_id = entier_json(item, "ligne_id");
    sel.push_back(e);
  }
  return sel;
}

// The société and account of a lettering body, or the answer refusing it.
struct CibleLettrage {
  // When refus is set, the two ids must not be used: after a refused société both are still 0.
  int64_t societe_id = 0, compte_id = 0;
  std::optional<web::Reponse> refus;
};
CibleLettrage cible_lettrage(web::Contexte& ctx, const json& corps, bool compte_facultatif = false) {
  CibleLettrage r;
  auto sid = societe_du_corps(ctx, corps);
  if (!sid) {
    r.refus = refus_json(ACCES_REFUSE, 403);
    return r;
  }
  r.societe_id = *sid;
  r.compte_id = entier_json(corps, "compte_id").value_or(0);
  // With compte_facultatif an absent account passes with id 0, unchecked. The caller then has to
  // deal with 0 itself; otherwise an absent account ends in the refusal below.
  if (compte_facultatif && r.compte_id == 0) return r;
  if (!db::charger<Compte>(ctx.societe(), db::Portee::societe(*sid), r.compte_id)) r.refus = refus_json("Compte introuvable");
  return r;
}

web::Reponse api_lettrer(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto cible = cible_lettrage(ctx, corps);
  if (cible.refus) return *cible.refus;
  auto r = revision::lettrer_complet(ctx.societe(), db::Portee::societe(cible.societe_id), cible.compte_id,
                                     selection_du_corps(corps));
  if (!r.ok) return refus_json(r.erreur);
  return web::Reponse::json({{"success", true}, {"code", r.code}, {"nb", r.nb}});
}

web::Reponse api_lettrer_partiel(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto cible = cible_lettrage(ctx, corps);
  if (cible.refus) return *cible.refus;
  auto r = revision::lettrer_partiel(ctx.societe(), db::Portee::societe(cible.societe_id), cible.compte_id,
                                     selection_du_corps(corps));
  if (!r.ok) return refus_json(r.erreur);
  return web::Reponse::json({{"success", true}, {"code", r.code}, {"partiel", r.partiel}});
}

web::Reponse api_delettrer(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto cible = cible_lettrage(ctx, corps, true);
  if (cible.refus) return *cible.refus;
  // The account was asked for as optional so that its absence is answered here, with a message
  // that also speaks of the code. An account that is given but unknown has already been refused by
  // cible_lettrage.
  if (cible.compte_id == 0) return refus_json("Code lettrage ou compte introuvable");
  // The group can be named by its code or by one of its entries; both are passed on as they came,
  // and delettrer_groupe decides with them which lines to clear.
  auto r = revision::delettrer_groupe(ctx.societe(), db::Portee::societe(cible.societe_id), cible.compte_id,
                                      texte_json(corps, "code"), entier_json(corps, "ecriture_id"));
  if (!r.ok) return refus_json(r.erreur);
  return web::Reponse::json({{"success", true}, {"nb", r.nb}});
}

web::Reponse lettrer_ecritures(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const int64_t compte_id = *ctx.arg_entier("compte_id");
  if (!societe_de_page(ctx, societe_id)) return refus_page(ctx);
  auto postes = ctx.req.form.toutes("ecriture_ids");
  std::vector<int64_t> ids;
  for (const auto& t : postes) {
    auto v = lire_entier(t);
    // Unlike the JSON routes, the form is refused as a whole when one id is unreadable, and this
    // happens before anything is lettered.
    if (!v) web::abort(400, "Identifiant d'écriture invalide.");
    ids.push_back(*v);
  }
  auto code = revision::lettrer_formulaire(ctx.societe(), db::Portee::societe(societe_id), compte_id, ids,
                                           ctx.req.form.valeur("code_lettrage"));
  web::flash(ctx, "Lettrage " + code + " applique sur " + std::to_string(postes.size()) + " ecriture(s)", "success");
  return vers_compte(ctx, societe_id, compte_id);
}

web::Reponse delettrer_ecriture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const int64_t compte_id = *ctx.arg_entier("compte_id");
  if (!societe_de_page(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  // Loaded for its 404 alone: the update below would otherwise touch no row for an unknown entry
  // and still announce success.
  charger_ou_404<Ecriture>(c, p, *ctx.arg_entier("ecriture_id"));
  auto fe = p.clause(Ecriture::table());
  // The id comes first and the scope's parameters after it, in the order of the placeholders in
  // the statement; adding a condition means keeping both lists in step.
  db::Params ps{*ctx.arg_entier("ecriture_id")};
  ps.insert(ps.end(), fe.params.begin(), fe.params.end());
  c.executer("UPDATE ecritures SET lettrage = NULL WHERE id = ? AND " + fe.sql, ps);
  web::flash(ctx, "Lettrage supprime", "success");
  return vers_compte(ctx, societe_id, compte_id);
}

// ------------------------------------------------------------------ account review note

web::Reponse commenter_compte(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const int64_t compte_id = *ctx.arg_entier("compte_id");
  const bool vers_consultation = ctx.req.form.valeur("retour") == "consultation";
  auto retour = [&]() {
    // The review page, when this build serves it; the account page otherwise.
    if (vers_consultation || !ctx.app.a_endpoint("revision.revision")) return vers_compte(ctx, societe_id, compte_id);
    return web::rediriger(ctx, "revision.revision", {{"societe_id", std::to_string(societe_id)}});
  };
  if (!societe_de_page(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  if (!db::charger<Compte>(c, p, compte_id)) {
    web::flash(ctx, "Compte introuvable", "danger");
    return retour();
  }
  // The review's reference year of this société, else the session's year.
  std::optional<Exercice> exercice;
  // A remembered year that can no longer be loaded for this société does not end the search: the
  // session's year is tried next, under the same scope.
  if (auto ref = ref_exercice_id_courant(ctx, societe_id)) exercice = db::charger<Exercice>(c, p, *ref);
  if (!exercice)
    if (auto id = ctx.session.entier("exercice_id")) exercice = db::charger<Exercice>(c, p, *id);
  if (!exercice) {
    web::flash(ctx, "Aucun exercice sélectionné", "warning");
    return retour();
  }
  std::optional<std::string> fichier;
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == "piece_jointe" && !f.nom_fichier.empty()) {
      // The first non-empty file is stored before the transaction, under a unique name, and later
      // ones are ignored. From here on its path has to be removed again if the note cannot be
      // saved.
      fichier = storage::nom_relatif_unique(dossier_revision(societe_id), f.nom_fichier);
      storage_app::sauvegarder(ctx, *fichier, f.contenu);
      break;
    }
  std::optional<std::string> commentaire;
  // An absent field and an empty one are different: absent leaves the value none, empty passes an
  // empty text. A form that sends a file alone thus does not claim to have typed an empty comment.
  if (ctx.req.form.contient("commentaire")) commentaire = ctx.req.form.valeur("commentaire");
  try {
    c.commencer();
    enregistrer_note_revision(c, p, exercice->id, compte_id, commentaire, fichier,
                              [&ctx](const std::string& chemin) { storage_app::supprimer(ctx, chemin); });
    c.valider();
  } catch (...) {
    c.annuler();
    // The rollback undoes the row but not the storage, so the file saved above is deleted by hand
    // before the exception goes on.
    if (fichier) storage_app::supprimer(ctx, *fichier);
    throw;
  }
  web::flash(ctx, "Commentaire enregistre", "success");
  return retour();
}

// ------------------------------------------------------------------ export

// The fiscal year a download of the ledger is asked for: the request's `exercice_id`, else the
// current year of the page, else the session's; none when the first one given is not a year of
// the société.
std::optional<Exercice> exercice_export_consultation(web::Contexte& ctx, int64_t societe_id) {
  // The first usable id decides, even when it turns out not to be a year of the société. Trying
  // the next source would deliver the ledger of another year than the one asked for, under a
  // plausible file name.
  for (auto id : {lire_entier(ctx.req.args.valeur("exercice_id")), ref_exercice_id_courant(ctx, societe_id),
                  ctx.session.entier("exercice_id")})
    if (id && *id != 0) return db::charger<Exercice>(ctx.societe(), db::Portee::societe(societe_id), *id);
  return std::nullopt;
}

web::Reponse export_consultation(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const int64_t compte_id = *ctx.arg_entier("compte_id");
  auto societe = societe_de_page(ctx, societe_id);
  if (!societe) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto compte = charger_ou_404<Compte>(c, p, compte_id);
  const auto exercice = exercice_export_consultation(ctx, societe_id);
  if (!exercice) {
    web::flash(ctx, "Aucun exercice sélectionné", "warning");
    return vers_compte(ctx, societe_id, compte_id);
  }
  const std::string titre = "Compte " + compte.numero + " — " + compte.libelle;
  const std::string sous_titre = "Exercice " + exercice->code + " · " + societe->raison_sociale;
  const std::string nom = "compte_" + compte.numero + "_" + exercice->code;
  // The ledger is passed as a function that hands its lines one by one to f, so both formats share
  // a single way of reading and neither needs the lines gathered here first. Each call of it reads
  // the ledger anew.
  const revision::ParcoursConsultation lignes = [&](const std::function<void(const revision::LigneConsultation&)>& f) {
    revision::parcourir_consultation_compte(c, societe_id, compte_id, {{exercice->id}, exercice->id}, f);
  };
  if (ctx.req.args.valeur("format", "excel") == "excel") {
    auto r = exports::telechargement({}, nom + ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    // These lambdas capture the local variables by reference, so they are valid while this method
    // runs and must not be kept for later.
    exports::joindre_fichier(r, [&](const std::string& chemin) {
      revision::classeur_consultation(compte.numero, lignes, titre, sous_titre, chemin);
    });
    return r;
  }
  const auto cabinet = exports::cabinet_edition(ctx);
  const auto soc = exports::societe_edition(*societe);
  auto r = exports::telechargement({}, nom + ".pdf", "application/pdf");
  // The PDF is written to a stream, whereas the workbook above needs a file path; that is why the
  // two formats are attached to the response in different ways.
  exports::joindre_flux(r, [&](std::ostream& sortie) { revision::pdf_consultation(cabinet, soc, lignes, titre, sous_titre, sortie); });
  return r;
}

// ------------------------------------------------------------------ edit dialog

json lignes_dialogue(db::Connexion& c, const db::Portee& p, const Ecriture& e) {
  // Gives the dialog one form for both kinds of entry. A multi-line entry returns its stored
  // lines; a simple entry, which has none, is turned into one line for each side that has an
  // account.
  json lignes = json::array();
  auto lignes_e = lignes_de_ecriture(c, p, e.id);
  // Each line's account as its field shows it ("numéro libellé"): the page no longer holds the chart.
  std::map<int64_t, std::string> comptes;
  // Accounts repeat from line to line, so each one is loaded once and its label kept in the map.
  // An account that is not found is kept as an empty label and not searched again.
  auto nom_compte = [&](int64_t id) {
    auto it = comptes.find(id);
    if (it != comptes.end()) return it->second;
    auto k = db::charger<Compte>(c, p, id);
    return comptes[id] = k ? k->numero + " " + k->libelle : "";
  };
  for (const auto& l : lignes_e)
    lignes.push_back({{"id", l.id},
                      {"compte_id", l.compte_id},
                      {"compte", nom_compte(l.compte_id)},
                      {"libelle", l.libelle},
                      {"piece_1", l.piece_1.value_or("")},
                      {"piece_2", l.piece_2.value_or("")},
                      {"debit", en_reel(l.debit.value_or(Montant{}))},
                      {"credit", en_reel(l.credit.value_or(Montant{}))},
                      {"echeance", l.echeance ? date_iso(*l.echeance) : ""},
                      {"lettrage", l.lettrage.value_or("")}});
  if (!lignes_e.empty()) return lignes;
  auto simple = [&](int64_t compte, Montant debit, Montant credit) {
    // These lines do not exist in the table, hence the null id. cote_envoye relies on it later: it
    // looks for the sides of a simple entry among the lines sent back without an id.
    lignes.push_back({{"id", nullptr},
                      {"compte_id", compte},
                      {"compte", nom_compte(compte)},
                      {"libelle", e.libelle},
                      {"piece_1", e.numero_piece.value_or("")},
                      {"piece_2", ""},
                      {"debit", en_reel(debit)},
                      {"credit", en_reel(credit)},
                      {"echeance", ""},
                      {"lettrage", e.lettrage.value_or("")}});
  };
  // A simple entry of 150.00 from account 12 to account 40 gives two lines: 12 with debit 150.0
  // and credit 0, then 40 with debit 0 and credit 150.0. A side without an account gives no line.
  if (e.compte_debit_id) simple(*e.compte_debit_id, e.montant, Montant{});
  if (e.compte_credit_id) simple(*e.compte_credit_id, Montant{}, e.montant);
  return lignes;
}

// The entry of a dialog's URL, in the bound société of the user's cabinet.
std::optional<Ecriture> ecriture_du_dialogue(web::Contexte& ctx) {
  auto sid = societe_bindee(ctx);
  if (!sid) return std::nullopt;
  return db::charger<Ecriture>(ctx.societe(), db::Portee::societe(*sid), *ctx.arg_entier("ecriture_id"));
}

web::Reponse api_ecriture_lignes(web::Contexte& ctx) {
  auto e = ecriture_du_dialogue(ctx);
  if (!e) return refus_json(NON_AUTORISE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(e->societe_id);
  // The state is read directly and not through verrouillee, which throws for a validated entry:
  // opening the dialog only reads, so a locked entry is still shown, with its lock reported to the
  // page.
  auto verrou = saisie::etat_verrou(c, p, *e);
  json r = {{"success", true},
            {"lignes", lignes_dialogue(c, p, *e)},
            {"journal_id", e->journal_id},
            {"date", date_iso(e->date_ecriture)},
            {"nb_pj", revision::nb_pj_ecriture(c, e->societe_id, *e)},
            {"verrouillee", verrou.verrouillee},
            {"est_an", verrou.an},
            {"flag_type", e->flag_type.value_or("")},
            {"flag_compte_id", e->flag_compte_id ? json(*e->flag_compte_id) : json(nullptr)}};
  return web::Reponse::json(r);
}

bool renseigne(const json& v) {
  // Counts null, an empty text, the number 0, an empty array and false as not filled in. The text
  // "0" and an empty object do count as filled in, so an id sent as text still needs its own
  // lookup.
  return !(v.is_null() || (v.is_string() && v.get<std::string>().empty()) || (v.is_number() && v == 0) ||
           (v.is_array() && v.empty()) || (v.is_boolean() && !v.get<bool>()));
}

// The line sent for one side of a lettered simple entry: the first line without id on that
// account with exactly that debit and credit; none when it was left out or changed.
std::optional<std::size_t> cote_envoye(const json& lignes, int64_t compte_id, Montant debit, Montant credit,
                                       const std::set<std::size_t>& pris) {
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    const auto& l = lignes[i];
    // pris keeps one line from standing for both sides. It matters when the two sides look the
    // same, for example an entry of 0.00 with the same account in debit and credit.
    if (pris.count(i) || !l.is_object() || (l.contains("id") && renseigne(l["id"]))) continue;
    if (saisie::lire_id(l.value("compte_id", json())) != compte_id) continue;
    auto d = saisie::lire_montant(l.value("debit", json())), cr = saisie::lire_montant(l.value("credit", json()));
    // Both amounts must be readable and equal to the stored ones. If the debit of 150.00 comes
    // back as 149.99, no line matches and the change is refused by the caller.
    if (d && cr && d->valeur == debit && cr->valeur == credit) return i;
  }
  return std::nullopt;
}

web::Reponse api_modifier_ecriture(web::Contexte& ctx) {
  auto e = ecriture_du_dialogue(ctx);
  if (!e) return refus_json(NON_AUTORISE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(e->societe_id);
  // The lock is tested before the body is read, so a locked entry is refused whatever was sent.
  // The validated case has already left verrouillee by exception.
  if (verrouillee(c, p, *e)) return refus_json(saisie::message_verrou(saisie::etat_verrou(c, p, *e), false));
  auto corps = web::lire_corps_json(ctx.req, true);
  if (!renseigne(corps.value("journal_id", json())) || !renseigne(corps.value("date_ecriture", json())) ||
      !renseigne(corps.value("lignes", json())) || !corps["lignes"].is_array())
    return refus_json("Données manquantes");
  // The dialog does not send the entry's documents: they stay linked.
  if (!corps.contains("document_ids") && !corps.contains("document_id")) {
    // The current documents are written into the body as if the dialog had sent them. The test
    // looks at the presence of the keys, not at their content, so a caller that does send an empty
    // list is taken at its word.
    json docs = json::array();
    for (const auto& d : documents_associes(c, p, *e)) docs.push_back(d.id);
    corps["document_ids"] = docs;
  }
  // A lettered simple entry: each of its two sides must come back unchanged, and keeps the code.
  std::vector<std::pair<std::size_t, std::string>> codes_simples;
  if (e->est_simple() && e->lettrage && !e->lettrage->empty()) {
    std::set<std::size_t> pris;
    auto cote = [&](std::optional<int64_t> compte, Montant debit, Montant credit) -> bool {
      if (!compte) return true;
      auto i = cote_envoye(corps["lignes"], *compte, debit, credit, pris);
      if (!i) return false;
      pris.insert(*i);
      // The position in the body is remembered with the code, because the saved lines get new ids
      // and the position is what links them to the lines sent.
      codes_simples.emplace_back(*i, *e->lettrage);
      return true;
    };
    // The debit side is looked for first and reserves its line, then the credit side. For a
    // one-sided entry the missing side passes at once, since there is nothing to find.
    if (!cote(e->compte_debit_id, e->montant, Montant{}) || !cote(e->compte_credit_id, Montant{}, e->montant))
      return refus_json("Une ligne lettrée (" + *e->lettrage +
                        ") ne peut pas être supprimée. Délettrez-la d'abord si besoin.");
  }
  return en_transaction(c, [&]() -> std::pair<bool, web::Reponse> {
    // The change itself is made first, and its refusal rolls back whatever it had already written.
    // The lettering is restored afterwards, in the same transaction, so the entry is not left
    // without its code.
    auto r = saisie::modifier_ecriture(c, p, *e, corps);
    if (!r.ok) return {false, refus_json_avec_liens(ctx, r.message)};
    if (!codes_simples.empty()) {
      // The lines are read again after the change and matched by ordre: if the two sides were sent
      // at positions 0 and 1, the lines of ordre 0 and 1 receive the entry's code.
      auto nouvelles = lignes_de_ecriture(c, p, e->id);
      for (const auto& [i, code] : codes_simples)
        for (auto& l : nouvelles)
          if (l.ordre == static_cast<int>(i)) {
            l.lettrage = code;
            db::mettre_a_jour(c, p, l);
          }
      // The code now sits on the lines, so the copy on the entry is cleared; kept in both places,
      // the same movement would carry its lettering twice.
      c.executer("UPDATE ecritures SET lettrage = NULL WHERE id = ? AND societe_id = ?", {e->id, e->societe_id});
    }
    return {true, web::Reponse::json({{"success", true}})};
  });
}

// ------------------------------------------------------------------ bulk changes

web::Reponse api_changer_compte(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto sid = societe_du_corps(ctx, corps);
  if (!sid) return refus_json(ACCES_REFUSE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(*sid);
  auto nouveau = entier_json(corps, "nouveau_compte_id");
  if (!nouveau || !db::charger<Compte>(c, p, *nouveau)) return refus_json("Compte introuvable");
  // One row to move to the new account. ligne is set for a line of a multi-line entry; for a
  // simple entry it is empty, and compte_ligne holds the account under which the page showed the
  // row, which tells the side to change.
  struct Cible {
    std::optional<EcritureLigne> ligne;
    Ecriture ecriture;
    std::optional<int64_t> compte_ligne;
  };
  std::vector<Cible> cibles;
  auto it = corps.find("lignes");
  if (it != corps.end() && it->is_array())
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      auto ligne_id = entier_json(item, "ligne_id");
      if (item.value("is_multi", false) == true && ligne_id && *ligne_id != 0) {
        auto l = db::charger<EcritureLigne>(c, p, *ligne_id);
        // Rows that no longer exist are passed over rather than refused, so the remaining rows are
        // still changed; a selection with no usable row ends in success with nothing written.
        if (!l) continue;
        auto e = db::charger<Ecriture>(c, p, l->ecriture_id);
        if (e) cibles.push_back({l, *e, std::nullopt});
        continue;
      }
      auto eid = entier_json(item, "ecriture_id");
      auto e = eid ? db::charger<Ecriture>(c, p, *eid) : std::nullopt;
      // A row naming a multi-line entry as if it were simple is passed over.
      if (!e || !e->est_simple() || !lignes_de_ecriture(c, p, e->id).empty()) continue;
      cibles.push_back({std::nullopt, *e, entier_json(item, "compte_id")});
    }
  // All the targets are checked before the first write, so one locked, lettered or flagged row
  // refuses the whole selection. A lettered row is held back because its code links movements of
  // one account.
  for (const auto& x : cibles) {
    if (auto refus = refus_verrou(c, p, x.ecriture, MSG_VERROU_LIGNES)) return refus_json(*refus);
    const auto& code = x.ligne ? x.ligne->lettrage : x.ecriture.lettrage;
    if (code && !code->empty())
      return refus_json(
          "Une ou plusieurs lignes sélectionnées sont lettrées : le compte ne peut pas être modifié tant que le lettrage "
          "n'est pas retiré.");
    // The flag protects the one account it names. In an entry flagged on account 24, the row of
    // account 24 is refused while the row of account 40 may still move.
    bool immo = x.ecriture.flag_type == "IMMO" && x.ecriture.flag_compte_id &&
                (x.ligne ? x.ligne->compte_id == *x.ecriture.flag_compte_id
                         : x.compte_ligne && *x.compte_ligne == *x.ecriture.flag_compte_id);
    if (immo)
      return refus_json(
          "Une ou plusieurs lignes sélectionnées sont liées à une immobilisation (flag IMMO) : le compte ne peut pas être "
          "modifié. Retirez le flag depuis la Consultation des comptes si besoin.");
  }
  return en_transaction(c, [&]() -> std::pair<bool, web::Reponse> {
    for (auto& x : cibles) {
      if (x.ligne) {
        c.executer("UPDATE ecriture_lignes SET compte_id = ? WHERE id = ? AND societe_id = ?", {*nouveau, x.ligne->id, *sid});
        continue;
      }
      auto& e = x.ecriture;
      // With debit 12 and credit 40, a row shown under 40 changes the credit. If the account
      // matches neither side, the debit is changed when it exists, else the credit. compte_ligne
      // is tested first because two empty optionals compare equal, which would pick a side that
      // has no account.
      bool debit = x.compte_ligne && e.compte_debit_id == x.compte_ligne     ? true
                   : x.compte_ligne && e.compte_credit_id == x.compte_ligne ? false
                                                                             : e.compte_debit_id.has_value();
      c.executer(std::string("UPDATE ecritures SET ") + (debit ? "compte_debit_id" : "compte_credit_id") +
                     " = ? WHERE id = ? AND societe_id = ?",
                 {*nouveau, e.id, *sid});
    }
    return {true, web::Reponse::json({{"success", true}})};
  });
}

// The entries of a body's `ecriture_ids` that are in the société, in order.
std::vector<Ecriture> ecritures_du_corps(db::Connexion& c, const db::Portee& p, const json& corps) {
  std::vector<Ecriture> r;
  // Ids that are not found are dropped, and an id sent twice gives the entry twice. Rewriting a
  // journal or a date twice changes nothing more; the deletion has to filter the repeats.
  for (int64_t id : ids_du_corps(corps, "ecriture_ids"))
    if (auto e = db::charger<Ecriture>(c, p, id)) r.push_back(*e);
  return r;
}

web::Reponse api_changer_journal(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto sid = societe_du_corps(ctx, corps);
  if (!sid) return refus_json(ACCES_REFUSE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(*sid);
  auto journal = entier_json(corps, "nouveau_journal_id");
  if (!journal || !db::charger<Journal>(c, p, *journal)) return refus_json("Journal introuvable");
  auto ecritures = ecritures_du_corps(c, p, corps);
  // The whole selection is checked before the transaction, so the entries change journal together
  // or not at all.
  for (const auto& e : ecritures)
    if (auto refus = refus_verrou(c, p, e, MSG_VERROU_ECRITURES)) return refus_json(*refus);
  return en_transaction(c, [&]() -> std::pair<bool, web::Reponse> {
    for (const auto& e : ecritures)
      c.executer("UPDATE ecritures SET journal_id = ?, updated_at = ? WHERE id = ? AND societe_id = ?",
                 {*journal, maintenant_utc(), e.id, *sid});
    return {true, web::Reponse::json({{"success", true}})};
  });
}

web::Reponse api_changer_date(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto sid = societe_du_corps(ctx, corps);
  if (!sid) return refus_json(ACCES_REFUSE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(*sid);
  auto date = saisie::lire_date(texte_json(corps, "nouvelle_date"));
  if (!date) return refus_json("Date invalide");
  auto ecritures = ecritures_du_corps(c, p, corps);
  for (const auto& e : ecritures)
    if (auto refus = refus_verrou(c, p, e, MSG_VERROU_ECRITURES)) return refus_json(*refus);
  // Moved into a locked month, the entries would change it.
  if (auto refus = refus_periode(c, p, *sid, {*date})) return refus_json(*refus);
  if (auto r = verifier_date_saisie_autorisee(c, *sid, *date); !r.ok) return refus_json_avec_liens(ctx, r.message);
  auto ouvert = exercice_ouvert_pour_date(c, *sid, *date);
  if (!ouvert.exercice) return refus_json("Impossible de saisir à cette date : " + ouvert.erreur.value_or("") + ".");
  return en_transaction(c, [&]() -> std::pair<bool, web::Reponse> {
    for (const auto& e : ecritures)
      c.executer("UPDATE ecritures SET date_ecriture = ?, exercice_id = ?, updated_at = ? WHERE id = ? AND societe_id = ?",
                 {date_iso(*date), ouvert.exercice->id, maintenant_utc(), e.id, *sid});
    return {true, web::Reponse::json({{"success", true}})};
  });
}

// ------------------------------------------------------------------ duplication and deletion

web::Reponse api_dupliquer(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto sid = societe_du_corps(ctx, corps);
  if (!sid) return refus_json(ACCES_REFUSE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(*sid);
  auto ids = ids_du_corps(corps, "ecriture_ids");
  if (ids.empty()) return refus_json("Aucune écriture sélectionnée");
  const std::string brut = texte_json(corps, "nouvelle_date");
  if (brut.empty()) return refus_json("Veuillez choisir une date pour la copie");
  auto date = saisie::lire_date(brut);
  if (!date) return refus_json("Date invalide");
  // The target date is tested once for the whole batch, since the copies share it. The state of
  // the sources is not a condition: copying a locked entry leaves it untouched.
  if (auto r = verifier_date_saisie_autorisee(c, *sid, *date); !r.ok) return refus_json_avec_liens(ctx, r.message);
  auto exercice = exercice_pour_date(c, *sid, *date);
  if (!exercice) return refus_json("Aucun exercice ne couvre cette date.");
  if (exercice->est_cloture.value_or(false)) return refus_json("L'exercice correspondant à cette date est clôturé.");
  if (auto refus = refus_periode(c, p, *sid, {*date})) return refus_json(*refus);
  return en_transaction(c, [&]() -> std::pair<bool, web::Reponse> {
    json crees = json::array();
    for (int64_t id : ids) {
      auto source = db::charger<Ecriture>(c, p, id);
      // An id that is not found is passed over; "created" lists the copies really made, so it can
      // be shorter than the selection. An id sent twice is copied twice.
      if (!source) continue;
      Ecriture copie;
      copie.societe_id = *sid;
      copie.exercice_id = exercice->id;
      copie.journal_id = source->journal_id;
      copie.date_ecriture = *date;
      // The copy of an opening entry gets no piece number, while others keep that of their source.
      // The copy is built field by field, so the lettering and the flag of the source are not
      // carried over.
      copie.numero_piece = saisie::etat_verrou(c, p, *source).an ? std::nullopt : source->numero_piece;
      copie.libelle = "[COPIE] " + source->libelle;
      copie.compte_debit_id = source->compte_debit_id;
      copie.compte_credit_id = source->compte_credit_id;
      copie.montant = source->montant;
      copie.utilisateur_id = ctx.id_utilisateur;
      db::inserer(c, p, copie);
      // Each line is taken by value and turned into a new one: id 0, attached to the copy, without
      // lettering, since its code would join the copy to a group it does not balance. copie.id is
      // known because the entry was inserted first.
      for (auto l : lignes_de_ecriture(c, p, source->id)) {
        l.id = 0;
        l.ecriture_id = copie.id;
        l.lettrage.reset();
        l.created_at = maintenant_utc();
        db::inserer(c, p, l);
      }
      crees.push_back(copie.id);
    }
    return {true, web::Reponse::json({{"success", true}, {"created", crees}})};
  });
}

web::Reponse api_supprimer(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto sid = societe_du_corps(ctx, corps);
  if (!sid) return refus_json(ACCES_REFUSE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(*sid);
  // The raw ids are tested, not the entries found. Ids that match nothing therefore pass and give
  // success with "deleted" at 0.
  if (ids_du_corps(corps, "ecriture_ids").empty()) return refus_json("Aucune écriture sélectionnée");
  auto ecritures = ecritures_du_corps(c, p, corps);
  for (const auto& e : ecritures)
    if (auto refus = refus_verrou(c, p, e,
                                  "Une ou plusieurs écritures sélectionnées sont clôturées ou sont des écritures "
                                  "d'À-Nouveaux : suppression impossible."))
      return refus_json(*refus);
  for (const auto& e : ecritures) {
    bool lettree = e.lettrage && !e.lettrage->empty();
    // The code can sit on the entry or on its lines, so both are looked at. Deleting a lettered
    // movement would leave the rest of its group unbalanced, hence the refusal for the whole
    // selection.
    for (const auto& l : lignes_de_ecriture(c, p, e.id)) lettree = lettree || (l.lettrage && !l.lettrage->empty());
    if (lettree)
      return refus_json("Une ou plusieurs écritures sélectionnées sont lettrées : délettrez-les d'abord.");
  }
  // A last pass of checks, still before the transaction: locks, lettering and this verification
  // must hold for the whole selection before the first entry goes.
  for (const auto& e : ecritures)
    if (auto r = saisie::verifier_suppression(c, p, e); !r.ok) return refus_json(r.message);
  return en_transaction(c, [&]() -> std::pair<bool, web::Reponse> {
    int64_t n = 0;
    std::set<int64_t> faites;
    for (const auto& e : ecritures) {
      // An entry sent twice is deleted and counted once: the ids 5, 5, 8 give "deleted" 2. Without
      // the set, the second pass would try to delete an entry that is already gone.
      if (!faites.insert(e.id).second) continue;
      saisie::supprimer_ecriture_saisie(c, p, e);
      ++n;
    }
    return {true, web::Reponse::json({{"success", true}, {"deleted", n}})};
  });
}

}  // namespace

// The société's pages demand an active société, the "/api" routes a login, and the latter find
// their société in the binding. The second argument is the endpoint name used to build addresses;
// it sometimes differs from the function's name, so renaming a function must leave it alone.
void ajouter_routes_comptes(web::Blueprint& bp, SorvaneApp& app) {
  const std::string s = "/societes/<int:societe_id>/revision";
  bp.route(s + "/consultation", "consultation_index", societe_active_required(consultation_index));
  bp.route(s + "/consultation/<int:compte_id>", "consultation_compte", societe_active_required(consultation_compte));
  // This address does not clash with the account page declared just before, because the integer
  // parameter there does not accept the word "comptes".
  bp.route(s + "/consultation/comptes", "consultation_comptes", societe_active_required(consultation_comptes));
  bp.route(s + "/consultation/<int:compte_id>/lettrer", "lettrer_ecritures", societe_active_required(lettrer_ecritures),
           {"POST"});
  bp.route(s + "/consultation/<int:compte_id>/delettrer/<int:ecriture_id>", "delettrer_ecriture",
           societe_active_required(delettrer_ecriture), {"POST"});
  bp.route(s + "/consultation/<int:compte_id>/export", "export_consultation", societe_active_required(export_consultation));
  bp.route(s + "/commenter/<int:compte_id>", "commenter_compte", societe_active_required(commenter_compte), {"POST"});
  bp.route("/api/ecritures/lettrer", "api_lettrer_ecritures", web::login_required(api_lettrer), {"POST"});
  bp.route("/api/ecritures/lettrer-partiel", "api_lettrer_ecritures_partiel", web::login_required(api_lettrer_partiel),
           {"POST"});
  bp.route("/api/ecritures/delettrer", "api_delettrer_ecriture", web::login_required(api_delettrer), {"POST"});
  bp.route("/api/ecriture/<int:ecriture_id>/lignes", "api_ecriture_lignes", web::login_required(api_ecriture_lignes));
  bp.route("/api/ecriture/<int:ecriture_id>/modifier", "api_modifier_ecriture", web::login_required(api_modifier_ecriture),
           {"POST"});
  bp.route("/api/ecritures/changer-compte", "api_changer_compte", web::login_required(api_changer_compte), {"POST"});
  bp.route("/api/ecritures/changer-journal", "api_changer_journal", web::login_required(api_changer_journal), {"POST"});
  bp.route("/api/ecritures/changer-date", "api_changer_date", web::login_required(api_changer_date), {"POST"});
  bp.route("/api/ecritures/dupliquer", "api_dupliquer_ecritures", web::login_required(api_dupliquer), {"POST"});
  bp.route("/api/ecritures/supprimer", "api_supprimer_ecritures", web::login_required(api_supprimer), {"POST"});
  ajouter_routes_annexes(bp, app);
}

}  // namespace sorvane::routes
