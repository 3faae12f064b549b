// Export of an on-line cabinet as a cabinet package (the layout that a desktop installation
// installs): its central rows in a new "compta_cabinet.db", one société file per registry row, and
// its stored files under "uploads/". Ids are kept as they are on-line. The cabinet in the package
// works on the desktop: its switch and deactivation dates are empty.
#pragma once

#include <cstdint>
#include <string>

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::export_saas {

// Writes the package of `cabinet_id` into `dossier_export` (created when missing) and returns the
// archive's path. The package's cabinet carries `secret_retour` (none when empty), the proof of
// this return that lets the package, sent back later, replace the closed on-line copy. Rows are read page by page under the cabinet's tenant, on a connection of its
// own; the working files live in a folder removed whatever the outcome. Throws on any failure,
// leaving no archive behind.
std::string exporter_cabinet(SorvaneApp& app, int64_t cabinet_id, const std::string& dossier_export,
                             const std::string& secret_retour = "");

}  // namespace sorvane::export_saas
