#include "app/version_check.hpp"

#include <mutex>

#include "app/db_versioning.hpp"

namespace sorvane::version_check {

namespace {
std::mutex verrou;
Verdict verdict;
}  // namespace

Verdict verifier_version_minimale() {
  std::lock_guard l(verrou);
  return verdict;
}

void enregistrer_reponse(const std::string& version_installee, const std::optional<std::string>& version_min,
                         const std::optional<std::string>& url_telechargement) {
  Verdict v;
  v.version_min = version_min;
  v.url_telechargement = url_telechargement;
  v.a_jour = !version_min || version_str_vers_tuple(version_installee) >= version_str_vers_tuple(*version_min);
  std::lock_guard l(verrou);
  verdict = v;
}

void reinitialiser() {
  std::lock_guard l(verrou);
  verdict = Verdict{};
}

}  // namespace sorvane::version_check
