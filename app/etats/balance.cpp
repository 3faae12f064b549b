#include "app/etats/balance.hpp"

#include <algorithm>
#include <map>

#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"

namespace sorvane::etats {

namespace {

// Inserts, after the last line of each collective's group (its own line and those of its
// auxiliaries), the group's subtotal. `parents[i]` is the collective of line i, if any.
void ajouter_sous_totaux(db::Connexion& c, int64_t societe_id, std::vector<LigneBalance>& lignes,
                         const std::vector<std::optional<int64_t>>& parents) {
  std::map<int64_t, size_t> dernier;  // collective -> index of its group's last line
  for (size_t i = 0; i < lignes.size(); ++i)
    if (parents[i]) dernier[*parents[i]] = i;
  if (dernier.empty()) return;
  std::map<int64_t, LigneBalance> sous_totaux;
  for (const auto& [collectif, _] : dernier) {
    LigneBalance st;
    st.compte_id = collectif;
    st.sous_total = true;
    sous_totaux[collectif] = st;
  }
  for (size_t i = 0; i < lignes.size(); ++i) {
    auto it = sous_totaux.find(parents[i] ? *parents[i] : lignes[i].compte_id);
    if (it == sous_totaux.end()) continue;
    auto& st = it->second;
    if (!parents[i]) dernier[st.compte_id] = std::max(dernier[st.compte_id], i);
    st.debit += lignes[i].debit;
    st.credit += lignes[i].credit;
    st.solde_debiteur += lignes[i].solde_debiteur;
    st.solde_crediteur += lignes[i].solde_crediteur;
  }
  const auto p = db::Portee::societe(societe_id);
  std::map<size_t, std::vector<LigneBalance>> apres;
  for (auto& [collectif, st] : sous_totaux) {
    if (auto compte = db::charger<Compte>(c, p, collectif)) {
      st.numero = compte->numero;
      st.libelle = "Total " + compte->libelle;
    } else {
      st.libelle = "Total";
    }
    apres[dernier[collectif]].push_back(std::move(st));
  }
  std::vector<LigneBalance> r;
  r.reserve(lignes.size() + sous_totaux.size());
  for (size_t i = 0; i < lignes.size(); ++i) {
    r.push_back(std::move(lignes[i]));
    if (auto it = apres.find(i); it != apres.end())
      for (auto& st : it->second) r.push_back(std::move(st));
  }
  lignes = std::move(r);
}

}  // namespace

OptionsBalance options_balance(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                               const std::optional<Exercice>& exercice_actif) {
  OptionsBalance o;
  o.periode = options_periode(c, societe_id, args, exercice_actif);
  o.selection = lire_selection(args, "bal_type");
  o.bal_format = args.valeur("bal_format", "complet");
  return o;
}

Balance construire_balance(db::Connexion& c, int64_t societe_id, const OptionsBalance& o) {
  Balance b;
  b.periode = o.periode.periode;
  const auto& sel = o.selection;
  b.bal_format = o.bal_format;
  auto conditions =
      conditions_periode_par_exercice(c, societe_id, b.periode.exercice_ids, b.periode.date_debut, b.periode.date_fin);
  std::vector<std::optional<int64_t>> parents;
  if (!conditions.empty()) {
    for (const auto& cs : comptes_avec_lignes(c, societe_id, conditions, clause_selection(sel, "c", c.dialecte()))) {
      Montant solde = cs.solde();
      if (sel.non_soldes && solde == Montant{}) continue;
      LigneBalance l{cs.id, cs.numero, cs.libelle, cs.debit, cs.credit, {}, {}};
      if (solde > Montant{}) l.solde_debiteur = solde;
      if (solde < Montant{}) l.solde_crediteur = -solde;
      b.totaux.total_debit += l.debit;
      b.totaux.total_credit += l.credit;
      b.totaux.total_solde_debiteur += l.solde_debiteur;
      b.totaux.total_solde_crediteur += l.solde_crediteur;
      b.lignes.push_back(std::move(l));
      parents.push_back(cs.parent_id);
    }
  }
  ajouter_sous_totaux(c, societe_id, b.lignes, parents);
  b.totaux.equilibree = b.totaux.total_solde_debiteur == b.totaux.total_solde_crediteur;
  b.filtres = o.periode.filtres;
  return b;
}

}  // namespace sorvane::etats
