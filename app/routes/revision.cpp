/*
 * Serves the accounting review of a société: the page of accounts by cycle, its PDF, workbook and
 * zip exports, and the justification lines, statuses, comments and attachments of each account.
 * Page and export handlers load the société, check its cabinet and settle a reference year, which
 * the session remembers per société. Posts on an account go through cible_post and HTML fragments
 * through cible_fragment; both return either a refusal or checked ids, and the handler must test
 * the refusal first. Rows are then read or written in the société's database under its scope.
 * Posts answer JSON to a script, and a flash message with a redirect to a browser.
 */
#include "app/routes/revision.hpp"

#include <chrono>
#include <cstdio>

#include "app/socle/constants.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/etats/sig.hpp"
#include "app/cadre/idempotence.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/revision/cycles_revision.hpp"
#include "app/revision/exports_revision.hpp"
#include "app/routes/revision_comptes.hpp"
#include "app/societes/storage.hpp"
#include "app/socle/chemins.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
namespace rv = revision;

// The session value under this key is a JSON object from société id, as text, to year id: {"12":
// 7} means year 7 for société 12. ref_retenue, retenir_ref and oublier_ref all depend on that
// shape.
constexpr const char* CLE_REF = "revision_ref_exercice_id";
constexpr const char* CYCLE_DEFAUT = "regularite";
constexpr const char* AUCUN_EXERCICE = "Aucun exercice sélectionné";

// Scope given to the mapper calls below, so that an id taken from a URL or a form is looked up
// within one société and not in the whole table.
db::Portee portee(int64_t societe_id) { return db::Portee::societe(societe_id); }

// ------------------------------------------------------------------ société, years, answers

Societe societe_ou_404(web::Contexte& ctx, int64_t societe_id) {
  // The dereference after the test relies on web::abort not returning. Callers can therefore use
  // the result without checking it.
  auto s = db::charger<Societe>(ctx.societe(), portee(societe_id), societe_id);
  if (!s) web::abort(404);
  return *s;
}

// Reads current_user without a test: the blueprint's before-handler has already turned away
// requests with no user.
bool du_cabinet(web::Contexte& ctx, const Societe& s) { return s.cabinet_id == ctx.current_user->cabinet_id; }

web::Reponse refus_cabinet(web::Contexte& ctx) {
  web::flash(ctx, "Accès non autorisé", "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

// A positive whole number of the session or the query, or none (0, text, absent).
std::optional<int64_t> positif(std::optional<int64_t> v) { return v && *v > 0 ? v : std::nullopt; }
// The whole text must be a number: "12" gives 12, while "12abc" stops at position 2 of 5 and gives
// none. Empty text and numbers too large for long long make stoll throw, which also gives none. A
// sign is accepted, so "-3" gives -3; callers that need an id above zero add positif.
std::optional<int64_t> entier_texte(const std::string& t) {
  try {
    std::size_t fin = 0;
    long long v = std::stoll(t, &fin);
    if (fin != t.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The reference year the review page remembered for the société (one per société); a year the
// société no longer has counts as none.
std::optional<int64_t> ref_retenue(web::Contexte& ctx, int64_t societe_id) {
  // The session may hold nothing yet, so the type, the key and the integer are tested in that
  // order before the value is read; get<int64_t> on another type would throw.
  auto v = ctx.session.get(CLE_REF);
  const auto cle = std::to_string(societe_id);
  if (!v.is_object() || !v.contains(cle) || !v[cle].is_number_integer()) return std::nullopt;
  auto id = positif(v[cle].get<int64_t>());
  // The stored id is checked against the database on each read. An id whose year is gone stays in
  // the session but is ignored until retenir_ref overwrites it or oublier_ref removes it.
  if (!id || !db::charger<Exercice>(ctx.societe(), portee(societe_id), *id)) return std::nullopt;
  return id;
}

// Reads the whole object, changes one entry and writes it back, so the years remembered for other
// sociétés survive. v is a local copy: without fixer the change would be lost.
void retenir_ref(web::Contexte& ctx, int64_t societe_id, int64_t exercice_id) {
  auto v = ctx.session.get(CLE_REF);
  if (!v.is_object()) v = json::object();
  v[std::to_string(societe_id)] = exercice_id;
  ctx.session.fixer(CLE_REF, v);
}

// Erases the entry of this société only. An absent key is harmless to erase, and a session with no
// object is left untouched.
void oublier_ref(web::Contexte& ctx, int64_t societe_id) {
  auto v = ctx.session.get(CLE_REF);
  if (!v.is_object()) return;
  v.erase(std::to_string(societe_id));
  ctx.session.fixer(CLE_REF, v);
}

// If several years are flagged active, the one that starts first wins, then the lowest id, so the
// answer is the same on each call.
std::optional<Exercice> exercice_actif(web::Contexte& ctx, int64_t societe_id) {
  return db::premier<Exercice>(ctx.societe(), portee(societe_id), "est_actif = ?", {true}, "date_debut, id");
}

// The fiscal year of the per-account endpoints: the query's `exercice_id` when `depuis_requete`
// and given, else the remembered reference year, else the session's year; always a year of the
// société. `introuvable` tells that a year was asked that the société does not have.
struct AnneeRevision {
  // Three outcomes: id set, the year to use; id empty with introuvable true, the requested year is
  // unknown; both at their defaults, no year could be found at all.
  std::optional<int64_t> id;
  bool introuvable = false;
};
AnneeRevision annee_revision(web::Contexte& ctx, int64_t societe_id, bool depuis_requete = false) {
  AnneeRevision a;
  if (depuis_requete) {
    // An absent exercice_id or "0" means no request and falls through to the remembered year. Any
    // other text is a request that must succeed: "abc" does not parse and sets introuvable, as
    // does the number of a year the société lacks. It never falls back to another year, so a
    // comment cannot land silently on the wrong one.
    auto texte = ctx.req.args.valeur("exercice_id");
    auto demande = entier_texte(texte);
    if (!texte.empty() && (!demande || *demande != 0)) {
      if (demande && db::charger<Exercice>(ctx.societe(), portee(societe_id), *demande)) a.id = demande;
      else a.introuvable = true;
      return a;
    }
  }
  // The year remembered by the review page goes before the session's general exercice_id, so the
  // per-account calls work on the year the page displays.
  auto id = ref_retenue(ctx, societe_id);
  if (!id) id = positif(ctx.session.entier("exercice_id"));
  // ref_retenue has already checked its own id, but the session's year may belong to another
  // société; this load discards it in that case.
  if (id && db::charger<Exercice>(ctx.societe(), portee(societe_id), *id)) a.id = id;
  return a;
}

// The review page of the société, with the request's cycle when it has one.
web::Reponse vers_revision(web::Contexte& ctx, int64_t societe_id, bool avec_cycle = true) {
  // The cycle is taken from the query string, not from the form, so a form's action URL has to
  // carry it for the user to come back to the same tab.
  std::map<std::string, std::string> v{{"societe_id", std::to_string(societe_id)}};
  if (avec_cycle && ctx.req.args.contient("cycle")) v["cycle"] = ctx.req.args.valeur("cycle");
  return web::rediriger(ctx, "revision.revision", v);
}

// A refusal of a review post: 400 JSON to a script, else a warning and the review page.
web::Reponse refus_post(web::Contexte& ctx, int64_t societe_id, const std::string& message) {
  if (ctx.req.est_xhr()) return web::Reponse::json({{"success", false}, {"error", message}}, 400);
  web::flash(ctx, message, "warning");
  return vers_revision(ctx, societe_id);
}

// Looks the account up in the scope of the société, so an account id of another société counts as
// missing.
bool compte_existe(web::Contexte& ctx, int64_t societe_id, int64_t compte_id) {
  return db::charger<Compte>(ctx.societe(), portee(societe_id), compte_id).has_value();
}

// What a review post works on: the société of the URL (of the user's cabinet), its review year
// (the query's for the comment thread) and an account of that société; or the refusal, before
// anything is written.
struct CiblePost {
  // exercice_id stays 0 whenever refus is set; it is filled only once each check has passed.
  int64_t societe_id = 0, exercice_id = 0, compte_id = 0;
  std::optional<web::Reponse> refus;
};
CiblePost cible_post(web::Contexte& ctx, bool annee_de_la_requete = false) {
  CiblePost c;
  // Both values are dereferenced untested: a route whose handler calls cible_post must declare
  // societe_id and compte_id in its pattern.
  c.societe_id = *ctx.arg_entier("societe_id");
  c.compte_id = *ctx.arg_entier("compte_id");
  // The société and its cabinet are checked before the year and the account, so a user of another
  // cabinet gets the same refusal whatever year or account the request names.
  auto societe = societe_ou_404(ctx, c.societe_id);
  if (!du_cabinet(ctx, societe)) {
    c.refus = refus_cabinet(ctx);
    return c;
  }
  // introuvable has to be tested before the empty id, because an unknown year leaves id empty too
  // and would otherwise be reported as no year selected.
  auto annee = annee_revision(ctx, c.societe_id, annee_de_la_requete);
  if (annee.introuvable) c.refus = refus_post(ctx, c.societe_id, "Exercice introuvable");
  else if (!annee.id) c.refus = refus_post(ctx, c.societe_id, AUCUN_EXERCICE);
  else if (!compte_existe(ctx, c.societe_id, c.compte_id)) c.refus = refus_post(ctx, c.societe_id, "Compte introuvable");
  else c.exercice_id = *annee.id;
  return c;
}

// The société of the `/api/` fragments: the one bound to the request.
std::optional<int64_t> societe_fragment(web::Contexte& ctx) { return societe_active_bindee(ctx); }

// The text is escaped here, so callers pass it raw. The status defaults to 200 because an empty
// list is a normal answer; refusals pass 400 or 404.
web::Reponse paragraphe_vide(const std::string& texte, int statut = 200) {
  return web::Reponse::html("<p class=\"text-muted text-center py-3\">" + web::echapper_html(texte) + "</p>", statut);
}

// What a fragment of `/api/` works on: the bound société, its review year (the query's for the
// comment thread) and an account of that société; or the refusal, as a fragment.
struct CibleFragment {
  int64_t societe_id = 0, exercice_id = 0, compte_id = 0;
  std::optional<web::Reponse> refus;
};
CibleFragment cible_fragment(web::Contexte& ctx, bool annee_de_la_requete = false) {
  CibleFragment c;
  // The /api/ patterns carry only compte_id, so the société comes from the request's binding and
  // not from the URL.
  c.compte_id = *ctx.arg_entier("compte_id");
  auto sid = societe_fragment(ctx);
  if (!sid) {
    c.refus = paragraphe_vide("Aucune société ouverte", 400);
    return c;
  }
  c.societe_id = *sid;
  auto annee = annee_revision(ctx, *sid, annee_de_la_requete);
  // Same order of tests as in cible_post. A year or account that was named but not found gives
  // 404, and a missing year gives 400.
  if (annee.introuvable) c.refus = paragraphe_vide("Exercice introuvable", 404);
  else if (!annee.id) c.refus = paragraphe_vide(AUCUN_EXERCICE, 400);
  else if (!compte_existe(ctx, *sid, c.compte_id)) c.refus = paragraphe_vide("Compte introuvable", 404);
  else c.exercice_id = *annee.id;
  return c;
}

// Gives "15/03/2024 14:05", or an empty text when there is no timestamp. Seconds are cut, not
// rounded, and no time zone conversion is made here.
std::string date_heure(const std::optional<Horodatage>& h) {
  if (!h) return "";
  // Flooring to the day gives both the calendar date and the base to subtract, so the remainder
  // below is the time of day, between 00:00 and 23:59.
  const auto jour = std::chrono::floor<std::chrono::days>(*h);
  const std::chrono::year_month_day d{jour};
  const std::chrono::hh_mm_ss heure{std::chrono::floor<std::chrono::minutes>(*h - jour)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02ld:%02ld", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()), static_cast<long>(heure.hours().count()),
                static_cast<long>(heure.minutes().count()));
  return buf;
}

// "20240315".
std::string date_compacte(std::chrono::year_month_day j) {
  char buf[16];
  // Fixed width with leading zeros, so file names ending in this date sort in date order.
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(j.year()), static_cast<unsigned>(j.month()),
                static_cast<unsigned>(j.day()));
  return buf;
}

// For numbers sent to scripts as JSON; amounts shown in the page or in fragments go through fmt_m
// instead.
double d(Montant m) { return en_double(m); }
json montant_ou_nul(const std::optional<Montant>& m) { return m ? json(d(*m)) : json(nullptr); }

// ------------------------------------------------------------------ the review page

json item_json(const rv::ItemCompte& it, const rv::ColonnesSoldes& cols) {
  // The cells follow the order of cols, and valeurs_revision builds the headers from the same
  // cols. Both must keep using one list, or the amounts would sit under the wrong header.
  json valeurs = json::array();
  for (const auto& [label, cle] : cols) {
    // A column without a value gives an empty cell, not a zero. The test of v before *v also keeps
    // negatif false in that case.
    auto v = rv::valeur_colonne(it, cle);
    // Variation columns are recognised by the "var_" prefix of their key, so a new variation
    // column needs that prefix to be marked as one.
    bool variation = cle.starts_with("var_");
    valeurs.push_back({{"texte", v ? fmt_m(*v) : ""},
                       {"negatif", v && *v < Montant{}},
                       {"variation", variation}});
  }
  // Lists each status for the selector and marks the account's current one.
  json statuts = json::array();
  for (const auto& [cle, label] : RevisionValidation::STATUTS())
    statuts.push_back({{"cle", cle}, {"libelle", label}, {"choisi", cle == it.validation}});
  // justifie compares the remaining amount itself with zero, not its formatted text. An account
  // justified beyond its balance has a negative remainder and so is not marked as justified.
  return {{"id", it.compte.id},
          {"numero", it.compte.numero},
          {"libelle", it.compte.libelle},
          {"valeurs", valeurs},
          {"statut", it.validation},
          {"statut_libelle", rv::libelle_statut(it.validation)},
          {"statuts", statuts},
          {"justif_total", fmt_m(it.justif_total)},
          {"justif_restant", fmt_m(it.justif_restant)},
          {"justifie", it.justif_restant == Montant{}},
          {"nb_commentaires", it.nb_commentaires},
          {"nb_pj", it.nb_pj}};
}

}  // namespace

// Takes a connection and a link builder instead of the web context, so the values can be built
// without a request. lien receives a cycle and a year id, where 0 means that the link names no
// year.
json valeurs_revision(db::Connexion& c, int64_t sid, int64_t ref_id, const std::string& cycle_filtre,
                      const std::function<std::string(const std::string& cycle, int64_t ref)>& lien) {
  // The labels and the data must be built for the same reference year, since colonnes_soldes
  // combines the years of one with the labels of the other.
  auto labels = rv::labels_dynamiques_reference(c, sid, ref_id);
  auto donnees = rv::construire_donnees_cycles(c, sid, ref_id, cycle_filtre);
  auto cols = rv::colonnes_soldes(donnees.exercices, labels.labels);

  json colonnes = json::array();
  for (const auto& [label, cle] : cols) colonnes.push_back({{"label", label}});
  json cycles = json::array();
  for (const auto& cd : donnees.cycles) {
    // The accounts are split into balance sheet and income statement; a section is added only when
    // it has accounts, so the page shows no empty heading.
    json bilan = json::array(), resultat = json::array();
    for (const auto& it : cd.bilan) bilan.push_back(item_json(it, cols));
    for (const auto& it : cd.resultat) resultat.push_back(item_json(it, cols));
    json sections = json::array();
    if (!bilan.empty()) sections.push_back({{"titre", "Bilan"}, {"items", bilan}});
    if (!resultat.empty()) sections.push_back({{"titre", "Résultat"}, {"items", resultat}});
    cycles.push_back(
        {{"cle", cd.cle}, {"libelle", cd.libelle}, {"icon", cd.icon}, {"couleur", cd.couleur}, {"sections", sections}});
  }
  // Tabs come from the full CYCLES_REVISION table and not from the loaded cycles, so a cycle
  // without accounts, or one excluded by the filter, can still be opened.
  json onglets = json::array();
  for (const auto& cy : CYCLES_REVISION)
    onglets.push_back({{"cle", cy.cle},
                       {"libelle", cy.libelle},
                       {"icon", cy.icon},
                       {"couleur", cy.couleur},
                       {"actif", cy.cle == cycle_filtre},
                       {"url", lien(std::string(cy.cle), 0)}});
  json annees = json::array();
  // A year without an entry in labels gets an empty label. Its link keeps the current cycle and
  // changes only the year.
  for (const auto& e : labels.tous_exercices) {
    auto it = labels.labels.find(e.id);
    annees.push_back({{"id", e.id},
                      {"code", e.code},
                      {"label", it == labels.labels.end() ? "" : it->second},
                      {"choisi", e.id == ref_id},
                      {"url", lien(cycle_filtre, e.id)}});
  }
  json non_couverts = json::array();
  // n is the optional year N of the data. Without it the uncovered accounts are not searched and
  // the list stays empty.
  const auto& n = donnees.exercices.n;
  if (n)
    for (const auto& x : etats::comptes_non_couverts_sig(c, sid, {n->id}, n->date_debut, n->date_fin))
      non_couverts.push_back({{"numero", x.numero}, {"libelle", x.libelle}, {"solde", fmt_m(x.solde)}});
  return {{"ref_exercice_id", ref_id},
          {"cycle_filtre", cycle_filtre},
          {"onglets", onglets},
          {"annees", annees},
          {"colonnes", colonnes},
          {"cycles", cycles},
          {"aucun_compte", cycles.empty()},
          {"comptes_non_couverts", non_couverts},
          {"nb_comptes_non_couverts", static_cast<int64_t>(non_couverts.size())},
          {"a_comptes_non_couverts", !non_couverts.empty()}};
}

namespace {

// Settles the reference year in steps: a reset, then a year chosen in the query, then the
// remembered one, then the active one. If none exists, the page cannot be built and the user is
// sent to the société.
web::Reponse revision_page(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, sid);
  if (!du_cabinet(ctx, societe)) return refus_cabinet(ctx);
  const auto& args = ctx.req.args;
  // The redirect drops reset_ref from the URL, so reloading the page does not reset again. The
  // next request finds no remembered year and takes the active one.
  if (!args.valeur("reset_ref").empty()) {
    oublier_ref(ctx, sid);
    return web::rediriger(ctx, "revision.revision",
                          {{"societe_id", std::to_string(sid)}, {"cycle", args.valeur("cycle", CYCLE_DEFAUT)}});
  }
  // A choice that is not a year of this société is ignored, and the year remembered earlier stays
  // in use.
  if (auto choisi = positif(entier_texte(args.valeur("ref_exercice_id"))))
    if (db::charger<Exercice>(ctx.societe(), portee(sid), *choisi)) retenir_ref(ctx, sid, *choisi);
  auto ref_id = ref_retenue(ctx, sid);
  if (!ref_id)
    if (auto actif = exercice_actif(ctx, sid)) {
      ref_id = actif->id;
      // The default year is remembered as well. annee_revision does not look for the active year,
      // so without this line the per-account calls could use the session's year while the page
      // shows another.
      retenir_ref(ctx, sid, actif->id);
    }
  auto exercice = ref_id ? db::charger<Exercice>(ctx.societe(), portee(sid), *ref_id) : std::nullopt;
  // Redirects to the société's page and not to the review, which would come back to this same test
  // and loop.
  if (!exercice) {
    web::flash(ctx, "Veuillez sélectionner un exercice", "warning");
    return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", std::to_string(sid)}});
  }
  const std::string cycle_filtre = args.valeur("cycle", CYCLE_DEFAUT);
  const std::string s = std::to_string(sid);
  // The lambda captures local variables by reference. That holds because valeurs_revision calls it
  // only while building the values and does not keep it.
  json v = valeurs_revision(ctx.societe(), sid, exercice->id, cycle_filtre, [&](const std::string& cycle, int64_t ref) {
    std::map<std::string, std::string> a{{"societe_id", s}, {"cycle", cycle}};
    // Year 0 leaves ref_exercice_id out of the link, so the cycle tabs keep the remembered year.
    if (ref) a["ref_exercice_id"] = std::to_string(ref);
    return ctx.app.url_for("revision.revision", a);
  });
  v["societe"] = {{"id", sid}, {"raison_sociale", societe.raison_sociale}};
  v["exercice"] = {{"id", exercice->id}, {"code", exercice->code}};
  v["url_reset"] = ctx.app.url_for("revision.revision", {{"societe_id", s}, {"cycle", cycle_filtre}, {"reset_ref", "1"}});
  v["url_export_pdf"] = ctx.app.url_for("revision.exporter_revision", {{"societe_id", s}, {"cycle", cycle_filtre}});
  v["url_export_excel"] =
      ctx.app.url_for("revision.exporter_revision", {{"societe_id", s}, {"cycle", cycle_filtre}, {"format", "excel"}});
  v["url_dossier"] = ctx.app.url_for("revision.dossier_revision", {{"societe_id", s}});
  v["url_balance_agee"] = ctx.app.url_for("balance_agee.balance", {{"societe_id", s}});
  return page(ctx, "user/revision.html", v, "Révision");
}

// ------------------------------------------------------------------ exports and review file

// The reference year of the exports, or the refusal "Aucun exercice sélectionné".
std::optional<int64_t> ref_export(web::Contexte& ctx, int64_t sid) { return ref_exercice_id_courant(ctx, sid); }

// Exports one cycle as a workbook or a PDF, built from the same labels, data and columns as the
// page so that the figures agree with it.
web::Reponse exporter_revision(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, sid);
  if (!du_cabinet(ctx, societe)) return refus_cabinet(ctx);
  const std::string format = ctx.req.args.valeur("format", "pdf");
  const std::string cycle = ctx.req.args.valeur("cycle", CYCLE_DEFAUT);
  // Reads the remembered year or else the active one, without storing anything: an export does not
  // change the session.
  auto ref = ref_export(ctx, sid);
  if (!ref) {
    web::flash(ctx, AUCUN_EXERCICE, "warning");
    return web::rediriger(ctx, "revision.revision", {{"societe_id", std::to_string(sid)}});
  }
  auto labels = rv::labels_dynamiques_reference(ctx.societe(), sid, *ref);
  auto donnees = rv::construire_donnees_cycles(ctx.societe(), sid, *ref, cycle);
  // An empty cycle is refused here because this export covers a single cycle. cd points into
  // donnees, which must stay alive and unchanged until the file is built.
  const auto* cd = cycle.empty() ? nullptr : donnees.cycle(cycle);
  if (!cd) {
    web::flash(ctx, "Aucune donnée à exporter pour ce cycle", "warning");
    return web::rediriger(ctx, "revision.revision", {{"societe_id", std::to_string(sid)}, {"cycle", cycle}});
  }
  auto cols = rv::colonnes_soldes(donnees.exercices, labels.labels);
  const std::string nom = "revision_" + rv::slug_dossier(cd->libelle) + "_";
  // Only the exact text "excel" gives the workbook; each other value of format gives the PDF.
  if (format == "excel")
    return exports::telechargement(rv::classeur_cycle(*cd, cols),
                                   exports::nom_telechargement(nom, societe.raison_sociale, ".xlsx"),
                                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  auto cabinet = exports::cabinet_edition(ctx);
  auto se = exports::societe_edition(societe);
  return exports::telechargement(rv::pdf_cycle(cabinet, se, societe.raison_sociale, *cd, cols),
                                 exports::nom_telechargement(nom, societe.raison_sociale, ".pdf"), "application/pdf");
}

// Builds a zip from the ticked cycles: one PDF for the whole selection, handed to zip_dossier with
// the cycles themselves.
web::Reponse dossier_revision(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto societe = societe_ou_404(ctx, sid);
  if (!du_cabinet(ctx, societe)) return refus_cabinet(ctx);
  // The form repeats the "cycles" field, once for each ticked box. The keys go into a set further
  // down, so a duplicate has no effect.
  auto choisis = ctx.req.form.toutes("cycles");
  if (choisis.empty()) {
    web::flash(ctx, "Veuillez sélectionner au moins un cycle", "warning");
    return vers_revision(ctx, sid, false);
  }
  auto ref = ref_export(ctx, sid);
  if (!ref) {
    web::flash(ctx, AUCUN_EXERCICE, "warning");
    return vers_revision(ctx, sid, false);
  }
  auto labels = rv::labels_dynamiques_reference(ctx.societe(), sid, *ref);
  // Loaded with an empty cycle filter, then reduced to the ticked keys. A key that matches no
  // loaded cycle is simply ignored; the refusal comes only when nothing is left.
  auto donnees = rv::construire_donnees_cycles(ctx.societe(), sid, *ref, "");
  std::set<std::string> voulus(choisis.begin(), choisis.end());
  std::erase_if(donnees.cycles, [&](const rv::DonneesCycle& cd) { return !voulus.count(cd.cle); });
  if (donnees.cycles.empty()) {
    web::flash(ctx, "Aucune donnée pour les cycles sélectionnés", "warning");
    return vers_revision(ctx, sid, false);
  }
  // Runs after the filter, so details are added only to the cycles that are kept, and before the
  // pointers are taken, since it modifies donnees.
  rv::enrichir_items_avec_details(ctx.societe(), sid, *ref, donnees);
  auto cols = rv::colonnes_soldes(donnees.exercices, labels.labels);
  // These pointers refer to elements of donnees.cycles. Adding or removing a cycle after this loop
  // would leave them dangling while the PDF and the zip are built.
  std::vector<const rv::DonneesCycle*> cycles;
  for (const auto& cd : donnees.cycles) cycles.push_back(&cd);
  auto cabinet = exports::cabinet_edition(ctx);
  auto se = exports::societe_edition(societe);
  auto pdf = rv::pdf_dossier(cabinet, se, societe.raison_sociale, cycles, cols);
  auto zip = rv::zip_dossier(ctx, rv::slug_dossier("Dossier_de_revision_" + societe.raison_sociale) + ".pdf", pdf,
                             cycles);
  return exports::telechargement(
      std::move(zip),
      exports::nom_telechargement("Dossier_revision_", societe.raison_sociale,
                                  "_" + date_compacte(aujourdhui_local()) + ".zip"),
      "application/zip");
}

// ------------------------------------------------------------------ justifications and status

json totaux_justif(web::Contexte& ctx, int64_t sid, int64_t exercice_id, int64_t compte_id) {
  // The remainder is the balance minus the justified total: a balance of 1000 with 600 justified
  // leaves 400, and with 1200 justified it gives -200. The same object answers justif_status and
  // the script posts of justifier_compte, so their keys must stay alike.
  const Montant total = rv::total_justifs_compte(ctx.societe(), sid, exercice_id, compte_id);
  const Montant solde = get_solde_compte(ctx, compte_id, exercice_id);
  return {{"success", true}, {"justif_total", d(total)}, {"justif_restant", d(solde - total)}, {"solde", d(solde)}};
}

web::Reponse api_justifs(web::Contexte& ctx) {
  auto c = cible_fragment(ctx);
  if (c.refus) return *c.refus;
  auto lignes = rv::justifs_compte(ctx.societe(), c.societe_id, c.exercice_id, c.compte_id);
  // With no line there is only a short message: the total and the remainder are shown only under
  // at least one line.
  if (lignes.empty()) return paragraphe_vide("Aucune ligne de justification");
  const Montant total = rv::total_justifs_compte(ctx.societe(), c.societe_id, c.exercice_id, c.compte_id);
  const Montant reste = get_solde_compte(ctx, c.compte_id, c.exercice_id) - total;
  // The token and the action URL are the same for each row and are prepared once, already escaped.
  // The rows differ by justif_id and by the idempotence field, which is requested anew for each
  // form.
  const std::string csrf = web::echapper_html(web::jeton_csrf(ctx));
  const std::string action = web::echapper_html(ctx.app.url_for(
      "revision.justifier_compte", {{"societe_id", std::to_string(c.societe_id)}, {"compte_id", std::to_string(c.compte_id)}}));
  std::string h = "<table class=\"table table-sm\"><thead><tr><th>Libellé</th><th class=\"text-end\">Montant</th><th></th></tr></thead><tbody>";
  for (const auto& l : lignes)
    h += "<tr><td>" + web::echapper_html(l.libelle) + "</td><td class=\"text-end\">" + fmt_m(l.montant) +
         "</td><td class=\"text-end\"><form method=\"POST\" action=\"" + action +
         "\" class=\"justif-delete-form\" style=\"display:inline;\"><input type=\"hidden\" name=\"csrf_token\" value=\"" +
         csrf + "\">" + idempotence::champ() + "<input type=\"hidden\" name=\"action\" value=\"delete\"><input type=\"hidden\" name=\"justif_id\" value=\"" +
         std::to_string(l.id) + "\"><button type=\"submit\" class=\"btn btn-sm btn-outline-danger\"><i class=\"bi bi-trash\"></i></button></form></td></tr>";
  h += "<tr class=\"table-light fw-bold\"><td>Total justifié</td><td class=\"text-end\">" + fmt_m(total) +
       "</td><td></td></tr>";
  // Green only when the remainder is exactly zero. A negative remainder, from too much
  // justification, shows as a warning just like a positive one.
  h += std::string("<tr class=\"") + (reste == Montant{} ? "table-success" : "table-warning") +
       " fw-bold\"><td>Reste à justifier</td><td class=\"text-end\">" + fmt_m(reste) +
       "</td><td></td></tr></tbody></table>";
  return web::Reponse::html(h);
}

// Does not use cible_post because its cabinet refusal is a redirect with a flash message; here the
// cabinet, year and account refusals are JSON with their own status.
web::Reponse justif_status(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  const int64_t compte_id = *ctx.arg_entier("compte_id");
  auto societe = societe_ou_404(ctx, sid);
  if (!du_cabinet(ctx, societe)) return web::Reponse::json({{"error", "unauthorized"}}, 403);
  // Called without the query option, so introuvable cannot be set and testing id is enough.
  auto annee = annee_revision(ctx, sid);
  if (!annee.id) return web::Reponse::json({{"success", false}, {"error", AUCUN_EXERCICE}}, 400);
  if (!compte_existe(ctx, sid, compte_id))
    return web::Reponse::json({{"success", false}, {"error", "Compte introuvable"}}, 404);
  return web::Reponse::json(totaux_justif(ctx, sid, *annee.id, compte_id));
}

// Adds or deletes one justification line according to the "action" field. Another value writes
// nothing and gets the normal answer with the current totals.
web::Reponse justifier_compte(web::Contexte& ctx) {
  auto cible = cible_post(ctx);
  if (cible.refus) return *cible.refus;
  const int64_t sid = cible.societe_id, compte_id = cible.compte_id, exercice_id = cible.exercice_id;
  const auto& f = ctx.req.form;
  const std::string action = f.valeur("action");
  if (action == "add") {
    auto libelle = f.get("libelle");
    // Keeps three cases apart: an absent field counts as zero, a readable amount gives its value,
    // and an unreadable one gives none and is refused below.
    auto montant = f.contient("montant") ? Montant::lire(f.valeur("montant")) : std::optional<Montant>(Montant{});
    if (!libelle) return refus_post(ctx, sid, "Le libellé est obligatoire.");
    // The limit counts characters, not bytes. A UTF-8 character takes at most 4 bytes, so more
    // than 1200 bytes is surely over 300 characters and is refused without cutting. Below that,
    // the text is too long if the cut changes it: 300 "é" take 600 bytes and pass.
    if (libelle->size() > 1200 || couper_caracteres(*libelle, 300) != *libelle)
      return refus_post(ctx, sid, "Le libellé ne doit pas dépasser 300 caractères.");
    if (!montant) return refus_post(ctx, sid, "Montant invalide.");
    RevisionJustif j;
    j.exercice_id = exercice_id;
    j.compte_id = compte_id;
    j.libelle = *libelle;
    j.montant = *montant;
    db::inserer(ctx.societe(), portee(sid), j);
    web::flash(ctx, "Ligne de justification ajoutee", "success");
  } else if (action == "delete") {
    // A justif_id that is not a number gives 404, while a valid number with no matching line only
    // skips the message.
    auto id = entier_texte(f.valeur("justif_id"));
    if (!id) web::abort(404);
    // A line of another société is not found here: nothing is deleted, no message.
    if (db::supprimer<RevisionJustif>(ctx.societe(), portee(sid), *id)) web::flash(ctx, "Ligne supprimee", "success");
  }
  // The totals are computed after the write, so the script receives figures that include the line
  // just added or without the one just deleted.
  if (ctx.req.est_xhr()) return web::Reponse::json(totaux_justif(ctx, sid, exercice_id, compte_id));
  return vers_revision(ctx, sid);
}

web::Reponse valider_compte(web::Contexte& ctx) {
  auto cible = cible_post(ctx);
  if (cible.refus) return *cible.refus;
  const int64_t sid = cible.societe_id, compte_id = cible.compte_id, exercice_id = cible.exercice_id;
  const std::string statut = ctx.req.form.valeur("statut");
  // The list of accepted statuses is not tested here: enregistrer_statut_revision decides, and a
  // result that is not ok becomes the refusal.
  auto r = enregistrer_statut_revision(ctx.societe(), portee(sid), exercice_id, compte_id, statut);
  if (!r.ok) return refus_post(ctx, sid, "Statut inconnu : " + statut);
  web::flash(ctx, "Statut mis a jour : " + statut, "success");
  if (ctx.req.est_xhr()) return web::Reponse::json({{"success", true}, {"statut", statut}, {"compte_id", compte_id}});
  return vers_revision(ctx, sid);
}

// ------------------------------------------------------------------ comments

std::string nom_affiche(web::Contexte& ctx, const RevisionCommentaireMultiple& c) {
  // Prefers the user's present name, read from the central database, then the name stored with the
  // comment, then "Anonyme". A renamed user therefore appears under the new name on old comments.
  if (auto u = c.utilisateur(ctx.central())) {
    std::string nom = u->prenom + " " + u->nom;
    // With both names empty only the joining space remains, which counts as no name.
    if (nom != " ") return nom;
  }
  return c.auteur && !c.auteur->empty() ? *c.auteur : "Anonyme";
}

// The first character (not byte) of a UTF-8 text.
std::string premier_caractere(const std::string& t) {
  if (t.empty()) return "";
  // The first byte tells the length of the character. "A" is 0x41, below 0x80, so 1 byte; "É"
  // starts with 0xC3, and 0xC3 >> 5 is 6, so 2 bytes; a first byte 0xE2 >> 4 is 14, so 3. Taking
  // one byte of "É" would put a broken character in the badge. substr stops at the end of a text
  // that is too short.
  const unsigned char c = static_cast<unsigned char>(t[0]);
  const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  return t.substr(0, n);
}

web::Reponse api_commentaires(web::Contexte& ctx) {
  // The query's year is accepted here, as in commentaires_compte, so a thread can be read and
  // extended for a year other than the remembered one.
  auto cible = cible_fragment(ctx, true);
  if (cible.refus) return *cible.refus;
  const auto sid = cible.societe_id;
  // Newest first; the id settles the order of comments with the same timestamp.
  auto liste = db::lister<RevisionCommentaireMultiple>(ctx.societe(), portee(sid), "exercice_id = ? AND compte_id = ?",
                                                       {cible.exercice_id, cible.compte_id}, "created_at DESC, id DESC");
  if (liste.empty()) return paragraphe_vide("Aucun commentaire");
  const std::string csrf = web::echapper_html(web::jeton_csrf(ctx));
  std::string h;
  for (const auto& c : liste) {
    const std::string nom = nom_affiche(ctx, c);
    h += "<div class=\"d-flex gap-3 mb-3 pb-3 border-bottom\"><div class=\"bg-primary text-white rounded-circle d-flex "
         "align-items-center justify-content-center\" style=\"width:36px;height:36px;flex-shrink:0;font-size:0.85rem;\">" +
         web::echapper_html(premier_caractere(nom)) +
         "</div><div class=\"flex-grow-1\"><div class=\"d-flex justify-content-between align-items-center mb-1\"><span "
         "class=\"fw-semibold small\">" +
         web::echapper_html(nom) + "</span><span class=\"text-muted\" style=\"font-size:0.7rem;\">" + date_heure(c.created_at) +
         "</span></div><p class=\"mb-0 small\">" + web::echapper_html(c.commentaire) + "</p></div>";
    // Offers the delete form only to a user allowed to use it. supprimer_commentaire repeats the
    // test, because a post can be sent without this form.
    if (c.peut_etre_supprime_par(ctx.current_user->id, ctx.current_user->is_admin))
      h += "<form method=\"POST\" action=\"" +
           web::echapper_html(ctx.app.url_for("revision.supprimer_commentaire",
                                              {{"societe_id", std::to_string(sid)}, {"commentaire_id", std::to_string(c.id)}})) +
           "\" class=\"comm-delete-form\" style=\"display:inline;flex-shrink:0;\"><input type=\"hidden\" name=\"csrf_token\" "
           "value=\"" +
           csrf + "\">" + idempotence::champ() +
           "<button type=\"submit\" class=\"btn btn-sm btn-outline-danger\" title=\"Supprimer ce commentaire\"><i "
           "class=\"bi bi-trash\"></i></button></form>";
    // Closes the outer block, left open after the text so that the delete form sits beside it.
    h += "</div>";
  }
  return web::Reponse::html(h);
}

web::Reponse commentaires_compte(web::Contexte& ctx) {
  auto cible = cible_post(ctx, true);
  if (cible.refus) return *cible.refus;
  const int64_t sid = cible.societe_id, compte_id = cible.compte_id, exercice_id = cible.exercice_id;
  RevisionCommentaireMultiple m;
  m.exercice_id = exercice_id;
  m.compte_id = compte_id;
  m.utilisateur_id = ctx.current_user->id;
  // The name is copied into the comment, cut to 200 characters, so that nom_affiche still has one
  // to show when the user can no longer be found.
  m.auteur = couper_caracteres(ctx.current_user->prenom + " " + ctx.current_user->nom, 200);
  m.commentaire = ctx.req.form.valeur("commentaire");
  if (ajouter_message_revision(ctx.societe(), portee(sid), m).ok) web::flash(ctx, "Commentaire ajoute", "success");
  if (ctx.req.est_xhr())
    return web::Reponse::json(
        {{"success", true}, {"nb_commentaires", rv::nb_commentaires_compte(ctx.societe(), sid, exercice_id, compte_id)}});
  return vers_revision(ctx, sid);
}

web::Reponse supprimer_commentaire(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  // Loaded in the scope of the société of the URL, so the id of another société's comment gives
  // 404.
  auto c = db::charger<RevisionCommentaireMultiple>(ctx.societe(), portee(sid), *ctx.arg_entier("commentaire_id"));
  if (!c) web::abort(404);
  if (!c->peut_etre_supprime_par(ctx.current_user->id, ctx.current_user->is_admin)) {
    const std::string message = "Vous ne pouvez supprimer que vos propres commentaires.";
    if (ctx.req.est_xhr()) return web::Reponse::json({{"success", false}, {"erreur", message}}, 403);
    web::flash(ctx, message, "danger");
    return vers_revision(ctx, sid, false);
  }
  // c is a loaded copy and outlives the row: its year and account are still needed for the count
  // below.
  db::supprimer<RevisionCommentaireMultiple>(ctx.societe(), portee(sid), c->id);
  web::flash(ctx, "Commentaire supprimé", "success");
  if (ctx.req.est_xhr())
    return web::Reponse::json(
        {{"success", true}, {"nb_commentaires", rv::nb_commentaires_compte(ctx.societe(), sid, c->exercice_id, c->compte_id)}});
  return vers_revision(ctx, sid);
}

// ------------------------------------------------------------------ attachments

web::Reponse reponse_pj(web::Contexte& ctx, int64_t sid, int64_t exercice_id, int64_t compte_id) {
  // Shared end of adding and deleting an attachment. The count is read again after the change, so
  // the script can replace its badge without adding or subtracting.
  if (ctx.req.est_xhr())
    return web::Reponse::json(
        {{"success", true},
         {"nb_pj", static_cast<int64_t>(rv::pieces_jointes_compte(ctx.societe(), sid, exercice_id, compte_id).size())}});
  return vers_revision(ctx, sid);
}

web::Reponse api_pj(web::Contexte& ctx) {
  auto c = cible_fragment(ctx);
  if (c.refus) return *c.refus;
  auto liste = rv::pieces_jointes_compte(ctx.societe(), c.societe_id, c.exercice_id, c.compte_id);
  if (liste.empty()) return paragraphe_vide("Aucune piece jointe");
  const std::string csrf = web::echapper_html(web::jeton_csrf(ctx));
  std::string h = "<div class=\"list-group list-group-flush\">";
  for (const auto& p : liste) {
    h += "<div class=\"list-group-item d-flex justify-content-between align-items-center px-0\"><div><i class=\"bi "
         "bi-file-earmark me-2\"></i><a href=\"" +
         web::echapper_html(ctx.app.url_for("saisie.download_file", {{"filename", p.filepath}})) +
         "\" target=\"_blank\" rel=\"noopener\">" + web::echapper_html(p.filename) + "</a>";
    // The description is optional, and an empty one is treated like an absent one so that no lone
    // dash appears.
    if (p.description && !p.description->empty())
      h += " <span class=\"text-muted small\">— " + web::echapper_html(*p.description) + "</span>";
    h += "<div class=\"text-muted\" style=\"font-size:0.7rem;\">" + date_heure(p.created_at) + "</div></div>";
    h += "<form method=\"POST\" action=\"" +
         web::echapper_html(ctx.app.url_for("revision.supprimer_pj",
                                            {{"societe_id", std::to_string(c.societe_id)}, {"pj_id", std::to_string(p.id)}})) +
         "\" class=\"pj-delete-form\" style=\"display:inline;\"><input type=\"hidden\" name=\"csrf_token\" value=\"" + csrf +
         "\">" + idempotence::champ() +
         "<button type=\"submit\" class=\"btn btn-sm btn-outline-danger\"><i class=\"bi bi-trash\"></i></button></form></div>";
  }
  return web::Reponse::html(h + "</div>");
}

web::Reponse pieces_jointes_compte(web::Contexte& ctx) {
  // Every refusal comes before the file is written.
  auto cible = cible_post(ctx);
  if (cible.refus) return *cible.refus;
  const int64_t sid = cible.societe_id, compte_id = cible.compte_id, exercice_id = cible.exercice_id;
  // Takes the first uploaded file of the "fichier" field and ignores further ones. The pointer
  // refers to an element of the request, so nothing is copied.
  const web::FichierRecu* fichier = nullptr;
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == "fichier") {
      fichier = &f;
      break;
    }
  // A browser sends an empty file name when nothing was chosen. That case, like a missing field,
  // stores nothing and returns the current state.
  if (fichier && !fichier->nom_fichier.empty()) {
    // Same test as for the label of a justification: if cutting to 300 characters changes the
    // name, it was too long.
    if (couper_caracteres(fichier->nom_fichier, 300) != fichier->nom_fichier)
      return refus_post(ctx, sid, "Le nom du fichier ne doit pas dépasser 300 caractères.");
    auto description = ctx.req.form.get("description");
    if (description && couper_caracteres(*description, 500) != *description)
      return refus_post(ctx, sid, "La description ne doit pas dépasser 500 caractères.");
    RevisionPieceJointe pj;
    pj.exercice_id = exercice_id;
    pj.compte_id = compte_id;
    pj.filename = fichier->nom_fichier;
    // The stored path is made unique inside the société's review folder, so two uploads named
    // "facture.pdf" do not overwrite each other. filename keeps the name as received, for display.
    pj.filepath = storage::nom_relatif_unique(sorvane::dossier_revision(sid), fichier->nom_fichier);
    pj.description = description;
    // The file is saved before the row is inserted: if saving throws, no row points to a missing
    // file.
    storage_app::sauvegarder(ctx, pj.filepath, fichier->contenu);
    try {
      db::inserer(ctx.societe(), portee(sid), pj);
    } catch (...) {
      // No file stays behind a row that was not written.
      storage_app::supprimer(ctx, pj.filepath);
      // Rethrown so that the failed insertion is still reported and the success message below is
      // not reached.
      throw;
    }
    web::flash(ctx, "Piece jointe ajoutee", "success");
  }
  return reponse_pj(ctx, sid, exercice_id, compte_id);
}

web::Reponse supprimer_pj(web::Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto pj = db::charger<RevisionPieceJointe>(ctx.societe(), portee(sid), *ctx.arg_entier("pj_id"));
  if (!pj) web::abort(404);
  // supprimer_piece_revision receives the file deletion as a callback, so it needs no web context.
  // The lambda captures ctx by reference and is meant for use during this call only.
  supprimer_piece_revision(ctx.societe(), portee(sid), pj->id,
                           [&ctx](const std::string& chemin) { storage_app::supprimer(ctx, chemin); });
  web::flash(ctx, "Piece jointe supprimee", "success");
  // pj was loaded before the deletion and still gives the year and account to count.
  return reponse_pj(ctx, sid, pj->exercice_id, pj->compte_id);
}

}  // namespace

// The remembered year, else the active one, else none. It differs from annee_revision, which falls
// back to the session's year, and it stores nothing, so other code can call it freely.
std::optional<int64_t> ref_exercice_id_courant(web::Contexte& ctx, int64_t societe_id) {
  if (auto id = ref_retenue(ctx, societe_id)) return id;
  if (auto actif = exercice_actif(ctx, societe_id)) return actif->id;
  return std::nullopt;
}

web::Blueprint bp_revision(SorvaneApp& app) {
  web::Blueprint bp("revision");
  // Runs ahead of the blueprint's views; an empty result lets the request go on, and a response
  // stops it. The empty view wrapped in login_required is there only to obtain the usual login
  // refusal, since with no user it is not called.
  bp.avant([](web::Contexte& ctx) -> std::optional<web::Reponse> {
    // The login comes first, for the JSON endpoints too: the login manager's own refusal.
    if (!ctx.current_user) return web::login_required([](web::Contexte&) { return web::Reponse(); })(ctx);
    // The endpoint name chooses the module to check: "revision.consultation_index" falls under
    // "tenue.consultation", "revision.revision" under "revision". Naming a new endpoint with the
    // consultation prefix therefore changes which module guards it.
    return verrouiller_module(ctx, ctx.endpoint.starts_with("revision.consultation") ? "tenue.consultation" : "revision");
  });
  const std::string base = "/societes/<int:societe_id>/revision";
  // Registers a view under the société's URL, wrapped in societe_active_required and limited to
  // GET unless told otherwise. A view that writes must pass POST explicitly.
  auto r = [&](const std::string& motif, const std::string& vue, web::Vue v, std::set<std::string> m = {"GET"}) {
    bp.route(motif, vue, societe_active_required(std::move(v)), std::move(m));
  };
  r(base, "revision", revision_page);
  r(base + "/exporter", "exporter_revision", exporter_revision);
  r(base + "/dossier", "dossier_revision", dossier_revision, {"POST"});
  // These three bypass the helper because their patterns hold no societe_id; they ask for a login
  // here and take the bound société in cible_fragment.
  bp.route("/api/justifs/<int:compte_id>", "api_justifs", web::login_required(api_justifs));
  bp.route("/api/commentaires/<int:compte_id>", "api_commentaires", web::login_required(api_commentaires));
  bp.route("/api/pj/<int:compte_id>", "api_pj", web::login_required(api_pj));
  r(base + "/justif-status/<int:compte_id>", "justif_status", justif_status);
  r(base + "/justif/<int:compte_id>", "justifier_compte", justifier_compte, {"POST"});
  r(base + "/valider/<int:compte_id>", "valider_compte", valider_compte, {"POST"});
  r(base + "/commentaires/<int:compte_id>", "commentaires_compte", commentaires_compte, {"POST"});
  // Does not clash with the route above: "supprimer" is not an integer, so <int:compte_id> cannot
  // match it.
  r(base + "/commentaires/supprimer/<int:commentaire_id>", "supprimer_commentaire", supprimer_commentaire, {"POST"});
  r(base + "/pj/<int:compte_id>", "pieces_jointes_compte", pieces_jointes_compte, {"POST"});
  r(base + "/pj/supprimer/<int:pj_id>", "supprimer_pj", supprimer_pj, {"POST"});
  // Adds further routes to this same blueprint, so the login and module guard set above covers
  // them too.
  ajouter_routes_comptes(bp, app);
  // Links each of the two module keys used in the guard to its entry page.
  enregistrer_lien_module("revision", "revision.revision");
  enregistrer_lien_module("tenue.consultation", "revision.consultation_index");
  return bp;
}

}  // namespace sorvane::routes
