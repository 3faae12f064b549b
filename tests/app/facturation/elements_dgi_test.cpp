// The security elements typed from the DGI's portal against what the société holds: a code given
// once, its e-MCF's NIM, a total counter beyond those it holds, a time after the confirmation
// left (in Benin time, with the clocks' allowance). Elements of a wrong form are left to the
// form checks of their recording.
#include <gtest/gtest.h>

#include "app/facturation/elements_dgi.hpp"

using namespace sorvane;
using namespace sorvane::facturation;
using namespace std::chrono;

namespace {

// Confirmation sent at 09:00:00 UTC, 10:00:00 in Benin.
const db::Horodatage ENVOYEE = sys_days(year{2024} / 3 / 15) + hours(9);

ElementsLusDgi elements(const std::string& code, const std::string& counters, const std::string& nim,
                        const std::string& heure = "10:00:05", year_month_day date = year{2024} / 3 / 15) {
  ElementsLusDgi e;
  e.code = code;
  e.counters = counters;
  e.nim = nim;
  e.date = date;
  unsigned h = 0, mi = 0, se = 0;
  std::sscanf(heure.c_str(), "%u:%u:%u", &h, &mi, &se);
  e.heure = hh_mm_ss<seconds>(hours(h) + minutes(mi) + seconds(se));
  return e;
}

ConnusDgi connus(std::optional<std::string> nim = "TS01000001", std::optional<std::string> facture_du_code = std::nullopt,
                 std::optional<long long> total_max = 12) {
  ConnusDgi c;
  c.nim = std::move(nim);
  c.facture_du_code = std::move(facture_du_code);
  c.total_max = total_max;
  if (total_max) c.facture_du_total = "FA-2024-00012", c.compteurs_du_total = std::to_string(*total_max) + "/12 FV";
  c.confirmation_envoyee_le = ENVOYEE;
  return c;
}

const std::string CODE = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";

}  // namespace

TEST(ElementsDgi, ControlesContreLaSociete) {
  struct Cas {
    std::string nom;
    ElementsLusDgi e;
    ConnusDgi c;
    std::string attendu;  // the start of the refusal, empty when accepted
  };
  const std::vector<Cas> cas{
      {"conformes", elements(CODE, "5/13 FV", "TS01000001"), connus(), ""},
      {"NIM en minuscules, code sans tirets", elements("abcdefghijklmnopqrstuvwx", "5/13 FV", "ts01000001"), connus(), ""},
      {"code déjà enregistré", elements(CODE, "5/13 FV", "TS01000001"), connus("TS01000001", "FA-2024-00003"),
       "Code MECeF/DGI : ce code est déjà celui de la facture FA-2024-00003 de cette société"},
      {"code mal formé : laissé au contrôle de forme", elements("ABCD-1234", "5/13 FV", "TS01000001"),
       connus("TS01000001", "FA-2024-00003"), ""},
      {"NIM d'une autre machine", elements(CODE, "5/13 FV", "TS01000002"), connus(),
       "NIM : « TS01000002 » n'est pas celui de la machine e-MECeF de la société (« TS01000001 »)."},
      {"NIM encore inconnu", elements(CODE, "5/13 FV", "TS01000001"), connus(std::nullopt),
       "NIM : celui de la machine e-MECeF de la société n'est pas encore connu."},
      {"NIM mal formé : laissé au contrôle de forme", elements(CODE, "5/13 FV", "TS 01"), connus(), ""},
      {"total égal au plus grand détenu", elements(CODE, "5/12 FV", "TS01000001"), connus(),
       "Compteurs : le total « 12 » doit dépasser celui de la facture FA-2024-00012 (« 12/12 FV »)"},
      {"total inférieur", elements(CODE, "1/1 FV", "TS01000001"), connus(), "Compteurs : le total « 1 »"},
      {"premier total de la société", elements(CODE, "1/1 FV", "TS01000001"), connus("TS01000001", std::nullopt, std::nullopt),
       ""},
      {"compteur de la facture au-delà du total", elements(CODE, "14/13 FV", "TS01000001"), connus(),
       "Compteurs : le compteur de la facture (14) ne peut pas dépasser le total de la machine (13)."},
      {"compteurs mal formés : laissés au contrôle de forme", elements(CODE, "5-13 FV", "TS01000001"), connus(), ""},
      // Benin time: 10:00:00 there is when the confirmation left; five minutes of the clocks'
      // allowance before it.
      {"heure de l'envoi, moins l'écart des horloges", elements(CODE, "5/13 FV", "TS01000001", "09:55:00"), connus(), ""},
      {"avant l'envoi", elements(CODE, "5/13 FV", "TS01000001", "09:54:59"), connus(),
       "Date et heure : la DGI ne peut pas avoir normalisé la facture le 15/03/2024 à 09:54:59, avant l'envoi de sa "
       "confirmation le 15/03/2024 à 10:00:00 (heure du Bénin)."},
      {"la veille", elements(CODE, "5/13 FV", "TS01000001", "10:00:05", year{2024} / 3 / 14), connus(),
       "Date et heure : la DGI ne peut pas avoir normalisé la facture le 14/03/2024"},
      {"heure UTC de l'envoi, lue comme heure du Bénin", elements(CODE, "5/13 FV", "TS01000001", "09:00:00"), connus(),
       "Date et heure :"},
      {"sans heure d'envoi connue", elements(CODE, "5/13 FV", "TS01000001", "00:00:00", year{2020} / 1 / 1),
       [] {
         auto c = connus();
         c.confirmation_envoyee_le.reset();
         return c;
       }(),
       ""},
  };
  for (const auto& k : cas) {
    const auto r = controler_elements_dgi(k.e, k.c);
    if (k.attendu.empty()) {
      EXPECT_TRUE(r.ok) << k.nom << " : " << r.message;
    } else {
      EXPECT_FALSE(r.ok) << k.nom;
      EXPECT_EQ(r.message.rfind(k.attendu, 0), 0u) << k.nom << " : " << r.message;
    }
  }
}
