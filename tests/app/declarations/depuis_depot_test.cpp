// What changed in a month since a time, on the desktop file and on the on-line database: the
// month's VAT due before and after, and each entry added, changed, deleted, moved out or reversed
// after that time, while what happened before it, in another month, or to the lettering is not.
#include <thread>

#include "app/comptabilite/validation_ecritures.hpp"
#include "app/declarations/depuis_depot.hpp"
#include "app/models/production.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/production/depots_modifies.hpp"
#include "app/socle/horloge.hpp"
#include "tests/app/declarations/outils_declarations.hpp"

using namespace sorvane;
using namespace sorvane::test;
using sorvane::declarations::Changement;

namespace {

template <class F>
struct DepuisDepot : F {};
using Modes = ::testing::Types<DeclarationsTest, DeclarationsEnLigne>;
struct NomsModes {
  template <class T>
  static std::string GetName(int i) {
    return i == 0 ? "Bureau" : "EnLigne";
  }
};
TYPED_TEST_SUITE(DepuisDepot, Modes, NomsModes);

Montant unites(long u) { return Montant::depuis_centimes(u * 100); }

// The history stamps its rows to the second by the database's clock (PostgreSQL rounds to the
// nearest): a time taken well after what was written before, then a second gone by, puts each
// write on its side of it.
db::Horodatage instant_passe() {
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto t = horloge::maintenant();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  return t;
}

TYPED_TEST(DepuisDepot, CeQuiAChangeDansLeMoisApresLeDepot) {
  auto& f = *this;
  f.compte("44310000", "TVA facturée sur ventes");
  f.passer("VT", "2024-03-05", {{"411", 1180000, 0}, {"701", 0, 1000000}, {"44310000", 0, 180000}});
  // Collected 180 000; deductible 18 000 − 1 800 + 90 000 + 180 (the miscellaneous operation).
  EXPECT_EQ(declarations::tva_due_du_mois(f.base(), f.sid, 2024, 3), unites(180000 - 106380));
  const auto depot = instant_passe();
  EXPECT_TRUE(declarations::ecritures_changees_depuis(f.base(), f.sid, 2024, 3, depot).empty());

  const auto ajout = f.passer("ACH", "2024-03-18", {{"601", 10000, 0}, {"44520000", 1800, 0}, {"40110100", 0, 11800}});
  // The invoice's VAT corrected, the credit note moved to April, the service deleted, the
  // miscellaneous operation reversed in March; the April entry changed and a line lettered.
  f.base().executer("UPDATE ecriture_lignes SET debit = ? WHERE ecriture_id = ? AND compte_id = ?",
                    {unites(20000), f.facture, f.tva});
  f.base().executer("UPDATE ecriture_lignes SET credit = ? WHERE ecriture_id = ? AND compte_id = ?",
                    {unites(121000), f.facture, f.fournisseur});
  f.base().executer("UPDATE ecritures SET date_ecriture = '2024-04-02' WHERE id = ?", {f.avoir});
  const auto libelle_service =
      f.base().template scalaire<std::string>("SELECT libelle FROM ecritures WHERE id = ?", {f.service});
  ASSERT_TRUE(supprimer_ecriture(f.base(), f.portee(), f.service));
  const auto cp = contre_passer(f.base(), f.portee(), f.od, {std::chrono::year{2024}, std::chrono::month{3},
                                                             std::chrono::day{28}}, false, std::nullopt);
  ASSERT_TRUE(cp.r.ok) << cp.r.message;
  f.base().executer("UPDATE ecritures SET libelle = 'Avril corrigé' WHERE id = ?", {f.avril});
  f.base().executer("UPDATE ecriture_lignes SET lettrage = 'AA' WHERE ecriture_id = ?", {f.immo});

  // Deductible now 106 380 + 2 000 (invoice) + 1 800 (credit note gone) + 1 800 (new) − 180 (reversal).
  EXPECT_EQ(declarations::tva_due_du_mois(f.base(), f.sid, 2024, 3), unites(180000 - 111800));
  const auto numero = [&](int64_t id) {
    return f.base().template scalaire<std::optional<int64_t>>("SELECT numero FROM ecritures WHERE id = ?", {id});
  };
  using Attendu = std::tuple<int64_t, std::string, Changement, std::optional<int64_t>>;
  std::vector<Attendu> vus;
  for (const auto& e : declarations::ecritures_changees_depuis(f.base(), f.sid, 2024, 3, depot))
    vus.emplace_back(e.id, declarations::libelle_changement(e.quoi), e.quoi, e.numero);
  EXPECT_EQ(vus, (std::vector<Attendu>{{f.facture, "modifiée", Changement::modifiee, numero(f.facture)},
                                       {ajout, "ajoutée", Changement::ajoutee, numero(ajout)},
                                       {f.avoir, "déplacée hors du mois", Changement::sortie, numero(f.avoir)},
                                       {f.service, "supprimée", Changement::supprimee, std::nullopt},
                                       {cp.contre_passation_id, "ajoutée", Changement::ajoutee,
                                        numero(cp.contre_passation_id)}}));
  const auto liste = declarations::ecritures_changees_depuis(f.base(), f.sid, 2024, 3, depot);
  ASSERT_EQ(liste.size(), 5u);
  // Each keeps the date it had in the month and its label, the deleted one from the history.
  EXPECT_EQ(liste[2].date, (std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::month{3}, std::chrono::day{20}}));
  EXPECT_EQ(liste[3].libelle, libelle_service);
  EXPECT_FALSE(liste[3].existe());
  EXPECT_EQ(liste[4].libelle.rfind("Contre-passation de l'écriture", 0), 0u) << liste[4].libelle;
  // The credit note moved in April is a change of April's, beside the entry changed there.
  std::vector<int64_t> avril;
  for (const auto& e : declarations::ecritures_changees_depuis(f.base(), f.sid, 2024, 4, depot)) avril.push_back(e.id);
  EXPECT_EQ(avril, (std::vector<int64_t>{f.avril, f.avoir}));
  // Nothing after now.
  EXPECT_TRUE(declarations::ecritures_changees_depuis(f.base(), f.sid, 2024, 3, instant_passe()).empty());
}

// A month filed and locked at once cannot change; one filed, changed, then locked keeps what
// changed before its lock; a nil return changed shows 0 → the VAT due now.
TYPED_TEST(DepuisDepot, MoisVerrouillesEtNeant) {
  auto& f = *this;
  using std::chrono::year, std::chrono::month, std::chrono::day;
  const std::chrono::year_month_day mars{year{2024}, month{3}, day{1}}, fevrier{year{2024}, month{2}, day{1}};
  const std::chrono::year_month_day depose_le{year{2024}, month{4}, day{10}};
  ASSERT_TRUE(verrouiller_mois(f.base(), f.portee(), f.sid, mars, std::nullopt, "declaration").ok);
  f.base().valider();
  const auto depot = instant_passe();
  EXPECT_THROW(f.base().executer("UPDATE ecritures SET libelle = 'Après le dépôt' WHERE id = ?", {f.facture}),
               std::exception);
  EXPECT_FALSE(declarations::mois_modifie_depuis_depot(f.base(), f.sid, {mars, depose_le, depot, unites(73620)}));

  // February was filed empty (« Néant »), then an entry came, then the month was locked.
  const declarations::DepotTva neant{fevrier, depose_le, depot, Montant{}};
  EXPECT_FALSE(declarations::mois_modifie_depuis_depot(f.base(), f.sid, neant));
  const auto tard = f.passer("ACH", "2024-02-12", {{"601", 10000, 0}, {"44520000", 1800, 0}, {"40110100", 0, 11800}});
  ASSERT_TRUE(verrouiller_mois(f.base(), f.portee(), f.sid, fevrier, std::nullopt, "manuel").ok);
  f.base().valider();
  const auto m = declarations::mois_modifie_depuis_depot(f.base(), f.sid, neant);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->due, unites(-1800));
  ASSERT_EQ(m->ecritures.size(), 1u);
  EXPECT_EQ(m->ecritures[0].id, tard);
  EXPECT_EQ(declarations::phrase_mois_modifie(*m),
            "Modifiée depuis le dépôt du 10/04/2024 : TVA due 0,00 → crédit de 1\u00a0800,00");
  auto inconnue = *m;
  inconnue.depot.due_deposee.reset();
  EXPECT_EQ(declarations::evolution_due(inconnue), "TVA due maintenant crédit de 1\u00a0800,00");
}

// The VAT aid of a month filed by its annex's export: nothing said until its books change, then
// the VAT due filed and now, and the entry added with its link; a month filed nil and changed
// shows 0 → its VAT due; a month not filed says nothing.
TYPED_TEST(DepuisDepot, LAideDuMoisDeposePuisModifie) {
  auto& f = *this;
  using std::chrono::year, std::chrono::month, std::chrono::day;
  auto deposer = [&](std::chrono::year_month_day mois, const char* mode, db::Horodatage le) {
    DepotProduction d;
    d.cabinet_id = f.cabinet;
    d.societe_id = f.sid;
    d.obligation = production::OBLIGATION_TVA;
    d.periode = mois;
    d.mode = mode;
    d.depose_le = {year{2024}, month{4}, day{10}};
    d.tva_due = production::tva_due_au_depot(f.base(), f.sid, mois, mode);
    d.cree_le = le;
    db::inserer(f.t.central(), db::Portee::cabinet(f.cabinet), d);
  };
  auto page = [&](const std::string& mois) {
    auto r = f.client.get("/societes/" + std::to_string(f.sid) + "/declarations?annee=2024&mois=" + mois);
    EXPECT_EQ(r.statut, 200) << r.corps;
    return r.corps;
  };
  const std::chrono::year_month_day mars{year{2024}, month{3}, day{1}}, mai{year{2024}, month{5}, day{1}};
  const auto le = instant_passe();
  deposer(mars, DEPOT_EXPORT, le);
  deposer(mai, DEPOT_NEANT, le);
  EXPECT_EQ(page("3").find("sv-depot-modifie"), std::string::npos);

  // Deductible 106 380 filed as a credit; a purchase of 1 800 of VAT after it.
  const auto ajout = f.passer("ACH", "2024-03-18", {{"601", 10000, 0}, {"44520000", 1800, 0}, {"40110100", 0, 11800}});
  const auto mars_page = page("3");
  EXPECT_EQ(texte_id(mars_page, "sv-depot-modifie-phrase"),
            "Modifiée depuis le dépôt du 10/04/2024 : TVA due crédit de 106\u00a0380,00 → crédit de 108\u00a0180,00");
  const auto numero = f.base().template scalaire<int64_t>("SELECT numero FROM ecritures WHERE id = ?", {ajout});
  EXPECT_NE(mars_page.find("<li data-ecriture=\"" + std::to_string(ajout) + "\"><a href=\"/societes/" +
                           std::to_string(f.sid) + "/saisie?modifier=" + std::to_string(ajout) + "\">brouillard n° " +
                           std::to_string(numero) + "</a> du 18/03/2024 Achat 2024-03-18 : ajoutée</li>"),
            std::string::npos)
      << mars_page;

  // The board's summary, read again at its visit, keeps the month with the VAT due filed and now.
  EXPECT_EQ(f.client.get("/production").statut, 200);
  const auto gardes = production::lire_tva_modifiee(f.t.central().template scalaire<std::string>(
      "SELECT tva_modifiee FROM tableau_production WHERE cabinet_id = ? AND societe_id = ?", {f.cabinet, f.sid}));
  ASSERT_EQ(gardes.size(), 1u);
  EXPECT_EQ(gardes[0].mois, mars);
  EXPECT_EQ(gardes[0].avant, unites(-106380));
  EXPECT_EQ(gardes[0].apres, unites(-108180));
  EXPECT_EQ(gardes[0].ecritures, 1);

  f.passer("ACH", "2024-05-06", {{"601", 10000, 0}, {"44520000", 1800, 0}, {"40110100", 0, 11800}});
  EXPECT_EQ(texte_id(page("5"), "sv-depot-modifie-phrase"),
            "Modifiée depuis le dépôt du 10/04/2024 : TVA due 0,00 → crédit de 1\u00a0800,00");
  // April, changed too, was never filed.
  f.passer("ACH", "2024-04-06", {{"601", 10000, 0}, {"44520000", 1800, 0}, {"40110100", 0, 11800}});
  EXPECT_EQ(page("4").find("sv-depot-modifie"), std::string::npos);
}

}  // namespace
