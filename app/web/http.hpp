// The request and response of our small web frame, independent of the HTTP server that
// carries them, so that tests can hand a request straight to the application.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane::web {

// Ordered multimap of text pairs (query arguments, form fields, headers).
class MultiDict {
 public:
  void ajouter(std::string cle, std::string valeur) { paires_.emplace_back(std::move(cle), std::move(valeur)); }
  // First value of the key, or none.
  std::optional<std::string> get(std::string_view cle) const;
  // First value of the key, or `defaut`.
  std::string valeur(std::string_view cle, std::string_view defaut = "") const;
  std::vector<std::string> toutes(std::string_view cle) const;
  bool contient(std::string_view cle) const { return get(cle).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& paires() const { return paires_; }
  bool vide() const { return paires_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> paires_;
};

// Headers compare their names without regard to case.
class Entetes {
 public:
  void ajouter(std::string nom, std::string valeur) { paires_.emplace_back(std::move(nom), std::move(valeur)); }
  // Replaces every header of that name by one.
  void fixer(std::string nom, std::string valeur);
  void retirer(std::string_view nom);
  std::optional<std::string> get(std::string_view nom) const;
  std::string valeur(std::string_view nom, std::string_view defaut = "") const;
  const std::vector<std::pair<std::string, std::string>>& paires() const { return paires_; }

 private:
  std::vector<std::pair<std::string, std::string>> paires_;
};

// A new file of the folder `dossier`, readable by this user only, removed with its last holder
// unless it was moved away first.
class FichierTemporaire {
 public:
  FichierTemporaire(const std::string& dossier, const std::string& prefixe);
  ~FichierTemporaire();
  FichierTemporaire(const FichierTemporaire&) = delete;
  FichierTemporaire& operator=(const FichierTemporaire&) = delete;
  // Empty once the file was moved away.
  const std::string& chemin() const { return chemin_; }
  // Moves the file to `cible` (a rename, or a copy then a removal across file systems); it is then
  // the caller's to keep or remove.
  void deplacer_vers(const std::string& cible);

 private:
  std::string chemin_;
};

// A file of a multipart form.
struct FichierRecu {
  std::string nom_champ;
  std::string nom_fichier;   // as the browser sent it, never trusted as a path
  std::string type_contenu;
  std::string contenu;
  // For a route that receives its files on disk: the file as it arrived, `contenu` left empty.
  std::shared_ptr<FichierTemporaire> sur_disque{};
  // Puts the file's bytes at `cible`: the file on disk is moved there, else `contenu` is written.
  // Throws std::system_error (the system's code: ENOSPC for a full disk) when it cannot be written.
  void enregistrer_sous(const std::string& cible) const;
};

// What a form may hold in memory whatever the body's size limit, as common web frameworks
// bound it by default: without them a 16 MiB body of "a&a&..." becomes millions of fields.
struct LimitesFormulaire {
  std::size_t champs_max = 1000;         // fields, files included
  std::size_t memoire_max = 500 * 1024;  // bytes of the fields that are not files
};

struct Requete {
  std::string methode = "GET";         // upper case
  std::string chemin = "/";            // percent-decoded path
  std::string chaine_requete;          // raw query string, without "?"
  std::string adresse_client = "127.0.0.1";
  // "https" when a trusted proxy says the client spoke HTTPS to it, else "http".
  std::string schema = "http";
  Entetes entetes;
  std::map<std::string, std::string> cookies;
  std::string corps;
  MultiDict args;                      // query arguments
  MultiDict form;                      // url-encoded or multipart form fields
  std::vector<FichierRecu> fichiers;
  bool trop_volumineux = false;  // body over the size limit, left unread (answered 413)
  // Reads the body when the request is routed (set by the server): at most `taille_max` bytes,
  // or none when the body is longer, left unread. Unset when `corps` already holds the body.
  std::function<std::optional<std::string>(int64_t taille_max)> lire_corps;
  // The same body read as it arrives (set by the server with `lire_corps`; one of the two is
  // used): at most `n` bytes into `tampon`, 0 at its end. Raises HttpErreur 408 for a body that
  // comes too slowly, 400 for one cut short.
  std::function<std::size_t(char* tampon, std::size_t n)> lire_morceau;
  bool corps_analyse = false;

  // The query string decoded as UTF-8, undecodable bytes replaced by U+FFFD.
  std::string chaine_requete_decodee() const;
  // Path, then "?" and the query string when it is not empty.
  std::string chemin_complet() const;
  bool est_json() const;
  // The body parsed as JSON; a null value when it is not JSON.
  nlohmann::json json() const;
  // X-Requested-With is XMLHttpRequest (exact).
  bool est_xhr() const { return entetes.valeur("X-Requested-With") == "XMLHttpRequest"; }
  // Reads the body, then the form and files from it according to the content type; once.
  // A body over `taille_max`, or a form over its limits, raises HttpErreur 413 (a url-encoded
  // body is all form: it may not exceed the form's memory); a form that cannot be read, 400.
  // With `dossier_fichiers`, a multipart body is parsed as it arrives and each file written to a
  // new file of that folder (`FichierRecu::sur_disque`), the limit checked as the bytes come: the
  // body is never held whole in memory. Any other body is then bounded by the form's memory.
  void analyser_corps(int64_t taille_max = INT64_MAX, const LimitesFormulaire& limites = {},
                      const std::optional<std::string>& dossier_fichiers = std::nullopt);
};

struct Cookie {
  std::string nom;
  std::string valeur;
  std::string chemin = "/";
  std::optional<int64_t> max_age;   // seconds; 0 removes the cookie
  bool http_only = true;
  bool secure = false;
  std::string same_site = "Lax";
  std::string expires;              // HTTP date matching max_age, when not empty
  std::string en_tete() const;
};

// A cookie the browser keeps `max_age` seconds from `maintenant` (epoch seconds; its Expires
// written too, for the browsers that read only it), HttpOnly, SameSite=Lax, on the whole site,
// Secure when `secure`.
Cookie cookie_durable(std::string nom, std::string valeur, int64_t max_age, int64_t maintenant, bool secure);

struct Reponse {
  int statut = 200;
  std::string corps;
  std::string type_contenu = "text/html; charset=utf-8";
  Entetes entetes;
  std::vector<Cookie> cookies;
  // Files sent as they are: never rewritten by the page hooks.
  bool passage_direct = false;
  // A body too large to hold: when set, the server sends `taille_flux` bytes read from this
  // stream (already open, so a file deleted meanwhile is still sent) instead of `corps`.
  std::shared_ptr<std::istream> flux;
  std::int64_t taille_flux = 0;

  // Media type without parameters, in lower case.
  std::string type_media() const;
  static Reponse html(std::string corps, int statut = 200);
  static Reponse json(const nlohmann::json& valeur, int statut = 200);
  static Reponse texte(std::string corps, int statut = 200);
  static Reponse redirection(std::string cible, int statut = 302);
};

// An HTTP error raised by a view or a hook ("abort"); the error handlers turn it into a page.
class HttpErreur : public std::runtime_error {
 public:
  explicit HttpErreur(int statut, std::string description = "");
  int statut() const { return statut_; }
  const std::string& description() const { return description_; }
  // A redirect raised by the router (status below 400) carries its target.
  std::optional<std::string> cible;

 private:
  int statut_;
  std::string description_;
};

// The CSRF refusal: an HTTP 400 of its own class, so that its own handler answers it.
class ErreurCSRF : public HttpErreur {
 public:
  explicit ErreurCSRF(std::string description) : HttpErreur(400, std::move(description)) {}
};

[[noreturn]] void abort(int statut, std::string description = "");

// The body of a page script's post, read strictly: 415 when it is not JSON, 400 when it does not
// parse (or, with `objet`, when it is not a JSON object).
nlohmann::json lire_corps_json(const Requete& req, bool objet = false);
// A member of such a body: a whole number, or none (absent, or of another JSON type).
std::optional<int64_t> entier_json(const nlohmann::json& corps, const char* cle);
// A text member, or the empty text (absent, or of another JSON type).
std::string texte_json(const nlohmann::json& corps, const char* cle);

// Percent-encoding helpers.
std::string encoder_url(std::string_view texte, bool garder_slash = false);
std::string decoder_url(std::string_view texte, bool plus_en_espace = false);
// Without limits for query strings (the request line bounds them); a form's limits raise
// HttpErreur 413.
MultiDict analyser_urlencode(std::string_view texte);
MultiDict analyser_urlencode(std::string_view texte, const LimitesFormulaire& limites);
std::map<std::string, std::string> analyser_cookies(std::string_view entete);
// The pieces of `texte` between the separators, empty ones included ("a::b" gives three).
std::vector<std::string> couper(std::string_view texte, char separateur);
// Escapes text for HTML element content and attributes.
std::string echapper_html(std::string_view texte);
// The same, each line feed (with the carriage return before it) then becoming "<br>": the only
// markup of a stored multi-line text (an address, a name) put into a page.
std::string echapper_html_lignes(std::string_view texte);
// Replaces bytes that are not valid UTF-8 by U+FFFD.
std::string utf8_valide(std::string_view texte);
// Lower-case hexadecimal text of n cryptographically strong random bytes.
std::string hex_aleatoire(std::size_t n_octets);
// Content type from a file name (static files, downloads).
std::string type_mime(std::string_view nom_fichier);

}  // namespace sorvane::web
