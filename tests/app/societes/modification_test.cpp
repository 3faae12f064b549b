// The modification wizard of a société: its steps kept in the session, the checks of each step,
// and the final post that writes everything or nothing.
#include "tests/app/societes/outils_exercices.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Adds ready-made forms for the first two steps to the fiscal-year fixture. Each test posts them
// through the same client, because the wizard keeps its progress in that client's session.
struct Modification : ExercicesTest {
  using Form = std::map<std::string, std::string>;
  // Session keys carry the société's id, so the drafts of two sociétés cannot mix: for id 7, "_s1"
  // gives "mod_7_s1".
  std::string k(const char* suffixe) { return "mod_" + std::to_string(id) + suffixe; }

  // The name and country differ from the stored card, Sika in Bénin, so a test can tell whether
  // the post was really written.
  Form etape1(const std::string& forme = "SARL", const std::string& creation = "") {
    return {{"raison_sociale", "Sika Nouvelle"}, {"forme_juridique", forme}, {"numero_dossier", "D-9"},
            {"pays", "Togo"},                   {"date_creation", creation}};
  }
  // The defaults close on 31 December, as the fixture's 2024 year does. Values are text so that a
  // test can also send "13" or "douze".
  Form etape2(const std::string& mois = "12", const std::string& jour = "31") {
    return {{"mois_cloture_exercice", mois}, {"date_cloture_exercice", jour}, {"devise", "XOF"}};
  }
  // No filter on the id is needed: the société has a file of its own.
  std::string raison_sociale() { return fichier().scalaire<std::string>("SELECT raison_sociale FROM societes"); }
  // The entry has a zero amount and no lines; its presence in an AN journal is enough to freeze
  // the closing date.
  void ecriture_an(int64_t exercice_id) {
    int64_t j = fichier().inserer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'AN', 'À Nouveaux')", {id});
    sql("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES "
        "(?, ?, ?, '2024-01-01', 'AN', 0)",
        {id, exercice_id, j});
  }
};

// Step 1 is the way in: without its session record, the later pages and the final post all
// redirect there instead of working on an incomplete draft.
TEST_F(Modification, SansEtape1LesEtapesSuivantesRamenentALEtape1) {
  for (const std::string etape : {"/modifier/etape2", "/modifier/etape3", "/modifier/finaliser"}) {
    SCOPED_TRACE(etape);
    EXPECT_TRUE(location(c.get(url(etape))).ends_with(url("/modifier")));
  }
  EXPECT_TRUE(location(c.post(url("/modifier/finaliser"))).ends_with(url("/modifier")));
  auto r = c.get(url("/modifier"));
  ASSERT_EQ(r.statut, 200);
  // With no draft, the form is filled from the stored card.
  EXPECT_TRUE(montre(r, "value=\"Bénin\""));
  EXPECT_TRUE(montre(r, "<option value=\"SARL\" selected>"));
  EXPECT_EQ(c.get("/societes/999/modifier").statut, 302);  // another société: entered first
}

TEST_F(Modification, UneSarlModifieeDeBoutEnBout) {
  int64_t a24 = annee("2024-2024");
  ajouter_annee("2025-2025", "2025-01-01", "2025-12-31");
  // This associate must be gone at the end: the list posted at step 3 replaces the stored one and
  // is not added to it.
  sql("INSERT INTO associes (societe_id, nom) VALUES (?, 'Ancien')", {id});
  ASSERT_TRUE(location(c.post(url("/modifier"), etape1("SARL", "2023-06-01"))).ends_with(url("/modifier/etape2")));
  auto s1 = session_de(c)[k("_s1")];
  // The form sends five fields but the record has thirteen, so fields that were not sent are kept
  // too. The original creation date stays empty even though a new one was typed.
  EXPECT_EQ(s1.size(), 13u);
  EXPECT_EQ(s1["logo_tmp_path"], "");
  EXPECT_EQ(s1["date_creation_orig"], "");
  // Step 1 shows what was typed, not the stored card.
  EXPECT_TRUE(montre(c.get(url("/modifier")), "Sika Nouvelle"));

  auto r = c.post(url("/modifier/etape2"), {{"mois_cloture_exercice", "06"}, {"date_cloture_exercice", "30"},
                                             {"devise", "EUR"}, {"scope_cloture", "depuis_n"},
                                             {"deplacer_premier_exercice", "1"}});
  ASSERT_TRUE(location(r).ends_with(url("/modifier/etape3")));
  // The step is stored normalised: "06" becomes "6", the "1" of the checkbox becomes true, and the
  // change of closing date is worked out by comparison with the stored one.
  EXPECT_EQ(session_de(c)[k("_s2")], (nlohmann::json{{"mois_cloture", "6"}, {"jour_cloture", "30"}, {"devise", "EUR"},
                                                      {"cloture_change", true}, {"scope_cloture", "depuis_n"},
                                                      {"deplacer_premier_exercice", true}}));
  // Spaces around the name are trimmed before storage, as the final check on "Houngbo" shows.
  r = c.post(url("/modifier/etape3"), {{"capital_social", "1 000 000,50"}, {"nombre_parts", "100"},
                                        {"assoc_nom[]", " Houngbo "}, {"assoc_parts[]", "60"}});
  ASSERT_TRUE(location(r).ends_with(url("/modifier/finaliser")));

  // The confirmation writes nothing.
  ASSERT_EQ(c.get(url("/modifier/finaliser")).statut, 200);
  EXPECT_EQ(raison_sociale(), "Sika");

  EXPECT_EQ(poster(url("/modifier/finaliser")), "Société mise à jour avec succès.");
  EXPECT_EQ(raison_sociale(), "Sika Nouvelle");
  // Money is stored in hundredths: 1 000 000,50 becomes 100000050.
  EXPECT_EQ(fichier().scalaire<int64_t>("SELECT capital_social FROM societes"), 100000050);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM societes WHERE mois_cloture_exercice = 6 AND date_cloture_exercice = 30 AND "
                   "devise = 'EUR' AND nombre_parts = 100 AND pays = 'Togo' AND date_creation = '2023-06-01'"),
            1);
  EXPECT_EQ(fichier().scalaire<std::string>("SELECT nom FROM associes"), "Houngbo");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM associes"), 1);
  // Closing moved to 30 June from N; then the first year moved back to the creation date.
  EXPECT_EQ(annees(), (std::vector<std::string>{"2023-2024 2023-06-01 2024-06-30 A", "2024-2025 2024-07-01 2025-06-30"}));
  // The registry in the central database repeats the name and the active year's code, so the final
  // post has to update both databases.
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT nom_affichage FROM societes_registry WHERE id = ?", {id}),
            "Sika Nouvelle");
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT exercice_actif_code_resume FROM societes_registry WHERE id = ?", {id}),
            "2023-2024");
  auto s = session_de(c);
  // Success clears all three step records, so the next run starts from the stored card.
  EXPECT_FALSE(s.contains(k("_s1")) || s.contains(k("_s2")) || s.contains(k("_s3")));
  (void)a24;
}

TEST_F(Modification, FormeSansAssociesVaDroitALaValidationSansAppliquerUnVieilEtape3) {
  // These stored values must survive: they differ from the 7 parts posted at step 3 below, so a
  // stale draft would show.
  sql("UPDATE societes SET capital_social = 500, nombre_parts = 5");
  sql("INSERT INTO associes (societe_id, nom) VALUES (?, 'Reste')", {id});
  // An abandoned run left a step-3 record.
  c.post(url("/modifier"), etape1());
  c.post(url("/modifier/etape2"), etape2());
  c.post(url("/modifier/etape3"), {{"capital_social", ""}, {"nombre_parts", "7"}});
  // Starting again as an EI, a form without associates, makes step 2 lead straight to the
  // confirmation. The step-3 record of the SARL run is still in the session at that point.
  c.post(url("/modifier"), etape1("EI"));
  ASSERT_TRUE(location(c.post(url("/modifier/etape2"), etape2())).ends_with(url("/modifier/finaliser")));
  EXPECT_EQ(poster(url("/modifier/finaliser")), "Société mise à jour avec succès.");
  // Still 5 parts and not 7, and the associate is still there: the old step-3 record was ignored.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM societes WHERE capital_social = 500 AND nombre_parts = 5 AND forme_juridique = 'EI'"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM associes"), 1);
}

TEST_F(Modification, ControlesDesEtapesSansRienStocker) {
  // A valid step 1 comes first; without it the posts below would be redirected before their own
  // checks run.
  c.post(url("/modifier"), etape1());
  // One refused form: the step it is posted to, its fields and the message expected on the
  // redisplayed page.
  struct Cas {
    std::string etape;
    Form form;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {"/modifier/etape2", etape2("13"), "Le mois de clôture doit être un nombre entier de 1 à 12."},
      {"/modifier/etape2", etape2("12", "0"), "Le jour de clôture doit être un nombre entier de 1 à 31."},
      {"/modifier/etape2", etape2("douze"), "Le mois de clôture doit être un nombre entier de 1 à 12."},
      {"/modifier/etape3", {{"capital_social", "abc"}}, "Capital social invalide : saisissez un montant positif (ex. 1 000 000,50)."},
      {"/modifier/etape3", {{"nombre_parts", "1,5"}}, "Nombre de parts invalide : saisissez un nombre entier."},
      {"/modifier", {{"raison_sociale", " "}}, "La raison sociale est obligatoire."},
  };
  for (const auto& k_ : cas) {
    SCOPED_TRACE(k_.message);
    auto r = c.post(url(k_.etape), k_.form);
    EXPECT_EQ(r.statut, 200);
    EXPECT_TRUE(montre(r, k_.message));
  }
  auto s = session_de(c);
  // No refused form left a record, and the blank name of the last case did not overwrite the valid
  // step 1.
  EXPECT_FALSE(s.contains(k("_s2")) || s.contains(k("_s3")));
  EXPECT_EQ(s[k("_s1")]["raison_sociale"], "Sika Nouvelle");

  // An empty capital keeps the stored one.
  sql("UPDATE societes SET capital_social = 123400");
  // Every post to step 2 was refused above, so the final post works here with steps 1 and 3 alone.
  // The stored capital, 123400 or 1 234,00, must come through unchanged.
  c.post(url("/modifier/etape3"), {{"capital_social", ""}, {"nombre_parts", ""}});
  EXPECT_EQ(poster(url("/modifier/finaliser")), "Société mise à jour avec succès.");
  EXPECT_EQ(fichier().scalaire<int64_t>("SELECT capital_social FROM societes"), 123400);
}

TEST_F(Modification, LesANouveauxFigentLaDateDeCloture) {
  int64_t a24 = annee("2024-2024");
  c.post(url("/modifier"), etape1());
  // Going on with a new closing date, then opening entries appear before the commit.
  ASSERT_TRUE(location(c.post(url("/modifier/etape2"), etape2("6", "30"))).ends_with(url("/modifier/etape3")));
  // Step 2 accepted the new date because no opening entry existed yet. Adding one now shows that
  // the final post repeats the check instead of relying on the earlier answer.
  ecriture_an(a24);
  EXPECT_EQ(poster(url("/modifier/finaliser")),
            "Impossible de modifier la date de clôture : des écritures d'À-Nouveaux existent déjà.");
  // The refusal undoes everything, including the name, which had nothing to do with the closing
  // date, in the file and in the registry alike. The draft is dropped too, so the user starts
  // again at step 1.
  EXPECT_EQ(raison_sociale(), "Sika");
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT nom_affichage FROM societes_registry WHERE id = ?", {id}), "Sika");
  EXPECT_FALSE(session_de(c).contains(k("_s1")));

  // At step 2 itself the change is refused and nothing is kept.
  c.post(url("/modifier"), etape1());
  auto r = c.post(url("/modifier/etape2"), etape2("6", "30"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Impossible de modifier la date de clôture : des écritures d'À-Nouveaux ont déjà été générées "
                        "pour cette société."));
  EXPECT_FALSE(session_de(c).contains(k("_s2")));

  // The immediate addition of the year before adds it but leaves the closing date.
  sql("UPDATE societes SET date_creation = '2010-01-01'");
  // The creation date in 2010 leaves room for a full year before 2024. The posted closing of 30
  // June is ignored because of the opening entry, so the new year is the calendar year 2023 and
  // the stored month stays 12.
  r = c.post(url("/modifier/etape2"), {{"action", "ajouter_n_moins_1"}, {"mois_cloture_exercice", "6"},
                                        {"date_cloture_exercice", "30"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "2023"));
  EXPECT_EQ(premier_de(annees()), "2023 2023-01-01 2023-12-31");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM societes WHERE mois_cloture_exercice = 12"), 1);
}

TEST_F(Modification, AjoutImmediatDeLExercicePrecedentEnregistreLaCloture) {
  sql("UPDATE societes SET date_creation = '2022-03-15'");
  c.post(url("/modifier"), etape1());
  // This action writes at once, without waiting for the final post. The added year still ends on
  // 31/12/2023, the eve of the existing one, while the posted day 30 is saved as the société's
  // closing day.
  auto r = c.post(url("/modifier/etape2"), {{"action", "ajouter_n_moins_1"}, {"mois_cloture_exercice", "12"},
                                             {"date_cloture_exercice", "30"}, {"choix_premier_exercice", "etendu"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(premier_de(annees()), "2022-2023 2022-03-15 2023-12-31");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM societes WHERE date_cloture_exercice = 30"), 1);
  // The action redisplays step 2 without completing it, so no record is kept.
  EXPECT_FALSE(session_de(c).contains(k("_s2")));
  // The first year now starts on the creation date, so a second request finds no earlier period to
  // add.
  r = c.post(url("/modifier/etape2"), {{"action", "ajouter_n_moins_1"}});
  EXPECT_TRUE(montre(r, "Impossible de calculer la période N-."));
}

TEST_F(Modification, UneDateDeCreationQuiLaisseraitDesEcrituresHorsExerciceEstRefusee) {
  int64_t a24 = annee("2024-2024");
  int64_t j = fichier().inserer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'OD', 'OD')", {id});
  sql("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES "
      "(?, ?, ?, '2024-02-01', 'x', 0)",
      {id, a24, j});
  // The entry is dated 01/02/2024. A creation date of 01/03/2024, with the first year moved to it,
  // would leave that entry before the start of its own year.
  c.post(url("/modifier"), etape1("EI", "2024-03-01"));
  auto f = etape2();
  f["deplacer_premier_exercice"] = "1";
  c.post(url("/modifier/etape2"), f);
  EXPECT_EQ(poster(url("/modifier/finaliser")),
            "Impossible : 1 écriture(s) de cet exercice sont datées avant la nouvelle date de début.");
  // The new name was valid on its own, yet it is not saved either: the final post writes all or
  // nothing.
  EXPECT_EQ(raison_sociale(), "Sika");
  EXPECT_EQ(annees(), std::vector<std::string>{"2024-2024 2024-01-01 2024-12-31 A"});
}

}  // namespace
