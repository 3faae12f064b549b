// The on-line mode: its choice at start-up, the preparation of the shared database, the isolation
// that row-level security gives the login account on its own, and the accounts across cabinets.
#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/cadre/application.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/web/http.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace fs = std::filesystem;

namespace {

Config::Environnement env_de(std::map<std::string, std::string> valeurs) {
  return [valeurs](const std::string& nom) -> std::optional<std::string> {
    auto it = valeurs.find(nom);
    if (it == valeurs.end()) return std::nullopt;
    return it->second;
  };
}

std::string journal_de(AppTest& t) { return lire_journal(t.dossier); }

std::size_t occurrences(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// A société of a new cabinet on the shared database, the application stopped.
int64_t societe_alpha(BaseEnLigne& base) {
  AppTest t(base.surcharges());
  return t.creer_societe(t.creer_cabinet(), "Alpha SARL");
}

// A fiscal year of `annee`, a journal and an account of the société, written by `admin`: their ids.
std::tuple<int64_t, int64_t, int64_t> livres_essai(db::Connexion& admin, int64_t sid, int annee) {
  const std::string a = std::to_string(annee);
  return {admin.scalaire<int64_t>("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_cloture, est_actif) "
                                  "VALUES (?, ?, ?, ?, false, false) RETURNING id",
                                  {sid, a + "-" + a, a + "-01-01", a + "-12-31"}),
          admin.scalaire<int64_t>("INSERT INTO journaux (societe_id, code, libelle, type_journal, est_actif) "
                                  "VALUES (?, 'ZZ', 'Essai', 'general', true) RETURNING id",
                                  {sid}),
          admin.scalaire<int64_t>("INSERT INTO comptes (societe_id, numero, libelle, est_actif) "
                                  "VALUES (?, '47199999', 'Essai', true) RETURNING id",
                                  {sid})};
}

// `n` entries of the société without lines, dated over 2024, written by `admin` at once: the
// highest id.
int64_t ecritures_essai(db::Connexion& admin, int64_t sid, int64_t ex, int64_t jnl, int n) {
  return admin.scalaire<int64_t>(
      "WITH e AS (INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
      "SELECT ?, ?, ?, DATE '2024-01-01' + (i % 366), 'Essai ' || i, 0 FROM generate_series(1, CAST(? AS integer)) i RETURNING id) "
      "SELECT max(id) FROM e",
      {sid, ex, jnl, n});
}

// ------------------------------------------------------------------ mode and settings

TEST(ModeEnLigne, LeModeEtLesAdressesSeLisentDeLEnvironnement) {
  struct Cas {
    std::optional<std::string> mode;
    bool en_ligne;
  };
  for (const auto& k : std::vector<Cas>{{" SaaS ", true}, {"saas", true}, {"local", false}, {std::nullopt, false},
                                        {"saasx", false}, {"", false}}) {
    std::map<std::string, std::string> v;
    if (k.mode) v["SORVANE_MODE"] = *k.mode;
    EXPECT_EQ(base_centrale::mode_demande(env_de(v)), k.en_ligne) << k.mode.value_or("(absent)");
  }
  struct Saas {
    std::optional<std::string> valeur;
    std::string attendu;
  };
  for (const auto& k : std::vector<Saas>{{std::nullopt, "http://127.0.0.1:8000"},
                                         {"", "http://127.0.0.1:8000"},
                                         {" https://compta.exemple.bj// ", "https://compta.exemple.bj"}}) {
    std::map<std::string, std::string> v;
    if (k.valeur) v["SORVANE_SAAS_URL"] = *k.valeur;
    EXPECT_EQ(base_centrale::url_saas(env_de(v)), k.attendu);
  }
  auto id = base_centrale::identifiants("postgresql://compte_app:p%40ss%3Aw@db.exemple:5432/compta?sslmode=require");
  EXPECT_EQ(id.utilisateur, "compte_app");
  EXPECT_EQ(id.mot_de_passe, "p@ss:w");
  EXPECT_EQ(base_centrale::identifiants("postgresql://db.exemple/compta").utilisateur, "");
}

TEST(ModeEnLigne, SansAdresseDeLaBaseLeServeurNeDemarrePas) {
  try {
    AppTest t(nlohmann::json{{"SORVANE_MODE", " SaaS "}});
    FAIL() << "le serveur a démarré";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "SORVANE_MODE=saas mais SORVANE_DB_URL est absent : serveur non démarré.");
  }
  // Any other value leaves the desktop as it was.
  AppTest t(nlohmann::json{{"SORVANE_MODE", "saasx"}, {"SORVANE_DB_URL", "postgresql://x@127.0.0.1:1/y"}});
  EXPECT_FALSE(t.app->en_ligne);
  EXPECT_EQ(t.app->base_centrale->dialecte(), db::Dialecte::SQLite);
}

// Production never runs the requests on the administrator's login, where a "RESET ROLE" would
// leave row-level security behind, nor without its public address; development and the tests
// keep doing so.
TEST(ModeEnLigne, EnProductionLesRequetesExigentUnCompteDistinctDeLAdministrateur) {
  BaseEnLigne base;
  // The refusal comes before any connection: without a server, an address that leads nowhere.
  const std::string admin = base.disponible() ? base.url() : "postgresql://sorvane@127.0.0.1:1/y";
  std::string majuscules = base_centrale::identifiants(admin).utilisateur;
  for (auto& ch : majuscules) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string meme_compte =
      base.disponible() ? base.url(majuscules, "x") : "postgresql://" + majuscules + ":x@127.0.0.1:1/y";
  const fs::path dossier = fs::temp_directory_path() / ("sorvane-prod-" + web::hex_aleatoire(6));
  auto demarrer = [&](const std::string& configuration, const std::optional<std::string>& url_app,
                      const std::optional<std::string>& url_saas = "https://compta.exemple.bj") {
    nlohmann::json s = {{"LOCAL_DATA_DIR", dossier.string()}, {"UPLOAD_FOLDER", (dossier / "uploads").string()},
                        {"SECRET_KEY", web::hex_aleatoire(16)}, {"SORVANE_MODE", "saas"}, {"SORVANE_DB_URL", admin}};
    if (url_app) s["SORVANE_DB_URL_APP"] = *url_app;
    if (url_saas) s["SORVANE_SAAS_URL"] = *url_saas;
    return create_app(configuration, s);
  };
  for (const auto& url_app : std::vector<std::optional<std::string>>{std::nullopt, " ", meme_compte}) {
    try {
      demarrer("production", url_app);
      ADD_FAILURE() << "le serveur a démarré avec " << url_app.value_or("(absent)");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "SORVANE_MODE=saas en production exige SORVANE_DB_URL_APP, l'adresse d'un compte de "
                             "connexion PostgreSQL distinct de l'administrateur de SORVANE_DB_URL : serveur non démarré.");
    }
  }
  // Nor without the public address its mails' links are written on (a local development address
  // would stand in for it).
  for (const auto& url_saas : std::vector<std::optional<std::string>>{std::nullopt, " ", "compta.exemple.bj", "https://"}) {
    try {
      demarrer("production", "postgresql://compte_app:x@127.0.0.1:1/y", url_saas);
      ADD_FAILURE() << "le serveur a démarré avec " << url_saas.value_or("(absent)");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "SORVANE_MODE=saas en production exige SORVANE_SAAS_URL, l'adresse publique du service "
                             "(https://…) que portent les liens des e-mails : serveur non démarré.");
    }
  }
  if (base.disponible()) {
    EXPECT_TRUE(demarrer("production", base.url(COMPTE_APP_TEST, "mdp-de-test"))->en_ligne);
    EXPECT_TRUE(demarrer("development", std::nullopt, std::nullopt)->en_ligne);
  }
  std::error_code ec;
  fs::remove_all(dossier, ec);
}

// ------------------------------------------------------------------ preparation

TEST(Preparation, PremierPuisSecondDemarrageSurLaMemeBase) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  // A login account of this test alone, so that its creation shows in the log.
  std::string compte = "sorvane_t" + std::to_string(std::random_device{}() % 1000000);
  auto s = base.surcharges();
  s["SORVANE_DB_URL_APP"] = base.url(compte, "secret'du-compte");
  {
    AppTest t(s);
    EXPECT_TRUE(t.app->en_ligne);
    auto j = journal_de(t);
    EXPECT_EQ(occurrences(j, "Mode SaaS : compte de connexion " + compte + " créé."), 1u) << j;
    EXPECT_EQ(occurrences(j, "Mode SaaS : base partagée prête (schéma partage)."), 1u);
    EXPECT_EQ(occurrences(j, "Mode SaaS : serveur prêt (schéma partage)."), 1u);
    EXPECT_EQ(j.find("ajoutée à la base partagée"), std::string::npos);
    EXPECT_EQ(j.find("secret"), std::string::npos);
  }
  auto admin = base.admin()->emprunter();
  auto role = admin->premiere("SELECT rolcanlogin, rolsuper, rolcreatedb, rolcreaterole FROM pg_roles WHERE rolname = ?", {compte});
  ASSERT_TRUE(role);
  EXPECT_EQ(role->get<bool>(0), true);
  EXPECT_EQ(role->get<bool>(1) || role->get<bool>(2) || role->get<bool>(3), false);
  EXPECT_EQ(admin->scalaire<bool>("SELECT rolcanlogin FROM pg_roles WHERE rolname = 'sorvane_app'"), false);
  auto sans_rls = [&] {
    std::vector<std::string> r;
    for (const auto& l : admin->lignes("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                       "WHERE n.nspname = 'partage' AND c.relkind = 'r' AND NOT c.relrowsecurity ORDER BY 1"))
      r.push_back(l.get<std::string>(0));
    return r;
  };
  // Every table but the reference ones and the sessions (read before any cabinet is known).
  auto references = sans_rls();
  for (const auto& nom : references) EXPECT_TRUE(nom == "sessions_web" || nom == "emecef_payment_type") << nom;
  auto politiques = admin->scalaire<int64_t>("SELECT COUNT(*) FROM pg_policies WHERE schemaname = 'partage'");
  // The one-column tenant index of each table, but of the two tables imports fill, where wider
  // indexes begin with the tenant.
  auto index_tenant = [&] {
    return admin->scalaire<std::string>(
        "SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'partage' AND "
        "indexname IN ('ix_ecritures_societe_id', 'ix_ecriture_lignes_societe_id', 'ix_comptes_societe_id', "
        "'ix_ecritures_journalieres_societe_id')");
  };
  EXPECT_EQ(index_tenant(), "ix_comptes_societe_id,ix_ecritures_journalieres_societe_id");
  // As an earlier version made them: the next start drops the index and gives the months'
  // trigger its condition.
  admin->executer("CREATE INDEX ix_ecritures_societe_id ON partage.ecritures (societe_id)");
  auto mois_conditionnel = [&] {
    return admin->scalaire<bool>("SELECT tgqual IS NOT NULL FROM pg_trigger WHERE tgname = 'trg_mois' AND "
                                 "tgrelid = 'partage.mouvements_journaliers'::regclass");
  };
  EXPECT_TRUE(mois_conditionnel());
  admin->executer("DROP TRIGGER trg_mois ON partage.mouvements_journaliers");
  admin->executer("CREATE TRIGGER trg_mois AFTER INSERT OR UPDATE OR DELETE ON partage.mouvements_journaliers "
                  "FOR EACH ROW EXECUTE FUNCTION partage.mvt_mois()");
  // "name:<etat>" for each trigger of the entry tables named, in name order.
  auto declencheurs = [&](const std::string& etat, const std::string& noms) {
    return admin->scalaire<std::string>(
        "SELECT string_agg(tgname || ':' || (" + etat + ")::text, ',' ORDER BY tgname) FROM pg_trigger WHERE tgname IN (" +
        noms + ") AND tgrelid IN ('partage.ecritures'::regclass, 'partage.ecriture_lignes'::regclass)");
  };
  // The history's trigger called for every entry updated, whatever the columns written: the next
  // start gives it the entry's fields, as the locked months' one has them.
  auto historique_par_champs = [&] {
    return declencheurs("cardinality(tgattr::int2[]) > 0", "'trg_hist_ecritures', 'trg_periode_ecritures'");
  };
  EXPECT_EQ(historique_par_champs(), "trg_hist_ecritures:true,trg_periode_ecritures:true");
  admin->executer("DROP TRIGGER trg_hist_ecritures ON partage.ecritures");
  admin->executer("CREATE TRIGGER trg_hist_ecritures AFTER INSERT OR UPDATE OR DELETE ON partage.ecritures "
                  "FOR EACH ROW EXECUTE FUNCTION partage.hist_ecritures()");
  // The locked months' line trigger called for every line, those of a save that checked its month
  // itself too: the next start gives it its condition.
  auto periodes_conditionnelles = [&] {
    return declencheurs("tgqual IS NOT NULL", "'trg_periode_ecritures', 'trg_periode_lignes'");
  };
  EXPECT_EQ(periodes_conditionnelles(), "trg_periode_ecritures:true,trg_periode_lignes:true");
  admin->executer("DROP TRIGGER trg_periode_lignes ON partage.ecriture_lignes");
  admin->executer("CREATE TRIGGER trg_periode_lignes BEFORE INSERT OR UPDATE OR DELETE ON partage.ecriture_lignes "
                  "FOR EACH ROW EXECUTE FUNCTION partage.periode_lignes()");
  // The on-line save's function of a version whose tables had other columns: beside the current
  // one, a call could no longer choose between them.
  auto enregistrements = [&] {
    return admin->scalaire<std::string>("SELECT string_agg(pronargs::text, ',') FROM pg_proc WHERE proname = "
                                        "'ecriture_enregistrer' AND pronamespace = 'partage'::regnamespace");
  };
  const auto enregistrement = enregistrements();
  // One function, of many arguments: the entry's, its lines' and links' columns and the sums.
  EXPECT_GT(std::stoi(enregistrement), 40) << enregistrement;
  admin->executer("CREATE FUNCTION partage.ecriture_enregistrer(e_id bigint[]) RETURNS bigint LANGUAGE sql AS "
                  "'SELECT 0::bigint'");

  // Second start of another process (another address of the same database): nothing to make.
  s["SORVANE_DB_URL"] = base.url() + "?application_name=second";
  AppTest t2(s);
  auto j = journal_de(t2);
  EXPECT_EQ(occurrences(j, "Mode SaaS : index ix_ecritures_societe_id retiré, couvert par un index plus large."), 1u) << j;
  EXPECT_EQ(index_tenant(), "ix_comptes_societe_id,ix_ecritures_journalieres_societe_id");
  EXPECT_TRUE(mois_conditionnel());
  EXPECT_EQ(historique_par_champs(), "trg_hist_ecritures:true,trg_periode_ecritures:true");
  EXPECT_EQ(periodes_conditionnelles(), "trg_periode_ecritures:true,trg_periode_lignes:true");
  EXPECT_EQ(enregistrements(), enregistrement);
  EXPECT_EQ(occurrences(j, "Mode SaaS : base partagée prête (schéma partage)."), 1u);
  EXPECT_EQ(j.find("ajoutée à la base partagée"), std::string::npos);
  EXPECT_EQ(j.find("compte de connexion"), std::string::npos);
  EXPECT_EQ(j.find("refait selon sa déclaration"), std::string::npos);
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM pg_policies WHERE schemaname = 'partage'"), politiques);
  EXPECT_EQ(sans_rls(), references);
}

// A table declared by a later module, first without then with new columns.
struct Note {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string texte;
  bool validee = false;
  std::optional<db::Horodatage> vue_le;
};
const db::Table<Note>& notes_v1() {
  static const db::Table<Note> t{"notes_essai", db::Tenant::societe("societe_id"),
                                 {db::cle("id", &Note::id), db::colonne("societe_id", &Note::societe_id).non_nul(),
                                  db::colonne("texte", &Note::texte).non_nul()},
                                 {{"ix_notes_essai_texte", {"texte"}}}};
  return t;
}
const db::Table<Note>& notes_v2() {
  static const db::Table<Note> t{"notes_essai", db::Tenant::societe("societe_id"),
                                 {db::cle("id", &Note::id), db::colonne("societe_id", &Note::societe_id).non_nul(),
                                  db::colonne("texte", &Note::texte).non_nul(),
                                  db::colonne("validee", &Note::validee).non_nul().defaut(false),
                                  db::colonne("vue_le", &Note::vue_le)},
                                 {{"ix_notes_essai_texte", {"societe_id", "texte"}, false, "validee", {"texte"}}}};
  return t;
}

TEST(Preparation, UneTableDeclareePlusTardEstCreeeIsoleePuisCompletee) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  base_centrale::preparer_base(base.url(), "", {&notes_v1()});
  auto admin = base.admin()->emprunter();
  admin->executer("INSERT INTO cabinets (id, nom_cabinet) VALUES (1, 'A'), (2, 'B')");
  admin->executer("INSERT INTO societes_registry (id, cabinet_id, nom_affichage, dossier_slug) VALUES (11, 1, 'A1', 'a1'), (21, 2, 'B1', 'b1')");
  admin->executer("INSERT INTO notes_essai (societe_id, texte) VALUES (11, 'note A1'), (21, 'note B1')");

  base_centrale::preparer_base(base.url() + "?application_name=v2", "", {&notes_v2()});
  auto col = admin->premiere("SELECT is_nullable, column_default FROM information_schema.columns "
                             "WHERE table_schema = 'partage' AND table_name = 'notes_essai' AND column_name = 'validee'");
  ASSERT_TRUE(col);
  EXPECT_EQ(col->get<std::string>(0), "NO");
  EXPECT_EQ(col->get<std::string>(1), "false");
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM notes_essai WHERE validee = false"), 2);
  // The index whose declaration changed is made again in its new form.
  EXPECT_EQ(admin->scalaire<std::string>("SELECT indexdef FROM pg_indexes WHERE indexname = 'ix_notes_essai_texte'"),
            "CREATE INDEX ix_notes_essai_texte ON partage.notes_essai USING btree (societe_id, texte COLLATE \"C\") WHERE validee");
  EXPECT_EQ(admin->scalaire<std::string>("SELECT is_nullable FROM information_schema.columns WHERE table_schema = "
                                         "'partage' AND table_name = 'notes_essai' AND column_name = 'vue_le'"),
            "YES");
  // Isolated like every company table: the login account sees only its société's note.
  auto p = base_centrale::base_des_requetes(base.url());
  auto c = p->emprunter();
  c->definir_contexte(db::ContexteLocataire{1, 11});
  EXPECT_EQ(c->scalaire<std::string>("SELECT string_agg(texte, ',') FROM notes_essai"), "note A1");
}

TEST(Preparation, LesMouvementsNeDependentPasDuCheminDeRechercheDeLAppelant) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  const int64_t sid = societe_alpha(base);
  auto admin = base.admin()->emprunter();
  // A database of before: functions that follow the caller's path. The next start mends them.
  for (const auto& f : {"mvt_ajouter(bigint, bigint, bigint, bigint, date, bigint, bigint, bigint)", "mvt_lignes()",
                        "mvt_ecritures()", "mvt_lignes_ajoutees()", "mvt_lignes_supprimees()", "mvt_ecritures_ajoutees()"})
    admin->executer(std::string("ALTER FUNCTION partage.") + f + " RESET search_path");
  base_centrale::preparer_base(base.url() + "?application_name=encore", "");

  const auto [ex, jnl, cpt] = livres_essai(*admin, sid, 2031);
  const std::string jour = "2031-03-01";
  // A session whose path starts elsewhere, with a table of the same name there.
  auto autre = db::Base::ouvrir(base.url())->emprunter();
  autre->executer("CREATE TABLE public.mouvements_journaliers (LIKE partage.mouvements_journaliers INCLUDING ALL)");
  autre->executer("SET search_path = public");
  const auto e = autre->scalaire<int64_t>(
      "INSERT INTO partage.ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
      "VALUES (?, ?, ?, CAST(? AS DATE), 'Essai', 0) RETURNING id",
      {sid, ex, jnl, jour});
  autre->executer("INSERT INTO partage.ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                  "VALUES (?, ?, ?, 'Ligne', 12345, 0)",
                  {sid, e, cpt});
  autre->executer("UPDATE partage.ecriture_lignes SET debit = 20000 WHERE ecriture_id = ?", {e});
  EXPECT_EQ(autre->scalaire<int64_t>("SELECT COUNT(*) FROM public.mouvements_journaliers"), 0);
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_journaliers WHERE compte_id = ?", {cpt}), 20000);
  autre->executer("DELETE FROM partage.ecriture_lignes WHERE ecriture_id = ?", {e});
  autre->executer("DELETE FROM partage.ecritures WHERE id = ?", {e});
  autre->executer("DROP TABLE public.mouvements_journaliers");
  autre->executer("RESET search_path");
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM mouvements_journaliers WHERE compte_id = ?", {cpt}), 0);
}

// A shared database of before the monthly movements gains them at the next start, filled from the
// lines already there, and kept from then on.
TEST(Preparation, LesMouvementsMensuelsSontRemplisAuDemarrageSuivant) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  const int64_t sid = societe_alpha(base);
  auto admin = base.admin()->emprunter();
  const auto [ex, jnl, cpt] = livres_essai(*admin, sid, 2024);
  auto ecrire = [&](const char* jour, int64_t centimes) {
    const auto e = admin->scalaire<int64_t>(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
        "VALUES (?, ?, ?, ?, 'Essai', 0) RETURNING id", {sid, ex, jnl, std::string(jour)});
    admin->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                    "VALUES (?, ?, ?, 'Ligne', ?, 0)", {sid, e, cpt, centimes});
  };
  admin->executer("DROP TABLE mouvements_mensuels CASCADE");
  admin->executer("DROP TRIGGER trg_mois ON mouvements_journaliers");
  ecrire("2024-03-01", 100);
  ecrire("2024-03-31", 20);
  base_centrale::preparer_base(base.url() + "?application_name=mensuels", "");

  EXPECT_EQ(ecarts_mouvements(*admin, sid), std::vector<std::string>{});
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_mensuels WHERE societe_id = ?", {sid}), 120);
  ecrire("2024-03-15", 3);
  EXPECT_EQ(ecarts_mouvements(*admin, sid), std::vector<std::string>{});
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_mensuels WHERE societe_id = ?", {sid}), 123);
}

// A database prepared before the lines carried their entry's date gets the dates at the next start,
// the index of an account's lines by date, and the triggers that keep the dates in step.
TEST(Preparation, LaDateDesLignesEstRemplieAuDemarrageSuivant) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  const int64_t sid = societe_alpha(base);
  auto admin = base.admin()->emprunter();
  const auto [ex, jnl, cpt] = livres_essai(*admin, sid, 2024);
  auto ecrire = [&](const char* jour) {
    const auto e = admin->scalaire<int64_t>(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
        "VALUES (?, ?, ?, ?, 'Essai', 0) RETURNING id", {sid, ex, jnl, std::string(jour)});
    admin->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                    "VALUES (?, ?, ?, 'Ligne', 5, 0)", {sid, e, cpt});
    return e;
  };
  const auto e = ecrire("2024-03-01");
  ecrire("2024-03-31");
  admin->executer("DROP TRIGGER trg_date_ligne_ins ON ecriture_lignes");
  admin->executer("DROP TRIGGER trg_date_ligne_maj ON ecriture_lignes");
  admin->executer("DROP TRIGGER trg_date_lignes_ecriture ON ecritures");
  admin->executer("DROP INDEX ix_ecriture_lignes_compte");
  // The open lines' index and the lettering groups with their triggers came later.
  admin->executer("DROP INDEX ix_ecriture_lignes_ouvertes");
  admin->executer("DROP TRIGGER trg_groupes_lettrage_ins ON ecriture_lignes");
  admin->executer("DROP TRIGGER trg_groupes_lettrage_sup ON ecriture_lignes");
  admin->executer("DROP TRIGGER trg_groupes_lettrage_maj ON ecriture_lignes");
  admin->executer("DROP TABLE groupes_lettrage");
  admin->executer("ALTER TABLE ecriture_lignes DROP COLUMN date_ecriture");
  admin->executer("CREATE INDEX ix_ecriture_lignes_compte ON ecriture_lignes (societe_id, compte_id)");
  base_centrale::preparer_base(base.url() + "?application_name=dates", "");

  auto decalees = [&] {
    return admin->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                    "WHERE l.date_ecriture IS DISTINCT FROM e.date_ecriture");
  };
  EXPECT_EQ(decalees(), 0);
  EXPECT_NE(admin->scalaire<std::string>("SELECT indexdef FROM pg_indexes WHERE indexname = 'ix_ecriture_lignes_compte'")
                .find("date_ecriture"),
            std::string::npos);
  ecrire("2024-03-15");
  admin->executer("UPDATE ecritures SET date_ecriture = '2024-04-02' WHERE id = ?", {e});
  EXPECT_EQ(decalees(), 0);
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE date_ecriture IS NOT NULL"), 3);
}

// The start that fills the lines' dates and the lettering groups of an older database tells each
// phase's count as it moves, a slice of lines at a time; the groups so written are those of the
// lines, as one statement over them all gives them.
TEST(Preparation, LesDatesEtLesGroupesDeLettrageSeRemplissentEnComptantLesLignes) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  const int64_t sid = societe_alpha(base);
  auto admin = base.admin()->emprunter();
  const auto [ex, jnl, cpt] = livres_essai(*admin, sid, 2024);
  // 4 000 entries of three lines, two of them lettered in groups spanning three entries (some
  // across the slices), the third unlettered; some with a due date.
  ecritures_essai(*admin, sid, ex, jnl, 4000);
  admin->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, "
                  "lettrage, echeance) SELECT e.societe_id, e.id, k, ?, 'Ligne', CASE WHEN k = 0 THEN 300 ELSE 0 END, "
                  "CASE WHEN k = 0 THEN 0 ELSE 150 END, CASE WHEN k < 2 THEN 'G' || (e.id / 3) END, "
                  "CASE WHEN e.id % 5 = 0 THEN DATE '2025-06-30' END FROM ecritures e, generate_series(0, 2) k WHERE e.societe_id = ?",
                  {cpt, sid});
  for (const char* ddl : {"DROP TRIGGER trg_date_ligne_ins ON ecriture_lignes", "DROP TRIGGER trg_date_ligne_maj ON ecriture_lignes",
                          "DROP TRIGGER trg_date_lignes_ecriture ON ecritures", "DROP INDEX ix_ecriture_lignes_compte",
                          "DROP INDEX ix_ecriture_lignes_ouvertes", "DROP TRIGGER trg_groupes_lettrage_ins ON ecriture_lignes",
                          "DROP TRIGGER trg_groupes_lettrage_sup ON ecriture_lignes",
                          "DROP TRIGGER trg_groupes_lettrage_maj ON ecriture_lignes", "DROP TABLE groupes_lettrage",
                          "ALTER TABLE ecriture_lignes DROP COLUMN date_ecriture"})
    admin->executer(ddl);
  struct Releve final : db::Avancement {
    std::map<std::string, std::vector<int64_t>> comptes;  // per phase: its total, then each count told
    std::string courante;
    void phase(const std::string& libelle, int64_t total, const char*) override {
      courante = libelle;
      comptes[libelle] = {total};
    }
    void lignes_faites(int64_t faites) override { comptes[courante].push_back(faites); }
  } releve;
  base_centrale::preparer_base(base.url() + "?application_name=groupes", "", {}, &releve);

  const auto max_id = admin->scalaire<int64_t>("SELECT MAX(id) FROM ecriture_lignes");
  for (const char* phase : {"Date des lignes d'écritures", "Groupes de lettrage"}) {
    SCOPED_TRACE(phase);
    ASSERT_TRUE(releve.comptes.count(phase));
    const auto& c = releve.comptes[phase];
    EXPECT_EQ(c.front(), max_id);
    ASSERT_GE(c.size(), 4u);  // the total, then three slices at least
    EXPECT_TRUE(std::is_sorted(c.begin() + 1, c.end()));
    EXPECT_GT(c[1], 0);
    EXPECT_LT(c[1], max_id);
    EXPECT_EQ(c.back(), max_id);
  }
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                     "WHERE l.date_ecriture IS DISTINCT FROM e.date_ecriture"),
            0);
  const std::string colonnes = "societe_id, compte_id, lettrage, solde, nb_lignes, date_min, date_max, echeance_min";
  const std::string attendus = "SELECT l.societe_id, l.compte_id, l.lettrage, SUM(l.debit - l.credit), COUNT(*), "
                               "MIN(l.date_ecriture), MAX(l.date_ecriture), MIN(l.echeance) FROM ecriture_lignes l "
                               "WHERE l.lettrage <> '' GROUP BY 1, 2, 3";
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM ((SELECT " + colonnes + " FROM groupes_lettrage EXCEPT " +
                                     attendus + ") UNION ALL (" + attendus + " EXCEPT SELECT " + colonnes +
                                     " FROM groupes_lettrage)) x"),
            0);
  EXPECT_GT(admin->scalaire<int64_t>("SELECT COUNT(*) FROM groupes_lettrage WHERE echeance_min IS NOT NULL"), 0);
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM groupes_lettrage"), 4000 / 3 + 1);
}

// A new database's tables, empty when it is prepared, are not described to the planner as empty:
// a plan a server connection makes before their first rows and keeps (here the check of a line's
// reference to its entry, made at the first save) still reads one row by its key once the table
// holds thousands.
TEST(Preparation, UneBaseNeuveNeDitPasSesTablesVidesAuPlanificateur) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  const int64_t sid = societe_alpha(base);
  auto admin = base.admin()->emprunter();
  const auto [ex, jnl, cpt] = livres_essai(*admin, sid, 2024);
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT count(*) FROM ecritures"), 0);
  admin->executer("SET plan_cache_mode = force_generic_plan");
  admin->executer("PREPARE reference(bigint) AS SELECT 1 FROM ONLY ecritures x WHERE id = $1 FOR KEY SHARE OF x");
  admin->executer("EXECUTE reference(0)");
  const int64_t derniere = ecritures_essai(*admin, sid, ex, jnl, 5000);
  const auto plan = nlohmann::json::parse(admin->scalaire<std::string>(
      "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) EXECUTE reference(" + std::to_string(derniere) + ")"));
  admin->executer("DEALLOCATE reference");
  admin->executer("RESET plan_cache_mode");
  const auto& racine = plan.at(0).at("Plan");
  EXPECT_LE(racine.value("Shared Hit Blocks", 0) + racine.value("Shared Read Blocks", 0), 8) << plan.dump(1);
}

TEST(Preparation, DeuxBasesEtDeuxProcessusPreparentEnMemeTemps) {
  BaseEnLigne b1, b2;
  SORVANE_EXIGER_PG(b1);
  std::vector<std::future<void>> f;
  // Two databases (the cluster's roles shared) and, on the first, a second process.
  for (auto url : {b1.url(), b2.url(), b1.url() + "?application_name=autre"})
    f.push_back(std::async(std::launch::async, [url, &b1] {
      base_centrale::preparer_base(url, b1.url(COMPTE_APP_TEST, "mdp-de-test"));
    }));
  for (auto& x : f) EXPECT_NO_THROW(x.get());
  EXPECT_EQ(b2.admin()->emprunter()->scalaire<int64_t>("SELECT COUNT(*) FROM pg_policies WHERE tablename = 'utilisateurs'"), 1);
}

// A process that starts beside running ones, on a database already prepared: while a request of
// those holds a write lock on every shared table, its preparation ends at once and runs no DDL.
// Where something differs (a policy dropped, a grant revoked, a function altered by hand), just
// that is mended, and the tables that need nothing stay unlocked.
TEST(Preparation, UnDemarrageAuMilieuDuServiceNeChangeQueCeQuiDiffere) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  const std::string compte = base.url(COMPTE_APP_TEST, "mdp-de-test");
  base_centrale::preparer_base(base.url(), compte);
  auto admin = base.admin()->emprunter();
  // Every DDL statement of this database from now on is counted (event triggers see them all but
  // those on roles, which the cluster shares).
  admin->executer("CREATE TABLE public.ddl_vus (commande text)");
  admin->executer("CREATE FUNCTION public.compter_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $f$ BEGIN "
                  "INSERT INTO public.ddl_vus (commande) VALUES (tg_tag); END $f$");
  admin->executer("CREATE EVENT TRIGGER compter_ddl ON ddl_command_start EXECUTE FUNCTION public.compter_ddl()");
  auto vus = [&] {
    auto r = admin->scalaire<std::string>(
        "SELECT COALESCE(string_agg(commande || CASE WHEN n > 1 THEN ' ×' || n ELSE '' END, ', ' ORDER BY commande), '') "
        "FROM (SELECT commande, COUNT(*) AS n FROM public.ddl_vus GROUP BY commande) d");
    admin->executer("TRUNCATE public.ddl_vus");
    return r;
  };
  admin->executer("TRUNCATE public.ddl_vus");

  // A running request: a write lock on each table but those of `libres`, held until it ends.
  auto requete = db::Base::ouvrir(base.url())->emprunter();
  auto tenir = [&](std::set<std::string> libres) {
    requete->commencer();
    for (const auto& l : requete->lignes("SELECT tablename FROM pg_tables WHERE schemaname = 'partage'"))
      if (!libres.count(l.get<std::string>(0)))
        requete->executer("LOCK TABLE partage." + db::guillemets(l.get<std::string>(0)) + " IN ROW EXCLUSIVE MODE");
  };
  // A new process's preparation; false when it waited behind the request (which is then ended,
  // so that the preparation finishes).
  int numero = 0;
  auto demarrer = [&] {
    auto f = std::async(std::launch::async, [&, url = base.url() + "?application_name=processus" + std::to_string(++numero)] {
      base_centrale::preparer_base(url, compte);
    });
    const bool a_temps = f.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    requete->annuler();
    f.get();
    return a_temps;
  };

  tenir({});
  EXPECT_TRUE(demarrer()) << "la préparation attend derrière les requêtes en cours";
  EXPECT_EQ(vus(), "");

  admin->executer("DROP POLICY isolation ON partage.societes_registry");
  admin->executer("REVOKE DELETE ON partage.sessions_web FROM sorvane_app");
  admin->executer("ALTER FUNCTION partage.mvt_lignes() RESET search_path");
  vus();
  tenir({"societes_registry", "sessions_web"});
  EXPECT_TRUE(demarrer()) << "la préparation attend derrière les requêtes en cours";
  EXPECT_EQ(vus(), "COMMENT ×2, CREATE FUNCTION, CREATE POLICY, GRANT");
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM pg_policies WHERE schemaname = 'partage' AND tablename = "
                                     "'societes_registry' AND policyname = 'isolation'"),
            1);
  EXPECT_TRUE(admin->scalaire<bool>("SELECT has_table_privilege('sorvane_app', 'partage.sessions_web', 'DELETE')"));
  EXPECT_EQ(admin->scalaire<std::string>("SELECT array_to_string(proconfig, ',') FROM pg_proc WHERE proname = 'mvt_lignes'"),
            "search_path=partage");

  tenir({});
  EXPECT_TRUE(demarrer());
  EXPECT_EQ(vus(), "");
  admin->executer("DROP EVENT TRIGGER compter_ddl");
}

TEST(Preparation, UnNomDeCompteDouteuxEstRefuse) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  try {
    base_centrale::preparer_base(base.url(), base.url("x;drop", "p"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Nom de compte PostgreSQL refusé : 'x;drop'");
  }
  // Rolled back: nothing made.
  EXPECT_FALSE(base.admin()->emprunter()->premiere("SELECT 1 FROM pg_namespace WHERE nspname = 'partage'"));
}

// ------------------------------------------------------------------ row-level security alone

struct DeuxCabinetsEnLigne : ::testing::Test {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t a = 0, b = 0, ua = 0, ub = 0, a1 = 0, b1 = 0;
  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(base.surcharges());
    a = t->creer_cabinet("Cabinet A");
    b = t->creer_cabinet("Cabinet B");
    ua = t->creer_utilisateur(a, "Awa@Cabinet-A.bj", true);
    ub = t->creer_utilisateur(b, "bio@cabinet-b.bj", true);
    a1 = t->creer_societe(a, "Société A1");
    b1 = t->creer_societe(b, "Société B1");
  }
  // A connection of the login account, as the requests make them.
  std::shared_ptr<db::Base> compte() {
    return base_centrale::base_des_requetes(base.url(COMPTE_APP_TEST, "mdp-de-test"));
  }
};

TEST_F(DeuxCabinetsEnLigne, EnSqlLeCompteDeConnexionNeVoitQueSonCabinetEtSaSociete) {
  auto p = compte();
  auto c = p->emprunter();
  auto tables = base_centrale::tables_partagees();
  auto voir = [&](std::optional<int64_t> cabinet, std::optional<int64_t> societe) {
    c->commencer();
    c->executer("SELECT set_config('sorvane.cabinet_id', ?, true), set_config('sorvane.societe_id', ?, true)",
                {cabinet ? std::to_string(*cabinet) : "", societe ? std::to_string(*societe) : ""});
    std::map<std::string, int64_t> n;
    for (const auto& tp : tables)
      if (!base_centrale::sorte_table(*tp.table, tp.centrale).empty())
        n[tp.table->nom()] = c->scalaire<int64_t>("SELECT COUNT(*) FROM " + tp.table->nom());
    n["fichiers"] = c->scalaire<int64_t>("SELECT COUNT(*) FROM fichiers");
    c->annuler();
    return n;
  };
  auto total = [](const std::map<std::string, int64_t>& n) {
    int64_t s = 0;
    for (const auto& [_, v] : n) s += v;
    return s;
  };
  // No settings: no row of any isolated table.
  EXPECT_EQ(total(voir(std::nullopt, std::nullopt)), 0);
  // The cabinet alone: its central rows, no company row.
  auto seul = voir(a, std::nullopt);
  EXPECT_EQ(seul["cabinets"], 1);
  EXPECT_EQ(seul["utilisateurs"], 1);
  EXPECT_EQ(seul["societes_registry"], 1);
  EXPECT_EQ(seul["societes"] + seul["exercices"], 0);
  // A société of another cabinet: nothing of it.
  auto autre = voir(a, b1);
  EXPECT_EQ(autre["societes"] + autre["exercices"], 0);
  // Its own société: that société's rows only.
  auto sienne = voir(a, a1);
  EXPECT_EQ(sienne["societes"], 1);
  EXPECT_EQ(sienne["exercices"], 1);

  // Writing into another cabinet is refused by the policy's check.
  c->commencer();
  c->executer("SELECT set_config('sorvane.cabinet_id', ?, true)", {std::to_string(a)});
  EXPECT_THROW(c->executer("INSERT INTO utilisateurs (cabinet_id, nom, prenom, email, password_hash) VALUES (?, 'X', 'Y', "
                           "'x@y.bj', 'h')",
                           {b}),
               db::ErreurBase);
  c->annuler();
  // The login account can neither bypass the policies nor take another role.
  EXPECT_THROW(c->executer("SET ROLE postgres"), db::ErreurBase);
}

// What every request and every save reads (the rows loaded by key, an entry's accounts and their
// journals listed as one array, the fiscal year of a date, the lock of a month): with the mapper's
// filter, and with row-level security alone (the filter off), nothing of another cabinet or
// société, as for any statement of the login account.
TEST_F(DeuxCabinetsEnLigne, LesLecturesParCleNeVoientQueLeCabinetEtLaSocieteDeLaRequete) {
  using namespace std::chrono_literals;
  auto& central = t->central();
  auto compte_de = [&](int64_t societe) {
    return central.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '52100000', 'Banque')", {societe});
  };
  const int64_t ca = compte_de(a1), cb = compte_de(b1);
  auto journal = [&](int64_t societe, int64_t compte) {
    return central.inserer(
        "INSERT INTO journaux (societe_id, code, libelle, compte_id) VALUES (?, 'BQ', 'Banque', ?)", {societe, compte});
  };
  const int64_t ja = journal(a1, ca), jb = journal(b1, cb);
  int64_t exa = 0;
  for (int64_t s : {a1, b1}) {
    const int64_t ex = central.inserer(
        "INSERT INTO exercices (societe_id, code, date_debut, date_fin) VALUES (?, '2031', '2031-01-01', '2031-12-31')", {s});
    if (s == a1) exa = ex;
    central.executer("INSERT INTO periodes_verrouillees (societe_id, mois) VALUES (?, ?)",
                     {s, s == a1 ? "2031-03-01" : "2031-06-01"});
  }
  auto p = compte();
  auto c = p->emprunter();
  c->definir_contexte(db::ContexteLocataire{a, a1});
  const auto tous = db::Portee::sans_filtre("essai des lectures par clé");
  for (bool filtre : {true, false}) {
    db::filtre_locataire_actif(filtre);
    EXPECT_EQ(db::charger<Cabinet>(*c, db::Portee::cabinet(a), a)->nom_cabinet, "Cabinet A");
    EXPECT_EQ(db::charger<Utilisateur>(*c, tous, ua)->id, ua);
    EXPECT_EQ(db::charger<SocieteRegistry>(*c, db::Portee::cabinet(a), a1)->id, a1);
    EXPECT_EQ(db::charger<Societe>(*c, db::Portee::societe(a1), a1)->raison_sociale, "Société A1");
    EXPECT_EQ(db::charger<Journal>(*c, db::Portee::societe(a1), ja)->societe_id, a1);
    EXPECT_FALSE(db::charger<Cabinet>(*c, tous, b)) << filtre;
    EXPECT_FALSE(db::charger<Utilisateur>(*c, tous, ub)) << filtre;
    EXPECT_FALSE(db::charger<SocieteRegistry>(*c, tous, b1)) << filtre;
    EXPECT_FALSE(db::charger<Societe>(*c, tous, b1)) << filtre;
    EXPECT_FALSE(db::charger<Journal>(*c, tous, jb)) << filtre;
    // The scope's own condition holds too: A's journal is not found under another société's scope.
    EXPECT_FALSE(db::charger<Journal>(*c, db::Portee::societe(b1), ja)) << filtre;
    auto ids = [](const auto& lignes) {
      std::vector<int64_t> r;
      for (const auto& l : lignes) r.push_back(l.id);
      return r;
    };
    EXPECT_EQ(ids(db::lister_parmi<Compte>(*c, db::Portee::societe(a1), "id", {cb, ca, 999999})), std::vector<int64_t>{ca});
    EXPECT_EQ(ids(db::lister_parmi<Journal>(*c, db::Portee::societe(a1), "compte_id", {ca, cb})), std::vector<int64_t>{ja});
    EXPECT_TRUE(db::lister_parmi<Compte>(*c, tous, "id", {cb}).empty()) << filtre;
    EXPECT_TRUE(db::lister_parmi<Journal>(*c, db::Portee::societe(b1), "compte_id", {ca, cb}).empty()) << filtre;
    EXPECT_EQ(exercice_pour_date(*c, a1, 2031y / 6 / 15)->id, exa);
    EXPECT_FALSE(exercice_pour_date(*c, b1, 2031y / 6 / 15)) << filtre;
    EXPECT_TRUE(mois_verrouille(*c, db::Portee::societe(a1), a1, 2031y / 3 / 10));
    EXPECT_FALSE(mois_verrouille(*c, db::Portee::societe(a1), a1, 2031y / 6 / 10));
    EXPECT_FALSE(mois_verrouille(*c, db::Portee::societe(b1), b1, 2031y / 6 / 10)) << filtre;
  }
  db::filtre_locataire_actif(true);
}

// A société checked against its cabinet once in a transaction serves only that pair, in that
// transaction: the same connection (as a pooler lends one server connection to request after
// request) changing its tenant mid-transaction, or its next transaction for another cabinet,
// sees nothing of it. Each tenant change keeps the transaction's restricted role.
TEST_F(DeuxCabinetsEnLigne, UneSocieteVerifieeNeSertQueSonCabinetEtSaTransaction) {
  auto p = compte();
  auto c = p->emprunter();
  c->permettre_imbrication(true);
  auto vus = [&] {
    return std::to_string(c->scalaire<int64_t>("SELECT COUNT(*) FROM exercices")) + "/" +
           std::to_string(c->scalaire<int64_t>("SELECT COUNT(*) FROM cabinets"));
  };
  for (bool grouper : {false, true}) {
    SCOPED_TRACE(grouper ? "lectures groupées" : "transaction de la connexion");
    c->grouper_lectures(grouper);
    c->definir_contexte(db::ContexteLocataire{a, a1});
    if (!grouper) c->commencer();
    EXPECT_EQ(vus(), "1/1");
    // Another cabinet with the société just checked, in the same transaction.
    c->definir_contexte(db::ContexteLocataire{b, a1});
    EXPECT_EQ(vus(), "0/1");
    c->definir_contexte(db::ContexteLocataire{a, a1});
    EXPECT_EQ(vus(), "1/1");
    if (!grouper) c->valider();
    // The next transaction of the connection, for the other cabinet.
    c->definir_contexte(db::ContexteLocataire{b, a1});
    if (!grouper) c->commencer();
    EXPECT_EQ(vus(), "0/1");
    c->definir_contexte(db::ContexteLocataire{b, b1});
    EXPECT_EQ(vus(), "1/1");
    EXPECT_EQ(c->scalaire<std::string>("SELECT current_user"), base_centrale::ROLE_APP);
    if (!grouper) c->valider();
    c->definir_contexte(std::nullopt);
  }
}

// ------------------------------------------------------------------ accounts across cabinets

TEST_F(DeuxCabinetsEnLigne, ComptesParEmailEtIdentifiantsDeCabinet) {
  // On a connection of the requests' pool, as a request's own.
  auto requete = t->app->base_centrale->emprunter();
  struct Cas {
    std::string email;
    std::vector<int64_t> utilisateurs;
  };
  for (const auto& k : std::vector<Cas>{{"awa@cabinet-a.bj", {ua}}, {"  AWA@CABINET-A.BJ ", {ua}}, {"", {}},
                                        {"inconnu@x.bj", {}}}) {
    std::vector<int64_t> ids;
    for (const auto& c : base_centrale::comptes_par_email(*requete, k.email)) {
      ids.push_back(c.utilisateur_id);
      EXPECT_EQ(c.cabinet_id, a);
    }
    EXPECT_EQ(ids, k.utilisateurs) << k.email;
  }
  EXPECT_TRUE(base_centrale::email_disponible(*requete, "awa@cabinet-a.bj", ua));
  EXPECT_FALSE(base_centrale::email_disponible(*requete, "awa@cabinet-a.bj", ub));
  EXPECT_FALSE(base_centrale::email_disponible(*requete, "awa@cabinet-a.bj"));
  EXPECT_TRUE(base_centrale::email_disponible(*requete, "libre@cabinet-a.bj"));

  // A cabinet gone back to the desktop still answers, flagged.
  t->central().executer("UPDATE cabinets SET desactive_le = now() WHERE id = ?", {b});
  auto comptes = base_centrale::comptes_par_email(*requete, "bio@cabinet-b.bj");
  ASSERT_EQ(comptes.size(), 1u);
  EXPECT_TRUE(comptes[0].cabinet_desactive);

  // Reserved ids, from two processes at once, are distinct and increasing in each.
  AppTest autre(base.surcharges());
  std::vector<int64_t> x, y;
  auto de_l_autre = autre.app->base_centrale->emprunter();
  std::thread th([&] {
    for (int i = 0; i < 20; ++i) x.push_back(base_centrale::nouveau_cabinet_id(*requete));
  });
  for (int i = 0; i < 20; ++i) y.push_back(base_centrale::nouveau_cabinet_id(*de_l_autre));
  th.join();
  EXPECT_TRUE(std::is_sorted(x.begin(), x.end()) && std::is_sorted(y.begin(), y.end()));
  std::set<int64_t> tous(x.begin(), x.end());
  tous.insert(y.begin(), y.end());
  EXPECT_EQ(tous.size(), 40u);
  EXPECT_GT(*tous.begin(), std::max(a, b));
}

}  // namespace

// ------------------------------------------------------------------ replication

TEST(Replication, UneEcritureQuiPeutSePerdreEstSignalee) {
  struct Cas {
    std::string standbys, commit;
    std::optional<std::string> debut;
  };
  const std::string async = "Mode SaaS : réplication asynchrone";
  for (const auto& c : std::vector<Cas>{{"", "on", async},
                                        {"  ", "remote_apply", async},
                                        {"\"n2\"", "on", std::nullopt},
                                        {"ANY 1 (n2, n3)", "remote_write", std::nullopt},
                                        {"\"n2\"", "local", "Mode SaaS : synchronous_commit = local"},
                                        {"*", "OFF", "Mode SaaS : synchronous_commit = off"}}) {
    auto a = base_centrale::avertissement_replication(c.standbys, c.commit);
    ASSERT_EQ(a.has_value(), c.debut.has_value()) << c.standbys << " / " << c.commit;
    if (a) EXPECT_EQ(a->rfind(*c.debut, 0), 0u) << *a;
  }
}

TEST(Replication, AuDemarrageLeServeurSeulEtLeCompteSansAttenteSontSignales) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  std::string compte = "sorvane_r" + std::to_string(std::random_device{}() % 1000000);
  auto s = base.surcharges();
  s["SORVANE_DB_URL_APP"] = base.url(compte, "mdp-du-compte");
  {
    AppTest t(s);
    EXPECT_EQ(occurrences(journal_de(t), "Mode SaaS : réplication asynchrone"), 1u) << journal_de(t);
  }
  // A setting on the login account applies to every request, whatever the server's.
  base.admin()->emprunter()->executer("ALTER ROLE " + compte + " SET synchronous_commit = off");
  AppTest t(s);
  EXPECT_EQ(occurrences(journal_de(t), "Mode SaaS : synchronous_commit = off"), 1u) << journal_de(t);
}

// The administrator account needs no superuser: the owner of the database, allowed to create
// roles, prepares it and makes the requests' account, whose requests stay isolated.
TEST(Preparation, UnAdministrateurOrdinaireProprietaireDeLaBaseLaPrepare) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  const std::string admin_nom = "adm_" + base.nom, app_nom = "req_" + base.nom;
  {
    auto serveur = db::Base::ouvrir(base.url())->emprunter();
    serveur->executer("CREATE ROLE " + admin_nom + " LOGIN NOSUPERUSER NOCREATEDB CREATEROLE PASSWORD 'mdp-admin'");
    serveur->executer("ALTER DATABASE " + base.nom + " OWNER TO " + admin_nom);
  }
  base_centrale::preparer_base(base.url(admin_nom, "mdp-admin"), base.url(app_nom, "mdp-req"));
  auto admin = db::Base::ouvrir(base.url(admin_nom, "mdp-admin"))->emprunter();
  EXPECT_FALSE(admin->scalaire<bool>("SELECT rolsuper OR rolbypassrls FROM pg_roles WHERE rolname = current_user"));
  admin->executer("INSERT INTO partage.cabinets (id, nom_cabinet) VALUES (1, 'A'), (2, 'B')");
  admin->executer("INSERT INTO partage.societes_registry (id, cabinet_id, nom_affichage, dossier_slug) VALUES (11, 1, 'A1', "
                  "'a1'), (21, 2, 'B1', 'b1')");
  auto requetes = base_centrale::base_des_requetes(base.url(app_nom, "mdp-req"))->emprunter();
  requetes->definir_contexte(db::ContexteLocataire{1, 11});
  EXPECT_EQ(requetes->scalaire<std::string>("SELECT string_agg(nom_affichage, ',') FROM societes_registry"), "A1");
}
