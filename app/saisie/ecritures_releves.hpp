// The entries that rules make from the lines of a bank statement: bank fees, charges and
// commissions the books lack. A rule takes the statement's lines not matched that no book
// movement fits (no candidate within the window) and whose label holds its pattern; the first
// rule in name order that takes a line makes its entry. The entry is an ordinary entry of the
// statement's bank journal, written through enregistrer_ecriture (fiscal years, locked months,
// treasury rules, history), its bank line then pointed and linked to the statement line.
//
// Amounts are Montant (centimes): the line's amount is the total, tax included; the amount
// before tax is total × 100 / (100 + rate) rounded half up to the centime, the tax the rest.
// Nothing here commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/releves.hpp"

namespace sorvane::saisie {

// A rule as typed: the account numbers are resolved in the société's active accounts (the
// number itself, else the single account it begins). On success `regle` holds the ids; else
// the refusal names the field by its label. Reads only.
ResultatModele preparer_regle(db::Connexion& c, int64_t societe_id, const std::string& nom, const std::string& motif,
                              const std::string& compte, const std::string& journal_id, const std::string& taux_tva,
                              const std::string& compte_tva, RegleReleve& regle);

// The amount before tax of a total at `taux` percent ("18.00"; none or 0: the total).
Montant hors_taxe(Montant ttc, const std::optional<std::string>& taux);

struct EcritureDeRegle {
  ReleveLigne ligne;
  std::string regle;
  Montant ht, tva;
  std::string compte, compte_tva;  // numbers, for the page
  nlohmann::json corps;            // the body enregistrer_ecriture takes
};

// The entries `regles` would make from the statement's lines, without writing. Reads only.
std::vector<EcritureDeRegle> ecritures_des_regles(db::Connexion& c, int64_t societe_id, const ReleveBancaire& releve,
                                                  const std::vector<RegleReleve>& regles, int fenetre_jours);

// Writes those entries and matches each one's bank line with its statement line; how many, or
// the first refusal (the caller then rolls back: nothing is kept).
struct ResultatRegles {
  bool ok = true;
  std::string message;
  int64_t creees = 0;
};
ResultatRegles appliquer_regles(db::Connexion& c, int64_t societe_id, const ReleveBancaire& releve,
                                const std::vector<RegleReleve>& regles, int fenetre_jours,
                                std::optional<int64_t> utilisateur_id);

// Withdraws an imported statement: the matches of its lines (their pointings), the entries its
// rules made that are still drafts, its lines and the statement itself, and the file it kept
// when no entry names it any more (its path then in `fichier_a_effacer`, for the caller to
// remove once committed). Validated entries stay in the books, no longer pointed. Refused
// (French message naming the statement and the closing, nothing written) when a match belongs
// to a validated reconciliation. No commit.
struct ResultatRetrait {
  bool ok = false;
  std::string message;
  int64_t lignes = 0, ecritures_supprimees = 0;
  std::string fichier_a_effacer;
};
ResultatRetrait retirer_releve(db::Connexion& c, int64_t societe_id, const ReleveBancaire& releve);

}  // namespace sorvane::saisie
