#include "app/socle/config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace sorvane {

namespace fs = std::filesystem;

namespace {

std::mutex verrou_gardees;
std::map<std::string, std::string>& variables_gardees() {
  static std::map<std::string, std::string> m;
  return m;
}

}  // namespace

std::optional<std::string> variable_environnement(const std::string& nom) {
  if (const char* v = std::getenv(nom.c_str())) return std::string(v);
  std::lock_guard l(verrou_gardees);
  auto it = variables_gardees().find(nom);
  if (it == variables_gardees().end()) return std::nullopt;
  return it->second;
}

void garder_hors_environnement(const std::vector<std::string>& noms) {
  std::lock_guard l(verrou_gardees);
  for (const auto& nom : noms) {
    const char* v = std::getenv(nom.c_str());
    if (!v) continue;
    variables_gardees()[nom] = v;
    ::unsetenv(nom.c_str());
  }
}

std::vector<std::string> environnement_complet() {
  std::vector<std::string> r;
  for (char** e = environ; e && *e; ++e) r.emplace_back(*e);
  std::lock_guard l(verrou_gardees);
  for (const auto& [nom, valeur] : variables_gardees())
    if (!std::getenv(nom.c_str())) r.push_back(nom + "=" + valeur);
  return r;
}

std::string basedir() {
  if (auto b = variable_environnement("SORVANE_BASEDIR"); b && !b->empty()) return fs::absolute(*b).lexically_normal().string();
#ifdef SORVANE_SOURCE_DIR
  return SORVANE_SOURCE_DIR;
#else
  return fs::current_path().string();
#endif
}

namespace {

// The shortest SECRET_KEY production accepts, in bytes.
constexpr std::size_t SECRET_KEY_MIN_OCTETS = 32;

int64_t entier_env(const Config::Environnement& env, const std::string& nom, int64_t defaut) {
  auto v = env(nom);
  if (!v) return defaut;
  std::size_t n = 0;
  long long x = 0;
  try {
    x = std::stoll(*v, &n);
  } catch (const std::exception&) {
    n = 0;
  }
  while (n < v->size() && std::isspace(static_cast<unsigned char>((*v)[n]))) ++n;
  if (n == 0 || n != v->size())
    throw std::runtime_error("La variable " + nom + " doit être un nombre entier (reçu : «" + *v + "»).");
  return x;
}

std::string dossier(const std::string& chemin) {
  fs::create_directories(chemin);
  return fs::absolute(chemin).lexically_normal().string();
}

}  // namespace

nlohmann::json Config::depuis_environnement(const Environnement& env) {
  nlohmann::json c = nlohmann::json::object();
  std::string base = basedir();
  c["SECRET_KEY"] = env("SECRET_KEY").value_or("");
  auto local = env("LOCAL_DATA_DIR");
  c["LOCAL_DATA_DIR"] = dossier(local && !local->empty() ? *local : (fs::path(base) / "local_data").string());
  c["DB_PATH"] = (fs::path(c["LOCAL_DATA_DIR"].get<std::string>()) / "compta_cabinet.db").string();
  c["SQLALCHEMY_DATABASE_URI"] = "sqlite:///" + c["DB_PATH"].get<std::string>();
  c["SQLALCHEMY_TRACK_MODIFICATIONS"] = false;
  c["SOCIETES_DATA_DIR"] = dossier((fs::path(c["LOCAL_DATA_DIR"].get<std::string>()) / "societes").string());
  auto upload = env("UPLOAD_FOLDER");
  c["UPLOAD_FOLDER"] = dossier(upload && !upload->empty() ? *upload : (fs::path(base) / "static" / "uploads").string());
  c["MAX_CONTENT_LENGTH"] = entier_env(env, "MAX_CONTENT_LENGTH_MB", 16) * 1024 * 1024;
  // A cabinet's package (the switch between desktop and on-line, both ways): at most 4 GiB of
  // content once inflated, so 4 GiB and the archive's own bookkeeping when nothing compresses.
  c["MAX_PAQUET_LENGTH"] = entier_env(env, "MAX_PAQUET_MB", 4352) * 1024 * 1024;
  c["WTF_CSRF_ENABLED"] = true;
  c["WTF_CSRF_TIME_LIMIT"] = nullptr;
  c["SESSION_COOKIE_HTTPONLY"] = true;
  c["REMEMBER_COOKIE_DURATION"] = int64_t{14 * 86400};
  c["VERSION_CHECK_URL"] = env("VERSION_CHECK_URL").value_or("");
  c["TELEMETRIE_COMPTES_URL"] = env("TELEMETRIE_COMPTES_URL").value_or("");
  c["NOTIFICATIONS_URL"] = env("NOTIFICATIONS_URL").value_or("");
  c["NOTIFICATIONS_INTERVALLE_SAAS"] = entier_env(env, "NOTIFICATIONS_INTERVALLE_SAAS", 60);
  c["NOTIFICATIONS_INTERVALLE_LOCAL"] = entier_env(env, "NOTIFICATIONS_INTERVALLE_LOCAL", 900);
  return c;
}

const nlohmann::json& Config::base() {
  static const nlohmann::json b = depuis_environnement(variable_environnement);
  return b;
}

std::string Config::chemin_db_societe(const nlohmann::json& config, int64_t societe_id) {
  fs::path d = config.at("SOCIETES_DATA_DIR").get<std::string>();
  fs::create_directories(d);
  return (d / ("societe_" + std::to_string(societe_id) + ".db")).string();
}

std::string Config::chemin_db_societe_locale(int64_t societe_id) { return chemin_db_societe(base(), societe_id); }

std::string Config::uri_db_societe(int64_t societe_id) { return "sqlite:///" + chemin_db_societe_locale(societe_id); }

std::string nom_configuration(const std::optional<std::string>& nom, const Config::Environnement& env) {
  if (nom && !nom->empty()) return *nom;
  auto e = env("FLASK_ENV");
  if (e && !e->empty()) return *e;
  return "production";
}

nlohmann::json config_par_nom(const std::string& nom, const nlohmann::json& base) {
  nlohmann::json c = base;
  c["ENV"] = nom;
  if (nom == "development") {
    c["DEBUG"] = true;
    c["SESSION_COOKIE_SECURE"] = false;
  } else if (nom == "production") {
    c["DEBUG"] = false;
    c["SESSION_COOKIE_SECURE"] = true;
  } else if (nom == "testing") {
    c["TESTING"] = true;
    c["WTF_CSRF_ENABLED"] = false;
    c["SQLALCHEMY_DATABASE_URI"] = "sqlite:///:memory:";
  } else {
    throw std::runtime_error("Configuration inconnue : «" + nom +
                             "». Valeurs possibles : development, production, testing.");
  }
  if (c.value("SECRET_KEY", "").empty()) {
    if (nom == "production")
      throw std::runtime_error(
          "SECRET_KEY est obligatoire en production. Définissez-la dans votre fichier .env ou vos variables "
          "d'environnement.");
    throw std::runtime_error("SECRET_KEY est obligatoire. Définissez-la dans votre fichier .env ou vos variables "
                             "d'environnement.");
  }
  // The key signs the sessions, the reset links and the e-mailed codes: a short one can be found
  // by trying every value.
  if (nom == "production" && c["SECRET_KEY"].get<std::string>().size() < SECRET_KEY_MIN_OCTETS)
    throw std::runtime_error("SECRET_KEY est trop courte : " + std::to_string(SECRET_KEY_MIN_OCTETS) +
                             " octets au moins en production (elle en a " +
                             std::to_string(c["SECRET_KEY"].get<std::string>().size()) +
                             "). Créez-en une avec « openssl rand -base64 48 » et mettez-la dans votre fichier .env "
                             "ou vos variables d'environnement.");
  return c;
}

namespace {

std::string sans_blancs(const std::string& s) {
  const auto debut = s.find_first_not_of(" \t\r\f\v");
  if (debut == std::string::npos) return "";
  return s.substr(debut, s.find_last_not_of(" \t\r\f\v") - debut + 1);
}

bool nom_de_variable(const std::string& nom) {
  if (nom.empty() || std::isdigit(static_cast<unsigned char>(nom[0]))) return false;
  return std::all_of(nom.begin(), nom.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace

void charger_dotenv(const std::string& chemin) {
  std::ifstream f(chemin);
  if (!f) return;
  std::string ligne;
  while (std::getline(f, ligne)) {
    std::string l = sans_blancs(ligne);
    if (l.empty() || l[0] == '#') continue;
    if (l.rfind("export ", 0) == 0) l = sans_blancs(l.substr(7));
    const auto egal = l.find('=');
    if (egal == std::string::npos) continue;
    const std::string nom = sans_blancs(l.substr(0, egal));
    std::string valeur = sans_blancs(l.substr(egal + 1));
    if (!nom_de_variable(nom)) continue;
    if (valeur.size() >= 2 && (valeur[0] == '"' || valeur[0] == '\'')) {
      const auto fin = valeur.find(valeur[0], 1);
      valeur = fin == std::string::npos ? valeur.substr(1) : valeur.substr(1, fin - 1);
    } else {
      for (const char* diese : {" #", "\t#"})
        if (auto p = valeur.find(diese); p != std::string::npos) valeur = sans_blancs(valeur.substr(0, p));
    }
    ::setenv(nom.c_str(), valeur.c_str(), 0);
  }
}

}  // namespace sorvane
