// The pages the desktop window shows while the local server starts: the splash page (inline,
// shown at once), the start-up error page with its "Réessayer" and "Quitter" buttons, and the
// wait that sends the window to the static start page once the server answers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "desktop/pont.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::bureau {

inline constexpr const char* ETAPE_DEMARRAGE = "Démarrage de Sorvane…";
inline constexpr const char* ETAPE_OUVERTURE = "Ouverture de votre espace de travail…";

// Both labels when the central database holds a cabinet, else the first one (also on error).
std::vector<std::string> etapes_demarrage(SorvaneApp& app);
// The splash page from the files of `base_dir` (loader, else logo, else no image).
std::string construire_html_splash(const std::string& base_dir, const std::vector<std::string>& etapes = {});
// `raison`: why the server could not start, instead of the general text.
std::string construire_html_erreur_demarrage(const std::string& base_dir,
                                             const std::optional<std::string>& raison = std::nullopt);
// The page shown instead of what a server answers on the local port when it is not this
// process's own (its answers lack the proof): another program holds the port.
std::string construire_html_serveur_etranger(const std::string& base_dir);
// The static start page's address for the labels still to show.
std::string adresse_page_demarrage(const std::vector<std::string>& etapes);

// Probes `url_sonde` at most `essais` times (client time-out `delai`, pause `pause` after each
// failure). True at the first 2xx answer.
bool attendre_serveur(const std::string& url_sonde, int essais = 20,
                      std::chrono::milliseconds delai = std::chrono::milliseconds(3000),
                      std::chrono::milliseconds pause = std::chrono::milliseconds(500));
// The body of a waiting thread: records the context, starts the local server if it does not run
// (b.demarrer_serveur), waits, then loads the start page or the error page (with its ERROR line)
// into `fenetre`.
void attendre_puis_charger(Bureau& b, IdFenetre fenetre, const std::vector<std::string>& etapes);

}  // namespace sorvane::bureau
