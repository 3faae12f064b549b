#include "app/en_ligne/base_centrale.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/essais_partages.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/societe.hpp"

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

std::string avec_options(const std::string& url, const std::string& options_encodees) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "options=" + options_encodees;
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
    b = db::Base::ouvrir(avec_options(url, std::string("-c%20search_path%3D") + SCHEMA), o);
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

std::string fonctions_sql() {
  const std::string s = SCHEMA;
  return "CREATE OR REPLACE FUNCTION " + s +
         ".cabinet_courant() RETURNS integer LANGUAGE sql STABLE AS $f$ "
         "SELECT NULLIF(current_setting('sorvane.cabinet_id', true), '')::integer $f$;\n"
         "CREATE OR REPLACE FUNCTION " +
         s +
         // Called by the policies of every société table once per statement: in plpgsql its
         // query is planned once per connection, where a sql function was parsed and planned
         // again at each statement.
         ".societe_courante() RETURNS integer LANGUAGE plpgsql STABLE AS $f$ DECLARE v integer; BEGIN "
         "SELECT r.id::integer INTO v FROM " +
         s +
         ".societes_registry r WHERE r.id = NULLIF(current_setting('sorvane.societe_id', true), '')::integer "
         "AND r.cabinet_id = " +
         s +
         ".cabinet_courant(); RETURN v; END $f$;\n"
         "DROP FUNCTION IF EXISTS " +
         s +
         ".comptes_par_email(text);\n"
         "CREATE FUNCTION " +
         s +
         ".comptes_par_email(p_email text) "
         "RETURNS TABLE(cabinet_id integer, utilisateur_id integer, cabinet_desactive boolean) "
         "LANGUAGE sql STABLE SECURITY DEFINER SET search_path = " +
         s +
         " AS $f$ SELECT u.cabinet_id::integer, u.id::integer, c.desactive_le IS NOT NULL FROM " + s +
         ".utilisateurs u JOIN " + s + ".cabinets c ON c.id = u.cabinet_id WHERE lower(u.email) = lower(trim(p_email)) $f$;\n"
         "REVOKE ALL ON FUNCTION " +
         s + ".comptes_par_email(text) FROM PUBLIC;\n" + "GRANT EXECUTE ON FUNCTION " + s +
         ".comptes_par_email(text) TO " + ROLE_APP + ";\n"
         // The requests' account does not own the tables, so it refreshes the planner's statistics
         // of the entry tables through this function after a bulk import; without them the next
         // reads of a freshly filled société walk the whole société instead of its index.
         "CREATE OR REPLACE FUNCTION " + s + ".analyser_ecritures() RETURNS void LANGUAGE plpgsql "
         "SECURITY DEFINER SET search_path = " + s + " AS $f$ BEGIN "
         "ANALYZE ecritures; ANALYZE ecriture_lignes; ANALYZE mouvements_journaliers; ANALYZE mouvements_mensuels; END $f$;\n"
         "REVOKE ALL ON FUNCTION " + s + ".analyser_ecritures() FROM PUBLIC;\n"
         "GRANT EXECUTE ON FUNCTION " + s + ".analyser_ecritures() TO " + ROLE_APP + ";";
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
    c.executer("GRANT " + std::string(ROLE_APP) + " TO " + nom);
  });
}

void creer_index_isolement(db::Connexion& c, const std::vector<TablePartagee>& tables) {
  for (const auto& tp : tables) {
    for (const char* col : {"societe_id", "cabinet_id"}) {
      if (!tp.table->position(col)) continue;
      std::string nom = ("ix_" + tp.table->nom() + "_" + col).substr(0, 63);
      c.executer("CREATE INDEX IF NOT EXISTS " + db::guillemets(nom) + " ON " + db::guillemets(tp.table->nom()) + " (" +
                 db::guillemets(col) + ")");
    }
  }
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

std::string uri_des_requetes(const std::string& url) {
  return avec_options(url, std::string("-c%20role%3D") + ROLE_APP + "%20-c%20search_path%3D" + SCHEMA);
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
  app.config["SQLALCHEMY_DATABASE_URI"] = uri_des_requetes(compte.empty() ? serveur : compte);
  app.en_ligne = true;
  app.url_base_admin = serveur;
  // For the layers that see only the web application's settings (the storage of engines).
  app.config["MODE_EN_LIGNE"] = true;
  return true;
}

void initialiser(SorvaneApp& app, const Config::Environnement& env) {
  (void)app;
  preparer_base(url_serveur(env), url_application(env));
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

void preparer_base(const std::string& url_admin, const std::string& url_app,
                   const std::vector<const db::TableBase*>& supplementaires) {
  static std::mutex verrou;
  static std::set<std::string> pretes;
  std::lock_guard l(verrou);
  if (pretes.count(url_admin)) return;

  auto base = admin(url_admin);
  auto c = base->emprunter();
  const std::string s = SCHEMA;
  const std::string role = ROLE_APP;
  std::vector<std::string> colonnes_ajoutees;
  c->commencer();
  try {
    c->executer("SELECT pg_advisory_xact_lock(724001)");
    c->executer("CREATE SCHEMA IF NOT EXISTS " + s);
    sur_les_roles(*c, [&] {
      c->executer("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role +
                  "') THEN CREATE ROLE " + role + " NOLOGIN; END IF; END $$");
    });
    preparer_compte_application(*c, url_admin, url_app);

    auto tables = tables_partagees(supplementaires);
    db::creer_tables_manquantes(*c, sans_sortes(tables, true));
    const auto creees = db::creer_tables_manquantes(*c, sans_sortes(tables, false));
    for (bool centrale : {true, false})
      for (const auto& a : db::ajouter_colonnes_manquantes(*c, sans_sortes(tables, centrale))) colonnes_ajoutees.push_back(a);
    // Entries of a database prepared before they had a number: each société numbered in the
    // order of its entries, then the trigger that numbers the next ones.
    if (std::find(colonnes_ajoutees.begin(), colonnes_ajoutees.end(), "ecritures.numero") != colonnes_ajoutees.end()) {
      c->executer("UPDATE ecritures e SET numero = n.rang FROM (SELECT id, row_number() OVER (PARTITION BY societe_id "
                  "ORDER BY id) AS rang FROM ecritures) n WHERE n.id = e.id AND e.numero IS NULL");
      for (const auto& ddl : declencheurs_numero(db::Dialecte::PostgreSQL)) c->executer(ddl);
    }
    refaire_index_modifies(*c, tables);
    creer_index_isolement(*c, tables);
    c->executer("CREATE UNIQUE INDEX IF NOT EXISTS uq_email_global ON utilisateurs (lower(email))");
    c->executer(table_fichiers());
    c->executer("ALTER TABLE fichiers ALTER COLUMN contenu DROP NOT NULL");
    c->executer(fonctions_sql());
    essais_partages::preparer(*c);
    for (const auto& ddl : fonctions_mouvements_postgresql()) c->executer(ddl);
    // A database that gains the monthly movements has them filled once from the lines, in this
    // transaction: no request reads them before they are whole.
    if (std::find(creees.begin(), creees.end(), "mouvements_mensuels") != creees.end() &&
        std::find(creees.begin(), creees.end(), "mouvements_journaliers") == creees.end())
      reconstruire_mouvements_toutes_societes(*c);
    c->executer("GRANT USAGE ON SCHEMA " + s + " TO " + role);
    c->executer("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA " + s + " TO " + role);

    std::vector<std::pair<std::string, std::string>> politiques;
    for (const auto& tp : tables) politiques.emplace_back(tp.table->nom(), condition_politique(*tp.table, tp.centrale));
    politiques.emplace_back("fichiers", politique("du_cabinet", true));
    for (const auto& [nom, condition] : politiques) {
      auto t = db::guillemets(nom);
      c->executer("GRANT SELECT, INSERT, UPDATE, DELETE ON " + t + " TO " + role);
      c->executer("DROP POLICY IF EXISTS isolation ON " + t);
      if (condition.empty()) {
        c->executer("ALTER TABLE " + t + " DISABLE ROW LEVEL SECURITY");
        continue;
      }
      c->executer("ALTER TABLE " + t + " ENABLE ROW LEVEL SECURITY");
      c->executer("CREATE POLICY isolation ON " + t + " TO " + role + " USING (" + condition + ") WITH CHECK (" +
                  condition + ")");
    }
    c->valider();
  } catch (...) {
    try {
      c->annuler();
    } catch (...) {
    }
    throw;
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

std::vector<Compte> comptes_par_email(SorvaneApp& app, const std::string& email) {
  std::vector<Compte> r;
  if (sans_blancs(email).empty()) return r;
  auto c = app.base_centrale->emprunter();
  for (const auto& l : c->lignes("SELECT cabinet_id, utilisateur_id, cabinet_desactive FROM " + std::string(SCHEMA) +
                                     ".comptes_par_email(?)",
                                 {email}))
    r.push_back({l.get<int64_t>(0), l.get<int64_t>(1), l.get<bool>(2)});
  return r;
}

bool email_disponible(SorvaneApp& app, const std::string& email, std::optional<int64_t> utilisateur_id) {
  for (const auto& compte : comptes_par_email(app, email))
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

int64_t nouveau_cabinet_id(SorvaneApp& app) {
  auto c = app.base_centrale->emprunter();
  return c->scalaire<int64_t>("SELECT nextval(pg_get_serial_sequence('cabinets', 'id'))");
}

}  // namespace sorvane::base_centrale
