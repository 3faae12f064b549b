// The security elements of an invoice typed from the DGI's portal, checked against what the
// société already knows before they are recorded: a code MECeF/DGI is given to one invoice only,
// the NIM is that of the société's own e-MCF, the counters are held by no other invoice and lie
// between those of the invoices whose confirmations left before this one's and after it (the
// e-MCF counts in the order it receives them), the DGI cannot have normalised the invoice
// before its first confirmation was sent nor long after its last, and the total, VAT and AIB of
// the portal's line are the invoice's own.
//
// `controler_elements_dgi` is the rule, over plain values; `verifier_elements_dgi` reads what it
// needs from the société's tables (no write, no commit) and applies it. Elements of a wrong form
// (a code that is not 24 letters or digits, counters that are not « n/m TYPE », a NIM that is not
// letters and digits) are not judged here: their form is refused, naming the field, when they are
// recorded (saisir_elements_dgi, emecef_flux.hpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/facturation/emecef_flux.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// Allowance between the DGI's clock and this machine's when the DGI's time is compared with the
// times the confirmations left.
inline constexpr std::chrono::minutes ECART_HORLOGES{5};
// Two confirmations sent closer together than this may reach the DGI in either order: neither
// bounds the other's counters.
inline constexpr std::chrono::seconds ECART_ORDRE_DGI{5};

// Another document of the société that holds counters of the same e-MCF.
struct CompteursConnus {
  std::string facture;    // its number
  std::string compteurs;  // as stored, « n/m TYPE »
  long long du_type = 0, total = 0;
  std::string type;
  // Its first and last confirmations sent (UTC), when known.
  std::optional<db::Horodatage> premiere_confirmation, derniere_confirmation;
};

// What the document completed determines of its line on the DGI's portal (centimes): the
// control total TTC the DGI's creation answered (calculer_total_local), the VAT (its taxes but
// the specific tax) and the AIB.
struct MontantsFacture {
  std::string numero;
  Montant total, tva, aib;
};

// What the société holds that the elements are checked against.
struct ConnusDgi {
  // The document's own figures; none: not compared.
  std::optional<MontantsFacture> facture;
  // The e-MCF's NIM, as the service's status gave it; none before the first connection test or
  // normalisation that read it.
  std::optional<std::string> nim;
  // Another document of the société that already holds the code typed (its number).
  std::optional<std::string> facture_du_code;
  // The société's other documents of that e-MCF.
  std::vector<CompteursConnus> autres;
  // This document's first and last confirmations sent (UTC): the DGI counted it at one of them.
  std::optional<db::Horodatage> premiere_confirmation, confirmation_envoyee_le;
};

// The stored code as compared, in SQL: without its hyphens and blanks, in capitals. The unique
// index of the société's codes is made on it (index_codes_dgi).
inline constexpr const char* EXPRESSION_CODE_DGI = "UPPER(REPLACE(REPLACE(emecef_code_dgi, '-', ''), ' ', ''))";

// The code without its hyphens and blanks, in capitals, as compared.
std::string code_dgi_normalise(const std::string& code);
// The two counters of « n/m TYPE » (the document's, the e-MCF's total); none for another form.
std::optional<std::pair<long long, long long>> lire_compteurs(const std::string& counters);

// `ok`, or the refusal in French naming the field, for the first element that contradicts
// `connus`: a code another document holds, then a total, VAT or AIB that are not the
// document's (the line of another sale, named with both figures; an AIB not typed counts as
// zero), then the NIM, the counters and the date.
ResultatModele controler_elements_dgi(const ElementsLusDgi& elements, const ConnusDgi& connus);

// The figures of `facture` that its line on the portal must carry (see MontantsFacture), from
// its stored totals and its `lignes`.
MontantsFacture montants_de_la_facture(const Facture& facture, const std::vector<LigneFacture>& lignes);

// The same for `facture` of the société of `p`, with the NIM of `parametres`: reads the
// document's lines and the other documents' codes and counters (the counters of the documents
// of that NIM only: another e-MCF, the test one among them, counts on its own). Reads only, on
// `c`, in or out of a transaction.
ResultatModele verifier_elements_dgi(db::Connexion& c, const db::Portee& p, const Facture& facture,
                                     const ParametresFacturation& parametres, const ElementsLusDgi& elements);

// Makes the unique index of the stored codes per société (`uq_factures_code_dgi`, on
// EXPRESSION_CODE_DGI) when it is missing. Invoices that already share a code are never rewritten:
// the index is then not made, they are logged and returned ("société 3 : FV-2026-00011 (code)"),
// and the société's lock of the elements typed (saisir_elements_dgi) stays their only guard. No
// commit; on PostgreSQL the index takes the table's write lock while it is made.
std::vector<std::string> creer_index_codes_dgi(db::Connexion& c);

}  // namespace sorvane::facturation
