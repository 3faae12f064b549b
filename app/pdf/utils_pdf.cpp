/*
 * Builds a complete PDF edition around the tables of a caller. Helpers turn amounts and labels
 * into cell contents and row types into style commands; preparer_document then fixes the page,
 * header, title and footer in a Document. build_pdf_document takes a finished story, while
 * build_pdf_document_en_flux receives flowables one by one, for which TableauEnFlux cuts a long
 * table into chunks. Both fit the caller's tables with _ajuster_tableaux before laying them out.
 * The cell styles kept for each row type are shared between calls and guarded by a mutex.
 */
#include "app/pdf/utils_pdf.hpp"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <typeinfo>

namespace sorvane::pdf {

const Couleur GRIS_TEXTE = Couleur::hex("#4a5568");
const Couleur GRIS_FILET = Couleur::hex("#cbd5e0");

// couleurs_type_ligne returns pointers into this list, which works because it is constant and
// lives as long as the program.
const std::vector<std::pair<std::string, CouleursLigne>> ROW_TYPE_COLORS = {
    {"section_actif", {Couleur::hex("#cfe2ff"), Couleur::hex("#084298")}},
    {"section_passif", {Couleur::hex("#f8d7da"), Couleur::hex("#842029")}},
    {"section_produit", {Couleur::hex("#e8f6ee"), NOIR}},
    {"subtotal", {Couleur::hex("#e7f1ff"), NOIR}},
    {"total", {Couleur::hex("#e2e3e5"), NOIR}},
    {"grand_total", {Couleur::hex("#212529"), BLANC}},
};

const StyleParagraphe CELL_BASE_STYLE = {"CellBase", "Helvetica", 7, 8.5, NOIR, Alignement::gauche, 0, 0};

// Null means an ordinary row: an empty type and an unknown one are treated alike, so a new type
// gets no colours until it is listed.
const CouleursLigne* couleurs_type_ligne(std::string_view row_type) {
  if (row_type.empty()) return nullptr;
  for (const auto& [nom, c] : ROW_TYPE_COLORS)
    if (nom == row_type) return &c;
  return nullptr;
}

// ---- Colours -------------------------------------------------------------------------------------

Couleur couleur_principale(const CabinetEdition* cabinet) { return Couleur::hex(couleur_hex(cabinet)); }

// Mixes the colour with white: an intensity of 1 returns it unchanged and 0 gives white. A
// component of 0.2 at intensity 0.1 becomes 1 - 0.8 * 0.1 = 0.92.
Couleur couleur_claire(const CabinetEdition* cabinet, double intensite) {
  Couleur c = couleur_principale(cabinet);
  auto teinte = [&](double v) { return 1 - (1 - v) * intensite; };
  return {teinte(c.r), teinte(c.g), teinte(c.b)};
}

// ---- Amounts -------------------------------------------------------------------------------------

std::string montant_pdf(double valeur, std::optional<int> decimales, std::string_view zero) {
  // A negative number of decimals is read as none.
  const int d = std::max(0, decimales.value_or(decimales_devise(nullptr)));
  // Handled apart, since printf may put a sign before nan and the grouping below expects digits.
  if (std::isnan(valeur)) return "nan";
  if (std::isinf(valeur)) return valeur < 0 ? "-inf" : "inf";
  // printf rounds the exact binary value, ties to even: the zero test and the text agree. An
  // amount fits the buffer; only a huge value or a long precision needs the second call.
  char tampon[64];
  // Declared at this level because brut may become a view of it and is read until the end of the
  // function.
  std::string long_brut;
  int n = std::snprintf(tampon, sizeof tampon, "%.*f", d, valeur);
  std::string_view brut(tampon, static_cast<size_t>(std::max(n, 0)));
  // n does not count the final null, so a result of exactly 64 characters has already been
  // truncated.
  if (n >= static_cast<int>(sizeof tampon)) {
    long_brut.assign(static_cast<size_t>(n), '\0');
    // The null lands on the string's own terminator, which is why one more than its size may be
    // passed.
    std::snprintf(long_brut.data(), long_brut.size() + 1, "%.*f", d, valeur);
    brut = long_brut;
  }
  bool negatif = brut[0] == '-';
  std::string_view chiffres(brut);
  if (negatif) chiffres.remove_prefix(1);
  // Tests the rounded text, not the value: -0.004 with two decimals prints as -0.00 and gives the
  // zero text, with no stray minus sign.
  if (chiffres.find_first_not_of("0.") == std::string_view::npos) return std::string(zero);
  size_t point = chiffres.find('.');
  std::string_view entier = chiffres.substr(0, point);
  std::string out;
  // The no-break space takes two bytes in UTF-8, hence two per group of three digits.
  out.reserve(chiffres.size() + 2 * (entier.size() / 3) + 1);
  if (negatif) out += '-';
  for (size_t i = 0; i < entier.size(); ++i) {
    // A space goes before each digit that has a multiple of three digits left: 1234567.891 with
    // two decimals becomes 1 234 567,89.
    if (i > 0 && (entier.size() - i) % 3 == 0) out += "\u00A0";
    out += entier[i];
  }
  if (point != std::string_view::npos) {
    out += ',';
    out += chiffres.substr(point + 1);
  }
  return out;
}

// A missing amount is shown like a zero.
std::string montant_pdf(std::optional<double> valeur, std::optional<int> decimales, std::string_view zero) {
  return montant_pdf(valeur.value_or(0.0), decimales, zero);
}

namespace {
// Reads a number the way the amounts' text is read: blanks around it, an optional sign, digits with
// single underscores between them, a point, an exponent, "inf" and "nan". No hexadecimal.
std::optional<double> lire_nombre(std::string_view t) {
  auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && blanc(t.front())) t.remove_prefix(1);
  while (!t.empty() && blanc(t.back())) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  std::string s;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // An underscore is dropped only between two digits: 1_000 reads as 1000, while _1 and 1__0 are
    // refused.
    if (c == '_') {
      if (i == 0 || i + 1 >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i - 1])) ||
          !std::isdigit(static_cast<unsigned char>(t[i + 1])))
        return std::nullopt;
      continue;
    }
    // strtod would accept hexadecimal numbers and a nan followed by parentheses; refusing these
    // characters first rules both out.
    if (c == 'x' || c == 'X' || c == '(' || c == 'p' || c == 'P') return std::nullopt;
    s += c;
  }
  const char* debut = s.c_str();
  char* fin = nullptr;
  double v = std::strtod(debut, &fin);
  // The whole text must have been consumed, so "12 abc" is not read as 12.
  if (fin != debut + s.size()) return std::nullopt;
  return v;
}
}  // namespace

// Text that is not a number comes back unchanged, so a word placed in an amount column is still
// shown. Empty text counts as zero, but a text of blanks alone is returned as it is.
std::string montant_pdf(std::string_view valeur, std::optional<int> decimales, std::string_view zero) {
  if (valeur.empty()) return montant_pdf(0.0, decimales, zero);
  auto v = lire_nombre(valeur);
  if (!v) return std::string(valeur);
  return montant_pdf(*v, decimales, zero);
}

std::string montant_pdf_centimes(long long centimes, std::optional<int> decimales, std::string_view zero) {
  const int d = std::max(0, decimales.value_or(decimales_devise(nullptr)));
  // Negating in unsigned arithmetic also covers the smallest long long, whose positive counterpart
  // does not fit in the signed type.
  const unsigned long long a = centimes < 0 ? 0ULL - static_cast<unsigned long long>(centimes)
                                            : static_cast<unsigned long long>(centimes);
  // Two decimals or none, the currencies' cases, are written from the integer: the text printf
  // gives of centimes / 100 (exact below 2^53 centimes; the half of a unit, exact in binary, goes
  // to the even unit), without formatting a double for each amount of a long ledger.
  if ((d != 0 && d != 2) || a >= (1ULL << 53)) return montant_pdf(static_cast<double>(centimes) / 100.0, decimales, zero);
  unsigned long long unites = a / 100, reste = a % 100;
  if (d == 0) {
    // Rounds half to even: 250 centimes give 2 and 350 give 4.
    if (reste > 50 || (reste == 50 && (unites & 1))) ++unites;
    reste = 0;
  }
  // Tested after rounding, so 50 centimes without decimals, or -50, give the zero text and no
  // sign.
  if (unites == 0 && reste == 0) return std::string(zero);
  char chiffres[24];
  // Below 2^53 centimes there are at most 14 digits of units, well within the buffer. to_chars
  // writes no final null, hence the length taken from fin.
  auto [fin, ec] = std::to_chars(chiffres, chiffres + sizeof chiffres, unites);
  (void)ec;
  const size_t n = static_cast<size_t>(fin - chiffres);
  std::string out;
  out.reserve(n + 2 * (n / 3) + 4);
  // The sign comes from the argument because a holds the magnitude: -123456 is written -1 234,56.
  if (centimes < 0) out += '-';
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += "\u00A0";
    out += chiffres[i];
  }
  if (d == 2) {
    out += ',';
    // Both digits are written separately so that 5 centimes read ,05 and not ,5.
    out += static_cast<char>('0' + reste / 10);
    out += static_cast<char>('0' + reste % 10);
  }
  return out;
}

// ---- Images and label cells -------------------------------------------------------------------------

std::shared_ptr<Image> _image_bornee(const std::string& chemin, double largeur_max, double hauteur_max) {
  auto img = std::make_shared<Image>(chemin);
  // One ratio for both sides keeps the proportions, and the 1.0 prevents enlargement: 400 by 100
  // within 200 by 80 takes min(0.5, 0.8, 1) and is drawn 200 by 50.
  double ratio = std::min({largeur_max / img->largeur_naturelle(), hauteur_max / img->hauteur_naturelle(), 1.0});
  img->largeur_dessin = img->largeur_naturelle() * ratio;
  img->hauteur_dessin = img->hauteur_naturelle() * ratio;
  return img;
}

namespace {
// Held for each lookup as well as each insertion, since documents may be built on several threads
// at once.
std::mutex verrou_styles;
// The transparent comparator lets find take a string_view without building a string.
std::map<std::string, StyleParagraphe, std::less<>> CELL_STYLE_CACHE;

// The style is built the first time its row type is met. The reference is used after the lock is
// released, so an entry must not be modified once it is in the map.
const StyleParagraphe& style_type_ligne(std::string_view row_type, const CouleursLigne& c) {
  std::lock_guard<std::mutex> garde(verrou_styles);
  auto it = CELL_STYLE_CACHE.find(row_type);
  if (it == CELL_STYLE_CACHE.end()) {
    StyleParagraphe s = CELL_BASE_STYLE;
    s.nom = "Cell_" + std::string(row_type);
    s.police = "Helvetica-Bold";
    s.couleur = c.texte;
    it = CELL_STYLE_CACHE.emplace(std::string(row_type), std::move(s)).first;
  }
  return it->second;  // map nodes never move, and the cache is never emptied
}
}  // namespace

// The text goes through echapper_markup because Paragraphe reads its argument as markup. Only a
// listed row type gets the bold, coloured style.
std::shared_ptr<Paragraphe> make_label_cell(std::string_view text, std::string_view row_type) {
  std::string markup = echapper_markup(text);
  if (const CouleursLigne* c = couleurs_type_ligne(row_type))
    return std::make_shared<Paragraphe>(std::move(markup), style_type_ligne(row_type, *c));
  return std::make_shared<Paragraphe>(std::move(markup), CELL_BASE_STYLE);
}

// The temporary string lives until the call has returned, long enough for the view, and the text
// overload makes its own string from it.
std::shared_ptr<Paragraphe> make_label_cell(long long nombre, std::string_view row_type) {
  return make_label_cell(std::string_view(std::to_string(nombre)), row_type);
}

// The order of the commands carries the meaning, as later ones override earlier ones: defaults for
// the whole table, then the header row, then the typed rows, and finally the caller's commands,
// which therefore have the last word.
StyleTableau build_table_style_by_row_type(const std::vector<std::string>& row_types,
                                           const std::vector<Commande>& extra_commands,
                                           const CabinetEdition* cabinet) {
  StyleTableau st;
  st.ajouter({"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")});
  st.ajouter({"FONTSIZE", {0, 0}, {-1, -1}, 7.0});
  st.ajouter({"BACKGROUND", {0, 0}, {-1, 0}, couleur_principale(cabinet)});
  st.ajouter({"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC});
  st.ajouter({"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")});
  st.ajouter({"GRID", {0, 0}, {-1, -1}, Trait{0.4, GRIS_FILET}});
  st.ajouter({"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")});
  for (size_t k = 0; k < row_types.size(); ++k) {
    const CouleursLigne* c = couleurs_type_ligne(row_types[k]);
    if (!c) continue;
    // Row 0 is the header, so row_types[0] describes row 1. A type beyond the last row does no
    // harm, as a command outside the table is dropped when the table is resolved.
    int i = static_cast<int>(k) + 1;
    st.ajouter({"BACKGROUND", {0, i}, {-1, i}, c->fond});
    st.ajouter({"TEXTCOLOR", {0, i}, {-1, i}, c->texte});
    st.ajouter({"FONTNAME", {0, i}, {-1, i}, std::string("Helvetica-Bold")});
  }
  for (const auto& c : extra_commands) st.ajouter(c);
  return st;
}

// Changes the tables in place. It looks at the items of the story itself and does not go down into
// tables held in cells.
void _ajuster_tableaux(Story& story, double largeur, const Couleur& couleur) {
  // Compared as hexadecimal text with the backgrounds below, so a table built with the default
  // colour can be recoloured without knowing the cabinet.
  const std::string marine = Couleur::hex(COULEUR_DEFAUT).hexval();
  for (auto& item : story) {
    if (!item) continue;
    Flowable& f = *item;
    // A derived kind of table keeps the layout its maker chose.
    if (typeid(f) != typeid(Tableau)) continue;
    auto& t = static_cast<Tableau&>(f);
    auto& l = t.largeurs_demandees();
    // all_of is true for an empty list, hence the first test. One automatic or percentage column
    // is enough to leave the widths alone, since those already depend on the width available.
    bool en_points = !l.empty() && std::all_of(l.begin(), l.end(), [](const LargeurColonne& c) {
      return c.type == LargeurColonne::Type::points;
    });
    if (en_points) {
      double total = 0;
      for (const auto& c : l) total += c.valeur;
      // Totals between 97 and 100 percent of the width are kept. For a width of 500, 490 stays,
      // 450 is stretched by 500 / 450 and 520 is shrunk; a total of zero is left out because it
      // would be divided by.
      if (total != 0 && (total < 0.97 * largeur || total > largeur))
        for (auto& c : l) c.valeur *= largeur / total;
    }
    // From three rows on, a table that asks for no repeated row gets its first one repeated on the
    // pages that follow.
    if (t.lignes_repetees() == 0 && t.nombre_lignes() > 2) t.lignes_repetees() = 1;
    for (auto& c : t.commandes()) {
      if (c.op != "BACKGROUND") continue;
      // Only BACKGROUND commands in exactly the default colour change; any other colour counts as
      // a choice of the table.
      if (auto* coul = std::get_if<Couleur>(&c.valeur); coul && coul->hexval() == marine) c.valeur = couleur;
    }
  }
}

// ---- Header ------------------------------------------------------------------------------------------

namespace {
using edition::date_fr;

// The search goes on after the inserted text, so a replacement that contains de is not replaced
// again. de must not be empty, or the loop would never end.
std::string remplacer(std::string s, std::string_view de, std::string_view par) {
  size_t p = 0;
  while ((p = s.find(de, p)) != std::string::npos) {
    s.replace(p, de.size(), par);
    p += par.size();
  }
  return s;
}

// Uses GLib rather than tolower so that accented letters are converted too. GLib allocates the
// result, which must be released with g_free after the copy.
std::string minuscules(std::string_view s) {
  gchar* m = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string r = m ? m : "";
  g_free(m);
  return r;
}

std::string majuscules(std::string_view s) {
  gchar* m = g_utf8_strup(s.data(), static_cast<gssize>(s.size()));
  std::string r = m ? m : "";
  g_free(m);
  return r;
}
}  // namespace

// Lays the header out as a table of two cells: the cabinet with its logo on the left, itself a
// small table, and the company on the right, followed by a space and a rule. It also returns the
// warnings and the folder that the caller must delete.
EnteteCabinet build_cabinet_header(const CabinetEdition* cabinet, double doc_width, double,
                                   const SocieteEdition* societe, const ExerciceEdition* exercice) {
  EnteteCabinet r;
  const Couleur couleur = couleur_principale(cabinet);

  std::shared_ptr<Image> logo;
  if (cabinet && !cabinet->logo.empty()) {
    // Recorded before the logo is tried, so the folder gets cleaned up even if the image cannot be
    // read.
    r.dossier_a_nettoyer = cabinet->dossier_logo_a_nettoyer;
    try {
      if (cabinet->logo_local && !cabinet->logo_local->empty() && std::filesystem::exists(*cabinet->logo_local))
        logo = _image_bornee(*cabinet->logo_local, 38 * MM, 16 * MM);
    } catch (const std::exception& e) {
      // An unreadable logo does not stop the edition: the header is built without it and the
      // reason is passed back as a warning. A path that is empty or does not exist gives no
      // warning.
      r.avertissements.push_back("Logo du cabinet illisible (" + cabinet->logo + ") : " + e.what());
      logo.reset();
    }
  }

  StyleParagraphe entete_cabinet{"EnteteCabinet", "Helvetica-Bold", 11, 13, couleur, Alignement::gauche};
  StyleParagraphe entete_cabinet_info{"EnteteCabinetInfo", "Helvetica", 7.5, 9.5, GRIS_TEXTE, Alignement::gauche};
  StyleParagraphe entete_societe{"EnteteSociete", "Helvetica-Bold", 10, 12, Couleur::hex("#1a202c"), Alignement::droite};
  StyleParagraphe entete_societe_info = entete_cabinet_info;
  entete_societe_info.nom = "EnteteSocieteInfo";
  entete_societe_info.alignement = Alignement::droite;

  Story bloc_cabinet;
  // The fallback guarantees that the left block has at least one paragraph.
  std::string nom = cabinet && !cabinet->nom_cabinet.empty() ? cabinet->nom_cabinet : "Cabinet";
  bloc_cabinet.push_back(std::make_shared<Paragraphe>(echapper_markup(nom), entete_cabinet));
  if (cabinet && !cabinet->adresse.empty()) {
    // Escaping comes first, otherwise it would also escape the line-break tags added here. CR LF
    // pairs are reduced before single newlines, so no carriage return is left in the text.
    std::string a = remplacer(remplacer(echapper_markup(cabinet->adresse), "\r\n", "\n"), "\n", "<br/>");
    bloc_cabinet.push_back(std::make_shared<Paragraphe>(a, entete_cabinet_info));
  }

  Story bloc_societe;
  if (societe) {
    std::string nom_s = echapper_markup(societe->raison_sociale);
    std::string forme = echapper_markup(societe->forme_juridique);
    if (!forme.empty()) {
      // A legal form already written as a word of the name is not repeated.
      std::string f = minuscules(forme), n = minuscules(nom_s);
      // The comparison is by whole words and ignores case: "Dupont Sarl" hides the form "SARL",
      // but "Sable" does not hide "SA". A form made of several words cannot match, because each
      // entry here is a single word.
      std::vector<std::string> mots;
      std::string mot;
      for (char c : n) {
        if (std::isspace(static_cast<unsigned char>(c))) {
          if (!mot.empty()) mots.push_back(mot);
          mot.clear();
        } else {
          mot += c;
        }
      }
      if (!mot.empty()) mots.push_back(mot);
      if (std::find(mots.begin(), mots.end(), f) != mots.end()) forme.clear();
    }
    std::string titre = nom_s;
    if (!forme.empty()) titre += " \u2014 " + forme;
    bloc_societe.push_back(std::make_shared<Paragraphe>(titre, entete_societe));
    std::vector<std::string> details;
    if (!societe->ifu.empty()) details.push_back("IFU : " + echapper_markup(societe->ifu));
    if (!societe->adresse.empty()) details.push_back(echapper_markup(societe->adresse));
    if (exercice)
      details.push_back(echapper_markup(exercice->libelle) + " du " + date_fr(exercice->date_debut) + " au " +
                        date_fr(exercice->date_fin));
    if (!details.empty()) {
      std::string j;
      for (size_t i = 0; i < details.size(); ++i) j += (i ? "<br/>" : "") + details[i];
      bloc_societe.push_back(std::make_shared<Paragraphe>(j, entete_societe_info));
    }
  }

  // The two shares add up to the full width. The logo's column is taken out of the left one, so
  // the company block keeps its place with or without a logo.
  const double gauche = 0.55 * doc_width, droite = 0.45 * doc_width;
  std::shared_ptr<Tableau> partie_gauche;
  if (logo) {
    // The logo is at most 38 mm wide, so this column does not exceed 41 mm.
    double col_logo = logo->largeur_dessin + 3 * MM;
    partie_gauche = std::make_shared<Tableau>(std::vector<std::vector<Cellule>>{{Cellule(logo), Cellule(bloc_cabinet)}},
                                              std::vector<LargeurColonne>{col_logo, gauche - col_logo});
  } else {
    partie_gauche = std::make_shared<Tableau>(std::vector<std::vector<Cellule>>{{Cellule(bloc_cabinet)}},
                                              std::vector<LargeurColonne>{gauche});
  }
  // The last command applies to the last column and overrides the zero set just before it: 2 mm
  // separate the text from the logo. Without a logo that column is the only one and stays flush
  // with the margin.
  partie_gauche->definir_style(StyleTableau({
      {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
      {"LEFTPADDING", {0, 0}, {-1, -1}, 0.0},
      {"RIGHTPADDING", {0, 0}, {-1, -1}, 0.0},
      {"LEFTPADDING", {-1, 0}, {-1, -1}, logo ? 2 * MM : 0.0},
  }));
  // Without a company the cell is an empty text, which keeps the two columns in place.
  Cellule cellule_societe = bloc_societe.empty() ? Cellule(std::string()) : Cellule(bloc_societe);
  auto entete = std::make_shared<Tableau>(
      std::vector<std::vector<Cellule>>{{Cellule(std::shared_ptr<Flowable>(partie_gauche)), cellule_societe}},
      std::vector<LargeurColonne>{gauche, droite});
  // The vertical paddings are cleared here because the inner table on the left already has its own
  // default ones.
  entete->definir_style(StyleTableau({
      {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
      {"LEFTPADDING", {0, 0}, {-1, -1}, 0.0},
      {"RIGHTPADDING", {0, 0}, {-1, -1}, 0.0},
      {"TOPPADDING", {0, 0}, {-1, -1}, 0.0},
      {"BOTTOMPADDING", {0, 0}, {-1, -1}, 0.0},
  }));
  r.story.push_back(entete);
  r.story.push_back(std::make_shared<Espaceur>(1, 2.5 * MM));
  r.story.push_back(std::make_shared<Filet>(doc_width, 1.6, couleur, 1, 4 * MM));
  return r;
}

// ---- Document ----------------------------------------------------------------------------------------

DecorPage _pied_de_page(const CabinetEdition* cabinet, const SocieteEdition* societe, double marge_g, double marge_d,
                        double largeur_page) {
  // Prepares the texts once and returns a function that draws them on each page. It captures by
  // value because it is called after this function has returned.
  std::vector<std::string> parties;
  if (cabinet && !cabinet->nom_cabinet.empty()) parties.push_back(texte_dessinable(cabinet->nom_cabinet));
  if (societe && !societe->raison_sociale.empty()) parties.push_back(texte_dessinable(societe->raison_sociale));
  std::string gauche;
  for (size_t i = 0; i < parties.size(); ++i) gauche += (i ? " \u2014 " : "") + parties[i];
  // 110 characters, not bytes.
  if (g_utf8_validate(gauche.data(), static_cast<gssize>(gauche.size()), nullptr) &&
      g_utf8_strlen(gauche.data(), static_cast<gssize>(gauche.size())) > 110) {
    // The cut falls on a character boundary, so an accented letter is not split in two. Text that
    // is not valid UTF-8 is left at its full length.
    const char* fin = g_utf8_offset_to_pointer(gauche.data(), 110);
    gauche.resize(static_cast<size_t>(fin - gauche.data()));
  }
  // Taken once per document, so all pages show the same date even if midnight passes while they
  // are drawn.
  std::string edite = "Édité avec Sorvane le " + date_du_jour();
  return [gauche, edite, marge_g, marge_d, largeur_page](Canevas& cv, int page, int total) {
    const double hauteur = cv.hauteur_page;
    // Heights count from the top of the page: the line lies 10 mm above the lower edge and the
    // text at 6.5 mm, both inside the 15 mm bottom margin that preparer_document sets.
    cv.deplacer(marge_g, hauteur - 10 * MM);
    cv.ligne_vers(largeur_page - marge_d, hauteur - 10 * MM);
    cv.tracer(GRIS_FILET, 0.5, Canevas::Bout::plat);
    cv.texte("Helvetica", 7, GRIS_TEXTE, marge_g, hauteur - 6.5 * MM, gauche);
    std::string droite = edite + " \u2014 Page " + std::to_string(page) + " / " + std::to_string(total);
    cv.texte_droite("Helvetica", 7, GRIS_TEXTE, largeur_page - marge_d, hauteur - 6.5 * MM, droite);
  };
}

namespace {

// What every edition's document shares: the page set-up, the header and title above the caller's
// story, the footer; and the largeur utile that the caller's tables are fitted to.
struct Document {
  // It must be passed by reference: a copy would delete the logo's folder when destroyed, perhaps
  // before the PDF is finished.
  MiseEnPage mp;
  Story debut;
  DecorPage pied;
  double largeur_utile = 0;
  Couleur couleur;
  std::optional<std::string> dossier_a_nettoyer;
  // Runs when the builder returns or throws. The error_code overload is used because an exception
  // leaving a destructor would end the program.
  ~Document() {
    if (dossier_a_nettoyer) {
      std::error_code ec;
      std::filesystem::remove_all(*dossier_a_nettoyer, ec);
    }
  }
};

// Fills a Document that the caller owns, so the folder it records is removed even if a later step
// here throws.
void preparer_document(Document& d, const CabinetEdition* cabinet, const OptionsDocument& o) {
  // Binds to a copy of the size, so the swap below leaves the options untouched.
  auto [largeur, hauteur] = o.page_size;
  // Puts the longer side across whatever order the size came in: 210 by 297 becomes 297 by 210,
  // and a size already in landscape stays as it is. Any other orientation keeps the size as given.
  if (o.orientation == "landscape") {
    double a = std::max(largeur, hauteur), b = std::min(largeur, hauteur);
    largeur = a;
    hauteur = b;
  }
  const SocieteEdition* societe = o.societe;
  d.couleur = couleur_principale(cabinet);
  MiseEnPage& mp = d.mp;
  mp.largeur_page = largeur;
  mp.hauteur_page = hauteur;
  mp.marge_gauche = 12 * MM;
  mp.marge_droite = 12 * MM;
  mp.marge_haut = 11 * MM;
  mp.marge_bas = 15 * MM;
  mp.titre = o.title && !o.title->empty() ? *o.title : "Édition Sorvane";
  mp.auteur = cabinet && !cabinet->nom_cabinet.empty() ? cabinet->nom_cabinet : "Sorvane";
  mp.ecriture_directe = true;  // the footer draws through the canevas
  // The width between the margins, page width less 24 mm, is shared by the header and the caller's
  // tables, which makes their edges line up.
  d.largeur_utile = largeur - mp.marge_gauche - mp.marge_droite;
  const double hauteur_utile = hauteur - mp.marge_haut - mp.marge_bas;

  EnteteCabinet entete = build_cabinet_header(cabinet, d.largeur_utile, hauteur_utile, societe, o.exercice);
  d.dossier_a_nettoyer = entete.dossier_a_nettoyer;
  // Without a journal the warnings are dropped; the header has already been built without the
  // logo.
  if (o.journal)
    for (const auto& a : entete.avertissements) o.journal(a);
  d.debut = entete.story;
  // The subtitle is placed only under a title; without a title it is ignored.
  if (o.title && !o.title->empty()) {
    StyleParagraphe titre{"DocTitle", "Helvetica-Bold", 12, 15, d.couleur, Alignement::centre, 0, 1};
    // Capitals are made before escaping, since doing it afterwards would also change the letters
    // inside the escape sequences.
    d.debut.push_back(std::make_shared<Paragraphe>(echapper_markup(majuscules(texte_dessinable(*o.title))), titre));
    if (o.subtitle && !o.subtitle->empty()) {
      StyleParagraphe sous{"DocSubtitle", "Helvetica", 8.5, 11, GRIS_TEXTE, Alignement::centre, 0, 0};
      d.debut.push_back(std::make_shared<Paragraphe>(echapper_markup(*o.subtitle), sous));
    }
    d.debut.push_back(std::make_shared<Espaceur>(1, 5 * MM));
  }
  d.pied = _pied_de_page(cabinet, societe, mp.marge_gauche, mp.marge_droite, largeur);
}

}  // namespace

// The Document stays alive until construire_pdf has returned its result, so the logo's folder
// exists throughout the drawing.
std::string build_pdf_document(const CabinetEdition* cabinet, Story story, const OptionsDocument& o) {
  Document d;
  preparer_document(d, cabinet, o);
  _ajuster_tableaux(story, d.largeur_utile, d.couleur);
  Story final_story = std::move(d.debut);
  final_story.insert(final_story.end(), story.begin(), story.end());
  // Drops the second reference to each flowable, leaving final_story as the only holder in this
  // function.
  story.clear();
  return construire_pdf(d.mp, std::move(final_story), d.pied);
}

// A chunk holds at least two body rows, whatever size is asked for.
TableauEnFlux::TableauEnFlux(const std::function<void(std::shared_ptr<Flowable>)>& emettre, std::vector<Cellule> entete,
                             std::vector<LargeurColonne> largeurs, StyleTableau style, size_t lignes_par_morceau)
    : emettre_(emettre), entete_(std::move(entete)), largeurs_(std::move(largeurs)), style_(std::move(style)),
      taille_(std::max<size_t>(2, lignes_par_morceau)) {
  // lignes_ always begins with the header row, so a size of 1 means that no body row is waiting.
  lignes_.assign(1, entete_);
}

void TableauEnFlux::ajouter(std::vector<Cellule> ligne) {
  lignes_.push_back(std::move(ligne));
  // The one added is the header: with taille_ at 3, a chunk leaves once the header and three rows
  // are there.
  if (lignes_.size() == taille_ + 1) morceau();
}

// Must be called after the last row, or the rows that do not fill a chunk are not emitted. A table
// without body rows emits nothing, not even its header. Clearing suite_ lets the same object start
// another table.
void TableauEnFlux::terminer() {
  if (lignes_.size() > 1) morceau();
  suite_ = false;
}

// Each chunk is a table of its own, with its own layout and row numbers. Automatic columns are
// therefore measured per chunk, and a style's last row is the chunk's last. Two alternating row
// colours starting at row 1 continue evenly only if taille_ is even.
void TableauEnFlux::morceau() {
  auto t = std::make_shared<Tableau>(std::move(lignes_), largeurs_, 1);
  t->definir_style(style_);
  // From the second chunk on, the header row counts as a repeated one and not as a row of the
  // chunk's range.
  if (suite_) t->marquer_suite();
  emettre_(std::move(t));
  suite_ = true;
  // The move left the vector without usable contents, so it is filled again with the header for
  // the next chunk.
  lignes_.assign(1, entete_);
}

void build_pdf_document_en_flux(const CabinetEdition* cabinet, const ProducteurStory& produire, std::ostream& sortie,
                                const OptionsDocument& o) {
  Document d;
  preparer_document(d, cabinet, o);
  // Captures by reference, which holds because construire_pdf_en_flux is called below while d
  // still exists. The opening flowables are emitted by copy, so d.debut keeps them.
  ProducteurStory tout = [&](const std::function<void(std::shared_ptr<Flowable>)>& emettre) {
    for (const auto& f : d.debut) emettre(f);
    // A story with a single place, reused for each flowable so that it can go through the same
    // _ajuster_tableaux as a finished story. The fitting must come before emettre, which gives the
    // flowable away.
    Story un(1);
    produire([&](std::shared_ptr<Flowable> f) {
      un[0] = std::move(f);
      _ajuster_tableaux(un, d.largeur_utile, d.couleur);
      emettre(std::move(un[0]));
    });
  };
  construire_pdf_en_flux(d.mp, tout, sortie, d.pied);
}

}  // namespace sorvane::pdf
