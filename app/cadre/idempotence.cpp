#include "app/cadre/idempotence.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/cadre/application.hpp"
#include "app/cadre/pages.hpp"
#include "app/db/schema.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/models/central.hpp"
#include "app/models/cle_idempotence_societe.hpp"
#include "app/socle/config.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::idempotence {

namespace {

using nlohmann::json;
using web::Contexte;
using web::Reponse;

const char* LOGGER = "sorvane.idempotence";
constexpr auto CONSERVATION = std::chrono::hours(48);
// A request whose key is being served waits this long, at most, for the first one's answer, and
// is given that answer: a resent form or a page's second send shows what the first did.
constexpr auto ATTENTE_MAX = std::chrono::seconds(5);
constexpr auto PAUSE_LECTURE = std::chrono::milliseconds(50);
// On-line, a key without answer younger than this may belong to a request of another process
// still answering: its COMMIT is done, its answer not yet stored (a few milliseconds, or the
// calls to the e-MECeF service that follow an invoice's first commit, each up to 15 seconds).
// Older, it is a request that died after its commit, answered with the generic replay. On the
// desktop no other process writes, and a request of this one still running is known in memory:
// a key without answer is a request that died after its commit, answered at once.
constexpr auto ATTENTE_REPONSE = std::chrono::seconds(60);
constexpr std::size_t CORPS_MAX = 1024 * 1024;

enum class Ou { aucune, centrale, societe };

struct Etat {
  std::string cle, route, empreinte;
  std::optional<std::string> origine;
  int64_t utilisateur_id = 0, cabinet_id = 0;
  bool script = false;  // answered as a script's call (JSON) rather than a page
  std::size_t flashes_avant = 0;
  std::string ref_texte, ref_sql;
  db::Params ref_params;
  Ou ou = Ou::aucune;     // where the key was written, in the view's transaction
  bool conflit = false;   // the key's insert met another request's
  bool confiee = false;   // its insert goes with another connection's transaction (cle_confiee)
  std::string reponse;    // the answer written with the key by that insert, if any
  bool reponse_ecrite = false;  // that insert committed: nothing is stored after the answer
  std::string en_cours;   // the mark in `en_cours()`, released at the end of the request

  db::Params identite() const { return {cle, utilisateur_id, cabinet_id}; }
};

// The keys this process is serving; `liberee` is told each time one is released.
std::mutex verrou_en_cours;
std::condition_variable liberee;
std::set<std::string>& en_cours() {
  static std::set<std::string> s;
  return s;
}

// The request's state, or none.
std::shared_ptr<Etat> etat(Contexte& ctx) {
  if (!ctx.etat) return nullptr;
  return std::static_pointer_cast<Etat>(etat_requete(ctx).idempotence);
}

// Thrown by the step before COMMIT when the key's row is already there (another request of the
// same key committed, or is committing): the view's transaction is rolled back.
struct CleDejaPrise : std::runtime_error {
  CleDejaPrise() : std::runtime_error("Clé de demande déjà enregistrée par une autre requête") {}
};

bool caractere_permis(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.';
}

bool cle_valide(const std::string& cle) {
  if (cle.size() < 8 || cle.size() > 200) return false;
  for (char c : cle)
    if (!caractere_permis(c)) return false;
  return true;
}

std::string sans_blancs(std::string t) {
  auto debut = t.find_first_not_of(" \t");
  if (debut == std::string::npos) return "";
  auto fin = t.find_last_not_of(" \t");
  return t.substr(debut, fin - debut + 1);
}

// The same-origin path of the page that sent the request, or none.
std::optional<std::string> page_d_origine(const web::Requete& req) {
  std::string retour = req.entetes.valeur("Referer");
  std::string hote = req.entetes.valeur("Host");
  for (std::string schema : {"http://", "https://"})
    if (!hote.empty() && retour.rfind(schema + hote + "/", 0) == 0) retour = retour.substr(schema.size() + hote.size());
  if (retour.empty() || retour[0] != '/' || retour.rfind("//", 0) == 0 || retour.find('\\') != std::string::npos ||
      retour.size() > 2000)
    return std::nullopt;
  return retour;
}

Reponse redirection_avec(Contexte& ctx, const std::string& cible, const std::string& message, const std::string& categorie) {
  web::flash(ctx, message, categorie);
  return Reponse::redirection(cible);
}

// A refusal: the JSON object for a script, else a flash and the page it came from.
Reponse refus(Contexte& ctx, bool script, int statut, const std::string& message) {
  if (script) {
    auto r = Reponse::json({{"success", false}, {"error", message}, {"message", message}}, statut);
    // The key's first request is being served, or died before its answer: the same request is to
    // come back with the same key, unlike the other 409 refusals, which are final.
    if (statut == 409) r.entetes.fixer("Retry-After", "1");
    return r;
  }
  return redirection_avec(ctx, page_d_origine(ctx.req).value_or("/"), message, "danger");
}

bool demande_de_script(const web::Requete& req, bool par_entete) {
  return par_entete || req.est_json() || req.est_xhr();
}

std::string texte_deja(const std::string& quoi) { return quoi.empty() ? "Déjà enregistré." : "Déjà enregistré : " + quoi; }

// The answer a key without stored answer stands for: the work was done, and is named.
Reponse reponse_generique(Contexte& ctx, const Etat& e, const std::string& reference,
                          const std::optional<std::string>& origine) {
  if (e.script)
    return Reponse::json({{"success", true}, {"deja_enregistre", true}, {"message", texte_deja(reference)}});
  return redirection_avec(ctx, origine.value_or(page_d_origine(ctx.req).value_or("/")), texte_deja(reference), "info");
}

const char* COLONNES_LUES = "route, empreinte, statut, location, nature, corps, reference, origine, cree_le";

// The answer to a key already stored, given its row (columns COLONNES_LUES); none when the
// request that wrote it may still be answering.
std::optional<Reponse> rejouer(Contexte& ctx, const Etat& e, const db::Ligne& l) {
  if (l.get<std::string>(0) != e.route || l.get<std::string>(1) != e.empreinte)
    return refus(ctx, e.script, 422, MESSAGE_AUTRE_DEMANDE);
  auto statut = l.get<std::optional<int64_t>>(2);
  auto location = l.get<std::optional<std::string>>(3);
  auto nature = l.get<std::optional<std::string>>(4).value_or("");
  auto corps = l.get<std::optional<std::string>>(5);
  auto reference = l.get<std::optional<std::string>>(6).value_or("");
  auto origine = l.get<std::optional<std::string>>(7);
  if (!statut) {
    if (app_de(ctx).en_ligne && maintenant_utc() - l.get<db::Horodatage>(8) < ATTENTE_REPONSE) return std::nullopt;
    return reponse_generique(ctx, e, reference, origine);
  }
  if (nature == "json" && corps) {
    Reponse r;
    r.statut = static_cast<int>(*statut);
    r.corps = *corps;
    r.type_contenu = "application/json";
    return r;
  }
  if (nature == "page" && location) {
    std::string premier;
    auto flashes = json::parse(corps.value_or("[]"), nullptr, false);
    if (flashes.is_discarded())
      journal::warning(LOGGER, "Messages enregistrés de la clé de demande illisibles : la réponse rejouée dit « Déjà enregistré ».");
    if (flashes.is_array() && !flashes.empty() && flashes[0].is_array() && flashes[0].size() == 2 &&
        flashes[0][1].is_string())
      premier = flashes[0][1].get<std::string>();
    web::flash(ctx, texte_deja(premier.empty() ? reference : premier), "info");
    return Reponse::redirection(*location, static_cast<int>(*statut));
  }
  return reponse_generique(ctx, e, reference, origine);
}

// The société file of the request on the desktop, its key table made when missing (a file made
// before this table, or by another version); none on-line or without société.
db::Connexion* societe_du_bureau(Contexte& ctx) {
  if (app_de(ctx).en_ligne || !etat_requete(ctx).societe_bindee) return nullptr;
  try {
    auto& c = ctx.societe();
    if (!c.table_existe(CleIdempotence::table().nom())) db::creer_tables_manquantes(c, {&CleIdempotence::table()});
    return &c;
  } catch (const std::exception& x) {
    // A file that cannot be opened here fails the view the same way, if it uses it.
    journal::warning(LOGGER, std::string("Fichier de la société sans table des clés de demande : ") + x.what());
    return nullptr;
  }
}

const std::string SQL_CHERCHER = std::string("SELECT ") + COLONNES_LUES +
                                 " FROM cles_idempotence WHERE cle = ? AND utilisateur_id = ? AND cabinet_id = ?";

// Desktop: the row of the key in the file of another société it was sent in (noted centrally
// by `noter_societe`), or none.
std::optional<db::Ligne> dans_une_autre_societe(Contexte& ctx, const Etat& e) {
  auto& app = app_de(ctx);
  if (app.en_ligne) return std::nullopt;
  const auto ici = etat_requete(ctx).societe_bindee;
  std::vector<int64_t> autres;
  for (const auto& l : ctx.central().lignes("SELECT societe_id FROM cles_idempotence_societes WHERE cle = ? AND "
                                            "utilisateur_id = ? AND cabinet_id = ? ORDER BY id",
                                            e.identite()))
    if (l.get<int64_t>(0) != ici.value_or(0)) autres.push_back(l.get<int64_t>(0));
  for (int64_t id : autres) {
    const std::string chemin = Config::chemin_db_societe(app.config, id);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(chemin, ec)) continue;
    auto c = db::Base::pour_uri("sqlite:///" + chemin)->emprunter();
    if (!c->table_existe(CleIdempotence::table().nom())) continue;
    if (auto l = c->premiere(SQL_CHERCHER, e.identite())) return l;
  }
  return std::nullopt;
}

// The stored answer of the key in the databases the request may write to, and on the desktop in
// the files of the other sociétés it was sent in; none when unknown there. `connue`: a row was
// found, answer or not.
std::optional<Reponse> chercher_une_fois(Contexte& ctx, const Etat& e, bool& connue) {
  connue = false;
  std::vector<db::Connexion*> bases{&ctx.central()};
  if (auto* s = societe_du_bureau(ctx)) bases.push_back(s);
  for (auto* c : bases)
    if (auto l = c->premiere(SQL_CHERCHER, e.identite())) {
      connue = true;
      return rejouer(ctx, e, *l);
    }
  if (auto l = dans_une_autre_societe(ctx, e)) {
    connue = true;
    return rejouer(ctx, e, *l);
  }
  return std::nullopt;
}

// The same, waiting until `limite` while the key is known without its answer yet (another
// process between its COMMIT and the answer's storage): each read is a statement of its own, so
// it sees what the other process committed since.
std::optional<Reponse> chercher(Contexte& ctx, const Etat& e, bool& connue,
                                std::chrono::steady_clock::time_point limite) {
  for (;;) {
    auto r = chercher_une_fois(ctx, e, connue);
    if (r || !connue || std::chrono::steady_clock::now() + PAUSE_LECTURE > limite) return r;
    std::this_thread::sleep_for(PAUSE_LECTURE);
  }
}

// The HTML of a field, its value escaped.
std::string champ_cache(const std::string& nom, const std::string& valeur) {
  return "<input type=\"hidden\" name=\"" + web::echapper_html(nom) + "\" value=\"" + web::echapper_html(valeur) + "\">";
}

// Whether a form holds a password field: such a form is never written back into a page.
bool porte_un_mot_de_passe(const Contexte& ctx) {
  for (const auto& [nom, valeur] : ctx.req.form.paires()) {
    if (nom.find("password") != std::string::npos || nom.find("passe") != std::string::npos ||
        nom.find("mdp") != std::string::npos)
      return true;
  }
  return false;
}

// The key's first request is still being served after the wait. A script is told to come back
// with the same key (409 with Retry-After, which static/js/requetes.js waits on). A page's form
// gets a page that says so and sends the very same form again, same key, a moment later, so
// that it ends on the first request's answer; never the empty form with a new key, which would
// invite the user to type the sale again. A form with files cannot be sent again by a page: it
// goes back where it came from, told to try again; so does a form holding a password.
Reponse encore_en_cours(Contexte& ctx, const Etat& e) {
  if (e.script || !ctx.req.fichiers.empty() || porte_un_mot_de_passe(ctx))
    return refus(ctx, e.script, 409, MESSAGE_EN_COURS);
  std::string champs;
  for (const auto& [nom, valeur] : ctx.req.form.paires()) champs += champ_cache(nom, valeur);
  std::string action = ctx.req.chemin;
  if (!ctx.req.chaine_requete.empty()) action += "?" + ctx.req.chaine_requete;
  auto r = page(ctx, "user/verification_envoi.html", {{"action", action}, {"message", MESSAGE_VERIFICATION}},
                "Vérification de l'enregistrement", 200, {{"champs", champs}});
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

// Desktop: notes, in the central file and before the view runs, that the key may land in the
// file of the request's société, so that a later use of it in another société finds it.
void noter_societe(Contexte& ctx, const Etat& e) {
  if (app_de(ctx).en_ligne || !societe_du_bureau(ctx)) return;
  db::Params p = e.identite();
  p.push_back(*etat_requete(ctx).societe_bindee);
  p.push_back(maintenant_utc());
  ctx.central().executer("INSERT INTO cles_idempotence_societes (cle, utilisateur_id, cabinet_id, societe_id, cree_le) "
                         "VALUES (?, ?, ?, ?, ?) ON CONFLICT (cle, utilisateur_id, cabinet_id, societe_id) DO NOTHING",
                         p);
}

// The statement that writes the key, with its reference (and the answer given, if any).
db::detail::Requete insertion_cle(const Etat& e) {
  db::detail::Requete r;
  r.params = {e.cle, e.utilisateur_id, e.cabinet_id, e.route, e.empreinte, e.origine, maintenant_utc(), e.ref_texte};
  if (!e.reponse.empty()) {
    // The value read once, for the reference and the answer.
    const std::string valeur = e.ref_sql.empty() ? "CAST(NULL AS TEXT)" : "CAST((" + e.ref_sql + ") AS TEXT)";
    const std::string marque = std::string("'") + VALEUR_REFERENCE + "'";
    r.sql = "INSERT INTO cles_idempotence (cle, utilisateur_id, cabinet_id, route, empreinte, origine, cree_le, "
            "reference, statut, nature, corps) SELECT ?, ?, ?, ?, ?, ?, ?, CAST(? AS TEXT) || COALESCE(v.x, ''), 200, "
            "'json', replace(replace(CAST(? AS TEXT), '\"' || " + marque + " || '\"', COALESCE(v.x, 'null')), " + marque +
            ", COALESCE(v.x, '')) FROM (SELECT " + valeur + " AS x) v";
    r.params.push_back(e.reponse);
    r.params.insert(r.params.end(), e.ref_params.begin(), e.ref_params.end());
    return r;
  }
  std::string reference = "?";
  if (!e.ref_sql.empty()) {
    reference = "CAST(? AS TEXT) || COALESCE(CAST((" + e.ref_sql + ") AS TEXT), '')";
    r.params.insert(r.params.end(), e.ref_params.begin(), e.ref_params.end());
  }
  r.sql = "INSERT INTO cles_idempotence (cle, utilisateur_id, cabinet_id, route, empreinte, origine, cree_le, "
          "reference) VALUES (?, ?, ?, ?, ?, ?, ?, " + reference + ")";
  return r;
}

// Writes the key in the transaction about to commit on `c`.
void ecrire_cle(Etat& e, db::Connexion& c, Ou ou) {
  if (e.ou != Ou::aucune || e.confiee) return;
  auto insertion = insertion_cle(e);
  try {
    c.executer(insertion.sql, insertion.params);
  } catch (const db::ErreurBase& x) {
    if (!x.violation_unicite()) throw;
    e.conflit = true;
    throw CleDejaPrise();
  }
  e.ou = ou;
}

void poser_etapes(Contexte& ctx, const std::shared_ptr<Etat>& e) {
  ctx.central().avant_commit([e](db::Connexion& c) { ecrire_cle(*e, c, Ou::centrale); });
  if (auto* s = societe_du_bureau(ctx)) s->avant_commit([e](db::Connexion& c) { ecrire_cle(*e, c, Ou::societe); });
}

void retirer_etapes(Contexte& ctx) {
  auto& r = etat_requete(ctx);
  try {
    if (r.central) (*r.central)->avant_commit(nullptr);
    if (r.societe) (*r.societe)->avant_commit(nullptr);
  } catch (const std::exception& x) {
    journal::exception(LOGGER, "Étapes de la clé de demande non retirées des connexions", x);
  } catch (...) {
    journal::error(LOGGER, "Étapes de la clé de demande non retirées des connexions : exception d'un type inconnu");
  }
}

// Once the other request of the key rolled this one back: its answer, waited for.
Reponse apres_conflit(Contexte& ctx, Etat& e) {
  annuler_transactions(ctx);
  bool connue = false;
  if (auto r = chercher(ctx, e, connue, std::chrono::steady_clock::now() + ATTENTE_MAX)) return *r;
  return encore_en_cours(ctx, e);
}

Reponse autour_de_la_vue(Contexte& ctx, const std::function<Reponse()>& vue) {
  const auto& m = ctx.req.methode;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS") return vue();
  bool invalide = false;
  auto cle = lire_cle(ctx.req, invalide);
  const bool par_entete = ctx.req.entetes.get(ENTETE).has_value();
  if (invalide) return refus(ctx, demande_de_script(ctx.req, par_entete), 400, MESSAGE_CLE_INVALIDE);
  // An anonymous request (a login) has no user to own a key: served as without one.
  if (!cle || !ctx.current_user || !ctx.id_utilisateur) return vue();

  auto e = std::make_shared<Etat>();
  e->cle = *cle;
  e->route = ctx.endpoint;
  e->empreinte = empreinte(ctx.req);
  e->origine = page_d_origine(ctx.req);
  e->utilisateur_id = *ctx.id_utilisateur;
  e->cabinet_id = ctx.current_user->cabinet_id;
  e->script = demande_de_script(ctx.req, par_entete);
  // The same key served here: waited for, its answer then read below.
  const auto limite = std::chrono::steady_clock::now() + ATTENTE_MAX;
  {
    std::unique_lock l(verrou_en_cours);
    std::string marque = e->cle + "|" + std::to_string(e->utilisateur_id) + "|" + std::to_string(e->cabinet_id);
    if (!liberee.wait_until(l, limite, [&] { return !en_cours().count(marque); })) return encore_en_cours(ctx, *e);
    en_cours().insert(marque);
    e->en_cours = std::move(marque);
  }
  etat_requete(ctx).idempotence = e;

  bool connue = false;
  if (auto r = chercher(ctx, *e, connue, limite)) return *r;
  if (connue) return encore_en_cours(ctx, *e);
  noter_societe(ctx, *e);
  auto flashes = ctx.session.get("_flashes");
  e->flashes_avant = flashes.is_array() ? flashes.size() : 0;
  poser_etapes(ctx, e);
  Reponse rep;
  try {
    rep = vue();
  } catch (const CleDejaPrise&) {
    retirer_etapes(ctx);
    return apres_conflit(ctx, *e);
  } catch (...) {
    retirer_etapes(ctx);
    throw;
  }
  retirer_etapes(ctx);
  // The view caught the refusal of the key's row itself: its answer speaks of a rolled-back write.
  if (e->conflit) return apres_conflit(ctx, *e);
  return rep;
}

// The database that holds the request's key, usable (the request's own connection, or a new
// one when a lost connection left it unusable).
db::Connexion& base_de_la_cle(Contexte& ctx, const Etat& e) {
  auto& r = etat_requete(ctx);
  if (e.ou == Ou::societe) {
    if (r.societe && !(*r.societe)->utilisable()) r.societe.reset();
    return ctx.societe();
  }
  if (r.central && !(*r.central)->utilisable()) r.central.reset();
  return ctx.central();
}

// Purges each database at most once an hour, from the requests that write to it.
void purger_de_temps_en_temps(Contexte& ctx, db::Connexion& c, const Etat& e) {
  static std::mutex m;
  static std::map<std::string, std::chrono::steady_clock::time_point> dernieres;
  std::string nom = "centrale";
  if (e.ou == Ou::societe) nom = "societe-" + std::to_string(etat_requete(ctx).societe_bindee.value_or(0));
  if (app_de(ctx).en_ligne) nom = "cabinet-" + std::to_string(e.cabinet_id);
  auto maintenant = std::chrono::steady_clock::now();
  {
    std::lock_guard l(m);
    auto it = dernieres.find(nom);
    if (it != dernieres.end() && maintenant - it->second < std::chrono::hours(1)) return;
    dernieres[nom] = maintenant;
  }
  purger(c, maintenant_utc() - std::chrono::duration_cast<std::chrono::microseconds>(CONSERVATION));
}

void enregistrer_reponse(Contexte& ctx, Reponse& rep) {
  auto e = etat(ctx);
  if (!e || e->ou == Ou::aucune || e->conflit) return;
  if (e->reponse_ecrite) {
    try {
      purger_de_temps_en_temps(ctx, base_de_la_cle(ctx, *e), *e);
    } catch (const std::exception& x) {
      journal::exception(LOGGER, "Purge des clés de demande impossible", x);
    }
    return;
  }
  std::string nature = "autre";
  std::optional<std::string> corps, location = rep.entetes.get("Location");
  if (rep.type_media() == "application/json" && !rep.flux && rep.corps.size() <= CORPS_MAX) {
    nature = "json";
    corps = rep.corps;
  } else if (rep.statut >= 300 && rep.statut < 400 && location) {
    nature = "page";
    auto flashes = ctx.session.get("_flashes");
    json nouveaux = json::array();
    if (flashes.is_array())
      for (std::size_t i = e->flashes_avant; i < flashes.size(); ++i) nouveaux.push_back(flashes[i]);
    corps = nouveaux.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  auto& c = base_de_la_cle(ctx, *e);
  db::Params p{int64_t{rep.statut}, location, nature, corps};
  for (auto& v : e->identite()) p.push_back(v);
  c.executer("UPDATE cles_idempotence SET statut = ?, location = ?, nature = ?, corps = ? "
             "WHERE cle = ? AND utilisateur_id = ? AND cabinet_id = ?",
             p);
  try {
    purger_de_temps_en_temps(ctx, c, *e);
  } catch (const std::exception& x) {
    journal::exception(LOGGER, "Purge des clés de demande impossible", x);
  }
}

void fin_de_requete(Contexte& ctx) {
  auto e = etat(ctx);
  if (!e || e->en_cours.empty()) return;
  {
    std::lock_guard l(verrou_en_cours);
    en_cours().erase(e->en_cours);
  }
  liberee.notify_all();
}

}  // namespace

std::optional<std::string> lire_cle(const web::Requete& req, bool& invalide) {
  invalide = false;
  std::optional<std::string> brute;
  if (auto h = req.entetes.get(ENTETE)) {
    std::string t = sans_blancs(*h);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    brute = t;
  } else if (auto f = req.form.get(CHAMP)) {
    brute = sans_blancs(*f);
  }
  if (!brute) return std::nullopt;
  if (!cle_valide(*brute)) {
    invalide = true;
    return std::nullopt;
  }
  return brute;
}

std::string empreinte(const web::Requete& req) {
  json d = json::array({req.methode, req.chemin, req.chaine_requete});
  if (!req.form.vide() || !req.fichiers.empty()) {
    json champs = json::array();
    for (const auto& [k, v] : req.form.paires())
      if (k != CHAMP && k != "csrf_token") champs.push_back({k, v});
    json fichiers = json::array();
    for (const auto& f : req.fichiers) {
      std::string contenu = f.contenu;
      if (f.sur_disque && !f.sur_disque->chemin().empty()) {
        std::error_code ec;
        contenu = "taille:" + std::to_string(std::filesystem::file_size(f.sur_disque->chemin(), ec));
      }
      fichiers.push_back({f.nom_champ, f.nom_fichier, jetons::sha256_hex(contenu)});
    }
    d.push_back(champs);
    d.push_back(fichiers);
  } else {
    d.push_back(jetons::sha256_hex(req.corps));
  }
  return jetons::sha256_hex(d.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string nouvelle_cle() { return web::hex_aleatoire(16); }

std::string champ() { return std::string("<input type=\"hidden\" name=\"") + CHAMP + "\" value=\"" + nouvelle_cle() + "\">"; }

void installer(SorvaneApp& app) {
  app.envelopper_vues([](Contexte& ctx, const std::function<Reponse()>& vue) { return autour_de_la_vue(ctx, vue); });
  app.apres_requete([](Contexte& ctx, Reponse& rep) { enregistrer_reponse(ctx, rep); });
  app.fin_requete([](Contexte& ctx) { fin_de_requete(ctx); });
  // Each form of a page gets its own key, where the template writes {{#champ_cle}}{{/champ_cle}}.
  app.gabarits.filtre("champ_cle", [](const std::string&) { return champ(); });
  try {
    auto base = app.en_ligne ? base_centrale::base_admin(app) : app.base_centrale;
    auto c = base->emprunter();
    purger(*c, maintenant_utc() - std::chrono::duration_cast<std::chrono::microseconds>(CONSERVATION));
  } catch (const std::exception& x) {
    journal::exception(LOGGER, "Purge des clés de demande impossible", x);
  }
}

void reference(Contexte& ctx, std::string texte, std::string sql, db::Params params) {
  auto e = etat(ctx);
  if (!e) return;
  e->ref_texte = std::move(texte);
  e->ref_sql = std::move(sql);
  e->ref_params = std::move(params);
}

std::optional<db::detail::Requete> cle_confiee(Contexte& ctx, const std::string& reponse) {
  auto e = etat(ctx);
  if (!e || e->ou != Ou::aucune) return std::nullopt;
  e->confiee = true;
  e->reponse = reponse;
  return insertion_cle(*e);
}

void cle_rendue(Contexte& ctx, bool ecrite, bool repondue) {
  auto e = etat(ctx);
  if (!e || !e->confiee) return;
  e->confiee = false;
  if (ecrite) {
    e->ou = Ou::centrale;
    e->reponse_ecrite = repondue && !e->reponse.empty();
    return;
  }
  // Saved by the request itself, its answer is stored after it as any other.
  e->reponse.clear();
  // The other transaction may have been this connection's, and used up the step of its commit.
  poser_etapes(ctx, e);
}

IssueLue issue_apres_coupure(Contexte& ctx) {
  auto e = etat(ctx);
  if (!e || e->ou == Ou::aucune) return {};
  auto& app = app_de(ctx);
  try {
    std::optional<db::Emprunt> c;
    if (e->ou == Ou::societe && !app.en_ligne)
      c.emplace(db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(app.config, *etat_requete(ctx).societe_bindee))
                    ->emprunter());
    else
      c.emplace(app.base_centrale->emprunter());
    if (app.en_ligne) (*c)->definir_contexte(base_centrale::contexte_de(ctx));
    auto& k = **c;
    if (k.dialecte() == db::Dialecte::PostgreSQL) {
      // A plain read could come before the lost transaction has ended on the server. Inserting
      // the same key waits for it: it meets the committed row, or takes the place of the
      // rolled-back one (then undone).
      k.commencer();
      k.executer("SET LOCAL lock_timeout = '15s'");
      auto n = k.executer(
          "INSERT INTO cles_idempotence (cle, utilisateur_id, cabinet_id, route, empreinte, cree_le) "
          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (cle, utilisateur_id, cabinet_id) DO NOTHING",
          {e->cle, e->utilisateur_id, e->cabinet_id, e->route, e->empreinte, maintenant_utc()});
      k.annuler();
      if (n == 1) {
        e->ou = Ou::aucune;
        return {Issue::non_enregistree, ""};
      }
    }
    auto l = k.premiere("SELECT reference FROM cles_idempotence WHERE cle = ? AND utilisateur_id = ? AND cabinet_id = ?",
                        e->identite());
    if (!l) {
      e->ou = Ou::aucune;
      return {Issue::non_enregistree, ""};
    }
    return {Issue::enregistree, l->get<std::optional<std::string>>(0).value_or("")};
  } catch (const std::exception& x) {
    journal::exception(LOGGER, "Clé de demande illisible après une connexion perdue", x);
    return {Issue::inconnue, ""};
  }
}

int64_t purger(db::Connexion& c, db::Horodatage avant) {
  if (c.table_existe(CleIdempotenceSociete::table().nom()))
    c.executer("DELETE FROM cles_idempotence_societes WHERE cree_le < ?", {avant});
  return c.executer("DELETE FROM cles_idempotence WHERE cree_le < ?", {avant});
}

}  // namespace sorvane::idempotence
