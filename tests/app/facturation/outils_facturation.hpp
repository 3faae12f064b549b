// A société file with what invoicing tests need: documents, lines, applied taxes, a sales
// journal, and the entry lines read back as (account, debit, credit) in centimes.
#pragma once

#include <tuple>

#include "app/facturation/depot.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {

using namespace sorvane::facturation;

class Facturation : public FichierSociete {
 protected:
  Facture facture(const std::string& numero, const std::string& type = "facture", const std::string& mode = "simple",
                  const Portee* portee = nullptr) {
    Facture f;
    f.numero_interne = numero;
    f.type_facture = type;
    f.mode_facturation = mode;
    f.statut = "validee";
    f.date_facture = 2024y / 3 / 15;
    f.compte_client_id = client_;
    f.client_nom = "Client <&>";
    db::inserer(c(), portee ? *portee : p, f);
    return f;
  }
  LigneFacture ligne(const Facture& f, int ordre, const std::string& libelle, int64_t compte) {
    LigneFacture l;
    l.facture_id = f.id;
    l.ordre = ordre;
    l.libelle = libelle;
    l.compte_produit_id = compte;
    return l;
  }
  FactureTaxeAppliquee taxe(const Facture& f, const std::string& code, const std::string& taux, bool retenue,
                            std::optional<int64_t> compte) {
    FactureTaxeAppliquee t;
    t.facture_id = f.id;
    t.code = code;
    t.libelle = code;
    t.taux_applique = taux;
    t.est_retenue = retenue;
    t.compte_id = compte;
    db::inserer(c(), p, t);
    return t;
  }
  ParametresFacturation parametres_avec_journal() {
    auto pf = parametres_facturation(c(), p, 1);
    pf.journal_vente_id = journal("VT", "ventes");
    enregistrer_parametres(c(), p, pf);
    return pf;
  }
  // Lines of the entry as (account, debit, credit) in centimes.
  std::vector<std::tuple<int64_t, int64_t, int64_t>> lignes_ecriture(int64_t ecriture_id) {
    std::vector<std::tuple<int64_t, int64_t, int64_t>> r;
    for (const auto& l : lignes_de_ecriture(c(), p, ecriture_id))
      r.emplace_back(l.compte_id, l.debit->centimes(), l.credit->centimes());
    return r;
  }
  void SetUp() override {
    FichierSociete::SetUp();
    if (IsSkipped()) return;
    client_ = compte("41110000");
  }
  int64_t client_ = 0;
};
}  // namespace sorvane::test_societe
