// A generated book on SQLite and PostgreSQL: every account of the default chart moved in 2024
// and 2025, 2024 closed (its result carried on 13 by the opening entry and left unallocated),
// banks in overdraft on 52 and 561 in both years, and two accounts no line takes (« CLI10000 »
// created outside the chart's numbering, a 606 the tables leave out). Every statement (balance
// sheet and income statement, SIG, tax return, the booklet's call) takes each account with a
// balance in exactly one line or names it, its totals differ by exactly what it names, CJ is the
// income statement's result and the previous year's stands apart; once the two accounts are
// moved where they belong, nothing is named and everything balances to the centime.
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/sig.hpp"
#include "app/liasse/chiffres.hpp"
#include "app/liasse/comptes.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/socle/constants.hpp"

#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using etats::CompteNonRepris;
using etats::commence_par;

class LivreGenere : public LivresSociete {
 protected:
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    init_plan_comptable(c(), 1);
    ex25 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31, false, true);
    od = journal("OD");
    for (const auto& r : c().lignes("SELECT id, numero FROM comptes WHERE societe_id = 1"))
      cpt[r.get<std::string>(1)] = r.get<int64_t>(0);
  }

  // One line per account of the chart but 13 (what stands there is the carried result only)
  // and 9, both sides in turn, uneven amounts with centimes, balanced on the cash; class 9
  // balanced within itself. Ten accounts per entry.
  void mouvements(int64_t ex, year_month_day date, int64_t graine) {
    std::vector<std::string> bilan_resultat, hors_bilan;
    for (const auto& b : PLAN_COMPTABLE_BASE) {
      const std::string n(b.numero);
      if (n.starts_with("13") || n == "57100000") continue;
      (n[0] == '9' ? hors_bilan : bilan_resultat).push_back(n);
    }
    for (auto* liste : {&bilan_resultat, &hors_bilan}) {
      const std::string contrepartie = liste == &hors_bilan ? liste->back() : "57100000";
      if (liste == &hors_bilan) liste->pop_back();
      for (std::size_t debut = 0; debut < liste->size(); debut += 10) {
        std::vector<EcritureLigne> lignes;
        int64_t solde = 0;
        for (std::size_t i = debut; i < std::min(debut + 10, liste->size()); ++i) {
          const int64_t k = static_cast<int64_t>(i) + graine;
          const int64_t centimes = (1000 + 37 * k) * 100 + k % 97;
          const bool debit = k % 2 == 0;
          lignes.push_back(ligne(cpt.at((*liste)[i]), debit ? centimes : 0, debit ? 0 : centimes));
          solde += debit ? centimes : -centimes;
        }
        lignes.push_back(ligne(cpt.at(contrepartie), solde < 0 ? -solde : 0, solde > 0 ? solde : 0));
        saisir(od, ex, date, lignes);
      }
    }
  }
  void deux(int64_t ex, year_month_day d, const std::string& debit, const std::string& credit, int64_t centimes) {
    saisir(od, ex, d, {ligne(cpt.at(debit), centimes, 0), ligne(cpt.at(credit), 0, centimes)});
  }
  // An account outside the chart's rules, created as an import would have made it.
  void hors_plan(const std::string& numero, const std::string& libelle) {
    Compte k;
    k.numero = numero;
    k.libelle = libelle;
    db::inserer(c(), p, k);
    cpt[numero] = k.id;
  }

  void livre() {
    c().commencer();
    mouvements(exercice(), 2024y / 6 / 30, 0);
    deux(exercice(), 2024y / 9 / 1, "60100000", "52200000", 2'000'000'00);  // overdraft in N-1
    c().valider();
    auto soc = *db::charger<Societe>(c(), p, 1);
    ASSERT_TRUE(generer_an_exercice(c(), soc, *db::charger<Exercice>(c(), p, exercice())).has_value());
    c().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, exercice()});
    c().commencer();
    mouvements(ex25, 2025y / 6 / 30, 5);
    deux(ex25, 2025y / 7 / 1, "60100000", "52120000", 5'000'000'00);  // overdrafts
    deux(ex25, 2025y / 7 / 2, "52100000", "56100000", 3'000'000'00);
    deux(ex25, 2025y / 7 / 3, "52100000", "56400000", 1'000'000'00);
    deux(ex25, 2025y / 7 / 4, "56500000", "52100000", 200'000'00);  // a discount account in debit
    hors_plan("CLI10000", "Client importé");
    hors_plan("60600000", "Achats non stockés hors tables");
    deux(ex25, 2025y / 8 / 1, "CLI10000", "70100000", 1'234'567'89);
    deux(ex25, 2025y / 8 / 2, "60600000", "57100000", 98'765'43);
    c().valider();
  }

  web::MultiDict annee(int64_t ex) { return web::analyser_urlencode("exercices=" + std::to_string(ex)); }

  int64_t ex25 = 0, od = 0;
  std::map<std::string, int64_t> cpt;
};

template <typename L>
const L& ligne_de(const std::vector<L>& rows, const std::string& code) {
  for (const auto& r : rows)
    if (r.code == code) return r;
  throw std::runtime_error("ligne absente : " + code);
}

Montant somme_soldes(const std::vector<CompteNonRepris>& comptes) {
  Montant r;
  for (const auto& x : comptes) r += x.solde_n;
  return r;
}

// The headings whose detail shows the account with an amount of N.
std::vector<std::string> rubriques_montrant(const etats::BilanCr& b, const std::string& numero) {
  std::vector<std::string> r;
  for (const auto* rows : {&b.actif, &b.passif})
    for (const auto& l : *rows)
      for (const auto& x : l.comptes)
        if (x.numero == numero && x.net_n != Montant{} && l.code != "resultat") r.push_back(l.code);
  return r;
}

// Assets' and liabilities' totals of the tax return, each column.
struct TotauxDgi {
  Montant actif, passif, actif_n1, passif_n1;
};
TotauxDgi totaux(const std::vector<liasse::LigneBilanDgi>& lignes) {
  TotauxDgi t;
  for (const auto& l : lignes) {
    if (l.cote == "actif") {
      t.actif += *l.brut - *l.amort;
      t.actif_n1 += l.net_n1;
    } else {
      t.passif += *l.net_n;
      t.passif_n1 += l.net_n1;
    }
  }
  return t;
}

// Each statement over 2025 against its sums, with `attendus` the accounts it must name.
void verifier(db::Connexion& c, int64_t ex24, int64_t ex25, const web::MultiDict& args,
              const std::optional<Exercice>& actif, const std::vector<std::string>& bilan_attendu,
              const std::vector<std::string>& resultat_attendu) {
  auto numeros = [](const std::vector<CompteNonRepris>& l) {
    std::vector<std::string> r;
    for (const auto& x : l) r.push_back(x.numero);
    return r;
  };
  const auto d = etats::construire_bilan(c, 1, etats::options_periode(c, 1, args, actif));
  ASSERT_FALSE(d.vide());
  const auto& b = d.etats;
  EXPECT_EQ(numeros(b.non_repris_bilan), bilan_attendu);
  EXPECT_EQ(numeros(b.non_repris_cr), resultat_attendu);

  // Every account with a balance shows in exactly one heading, the named ones in none; banks
  // and treasury credits on the side of their balance.
  const auto sommes = liasse::sommes_exercice(c, 1, ex25);
  int vus = 0;
  for (const auto& x : sommes.comptes) {
    if (commence_par(x.numero, {"6", "7", "8"}) || x.solde() == Montant{}) continue;
    ++vus;
    const auto r = rubriques_montrant(b, x.numero);
    const bool nomme = std::count(bilan_attendu.begin(), bilan_attendu.end(), x.numero) > 0;
    EXPECT_EQ(r.size(), nomme ? 0u : 1u) << x.numero;
    if (commence_par(x.numero, {"52", "56"}) && r.size() == 1)
      EXPECT_EQ(r[0], x.solde() > Montant{}                   ? "dispos"
                      : commence_par(x.numero, {"564", "565"}) ? "cred_escompte"
                                                              : "cred_tres")
          << x.numero;
  }
  EXPECT_GT(vus, 350);

  // The gap of the sheet is what the named accounts hold; CJ is the books' result (classes 6
  // to 8), the income statement's but for the accounts it names; 13 stands apart.
  EXPECT_EQ(d.equilibre.ecart_n, -somme_soldes(b.non_repris_bilan));
  EXPECT_EQ(d.equilibre.ecart_n1, Montant{});
  const Montant cj = ligne_de(b.passif, "resultat").net_n;
  EXPECT_EQ(cj, b.resultat_place_n);
  EXPECT_EQ(cj, -sommes.solde({"6", "7", "8"}));
  EXPECT_EQ(d.resultat_n, cj + somme_soldes(b.non_repris_cr));
  EXPECT_EQ(ligne_de(b.passif, "resultat").net_n1, d.resultat_n1);
  const Montant carrie = ligne_de(b.passif, "resultat_anterieur").net_n;
  EXPECT_EQ(carrie, d.resultat_n1);  // 2024's result, carried and not allocated
  EXPECT_EQ(carrie, b.resultat_anterieur_n);
  EXPECT_NE(carrie, Montant{});
  const auto notes = etats::notes_resultat_anterieur(b, 0);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Le résultat de l'exercice précédent n'est pas encore affecté.");
  EXPECT_NE(notes[1].find("dont résultat de l'exercice précédent en instance d'affectation : " +
                          pdf::montant_pdf_centimes(carrie.centimes(), 0, "0")),
            std::string::npos)
      << notes[1];

  // The SIG cascades the same lines: its net result is the income statement's.
  const auto s = etats::construire_sig(c, 1, etats::options_periode(c, 1, args, actif));
  EXPECT_EQ(numeros(s.non_repris), resultat_attendu);
  EXPECT_EQ(s.sig_data.back().montant_n, d.resultat_n);
  EXPECT_EQ(s.sig_data.back().montant_n - somme_soldes(s.non_repris), cj);

  // The tax return: the same gaps, CJ and CI as on the balance sheet, the treasury lines alike.
  const auto dgi = liasse::calculer_bilan_dgi(c, 1, ex25, ex24);
  const auto k = liasse::controler_liasse(c, 1, ex25, ex24);
  EXPECT_EQ(numeros(k.bilan), bilan_attendu);
  EXPECT_EQ(numeros(k.resultat), resultat_attendu);
  const auto t = totaux(dgi);
  EXPECT_EQ(t.actif - t.passif, -somme_soldes(k.bilan));
  EXPECT_EQ(t.actif_n1, t.passif_n1);
  EXPECT_EQ(t.actif, d.total_actif_net);
  EXPECT_EQ(*ligne_de(dgi, "CJ").net_n, cj);
  EXPECT_EQ(*ligne_de(dgi, "CI").net_n, carrie);
  const auto& bs = ligne_de(dgi, "BS");
  EXPECT_EQ(*bs.brut - *bs.amort, ligne_de(b.actif, "dispos").net_n);
  EXPECT_EQ(*ligne_de(dgi, "DR").net_n, ligne_de(b.passif, "cred_tres").net_n);
  EXPECT_EQ(*ligne_de(dgi, "DQ").net_n, ligne_de(b.passif, "cred_escompte").net_n);
  EXPECT_GT(ligne_de(b.passif, "t_tres_pass").net_n, Montant::depuis_centimes(9'000'000'00));
  EXPECT_GT(ligne_de(b.passif, "t_tres_pass").net_n1, Montant::depuis_centimes(1'900'000'00));
  Montant resultat_dgi;
  for (const auto& l : liasse::calculer_resultat_dgi(c, 1, ex25, ex24)) resultat_dgi += l.net_n;
  EXPECT_EQ(resultat_dgi, d.resultat_n);

  // The booklet's call (the fiscal year whole, no comparison) gives the same figures.
  const auto livret = etats::compute_bilan_cr(c, 1, {{ex25}, std::nullopt, std::nullopt}, std::nullopt);
  const auto e = etats::debug_equilibre(livret.actif, livret.passif);
  EXPECT_EQ(e.actif_n, d.total_actif_net);
  EXPECT_EQ(e.ecart_n, d.equilibre.ecart_n);
  EXPECT_EQ(livret.cr.back().montant_n, d.resultat_n);
  EXPECT_EQ(numeros(livret.non_repris_bilan), bilan_attendu);
}

TEST_P(LivreGenere, ChaqueCompteDansUneLigneOuNomme) {
  livre();
  const auto actif = db::charger<Exercice>(c(), p, ex25);
  verifier(c(), exercice(), ex25, annee(ex25), actif, {"CLI10000"}, {"60600000"});
  {
    const auto d = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, annee(ex25), actif));
    EXPECT_EQ(etats::texte_non_repris(d.etats.non_repris_bilan, 0),
              "Comptes non repris dans cet état : CLI10000 Client importé (solde 1\u00a0234\u00a0568)");
    EXPECT_EQ(d.etats.non_repris_cr,
              (std::vector<CompteNonRepris>{
                  {"60600000", "Achats non stockés hors tables", Montant::depuis_centimes(98'765'43), {}, 0, false}}));
  }
  // The accounts moved where they belong: nothing named, every statement balanced.
  c().commencer();
  deux(ex25, 2025y / 12 / 31, "41100000", "CLI10000", 1'234'567'89);
  deux(ex25, 2025y / 12 / 31, "60500000", "60600000", 98'765'43);
  c().valider();
  verifier(c(), exercice(), ex25, annee(ex25), actif, {}, {});

  // Mid-year, the position from the year's first day: CJ is the period's result, 2024's apart.
  const auto juin = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, web::analyser_urlencode("date_debut=2025-01-01&date_fin=2025-06-30"), actif));
  EXPECT_EQ(ligne_de(juin.etats.passif, "resultat").net_n, juin.resultat_n);
  EXPECT_NE(juin.resultat_n, etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, annee(ex25), actif)).resultat_n);
  EXPECT_EQ(ligne_de(juin.etats.passif, "resultat_anterieur").net_n,
            etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, annee(ex25), actif)).resultat_n1);
  EXPECT_EQ(juin.equilibre.ecart_n, Montant{});
}

INSTANTIATE_TEST_SUITE_P(Dialectes, LivreGenere, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
