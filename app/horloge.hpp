// The application's UTC clock, which tests can set: every expiry, delay and date stamp read
// through `maintenant_utc` (app/models/central.hpp) follows it, so that a test reaches "one
// microsecond past the delay" without waiting. Unset, it is the system clock.
//
// Thread safety: one atomic value, read and set from any thread. Tests set it before the
// requests they send and unset it at their end.
#pragma once

#include <optional>

#include "app/db/valeur.hpp"

namespace sorvane::horloge {

// Fixes the current UTC time to `instant` (none: back to the system clock).
void fixer(std::optional<db::Horodatage> instant);
// The fixed time, or none while the system clock runs.
std::optional<db::Horodatage> fixee();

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
