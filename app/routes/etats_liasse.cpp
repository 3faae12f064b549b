// The tax-return package of a fiscal year: its review page, the services its script calls (the
// workbook's schema, the stored values, the links of the figure cells, the save of one cell),
// the fill from the books, and the page of the accounts of one figure's line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "app/db/mapper.hpp"
#include "app/en_ligne/lectures.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/excel/utils_excel_edition.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/cadre/decorators.hpp"
#include "app/etats/non_repris.hpp"
#include "app/etats/tables.hpp"
#include "app/liasse/chiffres.hpp"
#include "app/liasse/ligne.hpp"
#include "app/liasse/remplissage.hpp"
#include "app/liasse/schema.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/liasses.hpp"
#include "app/valeurs/elision.hpp"
#include "app/cadre/pages.hpp"
#include "app/etats/periode.hpp"
#include "app/societes/module_access.hpp"
#include "app/routes/etats_commun.hpp"

namespace sorvane::routes {

namespace {

using json = nlohmann::json;
using web::Contexte;
using web::Reponse;

const char* const MESSAGE_REMPLISSAGE =
    "Les valeurs ci-dessus ont été calculées automatiquement à partir de la comptabilité de l'exercice (soldes et "
    "mouvements des comptes). Elles remplacent les valeurs déjà saisies sur ces tableaux. Merci de les relire et de "
    "les corriger si besoin avant de finaliser la liasse -- toutes les cellules restent modifiables ici, à tout "
    "moment, y compris après export Excel.";

Reponse erreur(const std::string& texte, int statut) { return Reponse::json({{"error", texte}}, statut); }

// The accounts the fill would leave out of the package of N, by sheet (none when all land).
json textes_non_repris(const liasse::ControleLiasse& k, const Societe& s) {
  json r = json::array();
  for (const auto& [feuille, comptes] : {std::pair{"BILAN", &k.bilan}, std::pair{"RESULTAT", &k.resultat}})
    if (!comptes->empty()) r.push_back(std::string(feuille) + " — " + etats::texte_non_repris(*comptes, decimales(s)));
  return r;
}

liasse::ControleLiasse controle(Contexte& ctx, int64_t societe_id, const Exercice& n) {
  const auto n1 = liasse::exercice_precedent(ctx.societe(), db::Portee::societe(societe_id), n);
  return liasse::controler_liasse(ctx.societe(), societe_id, n.id, n1 ? std::optional(n1->id) : std::nullopt);
}

// The package of a fiscal year, created (and committed at once) on its first write, outside the
// page's read snapshot. A request that loses the race to create it reads the winner's row. The
// page that only shows it never calls this: a year without a package reads as an empty one.
LiasseFiscale liasse_de(Contexte& ctx, int64_t societe_id, int64_t exercice_id) {
  const auto p = db::Portee::societe(societe_id);
  if (auto l = db::premier<LiasseFiscale>(ctx.societe(), p, "exercice_id = ?", {exercice_id})) return *l;
  LiasseFiscale l;
  lectures::hors_instantane(ctx, [&](db::Connexion& c) {
    try {
      l.exercice_id = exercice_id;
      c.commencer();
      db::inserer(c, p, l);
      c.valider();
    } catch (const std::exception&) {
      c.annuler();
      auto lue = db::premier<LiasseFiscale>(c, p, "exercice_id = ?", {exercice_id});
      if (!lue) throw;
      l = *lue;
    }
  });
  return l;
}

// The fiscal year asked by the query string, else the active one, else the newest; never refused.
const Exercice& exercice_demande(Contexte& ctx, const Commun& cc) {
  if (auto id = ctx.query_entier("exercice_id"); id && *id != 0)
    for (const auto& e : cc.exercices)
      if (e.id == *id) return e;
  return cc.exercice_actif ? *cc.exercice_actif : cc.exercices.front();
}

Reponse liasse_fiscale(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  if (cc.exercices.empty()) {
    web::flash(ctx, "Veuillez d'abord créer un exercice.", "warning");
    return web::rediriger(ctx, "societes.dashboard");
  }
  const Exercice courant = exercice_demande(ctx, cc);
  const auto liasse = db::premier<LiasseFiscale>(ctx.societe(), db::Portee::societe(sid), "exercice_id = ?", {courant.id});
  json exercices = json::array();
  for (const auto& e : cc.exercices)
    exercices.push_back({{"id", e.id}, {"code", e.code}, {"selectionne", e.id == courant.id}});
  json feuilles = json::array();
  for (const auto& f : etats::FEUILLES_AUTO_REMPLIES()) feuilles.push_back({{"feuille", f.feuille}, {"description", f.description}});
  json v{{"societe", {{"id", sid}, {"raison_sociale", cc.societe->raison_sociale}}},
         {"exercices", exercices},
         {"exercice_courant", {{"id", courant.id}, {"code", courant.code}}},
         {"liasse", liasse ? json{{"id", liasse->id}} : json(nullptr)},
         {"feuilles_auto", feuilles},
         {"non_repris", textes_non_repris(controle(ctx, sid, courant), *cc.societe)},
         {"url_page", ctx.app.url_for("etats.liasse_fiscale", {{"societe_id", std::to_string(sid)}})},
         {"url_remplir", ctx.app.url_for("etats.liasse_fiscale_auto_remplir", {{"societe_id", std::to_string(sid)}})},
         {"url_paquet", ctx.app.url_for("etats.liasse_fiscale_paquet", {{"societe_id", std::to_string(sid)}})}};
  if (ctx.app.a_endpoint("etats.liasse_fiscale_export"))
    v["url_export"] = ctx.app.url_for("etats.liasse_fiscale_export", {{"societe_id", std::to_string(sid)}});
  return page(ctx, "user/liasse_fiscale.html", v, "Liasse fiscale");
}

Reponse api_liasse_schema(Contexte&) {
  std::ifstream f(liasse::chemin_data_liasse("liasse_schema.json"), std::ios::binary);
  if (!f) web::abort(404, "liasse_schema.json introuvable — voir app/static/data/");
  std::ostringstream o;
  o << f.rdbuf();
  auto r = Reponse::texte(o.str());
  r.type_contenu = "application/json";
  return r;
}

// The package of the URL, looked up in the société bound for this request only: another
// société's package is "introuvable" whatever its id; a société of another cabinet is refused.
struct Paquet {
  std::optional<LiasseFiscale> liasse;
  std::optional<Reponse> refus;
};
Paquet paquet_de(Contexte& ctx) {
  const auto liee = societe_active_bindee(ctx);
  if (!liee) return {std::nullopt, erreur("introuvable", 404)};
  auto l = db::charger<LiasseFiscale>(ctx.societe(), db::Portee::societe(*liee), *ctx.arg_entier("liasse_id"));
  if (!l) return {std::nullopt, erreur("introuvable", 404)};
  auto s = db::charger<Societe>(ctx.societe(), db::Portee::societe(l->societe_id), l->societe_id);
  if (!s || !ctx.current_user || s->cabinet_id != ctx.current_user->cabinet_id)
    return {std::nullopt, erreur("accès non autorisé", 403)};
  return {l, std::nullopt};
}

Reponse api_liasse_valeurs(Contexte& ctx) {
  auto paquet = paquet_de(ctx);
  if (paquet.refus) return *paquet.refus;
  json r = json::object();
  for (const auto& v : db::lister<LiasseFiscaleValeur>(ctx.societe(), db::Portee::societe(paquet.liasse->societe_id),
                                                       "liasse_id = ?", {paquet.liasse->id}))
    r[v.feuille][v.cellule] = v.valeur ? json(*v.valeur) : json(nullptr);
  return Reponse::json(r);
}

// A JSON number as the user typed it: a whole number without a decimal point.
std::string texte_nombre(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  const double d = v.get<double>();
  if (!std::isfinite(d)) return v.dump();
  double entier;
  if (std::modf(d, &entier) == 0.0 && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  return v.dump();
}

Reponse api_liasse_save_cellule(Contexte& ctx) {
  auto paquet = paquet_de(ctx);
  if (paquet.refus) return *paquet.refus;
  // Read as JSON whatever the declared type; a body that does not parse is refused outright.
  auto corps = json::parse(ctx.req.corps, nullptr, false);
  if (corps.is_discarded()) web::abort(400);
  if (corps.is_null()) corps = json::object();
  if (!corps.is_object()) return erreur("paramètres invalides", 400);
  auto cle_texte = [&](const char* cle) -> std::optional<std::string> {
    auto it = corps.find(cle);
    if (it == corps.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return sans_blancs(it->get<std::string>());
  };
  const auto feuille = cle_texte("feuille"), cellule = cle_texte("cellule");
  if (!feuille || !cellule || feuille->size() > 50 || cellule->size() > 10) return erreur("paramètres invalides", 400);
  if (feuille->empty() || cellule->empty()) return erreur("paramètres manquants", 400);
  std::optional<std::string> valeur;
  if (auto it = corps.find("valeur"); it != corps.end() && !it->is_null()) {
    if (it->is_string()) valeur = it->get<std::string>();
    else if (it->is_number()) valeur = texte_nombre(*it);
    else return erreur("paramètres invalides", 400);
  }
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(paquet.liasse->societe_id);
  const bool vide = !valeur || sans_blancs(*valeur).empty();
  auto enregistrer = [&] {
    c.commencer();
    try {
      enregistrer_cellule_saisie(c, p, paquet.liasse->id, *feuille, *cellule, vide ? std::nullopt : valeur);
      c.valider();
    } catch (...) {
      c.annuler();
      throw;
    }
  };
  try {
    enregistrer();
  } catch (const db::ErreurBase&) {
    // Another request created the same cell meanwhile: its row now exists, write over it.
    enregistrer();
  }
  if (vide) return Reponse::json({{"ok", true}, {"deleted", true}});
  return Reponse::json({{"ok", true}});
}

// ------------------------------------------------------------------ figures opening their lines

// The page of the accounts of line `code` as the package of year `n` prints it, for N or N-1.
std::string url_ligne(Contexte& ctx, int64_t sid, const Exercice& n, const std::string& code, bool n1) {
  return ctx.app.url_for("etats.liasse_fiscale_ligne", {{"societe_id", std::to_string(sid)}}) +
         "?exercice_id=" + std::to_string(n.id) + "&code=" + web::encoder_url(code) + (n1 ? "&annee=n1" : "");
}

// The account's consultation over a whole fiscal year, the days the package reads (its opening
// entry included); none without the right to consult accounts.
json lien_consultation(Contexte& ctx, int64_t sid, int64_t compte_id, const Exercice& e) {
  if (!consultation_ouverte(ctx, sid)) return nullptr;
  return {{"url", url_consultation(ctx, sid, compte_id, std::to_string(e.id), db::date_vers_texte(e.date_debut),
                                   db::date_vers_texte(e.date_fin))}};
}

// The figure cells of the BILAN and RESULTAT sheets that open their line: those that still hold
// what the fill wrote from the books as they are now (a cell the user typed over, or one the
// books have moved away from, opens nothing), on a line some account feeds.
Reponse api_liasse_liens(Contexte& ctx) {
  auto paquet = paquet_de(ctx);
  if (paquet.refus) return *paquet.refus;
  const int64_t sid = paquet.liasse->societe_id;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(sid);
  json r = json::object();
  const auto n = db::charger<Exercice>(c, p, paquet.liasse->exercice_id);
  if (!n) return Reponse::json(r);
  const auto n1 = liasse::exercice_precedent(c, p, *n);
  const auto an = liasse::apports_dgi(c, sid, n->id);
  const auto an1 = liasse::apports_dgi(c, sid, n1 ? std::optional(n1->id) : std::nullopt);
  std::set<std::string> codes_n, codes_n1;
  for (const auto* v : {&an.bilan, &an.resultat})
    for (const auto& x : *v) codes_n.insert(x.code);
  for (const auto* v : {&an1.bilan, &an1.resultat})
    for (const auto& x : *v) codes_n1.insert(x.code);
  const auto stockees = valeurs_liasse(c, p, paquet.liasse->id);
  const auto schema = liasse::charger_schema_liasse();
  for (const auto& x : liasse::cellules_etats_dgi(an, an1, n1.has_value(), *schema, false)) {
    const auto attendu = texte_valeur_auto(x.valeur);
    if (!attendu || !(x.n1 ? codes_n1 : codes_n).contains(x.code)) continue;
    const auto f = stockees.find(x.feuille);
    if (f == stockees.end()) continue;
    const auto v = f->second.find(x.cellule);
    if (v == f->second.end() || v->second != *attendu) continue;
    r[x.feuille][x.cellule] = url_ligne(ctx, sid, *n, x.code, x.n1);
  }
  return Reponse::json(r);
}

// The options of the page of one line, read from the request: `exercice_id` (one of the
// société's years), `annee` (« n », the default, or « n1 ») and `code`. A refusal carries its
// message and the package's year when it was found, for the way back.
struct LectureLigne {
  std::optional<liasse::OptionsLigneLiasse> options;
  const Exercice* exercice = nullptr;
  std::string refus;
};
LectureLigne options_ligne(Contexte& ctx, int64_t sid, const Commun& cc) {
  LectureLigne r;
  const std::string code = ctx.req.args.valeur("code"), annee = ctx.req.args.valeur("annee", "n");
  for (const auto& e : cc.exercices)
    if (std::to_string(e.id) == ctx.req.args.valeur("exercice_id")) r.exercice = &e;
  if (!r.exercice) {
    r.refus = "Lien invalide : l'exercice demandé n'est pas un exercice de la société.";
    return r;
  }
  if (annee != "n" && annee != "n1") {
    r.refus = "Lien invalide : l'année « " + annee + " » est inconnue.";
    return r;
  }
  std::optional<Exercice> lu = *r.exercice;
  if (annee == "n1") lu = liasse::exercice_precedent(ctx.societe(), db::Portee::societe(sid), *r.exercice);
  if (!lu) {
    r.refus = "Lien invalide : l'exercice " + r.exercice->code + " n'a pas d'exercice précédent.";
    return r;
  }
  r.options = liasse::OptionsLigneLiasse{code, *r.exercice, *lu, annee == "n1"};
  return r;
}

Reponse liasse_fiscale_ligne(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const auto lecture = options_ligne(ctx, sid, cc);
  auto refuser = [&](const std::string& message) {
    web::flash(ctx, message, "danger");
    std::map<std::string, std::string> args{{"societe_id", std::to_string(sid)}};
    if (lecture.exercice) args["exercice_id"] = std::to_string(lecture.exercice->id);
    return web::rediriger(ctx, "etats.liasse_fiscale", args);
  };
  if (!lecture.options) return refuser(lecture.refus);
  const auto& o = *lecture.options;
  const auto ligne = liasse::ligne_liasse(ctx.societe(), sid, o);
  if (!ligne) return refuser("Lien invalide : la ligne « " + o.code + " » n'a pas de comptes sur cet exercice.");

  json lignes = json::array();
  for (const auto& [x, net] : ligne->comptes)
    lignes.push_back({{"numero", x.numero},
                      {"libelle", x.libelle},
                      {"brut", fmt_m(x.brut)},
                      {"amort", fmt_m(x.amort)},
                      {"net", fmt_m(net)},
                      {"lien", lien_consultation(ctx, sid, x.compte_id, o.exercice_lu)}});
  json v{{"societe", {{"raison_sociale", cc.societe->raison_sociale}}},
         {"feuille", ligne->feuille},
         {"code", o.code},
         {"libelle", ligne->libelle},
         {"exercice", o.exercice_lu.code},
         {"n1", o.n1},
         {"exercice_liasse", o.exercice_liasse.code},
         {"du", etats::date_texte(o.exercice_lu.date_debut)},
         {"au", etats::date_texte(o.exercice_lu.date_fin)},
         {"forme_actif", ligne->actif},
         {"comptes", lignes},
         {"total_brut", fmt_m(ligne->brut)},
         {"total_amort", fmt_m(ligne->amort)},
         {"total_net", fmt_m(ligne->net)},
         {"url_retour", ctx.app.url_for("etats.liasse_fiscale", {{"societe_id", std::to_string(sid)}}) +
                            "?exercice_id=" + std::to_string(o.exercice_liasse.id)}};
  return page(ctx, "user/liasse_ligne.html", v, "Liasse fiscale — " + o.code);
}

// The fiscal year a fill is asked for, read from the JSON body's `exercice_id` (a whole number,
// or its text), else from the query string as the page reads it. A refusal carries its message
// and status.
struct LectureRemplissage {
  const Exercice* exercice = nullptr;
  std::string refus;
  int statut = 400;
};
LectureRemplissage exercice_remplissage(Contexte& ctx, const Commun& cc) {
  LectureRemplissage r;
  json corps = json::object();
  if (ctx.req.est_json()) {
    corps = json::parse(ctx.req.corps, nullptr, false);
    if (corps.is_discarded() || !corps.is_object()) corps = json::object();
  }
  if (auto it = corps.find("exercice_id"); it != corps.end() && !it->is_null()) {
    std::optional<int64_t> id;
    if (it->is_number_integer() || it->is_number_unsigned()) id = it->get<int64_t>();
    else if (it->is_number_float() && std::isfinite(it->get<double>()) && std::fabs(it->get<double>()) < 9e18)
      id = static_cast<int64_t>(std::trunc(it->get<double>()));
    else if (it->is_string()) {
      const auto t = sans_blancs(it->get<std::string>());
      std::size_t k = (t.size() > 1 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
      if (k < t.size() && t.size() < 19 && t.find_first_not_of("0123456789", k) == std::string::npos) id = std::stoll(t);
    }
    if (!id) {
      r.refus = "identifiant d'exercice invalide";
      return r;
    }
    for (const auto& e : cc.exercices)
      if (e.id == *id) r.exercice = &e;
    if (!r.exercice) {
      r.refus = "exercice sélectionné introuvable";
      r.statut = 404;
    }
    return r;
  }
  r.exercice = &exercice_demande(ctx, cc);
  return r;
}

// The package of the JSON request's year, made when it has none; with `remplir`, filled from the
// books. Without, it is the package made on the first cell the user types: the page showed an
// empty one without storing it.
Reponse paquet_de_l_exercice(Contexte& ctx, bool remplir) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return erreur("accès non autorisé", 403);
  if (cc.exercices.empty()) return erreur("aucun exercice", 400);
  const auto lecture = exercice_remplissage(ctx, cc);
  if (!lecture.exercice) return erreur(lecture.refus, lecture.statut);
  const Exercice* n = lecture.exercice;

  const auto liasse = liasse_de(ctx, sid, n->id);
  if (!remplir) return Reponse::json({{"ok", true}, {"liasse_id", liasse.id}});
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(sid);
  const auto n1 = liasse::exercice_precedent(c, p, *n);
  const auto schema = liasse::charger_schema_liasse();
  const auto ecritures = liasse::ecritures_remplissage(c, *cc.societe, *n, n1, *schema);
  c.commencer();
  try {
    liasse::appliquer_ecritures(c, p, liasse.id, ecritures);
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  json feuilles = json::array();
  for (const auto& f : etats::FEUILLES_AUTO_REMPLIES()) feuilles.push_back({{"feuille", f.feuille}, {"description", f.description}});
  return Reponse::json({{"ok", true},
                        {"liasse_id", liasse.id},
                        {"non_repris", textes_non_repris(controle(ctx, sid, *n), *cc.societe)},
                        {"nb_cellules", ecritures.size()},
                        {"valeurs_enregistrees", db::compter<LiasseFiscaleValeur>(c, p, "liasse_id = ?", {liasse.id})},
                        {"feuilles", feuilles},
                        {"message", MESSAGE_REMPLISSAGE}});
}

// ------------------------------------------------------------------ export

// A stored text as the workbook receives it: a number when, ordinary spaces removed and commas
// made points, it reads as a finite decimal number; else the text as stored ("12,5 %",
// "31/12/2024", "1.234,56", a value grouped with no-break spaces, "inf", "1e999").
excel::ValeurPatch valeur_cellule(const std::optional<std::string>& stocke) {
  if (!stocke) return std::monostate{};
  std::string t;
  for (char ch : *stocke) {
    if (ch == ' ') continue;
    t += ch == ',' ? '.' : ch;
  }
  static const std::regex nombre(R"(^[\t\n\r\f\v]*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?[\t\n\r\f\v]*$)");
  if (!std::regex_match(t, nombre)) return *stocke;
  const double d = std::strtod(t.c_str(), nullptr);
  if (!std::isfinite(d)) return *stocke;
  return d;
}

// What an export of the package is asked for: its fiscal year and its stored package.
struct OptionsExportLiasse {
  Exercice exercice;
  LiasseFiscale liasse;
};

// The options of an export, read from the request: `exercice_id` (one of the société's years),
// else `liasse_id` (a package of the société), both checked against each other when both are
// given. A refusal carries its message, its flash category and the year when it was found.
struct LectureExport {
  std::optional<OptionsExportLiasse> options;
  std::optional<Exercice> exercice;
  std::string refus, categorie = "danger";
};
LectureExport options_export(Contexte& ctx, int64_t sid, const Commun& cc) {
  LectureExport r;
  auto refus = [&](const std::string& message, const std::string& categorie = "danger") {
    r.refus = message;
    r.categorie = categorie;
    return r;
  };
  auto entier = [](const std::string& t) -> std::optional<int64_t> {
    const auto s = sans_blancs(t);
    std::size_t k = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (k >= s.size() || s.size() > 18 || s.find_first_not_of("0123456789", k) != std::string::npos) return std::nullopt;
    return std::stoll(s);
  };
  auto de_l_exercice = [&](int64_t id) -> std::optional<Exercice> {
    for (const auto& e : cc.exercices)
      if (e.id == id) return e;
    return std::nullopt;
  };
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(sid);
  const auto exercice_brut = ctx.req.args.get("exercice_id");
  const auto liasse_brut = ctx.req.args.get("liasse_id");
  if (exercice_brut) {
    auto id = entier(*exercice_brut);
    if (!id) return refus("L'identifiant de l'exercice demandé est invalide.");
    auto e = de_l_exercice(*id);
    if (!e) return refus("L'exercice demandé est introuvable.");
    r.exercice = e;
  } else if (liasse_brut) {
    auto id = entier(*liasse_brut);
    if (!id) return refus("L'identifiant de la liasse demandé est invalide.");
    auto l = db::charger<LiasseFiscale>(c, p, *id);
    auto e = l ? de_l_exercice(l->exercice_id) : std::nullopt;
    if (!e) return refus("La liasse demandée est introuvable pour cette société.");
    r.exercice = e;
  } else {
    return refus("L'exercice de la liasse n'a pas été transmis. Sélectionnez l'exercice puis réessayez.", "warning");
  }

  std::optional<LiasseFiscale> liasse;
  if (liasse_brut) {
    auto id = entier(*liasse_brut);
    if (!id) return refus("L'identifiant de la liasse demandé est invalide.");
    liasse = db::premier<LiasseFiscale>(c, p, "id = ? AND exercice_id = ?", {*id, r.exercice->id});
    if (!liasse) return refus("La liasse demandée ne correspond pas à cet exercice.");
  } else {
    liasse = db::premier<LiasseFiscale>(c, p, "exercice_id = ?", {r.exercice->id});
    if (!liasse) return refus("Aucune liasse fiscale trouvée pour cet exercice.", "warning");
  }
  r.options = OptionsExportLiasse{*r.exercice, *liasse};
  return r;
}

Reponse liasse_fiscale_export(Contexte& ctx) {
  const int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  auto lecture = options_export(ctx, sid, cc);
  std::optional<Exercice> exercice = lecture.exercice;
  auto refus = [&](const std::string& message, const std::string& categorie = "danger") {
    web::flash(ctx, message, categorie);
    std::map<std::string, std::string> args{{"societe_id", std::to_string(sid)}};
    if (exercice) args["exercice_id"] = std::to_string(exercice->id);
    return web::rediriger(ctx, "etats.liasse_fiscale", args);
  };
  if (!lecture.options) return refus(lecture.refus, lecture.categorie);
  const auto liasse = lecture.options->liasse;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(sid);

  const auto gabarit = liasse::chemin_data_liasse("DGI-Etats-Financiers-SN.xlsm");
  if (!std::filesystem::exists(gabarit)) {
    exercice.reset();
    return refus("Modèle DGI introuvable sur le serveur (voir app/static/data/).");
  }

  excel::ResultatClasseur r;
  try {
    excel::PatchesParFeuille patches;
    for (const auto& v : db::lister<LiasseFiscaleValeur>(c, p, "liasse_id = ?", {liasse.id})) {
      auto it = std::find_if(patches.begin(), patches.end(), [&](const auto& f) { return f.first == v.feuille; });
      if (it == patches.end()) it = patches.insert(patches.end(), {v.feuille, {}});
      it->second.emplace_back(v.cellule, valeur_cellule(v.valeur));
    }
    if (patches.empty())
      return refus("Aucune valeur n’est enregistrée dans cette liasse. Récupérez d’abord les données ou saisissez des "
                   "valeurs.",
                   "warning");
    r = excel::generer_classeur_patche(gabarit, patches, true);
  } catch (const std::exception& e) {
    r.ok = false;
    r.message = e.what();
  }
  if (!r.ok) {
    if (r.acces_refuse)
      return refus("Impossible de lire le modèle DGI -- il est probablement verrouillé momentanément par une "
                   "synchronisation (OneDrive, Drive...) ou un antivirus. Réessayez dans quelques instants.");
    // The workbook's own message names a cell the template lacks; anything else stays in the log.
    const bool cellule = r.message.rfind("Cellule ", 0) == 0;
    const auto reference = erreurs::nouvelle_reference();
    journal::error("sorvane.etats", "Erreur lors de la génération de l'export liasse fiscale [" + reference + "] : " + r.message);
    return refus("Erreur lors de la génération du fichier Excel : " + (cellule ? r.message : "référence " + reference));
  }
  const auto k = controle(ctx, sid, *exercice);
  const std::string quoi = "Liasse fiscale " + exercice->code + " " + de_nom(cc.societe->raison_sociale);
  etats::journaliser_non_repris(quoi + ", bilan", k.bilan, decimales(*cc.societe));
  etats::journaliser_non_repris(quoi + ", compte de résultat", k.resultat, decimales(*cc.societe));
  std::string nom = cc.societe->raison_sociale.empty() ? "societe" : cc.societe->raison_sociale;
  std::replace(nom.begin(), nom.end(), ' ', '_');
  auto reponse = Reponse::texte(std::move(r.classeur));
  reponse.type_contenu = "application/octet-stream";
  reponse.passage_direct = true;
  reponse.entetes.fixer("Content-Disposition",
                          securite::disposition("attachment", "Liasse_fiscale_" + nom + "_" + exercice->code + ".xlsm"));
  return reponse;
}

}  // namespace

void routes_liasse(web::Blueprint& bp) {
  const std::string base = "/societes/<int:societe_id>/etats/liasse-fiscale";
  bp.route(base, "liasse_fiscale", societe_active_required(liasse_fiscale));
  bp.route(base + "/auto-remplir", "liasse_fiscale_auto_remplir",
           societe_active_required([](Contexte& ctx) { return paquet_de_l_exercice(ctx, true); }), {"POST"});
  bp.route(base + "/paquet", "liasse_fiscale_paquet",
           societe_active_required([](Contexte& ctx) { return paquet_de_l_exercice(ctx, false); }), {"POST"});
  bp.route(base + "/export", "liasse_fiscale_export", societe_active_required(liasse_fiscale_export));
  bp.route(base + "/ligne", "liasse_fiscale_ligne", societe_active_required(liasse_fiscale_ligne));
  bp.route("/api/liasse/schema.json", "api_liasse_schema", web::login_required(api_liasse_schema));
  bp.route("/api/liasse/<int:liasse_id>/valeurs", "api_liasse_valeurs", web::login_required(api_liasse_valeurs));
  bp.route("/api/liasse/<int:liasse_id>/liens", "api_liasse_liens", web::login_required(api_liasse_liens));
  bp.route("/api/liasse/<int:liasse_id>/cellule", "api_liasse_save_cellule", web::login_required(api_liasse_save_cellule),
           {"POST"});
}

}  // namespace sorvane::routes
