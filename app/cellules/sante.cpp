#include "app/cellules/sante.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/db/reglages.hpp"
#include "app/en_ligne/pools.hpp"

namespace sorvane::cellules {

namespace {

struct Resultat {
  bool base = false;
  std::string erreur;
  // The replica, when the pages read from one: reached, and its lag in seconds.
  bool replique_lue = false;
  double retard_s = 0;
  std::string erreur_replique;
};

// What the probes share with the checks that wait for them; it outlives a probe stuck on a
// frozen server, whatever becomes of the check that started it.
struct Sonde {
  std::mutex verrou;
  std::condition_variable fin;
  bool en_cours = false;
  uint64_t lancees = 0, finies = 0;
  Resultat dernier;
  std::shared_ptr<db::Base> base, replique;
};

Resultat sonder(db::Base& base, db::Base* replique) {
  Resultat r;
  try {
    auto c = base.emprunter();
    c->scalaire<int64_t>("SELECT 1");
    r.base = true;
  } catch (const std::exception& e) {
    r.erreur = e.what();
  }
  if (replique) {
    try {
      auto c = replique->emprunter();
      auto l = c->premiere(
          "SELECT CASE WHEN NOT pg_is_in_recovery() OR pg_last_wal_receive_lsn() IS NOT DISTINCT FROM "
          "pg_last_wal_replay_lsn() THEN 0 ELSE COALESCE(EXTRACT(EPOCH FROM now() - pg_last_xact_replay_timestamp()), 0) "
          "END");
      if (l) {
        r.replique_lue = true;
        r.retard_s = l->get<double>(0);
      }
    } catch (const std::exception& e) {
      r.erreur_replique = e.what();
    }
  }
  return r;
}

std::shared_ptr<Sonde> sonde_de(SorvaneApp& app) {
  static std::mutex verrou;
  static std::shared_ptr<Sonde> s;
  std::lock_guard l(verrou);
  if (!s) {
    s = std::make_shared<Sonde>();
    // A pool of its own: the check never waits behind the requests for a connection, nor takes one of theirs.
    auto d = base_centrale::delais(app);
    d.connexion_s = 2;  // libpq's shortest bound; the check itself waits less
    s->base = base_centrale::base_des_requetes(
        base_centrale::avec_parametre(app.config["SQLALCHEMY_DATABASE_URI"].get<std::string>(), "application_name",
                                      "sorvane-sante"),
        d, app.config.value("DB_COMPTE_REQUETES", std::string()));
    if (auto url = app.config.value("DB_URL_LECTURE", std::string()); !url.empty())
      s->replique = base_centrale::base_des_requetes(
          base_centrale::avec_parametre(url, "application_name", "sorvane-sante"), d,
          app.config.value("DB_COMPTE_REQUETES", std::string()));
  }
  return s;
}

}  // namespace

void configurer_sante(SorvaneApp& app, const Config::Environnement& env) {
  int64_t ms = 1000;
  if (auto t = env("SORVANE_SANTE_DELAI_MS"); t && !t->empty()) {
    auto [fin, ec] = std::from_chars(t->data(), t->data() + t->size(), ms);
    if (ec != std::errc() || fin != t->data() + t->size() || ms < 1)
      throw std::runtime_error("SORVANE_SANTE_DELAI_MS doit être un nombre entier de millisecondes (reçu « " + *t +
                               " ») : serveur non démarré.");
  }
  app.config["SANTE_DELAI_MS"] = ms;
}

namespace {

// Starts a probe unless one runs, and waits for it within the bound, `l` holding the probe's lock:
// whether it answered in time (its answer in s->dernier).
bool sonder_a_temps(SorvaneApp& app, const std::shared_ptr<Sonde>& s, std::unique_lock<std::mutex>& l) {
  const auto delai = std::chrono::milliseconds(app.config.value("SANTE_DELAI_MS", int64_t{1000}));
  if (!s->en_cours) {
    s->en_cours = true;
    ++s->lancees;
    std::thread([s] {
      Resultat r = sonder(*s->base, s->replique.get());
      std::lock_guard g(s->verrou);
      s->dernier = std::move(r);
      s->en_cours = false;
      ++s->finies;
      s->fin.notify_all();
    }).detach();
  }
  // The probe under way, this one or an older one still stuck: its answer within the bound.
  const uint64_t attendue = s->lancees;
  return s->fin.wait_for(l, delai, [&] { return s->finies >= attendue; });
}

}  // namespace

bool base_en_vie(SorvaneApp& app) {
  auto s = sonde_de(app);
  std::unique_lock l(s->verrou);
  return sonder_a_temps(app, s, l) && s->dernier.base;
}

void borner_les_requetes(SorvaneApp& app) {
  auto r = base_centrale::reglages_des_requetes(base_centrale::delais(app),
                                                app.config.value("DB_COMPTE_REQUETES", std::string()));
  r.silence_sondee = SILENCE_SONDEE;
  r.base_repond = [&app] { return base_en_vie(app); };
  db::regler(*app.base_centrale, std::move(r));
}

web::Reponse sante(SorvaneApp& app, web::Contexte&) {
  auto s = sonde_de(app);
  const auto delai = std::chrono::milliseconds(app.config.value("SANTE_DELAI_MS", int64_t{1000}));
  std::unique_lock l(s->verrou);
  const bool a_temps = sonder_a_temps(app, s, l);
  nlohmann::json corps = {{"processus", "ok"}};
  int statut = 200;
  if (!a_temps) {
    corps["base"] = "sans réponse en " + std::to_string(delai.count()) + " ms";
    statut = 503;
  } else if (!s->dernier.base) {
    corps["base"] = "injoignable";
    statut = 503;
  } else {
    corps["base"] = "ok";
  }
  if (s->replique) {
    if (!a_temps) corps["replique"] = "non mesurée";
    else if (!s->dernier.replique_lue) corps["replique"] = "injoignable";
    else corps["replique"] = {{"retard_s", s->dernier.retard_s},
                              {"utilisee", s->dernier.retard_s <= app.config.value("DB_LECTURE_RETARD_MAX", 10)}};
  }
  l.unlock();
  auto r = web::Reponse::json(corps, statut);
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

}  // namespace sorvane::cellules
