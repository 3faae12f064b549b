// The simple-mode entry page over HTTP: the worked sale to the franc with its entry, credit notes
// within what is left to credit, and every refusal leaving the numbering untouched.
#include "app/facturation/depot.hpp"
#include "app/facturation/models.hpp"
#include "app/socle/horloge.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct SaisieSimpleHttp : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  // Ids filled in by the constructor and used by the tests, both as posted form values and as the
  // accounts expected in the entries. Nothing may read them before the constructor has finished.
  int64_t c706 = 0, c4431 = 0, c4492 = 0, tva = 0, retenue = 0, conseil = 0;
  std::string base_url() { return "/societes/" + std::to_string(sid) + "/facturation"; }
  // Bases are built in the order they are listed, so AvecPostgres has to stay ahead of SaisieTest:
  // pg.surcharges() is evaluated to build the latter. With a false parameter the overrides are an
  // empty object.
  SaisieSimpleHttp() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    // Has to come first: the UPDATE of the settings and the lookup of the 'TVA' group below work
    // on rows that must already exist.
    facturation::assurer_defauts_facturation(base(), portee(), sid);  // as the société's creation makes them
    c706 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '70600000', 'Services', ?)", {sid, true});
    c4431 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '44310000', 'TVA', ?)", {sid, true});
    c4492 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '44920000', 'Retenue', ?)", {sid, true});
    // No WHERE clause: the settings are taken to be a single row, as compteur() also assumes.
    // Without this journal a sale is refused, which the end of the refusal test relies on.
    base().executer("UPDATE parametres_facturation SET journal_vente_id = ?", {journaux.at("VT")});
    tva = base().scalaire<int64_t>("SELECT id FROM groupes_taxes WHERE code = 'TVA'");
    base().executer("UPDATE groupes_taxes SET compte_id = ? WHERE id = ?", {c4431, tva});
    // The withholding is active but not ticked by default, so the first sale stays at 3 540 and
    // only the post that sends this id has 5 % held back.
    retenue = base().inserer("INSERT INTO groupes_taxes (societe_id, code, libelle, taux, compte_id, est_retenue, "
                             "cochee_par_defaut, actif, ordre_affichage) VALUES (?, 'RET', 'Retenue', '5.000', ?, ?, ?, ?, 1)",
                             {sid, c4492, true, false, true});
    facturation::ProduitCatalogue f;
    f.societe_id = sid;
    f.type_produit = "prestation";
    f.libelle = "Conseil";
    // A tax-inclusive price of 1 180.00. With VAT at 18 % the unit price before tax is 118000 /
    // 1.18 = 100000 centimes, which keeps the expected totals round.
    f.prix_ttc_sans_remise = Montant::depuis_centimes(118000);
    f.compte_produit_id = c706;
    db::inserer(base(), portee(), f);
    conseil = f.id;
  }
  // The fields are a list of pairs and not a map because a form may repeat a name: two taxe_id for
  // two ticked taxes, or one ligne_quantite per row. An accepted post answers 302; a refused one
  // answers 200 with the page.
  web::Reponse poster(std::vector<std::pair<std::string, std::string>> champs) {
    return formulaire(client, base_url() + "/etablir", champs, {});
  }
  std::string dernier_flash(const web::Reponse& r) {
    // A refused post shows the page itself with its message.
    return r.corps;
  }
  // The next sales number to be given out. It reads 1 as long as no invoice has taken a number,
  // which is how the refusal test sees that nothing was consumed.
  int64_t compteur() { return base().scalaire<int64_t>("SELECT prochain_numero_facture FROM parametres_facturation"); }
};

TEST_P(SaisieSimpleHttp, VenteAuFrancEtSonEcriture) {
  const auto client411 = std::to_string(comptes.at("411"));
  auto r = poster({{"type_facture", "facture"}, {"compte_client_id", client411}, {"date_facture", "2024-03-15"},
                   {"ligne_fiche_id", std::to_string(conseil)}, {"ligne_quantite", "3"}, {"ligne_remise", ""},
                   {"taxe_id", std::to_string(tva)}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  auto f = *db::premier<facturation::Facture>(base(), portee(), "numero_interne LIKE 'FA-%'", {});
  // 3 × 100000 = 300000 before tax; 18 % of that is 54000, hence 354000 with tax.
  EXPECT_EQ(f.total_ht, Montant::depuis_centimes(300000));
  EXPECT_EQ(f.total_ttc, Montant::depuis_centimes(354000));
  EXPECT_EQ(f.statut, "validee");
  ASSERT_TRUE(f.ecriture_id);
  // The line stores the price before tax worked back from the catalogue's inclusive price, not the
  // 118000 of the product record.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT prix_unitaire_ht FROM lignes_facture WHERE facture_id = ?", {f.id}), 100000);
  EXPECT_TRUE(f.pdf_chemin);
  using L = std::tuple<int64_t, int64_t, int64_t>;
  std::vector<L> lignes;
  // Sorted by id, so the comparison below also fixes the order in which the lines were written:
  // customer, sales, then VAT. COALESCE lets an empty debit or credit compare as 0.
  for (const auto& l : base().lignes("SELECT compte_id, COALESCE(debit, 0), COALESCE(credit, 0) FROM ecriture_lignes "
                                     "WHERE ecriture_id = ? ORDER BY id", {*f.ecriture_id}))
    lignes.emplace_back(l[0].comme<int64_t>(), l[1].comme<int64_t>(), l[2].comme<int64_t>());
  // 411 D 3 540, 706 C 3 000, 4431 C 540 (centimes).
  EXPECT_EQ(lignes, (std::vector<L>{{comptes.at("411"), 354000, 0}, {c706, 0, 300000}, {c4431, 0, 54000}}));
  EXPECT_EQ(client.get(base_url() + "/" + std::to_string(f.id)).statut, 200);

  // With the 5 % withholding ticked too: the unit price is still 1 000; net 3 390.
  r = poster({{"compte_client_id", client411}, {"date_facture", "2024-03-16"}, {"ligne_fiche_id", std::to_string(conseil)},
              {"ligne_quantite", "3"}, {"taxe_id", std::to_string(tva)}, {"taxe_id", std::to_string(retenue)}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  // Looked up by date because the first sale also has an FA- number and would match that filter.
  auto g = *db::premier<facturation::Facture>(base(), portee(), "date_facture = ?", {std::chrono::year{2024} / 3 / 16});
  // The withholding is 5 % of the amount before tax: 354000 − 15000 = 339000. It lowers what is to
  // be paid and takes no part in working back the unit price.
  EXPECT_EQ(g.net_a_payer, Montant::depuis_centimes(339000));
  EXPECT_EQ(g.numero_interne.substr(g.numero_interne.size() - 5), "00002");

  // A credit note: 2,5 on a line of 3 after 1 credited is refused; 2.0000005 (2 at three decimals) accepted.
  const auto ligne = std::to_string(base().scalaire<int64_t>("SELECT id FROM lignes_facture WHERE facture_id = ?", {f.id}));
  // Posts a credit note against the single line of the first sale. The quantity stays text so that
  // the tests can send exactly what a user might type, comma, point or exponent included.
  auto avoir = [&](const std::string& q) {
    return poster({{"type_facture", "avoir"}, {"compte_client_id", client411}, {"date_facture", "2024-03-20"},
                   {"facture_origine_id", std::to_string(f.id)}, {"avoir_ligne_id", ligne}, {"avoir_quantite", q}});
  };
  // Leaves 3 − 1 = 2 to credit; the next three attempts are judged against that remainder and
  // depend on this order.
  ASSERT_EQ(avoir("1").statut, 302);
  r = avoir("2,5");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Impossible de créditer 2,5 sur « Conseil » — maximum encore créditable : 2."), std::string::npos);
  // The exponent form is refused as unreadable, so it never becomes an infinite quantity to be
  // compared with the remainder.
  EXPECT_NE(avoir("1e400").corps.find("Quantité à créditer (ligne 1) : quantité illisible"), std::string::npos);
  // Accepted only because the quantity is rounded before it is compared: 2.0000005 becomes 2.000,
  // equal to the remainder, while the raw value would exceed it.
  EXPECT_EQ(avoir("2.0000005").statut, 302);
  auto restant = client.get(base_url() + "/api/facture/" + std::to_string(f.id) + "/lignes-avoir");
  // 1 + 2 credited out of 3: a line with nothing left is dropped from the list, not returned with
  // a zero quantity.
  EXPECT_TRUE(json::parse(restant.corps)["lignes"].empty());
  // The credit notes carry the origin's taxes.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM facture_taxes_appliquees t JOIN factures f ON f.id = t.facture_id "
                                     "WHERE f.type_facture = 'avoir' AND t.code = 'TVA'"),
            2);
}

TEST_P(SaisieSimpleHttp, RefusSansNumeroConsomme) {
  const auto client411 = std::to_string(comptes.at("411"));
  const auto fiche = std::to_string(conseil);
  // One refused form and a piece of the message its page must contain. The text is searched for
  // within the body, so a case may give only the beginning of a message.
  struct Cas {
    std::vector<std::pair<std::string, std::string>> champs;
    std::string message;
  };
  // A row whose quantity is 0, or becomes 0 as 0.0001 does at three decimals, is dropped, and the
  // refusal is then about having no line. Text that is not a number is reported with its row and
  // first bad character, while twenty zeros after a 1 can be read but fall outside the bounds. The
  // 2030 date belongs to no fiscal year.
  for (const auto& c : std::vector<Cas>{
           {{{"ligne_fiche_id", fiche}, {"ligne_quantite", "1"}}, "Veuillez sélectionner un client."},
           {{{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "0"}},
            "Ajoutez au moins une ligne à la facture."},
           {{{"compte_client_id", client411}, {"date_facture", "15/03/2024"}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "1"}},
            "Date invalide (format attendu : AAAA-MM-JJ)."},
           {{{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "abc"}},
            "Quantité (ligne 1) : quantité illisible, caractère non numérique « a » (exemple : 1 500,5)."},
           // Past what a quantity holds, or rounding to nothing at three decimals: no sale.
           {{{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "1e400"}},
            "Quantité (ligne 1) : quantité illisible, caractère non numérique « e » (exemple : 1 500,5)."},
           {{{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "0.0001"}},
            "Ajoutez au moins une ligne à la facture."},
           {{{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "100000000000000000000"}},
            "Quantité (ligne 1) : quantité hors limites (de 0 à 999\u00a0999\u00a0999)."},
           {{{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "1"}, {"ligne_remise", "120"}},
            "Remise % (ligne 1) : taux hors limites (de 0 à 100)."},
           {{{"type_facture", "avoir"}, {"compte_client_id", client411}, {"facture_origine_id", "999999"}},
            "Sélectionnez la facture de vente"},
           {{{"compte_client_id", client411}, {"date_facture", "2030-01-01"}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "1"}},
            "Facture non émise"}}) {
    auto r = poster(c.champs);
    EXPECT_EQ(r.statut, 200) << c.message;
    EXPECT_NE(r.corps.find(c.message), std::string::npos) << c.message;
    // The counter and the two tables are checked after each case, so the message printed names the
    // first form that left something behind.
    EXPECT_EQ(compteur(), 1) << c.message;
    EXPECT_EQ(nb("factures"), 0) << c.message;
    EXPECT_EQ(nb("ecritures"), 0) << c.message;
  }
  // A quantity within bounds whose total is not: refused before any number is drawn.
  base().executer("UPDATE produits_catalogue SET prix_ttc_sans_remise = 59000000 WHERE id = ?", {conseil});
  // The quantity is the highest one allowed, typed with spaces between thousands. At 590 000
  // apiece the total is about 590 000 000 000 000, well past the limit, so only the check on the
  // total can refuse it.
  auto r = poster({{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "999 999 999"},
                   {"taxe_id", std::to_string(tva)}});
  EXPECT_NE(r.corps.find("Le total de la facture dépasse le plus grand montant permis (9\u00a0999\u00a0999\u00a0999\u00a0999,99)"),
            std::string::npos);
  EXPECT_EQ(compteur(), 1);
  EXPECT_EQ(nb("ecritures"), 0);
  // The refused page gives its script every value typed, to put back in the fields.
  r = poster({{"date_facture", "2024-03-15"}, {"client_nom", "Ets Kossi"}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "3"},
              {"ligne_remise", "2,5"}, {"ligne_fiche_id", ""}, {"ligne_quantite", ""}, {"observations", "Livré"}});
  EXPECT_NE(r.corps.find("Veuillez sélectionner un client."), std::string::npos);
  const std::string balise = "id=\"sv-saisie\">";
  const auto debut = r.corps.find(balise);
  // Has to stop the test here: adding the tag's length to npos would wrap round and the extraction
  // below would start at a meaningless position.
  ASSERT_NE(debut, std::string::npos);
  const auto fin = r.corps.find("</script>", debut);
  // Takes what lies between the opening tag and its closing one. With the 15-character marker
  // found at 100 and the closing tag at 175, the JSON starts at 115 and is 60 characters long.
  const auto saisie = json::parse(r.corps.substr(debut + balise.size(), fin - debut - balise.size()));
  // Every field checked here comes back as an array, even when it was posted once. Blank values
  // keep their place, so the second row's empty quantity still lines up with its empty product.
  EXPECT_EQ(saisie["ligne_quantite"], json::array({"3", ""}));
  EXPECT_EQ(saisie["ligne_remise"], json::array({"2,5"}));
  EXPECT_EQ(saisie["ligne_fiche_id"], json::array({fiche, ""}));
  EXPECT_EQ(saisie["client_nom"], json::array({"Ets Kossi"}));
  EXPECT_EQ(saisie["observations"], json::array({"Livré"}));
  EXPECT_FALSE(saisie.contains("csrf_token"));
  // Restores the fixture's price, so that the cases below differ from a valid sale only by the
  // missing journal.
  base().executer("UPDATE produits_catalogue SET prix_ttc_sans_remise = 118000 WHERE id = ?", {conseil});
  // Missing prerequisites: no sales journal.
  base().executer("UPDATE parametres_facturation SET journal_vente_id = NULL");
  r = poster({{"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "1"}, {"taxe_id", std::to_string(tva)}});
  // The message leads the administrator to the settings that fix it.
  EXPECT_NE(r.corps.find("cette facture, il manque : Journal de comptabilisation des ventes (<a class=\"alert-link\" "
                         "href=\"/societes/" + std::to_string(sid) + "/facturation/parametres\">Paramètres de facturation</a>)."),
            std::string::npos);
  // A pro forma needs none of it, and takes its own counter.
  r = poster({{"type_facture", "proforma"}, {"compte_client_id", client411}, {"ligne_fiche_id", fiche}, {"ligne_quantite", "1"}});
  EXPECT_EQ(r.statut, 302) << r.corps;
  // Still 1 although a document has just been saved: the pro forma did not draw from the sales
  // counter.
  EXPECT_EQ(compteur(), 1);
  // Reads the table without a filter, which works because the pro forma is its only row: the
  // refused posts before it stored nothing.
  EXPECT_EQ(base().scalaire<std::string>("SELECT statut FROM factures"), "brouillon");
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; }
// Invoices of 2026 typed on 1 January 2027: numbered in their own year, due their date plus the
// settings' delay unless a due date is typed, though the page proposed today's plus the delay.
TEST_P(SaisieSimpleHttp, UneFactureDeLAnneePasseePrendSonAnneeEtSonEcheance) {
  exercice("2026-2026", "2026-01-01", "2026-12-31", false);
  exercice("2027-2027", "2027-01-01", "2027-12-31", false);
  // Must be in place before the page is requested, since the proposed dates come from it, and must
  // live until the last post.
  horloge::HorlogeFixee horloge(std::chrono::sys_days{std::chrono::year{2027} / 1 / 1} + std::chrono::hours{9});
  const auto page = client.get(base_url() + "/etablir");
  ASSERT_EQ(page.statut, 200);
  // 1 January 2027 plus 60 days is 2 March: 30 days to the end of January, 28 in February, 2 in
  // March. The proposal is also sent as a separate field, so that the post can tell an untouched
  // due date from a typed one.
  for (const char* attendu : {"name=\"date_facture\" value=\"2027-01-01\"", "value=\"2027-03-02\" data-delai=\"60\"",
                              "name=\"echeance_proposee\" value=\"2027-03-02\""})
    EXPECT_NE(page.corps.find(attendu), std::string::npos) << attendu;
  struct Cas {
    const char *date, *echeance, *proposee, *numero, *echeance_attendue;
  };
  // A due date equal to the proposal counts as untouched and is worked out again from the invoice
  // date: 6 January 2026 plus 60 days is 7 March. The sequence runs on across years, 00003 in 2026
  // being followed by 00004 in 2027, so the order of these rows matters.
  const Cas cas[] = {
      {"2026-01-06", "2027-03-02", "2027-03-02", "FA-2026-00001", "2026-03-07"},  // the proposal left as it was
      {"2026-12-20", "", "", "FA-2026-00002", "2027-02-18"},                      // no due date posted
      {"2026-03-01", "2026-03-15", "2027-03-02", "FA-2026-00003", "2026-03-15"},  // typed by hand: kept
      {"2027-01-01", "2027-03-02", "2027-03-02", "FA-2027-00004", "2027-03-02"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.date);
    auto r = poster({{"compte_client_id", std::to_string(comptes.at("411"))}, {"date_facture", c.date},
                     {"date_echeance", c.echeance}, {"echeance_proposee", c.proposee},
                     {"ligne_fiche_id", std::to_string(conseil)}, {"ligne_quantite", "1"}});
    ASSERT_EQ(r.statut, 302) << r.corps;
    // The highest id is the invoice just posted; the earlier cases stay in the table.
    auto f = db::lister<facturation::Facture>(base(), portee(), "", {}, "id DESC LIMIT 1").at(0);
    EXPECT_EQ(f.numero_interne, c.numero);
    EXPECT_EQ(f.date_echeance, db::texte_vers_date(c.echeance_attendue));
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, SaisieSimpleHttp, ::testing::Values(false, true), nom_mode);

}  // namespace
