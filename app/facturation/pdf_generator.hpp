// The printed documents of a sale: the A4 invoice (stored with the uploads and attached to the
// sale entry) and the receipt (58 mm, 80 mm or A4, made on each request, never stored), with
// what they share: the stored file's name, the text of an amount, the colour of the documents
// and the "TEST" watermarks of documents normalised in the service's test mode. Built on
// app/pdf/moteur.hpp; no shared state, so two requests may print at once.
//
// Every text taken from the data is escaped before it enters paragraph mark-up: it prints as
// typed ("<&>" included), and a line break typed in it becomes one blank.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/facturation/models.hpp"
#include "app/models_societe/societe.hpp"
#include "app/web/application.hpp"

namespace sorvane::facturation {

// The amount with two decimals (rounded from the double, ties to even), a plain space between
// thousands and a decimal comma, then a space and `devise` when given: 1234.5 → "1 234,50",
// with "XOF" → "1 234,50 XOF"; 0.125 → "0,12"; -1500 → "-1 500,00".
std::string _fmt_montant(double valeur, const std::string& devise = "");

// The stored A4 file's name: libelle_type "_" numero_interne ".pdf", spaces made "_" and "/"
// made "-": "Facture_FA-2025-00012.pdf".
std::string _nom_fichier_facture(const Facture& facture);

// The colour of the documents: the setting trimmed and lower-cased when it reads "#" and six
// hexadecimal digits, else "#1a365d" (the house colour).
std::string couleur_documents(const std::optional<std::string>& reglage);

// The receipt watermark's layout for a page: font size (the larger of 9 % of the width and
// 10 points), step between the diagonal lines (three font sizes) and the range of line
// indices drawn (from -ceil(n/2) to floor(n/2), n = floor(height / step) + 3).
struct FiligraneRecu {
  double taille_police = 0;
  double pas = 0;
  int premier = 0;
  int dernier = 0;
};
FiligraneRecu filigrane_recu(double largeur_page, double hauteur_page);

// A document as the generators print it, read once from the société's database.
struct FactureImprimee {
  struct Ligne {
    LigneFacture ligne;
    std::optional<std::string> groupe_code, groupe_taux;  // e-MECeF fiscal group, when the line has one
  };
  Facture facture;
  std::vector<Ligne> lignes;                  // by `ordre`
  std::vector<FactureTaxeAppliquee> taxes;    // as stored
  std::optional<std::string> code_dgi_origine;  // the credited invoice's DGI code
  std::optional<std::string> moyen_paiement;    // the e-MECeF payment method's label
};
FactureImprimee charger_facture_imprimee(db::Connexion& c, const db::Portee& p, const Facture& facture);

// The quantity as printed, the house way ("2.500" → "2,5", "3.000" → "3", "1500" → "1 500").
std::string quantite_imprimee(const std::string& quantite);
// A rate stored with three decimals, as printed with its sign ("18.000" → "18 %", "3.600" → "3,6 %").
std::string taux_imprime(const std::optional<std::string>& taux);
// A tax row's label on a document: its stored label, followed by its rate in brackets unless the
// label already shows a rate (the VAT rows: "TVA collectée (B — 18 %)") or the rate is nil (the
// specific tax, an amount of its own: never "(0 %)").
std::string libelle_taxe_imprime(const FactureTaxeAppliquee& t);
// A receipt line's label: whole when it has `tronc` characters or fewer, else its first characters
// and "…", at most `tronc` characters in all and no wider than `largeur` points in `police` at
// `taille` points, so that the "…" never wraps onto a line of its own.
std::string libelle_recu(const std::string& libelle, size_t tronc, const std::string& police, double taille,
                         double largeur);
// The receipt's estimated height in points for a thermal roll (lines counted as 1 at least).
double hauteur_recu_thermique(size_t nb_lignes, size_t nb_taxes, bool confirmee);

// The local path of the settings' logo under "logos_facturation" of the uploads, when one is
// set, is a bare file name and exists. `a_nettoyer` receives a temporary folder to remove
// once the document is built (on-line, where the file is fetched from the shared store).
std::optional<std::string> _chemin_logo_entreprise(const web::Application& app, db::Connexion& c,
                                                   const ParametresFacturation& parametres,
                                                   std::optional<std::string>& a_nettoyer);

// The bytes of the A4 invoice and of the receipt. `chemin_logo`: see _chemin_logo_entreprise;
// an unreadable logo is left out. Throws on a layout failure; writes nothing.
std::string pdf_facture_a4(const FactureImprimee& d, const ParametresFacturation& parametres, const Societe& societe,
                           const std::optional<std::string>& chemin_logo);
std::string generer_pdf_recu(const FactureImprimee& d, const ParametresFacturation& parametres, const Societe& societe,
                             const std::optional<std::string>& chemin_logo);

// Prints the A4 invoice of `facture`, stores it under "facturation/societe_<id>/<random>.pdf",
// then writes that path into the document's `pdf_chemin` (in memory and in its row, in the
// caller's transaction) and returns it. No commit. Nothing is changed when it throws; a file
// stored before a later rollback stays in the storage unreferenced, like a replaced one.
std::string generer_pdf_facture(const web::Application& app, db::Connexion& c, const db::Portee& p, Facture& facture,
                                const ParametresFacturation& parametres, const Societe& societe);

}  // namespace sorvane::facturation
