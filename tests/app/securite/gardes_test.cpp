// The pure decisions of the security layer: attempt counting, refused file names, files
// opened natively, PDF resources, headers, and the session cut-off rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/models/central.hpp"
#include "app/securite/securite.hpp"
#include "app/web/http.hpp"

using namespace sorvane;
using namespace sorvane::securite;
namespace fs = std::filesystem;

// Each call first counts the earlier attempts in the window, then records itself, even when it
// answers true. With a maximum of 20, calls 1 to 20 pass and the 21st is refused.
TEST(Essais, FenetreGlissanteParEspaceEtAdresse) {
  MagasinEssais m;
  // The time is an argument in seconds, so the test moves through a 900-second window without
  // waiting.
  double t = 1000;
  for (int i = 1; i <= 20; ++i) EXPECT_FALSE(m.trop_d_essais("connexion", "10.0.0.1", 20, 900, t + i)) << i;
  EXPECT_TRUE(m.trop_d_essais("connexion", "10.0.0.1", 20, 900, t + 21));
  // Counts are kept per pair of space and address: another address, or the same address in another
  // space, starts from zero.
  EXPECT_FALSE(m.trop_d_essais("connexion", "10.0.0.2", 20, 900, t + 21));
  EXPECT_FALSE(m.trop_d_essais("code", "10.0.0.1", 30, 900, t + 21));
  // Refused attempts count too: 25 quick ones, then the address waits until at most 19 of
  // them lie in the window (times strictly greater than now − 900 count).
  for (int i = 22; i <= 25; ++i) EXPECT_TRUE(m.trop_d_essais("connexion", "10.0.0.1", 20, 900, t + i));
  // At 1906 the window holds times above 1006, that is attempts 7 to 25. Had the refused attempts
  // 21 to 25 not been recorded, only 14 would remain and the next call would pass as well.
  EXPECT_FALSE(m.trop_d_essais("connexion", "10.0.0.1", 20, 900, t + 906));  // 7..25 left: 19, then this one
  EXPECT_TRUE(m.trop_d_essais("connexion", "10.0.0.1", 20, 900, t + 906.5));  // 7..25, 906 and this one: 21
}

// With a maximum of 1, a single earlier attempt in the window is enough to refuse. At 1899 the
// limit is 999, so 999.5 counts; at 2799 the limit is 1899, and the attempt made at 1899 no longer
// counts because the comparison is strict.
TEST(Essais, UnEssaiExactementEnFinDeFenetreNeCompteplus) {
  MagasinEssais m;
  EXPECT_FALSE(m.trop_d_essais("x", "a", 1, 900, 100));
  EXPECT_TRUE(m.trop_d_essais("x", "a", 1, 900, 999.5));
  EXPECT_TRUE(m.trop_d_essais("x", "a", 1, 900, 1899));    // 999.5 still counts
  EXPECT_FALSE(m.trop_d_essais("x", "a", 1, 900, 2799));   // 1899 is exactly 900 s old
}

TEST(Essais, PurgeAuDelaDeVingtMilleCles) {
  MagasinEssais m;
  const double t = 200'000;
  // These keys are 90,000 seconds old, just over a day (86,400), while the next batch is 100
  // seconds old; only the first batch may be purged.
  for (int i = 0; i < 10000; ++i) m.trop_d_essais("connexion", "vieux" + std::to_string(i), 20, 900, t - 90'000);
  for (int i = 0; i < 10000; ++i) m.trop_d_essais("connexion", "recent" + std::to_string(i), 20, 900, t - 100);
  EXPECT_EQ(m.nombre_cles(), 20000u);
  m.trop_d_essais("connexion", "autre", 20, 900, t);  // 20000 keys: no purge
  EXPECT_EQ(m.nombre_cles(), 20001u);
  // The size is checked before the new key is added: 20,001 exceeds 20,000, the 10,000 old keys
  // go, 10,001 remain and this one makes 10,002.
  m.trop_d_essais("connexion", "encore", 20, 900, t);  // 20001: the day-old keys go first
  EXPECT_EQ(m.nombre_cles(), 10002u);

  // The threshold starts a purge but does not cap the store. All 20,001 keys here are ten seconds
  // old, so none is dropped and the new one brings the total to 20,002.
  MagasinEssais plein;
  for (int i = 0; i < 20001; ++i) plein.trop_d_essais("code", std::to_string(i), 30, 900, t - 10);
  plein.trop_d_essais("code", "nouvelle", 30, 900, t);
  EXPECT_EQ(plein.nombre_cles(), 20002u);
}

TEST(Essais, TablesDesLimites) {
  const std::vector<std::pair<std::string, std::string>> cas{
      {"auth.login_local", "connexion"},       {"auth.recuperation", "connexion"},
      {"auth.changer_mdp_initial", "connexion"}, {"societes.entrer_societe", "connexion"},
      {"auth.profil", "connexion"},            {"auth.changer_email", "connexion"},
      {"auth.creer_cabinet_local", "inscription"}, {"double_auth.verifier", "code"},
      {"auth.renvoyer_code_nouvel_email", "code"}, {"migration.recevoir", "migration"}};
  // A missing endpoint makes at() throw, which fails the test instead of comparing against an
  // empty value.
  for (const auto& [endpoint, espace] : cas) EXPECT_EQ(ENDPOINTS_LIMITES().at(endpoint), espace) << endpoint;
  EXPECT_FALSE(ENDPOINTS_LIMITES().count("auth.mot_de_passe_oublie"));
  // The maxima 20 and 30 are the ones the counting tests above pass by hand; changing a limit here
  // does not change what those tests exercise.
  EXPECT_EQ(LIMITES().at("connexion").maximum, 20);
  EXPECT_EQ(LIMITES().at("inscription").fenetre_s, 3600);
  EXPECT_EQ(LIMITES().at("code").maximum, 30);
  EXPECT_EQ(LIMITES().at("migration").maximum, 10);
}

// The name is trimmed of white space, Unicode included, and of trailing dots and spaces; then only
// the last extension of the last path component counts, in lower case. So "photo.svg . ." is
// refused as svg, while "archive.php.zip" is judged as zip. Leading dots do not start an
// extension: ".js" and "..js" have none, but "a..js" does.
TEST(FichierInterdit, DerniereExtensionNormalisee) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cas{
      {"Page.HTML", true},
      {"  script.JS \t", true},
      {"photo.svg.", true},
      {"photo.svg . .", true},
      {"x.html", true},
      {"\xE2\x80\x83page.php\xC2\xA0", true},  // Unicode white space around
      {"outil.p\xE2\x84\xAAg", true},          // Kelvin sign: lower case is k
      {"facture.pdf.php", true},
      {"a..js", true},
      {"dossier/page.php", true},
      {"dossier\\page.php", true},
      {"rapport.pdf", false},
      {"archive.php.zip", false},
      {"x.tar.gz", false},
      {"sansextension", false},
      {"", false},
      {std::nullopt, false},
      {".js", false},
      {"..js", false},
      {"dossier.php/notes", false},
      {"facture.php.pdf", false},
  };
  for (const auto& [nom, attendu] : cas) EXPECT_EQ(fichier_interdit(nom), attendu) << nom.value_or("(absent)");
  // The exact size makes any addition to or removal from the list show up here, even for an
  // extension that no row above uses.
  EXPECT_EQ(EXTENSIONS_INTERDITES().size(), 42u);
}

// This is not the opposite of fichier_interdit: a zip is accepted there but refused here, because
// only listed document types may open. The last extension decides, so "x.pdf.app" is refused.
TEST(OuvrableNativement, ListeBlancheDeDocuments) {
  for (const char* nom : {"f.pdf", "F.PDF", "photo.JPG", "b.png", "c.docx", "d.xlsx", "e.csv", "notes.txt", "g.odt"})
    EXPECT_TRUE(ouvrable_nativement(std::string(nom))) << nom;
  // Neither active content nor anything merely absent from the deny-list.
  for (const char* nom : {"x.html", "x.svg", "x.app", "x.command", "x.terminal", "x.webloc", "x.zip", "sans", "",
                          "x.pdf.app", "x.scpt"})
    EXPECT_FALSE(ouvrable_nativement(std::string(nom))) << nom;
}

TEST(RessourcePdf, SeulsLesFichiersStatiquesEtLesDonneesEmbarquees) {
  // The random suffix keeps runs that share the temporary directory apart.
  fs::path base = fs::temp_directory_path() / ("sorvane-static-" + web::hex_aleatoire(6));
  fs::create_directories(base / "static" / "img");
  std::ofstream(base / "static" / "img" / "a.png") << "png";
  // This file really exists beside static, so the refusal of /static/../secret.txt comes from
  // leaving the directory and not from a missing file.
  std::ofstream(base / "secret.txt") << "secret";
  std::string st = (base / "static").string();
  // The temporary directory may itself be reached through a symbolic link, so the expected path is
  // resolved as well. The file must exist by now, since canonical fails on a missing path.
  std::string fichier = fs::canonical(base / "static" / "img" / "a.png").string();
  const std::vector<std::pair<std::optional<std::string>, std::string>> cas{
      {"  data:image/png;base64,AAAA ", "data:image/png;base64,AAAA"},
      {"/static/img/a.png", fichier},
      {"/static/img/a.png?v=3", fichier},
      {"/static/img", IMAGE_VIDE},
      {"/static/img/absent.png", IMAGE_VIDE},
      {"/static/../secret.txt", IMAGE_VIDE},
      {"/STATIC/img/a.png", IMAGE_VIDE},
      {std::nullopt, IMAGE_VIDE},
      {"https://exemple.org/a.png", IMAGE_VIDE},
      {"file:///etc/passwd", IMAGE_VIDE},
      {"/etc/passwd", IMAGE_VIDE},
      {"img/a.png", IMAGE_VIDE},
      {"//exemple.org/a.png", IMAGE_VIDE},
  };
  for (const auto& [uri, attendu] : cas) EXPECT_EQ(ressource_pdf(st, uri), attendu) << uri.value_or("(absent)");
  fs::remove_all(base);
}

TEST(Entetes, PolitiquesEtValeursPosees) {
  const std::string csp = CSP();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(csp.rfind("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline' https://", 0), 0u);
  EXPECT_NE(csp.find("; img-src 'self' data: blob: https:; connect-src 'self'; frame-src 'self' blob:; "
                     "worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; "
                     "frame-ancestors 'self'"),
            std::string::npos);
  EXPECT_NE(csp.back(), ';');
  std::string bureau = CSP_BUREAU();
  EXPECT_NE(bureau.find("script-src 'self' 'unsafe-inline' 'unsafe-eval'"), std::string::npos);
  std::string b = bureau;
  // The removed text is 14 characters long, leading space included. Equality afterwards proves
  // that the desktop policy differs from the other by this one source alone.
  b.replace(b.find(" 'unsafe-eval'"), 14, "");
  EXPECT_EQ(b, csp);

  // A view's own values win; PDF carries no policy; HSTS only over HTTPS.
  web::Reponse propre = web::Reponse::html("x");
  propre.entetes.fixer("Content-Security-Policy", "default-src 'none'");
  propre.entetes.fixer("X-Frame-Options", "DENY");
  // Headers already set are kept and missing ones are filled in, so this must run after the view
  // has written its own.
  appliquer_entetes(propre, true, true);
  EXPECT_EQ(propre.entetes.valeur("Content-Security-Policy"), "default-src 'none'");
  EXPECT_EQ(propre.entetes.valeur("X-Frame-Options"), "DENY");
  EXPECT_EQ(propre.entetes.valeur("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
  EXPECT_EQ(propre.entetes.valeur("Permissions-Policy"), PERMISSIONS);

  web::Reponse pdf;
  // The parameter after the semicolon checks that the type is recognised as PDF without an exact
  // match on the whole string.
  pdf.type_contenu = "application/pdf; name=x";
  entetes_fichier(pdf);
  appliquer_entetes(pdf, false);
  EXPECT_FALSE(pdf.entetes.get("Content-Security-Policy"));
  EXPECT_FALSE(pdf.entetes.get("Strict-Transport-Security"));
  EXPECT_EQ(pdf.entetes.valeur("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(pdf.entetes.valeur("Cross-Origin-Opener-Policy"), "same-origin");

  web::Reponse stocke = web::Reponse::html("<script>x</script>");
  // A stored file is the exception to the rule that existing values win: entetes_fichier replaces
  // even this policy with CSP_FICHIER, and appliquer_entetes then leaves that in place.
  stocke.entetes.fixer("Content-Security-Policy", CSP());
  entetes_fichier(stocke);
  appliquer_entetes(stocke, false, true);
  EXPECT_EQ(stocke.entetes.valeur("Content-Security-Policy"), CSP_FICHIER);
}

namespace {
// The text must be a readable timestamp, because the result is dereferenced without a check.
// Unreadable values are tested through the session's text fields instead.
db::Horodatage h(const std::string& texte) { return *db::texte_vers_horodatage(texte); }
// Without vu_a the key is not written at all, which is a different case from a present but
// unreadable value.
web::Session session_ouverte(const std::string& login_at, std::optional<std::string> vu_a = std::nullopt) {
  web::Session s;
  s.fixer("login_at", login_at);
  if (vu_a) s.fixer("vu_a", *vu_a);
  return s;
}
}  // namespace

// The reasons have an order: a deactivated account comes before a revocation, and a revocation
// before expiry. The 12-hour and 2-hour limits apply only online; a missing or unreadable login
// time ends a desktop session too.
TEST(SessionACouper, BureauEtEnLigne) {
  Utilisateur u;
  u.id = 1;
  const std::string T = "2024-03-01T08:00:00";
  struct Cas {
    const char* quoi;
    std::string login_at;
    std::optional<std::string> vu_a;
    bool actif;
    std::optional<std::string> force_logout;
    bool saas;
    std::string maintenant;
    std::optional<std::string> attendu;
  };
  // In the 12-hour rows the last activity is at 19:30, only half an hour before, so the 2-hour
  // rule cannot be what cuts the session. Both limits are strict: exactly 12 hours passes and one
  // second more does not. A revocation likewise has to be later than the login, by as little as a
  // microsecond.
  const std::vector<Cas> cas{
      {"bureau, deux jours", T, std::nullopt, true, std::nullopt, false, "2024-03-03T08:00:00", std::nullopt},
      {"désactivé", T, std::nullopt, false, std::nullopt, false, "2024-03-01T08:00:01", "desactive"},
      {"désactivé et trop vieux", T, std::nullopt, false, std::nullopt, true, "2024-03-05T08:00:00", "desactive"},
      {"sans login_at", "", std::nullopt, true, std::nullopt, false, "2024-03-01T08:00:01", "expiree"},
      {"login_at illisible", "hier", std::nullopt, true, std::nullopt, false, "2024-03-01T08:00:01", "expiree"},
      {"révoquée d'une microseconde", T, std::nullopt, true, "2024-03-01 08:00:00.000001", false,
       "2024-03-01T09:00:00", "revoquee"},
      {"révocation à l'instant du login", T, std::nullopt, true, "2024-03-01 08:00:00", false, "2024-03-01T09:00:00",
       std::nullopt},
      {"révoquée et trop vieille en ligne", T, std::nullopt, true, "2024-03-01 09:00:00", true, "2024-03-02T08:00:00",
       "revoquee"},
      {"en ligne, 12 h pile", T, "2024-03-01T19:30:00", true, std::nullopt, true, "2024-03-01T20:00:00", std::nullopt},
      {"en ligne, 12 h et 1 s", T, "2024-03-01T19:30:00", true, std::nullopt, true, "2024-03-01T20:00:01", "expiree"},
      {"inactif 2 h pile", T, "2024-03-01T09:00:00", true, std::nullopt, true, "2024-03-01T11:00:00", std::nullopt},
      {"inactif 2 h et 1 s", T, "2024-03-01T09:00:00", true, std::nullopt, true, "2024-03-01T11:00:01", "expiree"},
      {"vu_a absent: depuis le login", T, std::nullopt, true, std::nullopt, true, "2024-03-01T10:00:01", "expiree"},
      {"vu_a illisible: depuis le login", T, "n'importe", true, std::nullopt, true, "2024-03-01T10:00:01", "expiree"},
  };
  for (const auto& c : cas) {
    // The same user serves all rows, so both fields are set again each time, the revocation back
    // to empty when a row has none.
    u.actif = c.actif;
    u.force_logout_at = c.force_logout ? std::optional(h(*c.force_logout)) : std::nullopt;
    auto s = session_ouverte(c.login_at, c.vu_a);
    EXPECT_EQ(session_a_couper(s, u, c.saas, h(c.maintenant)), c.attendu) << c.quoi;
  }
}

TEST(SessionACouper, MarqueDActiviteAuPlusUneFoisParMinute) {
  Utilisateur u;
  const std::string V = "2024-03-01T09:00:00";
  auto s = session_ouverte("2024-03-01T08:00:00", V);
  // Exactly 60 seconds is not enough to rewrite the mark. Had this call stored 09:01:00, the next
  // one would come only 1.5 seconds later and would write nothing.
  EXPECT_EQ(session_a_couper(s, u, true, h("2024-03-01T09:01:00")), std::nullopt);
  EXPECT_EQ(s.texte("vu_a"), V);
  // At 61.5 seconds the session passed in is updated with the current time, written with six
  // decimals.
  EXPECT_EQ(session_a_couper(s, u, true, h("2024-03-01T09:01:01.5")), std::nullopt);
  EXPECT_EQ(s.texte("vu_a"), "2024-03-01T09:01:01.500000");
  // The desktop never writes it.
  auto b = session_ouverte("2024-03-01T08:00:00", V);
  EXPECT_EQ(session_a_couper(b, u, false, h("2024-03-01T10:00:00")), std::nullopt);
  EXPECT_EQ(b.texte("vu_a"), V);
}
