// What the tests of the entry screens share: an application with a cabinet, its administrator,
// one société whose books hold 2023 (closed), 2024 (open, the session's year) and 2025 (open),
// a chart of a few accounts, journals OD, BNK (bound to 52100000), AC, VT and AN, and helpers
// that post entries, read rows back and send multipart forms.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/socle/config.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/web/application.hpp"
#include "tests/app/societes/outils_societes.hpp"

namespace sorvane::test {

using nlohmann::json;

struct SaisieTest : SocietesTest {
  int64_t sid = 0;
  int64_t ex2023 = 0, ex2024 = 0, ex2025 = 0;
  std::map<std::string, int64_t> comptes;   // by number as typed ("601", "521"...)
  std::map<std::string, int64_t> journaux;  // by code
  Client client{*t.app};

  explicit SaisieTest(const json& surcharges = json::object()) : SocietesTest(surcharges) {
    t.app->route("/_test/exercice/<int:id>", "_test_exercice", [](web::Contexte& ctx) {
      ctx.session.fixer("exercice_id", *ctx.arg_entier("id"));
      return web::Reponse::texte("ok");
    });
    sid = t.creer_societe(cabinet, "Alpha SARL");
    base().executer("UPDATE societes SET date_creation = '2020-01-01' WHERE id = ?", {sid});
    ex2024 = base().scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2024-2024' AND societe_id = ?", {sid});
    ex2023 = exercice("2023-2023", "2023-01-01", "2023-12-31", true);
    ex2025 = exercice("2025-2025", "2025-01-01", "2025-12-31", false);
    for (const auto& [n, lib] : std::vector<std::pair<std::string, std::string>>{
             {"601", "Achats de marchandises"}, {"401", "Fournisseurs"}, {"411", "Clients"}, {"521", "Banque"},
             {"571", "Caisse"}, {"585", "Virements internes"}, {"701", "Ventes"}, {"2154", "Matériel"}}) {
      std::string numero = (n + "00000000").substr(0, 8);
      comptes[n] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                  {sid, numero, lib, true});
    }
    journal("OD", "Opérations diverses", "operations_diverses");
    journal("BNK", "Banque", "banque", comptes["521"]);
    journal("AC", "Achats", "achats");
    journal("VT", "Ventes", "ventes");
    journal("AN", "À-nouveaux", "general");
    t.connecter(client, admin, sid);
    choisir_exercice(client, ex2024);
  }

  // The société's rows: its file on the desktop, the shared database (as its administrator) on-line.
  db::Connexion& base() {
    if (t.app->en_ligne) return t.central();
    if (!emprunt_) emprunt_.emplace(db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, sid))->emprunter());
    return **emprunt_;
  }
  db::Portee portee() const { return db::Portee::societe(sid); }

  int64_t exercice(const std::string& code, const std::string& debut, const std::string& fin, bool cloture) {
    return base().inserer(
        "INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_cloture, est_actif) VALUES (?, ?, ?, ?, ?, ?)",
        {sid, code, debut, fin, cloture, false});
  }
  int64_t journal(const std::string& code, const std::string& libelle, const std::string& type,
                  std::optional<int64_t> compte = std::nullopt) {
    return journaux[code] = base().inserer(
               "INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id, est_actif) VALUES (?, ?, ?, ?, ?, ?)",
               {sid, code, libelle, type, compte, true});
  }
  int64_t document(const std::string& nom, const std::string& type = "achat", const std::string& statut = "en_attente") {
    return base().inserer(
        "INSERT INTO documents (societe_id, type_document, filename, filepath, statut, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        {sid, type, nom, "depot/societe_" + std::to_string(sid) + "/" + web::hex_aleatoire(16) + ".pdf", statut,
         maintenant_utc()});
  }
  void choisir_exercice(Client& c, int64_t id) { c.get("/_test/exercice/" + std::to_string(id)); }

  // A line of a posted entry: account by number as typed, debit and credit as JSON values.
  json ligne(const std::string& compte, json debit, json credit, const std::string& libelle = "Ligne") {
    json l = {{"compte_id", comptes.at(compte)}, {"libelle", libelle}};
    if (!debit.is_null()) l["debit"] = debit;
    if (!credit.is_null()) l["credit"] = credit;
    return l;
  }
  json ecriture(const std::string& journal, const std::string& date, json lignes) {
    return {{"societe_id", sid}, {"journal_id", journaux.at(journal)}, {"date_ecriture", date}, {"lignes", lignes}};
  }
  // An entry of the OD journal, 601 to 401, of `centimes`, in 2024's fiscal year, as the model
  // writes it (no number: the database gives it one).
  Ecriture ecriture_od(std::chrono::year_month_day date, const std::string& libelle, int64_t centimes) {
    Ecriture e;
    e.societe_id = sid;
    e.exercice_id = ex2024;
    e.journal_id = journaux.at("OD");
    e.date_ecriture = date;
    e.libelle = libelle;
    e.montant = Montant::depuis_centimes(centimes);
    e.compte_debit_id = comptes.at("601");
    e.compte_credit_id = comptes.at("401");
    return e;
  }
  web::Reponse poster(Client& c, const std::string& chemin, const json& corps) {
    return c.post_json(chemin, corps);
  }
  // Posts to the validation API; the JSON answer.
  json valider(const json& corps, int statut = 200) {
    auto r = client.post_json("/api/saisie/valider", corps);
    EXPECT_EQ(r.statut, statut) << r.corps;
    return r.statut == 200 || r.statut == 403 ? json::parse(r.corps, nullptr, false) : json();
  }
  int64_t valider_ok(const json& corps) {
    auto j = valider(corps);
    EXPECT_TRUE(j.value("success", false)) << j.dump();
    return j.value("ecriture_id", int64_t{0});
  }
  json modifier(int64_t id, const json& corps, int statut = 200) {
    auto r = client.post_json("/api/saisie/modifier/" + std::to_string(id), corps);
    EXPECT_EQ(r.statut, statut) << r.corps;
    return r.statut == 200 ? json::parse(r.corps, nullptr, false) : json();
  }
  int64_t nb(const std::string& table) { return base().scalaire<int64_t>("SELECT COUNT(*) FROM " + table); }

  // Sends a multipart form straight to the application (fields, then files: field, name, bytes).
  web::Reponse formulaire(Client& c, const std::string& chemin, const std::vector<std::pair<std::string, std::string>>& champs,
                          const std::vector<std::tuple<std::string, std::string, std::string>>& fichiers,
                          const std::map<std::string, std::string>& entetes = {}) {
    web::Requete r;
    r.methode = "POST";
    r.chemin = chemin;
    r.entetes.fixer("Content-Type", "multipart/form-data; boundary=x");
    for (const auto& [k, v] : entetes) r.entetes.fixer(k, v);
    for (const auto& [k, v] : champs) r.form.ajouter(k, v);
    for (const auto& [champ, nom, contenu] : fichiers) r.fichiers.push_back({champ, nom, "application/octet-stream", contenu});
    return c.envoyer(r);
  }

 private:
  std::optional<db::Emprunt> emprunt_;
};

// The on-line database of a fixture derived from SaisieTest, listed before it among its bases
// (`base()` of the fixture names the société's rows, hence a holder of another name).
struct AvecPostgres {
  BaseEnLigne pg;
};

}  // namespace sorvane::test
