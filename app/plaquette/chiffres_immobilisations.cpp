// The books of a year as the notes read them, and the rubric tables of fixed assets,
// depreciation, provisions, stocks and turnover.
#include "app/db/sql.hpp"
#include "app/plaquette/chiffres.hpp"

namespace sorvane::plaquette {

namespace {

// substr clamps to the text's length, so a number shorter than the prefix compares unequal instead
// of throwing: "24" does not begin with "245". An empty prefix would match every number.
bool commence_par(std::string_view numero, std::string_view prefixe) { return numero.substr(0, prefixe.size()) == prefixe; }

bool commence_par_un(std::string_view numero, const std::vector<std::string_view>& prefixes) {
  for (auto p : prefixes)
    if (commence_par(numero, p)) return true;
  return false;
}

// Depreciation and provisions share one scheme: the opening amount by absolute value, the net
// movement of the year as a charge when it is a credit and a reversal when it is a debit.
template <class Labels, class RubriqueDe>
TableRubriques<LigneAmort> tableau_cumuls(const LivreAnnee& livre, const Labels& labels, std::string_view prefixe,
                                          RubriqueDe rubrique_de) {
  auto table = TableRubriques<LigneAmort>::avec(labels);
  if (!livre.exercice()) return table;
  for (const auto& compte : livre.comptes({prefixe})) {
    // Every label `rubrique_de` can return must be in `labels`, because the table's lookup throws
    // std::out_of_range rather than adding a row.
    auto& l = table[rubrique_de(compte.numero)];
    auto [an, mouvement] = livre.an_et_mouvements(compte.id);
    // The absolute value is taken per account, before adding: openings of -500 and 200 in one
    // rubric give 700, not 300.
    l.debut += valeur_absolue(an);
    if (mouvement <= Montant{}) l.dotations += -mouvement;
    else l.reprises += mouvement;
    // Recomputed from the running totals after each account, so the last one leaves the rubric's
    // total. An opening of -1000 and a movement of -200 give 1000 + 200 - 0 = 1200.
    l.fin = l.debut + l.dotations - l.reprises;
  }
  return table;
}

}  // namespace

// Order in the table decides: "2451" meets "245" before "24" and is transport equipment, while
// "2441" falls through to "24". A shorter prefix must therefore stay after the longer ones it
// covers.
std::optional<std::string_view> premiere_rubrique(std::string_view numero, std::span<const Rubrique> table) {
  for (const auto& r : table)
    if (commence_par(numero, r.prefixe)) return r.libelle;
  return std::nullopt;
}

std::string_view rubrique_immo(std::string_view numero) {
  return premiere_rubrique(numero, RUBRIQUES_IMMO).value_or("Autres immobilisations corporelles");
}

std::string_view rubrique_amort(std::string_view numero) {
  return commence_par(numero, "281") ? "Immobilisations incorporelles" : "Immobilisations corporelles";
}

std::string_view rubrique_provision(std::string_view numero) {
  return premiere_rubrique(numero, RUBRIQUES_PROVISIONS).value_or("Autres risques");
}

// ------------------------------------------------------------------ books of a year

etats::Sommes sommes_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice) {
  return etats::sommes_periode(c, societe_id, {{exercice.id, exercice.date_debut, exercice.date_fin}});
}

// The body reads `exercice_`, since the parameter has been moved from.
LivreAnnee::LivreAnnee(db::Connexion& c, int64_t societe_id, std::optional<Exercice> exercice)
    : c_(c), societe_id_(societe_id), exercice_(std::move(exercice)) {
  if (!exercice_) return;
  // The opening part is obtained by subtraction. Debit 1000 (300 outside the opening journal) and
  // credit 200 (all outside it) give 700 - 0 = 700 and 300 - 200 = 100, which add up to the
  // balance of 800.
  for (const auto& s : sommes_exercice(c_, societe_id_, *exercice_).comptes)
    an_et_mouvements_[s.id] = {(s.debit - s.debit_hors_an) - (s.credit - s.credit_hors_an),
                               s.debit_hors_an - s.credit_hors_an};
  // The `est_actif` filter applies to this list only, not to the sums above. Ordering by id as
  // well fixes the order of equal numbers.
  for (const auto& l : c_.lignes("SELECT id, numero FROM comptes WHERE societe_id = ? AND est_actif = ? ORDER BY " +
                                     db::tri_octets("numero", c_.dialecte()) + ", id",
                                 {societe_id_, true}))
    comptes_.push_back({l[0].comme<int64_t>(), l[1].comme<std::string>()});
}

Montant LivreAnnee::solde(int64_t compte_id) const {
  auto [an, mouvements] = an_et_mouvements(compte_id);
  return an + mouvements;
}

// An account without sums for the year is absent from the map and yields two zeros; find leaves
// the map unchanged.
std::pair<Montant, Montant> LivreAnnee::an_et_mouvements(int64_t compte_id) const {
  auto it = an_et_mouvements_.find(compte_id);
  return it == an_et_mouvements_.end() ? std::pair<Montant, Montant>{} : it->second;
}

// An empty `prefixes` selects nothing, an empty `exclus` removes nothing.
std::vector<CompteActif> LivreAnnee::comptes(const std::vector<std::string_view>& prefixes,
                                             const std::vector<std::string_view>& exclus) const {
  std::vector<CompteActif> r;
  for (const auto& compte : comptes_)
    if (commence_par_un(compte.numero, prefixes) && !commence_par_un(compte.numero, exclus)) r.push_back(compte);
  return r;
}

// ------------------------------------------------------------------ fixed assets and provisions

TableRubriques<LigneImmo> calc_immobilisations(const LivreAnnee& livre) {
  auto table = TableRubriques<LigneImmo>::avec(LABELS_IMMO_ORDRE);
  if (!livre.exercice()) return table;
  for (const auto& compte : livre.comptes({"2"}, {"28", "29"})) {
    auto& l = table[rubrique_immo(compte.numero)];
    auto [an, mouvement] = livre.an_et_mouvements(compte.id);
    l.debut += an;
    // Only the net movement of each account is known here: 500 in and 200 out on one account show
    // as an increase of 300, with no decrease.
    if (mouvement >= Montant{}) l.augm += mouvement;
    else l.dimin += -mouvement;
    l.fin = l.debut + l.augm - l.dimin;
  }
  return table;
}

TableRubriques<LigneAmort> calc_amortissements(const LivreAnnee& livre) {
  return tableau_cumuls(livre, LABELS_AMORT_ORDRE, "28", rubrique_amort);
}

TableRubriques<LigneAmort> calc_provisions(const LivreAnnee& livre) {
  return tableau_cumuls(livre, LABELS_PROVISIONS_ORDRE, "19", rubrique_provision);
}

// ------------------------------------------------------------------ stocks and turnover

Stocks calc_stocks(const LivreAnnee& livre) {
  Stocks s{TableRubriques<Montant>::avec(LABELS_STOCKS_ORDRE), Montant{}};
  if (!livre.exercice()) return s;
  // "39" is kept out because its total is reported separately, not deducted from the gross rows.
  for (const auto& compte : livre.comptes({"3"}, {"39"}))
    if (auto rubrique = premiere_rubrique(compte.numero, RUBRIQUES_STOCKS)) s.bruts[*rubrique] += livre.solde(compte.id);
  for (const auto& compte : livre.comptes({"39"})) s.total_deprec += valeur_absolue(livre.solde(compte.id));
  return s;
}

TableRubriques<Montant> calc_ca(const LivreAnnee& livre) {
  auto table = TableRubriques<Montant>::avec(LABELS_CA_ORDRE);
  if (!livre.exercice()) return table;
  // "70" selects more than the mapping covers: an account 708 matches no pair and is left out of
  // turnover.
  for (const auto& compte : livre.comptes({"70"}))
    if (auto ligne = premiere_rubrique(compte.numero, MAPPING_CA)) table[*ligne] += valeur_absolue(livre.solde(compte.id));
  return table;
}

}  // namespace sorvane::plaquette
