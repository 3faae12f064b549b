#include "app/socle/html_sur.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <gumbo.h>

namespace sorvane::securite {

namespace {

// Parse options: the text is read as the content of a div, as the editor shows it.
struct Gumbo {
  GumboOptions options{};
  GumboOutput* parse(const GumboOptions* o, const char* texte, size_t n) const {
    return gumbo_parse_with_options(o, texte, n);
  }
  void destroy(const GumboOptions* o, GumboOutput* sortie) const { gumbo_destroy_output(o, sortie); }
};

const Gumbo& gumbo() {
  static const Gumbo g = [] {
    Gumbo r;
    r.options = kGumboDefaultOptions;
    r.options.fragment_context = GUMBO_TAG_DIV;
    r.options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    r.options.max_errors = 0;
    return r;
  }();
  return g;
}

const std::map<GumboTag, const char*>& balises_riches() {
  static const std::map<GumboTag, const char*> b{
      {GUMBO_TAG_A, "a"},           {GUMBO_TAG_ABBR, "abbr"},     {GUMBO_TAG_B, "b"},
      {GUMBO_TAG_BLOCKQUOTE, "blockquote"}, {GUMBO_TAG_BR, "br"}, {GUMBO_TAG_CAPTION, "caption"},
      {GUMBO_TAG_CENTER, "center"}, {GUMBO_TAG_CODE, "code"},     {GUMBO_TAG_COL, "col"},
      {GUMBO_TAG_COLGROUP, "colgroup"}, {GUMBO_TAG_DD, "dd"},     {GUMBO_TAG_DEL, "del"},
      {GUMBO_TAG_DIV, "div"},       {GUMBO_TAG_DL, "dl"},         {GUMBO_TAG_DT, "dt"},
      {GUMBO_TAG_EM, "em"},         {GUMBO_TAG_FONT, "font"},     {GUMBO_TAG_H1, "h1"},
      {GUMBO_TAG_H2, "h2"},         {GUMBO_TAG_H3, "h3"},         {GUMBO_TAG_H4, "h4"},
      {GUMBO_TAG_H5, "h5"},         {GUMBO_TAG_H6, "h6"},         {GUMBO_TAG_HR, "hr"},
      {GUMBO_TAG_I, "i"},           {GUMBO_TAG_IMG, "img"},       {GUMBO_TAG_INS, "ins"},
      {GUMBO_TAG_LI, "li"},         {GUMBO_TAG_MARK, "mark"},     {GUMBO_TAG_OL, "ol"},
      {GUMBO_TAG_P, "p"},           {GUMBO_TAG_PRE, "pre"},       {GUMBO_TAG_S, "s"},
      {GUMBO_TAG_SMALL, "small"},   {GUMBO_TAG_SPAN, "span"},     {GUMBO_TAG_STRIKE, "strike"},
      {GUMBO_TAG_STRONG, "strong"}, {GUMBO_TAG_SUB, "sub"},       {GUMBO_TAG_SUP, "sup"},
      {GUMBO_TAG_TABLE, "table"},   {GUMBO_TAG_TBODY, "tbody"},   {GUMBO_TAG_TD, "td"},
      {GUMBO_TAG_TFOOT, "tfoot"},   {GUMBO_TAG_TH, "th"},         {GUMBO_TAG_THEAD, "thead"},
      {GUMBO_TAG_TR, "tr"},         {GUMBO_TAG_U, "u"},           {GUMBO_TAG_UL, "ul"},
  };
  return b;
}

bool attribut_permis(const std::string& balise, const std::string& attr) {
  static const std::set<std::string> communs{"align", "class", "dir", "lang", "style", "title"};
  static const std::map<std::string, std::set<std::string>> par_balise{
      {"a", {"href", "target"}},
      {"img", {"alt", "height", "src", "width"}},
      {"td", {"colspan", "height", "rowspan", "valign", "width"}},
      {"th", {"colspan", "height", "rowspan", "valign", "width"}},
      {"table", {"border", "cellpadding", "cellspacing", "width"}},
      {"col", {"span", "width"}},
      {"font", {"color", "face", "size"}},
      {"ol", {"start", "type"}},
  };
  if (communs.count(attr)) return true;
  auto it = par_balise.find(balise);
  return it != par_balise.end() && it->second.count(attr);
}

bool est_vide(GumboTag t) { return t == GUMBO_TAG_BR || t == GUMBO_TAG_COL || t == GUMBO_TAG_HR || t == GUMBO_TAG_IMG; }

std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The URL as a browser reads it: C0 controls and spaces trimmed at both ends, tabs and line
// breaks removed everywhere.
std::string url_normalisee(const std::string& v) {
  std::size_t debut = 0, fin = v.size();
  while (debut < fin && static_cast<unsigned char>(v[debut]) <= 0x20) ++debut;
  while (fin > debut && static_cast<unsigned char>(v[fin - 1]) <= 0x20) --fin;
  std::string r;
  for (std::size_t i = debut; i < fin; ++i)
    if (v[i] != '\t' && v[i] != '\n' && v[i] != '\r') r += v[i];
  return r;
}

// The scheme in lower case, or empty for a relative URL.
std::string schema(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == ':') return minuscules(url.substr(0, i));
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return {};
}

int valeur_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A relative image address may only name a file of the application's static or upload folder.
bool image_relative_permise(const std::string& url) {
  static const char* prefixes[] = {"/static/", "/uploads/"};
  std::string chemin = url.substr(0, url.find_first_of("?#"));
  std::string decode;
  for (std::size_t i = 0; i < chemin.size(); ++i) {
    if (chemin[i] == '%' && i + 2 < chemin.size() + 0 && valeur_hex(chemin[i + 1]) >= 0 && valeur_hex(chemin[i + 2]) >= 0) {
      decode += static_cast<char>(valeur_hex(chemin[i + 1]) * 16 + valeur_hex(chemin[i + 2]));
      i += 2;
    } else {
      decode += chemin[i];
    }
  }
  bool prefixe_ok = false;
  for (const char* p : prefixes)
    if (decode.rfind(p, 0) == 0) prefixe_ok = true;
  if (!prefixe_ok) return false;
  for (unsigned char c : decode)
    if (c == '\\' || c < 0x20 || c == 0x7f) return false;
  std::size_t debut = 0;
  while (debut <= decode.size()) {
    std::size_t fin = decode.find('/', debut);
    if (fin == std::string::npos) fin = decode.size();
    std::string seg = decode.substr(debut, fin - debut);
    if (seg == "." || seg == "..") return false;
    debut = fin + 1;
  }
  return true;
}

bool url_permise(const std::string& balise, const std::string& attr, const std::string& valeur) {
  std::string url = url_normalisee(valeur);
  std::string s = schema(url);
  bool image = balise == "img" && attr == "src";
  if (s.empty()) return !image || image_relative_permise(url);
  if (image) return s == "https" || s == "data" || s == "mailto";
  return s == "http" || s == "https" || s == "mailto";
}

// CSS text with comments removed and escapes decoded, in lower case, without white space:
// the form in which "position" and "url(" are looked for.
std::string css_normalise(const std::string& t) {
  std::string r;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      auto fin = t.find("*/", i + 2);
      if (fin == std::string::npos) break;
      i = fin + 1;
      continue;
    }
    if (c == '\\' && i + 1 < t.size()) {
      std::size_t j = i + 1;
      unsigned long code = 0;
      int n = 0;
      while (j < t.size() && n < 6 && valeur_hex(t[j]) >= 0) {
        code = code * 16 + static_cast<unsigned long>(valeur_hex(t[j]));
        ++j;
        ++n;
      }
      if (n > 0) {
        if (j < t.size() && std::isspace(static_cast<unsigned char>(t[j]))) ++j;
        r += code < 0x80 ? static_cast<char>(code) : '?';
        i = j - 1;
      } else {
        r += t[i + 1];
        ++i;
      }
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return r;
}

// The style attribute without the declarations that position the element or load an
// address; empty when nothing is left.
std::string style_filtre(const std::string& style) {
  std::vector<std::string> declarations;
  std::string courante;
  char guillemet = 0;
  int parentheses = 0;
  for (std::size_t i = 0; i < style.size(); ++i) {
    char c = style[i];
    if (c == '\\' && i + 1 < style.size()) {
      courante += c;
      courante += style[++i];
      continue;
    }
    if (!guillemet && c == '/' && i + 1 < style.size() && style[i + 1] == '*') {
      auto fin = style.find("*/", i + 2);
      std::size_t stop = fin == std::string::npos ? style.size() : fin + 2;
      courante += style.substr(i, stop - i);
      i = stop - 1;
      continue;
    }
    if (guillemet) {
      if (c == guillemet) guillemet = 0;
    } else if (c == '"' || c == '\'') {
      guillemet = c;
    } else if (c == '(') {
      ++parentheses;
    } else if (c == ')') {
      if (parentheses > 0) --parentheses;
    } else if (c == ';' && parentheses == 0) {
      declarations.push_back(courante);
      courante.clear();
      continue;
    }
    courante += c;
  }
  declarations.push_back(courante);
  std::string r;
  bool retiree = false;
  for (auto& d : declarations) {
    std::string n = css_normalise(d);
    if (n.empty()) continue;
    auto deux_points = n.find(':');
    if (deux_points == std::string::npos || n.substr(0, deux_points) == "position" ||
        n.find("url(") != std::string::npos) {
      retiree = true;
      continue;
    }
    std::size_t a = d.find_first_not_of(" \t\r\n\f"), b = d.find_last_not_of(" \t\r\n\f");
    if (!r.empty()) r += "; ";
    r += d.substr(a, b - a + 1);
  }
  // A style with nothing to remove is kept as written.
  return retiree ? r : style;
}

void echapper(std::string& sortie, const char* texte, bool attribut) {
  for (const char* p = texte; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '&') sortie += "&amp;";
    else if (c == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA0) {
      sortie += "&nbsp;";
      ++p;
    } else if (attribut && c == '"') sortie += "&quot;";
    // Angle brackets are escaped in attribute values too, so that no "<script" ever appears
    // in the output, even as harmless quoted text.
    else if (c == '<') sortie += "&lt;";
    else if (c == '>') sortie += "&gt;";
    else sortie += static_cast<char>(c);
  }
}

void ecrire_element(std::string& sortie, const GumboElement& el, const std::string& balise) {
  sortie += '<';
  sortie += balise;
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    std::string nom = minuscules(a->name);
    if (!attribut_permis(balise, nom)) continue;
    std::string valeur = a->value;
    if ((nom == "href" || nom == "src") && !url_permise(balise, nom, valeur)) continue;
    if (nom == "style") {
      valeur = style_filtre(valeur);
      if (valeur.empty()) continue;
    }
    sortie += ' ';
    sortie += nom;
    sortie += "=\"";
    echapper(sortie, valeur.c_str(), true);
    sortie += '"';
  }
  if (balise == "a") sortie += " rel=\"noopener noreferrer\"";
  sortie += '>';
}

}  // namespace

std::string nettoyer_html(std::string_view html) {
  if (html.empty()) return {};
  const Gumbo& g = gumbo();
  GumboOutput* sortie_gumbo = g.parse(&g.options, html.data(), html.size());
  if (!sortie_gumbo) throw std::runtime_error("Analyse HTML impossible");
  std::string sortie;
  try {
    // Walked without recursion, so that deeply nested markup cannot exhaust the stack.
    struct Etape {
      const GumboNode* noeud;
      const char* fermeture;  // non-null: write this closing tag
    };
    std::vector<Etape> pile;
    const GumboNode* racine = sortie_gumbo->root ? sortie_gumbo->root : sortie_gumbo->document;
    auto empiler_enfants = [&pile](const GumboVector& enfants) {
      for (unsigned i = enfants.length; i-- > 0;) pile.push_back({static_cast<const GumboNode*>(enfants.data[i]), nullptr});
    };
    empiler_enfants(racine->type == GUMBO_NODE_DOCUMENT ? racine->v.document.children : racine->v.element.children);
    const auto& permises = balises_riches();
    while (!pile.empty()) {
      Etape e = pile.back();
      pile.pop_back();
      if (e.fermeture) {
        sortie += "</";
        sortie += e.fermeture;
        sortie += '>';
        continue;
      }
      const GumboNode* n = e.noeud;
      switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          echapper(sortie, n->v.text.text, false);
          break;
        case GUMBO_NODE_COMMENT:
          break;
        case GUMBO_NODE_DOCUMENT:
          empiler_enfants(n->v.document.children);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& el = n->v.element;
          if (el.tag == GUMBO_TAG_SCRIPT || el.tag == GUMBO_TAG_STYLE) break;
          auto it = permises.find(el.tag);
          if (it == permises.end()) {
            empiler_enfants(el.children);
            break;
          }
          ecrire_element(sortie, el, it->second);
          if (est_vide(el.tag)) break;
          pile.push_back({nullptr, it->second});
          empiler_enfants(el.children);
          break;
        }
      }
    }
  } catch (...) {
    g.destroy(&g.options, sortie_gumbo);
    throw;
  }
  g.destroy(&g.options, sortie_gumbo);
  return sortie;
}

}  // namespace sorvane::securite
