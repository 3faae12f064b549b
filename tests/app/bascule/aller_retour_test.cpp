// A cabinet's journey: a desktop cabinet (two sociétés, fiscal years, entries with their
// documents, review comments, users with rights) goes to the shared on-line database and comes
// back. After each leg every carried table holds the same content as the other side (ids may be
// renumbered; references still reach the same rows) and every stored file the same bytes.
#include <set>

#include "app/en_ligne/base_centrale.hpp"
#include "app/bascule/export_saas.hpp"
#include "app/bascule/import_en_ligne.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/societe.hpp"
#include "app/routes/migration.hpp"
#include "tests/app/bascule/aller_retour.hpp"
#include "tests/fixtures/en_ligne.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;

namespace {

using namespace sorvane::test::voyage;

struct AllerRetour : AvecBaseEnLigne, ::testing::Test {
  std::unique_ptr<AppTest> service;
  void SetUp() override {
    if (base.disponible()) service = std::make_unique<AppTest>(base.surcharges());
  }
};

int64_t importer_paquet(AppTest& service, const std::string& archive, const fs::path& donnees,
                        const std::function<void(const std::string&)>& avant_ecriture = {}) {
  fs::create_directories(donnees);
  paquet_cabinet::extraire(archive, donnees.string());
  return import_en_ligne::importer(
      *service.app, "sqlite:///" + (donnees / "compta_cabinet.db").string(),
      [&](int64_t id) { return (donnees / "societes" / ("societe_" + std::to_string(id) + ".db")).string(); },
      (donnees / "uploads").string(), {"admin@aller.bj", "secret"}, {}, avant_ecriture);
}

}  // namespace

TEST_F(AllerRetour, LeCabinetVaEnLigneEtRevientIdentique) {
  SORVANE_EXIGER_PG(base);
  Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_aller_");
  fs::create_directories(fs::path(travail.chemin()) / "p");
  std::string archive = bureau.paquet((fs::path(travail.chemin()) / "p").string());
  // The sociétés get on-line ids that differ from their desktop ones.
  service->central().executer("SELECT setval(pg_get_serial_sequence('societes_registry', 'id'), "
                              "GREATEST(nextval(pg_get_serial_sequence('societes_registry', 'id')), 40))");
  int64_t cab = importer_paquet(*service, archive, fs::path(travail.chemin()) / "donnees");

  // The on-line side, read as the database's administrator.
  auto& pg = service->central();
  Cote en_ligne = cote_en_ligne(pg, cab);
  Cote bureau_avant = bureau.cote();
  comparer(bureau_avant, en_ligne);
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures e JOIN societes_registry r ON r.id = e.societe_id WHERE r.cabinet_id = ?", {cab}), 6);

  // Entry numbers come along as the desktop gave them (the comparisons above hold them too).
  auto numeros = [](db::Connexion& c, int64_t societe) {
    std::vector<int64_t> r;
    for (const auto& l : c.lignes("SELECT numero FROM ecritures WHERE societe_id = ? ORDER BY numero", {societe}))
      r.push_back(l.get<int64_t>(0));
    return r;
  };
  const auto numeros_bureau = numeros(*bureau_avant.societes["Alpha"].first, bureau_avant.societes["Alpha"].second);
  ASSERT_FALSE(numeros_bureau.empty());

  // The users work there.
  int64_t alpha = en_ligne.societes["Alpha"].second;
  EXPECT_EQ(numeros(pg, alpha), numeros_bureau);
  pg.executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
              "SELECT ?, MIN(x.id), MIN(j.id), '2024-04-01', 'saisie en ligne', 700 FROM exercices x, journaux j "
              "WHERE x.societe_id = ? AND j.societe_id = ?",
              {alpha, alpha, alpha});
  // The société's next number, whatever the ids of the shared table.
  const int64_t numero_en_ligne = pg.scalaire<int64_t>("SELECT numero FROM ecritures WHERE libelle = 'saisie en ligne'");
  EXPECT_EQ(numero_en_ligne, numeros_bureau.back() + 1);

  // And back: the package written on-line holds the cabinet as it now stands.
  std::string retour = export_saas::exporter_cabinet(*service->app, cab, (fs::path(travail.chemin()) / "exports").string());
  fs::path donnees = fs::path(travail.chemin()) / "retour";
  fs::create_directories(donnees);
  paquet_cabinet::extraire(retour, donnees.string());
  EXPECT_TRUE(paquet_cabinet::verifier_admin_du_fichier((donnees / "compta_cabinet.db").string(), "admin@aller.bj", "secret"));
  auto fichier_societe = [&](int64_t id) { return donnees / "societes" / ("societe_" + std::to_string(id) + ".db"); };
  DossierOuvert revenu(donnees / "compta_cabinet.db", fichier_societe, donnees / "uploads", cab);
  auto cabinet = revenu.centrale.value()->premiere("SELECT bascule_saas_le, desactive_le FROM cabinets WHERE id = ?", {cab});
  ASSERT_TRUE(cabinet);
  EXPECT_TRUE((*cabinet)[0].est_nul() && (*cabinet)[1].est_nul());
  comparer(en_ligne, revenu.cote);
  EXPECT_EQ(revenu.emprunts[0]->scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'saisie en ligne'"), 1);
  EXPECT_EQ(revenu.emprunts[0]->scalaire<int64_t>("SELECT numero FROM ecritures WHERE libelle = 'saisie en ligne'"),
            numero_en_ligne);
}

TEST_F(AllerRetour, UnRefusOuUnePanneNeLaissentRienDansLaBasePartagee) {
  SORVANE_EXIGER_PG(base);
  Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_panne_");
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
    EXPECT_THROW(importer_paquet(*service, archive, fs::path(travail.chemin()) / ("d" + web::hex_aleatoire(3)), panne),
                 std::runtime_error);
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
  const std::set<std::string> pas_des_references{"groupe_conge_id", "emecef_moyen_paiement_id", "envoi_saas_id"};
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
