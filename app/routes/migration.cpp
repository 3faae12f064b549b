#include "app/plateforme/client_plateforme.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/routes/migration.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <glib.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "app/cadre/application.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/securite/comptes.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/bascule/export_saas.hpp"
#include "app/bascule/import_en_ligne.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/cadre/pages.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/bascule/retour_local.hpp"
#include "app/bascule/secrets_scelles.hpp"
#include "app/routes/auth.hpp"
#include "app/securite/securite.hpp"

namespace fs = std::filesystem;

namespace sorvane::routes {

namespace {

using web::Contexte;
using web::Reponse;
using nlohmann::json;

const char* const LOGGER = "sorvane.migration";
const char* const MSG_ERREUR_SERVEUR =
    "Erreur du serveur pendant le passage en ligne. Rien n'a été modifié. Réessayez plus tard.";
const char* const MSG_INSTALLATION_ECHOUEE =
    "L'installation du dossier n'a pas pu aboutir ; ce poste est revenu à son état d'avant. Réessayez, ou "
    "contactez le support Sorvane.";
const char* const GABARIT_IMPORT = "user/importer_export.html";
const char* const MSG_CLE_DEMANDEE_INSTALLATION =
    "Cette sauvegarde vient d'un autre poste : des réglages y sont chiffrés avec sa clé. Rien n'a été installé. "
    "Donnez la clé de l'ancien poste (son fichier ~/.config/sorvane/cle_emecef), ou cochez « Installer sans la clé », "
    "puis choisissez de nouveau le fichier et installez.";
const char* const MSG_DOSSIER_PLUS_RECENT =
    "Ce dossier a été enregistré par une version plus récente de Sorvane : mettez ce poste à jour puis réessayez. "
    "Rien n'a été modifié.";

// The cabinet being sent by this desktop process: until the switch is recorded (or fails), no
// other request may write (the package is a snapshot taken at the start of the sending).
std::atomic<int64_t> cabinet_en_envoi{0};

struct EnvoiEnCours {
  explicit EnvoiEnCours(int64_t cabinet) { cabinet_en_envoi = cabinet; }
  ~EnvoiEnCours() { cabinet_en_envoi = 0; }
};

int64_t epoque() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool en_ligne(Contexte& ctx) { return app_de(ctx).en_ligne; }

std::string reglage(Contexte& ctx, const char* cle) {
  auto v = ctx.app.config.find(cle);
  return v != ctx.app.config.end() && v->is_string() ? v->get<std::string>() : std::string();
}

std::string chemin_base_centrale(Contexte& ctx) {
  std::string uri = reglage(ctx, "SQLALCHEMY_DATABASE_URI");
  const std::string prefixe = "sqlite:///";
  return uri.rfind(prefixe, 0) == 0 ? uri.substr(prefixe.size()) : uri;
}

std::string dossier_exports(Contexte& ctx) { return (fs::path(reglage(ctx, "LOCAL_DATA_DIR")) / "exports").string(); }

void deconnecter(Contexte& ctx) {
  if (auto sid = ctx.session.texte("crypto_sid"); sid && !sid->empty()) crypto_session::verrouiller(*sid);
  web::logout_user(ctx);
  ctx.session.vider();
}

// ------------------------------------------------------------------ the desktop's send

struct Reponse_service {
  int statut = 0;
  json resultat;  // null when the answer is not JSON
};

// The service is reached over https with its certificate verified, or on this machine only: the
// package and the administrator's password never cross a network in clear.
bool adresse_acceptee(const std::string& url) {
  try {
    Poco::URI uri(url);
    if (uri.getHost().empty()) return false;
    if (uri.getScheme() == "https") return true;
    if (uri.getScheme() != "http") return false;
    if (uri.getHost() == "localhost") return true;
    Poco::Net::IPAddress ip;
    return Poco::Net::IPAddress::tryParse(uri.getHost(), ip) && ip.isLoopback();
  } catch (const Poco::Exception&) {
    return false;
  }
}

// "scheme://host[:port]" of an accepted service address, empty for any other (or one whose host
// holds a character a policy source cannot).
std::string origine_du_service(const std::string& url) {
  if (!adresse_acceptee(url)) return "";
  try {
    Poco::URI uri(url);
    std::string hote = uri.getHost();
    for (unsigned char ch : hote)
      if (!std::isalnum(ch) && ch != '.' && ch != '-' && ch != ':') return "";
    if (hote.find(':') != std::string::npos) hote = "[" + hote + "]";
    return uri.getScheme() + "://" + hote + ":" + std::to_string(uri.getPort());
  } catch (const Poco::Exception&) {
    return "";
  }
}

std::string champ_multipart(const std::string& frontiere, const std::string& nom, const std::string& valeur) {
  return "--" + frontiere + "\r\nContent-Disposition: form-data; name=\"" + nom + "\"\r\n\r\n" + valeur + "\r\n";
}

Reponse_service lire_reponse(Poco::Net::HTTPClientSession& session) {
  Poco::Net::HTTPResponse reponse;
  auto& entree = session.receiveResponse(reponse);
  std::string corps;
  Poco::StreamCopier::copyToString(entree, corps);
  Reponse_service r;
  r.statut = static_cast<int>(reponse.getStatus());
  if (reponse.getContentType().rfind("application/json", 0) == 0) r.resultat = json::parse(corps);
  return r;
}

// The package of a send: its identifier, and the secret by which its sender later proves that he
// holds it (the service keeps only the secret's SHA-256).
struct EnvoiPaquet {
  std::string id, secret;
};

// Posts the package as multipart form data, read from disk as it is sent. Throws Poco::Exception
// (or json::parse_error for a body announced as JSON that does not parse) on a transport failure;
// `parti` tells whether the request had begun to leave (the service may then hold the package).
Reponse_service envoyer_paquet(const std::string& url, const std::string& archive, const std::string& email,
                               const std::string& mot_de_passe, const EnvoiPaquet& envoi, bool& parti) {
  parti = false;
  Poco::URI uri(url + "/migration/recevoir");
  // The address was checked before anything was built: https or a loopback http.
  auto session = plateforme::ouvrir_session(uri, 900);

  const std::string frontiere = "----sorvane" + web::hex_aleatoire(16);
  auto champ = [&](const std::string& nom, const std::string& valeur) { return champ_multipart(frontiere, nom, valeur); };
  std::string debut = champ("email", email) + champ("password", mot_de_passe) + champ("version", APP_VERSION) +
                      champ("envoi_id", envoi.id) + champ("preuve", envoi.secret) + "--" + frontiere +
                      "\r\nContent-Disposition: form-data; name=\"paquet\"; filename=\"paquet.zip\"\r\n"
                      "Content-Type: application/zip\r\n\r\n";
  std::string fin = "\r\n--" + frontiere + "--\r\n";
  const auto taille = static_cast<std::int64_t>(fs::file_size(archive));

  Poco::Net::HTTPRequest requete(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  requete.setContentType("multipart/form-data; boundary=" + frontiere);
  requete.setContentLength64(static_cast<Poco::Int64>(debut.size()) + taille + static_cast<Poco::Int64>(fin.size()));
  auto& sortie = session->sendRequest(requete);
  parti = true;
  sortie << debut;
  std::ifstream fichier(archive, std::ios::binary);
  Poco::StreamCopier::copyStream64(fichier, sortie);
  sortie << fin;
  sortie.flush();
  return lire_reponse(*session);
}

// ------------------------------------------------------------------ the package's identity

// A random identifier in the form of a version 4 UUID.
std::string nouvel_identifiant() {
  std::string h = web::hex_aleatoire(16);
  h[12] = '4';
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool identifiant_valide(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i)
    if (i == 8 || i == 13 || i == 18 || i == 23 ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i])))
      return false;
  return true;
}

bool secret_valide(const std::string& s) {
  if (s.size() != 64) return false;
  for (char ch : s)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// On-line: the cabinet imported from the package `envoi_id`, when one of `emails` is an account
// of it and `secret` is the package's. Nothing tells a caller without the secret whether the
// identifier exists.
std::optional<int64_t> cabinet_de_l_envoi(SorvaneApp& app, const std::vector<std::string>& emails,
                                          const std::string& envoi_id, const std::string& secret) {
  if (!identifiant_valide(envoi_id) || !secret_valide(secret)) return std::nullopt;
  const std::string empreinte = jetons::sha256_hex(secret);
  std::set<int64_t> vus;
  for (const auto& email : emails)
    for (const auto& compte : base_centrale::comptes_par_email(*app.base_centrale->emprunter(), email)) {
      if (!vus.insert(compte.cabinet_id).second) continue;
      auto emprunt = app.base_centrale->emprunter();
      emprunt->definir_contexte(db::ContexteLocataire{compte.cabinet_id, std::nullopt});
      auto cabinet = db::charger<Cabinet>(*emprunt, db::Portee::cabinet(compte.cabinet_id), compte.cabinet_id);
      emprunt->definir_contexte(std::nullopt);
      if (cabinet && cabinet->envoi_saas_id == envoi_id && cabinet->envoi_saas_preuve &&
          jetons::egal_temps_constant(*cabinet->envoi_saas_preuve, empreinte))
        return compte.cabinet_id;
    }
  return std::nullopt;
}

// ------------------------------------------------------------------ a desktop's unsettled send

// Whether this desktop's cabinet has a send whose outcome it does not know (a process killed
// while waiting for the answer, an answer lost): until the service says, the cabinet is read
// only, for either side may hold it. Read from the central file once, then kept here.
struct SuiviEnvoi {
  std::mutex verrou;
  bool charge = false;
  bool en_attente = false;
  int64_t derniere_question = 0;
};
SuiviEnvoi suivi;
constexpr int64_t INTERVALLE_QUESTION_S = 15;

const char* const MSG_ENVOI_A_VERIFIER =
    "Envoi en ligne en cours de vérification : le cabinet est en lecture seule jusqu'à la réponse du service.";

void noter_envoi(bool en_attente) {
  std::lock_guard l(suivi.verrou);
  suivi.charge = true;
  suivi.en_attente = en_attente;
  suivi.derniere_question = 0;
}

void ecrire_cabinet(db::Connexion& c, Cabinet& cabinet) {
  c.commencer();
  enregistrer_cabinet(c, cabinet);
  c.valider();
}

// The desktop's cabinet switched: nobody works on it here any more.
void terminer_bascule(db::Connexion& c, Cabinet& cabinet) {
  cabinet.bascule_saas_le = maintenant_utc();
  cabinet.envoi_saas_id.reset();
  cabinet.envoi_saas_preuve.reset();
  ecrire_cabinet(c, cabinet);
  noter_envoi(false);
  journal::info(LOGGER, "Passage en SaaS réussi pour le cabinet local " + std::to_string(cabinet.id) + ".");
}

void oublier_envoi(db::Connexion& c, Cabinet& cabinet) {
  cabinet.envoi_saas_id.reset();
  cabinet.envoi_saas_preuve.reset();
  ecrire_cabinet(c, cabinet);
  noter_envoi(false);
}

enum class Verdict { Recu, PasRecu, Inconnu };

// Asks the service whether it imported the package of the cabinet's unsettled send. Anything but
// a clear answer of the service is Inconnu.
Verdict demander_au_service(db::Connexion& c, const Cabinet& cabinet) {
  const std::string url = cabinet.bascule_saas_url.value_or("");
  if (!adresse_acceptee(url)) return Verdict::Inconnu;
  try {
    Poco::URI uri(url + "/migration/etat-envoi");
    auto session = plateforme::ouvrir_session(uri, 10);
    const std::string frontiere = "----sorvane" + web::hex_aleatoire(16);
    std::string emails;
    for (const auto& l : c.lignes("SELECT email FROM utilisateurs WHERE cabinet_id = ?", {cabinet.id}))
      emails += l.get<std::string>(0) + "\n";
    std::string corps = champ_multipart(frontiere, "envoi_id", cabinet.envoi_saas_id.value_or("")) +
                        champ_multipart(frontiere, "preuve", cabinet.envoi_saas_preuve.value_or("")) +
                        champ_multipart(frontiere, "emails", emails) + "--" + frontiere + "--\r\n";
    Poco::Net::HTTPRequest requete(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    requete.setContentType("multipart/form-data; boundary=" + frontiere);
    requete.setContentLength64(static_cast<Poco::Int64>(corps.size()));
    session->sendRequest(requete) << corps;
    auto r = lire_reponse(*session);
    if (r.statut != 200 || !r.resultat.is_object() || r.resultat.value("ok", json()) != json(true))
      return Verdict::Inconnu;
    auto recu = r.resultat.value("recu", json());
    if (!recu.is_boolean()) return Verdict::Inconnu;
    return recu.get<bool>() ? Verdict::Recu : Verdict::PasRecu;
  } catch (const std::exception& e) {
    journal::warning(LOGGER, std::string("Envoi en ligne : service injoignable pour la vérification (") + e.what() + ").");
    return Verdict::Inconnu;
  }
}

enum class EtatEnvoi { Regle, NonRegle, VientDeBasculer };

// Settles the desktop's unsettled send when the service can be asked (not more than once every
// INTERVALLE_QUESTION_S while it cannot).
EtatEnvoi etat_de_l_envoi(Contexte& ctx) {
  std::unique_lock l(suivi.verrou);
  if (suivi.charge && !suivi.en_attente) return EtatEnvoi::Regle;
  auto& c = ctx.central();
  auto cabinet = comptes::premier_cabinet(c);
  suivi.charge = true;
  suivi.en_attente = cabinet && !cabinet->bascule_saas_le && cabinet->envoi_saas_id;
  if (!suivi.en_attente) return EtatEnvoi::Regle;
  const int64_t t = epoque();
  if (t - suivi.derniere_question < INTERVALLE_QUESTION_S) return EtatEnvoi::NonRegle;
  suivi.derniere_question = t;
  l.unlock();
  switch (demander_au_service(c, *cabinet)) {
    case Verdict::Recu:
      terminer_bascule(c, *cabinet);
      return EtatEnvoi::VientDeBasculer;
    case Verdict::PasRecu:
      journal::info(LOGGER, "Envoi en ligne non reçu par le service : le cabinet local " + std::to_string(cabinet->id) +
                                " reprend sur ce poste.");
      oublier_envoi(c, *cabinet);
      return EtatEnvoi::Regle;
    case Verdict::Inconnu: break;
  }
  return EtatEnvoi::NonRegle;
}

Reponse vers_mode_travail(Contexte& ctx) { return web::rediriger(ctx, "migration.mode_travail"); }

// The switch asks for the box ticked and the administrator's own password; the password is not
// compared when the box is not ticked.
std::optional<Reponse> refus_du_formulaire(Contexte& ctx, const std::string& message_case) {
  if (ctx.req.form.valeur("confirmer") != "oui") {
    web::flash(ctx, message_case, "warning");
    return vers_mode_travail(ctx);
  }
  if (!verifier_mot_de_passe(ctx.current_user->password_hash, ctx.req.form.valeur("password"))) {
    web::flash(ctx, "Mot de passe incorrect : rien n'a été modifié.", "danger");
    return vers_mode_travail(ctx);
  }
  return std::nullopt;
}

// Puts the received package `fichier` in `dossier` as `nom` and unpacks it into "donnees" beside
// it, in two steps: the central file alone, which `refus_du_central` reads and may refuse with its
// answer (whoever sends a package proves, against that file, that it is his), then the rest. A
// file that is not a package, or that the extraction's checks refuse, gets `illisible`. Nothing
// when all went through; an unpacking refused leaves "donnees" empty.
std::optional<Reponse> deballer(const fs::path& dossier, const std::string& nom, const web::FichierRecu& fichier,
                                const std::function<std::optional<Reponse>(const std::string&)>& refus_du_central,
                                const std::function<Reponse()>& illisible) {
  const fs::path archive = dossier / nom, donnees = dossier / "donnees";
  fichier.enregistrer_sous(archive.string());
  fs::create_directories(donnees);
  try {
    paquet_cabinet::PaquetRecu paquet(archive.string(), donnees.string());
    if (auto refus = refus_du_central(paquet.extraire_central())) return refus;
    paquet.extraire_le_reste();
  } catch (const paquet_cabinet::PaquetIllisible&) {
    return illisible();
  }
  return std::nullopt;
}

std::vector<std::string> revisions_connues() {
  std::vector<std::string> r;
  for (const auto& revision : revisions_centrales()) r.push_back(revision.id);
  return r;
}

// ------------------------------------------------------------------ views

Reponse mode_travail(Contexte& ctx) {
  const Utilisateur& moi = *ctx.current_user;
  auto cabinet = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(moi.cabinet_id), moi.cabinet_id);
  json societes = json::array();
  for (const auto& s : db::lister<SocieteRegistry>(ctx.central(), db::Portee::cabinet(moi.cabinet_id), "", {},
                                                   "nom_affichage"))
    societes.push_back({{"id", s.id}, {"nom_affichage", s.nom_affichage}, {"archivee", s.archivee}});
  json c = json::object();
  if (cabinet) c = {{"id", cabinet->id}, {"nom_cabinet", cabinet->nom_cabinet}};
  const std::string url = url_saas(ctx);
  Reponse r = page(ctx, "admin/mode_travail.html",
                   {{"cabinet", c}, {"societes", societes}, {"saas", en_ligne(ctx)}, {"url_saas", url}},
                   "Mode de travail");
  // The sending answers by sending the browser on to the service: without its origin among the
  // page's form destinations, the browser stops there once the cabinet has left.
  if (!en_ligne(ctx)) {
    auto origine = origine_du_service(url);
    if (!origine.empty()) r.entetes.fixer("Content-Security-Policy", securite::csp_formulaires_vers(app_de(ctx), origine));
  }
  return r;
}

Reponse vers_saas(Contexte& ctx) {
  if (en_ligne(ctx)) web::abort(404);
  if (auto refus = refus_du_formulaire(ctx, "Cochez la case de confirmation pour passer en ligne.")) return *refus;
  const std::string url = url_saas(ctx);
  if (!adresse_acceptee(url)) {
    web::flash(ctx, "L'adresse du service en ligne (" + url +
                        ") n'est ni en https ni sur ce poste : le dossier n'a pas été envoyé. Rien n'a été modifié.",
               "danger");
    return vers_mode_travail(ctx);
  }
  const Utilisateur moi = *ctx.current_user;
  auto& app = app_de(ctx);
  Reponse_service resultat;
  {
    EnvoiEnCours envoi_en_cours(moi.cabinet_id);
    DossierTemporaire dossier(app.travail->chemin(), "sorvane_paquet_");
    fermer_binding_societe(ctx);
    paquet_cabinet::Sources sources{chemin_base_centrale(ctx), reglage(ctx, "UPLOAD_FOLDER"),
                                    reglage(ctx, "LOCAL_DATA_DIR"),
                                    [&app](int64_t id) { return Config::chemin_db_societe(app.config, id); }};
    std::string archive = paquet_cabinet::construire_paquet(sources, dossier.chemin());
    auto& c = ctx.central();
    auto cabinet = db::charger<Cabinet>(c, db::Portee::cabinet(moi.cabinet_id), moi.cabinet_id);
    if (!cabinet) web::abort(404);
    // Recorded before anything leaves: a desktop that dies before the answer finds it at its next
    // start and asks the service. A send still unsettled goes again as the same package (nothing
    // was written since), which the service recognises.
    if (!cabinet->envoi_saas_id || cabinet->bascule_saas_url != url.substr(0, 300)) {
      cabinet->envoi_saas_id = nouvel_identifiant();
      cabinet->envoi_saas_preuve = web::hex_aleatoire(32);
    }
    cabinet->bascule_saas_url = url.substr(0, 300);
    ecrire_cabinet(c, *cabinet);
    noter_envoi(true);
    const EnvoiPaquet envoi{*cabinet->envoi_saas_id, *cabinet->envoi_saas_preuve};
    bool parti = false;
    try {
      resultat = envoyer_paquet(url, archive, moi.email, ctx.req.form.valeur("password"), envoi, parti);
    } catch (const std::exception& e) {
      if (!dynamic_cast<const Poco::Exception*>(&e) && !dynamic_cast<const json::exception*>(&e)) throw;
      std::string detail = e.what();
      if (auto p = dynamic_cast<const Poco::Exception*>(&e)) detail = p->displayText();
      journal::warning(LOGGER, "Passage en SaaS : serveur injoignable (" + detail + ").");
      if (parti && dynamic_cast<const Poco::Exception*>(&e)) {
        // The connection failed once the package had begun to leave: the service may hold it,
        // and only it can say. (An answer that came back, garbled, is a refusal.)
        web::flash(ctx, "Le serveur Sorvane en ligne (" + url + ") n'a pas répondu à l'envoi. " + MSG_ENVOI_A_VERIFIER,
                   "danger");
        return vers_mode_travail(ctx);
      }
      oublier_envoi(c, *cabinet);
      web::flash(ctx, "Le serveur Sorvane en ligne (" + url +
                          ") est injoignable. Vérifiez votre connexion Internet puis réessayez. Rien n'a été modifié.",
                 "danger");
      return vers_mode_travail(ctx);
    }
    if (!resultat.resultat.is_object() || resultat.resultat.value("ok", json()) != json(true)) {
      // A gateway's answer says nothing of what the service did behind it.
      if (!resultat.resultat.is_object() && resultat.statut >= 502 && resultat.statut <= 504) {
        web::flash(ctx, "Le serveur Sorvane en ligne (" + url + ") n'a pas répondu à l'envoi. " + MSG_ENVOI_A_VERIFIER,
                   "danger");
        return vers_mode_travail(ctx);
      }
      oublier_envoi(c, *cabinet);
      auto erreur = resultat.resultat.is_object() ? resultat.resultat.value("erreur", json()) : json();
      if (erreur.is_string() && !erreur.get<std::string>().empty())
        web::flash(ctx, erreur.get<std::string>(), "danger");
      else
        web::flash(ctx, "Le serveur a refusé le passage en ligne (erreur " + std::to_string(resultat.statut) +
                            "). Rien n'a été modifié.",
                   "danger");
      return vers_mode_travail(ctx);
    }
    terminer_bascule(c, *cabinet);
  }
  deconnecter(ctx);
  if (app.OUVRIR_SAAS_ET_FERMER) {
    app.OUVRIR_SAAS_ET_FERMER(url);
    return comptes::page_autonome(ctx, "user/ouverture_saas.html", {{"url", url}, {"cabinet_migre", true}});
  }
  web::flash(ctx, "Votre cabinet est en ligne. Connectez-vous avec votre compte habituel.", "success");
  return Reponse::redirection(url);
}

Reponse recevoir(Contexte& ctx) {
  if (!en_ligne(ctx)) web::abort(404);
  auto refus = [](const std::string& erreur, int statut) { return Reponse::json({{"ok", false}, {"erreur", erreur}}, statut); };
  const web::FichierRecu* paquet = nullptr;
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == "paquet") {
      paquet = &f;
      break;
    }
  if (!paquet || paquet->nom_fichier.empty()) return refus("Aucune donnée reçue.", 400);

  DossierTemporaire dossier(app_de(ctx).travail->chemin(), "sorvane_recu_");
  try {
    const fs::path donnees = fs::path(dossier.chemin()) / "donnees";
    const std::string email = ctx.req.form.valeur("email"), mot_de_passe = ctx.req.form.valeur("password");
    const std::string envoi_id = ctx.req.form.valeur("envoi_id"), preuve = ctx.req.form.valeur("preuve");
    auto refus_paquet = deballer(
        dossier.chemin(), "paquet.zip", *paquet,
        [&](const std::string& central) -> std::optional<Reponse> {
          if (paquet_cabinet::verifier_admin_du_fichier(central, email, mot_de_passe)) return std::nullopt;
          return refus("Identifiants administrateur incorrects.", 403);
        },
        [&] { return refus("Les données reçues sont illisibles. Réessayez.", 400); });
    if (refus_paquet) return *refus_paquet;
    // A package already imported is answered with its cabinet: its sender lost the first answer.
    const bool envoi_identifie = identifiant_valide(envoi_id) && secret_valide(preuve);
    auto deja_recu = [&] {
      return envoi_identifie ? cabinet_de_l_envoi(app_de(ctx), {email}, envoi_id, preuve) : std::nullopt;
    };
    auto reponse_deja_recu = [&](int64_t id) {
      journal::info(LOGGER, "Passage en SaaS : paquet " + envoi_id + " déjà importé (cabinet " + std::to_string(id) + ").");
      return Reponse::json({{"ok", true}, {"cabinet_id", id}});
    };
    if (auto id = deja_recu()) return reponse_deja_recu(*id);
    int64_t cabinet_id = 0;
    try {
      cabinet_id = import_en_ligne::importer(
          app_de(ctx), "sqlite:///" + (donnees / paquet_cabinet::MEMBRE_CENTRAL).string(),
          [&](int64_t id) { return (donnees / "societes" / ("societe_" + std::to_string(id) + ".db")).string(); },
          (donnees / "uploads").string(), {email, mot_de_passe},
          envoi_identifie ? std::pair{envoi_id, jetons::sha256_hex(preuve)} : std::pair<std::string, std::string>{});
    } catch (const import_en_ligne::ImportImpossible& e) {
      // The same package received twice at once: the second finds the first's accounts.
      if (auto id = deja_recu()) return reponse_deja_recu(*id);
      // The cabinet whose account the package claims reads in its own journal that it was refused.
      if (auto prise = dynamic_cast<const import_en_ligne::AdresseDejaPrise*>(&e)) {
        base_centrale::choisir_cabinet(ctx, prise->cabinet_id, false);
        journal_audit::journaliser(ctx, "migration.adresse_refusee", prise->email,
                                   {{"email", comptes::normaliser_email(prise->email)}}, nullptr, prise->cabinet_id);
      }
      return refus(e.what(), 409);
    }
    base_centrale::choisir_cabinet(ctx, cabinet_id, false);
    journal_audit::journaliser(ctx, "migration.vers_saas", std::nullopt,
                         {{"administrateur", comptes::normaliser_email(email)}}, nullptr, cabinet_id);
    return Reponse::json({{"ok", true}, {"cabinet_id", cabinet_id}});
  } catch (const std::exception& e) {
    journal::exception(LOGGER, "Passage en SaaS : import impossible.", e);
    return refus(MSG_ERREUR_SERVEUR, 500);
  }
}

// Whether the package `envoi_id` was imported, asked by a desktop that lost the answer to its
// send: it proves that it holds the package with the package's secret and the e-mail addresses
// of the cabinet's accounts. Nothing else of the cabinet is told.
Reponse etat_envoi(Contexte& ctx) {
  if (!en_ligne(ctx)) web::abort(404);
  const std::string envoi_id = ctx.req.form.valeur("envoi_id"), preuve = ctx.req.form.valeur("preuve");
  if (!identifiant_valide(envoi_id) || !secret_valide(preuve))
    return Reponse::json({{"ok", false}, {"erreur", "Aucune donnée reçue."}}, 400);
  std::vector<std::string> emails;
  std::string ligne;
  std::istringstream flux(ctx.req.form.valeur("emails"));
  while (emails.size() < 50 && std::getline(flux, ligne))
    if (!ligne.empty()) emails.push_back(ligne);
  auto cabinet = cabinet_de_l_envoi(app_de(ctx), emails, envoi_id, preuve);
  json r = {{"ok", true}, {"recu", cabinet.has_value()}};
  if (cabinet) r["cabinet_id"] = *cabinet;
  return Reponse::json(r);
}

Reponse vers_local(Contexte& ctx) {
  if (!en_ligne(ctx)) web::abort(404);
  const Utilisateur moi = *ctx.current_user;
  if (auto refus = refus_du_formulaire(ctx, "Cochez la case de confirmation pour repasser en local.")) return *refus;
  const std::string exports = dossier_exports(ctx);
  nettoyer_exports(exports, epoque());

  // Deactivated before the snapshot: from then on no user of the cabinet can write on-line, so
  // the package holds the last word. The return is recorded as under way until its package is
  // whole; one interrupted (crash, database lost) is given back by whichever process sees it
  // abandoned, even when this one cannot.
  auto& c = ctx.central();
  const auto portee = db::Portee::cabinet(moi.cabinet_id);
  auto cabinet = db::charger<Cabinet>(c, portee, moi.cabinet_id);
  if (!cabinet) web::abort(404);
  auto emprunt_verrou = app_de(ctx).base_centrale->emprunter();
  retour_local::Verrou verrou(*emprunt_verrou, moi.cabinet_id);
  if (!verrou.tenu()) {
    web::flash(ctx, "Un retour en local de ce cabinet est déjà en cours.", "warning");
    return vers_mode_travail(ctx);
  }
  retour_local::commencer(c, moi.cabinet_id, moi.id, maintenant_utc());
  std::string archive;
  try {
    // Whoever holds this return's package may bring the cabinet back over its closed copy.
    const std::string secret_retour = web::hex_aleatoire(32);
    archive = export_saas::exporter_cabinet(app_de(ctx), moi.cabinet_id,
                                            (fs::path(exports) / std::to_string(moi.cabinet_id)).string(), secret_retour);
    if (!verrou.encore_tenu() || !retour_local::terminer(c, moi.cabinet_id, moi.id, jetons::sha256_hex(secret_retour)))
      throw std::runtime_error("retour en local interrompu ou hors délai : compté comme échoué");
  } catch (...) {
    std::error_code ec;
    if (!archive.empty()) fs::remove(archive, ec);
    try {
      retour_local::echouer(c, moi.cabinet_id, moi.id);
    } catch (const std::exception& e) {
      journal::exception(LOGGER, "Retour en local : le cabinet n'a pu être réactivé ici.", e);
    }
    throw;
  }
  journal_audit::journaliser(ctx, "export.cabinet_local", cabinet->nom_cabinet);
  journal::info(LOGGER, "Retour en local : cabinet " + std::to_string(moi.cabinet_id) + " désactivé en ligne, archive " +
                            archive + ".");
  // The link names the cabinet its package is named after: once the cabinet is closed here and its
  // user signed out, the download reads it nowhere else.
  std::string jeton = jetons::signer({{"cabinet_id", moi.cabinet_id},
                                      {"fichier", fs::path(archive).filename().string()},
                                      {"nom", cabinet->nom_cabinet}},
                                     reglage(ctx, "SECRET_KEY"), SEL_LIEN_EXPORT, epoque());
  const std::string nom_cabinet = cabinet->nom_cabinet;
  deconnecter(ctx);
  std::string lien = url_saas(ctx) + ctx.app.url_for("migration.telecharger_export", {{"jeton", jeton}});
  Reponse r = comptes::page_autonome(ctx, "user/export_pret.html", {{"nom_cabinet", nom_cabinet}, {"lien", lien}});
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

Reponse telecharger_export(Contexte& ctx) {
  if (!en_ligne(ctx)) web::abort(404);
  auto lecture = jetons::lire(ctx.view_args["jeton"], reglage(ctx, "SECRET_KEY"), SEL_LIEN_EXPORT, DUREE_LIEN_EXPORT,
                              epoque());
  if (!lecture.valide() || !lecture.charge.is_object()) web::abort(404);
  auto id = lecture.charge.value("cabinet_id", json());
  auto fichier = lecture.charge.value("fichier", json());
  if (!id.is_number_integer() || id.get<int64_t>() <= 0 || !fichier.is_string()) web::abort(404);
  std::string nom = fs::path(fichier.get<std::string>()).filename().string();
  if (nom.empty() || nom == "." || nom == "..") web::abort(404);
  fs::path chemin = fs::path(dossier_exports(ctx)) / std::to_string(id.get<int64_t>()) / nom;
  std::error_code ec;
  if (!fs::is_regular_file(chemin, ec)) web::abort(404);
  auto flux = std::make_shared<std::ifstream>(chemin, std::ios::binary);
  auto taille = fs::file_size(chemin, ec);
  if (!*flux || ec) web::abort(404);
  std::string nom_cabinet;
  if (auto n = lecture.charge.value("nom", json()); n.is_string()) {
    nom_cabinet = n.get<std::string>();
  } else if (auto cabinet = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(id.get<int64_t>()), id.get<int64_t>())) {
    nom_cabinet = cabinet->nom_cabinet;
  }
  return reponse_dossier(flux, taille, nom_paquet_cabinet(nom_cabinet, aujourdhui_local()));
}

Reponse ouvrir_saas(Contexte& ctx) {
  auto cabinet = comptes::premier_cabinet(ctx.central());
  std::string url = cabinet && cabinet->bascule_saas_url && !cabinet->bascule_saas_url->empty()
                        ? *cabinet->bascule_saas_url
                        : url_saas(ctx);
  auto& app = app_de(ctx);
  // An installation whose own cabinet still works here never becomes an on-line station.
  bool cabinet_actif_ici = cabinet && !cabinet->bascule_saas_le;
  if (!app.OUVRIR_SAAS_ET_FERMER || cabinet_actif_ici) return Reponse::redirection(url);
  app.OUVRIR_SAAS_ET_FERMER(url);
  return comptes::page_autonome(ctx, "user/ouverture_saas.html", {{"url", url}});
}

// The three placements of an installed package: where each goes on this installation, and its
// name in the extracted package.
struct Placement {
  std::string nom;
  fs::path cible;
  fs::path source;
};

// Moves a file or folder; across file systems by copy then removal. A copy that fails (a full
// disk) leaves nothing of itself at `vers` and `de` as it was.
void deplacer(const fs::path& de, const fs::path& vers) {
  std::error_code ec;
  fs::rename(de, vers, ec);
  if (!ec) return;
  try {
    fs::copy(de, vers, fs::copy_options::recursive);
  } catch (...) {
    fs::remove_all(vers, ec);
    throw;
  }
  fs::remove_all(de);
}

std::string horodatage_local() {
  auto t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char tampon[32];
  std::strftime(tampon, sizeof tampon, "%Y%m%d_%H%M%S", &tm);
  return tampon;
}

}  // namespace

std::string nom_paquet_cabinet(const std::string& nom_cabinet, std::chrono::year_month_day jour) {
  std::string ascii;
  if (g_utf8_validate(nom_cabinet.c_str(), static_cast<gssize>(nom_cabinet.size()), nullptr)) {
    gchar* a = g_str_to_ascii(nom_cabinet.c_str(), "C");
    ascii = a;
    g_free(a);
  }
  std::string nom;
  for (unsigned char ch : ascii) {
    if (std::isalnum(ch)) nom += static_cast<char>(ch);
    else if (!nom.empty() && nom.back() != '_') nom += '_';
    if (nom.size() >= 60) break;
  }
  while (!nom.empty() && nom.back() == '_') nom.pop_back();
  if (nom.empty()) nom = "cabinet";
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(jour.year()), static_cast<unsigned>(jour.month()),
                static_cast<unsigned>(jour.day()));
  return "Sorvane_" + nom + "_" + date + ".zip";
}

web::Reponse reponse_dossier(std::shared_ptr<std::istream> flux, std::uintmax_t taille, const std::string& nom) {
  Reponse r;
  r.type_contenu = "application/zip";
  r.entetes.fixer("Content-Disposition", "attachment; filename=\"" + nom + "\"");
  r.entetes.fixer("Cache-Control", "no-store");
  r.passage_direct = true;
  r.flux = std::move(flux);
  r.taille_flux = static_cast<int64_t>(taille);
  return r;
}

// Makes a new folder named `nom` under `parent`, or `nom_2`, `nom_3`… when a replacement of the
// same second already took that name: the former data must never land in another's folder.
static fs::path dossier_libre(const fs::path& parent, const std::string& nom) {
  fs::create_directories(parent);
  for (int n = 1;; ++n) {
    fs::path dossier = parent / (n == 1 ? nom : nom + "_" + std::to_string(n));
    if (fs::create_directory(dossier)) return dossier;
  }
}

bool remplacer_donnees(web::Contexte& ctx, const fs::path& donnees, const std::string& prefixe_mise_de_cote,
                       const std::function<void(const std::string&)>& avant_deplacement) {
  auto etape_installation = [&](const std::string& etape) {
    if (avant_deplacement) avant_deplacement(etape);
  };
  auto& app = app_de(ctx);
  const fs::path central = donnees / paquet_cabinet::MEMBRE_CENTRAL;
  {
    // The package's central file is brought to this program's schema before anything moves: one
    // this program cannot read leaves the installation as it is.
    try {
      auto base = db::Base::ouvrir("sqlite:///" + central.string());
      {
        auto c = base->emprunter();
        db::migrer_base_cabinet(*c, revisions_centrales(), tables_centrales());
        // The sessions and consultation windows of the package's time are not brought back: a
        // browser logged out since would find itself logged in again.
        c->executer("DELETE FROM sessions_web");
        c->executer("DELETE FROM jetons_consultation");
        // The board's summaries are read again from the books at the first visit: a backup's
        // central file is copied before its société files, which a write in between makes newer,
        // and a package from on-line carries the summaries without their treasury journals.
        c->executer("UPDATE tableau_production SET calcule_le = NULL");
      }
      base->fermer();
    } catch (const std::exception& e) {
      if (erreurs::disque_plein(e)) throw;
      journal::exception(LOGGER, "Dossier exporté illisible par ce programme.", e);
      return false;
    }
    fs::create_directories(donnees / "societes");
    fs::create_directories(donnees / "uploads");

    // Every connection to the files about to move is given back and closed.
    fermer_binding_societe(ctx);
    etat_requete(ctx).central.reset();
    app.base_centrale->fermer();
    const fs::path dossier_societes = reglage(ctx, "SOCIETES_DATA_DIR");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dossier_societes, ec))
      db::Base::oublier_uri("sqlite:///" + e.path().string());
    {
      std::lock_guard l(app.verrou_fichiers_migres);
      app.fichiers_migres.clear();
    }

    const fs::path cible_centrale = chemin_base_centrale(ctx);
    const std::vector<Placement> placements = {{"base_centrale", cible_centrale, central},
                  {"societes", dossier_societes, donnees / "societes"},
                  {"uploads", fs::path(reglage(ctx, "UPLOAD_FOLDER")), donnees / "uploads"}};
    const fs::path sauvegarde =
        dossier_libre(fs::path(reglage(ctx, "LOCAL_DATA_DIR")) / "sauvegardes", prefixe_mise_de_cote + horodatage_local());

    std::vector<std::pair<fs::path, fs::path>> mis_de_cote;  // (target, where it went)
    std::vector<bool> absente(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) absente[i] = !fs::exists(placements[i].cible);
    try {
      for (const auto& p : placements) {
        if (!fs::exists(p.cible)) continue;
        etape_installation("mise_de_cote:" + p.nom);
        deplacer(p.cible, sauvegarde / p.cible.filename());
        mis_de_cote.emplace_back(p.cible, sauvegarde / p.cible.filename());
        // The journal files of the former central database go with it: left beside the new one,
        // SQLite would replay them into it.
        if (p.nom == "base_centrale")
          for (const char* suffixe : {"-wal", "-shm", "-journal"}) {
            fs::path compagnon = p.cible.string() + suffixe;
            if (fs::exists(compagnon)) deplacer(compagnon, sauvegarde / compagnon.filename());
          }
      }
      for (const auto& p : placements) {
        etape_installation("installation:" + p.nom);
        fs::create_directories(p.cible.parent_path());
        deplacer(p.source, p.cible);
      }
    } catch (const std::exception& e) {
      journal::exception(LOGGER, "Installation du dossier exporté interrompue : retour à l'état initial.", e);
      for (std::size_t i = 0; i < placements.size(); ++i) {
        const auto& cible = placements[i].cible;
        bool de_cote = false;
        for (const auto& m : mis_de_cote) de_cote = de_cote || m.first == cible;
        if (!de_cote && !absente[i]) continue;
        std::error_code ec2;
        fs::remove_all(cible, ec2);
      }
      for (const auto& [cible, ou] : mis_de_cote) deplacer(ou, cible);
      for (const char* suffixe : {"-wal", "-shm", "-journal"}) {
        fs::path compagnon = sauvegarde / (placements[0].cible.filename().string() + suffixe);
        if (fs::exists(compagnon)) deplacer(compagnon, placements[0].cible.string() + suffixe);
      }
      if (erreurs::disque_plein(e)) throw;
      return false;
    }
  }
  // What this process kept of the former sessions goes with the former data.
  app.magasin_sessions().oublier_toutes();
  return true;
}

namespace {

Reponse importer_export(Contexte& ctx) {
  if (en_ligne(ctx)) web::abort(404);
  auto cabinet = comptes::premier_cabinet(ctx.central());
  if (cabinet && !cabinet->bascule_saas_le) {
    web::flash(ctx, "Ce poste a déjà un cabinet en mode local.", "info");
    return web::rediriger(ctx, "auth.index");
  }
  if (ctx.req.methode != "POST") return comptes::page_autonome(ctx, GABARIT_IMPORT);
  // A refused form keeps the address typed; the key's block stays open when the key was asked.
  nlohmann::json saisi{{"email", ctx.req.form.valeur("email")}};
  auto refus = [&](const std::string& message, const std::string& categorie) {
    web::flash(ctx, message, categorie);
    return comptes::page_autonome(ctx, GABARIT_IMPORT, saisi);
  };
  const web::FichierRecu* archive = nullptr;
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == "archive") {
      archive = &f;
      break;
    }
  if (!archive || archive->nom_fichier.empty())
    return refus("Choisissez le fichier téléchargé depuis Sorvane en ligne.", "warning");

  auto& app = app_de(ctx);
  std::vector<std::string> a_saisir;
  {
    DossierTemporaire dossier(app.travail->chemin(), "sorvane_import_local_");
    const fs::path donnees = fs::path(dossier.chemin()) / "donnees";
    const fs::path central = donnees / paquet_cabinet::MEMBRE_CENTRAL;
    const char* const pas_un_dossier = "Ce fichier n'est pas un dossier exporté de Sorvane.";
    auto refus_paquet = deballer(
        dossier.chemin(), "archive.zip", *archive,
        [&](const std::string& chemin) -> std::optional<Reponse> {
          // The file is read only once its schema is known to be one this program reads.
          switch (paquet_cabinet::examiner_central(chemin, revisions_connues())) {
            case paquet_cabinet::SchemaCentral::Endommage: return refus(pas_un_dossier, "danger");
            case paquet_cabinet::SchemaCentral::PlusRecent: return refus(MSG_DOSSIER_PLUS_RECENT, "danger");
            case paquet_cabinet::SchemaCentral::Absent:
            case paquet_cabinet::SchemaCentral::Sain: break;
          }
          if (paquet_cabinet::verifier_admin_du_fichier(chemin, ctx.req.form.valeur("email"),
                                                        ctx.req.form.valeur("password")))
            return std::nullopt;
          return refus("Identifiants administrateur incorrects pour ce dossier.", "danger");
        },
        [&] { return refus(pas_un_dossier, "danger"); });
    if (refus_paquet) return *refus_paquet;
    // Every société of the folder comes with its books, and each file is of this cabinet and of
    // the société of its name: read before anything is replaced.
    try {
      if (auto motifs = paquet_cabinet::refus_des_societes(donnees.string(), APP_DB_VERSION_SOCIETE, true, false)) {
        journal::warning(LOGGER, "Dossier exporté refusé : " + *motifs + ".");
        return refus("Ce dossier ne peut pas être installé : " + *motifs + ". Rien n'a été modifié.", "danger");
      }
    } catch (const std::runtime_error&) {
      return refus(pas_un_dossier, "danger");
    }
    // Secrets sealed under another machine's key: sealed again under this one's when its key is
    // given (used once, kept nowhere), otherwise named after the installation.
    std::string cle;
    for (const auto& f : ctx.req.fichiers)
      if (f.nom_champ == "fichier_cle" && !f.nom_fichier.empty()) cle = f.contenu;
    if (cle.empty()) cle = ctx.req.form.valeur("ancienne_cle");
    try {
      if (cle.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto r = secrets_scelles::resceller(donnees.string(), cle);
        if (!r.ok) return refus(r.message, "danger");
        a_saisir = secrets_scelles::libelles(r.restent);
      } else {
        a_saisir = secrets_scelles::libelles(secrets_scelles::illisibles(donnees.string()));
      }
    } catch (const std::exception& e) {
      if (erreurs::disque_plein(e)) throw;
      journal::exception(LOGGER, "Secrets du dossier exporté illisibles.", e);
      return refus(pas_un_dossier, "danger");
    }
    // Settings this machine cannot read and no key given: the former machine's key is asked
    // before anything is installed, unless the user chose to go on without it.
    if (!a_saisir.empty() && cle.find_first_not_of(" \t\r\n") == std::string::npos &&
        ctx.req.form.valeur("sans_cle") != "oui") {
      saisi["cle_demandee"] = true;
      saisi["secrets_illisibles"] = a_saisir;
      return refus(MSG_CLE_DEMANDEE_INSTALLATION, "warning");
    }
    if (!remplacer_donnees(ctx, donnees, "avant_retour_local_")) return refus(MSG_INSTALLATION_ECHOUEE, "danger");
  }
  migrer_base_cabinet(app);
  std::error_code ec;
  fs::remove(fs::path(reglage(ctx, "LOCAL_DATA_DIR")) / "mode_saas.json", ec);
  ctx.session.vider();
  web::flash(ctx,
             "Votre dossier est installé sur ce poste : vous travaillez maintenant en local. Connectez-vous avec "
             "votre compte habituel.",
             "success");
  if (!a_saisir.empty()) web::flash(ctx, secrets_scelles::a_saisir_de_nouveau(a_saisir), "warning");
  return web::rediriger(ctx, "auth.login_local");
}

// While a cabinet is being sent, or its send is unsettled, every write but the sending itself
// (and logging in and out) is refused.
std::optional<Reponse> ecritures_suspendues(Contexte& ctx) {
  if (ctx.endpoint == "static") return std::nullopt;
  const auto etat = !en_ligne(ctx) && cabinet_en_envoi == 0 ? etat_de_l_envoi(ctx) : EtatEnvoi::Regle;
  if (etat == EtatEnvoi::VientDeBasculer) {
    // The cabinet has just left: this request is the first of those that find it gone.
    if (ctx.est_authentifie()) deconnecter(ctx);
    if (ctx.req.est_xhr()) return Reponse::json({{"error", "cabinet_bascule"}}, 401);
    return web::rediriger(ctx, "auth.login_local");
  }
  const bool a_verifier = etat == EtatEnvoi::NonRegle;
  if (cabinet_en_envoi == 0 && !a_verifier) return std::nullopt;
  const auto& m = ctx.req.methode;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS" || ctx.endpoint == "migration.vers_saas") return std::nullopt;
  if (a_verifier && (ctx.endpoint == "auth.login_local" || ctx.endpoint == "auth.logout")) return std::nullopt;
  const std::string message = a_verifier ? std::string(MSG_ENVOI_A_VERIFIER)
                                         : "Le cabinet est en cours de passage en ligne : aucune modification n'est "
                                           "possible pendant l'envoi. Réessayez dans quelques minutes.";
  if (ctx.req.est_json() || ctx.req.est_xhr()) return Reponse::json({{"success", false}, {"error", message}}, 409);
  web::flash(ctx, message, "warning");
  return web::rediriger(ctx, "auth.index");
}

}  // namespace

void nettoyer_exports(const std::string& dossier, int64_t maintenant) {
  const auto limite = maintenant - DUREE_LIEN_EXPORT;
  std::error_code ec;
  fs::recursive_directory_iterator it(dossier, fs::directory_options::skip_permission_denied, ec), fin;
  for (; !ec && it != fin; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    auto date = fs::last_write_time(it->path(), e);
    if (e) continue;
    auto secondes = std::chrono::duration_cast<std::chrono::seconds>(
                        fs::file_time_type::clock::to_sys(date).time_since_epoch())
                        .count();
    if (secondes < limite) fs::remove(it->path(), e);
  }
}

web::Blueprint bp_migration(SorvaneApp& app) {
  app.avant_requete([](Contexte& ctx) { return ecritures_suspendues(ctx); });
  app.processeur_contexte([](Contexte&, nlohmann::json& d) {
    std::lock_guard l(suivi.verrou);
    if (suivi.en_attente && cabinet_en_envoi == 0) d["envoi_en_ligne_a_verifier"] = MSG_ENVOI_A_VERIFIER;
  });
  web::Blueprint bp("migration", "");
  bp.route("/admin/mode-travail", "mode_travail", admin_required(mode_travail));
  bp.route("/admin/mode-travail/vers-saas", "vers_saas", admin_required(vers_saas), {"POST"});
  bp.route("/migration/recevoir", "recevoir", recevoir, {"POST"});
  bp.route("/migration/etat-envoi", "etat_envoi", etat_envoi, {"POST"});
  bp.route("/admin/mode-travail/vers-local", "vers_local", admin_required(vers_local), {"POST"});
  bp.route("/migration/export/<jeton>", "telecharger_export", telecharger_export);
  bp.route("/mode-travail/ouvrir-saas", "ouvrir_saas", ouvrir_saas);
  bp.route("/mode-travail/importer-export", "importer_export", importer_export, {"GET", "POST"});
  // A cabinet's package is far larger than any form: it goes to disk as it arrives.
  app.recevoir_sur_disque("migration.recevoir", "MAX_PAQUET_LENGTH", app.travail->chemin());
  app.recevoir_sur_disque("migration.importer_export", "MAX_PAQUET_LENGTH", app.travail->chemin());
  return bp;
}

}  // namespace sorvane::routes
