#include "app/etats/balance.hpp"

namespace sorvane::etats {

Balance construire_balance(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                           const std::optional<Exercice>& exercice_actif) {
  Balance b;
  b.periode = resoudre_filtres_periode(c, societe_id, args, exercice_actif);
  auto sel = lire_selection(args, "bal_type");
  b.bal_format = args.valeur("bal_format", "complet");
  auto conditions =
      conditions_periode_par_exercice(c, societe_id, b.periode.exercice_ids, b.periode.date_debut, b.periode.date_fin);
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
    }
  }
  b.totaux.equilibree = b.totaux.total_solde_debiteur == b.totaux.total_solde_crediteur;
  b.filtres = filtres_formulaire(args, b.periode);
  return b;
}

}  // namespace sorvane::etats
