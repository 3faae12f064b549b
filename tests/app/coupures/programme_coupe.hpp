// The real server program on the data of an in-process test application (its folder on the
// desktop, the shared database on-line), and one form sent to it as a browser does, the program
// then ended by kill -9 a given time after the form left: what a crash in the middle of a request
// leaves in the books.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/securite/mots_de_passe.hpp"
#include "tests/app/service_en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::test::programme {

// The settings of the program on `t`'s data: the shared database of `pg` when `en_ligne`.
inline std::map<std::string, std::string> reglages_de(const AppTest& t, const BaseEnLigne& pg, bool en_ligne) {
  return en_ligne ? reglages_service(pg, t.dossier, fernet::nouvelle_cle_fernet()) : reglages_bureau(t.dossier);
}

// Gives the user `utilisateur_id` the password "secret" and no address left to confirm; his e-mail.
inline std::string preparer_connexion(AppTest& t, int64_t utilisateur_id) {
  t.central().executer("UPDATE utilisateurs SET password_hash = ?, email_a_verifier = ? WHERE id = ?",
                       {generer_hash_mot_de_passe("secret"), false, utilisateur_id});
  return t.central().scalaire<std::string>("SELECT email FROM utilisateurs WHERE id = ?", {utilisateur_id});
}

// Starts the program, logs `email` in, enters `societe`, reads `page` (the form's token), posts
// `champs` to `action` and kills the program `delai` after the form left.
inline void poster_puis_tuer(const std::string& dossier, const std::map<std::string, std::string>& reglages,
                             const std::string& email, int64_t societe, const std::string& page,
                             const std::string& action, const std::vector<std::pair<std::string, std::string>>& champs,
                             std::chrono::milliseconds delai) {
  Serveur s(dossier, reglages);
  Navigateur nav(s.url());
  ASSERT_TRUE(nav.connexion(email, "secret")) << s.journal();
  ASSERT_EQ(nav.entrer(societe), 200) << s.journal();
  nav.get(page);
  std::thread clic([&] {
    try {
      nav.post(action, champs);
    } catch (const Poco::Exception&) {
    }
  });
  std::this_thread::sleep_for(delai);
  s.tuer();
  clic.join();
}

}  // namespace sorvane::test::programme
