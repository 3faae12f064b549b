// Finishing an e-MECeF normalisation from the invoice page, against the local HTTPS service, on
// the desktop files and on the on-line database: a lost confirmation retried (one creation, two
// confirmations) then posted, printed and attached; a sale delivered without normalisation
// normalised late, once even when asked twice at the same moment; the refusals of both buttons; a
// normalisation cut by the program's end (kill -9) during the creation, normalised once afterwards.
#include <algorithm>
#include <thread>

#include "app/facturation/emecef_flux.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "tests/app/serveur_programme.hpp"
#include "tests/app/facturation/outils_emission.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;

namespace {

// Parameter: on-line (true) or desktop (false).
struct ReprisesEmecef : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  ReprisesEmecef() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {}
  facturation::Facture emise(const std::string& numero, const std::string& client_nom = "Client") {
    return emise_a_la_dgi(numero, client_nom);
  }
  std::string flash() { return EmissionHttp::flash(client); }
};

TEST_P(ReprisesEmecef, ConfirmationReessayeePuisNormalisationTardive) {
  // The confirmation never reached the service: asked again, it is confirmed.
  service->consigner("confirmation", {EmulateurEmecef::Panne::coupure});
  auto f = emise("FA-2024-00001");
  ASSERT_EQ(f.emecef_statut, "en_attente");
  const auto url = base_url() + "/facture/" + std::to_string(f.id);

  // Not pending for a late normalisation.
  client.post(url + "/normaliser");
  EXPECT_EQ(flash(), "Cette facture n'est pas en attente de normalisation.");

  auto r = client.post(url + "/reconfirmer");
  EXPECT_EQ(r.statut, 302);
  auto lue = *db::charger<Facture>(base(), portee(), f.id);
  EXPECT_EQ(lue.emecef_statut, "confirmee");
  EXPECT_EQ(flash(), "Facture confirmée avec succès (Code DGI : " + lue.emecef_code_dgi.value_or("") + ").");
  ASSERT_TRUE(lue.ecriture_id);
  ASSERT_TRUE(lue.pdf_chemin);
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecritures WHERE id = ?", {*lue.ecriture_id}).rfind("[TEST] ", 0), 0u);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_documents WHERE ecriture_id = ?", {*lue.ecriture_id}), 1);
  EXPECT_EQ(service->compter("POST", "/invoice"), 1);
  EXPECT_EQ(service->compter("PUT", "/confirm"), 2);
  // A second click: nothing pending any more, nothing sent.
  client.post(url + "/reconfirmer");
  EXPECT_EQ(flash(), "Échec de la reconfirmation : Cette facture n'est pas en attente de confirmation e-MECeF.");
  EXPECT_EQ(service->compter("PUT", "/confirm"), 2);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 1);

  // Delivered without normalisation, then normalised late: posted once.
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto g = emise("FA-2024-00002");
  ASSERT_EQ(g.emecef_statut, "echec_reseau");
  const auto url2 = base_url() + "/facture/" + std::to_string(g.id);
  client.post(url2 + "/reconfirmer");
  EXPECT_EQ(flash(), "Échec de la reconfirmation : Cette facture n'est pas en attente de confirmation e-MECeF.");
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  client.post(url2 + "/normaliser");
  EXPECT_EQ(flash(), "La DGI n'a toujours pas répondu — la facture reste non normalisée, non comptabilisée. Réessayez plus tard.");
  client.post(url2 + "/normaliser");
  auto lue2 = *db::charger<Facture>(base(), portee(), g.id);
  EXPECT_EQ(lue2.emecef_statut, "confirmee");
  EXPECT_EQ(flash(), "Facture normalisée et comptabilisée avec succès (Code DGI : " + lue2.emecef_code_dgi.value_or("") + ").");
  EXPECT_TRUE(lue2.ecriture_id);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 2);
}

// « Normaliser la facture » twice at the same moment: the first claims the document before it
// calls the service, so the second is told a normalisation is under way and sends nothing.
TEST_P(ReprisesEmecef, DeuxNormalisationsSimultaneesUneSeuleCreation) {
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto f = emise("FA-2024-00001");
  ASSERT_EQ(f.emecef_statut, "echec_reseau");
  const auto creations = service->compter("POST", "/invoice");
  // The service takes a second to answer, within the time-out: both clicks meet during it.
  setenv("SORVANE_EMECEF_TIMEOUT", "4", 1);
  service->consigner("creation", {EmulateurEmecef::Panne::delai, 0, 1});
  const auto url = base_url() + "/facture/" + std::to_string(f.id) + "/normaliser";
  // Two sessions of the user, each keeping its own message.
  Client autre{*t.app};
  t.connecter(autre, admin, sid);
  std::vector<Client*> clics{&client, &autre};
  std::vector<int> statuts(2);
  {
    std::vector<std::thread> fils;
    for (int i = 0; i < 2; ++i) fils.emplace_back([&, i] { statuts[i] = clics[i]->post(url).statut; });
    for (auto& t : fils) t.join();
  }
  EXPECT_EQ(statuts, (std::vector<int>{302, 302}));
  EXPECT_EQ(service->compter("POST", "/invoice") - creations, 1);
  auto lue = document(f.id);
  EXPECT_EQ(lue.emecef_statut, "confirmee");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 1);
  std::vector<std::string> messages{flash(), EmissionHttp::flash(autre)};
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Facture normalisée et comptabilisée avec succès (Code DGI : " + lue.emecef_code_dgi.value_or("") + ").",
                          "La normalisation de cette facture est déjà en cours."}));
}

// A confirmation whose answer was lost: the service confirmed and counted the invoice, the answer
// never came. « Réessayer la confirmation » gets 20, and the document waits for the DGI's records,
// reached by clicks from its page and the list; both ways out, each posting at most once.
TEST_P(ReprisesEmecef, ConfirmationPerdueAVerifierAupresDeLaDgi) {
  for (const bool detenue : {true, false}) {
    SCOPED_TRACE(detenue ? "détenue par la DGI" : "absente de la DGI");
    const auto ecritures = base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures");
    // Lost for a confirmed invoice; for the other, the confirmation never reached the service and
    // the invoice expired there since.
    service->consigner("confirmation", {detenue ? EmulateurEmecef::Panne::perdue : EmulateurEmecef::Panne::coupure});
    auto f = emise(detenue ? "FA-2024-00011" : "FA-2024-00012");
    ASSERT_EQ(f.emecef_statut, "en_attente");
    ASSERT_TRUE(f.emecef_confirmation_envoyee_le);
    if (!detenue) service->expiration(std::chrono::milliseconds(0));
    const auto url = base_url() + "/facture/" + std::to_string(f.id);
    // The page offers the check at once: it asks the service, which settles it or sends it to the DGI's records.
    auto avant = client.get(base_url() + "/" + std::to_string(f.id)).corps;
    EXPECT_NE(avant.find("sa réponse n'est pas arrivée : la facture a peut-être été normalisée à la DGI"), std::string::npos);
    EXPECT_NE(avant.find("action=\"facture/" + std::to_string(f.id) + "/reconfirmer\""), std::string::npos);
    EXPECT_NE(avant.find("Vérifier auprès de la DGI</button>"), std::string::npos);
    EXPECT_EQ(avant.find("Réessayer la confirmation</button>"), std::string::npos);
    auto r = client.post(url + "/reconfirmer");
    service->expiration(std::chrono::milliseconds(120000));
    EXPECT_EQ(r.entetes.valeur("Location"), url + "/verifier-dgi");
    EXPECT_NE(flash().find("La facture est à vérifier auprès de la DGI."), std::string::npos);
    EXPECT_EQ(document(f.id).emecef_statut, "a_verifier");
    // Reached by clicks: a badge and a button on its page, a badge linking to it in the list.
    auto fiche = client.get(base_url() + "/" + std::to_string(f.id)).corps;
    EXPECT_NE(fiche.find("e-MECeF : À vérifier auprès de la DGI"), std::string::npos);
    EXPECT_NE(fiche.find("href=\"facture/" + std::to_string(f.id) + "/verifier-dgi\""), std::string::npos);
    EXPECT_EQ(fiche.find("Réessayer la confirmation</button>"), std::string::npos);
    EXPECT_NE(client.get(base_url() + "/liste").corps.find("href=\"facture/" + std::to_string(f.id) + "/verifier-dgi\""),
              std::string::npos);
    auto page = client.get(url + "/verifier-dgi");
    ASSERT_EQ(page.statut, 200);
    // The confirmation's time as the DGI's portal tells it: Benin's, an hour ahead of the stored UTC.
    const auto heure = db::horodatage_vers_texte(*f.emecef_confirmation_envoyee_le + std::chrono::hours(1)).substr(11, 8);
    EXPECT_NE(page.corps.find(" à " + heure + " (heure du Bénin)"), std::string::npos) << page.corps;
    if (const auto k = page.corps.find("sa confirmation a été envoyée"); k != std::string::npos)
      RecordProperty(detenue ? "confirmation_envoyee_detenue" : "confirmation_envoyee_absente",
                     page.corps.substr(k, page.corps.find(',', k) - k) + " ; stockée (UTC) " +
                         db::horodatage_vers_texte(*f.emecef_confirmation_envoyee_le));
    EXPECT_NE(page.corps.find("existe pas ou elle est déjà finalisée / annulée"), std::string::npos) << page.corps;
    // Choosing « absent » while the DGI holds it would make a duplicate there: the page says so.
    EXPECT_NE(page.corps.find("ce choix en fera un doublon à la DGI"), std::string::npos);
    EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), ecritures);

    if (detenue) {
      // The elements as the DGI's portal shows them.
      const auto dgi = dernier_de(service->confirmees());
      const std::string date = dgi.date_heure.substr(6, 4) + "-" + dgi.date_heure.substr(3, 2) + "-" + dgi.date_heure.substr(0, 2);
      const Champs elements{{"code_dgi", dgi.code}, {"counters", dgi.counters}, {"nim", EmulateurEmecef::NIM},
                            {"date_dgi", date}, {"heure_dgi", dgi.date_heure.substr(11)},
                            {"total_dgi", std::to_string(dgi.total)}, {"tva_dgi", std::to_string(dgi.tva)},
                            {"aib_dgi", ""}};
      // Refused, the form keeps what was typed.
      struct Refus {
        std::string champ, valeur, message;
      };
      for (const auto& refus : std::vector<Refus>{
               {"code_dgi", "ABCD-1234", "Code MECeF/DGI : 24 lettres ou chiffres attendus"},
               {"counters", "4/6 FA", "Compteurs : le format attendu est « n/m FV »"},
               {"nim", "TS 01", "NIM : lettres et chiffres attendus"},
               {"date_dgi", "2024-02-30", "Date : date invalide"},
               {"heure_dgi", "25:00:00", "Heure : heure invalide"},
               {"total_dgi", "11 800 F", "Total TTC : montant illisible"},
               {"tva_dgi", "", "TVA : la TVA de la ligne du portail de la DGI est obligatoire."}}) {
        auto champs = elements;
        for (auto& [k, v] : champs)
          if (k == refus.champ) v = refus.valeur;
        auto rr = poster(client, "/facture/" + std::to_string(f.id) + "/elements-dgi", champs);
        EXPECT_EQ(rr.statut, 200) << refus.champ;
        EXPECT_NE(rr.corps.find(refus.message), std::string::npos) << refus.champ << rr.corps.substr(0, 2000);
        EXPECT_NE(rr.corps.find("value=\"" + refus.valeur + "\""), std::string::npos) << refus.champ;
        EXPECT_EQ(document(f.id).emecef_statut, "a_verifier");
      }
      r = poster(client, "/facture/" + std::to_string(f.id) + "/elements-dgi", elements);
      EXPECT_EQ(r.statut, 302);
      auto lue = document(f.id);
      EXPECT_EQ(lue.emecef_statut, "confirmee");
      std::string affiche;
      for (std::size_t i = 0; i < dgi.code.size(); ++i) affiche += (i && i % 4 == 0 ? "-" : "") + std::string(1, dgi.code[i]);
      EXPECT_EQ(lue.emecef_code_dgi, affiche);
      EXPECT_EQ(lue.emecef_counters, dgi.counters);
      EXPECT_EQ(lue.emecef_datetime_dgi, dgi.date_heure);
      std::string horodate = date + dgi.date_heure.substr(11);
      std::erase_if(horodate, [](char ch) { return ch == '-' || ch == ':'; });
      EXPECT_EQ(lue.emecef_qrcode, "F;TS01000001;" + dgi.code + ";3201234567890;" + horodate);
      EXPECT_EQ(flash(), "Facture normalisée d'après les éléments de la DGI et comptabilisée (Code DGI : " + affiche + ").");
      ASSERT_TRUE(lue.ecriture_id);
      EXPECT_TRUE(lue.pdf_chemin);
      EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), ecritures + 1);
      // Posted once: a second post of the elements is refused, nothing more is written.
      poster(client, "/facture/" + std::to_string(f.id) + "/elements-dgi", elements);
      EXPECT_EQ(flash(), "Cette facture n'est pas à vérifier auprès de la DGI.");
      EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), ecritures + 1);
    } else {
      r = client.post(url + "/absente-dgi");
      EXPECT_EQ(r.statut, 302);
      auto lue = document(f.id);
      EXPECT_EQ(lue.emecef_statut, "echec_reseau");
      EXPECT_FALSE(lue.emecef_uid);
      EXPECT_FALSE(lue.ecriture_id);
      EXPECT_NE(flash().find("rien n'a été normalisé ni comptabilisé"), std::string::npos);
      EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), ecritures);
      // Issued again: normalised and posted once. Nothing says it went out without normalisation.
      const auto fiche_absente = client.get(base_url() + "/" + std::to_string(f.id)).corps;
      EXPECT_NE(fiche_absente.find("Normaliser la facture"), std::string::npos);
      EXPECT_NE(fiche_absente.find("e-MECeF : Non normalisée — à normaliser de nouveau"), std::string::npos);
      EXPECT_EQ(fiche_absente.find("Délivrée sans normalisation"), std::string::npos);
      client.post(url + "/normaliser");
      lue = document(f.id);
      EXPECT_EQ(lue.emecef_statut, "confirmee");
      EXPECT_TRUE(lue.ecriture_id);
      EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), ecritures + 1);
      client.post(url + "/absente-dgi");
      EXPECT_EQ(flash(), "Cette facture n'est pas à vérifier auprès de la DGI.");
    }
  }
}

// The elements read on the DGI's portal are checked against the société's records: a code given
// to one invoice only, the NIM of its e-MCF (read again when the settings are tested), a total
// counter beyond those it holds, a time after the confirmation left. Each refusal keeps the
// invoice to check, with nothing posted.
TEST_P(ReprisesEmecef, ElementsDeLaDgiControlesContreLaSociete) {
  const auto premiere = emise("FA-2024-00041");
  ASSERT_EQ(premiere.emecef_statut, "confirmee");
  service->consigner("confirmation", {EmulateurEmecef::Panne::perdue});
  auto f = emise("FA-2024-00042");
  const auto url = base_url() + "/facture/" + std::to_string(f.id);
  client.post(url + "/reconfirmer");
  ASSERT_EQ(document(f.id).emecef_statut, "a_verifier");
  const auto dgi = dernier_de(service->confirmees());
  const std::string annee = dgi.date_heure.substr(6, 4), mois_jour = dgi.date_heure.substr(3, 2) + "-" + dgi.date_heure.substr(0, 2);
  const Champs elements{{"code_dgi", dgi.code}, {"counters", dgi.counters}, {"nim", EmulateurEmecef::NIM},
                        {"date_dgi", annee + "-" + mois_jour}, {"heure_dgi", dgi.date_heure.substr(11)},
                        {"total_dgi", std::to_string(dgi.total)}, {"tva_dgi", std::to_string(dgi.tva)}};
  const auto ecritures = base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures");
  auto refuse = [&](const Champs& champs, const std::string& message, const std::string& cas) {
    auto r = poster(client, "/facture/" + std::to_string(f.id) + "/elements-dgi", champs);
    EXPECT_EQ(r.statut, 200) << cas;
    EXPECT_NE(r.corps.find(message), std::string::npos) << cas << " " << r.corps.substr(std::min(r.corps.size(), r.corps.find("alert-danger")), 800);
    EXPECT_EQ(document(f.id).emecef_statut, "a_verifier") << cas;
    EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), ecritures) << cas;
  };

  // The NIM the first normalisation kept, forgotten: refused until the connection test of the
  // settings reads it again from the service.
  ASSERT_EQ(parametres_facturation(base(), portee(), sid).emecef_nim, EmulateurEmecef::NIM);
  base().executer("UPDATE parametres_facturation SET emecef_nim = NULL WHERE societe_id = ?", {sid});
  refuse(elements, "est pas encore connu. Utilisez « Tester la connexion »", "NIM inconnu");
  auto test = poster(client, "/parametres/tester-emecef", {});
  EXPECT_EQ(json::parse(test.corps).value("ok", false), true) << test.corps;
  EXPECT_EQ(parametres_facturation(base(), portee(), sid).emecef_nim, EmulateurEmecef::NIM);

  struct Refus {
    std::string champ, valeur, message;
  };
  for (const auto& k : std::vector<Refus>{
           {"code_dgi", *premiere.emecef_code_dgi,
            "Code MECeF/DGI : ce code est déjà celui de la facture FA-2024-00041 de cette société"},
           {"nim", "TS01000002", "est pas celui de la machine e-MECeF de la société (« TS01000001 »)."},
           {"counters", *premiere.emecef_counters,
            "Compteurs : le total « 1 » est déjà celui de la facture FA-2024-00041 (« 1/1 FV »)"},
           {"date_dgi", std::to_string(std::stoi(annee) - 1) + "-" + mois_jour,
            "Date et heure : la DGI ne peut pas avoir normalisé la facture le"}}) {
    auto champs = elements;
    for (auto& [c, v] : champs)
      if (c == k.champ) v = k.valeur;
    refuse(champs, k.message, k.champ);
  }
  auto r = poster(client, "/facture/" + std::to_string(f.id) + "/elements-dgi", elements);
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(document(f.id).emecef_statut, "confirmee");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), ecritures + 1);

  // The settings saved with the same access keep the NIM; a token typed may be another e-MCF's,
  // whose NIM is read again.
  base().executer("UPDATE societes SET ifu = '3201234567890' WHERE id = ?", {sid});
  Champs reglages{{"emecef_actif", "on"}, {"emecef_mode", "test"}, {"emecef_identifiant_contribuable", "3201234567890"}};
  EXPECT_EQ(poster(client, "/parametres", reglages).statut, 302);
  EXPECT_EQ(parametres_facturation(base(), portee(), sid).emecef_nim, EmulateurEmecef::NIM);
  reglages.push_back({"emecef_token", "jeton"});
  EXPECT_EQ(poster(client, "/parametres", reglages).statut, 302);
  EXPECT_FALSE(parametres_facturation(base(), portee(), sid).emecef_nim);
}

// A refusal is not an outage: a request the service cannot read (its 400 ProblemDetails) at a
// late normalisation gives its reasons in French, leaves the document refused, not « sans
// normalisation », and « Normaliser la facture » is not offered again for it.
TEST_P(ReprisesEmecef, RefusDeLaDgiPasUnePanne) {
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto f = emise("FA-2024-00021");
  ASSERT_EQ(f.emecef_statut, "echec_reseau");
  service->consigner("creation", {EmulateurEmecef::Panne::illisible});
  const auto url = base_url() + "/facture/" + std::to_string(f.id);
  client.post(url + "/normaliser");
  EXPECT_EQ(flash(), "La DGI a refusé la facture : La DGI n'a pas pu lire la demande (la demande entière : valeur d'une "
                     "forme que la DGI n'attend pas). La même demande serait refusée de nouveau : vérifiez l'IFU et le "
                     "jeton e-MECeF dans les paramètres de facturation et les articles de la facture ; si tout est "
                     "juste, transmettez la réponse de la DGI ci-dessous au support Sorvane.");
  auto lue = document(f.id);
  EXPECT_EQ(lue.emecef_statut, "refusee");
  auto fiche = client.get(base_url() + "/" + std::to_string(f.id)).corps;
  EXPECT_NE(fiche.find("e-MECeF : Refusée par la DGI"), std::string::npos);
  EXPECT_NE(fiche.find("pas pu lire la demande (la demande entière : valeur d"), std::string::npos)
      << fiche;
  // The service's own words, kept below in small for the support.
  EXPECT_NE(fiche.find("<small class=\"d-block text-muted mt-1\">Les mots de la DGI : [e-MCF #400] HTTP 400 : $ : The "
                       "JSON value could not be converted to InvoiceRequestDataDto."),
            std::string::npos);
  EXPECT_EQ(fiche.find("réessayer"), std::string::npos);
  EXPECT_EQ(fiche.find("Normaliser la facture"), std::string::npos);
  EXPECT_EQ(fiche.find("Délivrée sans normalisation"), std::string::npos);
}

// A late normalisation or a retried confirmation whose answer is lost says so in plain French,
// never with the connection's own words, and points to the check.
TEST_P(ReprisesEmecef, ReponsePerdueDiteCommeElleEst) {
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto f = emise("FA-2024-00031");
  ASSERT_EQ(f.emecef_statut, "echec_reseau");
  const auto url = base_url() + "/facture/" + std::to_string(f.id);
  service->consigner("confirmation", {EmulateurEmecef::Panne::perdue});
  client.post(url + "/normaliser");
  EXPECT_EQ(flash(), MSG_REPONSE_PERDUE);
  ASSERT_EQ(document(f.id).emecef_statut, "en_attente");
  // The check at once: the service, which confirmed it, answers 20; the DGI's records settle it.
  EXPECT_NE(client.get(base_url() + "/" + std::to_string(f.id)).corps.find("Vérifier auprès de la DGI</button>"),
            std::string::npos);
  service->consigner("confirmation", {EmulateurEmecef::Panne::coupure});
  client.post(url + "/reconfirmer");
  EXPECT_EQ(flash(), MSG_REPONSE_PERDUE);
  EXPECT_EQ(client.post(url + "/reconfirmer").entetes.valeur("Location"), url + "/verifier-dgi");
  EXPECT_EQ(document(f.id).emecef_statut, "a_verifier");
  EXPECT_FALSE(document(f.id).ecriture_id);
}

// A service holding ten pending invoices answers "1" to a new creation: a passing state, not a
// refusal. Three sales in a row, and a pro forma issued, stay issued with their numbers, unposted, with the message and a
// link to the service's pending list; there, the program's own pending invoices are finished as
// its records say (a standing sale confirmed and posted, a cancelled one cancelled), the others
// left alone; then each blocked sale is normalised again.
TEST_P(ReprisesEmecef, ServiceSatureLesVentesRestentEmises) {
  // Known to the program: a sale whose confirmation never arrived, a sale cancelled for a total
  // mismatch whose cancellation never arrived (numbered apart from the sales the counter draws).
  service->consigner("confirmation", {EmulateurEmecef::Panne::coupure});
  const auto debout = emise("FA-2024-00101");
  ASSERT_EQ(debout.emecef_statut, "en_attente");
  service->ecart_total(1);
  service->consigner("annulation", {EmulateurEmecef::Panne::coupure});
  const auto ecartee = emise("FA-2024-00102");
  service->ecart_total(0);
  // Its cancellation unanswered, the DGI may still hold it: to check, not cancelled.
  ASSERT_EQ(ecartee.emecef_statut, "a_verifier");
  ASSERT_TRUE(ecartee.emecef_uid);
  service->saturer();
  const auto creations = service->compter("POST", "/invoice");

  std::vector<Facture> bloquees;
  for (int i = 0; i < 3; ++i) {
    auto r = poster(client, "/etablir-emecef", facture_emecef());
    ASSERT_EQ(r.statut, 302) << r.corps.substr(0, 2000);
    auto f = dernier();
    EXPECT_EQ(f.statut, "validee");
    EXPECT_EQ(f.emecef_statut, "echec_reseau");
    EXPECT_FALSE(f.emecef_uid);
    EXPECT_FALSE(f.ecriture_id);
    EXPECT_EQ(f.numero_interne, numero("FA", i + 1));
    // The message, with the pending list linked, on the invoice's page.
    auto fiche = client.get(r.entetes.valeur("Location")).corps;
    EXPECT_NE(fiche.find("Le service de la DGI a trop de factures en attente : Le nombre maximum de factures en attente est "
                         "atteint"),
              std::string::npos)
        << fiche.substr(0, 3000);
    EXPECT_NE(fiche.find("<a class=\"alert-link\" href=\"" + base_url() + "/attentes-dgi\">factures en attente à la DGI</a>"),
              std::string::npos);
    EXPECT_NE(fiche.find("href=\"attentes-dgi\""), std::string::npos);
    EXPECT_NE(fiche.find("e-MECeF : Non normalisée — à normaliser de nouveau"), std::string::npos);
    EXPECT_EQ(fiche.find("Refusée par la DGI"), std::string::npos);
    bloquees.push_back(f);
  }
  // A pro forma issued meanwhile: an invoice now, blocked the same way, not turned back.
  poster(client, "/etablir-emecef", facture_emecef("3", "proforma"));
  auto pro = dernier();
  ASSERT_EQ(pro.type_facture, "proforma");
  poster(client, "/facture/" + std::to_string(pro.id) + "/emettre", {{"type_emcef", "FV"}});
  EXPECT_EQ(flash().rfind("Le service de la DGI a trop de factures en attente : ", 0), 0u);
  pro = document(pro.id);
  EXPECT_EQ(pro.type_facture, "facture");
  EXPECT_EQ(pro.numero_interne, numero("FA", 4));
  EXPECT_TRUE(bloquee_par_les_attentes(pro));
  bloquees.push_back(pro);
  EXPECT_EQ(service->compter("POST", "/invoice") - creations, 4);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM factures WHERE statut = 'annulee'"), 0);

  // The list: ten pending, two of them the program's, each with its one button.
  auto liste = client.get(base_url() + "/attentes-dgi");
  ASSERT_EQ(liste.statut, 200);
  EXPECT_EQ(service->compter("GET", "/api/invoice"), 1);
  const auto occurrences = [](const std::string& corps, const std::string& texte) {
    int n = 0;
    for (auto i = corps.find(texte); i != std::string::npos; i = corps.find(texte, i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences(liste.corps, "<code>"), 10);
  EXPECT_EQ(occurrences(liste.corps, "Inconnue de Sorvane pour cette société"), 8);
  // The service dates its invoices on Benin's clock (UTC+1), whatever the zone of this machine.
  const std::chrono::year_month_day jour_benin{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + std::chrono::hours(1))};
  EXPECT_NE(liste.corps.find("<code>" + *debout.emecef_uid + "</code></td><td>" + date_fr(jour_benin) + " "),
            std::string::npos);
  EXPECT_NE(liste.corps.find("Facture FA-2024-00101</a>"), std::string::npos);
  EXPECT_EQ(occurrences(liste.corps, ">Confirmer</button>"), 1);
  EXPECT_EQ(occurrences(liste.corps, ">Annuler à la DGI</button>"), 1);
  EXPECT_EQ(occurrences(liste.corps, "utilisez « Normaliser la facture »"), 4);

  // A uid that is none of ours: nothing is sent.
  const auto finalisations = service->compter("PUT", "/confirm") + service->compter("PUT", "/cancel");
  poster(client, "/attentes-dgi/finaliser", {{"uid", "00000000-0000-0000-0000-000000000000"}});
  EXPECT_EQ(flash(), "Cette demande en attente n'est pas une facture de cette société : Sorvane ne peut pas la finaliser.");
  EXPECT_EQ(service->compter("PUT", "/confirm") + service->compter("PUT", "/cancel"), finalisations);

  auto r = poster(client, "/attentes-dgi/finaliser", {{"uid", *debout.emecef_uid}});
  EXPECT_EQ(r.entetes.valeur("Location"), base_url() + "/attentes-dgi");
  auto lue = document(debout.id);
  EXPECT_EQ(lue.emecef_statut, "confirmee");
  EXPECT_TRUE(lue.ecriture_id);
  EXPECT_EQ(flash(), "Facture FA-2024-00101 confirmée (Code DGI : " + lue.emecef_code_dgi.value_or("") + ").");
  const auto annulations = service->compter("PUT", "/cancel");
  poster(client, "/attentes-dgi/finaliser", {{"uid", *ecartee.emecef_uid}});
  EXPECT_EQ(service->compter("PUT", "/cancel"), annulations + 1);
  EXPECT_EQ(document(ecartee.id).emecef_statut, "annulee");
  EXPECT_FALSE(document(ecartee.id).ecriture_id);
  EXPECT_EQ(flash(), "Facture FA-2024-00102 : sa demande en attente est annulée à la DGI.");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 1);

  // Room again at the service: each blocked sale normalised and posted once.
  for (const auto& f : bloquees) {
    client.post(base_url() + "/facture/" + std::to_string(f.id) + "/normaliser");
    auto g = document(f.id);
    EXPECT_EQ(g.emecef_statut, "confirmee") << f.numero_interne << " " << flash();
    EXPECT_TRUE(g.ecriture_id);
  }
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 5);
  // A normalisation blocked again says so, with the same way out.
  service->saturer();
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto h = emise("FA-2024-00009");
  ASSERT_EQ(h.emecef_statut, "echec_reseau");
  client.post(base_url() + "/facture/" + std::to_string(h.id) + "/normaliser");
  EXPECT_NE(flash().find("Le service de la DGI a trop de factures en attente : "), std::string::npos);
  EXPECT_TRUE(bloquee_par_les_attentes(document(h.id)));
}

// A normalisation whose program stopped during the creation's call leaves its claim (waiting,
// no uid). Past the time-out and its margin, « Normaliser la facture » gives it up as a network
// failure and first reads the service's pending invoices: the one holding this sale's request is
// confirmed (one creation in all), another sale's pending invoice is left alone; when the service
// never received the creation, the sale is created once.
TEST_P(ReprisesEmecef, ReclamationAbandonneeRepriseSansSecondeCreation) {
  setenv("SORVANE_EMECEF_TIMEOUT", "1", 1);
  // Another sale waits at the service, its answer lost: no business of these ones.
  service->consigner("creation", {EmulateurEmecef::Panne::perdue});
  auto autre = emise("FA-2024-00030", "Autre client");
  ASSERT_EQ(autre.emecef_statut, "echec_reseau");
  struct Cas {
    Facture f;
    bool recue;
  };
  std::vector<Cas> cas;
  for (const auto panne : {EmulateurEmecef::Panne::perdue, EmulateurEmecef::Panne::coupure}) {
    service->consigner("creation", {panne});
    auto f = emise("FA-2024-0003" + std::to_string(cas.size() + 1));
    ASSERT_EQ(f.emecef_statut, "echec_reseau");
    // What the stopped program left: its claim, with the time its creation went out.
    base().executer("UPDATE factures SET emecef_statut = 'en_attente' WHERE id = ?", {f.id});
    cas.push_back({f, panne == EmulateurEmecef::Panne::perdue});
  }
  const auto lectures = service->compter("GET", "/invoice");
  for (const auto& k : cas) {
    client.post(base_url() + "/facture/" + std::to_string(k.f.id) + "/normaliser");
    EXPECT_EQ(flash(), "La normalisation de cette facture est déjà en cours.");
    EXPECT_EQ(client.get(base_url() + "/" + std::to_string(k.f.id)).corps.find("Normaliser la facture"), std::string::npos);
  }
  EXPECT_EQ(service->compter("GET", "/invoice"), lectures);
  // The time-out (1 s) and its margin pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(11500));
  for (const auto& k : cas) {
    SCOPED_TRACE(k.f.numero_interne);
    EXPECT_NE(client.get(base_url() + "/" + std::to_string(k.f.id)).corps.find("Normaliser la facture"), std::string::npos);
    const auto creations = service->compter("POST", "/invoice");
    const auto confirmees = service->confirmees().size();
    client.post(base_url() + "/facture/" + std::to_string(k.f.id) + "/normaliser");
    auto lue = document(k.f.id);
    EXPECT_EQ(lue.emecef_statut, "confirmee");
    EXPECT_EQ(flash(), "Facture normalisée et comptabilisée avec succès (Code DGI : " + lue.emecef_code_dgi.value_or("") + ").");
    EXPECT_TRUE(lue.ecriture_id);
    EXPECT_EQ(service->compter("POST", "/invoice") - creations, k.recue ? 0 : 1);
    ASSERT_EQ(service->confirmees().size(), confirmees + 1);
    EXPECT_EQ(dernier_de(service->confirmees()).uid, lue.emecef_uid.value_or(""));
  }
  // The other sale's pending invoice is still there, neither confirmed nor cancelled.
  EXPECT_EQ(service->compter("PUT", "/cancel"), 0);
  EXPECT_EQ(EMCeFClient("jeton").status()["pendingRequestsCount"], 1);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 2);
}

// The cases that belong to the desktop program alone, registered there only.
struct ReprisesEmecefBureau : ReprisesEmecef {};

// The real program ended (kill -9) while « Normaliser la facture » waits for the service's answer
// to the creation, then started again on the same files: the sale is normalised once, by one
// click, once the time-out and its margin have passed. Received by the service, its pending
// invoice is confirmed (one creation in all); never received, the sale is created once. The
// desktop program: the on-line one is the same flow on the database, run above.
TEST_P(ReprisesEmecefBureau, ProgrammeArreteBrutalementPendantLaCreation) {
  const auto email = t.central().scalaire<std::string>("SELECT email FROM utilisateurs WHERE id = ?", {admin});
  t.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe("secret"), admin});
  const std::map<std::string, std::string> reglages{
      {"FLASK_ENV", "production"},   {"SORVANE_BASEDIR", SORVANE_SOURCE_DIR}, {"NOTIFICATIONS_URL", ""},
      {"VERSION_CHECK_URL", ""},     {"TELEMETRIE_COMPTES_URL", ""},         {"SECRET_KEY", web::hex_aleatoire(32)},
      {"LOCAL_DATA_DIR", t.dossier}, {"UPLOAD_FOLDER", t.dossier + "/uploads"}, {"SORVANE_MODE", ""},
      {"SORVANE_MODE_BUREAU", "1"},  {"SORVANE_EMECEF_TIMEOUT", "3"}};
  struct Cas {
    std::string numero;
    EmulateurEmecef::Panne panne;
    bool recue;
  };
  for (const auto& k : std::vector<Cas>{{"FA-2024-00041", EmulateurEmecef::Panne::delai, true},
                                        {"FA-2024-00042", EmulateurEmecef::Panne::retenue, false}}) {
    SCOPED_TRACE(k.numero);
    service->consigner("creation", {EmulateurEmecef::Panne::coupure});
    auto f = emise(k.numero, "Client " + k.numero);
    ASSERT_EQ(f.emecef_statut, "echec_reseau");
    const auto url = "/societes/" + std::to_string(sid) + "/facturation/facture/" + std::to_string(f.id);
    const auto creations = service->compter("POST", "/invoice");
    const auto confirmees = service->confirmees().size();
    {
      programme::Serveur s(t.dossier, reglages);
      programme::Navigateur nav(s.url());
      ASSERT_TRUE(nav.connexion(email, "secret")) << s.journal();
      ASSERT_EQ(nav.entrer(sid), 200) << s.journal();
      nav.get("/societes/" + std::to_string(sid) + "/facturation/" + std::to_string(f.id));
      // The service holds its answer (received or not) longer than the program's time-out.
      service->consigner("creation", {k.panne, 503, 6});
      std::thread clic([&] {
        try {
          nav.post(url + "/normaliser", {});
        } catch (const Poco::Exception&) {
        }
      });
      const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (service->compter("POST", "/invoice") == creations && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      s.tuer();
      clic.join();
      ASSERT_EQ(service->compter("POST", "/invoice"), creations + 1) << s.journal();
    }
    auto laissee = document(f.id);
    EXPECT_EQ(laissee.emecef_statut, "en_attente");
    EXPECT_FALSE(laissee.emecef_uid);

    programme::Serveur s(t.dossier, reglages);
    programme::Navigateur nav(s.url());
    ASSERT_TRUE(nav.connexion(email, "secret")) << s.journal();
    ASSERT_EQ(nav.entrer(sid), 200);
    const auto fiche = "/societes/" + std::to_string(sid) + "/facturation/" + std::to_string(f.id);
    nav.get(fiche);
    // Still within the time-out and its margin: the claim holds.
    nav.post(url + "/normaliser", {});
    EXPECT_NE(nav.get(fiche).corps.find("La normalisation de cette facture est déjà en cours."), std::string::npos);
    EXPECT_EQ(service->compter("POST", "/invoice"), creations + 1);
    std::this_thread::sleep_for(std::chrono::seconds(14));
    // Past them, one click.
    EXPECT_NE(nav.get(fiche).corps.find("Normaliser la facture"), std::string::npos);
    nav.post(url + "/normaliser", {});
    auto lue = document(f.id);
    EXPECT_EQ(lue.emecef_statut, "confirmee") << s.journal();
    EXPECT_TRUE(lue.ecriture_id);
    EXPECT_NE(nav.get(fiche).corps.find("Facture normalisée et comptabilisée avec succès (Code DGI : " +
                                        lue.emecef_code_dgi.value_or("") + ")."),
              std::string::npos);
    EXPECT_EQ(service->compter("POST", "/invoice"), creations + (k.recue ? 1 : 2));
    ASSERT_EQ(service->confirmees().size(), confirmees + 1);
    EXPECT_EQ(dernier_de(service->confirmees()).uid, lue.emecef_uid.value_or(""));
    // Nothing of this sale is left waiting at the service.
    EXPECT_EQ(EMCeFClient("jeton").status()["pendingRequestsCount"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ReprisesEmecef, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });
INSTANTIATE_TEST_SUITE_P(Dialectes, ReprisesEmecefBureau, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return "SQLite"; });

}  // namespace
