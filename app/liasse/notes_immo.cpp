#include "app/liasse/notes_immo.hpp"

#include <map>

#include "app/etats/tables.hpp"
#include "app/liasse/comptes.hpp"

namespace sorvane::liasse {

namespace {

// A movement record in centimes held as doubles: the shares of a spread account stay unrounded
// until the note's amounts are taken.
struct Cumul {
  double an_debit = 0, an_credit = 0, mouvement_debit = 0, mouvement_credit = 0;
  void ajouter(const MouvementsAnExercice& m, double part) {
    an_debit += static_cast<double>(m.an_debit.centimes()) * part;
    an_credit += static_cast<double>(m.an_credit.centimes()) * part;
    mouvement_debit += static_cast<double>(m.mouvement_debit.centimes()) * part;
    mouvement_credit += static_cast<double>(m.mouvement_credit.centimes()) * part;
  }
};

}  // namespace

NotesImmo notes_immo(const etats::Sommes& s, const std::set<int64_t>& non_amortissables) {
  etats::Sommes comptes_2, comptes_28;
  for (const auto& x : s.comptes) {
    if (x.numero.starts_with("28")) comptes_28.comptes.push_back(x);
    else if (x.numero.starts_with("2")) comptes_2.comptes.push_back(x);
  }

  NotesImmo r;
  std::map<std::string, Montant> poids;
  for (const auto& cat : etats::NOTE_3A_LIGNES()) {
    const auto m = mouvements_comptes(comptes_2, cat.prefixes);
    // Debits and credits of the year are never netted: every credit to an asset is a disposal.
    r.note3a.push_back({cat.cle, m.montant_an(), m.mouvement_debit, m.mouvement_credit});
    poids[cat.cle] = repartir_poids_amortissable(comptes_2, cat.prefixes, non_amortissables);
  }

  const auto& cats = etats::NOTE_3C_LIGNES();
  std::vector<etats::Prefixes> precis(cats.size());
  std::vector<std::set<std::string>> classes(cats.size());
  for (size_t i = 0; i < cats.size(); ++i)
    for (const auto& p : cats[i].prefixes)
      if (auto a = prefixe_amort(p)) {
        precis[i].push_back(*a);
        classes[i].insert(a->substr(0, 3));
      }

  std::vector<Cumul> cumuls(cats.size());
  for (const auto& x : comptes_28.comptes) {
    const auto m = mouvements_compte(x);
    std::vector<size_t> directes;
    for (size_t i = 0; i < cats.size(); ++i)
      if (etats::commence_par(x.numero, precis[i])) directes.push_back(i);
    if (!directes.empty()) {
      for (auto i : directes) cumuls[i].ajouter(m, 1.0 / static_cast<double>(directes.size()));
      continue;
    }
    // A generic account: shared by the categories of its three-digit class, by gross weight.
    const auto base = x.numero.substr(0, 3);
    std::vector<size_t> candidats;
    double total = 0;
    for (size_t i = 0; i < cats.size(); ++i)
      if (classes[i].contains(base)) {
        candidats.push_back(i);
        total += static_cast<double>(poids[cats[i].cle].centimes());
      }
    for (auto i : candidats) {
      const double part = total > 0 ? static_cast<double>(poids[cats[i].cle].centimes()) / total
                                    : 1.0 / static_cast<double>(candidats.size());
      cumuls[i].ajouter(m, part);
    }
  }
  for (size_t i = 0; i < cats.size(); ++i) {
    const auto& k = cumuls[i];
    // A depreciation account's opening balance is a credit; the charge credits it, the
    // write-back on disposal debits it.
    r.note3c.push_back({cats[i].cle, arrondi_centime(k.an_credit - k.an_debit), arrondi_centime(k.mouvement_credit),
                        arrondi_centime(k.mouvement_debit)});
  }
  return r;
}

NotesImmo calculer_notes_immo_dgi(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id) {
  return notes_immo(sommes_exercice(c, societe_id, exercice_id), comptes_non_amortissables(c, societe_id));
}

}  // namespace sorvane::liasse
