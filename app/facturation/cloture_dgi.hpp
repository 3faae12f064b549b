// The monthly closure of the DGI and the books: whether every sale the DGI normalised in a month
// is in the sales journals, and every sale of the sales journals was normalised.
//
// The e-MECeF service gives no list of a period's invoices (its only list is the pending
// requests), so the DGI's side is what the program stored of its answers: the e-MECeF invoices
// and credit notes dated in the month, their code, counters and NIM, their HT, VAT and AIB. The
// books' side is the month's entries of the sales journals (the journals of type « ventes » and
// the invoicing settings' journal), summed per entry on the sales accounts (70…), the VAT
// invoiced (443… and the fiscal groups' VAT accounts) and the AIB (4471… and the AIB rates'
// accounts). An entry belongs to the invoice that points to it, else to the invoice or credit
// note whose number is its piece (a reversal keeps its source's piece); amounts are signed as
// the books read a sale: a credit note and a reversal count negative.
//
// `rapprocher` is the rule, over plain records; `cloture_dgi_du_mois` reads the month (a few
// queries, SQL sums over the indexed dates of the month, nothing of the rest of the year) and
// applies it; `page_cloture_dgi` reads what one page of the closure shows, the database summing,
// classing and counting the month's sales entries. Reads only, on `c`, in or out of a
// transaction; never commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::facturation {

// HT, VAT and AIB, in centimes.
struct TotauxHtTvaAib {
  Montant ht, tva, aib;
  TotauxHtTvaAib& operator+=(const TotauxHtTvaAib& o) {
    ht += o.ht, tva += o.tva, aib += o.aib;
    return *this;
  }
  friend TotauxHtTvaAib operator-(TotauxHtTvaAib a, const TotauxHtTvaAib& b) {
    a.ht -= b.ht, a.tva -= b.tva, a.aib -= b.aib;
    return a;
  }
  friend bool operator==(const TotauxHtTvaAib&, const TotauxHtTvaAib&) = default;
  bool nul() const { return *this == TotauxHtTvaAib{}; }
};

// An e-MECeF invoice or credit note as stored (what is read of it).
struct FactureDgi {
  int64_t id = 0;
  std::string numero_interne, type_facture, client_nom;  // type_facture: "facture" or "avoir"
  std::chrono::year_month_day date_facture{};
  std::string statut, emecef_statut;
  std::optional<std::string> code_dgi, counters, nim;
  std::optional<int64_t> ecriture_id;
  bool confirmation_envoyee = false;  // a confirmation left for the service
  bool test = false;                  // normalised by the test service
  TotauxHtTvaAib montants;            // positive, as the document reads them
  Montant net_a_payer;                // what the document and its entry carry, AIB included
  // The DGI's figures typed from its portal when the sale was completed from there: its total
  // TTC, VAT and AIB (positive); none for a sale confirmed by the service.
  std::optional<Montant> total_dgi, tva_dgi, aib_dgi;
};

// One entry of a sales journal in the month, summed.
struct EcritureVente {
  int64_t id = 0;
  int64_t numero = 0;                        // its draft number
  std::optional<int64_t> numero_validation;  // once validated
  std::chrono::year_month_day date{};
  std::string numero_piece, libelle;
  std::optional<int64_t> facture_id;  // the invoice it belongs to (see above), none for a typed sale
  TotauxHtTvaAib montants;            // signed: credits of the sales, VAT and AIB accounts less their debits
  std::optional<std::string> hors_emecef;  // recorded outside e-MECeF: the reason given
};

// A counter of the e-MCF held by an invoice of the société: its NIM and total counter.
struct CompteurDetenu {
  std::string nim;
  long long total = 0;
  int64_t facture_id = 0;
  bool du_mois = false;  // the invoice is dated in the month
};

// A normalised sale of the month beside what the sales journals hold of it.
struct VenteNormalisee {
  FactureDgi facture;
  TotauxHtTvaAib dgi;                // signed (a credit note negative)
  TotauxHtTvaAib journaux;           // its entries of the month, summed
  std::vector<int64_t> ecritures;    // their ids, in date order (the first alone on a page_cloture_dgi)
  std::optional<std::string> ecriture_nom;  // the first one's name (nom_ecriture)
  bool montants_differents() const { return !ecritures.empty() && dgi != journaux; }
};

enum class TypeEcart {
  confirmee_sans_ecriture,  // confirmed at the DGI, no amount in the sales journals
  a_verifier,               // the DGI may hold it: its answer never came
  ecriture_sans_facture,    // a sales-journal entry without a normalised invoice of the month
  annulee_comptabilisee,    // cancelled at the DGI, booked all the same
  compteurs_manquants,      // total counters of the e-MCF that no invoice of the société holds
  montants_dgi_differents,  // the DGI holds its code for other amounts than the invoice's
};
// The French name of a kind, as the page heads its rows.
std::string libelle_ecart(TypeEcart type);

struct Ecart {
  TypeEcart type{};
  std::optional<FactureDgi> facture;          // the invoice concerned, when one is
  std::optional<EcritureVente> ecriture;      // the entry concerned, when one is
  TotauxHtTvaAib montants;                    // what it weighs in the month's gap (books less DGI)
  std::string nim;                            // compteurs_manquants: the e-MCF, and the range
  long long du = 0, au = 0;
  std::string detail;                         // a French sentence for the row
};

struct ClotureDgi {
  int annee = 0, mois = 0;
  std::vector<VenteNormalisee> ventes;  // by date, then number
  std::vector<Ecart> ecarts;            // by kind, then date
  // The entries without a normalised invoice that were recorded outside e-MECeF with a reason:
  // no difference, in the journals' total all the same. By date, then number.
  std::vector<EcritureVente> hors_emecef;
  TotauxHtTvaAib dgi, journaux;
  int nb_ventes() const { return static_cast<int>(ventes.size()); }
  TotauxHtTvaAib ecart() const { return journaux - dgi; }
  TotauxHtTvaAib total_hors_emecef() const {
    TotauxHtTvaAib t;
    for (const auto& e : hors_emecef) t += e.montants;
    return t;
  }
  // The gap that the sales recorded outside e-MECeF do not explain.
  TotauxHtTvaAib ecart_restant() const { return ecart() - total_hors_emecef(); }
};

// The DGI's figures of a confirmed sale against the invoice's (net to pay, VAT, AIB): where they
// differ, the sale's DGI side as the DGI holds it (signed, its HT taking what the VAT and AIB do
// not explain of the total) and the French sentence of the difference; none when they agree or
// the DGI's figures are not known. Pure function.
struct DifferenceDgi {
  TotauxHtTvaAib dgi;
  std::string detail;
};
std::optional<DifferenceDgi> comparer_montants_dgi(const FactureDgi& facture);

// The month's closure from what was read: `factures` are the e-MECeF invoices and credit notes
// dated in the month plus those its entries belong to; `ecritures` the month's sales entries (an
// entry that would be a difference without invoice but was recorded outside e-MECeF is listed
// apart, no difference);
// `compteurs` the counters held by the société's invoices around the month. A sale counts on the
// DGI's side once confirmed; it is booked when its entries of the month carry an amount. A
// gap in the counters is looked for between the lowest and the highest total counter of the
// month's invoices, for each NIM apart. A sale whose DGI figures are not the invoice's
// (comparer_montants_dgi) counts on the DGI's side with the DGI's and is a difference. Pure
// function.
ClotureDgi rapprocher(int annee, int mois, const std::vector<FactureDgi>& factures,
                      const std::vector<EcritureVente>& ecritures, const std::vector<CompteurDetenu>& compteurs);

// The closure of month `mois` (1 to 12) of `annee` for société `societe_id`, read as above. An
// entry also belongs to the invoice normalised from it while that invoice waits for the DGI
// (ventes_saisies_reglees), unless the invoice was refused or cancelled.
ClotureDgi cloture_dgi_du_mois(db::Connexion& c, int64_t societe_id, int annee, int mois);

// One page of the closure of month `mois` of `annee`, as its page shows it: the same figures as
// cloture_dgi_du_mois, the totals and the number of rows of each list the whole month's, the rows
// those of ranks [(page - 1) × par_page, page × par_page) of each list (normalised sales,
// differences, sales recorded outside e-MECeF). A page past the last reads the first; `ecriture`,
// an entry among the differences, reads the page that holds it instead. The month's invoices
// and counters are read (one row each); the sales journals' entries are summed, classed and
// counted by the database, which sends back only the page's rows and one row per invoice.
// par_page 0: the totals and counts alone. Reads only, never commits.
struct PageClotureDgi {
  ClotureDgi cloture;  // ventes, ecarts, hors_emecef: the page's rows; dgi, journaux: the month's
  std::size_t nb_ventes = 0, nb_ecarts = 0, nb_hors_emecef = 0;
  TotauxHtTvaAib total_hors_emecef;
  std::size_t page = 1, nb_pages = 1;
  std::size_t debut = 0, fin = 0;  // the ranks the page shows, [debut, fin)
  TotauxHtTvaAib ecart() const { return cloture.ecart(); }
  TotauxHtTvaAib ecart_restant() const { return ecart() - total_hors_emecef; }
};
PageClotureDgi page_cloture_dgi(db::Connexion& c, int64_t societe_id, int annee, int mois, std::size_t par_page,
                                std::size_t page = 1, std::optional<int64_t> ecriture = std::nullopt);

}  // namespace sorvane::facturation
