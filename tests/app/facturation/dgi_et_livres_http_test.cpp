// The DGI's invoices and the books agree, against the local HTTPS service, on the desktop files and
// on the on-line database: a sale whose confirmation answer was lost is completed with the DGI's
// own elements once later sales were normalised, its counters between theirs; one code for one
// invoice even when two are completed at the same moment; the portal line of another sale
// refused, one at a time or two swapped at once; a cancellation that failed is no
// « annulée »; and nothing is sent to the DGI for a sale that the books would refuse.
#include <algorithm>
#include <thread>

#include "app/facturation/elements_dgi.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "app/models_societe/periodes.hpp"
#include "tests/app/facturation/outils_emission.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;

namespace {

// Parameter: on-line (true) or desktop (false).
struct DgiEtLivres : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  DgiEtLivres() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {}
  std::string url(const Facture& f) const { return base_url() + "/facture/" + std::to_string(f.id); }
  std::string flash() { return EmissionHttp::flash(client); }
  int64_t ecritures() { return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"); }

  // A sale whose confirmation was counted by the DGI and whose answer was lost, then checked
  // again with the service: « à vérifier », as the invoice page leaves it.
  Facture a_verifier(const std::string& numero, int64_t ttc = 1180000) {
    service->consigner("confirmation", {EmulateurEmecef::Panne::perdue});
    auto f = emise_a_la_dgi(numero, "Client", std::chrono::year{2024} / 3 / 15, ttc);
    EXPECT_EQ(f.emecef_statut, "en_attente");
    client.post(url(f) + "/reconfirmer");
    f = document(f.id);
    EXPECT_EQ(f.emecef_statut, "a_verifier");
    return f;
  }
  // The elements of `f` as the DGI's portal shows them.
  Champs elements_du_portail(const Facture& f) {
    for (const auto& dgi : service->confirmees())
      if (dgi.uid == f.emecef_uid.value_or("")) {
        const std::string date =
            dgi.date_heure.substr(6, 4) + "-" + dgi.date_heure.substr(3, 2) + "-" + dgi.date_heure.substr(0, 2);
        return {{"code_dgi", dgi.code}, {"counters", dgi.counters}, {"nim", EmulateurEmecef::NIM},
                {"date_dgi", date}, {"heure_dgi", dgi.date_heure.substr(11)}, {"total_dgi", std::to_string(dgi.total)},
                {"tva_dgi", std::to_string(dgi.tva)}, {"aib_dgi", std::to_string(dgi.aib)}};
      }
    ADD_FAILURE() << "la DGI ne détient pas " << f.numero_interne;
    return {};
  }
  static void remplacer(Champs& champs, const std::string& nom, const std::string& valeur) {
    for (auto& [k, v] : champs)
      if (k == nom) v = valeur;
  }
  // Moves the confirmations of `f` to `decalage` from those of `repere`, as if it had been
  // normalised that much later (earlier when negative).
  void confirmee_a(int64_t id, const Facture& repere, std::chrono::seconds decalage) {
    auto f = document(id);
    f.emecef_premiere_confirmation_le = *repere.emecef_confirmation_envoyee_le + decalage;
    f.emecef_confirmation_envoyee_le = f.emecef_premiere_confirmation_le;
    db::mettre_a_jour(base(), portee(), f);
  }
};

// The normal case: the lost one is completed after the next sale was normalised. Its true
// counters lie between those of the sales confirmed before and after it; counters outside that
// window are refused, naming the sale that bounds them; the truth is booked once.
TEST_P(DgiEtLivres, ReponsePerdueCompleteeApresUneVenteSuivante) {
  auto x = a_verifier("FV-2024-00011");
  auto y = emise_a_la_dgi("FV-2024-00012");
  ASSERT_EQ(y.emecef_statut, "confirmee");
  ASSERT_EQ(y.emecef_counters, "2/2 FV");
  auto vrais = elements_du_portail(x);
  ASSERT_EQ(vrais.size(), 8u);
  EXPECT_EQ(vrais[1].second, "1/1 FV");
  const auto avant = ecritures();
  const auto refuse = [&](const Champs& champs, const std::string& message) {
    auto r = poster(client, "/facture/" + std::to_string(x.id) + "/elements-dgi", champs);
    EXPECT_EQ(r.statut, 200) << message;
    EXPECT_NE(r.corps.find(message), std::string::npos) << r.corps.substr(0, 3000);
    EXPECT_EQ(document(x.id).emecef_statut, "a_verifier");
    EXPECT_EQ(ecritures(), avant);
  };

  // Y confirmed an hour after X: X's counters come before Y's.
  confirmee_a(y.id, x, std::chrono::hours(1));
  auto invente = vrais;
  remplacer(invente, "counters", "3/3 FV");
  refuse(invente, "Compteurs : le total « 3 » doit être inférieur à celui de la facture FV-2024-00012 (« 2/2 FV »), "
                  "confirmée après celle-ci");
  remplacer(invente, "counters", "2/2 FV");
  refuse(invente, "Compteurs : le total « 2 » est déjà celui de la facture FV-2024-00012 (« 2/2 FV »)");
  // Were Y confirmed before X, X's true counters could not be below Y's.
  confirmee_a(y.id, x, -std::chrono::hours(1));
  refuse(vrais, "Compteurs : le total « 1 » doit dépasser celui de la facture FV-2024-00012 (« 2/2 FV »), confirmée "
                "avant celle-ci");

  confirmee_a(y.id, x, std::chrono::hours(1));
  auto r = poster(client, "/facture/" + std::to_string(x.id) + "/elements-dgi", vrais);
  EXPECT_EQ(r.statut, 302);
  const auto lue = document(x.id);
  EXPECT_EQ(lue.emecef_statut, "confirmee");
  EXPECT_EQ(lue.emecef_counters, "1/1 FV");
  ASSERT_TRUE(lue.ecriture_id);
  EXPECT_EQ(ecritures(), avant + 1);
  poster(client, "/facture/" + std::to_string(x.id) + "/elements-dgi", vrais);
  EXPECT_EQ(flash(), "Cette facture n'est pas à vérifier auprès de la DGI.");
  EXPECT_EQ(ecritures(), avant + 1);
}

// Two invoices completed at the same moment with one code: one takes it, the other is refused
// with the French reason and stays to check; nothing is booked for it.
TEST_P(DgiEtLivres, UnCodePourDeuxFacturesSimultaneesUneSeuleAcceptee) {
  Client autre{*t.app};
  t.connecter(autre, admin, sid);
  for (int tour = 0; tour < 2; ++tour) {
    SCOPED_TRACE("tour " + std::to_string(tour));
    auto x1 = a_verifier("FV-2024-0003" + std::to_string(2 * tour));
    auto x2 = a_verifier("FV-2024-0003" + std::to_string(2 * tour + 1));
    auto e1 = elements_du_portail(x1), e2 = elements_du_portail(x2);
    ASSERT_EQ(e1.size(), 8u);
    ASSERT_EQ(e2.size(), 8u);
    remplacer(e2, "code_dgi", e1[0].second);  // X1's code typed for X2
    const auto avant = ecritures();
    std::vector<int> statuts(2);
    {
      std::thread a([&] { statuts[0] = poster(client, "/facture/" + std::to_string(x1.id) + "/elements-dgi", e1).statut; });
      std::thread b([&] { statuts[1] = poster(autre, "/facture/" + std::to_string(x2.id) + "/elements-dgi", e2).statut; });
      a.join();
      b.join();
    }
    std::sort(statuts.begin(), statuts.end());
    EXPECT_EQ(statuts, (std::vector<int>{200, 302}));
    const int confirmees = (document(x1.id).emecef_statut == "confirmee") + (document(x2.id).emecef_statut == "confirmee");
    EXPECT_EQ(confirmees, 1);
    EXPECT_EQ(ecritures(), avant + 1);
    EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM factures WHERE societe_id = ? AND emecef_code_dgi = ?",
                                       {sid, document(document(x1.id).emecef_statut == "confirmee" ? x1.id : x2.id)
                                                 .emecef_code_dgi.value_or("")}),
              1);
  }
}

// Two sales « à vérifier » of different totals: the portal line of one, typed into the other, is
// refused naming its total and the invoice's, the form keeping what was typed; each is booked
// with its own line, and the month's closure finds no difference until the DGI's figures of one
// are another sale's.
TEST_P(DgiEtLivres, LaLigneDUneAutreVenteEstRefusee) {
  auto x1 = a_verifier("FV-2024-00061", 895502000);
  auto x2 = a_verifier("FV-2024-00062", 896682000);
  const auto e1 = elements_du_portail(x1), e2 = elements_du_portail(x2);
  ASSERT_EQ(e1.size(), 8u);
  ASSERT_EQ(e2.size(), 8u);
  EXPECT_EQ(e1[5].second, "8955020");
  const auto avant = ecritures();
  auto r = poster(client, "/facture/" + std::to_string(x2.id) + "/elements-dgi", e1);
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Total TTC : la ligne du portail de la DGI porte 8\u00a0955\u00a0020,00, la facture "
                         "FV-2024-00062 8\u00a0966\u00a0820,00"),
            std::string::npos)
      << r.corps.substr(std::min(r.corps.size(), r.corps.find("alert-")), 800);
  EXPECT_NE(r.corps.find("value=\"" + e1[0].second + "\""), std::string::npos) << "saisie gardée";
  EXPECT_EQ(document(x2.id).emecef_statut, "a_verifier");
  EXPECT_EQ(ecritures(), avant);

  for (const auto& [x, e] : {std::pair{x1, e1}, std::pair{x2, e2}}) {
    EXPECT_EQ(poster(client, "/facture/" + std::to_string(x.id) + "/elements-dgi", e).statut, 302);
    const auto lue = document(x.id);
    EXPECT_EQ(lue.emecef_statut, "confirmee");
    EXPECT_EQ(code_dgi_normalise(lue.emecef_code_dgi.value_or("")), e[0].second);
    EXPECT_EQ(lue.emecef_total_dgi, Montant::depuis_centimes(std::stoll(e[5].second) * 100));
    EXPECT_TRUE(lue.ecriture_id);
  }
  EXPECT_EQ(ecritures(), avant + 2);
  auto cloture = client.get(base_url() + "/cloture-dgi?annee=2024&mois=3").corps;
  EXPECT_NE(cloture.find("id=\"sv-aucun-ecart\""), std::string::npos);
  // A sale completed with another sale's figures (kept from before they were compared): the
  // closure names it.
  base().executer("UPDATE factures SET emecef_total_dgi = ?, emecef_tva_dgi = ? WHERE id = ?",
                  {db::Valeur(Montant::depuis_centimes(895502000)), db::Valeur(Montant::depuis_centimes(136602000)), x2.id});
  cloture = client.get(base_url() + "/cloture-dgi?annee=2024&mois=3").corps;
  EXPECT_EQ(cloture.find("id=\"sv-aucun-ecart\""), std::string::npos);
  EXPECT_NE(cloture.find("Montants de la DGI différents de la facture"), std::string::npos);
  EXPECT_NE(cloture.find("pour 8\u00a0955\u00a0020,00 (TVA 1\u00a0366\u00a0020,00, AIB 0,00), la facture est de "
                         "8\u00a0966\u00a0820,00"),
            std::string::npos)
      << cloture.substr(std::min(cloture.size(), cloture.find("sv-type")), 1500);
}

// Two sales completed at the same moment with their lines swapped, from two sessions: both are
// refused, nothing booked; with their own lines at the same moment, both are booked, each with
// its own code.
TEST_P(DgiEtLivres, DeuxCompletionsSimultaneesLignesEchangees) {
  Client autre{*t.app};
  t.connecter(autre, admin, sid);
  for (int tour = 0; tour < 3; ++tour) {
    SCOPED_TRACE("tour " + std::to_string(tour));
    auto x1 = a_verifier("FV-2024-0007" + std::to_string(2 * tour), 895502000 + tour * 100000);
    auto x2 = a_verifier("FV-2024-0007" + std::to_string(2 * tour + 1), 896682000 + tour * 100000);
    const auto e1 = elements_du_portail(x1), e2 = elements_du_portail(x2);
    ASSERT_EQ(e1.size(), 8u);
    ASSERT_EQ(e2.size(), 8u);
    const auto avant = ecritures();
    const auto en_meme_temps = [&](const Champs& pour_x1, const Champs& pour_x2) {
      std::vector<int> statuts(2);
      std::thread a([&] { statuts[0] = poster(client, "/facture/" + std::to_string(x1.id) + "/elements-dgi", pour_x1).statut; });
      std::thread b([&] { statuts[1] = poster(autre, "/facture/" + std::to_string(x2.id) + "/elements-dgi", pour_x2).statut; });
      a.join();
      b.join();
      return statuts;
    };
    EXPECT_EQ(en_meme_temps(e2, e1), (std::vector<int>{200, 200}));
    EXPECT_EQ(document(x1.id).emecef_statut, "a_verifier");
    EXPECT_EQ(document(x2.id).emecef_statut, "a_verifier");
    EXPECT_EQ(ecritures(), avant);
    EXPECT_EQ(en_meme_temps(e1, e2), (std::vector<int>{302, 302}));
    EXPECT_EQ(code_dgi_normalise(document(x1.id).emecef_code_dgi.value_or("")), e1[0].second);
    EXPECT_EQ(code_dgi_normalise(document(x2.id).emecef_code_dgi.value_or("")), e2[0].second);
    EXPECT_EQ(ecritures(), avant + 2);
  }
}

// The DGI's total differs and its cancellation fails: the invoice is « à vérifier », with the
// DGI's words, never « annulée » while the DGI may still hold it; the page offers to retry, and
// a retry that succeeds cancels it.
TEST_P(DgiEtLivres, AnnulationEchoueeResteAVerifier) {
  service->ecart_total(100);
  service->consigner("annulation", {EmulateurEmecef::Panne::coupure});
  auto f = emise_a_la_dgi("FV-2024-00041");
  service->ecart_total(0);
  EXPECT_EQ(f.emecef_statut, "a_verifier");
  ASSERT_TRUE(f.emecef_erreur_message);
  EXPECT_EQ(f.emecef_erreur_message->rfind(std::string(PREFIXE_ANNULATION_ECHOUEE) +
                                               "la DGI n'a pas répondu à la demande d'annulation — Écart de calcul",
                                           0),
            0u)
      << *f.emecef_erreur_message;
  auto fiche = client.get(base_url() + "/" + std::to_string(f.id)).corps;
  EXPECT_NE(fiche.find("action=\"facture/" + std::to_string(f.id) + "/annuler-dgi\""), std::string::npos);
  EXPECT_NE(fiche.find("Réessayer l'annulation</button>"), std::string::npos);
  EXPECT_EQ(fiche.find("href=\"facture/" + std::to_string(f.id) + "/verifier-dgi\""), std::string::npos);

  service->consigner("annulation", {EmulateurEmecef::Panne::coupure});
  client.post(url(f) + "/annuler-dgi");
  EXPECT_EQ(flash(), "L'annulation à la DGI a de nouveau échoué : la DGI n'a pas répondu à la demande d'annulation. "
                     "La facture reste à vérifier ; réessayez plus tard.");
  EXPECT_EQ(document(f.id).emecef_statut, "a_verifier");
  client.post(url(f) + "/annuler-dgi");
  EXPECT_EQ(flash(), "Facture FV-2024-00041 : annulée à la DGI, rien n'a été normalisé ni comptabilisé.");
  const auto lue = document(f.id);
  EXPECT_EQ(lue.emecef_statut, "annulee");
  EXPECT_EQ(lue.emecef_erreur_message.value_or("").rfind("Écart de calcul avec la DGI — ", 0), 0u);
  EXPECT_EQ(lue.statut, "annulee");
  EXPECT_FALSE(lue.ecriture_id);
  client.post(url(f) + "/annuler-dgi");
  EXPECT_EQ(flash(), "Cette facture n'a pas d'annulation à réessayer auprès de la DGI.");
}

// A locked month, then a validated period: nothing of their sales goes to the DGI, on any path,
// and the user is told why with what he typed kept.
TEST_P(DgiEtLivres, MoisVerrouilleRienNEstEnvoyeALaDgi) {
  service->consigner("confirmation", {EmulateurEmecef::Panne::coupure});
  auto en_attente = emise_a_la_dgi("FV-2024-00051");
  ASSERT_EQ(en_attente.emecef_statut, "en_attente");
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto non_normalisee = emise_a_la_dgi("FV-2024-00052");
  ASSERT_EQ(non_normalisee.emecef_statut, "echec_reseau");
  auto a_completer = a_verifier("FV-2024-00053");
  const auto portail = elements_du_portail(a_completer);
  ASSERT_TRUE(verrouiller_mois(base(), portee(), sid, std::chrono::year{2024} / 3 / 1, admin, "manuel").ok);
  const std::string refus = "Rien n'a été envoyé à la DGI : La période de mars 2024 est verrouillée";
  const auto requetes = service->requetes().size();
  const auto factures = base().scalaire<int64_t>("SELECT COUNT(*) FROM factures");
  const auto avant = ecritures();

  auto r = poster(client, "/etablir-emecef", facture_emecef("7"));
  EXPECT_EQ(r.statut, 200);
  // The page escapes the apostrophe: the reason is looked for after it.
  const std::string raison = refus.substr(refus.find("été envoyé"));
  EXPECT_NE(r.corps.find(raison), std::string::npos) << r.corps.substr(std::min(r.corps.size(), r.corps.find("alert-")), 800);
  EXPECT_NE(r.corps.find("\"ligne_quantite\":[\"7\"]"), std::string::npos) << "saisie gardée";
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM factures"), factures);

  client.post(url(en_attente) + "/reconfirmer");
  EXPECT_EQ(flash().rfind(refus, 0), 0u);
  client.post(url(non_normalisee) + "/normaliser");
  EXPECT_EQ(flash().rfind(refus, 0), 0u);
  r = poster(client, "/facture/" + std::to_string(a_completer.id) + "/elements-dgi", portail);
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find(raison), std::string::npos);
  EXPECT_NE(r.corps.find("value=\"" + portail[1].second + "\""), std::string::npos) << "saisie gardée";

  EXPECT_EQ(service->requetes().size(), requetes);
  EXPECT_EQ(document(en_attente.id).emecef_statut, "en_attente");
  EXPECT_EQ(document(non_normalisee.id).emecef_statut, "echec_reseau");
  EXPECT_EQ(document(a_completer.id).emecef_statut, "a_verifier");
  EXPECT_EQ(ecritures(), avant);

  // The month open again but its year validated past the sale's day: the same, for that reason.
  ASSERT_TRUE(deverrouiller_mois(base(), portee(), sid, std::chrono::year{2024} / 3 / 1, "erreur de saisie").ok);
  base().executer("UPDATE exercices SET valide_jusqu_au = ? WHERE societe_id = ? AND date_debut <= ? AND date_fin >= ?",
                  {db::Valeur(std::chrono::year_month_day{std::chrono::year{2024} / 3 / 31}), sid,
                   db::Valeur(std::chrono::year_month_day{std::chrono::year{2024} / 3 / 15}),
                   db::Valeur(std::chrono::year_month_day{std::chrono::year{2024} / 3 / 15})});
  client.post(url(non_normalisee) + "/normaliser");
  EXPECT_EQ(flash().rfind("Rien n'a été envoyé à la DGI : Les écritures de l'exercice sont validées jusqu'au 31/03/2024", 0),
            0u);
  r = poster(client, "/etablir-emecef", facture_emecef("7"));
  EXPECT_NE(r.corps.find("au 31/03/2024 : une nouvelle écriture ne peut plus être datée du 15/03/2024"), std::string::npos)
      << r.corps.substr(std::min(r.corps.size(), r.corps.find("alert-")), 800);
  EXPECT_EQ(service->requetes().size(), requetes);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM factures"), factures);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, DgiEtLivres, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
