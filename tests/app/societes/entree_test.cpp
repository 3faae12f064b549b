// The selector of sociétés, entering (lock, access code, active fiscal year) and leaving.
#include <filesystem>

#include "app/socle/config.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/securite/crypto_societe.hpp"
#include "tests/app/societes/outils_societes.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::string entrer(int64_t id) { return "/societes/" + std::to_string(id) + "/entrer"; }

using Dashboard = SocietesTest;
using Entree = SocietesTest;

// The same tests served by the on-line service.
struct EntreeEnLigne : AvecBaseEnLigne, SocietesTest {
  EntreeEnLigne() : SocietesTest(base.surcharges()) {}
  void SetUp() override { SORVANE_EXIGER_PG(base); }
};

TEST_F(Dashboard, ChacunVoitLesSocietesQuIlPeutOuvrirTrieesParNom) {
  int64_t b = t.creer_societe(cabinet, "beta");
  int64_t a = t.creer_societe(cabinet, "Alpha");
  int64_t e = t.creer_societe(cabinet, "Étoile");
  int64_t inactive = t.creer_societe(cabinet, "Inactive");
  t.central().executer("UPDATE societes_registry SET actif = ? WHERE id = ?", {false, inactive});
  int64_t autre_cabinet = t.creer_cabinet("Autre");
  t.creer_societe(autre_cabinet, "Ailleurs");
  t.donner_acces(b, collab, cabinet);
  t.donner_acces(inactive, collab, cabinet);

  Client c(*t.app);
  t.connecter(c, admin);
  auto r = c.get("/dashboard");
  ASSERT_EQ(r.statut, 200);
  // Binary order of the desktop database: upper case, lower case, then accented initials.
  auto pa = r.corps.find("Alpha"), pb = r.corps.find("beta"), pe = r.corps.find("Étoile");
  ASSERT_NE(pa, std::string::npos);
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pe);
  EXPECT_FALSE(montre(r, "Inactive"));
  EXPECT_FALSE(montre(r, "Ailleurs"));

  Client d(*t.app);
  t.connecter(d, collab);
  r = d.get("/dashboard");
  EXPECT_TRUE(montre(r, "beta"));
  EXPECT_FALSE(montre(r, "Alpha"));
  EXPECT_FALSE(montre(r, "Inactive"));
  (void)a, (void)e;

  int64_t seul = t.creer_utilisateur(cabinet, "seul@cabinet.bj");
  Client s(*t.app);
  t.connecter(s, seul);
  r = s.get("/dashboard");
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Aucune société à afficher"));
}

TEST_F(Dashboard, SignaleLesSocietesOccupeesParUnAutreTantQueLeVerrouVit) {
  struct Cas {
    const char* nom;
    bool par_moi;
    int minutes;
    bool sans_heure;
    bool occupee;
  };
  const Cas cas[] = {{"Moi", true, 0, false, false},
                     {"Il y a 29", false, 29, false, true},
                     {"Il y a 31", false, 31, false, false},
                     {"Sans heure", false, 0, true, false}};
  Client c(*t.app);
  t.connecter(c, admin);
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    t.central().executer("DELETE FROM societes_registry");
    int64_t id = t.creer_societe(cabinet, k.nom);
    verrouiller(id, k.par_moi ? admin : collab, k.minutes);
    if (k.sans_heure) t.central().executer("UPDATE societes_registry SET locked_at = NULL WHERE id = ?", {id});
    auto r = c.get("/dashboard");
    EXPECT_EQ(r.corps.find("Occupée") != std::string::npos, k.occupee);
  }
}

TEST_F(Entree, UneSocieteSansCodeSOuvreEtMeneASaPage) {
  int64_t id = t.creer_societe(cabinet, "Sika SARL");
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = c.get(entrer(id));
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  EXPECT_EQ(verrou(id), admin);
  auto s = session_de(c);
  EXPECT_EQ(s["societe_active_id"], id);
  EXPECT_EQ(s["societe_id"], id);
  EXPECT_TRUE(s.contains("exercice_id"));
  EXPECT_EQ(compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'societe.ouverte'"), 1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry WHERE id = ? AND exercice_actif_code_resume = '2024-2024' "
                    "AND nb_exercices_resume = 1 AND numero_dossier_resume = ?",
                    {id, "D-" + std::to_string(id)}),
            1);

  auto page = c.get("/societes/" + std::to_string(id));
  ASSERT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Sika SARL"));
  EXPECT_TRUE(montre(page, "2024-2024"));

  // Entering the société already open goes straight to its page, without a second entry.
  r = c.get(entrer(id));
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  EXPECT_EQ(compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'societe.ouverte'"), 1);

  // A POST with a code on a société without code enters too.
  int64_t autre = t.creer_societe(cabinet, "Autre");
  r = c.post(entrer(autre), {{"code_acces", "n'importe"}});
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(autre)));
}

TEST_F(Entree, RefusAvecLeMessageDeChaqueCas) {
  int64_t id = t.creer_societe(cabinet, "Sika");
  int64_t inactive = t.creer_societe(cabinet, "Dormante");
  t.central().executer("UPDATE societes_registry SET actif = ? WHERE id = ?", {false, inactive});
  int64_t etrangere = t.creer_societe(t.creer_cabinet("Autre"), "Étrangère");
  struct Cas {
    int64_t uid;
    int64_t societe;
    std::string message;
  };
  const Cas cas[] = {
      {admin, 999, "Société introuvable ou accès non autorisé."},
      {admin, etrangere, "Société introuvable ou accès non autorisé."},
      {admin, inactive, "Société introuvable ou accès non autorisé."},
      {collab, id, "Vous n'avez pas accès à cette société."},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.message + " " + std::to_string(k.societe));
    Client c(*t.app);
    t.connecter(c, k.uid);
    auto r = c.get(entrer(k.societe));
    EXPECT_TRUE(location(r).ends_with("/dashboard"));
    EXPECT_TRUE(flash_contient(c, k.message));
    EXPECT_FALSE(verrou(k.societe).has_value());
  }

  // A deactivated account is logged out at its next attempt.
  t.donner_acces(id, collab, cabinet);
  Client c(*t.app);
  t.connecter(c, collab);
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, collab});
  auto r = c.get(entrer(id));
  EXPECT_EQ(r.statut, 302);
  EXPECT_FALSE(session_de(c).contains("_user_id"));
  EXPECT_FALSE(verrou(id).has_value());
}

TEST_F(Entree, SocieteTenueParAMontreLaPageVerrouilleeAB_PuisSOuvreApres31Minutes) {
  int64_t id = t.creer_societe(cabinet, "Sika");
  t.donner_acces(id, collab, cabinet);
  Client a(*t.app), b(*t.app);
  t.connecter(a, admin);
  t.connecter(b, collab);
  ASSERT_EQ(a.get(entrer(id)).statut, 302);
  ASSERT_EQ(verrou(id), admin);

  auto r = b.get(entrer(id));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Société occupée"));
  EXPECT_TRUE(montre(r, "Koffi Admin"));
  EXPECT_EQ(verrou(id), admin);
  EXPECT_FALSE(session_de(b).contains("societe_active_id"));

  // A's last activity 31 minutes ago: the lock has lapsed and B takes it.
  verrouiller(id, admin, 31);
  r = b.get(entrer(id));
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  EXPECT_EQ(verrou(id), collab);
}

TEST_F(Entree, UnCodeFauxEstRefuseSansPrendreLeVerrou) {
  int64_t id = t.creer_societe(cabinet, "Secrète");
  Client c(*t.app);
  t.connecter(c, admin);
  // The code is set by the access page, as an administrator does it.
  ASSERT_EQ(c.get(entrer(id)).statut, 302);
  c.post("/societes/" + std::to_string(id) + "/acces", {{"code_acces", "  s3cret "}});
  c.post("/societes/quitter");
  ASSERT_FALSE(verrou(id).has_value());

  auto r = c.get(entrer(id));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "protégée par un code d'accès"));
  for (std::string faux : {"mauvais", "", "S3CRET", " s3cret"}) {
    SCOPED_TRACE(faux);
    r = c.post(entrer(id), {{"code_acces", faux}});
    EXPECT_EQ(r.statut, 200);
    EXPECT_TRUE(montre(r, "Code d'accès incorrect."));
    EXPECT_FALSE(verrou(id).has_value());
    EXPECT_FALSE(session_de(c).contains("societe_active_id"));
  }
  r = c.post(entrer(id), {{"code_acces", "s3cret"}});
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  EXPECT_EQ(verrou(id), admin);
}

TEST_F(Entree, SansExerciceActifLAncienExerciceQuitteLaSession) {
  int64_t premiere = t.creer_societe(cabinet, "Première");
  int64_t seconde = t.creer_societe(cabinet, "Seconde");
  auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, seconde));
  (*base->emprunter()).executer("UPDATE exercices SET est_actif = ?", {false});
  Client c(*t.app);
  t.connecter(c, admin);
  c.get(entrer(premiere));
  ASSERT_TRUE(session_de(c).contains("exercice_id"));
  c.get(entrer(seconde));
  auto s = session_de(c);
  EXPECT_EQ(s["societe_id"], seconde);
  EXPECT_FALSE(s.contains("exercice_id"));
}

TEST_F(Entree, UneBaseVideOuAbsenteEstRefuseeEtLibereLeVerrou) {
  int64_t id = t.creer_societe(cabinet, "Perdue");
  std::filesystem::remove(Config::chemin_db_societe(t.app->config, id));
  db::Base::oublier_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = c.get(entrer(id));
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_TRUE(flash_contient(c, "sa base de données est vide ou introuvable"));
  EXPECT_FALSE(verrou(id).has_value());
  EXPECT_FALSE(session_de(c).contains("societe_active_id"));
}

TEST_F(Entree, QuitterLibereLeVerrouEtRetireLesClesDeLaSession) {
  int64_t id = t.creer_societe(cabinet, "Sika");
  Client c(*t.app);
  t.connecter(c, admin);
  c.get(entrer(id));
  auto r = c.post("/societes/quitter");
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_FALSE(verrou(id).has_value());
  auto s = session_de(c);
  for (const char* cle : {"societe_active_id", "societe_id", "exercice_id"}) EXPECT_FALSE(s.contains(cle)) << cle;
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Vous avez quitté « Sika ». Un autre utilisateur peut désormais y accéder."});

  // Nothing open: only the leftovers go, without a message.
  r = c.get("/societes/quitter");
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_TRUE(flashes(c).empty());
}

TEST_F(EntreeEnLigne, AucunVerrouNArreteNiNEstPose) {
  int64_t tenue = t.creer_societe(cabinet, "Tenue");
  int64_t libre = t.creer_societe(cabinet, "Libre");
  t.donner_acces(tenue, collab, cabinet);
  t.donner_acces(libre, collab, cabinet);
  // Lock columns left from desktop days, naming another user a minute ago.
  verrouiller(tenue, admin, 1);
  Client c(*t.app);
  t.connecter(c, collab);
  auto r = c.get(entrer(tenue));
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(tenue)));
  EXPECT_EQ(verrou(tenue), admin);
  r = c.get(entrer(libre));
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(libre)));
  EXPECT_FALSE(verrou(libre).has_value());
  EXPECT_EQ(flashes(c), std::vector<std::string>{});
}

// An administrator who enters with the société's data key in hand seals it for the other
// administrators (deactivated ones included) and the collaborators given the société whose
// envelope is missing or made for an older public key.
TEST_F(Entree, LAdministrateurQuiEntreRescelleLesClesManquantes) {
  using crypto_societe::Octets;
  int64_t id = t.creer_societe(cabinet, "Sika");
  int64_t admin_inactif = t.creer_utilisateur(cabinet, "admin2@cabinet.bj", true);
  int64_t admin_a_jour = t.creer_utilisateur(cabinet, "admin3@cabinet.bj", true);
  int64_t sans_cle = t.creer_utilisateur(cabinet, "sanscle@cabinet.bj");
  int64_t sans_droit = t.creer_utilisateur(cabinet, "sansdroit@cabinet.bj");
  t.donner_acces(id, collab, cabinet);
  t.donner_acces(id, sans_cle, cabinet);
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, admin_inactif});

  std::map<int64_t, std::pair<Octets, Octets>> paires;
  for (int64_t uid : {admin, admin_inactif, admin_a_jour, collab, sans_droit}) {
    paires[uid] = crypto_societe::generer_paire_cles();
    t.central().executer("UPDATE utilisateurs SET cle_publique = ? WHERE id = ?", {paires[uid].first, uid});
  }
  auto utilisateur = [&](int64_t uid) { return *db::charger<Utilisateur>(t.central(), db::Portee::cabinet(cabinet), uid); };
  auto registry = *db::charger<SocieteRegistry>(t.central(), db::Portee::cabinet(cabinet), id);
  Octets dek = crypto_societe::generer_dek();
  for (int64_t uid : {admin, admin_a_jour})
    crypto_societe::sceller_pour_utilisateur(t.central(), registry, dek, utilisateur(uid), std::nullopt);
  // The collaborator's envelope was made for the key pair he had before.
  Utilisateur ancien = utilisateur(collab);
  ancien.cle_publique = crypto_societe::generer_paire_cles().first;
  crypto_societe::sceller_pour_utilisateur(t.central(), registry, dek, ancien, std::nullopt);

  Client c(*t.app);
  t.connecter(c, admin);
  std::string sid = crypto_session::nouvel_identifiant();
  crypto_session::deverrouiller(sid, admin, paires[admin].second);
  auto donnees = session_de(c);
  donnees["crypto_sid"] = sid;
  t.central().executer("UPDATE sessions_web SET donnees = ? WHERE cle = ?",
                       {donnees.dump(), cle_session_stockee(c.cookies[t.app->nom_cookie_session])});

  ASSERT_TRUE(location(c.get(entrer(id))).ends_with("/societes/" + std::to_string(id)));
  struct Cas {
    int64_t uid;
    bool scellee_par_admin;
  };
  const Cas cas[] = {{admin_inactif, true}, {collab, true}, {admin_a_jour, false}, {sans_cle, false}, {sans_droit, false}};
  for (const auto& k : cas) {
    SCOPED_TRACE(k.uid);
    auto e = db::premier<AccesSocieteChiffrement>(t.central(), db::Portee::cabinet(cabinet),
                                                  "societe_id = ? AND utilisateur_id = ?", {id, k.uid});
    EXPECT_EQ(e && e->scelle_par_id == admin, k.scellee_par_admin);
    if (k.scellee_par_admin && e) {
      EXPECT_EQ(e->cle_publique_utilisee, paires[k.uid].first);
      EXPECT_EQ(crypto_societe::desceller_dek(e->dek_scellee, paires[k.uid].second), dek);
    }
  }
  crypto_session::verrouiller(sid);
}

}  // namespace
