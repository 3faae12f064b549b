/*
 * Computes the amounts of the notes to the accounts for a year and the one before, and the asset
 * disposals of note 3D. The balance notes share one path: a `calculer_` function loads the sums of
 * both years, then a pure function reads them row by row through the note's table. Note 3D starts
 * from the asset cards and turns to the movements of the books only for categories where no card
 * was counted.
 */
#include "app/liasse/notes_soldes.hpp"

#include <set>

#include "app/db/mapper.hpp"
#include "app/immobilisations/amortissement.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/liasse/comptes.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/immobilisations.hpp"

namespace sorvane::liasse {

using etats::Sommes;
using etats::TableLignesNote;

namespace {

// One result per table row, in table order, holding N then N-1. Without a previous year the second
// amount is zero, so the shape of the result does not change.
template <class F>
LignesNote par_ligne(const Sommes& n, const Sommes* n1, const TableLignesNote& table, F&& montant) {
  LignesNote r;
  r.reserve(table.size());
  for (const auto& l : table)
    r.push_back({l.ligne, {montant(n, l), n1 ? montant(*n1, l) : Montant{}}});
  return r;
}

template <class F>
LignesNote sur_les_livres(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                          std::optional<int64_t> exercice_n1_id, const TableLignesNote& table, F&& calcul) {
  // An id of 0 counts as no year, like an empty one. The current year then gives empty sums, the
  // previous one a null pointer.
  auto present = [](std::optional<int64_t> id) { return id && *id != 0; };
  const Sommes n = present(exercice_id) ? sommes_exercice(c, societe_id, exercice_id) : Sommes{};
  if (!present(exercice_n1_id)) return calcul(n, nullptr, table);
  const Sommes n1 = sommes_exercice(c, societe_id, exercice_n1_id);
  return calcul(n, &n1, table);
}

}  // namespace

LignesNote note_soldes(const Sommes& n, const Sommes* n1, const TableLignesNote& table) {
  return par_ligne(n, n1, table, [](const Sommes& s, const etats::LigneNote& l) {
    const Montant solde = s.solde(l.prefixes);
    // Only the exact text "false" flips the sign: a balance of -500 is then shown as 500.
    return l.lecture == "false" ? -solde : solde;
  });
}

LignesNote note_tiers(const Sommes& n, const Sommes* n1, const TableLignesNote& table) {
  return par_ligne(n, n1, table, [](const Sommes& s, const etats::LigneNote& l) {
    if (l.lecture == "actif") return solde_tiers(s, l.prefixes, Cote::actif);
    if (l.lecture == "passif") return solde_tiers(s, l.prefixes, Cote::passif);
    // Any other reading gives zero, not an error.
    return Montant{};
  });
}

LignesNote calculer_note_soldes(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                                std::optional<int64_t> exercice_n1_id, const TableLignesNote& table) {
  return sur_les_livres(c, societe_id, exercice_id, exercice_n1_id, table, note_soldes);
}

LignesNote calculer_note_tiers(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                               std::optional<int64_t> exercice_n1_id, const TableLignesNote& table) {
  return sur_les_livres(c, societe_id, exercice_id, exercice_n1_id, table, note_tiers);
}

// Starts with a zero row per category, so a category without disposals is still returned. `notes`
// may be null, which turns off the fallback on the books.
std::vector<LigneNote3D> calculer_note_3d_dgi(db::Connexion& c, int64_t societe_id, const Exercice& exercice,
                                              const NotesImmo* notes) {
  const auto& categories = etats::NOTE_3D_LIGNES();
  std::vector<LigneNote3D> r;
  for (const auto& cat : categories) r.push_back({cat.cle, Montant{}, Montant{}, Montant{}});
  // Returns a reference into `r`, which must not grow while one is held.
  auto ligne = [&r](const std::string& cle) -> LigneNote3D& {
    for (auto& l : r)
      if (l.cle == cle) return l;
    throw std::logic_error("catégorie de la note 3D absente : " + cle);
  };

  const auto p = db::Portee::societe(societe_id);
  const auto fiches = db::lister<Immobilisation>(c, p, "date_sortie IS NOT NULL AND date_sortie >= ? AND date_sortie <= ?",
                                                 {exercice.date_debut, exercice.date_fin}, "id");
  std::set<std::string> couvertes;
  if (!fiches.empty()) {
    const auto annees = immo::bornes(immo::exercices_societe(c, p));
    for (const auto& f : fiches) {
      // A card skipped here or just below does not mark its category as covered, so the books can
      // still fill that row.
      if (f.compte_immo_id == 0) continue;
      const auto compte = db::charger<Compte>(c, p, f.compte_immo_id);
      if (!compte) continue;
      const auto cle = cle_ligne_immo(categories, compte->numero);
      if (!cle) continue;
      auto& l = ligne(*cle);
      const auto tableau = immo::tableau_amortissement(f, annees);
      l.brut += f.valeur_origine;
      // The depreciation comes in currency units and is turned into centimes, rounded per asset
      // before it is added: 1250.50 becomes 125050.
      l.amort += arrondi_centime(immo::amort_theorique_a_date(f, tableau, *f.date_sortie).first * 100.0);
      if (f.type_sortie == "cession" && f.prix_cession_ht && *f.prix_cession_ht != Montant{})
        *l.prix_cession += *f.prix_cession_ht;
      couvertes.insert(*cle);
    }
  }

  if (notes && !notes->note3a.empty() && !notes->note3c.empty()) {
    for (auto& l : r) {
      // Adding the books to a category already fed by cards would count the same disposal twice.
      if (couvertes.count(l.cle)) continue;
      Montant cessions;
      for (const auto& a : notes->note3a)
        if (a.cle == l.cle) cessions = a.cessions;
      if (cessions <= Montant{}) continue;
      l.brut = cessions;
      l.amort = Montant{};
      for (const auto& x : notes->note3c)
        if (x.cle == l.cle) l.amort = x.sorties;
      // Empty, not zero: these movements give the value that left but no sale price.
      l.prix_cession = std::nullopt;
    }
  }
  return r;
}

}  // namespace sorvane::liasse
