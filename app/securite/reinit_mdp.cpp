/*
 * Makes and reads signed password links, judges and generates passwords, sends the related mails
 * and limits how often they may be asked for. A link is checked from its own signed content and a
 * fingerprint of the account, so a change of password hash or e-mail ends the links made before
 * it. Background mails run on detached threads counted under one lock, which attendre_envois waits
 * on. The request limits apply one rule, demande_passe, to counts held in memory on the desktop
 * and in the shared database on-line.
 */
#include "app/securite/reinit_mdp.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/essais_partages.hpp"
#include "app/cadre/application.hpp"
#include "app/securite/comptes.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::reinit_mdp {

namespace {

// Salt of the link signer: its own, so that no other signed value of the system reads as a link.
constexpr const char* SALT = "sorvane-lien-mot-de-passe-2026";
// Upper bound given to jetons::lire for every link, equal to the longest value of duree_secondes.
// Raise both together; the shorter lives are enforced by the "x" field of the token.
constexpr int64_t DUREE_MAX = 259200;

// A setting that is absent, not a string or blank falls back to base_centrale. Trailing slashes
// and spaces go, because `lien` appends the path directly.
std::string url_base(web::Contexte& ctx) {
  std::string url;
  if (auto v = ctx.app.config.find("SORVANE_SAAS_URL"); v != ctx.app.config.end() && v->is_string())
    url = v->get<std::string>();
  if (url.find_first_not_of(" \t\r\n") == std::string::npos) return base_centrale::url_saas(variable_environnement);
  url = url.substr(url.find_first_not_of(" \t\r\n"));
  while (!url.empty() && (url.back() == '/' || std::isspace(static_cast<unsigned char>(url.back())))) url.pop_back();
  return url;
}

// Reads an integer from signed JSON in whatever form it was written. A string must be 1 to 18
// digits, which always fits int64_t, so stoll cannot throw; a float is truncated, and a boolean or
// null gives nothing.
std::optional<int64_t> entier(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

// Guards envois_en_cours, the number of background sends started and not yet finished.
std::mutex verrou_envois;
std::condition_variable fin_envoi;
int envois_en_cours = 0;

}  // namespace

std::size_t longueur_minimale(bool en_ligne) { return en_ligne ? MIN_MDP : MIN_MDP_BUREAU; }

// Gives the message to show, or nothing when the password is accepted. Encoding is checked first,
// since normalising leaves invalid UTF-8 as it is. The counts are then made on the normalised
// form, the one that gets hashed, so « e » plus a combining accent is measured as « é ». A
// `minimum` of 0 is raised to 1, which still refuses a password without a visible character.
std::optional<std::string> refus_mot_de_passe(std::string_view mot_de_passe, std::size_t minimum,
                                              std::string_view sujet) {
  if (!comptes::utf8_valide(mot_de_passe)) return std::string(sujet) + " contient des caractères illisibles : retapez-le.";
  const std::string forme = normaliser_mot_de_passe(mot_de_passe);
  if (comptes::contient_controle(forme))
    return std::string(sujet) + " ne doit contenir aucun caractère de contrôle (retour à la ligne, tabulation…).";
  minimum = std::max<std::size_t>(minimum, 1);
  if (comptes::caracteres_visibles(forme) >= minimum) return std::nullopt;
  std::string refus = std::string(sujet) + " doit contenir au moins " + std::to_string(minimum) +
                      (minimum > 1 ? " caractères." : " caractère visible.");
  // The hint appears only when some characters were left out of the count, so that a user who
  // typed enough keys learns why they fall short.
  if (comptes::caracteres_visibles(forme) != comptes::nombre_caracteres(forme))
    refus += " Les espaces et les accents ne comptent pas à part.";
  return refus;
}

std::optional<std::string> refus_longueur(std::string_view mot_de_passe, bool en_ligne, std::string_view sujet) {
  return refus_mot_de_passe(mot_de_passe, longueur_minimale(en_ligne), sujet);
}

// Any other purpose, unknown ones included, gets one hour. No value may exceed DUREE_MAX, or
// jetons::lire would end the link before its "x" does.
int64_t duree_secondes(const std::string& objet) {
  // An administrator's reset waits for its colleague as long as an invitation does.
  if (objet == "reset_admin") return 259200;
  if (objet == "invitation") return 259200;
  return 3600;
}

// Draws whole passwords until one holds a lowercase letter, a capital and a digit. Discarding the
// candidate, rather than forcing a character in, keeps all qualifying passwords equally likely.
// Below three characters the loop could never end, hence the exception.
std::string generer_mdp(int longueur) {
  if (longueur < 3) throw std::invalid_argument("longueur de mot de passe trop courte");
  const std::string alphabet = ALPHABET_MDP;
  const unsigned n = static_cast<unsigned>(alphabet.size());
  // Largest multiple of n within 256, to avoid bias: with an alphabet of 56 characters, 256 % 56 =
  // 32 gives 224, and bytes 224 to 255 are drawn again.
  const unsigned limite = 256 - 256 % n;
  for (;;) {
    std::string r;
    while (static_cast<int>(r.size()) < longueur) {
      unsigned char o;
      if (RAND_bytes(&o, 1) != 1) throw std::runtime_error("Source aléatoire indisponible");
      if (o < limite) r += alphabet[o % n];
    }
    bool min = false, maj = false, chiffre = false;
    for (char c : r) {
      min |= c >= 'a' && c <= 'z';
      maj |= c >= 'A' && c <= 'Z';
      chiffre |= c >= '0' && c <= '9';
    }
    if (min && maj && chiffre) return r;
  }
}

// Setting a password changes this value even if the same password is chosen, because its new hash
// has a new salt. That is what makes a link stop working once it has been used to set one.
std::string empreinte(const Utilisateur& u) { return jetons::sha256_hex(u.password_hash + "|" + u.email).substr(0, 24); }

std::string creer_jeton(web::Contexte& ctx, const Utilisateur& u, const std::string& objet) {
  double maintenant = horloge::secondes();
  nlohmann::ordered_json charge;
  charge["c"] = u.cabinet_id;
  charge["u"] = u.id;
  charge["f"] = empreinte(u);
  charge["o"] = objet;
  // Expiry is kept in whole seconds: a one-hour link made at 1000.7 holds 4600.
  // utilisateur_du_jeton still takes it at 4600.0 and refuses it at 4600.1.
  charge["x"] = static_cast<int64_t>(std::floor(maintenant + static_cast<double>(duree_secondes(objet))));
  return jetons::signer(nlohmann::json::parse(charge.dump()), ctx.app.config.value("SECRET_KEY", ""), SALT,
                        static_cast<int64_t>(std::floor(maintenant)));
}

std::string lien(web::Contexte& ctx, const Utilisateur& u, const std::string& objet) {
  return url_base(ctx) + ctx.app.url_for("auth.reinitialiser_mdp", {{"token", creer_jeton(ctx, u, objet)}});
}

void ouvrir_cabinet(web::Contexte& ctx, int64_t cabinet_id) { base_centrale::choisir_cabinet(ctx, cabinet_id, false); }

// Every refusal returns the same empty pair, so the caller cannot tell an expired link from a
// deactivated account. In an accepted pair the purpose may still be empty, when the token holds
// none as a string.
std::pair<std::optional<Utilisateur>, std::optional<std::string>> utilisateur_du_jeton(web::Contexte& ctx,
                                                                                       const std::string& token) {
  const std::pair<std::optional<Utilisateur>, std::optional<std::string>> refus{std::nullopt, std::nullopt};
  double maintenant = horloge::secondes();
  auto l = jetons::lire(token, ctx.app.config.value("SECRET_KEY", ""), SALT, DUREE_MAX,
                        static_cast<int64_t>(std::floor(maintenant)));
  if (!l.valide() || !l.charge.is_object()) return refus;
  // A missing expiry reads as 0, long past, and an unreadable one as nothing: both are refused.
  auto x = l.charge.contains("x") ? entier(l.charge["x"]) : std::optional<int64_t>(0);
  if (!x || static_cast<double>(*x) < maintenant) return refus;
  auto c = l.charge.contains("c") ? entier(l.charge["c"]) : std::nullopt;
  auto uid = l.charge.contains("u") ? entier(l.charge["u"]) : std::nullopt;
  if (!c || !uid) return refus;
  // Comes before the two loads below, which read through ctx.central() within this cabinet. The
  // identifiers can be used here because the signature was checked above.
  ouvrir_cabinet(ctx, *c);
  auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::cabinet(*c), *uid);
  if (!u || u->cabinet_id != *c || !u->actif) return refus;
  auto cab = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(*c), *c);
  if (!cab || cab->desactive_le) return refus;
  // A missing or non-string fingerprint becomes "", which never equals the 24 characters expected.
  std::string f = l.charge.value("f", nlohmann::json("")).is_string() ? l.charge["f"].get<std::string>() : "";
  std::string attendu = empreinte(*u);
  if (!jetons::egal_temps_constant(f, attendu)) return refus;
  std::optional<std::string> objet;
  if (l.charge.contains("o") && l.charge["o"].is_string()) objet = l.charge["o"].get<std::string>();
  return {u, objet};
}

std::string chemin_journalisable(const std::string& chemin) {
  const std::string prefixe = "/reinitialiser-mot-de-passe/";
  auto p = chemin.find(prefixe);
  if (p == std::string::npos) return chemin;
  return chemin.substr(0, p + prefixe.size()) + "***";
}

// Sends within the request and returns the mail service's answer, unlike
// envoyer_lien_en_arriere_plan, whose caller never learns the outcome. The author is named only
// when the signed-in user is not the recipient.
bool envoyer_lien(web::Contexte& ctx, const Utilisateur& u, const std::string& objet) {
  // An administrator's mail names him and his cabinet; the cabinet's name is only a courtesy:
  // a failed read leaves it out and the mail still leaves.
  std::string cabinet, auteur;
  if (objet == "invitation" || objet == "reset_admin") {
    if (ctx.current_user && ctx.current_user->id != u.id) auteur = ctx.current_user->nom_complet();
    try {
      if (auto cab = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(u.cabinet_id), u.cabinet_id))
        cabinet = cab->nom_cabinet;
    } catch (const std::exception& e) {
      journal::warning(email_service::LOGGER, std::string("Nom du cabinet illisible pour l'e-mail : ") + e.what());
    }
  }
  return email_service::envoyer_lien_mot_de_passe(email_service::reglages_de(ctx.app), u.email, u.nom_complet(),
                                                  lien(ctx, u, objet), objet, cabinet, auteur);
}

// The count rises before the thread starts, so attendre_envois called right afterwards already
// sees this send. Both handlers are needed: an exception leaving a thread's function would end the
// whole process.
void en_arriere_plan(std::function<void()> fonction) {
  {
    std::lock_guard l(verrou_envois);
    ++envois_en_cours;
  }
  std::thread([f = std::move(fonction)] {
    try {
      f();
    } catch (const std::exception& e) {
      journal::exception(email_service::LOGGER, "Envoi d'e-mail en arrière-plan échoué", e);
    } catch (...) {
      journal::error(email_service::LOGGER, "Envoi d'e-mail en arrière-plan échoué");
    }
    // Notifying with the lock still held keeps attendre_envois from returning before notify_all is
    // done.
    std::lock_guard l(verrou_envois);
    --envois_en_cours;
    fin_envoi.notify_all();
  }).detach();
}

// The link is signed here, in the request, because that needs the application's key and routes.
void envoyer_lien_en_arriere_plan(web::Contexte& ctx, const Utilisateur& u, const std::string& objet) {
  // Plain values only: the thread never sees the request or the user's row.
  auto r = email_service::reglages_de(ctx.app);
  std::string email = u.email, nom = u.nom_complet(), url = lien(ctx, u, objet);
  en_arriere_plan([r, email, nom, url, objet] { email_service::envoyer_lien_mot_de_passe(r, email, nom, url, objet); });
}

void confirmer_changement_en_arriere_plan(web::Contexte& ctx, const Utilisateur& u) {
  auto r = email_service::reglages_de(ctx.app);
  std::string email = u.email, nom = u.nom_complet();
  en_arriere_plan([r, email, nom] { email_service::envoyer_confirmation_changement(r, email, nom); });
}

// Returns at once when nothing is running. There is no time limit, and sends started during the
// wait are waited for too.
void attendre_envois() {
  std::unique_lock l(verrou_envois);
  fin_envoi.wait(l, [] { return envois_en_cours == 0; });
}

// ------------------------------------------------------------------ request limits

namespace {

constexpr double FENETRE_DEMANDES = 3600;

// `envois`, `dernier`: the address's accepted requests of the last hour; `demandes`: the
// client's requests of the last hour, this one left out.
bool demande_passe(const Budget& b, std::size_t envois, std::optional<double> dernier, std::size_t demandes,
                   double maintenant) {
  // If par_adresse were 3 and espacement_s 60, an address with two sends would be refused 59
  // seconds after the last and accepted at 60; a third send would close it until one leaves the
  // window.
  bool adresse_passe = envois < b.par_adresse && (!dernier || maintenant - *dernier >= b.espacement_s);
  return adresse_passe && demandes < b.par_client;
}

}  // namespace

// Records the client's request whether or not it is accepted, but the address's only when it is.
// Insistent requests thus use up their client's allowance without pushing back the address's next
// mail. Reading, deciding and writing happen under one lock, so two concurrent requests cannot
// both take the last place.
bool LimiteurDemandes::demande_autorisee(const std::string& email, const std::string& ip, double maintenant) {
  std::lock_guard l(verrou_);
  const double limite = maintenant - FENETRE_DEMANDES;
  // Times are appended in order, so the last one tells whether a key is idle. Each call drops the
  // idle keys, which keeps the map to the addresses and clients seen within the hour.
  for (auto it = demandes_.begin(); it != demandes_.end();) {
    if (it->second.empty() || it->second.back() < limite) it = demandes_.erase(it);
    else ++it;
  }
  // Copies only the times still in the window; storing the copy back below is what trims the
  // lists.
  auto historique = [&](const std::pair<char, std::string>& cle) {
    std::vector<double> h;
    if (auto it = demandes_.find(cle); it != demandes_.end())
      for (double t : it->second)
        if (t > limite) h.push_back(t);
    return h;
  };
  // The letter keeps e-mails and client addresses apart in the one map.
  auto cle_e = std::make_pair('e', email), cle_i = std::make_pair('i', ip);
  auto he = historique(cle_e), hi = historique(cle_i);
  bool passe = demande_passe(budget_, he.size(), he.empty() ? std::nullopt : std::optional<double>(he.back()),
                             hi.size(), maintenant);
  // Added after the decision, since demande_passe expects the earlier requests only.
  hi.push_back(maintenant);
  demandes_[cle_i] = hi;
  if (!passe) return false;
  he.push_back(maintenant);
  demandes_[cle_e] = he;
  return true;
}

void LimiteurDemandes::vider() {
  std::lock_guard l(verrou_);
  demandes_.clear();
}

LimiteurDemandes& limiteur() {
  static LimiteurDemandes l(BUDGET_LIENS);
  return l;
}

// A separate instance from limiteur(), so that asking for links does not spend the allowance of
// login codes.
LimiteurDemandes& limiteur_codes_connexion() {
  static LimiteurDemandes l(BUDGET_CODES_CONNEXION);
  return l;
}

// Counts in the process's memory whatever the mode; the overload taking the request chooses the
// shared database on-line.
bool demande_autorisee(const std::string& email, const std::string& ip) {
  return limiteur().demande_autorisee(email, ip, horloge::secondes());
}

namespace {

// `du_processus` must be the limiter built from the same budget `b`, since the desktop branch uses
// it alone and the on-line branch uses `b` alone.
bool autorise(web::Contexte& ctx, const Budget& b, LimiteurDemandes& du_processus, const std::string& email,
              const std::string& ip) {
  auto& app = app_de(ctx);
  const double maintenant = horloge::secondes();
  if (!app.en_ligne) return du_processus.demande_autorisee(email, ip, maintenant);
  // The address is counted under its digest rather than in clear.
  const std::string cle_email = jetons::sha256_hex(email);
  bool passe = false;
  valider_a_part(ctx, [&](db::Connexion& c) {
    // The address's row first, then the client's, in every request: two requests never wait
    // for each other in a circle.
    auto e = essais_partages::compter(c, b.espace_email, cle_email, FENETRE_DEMANDES, maintenant, false);
    auto i = essais_partages::compter(c, b.espace_client, ip, FENETRE_DEMANDES, maintenant, true);
    // The client's count already includes this request, recorded just above, hence the −1: with
    // par_client at 10, the tenth request passes with 9 and the eleventh is refused with 10. The
    // address was only read, so its count is used as it is.
    passe = demande_passe(b, static_cast<std::size_t>(e.nombre), e.dernier, static_cast<std::size_t>(i.nombre - 1),
                          maintenant);
    // Only an accepted request counts against the address, as in LimiteurDemandes.
    if (passe) essais_partages::compter(c, b.espace_email, cle_email, FENETRE_DEMANDES, maintenant, true);
  });
  return passe;
}

}  // namespace

bool demande_autorisee(web::Contexte& ctx, const std::string& email, const std::string& ip) {
  return autorise(ctx, BUDGET_LIENS, limiteur(), email, ip);
}

bool code_connexion_autorise(web::Contexte& ctx, const std::string& email, const std::string& ip) {
  return autorise(ctx, BUDGET_CODES_CONNEXION, limiteur_codes_connexion(), email, ip);
}

}  // namespace sorvane::reinit_mdp
