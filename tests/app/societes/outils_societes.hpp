// What the tests of the société pages share: an application with a cabinet, its administrator
// and a collaborator, the flash messages and the data of a client's session, and the rows a
// test reads back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/db/mapper.hpp"
#include "app/web/application.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::test {

struct SocietesTest : ::testing::Test {
  AppTest t;
  int64_t cabinet = 0, admin = 0, collab = 0;

  explicit SocietesTest(const nlohmann::json& surcharges = nlohmann::json::object()) : t(surcharges) {
    if (!t.app->a_endpoint("auth.index"))
      t.app->route("/", "auth.index", [](web::Contexte&) { return web::Reponse::texte("accueil"); });
    t.app->route("/_test/flashes", "_test_flashes",
                 [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    cabinet = t.creer_cabinet();
    admin = t.creer_utilisateur(cabinet, "admin@cabinet.bj", true);
    collab = t.creer_utilisateur(cabinet, "collab@cabinet.bj");
    t.central().executer("UPDATE utilisateurs SET prenom = 'Koffi', nom = 'Admin' WHERE id = ?", {admin});
    t.central().executer("UPDATE utilisateurs SET prenom = 'Awa', nom = 'Collab' WHERE id = ?", {collab});
  }

  // The messages waiting in the client's session, taken out as a page shows them.
  std::vector<std::string> flashes(Client& c) {
    std::vector<std::string> out;
    for (const auto& m : nlohmann::json::parse(c.get("/_test/flashes").corps)) out.push_back(m[1].get<std::string>());
    return out;
  }
  bool flash_contient(Client& c, const std::string& texte) {
    for (const auto& m : flashes(c))
      if (m.find(texte) != std::string::npos) return true;
    return false;
  }

  // The client's session data, read where the server keeps it.
  nlohmann::json session_de(Client& c) {
    auto l = t.central().premiere("SELECT donnees FROM sessions_web WHERE cle = ?", {cle_session_stockee(c.cookies[t.app->nom_cookie_session])});
    return l ? nlohmann::json::parse(l->get<std::string>(0)) : nlohmann::json::object();
  }

  int64_t compter(const std::string& sql, const db::Params& p = {}) { return t.central().scalaire<int64_t>(sql, p); }

  std::optional<int64_t> verrou(int64_t societe_id) {
    return t.central().scalaire<std::optional<int64_t>>("SELECT locked_by_id FROM societes_registry WHERE id = ?",
                                                         {societe_id});
  }

  // Puts the lock of a société in the hands of `uid`, taken `minutes` ago.
  void verrouiller(int64_t societe_id, int64_t uid, int minutes) {
    t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?",
                         {uid, maintenant_utc() - std::chrono::minutes(minutes), societe_id});
  }
};

inline std::string location(const web::Reponse& r) { return r.entetes.valeur("Location"); }

// Whether the page shows `texte`: as written in a template, or escaped as a value.
inline bool montre(const web::Reponse& r, const std::string& texte) {
  std::string mustache;
  for (char c : texte) {
    switch (c) {
      case '&': mustache += "&amp;"; break;
      case '<': mustache += "&lt;"; break;
      case '>': mustache += "&gt;"; break;
      case '"': mustache += "&quot;"; break;
      case '\'': mustache += "&apos;"; break;
      default: mustache += c;
    }
  }
  for (const auto& forme : {texte, web::echapper_html(texte), mustache})
    if (r.corps.find(forme) != std::string::npos) return true;
  return false;
}

// The text of the element of that id on a page, up to the next tag.
inline std::string texte_id(const std::string& page, const std::string& id) {
  const std::string debut = "id=\"" + id + "\">";
  const auto i = page.find(debut);
  if (i == std::string::npos) return "(absent)";
  const auto j = i + debut.size();
  return page.substr(j, page.find('<', j) - j);
}

}  // namespace sorvane::test
