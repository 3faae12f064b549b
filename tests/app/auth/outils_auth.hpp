// What the tests of login and accounts share: an application whose dashboard and société
// entry exist (stand-ins while the real pages are not registered), the flash messages left
// in a session, the recovery code read from a page, and users with a known password.
#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/db/mapper.hpp"
#include "app/securite/limites.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/securite/verification_email.hpp"
#include "app/web/application.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::test {

struct AuthTest : AppTest {
  explicit AuthTest(const nlohmann::json& surcharges = nlohmann::json::object()) : AppTest(surcharges) {
    // Every test posts from the same address: start each one with fresh attempt counts.
    securite::magasin_essais().vider();
    reinit_mdp::limiteur().vider();
    reinit_mdp::limiteur_codes_connexion().vider();
    verification_email::vider_echecs();
    if (!app->a_endpoint("societes.dashboard"))
      app->route("/dashboard", "societes.dashboard", [](web::Contexte&) { return web::Reponse::texte("tableau de bord"); });
    if (!app->a_endpoint("societes.entrer_societe"))
      app->route("/societes/<int:societe_id>/entrer", "societes.entrer_societe",
                 [](web::Contexte&) { return web::Reponse::texte("entrée"); }, {"GET", "POST"});
    // Takes the flash messages out of the session, as a page would show them.
    app->route("/_test/flashes", "_test_flashes",
               [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
  }

  // The flash messages waiting in the client's session: [(catégorie, message)...].
  std::vector<std::pair<std::string, std::string>> flashes(Client& c) {
    std::vector<std::pair<std::string, std::string>> out;
    auto r = c.get("/_test/flashes");
    for (const auto& m : nlohmann::json::parse(r.corps)) out.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
    return out;
  }

  // A user of the cabinet whose password is `mdp` (no key pair yet).
  int64_t utilisateur(int64_t cabinet_id, const std::string& email, const std::string& mdp, bool admin = false,
                      const std::string& prenom = "Awa") {
    int64_t id = creer_utilisateur(cabinet_id, email, admin);
    central().executer("UPDATE utilisateurs SET password_hash = ?, prenom = ? WHERE id = ?",
                       {generer_hash_mot_de_passe(mdp), prenom, id});
    return id;
  }

  // Gives user `id` the password `mdp` under a hash of a form the program accepts and checks in a
  // blink (a PBKDF2 of few rounds): for the cases that try hundreds of logins under a still
  // clock, which then cost the limits they try, not the hashing.
  void hash_rapide(int64_t id, const std::string& mdp) {
    central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_pbkdf2(mdp, 1000), id});
  }

  Utilisateur lire(int64_t id) { return *db::charger<Utilisateur>(central(), db::Portee::sans_filtre("test"), id); }

  int64_t compter(const std::string& sql, const db::Params& p = {}) { return central().scalaire<int64_t>(sql, p); }

  // The actions of the audit journal, oldest first.
  std::vector<std::string> actions_journal() {
    std::vector<std::string> out;
    for (const auto& l : central().lignes("SELECT action FROM journal_audit ORDER BY id")) out.push_back(l[0].comme<std::string>());
    return out;
  }

  // The key-store id of the logged-in session kept on the server, or empty.
  std::string crypto_sid() {
    std::smatch m;
    static const std::regex motif("\"crypto_sid\":\"([0-9a-f]{32})\"");
    std::string tout = sessions_stockees();
    return std::regex_search(tout, m, motif) ? m[1].str() : std::string();
  }

  // Every stored web session, as text.
  std::string sessions_stockees() {
    std::string tout;
    for (const auto& l : central().lignes("SELECT donnees FROM sessions_web")) tout += l[0].comme<std::string>() + "\n";
    return tout;
  }
};

// Page text with the HTML escapes of the templates undone.
inline std::string texte_page(std::string s) {
  const std::pair<const char*, const char*> echappes[] = {{"&#39;", "'"}, {"&#x27;", "'"}, {"&apos;", "'"}, {"&quot;", "\""},
                                                         {"&lt;", "<"},   {"&gt;", ">"},   {"&amp;", "&"}};
  for (const auto& [e, c] : echappes) {
    for (auto p = s.find(e); p != std::string::npos; p = s.find(e, p)) s.replace(p, std::string(e).size(), c);
  }
  return s;
}

// A login post of `email` and `mdp` by browser `c` from client address `adresse`, as the trusted
// proxy names it.
inline web::Reponse connexion_depuis(Client& c, const std::string& adresse, const std::string& email,
                                     const std::string& mdp) {
  web::Requete r;
  r.methode = "POST";
  r.chemin = "/login_local";
  r.adresse_client = adresse;
  r.corps = "email=" + web::encoder_url(email) + "&password=" + web::encoder_url(mdp);
  r.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
  r.analyser_corps();
  return c.envoyer(r);
}

// The recovery code shown in a page, or empty.
inline std::string code_dans(const std::string& page) {
  std::smatch m;
  static const std::regex motif("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}");
  return std::regex_search(page, m, motif) ? m.str() : std::string();
}

}  // namespace sorvane::test
