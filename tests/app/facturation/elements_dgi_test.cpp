// The security elements typed from the DGI's portal against what the société holds: a code given
// once, the invoice's own total, VAT and AIB, its e-MCF's NIM, counters held by no other invoice
// and between those of the invoices confirmed before and after it, a time between its first and
// last confirmations sent (in Benin time, with the clocks' allowance). Elements of a wrong form
// are left to the form checks of their recording.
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

// The société's other invoice of that e-MCF, FA-2024-00012 « 4/12 FV », confirmed an hour before
// this one's confirmation left; `total_max` none: the société holds no other counters.
ConnusDgi connus(std::optional<std::string> nim = "TS01000001", std::optional<std::string> facture_du_code = std::nullopt,
                 std::optional<long long> total_max = 12) {
  ConnusDgi c;
  c.nim = std::move(nim);
  c.facture_du_code = std::move(facture_du_code);
  if (total_max)
    c.autres.push_back({"FA-2024-00012", "4/" + std::to_string(*total_max) + " FV", 4, *total_max, "FV", ENVOYEE - hours(1),
                        ENVOYEE - hours(1)});
  c.confirmation_envoyee_le = ENVOYEE;
  return c;
}

// The same, with FV-2024-00020 « 9/20 FV » whose confirmation left `apres` after this one's
// (before it when negative).
ConnusDgi avec_une_suivante(seconds apres) {
  auto c = connus();
  c.autres.push_back({"FV-2024-00020", "9/20 FV", 9, 20, "FV", ENVOYEE + apres, ENVOYEE + apres});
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
      {"total égal à celui d'une autre facture", elements(CODE, "5/12 FV", "TS01000001"), connus(),
       "Compteurs : le total « 12 » est déjà celui de la facture FA-2024-00012 (« 4/12 FV »)"},
      {"total inférieur à celui d'une facture confirmée avant", elements(CODE, "5/11 FV", "TS01000001"), connus(),
       "Compteurs : le total « 11 » doit dépasser celui de la facture FA-2024-00012 (« 4/12 FV »), confirmée avant"},
      {"compteur du type égal à celui d'une autre facture", elements(CODE, "4/13 FV", "TS01000001"), connus(),
       "Compteurs : le compteur « 4/… FV » est déjà celui de la facture FA-2024-00012"},
      {"compteur du type inférieur à celui d'une facture confirmée avant", elements(CODE, "3/13 FV", "TS01000001"),
       connus(), "Compteurs : le compteur « 3 » doit dépasser celui de la facture FA-2024-00012"},
      {"un autre type compte à part", elements(CODE, "1/13 FA", "TS01000001"), connus(), ""},
      // A sale normalised after this one's answer was lost: the counters lie between the two.
      {"entre une facture confirmée avant et une confirmée après", elements(CODE, "5/13 FV", "TS01000001"),
       avec_une_suivante(minutes(3)), ""},
      {"au-delà d'une facture confirmée après", elements(CODE, "10/21 FV", "TS01000001"), avec_une_suivante(minutes(3)),
       "Compteurs : le total « 21 » doit être inférieur à celui de la facture FV-2024-00020 (« 9/20 FV »), confirmée après"},
      {"compteur du type au-delà d'une facture confirmée après", elements(CODE, "10/19 FV", "TS01000001"),
       avec_une_suivante(minutes(3)), "Compteurs : le compteur « 10 » doit être inférieur à celui de la facture FV-2024-00020"},
      // Confirmations sent within a few seconds may reach the DGI in either order.
      {"confirmations presque simultanées : sans ordre", elements(CODE, "10/21 FV", "TS01000001"),
       avec_une_suivante(seconds(2)), ""},
      {"confirmations presque simultanées : total déjà pris", elements(CODE, "10/20 FV", "TS01000001"),
       avec_une_suivante(seconds(-2)), "Compteurs : le total « 20 » est déjà celui de la facture FV-2024-00020"},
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
      {"dernier envoi, plus l'écart des horloges", elements(CODE, "5/13 FV", "TS01000001", "10:05:00"), connus(), ""},
      {"après le dernier envoi", elements(CODE, "5/13 FV", "TS01000001", "10:05:01"), connus(),
       "Date et heure : la DGI ne peut pas avoir normalisé la facture le 15/03/2024 à 10:05:01, après l'envoi de sa "
       "dernière confirmation le 15/03/2024 à 10:00:00 (heure du Bénin) : ces éléments sont ceux d'une autre vente."},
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

// The portal line's figures are those of the invoice completed, or the line is another sale's:
// refused naming the figure, with both amounts, before anything else is judged.
TEST(ElementsDgi, MontantsDeLaLigneDuPortail) {
  const auto f = [](long long francs) { return Montant::depuis_centimes(francs * 100); };
  const MontantsFacture facture{"FV-2025-00002", f(8966820), f(1367820), Montant{}};
  struct Cas {
    std::string nom;
    std::optional<Montant> total, tva, aib;
    std::string counters;
    std::string attendu;
  };
  const std::vector<Cas> cas{
      {"ceux de la facture", f(8966820), f(1367820), std::nullopt, "5/13 FV", ""},
      {"AIB nulle saisie", f(8966820), f(1367820), Montant{}, "5/13 FV", ""},
      {"total de l'autre vente, nommé avant ses compteurs", f(8955020), f(1366020), std::nullopt, "4/12 FV",
       "Total TTC : la ligne du portail de la DGI porte 8\u00a0955\u00a0020,00, la facture FV-2025-00002 8\u00a0966\u00a0820,00 : ces "
       "éléments sont ceux d'une autre vente."},
      {"même total, autre TVA", f(8966820), f(1367800), std::nullopt, "5/13 FV",
       "TVA : la ligne du portail de la DGI porte 1\u00a0367\u00a0800,00, la facture FV-2025-00002 1\u00a0367\u00a0820,00"},
      {"AIB que la facture n'a pas", f(8966820), f(1367820), f(75990), "5/13 FV",
       "AIB : la ligne du portail de la DGI porte 75\u00a0990,00, la facture FV-2025-00002 0,00"},
  };
  for (const auto& k : cas) {
    auto e = elements(CODE, k.counters, "TS01000001");
    e.total = k.total, e.tva = k.tva, e.aib = k.aib;
    auto c = connus();
    c.facture = facture;
    const auto r = controler_elements_dgi(e, c);
    if (k.attendu.empty()) {
      EXPECT_TRUE(r.ok) << k.nom << " : " << r.message;
    } else {
      EXPECT_FALSE(r.ok) << k.nom;
      EXPECT_EQ(r.message.rfind(k.attendu, 0), 0u) << k.nom << " : " << r.message;
    }
  }
  // An AIB the invoice carries must be typed: none typed is zero.
  auto e = elements(CODE, "5/13 FV", "TS01000001");
  e.total = f(8966820), e.tva = f(1367820);
  auto c = connus();
  c.facture = MontantsFacture{"FV-2025-00003", f(8966820), f(1367820), f(75990)};
  EXPECT_EQ(controler_elements_dgi(e, c).message.rfind("AIB : la ligne du portail de la DGI porte 0,00", 0), 0u);
}

// What an invoice's portal line must carry: the control total of its groups and AIB, its VAT
// without the specific tax, its AIB.
TEST(ElementsDgi, MontantsDeLaFacture) {
  Facture fa;
  fa.numero_interne = "FV-2025-00004";
  fa.total_ht = Montant::depuis_centimes(10000000);
  fa.total_taxes = Montant::depuis_centimes(1800000 + 50000 + 9000);  // VAT 18 000, TS 500 and its VAT 90
  fa.montant_retenues = Montant::depuis_centimes(105000);
  LigneFacture l;
  l.quantite = "1.000";
  l.groupe_fiscal_id = 2;
  l.montant_ttc_ligne = Montant::depuis_centimes(11800000);
  l.ts_montant = Montant::depuis_centimes(50000);
  l.taux_tva_applique = "18.000";
  const auto m = montants_de_la_facture(fa, {l});
  EXPECT_EQ(m.numero, "FV-2025-00004");
  EXPECT_EQ(m.total.centimes(), (118000 + 500 + 90 + 1050) * 100);
  EXPECT_EQ(m.tva.centimes(), 1809000);
  EXPECT_EQ(m.aib.centimes(), 105000);
}
