// Keys of users and sociétés in the central database: unlocking at login, re-wrapping at a
// password change, sealing for a new société, reading a société's data key, and the rule
// that only an authentication failure may discard a key pair.
#include <gtest/gtest.h>

#include "app/socle/crypto_session.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/db/mapper.hpp"
#include "app/securite/securite.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::crypto_societe;
using sorvane::test::AppTest;

namespace {

// A request context on the test application, as a view would have it.
struct Requete {
  web::Requete req;
  web::Contexte ctx;
  explicit Requete(AppTest& t, std::optional<int64_t> uid = std::nullopt) : ctx(*t.app, req) {
    if (uid) {
      auto u = charger(uid.value());
      ctx.current_user = std::make_shared<Utilisateur>(u);
    }
  }
  Utilisateur charger(int64_t id) {
    return *db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("test"), id);
  }
};

SocieteRegistry registre(AppTest& t, int64_t id) {
  return *db::charger<SocieteRegistry>(t.central(), db::Portee::sans_filtre("test"), id);
}

int64_t compter(AppTest& t, const std::string& table, int64_t uid) {
  return t.central().scalaire<int64_t>("SELECT COUNT(*) FROM " + table + " WHERE utilisateur_id = ?", {uid});
}

}  // namespace

TEST(ClesComptes, PremiereConnexionPuisMauvaisMotDePasseRegenere) {
  AppTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.creer_utilisateur(cab, "awa@cabinet.bj");
  int64_t sid_soc = t.creer_societe(cab);
  t.donner_acces(sid_soc, uid, cab);

  // First login: a pair is made and stored, the private key goes to the key store.
  Requete r(t);
  Utilisateur u = r.charger(uid);
  auto sid = deverrouiller_session_chiffrement(r.ctx, u, "premier");
  ASSERT_TRUE(sid);
  EXPECT_EQ(r.ctx.session.texte("crypto_sid"), sid);
  Utilisateur stocke = r.charger(uid);
  ASSERT_TRUE(stocke.cle_publique && stocke.cle_privee_chiffree && stocke.cle_privee_nonce && stocke.kdf_sel);
  EXPECT_EQ(stocke.cle_publique->size(), 32u);
  EXPECT_EQ(stocke.cle_privee_chiffree->size(), 48u);
  EXPECT_EQ(stocke.cle_privee_nonce->size(), 24u);
  EXPECT_EQ(stocke.kdf_sel->size(), 16u);
  auto privee = crypto_session::cle_privee(*sid);
  ASSERT_TRUE(privee);

  // A société key sealed for her opens with that private key.
  Octets dek = generer_dek();
  ASSERT_TRUE(sceller_pour_utilisateur(t.central(), registre(t, sid_soc), dek, stocke, std::nullopt));
  auto env = db::premier<AccesSocieteChiffrement>(t.central(), db::Portee::cabinet(cab), "utilisateur_id = ?", {uid});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->dek_scellee.size(), 80u);
  EXPECT_EQ(env->cle_publique_utilisee, stocke.cle_publique);
  EXPECT_EQ(desceller_dek(env->dek_scellee, *privee), dek);

  // The same password unlocks the same key, the session id is kept.
  Requete r2(t);
  r2.ctx.session.fixer("crypto_sid", *sid);
  Utilisateur u2 = r2.charger(uid);
  EXPECT_EQ(deverrouiller_session_chiffrement(r2.ctx, u2, "premier"), sid);
  EXPECT_EQ(r2.charger(uid).cle_publique, stocke.cle_publique);
  EXPECT_EQ(compter(t, "acces_societe_chiffrement", uid), 1);

  // Another password (an administrator reset the hash elsewhere): the pair is replaced, and
  // the envelopes and rights that only the old key could read go with it.
  Requete r3(t);
  Utilisateur u3 = r3.charger(uid);
  auto sid3 = deverrouiller_session_chiffrement(r3.ctx, u3, "autre");
  ASSERT_TRUE(sid3);
  EXPECT_NE(*sid3, *sid);
  Utilisateur nouveau = r3.charger(uid);
  EXPECT_NE(nouveau.cle_publique, stocke.cle_publique);
  EXPECT_EQ(compter(t, "acces_societe_chiffrement", uid), 0);
  EXPECT_EQ(compter(t, "societe_utilisateurs", uid), 0);
  EXPECT_EQ(dechiffrer_cle_privee(*nouveau.cle_privee_nonce, *nouveau.cle_privee_chiffree,
                                  deriver_kek("autre", *nouveau.kdf_sel)),
            *crypto_session::cle_privee(*sid3));
  EXPECT_NE(test::lire_journal(t.dossier).find(
                "Chiffrement : échec du déverrouillage de la clé privée de awa@cabinet.bj, régénération d'une nouvelle "
                "paire."),
            std::string::npos);
}

TEST(ClesComptes, UneErreurDeBaseNeSupprimeRien) {
  AppTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.creer_utilisateur(cab, "b@cabinet.bj");
  int64_t soc = t.creer_societe(cab);
  Requete r(t);
  Utilisateur u = r.charger(uid);
  deverrouiller_session_chiffrement(r.ctx, u, "bon");
  ASSERT_TRUE(sceller_pour_utilisateur(t.central(), registre(t, soc), generer_dek(), r.charger(uid), std::nullopt));
  Utilisateur avant = r.charger(uid);

  // The invalidation deletes the envelopes, then fails on the rights: all of it is undone.
  t.central().executer("ALTER TABLE societe_utilisateurs RENAME TO societe_utilisateurs_cachee");
  Requete r2(t);
  Utilisateur u2 = r2.charger(uid);
  EXPECT_ANY_THROW(deverrouiller_session_chiffrement(r2.ctx, u2, "mauvais"));
  t.central().executer("ALTER TABLE societe_utilisateurs_cachee RENAME TO societe_utilisateurs");
  EXPECT_EQ(compter(t, "acces_societe_chiffrement", uid), 1);
  Utilisateur apres = r2.charger(uid);
  EXPECT_EQ(apres.cle_publique, avant.cle_publique);
  EXPECT_EQ(apres.cle_privee_chiffree, avant.cle_privee_chiffree);
  EXPECT_EQ(apres.kdf_sel, avant.kdf_sel);
}

TEST(ClesComptes, ChangementDeMotDePasseGardeLaPaireEtLesEnveloppes) {
  AppTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.creer_utilisateur(cab, "c@cabinet.bj");
  int64_t soc = t.creer_societe(cab);
  Requete r(t);
  Utilisateur u = r.charger(uid);
  generer_et_stocker_paire_cles(r.ctx, u, "ancien");
  Octets dek = generer_dek();
  sceller_pour_utilisateur(t.central(), registre(t, soc), dek, u, std::nullopt);
  Utilisateur avant = r.charger(uid);

  auto cles = preparer_changement_mot_de_passe(r.ctx, u, "ancien", "nouveau");
  ASSERT_TRUE(cles);
  EXPECT_FALSE(cles->remplace_paire);
  // Preparing writes nothing: the row changes only when the keys are stored.
  EXPECT_EQ(r.charger(uid).kdf_sel, avant.kdf_sel);
  stocker_cles(r.ctx, u, std::move(*cles));
  Utilisateur apres = r.charger(uid);
  EXPECT_EQ(apres.cle_publique, avant.cle_publique);
  EXPECT_NE(apres.kdf_sel, avant.kdf_sel);
  EXPECT_NE(apres.cle_privee_nonce, avant.cle_privee_nonce);
  EXPECT_NE(apres.cle_privee_chiffree, avant.cle_privee_chiffree);
  auto env = db::premier<AccesSocieteChiffrement>(t.central(), db::Portee::cabinet(cab), "utilisateur_id = ?", {uid});
  Octets privee =
      dechiffrer_cle_privee(*apres.cle_privee_nonce, *apres.cle_privee_chiffree, deriver_kek("nouveau", *apres.kdf_sel));
  EXPECT_EQ(desceller_dek(env->dek_scellee, privee), dek);
}

TEST(ClesComptes, CleDeDonneesDUneNouvelleSociete) {
  AppTest t;
  int64_t cab = t.creer_cabinet();
  int64_t admin = t.creer_utilisateur(cab, "admin@cabinet.bj", true);
  int64_t collab = t.creer_utilisateur(cab, "collab@cabinet.bj");
  int64_t tiers = t.creer_utilisateur(cab, "tiers@cabinet.bj");
  int64_t soc = t.creer_societe(cab);

  // Both log in; the collaborator creates the société.
  Requete ra(t, admin), rc(t, collab), rt(t, tiers);
  using Connexion = std::tuple<Requete*, int64_t, const char*>;
  for (auto [r, id, mdp] : {Connexion{&ra, admin, "a"}, Connexion{&rc, collab, "c"}, Connexion{&rt, tiers, "t"}}) {
    Utilisateur u = r->charger(id);
    deverrouiller_session_chiffrement(r->ctx, u, mdp);
    r->ctx.current_user = std::make_shared<Utilisateur>(r->charger(id));
  }
  auto dek = creer_dek_societe(rc.ctx, registre(t, soc), *rc.ctx.current_user);
  ASSERT_TRUE(dek);
  EXPECT_EQ(compter(t, "acces_societe_chiffrement", admin), 1);
  EXPECT_EQ(compter(t, "acces_societe_chiffrement", collab), 1);
  EXPECT_EQ(compter(t, "acces_societe_chiffrement", tiers), 0);

  // Cached for the creator; unsealed then cached for the administrator; none for the others.
  std::string sid_c = *rc.ctx.session.texte("crypto_sid"), sid_a = *ra.ctx.session.texte("crypto_sid");
  EXPECT_EQ(crypto_session::dek(sid_c, soc), dek);
  EXPECT_EQ(crypto_session::dek(sid_a, soc), std::nullopt);
  EXPECT_EQ(dek_courante(ra.ctx, registre(t, soc)), dek);
  EXPECT_EQ(crypto_session::dek(sid_a, soc), dek);
  EXPECT_EQ(dek_courante(rt.ctx, registre(t, soc)), std::nullopt);
  Requete sans_session(t, collab);
  EXPECT_EQ(dek_courante(sans_session.ctx, registre(t, soc)), std::nullopt);

  // Leaving a société forgets its key; entering again unseals it from the envelope.
  crypto_session::oublier_dek(sid_c, soc);
  EXPECT_EQ(crypto_session::dek(sid_c, soc), std::nullopt);
  EXPECT_EQ(dek_courante(rc.ctx, registre(t, soc)), dek);

  // The tiers gets a right: an administrator entering the société seals his envelope.
  t.donner_acces(soc, tiers, cab);
  EXPECT_EQ(reparer_enveloppes(ra.ctx, registre(t, soc), *dek, admin), 1);
  EXPECT_EQ(reparer_enveloppes(ra.ctx, registre(t, soc), *dek, admin), 0);
  EXPECT_EQ(dek_courante(rt.ctx, registre(t, soc)), dek);

  // An envelope that does not open gives no key; a database failure is not taken for one.
  std::string sid_t = *rt.ctx.session.texte("crypto_sid");
  crypto_session::oublier_dek(sid_t, soc);
  t.central().executer("UPDATE acces_societe_chiffrement SET dek_scellee = ? WHERE utilisateur_id = ?",
                       {Octets(80, 0x2a), tiers});
  EXPECT_EQ(dek_courante(rt.ctx, registre(t, soc)), std::nullopt);
  t.central().executer("ALTER TABLE acces_societe_chiffrement RENAME TO acces_renommes");
  EXPECT_THROW(dek_courante(rt.ctx, registre(t, soc)), std::exception);
  t.central().executer("ALTER TABLE acces_renommes RENAME TO acces_societe_chiffrement");
}
