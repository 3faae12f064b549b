// Entry writes, list queries, counts, exports and the history's search on both databases, with
// a second société whose rows must never be reached.
#include <sstream>

#include "app/db/migrations.hpp"
#include "app/db/schema.hpp"
#include "app/saisie/depot.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/saisie/liste.hpp"
#include "app/societes/migrations_societe.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using nlohmann::json;

class SaisieBases : public LivresSociete {
protected:
  std::int64_t c601 = 0, c401 = 0, od = 0;
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    c601 = compte("601");
    c401 = compte("401");
    od = journal("OD");
  }
  json corps(json lignes, const std::string& date = "2024-03-15") {
    return {{"journal_id", od}, {"date_ecriture", date}, {"lignes", lignes}};
  }
  json l(std::int64_t compte_id, json debit, json credit) {
    json x = {{"compte_id", compte_id}, {"libelle", "L"}};
    if (!debit.is_null()) x["debit"] = debit;
    if (!credit.is_null()) x["credit"] = credit;
    return x;
  }
  saisie::ResultatSaisie saisir_json(const json& b) {
    c().commencer();
    auto r = saisie::enregistrer_ecriture(c(), p, 1, b, 7);
    if (r.ok) c().valider(); else c().annuler();
    return r;
  }
  std::int64_t nb(const std::string& table) { return c().scalaire<std::int64_t>("SELECT COUNT(*) FROM " + table); }
};

TEST_P(SaisieBases, EcritureStockeeEtIdsDUneAutreSocieteRefuses) {
  auto r = saisir_json(corps({l(c601, 0.1, nullptr), l(c601, 0.2, nullptr), l(c401, nullptr, 0.3)}));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(db::charger<Ecriture>(c(), p, r.ecriture_id)->montant.centimes(), 30);
  std::int64_t ailleurs = compte("401", p2);
  Document d;
  d.type_document = "achat";
  d.filename = "f.pdf";
  d.filepath = "depot/societe_2/f.pdf";
  db::inserer(c(), p2, d);
  EXPECT_EQ(saisir_json(corps({l(c601, 1, nullptr), l(ailleurs, nullptr, 1)})).message, "Ligne 2 : compte introuvable");
  auto b = corps({l(c601, 1, nullptr), l(c401, nullptr, 1)});
  b["document_ids"] = {d.id};
  EXPECT_EQ(saisir_json(b).message, "Document introuvable");
  b.erase("document_ids");
  b["journal_id"] = journal("OD2") + 1000;
  EXPECT_EQ(saisir_json(b).message, "Journal introuvable");
  EXPECT_EQ(nb("ecritures"), 1);
  EXPECT_EQ(nb("ecriture_lignes"), 3);
  EXPECT_EQ(db::charger<Document>(c(), p2, d.id)->statut, "en_attente");
}

TEST_P(SaisieBases, ModificationEnPlaceEtPiecesDesLignesRetirees) {
  auto r = saisir_json(corps({l(c601, 10, nullptr), l(c401, nullptr, 10)}));
  auto lignes = lignes_de_ecriture(c(), p, r.ecriture_id);
  LignePieceJointe pj;
  pj.ligne_id = lignes[0].id;
  pj.ecriture_id = r.ecriture_id;
  pj.filename = "a.pdf";
  pj.filepath = "saisie/a.pdf";
  db::inserer(c(), p, pj);
  auto garde = l(c401, nullptr, 12);
  garde["id"] = lignes[1].id;
  auto e = *db::charger<Ecriture>(c(), p, r.ecriture_id);
  c().commencer();
  auto m = saisie::modifier_ecriture(c(), p, e, corps({l(c601, 12, nullptr), garde}));
  ASSERT_TRUE(m.ok) << m.message;
  c().valider();
  auto apres = lignes_de_ecriture(c(), p, r.ecriture_id);
  ASSERT_EQ(apres.size(), 2u);
  EXPECT_EQ(apres[1].id, lignes[1].id);
  EXPECT_EQ(apres[1].credit->centimes(), 1200);
  auto pj_apres = db::charger<LignePieceJointe>(c(), p, pj.id);
  EXPECT_FALSE(pj_apres->ligne_id);
  EXPECT_EQ(pj_apres->ecriture_id, r.ecriture_id);
  auto [pieces, commentaires] = saisie::compter_pieces_et_commentaires(c(), p, {r.ecriture_id, 999});
  EXPECT_EQ(pieces[r.ecriture_id], 1);
  EXPECT_TRUE(commentaires.empty());
  EXPECT_EQ(pieces.count(999), 0u);
  // Counted on the entry and on its lines alike, each kind apart.
  for (std::optional<std::int64_t> ligne : {std::optional<std::int64_t>(), std::optional(apres[0].id), std::optional(apres[1].id)}) {
    LigneCommentaire k;
    k.ecriture_id = ligne ? std::nullopt : std::optional(r.ecriture_id);
    k.ligne_id = ligne;
    k.commentaire = "vu";
    db::inserer(c(), p, k);
  }
  LignePieceJointe pj2 = pj;
  pj2.id = 0;
  pj2.ligne_id = apres[1].id;
  pj2.ecriture_id = std::nullopt;
  db::inserer(c(), p, pj2);
  std::tie(pieces, commentaires) = saisie::compter_pieces_et_commentaires(c(), p, {r.ecriture_id});
  EXPECT_EQ(pieces, (std::map<std::int64_t, std::int64_t>{{r.ecriture_id, 2}}));
  EXPECT_EQ(commentaires, (std::map<std::int64_t, std::int64_t>{{r.ecriture_id, 3}}));
}

TEST_P(SaisieBases, SelectionDeLaListeEtExportDeMilleIds) {
  std::vector<std::int64_t> ids;
  c().commencer();
  for (int i = 0; i < 40; ++i) {
    auto date = year_month_day(sys_days(2024y / 1 / 1) + days(i % 10));
    ids.push_back(saisir(od, exercice(), date, {ligne(c601, 100, 0), ligne(c401, 0, 100, 1)}).id);
  }
  c().valider();
  saisie::SelectionListe s;
  s.exercice_ids = {exercice(), exercice(2)};
  s.limite = 15;
  auto page = saisie::selectionner(c(), p, s);
  EXPECT_EQ(page.total_disponible, 40);
  ASSERT_EQ(page.ids.size(), 15u);
  // The 15 most recent (dates 9, 8, 7 … then highest ids), oldest first.
  for (std::size_t i = 1; i < page.ids.size(); ++i) {
    auto a = *db::charger<Ecriture>(c(), p, page.ids[i - 1]), b = *db::charger<Ecriture>(c(), p, page.ids[i]);
    EXPECT_TRUE(a.date_ecriture < b.date_ecriture || (a.date_ecriture == b.date_ecriture && a.id < b.id));
  }
  s.debut = 2024y / 1 / 3;
  s.fin = 2024y / 1 / 3;
  EXPECT_EQ(saisie::selectionner(c(), p, s).total_disponible, 4);

  std::vector<std::int64_t> demandes;
  for (std::int64_t k = 1; k <= 1200; ++k) demandes.push_back(k);
  auto t = saisie::table_export(c(), p, demandes);
  EXPECT_EQ(t.lignes.size(), 80u);
  EXPECT_EQ(t.groupes.back(), 39);
  EXPECT_EQ(saisie::table_export(c(), p2, demandes).lignes.size(), 0u);
}

TEST_P(SaisieBases, LaListeDePlusieursExercicesPrendLesDernieresDeTous) {
  Exercice ex23;
  ex23.societe_id = 1;
  ex23.code = "2023";
  ex23.date_debut = 2023y / 1 / 1;
  ex23.date_fin = 2023y / 12 / 31;
  db::inserer(c(), p, ex23);
  c().commencer();
  // Three days at the end of each year, four entries a day: the id decides between same dates.
  for (int i = 0; i < 12; ++i) {
    saisir(od, exercice(), year_month_day(sys_days(2024y / 1 / 1) + days(i % 3)), {ligne(c601, 100, 0), ligne(c401, 0, 100, 1)});
    saisir(od, ex23.id, year_month_day(sys_days(2023y / 12 / 29) + days(i % 3)), {ligne(c601, 100, 0), ligne(c401, 0, 100, 1)});
  }
  c().valider();
  struct Cas {
    std::vector<std::int64_t> exercices;
    std::int64_t limite;
    std::optional<year_month_day> debut, fin;
    std::int64_t total;
  };
  const std::vector<Cas> cas{
      {{exercice(), ex23.id}, 15, {}, {}, 24},
      {{ex23.id, exercice(), ex23.id}, 30, {}, {}, 24},
      {{ex23.id}, 5, {}, {}, 12},
      {{exercice(), ex23.id, exercice(2)}, 10, 2023y / 12 / 30, 2024y / 1 / 1, 12},
  };
  for (const auto& k : cas) {
    saisie::SelectionListe s;
    s.exercice_ids = k.exercices;
    s.limite = k.limite;
    s.debut = k.debut;
    s.fin = k.fin;
    auto page = saisie::selectionner(c(), p, s);
    // What one query over the société's entries gives, oldest first.
    std::string sql = "SELECT id FROM ecritures WHERE societe_id = 1 AND exercice_id IN (?, ?)";
    db::Params ps{exercice(), ex23.id};
    if (k.exercices.size() == 1) {
      sql = "SELECT id FROM ecritures WHERE societe_id = 1 AND exercice_id = ?";
      ps = {k.exercices[0]};
    }
    if (k.debut) {
      sql += " AND date_ecriture >= ? AND date_ecriture <= ?";
      ps.emplace_back(*k.debut);
      ps.emplace_back(*k.fin);
    }
    ps.emplace_back(k.limite);
    std::vector<std::int64_t> attendus;
    for (const auto& l : c().lignes(sql + " ORDER BY date_ecriture DESC, id DESC LIMIT ?", ps)) attendus.insert(attendus.begin(), l.get<std::int64_t>(0));
    EXPECT_EQ(page.total_disponible, k.total) << k.limite;
    EXPECT_EQ(page.ids, attendus) << k.limite;
  }
}

// Every page of the list, for selections of one or two years and of some days: together the pages
// give the selection once, in date order, the last page full and the first the shorter; each
// page's totals are those of the whole selection, as one query over the entries and lines gives
// them; the entries of société 2, on the same days, never count.
TEST_P(SaisieBases, LesPagesDeLaListeEtLesTotauxDeToutLaSelection) {
  const std::int64_t ex23 = exercice_de("2023", 2023y / 1 / 1, 2023y / 12 / 31);
  const std::int64_t c411 = compte("411");
  const std::int64_t od2 = [&] {
    Journal j;
    j.code = "OD";
    j.libelle = "OD";
    j.type_journal = "operations_diverses";
    db::inserer(c(), p2, j);
    return j.id;
  }();
  const std::int64_t c601_2 = compte("601", p2), c401_2 = compte("401", p2);
  c().commencer();
  for (int i = 0; i < 37; ++i) {
    const auto jour = year_month_day(sys_days(2023y / 12 / 28) + days(i % 6));
    const std::int64_t ex = jour.year() == 2023y ? ex23 : exercice();
    const std::int64_t a = 100 + i * 37;
    if (i % 5 == 4)
      saisir_simple(od, ex, jour, c601, c401, a);
    else
      saisir(od, ex, jour, {ligne(c601, a, 0), ligne(c411, 7, 0, 1), ligne(c401, 0, a + 7, 2)});
    Ecriture e;
    e.exercice_id = exercice(2);
    e.journal_id = od2;
    e.date_ecriture = year_month_day(sys_days(2024y / 1 / 1) + days(i % 3));
    e.libelle = "Autre société";
    std::vector<EcritureLigne> lignes{ligne(c601_2, 999, 0), ligne(c401_2, 0, 999, 1)};
    ASSERT_TRUE(creer_ecriture(c(), p2, e, lignes).ok);
  }
  c().valider();
  struct Cas {
    std::vector<std::int64_t> exercices;
    std::int64_t limite;
    std::optional<year_month_day> debut, fin;
  };
  for (const auto& k : std::vector<Cas>{{{exercice(), ex23}, 10, {}, {}},
                                        {{ex23}, 4, {}, {}},
                                        {{exercice(), ex23, exercice(2)}, 7, 2023y / 12 / 31, 2024y / 1 / 1},
                                        {{exercice()}, 2, 2024y / 1 / 2, {}}}) {
    const std::string nom = std::to_string(k.exercices.size()) + " année(s), " + std::to_string(k.limite) + " par page";
    std::string where = "e.societe_id = 1 AND e.exercice_id IN (?, ?)";
    db::Params ps{k.exercices[0], k.exercices.size() > 1 ? k.exercices[1] : k.exercices[0]};
    if (k.debut) {
      where += " AND e.date_ecriture >= ?";
      ps.emplace_back(*k.debut);
    }
    if (k.fin) {
      where += " AND e.date_ecriture <= ?";
      ps.emplace_back(*k.fin);
    }
    std::vector<std::int64_t> attendus;
    for (const auto& l : c().lignes("SELECT e.id FROM ecritures e WHERE " + where + " ORDER BY e.date_ecriture, e.id", ps))
      attendus.push_back(l.get<std::int64_t>(0));
    // Lines, then the two sides of the simple entries.
    auto somme = [&](const std::string& sql) { return c().scalaire<std::int64_t>(sql, ps); };
    const std::int64_t debit = somme("SELECT CAST(COALESCE(SUM(l.debit), 0) AS BIGINT) FROM ecriture_lignes l JOIN ecritures e ON "
                                     "e.id = l.ecriture_id WHERE " + where) +
                               somme("SELECT CAST(COALESCE(SUM(e.montant), 0) AS BIGINT) FROM ecritures e WHERE " + where +
                                     " AND e.compte_debit_id IS NOT NULL");
    const std::int64_t credit = somme("SELECT CAST(COALESCE(SUM(l.credit), 0) AS BIGINT) FROM ecriture_lignes l JOIN ecritures e ON "
                                      "e.id = l.ecriture_id WHERE " + where) +
                                somme("SELECT CAST(COALESCE(SUM(e.montant), 0) AS BIGINT) FROM ecritures e WHERE " + where +
                                      " AND e.compte_credit_id IS NOT NULL");
    ASSERT_GT(attendus.size(), static_cast<std::size_t>(k.limite)) << nom;
    saisie::SelectionListe s;
    s.exercice_ids = k.exercices;
    s.limite = k.limite;
    s.debut = k.debut;
    s.fin = k.fin;
    const auto derniere = saisie::selectionner(c(), p, s);
    const std::int64_t pages = (static_cast<std::int64_t>(attendus.size()) + k.limite - 1) / k.limite;
    EXPECT_EQ(derniere.pages, pages) << nom;
    EXPECT_EQ(derniere.page, pages) << nom;
    EXPECT_EQ(derniere.ids, std::vector<std::int64_t>(attendus.end() - k.limite, attendus.end())) << nom;
    std::vector<std::int64_t> vus;
    for (std::int64_t n = 1; n <= pages + 1; ++n) {
      s.page = n;
      const auto page = saisie::selectionner(c(), p, s);
      EXPECT_EQ(page.page, std::min(n, pages)) << nom << ", page " << n;
      EXPECT_EQ(page.total_disponible, static_cast<std::int64_t>(attendus.size())) << nom << ", page " << n;
      EXPECT_EQ(page.total_debit.centimes(), debit) << nom << ", page " << n;
      EXPECT_EQ(page.total_credit.centimes(), credit) << nom << ", page " << n;
      if (n > pages) {
        EXPECT_EQ(page.ids, derniere.ids) << nom;
        continue;
      }
      const std::int64_t taille = n == 1 ? static_cast<std::int64_t>(attendus.size()) - (pages - 1) * k.limite : k.limite;
      EXPECT_EQ(static_cast<std::int64_t>(page.ids.size()), taille)
          << nom << ", page " << n;
      vus.insert(vus.end(), page.ids.begin(), page.ids.end());
    }
    EXPECT_EQ(vus, attendus) << nom;
  }
}

TEST_P(SaisieBases, LaRechercheDeLHistoriquePrendLesJokersALaLettre) {
  for (const char* nom : {"Facture_100%.pdf", "FactureX100Y.pdf", "dos\\sier.pdf", "autre.pdf"}) {
    Document d;
    d.type_document = "achat";
    d.filename = nom;
    d.filepath = std::string("depot/societe_1/") + nom;
    d.created_at = Horodatage(sys_days(2024y / 3 / 15)) + std::chrono::hours(23) + std::chrono::minutes(59);
    db::inserer(c(), p, d);
  }
  auto noms = [&](saisie::FiltresHistorique f) {
    std::vector<std::string> r;
    for (const auto& d : saisie::documents_historique(c(), p, f)) r.push_back(d.filename);
    std::sort(r.begin(), r.end());
    return r;
  };
  saisie::FiltresHistorique f;
  f.q = "_100%";
  EXPECT_EQ(noms(f), std::vector<std::string>{"Facture_100%.pdf"});
  f.q = "FACTURE";
  EXPECT_EQ(noms(f).size(), 2u);
  f.q = "s\\s";
  EXPECT_EQ(noms(f), std::vector<std::string>{"dos\\sier.pdf"});
  f.q.clear();
  f.debut = f.fin = 2024y / 3 / 15;
  EXPECT_EQ(noms(f).size(), 4u);
  f.debut = f.fin = 2024y / 3 / 16;
  EXPECT_TRUE(noms(f).empty());
  EXPECT_TRUE(saisie::documents_historique(c(), p2, {}).empty());
}

// A day of `n` two-line entries of société 1 (a bank import's), each table filled by one statement,
// in its fiscal year or in `annee`.
class JourCharge : public SaisieBases {
protected:
  void jour_charge(int n, const std::string& date, std::int64_t annee = 0) {
    const std::string jour = GetParam() == db::Dialecte::PostgreSQL ? "DATE '" + date + "'" : "'" + date + "'";
    c().executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") "
                 "SELECT 1, " + std::to_string(annee ? annee : exercice()) + ", " + std::to_string(od) + ", " + jour +
                 ", 'Relevé', 100 FROM n");
    c().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                 "SELECT 1, e.id, k.o, CASE k.o WHEN 0 THEN " + std::to_string(c601) + " ELSE " + std::to_string(c401) +
                 " END, 'L', 100 - 100 * k.o, 100 * k.o FROM ecritures e CROSS JOIN (SELECT 0 AS o UNION ALL SELECT 1) k "
                 "WHERE e.date_ecriture = " + jour + " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = e.id)");
  }
  // The fiscal year 2025 of société 1, after the fixture's.
  Exercice annee_suivante() {
    Exercice e;
    e.code = "2025-2025";
    e.date_debut = 2025y / 1 / 1;
    e.date_fin = 2025y / 12 / 31;
    db::inserer(c(), p, e);
    return e;
  }
  std::vector<std::int64_t> ids_dans_l_ordre(const std::string& condition = "1 = 1") {
    std::vector<std::int64_t> r;
    for (const auto& l : c().lignes("SELECT id FROM ecritures WHERE societe_id = 1 AND " + condition +
                                    " ORDER BY date_ecriture, id"))
      r.push_back(l.get<std::int64_t>(0));
    return r;
  }
};

// On a file migrated from a version whose account index is made again (its statistics gone while
// the others keep theirs), and on PostgreSQL once that index is made again there, no statement of
// a page of the list, by number or from its neighbour, walks the société's lines or entries: the
// lines are found by their entry.
TEST_P(JourCharge, LesLecturesDeLaListeSuiventLesEcrituresSurUneBaseMigree) {
  jour_charge(6000, "2024-03-15");
  const bool pg = GetParam() == db::Dialecte::PostgreSQL;
  const auto avant = db::oids_des_index(c());
  if (pg) {
    c().executer("DROP INDEX ix_ecriture_lignes_compte");
    db::creer_index_manquants(c(), tables_societe());
    db::analyser_index_sans_statistiques(c(), avant);
  } else {
    c().executer("ANALYZE");
    db::fixer_version_schema(c(), 18);
    EXPECT_EQ(migrer_base_societe(c(), ""), 18);
  }
  saisie::SelectionListe s;
  s.exercice_ids = {exercice()};
  s.limite = 40;
  s.page = 70;
  const auto page = saisie::selectionner(c(), p, s);
  ASSERT_EQ(page.ids.size(), 40u);
  s.page = 71;
  s.apres = page.derniere;
  auto plans = saisie::requetes_de_la_page(c(), p, s);
  s.apres.reset();
  s.page = 70;
  for (auto& r : saisie::requetes_de_la_page(c(), p, s)) plans.push_back(std::move(r));
  ASSERT_GE(plans.size(), 6u);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto& [sql, params] = plans[i];
    std::string plan;
    for (const auto& l : c().lignes((pg ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql, params))
      plan += l.get<std::string>(pg ? 0 : 3) + "\n";
    std::vector<std::string> refus{"ix_ecriture_lignes_compte", "SCAN ecriture_lignes", "Seq Scan on ecriture_lignes"};
    // The page from its neighbour's key (the first statement) goes straight to it.
    if (i == 0) refus.insert(refus.end(), {"SCAN ecritures", "Seq Scan on ecritures"});
    for (const auto& r : refus) EXPECT_EQ(plan.find(r), std::string::npos) << sql << "\n" << plan;
    if (sql.find("FROM \"ecriture_lignes\"") != std::string::npos)
      EXPECT_NE(plan.find("ix_ecriture_lignes_soldes"), std::string::npos) << sql << "\n" << plan;
  }
}

// The entry page's last entries: each year read backwards along its index of entry times, whatever
// the statistics say. SQLite is given those a sampled analysis leaves for an index made again by a
// migration: a year of a few thousand entries in the validation numbers' index, of the whole book
// in the entry times' one; PostgreSQL its own.
TEST_P(JourCharge, LesDernieresSaisiesSuiventLIndexDesSaisiesQuellesQueSoientLesStatistiques) {
  const Exercice suivant = annee_suivante();
  jour_charge(300, "2024-03-15");
  jour_charge(300, "2025-03-15", suivant.id);
  const bool pg = GetParam() == db::Dialecte::PostgreSQL;
  c().executer("ANALYZE");
  if (!pg) {
    c().executer("DELETE FROM sqlite_stat1 WHERE tbl = 'ecritures'");
    c().executer("INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES "
                 "('ecritures', 'uq_ecritures_validation', '453744 2001 2001 2001'), "
                 "('ecritures', 'ix_ecritures_saisies', '453744 453744 226872 226872 1'), "
                 "('ecritures', 'ix_ecritures_exercice', '453744 453744 226872 410 1')");
    c().executer("ANALYZE sqlite_schema");
  }
  const auto [sql, params] = saisie::requete_dernieres_saisies(GetParam(), 1, {exercice(), suivant.id}, 20);
  std::string plan;
  for (const auto& l : c().lignes((pg ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql, params))
    plan += l.get<std::string>(pg ? 0 : 3) + "\n";
  std::istringstream lignes_du_plan(plan);
  int lectures = 0;
  for (std::string l; std::getline(lignes_du_plan, l);)
    if (l.find(pg ? " on ecritures" : " ecritures ") != std::string::npos) {
      ++lectures;
      EXPECT_NE(l.find("ix_ecritures_saisies"), std::string::npos) << sql << "\n" << plan;
    }
  EXPECT_EQ(lectures, 2) << plan;
  std::vector<std::int64_t> derniers;
  for (const auto& l : c().lignes("SELECT id FROM ecritures WHERE societe_id = 1 ORDER BY created_at DESC, id DESC LIMIT 20"))
    derniers.push_back(l.get<std::int64_t>(0));
  EXPECT_EQ(saisie::dernieres_saisies(c(), 1, {exercice(), suivant.id}, 20), derniers);
}

// A page asked by its number inside a busy day, the list over two years: the page holds the
// entries its number gives, from either edge of the day; on SQLite the years' reads are merged in
// the order of their index, never sorted (each year's part of the day up to the page was). (On
// PostgreSQL a table this small is rightly read whole and sorted.)
TEST_P(JourCharge, LaPageParSonNumeroDansUnJourChargeNeTrieRien) {
  const Exercice suivant = annee_suivante();
  jour_charge(20, "2024-03-14");
  jour_charge(3000, "2024-03-15");
  jour_charge(30, "2025-02-01", suivant.id);
  c().executer("ANALYZE");
  const auto tous = ids_dans_l_ordre();
  saisie::SelectionListe s;
  s.exercice_ids = {suivant.id, exercice()};
  s.limite = 40;
  const auto pages = static_cast<int64_t>((tous.size() + 39) / 40);
  for (int64_t k : {int64_t{2}, pages / 3, pages / 2, 2 * pages / 3, pages - 1}) {
    s.page = k;
    const auto fin = tous.size() - (pages - k) * 40;
    EXPECT_EQ(saisie::selectionner(c(), p, s).ids, std::vector<std::int64_t>(tous.begin() + fin - 40, tous.begin() + fin))
        << "page " << k;
    if (GetParam() == db::Dialecte::PostgreSQL) continue;
    const auto requetes = saisie::requetes_de_la_page(c(), p, s);
    ASSERT_FALSE(requetes.empty());
    const auto& [sql, params] = requetes.front();
    std::string plan;
    for (const auto& l : c().lignes("EXPLAIN QUERY PLAN " + sql, params)) plan += l.get<std::string>(3) + "\n";
    for (const char* r : {"TEMP B-TREE", "SCAN ecritures"})
      EXPECT_EQ(plan.find(r), std::string::npos) << "page " << k << "\n" << sql << "\n" << plan;
  }
}

// A page reached from its neighbour (after the last entry of the one before, or before the first
// of the one after) holds the entries its number gives, inside a busy day as across days, the
// first page shorter, within date bounds too; a key that finds nothing gives the page by number.
TEST_P(JourCharge, LaPageDepuisSaVoisineEstCelleDeSonNumero) {
  jour_charge(9, "2024-03-14");
  jour_charge(50, "2024-03-15");
  jour_charge(10, "2024-03-16");
  struct Cas {
    std::string condition;
    std::optional<year_month_day> debut, fin;
  };
  for (const auto& cas : std::vector<Cas>{{"1 = 1", {}, {}},
                                          {"date_ecriture = '2024-03-15'", 2024y / 3 / 15, 2024y / 3 / 15}}) {
    const auto tous = ids_dans_l_ordre(cas.condition);
    saisie::SelectionListe s;
    s.exercice_ids = {exercice()};
    s.debut = cas.debut;
    s.fin = cas.fin;
    s.limite = 7;
    const auto pages = static_cast<int64_t>((tous.size() + 6) / 7);
    std::vector<saisie::PageListe> par_numero;
    for (int64_t k = 1; k <= pages; ++k) {
      s.page = k;
      par_numero.push_back(saisie::selectionner(c(), p, s));
      const auto fin = tous.size() - (pages - k) * 7;
      const std::vector<std::int64_t> attendus(tous.begin() + std::max<std::int64_t>(0, fin - 7), tous.begin() + fin);
      ASSERT_EQ(par_numero.back().ids, attendus) << cas.condition << ", page " << k;
      EXPECT_EQ(par_numero.back().premiere->id, attendus.front());
      EXPECT_EQ(par_numero.back().derniere->id, attendus.back());
    }
    for (int64_t k = 1; k <= pages; ++k) {
      s.page = k;
      if (k > 1) {
        s.apres = par_numero[k - 2].derniere;
        EXPECT_EQ(saisie::selectionner(c(), p, s).ids, par_numero[k - 1].ids) << cas.condition << ", après, page " << k;
        s.apres.reset();
      }
      if (k < pages) {
        s.avant = par_numero[k].premiere;
        EXPECT_EQ(saisie::selectionner(c(), p, s).ids, par_numero[k - 1].ids) << cas.condition << ", avant, page " << k;
        s.avant.reset();
      }
    }
    s.page = pages;
    s.apres = par_numero.back().derniere;
    EXPECT_EQ(saisie::selectionner(c(), p, s).ids, par_numero.back().ids) << cas.condition;
  }
}

SORVANE_SUR_LES_DEUX_BASES(SaisieBases);
SORVANE_SUR_LES_DEUX_BASES(JourCharge);

}  // namespace
}  // namespace sorvane::test_societe
