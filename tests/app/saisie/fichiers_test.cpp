// Files of the entry screens: upload from the entry page, download, deposit and its history.
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

namespace fs = std::filesystem;

// Helpers that send files through the application's forms and look at what reached its upload
// folder, so that a test can compare the answer, the documents rows and the disk.
struct Fichiers : SaisieTest {
  std::string url(const std::string& fin) { return "/societes/" + std::to_string(sid) + fin; }
  // The filepath of a document is relative to this folder; the tests join the two to find the
  // file.
  std::string racine() { return t.dossier + "/uploads"; }
  // Counts regular files at any depth. A folder that was never created sets ec and gives the end
  // iterator, so the count is 0 and not an exception; a test of refused uploads can rely on that.
  std::size_t nb_fichiers(const std::string& dossier) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(racine() + "/" + dossier, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
  // Each file is a triple of form field, file name and content. The status is checked here, so a
  // caller that expects a refusal by status has to pass it.
  json televerser(const std::vector<std::tuple<std::string, std::string, std::string>>& fichiers,
                  std::vector<std::pair<std::string, std::string>> champs = {}, int statut = 200) {
    // Empty fields mean the fixture's own société; a test that gives any field must give
    // societe_id too.
    if (champs.empty()) champs = {{"societe_id", std::to_string(sid)}};
    auto r = formulaire(client, "/api/saisie/document-upload", champs, fichiers);
    EXPECT_EQ(r.statut, statut) << r.corps;
    // Only the 200 and 403 answers are read as JSON. Others, such as the 404 expected below, give
    // a null value that holds no error to read.
    return r.statut == 200 || r.statut == 403 ? json::parse(r.corps) : json();
  }
};

TEST_F(Fichiers, LEnvoiDeLaSaisieStockeSousUnNomUniqueEtSertLesMemesOctets) {
  auto j = televerser({{"fichiers", "Facture.PDF", "%PDF-1.4 contenu"}, {"fichiers", "releve", "brut"},
                       {"fichiers", "tableau.xlsx", "PK xlsx"}});
  ASSERT_TRUE(j.value("success", false)) << j.dump();
  ASSERT_EQ(j["documents"].size(), 3u);
  // "document" repeats the first of "documents", for a caller that sends a single file.
  EXPECT_EQ(j["document"], j["documents"][0]);
  auto pdf = db::charger<Document>(base(), portee(), j["documents"][0]["id"].get<int64_t>());
  EXPECT_EQ(pdf->filename, "Facture.PDF");
  // A file sent from the entry page is "saisi" at once, while one sent through the deposit starts
  // as "en_attente".
  EXPECT_EQ(pdf->statut, "saisi");
  EXPECT_EQ(pdf->type_document, "autre");
  // The stored name keeps nothing of the sent one but its extension, in lower case: "Facture.PDF"
  // becomes 32 hexadecimal digits and ".pdf".
  EXPECT_TRUE(std::regex_match(pdf->filepath, std::regex("saisie/societe_" + std::to_string(sid) + "/[0-9a-f]{32}\\.pdf")))
      << pdf->filepath;
  auto brut = db::charger<Document>(base(), portee(), j["documents"][1]["id"].get<int64_t>());
  // regex_match needs the whole path to fit, so a name without an extension, "releve", must be
  // stored without one.
  EXPECT_TRUE(std::regex_match(brut->filepath, std::regex(".*/[0-9a-f]{32}")));

  auto r = client.get(j["documents"][0]["url"]);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "%PDF-1.4 contenu");
  EXPECT_EQ(r.entetes.valeur("Content-Disposition").rfind("inline", 0), 0u);
  EXPECT_EQ(r.entetes.valeur("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.entetes.valeur("Content-Security-Policy").find("sandbox"), std::string::npos);
  // The PDF is shown in the browser without a sandbox; the workbook is sent as an attachment, with
  // a sandbox in its policy.
  r = client.get(j["documents"][2]["url"]);
  EXPECT_EQ(r.entetes.valeur("Content-Disposition").rfind("attachment", 0), 0u);
  EXPECT_NE(r.entetes.valeur("Content-Security-Policy").find("sandbox"), std::string::npos);

  // Paths that leave the société's folder or the upload folder, and users without the right.
  std::string nom = fs::path(pdf->filepath).filename();
  int64_t autre = t.creer_societe(cabinet, "Beta");
  fs::create_directories(racine() + "/depot/societe_" + std::to_string(autre));
  // Beta's file is put on disk with no documents row, so the 200 answers below depend on the path
  // and the user's rights alone.
  std::ofstream(racine() + "/depot/societe_" + std::to_string(autre) + "/a.pdf") << "beta";
  // From societe_N, three steps up pass saisie and uploads and reach the folder that holds
  // uploads. The last path stays inside but names no file; all three get the same 404.
  for (std::string chemin : std::vector<std::string>{"/uploads/saisie/societe_" + std::to_string(sid) + "/../../../compta_cabinet.db",
                             "/uploads/../compta_cabinet.db", "/uploads/saisie/societe_" + std::to_string(sid) + "/absent.pdf"})
    EXPECT_EQ(client.get(chemin).statut, 404) << chemin;
  std::string chez_beta = "/uploads/depot/societe_" + std::to_string(autre) + "/a.pdf";
  EXPECT_EQ(client.get(chez_beta).statut, 200);  // an administrator of the cabinet
  Client c(*t.app);
  t.connecter(c, collab);
  // Without the right to Beta the answer is 404, as for a missing file, so it does not tell that
  // the file exists.
  EXPECT_EQ(c.get(chez_beta).statut, 404);
  // The path begins in one société's folder and ends in Beta's; the first name must not open the
  // second.
  EXPECT_EQ(c.get("/uploads/saisie/societe_" + std::to_string(sid) + "/../../depot/societe_" + std::to_string(autre) + "/a.pdf").statut, 404);
  t.donner_acces(autre, collab, cabinet);
  // The same connected client is used again: the right just given counts from its next request,
  // without a new login.
  EXPECT_EQ(c.get(chez_beta).statut, 200);
  Client anonyme(*t.app);
  // A client that never logged in is redirected, even for a file that exists.
  EXPECT_EQ(anonyme.get(chez_beta).statut, 302);
  (void)nom;
}

TEST_F(Fichiers, LEnvoiRefuseSansRienEcrire) {
  // The first part has neither name nor content and the second comes under "fichier" instead of
  // "fichiers", so neither counts as a file.
  auto j = televerser({{"fichiers", "", ""}, {"fichier", "vrai.pdf", "x"}});
  EXPECT_EQ(j.value("error", ""), "Aucun fichier");
  televerser({{"fichiers", "a.pdf", "x"}}, {{"societe_id", "abc"}}, 404);
  int64_t autre = t.creer_societe(cabinet, "Beta");
  // The administrator can read Beta's files, as the previous test shows, yet an upload for Beta is
  // refused here.
  televerser({{"fichiers", "a.pdf", "x"}}, {{"societe_id", std::to_string(autre)}}, 404);
  // 21 characters, one more than the limit.
  j = televerser({{"fichiers", "a.pdf", "x"}}, {{"societe_id", std::to_string(sid)}, {"type_document", std::string(21, 't')}});
  EXPECT_EQ(j.value("error", ""), "Type de document trop long (20 caractères au plus)");
  // Checked once after all the refusals: none of them may leave a row, nor a file without its row.
  EXPECT_EQ(nb("documents"), 0);
  EXPECT_EQ(nb_fichiers("saisie"), 0u);
}

TEST_F(Fichiers, DepotListeSupprimeEtRefuse) {
  // The type is compared with its case: "Achat" is refused where "achat" passes below.
  auto r = formulaire(client, url("/depot/upload"), {{"type_document", "Achat"}}, {{"fichiers", "f.pdf", "x"}});
  EXPECT_TRUE(flash_contient(client, "Type de document invalide"));
  formulaire(client, url("/depot/upload"), {{"type_document", "achat"}}, {{"fichiers", "", ""}});
  EXPECT_TRUE(flash_contient(client, "Aucun fichier sélectionné"));
  // The nameless part in the middle is skipped without stopping the others, so three parts make
  // two documents. The two real files share a name on purpose: their stored paths must differ, or
  // the second would overwrite the first.
  r = formulaire(client, url("/depot/upload"), {{"type_document", "achat"}, {"description", "Mars"}},
                 {{"fichiers", "Facture.PDF", "a"}, {"fichiers", "", ""}, {"fichiers", "Facture.PDF", "b"}});
  EXPECT_EQ(location(r), url("/depot"));
  EXPECT_TRUE(flash_contient(client, "2 document(s) déposé(s)"));
  auto docs = db::lister<Document>(base(), portee(), "", {}, "id");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(docs[0].filepath, docs[1].filepath);
  EXPECT_EQ(docs[0].statut, "en_attente");
  EXPECT_EQ(docs[0].description, "Mars");
  EXPECT_EQ(docs[0].filepath.rfind("depot/societe_" + std::to_string(sid) + "/", 0), 0u);
  EXPECT_EQ(docs[0].filepath.substr(docs[0].filepath.size() - 4), ".pdf");
  auto page = client.get(url("/depot"));
  EXPECT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Facture.PDF"));

  // A document an entry links cannot go; a GET only asks; the POST deletes the row, then its file.
  auto e = ecriture("AC", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)});
  // Linking the first document to a saved entry is what blocks its deletion below; the second
  // stays free.
  e["document_ids"] = {docs[0].id};
  valider_ok(e);
  std::string sup0 = url("/depot/supprimer/" + std::to_string(docs[0].id));
  client.post(sup0);
  EXPECT_TRUE(flash_contient(client, "Impossible de supprimer un document déjà saisi"));
  std::string sup1 = url("/depot/supprimer/" + std::to_string(docs[1].id));
  EXPECT_EQ(client.get(sup1).statut, 200);
  // The count is still 2 after both the refused POST and the GET.
  EXPECT_EQ(nb("documents"), 2);
  client.post(sup1);
  EXPECT_TRUE(flash_contient(client, "Document supprimé"));
  EXPECT_EQ(nb("documents"), 1);
  EXPECT_FALSE(fs::exists(racine() + "/" + docs[1].filepath));
  EXPECT_TRUE(fs::exists(racine() + "/" + docs[0].filepath));
  EXPECT_EQ(client.post(url("/depot/supprimer/9999")).statut, 404);
}

TEST_F(Fichiers, LHistoriqueFiltreEtSignaleLeMauvaisJournal) {
  // The names are chosen for the searches below: "%" and "_" are wildcards of SQL's LIKE, and
  // "autreXa" would match if they were taken as such.
  int64_t achat_banque = document("achat_100%_a.pdf", "achat");
  int64_t vente_ok = document("vente_b.pdf", "vente");
  int64_t autre = document("autreXa.pdf", "autre");
  // Marked "saisi" with no entry linked to it, which gives the "écriture introuvable" message.
  int64_t perdu = document("perdu.pdf", "achat", "saisi");
  auto e = ecriture("BNK", "2024-03-15", {ligne("521", 10, nullptr), ligne("401", nullptr, 10)});
  e["document_ids"] = {achat_banque};
  valider_ok(e);
  e = ecriture("VT", "2024-03-15", {ligne("411", 10, nullptr), ligne("701", nullptr, 10)});
  e["document_ids"] = {vente_ok};
  valider_ok(e);
  auto page = client.get(url("/depot/historique"));
  ASSERT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Déposé en \"Facture d'achat\" mais saisi dans le journal \"BNK — Banque\" (Banque)"));
  EXPECT_TRUE(montre(page, "Saisi dans VT — Ventes"));
  EXPECT_TRUE(montre(page, "Marqué saisi mais écriture introuvable"));
  EXPECT_TRUE(montre(page, "En attente de saisie"));
  // Only the names listed are checked, so a document that a filter should hide has to be given in
  // the absent list.
  auto seuls = [&](const std::string& requete, std::vector<std::string> presents, std::vector<std::string> absents) {
    auto r = client.get(url("/depot/historique" + requete));
    for (const auto& p : presents) EXPECT_TRUE(montre(r, p)) << requete << " " << p;
    for (const auto& a : absents) EXPECT_FALSE(montre(r, a)) << requete << " " << a;
  };
  seuls("?coherence=avertissement", {"achat_100%_a.pdf"}, {"vente_b.pdf", "perdu.pdf", "autreXa.pdf"});
  // The query decodes to "%_a", which only the first name contains as it stands. Read as wildcards
  // it would mean any character followed by "a", and "autreXa.pdf" would appear through its "Xa".
  seuls("?q=%25_a", {"achat_100%_a.pdf"}, {"autreXa.pdf", "vente_b.pdf"});
  // Each "+" decodes to a space: " _B " must lose its spaces and ignore case to find
  // "vente_b.pdf".
  seuls("?q=+_B+", {"vente_b.pdf"}, {"autreXa.pdf", "achat_100%_a.pdf"});
  seuls("?statut=en_attente", {"autreXa.pdf"}, {"perdu.pdf", "vente_b.pdf"});
  seuls("?type_document=vente&date_debut=15/03/2024", {"vente_b.pdf"}, {"autreXa.pdf"});
  // A start date far ahead must empty the list; a filter that was ignored would show both names.
  seuls("?date_debut=2999-01-01", {}, {"autreXa.pdf", "vente_b.pdf"});
  (void)autre, (void)perdu;
}

}  // namespace
