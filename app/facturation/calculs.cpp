#include "app/facturation/calculs.hpp"

#include <algorithm>

#include "app/valeurs/nombres.hpp"

namespace sorvane::facturation {

namespace {

Decimal cent() { return Decimal(100); }

Decimal montant_ou_zero(const std::optional<Montant>& m) { return m ? Decimal::depuis_montant(*m) : Decimal(); }

// Amounts stored by these rules carry at most two decimals by construction.
Montant en_montant(const Decimal& d) { return d.en_montant(Arrondi::demi_haut); }

}  // namespace

Decimal _arrondir(const Decimal& valeur) { return valeur.arrondi(2, Arrondi::demi_haut); }

Decimal _arrondir_dgi(const Decimal& valeur) { return valeur.arrondi(0, Arrondi::demi_pair); }

Decimal calculer_ligne(LigneFacture& ligne, const std::optional<Decimal>& prix_exact) {
  auto brut = ligne.calculer_total_ht();
  if (prix_exact) {
    auto remise = Decimal::lire_ou_zero(ligne.remise_pourcentage);
    brut = Decimal::lire_ou_zero(ligne.quantite) * *prix_exact * (Decimal(1) - remise / cent());
  }
  auto ht = _arrondir(brut);
  ligne.total_ht = en_montant(ht);
  return ht;
}

std::optional<Decimal> prix_exact_depuis_total(const LigneFacture& ligne) {
  auto quantite = Decimal::lire_ou_zero(ligne.quantite);
  auto part = Decimal(1) - Decimal::lire_ou_zero(ligne.remise_pourcentage) / cent();
  if (ligne.total_ht.centimes() == 0 || quantite.est_zero() || part.est_zero()) return std::nullopt;
  return Decimal::depuis_montant(ligne.total_ht) / (quantite * part);
}

void calculer_facture(Facture& facture, std::vector<LigneFacture>& lignes, std::vector<FactureTaxeAppliquee>& taxes,
                      const PrixExacts& prix_exacts) {
  std::sort(lignes.begin(), lignes.end(), [](const auto& a, const auto& b) { return a.ordre < b.ordre; });
  Decimal total_ht;
  for (auto& l : lignes) {
    auto exact = prix_exacts.find(l.id);
    total_ht += calculer_ligne(l, exact == prix_exacts.end() ? std::nullopt : std::optional<Decimal>(exact->second));
  }
  Decimal total_taxes, retenues;
  // Each tax is assessed once on the whole document, never line by line.
  for (auto& t : taxes) {
    auto montant = _arrondir(total_ht * Decimal::lire_ou_zero(t.taux_applique) / cent());
    t.montant = en_montant(montant);
    (t.est_retenue ? retenues : total_taxes) += montant;
  }
  facture.total_ht = en_montant(total_ht);
  facture.total_taxes = en_montant(total_taxes);
  facture.total_ttc = en_montant(total_ht + total_taxes);
  facture.montant_retenues = en_montant(retenues);
  facture.net_a_payer = en_montant(total_ht + total_taxes - retenues);
}

std::string libelle_tva_groupe(const GroupeFiscal& groupe) {
  const auto taux = Decimal::lire_ou_zero(groupe.taux).arrondi(3, Arrondi::demi_haut);
  return "TVA collectée (" + groupe.code + " — " + nombres::fmt_taux(taux) + ")";
}

Decimal prix_unitaire_ttc_dgi(const LigneFacture& ligne) {
  auto quantite = Decimal::lire_ou_zero(ligne.quantite);
  if (quantite.est_zero()) return Decimal();
  return _arrondir_dgi(montant_ou_zero(ligne.montant_ttc_ligne) / quantite);
}

std::vector<FactureTaxeAppliquee> calculer_facture_emecef(Facture& facture, std::vector<LigneFacture>& lignes,
                                                          const ReferentielEmecef& ref) {
  std::sort(lignes.begin(), lignes.end(), [](const auto& a, const auto& b) { return a.ordre < b.ordre; });
  Decimal total_ht, total_tva, total_ts;
  std::vector<std::pair<int64_t, Decimal>> tva_par_groupe;  // in the order groups first appear
  for (auto& l : lignes) {
    auto quantite = Decimal::lire_ou_zero(l.quantite);
    auto taux = Decimal::lire_ou_zero(l.taux_tva_applique);
    auto ttc_ligne = prix_unitaire_ttc_dgi(l) * quantite;
    auto ht_ligne = taux.est_zero() ? _arrondir_dgi(ttc_ligne) : _arrondir_dgi(ttc_ligne / (Decimal(1) + taux / cent()));
    auto tva_produit = _arrondir_dgi(ttc_ligne) - ht_ligne;
    auto ts_ligne = montant_ou_zero(l.ts_montant);
    // The specific tax is part of its line's VAT base.
    Decimal tva_ts;
    if (!taux.est_zero() && !ts_ligne.est_zero()) tva_ts = _arrondir_dgi(ts_ligne * taux / cent());
    auto tva_ligne = tva_produit + tva_ts;
    l.total_ht = en_montant(ht_ligne);
    l.prix_unitaire_ht = quantite.est_zero() ? Montant{} : en_montant(_arrondir_dgi(ht_ligne / quantite));
    total_ht += ht_ligne;
    total_tva += tva_ligne;
    total_ts += ts_ligne;
    if (l.groupe_fiscal_id && !tva_ligne.est_zero()) {
      auto it = std::find_if(tva_par_groupe.begin(), tva_par_groupe.end(),
                             [&](const auto& g) { return g.first == *l.groupe_fiscal_id; });
      if (it == tva_par_groupe.end()) tva_par_groupe.emplace_back(*l.groupe_fiscal_id, tva_ligne);
      else it->second += tva_ligne;
    }
  }

  std::vector<FactureTaxeAppliquee> lignes_taxes;
  auto ajouter = [&](std::string code, std::string libelle, std::string taux, bool retenue,
                     std::optional<int64_t> compte, const Decimal& montant) {
    FactureTaxeAppliquee t;
    t.facture_id = facture.id;
    t.code = std::move(code);
    t.libelle = std::move(libelle);
    t.taux_applique = std::move(taux);
    t.est_retenue = retenue;
    t.compte_id = compte;
    t.montant = en_montant(montant);
    lignes_taxes.push_back(std::move(t));
  };
  for (const auto& [groupe_id, tva] : tva_par_groupe) {
    if (!(tva > Decimal())) continue;
    auto g = ref.groupe ? ref.groupe(groupe_id) : std::nullopt;
    if (!g) continue;  // its VAT stays in the totals, without a row
    const auto taux = Decimal::lire_ou_zero(g->taux).arrondi(3, Arrondi::demi_haut);
    ajouter("TVA_" + g->code, libelle_tva_groupe(*g), taux.texte(), false, g->compte_tva_id, tva);
  }
  if (total_ts > Decimal()) ajouter("TS", "Taxe spécifique (TS)", "0.000", false, ref.ts_compte_id, total_ts);

  Decimal retenues;
  if (facture.emecef_aib_code && !facture.emecef_aib_code->empty() && ref.aib) {
    if (auto a = ref.aib("AIB_" + *facture.emecef_aib_code)) {
      auto montant_aib = _arrondir_dgi((total_ht + total_ts) * Decimal::lire_ou_zero(a->taux) / cent());
      if (montant_aib > Decimal()) {
        ajouter(a->code, a->libelle, Decimal::lire_ou_zero(a->taux).arrondi(3, Arrondi::demi_haut).texte(), true,
                a->compte_id, montant_aib);
        retenues = montant_aib;
      }
    }
  }
  auto total_taxes = total_tva + total_ts;
  facture.total_ht = en_montant(total_ht);
  facture.total_taxes = en_montant(total_taxes);
  facture.total_ttc = en_montant(total_ht + total_taxes);
  facture.montant_retenues = en_montant(retenues);
  facture.net_a_payer = en_montant(total_ht + total_taxes + retenues);
  return lignes_taxes;
}

}  // namespace sorvane::facturation
