#include "app/en_ligne/base_centrale.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/models_societe/resumes_en_masse.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/essais_partages.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/facturation/elements_dgi.hpp"
#include "app/db/lectures_versionnees.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/db/societe_courante.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"
#include "app/web/serveur.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/import_ecritures_postgresql.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/models_societe/sommes_ecritures.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models_societe/validation.hpp"

namespace sorvane::base_centrale {

namespace {

std::string sans_blancs(std::string s) {
  auto debut = s.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return {};
  auto fin = s.find_last_not_of(" \t\r\n");
  return s.substr(debut, fin - debut + 1);
}

std::string lire(const Config::Environnement& env, const char* nom) { return sans_blancs(env(nom).value_or("")); }

std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string decoder_pourcent(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}


// Whether `url_app` names a login account of its own, other than the administrator of `url_admin`
// (names compared as PostgreSQL stores unquoted ones, in lower case).
bool compte_distinct(const std::string& url_admin, const std::string& url_app) {
  if (url_app.empty()) return false;
  std::string app = minuscules(identifiants(url_app).utilisateur);
  return !app.empty() && app != minuscules(identifiants(url_admin).utilisateur);
}

// The administrator pools, one per address, kept for the life of the process.
std::shared_ptr<db::Base> admin(const std::string& url) {
  static std::mutex verrou;
  static std::map<std::string, std::shared_ptr<db::Base>> bases;
  std::lock_guard l(verrou);
  auto& b = bases[url];
  if (!b) {
    db::Base::Options o;
    o.connexions_max = 2;
    o.inactives_max = 2;
    b = db::Base::ouvrir(url, o);
    // Set in each transaction rather than as a start-up option, which a transaction pooler refuses.
    db::regler(*b, db::ReglagesPool{.reglages = {{"search_path", SCHEMA}}});
  }
  return b;
}

std::string politique(const std::string& sorte, bool avec_cabinet) {
  const std::string s = SCHEMA;
  const std::string cabinet = "(SELECT " + s + ".cabinet_courant())";
  if (sorte == "cabinet") return "id = " + cabinet;
  if (sorte == "du_cabinet") return "cabinet_id = " + cabinet;
  if (sorte == "societe_du_cabinet") {
    std::string c = "societe_id IN (SELECT id FROM " + s + ".societes_registry WHERE cabinet_id = " + cabinet + ")";
    // A row that names its cabinet must also name the request's: neither condition alone lets one
    // cabinet's row point at another cabinet's société.
    if (avec_cabinet) c += " AND cabinet_id = " + cabinet;
    return c;
  }
  if (sorte == "fiche_societe") return "id = (SELECT " + s + ".societe_courante())";
  if (sorte == "de_la_societe") return "societe_id = (SELECT " + s + ".societe_courante())";
  return {};
}

// A function of the shared schema and the statements that make it, run together when it is made
// again (a function whose result type changed is dropped first; one that runs as its owner has
// its rights set).
struct FonctionSql {
  std::string nom;
  std::vector<std::string> ddl;
};

std::vector<FonctionSql> fonctions_sql() {
  const std::string s = SCHEMA;
  const std::string paire = db::societe_courante_paire_sql();
  const std::string verifiee = db::societe_courante_gardee_sql();
  std::vector<FonctionSql> r{
      {"cabinet_courant",
       {"CREATE OR REPLACE FUNCTION " + s +
        ".cabinet_courant() RETURNS integer LANGUAGE sql STABLE AS $f$ "
        "SELECT NULLIF(current_setting('sorvane.cabinet_id', true), '')::integer $f$"}},
      // The société of the transaction's tenant once checked against its cabinet: the registry is
      // read at the first call of a transaction only. The pair found there is kept in a setting of
      // the transaction, which ends with it, and serves while the tenant stays that pair; a pair not
      // found is read again at each call. In plpgsql the query is planned once per connection.
      {"verifier_societe_courante",
       {"CREATE OR REPLACE FUNCTION " + s +
        ".verifier_societe_courante() RETURNS integer LANGUAGE plpgsql STABLE AS $f$ DECLARE "
        "v_societe text := NULLIF(current_setting('sorvane.societe_id', true), ''); "
        "v_cle text := " + paire + "; v integer; BEGIN "
        "IF v_societe IS NULL THEN RETURN NULL; END IF; "
        "IF " + verifiee + " = v_cle THEN RETURN v_societe::integer; END IF; "
        "SELECT r.id::integer INTO v FROM " + s +
        ".societes_registry r WHERE r.id = v_societe::integer AND r.cabinet_id = " + s + ".cabinet_courant(); "
        "IF v IS NOT NULL THEN PERFORM set_config('sorvane.societe_verifiee', v_cle, true); END IF; "
        "RETURN v; END $f$"}},
      // Called by the policies of every société table once per statement, about twenty times in
      // an entry's save (its triggers' statements included): the pair already checked in the
      // transaction is compared here, the check itself is verifier_societe_courante's. In plpgsql,
      // a policy's statement holds one call: written into each statement (SQL), its expression was
      // built again at every execution of each of them, and cost an entry's save more than the
      // calls do.
      {"societe_courante",
       {"CREATE OR REPLACE FUNCTION " + s +
        ".societe_courante() RETURNS integer LANGUAGE plpgsql STABLE AS $f$ BEGIN IF " +
        db::societe_courante_deja_verifiee_sql() + " THEN RETURN " + db::societe_courante_verifiee_sql() +
        "; END IF; RETURN " + s + ".verifier_societe_courante(); END $f$"}},
      // A request's session, read before its tenant and its server connection's mark are known:
      // sent as text, the read was parsed and planned at every request, where the function's
      // query is planned once per connection. It runs as its caller, reading what the caller may.
      {"session_web",
       {"CREATE OR REPLACE FUNCTION " + s + ".session_web(p_cle text) RETURNS text LANGUAGE plpgsql STABLE AS $f$ "
        "BEGIN RETURN (SELECT w.donnees FROM " + s + ".sessions_web w WHERE w.cle OPERATOR(pg_catalog.=) p_cle); END $f$"}},
      // The session with the version of the cabinet it names, for the request's first exchange:
      // the version goes with the session's read instead of an exchange of its own once the
      // tenant is known. The cabinet is the session's own key "cabinet_id", found in its text
      // before any nested object (the program writes it as "cabinet_id":n, its keys in order):
      // a cabinet named only in a value typed into the session (a kept form) never has its
      // version told. It is given back with the version, which the caller uses only when that
      // cabinet is the one the session's data names; otherwise the version is read as before.
      {"session_web_et_version",
       {"CREATE OR REPLACE FUNCTION " + s +
            ".session_web_et_version(p_cle text, OUT donnees text, OUT cabinet bigint, OUT version bigint) "
            "LANGUAGE plpgsql STABLE SECURITY DEFINER AS $f$ BEGIN "
            "SELECT w.donnees INTO donnees FROM " + s + ".sessions_web w WHERE w.cle OPERATOR(pg_catalog.=) p_cle; "
            "cabinet := CAST(pg_catalog.substring(donnees, '^[{][^{]*\"cabinet_id\":\"?([0-9]{1,18})') AS pg_catalog.int8); "
            "IF cabinet IS NOT NULL THEN version := COALESCE((SELECT v.version FROM " + s +
            ".versions_lectures v WHERE v.cabinet_id OPERATOR(pg_catalog.=) cabinet), 0); END IF; END $f$",
        "REVOKE ALL ON FUNCTION " + s + ".session_web_et_version(text) FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION " + s + ".session_web_et_version(text) TO " + ROLE_APP}},
      {"comptes_par_email",
       {"DROP FUNCTION IF EXISTS " + s + ".comptes_par_email(text)",
        "CREATE FUNCTION " + s +
            ".comptes_par_email(p_email text) "
            "RETURNS TABLE(cabinet_id integer, utilisateur_id integer, cabinet_desactive boolean) "
            "LANGUAGE sql STABLE SECURITY DEFINER SET search_path = " + s +
            " AS $f$ SELECT u.cabinet_id::integer, u.id::integer, c.desactive_le IS NOT NULL FROM " + s +
            ".utilisateurs u JOIN " + s + ".cabinets c ON c.id = u.cabinet_id WHERE lower(u.email) = lower(trim(p_email)) $f$",
        "REVOKE ALL ON FUNCTION " + s + ".comptes_par_email(text) FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION " + s + ".comptes_par_email(text) TO " + ROLE_APP}},
      // The requests' account does not own the tables, so it refreshes the planner's statistics of
      // the entry tables through this function after a bulk import; without them the next reads of
      // a freshly filled société walk the whole société instead of its index.
      {"analyser_ecritures",
       {"CREATE OR REPLACE FUNCTION " + s + ".analyser_ecritures() RETURNS void LANGUAGE plpgsql "
        "SECURITY DEFINER SET search_path = " + s + " AS $f$ BEGIN "
        "ANALYZE ecritures; ANALYZE ecriture_lignes; ANALYZE mouvements_journaliers; ANALYZE mouvements_mensuels; END $f$",
        "REVOKE ALL ON FUNCTION " + s + ".analyser_ecritures() FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION " + s + ".analyser_ecritures() TO " + ROLE_APP}},
  };
  for (auto& [nom, ddl] : fonctions_import_postgresql(s, ROLE_APP)) r.push_back({nom, std::move(ddl)});
  // The movement and entry-sum functions, each named by its CREATE statement.
  auto ddls = fonctions_mouvements_postgresql();
  for (auto& ddl : fonctions_sommes_postgresql()) ddls.push_back(std::move(ddl));
  for (auto& ddl : fonctions_numero_postgresql()) ddls.push_back(std::move(ddl));
  for (auto& ddl : fonctions_validation_postgresql()) ddls.push_back(std::move(ddl));
  for (auto& ddl : ddls) {
    const std::string mot = "FUNCTION ";
    auto debut = ddl.find(mot);
    if (debut == std::string::npos) throw std::logic_error("fonction sans nom : " + ddl.substr(0, 60));
    debut += mot.size();
    r.push_back({ddl.substr(debut, ddl.find('(', debut) - debut), {std::move(ddl)}});
  }
  // The version of a cabinet's rows that change seldom (lectures_versionnees), raised once per
  // statement that changes them, for each cabinet whose rows it changed, to the clock's
  // microseconds at least: a database brought back to an earlier point (a restore, a standby
  // promoted behind its primary) never hands out again a version this process keeps answers at.
  // TG_ARGV[0] says how a row names its cabinet ('cabinet': column TG_ARGV[1] is the cabinet;
  // 'societe': it is a société of the registry), TG_ARGV[2] a column whose change alone moves
  // nothing (a lock's heartbeat). Run as its owner: the version rows belong to no tenant's writes.
  r.push_back({"avancer_version_lectures",
               {"CREATE OR REPLACE FUNCTION " + s +
                    ".avancer_version_lectures() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = " + s +
                    " AS $f$ DECLARE "
                    "v_ignoree text := COALESCE(TG_ARGV[2], ''); v_lignes text; v_cabinets text; BEGIN "
                    "IF TG_OP = 'INSERT' THEN v_lignes := 'SELECT * FROM nouvelles'; "
                    "ELSIF TG_OP = 'DELETE' THEN v_lignes := 'SELECT * FROM anciennes'; "
                    "ELSE v_lignes := format('SELECT n.* FROM nouvelles n JOIN anciennes o ON o.id = n.id "
                    "WHERE (to_jsonb(n) - %1$L) IS DISTINCT FROM (to_jsonb(o) - %1$L) UNION ALL SELECT o.* FROM anciennes o "
                    "JOIN nouvelles n ON n.id = o.id WHERE (to_jsonb(n) - %1$L) IS DISTINCT FROM (to_jsonb(o) - %1$L)', v_ignoree); "
                    "END IF; "
                    "IF TG_ARGV[0] = 'cabinet' THEN v_cabinets := format('SELECT t.%I::bigint FROM (%s) t', TG_ARGV[1], v_lignes); "
                    "ELSE v_cabinets := format('SELECT r.cabinet_id::bigint FROM societes_registry r WHERE r.id IN "
                    "(SELECT t.%I FROM (%s) t)', TG_ARGV[1], v_lignes); END IF; "
                    "EXECUTE 'INSERT INTO versions_lectures AS v (cabinet_id, version) SELECT d.c, "
                    "(extract(epoch FROM clock_timestamp()) * 1000000)::bigint FROM (SELECT DISTINCT x.c FROM (' || "
                    "v_cabinets || ') x(c) WHERE x.c IS NOT NULL) d ON CONFLICT (cabinet_id) DO UPDATE SET version = "
                    "GREATEST(v.version + 1, (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)'; "
                    "RETURN NULL; END $f$"}});
  // The version of the transaction's cabinet, `p_aucune` before its first change: its statement
  // is planned once per connection, where sent as text it was planned at each request. Every
  // name in it is qualified (a search_path set on the function would cost each call its setting).
  r.push_back({"version_lectures",
               {"DROP FUNCTION IF EXISTS " + s + ".version_lectures()",
                "CREATE OR REPLACE FUNCTION " + s +
                    ".version_lectures(p_aucune bigint) RETURNS bigint LANGUAGE plpgsql STABLE SECURITY DEFINER AS $f$ "
                    "BEGIN RETURN COALESCE((SELECT v.version FROM " + s + ".versions_lectures v WHERE v.cabinet_id "
                    "OPERATOR(pg_catalog.=) " + s + ".cabinet_courant()), p_aucune); END $f$",
                "REVOKE ALL ON FUNCTION " + s + ".version_lectures(bigint) FROM PUBLIC",
                "GRANT EXECUTE ON FUNCTION " + s + ".version_lectures(bigint) TO " + ROLE_APP}});
  // The save functions run as their owner: the requests' role alone may call them.
  for (auto [nom, ddl] : {std::pair{"ecriture_enregistrer", fonction_enregistrement_postgresql(true)},
                          std::pair{"ecritures_enregistrer", fonction_enregistrement_lot_postgresql(true)}}) {
    ddl.push_back("DO $d$ DECLARE f regprocedure; BEGIN FOR f IN SELECT p.oid::regprocedure FROM pg_proc p WHERE p.proname = '" +
                  std::string(nom) + "' AND p.pronamespace = '" + s + "'::regnamespace LOOP EXECUTE 'GRANT EXECUTE ON FUNCTION ' "
                  "|| f || ' TO " + ROLE_APP + "'; END LOOP; END $d$");
    r.push_back({nom, std::move(ddl)});
  }
  return r;
}

// The files of the on-line store: one row per (cabinet, relative path), under the cabinet's policy.
std::string table_fichiers() {
  return "CREATE TABLE IF NOT EXISTS " + std::string(SCHEMA) +
         ".fichiers (id BIGSERIAL PRIMARY KEY, cabinet_id BIGINT NOT NULL, chemin TEXT NOT NULL, "
         "contenu BYTEA, taille BIGINT NOT NULL DEFAULT 0, maj_le TIMESTAMP WITHOUT TIME ZONE NOT NULL DEFAULT "
         "(now() AT TIME ZONE 'UTC'), CONSTRAINT uq_fichiers_cabinet_chemin UNIQUE (cabinet_id, chemin))";
}

// Roles belong to the whole cluster while the preparation lock belongs to one database: two
// databases prepared at once may race on the same role. Each attempt runs under a savepoint, and
// a lost race is simply tried again (it then finds the role made by the other).
template <class F>
void sur_les_roles(db::Connexion& c, F&& travail) {
  for (int essai = 1;; ++essai) {
    c.executer("SAVEPOINT roles");
    try {
      travail();
      c.executer("RELEASE SAVEPOINT roles");
      return;
    } catch (const db::ErreurBase&) {
      c.executer("ROLLBACK TO SAVEPOINT roles");
      if (essai >= 8) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * essai));
    }
  }
}

void preparer_compte_application(db::Connexion& c, const std::string& url_admin, const std::string& url_app) {
  if (url_app.empty()) return;
  auto app = identifiants(url_app);
  if (app.utilisateur.empty() || app.utilisateur == identifiants(url_admin).utilisateur) return;
  std::string nom = app.utilisateur;
  std::string sans_soulignes;
  for (char ch : nom)
    if (ch != '_') sans_soulignes += ch;
  bool valide = !sans_soulignes.empty() && std::all_of(sans_soulignes.begin(), sans_soulignes.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) && static_cast<unsigned char>(ch) < 0x80;
  });
  if (!valide) throw std::runtime_error("Nom de compte PostgreSQL refusé : '" + nom + "'");
  // Written without quotes, the name is stored in lower case: look it up the same way.
  nom = minuscules(nom);
  sur_les_roles(c, [&] {
    if (!c.premiere("SELECT 1 FROM pg_roles WHERE rolname = ?", {nom})) {
      c.executer("CREATE ROLE " + nom + " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE PASSWORD " +
                 db::litteral(db::Valeur(app.mot_de_passe), db::Dialecte::PostgreSQL));
      journal::info(LOGGER, "Mode SaaS : compte de connexion " + nom + " créé.");
    }
    if (!c.scalaire<bool>("SELECT pg_has_role(?, ?, 'MEMBER')", {nom, std::string(ROLE_APP)}))
      c.executer("GRANT " + std::string(ROLE_APP) + " TO " + nom);
  });
}

// The names of the indexes of the shared schema.
std::set<std::string> index_du_schema(db::Connexion& c) {
  std::set<std::string> r;
  for (const auto& l : c.lignes("SELECT indexname FROM pg_indexes WHERE schemaname = ?", {std::string(SCHEMA)}))
    r.insert(l.get<std::string>(0));
  return r;
}

// The tables an import fills by the million, and those every on-line save writes besides its
// entry and lines: the history (a row per field of the entry and of each line) and the summaries
// (a day's row updated for each account, whose amounts its index carries). There a one-column
// tenant index that a declared index begins with finds nothing the wider one does not (the planner
// scans the wider one for the tenant alone, in the same plan), and each write pays its upkeep: it
// is not made, and dropped where an earlier version made it.
bool index_tenant_superflu(const db::TableBase& t, const std::string& col) {
  static const std::set<std::string> tables{"ecritures",          "ecriture_lignes",     "historique_ecritures",
                                            "mouvements_journaliers", "mouvements_mensuels", "mouvements_simples"};
  if (!tables.count(t.nom())) return false;
  return std::any_of(t.index().begin(), t.index().end(), [&](const db::Index& ix) {
    return ix.condition.empty() && !ix.colonnes.empty() && ix.colonnes.front() == col;
  });
}

// CREATE INDEX takes a lock that holds every write of its table, even when the index is there
// already (IF NOT EXISTS is looked at under the lock): only the missing ones are made.
void creer_index_isolement(db::Connexion& c, const std::vector<TablePartagee>& tables) {
  auto existants = index_du_schema(c);
  for (const auto& tp : tables) {
    for (const char* col : {"societe_id", "cabinet_id"}) {
      if (!tp.table->position(col)) continue;
      std::string nom = ("ix_" + tp.table->nom() + "_" + col).substr(0, 63);
      if (index_tenant_superflu(*tp.table, col)) {
        if (existants.count(nom)) {
          c.executer("DROP INDEX " + db::guillemets(nom));
          journal::info(LOGGER, "Mode SaaS : index " + nom + " retiré, couvert par un index plus large.");
        }
        continue;
      }
      if (existants.count(nom)) continue;
      c.executer("CREATE INDEX IF NOT EXISTS " + db::guillemets(nom) + " ON " + db::guillemets(tp.table->nom()) + " (" +
                 db::guillemets(col) + ")");
    }
  }
  if (!existants.count("uq_email_global"))
    c.executer("CREATE UNIQUE INDEX IF NOT EXISTS uq_email_global ON utilisateurs (lower(email))");
}

// What a made object is known by: the text that made it and the catalog's own account of it
// afterwards, kept as the object's comment. An object whose comment no longer matches, because
// this version makes it otherwise or because it was altered by hand since, is made again; one that
// matches is left alone, so that a process starting beside running ones takes no lock on it.
std::string empreinte(const std::vector<std::string>& ddl) {
  std::string tout;
  for (const auto& d : ddl) tout += d + ";\n";
  return "sorvane " + jetons::sha256_hex(tout);
}

// The schema's functions as the declarations make them: those whose comment does not match are
// made again and their comment set.
void preparer_fonctions(db::Connexion& c) {
  const std::string etat_sql =
      "SELECT p.proname, COALESCE(obj_description(p.oid, 'pg_proc'), ''), md5(pg_get_functiondef(p.oid)), "
      "p.oid::regprocedure::text FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = ?";
  // Per name, each overload's comment and the md5 of its definition as the catalog gives it.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> actuelles;
  for (const auto& l : c.lignes(etat_sql, {std::string(SCHEMA)}))
    actuelles[l.get<std::string>(0)].emplace_back(l.get<std::string>(1), l.get<std::string>(2));
  for (const auto& f : fonctions_sql()) {
    const std::string e = empreinte(f.ddl);
    auto a = actuelles.find(f.nom);
    if (a != actuelles.end() && a->second.size() == 1 && a->second[0].first == e + " " + a->second[0].second) continue;
    for (const auto& d : f.ddl) c.executer(d);
    for (const auto& l : c.lignes(etat_sql + " AND p.proname = ?", {std::string(SCHEMA), f.nom}))
      c.executer("COMMENT ON FUNCTION " + l.get<std::string>(3) + " IS " +
                 db::litteral(db::Valeur(e + " " + l.get<std::string>(2)), db::Dialecte::PostgreSQL));
  }
}

// The grants, row-level security and `isolation` policy of each shared table, changed only where
// they differ from the declarations: ALTER TABLE and DROP POLICY wait for every request on the
// table and hold its next ones behind them.
void preparer_politiques(db::Connexion& c, const std::vector<std::pair<std::string, std::string>>& politiques) {
  const std::string role = db::litteral(db::Valeur(std::string(ROLE_APP)), db::Dialecte::PostgreSQL);
  const std::string droits = "has_table_privilege(" + role + ", c.oid, 'SELECT') AND has_table_privilege(" + role +
                             ", c.oid, 'INSERT') AND has_table_privilege(" + role +
                             ", c.oid, 'UPDATE') AND has_table_privilege(" + role + ", c.oid, 'DELETE')";
  const std::string forme =
      "md5(concat_ws(' ', p.polcmd, p.polpermissive, p.polroles::text, pg_get_expr(p.polqual, p.polrelid), "
      "pg_get_expr(p.polwithcheck, p.polrelid)))";
  struct Etat {
    bool rls = false, droits = false, politique = false;
    std::string commentaire, forme;
  };
  std::map<std::string, Etat> etats;
  for (const auto& l : c.lignes("SELECT c.relname, c.relrowsecurity, " + droits + ", p.oid IS NOT NULL, "
                                "COALESCE(obj_description(p.oid, 'pg_policy'), ''), COALESCE(" + forme + ", '') "
                                "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                "LEFT JOIN pg_policy p ON p.polrelid = c.oid AND p.polname = 'isolation' "
                                "WHERE n.nspname = ? AND c.relkind IN ('r', 'p')",
                                {std::string(SCHEMA)}))
    etats[l.get<std::string>(0)] = {l.get<bool>(1), l.get<bool>(2), l.get<bool>(3), l.get<std::string>(4),
                                    l.get<std::string>(5)};
  for (const auto& [nom, condition] : politiques) {
    const auto t = db::guillemets(nom);
    const Etat e = etats[nom];
    if (!e.droits) c.executer("GRANT SELECT, INSERT, UPDATE, DELETE ON " + t + " TO " + ROLE_APP);
    if (condition.empty()) {
      if (e.politique) c.executer("DROP POLICY IF EXISTS isolation ON " + t);
      if (e.rls) c.executer("ALTER TABLE " + t + " DISABLE ROW LEVEL SECURITY");
      continue;
    }
    const std::vector<std::string> ddl{"CREATE POLICY isolation ON " + t + " TO " + ROLE_APP + " USING (" + condition +
                                       ") WITH CHECK (" + condition + ")"};
    const std::string attendu = empreinte(ddl);
    if (!e.politique || e.commentaire != attendu + " " + e.forme) {
      if (e.politique) c.executer("DROP POLICY isolation ON " + t);
      c.executer(ddl[0]);
      const auto f = c.scalaire<std::string>("SELECT " + forme + " FROM pg_policy p WHERE p.polrelid = CAST(? AS regclass) "
                                             "AND p.polname = 'isolation'",
                                             {t});
      c.executer("COMMENT ON POLICY isolation ON " + t + " IS " +
                 db::litteral(db::Valeur(attendu + " " + f), db::Dialecte::PostgreSQL));
    }
    if (!e.rls) c.executer("ALTER TABLE " + t + " ENABLE ROW LEVEL SECURITY");
  }
}

// The schema's usage and its sequences for the requests' role, granted where missing.
void preparer_droits_schema(db::Connexion& c) {
  const std::string s = SCHEMA;
  const std::string role = db::litteral(db::Valeur(std::string(ROLE_APP)), db::Dialecte::PostgreSQL);
  if (!c.scalaire<bool>("SELECT has_schema_privilege(" + role + ", ?, 'USAGE')", {s}))
    c.executer("GRANT USAGE ON SCHEMA " + s + " TO " + ROLE_APP);
  for (const auto& l : c.lignes("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE n.nspname = ? AND c.relkind = 'S' AND NOT (has_sequence_privilege(" + role +
                                    ", c.oid, 'USAGE') AND has_sequence_privilege(" + role + ", c.oid, 'SELECT'))",
                                {s}))
    c.executer("GRANT USAGE, SELECT ON SEQUENCE " + db::guillemets(l.get<std::string>(0)) + " TO " + ROLE_APP);
}

// The table of the on-line store, and its content column that later versions let be empty.
void preparer_table_fichiers(db::Connexion& c) {
  if (!c.table_existe("fichiers")) c.executer(table_fichiers());
  if (c.scalaire<bool>("SELECT a.attnotnull FROM pg_attribute a WHERE a.attrelid = CAST(? AS regclass) AND a.attname = 'contenu'",
                       {std::string(SCHEMA) + ".fichiers"}))
    c.executer("ALTER TABLE fichiers ALTER COLUMN contenu DROP NOT NULL");
}

// The rows every request of a société reads, whose changes raise their cabinet's version: the
// table, how its rows name their cabinet, and the column whose change alone does not count.
struct TableVersionnee {
  const char* table;
  const char* sorte;
  const char* colonne;
  const char* ignoree;
};
constexpr TableVersionnee TABLES_VERSIONNEES[] = {
    {"cabinets", "cabinet", "id", nullptr},
    {"utilisateurs", "cabinet", "cabinet_id", nullptr},
    {"societes_registry", "cabinet", "cabinet_id", "locked_at"},
    {"societe_utilisateurs", "cabinet", "cabinet_id", nullptr},
    {"societes", "societe", "id", nullptr},
    {"exercices", "societe", "societe_id", nullptr},
    {"journaux", "societe", "societe_id", nullptr},
    {"comptes", "societe", "societe_id", nullptr},
    {"periodes_verrouillees", "societe", "societe_id", nullptr},
};

// What the process keeps of those reads, and the statement that reads the version of the
// transaction's cabinet.
const bool lectures_versionnees_declarees = [] {
  std::set<std::string> tables;
  for (const auto& t : TABLES_VERSIONNEES) tables.insert(t.table);
  db::lectures_versionnees::declarer(std::move(tables), "SELECT " + std::string(SCHEMA) + ".version_lectures(?)");
  return true;
}();

// The cabinets' versions, readable by each cabinet's requests for its own row only, and the
// triggers of the versioned tables, made where missing.
void preparer_versions_lectures(db::Connexion& c) {
  const std::string s = SCHEMA;
  if (!c.table_existe("versions_lectures")) {
    c.executer("CREATE TABLE " + s + ".versions_lectures (cabinet_id BIGINT PRIMARY KEY, version BIGINT NOT NULL)");
    c.executer("ALTER TABLE " + s + ".versions_lectures ENABLE ROW LEVEL SECURITY");
    c.executer("CREATE POLICY isolation ON " + s + ".versions_lectures FOR SELECT TO " + ROLE_APP +
               " USING (cabinet_id = (SELECT " + s + ".cabinet_courant()))");
    c.executer("GRANT SELECT ON " + s + ".versions_lectures TO " + ROLE_APP);
  }
  for (const auto& t : TABLES_VERSIONNEES) {
    std::string args = "'" + std::string(t.sorte) + "', '" + t.colonne + "'";
    if (t.ignoree) args += ", '" + std::string(t.ignoree) + "'";
    const std::pair<const char*, const char*> evenements[] = {
        {"ins", "INSERT ON {} REFERENCING NEW TABLE AS nouvelles"},
        {"maj", "UPDATE ON {} REFERENCING OLD TABLE AS anciennes NEW TABLE AS nouvelles"},
        {"sup", "DELETE ON {} REFERENCING OLD TABLE AS anciennes"}};
    for (const auto& [suffixe, evenement] : evenements) {
      const std::string nom = std::string("trg_version_lectures_") + suffixe;
      if (c.premiere("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass(?) AND tgname = ?", {s + "." + t.table, nom}))
        continue;
      std::string quand = evenement;
      quand.replace(quand.find("{}"), 2, s + "." + t.table);
      c.executer("CREATE TRIGGER " + nom + " AFTER " + quand + " FOR EACH STATEMENT EXECUTE FUNCTION " + s +
                 ".avancer_version_lectures(" + args + ")");
    }
  }
}

// The daily and monthly summaries get one row update per entry saved. With room left in each page
// the new version of a row goes beside the old one (a heap-only update: no index written), where a
// full page sends it to another and every index of the table gains an entry.
void reserver_place_des_sommes(db::Connexion& c) {
  for (const char* t : {"mouvements_journaliers", "mouvements_mensuels", "ecritures_journalieres", "mouvements_simples"})
    if (!c.premiere("SELECT 1 FROM pg_class WHERE oid = to_regclass(?) AND 'fillfactor=70' = ANY (COALESCE(reloptions, '{}'))",
                    {std::string(SCHEMA) + "." + t}))
      c.executer("ALTER TABLE " + std::string(t) + " SET (fillfactor = 70)");
}

// An index whose declaration changed keeps its old form on a database prepared before: CREATE
// INDEX IF NOT EXISTS finds it by its name. Such an index (other columns, a column ordered
// otherwise, or partial on one side only) is dropped and made again from its declaration.
void refaire_index_modifies(db::Connexion& c, const std::vector<TablePartagee>& tables) {
  // Every index of the schema in one statement, rather than one per declared index at each start.
  std::map<std::string, std::string> existants;
  for (const auto& l : c.lignes("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = ?", {std::string(SCHEMA)}))
    existants.emplace(l.get<std::string>(0), l.get<std::string>(1));
  for (const auto& tp : tables) {
    const auto& declares = tp.table->index();
    const auto creations = tp.table->sql_index(db::Dialecte::PostgreSQL);
    for (std::size_t i = 0; i < declares.size(); ++i) {
      const auto& ix = declares[i];
      auto trouve = existants.find(ix.nom);
      if (trouve == existants.end()) continue;
      std::string def = trouve->second;
      def.erase(std::remove(def.begin(), def.end(), '"'), def.end());
      auto debut = def.find(" USING btree (");
      if (debut == std::string::npos) continue;
      debut += 14;
      auto fin = def.find(')', debut);
      std::string colonnes = db::colonnes_sql(ix, db::Dialecte::PostgreSQL);
      colonnes.erase(std::remove(colonnes.begin(), colonnes.end(), '"'), colonnes.end());
      const bool partiel = def.find(" WHERE ", fin) != std::string::npos;
      if (fin != std::string::npos && def.compare(debut, fin - debut, colonnes) == 0 && partiel == !ix.condition.empty())
        continue;
      c.executer("DROP INDEX " + db::guillemets(ix.nom));
      c.executer(creations.at(i));
      journal::info(LOGGER, "Mode SaaS : index " + ix.nom + " refait selon sa déclaration.");
    }
  }
}

std::vector<const db::TableBase*> sans_sortes(const std::vector<TablePartagee>& tables, bool centrale) {
  std::vector<const db::TableBase*> r;
  for (const auto& t : tables)
    if (t.centrale == centrale) r.push_back(t.table);
  return r;
}

}  // namespace

std::string table_partagee(std::string_view table) { return std::string(SCHEMA) + "." + db::guillemets(table); }

// ------------------------------------------------------------------ settings

std::string url_serveur(const Config::Environnement& env) { return lire(env, "SORVANE_DB_URL"); }
std::string url_application(const Config::Environnement& env) { return lire(env, "SORVANE_DB_URL_APP"); }

std::string url_saas(const Config::Environnement& env) {
  std::string u = lire(env, "SORVANE_SAAS_URL");
  if (u.empty()) u = "http://127.0.0.1:8000";
  while (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

bool mode_demande(const Config::Environnement& env) { return minuscules(lire(env, "SORVANE_MODE")) == "saas"; }

namespace {

int secondes(const Config::Environnement& env, const char* nom, int defaut) {
  std::string t = lire(env, nom);
  if (t.empty()) return defaut;
  int n = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || fin != t.data() + t.size() || n < 1)
    throw std::runtime_error(std::string(nom) + " doit être un nombre entier de secondes (reçu « " + t +
                             " ») : serveur non démarré.");
  return n;
}

}  // namespace

std::string avec_parametre(const std::string& url, const std::string& cle, const std::string& valeur) {
  auto q = url.find('?');
  if (q != std::string::npos) {
    std::string requete = "&" + url.substr(q + 1);
    if (requete.find("&" + cle + "=") != std::string::npos) return url;
  }
  return url + (q == std::string::npos ? "?" : "&") + cle + "=" + valeur;
}

Delais delais(const SorvaneApp& app) {
  Delais d;
  d.connexion_s = app.config.value("DB_DELAI_CONNEXION", d.connexion_s);
  d.keepalive_s = app.config.value("DB_KEEPALIVE", d.keepalive_s);
  d.requete_s = app.config.value("DB_DELAI_REQUETE", d.requete_s);
  return d;
}

Delais delais(const Config::Environnement& env) {
  Delais d;
  d.connexion_s = secondes(env, "SORVANE_DB_DELAI_CONNEXION", d.connexion_s);
  d.keepalive_s = secondes(env, "SORVANE_DB_KEEPALIVE", d.keepalive_s);
  d.requete_s = secondes(env, "SORVANE_DB_DELAI_REQUETE", d.requete_s);
  return d;
}

std::string uri_des_requetes(const std::string& url) { return uri_des_requetes(url, Delais{}); }

std::string uri_des_requetes(const std::string& url, const Delais& d) {
  std::string u = avec_parametre(url, "connect_timeout", std::to_string(d.connexion_s));
  u = avec_parametre(u, "keepalives", "1");
  u = avec_parametre(u, "keepalives_idle", std::to_string(d.keepalive_s));
  u = avec_parametre(u, "keepalives_interval", std::to_string(std::max(1, d.keepalive_s / 3)));
  u = avec_parametre(u, "keepalives_count", "3");
  // Data sent and never acknowledged (the server's host gone) fails the connection as well.
  return avec_parametre(u, "tcp_user_timeout", std::to_string(d.keepalive_s * 2 * 1000));
}

db::ReglagesPool reglages_des_requetes(const Delais& d, const std::string& compte) {
  db::ReglagesPool o;
  o.reglages = {{"role", ROLE_APP},
                {"search_path", SCHEMA},
                {"statement_timeout", std::to_string(d.requete_s) + "s"}};
  o.silence_max = std::chrono::seconds(d.requete_s + 5);
  o.a_l_ouverture = [compte](db::Connexion& c) { verifier_role(c, compte); };
  return o;
}

std::shared_ptr<db::Base> base_des_requetes(const std::string& url, const Delais& d, const std::string& compte,
                                            const db::Base::Options& o) {
  auto b = db::Base::ouvrir(uri_des_requetes(url, d), o);
  db::regler(*b, reglages_des_requetes(d, compte));
  return b;
}

std::size_t connexions_des_requetes() {
  return std::max<std::size_t>(16, static_cast<std::size_t>(web::ouvriers_en_ligne()) / 3);
}

std::shared_ptr<db::Base> base_des_requetes(const SorvaneApp& app) {
  db::Base::Options o;
  o.connexions_max = o.inactives_max = connexions_des_requetes();
  return base_des_requetes(app.config["SQLALCHEMY_DATABASE_URI"].get<std::string>(), delais(app),
                           app.config.value("DB_COMPTE_REQUETES", std::string()), o);
}

void verifier_role(db::Connexion& c, const std::string& compte) {
  auto l = c.premiere(
      "SELECT current_user::text, r.rolsuper, r.rolbypassrls, session_user::text, s.rolsuper, s.rolbypassrls "
      "FROM pg_roles r, pg_roles s WHERE r.rolname = current_user AND s.rolname = session_user");
  std::string refus;
  if (!l) {
    refus = "rôle courant introuvable";
  } else {
    const auto role = l->get<std::string>(0), connexion = l->get<std::string>(3);
    if (role != ROLE_APP)
      refus = "les requêtes s'exécutent sous le rôle « " + role + " » et non « " + ROLE_APP + " »";
    else if (l->get<bool>(1) || l->get<bool>(2))
      refus = std::string("le rôle « ") + ROLE_APP + " » est superutilisateur ou a l'attribut BYPASSRLS";
    else if (!compte.empty() && connexion != compte)
      refus = "le serveur voit le compte de connexion « " + connexion + " » et non « " + compte +
              " » (un pooler qui se connecte sous un autre compte ?)";
    else if (!compte.empty() && (l->get<bool>(4) || l->get<bool>(5)))
      refus = "le compte de connexion « " + connexion + " » est superutilisateur ou a l'attribut BYPASSRLS";
  }
  if (refus.empty()) return;
  const std::string message =
      "Mode SaaS : connexion à la base refusée, " + refus + " : la sécurité des lignes ne tiendrait pas.";
  journal::error(LOGGER, message);
  throw std::runtime_error(message);
}

Identifiants identifiants(const std::string& url) {
  Identifiants r;
  auto schema = url.find("://");
  if (schema == std::string::npos) return r;
  auto debut = schema + 3;
  auto fin_hote = url.find_first_of("/?", debut);
  std::string autorite = url.substr(debut, fin_hote == std::string::npos ? std::string::npos : fin_hote - debut);
  auto arobase = autorite.rfind('@');
  if (arobase == std::string::npos) return r;
  std::string info = autorite.substr(0, arobase);
  auto deux_points = info.find(':');
  r.utilisateur = decoder_pourcent(info.substr(0, deux_points));
  if (deux_points != std::string::npos) r.mot_de_passe = decoder_pourcent(info.substr(deux_points + 1));
  return r;
}

// ------------------------------------------------------------------ start-up

namespace {

// SORVANE_SAAS_URL as the settings give it (those of the application first, as the views read it),
// without surrounding blanks; empty when unset.
std::string url_saas_reglee(const SorvaneApp& app, const Config::Environnement& env) {
  if (auto v = app.config.find("SORVANE_SAAS_URL"); v != app.config.end() && v->is_string())
    if (std::string u = sans_blancs(v->get<std::string>()); !u.empty()) return u;
  return lire(env, "SORVANE_SAAS_URL");
}

// An absolute http(s) address with a host: what a link in a mail can lead a browser to.
bool adresse_publique_valide(const std::string& url) {
  for (const char* schema : {"https://", "http://"}) {
    const std::string s = schema;
    if (url.size() > s.size() && minuscules(url.substr(0, s.size())) == s)
      return url.find_first_of(" \t\r\n", s.size()) == std::string::npos && url[s.size()] != '/';
  }
  return false;
}

}  // namespace

bool configurer_au_demarrage(SorvaneApp& app, const Config::Environnement& env) {
  if (!mode_demande(env)) return false;
  std::string serveur = url_serveur(env);
  if (serveur.empty()) throw std::runtime_error("SORVANE_MODE=saas mais SORVANE_DB_URL est absent : serveur non démarré.");
  std::string compte = url_application(env);
  // On the administrator's login the requests would only have taken the role `sorvane_app`: a
  // "RESET ROLE" slipped into one of them would give every right back, row-level security
  // included. Production runs them on an account that has no more than that role.
  if (app.config.value("ENV", "") == "production" && !compte_distinct(serveur, compte))
    throw std::runtime_error(
        "SORVANE_MODE=saas en production exige SORVANE_DB_URL_APP, l'adresse d'un compte de connexion PostgreSQL "
        "distinct de l'administrateur de SORVANE_DB_URL : serveur non démarré.");
  // The links of the account e-mails (invitations, resets) are written on this address: a
  // production service without it would send them to a local development address.
  if (app.config.value("ENV", "") == "production" && !adresse_publique_valide(url_saas_reglee(app, env)))
    throw std::runtime_error(
        "SORVANE_MODE=saas en production exige SORVANE_SAAS_URL, l'adresse publique du service "
        "(https://…) que portent les liens des e-mails : serveur non démarré.");
  const Delais d = delais(env);
  app.config["SQLALCHEMY_DATABASE_URI"] = compte.empty() ? serveur : compte;
  app.config["DB_DELAI_CONNEXION"] = d.connexion_s;
  app.config["DB_KEEPALIVE"] = d.keepalive_s;
  app.config["DB_DELAI_REQUETE"] = d.requete_s;
  // The replicas of the read-only pages (lectures.hpp), and their bounds.
  app.config["DB_URL_LECTURE"] = lire(env, "SORVANE_DB_URL_LECTURE");
  app.config["DB_LECTURE_APRES_ECRITURE"] = secondes(env, "SORVANE_DB_LECTURE_APRES_ECRITURE", 5);
  app.config["DB_LECTURE_RETARD_MAX"] = secondes(env, "SORVANE_DB_LECTURE_RETARD_MAX", 10);
  // The account the server must see, written as PostgreSQL stores an unquoted name.
  if (compte_distinct(serveur, compte)) app.config["DB_COMPTE_REQUETES"] = minuscules(identifiants(compte).utilisateur);
  app.en_ligne = true;
  app.url_base_admin = serveur;
  // For the layers that see only the web application's settings (the storage of engines).
  app.config["MODE_EN_LIGNE"] = true;
  return true;
}

std::optional<std::string> avertissement_replication(const std::string& standbys_synchrones,
                                                     const std::string& synchronous_commit) {
  const std::string commit = minuscules(synchronous_commit);
  if (commit == "off" || commit == "local")
    return "Mode SaaS : synchronous_commit = " + commit +
           " : une écriture confirmée aux utilisateurs peut être perdue si le serveur principal tombe.";
  std::string noms = standbys_synchrones;
  noms.erase(std::remove_if(noms.begin(), noms.end(), [](unsigned char ch) { return std::isspace(ch); }), noms.end());
  if (noms.empty())
    return std::string("Mode SaaS : réplication asynchrone (synchronous_standby_names vide) : une écriture confirmée "
                       "aux utilisateurs peut être perdue si une réplique remplace le serveur principal.");
  return std::nullopt;
}

namespace {

// The server's setting, and the weaker one the requests' login account or the database may
// carry (ALTER ROLE/DATABASE … SET applies at login, whatever role is taken afterwards).
void verifier_replication(const std::string& url_admin, const std::string& url_app) {
  auto c = admin(url_admin)->emprunter();
  std::string commit = c->scalaire<std::string>("SELECT current_setting('synchronous_commit')");
  const std::string compte = minuscules(identifiants(url_app.empty() ? url_admin : url_app).utilisateur);
  for (const auto& l : c->lignes(
           "SELECT split_part(v, '=', 2) FROM pg_db_role_setting s, unnest(s.setconfig) v "
           "WHERE split_part(v, '=', 1) = 'synchronous_commit' "
           "AND (s.setrole = 0 OR s.setrole = (SELECT oid FROM pg_roles WHERE rolname = ?)) "
           "AND (s.setdatabase = 0 OR s.setdatabase = (SELECT oid FROM pg_database WHERE datname = current_database()))",
           {compte})) {
    const std::string v = minuscules(l.get<std::string>(0));
    if (v == "off" || v == "local") commit = v;
  }
  auto a = avertissement_replication(c->scalaire<std::string>("SELECT current_setting('synchronous_standby_names')"), commit);
  if (a) journal::warning(LOGGER, *a);
  else journal::info(LOGGER, "Mode SaaS : chaque écriture attend la réplique synchrone (synchronous_commit = " + commit + ").");
}

}  // namespace

void initialiser(SorvaneApp& app, const Config::Environnement& env) {
  preparer_base(url_serveur(env), url_application(env));
  // The first connection of the requests passes the role check, or the server does not start.
  app.base_centrale->emprunter();
  verifier_replication(url_serveur(env), url_application(env));
  journal::info(LOGGER, std::string("Mode SaaS : serveur prêt (schéma ") + SCHEMA + ").");
}

// ------------------------------------------------------------------ the shared database

std::string sorte_table(const db::TableBase& t, bool centrale) {
  if (t.nom() == "cabinets") return "cabinet";
  if (!centrale && t.nom() == "societes") return "fiche_societe";
  auto societe = t.position("societe_id");
  if (centrale) {
    if (t.position("cabinet_id")) {
      // Rows of a société of the cabinet (access rights, keys, tokens).
      if (societe && t.definitions()[*societe].non_nul) return "societe_du_cabinet";
      return "du_cabinet";
    }
    return societe ? "societe_du_cabinet" : "";
  }
  return societe ? "de_la_societe" : "";
}

std::string condition_politique(const db::TableBase& t, bool centrale) {
  return politique(sorte_table(t, centrale), t.position("cabinet_id").has_value());
}

std::vector<TablePartagee> tables_partagees(const std::vector<const db::TableBase*>& supplementaires) {
  std::vector<TablePartagee> r;
  for (auto t : db::ordre_de_dependance(tables_centrales())) r.push_back({t, true});
  auto societe = tables_societe();
  societe.insert(societe.end(), supplementaires.begin(), supplementaires.end());
  for (auto t : db::ordre_de_dependance(societe)) r.push_back({t, false});
  return r;
}

namespace {

// The phases of the shared database's preparation, in the server's log: each one as it begins, and
// the rows it has done of its rows to do every few seconds and at its end.
class AvancementJournal final : public db::Avancement {
 public:
  void phase(const std::string& libelle, int64_t total, const char* unite) override {
    libelle_ = libelle;
    unite_ = unite;
    total_ = total;
    dit_ = std::chrono::steady_clock::now();
    journal::info(LOGGER, "Mode SaaS : préparation de la base partagée, " + libelle +
                              (total > 0 ? " (" + entier(total) + " " + unite + ")" : "") + ".");
  }
  void lignes_faites(int64_t faites) override {
    const auto maintenant = std::chrono::steady_clock::now();
    if (faites < total_ && maintenant - dit_ < std::chrono::seconds(2)) return;
    dit_ = maintenant;
    journal::info(LOGGER, "Mode SaaS : préparation de la base partagée, " + libelle_ + " : " + entier(faites) + " " +
                              unite_ + " sur " + entier(total_) + ".");
  }

 private:
  static std::string entier(int64_t n) { return nombres::fmt_nombre(Decimal(n), 0); }
  std::string libelle_, unite_;
  int64_t total_ = 0;
  std::chrono::steady_clock::time_point dit_;
};

// What the columns and tables an older database has just gained need, in the preparation's
// transaction: their rows filled from the ones already written, and the triggers that keep them.
void completer_colonnes_ajoutees(db::Connexion& c, const std::vector<std::string>& colonnes_ajoutees,
                                 const std::vector<std::string>& creees, db::Avancement& avancement) {
  // Entries of a database prepared before they had a number: each société numbered in the
  // order of its entries, then the trigger that numbers the next ones.
  if (std::find(colonnes_ajoutees.begin(), colonnes_ajoutees.end(), "ecritures.numero") != colonnes_ajoutees.end()) {
    c.executer("UPDATE ecritures e SET numero = n.rang FROM (SELECT id, row_number() OVER (PARTITION BY societe_id "
               "ORDER BY id) AS rang FROM ecritures) n WHERE n.id = e.id AND e.numero IS NULL");
    for (const auto& ddl : declencheurs_numero(db::Dialecte::PostgreSQL)) c.executer(ddl);
  } else if (c.premiere("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass(?) AND tgname = 'trg_ecriture_numero' "
                        "AND tgqual IS NULL",
                        {std::string(SCHEMA) + ".ecritures"})) {
    // A numbering trigger of an older version, called for every row, numbered or not.
    for (const auto& ddl : declencheurs_numero(db::Dialecte::PostgreSQL)) c.executer(ddl);
  }
  // Lines of a database prepared before they carried their entry's date: filled once, in this
  // transaction, before the index of an account's lines is made again with the date.
  if (std::find(colonnes_ajoutees.begin(), colonnes_ajoutees.end(), "ecriture_lignes.date_ecriture") !=
      colonnes_ajoutees.end()) {
    db::par_tranches_de_cles(c, "ecriture_lignes", "Date des lignes d'écritures", "lignes", avancement,
                             [&](int64_t du, int64_t au) {
                               c.executer("UPDATE ecriture_lignes l SET date_ecriture = e.date_ecriture FROM "
                                          "ecritures e WHERE e.id = l.ecriture_id AND l.id BETWEEN ? AND ?",
                                          {du, au});
                             });
    for (const auto& ddl : declencheurs_date_lignes(db::Dialecte::PostgreSQL)) c.executer(ddl);
  }
  // The lettering groups, when the table appears: their triggers, once the lines have every
  // column they name, and the groups of the lines already written, in this transaction.
  if (std::find(creees.begin(), creees.end(), "groupes_lettrage") != creees.end()) {
    for (const auto& ddl : declencheurs_groupes_lettrage(db::Dialecte::PostgreSQL)) c.executer(ddl);
    c.executer("DELETE FROM groupes_lettrage");
    const std::string tranche = ajouter_groupes_lettrage_tranche(db::Dialecte::PostgreSQL);
    db::par_tranches_de_cles(c, "ecriture_lignes", "Groupes de lettrage", "lignes", avancement,
                             [&](int64_t du, int64_t au) { c.executer(tranche, {du, au}); });
  }
  // A database prepared before entries could be validated: its entries stay drafts, the
  // triggers that guard validated ones are made with the columns.
  if (std::find(colonnes_ajoutees.begin(), colonnes_ajoutees.end(), "ecritures.numero_validation") !=
      colonnes_ajoutees.end()) {
    for (const auto& ddl : declencheurs_validation_ecritures(db::Dialecte::PostgreSQL)) c.executer(ddl);
    for (const auto& ddl : declencheurs_validation_lignes(db::Dialecte::PostgreSQL)) c.executer(ddl);
  }
  // Fiscal years of a database prepared before they kept their latest validated day.
  if (std::find(colonnes_ajoutees.begin(), colonnes_ajoutees.end(), "exercices.valide_jusqu_au") !=
      colonnes_ajoutees.end())
    c.executer(SQL_VALIDE_JUSQU_AU_DES_ECRITURES);
}

}  // namespace

void preparer_base(const std::string& url_admin, const std::string& url_app,
                   const std::vector<const db::TableBase*>& supplementaires, db::Avancement* suivi) {
  AvancementJournal au_journal;
  db::Avancement& avancement = suivi ? *suivi : au_journal;
  static std::mutex verrou;
  static std::set<std::string> pretes;
  std::lock_guard l(verrou);
  if (pretes.count(url_admin)) return;

  auto base = admin(url_admin);
  auto c = base->emprunter();
  const std::string s = SCHEMA;
  const std::string role = ROLE_APP;
  std::vector<std::string> colonnes_ajoutees;
  // Each step reads the catalogs before it changes anything: on a database already at this
  // version nothing is altered and no table is locked, so the processes that serve meanwhile never
  // wait. Where a change is due (a new version), a table's lock is waited for a few seconds at
  // most, for the requests queued behind it wait as long; the whole preparation is then tried again.
  for (int essai = 1;; ++essai) {
    colonnes_ajoutees.clear();
    c->commencer();
    try {
      // Transaction-scoped: released by the commit, even behind a transaction pooler.
      c->executer("SELECT pg_advisory_xact_lock(724001)");
      c->executer("SET LOCAL lock_timeout = '5s'");
      if (!c->premiere("SELECT 1 FROM pg_namespace WHERE nspname = ?", {s})) c->executer("CREATE SCHEMA IF NOT EXISTS " + s);
      sur_les_roles(*c, [&] {
        if (!c->premiere("SELECT 1 FROM pg_roles WHERE rolname = ?", {role})) c->executer("CREATE ROLE " + role + " NOLOGIN");
      });
      preparer_compte_application(*c, url_admin, url_app);

      auto tables = tables_partagees(supplementaires);
      const auto index_avant = db::oids_des_index(*c);
      db::creer_tables_manquantes(*c, sans_sortes(tables, true));
      const auto creees = db::creer_tables_manquantes(*c, sans_sortes(tables, false));
      for (bool centrale : {true, false})
        for (const auto& a : db::ajouter_colonnes_manquantes(*c, sans_sortes(tables, centrale))) colonnes_ajoutees.push_back(a);
      completer_colonnes_ajoutees(*c, colonnes_ajoutees, creees, avancement);
      // The locked months' and the history's triggers of an older version, called for every entry
      // updated, whatever the columns written (a validation's million rows among them), or the
      // history's of inserts called for the on-line save's rows, which write their history themselves,
      // or the locked months' called for the rows of a save that checked its month itself, or the
      // history's that rounded its times to the nearest second (a change made just before a time
      // then came after it: a VAT month filed then seemed changed since), or the history's that
      // recorded the removal of each row of a société removed for good, or the history's that wrote
      // its own rows for the entries a move writes with the history it brings.
      if (c->premiere("SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = ? AND "
                      "p.proname IN ('hist_ecritures', 'hist_lignes') AND (p.prosrc LIKE '%timestamp(0)%' OR "
                      "p.prosrc NOT LIKE '%societe_abandonnee%' OR p.prosrc NOT LIKE '%historique_apporte%')",
                      {s}) ||
          c->premiere("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass(?) AND tgname IN ('trg_periode_ecritures', "
                      "'trg_hist_ecritures') AND cardinality(tgattr::int2[]) = 0",
                      {s + ".ecritures"}) ||
          !c->premiere("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass(?) AND tgname = 'trg_hist_lignes_ins'",
                       {s + ".ecriture_lignes"}) ||
          c->premiere("SELECT 1 FROM pg_trigger WHERE tgrelid IN (to_regclass(?), to_regclass(?)) AND tgname IN "
                      "('trg_periode_ecritures', 'trg_periode_lignes') AND tgqual IS NULL",
                      {s + ".ecritures", s + ".ecriture_lignes"})) {
        for (const auto& ddl : declencheurs_periodes(db::Dialecte::PostgreSQL)) c->executer(ddl);
        for (const auto& ddl : declencheurs_historique(db::Dialecte::PostgreSQL)) c->executer(ddl);
      }
      if (c->premiere("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass(?) AND tgname = 'trg_mois' AND tgqual IS NULL",
                      {s + ".mouvements_journaliers"}))
        // The months' trigger of an older version, called for every day written, in bulk or not.
        for (const auto& ddl : declencheurs_mois(db::Dialecte::PostgreSQL)) c->executer(ddl);
      refaire_index_modifies(*c, tables);
      creer_index_isolement(*c, tables);
      facturation::creer_index_codes_dgi(*c);
      reserver_place_des_sommes(*c);
      preparer_table_fichiers(*c);
      preparer_fonctions(*c);
      preparer_versions_lectures(*c);
      essais_partages::preparer(*c);
      // A database that gains the monthly movements has them filled once from the lines, in this
      // transaction: no request reads them before they are whole.
      if (std::find(creees.begin(), creees.end(), "mouvements_mensuels") != creees.end() &&
          std::find(creees.begin(), creees.end(), "mouvements_journaliers") == creees.end())
        reconstruire_mouvements_toutes_societes(*c);
      // Likewise the entry counts and simple sums of the société's page, once, when they appear.
      if (std::find(creees.begin(), creees.end(), "ecritures_journalieres") != creees.end())
        for (const auto& l : c->lignes("SELECT id FROM societes ORDER BY id")) reconstruire_sommes_ecritures(*c, l.get<int64_t>(0));
      preparer_droits_schema(*c);

      std::vector<std::pair<std::string, std::string>> politiques;
      for (const auto& tp : tables) politiques.emplace_back(tp.table->nom(), condition_politique(*tp.table, tp.centrale));
      politiques.emplace_back("fichiers", politique("du_cabinet", true));
      preparer_politiques(*c, politiques);
      // The tables whose indexes were made or made again (their lines filled since, for some) get
      // their statistics before the requests plan on them.
      db::analyser_index_sans_statistiques(*c, index_avant);
      c->valider();
      break;
    } catch (const db::ErreurBase& e) {
      try {
        c->annuler();
      } catch (...) {
      }
      // 55P03: a lock not had in time; 40P01: a deadlock with the requests, this side cancelled.
      if ((e.code != "55P03" && e.code != "40P01") || essai >= 12) throw;
      journal::warning(LOGGER, "Mode SaaS : préparation de la base partagée retardée par les requêtes en cours, essai " +
                                   std::to_string(essai + 1) + ".");
      std::this_thread::sleep_for(std::chrono::milliseconds(500 * essai));
    } catch (...) {
      try {
        c->annuler();
      } catch (...) {
      }
      throw;
    }
  }
  for (const auto& a : colonnes_ajoutees) {
    auto point = a.find('.');
    journal::info(LOGGER, "Mode SaaS : colonne " + a.substr(0, point) + "." + a.substr(point + 1) +
                              " ajoutée à la base partagée.");
  }
  pretes.insert(url_admin);
  journal::info(LOGGER, "Mode SaaS : base partagée prête (schéma " + s + ").");
}

std::shared_ptr<db::Base> base_admin(const SorvaneApp& app) {
  if (!app.en_ligne || app.url_base_admin.empty()) throw std::logic_error("Base partagée indisponible hors mode en ligne");
  return admin(app.url_base_admin);
}

// ------------------------------------------------------------------ the request's tenant

std::optional<int64_t> cabinet_courant(web::Contexte& ctx) {
  auto& e = etat_requete(ctx);
  if (e.cabinet_requete) return e.cabinet_requete;
  return ctx.session.entier("cabinet_id");
}

db::ContexteLocataire contexte_de(web::Contexte& ctx) {
  return {cabinet_courant(ctx), etat_requete(ctx).societe_bindee};
}

void choisir_cabinet(web::Contexte& ctx, int64_t cabinet_id, bool dans_la_session) {
  auto& e = etat_requete(ctx);
  e.cabinet_requete = cabinet_id;
  if (dans_la_session) ctx.session.fixer("cabinet_id", cabinet_id);
  if (e.central) {
    while ((*e.central)->en_transaction()) (*e.central)->annuler();
    (*e.central)->definir_contexte(contexte_de(ctx));
  }
  e.societe.reset();
}

std::optional<int64_t> societe_liee(web::Contexte& ctx) { return etat_requete(ctx).societe_bindee; }

void delier_societe(web::Contexte& ctx) {
  auto& e = etat_requete(ctx);
  e.societe.reset();
  e.societe_bindee.reset();
  if (e.central) (*e.central)->definir_contexte(contexte_de(ctx));
}

void lier_societe(web::Contexte& ctx, int64_t societe_id) {
  auto& app = app_de(ctx);
  auto cabinet = cabinet_courant(ctx);
  bool du_cabinet = false;
  if (cabinet) {
    std::lock_guard l(app.verrou_societes_par_cabinet);
    du_cabinet = app.societes_par_cabinet.count({*cabinet, societe_id}) > 0;
  }
  if (!du_cabinet && cabinet && *cabinet > 0) {
    du_cabinet = db::charger<SocieteRegistry>(ctx.central(), db::Portee::cabinet(*cabinet), societe_id).has_value();
    if (du_cabinet) {
      std::lock_guard l(app.verrou_societes_par_cabinet);
      app.societes_par_cabinet.insert({*cabinet, societe_id});
    }
  }
  if (!du_cabinet) {
    journal::warning(LOGGER, "Mode SaaS : société " + std::to_string(societe_id) + " hors du cabinet " +
                                 (cabinet ? std::to_string(*cabinet) : "None") + " refusée.");
    delier_societe(ctx);
    return;
  }
  auto& e = etat_requete(ctx);
  if (e.societe_bindee == societe_id) return;
  e.societe.reset();
  e.societe_bindee = societe_id;
  if (e.central) (*e.central)->definir_contexte(contexte_de(ctx));
}

// ------------------------------------------------------------------ accounts across cabinets

std::vector<Compte> comptes_par_email(db::Connexion& c, const std::string& email) {
  std::vector<Compte> r;
  if (sans_blancs(email).empty()) return r;
  for (const auto& l : c.lignes("SELECT cabinet_id, utilisateur_id, cabinet_desactive FROM " + std::string(SCHEMA) +
                                     ".comptes_par_email(?)",
                                 {email}))
    r.push_back({l.get<int64_t>(0), l.get<int64_t>(1), l.get<bool>(2)});
  return r;
}

bool email_disponible(db::Connexion& c, const std::string& email, std::optional<int64_t> utilisateur_id) {
  for (const auto& compte : comptes_par_email(c, email))
    if (!utilisateur_id || compte.utilisateur_id != *utilisateur_id) return false;
  return true;
}

void analyser_ecritures(db::Connexion& c) {
  try {
    c.executer("SELECT " + std::string(SCHEMA) + ".analyser_ecritures()");
  } catch (const std::exception& e) {
    journal::warning(LOGGER, std::string("Statistiques des écritures non rafraîchies : ") + e.what());
  }
}

void analyser_ecritures(SorvaneApp& app) {
  try {
    auto c = app.base_centrale->emprunter();
    analyser_ecritures(*c);
  } catch (const std::exception& e) {
    journal::warning(LOGGER, std::string("Statistiques des écritures non rafraîchies : ") + e.what());
  }
}

int64_t nouveau_cabinet_id(db::Connexion& c) {
  return c.scalaire<int64_t>("SELECT nextval(pg_get_serial_sequence('cabinets', 'id'))");
}

}  // namespace sorvane::base_centrale
