/*
 * Gathers the checks and lookups that account pages share: measuring and validating typed text,
 * finding the cabinet behind an e-mail address, and rendering pages outside the usual layout. The
 * validators return a French message to display, or nothing when the text is accepted, and do not
 * alter their input. Addresses are normalised before each lookup here, so case and surrounding
 * blanks do not matter. Length limits count code points, while the visible count works on whole
 * graphemes.
 */
#include "app/securite/comptes.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "app/en_ligne/contexte.hpp"
#include "app/cadre/application.hpp"
#include "app/cellules/aiguillage.hpp"
#include "app/cellules/annuaire.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/db/mapper.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/limites.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::comptes {

namespace {

// Covers the six ASCII blanks whatever the process locale, unlike std::isspace; Unicode spaces are
// not included.
bool est_blanc(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool en_ligne(web::Contexte& ctx) { return app_de(ctx).en_ligne; }

std::string deux_chiffres(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

}  // namespace

// Hashes a random string at the first call and returns that same hash afterwards, so the cost of
// hashing is paid once. The string is not kept, so no caller knows a password that matches.
// Initialisation of the static is thread-safe.
const std::string& hash_factice() {
  static const std::string h = generer_hash_mot_de_passe(web::hex_aleatoire(16));
  return h;
}

std::string sans_blancs(std::string_view t) {
  std::size_t d = 0, f = t.size();
  while (d < f && est_blanc(static_cast<unsigned char>(t[d]))) ++d;
  while (f > d && est_blanc(static_cast<unsigned char>(t[f - 1]))) --f;
  return std::string(t.substr(d, f - d));
}

std::string normaliser_email(std::string_view email) {
  std::string e = sans_blancs(email);
  for (auto& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

std::size_t nombre_caracteres(std::string_view texte) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuations (10xxxxxx): "é" is C3 A9, where C3 counts
  // and A9 does not, giving 1. It also gives a number for malformed text.
  for (unsigned char c : texte)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool utf8_valide(std::string_view texte) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(texte.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT advances `i` itself and sets `c` to a negative value on a malformed sequence.
    U8_NEXT(texte.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Malformed sequences are passed over, not reported, so callers test utf8_valide first. Tabs, line
// breaks, DEL and the range U+0080 to U+009F are all controls here.
bool contient_controle(std::string_view texte) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(texte.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(texte.data(), i, n, c);
    if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) return true;
  }
  return false;
}

// Counts the graphemes that hold at least one visible code point: "e" followed by a combining
// accent gives 1, "a b" gives 2, and a lone zero-width space gives 0. Malformed text, or ICU
// failing to supply an iterator, falls back to the code point count, which includes blanks.
std::size_t caracteres_visibles(std::string_view texte) {
  if (!utf8_valide(texte)) return nombre_caracteres(texte);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(texte.data(), static_cast<int32_t>(texte.size())));
  UErrorCode e = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), e));
  if (U_FAILURE(e) || !graphemes) return nombre_caracteres(texte);
  graphemes->setText(u);
  std::size_t n = 0;
  for (int32_t debut = graphemes->first(), fin = graphemes->next(); fin != icu::BreakIterator::DONE;
       debut = fin, fin = graphemes->next()) {
    // Steps by code point, since one outside the basic plane takes two UTF-16 units; the first
    // visible one settles the grapheme.
    for (int32_t i = debut; i < fin; i = u.moveIndex32(i, 1)) {
      const UChar32 c = u.char32At(i);
      if (!u_isUWhiteSpace(c) && u_charType(c) != U_FORMAT_CHAR && !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
        ++n;
        break;
      }
    }
  }
  return n;
}

namespace {

// The limit of 64 is in bytes, not characters. "@" is missing from the forbidden list because
// refus_email has already made sure there is exactly one. Bytes above 0x7F pass here and are
// examined there after decoding.
bool partie_locale_valide(std::string_view l) {
  if (l.empty() || l.size() > 64 || l.front() == '.' || l.back() == '.' || l.find("..") != std::string_view::npos)
    return false;
  for (unsigned char c : l)
    if (c <= ' ' || c == 0x7F || std::string_view("\"(),:;<>[]\\").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

bool domaine_valide(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  std::size_t etiquettes = 0;
  std::size_t debut = 0;
  while (true) {
    const std::size_t point = d.find('.', debut);
    // Cuts one label per turn. Two dots in a row, or one at either end, produce an empty label and
    // so a refusal.
    const std::string_view e = d.substr(debut, point == std::string_view::npos ? std::string_view::npos : point - debut);
    if (e.empty() || e.size() > 63 || e.front() == '-' || e.back() == '-') return false;
    // Bytes from 0x80 up are let through so that domains with accented letters are accepted.
    for (unsigned char c : e)
      if (!(std::isalnum(c) || c == '-' || c >= 0x80)) return false;
    ++etiquettes;
    if (point == std::string_view::npos) break;
    debut = point + 1;
  }
  // "domaine.bj" has two labels and passes; "localhost" has one and does not.
  return etiquettes >= 2;
}

}  // namespace

std::optional<std::string> refus_email(std::string_view email) {
  if (nombre_caracteres(email) > LONGUEUR_MAX_EMAIL)
    return "L'adresse e-mail ne doit pas dépasser " + std::to_string(LONGUEUR_MAX_EMAIL) + " caractères.";
  const std::string invalide = "Adresse e-mail invalide : saisissez une adresse de la forme nom@domaine.bj.";
  // Must come before the conversion to UnicodeString below, which replaces malformed bytes instead
  // of reporting them.
  if (!utf8_valide(email) || contient_controle(email)) return invalide;
  const auto arobase = email.find('@');
  // Exactly one "@" is required, so the two substr calls below split the address without
  // ambiguity.
  if (arobase == std::string_view::npos || email.find('@', arobase + 1) != std::string_view::npos) return invalide;
  if (!partie_locale_valide(email.substr(0, arobase)) || !domaine_valide(email.substr(arobase + 1))) return invalide;
  // No blank nor invisible character of any script either (a no-break space passes the byte checks).
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(email.data(), static_cast<int32_t>(email.size())));
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
    if (u_isUWhiteSpace(u.char32At(i)) || u_charType(u.char32At(i)) == U_FORMAT_CHAR) return invalide;
  return std::nullopt;
}

// `sujet` opens each message, so it must read as the subject of a sentence. Encoding is checked
// first because contient_controle ignores malformed bytes. Empty text is accepted: a required
// field has to be tested by the caller.
std::optional<std::string> refus_nom(std::string_view texte, std::string_view sujet, std::size_t maximum) {
  if (!utf8_valide(texte)) return std::string(sujet) + " contient des caractères illisibles.";
  if (contient_controle(texte))
    return std::string(sujet) + " ne doit contenir aucun caractère de contrôle (retour à la ligne, tabulation…).";
  if (nombre_caracteres(texte) > maximum)
    return std::string(sujet) + " ne doit pas dépasser " + std::to_string(maximum) + " caractères.";
  return std::nullopt;
}

std::string date_fr(db::Horodatage h) {
  // floor, unlike a truncating cast, also gives the right day for times before 1970. No time zone
  // is applied.
  auto jour = std::chrono::floor<std::chrono::days>(h);
  std::chrono::year_month_day ymd{jour};
  return deux_chiffres(static_cast<unsigned>(ymd.day())) + "/" + deux_chiffres(static_cast<unsigned>(ymd.month())) +
         "/" + std::to_string(static_cast<int>(ymd.year()));
}

std::string date_heure_fr(db::Horodatage h) {
  auto jour = std::chrono::floor<std::chrono::days>(h);
  // What remains after removing the day is cut to the minute, not rounded: 14:05:59 shows as
  // "14:05".
  std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(h - jour)};
  return date_fr(h) + " à " + deux_chiffres(static_cast<unsigned>(hms.hours().count())) + ":" +
         deux_chiffres(static_cast<unsigned>(hms.minutes().count()));
}

std::optional<Cabinet> premier_cabinet(db::Connexion& c) {
  return db::premier<Cabinet>(c, db::Portee::sans_filtre("cabinet du poste"), {}, {}, "id");
}

// The desktop always answers false. Online, the directory of cells, when there is one, is asked
// first and can settle the matter without a query on the central database.
bool email_deja_pris(web::Contexte& ctx, const std::string& email, std::optional<int64_t> utilisateur_id) {
  if (!en_ligne(ctx)) return false;
  // Addresses are unique across cells: one another cell holds is taken, whatever this cell has.
  if (auto& annuaire = app_de(ctx).annuaire)
    if (auto cellule = annuaire->cellule_de_l_adresse(normaliser_email(email)); cellule && cellule->nom != annuaire->cellule())
      return true;
  return !base_centrale::email_disponible(ctx.central(), normaliser_email(email), utilisateur_id);
}

// Returns nothing, and changes nothing in the request, on the desktop or for an unknown address.
// When several accounts share the address, the first one returned decides the cabinet.
std::optional<Cabinet> cabinet_de_l_email(web::Contexte& ctx, const std::string& email) {
  if (!en_ligne(ctx)) return std::nullopt;
  auto comptes = base_centrale::comptes_par_email(ctx.central(), normaliser_email(email));
  if (comptes.empty()) return std::nullopt;
  // The cabinet belongs to this request only: the session learns it when the login succeeds.
  int64_t cabinet_id = comptes.front().cabinet_id;
  // Chosen before the load below, and it stays in force on `ctx` for whatever the caller does
  // next.
  base_centrale::choisir_cabinet(ctx, cabinet_id, false);
  return db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(cabinet_id), cabinet_id);
}

web::Reponse page_autonome(web::Contexte& ctx, const std::string& gabarit, nlohmann::json valeurs, int statut) {
  nlohmann::json messages = nlohmann::json::array();
  // Flash messages are pairs of category and text. An empty category or the generic "message" is
  // shown as "info", so the template always gets a usable one. The result replaces any "messages"
  // entry the caller put in `valeurs`.
  for (const auto& m : web::messages_flash(ctx)) {
    std::string cat = m[0].get<std::string>();
    if (cat == "message" || cat.empty()) cat = "info";
    messages.push_back({{"categorie", cat}, {"message", m[1]}});
  }
  valeurs["messages"] = messages;
  if (cellules::formulaire_anonyme(app_de(ctx), ctx)) valeurs["csrf_token"] = cellules::jeton_formulaire(app_de(ctx), ctx);
  return web::Reponse::html(ctx.app.rendre(ctx, gabarit, valeurs), statut);
}

web::Reponse afficher_code_recuperation(web::Contexte& ctx, const Utilisateur& utilisateur, const std::string& code,
                                        const std::string& retour_url) {
  auto r = page_autonome(ctx, "user/code_recuperation_local.html",
                         {{"utilisateur_id", utilisateur.id},
                          {"nom", utilisateur.nom_complet()},
                          {"de_nom", de(utilisateur.nom_complet())},
                          {"email", utilisateur.email},
                          {"code", code},
                          {"retour_url", retour_url}});
  r.entetes.fixer("Cache-Control", "no-store");
  r.entetes.fixer("Pragma", "no-cache");
  return r;
}

}  // namespace sorvane::comptes
