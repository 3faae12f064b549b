// The e-MECeF wire format: body member order and types, the mapping of answers onto the two
// failures, identifiers, and the addresses taken from the settings.
#include <gtest/gtest.h>

#include <vector>

#include "app/facturation/emecef_client.hpp"

namespace sorvane::facturation {
namespace {

TEST(EmecefClient, CorpsDeFactureOrdonneEtType) {
  auto item = build_item("Ciment", 11800.0, 3, "B", std::string(), 2340.0);
  EXPECT_EQ(item.dump(), R"({"name":"Ciment","price":11800,"quantity":3.0,"taxGroup":"B","taxSpecific":2340})");
  struct Cas {
    double prix;
    long long envoye;
  };
  for (const auto& c : std::vector<Cas>{{100.5, 100}, {101.5, 102}, {0.5, 0}, {666.5, 666}, {2.5, 2}})
    EXPECT_EQ(build_item("x", c.prix, 1, "A")["price"].get<long long>(), c.envoye) << c.prix;
  EXPECT_EQ(build_item("x", 1, 2, "A", std::nullopt, 0.0).dump(),
            R"({"name":"x","price":1,"quantity":2.0,"taxGroup":"A","taxSpecific":0})");
  EXPECT_FALSE(build_item("x", 1, 2, "A").contains("taxSpecific"));
  // A former price is sent when given, zero included, as given; its reason only when not empty.
  struct Modif {
    std::optional<JsonOrdonne> origine, raison;
    std::string fin;
  };
  for (const auto& c : std::vector<Modif>{
           {JsonOrdonne(1500), JsonOrdonne("Remise"), R"("code":"C1","originalPrice":1500,"priceModification":"Remise"})"},
           {JsonOrdonne(0), std::nullopt, R"("code":"C1","originalPrice":0})"},
           {JsonOrdonne(1499.5), JsonOrdonne(""), R"("code":"C1","originalPrice":1499.5})"},
           {JsonOrdonne(nullptr), JsonOrdonne(0), R"("taxGroup":"A","code":"C1"})"},
           {std::nullopt, JsonOrdonne(false), R"("taxGroup":"A","code":"C1"})"},
       }) {
    auto texte = build_item("x", 1, 2, "A", std::string("C1"), std::nullopt, c.origine, c.raison).dump();
    EXPECT_TRUE(texte.ends_with(c.fin)) << texte;
  }

  auto corps = build_invoice_payload("3201234567890", "FV", {item}, "Afi Dossou",
                                     ClientEmecef{"", "Client <&>", "97000000", ""}, {{"ESPECES", 41865}}, "B",
                                     std::nullopt);
  EXPECT_EQ(corps.dump(),
            R"({"ifu":"3201234567890","type":"FV","items":[{"name":"Ciment","price":11800,"quantity":3.0,"taxGroup":"B","taxSpecific":2340}],)"
            R"("operator":{"id":"","name":"Afi Dossou"},"client":{"name":"Client <&>","contact":"97000000"},)"
            R"("payment":[{"name":"ESPECES","amount":41865}],"aib":"B"})");
  auto nu = build_invoice_payload("1", "FV", {}, "Op", std::nullopt, {}, std::string(), std::string("REF"), "7");
  EXPECT_EQ(nu.dump(), R"({"ifu":"1","type":"FV","items":[],"operator":{"id":"7","name":"Op"},"reference":"REF"})");
  for (const char* avoir : {"FA", "EA"})
    EXPECT_THROW(build_invoice_payload("1", avoir, {}, "Op", std::nullopt, {}, std::nullopt, std::string()),
                 std::invalid_argument);
}

TEST(EmecefClient, ReponsesEtEchecs) {
  struct Cas {
    int statut;
    std::string corps;
    enum { reponse, refus, reseau } issue;
    std::string message;
  };
  for (const auto& c : std::vector<Cas>{
           {200, R"({"uid":"a-1","total":41865})", Cas::reponse, ""},
           {200, R"({"errorCode":0,"uid":"x"})", Cas::reponse, ""},
           {200, R"({"errorCode":"","uid":"x"})", Cas::reponse, ""},
           {200, R"({"errorCode":null})", Cas::reponse, ""},
           {200, R"({"errorCode":false})", Cas::reponse, ""},
           {404, R"({"rien":1})", Cas::reponse, ""},
           {200, R"([{"name":"ESPECES"}])", Cas::reponse, ""},
           {200, R"({"errorCode":"0","errorDesc":"texte"})", Cas::refus, "[e-MCF #0] texte"},
           {400, R"({"errorCode":7,"errorDesc":"IFU inconnu"})", Cas::refus, "[e-MCF #7] IFU inconnu"},
           {400, R"({"errorCode":"12"})", Cas::refus, "[e-MCF #12] None"},
           // The framework's ProblemDetails: a refusal with the members refused, never an answer.
           {400, R"({"title":"One or more validation errors occurred.","status":400,"errors":{"$.ifu":["trop long","requis"]}})",
            Cas::refus, "[e-MCF #400] HTTP 400 : $.ifu : trop long ; requis"},
           {401, R"({"errorCode":7})", Cas::reseau, "Jeton invalide ou expiré (401 Unauthorized)"},
           {503, "", Cas::reseau, "Erreur serveur DGI (HTTP 503)"},
           {500, "{}", Cas::reseau, "Erreur serveur DGI (HTTP 500)"},
           {499, "<html>", Cas::reseau, "Réponse non-JSON du serveur DGI : "},
           {200, "", Cas::reseau, "Réponse non-JSON du serveur DGI : "},
       }) {
    try {
      auto r = interpreter_reponse(c.statut, c.corps);
      EXPECT_EQ(c.issue, Cas::reponse) << c.corps;
      EXPECT_EQ(r, nlohmann::json::parse(c.corps));
    } catch (const EMCeFError& e) {
      EXPECT_EQ(c.issue, Cas::refus) << c.corps;
      EXPECT_EQ(e.what(), c.message);
    } catch (const EMCeFNetworkError& e) {
      EXPECT_EQ(c.issue, Cas::reseau) << c.corps;
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  try {
    interpreter_reponse(400, R"({"errorCode":7,"errorDesc":"IFU inconnu"})");
  } catch (const EMCeFError& e) {
    EXPECT_EQ(e.code, "7");
    EXPECT_EQ(e.desc, "IFU inconnu");
  }
}

TEST(EmecefClient, IdentifiantsEtAdresses) {
  for (const char* bon : {"a", "TEST-1234-abcd", "0123456789012345678901234567890123456789"})
    EXPECT_TRUE(uid_valide(bon)) << bon;
  for (const char* mauvais : {"", "a/b", "../x", "a b", "é", "a?b", "01234567890123456789012345678901234567890"})
    EXPECT_FALSE(uid_valide(mauvais)) << mauvais;

  EXPECT_THROW(EMCeFClient("", false), std::invalid_argument);
  ConfigurationEmecef test;
  test.variable = "SORVANE_EMECEF_URL_TEST";
  test.chemin_base = "/sygmef-emcf/api";
  {
    // No address: a network failure, before any connection, that sends the user to the
    // installation's administrator (the setting's name is for the log).
    EMCeFClient c("jeton", test);
    try {
      c.info_status();
      FAIL();
    } catch (const EMCeFNetworkError& e) {
      EXPECT_STREQ(e.what(), SERVICE_NON_CONFIGURE);
    }
  }
  for (const char* mauvaise : {"http://127.0.0.1:9", "https://"}) {
    test.adresse = mauvaise;
    try {
      EMCeFClient("jeton", test).info_status();
      ADD_FAILURE() << mauvaise;
    } catch (const EMCeFNetworkError& e) {
      EXPECT_STREQ(e.what(), SERVICE_MAL_CONFIGURE) << mauvaise;
    }
  }
  test.adresse = "https://emecef.exemple:8443/";
  EXPECT_EQ(EMCeFClient("jeton", test).base_url(), "https://emecef.exemple:8443/sygmef-emcf/api");
  // The settings' address is the base URL itself; the operator's variable, when set, wins and
  // gets the environment's base path.
  const std::optional<std::string> page = "https://emecef.exemple/sygmef-emcf/api";
  EXPECT_EQ(EMCeFClient("jeton", ConfigurationEmecef::pour(false, page)).base_url(), *page);
  EXPECT_FALSE(ConfigurationEmecef::pour(false, std::nullopt).renseignee());
  setenv("SORVANE_EMECEF_URL_PRODUCTION", "https://prod.exemple", 1);
  setenv("SORVANE_EMECEF_TIMEOUT", "3", 1);
  auto prod = ConfigurationEmecef::pour(true, page);
  EXPECT_EQ(EMCeFClient("jeton", prod).base_url(), "https://prod.exemple/emcf/api");
  EXPECT_EQ(prod.variable, "SORVANE_EMECEF_URL_PRODUCTION");
  EXPECT_EQ(prod.timeout, 3);
  EXPECT_EQ(EMCeFClient("jeton", ConfigurationEmecef::pour(false, page)).base_url(), *page);  // the test one is not pinned
  unsetenv("SORVANE_EMECEF_URL_PRODUCTION");
  unsetenv("SORVANE_EMECEF_TIMEOUT");
  // The page's address missing or unusable sends the user to the settings, not to an administrator.
  for (const std::optional<std::string>& mauvaise : {std::optional<std::string>(), std::optional<std::string>("http://x/api")}) {
    try {
      EMCeFClient("jeton", ConfigurationEmecef::pour(false, mauvaise)).info_status();
      ADD_FAILURE();
    } catch (const EMCeFNetworkError& e) {
      EXPECT_STREQ(e.what(), mauvaise ? ADRESSE_INCORRECTE : ADRESSE_NON_RENSEIGNEE);
    }
  }
}

// A refusal reads in French: the member named as the user knows it, what is wrong with it, and
// what to correct; the service's own words are kept after the mark, apart.
TEST(EmecefClient, RefusDitsEnFrancais) {
  struct Cas {
    EMCeFError refus;
    std::string raisons;
    std::string correction_debut;
  };
  for (const auto& c : std::vector<Cas>{
           {EMCeFError("400", "HTTP 400", {{"$.items[1].price", {"The JSON value could not be converted. Path: $.items[1].price."}}}),
            "la DGI n'a pas pu lire la demande (le prix unitaire de l'article 2 : valeur d'une forme que la DGI n'attend pas)",
            "La même demande serait refusée de nouveau"},
           {EMCeFError("400", "HTTP 400", {{"$.remise", {"The JSON property 'remise' could not be mapped to any .NET member."}},
                                           {"$.client.ifu", {"The JSON value could not be converted."}}}),
            "la DGI n'a pas pu lire la demande (le champ « remise » : champ inconnu de la DGI ; l'IFU du client : valeur "
            "d'une forme que la DGI n'attend pas)",
            "La même demande serait refusée de nouveau"},
           {EMCeFError("400", "HTTP 400", {{"$", {"The input was not valid JSON."}}}),
            "la DGI n'a pas pu lire la demande (la demande entière : texte qui n'est pas du JSON valide)", "La même demande"},
           {EMCeFError("9", "Le groupe de taxation de l'article « X » est invalide."),
            "Le groupe de taxation de l'article « X » est invalide.", "Corrigez le groupe de taxation"},
           {EMCeFError("7", std::nullopt), "Type de paiement invalide.", "Corrigez le mode de paiement"},
           {EMCeFError("42", std::nullopt), "code 42", "La même demande serait refusée de nouveau"},
       }) {
    EXPECT_EQ(raisons_du_refus(c.refus), c.raisons);
    EXPECT_EQ(correction_du_refus(c.refus).rfind(c.correction_debut, 0), 0u) << correction_du_refus(c.refus);
    const auto [francais, mots] = scinder_refus(refus_a_enregistrer(c.refus));
    EXPECT_EQ(mots, c.refus.what());
    EXPECT_EQ(francais.find("réessayer"), std::string::npos);
    EXPECT_EQ(francais.find("could not"), std::string::npos) << francais;
  }
  EXPECT_EQ(scinder_refus("Ancien message").first, "Ancien message");
  EXPECT_EQ(scinder_refus("Ancien message").second, "");
}

// The page's « Réponse de la DGI » box opens only when there is something to say.
TEST(EmecefClient, ReponseDgiMontreeSeulementSiElleDitQuelqueChose) {
  const std::string refus = std::string("Type de paiement invalide.") + MARQUE_MOTS_DGI + "[e-MCF #7]";
  struct Cas {
    std::string statut;
    std::optional<std::string> enregistre;
    std::optional<std::string> francais;
  };
  for (const auto& c : std::vector<Cas>{
           {"refusee", refus, "Type de paiement invalide."},
           {"a_verifier", "Réponse perdue", "Réponse perdue"},
           {"echec_reseau", "Délai dépassé", "Délai dépassé"},
           {"annulee", "Écart de calcul avec la DGI", "Écart de calcul avec la DGI"},
           {"confirmee", "Éléments de sécurité saisis d'après le portail de la DGI.", std::nullopt},
           {"en_attente", "Le service de la DGI a trop de factures en attente : x", std::nullopt},
           {"non_applicable", "x", std::nullopt},
           {"refusee", std::nullopt, std::nullopt},
           {"refusee", "", std::nullopt},
           {"refusee", std::string(" .") + MARQUE_MOTS_DGI + "[e-MCF #1]", std::nullopt},
       }) {
    const auto r = reponse_dgi_a_montrer(c.statut, c.enregistre);
    EXPECT_EQ(r ? std::optional(r->first) : std::nullopt, c.francais) << c.statut << " " << c.enregistre.value_or("-");
  }
  EXPECT_EQ(reponse_dgi_a_montrer("refusee", refus)->second, "[e-MCF #7]");
}

}  // namespace
}  // namespace sorvane::facturation
