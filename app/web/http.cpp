#include "app/web/http.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <openssl/rand.h>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/StreamCopier.h>

namespace sorvane::web {

namespace {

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

// Collects the files of a multipart body.
class CollecteurFichiers : public Poco::Net::PartHandler {
 public:
  explicit CollecteurFichiers(std::vector<FichierRecu>& fichiers) : fichiers_(fichiers) {}
  void handlePart(const Poco::Net::MessageHeader& entete, std::istream& flux) override {
    FichierRecu f;
    if (entete.has("Content-Disposition")) {
      std::string disposition;
      Poco::Net::NameValueCollection params;
      Poco::Net::MessageHeader::splitParameters(entete["Content-Disposition"], disposition, params);
      f.nom_champ = params.get("name", "");
      f.nom_fichier = params.get("filename", "");
    }
    f.type_contenu = entete.get("Content-Type", "application/octet-stream");
    std::ostringstream tampon;
    Poco::StreamCopier::copyStream(flux, tampon);
    f.contenu = tampon.str();
    fichiers_.push_back(std::move(f));
  }

 private:
  std::vector<FichierRecu>& fichiers_;
};

}  // namespace

std::optional<std::string> MultiDict::get(std::string_view cle) const {
  for (const auto& [k, v] : paires_)
    if (k == cle) return v;
  return std::nullopt;
}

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

std::string Requete::chaine_requete_decodee() const { return utf8_valide(decoder_url(chaine_requete)); }

std::string Requete::chemin_complet() const {
  return chaine_requete.empty() ? chemin : chemin + "?" + chaine_requete;
}

bool Requete::est_json() const {
  auto type = minuscules(entetes.valeur("Content-Type"));
  return type.rfind("application/json", 0) == 0;
}

nlohmann::json Requete::json() const {
  if (!est_json()) return nullptr;
  auto v = nlohmann::json::parse(corps, nullptr, false);
  return v.is_discarded() ? nlohmann::json(nullptr) : v;
}

void Requete::analyser_corps() {
  auto type = minuscules(entetes.valeur("Content-Type"));
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
    form = analyser_urlencode(corps);
  } else if (type.rfind("multipart/form-data", 0) == 0) {
    Poco::Net::HTTPRequest requete_poco(Poco::Net::HTTPRequest::HTTP_POST, "/");
    requete_poco.setContentType(entetes.valeur("Content-Type"));
    std::istringstream flux(corps);
    CollecteurFichiers collecteur(fichiers);
    Poco::Net::HTMLForm formulaire;
    formulaire.setFieldLimit(10000);
    formulaire.load(requete_poco, flux, collecteur);
    for (const auto& [k, v] : formulaire) form.ajouter(k, v);
  }
}

std::string Cookie::en_tete() const {
  std::string r = nom + "=" + valeur + "; Path=" + chemin;
  if (max_age) {
    r += "; Max-Age=" + std::to_string(*max_age);
    if (*max_age == 0) r += "; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  }
  if (http_only) r += "; HttpOnly";
  if (secure) r += "; Secure";
  if (!same_site.empty()) r += "; SameSite=" + same_site;
  return r;
}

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

HttpErreur::HttpErreur(int statut, std::string description)
    : std::runtime_error("HTTP " + std::to_string(statut) + (description.empty() ? "" : " : " + description)),
      statut_(statut),
      description_(std::move(description)) {}

void abort(int statut, std::string description) { throw HttpErreur(statut, std::move(description)); }

std::string encoder_url(std::string_view texte, bool garder_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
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
  MultiDict r;
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    auto fin = texte.find('&', debut);
    if (fin == std::string_view::npos) fin = texte.size();
    auto morceau = texte.substr(debut, fin - debut);
    if (!morceau.empty()) {
      auto eg = morceau.find('=');
      std::string cle = decoder_url(morceau.substr(0, eg), true);
      std::string val = eg == std::string_view::npos ? "" : decoder_url(morceau.substr(eg + 1), true);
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
    auto eg = morceau.find('=');
    if (eg != std::string_view::npos) {
      std::string nom(morceau.substr(0, eg));
      std::string val(morceau.substr(eg + 1));
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      r.emplace(nom, val);  // the first cookie of a name wins
    }
    debut = fin + 1;
  }
  return r;
}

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
    bool ok = i + n < s.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (d & 0x3F);
    }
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
