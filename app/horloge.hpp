// The wall clock of the expiries: pending two-factor steps, trusted devices, links, e-mail
// codes, request limits and the time stamps of the central rows. The real clock unless a test
// fixed it, so that a test can stand at T + 3601 s without waiting. Thread-safe.
#pragma once

#include <chrono>
#include <optional>

namespace sorvane::horloge {

// Seconds since the Unix epoch, with their fraction.
double secondes();
// The same as a time point of microseconds.
std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> maintenant();

// Tests: the clock stands at `secondes` until changed; none gives the real clock back.
void fixer(std::optional<double> secondes);
// Tests: moves a fixed clock (fixing it at the real time first when it was not).
void avancer(double secondes);

}  // namespace sorvane::horloge
