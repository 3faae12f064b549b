#include "app/cadre/application.hpp"
#include "app/cellules/aiguillage.hpp"
#include "app/cellules/sante.hpp"
#include "app/cellules/deplacement.hpp"
#include "app/cadre/controle_ventes.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>


#include "app/bascule/retour_local.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/socle/config.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/facturation/depot.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/socle/db_versioning.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/cadre/idempotence.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"
#include "app/web/fusion_session.hpp"
#include "app/web/serveur.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/sauvegardes/sauvegarde.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/models/central.hpp"
#include "app/models/cle_idempotence_societe.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models/production.hpp"
#include "app/production/resume.hpp"
#include "app/valeurs/montant.hpp"
#include "app/plateforme/notifications_plateforme.hpp"
#include "app/routes/blueprints.hpp"
#include "app/routes/notifications_plateforme.hpp"
#include "app/routes/societes.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/societe_session.hpp"
#include "app/plateforme/version_check.hpp"

namespace sorvane {

namespace fs = std::filesystem;
using web::Contexte;
using web::Reponse;

double horloge_monotone() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool est_commande_db(const std::vector<std::string>& commande) {
  for (std::size_t i = 0; i < commande.size() && i < 3; ++i)
    if (commande[i] == "db") return true;
  return false;
}

const std::vector<db::Revision>& revisions_centrales() {
  // The root revision makes the central schema of this version; later revisions change it.
  static const std::vector<db::Revision> r{
      {"0001_base_centrale", std::nullopt, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_centrales()); }},
      // Key-pair columns of the users, and the other columns declared since the first schema.
      {"0002_colonnes_utilisateurs", "0001_base_centrale",
       [](db::Connexion& c) { db::ajouter_colonnes_manquantes(c, tables_centrales()); }},
      {"0003_email_a_verifier", "0002_colonnes_utilisateurs",
       [](db::Connexion& c) { db::ajouter_colonnes_manquantes(c, tables_centrales()); }},
      {"0004_envoi_saas", "0003_email_a_verifier",
       [](db::Connexion& c) { db::ajouter_colonnes_manquantes(c, tables_centrales()); }},
      // Desktop: where the keys of requests made in a société are.
      {"0005_cles_societes_87", "0004_envoi_saas",
       [](db::Connexion& c) { db::creer_tables_manquantes(c, {&CleIdempotenceSociete::table()}); }},
      // The production board's summaries of the sociétés, its calendar and due dates.
      {"0006_tableau_production", "0005_cles_societes_87",
       [](db::Connexion& c) {
         db::creer_tables_manquantes(c, {&TableauProduction::table(), &TableauProductionJournal::table(),
                                         &ParametresProduction::table(), &EcheanceProduction::table()});
       }},
      // Each return filed per period, the returns' calendars, and the board's payroll figures.
      {"0007_depots_production", "0006_tableau_production",
       [](db::Connexion& c) {
         db::creer_tables_manquantes(c, {&DepotProduction::table(), &ReglageObligation::table()});
         db::ajouter_colonnes_manquantes(c, {&TableauProduction::table()});
       }},
      // The summary's filed VAT months changed since.
      {"0008_tva_modifiee", "0007_depots_production",
       [](db::Connexion& c) { db::ajouter_colonnes_manquantes(c, {&TableauProduction::table()}); }},
  };
  return r;
}

void migrer_base_cabinet(SorvaneApp& app) {
  auto c = app.base_centrale->emprunter();
  db::migrer_base_cabinet(*c, revisions_centrales(), tables_centrales());
}

namespace {

// ------------------------------------------------------------ helpers

nlohmann::json valeur_json(const db::Valeur& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::json {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) return nullptr;
        else return x;
      },
      v.variante());
}

template <class T>
nlohmann::json en_json(const T& o) {
  const auto& t = T::table();
  nlohmann::json j = nlohmann::json::object();
  auto valeurs = t.valeurs(o);
  for (std::size_t i = 0; i < valeurs.size(); ++i) j[t.definitions()[i].nom] = valeur_json(valeurs[i]);
  return j;
}

std::string lire_fichier(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::optional<Cabinet> cabinet_de(Contexte& ctx, const Utilisateur& u) {
  return charger_une_fois<Cabinet>(ctx, ctx.central(), db::Portee::cabinet(u.cabinet_id), u.cabinet_id, true);
}

std::optional<SocieteRegistry> registry_de(Contexte& ctx, int64_t id) {
  // The registry row is looked up in the user's own cabinet: another cabinet's société is absent.
  if (!ctx.current_user) return std::nullopt;
  return charger_une_fois<SocieteRegistry>(ctx, ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), id,
                                           true);
}

void retirer_cles_societe(Contexte& ctx) {
  ctx.session.retirer("societe_lecture_seule_disque");
  ctx.session.retirer("societe_active_id");
  ctx.session.retirer("societe_id");
  ctx.session.retirer("exercice_id");
}

// The reads of lire_avec_la_version, by endpoint.
std::map<std::string, std::function<void(Contexte&)>>& lectures_avec_la_version() {
  static std::map<std::string, std::function<void(Contexte&)>> m;
  return m;
}

// ------------------------------------------------------------ sessions in the central database

class MagasinSessionsCentral : public web::MagasinSessions {
  using json = nlohmann::json;

 public:
  std::optional<json> charger(Contexte& ctx, const std::string& id) override {
    // What the view reads ahead goes to the database with the session's read.
    if (app_de(ctx).en_ligne)
      if (auto l = lectures_avec_la_version().find(ctx.endpoint); l != lectures_avec_la_version().end()) l->second(ctx);
    auto j = lire(ctx, id);
    if (j) {
      std::lock_guard<std::mutex> g(verrou_);
      chargees_[&ctx] = {id, *j};
    }
    return j;
  }
  // The request writes back only what it changed since it loaded the session, merged with what
  // other requests of the same session wrote meanwhile; a session under a new id (a new visitor,
  // a login) is written whole. A session that the database refuses (a full disk, a lost
  // connection, anything) stays in this process's memory, read before the database, until a later
  // write succeeds: the user can still log in, read and export, the message of an operation
  // already committed is not lost with it, and neither is the mark of his last write that sends
  // his next reads to the primary. The failure is thrown on (the full disk's excepted, logged
  // here), for the request's log, the answer staying the view's.
  void enregistrer(Contexte& ctx, const std::string& id_session, const json& donnees) override {
    std::optional<json> avant, gardee;
    {
      std::lock_guard<std::mutex> g(verrou_);
      auto it = chargees_.find(&ctx);
      if (it != chargees_.end() && it->second.first == id_session) avant = it->second.second;
      if (auto k = gardees_.find(id_session); k != gardees_.end()) gardee = k->second;
    }
    try {
      // A session kept in memory holds more than the database (a login made on a full disk):
      // once the disk takes it again, it is written whole.
      if (gardee) ecrire(ctx, id_session, std::nullopt, avant ? web::fusionner_session(*gardee, *avant, donnees) : donnees);
      else ecrire(ctx, id_session, avant, donnees);
    } catch (const std::exception& e) {
      {
        std::lock_guard<std::mutex> g(verrou_);
        auto gardee = gardees_.find(id_session);
        json doc =
            avant ? web::fusionner_session(gardee != gardees_.end() ? gardee->second : *avant, *avant, donnees) : donnees;
        if (gardees_.size() >= GARDEES_MAX && !gardees_.count(id_session)) gardees_.erase(gardees_.begin());
        gardees_[id_session] = doc;
      }
      if (!erreurs::disque_plein(e)) throw;
      journal::warning("app", "Disque plein : session gardée en mémoire");
      return;
    }
    std::lock_guard<std::mutex> g(verrou_);
    gardees_.erase(id_session);
  }
  void supprimer(Contexte& ctx, const std::string& id) override {
    {
      std::lock_guard<std::mutex> g(verrou_);
      gardees_.erase(id);
    }
    try {
      ctx.central().executer("DELETE FROM sessions_web WHERE cle = ?", {cle_session_stockee(id)});
    } catch (const std::exception& e) {
      if (!erreurs::disque_plein(e)) throw;
    }
  }
  // The sessions kept in memory after a refused write belong to the data they were read from.
  void oublier_toutes() override {
    std::lock_guard<std::mutex> g(verrou_);
    gardees_.clear();
  }
  // Forgets what the request loaded; called once the request is over.
  void oublier(const Contexte& ctx) {
    std::lock_guard<std::mutex> g(verrou_);
    chargees_.erase(&ctx);
  }

 private:
  static constexpr std::size_t GARDEES_MAX = 1000;
  static constexpr int ESSAIS = 100;

  std::optional<json> lire(Contexte& ctx, const std::string& id) {
    {
      std::lock_guard<std::mutex> g(verrou_);
      auto it = gardees_.find(id);
      if (it != gardees_.end()) return it->second;
    }
    // On-line the version of the cabinet's rows comes with the session: the hooks that read them
    // under that cabinet then need no exchange of their own for it.
    static const std::string avec_version =
        "SELECT donnees, cabinet, version FROM " + std::string(base_centrale::SCHEMA) + ".session_web_et_version(?)";
    std::optional<std::string> texte;
    std::optional<std::pair<std::int64_t, std::int64_t>> version;  // the cabinet named, its version
    if (!app_de(ctx).en_ligne) {
      texte = stockee(ctx, cle_session_stockee(id));
    } else if (auto l = ctx.central().premiere(avec_version, {cle_session_stockee(id)}); l && !l->est_nul(0)) {
      texte = l->get<std::string>(0);
      if (!l->est_nul(1) && !l->est_nul(2)) version = {l->get<std::int64_t>(1), l->get<std::int64_t>(2)};
    }
    if (!texte) return std::nullopt;
    auto j = json::parse(*texte, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    // Its cabinet as the request will read it from the session.
    if (version && j.contains("cabinet_id") && web::entier_de_session(j.at("cabinet_id")) == version->first)
      ctx.central().version_lue(version->first, version->second);
    return j;
  }

  // The stored text of the session under key `cle`. On-line through the shared schema's
  // function: its query is planned once per server connection, where the statement sent as text
  // (outside a transaction, nothing can be prepared) was planned at every request.
  static std::optional<std::string> stockee(Contexte& ctx, const std::string& cle) {
    static const std::string par_fonction = "SELECT " + std::string(base_centrale::SCHEMA) + ".session_web(?)";
    auto l = ctx.central().premiere(app_de(ctx).en_ligne ? par_fonction : "SELECT donnees FROM sessions_web WHERE cle = ?",
                                    {cle});
    if (!l || l->est_nul(0)) return std::nullopt;
    return l->get<std::string>(0);
  }

  static std::string texte(const json& doc) { return doc.dump(-1, ' ', false, json::error_handler_t::replace); }

  // With `avant` (the data this request loaded under that id): read, merge, then write only if
  // the stored text is still the one read, else read and merge again; the same on both dialects,
  // each statement on its own, so that no lock is held between the read and the write. Without
  // it, the data goes whole.
  static void ecrire(Contexte& ctx, const std::string& id_session, const std::optional<json>& avant, const json& donnees) {
    auto& c = ctx.central();
    const std::string id = cle_session_stockee(id_session);
    for (int essai = 1;; ++essai) {
      auto maintenant = maintenant_utc();
      std::optional<std::string> lu;
      if (avant) {
        lu = stockee(ctx, id);
      }
      // Gone since this request loaded it (ended by another request): only this request's own
      // changes come back under it.
      json doc = donnees;
      if (avant) {
        json stockee = lu ? json::parse(*lu, nullptr, false) : json::object();
        if (stockee.is_discarded()) stockee = json::object();
        doc = web::fusionner_session(stockee, *avant, donnees);
      }
      int64_t faites = 0;
      if (lu && doc.empty()) {
        faites = c.executer("DELETE FROM sessions_web WHERE cle = ? AND donnees = ?", {id, *lu});
      } else if (lu) {
        faites = c.executer("UPDATE sessions_web SET donnees = ?, maj_le = ? WHERE cle = ? AND donnees = ?",
                            {texte(doc), maintenant, id, *lu});
      } else if (doc.empty()) {
        return;
      } else if (!avant && c.executer("UPDATE sessions_web SET donnees = ?, maj_le = ? WHERE cle = ?",
                                      {texte(doc), maintenant, id}) > 0) {
        return;
      } else {
        try {
          // Sessions left unused for a month go when a new one comes.
          c.executer("DELETE FROM sessions_web WHERE maj_le < ?", {maintenant - std::chrono::days(31)});
          faites = c.executer("INSERT INTO sessions_web (cle, donnees, maj_le) VALUES (?, ?, ?)", {id, texte(doc), maintenant});
        } catch (const db::ErreurBase& e) {
          // Another request of the session wrote it first: merged with it on the next turn.
          if (!e.violation_unicite() || essai >= ESSAIS) throw;
        }
      }
      if (faites > 0) return;
      if (essai >= ESSAIS) throw std::runtime_error("Session réécrite sans cesse par d'autres requêtes : écriture abandonnée");
    }
  }

  std::mutex verrou_;
  std::map<std::string, json> gardees_;
  // What each request under way loaded: the session's id and its data.
  std::map<const Contexte*, std::pair<std::string, json>> chargees_;
};

// ------------------------------------------------------------ template context

// The warning of a data folder whose disk runs short, or null. The free space is asked of the
// system at most every few seconds, not on each page.
nlohmann::json alerte_disque(SorvaneApp& app) {
  if (app.en_ligne) return nullptr;
  static std::mutex verrou;
  static std::chrono::steady_clock::time_point mesure_le;
  static std::string dossier_mesure;
  static std::optional<std::uintmax_t> libre;
  const std::string dossier = app.config.value("LOCAL_DATA_DIR", std::string());
  const auto seuil = static_cast<std::uintmax_t>(app.config.value("SEUIL_ALERTE_DISQUE_MO", int64_t{200})) * 1024 * 1024;
  const auto maintenant = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(verrou);
  if (dossier != dossier_mesure || maintenant - mesure_le > std::chrono::seconds(5)) {
    std::error_code ec;
    auto e = fs::space(dossier, ec);
    libre = ec ? std::nullopt : std::optional<std::uintmax_t>(e.available);
    dossier_mesure = dossier;
    mesure_le = maintenant;
  }
  if (!libre || *libre >= seuil) return nullptr;
  if (*libre < 1024 * 1024)
    return "Le disque du dossier de données est plein : libérez de la place. Vous pouvez consulter, rien de nouveau "
           "ne peut être enregistré.";
  return "Espace disque presque épuisé : il reste " + std::to_string(*libre / (1024 * 1024)) +
         " Mo libres sur le disque du dossier de données. Libérez de la place avant qu'il ne soit plein.";
}

void inject_globals(SorvaneApp& app, Contexte& ctx, nlohmann::json& d) {
  d["alerte_disque"] = alerte_disque(app);
  d["consultation_disque_plein"] =
      societe_liee_en_lecture_seule(ctx) ? nlohmann::json(MESSAGE_CONSULTATION_DISQUE_PLEIN) : nlohmann::json(nullptr);
  d["cabinet_en_deplacement"] = nullptr;
  if (app.annuaire && ctx.est_authentifie())
    if (auto c = cabinet_de(ctx, *ctx.current_user); c && cellules::en_deplacement(*c))
      d["cabinet_en_deplacement"] = cellules::MESSAGE_DEPLACEMENT;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  d["now"] = buf;
  d["current_year"] = tm.tm_year + 1900;
  d["societe_courante"] = nullptr;
  d["exercice_courant"] = nullptr;
  d["societe_registry_courante"] = nullptr;
  bool archivee = false;
  if (ctx.est_authentifie()) {
    auto sid = ctx.session.entier("societe_id");
    auto eid = ctx.session.entier("exercice_id");
    if (sid && *sid != 0 && ctx.session.entier("societe_active_id") == sid && societe_active_bindee(ctx) == sid) {
      try {
        auto s = charger_une_fois<Societe>(ctx, ctx.societe(), db::Portee::societe(*sid), *sid);
        std::optional<Exercice> e;
        if (eid) e = charger_une_fois<Exercice>(ctx, ctx.societe(), db::Portee::societe(*sid), *eid);
        d["societe_courante"] = s ? en_json(*s) : nlohmann::json(nullptr);
        d["exercice_courant"] = e ? en_json(*e) : nlohmann::json(nullptr);
      } catch (const std::exception&) {
        d["societe_courante"] = nullptr;
        d["exercice_courant"] = nullptr;
      }
      if (auto r = registry_de(ctx, *sid)) {
        d["societe_registry_courante"] = en_json(*r);
        archivee = r->archivee;
      }
    }
    d["utilisateur"] = {{"id", ctx.current_user->id},
                        {"nom_complet", ctx.current_user->nom_complet()},
                        {"is_admin", ctx.current_user->is_admin}};
  }
  d["logo_ouvert_url"] = app.url_for("serve_logo", {{"filename", "Logo ouvert.png"}});
  d["logo_rabat_url"] = app.url_for("serve_logo", {{"filename", "Logo rabat.png"}});
  d["societe_archivee_active"] = archivee;
  d["mode_saas"] = app.en_ligne;
  d["mode_bureau"] = app.config.value("MODE_BUREAU", false);
  d["plateforme_mac"] = true;
  d["app_version"] = APP_VERSION;
  d["static_url"] = "/static";
}

// ------------------------------------------------------------ preloaded pages and overlay

bool est_prechargement(const Contexte& ctx) { return ctx.req.entetes.valeur("X-Sorvane-Prechargement") == "1"; }

std::string cible_requete(const Contexte& ctx) {
  auto q = ctx.req.chaine_requete_decodee();
  return q.empty() ? ctx.req.chemin : ctx.req.chemin + "?" + q;
}

// On-line the next navigation may reach another server process: the page waits in the session,
// which every process shares, dated by the wall clock; on the desktop it waits in this process.
constexpr const char* CLE_PAGES_PRECHARGEES = "_sv_pages_prechargees";

double horloge_murale() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The session's stored pages without those past their lifetime (the session is rewritten only
// when one went).
nlohmann::json pages_de_la_session(SorvaneApp& app, Contexte& ctx) {
  auto pages = ctx.session.get(CLE_PAGES_PRECHARGEES);
  if (!pages.is_object()) return nlohmann::json::object();
  double maintenant = horloge_murale();
  bool purge = false;
  for (auto it = pages.begin(); it != pages.end();) {
    if (!it->is_object() || maintenant - it->value("t", 0.0) >= app.DUREE_PAGE_PRECHARGEE) {
      it = pages.erase(it);
      purge = true;
    } else {
      ++it;
    }
  }
  if (purge) ctx.session.fixer(CLE_PAGES_PRECHARGEES, pages);
  return pages;
}

std::optional<SorvaneApp::PagePrechargee> prendre_page(SorvaneApp& app, Contexte& ctx, const std::string& jeton) {
  std::string cible = cible_requete(ctx);
  if (app.en_ligne) {
    auto pages = pages_de_la_session(app, ctx);
    if (!pages.contains(cible)) return std::nullopt;
    auto p = pages[cible];
    pages.erase(cible);
    ctx.session.fixer(CLE_PAGES_PRECHARGEES, pages);
    return SorvaneApp::PagePrechargee{horloge_monotone(), p.value("corps", ""), p.value("type", "text/html"), p.value("statut", 200)};
  }
  std::optional<SorvaneApp::PagePrechargee> page;
  {
    std::lock_guard l(app.verrou_pages_prechargees);
    auto it = app.pages_prechargees.find({jeton, cible});
    if (it != app.pages_prechargees.end()) {
      page = std::move(it->second);
      app.pages_prechargees.erase(it);
    }
  }
  if (!page || horloge_monotone() - page->stocke_a >= app.DUREE_PAGE_PRECHARGEE) return std::nullopt;
  return page;
}

void ranger_page(SorvaneApp& app, Contexte& ctx, const std::string& jeton, const Reponse& rep) {
  std::string cible = cible_requete(ctx);
  if (app.en_ligne) {
    auto pages = pages_de_la_session(app, ctx);
    pages[cible] = {{"t", horloge_murale()}, {"corps", rep.corps}, {"type", rep.type_contenu}, {"statut", rep.statut}};
    ctx.session.fixer(CLE_PAGES_PRECHARGEES, pages);
    return;
  }
  double maintenant = horloge_monotone();
  std::lock_guard l(app.verrou_pages_prechargees);
  for (auto it = app.pages_prechargees.begin(); it != app.pages_prechargees.end();) {
    if (maintenant - it->second.stocke_a > app.DUREE_PAGE_PRECHARGEE) it = app.pages_prechargees.erase(it);
    else ++it;
  }
  app.pages_prechargees[{jeton, cible}] = {maintenant, rep.corps, rep.type_contenu, rep.statut};
}

std::optional<Reponse> servir_page_prechargee(SorvaneApp& app, Contexte& ctx) {
  if (ctx.req.methode != "GET" || est_prechargement(ctx)) return std::nullopt;
  auto jeton = ctx.session.texte("_sv_prechargement");
  if (!jeton || jeton->empty()) return std::nullopt;
  auto page = prendre_page(app, ctx, *jeton);
  if (!page) return std::nullopt;
  Reponse r;
  r.corps = std::move(page->corps);
  r.statut = page->statut;
  r.type_contenu = page->type_contenu;
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

void conserver_messages_si_prechargement(SorvaneApp& app, Contexte& ctx, Reponse& rep) {
  if (!est_prechargement(ctx)) return;
  rep.entetes.fixer("Cache-Control", "no-store");
  const auto& m = ctx.req.methode;
  bool gardable = (m == "GET" && (rep.statut == 200 || rep.statut >= 400)) || (m == "POST" && rep.statut == 200);
  if (gardable && rep.type_media() == "text/html" && !rep.passage_direct) {
    auto jeton = ctx.session.texte("_sv_prechargement");
    if (!jeton || jeton->empty()) {
      jeton = web::hex_aleatoire(8);
      ctx.session.fixer("_sv_prechargement", *jeton);
    }
    ranger_page(app, ctx, *jeton, rep);
    return;
  }
  if (!ctx.flashes_consommes.empty()) {
    nlohmann::json liste = ctx.flashes_consommes;
    auto actuels = ctx.session.get("_flashes");
    if (actuels.is_array())
      for (const auto& x : actuels) liste.push_back(x);
    ctx.session.fixer("_flashes", liste);
    ctx.flashes_consommes.clear();
  }
}

// The motif is in lower case; the page is searched where it lies, as pages run to megabytes.
std::size_t chercher_sans_casse(const std::string& texte, std::string_view motif, bool dernier) {
  auto egal = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  if (dernier) {
    auto it = std::find_end(texte.begin(), texte.end(), motif.begin(), motif.end(), egal);
    return it == texte.end() ? std::string::npos : static_cast<std::size_t>(it - texte.begin());
  }
  auto it = std::search(texte.begin(), texte.end(), motif.begin(), motif.end(), egal);
  return it == texte.end() ? std::string::npos : static_cast<std::size_t>(it - texte.begin());
}

void injecter_chargement(SorvaneApp& app, Contexte& ctx, Reponse& rep) {
  try {
    if (rep.passage_direct || rep.type_media() != "text/html" || ctx.endpoint == "static" ||
        ctx.endpoint == "chargement_fenetre" || ctx.req.est_xhr())
      return;
    std::string& texte = rep.corps;
    auto body = chercher_sans_casse(texte, "</body>", true);
    auto head = chercher_sans_casse(texte, "</head>", false);
    if (body == std::string::npos || head == std::string::npos || head > body) return;
    // Both parts are rendered before the page is touched, so that a failure leaves it whole.
    std::string css = texte.find(".sv-chargement") == std::string::npos ? app.gabarits.rendre("partials/chargement_css.html", nlohmann::json::object()) : "";
    std::string voile = texte.find("id=\"svChargement\"") == std::string::npos ? app.gabarits.rendre("partials/chargement.html", nlohmann::json::object()) : "";
    // One copy of the page, which may run to megabytes, with both parts in place.
    std::string r;
    r.reserve(texte.size() + css.size() + voile.size());
    r.append(texte, 0, head).append(css).append(texte, head, body - head).append(voile).append(texte, body, std::string::npos);
    texte = std::move(r);
  } catch (const std::exception& e) {
    journal::warning("sorvane", "Injection du chargement impossible pour " + reinit_mdp::chemin_journalisable(ctx.req.chemin) + "\nTraceback : " +
                                    journal::nom_classe(e) + ": " + e.what());
  }
}

Reponse chargement_fenetre(SorvaneApp& app, Contexte& ctx) {
  std::string vers = ctx.req.args.valeur("vers", "/");
  bool sur = !vers.empty() && vers[0] == '/' && vers.rfind("//", 0) != 0 && vers.find('\\') == std::string::npos;
  for (unsigned char c : vers)
    if (c < 0x20) sur = false;
  if (!sur) vers = "/";
  std::string logo = app.url_for("static", {{"filename", "brand/loader.svg"}});
  nlohmann::json etapes = {"Ouverture de la société…", "Lecture des données…", "Presque terminé…"};
  std::string page =
      "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Sorvane</title><style>"
      "html, body {margin:0; height:100%; background:#f0f2f5; font-family:system-ui,sans-serif;}"
      "body {display:flex; flex-direction:column; align-items:center; justify-content:center; gap:.25rem;}"
      "img {width:8rem; height:8rem;}"
      "p {margin:0; color:#4a5568; font-weight:600; font-size:.95rem; min-height:1.5em; text-align:center; "
      "transition:opacity .16s;}"
      "</style></head><body><img src=\"" +
      web::echapper_html(logo) + "\" alt=\"\"><p id=\"t\">" + web::echapper_html(etapes[0].get<std::string>()) +
      "</p><script>(function(){var vers=" + json_pour_script(vers) + ";var etapes=" + json_pour_script(etapes) +
      ";var t=document.getElementById('t');var i=0;"
      "var minuteur=setInterval(function(){if(i>=etapes.length-1){clearInterval(minuteur);return;}i++;"
      "t.style.opacity=0;setTimeout(function(){t.textContent=etapes[i];t.style.opacity=1;},160);"
      "if(i>=etapes.length-1){clearInterval(minuteur);}},3500);"
      "fetch(vers,{credentials:'same-origin',headers:{'X-Sorvane-Prechargement':'1',"
      "'Accept':'text/html,application/xhtml+xml,*/*;q=0.8'}})"
      ".then(function(r){window.location.replace(r.url);})"
      ".catch(function(){window.location.replace(vers);});})();</script></body></html>";
  Reponse r = Reponse::html(page);
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

// ------------------------------------------------------------ version gates

std::optional<Reponse> verifier_version_minimale_requise(SorvaneApp& app, Contexte& ctx) {
  if (app.ENDPOINTS_AUTORISES_VERSION_OBSOLETE.count(ctx.endpoint) || !ctx.est_authentifie()) return std::nullopt;
  auto cabinet = cabinet_de(ctx, *ctx.current_user);
  if (!cabinet || !cabinet->version_min_requise || cabinet->version_min_requise->empty()) return std::nullopt;
  const std::string& requise = *cabinet->version_min_requise;
  if (!(version_str_vers_tuple(APP_VERSION) < version_str_vers_tuple(requise))) return std::nullopt;
  if (ctx.req.est_xhr())
    return Reponse::json({{"error", "version_obsolete"}, {"version_requise", requise}}, 403);
  web::flash(ctx,
             "Une mise à jour a été appliquée par un collègue (version " + requise + " requise, vous avez la " +
                 APP_VERSION + "). Merci de mettre à jour Sorvane avant de continuer.",
             "danger");
  // The cabinet page is for administrators; the others go to their profile, which stays open.
  std::string cible = ctx.current_user->is_admin ? "admin.cabinet" : "auth.profil";
  if (!app.a_endpoint(cible)) cible = app.a_endpoint("auth.logout") ? "auth.logout" : "";
  if (cible.empty()) return erreurs::reponse(ctx, 403);
  return Reponse::redirection(app.url_for(cible));
}

std::optional<Reponse> verifier_version_minimale_serveur(SorvaneApp& app, Contexte& ctx) {
  if (app.ENDPOINTS_AUTORISES_VERSION_OBSOLETE.count(ctx.endpoint) || !ctx.est_authentifie() || app.en_ligne)
    return std::nullopt;
  auto v = version_check::verifier_version_minimale();
  if (v.a_jour) return std::nullopt;
  auto texte = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); };
  // The download address comes from the network: it is handed on only when it leads to the
  // maker's domain, like the links of the notifications.
  if (v.url_telechargement && !notifications_plateforme::lien_autorise(*v.url_telechargement))
    v.url_telechargement.reset();
  if (ctx.req.est_xhr())
    return Reponse::json({{"error", "mise_a_jour_requise"},
                          {"version_min", texte(v.version_min)},
                          {"url_telechargement", texte(v.url_telechargement)}},
                         426);
  return Reponse::html(app.rendre(ctx, "user/mise_a_jour_obligatoire.html",
                                  {{"version_installee", APP_VERSION},
                                   {"version_min", texte(v.version_min)},
                                   {"url_telechargement", texte(v.url_telechargement)}}),
                       426);
}

// ------------------------------------------------------------ binding and session gates

const std::set<std::string>& endpoints_autorises_societe_archivee() {
  static const std::set<std::string> e{
      "societes.dashboard", "societes.entrer_societe", "societes.quitter_societe", "societes.voir_societe",
      "immo.immo_index",    "immo.immo_exporter",      "export_fec.export_fec",   "export_fec.generer",
      "auth.logout",        "serve_logo",              "favicon",                 "static"};
  return e;
}

std::optional<Reponse> synchroniser_binding_societe(SorvaneApp& app, Contexte& ctx) {
  // The progress page of a migration polls while the file cannot be bound.
  if (ctx.endpoint == "static" || ctx.endpoint == "societes.etat_migration" || !ctx.est_authentifie())
    return std::nullopt;
  auto sid = ctx.session.entier("societe_active_id");
  if (!sid) return std::nullopt;
  if (societe_active_bindee(ctx) == sid) return std::nullopt;
  auto registry = registry_de(ctx, *sid);
  if (!registry) {
    retirer_cles_societe(ctx);
    fermer_binding_societe(ctx);
    return std::nullopt;
  }
  // A right withdrawn while the session was open stops here, at the next request.
  if (!peut_ouvrir_societe(ctx, *ctx.current_user, *registry)) {
    retirer_cles_societe(ctx);
    fermer_binding_societe(ctx);
    web::flash(ctx, "Vous n'avez pas accès à cette société.", "danger");
    return std::nullopt;
  }
  // A société entered read only on a full disk takes its lock back as soon as the disk lets it;
  // until then each request reads its file as it stands.
  if (!app.en_ligne && ouverte_en_lecture_seule(ctx, *sid)) {
    switch (reprendre_apres_disque_plein(ctx, *registry, ctx.current_user->id)) {
      case Reprise::Reprise: break;
      case Reprise::DisquePlein:
        if (lier_en_lecture_seule(ctx, *sid)) return std::nullopt;
        retirer_cles_societe(ctx);
        return std::nullopt;
      case Reprise::Occupee: {
        retirer_cles_societe(ctx);
        std::string titulaire = "un autre utilisateur";
        if (auto h = utilisateur_central(ctx.central(), registry->locked_by_id)) titulaire = h->nom_complet();
        web::flash(ctx, "Cette société est actuellement occupée par " + titulaire + ".", "danger");
        if (ctx.req.est_xhr()) return Reponse::json({{"error", "societe_occupee"}}, 409);
        return Reponse::redirection(app.url_for("societes.dashboard"));
      }
    }
  }
  std::optional<int> version;
  try {
    version = rebinder_sur_societe(ctx, *sid);
  } catch (const BaseVersionSuperieureError& e) {
    fermer_binding_societe(ctx);
    retirer_cles_societe(ctx);
    web::flash(ctx,
               "Cette société a été mise à jour par un collègue avec une version plus récente de Sorvane (schéma v" +
                   e.version_base + ", cette installation gère v" + e.version_code +
                   "). Merci de mettre à jour l'application avant de continuer.",
               "danger");
    return Reponse::redirection(app.url_for("societes.dashboard"));
  } catch (const MigrationEnCours& e) {
    if (ctx.req.est_xhr())
      return Reponse::json({{"error", "migration_en_cours"},
                            {"message", "La société est en cours de mise à jour : réessayez dans un instant."}},
                           503);
    // A page asked for is shown once the file is ready; a form posted meanwhile is not replayed.
    std::string suite = ctx.req.methode == "GET"
                            ? cible_requete(ctx)
                            : app.url_for("societes.voir_societe", {{"societe_id", std::to_string(e.societe_id)}});
    return routes::page_migration_societe(ctx, e.societe_id, suite);
  }
  if (version && *version < APP_DB_VERSION_SOCIETE) relever_version_minimale(ctx, ctx.current_user->cabinet_id);
  return std::nullopt;
}

std::optional<Horodatage> lire_iso(const std::string& texte) { return db::texte_vers_horodatage(texte); }

std::optional<Reponse> verifier_session_et_connectivite(SorvaneApp& app, Contexte& ctx) {
  if (!ctx.est_authentifie()) return std::nullopt;
  auto cabinet = cabinet_de(ctx, *ctx.current_user);
  if (!cabinet) return std::nullopt;
  if (cabinet->force_logout_at) {
    auto login_at = ctx.session.texte("login_at");
    std::optional<Horodatage> h = login_at && !login_at->empty() ? lire_iso(*login_at) : std::nullopt;
    if (!h || *h < *cabinet->force_logout_at) {
      web::logout_user(ctx);
      ctx.session.vider();
      if (ctx.req.est_xhr()) return Reponse::json({{"error", "session_invalidee"}}, 401);
      web::flash(ctx, "Votre session a expiré suite à une opération de maintenance. Veuillez vous reconnecter.", "warning");
      return Reponse::redirection(app.url_for("auth.index"));
    }
  }
  if (cabinet->bascule_saas_le || (app.en_ligne && cabinet->desactive_le)) {
    web::logout_user(ctx);
    ctx.session.vider();
    if (ctx.req.est_xhr()) return Reponse::json({{"error", "cabinet_bascule"}}, 401);
    return Reponse::redirection(app.url_for("auth.login_local"));
  }
  if (ctx.blueprint == "admin" || ctx.blueprint == "notifications_plateforme" || ctx.endpoint == "auth.profil")
    return std::nullopt;
  auto sid = ctx.session.entier("societe_active_id");
  if (!sid || ctx.endpoint == "static" || ctx.endpoint == "serve_logo" || ctx.endpoint == "favicon") return std::nullopt;
  auto registry = registry_de(ctx, *sid);
  if (registry && registry->archivee && !endpoints_autorises_societe_archivee().count(ctx.endpoint)) {
    if (ctx.req.est_xhr()) return Reponse::json({{"error", "societe_archivee"}}, 403);
    web::flash(ctx,
               "Cette société est archivée. Seuls sa consultation, l'export FEC et l'export des immobilisations restent "
               "accessibles. Contactez votre administrateur pour la désarchiver.",
               "danger");
    return Reponse::redirection(app.url_for("societes.voir_societe", {{"societe_id", std::to_string(*sid)}}));
  }
  return std::nullopt;
}

void rafraichir_verrou_apres_activite(Contexte& ctx, Reponse& rep) {
  if (!ctx.est_authentifie() || ctx.endpoint == "static" || ctx.endpoint == "societes.quitter_societe") return;
  auto sid = ctx.session.entier("societe_active_id");
  if (!sid || rep.statut < 200 || rep.statut > 399) return;
  // The row read before the view serves, even if the view wrote since: the refresh is made only
  // where the lock is still the user's, which its update checks again. On-line a write of the
  // view would otherwise cost a transaction to read it again.
  auto r = deja_lu<SocieteRegistry>(ctx, ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), *sid, true);
  if (!r) r = registry_de(ctx, *sid);
  // The lock's heartbeat waits for room on a full disk: the page already served must not fail for it.
  try {
    if (r) rafraichir_verrou_societe(ctx, *r, ctx.current_user->id);
  } catch (const std::exception& e) {
    if (!erreurs::disque_plein(e)) throw;
  }
}

// The production board's summary of the société bound to a request that may have changed it
// (any answered post, and the entry into it, which writes its first summary).
void publier_resume_production(Contexte& ctx, Reponse& rep) {
  if (!ctx.est_authentifie() || rep.statut < 200 || rep.statut > 399) return;
  if (ctx.req.methode == "GET" || ctx.req.methode == "HEAD") {
    if (ctx.endpoint != "societes.entrer_societe") return;
  }
  // On-line an entry saved costs a few exchanges with the database, no more: the board finds the
  // entries saved since the summary by their numbers (production::resumes_depasses).
  if (app_de(ctx).en_ligne && ctx.endpoint == "saisie.api_valider_saisie") return;
  // Entering writes the first summary; a write marked it to be read again by the board before
  // its commit (production::autour_d_une_ecriture).
  if (ctx.endpoint == "societes.entrer_societe") production::publier_societe_liee(ctx);
}

// The envelopes of the views, outside a database command: the request's key outermost, then,
// inside it, the production board's mark around the view alone (what runs after the view, the
// key's answer stored included, is never marked).
void envelopper_les_vues(SorvaneApp& app, const std::vector<std::string>& commande) {
  if (est_commande_db(commande)) return;
  idempotence::installer(app);
  app.envelopper_vues(production::autour_d_une_ecriture);
}

// ------------------------------------------------------------ logos

Reponse reponse_logo(const SorvaneApp& app, const std::string& nom) {
  fs::path p = fs::path(app.LOGOS_DIR) / nom;
  if (!fs::is_regular_file(p)) web::abort(404);
  Reponse r;
  r.corps = lire_fichier(p);
  r.type_contenu = "image/png";
  r.passage_direct = true;
  r.entetes.fixer("Cache-Control", "no-cache");
  return r;
}

Reponse serve_logo(SorvaneApp& app, Contexte& ctx) {
  static const std::set<std::string> noms{"Logo ouvert.png", "Logo ouvertn.png", "Logo rabat.png"};
  const auto& nom = ctx.view_args["filename"];
  if (!noms.count(nom)) web::abort(404);
  return reponse_logo(app, nom);
}

// Browsers ask every site for /favicon.ico; a PNG under that name is read as its icon.
Reponse favicon(SorvaneApp& app, Contexte&) { return reponse_logo(app, "Logo ouvert.png"); }

// ------------------------------------------------------------ the factory's parts

// The settings: the configuration read from `env`, the caller's overrides written over it, the
// cookies' flags, the data folders and the log, the templates, static files and logos.
void regler(SorvaneApp& app, const std::optional<std::string>& config_name, const nlohmann::json& surcharges,
            const Config::Environnement& env) {
  std::string nom = nom_configuration(config_name, env);
  app.config = config_par_nom(nom, Config::depuis_environnement(env));
  for (auto it = surcharges.begin(); it != surcharges.end(); ++it) app.config[it.key()] = it.value();
  app.config["APP_VERSION"] = APP_VERSION;
  app.config["MODE_BUREAU"] = env("SORVANE_MODE_BUREAU") == std::optional<std::string>("1");
  // Refused at start when malformed: a wrong list would let clients choose their address.
  app.proxies_confiance = web::ProxiesConfiance::lire(env("SORVANE_PROXY_CONFIANCE").value_or(""));
  if (app.config["MODE_BUREAU"].get<bool>()) {
    app.config["SESSION_COOKIE_SECURE"] = false;
    app.config["REMEMBER_COOKIE_SECURE"] = false;
  }
  for (const char* cle : {"SESSION_COOKIE_SAMESITE", "REMEMBER_COOKIE_SAMESITE"})
    if (!app.config.contains(cle)) app.config[cle] = "Lax";
  if (!app.config.contains("REMEMBER_COOKIE_HTTPONLY")) app.config["REMEMBER_COOKIE_HTTPONLY"] = true;

  const std::string local = app.config["LOCAL_DATA_DIR"].get<std::string>();
  for (const char* cle : {"UPLOAD_FOLDER", "LOCAL_DATA_DIR", "SOCIETES_DATA_DIR"})
    fs::create_directories(app.config[cle].get<std::string>());
  // Whatever a crash left there is gone before a request can come.
  app.travail = std::make_unique<DossierTravail>(local);
  journal::configurer((fs::path(local) / "logs").string(), env("SORVANE_DEBUG") == std::optional<std::string>("1"));
  if (auto n = restreindre_au_proprietaire(local))
    journal::warning("sorvane", "Dossier de données " + local + " : droits resserrés au seul propriétaire (" +
                                    std::to_string(n) + " élément(s) lisible(s) par d'autres comptes).");

  std::string base = basedir();
  app.gabarits.charger((fs::path(base) / "app" / "templates").string());
  app.gabarits.filtre("fmt_m", [](const std::string& texte) { return fmt_m(texte); });
  app.activer_static((fs::path(base) / "static").string());

  app.LOGOS_DIR = fs::absolute(fs::path(base) / "LOGOS").lexically_normal().string();
  app.route("/logos/<filename>", "serve_logo", [&app](Contexte& ctx) { return serve_logo(app, ctx); });
  app.route("/favicon.ico", "favicon", [&app](Contexte& ctx) { return favicon(app, ctx); });
}

// The central database: its handle, and its schema brought up to date unless the command is a
// database one.
void ouvrir_base_centrale(SorvaneApp& app, const Config::Environnement& env, const std::vector<std::string>& commande) {
  // The mode is decided once, before the central handle is opened: on-line it points at the
  // shared database under the requests' role.
  base_centrale::configurer_au_demarrage(app, env);
  if (app.en_ligne) app.ouvriers = web::ouvriers_en_ligne();
  app.annuaire = cellules::Annuaire::depuis_environnement(env);
  if (app.annuaire && !app.en_ligne)
    throw std::runtime_error("SORVANE_ANNUAIRE_URL ne sert qu'au service en ligne (SORVANE_MODE=saas).");

  std::string uri = app.config["SQLALCHEMY_DATABASE_URI"].get<std::string>();
  // Every request holds a connection of the central file from its session's read to its end,
  // through the commit of what it writes in a company file: with fewer connections than the
  // server has workers, requests would wait here for other files' commits, and reach their own
  // file too late to share its sync. A few more for the background tasks.
  db::Base::Options centrale;
  centrale.connexions_max = centrale.inactives_max = static_cast<std::size_t>(web::ouvriers_par_defaut()) + 8;
  centrale.inactivite_max = std::chrono::seconds(30);
  app.base_centrale = app.en_ligne ? base_centrale::base_des_requetes(app) : db::Base::ouvrir(uri, centrale);
  // A cell's request caught by its frozen database is answered as the front takes the cell out.
  if (app.annuaire) cellules::borner_les_requetes(app);
  if (app.en_ligne) {
    app.analyse_ecritures = std::make_unique<db::TravailEnFond>([&app] { base_centrale::analyser_ecritures(app); },
                                                                 "Analyse des tables d'écritures");
    if (!est_commande_db(commande)) {
      base_centrale::initialiser(app, env);
      // Returns to the desktop left under way by a process that is gone are failed before any login.
      retour_local::echouer_abandonnes(*base_centrale::base_admin(app)->emprunter());
      // A cell starts on its own database, with or without its directory: it joins it now, or
      // when it comes back.
      if (app.annuaire) cellules::demarrer_avec_l_annuaire(app, base_centrale::url_saas(env), commande);
    }
  } else if (!est_commande_db(commande)) {
    auto c = app.base_centrale->emprunter();
    db::upgrade(*c, revisions_centrales());
    db::creer_tables_manquantes(*c, tables_centrales());
  }
}

// The hooks of every request: CSRF, errors, login and sessions, the page context, what runs before
// and after each view, the window's loading page and the cell's health address.
void installer_crochets(SorvaneApp& app, const Config::Environnement& env) {
  web::installer_csrf(app);
  if (app.annuaire) {
    // The login and sign-up forms carry a token any cell checks (cellules::jeton_formulaire).
    for (const char* e : {"auth.login_local", "auth.creer_cabinet_local"}) app.exempter_csrf(e);
    app.avant_requete([&app](Contexte& ctx) { return cellules::verifier_formulaire_anonyme(app, ctx); });
    // Each cell's session cookie is its own: a request sent to another cell (a stale routing
    // cookie, a form relayed there) never replaces the one of the cell the user works in.
    app.nom_cookie_session = "session_" + app.annuaire->cellule();
  }
  erreurs::installer(app);
  app.login_view = "auth.index";
  app.login_message = "Veuillez vous connecter pour accéder à cette page.";
  app.login_message_categorie = "warning";
  auto magasin = std::make_shared<MagasinSessionsCentral>();
  app.magasin_sessions(magasin);
  app.fin_requete([magasin](Contexte& ctx) { magasin->oublier(ctx); });
  securite::installer(app);
  app.chargeur_utilisateur([](Contexte& ctx, const std::string& id) -> std::shared_ptr<Utilisateur> {
    std::size_t n = 0;
    int64_t valeur = std::stoll(id, &n);
    if (n != id.size()) throw std::invalid_argument("Identifiant d'utilisateur invalide");
    auto& c = ctx.central();
    // On-line the hooks then read the session's cabinet and société registry row: they go to the
    // database with the user's row, in one exchange.
    // This process keeps those rows while the cabinet's version stays the one it read them at:
    // the version came with the session (or is read first), and only the rows it does not hold
    // go to the database, with the next read.
    if (app_de(ctx).en_ligne)
      if (auto cabinet = ctx.session.entier("cabinet_id"); cabinet && *cabinet > 0) {
        db::anticiper_charger<Cabinet>(c, db::Portee::cabinet(*cabinet), *cabinet);
        if (auto sid = ctx.session.entier("societe_active_id"))
          db::anticiper_charger<SocieteRegistry>(c, db::Portee::cabinet(*cabinet), *sid);
        db::anticiper_charger<Utilisateur>(c, db::Portee::sans_filtre("utilisateur de la session"), valeur);
        c.lire_version_lectures();
      }
    auto u = db::charger<Utilisateur>(c, db::Portee::sans_filtre("utilisateur de la session"), valeur);
    return u ? std::make_shared<Utilisateur>(*u) : nullptr;
  });
  app.processeur_contexte([&app](Contexte& ctx, nlohmann::json& d) { inject_globals(app, ctx, d); });

  app.ENDPOINTS_AUTORISES_VERSION_OBSOLETE = {"admin.admin_dashboard", "admin.cabinet", "auth.index", "auth.logout",
                                              "auth.profil",           "serve_logo",    "favicon",
                                              "static"};
  app.avant_requete([&app](Contexte& ctx) { return servir_page_prechargee(app, ctx); });
  app.avant_requete([&app](Contexte& ctx) { return verifier_version_minimale_requise(app, ctx); });
  app.avant_requete([&app](Contexte& ctx) { return verifier_version_minimale_serveur(app, ctx); });
  // A cabinet served by another cell is sent there before anything of it is read here.
  app.avant_requete([&app](Contexte& ctx) { return cellules::verifier_cellule(app, ctx); });
  app.avant_requete([&app](Contexte& ctx) { return synchroniser_binding_societe(app, ctx); });
  app.avant_requete([&app](Contexte& ctx) { return verifier_session_et_connectivite(app, ctx); });
  app.apres_requete([](Contexte& ctx, Reponse& r) { rafraichir_verrou_apres_activite(ctx, r); });
  app.apres_requete([](Contexte& ctx, Reponse& r) { publier_resume_production(ctx, r); });
  app.apres_requete([&app](Contexte& ctx, Reponse& r) { cellules::poser_cookie_cellule(app, ctx, r); });
  app.apres_requete([&app](Contexte& ctx, Reponse& r) { conserver_messages_si_prechargement(app, ctx, r); });
  app.apres_requete([&app](Contexte& ctx, Reponse& r) { injecter_chargement(app, ctx, r); });
  app.route("/chargement-fenetre", "chargement_fenetre", [&app](Contexte& ctx) { return chargement_fenetre(app, ctx); });
  if (app.en_ligne) {
    cellules::configurer_sante(app, env);
    app.route(cellules::CHEMIN_SANTE, "sante", [&app](Contexte& ctx) { return cellules::sante(app, ctx); });
  }
}

// The blueprints and the envelopes of their views, then the tasks that run in the background.
void enregistrer_vues(SorvaneApp& app, const std::vector<std::string>& commande) {
  routes::enregistrer_blueprints(app);
  envelopper_les_vues(app, commande);
  version_check::demarrer_verification_periodique(app);
  routes::enregistrer_notifications_plateforme(app, app.en_ligne ? "saas" : "local");
  if (!est_commande_db(commande)) journal_audit::demarrer_purge(app);
  if (!est_commande_db(commande)) sauvegarde::demarrer_automatique(app);
  if (!est_commande_db(commande) && !app.config.value("TESTING", false)) controle_ventes::demarrer(app);
}

}  // namespace

std::string cle_session_stockee(const std::string& id) { return jetons::sha256_hex(id); }

// JSON that cannot end a script element: non-ASCII, <, >, & and the apostrophe as \u escapes.
std::string json_pour_script(const nlohmann::json& v) {
  std::string s = v.dump(-1, ' ', true);
  std::string r;
  for (char c : s) {
    switch (c) {
      case '<': r += "\\u003c"; break;
      case '>': r += "\\u003e"; break;
      case '&': r += "\\u0026"; break;
      case '\'': r += "\\u0027"; break;
      default: r += c;
    }
  }
  return r;
}

// ------------------------------------------------------------ the factory

SorvaneApp::SorvaneApp() {
  preparations_entree.push_back(
      {"Paramètres de facturation par défaut non écrits", facturation::assurer_defauts_facturation});
}

std::unique_ptr<SorvaneApp> create_app(const std::optional<std::string>& config_name, const nlohmann::json& surcharges,
                                       const std::vector<std::string>& commande) {
  auto app_ptr = std::make_unique<SorvaneApp>();
  SorvaneApp& app = *app_ptr;

  // Configuration: the environment, where the caller's overrides stand in for variables.
  Config::Environnement env = [&surcharges](const std::string& nom) -> std::optional<std::string> {
    if (surcharges.contains(nom)) {
      const auto& v = surcharges[nom];
      return v.is_string() ? v.get<std::string>() : v.dump();
    }
    return variable_environnement(nom);
  };
  regler(app, config_name, surcharges, env);
  ouvrir_base_centrale(app, env, commande);
  installer_crochets(app, env);
  enregistrer_vues(app, commande);
  return app_ptr;
}

void lire_avec_la_version(const std::string& endpoint, std::function<void(web::Contexte&)> lectures) {
  lectures_avec_la_version()[endpoint] = std::move(lectures);
}

}  // namespace sorvane
