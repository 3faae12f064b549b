// Bank statements read in and matched with the books of a treasury account.
//
// Reading (pure functions over the file's bytes, safe from any thread): ISO 20022 camt.053
// (libxml2, no network, no entity expanded, no DTD loaded), OFX (its structure checked, then
// libofx in a child process bounded in CPU and wall time, so that files are read side by side),
// and CSV or workbook exports read through a saved column mapping.
// A refused file gives a French message and no line. Amounts are Montant (centimes) in the
// books' sign: money coming into the account is positive.
//
// Storing (`enregistrer_releve`) and proposing matches (`proposer_correspondances`) work on the
// société file through the connection given and never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/releves.hpp"

namespace sorvane {

struct LigneLue {
  std::chrono::year_month_day date{};
  std::optional<std::chrono::year_month_day> date_valeur;
  std::string libelle;
  std::string reference;  // "" when the bank gave none
  Montant montant;
};

struct ReleveLu {
  std::string format;
  std::vector<LigneLue> lignes;
  std::optional<Montant> solde_ouverture, solde_cloture;
  std::optional<std::chrono::year_month_day> date_ouverture, date_cloture;
  std::string identifiant_compte;  // the account the file names (IBAN, ACCTID…), "" when none
  std::string erreur;  // set when the file is refused; nothing else is then meaningful
};

// A camt.053 message (any version from 001.02 on): the first statement's opening (OPBD) and
// closing (CLBD) balances and its entries.
ReleveLu lire_camt053(std::string_view octets);
// An OFX file (1.x SGML or 2.x XML) read by libofx: its bank transactions (FITID as the
// reference), its ledger balance as closing balance and its ACCTID. Refused before libofx runs
// when larger than 8 Mo or when refus_structure_ofx refuses it; then read by lire_ofx_borne
// within bornes_ofx of its size.
ReleveLu lire_ofx(std::string_view octets);

// The bounds of an OFX file's reading process: its CPU time (the process's own timer, in
// milliseconds), the kernel's limit of CPU time standing behind that timer (whole seconds), and
// the wall time the reader waits for it (milliseconds) before killing it.
struct BornesOfx {
  int calcul_ms = 0, limite_noyau_s = 0, duree_ms = 0;
};
// The bounds of a file of `octets` bytes: half a second of CPU and a millisecond per kilobyte, the
// kernel's limit at the next whole second, twice the CPU time and a second more in wall time.
BornesOfx bornes_ofx(std::size_t octets);
// The file read by libofx in a child process held to `bornes`, without lire_ofx's checks before
// it. A reading stopped by a bound refuses the file, naming that bound and its value.
ReleveLu lire_ofx_borne(std::string_view octets, const BornesOfx& bornes);
// "" when the tags of an OFX file nest as a statement's do (at most 32 elements open at once, each
// end tag closing an open element), else the refusal. Linear in the file's size.
std::string refus_structure_ofx(std::string_view octets);
// A CSV export read through `modele`: the first record is the header. With a balance column,
// the opening balance is the first line's balance less its amount and the closing one the last
// line's (first and last in the order of the days), each balance checked against the one before
// and the line's amount; with an account column, every line names the same account.
ReleveLu lire_csv(std::string_view octets, const ModeleReleve& modele);
// The first sheet of a .xlsx workbook read through `modele` (its separator unused).
ReleveLu lire_xlsx(std::string_view octets, const ModeleReleve& modele);

// The reader of a file by its name's extension (.xml → camt.053, .ofx/.qfx → OFX, .csv and .xlsx
// through `modele`, refused without one).
ReleveLu lire_releve(std::string_view nom_fichier, std::string_view octets, const ModeleReleve* modele);

// What a mapping must hold before it is saved or used: "" when it is usable, else the refusal.
std::string verifier_modele(const ModeleReleve& modele);

// Whether two identifiers name the same account: equal once blanks, dashes and dots are dropped
// and letters put in capitals, or the shorter (6 characters at least) held in the longer, as an
// account number is in its IBAN.
bool meme_compte(std::string_view a, std::string_view b);

// The identifier of the journal's bank account, none when it has none yet.
std::optional<std::string> identifiant_compte_journal(db::Connexion& c, int64_t societe_id, int64_t journal_id);
// Sets the journal's identifier (none: removes it). No commit.
void fixer_identifiant_compte_journal(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                      const std::optional<std::string>& identifiant);

// The account a journal's statements must name. The journal's own identifier when it holds one
// (retained from a statement's page or typed on the journals' page), else the account named by
// the earliest of its stored statements that names one: the first statement retains its account
// until the user says otherwise. None when neither.
struct CompteRetenu {
  std::string identifiant;
  bool inscrit = false;  // held by the journal itself, not only by its statements
};
std::optional<CompteRetenu> compte_retenu_journal(db::Connexion& c, int64_t societe_id, int64_t journal_id);

// The refusal of a statement that names an account other than the one retained for the journal
// (both named), "" when none is retained or the file names none or the same.
std::string refus_autre_compte(const std::string& code_journal, const std::optional<CompteRetenu>& retenu,
                               const std::string& identifiant_fichier);

// The keys of the lines, in their order: the bank's reference when given, else the date, amount
// and label with the rank of that triple among the file's lines (two equal fees of one day stay
// two lines, and the same file read again gives the same keys).
std::vector<std::string> cles_des_lignes(const std::vector<LigneLue>& lignes);

struct ResultatImportReleve {
  int64_t releve_id = 0;
  int64_t ajoutees = 0, deja_presentes = 0;
  std::optional<Montant> ecart_ouverture;  // opening balance − last reconciled statement balance
  std::optional<std::chrono::year_month_day> date_dernier_arrete;
  // The file was imported before (the day of that import): nothing was written.
  std::optional<std::chrono::year_month_day> deja_importe_le;
};

// Stores the statement read for the journal's account: the statement row and its lines whose
// key the account has not yet (one indexed read of the account's lines over the statement's
// dates). The opening balance is compared with the statement balance of the account's latest
// closing. A statement whose every line the account holds already (or, without lines, one of the
// same end and closing balance) is not stored: `deja_importe_le` tells when the first was. No
// commit.
ResultatImportReleve enregistrer_releve(db::Connexion& c, int64_t societe_id, int64_t journal_id, int64_t compte_id,
                                        const std::string& nom_fichier, const ReleveLu& lu);

// ------------------------------------------------------------------ matching

// A book movement that may match a statement line: its pointing reference ("L-<id>"/"E-<id>").
struct MouvementCandidat {
  std::string ref;
  std::chrono::year_month_day date{};
  std::string libelle, piece;
  Montant montant;  // debit of the account positive
};

struct Proposition {
  std::size_t ligne = 0;                  // index of the statement line
  std::vector<std::size_t> candidats;     // indexes of the movements, best first
  bool exacte() const { return candidats.size() == 1; }
};

// For each statement line, the movements of the same amount dated within `fenetre_jours` of it,
// those whose label or piece holds the line's reference first, then by distance in days. A
// movement is offered to every line it fits. Pure function: `mouvements` need no order.
std::vector<Proposition> apparier(const std::vector<ReleveLigne>& lignes, const std::vector<MouvementCandidat>& mouvements,
                                  int fenetre_jours);

// The account's movements not pointed, dated from `debut` to `fin` (inclusive), never of the
// journals that open the books (JOURNAUX_OUVERTURE): one read over the lines' account-and-date index and one over the simple
// entries.
std::vector<MouvementCandidat> mouvements_non_pointes(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                      std::chrono::year_month_day debut, std::chrono::year_month_day fin);

struct Correspondances {
  std::vector<ReleveLigne> lignes;            // the statement's lines not yet matched, by date
  std::vector<MouvementCandidat> mouvements;  // the movements the propositions name
  std::vector<Proposition> propositions;      // one per line, in the order of `lignes`
};

// The propositions for the statement's lines not yet matched (none for a statement of another
// société): the account's movements not pointed over the lines' days widened by the window, read
// once, matched in memory.
Correspondances proposer_correspondances(db::Connexion& c, int64_t societe_id, int64_t releve_id, int fenetre_jours);

// The lines (indexes in `c.propositions`) whose single candidate is offered to no other line:
// those « Tout valider » points without asking.
std::vector<std::size_t> correspondances_exactes(const Correspondances& c);

// Points the movement `ref` (one of the line's candidates within the window) at the line's date
// and links it to the line, as the reconciliation points it. Refused (French message, nothing
// written) when the line is matched already or `ref` is not one of its candidates. No commit.
ResultatModele pointer_correspondance(db::Connexion& c, int64_t societe_id, const ReleveLigne& ligne,
                                      const std::string& ref, int fenetre_jours);

// Points the movement `ref` ("L-<id>" or "E-<id>", known to be the account's and not pointed) at
// the line's date and links it to the line. No commit.
void lier_ligne_releve(db::Connexion& c, int64_t societe_id, const ReleveLigne& ligne, const std::string& ref);

// Points every exact match of the statement (correspondances_exactes); how many. No commit.
int64_t pointer_exactes(db::Connexion& c, int64_t societe_id, int64_t releve_id, int fenetre_jours);

}  // namespace sorvane
