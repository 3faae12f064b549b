// What the benches of a société's pages start from: the application of the test fixtures on a
// fresh data folder, a cabinet with its administrator, one société (fiscal year 2024) and a
// connection to its desktop file.
#pragma once

#include <memory>
#include <string>

#include "app/socle/config.hpp"
#include "app/db/connexion.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::bench {

struct SocieteBench {
  test::AppTest t;
  int64_t cabinet = t.creer_cabinet();
  int64_t admin = t.creer_utilisateur(cabinet, "bench@cabinet.bj", true);
  int64_t sid = t.creer_societe(cabinet, "Bench SARL");
  std::shared_ptr<db::Base> base = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, sid));
  db::Emprunt c = base->emprunter();
  int64_t ex = c->scalaire<int64_t>("SELECT id FROM exercices LIMIT 1");

  // A client logged in as the administrator, the société open.
  test::Client client() {
    test::Client cl(*t.app);
    t.connecter(cl, admin, sid);
    return cl;
  }
  int64_t compte(const std::string& numero, const std::string& libelle) {
    return c->inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, ?, ?)", {sid, numero, libelle});
  }
};

}  // namespace sorvane::bench
