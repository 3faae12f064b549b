// A new entry checked before its write transaction, then written: what another writer changes in
// between (a month locked, the year closed, an account deleted, a treasury account bound to
// another journal), through a transaction of the program or a write outside any, is refused as it
// would have been before, on both databases; and a save that changes nothing of what the checks
// read leaves the desktop file's référentiel where it was, so that the next save's checks hold.
#include "app/saisie/ecritures_saisie.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using nlohmann::json;

class ControleAvantTour : public LivresSociete {
protected:
  std::int64_t c601 = 0, c401 = 0, c521 = 0, od = 0;
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    c601 = compte("60100000");
    c401 = compte("40100000");
    c521 = compte("52100000");
    od = journal("OD");
  }
  json corps(std::int64_t credit) {
    return {{"journal_id", od},
            {"date_ecriture", "2024-03-15"},
            {"lignes",
             {{{"compte_id", c601}, {"libelle", "Achat"}, {"debit", "10"}},
              {{"compte_id", credit}, {"libelle", "Achat"}, {"credit", "10"}}}}};
  }
  // Checks `b`, lets `entre_deux` change the books, then writes in a transaction of its own.
  saisie::ResultatSaisie saisir(const json& b, const std::function<void()>& entre_deux) {
    auto controle = saisie::controler_ecriture(c(), p, 1, saisie::lire_ecriture(b));
    EXPECT_FALSE(controle.refus) << *controle.refus;
    entre_deux();
    c().commencer();
    auto r = saisie::enregistrer_controlee(c(), p, 1, controle, saisie::lire_ecriture(b), 7);
    if (r.ok)
      c().valider();
    else
      c().annuler();
    return r;
  }
  std::int64_t nb_ecritures() { return c().scalaire<std::int64_t>("SELECT COUNT(*) FROM ecritures"); }
};

TEST_P(ControleAvantTour, UnChangementEntreLeControleEtLEcritureEstRefuse) {
  struct Cas {
    const char* quoi;
    std::function<std::string()> sql;  // the change, made by another connection
    bool tresorerie;                   // the entry's credit goes to the treasury account
    std::string refus;                 // the beginning of the refusal
  };
  const std::vector<Cas> cas{
      {"mois verrouillé", [&] { return "INSERT INTO periodes_verrouillees (societe_id, mois) VALUES (1, '2024-03-01')"; },
       false, "La période de mars 2024 est verrouillée"},
      {"exercice clôturé",
       [&] { return "UPDATE exercices SET est_cloture = " + std::string(GetParam() == db::Dialecte::SQLite ? "1" : "true") +
                    " WHERE id = " + std::to_string(exercice()); },
       false, "Impossible de saisir à cette date : la date 15/03/2024 correspond à l'exercice"},
      {"compte supprimé", [&] { return "DELETE FROM comptes WHERE id = " + std::to_string(c401); }, false,
       "Ligne 2 : compte introuvable"},
      {"compte de trésorerie rattaché à un autre journal",
       [&] {
         return "INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id) VALUES (1, 'BQ', 'Banque', "
                "'banque', " + std::to_string(c521) + ")";
       },
       true, "Le compte 52100000"},
  };
  for (bool dans_une_transaction : {true, false})
    for (const auto& k : cas) {
      SCOPED_TRACE(std::string(k.quoi) + (dans_une_transaction ? ", par une transaction" : ", hors transaction"));
      // Each change is undone by a fresh file: the fixture's books again.
      TearDown();
      SetUp();
      auto autre = base().emprunter();
      auto r = saisir(corps(k.tresorerie ? c521 : c401), [&] {
        if (dans_une_transaction) autre->commencer();
        autre->executer(k.sql());
        if (dans_une_transaction) autre->valider();
      });
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message.substr(0, k.refus.size()), k.refus) << r.message;
      EXPECT_EQ(nb_ecritures(), 0);
    }
}

TEST_P(ControleAvantTour, UneSaisieNeChangePasLeReferentielDuFichier) {
  auto premiere = saisir(corps(c401), [] {});
  ASSERT_TRUE(premiere.ok) << premiere.message;
  const auto version = c().version_referentiel();
  auto seconde = saisir(corps(c401), [] {});
  ASSERT_TRUE(seconde.ok) << seconde.message;
  EXPECT_EQ(c().version_referentiel(), version) << "une saisie ferait relire les contrôles de la suivante";
  EXPECT_EQ(nb_ecritures(), 2);
  if (GetParam() != db::Dialecte::SQLite) return;
  EXPECT_NE(version, 0u);
  // Under the turn, the checks read before it still hold: they are not read again.
  auto controle = saisie::controler_ecriture(c(), p, 1, saisie::lire_ecriture(corps(c401)));
  EXPECT_TRUE(controle.lue);
  c().commencer();
  EXPECT_TRUE(c().referentiel_a_la_version(controle.version));
  c().annuler();
}

SORVANE_SUR_LES_DEUX_BASES(ControleAvantTour);

}  // namespace
}  // namespace sorvane::test_societe
