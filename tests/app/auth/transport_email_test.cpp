// The mail transport against a real SMTP server on loopback (STARTTLS, TLS from the first
// byte, scripted refusals) and a local HTTPS emulator of the e-mail API; the certificates are
// trusted through SSL_CERT_FILE only. The log must never hold a password, token or body.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/securite/email_service.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "tests/email/emulateur_api.hpp"
#include "tests/email/serveur_smtp.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace es = sorvane::email_service;
namespace fs = std::filesystem;

namespace {

const std::string MDP_SMTP = "abcdefghijklmnop";

std::string lire_fichier(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string base64_decode(const std::string& b) {
  static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  int val = 0, bits = -8;
  for (char c : b) {
    auto p = a.find(c);
    if (p == std::string::npos) continue;
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      r += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return r;
}

// The message's headers (up to the first blank line), name by name in order.
std::vector<std::string> noms_entetes(const std::string& brut) {
  std::vector<std::string> r;
  std::istringstream in(brut.substr(0, brut.find("\r\n\r\n")));
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty() || l[0] == ' ' || l[0] == '\t') continue;
    r.push_back(l.substr(0, l.find(':')));
  }
  return r;
}

}  // namespace

struct TransportEmail : ::testing::Test {
  fs::path dossier = fs::temp_directory_path() / ("transport-mail-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::optional<std::string> ancien_ca;

  void SetUp() override {
    fs::create_directories(dossier / "logs");
    journal::configurer((dossier / "logs").string(), false);
    if (const char* v = std::getenv("SSL_CERT_FILE")) ancien_ca = v;
  }
  void TearDown() override {
    if (ancien_ca) setenv("SSL_CERT_FILE", ancien_ca->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
    for (const char* v : {"ZEPTOMAIL_TOKEN", "SMTP_SERVER", "SMTP_LOGIN"}) unsetenv(v);
    fs::remove_all(dossier);
  }
  std::string journal_lu() { return lire_fichier(dossier / "logs" / "sorvane.log"); }
  es::Reglages smtp(int port, const std::string& mdp = "abcd efgh ijkl mnop") {
    es::Reglages r;
    r.config = {{"SMTP_SERVER", "localhost"}, {"SMTP_PORT", std::to_string(port)}, {"SMTP_LOGIN", "compta@cab.bj"},
                {"SMTP_PASSWORD", mdp}, {"SMTP_FROM_NAME", "Sorvane Équipe"}};
    return r;
  }
};

TEST_F(TransportEmail, StarttlsEntetesDansLOrdreEtCorpsBase64) {
  ServeurSmtp serveur((dossier / "smtp").string(), "starttls", "compta@cab.bj", MDP_SMTP);
  setenv("SSL_CERT_FILE", serveur.ca().c_str(), 1);
  auto r = smtp(serveur.port());
  r.config["SMTP_REPLY_TO"] = "support@cab.bj";
  const std::string sujet = "Réinitialisation de votre mot de passe Sorvane";
  ASSERT_TRUE(es::envoyer(r, "awa@cab.bj", sujet, "<p>Lien secret-html-123</p>", "Lien secret-texte-123"));
  auto m = serveur.messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(noms_entetes(m[0].brut),
            (std::vector<std::string>{"Content-Type", "MIME-Version", "Subject", "From", "To", "Reply-To"}));
  EXPECT_EQ(m[0].enveloppe["mail_from"], "compta@cab.bj");  // no SMTP_FROM: the login
  EXPECT_EQ(m[0].enveloppe["rcpt_tos"], nlohmann::json::array({"awa@cab.bj"}));
  // The subject and the sender's name as encoded words; both parts in base64, text first.
  // The subject's encoded words (folded lines included), decoded and joined.
  auto mots = [&](const std::string& entete) {
    auto d = m[0].brut.find("\r\n" + entete + ": ");
    auto f = m[0].brut.find("\r\n", d + 2);
    while (f != std::string::npos && m[0].brut[f + 2] == ' ') f = m[0].brut.find("\r\n", f + 2);
    std::string valeur = m[0].brut.substr(d, f - d), r;
    const std::regex mot("=\\?utf-8\\?b\\?([A-Za-z0-9+/=]+)\\?=");
    for (auto it = std::sregex_iterator(valeur.begin(), valeur.end(), mot); it != std::sregex_iterator(); ++it)
      r += base64_decode((*it)[1]);
    return r;
  };
  EXPECT_EQ(mots("Subject"), sujet);
  std::string decode = mots("From");
  EXPECT_NE(decode.find("Sorvane Équipe"), std::string::npos);
  EXPECT_TRUE(std::regex_search(m[0].brut, std::regex("\r\nFrom: =\\?utf-8\\?b\\?[A-Za-z0-9+/=]+\\?= <compta@cab\\.bj>\r\n")));
  auto p1 = m[0].brut.find("Content-Type: text/plain; charset=\"utf-8\""),
       p2 = m[0].brut.find("Content-Type: text/html; charset=\"utf-8\"");
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p2, std::string::npos);
  EXPECT_LT(p1, p2);
  EXPECT_EQ(m[0].brut.find("secret-texte-123"), std::string::npos);  // never in clear
  EXPECT_NE(base64_decode(m[0].brut.substr(m[0].brut.find("\r\n\r\n", p1), p2 - p1)).find("Lien secret-texte-123"),
            std::string::npos);
  auto log = journal_lu();
  EXPECT_NE(log.find("[SMTP] E-mail envoyé à awa@cab.bj : " + sujet), std::string::npos);
  for (const std::string& secret : {MDP_SMTP, std::string("abcd efgh"), std::string("secret-texte-123"),
                                    std::string("secret-html-123")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(TransportEmail, TlsDesLePremierOctet) {
  ServeurSmtp serveur((dossier / "smtp").string(), "tls", "compta@cab.bj", MDP_SMTP);
  setenv("SSL_CERT_FILE", serveur.ca().c_str(), 1);
  // A port text that is not a number means 465 and TLS from the start.
  auto r = smtp(0);
  r.config["SMTP_PORT"] = "abc";
  auto c = es::config_smtp(r);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->port, 465);
  EXPECT_TRUE(c->tls_direct);
  EXPECT_EQ(c->mot_de_passe, MDP_SMTP);
  // The same TLS path on the test server's own port.
  c->port = serveur.port();
  EXPECT_TRUE(es::envoyer_smtp(*c, "awa@cab.bj", "Sujet", "<p>x</p>", "x")) << journal_lu();
  EXPECT_EQ(serveur.messages().size(), 1u);
  r.config["SMTP_PORT"] = "587";
  EXPECT_FALSE(es::config_smtp(r)->tls_direct);
}

TEST_F(TransportEmail, RienNePartEnClairNiVersUneAutoriteInconnue) {
  {
    ServeurSmtp serveur((dossier / "a").string(), "sans_starttls", "compta@cab.bj", MDP_SMTP);
    setenv("SSL_CERT_FILE", serveur.ca().c_str(), 1);
    EXPECT_FALSE(es::envoyer(smtp(serveur.port()), "awa@cab.bj", "Sujet", "<p>x</p>", "x"));
    EXPECT_TRUE(serveur.messages().empty());
    EXPECT_NE(journal_lu().find("[SMTP] Échec d'envoi vers localhost:" + std::to_string(serveur.port()) +
                                " — SMTPNotSupportedError: STARTTLS extension not supported by server."),
              std::string::npos);
  }
  ServeurSmtp serveur((dossier / "b").string(), "starttls", "compta@cab.bj", MDP_SMTP);
  creer_certificat((dossier / "autre").string());
  setenv("SSL_CERT_FILE", (dossier / "autre.pem").c_str(), 1);
  EXPECT_FALSE(es::envoyer(smtp(serveur.port()), "awa@cab.bj", "Sujet", "<p>x</p>", "x"));
  EXPECT_TRUE(serveur.messages().empty());
}

TEST_F(TransportEmail, RefusDuServeurEtDestinatairesInutilisables) {
  ServeurSmtp serveur((dossier / "smtp").string(), "starttls", "compta@cab.bj", MDP_SMTP);
  setenv("SSL_CERT_FILE", serveur.ca().c_str(), 1);
  EXPECT_FALSE(es::envoyer(smtp(serveur.port(), "mauvais-mot-de-passe"), "awa@cab.bj", "Sujet", "<p>x</p>", "x"));
  EXPECT_FALSE(es::envoyer(smtp(serveur.port()), "refuse@cab.bj", "Sujet", "<p>x</p>", "x"));
  for (const std::string& d : {std::string(""), std::string("awa@cab.bj\r\nBcc: x@y.z"), std::string("awa@cab.bj\n")})
    EXPECT_FALSE(es::envoyer(smtp(serveur.port()), d, "Sujet", "<p>x</p>", "x"));
  EXPECT_TRUE(serveur.messages().empty());
  auto log = journal_lu();
  EXPECT_NE(log.find("[SMTP] Authentification refusée pour compta@cab.bj (vérifiez le login et le mot de passe "
                     "d'application)."),
            std::string::npos);
  EXPECT_NE(log.find("[SMTP] Destinataire refusé : refuse@cab.bj"), std::string::npos);
  EXPECT_EQ(log.find("mauvais-mot-de-passe"), std::string::npos);
  EXPECT_EQ(log.find("Bcc"), std::string::npos);

  // Incomplete settings: the missing keys named; a development instance logs the message's
  // recipient and subject only and counts it as sent.
  es::Reglages incomplet;
  incomplet.config = {{"SMTP_LOGIN", "compta@cab.bj"}, {"SMTP_SERVER", ""}};
  EXPECT_FALSE(es::envoyer(incomplet, "awa@cab.bj", "Sujet", "<p>x</p>", "corps-code-987654"));
  incomplet.debug = true;
  EXPECT_TRUE(es::envoyer(incomplet, "awa@cab.bj", "Sujet dev", "<p>x</p>", "corps-code-987654"));
  log = journal_lu();
  EXPECT_NE(log.find("[SMTP] Réglages manquants : SMTP_SERVER, SMTP_PASSWORD"), std::string::npos);
  EXPECT_NE(log.find("[SMTP non configuré — développement] E-mail pour awa@cab.bj\nSujet : Sujet dev"), std::string::npos);
  EXPECT_EQ(log.find("corps-code-987654"), std::string::npos);
}

TEST_F(TransportEmail, ApiCorpsOrdonneEtRefusSansRepli) {
  EmulateurApiMail api(dossier.string());
  ServeurSmtp serveur((dossier / "smtp").string(), "starttls", "compta@cab.bj", MDP_SMTP);
  std::string ca = (dossier / "ca.pem").string();
  {
    std::ofstream(ca) << lire_fichier(api.ca()) << lire_fichier(serveur.ca());
  }
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  es::Reglages r = smtp(serveur.port());
  r.config["ZEPTOMAIL_TOKEN"] = "Zoho-enczapikey jeton-tres-secret";
  r.config["ZEPTOMAIL_URL"] = api.adresse();
  ASSERT_TRUE(es::envoyer(r, "awa@cab.bj", "Sujet é", "<p>h</p>", "t"));
  auto q = api.requetes();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].methode, "POST");
  EXPECT_EQ(q[0].chemin, "/v1.1/email");
  EXPECT_EQ(q[0].autorisation, "Zoho-enczapikey jeton-tres-secret");
  EXPECT_EQ(q[0].accept, "application/json");
  EXPECT_EQ(q[0].type, "application/json");
  EXPECT_EQ(q[0].corps,
            nlohmann::ordered_json::parse(
                R"({"from":{"address":"no-reply@sorvane.app","name":"Sorvane Équipe"},"to":[{"email_address":{"address":"awa@cab.bj"}}],"subject":"Sujet é","htmlbody":"<p>h</p>","textbody":"t"})")
                .dump());
  r.config["SMTP_REPLY_TO"] = "support@cab.bj";
  ASSERT_TRUE(es::envoyer(r, "awa@cab.bj", "S", "h", "t"));
  EXPECT_EQ(api.messages()[1]["reply_to"], nlohmann::ordered_json::parse(R"([{"address":"support@cab.bj"}])"));

  // A refusal: false, the first 500 characters of the answer logged, no SMTP attempt.
  api.statut(500, std::string(499, 'x') + "YZ");
  EXPECT_FALSE(es::envoyer(r, "awa@cab.bj", "S", "h", "t"));
  EXPECT_TRUE(serveur.messages().empty());
  auto log = journal_lu();
  EXPECT_NE(log.find("[ZeptoMail] Envoi refusé (HTTP 500) : " + std::string(499, 'x') + "Y\n"), std::string::npos);
  EXPECT_EQ(log.find("Réglages manquants"), std::string::npos);
  EXPECT_EQ(log.find("jeton-tres-secret"), std::string::npos);
  EXPECT_NE(log.find("[ZeptoMail] E-mail envoyé à awa@cab.bj : Sujet é"), std::string::npos);

  // A token of blanks only counts as none: the message goes over SMTP.
  setenv("ZEPTOMAIL_TOKEN", "   ", 1);
  r.config.erase("ZEPTOMAIL_TOKEN");
  EXPECT_TRUE(es::envoyer(r, "awa@cab.bj", "S", "h", "t"));
  EXPECT_EQ(serveur.messages().size(), 1u);
}

TEST_F(TransportEmail, UnEnvoiEnArrierePlanQuiEchoueEstJournaliseEtLesSuivantsPartent) {
  reinit_mdp::en_arriere_plan([] { throw std::runtime_error("serveur de courrier en panne"); });
  reinit_mdp::attendre_envois();
  int faits = 0;
  reinit_mdp::en_arriere_plan([&] { ++faits; });
  reinit_mdp::attendre_envois();
  EXPECT_EQ(faits, 1);
  auto log = journal_lu();
  EXPECT_NE(log.find("[ERROR] sorvane.email: Envoi d'e-mail en arrière-plan échoué"), std::string::npos) << log;
  EXPECT_NE(log.find("serveur de courrier en panne"), std::string::npos);
}
