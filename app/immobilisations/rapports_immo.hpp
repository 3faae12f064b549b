// The downloadable reports of a société's asset register: the list of the cards in service, the
// acquisitions of the fiscal year, the reconciliation of the ledger with the register, and the
// disposals, as a landscape PDF document or as a workbook with one sheet per report.
//
// The figures of each report are computed once, card by card from the cards the caller loaded
// (their schedules recomputed one at a time, never kept), the ledger read by account through
// sums in SQL; both formats print the same figures. Nothing is written: the caller's request
// owns the connection. Database and layout failures throw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/immobilisations/amortissement.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/pdf/contexte_edition.hpp"

namespace sorvane::immo {

// What every report describes: the société, the reference fiscal year (or none) and date, the
// cards not disposed at that date and those disposed on or before it, both ordered by asset
// account id then acquisition date, and the reports asked ("liste", "acquisitions",
// "rapprochement", "sorties"; other names, order and repetitions play no part).
struct SelectionRapports {
  Societe societe;
  std::vector<Immobilisation> immobilisations;
  std::vector<std::string> etats;
  std::optional<Exercice> exercice;
  Date date_ref;
  std::vector<Immobilisation> sorties;
};

// The label of a depreciation method: "Linéaire", "Dégressif", else the text with its first
// character upper-cased and the rest lower-cased; empty for an empty method.
std::string libelle_methode(const std::string& methode);

// "OK" within 0.5 either way, else the signed amount text.
std::string texte_ecart(double ecart, int decimales);

// The PDF document's bytes. `societe_edition` gives the header and the currency's decimals.
std::string pdf_immobilisations(db::Connexion& c, const db::Portee& p, const SelectionRapports& s,
                                const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe_edition);

// The workbook's bytes, or none when no report gives a sheet (a workbook needs one). `exercice`
// names the fiscal year of the banner (the session's).
std::optional<std::string> classeur_immobilisations(db::Connexion& c, const db::Portee& p, const SelectionRapports& s,
                                                    const edition::CabinetEdition& cabinet,
                                                    const edition::SocieteEdition& societe_edition,
                                                    const std::optional<edition::ExerciceEdition>& exercice_bandeau);

// The download's name: "Immo_" + the raison sociale cut to 20 characters at a word boundary + "_YYYYMMDD" +
// `extension`.
std::string nom_fichier_rapports(const std::string& raison_sociale, Date date_ref, const std::string& extension);

// "Acquisitions " + the year's code, made a valid sheet name: forbidden characters ([]:*?/\)
// replaced by "-", at most 31 characters.
std::string nom_feuille_acquisitions(const std::string& code);

}  // namespace sorvane::immo
