// Settings taken from the environment: the three configuration classes ("development",
// "production", "testing") and the paths of the data folder. The environment is read once, at
// the first use; later changes of it have no effect on `Config::base()`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane {

// The folder that holds `app/`, `static/` and `LOGOS/`: SORVANE_BASEDIR, else the source tree.
std::string basedir();

class Config {
 public:
  using Environnement = std::function<std::optional<std::string>(const std::string&)>;

  // The base settings worked out from the process environment (once; folders created).
  static const nlohmann::json& base();
  // The same, from another environment (tests); creates the folders it names.
  static nlohmann::json depuis_environnement(const Environnement& env);

  // Path of the SQLite file of a société: SOCIETES_DATA_DIR/societe_<id>.db (folder created).
  static std::string chemin_db_societe_locale(int64_t societe_id);
  static std::string uri_db_societe(int64_t societe_id);
  // The same under the société folder of a given configuration.
  static std::string chemin_db_societe(const nlohmann::json& config, int64_t societe_id);
};

// Name of the configuration to use: `nom`, else FLASK_ENV, else "production".
std::string nom_configuration(const std::optional<std::string>& nom, const Config::Environnement& env);

// The settings of a configuration class on top of `base`, its name under "ENV". Throws std::runtime_error for an
// unknown name, an empty SECRET_KEY (no class carries a built-in key), one under 32 bytes in production.
nlohmann::json config_par_nom(const std::string& nom, const nlohmann::json& base);

// Reads the process environment, then the variables `garder_hors_environnement` took out of it.
std::optional<std::string> variable_environnement(const std::string& nom);
// Moves the variables `noms` out of the process environment into its memory, where
// variable_environnement still finds them: the programs it starts afterwards (a window's web
// processes, a file opener, a dialog) do not inherit them. Call before any other thread starts.
void garder_hors_environnement(const std::vector<std::string>& noms);
// The process environment as NAME=value, with the variables kept out of it put back: for a
// restart of this very program.
std::vector<std::string> environnement_complet();

// Completes the process environment from the NAME=value lines of the file `chemin`: blank lines
// and "#" comments are skipped, as is an "export " before the name; a value may be quoted ('…' or
// "…", taken as written) or end at " #". Nothing is expanded ($NAME stays as it is), a line whose
// name is not letters, digits and "_" is skipped, and a variable the environment already has is
// never replaced. A missing file is no error. Values are never logged. Call it before any thread
// starts (setenv is not thread-safe).
void charger_dotenv(const std::string& chemin);

}  // namespace sorvane
