/*
 * Turns an HTTP body into a form, files or JSON, and builds the cookies, responses and errors that
 * go back. The centre is analyser_corps, which picks one of two paths from the content type. With
 * a folder for files, a multipart body runs from the reader through FluxCorps and lire_multipart
 * to temporary files; otherwise the body is held in memory and parsed there. Limits and bad input
 * leave as HttpErreur through abort, so callers get no error code to test. The text helpers
 * further down work on bytes, and those that decode a form repair its UTF-8 last.
 */
#include "app/web/http.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>

namespace sorvane::web {

namespace {

// The sizes are compared first because std::equal takes its length from `a` alone and would read
// past a shorter `b`. The casts matter too: tolower is undefined for a negative char, which a byte
// above 0x7F may be.
bool egal_sans_casse(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

[[noreturn]] void formulaire_trop_gros() { abort(413, "Formulaire trop volumineux"); }

// Reads one part of a multipart body, at most `reste` bytes when it is a field.
// `prevu`: the size to reserve at once (a file part is bounded by the body it comes from), so
// that a large upload is not copied again and again as it grows.
std::string lire_partie(std::istream& flux, std::size_t reste, std::size_t prevu = 0) {
  std::string r;
  r.reserve(prevu);
  char tampon[8192];
  while (flux) {
    flux.read(tampon, sizeof tampon);
    // The last read of a part sets the stream's fail state yet still delivers its final bytes, so
    // gcount is appended before the loop tests the stream again.
    r.append(tampon, static_cast<std::size_t>(flux.gcount()));
    // The test follows the append, so memory may pass `reste` by up to one buffer before the
    // refusal; exactly `reste` bytes are accepted.
    if (r.size() > reste) formulaire_trop_gros();
  }
  return r;
}

}  // namespace

std::optional<std::string> MultiDict::get(std::string_view cle) const {
  for (const auto& [k, v] : paires_)
    if (k == cle) return v;
  return std::nullopt;
}

// A key present with an empty value gives the empty text; `defaut` serves for an absent key.
std::string MultiDict::valeur(std::string_view cle, std::string_view defaut) const {
  auto v = get(cle);
  return v ? *v : std::string(defaut);
}

std::vector<std::string> MultiDict::toutes(std::string_view cle) const {
  std::vector<std::string> r;
  for (const auto& [k, v] : paires_)
    if (k == cle) r.push_back(v);
  return r;
}

void Entetes::fixer(std::string nom, std::string valeur) {
  // The removal must come before the move: `nom` is still needed for the comparison. The new
  // header takes its place at the end of the list, not where the old one stood.
  retirer(nom);
  ajouter(std::move(nom), std::move(valeur));
}

void Entetes::retirer(std::string_view nom) {
  paires_.erase(std::remove_if(paires_.begin(), paires_.end(),
                               [&](const auto& p) { return egal_sans_casse(p.first, nom); }),
                paires_.end());
}

std::optional<std::string> Entetes::get(std::string_view nom) const {
  for (const auto& [k, v] : paires_)
    if (egal_sans_casse(k, nom)) return v;
  return std::nullopt;
}

std::string Entetes::valeur(std::string_view nom, std::string_view defaut) const {
  auto v = get(nom);
  return v ? *v : std::string(defaut);
}

// Percent escapes are decoded before the UTF-8 check, since it is the decoded bytes that may be
// invalid. A "+" stays a "+" here.
std::string Requete::chaine_requete_decodee() const { return utf8_valide(decoder_url(chaine_requete)); }

std::string Requete::chemin_complet() const {
  return chaine_requete.empty() ? chemin : chemin + "?" + chaine_requete;
}

bool Requete::est_json() const {
  auto type = minuscules(entetes.valeur("Content-Type"));
  // A prefix test, so that parameters such as "; charset=utf-8" after the type do not matter.
  return type.rfind("application/json", 0) == 0;
}

nlohmann::json Requete::json() const {
  if (!est_json()) return nullptr;
  // With exceptions turned off, a syntax error yields a discarded value, turned into null below. A
  // body that is the literal null therefore looks the same as an unreadable one; lire_corps_json
  // tells them apart.
  auto v = nlohmann::json::parse(corps, nullptr, false);
  return v.is_discarded() ? nlohmann::json(nullptr) : v;
}

namespace {

// The body as a stream read as it arrives. Past `taille_max` bytes, or when the reading fails, it
// ends: the parser sees an end of stream, and the caller asks why afterwards (a stream would
// swallow an exception thrown from here).
class FluxCorps : public std::streambuf {
 public:
  // The reader is kept by reference: the function passed in must outlive this buffer.
  FluxCorps(const std::function<std::size_t(char*, std::size_t)>& lire, int64_t taille_max)
      : lire_(lire), taille_max_(taille_max) {}
  bool trop_gros() const { return trop_gros_; }
  int64_t lus() const { return lus_; }
  // The failure of the reading, raised again; nothing when there was none.
  void relancer_panne() const {
    if (panne_) std::rethrow_exception(panne_);
  }

 protected:
  // Called by the stream when its buffer is used up. It fetches one piece, counts it, and exposes
  // it only if the total is still within the limit. With a limit of 100 bytes and pieces of 60
  // then 50, the first is parsed, the total reaches 110, and the second is withheld.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (fini_) return traits_type::eof();
    std::size_t n = 0;
    try {
      n = lire_(tampon_, sizeof tampon_);
    } catch (...) {
      // `n` is still 0 here, so the count stays right; the exception waits for relancer_panne.
      panne_ = std::current_exception();
    }
    lus_ += static_cast<int64_t>(n);
    if (lus_ > taille_max_) trop_gros_ = true;
    if (n == 0 || trop_gros_ || panne_) {
      // Latched, so that the reader is not called again after its end, a failure or an excess,
      // however often the parser retries.
      fini_ = true;
      return traits_type::eof();
    }
    setg(tampon_, tampon_, tampon_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  const std::function<std::size_t(char*, std::size_t)>& lire_;
  int64_t taille_max_;
  int64_t lus_ = 0;
  bool fini_ = false, trop_gros_ = false;
  std::exception_ptr panne_;
  char tampon_[65536];
};

// Copies one part of a multipart body to a new temporary file.
std::shared_ptr<FichierTemporaire> partie_sur_disque(std::istream& flux, const std::string& dossier) {
  // Held from the start by its owner, so an exception in the copy below also deletes the partial
  // file.
  auto f = std::make_shared<FichierTemporaire>(dossier, "sorvane_televersement_");
  std::unique_ptr<FILE, decltype(&std::fclose)> sortie(std::fopen(f->chemin().c_str(), "wb"), &std::fclose);
  if (!sortie) throw std::runtime_error("Fichier temporaire impossible à ouvrir : " + f->chemin());
  char tampon[65536];
  while (flux) {
    flux.read(tampon, sizeof tampon);
    auto n = static_cast<std::size_t>(flux.gcount());
    if (n > 0 && std::fwrite(tampon, 1, n, sortie.get()) != n)
      throw std::runtime_error("Fichier temporaire impossible à écrire : " + f->chemin());
  }
  // Closed by hand because buffered bytes may fail to reach the disk only at this point. release()
  // gives up ownership first, so the file is not closed twice.
  if (std::fclose(sortie.release()) != 0) throw std::runtime_error("Fichier temporaire impossible à écrire : " + f->chemin());
  return f;
}

// Parses a multipart body: fields kept within the form's limits, each file given to `garder`.
void lire_multipart(std::istream& flux, const std::string& frontiere, const LimitesFormulaire& limites, MultiDict& form,
                    std::vector<FichierRecu>& fichiers, const std::function<void(std::istream&, FichierRecu&)>& garder) {
  // Walks the parts in order. A part with a "filename" parameter, even an empty one, is a file and
  // its bytes are left to `garder`; any other is a field, whose name and value both count towards
  // the memory limit.
  Poco::Net::MultipartReader lecteur(flux, frontiere);
  std::size_t parties = 0, memoire = 0;
  while (lecteur.hasNextPart()) {
    if (++parties > limites.champs_max) formulaire_trop_gros();
    Poco::Net::MessageHeader entete;
    lecteur.nextPart(entete);
    std::string disposition;
    Poco::Net::NameValueCollection champ;
    Poco::Net::MessageHeader::splitParameters(entete.get("Content-Disposition", ""), disposition, champ);
    std::string nom = champ.get("name", "");
    if (champ.has("filename")) {
      FichierRecu f;
      f.nom_champ = nom;
      f.nom_fichier = champ.get("filename");
      f.type_contenu = entete.get("Content-Type", "application/octet-stream");
      garder(lecteur.stream(), f);
      fichiers.push_back(std::move(f));
    } else {
      memoire += nom.size();
      // Must precede the subtraction below, which is unsigned and would wrap to a huge allowance.
      // With 512000 bytes allowed and a 5-byte name first, the value may take 511995.
      if (memoire > limites.memoire_max) formulaire_trop_gros();
      std::string valeur = lire_partie(lecteur.stream(), limites.memoire_max - memoire);
      memoire += valeur.size();
      form.ajouter(std::move(nom), std::move(valeur));
    }
  }
}

// The announced length, or none when it is absent, negative, too large for the type (stoll throws)
// or followed by other characters, as in "12abc". None means no early refusal; the bytes are still
// counted as they arrive.
std::optional<int64_t> longueur_annoncee(const Entetes& entetes) {
  auto v = entetes.get("Content-Length");
  if (!v) return std::nullopt;
  try {
    std::size_t n = 0;
    long long x = std::stoll(*v, &n);
    if (n == v->size() && x >= 0) return x;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

FichierTemporaire::FichierTemporaire(const std::string& dossier, const std::string& prefixe) {
  std::string modele = (std::filesystem::path(dossier) / (prefixe + "XXXXXX")).string();
  // mkstemp creates the file and writes its real name over the X's in place, so `modele` is the
  // final path afterwards. The descriptor is not kept; writers open the file again by name.
  int fd = ::mkstemp(modele.data());
  if (fd < 0) throw std::runtime_error("Fichier temporaire impossible à créer.");
  ::close(fd);
  chemin_ = modele;
}

FichierTemporaire::~FichierTemporaire() {
  if (chemin_.empty()) return;
  // The error_code form keeps a failed removal, such as a file already gone, from throwing out of
  // a destructor.
  std::error_code ec;
  std::filesystem::remove(chemin_, ec);
}

// The path is cleared only once the move is done: if the copy throws, this object still owns the
// temporary file and its destructor removes it. An existing `cible` is replaced either way.
void FichierTemporaire::deplacer_vers(const std::string& cible) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::rename(chemin_, cible, ec);
  if (ec) {
    fs::copy_file(chemin_, cible, fs::copy_options::overwrite_existing);
    fs::remove(chemin_, ec);
  }
  chemin_.clear();
}

void FichierRecu::enregistrer_sous(const std::string& cible) const {
  if (sur_disque && !sur_disque->chemin().empty()) {
    sur_disque->deplacer_vers(cible);
    return;
  }
  std::unique_ptr<FILE, decltype(&std::fclose)> sortie(std::fopen(cible.c_str(), "wb"), &std::fclose);
  // The conditions run in this order: open, write, then close, where a full disk may first show.
  // After a failed write the smart pointer closes the file. EIO stands in when errno is 0, which
  // would otherwise read as success.
  if (!sortie || (!contenu.empty() && std::fwrite(contenu.data(), 1, contenu.size(), sortie.get()) != contenu.size()) ||
      std::fclose(sortie.release()) != 0)
    throw std::system_error(errno ? errno : EIO, std::generic_category(), "Fichier reçu impossible à enregistrer : " + cible);
}

void Requete::analyser_corps(int64_t taille_max, const LimitesFormulaire& limites,
                             const std::optional<std::string>& dossier_fichiers) {
  const bool fichiers_sur_disque = dossier_fichiers.has_value();
  if (corps_analyse) return;
  // Set before anything can throw, so a second call after a refusal does nothing, rather than read
  // a body that is already partly consumed.
  corps_analyse = true;
  // The original case is kept beside the lowered copy because a multipart boundary is
  // case-sensitive.
  const std::string type_complet = entetes.valeur("Content-Type");
  auto type = minuscules(type_complet);
  bool urlencode = type.rfind("application/x-www-form-urlencoded", 0) == 0;
  bool multipart = type.rfind("multipart/form-data", 0) == 0;
  std::string frontiere;
  if (multipart) {
    std::string media;
    Poco::Net::NameValueCollection params;
    Poco::Net::MessageHeader::splitParameters(type_complet, media, params);
    frontiere = params.get("boundary", "");
  }
  // The streaming path needs a source it can take in pieces: the piecewise reader, or a body
  // already in `corps`. With only the whole-body reader set, the request goes through the
  // in-memory path below.
  if (fichiers_sur_disque && multipart && !frontiere.empty() && (lire_morceau || !lire_corps)) {
    // Refused before a byte is read when the announced length already says too much.
    if (auto n = longueur_annoncee(entetes); n && *n > taille_max) abort(413);
    std::function<std::size_t(char*, std::size_t)> lire = std::move(lire_morceau);
    if (!lire) {
      // A body given whole (a request built without a server) goes the same way.
      lire = [this, lu = std::size_t{0}](char* t, std::size_t n) mutable {
        std::size_t k = std::min(n, corps.size() - lu);
        std::memcpy(t, corps.data() + lu, k);
        lu += k;
        return k;
      };
    }
    // Both readers draw on the same body, so both are dropped. The explicit null is needed as well
    // because a moved-from std::function has no defined content.
    lire_morceau = nullptr;
    lire_corps = nullptr;
    FluxCorps tampon(lire, taille_max);
    std::istream flux(&tampon);
    bool illisible = false;
    try {
      lire_multipart(flux, frontiere, limites, form, fichiers,
                     [&](std::istream& partie, FichierRecu& f) { f.sur_disque = partie_sur_disque(partie, *dossier_fichiers); });
      // What follows the last part is read too, so that the connection may serve another request.
      char reste[4096];
      while (flux.read(reste, sizeof reste) || flux.gcount() > 0) {
      }
    } catch (const Poco::Exception&) {
      // Only noted here: a stream cut by the size limit or by a failed read also looks malformed
      // to the parser, and the real cause is sorted out after the block.
      illisible = true;
    } catch (...) {
      // Lets the form's own 413 and disk errors through; dropping the entries releases their
      // temporary files, which are then deleted.
      fichiers.clear();
      throw;
    }
    if (tampon.trop_gros() || illisible) fichiers.clear();
    // The causes are tested from the most precise to the least: a failed read (a 408, say) first,
    // then a body over the limit, and a malformed form last. In another order, a slow client would
    // be told its form is unreadable.
    tampon.relancer_panne();
    if (tampon.trop_gros()) abort(413);
    if (illisible && tampon.lus() == 0) return;  // no body: no form, as for any other route
    if (illisible) abort(400, "Formulaire illisible");
    return;
  }
  // With the default limits, a url-encoded body stops at 512000 bytes even when `taille_max` is 16
  // MiB.
  int64_t max = urlencode ? std::min(taille_max, static_cast<int64_t>(limites.memoire_max)) : taille_max;
  // A route that takes its files on disk keeps in memory no more than a form's fields.
  if (fichiers_sur_disque) max = std::min(max, static_cast<int64_t>(limites.memoire_max));
  if (lire_corps) {
    auto lu = lire_corps(max);
    lire_corps = nullptr;
    lire_morceau = nullptr;
    if (!lu) abort(413);
    corps = std::move(*lu);
  } else if (static_cast<int64_t>(corps.size()) > max) {
    abort(413);
  }
  // An empty body means an empty form, even for a multipart type without a boundary, which is
  // refused only when there are bytes to parse.
  if (corps.empty()) return;
  if (urlencode) {
    auto champs = analyser_urlencode(corps, limites);
    for (const auto& [k, v] : champs.paires()) form.ajouter(k, v);
  } else if (multipart) {
    if (frontiere.empty()) abort(400, "Formulaire sans délimiteur");
    try {
      // Read in place: a copy of the body would hold a large upload once more in memory.
      Poco::MemoryInputStream flux(corps.data(), corps.size());
      // HttpErreur is not a Poco exception, so a 413 raised in here passes the handler below and
      // is not turned into a 400.
      lire_multipart(flux, frontiere, limites, form, fichiers, [this](std::istream& partie, FichierRecu& f) {
        // Files are bounded by the body's size limit only.
        f.contenu = lire_partie(partie, corps.size(), corps.size());
      });
    } catch (const Poco::Exception&) {
      abort(400, "Formulaire illisible");
    }
  }
}

Cookie cookie_durable(std::string nom, std::string valeur, int64_t max_age, int64_t maintenant, bool secure) {
  Cookie k;
  k.nom = std::move(nom);
  k.valeur = std::move(valeur);
  k.max_age = max_age;
  // The absolute date that matches Max-Age: `maintenant` 0 and `max_age` 86400 give "Fri, 02 Jan
  // 1970 00:00:00 GMT". The day and month names come from the process's C locale, and HTTP wants
  // them in English.
  const std::time_t fin = static_cast<std::time_t>(maintenant + max_age);
  std::tm tm{};
  gmtime_r(&fin, &tm);
  char b[64];
  std::strftime(b, sizeof b, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  k.expires = b;
  k.http_only = true;
  k.same_site = "Lax";
  k.chemin = "/";
  k.secure = secure;
  return k;
}

std::string Cookie::en_tete() const {
  std::string r = nom + "=" + valeur + "; Path=" + chemin;
  // Without a max_age neither attribute is written, even if `expires` is set, and the browser
  // keeps the cookie for its session. A max_age of 0 writes a past date whatever `expires` holds.
  if (max_age) {
    r += "; Max-Age=" + std::to_string(*max_age);
    if (*max_age == 0) r += "; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
    else if (!expires.empty()) r += "; Expires=" + expires;
  }
  if (http_only) r += "; HttpOnly";
  if (secure) r += "; Secure";
  if (!same_site.empty()) r += "; SameSite=" + same_site;
  return r;
}

// "Text/HTML ; charset=utf-8" gives "text/html": cut at the semicolon, trailing spaces dropped,
// then lowered. Without a semicolon, substr takes the whole text.
std::string Reponse::type_media() const {
  auto p = type_contenu.find(';');
  std::string t = type_contenu.substr(0, p);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return minuscules(t);
}

Reponse Reponse::html(std::string corps, int statut) {
  Reponse r;
  r.corps = std::move(corps);
  r.statut = statut;
  return r;
}

Reponse Reponse::json(const nlohmann::json& valeur, int statut) {
  Reponse r;
  // The `replace` handler puts U+FFFD in place of invalid UTF-8; the default one would throw, and
  // one bad byte in a stored text would cost the whole response.
  r.corps = valeur.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  r.statut = statut;
  r.type_contenu = "application/json";
  return r;
}

Reponse Reponse::texte(std::string corps, int statut) {
  Reponse r;
  r.corps = std::move(corps);
  r.statut = statut;
  r.type_contenu = "text/plain; charset=utf-8";
  return r;
}

Reponse Reponse::redirection(std::string cible, int statut) {
  Reponse r;
  r.statut = statut;
  r.entetes.fixer("Location", cible);
  r.corps = "<!doctype html>\n<html lang=\"fr\"><title>Redirection</title><p>Redirection vers <a href=\"" +
            echapper_html(cible) + "\">" + echapper_html(cible) + "</a>.</p></html>";
  return r;
}

// The base class is initialised first, so the message is built from `description` before the last
// initialiser moves it away.
HttpErreur::HttpErreur(int statut, std::string description)
    : std::runtime_error("HTTP " + std::to_string(statut) + (description.empty() ? "" : " : " + description)),
      statut_(statut),
      description_(std::move(description)) {}

void abort(int statut, std::string description) { throw HttpErreur(statut, std::move(description)); }

// find returns end() on a value that is not an object, so an array or null also gives none. 5 is
// accepted; 5.0 and "5" are not.
std::optional<int64_t> entier_json(const nlohmann::json& corps, const char* cle) {
  auto it = corps.find(cle);
  if (it == corps.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::string texte_json(const nlohmann::json& corps, const char* cle) {
  auto it = corps.find(cle);
  return it != corps.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json lire_corps_json(const Requete& req, bool objet) {
  if (!req.est_json()) abort(415);
  // Parsed here and not through Requete::json, which would hide a syntax error behind null.
  // Without `objet`, a literal null is a valid body.
  auto v = nlohmann::json::parse(req.corps, nullptr, false);
  if (v.is_discarded() || (objet && !v.is_object())) abort(400);
  return v;
}

std::string encoder_url(std::string_view texte, bool garder_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  // The loop variable is unsigned so that the shifts below index `hex` from 0 to 15: "é", bytes C3
  // A9, becomes "%C3%A9".
  for (unsigned char c : texte) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (garder_slash && c == '/')) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

std::string decoder_url(std::string_view texte, bool plus_en_espace) {
  std::string r;
  r.reserve(texte.size());
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < texte.size(); ++i) {
    char c = texte[i];
    // An escape needs two hexadecimal digits within the text; otherwise the "%" is kept as it is,
    // as in "100%" or "%4". Decoded bytes are not looked at again, so "%2B" gives "+" and never a
    // space.
    if (c == '%' && i + 2 < texte.size() && val(texte[i + 1]) >= 0 && val(texte[i + 2]) >= 0) {
      r += static_cast<char>(val(texte[i + 1]) * 16 + val(texte[i + 2]));
      i += 2;
    } else if (c == '+' && plus_en_espace) {
      r += ' ';
    } else {
      r += c;
    }
  }
  return r;
}

MultiDict analyser_urlencode(std::string_view texte) {
  return analyser_urlencode(texte, {SIZE_MAX, SIZE_MAX});
}

MultiDict analyser_urlencode(std::string_view texte, const LimitesFormulaire& limites) {
  MultiDict r;
  std::size_t debut = 0, champs = 0, memoire = 0;
  // Pieces are cut at "&" and "=" before decoding, so an encoded "%26" or "%3D" stays inside its
  // value. "a=1&&b" gives a="1" and b="", the empty piece not counting as a field. The `<=` lets a
  // last empty piece pass harmlessly: `debut` then goes one past the end.
  while (debut <= texte.size()) {
    auto fin = texte.find('&', debut);
    if (fin == std::string_view::npos) fin = texte.size();
    auto morceau = texte.substr(debut, fin - debut);
    if (!morceau.empty()) {
      if (++champs > limites.champs_max) formulaire_trop_gros();
      auto eg = morceau.find('=');
      std::string cle = decoder_url(morceau.substr(0, eg), true);
      std::string val = eg == std::string_view::npos ? "" : decoder_url(morceau.substr(eg + 1), true);
      // Counted on the decoded bytes before the UTF-8 repair, which may lengthen them: one bad
      // byte becomes three.
      memoire += cle.size() + val.size();
      if (memoire > limites.memoire_max) formulaire_trop_gros();
      r.ajouter(utf8_valide(cle), utf8_valide(val));
    }
    debut = fin + 1;
  }
  return r;
}

std::map<std::string, std::string> analyser_cookies(std::string_view entete) {
  std::map<std::string, std::string> r;
  std::size_t debut = 0;
  while (debut < entete.size()) {
    auto fin = entete.find(';', debut);
    if (fin == std::string_view::npos) fin = entete.size();
    auto morceau = entete.substr(debut, fin - debut);
    while (!morceau.empty() && morceau.front() == ' ') morceau.remove_prefix(1);
    // Cut at the first "=", so a value may itself contain some; a piece without one is skipped.
    auto eg = morceau.find('=');
    if (eg != std::string_view::npos) {
      std::string nom(morceau.substr(0, eg));
      std::string val(morceau.substr(eg + 1));
      // The size test keeps a lone quote, which is both first and last character, from being
      // treated as a pair.
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      r.emplace(nom, val);  // the first cookie of a name wins
    }
    debut = fin + 1;
  }
  return r;
}

// The piece is added before the end is tested, so the result is never empty: "" gives one empty
// piece, and "a:" gives "a" and "".
std::vector<std::string> couper(std::string_view texte, char separateur) {
  std::vector<std::string> r;
  for (std::size_t debut = 0;;) {
    auto p = texte.find(separateur, debut);
    r.emplace_back(texte.substr(debut, p == std::string_view::npos ? std::string_view::npos : p - debut));
    if (p == std::string_view::npos) return r;
    debut = p + 1;
  }
}

// Both quote characters are escaped, so the result fits in an attribute quoted either way. Applied
// twice it escapes its own output: "&" becomes "&amp;amp;".
std::string echapper_html(std::string_view texte) {
  std::string r;
  r.reserve(texte.size() + 16);
  for (char c : texte) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&#34;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

std::string echapper_html_lignes(std::string_view texte) {
  // Escaping comes first; done after, it would escape the "<br>" tags too. A carriage return
  // without a line feed behind it is kept.
  std::string echappe = echapper_html(texte), r;
  r.reserve(echappe.size());
  for (std::size_t i = 0; i < echappe.size(); ++i) {
    if (echappe[i] == '\r' && i + 1 < echappe.size() && echappe[i + 1] == '\n') continue;
    if (echappe[i] == '\n') r += "<br>";
    else r += echappe[i];
  }
  return r;
}

// Checks one sequence at a time: the lead byte gives the count `n` of bytes to follow and the
// first bits of the code point. On failure one byte is replaced and reading resumes at the next,
// so nothing valid is swallowed: E2 82 41 gives two U+FFFD, then "A".
std::string utf8_valide(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) { r += static_cast<char>(c); ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else { r += "\xEF\xBF\xBD"; ++i; continue; }
    // The whole sequence must fit in the text; this also keeps the loop below from reading past
    // its end.
    bool ok = i + n < s.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (d & 0x3F);
    }
    // Well-formed bits are not enough: C0 AF decodes to 0x2F, a "/" that fits in one byte, and is
    // refused as overlong.
    if (ok) {
      // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
      if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (ok) {
      r.append(s.substr(i, n + 1));
      i += n + 1;
    } else {
      r += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return r;
}

std::string hex_aleatoire(std::size_t n_octets) {
  std::vector<unsigned char> octets(n_octets);
  // A failure throws, since the buffer would otherwise be all zeros and give a predictable text.
  // On success the result has two characters per byte: 16 bytes give 32.
  if (RAND_bytes(octets.data(), static_cast<int>(n_octets)) != 1)
    throw std::runtime_error("Source aléatoire indisponible");
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (auto o : octets) {
    r += hex[o >> 4];
    r += hex[o & 15];
  }
  return r;
}

std::string type_mime(std::string_view nom) {
  // Only what follows the last dot counts, in any case: "Photo.JPG" gives image/jpeg, while
  // "a.tar.gz" is looked up as "gz" and, like a name without a dot, falls back to
  // application/octet-stream.
  auto p = nom.rfind('.');
  std::string ext = p == std::string_view::npos ? "" : minuscules(nom.substr(p + 1));
  static const std::map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},         {"svg", "image/svg+xml"},
      {"png", "image/png"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
      {"webp", "image/webp"},               {"ico", "image/vnd.microsoft.icon"},
      {"pdf", "application/pdf"},           {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},   {"woff", "font/woff"},
      {"woff2", "font/woff2"},              {"zip", "application/zip"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},        {"xml", "application/xml"},
      {"map", "application/json"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace sorvane::web
