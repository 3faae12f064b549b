// The printed documents of a sale read back as a user and a scanner see them: text, page sizes,
// the QR code decoded from the rendered page, the stored file and its link to the entry.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <regex>

#include "app/facturation/document_lien.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/models_societe/documents.hpp"
#include "tests/app/facturation/outils_facturation.hpp"
#include "tests/commun/outils.hpp"

namespace sorvane::test_societe {
namespace {

using sorvane::test::Dossier;
using sorvane::test::executer;

bool outils_presents() {
  for (const char* nom : {"qpdf", "pdftotext", "pdfinfo", "pdftoppm", "zbarimg"})
    if (!sorvane::test::programme_disponible(nom)) return false;
  return true;
}

struct Lu {
  std::string texte;          // pdftotext -layout, pages separated by form feeds
  std::string infos;          // pdfinfo
  std::string qr;             // what zbarimg decodes on the pages
  std::vector<int> rouges;    // per page, pixels tinted by the red watermark
  bool valide = false;        // qpdf --check
};

Lu lire(const std::string& octets, bool avec_qr = false) {
  Dossier d;
  {
    std::ofstream(d / "doc.pdf", std::ios::binary) << octets;
  }
  if (getenv("GARDER_PDF")) std::ofstream(getenv("GARDER_PDF"), std::ios::binary) << octets;
  Lu lu;
  lu.valide = executer("qpdf --check '" + d / "doc.pdf" + "'").code == 0;
  lu.texte = executer("pdftotext -layout '" + d / "doc.pdf" + "' -").texte;
  lu.infos = executer("pdfinfo '" + d / "doc.pdf" + "'").texte;
  if (avec_qr) {
    executer("pdftoppm -r 200 -png '" + d / "doc.pdf" + "' '" + d / "page" + "'");
    std::vector<std::string> images;
    for (const auto& e : std::filesystem::directory_iterator(d.chemin()))
      if (e.path().extension() == ".png") images.push_back(e.path().string());
    std::sort(images.begin(), images.end());
    for (const auto& image : images) {
      auto s = executer("(zbarimg --raw -q '" + image + "' 2>/dev/null)");
      if (s.code == 0) lu.qr = s.texte.substr(0, s.texte.find_last_not_of('\n') + 1);
      // The watermark is pale red: red well above green and blue, green and blue alike.
      auto r = executer("/usr/bin/python3 -c \"from PIL import Image\n"
                        "im=Image.open('" + image + "').convert('RGB').reduce(4)\n"
                        "print(sum(1 for r,g,b in im.getdata() if r>g+30 and abs(g-b)<12))\"");
      lu.rouges.push_back(r.code == 0 ? std::atoi(r.texte.c_str()) : -1);
    }
  }
  return lu;
}

// "Page size: 226.772 x 545.669 pts" → height in millimetres.
double hauteur_mm(const std::string& infos) {
  std::smatch m;
  std::regex re("Page size:\\s+([0-9.]+) x ([0-9.]+) pts");
  if (!std::regex_search(infos, m, re)) return -1;
  return std::stod(m[2]) * 25.4 / 72;
}
double largeur_mm(const std::string& infos) {
  std::smatch m;
  std::regex re("Page size:\\s+([0-9.]+) x ([0-9.]+) pts");
  if (!std::regex_search(infos, m, re)) return -1;
  return std::stod(m[1]) * 25.4 / 72;
}
int pages(const std::string& infos) {
  std::smatch m;
  std::regex re("Pages:\\s+([0-9]+)");
  return std::regex_search(infos, m, re) ? std::stoi(m[1]) : -1;
}

bool contient(const std::string& texte, const std::string& attendu) { return texte.find(attendu) != std::string::npos; }

TEST(PdfFacture, QuantitesTauxEtHauteursDuRecu) {
  for (const auto& [q, texte] : std::vector<std::pair<std::string, std::string>>{
           {"2.000", "2"}, {"2.500", "2,5"}, {"0.750", "0,75"}, {"10", "10"}, {"0.000", "0"}, {"1500.000", "1\u00a0500"}})
    EXPECT_EQ(quantite_imprimee(q), texte) << q;
  for (const auto& [t, texte] : std::vector<std::pair<std::string, std::string>>{
           {"18", "18\u00a0%"}, {"18.000", "18\u00a0%"}, {"3.600", "3,6\u00a0%"}, {"0.125", "0,125\u00a0%"}})
    EXPECT_EQ(taux_imprime(t), texte) << t;
  struct Cas {
    size_t lignes, taxes;
    bool confirmee;
    double mm;
  };
  for (const auto& c : std::vector<Cas>{{1, 0, false, 120.5}, {0, 0, false, 120.5}, {3, 1, true, 180.5},
                                        {1, 1, false, 124.5}, {3, 4, true, 192.5}, {0, 0, true, 165.5}})
    EXPECT_NEAR(hauteur_recu_thermique(c.lignes, c.taxes, c.confirmee) * 25.4 / 72, c.mm, 1e-9)
        << c.lignes << " " << c.taxes << " " << c.confirmee;
}

class PdfDocuments : public Facturation {
 protected:
  void SetUp() override {
    Facturation::SetUp();
    if (IsSkipped()) return;
    if (!outils_presents()) GTEST_SKIP() << "qpdf, poppler-utils ou zbar-tools absents";
    app.config["UPLOAD_FOLDER"] = uploads / "";
    societe.id = 1;
    societe.raison_sociale = "Béton & Fils <SARL>";
    societe.adresse = "Cotonou\nHaie Vive";
    societe.ifu = std::nullopt;
  }
  // A simple-mode invoice: 3 × 33.33 at 10 % discount, VAT 18 %, withholding 1 %.
  Facture facture_simple(const std::string& numero = "FA-2025-00012") {
    auto f = facture(numero);
    auto l = ligne(f, 0, "Conseil <stratégie> & suivi", compte_existant("70600000"));
    l.quantite = "3.000";
    l.prix_unitaire_ht = m(3333);
    l.remise_pourcentage = "10.000";
    db::inserer(c(), p, l);
    // Free lines, for the discount column: halves go to the even neighbour.
    for (const char* remise : {"12.500", "13.500"}) {
      auto l2 = ligne(f, 1, std::string("Gratuit ") + remise, l.compte_produit_id);
      l2.remise_pourcentage = remise;
      db::inserer(c(), p, l2);
    }
    auto tva = taxe(f, "TVA", "18.000", false, compte_existant("44310000"));
    tva.libelle = "TVA";
    db::mettre_a_jour(c(), p, tva);
    taxe(f, "RET", "1.000", true, compte("44700000"));
    calculer_totaux(c(), p, f);
    return *db::charger<Facture>(c(), p, f.id);
  }
  int64_t compte_existant(const std::string& numero) {
    auto c0 = db::premier<Compte>(c(), p, "numero = ?", {numero});
    return c0 ? c0->id : compte(numero);
  }
  void confirmer(Facture& f, bool test) {
    f.emecef_statut = "confirmee";
    f.emecef_mode_utilise = test ? "test" : "production";
    f.emecef_code_dgi = "TEST-ABCD-EFGH-IJKL-MNOP-QRST";
    f.emecef_qrcode = "F;TS01000123;TESTABCDEFGHIJKLMNOPQRST;3201234567890;20250305143210";
    f.emecef_counters = "12/15 FV";
    f.emecef_nim = "TS01000123";
    f.emecef_datetime_dgi = "05/03/2025 14:32:10";
    db::mettre_a_jour(c(), p, f);
  }

  Dossier uploads;
  web::Application app;
  Societe societe;
};

TEST_P(PdfDocuments, FactureSimpleStockeeRelueEtAttachee) {
  auto pf = parametres_avec_journal();
  pf.conditions_paiement = "À 30 jours\nfin de mois";
  pf.couleur_principale = "\"><script>";  // not a colour: printed in the house colour
  auto f = facture_simple();
  f.emise_par = "ABG";
  f.emis_par_id = 7;
  f.emis_par_nom_complet = "Alpha Beta";

  auto chemin = generer_pdf_facture(app, c(), p, f, pf, societe);
  EXPECT_TRUE(std::regex_match(chemin, std::regex("facturation/societe_1/[0-9a-f]{32}\\.pdf"))) << chemin;
  EXPECT_EQ(db::charger<Facture>(c(), p, f.id)->pdf_chemin, chemin);
  std::ifstream in(uploads / chemin, std::ios::binary);
  std::string octets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto lu = lire(octets);
  EXPECT_TRUE(lu.valide);
  EXPECT_EQ(pages(lu.infos), 1);
  for (const char* attendu :
       {"FACTURE", "N° FA-2025-00012", "ÉMETTEUR", "Béton & Fils <SARL>", "Cotonou Haie Vive", "Vendeur : Alpha Beta",
        "CLIENT", "Client <&>", "Date de facture : 15/03/2024", "Devise : XOF", "Désignation", "Remise",
        "Conseil <stratégie> & suivi", "10 %", "12 %", "14 %", "89,99", "Total HT", "TVA (18 %)", "16,20 XOF", "RET (1 %)",
        "0,90 XOF", "Total TTC", "106,19 XOF", "NET À PAYER", "105,29 XOF", "CONDITIONS DE PAIEMENT",
        "À 30 jours fin de mois", "Émis par : ABG"})
    EXPECT_TRUE(contient(lu.texte, attendu)) << attendu << "\n" << lu.texte;
  for (const char* absent : {"Groupe fiscal", "FACTURE NORMALISÉE", "TEST — NON OFFICIEL", "Moyen de paiement", "IFU :",
                             "Vendeur : 7"})
    EXPECT_FALSE(contient(lu.texte, absent)) << absent;

  // No entry yet: nothing attached. Then the entry, and the invoice among its documents.
  EXPECT_FALSE(attacher_pdf_comme_piece_jointe(c(), p, f));
  auto r = generer_ecriture_vente(c(), p, f, pf, exercice(), std::nullopt);
  ASSERT_TRUE(r.ecriture_id) << (r.comptes_manquants.empty() ? "" : r.comptes_manquants[0]);
  f.ecriture_id = r.ecriture_id;
  auto doc_id = attacher_pdf_comme_piece_jointe(c(), p, f);
  ASSERT_TRUE(doc_id);
  auto docs = documents_associes(c(), p, *db::charger<Ecriture>(c(), p, *r.ecriture_id));
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].filepath, chemin);
  EXPECT_EQ(docs[0].filename, chemin.substr(chemin.rfind('/') + 1));
  EXPECT_EQ(docs[0].type_document, "facture");
  EXPECT_EQ(docs[0].statut, "valide");
  EXPECT_EQ(docs[0].description, "Facture FA-2025-00012 — Client <&>");

  // A second printing stores a second file; the first stays.
  auto chemin2 = generer_pdf_facture(app, c(), p, f, pf, societe);
  EXPECT_NE(chemin2, chemin);
  EXPECT_TRUE(std::filesystem::exists(uploads / chemin));
  EXPECT_EQ(db::charger<Facture>(c(), p, f.id)->pdf_chemin, chemin2);
}

TEST_P(PdfDocuments, FactureEmecefNormaliseeEnTestAvecSonQr) {
  auto pf = parametres_emecef();
  auto f = facture_ciment("FA-2025-00001");
  confirmer(f, true);
  // Long enough for a second page: the header row and the watermark come again.
  for (int i = 0; i < 45; ++i) {
    auto l = ligne(f, 10 + i, "Ligne " + std::to_string(i), compte_existant("70100000") );
    l.quantite = "1.000";
    db::inserer(c(), p, l);
  }
  auto d = charger_facture_imprimee(c(), p, f);
  auto lu = lire(pdf_facture_a4(d, pf, societe, std::nullopt), true);
  EXPECT_TRUE(lu.valide);
  EXPECT_EQ(pages(lu.infos), 3);
  for (const char* attendu :
       {"Groupe fiscal", "B — 18 %", "D — 18 %", "Ciment", "10 000,00", "30 000,00", "IFU : 3201234567890",
        "Moyen de paiement : Espèces", "FACTURE NORMALISÉE — DGI BÉNIN", "Code MECeF/DGI : TEST-ABCD-EFGH-IJKL-MNOP-QRST",
        "Compteur : 12/15 FV", "NIM : TS01000123", "Horodatage DGI : 05/03/2025 14:32:10", "41 865,00 XOF"})
    EXPECT_TRUE(contient(lu.texte, attendu)) << attendu << "\n" << lu.texte;
  // The extraction may close up this short cell's spaces.
  EXPECT_TRUE(contient(lu.texte, "A — 0 %") || contient(lu.texte, "A—0%")) << lu.texte;
  EXPECT_EQ(lu.qr, *f.emecef_qrcode);
  auto page2 = lu.texte.substr(lu.texte.find('\f') + 1);
  EXPECT_TRUE(contient(page2, "Désignation"));
  // The watermark shows on every page, also through the lines table.
  ASSERT_EQ(lu.rouges.size(), 3u);
  for (int n : lu.rouges) EXPECT_GT(n, 500);

  // In production: none.
  f.emecef_mode_utilise = "production";
  d = charger_facture_imprimee(c(), p, f);
  lu = lire(pdf_facture_a4(d, pf, societe, std::nullopt), true);
  for (int n : lu.rouges) EXPECT_EQ(n, 0);
}

TEST_P(PdfDocuments, RecuThermiqueEtA4) {
  auto pf = parametres_emecef();
  auto f = facture_ciment("FA-2025-00002");
  confirmer(f, true);
  pf.format_recu = "80mm";
  auto d = charger_facture_imprimee(c(), p, f);
  auto lu = lire(generer_pdf_recu(d, pf, societe, std::nullopt), true);
  EXPECT_TRUE(lu.valide);
  EXPECT_NEAR(largeur_mm(lu.infos), 80, 0.01);
  EXPECT_NEAR(hauteur_mm(lu.infos), 192.5, 0.01);  // 3 lines, 4 taxes, confirmed
  EXPECT_EQ(lu.qr, *f.emecef_qrcode);
  ASSERT_EQ(lu.rouges.size(), 1u);
  EXPECT_GT(lu.rouges[0], 200);
  for (const char* attendu : {"REÇU — FACTURE", "N° FA-2025-00002", "15/03/2024", "TEST — NON OFFICIEL", "Client : Client <&>",
                              "Article", "Paiement : Espèces", "FACTURE NORMALISÉE — DGI BÉNIN", "NET À PAYER",
                              "41 865,00 XOF", "Merci de votre confiance"})
    EXPECT_TRUE(contient(lu.texte, attendu)) << attendu << "\n" << lu.texte;

  // 58 mm: one line, one tax, not confirmed; labels cut at 18 characters.
  auto g = facture("FA-2025-00003");
  auto l = ligne(g, 0, "Abcdefghijklmnopqrs", compte_existant("70100000"));  // 19 characters
  l.quantite = "2.500";
  l.prix_unitaire_ht = m(1000);
  db::inserer(c(), p, l);
  taxe(g, "TVA", "18.000", false, compte_existant("44310000"));
  calculer_totaux(c(), p, g);
  g = *db::charger<Facture>(c(), p, g.id);
  pf.format_recu = "58mm";
  lu = lire(generer_pdf_recu(charger_facture_imprimee(c(), p, g), pf, societe, std::nullopt));
  EXPECT_NEAR(largeur_mm(lu.infos), 58, 0.01);
  EXPECT_NEAR(hauteur_mm(lu.infos), 124.5, 0.01);
  EXPECT_TRUE(contient(lu.texte, "Abcdefghijklmnopq…")) << lu.texte;
  EXPECT_FALSE(contient(lu.texte, "Abcdefghijklmnopqr"));
  {
    // Wide letters fill the column before 18 characters: the label is cut shorter, so that it
    // and its "…" print on one line.
    auto w = facture("FA-2025-00004");
    auto lw = ligne(w, 0, "MMMMMMMMMMMMMMMMMMMMMM", compte_existant("70100000"));
    db::inserer(c(), p, lw);
    calculer_totaux(c(), p, w);
    w = *db::charger<Facture>(c(), p, w.id);
    const auto large = lire(generer_pdf_recu(charger_facture_imprimee(c(), p, w), pf, societe, std::nullopt));
    const auto coupe = libelle_recu("MMMMMMMMMMMMMMMMMMMMMM", 18, "Helvetica", 6, 29.7 * 72 / 25.4 - 12);
    EXPECT_TRUE(coupe.size() > 6 && coupe.size() < 17 + 3 && coupe.ends_with("MM…")) << coupe;
    EXPECT_TRUE(contient(large.texte, coupe)) << large.texte;
  }
  EXPECT_TRUE(contient(lu.texte, "2,5"));
  EXPECT_FALSE(contient(lu.texte, "FACTURE NORMALISÉE"));
  EXPECT_FALSE(contient(lu.texte, "TEST"));

  // "A4": A4 pages; an unknown value such as "a4" prints on 80 mm.
  pf.format_recu = "A4";
  lu = lire(generer_pdf_recu(charger_facture_imprimee(c(), p, g), pf, societe, std::nullopt));
  EXPECT_NEAR(hauteur_mm(lu.infos), 297, 0.01);
  pf.format_recu = "a4";
  lu = lire(generer_pdf_recu(charger_facture_imprimee(c(), p, g), pf, societe, std::nullopt));
  EXPECT_NEAR(largeur_mm(lu.infos), 80, 0.01);
}

TEST_P(PdfDocuments, LogoPresentAbsentOuIllisible) {
  auto pf = parametres_avec_journal();
  auto f = facture_simple();
  std::optional<std::string> a_nettoyer;
  pf.logo_entreprise = "../secret.png";
  EXPECT_FALSE(_chemin_logo_entreprise(app, c(), pf, a_nettoyer));
  pf.logo_entreprise = "logo.png";
  EXPECT_FALSE(_chemin_logo_entreprise(app, c(), pf, a_nettoyer));  // file missing
  std::filesystem::create_directories(uploads / "logos_facturation");
  // A 2 × 1 PNG made by python3's standard library.
  ASSERT_EQ(executer("/usr/bin/python3 -c \"import zlib,struct;"
                     "c=lambda t,d:struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d));"
                     "open('" + uploads / "logos_facturation/logo.png" + "','wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+"
                     "c(b'IHDR',struct.pack('>IIBBBBB',2,1,8,2,0,0,0))+c(b'IDAT',zlib.compress(b'\\x00\\xff\\x00\\x00\\x00\\x00\\xff'))+c(b'IEND',b''))\"")
                .code,
            0);
  auto logo = _chemin_logo_entreprise(app, c(), pf, a_nettoyer);
  ASSERT_TRUE(logo);
  Dossier d;
  std::ofstream(d / "f.pdf", std::ios::binary) << pdf_facture_a4(charger_facture_imprimee(c(), p, f), pf, societe, logo);
  EXPECT_NE(executer("pdfimages -list '" + d / "f.pdf" + "'").texte.find("image"), std::string::npos);
  // An unreadable image is left out, the document still made.
  std::ofstream(uploads / "logos_facturation/logo.png") << "pas une image";
  EXPECT_TRUE(lire(pdf_facture_a4(charger_facture_imprimee(c(), p, f), pf, societe, logo)).valide);
  EXPECT_TRUE(lire(generer_pdf_recu(charger_facture_imprimee(c(), p, f), pf, societe, logo)).valide);
}

SORVANE_SUR_LES_DEUX_BASES(PdfDocuments);

}  // namespace
}  // namespace sorvane::test_societe
