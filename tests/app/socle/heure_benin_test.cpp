// Stored UTC times as users in Benin read them: one hour ahead all year, across days and years.
#include <gtest/gtest.h>

#include "app/socle/horloge.hpp"

using namespace sorvane;
using namespace std::chrono;

TEST(HeureBenin, UneHeureDAvanceToutLAnnee) {
  struct Cas {
    sys_days jour;
    seconds heure;
    const char* attendu;
  } cas[] = {
      {year{2024} / 12 / 31, hours(23) + minutes(30) + seconds(59), "01/01/2025 00:30"},
      {year{2024} / 2 / 28, hours(23), "29/02/2024 00:00"},
      {year{2024} / 7 / 1, hours(8) + minutes(5), "01/07/2024 09:05"},  // no summer time
      {year{2025} / 3 / 30, hours(0), "30/03/2025 01:00"},
  };
  for (const auto& k : cas)
    EXPECT_EQ(horloge::date_heure_benin(db::Horodatage(k.jour + k.heure)), k.attendu) << k.attendu;
}
