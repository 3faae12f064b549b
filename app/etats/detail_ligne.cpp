/*
 * Rebuilds a whole statement through its own edition, picks the row that bears the requested code
 * and copies that row's figures and accounts into one common form. Amounts are taken over from the
 * edition, with at most a change of sign, so the detail follows what the statement shows. The
 * period comes back from the edition as resolved, and the window of days is derived from it last.
 */
#include "app/etats/detail_ligne.hpp"

#include "app/etats/bilan.hpp"
#include "app/etats/sig.hpp"

namespace sorvane::etats {

// The same four names have their branches in detail_ligne; a name accepted here without a branch
// there would yield nullopt.
bool etat_a_lignes(const std::string& etat) {
  return etat == "actif" || etat == "passif" || etat == "cr" || etat == "sig";
}

std::vector<ConditionPeriode> fenetre_position(db::Connexion& c, int64_t societe_id, const Periode& p) {
  if (p.exercice_ids.empty()) return {};
  return conditions_position(c, societe_id, {p.exercice_ids, p.date_debut, p.date_fin});
}

std::vector<ConditionPeriode> fenetre_periode(db::Connexion& c, int64_t societe_id, const Periode& p) {
  return conditions_periode_par_exercice(c, societe_id, p.exercice_ids, p.date_debut, p.date_fin);
}

namespace {

std::optional<DetailLigne> ligne_bilan(const std::vector<LigneBilan>& lignes, const std::string& code) {
  for (const auto& l : lignes) {
    // A row without accounts is passed over and the search goes on, so a code found only on such
    // rows ends in nullopt like an unknown one.
    if (l.code != code || !l.has_detail()) continue;
    DetailLigne d;
    d.code = l.code;
    d.label = l.label;
    d.forme_actif = l.forme_actif;
    d.brut = l.brut;
    d.amort = l.amort;
    d.net = l.net_n;
    for (const auto& x : l.comptes) {
      // The year's result stands on an account of 13 without being its balance.
      if (x.compte_id == 0) return std::nullopt;
      d.comptes.push_back({x.compte_id, x.numero, x.libelle, x.is_amort, false, x.brut, x.amort, x.net_n});
    }
    return d;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DetailLigne> detail_ligne(db::Connexion& c, int64_t societe_id, const std::string& etat,
                                        const std::string& code, const OptionsPeriode& o) {
  std::optional<DetailLigne> d;
  if (etat == "actif" || etat == "passif" || etat == "cr") {
    auto b = construire_bilan(c, societe_id, o);
    if (b.vide()) return std::nullopt;
    if (etat == "cr") {
      for (const auto& l : b.etats.cr) {
        if (l.code != code || l.type != "ligne" || !l.has_detail()) continue;
        d.emplace();
        d->code = l.code;
        d->label = l.label;
        // As printed: a row of charges reads positive, like its accounts.
        d->net = l.imprime().n;
        for (const auto& x : l.comptes)
          d->comptes.push_back({x.compte_id, x.numero, x.libelle, false, l.is_charge, {}, {}, x.montant_n});
        break;
      }
    } else {
      d = ligne_bilan(etat == "actif" ? b.etats.actif : b.etats.passif, code);
    }
    if (!d) return std::nullopt;
    d->periode = b.periode;
    // For a calendar fiscal year and a period from April to June, the income statement's window is
    // April to June, the balance sheet's January to June.
    d->fenetre = etat == "cr" ? fenetre_periode(c, societe_id, b.periode) : fenetre_position(c, societe_id, b.periode);
  } else if (etat == "sig") {
    auto s = construire_sig(c, societe_id, o);
    for (const auto& l : s.sig_data) {
      if (l.code != code || l.is_subtotal || !l.has_detail()) continue;
      d.emplace();
      d->code = l.code;
      d->label = l.intitule;
      d->net = l.montant_n;
      // A line of both sides is products minus charges; a line of one side that side's total.
      const bool deux_cotes = l.is_produit && l.is_charge;
      for (const auto& x : l.comptes) {
        if (x.montant_n == Montant{}) continue;  // moved in N-1 only
        // With a product account of 500 and a charge account of 200, a line of both sides lists
        // 500 and -200, which add up to its 300; a line of charges alone lists 200 as it stands.
        d->comptes.push_back({x.compte_id, x.numero, x.libelle, false, !x.is_produit, {}, {},
                              deux_cotes && !x.is_produit ? -x.montant_n : x.montant_n});
      }
      break;
    }
    if (!d) return std::nullopt;
    d->periode = s.periode;
    d->fenetre = fenetre_periode(c, societe_id, s.periode);
  }
  if (d) d->etat = etat;
  return d;
}

}  // namespace sorvane::etats
