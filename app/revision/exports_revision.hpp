// The review's downloads, rendered from the cycle data (cycles_revision.hpp): the table of one
// cycle as a landscape PDF in the house style or as a workbook (one sheet per section), and the
// review file: a ZIP holding the detailed PDF of the chosen cycles (status, comments and
// attachment names added) and a copy of every review attachment, one folder per cycle and account.
//
// The renderers read no database; the archive reads the attachment files through the storage of
// the application. Everything is built in memory. Layout and archive errors are thrown.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pdf/contexte_edition.hpp"
#include "app/pdf/moteur.hpp"
#include "app/revision/cycles_revision.hpp"
#include "app/web/application.hpp"

namespace sorvane::revision {

// The balance and variation columns: (header, item key) for N+1 (when it exists), N, N-1, N-2
// (when they exist), then "Var N/N-1" and "Var N-1/N-2" with their years. Headers are the years'
// labels, else "N+1", "N"…
using ColonnesSoldes = std::vector<std::pair<std::string, std::string>>;
ColonnesSoldes colonnes_soldes(const ExercicesRevision& ex, const std::map<int64_t, std::string>& labels);

// The value of an item under a column key; none for a missing variation.
std::optional<Montant> valeur_colonne(const ItemCompte& it, std::string_view cle);

// A file or folder name: trimmed, \ / : * ? " < > | each made "-", runs of blanks made one space,
// cut to 60 characters; "sans_nom" when nothing is left.
std::string slug_dossier(std::string_view texte);

// An amount with two decimals and `separateur` between groups of three digits ("1 234.50").
std::string montant_groupe(Montant m, char separateur);

// The PDF table of a section: Compte, Libellé, the balance columns, and with details the status,
// the thread ("auteur (dd/mm/yyyy) : texte" joined by " | ") and the attachment names.
std::shared_ptr<pdf::Tableau> table_cycle_pdf(const std::vector<ItemCompte>& items, const ColonnesSoldes& cols,
                                              bool avec_details, const edition::CabinetEdition* cabinet);

// The PDF of one cycle: "Bilan" then "Résultat", each when not empty.
std::string pdf_cycle(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                      const std::string& raison_sociale, const DonneesCycle& cd, const ColonnesSoldes& cols);

// The workbook of one cycle: a sheet "Bilan" and/or "Résultat", header row 1 (bold white on
// "1A365D"), raw amounts formatted "#,##0.00", panes frozen at A2.
std::string classeur_cycle(const DonneesCycle& cd, const ColonnesSoldes& cols);

// The detailed PDF of the given cycles (already enriched), landscape.
std::string pdf_dossier(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                        const std::string& raison_sociale, const std::vector<const DonneesCycle*>& cycles,
                        const ColonnesSoldes& cols);

// The review file: the PDF at the root under `nom_pdf`, then each attachment whose stored file
// exists under "PJ/<cycle>/<numero>_<libelle>/<name>" ("/" and "\" of the name made "-"); a name
// already used in the archive gets " (2)", " (3)"… before its extension. Temporary copies the
// storage hands over are removed before returning, also after a failure.
std::string zip_dossier(web::Contexte& ctx, const std::string& nom_pdf, const std::string& pdf,
                        const std::vector<const DonneesCycle*>& cycles);

}  // namespace sorvane::revision
