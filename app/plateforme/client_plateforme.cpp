/*
 * Sends one HTTP or HTTPS request and returns the whole answer, and repeats a task on a thread of
 * its own. Each hop of `echanger` opens a fresh session through `ouvrir_session`, which picks TLS
 * or plain from the scheme, so a redirect may change host or scheme. Poco and standard exceptions
 * of the exchange leave as one error type. The loop and whoever stops it share a flag guarded by a
 * mutex.
 */
#include "app/plateforme/client_plateforme.hpp"

#include <pthread.h>

#include <memory>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

namespace sorvane::plateforme {

namespace {

// `saut` starts at 0, so five redirects make up to six requests; a sixth redirect is returned as
// the answer, with its 3xx status.
constexpr int REDIRECTIONS_MAX = 5;

bool est_redirection(int statut) {
  return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

}  // namespace

std::unique_ptr<Poco::Net::HTTPClientSession> ouvrir_session(const Poco::URI& uri, int delai_s) {
  std::unique_ptr<Poco::Net::HTTPClientSession> s;
  if (uri.getScheme() == "https") {
    static std::once_flag ssl;
    std::call_once(ssl, [] { Poco::Net::initializeSSL(); });
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = true;
    Poco::Net::Context::Ptr contexte = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    s = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), contexte);
  } else if (uri.getScheme() == "http") {
    s = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
  } else {
    throw ErreurEchange("adresse non prise en charge : " + uri.toString());
  }
  s->setTimeout(Poco::Timespan(delai_s, 0));
  return s;
}

ReponseHttp echanger(const std::string& methode, const std::string& url, const Parametres& parametres,
                     const std::string& corps, const std::string& type_contenu, int delai_s) {
  Poco::URI uri;
  try {
    uri = Poco::URI(url);
    for (const auto& [nom, valeur] : parametres) uri.addQueryParameter(nom, valeur);
  } catch (const Poco::Exception& e) {
    throw ErreurEchange("adresse illisible (" + e.displayText() + ")");
  }
  if (uri.getHost().empty()) throw ErreurEchange("adresse sans hôte : " + url);
  try {
    for (int saut = 0;; ++saut) {
      auto session = ouvrir_session(uri, delai_s);
      std::string chemin = uri.getPathAndQuery();
      if (chemin.empty()) chemin = "/";
      Poco::Net::HTTPRequest requete(methode, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
      if (!corps.empty()) {
        requete.setContentType(type_contenu);
        requete.setContentLength(static_cast<std::streamsize>(corps.size()));
      }
      auto& sortie = session->sendRequest(requete);
      if (!corps.empty()) sortie << corps;
      Poco::Net::HTTPResponse reponse;
      auto& entree = session->receiveResponse(reponse);
      ReponseHttp r;
      r.statut = static_cast<int>(reponse.getStatus());
      Poco::StreamCopier::copyToString(entree, r.corps);
      if (methode == "GET" && est_redirection(r.statut) && reponse.has("Location") && saut < REDIRECTIONS_MAX) {
        // Resolved against the current address, so a relative Location works; the old query is not
        // carried over: "/b" after "/a?mode=x" asks for "/b" alone.
        uri.resolve(reponse.get("Location"));
        continue;
      }
      return r;
    }
  } catch (const ErreurEchange&) {
    throw;
  } catch (const Poco::TimeoutException& e) {
    // Caught ahead of `Poco::Exception`, its base class, or a time-out would lose its own wording.
    throw ErreurEchange("délai dépassé : " + e.displayText());
  } catch (const Poco::Exception& e) {
    throw ErreurEchange(e.displayText());
  } catch (const std::exception& e) {
    throw ErreurEchange(e.what());
  }
}

BouclePeriodique::BouclePeriodique(std::string nom, std::chrono::seconds intervalle, std::function<void()> tache) {
  // Started in the body, once the mutex, the condition and the flag exist, since the thread uses
  // them.
  thread_ = std::thread([this, intervalle, tache = std::move(tache)] {
    for (;;) {
      tache();
      std::unique_lock l(m_);
      // The predicate is tested before sleeping, so a stop asked during `tache` ends the loop
      // without another wait; a time-out with the flag unset gives false and starts the next run.
      if (cv_.wait_for(l, intervalle, [this] { return arret_; })) return;
    }
  });
  // The system keeps 15 characters of a thread's name.
  pthread_setname_np(thread_.native_handle(), nom.substr(0, 15).c_str());
}

BouclePeriodique::~BouclePeriodique() { arreter(); }

void BouclePeriodique::arreter() {
  {
    std::lock_guard l(m_);
    arret_ = true;
  }
  cv_.notify_all();
  // After a first stop the thread is no longer joinable, so the destructor's second call does
  // nothing.
  if (thread_.joinable()) thread_.join();
}

}  // namespace sorvane::plateforme
