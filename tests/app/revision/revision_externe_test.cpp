// The review and account pages of the consultation window: another société of the cabinet read
// through the read-only session, its state carried by the query string alone, on the desktop and
// on-line.
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct PagesExternes : AvecPostgres, SaisieTest, ::testing::WithParamInterface<bool> {
  int64_t ouverte = 0;
  std::string jeton;
  PagesExternes() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}

  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
    base().executer("UPDATE comptes SET type_compte = 'Charge' WHERE numero = '60100000'");
    valider_ok(ecriture("AC", "2024-03-15", {ligne("601", "1500.00", nullptr, "Achat MARQUEUR"), ligne("401", nullptr, "1500.00")}));
    // The consulting user works on another société meanwhile.
    ouverte = t.creer_societe(cabinet, "Bravo ouverte");
    t.connecter(client, admin, ouverte);
    auto r = client.get(url("/ouvrir"));
    jeton = r.entetes.valeur("Location").substr(r.entetes.valeur("Location").find("token=") + 6);
    ASSERT_EQ(jeton.size(), 32u) << r.statut << " " << r.entetes.valeur("Location");
  }
  std::string url(const std::string& fin, int64_t societe = 0) {
    return "/consultation-externe/societes/" + std::to_string(societe ? societe : sid) + fin;
  }
  web::Reponse revue(const std::string& requete) { return client.get(url("/revision?token=" + jeton + requete)); }
  web::Reponse compte(const std::string& numero, const std::string& requete) {
    return client.get(url("/revision/consultation/" + std::to_string(comptes.at(numero)) + "?token=" + jeton + requete));
  }
  static bool contient(const web::Reponse& r, const std::string& texte) {
    return r.corps.find(texte) != std::string::npos;
  }
};

}  // namespace

TEST_P(PagesExternes, LaRevisionLueSansToucherALaSession) {
  const std::string e24 = std::to_string(ex2024), e25 = std::to_string(ex2025);
  // Default cycle, reference year the active one; every link keeps the token.
  auto r = revue("");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(contient(r, "Alpha SARL — consultation en lecture seule"));
  EXPECT_TRUE(contient(r, "Exercice de référence : 2024-2024"));
  EXPECT_TRUE(contient(r, url("/revision?cycle=achats_fournisseurs&amp;ref_exercice_id=" + e24 + "&amp;token=" + jeton)));
  EXPECT_FALSE(contient(r, "60100000"));  // not in the default cycle

  // Every cycle at once; the account links to its page with the reference year.
  r = revue("&cycle=");
  EXPECT_TRUE(contient(r, "60100000"));
  EXPECT_TRUE(contient(r, "40100000"));
  EXPECT_TRUE(contient(r, "1 500,00") || contient(r, "1\u00a0500,00") || contient(r, "1\u202f500,00"));
  EXPECT_TRUE(contient(r, "/revision/consultation/" + std::to_string(comptes.at("601")) + "?token=" + jeton +
                              "&amp;exercice_id=" + e24 + "&amp;exercices=" + e24));
  EXPECT_FALSE(contient(r, "<select"));  // nothing to change
  EXPECT_TRUE(contient(r, "data-fragment=\"" + url("/api/pj/" + std::to_string(comptes.at("601")) + "?token=" + jeton +
                                                    "&amp;exercice_id=" + e24) + "\""));
  EXPECT_FALSE(contient(r, "csrf_token\" value"));

  // Another reference year counts the labels from it; one of no year shows no year N.
  r = revue("&cycle=&ref_exercice_id=" + e25);
  EXPECT_TRUE(contient(r, "Exercice de référence : 2025-2025"));
  EXPECT_TRUE(contient(r, "2024-2024 (N-1)"));
  r = revue("&ref_exercice_id=999999");
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(contient(r, "Exercice de référence : aucun"));
  EXPECT_TRUE(contient(r, "SIG (0)"));
  EXPECT_TRUE(contient(r, "Tous les comptes de gestion mouvementés sont couverts."));
  EXPECT_EQ(revue("&ref_exercice_id=abc").statut, 400);
  EXPECT_EQ(client.get(url("/revision?token=" + jeton, 999999)).statut, 404);

  // The writing side's review keeps its own reference year: nothing was remembered here.
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM sessions_web WHERE donnees LIKE ?",
                                          {"%revision_ref_exercice_id%"}),
            0);
}

TEST_P(PagesExternes, LeGrandLivreDUnCompte) {
  const std::string e24 = std::to_string(ex2024), e25 = std::to_string(ex2025);
  auto r = compte("601", "&exercice_id=" + e24);
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(contient(r, "Achat MARQUEUR"));
  EXPECT_TRUE(contient(r, "Retour à la révision"));
  EXPECT_TRUE(contient(r, url("/revision?ref_exercice_id=" + e24 + "&amp;token=" + jeton)));
  EXPECT_FALSE(contient(r, "sv-lettrer"));  // no writing control
  EXPECT_TRUE(contient(r, "data-detail=\"" + url("/api/ecriture/")));
  EXPECT_FALSE(contient(r, "<textarea"));

  // Years chosen in the query: blanks and empty pieces skipped; one unreadable piece chooses none,
  // and the page falls back to the year it came from.
  r = compte("601", "&exercice_id=" + e24 + "&exercices=" + e25 + ",,%20" + e24 + "%20");
  EXPECT_TRUE(contient(r, "value=\"" + e25 + "," + e24 + "\"") || contient(r, "value=\"" + e24 + "," + e25 + "\""));
  r = compte("601", "&exercice_id=" + e24 + "&exercices=" + e25 + ",x");
  EXPECT_TRUE(contient(r, "Achat MARQUEUR"));
  EXPECT_TRUE(contient(r, "name=\"exercice_id\" value=\"" + e24 + "\""));
  // Reached with year 0: the return goes to the year the ledger selected.
  r = compte("601", "&exercice_id=0");
  EXPECT_EQ(r.statut, 200);
  EXPECT_FALSE(contient(r, "name=\"exercice_id\" value=\"0\""));
  EXPECT_TRUE(contient(r, "value=\"lettrees\""));

  EXPECT_EQ(client.get(url("/revision/consultation/999999?token=" + jeton)).statut, 404);
  // The société open for writing is refused: back to the dashboard with the warning.
  t.connecter(client, admin, sid);
  r = compte("601", "");
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Cette société est actuellement ouverte en écriture sur ce poste"));
}

TEST_P(PagesExternes, LesFragmentsSansRienPourEcrire) {
  const int64_t k601 = comptes.at("601");
  const std::string e24 = std::to_string(ex2024);
  auto get = [&](const std::string& fin) { return client.get(url(fin + (fin.find('?') == std::string::npos ? "?" : "&") + "token=" + jeton)); };
  for (auto [libelle, centimes] : std::vector<std::pair<std::string, int64_t>>{{"Facture <A>", 150000}, {"Avoir", -2550}})
    base().executer("INSERT INTO revision_justifs (societe_id, exercice_id, compte_id, libelle, montant) VALUES (?, ?, ?, ?, ?)",
                    {sid, ex2024, k601, libelle, centimes});
  base().executer("INSERT INTO revision_commentaires (societe_id, exercice_id, compte_id, auteur, commentaire, created_at) "
                  "VALUES (?, ?, ?, '', 'Le plus récent', '2024-06-02 10:00:00'), (?, ?, ?, 'Awa', 'Le premier', '2024-06-01 09:30:00')",
                  {sid, ex2024, k601, sid, ex2024, k601});
  base().executer("INSERT INTO revision_pieces_jointes (societe_id, exercice_id, compte_id, filename, filepath, created_at) "
                  "VALUES (?, ?, ?, 'releve.pdf', 'revision/releve a.pdf', '2024-06-03 08:00:00')",
                  {sid, ex2024, k601});

  auto r = get("/api/justifs/" + std::to_string(k601) + "?exercice_id=" + e24);
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Facture &lt;A&gt;"), std::string::npos);
  EXPECT_NE(r.corps.find(">1500.00<"), std::string::npos);
  EXPECT_NE(r.corps.find(">-25.50<"), std::string::npos);
  EXPECT_NE(r.corps.find("Total</td><td class=\"text-end font-monospace\">1474.50<"), std::string::npos);
  EXPECT_NE(get("/api/justifs/" + std::to_string(comptes.at("401")) + "?exercice_id=" + e24).corps.find("Aucun justificatif enregistré."),
            std::string::npos);
  EXPECT_EQ(get("/api/justifs/" + std::to_string(k601)).statut, 400);  // the year is required

  r = get("/api/commentaires/" + std::to_string(k601) + "?exercice_id=" + e24);
  auto premier = r.corps.find("Le premier"), recent = r.corps.find("Le plus récent");
  ASSERT_NE(premier, std::string::npos);
  EXPECT_LT(premier, recent);  // oldest first
  EXPECT_NE(r.corps.find("Anonyme"), std::string::npos);
  EXPECT_NE(r.corps.find("01/06/2024 09:30"), std::string::npos);
  r = get("/api/pj/" + std::to_string(k601) + "?exercice_id=" + e24);
  EXPECT_NE(r.corps.find("href=\"/uploads/revision/releve%20a.pdf\""), std::string::npos);
  EXPECT_NE(r.corps.find("SorvaneOuvrirFichier(event, this.href)"), std::string::npos);
  for (const auto& fragment : {r.corps, get("/api/commentaires/" + std::to_string(k601) + "?exercice_id=" + e24).corps})
    EXPECT_EQ(fragment.find("<form"), std::string::npos);

  // An entry's detail: its lines with their accounts; the older form as one line with both amounts.
  int64_t ecriture = base().scalaire<int64_t>("SELECT ecriture_id FROM ecriture_lignes WHERE libelle = 'Achat MARQUEUR'");
  auto d = json::parse(get("/api/ecriture/" + std::to_string(ecriture) + "/lignes").corps);
  EXPECT_EQ(d["success"], true);
  EXPECT_EQ(d["journal_code"], "AC");
  EXPECT_EQ(d["date"], "15/03/2024");
  ASSERT_EQ(d["lignes"].size(), 2u);
  EXPECT_EQ(d["lignes"][0]["compte_numero"], "60100000");
  EXPECT_EQ(d["lignes"][0]["debit"], 1500.0);
  EXPECT_FALSE(d.contains("journal_id") || d["lignes"][0].contains("compte_id"));
  int64_t ancienne = base().inserer(
      "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, compte_debit_id, "
      "compte_credit_id, montant) VALUES (?, ?, ?, '2024-04-01', 'Ancienne', ?, ?, 4200)",
      {sid, ex2024, journaux.at("OD"), comptes.at("571"), comptes.at("521")});
  d = json::parse(get("/api/ecriture/" + std::to_string(ancienne) + "/lignes").corps);
  ASSERT_EQ(d["lignes"].size(), 1u);
  EXPECT_EQ(d["lignes"][0]["compte_numero"], "57100000");
  EXPECT_EQ(d["lignes"][0]["debit"], 42.0);
  EXPECT_EQ(d["lignes"][0]["credit"], 42.0);
  r = get("/api/ecriture/999999/lignes");
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(json::parse(r.corps)["error"], "Non autorisé");

  // A line's attachments and comments, read-only; an entry not in the société is refused.
  const std::string ligne = std::to_string(base().scalaire<int64_t>("SELECT id FROM ecriture_lignes WHERE libelle = 'Achat MARQUEUR'"));
  EXPECT_NE(get("/api/ligne-pj/ligne/" + ligne).corps.find("Aucune pièce jointe"), std::string::npos);
  EXPECT_NE(get("/api/ligne-comment/ecriture/" + std::to_string(ecriture)).corps.find("Aucun commentaire"), std::string::npos);
  EXPECT_NE(get("/api/ligne-pj/ecriture/999999").corps.find("Accès non autorisé"), std::string::npos);
  EXPECT_NE(get("/api/ligne-comment/ligne/999999").corps.find("Accès non autorisé"), std::string::npos);

  // The société open for writing here: 409, as JSON for the entry's detail.
  t.connecter(client, admin, sid);
  EXPECT_EQ(get("/api/pj/" + std::to_string(k601) + "?exercice_id=" + e24).statut, 409);
  r = get("/api/ecriture/" + std::to_string(ecriture) + "/lignes");
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(json::parse(r.corps), (json{{"success", false}, {"error", "Société active sur ce poste."}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, PagesExternes, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "EnLigne" : "Bureau"); });
