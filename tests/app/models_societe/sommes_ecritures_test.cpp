// The entry counts per journal and day and the simple-entry sums per account and month follow
// every write on an entry (insert of both forms, a change of date, journal, fiscal year, accounts
// or amount, deletion), on both databases; the check reports a summary that drifted; a file of
// the previous version gains them filled from its entries.
#include "app/db/migrations.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/sommes_ecritures.hpp"
#include "app/societes/migrations_societe.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using V = std::vector<std::string>;

class SommesEcritures : public LivresSociete {
 protected:
  // "journal day count" rows of société 1, then "account month debit credit count" rows.
  V jours() {
    V r;
    for (const auto& l : c().lignes("SELECT j.code, e.date_ecriture, e.nb_ecritures FROM ecritures_journalieres e "
                                    "JOIN journaux j ON j.id = e.journal_id WHERE e.societe_id = 1 ORDER BY 2, 1"))
      r.push_back(l.get<std::string>(0) + " " + l.get<std::string>(1) + " " + std::to_string(l.get<int64_t>(2)));
    return r;
  }
  V simples() {
    V r;
    for (const auto& l : c().lignes("SELECT k.numero, s.mois, s.debit, s.credit, s.nb_lignes FROM mouvements_simples s "
                                    "JOIN comptes k ON k.id = s.compte_id WHERE s.societe_id = 1 ORDER BY 2, 1"))
      r.push_back(l.get<std::string>(0) + " " + l.get<std::string>(1) + " " + std::to_string(l.get<int64_t>(2)) + " " +
                  std::to_string(l.get<int64_t>(3)) + " " + std::to_string(l.get<int64_t>(4)));
    return r;
  }
};

TEST_P(SommesEcritures, SuiventChaqueEcriture) {
  auto banque = compte("52100000"), vente = compte("70100000"), achat = compte("60100000");
  auto od = journal("OD"), bq = journal("BQ");
  saisir(od, exercice(), 2024y / 3 / 5, {ligne(achat, 100, 0), ligne(banque, 0, 100)});
  saisir(od, exercice(), 2024y / 3 / 5, {ligne(achat, 40, 0), ligne(banque, 0, 40)});
  auto s = saisir_simple(bq, exercice(), 2024y / 3 / 20, banque, vente, 700);
  saisir_simple(bq, exercice(), 2024y / 3 / 21, banque, std::nullopt, 5);
  // Société 2's entries stay out of société 1's rows.
  auto autre = compte("52100000", p2);
  Journal od2;
  od2.code = "OD";
  od2.libelle = "Opérations diverses";
  ASSERT_TRUE(enregistrer_journal(c(), p2, od2).ok);
  Ecriture e2;
  e2.exercice_id = exercice(2);
  e2.journal_id = od2.id;
  e2.date_ecriture = 2024y / 3 / 20;
  e2.libelle = "Autre société";
  e2.compte_debit_id = autre;
  e2.montant = m(9);
  db::inserer(c(), p2, e2);
  EXPECT_EQ(jours(), (V{"OD 2024-03-05 2", "BQ 2024-03-20 1", "BQ 2024-03-21 1"}));
  EXPECT_EQ(simples(), (V{"52100000 2024-03-01 705 0 2", "70100000 2024-03-01 0 700 1"}));
  EXPECT_EQ(ecarts_mouvements(c(), 1), V{});
  EXPECT_EQ(ecarts_mouvements(c(), 2), V{});

  auto n2025 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  struct Cas {
    const char* quoi;
    const char* sql;
    db::Params params;
    V jours, simples;
  };
  for (const auto& cas : std::vector<Cas>{
           {"montant", "UPDATE ecritures SET montant = ? WHERE id = ?", {int64_t{300}, s.id},
            {"OD 2024-03-05 2", "BQ 2024-03-20 1", "BQ 2024-03-21 1"},
            {"52100000 2024-03-01 305 0 2", "70100000 2024-03-01 0 300 1"}},
           {"autre mois", "UPDATE ecritures SET date_ecriture = ? WHERE id = ?", {db::Valeur(2024y / 4 / 2), s.id},
            {"OD 2024-03-05 2", "BQ 2024-03-21 1", "BQ 2024-04-02 1"},
            {"52100000 2024-03-01 5 0 1", "52100000 2024-04-01 300 0 1", "70100000 2024-04-01 0 300 1"}},
           {"autre journal", "UPDATE ecritures SET journal_id = ? WHERE id = ?", {od, s.id},
            {"OD 2024-03-05 2", "BQ 2024-03-21 1", "OD 2024-04-02 1"},
            {"52100000 2024-03-01 5 0 1", "52100000 2024-04-01 300 0 1", "70100000 2024-04-01 0 300 1"}},
           {"comptes", "UPDATE ecritures SET compte_debit_id = ?, compte_credit_id = ? WHERE id = ?", {achat, banque, s.id},
            {"OD 2024-03-05 2", "BQ 2024-03-21 1", "OD 2024-04-02 1"},
            {"52100000 2024-03-01 5 0 1", "52100000 2024-04-01 0 300 1", "60100000 2024-04-01 300 0 1"}},
           {"autre exercice", "UPDATE ecritures SET exercice_id = ?, date_ecriture = ? WHERE id = ?",
            {n2025, db::Valeur(2025y / 1 / 3), s.id},
            {"OD 2024-03-05 2", "BQ 2024-03-21 1", "OD 2025-01-03 1"},
            {"52100000 2024-03-01 5 0 1", "52100000 2025-01-01 0 300 1", "60100000 2025-01-01 300 0 1"}},
           {"supprimée", "DELETE FROM ecritures WHERE id = ?", {s.id}, {"OD 2024-03-05 2", "BQ 2024-03-21 1"},
            {"52100000 2024-03-01 5 0 1"}},
       }) {
    c().executer(cas.sql, cas.params);
    EXPECT_EQ(jours(), cas.jours) << cas.quoi;
    EXPECT_EQ(simples(), cas.simples) << cas.quoi;
    EXPECT_EQ(ecarts_mouvements(c(), 1), V{}) << cas.quoi;
  }
  c().executer("DELETE FROM ecriture_lignes WHERE societe_id = 1");
  c().executer("DELETE FROM ecritures WHERE societe_id = 1");
  EXPECT_EQ(jours(), V{});
  EXPECT_EQ(simples(), V{});
  EXPECT_EQ(ecarts_mouvements(c(), 2), V{});
}

// A count or a sum that drifted from the entries is reported, and the rebuild puts it right.
TEST_P(SommesEcritures, UnEcartEstSignaleEtReconstruit) {
  auto banque = compte("52100000"), vente = compte("70100000");
  auto od = journal("OD");
  saisir(od, exercice(), 2024y / 3 / 5, {ligne(vente, 0, 100), ligne(banque, 100, 0)});
  saisir_simple(od, exercice(), 2024y / 3 / 6, banque, vente, 50);
  c().executer("UPDATE ecritures_journalieres SET nb_ecritures = 3 WHERE societe_id = 1 AND date_ecriture = ?",
               {db::Valeur(2024y / 3 / 5)});
  c().executer("UPDATE mouvements_simples SET debit = 49 WHERE societe_id = 1 AND compte_id = ?", {banque});
  EXPECT_EQ(ecarts_mouvements(c(), 1).size(), 2u);
  reconstruire_mouvements(c(), 1);
  EXPECT_EQ(ecarts_mouvements(c(), 1), V{});
  EXPECT_EQ(jours(), (V{"OD 2024-03-05 1", "OD 2024-03-06 1"}));
}

SORVANE_SUR_LES_DEUX_BASES(SommesEcritures);

// A file of version 9 (before the summaries) gains them, filled from its entries, and the index
// of the latest entries.
TEST(SommesEcrituresFichierAncien, LaMigrationLesRemplit) {
  db::test::BaseDeTest bd(db::Dialecte::SQLite);
  auto c = bd.base().emprunter();
  db::creer_tables_manquantes(*c, tables_societe());
  Societe s;
  s.id = 1;
  s.cabinet_id = 1;
  s.raison_sociale = "Ancienne";
  creer_societe_fiche(*c, s);
  const auto p = db::Portee::societe(1);
  Exercice e;
  e.code = "2024-2024";
  e.date_debut = 2024y / 1 / 1;
  e.date_fin = 2024y / 12 / 31;
  db::inserer(*c, p, e);
  Compte k;
  k.numero = "52100000";
  k.libelle = "Banque";
  ASSERT_TRUE(creer_compte(*c, p, k).ok);
  Journal j;
  j.code = "BQ";
  j.libelle = "Banque";
  ASSERT_TRUE(enregistrer_journal(*c, p, j).ok);
  for (const char* t : {"ecritures_journalieres", "mouvements_simples"}) c->executer(std::string("DROP TABLE ") + t);
  for (const char* t : {"trg_som_ecritures_ins", "trg_som_ecritures_maj", "trg_som_ecritures_sup"})
    c->executer(std::string("DROP TRIGGER ") + t);
  c->executer("DROP INDEX ix_ecritures_saisies");
  for (int i = 1; i <= 3; ++i)
    c->executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, compte_debit_id, "
                "montant) VALUES (1, ?, ?, ?, 'Simple', ?, ?)",
                {e.id, j.id, db::Valeur(2024y / 5 / i), k.id, int64_t{100} * i});
  db::fixer_version_schema(*c, 9);
  EXPECT_EQ(migrer_base_societe(*c, ""), 9);
  EXPECT_EQ(ecarts_mouvements(*c, 1), V{});
  EXPECT_EQ(c->scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_simples"), 600);
  EXPECT_EQ(c->scalaire<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ix_ecritures_saisies'"), 1);
}

}  // namespace
}  // namespace sorvane::test_societe
