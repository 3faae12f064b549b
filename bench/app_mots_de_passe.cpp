// Password changes at the same time as logins and page reads, on the real views in-process: N
// users change their password on the profile page (scrypt, and Argon2id at 256 MiB twice each)
// while N others log in and read their profile page until the changes end. Prints the answers'
// statuses and times, and whether every audit entry was written. Figures are printed, not
// asserted. PostgreSQL is run too when a server address is given (a schema of its own).
//
//   bench_app_mots_de_passe [n=16] [postgresql://…]
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/cadre/application.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/db/mapper.hpp"
#include "app/models/central.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/web/http.hpp"

using namespace sorvane;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// A browser: keeps its cookies, speaks to the application directly.
struct Navigateur {
  web::Application& app;
  std::string adresse;  // each browser its own address, as the login limits count per address
  std::map<std::string, std::string> cookies;

  web::Reponse envoyer(web::Requete req) {
    req.adresse_client = adresse;
    for (const auto& [k, v] : cookies) req.cookies[k] = v;
    auto rep = app.traiter(req);
    for (const auto& c : rep.cookies) {
      if (c.max_age && *c.max_age == 0) cookies.erase(c.nom);
      else cookies[c.nom] = c.valeur;
    }
    return rep;
  }
  web::Reponse get(const std::string& chemin) {
    web::Requete r;
    r.methode = "GET";
    r.chemin = chemin;
    return envoyer(r);
  }
  web::Reponse post(const std::string& chemin, const std::map<std::string, std::string>& form) {
    web::Requete r;
    r.methode = "POST";
    r.chemin = chemin;
    std::string corps;
    for (const auto& [k, v] : form) corps += (corps.empty() ? "" : "&") + web::encoder_url(k) + "=" + web::encoder_url(v);
    r.corps = corps;
    r.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
    r.analyser_corps();
    return envoyer(r);
  }
};

double centile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void mesurer(const std::string& libelle, const std::string& uri, int n) {
  fs::path dossier = fs::temp_directory_path() / ("sorvane-bench-mdp-" + web::hex_aleatoire(6));
  fs::create_directories(dossier);
  nlohmann::json s = {{"LOCAL_DATA_DIR", dossier.string()},
                      {"UPLOAD_FOLDER", (dossier / "uploads").string()},
                      {"SECRET_KEY", web::hex_aleatoire(16)},
                      {"SQLALCHEMY_DATABASE_URI", uri.empty() ? "sqlite:///" + (dossier / "compta_cabinet.db").string() : uri}};
  auto app = create_app("testing", s);
  {
    auto c = app->base_centrale->emprunter();
    Cabinet cab;
    cab.nom_cabinet = "Cabinet Banc";
    db::inserer(*c, db::Portee::sans_filtre("banc d'essai"), cab);
    for (int i = 0; i < 2 * n; ++i) {
      Utilisateur u;
      u.cabinet_id = cab.id;
      u.nom = "Banc";
      u.prenom = "U" + std::to_string(i);
      u.email = "u" + std::to_string(i) + "@banc.bj";
      u.password_hash = generer_hash_mot_de_passe("ancien-" + std::to_string(i));
      db::inserer(*c, db::Portee::cabinet(cab.id), u);
    }
  }
  // Everybody logs in once (this makes the key pairs); the first n will change their password.
  std::vector<Navigateur> nav;
  for (int i = 0; i < 2 * n; ++i) nav.push_back(Navigateur{*app, "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1), {}});
  // Eight at a time: each first login holds 256 MiB for Argon2id.
  for (int lot = 0; lot < 2 * n; lot += 8) {
    std::vector<std::thread> fils;
    for (int i = lot; i < std::min(lot + 8, 2 * n); ++i)
      fils.emplace_back([&, i] {
        nav[i].post("/login_local", {{"email", "u" + std::to_string(i) + "@banc.bj"}, {"password", "ancien-" + std::to_string(i)}});
      });
    for (auto& f : fils) f.join();
  }
  // The readers log out again so that their login is part of the measure.
  for (int i = n; i < 2 * n; ++i) nav[i].get("/logout");

  std::mutex verrou;
  std::vector<double> t_changes, t_connexions, t_pages;
  std::map<int, int> statuts;
  std::barrier depart(2 * n);
  std::atomic<int> changes_finies{0};
  auto debut = steady_clock::now();
  std::vector<std::thread> fils;
  auto noter = [&](std::vector<double>& v, steady_clock::time_point t0, int statut) {
    double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    std::lock_guard l(verrou);
    v.push_back(ms);
    ++statuts[statut];
  };
  for (int i = 0; i < n; ++i)
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      auto t0 = steady_clock::now();
      auto r = nav[i].post("/profil", {{"current_password", "ancien-" + std::to_string(i)},
                                       {"new_password", "nouveau-" + std::to_string(i)},
                                       {"confirm_password", "nouveau-" + std::to_string(i)}});
      noter(t_changes, t0, r.statut);
      ++changes_finies;
    });
  for (int i = n; i < 2 * n; ++i)
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      auto t0 = steady_clock::now();
      auto r = nav[i].post("/login_local", {{"email", "u" + std::to_string(i) + "@banc.bj"}, {"password", "ancien-" + std::to_string(i)}});
      noter(t_connexions, t0, r.statut);
      while (changes_finies < n) {
        t0 = steady_clock::now();
        auto p = nav[i].get("/profil");
        noter(t_pages, t0, p.statut);
      }
    });
  for (auto& f : fils) f.join();
  double total = duration<double>(steady_clock::now() - debut).count();

  auto compter = [&](const char* action) {
    auto c = app->base_centrale->emprunter();
    return c->scalaire<int64_t>("SELECT COUNT(*) FROM journal_audit WHERE action = ?", {std::string(action)});
  };
  std::ifstream f(dossier / "logs" / "sorvane.log");
  std::stringstream journal;
  journal << f.rdbuf();
  bool perdues = journal.str().find("Écriture impossible") != std::string::npos;

  std::printf("== %s : %d changements de mot de passe, %d connexions puis lectures de page, %.1f s\n", libelle.c_str(), n,
              n, total);
  std::printf("statuts :");
  for (const auto& [st, k] : statuts) std::printf(" %d×%d", k, st);
  std::printf("\n");
  std::printf("changement  : médiane %7.0f ms, max %7.0f ms\n", centile(t_changes, 0.5), centile(t_changes, 1.0));
  std::printf("connexion   : médiane %7.0f ms, max %7.0f ms\n", centile(t_connexions, 0.5), centile(t_connexions, 1.0));
  std::printf("page profil : %zu lectures, médiane %5.0f ms, p99 %5.0f ms, max %5.0f ms\n", t_pages.size(),
              centile(t_pages, 0.5), centile(t_pages, 0.99), centile(t_pages, 1.0));
  std::printf("journal d'audit : %lld/%d changements, %lld/%d connexions ; écriture perdue dans le journal : %s\n",
              static_cast<long long>(compter("mot_de_passe.change")), n,
              static_cast<long long>(compter("connexion.reussie")), 3 * n, perdues ? "oui" : "non");
  app.reset();
  std::error_code ec;
  fs::remove_all(dossier, ec);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::stoi(argv[1]) : 16;
  mesurer("SQLite", "", n);
  if (argc > 2) {
    std::string base = argv[2];
    std::string schema = "banc_" + web::hex_aleatoire(4);
    auto admin = db::Base::ouvrir(base);
    admin->emprunter()->executer("CREATE SCHEMA " + schema);
    mesurer("PostgreSQL", base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema, n);
    admin->emprunter()->executer("DROP SCHEMA " + schema + " CASCADE");
  }
  return 0;
}
