// What the tests of the administration pages and of the audit journal share: an application
// with a cabinet, its administrator and a collaborator, the flash messages left in a session,
// and the journal rows read back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/db/mapper.hpp"
#include "app/socle/horloge.hpp"
#include "app/web/application.hpp"
#include "tests/fixtures/deux_centrales.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::test {

struct AdminApp : AppTest {
  int64_t cabinet = 0, admin = 0, collab = 0;

  explicit AdminApp(const nlohmann::json& surcharges = nlohmann::json::object()) : AppTest(surcharges) {
    app->route("/_test/flashes", "_test_flashes",
               [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    cabinet = creer_cabinet("Cabinet Lumière");
    admin = creer_utilisateur(cabinet, "admin@lumiere.bj", true);
    collab = creer_utilisateur(cabinet, "collab@lumiere.bj");
    central().executer("UPDATE utilisateurs SET prenom = 'Koffi', nom = 'Admin' WHERE id = ?", {admin});
    central().executer("UPDATE utilisateurs SET prenom = 'Awa', nom = 'Collab' WHERE id = ?", {collab});
  }

  // The flash messages waiting in the client's session: [(catégorie, message)...].
  std::vector<std::pair<std::string, std::string>> flashes(Client& c) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : nlohmann::json::parse(c.get("/_test/flashes").corps))
      out.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
    return out;
  }

  int64_t compter(const std::string& sql, const db::Params& p = {}) { return central().scalaire<int64_t>(sql, p); }

  // The journal's rows of one action, oldest first: (cible, details, email).
  struct Entree {
    std::optional<std::string> cible, details, email;
    std::optional<int64_t> utilisateur_id;
  };
  std::vector<Entree> entrees(const std::string& action) {
    std::vector<Entree> out;
    for (const auto& l : central().lignes(
             "SELECT cible, details, email, utilisateur_id FROM journal_audit WHERE action = ? ORDER BY id", {action}))
      out.push_back({l.get<std::optional<std::string>>(0), l.get<std::optional<std::string>>(1),
                     l.get<std::optional<std::string>>(2), l.get<std::optional<int64_t>>(3)});
    return out;
  }
};

// An administration test run once per central database.
using AdminDialectes = SurLesDeuxCentrales<AdminApp>;

// The on-line service on its shared database, with a second cabinet beside the first.
struct AdminEnLigne : ::testing::Test {
  BaseEnLigne base;
  AdminApp t{base.surcharges()};
  void SetUp() override { SORVANE_EXIGER_PG(base); }
};

inline std::string location(const web::Reponse& r) { return r.entetes.valeur("Location"); }

inline db::Horodatage instant(const char* texte) { return *db::texte_vers_horodatage(texte); }

}  // namespace sorvane::test
