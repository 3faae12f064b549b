#include "app/comptabilite/lettrage_cloture.hpp"

#include "app/db/verrous.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane {

namespace {

// The open lines of an account up to a day: no code, in an entry dated on or before it.
constexpr const char* LIGNES_OUVERTES =
    "l.societe_id = ? AND (l.lettrage IS NULL OR l.lettrage = '') AND l.date_ecriture <= ?";

std::vector<CompteALettrer> lire(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jusqu_au,
                                 std::optional<int64_t> compte_id) {
  db::Params params{societe_id, jusqu_au};
  std::string filtre;
  if (compte_id) filtre = " AND c.id = ?", params.emplace_back(*compte_id);
  std::vector<CompteALettrer> r;
  for (const auto& l : c.lignes(std::string("SELECT c.id, c.numero, c.libelle, COUNT(*), SUM(COALESCE(l.debit, 0)) "
                                            "FROM ecriture_lignes l JOIN comptes c ON c.id = l.compte_id WHERE ") +
                                    LIGNES_OUVERTES + filtre +
                                    " AND c.numero >= '40' AND c.numero < '48' GROUP BY c.id, c.numero, c.libelle "
                                    "HAVING COUNT(*) >= 2 AND SUM(COALESCE(l.debit, 0)) > 0 AND "
                                    "SUM(COALESCE(l.debit, 0)) = SUM(COALESCE(l.credit, 0)) ORDER BY c.numero",
                                params))
    r.push_back({l.get<int64_t>(0), l.get<std::string>(1), l.get<std::string>(2), l.get<int64_t>(3),
                 l.get<std::optional<Montant>>(4).value_or(Montant{})});
  return r;
}

}  // namespace

std::vector<CompteALettrer> comptes_tiers_a_lettrer(db::Connexion& c, int64_t societe_id,
                                                    std::chrono::year_month_day jusqu_au) {
  return lire(c, societe_id, jusqu_au, std::nullopt);
}

int64_t lettrer_comptes_soldes(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jusqu_au,
                               const std::set<int64_t>& comptes_ids) {
  const auto p = db::Portee::societe(societe_id);
  int64_t n = 0;
  for (int64_t compte_id : comptes_ids) {
    verrous::verrouiller_jusqu_au_commit(c, "lettrage", {societe_id, compte_id});
    if (lire(c, societe_id, jusqu_au, compte_id).empty()) continue;
    const std::string code = prochain_code_lettrage(c, p, compte_id);
    c.executer(std::string("UPDATE ecriture_lignes SET lettrage = ? WHERE id IN (SELECT l.id FROM ecriture_lignes l "
                           "WHERE ") + LIGNES_OUVERTES + " AND l.compte_id = ?)",
               {code, societe_id, jusqu_au, compte_id});
    ++n;
  }
  return n;
}

}  // namespace sorvane
