// The journals page, the binding of bank and cash journals, their maintenance and the download of
// their list, on the desktop files.
#include "tests/app/plan_comptable/outils_plan.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Drives the journals page through requests of a test client, then reads the stored rows to check
// what was kept. The fixture creates two bank accounts, one cash account and one customer account,
// so a test can post an account that is free, already bound or of the wrong class; journals are
// created by each test. Changes that lead back to the list go through `envoyer`, which checks the
// redirect and returns the flash messages, and `lire` then shows the stored journal. Most tests
// are a chain on one database, where a step relies on the state left by the one before.
struct Journaux : PlanTest {
  std::string page;
  int64_t c521 = 0, c522 = 0, c571 = 0, c411 = 0;
  Journaux() {
    page = url + "/journaux";
    c521 = compte("52100000", "Banque Atlantique");
    c522 = compte("52200000", "Ecobank");
    c571 = compte("57100000", "Caisse");
    c411 = compte("41100000", "Clients");
  }
  // Looks only inside the fixture's société and compares the code as stored: a journal posted as "
  // bq2 " is found under "BQ2". Empty when there is no such journal, which is how the tests prove
  // a refusal or a deletion.
  std::optional<Journal> lire(const std::string& code) {
    return db::premier<Journal>(fichier(), db::Portee::societe(id), "code = ?", {code});
  }
  // A success and a refusal both redirect to the list, so only the returned messages tell them
  // apart. Requests that end elsewhere, such as the 404 or the dashboard, call `poster` directly.
  // The messages must be read after each request, since callers compare the whole list.
  std::vector<std::string> envoyer(const std::string& chemin, const std::vector<std::pair<std::string, std::string>>& champs) {
    auto r = poster(chemin, champs);
    EXPECT_TRUE(location(r).ends_with(page)) << location(r);
    return flashes(c);
  }
};

// One message for several causes: the account field missing, "0" or not a number, on adding as
// well as on modifying.
const std::string SANS_COMPTE_BANQUE =
    "Compte rattaché : un journal de type \"banque\" doit obligatoirement être rattaché à un compte de la classe "
    "52x/53x/54x/55x.";

TEST_F(Journaux, LaPageOffreAChaqueJournalSesComptes) {
  auto bnk = journal("BNK", "Banque Atlantique", "banque", c521);
  // Stored in lower case directly, which the add form would have turned into "ACH": byte order
  // puts 'a' (0x61) after 'B' (0x42), so this row tells it from an order that ignores case.
  auto ach = journal("ach", "Achats", "achats");
  journal("AN", "À Nouveaux", "general");
  auto bq2 = journal("BQ2", "Banque sans compte", "banque");
  auto r = c.get(page);
  ASSERT_EQ(r.statut, 200);
  // A bank journal left without its account says so in the list; the others do not.
  auto ligne_de = [&](int64_t jid) {
    // The closing quote is part of the search, so that journal 1 does not match the row of journal
    // 12. If the row is missing, `find` gives npos and `substr` throws, which fails the test.
    auto l = r.corps.substr(r.corps.find("id=\"journal-" + std::to_string(jid) + "\""));
    return l.substr(0, l.find("</tr>"));
  };
  EXPECT_NE(ligne_de(bq2).find("aucun compte lié"), std::string::npos);
  for (auto jid : {bnk, ach}) EXPECT_EQ(ligne_de(jid).find("aucun compte lié"), std::string::npos) << jid;
  // Codes in byte order: "AN" < "BNK" < "ach".
  auto a = r.corps.find(">AN<"), b = r.corps.find(">BNK<"), e = r.corps.find(">ach<");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, e);
  EXPECT_TRUE(montre(r, "52100000 — Banque Atlantique"));
  // The add form offers the free bank account only; the bound one is offered to its journal.
  auto ajout = r.corps.substr(r.corps.find("sv-ajout-journal"), r.corps.find("</details>") - r.corps.find("sv-ajout-journal"));
  // The two absent accounts are left out for different reasons: 52100000 is held by BNK, while
  // 41100000 is free but of no bank or cash class. 57100000 is offered next to 52200000 because
  // the same form adds both types of journal.
  EXPECT_EQ(ajout.find("52100000"), std::string::npos);
  EXPECT_NE(ajout.find("52200000"), std::string::npos);
  EXPECT_NE(ajout.find("57100000"), std::string::npos);
  EXPECT_EQ(ajout.find("41100000"), std::string::npos);
  auto ligne = r.corps.substr(r.corps.find("journal-" + std::to_string(bnk)));
  ligne = ligne.substr(0, ligne.find("</tr>"));
  EXPECT_NE(ligne.find("value=\"" + std::to_string(c521) + "\" selected"), std::string::npos);

  donner_a_un_autre_cabinet();
  r = c.get(page);
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Accès non autorisé"});
}

TEST_F(Journaux, GardeDuModule) {
  // Access to the société is given first, so that the refusal below comes from the blocked module
  // alone.
  t.donner_acces(id, collab, cabinet);
  fichier().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                     {id, collab, "parametres.journaux"});
  // A second client with its own session; `c` stays logged in as the administrator.
  Client k(*t.app);
  t.connecter(k, collab, id);
  auto r = k.get(page);
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_TRUE(flash_contient(k, "Vous n'avez pas accès au module « Journaux » sur cette société."));
  // With this header the same refusal is a 403 with a JSON body instead of a redirect and a flash
  // message.
  r = k.get(page + "/exporter", {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(nlohmann::json::parse(r.corps), (nlohmann::json{{"error", "Accès non autorisé au module « Journaux »."}}));
  // The chart stays open to him.
  EXPECT_EQ(k.get(url + "/plan-comptable").statut, 200);
  // Nobody logged in: the login page, for the pages and the JSON alike.
  Client anonyme(*t.app);
  for (const auto& chemin : {page, url + "/plan-comptable", std::string("/api/plan-comptable/parents-possibles?societe_id=1")})
    EXPECT_TRUE(location(anonyme.get(chemin)).starts_with("/?next=")) << chemin;
}

TEST_F(Journaux, AjoutDUnJournal) {
  struct Cas {
    std::vector<std::pair<std::string, std::string>> champs;
    std::string message;
    std::string code;  // stored code, "" when nothing is stored
    std::optional<int64_t> compte;
  };
  // The other société belongs to the same cabinet and its account is of class 53, valid for a bank
  // journal. Only the société can therefore explain why that account is "introuvable".
  fichier().executer("INSERT INTO societes (id, cabinet_id, raison_sociale) VALUES (999, ?, 'Autre')", {cabinet});
  auto ailleurs = fichier().inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (999, '53100000', 'X')");
  // The order of the cases matters: the first stores BQ2 with c521, and the next two collide with
  // its code and its account. Codes are trimmed and upper-cased, accents included ("vté" becomes
  // "VTÉ"), before they are compared, so "an" meets the reserved AN. ABCDEFGHIJK has 11
  // characters, one over the limit. ACH posts c522 but is stored without an account, because a
  // purchases journal keeps none.
  const std::vector<Cas> cas{
      {{{"code", " bq2 "}, {"libelle", " Banque 2 "}, {"type_journal", "banque"}, {"compte_id", std::to_string(c521)}},
       "Journal ajouté", "BQ2", c521},
      {{{"code", "bq2"}, {"libelle", "Encore"}, {"type_journal", "banque"}, {"compte_id", std::to_string(c522)}},
       "Le journal BQ2 existe déjà", "", {}},
      {{{"code", "BQ3"}, {"libelle", "Banque 3"}, {"type_journal", "banque"}, {"compte_id", std::to_string(c521)}},
       "Compte rattaché : le compte 52100000 est déjà rattaché au journal \"BQ2 — Banque 2\".", "", {}},
      {{{"code", "BQ4"}, {"libelle", "Banque 4"}, {"type_journal", "banque"}}, SANS_COMPTE_BANQUE, "", {}},
      {{{"code", "BQ5"}, {"libelle", "Banque 5"}, {"type_journal", "banque"}, {"compte_id", "0"}}, SANS_COMPTE_BANQUE, "", {}},
      {{{"code", "BQ6"}, {"libelle", "Banque 6"}, {"type_journal", "banque"}, {"compte_id", "abc"}}, SANS_COMPTE_BANQUE, "", {}},
      {{{"code", "BQ7"}, {"libelle", "Banque 7"}, {"type_journal", "banque"}, {"compte_id", std::to_string(c411)}},
       "Compte rattaché : le compte 41100000 ne correspond pas à la classe attendue pour un journal de type \"banque\" "
       "(52x/53x/54x/55x).",
       "", {}},
      {{{"code", "BQ8"}, {"libelle", "Banque 8"}, {"type_journal", "banque"}, {"compte_id", std::to_string(ailleurs)}},
       "Compte rattaché : compte sélectionné introuvable.", "", {}},
      {{{"code", "CAI"}, {"libelle", "Caisse"}, {"type_journal", "caisse"}, {"compte_id", std::to_string(c571)}},
       "Journal ajouté", "CAI", c571},
      {{{"code", "ACH"}, {"libelle", "Achats"}, {"type_journal", "achats"}, {"compte_id", std::to_string(c522)}},
       "Journal ajouté", "ACH", {}},
      {{{"code", "vté"}, {"libelle", "Ventes"}, {"type_journal", "ventes"}}, "Journal ajouté", "VTÉ", {}},
      {{{"code", ""}, {"libelle", "Sans code"}, {"type_journal", "achats"}},
       "Code, libellé et type de journal sont obligatoires", "", {}},
      {{{"code", "X"}, {"libelle", "Sans type"}}, "Code, libellé et type de journal sont obligatoires", "", {}},
      {{{"code", "an"}, {"libelle", "Ouverture"}, {"type_journal", "general"}},
       "Le code AN est réservé au journal des À-Nouveaux.", "", {}},
      {{{"code", "ABCDEFGHIJK"}, {"libelle", "Trop long"}, {"type_journal", "general"}},
       "Le code du journal ne doit pas dépasser 10 caractères.", "", {}},
      {{{"code", "Z"}, {"libelle", "Type inconnu"}, {"type_journal", "tresor"}}, "Type de journal inconnu : tresor.", "", {}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.message);
    // Counted again for each case, since the accepted ones add rows; a refusal must leave the
    // number unchanged.
    auto avant = nombre("SELECT COUNT(*) FROM journaux");
    EXPECT_EQ(envoyer(page + "/ajouter", k.champs), std::vector<std::string>{k.message});
    if (k.code.empty()) {
      EXPECT_EQ(nombre("SELECT COUNT(*) FROM journaux"), avant);
      continue;
    }
    auto j = lire(k.code);
    // Stops here when the journal is missing, as the next line dereferences it.
    ASSERT_TRUE(j);
    EXPECT_EQ(j->compte_id, k.compte);
  }
  // The label was trimmed, and the refused duplicate "Encore" did not overwrite it.
  EXPECT_EQ(lire("BQ2")->libelle, "Banque 2");
}

TEST_F(Journaux, ModificationDUnJournal) {
  // The account of this journal goes c521, c522, c521, none, c521 through the test; each expected
  // message depends on the step before.
  auto bq = journal("BQ", "Banque", "banque", c521);
  auto od = journal("OD", "Divers", "operations_diverses");
  const std::string modifier = page + "/modifier/" + std::to_string(bq);
  const std::string attention =
      "Attention : ce journal contient déjà des écritures liées à un autre compte. Le changement de compte rattaché a "
      "bien été enregistré, mais vérifiez la cohérence de votre rapprochement bancaire.";
  // Without entries: another account, only the success.
  EXPECT_EQ(envoyer(modifier, {{"type_journal", "banque"}, {"compte_id", std::to_string(c522)}, {"code", "ZZ"}}),
            std::vector<std::string>{"Journal modifié"});
  EXPECT_EQ(lire("BQ")->compte_id, c522);
  // The posted code "ZZ" is ignored: a modification does not rename the journal.
  EXPECT_FALSE(lire("ZZ"));
  // From here on the journal has an entry. The change of account above had to come first to show
  // the case without a warning.
  ecriture(bq, c522, c411);
  // Keeping its own account passes the check and warns of nothing; the label keeps its value
  // when left empty.
  EXPECT_EQ(envoyer(modifier, {{"libelle", " "}, {"compte_id", std::to_string(c522)}}), std::vector<std::string>{"Journal modifié"});
  EXPECT_EQ(lire("BQ")->libelle, "Banque");
  // With entries, changing the account warns first.
  EXPECT_EQ(envoyer(modifier, {{"libelle", "Banque A"}, {"compte_id", std::to_string(c521)}}),
            (std::vector<std::string>{attention, "Journal modifié"}));
  // The message is only a warning: the new account is stored all the same.
  EXPECT_EQ(lire("BQ")->compte_id, c521);
  // Omitting the account of a bank journal is refused, even though it has one.
  EXPECT_EQ(envoyer(modifier, {{"libelle", "Sans compte"}}), std::vector<std::string>{SANS_COMPTE_BANQUE});
  // A refusal writes nothing, not even the valid label sent with it. No type was posted either, so
  // the stored type "banque" is what made the account mandatory.
  EXPECT_EQ(lire("BQ")->libelle, "Banque A");
  // Another type drops the account silently, entries or not.
  EXPECT_EQ(envoyer(modifier, {{"type_journal", "operations_diverses"}, {"compte_id", std::to_string(c521)}}),
            std::vector<std::string>{"Journal modifié"});
  // c521 was posted with the new type and still dropped.
  EXPECT_FALSE(lire("BQ")->compte_id);
  // A first account for a bank journal that had none gives no warning.
  EXPECT_EQ(envoyer(modifier, {{"type_journal", "banque"}, {"compte_id", std::to_string(c521)}}),
            std::vector<std::string>{"Journal modifié"});
  // The cash account fits a journal switched to cash only.
  EXPECT_EQ(envoyer(page + "/modifier/" + std::to_string(od), {{"type_journal", "caisse"}, {"compte_id", std::to_string(c521)}}),
            std::vector<std::string>{
                "Compte rattaché : le compte 52100000 ne correspond pas à la classe attendue pour un journal de type "
                "\"caisse\" (57x)."});
  // 52100000 is also bound to BQ at this point, yet the message speaks of the class: that check
  // comes before the one on accounts already bound. The type stays unchanged with the rest.
  EXPECT_EQ(lire("OD")->type_journal, "operations_diverses");
  EXPECT_EQ(poster(page + "/modifier/99999", {{"libelle", "X"}}).statut, 404);
}

TEST_F(Journaux, SuppressionConfirmeeParPostEtRefusee) {
  auto bq = journal("BQ", "Banque", "banque", c521);
  auto od = journal("OD", "Divers", "operations_diverses");
  auto rb = journal("RB", "Rapprochée", "banque", c522);
  // Each journal gets one state: OD has an entry, RB only a reconciliation, BQ neither. RB thus
  // proves that a reconciliation alone blocks the deletion.
  ecriture(od, c411, c571);
  fichier().executer("INSERT INTO rapprochements_bancaires (societe_id, journal_id, compte_id, date_arrete, solde_releve, "
                     "solde_comptable, ecart) VALUES (?, ?, ?, '2024-01-31', 0, 0, 0)",
                     {id, rb, c522});
  // A GET only shows the question; the row must still be there afterwards, and the POST further
  // down deletes it.
  auto r = c.get(page + "/supprimer/" + std::to_string(bq));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Supprimer le journal BQ — Banque ?"));
  EXPECT_TRUE(lire("BQ"));

  EXPECT_EQ(envoyer(page + "/supprimer/" + std::to_string(od), {}),
            std::vector<std::string>{"Impossible de supprimer : des écritures utilisent ce journal"});
  EXPECT_EQ(envoyer(page + "/supprimer/" + std::to_string(rb), {}),
            std::vector<std::string>{"Impossible de supprimer : le journal est utilisé par des rapprochements bancaires"});
  EXPECT_EQ(envoyer(page + "/supprimer/" + std::to_string(bq), {}), std::vector<std::string>{"Journal supprimé"});
  EXPECT_FALSE(lire("BQ"));
  // Its account stays in the chart and is free for another journal.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE id = ?", {c521}), 1);
  EXPECT_EQ(envoyer(page + "/ajouter", {{"code", "BQ9"}, {"libelle", "Nouvelle"}, {"type_journal", "banque"},
                                        {"compte_id", std::to_string(c521)}}),
            std::vector<std::string>{"Journal ajouté"});

  donner_a_un_autre_cabinet();
  // OD also has an entry that would block its deletion, but the message is the one on access, so
  // access is checked first.
  r = poster(page + "/supprimer/" + std::to_string(od), {});
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Accès non autorisé"});
  EXPECT_TRUE(lire("OD"));
}

TEST_F(Journaux, ListeTelechargeeEnPdfEtEnClasseur) {
  // With no journal there is nothing to download: both formats go back to the list with a message.
  auto r = c.get(page + "/exporter?format=excel");
  EXPECT_TRUE(location(r).ends_with(page));
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Aucun journal à exporter"});
  c.get(page + "/exporter");
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Aucun journal à exporter"});

  // Created out of order on purpose for the checks below, which expect the rows sorted by code.
  journal("BNK", "Banque Atlantique", "banque", c521);
  journal("ACH", "Achats", "achats");
  auto inactif = journal("OD", "Opérations diverses", "operations_diverses");
  // An inactive journal stays in the downloaded list.
  fichier().executer("UPDATE journaux SET est_actif = ? WHERE id = ?", {false, inactif});
  journal("AN", "À Nouveaux", "general");
  // The add form refuses the type "tresor", so it is stored directly; the list must show such a
  // type as it is, having no label for it.
  journal("ZZ", "Ancien type", "tresor");

  Dossier d;
  auto x = c.get(page + "/exporter?format=excel");
  ASSERT_EQ(x.statut, 200);
  EXPECT_EQ(x.entetes.valeur("Content-Disposition"), "attachment; filename=\"journaux_Kora Distribution.xlsx\"");
  // The script compares all the cells, so an extra row or another order fails. Its range(2, 7)
  // covers rows 2 to 6, the five journals, whose codes must be text cells.
  verifier_classeur(d, x.corps, R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['Journaux'], wb.sheetnames
ws = wb['Journaux']
rows = [[c.value for c in r] for r in ws.iter_rows()]
assert rows == [['Code', 'Libellé', 'Type', 'Compte rattaché'],
                ['ACH', 'Achats', 'Achats', None],
                ['AN', 'À Nouveaux', 'Général', None],
                ['BNK', 'Banque Atlantique', 'Banque', '52100000 — Banque Atlantique'],
                ['OD', 'Opérations diverses', 'Opérations diverses', None],
                ['ZZ', 'Ancien type', 'tresor', None]], rows
assert ws.freeze_panes == 'A2'
assert ws['D1'].fill.fgColor.rgb.endswith('1A365D') and ws['D1'].font.b
assert abs(ws.column_dimensions['D'].width - 42) < 1
assert all(ws.cell(row=i, column=1).data_type == 's' for i in range(2, 7))
)PY");
  auto csv = csv_libreoffice(d, x.corps);
  // An empty conversion skips this check instead of failing the test.
  if (!csv.empty()) EXPECT_NE(csv.find("BNK,Banque Atlantique,Banque,52100000 — Banque Atlantique"), std::string::npos) << csv;

  // Only the exact value "excel" gives the workbook: "Excel" with a capital, an unknown format or
  // none at all gives the PDF.
  for (std::string q : {"", "?format=pdf", "?format=Excel", "?format=autre"}) {
    auto p = c.get(page + "/exporter" + q);
    ASSERT_EQ(p.statut, 200);
    EXPECT_EQ(p.type_media(), "application/pdf") << q;
    EXPECT_EQ(p.entetes.valeur("Content-Disposition"), "attachment; filename=\"journaux_Kora Distribution.pdf\"");
  }
  auto texte = texte_pdf(d, c.get(page + "/exporter").corps);
  if (!texte.empty()) {
    EXPECT_NE(texte.find("JOURNAUX — KORA DISTRIBUTION"), std::string::npos) << texte;
    EXPECT_NE(texte.find("52100000 — Banque Atlantique"), std::string::npos) << texte;
    EXPECT_NE(texte.find("Opérations diverses"), std::string::npos);
    EXPECT_NE(texte.find("tresor"), std::string::npos);
    // The PDF follows the order by code too, ACH having been created after BNK and ZZ last.
    EXPECT_LT(texte.find("ACH "), texte.find("ZZ "));
  }
}

}  // namespace
