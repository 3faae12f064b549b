#include "app/horloge.hpp"

#include <atomic>
#include <limits>

namespace sorvane::horloge {

namespace {

// Microseconds since the epoch; the lowest value means "not fixed".
constexpr int64_t NON_FIXEE = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> instant_fixe{NON_FIXEE};

}  // namespace

void fixer(std::optional<db::Horodatage> instant) {
  instant_fixe.store(instant ? instant->time_since_epoch().count() : NON_FIXEE);
}

std::optional<db::Horodatage> fixee() {
  int64_t v = instant_fixe.load();
  if (v == NON_FIXEE) return std::nullopt;
  return db::Horodatage(std::chrono::microseconds(v));
}

}  // namespace sorvane::horloge
