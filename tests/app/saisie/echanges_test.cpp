// The entry page's validation over HTTP on both databases, written on-line in a few exchanges
// with the server: what it stores (the entry, its lines and document links, its number, the
// summaries the triggers keep), a refusal that stores nothing and leaves the next entry its
// due, and on-line the round trips of one validation.
#include "app/db/pilote.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct EchangesSaisie : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  EchangesSaisie() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  // What a validation can change, as figures.
  std::vector<int64_t> empreinte() {
    std::vector<int64_t> r;
    for (const char* sql :
         {"SELECT COUNT(*) FROM ecritures", "SELECT COUNT(*) FROM ecriture_lignes", "SELECT COUNT(*) FROM ecriture_documents",
          "SELECT COUNT(*) FROM documents WHERE statut = 'saisi'", "SELECT COALESCE(MAX(numero), 0) FROM ecritures",
          "SELECT COUNT(*) FROM mouvements_journaliers", "SELECT COALESCE(SUM(debit), 0) FROM mouvements_journaliers"})
      r.push_back(base().scalaire<int64_t>(sql));
    return r;
  }
};

TEST_P(EchangesSaisie, LEcritureSesLiensSonNumeroEtSesSommes) {
  int64_t d1 = document("f1.pdf"), d2 = document("f2.pdf");
  auto corps = ecriture("AC", "2024-04-01", {ligne("601", "1250000.50", nullptr, "Achat"), ligne("2154", 100, nullptr),
                                             ligne("401", nullptr, "1250100.50", "Fournisseur")});
  corps["lignes"][0]["piece_1"] = "F-7";
  corps["lignes"][2]["echeance"] = "2024-05-01";
  corps["document_ids"] = {d2, d1};
  auto j = valider(corps);
  ASSERT_TRUE(j.value("success", false)) << j.dump();
  const int64_t id = j.at("ecriture_id").get<int64_t>();
  EXPECT_EQ(j.at("numero"), 1);
  auto e = db::charger<Ecriture>(base(), portee(), id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->montant.centimes(), 125010050);
  EXPECT_EQ(e->exercice_id, ex2024);
  EXPECT_EQ(e->journal_id, journaux.at("AC"));
  EXPECT_EQ(e->numero_piece, "F-7");
  EXPECT_EQ(e->libelle, "Achat");
  EXPECT_EQ(e->document_id, d2);
  EXPECT_EQ(e->utilisateur_id, admin);
  auto lignes = lignes_de_ecriture(base(), portee(), id);
  ASSERT_EQ(lignes.size(), 3u);
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    EXPECT_EQ(lignes[i].ordre, static_cast<int>(i));
    EXPECT_EQ(lignes[i].societe_id, sid);
  }
  EXPECT_EQ(lignes[0].compte_id, comptes.at("601"));
  EXPECT_EQ(lignes[0].debit->centimes(), 125000050);
  EXPECT_EQ(lignes[2].credit->centimes(), 125010050);
  EXPECT_EQ(lignes[2].echeance, std::chrono::year_month_day(std::chrono::year(2024), std::chrono::May, std::chrono::day(1)));
  auto liens = db::lister<EcritureDocument>(base(), portee(), "ecriture_id = ?", {id}, "ordre");
  ASSERT_EQ(liens.size(), 2u);
  EXPECT_EQ(liens[0].document_id, d2);
  EXPECT_EQ(liens[1].document_id, d1);
  for (int64_t d : {d1, d2}) EXPECT_EQ(db::charger<Document>(base(), portee(), d)->statut, "saisi");
  EXPECT_EQ(base().scalaire<int64_t>(
                "SELECT debit FROM mouvements_journaliers WHERE compte_id = ? AND date_mouvement = '2024-04-01'",
                {comptes.at("601")}),
            125000050);

  // The next ones follow in number, in another year too; the summaries stay those of the lines.
  EXPECT_EQ(valider(ecriture("OD", "2025-02-10", {ligne("601", 5, nullptr), ligne("401", nullptr, 5)})).at("numero"), 2);
  // Two lines on one account make one day's and one month's row between them.
  EXPECT_EQ(valider(ecriture("OD", "2024-04-01", {ligne("601", 7, nullptr), ligne("601", 3, nullptr),
                                                  ligne("401", nullptr, 10)})).at("numero"), 3);
  EXPECT_EQ(ecarts_mouvements(base(), sid), std::vector<std::string>{});
}

TEST_P(EchangesSaisie, UnRefusNeChangeRienEtLaSuivantePasse) {
  valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr), ligne("401", nullptr, 100)}));
  const auto avant = empreinte();
  int64_t doc = document("r.pdf");
  struct Cas {
    const char* nom;
    json corps;
    std::string message;
  };
  auto avec_doc = ecriture("OD", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 2)});
  avec_doc["document_ids"] = {doc};
  auto inconnu = ecriture("OD", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)});
  inconnu["lignes"][1]["compte_id"] = comptes.at("401") + 100000;
  auto journal_inconnu = ecriture("OD", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)});
  journal_inconnu["journal_id"] = journaux.at("OD") + 100000;
  std::vector<Cas> cas{
      {"déséquilibrée", avec_doc, "L'écriture n'est pas équilibrée. Débit : 1, Crédit : 2"},
      {"compte inconnu", inconnu, "Ligne 2 : compte introuvable"},
      {"journal inconnu", journal_inconnu, "Journal introuvable"},
      {"exercice clôturé", ecriture("OD", "2023-06-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)}),
       "Impossible de saisir à cette date : la date 15/06/2023 correspond à l'exercice 2023-2023, qui est clôturé -- "
       "aucune écriture ne peut plus y être ajoutée."},
      {"banque d'un autre journal", ecriture("OD", "2024-03-15", {ligne("521", 1, nullptr), ligne("401", nullptr, 1)}), ""},
  };
  for (const auto& c : cas) {
    auto j = valider(c.corps);
    EXPECT_FALSE(j.value("success", true)) << c.nom;
    if (!c.message.empty()) EXPECT_EQ(j.value("error", ""), c.message) << c.nom;
    EXPECT_EQ(empreinte(), avant) << c.nom;
  }
  EXPECT_EQ(db::charger<Document>(base(), portee(), doc)->statut, "en_attente");
  // The number the refusals did not take goes to the next entry.
  EXPECT_EQ(valider(ecriture("OD", "2024-03-16", {ligne("601", 3, nullptr), ligne("401", nullptr, 3)})).at("numero"), 2);
  EXPECT_EQ(ecarts_mouvements(base(), sid), std::vector<std::string>{});
}

// The cases that belong to the on-line service alone, registered there only.
struct EchangesSaisieEnLigne : EchangesSaisie {};

// On-line the société's numbering and the summaries are written last, just before the COMMIT. A
// save that the database refuses before them (a line) or after its number was taken (a month's
// summary) leaves nothing: no row, no summary, no number used; the connection's next
// transactions number and count their entries as before.
TEST_P(EchangesSaisieEnLigne, UnRefusDeLaBaseAvantOuApresLeNumeroNeLaisseRien) {
  valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr), ligne("401", nullptr, 100)}));
  base().executer("CREATE FUNCTION refus_du_test() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
                  "RAISE EXCEPTION 'refusé par la base'; END $f$");
  struct Cas {
    const char* nom;
    const char* declencheur;
  };
  for (const Cas& c : {Cas{"une ligne", "CREATE TRIGGER refus_du_test BEFORE INSERT ON ecriture_lignes FOR EACH ROW "
                                        "WHEN (NEW.libelle = 'Refusée') EXECUTE FUNCTION refus_du_test()"},
                       Cas{"le mois, après le numéro", "CREATE TRIGGER refus_du_test BEFORE UPDATE ON "
                                                       "mouvements_mensuels FOR EACH ROW WHEN (NEW.debit - OLD.debit = 4200) "
                                                       "EXECUTE FUNCTION refus_du_test()"}}) {
    base().executer(c.declencheur);
    const auto avant = empreinte();
    const int64_t doc = document(std::string(c.nom) + ".pdf");
    auto corps = ecriture("OD", "2024-03-20", {ligne("601", 42, nullptr, "Refusée"), ligne("401", nullptr, 42)});
    corps["document_ids"] = {doc};
    valider(corps, 500);
    EXPECT_EQ(empreinte(), avant) << c.nom;
    EXPECT_EQ(db::charger<Document>(base(), portee(), doc)->statut, "en_attente") << c.nom;
    base().executer(std::string("DROP TRIGGER refus_du_test ON ") +
                    (std::string(c.nom) == "une ligne" ? "ecriture_lignes" : "mouvements_mensuels"));
  }
  // The numbers the refused saves did not keep go to the next entries, however they are written.
  EXPECT_EQ(valider(ecriture("OD", "2024-03-20", {ligne("601", 42, nullptr), ligne("401", nullptr, 42)})).at("numero"), 2);
  base().commencer();
  auto e = ecriture_od(std::chrono::year(2024) / std::chrono::March / 21, "Par le déclencheur", 100);
  db::inserer(base(), portee(), e);
  base().valider();
  EXPECT_EQ(base().scalaire<int64_t>("SELECT numero FROM ecritures WHERE id = ?", {e.id}), 3);
  EXPECT_EQ(ecarts_mouvements(base(), sid), std::vector<std::string>{});
}

// Every exchange with PostgreSQL made while one entry is validated, the request's own reads of
// the session, the user, the cabinet and the société included, a bank entry's too: the session
// with its cabinet's version and the entry's key, the société's rows, then the save.
TEST_P(EchangesSaisieEnLigne, UneValidationEnLigneCoutePasPlusDeTroisAllersRetours) {
  valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr), ligne("401", nullptr, 100)}));
  for (const auto& e : {ecriture("OD", "2024-03-16", {ligne("601", 100, nullptr), ligne("401", nullptr, 100)}),
                        ecriture("AC", "2024-03-17", {ligne("601", 10, nullptr), ligne("2154", 2, nullptr),
                                                      ligne("401", nullptr, 12)}),
                        // A bank account: its journal's binding is read with the accounts.
                        ecriture("BNK", "2024-03-18", {ligne("521", 7, nullptr), ligne("401", nullptr, 7)})}) {
    const auto avant = db::echanges_postgresql();
    valider_ok(e);
    EXPECT_LE(db::echanges_postgresql() - avant, 3u) << e.dump();
  }
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, EchangesSaisie, ::testing::Values(false, true), nom_mode);
INSTANTIATE_TEST_SUITE_P(Dialectes, EchangesSaisieEnLigne, ::testing::Values(true), nom_mode);

}  // namespace
