#include "desktop/pont.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <openssl/crypto.h>

#include "app/cadre/application.hpp"
#include "app/securite/comptes.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/securite.hpp"
#include "app/web/http.hpp"
#include "desktop/demarrage.hpp"
#include "desktop/ecrans.hpp"

namespace sorvane::bureau {

namespace fs = std::filesystem;

namespace {

constexpr const char* TITRE_DOCUMENT = "Document — Sorvane";

std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string texte_ou_vide(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// An argument of a bridge call, or null when the page gave fewer.
const nlohmann::json& argument(const nlohmann::json& args, std::size_t i) {
  static const nlohmann::json nul;
  return args.is_array() && i < args.size() ? args[i] : nul;
}

nlohmann::json resultat_sauvegarde(bool succes, bool annule, std::optional<std::string> erreur) {
  return {{"succes", succes}, {"annule", annule}, {"erreur", erreur ? nlohmann::json(*erreur) : nlohmann::json(nullptr)}};
}

std::string extension_du_type(const std::string& type) {
  static const std::map<std::string, std::string> table{
      {"application/pdf", ".pdf"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/vnd.ms-excel", ".xls"},
      {"application/vnd.ms-excel.sheet.macroenabled.12", ".xlsm"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/msword", ".doc"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.ms-powerpoint", ".ppt"},
      {"application/vnd.oasis.opendocument.text", ".odt"},
      {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
      {"application/vnd.oasis.opendocument.presentation", ".odp"},
      {"application/rtf", ".rtf"},
      {"application/zip", ".zip"},
      {"image/jpeg", ".jpg"},
      {"image/png", ".png"},
      {"image/gif", ".gif"},
      {"image/webp", ".webp"},
      {"image/bmp", ".bmp"},
      {"image/tiff", ".tif"},
      {"image/heic", ".heic"},
      {"text/csv", ".csv"},
      {"text/plain", ".txt"},
  };
  auto it = table.find(type);
  return it == table.end() ? "" : it->second;
}

// The value of one parameter of a header such as Content-Disposition, unquoted; none when absent.
std::optional<std::string> parametre_entete(const std::string& entete, const std::string& nom) {
  std::size_t i = 0;
  while (i < entete.size()) {
    auto pv = entete.find(';', i);
    if (pv == std::string::npos) return std::nullopt;
    i = pv + 1;
    while (i < entete.size() && entete[i] == ' ') ++i;
    auto egal = entete.find('=', i);
    if (egal == std::string::npos) return std::nullopt;
    std::string n = minuscules(entete.substr(i, egal - i));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    std::size_t j = egal + 1;
    while (j < entete.size() && entete[j] == ' ') ++j;
    std::string valeur;
    if (j < entete.size() && entete[j] == '"') {
      ++j;
      while (j < entete.size() && entete[j] != '"') {
        if (entete[j] == '\\' && j + 1 < entete.size()) ++j;
        valeur += entete[j++];
      }
      ++j;
    } else {
      while (j < entete.size() && entete[j] != ';') valeur += entete[j++];
      while (!valeur.empty() && valeur.back() == ' ') valeur.pop_back();
    }
    if (n == nom) return valeur;
    i = j;
  }
  return std::nullopt;
}

// A copy readable by its owner alone, in a new folder of its own under `.documents_ouverts`.
std::string ecrire_copie_privee(const std::string& dossier_donnees, const std::string& nom, const std::string& corps) {
  fs::path racine = fs::path(dossier_donnees) / ".documents_ouverts";
  fs::create_directories(racine);
  ::chmod(racine.c_str(), 0700);
  std::string modele = (racine / "tmpXXXXXXXX").string();
  if (!::mkdtemp(modele.data())) throw fs::filesystem_error("création impossible", modele, std::error_code(errno, std::generic_category()));
  fs::path fichier = fs::path(modele) / nom;
  ecrire_fichier(fichier.string(), corps, O_WRONLY | O_CREAT | O_EXCL, 0600);
  return fichier.string();
}

}  // namespace

// ---------------------------------------------------------------- addresses

bool adresse_locale(const std::string& url) { return url.rfind(url_locale(), 0) == 0; }

bool preuve_valide(const Bureau& b, const char* recue) {
  if (!recue || b.preuve_serveur.empty()) return false;
  const std::string_view r(recue);
  return r.size() == b.preuve_serveur.size() && CRYPTO_memcmp(r.data(), b.preuve_serveur.data(), r.size()) == 0;
}

std::string adresse_consultation(const std::string& url) {
  try {
    Poco::URI u(url);
    std::string hote = minuscules(u.getHost());
    std::string chemin = u.getPath();
    if ((hote == "127.0.0.1" || hote == "localhost") && !chemin.empty() && chemin[0] == '/') {
      std::string cible = u.getPathEtc();
      // getPathEtc keeps the fragment: the relay never passes it on.
      if (auto diese = cible.find('#'); diese != std::string::npos) cible.erase(diese);
      if (!cible.empty() && cible.back() == '?') cible.pop_back();
      return url_locale() + "chargement-fenetre?vers=" + web::encoder_url(cible);
    }
  } catch (const std::exception&) {
  }
  return url;
}

bool ouvrir_dans_le_systeme(const nlohmann::json& url) {
  if (!url.is_string()) return false;
  const std::string u = url.get<std::string>();
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0 && u.rfind("mailto:", 0) != 0) return false;
  if (!lancer_sans_attendre({ouvreur_systeme(), u})) {
    std::cout << "[Sorvane] Impossible d'ouvrir le lien externe " << u << " : " << ouvreur_systeme()
              << " introuvable" << std::endl;
    return false;
  }
  return true;
}

void ouvrir_fenetre_document(Bureau& b, const std::string& url) {
  if (adresse_locale(url)) {
    OptionsFenetre o;
    o.titre = TITRE_DOCUMENT;
    o.url = url;
    o.largeur = 950;
    o.hauteur = 1000;
    b.fenetres->creer(o);
  } else if (adresse_web(url)) {
    // Foreign pages never get a window of the program: the system browser shows them.
    lancer_sans_attendre({ouvreur_systeme(), url});
  }
}

// ---------------------------------------------------------------- native opening

std::string nom_document(const std::string& content_disposition, const std::string& chemin_final,
                         const std::string& type_media) {
  std::string nom;
  if (auto f = parametre_entete(content_disposition, "filename"); f && !f->empty()) {
    nom = *f;
  } else if (auto e = parametre_entete(content_disposition, "filename*"); e && !e->empty()) {
    // charset'language'percent-encoded value
    auto a = e->find('\'');
    auto b = a == std::string::npos ? std::string::npos : e->find('\'', a + 1);
    nom = web::decoder_url(b == std::string::npos ? *e : e->substr(b + 1));
  }
  if (nom.empty()) {
    auto barre = chemin_final.rfind('/');
    nom = web::decoder_url(barre == std::string::npos ? chemin_final : chemin_final.substr(barre + 1));
  }
  if (auto barre = nom.rfind('/'); barre != std::string::npos) nom = nom.substr(barre + 1);
  if (nom.empty() || nom == "." || nom == "..") nom = "document";
  if (fs::path(nom).extension().empty()) nom += extension_du_type(type_media);
  return nom;
}

bool ouvrir_nativement(Bureau& b, const std::string& url) {
  // The window's cookies go to this process's server only.
  if (!adresse_locale(url) || !b.serveur_actif) return false;
  try {
    std::string cookies;
    for (const auto& [n, v] : b.fenetres->cookies_serveur_local()) cookies += (cookies.empty() ? "" : "; ") + n + "=" + v;
    std::string adresse = url;
    std::string corps, type_media = "text/plain", disposition, chemin_final;
    for (int redirections = 0;; ++redirections) {
      if (redirections > 10) throw std::runtime_error("trop de redirections");
      Poco::URI u(adresse);
      Poco::Net::HTTPClientSession s(u.getHost(), u.getPort());
      s.setTimeout(Poco::Timespan(60, 0));
      Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, u.getPathAndQuery(), Poco::Net::HTTPMessage::HTTP_1_1);
      req.set("Cookie", cookies);
      s.sendRequest(req);
      Poco::Net::HTTPResponse rep;
      std::istream& flux = s.receiveResponse(rep);
      const std::string preuve = rep.get(ENTETE_PREUVE, "");
      if (!preuve_valide(b, rep.has(ENTETE_PREUVE) ? preuve.c_str() : nullptr))
        throw std::runtime_error("réponse sans la preuve du serveur de ce Sorvane");
      int statut = rep.getStatus();
      if (statut >= 300 && statut < 400 && rep.has("Location")) {
        Poco::URI suite(u, rep.get("Location"));
        adresse = suite.toString();
        // Only the local server is asked for a document, with its own cookies.
        if (!adresse_locale(adresse)) throw std::runtime_error("redirection hors du serveur local : " + adresse);
        continue;
      }
      if (statut < 200 || statut >= 300) throw std::runtime_error("statut HTTP " + std::to_string(statut));
      if (rep.has("Content-Type")) {
        std::string t = rep.get("Content-Type");
        t = t.substr(0, t.find(';'));
        while (!t.empty() && t.back() == ' ') t.pop_back();
        type_media = minuscules(t);
      }
      if (type_media == "text/html") return false;  // a page (the login page after a redirection)
      disposition = rep.get("Content-Disposition", "");
      chemin_final = u.getPath();
      std::ostringstream o;
      o << flux.rdbuf();
      corps = o.str();
      break;
    }
    std::string nom = nom_document(disposition, chemin_final, type_media);
    // Only document types go to another program; anything else is shown in a window.
    if (!securite::ouvrable_nativement(nom)) return false;
    std::string copie = ecrire_copie_privee(b.dossier_donnees, nom, corps);
    auto r = executer({ouvreur_systeme(), copie}, std::chrono::seconds(15));
    if (!r.lance) throw std::runtime_error(ouvreur_systeme() + " introuvable");
    if (r.expire) throw std::runtime_error(ouvreur_systeme() + " n'a pas répondu en 15 s");
    if (r.statut != 0) throw std::runtime_error(ouvreur_systeme() + " a échoué (statut " + std::to_string(r.statut) + ")");
    return true;
  } catch (const std::exception& e) {
    journal::warning("sorvane", "Ouverture native de " + url + " impossible — repli sur une fenêtre Sorvane.\nTraceback : " +
                                    journal::nom_classe(e) + ": " + e.what());
    return false;
  }
}

// ---------------------------------------------------------------- main window's bridge

nlohmann::json Api::appeler(const std::string& m, const nlohmann::json& a) {
  if (m == "ouvrir_fichier") return ouvrir_fichier(argument(a, 0));
  if (m == "ouvrir_consultation_externe") return ouvrir_consultation_externe(argument(a, 0), argument(a, 1));
  if (m == "enregistrer_fichier") return enregistrer_fichier(texte_ou_vide(argument(a, 0)), texte_ou_vide(argument(a, 1)));
  if (m == "reessayer_demarrage") return reessayer_demarrage();
  if (m == "quitter") return quitter();
  if (m == "ouvrir_lien_externe") return ouvrir_lien_externe(argument(a, 0));
  if (m == "ouvrir_dossier_enregistre") return ouvrir_dossier_enregistre();
  if (m == "choisir_dossier") return choisir_dossier(argument(a, 0));
  if (m == "redemarrer_pour_mise_a_jour") return redemarrer_pour_mise_a_jour();
  throw std::invalid_argument("Méthode inconnue : " + m);
}

nlohmann::json Api::choisir_dossier(const nlohmann::json& depart) {
  std::error_code ec;
  std::string tape = texte_ou_vide(depart);
  std::string ici = !tape.empty() && fs::is_directory(tape, ec) ? tape : dossier_personnel();
  IdFenetre fenetre = fenetre_active(b_).value_or(b_.fenetre_globale);
  auto choix = b_.fenetres->dialogue_dossier(fenetre, "Choisir le dossier des sauvegardes", ici);
  if (!choix) return nullptr;
  return *choix;
}

bool Api::ouvrir_fichier(const nlohmann::json& url) {
  if (!url.is_string()) throw std::invalid_argument("ouvrir_fichier : l'adresse doit être un texte");
  std::string u = url.get<std::string>();
  if (!ouvrir_nativement(b_, u)) ouvrir_fenetre_document(b_, u);
  return true;
}

bool Api::ouvrir_consultation_externe(const nlohmann::json& url, const nlohmann::json& titre_societe) {
  if (!url.is_string()) throw std::invalid_argument("ouvrir_consultation_externe : l'adresse doit être un texte");
  auto pont = std::make_shared<ApiConsultationExterne>(b_);
  std::string nom = texte_ou_vide(titre_societe);
  std::string adresse = adresse_consultation(url.get<std::string>());
  if (!adresse_locale(adresse)) {
    if (adresse_web(adresse)) lancer_sans_attendre({ouvreur_systeme(), adresse});
    return true;
  }
  OptionsFenetre o;
  o.titre = "Consultation externe — " + (nom.empty() ? std::string("Sorvane") : nom);
  o.url = adresse;
  o.largeur = 1300;
  o.hauteur = 850;
  o.largeur_min = LARGEUR_MIN_FENETRE;
  o.hauteur_min = HAUTEUR_MIN_FENETRE;
  o.pont = pont;
  pont->fenetre = b_.fenetres->creer(o);
  return true;
}

nlohmann::json Api::enregistrer_fichier(const std::string& nom_fichier, const std::string& contenu_base64) {
  auto fenetres = b_.fenetres->liste();
  if (fenetres.empty()) return resultat_sauvegarde(false, false, "Fenêtre indisponible.");
  const IdFenetre fenetre = fenetres.front();
  auto choix = b_.fenetres->dialogue_enregistrer(fenetre, nom_fichier, dossier_enregistrement(b_));
  if (!choix || choix->empty() || choix->front().empty()) return resultat_sauvegarde(false, true, std::nullopt);
  const std::string chemin = choix->front();
  auto echec = [&](const std::string& detail, const std::string& message) {
    std::cout << "[Sorvane] Erreur lors de la sauvegarde du fichier « " << nom_fichier << " » : " << detail << std::endl;
    // Said in the window's own dialog; the page only learns that it failed.
    b_.fenetres->avertir(fenetre, TITRE_ENREGISTREMENT_IMPOSSIBLE, message);
    return resultat_sauvegarde(false, false, message);
  };
  try {
    std::string octets = decoder_base64(contenu_base64, false);
    ecrire_fichier(chemin, octets, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } catch (const fs::filesystem_error& e) {
    return echec(e.what(), message_echec_enregistrement(chemin, e.code()));
  } catch (const std::exception& e) {
    return echec(e.what(), std::string("Échec de l'enregistrement : ") + e.what());
  }
  annoncer_fichier_ecrit(b_, fenetre, "Enregistré", chemin);
  auto r = resultat_sauvegarde(true, false, std::nullopt);
  r["chemin"] = chemin_pour_l_utilisateur(chemin);
  return r;
}

bool Api::ouvrir_dossier_enregistre() {
  std::string dossier;
  {
    std::lock_guard l(b_.verrou_dossier);
    dossier = b_.dernier_dossier;
  }
  std::error_code ec;
  if (dossier.empty() || !fs::is_directory(dossier, ec)) return false;
  return lancer_sans_attendre({ouvreur_systeme(), dossier});
}

bool Api::redemarrer_pour_mise_a_jour() {
  std::string version;
  {
    std::lock_guard l(b_.verrou_version);
    version = b_.version_installee;
  }
  if (version.empty()) return false;
  journal::info("sorvane", "Redémarrage demandé pour utiliser la version " + version + ".");
  demander_redemarrage(b_);
  return true;
}

void proposer_redemarrage(Bureau& b, const std::string& version) {
  {
    std::lock_guard l(b.verrou_version);
    if (b.version_installee == version) return;
    b.version_installee = version;
  }
  journal::info("sorvane", "Version " + version + " installée sous le programme ouvert : redémarrage proposé.");
  if (IdFenetre f = b.fenetre_globale) rappeler_proposition_redemarrage(b, f);
}

void rappeler_proposition_redemarrage(Bureau& b, IdFenetre f) {
  std::string version;
  {
    std::lock_guard l(b.verrou_version);
    version = b.version_installee;
  }
  if (version.empty()) return;
  b.fenetres->evaluer_js(f, "window.pywebview&&window.pywebview._proposer_redemarrage&&window.pywebview._proposer_redemarrage(" +
                                nlohmann::json(version).dump() + ");");
}

// ---------------------------------------------------------------- saving files

std::string dossier_enregistrement(Bureau& b) {
  {
    std::lock_guard l(b.verrou_dossier);
    std::error_code ec;
    if (!b.dernier_dossier.empty() && fs::is_directory(b.dernier_dossier, ec)) return b.dernier_dossier;
  }
  return dossier_telechargements();
}

std::optional<std::string> obstacle_ecriture_dossier(const std::string& dossier) {
  if (::access(dossier.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  const int e = errno;
  const std::string nom = "« " + chemin_pour_l_utilisateur(dossier) + " »";
  // The folder of downloads, where the save dialogs open, as the example of a writable one.
  const std::string telechargements = dossier_telechargements();
  std::error_code ec;
  const std::string suite =
      fs::equivalent(telechargements, dossier, ec) || ::access(telechargements.c_str(), W_OK | X_OK) != 0
          ? " Choisissez un autre dossier."
          : " Choisissez un autre dossier, par exemple « " + chemin_pour_l_utilisateur(telechargements) + " ».";
  if (e == EROFS) return "Le dossier " + nom + " est en lecture seule : aucun fichier ne peut y être enregistré." + suite;
  if (e == ENOENT || e == ENOTDIR) return "Le dossier " + nom + " n'existe pas." + suite;
  return "Vous n'avez pas le droit d'enregistrer un fichier dans le dossier " + nom + "." + suite;
}

std::string message_echec_enregistrement(const std::string& chemin, const std::error_code& e) {
  const std::string nom = "« " + chemin_pour_l_utilisateur(chemin) + " »";
  if (e.category() == std::generic_category()) {
    switch (e.value()) {
      case EACCES:
      case EPERM:
        return "Le fichier " + nom + " ne peut pas être écrit : vous n'avez pas le droit de modifier ce fichier ou son "
               "dossier. Choisissez un autre nom ou un autre dossier.";
      case EROFS:
        return "Le fichier " + nom + " ne peut pas être écrit : son dossier est en lecture seule. Choisissez un autre dossier.";
      case ENOSPC:
      case EDQUOT:
        return "Le fichier " + nom + " ne peut pas être écrit : le disque est plein. Libérez de la place ou choisissez un "
               "autre disque.";
      default:
        break;
    }
  }
  return "Échec de l'enregistrement : " + e.message();
}

void annoncer_fichier_ecrit(Bureau& b, IdFenetre f, const std::string& verbe, const std::string& chemin) {
  {
    std::lock_guard l(b.verrou_dossier);
    b.dernier_dossier = fs::path(chemin).parent_path().string();
  }
  const nlohmann::json texte = verbe + " dans " + chemin_pour_l_utilisateur(chemin);
  // The bridge's windows announce through it; the others (a document, a printable version)
  // through the announcement they are given alone.
  const std::string t = texte.dump();
  b.fenetres->evaluer_js(f, "if(window.pywebview&&window.pywebview._annoncer)window.pywebview._annoncer(" + t +
                                ");else if(window.sorvaneAnnoncer)window.sorvaneAnnoncer(" + t + ");");
}

bool Api::reessayer_demarrage() {
  std::optional<std::pair<IdFenetre, std::vector<std::string>>> contexte;
  {
    std::lock_guard l(b_.verrou_contexte);
    contexte = b_.contexte_demarrage;
  }
  if (!contexte) return false;
  b_.fenetres->charger_html(contexte->first, construire_html_splash(b_.base_dir, contexte->second));
  if (b_.lancer_attente) b_.lancer_attente(contexte->first, contexte->second);
  return true;
}

bool Api::quitter() {
  if (IdFenetre f = b_.fenetre_globale) b_.fenetres->detruire(f);
  return true;
}

bool Api::ouvrir_lien_externe(const nlohmann::json& url) { return ouvrir_dans_le_systeme(url); }

// ---------------------------------------------------------------- consultation window's bridge

nlohmann::json ApiConsultationExterne::appeler(const std::string& m, const nlohmann::json& a) {
  if (m == "ouvrir_fichier") return Api(b_).ouvrir_fichier(argument(a, 0));
  if (m == "fermer_fenetre_courante") return fermer_fenetre_courante();
  throw std::invalid_argument("Méthode inconnue : " + m);
}

bool ApiConsultationExterne::fermer_fenetre_courante() {
  if (IdFenetre f = fenetre) b_.fenetres->detruire(f);
  return true;
}

std::optional<IdFenetre> fenetre_active(Bureau& b) {
  if (auto a = b.fenetres->active()) return a;
  auto l = b.fenetres->liste();
  if (!l.empty()) return l.front();
  return std::nullopt;
}

// ---------------------------------------------------------------- restart and on-line station

void demander_redemarrage(Bureau& b) {
  b.redemarrage_demande = true;
  try {
    if (IdFenetre f = b.fenetre_globale) b.fenetres->detruire(f);
  } catch (const std::exception& e) {
    journal::warning("sorvane",
                     "Échec de la fermeture de la fenêtre pour redémarrage — le redémarrage automatique pourrait ne "
                     "pas se déclencher ; le marqueur de nettoyage reste posé pour le prochain lancement manuel.\n"
                     "Traceback : " + journal::nom_classe(e) + ": " + e.what());
  }
}

void ouvrir_saas_et_fermer(Bureau& b, const std::string& url) {
  ecrire_mode_saas((fs::path(b.dossier_donnees) / "mode_saas.json").string(), url);
  lancer_sans_attendre({ouvreur_systeme(), url});
  std::thread([&b] {
    std::this_thread::sleep_for(b.delai_fermeture_saas);
    try {
      if (IdFenetre f = b.fenetre_globale) b.fenetres->detruire(f);
    } catch (const std::exception& e) {
      journal::warning("sorvane", std::string("Fermeture de la fenêtre impossible.\nTraceback : ") +
                                      journal::nom_classe(e) + ": " + e.what());
    }
  }).detach();
}

// ---------------------------------------------------------------- clean exit

void quitter_proprement(Bureau& b) {
  if (b.quitte_proprement.exchange(true)) return;
  if (b.app) liberer_verrous_a_la_fermeture(*b.app);
}

void liberer_verrous_a_la_fermeture(SorvaneApp& app) {
  try {
    auto emprunt = app.base_centrale->emprunter();
    auto& c = emprunt.connexion();
    if (!comptes::premier_cabinet(c)) return;
    auto connectes = crypto_session::utilisateurs_connectes();
    if (connectes.empty()) return;
    std::string marques;
    db::Params params;
    for (auto id : connectes) {
      marques += marques.empty() ? "?" : ", ?";
      params.push_back(id);
    }
    c.commencer();
    auto n = c.executer("UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE locked_by_id IN (" +
                            marques + ")",
                        params);
    if (n == 0) {
      c.annuler();
      return;
    }
    c.valider();
    journal::info("sorvane", "Fermeture de l'application : " + std::to_string(n) +
                                 " verrou(x) de société libéré(s) automatiquement.");
  } catch (const std::exception& e) {
    journal::warning("sorvane", std::string("Fermeture de l'application : échec de la libération des verrous — ") + e.what());
  }
}

}  // namespace sorvane::bureau
