/*
 * Installs request guards and security headers, and holds the file-name, path, template and
 * session helpers they and the handlers use. Before a request, the hook runs the attempt, upload
 * and session guards in turn, and the first answer given stops the chain. After it, securite_apres
 * adds headers where none is set, so whatever a handler or entetes_fichier wrote earlier stays.
 * Upload refusal and native opening both rest on extension_normalisee, so they judge a name alike.
 * Login times live in the session: ouvrir_session writes them and session_a_couper reads them back
 * on later requests.
 */
#include "app/securite/securite.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/socle/html_sur.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/socle/config.hpp"

namespace sorvane::securite {

namespace fs = std::filesystem;
using web::Contexte;
using web::Reponse;

namespace {

// The two hosts of the public web-font service whose style sheets and font files the pages use.
constexpr const char* HOTE_POLICES_CSS = "fonts.googleapis.com";
constexpr const char* HOTE_POLICES_FICHIERS = "fonts.gstatic.com";
// Serves both to build the page policy and to find the directive the desktop variant replaces, so
// a change here reaches both.
constexpr const char* SCRIPT_SRC = "script-src 'self' 'unsafe-inline'";

// base-uri, form-action and frame-ancestors do not fall back to default-src in the CSP standard,
// so dropping one of them would lift that restriction instead of leaving 'self' in force.
std::string construire_csp() {
  const std::vector<std::string> directives{
      "default-src 'self'",
      SCRIPT_SRC,
      std::string("style-src 'self' 'unsafe-inline' https://") + HOTE_POLICES_CSS,
      std::string("font-src 'self' data: https://") + HOTE_POLICES_FICHIERS,
      "img-src 'self' data: blob: https:",
      "connect-src 'self'",
      "frame-src 'self' blob:",
      "worker-src 'self' blob:",
      "object-src 'none'",
      "base-uri 'self'",
      "form-action 'self'",
      "frame-ancestors 'self'",
  };
  std::string r;
  for (const auto& d : directives) r += (r.empty() ? "" : "; ") + d;
  return r;
}

std::string construire_csp_bureau() {
  std::string r = CSP();
  auto p = r.find(SCRIPT_SRC);
  // Works on a copy of the page policy, so the other directives stay identical in both modes.
  if (p != std::string::npos) r.replace(p, std::string(SCRIPT_SRC).size(), "script-src 'self' 'unsafe-inline' 'unsafe-eval'");
  // The desktop policy must differ from the page policy, or the embedded view breaks.
  if (r == CSP()) std::abort();
  return r;
}

// The Unicode white-space characters (ASCII blanks and controls, NEL, no-break and typographic
// spaces, line and paragraph separators) that a file name loses at both ends.
std::size_t longueur_espace(std::string_view s, std::size_t i) {
  // Returns the byte length of the white-space character that starts at `i`, or 0 when there is
  // none. `i` must be below s.size(), since this byte is read unchecked.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  auto suite = [&](std::initializer_list<unsigned char> octets) {
    // A sequence cut short by the end of the text does not match, and nothing is read past the
    // end.
    if (i + octets.size() > s.size()) return false;
    std::size_t k = 0;
    for (unsigned char o : octets)
      if (static_cast<unsigned char>(s[i + k++]) != o) return false;
    return true;
  };
  if (suite({0xC2, 0x85}) || suite({0xC2, 0xA0})) return 2;
  if (suite({0xE1, 0x9A, 0x80}) || suite({0xE2, 0x80, 0xAF}) || suite({0xE2, 0x81, 0x9F}) || suite({0xE3, 0x80, 0x80}))
    return 3;
  // These spaces share their first two bytes, so one range test on the third byte stands in for
  // eleven separate sequences.
  if (i + 3 <= s.size() && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    unsigned char d = static_cast<unsigned char>(s[i + 2]);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9) return 3;
  }
  return 0;
}

// Trims whole characters, not bytes: the start moves forward by the length longueur_espace
// reports, the end moves back the same way. A text made only of blanks gives an empty string, as
// `debut` then reaches the end and the second loop does not run.
std::string sans_espaces_unicode(std::string_view s) {
  std::size_t debut = 0;
  while (debut < s.size()) {
    std::size_t n = longueur_espace(s, debut);
    if (!n) break;
    debut += n;
  }
  std::size_t fin = s.size();
  while (fin > debut) {
    // Try every possible length of a final white-space character.
    std::size_t n = 0;
    // A white-space character has to end exactly at `fin`, hence the test that its length equals
    // the distance tried. With "a.pdf" followed by C2 A0, distance 1 sees A0 alone and fails,
    // distance 2 matches, and `fin` drops by 2. The bound on `l` keeps the search from going back
    // past `debut`.
    for (std::size_t l = 1; l <= 3 && l <= fin - debut; ++l)
      if (longueur_espace(s, fin - l) == l) n = l;
    if (!n) break;
    fin -= n;
  }
  return std::string(s.substr(debut, fin - debut));
}

// Lower case as far as it matters for an extension: ASCII, and the Kelvin sign, whose lower
// case is the letter k.
std::string minuscules_extension(std::string s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Without this case a name ending in ".p", the Kelvin sign and "g" would not compare equal to
    // ".pkg" in the refusal list. Other non-ASCII letters pass unchanged, as the extension lists
    // hold ASCII only.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
        static_cast<unsigned char>(s[i + 2]) == 0xAA) {
      r += 'k';
      i += 2;
      continue;
    }
    r += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return r;
}

// The extension of a file name as it decides a refusal: trimmed, lower-cased, trailing dots
// and blanks removed, then the POSIX split of the last component (a name whose only dots lead
// it has none).
std::string extension_normalisee(const std::optional<std::string>& nom) {
  // Example: "Setup.EXE. " loses its last blank, becomes "setup.exe." and then "setup.exe", which
  // gives ".exe". An absent name is treated as an empty one and gives an empty extension.
  std::string s = minuscules_extension(sans_espaces_unicode(nom.value_or("")));
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  auto barre = s.rfind('/');
  std::string composant = barre == std::string::npos ? s : s.substr(barre + 1);
  auto point = composant.rfind('.');
  if (point == std::string::npos) return {};
  // Compares the first character that is not a dot with the last dot: ".bashrc" has them at 1 and
  // 0, so it has no extension, while "..a.exe" has them at 2 and 3 and gives ".exe".
  if (composant.find_first_not_of('.') >= point) return {};
  return composant.substr(point);
}

std::string type_media_requete(const web::Requete& req) {
  std::string t = req.entetes.valeur("Content-Type");
  // Parameters are cut off, so "Application/JSON; charset=utf-8" becomes "application/json".
  // Without a semicolon, find gives npos and substr keeps the whole value.
  t = t.substr(0, t.find(';'));
  std::string r;
  for (char c : t)
    if (c != ' ' && c != '\t') r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool corps_json(const web::Requete& req) {
  std::string t = type_media_requete(req);
  if (t == "application/json") return true;
  // "application/" and "+json" take 12 and 5 characters, so a length above 17 demands at least one
  // character between them: "application/problem+json" passes, "application/+json" does not.
  return t.rfind("application/", 0) == 0 && t.size() > 17 && t.compare(t.size() - 5, 5, "+json") == 0;
}

// The media type that the Accept header prefers: highest quality, then the most specific,
// then the first written.
std::string meilleur_accept(const web::Requete& req) {
  std::string entete = req.entetes.valeur("Accept");
  std::string meilleur;
  double q_meilleur = -1;
  int precision_meilleure = -1;
  std::stringstream ss(entete);
  std::string item;
  while (std::getline(ss, item, ',')) {
    std::string type;
    double q = 1;
    std::stringstream parts(item);
    std::string part;
    bool premier = true;
    while (std::getline(parts, part, ';')) {
      // When the part is all blanks, find_first_not_of gives npos and the erase empties it; the
      // next line then gets npos + 1, which is 0, and is harmless.
      part.erase(0, part.find_first_not_of(" \t"));
      part.erase(part.find_last_not_of(" \t") + 1);
      if (premier) {
        type = part;
        premier = false;
      } else if (part.rfind("q=", 0) == 0) {
        try {
          q = std::stod(part.substr(2));
        } catch (...) {
          // An unreadable quality counts as 0, which drops the type below rather than failing the
          // request.
          q = 0;
        }
      }
    }
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type.empty() || q <= 0) continue;
    auto barre = type.find('/');
    int precision = 0;
    if (type.substr(0, barre) != "*") ++precision;
    if (barre != std::string::npos && type.substr(barre + 1) != "*") ++precision;
    // The strict comparisons keep the earlier type on a full tie, so "text/html, application/json"
    // prefers text/html.
    if (q > q_meilleur || (q == q_meilleur && precision > precision_meilleure)) {
      meilleur = type;
      q_meilleur = q;
      precision_meilleure = precision;
    }
  }
  return meilleur;
}

// A file name as it may go into the log: control characters cannot start a forged line.
std::string pour_journal(const std::string& s) {
  std::string r;
  // Bytes from 0x80 up are kept, so accented UTF-8 names stay readable in the log; a line break
  // becomes "?".
  for (unsigned char c : s) r += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return r;
}

// Null, false, an empty string, zero and an empty container all count as not set. In installer
// this means that an explicit false for REMEMBER_COOKIE_HTTPONLY is also turned into true.
bool faux_ou_absent(const nlohmann::json& config, const char* cle) {
  if (!config.contains(cle)) return true;
  const auto& v = config[cle];
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_string()) return v.get<std::string>().empty();
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

std::string url_accueil(Contexte& ctx) {
  if (ctx.app.a_endpoint("auth.index")) return ctx.app.url_for("auth.index");
  return "/";
}

bool en_ligne(Contexte& ctx) { return app_de(ctx).en_ligne; }

std::optional<Reponse> garde_essais(Contexte& ctx) {
  if (ctx.endpoint.empty() || ctx.req.methode != "POST") return std::nullopt;
  const auto& endpoints = ENDPOINTS_LIMITES();
  auto it = endpoints.find(ctx.endpoint);
  if (it == endpoints.end()) return std::nullopt;
  const std::string& espace = it->second;
  // compter_essai both records the attempt and tells whether the limit is passed, so it must run
  // once per request. As this guard comes first, a POST later refused for its file or its session
  // has still been counted.
  if (!compter_essai(ctx, espace)) return std::nullopt;
  journal::warning("app", "[Sécurité] Trop d'essais (" + espace + ") depuis " + ip_client(ctx));
  if (corps_json(ctx.req) || ctx.endpoint == "migration.recevoir")
    return Reponse::json({{"ok", false}, {"erreur", ERREUR_TROP_D_ESSAIS}}, 429);
  web::flash(ctx, MESSAGE_TROP_D_ESSAIS, "danger");
  // A 303 makes the browser follow with a GET, so the form is not sent again. The "?" is added
  // without looking at the query and stripped below when nothing follows it: "/a" with an empty
  // query goes "/a?" and then "/a".
  std::string cible = web::encoder_url(ctx.req.chemin, true) + "?" + ctx.req.chaine_requete;
  while (!cible.empty() && cible.back() == '?') cible.pop_back();
  return Reponse::redirection(cible, 303);
}

std::optional<Reponse> garde_fichiers(Contexte& ctx) {
  if (ctx.req.fichiers.empty()) return std::nullopt;
  // Every file of every field, fields in the order of their first part.
  std::vector<std::string> champs;
  for (const auto& f : ctx.req.fichiers)
    if (std::find(champs.begin(), champs.end(), f.nom_champ) == champs.end()) champs.push_back(f.nom_champ);
  for (const auto& champ : champs) {
    for (const auto& f : ctx.req.fichiers) {
      // The outer loop fixes the field, so files are examined field by field even when their parts
      // are interleaved in the request. An empty file name, as browsers send for a file input left
      // blank, is skipped.
      if (f.nom_champ != champ || f.nom_fichier.empty()) continue;
      if (!fichier_interdit(f.nom_fichier)) continue;
      journal::warning("app", "[Sécurité] Fichier refusé : " + pour_journal(f.nom_fichier));
      if (corps_json(ctx.req) || meilleur_accept(ctx.req) == "application/json")
        return Reponse::json({{"success", false}, {"error", ERREUR_FICHIER_INTERDIT}}, 400);
      // Unlike the JSON case, this leaves by an exception, so the application's error handler
      // builds the page.
      throw web::HttpErreur(400, DESCRIPTION_FICHIER_INTERDIT);
    }
  }
  return std::nullopt;
}

std::optional<Reponse> garde_session(Contexte& ctx) {
  if (!ctx.est_authentifie()) return std::nullopt;
  auto raison = session_a_couper(ctx, *ctx.current_user, en_ligne(ctx));
  if (!raison) return std::nullopt;
  web::logout_user(ctx);
  // Emptying comes before the flash, so it cannot take the message away with the rest of the
  // session.
  ctx.session.vider();
  if (ctx.req.est_xhr() || corps_json(ctx.req)) return Reponse::json({{"error", "session_" + *raison}}, 401);
  web::flash(ctx, MESSAGES_SESSION().at(*raison), "warning");
  return Reponse::redirection(url_accueil(ctx));
}

bool mode_bureau(const SorvaneApp& app) {
  // Only a real boolean true counts; a string or a number leaves the application in page-policy
  // mode. contains must come first, since reading a missing key of a const nlohmann::json object
  // is undefined.
  return app.config.contains("MODE_BUREAU") && app.config["MODE_BUREAU"].is_boolean() &&
         app.config["MODE_BUREAU"].get<bool>();
}

void securite_apres(SorvaneApp& app, Contexte& ctx, Reponse& rep) {
  bool https = variable_environnement("SORVANE_SAAS_HTTPS") == std::optional<std::string>("1");
  appliquer_entetes(rep, https, mode_bureau(app));
  // Keeps pages seen while logged in out of the browser's cache, so they are not shown from it
  // after logout. A Cache-Control set by the handler is left alone.
  if (ctx.est_authentifie() && rep.type_media() == "text/html" && !rep.entetes.get("Cache-Control"))
    rep.entetes.fixer("Cache-Control", "no-store");
}

}  // namespace

// ---------------------------------------------------------------- installation

void installer(SorvaneApp& app) {
  app.gabarits.filtre("js", [](const std::string& t) { return filtre_js(t); });
  app.gabarits.filtre("html_sur", [](const std::string& t) { return filtre_html_sur(t); });
  if (faux_ou_absent(app.config, "SESSION_COOKIE_SAMESITE")) app.config["SESSION_COOKIE_SAMESITE"] = "Lax";
  if (faux_ou_absent(app.config, "REMEMBER_COOKIE_SAMESITE")) app.config["REMEMBER_COOKIE_SAMESITE"] = "Lax";
  if (faux_ou_absent(app.config, "REMEMBER_COOKIE_HTTPONLY")) app.config["REMEMBER_COOKIE_HTTPONLY"] = true;
  app.avant_requete([](Contexte& ctx) -> std::optional<Reponse> {
    if (auto r = garde_essais(ctx)) return r;
    if (auto r = garde_fichiers(ctx)) return r;
    return garde_session(ctx);
  });
  // The hook keeps a reference to `app`, which must therefore outlive it.
  app.apres_requete([&app](Contexte& ctx, Reponse& rep) { securite_apres(app, ctx, rep); });
}

// ---------------------------------------------------------------- headers

const std::string& CSP() {
  // Built on the first call and then shared; C++ makes this initialisation thread-safe. Being
  // local, it also lets construire_csp_bureau call CSP() with no concern for the order in which
  // statics are built.
  static const std::string c = construire_csp();
  return c;
}

const std::string& CSP_BUREAU() {
  static const std::string c = construire_csp_bureau();
  return c;
}

std::string csp_formulaires_vers(const SorvaneApp& app, const std::string& origine) {
  std::string r = mode_bureau(app) ? CSP_BUREAU() : CSP();
  // This text must match the directive written in construire_csp: if it is not found, the policy
  // comes back without `origine`. The result takes effect when the handler sets it as the header
  // itself, as appliquer_entetes then keeps it.
  const std::string directive = "form-action 'self'";
  auto p = r.find(directive);
  if (p != std::string::npos) r.insert(p + directive.size(), " " + origine);
  return r;
}

const std::set<std::string>& TYPES_AFFICHABLES() {
  static const std::set<std::string> t{".pdf", ".jpeg", ".jpg", ".png", ".gif", ".webp", ".bmp"};
  return t;
}

Reponse& appliquer_entetes(Reponse& reponse, bool https, bool bureau) {
  auto ajouter = [&reponse](const char* nom, const std::string& valeur) {
    if (!reponse.entetes.get(nom)) reponse.entetes.fixer(nom, valeur);
  };
  // A PDF answer gets no policy here and none from entetes_fichier, so the two functions must keep
  // the same exception.
  if (reponse.type_media() != "application/pdf") ajouter("Content-Security-Policy", bureau ? CSP_BUREAU() : CSP());
  ajouter("X-Content-Type-Options", "nosniff");
  ajouter("X-Frame-Options", "SAMEORIGIN");
  ajouter("Referrer-Policy", "strict-origin-when-cross-origin");
  ajouter("Permissions-Policy", PERMISSIONS);
  ajouter("Cross-Origin-Opener-Policy", "same-origin");
  if (https) ajouter("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
  return reponse;
}

Reponse& entetes_fichier(Reponse& reponse) {
  // Replaces instead of adding, so a stored file gets the sandboxed policy even if a page policy
  // was set before, and appliquer_entetes later leaves it in place.
  if (reponse.type_media() != "application/pdf") reponse.entetes.fixer("Content-Security-Policy", CSP_FICHIER);
  reponse.entetes.fixer("X-Content-Type-Options", "nosniff");
  return reponse;
}

std::string disposition(const std::string& type, const std::string& nom) {
  bool simple = true;
  std::string ascii;
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and pass
  // for a control character.
  for (unsigned char c : nom) {
    // <, > and & stay out of the plain name too: some clients that show or save it read them
    // as markup or as a separator.
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      simple = false;
      // A run of bytes from 0x80 up gives a single "_", so a multi-byte letter does not leave
      // several; each excluded ASCII character gives its own. "Reçu <1>.pdf" becomes "Re_u
      // _1_.pdf". Line breaks are replaced too, so a name cannot start a new header line.
      ascii += c >= 0x80 ? (ascii.empty() || ascii.back() != '_' ? "_" : "") : "_";
    } else {
      ascii += static_cast<char>(c);
    }
  }
  std::string r = type + "; filename=\"" + ascii + "\"";
  if (!simple) r += "; filename*=UTF-8''" + web::encoder_url(nom);
  return r;
}

Reponse reponse_fichier_stocke(const std::string& racine, std::string_view chemin_relatif) {
  auto chemin = chemin_dans(racine, chemin_relatif);
  std::error_code ec;
  // A refused path, a folder and a missing file give the same 404, so the answer does not tell
  // which it was. The code below relies on abort not returning, since it dereferences `chemin`.
  // The error_code form of is_regular_file keeps a file-system error from throwing.
  if (!chemin || !fs::is_regular_file(*chemin, ec)) web::abort(404);
  std::ifstream f(*chemin, std::ios::binary);
  // The file can vanish or be unreadable after the check above, hence a second 404. The content is
  // then read whole into memory.
  if (!f) web::abort(404);
  std::stringstream ss;
  ss << f.rdbuf();
  return reponse_contenu_stocke(ss.str(), fs::path(*chemin).filename().string());
}

Reponse reponse_contenu_stocke(std::string contenu, const std::string& nom) {
  std::string ext = fs::path(nom).extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Reponse r;
  r.corps = std::move(contenu);
  r.type_contenu = web::type_mime(nom);
  r.passage_direct = true;
  // Anything not recognised falls to "attachment": "scan.PDF" is shown inline, but "scan.pdf "
  // with a trailing blank has the extension ".pdf " and is downloaded.
  r.entetes.fixer("Content-Disposition", disposition(TYPES_AFFICHABLES().count(ext) ? "inline" : "attachment", nom));
  entetes_fichier(r);
  return r;
}

web::Reponse reponse_telechargement(std::string corps, const std::string& type_contenu, const std::string& nom) {
  Reponse r;
  r.corps = std::move(corps);
  r.type_contenu = type_contenu;
  r.passage_direct = true;
  r.entetes.fixer("Content-Disposition", disposition("attachment", nom));
  // Comes after the content type is set, because entetes_fichier chooses its headers by media
  // type.
  entetes_fichier(r);
  return r;
}

// ---------------------------------------------------------------- files and paths

const std::set<std::string>& EXTENSIONS_INTERDITES() {
  // Entries must be lower case with their leading dot, the form extension_normalisee returns;
  // another spelling would never match. The empty string must stay out, or names without an
  // extension would be refused.
  static const std::set<std::string> e{
      ".asp",  ".aspx", ".bash", ".bat",   ".cgi",   ".cmd",  ".deb",  ".dll",  ".dmg",   ".exe",  ".hta",
      ".htc",  ".htm",  ".html", ".jar",   ".js",    ".jsp",  ".lnk",  ".mjs",  ".msi",   ".php",  ".phtml",
      ".pkg",  ".pl",   ".ps1",  ".psm1",  ".py",    ".rb",   ".reg",  ".rpm",  ".scr",   ".sh",   ".shtml",
      ".svg",  ".svgz", ".swf",  ".vbe",   ".vbs",   ".wsf",  ".xhtml", ".xsl", ".xslt"};
  return e;
}

bool fichier_interdit(const std::optional<std::string>& nom) {
  return EXTENSIONS_INTERDITES().count(extension_normalisee(nom)) > 0;
}

const std::set<std::string>& EXTENSIONS_OUVRABLES() {
  static const std::set<std::string> e{
      ".pdf",  ".png",  ".jpg",  ".jpeg", ".gif",  ".webp", ".bmp",  ".tif",  ".tiff", ".heic",
      ".doc",  ".docx", ".xls",  ".xlsx", ".xlsm", ".ppt",  ".pptx", ".odt",  ".ods",  ".odp",
      ".rtf",  ".csv",  ".txt"};
  return e;
}

bool ouvrable_nativement(const std::optional<std::string>& nom) {
  std::string ext = extension_normalisee(nom);
  // The second test makes refusal win: an extension added to both lists by mistake would still not
  // be opened natively.
  return EXTENSIONS_OUVRABLES().count(ext) > 0 && !EXTENSIONS_INTERDITES().count(ext);
}

std::string ressource_pdf(const std::string& dossier_static, const std::optional<std::string>& uri) {
  try {
    std::string u = uri.value_or("");
    u.erase(0, u.find_first_not_of(" \t\n\r\f\v"));
    auto fin = u.find_last_not_of(" \t\n\r\f\v");
    u.erase(fin == std::string::npos ? 0 : fin + 1);
    // Returned before the cut at "?" below, which could truncate the data of such a URI.
    if (u.rfind("data:", 0) == 0) return u;
    std::string chemin = u.substr(0, u.find('?'));
    if (chemin.rfind("/static/", 0) == 0) {
      // 8 is the length of "/static/": "/static/logo.png?v=3" is first cut to "/static/logo.png"
      // and then looked up as "logo.png". chemin_dans confines the result to the static folder.
      auto p = chemin_dans(dossier_static, chemin.substr(8));
      std::error_code ec;
      if (p && fs::is_regular_file(*p, ec)) return *p;
    }
  } catch (...) {
  }
  return IMAGE_VIDE;
}

// ---------------------------------------------------------------- template filters

std::string filtre_js(std::string_view valeur) {
  // The `replace` handler turns invalid UTF-8 into the replacement character, where the default
  // would throw in the middle of a page. The outer quotes are removed next, because the template
  // supplies its own.
  std::string json = nlohmann::json(std::string(valeur)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string interieur = json.substr(1, json.size() - 2);
  std::string r;
  for (char c : interieur) {
    switch (c) {
      case '\'': r += "\\u0027"; break;
      case '<': r += "\\u003c"; break;
      case '>': r += "\\u003e"; break;
      case '&': r += "\\u0026"; break;
      case '`': r += "\\u0060"; break;
      // The JSON step has already put a backslash before this quote, so a quote in the value comes
      // out as \&#34;. The browser decodes the attribute first and JavaScript then reads \", still
      // inside the string. A raw quote here would end a double-quoted attribute.
      case '"': r += "&#34;"; break;
      default: r += c;
    }
  }
  return r;
}

std::string filtre_html_sur(std::string_view valeur) { return nettoyer_html(valeur); }

// ---------------------------------------------------------------- sessions

const std::map<std::string, std::string>& MESSAGES_SESSION() {
  // The keys are the reasons session_a_couper returns. garde_session looks them up with at(),
  // which throws on an unknown key, so a new reason needs its message here.
  static const std::map<std::string, std::string> m{
      {"desactive", "Votre compte a été désactivé. Contactez l'administrateur de votre cabinet."},
      {"revoquee", "Votre session a été fermée (mot de passe changé ou accès retiré). Reconnectez-vous."},
      {"expiree", "Votre session a expiré. Reconnectez-vous."},
  };
  return m;
}

std::string horodatage_iso(db::Horodatage h) {
  std::string t = db::horodatage_vers_texte(h);
  auto p = t.find(' ');
  // Replaces the blank between date and time. texte_vers_horodatage must go on reading this form,
  // otherwise session_a_couper would end each session as "expiree".
  if (p != std::string::npos) t[p] = 'T';
  return t;
}

void ouvrir_session(Contexte& ctx, const Utilisateur& utilisateur) {
  int64_t cabinet_id = utilisateur.cabinet_id;
  // Must come first: it removes what an earlier session left, and run later it would wipe the keys
  // written below.
  ctx.session.vider();
  if (en_ligne(ctx)) ctx.session.fixer("cabinet_id", cabinet_id);
  web::login_user(ctx, utilisateur.id, std::make_shared<Utilisateur>(utilisateur), false);
  std::string maintenant = horodatage_iso(maintenant_utc());
  ctx.session.fixer("login_at", maintenant);
  ctx.session.fixer("vu_a", maintenant);
}

std::optional<std::string> session_a_couper(web::Session& session, const Utilisateur& utilisateur, bool saas,
                                            db::Horodatage maintenant) {
  // Tested before the times, so a deactivated user gets that message even when the session has
  // also expired.
  if (!utilisateur.actif) return "desactive";
  auto texte_login = session.texte("login_at");
  if (!texte_login || texte_login->empty()) return "expiree";
  auto login = db::texte_vers_horodatage(*texte_login);
  if (!login) return "expiree";
  // The strict comparison keeps a session opened at the very instant of the forced logout: with a
  // mark at 10:00:00, a login at 09:59:59 is cut and one at 10:00:00 stays.
  if (utilisateur.force_logout_at && *login < *utilisateur.force_logout_at) return "revoquee";
  // On the desktop neither age nor idleness ends a session; deactivation, a missing login time and
  // a forced logout still do.
  if (!saas) return std::nullopt;
  if (maintenant - *login > DUREE_MAX_SESSION_SAAS) return "expiree";
  auto texte_vu = session.texte("vu_a");
  if (!texte_vu || texte_vu->empty()) texte_vu = texte_login;
  auto vu = db::texte_vers_horodatage(*texte_vu);
  // A missing or unreadable `vu_a` falls back to the login time, so losing the mark shortens the
  // allowed idle time and never extends it.
  db::Horodatage activite = vu ? *vu : *login;
  if (maintenant - activite > INACTIVITE_MAX_SAAS) return "expiree";
  // Writing at most about once a minute avoids changing the session on each request. The mark can
  // thus lag by up to 60 seconds: with a mark at 10:00:00 and a last request at 10:00:50, the
  // session is cut from just after 12:00:00, slightly before two real hours of idleness.
  if (maintenant - activite > std::chrono::seconds(60)) session.fixer("vu_a", horodatage_iso(maintenant));
  return std::nullopt;
}

std::optional<std::string> session_a_couper(Contexte& ctx, const Utilisateur& utilisateur, bool saas) {
  try {
    return session_a_couper(ctx.session, utilisateur, saas, maintenant_utc());
  } catch (const std::exception&) {
    // A failure while checking ends the session instead of letting the request through unchecked.
    return "expiree";
  }
}

}  // namespace sorvane::securite
