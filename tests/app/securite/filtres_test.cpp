// The template filters: values inside page scripts (`js`) and user-written rich text
// (`html_sur`), directly and through a page template.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/securite/securite.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using securite::filtre_html_sur;
using securite::filtre_js;

TEST(FiltreJs, EchappeCeQuiTermineraitLaChaineOuLAttribut) {
  const std::vector<std::pair<std::string, std::string>> cas{
      {"", ""},
      {"42", "42"},
      {"O'Brien \"x\"", "O\\u0027Brien \\&#34;x\\&#34;"},
      {"a\\b", "a\\\\b"},
      {"l1\nl2\tx\r", "l1\\nl2\\tx\\r"},
      {std::string("e\x1b", 2), "e\\u001b"},
      {"</script>", "\\u003c/script\\u003e"},
      {"a & b `c`", "a \\u0026 b \\u0060c\\u0060"},
      {"Société à Cotonou", "Société à Cotonou"},
  };
  for (const auto& [entree, attendu] : cas) EXPECT_EQ(filtre_js(entree), attendu) << entree;

  // All 128 ASCII codes go through in one string, NUL included, since appending a single char does
  // not stop at a zero byte. This reaches control characters that the table above does not list.
  std::string tout;
  for (int c = 0; c < 128; ++c) tout += static_cast<char>(c);
  std::string r = filtre_js(tout);
  // The backslash is not in this list because the escapes themselves are written with it.
  for (char interdit : {'\'', '<', '>', '`', '\n'}) EXPECT_EQ(r.find(interdit), std::string::npos) << interdit;
  // The only ampersands and double quotes left are those of the character references.
  std::string sans_refs = r;
  for (auto p = sans_refs.find("&#34;"); p != std::string::npos; p = sans_refs.find("&#34;")) sans_refs.erase(p, 5);
  EXPECT_EQ(sans_refs.find('&'), std::string::npos);
  EXPECT_EQ(sans_refs.find('"'), std::string::npos);
}

// The expected texts are the parsed markup written out again, not the input with pieces cut away:
// a table gains its tbody, a single-quoted title comes back in double quotes with &quot; inside,
// and the bytes C2 A0 come back as &nbsp;. Links carry the rel attribute even when their href was
// dropped.
TEST(FiltreHtmlSur, GardeLaMiseEnFormeEtRetireLActif) {
  // Values are judged after decoding: &#106; is j, so that href reads javascript:, %2e%2e is ..,
  // so that image path leaves /static/, and \72 is the CSS escape for r, so u\72l( reads url( and
  // the whole background declaration goes.
  const std::vector<std::pair<std::string, std::string>> cas{
      {"", ""},
      {"<p onclick=\"x\">a<script>b</script><a href=\"javascript:alert(1)\">l</a><!--c--></p>",
       "<p>a<a rel=\"noopener noreferrer\">l</a></p>"},
      {"<b>g</b><i>i</i><h2 align=\"center\">T</h2><ul><li>x</li></ul><ol start=\"3\" type=\"a\"><li>y</li></ol>",
       "<b>g</b><i>i</i><h2 align=\"center\">T</h2><ul><li>x</li></ul><ol start=\"3\" type=\"a\"><li>y</li></ol>"},
      {"<table border=\"1\" width=\"100%\"><tr><td colspan=\"2\" width=\"50\">c</td></tr></table>",
       "<table border=\"1\" width=\"100%\"><tbody><tr><td colspan=\"2\" width=\"50\">c</td></tr></tbody></table>"},
      {"<font color=\"red\" face=\"Arial\">f</font><span style=\"color: red; font-weight: bold\">s</span>",
       "<font color=\"red\" face=\"Arial\">f</font><span style=\"color: red; font-weight: bold\">s</span>"},
      // Images: https, data and the application's own files stay; an error handler goes.
      {"<img src=\"https://exemple.org/a.png\" onerror=\"alert(1)\" alt=\"a\">",
       "<img src=\"https://exemple.org/a.png\" alt=\"a\">"},
      {"<img src=\"data:image/png;base64,AAAA\">", "<img src=\"data:image/png;base64,AAAA\">"},
      {"<img src=\"/static/brand/logo.png\"><img src=\"/uploads/pieces/ab.png\">",
       "<img src=\"/static/brand/logo.png\"><img src=\"/uploads/pieces/ab.png\">"},
      // An image must not fire a request at an action of the application.
      {"<img src=\"/auth/logout\"><img src=\"logout\"><img src=\"/static/../auth/logout\">"
       "<img src=\"/static/%2e%2e/auth/logout\"><img src=\"//ailleurs.org/x.png\"><img src=\"http://127.0.0.1:58734/x\">",
       "<img><img><img><img><img><img>"},
      // data: only in an image source.
      {"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">d</a>", "<a rel=\"noopener noreferrer\">d</a>"},
      {"<a href=\"https://exemple.org\" target=\"_blank\">e</a><a href=\"mailto:x@y.bj\">m</a><a href=\"../rel\">r</a>",
       "<a href=\"https://exemple.org\" target=\"_blank\" rel=\"noopener noreferrer\">e</a>"
       "<a href=\"mailto:x@y.bj\" rel=\"noopener noreferrer\">m</a><a href=\"../rel\" rel=\"noopener noreferrer\">r</a>"},
      // Schemes hidden by case, entities, white space or control characters.
      {"<a href=\"JaVaScRiPt:x\">1</a><a href=\"&#106;avascript:x\">2</a><a href=\" java\tscript:x\">3</a>"
       "<a href=\"vbscript:x\">4</a>",
       "<a rel=\"noopener noreferrer\">1</a><a rel=\"noopener noreferrer\">2</a><a rel=\"noopener noreferrer\">3</a>"
       "<a rel=\"noopener noreferrer\">4</a>"},
      // Frames, forms and inputs lose their tags; their text stays.
      {"<form action=\"/x\"><input value=\"v\">texte<iframe src=\"https://x\">cadre</iframe></form>", "textecadre"},
      {"<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
      // Positioning and loaded addresses leave the style; the rest of it stays.
      {"<div style=\"position: fixed; top: 0; color: red\">o</div>", "<div style=\"top: 0; color: red\">o</div>"},
      {"<div style=\"background: u\\72l(https://x/a.png); color: blue\">o</div>",
       "<div style=\"color: blue\">o</div>"},
      {"<div style=\"POSITION:absolute\">o</div>", "<div>o</div>"},
      {"<p title='a\"b' id=\"i\">&lt;script&gt; &amp; \xC2\xA0</p>",
       "<p title=\"a&quot;b\">&lt;script&gt; &amp; &nbsp;</p>"},
      {"<svg><script>alert(1)</script><a xlink:href=\"javascript:x\">s</a></svg>", "<a rel=\"noopener noreferrer\">s</a>"},
  };
  for (const auto& [entree, attendu] : cas) EXPECT_EQ(filtre_html_sur(entree), attendu) << entree;
}

// The spans are never closed, so nesting can reach 20,000 levels, where one call per level could
// exhaust the stack. Only the innermost text is checked, which leaves the filter free to limit how
// many tags it writes.
TEST(FiltreHtmlSur, ImbricationProfondeSansDebordement) {
  std::string profond;
  for (int i = 0; i < 20000; ++i) profond += "<span>";
  profond += "x";
  std::string r = filtre_html_sur(profond);
  EXPECT_NE(r.find('x'), std::string::npos);
}

TEST(Filtres, EnregistresDansLesGabarits) {
  test::AppTest t;
  t.app->gabarits.ajouter("_test_filtres.html",
                          "<button onclick=\"confirm('{{#js}}{{{nom}}}{{/js}}')\">x</button>"
                          "<div>{{#html_sur}}{{{texte}}}{{/html_sur}}</div>");
  std::string page = t.app->gabarits.rendre(
      "_test_filtres.html", {{"nom", "O'Brien \"x\""}, {"texte", "<b>gras</b><script>alert(1)</script>"}});
  EXPECT_EQ(page,
            "<button onclick=\"confirm('O\\u0027Brien \\&#34;x\\&#34;')\">x</button><div><b>gras</b></div>");
}
