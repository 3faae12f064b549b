#include "app/facturation/models.hpp"

#include "app/securite/fernet.hpp"

namespace sorvane::facturation {

const std::vector<std::string>& STATUTS_EMECEF() {
  static const std::vector<std::string> v{"non_applicable", "en_attente", "confirmee", "annulee", "echec_reseau",
                                          "refusee",        "a_verifier"};
  return v;
}
const std::vector<std::string>& TYPES_FACTURE() {
  static const std::vector<std::string> v{"proforma", "facture", "avoir"};
  return v;
}
const std::vector<std::string>& TYPES_EMCEF() {
  static const std::vector<std::string> v{"FV", "EV", "FA", "EA"};
  return v;
}
const std::vector<std::string>& TYPES_PRODUIT_CATALOGUE() {
  static const std::vector<std::string> v{"stock", "prestation"};
  return v;
}
const std::vector<std::string>& CODES_GROUPES_FISCAUX() {
  static const std::vector<std::string> v{"A", "B", "C", "D", "E", "F"};
  return v;
}

bool Facture::necessite_emecef() const {
  if (type_facture == "proforma") return false;
  return mode_facturation == "emecef" && (emecef_statut == "non_applicable" || emecef_statut == "echec_reseau");
}

std::string Facture::libelle_type() const {
  if (type_facture == "proforma") return "Proforma";
  if (type_facture == "facture") return "Facture";
  if (type_facture == "avoir") return "Avoir";
  return type_facture;
}

std::string Facture::libelle_type_complet() const {
  return est_export() ? libelle_type() + " à l'exportation" : libelle_type();
}

std::optional<std::string> ParametresFacturation::emecef_token() const {
  return fernet::dechiffrer_jeton(emecef_token_chiffre);
}

void ParametresFacturation::emecef_token(const std::optional<std::string>& jeton_clair) {
  emecef_token_chiffre = fernet::chiffrer_jeton(jeton_clair);
}

bool ParametresFacturation::emecef_configure() const {
  auto j = emecef_token();
  return j && !j->empty();
}

Decimal LigneFacture::total_ht_brut() const {
  return Decimal::lire_ou_zero(quantite) * Decimal::depuis_montant(prix_unitaire_ht);
}

Decimal LigneFacture::calculer_total_ht() const {
  auto brut = total_ht_brut();
  auto remise = Decimal::lire_ou_zero(remise_pourcentage);
  if (remise.est_zero()) return brut;
  return brut * (Decimal(1) - remise / Decimal(100));
}

Decimal ProduitCatalogue::prix_ttc_avec_remise() const {
  auto prix = Decimal::depuis_montant(prix_ttc_sans_remise);
  auto remise = Decimal::lire_ou_zero(remise_pourcentage_defaut);
  if (remise.est_zero()) return prix;
  return prix * (Decimal(1) - remise / Decimal(100));
}

const db::Table<Facture>& Facture::table() {
  using F = Facture;
  static const db::Table<F> t{"factures", db::Tenant::societe("societe_id"), {
      db::cle("id", &F::id),
      db::colonne("societe_id", &F::societe_id).non_nul().reference("societes"),
      db::colonne("numero_interne", &F::numero_interne).texte(50).non_nul(),
      db::colonne("type_facture", &F::type_facture).texte(10).non_nul(),
      db::colonne("mode_facturation", &F::mode_facturation).texte(10).non_nul(),
      db::colonne("reference_interne", &F::reference_interne).texte(100),
      db::colonne("date_facture", &F::date_facture).non_nul(),
      db::colonne("date_echeance", &F::date_echeance),
      db::colonne("devise", &F::devise).texte(10).non_nul(),
      db::colonne("compte_client_id", &F::compte_client_id).non_nul().reference("comptes"),
      db::colonne("client_nom", &F::client_nom).texte(200).non_nul(),
      db::colonne("client_ifu", &F::client_ifu).texte(50),
      db::colonne("client_rccm", &F::client_rccm).texte(50),
      db::colonne("client_adresse", &F::client_adresse),
      db::colonne("client_contact", &F::client_contact).texte(100),
      db::colonne("statut", &F::statut).texte(20).non_nul(),
      db::colonne("total_ht", &F::total_ht),
      db::colonne("total_taxes", &F::total_taxes),
      db::colonne("total_ttc", &F::total_ttc),
      db::colonne("montant_retenues", &F::montant_retenues),
      db::colonne("net_a_payer", &F::net_a_payer),
      db::colonne("facture_origine_id", &F::facture_origine_id).reference("factures"),
      db::colonne("type_emcef", &F::type_emcef).texte(2),
      db::colonne("emecef_moyen_paiement_id", &F::emecef_moyen_paiement_id).reference("emecef_payment_type"),
      db::colonne("emecef_aib_code", &F::emecef_aib_code).texte(1),
      db::colonne("emecef_statut", &F::emecef_statut).texte(20).non_nul(),
      db::colonne("emecef_uid", &F::emecef_uid).texte(40),
      db::colonne("emecef_code_dgi", &F::emecef_code_dgi).texte(40),
      db::colonne("emecef_qrcode", &F::emecef_qrcode),
      db::colonne("emecef_counters", &F::emecef_counters).texte(30),
      db::colonne("emecef_nim", &F::emecef_nim).texte(20),
      db::colonne("emecef_datetime_dgi", &F::emecef_datetime_dgi).texte(25),
      db::colonne("emecef_mode_utilise", &F::emecef_mode_utilise).texte(10),
      db::colonne("emecef_erreur_message", &F::emecef_erreur_message),
      db::colonne("emecef_envoyee_le", &F::emecef_envoyee_le),
      db::colonne("emecef_confirmation_envoyee_le", &F::emecef_confirmation_envoyee_le),
      db::colonne("emecef_premiere_confirmation_le", &F::emecef_premiere_confirmation_le),
      db::colonne("emecef_total_dgi", &F::emecef_total_dgi),
      db::colonne("emecef_tva_dgi", &F::emecef_tva_dgi),
      db::colonne("emecef_aib_dgi", &F::emecef_aib_dgi),
      db::colonne("conforme_dgi_sans_emecef", &F::conforme_dgi_sans_emecef).non_nul(),
      db::colonne("ecriture_id", &F::ecriture_id).reference("ecritures"),
      db::colonne("pdf_chemin", &F::pdf_chemin).texte(500),
      db::colonne("observations", &F::observations),
      db::colonne("created_by_id", &F::created_by_id),
      db::colonne("created_at", &F::created_at),
      db::colonne("valide_le", &F::valide_le),
      db::colonne("emise_par", &F::emise_par).texte(3),
  }, {
      // The monthly closure of the DGI and the books reads a month of documents, the documents
      // behind the month's entries, and those whose confirmation left during the month.
      {"ix_factures_date", {"societe_id", "date_facture"}},
      {"ix_factures_ecriture", {"ecriture_id"}, false, "ecriture_id IS NOT NULL"},
      {"ix_factures_confirmation", {"societe_id", "emecef_confirmation_envoyee_le"}, false,
       "emecef_confirmation_envoyee_le IS NOT NULL"},
  }, {{"uq_facture_societe_numero", {"societe_id", "numero_interne"}}}};
  return t;
}

const db::Table<LigneFacture>& LigneFacture::table() {
  using L = LigneFacture;
  static const db::Table<L> t{"lignes_facture", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
      db::colonne("facture_id", &L::facture_id).non_nul().reference("factures"),
      db::colonne("ordre", &L::ordre).non_nul(),
      db::colonne("libelle", &L::libelle).texte(300).non_nul(),
      db::colonne("quantite", &L::quantite).texte(20).non_nul(),
      db::colonne("prix_unitaire_ht", &L::prix_unitaire_ht).non_nul(),
      db::colonne("remise_pourcentage", &L::remise_pourcentage).texte(10),
      db::colonne("compte_produit_id", &L::compte_produit_id).non_nul().reference("comptes"),
      db::colonne("produit_catalogue_id", &L::produit_catalogue_id).reference("produits_catalogue"),
      db::colonne("ligne_origine_id", &L::ligne_origine_id).reference("lignes_facture"),
      db::colonne("groupe_fiscal_id", &L::groupe_fiscal_id).reference("groupes_fiscaux"),
      db::colonne("taux_tva_applique", &L::taux_tva_applique).texte(10),
      db::colonne("montant_ttc_ligne", &L::montant_ttc_ligne),
      db::colonne("ts_montant", &L::ts_montant),
      db::colonne("total_ht", &L::total_ht),
  }, {{"ix_lignes_facture_facture", {"facture_id"}}}};
  return t;
}

const db::Table<FactureTaxeAppliquee>& FactureTaxeAppliquee::table() {
  using T = FactureTaxeAppliquee;
  static const db::Table<T> t{"facture_taxes_appliquees", db::Tenant::societe("societe_id"), {
      db::cle("id", &T::id),
      db::colonne("societe_id", &T::societe_id).non_nul().reference("societes"),
      db::colonne("facture_id", &T::facture_id).non_nul().reference("factures"),
      db::colonne("groupe_taxe_id", &T::groupe_taxe_id).reference("groupes_taxes"),
      db::colonne("code", &T::code).texte(30).non_nul(),
      db::colonne("libelle", &T::libelle).texte(100).non_nul(),
      db::colonne("taux_applique", &T::taux_applique).texte(10).non_nul(),
      db::colonne("est_retenue", &T::est_retenue).non_nul(),
      db::colonne("compte_id", &T::compte_id).reference("comptes"),
      db::colonne("montant", &T::montant),
  }, {{"ix_facture_taxes_facture", {"facture_id"}}}};
  return t;
}

const db::Table<ParametresFacturation>& ParametresFacturation::table() {
  using P = ParametresFacturation;
  static const db::Table<P> t{"parametres_facturation", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul(),
      db::colonne("emecef_actif", &P::emecef_actif).non_nul(),
      db::colonne("emecef_token", &P::emecef_token_chiffre),
      db::colonne("emecef_mode", &P::emecef_mode).texte(10).non_nul(),
      // Settings made before the addresses were kept get the published ones.
      db::colonne("emecef_url_test", &P::emecef_url_test).texte(200).defaut(std::string(URL_EMECEF_TEST_PUBLIEE)),
      db::colonne("emecef_url_production", &P::emecef_url_production).texte(200)
          .defaut(std::string(URL_EMECEF_PRODUCTION_PUBLIEE)),
      db::colonne("emecef_identifiant_contribuable", &P::emecef_identifiant_contribuable).texte(50),
      db::colonne("emecef_nim", &P::emecef_nim).texte(20),
      db::colonne("conforme_dgi_benin_sans_emecef", &P::conforme_dgi_benin_sans_emecef).non_nul(),
      db::colonne("journal_vente_id", &P::journal_vente_id),
      db::colonne("couleur_principale", &P::couleur_principale).texte(7),
      db::colonne("logo_entreprise", &P::logo_entreprise).texte(500),
      db::colonne("format_recu", &P::format_recu).texte(10).non_nul(),
      db::colonne("conditions_paiement", &P::conditions_paiement),
      db::colonne("observations_defaut", &P::observations_defaut),
      db::colonne("mentions_legales", &P::mentions_legales),
      db::colonne("prefixe_facture", &P::prefixe_facture).texte(20),
      db::colonne("prefixe_proforma", &P::prefixe_proforma).texte(20),
      db::colonne("prefixe_avoir", &P::prefixe_avoir).texte(20),
      db::colonne("prochain_numero_facture", &P::prochain_numero_facture).non_nul(),
      db::colonne("prochain_numero_proforma", &P::prochain_numero_proforma).non_nul(),
      db::colonne("prochain_numero_avoir", &P::prochain_numero_avoir).non_nul(),
      db::colonne("format_numerotation", &P::format_numerotation).texte(50),
      db::colonne("delai_echeance_jours", &P::delai_echeance_jours).non_nul(),
      db::colonne("created_at", &P::created_at),
      db::colonne("updated_at", &P::updated_at),
  }, {}, {{"uq_parametres_facturation_societe", {"societe_id"}}}};
  return t;
}

const db::Table<ProduitCatalogue>& ProduitCatalogue::table() {
  using P = ProduitCatalogue;
  static const db::Table<P> t{"produits_catalogue", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul(),
      db::colonne("type_produit", &P::type_produit).texte(12).non_nul(),
      db::colonne("produit_stock_id", &P::produit_stock_id).reference("produits"),
      db::colonne("point_vente_id", &P::point_vente_id),
      db::colonne("libelle", &P::libelle).texte(200).non_nul(),
      db::colonne("groupe_fiscal_id", &P::groupe_fiscal_id).reference("groupes_fiscaux"),
      db::colonne("prix_ttc_sans_remise", &P::prix_ttc_sans_remise).non_nul(),
      db::colonne("remise_pourcentage_defaut", &P::remise_pourcentage_defaut).texte(10),
      db::colonne("compte_produit_id", &P::compte_produit_id).reference("comptes"),
      db::colonne("actif", &P::actif).non_nul(),
      db::colonne("created_at", &P::created_at),
      db::colonne("updated_at", &P::updated_at),
  }, {}, {{"uq_catalogue_produit_stock", {"produit_stock_id"}}}};
  return t;
}

const db::Table<EmcefPaymentType>& EmcefPaymentType::table() {
  using E = EmcefPaymentType;
  static const db::Table<E> t{"emecef_payment_type", db::Tenant::aucun(), {
      db::cle("id", &E::id),
      db::colonne("code_api", &E::code_api).texte(20).non_nul().unique(),
      db::colonne("label_affiche", &E::label_affiche).texte(60).non_nul(),
      db::colonne("actif", &E::actif).non_nul(),
      db::colonne("ordre_affichage", &E::ordre_affichage),
  }};
  return t;
}

const db::Table<GroupeTaxe>& GroupeTaxe::table() {
  using G = GroupeTaxe;
  static const db::Table<G> t{"groupes_taxes", db::Tenant::societe("societe_id"), {
      db::cle("id", &G::id),
      db::colonne("societe_id", &G::societe_id).non_nul().reference("societes"),
      db::colonne("code", &G::code).texte(30).non_nul(),
      db::colonne("libelle", &G::libelle).texte(100).non_nul(),
      db::colonne("taux", &G::taux).texte(10).non_nul(),
      db::colonne("compte_id", &G::compte_id).reference("comptes"),
      db::colonne("est_retenue", &G::est_retenue).non_nul(),
      db::colonne("cochee_par_defaut", &G::cochee_par_defaut).non_nul(),
      db::colonne("actif", &G::actif).non_nul(),
      db::colonne("code_categorie_emecef", &G::code_categorie_emecef).texte(10),
      db::colonne("ordre_affichage", &G::ordre_affichage),
  }, {}, {{"uq_groupe_taxe_code", {"societe_id", "code"}}}};
  return t;
}

const db::Table<GroupeFiscal>& GroupeFiscal::table() {
  using G = GroupeFiscal;
  static const db::Table<G> t{"groupes_fiscaux", db::Tenant::societe("societe_id"), {
      db::cle("id", &G::id),
      db::colonne("societe_id", &G::societe_id).non_nul().reference("societes"),
      db::colonne("code", &G::code).texte(1).non_nul(),
      db::colonne("code_dgi", &G::code_dgi).texte(10).non_nul(),
      db::colonne("libelle", &G::libelle).texte(100).non_nul(),
      db::colonne("taux", &G::taux).texte(10).non_nul(),
      db::colonne("compte_tva_id", &G::compte_tva_id).reference("comptes"),
      db::colonne("actif", &G::actif).non_nul(),
      db::colonne("ordre_affichage", &G::ordre_affichage),
  }, {}, {{"uq_groupe_fiscal_code", {"societe_id", "code"}}}};
  return t;
}

const db::Table<AIBTaux>& AIBTaux::table() {
  using A = AIBTaux;
  static const db::Table<A> t{"aib_taux", db::Tenant::societe("societe_id"), {
      db::cle("id", &A::id),
      db::colonne("societe_id", &A::societe_id).non_nul().reference("societes"),
      db::colonne("code", &A::code).texte(20).non_nul(),
      db::colonne("libelle", &A::libelle).texte(100).non_nul(),
      db::colonne("taux", &A::taux).texte(10).non_nul(),
      db::colonne("compte_id", &A::compte_id).reference("comptes"),
      db::colonne("cochee_par_defaut", &A::cochee_par_defaut).non_nul(),
      db::colonne("actif", &A::actif).non_nul(),
      db::colonne("ordre_affichage", &A::ordre_affichage),
  }, {}, {{"uq_aib_taux_code", {"societe_id", "code"}}}};
  return t;
}

const db::Table<TaxeSpecifiqueParam>& TaxeSpecifiqueParam::table() {
  using T = TaxeSpecifiqueParam;
  static const db::Table<T> t{"taxe_specifique_param", db::Tenant::societe("societe_id"), {
      db::cle("id", &T::id),
      db::colonne("societe_id", &T::societe_id).non_nul(),
      db::colonne("libelle", &T::libelle).texte(100).non_nul(),
      db::colonne("compte_id", &T::compte_id).reference("comptes"),
  }, {}, {{"uq_taxe_specifique_societe", {"societe_id"}}}};
  return t;
}

const db::Table<VenteSaisieReglee>& VenteSaisieReglee::table() {
  using V = VenteSaisieReglee;
  static const db::Table<V> t{"ventes_saisies_reglees", db::Tenant::societe("societe_id"), {
      db::cle("id", &V::id),
      db::colonne("societe_id", &V::societe_id).non_nul().reference("societes"),
      db::colonne("ecriture_id", &V::ecriture_id).non_nul().reference("ecritures"),
      db::colonne("mode", &V::mode).texte(12).non_nul(),
      db::colonne("facture_id", &V::facture_id).reference("factures"),
      db::colonne("raison", &V::raison).texte(500),
      db::colonne("cree_le", &V::cree_le),
      db::colonne("cree_par_id", &V::cree_par_id),
  }, {{"ix_ventes_saisies_reglees_facture", {"facture_id"}, false, "facture_id IS NOT NULL"}},
     {{"uq_ventes_saisies_reglees_ecriture", {"societe_id", "ecriture_id"}}}};
  return t;
}

std::vector<const db::TableBase*> tables_facturation() {
  return {&EmcefPaymentType::table(),  &GroupeTaxe::table(),     &GroupeFiscal::table(),
          &AIBTaux::table(),           &TaxeSpecifiqueParam::table(), &ProduitCatalogue::table(),
          &ParametresFacturation::table(), &Facture::table(),     &LigneFacture::table(),
          &FactureTaxeAppliquee::table(), &VenteSaisieReglee::table()};
}

}  // namespace sorvane::facturation
