#include "app/securite/limites.hpp"

#include <algorithm>
#include <chrono>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/essais_partages.hpp"
#include "app/socle/horloge.hpp"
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
  const std::string cle = ip_client(ctx);
  auto& app = app_de(ctx);
  bool trop = false;
  double instant = 0;
  if (app.en_ligne) {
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

}  // namespace sorvane::securite
