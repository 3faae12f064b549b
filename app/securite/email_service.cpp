/*
 * Builds the account e-mails (password links, verification codes, change notices) in French and
 * sends them one at a time over an HTTPS API or SMTP. Each public account function composes an
 * HTML page and a plain text, then hands both to `envoyer`, which picks the API when a token is
 * set, else SMTP, else, in debug mode, only a log entry. Settings come through `reglage`:
 * configuration first, then environment, then default. Each message opens its own connection, and
 * the senders keep no state between calls. Delivery failures are logged and reported as `false`.
 */
#include "app/securite/email_service.hpp"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"
#include "app/web/application.hpp"
#include "app/web/http.hpp"
#include "app/socle/config.hpp"

namespace sorvane::email_service {

namespace {

// In seconds. It bounds each connect, send or receive separately, not the whole exchange, so a
// slow server that keeps answering can take longer in total.
constexpr int DELAI_S = 20;

// Blank-only input gives "", through the early return: without it `substr` would be called with
// `npos` as its start and throw.
std::string rogner(const std::string& s) {
  auto d = s.find_first_not_of(" \t\r\n\f\v");
  if (d == std::string::npos) return "";
  auto f = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(d, f - d + 1);
}

// Bytes are read as `unsigned char`: where `char` is signed, UTF-8 bytes are negative and would
// pass a test for >= 0x80 unnoticed. An empty string counts as ASCII.
bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// An error of the SMTP exchange, named like the errors of the usual SMTP clients.
struct ErreurSmtp : std::runtime_error {
  // `type` is kept apart from `what()` because the log line prints both, as "type: text".
  ErreurSmtp(std::string type, const std::string& texte) : std::runtime_error(texte), type(std::move(type)) {}
  std::string type;
};

// Must run before the first TLS context is created. The once-flag lets several threads send their
// first e-mail at the same time while the library is initialised a single time.
void initialiser_ssl() {
  static std::once_flag fait;
  std::call_once(fait, [] { Poco::Net::initializeSSL(); });
}

// A client context that checks the peer's certificate and host name against the system trust
// store (OpenSSL's default paths, which SSL_CERT_FILE overrides).
Poco::Net::Context::Ptr contexte_tls() {
  initialiser_ssl();
  Poco::Net::Context::Params p;
  p.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  p.loadDefaultCAs = true;
  // The returned `Ptr` is reference-counted and owns the new context, so nobody deletes it by
  // hand.
  return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, p);
}

// One SMTP conversation over a socket: a command, then its (possibly multi-line) reply.
class Dialogue {
 public:
  // A Poco socket is a handle on a shared connection: copying or moving it here keeps the same
  // connection open, and the last handle closes it.
  explicit Dialogue(Poco::Net::StreamSocket s) : s_(std::move(s)) { regler_delais(); }
  void regler_delais() {
    s_.setReceiveTimeout(Poco::Timespan(DELAI_S, 0));
    s_.setSendTimeout(Poco::Timespan(DELAI_S, 0));
  }
  Poco::Net::StreamSocket& socket() { return s_; }
  // Used when the plain connection becomes a TLS one. Bytes left in the buffer belong to the old
  // socket and are dropped, otherwise they would be read as replies of the encrypted session. The
  // delays are set again for the new socket.
  void remplacer(Poco::Net::StreamSocket s) {
    s_ = std::move(s);
    tampon_.clear();
    regler_delais();
  }
  // A "-" in fourth position announces another line; anything else, or a line under four
  // characters, ends the reply. So "250-SIZE" then "250 STARTTLS" returns 250 with both lines,
  // each ended by "\n". The code is taken from the last line; an empty line gives 0, which falls
  // outside the ranges the callers accept.
  std::pair<int, std::string> reponse() {
    std::string tout;
    for (;;) {
      std::string ligne = lire_ligne();
      tout += ligne + "\n";
      if (ligne.size() < 4 || ligne[3] != '-') {
        int code = 0;
        for (std::size_t i = 0; i < 3 && i < ligne.size(); ++i) {
          if (ligne[i] < '0' || ligne[i] > '9') throw ErreurSmtp("SMTPResponseException", "réponse illisible : " + ligne);
          code = code * 10 + (ligne[i] - '0');
        }
        return {code, tout};
      }
    }
  }
  // `c` comes without its line ending, which is added here. A command must be followed by reading
  // its reply before the next one, or replies and commands fall out of step.
  std::pair<int, std::string> commande(const std::string& c) {
    envoyer_brut(c + "\r\n");
    return reponse();
  }
  // `sendBytes` may accept only part of the data, so the loop goes on from the first unsent byte
  // until everything is gone.
  void envoyer_brut(const std::string& d) {
    std::size_t fait = 0;
    while (fait < d.size()) {
      int n = s_.sendBytes(d.data() + fait, static_cast<int>(d.size() - fait));
      if (n <= 0) throw ErreurSmtp("SMTPServerDisconnected", "connexion fermée par le serveur");
      fait += static_cast<std::size_t>(n);
    }
  }

 private:
  // One receive can bring half a line or several lines. Whatever follows the first CRLF stays in
  // `tampon_` for the next call, which serves it before touching the socket.
  std::string lire_ligne() {
    for (;;) {
      auto p = tampon_.find("\r\n");
      if (p != std::string::npos) {
        std::string l = tampon_.substr(0, p);
        tampon_.erase(0, p + 2);
        return l;
      }
      char b[4096];
      int n = s_.receiveBytes(b, sizeof b);
      if (n <= 0) throw ErreurSmtp("SMTPServerDisconnected", "connexion fermée par le serveur");
      tampon_.append(b, static_cast<std::size_t>(n));
      // The shift binds tighter than the comparison: the limit is 1,048,576 bytes waiting without
      // a line ending, so a server that sends no CRLF cannot make the buffer grow forever.
      if (tampon_.size() > 1 << 20) throw ErreurSmtp("SMTPResponseException", "réponse trop longue");
    }
  }
  Poco::Net::StreamSocket s_;
  std::string tampon_;
};

// Gives 15 "=", 12 random digits and "==". Because of the "=" signs the boundary has to be quoted
// in the Content-Type header, as `message_mime` does. A delimiter line starts with "--", and "-"
// is not in the standard base64 alphabet, so the encoded bodies cannot contain one.
std::string frontiere_aleatoire() {
  unsigned char o[12];
  if (RAND_bytes(o, sizeof o) != 1) throw std::runtime_error("Source aléatoire indisponible");
  std::string r = "===============";
  for (unsigned char c : o) r += std::to_string(c % 10);
  return r + "==";
}

// A base64 body in lines of 76 characters.
std::string corps_base64(const std::string& texte) {
  std::string b = jetons::base64_standard(texte), r;
  // 76 is a multiple of 4, so no base64 group is split between lines: 100 characters give one line
  // of 76 and one of 24. An empty text gives no line at all.
  for (std::size_t i = 0; i < b.size(); i += 76) r += b.substr(i, 76) + "\r\n";
  return r;
}

// These characters have a meaning of their own in an address header, so a display name holding
// one, such as "Alpha S.A." with its dots, must be put in quotes.
bool a_un_caractere_special(const std::string& nom) {
  for (char c : nom)
    if (std::string_view("()<>@,:;.\"[]\\").find(c) != std::string_view::npos) return true;
  return false;
}

// Three forms of the name: encoded words when it is not ASCII, a quoted string when it has special
// characters, bare otherwise. The encoding is tested first because encoded words are not
// recognised inside quotes. Without a name the address stands alone, with no angle brackets.
std::string adresse_nommee(const std::string& nom, const std::string& adresse) {
  if (nom.empty()) return adresse;
  std::string n;
  if (!ascii(nom)) n = entete_encode(nom);
  else if (a_un_caractere_special(nom)) {
    n = "\"";
    for (char c : nom) {
      // Inside quotes only the quote and the backslash need escaping: Cabinet "A" becomes "Cabinet
      // \"A\"".
      if (c == '"' || c == '\\') n += '\\';
      n += c;
    }
    n += "\"";
  } else {
    n = nom;
  }
  return n + " <" + adresse + ">";
}

void ecrire_echec(const ConfigSmtp& c, const std::string& type, const std::string& texte) {
  journal::error(LOGGER, "[SMTP] Échec d'envoi vers " + c.serveur + ":" + std::to_string(c.port) + " — " + type + ": " +
                             texte);
}

std::string annee_locale();
}  // namespace

// Runs one complete SMTP session and returns true only once the server has answered 250 to the
// message body. The order of the commands is imposed by the protocol: greeting, EHLO, TLS when not
// already on, authentication, sender, recipient, data.
bool envoyer_smtp(const ConfigSmtp& c, const std::string& destinataire, const std::string& sujet,
                  const std::string& html, const std::string& texte) {
  // Built before the `try`: an unavailable random source reaches the caller as an exception, not
  // as `false`, and no connection has been opened by then.
  std::string message = message_mime(c, destinataire, sujet, html, texte, frontiere_aleatoire());
  // Stays empty until the connection is made, which tells the end of the function whether there is
  // a session to close with QUIT.
  std::optional<Dialogue> d;
  try {
    try {
      Poco::Net::StreamSocket brut;
      brut.connect(Poco::Net::SocketAddress(c.serveur, static_cast<Poco::UInt16>(c.port)), Poco::Timespan(DELAI_S, 0));
      // Set on the raw socket already, because `attach` performs the TLS handshake before
      // `Dialogue` has a chance to set its own delays.
      brut.setReceiveTimeout(Poco::Timespan(DELAI_S, 0));
      brut.setSendTimeout(Poco::Timespan(DELAI_S, 0));
      if (c.tls_direct) {
        // The server name is passed along so that the certificate can be checked against it; the
        // socket alone only knows an IP address.
        d.emplace(Poco::Net::SecureStreamSocket::attach(brut, c.serveur, contexte_tls()));
      } else {
        d.emplace(brut);
      }
    } catch (const Poco::Exception& e) {
      ecrire_echec(c, e.className(), e.displayText());
      return false;
    }
    // Bounds are inclusive: 200 to 299 takes any positive reply, 354 to 354 that code alone.
    // Outside them the exception carries `type` and the server's own words to the log.
    auto attendre = [&](std::pair<int, std::string> r, int min, int max, const char* type) {
      if (r.first < min || r.first > max) throw ErreurSmtp(type, std::to_string(r.first) + " " + rogner(r.second));
      return r;
    };
    // The server speaks first: its greeting must be consumed before EHLO, or it would be taken for
    // the reply to EHLO.
    attendre(d->reponse(), 200, 299, "SMTPConnectError");
    auto ehlo = attendre(d->commande("EHLO localhost"), 200, 299, "SMTPHeloError");
    // On the other ports the session starts in clear. The server must offer STARTTLS, otherwise
    // the exchange stops here, before any login or password is sent.
    if (!c.tls_direct) {
      std::string majuscules = ehlo.second;
      // Extension names are case-insensitive, so the reply is compared in upper case.
      for (auto& ch : majuscules) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (majuscules.find("STARTTLS") == std::string::npos)
        throw ErreurSmtp("SMTPNotSupportedError", "STARTTLS extension not supported by server.");
      attendre(d->commande("STARTTLS"), 220, 220, "SMTPResponseException");
      // The handshake takes place over the connection already open. What the server announced in
      // clear no longer counts after it, hence the second EHLO.
      auto sur = Poco::Net::SecureStreamSocket::attach(d->socket(), c.serveur, contexte_tls());
      d->remplacer(sur);
      attendre(d->commande("EHLO localhost"), 200, 299, "SMTPHeloError");
    }
    // The PLAIN format is NUL, login, NUL, password. `std::string(1, '\0')` is needed because a
    // "\0" literal would be converted to an empty string. Login "a" with password "b" gives
    // "AGEAYg==".
    std::string plain = std::string(1, '\0') + c.login + std::string(1, '\0') + c.mot_de_passe;
    auto auth = d->commande("AUTH PLAIN " + jetons::base64_standard(plain));
    // Tested by hand instead of through `attendre`, so that the log tells the operator which
    // settings to check. 235 is the one code that means the login was accepted.
    if (auth.first != 235) {
      journal::error(LOGGER, "[SMTP] Authentification refusée pour " + c.login +
                                 " (vérifiez le login et le mot de passe d'application).");
      // QUIT is a courtesy: its reply is ignored and its errors are swallowed, so that they do not
      // replace the result already decided.
      try { d->commande("QUIT"); } catch (...) {}
      return false;
    }
    attendre(d->commande("MAIL FROM:<" + c.expediteur + ">"), 200, 299, "SMTPSenderRefused");
    auto rcpt = d->commande("RCPT TO:<" + destinataire + ">");
    // 251 is also a success: the server accepts the recipient and will forward the message.
    if (rcpt.first != 250 && rcpt.first != 251) {
      journal::error(LOGGER, "[SMTP] Destinataire refusé : " + destinataire);
      try { d->commande("QUIT"); } catch (...) {}
      return false;
    }
    // The body may be sent only after 354; before that the server would read its lines as
    // commands.
    attendre(d->commande("DATA"), 354, 354, "SMTPDataError");
    // Dot-stuffing: a line that starts with "." gets one more.
    std::string donnees;
    std::size_t debut = 0;
    // Since a lone "." ends the message, ".a" is sent as "..a" and the receiving server removes
    // the extra dot. Each line is written back with CRLF, even a last one that had none, so the
    // final "." always stands on its own line. A message that already ends with CRLF gains no
    // empty line.
    while (debut < message.size()) {
      auto fin = message.find("\r\n", debut);
      std::string ligne = message.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
      if (!ligne.empty() && ligne[0] == '.') donnees += '.';
      donnees += ligne + "\r\n";
      if (fin == std::string::npos) break;
      debut = fin + 2;
    }
    d->envoyer_brut(donnees + ".\r\n");
    attendre(d->reponse(), 250, 250, "SMTPDataError");
    journal::info(LOGGER, "[SMTP] E-mail envoyé à " + destinataire + " : " + sujet);
    // The server has already taken charge of the message, so a failing QUIT must not turn success
    // into `false` and lead a caller to send it twice.
    try { d->commande("QUIT"); } catch (...) {}
    return true;
  } catch (const ErreurSmtp& e) {
    // The handlers go from the most specific to the most general: a timeout is also a
    // `Poco::Exception`, which is also a `std::exception`. In another order the later ones would
    // not be reached.
    ecrire_echec(c, e.type, e.what());
  } catch (const Poco::TimeoutException& e) {
    ecrire_echec(c, "TimeoutError", e.displayText());
  } catch (const Poco::Exception& e) {
    ecrire_echec(c, e.className(), e.displayText());
  } catch (const std::exception& e) {
    journal::exception(LOGGER, "[SMTP] Erreur inattendue à l'envoi", e);
  }
  if (d) {
    try { d->commande("QUIT"); } catch (...) {}
  }
  return false;
}

namespace {

std::string annee_locale() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // `tm_year` counts from 1900: 125 gives "2025". `localtime_r` fills a local structure, so
  // concurrent calls do not share a buffer.
  return std::to_string(tm.tm_year + 1900);
}

// The name is escaped here, so the result can go straight into the paragraphs of `page_html`.
std::string salutation_html(const std::string& nom) {
  return "Bonjour " + web::echapper_html(nom) + ",";
}

// Plain text: `nom` and `milieu` are inserted as they are, so they must not have been HTML-escaped
// beforehand.
std::string texte_corps(const std::string& nom, const std::string& milieu) {
  return "Bonjour " + nom + ",\n\n" + milieu + "\n\n— Sorvane";
}

}  // namespace

Reglages reglages_de(const web::Application& app) {
  Reglages r;
  r.config = app.config;
  // An absent DEBUG counts as false, and an unconfigured mail service then makes `envoyer` fail.
  r.debug = app.config.value("DEBUG", false);
  return r;
}

// A non-empty string or a non-zero number in the configuration wins; an empty string, 0, null or a
// boolean falls through to the environment, then to `defaut`. Trimming comes last, after the
// choice: a value made only of spaces is chosen and returned as "", without trying the next
// source.
std::string reglage(const Reglages& r, const std::string& nom, const std::string& defaut) {
  std::string v;
  bool trouve = false;
  if (auto it = r.config.find(nom); it != r.config.end()) {
    if (it->is_string() && !it->get<std::string>().empty()) {
      v = it->get<std::string>();
      trouve = true;
    } else if (it->is_number() && it->get<double>() != 0) {
      // A number becomes its JSON text: 587 gives "587".
      v = it->dump();
      trouve = true;
    }
  }
  if (!trouve) {
    auto e = variable_environnement(nom);
    if (e && !e->empty()) v = *e;
    else v = defaut;
  }
  return rogner(v);
}

// Gives nothing when the server, login or password is missing, after logging the names of the
// missing settings but no value.
std::optional<ConfigSmtp> config_smtp(const Reglages& r) {
  ConfigSmtp c;
  c.serveur = reglage(r, "SMTP_SERVER");
  c.login = reglage(r, "SMTP_LOGIN");
  std::string mdp = reglage(r, "SMTP_PASSWORD");
  // Spaces are removed inside the password too, so one typed in groups works: "abcd efgh" becomes
  // "abcdefgh". One made only of spaces counts as missing.
  for (char ch : mdp)
    if (ch != ' ') c.mot_de_passe += ch;
  // Without an explicit sender the login serves as the address, which supposes that the login is
  // one.
  c.expediteur = reglage(r, "SMTP_FROM", c.login);
  c.nom_expediteur = reglage(r, "SMTP_FROM_NAME", "Sorvane");
  c.repondre_a = reglage(r, "SMTP_REPLY_TO");
  std::string port = reglage(r, "SMTP_PORT", "465");
  c.port = 465;
  // At most nine digits, so `stoi` cannot overflow an `int`. Anything else, such as "587.0" or
  // "smtp", keeps 465.
  if (!port.empty() && port.size() < 10 && port.find_first_not_of("0123456789") == std::string::npos)
    c.port = std::stoi(port);
  // The port alone decides the mode: TLS from the first byte on 465, STARTTLS on the others.
  c.tls_direct = c.port == 465;
  std::string manquants;
  for (const auto& [cle, valeur] : {std::pair<const char*, const std::string*>{"SMTP_SERVER", &c.serveur},
                                    {"SMTP_LOGIN", &c.login},
                                    {"SMTP_PASSWORD", &c.mot_de_passe}})
    if (valeur->empty()) manquants += (manquants.empty() ? "" : ", ") + std::string(cle);
  if (!manquants.empty()) {
    journal::warning(LOGGER, "[SMTP] Réglages manquants : " + manquants);
    return std::nullopt;
  }
  return c;
}

// An ASCII value is returned unchanged. Otherwise the whole value is encoded, ASCII parts
// included.
std::string entete_encode(const std::string& valeur) {
  if (ascii(valeur)) return valeur;
  // Encoded words of at most 75 characters, never cutting a UTF-8 character.
  constexpr std::size_t MAX_OCTETS = 45;
  std::string r;
  std::size_t i = 0;
  while (i < valeur.size()) {
    // 45 bytes give 60 base64 characters, 72 with the markers, under the limit of 75. If the cut
    // would fall inside a character, it moves back: with "é" on bytes 44 and 45, the word stops at
    // 44 and the next one starts with the whole "é".
    std::size_t fin = std::min(valeur.size(), i + MAX_OCTETS);
    while (fin < valeur.size() && fin > i && (static_cast<unsigned char>(valeur[fin]) & 0xC0) == 0x80) --fin;
    // A line break followed by a space continues the header; readers drop that white space between
    // two encoded words, so the text joins up again.
    if (!r.empty()) r += "\r\n ";
    r += "=?utf-8?b?" + jetons::base64_standard(valeur.substr(i, fin - i)) + "?=";
    i = fin;
  }
  return r;
}

// The boundary is a parameter, so equal arguments give equal bytes. Lines end in CRLF, as the
// splitting in `envoyer_smtp` expects.
std::string message_mime(const ConfigSmtp& c, const std::string& destinataire, const std::string& sujet,
                         const std::string& html, const std::string& texte, const std::string& frontiere) {
  std::string m;
  m += "Content-Type: multipart/alternative; boundary=\"" + frontiere + "\"\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Subject: " + entete_encode(sujet) + "\r\n";
  m += "From: " + adresse_nommee(c.nom_expediteur, c.expediteur) + "\r\n";
  m += "To: " + destinataire + "\r\n";
  if (!c.repondre_a.empty()) m += "Reply-To: " + c.repondre_a + "\r\n";
  // The empty line closes the headers; a header added after it would become part of the body.
  m += "\r\n";
  // In multipart/alternative the preferred version comes last: readers that can show HTML take the
  // second part, the others keep the text.
  for (const auto& [type, corps] : {std::pair<const char*, const std::string*>{"text/plain", &texte}, {"text/html", &html}}) {
    m += "--" + frontiere + "\r\n";
    m += std::string("Content-Type: ") + type + "; charset=\"utf-8\"\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += corps_base64(*corps);
    m += "\r\n";
  }
  // The two trailing dashes mark the end of the last part.
  m += "--" + frontiere + "--\r\n";
  return m;
}

// Sends the message as one JSON POST. `jeton` is used unchanged as the whole Authorization value,
// so the setting must include any scheme word the service expects.
bool envoyer_zeptomail(const Reglages& r, const std::string& jeton, const std::string& destinataire,
                       const std::string& sujet, const std::string& html, const std::string& texte) {
  std::string url = reglage(r, "ZEPTOMAIL_URL", ZEPTOMAIL_URL_DEFAUT);
  nlohmann::ordered_json corps;
  corps["from"] = {{"address", reglage(r, "SMTP_FROM", EXPEDITEUR_API_DEFAUT)},
                   {"name", reglage(r, "SMTP_FROM_NAME", "Sorvane")}};
  // The nested braces build a list holding one object, of the form [{"email_address": {"address":
  // …}}]. The explicit `array` keeps the JSON library from reading the braces as an object.
  corps["to"] = nlohmann::ordered_json::array({{{"email_address", {{"address", destinataire}}}}});
  corps["subject"] = sujet;
  corps["htmlbody"] = html;
  corps["textbody"] = texte;
  if (auto rep = reglage(r, "SMTP_REPLY_TO"); !rep.empty())
    corps["reply_to"] = nlohmann::ordered_json::array({{{"address", rep}}});
  std::string donnees = corps.dump();
  int statut = 0;
  std::string reponse;
  try {
    Poco::URI uri(url);
    // Only https is accepted, so the token does not travel in clear. The exception is thrown for
    // the handler below, which logs it and returns `false` like a network failure.
    if (uri.getScheme() != "https" || uri.getHost().empty())
      throw Poco::Net::InvalidAddressException("adresse https attendue");
    Poco::Net::HTTPSClientSession s(uri.getHost(), uri.getPort(), contexte_tls());
    s.setTimeout(Poco::Timespan(DELAI_S, 0));
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery(),
                               Poco::Net::HTTPMessage::HTTP_1_1);
    req.set("Authorization", jeton);
    req.set("Accept", "application/json");
    req.setContentType("application/json");
    // Counted in bytes of the serialised JSON, not in characters; the server relies on it to know
    // where the body ends.
    req.setContentLength(static_cast<std::streamsize>(donnees.size()));
    s.sendRequest(req) << donnees;
    Poco::Net::HTTPResponse rep;
    auto& entree = s.receiveResponse(rep);
    // The reply is read whole before the status is judged, because a refusal is logged with the
    // service's explanation.
    Poco::StreamCopier::copyToString(entree, reponse);
    statut = static_cast<int>(rep.getStatus());
  } catch (const Poco::Exception& e) {
    journal::error(LOGGER, "[ZeptoMail] Échec d'envoi vers " + url + " — " + e.className() + ": " + e.displayText());
    return false;
  } catch (const std::exception& e) {
    journal::error(LOGGER, "[ZeptoMail] Échec d'envoi vers " + url + " — " + journal::nom_classe(e) + ": " + e.what());
    return false;
  }
  if (statut == 200 || statut == 201) {
    journal::info(LOGGER, "[ZeptoMail] E-mail envoyé à " + destinataire + " : " + sujet);
    return true;
  }
  // Cut to the first 500 bytes, so that a long error page does not fill the log.
  journal::error(LOGGER, "[ZeptoMail] Envoi refusé (HTTP " + std::to_string(statut) + ") : " + reponse.substr(0, 500));
  return false;
}

// The single way out for the account e-mails. A token selects the API for good: if that call
// fails, SMTP is not tried.
bool envoyer(const Reglages& r, const std::string& destinataire, const std::string& sujet, const std::string& html,
             const std::string& texte) {
  // The address is copied into the "RCPT TO" command and the "To" header, where a line break would
  // start a new command or header.
  if (destinataire.empty() || destinataire.find_first_of("\r\n") != std::string::npos) return false;
  if (auto jeton = reglage(r, "ZEPTOMAIL_TOKEN"); !jeton.empty())
    return envoyer_zeptomail(r, jeton, destinataire, sujet, html, texte);
  auto c = config_smtp(r);
  // Without SMTP settings, debug mode answers true though nothing is sent, so the calling flow can
  // continue; otherwise the result is `false`.
  if (!c) {
    if (!r.debug) return false;
    // Recipient and subject only: the body carries links, codes or passwords.
    journal::warning(LOGGER, "[SMTP non configuré — développement] E-mail pour " + destinataire + "\nSujet : " + sujet);
    return true;
  }
  return envoyer_smtp(*c, destinataire, sujet, html, texte);
}

// ------------------------------------------------------------------ the account e-mails

std::string libelle_duree(const std::string& objet) {
  // Wording for the e-mail only: it must agree with the real lifetime of the link. An unknown
  // `objet` gets one hour.
  if (objet == "reset_admin") return "3 jours";
  if (objet == "invitation") return "3 jours";
  return "1 heure";
}

std::string adresse_logo(const Reglages& r) {
  std::string base = reglage(r, "SORVANE_SAAS_URL");
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.rfind("https://", 0) != 0 && base.rfind("http://", 0) != 0) return "";
  return base + "/static/img/logo.png";
}

// The title, button label and URL are escaped here, but `paragraphes` and `note` are inserted as
// HTML: callers must escape any text they put in them. Styles are inline because mail readers
// often ignore style sheets.
std::string page_html(const Reglages& r, const std::string& titre, const std::vector<std::string>& paragraphes,
                      const std::string& note, const std::string& libelle_bouton, const std::string& url) {
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"fr\"><body style=\"margin:0;padding:0;background:#f7f9fc;font-family:Inter,'Segoe "
       "UI',Arial,sans-serif;\">\n";
  h += "<table role=\"presentation\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
       "style=\"background:#f7f9fc;padding:32px 12px;\"><tr><td align=\"center\">\n";
  h += "<table role=\"presentation\" cellspacing=\"0\" cellpadding=\"0\" "
       "style=\"max-width:520px;width:100%;background:#ffffff;border:1px solid #e2e8f0;border-radius:16px;overflow:hidden;\">\n";
  // The logo is the service's own; without its public address the header names it in text.
  const std::string logo = adresse_logo(r);
  if (!logo.empty())
    h += "<tr><td style=\"background:#1a365d;padding:18px 28px;\"><img src=\"" + web::echapper_html(logo) +
         "\" alt=\"Sorvane\" height=\"38\" style=\"display:block;height:38px;\"></td></tr>\n";
  else
    h += "<tr><td style=\"background:#1a365d;padding:18px 28px;color:#ffffff;font-size:22px;font-weight:700;\">"
         "Sorvane</td></tr>\n";
  h += "<tr><td style=\"padding:30px 28px 24px;\">\n";
  h += "<h1 style=\"margin:0 0 18px;font-size:22px;line-height:1.25;color:#0f172a;\">" + web::echapper_html(titre) + "</h1>\n";
  for (const auto& p : paragraphes) h += "<p style=\"margin:0 0 14px;font-size:15px;line-height:1.6;color:#334155;\">" + p + "</p>";
  // The button needs both a label and an address. The address is repeated as text for readers in
  // which the button does not work.
  if (!libelle_bouton.empty() && !url.empty()) {
    h += "<p style=\"text-align:center;margin:28px 0;\"><a href=\"" + web::echapper_html(url) +
         "\" style=\"background:#1a365d;color:#ffffff;text-decoration:none;font-weight:600;font-size:15px;padding:13px "
         "28px;border-radius:10px;display:inline-block;\">" +
         web::echapper_html(libelle_bouton) + "</a></p>";
    h += "<p style=\"font-size:13px;color:#64748b;margin:0 0 6px;\">Le bouton ne fonctionne pas ? Copiez cette adresse dans "
         "votre navigateur :</p>";
    h += "<p style=\"font-size:12px;word-break:break-all;color:#3182ce;margin:0 0 22px;\">" + web::echapper_html(url) + "</p>";
  }
  h += "\n<p style=\"margin:0;font-size:13px;line-height:1.5;color:#64748b;\">" + note + "</p>\n</td></tr>\n";
  h += "<tr><td style=\"background:#f7f9fc;padding:14px 28px;font-size:12px;color:#94a3b8;\">© " + annee_locale() +
       " Sorvane — " + std::string(SITE_PUBLIC) + "</td></tr>\n";
  h += "</table>\n</td></tr></table>\n</body></html>";
  return h;
}

// `objet` chooses between three texts: "invitation", "reset_admin", and a request by the user for
// any other value. Only the first two name who acted, through `qui`.
bool envoyer_lien_mot_de_passe(const Reglages& r, const std::string& destinataire, const std::string& nom,
                               const std::string& url, const std::string& objet, const std::string& cabinet,
                               const std::string& auteur) {
  const std::string duree = libelle_duree(objet);
  const bool invitation = objet == "invitation";
  // Who asked, as the user knows him: « Awa Diallo, administrateur du cabinet « Alpha », ».
  std::string qui;
  // With both values the clause ends with a comma, since the sentence goes on after it. With an
  // author alone it is just the name; with a firm alone, an unnamed administrator of it; with
  // neither, `qui` stays empty and the introduction uses its own wording.
  if (!auteur.empty()) qui = auteur + (cabinet.empty() ? "" : ", administrateur du cabinet « " + cabinet + " »,");
  else if (!cabinet.empty()) qui = "Un administrateur du cabinet « " + cabinet + " »";
  std::string sujet = invitation ? "Votre accès à Sorvane" : "Réinitialisation de votre mot de passe Sorvane";
  std::string titre = invitation ? "Bienvenue sur Sorvane" : "Réinitialisation de votre mot de passe";
  std::string intro =
      invitation ? (qui.empty() ? std::string("Un administrateur") : qui) +
                       " vous a créé un accès à son espace de travail Sorvane. Cliquez sur le bouton pour choisir votre "
                       "mot de passe."
      : objet == "reset_admin"
          ? (qui.empty() ? std::string("Un administrateur de votre espace de travail") : qui) +
                " a demandé la réinitialisation de votre mot de passe Sorvane. Cliquez sur le bouton pour en choisir un "
                "nouveau."
          : "Nous avons reçu une demande de réinitialisation du mot de passe de votre compte Sorvane. Cliquez sur le "
            "bouton pour en choisir un nouveau.";
  std::string bouton = invitation ? "Choisir mon mot de passe" : "Choisir un nouveau mot de passe";
  std::string note =
      invitation ? "Ce lien est valable " + duree +
                       " et ne peut servir qu'une fois. Passé ce délai, utilisez « Mot de passe oublié » sur la page de "
                       "connexion."
      : objet == "reset_admin"
          ? "Ce lien est valable " + duree +
                " et ne peut servir qu'une fois. Votre ancien mot de passe ne fonctionne plus. Passé ce délai, utilisez "
                "« Mot de passe oublié » sur la page de connexion."
                 : "Ce lien est valable " + duree +
                       " et ne peut servir qu'une fois. Si vous n'êtes pas à l'origine de cette demande, ignorez ce "
                       "message : votre mot de passe reste inchangé.";
  // `intro` and `note` stay plain until here, because the same strings feed the text version; only
  // the HTML copy is escaped. The text version carries the link on a line of its own.
  std::string html = page_html(r, titre, {salutation_html(nom), web::echapper_html(intro)}, web::echapper_html(note), bouton, url);
  return envoyer(r, destinataire, sujet, html, texte_corps(nom, intro + "\n\n" + url + "\n\n" + note));
}

// Carries no link or password: it tells the owner of the account about a change already made.
bool envoyer_confirmation_changement(const Reglages& r, const std::string& destinataire, const std::string& nom) {
  const std::string phrase = "Le mot de passe de votre compte Sorvane vient d'être modifié.";
  const std::string note =
      "Si vous n'êtes pas à l'origine de ce changement, contactez sans attendre l'administrateur de votre espace de travail.";
  std::string html = page_html(r, "Votre mot de passe a été modifié", {salutation_html(nom), web::echapper_html(phrase)},
                               web::echapper_html(note));
  return envoyer(r, destinataire, "Votre mot de passe Sorvane a été modifié", html, texte_corps(nom, phrase + "\n\n" + note));
}

// `minutes` is only printed; the expiry itself is not enforced here. The initial texts are for
// creating a workspace and remain in use for an `objet` that matches none of the branches.
bool envoyer_code_verification(const Reglages& r, const std::string& destinataire, const std::string& prenom,
                               const std::string& code, int minutes, const std::string& objet) {
  const std::string m = std::to_string(minutes);
  std::string sujet = "Votre code de vérification Sorvane";
  std::string intro = "Voici votre code de vérification pour créer votre espace de travail Sorvane :";
  std::string note = "Ce code est valable " + m +
                     " minutes. Si vous n'avez pas demandé la création d'un espace Sorvane, ignorez ce message.";
  // The only branch that changes the subject; the other two keep the general one.
  if (objet == "changement") {
    sujet = "Confirmez votre nouvelle adresse e-mail Sorvane";
    intro = "Voici le code pour confirmer cette adresse comme nouvelle adresse de connexion à votre compte Sorvane :";
    note = "Ce code est valable " + m +
           " minutes. Si vous n'avez pas demandé ce changement, ignorez ce message : votre compte reste inchangé.";
  } else if (objet == "connexion") {
    intro = "Voici le code pour confirmer votre adresse e-mail lors de votre première connexion à Sorvane en ligne :";
    note = "Ce code est valable " + m +
           " minutes. Si vous n'êtes pas en train de vous connecter à Sorvane, ignorez ce message et prévenez "
           "l'administrateur de votre cabinet.";
  } else if (objet == "nouvel_appareil") {
    intro = "De nombreuses tentatives de connexion visent votre compte Sorvane : pour vous connecter depuis un "
            "navigateur qui ne s'y est jamais connecté, saisissez ce code :";
    note = "Ce code est valable " + m +
           " minutes. Si vous n'êtes pas en train de vous connecter à Sorvane, ignorez ce message et prévenez "
           "l'administrateur de votre cabinet : votre mot de passe est peut-être connu d'un tiers.";
  }
  // This block is markup, so it goes into the paragraphs without further escaping; only `code`
  // inside it is escaped. A span shown as a block is used because `page_html` wraps each paragraph
  // in a <p>, which cannot hold a <div>.
  std::string bloc =
      "<span style=\"display:block;text-align:center;font-size:30px;font-weight:700;letter-spacing:8px;color:#1a365d;"
      "background:#f1f5f9;border-radius:10px;padding:14px 0;font-family:Consolas,monospace;\">" +
      web::echapper_html(code) + "</span>";
  std::string html = page_html(r, "Vérifiez votre adresse e-mail", {salutation_html(prenom), web::echapper_html(intro), bloc},
                               web::echapper_html(note));
  return envoyer(r, destinataire, sujet, html, texte_corps(prenom, intro + "\n\n" + code + "\n\n" + note));
}

// Addressed to the old mailbox, which the account no longer uses, so that its owner learns of the
// replacement.
bool envoyer_notification_changement_email(const Reglages& r, const std::string& ancienne_adresse,
                                           const std::string& nom, const std::string& nouvelle_adresse) {
  const std::string debut = "L'adresse e-mail de connexion de votre compte Sorvane vient d'être remplacée par ";
  const std::string note =
      "Si vous n'êtes pas à l'origine de ce changement, contactez sans attendre l'administrateur de votre espace de travail.";
  // The two texts are escaped separately and the <strong> tags added around the second; escaping
  // the assembled sentence would show the tags as text.
  std::string html = page_html(r, "Votre adresse e-mail a été modifiée",
                               {salutation_html(nom), web::echapper_html(debut) + "<strong>" +
                                                          web::echapper_html(nouvelle_adresse) + "</strong>."},
                               web::echapper_html(note));
  return envoyer(r, ancienne_adresse, "L'adresse e-mail de votre compte Sorvane a changé", html,
                 texte_corps(nom, debut + nouvelle_adresse + "." + "\n\n" + note));
}

}  // namespace sorvane::email_service
