// Every sensitive action writes its journal entry: the action code, its target and its named
// details, driven through the pages that perform it.
#include <tuple>

#include "app/securite/mots_de_passe.hpp"
#include "tests/app/admin/outils_admin.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Ecrivains = AdminDialectes;
using Ligne = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;

// Ids stand in for time here: the caller notes the highest id before acting, and whatever lies
// above it was written by that action, in order of writing. SQL NULL comes back as nullopt, so a
// target left out is told apart from an empty string.
std::vector<Ligne> journal_depuis(AdminApp& t, int64_t apres_id) {
  std::vector<Ligne> out;
  for (const auto& l : t.central().lignes("SELECT action, cible, details FROM journal_audit WHERE id > ? ORDER BY id",
                                          {apres_id}))
    out.emplace_back(l.get<std::string>(0), l.get<std::optional<std::string>>(1), l.get<std::optional<std::string>>(2));
  return out;
}

// The steps form one session and share state, so their order matters: the first logs in for the
// later ones, the third creates the colleague that the next three change and delete, and the last
// logs out.
TEST_P(Ecrivains, ChaqueActionSensibleEcritSonCodeSaCibleEtSesDetails) {
  const std::string mdp = "Motdepasse-solide-1";
  // The form login needs a stored hash that matches a known password; the profile step sends the
  // same one as its current password.
  t.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe(mdp), t.admin});
  const int64_t sika = t.creer_societe(t.cabinet, "Sika SARL");
  const int64_t vieille = t.creer_societe(t.cabinet, "Vieille SA");
  // The refused login goes through its own client, so the session opened by the step before it is
  // left alone.
  Client a(*t.app), intrus(*t.app);
  // Still 0 while the table is built. The lambdas capture it by reference and read the id when
  // they run, whereas the expected entries are fixed at once, so they name the colleague by
  // e-mail.
  int64_t nouveau = 0;
  const std::string id_sika = std::to_string(sika);
  const std::string n = std::to_string(t.collab);

  struct Etape {
    const char* nom;
    std::function<void()> agir;
    std::vector<Ligne> attendu;
  };
  const std::vector<Etape> etapes = {
      {"connexion par mot de passe",
       [&] { a.post("/connexion", {{"email", "admin@lumiere.bj"}, {"password", mdp}}); },
       {{"connexion.reussie", std::nullopt, R"({"double_authentification": false, "appareil_de_confiance": false})"}}},
      {"mot de passe refusé",
       [&] { intrus.post("/connexion", {{"email", "admin@lumiere.bj"}, {"password", "faux"}}); },
       {{"connexion.echouee", std::nullopt, R"({"compte_verrouille_heures": null})"}}},
      {"ajout d'un collègue",
       [&] {
         a.post("/ajouter-utilisateur", {{"nom", "Nouveau"}, {"prenom", "Eli"}, {"email", "eli@lumiere.bj"},
                                         {"password", "Provisoire-123"}, {"role", "stagiaire"}});
         // The query yields one id, not a count; the following steps build their addresses from
         // it.
         nouveau = t.compter("SELECT id FROM utilisateurs WHERE email = 'eli@lumiere.bj'");
       },
       {{"utilisateur.ajoute", "eli@lumiere.bj", R"({"role": "stagiaire"})"}}},
      {"désactivation puis réactivation",
       [&] {
         // The same address switches the state each time: the first call deactivates, the second
         // reactivates, which leaves the account active for the next step.
         a.post("/desactiver-utilisateur/" + std::to_string(nouveau));
         a.post("/desactiver-utilisateur/" + std::to_string(nouveau));
       },
       {{"utilisateur.desactive", "eli@lumiere.bj", std::nullopt}, {"utilisateur.reactive", "eli@lumiere.bj", std::nullopt}}},
      {"mot de passe d'un collègue réinitialisé",
       [&] { a.post("/utilisateurs/" + std::to_string(nouveau) + "/reinitialiser-mdp", {{"nouveau_password", "Autre-mdp-456"}}); },
       {{"mot_de_passe.reinitialisation_admin", "eli@lumiere.bj", std::nullopt}}},
      {"suppression d'un compte désactivé",
       [&] {
         // The account was left active above, so it is deactivated again before the deletion, and
         // that call adds its own expected entry.
         a.post("/desactiver-utilisateur/" + std::to_string(nouveau));
         a.post("/supprimer-utilisateur/" + std::to_string(nouveau));
       },
       {{"utilisateur.desactive", "eli@lumiere.bj", std::nullopt}, {"utilisateur.supprime", "eli@lumiere.bj", std::nullopt}}},
      {"droit administrateur accordé puis retiré",
       [&] {
         // Two calls to one address grant the right and then withdraw it, so the colleague ends as
         // he began.
         a.post("/admin/utilisateurs/" + n + "/toggle-admin");
         a.post("/admin/utilisateurs/" + n + "/toggle-admin");
       },
       {{"utilisateur.admin_accorde", "collab@lumiere.bj", std::nullopt},
        {"utilisateur.admin_retire", "collab@lumiere.bj", std::nullopt}}},
      {"fiche du cabinet", [&] { a.post("/admin/cabinet", {{"nom_cabinet", "  Cabinet Aurore "}}); },
       {{"cabinet.modifie", "Cabinet Aurore", std::nullopt}}},
      {"ouverture d'un dossier", [&] { a.get("/societes/" + id_sika + "/entrer"); },
       {{"societe.ouverte", "Sika SARL", R"({"societe_id": )" + id_sika + "}"}}},
      {"suppression d'une société", [&] { a.post("/admin/societes/" + std::to_string(vieille) + "/supprimer"); },
       {{"societe.supprimee", "Vieille SA", R"({"societe_id": )" + std::to_string(vieille) + "}"}}},
      {"changement de mot de passe au profil",
       [&] {
         // This replaces the password held in mdp, so a step that logs in with mdp has to come
         // earlier.
         a.post("/profil", {{"prenom", "Koffi"}, {"nom", "Admin"}, {"email", "admin@lumiere.bj"}, {"current_password", mdp},
                            {"new_password", "Nouveau-mdp-789"}, {"confirm_password", "Nouveau-mdp-789"}});
       },
       {{"mot_de_passe.change", std::nullopt, std::nullopt}}},
      {"déconnexion", [&] { a.get("/logout"); }, {{"deconnexion", std::nullopt, std::nullopt}}},
  };
  for (const auto& e : etapes) {
    SCOPED_TRACE(e.nom);
    // MAX gives NULL on an empty table; COALESCE turns it into 0, so the first step reads the
    // journal from its start.
    int64_t dernier = t.compter("SELECT COALESCE(MAX(id), 0) FROM journal_audit");
    e.agir();
    // The whole list is compared, so a missing, extra or misordered entry fails the step. EXPECT,
    // unlike ASSERT, lets the following steps run after a failure.
    EXPECT_EQ(journal_depuis(t, dernier), e.attendu);
  }
  // Every entry names its author and the cabinet.
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE cabinet_id <> ? OR utilisateur_id IS NULL", {t.cabinet}), 0);
}

SORVANE_SUR_LES_DEUX_CENTRALES(Ecrivains);

// The creation of the workspace is written for the new administrator, who is not logged in yet.
TEST(EcrivainsEspace, LaCreationDeLEspaceDeTravailEstJournaliseePourSonAdministrateur) {
  AppTest t;
  Client c(*t.app);
  c.post("/creer-cabinet-local", {{"nom_cabinet", "Cabinet Neuf"}, {"nom", "Adjovi"}, {"prenom", "Rose"},
                                   {"email", "rose@neuf.bj"}, {"password", "Motdepasse-solide-1"},
                                   {"password_confirm", "Motdepasse-solide-1"}});
  // The query has no filter or order: it relies on the creation being the one entry in the
  // journal.
  auto l = t.central().premiere("SELECT action, cible, email, cabinet_id FROM journal_audit");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->get<std::string>(0), "cabinet.cree");
  EXPECT_EQ(l->get<std::string>(1), "Cabinet Neuf");
  EXPECT_EQ(l->get<std::string>(2), "rose@neuf.bj");
  // The id is read back from the table, so the test does not depend on the number the database
  // gave.
  EXPECT_EQ(l->get<int64_t>(3), t.central().scalaire<int64_t>("SELECT id FROM cabinets"));
}

}  // namespace
