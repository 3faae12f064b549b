// Issuing documents over HTTP, on the desktop files and on the on-line database, with the local
// e-MECeF service: the worked e-MECeF sale to the franc and what the service received, the
// service's failures as the user sees them, pro formas issued once (a double click draws one
// number and creates one invoice at the service, a later click is told it was done), twenty parallel sales numbered without a hole,
// and a simple-mode line whose HT comes from the unrounded unit price.
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <thread>

#include "app/socle/horloge.hpp"
#include "tests/app/facturation/outils_emission.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;

namespace {

// Parameter: on-line (true) or desktop (false).
struct EmissionDocuments : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  EmissionDocuments() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {}
};

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; }

TEST_P(EmissionDocuments, VenteEmecefAuFrancPuisAvoir) {
  auto champs = facture_emecef();
  champs.insert(champs.end(), {{"ligne_remise", "10"}, {"emecef_aib_code", "A"}, {"client_contact", "97 00 00 00"}});
  auto r = poster(client, "/etablir-emecef", champs);
  ASSERT_EQ(r.statut, 302) << r.corps;
  auto f = dernier();
  EXPECT_EQ(f.numero_interne, numero("FA", 1));
  EXPECT_EQ(f.emecef_statut, "confirmee");
  EXPECT_EQ(flash(client), "Facture " + f.numero_interne + " normalisée avec succès (Code DGI : " + f.emecef_code_dgi.value_or("") + ").");
  EXPECT_EQ(f.total_ht, Montant::depuis_centimes(270000));
  EXPECT_EQ(f.total_ttc, Montant::depuis_centimes(318600));
  EXPECT_EQ(f.montant_retenues, Montant::depuis_centimes(2700));
  EXPECT_EQ(f.net_a_payer, Montant::depuis_centimes(321300));
  EXPECT_EQ(f.client_contact, "97 00 00 00");
  auto l = lignes_de_facture(base(), portee(), f.id).at(0);
  EXPECT_EQ(l.montant_ttc_ligne, Montant::depuis_centimes(318600));
  EXPECT_EQ(l.remise_pourcentage, "10.000");
  EXPECT_EQ(l.taux_tva_applique, "18.000");
  ASSERT_TRUE(f.ecriture_id);
  EXPECT_TRUE(f.pdf_chemin);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_documents WHERE ecriture_id = ?", {*f.ecriture_id}), 1);
  // What the service received: the unit price after discount, whole francs, and the quantity.
  json envoi;
  for (const auto& q : service->requetes())
    if (q.methode == "POST" && q.chemin.ends_with("/invoice")) envoi = json::parse(q.corps);
  ASSERT_TRUE(envoi.contains("items")) << envoi.dump();
  EXPECT_EQ(envoi["items"][0]["price"], 1062);
  EXPECT_EQ(envoi["items"][0]["quantity"], 3.0);
  EXPECT_EQ(envoi["aib"], "A");

  // A credit note of 1 of the 3 units: a third of the line's TTC, its own counter.
  r = poster(client, "/etablir-emecef",
             {{"type_document", "avoir"}, {"type_emcef", "FA"}, {"date_facture", "2024-03-20"},
              {"emecef_moyen_paiement_id", std::to_string(especes)}, {"facture_origine_id", std::to_string(f.id)},
              {"avoir_ligne_id", std::to_string(l.id)}, {"avoir_quantite", "1"}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  auto a = dernier();
  EXPECT_EQ(a.numero_interne, numero("AV", 1));
  EXPECT_EQ(flash(client), "Avoir " + a.numero_interne + " normalisé avec succès (Code DGI : " + a.emecef_code_dgi.value_or("") + ").");
  EXPECT_EQ(a.emecef_statut, "confirmee") << flash(client);
  EXPECT_EQ(a.compte_client_id, comptes.at("411"));
  EXPECT_EQ(lignes_de_facture(base(), portee(), a.id).at(0).montant_ttc_ligne, Montant::depuis_centimes(106200));
  // A credit note never was a pro forma: not found by the emission.
  EXPECT_EQ(client.post(base_url() + "/facture/" + std::to_string(a.id) + "/emettre", {{"type_emcef", "FV"}}).statut, 404);
  // More than is left: refused, nothing drawn.
  r = poster(client, "/etablir-emecef",
             {{"type_document", "avoir"}, {"type_emcef", "FA"}, {"emecef_moyen_paiement_id", std::to_string(especes)},
              {"facture_origine_id", std::to_string(f.id)}, {"avoir_ligne_id", std::to_string(l.id)}, {"avoir_quantite", "2,001"}});
  EXPECT_NE(r.corps.find("Impossible de créditer 2,001 sur « Conseil » — maximum encore créditable : 2."), std::string::npos);
  EXPECT_EQ(compteur("prochain_numero_avoir"), 2);
}

TEST_P(EmissionDocuments, RefusDeLaSaisieEmecef) {
  const auto sans_compte = fiche("Sans compte", 50000, "B");
  base().executer("UPDATE produits_catalogue SET compte_produit_id = NULL WHERE id = ?", {sans_compte});
  auto avec = [&](Champs champs, const Champs& changes) {
    for (const auto& [k, v] : changes) {
      std::erase_if(champs, [&](const auto& c) { return c.first == k; });
      if (v != "<absent>") champs.emplace_back(k, v);
    }
    return champs;
  };
  struct Cas {
    Champs changes;
    std::string message;
  };
  for (const auto& c : std::vector<Cas>{
           {{{"type_emcef", "<absent>"}}, "Choisissez FV (marché intérieur) ou EV (exportation)."},
           {{{"type_document", "avoir"}, {"type_emcef", "FV"}}, "Choisissez FA (avoir intérieur) ou EA (avoir exportation)."},
           {{{"compte_client_id", "999999"}}, "Veuillez sélectionner un client."},
           {{{"type_document", "avoir"}, {"type_emcef", "FA"}, {"facture_origine_id", "999999"}},
            "Sélectionnez une facture de vente normalisée (FV/EV confirmée) comme origine."},
           {{{"ligne_quantite", "0"}}, "Ajoutez au moins une ligne à la facture."},
           {{{"ligne_quantite", "-1"}}, "Quantité (ligne 1) : quantité hors limites (de 0 à 999\u00a0999\u00a0999)."},
           {{{"ligne_quantite", "0,0004"}}, "Ajoutez au moins une ligne à la facture."},
           {{{"ligne_quantite", "1e400"}}, "Quantité (ligne 1) : quantité illisible, caractère non numérique « e » (exemple : 1 500,5)."},
           {{{"ligne_remise", "101"}}, "Remise % (ligne 1) : taux hors limites (de 0 à 100)."},
           {{{"ligne_ts_montant", "-5"}}, "Taxe spécifique (ligne 1) : montant hors limites"},
           {{{"ligne_ts_montant", "nan"}}, "Taxe spécifique (ligne 1) : montant illisible"},
           {{{"date_facture", "15/03/2024"}}, "Date invalide (format attendu : AAAA-MM-JJ)."},
           {{{"ligne_fiche_id", std::to_string(sans_compte)}},
            "est configuré pour Sans compte. Configurez-le"},
           {{{"type_document", "proforma"}, {"ligne_fiche_id", std::to_string(sans_compte)}},
            "est configuré pour Sans compte."},
           {{{"emecef_moyen_paiement_id", ""}}, "cette facture, il manque : Moyen de paiement."},
           {{{"date_facture", "2030-01-01"}}, "Facture non émise : la date 01/01/2030"}}) {
    auto r = poster(client, "/etablir-emecef", avec(facture_emecef(), c.changes));
    EXPECT_EQ(r.statut, 200) << c.message;
    EXPECT_NE(r.corps.find(c.message), std::string::npos) << c.message << "\n" << r.corps.substr(0, 3000);
    EXPECT_EQ(nb("factures"), 0) << c.message;
  }
  EXPECT_EQ(compteur(), 1);
  EXPECT_EQ(compteur("prochain_numero_proforma"), 1);
  EXPECT_EQ(service->compter("POST", "/invoice"), 0);
  // The two entry pages send each other the requests of the other mode.
  EXPECT_EQ(client.get(base_url() + "/etablir").entetes.valeur("Location"), base_url() + "/etablir-emecef");
  mode_simple();
  EXPECT_EQ(client.get(base_url() + "/etablir-emecef").entetes.valeur("Location"), base_url() + "/etablir");
}

// What the user is told when the service fails: the message, the state left, and the number.
TEST_P(EmissionDocuments, PannesDuServiceVuesParLUtilisateur) {
  // No answer to the creation: delivered without normalisation, not posted.
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto r = poster(client, "/etablir-emecef", facture_emecef());
  ASSERT_EQ(r.statut, 302) << r.corps;
  auto f = dernier();
  EXPECT_EQ(f.emecef_statut, "echec_reseau");
  EXPECT_EQ(f.statut, "validee");
  EXPECT_FALSE(f.ecriture_id);
  EXPECT_NE(flash(client).find(f.numero_interne + " enregistrée, mais la DGI n'a pas répondu : la facture n'est PAS normalisée"),
            std::string::npos);
  // A total that differs from the service's: cancelled, its number stays used.
  service->ecart_total(5);
  r = poster(client, "/etablir-emecef", facture_emecef());
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("ne correspond pas à celui de la DGI"), std::string::npos);
  // Both breakdowns, so that the cause can be seen: ours by group, and the service's members.
  EXPECT_NE(r.corps.find("Détail — Sorvane : groupe B 3\u00a0540,00 ; TS 0,00 ; AIB 0,00 ; total 3\u00a0540,00 — DGI : ta 0,00 ; tb 18,00"),
            std::string::npos)
      << r.corps.substr(0, 4000);
  EXPECT_NE(r.corps.find("tab 3\u00a0540,00"), std::string::npos);
  EXPECT_NE(r.corps.find("hab 3\u00a0000,00"), std::string::npos);
  EXPECT_NE(r.corps.find("vab 540,00"), std::string::npos);
  EXPECT_NE(r.corps.find("ts 0,00 ; aib 0,00 ; total 3\u00a0545,00"), std::string::npos);
  auto g = dernier();
  EXPECT_EQ(g.numero_interne, numero("FA", 2));
  EXPECT_EQ(g.statut, "annulee");
  service->ecart_total(0);
  // No answer to the confirmation sent: the invoice may be normalised at the DGI, its page offers
  // the check at once.
  service->consigner("confirmation", {EmulateurEmecef::Panne::delai, 0, 5});
  r = poster(client, "/etablir-emecef", facture_emecef());
  auto h = dernier();
  EXPECT_EQ(r.entetes.valeur("Location"), base_url() + "/" + std::to_string(h.id));
  EXPECT_EQ(h.emecef_statut, "en_attente");
  EXPECT_EQ(h.type_facture, "facture");
  EXPECT_EQ(h.statut, "validee");
  const auto message = flash(client);
  EXPECT_EQ(message.rfind("La confirmation de la facture a été envoyée à la DGI, mais sa réponse n'est pas arrivée : la "
                          "facture a peut-être été normalisée à la DGI.", 0), 0u) << message;
  EXPECT_EQ(message.find("PAS été émise"), std::string::npos);
  auto fiche_h = client.get(base_url() + "/" + std::to_string(h.id)).corps;
  EXPECT_NE(fiche_h.find("action=\"facture/" + std::to_string(h.id) + "/reconfirmer\""), std::string::npos);
  EXPECT_NE(fiche_h.find("Vérifier auprès de la DGI</button>"), std::string::npos);
  EXPECT_EQ(compteur(), 4);
  // A refusal of the service: a credit note whose origin code the service never confirmed.
  poster(client, "/etablir-emecef", facture_emecef());
  auto origine = dernier();
  ASSERT_EQ(origine.emecef_statut, "confirmee");
  base().executer("UPDATE factures SET emecef_code_dgi = 'AAAA-BBBB-CCCC-DDDD-EEEE-FFFF' WHERE id = ?", {origine.id});
  r = poster(client, "/etablir-emecef",
             {{"type_document", "avoir"}, {"type_emcef", "FA"}, {"date_facture", "2024-03-20"},
              {"emecef_moyen_paiement_id", std::to_string(especes)}, {"facture_origine_id", std::to_string(origine.id)},
              {"avoir_ligne_id", std::to_string(lignes_de_facture(base(), portee(), origine.id).at(0).id)}, {"avoir_quantite", "1"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("e-MECeF a refusé la facture : La facture originale référencée est introuvable."), std::string::npos);
  auto refuse = dernier();
  EXPECT_EQ(refuse.type_facture, "avoir");
  EXPECT_EQ(refuse.statut, "annulee");
  EXPECT_FALSE(refuse.ecriture_id);
}

// The connection test of the settings page: against the service, then with the operator's
// address unusable, which the user is told in words and the log by the setting's name.
TEST_P(EmissionDocuments, TestDeConnexionAdresseDeLExploitant) {
  const auto tester = [&] {
    auto r = client.post(base_url() + "/parametres/tester-emecef", {}, {{"X-Requested-With", "XMLHttpRequest"}});
    EXPECT_EQ(r.statut, 200);
    return json::parse(r.corps);
  };
  EXPECT_EQ(tester()["ok"], true);
  setenv("SORVANE_EMECEF_URL_TEST", "http://127.0.0.1:9", 1);
  const auto j = tester();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["erreur"], "Le service e-MECeF est mal configuré sur cette installation : son adresse est à corriger par "
                         "l'administrateur de l'installation.");
  std::ifstream f(std::filesystem::path(t.app->config["LOCAL_DATA_DIR"].get<std::string>()) / "logs" / "sorvane.log");
  std::stringstream journal;
  journal << f.rdbuf();
  EXPECT_NE(journal.str().find("l'adresse du service e-MECeF doit être en https (réglage SORVANE_EMECEF_URL_TEST)"),
            std::string::npos);
}

// « Tester la connexion » tests the form as typed and saves nothing: a typed token replaces the
// stored one for the test only, an empty field is the stored token, the typed mode and IFU are
// those used; the token is neither answered nor logged.
TEST_P(EmissionDocuments, TestDeConnexionDuFormulaire) {
  const auto tester = [&](const Champs& champs) {
    std::map<std::string, std::string> f(champs.begin(), champs.end());
    auto r = client.post(base_url() + "/parametres/tester-emecef", f, {{"X-Requested-With", "XMLHttpRequest"}});
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps.find("jeton-tape"), std::string::npos);
    auto j = json::parse(r.corps);
    return json{{"ok", j["ok"]}, {"erreur", j["erreur"]}};
  };
  const auto jeton_enregistre = [&] { return facturation::parametres_facturation(base(), portee(), sid).emecef_token(); };
  const Champs vide{{"emecef_token", ""}, {"emecef_mode", "test"}, {"emecef_identifiant_contribuable", "3201234567890"}};
  EXPECT_EQ(tester(vide), (json{{"ok", true}, {"erreur", nullptr}}));
  const json refuse{{"ok", false}, {"erreur", "Jeton invalide ou expiré (401 Unauthorized)"}};
  EXPECT_EQ(tester({{"emecef_token", "jeton-tape"}, {"emecef_mode", "test"}, {"emecef_identifiant_contribuable", "3201234567890"}}),
            refuse);
  EXPECT_EQ(jeton_enregistre(), "jeton");
  // A wrong stored token: the right one typed passes, and the stored one stays until saved.
  pf.emecef_token(std::string("ancien"));
  facturation::enregistrer_parametres(base(), portee(), pf);
  EXPECT_EQ(tester(vide), refuse);
  EXPECT_EQ(tester({{"emecef_token", " jeton "}, {"emecef_mode", "test"}, {"emecef_identifiant_contribuable", "3201234567890"}}),
            (json{{"ok", true}, {"erreur", nullptr}}));
  EXPECT_EQ(jeton_enregistre(), "ancien");
  // The mode typed: production, whose address the form leaves empty.
  unsetenv("SORVANE_EMECEF_URL_PRODUCTION");
  EXPECT_EQ(tester({{"emecef_token", "jeton"}, {"emecef_mode", "production"}, {"emecef_identifiant_contribuable", "3201234567890"},
                    {"emecef_url_production", ""}}),
            (json{{"ok", false}, {"erreur", ADRESSE_NON_RENSEIGNEE}}));
  // The IFU typed, erased.
  EXPECT_EQ(tester({{"emecef_token", "jeton"}, {"emecef_mode", "test"}, {"emecef_identifiant_contribuable", ""}}),
            (json{{"ok", false}, {"erreur", "IFU et/ou jeton e-MECeF non configurés dans les Paramètres de facturation."}}));
  EXPECT_EQ(facturation::parametres_facturation(base(), portee(), sid).emecef_mode, pf.emecef_mode);
  std::ifstream f(std::filesystem::path(t.app->config["LOCAL_DATA_DIR"].get<std::string>()) / "logs" / "sorvane.log");
  std::stringstream journal;
  journal << f.rdbuf();
  EXPECT_EQ(journal.str().find("jeton-tape"), std::string::npos);
}

// A credit note carries its origin's client as the origin was issued, whatever is posted and
// whatever the account holds since: the IFU, name and contact sent to the service are the
// origin's, with the origin's DGI code as reference.
TEST_P(EmissionDocuments, AvoirAuClientDeLOrigine) {
  auto champs = facture_emecef("2");
  champs.insert(champs.end(), {{"client_nom", "Ets Dossou"}, {"client_ifu", "0202312345678"}, {"client_contact", "97 00 00 00"}});
  ASSERT_EQ(poster(client, "/etablir-emecef", champs).statut, 302);
  auto origine = dernier();
  ASSERT_EQ(origine.emecef_statut, "confirmee");
  base().executer("UPDATE comptes SET ifu = '9999999999999' WHERE id = ?", {comptes.at("411")});
  const auto ligne = std::to_string(lignes_de_facture(base(), portee(), origine.id).at(0).id);
  for (const auto& [ifu, contact] : std::vector<std::pair<std::string, std::string>>{{"", ""}, {"1111111111111", "autre"}}) {
    auto r = poster(client, "/etablir-emecef",
                    {{"type_document", "avoir"}, {"type_emcef", "FA"}, {"date_facture", "2024-03-20"},
                     {"emecef_moyen_paiement_id", std::to_string(especes)}, {"facture_origine_id", std::to_string(origine.id)},
                     {"compte_client_id", ""}, {"client_nom", "Autre"}, {"client_ifu", ifu}, {"client_contact", contact},
                     {"avoir_ligne_id", ligne}, {"avoir_quantite", "1"}});
    ASSERT_EQ(r.statut, 302) << r.corps;
    auto avoir = dernier();
    EXPECT_EQ(avoir.type_facture, "avoir");
    EXPECT_EQ(avoir.emecef_statut, "confirmee") << ifu;
    EXPECT_EQ(avoir.client_ifu, origine.client_ifu) << ifu;
    EXPECT_EQ(avoir.client_nom, "Ets Dossou") << ifu;
    EXPECT_EQ(avoir.client_contact, origine.client_contact) << ifu;
    json envoi;
    for (const auto& q : service->requetes())
      if (q.methode == "POST") envoi = json::parse(q.corps);
    EXPECT_EQ(envoi["type"], "FA");
    EXPECT_EQ(envoi["client"]["ifu"], "0202312345678") << ifu;
    EXPECT_EQ(envoi["client"]["name"], "Ets Dossou");
    EXPECT_EQ(envoi["client"]["contact"], "97 00 00 00") << ifu;
    std::string code = *origine.emecef_code_dgi;
    code.erase(std::remove(code.begin(), code.end(), '-'), code.end());
    EXPECT_EQ(envoi["reference"], code);
  }
}

TEST_P(EmissionDocuments, ProformaEmecefEmisUneFois) {
  auto r = poster(client, "/etablir-emecef", facture_emecef("3", "proforma"));
  ASSERT_EQ(r.statut, 302) << r.corps;
  auto pf0 = dernier();
  EXPECT_EQ(pf0.numero_interne, numero("PF", 1));
  EXPECT_FALSE(pf0.type_emcef);
  EXPECT_EQ(flash(client), "Proforma " + pf0.numero_interne + " enregistré. Utilisez « Émettre » depuis sa fiche.");
  const auto url = base_url() + "/facture/" + std::to_string(pf0.id) + "/emettre";
  for (const char* type : {"", "fv", "FA"}) {
    client.post(url, {{"type_emcef", type}});
    EXPECT_EQ(flash(client), "Choisissez FV (marché intérieur) ou EV (exportation) pour émettre ce proforma.") << type;
  }
  EXPECT_EQ(compteur(), 1);
  EXPECT_EQ(document(pf0.id).numero_interne, pf0.numero_interne);

  // A double click: both posts at once; one number, one creation at the service.
  std::vector<Client> clics(2, client);
  std::vector<int> statuts(2);
  {
    std::vector<std::thread> fils;
    for (int i = 0; i < 2; ++i) fils.emplace_back([&, i] { statuts[i] = clics[i].post(url, {{"type_emcef", "FV"}}).statut; });
    for (auto& t : fils) t.join();
  }
  auto f = document(pf0.id);
  EXPECT_EQ(f.type_facture, "facture");
  EXPECT_EQ(f.numero_interne, numero("FA", 1));
  EXPECT_EQ(f.emecef_statut, "confirmee");
  EXPECT_EQ(compteur(), 2);
  EXPECT_EQ(service->compter("POST", "/invoice"), 1);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 1);
  // The late click, and any later one, finds the pro forma issued; both clicks' messages are shown.
  for (int st : statuts) EXPECT_EQ(st, 302);
  auto messages = flashes(client);
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Ce proforma a déjà été traité.", "Facture " + f.numero_interne + " émise avec succès."}));
  EXPECT_EQ(client.post(url, {{"type_emcef", "FV"}}).statut, 302);
  EXPECT_EQ(flash(client), "Ce proforma a déjà été traité.");
  EXPECT_EQ(service->compter("POST", "/invoice"), 1);
}

// A pro forma the service refused after its number was drawn keeps that number for its next try.
TEST_P(EmissionDocuments, ProformaReemisGardeSonNumero) {
  poster(client, "/etablir-emecef", facture_emecef("1", "proforma"));
  auto pf0 = dernier();
  const auto url = base_url() + "/facture/" + std::to_string(pf0.id) + "/emettre";
  service->ecart_total(5);
  client.post(url, {{"type_emcef", "FV"}});
  auto f = document(pf0.id);
  EXPECT_EQ(f.type_facture, "proforma");
  EXPECT_EQ(f.statut, "brouillon");
  EXPECT_EQ(f.numero_interne, numero("FA", 1));
  EXPECT_NE(flash(client).find("Émission annulée : Erreur interne"), std::string::npos);
  service->ecart_total(0);
  client.post(url, {{"type_emcef", "EV"}});
  f = document(pf0.id);
  EXPECT_EQ(f.numero_interne, numero("FA", 1));
  EXPECT_EQ(f.type_emcef, "EV");
  EXPECT_EQ(f.emecef_statut, "confirmee");
  EXPECT_EQ(compteur(), 2);
}

// On 1 January 2027, an e-MECeF invoice dated 2026 and a pro forma of 2026 issued that day are
// numbered in 2026, the invoice due its date plus the delay whatever the page proposed.
TEST_P(EmissionDocuments, DocumentsDeLAnneePasseeEmisEnJanvier) {
  exercice("2026-2026", "2026-01-01", "2026-12-31", false);
  exercice("2027-2027", "2027-01-01", "2027-12-31", false);
  horloge::HorlogeFixee horloge(std::chrono::sys_days{std::chrono::year{2027} / 1 / 1} + std::chrono::hours{9});
  const auto page = client.get(base_url() + "/etablir-emecef");
  EXPECT_NE(page.corps.find("name=\"echeance_proposee\" value=\"2027-03-02\""), std::string::npos);
  auto champs = facture_emecef();
  for (auto& [cle, valeur] : champs)
    if (cle == "date_facture") valeur = "2026-01-06";
  champs.insert(champs.end(), {{"date_echeance", "2027-03-02"}, {"echeance_proposee", "2027-03-02"}});
  ASSERT_EQ(poster(client, "/etablir-emecef", champs).statut, 302);
  auto f = dernier();
  EXPECT_EQ(f.numero_interne, numero("FA", 1, 2026));
  EXPECT_EQ(f.emecef_statut, "confirmee");
  EXPECT_EQ(f.date_echeance, std::chrono::year{2026} / 3 / 7);

  auto proforma = facture_emecef("1", "proforma");
  for (auto& [cle, valeur] : proforma)
    if (cle == "date_facture") valeur = "2026-12-28";
  ASSERT_EQ(poster(client, "/etablir-emecef", proforma).statut, 302);
  const auto pf0 = dernier();
  EXPECT_EQ(pf0.numero_interne, numero("PF", 1, 2026));
  client.post(base_url() + "/facture/" + std::to_string(pf0.id) + "/emettre", {{"type_emcef", "FV"}});
  EXPECT_EQ(document(pf0.id).numero_interne, numero("FA", 2, 2026));
  EXPECT_EQ(document(pf0.id).emecef_statut, "confirmee");
}

// Twenty sales posted at once, with refused posts among them: numbers 1 to 20, no hole, none twice.
TEST_P(EmissionDocuments, VingtVentesParalleles) {
  mode_simple();
  const auto tva = base().scalaire<int64_t>("SELECT id FROM groupes_taxes WHERE code = 'TVA' AND societe_id = ?", {sid});
  base().executer("UPDATE groupes_taxes SET compte_id = ? WHERE id = ?", {c4431, tva});
  constexpr int N = 20, REFUS = 6;
  std::vector<Client> clients(N + REFUS, client);
  std::vector<int> statuts(N + REFUS);
  {
    std::vector<std::thread> fils;
    for (int i = 0; i < N + REFUS; ++i)
      fils.emplace_back([&, i] {
        Champs champs{{"compte_client_id", std::to_string(comptes.at("411"))}, {"date_facture", "2024-03-15"},
                      {"ligne_fiche_id", std::to_string(conseil)}, {"ligne_quantite", "1"}, {"taxe_id", std::to_string(tva)}};
        if (i >= N) champs[1].second = i % 2 ? "2030-01-01" : "2024-13-01";
        statuts[i] = poster(clients[i], "/etablir", champs).statut;
      });
    for (auto& t : fils) t.join();
  }
  for (int i = 0; i < N + REFUS; ++i) EXPECT_EQ(statuts[i], i < N ? 302 : 200) << i;
  std::vector<std::string> numeros, attendus;
  for (const auto& l : base().lignes("SELECT numero_interne FROM factures WHERE societe_id = ? ORDER BY numero_interne", {sid}))
    numeros.push_back(l[0].comme<std::string>());
  for (int i = 1; i <= N; ++i) attendus.push_back(numero("FA", i));
  EXPECT_EQ(numeros, attendus);
  EXPECT_EQ(compteur(), N + 1);
}

// A line of 1 000 TTC × 3 at 18 %: HT from the unrounded unit price (2 542.37, not 3 × 847.46),
// kept when the pro forma is issued, and given back whole by a full credit note.
TEST_P(EmissionDocuments, LigneSimpleDepuisLePrixNonArrondi) {
  mode_simple();
  const auto tva = base().scalaire<int64_t>("SELECT id FROM groupes_taxes WHERE code = 'TVA' AND societe_id = ?", {sid});
  base().executer("UPDATE groupes_taxes SET compte_id = ? WHERE id = ?", {c4431, tva});
  const auto article = fiche("Article", 100000);
  auto r = poster(client, "/etablir",
                  {{"type_facture", "proforma"}, {"compte_client_id", std::to_string(comptes.at("411"))}, {"date_facture", "2024-03-15"},
                   {"ligne_fiche_id", std::to_string(article)}, {"ligne_quantite", "3"}, {"taxe_id", std::to_string(tva)}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  auto p0 = dernier();
  auto verifier = [&](const Facture& f) {
    EXPECT_EQ(f.total_ht, Montant::depuis_centimes(254237)) << f.numero_interne;
    EXPECT_EQ(f.total_taxes, Montant::depuis_centimes(45763)) << f.numero_interne;
    EXPECT_EQ(f.total_ttc, Montant::depuis_centimes(300000)) << f.numero_interne;
    EXPECT_EQ(lignes_de_facture(base(), portee(), f.id).at(0).prix_unitaire_ht, Montant::depuis_centimes(84746));
  };
  verifier(p0);
  client.post(base_url() + "/facture/" + std::to_string(p0.id) + "/emettre", {{"type_emcef", "ignoré"}});
  auto f = document(p0.id);
  EXPECT_EQ(flash(client), "Facture " + numero("FA", 1) + " émise avec succès.");
  EXPECT_EQ(f.statut, "validee");
  verifier(f);
  ASSERT_TRUE(f.ecriture_id);
  const auto ligne = lignes_de_facture(base(), portee(), f.id).at(0).id;
  r = poster(client, "/etablir",
             {{"type_facture", "avoir"}, {"compte_client_id", std::to_string(comptes.at("411"))}, {"date_facture", "2024-03-16"},
              {"facture_origine_id", std::to_string(f.id)}, {"avoir_ligne_id", std::to_string(ligne)}, {"avoir_quantite", "3"}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  verifier(dernier());
}

TEST_P(EmissionDocuments, EmissionRefuseeOuDejaFaite) {
  poster(client, "/etablir-emecef", facture_emecef("1", "proforma"));
  auto pf0 = dernier();
  const auto url = base_url() + "/facture/" + std::to_string(pf0.id) + "/emettre";
  // Missing settings, the payment method last.
  base().executer("UPDATE factures SET emecef_moyen_paiement_id = NULL WHERE id = ?", {pf0.id});
  base().executer("UPDATE parametres_facturation SET journal_vente_id = NULL WHERE societe_id = ?", {sid});
  client.post(url, {{"type_emcef", "FV"}});
  EXPECT_EQ(flash(client),
            "Impossible d'émettre : il manque Journal de comptabilisation des ventes (Paramètres de facturation) ; Moyen de "
            "paiement (retournez modifier le proforma pour le renseigner).");
  EXPECT_EQ(compteur(), 1);
  // A pro forma no longer in draft is told so; an unknown document is not found.
  base().executer("UPDATE factures SET statut = 'annulee' WHERE id = ?", {pf0.id});
  client.post(url, {{"type_emcef", "FV"}});
  EXPECT_EQ(flash(client), "Ce proforma a déjà été traité.");
  EXPECT_EQ(client.post(base_url() + "/facture/999999/emettre", {{"type_emcef", "FV"}}).statut, 404);
}

// Two credit notes of a whole line at once: one is refused, never more credited than was sold.
// Pro formas issued at once take consecutive invoice numbers.
TEST_P(EmissionDocuments, AvoirsEtEmissionsSimultanes) {
  mode_simple();
  const auto client411 = std::to_string(comptes.at("411"));
  auto r = poster(client, "/etablir", {{"compte_client_id", client411}, {"date_facture", "2024-03-15"},
                                       {"ligne_fiche_id", std::to_string(conseil)}, {"ligne_quantite", "2"}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  auto f = dernier();
  const auto ligne = std::to_string(lignes_de_facture(base(), portee(), f.id).at(0).id);
  auto en_parallele = [&](int n, const std::function<int(Client&, int)>& requete) {
    std::vector<Client> clients(n, client);
    std::vector<int> statuts(n);
    std::vector<std::thread> fils;
    for (int i = 0; i < n; ++i) fils.emplace_back([&, i] { statuts[i] = requete(clients[i], i); });
    for (auto& t : fils) t.join();
    return statuts;
  };
  auto statuts = en_parallele(2, [&](Client& c, int) {
    return poster(c, "/etablir", {{"type_facture", "avoir"}, {"compte_client_id", client411}, {"date_facture", "2024-03-20"},
                                  {"facture_origine_id", std::to_string(f.id)}, {"avoir_ligne_id", ligne}, {"avoir_quantite", "2"}})
        .statut;
  });
  std::sort(statuts.begin(), statuts.end());
  EXPECT_EQ(statuts, (std::vector<int>{200, 302}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM factures WHERE type_facture = 'avoir'"), 1);

  constexpr int N = 5;
  std::vector<int64_t> proformas;
  for (int i = 0; i < N; ++i) {
    poster(client, "/etablir", {{"type_facture", "proforma"}, {"compte_client_id", client411}, {"date_facture", "2024-03-15"},
                                {"ligne_fiche_id", std::to_string(conseil)}, {"ligne_quantite", "1"}});
    proformas.push_back(dernier().id);
  }
  statuts = en_parallele(N, [&](Client& c, int i) {
    return c.post(base_url() + "/facture/" + std::to_string(proformas[i]) + "/emettre").statut;
  });
  std::set<std::string> numeros;
  for (auto id : proformas) numeros.insert(document(id).numero_interne);
  EXPECT_EQ(numeros, (std::set<std::string>{numero("FA", 2), numero("FA", 3), numero("FA", 4), numero("FA", 5), numero("FA", 6)}));
  EXPECT_EQ(compteur(), N + 2);

  // On-line, another société's item and pro forma are not found under this société's address.
  if (!GetParam()) return;
  const auto beta = t.creer_societe(cabinet, "Beta SARL");
  const auto pb = db::Portee::societe(beta);
  ProduitCatalogue fb;
  fb.societe_id = beta;
  fb.type_produit = "prestation";
  fb.libelle = "Autre";
  db::inserer(base(), pb, fb);
  Facture autre = document(proformas[0]);
  autre.id = 0;
  autre.societe_id = beta;
  autre.numero_interne = "PF-BETA";
  autre.type_facture = "proforma";
  autre.statut = "brouillon";
  autre.compte_client_id = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '41100000', 'C', ?)",
                                          {beta, true});
  db::inserer(base(), pb, autre);
  EXPECT_EQ(client.post(base_url() + "/bibliotheque/" + std::to_string(fb.id) + "/modifier", {{"libelle", "X"}}).statut, 404);
  EXPECT_EQ(client.post(base_url() + "/facture/" + std::to_string(autre.id) + "/emettre").statut, 404);
  EXPECT_EQ(client.get(base_url() + "/" + std::to_string(autre.id)).statut, 404);
  EXPECT_EQ(db::charger<Facture>(base(), pb, autre.id)->statut, "brouillon");
}

// The centimes an entry moves on an account, debit less credit.
int64_t mouvement(db::Connexion& c, int64_t ecriture_id, int64_t compte_id) {
  return c.scalaire<int64_t>("SELECT COALESCE(SUM(debit), 0) - COALESCE(SUM(credit), 0) FROM ecriture_lignes "
                             "WHERE ecriture_id = ? AND compte_id = ?", {ecriture_id, compte_id});
}

// The text of a document's stored A4 PDF, as its page links it.
std::string texte_du_pdf(EmissionHttp& e, int64_t facture_id) {
  auto page = e.client.get(e.base_url() + "/" + std::to_string(facture_id)).corps;
  const auto fin = page.find("\" target=\"_blank\"><i class=\"bi bi-file-earmark-pdf\"></i> Facture A4");
  if (fin == std::string::npos) return "";
  const auto debut = page.rfind("href=\"", fin) + 6;
  auto pdf = e.client.get(page.substr(debut, fin - debut));
  Dossier d;
  std::ofstream(d / "f.pdf", std::ios::binary) << pdf.corps;
  return executer("pdftotext -layout '" + d / "f.pdf" + "' -").texte;
}

// The e-MECeF credit note of an invoice with AIB reverses the AIB with the rest: normalised
// with the origin's letter (the service totals 238 000 with its 2 000 of AIB), paid back the way
// the origin was paid when the field is left empty, and posted so that the client and the AIB
// account come back to zero.
TEST_P(EmissionDocuments, AvoirEmecefAvecLAibDeSonOrigine) {
  const auto etude = fiche("Étude", 23600000, "B");
  auto champs = facture_emecef();
  std::erase_if(champs, [](const auto& c) { return c.first == "ligne_fiche_id" || c.first == "ligne_quantite"; });
  champs.insert(champs.end(), {{"ligne_fiche_id", std::to_string(etude)}, {"ligne_quantite", "1"}, {"emecef_aib_code", "A"}});
  ASSERT_EQ(poster(client, "/etablir-emecef", champs).statut, 302);
  auto f = dernier();
  ASSERT_EQ(f.emecef_statut, "confirmee");
  EXPECT_EQ(f.net_a_payer, Montant::depuis_centimes(23800000));
  // What the entry page's script is given of the origin: its AIB letter and its payment method.
  auto origine = json::parse(client.get(base_url() + "/api/facture/" + std::to_string(f.id) + "/lignes-avoir",
                                        {{"X-Requested-With", "XMLHttpRequest"}}).corps);
  EXPECT_EQ(origine["facture"]["emecef_aib_code"], "A");
  EXPECT_EQ(origine["facture"]["emecef_moyen_paiement_id"], especes);

  // A posted letter and an empty payment field change nothing: the origin's hold.
  auto r = poster(client, "/etablir-emecef",
                  {{"type_document", "avoir"}, {"type_emcef", "FA"}, {"date_facture", "2024-03-20"}, {"emecef_aib_code", "B"},
                   {"emecef_moyen_paiement_id", ""}, {"facture_origine_id", std::to_string(f.id)},
                   {"avoir_ligne_id", std::to_string(lignes_de_facture(base(), portee(), f.id).at(0).id)}, {"avoir_quantite", "1"}});
  ASSERT_EQ(r.statut, 302) << r.corps.substr(0, 3000);
  auto a = dernier();
  EXPECT_EQ(a.type_facture, "avoir");
  EXPECT_EQ(a.emecef_statut, "confirmee") << flash(client);
  EXPECT_EQ(a.emecef_aib_code, "A");
  EXPECT_EQ(a.emecef_moyen_paiement_id, especes);
  EXPECT_EQ(a.total_ttc, Montant::depuis_centimes(23600000));
  EXPECT_EQ(a.montant_retenues, Montant::depuis_centimes(200000));
  EXPECT_EQ(a.net_a_payer, Montant::depuis_centimes(23800000));
  const auto creation = service->requetes().at(service->requetes().size() - 2);
  ASSERT_TRUE(creation.chemin.ends_with("/invoice")) << creation.chemin;
  const auto envoi = json::parse(creation.corps), reponse = json::parse(creation.reponse);
  EXPECT_EQ(envoi["aib"], "A");
  EXPECT_EQ(envoi["payment"], json::parse(R"([{"name": "ESPECES", "amount": 238000}])"));
  EXPECT_EQ(reponse["aib"], 2000);
  EXPECT_EQ(reponse["total"], 238000);
  // Its page tells no reason of the service: there is none for a confirmed document.
  EXPECT_EQ(client.get(base_url() + "/" + std::to_string(a.id)).corps.find("Réponse de la DGI"), std::string::npos);

  // Posted reversing the AIB: the client and the AIB account are back to zero.
  const auto c447 = base().scalaire<int64_t>("SELECT id FROM comptes WHERE numero = '44790000' AND societe_id = ?", {sid});
  ASSERT_TRUE(a.ecriture_id);
  EXPECT_EQ(mouvement(base(), *a.ecriture_id, c447), 200000);
  EXPECT_EQ(mouvement(base(), *a.ecriture_id, comptes.at("411")), -23800000);
  for (int64_t compte : {c447, comptes.at("411"), c4431, c706})
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, compte) + mouvement(base(), *a.ecriture_id, compte), 0) << compte;
}

// The totals as the service counts them, however the sale is split into lines: the TTC is the
// sum of the lines' (whole-franc unit price × quantity), the HT and VAT taken from each tax
// group's TTC; the stored invoice, the service's answer, the entry and the PDF agree. Then the
// same sales in simple mode, to the cent.
TEST_P(EmissionDocuments, TotauxCommeLeServiceQuelQueSoitLeDecoupage) {
  const auto cent_mille = fiche("Cent mille", 10000000, "B"), tiers = fiche("Tiers", 3333300, "B"),
             tiers_cents = fiche("Tiers au centime", 3333333, "B"), centime = fiche("Centime", 1, "B"),
             exonere = fiche("Manuel", 100050, "A");
  const auto c4479 = base().scalaire<int64_t>("SELECT id FROM comptes WHERE numero = '44790000' AND societe_id = ?", {sid});
  struct Rang {
    int64_t fiche;
    std::string quantite, remise;
  };
  struct Cas {
    std::vector<Rang> rangs;
    std::string aib;
    int64_t ttc, ht, tva;  // whole francs in e-MECeF mode, centimes in simple mode
  };
  auto facture_de = [&](const Cas& c, bool emecef) {
    Champs champs{{"compte_client_id", std::to_string(comptes.at("411"))}, {"date_facture", "2024-03-15"}};
    if (emecef) champs.insert(champs.end(), {{"type_emcef", "FV"}, {"emecef_moyen_paiement_id", std::to_string(especes)},
                                             {"emecef_aib_code", c.aib}});
    for (const auto& r : c.rangs)
      champs.insert(champs.end(), {{"ligne_fiche_id", std::to_string(r.fiche)}, {"ligne_quantite", r.quantite},
                                   {"ligne_remise", r.remise}});
    return champs;
  };
  auto francs = [](int64_t f) { return Montant::depuis_centimes(f * 100); };
  const std::vector<Cas> emecef{
      {{{cent_mille, "1", ""}, {cent_mille, "1", ""}}, "", 200000, 169492, 30508},
      {{{cent_mille, "2", ""}}, "", 200000, 169492, 30508},
      {{{tiers, "1", ""}, {tiers, "1", ""}, {tiers, "1", ""}}, "", 99999, 84745, 15254},
      {{{tiers, "3", ""}}, "", 99999, 84745, 15254},
      // A unit price of 1 032,50 is 1 032 francs (ties to even); an exempt line beside it.
      {{{conseil, "3", "12,5"}, {tiers, "1,5", ""}, {exonere, "1,5", ""}}, "A", 54596, 46497, 8099},
  };
  for (const auto& c : emecef) {
    ASSERT_EQ(poster(client, "/etablir-emecef", facture_de(c, true)).statut, 302);
    auto f = dernier();
    const auto quoi = f.numero_interne;
    ASSERT_EQ(f.emecef_statut, "confirmee") << quoi << " " << flash(client);
    EXPECT_EQ(f.total_ttc, francs(c.ttc)) << quoi;
    EXPECT_EQ(f.total_ht, francs(c.ht)) << quoi;
    EXPECT_EQ(f.total_taxes, francs(c.tva)) << quoi;
    // The service's answer: its group B, its AIB and its total are the invoice's.
    json reponse;
    for (const auto& q : service->requetes())
      if (q.methode == "POST") reponse = json::parse(q.reponse);
    const auto ht_a = reponse["taa"].get<int64_t>();
    EXPECT_EQ(reponse["tab"].get<int64_t>() + ht_a, c.ttc) << quoi << reponse.dump();
    EXPECT_EQ(reponse["hab"].get<int64_t>() + ht_a, c.ht) << quoi;
    EXPECT_EQ(reponse["vab"], c.tva) << quoi;
    EXPECT_EQ(francs(reponse["aib"].get<int64_t>()), f.montant_retenues) << quoi;
    EXPECT_EQ(francs(reponse["total"].get<int64_t>()), f.net_a_payer) << quoi;
    // The entry: the client for the total, the sales for the HT, the VAT account for the VAT.
    ASSERT_TRUE(f.ecriture_id) << quoi;
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, comptes.at("411")), f.net_a_payer.centimes()) << quoi;
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, c706), -c.ht * 100) << quoi;
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, c4431), -c.tva * 100) << quoi;
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, c4479), -f.montant_retenues.centimes()) << quoi;
  }
  // The PDF prints the stored totals.
  const auto pdf = texte_du_pdf(*this, dernier().id);
  for (const char* attendu : {"46 497,00", "8 099,00", "54 596,00", "55 061,00"})
    EXPECT_NE(pdf.find(attendu), std::string::npos) << attendu << "\n" << pdf;

  mode_simple();
  const auto tva = base().scalaire<int64_t>("SELECT id FROM groupes_taxes WHERE code = 'TVA' AND societe_id = ?", {sid});
  base().executer("UPDATE groupes_taxes SET compte_id = ? WHERE id = ?", {c4431, tva});
  const std::vector<Cas> simple{
      {{{cent_mille, "1", ""}, {cent_mille, "1", ""}}, "", 20000000, 16949153, 3050847},
      {{{cent_mille, "2", ""}}, "", 20000000, 16949153, 3050847},
      {{{tiers_cents, "1", ""}, {tiers_cents, "1", ""}, {tiers_cents, "1", ""}, {centime, "1", ""}}, "", 10000000, 8474576, 1525424},
      {{{centime, "1", ""}}, "", 1, 1, 0},
  };
  for (const auto& c : simple) {
    auto champs = facture_de(c, false);
    champs.emplace_back("taxe_id", std::to_string(tva));
    ASSERT_EQ(poster(client, "/etablir", champs).statut, 302);
    auto f = dernier();
    const auto quoi = f.numero_interne;
    EXPECT_EQ(f.total_ttc, Montant::depuis_centimes(c.ttc)) << quoi;
    EXPECT_EQ(f.total_ht, Montant::depuis_centimes(c.ht)) << quoi;
    EXPECT_EQ(f.total_taxes, Montant::depuis_centimes(c.tva)) << quoi;
    ASSERT_TRUE(f.ecriture_id) << quoi;
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, comptes.at("411")), c.ttc) << quoi;
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, c706), -c.ht) << quoi;
    EXPECT_EQ(mouvement(base(), *f.ecriture_id, c4431), -c.tva) << quoi;
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, EmissionDocuments, ::testing::Values(false, true), nom_mode);

}  // namespace
