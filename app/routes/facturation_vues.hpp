// What the views of the invoicing blueprint share beyond its lookups: reading the entry forms
// (numbers, dates, catalogue rows, credited rows), the document of the URL and its lock, the
// user who issues, the printing of an issued document, and the registration of the views that
// live in their own files (simple-mode entry, documents, settings and taxes, e-MECeF entry and
// pro forma emission, product library).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/facturation/emecef_flux.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/facturation/vente_engine.hpp"
#include "app/excel/classeur.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/routes/facturation.hpp"

namespace sorvane::routes::facturation_pages::vues {

// A refused post: its message, the form shown again, nothing written, no number consumed.
struct RefusSaisie {
  std::string message, categorie;
};

// An integer typed in a form (blanks around allowed); none when empty or not an integer.
std::optional<int64_t> entier(const std::string& texte);
// The posted text, none when empty.
std::optional<std::string> texte_ou_nul(const web::MultiDict& form, const std::string& cle);
// The text in lower case, accented letters included (UTF-8).
std::string minuscules(const std::string& texte);
// A number typed in a form, read the French way against `format`; none when empty. Throws
// RefusSaisie with the reader's message, which names the field by `libelle`.
std::optional<Decimal> nombre_saisi(const std::string& texte, const nombres::Format& format, const std::string& libelle);
// Discounts and tax rates of invoicing: percent from 0 to 100, kept with three decimals.
nombres::Format taux_facturation();
// Fields of an entry form; none when empty; throw RefusSaisie (French) when malformed.
std::optional<int64_t> id_saisi(const std::string& texte, const std::string& quoi);
std::optional<std::chrono::year_month_day> date_saisie(const std::string& texte);
std::chrono::year_month_day plus_jours(std::chrono::year_month_day d, int jours);
// What was posted to an entry form, for its script to put back in the fields after a refusal:
// a JSON object of each field's values in posted order (the CSRF token left out), escaped for a
// script element; "{}" when the request is no POST.
std::string saisie_pour_script(const web::Requete& req);
// The due-date delay of the settings: 60 days when it is 0.
int delai_echeance(const facturation::ParametresFacturation& pf);
// The due date of a posted document dated `date`: the « Échéance » typed by hand, else `date`
// plus the delay. The form proposes one (field echeance_proposee, kept up to date by its script
// as the date changes); posted unchanged, it was not typed, and the document's date decides.
// Throws RefusSaisie when the typed one is malformed.
std::chrono::year_month_day echeance_saisie(const web::MultiDict& form, std::chrono::year_month_day date,
                                            const facturation::ParametresFacturation& pf);
// The product library's URL for the entry forms' hint shown when the catalogue is empty
// (user/_sans_produit.html); null when the user may not open the library.
nlohmann::json url_bibliotheque(web::Contexte& ctx, int64_t societe_id);

// A kept catalogue row of an invoice or pro forma: the item (of the société, active or not), its
// position among the posted rows, the quantity (> 0), the discount (0 to 100) and the TS posted.
struct RangCatalogue {
  facturation::ProduitCatalogue fiche;
  int ordre = 0;
  Decimal quantite, remise;
  std::optional<Decimal> ts;
};
// Reads `ligne_fiche_id`, `ligne_quantite`, `ligne_remise` and, with `avec_ts`, `ligne_ts_montant`.
// Rows without an item, with an unknown item or with a quantity of 0 at three decimals (0,0004
// included) are skipped; a malformed or out-of-bounds quantity, discount (0 to 100) or TS,
// fewer quantities than ids, an item with a negative price, or rows whose prices add up to more
// than the largest amount refuse the post.
std::vector<RangCatalogue> lire_rangs_catalogue(db::Connexion& c, int64_t societe_id, const web::MultiDict& form,
                                                bool avec_ts);

// A kept row of a credit note: the origin line it credits, its position and the quantity (> 0).
struct RangAvoir {
  facturation::LigneFacture origine;
  int ordre = 0;
  Decimal quantite;
};
// Reads `avoir_ligne_id` and `avoir_quantite` against the creditable lines of the origin, in
// posted order: a row of quantity 0 (at three decimals) is skipped; a malformed quantity is
// refused; an unknown line gives "Ligne d'origine invalide."; more than is left (beyond
// 0.000001) gives the "maximum encore créditable" refusal.
// The line of a credit note for a credited row: the origin's label, unit price HT, accounts and
// item, the quantity credited, bound to the origin line. The mode's own fields are the caller's.
facturation::LigneFacture ligne_d_avoir(const RangAvoir& rang);
std::vector<RangAvoir> lire_rangs_avoir(const web::MultiDict& form, const std::map<int64_t, LigneCreditable>& creditables);

// The origin of a credit note, read under its lock until the transaction ends, so that two credit
// notes at once never credit more than was sold; none when not of the société. The caller's
// transaction must be open.
std::optional<facturation::Facture> origine_verrouillee(db::Connexion& c, int64_t societe_id, std::optional<int64_t> id);
std::map<int64_t, LigneCreditable> index_creditables(db::Connexion& c, const facturation::Facture& origine);

// The document of the URL in the société, any type and status; 404 otherwise.
facturation::Facture facture_ou_404(web::Contexte& ctx, int64_t societe_id);
web::Reponse vers_la_facture(web::Contexte& ctx, int64_t societe_id, int64_t facture_id);
// What a view of one document starts from: the société (refused to a user not allowed it), the
// document of the URL (404 when the société holds none such, or none that `admis` accepts), the
// société's invoicing settings (stored when missing, on a request that writes), and the connection
// and scope of its books. None, with the refusal flashed, when the société is refused: the caller
// sends the user to the dashboard. Every view of one document opens it here.
struct DocumentATraiter {
  Societe societe;
  facturation::Facture facture;
  facturation::ParametresFacturation parametres;
  db::Connexion& c;
  db::Portee p;
};
std::optional<DocumentATraiter> document_a_traiter(web::Contexte& ctx, int64_t societe_id,
                                                   bool (*admis)(const facturation::Facture&) = nullptr);
// Opens a transaction and re-reads the document under its emission lock: a second click waits
// for the first, then finds the state the first one left.
facturation::Facture facture_sous_verrou(db::Connexion& c, const db::Portee& p, int64_t facture_id);

// The page of the service's pending invoices, as messages name it (a link in them).
inline constexpr const char* PAGE_ATTENTES_DGI = "factures en attente à la DGI";
// The message of a sale the service left unnormalised because too many invoices wait there.
std::string message_bloquee_par_les_attentes(const facturation::Facture& f);

facturation::Operateur operateur_courant(web::Contexte& ctx);
facturation::Emetteur emetteur_courant(web::Contexte& ctx);
// The e-MECeF normalisation run by the engine for the current user.
facturation::Normalisation normalisation_emecef(web::Contexte& ctx, const facturation::ParametresFacturation& pf);

// Prints the A4 document, stores it, and attaches it to its entry, in the caller's transaction.
// The text of a printing failure, which never fails the sale; database errors pass through.
std::optional<std::string> imprimer_et_attacher(web::Contexte& ctx, facturation::Facture& f,
                                                const facturation::ParametresFacturation& pf, const Societe& societe);

// The document's type and number followed by `participe` agreeing with the type's gender:
// "Facture FA-1 normalisée", "Avoir AV-1 normalisé" (an avoir and a pro forma are masculine).
std::string document_accorde(const facturation::Facture& f, const std::string& participe);

// The missing accounts a posting left, as one warning; none when nothing is missing.
std::optional<std::string> message_comptes_manquants(const facturation::Facture& f, const std::vector<std::string>& manquants);
std::string joindre(const std::vector<std::string>& textes, const std::string& separateur);

// Every view of the blueprint: the société of the URL is the one entered (societe_active_required)
// and belongs to the user's cabinet; otherwise "Accès non autorisé" and the dashboard, or 403 for
// a page's script.
web::Vue vue_de_la_societe(web::Vue vue);

// The PDF of a list export in the house frame: the title paragraph "{titre} — {société}", a
// 4 mm space, then the table (header row dark, item rows striped, columns `droite` right-aligned)
// at `police` points with `marge` points above and below each cell. Texts are escaped by the caller.
struct ListePdf {
  std::string titre;                           // also the document's title
  std::vector<std::vector<pdf::Cellule>> rangs;  // the header row first
  std::vector<pdf::LargeurColonne> largeurs;
  double police = 8, marge = 5;
  int droite_de = 0, droite_a = 0;  // the right-aligned columns, inclusive
};
std::string pdf_liste(web::Contexte& ctx, const Societe& societe, ListePdf liste);
// The paragraph style of the wrapped cells of a list export.
const pdf::StyleParagraphe& style_cellule_liste();

// The document of an entry form: the société, type and mode, the dates, the currency, the client
// (a credit note takes its origin's client as the origin was issued: name, numbers, address,
// contact; never what is posted nor what the account holds since), the remarks (else the
// settings'), the payment method and the user who writes it. Throws RefusSaisie on a malformed
// payment method.
facturation::Facture document_saisi(web::Contexte& ctx, const facturation::ParametresFacturation& pf, const std::string& type,
                                    const std::string& mode, std::chrono::year_month_day date,
                                    std::chrono::year_month_day echeance, const Compte& client,
                                    const std::optional<facturation::Facture>& origine);

// The single sheet of a list workbook, its header row written (bold white on the dark fill).
excel::Feuille& feuille_liste(excel::Classeur& classeur, const std::string& titre, const std::vector<std::string>& entetes);

// Registration of the views kept in their own files, in this order (the client lookup of the
// entry forms is registered between the settings and the e-MECeF entry).
void routes_saisie(web::Blueprint& bp, const std::string& base);        // facturation_saisie.cpp
void routes_documents(web::Blueprint& bp, const std::string& base);     // facturation_documents.cpp
void routes_parametres(web::Blueprint& bp, const std::string& base);    // facturation_parametres.cpp
void routes_emission(web::Blueprint& bp, const std::string& base);      // facturation_emission.cpp
void routes_bibliotheque(web::Blueprint& bp, const std::string& base);  // facturation_bibliotheque.cpp
void routes_cloture(web::Blueprint& bp, const std::string& base);       // facturation_cloture.cpp

}  // namespace sorvane::routes::facturation_pages::vues
