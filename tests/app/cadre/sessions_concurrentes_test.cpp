// Two requests of one browser at once, each leaving a message for the next page, on the real
// program over HTTP: neither undoes the other's write to the session, so the next page shows
// both, on the desktop's files and on the shared database. The test holds the writes to the
// central database while the two requests run, so that both surely read the session before
// either writes it back.
#include <sqlite3.h>

#include <functional>
#include <regex>
#include <thread>

#include "tests/app/bascule/aller_retour.hpp"
#include "tests/app/service_en_ligne.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;
using sorvane::test::programme::Navigateur;
using sorvane::test::programme::Serveur;

namespace {

struct SessionsConcurrentes : AvecBaseEnLigne, ::testing::Test {};

// The messages of the two requests as a page writes them.
const char* const PAS_D_ACCES = "Vous n&apos;avez pas accès à cette société.";
const char* const RESERVE = "Accès réservé à l&apos;administrateur du cabinet.";

// How the test holds the central database's writes: `retenir` before the two requests are sent,
// `relacher` once they are under way, returning when the writes go again.
struct Retenue {
  std::function<void()> retenir, relacher;
};

// Twenty times: two requests at once with the collaborator's one cookie, then the next page.
// The number of times that page showed both messages.
int deux_messages_a_la_fois(Serveur& s, int64_t societe_sans_acces, const Retenue& retenue) {
  Navigateur nav(s.url());
  EXPECT_TRUE(nav.connexion("collab@aller.bj", "collab")) << s.journal();
  nav.get("/dashboard");
  int les_deux = 0;
  for (int essai = 0; essai < 20; ++essai) {
    Navigateur a = nav, b = nav;
    programme::Reponse ra, rb;
    retenue.retenir();
    std::thread ta([&] { ra = a.get("/societes/" + std::to_string(societe_sans_acces) + "/entrer"); });
    std::thread tb([&] { rb = b.get("/admin/mode-travail"); });
    retenue.relacher();
    ta.join();
    tb.join();
    EXPECT_EQ(ra.statut, 302);
    EXPECT_EQ(rb.statut, 302);
    auto page = nav.get("/dashboard");
    EXPECT_EQ(page.statut, 200);
    bool pas_d_acces = page.corps.find(PAS_D_ACCES) != std::string::npos;
    bool reserve = page.corps.find(RESERVE) != std::string::npos;
    if (pas_d_acces && reserve) ++les_deux;
    // Shown once: the page after gives neither again.
    auto suivante = nav.get("/dashboard");
    EXPECT_EQ(suivante.corps.find(PAS_D_ACCES), std::string::npos);
    EXPECT_EQ(suivante.corps.find(RESERVE), std::string::npos);
  }
  return les_deux;
}

// The desktop's central file: the test holds its write lock (reads go on, WAL), then lets it go
// after a while, long enough for both requests to have read the session, far shorter than the
// program's wait for a lock.
Retenue verrou_du_fichier(const std::string& chemin) {
  sqlite3* b = nullptr;
  EXPECT_EQ(sqlite3_open(chemin.c_str(), &b), SQLITE_OK) << chemin;
  std::shared_ptr<sqlite3> fichier(b, &sqlite3_close);
  auto sql = [fichier](const char* texte) {
    EXPECT_EQ(sqlite3_exec(fichier.get(), texte, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(fichier.get());
  };
  return {[sql] { sql("BEGIN IMMEDIATE"); },
          [sql] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sql("ROLLBACK");
          }};
}

// The shared database: the test locks the sessions' table against writes (reads go on), and lets
// it go once both requests wait on it to write the session back.
Retenue verrou_de_la_table(db::Connexion& c) {
  return {[&c] {
            c.commencer();
            c.executer("LOCK TABLE sessions_web IN EXCLUSIVE MODE");
          },
          [&c] {
            const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            auto en_attente = [&] {
              return c.scalaire<int64_t>(
                  "SELECT COUNT(*) FROM pg_locks WHERE relation = 'sessions_web'::regclass AND NOT granted");
            };
            while (en_attente() < 2 && std::chrono::steady_clock::now() < limite)
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GE(en_attente(), 2) << "les deux requêtes n'attendent pas d'écrire la session";
            c.valider();
          }};
}

TEST_F(SessionsConcurrentes, DeuxMessagesEnvoyesALaFoisSontMontresTousLesDeux_Bureau) {
  voyage::Bureau bureau;
  Serveur poste(bureau.t.dossier, programme::reglages_bureau(bureau.t.dossier));
  const std::string uri = bureau.t.app->config["SQLALCHEMY_DATABASE_URI"].get<std::string>();
  EXPECT_EQ(deux_messages_a_la_fois(poste, bureau.beta, verrou_du_fichier(uri.substr(std::string("sqlite:///").size()))), 20)
      << poste.journal();
}

TEST_F(SessionsConcurrentes, DeuxMessagesEnvoyesALaFoisSontMontresTousLesDeux_EnLigne) {
  SORVANE_EXIGER_PG(base);
  voyage::Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_sessions_concurrentes_");
  const fs::path dossier = fs::path(travail.chemin()) / "service";
  fs::create_directories(dossier);
  Serveur service(dossier, programme::reglages_service(base, dossier, fernet::nouvelle_cle_fernet()));
  // The cabinet arrives on-line as a desktop sends it.
  auto r = programme::recevoir_cabinet(service, voyage::lire(bureau.paquet(travail.chemin())), "admin@aller.bj", "secret");
  ASSERT_EQ(r.statut, 200) << r.corps << service.journal();
  auto emprunt = base.admin()->emprunter();
  // The mailed code of the first login is not what this test is about.
  emprunt->executer("UPDATE utilisateurs SET email_a_verifier = false");
  const int64_t beta = emprunt->scalaire<int64_t>("SELECT id FROM societes_registry WHERE nom_affichage = 'Beta'");
  EXPECT_EQ(deux_messages_a_la_fois(service, beta, verrou_de_la_table(*emprunt)), 20) << service.journal();
}

}  // namespace
