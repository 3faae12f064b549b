// The blueprint "sauvegardes" (/admin/sauvegardes), administrators only. On the desktop: « Sauvegarder
// le cabinet » into a chosen folder, the automatic backups' settings and last outcome, and
// « Restaurer une sauvegarde » (an archive of the folder or one sent from the browser), checked
// whole (every société file sound and of a schema this program opens) and shown before it
// replaces anything; once restored, every session is void. On-line: the download of the whole cabinet as a
// package, the cabinet staying open. Every page of a logged-in desktop user carries the warning of
// an old or unreachable backup (`alerte_sauvegarde`).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_sauvegardes(SorvaneApp& app);

// The messages of the restoration just made, once: the program starts again after it, so they
// wait in the data folder for the login page rather than in a session. Empty when none waits.
std::vector<std::pair<std::string, std::string>> prendre_avis_restauration(const std::string& dossier_donnees);

}  // namespace sorvane::routes
