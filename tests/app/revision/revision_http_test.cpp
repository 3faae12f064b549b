// The review pages over HTTP on the desktop files: the reference year remembered per société,
// justification lines and statuses, the comment thread, attachments with their counts, the
// exports of a cycle and the zipped review file read back by Python, qpdf and pdftotext.
#include <filesystem>
#include <fstream>

#include "app/socle/config.hpp"
#include "app/societes/storage.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Desktop société with two validated entries of 2024, a purchase of 100000 and a payment of 40000.
// The tests reach the review through the helpers below, either as a script that expects JSON or as
// a plain form that expects a redirect and a queued message. A first page() call fixes the
// reference year in the session, and most of the later calls rely on it.
struct RevisionHttp : SaisieTest {
  std::string url;

  // The account types decide the sheet of the export: 401 is expected under Bilan and 601 under
  // Résultat.
  RevisionHttp() {
    url = "/societes/" + std::to_string(sid) + "/revision";
    base().executer("UPDATE comptes SET type_compte = 'Passif' WHERE numero = '40100000'");
    base().executer("UPDATE comptes SET type_compte = 'Actif' WHERE numero = '52100000'");
    base().executer("UPDATE comptes SET type_compte = 'Charge' WHERE numero = '60100000'");
    // Amounts are in whole currency units here. After both entries 601 stands at 100000, 401 at
    // 40000 - 100000 = -60000 and 521 at -40000; the expected figures below come from these.
    valider_ok(ecriture("AC", "2024-03-01", {ligne("601", 100000, nullptr), ligne("401", nullptr, 100000)}));
    valider_ok(ecriture("BNK", "2024-03-05", {ligne("401", 40000, nullptr), ligne("521", nullptr, 40000)}));
  }

  // Takes the short number, the key of `comptes`: "401" leads to the id of 40100000.
  std::string compte_url(const std::string& action, const std::string& n) {
    return url + "/" + action + "/" + std::to_string(comptes.at(n));
  }
  web::Reponse xhr(const std::string& chemin, const std::map<std::string, std::string>& form = {}) {
    return client.post(chemin, form, {{"X-Requested-With", "XMLHttpRequest"}});
  }
  // Parses without exceptions: a body that is not JSON gives a discarded value, so the test
  // reports the status and the body instead of stopping on a throw.
  json xhr_json(const std::string& chemin, const std::map<std::string, std::string>& form = {}, int statut = 200) {
    auto r = xhr(chemin, form);
    EXPECT_EQ(r.statut, statut) << chemin << " " << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  std::string flashes() { return client.get("/_test/flashes").corps; }  // the queued messages, as JSON
  // Also used for its effect: a visit without a held year makes the active one the reference, and
  // a valid ref_exercice_id in `q` replaces it for the following requests. On failure the message
  // shows where a redirect led.
  std::string page(const std::string& q = "") {
    auto r = client.get(url + q);
    EXPECT_EQ(r.statut, 200) << q << " " << r.entetes.valeur("Location");
    return r.corps;
  }
  std::string lieu(const web::Reponse& r) { return r.entetes.valeur("Location"); }
  int64_t un_entier(const std::string& sql, const db::Params& p = {}) { return base().scalaire<int64_t>(sql, p); }
  std::filesystem::path racine() { return storage_app::racine_locale(*t.app); }
  // The folder does not exist until a first file is stored, and directory_iterator throws on a
  // missing folder, hence the zero. Only direct entries are counted.
  std::size_t nb_fichiers_revision() {
    auto d = racine() / ("revision/societe_" + std::to_string(sid));
    if (!std::filesystem::exists(d)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(d), {}));
  }
  // Posts one file as a multipart form. The description holds a tag so that the attachment list
  // can be checked for escaping; with `script` false the header is left out and the answer is that
  // of a plain form.
  web::Reponse joindre(const std::string& n, const std::string& nom, const std::string& contenu, bool script = true) {
    std::map<std::string, std::string> e;
    if (script) e["X-Requested-With"] = "XMLHttpRequest";
    return formulaire(client, compte_url("pj", n), {{"description", "Relevé <b>"}}, {{"fichier", nom, contenu}}, e);
  }
};

TEST_F(RevisionHttp, AnneeDeReferenceRetenueParSociete) {
  // First visit: the active year (2024) becomes the reference and stays.
  EXPECT_NE(page().find("exercice de référence 2024-2024"), std::string::npos);
  // The year given once in the query must still hold on the next visit, which names none.
  EXPECT_NE(page("?ref_exercice_id=" + std::to_string(ex2023)).find("exercice de référence 2023-2023"), std::string::npos);
  EXPECT_NE(page().find("exercice de référence 2023-2023"), std::string::npos);
  // Ignored: not a number, zero, no such year.
  for (const std::string q : {"abc", "0", "999999"})
    EXPECT_NE(page("?ref_exercice_id=" + q).find("exercice de référence 2023-2023"), std::string::npos) << q;
  // A remembered year the société no longer has counts as none: back to the active year.
  base().executer("DELETE FROM exercices WHERE id = ?", {ex2023});
  EXPECT_NE(page().find("exercice de référence 2024-2024"), std::string::npos);
  // Holds a year other than the active one, so that the reset below has something to undo.
  page("?ref_exercice_id=" + std::to_string(ex2025));
  // Reset: only the reset happens, with the cycle kept (or the default one).
  auto r = client.get(url + "?reset_ref=0&ref_exercice_id=" + std::to_string(ex2025) + "&cycle=tresorerie");
  // The presence of reset_ref is enough, even with the value 0. The year sent with it is dropped:
  // the next plain visit shows 2024, not 2025.
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(lieu(r), url + "?cycle=tresorerie");
  EXPECT_EQ(lieu(client.get(url + "?reset_ref=1")), url + "?cycle=regularite");
  EXPECT_NE(page().find("exercice de référence 2024-2024"), std::string::npos);
  // A société without an active year and nothing held.
  base().executer("UPDATE exercices SET est_actif = ?", {false});
  // The visit just above put 2024 back as the reference, so it has to be cleared again before the
  // case without any year can be seen.
  client.get(url + "?reset_ref=1");
  r = client.get(url);
  EXPECT_EQ(r.statut, 302);
  // With no year to fall back on, the review sends the user to the société's own page.
  EXPECT_EQ(lieu(r), "/societes/" + std::to_string(sid));
}

// Checks the order of the guards: login first, then the module, with a JSON error for a script and
// a redirect for a page.
TEST_F(RevisionHttp, ConnexionPuisDroitsDuModule) {
  const std::map<std::string, std::string> script{{"X-Requested-With", "XMLHttpRequest"}};
  // Anonymous, even from a script: the login page first.
  Client anonyme(*t.app);
  auto r = anonyme.get("/api/justifs/" + std::to_string(comptes.at("401")), script);
  // The script header does not turn this into a JSON refusal.
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(lieu(r).starts_with("/?next=") || lieu(r).find("next=") != std::string::npos) << lieu(r);
  // A collaborator whose review module is withdrawn.
  t.donner_acces(sid, collab, cabinet);
  // He has just been given the société, so the refusals that follow can come only from the blocked
  // module.
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'revision')",
                  {sid, collab});
  Client c(*t.app);
  t.connecter(c, collab, sid);
  r = c.get("/api/justifs/" + std::to_string(comptes.at("401")), script);
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(json::parse(r.corps)["error"], "Accès non autorisé au module « Révision ».");
  r = c.post(compte_url("valider", "401"), {{"statut", "valide"}});
  // The same block without the script header leads to the dashboard.
  EXPECT_EQ(lieu(r), "/dashboard") << lieu(r);
  r = c.get(url);
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(nb("revision_validations"), 0);
  // He still consults the account, without the review's buttons that would be refused.
  const std::string compte = "/societes/" + std::to_string(sid) + "/revision/consultation/" + std::to_string(comptes.at("401"));
  auto consultee = c.get(compte);
  ASSERT_EQ(consultee.statut, 200) << lieu(consultee);
  // The same page for the user who has the module. Each button is looked for in both pages, so a
  // renamed button fails the second check instead of passing the first for nothing.
  auto complete = client.get(compte);
  ASSERT_EQ(complete.statut, 200);
  for (const char* bouton : {"id=\"sv-lettrer\"", "Lettrage partiel", "Changer de compte", "id=\"sv-supprimer\"",
                             "id=\"sv-export-pdf\"", "revision/commenter/"}) {
    EXPECT_EQ(consultee.corps.find(bouton), std::string::npos) << bouton;
    EXPECT_NE(complete.corps.find(bouton), std::string::npos) << bouton;
  }
}

TEST_F(RevisionHttp, PageDUnCycle) {
  auto p = page("?cycle=achats_fournisseurs");
  EXPECT_NE(p.find("40100000"), std::string::npos);
  EXPECT_NE(p.find("60100000"), std::string::npos);
  EXPECT_EQ(p.find("52100000"), std::string::npos) << "another cycle";
  // Thousands are separated by a no-break space (U+00A0) and decimals by a comma; a plain space in
  // the expected text would not match.
  EXPECT_NE(p.find("-60\u00a0000,00"), std::string::npos) << "the supplier's credit balance";
  EXPECT_NE(page("?cycle=").find("52100000"), std::string::npos) << "an empty cycle shows every cycle";
  // An unknown cycle is not an error: the page opens with an empty list.
  EXPECT_NE(page("?cycle=inconnu").find("Aucun compte à réviser"), std::string::npos);
}

TEST_F(RevisionHttp, JustificationsEtStatut) {
  page();
  const auto justif = compte_url("justif", "401");
  // The line has the sign of the balance. The rest is balance minus justified total: -60000 -
  // (-60000) = 0.
  auto j = xhr_json(justif, {{"action", "add"}, {"libelle", "Facture <F1>"}, {"montant", "-60000"}});
  EXPECT_EQ(j, (json{{"success", true}, {"justif_total", -60000.0}, {"justif_restant", 0.0}, {"solde", -60000.0}}));
  auto frag = client.get("/api/justifs/" + std::to_string(comptes.at("401"))).corps;
  EXPECT_NE(frag.find("Facture &lt;F1&gt;"), std::string::npos);
  // Amounts and labels of the window as everywhere else: « -60 000,00 », accented French.
  for (const char* texte : {"<th>Libellé</th>", "<td>Total justifié</td><td class=\"text-end\">-60\u00a0000,00</td>",
                            "<td>Reste à justifier</td><td class=\"text-end\">0,00</td>"})
    EXPECT_NE(frag.find(texte), std::string::npos) << texte << "\n" << frag;
  EXPECT_EQ(frag.find("-60,000.00"), std::string::npos);
  // The total row is green while nothing remains to justify.
  EXPECT_NE(frag.find("table-success fw-bold"), std::string::npos);
  // A comma is accepted as decimal separator. The total becomes -59999.99, so the rest is -60000 +
  // 59999.99 = -0.01, and one centime is enough to turn the row to a warning.
  j = xhr_json(justif, {{"action", "add"}, {"libelle", "Écart"}, {"montant", "0,01"}});
  EXPECT_EQ(j["justif_restant"], -0.01);
  EXPECT_NE(client.get("/api/justifs/" + std::to_string(comptes.at("401"))).corps.find("table-warning fw-bold"),
            std::string::npos);
  // Refusals write nothing.
  const auto avant = un_entier("SELECT COUNT(*) FROM revision_justifs");
  struct Refus {
    std::string chemin;
    std::map<std::string, std::string> form;
    std::string erreur;
  };
  // One case for each rule: three decimals, a missing label, a label one character over the limit
  // of 300, an account that does not exist, and a status outside the known ones, which the message
  // quotes.
  const std::vector<Refus> refus{
      {justif, {{"action", "add"}, {"libelle", "x"}, {"montant", "12.345"}}, "Montant invalide."},
      {justif, {{"action", "add"}, {"montant", "1"}}, "Le libellé est obligatoire."},
      {justif, {{"action", "add"}, {"libelle", std::string(301, 'a')}, {"montant", "1"}},
       "Le libellé ne doit pas dépasser 300 caractères."},
      {url + "/justif/999999", {{"action", "add"}, {"libelle", "x"}, {"montant", "1"}}, "Compte introuvable"},
      {compte_url("valider", "401"), {{"statut", "termine"}}, "Statut inconnu : termine"},
  };
  for (const auto& k : refus) EXPECT_EQ(xhr_json(k.chemin, k.form, 400).value("error", ""), k.erreur) << k.chemin;
  EXPECT_EQ(un_entier("SELECT COUNT(*) FROM revision_justifs"), avant);
  // Without a script header: the message and the review page with its cycle.
  auto r = client.post(justif + "?cycle=tresorerie", {{"action", "add"}, {"montant", "abc"}, {"libelle", "x"}});
  // The cycle comes from the query of the post, so the user returns to the list he was on.
  EXPECT_EQ(lieu(r), url + "?cycle=tresorerie");

  // Deletion: an unknown line is not found; a line of this société goes.
  EXPECT_EQ(xhr(justif, {{"action", "delete"}, {"justif_id", "999999"}}).statut, 200);
  // The highest id is the line of 0,01 added last; without it the rest is zero again.
  const auto id = un_entier("SELECT MAX(id) FROM revision_justifs");
  j = xhr_json(justif, {{"action", "delete"}, {"justif_id", std::to_string(id)}});
  EXPECT_EQ(j["justif_restant"], 0.0);
  EXPECT_EQ(un_entier("SELECT COUNT(*) FROM revision_justifs"), avant - 1);
  auto st = client.get(url + "/justif-status/" + std::to_string(comptes.at("401")));
  // The status endpoint must agree with the total the writes returned.
  EXPECT_EQ(json::parse(st.corps)["justif_total"], -60000.0);

  EXPECT_EQ(xhr_json(compte_url("valider", "401"), {{"statut", "valide"}}),
            (json{{"success", true}, {"statut", "valide"}, {"compte_id", comptes.at("401")}}));
  xhr_json(compte_url("valider", "401"), {{"statut", "en_cours"}});
  // The second status replaces the first: one row for the account and year, not a history.
  EXPECT_EQ(un_entier("SELECT COUNT(*) FROM revision_validations"), 1);
  EXPECT_NE(page("?cycle=achats_fournisseurs").find("value=\"en_cours\" selected"), std::string::npos);
}

// page() is not called here, as it would make the active year the reference and the writes would
// then succeed.
TEST_F(RevisionHttp, SansExerciceRienNEstEcrit) {
  // Nothing remembered and no year in the session.
  choisir_exercice(client, 0);
  for (const auto& [chemin, form] : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {compte_url("justif", "401"), {{"action", "add"}, {"libelle", "x"}, {"montant", "1"}}},
           {compte_url("valider", "401"), {{"statut", "valide"}}},
           {compte_url("commentaires", "401"), {{"commentaire", "Vu"}}}})
    EXPECT_EQ(xhr_json(chemin, form, 400).value("error", ""), "Aucun exercice sélectionné") << chemin;
  // The attachment is refused before its file is stored; the count of files below confirms it.
  EXPECT_EQ(joindre("401", "a.pdf", "x").statut, 400);
  auto r = client.post(compte_url("valider", "401"), {{"statut", "valide"}});
  // Without the script header the same refusal becomes a redirect with a queued message.
  EXPECT_EQ(r.statut, 302);
  EXPECT_NE(flashes().find("Aucun exercice sélectionné"), std::string::npos);
  EXPECT_EQ(nb_fichiers_revision(), 0u);
  for (const char* t : {"revision_justifs", "revision_validations", "revision_commentaires", "revision_pieces_jointes"})
    EXPECT_EQ(nb(t), 0) << t;
  // A year of the session that is not one of the société's counts as none.
  choisir_exercice(client, 999999);
  // The id in the session is checked against the société's years before it is used.
  EXPECT_EQ(xhr(compte_url("valider", "401"), {{"statut", "valide"}}).statut, 400);
}

TEST_F(RevisionHttp, FilDeCommentaires) {
  page();
  const auto ajout = compte_url("commentaires", "401");
  // Outer blanks are trimmed, while the tag is stored as typed and escaped only when the thread is
  // displayed.
  EXPECT_EQ(xhr_json(ajout, {{"commentaire", "  Premier <b>  "}}), (json{{"success", true}, {"nb_commentaires", 1}}));
  // A blank message is not an error: it stores nothing and returns the unchanged count.
  EXPECT_EQ(xhr_json(ajout, {{"commentaire", " \n "}}), (json{{"success", true}, {"nb_commentaires", 1}}));
  EXPECT_EQ(un_entier("SELECT COUNT(*) FROM revision_commentaires WHERE commentaire = 'Premier <b>'"), 1);
  // A message of another user (gone) and one without author.
  base().executer("INSERT INTO revision_commentaires (societe_id, exercice_id, compte_id, utilisateur_id, auteur, commentaire, created_at) "
                  "VALUES (?, ?, ?, 424242, 'Ancien Collègue', 'Deuxième', ?)",
                  {sid, ex2024, comptes.at("401"), Horodatage{std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}}});
  // The two inserted dates are later than that of the comment posted above, which gives the thread
  // a known order whatever the ids.
  base().executer("INSERT INTO revision_commentaires (societe_id, exercice_id, compte_id, commentaire, created_at) "
                  "VALUES (?, ?, ?, 'Troisième', ?)",
                  {sid, ex2024, comptes.at("401"), Horodatage{std::chrono::sys_days{std::chrono::year{2031} / 1 / 1}}});
  auto frag = client.get("/api/commentaires/" + std::to_string(comptes.at("401"))).corps;
  const auto p3 = frag.find("Troisième"), p2 = frag.find("Deuxième"), p1 = frag.find("Premier &lt;b&gt;");
  ASSERT_NE(p3, std::string::npos);
  // Newest first here, whereas the read-only consultation window shows the oldest first.
  EXPECT_LT(p3, p2);
  EXPECT_LT(p2, p1);
  EXPECT_NE(frag.find("Anonyme"), std::string::npos);
  EXPECT_NE(frag.find("Ancien Collègue"), std::string::npos);
  EXPECT_NE(frag.find("01/01/2031 00:00"), std::string::npos);

  // Another user of the cabinet sees only his own delete buttons and cannot delete the others.
  const auto autre = collab;
  t.donner_acces(sid, autre, cabinet);
  Client c2(*t.app);
  t.connecter(c2, autre, sid);
  // A new client has its own session, so it must choose 2024 itself to read the same thread.
  choisir_exercice(c2, ex2024);
  // None of the three messages is his, so no delete form appears at all.
  EXPECT_EQ(c2.get("/api/commentaires/" + std::to_string(comptes.at("401"))).corps.find("comm-delete-form"), std::string::npos);
  // The lowest id is the comment posted first, through `client`.
  const auto premier = un_entier("SELECT MIN(id) FROM revision_commentaires");
  auto r = c2.post(url + "/commentaires/supprimer/" + std::to_string(premier), {}, {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(r.statut, 403);
  // This refusal has its text under "erreur", while the other refusals of this test use "error".
  EXPECT_EQ(json::parse(r.corps)["erreur"], "Vous ne pouvez supprimer que vos propres commentaires.");
  EXPECT_EQ(nb("revision_commentaires"), 3);
  // The administrator may; the count is that of the comment's own year.
  EXPECT_EQ(xhr_json(url + "/commentaires/supprimer/" + std::to_string(premier)),
            (json{{"success", true}, {"nb_commentaires", 2}}));
  EXPECT_EQ(xhr(url + "/commentaires/supprimer/999999").statut, 404);

  // The query's year: its own thread; a year the société does not have is refused.
  EXPECT_EQ(xhr_json(ajout + "?exercice_id=" + std::to_string(ex2023), {{"commentaire", "N-1"}})["nb_commentaires"], 1);
  EXPECT_EQ(xhr_json(ajout + "?exercice_id=999999", {{"commentaire", "x"}}, 400)["error"], "Exercice introuvable");
  // The same unknown year gives 404 on reading, where the write above gave 400.
  EXPECT_EQ(client.get("/api/commentaires/" + std::to_string(comptes.at("401")) + "?exercice_id=999999").statut, 404);
  // Two of 2024 and one of 2023; the refused message is not among them.
  EXPECT_EQ(nb("revision_commentaires"), 3);
}

TEST_F(RevisionHttp, PiecesJointesEtCompteurs) {
  page();
  auto r = joindre("401", "Relevé.PDF", "%PDF-contenu");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(json::parse(r.corps), (json{{"success", true}, {"nb_pj", 1}}));
  // The stored path has a folder per société and a lower-case extension, while the name as sent,
  // "Relevé.PDF", is kept apart for display.
  auto chemin = base().scalaire<std::string>("SELECT filepath FROM revision_pieces_jointes");
  EXPECT_TRUE(chemin.starts_with("revision/societe_" + std::to_string(sid) + "/"));
  EXPECT_TRUE(chemin.ends_with(".pdf"));
  EXPECT_EQ(base().scalaire<std::string>("SELECT filename FROM revision_pieces_jointes"), "Relevé.PDF");
  EXPECT_TRUE(std::filesystem::exists(racine() / chemin));
  auto frag = client.get("/api/pj/" + std::to_string(comptes.at("401"))).corps;
  EXPECT_NE(frag.find("Relevé.PDF"), std::string::npos);
  EXPECT_NE(frag.find("— Relevé &lt;b&gt;"), std::string::npos);
  EXPECT_NE(page("?cycle=achats_fournisseurs").find("<span class=\"sv-nb-pj\">1</span>"), std::string::npos);

  // No file: nothing stored, same answer; a forbidden type never reaches the view.
  EXPECT_EQ(json::parse(formulaire(client, compte_url("pj", "401"), {}, {}, {{"X-Requested-With", "XMLHttpRequest"}}).corps)["nb_pj"], 1);
  EXPECT_EQ(joindre("401", "script.js", "alert(1)").statut, 400);
  // A valid file for an unknown account: the file count below shows that it is refused without
  // leaving anything on disk.
  auto inconnu = formulaire(client, url + "/pj/999999", {}, {{"fichier", "a.pdf", "x"}}, {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(json::parse(inconnu.corps)["error"], "Compte introuvable");
  EXPECT_EQ(nb_fichiers_revision(), 1u);

  // Deleting removes the file, then the row; the count is the attachment's year's.
  const auto id = un_entier("SELECT id FROM revision_pieces_jointes");
  EXPECT_EQ(xhr_json(url + "/pj/supprimer/" + std::to_string(id)), (json{{"success", true}, {"nb_pj", 0}}));
  EXPECT_FALSE(std::filesystem::exists(racine() / chemin));
  // Deletion accepts only a post, so following the address as a link gives 405. The repeated post
  // gives 404, since the row is gone.
  EXPECT_EQ(client.get(url + "/pj/supprimer/" + std::to_string(id)).statut, 405);
  EXPECT_EQ(xhr(url + "/pj/supprimer/" + std::to_string(id)).statut, 404);
  EXPECT_NE(client.get("/api/pj/" + std::to_string(comptes.at("401"))).corps.find("Aucune piece jointe"), std::string::npos);
}

TEST_F(RevisionHttp, ExportsDUnCycle) {
  page();
  Dossier d;
  // The exports are checked by reading the files back with outside tools, so that they must be
  // valid and not merely non-empty.
  auto x = client.get(url + "/exporter?format=excel&cycle=achats_fournisseurs");
  ASSERT_EQ(x.statut, 200) << lieu(x);
  EXPECT_NE(x.entetes.valeur("Content-Disposition").find("revision_Achats + Fournisseurs_Alpha SARL.xlsx"), std::string::npos);
  std::ofstream(d / "r.xlsx", std::ios::binary) << x.corps;
  // The colour is cut to its last six digits because openpyxl puts the alpha value in front.
  // Column D is year N, after N+1 in column C.
  auto py = executer("/usr/bin/python3 -c \"import openpyxl; wb = openpyxl.load_workbook('" + d / "r.xlsx" +
                     "'); print(wb.sheetnames); ws = wb['Bilan']; "
                     "print([c.value for c in ws[1]]); print(ws['A1'].fill.fgColor.rgb[-6:], ws.freeze_panes, "
                     "ws['D2'].number_format, ws['A2'].value, ws['D2'].value); r = wb['Résultat']; print(r['A2'].value, r['D2'].value)\"");
  EXPECT_EQ(py.code, 0) << py.texte;
  EXPECT_NE(py.texte.find("['Bilan', 'Résultat']"), std::string::npos) << py.texte;
  EXPECT_NE(py.texte.find("['Compte', 'Libellé', 'N+1', 'N', 'N-1', 'Var N/N-1']"), std::string::npos) << py.texte;
  // In order: header colour, frozen pane (A2 keeps row 1 in view), number format, then the first
  // account with its balance. The workbook holds a number, not a formatted text.
  EXPECT_NE(py.texte.find("1A365D A2 #,##0.00 40100000 -60000"), std::string::npos) << py.texte;
  EXPECT_NE(py.texte.find("60100000 100000"), std::string::npos) << py.texte;

  // The format is compared with its case: "EXCEL" is not "excel" and gets the PDF.
  auto pdf = client.get(url + "/exporter?cycle=achats_fournisseurs&format=EXCEL");
  ASSERT_EQ(pdf.statut, 200);
  EXPECT_EQ(pdf.type_contenu, "application/pdf");
  std::ofstream(d / "r.pdf", std::ios::binary) << pdf.corps;
  EXPECT_EQ(executer("qpdf --check " + d / "r.pdf").code, 0);
  auto texte = executer("pdftotext -layout " + d / "r.pdf" + " -").texte;
  EXPECT_NE(texte.find("RÉVISION — ACHATS + FOURNISSEURS — ALPHA SARL"), std::string::npos) << texte;
  // The PDF writes decimals with a point, unlike the page, which uses a comma.
  EXPECT_NE(texte.find("-60 000.00"), std::string::npos) << texte;
  EXPECT_NE(texte.find("Résultat"), std::string::npos);

  // No cycle, an unknown one and one without data are all refused in the same way. An empty cycle,
  // which shows everything on the page, is therefore not an export of everything.
  for (const std::string q : {"?cycle=", "?cycle=inconnu", "?cycle=stocks"}) {
    auto r = client.get(url + "/exporter" + q);
    EXPECT_EQ(r.statut, 302) << q;
    EXPECT_NE(flashes().find("Aucune donnée à exporter pour ce cycle"), std::string::npos) << q;
  }
}

TEST_F(RevisionHttp, DossierDeRevisionZip) {
  const auto capital = base().inserer(
      "INSERT INTO comptes (societe_id, numero, libelle, type_compte, est_actif) VALUES (?, '10100000', 'CAPITAL SOCIAL', 'Passif', ?)",
      {sid, true});
  // Registers the new account under its short number, so that ligne("101") and compte_url can find
  // it.
  comptes["101"] = capital;
  valider_ok(ecriture("BNK", "2024-01-02", {ligne("521", 1000000, nullptr), ligne("101", nullptr, 1000000)}));
  page();
  // Two files with the same name and one with both kinds of slash test the naming inside the
  // archive.
  ASSERT_EQ(joindre("101", "statuts.pdf", "premier").statut, 200);
  ASSERT_EQ(joindre("101", "statuts.pdf", "second").statut, 200);
  ASSERT_EQ(joindre("101", "a/b\\c.txt", "barres").statut, 200);
  ASSERT_EQ(joindre("401", "perdu.pdf", "x").statut, 200);
  // Removes the file but keeps its row, as when a stored file has been lost.
  std::filesystem::remove(racine() / base().scalaire<std::string>("SELECT filepath FROM revision_pieces_jointes WHERE filename = 'perdu.pdf'"));
  xhr_json(compte_url("commentaires", "101"), {{"commentaire", "Capital libéré"}});

  // Refusals, in order.
  auto r = client.post(url + "/dossier", {});
  EXPECT_EQ(lieu(r), url);
  EXPECT_NE(flashes().find("Veuillez sélectionner au moins un cycle"), std::string::npos);
  // The request is built by hand because the form map of client.post cannot hold the key "cycles"
  // several times.
  web::Requete req;
  req.methode = "POST";
  req.chemin = url + "/dossier";
  req.form.ajouter("cycles", "inconnu");
  client.envoyer(req);
  EXPECT_NE(flashes().find("Aucune donnée pour les cycles sélectionnés"), std::string::npos);

  // Without this the unknown cycle of the previous request would still be in the form.
  req.form = {};
  // The cycle sent twice must appear once in the archive.
  for (const char* c : {"achats_fournisseurs", "capitaux_provisions", "capitaux_provisions"}) req.form.ajouter("cycles", c);
  auto z = client.envoyer(req);
  ASSERT_EQ(z.statut, 200) << lieu(z);
  EXPECT_EQ(z.type_contenu, "application/zip");
  EXPECT_NE(z.entetes.valeur("Content-Disposition").find("Dossier_revision_Alpha SARL_"), std::string::npos);
  Dossier d;
  std::ofstream(d / "d.zip", std::ios::binary) << z.corps;
  // testzip returns None when every checksum is right. Contents are printed for the attachments
  // only, decoded as latin-1, which accepts any byte.
  auto py = executer("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + d / "d.zip" +
                     "'); assert z.testzip() is None; "
                     "[print(i.filename, i.compress_type, z.read(i).decode('latin-1') if i.filename.startswith('PJ') else '') for i in z.infolist()]\"");
  ASSERT_EQ(py.code, 0) << py.texte;
  // Compared as a whole, so an extra or repeated entry fails too: the lost file has none. The
  // second file of the same name gets " (2)" before its extension, and slashes become hyphens so
  // that they create no folders. Compression type 8 is deflate.
  EXPECT_EQ(py.texte,
            "Dossier_de_revision_Alpha SARL.pdf 8 \n"
            "PJ/Capitaux + Provisions/10100000_CAPITAL SOCIAL/statuts.pdf 8 premier\n"
            "PJ/Capitaux + Provisions/10100000_CAPITAL SOCIAL/statuts (2).pdf 8 second\n"
            "PJ/Capitaux + Provisions/10100000_CAPITAL SOCIAL/a-b-c.txt 8 barres\n");
  executer("cd " + d.chemin().string() + " && /usr/bin/python3 -c \"import zipfile; zipfile.ZipFile('d.zip').extract('Dossier_de_revision_Alpha SARL.pdf')\"");
  EXPECT_EQ(executer("qpdf --check '" + d / "Dossier_de_revision_Alpha SARL.pdf" + "'").code, 0);
  auto texte = executer("pdftotext -layout '" + d / "Dossier_de_revision_Alpha SARL.pdf" + "' -").texte;
  // The cycles in their fixed order, whatever the order posted.
  EXPECT_LT(texte.find("ACHATS + FOURNISSEURS"), texte.find("CAPITAUX + PROVISIONS")) << texte;
  EXPECT_NE(texte.find("perdu.pdf"), std::string::npos) << "a missing file is still named";
  // The comment thread of an account is part of the PDF.
  EXPECT_NE(texte.find("Capital libéré"), std::string::npos) << texte;
}

}  // namespace
