// What the tests of the production board share: the entry screens' société (Alpha SARL) with
// its administrator and collaborator, the rows of other sociétés of the cabinet, the stored
// summary checked against the one its books give, and the rows of a board page.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/models/production.hpp"
#include "app/production/resume.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

namespace sorvane::test {

using namespace std::chrono;


inline std::string iso(year_month_day d) { return db::date_vers_texte(d); }
inline year_month_day premier_du_mois(year_month_day d) { return d.year() / d.month() / day{1}; }
inline year_month_day mois_avant(year_month_day d, int n) {
  const auto m = year_month{d.year(), d.month()} - months{n};
  return m.year() / m.month() / day{1};
}

// Parameter: on-line (true) or desktop (false).
struct TableauProductionTest : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  std::map<int64_t, db::Emprunt> bases;

  TableauProductionTest() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }

  // The rows of société `id`: its file on the desktop, the shared database on-line.
  db::Connexion& base_de(int64_t id) {
    if (id == sid) return base();
    if (t.app->en_ligne) return t.central();
    auto it = bases.find(id);
    if (it == bases.end())
      it = bases.emplace(id, db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id))->emprunter())
               .first;
    return *it->second;
  }
  std::string url(const std::string& suite) { return "/societes/" + std::to_string(sid) + suite; }

  // The stored summary beside the one the books give now: equal but for the time of reading.
  void resume_egal_aux_livres(const std::string& apres) {
    auto stocke = db::premier<TableauProduction>(t.central(), db::Portee::cabinet(cabinet), "societe_id = ?", {sid});
    ASSERT_TRUE(stocke) << apres;
    auto frais = production::calculer_resume(base(), sid, aujourdhui_local());
    auto a = *stocke;
    auto b = frais.ligne;
    b.id = a.id;
    b.cabinet_id = a.cabinet_id;
    b.calcule_le = a.calcule_le;
    b.tva_exportee = a.tva_exportee;
    b.jour_tva = a.jour_tva;
    b.tva_modifiee = a.tva_modifiee;  // read from the central filings, beside the books
    EXPECT_EQ(TableauProduction::table().valeurs(a), TableauProduction::table().valeurs(b)) << apres;
    auto journaux = db::lister<TableauProductionJournal>(t.central(), db::Portee::cabinet(cabinet), "societe_id = ?", {sid},
                                                         "code, id");
    ASSERT_EQ(journaux.size(), frais.journaux.size()) << apres;
    for (std::size_t i = 0; i < journaux.size(); ++i) {
      frais.journaux[i].id = journaux[i].id;
      frais.journaux[i].cabinet_id = journaux[i].cabinet_id;
      EXPECT_EQ(TableauProductionJournal::table().valeurs(journaux[i]), TableauProductionJournal::table().valeurs(frais.journaux[i])) << apres;
    }
  }
  int64_t brouillards() {
    return db::premier<TableauProduction>(t.central(), db::Portee::cabinet(cabinet), "societe_id = ?", {sid})->brouillards;
  }

  // The row of société `id` in a board page, from its <tr> to its </tr>; empty when absent.
  static std::string rangee(const std::string& page, int64_t id) {
    const auto debut = page.find("<tr data-societe=\"" + std::to_string(id) + "\"");
    if (debut == std::string::npos) return "";
    return page.substr(debut, page.find("</tr>", debut) - debut);
  }
  static bool contient(const std::string& texte, const std::string& morceau) {
    return texte.find(morceau) != std::string::npos;
  }
  // An address as a page writes it in an attribute.
  static std::string attribut(std::string a) {
    for (std::size_t i = 0; (i = a.find('&', i)) != std::string::npos; i += 5) a.replace(i, 1, "&amp;");
    return "href=\"" + a + "\"";
  }
  std::string lien(const std::string& endpoint, int64_t id, std::map<std::string, std::string> v = {}) {
    v["societe_id"] = std::to_string(id);
    return attribut(t.app->url_for(endpoint, v));
  }

  void verrouiller_mois(int64_t id, year_month_day mois) {
    base_de(id).executer("INSERT INTO periodes_verrouillees (societe_id, mois, origine) VALUES (?, ?, ?)",
                         {id, iso(mois), std::string("manuel")});
  }
  int64_t compte(int64_t id, const std::string& numero, const std::string& libelle) {
    return base_de(id).inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                               {id, numero, libelle, true});
  }
  int64_t journal_de(int64_t id, const std::string& code, const std::string& type, std::optional<int64_t> c = std::nullopt) {
    return base_de(id).inserer(
        "INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id, est_actif) VALUES (?, ?, ?, ?, ?, ?)",
        {id, code, code, type, c, true});
  }
  // The VAT of société `id` filed (marked) for each month from its active year's start to `mois`.
  void deposer_tva_jusqu_a(int64_t id, year_month_day mois, const std::string& obligation = "tva") {
    auto debut = base_de(id).scalaire("SELECT date_debut FROM exercices WHERE societe_id = ? AND est_actif = ?", {id, true})
                     .comme<year_month_day>();
    for (auto m = premier_du_mois(debut); sys_days{m} <= sys_days{mois}; m = mois_avant(m, -1))
      deposer(id, obligation, m, DEPOT_MARQUE);
  }
  void deposer(int64_t id, const std::string& obligation, year_month_day periode, const std::string& mode) {
    DepotProduction d;
    d.cabinet_id = cabinet;
    d.societe_id = id;
    d.obligation = obligation;
    d.periode = periode;
    d.mode = mode;
    d.depose_le = periode;
    db::inserer(t.central(), db::Portee::cabinet(cabinet), d);
  }
  // A calendar setting of the cabinet (no société) or of société `id`.
  void regler(std::optional<int64_t> id, const std::string& obligation, std::optional<bool> suivie,
              std::optional<int> jour = std::nullopt, std::optional<std::string> periodicite = std::nullopt) {
    ReglageObligation r;
    r.cabinet_id = cabinet;
    r.societe_id = id;
    r.obligation = obligation;
    r.suivie = suivie;
    r.jour = jour;
    r.periodicite = std::move(periodicite);
    db::inserer(t.central(), db::Portee::cabinet(cabinet), r);
  }
  int64_t exercice_de(int64_t id) {
    return base_de(id).scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ? AND est_actif = ?", {id, true});
  }
};

inline std::string mode_production(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Poste"; }

}  // namespace sorvane::test
