/*
 * Runs the second login factor: time-based codes, single-use recovery codes, and a signed cookie
 * that lets a known device skip the code. A secret from `nouveau_secret` is shown through
 * `qr_code` or `secret_lisible`, tried with `code_valide_pour_secret`, then stored encrypted by
 * `activer`, which also issues the recovery codes. Typed codes pass through `normaliser_code`
 * before any comparison. The state lives in the `totp_*` columns of the user's row. Both login
 * checks consume what they accept through a conditional UPDATE, so the row count, not the copy in
 * memory, decides success.
 */
#include "app/securite/double_auth.hpp"

#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Unicode.h>
#include <liboath/oath.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "app/securite/fernet.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/pdf/qr.hpp"

namespace sorvane::double_auth {

namespace {

constexpr const char* BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Salt of the trusted-device cookie: its own, so that no other signed value reads as one.
constexpr const char* SEL_CONFIANCE = "sorvane-appareil-2fa-1";

// A uniform draw below `n` from the system's secure source.
unsigned tirage(unsigned n) {
  // Largest multiple of `n` within 256; bytes at or above it are redrawn, because a plain modulo
  // would favour the low values. For n = 10 the limit is 250 and bytes 250 to 255 are thrown back;
  // for n = 32 none are. `n` must lie between 1 and 256: zero divides by zero, and a larger value
  // makes the limit 0 and the loop endless.
  const unsigned limite = 256 - 256 % n;
  for (;;) {
    unsigned char o;
    if (RAND_bytes(&o, 1) != 1) throw std::runtime_error("Source aléatoire indisponible");
    if (o < limite) return o % n;
  }
}

// Accumulates 5 bits per character and emits a byte as soon as 8 are waiting, so 32 characters
// give 20 bytes. Reading stops at the first '='; leftover bits short of a byte are dropped. Case
// is ignored, but a space or any other foreign character gives none.
std::optional<std::string> decoder_base32(std::string s) {
  std::string r;
  uint32_t tampon = 0;
  int bits = 0;
  for (char ch : s) {
    if (ch == '=') break;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const char* p = std::strchr(BASE32, c);
    // `strchr` also finds the terminating zero of the alphabet, so a zero character needs its own
    // test or it would decode as index 32.
    if (!p || !c) return std::nullopt;
    tampon = (tampon << 5) | static_cast<uint32_t>(p - BASE32);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      r += static_cast<char>((tampon >> bits) & 0xFF);
    }
  }
  return r;
}

// Several request threads may arrive here together; the once-flag lets the library initialise a
// single time.
void initialiser_oath() {
  static std::once_flag fait;
  std::call_once(fait, [] { oath_init(); });
}

// Number of whole 30-second steps: 59.9 s gives step 1, 60 s gives step 2. This is the unit of
// `totp_dernier_pas`.
int64_t pas_courant() { return static_cast<int64_t>(std::floor(horloge::secondes())) / 30; }

// The typed text is six digits (in the Unicode sense) once cleaned up; the text folded as NFKC
// folds digits (full-width and mathematical digits become ASCII), so that only ASCII can match.
bool six_chiffres(const std::string& code, std::string& replie) {
  Poco::UTF8Encoding utf8;
  Poco::TextIterator it(code, utf8), fin(code);
  int n = 0;
  replie.clear();
  for (; it != fin; ++it) {
    int cp = *it;
    if (cp < 0 || !Poco::Unicode::isDigit(cp)) return false;
    ++n;
    // Digits of other scripts become '?': they still count towards the six, but can never equal a
    // generated code. The mathematical digits are five consecutive runs of 0 to 9, hence the
    // modulo 10.
    if (cp >= '0' && cp <= '9') replie += static_cast<char>(cp);
    else if (cp >= 0xFF10 && cp <= 0xFF19) replie += static_cast<char>('0' + cp - 0xFF10);
    else if (cp >= 0x1D7CE && cp <= 0x1D7FF) replie += static_cast<char>('0' + (cp - 0x1D7CE) % 10);
    else replie += '?';
  }
  return n == 6;
}

// The first step of N−1, N, N+1 whose code is `replie`, or none.
std::optional<int64_t> pas_correspondant(const std::string& secret, const std::string& replie) {
  // Tolerates a clock one step off either way: at step 100 the times tried are 2970, 3000 and 3030
  // s. The step is returned rather than a yes or no, because `verifier_code` must record it.
  int64_t n = pas_courant();
  for (int64_t s = n - 1; s <= n + 1; ++s) {
    auto attendu = code_totp(secret, s * 30);
    if (attendu && attendu->size() == replie.size() &&
        CRYPTO_memcmp(attendu->data(), replie.data(), replie.size()) == 0)
      return s;
  }
  return std::nullopt;
}

// A token that cannot be decrypted comes back as an empty string, which `verifier_code` treats as
// a refusal.
std::string secret_clair(const Utilisateur& u) {
  auto clair = fernet::dechiffrer_jeton(u.totp_secret_chiffre);
  return clair.value_or("");
}

// Works byte by byte, so a two-byte UTF-8 letter such as é becomes %C3%A9. The unsigned type keeps
// `c >> 4` a valid index for bytes above 127.
std::string pourcent(const std::string& s, bool garder_barre) {
  static const char* h = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (garder_barre && c == '/')) r += static_cast<char>(c);
    else {
      r += '%';
      r += h[c >> 4];
      r += h[c & 15];
    }
  }
  return r;
}

// Two different outcomes without codes: an empty array when nothing is stored, and a non-array
// value when the stored text is not a JSON list. Parsing is told not to throw, so callers must
// test `is_array`.
nlohmann::json liste_codes(const Utilisateur& u) {
  if (!u.totp_codes_secours || u.totp_codes_secours->empty()) return nlohmann::json::array();
  auto j = nlohmann::json::parse(*u.totp_codes_secours, nullptr, false);
  return j.is_array() ? j : nlohmann::json();
}

// The stored form of a list: items separated by a comma and a space.
std::string json_liste(const nlohmann::json& l) {
  std::string r = "[";
  for (std::size_t i = 0; i < l.size(); ++i) r += (i ? ", " : "") + l[i].dump();
  return r + "]";
}

std::string cle_secrete(web::Contexte& ctx) { return ctx.app.config.value("SECRET_KEY", ""); }

}  // namespace

std::string nouveau_secret() {
  std::string s;
  for (int i = 0; i < 32; ++i) s += BASE32[tirage(32)];
  return s;
}

// A slash stays literal in the label, which is a path, but is escaped in the query values.
std::string uri(const std::string& secret, const std::string& email) {
  return "otpauth://totp/" + pourcent(EMETTEUR, true) + ":" + pourcent(email, true) + "?secret=" + pourcent(secret, false) +
         "&issuer=" + pourcent(EMETTEUR, false);
}

std::string svg_qr(const std::string& texte) {
  auto m = pdf::encoder_qr(texte);
  // The encoder keeps a quiet zone of 4 modules; this image keeps 2.
  const int retrait = 2, cote = m.cote - 2 * retrait;
  // Each module is a 7-unit square and ten units make a millimetre. For an encoder side of 41,
  // margins included, 37 modules remain: a view box of 259 and a width of 25.9 mm.
  const double unite = 7.0;
  std::string chemin;
  for (int y = 0; y < cote; ++y)
    for (int x = 0; x < cote; ++x)
      if (m.sombre(x + retrait, y + retrait))
        chemin += "M" + std::to_string(x * 7) + "," + std::to_string(y * 7) + "h7v7h-7z";
  // `to_string` prints six decimals; the cut keeps one, turning 25.900000 into 25.9.
  std::string mm = std::to_string(cote * unite / 10.0);
  mm = mm.substr(0, mm.find('.') + 2);
  std::string dim = std::to_string(static_cast<int>(cote * unite));
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + mm +
         "mm\" height=\"" + mm + "mm\" viewBox=\"0 0 " + dim + " " + dim + "\"><rect width=\"" + dim + "\" height=\"" + dim +
         "\" fill=\"#ffffff\"/><path d=\"" + chemin + "\" fill=\"#000000\"/></svg>\n";
}

std::string qr_code(const std::string& secret, const std::string& email) {
  return "data:image/svg+xml;base64," + jetons::base64_standard(svg_qr(uri(secret, email)));
}

std::string secret_lisible(const std::string& secret) {
  std::string r;
  for (std::size_t i = 0; i < secret.size(); i += 4) r += (i ? " " : "") + secret.substr(i, 4);
  return r;
}

// `t` is a time in seconds, not a step number. None is returned when the secret is not base32,
// decodes to no byte, or the library reports an error. The buffer holds six digits and the closing
// zero.
std::optional<std::string> code_totp(const std::string& secret, int64_t t) {
  auto cle = decoder_base32(secret);
  if (!cle || cle->empty()) return std::nullopt;
  initialiser_oath();
  char sortie[7] = {0};
  if (oath_totp_generate(cle->data(), cle->size(), static_cast<time_t>(t), 30, 0, 6, sortie) != OATH_OK) return std::nullopt;
  return std::string(sortie, 6);
}

// Keeps letters and digits only, in lower case, so " ABCDE-12345" and "abcde12345" are the same
// entry. Invalid UTF-8 sequences are skipped, not reported.
std::string normaliser_code(const std::string& code) {
  Poco::UTF8Encoding utf8;
  Poco::TextIterator it(code, utf8), fin(code);
  std::string r;
  for (; it != fin; ++it) {
    int cp = *it;
    if (cp < 0 || !(Poco::Unicode::isAlpha(cp) || Poco::Unicode::isDigit(cp))) continue;
    cp = Poco::Unicode::toLower(cp);
    unsigned char b[4];
    int n = utf8.convert(cp, b, 4);
    r.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
  }
  return r;
}

// Works on a bare secret and touches no row, so it does not consume the step; that belongs to
// `verifier_code`.
bool code_valide_pour_secret(const std::string& secret, const std::string& code) {
  std::string replie;
  if (!six_chiffres(normaliser_code(code), replie)) return false;
  return pas_correspondant(secret, replie).has_value();
}

bool verifier_code(db::Connexion& c, Utilisateur& u, const std::string& code) {
  if (!u.totp_active || !u.totp_secret_chiffre || u.totp_secret_chiffre->empty()) return false;
  std::string replie;
  if (!six_chiffres(normaliser_code(code), replie)) return false;
  std::string secret = secret_clair(u);
  if (secret.empty()) return false;
  auto s = pas_correspondant(secret, replie);
  if (!s) return false;
  // A step is accepted only if later than the last one used: after step 100, codes of 99 and 100
  // are refused and 101 passes. The UPDATE repeats this test because `u` may be out of date by
  // then.
  if (u.totp_dernier_pas && *s <= *u.totp_dernier_pas) return false;
  // One conditional update: of two requests carrying the same code, only one moves the step.
  auto n = c.executer(
      "UPDATE utilisateurs SET totp_dernier_pas = ? WHERE id = ? AND cabinet_id = ? AND totp_active = ? "
      "AND (totp_dernier_pas IS NULL OR totp_dernier_pas < ?)",
      {*s, u.id, u.cabinet_id, true, *s});
  // Zero rows means another request took the step first or the factor was switched off meanwhile;
  // `u` is left unchanged.
  if (n != 1) return false;
  u.totp_dernier_pas = *s;
  return true;
}

// Replaces the whole list, so earlier recovery codes stop working. Only hashes are stored: the
// returned vector is the one place where the readable codes exist.
std::vector<std::string> generer_codes_secours(db::Connexion& c, Utilisateur& u) {
  std::vector<std::string> codes;
  nlohmann::json hashes = nlohmann::json::array();
  const std::string alphabet = ALPHABET_SECOURS;
  for (int i = 0; i < NB_CODES_SECOURS; ++i) {
    std::string code;
    for (int k = 0; k < 10; ++k) code += alphabet[tirage(static_cast<unsigned>(alphabet.size()))];
    // The hash covers the ten characters without the dash, which is added for display only.
    // `ALPHABET_SECOURS` must therefore contain only characters that `normaliser_code` leaves
    // unchanged, or a correctly typed code would never match.
    hashes.push_back(generer_hash_pbkdf2(code, 60000));
    codes.push_back(code.substr(0, 5) + "-" + code.substr(5));
  }
  u.totp_codes_secours = json_liste(hashes);
  c.executer("UPDATE utilisateurs SET totp_codes_secours = ? WHERE id = ? AND cabinet_id = ?",
             {*u.totp_codes_secours, u.id, u.cabinet_id});
  return codes;
}

int codes_secours_restants(const Utilisateur& u) {
  auto l = liste_codes(u);
  return l.is_array() ? static_cast<int>(l.size()) : 0;
}

bool utiliser_code_secours(db::Connexion& c, Utilisateur& u, const std::string& code) {
  std::string n = normaliser_code(code);
  // Rejects six-digit codes and other lengths before the loop, which may compute a slow hash for
  // each remaining code.
  if (n.size() != 10) return false;
  auto l = liste_codes(u);
  if (!l.is_array()) return false;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (!l[i].is_string() || !verifier_mot_de_passe(l[i].get<std::string>(), n)) continue;
    // The raw stored text is kept for the comparison in the UPDATE; a re-serialised list could
    // differ in spacing and match no row.
    std::string avant = *u.totp_codes_secours;
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
    std::string apres = json_liste(l);
    // Consumed only if the list is still the one read: two posts of one code, one success.
    auto k = c.executer("UPDATE utilisateurs SET totp_codes_secours = ? WHERE id = ? AND cabinet_id = ? "
                        "AND totp_codes_secours = ?",
                        {apres, u.id, u.cabinet_id, avant});
    if (k != 1) return false;
    u.totp_codes_secours = apres;
    return true;
  }
  return false;
}

std::vector<std::string> activer(db::Connexion& c, Utilisateur& u, const std::string& secret) {
  auto chiffre = fernet::chiffrer_jeton(secret);
  u.totp_secret_chiffre = chiffre;
  u.totp_active = true;
  u.totp_active_le = horloge::maintenant();
  // Starting from the current step means codes of this step and earlier ones no longer pass
  // `verifier_code`; the next step's code is the first accepted. The activation date set above
  // likewise outdates device cookies issued before it.
  u.totp_dernier_pas = pas_courant();
  c.executer("UPDATE utilisateurs SET totp_secret_chiffre = ?, totp_active = ?, totp_active_le = ?, totp_dernier_pas = ? "
             "WHERE id = ? AND cabinet_id = ?",
             {*u.totp_secret_chiffre, true, *u.totp_active_le, *u.totp_dernier_pas, u.id, u.cabinet_id});
  return generer_codes_secours(c, u);
}

void desactiver(db::Connexion& c, Utilisateur& u) {
  u.totp_active = false;
  u.totp_secret_chiffre.reset();
  u.totp_codes_secours.reset();
  u.totp_dernier_pas.reset();
  u.totp_active_le.reset();
  c.executer("UPDATE utilisateurs SET totp_active = ?, totp_secret_chiffre = NULL, totp_codes_secours = NULL, "
             "totp_dernier_pas = NULL, totp_active_le = NULL WHERE id = ? AND cabinet_id = ?",
             {false, u.id, u.cabinet_id});
}

// ------------------------------------------------------------------ trusted devices

std::string nom_cookie(const Utilisateur& u) { return "sv_appareil_" + std::to_string(u.id); }

// A single clock reading serves the payload, the signature and the cookie. The payload keeps the
// fraction of a second, which the whole-second signature time loses and `appareil_de_confiance`
// needs. The user id in the cookie name lets several accounts share one browser.
void poser_confiance(web::Contexte& ctx, web::Reponse& reponse, const Utilisateur& u) {
  double t = horloge::secondes();
  nlohmann::json charge = {{"u", u.id}, {"t", t}};
  const auto maintenant = static_cast<int64_t>(std::floor(t));
  reponse.cookies.push_back(web::cookie_durable(nom_cookie(u), jetons::signer(charge, cle_secrete(ctx), SEL_CONFIANCE, maintenant),
                                                DUREE_CONFIANCE, maintenant, ctx.req.schema == "https"));
}

bool appareil_de_confiance(web::Contexte& ctx, const Utilisateur& u) {
  auto it = ctx.req.cookies.find(nom_cookie(u));
  if (it == ctx.req.cookies.end() || it->second.empty()) return false;
  auto l = jetons::lire(it->second, cle_secrete(ctx), SEL_CONFIANCE, DUREE_CONFIANCE,
                        static_cast<int64_t>(std::floor(horloge::secondes())));
  if (!l.valide() || !l.charge.is_object()) return false;
  // The signature does not depend on the cookie's name, so the id inside must match too; otherwise
  // one user's cookie renamed for another would be accepted.
  auto uid = l.charge.value("u", nlohmann::json());
  if (!uid.is_number_integer() || uid.get<int64_t>() != u.id) return false;
  // A missing time counts as 0, older than any real activation or forced logout date.
  auto t = l.charge.value("t", nlohmann::json(0));
  if (!t.is_number()) return false;
  // Converted to microseconds, the unit the dates' tick counts must share. Rounding matters: a
  // double near 1.7e9 seconds may sit just under the intended microsecond, and truncation would
  // lose one.
  auto emis = static_cast<int64_t>(std::llround(t.get<double>() * 1e6));
  auto micro = [](const db::Horodatage& h) { return h.time_since_epoch().count(); };
  // Trust given before the latest activation or forced logout is void; an equal instant still
  // passes. An absent date sets no bound.
  if (u.totp_active_le && emis < micro(*u.totp_active_le)) return false;
  if (u.force_logout_at && emis < micro(*u.force_logout_at)) return false;
  return true;
}

}  // namespace sorvane::double_auth
