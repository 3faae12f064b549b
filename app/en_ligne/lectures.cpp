#include "app/en_ligne/lectures.hpp"

#include <map>
#include <mutex>

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/pools.hpp"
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

int64_t secondes_maintenant() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// The replicas' pool of that address, one per process. Its connections name themselves
// `sorvane-lecture` (pg_stat_activity) and prefer a standby among several hosts.
std::shared_ptr<db::Base> pool(const SorvaneApp& app, const std::string& url) {
  static std::mutex verrou;
  static std::map<std::string, std::shared_ptr<db::Base>> pools;
  std::lock_guard l(verrou);
  auto& b = pools[url];
  if (!b) {
    std::string u = base_centrale::avec_parametre(url, "application_name", "sorvane-lecture");
    u = base_centrale::avec_parametre(u, "target_session_attrs", "prefer-standby");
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
  // FEC export. The lettering, the comments and every other page of the review write.
  return commence("etats.") || e == "revision.consultation_index" || e == "revision.consultation_compte" ||
         e == "revision.export_consultation" || commence("export_fec.");
}

db::Connexion* connexion_replique(web::Contexte& ctx) {
  auto& e = etat_requete(ctx);
  if (auto it = e.lus.find(CLE_REPLIQUE); it != e.lus.end()) {
    auto& c = **std::any_cast<std::shared_ptr<db::Emprunt>&>(it->second.ligne);
    c.definir_contexte(base_centrale::contexte_de(ctx));
    return &c;
  }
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
    (*c)->grouper_lectures(true);
    (*c)->definir_contexte(base_centrale::contexte_de(ctx));
    e.lus[CLE_REPLIQUE] = EtatRequeteApp::Lu{0, c};
    return &**c;
  } catch (const std::exception& ex) {
    journal::warning(base_centrale::LOGGER, std::string("Réplique de lecture indisponible, lecture sur le primaire : ") + ex.what());
    return nullptr;
  }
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
