// The audit journal service: what one entry holds (author, cabinet, cuts, details, origin),
// the labels, and the purge at the retention boundary.
#include <chrono>

#include "app/securite/journal_audit.hpp"
#include "tests/app/admin/outils_admin.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using json = nlohmann::ordered_json;

class JournalService : public AdminDialectes {
 protected:
  void SetUp() override {
    AdminDialectes::SetUp();
    if (IsSkipped()) return;
    // A route of the tests: one `journaliser` call described by the JSON body.
    t.app->route(
        "/_test/journaliser",
        "_test_journaliser",
        [this](web::Contexte& ctx) {
          auto b = json::parse(ctx.req.corps);
          std::optional<std::string> cible;
          if (b.contains("cible")) cible = b["cible"].get<std::string>();
          std::optional<Utilisateur> auteur;
          if (b.contains("auteur"))
            auteur = db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("test"), b["auteur"].get<int64_t>());
          std::optional<int64_t> cab;
          if (b.contains("cabinet")) cab = b["cabinet"].get<int64_t>();
          journal_audit::journaliser(ctx, b["action"].get<std::string>(), cible,
                                     b.value("details", json::object()), auteur ? &*auteur : nullptr, cab);
          return web::Reponse::texte("ok");
        },
        {"GET", "POST"});
  }

  web::Reponse ecrire(Client& c, const json& corps, const std::map<std::string, std::string>& entetes = {}) {
    web::Requete r;
    r.methode = "POST";
    r.chemin = "/_test/journaliser";
    r.corps = corps.dump();
    r.entetes.fixer("Content-Type", "application/json");
    for (const auto& [k, v] : entetes) r.entetes.fixer(k, v);
    return c.envoyer(r);
  }
};

TEST_P(JournalService, UneEntreeGardeAuteurCabinetCiblesCoupeesEtDetailsDansLeurOrdre) {
  Client anonyme(*t.app);
  const std::string long_ua(400, 'u'), longue_cible(300, 'c'), longue_action(70, 'a');
  // Anonymous, no cabinet: nothing is written.
  ecrire(anonyme, {{"action", "connexion.echouee"}});
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit"), 0);

  // A cabinet without author: no user, no e-mail; the origin of the request is kept.
  ecrire(anonyme, {{"action", "migration.vers_saas"}, {"cabinet", t.cabinet}, {"details", {{"administrateur", "a@b.bj"}}}},
         {{"User-Agent", long_ua}});
  auto l = t.central().premiere("SELECT utilisateur_id, email, ip, navigateur, details, cabinet_id FROM journal_audit");
  EXPECT_TRUE(l->est_nul(0));
  EXPECT_TRUE(l->est_nul(1));
  EXPECT_EQ(l->get<std::string>(2), "127.0.0.1");
  EXPECT_EQ(l->get<std::string>(3), std::string(255, 'u'));
  EXPECT_EQ(l->get<std::string>(4), R"({"administrateur": "a@b.bj"})");
  EXPECT_EQ(l->get<int64_t>(5), t.cabinet);

  // The logged-in user is the author when none is named; the cabinet is his.
  Client c(*t.app);
  t.connecter(c, t.collab);
  struct Cas {
    const char* nom;
    json corps;
    std::optional<std::string> action, cible, details;
  };
  const Cas cas[] = {
      {"cible coupée à 255, action à 60", {{"action", longue_action}, {"cible", longue_cible}},
       std::string(60, 'a'), std::string(255, 'c'), std::nullopt},
      {"cible 0 gardée en texte", {{"action", "x.zero"}, {"cible", "0"}}, "x.zero", "0", std::nullopt},
      {"sans cible ni détail", {{"action", "deconnexion"}}, "deconnexion", std::nullopt, std::nullopt},
      {"un détail nul est gardé",
       {{"action", "connexion.echouee"}, {"details", {{"compte_verrouille_heures", nullptr}}}},
       "connexion.echouee", std::nullopt, R"({"compte_verrouille_heures": null})"},
      {"accents tels quels, ordre des valeurs",
       {{"action", "email.change"}, {"details", {{"nouvelle", "é@à.bj"}, {"ancienne", "a@b.bj"}, {"n", 2}}}},
       "email.change", std::nullopt, R"({"nouvelle": "é@à.bj", "ancienne": "a@b.bj", "n": 2})"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    t.central().executer("DELETE FROM journal_audit");
    ecrire(c, k.corps);
    auto e = t.central().premiere("SELECT action, cible, details, utilisateur_id, email, cabinet_id FROM journal_audit");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->get<std::optional<std::string>>(0), k.action);
    EXPECT_EQ(e->get<std::optional<std::string>>(1), k.cible);
    EXPECT_EQ(e->get<std::optional<std::string>>(2), k.details);
    EXPECT_EQ(e->get<int64_t>(3), t.collab);
    EXPECT_EQ(e->get<std::string>(4), "collab@lumiere.bj");
    EXPECT_EQ(e->get<int64_t>(5), t.cabinet);
  }

  // A named author whose e-mail is empty: his id, no e-mail; a cabinet of 0 counts as none.
  t.central().executer("DELETE FROM journal_audit");
  t.central().executer("UPDATE utilisateurs SET email = '' WHERE id = ?", {t.admin});
  ecrire(anonyme, {{"action", "connexion.reussie"}, {"auteur", t.admin}, {"cabinet", 0}});
  auto e = t.central().premiere("SELECT utilisateur_id, email, cabinet_id FROM journal_audit");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->get<int64_t>(0), t.admin);
  EXPECT_TRUE(e->est_nul(1));
  EXPECT_EQ(e->get<int64_t>(2), t.cabinet);
}

// The purge keeps an entry exactly as old as the retention and erases one a microsecond older,
// in every cabinet; it says in the log how many it erased, and nothing when none.
TEST_P(JournalService, LaPurgeGardeLaLimiteExacteEtEffaceUneMicrosecondeDePlus) {
  int64_t autre = t.creer_cabinet("Autre cabinet");
  const auto maintenant = instant("2026-06-15 08:00:00");
  const auto limite = maintenant - std::chrono::days(365);
  auto ajouter = [&](int64_t cab, db::Horodatage h, const char* action) {
    t.central().executer("INSERT INTO journal_audit (cabinet_id, action, cree_le) VALUES (?, ?, ?)", {cab, action, h});
  };
  ajouter(t.cabinet, limite, "garde.limite");
  ajouter(t.cabinet, limite - std::chrono::microseconds(1), "efface.cabinet1");
  ajouter(autre, limite - std::chrono::days(3), "efface.cabinet2");
  ajouter(autre, maintenant, "garde.recente");

  horloge::HorlogeFixee horloge(maintenant);
  EXPECT_EQ(journal_audit::purger(*t.app), 2);
  std::vector<std::string> restantes;
  for (const auto& l : t.central().lignes("SELECT action FROM journal_audit ORDER BY action"))
    restantes.push_back(l.get<std::string>(0));
  EXPECT_EQ(restantes, (std::vector<std::string>{"garde.limite", "garde.recente"}));
  EXPECT_NE(lire_journal(t.dossier).find("[Journal] 2 entrée(s) de plus d'un an effacée(s)."), std::string::npos);

  EXPECT_EQ(journal_audit::purger(*t.app), 0);
  EXPECT_EQ(lire_journal(t.dossier).find("[Journal] 0 entrée"), std::string::npos);
}

// A write that fails never fails the action: one error line names the action, and the request
// goes on.
TEST_P(JournalService, UneEcritureImpossibleNeFaitPasEchouerLaRequete) {
  t.central().executer("DROP TABLE journal_audit");
  Client c(*t.app);
  t.connecter(c, t.admin);
  auto r = ecrire(c, {{"action", "cabinet.modifie"}, {"cible", "Lumière"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "ok");
  EXPECT_NE(lire_journal(t.dossier).find("[Journal] Écriture impossible : cabinet.modifie"), std::string::npos);
}

SORVANE_SUR_LES_DEUX_CENTRALES(JournalService);

TEST(JournalLibelles, UnCodeConnuDonneSonLibelleUnAutreLuiMeme) {
  EXPECT_EQ(journal_audit::libelle("societe.ouverte"), "Dossier ouvert");
  EXPECT_EQ(journal_audit::libelle("migration.vers_saas"), "Passage en ligne (local vers SaaS)");
  EXPECT_EQ(journal_audit::libelle("action.inconnue"), "action.inconnue");
}

}  // namespace
