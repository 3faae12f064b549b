#include "app/facturation/comptabilisation.hpp"

#include <algorithm>
#include <set>

namespace sorvane::facturation {

namespace {

struct TotalCompte {
  int64_t compte_id;
  Montant total;
};

// Sales totals per account, in the order accounts first appear, and the labels of the lines
// without an account.
std::vector<TotalCompte> totaux_par_compte(const std::vector<LigneFacture>& lignes, std::set<std::string>* sans_compte) {
  std::vector<const LigneFacture*> triees;
  for (const auto& l : lignes) triees.push_back(&l);
  std::stable_sort(triees.begin(), triees.end(), [](auto* a, auto* b) { return a->ordre < b->ordre; });
  std::vector<TotalCompte> totaux;
  for (const auto* l : triees) {
    if (l->compte_produit_id == 0) {
      if (sans_compte) sans_compte->insert(l->libelle);
      continue;
    }
    auto it = std::find_if(totaux.begin(), totaux.end(), [&](const auto& t) { return t.compte_id == l->compte_produit_id; });
    if (it == totaux.end()) totaux.push_back({l->compte_produit_id, l->total_ht});
    else it->total += l->total_ht;
  }
  return totaux;
}

bool retenue_cote_client(const Facture& f, const FactureTaxeAppliquee& t) {
  return t.est_retenue && f.mode_facturation == "simple";
}

}  // namespace

PlanEcritureVente planifier_ecriture_vente(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                           const std::vector<FactureTaxeAppliquee>& taxes,
                                           const std::function<bool(int64_t)>& compte_existe) {
  PlanEcritureVente plan;
  const std::string type_numero = facture.libelle_type() + " " + facture.numero_interne;
  plan.libelle = type_numero + " — " + facture.client_nom;
  plan.numero_piece = facture.numero_interne;
  plan.montant = facture.net_a_payer;
  if (facture.emecef_code_dgi && !facture.emecef_code_dgi->empty()) plan.piece_2 = facture.emecef_code_dgi;
  const bool avoir = facture.type_facture == "avoir";
  auto existe = [&](int64_t id) { return id != 0 && compte_existe(id); };
  // Debit in an invoice, credit in a credit note; and the reverse.
  auto ligne = [&](int ordre, int64_t compte, std::string libelle, Montant montant, bool au_debit) {
    LigneEcritureVente l{ordre, compte, std::move(libelle), {}, {}};
    (au_debit != avoir ? l.debit : l.credit) = montant;
    plan.lignes.push_back(std::move(l));
  };

  if (!existe(facture.compte_client_id)) plan.comptes_manquants.push_back("Compte client (411) pour " + facture.client_nom);
  else ligne(0, facture.compte_client_id, type_numero, facture.net_a_payer, true);

  std::set<std::string> sans_compte;
  auto totaux = totaux_par_compte(lignes, &sans_compte);
  // Lines on an account id that names no account are reported by their labels.
  for (const auto& l : lignes)
    if (l.compte_produit_id != 0 && !existe(l.compte_produit_id)) sans_compte.insert(l.libelle);
  for (const auto& libelle : sans_compte) plan.comptes_manquants.push_back("Compte produit pour « " + libelle + " »");

  int ordre = 1;
  for (const auto& t : totaux) {
    if (!(t.total > Montant{}) || !existe(t.compte_id)) continue;
    ligne(ordre++, t.compte_id, type_numero, t.total, false);
  }
  for (const auto& t : taxes) {
    if (t.montant == Montant{}) continue;
    if (!t.compte_id || !existe(*t.compte_id)) {
      plan.comptes_manquants.push_back(t.libelle);
      continue;
    }
    ligne(ordre++, *t.compte_id, t.libelle + " — " + facture.numero_interne, t.montant, retenue_cote_client(facture, t));
  }
  if (!plan.comptes_manquants.empty()) plan.lignes.clear();
  return plan;
}

std::optional<std::string> refus_comptabilisation(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                                  const std::vector<FactureTaxeAppliquee>& taxes) {
  const std::string prefixe = "La " + std::string(facture.type_facture == "avoir" ? "note d'avoir" : "facture") +
                              " ne peut pas être comptabilisée : ";
  if (facture.net_a_payer < Montant{}) return prefixe + "le net à payer est négatif (" + fmt_m(facture.net_a_payer) + ").";
  Montant cote_client = facture.net_a_payer, autre_cote;
  for (const auto& t : totaux_par_compte(lignes, nullptr)) {
    if (t.total < Montant{}) return prefixe + "le total d'un compte de produit est négatif (" + fmt_m(t.total) + ").";
    autre_cote += t.total;
  }
  // Lines without an account are reported as missing accounts; their amounts count here.
  for (const auto& l : lignes)
    if (l.compte_produit_id == 0) autre_cote += l.total_ht;
  for (const auto& t : taxes) {
    if (t.montant < Montant{}) return prefixe + "la taxe « " + t.libelle + " » est négative (" + fmt_m(t.montant) + ").";
    (retenue_cote_client(facture, t) ? cote_client : autre_cote) += t.montant;
  }
  if (cote_client != autre_cote)
    return prefixe + "l'écriture ne serait pas équilibrée (" + fmt_m(cote_client) + " contre " + fmt_m(autre_cote) +
           "). Vérifiez que chaque ligne porte un groupe fiscal.";
  return std::nullopt;
}

}  // namespace sorvane::facturation
