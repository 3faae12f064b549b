// What runs once an entry is committed cannot turn its answer into an error: the lock's
// heartbeat or the session's write refused by the database (a trigger of the test raises) leave
// the answer "saved, n° …", the entry in the books once and the failure in the log; the user's
// next reads still go to the primary. A connection lost while the COMMIT is on its way (the
// server ends the connection during the commit) answers that the outcome is unknown, never that
// it failed, and nothing is written again. With a key, the program reads whether it committed:
// the server cut the connection during the commit (rolled back) or a relay cut it once the server
// had answered the COMMIT (committed), and the answer says which.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "app/cadre/idempotence.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }

const std::string REFUS = "refus de l'essai";

// A trigger that refuses, with REFUS, the updates of `colonne` of `table` (and, `insertions`, its
// inserts), in the dialect of the connection.
void refuser(db::Connexion& c, const std::string& table, const std::string& colonne, bool insertions = false) {
  if (c.dialecte() == db::Dialecte::SQLite) {
    c.executer("CREATE TRIGGER refus_maj BEFORE UPDATE OF " + colonne + " ON " + table +
               " BEGIN SELECT RAISE(ABORT, 'refus de l''essai'); END");
    if (insertions)
      c.executer("CREATE TRIGGER refus_ins BEFORE INSERT ON " + table + " BEGIN SELECT RAISE(ABORT, 'refus de l''essai'); END");
    return;
  }
  c.executer("CREATE FUNCTION refus_essai() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refus de l''essai'; END $$");
  c.executer("CREATE TRIGGER refus_maj BEFORE UPDATE OF " + colonne + (insertions ? " OR INSERT" : "") + " ON " + table +
             " FOR EACH ROW EXECUTE FUNCTION refus_essai()");
}

// Saves an entry labelled `libelle` while `etape` fails: answered saved with its number, in the
// books once, the failure logged with the request and the refusal.
void enregistree_malgre(SaisieTest& s, const std::string& libelle, const std::string& etape) {
  auto j = s.valider(s.ecriture("OD", "2024-03-15", {s.ligne("601", 100, nullptr, libelle), s.ligne("401", nullptr, 100)}));
  EXPECT_EQ(j.value("success", false), true) << j.dump();
  EXPECT_TRUE(j["numero"].is_number_integer()) << j.dump();
  EXPECT_EQ(s.base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = ?", {libelle}), 1);
  const auto journal = lire_journal(s.t.dossier);
  auto ligne_echec = journal.find("Échec après la réponse (" + etape + ") [réf. ");
  ASSERT_NE(ligne_echec, std::string::npos) << journal;
  EXPECT_NE(journal.find("POST /api/saisie/valider", ligne_echec), std::string::npos);
  EXPECT_NE(journal.find(REFUS, ligne_echec), std::string::npos);
}

struct ApresValidation : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  ApresValidation() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
};

TEST_P(ApresValidation, UnVerrouQuiNeSeRafraichitPasLaisseLaReponseEnregistree) {
  // The société is locked by its user: each of his requests refreshes the lock after the view.
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?",
                       {admin, maintenant_utc(), sid});
  refuser(t.central(), "societes_registry", "locked_at");
  enregistree_malgre(*this, "Après", "après-requête");
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ApresValidation, ::testing::Values(false, true), nom_mode);

// On-line with a read pool (the primary itself here: a server out of recovery is as current as a
// primary), a user who wrote within a second reads from the primary.
struct ApresValidationEnLigne : AvecPostgres, SaisieTest {
  static json reglages(const BaseEnLigne& pg) {
    auto s = pg.surcharges();
    if (pg.disponible()) {
      s["SORVANE_DB_URL_LECTURE"] = pg.url(COMPTE_APP_TEST, "mdp-de-test");
      s["SORVANE_DB_LECTURE_APRES_ECRITURE"] = "1";
    }
    return s;
  }
  ApresValidationEnLigne() : SaisieTest(reglages(pg)) {}
  void SetUp() override { SORVANE_EXIGER_PG(pg); }
  // The read pool's connections to this test's database.
  int64_t lectures_ouvertes() {
    return base().scalaire<int64_t>(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'sorvane-lecture' AND datname = current_database()");
  }
};

TEST_F(ApresValidationEnLigne, UneSessionQuiNePeutSEcrireLaisseLaReponseEtLesLecturesSurLePrimaire) {
  // Every write of a session is refused from now on: the position of the write, kept in the
  // session, cannot be stored.
  refuser(t.central(), "sessions_web", "donnees", true);
  enregistree_malgre(*this, "Session", "session");

  // The session kept in memory still marks the write: the next read goes to the primary, and
  // once the second is over to the read pool, the position being replayed there.
  const std::string page = "/societes/" + std::to_string(sid) + "/revision/consultation";
  ASSERT_EQ(client.get(page).statut, 200);
  EXPECT_EQ(lectures_ouvertes(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(client.get(page).statut, 200);
  EXPECT_GE(lectures_ouvertes(), 1);
}

TEST_F(ApresValidationEnLigne, UneConnexionPerdueAuCommitNeDitPasQueLEcritureAEchoue) {
  // The server ends the connection while it commits the entry (its deferred trigger runs in the
  // COMMIT): the program cannot know whether it committed.
  t.central().executer(
      "CREATE FUNCTION coupure_essai() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS "
      "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NULL; END $$");
  t.central().executer(
      "CREATE CONSTRAINT TRIGGER coupure_essai AFTER INSERT ON ecritures DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
      "WHEN (NEW.libelle = 'Coupure') EXECUTE FUNCTION coupure_essai()");
  auto r = client.post_json("/api/saisie/valider",
                            ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr, "Coupure"), ligne("401", nullptr, 100)}));
  EXPECT_EQ(r.statut, 503) << r.corps;
  auto j = json::parse(r.corps, nullptr, false);
  EXPECT_EQ(j.value("success", true), false) << r.corps;
  const std::string message = j.value("message", "");
  EXPECT_EQ(message.rfind("La connexion à la base a été perdue pendant l'enregistrement : vérifiez dans la liste des "
                          "écritures si l'écriture",
                          0),
            0u)
      << message;
  // The number came back with the statements before the COMMIT.
  EXPECT_NE(message.find("si l'écriture brouillard n° 1 a été enregistrée avant de recommencer."), std::string::npos) << message;
  EXPECT_TRUE(j["reference"].is_string()) << r.corps;
  const auto journal = lire_journal(t.dossier);
  auto ligne_issue = journal.find("Issue inconnue d'un enregistrement [réf. " + j.value("reference", std::string()) + "]");
  ASSERT_NE(ligne_issue, std::string::npos) << journal;
  EXPECT_NE(journal.find("POST /api/saisie/valider", ligne_issue), std::string::npos);
  // The server rolled it back, and it was not sent again.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'Coupure'"), 0);
  // The service goes on.
  EXPECT_TRUE(valider(ecriture("OD", "2024-03-16", {ligne("601", 5, nullptr), ligne("401", nullptr, 5)})).value("success", false));
}

// A TCP relay to the database server that ends a connection once the server has answered the
// COMMIT of a transaction that wrote a request key, without passing the answer on: the commit is
// done, and the program never hears of it. Once only; every other exchange goes through as is.
class RelaisCoupant {
 public:
  explicit RelaisCoupant(int port_serveur) : port_serveur_(port_serveur) {
    ecoute_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ecoute_, 64) != 0)
      throw std::runtime_error("relais : écoute impossible");
    socklen_t n = sizeof a;
    getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    fil_ = std::thread([this] { accepter(); });
  }
  ~RelaisCoupant() {
    fin_ = true;
    shutdown(ecoute_, SHUT_RDWR);
    close(ecoute_);
    fil_.join();
    std::lock_guard l(m_);
    for (auto& f : relais_) f.join();
  }
  int port() const { return port_; }
  bool a_coupe() const { return coupe_; }

 private:
  void accepter() {
    while (!fin_) {
      int client = accept(ecoute_, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard l(m_);
      relais_.emplace_back([this, client] { relayer(client); });
    }
  }
  void relayer(int client) {
    int serveur = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_serveur_));
    if (connect(serveur, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      close(serveur);
      return;
    }
    // CommandComplete "COMMIT": type 'C', length 11, the tag and its zero.
    static const std::string COMMIT_FAIT("C\0\0\0\x0b" "COMMIT\0", 12);
    bool arme = false;
    char tampon[65536];
    while (!fin_) {
      pollfd p[2] = {{client, POLLIN, 0}, {serveur, POLLIN, 0}};
      if (poll(p, 2, 200) < 0) break;
      bool fini = false;
      for (int i = 0; i < 2 && !fini; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(p[i].fd, tampon, sizeof tampon);
        if (n <= 0) {
          fini = true;
          break;
        }
        std::string_view lu(tampon, static_cast<std::size_t>(n));
        if (i == 0 && lu.find("INSERT INTO cles_idempotence") != std::string_view::npos) arme = true;
        if (i == 1 && arme && !coupe_ && lu.find(COMMIT_FAIT) != std::string_view::npos) {
          coupe_ = true;
          fini = true;
          break;
        }
        if (write(i == 0 ? serveur : client, tampon, static_cast<std::size_t>(n)) != n) fini = true;
      }
      if (fini) break;
    }
    close(client);
    close(serveur);
  }

  int port_serveur_ = 0, port_ = 0, ecoute_ = -1;
  std::atomic<bool> fin_{false}, coupe_{false};
  std::thread fil_;
  std::mutex m_;
  std::vector<std::thread> relais_;
};

TEST_F(ApresValidationEnLigne, AvecUneCleLaConnexionPerdueAuCommitDitQueRienNAEteEnregistre) {
  t.central().executer(
      "CREATE FUNCTION coupure_essai() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS "
      "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NULL; END $$");
  t.central().executer(
      "CREATE CONSTRAINT TRIGGER coupure_essai AFTER INSERT ON ecritures DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
      "WHEN (NEW.libelle = 'Coupure') EXECUTE FUNCTION coupure_essai()");
  const json corps = ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr, "Coupure"), ligne("401", nullptr, 100)});
  const std::map<std::string, std::string> cle{{idempotence::ENTETE, "cle-de-la-coupure"}};
  auto r = client.post_json("/api/saisie/valider", corps, cle);
  EXPECT_EQ(r.statut, 503) << r.corps;
  auto j = json::parse(r.corps, nullptr, false);
  EXPECT_EQ(j.value("success", true), false) << r.corps;
  EXPECT_EQ(j.value("message", ""),
            "La connexion à la base a été perdue pendant l'enregistrement : l'écriture n'a pas été enregistrée, vous "
            "pouvez l'envoyer à nouveau.");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'Coupure'"), 0);
  // Sent again with its key once the server is well: recorded, once.
  t.central().executer("DROP TRIGGER coupure_essai ON ecritures");
  r = client.post_json("/api/saisie/valider", corps, cle);
  EXPECT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'Coupure'"), 1);
}

// The requests' account goes through the relay.
struct CoupureApresCommit : AvecPostgres, SaisieTest {
  static std::unique_ptr<RelaisCoupant>& relais() {
    static std::unique_ptr<RelaisCoupant> r;
    return r;
  }
  static json reglages(const BaseEnLigne& pg) {
    auto s = pg.surcharges();
    if (!pg.disponible()) return s;
    std::string url = pg.url(COMPTE_APP_TEST, "mdp-de-test");
    std::smatch m;
    if (!std::regex_search(url, m, std::regex("@127\\.0\\.0\\.1:([0-9]+)/"))) return s;
    relais() = std::make_unique<RelaisCoupant>(std::stoi(m[1]));
    url = std::regex_replace(url, std::regex("@127\\.0\\.0\\.1:[0-9]+/"), "@127.0.0.1:" + std::to_string(relais()->port()) + "/");
    s["SORVANE_DB_URL_APP"] = url + (url.find('?') == std::string::npos ? "?" : "&") + "sslmode=disable";
    return s;
  }
  CoupureApresCommit() : SaisieTest(reglages(pg)) {}
  ~CoupureApresCommit() override { relais().reset(); }
  void SetUp() override {
    SORVANE_EXIGER_PG(pg);
    if (!relais()) GTEST_SKIP() << "serveur PostgreSQL hors de 127.0.0.1";
  }
};

TEST_F(CoupureApresCommit, AvecUneCleLaConnexionPerdueApresLeCommitDitQueLEcritureAEteEnregistree) {
  const json corps = ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr, "Coupée"), ligne("401", nullptr, 100)});
  const std::map<std::string, std::string> cle{{idempotence::ENTETE, "cle-apres-commit"}};
  auto r = client.post_json("/api/saisie/valider", corps, cle);
  ASSERT_TRUE(relais()->a_coupe());
  EXPECT_EQ(r.statut, 200) << r.corps;
  auto j = json::parse(r.corps, nullptr, false);
  EXPECT_EQ(j.value("success", false), true) << r.corps;
  EXPECT_EQ(j.value("message", ""), "L'écriture brouillard n° 1 a bien été enregistrée.");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'Coupée'"), 1);
  // Sent again: the same answer, nothing written.
  auto encore = client.post_json("/api/saisie/valider", corps, cle);
  EXPECT_EQ(encore.statut, 200);
  EXPECT_EQ(encore.corps, r.corps);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'Coupée'"), 1);
}

}  // namespace
