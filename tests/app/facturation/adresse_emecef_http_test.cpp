// Where the e-MECeF service is, as the invoicing settings say, on the desktop files and on the
// on-line database: the addresses typed on the page (refused unless https, the form kept as
// typed), an invoice normalised at the address of the page, the operator's address winning over
// it, « Tester la connexion » telling what it reached, and a missing address said as such,
// never as a network failure.
#include <fstream>
#include <sstream>

#include "app/db/migrations.hpp"
#include "app/models_societe/societe.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/web/application.hpp"
#include "tests/app/facturation/outils_emission.hpp"
#include "tests/commun/outils.hpp"
#include "tests/db/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;

namespace {

// Parameter: on-line (true) or desktop (false).
struct AdresseEmecef : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  AdresseEmecef() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {
    base().executer("UPDATE societes SET ifu = '3201234567890' WHERE id = ?", {sid});
    // The installation of a desktop: the operator pins no address, the page's is used.
    unsetenv("SORVANE_EMECEF_URL_TEST");
  }
  std::string base_emulateur() const { return service->adresse() + "/sygmef-emcf/api"; }
  Champs reglages(const std::string& test, const std::string& production = URL_EMECEF_PRODUCTION_PUBLIEE) {
    return {{"emecef_actif", "on"},         {"emecef_mode", "test"},
            {"emecef_identifiant_contribuable", "3201234567890"},
            {"emecef_url_test", test},      {"emecef_url_production", production},
            {"journal_vente_id", std::to_string(journaux.at("VT"))}};
  }
  ParametresFacturation lus() { return parametres_facturation(base(), portee(), sid); }
  json tester(const Champs& champs = {}) {
    std::map<std::string, std::string> f(champs.begin(), champs.end());
    auto r = client.post(base_url() + "/parametres/tester-emecef", f, {{"X-Requested-With", "XMLHttpRequest"}});
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps.find("\"jeton\""), std::string::npos);
    return json::parse(r.corps);
  }
  std::size_t requetes_au_service() { return service->requetes().size(); }
};

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; }

TEST_P(AdresseEmecef, AdressesSaisiesRefuseesOuRetenues) {
  // Settings made before the addresses were kept, and new ones: the published addresses.
  EXPECT_EQ(lus().emecef_url_test, URL_EMECEF_TEST_PUBLIEE);
  EXPECT_EQ(lus().emecef_url_production, URL_EMECEF_PRODUCTION_PUBLIEE);
  auto page = client.get(base_url() + "/parametres");
  EXPECT_NE(page.corps.find(std::string("value=\"") + URL_EMECEF_TEST_PUBLIEE + "\""), std::string::npos);

  struct Cas {
    std::string saisie, message;
  };
  const std::vector<Cas> refus{
      {"http://emecef.exemple/api",
       "Adresse du service (test) : l'adresse doit commencer par https:// (en http, le jeton e-MECeF circulerait en clair)."},
      {"ftp://emecef.exemple/api", "Adresse du service (test) : « ftp://emecef.exemple/api » n'est pas une adresse web (elle doit "
                                   "commencer par https://)."},
      {"emecef.exemple", "Adresse du service (test) : « emecef.exemple » n'est pas une adresse web (elle doit commencer par "
                         "https://)."},
      {"https://", "Adresse du service (test) : « https:// » n'est pas une adresse web (elle doit commencer par https://)."},
      {"https://moi:secret@emecef.exemple/api",
       "Adresse du service (test) : l'adresse ne doit contenir ni identifiant, ni paramètres (?…), ni ancre (#…)."},
      {"https://emecef.exemple/api?x=1",
       "Adresse du service (test) : l'adresse ne doit contenir ni identifiant, ni paramètres (?…), ni ancre (#…)."},
      {"https://emecef exemple/api", "Adresse du service (test) : l'adresse ne doit contenir ni espace ni caractère accentué."},
  };
  for (const auto& c : refus) {
    auto r = poster(client, "/parametres", reglages(c.saisie));
    EXPECT_EQ(r.statut, 200) << c.saisie;
    EXPECT_NE(r.corps.find(web::echapper_comme_gabarit(c.message)), std::string::npos) << c.saisie;
    // The refused form comes back as typed; nothing is stored.
    EXPECT_NE(r.corps.find("value=\"" + web::echapper_comme_gabarit(c.saisie) + "\""), std::string::npos) << c.saisie;
    EXPECT_EQ(lus().emecef_url_test, URL_EMECEF_TEST_PUBLIEE) << c.saisie;
  }
  // The production field is read as well, by its own label.
  auto r = poster(client, "/parametres", reglages(base_emulateur(), "http://prod.exemple"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Adresse du service (production) : l&apos;adresse doit commencer par https://"), std::string::npos);
  EXPECT_EQ(lus().emecef_url_test, URL_EMECEF_TEST_PUBLIEE);

  // Accepted: trimmed; an empty field leaves the address unset.
  EXPECT_EQ(poster(client, "/parametres", reglages("  " + base_emulateur() + " ", "")).statut, 302);
  EXPECT_EQ(lus().emecef_url_test, base_emulateur());
  EXPECT_FALSE(lus().emecef_url_production);
}

TEST_P(AdresseEmecef, FactureNormaliseeALAdresseDeLaPage) {
  ASSERT_EQ(poster(client, "/parametres", reglages(base_emulateur())).statut, 302);
  // What the test reached, and what the service said.
  const auto essai = tester();
  EXPECT_EQ(essai["ok"], true) << essai.dump();
  EXPECT_EQ(essai["adresse"], base_emulateur());
  EXPECT_EQ(essai["reponse"].get<std::string>().rfind(std::string("HTTP 200 ; e-MCF ") + EmulateurEmecef::NIM + " ; jeton valide jusqu'au ", 0),
            0u)
      << essai.dump();
  // An address typed that is refused: said, nothing reached.
  EXPECT_EQ(tester({{"emecef_url_test", "http://emecef.exemple/api"}}),
            (json{{"ok", false}, {"adresse", nullptr}, {"reponse", nullptr},
                  {"erreur", "Adresse du service (test) : l'adresse doit commencer par https:// (en http, le jeton e-MECeF "
                             "circulerait en clair)."}}));
  // A wrong token: the address reached and the service's refusal.
  const auto refus = tester({{"emecef_token", "autre"}});
  EXPECT_EQ(refus, (json{{"ok", false}, {"adresse", base_emulateur()}, {"reponse", nullptr},
                         {"erreur", "Jeton invalide ou expiré (401 Unauthorized)"}}));

  ASSERT_EQ(poster(client, "/etablir-emecef", facture_emecef()).statut, 302);
  auto f = dernier();
  EXPECT_EQ(f.emecef_statut, "confirmee") << flash(client);
  EXPECT_TRUE(f.ecriture_id);

  // The operator's address wins over the page's: an on-line installation pins where its requests go.
  ASSERT_EQ(poster(client, "/parametres", reglages("https://ailleurs.invalid/sygmef-emcf/api")).statut, 302);
  setenv("SORVANE_EMECEF_URL_TEST", service->adresse().c_str(), 1);
  EXPECT_NE(client.get(base_url() + "/parametres")
                .corps.find("l'exploitant a fixé l'adresse du service de test (" + service->adresse() +
                            ") : c'est elle qui est utilisée."),
            std::string::npos);
  EXPECT_EQ(tester()["adresse"], base_emulateur());
  ASSERT_EQ(poster(client, "/etablir-emecef", facture_emecef()).statut, 302);
  EXPECT_EQ(dernier().emecef_statut, "confirmee") << flash(client);
}

TEST_P(AdresseEmecef, AdresseManquanteDiteCommeTelle) {
  ASSERT_EQ(poster(client, "/parametres", reglages("")).statut, 302);
  const auto avant = requetes_au_service();
  EXPECT_EQ(tester(), (json{{"ok", false}, {"adresse", nullptr}, {"reponse", nullptr}, {"erreur", ADRESSE_NON_RENSEIGNEE}}));

  // The emission is refused before anything is drawn or sent, the form kept.
  const auto numero_avant = compteur();
  auto r = poster(client, "/etablir-emecef", facture_emecef("7"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("il manque : Adresse du service e-MECeF ("), std::string::npos);
  EXPECT_EQ(compteur(), numero_avant);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM factures WHERE emecef_statut = 'echec_reseau'"), 0);

  // A sale already delivered unnormalised, normalised again: told where to set the address,
  // still waiting for its normalisation, nothing sent.
  ASSERT_EQ(poster(client, "/parametres", reglages(base_emulateur())).statut, 302);
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  ASSERT_EQ(poster(client, "/etablir-emecef", facture_emecef()).statut, 302);
  auto f = dernier();
  ASSERT_EQ(f.emecef_statut, "echec_reseau");
  ASSERT_EQ(poster(client, "/parametres", reglages("")).statut, 302);
  const auto envoyees = requetes_au_service();
  r = poster(client, "/facture/" + std::to_string(f.id) + "/normaliser", {});
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(flash(client), ADRESSE_NON_RENSEIGNEE);
  EXPECT_EQ(document(f.id).emecef_statut, "echec_reseau");
  EXPECT_EQ(requetes_au_service(), envoyees);
  EXPECT_GE(envoyees, avant);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, AdresseEmecef, ::testing::Values(false, true), nom_mode);

// A société file of the version before: its settings get the published addresses with the
// columns, so that its invoices still reach the service after the upgrade.
TEST(ParametresFacturationAnciens, LesAdressesPublieesViennentAvecLaMigration) {
  db::test::BaseDeTest bd(db::Dialecte::SQLite);
  auto c = bd.base().emprunter();
  db::creer_tables_manquantes(*c, tables_societe());
  Societe s;
  s.id = 1;
  s.cabinet_id = 1;
  s.raison_sociale = "Ancienne SARL";
  creer_societe_fiche(*c, s);
  ParametresFacturation pf;
  pf.societe_id = 1;
  db::inserer(*c, db::Portee::societe(1), pf);
  for (const char* colonne : {"emecef_url_test", "emecef_url_production"})
    c->executer(std::string("ALTER TABLE parametres_facturation DROP COLUMN ") + colonne);
  db::fixer_version_schema(*c, 32);
  EXPECT_EQ(migrer_base_societe(*c, ""), 32);
  const auto relu = *db::premier<ParametresFacturation>(*c, db::Portee::societe(1), "societe_id = ?", {1});
  EXPECT_EQ(relu.emecef_url_test, URL_EMECEF_TEST_PUBLIEE);
  EXPECT_EQ(relu.emecef_url_production, URL_EMECEF_PRODUCTION_PUBLIEE);
}

}  // namespace
