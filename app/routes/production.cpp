/*
 * Serves the production board of a cabinet: one row per société with its late and upcoming
 * returns, plus the Excel and PDF exports, the due dates typed by hand, the filing of returns and
 * the calendar settings. The board page and both exports share one path: `demande` reads the
 * query, `donnees` builds, counts, filters and sorts the rows, then the handler renders them. The
 * other pages pass through `societe_permise`, `echeance_permise` or `periode_permise`, or a route
 * reserved to administrators, before they write. Their writes go to the central database, scoped
 * to the user's cabinet, and end in a redirect. A refused form travels to the next page through
 * the session, which shows it again once.
 */
#include "app/routes/production.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "app/cadre/application.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/db/transaction.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/models/production.hpp"
#include "app/pdf/moteur.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/production/depots.hpp"
#include "app/production/depots_modifies.hpp"
#include "app/production/resume.hpp"
#include "app/production/tableau.hpp"
#include "app/sauvegardes/sauvegarde.hpp"
#include "app/securite/comptes.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/valeurs/nombres.hpp"

namespace sorvane::routes {

using nlohmann::json;
using namespace production;
using std::chrono::sys_days;

namespace {

// The cabinet's saved settings, or the struct's defaults when no row was saved yet. In that second
// case `id` stays unset, and this is what `calendrier` and `obligations_cabinet` test to choose
// between an insert and an update; `cabinet_id` is filled in both cases so that they can scope the
// write with it.
ParametresProduction parametres(web::Contexte& ctx) {
  const auto cabinet = ctx.current_user->cabinet_id;
  if (auto p = db::premier<ParametresProduction>(ctx.central(), db::Portee::cabinet(cabinet))) return *p;
  ParametresProduction p;
  p.cabinet_id = cabinet;
  return p;
}

// What the page asked: the filter, the collaborator, the column sorted and its direction.
// A whole number typed in a form field (the house's reader); none and its refusal otherwise.
std::optional<int64_t> entier_lu(std::string_view texte, int64_t min, int64_t max, std::string_view libelle,
                                 std::string& erreur) {
  // The reader leaves the value out both for a bad number, with its own message, and for an empty
  // field, without one; the empty field gets « obligatoire » here. A caller for which empty is
  // allowed must therefore test for it before calling, as `jour_tva_societe` and `reglages_lus`
  // do.
  const auto lu = nombres::lire(texte, nombres::entier(min, max), libelle);
  if (!lu.valeur) {
    erreur = lu.erreur.empty() ? std::string("« ") + std::string(libelle) + " » : obligatoire." : lu.erreur;
    return std::nullopt;
  }
  // The decimal is written without fraction digits before the conversion, so `stoll` reads the
  // whole text.
  return std::stoll(lu.valeur->arrondi(0, Arrondi::demi_haut).texte());
}

// A query argument made of digits only, within [0, max].
std::optional<int64_t> argument(const std::string& texte, int64_t max) {
  // `from_chars` stops at the first character that is not part of the number, so the end pointer
  // has to be compared too: « 12 » gives 12, « 12a » stops at the « a » and gives none. A value
  // too large for 64 bits comes back as an error, hence none as well. Callers treat none as « not
  // asked » and keep their default.
  int64_t v = 0;
  auto [fin, err] = std::from_chars(texte.data(), texte.data() + texte.size(), v);
  if (texte.empty() || err != std::errc() || fin != texte.data() + texte.size() || v < 0 || v > max) return std::nullopt;
  return v;
}

// The query once checked. `collaborateur` and `sans_collaborateur` exclude each other, as the word
// « aucun » is not a number; with neither set, the rows are not narrowed by collaborator.
struct Demande {
  Filtre filtre = Filtre::Tous;
  std::optional<int64_t> collaborateur;
  bool sans_collaborateur = false;  // the sociétés given to no collaborator
  // Index in COLONNES, kept below NB_COLONNES by `demande`, since `mentions` uses it as a
  // subscript without a check.
  std::size_t tri = 0;
  bool descendant = false;
};

// The collaborator filter's value for the sociétés given to nobody.
constexpr const char* AUCUN = "aucun";

// Reads the choices leniently: an unknown filter, a column out of range or a malformed number
// falls back on the default instead of an error, so an old or edited address still opens the
// board.
Demande demande(web::Contexte& ctx) {
  Demande d;
  const auto& a = ctx.req.args;
  const auto f = a.valeur("filtre");
  if (f == "retard") d.filtre = Filtre::EnRetard;
  else if (f == "semaine") d.filtre = Filtre::CetteSemaine;
  d.sans_collaborateur = a.valeur("collaborateur") == AUCUN;
  d.collaborateur = argument(a.valeur("collaborateur"), INT64_MAX);
  // The upper bound is the last valid index. A larger `tri` gives none and leaves column 0, the
  // société.
  if (auto n = argument(a.valeur("tri"), static_cast<int64_t>(NB_COLONNES) - 1)) d.tri = static_cast<std::size_t>(*n);
  d.descendant = a.valeur("ordre") == "desc";
  return d;
}

// How many rows, late, due this week: of the board's choice and of each collaborator's sociétés.
struct Comptes {
  // The three counts are independent: a row with both flags set adds one to each of them, so late
  // and this week need not add up to the total.
  int total = 0, en_retard = 0, cette_semaine = 0;
  void ajouter(const LigneTableau& l) {
    ++total;
    en_retard += l.en_retard;
    cette_semaine += l.cette_semaine;
  }
};

// What the page and the two exports are made from. `lignes` has gone through the collaborator and
// the state filters and is sorted; the counts were taken earlier, at different stages of
// `donnees`, and so can be larger than the rows listed.
struct Donnees {
  std::vector<LigneTableau> lignes;
  Comptes comptes;                           // the rows of the collaborator chosen, whatever the state filter
  std::map<int64_t, Comptes> par_utilisateur;  // of each user's sociétés among the viewer's
  Comptes sans_collaborateur;                // of the sociétés given to no collaborator
  ParametresProduction parametres;
  std::vector<Utilisateur> utilisateurs;  // the cabinet's active users, for the collaborator filter
  std::string sauvegarde;                 // the last backup (desktop) or export of the package (on-line)
};

// The sociétés a user may enter: all the cabinet's active ones for an administrator, else those
// he was given.
std::vector<SocieteRegistry> societes_de(web::Contexte& ctx, const Utilisateur& u) {
  // Also the permission check of this code: `societe_permise` and `echeance_permise` search this
  // list, so a condition changed here changes who may open and write a société's pages, as well as
  // the rows of the board. An inactive société is out for administrators too. The id ends the sort
  // so that two sociétés of the same name keep a stable order.
  const auto p = db::Portee::cabinet(u.cabinet_id);
  if (u.is_admin) return db::lister<SocieteRegistry>(ctx.central(), p, "actif = ?", {true}, "nom_affichage, id");
  return db::lister<SocieteRegistry>(
      ctx.central(), p, "actif = ? AND id IN (SELECT societe_id FROM societe_utilisateurs WHERE utilisateur_id = ?)",
      {true, u.id}, "nom_affichage, id");
}

// The line shown under the board. The desktop mode reads the time of the last successful backup,
// in seconds since the epoch, from the settings kept in the data folder; the on-line mode has no
// such folder to read and takes the latest export from the cabinet's audit log.
std::string derniere_sauvegarde(web::Contexte& ctx) {
  auto& app = app_de(ctx);
  if (!app.en_ligne) {
    const auto dossier = app.config.value("LOCAL_DATA_DIR", std::string());
    const auto r = sauvegarde::lire_reglages(dossier);
    if (!r.derniere_reussite) return "Dernière sauvegarde du cabinet : aucune";
    return "Dernière sauvegarde du cabinet : " +
           comptes::date_heure_fr(Horodatage{std::chrono::seconds{*r.derniere_reussite}});
  }
  // `premier` takes the first row, so the descending order is what makes it the latest export; the
  // id decides between two entries of the same instant.
  auto e = db::premier<JournalAudit>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), "action = ?",
                                     {std::string("export.cabinet_local")}, "cree_le DESC, id DESC");
  if (!e) return "Dernier export du dossier du cabinet : aucun";
  return "Dernier export du dossier du cabinet : " + comptes::date_heure_fr(e->cree_le);
}

// Builds the board in a fixed order: who has which société, which summaries are current, the
// reading again of the others, the rows, then the counts and the filters. The steps depend on each
// other: rows need the summaries read again, the collaborators' counts need the rows before any is
// removed, and the counts of the state filter need them after the collaborator filter but before
// the state one.
Donnees donnees(web::Contexte& ctx, const Demande& d) {
  const auto& u = *ctx.current_user;
  const auto p = db::Portee::cabinet(u.cabinet_id);
  auto& c = ctx.central();
  Donnees r;
  r.parametres = parametres(ctx);
  r.sauvegarde = derniere_sauvegarde(ctx);
  r.utilisateurs = db::lister<Utilisateur>(c, p, "actif = ?", {true}, "nom, prenom, id");
  auto societes = societes_de(ctx, u);
  // Each active collaborator's sociétés (an administrator has them all): the counts of the
  // collaborator list are made from every row the viewer may see, the filter keeps one's.
  std::map<int64_t, std::set<int64_t>> donnees_a;
  // Active users who are not administrators. Links of other users are skipped below, so a société
  // given only to someone who left, or only to an administrator, counts as given to nobody.
  std::set<int64_t> actifs;
  for (const auto& x : r.utilisateurs)
    if (!x.is_admin) actifs.insert(x.id);
  for (const auto& su : db::lister<SocieteUtilisateur>(c, p))
    if (actifs.count(su.utilisateur_id)) donnees_a[su.utilisateur_id].insert(su.societe_id);
  // The union of the active collaborators' sociétés; a société outside it is « sans collaborateur
  // ».
  std::set<int64_t> confiees;
  for (const auto& [id, siennes] : donnees_a) confiees.insert(siennes.begin(), siennes.end());
  // The collaborator filter. An id outside `actifs` can still be an active administrator, who has
  // every société, so the rows are all kept; an id that matches no active user of the cabinet
  // keeps none.
  const auto garder = [&](int64_t societe_id) {
    if (d.sans_collaborateur) return !confiees.count(societe_id);
    if (!d.collaborateur) return true;
    if (!actifs.count(*d.collaborateur))
      return std::any_of(r.utilisateurs.begin(), r.utilisateurs.end(),
                         [&](const Utilisateur& x) { return x.id == *d.collaborateur; });
    return donnees_a[*d.collaborateur].count(societe_id) > 0;
  };
  // `par_societe`, `lues` and the rows' sources point into this vector. Loading it again makes the
  // earlier pointers dangle, which is why `indexer` must run after each load.
  auto resumes = db::lister<TableauProduction>(c, p);
  // The summaries read from the books; one marked to be read again (its books written since, a
  // restore, a move between modes) shows as not computed until it is.
  std::map<int64_t, const TableauProduction*> par_societe;
  // A summary whose DGI closure is a month before the last one ended (and settled) was read in
  // an earlier month: the month ended since is looked at now.
  const auto mois_clos = production::mois_clos(aujourdhui_local());
  // A summary counts as current once computed, if its société has no `facturation`, or its closure
  // still shows gaps, or its closure month is the last month ended. For instance, with March just
  // ended, a billing société whose closure is settled for February is read again, while one with
  // two gaps left in February is kept.
  const auto a_jour = [&](const TableauProduction& t) {
    return t.calcule_le && (!t.facturation || t.cloture_ecarts > 0 || t.cloture_mois == mois_clos);
  };
  // (Read by this request: shown as read, though one that a write under way may change stays
  // marked.)
  std::set<int64_t> relues_ici;
  // Rebuilds the index from zero, dropping pointers to the former rows. At the first call
  // `relues_ici` is empty and the test rests on `a_jour` alone; at the second, rows just read by
  // this request are accepted even if still marked.
  const auto indexer = [&] {
    par_societe.clear();
    for (const auto& t : resumes)
      if (a_jour(t) || relues_ici.count(t.societe_id)) par_societe[t.societe_id] = &t;
  };
  indexer();
  // A société never summed up here or written since (or just restored, moved between modes, older
  // than the board, or read in an earlier month) is read again, and its row kept; those left to
  // the background reader show as being read again, never with the figures they had.
  std::vector<int64_t> a_lire;
  // The current summaries, handed to `resumes_depasses`, which returns those to read again all the
  // same. These pointers are good until `resumes` is loaded again below, and must not be used
  // after.
  std::vector<const TableauProduction*> lues;
  for (const auto& s : societes)
    if (auto it = par_societe.find(s.id); it == par_societe.end()) a_lire.push_back(s.id);
    else lues.push_back(it->second);
  for (const auto id : resumes_depasses(ctx, lues)) a_lire.push_back(id);
  std::set<int64_t> en_relecture;
  if (!a_lire.empty()) {
    // `relire` returns the sociétés whose reading is left for later and notes in `relues_ici`
    // those read now. The summaries are then loaded again, as the rows in memory date from before
    // the reading.
    en_relecture = relire(ctx, a_lire, relues_ici);
    resumes = db::lister<TableauProduction>(c, p);
    indexer();
    // Without its summary, the row of a société still being read again is built with no figures,
    // rather than with old ones; its second cell then says so.
    for (const auto id : en_relecture) par_societe.erase(id);
  }
  const auto journaux = db::lister<TableauProductionJournal>(c, p, "", {}, "societe_id, code, id");
  // Due dates already done are left out here; the société's own page lists them too.
  const auto echeances = db::lister<EcheanceProduction>(c, p, "faite = ?", {false}, "date_echeance, id");
  const auto aujourdhui = aujourdhui_local();
  const auto depots = depots_du_cabinet(c, u.cabinet_id, premiere_periode_lue(aujourdhui));
  const auto reglages = reglages_du_cabinet(c, u.cabinet_id);
  // Names of all the cabinet's users, inactive ones included, because the last entry of a société
  // may be by someone who has left since.
  std::map<int64_t, std::string> noms;
  for (const auto& x : db::lister<Utilisateur>(c, p)) noms[x.id] = x.nom_complet();

  // `modules_bloques` is a JSON object from user id to a list of module keys. With {"7":
  // ["paie"]}, user 7 gets the set {"paie"}, widened by `etendre_blocages`, and user 8 an empty
  // one. Entries that are not strings are skipped.
  std::map<int64_t, std::set<std::string>> bloques;  // the viewer's, per société
  for (const auto& t : resumes) {
    auto j = json::parse(t.modules_bloques, nullptr, false);
    std::set<std::string> cles;
    if (j.is_object() && j.contains(std::to_string(u.id)))
      for (const auto& k : j[std::to_string(u.id)])
        if (k.is_string()) cles.insert(k.get<std::string>());
    bloques[t.societe_id] = etendre_blocages(cles);
  }
  Liens liens;
  // An endpoint that this application has not registered gives an empty address instead of a
  // failing `url_for`.
  liens.url = [&](const std::string& endpoint, const std::map<std::string, std::string>& v) {
    return ctx.app.a_endpoint(endpoint) ? ctx.app.url_for(endpoint, v) : std::string();
  };
  // Decides whether the viewer may see what a module gives for a société. Administrators pass
  // before the blocked keys are looked at. The inner lambda returns a reference into `bloques`,
  // which outlives the call.
  liens.peut_voir = [&](int64_t societe_id, const std::string& module) {
    if (u.is_admin) return true;
    const auto& b = bloques[societe_id];
    return peut_voir_cle(module, u, [&]() -> const std::set<std::string>& { return b; });
  };
  // Gathers, for one société, pointers to its records among those loaded once for the whole
  // cabinet, so that the number of queries here does not grow with the number of sociétés. The
  // vectors pointed into must stay unchanged until the row is built.
  for (const auto& s : societes) {
    SourceLigne src;
    src.societe_id = s.id;
    src.nom = s.nom_affichage;
    // No entry in the index leaves `src.resume` at its default: the société has no current
    // summary, or is being read again.
    if (auto it = par_societe.find(s.id); it != par_societe.end()) {
      src.resume = it->second;
      if (it->second->derniere_saisie_par)
        if (auto n = noms.find(*it->second->derniere_saisie_par); n != noms.end()) src.saisie_par = n->second;
    }
    for (const auto& j : journaux)
      if (j.societe_id == s.id) src.journaux.push_back(&j);
    for (const auto& e : echeances)
      if (e.societe_id == s.id) src.echeances.push_back(&e);
    for (const auto& x : depots)
      if (x.societe_id == s.id) src.depots.push_back(&x);
    // Takes the cabinet's own settings, which have no société, together with this société's;
    // `construire_ligne` receives both levels.
    for (const auto& x : reglages)
      if (!x.societe_id || *x.societe_id == s.id) src.reglages.push_back(&x);
    r.lignes.push_back(construire_ligne(src, r.parametres.jour_tva, aujourdhui, liens));
    // Replaces the whole content of the first cell after the société by the notice, without a
    // link.
    if (en_relecture.count(s.id)) r.lignes.back().cellules[1].parties = {{"En cours de relecture", ""}};
  }
  // Counted before `erase_if`, since the list of collaborators shows everyone's figures whichever
  // one is chosen. An administrator is credited with each row. The rows are the viewer's, so a
  // collaborator sees for a colleague the sociétés they share and not the colleague's full total.
  for (const auto& l : r.lignes) {
    for (const auto& x : r.utilisateurs)
      if (!actifs.count(x.id) || donnees_a[x.id].count(l.societe_id)) r.par_utilisateur[x.id].ajouter(l);
    if (!confiees.count(l.societe_id)) r.sans_collaborateur.ajouter(l);
  }
  // From 10 rows, a collaborator with 4 sociétés of which 2 are late leaves 4 rows and the counts
  // 4 and 2. The state filter comes last: with « En retard » chosen, 2 rows are listed while the
  // button « Toutes » still says 4.
  std::erase_if(r.lignes, [&](const LigneTableau& l) { return !garder(l.societe_id); });
  for (const auto& l : r.lignes) r.comptes.ajouter(l);
  filtrer_et_trier(r.lignes, d.filtre, d.tri, d.descendant);
  return r;
}

// The page's address with the request's choices, one of them changed.
std::string adresse(web::Contexte& ctx, const std::string& endpoint, std::map<std::string, std::string> choix,
                    const std::map<std::string, std::string>& changes) {
  // A change wins over the current choice, and an empty value removes the parameter. From
  // filtre=retard and tri=3, changing `filtre` to an empty text gives an address with tri=3 alone:
  // this is how « Toutes » clears the filter.
  for (const auto& [k, v] : changes) choix[k] = v;
  std::erase_if(choix, [](const auto& kv) { return kv.second.empty(); });
  return ctx.app.url_for(endpoint, choix);
}

// The raw texts, as the links must repeat them. The four keys are present even when the query
// lacks them, and `tableau` relies on this when it reads them with `at`.
std::map<std::string, std::string> choix_de(web::Contexte& ctx) {
  std::map<std::string, std::string> c;
  for (const char* k : {"filtre", "collaborateur", "tri", "ordre"}) c[k] = ctx.req.args.valeur(k);
  return c;
}

// The columns a narrow screen leaves out, what a Monday's round reads last: the last entry and
// the lock below 1 400 px, the accounts left out and the year below 1 200 px too (each late one
// is named in the row's reasons); the VAT's a little wider. Empty: always shown, of the common width.
std::string classe_colonne(std::string_view libelle) {
  // The match is on the exact label, so a column renamed in COLONNES must be renamed here too or
  // it will show at all widths.
  for (std::string_view c : {"Dernière saisie", "Verrouillé jusqu'au"})
    if (c == libelle) return "sv-secondaire d-none d-xxl-table-cell";
  for (std::string_view c : {"Comptes non repris", "Exercice"})
    if (c == libelle) return "sv-secondaire d-none d-xl-table-cell";
  return libelle == "TVA" ? "sv-tva" : "";
}

// « 31 en retard sur 37 », and « 4 cette semaine » when there are.
std::string texte_comptes(const Comptes& c) {
  auto t = std::to_string(c.en_retard) + " en retard sur " + std::to_string(c.total);
  if (c.cette_semaine) t += ", " + std::to_string(c.cette_semaine) + " cette semaine";
  return t;
}

// A cell as the page shows it, two lines at most: what is late first, the rest folded under
// « +n » that opens in place.
json cellule_page(const Cellule& c) {
  // Works on pointers, so the cell keeps its order and the texts are copied once, into the JSON.
  std::vector<const Partie*> ordre;
  for (const auto& p : c.parties) ordre.push_back(&p);
  // Stable, so that late parts keep their order among themselves, and so do the others.
  std::stable_partition(ordre.begin(), ordre.end(), [](const Partie* p) { return p->rouge; });
  // Two parts take the two lines; from three on, one is shown and « +n » takes the second line.
  // Parts A, B (late) and C become B, A, C: B is shown, A and C are folded under « +2 ».
  const std::size_t montrees = ordre.size() <= 2 ? ordre.size() : 1;
  json vues = json::array(), plis = json::array();
  for (std::size_t i = 0; i < ordre.size(); ++i)
    (i < montrees ? vues : plis).push_back({{"texte", ordre[i]->texte}, {"url", ordre[i]->url}, {"rouge", ordre[i]->rouge}});
  return {{"parties", vues}, {"plis", plis}, {"a_plis", !plis.empty()}, {"nb_plis", "+" + std::to_string(plis.size())}};
}

// Starts at cell 1 because cell 0 is the société itself, sent apart as its name and address. The
// JSON cells are thus one position behind COLONNES, while the class is looked up with the original
// index.
json ligne_page(const LigneTableau& l) {
  json cellules = json::array();
  for (std::size_t i = 1; i < l.cellules.size(); ++i) {
    auto c = cellule_page(l.cellules[i]);
    c["classe"] = i < NB_COLONNES ? classe_colonne(COLONNES[i]) : std::string();
    cellules.push_back(std::move(c));
  }
  const auto& nom = l.cellules[0].parties;
  // The reasons of a late row, prepared for a template that has no need to count: one, several,
  // and the whole list. `premier` exists only when there is a reason; with three of them it reads
  // as the first one followed by « (+2) ».
  json motifs = {{"un", l.motifs.size() == 1}, {"plusieurs", l.motifs.size() > 1}, {"liste", l.motifs}};
  if (!l.motifs.empty())
    motifs["premier"] = l.motifs.front() + (l.motifs.size() > 1 ? " (+" + std::to_string(l.motifs.size() - 1) + ")" : "");
  return {{"societe_id", l.societe_id},
          {"en_retard", l.en_retard},
          {"nom", l.nom},
          {"url_societe", nom.empty() ? std::string() : nom.front().url},
          {"motifs", motifs},
          {"cellules", cellules}};
}

// The board page. It uses the choices twice: `d`, checked, to select the rows, and `choix`, as
// typed, to build links that keep the other choices when one is changed.
web::Reponse tableau(web::Contexte& ctx) {
  const auto d = demande(ctx);
  auto r = donnees(ctx, d);
  const auto choix = choix_de(ctx);
  json colonnes = json::array();
  for (std::size_t i = 0; i < NB_COLONNES; ++i) {
    const bool actif = d.tri == i;
    // A click on the column already sorted upwards asks for the reverse; a click on another
    // column, or on one sorted downwards, asks for ascending.
    const std::string ordre = actif && !d.descendant ? "desc" : "asc";
    colonnes.push_back({{"libelle", COLONNES[i]},
                        {"url", adresse(ctx, "production.tableau", choix, {{"tri", std::to_string(i)}, {"ordre", ordre}})},
                        {"actif", actif},
                        {"descendant", actif && d.descendant},
                        {"classe", i == 0 ? std::string("sv-societe") : classe_colonne(COLONNES[i])}});
  }
  json lignes = json::array();
  for (const auto& l : r.lignes) lignes.push_back(ligne_page(l));
  json filtres = json::array();
  // The figures come from `r.comptes`, taken before the state filter, so the three buttons keep
  // the same numbers whichever is active. The empty key stands for no filter.
  for (const auto& [cle, libelle, n] : std::vector<std::tuple<std::string, std::string, int>>{
           {"", "Toutes", r.comptes.total},
           {"retard", "En retard", r.comptes.en_retard},
           {"semaine", "À faire cette semaine", r.comptes.cette_semaine}})
    filtres.push_back({{"libelle", libelle + " (" + std::to_string(n) + ")"},
                       {"url", adresse(ctx, "production.tableau", choix, {{"filtre", cle}})},
                       {"actif", choix.at("filtre") == cle}});
  json collaborateurs = json::array();
  // The name put after the counts. It stays empty for an id that matches no active user, in which
  // case the board has no row either.
  std::string choisi;
  for (const auto& x : r.utilisateurs) {
    collaborateurs.push_back({{"id", std::to_string(x.id)},
                              {"nom", x.nom_complet() + " — " + texte_comptes(r.par_utilisateur[x.id])},
                              {"choisi", d.collaborateur == x.id}});
    if (d.collaborateur == x.id) choisi = x.nom_complet();
  }
  // The extra choice is offered to administrators, the ones whose list can hold a société given to
  // nobody.
  const bool admin = ctx.current_user->is_admin;
  // A collaborator's sociétés are all given to someone: himself.
  if (admin)
    collaborateurs.push_back({{"id", AUCUN},
                              {"nom", "Sans collaborateur — " + texte_comptes(r.sans_collaborateur)},
                              {"choisi", d.sans_collaborateur}});
  if (d.sans_collaborateur) choisi = "sans collaborateur";
  // The export addresses carry the same choices as the page, so a file holds the rows and the
  // order seen on screen.
  json v = {{"colonnes", colonnes},
            {"lignes", lignes},
            {"aucune", lignes.empty()},
            {"comptes", texte_comptes(r.comptes) + (choisi.empty() ? "" : " — " + choisi)},
            {"filtres", filtres},
            {"filtre", choix.at("filtre")},
            {"tri", choix.at("tri")},
            {"ordre", choix.at("ordre")},
            {"collaborateurs", collaborateurs},
            {"sauvegarde", r.sauvegarde},
            {"jour_tva", r.parametres.jour_tva},
            {"jour_tva_defaut", JOUR_TVA_PAR_DEFAUT},
            {"accueil_tableau", r.parametres.accueil_tableau},
            {"admin", admin},
            {"url_tableau", ctx.app.url_for("production.tableau")},
            {"url_liste", ctx.app.url_for("societes.dashboard", {{"liste", "1"}})},
            {"url_calendrier", ctx.app.url_for("production.calendrier")},
            {"url_obligations", ctx.app.url_for("production.obligations")},
            {"url_actualiser", ctx.app.url_for("production.actualiser")},
            {"url_xlsx", adresse(ctx, "production.export_xlsx", choix, {})},
            {"url_pdf", adresse(ctx, "production.export_pdf", choix, {})}};
  return page(ctx, "user/production.html", v, "Tableau de production");
}

// The board as the exports write it: each cell's parts one per line, and what a screen folds
// written whole: the reasons a row is late beside its société, every due date of the cabinet's own.
exports::TableauListe liste(const Donnees& r) {
  // « Pourquoi » is not a column of the board: it is inserted right after the société, in the
  // headers here and in the rows below. Both insertions test COL_SOCIETE and must stay together,
  // or the cells would shift under the wrong headers.
  exports::TableauListe t;
  for (std::size_t i = 0; i < NB_COLONNES; ++i) {
    t.entetes.emplace_back(COLONNES[i]);
    if (i == COL_SOCIETE) t.entetes.emplace_back("Pourquoi");
  }
  // One text per line within a cell. An empty list gives an empty cell.
  const auto lignes = [](const auto& textes) {
    std::string r;
    for (const auto& x : textes) r += (r.empty() ? "" : "\n") + x;
    return r;
  };
  for (const auto& l : r.lignes) {
    std::vector<std::string> ligne;
    for (std::size_t i = 0; i < l.cellules.size(); ++i) {
      std::vector<std::string> textes;
      // The due dates with no `obligation` are those entered by hand. When the row has some, they
      // are written in full in place of the cell's parts; when it has none, `textes` is still
      // empty and the parts are used as for the other columns.
      if (i == COL_ECHEANCES) {
        for (const auto& e : l.echeances)
          if (e.obligation.empty()) textes.push_back(e.libelle + " : " + date_fr(e.date) + (e.en_retard ? " (en retard)" : ""));
      }
      if (textes.empty())
        for (const auto& p : l.cellules[i].parties) textes.push_back(p.texte + (p.rouge ? " (en retard)" : ""));
      ligne.push_back(lignes(textes));
      if (i == COL_SOCIETE) ligne.push_back(lignes(l.motifs));
    }
    t.lignes.push_back(std::move(ligne));
  }
  return t;
}

// What the exports say above the board they show: the cabinet, the day they were made and the
// choices the board was read with.
exports::MentionsListe mentions(web::Contexte& ctx, const Demande& d, const Donnees& r) {
  // Label and value pairs, in the order they are printed. `export_pdf` recognises the « Cabinet »
  // entry by its label, so the text must stay the same in both places.
  const auto cid = ctx.current_user->cabinet_id;
  const auto cabinet = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(cid), cid);
  std::string filtre = "Toutes";
  if (d.filtre == Filtre::EnRetard) filtre = "En retard";
  else if (d.filtre == Filtre::CetteSemaine) filtre = "À faire cette semaine";
  std::string collaborateur = "Tous";
  if (d.sans_collaborateur) collaborateur = "Sans collaborateur";
  else if (d.collaborateur) {
    auto it = std::find_if(r.utilisateurs.begin(), r.utilisateurs.end(),
                           [&](const Utilisateur& x) { return x.id == *d.collaborateur; });
    // An id typed in the address that belongs to no active user: the export then says « Inconnu »
    // above an empty board.
    collaborateur = it == r.utilisateurs.end() ? "Inconnu" : it->nom_complet();
  }
  return {{"Cabinet", cabinet ? cabinet->nom_cabinet : std::string()},
          {"Édité le", edition::date_fr(aujourdhui_local())},
          {"Filtre", filtre},
          {"Collaborateur", collaborateur},
          {"Tri", std::string(COLONNES[d.tri]) + (d.descendant ? ", décroissant" : ", croissant")}};
}

// Same reading and same rows as the page. The widths follow the order of the columns made by
// `liste`, the added « Pourquoi » included, so a change of columns there has to be matched here.
web::Reponse export_xlsx(web::Contexte& ctx) {
  const auto d = demande(ctx);
  const auto r = donnees(ctx, d);
  auto octets = exports::classeur_liste("Tableau de production", liste(r),
                                        {28, 40, 20, 22, 14, 16, 28, 28, 34, 26, 20, 30, 14, 30, 34}, mentions(ctx, d, r));
  return exports::telechargement(std::move(octets), "tableau_de_production.xlsx",
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

// The widths (mm) of the PDF's columns in the landscape frame (about 268 mm), whatever columns the
// board has: each column at least as wide as its longest word (1,5 mm a character at 7 points, bold
// or not, and the cell's sides), the société, its reasons and the due dates getting more of the rest than the
// states.
std::vector<double> largeurs_pdf(const exports::TableauListe& t) {
  std::vector<double> poids, minimum;
  // Counts characters and not bytes: the bytes that continue a UTF-8 character, 10xxxxxx in
  // binary, are passed over. « Échéances » is 11 bytes but counts for 9. Only a space or a line
  // break ends a word, so a no-break space counts as one of its characters.
  const auto mot_le_plus_long = [](const std::string& texte) {
    std::size_t n = 0, plus_long = 0;
    for (unsigned char c : texte) {
      if (c == ' ' || c == '\n') n = 0;
      else if ((c & 0xC0) != 0x80) plus_long = std::max(plus_long, ++n);
    }
    return plus_long;
  };
  for (std::size_t c = 0; c < t.entetes.size(); ++c) {
    const auto& e = t.entetes[c];
    // The weight shares out the room: at equal conditions, « Pourquoi » gets 2,4 times the width
    // of a state column.
    poids.push_back(e == "Société" ? 1.6 : e == "Pourquoi" ? 2.4 : e == "Échéances" ? 1.8 : e == "TVA" ? 1.3 : 1.0);
    std::size_t n = mot_le_plus_long(e);
    for (const auto& l : t.lignes)
      if (c < l.size()) n = std::max(n, mot_le_plus_long(l[c]));
    // The longest word of the column decides, header or cell. For a column where this is «
    // Échéances », 9 characters, the minimum is 4,3 + 13,5 = 17,8 mm.
    minimum.push_back(4.3 + 1.5 * static_cast<double>(n));
  }
  std::vector<double> largeurs(poids.size());
  std::vector<bool> au_minimum(poids.size(), false);
  // Take weights 2,4, 1 and 1 with minimums 30, 20 and 80 mm. The first pass gives the third
  // column 60,5 mm, under its minimum, so it is held at 80. The second shares the 186 mm left by
  // 3,4: 131,3 and 54,7, both enough, and the loop ends. A further pass needs a column newly held,
  // and a held one is not released, so there is at most one pass per column and a last one.
  for (bool change = true; change;) {  // a column held at its minimum leaves the rest to the others
    change = false;
    // Both sums are made anew at each pass, before any column is tested: a column held during a
    // pass changes the shares from the next one on.
    double reste = 266.0, somme = 0;
    for (std::size_t c = 0; c < poids.size(); ++c) {
      if (au_minimum[c]) reste -= minimum[c];
      else somme += poids[c];
    }
    for (std::size_t c = 0; c < poids.size(); ++c) {
      if (au_minimum[c]) continue;
      // When the columns held already need more than the frame, the rest is taken as zero and not
      // as a negative width; the columns still free then fall to their minimum as well.
      largeurs[c] = somme > 0 ? poids[c] * std::max(reste, 0.0) / somme : 0;
      if (largeurs[c] < minimum[c]) {
        largeurs[c] = minimum[c];
        au_minimum[c] = change = true;
      }
    }
  }
  // The minimums alone can exceed the frame. Everything is then reduced in the same proportion:
  // for a total of 300 mm, a column of 30 becomes 26,6. Long words may no longer fit on one line,
  // but the table stays within the page.
  double total = 0;
  for (double l : largeurs) total += l;
  if (total > 266.0)
    for (auto& l : largeurs) l *= 266.0 / total;
  return largeurs;
}

// Same rows as the page, with widths computed from the very table that is printed, so `t` must be
// complete before `largeurs_pdf` reads it.
web::Reponse export_pdf(web::Contexte& ctx) {
  const auto d = demande(ctx);
  const auto r = donnees(ctx, d);
  const auto t = liste(r);
  // The cabinet is named in the header; the title block says the rest.
  std::string sous_titre;
  // Gives « Édité le : … — Filtre : … — Collaborateur : … — Tri : … » on one line.
  for (const auto& [nom, valeur] : mentions(ctx, d, r))
    if (nom != "Cabinet") sous_titre += (sous_titre.empty() ? "" : " — ") + nom + " : " + valeur;
  auto cabinet = exports::cabinet_edition(ctx);
  auto octets = exports::pdf_liste(cabinet, edition::SocieteEdition{}, "Tableau de production", t, largeurs_pdf(t), 0, {},
                                   false, r.sauvegarde, "landscape", sous_titre);
  return exports::telechargement(std::move(octets), "tableau_de_production.pdf", "application/pdf");
}

// The cabinet's calendar: the VAT day of the following month, the first page.
web::Reponse calendrier(web::Contexte& ctx) {
  // Nothing is saved unless the day is valid: the box for the home page, sent by the same form, is
  // lost with a refused day.
  const auto& f = ctx.req.form;
  std::string erreur;
  const auto jour = entier_lu(f.valeur("jour_tva"), 1, 31, "Jour de dépôt de la TVA", erreur);
  if (!jour) {
    web::flash(ctx, erreur, "danger");
    return web::rediriger(ctx, "production.tableau");
  }
  // Starts from the row in place, so settings that this form does not carry keep their value.
  auto p = parametres(ctx);
  p.jour_tva = static_cast<int>(*jour);
  // Anything other than « oui », a missing field included, turns the choice off, which suits a box
  // that a browser does not send when unticked.
  p.accueil_tableau = f.valeur("accueil_tableau") == "oui";
  auto& c = ctx.central();
  c.commencer();
  if (p.id) db::mettre_a_jour(c, db::Portee::cabinet(p.cabinet_id), p);
  else db::inserer(c, db::Portee::cabinet(p.cabinet_id), p);
  c.valider();
  web::flash(ctx, "Calendrier du cabinet enregistré.", "success");
  return web::rediriger(ctx, "production.tableau");
}

// Reads every société of the user again within the request, one after the other, current or not.
// The route is reserved to administrators, so this means all the active ones of the cabinet. A
// failure is counted and does not stop the rest.
web::Reponse actualiser(web::Contexte& ctx) {
  int n = 0, echecs = 0;
  for (const auto& s : societes_de(ctx, *ctx.current_user)) (actualiser_societe(ctx, s.id) ? n : echecs)++;
  web::flash(ctx, std::to_string(n) + " société(s) relue(s)" + (echecs ? ", " + std::to_string(echecs) + " illisible(s)." : "."),
             echecs ? "warning" : "success");
  return web::rediriger(ctx, "production.tableau");
}

// The société of the URL among those the user may enter, or none.
std::optional<SocieteRegistry> societe_permise(web::Contexte& ctx) {
  // Searches the list of the sociétés allowed instead of loading the row by its id. One that does
  // not exist, one of another cabinet and one not given to the user all end the same way, and the
  // callers answer with the same refusal.
  const auto id = ctx.arg_entier("societe_id");
  for (auto& s : societes_de(ctx, *ctx.current_user))
    if (id && s.id == *id) return s;
  return std::nullopt;
}

// These three are declared ahead because `echeances` needs them while their bodies stand with the
// returns, further down.
std::vector<Suivi> suivis_de(web::Contexte& ctx, const SocieteRegistry& s, const std::optional<TableauProduction>& resume,
                             std::vector<DepotProduction>& depots, std::vector<ReglageObligation>& reglages);
std::vector<ReglageObligation> avec_jours_tva(std::vector<ReglageObligation> reglages, int64_t cabinet_id,
                                              int jour_cabinet, std::optional<int64_t> societe_id,
                                              std::optional<int> jour_societe);
json lignes_obligations(const std::vector<ReglageObligation>& reglages, std::optional<int64_t> societe_id,
                        const std::vector<Suivi>* suivis, const std::function<std::string(const std::string&, Jour)>& lien);

// A société's own calendar: its returns' calendars and periods due, its VAT day, the cabinet's
// other dates for it.
web::Reponse echeances(web::Contexte& ctx) {
  // The page of one société, made of two parts: the calendar of its returns with the periods due,
  // and the due dates entered by hand. The summary may not exist yet; the page then shows the
  // calendar without what the books would tell.
  auto s = societe_permise(ctx);
  if (!s) return refus_cabinet(ctx);
  const auto p = db::Portee::cabinet(s->cabinet_id);
  auto& c = ctx.central();
  auto resume = db::premier<TableauProduction>(c, p, "societe_id = ?", {s->id});
  json liste = json::array();
  const auto aujourdhui = aujourdhui_local();
  for (const auto& e : db::lister<EcheanceProduction>(c, p, "societe_id = ?", {s->id}, "date_echeance, id")) {
    Echeance x;
    // A bare `Echeance` with its date is enough for `dater` to work out whether it is late, by the
    // same function for each line; one marked done is then shown as not late.
    x.date = e.date_echeance;
    dater(x, aujourdhui);
    liste.push_back({{"id", e.id}, {"libelle", e.libelle}, {"date", date_fr(e.date_echeance)}, {"faite", e.faite},
                     {"en_retard", x.en_retard && !e.faite},
                     {"url_faite", ctx.app.url_for("production.echeance_faite", {{"echeance_id", std::to_string(e.id)}})},
                     {"url_supprimer",
                      ctx.app.url_for("production.supprimer_echeance", {{"echeance_id", std::to_string(e.id)}})}});
  }
  // The form refused by `ajouter_echeance`, kept so that the user does not type it again. It is
  // removed once the page data is built, otherwise it would come back at each later visit.
  const auto saisie = ctx.session.texte("production_saisie");
  std::vector<DepotProduction> depots;
  std::vector<ReglageObligation> reglages;
  // `suivis_de` also fills `depots` and `reglages`. They belong to this function so that they live
  // as long as the result, and `reglages` is used again for the form rows below.
  const auto suivis = suivis_de(ctx, *s, resume, depots, reglages);
  // The period travels as its first day in text, the form that `periode_demandee` reads back.
  const auto lien = [&](const std::string& cle, Jour periode) {
    return ctx.app.url_for("production.depot", {{"societe_id", std::to_string(s->id)}, {"obligation", cle},
                                                 {"periode", db::date_vers_texte(periode)}});
  };
  // The VAT day is sent twice: the société's own, an empty text when it has none, and the
  // cabinet's beside it. The page can thus tell a day set here from one inherited.
  json v = {{"societe", {{"id", s->id}, {"nom", s->nom_affichage}}},
            {"obligations", lignes_obligations(avec_jours_tva(reglages, s->cabinet_id, parametres(ctx).jour_tva, s->id,
                                                              resume ? resume->jour_tva : std::nullopt),
                                               s->id, &suivis, lien)},
            {"url_enregistrer", ctx.app.url_for("production.obligations_societe", {{"societe_id", std::to_string(s->id)}})},
            {"url_calendrier_cabinet", ctx.app.url_for("production.obligations")},
            {"echeances", liste},
            {"aucune", liste.empty()},
            {"admin", ctx.current_user->is_admin},
            {"jour_tva", resume && resume->jour_tva ? std::to_string(*resume->jour_tva) : std::string()},
            {"jour_tva_cabinet", parametres(ctx).jour_tva},
            {"saisie", saisie ? json::parse(*saisie, nullptr, false) : json::object()},
            {"url_ajouter", ctx.app.url_for("production.ajouter_echeance", {{"societe_id", std::to_string(s->id)}})},
            {"url_jour", ctx.app.url_for("production.jour_tva_societe", {{"societe_id", std::to_string(s->id)}})},
            {"url_tableau", ctx.app.url_for("production.tableau")}};
  ctx.session.retirer("production_saisie");
  return page(ctx, "user/production_echeances.html", v, "Échéances — " + s->nom_affichage);
}

// Where the writes on a société's calendar end. As an answer to a POST, a redirect keeps a reload
// of the page from sending the form again.
web::Reponse vers_echeances(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "production.echeances", {{"societe_id", std::to_string(societe_id)}});
}

// Adds a due date by hand. Open to collaborators, on the sociétés they were given.
web::Reponse ajouter_echeance(web::Contexte& ctx) {
  auto s = societe_permise(ctx);
  if (!s) return refus_cabinet(ctx);
  const auto& f = ctx.req.form;
  const std::string libelle = sans_blancs(f.valeur("libelle"));
  const auto date = db::texte_vers_date(f.valeur("date_echeance"));
  std::string refus;
  if (libelle.empty() || libelle.size() > 200) refus = "« Libellé » : obligatoire, 200 caractères au plus.";
  else if (!date) refus = "« Date limite » : une date (JJ/MM/AAAA).";
  // The session keeps the texts as typed, not the values read, so that a wrong date comes back as
  // the user wrote it.
  if (!refus.empty()) {
    ctx.session.fixer("production_saisie",
                      json{{"libelle", f.valeur("libelle")}, {"date_echeance", f.valeur("date_echeance")}}.dump());
    web::flash(ctx, refus, "danger");
    return vers_echeances(ctx, s->id);
  }
  // The cabinet and the société come from the row that was checked, not from the form.
  EcheanceProduction e;
  e.cabinet_id = s->cabinet_id;
  e.societe_id = s->id;
  e.libelle = libelle;
  e.date_echeance = *date;
  e.cree_par_id = ctx.current_user->id;
  auto& c = ctx.central();
  c.commencer();
  db::inserer(c, db::Portee::cabinet(s->cabinet_id), e);
  c.valider();
  web::flash(ctx, "Échéance ajoutée.", "success");
  return vers_echeances(ctx, s->id);
}

// The due date of the URL in the user's cabinet, on a société he may enter.
std::optional<EcheanceProduction> echeance_permise(web::Contexte& ctx) {
  // The address names the due date alone, so the société is found from the row and then looked for
  // in the user's list. The cabinet's scope comes first: a due date of another cabinet is not
  // loaded. One on a société made inactive is refused too, as `societes_de` leaves it out.
  auto e = db::charger<EcheanceProduction>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                                           *ctx.arg_entier("echeance_id"));
  if (!e) return std::nullopt;
  for (const auto& s : societes_de(ctx, *ctx.current_user))
    if (s.id == e->societe_id) return e;
  return std::nullopt;
}

// Flips the mark, so the same button undoes it; two requests in a row bring back the first state.
web::Reponse echeance_faite(web::Contexte& ctx) {
  auto e = echeance_permise(ctx);
  if (!e) return refus_cabinet(ctx);
  e->faite = !e->faite;
  auto& c = ctx.central();
  c.commencer();
  db::mettre_a_jour(c, db::Portee::cabinet(e->cabinet_id), *e);
  c.valider();
  return vers_echeances(ctx, e->societe_id);
}

// Deletes the row itself, where `echeance_faite` keeps it on the société's page.
web::Reponse supprimer_echeance(web::Contexte& ctx) {
  auto e = echeance_permise(ctx);
  if (!e) return refus_cabinet(ctx);
  auto& c = ctx.central();
  c.commencer();
  db::supprimer<EcheanceProduction>(c, db::Portee::cabinet(e->cabinet_id), e->id);
  c.valider();
  web::flash(ctx, "Échéance supprimée.", "success");
  return vers_echeances(ctx, e->societe_id);
}

// Sets the société's own VAT day. An empty field is a valid answer: `jour` stays none, NULL is
// written, and the société has no day of its own any more. The test on the empty text comes first
// because `entier_lu` would refuse it.
web::Reponse jour_tva_societe(web::Contexte& ctx) {
  auto s = societe_permise(ctx);
  if (!s) return refus_cabinet(ctx);
  const std::string texte = sans_blancs(ctx.req.form.valeur("jour_tva"));
  std::optional<int64_t> jour;
  if (!texte.empty()) {
    std::string erreur;
    jour = entier_lu(texte, 1, 31, "Jour de dépôt de la TVA", erreur);
    if (!jour) {
      web::flash(ctx, erreur, "danger");
      return vers_echeances(ctx, s->id);
    }
  }
  auto& c = ctx.central();
  c.commencer();
  // The row exists once the société was read; a société never read gets it at its first summary.
  const auto n = c.executer("UPDATE tableau_production SET jour_tva = ? WHERE cabinet_id = ? AND societe_id = ?",
                            {jour, s->cabinet_id, s->id});
  c.valider();
  // No row changed means there is no summary to carry the day, so nothing was saved and the
  // message must not say it was.
  if (n == 0) web::flash(ctx, "Ouvrez d'abord le tableau de production, qui lit cette société.", "warning");
  else web::flash(ctx, "Jour de dépôt de la TVA enregistré.", "success");
  return vers_echeances(ctx, s->id);
}

// ------------------------------------------------------------------ the returns filed

// Whether the user may see module `module` (empty: any) on société `s`: the blocked keys as the
// société's summary keeps them, as the board reads them.
bool module_permis(web::Contexte& ctx, const SocieteRegistry& s, const std::string& module) {
  // The same rule as `peut_voir` in `donnees`, for one société: the list kept under the user's id
  // in `modules_bloques`, widened by `etendre_blocages`. The two must change together, or a link
  // shown on the board could lead to a refusal.
  const auto& u = *ctx.current_user;
  if (module.empty() || u.is_admin) return true;
  std::set<std::string> cles;
  if (auto r = db::premier<TableauProduction>(ctx.central(), db::Portee::cabinet(s.cabinet_id), "societe_id = ?", {s.id})) {
    auto j = json::parse(r->modules_bloques, nullptr, false);
    if (j.is_object() && j.contains(std::to_string(u.id)))
      for (const auto& k : j[std::to_string(u.id)])
        if (k.is_string()) cles.insert(k.get<std::string>());
  }
  // A named local, because the lambda returns a reference to it that `peut_voir_cle` reads during
  // the call.
  const auto b = etendre_blocages(cles);
  return peut_voir_cle(module, u, [&]() -> const std::set<std::string>& { return b; });
}

// The return and period a request names (`obligation`, `periode` as YYYY-MM-01), or none.
std::optional<std::pair<const DefinitionObligation*, Jour>> periode_demandee(const std::string& cle,
                                                                            const std::string& texte) {
  // A period is named by the first day of its month: « 2024-03-01 » is accepted, « 2024-03-15 » is
  // not. Filings are saved and looked up with this date, so another day of the month would make a
  // second period out of the same one.
  const auto* def = definition(cle);
  const auto periode = db::texte_vers_date(texte);
  if (!def || !periode || periode->day() != std::chrono::day{1}) return std::nullopt;
  return std::pair{def, *periode};
}

// The société's returns as its summary, settings and filings give them today.
std::vector<Suivi> suivis_de(web::Contexte& ctx, const SocieteRegistry& s, const std::optional<TableauProduction>& resume,
                             std::vector<DepotProduction>& depots, std::vector<ReglageObligation>& reglages) {
  // Filled in the caller's vectors first, pointed to afterwards: the pointers gathered below hold
  // because neither vector changes again before `suivre` has read them.
  auto& c = ctx.central();
  const auto aujourdhui = aujourdhui_local();
  depots = depots_du_cabinet(c, s.cabinet_id, premiere_periode_lue(aujourdhui), s.id);
  reglages = reglages_du_cabinet(c, s.cabinet_id);
  std::vector<const DepotProduction*> d;
  for (const auto& x : depots) d.push_back(&x);
  std::vector<const ReglageObligation*> r;
  // The cabinet's defaults and this société's settings; those of its neighbours, loaded by the
  // same query, are left out.
  for (const auto& x : reglages)
    if (!x.societe_id || *x.societe_id == s.id) r.push_back(&x);
  // For a société with no summary yet, an empty one stands in, so its calendar is still worked out
  // from the settings alone.
  TableauProduction vide;
  vide.societe_id = s.id;
  return suivre(resume ? *resume : vide, r, d, parametres(ctx).jour_tva, aujourdhui);
}

// The page where a return's period is filed: its annex, or marked filed or nil, or its mark undone.
std::string annexe(web::Contexte& ctx, const SocieteRegistry& s, const std::string& cle, Jour periode) {
  // The address of the page that makes the annex of a return, opened on the year and month of the
  // period. It is empty for a return without such a page, and when the module that has the page is
  // not registered.
  const std::map<std::string, std::string> v{{"societe_id", std::to_string(s.id)},
                                             {"annee", std::to_string(static_cast<int>(periode.year()))},
                                             {"mois", std::to_string(static_cast<unsigned>(periode.month()))}};
  // Takes the parameters by value, so the type added for one return does not stay in `v`.
  auto avec = [&](std::map<std::string, std::string> x, const char* type) {
    if (type) x["type"] = type;
    return x;
  };
  if (cle == "tva" && ctx.app.a_endpoint("declarations.index")) return ctx.app.url_for("declarations.index", avec(v, "tva_deductible"));
  if (cle == "aib" && ctx.app.a_endpoint("declarations.index")) return ctx.app.url_for("declarations.index", avec(v, "aib_deductible"));
  if (cle == "cnss" && ctx.app.a_endpoint("paie.edi_cnss")) return ctx.app.url_for("paie.edi_cnss", v);
  return "";
}

// Brings the user back to the same period after `deposer`, whether it saved or refused.
web::Reponse vers_depot(web::Contexte& ctx, int64_t societe_id, const std::string& cle, Jour periode) {
  return web::rediriger(ctx, "production.depot",
                        {{"societe_id", std::to_string(societe_id)}, {"obligation", cle}, {"periode", db::date_vers_texte(periode)}});
}

// The société, return and period a request names (from `valeurs`: the query or the form), the
// user allowed on them; otherwise `refus` holds the answer that refuses it.
struct PeriodeDemandee {
  // `refus` is to be read first: once it is set, the other members may be empty or half filled,
  // and `def` can be null. Without it, the société, the definition and the period are all there.
  std::optional<SocieteRegistry> s;
  const DefinitionObligation* def = nullptr;
  Jour periode{};
  std::string cle;
  std::optional<web::Reponse> refus;
};
// A template because the page reads its query and the POST its form; both have `valeur`. The
// checks go from the société to the period and then to the module, as the module depends on which
// return was named.
template <class Valeurs>
PeriodeDemandee periode_permise(web::Contexte& ctx, const Valeurs& valeurs) {
  PeriodeDemandee r;
  r.s = societe_permise(ctx);
  if (!r.s) {
    r.refus = refus_cabinet(ctx);
    return r;
  }
  // The société is already known to be allowed at this point, so a bad return or period can send
  // back to its page with a message instead of a plain refusal.
  const auto demande = periode_demandee(valeurs.valeur("obligation"), valeurs.valeur("periode"));
  if (!demande) {
    web::flash(ctx, "Déclaration ou période inconnue.", "warning");
    r.refus = vers_echeances(ctx, r.s->id);
    return r;
  }
  std::tie(r.def, r.periode) = *demande;
  r.cle = std::string(r.def->cle);
  if (!module_permis(ctx, *r.s, module_obligation(r.cle))) r.refus = refus_cabinet(ctx);
  return r;
}

// The page of one period of one return: its due date if it is still due, the filing already
// recorded, and the form to mark it.
web::Reponse depot_page(web::Contexte& ctx) {
  auto demande = periode_permise(ctx, ctx.req.args);
  if (demande.refus) return std::move(*demande.refus);
  const auto& s = demande.s;
  const auto* def = demande.def;
  const auto periode = demande.periode;
  const auto& cle = demande.cle;
  const auto p = db::Portee::cabinet(s->cabinet_id);
  auto resume = db::premier<TableauProduction>(ctx.central(), p, "societe_id = ?", {s->id});
  std::vector<DepotProduction> depots;
  std::vector<ReglageObligation> reglages;
  const auto suivis = suivis_de(ctx, *s, resume, depots, reglages);
  json v = {{"societe", {{"id", s->id}, {"nom", s->nom_affichage}}}, {"obligation", cle}, {"nom", def->nom},
            {"periode", db::date_vers_texte(periode)}, {"libelle", std::string(def->nom) + " — " + mois_court(periode)}};
  // Looks for the period among those due. When it is not there, for instance because it is already
  // filed, the name and the month set above stay and no due date is shown. The definitions are
  // compared by address, which supposes that both come from the same table.
  for (const auto& x : suivis)
    if (x.calendrier.def == def)
      for (const auto& e : x.dues)
        if (sys_days{e.periode} == sys_days{periode}) {
          // Names the day when the date falls on one not worked. The date itself is shown as it
          // is, not moved.
          const auto w = jour_non_ouvre(e.date);
          v["libelle"] = e.libelle;
          v["due"] = {{"date", date_fr(e.date) + (w.empty() ? "" : " (" + w + ")")}, {"en_retard", e.en_retard}};
        }
  // An exported annex cannot be undone from this page, and `deposer` refuses it as well; a period
  // marked filed or nil by hand can.
  if (auto d = depot(ctx.central(), s->cabinet_id, s->id, cle, periode)) {
    const std::string mode = d->mode == DEPOT_EXPORT ? "annexe exportée" : d->mode == DEPOT_NEANT ? "néant" : "marquée déposée";
    v["depot"] = {{"mode", mode}, {"le", date_fr(d->depose_le)}, {"reference", d->reference.value_or("")},
                  {"annulable", d->mode != DEPOT_EXPORT}};
  }
  // Kept under a key of its own, so that a refused filing and a refused due date do not fill each
  // other's form. Without a refusal the form opens on today's date.
  const auto saisie = ctx.session.texte("production_saisie_depot");
  v["saisie"] = saisie ? json::parse(*saisie, nullptr, false) : json{{"depose_le", db::date_vers_texte(aujourdhui_local())}};
  ctx.session.retirer("production_saisie_depot");
  // The same condition is tested again in `deposer`, since a request can be sent without this
  // page; change both together.
  v["neant_possible"] = def->periodicite != Periodicite::Acomptes && def->periodicite != Periodicite::Annuelle;
  v["url_annexe"] = annexe(ctx, *s, cle, periode);
  v["url_deposer"] = ctx.app.url_for("production.deposer", {{"societe_id", std::to_string(s->id)}});
  v["url_echeances"] = ctx.app.url_for("production.echeances", {{"societe_id", std::to_string(s->id)}});
  v["url_tableau"] = ctx.app.url_for("production.tableau");
  return page(ctx, "user/production_depot.html", v, "Dépôt — " + s->nom_affichage);
}

// Marks a period filed (with its date and an optional reference) or nil, or undoes that mark.
web::Reponse deposer(web::Contexte& ctx) {
  // One form, three actions: « annuler » is dealt with first and needs neither date nor reference,
  // then « marque » and « neant » share the checks and the record that follow.
  const auto& f = ctx.req.form;
  auto demande = periode_permise(ctx, f);
  if (demande.refus) return std::move(*demande.refus);
  const auto& s = demande.s;
  const auto* def = demande.def;
  const auto periode = demande.periode;
  const auto& cle = demande.cle;
  const std::string action = f.valeur("action");
  auto& c = ctx.central();
  if (action == "annuler") {
    // Read before undoing, to tell the user when there is nothing to undo, and to leave alone a
    // filing that came from an export.
    auto d = depot(c, s->cabinet_id, s->id, cle, periode);
    if (!d || d->mode == DEPOT_EXPORT) {
      web::flash(ctx, "Aucun dépôt marqué à annuler pour cette période.", "warning");
      return vers_depot(ctx, s->id, cle, periode);
    }
    db::dans_une_transaction(c, [&] { annuler_depot(c, s->cabinet_id, s->id, cle, periode); });
    web::flash(ctx, "Dépôt annulé.", "success");
    return vers_depot(ctx, s->id, cle, periode);
  }
  const bool neant = action == "neant";
  const std::string reference = sans_blancs(f.valeur("reference"));
  const auto le = db::texte_vers_date(f.valeur("depose_le"));
  // The first rule broken gives the message. An unknown action comes first, so that no filing can
  // be recorded from a request that names none; the date is tested for presence before it is
  // compared with today, which is itself accepted.
  std::string refus;
  if (action != "marque" && !neant) refus = "Action inconnue.";
  else if (neant && (def->periodicite == Periodicite::Acomptes || def->periodicite == Periodicite::Annuelle))
    refus = "« Néant » ne vaut que pour une déclaration mensuelle ou trimestrielle.";
  else if (!le) refus = "« Date de dépôt » : une date (JJ/MM/AAAA).";
  else if (sys_days{*le} > sys_days{aujourdhui_local()}) refus = "« Date de dépôt » : pas après aujourd'hui.";
  else if (reference.size() > 100) refus = "« Référence » : 100 caractères au plus.";
  if (!refus.empty()) {
    ctx.session.fixer("production_saisie_depot",
                      json{{"depose_le", f.valeur("depose_le")}, {"reference", f.valeur("reference")}}.dump());
    web::flash(ctx, refus, "danger");
    return vers_depot(ctx, s->id, cle, periode);
  }
  // The record takes its société, return and period from the checked request. An empty reference
  // is left as none and not stored as an empty text.
  DepotProduction d;
  d.cabinet_id = s->cabinet_id;
  d.societe_id = s->id;
  d.obligation = cle;
  d.periode = periode;
  d.mode = neant ? DEPOT_NEANT : DEPOT_MARQUE;
  d.depose_le = *le;
  if (!reference.empty()) d.reference = reference;
  d.cree_par_id = ctx.current_user->id;
  // The VAT due the month's books give as it is filed: what a later change of them is told against.
  if (cle == OBLIGATION_TVA)
    dans_la_societe(ctx, s->id, [&] { d.tva_due = tva_due_au_depot(ctx.societe(), s->id, periode, d.mode); });
  // The VAT figure is read from the société's books before this point, so the central transaction
  // holds the write alone.
  db::dans_une_transaction(c, [&] { enregistrer_depot(c, d); });
  web::flash(ctx, neant ? "Période déclarée néant." : "Période marquée déposée.", "success");
  return vers_depot(ctx, s->id, cle, periode);
}

// The calendar settings a form sends for each return: followed or not (empty: as above), the day
// due, the CNSS's periodicity. Refused with the label of the field.
std::optional<std::vector<ReglageObligation>> reglages_lus(web::Contexte& ctx, std::string& erreur) {
  // Reads the fields « suivie_ », « jour_ » followed by the key of each return, and «
  // periodicite_cnss ». A field left empty stays none, which means that the level above decides.
  // One wrong day refuses the whole form, and the callers have written nothing by then.
  const auto& f = ctx.req.form;
  std::vector<ReglageObligation> r;
  for (const auto& def : obligations()) {
    const std::string cle{def.cle};
    ReglageObligation x;
    x.obligation = cle;
    // Three answers and not two: « oui », « non », or anything else for no choice at this level.
    const auto suivie = f.valeur("suivie_" + cle);
    if (suivie == "oui") x.suivie = true;
    else if (suivie == "non") x.suivie = false;
    const std::string jour = sans_blancs(f.valeur("jour_" + cle));
    if (!jour.empty()) {
      auto j = entier_lu(jour, 1, 31, "Jour de dépôt (" + std::string(def.nom) + ")", erreur);
      if (!j) return std::nullopt;
      x.jour = static_cast<int>(*j);
    }
    if (cle == "cnss") {
      const auto per = f.valeur("periodicite_cnss");
      if (per == "mensuelle" || per == "trimestrielle") x.periodicite = per;
    }
    // Added even when blank, so the result has an entry for each known return; `ecrire_reglages`
    // drops the blank ones.
    r.push_back(std::move(x));
  }
  return r;
}

// Replaces the settings of one level (the cabinet's defaults: no société) by `lus`.
void ecrire_reglages(db::Connexion& c, int64_t cabinet_id, std::optional<int64_t> societe_id,
                     std::vector<ReglageObligation> lus) {
  // Deletes the level's rows, then inserts the new ones, so a setting emptied in the form
  // disappears. Both steps share a transaction: a failure between them would otherwise leave the
  // level without settings. The callers wrap this call in a transaction of their own, to save the
  // VAT day with it.
  const auto p = db::Portee::cabinet(cabinet_id);
  db::dans_une_transaction(c, [&] {
    // Two statements, because in SQL a comparison « = NULL » matches no row: the cabinet's
    // defaults have to be found with IS NULL.
    if (societe_id)
      c.executer("DELETE FROM reglages_obligations WHERE cabinet_id = ? AND societe_id = ?", {cabinet_id, *societe_id});
    else c.executer("DELETE FROM reglages_obligations WHERE cabinet_id = ? AND societe_id IS NULL", {cabinet_id});
    for (auto& x : lus) {
      // No row means « as the level above ». A form where only the day of one return is filled
      // leaves a single row in the table.
      if (!x.suivie && !x.jour && !x.periodicite) continue;
      x.cabinet_id = cabinet_id;
      x.societe_id = societe_id;
      db::inserer(c, p, x);
    }
  });
}

// The returns' rows of a calendar page: the rule in force, the level above's, the values set here.
// The VAT days live where the board's calendar keeps them (the cabinet's settings, the société's
// summary): the VAT rows of `reglages` get them, as the forms show and send them.
std::vector<ReglageObligation> avec_jours_tva(std::vector<ReglageObligation> reglages, int64_t cabinet_id,
                                              int jour_cabinet, std::optional<int64_t> societe_id,
                                              std::optional<int> jour_societe) {
  // Sets the day on the VAT row of one level, adding the row if that level has none. The day is
  // replaced even by none, so that the place where it is really kept wins over what `reglages` may
  // hold.
  const auto fixer = [&](std::optional<int64_t> sid, std::optional<int> jour) {
    for (auto& x : reglages)
      if (x.obligation == "tva" && x.societe_id == sid) {
        x.jour = jour;
        return;
      }
    ReglageObligation x;
    x.cabinet_id = cabinet_id;
    x.societe_id = sid;
    x.obligation = "tva";
    x.jour = jour;
    reglages.push_back(x);
  };
  // The cabinet's level first, then the société's when there is one. `reglages` was received by
  // value: the caller gets a changed copy and nothing is written to the database.
  fixer(std::nullopt, jour_cabinet);
  if (societe_id) fixer(societe_id, jour_societe);
  return reglages;
}

// Takes the VAT day out of the settings read: it is written where the board's calendar keeps it.
std::optional<int> jour_tva_lu(std::vector<ReglageObligation>& lus) {
  // Returns the day and empties it in `lus` in one go, so it must be called before
  // `ecrire_reglages`. A VAT entry with the day 15 and no other choice gives 15 and becomes blank,
  // hence is not stored in the settings table. None means the field was empty.
  for (auto& x : lus)
    if (x.obligation == "tva") return std::exchange(x.jour, std::nullopt);
  return std::nullopt;
}

// `lien`: the page of a period's filing.
json lignes_obligations(const std::vector<ReglageObligation>& reglages, std::optional<int64_t> societe_id,
                        const std::vector<Suivi>* suivis, const std::function<std::string(const std::string&, Jour)>& lien) {
  // Serves both calendar pages. With a `societe_id`, the values shown are the société's and the
  // cabinet's are given as the level above; without one, the cabinet's own are edited and `suivis`
  // and `lien` may be empty.
  json r = json::array();
  for (const auto& def : obligations()) {
    const ReglageObligation* cabinet = nullptr;
    const ReglageObligation* propre = nullptr;
    for (const auto& x : reglages)
      if (x.obligation == def.cle) {
        if (!x.societe_id) cabinet = &x;
        else if (societe_id && *x.societe_id == *societe_id) propre = &x;
      }
    // A blank copy when the cabinet has set nothing, so that `calendrier` gets a valid pointer in
    // both cases.
    ReglageObligation cab = cabinet ? *cabinet : ReglageObligation{};
    // The rule with no settings at all, and below it the rule with the cabinet's. They are what
    // the page explains beside the fields.
    const auto programme = calendrier(def, nullptr, nullptr, true);
    const auto au_dessus = calendrier(def, &cab, nullptr, true);
    // The row being edited. The fields are filled from it alone; a value that comes from above
    // must not appear as if it were set here, since saving the form would then fix it at this
    // level.
    const auto* ici = societe_id ? propre : cabinet;
    std::string defaut = "Par défaut : " + regle(programme) +
                         (def.selon_paie ? ", suivie dès que la société a des salariés" : ", suivie pour chaque société");
    // `suivie` has three states, and the comparison with false holds only for an explicit « non »:
    // an unset value does not read as « non suivie ».
    if (societe_id) defaut += ". Cabinet : " + regle(au_dessus) + (cabinet && cabinet->suivie == false ? ", non suivie" : "");
    // `jour_place` is the day in force when the field is left empty: the cabinet's rule if it
    // gives a day above zero, else the program's. It is kept apart from `jour`, the day set at
    // this level.
    json l = {{"cle", def.cle},
              {"nom", def.nom},
              {"defaut", defaut},
              {"suivie_oui", ici && ici->suivie == true},
              {"suivie_non", ici && ici->suivie == false},
              {"jour", ici && ici->jour ? std::to_string(*ici->jour) : std::string()},
              {"jour_place", std::to_string(au_dessus.jour > 0 ? au_dessus.jour : programme.jour)},
              {"cnss", def.cle == "cnss"},
              {"tva", def.cle == "tva"},
              {"trimestrielle", ici && ici->periodicite == std::optional<std::string>("trimestrielle")},
              {"mensuelle", ici && ici->periodicite == std::optional<std::string>("mensuelle")}};
    // Present for a société, null for the cabinet, whose page has settings but no periods. The
    // rule in force, the periods due and the last one filed are added to the row of the matching
    // return.
    if (suivis)
      for (const auto& v : *suivis)
        if (v.calendrier.def->cle == def.cle) {
          l["en_vigueur"] = v.calendrier.suivie ? regle(v.calendrier) : std::string("non suivie");
          json dues = json::array();
          for (const auto& e : v.dues) {
            const auto w = jour_non_ouvre(e.date);
            dues.push_back({{"libelle", e.libelle}, {"date", date_fr(e.date) + (w.empty() ? "" : " (" + w + ")")},
                            {"en_retard", e.en_retard}, {"url", lien ? lien(std::string(def.cle), e.periode) : ""}});
          }
          l["dues"] = dues;
          l["aucune_due"] = dues.empty();
          // A return with no filing known has no `derniere` key at all, rather than an empty one.
          if (v.derniere_deposee) {
            l["derniere"] = mois_court(*v.derniere_deposee);
            if (lien) l["url_derniere"] = lien(std::string(def.cle), *v.derniere_deposee);
          }
        }
    r.push_back(l);
  }
  return r;
}

// Saves the whole calendar of a société. Its form carries the VAT day too, as `jour_tva_societe`
// does alone.
web::Reponse obligations_societe(web::Contexte& ctx) {
  auto s = societe_permise(ctx);
  if (!s) return refus_cabinet(ctx);
  std::string erreur;
  auto lus = reglages_lus(ctx, erreur);
  if (!lus) {
    web::flash(ctx, erreur, "danger");
    return vers_echeances(ctx, s->id);
  }
  // Taken out before the list is moved away below; afterwards `lus` must not be read again.
  const auto jour = jour_tva_lu(*lus);
  auto& c = ctx.central();
  // The settings and the VAT day live in two tables: one transaction, so that a failure does not
  // leave half of the form saved.
  db::dans_une_transaction(c, [&] {
    ecrire_reglages(c, s->cabinet_id, s->id, std::move(*lus));
    // The row exists once the société was read; a société never read gets it at its first summary.
    c.executer("UPDATE tableau_production SET jour_tva = ? WHERE cabinet_id = ? AND societe_id = ?",
               {jour, s->cabinet_id, s->id});
  });
  web::flash(ctx, "Calendrier des déclarations de la société enregistré.", "success");
  return vers_echeances(ctx, s->id);
}

// The cabinet's calendar of the returns: the defaults of every société.
web::Reponse obligations_page(web::Contexte& ctx) {
  // Open to every user signed in, with `admin` telling the page who may change it; the route that
  // saves asks for an administrator again.
  const auto cabinet = ctx.current_user->cabinet_id;
  const auto reglages = reglages_du_cabinet(ctx.central(), cabinet);
  json v = {{"obligations", lignes_obligations(avec_jours_tva(reglages, cabinet, parametres(ctx).jour_tva, std::nullopt,
                                                              std::nullopt),
                                               std::nullopt, nullptr, {})},
            {"admin", ctx.current_user->is_admin},
            {"url_enregistrer", ctx.app.url_for("production.obligations_cabinet")},
            {"url_tableau", ctx.app.url_for("production.tableau")}};
  return page(ctx, "user/production_obligations.html", v, "Calendrier des déclarations");
}

web::Reponse obligations_cabinet(web::Contexte& ctx) {
  std::string erreur;
  auto lus = reglages_lus(ctx, erreur);
  if (!lus) {
    web::flash(ctx, erreur, "danger");
    return web::rediriger(ctx, "production.obligations");
  }
  auto p = parametres(ctx);
  // An emptied VAT day returns to the program's default, as this setting holds a plain number and
  // there is no level above the cabinet to inherit from.
  p.jour_tva = jour_tva_lu(*lus).value_or(JOUR_TVA_PAR_DEFAUT);
  auto& c = ctx.central();
  // As in `calendrier`, the id tells whether the settings row exists. Here it is written together
  // with the returns' settings.
  db::dans_une_transaction(c, [&] {
    ecrire_reglages(c, p.cabinet_id, std::nullopt, std::move(*lus));
    if (p.id) db::mettre_a_jour(c, db::Portee::cabinet(p.cabinet_id), p);
    else db::inserer(c, db::Portee::cabinet(p.cabinet_id), p);
  });
  web::flash(ctx, "Calendrier des déclarations du cabinet enregistré.", "success");
  return web::rediriger(ctx, "production.obligations");
}

}  // namespace

// The choice saved by `calendrier`. Without a signed-in user there is no cabinet to look in, and a
// cabinet that has saved nothing gets false.
bool accueil_tableau_de_production(web::Contexte& ctx) {
  if (!ctx.current_user) return false;
  auto p = db::premier<ParametresProduction>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id));
  return p && p->accueil_tableau;
}

// The names given here are what the `url_for` calls and redirects above use, after « production.
// »: renaming one breaks them. Changes to the calendars, the VAT days and the reading again are
// for administrators; reading, the due dates by hand and the filings need a signed-in user, and
// their handlers check the société themselves. The routes that write accept POST, so following a
// link does not trigger them.
web::Blueprint bp_production(SorvaneApp&) {
  web::Blueprint bp("production");
  bp.route("/production", "tableau", web::login_required(tableau));
  bp.route("/production/tableau.xlsx", "export_xlsx", web::login_required(export_xlsx));
  bp.route("/production/tableau.pdf", "export_pdf", web::login_required(export_pdf));
  bp.route("/production/calendrier", "calendrier", admin_required(calendrier), {"POST"});
  bp.route("/production/actualiser", "actualiser", admin_required(actualiser), {"POST"});
  bp.route("/production/societes/<int:societe_id>/echeances", "echeances", web::login_required(echeances));
  // A collaborator keeps the due dates of the sociétés he was given (societe_permise, echeance_permise).
  bp.route("/production/societes/<int:societe_id>/echeances/ajouter", "ajouter_echeance",
           web::login_required(ajouter_echeance), {"POST"});
  bp.route("/production/societes/<int:societe_id>/jour-tva", "jour_tva_societe", admin_required(jour_tva_societe),
           {"POST"});
  bp.route("/production/echeances/<int:echeance_id>/faite", "echeance_faite", web::login_required(echeance_faite),
           {"POST"});
  bp.route("/production/societes/<int:societe_id>/depot", "depot", web::login_required(depot_page));
  bp.route("/production/societes/<int:societe_id>/depot/enregistrer", "deposer", web::login_required(deposer), {"POST"});
  bp.route("/production/societes/<int:societe_id>/declarations", "obligations_societe", admin_required(obligations_societe),
           {"POST"});
  bp.route("/production/declarations", "obligations", web::login_required(obligations_page));
  bp.route("/production/declarations/enregistrer", "obligations_cabinet", admin_required(obligations_cabinet), {"POST"});
  bp.route("/production/echeances/<int:echeance_id>/supprimer", "supprimer_echeance",
           web::login_required(supprimer_echeance), {"POST"});
  return bp;
}

}  // namespace sorvane::routes
