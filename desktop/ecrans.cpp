#include "desktop/ecrans.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "app/cadre/application.hpp"
#include "app/securite/comptes.hpp"
#include "app/socle/journal.hpp"
#include "app/web/http.hpp"
#include "desktop/demarrage.hpp"

namespace sorvane::bureau {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

std::string rogner(const std::string& s) {
  auto d = s.find_first_not_of(" \t\n\r\f\v");
  if (d == std::string::npos) return "";
  return s.substr(d, s.find_last_not_of(" \t\n\r\f\v") - d + 1);
}

// A JSON array of texts, non-ASCII kept, ", " between items.
std::string tableau_json(const std::vector<std::string>& textes) {
  std::string r = "[";
  for (std::size_t i = 0; i < textes.size(); ++i) r += (i ? ", " : "") + nlohmann::json(textes[i]).dump();
  return r + "]";
}

constexpr const char* POLICES = "-apple-system, BlinkMacSystemFont, \"Segoe UI\", system-ui, sans-serif";

}  // namespace

std::vector<std::string> etapes_demarrage(SorvaneApp& app) {
  try {
    auto emprunt = app.base_centrale->emprunter();
    if (comptes::premier_cabinet(emprunt.connexion())) return {ETAPE_DEMARRAGE, ETAPE_OUVERTURE};
  } catch (const std::exception&) {
  }
  return {ETAPE_DEMARRAGE};
}

std::string construire_html_splash(const std::string& base_dir, const std::vector<std::string>& etapes) {
  std::string image;
  if (auto svg = lire(fs::path(base_dir) / "static" / "brand" / "loader.svg")) {
    static const std::regex xml(R"(^\s*<\?xml[^>]*\?>)");
    static const std::regex doctype(R"(<!DOCTYPE[^>]*>)");
    image = rogner(std::regex_replace(std::regex_replace(*svg, xml, "", std::regex_constants::format_first_only), doctype, ""));
  }
  if (image.empty()) {
    if (auto png = lire(fs::path(base_dir) / "LOGOS" / "Logo ouvert.png")) {
      std::ostringstream b64;
      Poco::Base64Encoder enc(b64);
      enc.rdbuf()->setLineLength(0);
      enc << *png;
      enc.close();
      image = "<img alt=\"Sorvane\" style=\"width:60%;max-width:420px\" src=\"data:image/png;base64," + b64.str() + "\">";
    }
  }
  std::vector<std::string> liste = etapes.empty() ? std::vector<std::string>{ETAPE_DEMARRAGE} : etapes;
  return std::string("<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><style>") +
         "html,body{margin:0;padding:0;height:100%;background:#f0f2f5;display:flex;flex-direction:column;"
         "align-items:center;justify-content:center;overflow:hidden;font-family:" + POLICES + ";}"
         "svg{width:200px;height:200px;}"
         "p{margin:4px 0 0;color:#4a5568;font-weight:600;letter-spacing:.02em;transition:opacity 160ms ease;"
         "min-height:1.5em;}"
         "</style></head><body role=\"status\" aria-live=\"polite\">" + image +
         "<p id=\"etape\"></p><script>(function(){var etapes=" + tableau_json(liste) +
         ";var i=0;var p=document.getElementById('etape');p.textContent=etapes[0];"
         "var t=setInterval(function(){i+=1;if(i>=etapes.length){clearInterval(t);return;}"
         "p.style.opacity=0;setTimeout(function(){p.textContent=etapes[i];p.style.opacity=1;},160);},3500);"
         "})();</script></body></html>";
}

namespace {

// A page of the program that stops here: the image, a title, its paragraph (HTML, already
// escaped) and the « Réessayer » and « Quitter » buttons of the main window's bridge.
std::string page_arret(const std::string& base_dir, const std::string& titre, const std::string& paragraphe) {
  std::string image = lire(fs::path(base_dir) / "static" / "brand" / "loader.svg").value_or("");
  return std::string("<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><style>") +
         "html,body{margin:0;padding:0;height:100%;background:#f0f2f5;display:flex;flex-direction:column;"
         "align-items:center;justify-content:center;font-family:" + POLICES + ";color:#2d3748;text-align:center;}"
         "svg{width:140px;height:140px;}h1{font-size:1.3rem;margin:.5rem 0;}"
         "p{color:#4a5568;max-width:30rem;margin:0 0 1.25rem;}"
         "button{font:inherit;padding:.55rem 1.4rem;border-radius:.375rem;margin:0 .25rem;border:1px solid #2c5282;"
         "background:#2c5282;color:#fff;cursor:pointer;}"
         "button.secondaire{background:transparent;color:#2c5282;}"
         "</style></head><body role=\"alert\">" + image + "<h1>" + titre + "</h1>" + paragraphe +
         "<div><button type=\"button\" onclick=\"window.pywebview && window.pywebview.api.reessayer_demarrage()\">"
         "Réessayer</button><button type=\"button\" class=\"secondaire\" "
         "onclick=\"window.pywebview && window.pywebview.api.quitter()\">Quitter</button></div></body></html>";
}

}  // namespace

std::string construire_html_erreur_demarrage(const std::string& base_dir, const std::optional<std::string>& raison) {
  return page_arret(base_dir, "Sorvane n'a pas pu démarrer",
                    raison ? "<p>" + web::echapper_html(*raison) + ". Fermez ce programme puis réessayez.</p>"
                           : std::string("<p>Le moteur interne de l'application ne répond pas. Réessayez ; si le problème\n"
                                         "persiste, quittez Sorvane (Ctrl+Q) puis relancez-le.</p>"));
}

std::string construire_html_serveur_etranger(const std::string& base_dir) {
  return page_arret(base_dir, "Un autre programme répond à la place de Sorvane",
                    "<p>Un autre programme répond sur le port " + std::to_string(port_local()) +
                        " : ce n'est pas le serveur de ce Sorvane, ses pages ne sont pas affichées et rien ne lui est "
                        "transmis. Fermez ce programme puis réessayez.</p>");
}

std::string adresse_page_demarrage(const std::vector<std::string>& etapes) {
  std::vector<std::string> restantes(etapes.size() > 1 ? etapes.begin() + 1 : etapes.end(), etapes.end());
  if (restantes.empty()) restantes = {ETAPE_OUVERTURE};
  return url_locale() + "static/brand/demarrage.html?e=" + web::encoder_url(tableau_json(restantes), true);
}

bool attendre_serveur(const std::string& url_sonde, int essais, std::chrono::milliseconds delai,
                      std::chrono::milliseconds pause) {
  for (int i = 0; i < essais; ++i) {
    try {
      Poco::URI u(url_sonde);
      for (int redirections = 0; redirections < 10; ++redirections) {
        Poco::Net::HTTPClientSession s(u.getHost(), u.getPort());
        s.setTimeout(Poco::Timespan(delai.count() / 1000, static_cast<int>((delai.count() % 1000) * 1000)));
        Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, u.getPathAndQuery(), Poco::Net::HTTPMessage::HTTP_1_1);
        s.sendRequest(req);
        Poco::Net::HTTPResponse rep;
        std::istream& flux = s.receiveResponse(rep);
        int statut = rep.getStatus();
        if (statut >= 300 && statut < 400 && rep.has("Location")) {
          u = Poco::URI(u, rep.get("Location"));
          continue;
        }
        Poco::NullOutputStream rien;
        Poco::StreamCopier::copyStream(flux, rien);
        if (statut >= 200 && statut < 300) return true;
        break;
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(pause);
  }
  return false;
}

void attendre_puis_charger(Bureau& b, IdFenetre fenetre, const std::vector<std::string>& etapes) {
  {
    std::lock_guard l(b.verrou_contexte);
    b.contexte_demarrage = std::make_pair(fenetre, etapes);
  }
  if (b.demarrer_serveur) {
    if (auto raison = b.demarrer_serveur()) {
      journal::error("sorvane", "Démarrage : " + *raison + ".");
      b.fenetres->charger_html(fenetre, construire_html_erreur_demarrage(b.base_dir, raison));
      return;
    }
  }
  if (attendre_serveur(url_locale() + "static/vendor/bootstrap/bootstrap.min.css")) {
    b.fenetres->charger_url(fenetre, adresse_page_demarrage(etapes));
  } else {
    journal::error("sorvane", "Démarrage : le serveur interne n'a pas répondu après ~70 s.");
    b.fenetres->charger_html(fenetre, construire_html_erreur_demarrage(b.base_dir));
  }
}

}  // namespace sorvane::bureau
