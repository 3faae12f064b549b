// The server program run as users run it, and a browser without a page that speaks to it over
// HTTP, for the tests that need the real program: several of them at once, a crash (`tuer`),
// a restart on the same folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace sorvane::test::programme {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The port the installed desktop program keeps for itself: a test never takes it.
constexpr int PORT_DU_POSTE = 58734;
constexpr auto DELAI_DEMARRAGE = std::chrono::seconds(60);

// The server program started on a data folder, on a free loopback port of its choosing; stopped
// (then killed if it lingers) when the object goes, and killed by the system if this test dies.
class Serveur {
 public:
  Serveur(const fs::path& dossier, const std::map<std::string, std::string>& reglages) : dossier_(dossier) {
    for (int essai = 0; essai < 3; ++essai) {
      demarrer(reglages);
      if (port_ != PORT_DU_POSTE) break;
      arreter();
    }
    EXPECT_NE(port_, PORT_DU_POSTE);
  }
  ~Serveur() { arreter(); }
  // Ends the program at once, as a crash would: nothing of it runs any more.
  void tuer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The program's output and the end of its log, to understand a failure.
  std::string journal() const {
    std::string r = lire(sortie());
    std::string log = lire(dossier_ / "logs" / "sorvane.log");
    return r + (log.size() > 6000 ? log.substr(log.size() - 6000) : log);
  }

 private:
  fs::path sortie() const { return dossier_ / "serveur.out"; }

  void demarrer(const std::map<std::string, std::string>& reglages) {
    port_ = 0;
    // Everything the child needs is prepared before the fork: after it only exec may run.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      auto eg = v.find('=');
      if (eg != std::string::npos) env[v.substr(0, eg)] = v.substr(eg + 1);
    }
    for (const auto& [k, v] : reglages) env[k] = v;
    std::vector<std::string> textes;
    for (const auto& [k, v] : env) textes.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : textes) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string binaire = SORVANE_BINAIRE_SERVEUR, option = "--port", zero = "0";
    std::vector<char*> argv{binaire.data(), option.data(), zero.data(), nullptr};
    std::string chemin_sortie = sortie().string();
    // The output of a former program on this folder would give its port.
    std::error_code ec;
    fs::remove(sortie(), ec);
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork impossible");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int f = open(chemin_sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (f >= 0) {
        dup2(f, 1);
        dup2(f, 2);
        close(f);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // Ready once it prints its address and answers on it.
    const auto limite = std::chrono::steady_clock::now() + DELAI_DEMARRAGE;
    const std::regex ecoute("écoute sur http://127\\.0\\.0\\.1:(\\d+)");
    while (std::chrono::steady_clock::now() < limite) {
      int statut = 0;
      if (waitpid(pid_, &statut, WNOHANG) == pid_) {
        pid_ = 0;
        throw std::runtime_error("le serveur s'est arrêté au démarrage :\n" + journal());
      }
      std::smatch m;
      std::string texte = lire(sortie());
      if (port_ == 0 && std::regex_search(texte, m, ecoute)) port_ = std::stoi(m[1]);
      if (port_ != 0) try {
          Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port_));
          s.setTimeout(Poco::Timespan(5, 0));
          Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
          s.sendRequest(req);
          Poco::Net::HTTPResponse rep;
          s.receiveResponse(rep);
          return;
        } catch (const Poco::Exception&) {
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    arreter();
    throw std::runtime_error("le serveur ne répond pas :\n" + journal());
  }

  void arreter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  fs::path dossier_;
  pid_t pid_ = 0;
  int port_ = 0;
};

struct Reponse {
  int statut = 0;
  std::string corps;
  std::string location;
};

// A browser without a page: keeps its cookies and the last form token it was given.
class Navigateur {
 public:
  explicit Navigateur(std::string base) : base_(std::move(base)) {}
  // Headers sent with every request (a proxy's X-Forwarded-For, say).
  std::map<std::string, std::string> entetes;

  Reponse get(const std::string& chemin) {
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
    return envoyer(req, "");
  }
  // A form, as a page sends it, with the token of the last page read.
  Reponse post(const std::string& chemin, std::vector<std::pair<std::string, std::string>> champs,
               const std::optional<std::pair<std::string, std::string>>& fichier = std::nullopt) {
    Poco::Net::HTMLForm form(fichier ? Poco::Net::HTMLForm::ENCODING_MULTIPART : Poco::Net::HTMLForm::ENCODING_URL);
    form.set("csrf_token", csrf_);
    for (const auto& [k, v] : champs) form.set(k, v);
    if (fichier) form.addPart(fichier->first, new Poco::Net::StringPartSource(fichier->second, "application/zip", "Sorvane_dossier.zip"));
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
    form.prepareSubmit(req);
    std::ostringstream corps;
    form.write(corps);
    return envoyer(req, corps.str());
  }
  // JSON, as the pages' scripts send it.
  Reponse post_json(const std::string& chemin, const json& corps) {
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
    req.setContentType("application/json");
    req.set("X-CSRFToken", csrf_);
    return envoyer(req, corps.dump());
  }
  // Logs in with the e-mail and password, and the code that `code_recu` gives when one is asked;
  // true when the dashboard follows.
  bool connexion(const std::string& email, const std::string& mot_de_passe,
                 const std::function<std::string()>& code_recu = {}) {
    get("/login_local");
    auto r = post("/login_local", {{"email", email}, {"password", mot_de_passe}});
    if (code_recu && r.statut == 302 && Poco::URI(r.location).getPath() == "/connexion/verifier-email") {
      get("/connexion/verifier-email");
      r = post("/connexion/verifier-email", {{"code", code_recu()}});
    }
    return r.statut == 302 && Poco::URI(r.location).getPath() == "/dashboard";
  }
  // Opens a société as its card in the dashboard does; the status of its page.
  int entrer(int64_t societe) {
    const std::string page = "/societes/" + std::to_string(societe);
    auto r = get(page + "/entrer");
    if (r.statut != 302 || Poco::URI(r.location).getPath() != page) return r.statut;
    return get(page).statut;
  }

 private:
  Reponse envoyer(Poco::Net::HTTPRequest& req, const std::string& corps) {
    Poco::URI uri(base_);
    Poco::Net::HTTPClientSession s(uri.getHost(), uri.getPort());
    // Sending a cabinet (package built, sent, imported) may take a while on a loaded machine.
    s.setTimeout(Poco::Timespan(600, 0));
    Poco::Net::NameValueCollection c;
    for (const auto& [k, v] : cookies_) c.add(k, v);
    if (!cookies_.empty()) req.setCookies(c);
    for (const auto& [k, v] : entetes) req.set(k, v);
    if (!corps.empty() || req.getMethod() == "POST") req.setContentLength(static_cast<std::streamsize>(corps.size()));
    s.sendRequest(req) << corps;
    Poco::Net::HTTPResponse rep;
    auto& in = s.receiveResponse(rep);
    Reponse r;
    r.statut = static_cast<int>(rep.getStatus());
    Poco::StreamCopier::copyToString(in, r.corps);
    r.location = rep.get("Location", "");
    std::vector<Poco::Net::HTTPCookie> recus;
    rep.getCookies(recus);
    for (const auto& k : recus) {
      if (k.getMaxAge() == 0) cookies_.erase(k.getName());
      else cookies_[k.getName()] = k.getValue();
    }
    std::smatch m;
    static const std::regex jeton(R"((?:name="csrf_token" value|data-csrf)="([^"]+)\")");
    if (std::regex_search(r.corps, m, jeton)) csrf_ = m[1];
    return r;
  }

  std::string base_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
};

}  // namespace sorvane::test::programme
