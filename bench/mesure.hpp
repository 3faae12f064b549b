// Timing of the benches: the best of five runs after a first one, reported apart (the first
// run warms the caches), in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace sorvane::bench {

inline std::pair<double, double> chrono(const std::function<void()>& f) {
  double premiere = 0, meilleure = 1e300;
  for (int i = 0; i < 6; ++i) {
    auto t = std::chrono::steady_clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (i == 0) premiere = ms;
    else meilleure = std::min(meilleure, ms);
  }
  return {meilleure, premiere};
}

}  // namespace sorvane::bench
