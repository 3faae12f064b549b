// Who may open a société, which modules each collaborator sees in it, and the chart of
// accounts behind its module guard.
#include "app/socle/config.hpp"
#include "app/societes/module_access.hpp"
#include "app/comptabilite/exercices.hpp"
#include "tests/app/societes/outils_societes.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct Acces : SocietesTest {
  int64_t id = 0;
  std::string url;
  Acces() {
    id = t.creer_societe(cabinet, "Sika");
    url = "/societes/" + std::to_string(id);
  }
  // Kept for the whole test, because the reference handed out by fichier() points into this loan.
  std::unique_ptr<db::Emprunt> fichier_;
  // Opens the société's own database on the first call and returns the same connection afterwards.
  // Tests use it both to prepare rows and to check what a request has stored.
  db::Connexion& fichier() {
    if (!fichier_) {
      auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
      fichier_ = std::make_unique<db::Emprunt>(base->emprunter());
    }
    return **fichier_;
  }
  // Takes pairs and not a map, because a form may repeat a name: "acces_utilisateurs[]" is sent
  // once per ticked user. The fields go straight into the parsed form, so no body is encoded or
  // decoded here.
  web::Reponse poster(Client& c, const std::string& chemin, const std::vector<std::pair<std::string, std::string>>& champs) {
    web::Requete req;
    req.methode = "POST";
    req.chemin = chemin;
    for (const auto& [k, v] : champs) req.form.ajouter(k, v);
    return c.envoyer(req);
  }
  // The rows record what is refused, not what is granted: an empty set means no module is withheld
  // from this user.
  std::set<std::string> blocages(int64_t uid) {
    std::set<std::string> out;
    for (const auto& l : fichier().lignes("SELECT module_cle FROM acces_modules_bloques WHERE utilisateur_id = ?", {uid}))
      out.insert(l[0].comme<std::string>());
    return out;
  }
};

TEST_F(Acces, LAdministrateurChoisitQuiPeutOuvrirLaSocieteEtSonCode) {
  int64_t autre_cabinet = t.creer_cabinet("Autre");
  int64_t etranger = t.creer_utilisateur(autre_cabinet, "x@ailleurs.bj");
  int64_t collab2 = t.creer_utilisateur(cabinet, "collab2@cabinet.bj");
  Client c(*t.app);
  t.connecter(c, admin, id);
  // Of these seven values only the collaborator may count. The others are his repeat, an
  // administrator, a user of another cabinet, an id given to nobody here and two malformed
  // numbers. They are dropped without failing the post.
  auto r = poster(c, url + "/acces",
                  {{"acces_utilisateurs[]", std::to_string(collab)},
                   {"acces_utilisateurs[]", std::to_string(collab)},
                   {"acces_utilisateurs[]", std::to_string(admin)},
                   {"acces_utilisateurs[]", std::to_string(etranger)},
                   {"acces_utilisateurs[]", "999"},
                   {"acces_utilisateurs[]", " 7"},
                   {"acces_utilisateurs[]", "-3"},
                   {"code_acces", " 1234 "}});
  EXPECT_TRUE(location(r).ends_with(url + "/acces"));
  // The total of one and the next query go together: the only right stored is the collaborator's,
  // and it names the administrator who gave it.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ?", {id}), 1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ? AND ajoute_par_id = ?", {collab, admin}), 1);
  // Loads the record again at each call, so every check sees what the last post stored and not an
  // earlier copy.
  auto reg = [&] { return *db::charger<SocieteRegistry>(t.central(), db::Portee::cabinet(cabinet), id); };
  // The code was posted as " 1234 " and must match without its outer spaces.
  EXPECT_TRUE(reg().verifier_code_acces(std::string("1234")));
  EXPECT_TRUE(flash_contient(c, "Accès mis à jour."));

  // The page shows the ticked collaborator and the link to his modules.
  r = c.get(url + "/acces");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, url + "/acces/modules/" + std::to_string(collab)));
  EXPECT_FALSE(montre(r, url + "/acces/modules/" + std::to_string(collab2)));

  // Spaces only leave the code; removing wins over a new code; unticking removes the right.
  poster(c, url + "/acces", {{"acces_utilisateurs[]", std::to_string(collab)}, {"code_acces", "   "}});
  // The collaborator is ticked again in this post because the submitted list replaces the stored
  // one; leaving him out would remove his right.
  EXPECT_TRUE(reg().protegee_par_code());
  // No user is ticked here, so the same post also empties the list, which the count of 0 confirms.
  poster(c, url + "/acces", {{"supprimer_code_acces", "1"}, {"code_acces", "neuf"}});
  EXPECT_FALSE(reg().protegee_par_code());
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ?", {id}), 0);

  // A collaborator sees the page but may not change it.
  t.donner_acces(id, collab, cabinet);
  // A second client keeps the collaborator's session apart from the administrator's. His right had
  // to be given again first, since the previous post removed it.
  Client d(*t.app);
  t.connecter(d, collab, id);
  EXPECT_EQ(d.get(url + "/acces").statut, 200);
  r = poster(d, url + "/acces", {{"code_acces", "pirate"}});
  EXPECT_TRUE(location(r).ends_with(url + "/acces"));
  EXPECT_TRUE(flash_contient(d, "Seul un administrateur peut modifier les accès."));
  EXPECT_FALSE(reg().protegee_par_code());
  // The refused post ticked nobody, so had it been applied this count would have dropped to 0.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ?", {id}), 1);
}

TEST_F(Acces, ModulesDUnCollaborateur_RefusAvecLeMessageDeChaqueCas) {
  int64_t etranger = t.creer_utilisateur(t.creer_cabinet("Autre"), "x@ailleurs.bj");
  int64_t sans_acces = t.creer_utilisateur(cabinet, "sans@cabinet.bj");
  int64_t admin2 = t.creer_utilisateur(cabinet, "admin2@cabinet.bj", true);
  t.donner_acces(id, collab, cabinet);
  struct Cas {
    int64_t moi, cible;
    const char* message;
  };
  // Each row isolates one reason: the caller is no administrator, the target is one, the target
  // belongs to another cabinet, or the target is in the cabinet but has no right on this société.
  // The second and third share a message.
  const Cas cas[] = {{collab, collab, "Seul un administrateur peut gérer les accès aux modules."},
                     {admin, admin2, "Accès non autorisé"},
                     {admin, etranger, "Accès non autorisé"},
                     {admin, sans_acces, "Cet utilisateur n'a pas encore accès à cette société."}};
  for (const auto& k : cas) {
    SCOPED_TRACE(k.message);
    // A new client for each case starts with no pending message, so the comparison below can
    // demand exactly one.
    Client c(*t.app);
    t.connecter(c, k.moi, id);
    auto r = poster(c, url + "/acces/modules/" + std::to_string(k.cible), {});
    EXPECT_TRUE(location(r).ends_with(url + "/acces"));
    EXPECT_EQ(flashes(c), std::vector<std::string>{k.message});
    // An accepted post with no module ticked would block them all, so an empty set shows the
    // refusal came before any write.
    EXPECT_TRUE(blocages(k.cible).empty());
  }
  Client c(*t.app);
  t.connecter(c, admin, id);
  // An id that matches no user gives a 404, unlike the cases above, which redirect with a message.
  EXPECT_EQ(c.get(url + "/acces/modules/999").statut, 404);
}

TEST_F(Acces, SansModuleCocheLeCollaborateurEstRefuseAuPlanComptable) {
  t.donner_acces(id, collab, cabinet);
  init_plan_comptable(fichier(), id);
  Client a(*t.app);
  t.connecter(a, admin, id);
  // Unticked boxes are not sent by a form, so an empty post means that every module is refused.
  auto r = poster(a, url + "/acces/modules/" + std::to_string(collab), {});
  EXPECT_TRUE(flash_contient(a, "Accès aux modules mis à jour pour Awa Collab."));
  auto b = blocages(collab);
  EXPECT_TRUE(b.count("parametres.plan_comptable"));
  // "revision" is stored under its own key, unlike "tenue" below.
  EXPECT_TRUE(b.count("revision"));
  EXPECT_TRUE(b.count("edition.etat_bilan"));
  EXPECT_FALSE(b.count("tenue"));  // a group with sub-modules is blocked through them

  Client c(*t.app);
  t.connecter(c, collab, id);
  r = c.get(url + "/plan-comptable");
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_TRUE(flash_contient(c, "Vous n'avez pas accès au module « Plan comptable » sur cette société."));

  // The administrator sees the chart; ticking the chart back opens it to the collaborator.
  r = a.get(url + "/plan-comptable");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Plan comptable"));
  EXPECT_TRUE(montre(r, "10100000"));
  poster(a, url + "/acces/modules/" + std::to_string(collab), {{"modules[]", "parametres.plan_comptable"}});
  EXPECT_FALSE(blocages(collab).count("parametres.plan_comptable"));
  // This is the session opened while the module was blocked: the change takes effect without a new
  // login.
  EXPECT_EQ(c.get(url + "/plan-comptable").statut, 200);
}

TEST_F(Acces, ToutCocherRetireLesBlocagesEtLaCleVirtuelleSeDeplie) {
  t.donner_acces(id, collab, cabinet);
  // Written directly into the table, because this single key stands for several statements and
  // saving the page never stores it.
  fichier().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                     {id, collab, "edition.etats_financiers"});
  Client a(*t.app);
  t.connecter(a, admin, id);
  auto r = a.get(url + "/acces/modules/" + std::to_string(collab));
  ASSERT_EQ(r.statut, 200);
  // The closing bracket right after the id proves that "checked" is absent. No row names this
  // statement: it is unticked only because the virtual key is unfolded on reading.
  EXPECT_TRUE(montre(r, "value=\"edition.etat_bilan\" id=\"m_edition.etat_bilan\">"));      // unticked
  EXPECT_TRUE(montre(r, "value=\"edition.liasse\" id=\"m_edition.liasse\" checked>"));      // ticked

  // Saving without the six statements stores them one by one and drops the virtual key.
  std::vector<std::pair<std::string, std::string>> tout;
  // Builds what the page would send with everything ticked but the statements: a group without
  // sub-modules goes under its own key, the others through their sub-modules.
  for (const auto& g : MODULES) {
    if (g.sous_modules.empty()) tout.emplace_back("modules[]", g.cle);
    for (const auto& s : g.sous_modules)
      if (!s.cle.starts_with("edition.etat_")) tout.emplace_back("modules[]", s.cle);
  }
  poster(a, url + "/acces/modules/" + std::to_string(collab), tout);
  // Comparing the whole set also proves that the virtual key is gone and that no ticked module was
  // blocked.
  EXPECT_EQ(blocages(collab), (std::set<std::string>{"edition.etat_balance", "edition.etat_bilan", "edition.etat_gl",
                                                     "edition.etat_journal", "edition.etat_sig", "edition.etat_tft"}));
  // A key outside the catalogue must be ignored; with the statements added back, nothing remains
  // blocked.
  tout.emplace_back("modules[]", "pas.au.catalogue");
  for (const auto& k : ETATS_ENFANTS) tout.emplace_back("modules[]", std::string(k));
  poster(a, url + "/acces/modules/" + std::to_string(collab), tout);
  EXPECT_TRUE(blocages(collab).empty());
}

}  // namespace
