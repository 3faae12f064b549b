// The société file as a whole: its tables made from the declarations on both databases, the
// tables added to an existing file, the société's card, the tenant column and the deletion of
// a whole société.
#include <future>
#include <map>

#include "app/db/migrations.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/societes/migrations_societe.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

class Fichier : public FichierSociete {
protected:
  // Supplier 401 and its auxiliary account 40110001 (which names 401 as its parent): the id of
  // the auxiliary.
  int64_t auxiliaire_fournisseur() {
    auto c401 = compte("401", p, true);
    Compte aux;
    aux.numero = "40110001";
    aux.libelle = "Fournisseur A";
    EXPECT_TRUE(creer_compte(c(), p, aux).ok);
    EXPECT_TRUE(rattacher_auxiliaire(c(), p, aux, c401).ok);
    return aux.id;
  }
};
SORVANE_SUR_LES_DEUX_BASES(Fichier);

TEST_P(Fichier, ToutesLesTablesSontCreeesUneFois) {
  for (const auto* t : tables_societe()) {
    EXPECT_TRUE(c().table_existe(t->nom())) << t->nom();
    std::vector<std::string> attendues;
    for (const auto& d : t->definitions()) attendues.push_back(d.nom);
    EXPECT_EQ(c().colonnes(t->nom()), attendues) << t->nom();
  }
  EXPECT_TRUE(db::creer_tables_manquantes(c(), tables_societe()).empty());
}

TEST_P(Fichier, FicheSocieteAvecSonIdEtSesValeursParDefaut) {
  Societe s;
  s.id = 42;
  s.cabinet_id = 7;
  s.raison_sociale = "Gamma SA";
  creer_societe_fiche(c(), s);
  auto lue = db::charger<Societe>(c(), Portee::societe(42), 42);
  ASSERT_TRUE(lue);
  EXPECT_EQ(lue->pays, "Bénin");
  EXPECT_EQ(lue->devise, "XOF");
  EXPECT_EQ(lue->date_cloture_exercice, 31);
  EXPECT_EQ(lue->mois_cloture_exercice, 12);
  EXPECT_EQ(lue->couleur_bulletin, "#0d9488");
  EXPECT_FALSE(lue->logo_path);
  EXPECT_EQ(db::compter<Associe>(c(), Portee::societe(42)), 0);
  // The same id twice is refused by the key.
  EXPECT_THROW(creer_societe_fiche(c(), s), db::ErreurBase);
  Societe sans_id;
  sans_id.raison_sociale = "X";
  EXPECT_THROW(creer_societe_fiche(c(), sans_id), std::invalid_argument);
}

TEST_P(Fichier, UneLigneNePeutEtreEcriteSansSaSociete) {
  auto od = journal("OD");
  auto e = ecriture(od, {ligne(compte("601"), 1000, 0), ligne(compte("401"), 0, 1000)});
  // The tenant column is filled from the scope: the lines carry société 1.
  EXPECT_EQ(nombre("ecriture_lignes", "ecriture_id = ? AND societe_id = ?", {e.id, 1}), 2);

  EcritureLigne l = ligne(compte("512"), 1, 0);
  l.ecriture_id = e.id;
  // No société in the scope: refused before any SQL, never filed under "the first société".
  EXPECT_THROW(db::inserer(c(), Portee::cabinet(10), l), std::logic_error);
  // An unscoped write that names no société is refused by the database.
  EXPECT_THROW(db::inserer(c(), Portee::sans_filtre("test"), l), db::ErreurBase);
  // A row of another société under this scope is refused.
  l.societe_id = 2;
  EXPECT_THROW(db::inserer(c(), p, l), std::logic_error);
  EXPECT_EQ(nombre("ecriture_lignes"), 2);
}

TEST_P(Fichier, SupprimerUneSocieteNeLaisseRienDElle) {
  auto od = journal("OD");
  auto c601 = compte("601");
  const int64_t aux = auxiliaire_fournisseur();
  auto e = ecriture(od, {ligne(c601, 5000, 0), ligne(aux, 0, 5000)});
  Document d;
  d.type_document = "achat";
  d.filename = "f.pdf";
  d.filepath = "depot/societe_1/a.pdf";
  db::inserer(c(), p, d);
  e.document_id = d.id;
  mettre_a_jour_horodate(c(), p, e);
  Salarie s;
  s.nom = "Adjovi";
  s.date_entree = 2024y / 1 / 1;
  db::inserer(c(), p, s);
  BulletinPaie b;
  b.salarie_id = s.id;
  b.periode_debut = 2024y / 1 / 1;
  b.periode_fin = 2024y / 1 / 31;
  db::inserer(c(), p, b);
  ASSERT_TRUE(enregistrer_valeur_cnss(c(), p, b.id, "idr", "1000").ok);
  ASSERT_TRUE(liasse_de_l_exercice(c(), p, exercice()));
  remplacer_modules_bloques(c(), p, 5, {"stock"}, 1);
  // Société 2 has its own rows, which must stay.
  auto c2 = compte("601", p2);

  c().commencer();
  EXPECT_TRUE(supprimer_societe(c(), 1));
  c().valider();
  for (const auto* t : tables_societe()) {
    if (!t->position_tenant()) continue;  // a list shared by every société
    std::string col = t->nom() == "societes" ? "id" : "societe_id";
    EXPECT_EQ(nombre(t->nom(), col + " = ?", {1}), 0) << t->nom();
  }
  EXPECT_TRUE(db::charger<Compte>(c(), p2, c2));
  EXPECT_EQ(nombre("exercices", "societe_id = ?", {2}), 1);
  EXPECT_FALSE(supprimer_societe(c(), 1));
}

// On-line a large société goes in short transactions first: every row but what the final
// deletion removes last, its entries with their lines, slice by slice, a validated entry with the
// others, without writing its history on the way; its neighbour's rows and summaries untouched,
// even by a statement that deletes rows of both while the first one's summaries are left aside.
// Nothing is sliced on the desktop.
TEST_P(Fichier, UneSocieteSupprimeeParTranches) {
  auto od = journal("OD");
  auto c601 = compte("601");
  const int64_t aux = auxiliaire_fournisseur();
  const int64_t premiere = ecriture(od, {ligne(c601, 1000, 0), ligne(aux, 0, 1000)}).id;
  for (int i = 1; i < 3; ++i) ecriture(od, {ligne(c601, 1000 + i, 0), ligne(aux, 0, 1000 + i)});
  ecriture_simple(od, c601, aux, 500);
  auto validee = ecriture(od, {ligne(c601, 7000, 0), ligne(aux, 0, 7000)});
  const bool en_ligne = GetParam() == db::Dialecte::PostgreSQL;
  if (en_ligne) {  // on the desktop a société's file goes whole
    validee.numero_validation = 1;
    validee.date_validation = 2024y / 3 / 31;
    mettre_a_jour_horodate(c(), p, validee);
  }
  // Société 2: its own entries, lines and summaries, which must stay.
  auto c2 = compte("601", p2);
  const int64_t c2_401 = compte("401", p2);
  Journal j2;
  j2.code = "OD";
  j2.libelle = "Journal OD";
  ASSERT_TRUE(enregistrer_journal(c(), p2, j2).ok);
  std::vector<int64_t> ecritures2;
  for (int i = 0; i < 2; ++i) {
    Ecriture e = nouvelle_ecriture(j2.id);
    e.exercice_id = exercice(2);
    auto lignes = std::vector<EcritureLigne>{ligne(c2, 300 + i, 0), ligne(c2_401, 0, 300 + i)};
    ASSERT_TRUE(creer_ecriture(c(), p2, e, lignes).ok);
    ecritures2.push_back(e.id);
  }
  auto de_la_societe_2 = [&] {
    std::map<std::string, int64_t> r;
    for (const auto* t : tables_societe())
      if (t->position_tenant()) r[t->nom()] = nombre(t->nom(), (t->nom() == "societes" ? "id" : "societe_id") + std::string(" = 2"));
    return r;
  };
  const auto avant = de_la_societe_2();
  ASSERT_GT(avant.at("mouvements_journaliers"), 0);
  const int64_t historique = nombre("historique_ecritures", "societe_id = ?", {1});

  if (en_ligne) {
    // Société 1's summaries left aside, one statement deleting lines of both: société 2's follow.
    c().commencer();
    abandonner_resumes(c(), 1);
    c().executer("DELETE FROM ecriture_lignes WHERE ecriture_id IN (?, ?)", {premiere, ecritures2[0]});
    c().executer("DELETE FROM ecritures WHERE id = ?", {ecritures2[0]});
    EXPECT_EQ(ecarts_mouvements(c(), 2), std::vector<std::string>{});
    c().annuler();
  }

  // Cut short after two slices of entries (its process killed): they stay done, and the removal
  // run again goes on from the first entry left.
  int64_t avant_la_coupure = 0;
  if (en_ligne) {
    struct Coupure {};
    int tranches = 0;
    EXPECT_THROW(alleger_societe(c(), 1, 2,
                                 [&](const std::string& table, int64_t total) {
                                   avant_la_coupure = total;
                                   if (table == "ecritures" && ++tranches == 2) throw Coupure{};
                                 }),
                 Coupure);
    EXPECT_EQ(nombre("ecritures", "societe_id = ?", {1}), 5 - 2);
  }
  std::vector<int64_t> vus;
  const int64_t n = alleger_societe(c(), 1, 2, [&](const std::string&, int64_t total) { vus.push_back(total); });
  if (!en_ligne) {
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(vus.empty());
  } else {
    EXPECT_GE(avant_la_coupure + n, 8 + 5);  // the lines and the entries at least
    ASSERT_FALSE(vus.empty());
    // At most two rows a slice, or a single entry with its two lines.
    for (std::size_t i = 0; i < vus.size(); ++i) EXPECT_LE(vus[i] - (i ? vus[i - 1] : 0), 3) << i;
    EXPECT_EQ(vus.back(), n);
    EXPECT_EQ(nombre("ecriture_lignes", "societe_id = ?", {1}), 0);
    EXPECT_EQ(nombre("ecritures", "societe_id = ?", {1}), 0);
    EXPECT_EQ(nombre("historique_ecritures", "societe_id = ?", {1}), historique);
    EXPECT_EQ(de_la_societe_2(), avant);
  }
  c().commencer();
  EXPECT_TRUE(supprimer_societe(c(), 1));
  c().valider();
  for (const auto* t : tables_societe()) {
    if (!t->position_tenant()) continue;
    std::string col = t->nom() == "societes" ? "id" : "societe_id";
    EXPECT_EQ(nombre(t->nom(), col + " = ?", {1}), 0) << t->nom();
  }
  EXPECT_EQ(de_la_societe_2(), avant);
  EXPECT_EQ(ecarts_mouvements(c(), 2), std::vector<std::string>{});
}

// A file made by an older version lacks the tables declared since: binding it creates them
// and brings its version up.
TEST(FichierSocieteAncien, LesTablesAjouteesSontCreees) {
  db::test::BaseDeTest bd(db::Dialecte::SQLite);
  auto c = bd.base().emprunter();
  db::creer_tables_manquantes(*c, {&Societe::table(), &Exercice::table()});
  EXPECT_FALSE(c->table_existe("ecriture_lignes"));
  auto creees = db::creer_tables_manquantes(*c, tables_societe());
  EXPECT_EQ(creees.size(), tables_societe().size() - 2);
  EXPECT_EQ(migrer_base_societe(*c, ""), 0);
  EXPECT_EQ(db::version_schema(*c), APP_DB_VERSION_SOCIETE);
  for (const auto* t : tables_societe()) EXPECT_TRUE(c->table_existe(t->nom())) << t->nom();
}

// The first requests of a file all check its version and tables before their own work: a file up
// to date answers them without the write lock, even while a writer holds it.
TEST(FichierSocieteAJour, SOuvreSansAttendreLEcrivainEnCours) {
  db::test::BaseDeTest bd(db::Dialecte::SQLite);
  {
    auto c = bd.base().emprunter();
    db::creer_tables_manquantes(*c, tables_societe());
    migrer_base_societe(*c, "");
  }
  auto ecrivain = bd.base().emprunter();
  ecrivain->commencer();
  Societe tenue;
  tenue.id = 42;
  tenue.cabinet_id = 7;
  tenue.raison_sociale = "Tenue SA";
  creer_societe_fiche(*ecrivain, tenue);
  auto ouverture = std::async(std::launch::async, [&] {
    auto c = bd.base().emprunter();
    const int version = migrer_base_societe(*c, "");
    return std::make_pair(version, db::creer_tables_manquantes(*c, tables_societe()));
  });
  const bool sans_attendre = ouverture.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  ecrivain->valider();
  EXPECT_TRUE(sans_attendre) << "l'ouverture a attendu la fin de l'écriture en cours";
  const auto [version, creees] = ouverture.get();
  EXPECT_EQ(version, APP_DB_VERSION_SOCIETE);
  EXPECT_TRUE(creees.empty());
  EXPECT_TRUE(db::charger<Societe>(*bd.base().emprunter(), Portee::societe(42), 42)) << "l'écriture tenue est enregistrée";
}

// A file already at version 2 gains the stock lots and movements at its next migration.
TEST(FichierSocieteAncien, UnFichierDeVersionDeuxRecoitLesTablesDuStock) {
  db::test::BaseDeTest bd(db::Dialecte::SQLite);
  auto c = bd.base().emprunter();
  std::vector<const db::TableBase*> anciennes;
  for (const auto* t : tables_societe())
    if (t->nom() != "lots_stock" && t->nom() != "mouvements_stock" && t->nom() != "mouvements_stock_documents" &&
        t->nom() != "points_vente_utilisateurs")
      anciennes.push_back(t);
  db::creer_tables_manquantes(*c, anciennes);
  db::fixer_version_schema(*c, 2);
  EXPECT_EQ(migrer_base_societe(*c, ""), 2);
  for (const char* t : {"lots_stock", "mouvements_stock", "mouvements_stock_documents", "points_vente_utilisateurs"})
    EXPECT_TRUE(c->table_existe(t)) << t;
}

TEST(FicheSociete, DateDeClotureEtCodeExercice) {
  struct Cas {
    std::optional<int> jour, mois;
    int annee;
    year_month_day attendue;
  };
  for (const auto& cas : std::vector<Cas>{{std::nullopt, std::nullopt, 2025, 2025y / 12 / 31},
                                          {31, 6, 2025, 2025y / 6 / 30},
                                          {31, 2, 2024, 2024y / 2 / 29},
                                          {31, 2, 2025, 2025y / 2 / 28},
                                          {15, 9, 2025, 2025y / 9 / 15}}) {
    Societe s;
    s.date_cloture_exercice = cas.jour;
    s.mois_cloture_exercice = cas.mois;
    EXPECT_EQ(s.date_cloture(year(cas.annee)), cas.attendue);
  }
  EXPECT_EQ(code_exercice(2024y / 7 / 1, 2025y / 6 / 30), "2024-2025");
  EXPECT_EQ(code_exercice(2025y / 1 / 1, 2025y / 12 / 31), "2025");
  EXPECT_EQ(code_exercice(2025y / 3 / 1, 2025y / 12 / 31), "2025");   // a short first year
  EXPECT_EQ(code_exercice(2024y / 10 / 1, 2025y / 12 / 31), "2024-2025");  // a long one
}

TEST_P(Fichier, LotDImportLibelleEtDetachement) {
  ImportBatch b;
  b.type_import = "balance";
  db::inserer(c(), p, b);
  EXPECT_EQ(b.label(), "Balance de reprise");
  ImportBatch autre;
  autre.type_import = "inconnu";
  EXPECT_EQ(autre.label(), "inconnu");
  EXPECT_EQ(b.nb_elements, 0);

  auto od = journal("OD");
  auto e = nouvelle_ecriture(od);
  e.import_batch_id = b.id;
  std::vector<EcritureLigne> lignes{ligne(compte("601"), 100, 0), ligne(compte("401"), 0, 100)};
  ASSERT_TRUE(creer_ecriture(c(), p, e, lignes).ok);
  Compte cpt;
  cpt.numero = "411";
  cpt.libelle = "Clients";
  cpt.import_batch_id = b.id;
  ASSERT_TRUE(creer_compte(c(), p, cpt).ok);

  EXPECT_TRUE(supprimer_import_batch(c(), p, b.id));
  auto lue = db::charger<Ecriture>(c(), p, e.id);
  ASSERT_TRUE(lue);
  EXPECT_FALSE(lue->import_batch_id);
  EXPECT_FALSE(db::charger<Compte>(c(), p, cpt.id)->import_batch_id);
  EXPECT_EQ(db::compter<ImportBatch>(c(), p), 0);
  // Another société cannot reach the batch.
  ImportBatch b2;
  b2.type_import = "fec";
  db::inserer(c(), p, b2);
  EXPECT_FALSE(supprimer_import_batch(c(), p2, b2.id));
}

}  // namespace
}  // namespace sorvane::test_societe
