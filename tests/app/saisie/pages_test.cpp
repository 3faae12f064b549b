// The entry page and the entries list as rendered, the legacy form that modifies or deletes an
// entry.
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// gtest builds a new fixture for each test, so a test starts with the three fiscal years, the
// accounts and the journals but no entry. Exact counts such as "sur 350" or "sur 4" rest on that.
struct Pages : SaisieTest {
  std::string url(const std::string& fin) { return "/societes/" + std::to_string(sid) + fin; }
  // A simple entry (the older two-account form).
  int64_t simple(const std::string& date, int64_t centimes, const std::string& libelle, int64_t exercice) {
    // Inserts straight into the table, past the checks of the validation API and of the forms, so
    // a row can land in the closed 2023 as easily as in 2024. The amount is in centimes, and no
    // row goes into ecriture_lignes: both accounts sit on the entry itself.
    return base().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, numero_piece, "
        "compte_debit_id, compte_credit_id, montant) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {sid, exercice, journaux["OD"], date, libelle, "P-1", comptes["601"], comptes["401"], centimes});
  }
};

TEST_F(Pages, LaPageDeSaisieDemandeUnExerciceOuvert) {
  // A second client is needed because the fixture's own has already chosen 2024 in its session.
  // This one is logged in on the société with no fiscal year chosen, which is the first refusal
  // tested.
  Client c(*t.app);
  t.connecter(c, admin, sid);
  auto r = c.get(url("/saisie"));
  EXPECT_EQ(location(r), url(""));
  EXPECT_TRUE(flash_contient(c, "Veuillez sélectionner un exercice"));
  // The test route puts the year into the session without any check, which lets a closed year be
  // the current one when the page is asked for.
  choisir_exercice(c, ex2023);
  r = c.get(url("/saisie"));
  EXPECT_EQ(location(r), url(""));
  EXPECT_TRUE(flash_contient(c, "Cet exercice est clôturé. Veuillez sélectionner un exercice actif."));

  int64_t d = document("attente.pdf");
  // Amounts are sent both as JSON numbers and as text: 1000 in debit against "600.00" and 400 in
  // credit. The entry balances, and the checks below expect the text to come back as the number
  // 600.0.
  valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 1000, nullptr, "Loyer mars"), ligne("401", nullptr, "600.00"),
                                           ligne("401", nullptr, 400)}));
  r = client.get(url("/saisie"));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Loyer mars"));
  EXPECT_TRUE(montre(r, "attente.pdf"));
  // The scripts' data: dates offered, the years of the open fiscal years, the running balance.
  auto debut = r.corps.find("<script type=\"application/json\" id=\"sv-donnees\">");
  // Moves from the start of the tag to just after its closing bracket, so that the text up to the
  // next </script> is the bare JSON. The assertion comes first because the search for the bracket
  // needs a valid position.
  ASSERT_NE(debut, std::string::npos);
  debut = r.corps.find('>', debut) + 1;
  auto donnees = json::parse(r.corps.substr(debut, r.corps.find("</script>", debut) - debut));
  // The bounds span the open years together, from the start of 2024 to the end of 2025; the closed
  // 2023 adds nothing to them. The default date is the first day of 2024, the session's year.
  EXPECT_EQ(donnees["date_min_saisie"], "2024-01-01");
  EXPECT_EQ(donnees["date_max_saisie"], "2025-12-31");
  EXPECT_EQ(donnees["date_defaut"], "2024-01-01");
  EXPECT_EQ(donnees["annees_possibles"], json({2024, 2025}));
  EXPECT_EQ(donnees["pending_docs_urls"].size(), 1u);
  EXPECT_TRUE(donnees["pending_docs_urls"].contains(std::to_string(d)));
  // The entries are an object keyed by id, not an array. Only one has been posted, so the first
  // value is that one.
  auto& e = donnees["ecritures_data"].begin().value();
  EXPECT_EQ(e["lignes"].size(), 3u);
  EXPECT_EQ(e["lignes"][1]["credit"], 600.0);
  // Either way of writing the number is accepted, with or without its decimal.
  EXPECT_TRUE(r.corps.find("data-valeur=\"400.0\"") != std::string::npos || r.corps.find("data-valeur=\"400\"") != std::string::npos);
}

TEST_F(Pages, LaListeParPagesFinitSurLesPlusRecentesEtTotaliseTout) {
  // The 350 inserts form one transaction, committed before the first request so that the page
  // finds them.
  base().commencer();
  for (int i = 0; i < 350; ++i) {
    // One entry a day from 1 January 2024: number i falls i days later, so 349 falls on 15
    // December and the whole set stays inside 2024. Dates and numbers rise together, which lets
    // the checks tell a page's content from the "Pièce" numbers alone.
    auto date = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) + std::chrono::days(i));
    simple(db::date_vers_texte(date), 1000 + i, "Pièce " + std::to_string(i), ex2024);
  }
  base().valider();
  auto r = client.get(url("/ecritures"));
  ASSERT_EQ(r.statut, 200);
  // The last of nine pages: the 40 most recent, oldest first.
  EXPECT_TRUE(montre(r, "40 écriture(s) affichée(s) sur 350"));
  // Pages are filled from the most recent end: 350 is 8 times 40 plus 30, so page 1 takes the odd
  // 30 (0 to 29), page 2 holds 30 to 69 and page 9 holds 310 to 349.
  EXPECT_TRUE(montre(r, "Page 9 / 9"));
  // Legacy entries give a debit row and a credit row each.
  EXPECT_EQ(std::count(r.corps.begin(), r.corps.end(), '\n') > 100, true);
  // The "<" that follows the label in the cell ends the number. Without it, a search for "Pièce
  // 30" would also match "Pièce 300".
  auto premiere = r.corps.find("Pièce 310<"), derniere = r.corps.find("Pièce 349<");
  EXPECT_EQ(r.corps.find("Pièce 309<"), std::string::npos);
  ASSERT_NE(premiere, std::string::npos);
  EXPECT_LT(premiere, derniere);
  // The first page is the shorter; the second follows it; each shows the totals of all 350.
  auto page1 = client.get(url("/ecritures?page=1"));
  EXPECT_TRUE(montre(page1, "30 écriture(s) affichée(s) sur 350"));
  EXPECT_NE(page1.corps.find("Pièce 0<"), std::string::npos);
  EXPECT_EQ(page1.corps.find("Pièce 30<"), std::string::npos);
  auto page2 = client.get(url("/ecritures?page=2"));
  EXPECT_TRUE(montre(page2, "Page 2 / 9"));
  EXPECT_NE(page2.corps.find("Pièce 30<"), std::string::npos);
  EXPECT_NE(page2.corps.find("Pièce 69<"), std::string::npos);
  EXPECT_EQ(page2.corps.find("Pièce 70<"), std::string::npos);
  // The expected total is read from the table, not from a page: 350 times 1000 plus the sum of 0
  // to 349 (61075) makes 411075 centimes. It goes through fmt_m to get the same text as the
  // screen.
  const std::string total = fmt_m(Montant::depuis_centimes(base().scalaire<int64_t>("SELECT SUM(montant) FROM ecritures")));
  for (const auto& page : {r, page1, page2}) {
    EXPECT_TRUE(montre(page, "Total de la sélection (350 écriture(s))"));
    EXPECT_NE(page.corps.find("id=\"sv-total-debit\">" + total + "<"), std::string::npos) << total;
    EXPECT_NE(page.corps.find("id=\"sv-total-credit\">" + total + "<"), std::string::npos) << total;
  }
  // The filters go with the pages: 91 entries from January to March, 20 a page.
  auto filtree = client.get(url("/ecritures?date_debut=2024-01-01&date_fin=2024-03-31&limite=20&page=2"));
  EXPECT_TRUE(montre(filtree, "Page 2 / 5"));
  EXPECT_TRUE(montre(filtree, "Total de la sélection (91 écriture(s))"));
  // Each link carries the key of the entry next to the page it opens, and opens the page of its
  // number (entries 21 to 40 and 61 to 80 of the 91, the first page holding 11).
  for (const auto& [rel, page, cle, pieces] :
       {std::tuple{"prev", "1", "avant=2024-01-12.", std::pair{0, 10}}, {"next", "3", "apres=2024-01-31.", std::pair{31, 50}}}) {
    // The link is found from its rel attribute, then read backwards to the nearest href. The 6
    // added skips the characters of href=" and leaves the address alone.
    const auto fin = filtree.corps.find(std::string("\" rel=\"") + rel + "\"");
    ASSERT_NE(fin, std::string::npos) << rel;
    const auto debut = filtree.corps.rfind("href=\"", fin) + 6;
    std::string lien = filtree.corps.substr(debut, fin - debut);
    // The address is escaped as HTML in the page. A browser would turn &amp; back into & before
    // following it, so the test does the same; otherwise the parameters after the first would have
    // the wrong names.
    for (std::size_t k; (k = lien.find("&amp;")) != std::string::npos;) lien.replace(k, 5, "&");
    EXPECT_NE(lien.find(std::string("date_debut=2024-01-01&date_fin=2024-03-31&limite=20&page=") + page + "&" + cle),
              std::string::npos) << lien;
    auto voisine = client.get(lien);
    EXPECT_TRUE(montre(voisine, std::string("Page ") + page + " / 5")) << lien;
    EXPECT_NE(voisine.corps.find("Pièce " + std::to_string(pieces.first) + "<"), std::string::npos) << lien;
    EXPECT_NE(voisine.corps.find("Pièce " + std::to_string(pieces.second) + "<"), std::string::npos) << lien;
    // The entry just past the page must be absent: 11 for page 1, 51 for page 3. Together with the
    // two bounds found above, this shows that the key and the page number agree.
    EXPECT_EQ(voisine.corps.find("Pièce " + std::to_string(pieces.second + 1) + "<"), std::string::npos) << lien;
  }
  // Unusable values fall back instead of failing. A negative or non-numeric limit gives the usual
  // 40, while 0 is honoured and shows none. Page 99 comes down to the last page (40 entries), but
  // a page that is not a number gives the first (30). An impossible date or a malformed list of
  // years leaves the 350 entries selected.
  struct Cas {
    std::string requete, attendu;
  } cas[] = {
      {"?limite=-3", "40 écriture(s) affichée(s) sur 350"},
      {"?limite=abc", "40 écriture(s) affichée(s) sur 350"},
      {"?limite=300", "300 écriture(s) affichée(s) sur 350"},
      {"?limite=0", "0 écriture(s) affichée(s) sur 350"},
      {"?page=99", "40 écriture(s) affichée(s) sur 350"},
      {"?page=x", "30 écriture(s) affichée(s) sur 350"},
      {"?date_debut=2024-01-01&date_fin=2024-01-05", "5 écriture(s) affichée(s) sur 5"},
      {"?date_debut=2024-02-30", "40 écriture(s) affichée(s) sur 350"},
      {"?exercices=" + std::to_string(ex2025), "0 écriture(s) affichée(s) sur 0"},
      {"?exercices=12,x", "40 écriture(s) affichée(s) sur 350"},
  };
  for (const auto& k : cas) EXPECT_TRUE(montre(client.get(url("/ecritures" + k.requete)), k.attendu)) << k.requete;
  // The ignored date is also reported to the user, quoted as it was typed.
  EXPECT_TRUE(montre(client.get(url("/ecritures?date_debut=2024-02-30")), "Date de début illisible (2024-02-30) : elle est ignorée."));

  // Two thousand ids naming no year of the société change nothing to the list.
  auto decompte = [](const std::string& corps) {
    // Returns the whole text node around the phrase, from the nearest ">" before it to the next
    // "<", so that both counts are compared at once. A page without the phrase gives a marker
    // instead.
    auto p = corps.find(" écriture(s) affichée(s) sur ");
    if (p == std::string::npos) return std::string("(absent)");
    auto debut = corps.rfind('>', p) + 1;
    return corps.substr(debut, corps.find('<', p) - debut);
  };
  std::string bidons;
  // Ids 900000 to 901999, each followed by a comma, so the real year can be appended as the last
  // item. It has to be found behind about 14000 characters of others.
  for (int i = 0; i < 2000; ++i) bidons += std::to_string(900000 + i) + ",";
  auto seul = client.get(url("/ecritures?exercices=" + std::to_string(ex2024)));
  auto noye = client.get(url("/ecritures?exercices=" + bidons + std::to_string(ex2024)));
  ASSERT_EQ(noye.statut, 200);
  // Two pages that both lacked the count would compare equal through the marker; this check rules
  // that out.
  EXPECT_NE(decompte(seul.corps), "(absent)");
  EXPECT_EQ(decompte(noye.corps), decompte(seul.corps));
}

TEST_F(Pages, LaListeMarqueLesEcrituresVerrouilleesEtNommeLeursAuteurs) {
  int64_t an = simple("2024-01-01", 100, "Report", ex2024);
  // simple() files its entries in OD under "P-1", so the journal and the piece number are changed
  // afterwards to make this an opening entry.
  base().executer("UPDATE ecritures SET numero_piece = 'AN-1', journal_id = ? WHERE id = ?", {journaux["AN"], an});
  simple("2023-05-01", 100, "Close", ex2023);
  simple("2024-05-01", 100, "Ouverte", ex2024);
  // Posted through the API by the administrator's session, unlike the three rows above, which
  // simple() writes without an author.
  valider_ok(ecriture("OD", "2024-06-01", {ligne("601", 1, nullptr, "Par Koffi"), ligne("401", nullptr, 1)}));
  auto r = client.get(url("/ecritures?exercices=" + std::to_string(ex2023) + "," + std::to_string(ex2024)));
  auto verrous = [&](const std::string& corps) {
    std::size_t n = 0;
    // Counts the occurrences by restarting one byte after the previous match.
    for (auto p = corps.find("Écriture verrouillée"); p != std::string::npos; p = corps.find("Écriture verrouillée", p + 1)) ++n;
    return n;
  };
  // Locked are the opening entry, although its year is open, and the entry of the closed 2023. The
  // two others belong to 2024 and stay free.
  EXPECT_EQ(verrous(r.corps), 2u);
  EXPECT_TRUE(montre(r, "Koffi Admin"));
  EXPECT_TRUE(montre(r, "4 écriture(s) affichée(s) sur 4"));
}

// The rows are written by the view: the first row of an entry carries its box, date, journal,
// year, author and count in cells spanning the entry's rows, every row its account and its
// amounts formatted the house way, texts escaped as the templates escape them.
TEST_F(Pages, LesLignesDeLaListeSontEcritesEtEchappees) {
  // The label holds the five characters that HTML escaping must replace: both angle brackets, the
  // ampersand and the two kinds of quote.
  auto id = valider_ok(ecriture("OD", "2024-06-01",
                                {ligne("601", 1250.5, nullptr, "<b>A&B \"c\" 'd'</b>"), ligne("401", nullptr, 1250.5, "Tiers")}));
  auto r = client.get(url("/ecritures"));
  ASSERT_EQ(r.statut, 200);
  const std::string sid_ecr = std::to_string(id);
  auto debut = r.corps.find("<tr class=\"\" data-ecriture=\"" + sid_ecr + "\">");
  ASSERT_NE(debut, std::string::npos) << r.corps;
  auto fin = r.corps.find("</tbody>", debut);
  // Keeps the text from the entry's first row to the end of the table body. As the entry is alone
  // in the list, this holds its two rows and no others.
  std::string lignes = r.corps.substr(debut, fin - debut);
  EXPECT_NE(lignes.find("<td rowspan=\"2\"><input type=\"checkbox\" class=\"form-check-input sv-choix\" value=\"" + sid_ecr +
                        "\" aria-label=\"Choisir l'écriture " + sid_ecr + "\"></td>"),
            std::string::npos) << lignes;
  EXPECT_NE(lignes.find("<td rowspan=\"2\">01/06/2024</td><td rowspan=\"2\">OD</td>"), std::string::npos) << lignes;
  EXPECT_NE(lignes.find("<td>&lt;b&gt;A&amp;B &quot;c&quot; &apos;d&apos;&lt;/b&gt;</td>"), std::string::npos) << lignes;
  // The amount sits in the debit cell with the credit cell empty, and the other way round in the
  // check that follows. Thousands are separated by a no-break space, so an ordinary space here
  // would not match.
  EXPECT_NE(lignes.find("<td class=\"text-end sv-montant\">1\u00a0250,50</td><td class=\"text-end sv-montant\"></td>"),
            std::string::npos) << lignes;
  EXPECT_NE(lignes.find("<td class=\"text-end sv-montant\"></td><td class=\"text-end sv-montant\">1\u00a0250,50</td>"),
            std::string::npos) << lignes;
  // The second row: only its own cells, the entry's spanning from the first; it closes the entry.
  auto seconde = lignes.find("<tr class=\" sv-fin-groupe\" data-ecriture=\"" + sid_ecr + "\">");
  ASSERT_NE(seconde, std::string::npos) << lignes;
  EXPECT_EQ(lignes.find("sv-choix", seconde), std::string::npos);
  EXPECT_EQ(lignes.find("rowspan", seconde), std::string::npos) << lignes;
  // The account cell comes right after the row's opening tag, which shows that no spanned cell was
  // repeated before it. The account typed as 401 is stored padded to eight digits.
  EXPECT_NE(lignes.find(">\n    <td class=\"font-monospace\">40100000</td>", seconde), std::string::npos) << lignes;
  EXPECT_NE(lignes.find("<td></td><td></td>\n  </tr>", seconde), std::string::npos) << lignes;
}

TEST_F(Pages, ModificationEtSuppressionParLAncienFormulaire) {
  int64_t e = simple("2024-05-02", 50000, "Ancienne", ex2024);
  // One post covers four behaviours: the date moves the entry to another open year, an unreadable
  // journal leaves the current one, an empty account clears it, and an amount with a decimal comma
  // is read as 61250 centimes.
  auto r = client.post(url("/saisie/modifier/" + std::to_string(e)),
                       {{"date_ecriture", "2025-01-15"}, {"journal_id", "x"}, {"compte_debit_id", std::to_string(comptes["601"])},
                        {"compte_credit_id", ""}, {"libelle", "Corrigée"}, {"numero_piece", "P-2"}, {"montant", "612,50"}});
  EXPECT_EQ(location(r), url("/saisie"));
  EXPECT_TRUE(flash_contient(client, "Écriture modifiée"));
  auto apres = db::charger<Ecriture>(base(), portee(), e);
  // The form sends no fiscal year; it follows from the date, 15 January 2025.
  EXPECT_EQ(apres->exercice_id, ex2025);
  EXPECT_EQ(apres->journal_id, journaux["OD"]);
  EXPECT_FALSE(apres->compte_credit_id);
  EXPECT_EQ(apres->montant.centimes(), 61250);

  // Each form is refused for one reason: a date in a closed year, a date that is not one, no
  // label, an amount with three decimals, and account 521, which is bound to BNK while the entry
  // is in OD.
  struct Cas {
    std::map<std::string, std::string> form;
    std::string message;
  } cas[] = {
      {{{"date_ecriture", "2023-05-01"}, {"libelle", "x"}}, "Impossible de saisir à cette date : la date 01/05/2023 correspond"},
      {{{"date_ecriture", "mai"}, {"libelle", "x"}}, "Date d'écriture invalide"},
      {{{"date_ecriture", "2024-05-01"}}, "Veuillez saisir un libellé"},
      {{{"date_ecriture", "2024-05-01"}, {"libelle", "x"}, {"montant", "1,005"}}, "Montant invalide"},
      {{{"date_ecriture", "2024-05-01"}, {"libelle", "x"}, {"compte_debit_id", std::to_string(comptes["521"])}},
       "Le compte 52100000 (Banque) est rattaché au journal"},
  };
  for (const auto& k : cas) {
    client.post(url("/saisie/modifier/" + std::to_string(e)), k.form);
    EXPECT_TRUE(flash_contient(client, k.message)) << k.message;
  }
  // The refused forms that carry a label give it as "x", so finding "Corrigée" shows that none of
  // them was written.
  EXPECT_EQ(db::charger<Ecriture>(base(), portee(), e)->libelle, "Corrigée");

  // An entry posted through the API has its own lines, which the two-account form cannot
  // represent; it must be sent back to the entry page.
  int64_t lignes = valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)}));
  client.post(url("/saisie/modifier/" + std::to_string(lignes)), {{"date_ecriture", "2024-05-01"}, {"libelle", "x"}});
  EXPECT_TRUE(flash_contient(client, "Cette écriture comporte des lignes : modifiez-la depuis la page de saisie."));

  // Deletion: a GET only asks; the POST deletes and gives the documents back.
  int64_t d = document("d.pdf");
  base().executer("UPDATE ecritures SET document_id = ? WHERE id = ?", {d, lignes});
  // No WHERE is needed, as d is the only document of this test. The status has to differ from
  // "en_attente" beforehand, or the last check would prove nothing.
  base().executer("UPDATE documents SET statut = 'saisi'");
  auto g = client.get(url("/saisie/supprimer/" + std::to_string(lignes)));
  EXPECT_EQ(g.statut, 200);
  EXPECT_TRUE(db::charger<Ecriture>(base(), portee(), lignes));
  client.post(url("/saisie/supprimer/" + std::to_string(lignes)));
  EXPECT_TRUE(flash_contient(client, "Écriture supprimée"));
  EXPECT_FALSE(db::charger<Ecriture>(base(), portee(), lignes));
  EXPECT_EQ(db::charger<Document>(base(), portee(), d)->statut, "en_attente");
}

TEST_F(Pages, LaSuppressionRefuseCeQueDAutresModulesDesignent) {
  int64_t e = valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)}));
  // The lines are needed for their ids: the first is matched with a letter, the second, on 401, is
  // the one entered as reconciled.
  auto ls = lignes_de_ecriture(base(), portee(), e);
  std::string chemin = url("/saisie/supprimer/" + std::to_string(e));
  // Each case puts the entry in one state that forbids deletion, then undoes it, so that the next
  // refusal comes from its own cause. The statements without WHERE are enough because the test has
  // a single entry.
  struct Cas {
    std::string avant, apres, message;
  } cas[] = {
      {"UPDATE ecriture_lignes SET lettrage = 'B' WHERE id = " + std::to_string(ls[0].id), "UPDATE ecriture_lignes SET lettrage = NULL",
       "Une ligne lettrée (B) ne peut pas être supprimée."},
      {"UPDATE ecritures SET flag_type = 'IMMO'", "UPDATE ecritures SET flag_type = NULL",
       "Cette ligne est liée à une immobilisation (flag IMMO) : elle ne peut pas être supprimée."},
      {"INSERT INTO pointage_lignes (societe_id, compte_id, ligne_id, date_pointage) VALUES (" + std::to_string(sid) + ", " +
           std::to_string(comptes["401"]) + ", " + std::to_string(ls[1].id) + ", '2024-04-01')",
       "DELETE FROM pointage_lignes", "Cette écriture est utilisée par le rapprochement bancaire : elle ne peut pas être supprimée."},
      {"UPDATE ecritures SET numero_piece = 'AN-3', journal_id = " + std::to_string(journaux["AN"]),
       "UPDATE ecritures SET numero_piece = 'X'", "Cette écriture d'À-Nouveaux ne peut pas être supprimée."},
      {"UPDATE ecritures SET exercice_id = " + std::to_string(ex2023), "UPDATE ecritures SET exercice_id = " + std::to_string(ex2024),
       "Cette écriture appartient à un exercice clôturé et ne peut plus être supprimée."},
  };
  for (const auto& k : cas) {
    base().executer(k.avant);
    client.post(chemin);
    EXPECT_TRUE(flash_contient(client, k.message)) << k.message;
    // The message alone would not prove the refusal: the entry must still be there, and the next
    // case needs it.
    EXPECT_TRUE(db::charger<Ecriture>(base(), portee(), e));
    base().executer(k.apres);
  }
}

// « Modifier » of the entries list, on both databases: offered where the entry page may rewrite
// the entry, and opening that page on it.
struct ModifierDepuisLaListe : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  // The overrides come from pg while SaisieTest is being built. Bases are constructed in the order
  // they are listed, so AvecPostgres has to stay ahead of SaisieTest; swapped, pg would be read
  // before it exists.
  ModifierDepuisLaListe() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    // gtest calls SetUp once the constructor is done, so the société has already been filled by
    // then. The requirement concerns the on-line parameter alone.
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  std::string url(const std::string& fin) { return "/societes/" + std::to_string(sid) + fin; }
  int64_t simple(int64_t exercice, int64_t journal, const std::string& date, const std::string& piece) {
    // Writes past the application's checks, which is how an entry gets into the closed year or the
    // opening journal. The label repeats the piece number.
    return base().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, numero_piece, "
        "compte_debit_id, compte_credit_id, montant) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {sid, exercice, journal, date, "Écriture " + piece, piece, comptes["601"], comptes["401"], 100});
  }
  // The entry page's script data.
  json donnees(const std::string& requete) {
    auto r = client.get(url("/saisie" + requete));
    EXPECT_EQ(r.statut, 200) << requete;
    auto debut = r.corps.find("<script type=\"application/json\" id=\"sv-donnees\">");
    // Without the script tag the result is a null value, so a test that expects a given field
    // fails on its own comparison rather than on a parse error.
    if (debut == std::string::npos) return json();
    debut = r.corps.find('>', debut) + 1;
    return json::parse(r.corps.substr(debut, r.corps.find("</script>", debut) - debut));
  }
};

TEST_P(ModifierDepuisLaListe, OffertEtOuvertSelonLesReglesDeLaModification) {
  // Dated June, ahead of the twenty July entries, so that it is not among the latest ones when the
  // page is opened on it.
  const auto ouverte = valider_ok(ecriture("OD", "2024-06-01", {ligne("601", 100, nullptr, "Loyer juin"), ligne("401", nullptr, 100)}));
  // More recent entries than the entry page lists: the one asked for is loaded all the same.
  for (int i = 0; i < 20; ++i) valider_ok(ecriture("OD", "2024-07-01", {ligne("601", 1, nullptr, "Petit"), ligne("401", nullptr, 1)}));
  const auto close = simple(ex2023, journaux["OD"], "2023-05-01", "P-23");
  const auto an = simple(ex2024, journaux["AN"], "2024-01-01", "AN-" + std::to_string(ex2023));
  // Both years are asked for, so that the closed entry is in the list and its missing link means
  // something. The limit of 50 holds the 23 entries on one page.
  auto liste = client.get(url("/ecritures?exercices=" + std::to_string(ex2023) + "," + std::to_string(ex2024) + "&limite=50"));
  ASSERT_EQ(liste.statut, 200);
  const std::string lien = "href=\"" + url("/saisie?modifier=");
  EXPECT_NE(liste.corps.find(lien + std::to_string(ouverte) + "\">Modifier</a>"), std::string::npos) << liste.corps;
  // The closing quote is part of the search, so that the link of entry 12 is not taken for that of
  // entry 1.
  for (auto id : {close, an}) EXPECT_EQ(liste.corps.find(lien + std::to_string(id) + "\""), std::string::npos) << id;

  auto d = donnees("?modifier=" + std::to_string(ouverte));
  EXPECT_EQ(d["a_modifier"], ouverte);
  ASSERT_TRUE(d["ecritures_data"].contains(std::to_string(ouverte)));
  EXPECT_EQ(d["ecritures_data"][std::to_string(ouverte)]["lignes"][0]["libelle"], "Loyer juin");
  // A refused entry still opens the page, with status 200, nothing to modify and the reason in the
  // data. "12abc" must be refused as a whole, not read as 12.
  for (const auto& [requete, refus] : std::vector<std::pair<std::string, std::string>>{
           {std::to_string(close), "Cette écriture appartient à un exercice clôturé et ne peut plus être modifiée."},
           {std::to_string(an), "Cette écriture d'À-Nouveaux ne peut pas être modifiée."},
           {"999999", "Écriture introuvable"},
           {"12abc", "Écriture introuvable"}}) {
    auto x = donnees("?modifier=" + requete);
    EXPECT_TRUE(x["a_modifier"].is_null()) << requete;
    EXPECT_EQ(x["refus_modification"], refus) << requete;
  }
  EXPECT_TRUE(donnees("")["a_modifier"].is_null());

  // A user kept out of the entry page is not offered it.
  t.donner_acces(sid, collab, cabinet);
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'tenue.saisie')",
                  {sid, collab});
  Client c(*t.app);
  t.connecter(c, collab, sid);
  choisir_exercice(c, ex2024);
  auto r = c.get(url("/ecritures"));
  ASSERT_EQ(r.statut, 200);
  // Shows that the entry is listed for this user; without it, the missing link could simply come
  // from an empty list.
  EXPECT_NE(r.corps.find("Loyer juin"), std::string::npos);
  EXPECT_EQ(r.corps.find("?modifier="), std::string::npos);
}

// Gives the two runs readable names. gtest accepts only letters, digits and underscores here, and
// the names must differ.
std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, ModifierDepuisLaListe, ::testing::Values(false, true), nom_mode);

}  // namespace
