#include "app/securite/verification_email.hpp"

#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Unicode.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/securite/comptes.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/securite/mots_de_passe.hpp"

namespace sorvane::verification_email {

namespace {

// Ties the fingerprints to this use of the key.
constexpr const char* PREFIXE = "sv-code-mail";

std::mutex verrou;
std::map<std::string, std::vector<double>> echecs;

std::string nouveau_code() {
  for (;;) {
    unsigned char o[4];
    if (RAND_bytes(o, sizeof o) != 1) throw std::runtime_error("Source aléatoire indisponible");
    uint32_t v = (uint32_t(o[0]) << 24) | (uint32_t(o[1]) << 16) | (uint32_t(o[2]) << 8) | o[3];
    if (v >= 4294000000u) continue;  // a multiple of 10^6: no bias
    char b[8];
    std::snprintf(b, sizeof b, "%06u", v % 1000000u);
    return b;
  }
}

bool trop_d_echecs(const std::string& email) {
  double limite = horloge::secondes() - 3600;
  std::lock_guard l(verrou);
  auto& liste = echecs[email];
  std::vector<double> gardes;
  for (double t : liste)
    if (t > limite) gardes.push_back(t);
  liste = gardes;
  return liste.size() >= 10;
}

void noter_echec(const std::string& email) {
  double t = horloge::secondes();
  std::lock_guard l(verrou);
  echecs[email].push_back(t);
}

std::string mettre_en_attente(web::Contexte& ctx, const std::string& cle, const std::string& email,
                              const nlohmann::json& donnees) {
  std::string code = nouveau_code();
  double t = horloge::secondes();
  ctx.session.fixer(cle, {{"email", email},
                          {"donnees", donnees},
                          {"code", empreinte(ctx, cle, email, code)},
                          {"exp", t + DUREE},
                          {"essais", 0},
                          {"envois", 1},
                          {"dernier_envoi", t}});
  return code;
}

std::optional<nlohmann::json> lire(web::Contexte& ctx, const std::string& cle) {
  auto e = ctx.session.get(cle);
  if (!e.is_object()) return std::nullopt;
  return e;
}

std::optional<nlohmann::json> attente(web::Contexte& ctx, const std::string& cle) {
  auto e = lire(ctx, cle);
  if (!e) return std::nullopt;
  if (horloge::secondes() > e->value("exp", 0.0)) {
    ctx.session.retirer(cle);
    return std::nullopt;
  }
  return e;
}

Resultat renouveler(web::Contexte& ctx, const std::string& cle) {
  auto e = lire(ctx, cle);
  if (!e) return {std::nullopt, "expire"};
  if (e->value("envois", 0) >= MAX_ENVOIS) return {std::nullopt, "trop_envois"};
  double t = horloge::secondes();
  if (t - e->value("dernier_envoi", 0.0) < DELAI_RENVOI) return {std::nullopt, "trop_tot"};
  std::string code = nouveau_code();
  (*e)["code"] = empreinte(ctx, cle, e->value("email", ""), code);
  (*e)["exp"] = t + DUREE;
  (*e)["essais"] = 0;
  (*e)["envois"] = e->value("envois", 0) + 1;
  (*e)["dernier_envoi"] = t;
  ctx.session.fixer(cle, *e);
  return {code, std::nullopt};
}

// The digits of the typed text, in their order (digits of other scripts kept: they never match).
std::string chiffres(const std::string& s) {
  Poco::UTF8Encoding utf8;
  Poco::TextIterator it(s, utf8), fin(s);
  std::string r;
  for (; it != fin; ++it) {
    int cp = *it;
    if (cp < 0 || !Poco::Unicode::isDigit(cp)) continue;
    unsigned char b[4];
    int n = utf8.convert(cp, b, 4);
    r.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
  }
  return r;
}

Verification verifier_cle(web::Contexte& ctx, const std::string& cle, const std::optional<std::string>& code_saisi) {
  auto e = lire(ctx, cle);
  if (!e || horloge::secondes() > e->value("exp", 0.0)) {
    ctx.session.retirer(cle);
    return {std::nullopt, "expire"};
  }
  std::string email = e->value("email", "");
  if (e->value("essais", 0) >= MAX_ESSAIS || trop_d_echecs(email)) {
    ctx.session.retirer(cle);
    return {std::nullopt, "trop_essais"};
  }
  (*e)["essais"] = e->value("essais", 0) + 1;
  ctx.session.fixer(cle, *e);
  std::string calcule = empreinte(ctx, cle, email, chiffres(code_saisi.value_or("")));
  if (jetons::egal_temps_constant(e->value("code", ""), calcule)) {
    ctx.session.retirer(cle);
    return {(*e)["donnees"], std::nullopt};
  }
  noter_echec(email);
  return {std::nullopt, "incorrect"};
}

}  // namespace

std::string empreinte(web::Contexte& ctx, const std::string& cle, const std::string& email, const std::string& code) {
  std::string secret = ctx.app.config.value("SECRET_KEY", "");
  std::string message = std::string(PREFIXE) + cle + "|" + email + "|" + code;
  return jetons::hex_minuscules(jetons::hmac_sha256(secret, message));
}

std::string demarrer(web::Contexte& ctx, const std::string& nom_cabinet, const std::string& prenom,
                     const std::string& nom, const std::string& email, const std::string& password) {
  std::string adresse = comptes::normaliser_email(email);
  nlohmann::json donnees = {{"nom_cabinet", nom_cabinet},
                            {"prenom", prenom},
                            {"nom", nom},
                            {"email", adresse},
                            {"password_hash", generer_hash_mot_de_passe(password)}};
  return mettre_en_attente(ctx, CLE, adresse, donnees);
}

void annuler(web::Contexte& ctx) { ctx.session.retirer(CLE); }
std::optional<nlohmann::json> en_attente(web::Contexte& ctx) { return attente(ctx, CLE); }
Resultat renouveler_code(web::Contexte& ctx) { return renouveler(ctx, CLE); }
Verification verifier(web::Contexte& ctx, const std::optional<std::string>& code_saisi) {
  return verifier_cle(ctx, CLE, code_saisi);
}

std::string demarrer_changement_email(web::Contexte& ctx, int64_t utilisateur_id, const std::string& nouvel_email) {
  std::string adresse = comptes::normaliser_email(nouvel_email);
  return mettre_en_attente(ctx, CLE_EMAIL, adresse, {{"uid", utilisateur_id}, {"email", adresse}});
}

void annuler_changement_email(web::Contexte& ctx) { ctx.session.retirer(CLE_EMAIL); }
std::optional<nlohmann::json> en_attente_changement_email(web::Contexte& ctx) { return attente(ctx, CLE_EMAIL); }
Resultat renouveler_code_changement_email(web::Contexte& ctx) { return renouveler(ctx, CLE_EMAIL); }
Verification verifier_changement_email(web::Contexte& ctx, const std::optional<std::string>& code_saisi) {
  return verifier_cle(ctx, CLE_EMAIL, code_saisi);
}

std::string demarrer_connexion(web::Contexte& ctx, int64_t utilisateur_id, int64_t cabinet_id, const std::string& email,
                               const std::string& prenom) {
  std::string adresse = comptes::normaliser_email(email);
  return mettre_en_attente(ctx, CLE_CONNEXION, adresse,
                           {{"uid", utilisateur_id}, {"cab", cabinet_id}, {"email", adresse}, {"prenom", prenom}});
}

void annuler_connexion(web::Contexte& ctx) { ctx.session.retirer(CLE_CONNEXION); }
std::optional<nlohmann::json> en_attente_connexion(web::Contexte& ctx) { return attente(ctx, CLE_CONNEXION); }
Resultat renouveler_code_connexion(web::Contexte& ctx) { return renouveler(ctx, CLE_CONNEXION); }
Verification verifier_connexion(web::Contexte& ctx, const std::optional<std::string>& code_saisi) {
  return verifier_cle(ctx, CLE_CONNEXION, code_saisi);
}

void vider_echecs() {
  std::lock_guard l(verrou);
  echecs.clear();
}

}  // namespace sorvane::verification_email
