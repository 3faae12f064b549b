// The accounting entry of a validated payslip: one multi-line entry in journal "PAI", dated on
// the period's end, "PAIE-<id>", whose `montant` is the gross salary. The journal and any missing
// payroll account are created on the way (found by their exact code/number, used unchanged when
// they exist). Works in the caller's transaction and never commits; the caller refuses a
// payslip that is not a draft and serialises validations.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/paie/calcul.hpp"

namespace sorvane::paie {

inline constexpr const char* COMPTE_REMUNERATIONS = "66100000";
inline constexpr const char* COMPTE_PERSONNEL_DU = "42200000";
inline constexpr const char* COMPTE_SECU_SOCIALE = "43100000";
inline constexpr const char* COMPTE_ETAT_ITS = "44720000";
inline constexpr const char* COMPTE_CHARGES_SOCIALES = "66400000";
inline constexpr const char* COMPTE_AVANTAGES_DIVERS = "66380000";
inline constexpr const char* COMPTE_TRANSFERT_CHARGES = "79100000";
// The VPS is a tax on salaries, not a social charge: charged to the taxes on salaries and owed to
// the State on the account of taxes on salaries, where the ITS withheld is declared with it.
inline constexpr const char* COMPTE_TAXES_SALAIRES = "64130000";
inline constexpr const char* COMPTE_ETAT_VPS = COMPTE_ETAT_ITS;
const std::map<std::string, std::string>& LIBELLES_PAR_DEFAUT();

struct CompteComptableManquant : std::runtime_error {
  std::string numero;
  explicit CompteComptableManquant(std::string n);
};

// The société's account numbered exactly `numero`, created (default title, deduced type and
// cycle) when missing.
Compte get_ou_creer_compte(db::Connexion& c, const db::Portee& p, const std::string& numero);
// The société's journal "PAI", created ("Paie", operations_diverses) when missing.
Journal get_ou_creer_journal_paie(db::Connexion& c, const db::Portee& p);

// Recomputes the payslip (totals written back to its row), writes its entry and sets
// `b.ecriture_id` and `b.totaux_valides` (the totals map posted). Gross on 66100000, net on
// 42200000, the employee and employer CNSS alone on 43100000, the ITS on 44720000, the
// instalments of advances withheld on 42100000, the employer CNSS and the complementary employer
// parts on 66400000, the VPS before reliefs on 64130000 against its amount due on 44720000 and
// the reliefs granted on 79100000; 66380000 takes what leads from gross less CNSS, ITS and
// instalments to the net (abatement, sundries, other complementary lines), so the entry balances
// to the centime. Refused (ok false, nothing of the entry written) when the payslip has no
// amount to post or a line would be negative. ParametragePaieIncomplet passes through.
ResultatModele generer_ecriture_paie(db::Connexion& c, const db::Portee& p, BulletinPaie& b, const Salarie& s,
                                     int64_t exercice_id, std::optional<int64_t> utilisateur_id, Ecriture& ecriture);

}  // namespace sorvane::paie
