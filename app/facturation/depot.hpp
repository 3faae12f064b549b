// Reading and writing the invoicing tables of a société: default data, settings and the
// drawing of document numbers, the totals of a stored document, and the sale entry.
//
// Every function works in the scope `p` of the société (its file on the desktop, its rows
// on-line). None commits, except the default-data functions and the first creation of the
// settings row, which commit their own rows at once (callers call them before changing
// anything). Database failures throw db::ErreurBase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/facturation/calculs.hpp"
#include "app/facturation/comptabilisation.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// ---- default data (each commits, also when it added nothing; a row that exists is never
// changed; losing the race to create a row to a parallel request is no error)

// What a société's invoicing is proposed when its settings and taxes are first created, so that
// a first invoice finds them: its sales journal (the first active journal of type "ventes", by
// code) and its chart's account of VAT invoiced (the first active 4431…, else 443…, by number).
// None when the société has no such journal or account. Read only.
std::optional<int64_t> journal_vente_propose(db::Connexion& c, const db::Portee& p, int64_t societe_id);
std::optional<int64_t> compte_tva_collectee_propose(db::Connexion& c, const db::Portee& p, int64_t societe_id);

// The seven e-MECeF payment methods, one list per database.
void seed_moyens_paiement(db::Connexion& c);
// The simple mode's "TVA" at 18 %, ticked by default, on the proposed VAT account.
void assurer_taxes_par_defaut(db::Connexion& c, const db::Portee& p);
// The six fiscal groups A–F (those at 18 % on the proposed VAT account), the AIB rates AIB_A
// (1 %) and AIB_B (5 %), the specific-tax row.
void assurer_donnees_fiscales_par_defaut(db::Connexion& c, const db::Portee& p, int64_t societe_id);

// Everything above and the settings row, each committed at once: made when a société is created
// and when it is entered with room to write, so that the pages that only read find them.
void assurer_defauts_facturation(db::Connexion& c, const db::Portee& p, int64_t societe_id);

// ---- settings and numbering

// The société's invoicing settings; a missing row is created with its defaults (the proposed
// sales journal included) and committed.
ParametresFacturation parametres_facturation(db::Connexion& c, const db::Portee& p, int64_t societe_id);
// The same settings read only: a missing row is given with its defaults (id 0), not stored.
ParametresFacturation lire_parametres_facturation(db::Connexion& c, const db::Portee& p, int64_t societe_id);

// Writes every setting but the three counters (which only generer_prochain_numero writes),
// and renews `updated_at`. No commit.
void enregistrer_parametres(db::Connexion& c, const db::Portee& p, ParametresFacturation& parametres);

// Records the NIM of the société's e-MCF, as the service's status gives it, in the settings
// (that column alone: the caller's copy of the others may be older than the row). No commit.
void retenir_nim_emecef(db::Connexion& c, const db::Portee& p, ParametresFacturation& parametres,
                        const std::string& nim);

// The number of the next document of `type_facture` ("facture", "proforma", "avoir"; any
// other type numbers as an invoice) and advances that counter, in the caller's transaction:
// the counter is read from the database after the société's numbering lock (on PostgreSQL,
// held until the transaction ends, so that parallel drawings follow one another), never from
// `parametres`, which receives the new value. `annee` is the year of the document's date (an
// invoice of 2026 typed in January 2027 is numbered in 2026). A
// format that cannot be applied throws ErreurFormatNumero before the counter moves. A
// rollback gives the number back. No commit.
std::string generer_prochain_numero(db::Connexion& c, const db::Portee& p, ParametresFacturation& parametres,
                                    const std::string& type_facture, int annee);

// ---- documents

// A document's lines by `ordre`, and its applied-tax rows by id.
std::vector<LigneFacture> lignes_de_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id);
std::vector<FactureTaxeAppliquee> taxes_de_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id);

// Deletes a document with its lines and applied-tax rows; credit notes that refer to it lose
// their `facture_origine_id`. False when not in scope. No commit.
bool supprimer_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id);

// Computes the totals of a stored document in its mode and writes them back: the document,
// its lines, and its tax rows (simple mode: their amounts; e-MECeF mode: the rows replaced).
// `prix_exacts`: simple mode, the unrounded unit prices of lines (calculs.hpp). No commit.
void calculer_totaux(db::Connexion& c, const db::Portee& p, Facture& facture, const PrixExacts& prix_exacts = {});

// ---- posting

struct ResultatComptabilisation {
  std::optional<int64_t> ecriture_id;
  std::vector<std::string> comptes_manquants;  // empty when the entry was written
};

// Writes the sale entry of an issued invoice or credit note (its totals computed) into the
// sales journal of the settings and the fiscal year `exercice_id`; when the journal, the
// fiscal year or an account is missing, writes nothing and lists what is missing. Only
// balanced entries are written. No commit.
ResultatComptabilisation generer_ecriture_vente(db::Connexion& c, const db::Portee& p, const Facture& facture,
                                                const std::optional<ParametresFacturation>& parametres,
                                                std::optional<int64_t> exercice_id,
                                                std::optional<int64_t> utilisateur_id);

}  // namespace sorvane::facturation
