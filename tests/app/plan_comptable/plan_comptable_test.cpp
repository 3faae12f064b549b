// The chart of accounts page, its account forms, the JSON creation of an account from the entry
// screens, and the chart's downloads, on the desktop files; the chart's pages and search on both
// databases.
#include <cstdlib>
#include <fstream>
#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Exercises the chart of accounts through HTTP requests, then reads the rows back from the
// database to see what each request really stored. The fixture writes two collective accounts and
// one purchases account straight into the société's file, and the tests build their special cases
// on them with direct SQL, so no test relies on one page to prepare another. Most tests post a
// form or JSON, compare the redirect, status and message, and then check the stored account. Steps
// that give the société to another cabinet come last in their tests, because later requests are
// refused. A second fixture repeats paging and search on SQLite and PostgreSQL, and a third reads
// the downloaded PDF and workbook back.
struct Plan : PlanTest {
  // Ids of the accounts made by the constructor. The first two are collective, so they can be
  // parents; c601 is not, which makes it the ready example of an existing account that must be
  // refused as a parent.
  int64_t c401 = 0, c411 = 0, c601 = 0;
  std::string plan;
  Plan() {
    // Built in the constructor body because it needs `url`, which the base class fills in once the
    // société has been created.
    plan = url + "/plan-comptable";
    c401 = compte("40100000", "Fournisseurs", true);
    c411 = compte("41100000", "Clients", true);
    c601 = compte("60100000", "Achats de marchandises");
  }
  // Looks an account up by its stored number, so callers pass the full form: an account posted as
  // "4011" is found under "40110000". The result is empty when the société has no such account,
  // which the tests use to show that a refused creation or an accepted deletion left nothing.
  std::optional<Compte> lire(const std::string& numero) {
    return db::premier<Compte>(fichier(), db::Portee::societe(id), "numero = ?", {numero});
  }
};

// Seven accounts are expected at the end: the three of the fixture and the four added here. The
// inactive one and the auxiliary one count too.
TEST_F(Plan, LaPageListeLeCompteEtOffreLesCollectifsParPrefixe) {
  auto inactif = compte("40150000", "Fournisseurs inactifs", true);
  fichier().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, inactif});
  // Stays marked as collective while the update below also makes it an auxiliary. Its absence from
  // the parents offered is therefore due to its being an auxiliary, not to a missing collective
  // mark.
  auto aux_collectif = compte("40160000", "Collectif devenu auxiliaire", true);
  fichier().executer("UPDATE comptes SET is_auxiliary = ?, parent_id = ? WHERE id = ?", {true, c401, aux_collectif});
  compte("411", "Client court");
  compte("5", "Classe 5");

  auto r = c.get(plan);
  ASSERT_EQ(r.statut, 200);
  // Byte order of the numbers: "411" < "41100000" < "5".
  auto a = r.corps.find(">411<"), b = r.corps.find(">41100000<"), e = r.corps.find(">5<");
  // The numbers are searched with the surrounding angle brackets so that ">411<" matches a whole
  // cell and not the start of "41100000".
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, e);
  // The add form offers every collective account under its prefix, the inactive one included,
  // never one that is itself auxiliary.
  auto form = r.corps.substr(r.corps.find("sv-ajout-compte"), r.corps.find("</details>") - r.corps.find("sv-ajout-compte"));
  // The searches below stay inside the add form. The list of accounts shows 40160000 as well, so
  // looking for it in the whole page would find it even when the form rightly leaves it out.
  EXPECT_NE(form.find("<optgroup label=\"401\">"), std::string::npos);
  EXPECT_NE(form.find("40150000 — Fournisseurs inactifs"), std::string::npos);
  EXPECT_EQ(form.find("40160000"), std::string::npos);
  EXPECT_TRUE(montre(r, "7 compte(s)"));
}

// The rows are written by the view: each account's marks, its form with the parents it may take
// (the current one selected, wherever it lies), texts escaped as the templates escape them.
TEST_F(Plan, LesLignesDuPlanEtLeursFormulaires) {
  // The label holds the five characters that HTML escaping must handle (<, >, &, " and '). It is
  // shown as cell text, as an input's value and as an option's text, and each of these places is
  // checked below.
  fichier().executer("UPDATE comptes SET libelle = ?, ifu = ? WHERE id = ?", {"Fournisseurs <b>&\"'", "IFU<1>", c401});
  auto autre_401 = compte("40190000", "Fournisseurs divers", true);
  // Eleven auxiliaries, one more than the row lists. The numbers have nine digits, "401100001" to
  // "401100011", which is possible because the fixture stores them as given, without the
  // normalisation that the form applies.
  for (int i = 1; i <= 11; ++i) {
    auto a = compte("4011000" + std::string(i < 10 ? "0" : "") + std::to_string(i), "F" + std::to_string(i));
    fichier().executer("UPDATE comptes SET is_auxiliary = ?, parent_id = ? WHERE id = ?", {true, c401, a});
  }
  // An auxiliary of a parent outside its prefix; an inactive account.
  auto rattache = compte("41180000", "Rattaché ailleurs");
  // Gives an account numbered 411… a parent numbered 401…. The form for this row must offer a
  // parent that a choice by prefix alone would miss.
  fichier().executer("UPDATE comptes SET is_auxiliary = ?, parent_id = ? WHERE id = ?", {true, c401, rattache});
  fichier().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, c601});
  auto r = c.get(plan);
  ASSERT_EQ(r.statut, 200);
  // The 8 skips the seven characters of the tag and the line break after it, so the extracted text
  // begins with the first row.
  auto debut = r.corps.find("<tbody>") + 8;
  const std::string lignes = r.corps.substr(debut, r.corps.find("</tbody>", debut) - debut);
  // When this environment variable is set, the rows are also written to the file it names, to be
  // looked at or compared by hand. The checks do not depend on it.
  if (const char* f = std::getenv("SORVANE_LIGNES_PLAN")) std::ofstream(f) << lignes;
  // Returns one account's row from its id attribute up to the closing tag, or an empty string when
  // the account is not listed. The slice starts after the opening of the tr tag, so the row's
  // class is not in it; the checks on the class search `lignes` instead.
  auto ligne = [&](int64_t id) {
    auto a = lignes.find("id=\"compte-" + std::to_string(id) + "\"");
    return a == std::string::npos ? std::string() : lignes.substr(a, lignes.find("</tr>", a) - a);
  };
  const std::string s401 = std::to_string(c401), s4019 = std::to_string(autre_401);
  auto l401 = ligne(c401);
  // The account has twelve auxiliaries here, the eleven of the loop and the one numbered 41180000.
  // The row names the first ten in number order and ends with an ellipsis for the others.
  EXPECT_NE(l401.find("<td>Fournisseurs &lt;b&gt;&amp;&quot;&apos; <span class=\"badge text-bg-light border\">collectif</span> "
                      "<span class=\"small text-muted\">(401100001 401100002 401100003 401100004 401100005 401100006 401100007 "
                      "401100008 401100009 401100010 …)</span></td>"),
            std::string::npos)
      << l401;
  EXPECT_NE(l401.find("<td>IFU&lt;1&gt;</td>"), std::string::npos);
  EXPECT_NE(l401.find("id=\"ifu_" + s401 + "\" name=\"ifu\" value=\"IFU&lt;1&gt;\" maxlength=\"20\">\n"), std::string::npos);
  EXPECT_NE(l401.find("value=\"Fournisseurs &lt;b&gt;&amp;&quot;&apos;\" maxlength=\"300\">"), std::string::npos);
  // The account is itself a collective of prefix 401, yet its own form offers 40190000 alone: an
  // account is not proposed as its own parent. The line breaks and spaces are part of the
  // comparison, so a change of indentation in the view fails here.
  EXPECT_NE(l401.find("<option value=\"\">— inchangé —</option>\n              <option value=\"" + s4019 +
                      "\">40190000 — Fournisseurs divers</option>\n            </select>"),
            std::string::npos)
      << l401;
  EXPECT_NE(l401.find("name=\"csrf_token\" value=\""), std::string::npos);
  // These hidden fields carry the current search and page through the form, so that the redirect
  // after a change can lead back to the same place. Opening the page without parameters gives an
  // empty search and page 1.
  EXPECT_NE(l401.find("<input type=\"hidden\" name=\"q\" value=\"\"><input type=\"hidden\" name=\"page\" value=\"1\">"),
            std::string::npos);
  // The auxiliary: its parent named, checked, offered selected after its own prefix's collectives.
  auto aux = ligne(rattache);
  EXPECT_NE(aux.find("<td>Rattaché ailleurs <span class=\"badge text-bg-light border\">auxiliaire</span> <span class=\"small "
                     "text-muted\">↳ 40100000</span></td>"),
            std::string::npos)
      << aux;
  EXPECT_NE(aux.find("id=\"aux_" + std::to_string(rattache) + "\" checked>"), std::string::npos);
  // 41100000 comes first because it shares the account's prefix 411. The current parent 40100000
  // is added after it and selected, so saving the form untouched sends the existing link back.
  EXPECT_NE(aux.find("<option value=\"" + std::to_string(c411) + "\">41100000 — Clients</option><option value=\"" + s401 +
                     "\" selected>40100000 — Fournisseurs &lt;b&gt;&amp;&quot;&apos;</option>\n"),
            std::string::npos)
      << aux;
  // No parent to offer: a blank line of options; no IFU outside classes 40 and 41; inactive greyed.
  auto l601 = ligne(c601);
  EXPECT_NE(lignes.find("<tr class=\"text-muted\" id=\"compte-" + std::to_string(c601) + "\">"), std::string::npos);
  EXPECT_NE(lignes.find("<tr id=\"compte-" + s401 + "\">"), std::string::npos);
  EXPECT_NE(l601.find("<option value=\"\">— inchangé —</option>\n              \n            </select>"), std::string::npos) << l601;
  EXPECT_EQ(l601.find("ifu_"), std::string::npos);
  EXPECT_NE(l601.find("<td></td>\n      <td class=\"text-end text-nowrap\">"), std::string::npos);
}

TEST_F(Plan, PageVideEtSocieteDUnAutreCabinet) {
  // The whole table can be emptied without a filter because the file holds the accounts of this
  // société alone at this point.
  fichier().executer("DELETE FROM comptes");
  auto r = c.get(plan);
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Aucun compte."));

  // The account of the fixture has just been deleted, so the id kept in c601 is replaced by that
  // of a new row. The refused change and deletion below then aim at an account that exists.
  c601 = compte("60100000", "Achats");
  donner_a_un_autre_cabinet();
  r = c.get(plan);
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Acces non autorise"});
  // The form posts answer the refusal in JSON, the deletion link with a message.
  r = poster(plan + "/ajouter", {{"numero", "401"}, {"libelle", "X"}});
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(nlohmann::json::parse(r.corps), (nlohmann::json{{"error", "Acces non autorise"}}));
  EXPECT_EQ(poster(plan + "/modifier/" + std::to_string(c601), {{"libelle", "X"}}).statut, 403);
  r = poster(plan + "/supprimer/" + std::to_string(c601), {});
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  // The single account is still there after the refused posts: an accepted addition would have
  // made two, an accepted deletion none.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes"), 1);
}

TEST_F(Plan, AjoutDUnCompteSelonLesRegles) {
  int64_t ailleurs = 0;
  // A second société of the same cabinet, with its own collective 40100000 in the same table. That
  // account meets the other conditions for a parent, so its refusal further down can come from its
  // société alone.
  fichier().executer("INSERT INTO societes (id, cabinet_id, raison_sociale) VALUES (999, ?, 'Autre')", {cabinet});
  fichier().executer("INSERT INTO comptes (societe_id, numero, libelle, allow_auxiliary) VALUES (999, '40100000', 'X', ?)",
                     {true});
  ailleurs = fichier().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = 999");
  // One posted form and what it must give. An empty `stocke` means that the addition is refused
  // and the table must not grow; otherwise it is the number under which the account must be found,
  // with the IFU and parent it must have.
  struct Cas {
    std::vector<std::pair<std::string, std::string>> champs;
    std::string message, stocke;
    std::optional<std::string> ifu;
    std::optional<int64_t> parent;
  };
  const std::string p401 = std::to_string(c401);
  // The numbers show the normalisation: blanks are trimmed, short numbers are filled with zeros to
  // eight characters and longer ones are cut. " 4011 " gives 40110000, "4AB" gives 4AB00000 and
  // "4021000012" gives 40210000. "601" becomes 60100000, which the fixture already holds, hence
  // the duplicate. Two more rules appear here: the IFU sent for 6011 is dropped, and a parent
  // counts only if the auxiliary box is sent with it.
  const std::vector<Cas> cas{
      {{{"numero", " 4011 "}, {"libelle", " Fournisseur A "}, {"ifu", " 3201 "}}, "Compte ajouté", "40110000", "3201", {}},
      {{{"numero", "6011"}, {"libelle", "Achats B"}, {"ifu", "3202"}}, "Compte ajouté", "60110000", std::nullopt, {}},
      {{{"numero", "4AB"}, {"libelle", "Lettres"}}, "Compte ajouté", "4AB00000", std::nullopt, {}},
      {{{"numero", "4021000012"}, {"libelle", "Long"}}, "Compte ajouté", "40210000", std::nullopt, {}},
      {{{"numero", "601"}, {"libelle", "Doublon"}}, "Le compte 60100000 existe deja", "", std::nullopt, {}},
      {{{"numero", " "}, {"libelle", "Sans numéro"}}, "Numero et libelle sont obligatoires", "", std::nullopt, {}},
      {{{"numero", "4012"}, {"libelle", "Aux"}, {"is_auxiliary", "on"}, {"parent_account_id", p401}},
       "Compte ajouté", "40120000", std::nullopt, c401},
      {{{"numero", "4013"}, {"libelle", "Aux"}, {"is_auxiliary", "on"}, {"parent_account_id", std::to_string(c601)}},
       "Compte parent invalide ou non auxiliarisable", "", std::nullopt, {}},
      {{{"numero", "4014"}, {"libelle", "Aux"}, {"is_auxiliary", "on"}, {"parent_account_id", std::to_string(ailleurs)}},
       "Compte parent invalide ou non auxiliarisable", "", std::nullopt, {}},
      {{{"numero", "4015"}, {"libelle", "Aux"}, {"is_auxiliary", "on"}, {"parent_account_id", "abc"}},
       "Compte parent invalide ou non auxiliarisable", "", std::nullopt, {}},
      {{{"numero", "4016"}, {"libelle", "Case sans parent"}, {"is_auxiliary", "on"}}, "Compte ajouté", "40160000",
       std::nullopt, {}},
      {{{"numero", "4017"}, {"libelle", "Parent sans case"}, {"parent_account_id", p401}}, "Compte ajouté", "40170000",
       std::nullopt, {}},
      {{{"numero", "4018"}, {"libelle", "Case à 1"}, {"is_auxiliary", "1"}, {"parent_account_id", p401}}, "Compte ajouté",
       "40180000", std::nullopt, {}},
      {{{"numero", "4019"}, {"libelle", std::string(301, 'x')}}, "Le libellé ne doit pas dépasser 300 caractères.", "",
       std::nullopt, {}},
  };
  for (const auto& k : cas) {
    // The first field of each case must be the number, since it is what tells the cases apart in a
    // failure.
    SCOPED_TRACE(k.message + " " + k.champs[0].second);
    auto avant = nombre("SELECT COUNT(*) FROM comptes");
    auto r = poster(plan + "/ajouter", k.champs);
    EXPECT_TRUE(location(r).ends_with(plan));
    EXPECT_EQ(flashes(c), std::vector<std::string>{k.message});
    if (k.stocke.empty()) {
      EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes"), avant);
      continue;
    }
    auto lu = lire(k.stocke);
    ASSERT_TRUE(lu);
    EXPECT_EQ(lu->ifu, k.ifu);
    EXPECT_EQ(lu->parent_id, k.parent);
    // An account is auxiliary exactly when a parent was stored. The box without a parent (4016)
    // and a parent without the box (4017) both end as ordinary accounts, with neither mark nor
    // link.
    EXPECT_EQ(lu->is_auxiliary, k.parent.has_value());
    EXPECT_EQ(lu->allow_auxiliary, false);
  }
  auto a = lire("40110000");
  EXPECT_EQ(a->libelle, "Fournisseur A");
  // The form sends neither type nor cycle; both are worked out from the number. 4011 gives a
  // liability in the suppliers' cycle, and 6011 below gives an expense.
  EXPECT_EQ(a->type_compte, "Passif");
  EXPECT_EQ(a->cycle, "achats_fournisseurs");
  EXPECT_EQ(lire("60110000")->type_compte, "Charge");
}

TEST_F(Plan, ModificationDUnCompte) {
  auto aux = compte("41110000", "Client Awa");
  // The IFU and the link are written directly, so the test starts from a known auxiliary of
  // 41100000 whatever the add form does.
  fichier().executer("UPDATE comptes SET ifu = '111', is_auxiliary = ?, parent_id = ? WHERE id = ?", {true, c411, aux});
  fichier().executer("UPDATE comptes SET ifu = '999' WHERE id = ?", {c601});
  // Posts a change and returns the messages shown after it. The redirect must end with the bare
  // address of the chart, since these forms send neither search nor page.
  auto modifier = [&](int64_t cid, std::vector<std::pair<std::string, std::string>> champs) {
    auto r = poster(plan + "/modifier/" + std::to_string(cid), champs);
    EXPECT_TRUE(location(r).ends_with(plan));
    return flashes(c);
  };
  // An empty label keeps the label; an empty IFU clears a customer's IFU; the box kept on
  // without a parent keeps the link.
  EXPECT_EQ(modifier(aux, {{"libelle", " "}, {"ifu", ""}, {"is_auxiliary", "on"}}), std::vector<std::string>{"Compte modifié"});
  auto lu = db::charger<Compte>(fichier(), db::Portee::societe(id), aux);
  EXPECT_EQ(lu->libelle, "Client Awa");
  EXPECT_FALSE(lu->ifu);
  EXPECT_EQ(lu->parent_id, c411);
  // A purchases account keeps its IFU whatever the form says.
  modifier(c601, {{"libelle", "Achats"}, {"ifu", "123"}});
  EXPECT_EQ(db::charger<Compte>(fichier(), db::Portee::societe(id), c601)->ifu, "999");
  // An invalid parent warns, keeps the link and still stores the label; the account is never its
  // own parent.
  for (auto parent : {std::to_string(c601), std::string("x"), std::to_string(c411 + 1000)}) {
    // Three kinds of bad parent go through here: an existing account that is not collective, a
    // text that is not a number, and an id that matches no account. The order of the two messages
    // counts, the warning before the confirmation.
    EXPECT_EQ(modifier(aux, {{"libelle", "Client Awa SA"}, {"is_auxiliary", "on"}, {"parent_account_id", parent}}),
              (std::vector<std::string>{"Compte parent invalide", "Compte modifié"}));
  }
  // 41100000 is collective, so it would be accepted as a parent for another account. The refusal
  // here comes from its being the account under change.
  EXPECT_EQ(modifier(c411, {{"is_auxiliary", "on"}, {"parent_account_id", std::to_string(c411)}}),
            (std::vector<std::string>{"Compte parent invalide", "Compte modifié"}));
  EXPECT_FALSE(db::charger<Compte>(fichier(), db::Portee::societe(id), c411)->parent_id);
  lu = db::charger<Compte>(fichier(), db::Portee::societe(id), aux);
  EXPECT_EQ(lu->libelle, "Client Awa SA");
  EXPECT_EQ(lu->parent_id, c411);
  // Another valid parent replaces the first; the box off detaches.
  modifier(aux, {{"is_auxiliary", "on"}, {"parent_account_id", std::to_string(c401)}});
  // The account is numbered 41110000 and its new parent 40100000. The form's choice by prefix is
  // thus a help to the user, not a rule that the server enforces.
  EXPECT_EQ(db::charger<Compte>(fichier(), db::Portee::societe(id), aux)->parent_id, c401);
  modifier(aux, {});
  lu = db::charger<Compte>(fichier(), db::Portee::societe(id), aux);
  EXPECT_EQ(lu->is_auxiliary, false);
  EXPECT_FALSE(lu->parent_id);
  // The number is not among the fields a change can touch: it is the same after all the posts
  // above.
  EXPECT_EQ(lu->numero, "41110000");
  EXPECT_EQ(poster(plan + "/modifier/99999", {{"libelle", "X"}}).statut, 404);
}

TEST_F(Plan, SuppressionConfirmeeParPostEtRefusee) {
  // Sends the confirmed deletion and returns the messages. A refusal and a success both lead back
  // to the chart, so the message is what tells them apart.
  auto supprimer = [&](int64_t cid) {
    auto r = poster(plan + "/supprimer/" + std::to_string(cid), {});
    EXPECT_TRUE(location(r).ends_with(plan));
    return flashes(c);
  };
  // GET only asks.
  auto r = c.get(plan + "/supprimer/" + std::to_string(c601));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Supprimer le compte 60100000 — Achats de marchandises du plan comptable ?"));
  EXPECT_TRUE(lire("60100000"));

  auto aux = compte("40110001", "Fournisseur 1");
  fichier().executer("UPDATE comptes SET is_auxiliary = ?, parent_id = ? WHERE id = ?", {true, c401, aux});
  // The parent is refused while an auxiliary points to it, and the message gives that auxiliary's
  // number.
  EXPECT_EQ(supprimer(c401), std::vector<std::string>{"Impossible de supprimer : comptes auxiliaires lies (40110001...)"});

  auto od = journal("OD", "Opérations diverses", "operations_diverses");
  // The entry debits 60100000 and credits the auxiliary. It needs a journal, which is why one is
  // made first, with no account attached so that it blocks no deletion itself.
  ecriture(od, c601, aux);
  EXPECT_EQ(supprimer(c601), std::vector<std::string>{"Impossible de supprimer : des ecritures utilisent ce compte"});
  auto banque = compte("52100000", "Banque");
  // The bank account has no entry, so its link to this journal is the one reason left to refuse
  // the deletion.
  journal("BNK", "Banque Atlantique", "banque", banque);
  EXPECT_EQ(supprimer(banque),
            std::vector<std::string>{"Impossible de supprimer : le compte est rattaché au journal \"BNK — Banque Atlantique\""});
  // The three accounts of the fixture, the auxiliary and the bank account: none of the refused
  // deletions removed a row.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes"), 5);

  // Being collective does not protect an account. This one has no auxiliary, no entry and no
  // journal, so it can go.
  EXPECT_EQ(supprimer(c411), std::vector<std::string>{"Compte supprime"});
  EXPECT_FALSE(lire("41100000"));
  EXPECT_EQ(c.get(plan + "/supprimer/99999").statut, 404);
}

// ------------------------------------------------------------------ JSON for the entry screens

TEST_F(Plan, CreationDepuisLaSaisieEnJson) {
  const std::string api = "/api/plan-comptable/creer-compte";
  const std::string sid = std::to_string(id);
  auto r = poster_json(api, R"({"societe_id": )" + sid + R"(, "numero": " 4011 ", "libelle": "Fournisseur A", "ifu": "3201"})");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = nlohmann::json::parse(r.corps);
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["compte"]["numero"], "40110000");
  // The answer carries the id of the stored row, which lets the caller use the new account without
  // a second request.
  EXPECT_EQ(j["compte"]["id"], lire("40110000")->id);
  EXPECT_EQ(j["compte"]["ifu"], "3201");
  EXPECT_EQ(j["compte"]["is_auxiliary"], false);
  EXPECT_TRUE(j["compte"]["parent_id"].is_null());

  struct Cas {
    std::string corps;
    int statut;
    std::string erreur;
  };
  const std::string p401 = std::to_string(c401);
  // The first case relies on 40110000 created above. An empty object, a JSON null and a text that
  // is not JSON share one answer, whereas an object with a required field absent gets another. A
  // number sent as 4014 without quotes is refused for its type and not converted. Messages are
  // compared to the letter, accents included, so "existe déjà" here differs from the form's
  // "existe deja".
  for (const auto& k : std::vector<Cas>{
           {R"({"societe_id": )" + sid + R"(, "numero": "4011", "libelle": "Encore"})", 409, "Le compte 40110000 existe déjà"},
           {"{}", 400, "Données manquantes"},
           {"null", 400, "Données manquantes"},
           {"pas du json", 400, "Données manquantes"},
           {R"({"societe_id": )" + sid + R"(, "numero": "4012"})", 400, "societe_id, numéro et libellé sont obligatoires"},
           {R"({"numero": "4012", "libelle": "X"})", 400, "societe_id, numéro et libellé sont obligatoires"},
           {R"({"societe_id": )" + sid + R"(, "numero": "4013", "libelle": "X", "is_auxiliary": true, "parent_account_id": )" +
                std::to_string(c601) + "}",
            400, "Compte parent invalide ou non auxiliarisable"},
           {R"({"societe_id": )" + sid + R"(, "numero": 4014, "libelle": "X"})", 400,
            "Données invalides : numéro, libellé et IFU sont des textes."}}) {
    SCOPED_TRACE(k.corps);
    auto rep = poster_json(api, k.corps);
    EXPECT_EQ(rep.statut, k.statut);
    EXPECT_EQ(nlohmann::json::parse(rep.corps), (nlohmann::json{{"success", false}, {"error", k.erreur}}));
  }
  // The case with an invalid parent must leave no account behind, not even one without a parent.
  EXPECT_FALSE(lire("40130000"));

  // The box: any non-empty text counts as on; false, 0 or absent leaves the parent aside.
  struct Aux {
    std::string numero, is_auxiliary;
    bool auxiliaire;
  };
  // `is_auxiliary` holds raw JSON, quotes included, and is pasted into the body as it stands. That
  // is how the text "non" is told from the value false: a text counts as on whatever it says,
  // unless it is empty.
  for (const auto& k : std::vector<Aux>{{"4015", R"("non")", true},
                                        {"4016", "1", true},
                                        {"4017", "false", false},
                                        {"4018", "0", false},
                                        {"4019", R"("")", false}}) {
    SCOPED_TRACE(k.is_auxiliary);
    // Here the société and the parent are sent as texts, where the requests above send numbers.
    // Both forms must be accepted.
    auto rep = poster_json(api, R"({"societe_id": ")" + sid + R"(", "numero": ")" + k.numero +
                                    R"(", "libelle": "A", "is_auxiliary": )" + k.is_auxiliary +
                                    R"(, "parent_account_id": ")" + p401 + R"("})");
    ASSERT_EQ(rep.statut, 200) << rep.corps;
    auto cj = nlohmann::json::parse(rep.corps)["compte"];
    EXPECT_EQ(cj["is_auxiliary"], k.auxiliaire);
    // With the box off, the valid parent that was sent is ignored without an error, and the answer
    // holds an explicit null.
    EXPECT_EQ(cj["parent_id"], k.auxiliaire ? nlohmann::json(c401) : nlohmann::json(nullptr));
  }
  // On without a parent: an ordinary account. A purchases account gets no IFU.
  auto rep = poster_json(api, R"({"societe_id": )" + sid + R"(, "numero": "6011", "libelle": "B", "ifu": "77", "is_auxiliary": true})");
  auto cpt = nlohmann::json::parse(rep.corps)["compte"];
  EXPECT_EQ(cpt["is_auxiliary"], false);
  EXPECT_TRUE(cpt["ifu"].is_null());
  EXPECT_EQ(lire("60110000")->type_compte, "Charge");

  // A société other than the one open is not found; one of another cabinet is refused.
  EXPECT_EQ(poster_json(api, R"({"societe_id": 999, "numero": "4", "libelle": "X"})").statut, 404);
  // Must stay at the end of the test: from here on, the société's own administrator is refused.
  donner_a_un_autre_cabinet();
  rep = poster_json(api, R"({"societe_id": )" + sid + R"(, "numero": "4020", "libelle": "X"})");
  EXPECT_EQ(rep.statut, 403);
  EXPECT_EQ(nlohmann::json::parse(rep.corps)["error"], "Accès non autorisé");
}

TEST_F(Plan, ParentsPossiblesPourUnNumeroEnCoursDeSaisie) {
  auto b = compte("40120000", "Fournisseurs étrangers", true);
  auto inactif = compte("40130000", "Inactif", true);
  fichier().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, inactif});
  const std::string api = "/api/plan-comptable/parents-possibles?societe_id=" + std::to_string(id) + "&numero=";
  // Fetches an address, checks its status and returns the parsed body. Refusals are JSON too, so
  // the same helper serves them with another expected status.
  auto lire_json = [&](const std::string& q, int statut = 200) {
    auto r = c.get(q, {{"X-Requested-With", "XMLHttpRequest"}});
    EXPECT_EQ(r.statut, statut) << q;
    return nlohmann::json::parse(r.corps);
  };
  // Accounts numbered 40… may be auxiliary, but two characters are too few to choose parents: the
  // list is empty although 40100000 begins with "40".
  EXPECT_EQ(lire_json(api + "40"), (nlohmann::json{{"success", true}, {"can_be_auxiliary", true}, {"parents", nlohmann::json::array()}}));
  // Typing 4011 offers the collectives beginning with 401, so 40120000 is proposed even though it
  // does not begin with 4011. The inactive 40130000 is left out, unlike in the add form of the
  // page, and the blanks around the number are ignored.
  EXPECT_EQ(lire_json(api + "%204011%20"),
            (nlohmann::json{{"success", true},
                            {"can_be_auxiliary", true},
                            {"parents",
                             {{{"id", c401}, {"numero", "40100000"}, {"libelle", "Fournisseurs"}},
                              {{"id", b}, {"numero", "40120000"}, {"libelle", "Fournisseurs étrangers"}}}}}));
  EXPECT_EQ(lire_json(api + "60"), (nlohmann::json{{"success", true}, {"parents", nlohmann::json::array()}, {"can_be_auxiliary", false}}));
  // One answer covers a société that is not a number, a société of 0 and an absent number.
  const nlohmann::json manquants{{"success", false}, {"error", "Parametres manquants"}};
  EXPECT_EQ(lire_json("/api/plan-comptable/parents-possibles?societe_id=abc&numero=401", 400), manquants);
  EXPECT_EQ(lire_json("/api/plan-comptable/parents-possibles?societe_id=" + std::to_string(id), 400), manquants);
  EXPECT_EQ(lire_json("/api/plan-comptable/parents-possibles?societe_id=0&numero=401", 400), manquants);
  donner_a_un_autre_cabinet();
  EXPECT_EQ(lire_json(api + "401", 403), (nlohmann::json{{"success", false}, {"error", "Acces non autorise"}}));
}

// ------------------------------------------------------------------ pages and search, both databases

// A chart of 120 purchase accounts "60100000" to "60101190" (one labelled "Scierie du Mono"), a
// collective supplier account with 12 auxiliaries, and a marked account of another société of the
// cabinet in the same table.
struct PlanPagine : AvecBaseEnLigne, PlanTest, ::testing::WithParamInterface<db::Dialecte> {
  std::string plan;
  int64_t c401 = 0, ancien_parent = 0, rattache = 0;
  // The order of the base classes matters. They are built in the order listed, so AvecBaseEnLigne
  // is ready before PlanTest receives the settings. GetParam can be called this early because it
  // is a static function of its class.
  PlanPagine()
      : PlanTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : nlohmann::json::object(),
                 "Kora Distribution") {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
    plan = url + "/plan-comptable";
    for (int i = 0; i < 120; ++i) {
      char numero[16];
      // Steps of ten filled to four digits: i = 0 gives 60100000, i = 77 gives 60100770 and i =
      // 119 gives 60101190. Each takes eight characters and a terminator, well within the buffer.
      std::snprintf(numero, sizeof numero, "6010%04d", i * 10);
      compte(numero, i == 77 ? "Scierie du Mono" : "Achat " + std::to_string(i));
    }
    c401 = compte("40100000", "Fournisseurs", true);
    for (int i = 1; i <= 12; ++i) {
      auto a = compte("401100" + std::string(i < 10 ? "0" : "") + std::to_string(i), "Fournisseur " + std::to_string(i));
      fichier().executer("UPDATE comptes SET is_auxiliary = ?, parent_id = ? WHERE id = ?", {true, c401, a});
    }
    // An auxiliary whose parent no longer accepts auxiliaries still names it.
    ancien_parent = compte("70100000", "Ventes anciennement collectives");
    rattache = compte("70110000", "Ventes rattachées");
    fichier().executer("UPDATE comptes SET is_auxiliary = ?, parent_id = ? WHERE id = ?", {true, ancien_parent, rattache});

    auto autre = t.creer_societe(cabinet, "Autre SARL");
    // On the desktop, the rows are read from the first société's own file, so the second société
    // needs a row there under the same id. On-line, the shared database is the one used
    // throughout.
    if (!t.app->en_ligne)
      fichier().executer("INSERT INTO societes (id, cabinet_id, raison_sociale) VALUES (?, ?, 'Autre SARL')", {autre, cabinet});
    // Same number as an account of the first société and a label containing "Scierie", so a list
    // or a search that forgets to filter by société shows it at once.
    Compte k;
    k.societe_id = autre;
    k.numero = "60100000";
    k.libelle = "MARQUEUR-AUTRE Scierie";
    db::inserer(fichier(), db::Portee::societe(autre), k);
  }
  // The accounts of the page, by number, in the order shown.
  std::vector<std::string> numeros(const web::Reponse& r) {
    std::vector<std::string> v;
    const std::string marque = "<td class=\"font-monospace\">";
    for (auto p = r.corps.find(marque); p != std::string::npos; p = r.corps.find(marque, p + 1)) {
      auto debut = p + marque.size();
      v.push_back(r.corps.substr(debut, r.corps.find('<', debut) - debut));
    }
    return v;
  }
};

TEST_P(PlanPagine, PagesDeCinquanteComptesDansLOrdreDesNumeros) {
  // 135 accounts of the société: 50, 50 and 35.
  struct Cas {
    std::string requete;
    std::string premier, dernier;
    std::size_t nombre;
    std::string page;
  };
  // Worked out from the order of the numbers: page 1 holds the collective, its 12 auxiliaries and
  // 37 purchase accounts, up to i = 36, or 60100360. Page 2 takes the next 50, up to 60100860.
  // Page 3 has the last 33 and the two sales accounts, 35 in all. A page past the end shows the
  // last one; zero, a negative number or a text shows the first.
  for (const auto& k : std::vector<Cas>{{"", "40100000", "60100360", 50, "Page 1 / 3"},
                                        {"?page=1", "40100000", "60100360", 50, "Page 1 / 3"},
                                        {"?page=2", "60100370", "60100860", 50, "Page 2 / 3"},
                                        {"?page=3", "60100870", "70110000", 35, "Page 3 / 3"},
                                        {"?page=99", "60100870", "70110000", 35, "Page 3 / 3"},
                                        {"?page=0", "40100000", "60100360", 50, "Page 1 / 3"},
                                        {"?page=-2", "40100000", "60100360", 50, "Page 1 / 3"},
                                        {"?page=abc", "40100000", "60100360", 50, "Page 1 / 3"}}) {
    SCOPED_TRACE(k.requete);
    auto r = c.get(plan + k.requete);
    ASSERT_EQ(r.statut, 200);
    auto v = numeros(r);
    ASSERT_EQ(v.size(), k.nombre);
    EXPECT_EQ(v.front(), k.premier);
    EXPECT_EQ(v.back(), k.dernier);
    EXPECT_TRUE(montre(r, k.page));
    EXPECT_TRUE(montre(r, "135 compte(s)"));
    EXPECT_FALSE(montre(r, "MARQUEUR-AUTRE"));
  }
  auto r = c.get(plan + "?page=2");
  // The middle page is the one that must link both ways.
  EXPECT_TRUE(montre(r, plan + "?page=1"));
  EXPECT_TRUE(montre(r, plan + "?page=3"));

  // The collective account names its first ten auxiliaries and tells of the others; the add form
  // offers it, whatever the page.
  r = c.get(plan);
  EXPECT_TRUE(montre(r, "(40110001 40110002 40110003 40110004 40110005 40110006 40110007 40110008 40110009 40110010 …)"));
  EXPECT_NE(r.corps.find("<optgroup label=\"401\">"), std::string::npos);
  EXPECT_TRUE(montre(r, "↳ 40100000"));
  r = c.get(plan + "?page=3");
  EXPECT_TRUE(montre(r, "40100000 — Fournisseurs"));
  // The auxiliary whose parent left the collectives still shows it, and its modify form keeps it.
  EXPECT_TRUE(montre(r, "↳ 70100000"));
  // The parent is not collective, so the usual choice would not offer it. Without this selected
  // option, saving the form would no longer send the link that the account has.
  EXPECT_NE(r.corps.find("<option value=\"" + std::to_string(ancien_parent) + "\" selected>70100000"), std::string::npos);
}

TEST_P(PlanPagine, RechercheSurTouteLaSociete) {
  struct Cas {
    std::string q;
    std::vector<std::string> trouves;
  };
  // The expected numbers come in display order. The page asked for is the first, so finding
  // 60100770, which lies on page 2 of the full list, shows that the search covers the whole chart
  // and not the page on screen.
  for (const auto& k : std::vector<Cas>{
           {"scierie", {"60100770"}},                  // part of the label, any case, on the second page
           {"%20SCIERIE%20du%20", {"60100770"}},       // blanks around ignored
           {"6010115", {"60101150"}},                  // beginning of the number
           {"7011", {"70110000"}},
           {"401100", {"40110001", "40110002", "40110003", "40110004", "40110005", "40110006", "40110007",
                       "40110008", "40110009", "40110010", "40110011", "40110012"}},
           {"%25", {}},                                // wildcards are letters
           {"_", {}},
           {"MARQUEUR", {}}}) {                        // another société's account
    SCOPED_TRACE(k.q);
    auto r = c.get(plan + "?q=" + k.q);
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(numeros(r), k.trouves);
    EXPECT_TRUE(montre(r, std::to_string(k.trouves.size()) + " compte(s) trouvé(s)"));
    EXPECT_EQ(montre(r, "Aucun compte ne correspond à la recherche."), k.trouves.empty());
    // The full "MARQUEUR-AUTRE" is looked for because the page shows the searched words again in
    // its search box. "MARQUEUR" alone would be found there in the last case even with no account
    // listed.
    EXPECT_FALSE(montre(r, "MARQUEUR-AUTRE"));
  }
  // A search over several pages keeps its words in the page links.
  auto r = c.get(plan + "?q=achat&page=2");
  // 119 of the 120 purchase accounts are labelled "Achat …", the other being the sawmill. That
  // makes pages of 50, 50 and 19.
  EXPECT_EQ(numeros(r).size(), 50u);
  EXPECT_TRUE(montre(r, "Page 2 / 3"));
  EXPECT_TRUE(montre(r, "119 compte(s) trouvé(s)"));
  EXPECT_TRUE(montre(r, plan + "?q=achat&page=3"));
  EXPECT_TRUE(montre(r, "value=\"achat\""));

  // An account modified from a page of a search comes back to that page; the form says which.
  EXPECT_NE(r.corps.find("<input type=\"hidden\" name=\"page\" value=\"2\">"), std::string::npos);
  auto scierie = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '60100770'", {id});
  // The account is reached by id, so it need not match the search sent with it. The search comes
  // back trimmed and after the page in the address; an empty search and a page that is not a
  // number are both dropped, as the next post shows.
  r = poster(plan + "/modifier/" + std::to_string(scierie), {{"libelle", "Scierie du Mono SA"}, {"q", " achat "}, {"page", "2"}});
  EXPECT_TRUE(location(r).ends_with(plan + "?page=2&q=achat")) << location(r);
  r = poster(plan + "/modifier/" + std::to_string(scierie), {{"libelle", "Scierie du Mono SA"}, {"q", ""}, {"page", "x"}});
  EXPECT_TRUE(location(r).ends_with(plan)) << location(r);
}

// Runs each PlanPagine test once per database, and the last argument gives the runs a readable
// suffix in place of an index.
INSTANTIATE_TEST_SUITE_P(Dialectes, PlanPagine, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         [](const auto& i) { return i.param == db::Dialecte::PostgreSQL ? "PostgreSQL" : "SQLite"; });

// ------------------------------------------------------------------ downloads

struct ExportPlan : PlanTest {
  // The name is chosen for the downloads: an accent on the first letter, an ampersand, and more
  // than 20 characters so that the file name has to be cut. The chart starts empty.
  ExportPlan() : PlanTest("Établissements Kora & Fils SARL") {}
};

TEST_F(ExportPlan, FormatsNomEtCompteVide) {
  auto r = c.get(url + "/plan-comptable/exporter?format=excel");
  EXPECT_TRUE(location(r).ends_with(url + "/plan-comptable"));
  // With no account, there is no empty document: the user goes back to the chart with a message,
  // for the workbook as for the default format.
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Aucun compte à exporter"});
  r = c.get(url + "/plan-comptable/exporter");
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Aucun compte à exporter"});

  compte("60100000", "Achats");
  struct Cas {
    std::string requete, type;
  };
  // The workbook is given for the exact word "excel" in lower case. Any other value tried here,
  // even "Excel" or "xlsx", gives the PDF instead of an error.
  for (const auto& k : std::vector<Cas>{{"", "application/pdf"},
                                        {"?format=pdf", "application/pdf"},
                                        {"?format=Excel", "application/pdf"},
                                        {"?format=xlsx", "application/pdf"},
                                        {"?format=", "application/pdf"},
                                        {"?format=excel", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}}) {
    auto rep = c.get(url + "/plan-comptable/exporter" + k.requete);
    EXPECT_EQ(rep.statut, 200) << k.requete;
    EXPECT_EQ(rep.type_media(), k.type) << k.requete;
  }
  // 20 characters, not bytes: "Établissements Kora " ends with its space.
  r = c.get(url + "/plan-comptable/exporter?format=excel");
  // The name is sent twice: a plain ASCII form, from which the "É" is dropped, and a UTF-8 form
  // where it is encoded as %C3%89. The space left at the end of the cut name does not appear
  // before the extension.
  EXPECT_EQ(r.entetes.valeur("Content-Disposition"),
            "attachment; filename=\"plan_comptable_tablissements Kora.xlsx\"; "
            "filename*=UTF-8''plan_comptable_%C3%89tablissements%20Kora.xlsx");
}

TEST_F(ExportPlan, LeClasseurEtLePdfRelus) {
  auto c401 = compte("40100000", "Fournisseurs", true);
  auto aux = compte("40110000", "Fournisseur Awa", false);
  fichier().executer("UPDATE comptes SET is_auxiliary = ?, parent_id = ?, ifu = '3201900' WHERE id = ?", {true, c401, aux});
  auto sans_case = compte("40120000", "Parent sans case");
  // Has a parent but not the auxiliary mark. The workbook must leave its "Auxiliaire de" cell
  // empty, so the link alone is not enough.
  fichier().executer("UPDATE comptes SET parent_id = ? WHERE id = ?", {c401, sans_case});
  auto c421 = compte("42100000", "Personnel");
  // An account of class 42 with an IFU in the database. Neither download may show it: the
  // workbook's cell must be empty, and "555" must not appear in the PDF's text.
  fichier().executer("UPDATE comptes SET ifu = '555', type_compte = 'Passif', cycle = 'personnel' WHERE id = ?", {c421});
  auto c411 = compte("411", "Client court");
  // Inactive accounts are exported like the others, and this one keeps its IFU since its number
  // begins with 41.
  fichier().executer("UPDATE comptes SET est_actif = ?, ifu = '41' WHERE id = ?", {false, c411});
  compte("5", "Classe cinq");
  fichier().executer("UPDATE comptes SET type_compte = 'Passif', cycle = 'achats_fournisseurs' WHERE id IN (?, ?)", {c401, aux});

  // One folder can serve the tools in turn because the workbook check, the CSV conversion and the
  // PDF check write their files under different names.
  Dossier d;
  auto x = c.get(url + "/plan-comptable/exporter?format=excel");
  ASSERT_EQ(x.statut, 200);
  // In the script, rows[0] is the header, so rows[n] is the nth account in byte order of the
  // numbers: 411 comes before 42100000, and 5 is last. Account numbers must be text cells, as a
  // spreadsheet would otherwise treat them as quantities. Colours are compared by their ending
  // because openpyxl may put an alpha component first.
  verifier_classeur(d, x.corps, R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['Plan comptable'], wb.sheetnames
ws = wb['Plan comptable']
rows = [[c.value for c in r] for r in ws.iter_rows()]
assert rows[0] == ['N° Compte', 'Libellé', 'Type', 'Cycle', 'Auxiliaire de', 'IFU'], rows[0]
assert [r[0] for r in rows[1:]] == ['40100000', '40110000', '40120000', '411', '42100000', '5'], rows
assert rows[2] == ['40110000', 'Fournisseur Awa', 'Passif', 'achats_fournisseurs', '40100000 — Fournisseurs', '3201900'], rows[2]
assert rows[3][4] is None and rows[3][1] == 'Parent sans case', rows[3]
assert rows[4][5] == '41' and rows[5][5] is None, (rows[4], rows[5])
assert rows[6][2] is None and rows[6][3] is None, rows[6]
assert all(ws.cell(row=i, column=1).data_type == 's' for i in range(2, 8))
assert ws.freeze_panes == 'A2', ws.freeze_panes
h = ws['A1']
assert h.font.b and h.font.color.rgb.endswith('FFFFFF') and h.fill.fgColor.rgb.endswith('1A365D'), h.fill.fgColor.rgb
assert h.alignment.horizontal == 'center' and h.border.left.style == 'thin' and h.border.left.color.rgb.endswith('CBD5E0')
assert ws['B3'].alignment.horizontal == 'left' and ws['B3'].alignment.vertical == 'center' and ws['B3'].border.top.style == 'thin'
assert ws['B3'].fill.fill_type is None and ws['B3'].number_format == 'General'
assert abs(ws.column_dimensions['B'].width - 46) < 1 and abs(ws.column_dimensions['F'].width - 16) < 1
assert ws.auto_filter.ref is None
)PY");
  auto csv = csv_libreoffice(d, x.corps);
  // An empty text means that LibreOffice is absent and the comparison is skipped. Otherwise the
  // row of the auxiliary must come out whole, with the accent and the dash intact.
  if (!csv.empty()) EXPECT_NE(csv.find("40110000,Fournisseur Awa,Passif,achats_fournisseurs,40100000 — Fournisseurs,3201900"), std::string::npos) << csv;

  auto p = c.get(url + "/plan-comptable/exporter");
  ASSERT_EQ(p.statut, 200);
  EXPECT_EQ(p.entetes.valeur("Content-Disposition"),
            "attachment; filename=\"plan_comptable_tablissements Kora.pdf\"; "
            "filename*=UTF-8''plan_comptable_%C3%89tablissements%20Kora.pdf");
  auto texte = texte_pdf(d, p.corps);
  if (!texte.empty()) {
    // The société's name is put in capitals in the title, accented letter included, and the
    // ampersand must be printed as it is.
    EXPECT_NE(texte.find("PLAN COMPTABLE — ÉTABLISSEMENTS KORA & FILS SARL"), std::string::npos) << texte;
    // The PDF shows the link beside the label and gives the parent's number alone, where the
    // workbook has a separate column with number and label.
    EXPECT_NE(texte.find("Fournisseur Awa (↳ rattaché à 40100000)"), std::string::npos) << texte;
    EXPECT_NE(texte.find("3201900"), std::string::npos);
    EXPECT_EQ(texte.find("555"), std::string::npos);
    EXPECT_NE(texte.find("Classe cinq"), std::string::npos);
    EXPECT_NE(texte.find("—"), std::string::npos);
    // Same byte order as in the workbook: 411 is printed before 42100000.
    EXPECT_LT(texte.find("Client court"), texte.find("Personnel"));
  }
}

}  // namespace
