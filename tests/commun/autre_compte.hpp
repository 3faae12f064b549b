// Another Unix account of the computer, for the tests of a server that answers its own account
// alone: the account is made when missing (useradd, so the tests run as root, as in CI) and a
// request is sent from it with curl (runuser). Where that cannot be done the test fails, saying
// why: a skipped check would let the server answer every account unnoticed.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/commun/outils.hpp"

namespace sorvane::test {

inline constexpr const char* COMPTE_ETRANGER = "sorvane-etranger";

// Empty once the account exists; else why it could not be made. Shared by the tests that run
// side by side, it is made once and kept: removing it under a neighbour would fail its request.
inline std::string preparer_compte_etranger() {
  if (::getpwnam(COMPTE_ETRANGER)) return "";
  if (::geteuid() != 0)
    return std::string("le compte ") + COMPTE_ETRANGER + " manque et seul root peut le créer (useradd) : lancez ce test en root";
  if (executer("command -v useradd").code != 0) return "la commande useradd (paquet passwd) est introuvable";
  Sortie s{-1, {}};
  for (int essai = 0; essai < 50; ++essai) {
    s = executer(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + COMPTE_ETRANGER);
    // 9: made meanwhile by a test beside; 10: the account files were being written by it.
    if (s.code == 0 || s.code == 9 || ::getpwnam(COMPTE_ETRANGER)) return "";
    if (s.code != 10 && s.code != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "useradd a échoué (code " + std::to_string(s.code) + ") : " + s.texte;
}

inline uid_t uid_etranger() {
  const passwd* p = ::getpwnam(COMPTE_ETRANGER);
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}

struct ReponseEtrangere {
  std::string probleme;  // why the request could not be sent; empty when it was
  int statut = 0;        // 0: no answer
  std::string corps;
};

// GET `url` from the other account, through curl.
inline ReponseEtrangere get_d_un_autre_compte(const std::string& url) {
  ReponseEtrangere r;
  if (auto p = preparer_compte_etranger(); !p.empty()) {
    r.probleme = p;
    return r;
  }
  for (const char* outil : {"runuser", "curl"})
    if (executer(std::string("command -v ") + outil).code != 0) {
      r.probleme = std::string("la commande ") + outil + " est introuvable (paquets util-linux, curl)";
      return r;
    }
  // The status on the last line, after the body.
  auto s = executer(std::string("runuser -u ") + COMPTE_ETRANGER + " -- curl -sS --max-time 20 -w '\\n%{http_code}' '" +
                    url + "'");
  auto fin = s.texte.rfind('\n');
  if (fin == std::string::npos) {
    r.probleme = "curl n'a rien rendu (code " + std::to_string(s.code) + ") : " + s.texte;
    return r;
  }
  r.corps = s.texte.substr(0, fin);
  r.statut = std::atoi(s.texte.c_str() + fin + 1);
  return r;
}

}  // namespace sorvane::test
