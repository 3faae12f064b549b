// Who may change a société's card and its fiscal years: the « Paramètres » group of his module
// rights (administrators always), checked on every page and post of those forms, the buttons
// shown only to those who may use them; and the société and module rights an administrator
// grants or withdraws, written to the audit journal; the payroll's parameters kept by the payroll
// right, a blocked module's refusal, the wizard's payroll clerk. On both databases.
#include "app/cadre/decorators.hpp"
#include "app/socle/config.hpp"
#include "app/societes/module_access.hpp"
#include "tests/app/societes/outils_societes.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

using Champs = std::vector<std::pair<std::string, std::string>>;

struct DroitsParametres : AvecBaseEnLigne, SocietesTest, ::testing::WithParamInterface<db::Dialecte> {
  int64_t id = 0, exercice = 0;
  // `collab` sees only the entry module; `parametreur` also the journals, one sub-module of
  // « Paramètres ».
  int64_t parametreur = 0;
  std::string url;

  DroitsParametres() : SocietesTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : json::object()) {}

  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
    id = t.creer_societe(cabinet, "Sika");
    url = "/societes/" + std::to_string(id);
    exercice = fichier().scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {id});
    parametreur = t.creer_utilisateur(cabinet, "param@cabinet.bj");
    t.donner_acces(id, collab, cabinet);
    t.donner_acces(id, parametreur, cabinet);
    modules(collab, {"tenue.saisie"});
    modules(parametreur, {"tenue.saisie", "parametres.journaux"});
  }
  ~DroitsParametres() override {
    fichier_.reset();
    if (base_fichier_) base_fichier_->fermer();
  }

  // The société's rows: its file on the desktop, the shared database on-line.
  db::Connexion& fichier() {
    if (t.app->en_ligne) return t.central();
    if (!fichier_) {
      base_fichier_ = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
      fichier_ = std::make_unique<db::Emprunt>(base_fichier_->emprunter());
    }
    return **fichier_;
  }

  std::shared_ptr<db::Base> base_fichier_;
  std::unique_ptr<db::Emprunt> fichier_;

  web::Reponse poster(Client& c, const std::string& chemin, const Champs& champs) {
    web::Requete req;
    req.methode = "POST";
    req.chemin = chemin;
    for (const auto& [k, v] : champs) req.form.ajouter(k, v);
    return c.envoyer(req);
  }
  Client en_tant_que(int64_t uid) {
    Client c(*t.app);
    t.connecter(c, uid, id);
    return c;
  }
  // The administrator ticks exactly `cles` for the user on the société's module-rights page.
  void modules(int64_t uid, const std::vector<std::string>& cles) {
    Client a = en_tant_que(admin);
    Champs champs;
    for (const auto& k : cles) champs.emplace_back("modules[]", k);
    auto r = poster(a, url + "/acces/modules/" + std::to_string(uid), champs);
    ASSERT_TRUE(location(r).ends_with(url + "/acces"));
  }

  // The card and the years as stored.
  std::string etat() {
    std::string s = fichier().scalaire<std::string>("SELECT raison_sociale FROM societes WHERE id = ?", {id});
    for (const auto& l : fichier().lignes(
             "SELECT id, code, date_debut, date_fin FROM exercices WHERE societe_id = ? ORDER BY date_debut, id", {id}))
      s += " | " + l[1].comme<std::string>() + " " + l[2].comme<std::string>() + " " + l[3].comme<std::string>();
    s += " | associés " + std::to_string(fichier().scalaire<int64_t>("SELECT COUNT(*) FROM associes WHERE societe_id = ?", {id}));
    return s;
  }
  bool assistant_en_cours(Client& c) { return session_de(c).contains("mod_" + std::to_string(id) + "_s1"); }

  struct Route {
    std::string methode, chemin;
    Champs champs;
  };
  std::vector<Route> routes_protegees() {
    const std::string e = url + "/exercices/" + std::to_string(exercice);
    return {
        {"GET", url + "/modifier", {}},
        {"GET", url + "/modifier/etape2", {}},
        {"GET", url + "/modifier/etape3", {}},
        {"GET", url + "/modifier/finaliser", {}},
        {"POST", url + "/modifier", {{"raison_sociale", "Piratée"}, {"forme_juridique", "SARL"}}},
        {"POST", url + "/modifier/etape2",
         {{"action", "ajouter_n_moins_1"}, {"mois_cloture_exercice", "12"}, {"date_cloture_exercice", "31"}}},
        {"POST", url + "/modifier/etape3", {{"capital_social", "5"}, {"assoc_nom[]", "Intrus"}}},
        {"POST", url + "/modifier/finaliser", {}},
        {"POST", url + "/exercices/ajouter-n-moins-1", {{"choix_premier_exercice", "standard"}}},
        {"POST", url + "/exercices/ajouter-n-plus-1", {}},
        {"POST", url + "/exercices/definir-premier", {{"exercice_n_debut", "2020-01-01"}, {"exercice_n_fin", "2020-12-31"}}},
        {"POST", url + "/exercices/pousser-debut", {}},
        {"POST", e + "/modifier-periode", {{"nouvelle_date_fin", "2024-06-30"}}},
        {"POST", e + "/supprimer", {}},
    };
  }
  web::Reponse appeler(Client& c, const Route& r) {
    return r.methode == "GET" ? c.get(r.chemin) : poster(c, r.chemin, r.champs);
  }
};

TEST_P(DroitsParametres, SansParametresChaquePageEtChaquePostEstRefuseSansRienChanger) {
  const std::string avant = etat();
  Client c = en_tant_que(collab);
  for (const auto& route : routes_protegees()) {
    SCOPED_TRACE(route.methode + " " + route.chemin);
    auto r = appeler(c, route);
    EXPECT_EQ(r.statut, 302);
    EXPECT_TRUE(location(r).ends_with(url)) << location(r);
    EXPECT_EQ(flashes(c), std::vector<std::string>{REFUS_PARAMETRES});
    EXPECT_EQ(etat(), avant);
    EXPECT_FALSE(assistant_en_cours(c));
  }
  // Closing and reopening stay the administrators'.
  for (const char* action : {"/cloturer", "/declore"}) {
    poster(c, url + "/exercices/" + std::to_string(exercice) + action, {});
    EXPECT_EQ(flashes(c), std::vector<std::string>{"Accès réservé à l'administrateur du cabinet."});
  }
  EXPECT_EQ(etat(), avant);
}

TEST_P(DroitsParametres, AvecParametresOuAdministrateurLesMemesRoutesPassent) {
  for (int64_t uid : {parametreur, admin}) {
    SCOPED_TRACE(uid == admin ? "administrateur" : "collaborateur avec Paramètres");
    Client c = en_tant_que(uid);
    for (const auto& route : routes_protegees()) {
      SCOPED_TRACE(route.methode + " " + route.chemin);
      auto r = appeler(c, route);
      EXPECT_NE(r.statut, 403);
      auto f = flashes(c);
      EXPECT_EQ(std::find(f.begin(), f.end(), REFUS_PARAMETRES), f.end());
    }
  }
}

TEST_P(DroitsParametres, LeCollaborateurAvecParametresModifieLaFicheEtLesExercices) {
  Client c = en_tant_que(parametreur);
  ASSERT_EQ(c.get(url + "/modifier").statut, 200);
  ASSERT_TRUE(location(poster(c, url + "/modifier", {{"raison_sociale", "Sika Nouvelle"}, {"forme_juridique", "SARL"}}))
                  .ends_with(url + "/modifier/etape2"));
  ASSERT_TRUE(location(poster(c, url + "/modifier/etape2",
                              {{"mois_cloture_exercice", "12"}, {"date_cloture_exercice", "31"}, {"devise", "XOF"}}))
                  .ends_with(url + "/modifier/etape3"));
  poster(c, url + "/modifier/etape3", {});
  EXPECT_TRUE(location(poster(c, url + "/modifier/finaliser", {})).ends_with(url));
  EXPECT_EQ(fichier().scalaire<std::string>("SELECT raison_sociale FROM societes WHERE id = ?", {id}), "Sika Nouvelle");

  auto annees = [&] { return fichier().scalaire<int64_t>("SELECT COUNT(*) FROM exercices WHERE societe_id = ?", {id}); };
  poster(c, url + "/exercices/ajouter-n-plus-1", {});
  ASSERT_EQ(annees(), 2);
  int64_t suivant = fichier().scalaire<int64_t>("SELECT MAX(id) FROM exercices WHERE societe_id = ?", {id});
  flashes(c);
  poster(c, url + "/exercices/" + std::to_string(suivant) + "/supprimer", {});
  EXPECT_EQ(annees(), 1);
}

// A right withdrawn while the wizard waits for its confirmation: the confirmation writes nothing.
TEST_P(DroitsParametres, UnDroitRetireEnCoursDAssistantNEnregistreRien) {
  Client c = en_tant_que(parametreur);
  poster(c, url + "/modifier", {{"raison_sociale", "Sika Nouvelle"}, {"forme_juridique", "SARL"}});
  ASSERT_TRUE(assistant_en_cours(c));
  const std::string avant = etat();
  modules(parametreur, {"tenue.saisie"});
  auto r = poster(c, url + "/modifier/finaliser", {});
  EXPECT_TRUE(location(r).ends_with(url)) << location(r);
  EXPECT_EQ(flashes(c), std::vector<std::string>{REFUS_PARAMETRES});
  EXPECT_EQ(etat(), avant);
}

TEST_P(DroitsParametres, LesBoutonsNeSontMontresQuAQuiPeutSEnServir) {
  const std::string e = url + "/exercices/" + std::to_string(exercice);
  struct Cas {
    int64_t uid;
    bool parametrer, cloturer;
  };
  for (const auto& k : {Cas{collab, false, false}, Cas{parametreur, true, false}, Cas{admin, true, true}}) {
    SCOPED_TRACE(k.uid);
    Client c = en_tant_que(k.uid);
    auto r = c.get(url);
    ASSERT_EQ(r.statut, 200);
    for (const std::string& lien : {url + "/modifier\"", url + "/exercices/ajouter-n-plus-1\"", e + "/supprimer\"",
                                    e + "/modifier-periode\""})
      EXPECT_EQ(montre(r, lien), k.parametrer) << lien;
    EXPECT_EQ(montre(r, e + "/cloturer\""), k.cloturer);
  }
  // Without any year, the form that defines the first one follows the same rule.
  fichier().executer("DELETE FROM exercices WHERE societe_id = ?", {id});
  for (const auto& [uid, voit] : {std::pair{collab, false}, std::pair{parametreur, true}}) {
    Client c = en_tant_que(uid);
    EXPECT_EQ(montre(c.get(url), url + "/exercices/definir-premier\""), voit);
  }
}

TEST_P(DroitsParametres, LesDroitsAccordesEtRetiresVontAuJournal) {
  struct Ligne {
    std::string action, cible;
    json details;
    bool operator==(const Ligne&) const = default;
  };
  auto lignes = [&] {
    std::vector<Ligne> out;
    for (const auto& l : t.central().lignes("SELECT action, cible, details, utilisateur_id FROM journal_audit WHERE "
                                            "action LIKE 'acces.%' ORDER BY id")) {
      EXPECT_EQ(l[3].comme<int64_t>(), admin);  // the administrator who changed the rights
      out.push_back({l[0].comme<std::string>(), l[1].comme<std::string>(), json::parse(l[2].comme<std::string>())});
    }
    return out;
  };
  auto sur_sika = [&](json modules) {
    json d = {{"societe_id", id}, {"societe", "Sika"}};
    if (!modules.is_null()) d["modules"] = std::move(modules);
    return d;
  };

  // The set-up withdrew everything but the entry from collab, and all but two keys from the other.
  auto l = lignes();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].action, "acces.modules_retires");
  EXPECT_EQ(l[0].cible, "collab@cabinet.bj");
  EXPECT_EQ(l[0].details["societe"], "Sika");
  EXPECT_EQ(l[0].details["societe_id"], id);
  EXPECT_EQ(l[0].details["modules"].size(), 31u);  // 31 sub-modules and the review, less the entry
  EXPECT_EQ(l[0].details["modules"][0], "tenue.ecritures");
  EXPECT_EQ(l[1].cible, "param@cabinet.bj");
  EXPECT_EQ(l[1].details["modules"].size(), 30u);

  // One key given back, one more taken: one line each way; the same post again writes nothing.
  modules(collab, {"tenue.saisie", "parametres.journaux"});
  modules(parametreur, {"parametres.journaux"});
  modules(parametreur, {"parametres.journaux"});
  l = lignes();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[2], (Ligne{"acces.modules_accordes", "collab@cabinet.bj", sur_sika({"parametres.journaux"})}));
  EXPECT_EQ(l[3], (Ligne{"acces.modules_retires", "param@cabinet.bj", sur_sika({"tenue.saisie"})}));

  // The société right: withdrawn from collab, then given back.
  Client a = en_tant_que(admin);
  const std::string p = std::to_string(parametreur), k = std::to_string(collab);
  poster(a, url + "/acces", {{"acces_utilisateurs[]", p}});
  poster(a, url + "/acces", {{"acces_utilisateurs[]", p}, {"acces_utilisateurs[]", k}});
  l = lignes();
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[4], (Ligne{"acces.societe_retire", "collab@cabinet.bj", sur_sika(nullptr)}));
  EXPECT_EQ(l[5], (Ligne{"acces.societe_accorde", "collab@cabinet.bj", sur_sika(nullptr)}));
}

// A collaborator newly given the société starts with the entry modules only: « Paramètres »
// (the card, the fiscal years) and the rest are given on his module page. Rows he kept from an
// earlier access stand.
TEST_P(DroitsParametres, UnNouveauCollaborateurNeRecoitQueLesModulesDeSaisie) {
  const int64_t nouveau = t.creer_utilisateur(cabinet, "nouveau@cabinet.bj");
  auto bloques = [&](int64_t uid) {
    std::set<std::string> r;
    for (const auto& l : fichier().lignes(
             "SELECT module_cle FROM acces_modules_bloques WHERE societe_id = ? AND utilisateur_id = ?", {id, uid}))
      r.insert(l[0].comme<std::string>());
    return r;
  };
  const auto avant_collab = bloques(collab);
  Client a = en_tant_que(admin);
  auto page = a.get(url + "/acces");
  EXPECT_TRUE(montre(page, "Un collaborateur nouvellement coché reçoit les modules : "
                           "<span class=\"badge text-bg-light border me-1\">Saisie</span>"));
  const std::string p = std::to_string(parametreur), k = std::to_string(collab), n = std::to_string(nouveau);
  poster(a, url + "/acces", {{"acces_utilisateurs[]", p}, {"acces_utilisateurs[]", k}, {"acces_utilisateurs[]", n}});
  ASSERT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ? AND utilisateur_id = ?", {id, nouveau}), 1);
  EXPECT_EQ(bloques(nouveau), blocages_par_defaut());
  EXPECT_EQ(bloques(nouveau).size(), 27u);  // 32 modules, 5 of them for entry
  EXPECT_EQ(bloques(nouveau).count("tenue.saisie"), 0u);
  // His module page shows what is ticked: the entry modules, nothing of « Paramètres ».
  page = a.get(url + "/acces/modules/" + n);
  EXPECT_TRUE(montre(page, "value=\"tenue.saisie\" id=\"m_tenue.saisie\" checked"));
  EXPECT_TRUE(montre(page, "value=\"parametres.journaux\" id=\"m_parametres.journaux\">"));
  // He may not change the card nor the years.
  Client c = en_tant_que(nouveau);
  auto r = c.get(url + "/modifier");
  EXPECT_TRUE(location(r).ends_with(url)) << location(r);
  EXPECT_EQ(flashes(c), std::vector<std::string>{REFUS_PARAMETRES});
  // Taken back and given again, a collaborator keeps the rows chosen for him.
  poster(a, url + "/acces", {{"acces_utilisateurs[]", p}, {"acces_utilisateurs[]", n}});
  poster(a, url + "/acces", {{"acces_utilisateurs[]", p}, {"acces_utilisateurs[]", n}, {"acces_utilisateurs[]", k}});
  EXPECT_EQ(bloques(collab), avant_collab);
}

// The payroll's parameters (its dated scales and their versions, the compliance setting, the
// payslip's colour) are kept by who establishes the payslips, not only by the administrators;
// the menu offers them to him alone.
TEST_P(DroitsParametres, LesParametresDePaieSuiventLeDroitDePaie) {
  modules(parametreur, {"paie.bulletins"});
  const std::string page = url + "/paie/parametres";
  const Champs couleur{{"couleur_bulletin", "#0d9488"}};
  Client paie = en_tant_que(parametreur);
  auto r = paie.get(page);
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Barème"));
  EXPECT_TRUE(montre(paie.get(url + "/paie/bulletins"), "href=\"" + page + "\"><i class=\"bi bi-gear\"></i> Paramètres de la paie"));
  r = poster(paie, url + "/paie/parametres/apparence", couleur);
  EXPECT_TRUE(location(r).ends_with(page)) << location(r);
  EXPECT_EQ(fichier().scalaire<std::string>("SELECT couleur_bulletin FROM societes WHERE id = ?", {id}), "#0d9488");

  // Without it, neither the page nor its forms; the colour stays.
  Client saisie = en_tant_que(collab);
  fichier().executer("UPDATE societes SET couleur_bulletin = NULL WHERE id = ?", {id});
  for (const auto& route : std::vector<Route>{{"GET", page, {}}, {"POST", url + "/paie/parametres/apparence", couleur}}) {
    SCOPED_TRACE(route.methode + " " + route.chemin);
    r = appeler(saisie, route);
    EXPECT_TRUE(location(r).ends_with("/dashboard")) << location(r);
    EXPECT_EQ(flashes(saisie),
              std::vector<std::string>{"Vous n'avez pas accès au module « Établir les fiches de paie » sur cette société."});
  }
  EXPECT_FALSE(fichier().scalaire<std::optional<std::string>>("SELECT couleur_bulletin FROM societes WHERE id = ?", {id}));
}

// A colleague whose imports are blocked is told so and lands on the dashboard, whether the
// société is the one he works in or only named by the address: then without entering it (its
// lock stays free). A module he may use there still goes through the entry.
TEST_P(DroitsParametres, UnModuleBloqueRefuseEtRameneAuTableauDeBord) {
  const std::string refus = "Vous n'avez pas accès au module « Import » sur cette société.";
  Client c = en_tant_que(collab);
  for (const std::string chemin : {url + "/imports", url + "/imports/historique"}) {
    SCOPED_TRACE(chemin);
    auto r = c.get(chemin);
    EXPECT_EQ(r.statut, 302);
    EXPECT_TRUE(location(r).ends_with("/dashboard")) << location(r);
    EXPECT_EQ(flashes(c), std::vector<std::string>{refus});
  }
  Client ailleurs(*t.app);
  t.connecter(ailleurs, collab);
  t.central().executer("UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE id = ?", {id});
  auto r = ailleurs.get(url + "/imports");
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(location(r).ends_with("/dashboard")) << location(r);
  EXPECT_EQ(flashes(ailleurs), std::vector<std::string>{refus});
  EXPECT_FALSE(verrou(id));
  r = ailleurs.get(url + "/saisie");
  EXPECT_TRUE(location(r).find(url + "/entrer") != std::string::npos) << location(r);
}

// The creation wizard gives a payroll clerk the payroll alone, and the others the entry modules.
TEST_P(DroitsParametres, LAssistantDonneLaPaieSeuleAuGestionnaireDePaie) {
  Client a = en_tant_que(admin);
  a.post("/societes/creer", {{"raison_sociale", "Paie SARL"}, {"forme_juridique", "EI"}, {"pays", "Bénin"}});
  a.post("/societes/creer/etape2", {{"exercice_n_debut", "2025-01-01"}, {"exercice_n_fin", "2025-12-31"},
                                    {"date_cloture_exercice", "31"}, {"mois_cloture_exercice", "12"}, {"devise", "XOF"}});
  const std::string k = std::to_string(collab), p = std::to_string(parametreur);
  auto etape4 = a.get("/societes/creer/etape4");
  EXPECT_TRUE(montre(etape4, "name=\"groupe_" + k + "\""));
  auto r = poster(a, "/societes/creer/etape4",
                  {{"acces_utilisateurs[]", k}, {"groupe_" + k, "paie"}, {"acces_utilisateurs[]", p}, {"groupe_" + p, "x"}});
  ASSERT_TRUE(location(r).ends_with("/societes/creer/finaliser")) << location(r);
  r = a.get("/societes/creer/finaliser");
  ASSERT_EQ(r.statut, 302);
  const int64_t nouvelle = std::stoll(location(r).substr(location(r).rfind('/') + 1));
  std::map<int64_t, std::set<std::string>> bloques;
  const std::string sql = "SELECT utilisateur_id, module_cle FROM acces_modules_bloques WHERE societe_id = ?";
  if (t.app->en_ligne) {
    for (const auto& l : t.central().lignes(sql, {nouvelle})) bloques[l.get<int64_t>(0)].insert(l.get<std::string>(1));
  } else {
    auto b = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, nouvelle));
    auto e = b->emprunter();
    for (const auto& l : (*e).lignes(sql, {nouvelle})) bloques[l.get<int64_t>(0)].insert(l.get<std::string>(1));
  }
  EXPECT_EQ(bloques[collab], blocages_sauf("paie"));
  EXPECT_EQ(bloques[collab].count("tenue.saisie"), 1u);
  EXPECT_EQ(bloques[collab].count("paie.bulletins"), 0u);
  EXPECT_EQ(bloques[parametreur], blocages_par_defaut());
}

INSTANTIATE_TEST_SUITE_P(Dialectes, DroitsParametres, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         [](const auto& i) { return i.param == db::Dialecte::SQLite ? "SQLite" : "PostgreSQL"; });

}  // namespace
