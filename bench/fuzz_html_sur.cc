// libFuzzer target of the rich-text sanitiser, built and run by hand (bench/fuzz_html_sur.sh).
// Whatever the input, the sanitiser must not crash, and its output, parsed again as a browser
// would, must hold no script or style element, no event-handler attribute and no URL
// attribute with an active scheme.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gumbo.h>

#include "app/socle/html_sur.hpp"

namespace {

std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

[[noreturn]] void echec(const char* quoi, const std::string& sortie) {
  std::fprintf(stderr, "Invariant rompu (%s) dans : %s\n", quoi, sortie.c_str());
  std::abort();
}

// The scheme as a browser reads it: controls and blanks trimmed, tabs and line breaks removed.
std::string schema(const char* valeur) {
  std::string v;
  for (const char* p = valeur; *p; ++p)
    if (*p != '\t' && *p != '\n' && *p != '\r') v += *p;
  std::size_t i = 0;
  while (i < v.size() && static_cast<unsigned char>(v[i]) <= 0x20) ++i;
  std::size_t debut = i;
  while (i < v.size() && (std::isalnum(static_cast<unsigned char>(v[i])) || v[i] == '+' || v[i] == '-' || v[i] == '.'))
    ++i;
  if (i < v.size() && v[i] == ':') return minuscules(v.substr(debut, i - debut));
  return {};
}

void verifier(const std::string& sortie) {
  if (minuscules(sortie).find("<script") != std::string::npos) echec("<script", sortie);
  GumboOptions o = kGumboDefaultOptions;
  o.fragment_context = GUMBO_TAG_DIV;
  GumboOutput* arbre = gumbo_parse_with_options(&o, sortie.data(), sortie.size());
  std::vector<const GumboNode*> pile{arbre->root};
  while (!pile.empty()) {
    const GumboNode* n = pile.back();
    pile.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& e = n->v.element;
    if (e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE || e.tag == GUMBO_TAG_IFRAME) echec("élément actif", sortie);
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      std::string nom = minuscules(a->name);
      if (nom.rfind("on", 0) == 0) echec("attribut on…", sortie);
      if (nom == "href" || nom == "src") {
        std::string s = schema(a->value);
        if (s == "javascript" || s == "vbscript") echec("javascript:", sortie);
        if (s == "data" && !(e.tag == GUMBO_TAG_IMG && nom == "src")) echec("data: hors image", sortie);
      }
      if (nom == "style") {
        std::string v = minuscules(a->value);
        if (v.find("url(") != std::string::npos) echec("url( dans style", sortie);
      }
    }
    for (unsigned i = 0; i < e.children.length; ++i) pile.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
  gumbo_destroy_output(&o, arbre);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* donnees, size_t taille) {
  std::string entree(reinterpret_cast<const char*>(donnees), taille);
  verifier(sorvane::securite::nettoyer_html(entree));
  return 0;
}
