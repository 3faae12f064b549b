// The account e-mails of the on-line service and their transport. `envoyer` delivers one
// message (text and HTML bodies) to one recipient, through the outside HTTP e-mail API when
// ZEPTOMAIL_TOKEN is set, else over SMTP (TLS from the first byte on port 465, else STARTTLS:
// never in clear; certificate and host name checked against the system trust store, which
// SSL_CERT_FILE may name). Without any transport a development instance logs the recipient
// and the subject and counts the message as sent. Every outcome is a boolean and a log line:
// nothing raises into the caller. Neither SMTP_PASSWORD nor ZEPTOMAIL_TOKEN, nor any body
// (links, codes, temporary passwords), is ever logged.
//
// Settings are read at each message from the application's configuration, else the process
// environment (`reglage`). Stateless and safe from several threads. Logger "sorvane.email".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane::web {
class Application;
}

namespace sorvane::email_service {

inline constexpr const char* LOGGER = "sorvane.email";
inline constexpr const char* ZEPTOMAIL_URL_DEFAUT = "https://api.zeptomail.com/v1.1/email";
inline constexpr const char* EXPEDITEUR_API_DEFAUT = "no-reply@sorvane.app";
inline constexpr const char* SITE_PUBLIC = "www.sorvane.app";

// What a message needs of the application: its configuration and its debug flag, copied so
// that a background sender holds no reference to the request.
struct Reglages {
  nlohmann::json config = nlohmann::json::object();
  bool debug = false;
};
Reglages reglages_de(const web::Application& app);

// The configuration's value of `nom` when it is a non-empty text (or a non-zero number),
// else the environment variable `nom` when non-empty, else `defaut`; then trimmed.
std::string reglage(const Reglages& r, const std::string& nom, const std::string& defaut = "");

struct ConfigSmtp {
  std::string serveur;
  int port = 465;
  bool tls_direct = true;  // TLS from the first byte (port 465), else STARTTLS
  std::string login;
  std::string mot_de_passe;
  std::string expediteur;
  std::string nom_expediteur;
  std::string repondre_a;
};
// The SMTP settings, or none (after the warning naming the missing keys).
std::optional<ConfigSmtp> config_smtp(const Reglages& r);

// The MIME message sent over SMTP (CRLF line ends), with `frontiere` as its boundary.
std::string message_mime(const ConfigSmtp& c, const std::string& destinataire, const std::string& sujet,
                         const std::string& html, const std::string& texte, const std::string& frontiere);
// A header value as RFC 2047 encoded words when it is not plain ASCII.
std::string entete_encode(const std::string& valeur);

// One message over SMTP with the settings `c`; the result and the log lines of `envoyer`.
bool envoyer_smtp(const ConfigSmtp& c, const std::string& destinataire, const std::string& sujet,
                  const std::string& html, const std::string& texte);
bool envoyer_zeptomail(const Reglages& r, const std::string& jeton, const std::string& destinataire,
                       const std::string& sujet, const std::string& html, const std::string& texte);
bool envoyer(const Reglages& r, const std::string& destinataire, const std::string& sujet, const std::string& html,
             const std::string& texte);

// ------------------------------------------------------------------ the account e-mails
// Each builds the subject, the HTML body (one shared frame) and the text body, sends them with
// `envoyer` and returns its result.

// Wording of a link's lifetime by purpose ("1 heure", "3 jours").
std::string libelle_duree(const std::string& objet);
// The address of the logo the messages show: the service's own (SORVANE_SAAS_URL), empty
// without it.
std::string adresse_logo(const Reglages& r);
std::string page_html(const Reglages& r, const std::string& titre, const std::vector<std::string>& paragraphes,
                      const std::string& note, const std::string& libelle_bouton = "", const std::string& url = "");

// `cabinet` and `auteur` (the administrator who invites or resets), when known, are named in
// the invitation and the administrator's reset.
bool envoyer_lien_mot_de_passe(const Reglages& r, const std::string& destinataire, const std::string& nom,
                               const std::string& url, const std::string& objet, const std::string& cabinet = "",
                               const std::string& auteur = "");
bool envoyer_confirmation_changement(const Reglages& r, const std::string& destinataire, const std::string& nom);
// `objet`: "inscription" (a new workspace), "changement" (a new login address) or "connexion"
// (the first on-line login of an account that came with its cabinet from the desktop).
bool envoyer_code_verification(const Reglages& r, const std::string& destinataire, const std::string& prenom,
                               const std::string& code, int minutes = 10, const std::string& objet = "inscription");
bool envoyer_notification_changement_email(const Reglages& r, const std::string& ancienne_adresse,
                                           const std::string& nom, const std::string& nouvelle_adresse);

}  // namespace sorvane::email_service
