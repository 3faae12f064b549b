// The blueprint "migration" (no URL prefix): moving a whole cabinet between a desktop installation
// and the on-line service. The work-mode page; on the desktop, sending the cabinet package to the
// service (`vers_saas`), opening the service, and installing a package exported by it
// (`importer_export`); on the service, receiving a package (`recevoir`), the return of a cabinet
// to the desktop (`vers_local`) and the signed download of its package (`telecharger_export`).
//
// While a cabinet is being sent, the desktop refuses every other write (the package is a snapshot:
// a change made meanwhile would be lost); on the service a cabinet is deactivated before its
// package is written, and reactivated if the export fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Life of an export link, and age beyond which an export file is deleted (30 days).
inline constexpr int64_t DUREE_LIEN_EXPORT = 2592000;
// The salt of the export links' signatures, used by these links alone.
inline constexpr const char* SEL_LIEN_EXPORT = "retour-dossier";

// Deletes, under `dossier_exports` and its sub-folders, the files last modified more than
// DUREE_LIEN_EXPORT seconds before `maintenant` (Unix seconds). Folders stay; errors on single
// files are ignored.
void nettoyer_exports(const std::string& dossier_exports, int64_t maintenant);

// The download name of a cabinet's package: "Sorvane_<cabinet>_<AAAA-MM-JJ>.zip", the cabinet's
// name in ASCII letters and digits (accents dropped, every other run of characters one "_", 60
// characters at most), "cabinet" when nothing is left. Safe in a header and on any file system.
std::string nom_paquet_cabinet(const std::string& nom_cabinet, std::chrono::year_month_day jour);

// The answer that downloads a cabinet package read from `flux` (`taille` bytes) as `nom` (made by
// nom_paquet_cabinet), never cached.
web::Reponse reponse_dossier(std::shared_ptr<std::istream> flux, std::uintmax_t taille, const std::string& nom);

// Desktop: puts the unpacked package `donnees` (a "compta_cabinet.db", "societes/" and "uploads/")
// in place of this installation's central file, société files and stored files, after bringing its
// central file to this program's schema. Every connection to those files is closed first; the
// former ones are moved into "sauvegardes/<prefixe_mise_de_cote><local time>" of the data folder
// and put back after any failure. The package's production board summaries are marked to be
// read again from its books. The package's sessions and consultation windows are dropped,
// and so is what this process kept in memory of the former sessions: everyone logs in again.
// False after a failure (logged), the installation as it was; a full disk is thrown on
// (erreurs::disque_plein), the installation as it was too. The caller then migrates the central
// database and empties the session. `avant_deplacement`, when given, is called before each move
// ("mise_de_cote:<placement>", "installation:<placement>", the placements being "base_centrale",
// "societes" and "uploads"); what it throws counts as that move's failure.
bool remplacer_donnees(web::Contexte& ctx, const std::filesystem::path& donnees, const std::string& prefixe_mise_de_cote,
                       const std::function<void(const std::string&)>& avant_deplacement = {});

web::Blueprint bp_migration(SorvaneApp& app);

}  // namespace sorvane::routes
