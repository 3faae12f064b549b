// A société file with what invoicing tests need: documents, lines, applied taxes, a sales
// journal, and the entry lines read back as (account, debit, credit) in centimes.
#pragma once

#include <tuple>

#include "app/facturation/depot.hpp"
#include "app/securite/fernet.hpp"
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
  // Settings with a token (under a key set for the test) and an IFU.
  ParametresFacturation parametres_emecef() {
    setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
    auto pf = parametres_facturation(c(), p, 1);
    pf.emecef_token(std::string("jeton"));
    pf.emecef_identifiant_contribuable = "3201234567890";
    enregistrer_parametres(c(), p, pf);
    return pf;
  }
  // The worked example: "Ciment" (B, 3 × 11 800, TS 2 340), "Prestation" (D, 3 × 666.50),
  // "Article exonéré" (A, 2 × 2.50), AIB B, paid in cash; totals computed (net 41 865).
  Facture facture_ciment(const std::string& numero = "FA-C") {
    assurer_donnees_fiscales_par_defaut(c(), p, 1);
    seed_moyens_paiement(c());
    auto f = facture(numero, "facture", "emecef");
    f.type_emcef = "FV";
    f.emecef_aib_code = "B";
    f.emecef_moyen_paiement_id = c().scalaire<int64_t>("SELECT id FROM emecef_payment_type WHERE code_api = 'ESPECES'");
    db::mettre_a_jour(c(), p, f);
    struct Src {
      const char* libelle;
      const char* groupe;
      const char* quantite;
      int64_t ttc;
      std::optional<int64_t> ts;
    };
    int ordre = 0;
    auto vente = [&](const std::string& numero) {
      auto existant = db::premier<Compte>(c(), p, "numero = ?", {numero});
      return existant ? existant->id : compte(numero);
    };
    const int64_t ventes[] = {vente("70100000"), vente("70600000")};
    for (const auto& s : {Src{"Ciment", "B", "3.000", 3540000, 234000}, Src{"Prestation", "D", "3.000", 199950, std::nullopt},
                          Src{"Article exonéré", "A", "2.000", 500, std::nullopt}}) {
      auto g = *db::premier<GroupeFiscal>(c(), p, "code = ?", {std::string(s.groupe)});
      auto l = ligne(f, ordre, s.libelle, ventes[ordre == 0 ? 0 : 1]);
      ++ordre;
      l.quantite = s.quantite;
      l.montant_ttc_ligne = m(s.ttc);
      l.groupe_fiscal_id = g.id;
      l.taux_tva_applique = g.taux;
      if (s.ts) l.ts_montant = m(*s.ts);
      db::inserer(c(), p, l);
    }
    calculer_totaux(c(), p, f);
    return f;
  }
  void SetUp() override {
    FichierSociete::SetUp();
    if (IsSkipped()) return;
    client_ = compte("41110000");
  }
  int64_t client_ = 0;
};
}  // namespace sorvane::test_societe
