#include "app/securite/limites.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <Poco/Net/IPAddress.h>

#include "app/cadre/application.hpp"
#include "app/cellules/aiguillage.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/essais_partages.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/web/application.hpp"

namespace sorvane::securite {

const std::map<std::string, Limite>& LIMITES() {
  static const std::map<std::string, Limite> l{
      {"connexion", {20, 900}},
      {"inscription", {10, 3600}},
      {"code", {30, 900}},
      {"migration", {10, 3600}},
      // A desktop asks about its own send, proved by a secret no one guesses: a few times an hour.
      {"etat_envoi", {60, 3600}},
  };
  return l;
}

const std::map<std::string, std::string>& ENDPOINTS_LIMITES() {
  // The société access code, the profile's current-password check and the e-mail change take
  // a secret too: they share the login's count, so that guessing cannot move to them.
  static const std::map<std::string, std::string> e{
      {"auth.login_local", "connexion"},
      {"auth.recuperation", "connexion"},
      {"auth.changer_mdp_initial", "connexion"},
      {"societes.entrer_societe", "connexion"},
      {"auth.profil", "connexion"},
      {"auth.changer_email", "connexion"},
      {"auth.creer_cabinet_local", "inscription"},
      {"auth.verifier_email", "code"},
      {"auth.renvoyer_code_verification", "code"},
      {"auth.verifier_nouvel_email", "code"},
      {"auth.renvoyer_code_nouvel_email", "code"},
      {"auth.confirmer_email_connexion", "code"},
      {"auth.renvoyer_code_connexion", "code"},
      {"double_auth.verifier", "code"},
      {"double_auth.activer", "code"},
      {"double_auth.desactiver", "code"},
      {"double_auth.regenerer_codes", "code"},
      {"migration.recevoir", "migration"},
      {"migration.etat_envoi", "etat_envoi"},
  };
  return e;
}

bool MagasinEssais::trop_d_essais(const std::string& espace, const std::string& cle, int maximum, double fenetre_s,
                                  double maintenant) {
  std::lock_guard<std::mutex> l(verrou_);
  if (essais_.size() > SEUIL_PURGE) {
    for (auto it = essais_.begin(); it != essais_.end();) {
      if (it->second.empty() || it->second.back() < maintenant - INACTIVITE_PURGE_S) it = essais_.erase(it);
      else ++it;
    }
  }
  auto& anciens = essais_[{espace, cle}];
  std::vector<double> garde;
  garde.reserve(anciens.size() + 1);
  for (double t : anciens)
    if (t > maintenant - fenetre_s) garde.push_back(t);
  garde.push_back(maintenant);
  anciens = std::move(garde);
  return anciens.size() > static_cast<std::size_t>(maximum < 0 ? 0 : maximum);
}

bool MagasinEssais::trop_d_essais(const std::string& espace, const std::string& cle, int maximum, double fenetre_s) {
  double maintenant =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return trop_d_essais(espace, cle, maximum, fenetre_s, maintenant);
}

void MagasinEssais::retirer(const std::string& espace, const std::string& cle, double instant) {
  std::lock_guard<std::mutex> l(verrou_);
  auto it = essais_.find({espace, cle});
  if (it == essais_.end()) return;
  auto& temps = it->second;
  auto t = std::find(temps.begin(), temps.end(), instant);
  if (t != temps.end()) temps.erase(t);
  if (temps.empty()) essais_.erase(it);
}

std::size_t MagasinEssais::nombre_cles() {
  std::lock_guard<std::mutex> l(verrou_);
  return essais_.size();
}

void MagasinEssais::vider() {
  std::lock_guard<std::mutex> l(verrou_);
  essais_.clear();
}

MagasinEssais& magasin_essais() {
  static MagasinEssais m;
  return m;
}

bool trop_d_essais(const std::string& espace, const std::string& cle, int maximum, double fenetre_s) {
  return magasin_essais().trop_d_essais(espace, cle, maximum, fenetre_s);
}

namespace {

double monotone() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool compter_essai(web::Contexte& ctx, const std::string& espace) {
  const Limite& l = LIMITES().at(espace);
  const std::string cle = cle_client(ctx);
  auto& app = app_de(ctx);
  bool trop = false;
  double instant = 0;
  // Among cells a login form is first only carried to its address's cell, which counts it again
  // where the password is checked: that step is counted in this process, so that it needs no
  // database of this cell (down, it must not stop the logins of the others).
  const bool relais = ctx.endpoint == "auth.login_local" && app.annuaire && !cellules::connexion_relayee_ici(app, ctx);
  if (app.en_ligne && !relais) {
    // The wall clock: the processes of the service share no other.
    instant = horloge::secondes();
    // Committed before the view runs: a refused login rolls its own work back, never its count,
    // and the key's row is not held locked through the view (the password's hash), which would
    // line up every login of one office address behind each other.
    valider_a_part(ctx, [&](db::Connexion& c) {
      trop = essais_partages::compter(c, espace, cle, l.fenetre_s, instant).nombre > std::max(l.maximum, 0);
    });
  } else {
    instant = monotone();
    trop = magasin_essais().trop_d_essais(espace, cle, l.maximum, l.fenetre_s, instant);
  }
  if (espace == "connexion") etat_requete(ctx).essai_connexion = std::make_pair(cle, instant);
  return trop;
}

void essai_reussi(web::Contexte& ctx) {
  auto& essai = etat_requete(ctx).essai_connexion;
  if (!essai) return;
  auto& app = app_de(ctx);
  if (app.en_ligne) {
    essais_partages::retirer(ctx.central(), "connexion", essai->first, essai->second);
  } else {
    magasin_essais().retirer("connexion", essai->first, essai->second);
  }
  essai.reset();
}

std::string ip_client(const web::Contexte& ctx) {
  const std::string& a = ctx.req.adresse_client;
  return a.empty() ? "inconnue" : a;
}

std::string cle_client(const std::string& adresse) {
  Poco::Net::IPAddress a;
  if (!Poco::Net::IPAddress::tryParse(adresse, a)) return adresse.empty() ? "inconnue" : adresse;
  if (a.family() != Poco::Net::IPAddress::IPv6) return a.toString();
  if (a.isIPv4Mapped()) {
    const auto* o = static_cast<const unsigned char*>(a.addr());
    return std::to_string(o[12]) + "." + std::to_string(o[13]) + "." + std::to_string(o[14]) + "." + std::to_string(o[15]);
  }
  const Poco::Net::IPAddress masque(64, Poco::Net::IPAddress::IPv6);
  return (a & masque).toString() + "/64";
}

std::string cle_client(const web::Contexte& ctx) { return cle_client(ctx.req.adresse_client); }

// ---------------------------------------------------------------- on-line login brake

namespace {

const char* const ESPACE_FREIN_COMPTE = "echecs_compte";
const char* const ESPACE_FREIN_CLIENT = "echecs_compte_client";

bool frein_actif(web::Contexte& ctx) { return app_de(ctx).en_ligne; }

}  // namespace

double attente_client(int echecs) {
  if (echecs <= 0) return 0;
  return echecs > 13 ? ATTENTE_MAX_CLIENT_S : std::min(std::ldexp(1.0, echecs - 1), ATTENTE_MAX_CLIENT_S);
}

int attente_connexion(const EchecsConnexion& e, double maintenant) {
  if (e.client <= 0 || !e.dernier_client) return 0;
  const double reste = *e.dernier_client + attente_client(e.client) - maintenant;
  return reste > 0 ? static_cast<int>(std::ceil(reste)) : 0;
}

FreinConnexion freiner_connexion(web::Contexte& ctx, const std::string& email) {
  FreinConnexion f;
  if (!frein_actif(ctx)) return f;
  // The address is kept as its digest only: the table is service-wide and outlives the request.
  f.cle_compte = jetons::sha256_hex(email);
  const auto appareil = appareil_connu(ctx, email);
  f.appareil = appareil.has_value();
  f.cle_client = f.cle_compte + "|" + (appareil ? "appareil:" + *appareil : cle_client(ctx));
  f.instant = horloge::secondes();
  valider_a_part(ctx, [&](db::Connexion& c) {
    auto client = essais_partages::compter(c, ESPACE_FREIN_CLIENT, f.cle_client, FENETRE_FREIN_S, f.instant, false);
    f.echecs.client = client.nombre;
    f.echecs.dernier_client = client.dernier;
    if (!f.appareil) {
      auto compte = essais_partages::compter(c, ESPACE_FREIN_COMPTE, f.cle_compte, FENETRE_FREIN_S, f.instant, false);
      f.echecs.compte = compte.nombre;
      f.echecs.dernier_compte = compte.dernier;
    }
  });
  f.attente_s = attente_connexion(f.echecs, f.instant);
  f.code_requis = !f.appareil && f.echecs.compte >= BORNE_FREIN_COMPTE;
  return f;
}

void noter_echec_connexion(web::Contexte& ctx, const FreinConnexion& f) {
  if (!frein_actif(ctx) || f.cle_compte.empty()) return;
  const double maintenant = horloge::secondes();
  valider_a_part(ctx, [&](db::Connexion& c) {
    essais_partages::compter(c, ESPACE_FREIN_CLIENT, f.cle_client, FENETRE_FREIN_S, maintenant);
    if (!f.appareil) essais_partages::compter(c, ESPACE_FREIN_COMPTE, f.cle_compte, FENETRE_FREIN_S, maintenant);
  });
}

void noter_succes_connexion(web::Contexte& ctx, const FreinConnexion& f) {
  if (!frein_actif(ctx) || f.cle_compte.empty()) return;
  // Written only when there is something to clear: a burst of logins of one account from many
  // addresses must not line up on the account's row.
  const double maintenant = horloge::secondes();
  if (f.echecs.client > 0) essais_partages::effacer(ctx.central(), ESPACE_FREIN_CLIENT, f.cle_client, maintenant);
  if (!f.appareil && !f.code_requis && f.echecs.compte > 0)
    essais_partages::effacer(ctx.central(), ESPACE_FREIN_COMPTE, f.cle_compte, maintenant);
}

std::string message_frein(int secondes) {
  return "Trop de tentatives pour ce compte : réessayez dans " + std::to_string(secondes) +
         (secondes > 1 ? " secondes." : " seconde.");
}

// ---------------------------------------------------------------- device cookies

namespace {

// Salt of the device cookies: their own, so that no other signed value reads as one.
const char* const SEL_APPAREIL = "sorvane-appareil-connu-1";

// One cookie per account a browser logged in to, named after the account's digest.
std::string nom_cookie_appareil(const std::string& cle_compte) { return "sv_connu_" + cle_compte.substr(0, 20); }

std::string cle_secrete(const web::Contexte& ctx) { return ctx.app.config.value("SECRET_KEY", ""); }

}  // namespace

void poser_appareil_connu(web::Contexte& ctx, web::Reponse& reponse, const std::string& email) {
  if (!frein_actif(ctx)) return;
  const auto cle = jetons::sha256_hex(email);
  const auto maintenant = static_cast<int64_t>(std::floor(horloge::secondes()));
  reponse.cookies.push_back(web::cookie_durable(
      nom_cookie_appareil(cle), jetons::signer({{"c", cle}, {"n", web::hex_aleatoire(16)}}, cle_secrete(ctx), SEL_APPAREIL, maintenant),
      DUREE_APPAREIL_S, maintenant, ctx.req.schema == "https"));
}

std::optional<std::string> appareil_connu(const web::Contexte& ctx, const std::string& email) {
  const auto cle = jetons::sha256_hex(email);
  auto it = ctx.req.cookies.find(nom_cookie_appareil(cle));
  if (it == ctx.req.cookies.end() || it->second.empty()) return std::nullopt;
  auto l = jetons::lire(it->second, cle_secrete(ctx), SEL_APPAREIL, DUREE_APPAREIL_S,
                        static_cast<int64_t>(std::floor(horloge::secondes())));
  if (!l.valide() || !l.charge.is_object() || l.charge.value("c", std::string()) != cle) return std::nullopt;
  auto n = l.charge.value("n", std::string());
  if (n.size() != 32) return std::nullopt;
  return n;
}

}  // namespace sorvane::securite
