#include "app/plaquette/documents.hpp"

#include <array>
#include <cctype>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "app/socle/constants.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/web/http.hpp"

namespace sorvane::plaquette {

namespace {

// The code point at s[i] (UTF-8) and its length; an invalid byte reads as itself, length 1.
std::pair<char32_t, size_t> point(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size() || n == 1) return {c, 1};
  char32_t v = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {c, 1};
    v = (v << 6) | (d & 0x3F);
  }
  return {v, n};
}

void ajouter_utf8(std::string& out, char32_t c) { icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out); }

// White space as Unicode defines it (what a regular expression's \s matches on text).
bool blanc(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Named references: the markup characters, the Latin-1 letters and signs, and the typographic
// ones the editor writes.
const std::map<std::string_view, char32_t>& entites() {
  static const std::map<std::string_view, char32_t> m = [] {
    std::map<std::string_view, char32_t> r{{"amp", '&'},        {"lt", '<'},         {"gt", '>'},
                                           {"quot", '"'},       {"apos", '\''},      {"OElig", 0x152},
                                           {"oelig", 0x153},    {"Scaron", 0x160},   {"scaron", 0x161},
                                           {"Yuml", 0x178},     {"circ", 0x2C6},     {"tilde", 0x2DC},
                                           {"ensp", 0x2002},    {"emsp", 0x2003},    {"thinsp", 0x2009},
                                           {"zwnj", 0x200C},    {"zwj", 0x200D},     {"ndash", 0x2013},
                                           {"mdash", 0x2014},   {"lsquo", 0x2018},   {"rsquo", 0x2019},
                                           {"sbquo", 0x201A},   {"ldquo", 0x201C},   {"rdquo", 0x201D},
                                           {"bdquo", 0x201E},   {"dagger", 0x2020},  {"Dagger", 0x2021},
                                           {"bull", 0x2022},    {"hellip", 0x2026},  {"permil", 0x2030},
                                           {"prime", 0x2032},   {"lsaquo", 0x2039},  {"rsaquo", 0x203A},
                                           {"euro", 0x20AC},    {"trade", 0x2122},   {"NewLine", '\n'},
                                           {"Tab", '\t'},       {"nbsp", 0xA0},      {"ne", 0x2260},
                                           {"le", 0x2264},      {"ge", 0x2265},      {"minus", 0x2212}};
    static const std::array<std::string_view, 96> latin1{
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
        "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
        "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
        "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
        "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
        "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
        "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
        "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
        "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
        "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
    for (size_t k = 0; k < latin1.size(); ++k) r[latin1[k]] = static_cast<char32_t>(0xA0 + k);
    return r;
  }();
  return m;
}

std::string decoder_references(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t fin = s.find(';', i);
    if (fin != std::string_view::npos && fin - i <= 33) {
      std::string_view nom = s.substr(i + 1, fin - i - 1);
      std::optional<char32_t> c;
      if (nom.size() > 1 && nom[0] == '#') {
        bool hex = nom[1] == 'x' || nom[1] == 'X';
        std::string_view ch = nom.substr(hex ? 2 : 1);
        if (!ch.empty() && ch.size() <= 8) {
          char32_t v = 0;
          bool ok = true;
          for (char d : ch) {
            int x = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(d))
                        ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                        : -1;
            if (x < 0) {
              ok = false;
              break;
            }
            v = v * (hex ? 16 : 10) + static_cast<char32_t>(x);
          }
          if (ok) c = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : v;
        }
      } else if (auto it = entites().find(nom); it != entites().end()) {
        c = it->second;
      }
      if (c) {
        ajouter_utf8(out, *c);
        i = fin + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string nfc(const std::string& s) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return s;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  icu::UnicodeString r = n->normalize(u, err);
  if (U_FAILURE(err)) return s;
  std::string out;
  r.toUTF8String(out);
  return out;
}

// Matches one tag at s[i] == '['; the length matched, or 0.
size_t correspond(std::string_view s, size_t i, const std::vector<std::string_view>& mots) {
  size_t j = i + 1;
  auto sauter_blancs = [&]() {
    size_t n = 0;
    while (j < s.size()) {
      auto [c, l] = point(s, j);
      if (!blanc(c)) break;
      j += l;
      ++n;
    }
    return n;
  };
  sauter_blancs();
  for (size_t m = 0; m < mots.size(); ++m) {
    if (m > 0 && sauter_blancs() == 0) return 0;
    for (char attendu : mots[m]) {
      if (j >= s.size()) return 0;
      auto [c, l] = point(s, j);
      if (attendu == '#') {  // É, é, E or e
        if (c != 0xC9 && c != 0xE9 && c != 'E' && c != 'e') return 0;
      } else if (c >= 0x80 || std::toupper(static_cast<int>(c)) != attendu) {
        return 0;
      }
      j += l;
    }
  }
  sauter_blancs();
  if (j >= s.size() || s[j] != ']') return 0;
  return j + 1 - i;
}

std::string remplacer(std::string_view s, const std::vector<std::string_view>& mots, const std::string& valeur) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '[')
      if (size_t n = correspond(s, i, mots)) {
        out += valeur;
        i += n;
        continue;
      }
    out += s[i++];
  }
  return out;
}

bool commence_par_titre(std::string_view s, size_t i, size_t* fin_ouverture) {
  if (i + 3 > s.size() || s[i] != '<' || (s[i + 1] != 'h' && s[i + 1] != 'H') || (s[i + 2] != '2' && s[i + 2] != '3'))
    return false;
  size_t g = s.find('>', i + 3);
  if (g == std::string_view::npos) return false;
  if (fin_ouverture) *fin_ouverture = g + 1;
  return true;
}

size_t fermeture_titre(std::string_view s, size_t depuis) {
  for (size_t k = s.find("</", depuis); k != std::string_view::npos; k = s.find("</", k + 1)) {
    if (k + 5 <= s.size() && (s[k + 2] == 'h' || s[k + 2] == 'H') && (s[k + 3] == '2' || s[k + 3] == '3') &&
        s[k + 4] == '>')
      return k + 5;
  }
  return std::string_view::npos;
}

}  // namespace

std::string sans_blancs_unicode(std::string_view t) {
  size_t a = 0, b = t.size();
  while (a < b) {
    auto [c, l] = point(t, a);
    if (!blanc(c)) break;
    a += l;
  }
  while (b > a) {
    size_t k = b - 1;
    while (k > a && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) --k;
    auto [c, l] = point(t, k);
    if (!blanc(c)) break;
    b = k;
  }
  return std::string(t.substr(a, b - a));
}

std::string substituer_balises_societe(std::string_view html, const Societe& societe, const Exercice* exercice) {
  if (html.empty()) return "";
  std::string t = nfc(decoder_references(html));
  std::string sans_insecables;
  for (size_t i = 0; i < t.size();) {
    auto [c, l] = point(t, i);
    if (c == 0xA0) sans_insecables += ' ';
    else sans_insecables.append(t, i, l);
    i += l;
  }
  const std::string nom = web::echapper_html_lignes(societe.raison_sociale);
  const std::string adresse = web::echapper_html_lignes(societe.adresse.value_or(""));
  const std::string debut = exercice ? date_fr(exercice->date_debut) : "";
  const std::string fin = exercice ? date_fr(exercice->date_fin) : "";
  std::string r = remplacer(sans_insecables, {"RAISON", "SOCIALE", "DE", "LA", "SOCI#T#"}, nom);
  r = remplacer(r, {"ADRESSE", "DE", "LA", "SOCI#T#"}, adresse);
  r = remplacer(r, {"DATE", "D#BUT", "EXERCICE"}, debut);
  r = remplacer(r, {"DATE", "FIN", "EXERCICE"}, fin);
  return r;
}

std::vector<std::string> decouper_en_pages(std::string_view s) {
  // The pieces: text, heading, text, heading, …, text.
  std::vector<std::string_view> morceaux;
  size_t pos = 0, cherche = 0;
  while (true) {
    size_t k = std::string_view::npos, fin = 0;
    for (size_t i = s.find('<', cherche); i != std::string_view::npos; i = s.find('<', i + 1)) {
      size_t ouv = 0;
      if (!commence_par_titre(s, i, &ouv)) continue;
      size_t f = fermeture_titre(s, ouv);
      if (f == std::string_view::npos) break;  // no later heading can close either
      k = i;
      fin = f;
      break;
    }
    if (k == std::string_view::npos) break;
    morceaux.push_back(s.substr(pos, k - pos));
    morceaux.push_back(s.substr(k, fin - k));
    pos = cherche = fin;
  }
  morceaux.push_back(s.substr(pos));

  std::vector<std::string> pages;
  std::vector<std::string_view> courante;
  auto fermer = [&] {
    std::string p;
    for (auto m : courante) p += m;
    pages.push_back(std::move(p));
    courante.clear();
  };
  for (size_t m = 0; m < morceaux.size(); ++m) {
    if (commence_par_titre(morceaux[m], 0, nullptr) && !courante.empty()) fermer();
    courante.push_back(morceaux[m]);
  }
  if (!courante.empty()) fermer();
  return pages;
}

bool a_un_commentaire(const std::map<std::string, std::string>& commentaires) {
  for (const auto& [cle, texte] : commentaires)
    if (!sans_blancs_unicode(texte).empty()) return true;
  return false;
}

std::string generer_html_synthese(const Societe& societe, const Exercice* exercice,
                                  const std::map<std::string, std::string>& commentaires) {
  std::string h = "<h1>Note de synthèse</h1><p style='text-align:center;'>" + web::echapper_html(societe.raison_sociale);
  if (exercice) h += "<br>Exercice du " + date_fr(exercice->date_debut) + " au " + date_fr(exercice->date_fin);
  h += "</p>";
  bool un = false;
  for (const auto& cycle : CYCLES_REVISION) {
    auto it = commentaires.find(std::string(cycle.cle));
    if (it == commentaires.end()) continue;
    std::string c = sans_blancs_unicode(it->second);
    if (c.empty()) continue;
    h += "<h2>" + std::string(cycle.libelle) + "</h2><p>" + c + "</p>";
    un = true;
  }
  if (!un) h += "<p><em>Aucun commentaire de synthèse renseigné pour cet exercice.</em></p>";
  return h;
}

}  // namespace sorvane::plaquette
