// The two worked payslips of March 2025 on a société file (SQLite and PostgreSQL): totals, leave
// balance and the payroll entry line by line.
#include "app/paie/bulletins.hpp"
#include "app/paie/ecritures.hpp"
#include "app/paie/edi_cnss.hpp"
#include "app/paie/exports.hpp"
#include "app/paie/stockage.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

using namespace sorvane::paie;

Montant F(std::int64_t francs) { return Montant::depuis_centimes(francs * 100); }

class Paie2025 : public FichierSociete {
protected:
  void SetUp() override {
    FichierSociete::SetUp();
    if (IsSkipped()) return;
    Exercice e;
    e.code = "2025";
    e.date_debut = 2025y / 1 / 1;
    e.date_fin = 2025y / 12 / 31;
    db::inserer(c(), p, e);
    exercice_2025 = e.id;
    auto version = [&](const char* type, const char* json) {
      ParametrePaie v;
      v.type_parametre = type;
      v.date_effet = 2025y / 1 / 1;
      v.donnees_json = json;
      db::inserer(c(), p, v);
    };
    version("taux_cnss", R"({"salarial": 3.6, "patronal": 15.4})");
    version("risques_pro", R"({"taux": 4.0})");
    version("bareme_its", R"({"exoneration_base": 60000.0, "tranches": [{"largeur": 90000.0, "taux": 10.0},
        {"largeur": 50000.0, "taux": 15.0}, {"largeur": null, "taux": 19.0}]})");
    version("plafond_ss", R"({"montant": 150000.0})");
    version("allegements_vps", R"({"options": [{"code": "nouvelle_entreprise", "libelle": "Nouvelle entreprise", "taux": 50.0}]})");
  }

  Salarie salarie(const std::string& nom, const std::string& prenoms, year_month_day entree, std::int64_t taux) {
    Salarie s;
    s.nom = nom;
    s.prenoms = prenoms;
    s.date_entree = entree;
    s.taux_horaire = F(taux);
    db::inserer(c(), p, s);
    return s;
  }

  // A payslip opened as the payroll page does: imposed period, base salary line of prorated hours.
  BulletinPaie ouvrir(const Salarie& s, year_month_day fin) {
    auto [debut, f] = valider_nouvelle_periode(s, derniere_fin(c(), p, s.id), fin);
    BulletinPaie b;
    b.salarie_id = s.id;
    b.periode_debut = debut;
    b.periode_fin = f;
    db::inserer(c(), p, b);
    auto heures = proratiser_heures_mensuelles(s, debut, f);
    LignePaie base;
    base.bulletin_id = b.id;
    base.libelle = "Salaire de base";
    base.quantite = heures.texte();
    base.taux_horaire = s.taux_horaire;
    base.montant = (heures * Decimal::depuis_montant(*s.taux_horaire)).en_montant();
    base.ordre = 0;
    db::inserer(c(), p, base);
    return b;
  }

  LignePaie ajouter(const BulletinPaie& b, std::int64_t francs, std::string sens = "gain") {
    LignePaie l;
    l.bulletin_id = b.id;
    l.libelle = "Prime";
    l.montant = F(francs);
    l.sens = std::move(sens);
    l.ordre = static_cast<int>(lignes_du_bulletin(c(), p, b.id).size()) + 1;
    return l;
  }

  // (compte, débit, crédit) in francs, in line order.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> lignes_ecriture(std::int64_t ecriture_id) {
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> r;
    for (const auto& l : lignes_de_ecriture(c(), p, ecriture_id)) {
      auto k = db::charger<Compte>(c(), p, l.compte_id);
      r.emplace_back(k->numero, l.debit->centimes() / 100, l.credit->centimes() / 100);
    }
    return r;
  }

  // Worked payslip A: history taken over to 28/02/2025 with 10.50 days, March at 160 h × 1 250.
  std::pair<Salarie, BulletinPaie> agbo() {
    auto s = salarie("AGBO", "Jean", 2019y / 6 / 1, 1250);
    s.date_dernier_bulletin_externe = 2025y / 2 / 28;
    s.solde_conges_dernier_bulletin_externe = "10.50";
    db::mettre_a_jour(c(), p, s);
    auto b = ouvrir(s, 2025y / 3 / 31);
    // 160 h rather than the monthly 173.33.
    auto base = lignes_du_bulletin(c(), p, b.id).at(0);
    base.quantite = "160.00";
    appliquer_heures_taux(base);
    db::mettre_a_jour(c(), p, base);
    return {s, b};
  }

  // Worked payslip B: hired 16/03/2025 at 1 500, a bonus, one day of leave, the ceiling, a VPS
  // relief of 3 000, a complementary deduction with its employer part and an IRPP abatement.
  std::tuple<Salarie, BulletinPaie, LignePaie> hounsou() {
    auto s = salarie("HOUNSOU", "Mireille", 2025y / 3 / 16, 1500);
    auto b = ouvrir(s, 2025y / 3 / 31);
    auto prime = ajouter(b, 40000);
    db::inserer(c(), p, prime);
    auto [pris, indemnite] = ajouter_conge(c(), p, b, "1");
    EXPECT_EQ(pris.quantite, "5.78");
    EXPECT_EQ(pris.montant, F(8670));
    EXPECT_EQ(indemnite.groupe_conge_id, pris.id);
    b.applique_plafond_ss = true;
    b.abattement_irpp = F(2000);
    auto relief = ajouter(b, 3000, "retenue");
    relief.libelle = "Allègement VPS nouvelle entreprise";
    relief.est_allegement = true;
    db::inserer(c(), p, relief);
    auto compl_ = ajouter(b, 5000, "retenue");
    compl_.est_complementaire = true;
    compl_.montant_patronal = F(7500);
    db::inserer(c(), p, compl_);
    return {s, b, indemnite};
  }

  std::int64_t exercice_2025 = 0;
};
SORVANE_SUR_LES_DEUX_BASES(Paie2025);

TEST_P(Paie2025, BulletinAGboJeanRepriseDHistorique) {
  auto [s, b] = agbo();
  EXPECT_EQ(b.periode_debut, 2025y / 3 / 1);

  auto t = recalculer_bulletin(c(), p, b);
  EXPECT_EQ(t["salaire_brut"], 200000.0);
  EXPECT_EQ(t["cnss_salarial"], 7200.0);
  EXPECT_EQ(t["cnss_patronal"], 30800.0);
  EXPECT_EQ(t["risques_pro"], 8000.0);
  EXPECT_EQ(t["total_cotisations_patronales"], 38800.0);
  EXPECT_EQ(t["net_avant_impot"], 192800.0);
  EXPECT_EQ(t["total_its"], 16500.0);
  EXPECT_EQ(t["recap"]["net_imposable"], 140000.0);
  EXPECT_EQ(t["net_paye"], 176300.0);
  EXPECT_EQ(t["recap"]["cout_global"], 238800.0);
  EXPECT_EQ(db::charger<BulletinPaie>(c(), p, b.id)->net_paye, F(176300));
  auto conges = compteur_conge(c(), p, s.id, 2025, b.periode_fin);
  EXPECT_EQ(conges.en_json()["solde"], 12.57);

  Ecriture e;
  auto r = generer_ecriture_paie(c(), p, b, s, exercice_2025, 7, e);
  ASSERT_TRUE(r.ok) << r.message;
  auto lu = db::charger<Ecriture>(c(), p, e.id);
  EXPECT_EQ(lu->numero_piece, "PAIE-" + std::to_string(b.id));
  EXPECT_EQ(lu->date_ecriture, 2025y / 3 / 31);
  EXPECT_EQ(lu->libelle, "Paie AGBO Jean 03/2025");
  EXPECT_EQ(lu->montant, F(200000));
  EXPECT_EQ(lu->commentaire, "Généré automatiquement par le module Paie.");
  using L = std::tuple<std::string, std::int64_t, std::int64_t>;
  EXPECT_EQ(lignes_ecriture(e.id), (std::vector<L>{{"66100000", 200000, 0},
                                                   {"42200000", 0, 176300},
                                                   {"43100000", 0, 7200},
                                                   {"44720000", 0, 16500},
                                                   {"66400000", 30800, 0},
                                                   {"43100000", 0, 30800},
                                                   {"64130000", 8000, 0},
                                                   {"44720000", 0, 8000}}));
  EXPECT_EQ(db::charger<BulletinPaie>(c(), p, b.id)->ecriture_id, e.id);
  auto journal = db::premier<Journal>(c(), p, "code = ?", {"PAI"});
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->libelle, "Paie");
  EXPECT_EQ(journal->type_journal, "operations_diverses");
  // Neither relief nor sundries: their accounts are not created.
  EXPECT_EQ(nombre("comptes", "numero IN ('66380000', '79100000')"), 0);
  EXPECT_EQ(db::premier<Compte>(c(), p, "numero = ?", {"44720000"})->libelle,
            "État, impôts et taxes retenus à la source (ITS)");
  // Nothing in the other société.
  EXPECT_EQ(nombre("ecritures", "societe_id = 2"), 0);
}

TEST_P(Paie2025, BulletinHounsouMireilleEmbaucheEnCoursDeMois) {
  // An existing 42200000 keeps its own title.
  Compte perso;
  perso.numero = "42200000";
  perso.libelle = "Personnel rémunération due";
  db::inserer(c(), p, perso);
  auto [s, b, indemnite] = hounsou();
  auto base = lignes_du_bulletin(c(), p, b.id).at(0);
  EXPECT_EQ(base.quantite, "89.46");
  EXPECT_EQ(base.montant, F(134190));

  auto t = recalculer_bulletin(c(), p, b);
  EXPECT_EQ(t["salaire_brut"], 174190.0);
  EXPECT_EQ(t["assiette_cnss"], 150000.0);
  EXPECT_EQ(t["cnss_salarial"], 5400.0);
  EXPECT_EQ(t["cnss_patronal"], 23100.0);
  EXPECT_EQ(t["risques_pro_brut"], 6000.0);
  EXPECT_EQ(t["risques_pro"], 3000.0);
  EXPECT_EQ(t["total_cotisations_patronales"], 33600.0);
  EXPECT_EQ(t["net_avant_impot"], 168790.0);
  EXPECT_EQ(t["total_its"], 12629.0);
  EXPECT_EQ(t["recap"]["net_imposable"], 114190.0);
  EXPECT_EQ(t["net_paye"], 149161.0);
  EXPECT_EQ(t["recap"]["cout_global"], 202790.0);
  EXPECT_EQ(compteur_conge(c(), p, s.id, 2025, b.periode_fin).en_json()["solde"], 0.07);

  auto affichage = donnees_affichage_bulletin(c(), p, b);
  EXPECT_EQ(affichage["lignes"].size(), 4u);  // base, bonus and the leave pair
  EXPECT_EQ(affichage["lignes_allegement"].size(), 1u);
  EXPECT_EQ(affichage["lignes_complementaires"].size(), 1u);

  Ecriture e;
  ASSERT_TRUE(generer_ecriture_paie(c(), p, b, s, exercice_2025, std::nullopt, e).ok);
  using L = std::tuple<std::string, std::int64_t, std::int64_t>;
  EXPECT_EQ(lignes_ecriture(e.id), (std::vector<L>{{"66100000", 174190, 0},
                                                   {"42200000", 0, 149161},
                                                   {"43100000", 0, 5400},
                                                   {"44720000", 0, 12629},
                                                   {"66380000", 0, 7000},
                                                   {"66400000", 30600, 0},
                                                   {"43100000", 0, 23100},
                                                   {"64130000", 6000, 0},
                                                   {"44720000", 0, 3000},
                                                   {"79100000", 0, 3000},
                                                   {"66380000", 0, 7500}}));
  EXPECT_EQ(db::charger<Ecriture>(c(), p, e.id)->montant, F(174190));
  EXPECT_EQ(db::premier<Compte>(c(), p, "numero = ?", {"42200000"})->libelle, "Personnel rémunération due");

  // Deleting either line of the pair deletes both: the balance rises back.
  supprimer_groupe_conge(c(), p, indemnite);
  EXPECT_EQ(nombre("lignes_paie", "est_conge = ?", {true}), 0);
  EXPECT_EQ(compteur_conge(c(), p, s.id, 2025).en_json()["solde"], 1.07);
}

// Hours × rate and a bonus typed to the centime make a gross of 249 993,86: it is rounded once to
// 249 994 and every amount of the payslip and of its entry is in francs. The VPS is a tax: charged
// on 64130000, owed on 44720000; 43100000 holds the CNSS alone.
TEST_P(Paie2025, BrutAuCentimeArrondiUneFoisEtVpsEnImpots) {
  ParametrePaie at;
  at.type_parametre = "accidents_travail";
  at.date_effet = 2025y / 1 / 1;
  at.donnees_json = R"({"taux": 1.0})";
  db::inserer(c(), p, at);
  auto s = salarie("ADJOVI", "Rita", 2025y / 3 / 1, 0);
  s.taux_horaire = Montant::depuis_centimes(115385);
  db::mettre_a_jour(c(), p, s);
  auto b = ouvrir(s, 2025y / 3 / 31);
  EXPECT_EQ(lignes_du_bulletin(c(), p, b.id).at(0).montant, Montant::depuis_centimes(19999682));  // 173,33 h × 1 153,85
  auto prime = ajouter(b, 0);
  prime.montant = Montant::depuis_centimes(4999704);
  db::inserer(c(), p, prime);
  b.abattement_irpp = Montant::depuis_centimes(100040);

  auto t = recalculer_bulletin(c(), p, b);
  EXPECT_EQ(t["salaire_brut"], 249994.0);
  EXPECT_EQ(t["cnss_salarial"], 9000.0);
  EXPECT_EQ(t["cnss_patronal"], 40999.0);
  EXPECT_EQ(t["risques_pro"], 10000.0);
  EXPECT_EQ(t["total_its"], 25999.0);
  EXPECT_EQ(t["net_paye"], 213995.0);  // 249 994 − 9 000 − 25 999 − 1 000,40, rounded once
  Ecriture e;
  ASSERT_TRUE(generer_ecriture_paie(c(), p, b, s, exercice_2025, std::nullopt, e).ok);
  using L = std::tuple<std::string, std::int64_t, std::int64_t>;
  EXPECT_EQ(lignes_ecriture(e.id), (std::vector<L>{{"66100000", 249994, 0},
                                                   {"42200000", 0, 213995},
                                                   {"43100000", 0, 9000},
                                                   {"44720000", 0, 25999},
                                                   {"66380000", 0, 1000},
                                                   {"66400000", 40999, 0},
                                                   {"43100000", 0, 40999},
                                                   {"64130000", 10000, 0},
                                                   {"44720000", 0, 10000}}));
  // Every line in whole francs, the entry balanced to the centime.
  EXPECT_EQ(nombre("ecriture_lignes", "ecriture_id = ? AND (debit % 100 <> 0 OR credit % 100 <> 0)", {e.id}), 0);
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) - SUM(credit) FROM ecriture_lignes WHERE ecriture_id = ?", {e.id}), 0);
  EXPECT_EQ(db::premier<Compte>(c(), p, "numero = ?", {"64130000"})->libelle, "Taxes sur appointements et salaires");

  // A payslip validated while gross and net were kept to the centime, before its figures were
  // kept, shows what its entry holds.
  b.statut = "valide";
  b.totaux_valides.reset();
  b.salaire_brut = Montant::depuis_centimes(24999386);
  b.net_avant_impot = Montant::depuis_centimes(24099386);
  b.net_paye = Montant::depuis_centimes(21399446);
  db::mettre_a_jour(c(), p, b);
  auto affiche = donnees_affichage_bulletin(c(), p, b);
  EXPECT_EQ(affiche["totaux"]["salaire_brut"], 249993.86);
  EXPECT_EQ(affiche["totaux"]["net_paye"], 213994.46);
  EXPECT_EQ(fmt_paie(affiche["totaux"]["net_paye"].get<double>()), "213 994,46");
  EXPECT_EQ(db::charger<BulletinPaie>(c(), p, b.id)->net_paye, Montant::depuis_centimes(21399446));
}

// A VPS at 0 leaves the taxes on salaries alone; an existing 64130000 keeps its own title.
TEST_P(Paie2025, SansVpsPasDeCompteDeTaxes) {
  c().executer("UPDATE parametres_paie SET donnees_json = '{\"taux\": 0}' WHERE type_parametre = 'risques_pro'");
  auto [s, b] = agbo();
  Ecriture e;
  ASSERT_TRUE(generer_ecriture_paie(c(), p, b, s, exercice_2025, std::nullopt, e).ok);
  EXPECT_EQ(lignes_ecriture(e.id).size(), 6u);
  EXPECT_EQ(nombre("comptes", "numero = '64130000'"), 0);

  Compte taxes;
  taxes.numero = "64130000";
  taxes.libelle = "VPS";
  db::inserer(c(), p, taxes);
  c().executer("UPDATE parametres_paie SET donnees_json = '{\"taux\": 4.0}' WHERE type_parametre = 'risques_pro'");
  auto s2 = salarie("ASSOGBA", "Marc", 2025y / 3 / 1, 1000);
  auto b2 = ouvrir(s2, 2025y / 3 / 31);
  ASSERT_TRUE(generer_ecriture_paie(c(), p, b2, s2, exercice_2025, std::nullopt, e).ok);
  EXPECT_EQ(db::premier<Compte>(c(), p, "numero = ?", {"64130000"})->libelle, "VPS");
}

TEST_P(Paie2025, SoldeDeSortieEtBulletinVide) {
  auto s = salarie("DOSSOU", "Paul", 2025y / 1 / 1, 1000);
  s.date_sortie = 2025y / 1 / 31;
  db::mettre_a_jour(c(), p, s);
  auto b = ouvrir(s, 2025y / 1 / 31);
  auto l = solder_conges_sortie(c(), p, b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->libelle, "Indemnité compensatrice de congés payés non pris (solde : 2.07 j)");
  EXPECT_FALSE(solder_conges_sortie(c(), p, b));  // balance already settled

  // A payslip with nothing to post is refused and leaves no entry.
  auto vide = salarie("VIDE", "", 2025y / 1 / 1, 1000);
  vide.heures_mensuelles.reset();
  db::mettre_a_jour(c(), p, vide);
  auto bv = ouvrir(vide, 2025y / 1 / 31);
  Ecriture e;
  auto r = generer_ecriture_paie(c(), p, bv, vide, exercice_2025, std::nullopt, e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(nombre("ecritures"), 0);
}

TEST_P(Paie2025, JournalDeMars) {
  for (auto [s, b] : {agbo(), [&] { auto [s2, b2, l] = hounsou(); return std::pair{s2, b2}; }()}) {
    Ecriture e;
    ASSERT_TRUE(generer_ecriture_paie(c(), p, b, s, exercice_2025, std::nullopt, e).ok);
    b.statut = "valide";
    db::mettre_a_jour(c(), p, b);
  }
  auto par_salarie = bulletins_valides_par_salarie(c(), p, 2025y / 3 / 1, 2025y / 3 / 31);
  ASSERT_EQ(par_salarie.size(), 2u);
  auto lignes = lignes_journal_paie(par_salarie);
  ASSERT_EQ(lignes.size(), 5u);  // two payslips, two subtotals, the grand total
  EXPECT_EQ(lignes[0].periode, "01/03/25–31/03/25");
  // The leave pair's 5.78 hours withheld and paid as leave pay count once, inside the base 89.46.
  EXPECT_EQ(lignes[2].heures.texte(), "89.46");
  EXPECT_EQ(lignes[2].ajustements.texte(), "-7000.00");
  // The taxable net is the ITS base of each payslip's recap (gross less the exempt part), not
  // the net before tax.
  EXPECT_EQ(lignes[0].net_imposable, Decimal(140000));
  EXPECT_EQ(lignes[2].net_imposable, Decimal(114190));
  const auto& total = lignes.back();
  EXPECT_EQ(total.nom, "TOTAL GÉNÉRAL");
  EXPECT_EQ(total.heures.texte(), "249.46");
  EXPECT_EQ(total.brut, Decimal(374190));
  EXPECT_EQ(total.cnss, Decimal(12600));
  EXPECT_EQ(total.its, Decimal(29129));
  EXPECT_EQ(total.net, Decimal(325461));
  // The totals rows carry the taxable net and the adjustments too: every row of the page adds up.
  EXPECT_EQ(total.net_imposable, Decimal(254190));
  EXPECT_EQ(total.ajustements, Decimal(-7000));
  EXPECT_EQ(lignes[3].ajustements, Decimal(-7000));
  for (const auto& l : lignes) EXPECT_EQ(l.brut - l.cnss - l.its + l.ajustements, l.net) << l.nom;
  RecordProperty("total_general", "brut " + total.brut.texte() + " - CNSS " + total.cnss.texte() + " - ITS " +
                                      total.its.texte() + " + ajustements " + total.ajustements.texte() + " = net " +
                                      total.net.texte() + " ; net imposable " + total.net_imposable.texte());
  // A draft or another société's payslip never enters the journal.
  EXPECT_TRUE(bulletins_valides_par_salarie(c(), p2, 2025y / 3 / 1, 2025y / 3 / 31).empty());
  auto detail = detail_cotisations(c(), p, par_salarie);
  ASSERT_EQ(detail.lignes.size(), 3u);
  EXPECT_EQ(detail.lignes[0].montant_sal, Decimal(12600));
  EXPECT_EQ(detail.lignes[0].montant_pat, Decimal(53900));
  EXPECT_EQ(detail.lignes[0].taux_sal, 3.6);
  EXPECT_EQ(detail.lignes[1].montant_pat, Decimal(11000));
  EXPECT_EQ(detail.lignes[1].libelle,
            "Versement patronal sur salaires (VPS) -- net de 3 000 F d'allégements");
  EXPECT_EQ(detail.lignes[2].montant_sal, Decimal(29129));
  EXPECT_EQ(detail.total_salarial, Decimal(41729));
  EXPECT_EQ(detail.total_patronal, Decimal(64900));
  EXPECT_EQ(detail.lignes[2].nb_salaries, 2);
  auto classeur = excel_journal_paie(par_salarie, nullptr);
  EXPECT_EQ(classeur.substr(0, 2), "PK");
}

// The month's payslips are not made without the scales of their month; a draft outside every
// fiscal year is not validated: the refusal says why and the payslip stays a draft, without entry.
TEST_P(Paie2025, FichesEtValidationRefusees) {
  auto s = salarie("MITRON", "", 2024y / 12 / 1, 1000);
  c().commencer();
  auto fiches = etablir_fiches_du_mois(c(), p, 2024y / 12 / 1, 2024y / 12 / 31, 7);
  c().annuler();
  EXPECT_EQ(fiches.refus, "Impossible d'établir les fiches du mois : aucun barème « Taux CNSS » n'est en vigueur au "
                          "31/12/2024.");
  EXPECT_EQ(fiches.faites, 0);
  EXPECT_EQ(nombre("bulletins_paie"), 0);

  s.date_entree = 2026y / 1 / 1;
  db::mettre_a_jour(c(), p, s);
  auto b = ouvrir(s, 2026y / 1 / 31);
  recalculer_bulletin(c(), p, b);
  auto refus = valider_brouillon(c(), p, b, s, 7);
  ASSERT_TRUE(refus);
  EXPECT_EQ(refus->rfind("Impossible de générer l'écriture comptable pour la période du bulletin (31/01/2026) : ", 0), 0u)
      << *refus;
  EXPECT_EQ(db::charger<BulletinPaie>(c(), p, b.id)->statut, "brouillon");
  EXPECT_EQ(nombre("ecritures"), 0);
}

// The CNSS annex of a quarter beside what the payslips posted on 43100000, for employees whose card
// leaves the CNSS category empty (the form's default) and an occupational risk of 2 %: each month's
// payslips made by « Établir les fiches du mois » (`heures` of base when given), then validated
// into their entries, as the payroll pages do it.
class AnnexeCnss : public Paie2025 {
protected:
  struct Trimestre {
    std::int64_t sur_431 = 0, annexe = 0, risques_pro = 0;
    std::vector<std::string> alertes;
    std::vector<std::string> categories;
  };
  Trimestre premier_trimestre(const std::vector<std::int64_t>& taux, const char* heures) {
    ParametrePaie v;
    v.type_parametre = "accidents_travail";
    v.date_effet = 2025y / 1 / 1;
    v.donnees_json = R"({"taux": 2.0})";
    db::inserer(c(), p, v);
    std::map<std::int64_t, Salarie> salaries;
    for (std::size_t i = 0; i < taux.size(); ++i) {
      auto s = salarie("MITRON" + std::to_string(i + 1), "", 2025y / 1 / 1, taux[i]);
      salaries.emplace(s.id, s);
    }
    Trimestre t;
    for (unsigned m = 1; m <= 3; ++m) {
      const year_month_day debut = 2025y / month{m} / 1, fin = fin_de_mois(debut);
      c().commencer();
      const auto fiches = etablir_fiches_du_mois(c(), p, debut, fin, 7);
      EXPECT_FALSE(fiches.refus) << *fiches.refus;
      EXPECT_EQ(fiches.faites, static_cast<int>(taux.size()));
      for (auto& b : db::lister<BulletinPaie>(c(), p, "statut = ?", {std::string("brouillon")}, "id")) {
        if (heures) {
          auto base = lignes_du_bulletin(c(), p, b.id).at(0);
          base.quantite = heures;
          appliquer_heures_taux(base);
          db::mettre_a_jour(c(), p, base);
          recalculer_bulletin(c(), p, b);
        }
        const auto refus = valider_brouillon(c(), p, b, salaries.at(b.salarie_id), 7);
        EXPECT_FALSE(refus) << *refus;
        for (const auto& [compte, debit, credit] : lignes_ecriture(*b.ecriture_id))
          if (compte == "43100000") t.sur_431 += credit - debit;
      }
      c().valider();
    }
    for (int m = 1; m <= 3; ++m) {
      auto donnees = preparer_donnees_edi_cnss(c(), p, m, 2025);
      for (const auto& l : donnees.lignes) {
        t.annexe += static_cast<std::int64_t>(l.total_cnss);
        t.risques_pro += static_cast<std::int64_t>(l.risques_pro);
        t.categories.push_back(l.categorie_cnss.value_or(""));
      }
      t.alertes.insert(t.alertes.end(), donnees.alertes.begin(), donnees.alertes.end());
    }
    return t;
  }
};
SORVANE_SUR_LES_DEUX_BASES(AnnexeCnss);

// Five bakers at 160 h × 990 = 158 400: 166 320 a month on 43100000, 498 960 for the quarter,
// which the annex declares in full under the general scheme, risk branch included (47 520).
TEST_P(AnnexeCnss, CategorieVideDeclareeAuRegimeGeneral) {
  auto t = premier_trimestre({990, 990, 990, 990, 990}, "160.00");
  RecordProperty("credit_431_trimestre", t.sur_431);
  RecordProperty("annexe_trimestre", t.annexe);
  RecordProperty("annexe_risques_pro", t.risques_pro);
  EXPECT_EQ(t.sur_431, 498960);
  EXPECT_EQ(t.annexe, 498960);
  EXPECT_EQ(t.risques_pro, 47520);
  ASSERT_EQ(t.categories.size(), 15u);
  for (const auto& k : t.categories) EXPECT_EQ(k, "Régime Général/Employés domestiques");
  ASSERT_FALSE(t.alertes.empty());
  EXPECT_NE(t.alertes.front().find("déclarée « Régime Général/Employés domestiques », le régime général appliqué par "
                                   "défaut à leurs bulletins"),
            std::string::npos)
      << t.alertes.front();
  for (const auto& a : t.alertes) EXPECT_EQ(a.find("incomplète"), std::string::npos) << a;
}

// 173.33 h at 1 111, 1 321 and 997 (192 570, 228 969, 172 810): the employer's 15.4 % on a scale
// without branches, rounded once, would be a franc off the two branches the annex rounds.
TEST_P(AnnexeCnss, SalairesNonRondsAuFrancPres) {
  auto t = premier_trimestre({1111, 1321, 997}, nullptr);
  RecordProperty("credit_431_trimestre", t.sur_431);
  RecordProperty("annexe_trimestre", t.annexe);
  EXPECT_GT(t.sur_431, 0);
  EXPECT_EQ(t.annexe, t.sur_431);
}

}  // namespace
}  // namespace sorvane::test_societe
