// The session helpers both société wizards share: the first fiscal years, which of them may
// leave the list, the société carried in the session, and the partner rows of a post.
#include <gtest/gtest.h>

#include "app/routes/societes_assistant.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/web/application.hpp"

using namespace sorvane;
using namespace sorvane::routes::assistant;
using nlohmann::json;
using namespace std::chrono;

namespace {

json annee(const std::string& debut, const std::string& fin, bool actif, const std::string& code) {
  return {{"date_debut", debut}, {"date_fin", fin}, {"est_actif", actif}, {"est_cloture", false}, {"code", code}};
}

TEST(AssistantSociete, QuelsExercicesPeuventQuitterLaListe) {
  // The active year must stay, while the inactive one after it may go. A code that is not in the
  // list gives false, not an error.
  json liste = json::array({annee("2025-01-01", "2025-12-31", true, "2025"),
                            annee("2026-01-01", "2026-12-31", false, "2026")});
  EXPECT_TRUE(peut_supprimer_wizard_exercice(liste, "2026"));
  EXPECT_FALSE(peut_supprimer_wizard_exercice(liste, "2025"));
  EXPECT_FALSE(peut_supprimer_wizard_exercice(liste, "2030"));
  // Inserted in front to keep the list in date order: an inactive year before the active one may
  // go too.
  liste.insert(liste.begin(), annee("2024-01-01", "2024-12-31", false, "2024"));
  EXPECT_TRUE(peut_supprimer_wizard_exercice(liste, "2024"));
  EXPECT_FALSE(peut_supprimer_wizard_exercice(liste, "2025"));
  EXPECT_FALSE(peut_supprimer_wizard_exercice(json::array(), "2025"));
  // With no active year, even the only entry of the list may leave it.
  json sans_n = json::array({annee("2025-01-01", "2025-12-31", false, "2025")});
  EXPECT_TRUE(peut_supprimer_wizard_exercice(sans_n, "2025"));
  EXPECT_FALSE(peut_supprimer_wizard_exercice(sans_n, "2024"));
}

TEST(AssistantSociete, SocieteVirtuelleEtPremiersExercices) {
  auto s = societe_virtuelle_from_session(json::object(), json::object());
  EXPECT_EQ(s.date_creation, std::nullopt);  // an empty creation date is not today's
  // Without a closing date in the session, the year closes on 31 December.
  EXPECT_EQ(s.mois_cloture_exercice, 12);
  EXPECT_EQ(s.date_cloture_exercice, 31);
  EXPECT_EQ(societe_virtuelle_from_session({{"date_creation", "2020-03-15"}}, json::object()).date_creation,
            2020y / 3 / 15);

  struct Cas {
    std::string mois, jour, debut, fin;
    json n_plus_1;
  };
  // The second year starts the day after the first ends and runs to the next closing date. Day 31
  // in February falls back to the month's last day, the 29th in 2028. A first year ending on 15
  // June 2025 with a December closing leaves a short second year, 16 June to 31 December. The code
  // holds two years only when the dates span both.
  const std::vector<Cas> cas = {
      {"12", "31", "2025-01-01", "2025-12-31", annee("2026-01-01", "2026-12-31", false, "2026")},
      {"6", "30", "2024-07-01", "2025-06-30", annee("2025-07-01", "2026-06-30", false, "2025-2026")},
      {"2", "31", "2026-03-01", "2027-02-28", annee("2027-03-01", "2028-02-29", false, "2027-2028")},
      {"12", "31", "2025-01-01", "2025-06-15", annee("2025-06-16", "2025-12-31", false, "2025")},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.debut + " " + k.fin);
    json s2 = {{"mois_cloture", k.mois}, {"jour_cloture", k.jour}, {"exercice_n_debut", k.debut}, {"exercice_n_fin", k.fin}};
    auto liste = exercices_initiaux_session(societe_virtuelle_from_session(json::object(), s2), s2);
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0]["date_debut"], k.debut);
    EXPECT_EQ(liste[0]["date_fin"], k.fin);
    EXPECT_EQ(liste[0]["est_actif"], true);
    // Compares the whole object, so the second year must also be inactive, not closed and carry
    // the right code.
    EXPECT_EQ(liste[1], k.n_plus_1);
  }
}

TEST(AssistantSociete, AssociesLusParPosition) {
  web::Application app;
  web::Requete req;
  req.methode = "POST";
  // The second name, "+", decodes to a space, so that row is dropped. The columns must still line
  // up by position: B keeps "b" and 007, not the dropped row's 5.
  req.corps =
      "assoc_nom[]=A&assoc_nom[]=+&assoc_nom[]=B&assoc_nom[]=%20C%20&assoc_prenom[]=a&assoc_prenom[]=&"
      "assoc_prenom[]=b&assoc_prenom[]=%20c%20&assoc_parts[]=10&assoc_parts[]=5&assoc_parts[]=007&assoc_parts[]=12.5";
  req.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
  req.analyser_corps();
  web::Contexte ctx(app, req);
  auto a = collect_associes_from_form(ctx);
  ASSERT_EQ(a.size(), 3u);
  // Columns missing from the post come out as empty strings.
  EXPECT_EQ(a[0], (json{{"nom", "A"}, {"prenom", "a"}, {"qualite", ""}, {"nombre_parts", 10}, {"date_entree", ""},
                        {"date_sortie", ""}}));
  EXPECT_EQ(a[1]["nom"], "B");
  EXPECT_EQ(a[1]["nombre_parts"], 7);
  EXPECT_EQ(a[2]["nom"], "C");
  // The name is trimmed but the first name keeps its spaces.
  EXPECT_EQ(a[2]["prenom"], " c ");
  // "12.5" is not a whole number and counts as 0, whereas "007" gave 7.
  EXPECT_EQ(a[2]["nombre_parts"], 0);
  for (const std::string parts : {"-3", " 12"}) {
    web::Requete r2;
    r2.methode = "POST";
    // Encoding carries the leading space of " 12" through the form parsing, so the reader itself
    // has to turn it down.
    r2.corps = "assoc_nom[]=X&assoc_parts[]=" + web::encoder_url(parts);
    r2.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
    r2.analyser_corps();
    web::Contexte c2(app, r2);
    EXPECT_EQ(collect_associes_from_form(c2)[0]["nombre_parts"], 0) << parts;
  }
}

}  // namespace
