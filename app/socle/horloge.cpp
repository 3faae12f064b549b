#include "app/socle/horloge.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sorvane::horloge {

namespace {

// Microseconds since the epoch; the lowest value means "not fixed".
constexpr int64_t NON_FIXEE = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> instant_fixe{NON_FIXEE};

int64_t reelle() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t actuelle() {
  const int64_t v = instant_fixe.load();
  return v == NON_FIXEE ? reelle() : v;
}

}  // namespace

db::Horodatage maintenant() { return db::Horodatage(std::chrono::microseconds(actuelle())); }

double secondes() { return static_cast<double>(actuelle()) / 1e6; }

void fixer(std::optional<db::Horodatage> instant) {
  instant_fixe.store(instant ? instant->time_since_epoch().count() : NON_FIXEE);
}

void fixer(double s) { instant_fixe.store(static_cast<int64_t>(std::llround(s * 1e6))); }

std::optional<db::Horodatage> fixee() {
  const int64_t v = instant_fixe.load();
  if (v == NON_FIXEE) return std::nullopt;
  return db::Horodatage(std::chrono::microseconds(v));
}

void avancer(double s) {
  int64_t attendu = instant_fixe.load();
  const int64_t pas = static_cast<int64_t>(std::llround(s * 1e6));
  while (!instant_fixe.compare_exchange_weak(attendu, (attendu == NON_FIXEE ? reelle() : attendu) + pas)) {
  }
}

}  // namespace sorvane::horloge

namespace sorvane::horloge {

db::Horodatage heure_du_benin(db::Horodatage utc) { return utc + std::chrono::hours(1); }

std::string date_heure_benin(db::Horodatage utc) {
  using namespace std::chrono;
  const auto local = floor<minutes>(heure_du_benin(utc));
  const auto jour = floor<days>(local);
  const year_month_day d{jour};
  const hh_mm_ss hms{local - jour};
  char b[32];
  std::snprintf(b, sizeof b, "%02u/%02u/%04d %02d:%02d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()));
  return b;
}

}  // namespace sorvane::horloge
