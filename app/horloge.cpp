#include "app/horloge.hpp"

#include <cmath>
#include <mutex>

namespace sorvane::horloge {

namespace {

std::mutex verrou;
std::optional<double> fixe;

double reelle() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1e6;
}

}  // namespace

double secondes() {
  std::lock_guard l(verrou);
  return fixe ? *fixe : reelle();
}

std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> maintenant() {
  using namespace std::chrono;
  return time_point<system_clock, microseconds>(microseconds(static_cast<int64_t>(std::llround(secondes() * 1e6))));
}

void fixer(std::optional<double> s) {
  std::lock_guard l(verrou);
  fixe = s;
}

void avancer(double s) {
  std::lock_guard l(verrou);
  fixe = (fixe ? *fixe : reelle()) + s;
}

}  // namespace sorvane::horloge
