// On-line, the saves of one société arriving together go to the database as one call, whoever
// their user, the first of them going at once and the next ones grouped behind it: a request
// refused (by its checks, or by the database inside the group) is answered alone and the others
// are saved, each with its key and its own answer; a group whose writer is killed leaves every key
// either with its entry or with nothing, and each key sent again then answers as it should.
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "app/comptabilite/validation_ecritures.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/saisie/lecture.hpp"
#include "app/saisie/saisies_groupees.hpp"
#include "app/web/serveur.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/app/serveur_programme.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr int N = 16;

// Waits until `fait` holds, looking every 2 ms: requests gather at the machine's pace, which a
// loaded one stretches to seconds; only a fault keeps them from it for two minutes.
bool attendre_que(const std::function<bool()>& fait) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fait()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct SaisiesGroupees : AvecPostgres, SaisieTest {
  SaisiesGroupees() : SaisieTest(pg.surcharges()) {}
  void SetUp() override { SORVANE_EXIGER_PG(pg); }

  std::vector<std::unique_ptr<Client>> clients;
  void ouvrir_clients(int n = N) {
    for (int i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<Client>(*t.app));
      t.connecter(*clients.back(), admin, sid);
      choisir_exercice(*clients.back(), ex2024);
    }
  }
  static std::string libelle(const std::string& serie, int i) { return serie + " n° " + std::to_string(i); }
  static std::string cle(const std::string& serie, int i) { return serie + "-cle-" + std::to_string(1000 + i); }
  json corps(const std::string& serie, int i, bool equilibree = true, const std::string& date = "2024-05-10") {
    const int montant = 1000 + i;
    return ecriture("OD", date,
                    {ligne("601", montant, nullptr, libelle(serie, i)),
                     ligne("401", nullptr, equilibree ? montant : montant - 1, libelle(serie, i))});
  }
  web::Reponse envoyer(int i, const std::string& serie, bool equilibree = true) {
    return clients[i]->post_json("/api/saisie/valider", corps(serie, i, equilibree), {{"Idempotency-Key", cle(serie, i)}});
  }

  // Posts the `n` requests of `serie` at once while this test holds the société's numbering lock,
  // so that they gather behind the first group; `pendant` runs once every request that is not
  // refused at once waits in a group (`attendues` of them), then the lock is given up.
  std::map<int, web::Reponse> envoyer_ensemble(const std::string& serie, std::size_t attendues, int desequilibree,
                                               const std::function<void()>& pendant = {}, int n = N) {
    base().commencer();
    base().executer("SELECT pg_advisory_xact_lock(724010, ?::integer)", {sid});
    std::mutex m;
    std::map<int, web::Reponse> reponses;
    std::latch depart(n);
    std::vector<std::thread> fils;
    for (int i = 0; i < n; ++i)
      fils.emplace_back([&, i] {
        depart.arrive_and_wait();
        auto r = envoyer(i, serie, i != desequilibree);
        std::lock_guard l(m);
        reponses[i] = r;
      });
    // The refused request's answer is awaited too: on a loaded machine it may come after the
    // others have joined their group.
    auto repondue = [&] {
      std::lock_guard l(m);
      return desequilibree < 0 || reponses.count(desequilibree) > 0;
    };
    EXPECT_TRUE(attendre_que([&] { return saisie::saisies_en_cours() >= attendues && repondue(); }));
    EXPECT_EQ(saisie::saisies_en_cours(), attendues);
    // Answered alone, while the others wait.
    EXPECT_TRUE(repondue()) << "la demande refusée attend les autres";
    if (pendant) pendant();
    base().annuler();
    for (auto& f : fils) f.join();
    return reponses;
  }

  // The key's stored answer and the entry of the request, by its label: (status or 0 when the key
  // is absent, entry id or 0, its number).
  std::tuple<int64_t, int64_t, int64_t> trace(const std::string& serie, int i) {
    auto k = base().premiere("SELECT COALESCE(statut, -1), reference FROM cles_idempotence WHERE cle = ?", {cle(serie, i)});
    auto e = base().premiere(
        "SELECT MIN(e.id), MIN(e.numero), COUNT(DISTINCT e.id) FROM ecritures e JOIN ecriture_lignes l ON l.ecriture_id = e.id "
        "WHERE e.societe_id = ? AND l.libelle = ?",
        {sid, libelle(serie, i)});
    const int64_t entrees = (*e)[2].comme<int64_t>();
    EXPECT_LE(entrees, 1) << libelle(serie, i) << " écrite deux fois";
    if (k && entrees == 1)
      EXPECT_EQ(k->get<std::optional<std::string>>(1).value_or(""), "L'écriture brouillard n° " + std::to_string((*e)[1].comme<int64_t>()))
          << "la clé nomme l'écriture de sa demande";
    return {k ? k->get<int64_t>(0) : 0, entrees ? (*e)[0].comme<int64_t>() : 0, entrees ? (*e)[1].comme<int64_t>() : 0};
  }
};

// One request refused among sixteen, by its own checks (answered at once) or by the database
// inside the group (the group is rolled back and each entry saved alone): the fifteen others are
// saved, each answered with its own entry and number, each key stored with that answer; sent
// again, a key answers the same without writing.
TEST_F(SaisiesGroupees, UnRefusLaisseLesQuinzeAutresEnregistrees) {
  ouvrir_clients();
  base().executer(
      "CREATE FUNCTION refuser_ecriture_test() RETURNS trigger AS $f$ BEGIN IF NEW.libelle = 'base n° 7' THEN "
      "RAISE EXCEPTION 'refusée par la base'; END IF; RETURN NEW; END $f$ LANGUAGE plpgsql");
  base().executer("CREATE TRIGGER refuser_ecriture_test BEFORE INSERT ON ecritures FOR EACH ROW EXECUTE FUNCTION refuser_ecriture_test()");
  struct Cas {
    const char* serie;
    int desequilibree;  // refused by its checks, -1 none
    int refusee;        // the request refused
    std::size_t en_groupe;
  };
  for (const Cas& c : {Cas{"controle", 3, 3, N - 1}, Cas{"base", -1, 7, N}}) {
    SCOPED_TRACE(c.serie);
    const auto groupes = saisie::groupes_commis();
    const auto ecritures_avant = nb("ecritures");
    auto reponses = envoyer_ensemble(c.serie, c.en_groupe, c.desequilibree);
    ASSERT_EQ(reponses.size(), std::size_t(N));
    std::set<int64_t> numeros;
    for (int i = 0; i < N; ++i) {
      auto j = json::parse(reponses[i].corps, nullptr, false);
      auto [statut, id, numero] = trace(c.serie, i);
      if (i == c.refusee) {
        EXPECT_FALSE(j.value("success", true)) << reponses[i].corps;
        EXPECT_EQ(id, 0) << "la demande refusée n'a rien écrit";
        EXPECT_EQ(statut, 0) << "ni sa clé";
        continue;
      }
      EXPECT_TRUE(j.value("success", false)) << i << " : " << reponses[i].corps;
      EXPECT_EQ(j.value("ecriture_id", int64_t{0}), id) << i;
      EXPECT_EQ(j.value("numero", int64_t{0}), numero) << i;
      EXPECT_EQ(statut, 200) << "sa clé garde sa réponse";
      numeros.insert(numero);
    }
    EXPECT_EQ(numeros.size(), std::size_t(N - 1));
    EXPECT_EQ(nb("ecritures"), ecritures_avant + N - 1);
    if (c.desequilibree >= 0) EXPECT_GT(saisie::groupes_commis(), groupes) << "les demandes ont partagé un appel";
    // Sent again: the first answer, nothing written.
    auto rejouee = envoyer(0, c.serie);
    EXPECT_EQ(rejouee.corps, reponses[0].corps);
    EXPECT_EQ(nb("ecritures"), ecritures_avant + N - 1);
  }
}

// The entries' and lines' texts reach the database as fields of row literals inside an array
// literal: every character either of them reads apart is written as it was typed, an empty
// field stays empty and a field not given stays NULL.
TEST_F(SaisiesGroupees, LesTextesDesLignesSontEcritsTelsQuelsTapes) {
  ouvrir_clients(1);
  const std::vector<std::pair<std::string, std::string>> textes{
      {"guillemets \"doubles\" et 'simples'", "F\"1\\"},
      {"barre \\ oblique, virgule", "(2)"},
      {"(parenthèses) {accolades} NULL", "{3},"},
      {"\\\"\"\\ é ü ✓", "NULL"},
  };
  for (std::size_t i = 0; i < textes.size(); i += 2) {
    auto corps = ecriture("OD", "2024-05-10", {ligne("601", 1000, nullptr, textes[i].first),
                                              ligne("401", nullptr, 1000, textes[i + 1].first)});
    corps["lignes"][0]["piece_1"] = textes[i].second;
    corps["lignes"][1]["piece_1"] = textes[i + 1].second;
    corps["lignes"][1]["piece_2"] = "";
    auto r = clients[0]->post_json("/api/saisie/valider", corps);
    ASSERT_TRUE(json::parse(r.corps, nullptr, false).value("success", false)) << r.corps;
  }
  auto lignes = base().lignes("SELECT libelle, piece_1, piece_2, echeance IS NULL FROM ecriture_lignes WHERE societe_id = ? "
                              "ORDER BY id", {sid});
  ASSERT_EQ(lignes.size(), textes.size());
  for (std::size_t i = 0; i < textes.size(); ++i) {
    EXPECT_EQ(lignes[i].get<std::string>(0), textes[i].first) << i;
    EXPECT_EQ(lignes[i].get<std::optional<std::string>>(1).value_or("(nul)"), textes[i].second) << i;
    EXPECT_TRUE(lignes[i].get<bool>(3)) << i;
  }
  for (std::size_t i = 1; i < textes.size(); i += 2) EXPECT_EQ(lignes[i].get<std::optional<std::string>>(2).value_or("(nul)"), "") << i;
}

// A save that finds no group being written goes at once, alone: the saves that arrive while it
// waits for the numbering lock form the next group, one call and one transaction whoever their
// user, each entry keeping its author in its row, its history and its key, and its own answer.
TEST_F(SaisiesGroupees, LesSaisiesDeTousLesUtilisateursFormentLeGroupeSuivant) {
  const int64_t second = t.creer_utilisateur(cabinet, "second@cabinet.test", true);
  ouvrir_clients();
  for (int i = 1; i < N; i += 2) {
    clients[i] = std::make_unique<Client>(*t.app);
    t.connecter(*clients[i], second, sid);
    choisir_exercice(*clients[i], ex2024);
  }
  auto auteur = [&](int i) { return i % 2 ? second : admin; };
  const auto appels = saisie::appels_commis();
  const auto saisies = saisie::saisies_des_appels();
  base().commencer();
  base().executer("SELECT pg_advisory_xact_lock(724010, ?::integer)", {sid});
  std::vector<web::Reponse> reponses(N);
  std::vector<std::thread> fils;
  fils.emplace_back([&] { reponses[0] = envoyer(0, "auteurs"); });
  // The first save's call is sent, and waits for the lock, before any other arrives.
  EXPECT_TRUE(attendre_que([&] {
    return base().scalaire<bool>(
        "SELECT EXISTS (SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND wait_event = 'advisory' AND "
        "datname = current_database() AND pid <> pg_backend_pid())");
  }));
  EXPECT_EQ(saisie::saisies_en_cours(), 1u);
  for (int i = 1; i < N; ++i) fils.emplace_back([&, i] { reponses[i] = envoyer(i, "auteurs"); });
  EXPECT_TRUE(attendre_que([&] { return saisie::saisies_en_cours() >= std::size_t(N); }));
  EXPECT_EQ(saisie::saisies_en_cours(), std::size_t(N));
  base().annuler();
  for (auto& f : fils) f.join();
  EXPECT_EQ(saisie::appels_commis() - appels, 2u) << "la première seule, puis toutes les autres ensemble";
  EXPECT_EQ(saisie::saisies_des_appels() - saisies, std::size_t(N));
  std::set<std::string> transactions;
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE(i);
    auto j = json::parse(reponses[i].corps, nullptr, false);
    auto [statut, id, numero] = trace("auteurs", i);
    EXPECT_TRUE(j.value("success", false)) << reponses[i].corps;
    EXPECT_EQ(j.value("ecriture_id", int64_t{0}), id);
    EXPECT_EQ(j.value("numero", int64_t{0}), numero);
    EXPECT_EQ(statut, 200) << "sa clé garde sa réponse";
    auto e = base().premiere(
        "SELECT e.utilisateur_id, e.xmin::text, (SELECT h.utilisateur_id FROM historique_ecritures h WHERE h.ecriture_id = "
        "e.id AND h.operation = 'creation'), k.utilisateur_id, k.xmin::text, k.corps FROM ecritures e "
        "LEFT JOIN cles_idempotence k ON k.cle = ? WHERE e.id = ?",
        {cle("auteurs", i), id});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->get<int64_t>(0), auteur(i)) << "l'écriture nomme son auteur";
    EXPECT_EQ(e->get<std::optional<int64_t>>(2), auteur(i)) << "son historique aussi";
    EXPECT_EQ(e->get<std::optional<int64_t>>(3), auteur(i)) << "et sa clé";
    // The key's answer was written with the entry: no transaction of its own after the answer.
    EXPECT_EQ(e->get<std::optional<std::string>>(4), e->get<std::string>(1)) << "sa réponse est écrite avec elle";
    EXPECT_EQ(e->get<std::optional<std::string>>(5), reponses[i].corps);
    if (i) transactions.insert(e->get<std::string>(1));
  }
  EXPECT_EQ(transactions.size(), 1u) << "les saisies des deux utilisateurs arrivées ensuite partagent une transaction";
}

// The group's writer is killed while its call waits for the numbering lock: every key is then
// either stored with its entry or absent with no entry, and each request sent again with its key
// is saved once (or answers the replay when it was).
TEST_F(SaisiesGroupees, UnGroupeTueNeLaisseNiCleSansEcritureNiEcritureSansCle) {
  ouvrir_clients();
  int tues = 0;
  auto reponses = envoyer_ensemble("coupure", N, -1, [&] {
    // The backend that waits for the lock this test holds is the group's writer.
    attendre_que([&] {
      for (const auto& l : base().lignes("SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                                         "wait_event = 'advisory' AND datname = current_database() AND pid <> pg_backend_pid()"))
        if (base().scalaire<bool>("SELECT pg_terminate_backend(?::integer)", {l.get<int64_t>(0)})) ++tues;
      return tues > 0;
    });
  });
  ASSERT_EQ(tues, 1);
  int perdues = 0;
  for (int i = 0; i < N; ++i) {
    auto j = json::parse(reponses[i].corps, nullptr, false);
    auto [statut, id, numero] = trace("coupure", i);
    EXPECT_EQ(statut != 0, id != 0) << i << " : une clé sans son écriture, ou l'inverse ; " << reponses[i].corps;
    if (j.value("success", false)) {
      EXPECT_NE(id, 0) << i;
    } else {
      ++perdues;
      EXPECT_EQ(id, 0) << i << " : annoncée non enregistrée, elle l'est";
    }
  }
  EXPECT_GE(perdues, 1) << "le groupe coupé n'a rien enregistré";
  // Each key again: saved once in all.
  for (int i = 0; i < N; ++i) {
    auto r = envoyer(i, "coupure");
    EXPECT_TRUE(json::parse(r.corps, nullptr, false).value("success", false)) << i << " : " << r.corps;
    auto [statut, id, numero] = trace("coupure", i);
    EXPECT_NE(id, 0) << i;
    EXPECT_EQ(statut, 200) << i;
  }
  EXPECT_EQ(nb("ecritures"), N);
}

// A request whose answer the client lost (a timeout, a dropped connection) is sent again with its
// key while the first one still waits in its group, and again once the group has committed: each
// copy answers the first one's entry and number, and nothing is written twice.
TEST_F(SaisiesGroupees, UneSaisieRenvoyeeAvantEtApresLeCommitDeSonGroupeNEcritQuUneFois) {
  ouvrir_clients(2 * N);
  std::map<int, web::Reponse> renvoyees;
  std::mutex m;
  std::vector<std::thread> renvois;
  // The clients N to 2N - 1 send the requests of 0 to N - 1 again, same key, same body, as the
  // page's script does: again after a 409 (the first one still being served), until an answer.
  auto renvoyer = [&](int i) {
    web::Reponse r;
    for (int essai = 0; essai < 100; ++essai) {
      r = clients[N + i]->post_json("/api/saisie/valider", corps("perdue", i), {{"Idempotency-Key", cle("perdue", i)}});
      if (r.statut != 409) break;
    }
    std::lock_guard l(m);
    renvoyees[i] = r;
  };
  // The even ones while the first ones wait for their group's COMMIT, the odd ones after it.
  auto premieres = envoyer_ensemble("perdue", N, -1, [&] {
    for (int i = 0; i < N; i += 2) renvois.emplace_back(renvoyer, i);
  });
  for (auto& f : renvois) f.join();
  for (int i = 1; i < N; i += 2) renvoyer(i);
  ASSERT_EQ(renvoyees.size(), std::size_t(N));
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE(i);
    const auto premiere = json::parse(premieres[i].corps, nullptr, false);
    const auto copie = json::parse(renvoyees[i].corps, nullptr, false);
    auto [statut, id, numero] = trace("perdue", i);
    ASSERT_TRUE(premiere.value("success", false)) << premieres[i].corps;
    EXPECT_EQ(premiere.value("ecriture_id", int64_t{0}), id);
    EXPECT_TRUE(copie.value("success", false)) << renvoyees[i].corps;
    EXPECT_EQ(copie.value("numero", int64_t{0}), numero) << "la copie nomme l'écriture de la première";
    EXPECT_EQ(statut, 200);
  }
  EXPECT_EQ(nb("ecritures"), N);
}

// A group's members that fall in a closed month, locked or validated, are each refused alone, with
// the month or the validated day named, leaving neither entry nor key, and the others are saved
// with their keys: whether the month was closed before they came (refused by their own checks, the
// others grouped) or while they waited for their group (refused inside the group's call, which is
// then saved entry by entry).
TEST_F(SaisiesGroupees, LesSaisiesDUnMoisVerrouilleSontRefuseesSeulesEtLesAutresEnregistrees) {
  using std::chrono::year;
  ouvrir_clients();
  auto autre = t.app->base_centrale->emprunter();
  autre->definir_contexte(db::ContexteLocataire{cabinet, sid});
  auto verrouiller_mars = [&] {
    autre->commencer();
    EXPECT_TRUE(verrouiller_mois(*autre, portee(), sid, year{2024} / 3 / 1, admin, "manuel").ok);
    autre->valider();
  };
  // A validation needs a draft: one is saved in each month validated, before the series.
  auto valider_jusqu_au = [&](std::chrono::year_month_day jour) {
    autre->commencer();
    EXPECT_EQ(valider_ecritures(*autre, sid, {.jusqu_au = jour}, year{2024} / 12 / 31).nombre, 1);
    autre->valider();
  };
  for (const char* jour : {"2024-03-05", "2024-04-05"}) {
    const auto r = clients[0]->post_json("/api/saisie/valider", corps(std::string("veille ") + jour, 0, true, jour));
    ASSERT_EQ(r.statut, 200) << r.corps;
  }
  struct Cas {
    const char* serie;
    bool pendant;         // closed while the saves wait for their group, not before they came
    const char* jour;     // the day of the refused entries
    std::function<void()> fermer;
    const char* nomme;    // what their refusal names
  };
  const std::vector<Cas> cas{
      {"mars-avant", false, "2024-03-10", verrouiller_mars, "mars 2024"},
      {"mars-pendant", true, "2024-03-10", verrouiller_mars, "mars 2024"},
      {"validee-avant", false, "2024-03-20", [&] { valider_jusqu_au(year{2024} / 3 / 31); }, "31/03/2024"},
      {"validee-pendant", true, "2024-04-20", [&] { valider_jusqu_au(year{2024} / 4 / 30); }, "30/04/2024"},
  };
  auto fermee = [](int i) { return i % 4 == 0; };
  constexpr int FERMEES = N / 4;
  for (const Cas& c : cas) {
    const std::string serie = c.serie;
    SCOPED_TRACE(serie);
    if (!c.pendant) c.fermer();
    const auto avant = nb("ecritures");
    base().commencer();
    base().executer("SELECT pg_advisory_xact_lock(724010, ?::integer)", {sid});
    std::vector<web::Reponse> reponses(N);
    std::atomic<int> repondues{0};
    std::vector<std::thread> fils;
    for (int i = 0; i < N; ++i)
      fils.emplace_back([&, i] {
        reponses[i] = clients[i]->post_json("/api/saisie/valider", corps(serie, i, true, fermee(i) ? c.jour : "2024-05-10"),
                                            {{"Idempotency-Key", cle(serie, i)}});
        ++repondues;
      });
    // Every request not refused by its checks waits in a group; the refused ones are answered.
    const std::size_t attendues = c.pendant ? N : N - FERMEES;
    EXPECT_TRUE(attendre_que([&] { return saisie::saisies_en_cours() >= attendues && repondues == int(N - attendues); }));
    if (c.pendant) c.fermer();
    base().annuler();
    for (auto& f : fils) f.join();
    std::set<int64_t> numeros;
    for (int i = 0; i < N; ++i) {
      SCOPED_TRACE(i);
      const auto j = json::parse(reponses[i].corps, nullptr, false);
      auto [statut, id, numero] = trace(serie, i);
      if (fermee(i)) {
        EXPECT_FALSE(j.value("success", true)) << reponses[i].corps;
        EXPECT_NE(reponses[i].corps.find(c.nomme), std::string::npos) << reponses[i].corps;
        EXPECT_EQ(id, 0) << "rien d'écrit dans le mois fermé";
        EXPECT_EQ(statut, 0) << "ni sa clé";
        continue;
      }
      EXPECT_TRUE(j.value("success", false)) << reponses[i].corps;
      EXPECT_EQ(j.value("numero", int64_t{0}), numero);
      EXPECT_EQ(statut, 200);
      numeros.insert(numero);
    }
    EXPECT_EQ(numeros.size(), std::size_t(N - FERMEES));
    EXPECT_EQ(nb("ecritures"), avant + N - FERMEES);
    autre->executer("DELETE FROM periodes_verrouillees WHERE societe_id = ?", {sid});
  }
}

// A deletion's triggers take the summaries of its day in one order: its lines' movements, then
// the day's count of entries. A save of that day beside it takes them in the same order: holding
// the movements as a deletion would, then asking for the day's count once the save waits, never
// meets a deadlock, and the save goes through once the deletion ends.
TEST_F(SaisiesGroupees, UneSaisieAcoteDUneSuppressionDuMemeJourNeSInterbloquePas) {
  ouvrir_clients(1);
  ASSERT_EQ(envoyer(0, "veille").statut, 200);
  auto autre = t.app->base_centrale->emprunter();
  autre->definir_contexte(db::ContexteLocataire{cabinet, sid});
  autre->commencer();
  autre->executer("UPDATE mouvements_journaliers SET nb_lignes = nb_lignes WHERE societe_id = ? AND date_mouvement = '2024-05-10'",
                  {sid});
  web::Reponse r;
  std::thread fil([&] { r = envoyer(0, "jour"); });
  EXPECT_TRUE(attendre_que([&] {
    return base().scalaire<int64_t>("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                    "AND query LIKE '%ecritures_enregistrer%'") > 0;
  }));
  std::string refus;
  try {
    autre->executer("UPDATE ecritures_journalieres SET nb_ecritures = nb_ecritures WHERE societe_id = ? "
                    "AND date_ecriture = '2024-05-10'",
                    {sid});
  } catch (const db::ErreurBase& e) {
    refus = e.code + " " + e.what();
  }
  autre->annuler();
  fil.join();
  EXPECT_EQ(refus, "") << "la suppression interbloquée";
  EXPECT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(json::parse(r.corps, nullptr, false).value("success", false)) << r.corps;
  EXPECT_EQ(nb("ecritures"), 2);
}

// The check the writing connection runs at a COMMIT (a cell's, for a cabinet being moved away)
// runs at its group's, in that transaction once the entries are in: when it refuses, the leader's
// request is refused and nothing is saved (saved alone after it, the entry would pass the check,
// which refuses once); a database error there leaves the entry to be saved alone.
TEST_F(SaisiesGroupees, LaGardeDeLaConnexionQuiEcritDecideDuGroupe) {
  auto emprunt = t.app->base_centrale->emprunter();
  auto& c = *emprunt;
  c.definir_contexte(db::ContexteLocataire{cabinet, sid});
  c.definir_auteur(admin);
  const auto avant = nb("ecritures");
  for (bool erreur_de_base : {false, true}) {
    SCOPED_TRACE(erreur_de_base ? "erreur de la base" : "refus de la garde");
    int gardes = 0;
    c.garde_ecritures([&](db::Connexion& k) {
      ++gardes;
      EXPECT_EQ(k.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ?", {sid}), avant + 1)
          << "la garde passe avant l'écriture du groupe";
      if (erreur_de_base) throw db::ErreurBase("verrou indisponible", "55P03");
      throw std::runtime_error("cabinet en déplacement");
    });
    auto g = saisie::preparer_pour_groupe(c, portee(), sid, saisie::lire_ecriture(corps("garde", 0)), admin);
    ASSERT_FALSE(g.refus) << *g.refus;
    saisie::Participant moi;
    moi.base = t.app->base_centrale.get();
    moi.cabinet_id = cabinet;
    moi.connexion = [&]() -> db::Connexion& { return c; };
    if (erreur_de_base)
      EXPECT_EQ(saisie::enregistrer_en_groupe(moi, std::move(g.saisie)).etat, saisie::IssueGroupee::Etat::seule);
    else
      EXPECT_THROW(saisie::enregistrer_en_groupe(moi, std::move(g.saisie)), std::runtime_error);
    EXPECT_EQ(gardes, 1);
    EXPECT_FALSE(c.en_transaction());
    EXPECT_EQ(nb("ecritures"), avant);
  }
}

// A companion waits for its group without its connection: twice as many requests as the pool of
// the requests holds connections gather behind one group (holding one each while they waited, the
// pool's worth only would), then each is saved once with its key and its own answer, the next
// groups led by requests that borrow a connection again.
TEST_F(SaisiesGroupees, LesCompagnonsAttendentSansConnexion) {
  const int n = 2 * static_cast<int>(base_centrale::connexions_des_requetes());
  ouvrir_clients(n);
  const auto groupes = saisie::groupes_commis();
  auto reponses = envoyer_ensemble("attente", n, -1, {}, n);
  ASSERT_EQ(reponses.size(), std::size_t(n));
  std::set<int64_t> numeros;
  for (int i = 0; i < n; ++i) {
    auto j = json::parse(reponses[i].corps, nullptr, false);
    auto [statut, id, numero] = trace("attente", i);
    EXPECT_TRUE(j.value("success", false)) << i << " : " << reponses[i].corps;
    EXPECT_EQ(j.value("ecriture_id", int64_t{0}), id) << i;
    EXPECT_EQ(j.value("numero", int64_t{0}), numero) << i;
    EXPECT_EQ(statut, 200) << i << " : sa clé garde sa réponse";
    numeros.insert(numero);
  }
  EXPECT_EQ(numeros.size(), std::size_t(n));
  EXPECT_EQ(nb("ecritures"), n);
  EXPECT_GE(saisie::groupes_commis() - groupes, 2u);
}

// On-line, a save waiting for its société's group holds a worker of the server without using a
// processor: as many saves at once as a desktop server has workers, and four more, all reach their
// group behind the first one, which the numbering lock holds (with the desktop's count the last
// ones, and every other page of every cabinet, would wait in the room until it is released); a
// page is answered meanwhile; then each save is committed once with its key and its own answer.
TEST_F(SaisiesGroupees, LesSaisiesQuiAttendentLeurGroupeNeRetiennentPasLeServeur) {
  const int n = web::ouvriers_par_defaut() + 4;
  web::Serveur serveur(*t.app, "127.0.0.1", 0);
  serveur.demarrer();
  const std::string url = "http://127.0.0.1:" + std::to_string(serveur.port());
  // Over HTTP as `client`, in its session.
  auto navigateur = [&](const std::string& cle = "") {
    programme::Navigateur nav(url);
    std::string cookies;
    for (const auto& [k, v] : client.cookies) cookies += (cookies.empty() ? "" : "; ") + k + "=" + v;
    nav.entetes["Cookie"] = cookies;
    if (!cle.empty()) nav.entetes["Idempotency-Key"] = cle;
    return nav;
  };
  base().commencer();
  base().executer("SELECT pg_advisory_xact_lock(724010, ?::integer)", {sid});
  std::vector<programme::Reponse> reponses(n);
  std::latch depart(n);
  std::vector<std::thread> fils;
  for (int i = 0; i < n; ++i)
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      try {
        reponses[i] = navigateur(cle("serveur", i)).post_json("/api/saisie/valider", corps("serveur", i));
      } catch (const std::exception& x) {
        reponses[i].statut = -1;
        reponses[i].corps = x.what();
      }
    });
  EXPECT_TRUE(attendre_que([&] { return saisie::saisies_en_cours() >= std::size_t(n); }))
      << "des saisies attendent un ouvrier du serveur";
  EXPECT_EQ(saisie::saisies_en_cours(), std::size_t(n));
  EXPECT_EQ(navigateur().get("/dashboard").statut, 200);
  base().annuler();
  for (auto& f : fils) f.join();
  serveur.arreter();
  std::set<int64_t> numeros;
  for (int i = 0; i < n; ++i) {
    auto j = json::parse(reponses[i].corps, nullptr, false);
    auto [statut, id, numero] = trace("serveur", i);
    EXPECT_EQ(reponses[i].statut, 200) << i << " : " << reponses[i].corps;
    EXPECT_TRUE(j.is_object() && j.value("success", false)) << i << " : " << reponses[i].corps;
    if (j.is_object()) {
      EXPECT_EQ(j.value("numero", int64_t{0}), numero) << i;
    }
    EXPECT_EQ(statut, 200) << i << " : sa clé garde sa réponse";
    numeros.insert(numero);
  }
  EXPECT_EQ(numeros.size(), std::size_t(n));
  EXPECT_EQ(nb("ecritures"), n);
}

// The check of a request's writes follows it onto the connection it borrows again once it gave
// its own back (a companion that saves alone, or leads the next group): its commit runs it.
TEST_F(SaisiesGroupees, LaGardeSuitLaRequeteSurLaConnexionEmprunteeDeNouveau) {
  int gardes = 0;
  t.app->route("/_test/garde_rendue", "_test_garde_rendue", [&](web::Contexte& ctx) {
    garder_ecritures(ctx, [&](db::Connexion&) { ++gardes; });
    rendre_connexion(ctx);
    auto& c = ctx.central();
    c.commencer();
    c.executer("UPDATE societes SET raison_sociale = raison_sociale WHERE id = ?", {sid});
    c.valider();
    return web::Reponse::texte("ok");
  });
  EXPECT_EQ(client.get("/_test/garde_rendue").statut, 200);
  EXPECT_EQ(gardes, 1);
}

}  // namespace
