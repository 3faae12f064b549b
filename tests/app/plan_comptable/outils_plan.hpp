// What the tests of the chart of accounts and journals pages share: a société opened by the
// cabinet's administrator, with a small chart written straight into its file, form and JSON posts,
// and the tools that read a downloaded PDF or workbook back.
#pragma once

#include <filesystem>
#include <fstream>

#include "app/socle/config.hpp"
#include "app/models_societe/comptes.hpp"
#include "tests/app/societes/outils_societes.hpp"
#include "tests/commun/outils.hpp"

namespace sorvane::test {

struct PlanTest : SocietesTest {
  int64_t id = 0;
  std::string url;
  Client c{*t.app};

  // With `surcharges` of an on-line service, the société's rows live in the shared database.
  PlanTest(const nlohmann::json& surcharges, const std::string& nom) : PlanTest(nom, surcharges) {}
  explicit PlanTest(const std::string& nom = "Kora Distribution",
                    const nlohmann::json& surcharges = nlohmann::json::object())
      : SocietesTest(surcharges) {
    id = t.creer_societe(cabinet, nom);
    url = "/societes/" + std::to_string(id);
    t.connecter(c, admin, id);
  }

  std::unique_ptr<db::Emprunt> fichier_;
  // The société's rows: its file on the desktop, the shared database on-line.
  db::Connexion& fichier() {
    if (t.app->en_ligne) return t.central();
    if (!fichier_) {
      auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
      fichier_ = std::make_unique<db::Emprunt>(base->emprunter());
    }
    return **fichier_;
  }

  // An account written as given (number not normalised), optionally collective.
  int64_t compte(const std::string& numero, const std::string& libelle, bool collectif = false) {
    Compte k;
    k.societe_id = id;
    k.numero = numero;
    k.libelle = libelle;
    k.allow_auxiliary = collectif;
    return db::inserer(fichier(), db::Portee::societe(id), k);
  }
  int64_t journal(const std::string& code, const std::string& libelle, const std::string& type,
                  std::optional<int64_t> compte_id = std::nullopt) {
    Journal j;
    j.societe_id = id;
    j.code = code;
    j.libelle = libelle;
    j.type_journal = type;
    j.compte_id = compte_id;
    return db::inserer(fichier(), db::Portee::societe(id), j);
  }
  // One balanced entry of journal `journal_id` on the two accounts, in the société's year.
  void ecriture(int64_t journal_id, int64_t debit, int64_t credit) {
    auto ex = fichier().scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {id});
    auto e = fichier().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, ex, journal_id, std::chrono::year_month_day{std::chrono::year{2024} / 3 / 1}, "Écriture",
         Montant::depuis_centimes(1000)});
    for (auto [compte_id, d] : {std::pair{debit, true}, std::pair{credit, false}})
      fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                         "VALUES (?, ?, ?, 'L', ?, ?)",
                         {id, e, compte_id, Montant::depuis_centimes(d ? 1000 : 0), Montant::depuis_centimes(d ? 0 : 1000)});
  }
  // The société belongs to another cabinet from now on.
  void donner_a_un_autre_cabinet() {
    fichier().executer("UPDATE societes SET cabinet_id = ? WHERE id = ?", {t.creer_cabinet("Autre"), id});
  }

  int64_t nombre(const std::string& sql, const db::Params& p = {}) { return fichier().scalaire<int64_t>(sql, p); }

  web::Reponse poster(const std::string& chemin, const std::vector<std::pair<std::string, std::string>>& champs) {
    web::Requete req;
    req.methode = "POST";
    req.chemin = chemin;
    for (const auto& [k, v] : champs) req.form.ajouter(k, v);
    return c.envoyer(req);
  }
  web::Reponse poster_json(const std::string& chemin, const std::string& corps) {
    web::Requete req;
    req.methode = "POST";
    req.chemin = chemin;
    req.corps = corps;
    req.entetes.fixer("Content-Type", "application/json");
    req.entetes.fixer("X-Requested-With", "XMLHttpRequest");
    return c.envoyer(req);
  }
};

// Whether a tool is there; a failure under CI when it is not (see outil_disponible).
inline bool outil_present(const std::string& nom) { return programme_disponible(nom); }
inline bool openpyxl_present() { return module_python_disponible("openpyxl"); }

// Writes `octets` to `chemin`.
inline void ecrire_fichier(const std::string& chemin, const std::string& octets) {
  std::ofstream(chemin, std::ios::binary) << octets;
}

// Checks a PDF with qpdf and returns its text (pdftotext -layout); empty when the tools are absent
// (a failure under CI).
inline std::string texte_pdf(const Dossier& d, const std::string& octets) {
  if (!outil_present("qpdf") || !outil_present("pdftotext")) return "";
  ecrire_fichier(d / "f.pdf", octets);
  auto check = executer("qpdf --check '" + d / "f.pdf" + "'");
  EXPECT_EQ(check.code, 0) << check.texte;
  return executer("pdftotext -layout '" + d / "f.pdf" + "' -").texte;
}

// The PDF's title in its metadata, as pdfinfo reads it; empty when it has none.
inline std::string titre_pdf(const Dossier& d, const std::string& octets) {
  ecrire_fichier(d / "t.pdf", octets);
  const auto info = executer("pdfinfo '" + d / "t.pdf" + "'").texte;
  const auto debut = info.find("Title:");
  if (debut == std::string::npos) return "";
  const auto valeur = info.find_first_not_of(' ', debut + 6);
  return info.substr(valeur, info.find('\n', valeur) - valeur);
}

// Runs a Python check on the workbook with openpyxl (`script` reads sys.argv[1]); skipped when
// openpyxl is absent (a failure under CI).
inline void verifier_classeur(const Dossier& d, const std::string& octets, const std::string& script) {
  ecrire_fichier(d / "f.xlsx", octets);
  if (!openpyxl_present()) return;
  std::ofstream(d / "verif.py") << script;
  auto s = executer("/usr/bin/python3 '" + d / "verif.py" + "' '" + d / "f.xlsx" + "'");
  EXPECT_EQ(s.code, 0) << s.texte;
}

// The workbook converted to CSV (UTF-8) by LibreOffice; empty when it is absent (a failure under
// CI).
inline std::string csv_libreoffice(const Dossier& d, const std::string& octets) {
  if (!outil_present("soffice")) return "";
  ecrire_fichier(d / "lo.xlsx", octets);
  auto s = executer("cd '" + d / "" + "' && HOME='" + d / "" +
                    "' timeout 120 soffice --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" + d / "csv" + "' '" +
                    d / "lo.xlsx" + "'");
  EXPECT_EQ(s.code, 0) << s.texte;
  std::ifstream csv(d / "csv/lo.csv");
  return std::string((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
}

}  // namespace sorvane::test
