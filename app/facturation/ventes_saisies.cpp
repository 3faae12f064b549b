#include "app/facturation/ventes_saisies.hpp"

#include <map>
#include <set>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"
#include "app/facturation/depot.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/periodes.hpp"

namespace sorvane::facturation {

namespace {

constexpr std::size_t RAISON_MAX = 500;

std::string montants_texte(const TotauxHtTvaAib& t) {
  return "HT " + fmt_m(t.ht) + ", TVA " + fmt_m(t.tva) + ", AIB " + fmt_m(t.aib);
}

// The accounts the closure reads as VAT or AIB beside their prefixes (its own rule).
std::set<int64_t> ids_de(db::Connexion& c, const std::string& sql, int64_t societe_id) {
  std::set<int64_t> ids;
  for (const auto& l : c.lignes(sql, {societe_id})) ids.insert(l.get<int64_t>(0));
  return ids;
}

// What each account of the entry moves, debit less credit, in the order the lines give them.
struct Mouvement {
  Compte compte;
  Montant solde;  // debit less credit
};

std::vector<Mouvement> mouvements_de(db::Connexion& c, const db::Portee& p, const Ecriture& e) {
  std::vector<std::pair<int64_t, Montant>> bruts;
  if (e.est_simple()) {
    if (e.compte_debit_id) bruts.emplace_back(*e.compte_debit_id, e.montant);
    if (e.compte_credit_id) bruts.emplace_back(*e.compte_credit_id, Montant{} - e.montant);
  } else {
    for (const auto& l : lignes_de_ecriture(c, p, e.id))
      bruts.emplace_back(l.compte_id, l.debit.value_or(Montant{}) - l.credit.value_or(Montant{}));
  }
  std::vector<Mouvement> r;
  std::map<int64_t, std::size_t> rang;
  for (const auto& [id, solde] : bruts) {
    auto [it, neuf] = rang.try_emplace(id, r.size());
    if (neuf) {
      auto compte = db::charger<Compte>(c, p, id);
      if (!compte) continue;
      r.push_back({*compte, Montant{}});
    }
    r[it->second].solde += solde;
  }
  return r;
}

std::string code_paiement(const std::string& compte) {
  if (compte.rfind("57", 0) == 0) return "ESPECES";
  if (compte.rfind("52", 0) == 0) return "VIREMENT";
  return "CREDIT";
}

// The totals of a stored e-MECeF invoice as the closure reads them.
TotauxHtTvaAib totaux_dgi(db::Connexion& c, const Facture& f) {
  const auto tva = c.scalaire<std::optional<Montant>>(
      "SELECT SUM(montant) FROM facture_taxes_appliquees WHERE facture_id = ? AND societe_id = ? AND code LIKE 'TVA%'",
      {f.id, f.societe_id});
  return {f.total_ht, tva.value_or(Montant{}), f.montant_retenues};
}

const char* REFUS_FORME =
    " : établissez la facture depuis la facturation e-MECeF, ou enregistrez la vente hors e-MECeF avec sa raison.";

}  // namespace

void verrouiller_vente_saisie(db::Connexion& c, int64_t ecriture_id) {
  verrous::verrouiller_jusqu_au_commit(c, "vente_saisie", {ecriture_id});
}

std::optional<int64_t> vente_saisie_de_la_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id) {
  auto r = db::premier<VenteSaisieReglee>(c, p, "facture_id = ? AND mode = ?", {facture_id, std::string("facture")});
  if (!r || !db::charger<Ecriture>(c, p, r->ecriture_id)) return std::nullopt;
  return r->ecriture_id;
}

VenteSaisieLue vente_saisie_a_regler(db::Connexion& c, const db::Portee& p, int64_t societe_id, int64_t ecriture_id) {
  auto e = db::charger<Ecriture>(c, p, ecriture_id);
  if (!e) return {std::nullopt, "Écriture introuvable."};
  const auto cl = cloture_dgi_du_mois(c, societe_id, static_cast<int>(e->date_ecriture.year()),
                                      static_cast<int>(static_cast<unsigned>(e->date_ecriture.month())));
  for (const auto& x : cl.ecarts)
    if (x.type == TypeEcart::ecriture_sans_facture && !x.facture && x.ecriture && x.ecriture->id == ecriture_id)
      return {*x.ecriture, ""};
  const std::string nom = "L'écriture " + nom_ecriture(*e);
  for (const auto& h : cl.hors_emecef)
    if (h.id == ecriture_id) return {std::nullopt, nom + " est déjà enregistrée hors e-MECeF."};
  return {std::nullopt, nom + " n'est pas une vente saisie sans facture dans la clôture DGI de " +
                            nom_du_mois(e->date_ecriture) + " : elle est déjà réglée, ou une facture la porte."};
}

FactureDeVenteSaisie preparer_facture_de_vente_saisie(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                      const EcritureVente& vente, ParametresFacturation& parametres,
                                                      std::optional<int64_t> utilisateur_id) {
  const std::string nom = "L'écriture " + nom_ecriture(vente.numero_validation, vente.numero);
  const auto& m = vente.montants;
  if (m.ht <= Montant{} || m.tva < Montant{} || m.aib < Montant{})
    return {std::nullopt, nom + " n'a pas les montants d'une vente (HT, TVA et AIB au crédit)" + REFUS_FORME};
  auto ecriture = db::charger<Ecriture>(c, p, vente.id);
  if (!ecriture) return {std::nullopt, "Écriture introuvable."};
  const auto comptes_tva =
      ids_de(c, "SELECT compte_tva_id FROM groupes_fiscaux WHERE societe_id = ? AND compte_tva_id IS NOT NULL", societe_id);
  const auto comptes_aib = ids_de(c, "SELECT compte_id FROM aib_taux WHERE societe_id = ? AND compte_id IS NOT NULL", societe_id);
  std::vector<Mouvement> ventes;
  std::optional<Compte> client;
  for (const auto& mv : mouvements_de(c, p, *ecriture)) {
    const auto& n = mv.compte.numero;
    if (n.rfind("4471", 0) == 0 || comptes_aib.count(mv.compte.id) || n.rfind("443", 0) == 0 ||
        comptes_tva.count(mv.compte.id) || mv.solde == Montant{})
      continue;  // the VAT and AIB are the closure's sums
    if (n.rfind("70", 0) == 0) {
      if (mv.solde >= Montant{}) return {std::nullopt, nom + " débite le compte de ventes " + n + REFUS_FORME};
      ventes.push_back(mv);
    } else if (client || mv.solde < Montant{}) {
      return {std::nullopt, nom + " mouvemente d'autres comptes qu'un client débité et ses comptes de ventes, de TVA et "
                                  "d'AIB" + REFUS_FORME};
    } else {
      client = mv.compte;
    }
  }
  if (!client) return {std::nullopt, nom + " ne débite aucun compte de client" + REFUS_FORME};

  const std::string code_groupe = m.tva == Montant{} ? "A" : "B";
  auto groupe = db::premier<GroupeFiscal>(c, p, "code = ?", {code_groupe});
  if (!groupe) return {std::nullopt, "Le groupe de taxation " + code_groupe + " manque (Groupes de taxes)."};
  auto moyen = c.scalaire<std::optional<int64_t>>("SELECT id FROM emecef_payment_type WHERE code_api = ?",
                                                  {code_paiement(client->numero)});

  Facture f;
  f.societe_id = societe_id;
  f.numero_interne = generer_prochain_numero(c, p, parametres, "facture", static_cast<int>(vente.date.year()));
  f.mode_facturation = "emecef";
  f.type_facture = "facture";
  f.type_emcef = "FV";
  f.statut = "validee";
  f.valide_le = maintenant_utc();
  f.date_facture = vente.date;
  f.compte_client_id = client->id;
  // A cash or bank account debited names no customer: the sale was made to a walk-in one.
  f.client_nom = client->numero.rfind('5', 0) == 0 ? std::string("Client comptant") : client->libelle;
  if (client->ifu && !client->ifu->empty()) f.client_ifu = client->ifu;
  f.emecef_moyen_paiement_id = moyen;
  f.created_by_id = utilisateur_id;
  f.observations = "Normalisation de l'écriture " + nom_ecriture(vente.numero_validation, vente.numero) + " du " + date_fr(vente.date) +
                   (vente.numero_piece.empty() ? std::string() : " (pièce " + vente.numero_piece + ")") + ".";
  db::inserer(c, p, f);
  // The VAT shared between the sales accounts in proportion to their HT, the rest on the last.
  Montant tva_restante = m.tva;
  for (std::size_t i = 0; i < ventes.size(); ++i) {
    const Montant ht = Montant{} - ventes[i].solde;
    const Montant tva = i + 1 == ventes.size()
                            ? tva_restante
                            : Montant::depuis_centimes(static_cast<int64_t>(static_cast<__int128>(m.tva.centimes()) *
                                                                            ht.centimes() / m.ht.centimes()));
    tva_restante -= tva;
    LigneFacture l;
    l.facture_id = f.id;
    l.ordre = static_cast<int>(i);
    l.libelle = vente.libelle.empty() ? ventes[i].compte.libelle : vente.libelle;
    l.compte_produit_id = ventes[i].compte.id;
    l.montant_ttc_ligne = ht + tva;
    l.groupe_fiscal_id = groupe->id;
    l.taux_tva_applique = groupe->taux;
    db::inserer(c, p, l);
  }
  // The AIB rate whose amount is the entry's (none without AIB).
  std::vector<std::optional<std::string>> codes_aib{std::nullopt};
  if (m.aib != Montant{}) {
    codes_aib.clear();
    for (const auto& a : db::lister<AIBTaux>(c, p, "actif = ?", {true}, "ordre_affichage, id"))
      if (a.code.rfind("AIB_", 0) == 0) codes_aib.push_back(a.code.substr(4));
  }
  TotauxHtTvaAib calcules;
  for (const auto& code : codes_aib) {
    f.emecef_aib_code = code;
    calculer_totaux(c, p, f);
    calcules = totaux_dgi(c, f);
    if (calcules == m) break;
  }
  if (calcules != m)
    return {std::nullopt, "La DGI calculerait pour cette vente " + montants_texte(calcules) + ", l'écriture porte " +
                              montants_texte(m) + " : la facture ne réglerait pas l'écart" + REFUS_FORME};

  c.executer("DELETE FROM ventes_saisies_reglees WHERE societe_id = ? AND ecriture_id = ?", {societe_id, vente.id});
  VenteSaisieReglee r;
  r.ecriture_id = vente.id;
  r.mode = "facture";
  r.facture_id = f.id;
  r.cree_par_id = utilisateur_id;
  db::inserer(c, p, r);
  return {f, ""};
}

std::optional<std::string> enregistrer_hors_emecef(db::Connexion& c, const db::Portee& p, int64_t ecriture_id,
                                                   const std::string& raison, std::optional<int64_t> utilisateur_id) {
  const auto texte = sans_blancs(raison);
  if (texte.empty()) return "Le champ « Raison » est obligatoire : dites pourquoi cette vente reste hors e-MECeF.";
  std::size_t caracteres = 0;
  for (unsigned char o : texte) caracteres += (o & 0xC0) != 0x80;
  if (caracteres > RAISON_MAX) return "Le champ « Raison » dépasse 500 caractères.";
  auto e = db::charger<Ecriture>(c, p, ecriture_id);
  if (!e) return "Écriture introuvable.";
  c.executer("DELETE FROM ventes_saisies_reglees WHERE societe_id = ? AND ecriture_id = ?", {e->societe_id, ecriture_id});
  VenteSaisieReglee r;
  r.ecriture_id = ecriture_id;
  r.mode = "hors_emecef";
  r.raison = texte;
  r.cree_par_id = utilisateur_id;
  db::inserer(c, p, r);
  return std::nullopt;
}

}  // namespace sorvane::facturation
