// The platform's minimum-version verdict, kept in memory under its own lock. It starts as
// "up to date" and only an explicit answer of the platform changes it: a request never waits on
// the network.
#pragma once

#include <optional>
#include <string>

namespace sorvane::version_check {

struct Verdict {
  bool a_jour = true;
  std::optional<std::string> version_min;
  std::optional<std::string> url_telechargement;
};

Verdict verifier_version_minimale();
// Records the platform's answer: up to date when `version_installee` is at least `version_min`.
void enregistrer_reponse(const std::string& version_installee, const std::optional<std::string>& version_min,
                         const std::optional<std::string>& url_telechargement);
// Back to "up to date" (tests).
void reinitialiser();

}  // namespace sorvane::version_check
