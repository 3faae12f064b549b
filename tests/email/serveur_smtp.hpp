// A real SMTP server on loopback (tests/email/serveur_smtp.py, Debian's python3-aiosmtpd) for
// the transport tests: STARTTLS or TLS from the first byte on a certificate for "localhost"
// made here (trusted through SSL_CERT_FILE), a login and password, refused recipients
// ("refuse…@"), and each accepted message kept with its envelope.
#pragma once

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane::test {

class ServeurSmtp {
 public:
  struct Message {
    std::string brut;              // the message as received (CRLF line ends)
    nlohmann::json enveloppe;      // {"mail_from", "rcpt_tos"}
  };
  // `mode`: "starttls", "tls" or "sans_starttls".
  ServeurSmtp(const std::string& dossier, const std::string& mode, const std::string& login,
              const std::string& mot_de_passe);
  ~ServeurSmtp();

  int port() const { return port_; }
  const std::string& ca() const { return ca_; }
  std::vector<Message> messages() const;

 private:
  std::string dossier_, ca_;
  int port_ = 0;
  Poco::Pipe entree_, sortie_;
  std::unique_ptr<Poco::ProcessHandle> processus_;
};

// A certificate for "localhost" with its key (`base`.pem, `base`.key); the certificate is its
// own authority.
void creer_certificat(const std::string& base);

}  // namespace sorvane::test
