// The maker's notices: the link filter, the cleaning of each element received, the fetch that
// replaces the store only on a valid answer, and the fetching thread started once per process.
#include <thread>

#include <gtest/gtest.h>

#include "app/plateforme/notifications_plateforme.hpp"
#include "tests/app/plateforme/emulateur_plateforme.hpp"
#include "tests/fixtures/fixtures.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace np = sorvane::notifications_plateforme;
using nlohmann::json;

namespace {

const std::string CHEMIN = "/api/notifications";

json notif(int64_t id, const std::string& publiee_le, const std::string& titre = "Titre") {
  return {{"id", id}, {"titre", titre}, {"corps", "Texte"}, {"publiee_le", publiee_le}};
}

// Turns a running number into a date, with months of 28 days so that each day exists. Number 1
// gives 2 January, 28 gives 1 February, and 60 gives month 1 + 2 and day 1 + 4, so 5 March. A
// greater number is a later date, as long as it stays below 336, where the month would pass 12.
std::string date_du_jour(int jour) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-%02d-%02dT08:00:00Z", 1 + jour / 28, 1 + jour % 28);
  return buf;
}

// Joins a scripted server, an application with its own data folder and the settings of one fetch.
// `r` is built from the two members above it, so it has to stay declared after them.
struct Magasin : ::testing::Test {
  EmulateurPlateforme plateforme;
  AppTest t;  // its data folder holds the store and the log
  np::Recuperation r{plateforme.adresse(CHEMIN), "local", "1.2.0", t.dossier};

  // Scripts a valid answer holding this list, then runs one fetch in the calling thread: when it
  // returns, the store can be read at once. The result is that of the fetch.
  bool recevoir(const json& liste) {
    plateforme.repondre(CHEMIN, {200, json{{"notifications", liste}}.dump()});
    return np::synchroniser(r);
  }
  // Elements are added one by one so that the result is an array in every case; the JSON library
  // turns some brace lists, such as pairs that begin with a string, into an object.
  bool recevoir(std::initializer_list<json> liste) {
    json tableau = json::array();
    for (const auto& e : liste) tableau.push_back(e);
    return recevoir(tableau);
  }
  // Ids in the order in which the store hands them to user 1, so the tests can check the sorting
  // as well as the content.
  std::vector<int64_t> ids() {
    std::vector<int64_t> v;
    for (const auto& l : np::lignes_utilisateur(t.dossier, 1)) v.push_back(l.n.id);
    return v;
  }
  // Counts the states of all users together, to show whether rows remain for notices that are
  // gone.
  int64_t etats() { return np::connexion(t.dossier)->scalaire<int64_t>("SELECT COUNT(*) FROM notification_etat"); }
  // Counts how often the text occurs in the log, wherever it stands in a line.
  std::size_t lignes(const std::string& debut) {
    std::string j = lire_journal(t.dossier);
    std::size_t n = 0;
    for (auto p = j.find(debut); p != std::string::npos; p = j.find(debut, p + 1)) ++n;
    return n;
  }
};

}  // namespace

// The host decides, not the look of the text: it must be the domain itself or end with a dot and
// the domain. What precedes an @ is not the host, so an account name ahead of the domain passes,
// while the domain placed ahead of another host is refused. A port, a path or capitals do not
// matter; another scheme, a backslash or a space refuses the link.
TEST(LienNotification, SeulHttpsVersLeDomaineDeLEditeur) {
  struct Cas {
    std::string url;
    bool accepte;
  };
  for (const auto& k : std::vector<Cas>{
           {"https://sorvane.com", true},
           {"https://www.sorvane.com/nouveautes?v=1.3#notes", true},
           {"HTTPS://Aide.SORVANE.com:8443/x", true},
           {"https://compte@sorvane.com/x", true},
           {"http://www.sorvane.com/x", false},
           {"ftp://sorvane.com/x", false},
           {"https://evilsorvane.com/x", false},  // the domain's letters without the dot before them
           {"https://sorvane.com.piege.example/x", false},
           {"https://sorvane.com@piege.example/x", false},
           {"https://piege.example\\@sorvane.com/x", false},
           {"https://piege.example/sorvane.com", false},
           {"https://[::1]/x", false},
           {"https://[sorvane.com/x", false},
           {"https:sorvane.com", false},
           {"https://", false},
           {"javascript://sorvane.com/%0aalert(1)", false},
           {"https://sorvane.com /x", false},
           {"", false},
       })
    EXPECT_EQ(np::lien_autorise(k.url), k.accepte) << k.url;
}

TEST(NettoyageNotification, ElementsRetenusOuEcartes) {
  const json base = notif(1, "2026-03-01T10:00:00Z");
  // Copies the valid notice and changes a single field, so a refusal can come only from that
  // field. A discarded value asks for the field to be removed, which is a different case from a
  // field present with null.
  auto avec = [&](const std::string& cle, const json& v) {
    json n = base;
    if (v.is_discarded()) n.erase(cle);
    else n[cle] = v;
    return n;
  };
  const json absent = json::value_t::discarded;
  // Elements dropped whole.
  for (const auto& n : std::vector<json>{
           json::array({base}), json("texte"), avec("id", nullptr), avec("id", absent), avec("id", "abc"),
           avec("id", "17.5"), avec("id", json::object()), avec("titre", "   "), avec("titre", absent),
           avec("corps", 3), avec("publiee_le", "2026-02-30T10:00:00Z"), avec("publiee_le", "2026-03-01 10:00:00Z"),
           avec("publiee_le", "2026-03-01T10:00:00"), avec("publiee_le", " 2026-03-01T10:00:00Z"),
           avec("publiee_le", "2026-03-01T10:00:00Z!"), avec("publiee_le", "2026-3-1T10:00:00Z"),
           avec("publiee_le", "2026-03-01T24:00:00Z")})
    EXPECT_FALSE(np::nettoyer(n)) << n.dump();

  // An id may come as digits in a string, and a number with decimals is cut down to 17. The string
  // "17.5" is among the refused elements above.
  EXPECT_EQ(np::nettoyer(avec("id", "17"))->id, 17);
  EXPECT_EQ(np::nettoyer(avec("id", 17.9))->id, 17);
  // 2028 is a leap year, so this day exists, while 30 February was refused above: the date is
  // checked against the calendar and not only for its shape.
  EXPECT_EQ(np::nettoyer(avec("publiee_le", "2028-02-29T23:59:59Z"))->publiee_le, "2028-02-29T23:59:59Z");

  // Texts trimmed, then cut to their length in characters (not bytes).
  json longs = base;
  // Trimming has to come before cutting: done the other way round, the two leading spaces would
  // use up two of the 200 places and leave 198 letters.
  longs["titre"] = "  " + std::string(250, 'T') + "  ";
  std::string corps;
  // This letter takes two bytes in UTF-8, so 2100 of them make 4200 bytes. Cut at 2000 characters,
  // the text keeps 4000 bytes; a cut at 2000 bytes would leave half of it.
  for (int i = 0; i < 2100; ++i) corps += "é";
  longs["corps"] = corps;
  longs["lien_url"] = "https://www.sorvane.com/x";
  longs["lien_libelle"] = " " + std::string(70, 'L');
  longs["autre"] = "ignoré";
  auto n = np::nettoyer(longs);
  // Must stop the test here on failure, since the lines below read through the optional.
  ASSERT_TRUE(n);
  EXPECT_EQ(n->titre, std::string(200, 'T'));
  EXPECT_EQ(n->corps.size(), 2000u * 2);
  EXPECT_EQ(n->lien_libelle, std::string(60, 'L'));
  EXPECT_EQ(n->lien_url, "https://www.sorvane.com/x");

  // A link refused takes its label with it; an accepted one without a usable label gets the default.
  struct Lien {
    // Both are JSON values rather than strings, so that a case can carry a number or leave the
    // label out.
    json url, libelle;
    std::optional<std::string> attendu_url, attendu_libelle;
  };
  for (const auto& k : std::vector<Lien>{
           {"https://sorvane.com/a", absent, "https://sorvane.com/a", "En savoir plus"},
           {"https://sorvane.com/a", "   ", "https://sorvane.com/a", "En savoir plus"},
           {"https://sorvane.com/a", 12, "https://sorvane.com/a", "En savoir plus"},
           {"https://sorvane.com/a", " Lire ", "https://sorvane.com/a", "Lire"},
           {"http://sorvane.com/a", "Lire", std::nullopt, std::nullopt},
           {"https://evilsorvane.com/a", "Lire", std::nullopt, std::nullopt},
           {42, "Lire", std::nullopt, std::nullopt},
       }) {
    json e = avec("lien_url", k.url);
    if (!k.libelle.is_discarded()) e["lien_libelle"] = k.libelle;
    auto c = np::nettoyer(e);
    ASSERT_TRUE(c) << e.dump();
    EXPECT_EQ(c->lien_url, k.attendu_url) << e.dump();
    EXPECT_EQ(c->lien_libelle, k.attendu_libelle) << e.dump();
  }
}

TEST_F(Magasin, LesCinquantePlusRecentesRemplacentLeContenu) {
  // An earlier state: notification 900 read by a user, 1 closed by another.
  ASSERT_TRUE(recevoir({notif(900, "2025-01-01T00:00:00Z"), notif(1, date_du_jour(1), "Ancien titre")}));
  // Leaves one state on each of the two notices, for two different users. Both notices fall out of
  // the store with the next fetch, which lets the test see whether their states go too.
  np::marquer(t.dossier, 7, {900}, np::Marque::lue_et_fermee);
  np::marquer(t.dossier, 8, {1}, np::Marque::fermee);
  std::string recu_1 = np::connexion(t.dossier)->scalaire<std::string>("SELECT recu_le FROM notification WHERE id = 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later second for the next fetch

  json liste = json::array();
  // With the two lines below, the list has 62 elements and 61 distinct ids, since 30 comes twice.
  // The fifty kept are 200 and then 60 down to 12, which makes 1 + 49.
  for (int i = 1; i <= 60; ++i) liste.push_back(notif(i, date_du_jour(i), i == 1 ? "Nouveau titre" : "Titre"));
  liste.push_back(notif(200, date_du_jour(60)));  // same time as 60: the greater id first
  liste.push_back(notif(30, date_du_jour(30), "Doublon, dernier reçu"));
  ASSERT_TRUE(recevoir(liste));

  auto v = ids();
  ASSERT_EQ(v.size(), 50u);
  EXPECT_EQ(v.front(), 200);
  EXPECT_EQ(v[1], 60);
  EXPECT_EQ(v.back(), 12);  // 200 and 60..12: the ten oldest, 900 and 1 among them, are gone
  auto c = np::connexion(t.dossier);
  EXPECT_EQ(c->scalaire<std::string>("SELECT titre FROM notification WHERE id = 30"), "Doublon, dernier reçu");
  EXPECT_EQ(etats(), 0);  // the states of the notifications gone went with them
  // The mode and the version given to the fetch travel in the query string of the request.
  auto requete = dernier_de(plateforme.requetes(CHEMIN));
  EXPECT_EQ(requete.requete, "mode=local&version=1.2.0");

  // A notification kept keeps its reception time and its users' states when its text changes.
  np::marquer(t.dossier, 7, {60}, np::Marque::lue_et_fermee);
  std::string recu_60 = c->scalaire<std::string>("SELECT recu_le FROM notification WHERE id = 60");
  // Times written in this fixed form sort as text in the order of time, so comparing strings is
  // enough. The pause before the second fetch made sure that the seconds differ.
  EXPECT_GT(recu_60, recu_1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(recevoir({notif(60, date_du_jour(60), "Corrigé")}));
  // The query names no id: it relies on the last fetch having left a single row. The title is new,
  // while the reception time is still the one read before that fetch.
  EXPECT_EQ(c->scalaire<std::string>("SELECT titre || '|' || recu_le FROM notification"), "Corrigé|" + recu_60);
  EXPECT_TRUE(premier_de(np::lignes_utilisateur(t.dossier, 7)).lue);
}

TEST_F(Magasin, UneReponseInvalideNeChangeRien) {
  ASSERT_TRUE(recevoir({notif(1, "2026-03-01T10:00:00Z")}));
  np::marquer(t.dossier, 7, {1}, np::Marque::fermee);
  struct Cas {
    std::string nom;
    EmulateurPlateforme::Reponse reponse;
  };
  // Number of failures expected in the log so far. Each refused answer must add exactly one line,
  // neither none nor two, so it grows by one at each check.
  std::size_t echecs = 0;
  // The body that comes with the 500 would be valid on its own, so the status alone has to refuse
  // it. The others answer 200 and are refused for their content.
  for (const auto& k : std::vector<Cas>{{"500", {500, R"({"notifications": []})"}},
                                        {"pas du JSON", {200, "<html></html>", "text/html"}},
                                        {"liste", {200, "[]"}},
                                        {"sans notifications", {200, R"({"autres": []})"}},
                                        {"notifications pas une liste", {200, R"({"notifications": {}})"}}}) {
    plateforme.repondre(CHEMIN, k.reponse);
    EXPECT_FALSE(np::synchroniser(r)) << k.nom;
    EXPECT_EQ(ids(), std::vector<int64_t>{1}) << k.nom;
    // The state set by user 7 survives too, not only the notice.
    EXPECT_EQ(etats(), 1) << k.nom;
    EXPECT_EQ(lignes("Notifications : serveur injoignable ou réponse invalide ("), ++echecs) << k.nom;
  }
  EXPECT_NE(lire_journal(t.dossier).find("(réponse inattendue) — sans gravité."), std::string::npos);
  // A copy of the settings aimed at a closed port: the connection itself fails, and this is logged
  // with the same message as an invalid answer.
  np::Recuperation injoignable = r;
  injoignable.url = EmulateurPlateforme::adresse_fermee(CHEMIN);
  EXPECT_FALSE(np::synchroniser(injoignable));
  EXPECT_EQ(lignes("Notifications : serveur injoignable ou réponse invalide ("), ++echecs);

  // No address: nothing sent, nothing logged, the store kept.
  std::size_t envoyees = plateforme.compter(CHEMIN);
  np::Recuperation sans = r;
  sans.url = "";
  EXPECT_FALSE(np::synchroniser(sans));
  EXPECT_EQ(plateforme.compter(CHEMIN), envoyees);
  // The shorter text matches every message of this feature, so an unchanged count shows that
  // nothing at all was logged.
  EXPECT_EQ(lignes("Notifications : "), echecs);

  // A write that fails halfway leaves the previous content whole.
  np::connexion(t.dossier)->executer(
      "CREATE TRIGGER refus BEFORE DELETE ON notification BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
  // To hold notice 2 alone, the store has to delete notice 1, which the trigger refuses. Notice 2
  // must not remain either, so the whole replacement is undone together. The answer itself was
  // valid, hence a different message in the log.
  EXPECT_FALSE(recevoir({notif(2, "2026-03-02T10:00:00Z")}));
  EXPECT_EQ(ids(), std::vector<int64_t>{1});
  EXPECT_EQ(lignes("Notifications : écriture locale impossible ("), 1u);
}

TEST_F(Magasin, UneListeValideSansElementUtileVideToutLeMagasin) {
  // An empty list, and one whose three elements are all unusable: a plain text, a date that is not
  // one, and an object with only an id. Both are valid answers, so they empty the store, unlike
  // the invalid answers of the test above, which leave it alone.
  for (const json& vide : {json::array(), json::array({json("x"), notif(3, "hier"), json{{"id", 4}}})}) {
    // Filled again for each case, because the case before has emptied the store.
    ASSERT_TRUE(recevoir({notif(1, "2026-03-01T10:00:00Z"), notif(2, "2026-03-02T10:00:00Z")}));
    np::marquer(t.dossier, 7, {1, 2}, np::Marque::lue_et_fermee);
    EXPECT_TRUE(recevoir(vide)) << vide.dump();
    EXPECT_TRUE(ids().empty()) << vide.dump();
    EXPECT_EQ(etats(), 0) << vide.dump();
  }
}

TEST(IntervalleNotifications, ParModeJamaisSousTrenteSecondes) {
  // A value of 10 is raised to the floor of 30. Each mode reads its own setting, as a number or as
  // digits in a string; the setting of the other mode is ignored and the default of 600 applies.
  // Text that is not a number throws instead of falling back to the default.
  EXPECT_EQ(np::intervalle_secondes({{"NOTIFICATIONS_INTERVALLE_LOCAL", 10}}, "local"), 30);
  EXPECT_EQ(np::intervalle_secondes({{"NOTIFICATIONS_INTERVALLE_SAAS", "120"}}, "saas"), 120);
  EXPECT_EQ(np::intervalle_secondes({{"NOTIFICATIONS_INTERVALLE_SAAS", 60}}, "local"), 600);
  EXPECT_EQ(np::intervalle_secondes(json::object(), "saas"), 600);
  EXPECT_THROW(np::intervalle_secondes({{"NOTIFICATIONS_INTERVALLE_LOCAL", "dix"}}, "local"), std::invalid_argument);
}

TEST(RecuperationPeriodique, UnSeulFilParProcessusEtAucunSansAdresse) {
  // The fetching thread belongs to the process, so one left running by an earlier test would spoil
  // the checks below.
  np::arreter_recuperation();
  EmulateurPlateforme plateforme;

  plateforme.repondre(CHEMIN, {200, json{{"notifications", json::array({notif(5, "2026-03-01T10:00:00Z")})}}.dump()});
  AppTest sans(json{{"NOTIFICATIONS_URL", ""}});
  EXPECT_FALSE(np::recuperation_active());
  AppTest avec(json{{"NOTIFICATIONS_URL", plateforme.adresse(CHEMIN)}, {"NOTIFICATIONS_INTERVALLE_LOCAL", 30}});
  // Declared after the application and the server, so it stops the thread before either of them is
  // destroyed.
  struct Arret {
    ~Arret() { np::arreter_recuperation(); }
  } arret;
  EXPECT_TRUE(np::recuperation_active());
  ASSERT_TRUE(plateforme.attendre(CHEMIN, 1));  // the first fetch starts at once, in the background
  // The server sees the request before the notice is written to the store, so the store is polled:
  // at most 200 times 20 ms, or 4 seconds.
  for (int i = 0; i < 200 && np::lignes_utilisateur(avec.dossier, 1).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(np::lignes_utilisateur(avec.dossier, 1).size(), 1u);
  // A second start while the thread runs must do nothing. The running thread next fetches after 30
  // seconds, so another request within the 300 ms below could come only from a second thread,
  // whose first fetch would start at once.
  np::demarrer_recuperation_periodique(avec.app->config, "local");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(plateforme.compter(CHEMIN), 1u);
}
