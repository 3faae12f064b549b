// The application's UTC clock, which tests can set: every expiry, delay and date stamp (pending
// two-factor steps, trusted devices, links, e-mail codes, request limits, the purge of the
// journal, archiving dates, the time stamps of the central rows through `maintenant_utc`) reads
// it, so that a test stands at "T + 3601 s" or "one microsecond past the delay" without waiting.
// Unset, it is the system clock.
//
// Thread safety: one atomic value, read and set from any thread. Tests set it before the
// requests they send and unset it at their end.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/db/valeur.hpp"

namespace sorvane::horloge {

// The current time, to the microsecond.
db::Horodatage maintenant();
// The same in seconds since the Unix epoch, with their fraction.
double secondes();

// Fixes the current UTC time to `instant` (none: back to the system clock).
void fixer(std::optional<db::Horodatage> instant);
// Fixes it to `secondes` since the epoch.
void fixer(double secondes);
// The fixed time, or none while the system clock runs.
std::optional<db::Horodatage> fixee();
// Moves the clock by `secondes` (fixing it at the real time first when it was not).
void avancer(double secondes);

// The wall-clock time in Benin of a stored UTC time: Africa/Porto-Novo keeps UTC+1 all year, with
// no summer time, so users read their times this way whatever zone the server runs in.
db::Horodatage heure_du_benin(db::Horodatage utc);
// The same written "%d/%m/%Y %H:%M" (seconds dropped, not rounded).
std::string date_heure_benin(db::Horodatage utc);

// Sets the clock for the life of the object, then puts the system clock back.
class HorlogeFixee {
 public:
  explicit HorlogeFixee(db::Horodatage instant) { fixer(instant); }
  ~HorlogeFixee() { fixer(std::nullopt); }
  HorlogeFixee(const HorlogeFixee&) = delete;
  HorlogeFixee& operator=(const HorlogeFixee&) = delete;
  void avancer(std::chrono::microseconds duree) { fixer(*fixee() + duree); }
};

}  // namespace sorvane::horloge
