// The validation API of the entry page: what it stores, every refusal storing nothing, and the
// guards in front of it.
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Valider = SaisieTest;

// Posts accepted entries through `valider_ok`, which gives back the new id, then reads the rows
// again from the database, so the checks bear on what was stored and not on the reply.
TEST_F(Valider, StockeLEcritureSesLignesEtSonExerciceParLaDate) {
  // 0.1 and 0.2 sent as JSON numbers balance 0.3 exactly.
  auto corps = ecriture("OD", "2024-03-15", {ligne("601", 0.1, nullptr, "  Achat  "), ligne("601", 0.2, nullptr),
                                             ligne("401", nullptr, 0.3)});
  // Only the first line carries a piece number; the entry's own `numero_piece` is expected to come
  // from it.
  corps["lignes"][0]["piece_1"] = "F-12";
  int64_t id = valider_ok(corps);
  auto e = db::charger<Ecriture>(base(), portee(), id);
  ASSERT_TRUE(e);
  // Amounts are compared in whole centimes: 0.1 + 0.2 gives 10 + 20 = 30, where a sum of doubles
  // would not equal 0.3.
  EXPECT_EQ(e->montant.centimes(), 30);
  EXPECT_EQ(e->exercice_id, ex2024);
  // The entry takes the label of its first line, with the surrounding spaces kept. A label made of
  // spaces alone is refused, as the table of refusals further down shows.
  EXPECT_EQ(e->libelle, "  Achat  ");
  EXPECT_EQ(e->numero_piece, "F-12");
  EXPECT_EQ(e->utilisateur_id, admin);
  auto lignes = lignes_de_ecriture(base(), portee(), id);
  ASSERT_EQ(lignes.size(), 3u);
  EXPECT_EQ(lignes[1].debit->centimes(), 20);
  EXPECT_EQ(lignes[2].credit->centimes(), 30);
  // `ordre` counts from 0, so the third line holds 2.
  EXPECT_EQ(lignes[2].ordre, 2);

  // Another open year than the session's: the entry goes to the year of its date.
  int64_t id2 = valider_ok(ecriture("OD", "2025-02-10", {ligne("601", 100, nullptr), ligne("401", nullptr, "100.00")}));
  EXPECT_EQ(db::charger<Ecriture>(base(), portee(), id2)->exercice_id, ex2025);

  // Nothing detects a repeated post: the same entry twice is two entries.
  auto deux = ecriture("OD", "2024-1-5", {ligne("601", "50", nullptr), ligne("401", nullptr, 50)});
  valider_ok(deux);
  valider_ok(deux);
  // The date was posted as 2024-1-5 and is looked up as 2024-01-05: the count of 2 also proves
  // that the short form is accepted and stored padded with zeros.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE date_ecriture = '2024-01-05'"), 2);
}

TEST_F(Valider, LieLesDocumentsDansLOrdreEtLesMarqueSaisis) {
  // `d7` is left out of the first post, to show that a document not named there keeps its status.
  int64_t d5 = document("f5.pdf"), d9 = document("f9.pdf"), d7 = document("f7.pdf");
  auto corps = ecriture("AC", "2024-04-01", {ligne("601", 10, nullptr), ligne("401", nullptr, 10)});
  // The 0 and the null are skipped, not refused. The order is numbered after that: `d9` sits at
  // index 3 of the list sent but is stored with `ordre` 1.
  corps["document_ids"] = {0, d5, nullptr, d9};
  int64_t id = valider_ok(corps);
  auto e = db::charger<Ecriture>(base(), portee(), id);
  // The entry's own `document_id` is the first document kept from the list, here `d5` and not the
  // leading 0.
  EXPECT_EQ(e->document_id, d5);
  auto liens = db::lister<EcritureDocument>(base(), portee(), "ecriture_id = ?", {id}, "ordre");
  ASSERT_EQ(liens.size(), 2u);
  EXPECT_EQ(liens[0].document_id, d5);
  EXPECT_EQ(liens[1].document_id, d9);
  EXPECT_EQ(liens[1].ordre, 1);
  for (int64_t d : {d5, d9}) EXPECT_EQ(db::charger<Document>(base(), portee(), d)->statut, "saisi");
  EXPECT_EQ(db::charger<Document>(base(), portee(), d7)->statut, "en_attente");

  // An empty `document_ids` wins over `document_id`; without it, `document_id` is the list.
  corps["document_ids"] = json::array();
  corps["document_id"] = d7;
  // `d7` is named in `document_id` here and still ignored, because the key `document_ids` is
  // present. Only erasing that key, as done next, brings `document_id` back into use.
  EXPECT_FALSE(db::charger<Ecriture>(base(), portee(), valider_ok(corps))->document_id);
  corps.erase("document_ids");
  EXPECT_EQ(db::charger<Ecriture>(base(), portee(), valider_ok(corps))->document_id, d7);
}

TEST_F(Valider, ChaqueRefusDonneSonMessageEtNeStockeRien) {
  // Builds a new valid, balanced body at each call, so a case holds its own change alone and
  // nothing left by the case before it.
  auto ok = [&] { return ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr), ligne("401", nullptr, 100)}); };
  int64_t autre_doc = document("x.pdf");
  struct Cas {
    const char* nom;
    std::function<void(json&)> changer;
    std::string message;
  };
  // Messages are compared whole, so rewording one in the application means changing it here. Some
  // cases also fix which check speaks first: the line without an account has lost its label too,
  // yet the account is reported; 0.005 is sent on both sides, so the amount is refused although
  // the two sides agree. In the case of the added line, debits are 150 + 50.25 = 200.25 against a
  // credit of 100.
  std::vector<Cas> cas{
      {"sans journal", [](json& b) { b.erase("journal_id"); }, "Veuillez sélectionner un journal"},
      {"sans date", [](json& b) { b["date_ecriture"] = ""; }, "Veuillez saisir une date"},
      {"sans ligne", [](json& b) { b["lignes"] = json::array(); }, "Aucune ligne saisie"},
      {"date illisible", [](json& b) { b["date_ecriture"] = "05/01/2024"; }, "Date d'écriture invalide"},
      {"exercice clôturé", [](json& b) { b["date_ecriture"] = "2023-06-15"; },
       "Impossible de saisir à cette date : la date 15/06/2023 correspond à l'exercice 2023-2023, qui est clôturé -- "
       "aucune écriture ne peut plus y être ajoutée."},
      {"hors exercice", [](json& b) { b["date_ecriture"] = "2031-01-01"; },
       "Impossible de saisir à cette date : la date 01/01/2031 ne correspond à la période d'aucun exercice existant pour "
       "cette société."},
      {"compte manquant", [](json& b) { b["lignes"][1].erase("compte_id"); b["lignes"][1].erase("libelle"); },
       "Ligne 2 : compte manquant"},
      {"libellé blanc", [](json& b) { b["lignes"][0]["libelle"] = "   "; }, "Ligne 1 : libellé manquant"},
      {"deux côtés", [](json& b) { b["lignes"][1]["debit"] = 100; }, "Ligne 2 : débit et crédit ne peuvent pas être tous les deux renseignés"},
      {"montant texte", [](json& b) { b["lignes"][0]["debit"] = "abc"; }, "Ligne 1 : montant invalide"},
      {"trois décimales", [](json& b) { b["lignes"][0]["debit"] = 0.005; b["lignes"][1]["credit"] = "0.005"; },
       "Ligne 1 : montant invalide"},
      {"booléen", [](json& b) { b["lignes"][1]["credit"] = true; }, "Ligne 2 : montant invalide"},
      {"déséquilibre", [](json& b) { b["lignes"][0]["debit"] = 1500; b["lignes"][1]["credit"] = 1000.5; },
       "L'écriture n'est pas équilibrée. Débit : 1500, Crédit : 1000.5"},
      {"échelles", [](json& b) { b["lignes"][0]["debit"] = "150"; b["lignes"].push_back({{"compte_id", b["lignes"][0]["compte_id"]}, {"libelle", "x"}, {"debit", "50.25"}}); },
       "L'écriture n'est pas équilibrée. Débit : 200.25, Crédit : 100"},
      {"échéance", [](json& b) { b["lignes"][1]["echeance"] = "31/12/2024"; }, "Ligne 2 : échéance invalide"},
      {"libellé trop long", [](json& b) { b["lignes"][1]["libelle"] = std::string(501, 'x'); },
       "Ligne 2 : libellé trop long (500 caractères au plus)"},
      {"pièce trop longue", [](json& b) { b["lignes"][0]["piece_1"] = std::string(51, 'p'); },
       "Ligne 1 : pièce 1 trop longue pour le numéro de pièce de l'écriture (50 caractères au plus)"},
      {"journal inconnu", [](json& b) { b["journal_id"] = 9999; }, "Journal introuvable"},
      {"compte inconnu", [](json& b) { b["lignes"][1]["compte_id"] = 9999; }, "Ligne 2 : compte introuvable"},
      {"document inconnu", [](json& b) { b["document_ids"] = {9999}; }, "Document introuvable"},
      {"document en double", [&](json& b) { b["document_ids"] = {autre_doc, autre_doc}; }, "Document en double"},
      {"banque hors de son journal", [&](json& b) { b["lignes"][1]["compte_id"] = comptes["521"]; },
       "Le compte 52100000 (Banque) est rattaché au journal \"BNK — Banque\". Vous devez saisir cette opération dans ce journal."},
      {"deux trésoreries", [&](json& b) {
         // In the bank's journal, account 521 no longer meets the refusal of the case above. The
         // amounts stay at 100 on each side, so the pair of treasury accounts is what gets
         // refused, named in line order: 571, then 521.
         b["journal_id"] = journaux["BNK"];
         b["lignes"][0]["compte_id"] = comptes["571"];
         b["lignes"][1]["compte_id"] = comptes["521"];
       },
       "Impossible de saisir directement un mouvement entre deux comptes de trésorerie distincts (57100000 (Caisse), "
       "52100000 (Banque)). Passez obligatoirement par un compte de virement interne (classe 58) : une écriture de sortie "
       "sur le compte source, puis une écriture d'entrée sur le compte de destination."},
  };
  for (const auto& k : cas) {
    auto b = ok();
    k.changer(b);
    auto j = valider(b);
    // The default is true, so a reply without a `success` field fails the test instead of passing
    // for a refusal.
    EXPECT_FALSE(j.value("success", true)) << k.nom;
    EXPECT_EQ(j.value("error", ""), k.message) << k.nom;
  }
  // Checked once, after the whole table: a failure here does not tell which case stored something.
  EXPECT_EQ(nb("ecritures"), 0);
  EXPECT_EQ(nb("ecriture_lignes"), 0);
  EXPECT_EQ(nb("ecriture_documents"), 0);
  // This document exists and was sent twice in one body. Its unchanged status shows that the
  // duplicate is refused without the first mention marking it as entered.
  EXPECT_EQ(db::charger<Document>(base(), portee(), autre_doc)->statut, "en_attente");
}

TEST_F(Valider, AccepteLesLignesNullesEtLesMontantsNegatifs) {
  // Neither line has a debit or a credit: both sides count as zero, the entry balances and is
  // stored with an amount of 0.
  int64_t id = valider_ok(ecriture("OD", "2024-03-15", {{{"compte_id", comptes["601"]}, {"libelle", "a"}},
                                                       {{"compte_id", comptes["401"]}, {"libelle", "b"}}}));
  EXPECT_EQ(db::charger<Ecriture>(base(), portee(), id)->montant.centimes(), 0);
  // A negative debit sent as a number balances the same negative credit sent as text.
  valider_ok(ecriture("OD", "2024-03-15", {ligne("601", -50, nullptr), ligne("401", nullptr, "-50")}));
}

TEST_F(Valider, SocieteEtCorpsAutresQueLaSocieteActive) {
  auto b = ecriture("OD", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)});
  auto sans = b;
  sans.erase("societe_id");
  valider(sans, 404);
  // This société exists and belongs to the same cabinet, but is not the one open in the session:
  // it gets the same 404 as a body that names none.
  int64_t autre = t.creer_societe(cabinet, "Beta");
  auto ailleurs = b;
  ailleurs["societe_id"] = autre;
  valider(ailleurs, 404);

  // Built by hand to choose the content type and the raw body. The first send carries valid JSON,
  // so the 415 comes from the type alone; the second has the right type and a cut body, hence 400.
  web::Requete texte;
  texte.methode = "POST";
  texte.chemin = "/api/saisie/valider";
  texte.corps = b.dump();
  texte.entetes.fixer("Content-Type", "text/plain");
  EXPECT_EQ(client.envoyer(texte).statut, 415);
  texte.entetes.fixer("Content-Type", "application/json");
  texte.corps = "{\"societe_id\":";
  EXPECT_EQ(client.envoyer(texte).statut, 400);

  // The bound file's société kept by another cabinet.
  base().executer("UPDATE societes SET cabinet_id = ? WHERE id = ?", {cabinet + 1000, sid});
  // `b` names the active société, so it gets past the 404 above and reaches the cabinet check.
  // This step stays last, since the société's row is left changed.
  auto j = valider(b, 403);
  EXPECT_EQ(j.value("error", ""), "Accès non autorisé");
  EXPECT_EQ(nb("ecritures"), 0);
}

TEST_F(Valider, LaGardeDuModuleRefuseSansRien) {
  // Access to the société is given first, so that the refusals below come from the blocked module
  // and not from a missing access.
  t.donner_acces(sid, collab, cabinet);
  Client c(*t.app);
  t.connecter(c, collab, sid);
  // The block is written after the login and applies from the next request, without a new session.
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                  {sid, collab, "tenue.saisie"});
  auto r = c.post_json("/api/saisie/valider", ecriture("OD", "2024-03-15", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)}));
  EXPECT_EQ(r.statut, 403);
  // The whole body is compared: the guard answers with `error` alone, without the `success` field
  // that the validation's own refusals carry.
  EXPECT_EQ(json::parse(r.corps), (json{{"error", "Accès non autorisé au module « Saisie »."}}));
  EXPECT_EQ(nb("ecritures"), 0);
  // The same block answers a page differently: a redirect to the dashboard with a flash message,
  // where the API gives a 403 in JSON.
  auto p = c.get("/societes/" + std::to_string(sid) + "/saisie");
  EXPECT_EQ(p.statut, 302);
  EXPECT_EQ(location(p), "/dashboard");
  EXPECT_TRUE(flash_contient(c, "Vous n'avez pas accès au module « Saisie » sur cette société."));

  // Keying without the list: the list and its maintenance are refused, the entry page is not.
  base().executer("UPDATE acces_modules_bloques SET module_cle = 'tenue.ecritures'");
  EXPECT_EQ(c.get("/societes/" + std::to_string(sid) + "/ecritures").statut, 302);
  choisir_exercice(c, ex2024);
  EXPECT_EQ(c.get("/societes/" + std::to_string(sid) + "/saisie").statut, 200);
  EXPECT_EQ(c.post("/societes/" + std::to_string(sid) + "/ecritures/export", {{"ecriture_ids", "1"}}).statut, 302);

  Client anonyme(*t.app);
  // Without a login the answer is a redirect, even for a JSON post, and the empty body is not
  // judged: a logged-in user who names no société gets a 404.
  EXPECT_EQ(anonyme.post_json("/api/saisie/valider", json::object()).statut, 302);
}

}  // namespace
