/*
 * Lays out an invoice as an A4 document or as a receipt, and stores the A4 one. The database is
 * read first into a FactureImprimee, so the two layout functions work from that value, the
 * settings and the company without a connection. Each of them fills a Story from top to bottom
 * with small builders and hands it to construire_pdf, adding a watermark for a test invoice.
 * generer_pdf_facture wraps the A4 path: it finds the logo, renders, removes the temporary
 * directory, saves the bytes, then records their path in the invoice's row.
 */
#include "app/facturation/pdf_generator.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <cairo.h>
#include <glib.h>

#include "app/socle/chemins.hpp"
#include "app/facturation/depot.hpp"
#include "app/pdf/moteur.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/pdf/qr.hpp"
#include "app/societes/storage.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::facturation {

// Rounds to two decimals through printf, then regroups the text: 1234567.5 becomes "1234567.50",
// then "1 234 567,50", followed by the currency if one is given.
std::string _fmt_montant(double valeur, const std::string& devise) {
  char tampon[64];
  std::snprintf(tampon, sizeof tampon, "%.2f", valeur);
  std::string s(tampon);
  std::string signe;
  // The sign is set aside so that the grouping below counts digits only; left in place, -123 would
  // come out as "- 123,00".
  if (!s.empty() && s[0] == '-') {
    signe = "-";
    s.erase(0, 1);
  }
  auto point = s.find('.');
  std::string entiers = s.substr(0, point), decimales = s.substr(point + 1);
  std::string groupe;
  for (std::size_t i = 0; i < entiers.size(); ++i) {
    // A space goes in wherever the digits still to write are a multiple of three. For "1234567"
    // that is before index 1 (6 left) and index 4 (3 left).
    if (i > 0 && (entiers.size() - i) % 3 == 0) groupe += ' ';
    groupe += entiers[i];
  }
  std::string r = signe + groupe + "," + decimales;
  if (!devise.empty()) r += " " + devise;
  auto debut = r.find_first_not_of(" \t\r\n");
  auto fin = r.find_last_not_of(" \t\r\n");
  return debut == std::string::npos ? "" : r.substr(debut, fin - debut + 1);
}

// Slashes and spaces are common in document numbers; a slash left in would make a directory of
// what precedes it. "FA/2025 7" contributes "FA-2025_7" to the name.
std::string _nom_fichier_facture(const Facture& facture) {
  std::string nom = facture.libelle_type() + "_" + facture.numero_interne + ".pdf";
  std::replace(nom.begin(), nom.end(), ' ', '_');
  std::replace(nom.begin(), nom.end(), '/', '-');
  return nom;
}

// Gives a value in the form Couleur::hex is used with here, a # and six lower-case hex digits. "
// #1A365D " is trimmed and lowered to "#1a365d"; a missing, short or misspelt setting falls back
// to the default, so a bad colour does not stop a document from printing.
std::string couleur_documents(const std::optional<std::string>& reglage) {
  std::string c = reglage.value_or("");
  auto debut = c.find_first_not_of(" \t\r\n");
  auto fin = c.find_last_not_of(" \t\r\n");
  c = debut == std::string::npos ? "" : c.substr(debut, fin - debut + 1);
  bool bon = c.size() == 7 && c[0] == '#' &&
             std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
  if (!bon) return "#1a365d";
  std::transform(c.begin(), c.end(), c.begin(), [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
  return c;
}

// Sizes the repeated receipt watermark. An 80 mm by 120 mm page is about 226.8 by 340.2 points:
// the type is 20.4, the step 61.2, five whole steps fit, so n is 8 and the lines run from -4 to 4.
// The three extra steps carry the pattern past the top and bottom. The floor of 10 keeps the type
// legible on a narrow page and the step above zero.
FiligraneRecu filigrane_recu(double largeur_page, double hauteur_page) {
  FiligraneRecu f;
  f.taille_police = std::max(0.09 * largeur_page, 10.0);
  f.pas = 3 * f.taille_police;
  int n = static_cast<int>(std::floor(hauteur_page / f.pas)) + 3;
  f.premier = -static_cast<int>(std::ceil(n / 2.0));
  f.dernier = n / 2;
  return f;
}

}  // namespace sorvane::facturation

// ---------------------------------------------------------------- the printed documents


namespace sorvane::facturation {

using namespace sorvane::pdf;

namespace {

const Couleur GRIS{128 / 255.0, 128 / 255.0, 128 / 255.0};
const Couleur FILET_CLAIR = Couleur::hex("#e2e8f0");
const Couleur FILET_FIN = Couleur::hex("#cbd5e0");
const Couleur FOND_ALTERNE = Couleur::hex("#f7fafc");

// Works on whole UTF-8 characters, so accented letters are raised too, which a byte-wise toupper
// would not do. GLib allocates the result, hence the copy into a string before g_free.
std::string majuscules(const std::string& texte) {
  gchar* m = g_utf8_strup(texte.c_str(), static_cast<gssize>(texte.size()));
  std::string r(m ? m : "");
  g_free(m);
  return r;
}

// A text made only of blanks gives an empty string; this is tested first because find_last_not_of
// would find nothing either.
std::string sans_blancs_aux_bords(const std::string& s) {
  auto debut = s.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return "";
  return s.substr(debut, s.find_last_not_of(" \t\r\n") - debut + 1);
}

// The test behind the optional lines of both documents. Blanks count as content: a field holding
// one space is still printed with its label.
bool rempli(const std::optional<std::string>& s) { return s && !s->empty(); }

// A data text for paragraph mark-up: escaped, so that it prints as typed.
std::string x(const std::string& s) { return echapper_markup(s); }
// A null prints as nothing, so a value that may be missing can be put into mark-up without a test
// of its own.
std::string x(const std::optional<std::string>& s) { return echapper_markup(s.value_or("")); }

std::shared_ptr<Flowable> para(const std::string& markup, const StyleParagraphe& style) {
  return std::make_shared<Paragraphe>(markup, style);
}
// The height is given in millimetres and converted to points here, unlike the font sizes and the
// table paddings, which are written in points.
std::shared_ptr<Flowable> espace(double mm) { return std::make_shared<Espaceur>(0, mm * MM); }

StyleParagraphe style(std::string nom, std::string police, double taille, double interligne, Couleur couleur,
                      Alignement alignement = Alignement::gauche) {
  StyleParagraphe s;
  s.nom = std::move(nom);
  s.police = std::move(police);
  s.taille = taille;
  s.interligne = interligne;
  s.couleur = couleur;
  s.alignement = alignement;
  return s;
}

// For display only: the exact amount is held in hundredths, and the result goes to _fmt_montant,
// which rounds back to two decimals. Sums belong on Montant, before this conversion.
double montant_double(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

// "Ref. de fact. orig.: " line of a credit note of the service whose invoice was normalised.
std::optional<std::string> reference_origine(const FactureImprimee& d) {
  // Needs one of the two credit note types and a code on the original invoice; a credit note whose
  // original has no code prints no reference line.
  const auto& f = d.facture;
  if (!f.type_emcef || (*f.type_emcef != "FA" && *f.type_emcef != "EA") || !rempli(d.code_dgi_origine)) return std::nullopt;
  std::string code;
  for (char ch : *d.code_dgi_origine)
    if (ch != '-') code += ch;
  // The dashes are dropped first and the ends trimmed after, so blanks that stood next to an outer
  // dash go as well: "AB-CD- " gives "ABCD".
  return sans_blancs_aux_bords(code);
}

// The company's own identifier wins and the one in the invoicing settings only fills in for it.
// Both documents print the result through this function, so they cannot disagree.
std::optional<std::string> ifu_emetteur(const Societe& societe, const ParametresFacturation& parametres) {
  if (rempli(societe.ifu)) return societe.ifu;
  if (rempli(parametres.emecef_identifiant_contribuable)) return parametres.emecef_identifiant_contribuable;
  return std::nullopt;
}

// The seller by name only: a user's database id means nothing to the client holding the paper.
std::optional<std::string> ligne_vendeur(const Facture& f) {
  if (!f.emis_par_id) return std::nullopt;
  std::string nom = f.emis_par_nom_complet.value_or("");
  // On an all-blank name the search returns npos, and npos + 1 wraps to 0, so the erase empties
  // the string and the test below drops the line.
  nom.erase(nom.find_last_not_of(" \t\r\n") + 1);
  if (nom.empty()) return std::nullopt;
  return "Vendeur : " + nom;
}

}  // namespace

// Shortens an article label for the receipt. `tronc` counts the "…" too: with 18, a label of 19
// characters or more keeps at most 17 and gains the "…". A label within the limit comes back whole
// even if it is wider than `largeur`, and so does one that is not valid UTF-8, since the character
// steps below rely on valid text.
std::string libelle_recu(const std::string& libelle, size_t tronc, const std::string& police, double taille,
                         double largeur) {
  // Cut by characters, never inside one.
  if (!g_utf8_validate(libelle.c_str(), static_cast<gssize>(libelle.size()), nullptr) ||
      static_cast<size_t>(g_utf8_strlen(libelle.c_str(), -1)) <= tronc)
    return libelle;
  // Used to measure only; nothing is drawn on it.
  Canevas mesure;
  glong garde = static_cast<glong>(tronc) - 1;
  auto coupe = [&] {
    const char* fin = g_utf8_offset_to_pointer(libelle.c_str(), garde);
    return std::string(libelle.c_str(), fin) + "…";
  };
  // Wide letters fill the line before `tronc` characters: a "…" wrapped alone would read as a
  // line of its own, so the cut moves left until the label and its "…" fit one line.
  while (garde > 1 && mesure.largeur_texte(police, taille, coupe()) > largeur) --garde;
  return coupe();
}

namespace {

// Decides whether the security block is printed. Status and code are both required: a confirmation
// without its code has nothing to show, and a code without the confirmed status must not pass for
// a normalised invoice.
bool bloc_dgi(const Facture& f) { return f.emecef_statut == "confirmee" && rempli(f.emecef_code_dgi); }

// A logo scaled to fit a box (enlarged or reduced, keeping its proportions); nothing when the
// file cannot be read.
std::shared_ptr<Image> logo_dans(const std::optional<std::string>& chemin, double largeur, double hauteur) {
  if (!chemin) return nullptr;
  try {
    auto img = std::make_shared<Image>(*chemin);
    // An empty image would make the ratios below divide by zero.
    if (img->largeur_naturelle() <= 0 || img->hauteur_naturelle() <= 0) return nullptr;
    // The smaller ratio wins, so neither side overflows. A 200 by 100 image in a 90 by 36 box has
    // ratios 0.45 and 0.36 and is drawn 72 by 36.
    double r = std::min(largeur / img->largeur_naturelle(), hauteur / img->hauteur_naturelle());
    img->largeur_dessin = img->largeur_naturelle() * r;
    img->hauteur_dessin = img->hauteur_naturelle() * r;
    return img;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A text the encoder refuses costs the document its QR code and nothing more; callers must test
// for null before they place it.
std::shared_ptr<CodeQR> qr_ou_rien(const std::optional<std::string>& texte, double cote) {
  if (!rempli(texte)) return nullptr;
  try {
    return std::make_shared<CodeQR>(*texte, cote);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Text drawn through a transparency group, so that the watermark's alpha applies to it whole.
void texte_transparent(Canevas& cv, double taille, const std::string& texte, double y) {
  // Half the width to the left of x = 0 centres the text on the origin, so the caller must have
  // moved the origin to the watermark's centre beforehand.
  const double l = cv.largeur_texte("Helvetica-Bold", taille, texte);
  cv.texte("Helvetica-Bold", taille, Couleur{0.8, 0, 0}, -l / 2, y, texte);
}

// The order matters: move, rotate, open the group, draw, close it into the source, then paint once
// with the alpha. The group must be closed before the final restore, since cairo saves the state
// when one is pushed and restores it when it is popped.
void filigrane_a4(Canevas& cv) {
  cairo_t* cr = cv.cr();
  cairo_save(cr);
  // Centre of an A4 page, whatever the page's own size (y measured from the bottom edge).
  cairo_translate(cr, 297.6378, cv.hauteur_page - 420.9449);
  // In cairo's downward y axis a negative angle turns anticlockwise, so the text climbs from left
  // to right.
  cairo_rotate(cr, -G_PI / 4);
  cairo_push_group(cr);
  texte_transparent(cv, 60, "TEST — NON OFFICIEL", 0);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, 0.22);
  cairo_restore(cr);
}

// Unlike the A4 version, it takes its centre and its type size from the page itself, because a
// thermal receipt's height changes with its contents. The lines share one group, so they get the
// same alpha in a single paint.
void filigrane_recu_page(Canevas& cv) {
  const auto f = filigrane_recu(cv.largeur_page, cv.hauteur_page);
  cairo_t* cr = cv.cr();
  cairo_save(cr);
  cairo_translate(cr, cv.largeur_page / 2, cv.hauteur_page / 2);
  cairo_rotate(cr, -G_PI / 4);
  cairo_push_group(cr);
  // Line i of the rotated axes lies i steps "up" (y up in the page's own orientation).
  for (int i = f.premier; i <= f.dernier; ++i) texte_transparent(cv, f.taille_police, "TEST", -i * f.pas);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, 0.22);
  cairo_restore(cr);
}

// Zero is tested before rounding: 0.4 is not zero, so it is rounded to 0 and printed as a rate,
// not as the dash. Halves go to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14.
std::string remise_imprimee(const std::optional<std::string>& remise) {
  auto d = Decimal::lire_ou_zero(remise);
  if (d.est_zero()) return "—";
  return nombres::fmt_taux(d.arrondi(0, Arrondi::demi_pair));
}

// Both documents' totals: HT, each applied tax (withholdings too, as stored), TTC, net to pay.
std::vector<std::vector<Cellule>> lignes_totaux(const FactureImprimee& d) {
  const Facture& f = d.facture;
  std::vector<std::vector<Cellule>> totaux{{"Total HT", _fmt_montant(montant_double(f.total_ht), f.devise)}};
  for (const auto& t : d.taxes)
    totaux.push_back({libelle_taxe_imprime(t), _fmt_montant(montant_double(t.montant), f.devise)});
  totaux.push_back({"Total TTC", _fmt_montant(montant_double(f.total_ttc), f.devise)});
  totaux.push_back({"NET À PAYER", _fmt_montant(montant_double(f.net_a_payer), f.devise)});
  return totaux;
}

std::string date_ou_vide(const std::optional<std::chrono::year_month_day>& d) { return d ? date_fr(*d) : ""; }

}  // namespace

std::string quantite_imprimee(const std::string& quantite) {
  return nombres::fmt_nombre(Decimal::lire_ou_zero(quantite), 3);
}

// Keeps three decimals with halves rounded up, where a discount keeps none: 18.1235 becomes
// 18.124.
std::string taux_imprime(const std::optional<std::string>& taux) {
  return nombres::fmt_taux(Decimal::lire_ou_zero(taux).arrondi(3, Arrondi::demi_haut));
}

// The rate is added only when the label does not already show one. "TVA 18%" stays as it is, "TVA"
// at 18 gets its rate in brackets, and a tax with a zero rate, such as a fixed amount, keeps its
// bare label.
std::string libelle_taxe_imprime(const FactureTaxeAppliquee& t) {
  if (t.libelle.find('%') != std::string::npos || Decimal::lire_ou_zero(t.taux_applique).est_zero()) return t.libelle;
  return t.libelle + " (" + taux_imprime(t.taux_applique) + ")";
}

// Estimates the length of paper before layout, in millimetres turned into points on return. Three
// lines and two taxes, confirmed, give 55 + 16.5 + 8 + 35 + 45 + 25 = 184.5 mm. An invoice without
// lines is counted as having one. A block added to the receipt needs its height added here too.
double hauteur_recu_thermique(size_t nb_lignes, size_t nb_taxes, bool confirmee) {
  const double n = static_cast<double>(std::max<size_t>(nb_lignes, 1));
  const double mm = 55 + n * 5.5 + static_cast<double>(nb_taxes) * 4 + 35 + (confirmee ? 45 : 0) + 25;
  return std::max(mm, 120.0) * MM;
}

// Gathers what the two layouts print, with the reads limited to the scope `p` except for the
// payment types. A linked row that cannot be loaded leaves its field empty and the document goes
// without it.
FactureImprimee charger_facture_imprimee(db::Connexion& c, const db::Portee& p, const Facture& facture) {
  FactureImprimee d;
  d.facture = facture;
  for (auto& l : lignes_de_facture(c, p, facture.id)) {
    // Code and rate start empty and are set together, so a line with a code also had its group
    // loaded; lignes_a4 relies on this and tests the code alone.
    FactureImprimee::Ligne li{l, std::nullopt, std::nullopt};
    if (l.groupe_fiscal_id)
      if (auto g = db::charger<GroupeFiscal>(c, p, *l.groupe_fiscal_id)) {
        li.groupe_code = g->code;
        li.groupe_taux = g->taux;
      }
    d.lignes.push_back(std::move(li));
  }
  d.taxes = taxes_de_facture(c, p, facture.id);
  if (facture.facture_origine_id)
    if (auto o = db::charger<Facture>(c, p, *facture.facture_origine_id)) d.code_dgi_origine = o->emecef_code_dgi;
  if (facture.emecef_moyen_paiement_id)
    if (auto m = db::charger<EmcefPaymentType>(c, db::Portee::sans_filtre("moyens de paiement e-MECeF communs"),
                                              *facture.emecef_moyen_paiement_id))
      d.moyen_paiement = m->label_affiche;
  return d;
}

// Returns the logo's local path, or nothing if the setting is empty, not a bare name, or leads to
// no regular file. `a_nettoyer` receives the directory to delete when the file was fetched to a
// temporary place; the caller owns it and must keep it until the image has been read.
std::optional<std::string> _chemin_logo_entreprise(const web::Application& app, db::Connexion& c,
                                                   const ParametresFacturation& parametres,
                                                   std::optional<std::string>& a_nettoyer) {
  const std::string nom = parametres.logo_entreprise.value_or("");
  // A bare file name only: the setting never leads elsewhere in the uploads.
  if (nom.empty() || nom == "." || nom == ".." || nom.find_first_of("/\\") != std::string::npos ||
      nom.find('\0') != std::string::npos)
    return std::nullopt;
  auto local = storage_app::chemin_local_temporaire(app, c, "logos_facturation/" + nom);
  // Set before the file is checked, so that the caller can remove the directory even when no logo
  // is returned.
  if (local.est_temporaire) a_nettoyer = local.dossier_a_nettoyer;
  std::error_code ec;
  // The error_code form makes a failing check count as "no logo" instead of throwing.
  if (!local.chemin_local || !std::filesystem::is_regular_file(*local.chemin_local, ec)) return std::nullopt;
  return local.chemin_local;
}

// ---------------------------------------------------------------- A4 invoice

namespace {

// The paragraph styles of the A4 invoice; the labels take the document's colour.
struct StylesA4 {
  StyleParagraphe normal, petit, gros_titre, numero, ref_origine, etiquette, emis_par;
  // Built once per document, since the label style depends on the colour chosen in the settings.
  // White styles are meant for the coloured band and would vanish on plain paper.
  explicit StylesA4(const Couleur& principale)
      : normal(style("normal_fact", "Helvetica", 9, 12, NOIR)),
        petit(style("petit_fact", "Helvetica", 8, 11, GRIS)),
        gros_titre(style("gros_titre", "Helvetica-Bold", 20, 24, BLANC)),
        numero(style("num_fact", "Helvetica", 11, 11, BLANC)),
        ref_origine(style("ref_fact_orig", "Helvetica", 9, 11, BLANC)),
        etiquette(style("lbl", "Helvetica-Bold", 8, 11, principale)),
        emis_par(style("emis_par", "Helvetica", 8, 11, GRIS, Alignement::droite)) {}
};

// The coloured band: the document's type, its number, and the invoice it corrects.
std::shared_ptr<Tableau> bande_titre_a4(const FactureImprimee& d, const Couleur& principale, const StylesA4& st) {
  const Facture& f = d.facture;
  // The type is capitalised before it is escaped; the other way round, the entities that escaping
  // inserts would be capitalised too.
  Story titre{para(x(majuscules(f.libelle_type_complet())), st.gros_titre), para("N° " + x(f.numero_interne), st.numero)};
  if (auto ref = reference_origine(d)) titre.push_back(para("Ref. de fact. orig.: " + x(*ref), st.ref_origine));
  // A table of one cell, used for its background. Its 180 mm are the page's 210 less the two 15 mm
  // margins, the width the other full-width tables of the page share.
  auto bande = std::make_shared<Tableau>(std::vector<std::vector<Cellule>>{{Cellule(titre)}},
                                         std::vector<LargeurColonne>{180 * MM});
  bande->definir_style(StyleTableau({{"BACKGROUND", {0, 0}, {-1, -1}, principale},
                                     {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
                                     {"TOPPADDING", {0, 0}, {-1, -1}, 12.0},
                                     {"BOTTOMPADDING", {0, 0}, {-1, -1}, 12.0},
                                     {"RIGHTPADDING", {0, 0}, {-1, -1}, 10.0}}));
  return bande;
}

// Issuer, client and the invoice's dates and reference, side by side.
std::shared_ptr<Tableau> parties_a4(const Facture& f, const ParametresFacturation& parametres, const Societe& societe,
                                    const StylesA4& st) {
  // The three stories become the three cells of one row, so the tallest sets the height. Optional
  // lines are left out rather than printed empty, which closes the gap they would leave.
  Story vendeur{para("ÉMETTEUR", st.etiquette), para("<b>" + x(societe.raison_sociale) + "</b>", st.normal)};
  if (rempli(societe.adresse)) vendeur.push_back(para(x(societe.adresse), st.petit));
  if (rempli(societe.contacts)) vendeur.push_back(para(x(societe.contacts), st.petit));
  if (auto ifu = ifu_emetteur(societe, parametres)) vendeur.push_back(para("IFU : " + x(*ifu), st.petit));
  if (rempli(societe.registre_commerce)) vendeur.push_back(para("RCCM : " + x(societe.registre_commerce), st.petit));
  if (auto v = ligne_vendeur(f)) vendeur.push_back(para(x(*v), st.petit));

  Story client{para("CLIENT", st.etiquette), para("<b>" + x(f.client_nom) + "</b>", st.normal)};
  if (rempli(f.client_adresse)) client.push_back(para(x(f.client_adresse), st.petit));
  if (rempli(f.client_ifu)) client.push_back(para("IFU : " + x(f.client_ifu), st.petit));
  if (rempli(f.client_rccm)) client.push_back(para("RCCM : " + x(f.client_rccm), st.petit));
  if (rempli(f.client_contact)) client.push_back(para("Contact : " + x(f.client_contact), st.petit));

  Story meta{para("<b>Date de facture :</b> " + date_fr(f.date_facture), st.normal)};
  if (f.date_echeance) meta.push_back(para("<b>Échéance :</b> " + date_ou_vide(f.date_echeance), st.normal));
  if (rempli(f.reference_interne)) meta.push_back(para("<b>Référence :</b> " + x(f.reference_interne), st.normal));
  meta.push_back(para("<b>Devise :</b> " + x(f.devise), st.normal));

  // The columns add up to the usable width: 63 + 63 + 54 = 180 mm.
  auto haut = std::make_shared<Tableau>(std::vector<std::vector<Cellule>>{{Cellule(vendeur), Cellule(client), Cellule(meta)}},
                                        std::vector<LargeurColonne>{63 * MM, 63 * MM, 54 * MM});
  haut->definir_style(StyleTableau({{"VALIGN", {0, 0}, {-1, -1}, std::string("TOP")},
                                    {"BOTTOMPADDING", {0, 0}, {-1, -1}, 10.0},
                                    {"LINEBELOW", {0, 0}, {-1, 0}, Trait{0.5, FILET_CLAIR}}}));
  return haut;
}

// The invoice's lines, with its header repeated on each page: an e-MECeF invoice shows each
// line's tax group, another its discount.
std::shared_ptr<Tableau> lignes_a4(const FactureImprimee& d, bool emecef, const Couleur& principale, const StylesA4& st) {
  // Header, widths and cells are chosen by the same flag and must keep the same number and order
  // of columns. Both sets of widths make 180 mm: 62 + 16 + 30 + 32 + 40 and 70 + 18 + 32 + 20 +
  // 40.
  std::vector<std::vector<Cellule>> lignes;
  std::vector<LargeurColonne> largeurs;
  if (emecef) {
    lignes.push_back({"Désignation", "Qté", "Groupe fiscal", "Prix unit. HT", "Total HT"});
    largeurs = {62 * MM, 16 * MM, 30 * MM, 32 * MM, 40 * MM};
  } else {
    lignes.push_back({"Désignation", "Qté", "Prix unit. HT", "Remise", "Total HT"});
    largeurs = {70 * MM, 18 * MM, 32 * MM, 20 * MM, 40 * MM};
  }
  for (const auto& li : d.lignes) {
    const auto& l = li.ligne;
    // The label is a paragraph so that a long one wraps in its column; the other cells are plain
    // strings, set by the table's own font commands.
    Cellule designation(para(x(l.libelle), st.normal));
    std::string pu = _fmt_montant(montant_double(l.prix_unitaire_ht)), tot = _fmt_montant(montant_double(l.total_ht));
    if (emecef) {
      std::string groupe = li.groupe_code ? *li.groupe_code + " — " + taux_imprime(li.groupe_taux) : "—";
      lignes.push_back({designation, quantite_imprimee(l.quantite), groupe, pu, tot});
    } else {
      lignes.push_back({designation, quantite_imprimee(l.quantite), pu, remise_imprimee(l.remise_pourcentage), tot});
    }
  }
  // The final 1 is the number of header rows to repeat.
  auto t_lignes = std::make_shared<Tableau>(std::move(lignes), largeurs, 1);
  std::vector<Commande> cmd{{"BACKGROUND", {0, 0}, {-1, 0}, principale},
                            {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
                            {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
                            {"FONTSIZE", {0, 0}, {-1, -1}, 9.0},
                            {"ALIGN", {1, 0}, {-1, -1}, std::string("RIGHT")},
                            {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
                            {"TOPPADDING", {0, 0}, {-1, -1}, 6.0},
                            {"BOTTOMPADDING", {0, 0}, {-1, -1}, 6.0}};
  // Without lines, row 1 does not exist and the commands that start there would point outside the
  // table.
  if (!d.lignes.empty()) {
    // The white rows are left unpainted (the same on paper), so that a test document's
    // watermark stays visible through the lines; the tinted rows still lie over it.
    cmd.push_back({"ROWBACKGROUNDS", {0, 1}, {-1, -1}, std::vector<std::optional<Couleur>>{std::nullopt, FOND_ALTERNE}});
    // Separators run from the first line to the last but one. With a single line, row -2 is the
    // header, above the starting row 1, hence the test for two lines or more.
    if (d.lignes.size() > 1) cmd.push_back({"LINEBELOW", {0, 1}, {-1, -2}, Trait{0.5, FILET_CLAIR}});
  }
  // Added after the tests because it suits an empty invoice too: the last row is then the header,
  // which gets the closing rule.
  cmd.push_back({"LINEBELOW", {0, -1}, {-1, -1}, Trait{1, FILET_FIN}});
  t_lignes->definir_style(StyleTableau(std::move(cmd)));
  return t_lignes;
}

// The totals, the net to pay last, in the document's colour.
std::shared_ptr<Tableau> totaux_a4(const FactureImprimee& d, const Couleur& principale) {
  // The two 45 mm columns fill the 90 mm cell of mise_a_droite. General commands come first and
  // those for row -1 after them, so that the net's size 11 and padding 8 replace the 9 and 4 given
  // to the whole table.
  auto t_totaux = std::make_shared<Tableau>(lignes_totaux(d), std::vector<LargeurColonne>{45 * MM, 45 * MM});
  t_totaux->definir_style(StyleTableau({{"FONTSIZE", {0, 0}, {-1, -1}, 9.0},
                                        {"TOPPADDING", {0, 0}, {-1, -1}, 4.0},
                                        {"BOTTOMPADDING", {0, 0}, {-1, -1}, 4.0},
                                        {"ALIGN", {1, 0}, {1, -1}, std::string("RIGHT")},
                                        {"FONTNAME", {0, -1}, {-1, -1}, std::string("Helvetica-Bold")},
                                        {"FONTSIZE", {0, -1}, {-1, -1}, 11.0},
                                        {"TEXTCOLOR", {0, -1}, {-1, -1}, principale},
                                        {"TOPPADDING", {0, -1}, {-1, -1}, 8.0},
                                        {"LINEABOVE", {0, -1}, {-1, -1}, Trait{1, principale}}}));
  return t_totaux;
}

// One row of cells laid without padding, each placed by `regle` (ALIGN or VALIGN) at `valeur`.
std::shared_ptr<Tableau> rangee_sans_marge(std::vector<Cellule> cellules, std::vector<LargeurColonne> largeurs,
                                           const std::string& regle, const std::string& valeur) {
  // Zero paddings let the content use the full widths passed in; with the default ones a nested
  // table as wide as its cell would not fit.
  auto t = std::make_shared<Tableau>(std::vector<std::vector<Cellule>>{std::move(cellules)}, std::move(largeurs));
  t->definir_style(StyleTableau({{regle, {0, 0}, {-1, -1}, valeur},
                                 {"LEFTPADDING", {0, 0}, {-1, -1}, 0.0},
                                 {"RIGHTPADDING", {0, 0}, {-1, -1}, 0.0},
                                 {"TOPPADDING", {0, 0}, {-1, -1}, 0.0},
                                 {"BOTTOMPADDING", {0, 0}, {-1, -1}, 0.0}}));
  return t;
}

// A cell under the right half of the lines.
std::shared_ptr<Tableau> mise_a_droite(Cellule droite) {
  // The empty left cell does the work of an indent: 90 mm of nothing, then 90 mm of content,
  // ending flush with the 180 mm tables above.
  return rangee_sans_marge({Cellule(), std::move(droite)}, {90 * MM, 90 * MM}, "VALIGN", "TOP");
}

// The DGI's security block of a normalised invoice: its code, counters, NIM, time and QR code.
std::shared_ptr<Tableau> securite_dgi_a4(const Facture& f, const StylesA4& st) {
  // Call it only when bloc_dgi holds: the code is printed without a test, while counters, NIM and
  // time are checked one by one.
  Story securite{para("FACTURE NORMALISÉE — DGI BÉNIN", st.etiquette),
                 para("Code MECeF/DGI : <b>" + x(f.emecef_code_dgi) + "</b>", st.petit)};
  if (rempli(f.emecef_counters)) securite.push_back(para("Compteur : " + x(f.emecef_counters), st.petit));
  if (rempli(f.emecef_nim)) securite.push_back(para("NIM : " + x(f.emecef_nim), st.petit));
  if (rempli(f.emecef_datetime_dgi)) securite.push_back(para("Horodatage DGI : " + x(f.emecef_datetime_dgi), st.petit));
  // Stays an empty cell when there is no QR code, so that the row keeps the two columns its widths
  // and styles expect.
  Cellule qr;
  if (auto code = qr_ou_rien(f.emecef_qrcode, 28 * MM)) qr = Cellule(code);
  auto t = std::make_shared<Tableau>(std::vector<std::vector<Cellule>>{{Cellule(securite), qr}},
                                     std::vector<LargeurColonne>{140 * MM, 32 * MM});
  t->definir_style(StyleTableau({{"BOX", {0, 0}, {-1, -1}, Trait{0.5, FILET_CLAIR}},
                                 {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
                                 {"TOPPADDING", {0, 0}, {-1, -1}, 6.0},
                                 {"BOTTOMPADDING", {0, 0}, {-1, -1}, 6.0},
                                 {"LEFTPADDING", {0, 0}, {0, 0}, 8.0},
                                 {"ALIGN", {1, 0}, {1, 0}, std::string("RIGHT")}}));
  return t;
}

// The texts under the invoice, each when filled: observations, payment terms, legal mentions,
// who issued it.
void pied_a4(Story& story, const Facture& f, const ParametresFacturation& parametres, const StylesA4& st) {
  // Each block brings its own space before it, so a missing text leaves no gap.
  if (rempli(f.observations)) {
    story.push_back(espace(10));
    story.push_back(para("OBSERVATIONS", st.etiquette));
    story.push_back(para(x(f.observations), st.normal));
  }
  if (rempli(parametres.conditions_paiement)) {
    story.push_back(espace(6));
    story.push_back(para("CONDITIONS DE PAIEMENT", st.etiquette));
    story.push_back(para(x(parametres.conditions_paiement), st.petit));
  }
  if (rempli(parametres.mentions_legales)) {
    story.push_back(espace(6));
    story.push_back(para(x(parametres.mentions_legales), st.petit));
  }
  if (rempli(f.emise_par)) {
    story.push_back(espace(4));
    story.push_back(para("Émis par : " + x(f.emise_par), st.emis_par));
  }
}

}  // namespace

// Assembles the page in reading order and returns the PDF's bytes, writing nothing itself. The
// logo path may be missing or unreadable: the document then starts with the coloured band. An
// optional block pushes its space along with it, so the order of these calls is the layout.
std::string pdf_facture_a4(const FactureImprimee& d, const ParametresFacturation& parametres, const Societe& societe,
                           const std::optional<std::string>& chemin_logo) {
  const Facture& f = d.facture;
  const Couleur principale = Couleur::hex(couleur_documents(parametres.couleur_principale));
  const StylesA4 st(principale);
  const bool emecef = f.mode_facturation == "emecef";

  Story story;
  // The box is in points, not millimetres: 90 by 36 is about 32 by 13 mm.
  if (auto logo = logo_dans(chemin_logo, 90, 36)) {
    story.push_back(logo);
    story.push_back(espace(4));
  }
  story.push_back(bande_titre_a4(d, principale, st));
  story.push_back(espace(8));
  story.push_back(parties_a4(f, parametres, societe, st));
  story.push_back(espace(8));
  story.push_back(lignes_a4(d, emecef, principale, st));
  story.push_back(espace(8));
  story.push_back(mise_a_droite(Cellule(totaux_a4(d, principale))));
  if (emecef && rempli(d.moyen_paiement)) {
    story.push_back(espace(3));
    story.push_back(mise_a_droite(Cellule(para("Moyen de paiement : <b>" + x(d.moyen_paiement) + "</b>", st.petit))));
  }
  // Depends on the confirmation, not on `emecef`, which only chooses the columns and allows the
  // payment line.
  if (bloc_dgi(f)) {
    story.push_back(espace(8));
    story.push_back(securite_dgi_a4(f, st));
  }
  pied_a4(story, f, parametres, st);

  MiseEnPage mp;
  // The 15 mm margins give the 180 mm the tables are cut to; a change here means changing their
  // widths as well.
  mp.marge_gauche = mp.marge_droite = mp.marge_haut = mp.marge_bas = 15 * MM;
  mp.titre = f.libelle_type() + " " + f.numero_interne;
  DecorPage fond;
  // `fond` stays empty for an ordinary invoice. The page arguments are ignored, as the mark does
  // not depend on the page number.
  if (f.est_test_dgi()) fond = [](Canevas& cv, int, int) { filigrane_a4(cv); };
  return construire_pdf(mp, std::move(story), {}, fond);
}

// ---------------------------------------------------------------- receipt

std::string generer_pdf_recu(const FactureImprimee& d, const ParametresFacturation& parametres, const Societe& societe,
                             const std::optional<std::string>& chemin_logo) {
  // Same data as the A4 invoice on one of three papers. The format is settled first, and widths,
  // type sizes and label lengths follow from it, so that one body of code serves all three.
  const Facture& f = d.facture;
  struct Format {
    double largeur, marge, fs;
    size_t tronc;
  };
  const bool est_a4 = parametres.format_recu == "A4";
  // Page width, margin, type size and longest label go together. A setting other than "A4" or
  // "58mm", an unknown one included, gives the 80 mm roll.
  const Format fmt = est_a4 ? Format{210 * MM, 15 * MM, 9, 45}
                     : parametres.format_recu == "58mm" ? Format{58 * MM, 2 * MM, 6.5, 18}
                                                         : Format{80 * MM, 3 * MM, 7.5, 28};
  // What is left between the margins: 180 mm on A4, 74 mm on the 80 mm roll, 54 mm on the 58 mm
  // one. The table columns are fractions of it.
  const double utile = fmt.largeur - 2 * fmt.marge;
  // A roll has no fixed length, so the page is cut to the estimated contents. The confirmed status
  // alone reserves the room for the DGI block, even if the block is then left out for want of a
  // code.
  const double hauteur = est_a4 ? 297 * MM : hauteur_recu_thermique(d.lignes.size(), d.taxes.size(), f.emecef_statut == "confirmee");
  const Couleur principale = Couleur::hex(couleur_documents(parametres.couleur_principale));
  const double fs = fmt.fs;

  const auto centre_recu = style("centre_recu", "Helvetica", fs, fs + 2, NOIR, Alignement::centre);
  const auto normal_recu = style("normal_recu", "Helvetica", fs, fs + 2, NOIR);
  const auto petit_recu = style("petit_recu", "Helvetica", std::max(fs - 1, 5.5), fs + 1, GRIS);
  const auto gras_recu = style("gras_recu", "Helvetica-Bold", fs, fs + 2, NOIR);
  const auto titre_recu = style("titre_recu", "Helvetica-Bold", fs + 3, fs + 2, principale, Alignement::centre);
  const auto test_recu = style("test_recu", "Helvetica-Bold", fs, fs + 2, Couleur{1, 0, 0}, Alignement::centre);
  const auto lbl_secu_recu = style("lbl_secu_recu", "Helvetica-Bold", fs, fs + 2, principale, Alignement::centre);
  const auto lib_recu = style("lib_recu", "Helvetica", fs - 0.5, fs + 2, NOIR);
  // The rule is text, twenty dashes whatever the paper. A new paragraph is built at each call, so
  // no flowable is placed twice in the story.
  auto separateur = [&] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "— ";
    return para(s, petit_recu);
  };
  // A table of one centred cell, because an image or a QR code has no paragraph style to carry its
  // alignment.
  auto centre = [](std::shared_ptr<Flowable> f, double largeur) {
    return rangee_sans_marge({Cellule(Story{std::move(f)})}, {largeur}, "ALIGN", "CENTER");
  };

  Story story;
  if (auto logo = est_a4 ? logo_dans(chemin_logo, 40 * MM, 20 * MM) : logo_dans(chemin_logo, 28 * MM, 14 * MM)) {
    story.push_back(centre(logo, utile - 12));
    story.push_back(espace(2));
  }
  // A4 takes the large centred title in the document's colour; on a roll the name stays at body
  // size, in bold and to the left, where a long one wraps less.
  story.push_back(para(x(societe.raison_sociale), est_a4 ? titre_recu : gras_recu));
  if (rempli(societe.adresse)) story.push_back(para(x(societe.adresse), petit_recu));
  if (rempli(societe.contacts)) story.push_back(para(x(societe.contacts), petit_recu));
  if (auto ifu = ifu_emetteur(societe, parametres)) story.push_back(para("IFU : " + x(*ifu), petit_recu));
  if (rempli(societe.registre_commerce)) story.push_back(para("RCCM : " + x(societe.registre_commerce), petit_recu));
  if (auto v = ligne_vendeur(f)) story.push_back(para(x(*v), petit_recu));
  story.push_back(espace(3));
  story.push_back(separateur());
  story.push_back(para("REÇU — " + x(majuscules(f.libelle_type_complet())), est_a4 ? titre_recu : gras_recu));
  story.push_back(para("N° " + x(f.numero_interne), centre_recu));
  if (auto ref = reference_origine(d)) story.push_back(para("Ref. de fact. orig.: " + x(*ref), est_a4 ? centre_recu : petit_recu));
  story.push_back(para(date_fr(f.date_facture), centre_recu));
  // Says in words what the watermark shows, just under the date and before the client.
  if (f.est_test_dgi()) story.push_back(para("TEST — NON OFFICIEL", test_recu));
  story.push_back(separateur());
  story.push_back(espace(2));

  story.push_back(para("<b>Client :</b> " + x(f.client_nom), normal_recu));
  if (rempli(f.client_ifu)) story.push_back(para("IFU : " + x(f.client_ifu), petit_recu));
  if (rempli(f.client_contact)) story.push_back(para("Contact : " + x(f.client_contact), petit_recu));
  if (rempli(f.client_rccm)) story.push_back(para("RCCM : " + x(f.client_rccm), petit_recu));
  story.push_back(espace(2));

  std::vector<std::vector<Cellule>> lignes{{"Article", "Qté", "Total HT"}};
  // The article column less the table's default side paddings (6 points each).
  const double largeur_article = utile * 0.55 - 2 * 6;
  for (const auto& li : d.lignes) {
    const auto& l = li.ligne;
    // Font and size come from `lib_recu`, the style the label is printed in, so the measured width
    // is the printed one. The cut is made on the raw text and escaping follows, or it could fall
    // inside an entity and count its letters as characters.
    const auto libelle = libelle_recu(l.libelle, fmt.tronc, lib_recu.police, lib_recu.taille, largeur_article);
    lignes.push_back({Cellule(para(x(libelle), lib_recu)), quantite_imprimee(l.quantite), _fmt_montant(montant_double(l.total_ht))});
  }
  // The shares 0.55, 0.15 and 0.30 add up to the whole usable width. `largeur_article` repeats the
  // first, so the two must change together.
  auto t_lignes = std::make_shared<Tableau>(
      std::move(lignes), std::vector<LargeurColonne>{utile * 0.55, utile * 0.15, utile * 0.30});
  t_lignes->definir_style(StyleTableau({{"FONTSIZE", {0, 0}, {-1, -1}, fs},
                                        {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
                                        {"ALIGN", {1, 0}, {-1, -1}, std::string("RIGHT")},
                                        {"TOPPADDING", {0, 0}, {-1, -1}, 1.5},
                                        {"BOTTOMPADDING", {0, 0}, {-1, -1}, 1.5},
                                        {"LINEBELOW", {0, 0}, {-1, 0}, Trait{0.5, NOIR}},
                                        {"LINEABOVE", {0, -1}, {-1, -1}, Trait{0.5, NOIR}}}));
  story.push_back(t_lignes);
  story.push_back(espace(2));

  auto totaux = lignes_totaux(d);
  auto t_totaux = std::make_shared<Tableau>(std::move(totaux), std::vector<LargeurColonne>{utile * 0.60, utile * 0.40});
  // The rule above the last row and its larger bold type single out the net to pay, which
  // lignes_totaux puts last. Its size comes after the general one in order to replace it.
  t_totaux->definir_style(StyleTableau({{"FONTSIZE", {0, 0}, {-1, -1}, fs},
                                        {"ALIGN", {1, 0}, {1, -1}, std::string("RIGHT")},
                                        {"TOPPADDING", {0, 0}, {-1, -1}, 1.5},
                                        {"BOTTOMPADDING", {0, 0}, {-1, -1}, 1.5},
                                        {"LINEABOVE", {0, -1}, {-1, -1}, Trait{0.75, principale}},
                                        {"FONTNAME", {0, -1}, {-1, -1}, std::string("Helvetica-Bold")},
                                        {"FONTSIZE", {0, -1}, {-1, -1}, fs + 1}}));
  story.push_back(t_totaux);

  if (f.mode_facturation == "emecef" && rempli(d.moyen_paiement)) {
    story.push_back(espace(1.5));
    story.push_back(para("Paiement : <b>" + x(d.moyen_paiement) + "</b>", normal_recu));
  }
  if (bloc_dgi(f)) {
    story.push_back(espace(3));
    story.push_back(separateur());
    story.push_back(para("FACTURE NORMALISÉE — DGI BÉNIN", lbl_secu_recu));
    // The side is limited to 60% of the usable width. On the 58 mm roll that is 32.4 mm, so the
    // code keeps its 28 mm there. Without a QR code its space is skipped and the details follow
    // the heading directly.
    if (auto code = qr_ou_rien(f.emecef_qrcode, std::min(28 * MM, 0.6 * utile))) {
      story.push_back(espace(1.5));
      story.push_back(centre(code, utile - 12));
    }
    story.push_back(espace(1.5));
    story.push_back(para("Code MECeF/DGI : " + x(f.emecef_code_dgi), petit_recu));
    if (rempli(f.emecef_counters)) story.push_back(para("Compteur : " + x(f.emecef_counters), petit_recu));
    if (rempli(f.emecef_nim)) story.push_back(para("NIM : " + x(f.emecef_nim), petit_recu));
    if (rempli(f.emecef_datetime_dgi)) story.push_back(para("Horodatage DGI : " + x(f.emecef_datetime_dgi), petit_recu));
  }
  if (rempli(parametres.mentions_legales)) {
    story.push_back(espace(2));
    story.push_back(para(x(parametres.mentions_legales), petit_recu));
  }
  if (rempli(f.emise_par)) {
    story.push_back(espace(1.5));
    story.push_back(para("Émis par : " + x(f.emise_par), petit_recu));
  }
  story.push_back(espace(2));
  story.push_back(para("Merci de votre confiance", centre_recu));

  MiseEnPage mp;
  // The page size is set by hand here because it depends on the paper. The margins must be those
  // `utile` was computed with, or the tables would no longer fit between them.
  mp.largeur_page = fmt.largeur;
  mp.hauteur_page = hauteur;
  mp.marge_gauche = mp.marge_droite = mp.marge_haut = mp.marge_bas = fmt.marge;
  mp.titre = "Reçu " + f.numero_interne;
  DecorPage fond;
  // Uses the watermark that adapts to the page's size; the A4 one assumes a fixed centre. The A4
  // receipt takes it too.
  if (f.est_test_dgi()) fond = [](Canevas& cv, int, int) { filigrane_recu_page(cv); };
  return construire_pdf(mp, std::move(story), {}, fond);
}

// ---------------------------------------------------------------- storage

std::string generer_pdf_facture(const web::Application& app, db::Connexion& c, const db::Portee& p, Facture& facture,
                                const ParametresFacturation& parametres, const Societe& societe) {
  // Declared outside the try so that the handler and the normal path can both see it. The logo's
  // temporary directory must outlive the rendering, which reads the file, and is removed whether
  // the rendering succeeds or throws.
  std::optional<std::string> a_nettoyer;
  std::string octets;
  try {
    auto logo = _chemin_logo_entreprise(app, c, parametres, a_nettoyer);
    octets = pdf_facture_a4(charger_facture_imprimee(c, p, facture), parametres, societe, logo);
  } catch (...) {
    if (a_nettoyer) std::filesystem::remove_all(*a_nettoyer);
    throw;
  }
  if (a_nettoyer) {
    std::error_code ec;
    // The bytes are complete by now, so a failure to delete is put in `ec` and ignored rather than
    // losing the document.
    std::filesystem::remove_all(*a_nettoyer, ec);
  }
  // The path is filed under the company's id. The printed name is only a basis, made unique by the
  // storage, so a second rendering of an invoice does not reuse the first one's path.
  const std::string chemin = storage::nom_relatif_unique("facturation/societe_" + std::to_string(facture.societe_id),
                                                         _nom_fichier_facture(facture));
  // The file is saved before the row is updated: if saving throws, the row keeps its former path
  // instead of naming a file that was not written.
  storage_app::sauvegarder(app, c, chemin, octets);
  // Only this column: the caller's copy of the other columns may be older than the row.
  auto portee = p.clause(Facture::table());
  db::Params params{chemin, facture.id};
  // The scope's values go last because its SQL is appended last: the placeholders are filled in
  // the order path, id, scope.
  for (auto& v : portee.params) params.push_back(v);
  c.executer("UPDATE factures SET pdf_chemin = ? WHERE id = ? AND " + portee.sql, params);
  // Copied to the caller's object once the update has gone through, so an exception leaves its
  // former path in place.
  facture.pdf_chemin = chemin;
  return chemin;
}

}  // namespace sorvane::facturation
