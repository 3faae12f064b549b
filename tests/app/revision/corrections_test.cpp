// Corrections of entries from the account ledger over HTTP: the edit dialog and its refusals in
// order, the changes of account, journal and date refused as a whole, duplication and deletion.
#include "tests/app/revision/outils_consultation.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The fixture adds nothing to its base; the separate type only gives these tests a suite name of
// their own.
struct CorrectionsCompte : ConsultationTest {};

TEST_F(CorrectionsCompte, DialogueDUneEcritureSimpleEtDeSesLignes) {
  auto s = simple("601", "401", 25000);
  // A simple entry holds its two accounts on its own row, so the dialog makes up its lines: the
  // debit comes first, the credit second, and the id is null because no line row stands behind
  // them. The 25000 centimes given to the helper come out as 250.0.
  auto l = lignes_dialogue(s);
  EXPECT_EQ(l["lignes"].size(), 2u);
  EXPECT_EQ(l["lignes"][0]["id"], nullptr);
  EXPECT_EQ(l["lignes"][0]["debit"], 250.0);
  EXPECT_EQ(l["lignes"][1]["credit"], 250.0);
  EXPECT_EQ(l["verrouillee"], false);
  EXPECT_EQ(l["flag_compte_id"], nullptr);
  // An id that matches no entry is answered with a 403, not with an empty dialog.
  EXPECT_EQ(erreur(lignes_dialogue(999999, 403)), "Non autorisé");

  // Saved unchanged, it becomes a two-line entry on the same accounts.
  EXPECT_EQ(modifier_dialogue(s, corps_de(s)), (json{{"success", true}}));
  // Both halves of the conversion count: the lines must exist and the account on the entry row
  // must be emptied. With the lines alone, the entry would stand in both forms at once.
  EXPECT_EQ(nb("ecriture_lignes WHERE ecriture_id = " + std::to_string(s)), 2);
  EXPECT_FALSE(base().scalaire<std::optional<int64_t>>("SELECT compte_debit_id FROM ecritures WHERE id = ?", {s}));
}

TEST_F(CorrectionsCompte, RefusDeLaModificationDansLOrdre) {
  auto e = ecr("411", "100.00", "701");
  // The 411 line is the debit and comes first in the dialog body, so lignes[0] in the cases below
  // is the lettered line and lignes[1] the free one.
  const int64_t l411 = ligne_de(e, "411");
  base().executer("UPDATE ecriture_lignes SET lettrage = 'A' WHERE id = ?", {l411});
  auto an = valider_ok(ecriture("AN", "2024-01-01", {ligne("411", "5.00", nullptr), ligne("401", nullptr, "5.00")}));
  base().executer("UPDATE ecritures SET numero_piece = 'AN-1' WHERE id = ?", {an});
  // Written straight to the table because the route refuses dates in this year. The entry has no
  // lines and a zero amount, which does not matter: the refusal is decided by its year.
  auto close = base().inserer(
      "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES (?, ?, ?, ?, ?, ?)",
      {sid, ex2023, journaux.at("OD"), "2023-06-01", "Ancienne", 0});
  auto base_corps = corps_de(e);
  // Each call works on a fresh copy of the accepted body, so a change made for one case cannot
  // leak into the next.
  auto avec = [&](std::function<void(json&)> f) {
    json c = base_corps;
    f(c);
    return c;
  };
  struct Cas {
    int64_t id;
    json corps;
    std::string debut;
  };
  // The first two cases send a body that is valid for another entry, so only the state of the
  // targeted entry can refuse it. The amount cases change both sides together, 100.01 against
  // 100.01, to stay balanced and get past the balance check that 100.00 against 99.99 fails. The
  // last one swaps debit and credit at an equal 100.00: a lettered line may not change side
  // either.
  const std::vector<Cas> cas{
      {an, base_corps, "Cette écriture d'À-Nouveaux ne peut pas être modifiée."},
      {close, base_corps, "Cette écriture appartient à un exercice clôturé et ne peut plus être modifiée."},
      {e, avec([](json& c) { c["journal_id"] = 0; }), "Données manquantes"},
      {e, avec([](json& c) { c["lignes"] = json::array(); }), "Données manquantes"},
      {e, avec([](json& c) { c["date_ecriture"] = "2030-01-01"; }), "Impossible de saisir à cette date : "},
      {e, avec([](json& c) { c["lignes"][1]["credit"] = "99.99"; }), "L'écriture n'est pas équilibrée"},
      {e, avec([](json& c) { c["lignes"][0]["id"] = nullptr; }),
       "Une ligne lettrée (A) ne peut pas être supprimée."},
      {e, avec([&](json& c) { c["lignes"][0]["compte_id"] = comptes.at("571"); }),
       "Cette ligne est lettrée (A) : le compte ne peut pas être modifié."},
      {e, avec([](json& c) { c["lignes"][0]["debit"] = "100.01"; c["lignes"][1]["credit"] = "100.01"; }),
       "Cette ligne est lettrée (A) : le montant ne peut pas être modifié."},
      {e, avec([](json& c) { c["lignes"][0]["debit"] = 0; c["lignes"][0]["credit"] = "100.00"; c["lignes"][1]["credit"] = 0;
                             c["lignes"][1]["debit"] = "100.00"; }),
       "Cette ligne est lettrée (A) : le montant ne peut pas être modifié."},
  };
  // One fingerprint is taken before the ten refusals and compared after them, so a partial write
  // by any of them shows up.
  auto avant = empreinte();
  for (const auto& k : cas) {
    auto j = modifier_dialogue(k.id, k.corps);
    // rfind with position 0 gives 0 only when the message starts with the expected text, which
    // leaves the end of the date refusal free.
    EXPECT_EQ(erreur(j).rfind(k.debut, 0), 0u) << erreur(j) << " / " << k.corps.dump();
  }
  EXPECT_EQ(empreinte(), avant);

  // Accepted: the wording changes, the lettered line keeps its id and its code, and what was
  // said on it stays attached.
  base().executer("INSERT INTO ligne_commentaires (societe_id, ligne_id, commentaire) VALUES (?, ?, 'vu')", {sid, l411});
  // The account and amounts of the lettered line are sent back as they were, so its lock does not
  // apply. The new date falls in 2025, and the entry's year must follow it.
  auto ok = avec([](json& c) { c["lignes"][0]["libelle"] = "Corrigé"; c["date_ecriture"] = "2025-02-01"; });
  EXPECT_EQ(modifier_dialogue(e, ok), (json{{"success", true}}));
  EXPECT_EQ(code_ligne(l411), "A");
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecriture_lignes WHERE id = ?", {l411}), "Corrigé");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT exercice_id FROM ecritures WHERE id = ?", {e}), ex2025);
  EXPECT_EQ(nb("ligne_commentaires WHERE ligne_id = " + std::to_string(l411)), 1);
}

TEST_F(CorrectionsCompte, EcritureSimpleLettreeGardeSonCode) {
  // The code C is held by the entry itself here, since a simple entry has no lines to carry it.
  auto s = simple("411", "701", 10000, "C");
  auto corps = corps_de(s);
  json change = corps;
  // Both sides drop to 90.00, so the entry stays balanced and the code alone can refuse it. The
  // refusal must also leave the entry in its simple form, as the unchanged body is sent right
  // after.
  change["lignes"][0]["debit"] = "90.00";
  change["lignes"][1]["credit"] = "90.00";
  EXPECT_EQ(erreur(modifier_dialogue(s, change)).rfind("Une ligne lettrée (C)", 0), 0u);
  EXPECT_EQ(modifier_dialogue(s, corps), (json{{"success", true}}));
  // On conversion the code moves down to both new lines and leaves the entry row; losing it here
  // would silently undo the lettering.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE ecriture_id = ? AND lettrage = 'C'", {s}), 2);
  EXPECT_FALSE(base().scalaire<std::optional<std::string>>("SELECT lettrage FROM ecritures WHERE id = ?", {s}));
}

TEST_F(CorrectionsCompte, ChangementsRefusesEnBloc) {
  auto e1 = ecr("601", "10.00", "401");
  auto e2 = ecr("601", "20.00", "401");
  // A code with a star blocks a change of account just as a plain one does.
  base().executer("UPDATE ecriture_lignes SET lettrage = 'A*' WHERE id = ?", {ligne_de(e2, "601")});
  auto ancienne = simple("601", "401", 700);
  auto an = valider_ok(ecriture("AN", "2024-01-01", {ligne("601", "5.00", nullptr), ligne("401", nullptr, "5.00")}));
  base().executer("UPDATE ecritures SET numero_piece = 'AN-1' WHERE id = ?", {an});
  // The first line is free and the second is lettered, so a refusal shows that one locked line
  // holds back the whole selection.
  json rangs = {item_ligne(e1, ligne_de(e1, "601")), item_ligne(e2, ligne_de(e2, "601"))};
  auto avant = empreinte();
  struct Cas {
    std::string chemin;
    json corps;
    std::string erreur;
  };
  // The unknown account is sent with the same lines, one of them lettered, and is still the error
  // reported: the target is checked before the lines. In the journal and date cases e1 could be
  // changed by itself, and it is the opening entry beside it that refuses the request.
  for (const auto& k : std::vector<Cas>{
           {"changer-compte", {{"nouveau_compte_id", comptes.at("571")}, {"lignes", rangs}},
            "Une ou plusieurs lignes sélectionnées sont lettrées : le compte ne peut pas être modifié tant que le "
            "lettrage n'est pas retiré."},
           {"changer-compte", {{"nouveau_compte_id", 999999}, {"lignes", rangs}}, "Compte introuvable"},
           {"changer-journal", {{"nouveau_journal_id", 999999}, {"ecriture_ids", {e1}}}, "Journal introuvable"},
           {"changer-journal", {{"nouveau_journal_id", journaux.at("AC")}, {"ecriture_ids", {e1, an}}},
            "Une ou plusieurs écritures sélectionnées sont clôturées ou sont des écritures d'À-Nouveaux : action impossible."},
           {"changer-date", {{"nouvelle_date", "2024-05-01"}, {"ecriture_ids", {e1, an}}},
            "Une ou plusieurs écritures sélectionnées sont clôturées ou sont des écritures d'À-Nouveaux : action impossible."},
           {"changer-date", {{"nouvelle_date", "2023-05-01"}, {"ecriture_ids", {e1}}}, "Impossible de saisir à cette date : "},
       }) {
    json c = k.corps;
    c["societe_id"] = sid;
    auto j = api("/api/ecritures/" + k.chemin, c);
    EXPECT_EQ(erreur(j).rfind(k.erreur, 0), 0u) << k.chemin << " " << erreur(j);
  }
  // This body has no new date either, yet the answer is the access refusal: the right to the
  // société is checked first.
  EXPECT_EQ(erreur(api("/api/ecritures/changer-date", {{"societe_id", sid + 1}, {"ecriture_ids", {e1}}}, 403)),
            "Accès non autorisé");
  EXPECT_EQ(empreinte(), avant);

  // Accepted: the line moves, the simple entry's side on the account moves, the date changes year.
  json ok = {{"societe_id", sid}, {"nouveau_compte_id", comptes.at("571")},
             {"lignes", {item_ligne(e1, ligne_de(e1, "601")), {{"ecriture_id", ancienne}, {"compte_id", comptes.at("401")}}}}};
  // The request names lines in two ways: e1's by its row, the simple entry's by the entry and the
  // account. As 401 is on the credit side of that entry, only compte_credit_id becomes 571.
  EXPECT_EQ(api("/api/ecritures/changer-compte", ok), (json{{"success", true}}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT compte_credit_id FROM ecritures WHERE id = ?", {ancienne}), comptes.at("571"));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT compte_debit_id FROM ecritures WHERE id = ?", {ancienne}), comptes.at("601"));
  EXPECT_EQ(api("/api/ecritures/changer-date", {{"societe_id", sid}, {"nouvelle_date", "2025-03-01"}, {"ecriture_ids", {e1}}}),
            (json{{"success", true}}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT exercice_id FROM ecritures WHERE id = ?", {e1}), ex2025);
}

TEST_F(CorrectionsCompte, DuplicationEtSuppression) {
  auto e = ecr("601", "10.00", "401");
  base().executer("UPDATE ecriture_lignes SET lettrage = 'A' WHERE ecriture_id = ?", {e});
  // The unknown id is skipped without failing the request, so one copy is created for two ids.
  auto j = api("/api/ecritures/dupliquer", {{"societe_id", sid}, {"ecriture_ids", {e, 999999}}, {"nouvelle_date", "2025-01-10"}});
  ASSERT_TRUE(j.value("success", false)) << j.dump();
  ASSERT_EQ(j["created"].size(), 1u);
  int64_t copie = j["created"][0];
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecritures WHERE id = ?", {copie}), "[COPIE] Débit 601");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT exercice_id FROM ecritures WHERE id = ?", {copie}), ex2025);
  // Both lines of the source carry the code A; the copies must start unlettered, or they would
  // join a lettering they were never part of.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE ecriture_id = ? AND lettrage IS NULL", {copie}), 2);
  // Each body breaks one rule. 30 February has the right format but is no calendar day, so
  // checking the format would not be enough.
  for (const auto& [corps, attendu] : std::vector<std::pair<json, std::string>>{
           {{{"ecriture_ids", json::array()}, {"nouvelle_date", "2024-05-01"}}, "Aucune écriture sélectionnée"},
           {{{"ecriture_ids", {e}}}, "Veuillez choisir une date pour la copie"},
           {{{"ecriture_ids", {e}}, {"nouvelle_date", "2024-02-30"}}, "Date invalide"},
           {{{"ecriture_ids", {e}}, {"nouvelle_date", "2023-05-01"}}, "Impossible de saisir à cette date : "}}) {
    json c = corps;
    c["societe_id"] = sid;
    EXPECT_EQ(erreur(api("/api/ecritures/dupliquer", c)).rfind(attendu, 0), 0u) << corps;
  }

  // Deletion: a lettered entry in the selection refuses the whole of it.
  auto doc = document("facture.pdf", "achat", "saisi");
  // The lambda is called on the spot, to attach the document to the entry before it is validated.
  auto liee = valider_ok([&] {
    auto c = ecriture("AC", "2024-04-01", {ligne("601", "30.00", nullptr), ligne("401", nullptr, "30.00")});
    c["document_ids"] = {doc};
    return c;
  }());
  // e is still lettered from the start of the test, while liee is free and must survive the
  // refusal.
  EXPECT_EQ(erreur(api("/api/ecritures/supprimer", {{"societe_id", sid}, {"ecriture_ids", {liee, e}}})),
            "Une ou plusieurs écritures sélectionnées sont lettrées : délettrez-les d'abord.");
  EXPECT_EQ(nb("ecritures WHERE id = " + std::to_string(liee)), 1);
  // The copy can go because duplication dropped its code.
  EXPECT_EQ(api("/api/ecritures/supprimer", {{"societe_id", sid}, {"ecriture_ids", {liee, copie}}}),
            (json{{"success", true}, {"deleted", 2}}));
  // Deleting the entry frees its document, which waits to be entered again.
  EXPECT_EQ(base().scalaire<std::string>("SELECT statut FROM documents WHERE id = ?", {doc}), "en_attente");
}

}  // namespace
