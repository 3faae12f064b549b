// Payroll tables: scales in force at a date, employees, payslips and their lines, counters.
#include "tests/app/models_societe/outils_societe.hpp"
#include "tests/commun/elements.hpp"

using sorvane::test::premier_de;

namespace sorvane::test_societe {
namespace {

// Adds short insert helpers for the tests that need tables; the rules that work on plain objects
// are tested with TEST and open no database. The helpers call db::inserer without catching
// anything, which lets a test expect db::ErreurBase from a duplicate.
class Paie : public FichierSociete {
protected:
  // The JSON is stored as given, without parsing, so a test can also store broken text.
  ParametrePaie version(const Portee& portee, const std::string& type, year_month_day effet, const std::string& json) {
    ParametrePaie v;
    v.type_parametre = type;
    v.date_effet = effet;
    v.donnees_json = json;
    db::inserer(c(), portee, v);
    return v;
  }
  Salarie salarie(const std::string& nom = "Adjovi") {
    Salarie s;
    s.nom = nom;
    s.date_entree = 2024y / 1 / 1;
    db::inserer(c(), p, s);
    return s;
  }
  BulletinPaie bulletin(std::int64_t salarie_id, year_month_day debut, year_month_day fin,
                        const std::string& statut = "brouillon") {
    BulletinPaie b;
    b.salarie_id = salarie_id;
    b.periode_debut = debut;
    b.periode_fin = fin;
    b.statut = statut;
    db::inserer(c(), p, b);
    return b;
  }
};
SORVANE_SUR_LES_DEUX_BASES(Paie);

TEST_P(Paie, BaremeEnVigueurALaDateDeFinDePeriode) {
  auto v2024 = version(p, "taux_cnss", 2024y / 1 / 1, R"({"salarial": 3.6, "patronal": 15.4})");
  auto v2025 = version(p, "taux_cnss", 2025y / 1 / 1, R"({"salarial": 4.0, "patronal": 16.0})");
  // Two decoys follow. On 2024-12-31 this other scale, effective in June, and the version of
  // société 2, effective on 1 December, are both more recent than v2024, so a lookup that ignored
  // the type or the scope would pick one of them.
  version(p, "bareme_its", 2024y / 6 / 1, R"({"exoneration_base": 60000.0, "tranches": []})");
  version(p2, "taux_cnss", 2024y / 12 / 1, R"({"salarial": 9.9, "patronal": 9.9})");
  struct Cas {
    year_month_day date;
    std::optional<std::int64_t> attendu;
  };
  // A version applies from its own date, inclusive, until the day before the next: 2024-12-31
  // still gives v2024 and 2025-01-01 gives v2025. Before the first version there is none.
  for (const auto& cas : std::vector<Cas>{{2023y / 12 / 31, std::nullopt},
                                          {2024y / 1 / 1, v2024.id},
                                          {2024y / 12 / 31, v2024.id},
                                          {2025y / 1 / 1, v2025.id},
                                          {2025y / 1 / 31, v2025.id}}) {
    auto v = ParametrePaie::get_parametre_actif(c(), p, "taux_cnss", cas.date);
    EXPECT_EQ(v ? std::optional<std::int64_t>(v->id) : std::nullopt, cas.attendu) << db::date_vers_texte(cas.date);
  }
  EXPECT_EQ(ParametrePaie::get_parametre_actif(c(), p, "taux_cnss", 2025y / 1 / 31)->donnees()["salarial"], 4.0);
  auto h = ParametrePaie::historique(c(), p, "taux_cnss");
  ASSERT_EQ(h.size(), 2u);
  // The history runs from newest to oldest, and the size of 2 shows that the decoys are left out.
  EXPECT_EQ(h[0].id, v2025.id);
  // One version per scale and date.
  EXPECT_THROW(version(p, "taux_cnss", 2025y / 1 / 1, "{}"), db::ErreurBase);
  // Bad JSON passes the insert and only fails when donnees() parses it.
  auto invalide = version(p, "smig", 2024y / 1 / 1, "pas du json");
  EXPECT_THROW(invalide.donnees(), nlohmann::json::parse_error);
}

TEST_P(Paie, ConformiteParDefautExigee) {
  EXPECT_TRUE(cnss_ifu_obligatoires(c(), p));
  // The function takes no date, so the version starts far enough back to be in force whenever the
  // test runs.
  version(p, "conformite", 2000y / 1 / 1, R"({"cnss_ifu_obligatoires": false})");
  EXPECT_FALSE(cnss_ifu_obligatoires(c(), p));
  // Société 2 has no version of its own and keeps the default, true.
  EXPECT_TRUE(cnss_ifu_obligatoires(c(), p2));
}

TEST(TrancheIts, LargeurOuPlafond) {
  EXPECT_EQ(largeur_tranche_its(nlohmann::json::parse(R"({"plafond": 90000, "taux": 10})")), 90000.0);
  // The width wins over the ceiling when both are given: 50000, not 1.
  EXPECT_EQ(largeur_tranche_its(nlohmann::json::parse(R"({"largeur": 50000, "plafond": 1})")), 50000.0);
  // A width that is present but null gives no value; it does not fall back on the ceiling of
  // 90000.
  EXPECT_FALSE(largeur_tranche_its(nlohmann::json::parse(R"({"largeur": null, "plafond": 90000})")));
}

TEST(LignePaieRegle, HeuresEtTaux) {
  struct Cas {
    // Hours are decimal text, as on the payslip line, and may be absent.
    std::optional<std::string> quantite;
    std::optional<std::int64_t> taux, montant;  // centimes
    std::optional<std::int64_t> taux_attendu;
    std::int64_t montant_attendu;
  };
  // Hours with a rate set the amount; hours with only an amount set the rate. A derived rate never
  // feeds back into the amount: the last row keeps 1000.00, although 3 × 333.33 is 999.99. Without
  // hours, or with zero hours, nothing changes, which also avoids a division by zero.
  for (const auto& cas : std::vector<Cas>{
           {"10", 125000, 0, 125000, 1250000},           // 10 h × 1250 = 12500
           {"8", std::nullopt, 1000000, 125000, 1000000},  // 10000 over 8 h: 1250 an hour
           {std::nullopt, std::nullopt, 500000, std::nullopt, 500000},
           {"0", 125000, 700000, 125000, 700000},         // no hours: the amount stays
           {"1.5", 33333, 0, 33333, 50000},               // 499.995 rounds to 500.00
           {"3", std::nullopt, 100000, 33333, 100000}}) {  // 1000 / 3 = 333.33
    LignePaie l;
    l.libelle = "Ligne";
    l.quantite = cas.quantite;
    if (cas.taux) l.taux_horaire = m(*cas.taux);
    l.montant = m(cas.montant.value_or(0));
    appliquer_heures_taux(l);
    EXPECT_EQ(l.montant, m(cas.montant_attendu)) << cas.quantite.value_or("-");
    // Compared as optionals, so a rate left empty is not confused with a rate of 0.
    EXPECT_EQ(l.taux_horaire ? std::optional<std::int64_t>(l.taux_horaire->centimes()) : std::nullopt,
              cas.taux_attendu);
  }
}

TEST(ProprietesPaie, ValeursDerivees) {
  Salarie s;
  s.nom = "Adjovi";
  EXPECT_EQ(s.nom_complet(), "Adjovi");
  s.prenoms = "Koffi  Jean";
  // The double space inside the first names is kept as typed.
  EXPECT_EQ(s.nom_complet(), "Adjovi Koffi  Jean");
  EXPECT_FALSE(s.salaire_base_mensuel());
  s.taux_horaire = m(30000);
  // 300.00 × 173.33 hours is 51999, but the product in floating point lands just above it.
  // EXPECT_EQ compares exactly, so rounding the result or changing the order of the calculation
  // could fail here.
  EXPECT_EQ(s.salaire_base_mensuel(), 51999.00000000001);
  EXPECT_FALSE(s.est_sorti());
  s.date_sortie = 2030y / 1 / 1;
  // A leaving date in 2030 counts even when the test runs before that day: having a date is
  // enough.
  EXPECT_TRUE(s.est_sorti());

  LignePaie l;
  l.montant = m(150000);
  l.sens = "retenue";
  EXPECT_EQ(l.montant_signe(), -1500.0);
  // The comparison is case-sensitive: with a capital letter the line is no longer a deduction and
  // counts as positive.
  l.sens = "Retenue";
  EXPECT_EQ(l.montant_signe(), 1500.0);

  CompteurConge cc;
  EXPECT_EQ(cc.solde(), 0.0);
  cc.jours_reportes = "2.50";
  cc.jours_acquis = "10.00";
  cc.jours_pris = "4.00";
  // Carried over plus acquired minus taken: 2.50 + 10.00 - 4.00 = 8.50.
  EXPECT_EQ(cc.solde(), 8.5);
  // A missing carry-over counts as 0, and the balance may go negative: 10.00 - 15.50 = -5.50.
  cc.jours_reportes.reset();
  cc.jours_pris = "15.50";
  EXPECT_EQ(cc.solde(), -5.5);

  BulletinPaie b;
  EXPECT_TRUE(b.est_modifiable());
  // Besides the validated status, a different spelling or an empty status also locks the payslip.
  for (const char* statut : {"valide", "VALIDE", ""}) {
    b.statut = statut;
    EXPECT_FALSE(b.est_modifiable()) << statut;
  }
}

TEST(ProprietesPaie, RepartitionDesLignes) {
  auto l = [](std::int64_t montant, const char* sens, bool allegement = false, bool complementaire = false,
              std::optional<std::int64_t> patronal = std::nullopt) {
    LignePaie x;
    x.montant = m(montant);
    x.sens = sens;
    x.est_allegement = allegement;
    x.est_complementaire = complementaire;
    if (patronal) x.montant_patronal = m(*patronal);
    return x;
  };
  // Gross is 100000.00 - 2000.00 = 98000.00. The relief of 500.00 and the complementary 5000.00
  // stay out of it and go to their own totals, with the employer part of 1000.00 counted apart.
  auto r = repartir_lignes({l(10000000, "gain"), l(200000, "retenue"), l(50000, "retenue", true),
                            l(500000, "gain", false, true, 100000)});
  EXPECT_EQ(r.brut, m(9800000));
  EXPECT_EQ(r.allegements, m(50000));
  EXPECT_EQ(r.complementaires_net, m(500000));
  EXPECT_EQ(r.complementaires_patronal, m(100000));
  // Gross stops at zero: 1.00 - 3.00 gives 0, not -2.00.
  EXPECT_EQ(repartir_lignes({l(100, "gain"), l(300, "retenue")}).brut, m(0));
}

TEST_P(Paie, BulletinsEtSuppressionDUnSalarie) {
  auto s = salarie();
  // Read back from the database, so this checks the stored default and not only the one in memory.
  EXPECT_EQ(db::charger<Salarie>(c(), p, s.id)->heures_mensuelles, "173.33");
  auto janvier = bulletin(s.id, 2024y / 1 / 1, 2024y / 1 / 31, "valide");
  auto fevrier = bulletin(s.id, 2024y / 2 / 1, 2024y / 2 / 29);
  EXPECT_EQ(s.dernier_bulletin(c(), p)->id, fevrier.id);
  auto lu = db::charger<BulletinPaie>(c(), p, fevrier.id);
  EXPECT_EQ(lu->mode_paiement, "Virement bancaire");
  EXPECT_EQ(lu->net_paye, m(0));
  // Same employee and same period as January: refused, even though the status differs.
  EXPECT_THROW(bulletin(s.id, 2024y / 1 / 1, 2024y / 1 / 31), db::ErreurBase);

  // Inserted out of order on purpose of the check below: reading in insertion order would return a
  // "Prime" first.
  for (int ordre : {2, 0, 1}) {
    LignePaie l;
    l.bulletin_id = janvier.id;
    l.libelle = ordre == 0 ? "Salaire de base" : "Prime";
    l.ordre = ordre;
    l.montant = m(1000);
    db::inserer(c(), p, l);
    // The société is never set on the line; the insert fills it in from the scope.
    EXPECT_EQ(l.societe_id, 1);
  }
  EXPECT_EQ(premier_de(lignes_du_bulletin(c(), p, janvier.id)).libelle, "Salaire de base");
  // Asserted, because if nothing were stored the later count of 0 would prove nothing.
  ASSERT_TRUE(enregistrer_valeur_cnss(c(), p, janvier.id, "jours_assimiles", "0").ok);
  CompteurConge cc;
  cc.salarie_id = s.id;
  cc.annee = 2024;
  db::inserer(c(), p, cc);
  CompteurConge doublon = cc;
  // The copy carries the id of the first counter. Clearing it leaves employee and year as the
  // duplicate that must be refused.
  doublon.id = 0;
  EXPECT_THROW(db::inserer(c(), p, doublon), db::ErreurBase);
  // The payroll entry of a payslip stays when the payslip goes.
  auto paie = journal("PAI");
  auto e = ecriture(paie, {ligne(compte("661"), 1000, 0), ligne(compte("422"), 0, 1000)});
  janvier.ecriture_id = e.id;
  // The link to the entry has to be stored before the deletion, or the last check would not cover
  // a linked payslip.
  mettre_a_jour_horodate(c(), p, janvier);

  auto autre = salarie("Autre");
  // The same January period is accepted for another employee, and this payslip must survive the
  // deletion.
  bulletin(autre.id, 2024y / 1 / 1, 2024y / 1 / 31);
  // The deletion touches several tables, so the test wraps it in one transaction and counts after
  // the commit.
  c().commencer();
  EXPECT_TRUE(supprimer_salarie(c(), p, s.id));
  c().valider();
  EXPECT_EQ(nombre("bulletins_paie", "salarie_id = ?", {s.id}), 0);
  // These counts have no condition: lines, CNSS values and counters were created for the deleted
  // employee only, so the tables must be empty.
  EXPECT_EQ(nombre("lignes_paie"), 0);
  EXPECT_EQ(nombre("cnss_ligne_valeurs"), 0);
  EXPECT_EQ(nombre("compteurs_conges"), 0);
  EXPECT_EQ(nombre("bulletins_paie", "salarie_id = ?", {autre.id}), 1);
  EXPECT_TRUE(db::charger<Ecriture>(c(), p, e.id));
}

}  // namespace
}  // namespace sorvane::test_societe
