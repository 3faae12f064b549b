/*
 * Serves the bank reconciliation page, the JSON calls behind it and the PDF of a validated
 * closing. A journal leads to its bank account, and it is the account, not the journal, that
 * selects movements, pointages and closings. Pointages are added and removed by two script calls;
 * validation then compares the statement balance with the reconciled book balance and, when they
 * agree, records a closing, freezes the pointages and stores the movements left outstanding. The
 * page and the PDF show a past closing from those records. Closings are undone from the latest
 * backwards. Views keep nothing between requests: the company file holds all the state.
 */
#include "app/routes/rapprochement.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/db/verrous.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/cadre/decorators.hpp"
#include "app/socle/journal.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/cadre/pages.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/tresorerie.hpp"
#include "app/models_societe/releves.hpp"

namespace sorvane::routes {

using nlohmann::json;
using std::chrono::year_month_day;

namespace {

constexpr const char* MODULE_RAPPROCHEMENT = "cloture.rapprochement";
constexpr const char* ACCES_REFUSE = "Accès non autorisé";

// Turns centimes into a plain JSON number, 123456 giving 1234.56. It is meant for output: the gap
// is judged on Decimal values, never on these doubles.
double en_double(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

// A refusal on the content of a request goes out with status 200 by default, so the caller must
// read `success` and not rely on the HTTP status. Refusals of access pass 403.
web::Reponse refus_json(const std::string& message, int statut = 200) {
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}

// The refusal for views opened in the browser, the page and the PDF: a message kept for the next
// page, then a redirect, where the script calls get refus_json.
web::Reponse refus_page(web::Contexte& ctx) {
  web::flash(ctx, ACCES_REFUSE, "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

// The société of a URL in the company file (404 when absent); none when it belongs to another
// cabinet than the user's.
std::optional<Societe> societe_autorisee(web::Contexte& ctx, int64_t societe_id) {
  auto s = charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  // Finding the row in the company file is not enough: its cabinet must also be the user's.
  // Callers must test the result before going on, and each answers the refusal in its own form.
  if (s.cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return s;
}

// The société a script names in its body: only the one bound to this request (the active
// société, whose rights the module guard checked) is known; any other is an unknown société.
std::optional<Societe> societe_du_corps(web::Contexte& ctx, const json& corps) {
  auto it = corps.find("societe_id");
  auto bindee = etat_requete(ctx).societe_bindee;
  // The tests run in this order because each one makes the next possible: the key exists, it is an
  // integer (the text "12" is refused), a société is bound, and the two ids match. The line after
  // dereferences `bindee`, so it relies on abort not returning.
  if (it == corps.end() || !it->is_number_integer() || !bindee || it->get<int64_t>() != *bindee) web::abort(404);
  return societe_autorisee(ctx, *bindee);
}

// A script post naming its société in its JSON body: the view gets the body and the société once
// both are accepted; a société of another cabinet is refused with 403.
using VueCorps = web::Reponse (*)(web::Contexte&, const json&, const Societe*);
web::Vue sur_societe_du_corps(VueCorps vue);


using web::entier_json;
using web::texte_json;

// The strings of `refs`, in the order posted and with duplicates kept. A missing or non-array
// `refs` gives an empty list and other kinds of elements are passed over, so such a post succeeds
// with a count of 0 instead of failing.
std::vector<std::string> references(const json& corps) {
  std::vector<std::string> refs;
  auto it = corps.find("refs");
  if (it == corps.end() || !it->is_array()) return refs;
  for (const auto& r : *it)
    if (r.is_string()) refs.push_back(r.get<std::string>());
  return refs;
}

std::string date_iso(year_month_day d) { return db::date_vers_texte(d); }


web::Vue sur_societe_du_corps(VueCorps vue) {
  // The view pointer is captured by value because the returned function outlives this call. The
  // body and the société live in the lambda's frame: a view may use them during the call but must
  // not keep their addresses.
  return [vue](web::Contexte& ctx) {
    auto corps = web::lire_corps_json(ctx.req, true);
    auto societe = societe_du_corps(ctx, corps);
    if (!societe) return refus_json(ACCES_REFUSE, 403);
    return vue(ctx, corps, &*societe);
  };
}

// ------------------------------------------------------------------ page

json mouvement_json(const MouvementTresorerie& m) {
  // Amounts leave as formatted text, so the sign travels apart in `negatif` and the page need not
  // parse the amount to know it.
  json j = {{"ref", m.ref},          {"date", date_fr(m.date)}, {"piece", m.piece},
            {"libelle", m.libelle},  {"montant", fmt_m(m.montant)},
            {"negatif", m.montant.centimes() < 0}, {"en_suspens", m.en_suspens}};
  // The key is absent, not null, for a movement that has no pointage date.
  if (m.date_pointage) j["date_pointage"] = date_fr(*m.date_pointage);
  return j;
}

json liste_json(const std::vector<MouvementTresorerie>& l) {
  // Starts as an explicit array: a default json value would be sent as null when the list is
  // empty.
  json a = json::array();
  for (const auto& m : l) a.push_back(mouvement_json(m));
  return a;
}

// Balances as plain numbers, for scripts. arrete_valide_json adds the formatted texts to this same
// object, under keys ending in `_fr`.
json arrete_json(const RapprochementBancaire& a) {
  return {{"id", a.id},
          {"date_arrete", date_iso(a.date_arrete)},
          {"date_arrete_fr", date_fr(a.date_arrete)},
          {"solde_releve", en_double(a.solde_releve)},
          {"solde_comptable", en_double(a.solde_comptable)},
          {"ecart", en_double(a.ecart)}};
}

// Serves as the page size of the three movement lists and as the cap on the outstanding list of a
// validated closing. It is also sent to the page as `par_page`.
constexpr std::size_t MOUVEMENTS_PAR_PAGE = 500;

// A validated closing as the page shows it: its balances, how many movements it left outstanding
// and, with `avec_liste`, the first of them as they stood when it was validated. The reconciled
// balance is the statement's less the gap.
json arrete_valide_json(db::Connexion& c, const RapprochementBancaire& a, bool avec_liste) {
  json j = arrete_json(a);
  // Validation stores the gap as statement less reconciled balance, so the subtraction here gives
  // back the reconciled balance without a column of its own.
  const Montant rapproche = a.solde_releve - a.ecart;
  j["solde_comptable_fr"] = fmt_m(a.solde_comptable);
  j["solde_releve_fr"] = fmt_m(a.solde_releve);
  j["solde_rapproche_fr"] = fmt_m(rapproche);
  // The net of what was left outstanding: a book balance of 1 200,00 and a reconciled balance of 1
  // 000,00 give 200,00.
  j["suspens_fr"] = fmt_m(a.solde_comptable - rapproche);
  // Counted apart from the list, which stops at MOUVEMENTS_PAR_PAGE: with 620 outstanding
  // movements the page gets 500 of them, the count 620 and `suspens_tronques` true. With exactly
  // 500 nothing is cut and the flag is false.
  const auto nb = db::compter<RapprochementSuspens>(c, db::Portee::societe(a.societe_id), "rapprochement_id = ?", {a.id});
  j["nb_suspens"] = nb;
  j["a_suspens"] = nb > 0;
  if (avec_liste) {
    j["suspens"] = liste_json(suspens_du_rapprochement(c, a.societe_id, a.id, MOUVEMENTS_PAR_PAGE));
    j["suspens_tronques"] = nb > static_cast<int64_t>(MOUVEMENTS_PAR_PAGE);
    j["par_page"] = MOUVEMENTS_PAR_PAGE;
  }
  return j;
}

// A number of a query argument, or none when it is not one.
std::optional<long long> entier_positif(const std::string& brut) {
  if (brut.empty()) return std::nullopt;
  try {
    std::size_t fin = 0;
    long long v = std::stoll(brut, &fin);
    // The whole text must have been read: "12abc" stops after two characters and gives none. A
    // number too large for long long makes stoll throw and also gives none. The sign is not
    // tested, so "-3" comes back as -3 and a caller that needs a lower bound sets it itself, as
    // the page number does.
    if (fin == brut.size()) return v;
  } catch (...) {
  }
  return std::nullopt;
}

// The statements block of a bank journal: the import form, the saved mappings and the latest
// statements read for its account.
json bloc_releves(web::Contexte& ctx, int64_t societe_id, const Journal& journal) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const std::string sid = std::to_string(societe_id);
  json modeles = json::array();
  for (const auto& m : db::lister<ModeleReleve>(c, p, "", {}, "nom")) modeles.push_back({{"id", m.id}, {"nom", m.nom}});
  json releves = json::array();
  // Requires a journal bound to an account: `compte_id` is dereferenced without a test, and the
  // caller checks it first. The order is by id, so "latest" means the last read in, whatever
  // period a statement covers. The limit travels in the order clause.
  for (const auto& r : db::lister<ReleveBancaire>(c, p, "compte_id = ?", {*journal.compte_id}, "id DESC LIMIT 12")) {
    std::string periode = r.date_debut ? date_fr(*r.date_debut) : "";
    if (r.date_fin) periode += " – " + date_fr(*r.date_fin);
    releves.push_back({{"nom_fichier", r.nom_fichier}, {"periode", periode},
                       {"solde_cloture", r.solde_cloture ? fmt_m(*r.solde_cloture) : "—"},
                       {"nb_lignes", r.nb_lignes}, {"nb_ajoutees", r.nb_ajoutees},
                       {"url", ctx.app.url_for("releves.releve", {{"societe_id", sid}, {"releve_id", std::to_string(r.id)}})},
                       {"url_retirer", ctx.app.url_for("releves.retirer", {{"societe_id", sid}, {"releve_id", std::to_string(r.id)}})}});
  }
  // `ouvert` is true only while the account has no statement read in.
  return {{"journal_id", journal.id}, {"modeles", modeles}, {"releves", releves}, {"ouvert", releves.empty()},
          {"url_importer", ctx.app.url_for("releves.importer", {{"societe_id", sid}})},
          {"url_modeles", ctx.app.url_for("releves.modeles", {{"societe_id", sid}})},
          {"url_regles", ctx.app.url_for("releves.regles", {{"societe_id", sid}})}};
}

// Builds the page in up to three layers: the journals to choose from, then the chosen journal with
// its statements block, then the reconciliation state when a search was asked for. A layer whose
// condition fails leaves its keys out of `v`, so the template must test for them.
web::Reponse page_rapprochement(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_autorisee(ctx, societe_id);
  if (!societe) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto journaux = db::lister<Journal>(c, p, "type_journal = 'banque' AND compte_id IS NOT NULL", {}, "code");

  std::optional<int64_t> journal_id = entier_positif(ctx.req.args.valeur("journal_id"));
  const bool recherche = ctx.req.args.valeur("search") == "1";
  // A missing or unreadable date falls back to today instead of refusing the page.
  auto date_fin = db::texte_vers_date(ctx.req.args.valeur("date_fin")).value_or(aujourdhui_local());

  std::optional<Journal> courant;
  // Loaded by id within the société, not picked from `journaux`, so it can be a journal that list
  // leaves out, such as one without an account. This is why `compte_id` is tested again before
  // each use below. An unknown id leaves no current journal and the page still opens.
  if (journal_id) courant = db::charger<Journal>(c, p, *journal_id);

  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"date_fin", date_iso(date_fin)},
            {"date_fin_fr", date_fr(date_fin)}};
  json liste = json::array();
  for (const auto& j : journaux)
    liste.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle}, {"choisi", courant && courant->id == j.id}});
  v["journaux_treso"] = liste;
  v["a_journaux"] = !journaux.empty();
  // A bank journal without its account cannot be reconciled: it is named, with the way to bind it.
  json sans_compte = json::array();
  // Whoever may not open the journals module still sees which journals lack an account, but with a
  // null link.
  const bool peut_modifier = peut_voir_module(ctx, "parametres.journaux", societe_id);
  for (const auto& j : db::lister<Journal>(c, p, "type_journal = 'banque' AND compte_id IS NULL", {}, "code"))
    sans_compte.push_back({{"code", j.code},
                           {"url_modifier", peut_modifier ? json(ctx.app.url_for("journaux.journaux",
                                                                                 {{"societe_id", std::to_string(societe_id)}}) +
                                                                 "#journal-" + std::to_string(j.id))
                                                          : json(nullptr)}});
  v["journaux_sans_compte"] = sans_compte;
  if (courant) {
    // The account may fail to load even though the journal names one; its number is then empty. A
    // journal without an account sends 0 as `compte_id`.
    auto compte = courant->compte_id ? db::charger<Compte>(c, p, *courant->compte_id) : std::nullopt;
    v["journal_courant"] = {{"id", courant->id}, {"code", courant->code}, {"libelle", courant->libelle},
                            {"compte_id", courant->compte_id.value_or(0)},
                            {"compte_numero", compte ? compte->numero : std::string()}};
    if (courant->compte_id) v["releves_bloc"] = bloc_releves(ctx, societe_id, *courant);
    if (recherche && courant->compte_id) {
      // An account of a busy bank shows its lists a page at a time; counts and balances are whole.
      const auto page_demandee = std::max<long long>(1, entier_positif(ctx.req.args.valeur("page")).value_or(1));
      // The bank account's whole book, whatever the journal an entry was posted in.
      auto etat = construire_etat_rapprochement(c, societe_id, *courant->compte_id, date_fin, std::nullopt,
                                                MOUVEMENTS_PAR_PAGE,
                                                static_cast<std::size_t>(page_demandee - 1) * MOUVEMENTS_PAR_PAGE);
      const std::size_t plus_longue = std::max({etat.nb_non_pointees, etat.nb_pointees_session, etat.nb_validees});
      // One page number moves through the three lists together, so the longest decides how many
      // pages there are. With 1200, 300 and 40 movements, (1200 + 499) / 500 gives 3; three empty
      // lists give 0, raised to 1.
      const long long pages = std::max<long long>(1, static_cast<long long>((plus_longue + MOUVEMENTS_PAR_PAGE - 1) / MOUVEMENTS_PAR_PAGE));
      // The counts come from the state and not from the size of the lists, which hold one page at
      // most. The reconciled balance is sent twice, as text to show and as whole centimes that can
      // be compared exactly.
      json e = {{"non_pointees", liste_json(etat.non_pointees)},
                {"pointees_session", liste_json(etat.pointees_session)},
                {"validees", liste_json(etat.validees)},
                {"nb_non_pointees", etat.nb_non_pointees},
                {"nb_pointees_session", etat.nb_pointees_session},
                {"nb_validees", etat.nb_validees},
                {"solde_comptable", fmt_m(etat.solde_comptable)},
                {"solde_non_pointe", fmt_m(etat.solde_non_pointe)},
                {"solde_pointe", fmt_m(etat.solde_pointe)},
                {"debits_non_pointes", fmt_m(etat.debits_non_pointes)},
                {"credits_non_pointes", fmt_m(etat.credits_non_pointes)},
                {"solde_rapproche", fmt_m(etat.solde_rapproche)},
                {"solde_rapproche_centimes", etat.solde_rapproche.centimes()},
                {"solde_comptable_brut", nombres::valeur_champ_montant(etat.solde_comptable)}};
      // A statement read in up to this date gives its closing balance to compare with.
      e["valeur_solde_releve"] = nombres::valeur_champ_montant(etat.solde_comptable);
      // Looks for a statement ending exactly on the chosen date and, when several do, takes the
      // last read in. Without one, the field keeps the book balance set just above, and
      // `releve_du_jour` stays absent.
      if (auto r = db::premier<ReleveBancaire>(c, p, "compte_id = ? AND date_fin = ? AND solde_cloture IS NOT NULL",
                                               {*courant->compte_id, date_fin}, "id DESC")) {
        e["valeur_solde_releve"] = nombres::valeur_champ_montant(*r->solde_cloture);
        e["releve_du_jour"] = {{"nom_fichier", r->nom_fichier}};
      }
      // The closing made at this very date comes with its outstanding list; the previous one is a
      // summary, with its count but no list.
      if (etat.arrete_existant) e["arrete_existant"] = arrete_valide_json(c, *etat.arrete_existant, true);
      if (etat.dernier_arrete) e["dernier_arrete"] = arrete_valide_json(c, *etat.dernier_arrete, false);
      json arretes = json::array();
      for (const auto& a : etat.arretes)
        arretes.push_back({{"id", a.id}, {"date_arrete_fr", date_fr(a.date_arrete)},
                           {"solde_comptable", fmt_m(a.solde_comptable)}, {"solde_releve", fmt_m(a.solde_releve)},
                           {"ecart", fmt_m(a.ecart)}});
      e["arretes"] = arretes;
      if (pages > 1) {
        // The links repeat the journal, the search flag and the date because the state is rebuilt
        // from the URL on each request: without `search=1` the next page would show no movements
        // at all.
        const std::string base_url = "?journal_id=" + std::to_string(courant->id) + "&search=1&date_fin=" + date_iso(date_fin) + "&page=";
        json pagination = {{"page", page_demandee}, {"pages", pages}, {"par_page", MOUVEMENTS_PAR_PAGE}};
        if (page_demandee > 1) pagination["precedente"] = base_url + std::to_string(page_demandee - 1);
        if (page_demandee < pages) pagination["suivante"] = base_url + std::to_string(page_demandee + 1);
        e["pagination"] = pagination;
      }
      v["etat"] = e;
    }
  }
  return page(ctx, "user/rapprochement.html", v, "Rapprochement bancaire");
}

// ------------------------------------------------------------------ pointing

// The movement a reference names, when it is one of the account's in the société (a line on the
// account, or a simple entry with the account on one side; never an opening entry).
std::optional<CiblePointage> mouvement_du_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                 const std::string& ref) {
  // A script may post any text as a reference, so each one is parsed and then checked against the
  // account and the société before anything is written.
  auto cible = lire_reference_pointage(ref);
  if (!cible) return std::nullopt;
  // This fragment brings its own placeholder and is appended at the end of both queries, so the
  // société id must be the last parameter of each. That is why it appears twice in the lists.
  const std::string hors_an = " AND e.journal_id NOT IN (SELECT id FROM journaux WHERE code IN ('AN', 'RBAL') AND societe_id = ?)";
  if (cible->ligne_id) {
    auto n = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                 "WHERE l.id = ? AND l.compte_id = ? AND e.societe_id = ?" + hors_an,
                                 {*cible->ligne_id, compte_id, societe_id, societe_id});
    return n ? cible : std::nullopt;
  }
  // An entry that has lines is not accepted by its own id, since its movements are named line by
  // line; accepting both would let one movement be pointed twice. The account id is passed twice,
  // once for the debit side and once for the credit side.
  auto n = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures e WHERE e.id = ? AND e.societe_id = ? "
                               "AND (e.compte_debit_id = ? OR e.compte_credit_id = ?) "
                               "AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = e.id)" + hors_an,
                               {*cible->ecriture_id, societe_id, compte_id, compte_id, societe_id});
  return n ? cible : std::nullopt;
}

// The pointage of a movement, or none when it is not pointed. A target carries a line id or an
// entry id; with no line id the entry id is dereferenced, so it must be set.
std::optional<PointageLigne> pointage_de(db::Connexion& c, const db::Portee& p, const CiblePointage& cible) {
  if (cible.ligne_id) return db::premier<PointageLigne>(c, p, "ligne_id = ?", {*cible.ligne_id});
  return db::premier<PointageLigne>(c, p, "ecriture_id = ?", {*cible.ecriture_id});
}

web::Reponse api_pointer(web::Contexte& ctx, const json& corps, const Societe* societe) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  auto compte_id = entier_json(corps, "compte_id");
  // The account id comes from the body, so it must be found in this société before it is used.
  if (!compte_id || !db::charger<Compte>(c, p, *compte_id)) return refus_json("Compte introuvable");
  // An absent or unreadable date counts as today; all the movements of one post get the same date.
  auto date = db::texte_vers_date(texte_json(corps, "date_pointage")).value_or(aujourdhui_local());
  int pointes = 0;
  db::dans_une_transaction_validee(c, [&] {
    // Two users pointing the same lines at once: the second reads them pointed and skips them,
    // instead of failing on the table's unique line.
    verrous::verrouiller_jusqu_au_commit(c, "pointage", {societe->id, *compte_id});
    for (const auto& ref : references(corps)) {
      auto cible = mouvement_du_compte(c, societe->id, *compte_id, ref);
      // References that are unreadable, foreign to the account or already pointed are passed over
      // without an error. A reference repeated in one post is found pointed the second time. Three
      // references of which one was already pointed answer `pointes` 2.
      if (!cible || pointage_de(c, p, *cible)) continue;
      PointageLigne pl;
      pl.societe_id = societe->id;
      pl.compte_id = *compte_id;
      // Both ids are copied as they stand, so the row names its movement the same way as the
      // reference did, and pointage_de finds it again by the same id.
      pl.ligne_id = cible->ligne_id;
      pl.ecriture_id = cible->ecriture_id;
      pl.date_pointage = date;
      db::inserer(c, p, pl);
      ++pointes;
    }
  });
  return web::Reponse::json({{"success", true}, {"pointes", pointes}});
}

web::Reponse api_depointer(web::Contexte& ctx, const json& corps, const Societe* societe) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  int depointes = 0;
  // Removing the pointage and releasing the statement line succeed or fail together; otherwise a
  // statement line could stay matched with a movement no longer pointed.
  db::dans_une_transaction_validee(c, [&] {
    for (const auto& ref : references(corps)) {
      auto cible = lire_reference_pointage(ref);
      if (!cible) continue;
      // No account is asked for here: the reference need only lead to an existing pointage, and
      // the scope `p` confines the search to this société.
      auto pl = pointage_de(c, p, *cible);
      // A pointage already validated by a closing is left in place, because removing it would
      // change what that closing reconciled. Nothing tells the script which references were
      // skipped, only the count of those removed.
      if (!pl || pl->est_valide()) continue;
      db::supprimer<PointageLigne>(c, p, pl->id);
      // The statement line it was matched with waits for a match again.
      if (cible->ligne_id)
        c.executer("UPDATE releve_lignes SET ligne_id = NULL WHERE ligne_id = ? AND societe_id = ?", {*cible->ligne_id, societe->id});
      else
        c.executer("UPDATE releve_lignes SET ecriture_id = NULL WHERE ecriture_id = ? AND societe_id = ?",
                   {*cible->ecriture_id, societe->id});
      ++depointes;
    }
  });
  return web::Reponse::json({{"success", true}, {"depointes", depointes}});
}

// ------------------------------------------------------------------ closings

// The statement balance of a closing's body, read the French way and kept exactly as typed (to
// 12 decimals) so that the gap is judged on what was typed, not on a rounded value: 0 when
// absent, null, empty or false; none, with the refusal naming the field, when unreadable.
std::optional<Decimal> solde_releve(const json& corps, std::string& erreur) {
  auto it = corps.find("solde_releve");
  // Returns before `erreur` is touched, so the caller must hand in an empty string. Past this
  // line, an empty `erreur` goes with a value and a filled one with none.
  if (it == corps.end() || *it == json(false)) return Decimal(0);
  auto format = nombres::montant(true);
  format.decimales = 12;
  auto lu = nombres::lire_json(*it, format, "Solde du relevé");
  erreur = lu.erreur;
  if (!erreur.empty()) return std::nullopt;
  return lu.valeur.value_or(Decimal(0));
}

// A gap is nil below half a centime either way.
bool ecart_nul(const Decimal& ecart) {
  static const Decimal demi_centime = *Decimal::lire("0.005");
  // Both bounds are excluded. A typed 1000.004 against 1000.00 leaves 0.004 and passes; a gap of
  // exactly 0.005 or -0.005 does not.
  return ecart < demi_centime && -demi_centime < ecart;
}

// Refuses in turn an unusable journal, a bad date, a date already closed, an unreadable balance,
// an empty session and a gap; nothing is written until all of these have passed.
web::Reponse api_valider(web::Contexte& ctx, const json& corps, const Societe* societe) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  auto journal_id = entier_json(corps, "journal_id");
  auto journal = journal_id ? db::charger<Journal>(c, p, *journal_id) : std::nullopt;
  if (!journal || !journal->compte_id) return refus_json("Journal de trésorerie invalide");
  const std::string date_texte = texte_json(corps, "date_arrete");
  if (date_texte.empty()) return refus_json("Date de fin de pointage manquante");
  auto date = db::texte_vers_date(date_texte);
  if (!date) return refus_json("Date invalide");
  const int64_t compte_id = *journal->compte_id;
  // The test is on the account, so two journals sharing one account also share its closings: a
  // date closed from one is closed for the other.
  if (db::compter<RapprochementBancaire>(c, p, "compte_id = ? AND date_arrete = ?", {compte_id, *date}) > 0)
    return refus_json("Cette date a déjà été validée pour ce compte.");
  std::string erreur;
  auto releve = solde_releve(corps, erreur);
  if (!releve) return refus_json(erreur);

  // Counts and balances only: the lists are not needed to decide, to freeze or to record. The
  // statement is compared with the bank account's book balance set apart from the movements not
  // pointed yet (a cheque not cashed is the usual one): they stay outstanding for the next closing.
  auto etat = construire_etat_rapprochement(c, societe->id, compte_id, *date, std::nullopt, 0);
  // A zero gap alone is not enough: a closing must have at least one newly pointed movement to
  // validate.
  if (etat.nb_pointees_session == 0) return refus_json("Aucune opération pointée à valider sur cette période.");
  // With a book balance of 1 200,00, an unpointed debit of 300,00 and an unpointed credit of
  // 100,00, the reconciled balance is 1 200 - 300 + 100 = 1 000,00. A statement of 1 000,00 gives
  // a gap of 0; a positive gap means the statement is above the books.
  const Decimal ecart = *releve - Decimal::depuis_montant(etat.solde_rapproche);
  if (!ecart_nul(ecart))
    return refus_json("L'écart (" + fmt_m(nombres::en_montant(ecart)) + ") doit être nul pour valider le rapprochement.");

  RapprochementBancaire r;
  r.societe_id = societe->id;
  r.journal_id = journal->id;
  r.compte_id = compte_id;
  r.date_arrete = *date;
  // The record is kept in whole centimes, after the gap was judged on the typed value: 1000.004 is
  // stored as 1000.00 with a gap of 0.00.
  r.solde_releve = nombres::en_montant(*releve);
  r.solde_comptable = etat.solde_comptable;
  r.ecart = nombres::en_montant(ecart);
  // The closing is inserted first because the two calls after it need its id. The single
  // transaction keeps a closing from being recorded without its frozen pointages or its
  // outstanding movements.
  db::dans_une_transaction_validee(c, [&] {
    db::inserer(c, p, r);
    figer_pointages(c, societe->id, compte_id, *date, std::nullopt, r.id);
    enregistrer_suspens(c, societe->id, compte_id, *date, r.id);
  });
  return web::Reponse::json({{"success", true},
                             {"rapprochement_id", r.id},
                             {"ecart", en_double(r.ecart)},
                             {"equilibre", r.est_equilibre()},
                             {"suspens", etat.nb_non_pointees}});
}

// The closing of a URL in the active société's file, or the not-found answer.
RapprochementBancaire arrete_ou_404(web::Contexte& ctx, int64_t id) {
  // The routes that use this carry only a closing's id, so the société comes from the request's
  // binding. A closing of another société is therefore not found, instead of being refused.
  auto bindee = etat_requete(ctx).societe_bindee;
  if (!bindee) web::abort(404);
  return charger_ou_404<RapprochementBancaire>(ctx.societe(), db::Portee::societe(*bindee), id);
}

web::Reponse api_annuler_validation(web::Contexte& ctx) {
  auto r = arrete_ou_404(ctx, *ctx.arg_entier("rapprochement_id"));
  auto societe = societe_autorisee(ctx, r.societe_id);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(r.societe_id);
  // Later closings build on the pointages frozen by earlier ones, so they come off in reverse
  // order. With closings at 31 January and 28 February, only February can be cancelled; once it is
  // gone, January becomes the last and can be cancelled in turn.
  auto dernier = db::premier<RapprochementBancaire>(c, p, "compte_id = ?", {r.compte_id}, "date_arrete DESC");
  if (!dernier || dernier->id != r.id) return refus_json("Seul le dernier rapprochement validé peut être annulé.");
  db::dans_une_transaction_validee(c, [&] { annuler_rapprochement(c, p, r.id); });
  return web::Reponse::json({{"success", true}});
}

web::Reponse api_arretes(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_autorisee(ctx, societe_id);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto journal = db::charger<Journal>(c, p, *ctx.arg_entier("journal_id"));
  // This answer has no `error` text but still carries an empty `arretes`, so a script can go
  // through the list without testing for it.
  if (!journal || !journal->compte_id) return web::Reponse::json({{"success", false}, {"arretes", json::array()}});
  json arretes = json::array();
  // Listed by account, so closings validated from another journal of the same account appear too,
  // the most recent first.
  for (const auto& a : db::lister<RapprochementBancaire>(c, p, "compte_id = ?", {*journal->compte_id}, "date_arrete DESC"))
    arretes.push_back(arrete_json(a));
  return web::Reponse::json({{"success", true}, {"arretes", arretes}});
}

// ------------------------------------------------------------------ PDF statement

// The synthesis table: the document builder fits only plain tables to the page width, so this
// kind keeps its 110 mm, and it is drawn at the left margin instead of centred.
class SyntheseNonEtiree : public pdf::Tableau {
 public:
  using pdf::Tableau::Tableau;
  // Must run before dessiner: it notes the width the table measured for itself, the sum of its
  // columns.
  pdf::Taille envelopper(pdf::Canevas& cv, double largeur, double hauteur) override {
    auto t = pdf::Tableau::envelopper(cv, largeur, hauteur);
    largeur_propre_ = t.largeur;
    return t;
  }
  void dessiner(pdf::Canevas& cv, double x, double y, double largeur) override {
    // The width handed in is replaced by the table's own. A value of 0 means envelopper has not
    // run yet, and the given width is then used.
    pdf::Tableau::dessiner(cv, x, y, largeur_propre_ > 0 ? largeur_propre_ : largeur);
  }

 private:
  double largeur_propre_ = 0;
};

const pdf::Couleur GRIS_FOND = pdf::Couleur::hex("#f7f9fc");
const pdf::Couleur FILET = pdf::Couleur::hex("#cbd5e0");

// Cells are written {column, row} and -1 stands for the last one: {3, 0} to {3, -1} is the whole
// amount column.
pdf::Commande commande(std::string op, pdf::PosCellule de, pdf::PosCellule a, pdf::ValeurCommande v) {
  return {std::move(op), de, a, std::move(v)};
}

// Builds a header, one row per movement and a total row. The pointers are read during the call
// only, so the movements need to live no longer than that.
std::shared_ptr<pdf::Tableau> tableau_operations(const std::vector<const MouvementTresorerie*>& mouvements, int decimales) {
  std::vector<std::vector<pdf::Cellule>> lignes;
  lignes.reserve(mouvements.size() + 2);
  lignes.push_back({"Date", "Pièce", "Libellé", "Montant"});
  Montant total;
  for (const auto* m : mouvements) {
    // Amounts are signed, debits above zero and credits below, so the total is the net of the
    // list: 300,00 and -100,00 make 200,00.
    total += m->montant;
    lignes.push_back({date_fr(m->date), pdf::make_label_cell(m->piece), pdf::make_label_cell(m->libelle),
                      pdf::montant_pdf_centimes(m->montant.centimes(), decimales, "0")});
  }
  lignes.push_back({"", "", pdf::make_label_cell("Total (" + std::to_string(mouvements.size()) + " opération(s))", "total"),
                    pdf::montant_pdf_centimes(total.centimes(), decimales, "0")});
  auto t = std::make_shared<pdf::Tableau>(
      std::move(lignes), std::vector<pdf::LargeurColonne>{22 * pdf::MM, 30 * pdf::MM, 100 * pdf::MM, 34 * pdf::MM}, 1);
  const int n = static_cast<int>(mouvements.size());
  std::vector<pdf::Commande> c{
      commande("FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")),
      commande("FONTSIZE", {0, 0}, {-1, -1}, 8.0),
      commande("BACKGROUND", {0, 0}, {-1, 0}, pdf::Couleur::hex(pdf::COULEUR_DEFAUT)),
      commande("TEXTCOLOR", {0, 0}, {-1, 0}, pdf::Couleur::hex("#ffffff")),
      commande("FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")),
  };
  // Rows 1 to n are the movements, row 0 the header and row n + 1 the total, which keep their own
  // backgrounds. With no movement the range would run from row 1 back to row 0, so the command is
  // left out.
  if (n > 0)
    c.push_back(commande("ROWBACKGROUNDS", {0, 1}, {-1, n},
                         std::vector<std::optional<pdf::Couleur>>{pdf::Couleur::hex("#ffffff"), GRIS_FOND}));
  for (auto& x : std::vector<pdf::Commande>{
           commande("BACKGROUND", {0, -1}, {-1, -1}, pdf::Couleur::hex("#e2e3e5")),
           commande("FONTNAME", {0, -1}, {-1, -1}, std::string("Helvetica-Bold")),
           commande("GRID", {0, 0}, {-1, -1}, pdf::Trait{0.4, FILET}),
           commande("ALIGN", {3, 0}, {3, -1}, std::string("RIGHT")),
           commande("VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")),
           commande("TOPPADDING", {0, 0}, {-1, -1}, 3.0),
           commande("BOTTOMPADDING", {0, 0}, {-1, -1}, 3.0)})
    c.push_back(std::move(x));
  t->definir_style(pdf::StyleTableau(std::move(c)));
  return t;
}

web::Reponse api_export_pdf(web::Contexte& ctx) {
  auto r = arrete_ou_404(ctx, *ctx.arg_entier("rapprochement_id"));
  auto societe = societe_autorisee(ctx, r.societe_id);
  if (!societe) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(r.societe_id);
  // Both sections are printed unless their argument is exactly "0". Leaving one out does not
  // change the synthesis, whose amounts and counts still cover everything.
  const bool avec_pointees = ctx.req.args.valeur("pointees", "1") != "0";
  const bool avec_non_pointees = ctx.req.args.valeur("non_pointees", "1") != "0";
  auto journal = db::charger<Journal>(c, p, r.journal_id);
  // Reconciled at this closing: what it or an earlier one froze; outstanding: what it recorded
  // as not pointed, even if a later closing has reconciled it since.
  const auto pointees = mouvements_rapproches(c, r.societe_id, r);
  // Called without a limit, unlike on the page: the document lists all the outstanding movements.
  const auto suspens = suspens_du_rapprochement(c, r.societe_id, r.id);
  Montant debits_suspens, credits_suspens;
  // Splits by sign, then turns the credits positive for display: 300,00 and -100,00 give debits of
  // 300,00 and credits of 100,00. A zero amount goes with the credits and changes nothing.
  for (const auto& m : suspens) (m.montant.centimes() > 0 ? debits_suspens : credits_suspens) += m.montant;
  credits_suspens = -credits_suspens;
  std::optional<Compte> compte = db::charger<Compte>(c, p, r.compte_id);
  // When the closing's own account cannot be loaded, the journal's present account is used for the
  // heading; failing that too, the label stays empty and the document is still produced.
  if (!compte && journal && journal->compte_id) compte = db::charger<Compte>(c, p, *journal->compte_id);
  const std::string libelle_compte = compte ? compte->numero + " — " + compte->libelle : "";
  const std::string code = journal ? journal->code : "";

  auto societe_ed = exports::societe_edition(*societe);
  auto cabinet = exports::cabinet_edition(ctx);
  const int decimales = pdf::decimales_devise(&societe_ed);
  auto montant = [&](Montant m) { return pdf::montant_pdf_centimes(m.centimes(), decimales, "0"); };
  // The reconciled balance is the book balance less the debits and plus the credits left
  // outstanding: the statement must show it, and the gap is measured from it.
  constexpr int LIGNE_ECART = 5;
  std::vector<std::vector<pdf::Cellule>> synthese{
      {"Solde comptable au " + date_fr(r.date_arrete), montant(r.solde_comptable)},
      {"Débits non pointés (à déduire)", montant(debits_suspens)},
      {"Crédits non pointés (à ajouter)", montant(credits_suspens)},
      {"Solde rapproché", montant(r.solde_releve - r.ecart)},
      {"Solde du relevé bancaire", montant(r.solde_releve)},
      {"Écart", montant(r.ecart)},
      {"Opérations pointées", std::to_string(pointees.size())},
      {"Opérations non rapprochées", std::to_string(suspens.size())}};
  auto tab = std::make_shared<SyntheseNonEtiree>(std::move(synthese),
                                                 std::vector<pdf::LargeurColonne>{70 * pdf::MM, 40 * pdf::MM});
  // The base font covers the whole table first, and the bold commands for labels, reconciled
  // balance and gap follow on some of the same cells, so their order matters. The gap is green
  // when the closing balances and red otherwise.
  tab->definir_style(pdf::StyleTableau(std::vector<pdf::Commande>{
      commande("FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")),
      commande("FONTSIZE", {0, 0}, {-1, -1}, 9.0),
      commande("FONTNAME", {0, 0}, {0, -1}, std::string("Helvetica-Bold")),
      commande("BACKGROUND", {0, 0}, {0, -1}, GRIS_FOND),
      commande("ALIGN", {1, 0}, {1, -1}, std::string("RIGHT")),
      commande("GRID", {0, 0}, {-1, -1}, pdf::Trait{0.4, FILET}),
      commande("TOPPADDING", {0, 0}, {-1, -1}, 4.0),
      commande("BOTTOMPADDING", {0, 0}, {-1, -1}, 4.0),
      commande("FONTNAME", {0, 3}, {-1, 3}, std::string("Helvetica-Bold")),
      commande("FONTNAME", {1, LIGNE_ECART}, {1, LIGNE_ECART}, std::string("Helvetica-Bold")),
      commande("TEXTCOLOR", {1, LIGNE_ECART}, {1, LIGNE_ECART},
               pdf::Couleur::hex(r.est_equilibre() ? "#276749" : "#c53030")),
  }));

  const pdf::StyleParagraphe intertitre{"Intertitre", "Helvetica-Bold", 9.5, 12, pdf::NOIR, pdf::Alignement::gauche, 2, 3};
  const pdf::StyleParagraphe normal{"Normal", "Helvetica", 10, 12};
  // Makes a new spacer at each call, so the story never holds the same object twice.
  auto espace = [] { return std::make_shared<pdf::Espaceur>(0, 6 * pdf::MM); };
  pdf::Story story{tab, espace()};
  if (avec_pointees) {
    story.push_back(std::make_shared<pdf::Paragraphe>("Opérations pointées / rapprochées", intertitre));
    // The list points into `pointees`, which is const and outlives it, so the addresses stay valid
    // while the table is built.
    std::vector<const MouvementTresorerie*> liste;
    for (const auto& m : pointees) liste.push_back(&m);
    if (liste.empty())
      story.push_back(std::make_shared<pdf::Paragraphe>("Aucune opération pointée.", normal));
    else
      story.push_back(tableau_operations(liste, decimales));
    story.push_back(espace());
  }
  if (avec_non_pointees) {
    story.push_back(std::make_shared<pdf::Paragraphe>("Opérations non rapprochées à cette date", intertitre));
    std::vector<const MouvementTresorerie*> non_pointees;
    for (const auto& m : suspens) non_pointees.push_back(&m);
    if (non_pointees.empty())
      story.push_back(std::make_shared<pdf::Paragraphe>("Aucune opération non rapprochée.", normal));
    else
      story.push_back(tableau_operations(non_pointees, decimales));
  }
  pdf::OptionsDocument options;
  options.title = "État de rapprochement bancaire au " + date_fr(r.date_arrete);
  options.subtitle = "Journal " + code + " — Compte " + libelle_compte;
  // The options and the build call hold addresses of local values, so `societe_ed` and `cabinet`
  // must stay alive until the document is built.
  options.societe = &societe_ed;
  auto octets = pdf::build_pdf_document(&cabinet, std::move(story), options);
  auto d = r.date_arrete;
  char jour[16];
  // The date is written without separators so that file names sort by date: journal BQ at 31
  // January 2025 gives rapprochement_BQ_20250131.pdf.
  std::snprintf(jour, sizeof jour, "%04d%02u%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return exports::telechargement(std::move(octets), "rapprochement_" + code + "_" + jour + ".pdf", "application/pdf");
}

}  // namespace

web::Blueprint bp_rapprochement(SorvaneApp&) {
  web::Blueprint bp("rapprochement");
  // Runs before the views of this blueprint, so the module's access check does not have to be
  // repeated in each of them.
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_RAPPROCHEMENT); });
  bp.route("/societes/<int:societe_id>/rapprochement", "rapprochement", societe_active_required(page_rapprochement));
  // The routes with a société in their URL use societe_active_required; those without one ask for
  // a login, and their views take the société from the body or the closing, checked against the
  // request's binding. The calls that write accept POST only.
  bp.route("/api/rapprochement/pointer", "api_pointer", web::login_required(sur_societe_du_corps(api_pointer)), {"POST"});
  bp.route("/api/rapprochement/depointer", "api_depointer", web::login_required(sur_societe_du_corps(api_depointer)), {"POST"});
  bp.route("/api/rapprochement/valider", "api_valider", web::login_required(sur_societe_du_corps(api_valider)), {"POST"});
  bp.route("/api/rapprochement/annuler/<int:rapprochement_id>", "api_annuler_validation",
           web::login_required(api_annuler_validation), {"POST"});
  bp.route("/api/rapprochement/arretes/<int:societe_id>/<int:journal_id>", "api_arretes",
           societe_active_required(api_arretes));
  bp.route("/api/rapprochement/export-pdf/<int:rapprochement_id>", "api_export_pdf", web::login_required(api_export_pdf));
  // The second name is the blueprint's name followed by the page route's name, so renaming either
  // one means changing it here too.
  enregistrer_lien_module(MODULE_RAPPROCHEMENT, "rapprochement.rapprochement");
  return bp;
}

}  // namespace sorvane::routes
