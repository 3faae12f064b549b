// Numbers typed on the fixed-asset screens, checked on the desktop files and on the shared
// database alike: French amounts and durations are taken, every refusal names the field by its
// label, keeps what was typed and writes nothing, and no duration ends in a server error.
#pragma once

#include "tests/app/immo/outils_immo.hpp"

namespace sorvane::test::saisies_immo {

using Champs = std::vector<std::pair<std::string, std::string>>;

// A complete form that both the create and the edit routes accept. Each refusal case changes one
// field of it, so the message that comes back can have one cause only.
inline Champs fiche_saisie(int64_t compte_id) {
  return {{"reference", "MAT-9"},         {"designation", "Chariot élévateur"},
          {"date_acquisition", "2024-03-15"}, {"valeur_origine", "800 000"},
          {"valeur_residuelle", "1 000,50"}, {"compte_immo_id", std::to_string(compte_id)},
          {"methode", "lineaire"},         {"duree_mois", "60"}};
}

// Works on its own copy, so a base form can serve many cases and calls can be nested. It replaces
// the value of an existing key; a key that is absent is not added and the form comes back
// unchanged.
inline Champs avec(Champs v, const std::string& cle, const std::string& valeur) {
  for (auto& [k, val] : v)
    if (k == cle) val = valeur;
  return v;
}

// Everything a refusal must leave as it was: the cards and the ledger.
inline std::string etat(ImmoTest& t) {
  std::string r;
  // Ordering by id makes two snapshots comparable as plain text, and NULL gets its own mark so
  // that it differs from an empty string. The ledger counts through its number of entries.
  for (const auto& l : t.fichier().lignes(
           "SELECT id, reference, valeur_origine, valeur_residuelle, duree, annuites_custom, date_sortie "
           "FROM immobilisations ORDER BY id"))
    for (std::size_t i = 0; i < l.taille(); ++i) r += (l.est_nul(i) ? std::string("∅") : l[i].comme<std::string>()) + "|";
  return r + std::to_string(t.nb_ecritures());
}

// Creates a card, edits it with the amounts as the page displays them, then sends every refusal to
// both forms. The order matters: the edit route needs the id of the card created first, and the
// snapshot is taken after the accepted edit.
inline void formulaires_de_fiche(ImmoTest& t) {
  // « 800 000 » and « 1 000,50 » are read the French way.
  auto r = t.poster(t.base + "/ajouter-form", fiche_saisie(t.c244));
  // Success redirects to the register, while a refusal answers 200 with the form again, so the
  // target of the redirect tells them apart.
  EXPECT_TRUE(location(r).ends_with("/immo")) << r.corps;
  EXPECT_EQ(t.flashes(t.c), std::vector<std::string>{"Immobilisation « Chariot élévateur » créée avec succès."});
  const auto f = db::premier<Immobilisation>(t.fichier(), t.p(), "reference = ?", {std::string("MAT-9")});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->valeur_origine.centimes(), 80'000'000);
  EXPECT_EQ(f->valeur_residuelle->centimes(), 100'050);
  // The form takes months and the card stores years: 60 months become 5.
  EXPECT_EQ(f->duree, 5);

  // The edit page shows the amounts the house way, and takes them back unchanged.
  const std::string page = t.base + "/" + std::to_string(f->id) + "/modifier-page";
  r = t.c.get(page);
  EXPECT_TRUE(montre(r, "value=\"800\u00A0000,00\"")) << r.corps;
  EXPECT_TRUE(montre(r, "value=\"1\u00A0000,50\""));
  const std::string modifier = t.base + "/" + std::to_string(f->id) + "/modifier-form";
  // These are the very strings the page showed, with no-break spaces between thousands, so saving
  // a form left untouched must not shift an amount.
  auto v = avec(avec(fiche_saisie(t.c244), "valeur_origine", "800\u00A0000,00"), "valeur_residuelle", "1\u00A0000,50");
  t.poster(modifier, avec(v, "designation", "Chariot"));
  EXPECT_EQ(t.flashes(t.c), std::vector<std::string>{"Immobilisation « Chariot » mise à jour."});
  EXPECT_EQ(t.lire_fiche(f->id).valeur_origine.centimes(), 80'000'000);
  EXPECT_EQ(t.lire_fiche(f->id).valeur_residuelle->centimes(), 100'050);

  // Each refusal names the field, comes back with what was typed and writes nothing, on both forms.
  const auto avant = etat(t);
  // "1e400" and "nan" are stopped at their first letter and are not read as floating-point
  // numbers. In "1.000,50" the point and the comma both count as decimal separators, hence the
  // refusal. The limit of 1 200 months is the 100 years allowed elsewhere.
  const std::pair<Champs, std::string> cas[] = {
      {avec(v, "valeur_origine", "800 000 F"),
       "Valeur d'origine : montant illisible, caractère non numérique « F » (exemple : 1 250 000,50)."},
      {avec(v, "valeur_origine", "1e400"),
       "Valeur d'origine : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
      {avec(v, "valeur_origine", "nan"),
       "Valeur d'origine : montant illisible, caractère non numérique « n » (exemple : 1 250 000,50)."},
      {avec(v, "valeur_origine", "100000000000000000000"),
       "Valeur d'origine : montant hors limites (de -9\u00A0999\u00A0999\u00A0999\u00A0999,99 à "
       "9\u00A0999\u00A0999\u00A0999\u00A0999,99)."},
      {avec(v, "valeur_origine", " "), "La valeur d'origine est obligatoire."},
      {avec(v, "valeur_residuelle", "1.000,50"),
       "Valeur résiduelle : montant illisible, plusieurs séparateurs décimaux (exemple : 1 250 000,50)."},
      {avec(v, "duree_mois", "1200000"), "Durée (mois) : durée hors limites (de 0 à 1\u00A0200)."},
      {avec(v, "duree_mois", "-12"), "Durée (mois) : durée hors limites (de 0 à 1\u00A0200)."},
      {avec(v, "duree_mois", "12,5"), "Durée (mois) : un nombre entier de mois est attendu."},
      {avec(v, "duree_mois", "douze"), "Durée (mois) : durée illisible, caractère non numérique « d » (exemple : 60)."},
  };
  for (const auto& [champs, message] : cas) {
    for (const auto& url : {t.base + "/ajouter-form", modifier}) {
      r = t.poster(url, champs);
      EXPECT_EQ(r.statut, 200) << url << " " << message;
      EXPECT_TRUE(montre(r, message)) << url << " " << message;
      for (const char* cle : {"designation", "valeur_origine", "duree_mois"}) {
        // The result of the search is used without a test: this holds because every case starts
        // from fiche_saisie, which has these three keys.
        const auto tape = std::find_if(champs.begin(), champs.end(), [&](const auto& c) { return c.first == cle; })->second;
        // The field must come back as typed, faulty text included, so that the user can correct
        // it.
        EXPECT_TRUE(montre(r, "value=\"" + tape + "\"")) << url << " " << cle << " " << message;
      }
    }
  }
  EXPECT_EQ(etat(t), avant);
  // A card not depreciated needs no months: whatever is typed there is not read.
  r = t.poster(t.base + "/ajouter-form", avec(avec(v, "methode", "non_amortissable"), "duree_mois", "1200000"));
  EXPECT_TRUE(location(r).ends_with("/immo")) << r.corps;
  t.flashes(t.c);
}

inline void fiches_par_script(ImmoTest& t) {
  const std::string k = std::to_string(t.c244);
  // The fragment is pasted as it stands into the JSON body, so it must hold complete members with
  // no comma at either end.
  auto creer = [&](const std::string& champs) {
    return nlohmann::json::parse(t.poster_json(t.base + "/ajouter", R"({"reference": "J", "designation": "J",
        "date_acquisition": "2024-05-01", "compte_immo_id": )" + k + ", " + champs + "}").corps);
  };
  // Durations are in years on this route, and 100 is the highest value accepted. "1 000,5" with a
  // single decimal means 1 000,50, that is 100 050 centimes.
  auto j = creer(R"("valeur_origine": "800 000", "valeur_residuelle": "1 000,5", "duree": 100)");
  ASSERT_EQ(j["success"], true) << j;
  const auto f = t.lire_fiche(j["id"].get<int64_t>());
  EXPECT_EQ(f.valeur_origine.centimes(), 80'000'000);
  EXPECT_EQ(f.valeur_residuelle->centimes(), 100'050);
  EXPECT_EQ(f.duree, 100);

  const auto avant = etat(t);
  // The same kind of value is tried as text and as a JSON number: "1e400" fails on its letter,
  // while the number 1e30 is read and then found out of range. A null amount counts as missing,
  // not as zero.
  const std::pair<std::string, std::string> refus[] = {
      {R"("valeur_origine": "1e400", "duree": 5)",
       "Valeur d'origine : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
      {R"("valeur_origine": 1e30, "duree": 5)",
       "Valeur d'origine : montant hors limites (de -9\u00A0999\u00A0999\u00A0999\u00A0999,99 à "
       "9\u00A0999\u00A0999\u00A0999\u00A0999,99)."},
      {R"("valeur_origine": null, "duree": 5)", "La valeur d'origine est obligatoire."},
      {R"("valeur_origine": 1, "valeur_residuelle": "abc", "duree": 5)",
       "Valeur résiduelle : montant illisible, caractère non numérique « a » (exemple : 1 250 000,50)."},
      {R"("valeur_origine": 1, "duree": 100000)", "Durée : durée hors limites (de 0 à 100)."},
      {R"("valeur_origine": 1, "duree": "-5")", "Durée : durée hors limites (de 0 à 100)."},
      {R"("valeur_origine": 1, "duree": "5,5")", "Durée : un nombre entier d'années est attendu."},
  };
  for (const auto& [champs, message] : refus) {
    j = creer(champs);
    EXPECT_EQ(j["success"], false) << champs;
    EXPECT_EQ(j["error"], message) << champs;
    // The same fragment goes to the update of the truck's card, which must give the same message;
    // the snapshot after the loop then covers both routes.
    j = nlohmann::json::parse(t.poster_json(t.base + "/" + std::to_string(t.fiche) + "/modifier",
                                            R"({"reference": "J", "designation": "J", "date_acquisition": "2024-05-01",
                                                "compte_immo_id": )" + k + ", " + champs + "}").corps);
    EXPECT_EQ(j["error"], message) << champs;
  }
  EXPECT_EQ(etat(t), avant);
}

inline void apercu_du_tableau(ImmoTest& t) {
  const std::string sid = std::to_string(t.id);
  // Refusals also answer 200 here: the outcome is in "success" and "error", so the status is
  // checked once for every call.
  auto apercu = [&](const std::string& champs) {
    const auto r = t.poster_json("/api/immo/preview-tableau", R"({"societe_id": )" + sid +
                                                                  R"(, "date_acquisition": "2024-03-15", )" + champs + "}");
    EXPECT_EQ(r.statut, 200) << champs << r.corps;
    return nlohmann::json::parse(r.corps);
  };
  auto j = apercu(R"("duree": 5, "valeur_origine": "1 000 000")");
  ASSERT_EQ(j["success"], true) << j;
  // The first-year figure of the truck's card: 1 000 000 × 292 / 1812.
  EXPECT_EQ(j["tableau"][0]["annuite"], 161147.90);
  // The longest plan still gives its schedule, either method.
  for (const char* methode : {"lineaire", "degressif"}) {
    j = apercu(R"("duree": 100, "valeur_origine": 1000000, "methode": ")" + std::string(methode) + "\"");
    EXPECT_EQ(j["success"], true) << methode << j;
  }
  // The card forms send their months as typed; they become years as the form's post makes them.
  j = apercu(R"("duree_mois": "60", "valeur_origine": "1 000 000")");
  ASSERT_EQ(j["success"], true) << j;
  // Five years starting on 15/03/2024 touch six calendar years, 2024 to 2029, with a partial one
  // at each end.
  EXPECT_EQ(j["tableau"].size(), 6u);
  EXPECT_EQ(j["tableau"][0]["annuite"], 161147.90);
  // 18 months are planned as 2 years, not cut down to 1.
  EXPECT_EQ(apercu(R"("duree_mois": "18", "valeur_origine": 1000)")["tableau"],
            apercu(R"("duree": 2, "valeur_origine": 1000)")["tableau"]);
  // While months are still empty, or when the method needs none, the preview answers with an empty
  // schedule and no error; "douze" is not even read in the second case.
  for (const char* vide : {R"("duree_mois": "")", R"("duree_mois": "douze", "methode": "non_amortissable")"}) {
    j = apercu(std::string(vide) + R"(, "valeur_origine": 1000)");
    EXPECT_EQ(j["success"], true) << vide << j;
    EXPECT_EQ(j["tableau"], nlohmann::json::array()) << vide;
  }
  // Several of these leave out the original value, yet the message names the faulty field: a bad
  // duration or residual value is reported whether or not the amount is there. A decimal point and
  // a decimal comma are refused alike in a number of years.
  const std::pair<std::string, std::string> refus[] = {
      {R"("duree": 100000, "valeur_origine": 1000000)", "Durée : durée hors limites (de 0 à 100)."},
      {R"("duree": 1000000, "valeur_origine": 1000000, "methode": "degressif")",
       "Durée : durée hors limites (de 0 à 100)."},
      {R"("duree": "5.5")", "Durée : un nombre entier d'années est attendu."},
      {R"("duree": 5, "valeur_residuelle": "1e400")",
       "Valeur résiduelle : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
      {R"("duree_mois": "12,5")", "Durée (mois) : un nombre entier de mois est attendu."},
      {R"("duree_mois": "1200000")", "Durée (mois) : durée hors limites (de 0 à 1\u00A0200)."},
  };
  for (const auto& [champs, message] : refus) {
    j = apercu(champs);
    EXPECT_EQ(j["success"], false) << champs;
    EXPECT_EQ(j["error"], message) << champs;
  }
}

// The schedule a card page carries for its script: the rows and the custom annuities by year.
inline nlohmann::json tableau_de_la_page(const web::Reponse& r) {
  const std::string debut = "<script type=\"application/json\" id=\"sv-tableau-donnees\">";
  const auto a = r.corps.find(debut);
  // Without the block the result is a JSON null. Reading its "lignes" then gives a size of 0, so
  // the callers' size assertion fails and prints the page.
  if (a == std::string::npos) return nullptr;
  const auto b = r.corps.find("</script>", a);
  // Keeps what lies between the end of the opening tag and the next closing tag.
  return nlohmann::json::parse(r.corps.substr(a + debut.size(), b - a - debut.size()));
}

// The card page, opened from the register: its schedule year by year with its custom annuities,
// no alert unless a post was refused; a disposed card's schedule stops at its disposal, read only.
inline void page_de_la_fiche(ImmoTest& t) {
  const std::string fid = std::to_string(t.fiche);
  const std::string page = t.base + "/" + fid + "/modifier-page";
  EXPECT_TRUE(montre(t.c.get(t.base), "href=\"" + page + "\""));
  // Neither page has had a post refused, so neither may show an alert.
  for (const auto& vierge : {t.c.get(page), t.c.get(t.base + "/nouvelle")}) {
    EXPECT_EQ(vierge.statut, 200);
    EXPECT_FALSE(montre(vierge, "alert-danger")) << vierge.corps;
  }
  // One year is fixed by hand before the page is read: 2024 must keep its computed annuity, 2025
  // must take the 300 000, and the last row must still end at a net value of zero.
  auto j = nlohmann::json::parse(
      t.poster_json("/api/immo/" + fid + "/tableau/valider", R"({"annuites": {"2025": "300 000"}})").corps);
  ASSERT_EQ(j["success"], true) << j;

  auto r = t.c.get(page);
  auto tableau = tableau_de_la_page(r);
  ASSERT_EQ(tableau["lignes"].size(), 6u) << r.corps;
  EXPECT_EQ(tableau["lignes"][0]["date_debut"], "15/03/2024");
  EXPECT_EQ(tableau["lignes"][0]["annuite"], 161147.90);
  EXPECT_EQ(tableau["lignes"][1]["annuite"], 300000.0);
  EXPECT_EQ(tableau["lignes"][5]["vnc"], 0.0);
  // Holds just the years fixed by hand, as text in the display format, whereas the rows carry
  // numbers.
  EXPECT_EQ(tableau["perso"], (nlohmann::json{{"2025", "300\u00A0000,00"}}));
  EXPECT_TRUE(montre(r, "Valider les annuités"));
  EXPECT_TRUE(montre(r, "<p class=\"small text-warning-emphasis\" id=\"sv-note-perso\">"));

  // A refused post comes back with its message above the stored card's schedule.
  r = t.poster(t.base + "/" + fid + "/modifier-form", avec(fiche_saisie(t.c244), "valeur_origine", "abc"));
  EXPECT_TRUE(montre(r, "<div class=\"alert alert-danger sv-erreur\">")) << r.corps;
  EXPECT_TRUE(montre(r, "Valeur d'origine : montant illisible"));
  // The whole schedule is compared: it comes from the stored card, custom annuity included, not
  // from the values just refused.
  EXPECT_EQ(tableau_de_la_page(r), tableau);

  // The disposal is saved on the card directly, without the sale route, so the page has to rely on
  // the card's own date.
  auto f = t.lire_fiche(t.fiche);
  f.date_sortie = std::chrono::year{2025} / 6 / 30;
  f.type_sortie = "autre";
  f.origine_sortie = "manuelle";
  db::mettre_a_jour(t.fichier(), t.p(), f);
  r = t.c.get(page);
  tableau = tableau_de_la_page(r);
  // 2024 in full and 2025 stopped at 30/06: the years after the disposal are gone.
  ASSERT_EQ(tableau["lignes"].size(), 2u) << r.corps;
  EXPECT_EQ(tableau["lignes"][1]["date_fin"], "30/06/2025");
  EXPECT_EQ(tableau["lignes"][1]["sortie"], true);
  EXPECT_TRUE(montre(r, "Sortie le 30/06/2025"));
  // Without this button the schedule offers no way to save annuities, which is what makes it read
  // only.
  EXPECT_FALSE(montre(r, "Valider les annuités"));
}

// Stores custom annuities, checks that refused annuities and refused sales change nothing, then
// makes one valid sale. That sale comes last, since it disposes of the card the earlier cases
// need.
inline void annuites_et_cession(ImmoTest& t) {
  const std::string api = "/api/immo/" + std::to_string(t.fiche) + "/tableau/valider";
  auto j = nlohmann::json::parse(t.poster_json(api, R"({"annuites": {"2024": "200 000,50", "2025": 300000}})").corps);
  ASSERT_EQ(j["success"], true) << j;
  EXPECT_EQ(j["tableau"][0]["annuite"], 200000.5);
  // The typed text is stored as a number: "200 000,50" becomes 200000.5, so the stored form does
  // not depend on how the amount was written.
  EXPECT_EQ(t.lire_fiche(t.fiche).annuites_custom, R"({"2024": 200000.5, "2025": 300000})");

  const auto avant = etat(t);
  // In the second case 2024 is valid and 2025 is not: nothing at all is kept, as the unchanged
  // snapshot shows. A null annuity is refused as missing and is not taken as a way to clear the
  // year.
  const std::pair<std::string, std::string> refus[] = {
      {R"({"2024": "1e400"})", "Annuité 2024 : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
      {R"({"2024": 1, "2025": -5})", "Annuité 2025 : montant hors limites (de 0,00 à 9\u00A0999\u00A0999\u00A0999\u00A0999,99)."},
      {R"({"2026": null})", "Annuité 2026 : montant manquant."},
  };
  for (const auto& [annuites, message] : refus) {
    j = nlohmann::json::parse(t.poster_json(api, R"({"annuites": )" + annuites + "}").corps);
    EXPECT_EQ(j["success"], false) << annuites;
    EXPECT_EQ(j["error"], message) << annuites;
  }
  const Champs cession[] = {avec(t.vente(), "prix_cession_ht", "9OO OOO"), avec(t.vente(), "taux_tva", "1e400"),
                            avec(t.vente(), "taux_tva", "118")};
  const std::string messages[] = {"Prix HT : montant illisible, caractère non numérique « O » (exemple : 1 250 000,50).",
                                  "TVA % : taux illisible, caractère non numérique « e » (exemple : 18 ou 3,6).",
                                  "TVA % : taux hors limites (de 0 à 100)."};
  // The two arrays go in step, one message per case. Reading the messages empties them, so a
  // leftover would show up as an extra one in the next turn.
  for (std::size_t i = 0; i < std::size(cession); ++i) {
    t.ceder(t.fiche, cession[i]);
    EXPECT_EQ(t.flashes(t.c), std::vector<std::string>{messages[i]});
  }
  // The snapshot includes the disposal date, so this also shows that the card is still there to be
  // sold below.
  EXPECT_EQ(etat(t), avant);

  // A price typed the French way is sold at that price.
  t.ceder(t.fiche, avec(avec(t.vente(), "prix_cession_ht", "1 000 000"), "taux_tva", "18,0"));
  t.flashes(t.c);
  const auto vte = t.piece("VTE-VH-01");
  ASSERT_TRUE(vte);
  // VAT is 18 % of 1 000 000, or 180 000, so the client owes 1 180 000. As debit minus credit in
  // centimes, 118 000 000 - 100 000 000 - 18 000 000 = 0: the entry balances.
  EXPECT_EQ(t.lignes(vte->id), (std::vector<std::pair<std::string, int64_t>>{
                                   {"41100000", 118'000'000}, {"82200000", -100'000'000}, {"44310000", -18'000'000}}));
}

}  // namespace sorvane::test::saisies_immo
