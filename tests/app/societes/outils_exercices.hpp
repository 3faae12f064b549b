// What the HTTP tests of a société's fiscal years share: the société's own file opened beside
// the application, and its years as "code début fin flags".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/socle/config.hpp"
#include "tests/app/societes/outils_societes.hpp"

namespace sorvane::test {

struct ExercicesTest : SocietesTest {
  int64_t id = 0;
  Client c{*t.app};

  ExercicesTest() {
    id = t.creer_societe(cabinet, "Sika");
    t.connecter(c, admin, id);
  }
  ~ExercicesTest() override {
    emprunt_.reset();
    if (base_) base_->fermer();
  }

  db::Connexion& fichier() {
    if (!emprunt_) {
      base_ = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
      emprunt_.emplace(base_->emprunter());
    }
    return **emprunt_;
  }
  void sql(const std::string& s, const db::Params& p = {}) { fichier().executer(s, p); }
  int64_t nombre(const std::string& s, const db::Params& p = {}) { return fichier().scalaire<int64_t>(s, p); }
  int64_t annee(const std::string& code) {
    return fichier().scalaire<int64_t>("SELECT id FROM exercices WHERE code = ? ORDER BY date_debut", {code});
  }
  int64_t ajouter_annee(const std::string& code, const std::string& debut, const std::string& fin, bool actif = false,
                        bool cloture = false) {
    return fichier().inserer(
        "INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif, est_cloture) VALUES (?, ?, ?, ?, ?, ?)",
        {id, code, debut, fin, actif, cloture});
  }
  // "code début fin [A][C]" for each year, by start.
  std::vector<std::string> annees() {
    std::vector<std::string> out;
    for (const auto& l : fichier().lignes(
             "SELECT code, date_debut, date_fin, est_actif, est_cloture FROM exercices ORDER BY date_debut, id"))
      out.push_back(l[0].comme<std::string>() + " " + l[1].comme<std::string>() + " " + l[2].comme<std::string>() +
                    (l[3].comme<bool>() ? " A" : "") + (l[4].comme<bool>() ? " C" : ""));
    return out;
  }
  std::string url(const std::string& suite = "") { return "/societes/" + std::to_string(id) + suite; }
  // Posts and returns the single flash shown on the page it leads to.
  std::string poster(const std::string& chemin, const std::map<std::string, std::string>& form = {}) {
    auto r = c.post(chemin, form);
    EXPECT_EQ(r.statut, 302) << chemin;
    EXPECT_TRUE(location(r).ends_with(url())) << location(r);
    auto f = flashes(c);
    return f.size() == 1 ? f[0] : "(" + std::to_string(f.size()) + " messages)";
  }

 private:
  std::shared_ptr<db::Base> base_;
  std::optional<db::Emprunt> emprunt_;
};

}  // namespace sorvane::test
