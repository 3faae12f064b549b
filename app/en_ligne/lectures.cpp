#include "app/en_ligne/lectures.hpp"

#include <map>
#include <mutex>

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/socle/config.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::lectures {

namespace {

// Session keys: when the user last wrote (seconds since the epoch), and the primary's WAL position then.
constexpr const char* ECRIT_LE = "_lecture_ecrit_le";
constexpr const char* LSN_ECRIT = "_lecture_lsn";
// The position in LSN_ECRIT when it could not be read after a write: the next read goes to the
// primary, which gives a position past that write in its place.
constexpr const char* LSN_INCONNU = "inconnue";
// Where the request keeps its replica connection: among the request's rows read once, under a key
// no row takes, so that it is given back with the request.
constexpr const char* CLE_REPLIQUE = "~connexion de la réplique";
constexpr const char* CLE_INSTANTANE = "~connexion de l'instantané";

int64_t secondes_maintenant() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// The replicas' pool of that address, one per process. Its connections name themselves
// `sorvane-lecture` (pg_stat_activity) and prefer a standby among several hosts. With
// `replique` false, the primary's pool of the pages' snapshots: apart from the requests' own,
// so that a request, which holds one of those, never waits for a second from the same pool.
std::shared_ptr<db::Base> pool(const SorvaneApp& app, const std::string& url, bool replique = true) {
  static std::mutex verrou;
  static std::map<std::pair<std::string, bool>, std::shared_ptr<db::Base>> pools;
  std::lock_guard l(verrou);
  auto& b = pools[{url, replique}];
  if (!b) {
    std::string u = base_centrale::avec_parametre(url, "application_name", replique ? "sorvane-lecture" : "sorvane-instantane");
    if (replique) u = base_centrale::avec_parametre(u, "target_session_attrs", "prefer-standby");
    b = base_centrale::base_des_requetes(u, base_centrale::delais(app), app.config.value("DB_COMPTE_REQUETES", std::string()));
  }
  return b;
}

std::string url_lecture(const SorvaneApp& app) { return app.config.value("DB_URL_LECTURE", std::string()); }

}  // namespace

bool page_de_lecture(const web::Contexte& ctx) {
  if (ctx.req.methode != "GET" && ctx.req.methode != "HEAD") return false;
  const std::string& e = ctx.endpoint;
  auto commence = [&](const char* prefixe) { return e.rfind(prefixe, 0) == 0; };
  // The editions and their exports; the review's consultation of accounts and its exports; the
  // FEC export; the booklet's export, which prints several statements. The lettering, the
  // comments and every other page of the review write.
  return commence("etats.") || e == "revision.consultation_index" || e == "revision.consultation_compte" ||
         e == "revision.export_consultation" || commence("export_fec.") || e == "plaquette.exporter_plaquette";
}

namespace {

// The connection this request keeps under `cle`, under the request's tenant; nullptr when none.
db::Connexion* connexion_gardee(web::Contexte& ctx, const char* cle) {
  auto& e = etat_requete(ctx);
  auto it = e.lus.find(cle);
  if (it == e.lus.end()) return nullptr;
  auto& c = **std::any_cast<std::shared_ptr<db::Emprunt>&>(it->second.ligne);
  c.definir_contexte(base_centrale::contexte_de(ctx));
  return &c;
}

}  // namespace

db::Connexion* connexion_replique(web::Contexte& ctx) {
  if (auto* c = connexion_gardee(ctx, CLE_REPLIQUE)) return c;
  auto& e = etat_requete(ctx);
  auto& app = app_de(ctx);
  const std::string url = url_lecture(app);
  if (url.empty() || !app.en_ligne || !page_de_lecture(ctx)) return nullptr;
  // Decided once per request: a request that read from the primary goes on there.
  if (e.lus.count(std::string(CLE_REPLIQUE) + "?")) return nullptr;
  e.lus[std::string(CLE_REPLIQUE) + "?"] = EtatRequeteApp::Lu{0, {}};
  auto ecrit = ctx.session.entier(ECRIT_LE);
  if (ecrit && secondes_maintenant() - *ecrit < app.config.value("DB_LECTURE_APRES_ECRITURE", 5)) return nullptr;
  if (ctx.session.texte(LSN_ECRIT) == LSN_INCONNU) {
    // The primary's position now is past the write whose own was not read.
    try {
      ctx.session.fixer(LSN_ECRIT, ctx.central().scalaire<std::string>("SELECT CAST(pg_current_wal_lsn() AS text)"));
    } catch (const std::exception& ex) {
      journal::warning(base_centrale::LOGGER, std::string("Position WAL non relevée : ") + ex.what());
    }
    return nullptr;
  }
  try {
    auto c = std::make_shared<db::Emprunt>(pool(app, url)->emprunter());
    // Behind: the position the user's last write reached is not replayed yet, or the replica has
    // WAL received and not replayed for longer than the bound. A server out of recovery (a
    // replica promoted) is as current as a primary.
    auto l = (*c)->premiere(
        "SELECT pg_is_in_recovery(), COALESCE(pg_last_wal_replay_lsn() >= CAST(? AS pg_lsn), true), "
        "CASE WHEN pg_last_wal_receive_lsn() IS NOT DISTINCT FROM pg_last_wal_replay_lsn() THEN 0 "
        "ELSE COALESCE(EXTRACT(EPOCH FROM now() - pg_last_xact_replay_timestamp()), 0) END",
        {ctx.session.texte(LSN_ECRIT).value_or("0/0")});
    if (!l) return nullptr;
    if (l->get<bool>(0) &&
        (!l->get<bool>(1) || l->get<double>(2) > app.config.value("DB_LECTURE_RETARD_MAX", 10)))
      return nullptr;
    (*c)->definir_contexte(base_centrale::contexte_de(ctx));
    (*c)->permettre_imbrication(true);
    (*c)->commencer_instantane();
    e.lus[CLE_REPLIQUE] = EtatRequeteApp::Lu{0, c};
    return &**c;
  } catch (const std::exception& ex) {
    journal::warning(base_centrale::LOGGER, std::string("Réplique de lecture indisponible, lecture sur le primaire : ") + ex.what());
    return nullptr;
  }
}

db::Connexion* connexion_instantanee(web::Contexte& ctx) {
  if (auto* c = connexion_gardee(ctx, CLE_INSTANTANE)) return c;
  auto& e = etat_requete(ctx);
  auto& app = app_de(ctx);
  if (!app.en_ligne || !page_de_lecture(ctx)) return nullptr;
  auto c = std::make_shared<db::Emprunt>(pool(app, app.config["SQLALCHEMY_DATABASE_URI"].get<std::string>(), false)->emprunter());
  (*c)->definir_contexte(base_centrale::contexte_de(ctx));
  // A helper of the page that opens its own transaction gets a savepoint inside the snapshot.
  (*c)->permettre_imbrication(true);
  (*c)->commencer_instantane();
  e.lus[CLE_INSTANTANE] = EtatRequeteApp::Lu{0, c};
  return &**c;
}

void instantane_fichier(web::Contexte& ctx, db::Connexion& c) {
  auto& e = etat_requete(ctx);
  if (e.instantane_pris || !e.societe_bindee || !page_de_lecture(ctx) || c.en_transaction()) return;
  auto& app = app_de(ctx);
  {
    // The first opening migrates the file through this connection: the snapshot comes after.
    std::lock_guard l(app.verrou_fichiers_migres);
    if (!app.fichiers_migres.count(Config::chemin_db_societe(app.config, *e.societe_bindee))) return;
  }
  e.instantane_pris = true;
  c.permettre_imbrication(true);
  c.commencer_instantane();
}

void hors_instantane(web::Contexte& ctx, const std::function<void(db::Connexion&)>& travail) {
  auto& e = etat_requete(ctx);
  auto& app = app_de(ctx);
  if (app.en_ligne) {
    // The primary's connection, under the request's tenant: the snapshot's is read only.
    if (e.lus.count(CLE_INSTANTANE) || e.lus.count(CLE_REPLIQUE)) return travail(ctx.central());
    return travail(ctx.societe());
  }
  if (!e.instantane_pris || !e.societe_bindee) return travail(ctx.societe());
  const auto chemin = Config::chemin_db_societe(app.config, *e.societe_bindee);
  auto c = db::Base::pour_uri("sqlite:///" + (e.societe_lecture_seule ? db::uri_fichier_lecture_seule(chemin) : chemin))
               ->emprunter();
  travail(*c);
}

void installer(SorvaneApp& app) {
  app.apres_requete([&app](web::Contexte& ctx, web::Reponse&) {
    if (url_lecture(app).empty() || !app.en_ligne || ctx.req.methode == "GET" || ctx.req.methode == "HEAD" ||
        !ctx.current_user)
      return;
    try {
      ctx.session.fixer(LSN_ECRIT, ctx.central().scalaire<std::string>("SELECT CAST(pg_current_wal_lsn() AS text)"));
      ctx.session.fixer(ECRIT_LE, secondes_maintenant());
    } catch (const std::exception& ex) {
      // Without the position the user reads from the primary until one past his write is known.
      ctx.session.fixer(LSN_ECRIT, LSN_INCONNU);
      ctx.session.fixer(ECRIT_LE, secondes_maintenant());
      journal::warning(base_centrale::LOGGER, std::string("Position WAL non relevée : ") + ex.what());
    }
  });
}

}  // namespace sorvane::lectures
