// The fixed-asset engine against a société's books: accounts, ledger balances by fiscal year,
// and the depreciation entries posted before a disposal.
#include "app/immobilisations/comptes_immo.hpp"
#include "app/immobilisations/livres_immo.hpp"

#include <cmath>
#include "app/comptabilite/soldes.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using namespace sorvane::immo;

TEST(NumerosImmo, DerivesDuCompteDImmobilisation) {
  // The depreciation number puts an 8 after the leading 2 and keeps eight digits: 24410000 gives
  // 28441000. The charge number appends the four digits after the 2 to 6813, or to 6812 for
  // intangibles: 4410 gives 68134410. Short numbers are padded with zeros and long ones cut first.
  // 231 and 274 get a general charge account instead, and a number outside class 2 has no
  // depreciation account.
  const std::tuple<std::string, std::optional<std::string>, std::string, std::string> cas[] = {
      {"24410000", "28441000", "68134410", "corp"}, {"24420000", "28442000", "68134420", "corp"},
      {"2441", "28441000", "68134410", "corp"},     {"2", "28000000", "68130000", "corp"},
      {"2441000012", "28441000", "68134410", "corp"}, {"231", "28310000", "68130000", "corp"},
      {"21310000", "28131000", "68121310", "incorp"}, {"27400000", "28740000", "68700000", "fin"},
      {"60100000", std::nullopt, "68130100", "corp"}, {"", std::nullopt, "68130000", "corp"},
  };
  for (const auto& [numero, amort, dotation, type] : cas) {
    EXPECT_EQ(numero_amort_cible(numero), amort) << numero;
    EXPECT_EQ(info_dotation(numero).first, dotation) << numero;
    EXPECT_EQ(prefixe_type_immo(numero), type) << numero;
  }
  EXPECT_EQ(info_dotation("27400000").second, "Dotations aux provisions financières");
  EXPECT_EQ(info_dotation("24420000").second, "Dotations aux amortissements des immobilisations corporelles");
}

// Works on real tables through the société fixture; the tests are parameterised and run once for
// each database.
class LivresImmo : public LivresSociete {
protected:
  // Stores the card, unlike a plain struct, so the register can find it. Amounts are in centimes:
  // 1,000,000.00 over 5 years from 15 March 2024, the same plan of 1812 days as in the schedule
  // tests.
  Immobilisation carte(int64_t compte_immo, std::optional<int64_t> amort, std::optional<int64_t> dot,
                       std::string reference = "VH-01") {
    Immobilisation f;
    f.reference = std::move(reference);
    f.designation = "Véhicule utilitaire";
    f.compte_immo_id = compte_immo;
    f.compte_amort_id = amort;
    f.compte_dotation_id = dot;
    f.date_acquisition = 2024y / 3 / 15;
    f.valeur_origine = m(100'000'000);
    f.duree = 5;
    db::inserer(c(), p, f);
    return f;
  }
  // Reads an entry back as account numbers with debit minus credit, so a debit shows as positive
  // and a credit as negative, in the order the lines are returned.
  std::vector<std::pair<std::string, Montant>> lignes(int64_t ecriture_id) {
    std::vector<std::pair<std::string, Montant>> r;
    for (const auto& l : lignes_de_ecriture(c(), p, ecriture_id)) {
      auto compte = db::charger<Compte>(c(), p, l.compte_id);
      r.emplace_back(compte->numero, *l.debit - *l.credit);
    }
    return r;
  }
};

TEST_P(LivresImmo, ComptesTrouvesOuCrees) {
  compte("28400000");
  Compte immo;
  immo.numero = "24410000";
  immo.libelle = "Matériel de transport";
  ASSERT_TRUE(creer_compte(c(), p, immo).ok);
  EXPECT_FALSE(trouver_compte_amort(c(), p, "24410000"));  // a generic 284 is never taken
  // Creates what is missing and returns both accounts; the lookups below must then find these same
  // ids.
  const auto derives = creer_comptes_derives(c(), p, immo);
  ASSERT_TRUE(derives.amort && derives.dotation);
  EXPECT_EQ(derives.amort->numero, "28441000");
  EXPECT_EQ(derives.amort->libelle, "Amortissement de Matériel de transport");
  EXPECT_EQ(derives.dotation->numero, "68134410");
  EXPECT_EQ(trouver_compte_amort(c(), p, "24410000")->id, derives.amort->id);
  EXPECT_EQ(trouver_compte_dotation(c(), p, "24410000")->id, derives.dotation->id);
  EXPECT_EQ(creer_comptes_derives(c(), p, immo).amort->id, derives.amort->id);  // no second account
  EXPECT_FALSE(trouver_compte_amort(c(), p2, "24410000"));  // another société sees nothing

  // Disposal accounts: a sub-account of 812 is taken before creating 81200000.
  const auto sous = compte("81210000");
  // The existing sub-account is returned, so no general account is needed beside it.
  EXPECT_EQ(compte_cession_vnc(c(), p, "24410000")->id, sous);
  const auto rebut = compte_rebut_charge(c(), p);
  ASSERT_TRUE(rebut);
  EXPECT_EQ(rebut->numero, "65400000");
  EXPECT_EQ(rebut->libelle, "Valeurs comptables de cessions courantes d'immobilisations");
  EXPECT_EQ(rebut->type_compte, "Charge");
  EXPECT_EQ(compte_cession_produit(c(), p, "21310000")->numero, "82100000");

  // An inactive account bearing the number comes back as it is.
  Compte inactif;
  inactif.numero = "82600000";
  inactif.libelle = "Ancien libellé";
  inactif.est_actif = false;
  ASSERT_TRUE(creer_compte(c(), p, inactif).ok);
  // The number is already taken, so the inactive account is returned untouched: neither renamed
  // nor reactivated.
  const auto rendu = compte_cession_produit(c(), p, "27100000");
  EXPECT_EQ(rendu->id, inactif.id);
  EXPECT_EQ(rendu->libelle, "Ancien libellé");
  EXPECT_FALSE(*rendu->est_actif);

  compte("2131");
  compte("29100000");
  std::vector<std::string> numeros;
  // Class 2 without the depreciation (28) and provision (29) accounts, in number order.
  for (const auto& k : comptes_immo(c(), p)) numeros.push_back(k.numero);
  EXPECT_EQ(numeros, (std::vector<std::string>{"21310000", "24410000"}));  // 2131 is stored as 21310000
  numeros.clear();
  // The general 28400000 is listed here, although the search by asset account refuses it.
  for (const auto& k : comptes_amort(c(), p)) numeros.push_back(k.numero);
  EXPECT_EQ(numeros, (std::vector<std::string>{"28400000", "28441000"}));
}

TEST_P(LivresImmo, SoldesCumulesParExercice) {
  const auto an = journal("AN");
  const auto ach = journal("ACH");
  const auto immo = compte("24410000");
  const auto amort = compte("28441000");
  const auto fournisseur = compte("48100000");
  const auto dot = compte("68134410");
  const auto ex24 = exercice();
  const auto ex25 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  // Amounts are in centimes, so this is 10,000,000.00. The AN journal carries opening balances,
  // which the functions below keep apart from the movements of the year.
  saisir(an, ex24, 2024y / 1 / 1, {ligne(immo, 1'000'000'000, 0), ligne(fournisseur, 0, 1'000'000'000, 1)});
  saisir(ach, ex24, 2024y / 5 / 1, {ligne(immo, 150'000'000, 0), ligne(fournisseur, 0, 150'000'000, 1)});
  saisir(ach, ex25, 2025y / 5 / 1, {ligne(immo, 200'000'000, 0), ligne(fournisseur, 0, 200'000'000, 1)});
  saisir(an, ex24, 2024y / 1 / 1, {ligne(fournisseur, 300'000'000, 0), ligne(amort, 0, 300'000'000, 1)});
  saisir(ach, ex24, 2024y / 12 / 31, {ligne(dot, 50'000'000, 0), ligne(amort, 0, 50'000'000, 1)});
  saisir(ach, ex24, 2024y / 12 / 31, {ligne(amort, 80'000'000, 0), ligne(fournisseur, 0, 80'000'000, 1)});

  const auto e24 = *db::charger<Exercice>(c(), p, ex24);
  const auto e25 = *db::charger<Exercice>(c(), p, ex25);
  EXPECT_EQ(exercice_precedent(c(), p, e25)->id, ex24);
  EXPECT_FALSE(exercice_precedent(c(), p, e24));
  // 10,000,000 opening + 1,500,000 in 2024 + 2,000,000 in 2025. As 2025 has no opening entry yet,
  // its balance is built from the year before.
  EXPECT_EQ(solde_cumule_fin(c(), p, immo, e25), 13'500'000.0);
  EXPECT_EQ(solde_cumule_debut(c(), p, immo, e25), 11'500'000.0);
  EXPECT_EQ(solde_cumule_debut(c(), p, immo, e24), 10'000'000.0);
  // Balances are debit minus credit, so depreciation is negative: -3,000,000 at the opening, then
  // -500,000 of charge and +800,000 cleared, which makes -2,700,000.
  EXPECT_EQ(solde_cumule_debut(c(), p, amort, e24), -3'000'000.0);
  EXPECT_EQ(solde_cumule_fin(c(), p, amort, e24), -2'700'000.0);
  EXPECT_EQ(dotations_28x_exercice(c(), amort, e24), 500'000.0);  // opening credits and clearing debits aside

  // Once 2025 holds its own opening amount, 2024 is no longer added.
  saisir(an, ex25, 2025y / 1 / 1, {ligne(immo, 1'150'000'000, 0), ligne(fournisseur, 0, 1'150'000'000, 1)});
  // The same totals as before: 11,500,000 opening + 2,000,000 of the year. Adding 2024 again would
  // count its 11,500,000 twice.
  EXPECT_EQ(solde_cumule_fin(c(), p, immo, e25), 13'500'000.0);
  EXPECT_EQ(solde_cumule_debut(c(), p, immo, e25), 11'500'000.0);
}

TEST_P(LivresImmo, DotationsAvantSortie) {
  const auto od = journal("OD");
  const auto f = carte(compte("24410000"), compte("28441000"), compte("68134410"));
  const auto e24 = *db::charger<Exercice>(c(), p, exercice());
  const auto e25 = *db::charger<Exercice>(c(), p, exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31));
  const auto journal_sortie = journal_od(c(), p);
  ASSERT_TRUE(journal_sortie);
  EXPECT_EQ(journal_sortie->id, od);

  // 2024 never received its entry: the catch-up comes first, then the supplementary entry.
  const auto r = passer_dotation_complementaire(c(), p, f, 2025y / 6 / 30, e25, *journal_sortie);
  ASSERT_EQ(r.ecriture_ids.size(), 2u);
  // The two amounts add up to 261,037.53, the depreciation of this plan at 30 June 2025: 292 days
  // in 2024, then 181 of the 365 days of 2025.
  EXPECT_EQ(r.total, 161147.90 + 99889.63);
  const auto rattrapage = *db::charger<Ecriture>(c(), p, r.ecriture_ids[0]);
  EXPECT_EQ(rattrapage.numero_piece, "DOT-2024-2024-VH-01");
  EXPECT_EQ(rattrapage.date_ecriture, 2024y / 12 / 31);
  EXPECT_EQ(rattrapage.exercice_id, e24.id);
  EXPECT_EQ(rattrapage.libelle, "Dotation aux amortissements 2024-2024 — Véhicule utilitaire");
  // The charge account is debited and the depreciation account credited with the same amount.
  EXPECT_EQ(lignes(rattrapage.id),
            (std::vector<std::pair<std::string, Montant>>{{"68134410", m(16'114'790)}, {"28441000", m(-16'114'790)}}));
  const auto complement = *db::charger<Ecriture>(c(), p, r.ecriture_ids[1]);
  EXPECT_EQ(complement.numero_piece, "DOTC-VH-01");
  EXPECT_EQ(complement.date_ecriture, 2025y / 6 / 30);
  EXPECT_EQ(complement.montant, m(9'988'963));

  // The catch-up is not doubled, and a closed year is never caught up.
  EXPECT_TRUE(generer_dotations_exercices_manques(c(), p, f, e25, *journal_sortie).ecriture_ids.empty());
  // Removing both entries leaves 2024 without its charge again. Without this step, the single
  // entry expected below could come from the existing catch-up rather than from the closing of the
  // year.
  for (auto id : r.ecriture_ids) supprimer_ecriture(c(), p, id);
  c().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, e24.id});
  const auto clos = passer_dotation_complementaire(c(), p, f, 2025y / 6 / 30, e25, *journal_sortie);
  EXPECT_EQ(clos.ecriture_ids.size(), 1u);
  EXPECT_EQ(clos.total, 99889.63);

  // Nothing to post on a card without depreciation.
  auto sans = carte(f.compte_immo_id, f.compte_amort_id, f.compte_dotation_id, "VH-02");
  // Changed on the object only, not in the table: the decision follows the card that is passed in.
  sans.methode = "non_amortissable";
  EXPECT_TRUE(passer_dotation_complementaire(c(), p, sans, 2025y / 6 / 30, e25, *journal_sortie).ecriture_ids.empty());
}

TEST_P(LivresImmo, RefusAvantSortie) {
  auto f = carte(compte("24410000"), compte("28441000"), compte("68134410"));
  f.date_acquisition = 2021y / 3 / 1;
  exercice_de("2021", 2021y / 1 / 1, 2021y / 12 / 31);
  exercice_de("2022", 2022y / 1 / 1, 2022y / 12 / 31);
  // 2023 is missing between the years on file. The disposal is refused because the charge of that
  // year would have no fiscal year to go into.
  EXPECT_EQ(erreur_exercices_sortie(c(), p, f, 2024y / 6 / 1),
            "Il manque un exercice entre le 31/12/2022 et le 01/01/2024 : créez-le avant la sortie, sinon sa "
            "dotation ne peut pas être passée.");
  // One day before the acquisition is refused; the acquisition day itself is accepted below.
  EXPECT_EQ(erreur_exercices_sortie(c(), p, f, 2021y / 2 / 28),
            "La date de sortie ne peut pas être antérieure à la date d'acquisition.");
  EXPECT_FALSE(erreur_exercices_sortie(c(), p, f, 2021y / 3 / 1));
  f.date_acquisition = 2024y / 2 / 1;  // 2022 ends before the acquisition: no hole
  EXPECT_FALSE(erreur_exercices_sortie(c(), p, f, 2024y / 6 / 1));

  // A piece number that cannot be stored whole is refused before anything is written.
  const std::string longue(46, 'R');
  const auto e24 = *db::charger<Exercice>(c(), p, exercice());
  f.reference = longue;
  EXPECT_EQ(refus_pieces_sortie(c(), p, f, e24),
            "La pièce « DOTC-" + longue + " » dépasse les 50 caractères d'un numéro de pièce : raccourcissez la "
            "référence « " + longue + " » de l'immobilisation.");
  f.reference = std::string(45, 'R');
  EXPECT_FALSE(refus_pieces_sortie(c(), p, f, e24));
}

// A vehicle taken over with the firm's balance (journal RBAL): the depreciation of the years
// before is where the year starts, not a charge of the year; the register then agrees with the
// books to the centime.
TEST_P(LivresImmo, RepriseEnRbalPointDeDepartDuRegistre) {
  const auto rbal = journal("RBAL");
  const auto od = journal("OD");
  const auto immo = compte("24410000");
  const auto amort = compte("28441000");
  const auto dot = compte("68134410");
  const auto capital = compte("10100000");
  exercice_de("2022-2022", 2022y / 1 / 1, 2022y / 12 / 31, true);
  exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31, true);
  const auto ex24 = exercice();
  // Stored with the fixture's date first, then moved to 2022 and saved: the register is given no
  // card and works from the tables, so a change kept in memory would not reach it.
  auto f = carte(immo, amort, dot, "VH-RB");
  f.date_acquisition = 2022y / 1 / 1;
  db::mettre_a_jour(c(), p, f);
  const auto e24 = *db::charger<Exercice>(c(), p, ex24);
  auto registre = [&] { return calculer_registre(c(), p, e24); };
  // What the card says was depreciated before 2024 and in 2024.
  const auto fiche = registre();
  ASSERT_EQ(fiche.lignes.size(), 1u);
  // Rounded to whole centimes, since truncating a double could lose one and create a gap with the
  // books.
  const auto avant = static_cast<int64_t>(std::llround(fiche.lignes[0].cumul_amort_fiche_debut * 100));
  const auto annee = static_cast<int64_t>(std::llround((fiche.lignes[0].cumul_amort_fiche_fin - fiche.lignes[0].cumul_amort_fiche_debut) * 100));
  ASSERT_GT(avant, 0);
  // Capital takes the difference between the asset and its past depreciation, so the entry
  // balances.
  saisir(rbal, ex24, 2024y / 1 / 1, {ligne(immo, 100'000'000, 0), ligne(amort, 0, avant, 1), ligne(capital, 0, 100'000'000 - avant, 2)});
  saisir(od, ex24, 2024y / 12 / 31, {ligne(dot, annee, 0), ligne(amort, 0, annee, 1)});
  const auto r = registre();
  ASSERT_EQ(r.lignes.size(), 1u);
  EXPECT_EQ(r.lignes[0].ecart_immo, 0.0);
  // Holds only if the RBAL credit counts as opening depreciation; taken as a movement of the year,
  // it would leave the opening short by avant.
  EXPECT_EQ(r.lignes[0].ecart_amort_debut, 0.0);
  EXPECT_EQ(r.lignes[0].ecart_amort_fin, 0.0);
  // Only the year-end charge: the credit taken over through RBAL must stay out of this figure.
  EXPECT_EQ(r.lignes[0].dot_compta_28x, static_cast<double>(annee) / 100);
  EXPECT_EQ(r.nb_ecarts, 0);
  EXPECT_FALSE(r.alerte_681);
}

// TEST_P bodies run only once they are instantiated; this does it for both databases.
SORVANE_SUR_LES_DEUX_BASES(LivresImmo);

}  // namespace
}  // namespace sorvane::test_societe
