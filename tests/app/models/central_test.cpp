// The central tables on both dialects: creation and migration from the declarations, the
// defaults the database itself applies, the uniqueness of e-mails per cabinet, byte-string key
// columns, and the deletions that take owned rows with their owner.
#include <algorithm>

#include "app/cadre/application.hpp"
#include "app/db/migrations.hpp"
#include "tests/app/models/outils_central.hpp"

namespace sorvane::test {
namespace {

using namespace std::chrono;

// Checks the central tables by writing rows, through the fixture's helpers or raw SQL, then
// reading them back or counting them on the connection c(). The tables already exist when a test
// body starts, and each scenario creates its own cabinets. Several checks count whole tables, so
// they hold only if no rows remain from another test. Most model calls take a db::Portee naming a
// cabinet, and the deletion tests set up a second cabinet, société or user to show that its rows
// stay.
class TablesCentrales : public BaseCentrale {};

TEST_P(TablesCentrales, creation_complete_puis_idempotente_avec_les_defauts_de_la_base) {
  for (const auto* t : tables_centrales()) EXPECT_TRUE(c().table_existe(t->nom())) << t->nom();
  // The call returns what it had to create, so an empty result on a complete database shows that a
  // second run does nothing.
  EXPECT_TRUE(db::creer_tables_manquantes(c(), tables_centrales()).empty());

  // A row inserted with only the required columns gets the declared defaults.
  auto cab = cabinet();
  // Raw SQL keeps the initial values of the C++ struct out of the way: whatever is read back for
  // the omitted columns was filled in by the database.
  c().executer("INSERT INTO utilisateurs (cabinet_id, nom, prenom, email, password_hash) VALUES (?, ?, ?, ?, ?)",
               {cab, "Nom", "Prénom", "a@x.bj", "h"});
  auto u = db::premier<Utilisateur>(c(), db::Portee::cabinet(cab));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->role, "collaborateur");
  EXPECT_TRUE(u->actif);
  EXPECT_FALSE(u->is_admin || u->est_externe || u->doit_changer_mdp || u->totp_active);
  EXPECT_EQ(u->tentatives_echouees, 0);
  EXPECT_EQ(u->niveau_verrouillage, 0);
  // The key columns have no default and must come back as empty optionals, not as zero-length byte
  // strings.
  EXPECT_FALSE(u->cle_publique || u->cle_privee_chiffree || u->cle_privee_nonce || u->kdf_sel);
  c().executer("INSERT INTO cabinets (nom_cabinet) VALUES (?)", {"Sans mode"});
  EXPECT_EQ(c().scalaire<std::string>("SELECT working_mode FROM cabinets WHERE nom_cabinet = ?", {"Sans mode"}), "local");
}

TEST_P(TablesCentrales, meme_email_refuse_dans_un_cabinet_accepte_dans_un_autre) {
  auto a = cabinet("A"), b = cabinet("B");
  utilisateur(a, "awa@cabinet.bj");
  EXPECT_NO_THROW(utilisateur(b, "awa@cabinet.bj"));
  // The same address was just accepted in B, so the refusal comes from the pair of cabinet and
  // e-mail, not from the e-mail alone.
  EXPECT_THROW(utilisateur(a, "awa@cabinet.bj"), db::ErreurBase);
  // Counts across both cabinets: one row in A and one in B, so the refused insert left nothing
  // behind.
  EXPECT_EQ(nombre("utilisateurs", "email = ?", {"awa@cabinet.bj"}), 2);
}

TEST_P(TablesCentrales, les_cles_en_octets_font_l_aller_retour) {
  auto cab = cabinet();
  auto u = utilisateur(cab, "k@x.bj");
  // The contents are chosen to break text handling: the nonce is all zero bytes, the salt all
  // 0xff, the public key runs 0, 8, 16 up to 248 and the private one from 255 down to 208. A
  // column that stopped at a zero byte or converted characters would return something different.
  db::Octets publique(32), privee(48), nonce(24, 0), sel(16, 0xff);
  for (std::size_t i = 0; i < publique.size(); ++i) publique[i] = static_cast<std::uint8_t>(i * 8);
  for (std::size_t i = 0; i < privee.size(); ++i) privee[i] = static_cast<std::uint8_t>(255 - i);
  u.definir_paire_cles(publique, privee, nonce, sel);
  ASSERT_TRUE(db::mettre_a_jour(c(), db::Portee::cabinet(cab), u));
  auto relu = db::charger<Utilisateur>(c(), db::Portee::cabinet(cab), u.id);
  EXPECT_EQ(relu->cle_publique, publique);
  EXPECT_EQ(relu->cle_privee_chiffree, privee);
  EXPECT_EQ(relu->cle_privee_nonce, nonce);
  EXPECT_EQ(relu->kdf_sel, sel);
  EXPECT_FALSE(relu->necessite_nouvelle_paire_cles());

  // One envelope per user and société.
  auto s = societe(cab);
  donner_acces(s, u);
  auto env = db::premier<AccesSocieteChiffrement>(c(), db::Portee::cabinet(cab));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->dek_scellee, db::Octets(48, 7));
  EXPECT_EQ(env->cabinet_id, cab);
  // The content differs from the stored envelope, so only the repeated pair of user and société
  // can cause the refusal.
  auto double_env = AccesSocieteChiffrement::pour(s, u.id, db::Octets{1}, std::nullopt);
  EXPECT_THROW(db::inserer(c(), db::Portee::cabinet(cab), double_env), db::ErreurBase);
}

TEST_P(TablesCentrales, une_table_et_des_colonnes_ajoutees_plus_tard_arrivent_par_migration) {
  // An older central database: no envelopes, no journal, users without the later columns.
  c().executer("DROP TABLE acces_societe_chiffrement");
  c().executer("DROP TABLE journal_audit");
  for (auto col : {"doit_changer_mdp", "totp_active", "cle_publique"})
    c().executer(std::string("ALTER TABLE utilisateurs DROP COLUMN ") + col);
  auto cab = cabinet();
  // Names only columns that still exist after the drops above, as an account created under the old
  // schema would.
  c().executer("INSERT INTO utilisateurs (cabinet_id, nom, prenom, email, password_hash) VALUES (?, ?, ?, ?, ?)",
               {cab, "Ancien", "Compte", "ancien@x.bj", "h"});
  // Records the first revision as already applied, which leaves the later ones for the migration
  // to run.
  db::stamp(c(), revisions_centrales().front().id);

  db::migrer_base_cabinet(c(), revisions_centrales(), tables_centrales());
  EXPECT_TRUE(c().table_existe("acces_societe_chiffrement"));
  EXPECT_TRUE(c().table_existe("journal_audit"));

  // The central revisions brought the later columns: nothing is left to add.
  auto colonnes = c().colonnes("utilisateurs");
  for (auto col : {"doit_changer_mdp", "totp_active", "cle_publique"})
    EXPECT_NE(std::find(colonnes.begin(), colonnes.end(), col), colonnes.end()) << col;
  // This call would itself add absent columns, so the presence check has to come before it. The
  // empty result then shows the tables match their declarations.
  EXPECT_TRUE(db::ajouter_colonnes_manquantes(c(), tables_centrales()).empty());
  // The account that predates the columns must survive and take their defaults: false for the
  // flags, null for the key.
  auto u = db::premier<Utilisateur>(c(), db::Portee::cabinet(cab), "email = ?", {"ancien@x.bj"});
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->doit_changer_mdp);
  EXPECT_FALSE(u->totp_active);
  EXPECT_FALSE(u->cle_publique);
}

TEST_P(TablesCentrales, mise_a_jour_du_cabinet_deplace_local_updated_at_seulement) {
  auto id = cabinet();
  auto cab = *db::charger<Cabinet>(c(), db::Portee::cabinet(id), id);
  // The time is passed in explicitly and lies five hours ahead, so the stored value can be
  // compared exactly and cannot be confused with the creation time.
  auto plus_tard = *cab.local_updated_at + hours(5);
  cab.couleur_editions = "#112233";
  ASSERT_TRUE(enregistrer_cabinet(c(), cab, plus_tard));
  auto relu = *db::charger<Cabinet>(c(), db::Portee::cabinet(id), id);
  EXPECT_EQ(relu.local_updated_at, plus_tard);
  EXPECT_EQ(relu.created_at, cab.created_at);
  EXPECT_EQ(relu.couleur_editions, "#112233");
}

TEST_P(TablesCentrales, supprimer_une_societe_emporte_ses_droits_et_enveloppes_seulement) {
  auto cab = cabinet();
  auto u = utilisateur(cab, "u@x.bj");
  auto s1 = societe(cab, "Une"), s2 = societe(cab, "Deux");
  donner_acces(s1, u);
  donner_acces(s2, u);

  // Another cabinet's scope cannot reach the row.
  auto autre = cabinet("Autre");
  EXPECT_FALSE(supprimer_societe_registry(c(), db::Portee::cabinet(autre), s1.id));
  // One right per société, both still there after the refused deletion.
  EXPECT_EQ(nombre("societe_utilisateurs"), 2);

  EXPECT_TRUE(supprimer_societe_registry(c(), db::Portee::cabinet(cab), s1.id));
  for (auto table : {"societe_utilisateurs", "acces_societe_chiffrement"}) {
    EXPECT_EQ(nombre(table, "societe_id = ?", {s1.id}), 0) << table;
    EXPECT_EQ(nombre(table, "societe_id = ?", {s2.id}), 1) << table;
  }
  EXPECT_EQ(nombre("societes_registry"), 1);
  // The return value tells whether a row was found, so repeating the deletion yields false rather
  // than an error.
  EXPECT_FALSE(supprimer_societe_registry(c(), db::Portee::cabinet(cab), s1.id));
}

TEST_P(TablesCentrales, supprimer_un_cabinet_ne_laisse_rien_de_lui_et_ne_touche_pas_aux_autres) {
  auto a = cabinet("A"), b = cabinet("B");
  for (auto cab : {a, b}) {
    // Both cabinets use the same two addresses, which the per-cabinet uniqueness allows.
    auto admin = utilisateur(cab, "admin@x.bj", true);
    auto u = utilisateur(cab, "u@x.bj");
    auto s = societe(cab);
    donner_acces(s, u);
    donner_acces(s, admin);
    // The société now points at two users of its own cabinet, so the deletion must deal with these
    // references before the users can go.
    s.locked_by_id = u.id;
    s.archivee_par_id = admin.id;
    db::mettre_a_jour(c(), db::Portee::cabinet(cab), s);
    auto j = entree_audit({.cabinet_id = cab, .utilisateur_id = u.id, .action = "connexion.reussie"});
    db::inserer(c(), db::Portee::cabinet(cab), j);
    JetonConsultation jeton{0, "jeton-" + std::to_string(cab), cab, u.id, s.id, maintenant_utc()};
    db::inserer(c(), db::Portee::cabinet(cab), jeton);
  }

  // Here the caller owns the transaction: supprimer_cabinet has to work inside it and leave the
  // commit to the caller.
  c().commencer();
  EXPECT_TRUE(supprimer_cabinet(c(), a));
  c().valider();

  for (auto table : {"utilisateurs", "societes_registry", "societe_utilisateurs", "acces_societe_chiffrement",
                     "journal_audit", "jetons_consultation"}) {
    EXPECT_EQ(nombre(table, "cabinet_id = ?", {a}), 0) << table;
    EXPECT_GT(nombre(table, "cabinet_id = ?", {b}), 0) << table;
  }
  EXPECT_EQ(nombre("cabinets"), 1);
  EXPECT_FALSE(supprimer_cabinet(c(), a));
}

TEST_P(TablesCentrales, une_suppression_de_cabinet_qui_echoue_ne_supprime_rien) {
  auto a = cabinet("A"), b = cabinet("B");
  auto u = utilisateur(a, "u@x.bj");
  auto s = societe(a);
  donner_acces(s, u);
  // A row of another cabinet that still names a user of A: deleting A's users must fail.
  auto sb = societe(b);
  sb.locked_by_id = u.id;
  db::mettre_a_jour(c(), db::Portee::cabinet(b), sb);

  // No transaction is open here, unlike in the previous test, so the deletion must manage its own
  // and roll it back before the exception gets out.
  EXPECT_THROW(supprimer_cabinet(c(), a), db::ErreurBase);
  EXPECT_FALSE(c().en_transaction());
  // One row per table, as set up: anything removed before the failing step is back.
  for (auto table : {"utilisateurs", "societes_registry", "societe_utilisateurs", "acces_societe_chiffrement"})
    EXPECT_EQ(nombre(table, "cabinet_id = ?", {a}), 1) << table;
  EXPECT_EQ(nombre("cabinets"), 2);
}

TEST_P(TablesCentrales, invalider_la_paire_retire_droits_et_enveloppes_du_seul_utilisateur) {
  auto cab = cabinet();
  auto u = utilisateur(cab, "u@x.bj"), autre = utilisateur(cab, "v@x.bj");
  auto s1 = societe(cab, "Une"), s2 = societe(cab, "Deux");
  for (const auto* s : {&s1, &s2}) {
    donner_acces(*s, u);
    donner_acces(*s, autre);
  }
  u.definir_paire_cles(db::Octets(32, 1), db::Octets(48, 2), db::Octets(24, 3), db::Octets(16, 4));

  u.invalider_paire_cles(c());
  // The invalidation works on the object and on the access rows; this update writes the object's
  // emptied key fields to the user's row.
  ASSERT_TRUE(db::mettre_a_jour(c(), db::Portee::cabinet(cab), u));

  for (auto table : {"societe_utilisateurs", "acces_societe_chiffrement"}) {
    EXPECT_EQ(nombre(table, "utilisateur_id = ?", {u.id}), 0) << table;
    // The other user keeps one row per société, hence two in each table.
    EXPECT_EQ(nombre(table, "utilisateur_id = ?", {autre.id}), 2) << table;
  }
  auto relu = *db::charger<Utilisateur>(c(), db::Portee::cabinet(cab), u.id);
  EXPECT_TRUE(relu.necessite_nouvelle_paire_cles());
  EXPECT_FALSE(relu.cle_publique || relu.cle_privee_chiffree || relu.cle_privee_nonce || relu.kdf_sel);
}

TEST_P(TablesCentrales, administrateur_et_nom_du_cabinet) {
  auto a = cabinet("Cabinet Àlpha");
  // Only the id is filled in, which is enough because the answer is looked up through the
  // connection.
  Cabinet vide;
  vide.id = cabinet("Vide");
  EXPECT_FALSE(vide.a_un_administrateur(c()));
  auto u = utilisateur(a, "u@x.bj");
  Cabinet cab;
  cab.id = a;
  // An ordinary user is not enough: this cabinet has one and still reports no administrator.
  EXPECT_FALSE(cab.a_un_administrateur(c()));
  auto admin = utilisateur(a, "admin@x.bj", true);
  admin.actif = false;  // a deactivated administrator still counts
  // The change must be saved first, since the check below reads the database and not this object.
  db::mettre_a_jour(c(), db::Portee::cabinet(a), admin);
  EXPECT_TRUE(cab.a_un_administrateur(c()));

  EXPECT_EQ(u.nom_cabinet(c()), "Cabinet Àlpha");
  Utilisateur orphelin;
  // A user attached to no cabinet gets an empty name instead of an exception.
  EXPECT_EQ(orphelin.nom_cabinet(c()), "");
}

// TEST_P only defines the scenarios; this instantiation makes them run, once per database.
SORVANE_SUR_LES_DEUX_BASES(TablesCentrales);

}  // namespace
}  // namespace sorvane::test
