// Locked months and the history of the entries' changes, on both databases: a locked month
// refuses a draft on every path (pages, imports and their undo, the models the postings use,
// statements straight on the tables), the history records each changed field with its author,
// refuses to be changed, and only an administrator unlocks a month, with a reason journaled.
#include <map>
#include <regex>

#include "app/db/mapper.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "tests/app/imports/outils_imports.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using nlohmann::json;
using V = std::vector<std::string>;

const std::string REFUS_MARS =
    "La période de mars 2024 est verrouillée : aucune écriture ne peut y être ajoutée, modifiée ni supprimée.";

struct PeriodesDeuxBases : AvecBaseEnLigne, ImportsTest, ::testing::WithParamInterface<db::Dialecte> {
  int64_t c601 = 0, c401 = 0, od = 0;
  PeriodesDeuxBases()
      : ImportsTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : nlohmann::json::object()) {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
    c601 = compte("60100000", "Achats");
    c401 = compte("40100000", "Fournisseurs");
    od = journal("OD", "Opérations diverses", "operations_diverses");
  }
  db::Portee p() const { return db::Portee::societe(id); }
  int64_t nb(const std::string& table) {
    return nombre("SELECT COUNT(*) FROM " + table + " WHERE societe_id = ?", {id});
  }
  json corps(const std::string& date, int64_t centimes, json ids = json()) {
    json l1 = {{"compte_id", c601}, {"libelle", "Achat"}, {"debit", centimes / 100.0}};
    json l2 = {{"compte_id", c401}, {"libelle", "Achat"}, {"credit", centimes / 100.0}};
    if (ids.is_array()) {
      l1["id"] = ids[0];
      l2["id"] = ids[1];
    }
    return {{"societe_id", id}, {"journal_id", od}, {"date_ecriture", date}, {"libelle", "Achat"}, {"lignes", {l1, l2}}};
  }
  int64_t saisir(const std::string& date, int64_t centimes) {
    auto r = c.post_json("/api/saisie/valider", corps(date, centimes));
    auto j = json::parse(r.corps, nullptr, false);
    EXPECT_TRUE(j.value("success", false)) << r.corps;
    return j.value("ecriture_id", int64_t{0});
  }
  std::vector<int64_t> lignes(int64_t ecriture) {
    std::vector<int64_t> r;
    for (const auto& l : lignes_de_ecriture(fichier(), p(), ecriture)) r.push_back(l.id);
    return r;
  }
  web::Reponse verrouiller(Client& x, const std::string& mois) {
    return x.post(url + "/periodes-verrouillees/verrouiller", {{"mois", mois}});
  }
  web::Reponse deverrouiller(Client& x, const std::string& mois, const std::string& motif) {
    return x.post(url + "/periodes-verrouillees/deverrouiller", {{"mois", mois}, {"motif", motif}});
  }
  bool verrouille(int mois) {
    return mois_verrouille(fichier(), p(), id, std::chrono::year{2024} / mois / 1);
  }
  // A copy of entry `e` and its lines written by statements straight on the tables: their
  // triggers record it, one history row for each field set. Returns the copy's key.
  int64_t copier_par_sql(int64_t e) {
    fichier().executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, "
                       "montant, utilisateur_id, created_at, updated_at) SELECT societe_id, exercice_id, journal_id, "
                       "date_ecriture, numero_piece, libelle, montant, utilisateur_id, created_at, updated_at FROM ecritures "
                       "WHERE id = ?",
                       {e});
    const int64_t copie = nombre("SELECT MAX(id) FROM ecritures WHERE societe_id = ?", {id});
    fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, piece_2, "
                       "debit, credit, echeance, date_ecriture) SELECT societe_id, ?, ordre, compte_id, libelle, piece_1, "
                       "piece_2, debit, credit, echeance, date_ecriture FROM ecriture_lignes WHERE ecriture_id = ? ORDER BY ordre",
                       {copie, e});
    return copie;
  }
  // The stored history rows of the creation of entry `e` and of its lines.
  int64_t creations_stockees(int64_t e) {
    return nombre("SELECT COUNT(*) FROM historique_ecritures WHERE societe_id = ? AND ecriture_id = ? AND "
                  "operation = 'creation'",
                  {id, e});
  }
  // The refusal a statement straight on the tables meets (the triggers), or "" when it passes.
  std::string refus_sql(const std::string& sql, const db::Params& params) {
    try {
      fichier().executer(sql, params);
      return "";
    } catch (const db::ErreurBase& e) {
      return e.refus_periode().value_or(e.what());
    }
  }
};

TEST_P(PeriodesDeuxBases, MoisVerrouilleRefuseUnBrouillardSurChaqueChemin) {
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("10/03/2024", "OD", "60100000", "5", "") +
                                      ligne_ecriture("10/03/2024", "OD", "40100000", "", "5")),
            V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  const int64_t lot = nombre("SELECT MAX(id) FROM import_batches WHERE societe_id = ?", {id});
  const int64_t mars = saisir("2024-03-15", 10000), fevrier = saisir("2024-02-15", 10000);
  const auto lignes_mars = lignes(mars), lignes_fevrier = lignes(fevrier);
  EXPECT_EQ(verrouiller(c, "2024-03").statut, 302);
  ASSERT_TRUE(verrouille(3));
  const int64_t ecritures = nb("ecritures"), lignes_avant = nb("ecriture_lignes");

  auto message_json = [](const web::Reponse& r) { return json::parse(r.corps, nullptr, false).value("error", r.corps); };
  auto contient = [](const V& flashs, const std::string& texte) {
    for (const auto& f : flashs)
      if (f.find(texte) != std::string::npos) return true;
    return false;
  };
  // Each path a draft of March can be written by, and what it answers.
  const std::vector<std::pair<std::string, std::function<bool()>>> chemins{
      {"saisie d'une écriture", [&] { return message_json(c.post_json("/api/saisie/valider", corps("2024-03-20", 500))) == REFUS_MARS; }},
      {"modification", [&] {
         return message_json(c.post_json("/api/saisie/modifier/" + std::to_string(mars),
                                         corps("2024-03-15", 900, {lignes_mars[0], lignes_mars[1]}))) == REFUS_MARS;
       }},
      {"déplacement vers mars", [&] {
         return message_json(c.post_json("/api/saisie/modifier/" + std::to_string(fevrier),
                                         corps("2024-03-01", 10000, {lignes_fevrier[0], lignes_fevrier[1]}))) == REFUS_MARS;
       }},
      {"suppression", [&] {
         c.post(url + "/saisie/supprimer/" + std::to_string(mars));
         return contient(flashes(c), REFUS_MARS);
       }},
      {"import", [&] {
         return contient(importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("31/03/2024", "OD", "60100000", "5", "") +
                                                   ligne_ecriture("31/03/2024", "OD", "40100000", "", "5")),
                         REFUS_MARS);
       }},
      {"annulation d'import", [&] {
         c.post(url + "/imports/historique/" + std::to_string(lot) + "/supprimer");
         return contient(flashes(c), "Import non supprimé : " + REFUS_MARS);
       }},
      // The models that invoices, payslips, fixed assets and closings post through.
      {"écriture d'un module", [&] {
         Ecriture e;
         e.exercice_id = ex24;
         e.journal_id = od;
         e.date_ecriture = std::chrono::year{2024} / 3 / 31;
         e.libelle = "Facture";
         std::vector<EcritureLigne> l(2);
         l[0].compte_id = c601;
         l[0].debit = Montant::depuis_centimes(100);
         l[1].compte_id = c401;
         l[1].credit = Montant::depuis_centimes(100);
         l[0].libelle = l[1].libelle = "Facture";
         try {
           creer_ecriture(fichier(), p(), e, l);
         } catch (const db::ErreurBase& x) {
           return x.refus_periode() == REFUS_MARS;
         }
         return false;
       }},
      {"ligne changée", [&] { return refus_sql("UPDATE ecriture_lignes SET debit = 1 WHERE id = ?", {lignes_mars[0]}) == REFUS_MARS; }},
      {"ligne supprimée", [&] { return refus_sql("DELETE FROM ecriture_lignes WHERE id = ?", {lignes_mars[0]}) == REFUS_MARS; }},
      {"ligne déplacée vers mars", [&] {
         return refus_sql("UPDATE ecriture_lignes SET ecriture_id = ? WHERE id = ?", {mars, lignes_fevrier[0]}) == REFUS_MARS;
       }},
      {"écriture redatée hors de mars", [&] {
         return refus_sql("UPDATE ecritures SET date_ecriture = ? WHERE id = ?", {std::string("2024-02-01"), mars}) == REFUS_MARS;
       }},
  };
  for (const auto& [chemin, refuse] : chemins) EXPECT_TRUE(refuse()) << chemin;
  EXPECT_EQ(nb("ecritures"), ecritures);
  EXPECT_EQ(nb("ecriture_lignes"), lignes_avant);
  // Lettering is no change of the entry: it stays open in a locked month.
  EXPECT_EQ(refus_sql("UPDATE ecriture_lignes SET lettrage = 'A' WHERE id = ?", {lignes_mars[1]}), "");
  // February stays open.
  EXPECT_EQ(refus_sql("UPDATE ecriture_lignes SET libelle = 'Février' WHERE id = ?", {lignes_fevrier[0]}), "");
}

// On-line an entry's save checks its month itself, under the société's numbering lock, where the
// row triggers of its entry and lines stand aside: a month locked after the entry's checks is
// refused as the triggers refuse it, and once a save is done they guard the transaction's next
// statements again.
// The save function belongs to the on-line database alone: this test runs there only.
struct PeriodesEnLigne : PeriodesDeuxBases {};

TEST_P(PeriodesEnLigne, LaSauvegardeEnLigneVerifieElleMemeSonMois) {
  const int64_t mars = saisir("2024-03-15", 10000);
  EXPECT_EQ(verrouiller(c, "2024-03").statut, 302);
  ASSERT_TRUE(verrouille(3));
  const int64_t ecritures = nb("ecritures"), lignes_avant = nb("ecriture_lignes");
  auto& f = fichier();
  // The entry API's call for a balanced entry of that day, its checks passed before, in the
  // transaction of a request of the société's cabinet.
  auto sauver = [&](std::chrono::year_month_day jour) {
    f.executer("SELECT set_config('sorvane.cabinet_id', ?, true), set_config('sorvane.societe_id', ?, true)",
               {std::to_string(cabinet), std::to_string(id)});
    Ecriture e;
    e.societe_id = id;
    e.exercice_id = ex24;
    e.journal_id = od;
    e.date_ecriture = jour;
    e.libelle = "Achat";
    e.id = premier_de(db::reserver_cles(f, Ecriture::table(), 1));
    std::vector<EcritureLigne> l(2);
    for (auto& x : l) {
      x.societe_id = id;
      x.ecriture_id = e.id;
      x.libelle = "Achat";
    }
    l[0].compte_id = c601;
    l[0].debit = Montant::depuis_centimes(500);
    l[1].compte_id = c401;
    l[1].credit = Montant::depuis_centimes(500);
    l[1].ordre = 1;
    auto appel = saisie::appel_enregistrement(f, p(), e, l, {});
    return f.scalaire<int64_t>(appel.sql, appel.params);
  };
  f.commencer();
  try {
    sauver(std::chrono::year{2024} / 3 / 20);
    ADD_FAILURE() << "écriture enregistrée dans un mois verrouillé";
  } catch (const db::ErreurBase& e) {
    EXPECT_EQ(e.refus_periode().value_or(e.what()), REFUS_MARS);
  }
  f.annuler();
  EXPECT_EQ(nb("ecritures"), ecritures);
  EXPECT_EQ(nb("ecriture_lignes"), lignes_avant);
  // February is open; after its save a line added to March in the same transaction is refused.
  f.commencer();
  EXPECT_GT(sauver(std::chrono::year{2024} / 2 / 20), 0);
  EXPECT_EQ(refus_sql("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit, ordre) "
                      "VALUES (?, ?, ?, 'Ajout', 1, 0, 9)",
                      {id, mars, c601}),
            REFUS_MARS);
  f.annuler();
  EXPECT_EQ(nb("ecritures"), ecritures);
}

TEST_P(PeriodesDeuxBases, HistoriqueDUneLigneModifieeAvecSonAuteur) {
  const int64_t e = saisir("2024-03-15", 10000);
  const auto ids = lignes(e);
  auto r = c.post_json("/api/saisie/modifier/" + std::to_string(e), corps("2024-03-15", 123456, {ids[0], ids[1]}));
  ASSERT_TRUE(json::parse(r.corps, nullptr, false).value("success", false)) << r.corps;
  auto h = historique_de_ecriture(fichier(), p(), e);
  auto modifie = [&](int64_t ligne, const std::string& champ) -> const HistoriqueEcriture* {
    for (const auto& x : h)
      if (x.operation == "modification" && x.ligne_id == ligne && x.champ == champ) return &x;
    return nullptr;
  };
  const auto* debit = modifie(ids[0], "debit");
  ASSERT_NE(debit, nullptr);
  EXPECT_EQ(debit->avant, "10000");
  EXPECT_EQ(debit->apres, "123456");
  EXPECT_EQ(debit->utilisateur_id, admin);
  ASSERT_NE(modifie(ids[1], "credit"), nullptr);
  EXPECT_EQ(modifie(ids[0], "libelle"), nullptr);  // unchanged fields write nothing
  const int64_t creations = std::count_if(h.begin(), h.end(), [](const auto& x) { return x.operation == "creation"; });
  EXPECT_GT(creations, 0);
  // The entry's page shows the change the house way; the review's consultation says since when.
  auto page = c.get(url + "/ecritures/" + std::to_string(e) + "/historique");
  EXPECT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("100,00"), std::string::npos);
  EXPECT_NE(page.corps.find("1\u00a0234,56"), std::string::npos) << page.corps;
  EXPECT_EQ(dernieres_modifications(fichier(), p(), {e}).size(), 1u);
  auto consultation = c.get(url + "/revision/consultation/" + std::to_string(c601));
  EXPECT_EQ(consultation.statut, 200);
  EXPECT_NE(consultation.corps.find("modifiée après le"), std::string::npos);
  // No statement changes the history.
  EXPECT_THROW(fichier().executer("UPDATE historique_ecritures SET avant = 'x' WHERE societe_id = ?", {id}), db::ErreurBase);
  EXPECT_THROW(fichier().executer("DELETE FROM historique_ecritures WHERE societe_id = ?", {id}), db::ErreurBase);
  EXPECT_EQ(historique_de_ecriture(fichier(), p(), e).size(), h.size());
  // An import is one row of the history, whatever its size.
  const int64_t avant = nb("historique_ecritures");
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("10/04/2024", "OD", "60100000", "5", "") +
                                      ligne_ecriture("10/04/2024", "OD", "40100000", "", "5")),
            V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  EXPECT_EQ(nb("historique_ecritures"), avant + 1);
}

// A save's creation of its entry and lines, and a program writer's, reads back, one row a field,
// as the triggers record that of rows inserted by statements straight on the tables (the writers
// store one row), and those still have theirs.
TEST_P(PeriodesDeuxBases, LaCreationDUneSaisieSeTraceCommeCelleDeLignesEcritesEnSql) {
  const int64_t e = saisir("2024-03-15", 10000);
  const int64_t copie = copier_par_sql(e);
  // Each creation row as "line's rank (-1: the entry) field before after", the entry's key as "E".
  auto creations = [&](int64_t ecriture, std::optional<int64_t> auteur) {
    const auto ls = lignes(ecriture);
    std::vector<std::string> r;
    for (const auto& h : historique_de_ecriture(fichier(), p(), ecriture)) {
      if (h.operation != "creation") continue;
      if (auteur) EXPECT_EQ(h.utilisateur_id, auteur) << h.champ.value_or("");
      const auto rang = h.ligne_id ? std::find(ls.begin(), ls.end(), *h.ligne_id) - ls.begin() : -1;
      const std::string apres = h.champ == "ecriture_id" && h.apres == std::to_string(ecriture) ? "E" : h.apres.value_or("∅");
      r.push_back(std::to_string(rang) + " " + h.champ.value_or("∅") + " " + h.avant.value_or("∅") + " " + apres);
    }
    std::sort(r.begin(), r.end());
    return r;
  };
  const auto saisie = creations(e, admin);
  for (const char* attendue : {"-1 libelle ∅ Achat", "0 ecriture_id ∅ E", "1 ecriture_id ∅ E", "1 credit ∅ 10000"})
    EXPECT_NE(std::find(saisie.begin(), saisie.end(), attendue), saisie.end()) << attendue;
  EXPECT_EQ(saisie, creations(copie, std::nullopt));
  // Texts to escape, pièces and an échéance read back the same way.
  json difficile = corps("2024-03-16", 12345);
  difficile["libelle"] = "Achat « spécial » \"cité\" \\ fin\tsuite €, TVA 18 % %s";
  difficile["lignes"][0]["libelle"] = difficile["libelle"];
  difficile["lignes"][0]["piece_1"] = "F-1\"\\";
  difficile["lignes"][1]["piece_2"] = "é";
  difficile["lignes"][1]["echeance"] = "2024-04-30";
  const auto r = c.post_json("/api/saisie/valider", difficile);
  const int64_t e2 = json::parse(r.corps, nullptr, false).value("ecriture_id", int64_t{0});
  ASSERT_NE(e2, 0) << r.corps;
  const auto difficiles = creations(e2, admin);
  for (const char* attendue : {"0 piece_1 ∅ F-1\"\\", "1 piece_2 ∅ é", "1 echeance ∅ 2024-04-30"})
    EXPECT_NE(std::find(difficiles.begin(), difficiles.end(), attendue), difficiles.end()) << attendue;
  EXPECT_EQ(difficiles, creations(copier_par_sql(e2), std::nullopt));
  // A program writer's entry (creer_ecriture) too, stored as one row; under a writer that set the
  // history of inserts aside it records nothing, and that writer's next inserts stay aside.
  auto ecrire = [&](bool suspendu) {
    Ecriture x = *db::charger<Ecriture>(fichier(), p(), e);
    x.id = 0;
    x.numero.reset();
    auto ls = lignes_de_ecriture(fichier(), p(), e);
    fichier().commencer();
    if (suspendu) suspendre_historique_insertions(fichier());
    EXPECT_TRUE(creer_ecriture(fichier(), p(), x, ls).ok);
    const int64_t suivante = suspendu ? copier_par_sql(e) : 0;
    fichier().valider();
    return std::pair{x.id, suivante};
  };
  const int64_t programme = ecrire(false).first;
  EXPECT_EQ(saisie, creations(programme, std::nullopt));
  EXPECT_EQ(creations_stockees(programme), 1);
  const auto [mise_a_part, suivante] = ecrire(true);
  EXPECT_EQ(creations_stockees(mise_a_part), 0);
  EXPECT_EQ(creations_stockees(suivante), 0);
}

// A program writer's creation refused inside a savepoint (its month locked), the transaction
// going on: the creation after it still stores its history row (the file's flag that set the
// history of inserts aside is not undone by the savepoint's rollback).
TEST_P(PeriodesDeuxBases, UneCreationRefuseeDansUnPointDeSauvegardeLaisseLHistoriqueALaSuivante) {
  const int64_t e = saisir("2024-03-15", 10000);
  EXPECT_EQ(verrouiller(c, "2024-04").statut, 302);
  auto creer = [&](std::chrono::year_month_day jour) {
    Ecriture x = *db::charger<Ecriture>(fichier(), p(), e);
    x.id = 0;
    x.numero.reset();
    x.date_ecriture = jour;
    auto ls = lignes_de_ecriture(fichier(), p(), e);
    for (auto& l : ls) l.date_ecriture = jour;
    EXPECT_TRUE(creer_ecriture(fichier(), p(), x, ls).ok);
    return x.id;
  };
  fichier().permettre_imbrication(true);
  fichier().commencer();
  fichier().commencer();
  EXPECT_THROW(creer(std::chrono::year{2024} / 4 / 10), db::ErreurBase);
  fichier().annuler();
  const int64_t suivante = creer(std::chrono::year{2024} / 5 / 10);
  fichier().valider();
  fichier().permettre_imbrication(false);
  EXPECT_EQ(creations_stockees(suivante), 1);
}

// The history page of a saved entry, then changed, then deleted, reads as the page of a copy of
// it written straight on the tables, whose triggers store a row for each field of its creation
// (the rows older saves stored too), though the save stored one row for its creation.
TEST_P(PeriodesDeuxBases, LaPageDHistoriqueDUneSaisieSeLitCommeCelleDesLignesParChamp) {
  const int64_t e = saisir("2024-03-15", 10000);
  EXPECT_EQ(creations_stockees(e), 1);
  const int64_t copie = copier_par_sql(e);
  const std::map<int64_t, std::vector<int64_t>> ids{{e, lignes(e)}, {copie, lignes(copie)}};
  // The page's rows as "operation | on | field | before | after": a line by its rank, the entry's
  // own key as "E"; when and who left out (the copy has no author).
  auto page = [&](int64_t ecriture) {
    auto r = c.get(url + "/ecritures/" + std::to_string(ecriture) + "/historique");
    EXPECT_EQ(r.statut, 200);
    const auto& ls = ids.at(ecriture);
    auto sans_cles = [&](std::string x) {
      for (std::size_t i = 0; i < ls.size(); ++i)
        if (x == "Ligne " + std::to_string(ls[i])) return "ligne " + std::to_string(i);
      if (x == "écriture interne " + std::to_string(ecriture)) return std::string("E");
      return x;
    };
    V rangs;
    const std::regex tr("<tr><td>[^<]*</td><td>[^<]*</td><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td>"
                        "<td>([^<]*)</td></tr>");
    for (auto it = std::sregex_iterator(r.corps.begin(), r.corps.end(), tr); it != std::sregex_iterator(); ++it)
      rangs.push_back((*it)[1].str() + " | " + sans_cles((*it)[2]) + " | " + (*it)[3].str() + " | " +
                      sans_cles((*it)[4]) + " | " + sans_cles((*it)[5]));
    return rangs;
  };
  const V creee = page(e);
  for (const char* attendu : {"Création | Écriture | Libellé | — | Achat", "Création | ligne 0 | Écriture | — | E",
                              "Création | ligne 0 | Débit | — | 100,00", "Création | ligne 1 | Crédit | — | 100,00"})
    EXPECT_NE(std::find(creee.begin(), creee.end(), attendu), creee.end()) << attendu;
  EXPECT_EQ(creee, page(copie));
  for (int64_t x : {e, copie}) {
    auto r = c.post_json("/api/saisie/modifier/" + std::to_string(x), corps("2024-03-16", 123456, {ids.at(x)[0], ids.at(x)[1]}));
    ASSERT_TRUE(json::parse(r.corps, nullptr, false).value("success", false)) << r.corps;
  }
  const V modifiee = page(e);
  EXPECT_NE(std::find(modifiee.begin(), modifiee.end(), "Modification | ligne 0 | Débit | 100,00 | 1\u00a0234,56"),
            modifiee.end());
  EXPECT_EQ(V(modifiee.begin(), modifiee.begin() + creee.size()), creee);  // the creation keeps its values
  EXPECT_EQ(modifiee, page(copie));
  for (int64_t x : {e, copie}) {
    EXPECT_EQ(c.post(url + "/saisie/supprimer/" + std::to_string(x)).statut, 302);
    EXPECT_FALSE(db::charger<Ecriture>(fichier(), p(), x));
  }
  const V supprimee = page(e);
  EXPECT_NE(std::find(supprimee.begin(), supprimee.end(), "Suppression | ligne 1 | Crédit | 1\u00a0234,56 | —"),
            supprimee.end());
  EXPECT_EQ(V(supprimee.begin(), supprimee.begin() + modifiee.size()), modifiee);
  EXPECT_EQ(supprimee, page(copie));
}

// The lock and the history watch the updates that name one of the entry's fields, each field alone
// as well as all of them; an update that names none (the validation's columns) records nothing.
TEST_P(PeriodesDeuxBases, ChaqueChampDeLEcritureEcritSeulEstRefuseEnMoisVerrouilleEtTrace) {
  const int64_t fevrier = saisir("2024-02-15", 10000), mars = saisir("2024-03-15", 10000);
  const int64_t achats = journal("AC", "Achats", "achats");
  EXPECT_EQ(verrouiller(c, "2024-03").statut, 302);
  // Each field, its new value for the entry of March, then for the entry of February.
  const std::vector<std::tuple<std::string, db::Valeur, db::Valeur>> champs{
      {"date_ecriture", std::string("2024-03-20"), std::string("2024-02-20")},
      {"journal_id", achats, achats},
      {"numero_piece", std::string("P2"), std::string("P2")},
      {"libelle", std::string("Autre"), std::string("Autre")},
      {"compte_debit_id", c601, c601},
      {"compte_credit_id", c401, c401},
      {"montant", int64_t{777}, int64_t{777}},
  };
  auto traces = [&](int64_t e, const std::string& champ) {
    return nombre("SELECT COUNT(*) FROM historique_ecritures WHERE societe_id = ? AND ecriture_id = ? AND champ = ? "
                  "AND operation = 'modification'",
                  {id, e, champ});
  };
  for (const auto& [champ, en_mars, en_fevrier] : champs) {
    const std::string sql = "UPDATE ecritures SET " + champ + " = ? WHERE id = ?";
    EXPECT_EQ(refus_sql(sql, {en_mars, mars}), REFUS_MARS) << champ;
    EXPECT_EQ(refus_sql(sql, {en_fevrier, fevrier}), "") << champ;
    EXPECT_EQ(traces(fevrier, champ), 1) << champ;
  }
  const int64_t avant = nb("historique_ecritures");
  EXPECT_EQ(refus_sql("UPDATE ecritures SET numero_validation = 1, date_validation = ?, empreinte = 'x' WHERE id = ?",
                      {std::string("2024-04-01"), fevrier}),
            "");
  EXPECT_EQ(nb("historique_ecritures"), avant);
}

TEST_P(PeriodesDeuxBases, SeulUnAdministrateurDeverrouilleAvecUnMotifJournalise) {
  t.donner_acces(id, collab, cabinet);
  Client collaborateur{*t.app};
  t.connecter(collaborateur, collab, id);
  EXPECT_EQ(verrouiller(collaborateur, "2024-05").statut, 302);  // locking is everyone's
  EXPECT_EQ(flashes(collaborateur), V{"Le mois de mai 2024 est verrouillé : ses écritures ne peuvent plus être ajoutées, "
                                      "modifiées ni supprimées."});
  ASSERT_TRUE(verrouille(5));
  deverrouiller(collaborateur, "2024-05", "Erreur de saisie");
  EXPECT_EQ(flashes(collaborateur), V{"Seul un administrateur du cabinet peut déverrouiller un mois."});
  EXPECT_TRUE(verrouille(5));
  deverrouiller(c, "2024-05", "  ");
  EXPECT_EQ(flashes(c), V{"Le champ « Motif » est obligatoire."});
  EXPECT_TRUE(verrouille(5));
  // What was typed goes back into the field of its month, not under the page.
  const auto refusee = c.get(url + "/periodes-verrouillees").corps;
  EXPECT_NE(refusee.find("id=\"sv-motif-2024-05\" name=\"motif\" placeholder=\"Motif (obligatoire)\" required "
                         "maxlength=\"500\" value=\"  \""),
            std::string::npos);
  EXPECT_EQ(refusee.find("Motif saisi"), std::string::npos);
  deverrouiller(c, "2024-05", "Facture oubliée, déclaration rectificative");
  EXPECT_EQ(flashes(c), V{"Le mois de mai 2024 est déverrouillé."});
  EXPECT_FALSE(verrouille(5));
  auto audit = t.central().lignes("SELECT details, utilisateur_id FROM journal_audit WHERE action = 'periode.deverrouillee'");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(audit[0].get<std::string>(0).find("Facture oubliée, déclaration rectificative"), std::string::npos);
  EXPECT_EQ(audit[0].get<int64_t>(1), admin);
  // The page lists the locked months and offers the unlocking to administrators only.
  verrouiller(c, "2024-06");
  EXPECT_NE(c.get(url + "/periodes-verrouillees").corps.find("Déverrouiller"), std::string::npos);
  const auto vue = collaborateur.get(url + "/periodes-verrouillees").corps;
  EXPECT_NE(vue.find("juin 2024"), std::string::npos);
  EXPECT_EQ(vue.find("name=\"motif\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, PeriodesDeuxBases, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         [](const auto& i) { return i.param == db::Dialecte::SQLite ? "SQLite" : "PostgreSQL"; });
INSTANTIATE_TEST_SUITE_P(Dialectes, PeriodesEnLigne, ::testing::Values(db::Dialecte::PostgreSQL),
                         [](const auto&) { return "PostgreSQL"; });

}  // namespace
