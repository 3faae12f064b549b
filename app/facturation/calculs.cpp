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

Montant ttc_ligne_simple(const Decimal& quantite, Montant prix_ttc, const Decimal& remise) {
  return en_montant(_arrondir(quantite * Decimal::depuis_montant(prix_ttc) * (Decimal(1) - remise / cent())));
}

std::optional<Montant> part_du_ttc(const LigneFacture& origine, const Decimal& quantite) {
  auto q0 = Decimal::lire_ou_zero(origine.quantite);
  if (!origine.montant_ttc_ligne || q0.est_zero()) return std::nullopt;
  return en_montant(_arrondir(Decimal::depuis_montant(*origine.montant_ttc_ligne) * quantite / q0));
}

namespace {

// Simple mode, lines priced all taxes included: the TTC is the sum of the lines', and the HT
// and the collected taxes are taken from it, as the tax authority takes them (the HT is the
// TTC ÷ (1 + the collected rates), to the cent; the taxes are the rest). Each line's HT is its
// share: the HT of the running sum up to the line, less that of the sum before it.
void calculer_depuis_ttc(Facture& facture, std::vector<LigneFacture>& lignes, std::vector<FactureTaxeAppliquee>& taxes) {
  Decimal taux_inclus;
  for (const auto& t : taxes)
    if (!t.est_retenue) taux_inclus += Decimal::lire_ou_zero(t.taux_applique);
  const Decimal diviseur = Decimal(1) + taux_inclus / cent();
  Decimal ttc, ht;
  for (auto& l : lignes) {
    ttc += Decimal::depuis_montant(*l.montant_ttc_ligne);
    const auto ht_cumule = _arrondir(ttc / diviseur);
    l.total_ht = en_montant(ht_cumule - ht);
    ht = ht_cumule;
  }
  // Each collected tax on the HT; what the rounding leaves goes to the one of the highest rate,
  // so that HT and taxes give back the TTC to the cent.
  Decimal collectees, retenues;
  FactureTaxeAppliquee* principale = nullptr;
  for (auto& t : taxes) {
    const auto taux = Decimal::lire_ou_zero(t.taux_applique);
    const auto montant = _arrondir(ht * taux / cent());
    t.montant = en_montant(montant);
    if (t.est_retenue) {
      retenues += montant;
      continue;
    }
    collectees += montant;
    if (!principale || taux > Decimal::lire_ou_zero(principale->taux_applique)) principale = &t;
  }
  if (principale && !taux_inclus.est_zero())
    principale->montant = en_montant(Decimal::depuis_montant(principale->montant) + (ttc - ht - collectees));
  facture.total_ht = en_montant(ht);
  facture.total_taxes = en_montant(ttc - ht);
  facture.total_ttc = en_montant(ttc);
  facture.montant_retenues = en_montant(retenues);
  facture.net_a_payer = en_montant(ttc - retenues);
}

}  // namespace

void calculer_facture(Facture& facture, std::vector<LigneFacture>& lignes, std::vector<FactureTaxeAppliquee>& taxes,
                      const PrixExacts& prix_exacts) {
  std::sort(lignes.begin(), lignes.end(), [](const auto& a, const auto& b) { return a.ordre < b.ordre; });
  if (!lignes.empty() && std::all_of(lignes.begin(), lignes.end(), [](const auto& l) { return l.montant_ttc_ligne.has_value(); }))
    return calculer_depuis_ttc(facture, lignes, taxes);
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
  // The service prices its articles TTC and takes HT and VAT from each tax group's TTC total
  // (its taa…taf, hab…haf, vab…vaf), never line by line: the lines of one group (fiscal group
  // and rate) are summed, the sum rounded once, and the HT taken from it. Each line's HT is its
  // share of the group's, so that the lines add up to it: the HT of the running sum up to the
  // line, less that of the sum before it.
  struct Groupe {
    std::optional<int64_t> id;
    Decimal taux;
    Decimal ttc_cumule;                  // unrounded
    Decimal ttc, ht_cumule, tva_ts;      // rounded
  };
  std::vector<Groupe> groupes;  // in the order they first appear
  auto ht_de = [](const Decimal& ttc, const Decimal& taux) {
    return taux.est_zero() ? ttc : _arrondir_dgi(ttc / (Decimal(1) + taux / cent()));
  };
  Decimal total_ts;
  for (auto& l : lignes) {
    auto quantite = Decimal::lire_ou_zero(l.quantite);
    auto taux = Decimal::lire_ou_zero(l.taux_tva_applique);
    auto it = std::find_if(groupes.begin(), groupes.end(),
                           [&](const auto& g) { return g.id == l.groupe_fiscal_id && g.taux == taux; });
    if (it == groupes.end()) it = groupes.insert(groupes.end(), Groupe{l.groupe_fiscal_id, taux, {}, {}, {}, {}});
    it->ttc_cumule += prix_unitaire_ttc_dgi(l) * quantite;
    it->ttc = _arrondir_dgi(it->ttc_cumule);
    const auto ht_cumule = ht_de(it->ttc, taux);
    const auto ht_ligne = ht_cumule - it->ht_cumule;
    it->ht_cumule = ht_cumule;
    auto ts_ligne = montant_ou_zero(l.ts_montant);
    // The specific tax is part of its line's VAT base.
    if (!taux.est_zero() && !ts_ligne.est_zero()) it->tva_ts += _arrondir_dgi(ts_ligne * taux / cent());
    total_ts += ts_ligne;
    l.total_ht = en_montant(ht_ligne);
    l.prix_unitaire_ht = quantite.est_zero() ? Montant{} : en_montant(_arrondir_dgi(ht_ligne / quantite));
  }
  Decimal total_ht, total_tva;
  std::vector<std::pair<int64_t, Decimal>> tva_par_groupe;  // by fiscal group, in the order groups first appear
  for (const auto& g : groupes) {
    const auto tva = g.ttc - g.ht_cumule + g.tva_ts;
    total_ht += g.ht_cumule;
    total_tva += tva;
    if (!g.id || tva.est_zero()) continue;
    auto it = std::find_if(tva_par_groupe.begin(), tva_par_groupe.end(), [&](const auto& e) { return e.first == *g.id; });
    if (it == tva_par_groupe.end()) tva_par_groupe.emplace_back(*g.id, tva);
    else it->second += tva;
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
  if (facture.emecef_aib_code && !facture.emecef_aib_code->empty()) {
    std::optional<AIBTaux> a;
    if (ref.aib_origine) {
      a.emplace();
      a->code = ref.aib_origine->code;
      a->libelle = ref.aib_origine->libelle;
      a->taux = ref.aib_origine->taux_applique;
      a->compte_id = ref.aib_origine->compte_id;
    } else if (ref.aib) {
      a = ref.aib("AIB_" + *facture.emecef_aib_code);
    }
    if (a) {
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
