// The rule of the monthly closure of the DGI and the books, over plain records: each kind of
// difference found once and named, the totals of both sides with their gap explained by the
// differences, and the gaps in the e-MCF's counters per NIM.
#include <gtest/gtest.h>

#include "app/facturation/cloture_dgi.hpp"

using namespace sorvane;
using namespace sorvane::facturation;
using namespace std::chrono;

namespace {

Montant m(int64_t francs) { return Montant::depuis_centimes(francs * 100); }
TotauxHtTvaAib t(int64_t ht, int64_t tva, int64_t aib = 0) { return {m(ht), m(tva), m(aib)}; }

FactureDgi facture(int64_t id, const std::string& statut_emecef, TotauxHtTvaAib montants, const std::string& type = "facture",
                   year_month_day date = year{2024} / 3 / 15) {
  FactureDgi f;
  f.id = id;
  f.numero_interne = "FA-2024-" + std::to_string(id);
  f.type_facture = type;
  f.date_facture = date;
  f.statut = "validee";
  f.emecef_statut = statut_emecef;
  f.montants = montants;
  if (statut_emecef == "confirmee") f.code_dgi = "CODE" + std::to_string(id);
  return f;
}

EcritureVente ecriture(int64_t id, std::optional<int64_t> facture_id, TotauxHtTvaAib montants) {
  EcritureVente e;
  e.id = id;
  e.numero = id;
  e.date = year{2024} / 3 / 15;
  e.facture_id = facture_id;
  e.montants = montants;
  return e;
}

TEST(ClotureDgi, ChaqueEcartUneFoisEtLesTotauxLExpliquent) {
  auto a_verifier = facture(6, "a_verifier", t(100, 18));
  auto attente_envoyee = facture(7, "en_attente", t(100, 18));
  attente_envoyee.confirmation_envoyee = true;
  auto simple = facture(10, "non_applicable", t(500, 90));
  std::vector<FactureDgi> factures{
      facture(1, "confirmee", t(10000, 1800, 100)),           // booked as normalised
      facture(2, "confirmee", t(2000, 360)),                   // no entry
      facture(3, "confirmee", t(1000, 180, 10), "avoir"),      // a credit note, booked
      facture(4, "confirmee", t(3000, 540)),                   // booked, then reversed
      facture(5, "annulee", t(4000, 720)),                     // cancelled at the DGI, booked
      a_verifier,
      attente_envoyee,
      facture(8, "en_attente", t(100, 18)),                    // not sent yet: nothing to check
      simple,
      facture(11, "confirmee", t(6000, 1080)),                 // booked for other amounts
      facture(12, "confirmee", t(700, 126), "facture", year{2024} / 2 / 28),  // of February
      facture(13, "annulee", t(900, 162)),                     // booked, then reversed: settled
  };
  std::vector<EcritureVente> ecritures{
      ecriture(101, 1, t(10000, 1800, 100)),
      ecriture(103, 3, t(-1000, -180, -10)),
      ecriture(104, 4, t(3000, 540)),
      ecriture(114, 4, t(-3000, -540)),
      ecriture(105, 5, t(4000, 720)),
      ecriture(109, std::nullopt, t(800, 144)),  // a cash sale typed by hand
      ecriture(110, 10, t(500, 90)),
      ecriture(111, 11, t(6000, 1000)),
      ecriture(112, 12, t(-700, -126)),          // February's sale reversed in March
      ecriture(113, 13, t(900, 162)),
      ecriture(213, 13, t(-900, -162)),
  };
  const auto r = rapprocher(2024, 3, factures, ecritures, {});

  std::vector<std::pair<TypeEcart, int64_t>> trouves;  // the kind, and the invoice or else the entry
  for (const auto& e : r.ecarts) trouves.emplace_back(e.type, e.facture && e.type != TypeEcart::ecriture_sans_facture ? e.facture->id : e.ecriture->id);
  EXPECT_EQ(trouves, (std::vector<std::pair<TypeEcart, int64_t>>{
                         {TypeEcart::confirmee_sans_ecriture, 2},
                         {TypeEcart::confirmee_sans_ecriture, 4},
                         {TypeEcart::a_verifier, 6},
                         {TypeEcart::a_verifier, 7},
                         {TypeEcart::ecriture_sans_facture, 109},
                         {TypeEcart::ecriture_sans_facture, 110},
                         {TypeEcart::ecriture_sans_facture, 112},
                         {TypeEcart::annulee_comptabilisee, 5},
                     }));
  EXPECT_EQ(r.ecarts[4].detail, "Aucune facture de Sorvane ne porte cette pièce : vente saisie à la main.");
  EXPECT_EQ(r.ecarts[5].detail, "Facture FA-2024-10 établie sans normalisation (facturation simple).");
  EXPECT_EQ(r.ecarts[6].detail, "Facture FA-2024-12 du 28/02/2024, normalisée hors de ce mois.");
  EXPECT_EQ(r.ecarts[7].ecriture->id, 105);

  // The DGI's side: the five sales confirmed in March, the credit note counting against them.
  EXPECT_EQ(r.nb_ventes(), 5);
  EXPECT_EQ(r.dgi, t(10000 + 2000 - 1000 + 3000 + 6000, 1800 + 360 - 180 + 540 + 1080, 100 - 10));
  EXPECT_EQ(r.journaux, t(10000 - 1000 + 4000 + 800 + 500 + 6000 - 700, 1800 - 180 + 720 + 144 + 90 + 1000 - 126, 90));
  // The gap is what the differences weigh, plus the sale booked for other amounts.
  TotauxHtTvaAib explique;
  for (const auto& e : r.ecarts) explique += e.montants;
  const auto differente = std::find_if(r.ventes.begin(), r.ventes.end(), [](const auto& v) { return v.montants_differents(); });
  ASSERT_NE(differente, r.ventes.end());
  EXPECT_EQ(differente->facture.id, 11);
  explique += differente->journaux - differente->dgi;
  EXPECT_EQ(r.ecart(), explique);
}

// A typed sale recorded outside e-MECeF is no difference and is listed apart, in the journals'
// total all the same; a typed sale reversed in the month (its piece cancelling out) leaves nothing.
TEST(ClotureDgi, VentesSaisiesHorsEmecefOuContrePassees) {
  auto hors = ecriture(201, std::nullopt, t(800, 144));
  hors.numero_piece = "VC-1";
  hors.hors_emecef = "Vente à une ambassade";
  auto saisie = ecriture(202, std::nullopt, t(500, 90));
  saisie.numero_piece = "VC-2";
  auto contre_passee = ecriture(203, std::nullopt, t(-500, -90));
  contre_passee.numero_piece = "VC-2";
  auto restante = ecriture(204, std::nullopt, t(300, 54));
  restante.numero_piece = "VC-3";
  const auto r = rapprocher(2024, 3, {}, {hors, saisie, contre_passee, restante}, {});
  ASSERT_EQ(r.ecarts.size(), 1u);
  EXPECT_EQ(r.ecarts[0].ecriture->id, 204);
  ASSERT_EQ(r.hors_emecef.size(), 1u);
  EXPECT_EQ(r.hors_emecef[0].hors_emecef, "Vente à une ambassade");
  EXPECT_EQ(r.total_hors_emecef(), t(800, 144));
  EXPECT_EQ(r.journaux, t(1100, 198));
  EXPECT_EQ(r.ecart_restant(), t(300, 54));
}

TEST(ClotureDgi, CompteursSansFactureParNim) {
  struct Cas {
    const char* nom;
    std::vector<CompteurDetenu> compteurs;
    std::vector<std::tuple<std::string, long long, long long>> trous;  // NIM, from, to
  };
  const std::vector<Cas> cas{
      {"suivis", {{"N1", 4, 1, true}, {"N1", 5, 2, true}, {"N1", 6, 3, true}}, {}},
      {"un trou et une plage",
       {{"N1", 3, 1, true}, {"N1", 5, 2, true}, {"N1", 9, 3, true}},
       {{"N1", 4, 4}, {"N1", 6, 8}}},
      // A sale of another month normalised in between holds its counter; those outside the
      // month's range are not looked at.
      {"tenu par une facture d'un autre mois", {{"N1", 3, 1, true}, {"N1", 4, 2, false}, {"N1", 5, 3, true}, {"N1", 1, 4, false}}, {}},
      // Each e-MCF counts on its own (the test one beside the production one).
      {"deux e-MCF",
       {{"TS1", 10, 1, true}, {"PR1", 2, 2, true}, {"TS1", 12, 3, true}, {"PR1", 3, 4, true}},
       {{"TS1", 11, 11}}},
      {"une seule vente", {{"N1", 7, 1, true}}, {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto r = rapprocher(2024, 3, {}, {}, c.compteurs);
    std::vector<std::tuple<std::string, long long, long long>> trous;
    for (const auto& e : r.ecarts) {
      EXPECT_EQ(e.type, TypeEcart::compteurs_manquants);
      EXPECT_TRUE(e.montants.nul());
      trous.emplace_back(e.nim, e.du, e.au);
    }
    EXPECT_EQ(trous, c.trous);
  }
  const auto r = rapprocher(2024, 3, {}, {}, {{"N1", 3, 1, true}, {"N1", 5, 2, true}, {"N1", 9, 3, true}});
  EXPECT_EQ(r.ecarts.at(0).detail, "Compteur total 4 du e-MCF N1 : vente comptée par la DGI qu'aucune facture de la société ne porte.");
  EXPECT_EQ(r.ecarts.at(1).detail,
            "Compteurs totaux 6 à 8 du e-MCF N1 : ventes comptées par la DGI qu'aucune facture de la société ne porte.");
}

}  // namespace

// A sale completed from the DGI's portal with another sale's line: the DGI holds its code for
// other amounts. The month counts the DGI's figures on the DGI's side and names the difference;
// figures that agree, or none known (confirmed by the service), are no difference.
TEST(ClotureDgi, MontantsDeLaDgiContreCeuxDeLaFacture) {
  const auto portail = [](FactureDgi f, int64_t total, int64_t tva, int64_t aib) {
    f.net_a_payer = f.montants.ht + f.montants.tva + f.montants.aib;
    f.total_dgi = m(total), f.tva_dgi = m(tva), f.aib_dgi = m(aib);
    return f;
  };
  auto sans = facture(1, "confirmee", t(10000, 1800));
  sans.net_a_payer = m(11800);
  const std::vector<FactureDgi> factures{
      sans,
      portail(facture(2, "confirmee", t(20000, 3600)), 23600, 3600, 0),
      portail(facture(3, "confirmee", t(7599000, 1367820)), 8955020, 1366020, 0),  // another sale's line
      portail(facture(4, "confirmee", t(1000, 180), "avoir"), 1298, 198, 0),
  };
  const std::vector<EcritureVente> ecritures{ecriture(1, 1, t(10000, 1800)), ecriture(2, 2, t(20000, 3600)),
                                             ecriture(3, 3, t(7599000, 1367820)),
                                             ecriture(4, 4, TotauxHtTvaAib{} - t(1000, 180))};
  const auto r = rapprocher(2024, 3, factures, ecritures, {});
  ASSERT_EQ(r.ecarts.size(), 2u);
  const auto& e = r.ecarts[0];
  EXPECT_EQ(e.type, TypeEcart::montants_dgi_differents);
  ASSERT_TRUE(e.facture);
  EXPECT_EQ(e.facture->id, 3);
  EXPECT_EQ(e.montants, t(10000, 1800)) << "la facture moins la DGI";
  EXPECT_EQ(e.detail.rfind("La DGI détient le code CODE3 pour 8\u00a0955\u00a0020,00 (TVA 1\u00a0366\u00a0020,00, AIB 0,00), la "
                           "facture est de 8\u00a0966\u00a0820,00 (TVA 1\u00a0367\u00a0820,00, AIB 0,00)",
                           0),
            0u)
      << e.detail;
  EXPECT_EQ(r.ecarts[1].facture->id, 4) << "l'avoir, compté en négatif";
  EXPECT_EQ(r.ecarts[1].montants, t(100, 18));
  EXPECT_EQ(libelle_ecart(e.type), "Montants de la DGI différents de la facture");
  // The DGI's side holds what the DGI holds: the month's gap is the differences'.
  EXPECT_EQ(r.dgi, t(10000 + 20000 + 7589000 - 1100, 1800 + 3600 + 1366020 - 198));
  auto expliques = e.montants;
  expliques += r.ecarts[1].montants;
  EXPECT_EQ(r.ecart(), expliques);
  EXPECT_FALSE(comparer_montants_dgi(factures[0]));
  EXPECT_FALSE(comparer_montants_dgi(factures[1]));
}
