// The booklet's own texts (tags, page cutting, synthesis note), the HTML renderer and the
// assembly of the booklet PDF, read back with qpdf, pdftotext and pdffonts.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "app/pdf/assemblage.hpp"
#include "app/pdf/html_pdf.hpp"
#include "app/plaquette/documents.hpp"
#include "app/plaquette/livret.hpp"
#include "tests/app/plaquette/outils_plaquette.hpp"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::year;
using std::chrono::month;
using std::chrono::day;

// Holds the bytes of one PDF in a temporary file for as long as the object lives, so that the
// command-line tools can read them. The name joins the process id and the object's own address:
// two Pdf objects alive together, or two test programs running together, get different files. It
// must not be copied, since the copy would carry the same path and its destructor would remove the
// file under the first.
struct Pdf {
  std::string chemin;
  explicit Pdf(const std::string& octets) {
    chemin = (fs::temp_directory_path() / ("plaquette-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(reinterpret_cast<uintptr_t>(this)) + ".pdf"))
                 .string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a tool opens it. Binary mode keeps the bytes as they are.
    std::ofstream(chemin, std::ios::binary) << octets;
  }
  ~Pdf() { fs::remove(chemin); }
  std::string page(int n) const {
    // The same number for the first and last page limits the output to page n, counted from 1. The
    // text is the second half of the pair; the first half is the exit status, which the qpdf
    // checks compare with 0.
    return executer("pdftotext -f " + std::to_string(n) + " -l " + std::to_string(n) + " " + chemin + " -").second;
  }
  // Whether the watermark word is on page n: drawn last and rotated, its letters come out one
  // per line in the raw text order.
  bool filigrane(int n, const std::string& mot) const {
    auto t = executer("pdftotext -raw -f " + std::to_string(n) + " -l " + std::to_string(n) + " " + chemin + " -").second;
    // Line ends go as well as spaces, so letters printed one per line join up into the word again.
    // The cast is needed because isspace is undefined for a negative char, which a byte of an
    // accented letter may be.
    std::erase_if(t, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    return t.find(mot) != std::string::npos;
  }
};

Societe societe(const std::string& nom, std::optional<std::string> adresse = std::nullopt) {
  Societe s;
  s.id = 1;
  s.raison_sociale = nom;
  s.adresse = adresse;
  return s;
}

Exercice exercice_2024() {
  Exercice e;
  e.id = 1;
  e.code = "2024-2024";
  e.date_debut = year(2024) / month(1) / day(1);
  e.date_fin = year(2024) / month(12) / day(31);
  return e;
}

// A tag is recognised whatever its case, accents, entities, non-breaking spaces or padding inside
// the brackets. A missing space, markup inside the brackets or an unknown name leaves it as
// written. Text outside the tags changes too: entities are decoded and accents composed.
TEST(BalisesSociete, CasDeReconnaissance) {
  const auto s = societe("ACME SARL", "Lot 12\nCotonou");
  const auto e = exercice_2024();
  struct Cas {
    std::string entree, attendu;
  } cas[] = {
      {"", ""},
      {"[RAISON SOCIALE DE LA SOCIÉTÉ]", "ACME SARL"},
      {"[RAISON&nbsp;SOCIALE\u00a0DE LA SOCI&Eacute;T&#201;]", "ACME SARL"},
      {"[raison sociale de la societe]", "ACME SARL"},
      {"[  DATE FIN EXERCICE ]", "31/12/2024"},
      {"[DATEFIN EXERCICE]", "[DATEFIN EXERCICE]"},
      {"[DATE DÉBUT EXERCICE]", "01/01/2024"},
      {"<p>[ADRESSE DE LA SOCIÉTÉ]</p>", "<p>Lot 12<br>Cotonou</p>"},
      {"[RAISON <b>SOCIALE</b> DE LA SOCIÉTÉ]", "[RAISON <b>SOCIALE</b> DE LA SOCIÉTÉ]"},
      {"a &lt; b &gt; c", "a < b > c"},
      {"[NOM DU CABINET]", "[NOM DU CABINET]"},
      {"Soci\u0065\u0301t\u00e9", "Soci\u00e9t\u00e9"},  // NFC
  };
  for (const auto& c : cas) EXPECT_EQ(plaquette::substituer_balises_societe(c.entree, s, &e), c.attendu) << c.entree;
  // No fiscal year: the dates disappear; values are escaped and taken literally.
  EXPECT_EQ(plaquette::substituer_balises_societe("du [DATE DÉBUT EXERCICE] au [DATE FIN EXERCICE].", s, nullptr),
            "du  au .");
  // The name holds a backslash and a digit, which a regular-expression replacement would read as a
  // group reference; it must come out unchanged. The line end of the address becomes a real br
  // while the markup typed in it is escaped, so escaping has to come before the br is added.
  const auto drole = societe("A&B <\\1> \"X\"", "l1\nl2<script>");
  EXPECT_EQ(plaquette::substituer_balises_societe("[RAISON SOCIALE DE LA SOCIÉTÉ]|[ADRESSE DE LA SOCIÉTÉ]", drole, &e),
            "A&amp;B &lt;\\1&gt; &#34;X&#34;|l1<br>l2&lt;script&gt;");
}

// A page starts at each h2 or h3 in either letter case, never at h1 or h4. The first piece is what
// stands ahead of the first heading, and is empty when the text begins with one. A heading closed
// by the tag of another level still cuts; one that is never closed does not.
TEST(DecoupageEnPages, CasDeCoupe) {
  struct Cas {
    std::string html;
    std::vector<std::string> pages;
  } cas[] = {
      {"<h2>A</h2><p>a</p><h3>B</h3><p>b</p>", {"", "<h2>A</h2><p>a</p>", "<h3>B</h3><p>b</p>"}},
      {"<p>x</p><H2 class=\"t\">T</H2>y", {"<p>x</p>", "<H2 class=\"t\">T</H2>y"}},
      {"<h1>a</h1><h4>b</h4>", {"<h1>a</h1><h4>b</h4>"}},
      {"", {""}},
      {"<h2>A</h2><h3>B</h3>", {"", "<h2>A</h2>", "<h3>B</h3>"}},
      {"<h2>sur\ndeux lignes</h3>fin", {"", "<h2>sur\ndeux lignes</h3>fin"}},
      {"<p>a</p><h2>sans fin", {"<p>a</p><h2>sans fin"}},
  };
  for (const auto& c : cas) {
    auto p = plaquette::decouper_en_pages(c.html);
    EXPECT_EQ(p, c.pages) << c.html;
    std::string tout;
    for (const auto& x : p) tout += x;
    // Joined again, the pieces give back the input byte for byte: cutting neither drops nor adds
    // anything.
    EXPECT_EQ(tout, c.html);
  }
}

TEST(NoteDeSynthese, OrdreDesCyclesEtCommentairesVides) {
  const auto s = societe("ACME");
  const auto e = exercice_2024();
  // A comment made only of ordinary and non-breaking spaces counts as empty, which brings the
  // fallback sentence. With no fiscal year, the line of dates is left out as well.
  EXPECT_EQ(plaquette::generer_html_synthese(s, nullptr, {{"tresorerie", " \u00a0 "}}),
            "<h1>Note de synthèse</h1><p style='text-align:center;'>ACME</p>"
            "<p><em>Aucun commentaire de synthèse renseigné pour cet exercice.</em></p>");
  auto h = plaquette::generer_html_synthese(
      s, &e, {{"personnel", "Effectif stable"}, {"tresorerie", "  Banque rapprochée  "}, {"inconnu", "jamais"}});
  // Personnel was passed first yet comes second: the order belongs to the note, not to the caller.
  // The comment is trimmed, and the unknown cycle is dropped without a trace.
  EXPECT_EQ(h, "<h1>Note de synthèse</h1><p style='text-align:center;'>ACME<br>Exercice du 01/01/2024 au 31/12/2024</p>"
               "<h2>Trésorerie</h2><p>Banque rapprochée</p><h2>Personnel</h2><p>Effectif stable</p>");
  // Three pieces: the title block ahead of the first h2, then one for each of the two cycles.
  EXPECT_EQ(plaquette::decouper_en_pages(h).size(), 3u);
}

TEST(RenduHtml, SautsAvantH2EtParagrapheTropLong) {
  // An h2 first gives no blank page; each later h2 opens a page.
  Pdf trois(pdf::html_vers_pdf("<h2>Un</h2><p>a</p><h2>Deux</h2><p>b</p><h2>Trois</h2>", ""));
  EXPECT_EQ(pdf::nombre_pages_pdf(pdf::html_vers_pdf("<h2>Un</h2><p>a</p><h2>Deux</h2><p>b</p><h2>Trois</h2>", "")), 3);
  EXPECT_NE(trois.page(1).find("Un"), std::string::npos);
  // rfind with position 0 can match only at the very start, so this asks that the heading be the
  // first text of its page, with nothing carried over from the page before.
  EXPECT_EQ(trois.page(2).rfind("Deux", 0), 0u) << trois.page(2);
  EXPECT_EQ(trois.page(3).rfind("Trois", 0), 0u);
  // One paragraph of several pages is split, every word kept.
  std::string long_texte;
  // Each word has its own number, so the first and the last can be looked for separately. The text
  // comes to 22,890 bytes, enough for the three pages expected below.
  for (int i = 0; i < 3000; ++i) long_texte += "mot" + std::to_string(i) + " ";
  auto octets = pdf::html_vers_pdf("<p>" + long_texte + "</p>", "");
  EXPECT_GE(pdf::nombre_pages_pdf(octets), 3);
  Pdf p(octets);
  auto tout = executer("pdftotext " + p.chemin + " -").second;
  EXPECT_NE(tout.find("mot0 "), std::string::npos);
  EXPECT_NE(tout.find("mot2999"), std::string::npos);
}

TEST(RenduHtml, TableauxListesEtImagesSansReseau) {
  fs::path dossier = fs::temp_directory_path() / ("static-" + std::to_string(::getpid()));
  fs::create_directories(dossier);
  const std::string html =
      "<h1>Titre</h1><p>Texte <strong>gras</strong> et <em>italique</em><br>ligne 2</p>"
      "<ul><li>premier</li><li>second</li></ul>"
      "<table><tr><th colspan=\"2\" style=\"text-align:center\">Entête fusionnée</th></tr>"
      "<tr><td style=\"background-color:#eeeeee\">A</td><td>5 000 000,00</td></tr></table>"
      "<img src=\"http://exemple.invalid/logo.png\"><img src=\"/static/../../etc/passwd\">"
      "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\">";
  // The first image names a remote host and the second climbs out of the static folder. Neither
  // may make the rendering fail: the PDF must still pass qpdf and carry all the text around them.
  auto octets = pdf::html_vers_pdf(html, dossier.string());
  Pdf p(octets);
  EXPECT_EQ(executer("qpdf --check " + p.chemin).first, 0);
  auto t = executer("pdftotext -layout " + p.chemin + " -").second;
  for (const char* mot : {"Titre", "gras", "italique", "ligne 2", "premier", "second", "Entête fusionnée", "5 000 000,00"})
    EXPECT_NE(t.find(mot), std::string::npos) << mot << "\n" << t;
  auto polices = executer("pdffonts " + p.chemin).second;
  EXPECT_EQ(polices.find(" no  "), std::string::npos) << polices;  // every font embedded
  fs::remove_all(dossier);
}

// Gives a PDF of exactly `pages` pages: the first h2 opens no blank page and each later one starts
// a new page. The numbered headings let a test tell which page of which block it is reading.
std::string document_de(int pages, const std::string& mot) {
  std::string html;
  for (int i = 0; i < pages; ++i) html += "<h2>" + mot + " page " + std::to_string(i + 1) + "</h2>";
  return pdf::html_vers_pdf(html, "");
}

TEST(Livret, NumerotationEnDeuxPassesEtFiligrane) {
  edition::SocieteEdition soc{"ACME", "SARL", "", "", "XOF"};
  plaquette::PiecesLivret pieces;
  pieces.page_garde = pdf::html_vers_pdf("<h1>Couverture ACME</h1>", "");
  pieces.blocs = {{"Bilan et compte de résultat", document_de(3, "Bilan")},
                  {"Soldes intermédiaires de gestion", document_de(2, "SIG")}};
  pieces.filigrane = "CONFIDENTIEL";
  auto cabinet = [] { return edition::CabinetEdition{}; };
  auto l = plaquette::assembler_livret(pieces, cabinet, &soc);
  ASSERT_EQ(l.entrees.size(), 2u);
  // The cover is page 1 and the contents page 2, so the block of three pages fills 3 to 5 and the
  // block of two fills 6 and 7. The entries hold page numbers of the whole booklet, not of the
  // block.
  EXPECT_EQ(l.entrees[0].page, 3);
  EXPECT_EQ(l.entrees[1].page, 6);
  EXPECT_EQ(pdf::nombre_pages_pdf(l.pdf), 7);
  Pdf p(l.pdf);
  EXPECT_EQ(executer("qpdf --check " + p.chemin).first, 0);
  EXPECT_NE(p.page(1).find("Couverture ACME"), std::string::npos);
  EXPECT_NE(p.page(2).find("SOMMAIRE"), std::string::npos);
  EXPECT_NE(p.page(3).find("Bilan page 1"), std::string::npos);
  EXPECT_NE(p.page(6).find("SIG page 1"), std::string::npos);
  // The cover and the contents page carry the watermark too, not only the blocks.
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(p.filigrane(i, "CONFIDENTIEL")) << "page " << i;

  // The same pieces are assembled again with two changes: the final table adds an eighth page
  // after the blocks, and the watermark is taken away.
  pieces.table_finale = true;
  pieces.filigrane.reset();
  auto l8 = plaquette::assembler_livret(pieces, cabinet, &soc);
  EXPECT_EQ(pdf::nombre_pages_pdf(l8.pdf), 8);
  Pdf p8(l8.pdf);
  auto fin = p8.page(8);
  EXPECT_NE(fin.find("TABLE DES MATIÈRES"), std::string::npos) << fin;
  EXPECT_NE(fin.find("Soldes intermédiaires de gestion"), std::string::npos);
  // Without a watermark the word is not found, which also shows that the helper does not match the
  // ordinary text of the page.
  EXPECT_FALSE(p8.filigrane(3, "CONFIDENTIEL"));
  auto polices = executer("pdffonts " + p8.chemin).second;
  EXPECT_EQ(polices.find(" no  "), std::string::npos) << polices;
}

}  // namespace
}  // namespace sorvane::test
