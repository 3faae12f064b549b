// The figures of the generated notes to the financial statements of one fiscal year: movement
// tables of fixed assets, depreciation and provisions; stocks and turnover; receivables and
// debts by rubric; treasury, staff at the closing date, income-statement lines and the tax on
// profits. The notes (annexe.hpp) turn them into HTML.
//
// Rubrics. An account goes to the rubric of the first pair of its table whose prefix begins its
// number, compared as text on the number as stored (first match, not longest). Only active
// accounts (`est_actif`) of the société count.
//
// Figures. Amounts are Montant (centimes), debit minus credit, exact. A fiscal year's balances
// are read once for every account by one grouped query over the daily movements (`LivreAnnee`),
// so a figure never costs a query per account and never loads entry lines. Every table holds
// every rubric of its label order, in that order, zero when no account falls in it; an absent
// fiscal year gives the zero tables. Everything here reads only; database failures throw
// db::ErreurBase. One thread at a time (a connection's).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/sommes.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::plaquette {

// ------------------------------------------------------------------ rubric tables

struct Rubrique {
  std::string_view prefixe, libelle;
};

inline constexpr std::array<Rubrique, 10> RUBRIQUES_IMMO{{
    {"245", "Matériel de transport"},
    {"241", "Matériel et outillage"},
    {"24", "Autres immobilisations corporelles"},
    {"23", "Bâtiments, installations techniques et agencements"},
    {"22", "Terrains"},
    {"21", "Immobilisations incorporelles"},
    {"20", "Immobilisations incorporelles"},
    {"25", "Autres immobilisations corporelles"},
    {"26", "Autres immobilisations corporelles"},
    {"27", "Autres immobilisations corporelles"},
}};
inline constexpr std::array<std::string_view, 6> LABELS_IMMO_ORDRE{
    "Immobilisations incorporelles", "Terrains", "Bâtiments, installations techniques et agencements",
    "Matériel et outillage", "Matériel de transport", "Autres immobilisations corporelles"};
inline constexpr std::array<std::string_view, 2> LABELS_AMORT_ORDRE{"Immobilisations incorporelles",
                                                                    "Immobilisations corporelles"};
inline constexpr std::array<Rubrique, 2> RUBRIQUES_PROVISIONS{{{"191", "Litiges"}, {"192", "Garanties"}}};
inline constexpr std::array<std::string_view, 3> LABELS_PROVISIONS_ORDRE{"Litiges", "Garanties", "Autres risques"};

inline constexpr std::array<Rubrique, 8> RUBRIQUES_STOCKS{{
    {"31", "Marchandises"},
    {"32", "Matières premières"},
    {"33", "Matières premières"},
    {"34", "En-cours"},
    {"35", "En-cours"},
    {"36", "Produits finis"},
    {"37", "Produits finis"},
    {"38", "Produits finis"},
}};
inline constexpr std::array<std::string_view, 4> LABELS_STOCKS_ORDRE{"Matières premières", "Marchandises",
                                                                     "Produits finis", "En-cours"};
inline constexpr std::array<Rubrique, 7> MAPPING_CA{{
    {"701", "Ventes de marchandises"},
    {"702", "Production vendue"},
    {"703", "Production vendue"},
    {"704", "Production vendue"},
    {"705", "Prestations de services"},
    {"706", "Prestations de services"},
    {"707", "Prestations de services"},
}};
inline constexpr std::array<std::string_view, 3> LABELS_CA_ORDRE{"Ventes de marchandises", "Production vendue",
                                                                 "Prestations de services"};

inline constexpr std::array<Rubrique, 12> MAPPING_CREANCES{{
    {"411", "Clients"},
    {"412", "Clients"},
    {"413", "Clients"},
    {"416", "Clients"},
    {"418", "Clients"},
    {"44", "État"},
    {"42", "Personnel"},
    {"43", "Autres débiteurs"},
    {"45", "Autres débiteurs"},
    {"46", "Autres débiteurs"},
    {"47", "Autres débiteurs"},
    {"48", "Autres débiteurs"},
}};
inline constexpr std::array<std::string_view, 4> LABELS_CREANCES_ORDRE{"Clients", "État", "Personnel",
                                                                       "Autres débiteurs"};
inline constexpr std::array<Rubrique, 12> MAPPING_DETTES{{
    {"16", "Emprunts"},
    {"17", "Emprunts"},
    {"18", "Emprunts"},
    {"40", "Fournisseurs"},
    {"44", "État"},
    {"42", "Organismes sociaux"},
    {"43", "Organismes sociaux"},
    {"45", "Autres dettes"},
    {"46", "Autres dettes"},
    {"47", "Autres dettes"},
    {"48", "Autres dettes"},
    {"419", "Autres dettes"},
}};
inline constexpr std::array<std::string_view, 5> LABELS_DETTES_ORDRE{"Emprunts", "Fournisseurs", "État",
                                                                     "Organismes sociaux", "Autres dettes"};

inline Montant valeur_absolue(Montant m) { return m < Montant{} ? -m : m; }

// The label of the first pair whose prefix begins `numero`, or none.
std::optional<std::string_view> premiere_rubrique(std::string_view numero, std::span<const Rubrique> table);

// Fixed-asset rubric ("Autres immobilisations corporelles" when no prefix matches), depreciation
// rubric ("Immobilisations incorporelles" for 281…, else "Immobilisations corporelles") and
// provision rubric ("Autres risques" when no prefix matches) of an account number.
std::string_view rubrique_immo(std::string_view numero);
std::string_view rubrique_amort(std::string_view numero);
std::string_view rubrique_provision(std::string_view numero);

// ------------------------------------------------------------------ tables of figures

// Fixed assets: opening gross amount, increases, decreases (positive), closing amount.
struct LigneImmo {
  Montant debut, augm, dimin, fin;
};
// Depreciation and provisions: opening accumulated amount, charges, reversals, closing amount.
struct LigneAmort {
  Montant debut, dotations, reprises, fin;
};
// Receivables and debts: |balance|, |movements of the year|, |opening amount|.
struct LigneTiers {
  Montant total, moins_1an, plus_1an;
};
// Treasury of a group: balance at the end of the year and of the previous year.
struct LigneTresorerie {
  Montant n, n1;
};

// Rows by label, in display order. Looking up a label that the table does not hold throws
// std::out_of_range: a table is never extended by a lookup.
template <class L>
struct TableRubriques {
  std::vector<std::pair<std::string, L>> lignes;

  template <class Labels>
  static TableRubriques avec(const Labels& labels) {
    TableRubriques t;
    for (std::string_view l : labels) t.lignes.emplace_back(std::string(l), L{});
    return t;
  }
  L& operator[](std::string_view label) {
    for (auto& [l, v] : lignes)
      if (l == label) return v;
    throw std::out_of_range("Rubrique absente de la table : " + std::string(label));
  }
  const L& operator[](std::string_view label) const { return const_cast<TableRubriques&>(*this)[label]; }
};

// ------------------------------------------------------------------ the books of a year

// An active account of the société.
struct CompteActif {
  int64_t id = 0;
  std::string numero;
};

// The sums of every account of the société over one fiscal year: the entries attached to it and
// dated inside its period, with those of the opening journal apart (one grouped query).
etats::Sommes sommes_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice);

// The balances of one fiscal year of one société, read once: the opening-journal and movement
// split of every account (sommes_exercice) and the list of active accounts (one query). The
// connection must outlive the object. Without a fiscal year nothing is read and every figure
// is zero.
class LivreAnnee {
 public:
  LivreAnnee(db::Connexion& c, int64_t societe_id, std::optional<Exercice> exercice);

  db::Connexion& connexion() const { return c_; }
  int64_t societe_id() const { return societe_id_; }
  const std::optional<Exercice>& exercice() const { return exercice_; }

  // Debit − credit of the year, opening entries included (the closing balance).
  Montant solde(int64_t compte_id) const;
  // (opening-journal amount, amount of the other journals), each debit − credit.
  std::pair<Montant, Montant> an_et_mouvements(int64_t compte_id) const;
  // The active accounts whose number begins with one of `prefixes` and none of `exclus`, in
  // byte order of number.
  std::vector<CompteActif> comptes(const std::vector<std::string_view>& prefixes,
                                   const std::vector<std::string_view>& exclus = {}) const;

 private:
  db::Connexion& c_;
  int64_t societe_id_;
  std::optional<Exercice> exercice_;
  std::unordered_map<int64_t, std::pair<Montant, Montant>> an_et_mouvements_;
  std::vector<CompteActif> comptes_;
};

// Gross fixed assets (accounts of class 2 but 28 and 29) by LABELS_IMMO_ORDRE: `debut` adds the
// opening amount with its sign; a net movement ≥ 0 goes to `augm`, < 0 to `dimin`.
TableRubriques<LigneImmo> calc_immobilisations(const LivreAnnee& livre);
// Depreciation (28) by LABELS_AMORT_ORDRE and provisions (19) by LABELS_PROVISIONS_ORDRE:
// `debut` adds |opening amount|; a net credit of the year is a charge, a net debit a reversal.
TableRubriques<LigneAmort> calc_amortissements(const LivreAnnee& livre);
TableRubriques<LigneAmort> calc_provisions(const LivreAnnee& livre);

// Gross stock by LABELS_STOCKS_ORDRE (class 3 but 39, balances with their signs; accounts of no
// rubric left out) and the depreciation of all stocks (Σ |balance| of 39).
struct Stocks {
  TableRubriques<Montant> bruts;
  Montant total_deprec;
};
Stocks calc_stocks(const LivreAnnee& livre);
// Turnover by LABELS_CA_ORDRE: Σ |balance| of the accounts 701 to 707.
TableRubriques<Montant> calc_ca(const LivreAnnee& livre);

// Which balances a receivable or debt table keeps: not a credit, not a debit, or all.
enum class Sens { debiteur, crediteur, tous };

// One row per distinct label of `mapping` (first appearance order). Selection: active accounts
// under `prefix_globaux`, minus `exclude`; an account of no rubric, or whose balance is on the
// wrong side (zero is on both), is skipped; the others add |balance|, |movements| and |opening|.
TableRubriques<LigneTiers> table_mouvements_par_rubrique(const LivreAnnee& livre, std::span<const Rubrique> mapping,
                                                         const std::vector<std::string_view>& prefix_globaux,
                                                         Sens sens, const std::vector<std::string_view>& exclude = {});
TableRubriques<LigneTiers> calc_creances(const LivreAnnee& livre);
TableRubriques<LigneTiers> calc_dettes(const LivreAnnee& livre);

// The latest fiscal year of the société ending before `exercice` starts (months may lie between
// them), or none.
std::optional<Exercice> exercice_n1(db::Connexion& c, int64_t societe_id, const std::optional<Exercice>& exercice);

// "Banques" (52, 53) and "Caisse" (57): signed balances of the active accounts at the end of the
// year and of exercice_n1 (0 without one).
TableRubriques<LigneTresorerie> calc_tresorerie(const LivreAnnee& livre);

// Category of a staff status: "Cadres", "Employés", "Ouvriers", or none (empty or not
// recognised). Compared lower-case, without accents, trimmed; a status beginning "non cadre" or
// "non-cadre" is an employee's.
std::optional<std::string_view> categorie_effectif(std::optional<std::string_view> statut);

// Staff present at the closing date (hired on or before it, not left or left after it) by
// category; "Non classé" for a status of no category; "total" counts everyone.
struct Effectif {
  int cadres = 0, employes = 0, ouvriers = 0, non_classe = 0, total = 0;
};
Effectif calc_effectif(db::Connexion& c, int64_t societe_id, const Exercice& exercice);

// The amount of year N of the first "ligne" or "result" row of that code; 0 when none.
Montant cr_montant(const std::vector<etats::LigneCr>& cr_rows, std::string_view code);

// (tax on profits, result before tax): Σ |balance| of the active accounts 89, and the net
// result plus that tax. Without a fiscal year: (0, resultat_net).
std::pair<Montant, Montant> calc_impot(const LivreAnnee& livre, Montant resultat_net);

}  // namespace sorvane::plaquette
