// The monthly closure of the DGI and the books, against the local e-MECeF service, on the desktop
// files and on the on-line database: a month holding one of each difference, each named on the
// page with the action that settles it, the totals equal to those the VAT aid shows for the
// month, a difference settled from its link, and the settlements made on the page: a reversed
// sale booked again, a sale typed by hand normalised from its entry or recorded outside e-MECeF.
#include "app/comptabilite/validation_ecritures.hpp"
#include "app/facturation/cloture_dgi.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "tests/app/facturation/outils_emission.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;

namespace {

// Parameter: on-line (true) or desktop (false).
struct ClotureDgiHttp : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  ClotureDgiHttp() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {}

  // A sale of one Conseil posted from the e-MECeF entry page (normalised and booked).
  Facture vendue() {
    auto r = poster(client, "/etablir-emecef", facture_emecef("1"));
    EXPECT_EQ(r.statut, 302) << r.corps;
    return dernier();
  }
  // A sale of one Conseil normalised by the flow alone: nothing posts it.
  Facture normalisee_sans_ecriture(const std::string& numero) {
    return normalisee_par_le_flux(numero, std::chrono::year{2024} / 3 / 20, c706, 118000);
  }
  // An entry typed in the sales journal: D `debit` / C 701 for the HT and 4431 for the VAT.
  int64_t vente_saisie(const std::string& piece, const std::string& debit, int64_t ht, int64_t tva) {
    Ecriture e;
    e.societe_id = sid;
    e.exercice_id = ex2024;
    e.journal_id = journaux.at("VT");
    e.date_ecriture = std::chrono::year{2024} / 3 / 25;
    e.numero_piece = piece;
    e.libelle = "Vente " + piece;
    auto ligne = [](int64_t compte, int64_t d, int64_t c) {
      EcritureLigne l;
      l.compte_id = compte;
      l.libelle = "Vente";
      l.debit = Montant::depuis_centimes(d);
      l.credit = Montant::depuis_centimes(c);
      return l;
    };
    std::vector<EcritureLigne> lignes{ligne(comptes.at(debit), ht + tva, 0), ligne(comptes.at("701"), 0, ht),
                                      ligne(c4431, 0, tva)};
    base().commencer();
    EXPECT_TRUE(creer_ecriture(base(), portee(), e, lignes).ok);
    base().valider();
    return e.id;
  }
  std::string page_cloture() {
    auto r = client.get(base_url() + "/cloture-dgi?annee=2024&mois=3");
    EXPECT_EQ(r.statut, 200);
    return r.corps;
  }
  // The month read a page of `par_page` rows at a time gives, page after page, the rows, counts
  // and totals of the month read whole.
  void pages_comme_le_mois(std::size_t par_page) {
    const auto mois = cloture_dgi_du_mois(base(), sid, 2024, 3);
    const auto totaux = [](const TotauxHtTvaAib& t) { return fmt_m(t.ht) + "/" + fmt_m(t.tva) + "/" + fmt_m(t.aib); };
    const auto vente = [&](const VenteNormalisee& v) {
      return std::to_string(v.facture.id) + " " + totaux(v.dgi) + " " + totaux(v.journaux) + " " + v.ecriture_nom.value_or("-");
    };
    const auto ecart = [&](const Ecart& e) {
      return std::to_string(static_cast<int>(e.type)) + " " + std::to_string(e.facture ? e.facture->id : 0) + " " +
             std::to_string(e.ecriture ? e.ecriture->id : 0) + " " + totaux(e.montants) + " " + e.detail;
    };
    std::vector<std::string> ventes, ecarts, hors, ventes_lues, ecarts_lus, hors_lus;
    for (const auto& v : mois.ventes) ventes.push_back(vente(v));
    for (const auto& e : mois.ecarts) ecarts.push_back(ecart(e));
    for (const auto& e : mois.hors_emecef) hors.push_back(std::to_string(e.id) + " " + totaux(e.montants));
    const auto premiere = page_cloture_dgi(base(), sid, 2024, 3, par_page);
    for (std::size_t n = 1; n <= premiere.nb_pages; ++n) {
      const auto p = page_cloture_dgi(base(), sid, 2024, 3, par_page, n);
      ASSERT_EQ(p.page, n);
      EXPECT_EQ(totaux(p.cloture.dgi) + totaux(p.cloture.journaux) + totaux(p.total_hors_emecef),
                totaux(mois.dgi) + totaux(mois.journaux) + totaux(mois.total_hors_emecef()));
      EXPECT_EQ(std::vector<std::size_t>({p.nb_ventes, p.nb_ecarts, p.nb_hors_emecef}),
                std::vector<std::size_t>({mois.ventes.size(), mois.ecarts.size(), mois.hors_emecef.size()}));
      for (const auto& v : p.cloture.ventes) ventes_lues.push_back(vente(v));
      for (const auto& e : p.cloture.ecarts) ecarts_lus.push_back(ecart(e));
      for (const auto& e : p.cloture.hors_emecef) hors_lus.push_back(std::to_string(e.id) + " " + totaux(e.montants));
    }
    EXPECT_EQ(ventes_lues, ventes);
    EXPECT_EQ(ecarts_lus, ecarts);
    EXPECT_EQ(hors_lus, hors);
  }
  static int occurrences(const std::string& texte, const std::string& motif) {
    int n = 0;
    for (auto i = texte.find(motif); i != std::string::npos; i = texte.find(motif, i + 1)) ++n;
    return n;
  }
};

TEST_P(ClotureDgiHttp, UnMoisAvecChaqueEcartPuisUnEcartRegleDepuisSonLien) {
  // Counter 1: a sale normalised and booked, with AIB (booked on the AIB rate's 4479 account).
  auto champs = facture_emecef("1");
  champs.emplace_back("emecef_aib_code", "A");
  ASSERT_EQ(poster(client, "/etablir-emecef", champs).statut, 302);
  const auto a = dernier();
  ASSERT_EQ(a.emecef_statut, "confirmee");
  ASSERT_TRUE(a.ecriture_id);
  // Counter 2: confirmed and counted by the DGI, its answer lost; then checked in vain.
  service->consigner("confirmation", {EmulateurEmecef::Panne::perdue});
  const auto b = vendue();
  ASSERT_TRUE(b.emecef_confirmation_envoyee_le);
  client.post(base_url() + "/facture/" + std::to_string(b.id) + "/reconfirmer");
  ASSERT_EQ(document(b.id).emecef_statut, "a_verifier");
  // Counter 3: booked; counter 4: normalised without entry.
  const auto c = vendue();
  ASSERT_TRUE(c.ecriture_id);
  const auto d = normalisee_sans_ecriture("FA-2024-09004");
  ASSERT_EQ(d.emecef_statut, "confirmee");
  ASSERT_FALSE(d.ecriture_id);
  // A sale the DGI cancelled (its total differed), typed in the sales journal all the same.
  service->ecart_total(1);
  const auto e = normalisee_sans_ecriture("FA-2024-09005");
  service->ecart_total(0);
  ASSERT_EQ(e.emecef_statut, "annulee");
  const auto ecriture_e = vente_saisie(e.numero_interne, "411", 100000, 18000);
  // A cash sale typed by hand.
  const auto ecriture_comptant = vente_saisie("VC-001", "571", 50000, 9000);
  ASSERT_EQ(service->confirmees().size(), 4u);

  const auto corps = page_cloture();
  for (const auto& [nom, fois] : std::vector<std::pair<std::string, int>>{
           {"Confirmée à la DGI, sans écriture", 1},
           {"À vérifier auprès de la DGI", 1},
           {"Écriture de ventes sans facture normalisée", 1},
           {"Annulée à la DGI mais comptabilisée", 1},
           {"Compteurs sans facture", 1}})
    EXPECT_EQ(occurrences(corps, "<td class=\"sv-type\">" + nom + "</td>"), fois) << nom;
  EXPECT_EQ(occurrences(corps, "<tr class=\"sv-ecart\">"), 5);
  EXPECT_NE(corps.find("Compteur total 2 du e-MCF TS01000001"), std::string::npos);
  EXPECT_NE(corps.find("vente saisie à la main"), std::string::npos);
  // Each with the action that settles it.
  EXPECT_NE(corps.find("action=\"facture/" + std::to_string(d.id) + "/comptabiliser\""), std::string::npos);
  EXPECT_NE(corps.find("href=\"facture/" + std::to_string(b.id) + "/verifier-dgi\""), std::string::npos);
  for (auto id : {ecriture_e, ecriture_comptant})
    EXPECT_NE(corps.find("href=\"/societes/" + std::to_string(sid) + "/ecritures/" + std::to_string(id) + "/contre-passer\""),
              std::string::npos);
  EXPECT_NE(corps.find("href=\"attentes-dgi\""), std::string::npos);
  // The normalised sales beside their entries, with their DGI code.
  EXPECT_NE(corps.find("Ventes normalisées (3)"), std::string::npos);
  for (const auto& f : {a, c, d}) EXPECT_NE(corps.find(document(f.id).emecef_code_dgi.value_or("?")), std::string::npos);

  // The totals: the DGI's sales (a, c, d) against the journals (a, c, e's entry, the cash sale).
  const auto ht = [&](const Facture& f) { return document(f.id).total_ht; };
  const Montant aib = document(a.id).montant_retenues;
  ASSERT_GT(aib, Montant{});
  const Montant tva_unitaire = document(c.id).total_taxes;
  const Montant dgi_ht = ht(a) + ht(c) + ht(d), dgi_tva = document(a.id).total_taxes + tva_unitaire + document(d.id).total_taxes;
  const Montant ecart_ht = Montant::depuis_centimes(150000) - ht(d);
  const Montant ecart_tva = Montant::depuis_centimes(27000) - document(d.id).total_taxes;
  auto ligne_totaux = [](const std::string& libelle, Montant dgi, Montant journaux, Montant ecart) {
    return "<td>" + libelle + "</td><td class=\"text-end sv-dgi\">" + fmt_m(dgi) + "</td><td class=\"text-end sv-journaux\">" +
           fmt_m(journaux) + "</td><td class=\"text-end sv-ecart";
  };
  EXPECT_NE(corps.find(ligne_totaux("HT (ventes 70…)", dgi_ht, dgi_ht + ecart_ht, ecart_ht)), std::string::npos) << corps;
  EXPECT_NE(corps.find(ligne_totaux("TVA (443…)", dgi_tva, dgi_tva + ecart_tva, ecart_tva)), std::string::npos);
  EXPECT_NE(corps.find(ligne_totaux("AIB (4471…)", aib, aib, Montant{})), std::string::npos);
  // The same figures in the month's VAT aid, with the way to the closure.
  const auto aide = client.get("/societes/" + std::to_string(sid) + "/declarations?type=tva_deductible&annee=2024&mois=3");
  ASSERT_EQ(aide.statut, 200);
  EXPECT_NE(aide.corps.find("Ventes normalisées : 3 documents, HT " + fmt_m(dgi_ht) + ", TVA " + fmt_m(dgi_tva) + ", AIB " +
                            fmt_m(aib) + " ; écart avec les journaux : HT " + fmt_m(ecart_ht) + ", TVA " + fmt_m(ecart_tva) +
                            ", AIB " + fmt_m(Montant{})),
            std::string::npos)
      << aide.corps.substr(0, 6000);
  EXPECT_NE(aide.corps.find("href=\"" + base_url() + "/cloture-dgi?annee=2024&amp;mois=3\""), std::string::npos);
  // Reached from the invoice list too.
  EXPECT_NE(client.get(base_url() + "/liste").corps.find("href=\"cloture-dgi\""), std::string::npos);
  // Read by pages of 2 rows, the lists cut across the kinds of difference, the figures are the same.
  for (std::size_t par_page : {2, 3}) pages_comme_le_mois(par_page);

  // « Comptabiliser » from the closure: the sale is booked, its difference and its gap gone.
  ASSERT_EQ(client.post(base_url() + "/facture/" + std::to_string(d.id) + "/comptabiliser").statut, 302);
  ASSERT_TRUE(document(d.id).ecriture_id);
  const auto apres = page_cloture();
  EXPECT_EQ(occurrences(apres, "Confirmée à la DGI, sans écriture"), 0);
  EXPECT_EQ(occurrences(apres, "<tr class=\"sv-ecart\">"), 4);
  EXPECT_NE(apres.find(ligne_totaux("HT (ventes 70…)", dgi_ht, dgi_ht + Montant::depuis_centimes(150000),
                                    Montant::depuis_centimes(150000))),
            std::string::npos);
}

// A confirmed sale whose entry was reversed is booked again from its row, once: the same request
// sent again gets its first answer, another finds nothing left to book.
TEST_P(ClotureDgiHttp, VenteContrePasseeComptabiliseeANouveauUneFois) {
  const auto vente = vendue();
  ASSERT_TRUE(vente.ecriture_id);
  base().commencer();
  ASSERT_TRUE(contre_passer(base(), portee(), *vente.ecriture_id, std::chrono::year{2024} / 3 / 28, false, admin).r.ok);
  base().valider();
  const std::string action = "facture/" + std::to_string(vente.id) + "/comptabiliser-a-nouveau";
  const auto avant = page_cloture();
  EXPECT_EQ(occurrences(avant, "<td class=\"sv-type\">Confirmée à la DGI, sans écriture</td>"), 1);
  pages_comme_le_mois(1);
  EXPECT_NE(avant.find("action=\"" + action + "\""), std::string::npos) << avant;
  const auto ecritures_de_la_vente = [&] {
    return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND numero_piece = ?",
                                    {sid, vente.numero_interne});
  };
  ASSERT_EQ(ecritures_de_la_vente(), 2);

  const std::map<std::string, std::string> cle{{"cle_idempotence", "reprise-vente-0001"}};
  ASSERT_EQ(client.post(base_url() + "/" + action, cle).statut, 302);
  const auto apres = document(vente.id);
  ASSERT_TRUE(apres.ecriture_id);
  EXPECT_NE(*apres.ecriture_id, *vente.ecriture_id);
  EXPECT_EQ(ecritures_de_la_vente(), 3);
  EXPECT_NE(flash(client).find("comptabilisée à nouveau"), std::string::npos);
  // The same request again, then another one: nothing more is booked.
  EXPECT_EQ(client.post(base_url() + "/" + action, cle).statut, 302);
  EXPECT_EQ(client.post(base_url() + "/" + action).statut, 302);
  EXPECT_NE(flash(client).find("rien n'a été comptabilisé"), std::string::npos);
  EXPECT_EQ(ecritures_de_la_vente(), 3);
  EXPECT_EQ(document(vente.id).ecriture_id, apres.ecriture_id);
  const auto corps = page_cloture();
  EXPECT_NE(corps.find("id=\"sv-aucun-ecart\""), std::string::npos) << corps;
}

// A sale typed by hand normalised at the DGI from its row: an e-MECeF invoice made from its entry,
// confirmed by the service, whose entry is the typed one; no other entry, once for a request sent
// twice, and the month without difference.
TEST_P(ClotureDgiHttp, VenteSaisieNormaliseeDepuisSonEcriture) {
  const auto ecriture = vente_saisie("VC-001", "571", 5000000, 900000);
  const std::string action = "ecriture/" + std::to_string(ecriture) + "/normaliser-dgi";
  EXPECT_NE(page_cloture().find("action=\"" + action + "\""), std::string::npos);
  const auto nb_ecritures = [&] { return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ?", {sid}); };
  const auto nb_factures = [&] { return base().scalaire<int64_t>("SELECT COUNT(*) FROM factures WHERE societe_id = ?", {sid}); };
  const auto ecritures_avant = nb_ecritures();

  const std::map<std::string, std::string> cle{{"cle_idempotence", "normalisation-vc-0001"}};
  ASSERT_EQ(client.post(base_url() + "/" + action, cle).statut, 302);
  EXPECT_NE(flash(client).find("liée à l'écriture"), std::string::npos);
  const auto f = dernier();
  EXPECT_EQ(f.emecef_statut, "confirmee");
  EXPECT_EQ(f.mode_facturation, "emecef");
  EXPECT_EQ(f.ecriture_id, ecriture);
  EXPECT_EQ(f.date_facture, std::chrono::year{2024} / 3 / 25);
  EXPECT_EQ(f.total_ht, Montant::depuis_centimes(5000000));
  EXPECT_EQ(f.compte_client_id, comptes.at("571"));
  EXPECT_EQ(f.client_nom, "Client comptant");
  EXPECT_EQ(nb_ecritures(), ecritures_avant);
  ASSERT_EQ(service->confirmees().size(), 1u);
  // Sent again, or anew: the DGI normalises nothing more.
  EXPECT_EQ(client.post(base_url() + "/" + action, cle).statut, 302);
  EXPECT_EQ(client.post(base_url() + "/" + action).statut, 302);
  EXPECT_NE(flash(client).find("n'est pas une vente saisie sans facture"), std::string::npos);
  EXPECT_EQ(service->confirmees().size(), 1u);
  EXPECT_EQ(nb_factures(), 1);
  EXPECT_EQ(nb_ecritures(), ecritures_avant);
  const auto corps = page_cloture();
  EXPECT_NE(corps.find("id=\"sv-aucun-ecart\""), std::string::npos) << corps;
  EXPECT_NE(corps.find("Ventes normalisées (1)"), std::string::npos);
}

// The service unreachable when the invoice of a typed sale is created: the sale stays the
// invoice's to normalise, and its normalisation from the invoice page links the typed entry too.
TEST_P(ClotureDgiHttp, VenteSaisieNormaliseeApresUnePanneDuService) {
  const auto ecriture = vente_saisie("VC-004", "411", 5000000, 900000);
  const auto nb_ecritures = [&] { return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ?", {sid}); };
  const auto ecritures_avant = nb_ecritures();
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  ASSERT_EQ(client.post(base_url() + "/ecriture/" + std::to_string(ecriture) + "/normaliser-dgi").statut, 302);
  const auto f = dernier();
  ASSERT_EQ(f.emecef_statut, "echec_reseau");
  EXPECT_FALSE(f.ecriture_id);
  const auto pendant = page_cloture();
  EXPECT_NE(pendant.find("Facture " + f.numero_interne + " non normalisée (délivrée sans normalisation)."), std::string::npos);
  EXPECT_EQ(pendant.find("/normaliser-dgi\""), std::string::npos);

  ASSERT_EQ(client.post(base_url() + "/facture/" + std::to_string(f.id) + "/normaliser").statut, 302);
  EXPECT_EQ(document(f.id).emecef_statut, "confirmee");
  EXPECT_EQ(document(f.id).ecriture_id, ecriture);
  EXPECT_EQ(nb_ecritures(), ecritures_avant);
  EXPECT_NE(page_cloture().find("id=\"sv-aucun-ecart\""), std::string::npos);
}

// A typed sale whose amounts no invoice of the DGI gives is refused before anything is sent.
TEST_P(ClotureDgiHttp, VenteSaisieAuxMontantsQueLaDgiNeDonneraitPas) {
  const auto ecriture = vente_saisie("VC-002", "411", 5000000, 800000);  // 16 %
  ASSERT_EQ(client.post(base_url() + "/ecriture/" + std::to_string(ecriture) + "/normaliser-dgi").statut, 302);
  EXPECT_NE(flash(client).find("Rien n'a été envoyé à la DGI : La DGI calculerait pour cette vente HT"), std::string::npos);
  EXPECT_TRUE(service->confirmees().empty());
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM factures WHERE societe_id = ?", {sid}), 0);
  EXPECT_EQ(occurrences(page_cloture(), "<tr class=\"sv-ecart\">"), 1);
}

// A typed sale recorded outside e-MECeF: a reason is required (refused in French, the form shown
// again with what was typed), then the sale shows apart with its reason, no longer a difference.
TEST_P(ClotureDgiHttp, VenteSaisieHorsEmecefAvecSaRaison) {
  const auto ecriture = vente_saisie("VC-003", "571", 5000000, 900000);
  const std::string url = base_url() + "/ecriture/" + std::to_string(ecriture) + "/hors-emecef";
  EXPECT_NE(page_cloture().find("action=\"ecriture/" + std::to_string(ecriture) + "/hors-emecef\""), std::string::npos);
  for (const auto& [raison, message] : std::vector<std::pair<std::string, std::string>>{
           {"   ", "Le champ « Raison » est obligatoire"}, {std::string(501, 'x'), "Le champ « Raison » dépasse 500 caractères."}}) {
    const auto r = client.post(url, {{"raison", raison}});
    EXPECT_EQ(r.statut, 422);
    EXPECT_NE(r.corps.find(message), std::string::npos) << message;
    EXPECT_NE(r.corps.find("name=\"raison\" value=\"" + raison + "\""), std::string::npos) << message;
    EXPECT_EQ(occurrences(r.corps, "<tr class=\"sv-ecart\">"), 1);
  }
  // A collaborator who may read the invoices but not issue them sees the row, not its settlements.
  t.donner_acces(sid, collab, cabinet);
  Client lecteur(*t.app);
  t.connecter(lecteur, collab, sid);
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                  {sid, collab, "facturation.etablir"});
  const auto vue = lecteur.get(base_url() + "/cloture-dgi?annee=2024&mois=3");
  ASSERT_EQ(vue.statut, 200);
  EXPECT_EQ(occurrences(vue.corps, "<tr class=\"sv-ecart\">"), 1);
  EXPECT_EQ(vue.corps.find("/hors-emecef\""), std::string::npos);
  EXPECT_EQ(vue.corps.find("/normaliser-dgi\""), std::string::npos);
  EXPECT_NE(lecteur.post(url, {{"raison", "Vente à une ambassade"}}).statut, 200);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ventes_saisies_reglees WHERE societe_id = ?", {sid}), 0);

  ASSERT_EQ(client.post(url, {{"raison", "  Vente à une ambassade, exonérée  "}}).statut, 302);
  const auto corps = page_cloture();
  EXPECT_NE(corps.find("id=\"sv-aucun-ecart\""), std::string::npos) << corps;
  EXPECT_NE(corps.find("hors e-MECeF : Vente à une ambassade, exonérée</td>"), std::string::npos);
  EXPECT_EQ(occurrences(corps, "<tr class=\"sv-hors-emecef\">"), 1);
  EXPECT_EQ(occurrences(corps, "text-danger fw-semibold"), 0);
  EXPECT_NE(corps.find("dont hors e-MECeF " + fmt_m(Montant::depuis_centimes(5000000))), std::string::npos);
  EXPECT_TRUE(service->confirmees().empty());
  // Beside two typed sales, one reversed under its piece: read a row a page, the same month.
  vente_saisie("VC-007", "411", 100000, 18000);
  const auto annulee = vente_saisie("VC-008", "411", 200000, 36000);
  base().commencer();
  ASSERT_TRUE(contre_passer(base(), portee(), annulee, std::chrono::year{2024} / 3 / 28, false, admin).r.ok);
  base().valider();
  pages_comme_le_mois(1);
}

// A month whose every normalised sale is booked and nothing else is in the sales journals.
TEST_P(ClotureDgiHttp, MoisSansEcart) {
  vendue();
  vendue();
  const auto corps = page_cloture();
  EXPECT_NE(corps.find("id=\"sv-aucun-ecart\""), std::string::npos);
  EXPECT_EQ(occurrences(corps, "text-danger fw-semibold"), 0);
  EXPECT_NE(corps.find("Ventes normalisées (2)"), std::string::npos);
  // The month chosen stays in its fields.
  EXPECT_NE(corps.find("<option value=\"3\" selected>Mars</option>"), std::string::npos);
  EXPECT_NE(corps.find("id=\"sv-annee\" name=\"annee\" value=\"2024\""), std::string::npos);
}

// A month of more differences than a page holds: 200 rows a page, the next ones on « Page
// suivante », the totals the whole month's on every page; a refused form of a row of the second page
// is shown again on that page, with what was typed.
TEST_P(ClotureDgiHttp, UnMoisChargeSeLitParPages) {
  int64_t derniere = 0;
  for (int i = 1; i <= 205; ++i) derniere = vente_saisie("VP-" + std::to_string(i), "411", 100000, 18000);
  const std::string total_ht = "sv-journaux\">" + fmt_m(Montant::depuis_centimes(205 * 100000)) + "<";
  const auto premiere = page_cloture();
  EXPECT_EQ(occurrences(premiere, "<tr class=\"sv-ecart\">"), 200);
  EXPECT_NE(premiere.find("Écarts (205)"), std::string::npos);
  EXPECT_NE(premiere.find("mois=3&amp;page=2\" rel=\"next\">Page suivante</a>"), std::string::npos);
  EXPECT_NE(premiere.find(total_ht), std::string::npos);
  EXPECT_EQ(premiere.find("/ecriture/" + std::to_string(derniere) + "/hors-emecef\""), std::string::npos);
  const auto r = client.get(base_url() + "/cloture-dgi?annee=2024&mois=3&page=2");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(occurrences(r.corps, "<tr class=\"sv-ecart\">"), 5);
  EXPECT_NE(r.corps.find("rel=\"prev\">Page précédente</a>"), std::string::npos);
  EXPECT_EQ(r.corps.find("Page suivante"), std::string::npos);
  EXPECT_NE(r.corps.find(total_ht), std::string::npos);
  // A page beyond the last shows the first.
  EXPECT_EQ(occurrences(client.get(base_url() + "/cloture-dgi?annee=2024&mois=3&page=9").corps, "<tr class=\"sv-ecart\">"), 200);
  const auto refus = client.post(base_url() + "/ecriture/" + std::to_string(derniere) + "/hors-emecef", {{"raison", "  "}});
  EXPECT_EQ(refus.statut, 422);
  EXPECT_NE(refus.corps.find("Page 2 sur 2"), std::string::npos);
  EXPECT_NE(refus.corps.find("id=\"sv-raison-" + std::to_string(derniere) + "\" name=\"raison\" value=\"  \""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ClotureDgiHttp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
