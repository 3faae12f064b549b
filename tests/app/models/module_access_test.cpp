// The module catalogue, the visibility of modules and menu groups for a user on a société, and
// the module guard of the blueprints.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/socle/config.hpp"
#include "app/db/connexion.hpp"
#include "app/societes/module_access.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using sorvane::test::AppTest;
using sorvane::test::Client;

namespace {

// Follows the access rules from the static catalogue up to HTTP answers. The first tests check the
// shape of the keys and the expansion of the virtual one. The AccesModules fixture then builds an
// application whose routes call peut_voir_module, groupe_visible and verrouiller_module, writes
// blocked keys straight into a société's SQLite file and observes the effect through a client.
// Blocks must be written before the request that should see them, and they take effect once the
// client is logged in with a société. The last test asks for a page that the fixture does not
// register itself.
TEST(CatalogueModules, groupes_index_et_cles_virtuelles) {
  std::vector<std::string> groupes;
  for (const auto& g : MODULES) groupes.push_back(g.cle);
  // The order counts too: MODULES.back() below relies on "edition" being the last group.
  EXPECT_EQ(groupes, (std::vector<std::string>{"tenue", "facturation", "stock", "paie", "revision", "cloture",
                                               "parametres", "edition"}));

  const auto& index = index_catalogue();
  // The index maps a key to its group, and a group key to itself. Adding a key to the catalogue or
  // removing one changes this count.
  EXPECT_EQ(index.size(), 39u);
  std::size_t plus_longue = 0;
  for (const auto& g : MODULES)
    for (const auto& s : g.sous_modules) {
      EXPECT_EQ(s.cle.rfind(g.cle + ".", 0), 0u) << s.cle;
      plus_longue = std::max(plus_longue, s.cle.size());
    }
  // Keys are stored in a column of 50 characters, as the table made by `bloquer` shows, so the
  // longest one fits.
  EXPECT_EQ(plus_longue, 25u);
  EXPECT_EQ(index.at("revision"), "revision");
  EXPECT_EQ(index.at("cloture.fnp"), "cloture");
  // The virtual key stands for the six child states and is not a catalogue entry, so code that
  // looks a key up in the index has to treat it apart.
  EXPECT_FALSE(index.count(std::string(ETATS_FINANCIERS)));

  const auto& edition = MODULES.back().sous_modules;
  for (auto enfant : ETATS_ENFANTS) {
    auto s = std::find_if(edition.begin(), edition.end(), [&](const SousModule& x) { return x.cle == enfant; });
    ASSERT_NE(s, edition.end()) << enfant;
    EXPECT_EQ(s->libelle.rfind("États \u2014 ", 0), 0u) << s->libelle;
  }
}

TEST(CatalogueModules, etendre_blocages) {
  using S = std::set<std::string>;
  struct Cas {
    S entree, sortie;
  };
  // When the virtual key is present, the six children are added and the key itself is kept, hence
  // seven. Nothing else expands: "edition.etat_gl" adds neither its siblings nor the virtual key,
  // and "cloture" does not bring in its sub-modules. Unknown keys pass through.
  S six(ETATS_ENFANTS.begin(), ETATS_ENFANTS.end());
  S sept = six;
  sept.insert(std::string(ETATS_FINANCIERS));
  for (const auto& [entree, sortie] : {
           Cas{{}, {}},
           Cas{{std::string(ETATS_FINANCIERS)}, sept},
           Cas{{"edition.etat_gl"}, {"edition.etat_gl"}},
           Cas{{"inconnu", "cloture"}, {"inconnu", "cloture"}},
       }) {
    // The copy shows that the expansion is a new set and leaves its input as it was.
    S copie = entree;
    EXPECT_EQ(etendre_blocages(entree), sortie);
    EXPECT_EQ(entree, copie);
  }
}

// An application with a cabinet, an administrator, a user with a right on a société, and
// routes that report visibility and that are guarded by module keys.
class AccesModules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the users and the société need the cabinet's id, and the right needs both
    // the société and the user. The administrator is given no right of his own.
    cab = t.creer_cabinet();
    admin = t.creer_utilisateur(cab, "admin@x.bj", true);
    user = t.creer_utilisateur(cab, "user@x.bj");
    soc = t.creer_societe(cab);
    t.donner_acces(soc, user, cab);
    auto& app = *t.app;
    // The guard redirects here when it refuses a page, so the route has to exist.
    app.route("/dashboard", "societes.dashboard", [](web::Contexte&) { return web::Reponse::texte("tableau"); });
    // ?modules=a,b&groupes=c,d&societe=n  →  {"a": true, ..., "groupe:c": false, ...}
    app.route("/_visibilite", "_visibilite", [](web::Contexte& ctx) {
      nlohmann::json r = nlohmann::json::object();
      std::optional<int64_t> sid;
      if (auto s = ctx.req.args.get("societe")) sid = std::stoll(*s);
      auto liste = [&](const char* nom) {
        std::vector<std::string> v;
        std::string t = ctx.req.args.get(nom).value_or("");
        // The end of the text closes the last item, and an absent or empty parameter gives an
        // empty list. For "a,b" the start `d` takes the values 0, 2 and 4, which yields "a" and
        // "b" and then ends the loop.
        for (std::size_t d = 0; d < t.size();) {
          auto f = t.find(',', d);
          if (f == std::string::npos) f = t.size();
          v.push_back(t.substr(d, f - d));
          d = f + 1;
        }
        return v;
      };
      // Groups get a prefix because one key can be asked for both as a module and as a group, and
      // the answers can differ: with the six sub-modules of "cloture" blocked, the module is
      // visible and the group is not.
      for (const auto& m : liste("modules")) r[m] = peut_voir_module(ctx, m, sid);
      for (const auto& g : liste("groupes")) r["groupe:" + g] = groupe_visible(ctx, g, sid);
      return web::Reponse::json(r);
    });
    // One guarded blueprint per key, under /societes/<id>/<key>/page.
    for (auto [nom, cle] : std::vector<std::pair<std::string, std::string>>{
             {"bp_cloture", "cloture"}, {"bp_fnp", "cloture.fnp"}, {"bp_immo", "cloture.immo"}, {"bp_inconnu", "inconnu"}}) {
      web::Blueprint bp(nom, "/societes/<int:societe_id>/" + cle);
      bp.route("/page", "page", [](web::Contexte&) { return web::Reponse::texte("vue"); }, {"GET", "POST"});
      // The guard runs before the view and returns an optional answer: an empty one lets the view
      // run, a filled one takes its place. `cle` is captured by value because the loop variable is
      // gone when a request arrives.
      bp.avant([cle](web::Contexte& ctx) { return verrouiller_module(ctx, cle); });
      app.enregistrer_blueprint(bp);
    }
    app.route("/hors_societe/cloture", "hors_societe",
              [](web::Contexte& ctx) {
                // No société appears in this path, so the guard is also exercised where the URL
                // does not name one. Called by hand, its answer has to be returned explicitly.
                if (auto r = verrouiller_module(ctx, "cloture")) return *r;
                return web::Reponse::texte("vue");
              });
  }

  // Replaces the user's blocks in the société's file.
  void bloquer(int64_t uid, std::vector<std::string> cles, std::optional<int64_t> societe = std::nullopt) {
    // The local `soc` hides the member of the same name, so the file opened and the societe_id
    // written in the rows belong to the same société.
    int64_t soc = societe.value_or(this->soc);
    // Opens the société's file by the path the application's configuration gives and writes to it
    // directly, so the next request finds the rows without any application route being involved.
    auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, soc));
    auto c = base->emprunter();
    // The table may be missing from a fresh file, and IF NOT EXISTS lets a test call this helper
    // several times.
    c->executer(
        "CREATE TABLE IF NOT EXISTS acces_modules_bloques (id INTEGER PRIMARY KEY AUTOINCREMENT, societe_id INTEGER "
        "NOT NULL, utilisateur_id INTEGER NOT NULL, module_cle VARCHAR(50) NOT NULL, bloque_le DATETIME, "
        "bloque_par_id INTEGER)");
    // The old rows go first, so an empty list means no block at all. Rows of other users stay.
    c->executer("DELETE FROM acces_modules_bloques WHERE utilisateur_id = ?", {uid});
    for (const auto& k : cles)
      c->executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                  {soc, uid, k});
  }

  nlohmann::json visibilite(Client& c, const std::string& modules, const std::string& groupes = "",
                            std::optional<int64_t> societe = std::nullopt) {
    std::string q = "/_visibilite?modules=" + modules + "&groupes=" + groupes;
    if (societe) q += "&societe=" + std::to_string(*societe);
    auto r = c.get(q);
    // A fatal assertion needs a function returning void, so this one is not fatal. A body that is
    // not JSON then makes the parse throw.
    EXPECT_EQ(r.statut, 200) << r.corps;
    return nlohmann::json::parse(r.corps);
  }

  AppTest t;
  int64_t cab = 0, admin = 0, user = 0, soc = 0;
};

TEST_F(AccesModules, visibilite_selon_les_blocages) {
  const std::string cloture = "cloture,cloture.immo,cloture.rapprochement,cloture.fnp,cloture.fae,cloture.cca,cloture.pca";
  struct Cas {
    const char* nom;
    std::vector<std::string> blocages;
    std::string modules, groupes;
    nlohmann::json attendu;
  };
  // Blocking a group hides its sub-modules, while blocking a sub-module hides that one alone. A
  // group entry also disappears when all its sub-modules are blocked, although its own key stays
  // visible; "revision" has none, so its own key decides. The virtual key, once stored, hides the
  // six states but not "edition.liasse". In the other direction it stays visible while one state
  // remains: with five of the six blocked, it still answers true.
  const std::vector<Cas> cas{
      {"sans blocage", {}, "tenue.saisie,revision,edition.etats_financiers,inconnu", "tenue,revision,inexistant",
       {{"tenue.saisie", true}, {"revision", true}, {"edition.etats_financiers", true}, {"inconnu", false},
        {"groupe:tenue", true}, {"groupe:revision", true}, {"groupe:inexistant", false}}},
      {"groupe cloture", {"cloture"}, cloture, "cloture,tenue",
       {{"cloture", false}, {"cloture.immo", false}, {"cloture.rapprochement", false}, {"cloture.fnp", false},
        {"cloture.fae", false}, {"cloture.cca", false}, {"cloture.pca", false}, {"groupe:cloture", false},
        {"groupe:tenue", true}}},
      {"FNP seul", {"cloture.fnp"}, "cloture,cloture.fnp,cloture.immo", "cloture",
       {{"cloture", true}, {"cloture.fnp", false}, {"cloture.immo", true}, {"groupe:cloture", true}}},
      {"six sous-modules sans le groupe",
       {"cloture.immo", "cloture.rapprochement", "cloture.fnp", "cloture.fae", "cloture.cca", "cloture.pca"},
       "cloture", "cloture", {{"cloture", true}, {"groupe:cloture", false}}},
      {"clé virtuelle stockée", {"edition.etats_financiers"},
       "edition.etats_financiers,edition.etat_gl,edition.etat_balance,edition.etat_journal,edition.etat_sig,"
       "edition.etat_bilan,edition.etat_tft,edition.liasse",
       "edition",
       {{"edition.etats_financiers", false}, {"edition.etat_gl", false}, {"edition.etat_balance", false},
        {"edition.etat_journal", false}, {"edition.etat_sig", false}, {"edition.etat_bilan", false},
        {"edition.etat_tft", false}, {"edition.liasse", true}, {"groupe:edition", true}}},
      {"cinq états sur six", {"edition.etat_gl", "edition.etat_balance", "edition.etat_journal", "edition.etat_sig",
                              "edition.etat_bilan"},
       "edition.etats_financiers,edition.etat_tft,edition.etat_gl", "",
       {{"edition.etats_financiers", true}, {"edition.etat_tft", true}, {"edition.etat_gl", false}}},
      {"révision sans sous-module", {"revision", "clé_inconnue"}, "revision,tenue.saisie", "revision",
       {{"revision", false}, {"tenue.saisie", true}, {"groupe:revision", false}}},
  };
  Client c(*t.app);
  // One session serves all the cases. The rows are replaced between requests, so blocks have to be
  // read again for a request and not kept from the login.
  t.connecter(c, user, soc);
  for (const auto& k : cas) {
    bloquer(user, k.blocages);
    EXPECT_EQ(visibilite(c, k.modules, k.groupes), k.attendu) << k.nom;
  }
}

TEST_F(AccesModules, administrateur_jamais_bloque_mais_cle_inconnue_invisible) {
  // The rows do exist for the administrator, so the test shows that they are ignored and not
  // merely missing.
  bloquer(admin, {"cloture", "edition.etats_financiers", "revision"});
  Client c(*t.app);
  t.connecter(c, admin, soc);
  EXPECT_EQ(visibilite(c, "cloture,cloture.fnp,edition.etats_financiers,revision,inconnu", "cloture"),
            (nlohmann::json{{"cloture", true}, {"cloture.fnp", true}, {"edition.etats_financiers", true},
                            {"revision", true}, {"inconnu", false}, {"groupe:cloture", true}}));
  EXPECT_EQ(c.get("/societes/" + std::to_string(soc) + "/cloture/page").corps, "vue");
  // An unknown key closes the page even to the administrator, where the blocked but known key
  // above lets him in.
  EXPECT_EQ(c.get("/societes/" + std::to_string(soc) + "/inconnu/page").statut, 302);
}

TEST_F(AccesModules, sans_societe_connue_aucun_blocage_et_anonyme_ne_voit_rien) {
  bloquer(user, {"cloture"});
  Client anonyme(*t.app);
  // Without a user the answer is false even for keys of the catalogue that nobody has blocked.
  EXPECT_EQ(visibilite(anonyme, "tenue.saisie", "tenue"), (nlohmann::json{{"tenue.saisie", false}, {"groupe:tenue", false}}));

  // Logged in without a société in the session: every key of the catalogue is visible.
  Client c(*t.app);
  t.connecter(c, user);
  // The block on "cloture" is in the file, but with no société in the session it is not applied.
  // Membership of the catalogue alone decides, so "inconnu" stays invisible.
  EXPECT_EQ(visibilite(c, "cloture,inconnu"), (nlohmann::json{{"cloture", true}, {"inconnu", false}}));
  EXPECT_EQ(c.get("/hors_societe/cloture").corps, "vue");
}

TEST_F(AccesModules, la_societe_passee_decide_seulement_si_les_blocages_s_appliquent) {
  bloquer(user, {"cloture"});
  Client c(*t.app);
  t.connecter(c, user, soc);
  // Another société id given: the rows still come from the file bound for the request.
  EXPECT_EQ(visibilite(c, "cloture", "", soc + 1000), (nlohmann::json{{"cloture", false}}));
}

TEST_F(AccesModules, le_garde_refuse_page_et_script_et_laisse_passer_le_reste) {
  bloquer(user, {"cloture.fnp"});
  const std::string base = "/societes/" + std::to_string(soc);

  Client anonyme(*t.app);
  // The guard does not treat a visitor without a login as blocked, unlike peut_voir_module, which
  // answers false to him.
  EXPECT_EQ(anonyme.get(base + "/cloture.fnp/page").corps, "vue") << "l'anonyme passe : la vue décide";

  Client c(*t.app);
  t.connecter(c, user, soc);
  // A blocked sub-module closes neither its sibling nor the page of its group.
  EXPECT_EQ(c.get(base + "/cloture.immo/page").corps, "vue");
  EXPECT_EQ(c.get(base + "/cloture/page").corps, "vue");

  auto page = c.get(base + "/cloture.fnp/page");
  EXPECT_EQ(page.statut, 302);
  // Comparing from the last slash makes the check hold for an absolute as well as a relative
  // Location.
  EXPECT_EQ(page.entetes.valeur("Location").substr(page.entetes.valeur("Location").rfind('/')), "/dashboard");
  // The refusal left its message in the session, and it waits there until this route reads it. The
  // JSON is a list of pairs, category first and text second.
  t.app->route("/_flashes", "_flashes", [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
  EXPECT_EQ(nlohmann::json::parse(c.get("/_flashes").corps),
            nlohmann::json::array({nlohmann::json::array({"danger", "Vous n'avez pas accès au module « FNP » sur cette société."})}));

  // Any one of these headers marks the request as sent by a script: X-Requested-With, or a JSON
  // content type, including one with a +json suffix and a charset after it. The answer is then 403
  // with a JSON body, since a script could not make use of a redirect to a page.
  for (const auto& entetes : std::vector<std::map<std::string, std::string>>{
           {{"X-Requested-With", "XMLHttpRequest"}},
           {{"Content-Type", "application/json"}},
           {{"Content-Type", "application/vnd.api+json; charset=utf-8"}}}) {
    web::Requete r;
    r.methode = "POST";
    r.chemin = base + "/cloture.fnp/page";
    r.corps = "{}";
    for (const auto& [k, v] : entetes) r.entetes.ajouter(k, v);
    auto rep = c.envoyer(r);
    EXPECT_EQ(rep.statut, 403) << entetes.begin()->second;
    EXPECT_EQ(nlohmann::json::parse(rep.corps), (nlohmann::json{{"error", "Accès non autorisé au module « FNP »."}}));
  }
}

// A bookmark or the Back button brings a module page of a société that is not the one open for
// the request: the guard sends to that société's entry page, as the page itself would, and never
// decides on another société's blocks.
TEST_F(AccesModules, page_de_module_d_une_societe_non_ouverte_mene_a_son_entree) {
  // The user has a right on both sociétés, so a redirect below cannot come from a lack of access.
  int64_t autre = t.creer_societe(cab, "Autre");
  t.donner_acces(autre, user, cab);
  bloquer(user, {"parametres"});  // blocked on `soc` only
  auto page = [](int64_t id) { return "/societes/" + std::to_string(id) + "/plan-comptable"; };
  auto entree = [](int64_t id) { return "/societes/" + std::to_string(id) + "/entrer"; };
  auto vers = [](const web::Reponse& r, const std::string& chemin) { return r.entetes.valeur("Location").ends_with(chemin); };
  // The entry carries the page asked for, shown once the société is open.
  auto entree_puis_page = [&](int64_t id) {
    // The requested path travels as a query value, so its slashes are encoded. For id 2 the whole
    // is /societes/2/entrer?suite=%2Fsocietes%2F2%2Fplan-comptable.
    return entree(id) + "?suite=%2Fsocietes%2F" + std::to_string(id) + "%2Fplan-comptable";
  };

  Client c(*t.app);
  t.connecter(c, user);
  auto r = c.get(page(autre));
  ASSERT_EQ(r.statut, 302) << "aucune société ouverte : " << r.corps;
  EXPECT_TRUE(vers(r, entree_puis_page(autre))) << r.entetes.valeur("Location");

  // Visiting the entry opens `soc`, whose block on "parametres" is now in force. A guard that
  // judged by the open société would send to /dashboard here instead of to the entry of `autre`.
  c.get(entree(soc));
  r = c.get(page(autre));
  ASSERT_EQ(r.statut, 302) << "une autre société ouverte : " << r.corps;
  EXPECT_TRUE(vers(r, entree_puis_page(autre))) << "les blocages de la société ouverte ne décident pas pour une autre";

  // Entering `autre` replaces the open société, and without a block there the page is served.
  // Going back to `soc` in the same session brings its block back into force, which shows that the
  // page falls under "parametres".
  c.get(entree(autre));
  EXPECT_EQ(c.get(page(autre)).statut, 200);
  c.get(entree(soc));
  r = c.get(page(soc));
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(vers(r, "/dashboard")) << "une fois la société ouverte, son blocage s'applique";
}

}  // namespace
