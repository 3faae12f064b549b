// A cabinet's journey: a desktop cabinet (two sociétés, fiscal years, entries with their
// documents, review comments, users with rights) goes to the shared on-line database and comes
// back. After each leg every carried table holds the same content as the other side (ids may be
// renumbered; references still reach the same rows) and every stored file the same bytes.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/base_centrale.hpp"
#include "app/bascule_tables.hpp"
#include "app/config.hpp"
#include "app/db/sql.hpp"
#include "app/export_saas.hpp"
#include "app/import_en_ligne.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/societe.hpp"
#include "app/mots_de_passe.hpp"
#include "app/paquet_cabinet.hpp"
#include "app/routes/migration.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;

namespace {

std::string sha256(const std::string& octets) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(octets.data()), octets.size(), d);
  return db::octets_vers_hex(db::Octets(d, d + sizeof d));
}

std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The content of a table's rows, every id left out, each reference replaced by a text that names
// the row it reaches (`nom_de` gives it), sorted.
using NomDe = std::function<std::string(const std::string& table, int64_t id)>;

std::string texte(const db::DefColonne& d, const db::Valeur& v) {
  if (v.est_nul()) return "∅";
  if (d.type == db::TypeColonne::Booleen) return v.comme<bool>() ? "1" : "0";
  if (d.type == db::TypeColonne::Octets) return db::octets_vers_hex(v.comme<db::Octets>());
  if (d.type == db::TypeColonne::Reel) return std::to_string(v.comme<double>());
  // PostgreSQL writes a time without its trailing zeros: the instant is what must match.
  if (d.type == db::TypeColonne::Horodatage) return db::horodatage_vers_texte(v.comme<db::Horodatage>());
  return v.texte();
}

std::vector<std::string> contenu(db::Connexion& c, const db::TableBase& t, const std::string& filtre,
                                 const db::Params& p, const NomDe& nom_de) {
  std::string cols;
  for (std::size_t i = 0; i < t.definitions().size(); ++i) cols += (i ? ", " : "") + db::guillemets(t.definitions()[i].nom);
  std::vector<std::string> r;
  for (const auto& l : c.lignes("SELECT " + cols + " FROM " + db::guillemets(t.nom()) + " WHERE " + filtre, p)) {
    std::string ligne;
    for (std::size_t i = 0; i < t.definitions().size(); ++i) {
      const auto& d = t.definitions()[i];
      if (d.cle || d.nom == "cabinet_id" || d.nom == "societe_id") continue;
      std::string cible = d.reference.empty() ? bascule::reference_non_declaree(t.nom(), d.nom) : d.reference;
      ligne += d.nom + "=" + (!cible.empty() && !l[i].est_nul() ? nom_de(cible, l[i].comme<int64_t>()) : texte(d, l[i])) + "|";
    }
    r.push_back(ligne);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// A row named by a column that tells it apart within its cabinet or société.
NomDe noms(db::Connexion& centrale, db::Connexion& societe) {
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
};

void comparer(Cote& a, Cote& b) {
  for (const auto* t : bascule::tables_centrales_du_paquet()) {
    bool cab = t->nom() == "cabinets";
    std::string f = cab ? "id = ?" : "cabinet_id = ?";
    auto ca = contenu(*a.central, *t, f, {a.cabinet}, noms(*a.central, *a.central));
    auto cb = contenu(*b.central, *t, f, {b.cabinet}, noms(*b.central, *b.central));
    if (cab) continue;  // the switch dates differ by design; the rest is checked below
    EXPECT_EQ(ca, cb) << t->nom();
  }
  ASSERT_EQ(a.societes.size(), b.societes.size());
  for (auto& [nom, sa] : a.societes) {
    auto& sb = b.societes.at(nom);
    for (const auto* t : bascule::tables_societe_du_paquet()) {
      std::string f = t->nom() == "societes" ? "id = ?" : "societe_id = ?";
      EXPECT_EQ(contenu(*sa.first, *t, f, {sa.second}, noms(*a.central, *sa.first)),
                contenu(*sb.first, *t, f, {sb.second}, noms(*b.central, *sb.first)))
          << nom << " / " << t->nom();
    }
    // The balances, kept by the triggers, follow the lines.
    auto soldes = [](db::Connexion& c, int64_t s) {
      return c.scalaire("SELECT COALESCE(SUM(debit), 0) FROM mouvements_journaliers WHERE societe_id = ?", {s}).texte();
    };
    EXPECT_EQ(soldes(*sa.first, sa.second), soldes(*sb.first, sb.second));
  }
  EXPECT_EQ(a.fichiers, b.fichiers);
}

std::map<std::string, std::string> fichiers_du_dossier(const fs::path& racine) {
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
    c.executer("INSERT INTO revision_comments (societe_id, exercice_id, compte_id, commentaire) VALUES (?, ?, ?, 'À justifier')",
               {s, ex, banque});
    fs::path f = fs::path(t.app->config["UPLOAD_FOLDER"].get<std::string>()) / prefixe / "docs" / "f.pdf";
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << "%PDF " << prefixe << std::string(5000, '\x01');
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

struct AllerRetour : AvecBaseEnLigne, ::testing::Test {
  std::unique_ptr<AppTest> service;
  void SetUp() override {
    if (base.disponible()) service = std::make_unique<AppTest>(base.surcharges());
  }
};

int64_t importer_paquet(AppTest& service, const std::string& archive, const fs::path& donnees) {
  fs::create_directories(donnees);
  paquet_cabinet::extraire(archive, donnees.string());
  return import_en_ligne::importer(
      *service.app, "sqlite:///" + (donnees / "compta_cabinet.db").string(),
      [&](int64_t id) { return (donnees / "societes" / ("societe_" + std::to_string(id) + ".db")).string(); },
      (donnees / "uploads").string(), {"admin@aller.bj", "secret"});
}

}  // namespace

TEST_F(AllerRetour, LeCabinetVaEnLigneEtRevientIdentique) {
  SORVANE_EXIGER_PG(base);
  Bureau bureau;
  paquet_cabinet::DossierTemporaire travail("test_aller_");
  fs::create_directories(fs::path(travail.chemin()) / "p");
  std::string archive = bureau.paquet((fs::path(travail.chemin()) / "p").string());
  int64_t cab = importer_paquet(*service, archive, fs::path(travail.chemin()) / "donnees");

  // The on-line side, read as the database's administrator.
  auto& pg = service->central();
  Cote en_ligne{&pg, cab, {}, {}};
  for (const char* nom : {"Alpha", "Beta"})
    en_ligne.societes[nom] = {&pg, pg.scalaire<int64_t>("SELECT id FROM societes_registry WHERE cabinet_id = ? AND nom_affichage = ?", {cab, nom})};
  for (const auto& l : pg.lignes("SELECT chemin, contenu FROM fichiers WHERE cabinet_id = ?", {cab})) {
    auto o = l.get<db::Octets>(1);
    en_ligne.fichiers[l.get<std::string>(0)] = sha256(std::string(o.begin(), o.end()));
  }
  Cote bureau_avant = bureau.cote();
  comparer(bureau_avant, en_ligne);
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures e JOIN societes_registry r ON r.id = e.societe_id WHERE r.cabinet_id = ?", {cab}), 6);

  // The users log in on-line with their e-mail and password, and work there.
  Client c(*service->app);
  auto r = c.post("/login_local", {{"email", "collab@aller.bj"}, {"password", "collab"}});
  ASSERT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  int64_t alpha = en_ligne.societes["Alpha"].second;
  pg.executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
              "SELECT ?, MIN(x.id), MIN(j.id), '2024-04-01', 'saisie en ligne', 700 FROM exercices x, journaux j "
              "WHERE x.societe_id = ? AND j.societe_id = ?",
              {alpha, alpha, alpha});

  // And back: the package written on-line holds the cabinet as it now stands.
  std::string retour = export_saas::exporter_cabinet(*service->app, cab, (fs::path(travail.chemin()) / "exports").string());
  fs::path donnees = fs::path(travail.chemin()) / "retour";
  fs::create_directories(donnees);
  paquet_cabinet::extraire(retour, donnees.string());
  EXPECT_TRUE(paquet_cabinet::verifier_admin_du_fichier((donnees / "compta_cabinet.db").string(), "admin@aller.bj", "secret"));
  auto centrale = db::Base::ouvrir("sqlite:///" + (donnees / "compta_cabinet.db").string());
  auto cc = centrale->emprunter();
  auto cabinet = cc->premiere("SELECT bascule_saas_le, desactive_le FROM cabinets WHERE id = ?", {cab});
  ASSERT_TRUE(cabinet);
  EXPECT_TRUE((*cabinet)[0].est_nul() && (*cabinet)[1].est_nul());
  Cote revenu{&*cc, cab, {}, fichiers_du_dossier(donnees / "uploads")};
  std::vector<std::shared_ptr<db::Base>> bases;
  std::vector<db::Emprunt> emprunts;
  emprunts.reserve(2);
  for (const char* nom : {"Alpha", "Beta"}) {
    int64_t id = en_ligne.societes[nom].second;
    bases.push_back(db::Base::ouvrir("sqlite:///" + (donnees / "societes" / ("societe_" + std::to_string(id) + ".db")).string()));
    emprunts.push_back(bases.back()->emprunter());
    revenu.societes[nom] = {&*emprunts.back(), id};
  }
  comparer(en_ligne, revenu);
  EXPECT_EQ(emprunts[0]->scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'saisie en ligne'"), 1);
}

TEST_F(AllerRetour, UnRefusOuUnePanneNeLaissentRienDansLaBasePartagee) {
  SORVANE_EXIGER_PG(base);
  Bureau bureau;
  paquet_cabinet::DossierTemporaire travail("test_panne_");
  fs::create_directories(fs::path(travail.chemin()) / "p");
  std::string archive = bureau.paquet((fs::path(travail.chemin()) / "p").string());
  auto& pg = service->central();
  auto empreinte = [&] {
    std::string r;
    for (const auto& t : base_centrale::tables_partagees())
      r += t.table->nom() + ":" +
           pg.scalaire("SELECT md5(COALESCE(string_agg(x::text, ',' ORDER BY x.id), '')) FROM " + db::guillemets(t.table->nom()) + " x").texte() + "\n";
    return r + pg.scalaire("SELECT md5(COALESCE(string_agg(x::text, ',' ORDER BY x.id), '')) FROM fichiers x").texte();
  };
  const std::string avant = empreinte();
  int n = 0;
  const std::string derniere_table = "table:" + bascule::tables_societe_du_paquet().back()->nom();
  for (const auto& panne : std::vector<std::function<void(const std::string&)>>{
           [&](const std::string& e) { if (e == derniere_table && ++n == 2) throw std::runtime_error("panne"); },
           [&](const std::string& e) { if (e.rfind("fichier:", 0) == 0 && ++n == 2) throw std::runtime_error("panne"); }}) {
    n = 0;
    import_en_ligne::panne_pour_tests = panne;
    EXPECT_THROW(importer_paquet(*service, archive, fs::path(travail.chemin()) / ("d" + web::hex_aleatoire(3))), std::runtime_error);
    import_en_ligne::panne_pour_tests = nullptr;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(empreinte(), avant);
  }
  // An address already taken on the service refuses the whole package.
  int64_t autre = service->creer_cabinet("Autre");
  service->creer_utilisateur(autre, "COLLAB@aller.bj");
  const std::string avec_autre = empreinte();
  EXPECT_THROW(importer_paquet(*service, archive, fs::path(travail.chemin()) / "d409"), import_en_ligne::ImportImpossible);
  EXPECT_EQ(empreinte(), avec_autre);
}

TEST(Bascule, ToutIdentifiantSansReferenceDeclareeEstConnu) {
  // Every column that names a row by its id is either a declared reference, the tenant, or in the
  // list of undeclared references: a new one would otherwise keep a desktop id on-line.
  const std::set<std::string> pas_des_references{"groupe_conge_id", "emecef_moyen_paiement_id"};
  std::vector<std::string> inconnus;
  for (const auto& liste : {bascule::tables_centrales_du_paquet(), bascule::tables_societe_du_paquet()})
    for (const auto* t : liste)
      for (const auto& d : t->definitions()) {
        if (d.cle || d.nom == "cabinet_id" || d.nom == "societe_id" || !d.reference.empty()) continue;
        if (d.nom.size() < 3 || d.nom.compare(d.nom.size() - 3, 3, "_id") != 0) continue;
        if (pas_des_references.count(d.nom) || !bascule::reference_non_declaree(t->nom(), d.nom).empty()) continue;
        inconnus.push_back(t->nom() + "." + d.nom);
      }
  EXPECT_EQ(inconnus, std::vector<std::string>{});
}
