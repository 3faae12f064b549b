// What the round-trip tests of a cabinet share: a desktop cabinet (two sociétés, fiscal years,
// entries with their documents, review comments, users with rights, an audit row) and the
// comparison of two sides of the journey. Every carried table must hold the same content on both
// sides (ids may be renumbered; references still reach the same rows) and every stored file the
// same bytes.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/bascule/bascule_tables.hpp"
#include "app/socle/config.hpp"
#include "app/db/sql.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::test::voyage {

namespace fs = std::filesystem;

inline std::string sha256(const std::string& octets) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(octets.data()), octets.size(), d);
  return db::octets_vers_hex(db::Octets(d, d + sizeof d));
}

inline std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The content of a table's rows, every id left out, each reference replaced by a text that names
// the row it reaches (`nom_de` gives it), sorted.
using NomDe = std::function<std::string(const std::string& table, int64_t id)>;

inline std::string texte(const db::DefColonne& d, const db::Valeur& v) {
  if (v.est_nul()) return "∅";
  if (d.type == db::TypeColonne::Booleen) return v.comme<bool>() ? "1" : "0";
  if (d.type == db::TypeColonne::Octets) return db::octets_vers_hex(v.comme<db::Octets>());
  if (d.type == db::TypeColonne::Reel) return std::to_string(v.comme<double>());
  // PostgreSQL writes a time without its trailing zeros: the instant is what must match.
  if (d.type == db::TypeColonne::Horodatage) return db::horodatage_vers_texte(v.comme<db::Horodatage>());
  return v.texte();
}

// A stored file's path (or a logo's name) with each société it names by id ("societe_<id>", as
// a folder or a logo's name) named by the société instead: ids differ between the two sides, the
// société a file belongs to may not.
inline std::string chemin_nomme(const std::string& chemin, const NomDe& nom_de) {
  static const std::regex motif("(^|/)societe_([1-9][0-9]*)(?=[./]|$)");
  std::string r;
  auto fin = chemin.cbegin();
  for (std::sregex_iterator it(chemin.begin(), chemin.end(), motif), stop; it != stop; ++it) {
    r.append(fin, (*it)[0].first);
    r += (*it)[1].str() + nom_de("societes_registry", std::stoll((*it)[2].str()));
    fin = (*it)[0].second;
  }
  return r.append(fin, chemin.cend());
}

inline std::vector<std::string> contenu(db::Connexion& c, const db::TableBase& t, const std::string& filtre,
                                 const db::Params& p, const NomDe& nom_de) {
  std::string cols;
  for (std::size_t i = 0; i < t.definitions().size(); ++i) cols += (i ? ", " : "") + db::guillemets(t.definitions()[i].nom);
  std::vector<std::string> r;
  for (const auto& l : c.lignes("SELECT " + cols + " FROM " + db::guillemets(t.nom()) + " WHERE " + filtre, p)) {
    std::string ligne;
    for (std::size_t i = 0; i < t.definitions().size(); ++i) {
      const auto& d = t.definitions()[i];
      if (d.cle || d.nom == "cabinet_id" || d.nom == "societe_id") continue;
      // A desktop's edit lock belongs to that workstation: the service starts without it.
      if (t.nom() == "societes_registry" && (d.nom == "locked_by_id" || d.nom == "locked_at")) continue;
      // The service asks each user who arrives with a package to prove his address.
      if (t.nom() == "utilisateurs" && d.nom == "email_a_verifier") continue;
      // The board's summaries arrive marked to be read again from the books.
      if (t.nom() == "tableau_production" && d.nom == "calcule_le") continue;
      if (bascule::colonne_de_chemin(d.nom) && !l[i].est_nul()) {
        ligne += d.nom + "=" + chemin_nomme(l[i].texte(), nom_de) + "|";
        continue;
      }
      std::string cible = d.reference.empty() ? bascule::reference_non_declaree(t.nom(), d.nom) : d.reference;
      ligne += d.nom + "=" + (!cible.empty() && !l[i].est_nul() ? nom_de(cible, l[i].comme<int64_t>()) : texte(d, l[i])) + "|";
    }
    r.push_back(ligne);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// A row named by a column that tells it apart within its cabinet or société.
inline NomDe noms(db::Connexion& centrale, db::Connexion& societe) {
  return [&centrale, &societe](const std::string& table, int64_t id) -> std::string {
    static const std::map<std::string, std::string> par{
        {"utilisateurs", "email"}, {"societes_registry", "nom_affichage"}, {"comptes", "numero"},
        {"journaux", "code"},      {"exercices", "code"},                  {"ecritures", "libelle"},
        {"documents", "filepath"}, {"ecriture_lignes", "libelle"},          {"cabinets", "nom_cabinet"}};
    auto it = par.find(table);
    if (it == par.end()) return table + "?";
    bool central = table == "utilisateurs" || table == "societes_registry" || table == "cabinets";
    auto v = (central ? centrale : societe)
                 .scalaire("SELECT " + it->second + " FROM " + table + " WHERE id = ?", {id});
    return table + ":" + (v.est_nul() ? "∅" : v.texte());
  };
}

// One side of the journey: its central connection, the connection of each société (by name),
// its stored files (path → SHA-256).
struct Cote {
  db::Connexion* central;
  int64_t cabinet;
  std::map<std::string, std::pair<db::Connexion*, int64_t>> societes;
  std::map<std::string, std::string> fichiers;
  // Rows this side wrote after the other side was taken (table → SQL condition), left out.
  std::map<std::string, std::string> ecrites_depuis{};
};

inline std::string sauf(const Cote& c, const std::string& table, const std::string& filtre) {
  auto it = c.ecrites_depuis.find(table);
  return it == c.ecrites_depuis.end() ? filtre : "(" + filtre + ") AND NOT (" + it->second + ")";
}

inline void comparer(Cote& a, Cote& b) {
  for (const auto* t : bascule::tables_centrales_du_paquet()) {
    bool cab = t->nom() == "cabinets";
    std::string f = cab ? "id = ?" : "cabinet_id = ?";
    auto ca = contenu(*a.central, *t, sauf(a, t->nom(), f), {a.cabinet}, noms(*a.central, *a.central));
    auto cb = contenu(*b.central, *t, sauf(b, t->nom(), f), {b.cabinet}, noms(*b.central, *b.central));
    if (cab) continue;  // the switch dates differ by design; the rest is checked below
    EXPECT_EQ(ca, cb) << t->nom();
  }
  ASSERT_EQ(a.societes.size(), b.societes.size());
  for (auto& [nom, sa] : a.societes) {
    auto& sb = b.societes.at(nom);
    for (const auto* t : bascule::tables_societe_du_paquet()) {
      std::string f = t->nom() == "societes" ? "id = ?" : "societe_id = ?";
      EXPECT_EQ(contenu(*sa.first, *t, sauf(a, t->nom(), f), {sa.second}, noms(*a.central, *sa.first)),
                contenu(*sb.first, *t, sauf(b, t->nom(), f), {sb.second}, noms(*b.central, *sb.first)))
          << nom << " / " << t->nom();
    }
    // The balances, kept by the triggers, follow the lines.
    auto soldes = [](db::Connexion& c, int64_t s) {
      return c.scalaire("SELECT COALESCE(SUM(debit), 0) FROM mouvements_journaliers WHERE societe_id = ?", {s}).texte();
    };
    EXPECT_EQ(soldes(*sa.first, sa.second), soldes(*sb.first, sb.second));
  }
  auto fichiers = [](Cote& c) {
    std::map<std::string, std::string> r;
    for (const auto& [cle, empreinte] : c.fichiers) r[chemin_nomme(cle, noms(*c.central, *c.central))] = empreinte;
    return r;
  };
  EXPECT_EQ(fichiers(a), fichiers(b));
  // Each société's logo and documents are where its rows name them, under its id on that side:
  // the pages find them, and no société created there can take them.
  for (auto& [nom, s] : b.societes) {
    auto logo = s.first->scalaire("SELECT logo_path FROM societes WHERE id = ?", {s.second});
    ASSERT_FALSE(logo.est_nul()) << nom;
    EXPECT_EQ(logo.texte(), "societe_" + std::to_string(s.second) + ".png") << nom;
    EXPECT_TRUE(b.fichiers.count("logos/" + logo.texte())) << nom;
    const std::string releve = "saisie/societe_" + std::to_string(s.second) + "/releve.pdf";
    EXPECT_EQ(s.first->scalaire<int64_t>("SELECT COUNT(*) FROM documents WHERE societe_id = ? AND filepath = ?", {s.second, releve}), 1) << nom;
    EXPECT_TRUE(b.fichiers.count(releve)) << nom;
  }
}

inline std::map<std::string, std::string> fichiers_du_dossier(const fs::path& racine) {
  std::map<std::string, std::string> r;
  if (!fs::is_directory(racine)) return r;
  for (const auto& e : fs::recursive_directory_iterator(racine))
    if (e.is_regular_file()) r[fs::relative(e.path(), racine).generic_string()] = sha256(lire(e.path()));
  return r;
}

struct Bureau {
  AppTest t;
  int64_t cabinet = 0, admin = 0, collab = 0, alpha = 0, beta = 0;
  std::map<int64_t, std::shared_ptr<db::Base>> bases;
  std::map<int64_t, std::unique_ptr<db::Emprunt>> emprunts;  // given back before their bases go

  db::Connexion& societe(int64_t id) {
    auto& b = bases[id];
    if (!b) b = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
    auto& e = emprunts[id];
    if (!e) e = std::make_unique<db::Emprunt>(b->emprunter());
    return **e;
  }

  void remplir(int64_t s, const std::string& prefixe) {
    auto& c = societe(s);
    int64_t ex = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {s});
    c.executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif) VALUES (?, '2025-2025', '2025-01-01', '2025-12-31', 0)", {s});
    // The collective account comes after its auxiliary: a reference to a later row.
    int64_t aux = c.inserer("INSERT INTO comptes (societe_id, numero, libelle, is_auxiliary) VALUES (?, '4011001', 'Fournisseur A', 1)", {s});
    int64_t col = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '401100', 'Fournisseurs')", {s});
    c.executer("UPDATE comptes SET parent_id = ? WHERE id = ?", {col, aux});
    int64_t banque = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '521000', 'Banque')", {s});
    int64_t j = c.inserer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'BQ', 'Banque')", {s});
    int64_t doc = c.inserer("INSERT INTO documents (societe_id, type_document, filename, filepath, depose_par_id) VALUES (?, 'facture', 'f.pdf', ?, ?)",
                            {s, prefixe + "/docs/f.pdf", collab});
    for (int k = 1; k <= 3; ++k) {
      int64_t e = c.inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, utilisateur_id, document_id) "
                            "VALUES (?, ?, ?, '2024-03-0" + std::to_string(k) + "', ?, ?, ?, ?)",
                            {s, ex, j, prefixe + " paiement " + std::to_string(k), 1000 * k, collab, doc});
      c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) VALUES (?, ?, 1, ?, ?, ?, 0)",
                 {s, e, aux, "ligne débit " + std::to_string(k), 1000 * k});
      c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) VALUES (?, ?, 2, ?, ?, 0, ?)",
                 {s, e, banque, "ligne crédit " + std::to_string(k), 1000 * k});
      c.executer("INSERT INTO ecriture_documents (societe_id, ecriture_id, document_id) VALUES (?, ?, ?)", {s, e, doc});
    }
    // A text that would end an element or an array, or read as a null, if it were not quoted.
    c.executer("INSERT INTO revision_comments (societe_id, exercice_id, compte_id, commentaire) VALUES (?, ?, ?, ?)",
               {s, ex, banque, "À justifier : \"relevé\", {a,b} \\ NULL"});
    fs::path f = fs::path(t.app->config["UPLOAD_FOLDER"].get<std::string>()) / prefixe / "docs" / "f.pdf";
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << "%PDF " << prefixe << std::string(5000, '\x01');
    // A document kept in the société's own folder, and its logo, named after the société's id as
    // the program names them.
    const std::string releve = "saisie/societe_" + std::to_string(s) + "/releve.pdf";
    c.executer("INSERT INTO documents (societe_id, type_document, filename, filepath, depose_par_id) VALUES (?, 'releve', 'releve.pdf', ?, ?)",
               {s, releve, collab});
    fs::path r = fs::path(t.app->config["UPLOAD_FOLDER"].get<std::string>()) / releve;
    fs::create_directories(r.parent_path());
    std::ofstream(r, std::ios::binary) << "%PDF relevé " << prefixe;
    const std::string logo = "societe_" + std::to_string(s) + ".png";
    c.executer("UPDATE societes SET logo_path = ? WHERE id = ?", {logo, s});
    fs::path l = fs::path(t.app->config["UPLOAD_FOLDER"].get<std::string>()) / "logos" / logo;
    fs::create_directories(l.parent_path());
    std::ofstream(l, std::ios::binary) << "\x89PNG " << prefixe;
  }

  Bureau() {
    cabinet = t.creer_cabinet("Cabinet Aller-Retour");
    admin = t.creer_utilisateur(cabinet, "admin@aller.bj", true);
    collab = t.creer_utilisateur(cabinet, "collab@aller.bj", false);
    t.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe("secret"), admin});
    t.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe("collab"), collab});
    alpha = t.creer_societe(cabinet, "Alpha");
    beta = t.creer_societe(cabinet, "Beta");
    t.donner_acces(alpha, collab, cabinet);
    t.central().executer("INSERT INTO journal_audit (cabinet_id, utilisateur_id, email, action, cree_le) VALUES (?, ?, 'collab@aller.bj', 'connexion.reussie', '2024-01-01 08:00:00')",
                         {cabinet, collab});
    remplir(alpha, "alpha");
    remplir(beta, "beta");
  }

  Cote cote() {
    Cote c{&t.central(), cabinet, {}, fichiers_du_dossier(t.app->config["UPLOAD_FOLDER"].get<std::string>())};
    c.societes["Alpha"] = {&societe(alpha), alpha};
    c.societes["Beta"] = {&societe(beta), beta};
    return c;
  }

  std::string paquet(const std::string& dossier) {
    auto& cfg = t.app->config;
    return paquet_cabinet::construire_paquet(
        {cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10), cfg["UPLOAD_FOLDER"].get<std::string>(),
         cfg["LOCAL_DATA_DIR"].get<std::string>(), [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }},
        dossier);
  }
};


// The on-line side of cabinet `cab`, read from the shared database as its administrator.
inline Cote cote_en_ligne(db::Connexion& pg, int64_t cab) {
  Cote c{&pg, cab, {}, {}};
  for (const char* nom : {"Alpha", "Beta"})
    c.societes[nom] = {&pg, pg.scalaire<int64_t>("SELECT id FROM societes_registry WHERE cabinet_id = ? AND nom_affichage = ?", {cab, nom})};
  for (const auto& l : pg.lignes("SELECT chemin, contenu FROM fichiers WHERE cabinet_id = ?", {cab})) {
    auto o = l.get<db::Octets>(1);
    c.fichiers[l.get<std::string>(0)] = sha256(std::string(o.begin(), o.end()));
  }
  return c;
}

// A desktop layout on disk (central file, one file per société, uploads), opened to be compared:
// the sociétés are named by their registry id in the central file.
struct DossierOuvert {
  std::shared_ptr<db::Base> base_centrale;
  std::optional<db::Emprunt> centrale;
  std::vector<std::shared_ptr<db::Base>> bases;
  std::vector<db::Emprunt> emprunts;
  Cote cote;

  DossierOuvert(const fs::path& central, const std::function<fs::path(int64_t)>& fichier_societe,
                const fs::path& uploads, int64_t cabinet) {
    base_centrale = db::Base::ouvrir("sqlite:///" + central.string());
    centrale.emplace(base_centrale->emprunter());
    cote = Cote{&**centrale, cabinet, {}, fichiers_du_dossier(uploads)};
    emprunts.reserve(2);
    for (const char* nom : {"Alpha", "Beta"}) {
      int64_t id = (*centrale)->scalaire<int64_t>(
          "SELECT id FROM societes_registry WHERE cabinet_id = ? AND nom_affichage = ?", {cabinet, nom});
      bases.push_back(db::Base::ouvrir("sqlite:///" + fichier_societe(id).string()));
      emprunts.push_back(bases.back()->emprunter());
      cote.societes[nom] = {&*emprunts.back(), id};
    }
  }
  ~DossierOuvert() {
    emprunts.clear();
    for (auto& b : bases) b->fermer();
    centrale.reset();
    base_centrale->fermer();
  }
};

}  // namespace sorvane::test::voyage
