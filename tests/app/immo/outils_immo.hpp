// What the tests of the fixed-asset register share: a société with its 2024 and 2025 fiscal years,
// an OD journal, the accounts of a truck (24410000 with its derived 28441000 and 68134410), the
// client and VAT accounts of a sale, and one card of 1 000 000 over 5 years acquired on 15/03/2024,
// on the desktop files or, given the on-line settings, in the shared database.
#pragma once

#include "app/immobilisations/livres_immo.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"

namespace sorvane::test {

using namespace std::chrono;

struct ImmoTest : PlanTest {
  int64_t c244 = 0, c2844 = 0, c6813 = 0, c411 = 0, c4431 = 0, ex24 = 0, ex25 = 0, od = 0, fiche = 0;
  std::string base;
  explicit ImmoTest(const nlohmann::json& surcharges = nlohmann::json::object())
      : PlanTest(surcharges, "Kora Distribution") {
    base = url + "/immo";
    t.app->route("/_test/exercice/<int:eid>", "_test_exercice", [](web::Contexte& ctx) {
      ctx.session.fixer("exercice_id", *ctx.arg_entier("eid"));
      return web::Reponse::texte("ok");
    });
    ex24 = nombre("SELECT id FROM exercices WHERE code = '2024-2024'");
    ex25 = fichier().inserer("INSERT INTO exercices (societe_id, code, date_debut, date_fin) VALUES (?, ?, ?, ?)",
                             {id, "2025-2025", "2025-01-01", "2025-12-31"});
    od = journal("OD", "Opérations diverses", "operations_diverses");
    c244 = compte("24410000", "Matériel de transport");
    c411 = compte("41100000", "Clients", true);
    c4431 = compte("44310000", "TVA facturée");
    Compte immo_compte = *db::charger<Compte>(fichier(), p(), c244);
    auto derives = immo::creer_comptes_derives(fichier(), p(), immo_compte);
    c2844 = derives.amort->id;
    c6813 = derives.dotation->id;
    fiche = carte("VH-01", c2844, c6813);
    choisir(ex24);
  }
  void choisir(int64_t exercice_id) { c.get("/_test/exercice/" + std::to_string(exercice_id)); }
  db::Portee p() const { return db::Portee::societe(id); }
  int64_t carte(const std::string& reference, std::optional<int64_t> amort, std::optional<int64_t> dot) {
    Immobilisation f;
    f.reference = reference;
    f.designation = "Camion benne";
    f.compte_immo_id = c244;
    f.compte_amort_id = amort;
    f.compte_dotation_id = dot;
    f.date_acquisition = 2024y / 3 / 15;
    f.valeur_origine = Montant::depuis_centimes(100'000'000);
    f.duree = 5;
    return db::inserer(fichier(), p(), f);
  }
  Immobilisation lire_fiche(int64_t fid) { return *db::charger<Immobilisation>(fichier(), p(), fid); }
  std::optional<Ecriture> piece(const std::string& numero) {
    return db::premier<Ecriture>(fichier(), p(), "numero_piece = ?", {numero});
  }
  // The lines of an entry as (account number, debit − credit in centimes).
  std::vector<std::pair<std::string, int64_t>> lignes(int64_t ecriture_id) {
    std::vector<std::pair<std::string, int64_t>> r;
    for (const auto& l : lignes_de_ecriture(fichier(), p(), ecriture_id))
      r.emplace_back(db::charger<Compte>(fichier(), p(), l.compte_id)->numero, (*l.debit - *l.credit).centimes());
    return r;
  }
  web::Reponse ceder(int64_t fid, std::vector<std::pair<std::string, std::string>> champs) {
    return poster(base + "/" + std::to_string(fid) + "/ceder", champs);
  }
  std::vector<std::pair<std::string, std::string>> vente(const std::string& date = "2025-06-30") {
    return {{"date_cession", date}, {"prix_cession_ht", "1000000"}, {"taux_tva", "18"},
            {"compte_client_id", std::to_string(c411)}, {"compte_tva_id", std::to_string(c4431)}};
  }
  int64_t nb_ecritures() { return nombre("SELECT COUNT(*) FROM ecritures"); }
};


}  // namespace sorvane::test
