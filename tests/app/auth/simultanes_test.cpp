// Password changes, logins and browsing at the same time: hashes and keys are made outside the
// central write lock, so nobody waits for them, no request fails and every audit entry is kept.
#include <barrier>
#include <thread>

#include "app/securite/crypto_societe.hpp"
#include "tests/app/auth/outils_auth.hpp"
#include "tests/fixtures/deux_centrales.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using MotsDePasseSimultanes = SurLesDeuxCentrales<AuthTest>;

// Sessions opened with the key pair of their user in place, as after a first login.
struct Comptes {
  std::vector<int64_t> ids;
  std::vector<std::string> mdp;
};

Comptes comptes_avec_cles(AuthTest& t, int64_t cab, const std::string& prefixe, int n) {
  Comptes out;
  for (int i = 0; i < n; ++i) {
    out.mdp.push_back(prefixe + "-ancien-" + std::to_string(i));
    out.ids.push_back(t.utilisateur(cab, prefixe + std::to_string(i) + "@cabinet.bj", out.mdp.back()));
  }
  // Argon2id for each: in parallel, each with its own request context.
  std::vector<std::thread> fils;
  for (int i = 0; i < n; ++i)
    fils.emplace_back([&, i] {
      web::Requete req;
      web::Contexte ctx(*t.app, req);
      auto u = *db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("test"), out.ids[i]);
      crypto_societe::generer_et_stocker_paire_cles(ctx, u, out.mdp[i]);
    });
  for (auto& f : fils) f.join();
  return out;
}

}  // namespace

TEST_P(MotsDePasseSimultanes, AucunRefusAucuneEntreePerdue) {
  constexpr int N = 8;
  int64_t cab = t.creer_cabinet();
  auto changeurs = comptes_avec_cles(t, cab, "change", N);
  auto visiteurs = comptes_avec_cles(t, cab, "visite", N / 2);
  std::vector<Client> c_changeurs, c_visiteurs;
  for (int i = 0; i < N; ++i) {
    c_changeurs.emplace_back(*t.app);
    t.connecter(c_changeurs.back(), changeurs.ids[i]);
  }
  for (std::size_t i = 0; i < visiteurs.ids.size(); ++i) c_visiteurs.emplace_back(*t.app);

  std::vector<int> statuts_changes(N), statuts_visites;
  std::mutex verrou;
  std::barrier depart(N + static_cast<int>(visiteurs.ids.size()));
  std::vector<std::thread> fils;
  for (int i = 0; i < N; ++i)
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      auto r = c_changeurs[i].post("/profil", {{"current_password", changeurs.mdp[i]},
                                               {"new_password", "nouveau-" + std::to_string(i)},
                                               {"confirm_password", "nouveau-" + std::to_string(i)}});
      statuts_changes[i] = r.statut;
    });
  // The others log in (hash check and key unlock) and then read pages while the changes run.
  for (std::size_t i = 0; i < visiteurs.ids.size(); ++i)
    fils.emplace_back([&, i] {
      auto& c = c_visiteurs[i];
      depart.arrive_and_wait();
      std::vector<int> vus;
      vus.push_back(c.post("/login_local", {{"email", "visite" + std::to_string(i) + "@cabinet.bj"},
                                            {"password", visiteurs.mdp[i]}})
                        .statut);
      for (int k = 0; k < 6; ++k) vus.push_back(c.get("/profil").statut);
      std::lock_guard l(verrou);
      statuts_visites.insert(statuts_visites.end(), vus.begin(), vus.end());
    });
  for (auto& f : fils) f.join();

  EXPECT_EQ(statuts_changes, std::vector<int>(N, 302));
  for (std::size_t k = 0; k < statuts_visites.size(); ++k)
    EXPECT_EQ(statuts_visites[k], k % 7 == 0 ? 302 : 200) << "requête " << k;
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'mot_de_passe.change'"), N);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'connexion.reussie'"),
            static_cast<int64_t>(visiteurs.ids.size()));
  EXPECT_EQ(lire_journal(t.dossier).find("Écriture impossible"), std::string::npos);
  // Each new password opens the same private key as before.
  for (int i = 0; i < N; ++i) {
    auto u = t.lire(changeurs.ids[i]);
    EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "nouveau-" + std::to_string(i)));
    EXPECT_NO_THROW(crypto_societe::dechiffrer_cle_privee(
        *u.cle_privee_nonce, *u.cle_privee_chiffree, crypto_societe::deriver_kek("nouveau-" + std::to_string(i), *u.kdf_sel)));
  }
}


TEST_P(MotsDePasseSimultanes, DeuxChangementsDuMemeCompteUnSeulPasse) {
  // The form sent twice at once with two new passwords (two tabs): both are checked against the
  // old password, only one is stored, and the stored hash and key pair belong to it.
  int64_t cab = t.creer_cabinet();
  auto compte = comptes_avec_cles(t, cab, "double", 1);
  Client c1(*t.app);
  t.connecter(c1, compte.ids[0]);
  Client c2 = c1;
  std::barrier depart(2);
  std::vector<int> statuts(2);
  auto changer = [&](Client& c, int i) {
    depart.arrive_and_wait();
    std::string neuf = "neuf-" + std::to_string(i);
    statuts[i] = c.post("/profil", {{"current_password", compte.mdp[0]}, {"new_password", neuf}, {"confirm_password", neuf}})
                     .statut;
  };
  std::thread a([&] { changer(c1, 0); });
  std::thread b([&] { changer(c2, 1); });
  a.join();
  b.join();

  EXPECT_EQ(statuts, (std::vector<int>{302, 302}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'mot_de_passe.change'"), 1);
  auto u = t.lire(compte.ids[0]);
  int gagnant = verifier_mot_de_passe(u.password_hash, "neuf-0") ? 0 : 1;
  std::string neuf = "neuf-" + std::to_string(gagnant);
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, neuf));
  EXPECT_NO_THROW(crypto_societe::dechiffrer_cle_privee(*u.cle_privee_nonce, *u.cle_privee_chiffree,
                                                        crypto_societe::deriver_kek(neuf, *u.kdf_sel)));
}

SORVANE_SUR_LES_DEUX_CENTRALES(MotsDePasseSimultanes);
