/*
 * Serves the typing of accounting entries: the entry page, the JSON calls that save, change and
 * attach, the paged list with its export, the older edit and delete forms, and the download of
 * stored files. Requests pass the module guard first, then a view loads the société in its own
 * scope and compares its cabinet with the user's before reading or writing. The accounting rules
 * sit in the `saisie::` functions; the views order the calls, hold the transactions and shape the
 * answers. Checks come before writes, and files written to disk are removed by hand when their
 * transaction fails. Saving a new entry is the longest path: checked once, it goes out with a
 * group or alone, and a lost COMMIT has its own answer.
 */
#include "app/routes/saisie.hpp"
#include "app/routes/plan_comptable.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/file_ecrivains.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/cadre/idempotence.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/documents.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/saisie/lecture.hpp"
#include "app/saisie/liste.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/societe_session.hpp"
#include "app/societes/storage.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/tresorerie.hpp"

namespace sorvane::routes {

using nlohmann::json;

namespace {

// The name of an entry just saved, a draft, from the number of its answer (null when unknown).
json nom_brouillard(const json& numero) {
  // A null number gives a null name, which callers test with `is_string` before putting it in a
  // sentence.
  return numero.is_number_integer() ? json(nom_ecriture(std::nullopt, numero.get<int64_t>())) : json();
}

// The answer to an entry saved with its group.
web::Reponse reponse_enregistree(int64_t id, const json& numero, const json& nom) {
  // The same body serves an entry already numbered and one whose number is still a placeholder,
  // which is why `numero` and `nom` come in as JSON values.
  return web::Reponse::json({{"success", true}, {"ecriture_id", id}, {"numero", numero}, {"nom", nom}});
}

// The two rights asked by `garde`. The first also decides whether the list shows its « Modifier »
// links.
constexpr const char* MODULE_SAISIE = "tenue.saisie";
constexpr const char* MODULE_ECRITURES = "tenue.ecritures";
// A page of the entries list: about as many rows again as entries, for a page a browser lays out
// at once.
constexpr int64_t ENTREES_PAR_PAGE = 40;

std::string id_texte(int64_t id) { return std::to_string(id); }

// Amounts are held in whole cents and become a double for JSON: 1234 cents give 12.34. An absent
// amount reads as 0.
double en_double(const std::optional<Montant>& m) { return m ? static_cast<double>(m->centimes()) / 100.0 : 0.0; }

// The société of a page: 404 when the bound file has no such row.
Societe societe_ou_404(web::Contexte& ctx, int64_t societe_id) {
  // The row is read in the scope of its own id. The lines after the test rely on `abort` leaving
  // the function, since they take the value out of the optional.
  auto s = charger_une_fois<Societe>(ctx, ctx.societe(), db::Portee::societe(societe_id), societe_id);
  if (!s) web::abort(404);
  return std::move(*s);
}

// Needs a signed-in user: `current_user` is dereferenced without a test.
bool autre_cabinet(web::Contexte& ctx, const Societe& s) { return s.cabinet_id != ctx.current_user->cabinet_id; }

// The refusal for views that show pages; those answering a script use `refus_json`.
web::Reponse refus_page(web::Contexte& ctx) {
  web::flash(ctx, "Accès non autorisé", "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

// With the default status 200 the script learns of the refusal from `success` being false. Callers
// pass 403 for another cabinet and 400 for an empty export.
web::Reponse refus_json(const std::string& message, int statut = 200) {
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}


// The société a script names must be the one bound to this request, so that the rights checked
// by the module guard are those of the société written.
Societe societe_nommee_ou_404(web::Contexte& ctx, std::optional<int64_t> societe_id) {
  // A société missing from the body, a request bound to none and two different ids all get the
  // same 404.
  auto bindee = etat_requete(ctx).societe_bindee;
  if (!societe_id || !bindee || *societe_id != *bindee) web::abort(404);
  return societe_ou_404(ctx, *societe_id);
}

// The pieces of a comma-separated text, blanks around each removed, empty ones left out.
std::vector<std::string> morceaux(const std::string& texte) {
  // For " 12, ,7" the pieces are "12" and "7". The loop ends because the last piece sets `fin` to
  // the text's size, which puts `debut` one past it.
  std::vector<std::string> out;
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    auto fin = texte.find(',', debut);
    if (fin == std::string::npos) fin = texte.size();
    std::string piece = texte.substr(debut, fin - debut);
    auto a = piece.find_first_not_of(" \t\r\n");
    // A piece made of blanks has no first character to keep and is dropped here, so every piece
    // returned has at least one character; `ids_exercices` counts on that when it reads `v[0]`.
    if (a != std::string::npos) out.push_back(piece.substr(a, piece.find_last_not_of(" \t\r\n") - a + 1));
    debut = fin + 1;
  }
  return out;
}

// Accepts 1 to 18 digits. The largest int64 has 19, so a text accepted here can go to `std::stoll`
// without overflowing.
bool chiffres(std::string_view s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string date_iso(std::chrono::year_month_day d) { return db::date_vers_texte(d); }

json fichier_json(int64_t id, const std::string& filename, const std::string& filepath) {
  return {{"id", id}, {"filename", filename}, {"url", url_fichier(filepath)}};
}

// ------------------------------------------------------------------ module guard

std::optional<web::Reponse> garde(web::Contexte& ctx) {
  // No value lets the request go on to its view; a value is the answer sent in its place.
  const std::string& ep = ctx.endpoint;
  // The download belongs to no single module: its view checks the user's access to the société
  // named in the path.
  if (ep == "saisie.download_file") return std::nullopt;
  // These endpoints ask for the right on the entries; the others of the blueprint, apart from the
  // download, ask for the right to type them. A new route falls under the second unless it is
  // added here.
  static const std::set<std::string> ecritures{"saisie.ecritures", "saisie.export_ecritures", "saisie.modifier_ecriture",
                                               "saisie.supprimer_ecriture"};
  return verrouiller_module(ctx, ecritures.count(ep) ? MODULE_ECRITURES : MODULE_SAISIE);
}

// ------------------------------------------------------------------ entry page

json objet_ecriture(db::Connexion& c, const db::Portee& p, const saisie::EcritureChargee& ec) {
  // Builds what the form needs to show and reopen one entry: its header, rows, documents,
  // attachments and lock. Absent texts become "" and absent ids or numbers become null, so each
  // key is present whatever the entry holds.
  const auto& e = ec.e;
  json documents = json::array();
  for (const auto& d : ec.documents) documents.push_back(fichier_json(d.id, d.filename, d.filepath));
  std::string cond = "(ecriture_id = ? AND ligne_id IS NULL)";
  db::Params params{e.id};
  // Without lines the second half is left out, as an empty "IN ()" is not valid SQL everywhere.
  if (!ec.lignes.empty()) {
    cond += " OR ligne_id IN (";
    for (std::size_t i = 0; i < ec.lignes.size(); ++i) {
      cond += i ? ", ?" : "?";
      params.emplace_back(ec.lignes[i].id);
    }
    cond += ")";
  }
  json pj = json::array();
  // The outer parentheses keep the OR in one piece if the condition is joined to another by AND.
  // The id in the sort settles the order of files created at the same moment.
  for (const auto& a : db::lister<LignePieceJointe>(c, p, "(" + cond + ")", params, "created_at DESC, id DESC"))
    pj.push_back(fichier_json(a.id, a.filename, a.filepath));
  json lignes = json::array();
  for (const auto& l : ec.lignes)
    lignes.push_back({{"id", l.id},
                      {"compte_id", l.compte_id},
                      {"libelle", l.libelle},
                      {"piece_1", l.piece_1.value_or("")},
                      {"piece_2", l.piece_2.value_or("")},
                      {"debit", en_double(l.debit)},
                      {"credit", en_double(l.credit)},
                      {"echeance", l.echeance ? date_iso(*l.echeance) : ""},
                      {"lettrage", l.lettrage.value_or("")}});
  // An entry may carry its accounts and amount on itself instead of in lines. It is turned into
  // one row per account set, so the form has a single shape to read; a null `id` marks rows that
  // exist in no table.
  if (ec.lignes.empty()) {
    // `compte` is dereferenced inside, so the call must be made with an account that is set, as
    // the two calls below do.
    auto simple = [&](std::optional<int64_t> compte, bool debit) {
      lignes.push_back({{"id", nullptr},
                        {"compte_id", *compte},
                        {"libelle", e.libelle},
                        {"piece_1", e.numero_piece.value_or("")},
                        {"piece_2", ""},
                        {"debit", debit ? json(en_double(e.montant)) : json(0)},
                        {"credit", debit ? json(0) : json(en_double(e.montant))},
                        {"echeance", ""},
                        {"lettrage", e.lettrage.value_or("")}});
    };
    if (e.compte_debit_id) simple(e.compte_debit_id, true);
    if (e.compte_credit_id) simple(e.compte_credit_id, false);
  }
  json o = json::object();
  o["numero"] = e.numero ? json(*e.numero) : json();
  o["nom"] = nom_ecriture(e);
  o["journal_id"] = e.journal_id;
  o["date_ecriture"] = date_iso(e.date_ecriture);
  // The first document is repeated on its own beside the full list; the three keys are null when
  // there is none.
  o["document_id"] = documents.empty() ? json() : documents[0]["id"];
  o["document_filename"] = documents.empty() ? json() : documents[0]["filename"];
  o["document_url"] = documents.empty() ? json() : documents[0]["url"];
  o["documents"] = documents;
  o["pj_revision"] = pj;
  o["lignes"] = lignes;
  o["flag_type"] = e.flag_type.value_or("");
  o["flag_compte_id"] = e.flag_compte_id ? json(*e.flag_compte_id) : json();
  o["verrouillee"] = ec.verrouillee;
  return o;
}

web::Reponse page_saisie(web::Contexte& ctx) {
  // The id comes from the route's `<int:societe_id>`, so it is present when the view runs.
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  auto p = db::Portee::societe(societe_id);
  auto societe = societe_ou_404(ctx, societe_id);
  if (autre_cabinet(ctx, societe)) return refus_page(ctx);
  auto exercice_id = ctx.session.entier("exercice_id");
  // The page works in the fiscal year kept in the session, and an id of 0 counts as no choice.
  if (!exercice_id || *exercice_id == 0) {
    web::flash(ctx, "Veuillez sélectionner un exercice", "warning");
    return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", id_texte(societe_id)}});
  }
  // A year not found in this société does not stop the page: it opens with a null `exercice` and
  // the earliest allowed date as default. A closed year sends the user back to choose another.
  auto exercice = db::charger<Exercice>(c, p, *exercice_id);
  if (exercice && exercice->est_cloture.value_or(false)) {
    web::flash(ctx, "Cet exercice est clôturé. Veuillez sélectionner un exercice actif.", "warning");
    return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", id_texte(societe_id)}});
  }
  auto ouverts = db::lister<Exercice>(c, p, "est_cloture = ?", {false}, "date_debut, id");
  // The allowed dates run from `date_min` to the latest end among the open years. Starting the
  // maximum at `date_min` keeps the range in order, and with no open year it shrinks to that one
  // day.
  auto date_min = get_date_min_saisie(c, societe_id);
  auto date_max = date_min;
  for (const auto& x : ouverts) date_max = std::max(date_max, x.date_fin);
  if (ouverts.empty()) date_max = date_min;
  auto date_defaut = exercice ? exercice->date_debut : date_min;
  // Brings the default into the range. A year starting on 01/01 with a `date_min` of 01/04
  // proposes 01/04. This needs `date_max` to be no earlier than `date_min`, which holds from its
  // computation above.
  date_defaut = std::min(std::max(date_defaut, date_min), date_max);
  // Collects every calendar year the open fiscal years touch: one running from 01/07/2023 to
  // 30/06/2024 gives 2023 and 2024. The set removes the repeats between neighbouring years and
  // sorts them.
  std::set<int> annees;
  for (const auto& x : ouverts)
    for (int a = static_cast<int>(x.date_debut.year()); a <= static_cast<int>(x.date_fin.year()); ++a) annees.insert(a);
  if (ouverts.empty()) annees.insert(static_cast<int>(date_min.year()));

  std::vector<int64_t> ids_ouverts;
  for (const auto& x : ouverts) ids_ouverts.push_back(x.id);
  // With no open year the session's year is used, so the search for recent entries has at least
  // one year to look in.
  if (ids_ouverts.empty()) ids_ouverts.push_back(*exercice_id);
  auto recents = saisie::dernieres_saisies(c, societe_id, ids_ouverts, 20);
  auto chargees = saisie::charger_ecritures(c, p, recents);

  std::map<int64_t, std::string> codes_journaux;
  json journaux = json::array();
  // Journals are listed whatever their state, with `actif` telling the page which are in use. The
  // same pass fills the map of codes that the table rows below need.
  for (const auto& j : db::lister<Journal>(c, p, "", {}, "code, id")) {
    codes_journaux[j.id] = j.code;
    journaux.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle}, {"type_journal", j.type_journal.value_or("")},
                        {"actif", j.est_actif.value_or(true)}});
  }
  json comptes = json::array();
  for (const auto& k : db::lister<Compte>(c, p, "est_actif = ?", {true}, "numero, id"))
    comptes.push_back({{"id", k.id}, {"numero", k.numero}, {"libelle", k.libelle}});
  // The collectives under which a third party typed by number (401SHANG) may be created here.
  const auto collectifs = comptes_collectifs(c, p);
  json collectifs_json = json::array();
  for (const auto& k : collectifs) collectifs_json.push_back({{"id", k.id}, {"numero", k.numero}, {"libelle", k.libelle}});

  // Keyed by the entry's id as text, since JSON object keys are strings; the key is looked up
  // again below before adding the entry to modify.
  json ecritures_data = json::object();
  json lignes_tableau = json::array();
  // The balance runs through all the rows of the table, from one entry to the next, and is kept in
  // cents so the additions stay exact.
  Montant solde;
  for (std::size_t g = 0; g < chargees.size(); ++g) {
    const auto& ec = chargees[g];
    json o = objet_ecriture(c, p, ec);
    json lignes = o["lignes"];
    // Reached by an entry with neither lines nor accounts. It still gets one row, with its amount
    // in the debit column, so it shows in the table.
    if (lignes.empty())
      lignes.push_back({{"libelle", ec.e.libelle}, {"piece_1", ec.e.numero_piece.value_or("")}, {"piece_2", ""},
                        {"echeance", ""}, {"debit", en_double(ec.e.montant)}, {"credit", 0}});
    // Counts both kinds of files: the documents and the attachments added to the entry or its
    // lines.
    std::size_t nb_docs = o["documents"].size() + o["pj_revision"].size();
    for (std::size_t i = 0; i < lignes.size(); ++i) {
      const auto& l = lignes[i];
      // Turns the double back into an amount in cents through its text, so that rounding errors do
      // not build up in the balance; an unreadable text counts as zero.
      auto lire = [](const json& v) {
        return Montant::lire(saisie::texte_nombre(v.get<double>())).value_or(Montant{});
      };
      // A debit of 100.00 followed by a credit of 40.00 shows 100.00, then 60.00.
      solde += lire(l["debit"]) - lire(l["credit"]);
      // Date, journal and file count are filled on the entry's first row and blank on the others,
      // so the rows read as one group. `groupe_impair` follows the entry and not the row, for
      // shading by entry.
      lignes_tableau.push_back({{"ecriture_id", ec.e.id},
                                {"groupe_idx", g},
                                {"is_first", i == 0},
                                {"date", i == 0 ? date_fr(ec.e.date_ecriture) : ""},
                                {"journal_code", i == 0 ? codes_journaux[ec.e.journal_id] : ""},
                                {"libelle", l["libelle"]},
                                {"piece_1", l["piece_1"]},
                                {"piece_2", l["piece_2"]},
                                {"debit", l["debit"].get<double>()},
                                {"credit", l["credit"].get<double>()},
                                {"solde", static_cast<double>(solde.centimes()) / 100.0},
                                {"echeance", l["echeance"]},
                                {"nb_docs", i == 0 ? json(nb_docs) : json()},
                                {"groupe_impair", g % 2 == 1}});
    }
    // Stored after the rows are built, as the loop above still reads the documents and attachments
    // in `o`.
    ecritures_data[id_texte(ec.e.id)] = o;
  }
  // An entry sent from the entries list opens in the form, under the rules of its modification.
  json a_modifier, refus_modification, refus_morceaux;
  // Ends in one of two ways: `a_modifier` holds the id, or `refus_modification` holds the reason.
  // The page opens in both cases, and without the argument both stay null.
  if (auto brut = ctx.req.args.get("modifier")) {
    std::optional<Ecriture> e;
    // Text that is not a plain number leaves `e` empty and gets the same answer as an unknown
    // entry, instead of an exception from `stoll`.
    if (chiffres(*brut) && brut->size() < 19) e = db::charger<Ecriture>(c, p, std::stoll(*brut));
    if (!e) {
      refus_modification = "Écriture introuvable";
    } else if (auto verrou = saisie::etat_verrou(c, p, *e); verrou.verrouillee) {
      refus_modification = saisie::message_verrou(verrou, false);
      // A validated entry is corrected by a reversal: the refusal links to it.
      if (verrou.validee && ctx.app.a_endpoint("validation.corriger"))
        refus_morceaux = json::array(
            {{{"texte", std::string(MESSAGE_ECRITURE_VALIDEE) + " "}},
             {{"texte", "Contre-passer"},
              {"url", ctx.app.url_for("validation.corriger",
                                      {{"societe_id", id_texte(societe_id)}, {"ecriture_id", id_texte(e->id)}})}}});
    } else {
      // An entry among the recent ones is already in the data; an older one is loaded here,
      // without being added to the table.
      if (!ecritures_data.contains(id_texte(e->id)))
        for (const auto& ec : saisie::charger_ecritures(c, p, {e->id}))
          ecritures_data[id_texte(ec.e.id)] = objet_ecriture(c, p, ec);
      a_modifier = e->id;
    }
  }
  json pending = json::array();
  json pending_urls = json::object();
  // Documents waiting to be entered, newest first. They go out both as a list to show and as a map
  // from id to address.
  for (const auto& d : db::lister<Document>(c, p, "statut = ?", {"en_attente"}, "created_at DESC, id DESC")) {
    pending.push_back({{"id", d.id}, {"filename", d.filename}, {"type_document", d.type_document},
                       {"description", d.description.value_or("")}, {"url", url_fichier(d.filepath)}});
    pending_urls[id_texte(d.id)] = url_fichier(d.filepath);
  }
  // This object is for the page's script and `v` below is for the template. Dates are in ISO form
  // here and in French form there, so a change to the bounds has to reach both.
  json donnees = {{"societe_id", societe_id},
                  {"exercice_id", *exercice_id},
                  {"journaux", journaux},
                  {"comptes", comptes},
                  {"collectifs", collectifs_json},
                  {"racines_collectifs", racines_des_collectifs(collectifs)},
                  {"ecritures_data", ecritures_data},
                  {"pending_docs", pending},
                  {"pending_docs_urls", pending_urls},
                  {"date_min_saisie", date_iso(date_min)},
                  {"date_max_saisie", date_iso(date_max)},
                  {"date_defaut", date_iso(date_defaut)},
                  {"annees_possibles", std::vector<int>(annees.begin(), annees.end())},
                  {"a_modifier", a_modifier},
                  {"refus_modification", refus_modification},
                  {"refus_morceaux", refus_morceaux},
                  {"url_valider", ctx.app.url_for("saisie.api_valider_saisie")},
                  {"url_modifier", "/api/saisie/modifier/"},
                  {"url_upload", ctx.app.url_for("saisie.api_upload_document_saisie")},
                  {"url_creer_compte", "/api/plan-comptable/creer-compte"},
                  // A third party is created with the entry right; a general account with the chart's.
                  {"peut_creer_compte_general", peut_voir_module(ctx, MODULE_PLAN, societe_id)}};
  // `exercice` may be null here, for a session year not found in the société; the template has to
  // allow for it.
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}}},
            {"exercice", exercice ? json{{"id", exercice->id}, {"code", exercice->code}} : json()},
            {"journaux", journaux},
            {"lignes_tableau", lignes_tableau},
            {"aucune_ecriture", lignes_tableau.empty()},
            {"pending_docs", pending},
            {"date_min_saisie", date_fr(date_min)},
            {"date_max_saisie", date_fr(date_max)},
            {"donnees_json", json_pour_script(donnees)},
            {"url_ecritures", ctx.app.url_for("saisie.ecritures", {{"societe_id", id_texte(societe_id)}})}};
  return page(ctx, "user/saisie.html", v, "Saisie des écritures");
}

// ------------------------------------------------------------------ JSON endpoints

web::Reponse api_valider(web::Contexte& ctx) {
  // Checks the entry, then saves it by one of two paths: with a group when the conditions below
  // allow it, otherwise in a transaction of its own. The group path returns when the group saved
  // the entry or lost its COMMIT, and falls through to the second path in the remaining case.
  auto corps = web::lire_corps_json(ctx.req, false);
  std::optional<int64_t> sid;
  // A body that is not an object, or that names no société, leaves `sid` empty and ends in the 404
  // of `societe_nommee_ou_404`.
  if (corps.is_object() && corps.contains("societe_id")) sid = saisie::lire_id(corps["societe_id"]);
  const auto lue = saisie::lire_ecriture(corps);
  // The société's row and what the checks read go to the database together.
  // On-line the rows that change seldom are answered from this process while the cabinet's
  // version read by the request stands; read again after a write of the request.
  if (sid && etat_requete(ctx).societe_bindee == sid) {
    // These reads are announced before the société has been checked, which is why the condition
    // first requires it to be the one bound to the request.
    auto& c = ctx.societe();
    saisie::anticiper_enregistrement(c, db::Portee::societe(*sid), *sid, lue);
    if (app_de(ctx).en_ligne && !c.version_lectures()) c.lire_version_lectures();
  }
  // Comes after the anticipated reads, so that this load can go with them, and before any answer
  // that depends on the société's data.
  auto societe = societe_nommee_ou_404(ctx, sid);
  if (autre_cabinet(ctx, societe)) return refus_json("Accès non autorisé", 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  // On a desktop file the checks are read before the file's write turn, which then holds the writes.
  auto controle = saisie::controler_ecriture(c, p, societe.id, lue);
  // Nothing has been written yet, so a refusal leaves without a rollback. The result of the check
  // is kept for the second path, which saves from it.
  if (controle.refus) return refus_json_avec_liens(ctx, *controle.refus);
  // A COMMIT whose outcome is unknown: the entry (`id`, its number `n` when known) may be saved.
  auto apres_coupure = [&](const db::ErreurBase& e, int64_t id, json n) {
    // The message names the entry when its number is known and says "l'écriture" alone otherwise.
    std::string quelle = "l'écriture";
    if (const json nom = nom_brouillard(n); nom.is_string()) quelle += " " + nom.get<std::string>();
    // With a key, the program reads whether the entry committed instead of asking the user.
    auto lue_apres = idempotence::issue_apres_coupure(ctx);
    // The key was found committed, so the lost COMMIT did succeed: the answer has the fields of an
    // ordinary save, plus a message.
    if (lue_apres.issue == idempotence::Issue::enregistree) {
      annuler_transactions(ctx);
      return web::Reponse::json({{"success", true},
                                 {"ecriture_id", id},
                                 {"numero", n},
                                 {"nom", nom_brouillard(n)},
                                 {"message", lue_apres.reference + " a bien été enregistrée."}});
    }
    // The user is invited to send the entry again when the key proves it was not saved; the case
    // left after this one is the doubtful one.
    if (lue_apres.issue == idempotence::Issue::non_enregistree)
      return erreurs::reponse_non_enregistree(
          ctx, e,
          "La connexion à la base a été perdue pendant l'enregistrement : l'écriture n'a pas été enregistrée, vous "
          "pouvez l'envoyer à nouveau.");
    // The entry may be in the books: the user looks before typing it again, never told it failed.
    return erreurs::reponse_issue_inconnue(
        ctx, e,
        "La connexion à la base a été perdue pendant l'enregistrement : vérifiez dans la liste des écritures si " + quelle +
            " a été enregistrée avant de recommencer.");
  };
  // On-line the entry, checked here, is saved with the société's entries of the same moment, in
  // one call and one COMMIT that carries each request's key. A group the database refused is
  // saved again entry by entry, below, each answered alone. In a cell, the check of a cabinet
  // being moved away runs at the group's COMMIT as at any write's.
  if (app_de(ctx).en_ligne && c.dialecte() == db::Dialecte::PostgreSQL && !c.en_transaction()) {
    // Preparation can refuse in its turn, and it gives the entry its id before anything is
    // written.
    auto g = saisie::preparer_pour_groupe(c, p, societe.id, lue, ctx.id_utilisateur);
    if (g.refus) return refus_json_avec_liens(ctx, *g.refus);
    // Copied now because `g.saisie` is moved into the group below, while the id is still needed
    // for the answers.
    const int64_t id = g.saisie.ecriture.id;
    // The number does not exist yet, so the reference is recorded as a query by id, to be resolved
    // once the entry is in the table.
    idempotence::reference(ctx, "L'écriture " + std::string(NOM_BROUILLARD), "SELECT numero FROM ecritures WHERE id = ?", {id});
    // The key goes with the answer given once the group has committed, its number read there: the
    // request then writes nothing after its COMMIT.
    const std::string marque = idempotence::VALEUR_REFERENCE;
    // The answer is composed in advance with a mark where the number will go, in `numero` and at
    // the end of `nom`. Its shape comes from `reponse_enregistree`, so the answer kept with the
    // key has the same fields as the direct one.
    g.saisie.cle = idempotence::cle_confiee(
        ctx, reponse_enregistree(id, marque, std::string(NOM_BROUILLARD) + marque).corps);
    saisie::Participant moi;
    moi.base = app_de(ctx).base_centrale.get();
    // 0 stands for a connection that carries no cabinet.
    moi.cabinet_id = c.contexte() && c.contexte()->cabinet ? *c.contexte()->cabinet : 0;
    // A companion waits for its group without a connection: the pool then holds the leaders'
    // writes, not idle requests. Borrowed again, it carries the request's tenant, author and check.
    moi.connexion = [&]() -> db::Connexion& { return ctx.central(); };
    moi.rendre = [&] { rendre_connexion(ctx); };
    auto issue = saisie::enregistrer_en_groupe(moi, std::move(g.saisie));
    // Called before the outcomes are told apart, so that each of them passes through it: first
    // whether the group dealt with the entry, then whether it saved it. With `seule` the entry
    // goes on to the second path, which records its own reference.
    idempotence::cle_rendue(ctx, issue.etat != saisie::IssueGroupee::Etat::seule,
                            issue.etat == saisie::IssueGroupee::Etat::enregistree);
    if (issue.etat == saisie::IssueGroupee::Etat::enregistree)
      return reponse_enregistree(id, issue.numero, nom_brouillard(json(issue.numero)));
    // A number of 0 means it was not learnt and becomes null, so the message does not name the
    // entry by a false number.
    if (issue.etat == saisie::IssueGroupee::Etat::inconnue)
      return apres_coupure(*issue.erreur, id, issue.numero ? json(issue.numero) : json());
  }
  // From here the entry is written alone: on a desktop file, on a database other than PostgreSQL,
  // within a transaction already open, or when the group left it.
  db::TransactionCourte courte;
  // Declared outside the write because the error handling and the answer read them after it has
  // ended.
  saisie::ResultatSaisie r;
  std::shared_ptr<const db::ResultatDiffere> numero;
  // Once the statements have run: null when the database gave none.
  auto numero_lu = [&]() -> json {
    // A number given at once comes first, then the one of the deferred query. Each test guards the
    // next: the query may not have run, may have found no row, or may have returned a null.
    if (r.numero_attribue) return *r.numero_attribue;
    if (numero && numero->fait && !numero->lignes.empty() && !numero->lignes.front()[0].est_nul())
      return numero->lignes.front()[0].comme<int64_t>();
    return nullptr;
  };
  bool commise = false;  // the statements ran: what fails now is the COMMIT
  try {
    // The request's connection now: the one above may have been given back while its group was written.
    commise = ctx.societe().ecrire_seule([&](db::Connexion& c) {
      // Uses the result of the earlier check instead of repeating it. The inner `c` hides the
      // outer one, so the statements go through the connection this write was given.
      r = saisie::enregistrer_controlee(c, p, societe.id, controle, lue, ctx.id_utilisateur);
      // Returning false leaves `commise` false, and the refusal is answered after the block with
      // `r.message`.
      if (!r.ok) return false;
      // The number: on a desktop file the entry went in with it, nothing is read again under the
      // write turn; on-line the numbering returns it with the COMMIT; otherwise the database gave
      // it in this transaction, read with the COMMIT.
      if (r.numero_attribue) {
        idempotence::reference(ctx, "L'écriture " + nom_ecriture(std::nullopt, *r.numero_attribue));
      } else {
        numero = r.numero ? r.numero : c.differer("SELECT numero FROM ecritures WHERE id = ?", {r.ecriture_id});
        idempotence::reference(ctx, "L'écriture " + std::string(NOM_BROUILLARD), "SELECT numero FROM ecritures WHERE id = ?",
                               {r.ecriture_id});
      }
      return true;
    });
  } catch (const db::ErreurBase& e) {
    // Two kinds of failure are passed on: those whose outcome is certain, and those that came
    // before the entry was accepted. What remains is a COMMIT that may or may not have gone
    // through.
    if (!e.issue_inconnue() || !r.ok) throw;
    return apres_coupure(e, r.ecriture_id, numero_lu());
  }
  if (!commise) return refus_json_avec_liens(ctx, r.message);
  // Read after the write has ended, since the deferred number may arrive with the COMMIT.
  const json n = numero_lu();
  return web::Reponse::json({{"success", true}, {"ecriture_id", r.ecriture_id}, {"numero", n}, {"nom", nom_brouillard(n)}});
}

web::Reponse api_modifier(web::Contexte& ctx) {
  // The address names just the entry, so the société comes from the request. An entry of another
  // société is not found in that scope and gives a 404.
  auto corps = web::lire_corps_json(ctx.req, false);
  auto bindee = etat_requete(ctx).societe_bindee;
  if (!bindee) web::abort(404);
  auto p = db::Portee::societe(*bindee);
  auto& c = ctx.societe();
  auto e = charger_ou_404<Ecriture>(c, p, *ctx.arg_entier("ecriture_id"));
  auto societe = societe_ou_404(ctx, e.societe_id);
  if (autre_cabinet(ctx, societe)) return refus_json("Accès non autorisé", 403);
  // The checks and the writes of `modifier_ecriture` share this transaction, so a refusal at
  // whatever point is undone whole.
  c.commencer();
  auto r = saisie::modifier_ecriture(c, p, e, corps);
  if (!r.ok) {
    c.annuler();
    return refus_json_avec_liens(ctx, r.message);
  }
  // Set before the COMMIT, as when a new entry is saved.
  idempotence::reference(ctx, "L'écriture " + nom_ecriture(e));
  c.valider();
  return web::Reponse::json({{"success", true},
                             {"ecriture_id", e.id},
                             {"numero", e.numero ? json(*e.numero) : json()},
                             {"nom", nom_ecriture(e)}});
}

web::Reponse api_upload(web::Contexte& ctx) {
  // The form's text is wrapped in JSON so that `lire_id` reads it by the same rules as an id from
  // a JSON body.
  auto sid = saisie::lire_id(json(ctx.req.form.valeur("societe_id")));
  auto societe = societe_nommee_ou_404(ctx, sid);
  if (autre_cabinet(ctx, societe)) return refus_json("Accès non autorisé", 403);
  std::string type = ctx.req.form.valeur("type_document", "autre");
  auto description = ctx.req.form.get("description");
  // Two field names are accepted. As soon as one part is named `fichiers`, the parts named
  // `fichier` are ignored.
  bool a_fichiers = std::any_of(ctx.req.fichiers.begin(), ctx.req.fichiers.end(),
                                [](const auto& f) { return f.nom_champ == "fichiers"; });
  std::vector<const web::FichierRecu*> fichiers;
  // A browser sends a part without a file name when nothing was chosen; such parts are skipped,
  // and if no other is left the request is refused.
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == (a_fichiers ? "fichiers" : "fichier") && !f.nom_fichier.empty()) fichiers.push_back(&f);
  if (fichiers.empty()) return refus_json("Aucun fichier");
  // Lengths are counted in characters, so an accented letter counts once although it takes two
  // bytes in UTF-8. All the limits are checked before the first file is stored, so one name too
  // long stores none of them.
  if (saisie::longueur_caracteres(type) > 20) return refus_json("Type de document trop long (20 caractères au plus)");
  if (description && saisie::longueur_caracteres(*description) > 500)
    return refus_json("Description trop longue (500 caractères au plus)");
  for (const auto* f : fichiers)
    if (saisie::longueur_caracteres(f->nom_fichier) > 300)
      return refus_json("Nom de fichier trop long (300 caractères au plus) : " + f->nom_fichier);

  json documents = json::array();
  // The first "saisie" is the folder the files go to, and "saisi" is the status given to the
  // documents.
  for (const auto& d : stocker_documents(ctx, societe.id, "saisie", fichiers, type, description, "saisi"))
    documents.push_back({{"id", d.id}, {"filename", d.filename}, {"type_document", d.type_document},
                         {"url", url_fichier(d.filepath)}});
  // `documents[0]` exists because an empty selection was refused above; it repeats the first
  // document for a script that sent a single file.
  return web::Reponse::json({{"success", true}, {"documents", documents}, {"document", documents[0]}});
}

// ------------------------------------------------------------------ download

web::Reponse download_file(web::Contexte& ctx) {
  // A path has at least three parts: a kind, the société's folder and the file.
  // "saisie/societe_12/facture.pdf" gives société 12.
  auto segs = storage::segments_normalises(ctx.view_args["filename"]);
  if (!segs || segs->size() < 3) web::abort(404);
  const std::string& dossier = (*segs)[1];
  const std::string prefixe = "societe_";
  // The rest of the folder's name must be digits alone; this also keeps the `stoll` below within
  // range.
  if (dossier.rfind(prefixe, 0) != 0 || !chiffres(std::string_view(dossier).substr(prefixe.size()))) web::abort(404);
  int64_t societe_id = std::stoll(dossier.substr(prefixe.size()));
  const auto& moi = *ctx.current_user;
  // The société is taken from the path, so the right is checked here against the central register,
  // within the user's cabinet. An unknown société and a forbidden one both answer 404.
  auto registry = db::charger<SocieteRegistry>(ctx.central(), db::Portee::cabinet(moi.cabinet_id), societe_id);
  if (!registry || !peut_ouvrir_societe(ctx, moi, *registry)) web::abort(404);
  // Rebuilt from the normalised parts, so what is checked and what is served are the same path,
  // not the raw text of the address.
  std::string relatif;
  for (const auto& s : *segs) relatif += (relatif.empty() ? "" : "/") + s;
  // On-line the key is the normalised path itself, in the request's cabinet: no link to follow.
  if (app_de(ctx).en_ligne) return storage_app::reponse_fichier(ctx, relatif);
  // The resolved path must still lie in the folder of that société (links included).
  auto racine = storage_app::racine_locale(ctx.app);
  auto absolu = chemin_dans(racine, relatif);
  auto dossier_societe = chemin_dans(racine, (*segs)[0] + "/" + dossier);
  // The "/" added to the folder matters: without it, the folder "societe_1" would also match files
  // under "societe_12".
  if (!absolu || !dossier_societe || absolu->rfind(*dossier_societe + "/", 0) != 0) web::abort(404);
  return storage_app::reponse_fichier(ctx, relatif);
}

// ------------------------------------------------------------------ entries list

std::string lignes_liste(web::Contexte& ctx, const db::Portee& p, const std::vector<saisie::EcritureChargee>& chargees,
                  const std::map<int64_t, std::string>& labels, const std::map<int64_t, std::string>& numeros) {
  // Ids and authors are gathered first so that the counts and names are read for the whole page in
  // a few queries, not entry by entry.
  std::vector<int64_t> ids;
  std::set<int64_t> auteurs;
  for (const auto& ec : chargees) {
    ids.push_back(ec.e.id);
    if (ec.e.utilisateur_id && *ec.e.utilisateur_id != 0) auteurs.insert(*ec.e.utilisateur_id);
  }
  auto [pieces, commentaires] = saisie::compter_pieces_et_commentaires(ctx.societe(), p, ids);
  std::map<int64_t, std::string> noms;
  if (!auteurs.empty()) {
    std::vector<int64_t> liste(auteurs.begin(), auteurs.end());
    // The ids are handled in slices, so the function may run several times; each run adds to the
    // same map. Names come from the central database within the user's cabinet, and an author not
    // found there shows as blank.
    saisie::par_tranches(ctx.central().dialecte(), liste, [&](const std::string& in, const db::Params& params) {
      for (const auto& u : db::lister<Utilisateur>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                                                   "id IN " + in, params))
        noms[u.id] = u.nom_complet();
    });
  }
  // A missing account and one absent from the map both give an empty cell.
  auto numero = [&](std::optional<int64_t> id) -> std::string {
    if (!id) return "";
    auto it = numeros.find(*id);
    return it == numeros.end() ? "" : it->second;
  };
  // « Modifier » leads to the entry page, which a user may be refused while he reads the list.
  const bool peut_saisir = peut_voir_module(ctx, MODULE_SAISIE, *p.societe_id());
  // The rows append "?modifier=" and the id to this address, which holds as long as it has no
  // query of its own.
  const std::string url_saisie = ctx.app.url_for("saisie.saisie", {{"societe_id", id_texte(*p.societe_id())}});
  // Up to hundreds of entries: their rows are written here rather than through the template
  // engine, which spent more than the rest of the page on them. Texts are escaped as the
  // template would escape them. What belongs to the entry (box, date, journal, year, author,
  // count, link) is one cell spanning its rows, and the amounts come formatted: the browser
  // then lays out fewer cells and has nothing to rewrite after loading.
  std::string html;
  // Stored texts go through this function before they reach the page. What is appended directly is
  // made here: ids, counts, formatted amounts and addresses.
  auto texte = [&](const std::string& t) { html += web::echapper_comme_gabarit(t); };
  for (std::size_t g = 0; g < chargees.size(); ++g) {
    const auto& ec = chargees[g];
    const auto& e = ec.e;
    // One displayed row. Entries with lines and entries carrying their own accounts are both
    // brought to this form, so the writing below has one case to handle.
    struct Source {
      std::string compte, libelle, piece_1, piece_2, echeance;
      Montant debit, credit;
    };
    std::vector<Source> sources;
    if (!ec.lignes.empty()) {
      for (const auto& l : ec.lignes)
        sources.push_back({numero(l.compte_id), l.libelle, l.piece_1.value_or(""), l.piece_2.value_or(""),
                           l.echeance ? date_fr(*l.echeance) : "", l.debit.value_or(Montant{}), l.credit.value_or(Montant{})});
    } else {
      std::string piece = e.numero_piece.value_or("");
      if (e.compte_debit_id) sources.push_back({numero(e.compte_debit_id), e.libelle, piece, "", "", e.montant, {}});
      if (e.compte_credit_id) sources.push_back({numero(e.compte_credit_id), e.libelle, piece, "", "", {}, e.montant});
      // Guarantees at least one row per entry. Without a first row, the entry's own cells and its
      // links would not be written.
      if (sources.empty()) sources.push_back({"", e.libelle, piece, "", "", e.montant, {}});
    }
    auto pc = pieces.count(e.id) ? pieces.at(e.id) : 0;
    auto cc = commentaires.count(e.id) ? commentaires.at(e.id) : 0;
    // Adds three separate counts: the files known to the loaded entry, the attachments and the
    // comments. An entry missing from a map counts as 0 there.
    int64_t nb_docs = saisie::nb_pj_saisie(ec) + pc + cc;
    auto label = labels.count(e.exercice_id) ? labels.at(e.exercice_id) : "";
    std::string auteur = e.utilisateur_id && noms.count(*e.utilisateur_id) ? noms.at(*e.utilisateur_id) : "";
    const std::string id = std::to_string(e.id);
    // The entry's cells open its first row and span the others.
    const std::string td = sources.size() > 1 ? "<td rowspan=\"" + std::to_string(sources.size()) + "\">" : "<td>";
    // A zero amount leaves the cell empty, but the cell itself is written so the columns stay
    // aligned.
    auto montant = [&](const Montant& m) {
      html += "<td class=\"text-end sv-montant\">";
      if (m.centimes()) html += fmt_m(m);
      html += "</td>";
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto& s = sources[i];
      const bool premiere = i == 0, derniere = i + 1 == sources.size();
      html += "  <tr class=\"";
      if (g % 2 == 1) html += "table-light";
      if (derniere) html += " sv-fin-groupe";
      html += "\" data-ecriture=\"" + id + "\">\n    ";
      // Cells that span the entry are written once; repeating them on later rows would push the
      // columns aside. An entry of three rows has 15 cells on the first (4 opening, 8 of the row,
      // 3 closing) and 8 on each of the others.
      if (premiere) {
        html += td + "<input type=\"checkbox\" class=\"form-check-input sv-choix\" value=\"" + id +
                "\" aria-label=\"Choisir l'écriture " + id + "\"></td>" + td;
        texte(date_fr(e.date_ecriture));
        html += "</td>" + td;
        texte(ec.journal_code.value_or(""));
        html += "</td>" + td;
        texte(label);
        html += "</td>";
      }
      html += "<td class=\"font-monospace\">";
      texte(s.compte);
      html += "</td>\n    <td>";
      texte(s.libelle);
      html += "</td><td>";
      texte(s.piece_1);
      html += "</td><td>";
      texte(s.piece_2);
      html += "</td>\n    ";
      montant(s.debit);
      montant(s.credit);
      html += "\n    <td>";
      texte(s.echeance);
      html += "</td><td>";
      texte(e.lettrage.value_or(""));
      html += "</td>";
      if (premiere) {
        html += td;
        texte(auteur);
        html += "</td>" + td + std::to_string(nb_docs) + "</td>\n    " + td;
        // A locked entry shows the lock and no link. An open one shows « Modifier » if the user
        // may type entries. The history link follows in each case.
        if (ec.verrouillee)
          html += "<i class=\"bi bi-lock\" title=\"Écriture verrouillée : non modifiable\"></i>";
        else if (peut_saisir)
          html += "<a class=\"btn btn-sm btn-outline-primary py-0 sv-modifier\" href=\"" + url_saisie + "?modifier=" + id +
                  "\">Modifier</a>";
        html += " <a class=\"btn btn-sm btn-outline-secondary py-0 sv-historique\" title=\"Historique des modifications\" "
                "href=\"/societes/" + std::to_string(e.societe_id) + "/ecritures/" + id + "/historique\">Historique</a>";
        html += "</td>";
      }
      html += "\n  </tr>\n";
    }
  }
  return html;
}

// The comma-separated ids of `texte`: blanks and empty pieces ignored; one piece that does not
// read as an integer empties the whole list.
std::vector<int64_t> ids_exercices(const std::string& texte) {
  // "3, 5," gives 3 and 5, while "3,x" gives an empty list.
  std::vector<int64_t> ids;
  for (const auto& piece : morceaux(texte)) {
    std::string_view v = piece;
    // One sign is accepted and set aside for the digit test; `stoll` then reads the piece with its
    // sign. A sign alone leaves an empty text, which `chiffres` refuses.
    if (v[0] == '+' || v[0] == '-') v.remove_prefix(1);
    if (!chiffres(v)) return {};
    ids.push_back(std::stoll(piece));
  }
  return ids;
}

// The key "AAAA-MM-JJ.id" of an entry of the list, as its page links carry it; none when it does
// not read as one.
std::optional<saisie::CleListe> cle_liste(const std::string& texte) {
  // "2024-03-31.152" has its point at position 10 and its id from position 11. Testing the
  // position first ensures that `substr(11)` starts within the text; an id left empty is refused
  // by `chiffres`.
  const auto point = texte.find('.');
  if (point != 10 || !chiffres(std::string_view(texte).substr(11)) || texte.size() > 30) return std::nullopt;
  auto date = db::texte_vers_date(texte.substr(0, 10));
  if (!date) return std::nullopt;
  return saisie::CleListe{*date, std::stoll(texte.substr(11))};
}
// The inverse of `cle_liste`: the two must change together or the page links stop being read.
std::string texte_cle(const saisie::CleListe& k) { return db::date_vers_texte(k.date) + "." + std::to_string(k.id); }

web::Reponse ecritures(web::Contexte& ctx) {
  // Settles the years to show, then the dates, limit and page, and asks `selectionner` for the
  // ids; the entries, account numbers and author names are read for those ids alone.
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  auto p = db::Portee::societe(societe_id);
  auto societe = societe_ou_404(ctx, societe_id);
  if (autre_cabinet(ctx, societe)) return refus_page(ctx);
  auto exercice_session = ctx.session.entier("exercice_id");
  // Newest first, which the fallback below uses when it takes `tous.front()` as the most recent
  // year.
  auto tous = db::lister<Exercice>(c, p, "", {}, "date_debut DESC, id DESC");
  retenir_lus(ctx, c, p, tous);
  std::string param_ex = ctx.req.args.valeur("exercices");
  std::vector<int64_t> ids_sel;
  std::vector<Exercice> selection;
  // Years named in the address are matched against the société's own. Without the argument the
  // years not closed are taken, or all of them when every one is closed.
  if (!param_ex.empty()) {
    ids_sel = ids_exercices(param_ex);
    for (const auto& x : tous)
      if (std::find(ids_sel.begin(), ids_sel.end(), x.id) != ids_sel.end()) selection.push_back(x);
  } else {
    for (const auto& x : tous)
      if (!x.est_cloture.value_or(false)) selection.push_back(x);
    if (selection.empty()) selection = tous;
    for (const auto& x : selection) ids_sel.push_back(x.id);
  }
  // The address named no year of this société. The session's year is shown if it belongs here,
  // otherwise the most recent, so the list is not left without a year while one exists.
  if (selection.empty() && !tous.empty()) {
    auto it = std::find_if(tous.begin(), tous.end(), [&](const auto& x) { return exercice_session == x.id; });
    selection = {it != tous.end() ? *it : tous.front()};
    ids_sel = {selection.front().id};
  }
  auto labels = labels_exercices(tous);
  std::string debut_txt = ctx.req.args.valeur("date_debut"), fin_txt = ctx.req.args.valeur("date_fin");
  saisie::SelectionListe s;
  // The société's own years only: ids from the address that name none add nothing to the list,
  // and each selected year is one part of the list's query.
  for (const auto& x : selection) s.exercice_ids.push_back(x.id);
  json avertissements = json::array();
  // A bound that cannot be read does not block the list: it is dropped with a warning, and the
  // typed text goes back to the page. The length test requires the full ten characters, as in
  // "2024-03-31".
  auto borne = [&](const std::string& t, const char* nom) -> std::optional<std::chrono::year_month_day> {
    if (t.empty()) return std::nullopt;
    auto d = db::texte_vers_date(t);
    if (!d || t.size() != 10) {
      avertissements.push_back(std::string("Date ") + nom + " illisible (" + t + ") : elle est ignorée.");
      return std::nullopt;
    }
    return d;
  };
  s.debut = borne(debut_txt, "de début");
  s.fin = borne(fin_txt, "de fin");
  s.limite = ENTREES_PAR_PAGE;
  if (auto l = ctx.req.args.get("limite")) {
    // The whole text must be a number: "50x" stops at position 2 of 3 and the default of 40 stays.
    // Text that is no number, or one too large, throws and is ignored as well.
    try {
      std::size_t pos = 0;
      long long v = std::stoll(*l, &pos);
      if (pos == l->size()) s.limite = v;
    } catch (const std::exception&) {
    }
  }
  // A negative limit returns to the default. 0 is kept and leaves the page without pagination.
  if (s.limite < 0) s.limite = ENTREES_PAR_PAGE;
  // No page asked: the last one, the most recent entries.
  if (ctx.req.args.get("page")) {
    // The neighbouring keys are read together with a page number; on their own in the address they
    // have no effect. A key that cannot be read is simply absent.
    s.page = page_demandee(ctx);
    // « Précédente » and « Suivante » name the entry next to the page they open.
    s.apres = cle_liste(ctx.req.args.valeur("apres"));
    s.avant = cle_liste(ctx.req.args.valeur("avant"));
  }
  auto page_liste = saisie::selectionner(c, p, s);
  auto liste_journaux = db::lister<Journal>(c, p, "", {}, "code, id");
  auto chargees = saisie::charger_ecritures(c, p, page_liste.ids, liste_journaux, tous);
  // The numbers of the accounts the listed entries use, not the whole chart.
  std::set<int64_t> comptes_utilises;
  // An entry's accounts may be on its lines or on itself, so both places are looked at.
  for (const auto& ec : chargees) {
    for (const auto& l : ec.lignes) comptes_utilises.insert(l.compte_id);
    for (const auto& id : {ec.e.compte_debit_id, ec.e.compte_credit_id})
      if (id) comptes_utilises.insert(*id);
  }
  std::map<int64_t, std::string> numeros;
  // With no account to look up, the query and its empty list of ids are avoided.
  if (!comptes_utilises.empty()) {
    std::vector<int64_t> liste(comptes_utilises.begin(), comptes_utilises.end());
    saisie::par_tranches(c.dialecte(), liste, [&](const std::string& in, const db::Params& params) {
      for (const auto& k : db::lister<Compte>(c, p, "id IN " + in, params)) numeros[k.id] = k.numero;
    });
  }
  json journaux = json::array();
  for (const auto& j : liste_journaux) journaux.push_back({{"id", j.id}, {"code", j.code}});
  json exercices = json::array();
  for (const auto& x : tous)
    exercices.push_back({{"id", x.id},
                         {"code", x.code},
                         {"label", labels.count(x.id) ? labels.at(x.id) : ""},
                         {"cloture", x.est_cloture.value_or(false)},
                         {"selectionne", std::any_of(selection.begin(), selection.end(), [&](const auto& y) { return y.id == x.id; })}});
  json labels_json = json::object();
  for (const auto& [id, l] : labels) labels_json[id_texte(id)] = l;
  std::string sid = id_texte(societe_id);
  // `nb_ecritures` counts the entries loaded for this page, while the totals and
  // `total_disponible` come from the selection.
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}}},
            {"journaux", journaux},
            {"tous_exercices", exercices},
            {"exercice_ids_sel", ids_sel},
            {"labels", labels_json},
            {"nb_ecritures", static_cast<int64_t>(chargees.size())},
            {"total_disponible", page_liste.total_disponible},
            {"total_debit", fmt_m(page_liste.total_debit)},
            {"total_credit", fmt_m(page_liste.total_credit)},
            {"limite", s.limite},
            {"date_debut", debut_txt},
            {"date_fin", fin_txt},
            {"avertissements", avertissements},
            {"url_export", ctx.app.url_for("saisie.export_ecritures", {{"societe_id", sid}})},
            {"url_saisie", ctx.app.url_for("saisie.saisie", {{"societe_id", sid}})}};
  // The link to the previous page carries the key of this page's first entry, and the link to the
  // next one that of its last. A page without entries gives empty texts.
  if (s.limite > 0)
    v["pagination"] = pagination(ctx, "saisie.ecritures", societe_id, page_liste.page, page_liste.total_disponible, s.limite,
                                 page_liste.premiere ? "avant=" + texte_cle(*page_liste.premiere) : "",
                                 page_liste.derniere ? "apres=" + texte_cle(*page_liste.derniere) : "");
  // The rows are passed apart from the values because they are finished HTML, whose texts
  // `lignes_liste` has already escaped.
  return page(ctx, "user/ecritures.html", v, "Écritures", 200, {{"lignes_html", lignes_liste(ctx, p, chargees, labels, numeros)}});
}

web::Reponse export_ecritures(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, societe_id);
  if (autre_cabinet(ctx, societe)) return refus_json("Accès non autorisé", 403);
  std::string format = ctx.req.form.valeur("format", "excel");
  std::vector<int64_t> ids;
  // A piece that is not a number is skipped and the others are kept, unlike in `ids_exercices`,
  // where it empties the list.
  for (const auto& piece : morceaux(ctx.req.form.valeur("ecriture_ids")))
    if (chiffres(piece)) ids.push_back(std::stoll(piece));
  if (ids.empty()) return refus_json("Aucune écriture sélectionnée", 400);
  auto table = saisie::table_export(ctx.societe(), db::Portee::societe(societe_id), ids);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // `localtime_r` fills the local `tm` instead of a buffer shared between threads. The name
  // carries the server's local time: 5 March 2024 at 14:07:09 gives 20240305_140709.
  localtime_r(&t, &tm);
  char horodatage[32];
  std::strftime(horodatage, sizeof horodatage, "%Y%m%d_%H%M%S", &tm);
  web::Reponse r;
  r.passage_direct = true;
  // A missing format means Excel; a value other than "excel" gives the PDF.
  if (format == "excel") {
    r.corps = saisie::classeur_export(table, societe.raison_sociale);
    r.type_contenu = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    r.entetes.fixer("Content-Disposition", std::string("attachment; filename=ecritures_") + horodatage + ".xlsx");
  } else {
    r.corps = saisie::pdf_export(table, societe.raison_sociale);
    r.type_contenu = "application/pdf";
    r.entetes.fixer("Content-Disposition", std::string("attachment; filename=ecritures_") + horodatage + ".pdf");
  }
  return r;
}

// ------------------------------------------------------------------ legacy form

web::Reponse vers_saisie(web::Contexte& ctx, int64_t societe_id, const std::string& message, const std::string& cat) {
  // The older forms answer a success and a refusal alike: a message kept for the next page, then a
  // return to the entry page.
  web::flash(ctx, message, cat);
  return web::rediriger(ctx, "saisie.saisie", {{"societe_id", id_texte(societe_id)}});
}

// The entry of the address for the legacy form: 404 when absent; otherwise the refusal of
// another cabinet's entry or of a locked one, or none.
std::optional<web::Reponse> refus_formulaire(web::Contexte& ctx, int64_t societe_id, const Ecriture& e, bool suppression) {
  auto societe = societe_ou_404(ctx, e.societe_id);
  if (autre_cabinet(ctx, societe)) return refus_page(ctx);
  auto verrou = saisie::etat_verrou(ctx.societe(), db::Portee::societe(societe_id), e);
  // Thrown where the other refusals are returned: the views of the older forms do not catch it, so
  // the answer is made above them. It is tested before the general lock so that a validated entry
  // gets its own treatment.
  if (verrou.validee) throw EcritureValideeError(e.id);
  if (verrou.verrouillee) return vers_saisie(ctx, societe_id, saisie::message_verrou(verrou, suppression), "danger");
  return std::nullopt;
}

web::Reponse modifier_ecriture_form(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  auto p = db::Portee::societe(societe_id);
  auto e = charger_ou_404<Ecriture>(c, p, *ctx.arg_entier("ecriture_id"));
  if (auto refus = refus_formulaire(ctx, societe_id, e, false)) return *refus;
  // This form has two accounts and one amount, which cannot describe an entry made of lines;
  // changing its header alone would leave the lines out of step.
  if (db::compter<EcritureLigne>(c, p, "ecriture_id = ?", {e.id}) > 0)
    return vers_saisie(ctx, societe_id, "Cette écriture comporte des lignes : modifiez-la depuis la page de saisie.", "danger");
  const auto& f = ctx.req.form;
  auto date = saisie::lire_date(f.valeur("date_ecriture"));
  if (!date) return vers_saisie(ctx, societe_id, "Date d'écriture invalide", "danger");
  if (auto r = verifier_date_saisie_autorisee(c, societe_id, *date); !r.ok) return vers_saisie(ctx, societe_id, r.message, "danger");
  // An empty or unreadable journal keeps the one the entry has; the result is then checked to
  // exist in the société, like an id that was sent.
  int64_t journal_id = saisie::lire_id(json(f.valeur("journal_id"))).value_or(e.journal_id);
  // An empty field is accepted and leaves `out` empty, which removes that account from the entry
  // when it is saved. An id that was sent must be readable and belong to the société.
  auto compte = [&](const char* champ, std::optional<int64_t>& out) -> bool {
    std::string v = f.valeur(champ);
    if (v.empty()) return true;
    out = saisie::lire_id(json(v));
    return out && db::charger<Compte>(c, p, *out);
  };
  std::optional<int64_t> debit_id, credit_id;
  if (!compte("compte_debit_id", debit_id)) return vers_saisie(ctx, societe_id, "Compte de débit introuvable", "danger");
  if (!compte("compte_credit_id", credit_id)) return vers_saisie(ctx, societe_id, "Compte de crédit introuvable", "danger");
  if (!db::charger<Journal>(c, p, journal_id)) return vers_saisie(ctx, societe_id, "Journal introuvable", "danger");
  // Checks the journal and the two accounts together, as they will be saved, so it comes after
  // each has been found.
  if (auto r = verifier_coherence_tresorerie(c, societe_id, journal_id, std::vector<std::optional<int64_t>>{debit_id, credit_id});
      !r.ok)
    return vers_saisie(ctx, societe_id, r.message, "danger");
  auto libelle = f.get("libelle");
  if (!libelle) return vers_saisie(ctx, societe_id, "Veuillez saisir un libellé", "danger");
  auto numero = f.get("numero_piece");
  if (numero && saisie::longueur_caracteres(*numero) > 50)
    return vers_saisie(ctx, societe_id, "Numéro de pièce trop long (50 caractères au plus)", "danger");
  // Without the field the amount stays as it is; a text that cannot be read is refused and not
  // taken as zero.
  Montant montant = e.montant;
  if (auto m = f.get("montant")) {
    auto lu = Montant::lire(*m);
    if (!lu) return vers_saisie(ctx, societe_id, "Montant invalide", "danger");
    montant = *lu;
  }
  const web::FichierRecu* fichier = nullptr;
  // If several files come under this name, the last one is kept.
  for (const auto& x : ctx.req.fichiers)
    if (x.nom_champ == "piece_jointe" && !x.nom_fichier.empty()) fichier = &x;

  // The fiscal year follows the date, so a change of date can move the entry to another open year.
  // Dereferencing `exercice` relies on the date check made above.
  auto ouvert = exercice_ouvert_pour_date(c, societe_id, *date);
  e.date_ecriture = *date;
  e.exercice_id = ouvert.exercice->id;
  e.journal_id = journal_id;
  e.libelle = *libelle;
  e.numero_piece = numero;
  e.compte_debit_id = debit_id;
  e.compte_credit_id = credit_id;
  e.montant = montant;
  e.commentaire = f.get("commentaire");
  e.updated_at = maintenant_utc();
  // Names the files written so far, for `retirer_fichiers` to remove if the row cannot be saved.
  std::vector<std::string> ecrits;
  try {
    c.commencer();
    if (fichier) {
      auto chemin = storage::nom_relatif_unique("saisie/societe_" + id_texte(societe_id), fichier->nom_fichier);
      storage_app::sauvegarder(ctx, chemin, fichier->contenu);
      // Noted once the file is written, so that a failure of the update or of the COMMIT finds it
      // in the list.
      ecrits.push_back(chemin);
      e.piece_jointe = chemin;
    }
    db::mettre_a_jour(c, p, e);
    c.valider();
  } catch (...) {
    // The rollback comes first because `retirer_fichiers` counts on the transaction being undone.
    // The error is then passed on, so the user is not told that the entry was changed.
    c.annuler();
    retirer_fichiers(ctx, ecrits);
    throw;
  }
  return vers_saisie(ctx, societe_id, "Écriture modifiée", "success");
}

web::Reponse supprimer_ecriture_vue(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  auto p = db::Portee::societe(societe_id);
  auto e = charger_ou_404<Ecriture>(c, p, *ctx.arg_entier("ecriture_id"));
  // The checks run on the GET that asks for confirmation and again on the POST, since the entry
  // may have been locked or validated between the two.
  if (auto refus = refus_formulaire(ctx, societe_id, e, true)) return *refus;
  if (auto r = saisie::verifier_suppression(c, p, e); !r.ok) return vers_saisie(ctx, societe_id, r.message, "danger");
  std::string sid = id_texte(societe_id);
  // A GET deletes nothing: it shows the entry's date, label and amount, and the confirmation is
  // sent by POST to this same address.
  if (ctx.req.methode != "POST") {
    json v = {{"titre", "Supprimer une écriture"},
              {"question", "Supprimer l'écriture du " + date_fr(e.date_ecriture) + " « " + e.libelle + " » (pièce " +
                              e.numero_piece.value_or("") + ", montant " + fmt_m(e.montant) + ") ?"},
              {"url_action", ctx.req.chemin},
              {"url_retour", ctx.app.url_for("saisie.saisie", {{"societe_id", sid}})}};
    return page(ctx, "user/confirmer_suppression.html", v, "Supprimer une écriture");
  }
  c.commencer();
  saisie::supprimer_ecriture_saisie(c, p, e);
  c.valider();
  return vers_saisie(ctx, societe_id, "Écriture supprimée", "success");
}

}  // namespace

// The address is the one served by `download_file`, which reads the société from the path: the
// stored path must keep the form kind/societe_id/file.
std::string url_fichier(const std::string& chemin_relatif) { return "/uploads/" + web::encoder_url(chemin_relatif, true); }

// To be called after the rollback, with the paths written during the transaction.
void retirer_fichiers(web::Contexte& ctx, const std::vector<std::string>& chemins) {
  // On-line the files were written in the transaction just rolled back: nothing is left.
  if (app_de(ctx).en_ligne) return;
  // On a desktop the files lie on the disk, which a database rollback does not undo.
  for (const auto& ch : chemins) storage_app::supprimer(ctx, ch);
}

// Stores the files and their rows in one transaction: either every document is kept or none is,
// with its files removed. It opens and ends the transaction itself. The société's id in the
// folder's name is what `download_file` later checks the rights on.
std::vector<Document> stocker_documents(web::Contexte& ctx, int64_t societe_id, const std::string& genre,
                                        const std::vector<const web::FichierRecu*>& fichiers, const std::string& type,
                                        const std::optional<std::string>& description, const std::string& statut) {
  auto& c = ctx.societe();
  auto p = db::Portee::societe(societe_id);
  std::vector<std::string> ecrits;
  std::vector<Document> documents;
  try {
    c.commencer();
    for (const auto* f : fichiers) {
      auto chemin = storage::nom_relatif_unique(genre + "/societe_" + std::to_string(societe_id), f->nom_fichier);
      storage_app::sauvegarder(ctx, chemin, f->contenu);
      // Noted before the row is inserted, so that a failed insertion removes this file along with
      // the earlier ones.
      ecrits.push_back(chemin);
      Document d;
      d.societe_id = societe_id;
      d.type_document = type;
      // `filename` keeps the name the user sent, for display; `filepath` is the unique name under
      // which the file is stored.
      d.filename = f->nom_fichier;
      d.filepath = chemin;
      d.description = description;
      d.statut = statut;
      d.depose_par_id = ctx.id_utilisateur;
      // Inserted before being added to the result, since callers read the document's id from what
      // is returned.
      db::inserer(c, p, d);
      documents.push_back(std::move(d));
    }
    c.valider();
  } catch (...) {
    c.annuler();
    retirer_fichiers(ctx, ecrits);
    throw;
  }
  return documents;
}

web::Blueprint bp_saisie(SorvaneApp&) {
  web::Blueprint bp("saisie");
  // On-line the entry's key goes to the database with the session's read, ahead of the view
  // that takes it, whether the request comes with a key of its own or not (whose read then
  // carries nothing more); the connection is the one its société's rows are written through.
  lire_avec_la_version("saisie.api_valider_saisie", [](web::Contexte& ctx) {
    if (app_de(ctx).en_ligne) db::anticiper_cles(ctx.central(), Ecriture::table(), 1);
  });
  // Runs ahead of the views of this blueprint. It chooses the right by endpoint name, so renaming
  // a route below means updating `garde` too.
  bp.avant(garde);
  // Routes with the société in their path go through `societe_active_required`. The `/api` ones
  // and the download ask for a signed-in user, and their views settle the société themselves.
  bp.route("/societes/<int:societe_id>/saisie", "saisie", societe_active_required(page_saisie));
  bp.route("/societes/<int:societe_id>/ecritures", "ecritures", societe_active_required(ecritures));
  bp.route("/societes/<int:societe_id>/ecritures/export", "export_ecritures", societe_active_required(export_ecritures),
           {"POST"});
  bp.route("/api/saisie/valider", "api_valider_saisie", web::login_required(api_valider), {"POST"});
  bp.route("/api/saisie/modifier/<int:ecriture_id>", "api_modifier_saisie", web::login_required(api_modifier), {"POST"});
  bp.route("/api/saisie/document-upload", "api_upload_document_saisie", web::login_required(api_upload), {"POST"});
  // The older forms change an entry by POST alone, while the deletion also accepts GET for its
  // confirmation page.
  bp.route("/societes/<int:societe_id>/saisie/modifier/<int:ecriture_id>", "modifier_ecriture",
           societe_active_required(modifier_ecriture_form), {"POST"});
  bp.route("/societes/<int:societe_id>/saisie/supprimer/<int:ecriture_id>", "supprimer_ecriture",
           societe_active_required(supprimer_ecriture_vue), {"GET", "POST"});
  // `path` lets the argument contain slashes, which the stored paths need.
  bp.route("/uploads/<path:filename>", "download_file", web::login_required(download_file));
  // Ties each module to the endpoint its link opens: the entry page for one, the list for the
  // other.
  enregistrer_lien_module(MODULE_SAISIE, "saisie.saisie");
  enregistrer_lien_module(MODULE_ECRITURES, "saisie.ecritures");
  return bp;
}

}  // namespace sorvane::routes
