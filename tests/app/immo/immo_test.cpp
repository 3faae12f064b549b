// The fixed-asset register on the desktop files: the yearly depreciation entries, the sale and
// the scrapping of a card with the entries they post, and the disposal preview.
#include "tests/app/immo/cession_dotee.hpp"
#include "tests/app/immo/saisies_immo.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using namespace std::chrono;

using Immo = ImmoTest;

// The yearly entry debits the charge and credits the accumulated depreciation. The card's 1 000
// 000 is spread by days from 15 March 2024 to 28 February 2029, 1812 in all; 2024 holds 292 of
// them, so 1 000 000 × 292 / 1812 = 161 147,90. The entry is dated on the last day of the year.
TEST_F(Immo, DotationsDeLExerciceRegenerees) {
  auto r = poster(base + "/generer-dotations", {});
  EXPECT_TRUE(location(r).ends_with("/immo"));
  EXPECT_EQ(flashes(c), std::vector<std::string>{"1 écriture(s) de dotation générée(s) pour l'exercice 2024-2024."});
  auto e = piece("DOT-2024-2024-VH-01");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->date_ecriture, 2024y / 12 / 31);
  EXPECT_EQ(e->journal_id, od);
  EXPECT_EQ(lignes(e->id), (std::vector<std::pair<std::string, int64_t>>{{"68134410", 16'114'790}, {"28441000", -16'114'790}}));

  poster(base + "/generer-dotations", {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{
                            "1 écriture(s) de dotation générée(s) pour l'exercice 2024-2024 (1 ancienne(s) supprimée(s))."});
  // The count guards against a second run adding to the first: the earlier entry must be deleted
  // before the new one is written, or the charge of the year would be doubled.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures WHERE numero_piece LIKE 'DOT-%'"), 1);

  // A card lacking its accounts is reported; the others are written. A piece of another card whose
  // reference looks like a pattern is never taken for a generated entry.
  carte("VH-02", std::nullopt, c6813);
  // The summary comes first and the warnings follow, so the card without a depreciation account is
  // expected at index 1. It doesn't stop the run, which still writes the entry of VH-01.
  poster(base + "/generer-dotations", {});
  auto f = flashes(c);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1], "\u26A0\uFE0F Fiche VH-02 : « Compte d'amortissement » vide — choisissez-le sur la fiche (Modifier la "
                  "fiche), puis générez les dotations à nouveau.");

  // A closed year is refused and keeps its entries.
  fichier().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex24});
  // The refusal has to come before the deletion of the old entries; otherwise a closed year would
  // lose its depreciation with nothing put in its place.
  poster(base + "/generer-dotations", {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"L'exercice est clôturé — impossible de générer des dotations."});
  EXPECT_TRUE(piece("DOT-2024-2024-VH-01"));
}

// With 2024 already posted, the sale adds the depreciation of 2025 up to 30 June, the disposal
// entry and the sale entry. Flashes are drained after the run so that the next list holds the
// sale's message alone.
TEST_F(Immo, CessionApresLaDotationDeLAnnee) {
  poster(base + "/generer-dotations", {});
  flashes(c);
  auto r = ceder(fiche, vente());
  EXPECT_TRUE(location(r).ends_with("/immo"));
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Cession enregistrée pour « Camion benne » — plus-value de 261 038 FCFA."});
  auto dotc = piece("DOTC-VH-01");
  ASSERT_TRUE(dotc);
  // The complement is the rounded total to date less the earlier annuity: 261 037,53 - 161 147,90
  // = 99 889,63. Computing 1 000 000 × 181 / 1812 directly would give 99 889,62 and leave one
  // centime on the depreciation account.
  EXPECT_EQ(dotc->montant.centimes(), 9'988'963);
  auto ces = piece("CES-VH-01");
  ASSERT_TRUE(ces);
  // The disposal entry takes the asset out at cost: 261 037,53 of depreciation and 738 962,47 of
  // net value are debited against the credit of 1 000 000.
  EXPECT_EQ(lignes(ces->id), (std::vector<std::pair<std::string, int64_t>>{
                                 {"28441000", 26'103'753}, {"81200000", 73'896'247}, {"24410000", -100'000'000}}));
  auto vte = piece("VTE-VH-01");
  ASSERT_TRUE(vte);
  // The customer owes the price with 18 % tax: 1 000 000 + 180 000 = 1 180 000. The proceeds and
  // the tax are credited apart.
  EXPECT_EQ(lignes(vte->id), (std::vector<std::pair<std::string, int64_t>>{
                                 {"41100000", 118'000'000}, {"82200000", -100'000'000}, {"44310000", -18'000'000}}));
  const auto f = lire_fiche(fiche);
  EXPECT_EQ(f.date_sortie, 2025y / 6 / 30);
  EXPECT_EQ(f.type_sortie, "cession");
  EXPECT_EQ(f.origine_sortie, "generee");
  // The result equals the accumulated depreciation here because the price is the same as the
  // original cost: 1 000 000 - 738 962,47 = 261 037,53. With another price the two figures would
  // differ.
  EXPECT_EQ(f.resultat_cession->centimes(), 26'103'753);
  EXPECT_EQ(f.taux_tva_cession, "18.00");
  EXPECT_EQ(f.ecriture_sortie_id, ces->id);
  // The disposal entry is kept in ecriture_sortie_id and the others that came with the sale in
  // this comma-separated list, in the order of their posting. The 2024 entry is absent because it
  // existed before the sale, so a cancellation has no reason to remove it.
  EXPECT_EQ(f.dotations_sortie_ids, std::to_string(dotc->id) + "," + std::to_string(vte->id));
  // The ledger's depreciation account is back to zero.
  EXPECT_EQ(nombre("SELECT COALESCE(SUM(debit - credit), 0) FROM ecriture_lignes WHERE compte_id = ?", {c2844}), 0);

  // A card already out is refused before anything is posted, which keeps a repeated form from
  // selling it twice.
  ceder(fiche, vente());
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Cette immobilisation a déjà été sortie."});
}

// No yearly run comes first here, so the sale itself has to write the full annuity of 2024 before
// the complement of 2025. Without it the accumulated depreciation would be 161 147,90 short. That
// entry heads the list kept on the card, since it belongs to this sale and must go with it if the
// sale is cancelled.
TEST_F(Immo, CessionSansDotationRattrapeLAnneePrecedente) {
  ceder(fiche, vente());
  flashes(c);
  auto dot = piece("DOT-2024-2024-VH-01");
  auto dotc = piece("DOTC-VH-01");
  ASSERT_TRUE(dot && dotc);
  EXPECT_EQ(dot->montant.centimes(), 16'114'790);
  EXPECT_EQ(lire_fiche(fiche).dotations_sortie_ids,
            std::to_string(dot->id) + "," + std::to_string(dotc->id) + "," + std::to_string(piece("VTE-VH-01")->id));
}

// Scrapping follows the same computation as the sale but has no price: the whole net value is
// lost, so the result is 0 - 738 962,47. It goes to account 65400000 instead of the 81200000 used
// by a sale.
TEST_F(Immo, MiseAuRebut) {
  auto r = poster(base + "/" + std::to_string(fiche) + "/mettre-au-rebut", {{"date_rebut", "2025-06-30"}});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Mise au rebut enregistrée pour « Camion benne »."});
  auto reb = piece("REB-VH-01");
  ASSERT_TRUE(reb);
  EXPECT_EQ(lignes(reb->id), (std::vector<std::pair<std::string, int64_t>>{
                                 {"28441000", 26'103'753}, {"65400000", 73'896'247}, {"24410000", -100'000'000}}));
  const auto f = lire_fiche(fiche);
  EXPECT_EQ(f.type_sortie, "rebut");
  EXPECT_EQ(f.resultat_cession->centimes(), -73'896'247);
  // Index 1 is the second line of the entry, the one on 65400000, as the list checked above shows.
  // Its account is loaded to check the label too.
  EXPECT_EQ(db::charger<Compte>(fichier(), p(), lignes_de_ecriture(fichier(), p(), reb->id)[1].compte_id)->libelle,
            "Valeurs comptables de cessions courantes d'immobilisations");
}

// Each refusal gets the same card and the same starting data, so an entry left behind by one of
// them would show in the final count. The reference count is taken before the first attempt.
TEST_F(Immo, RefusSansRienEcrire) {
  const auto avant = nb_ecritures();
  struct Cas {
    std::vector<std::pair<std::string, std::string>> champs;
    std::string message;
  };
  // Gives the fields of a valid sale with one value replaced. The field is still posted, even when
  // its new value is empty; a key that vente() doesn't hold changes nothing.
  auto sans = [&](const std::string& cle, std::string valeur) {
    auto v = vente();
    for (auto& [k, val] : v)
      if (k == cle) val = valeur;
    return v;
  };
  // Each case breaks one rule and leaves the others satisfied, so the message tells which check
  // answered. An account id that isn't a number asks for a choice, while 999999 reads well and
  // fails at the lookup. 2024-03-14 lies in an existing year and misses the acquisition by a
  // single day.
  const Cas cas[] = {
      {sans("prix_cession_ht", "nan"), "Prix HT : montant illisible, caractère non numérique « n » (exemple : 1 250 000,50)."},
      {sans("prix_cession_ht", ""), "Données de cession invalides."},
      {sans("date_cession", "2025-02-30"), "Données de cession invalides."},
      {sans("prix_cession_ht", "-1"), "Le prix de cession ne peut pas être négatif."},
      {sans("compte_client_id", "abc"), "Veuillez sélectionner un compte client."},
      {sans("compte_tva_id", ""), "Veuillez sélectionner un compte de TVA (ou cocher « exonéré »)."},
      {sans("compte_client_id", "999999"), "Comptes ou journal introuvables."},
      {sans("date_cession", "2026-06-30"), "Aucun exercice ouvert ne couvre cette date."},
      {sans("date_cession", "2024-03-14"), "La date de sortie ne peut pas être antérieure à la date d'acquisition."},
  };
  for (const auto& k : cas) {
    ceder(fiche, k.champs);
    EXPECT_EQ(flashes(c), std::vector<std::string>{k.message}) << k.message;
  }
  // The same valid sale now fails for its year alone. The year is reopened afterwards because the
  // cases that follow need 2025 open to reach their own checks.
  fichier().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex25});
  ceder(fiche, vente());
  EXPECT_EQ(flashes(c), std::vector<std::string>{"L'exercice couvrant cette date est clôturé."});
  fichier().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {false, ex25});

  // A card without its charge account fails inside the transaction: nothing remains of the sale.
  const auto sans_dot = carte("VH-03", c2844, std::nullopt);
  ceder(sans_dot, vente());
  auto f = flashes(c);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].starts_with("Erreur lors de la cession : ")) << f[0];
  // The message shown to the user keeps its prefix but must not carry the database's own error
  // text.
  EXPECT_EQ(f[0].find("SQL"), std::string::npos);
  // The card is read again because its exit date belongs to the same transaction as the entries: a
  // rollback of the entries alone would leave it marked as sold.
  EXPECT_FALSE(lire_fiche(sans_dot).est_sortie());

  // A reference too long for the entries' piece numbers is refused up front.
  const auto longue = carte(std::string(47, 'L'), c2844, c6813);
  ceder(longue, vente());
  f = flashes(c);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("dépasse les 50 caractères"), std::string::npos);
  // Both sides are checked after the last case: no entry was added, and no card, including the two
  // made here, is marked as out.
  EXPECT_EQ(nb_ecritures(), avant);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM immobilisations WHERE date_sortie IS NOT NULL"), 0);
}

// The preview computes what a sale would post without posting it. Nothing has been generated in
// this test, yet the complement is 99 889,63 and not 261 037,53: it rests on the card's schedule,
// with 2024 counted as past, and not on the ledger. A month written with one digit is accepted.
TEST_F(Immo, ApercuDeLaSortie) {
  const std::string api = "/api/immo/" + std::to_string(fiche) + "/vnc-preview";
  auto r = poster_json(api, R"({"date_ref": "2025-6-30"})");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = nlohmann::json::parse(r.corps);
  EXPECT_EQ(j["vnc"], 738962.47);
  EXPECT_EQ(j["cumul_amort_theorique"], 261037.53);
  EXPECT_EQ(j["dotation_complementaire"], 99889.63);
  EXPECT_EQ(j["valeur_origine"], 1000000.0);
  EXPECT_EQ(j["exercice_ok"], true);
  // With no year covering the date there is nothing to post a complement in, so it is zero, and
  // exercice_ok tells the screen why. The answer stays a normal one.
  j = nlohmann::json::parse(poster_json(api, R"({"date_ref": "2027-01-01"})").corps);
  EXPECT_EQ(j["dotation_complementaire"], 0.0);
  EXPECT_EQ(j["exercice_ok"], false);
  // A wrong format, a day that doesn't exist, a missing key and a JSON null all end in the same
  // error, so the script has one case to handle.
  for (const char* corps : {R"({"date_ref": "30/06/2024"})", R"({"date_ref": "2024-02-30"})", "{}", "null"}) {
    r = poster_json(api, corps);
    EXPECT_EQ(r.statut, 400) << corps;
    EXPECT_EQ(nlohmann::json::parse(r.corps)["error"], "date invalide") << corps;
  }
  EXPECT_EQ(poster_json(api, "pas du json").statut, 400);
  // The empty object has no date either, yet the answer is 404: the card is looked up before the
  // body is examined.
  EXPECT_EQ(poster_json("/api/immo/999999/vnc-preview", "{}").statut, 404);

  // The exit is written directly because the state of the card matters here, not how it got there.
  // The body is empty on purpose: the error about the card shows that this check comes before the
  // reading of the date.
  fichier().executer("UPDATE immobilisations SET date_sortie = ? WHERE id = ?", {"2025-01-01", fiche});
  r = poster_json(api, "");
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(nlohmann::json::parse(r.corps)["error"], "immobilisation déjà sortie");
}

// The same session keeps using URLs and ids that worked before the société changed hands, so
// access has to be checked on each request. Pages answer with a redirect to the dashboard, while
// the script endpoint answers 403 with a JSON error.
TEST_F(Immo, SocieteDUnAutreCabinet) {
  donner_a_un_autre_cabinet();
  auto r = poster(base + "/generer-dotations", {});
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  ceder(fiche, vente());
  EXPECT_EQ(nb_ecritures(), 0);
  r = poster_json("/api/immo/" + std::to_string(fiche) + "/vnc-preview", R"({"date_ref": "2025-06-30"})");
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(nlohmann::json::parse(r.corps)["error"], "accès non autorisé");
}

TEST_F(Immo, PageDuRegistre) {
  auto r = c.get(base);
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "VH-01"));
  // The annuity appears although no entry exists, so the page computes it from the card. Amounts
  // are shown with a no-break space between thousands and a decimal comma; an ordinary space in
  // the expected text would not match.
  EXPECT_TRUE(montre(r, "161\u00A0147,90"));
}

}  // namespace

namespace {

struct Annulation : Immo {
  // Every row of the ledger and the card, to compare before and after.
  std::string instantane() {
    // The accounts are left out, since those a sale creates outlive its cancellation and would
    // make the comparison fail. Ids are included, so an entry deleted and written again would be
    // noticed. A null is marked ∅ to keep it apart from an empty text.
    std::string r;
    for (const char* sql : {"SELECT id, numero_piece, montant FROM ecritures ORDER BY id",
                            "SELECT id, ecriture_id, compte_id, debit, credit FROM ecriture_lignes ORDER BY id",
                            "SELECT date_sortie, type_sortie, origine_sortie, ecriture_sortie_id, resultat_cession, "
                            "dotations_sortie_ids, prix_cession_ht, taux_tva_cession FROM immobilisations ORDER BY id"})
      for (const auto& l : fichier().lignes(sql)) {
        for (std::size_t i = 0; i < l.taille(); ++i) r += l.est_nul(i) ? "∅|" : l[i].comme<std::string>() + "|";
        r += "\n";
      }
    return r;
  }
  // Gives the address of an action on the fixture's card; the actions that end an exit differ by
  // this last part alone.
  std::string url_de(const std::string& action) { return base + "/" + std::to_string(fiche) + "/" + action; }
};

// The cancellation has to undo the whole sale: its entries, their lines and the exit columns of
// the card. The sale is first shown to have changed the snapshot, without which finding the same
// text at the end would prove nothing.
TEST_F(Annulation, LAdministrateurRetablitLivresEtFiche) {
  const auto avant = instantane();
  ceder(fiche, vente());
  flashes(c);
  ASSERT_NE(instantane(), avant);

  // A collaborator is stopped before the view.
  Client collaborateur{*t.app};
  t.donner_acces(id, collab, cabinet);
  t.connecter(collaborateur, collab, id);
  collaborateur.get("/_test/exercice/" + std::to_string(ex24));
  web::Requete req;
  req.methode = "POST";
  req.chemin = url_de("annuler-sortie");
  collaborateur.envoyer(req);
  EXPECT_TRUE(lire_fiche(fiche).est_sortie());

  // Each kind of exit has its own cancellation. The manual one would clear the card and leave the
  // generated entries in the books, so it refuses and sends the user to the other.
  poster(url_de("annuler-sortie-manuelle"), {});
  EXPECT_TRUE(premier_de(flashes(c)).starts_with("Impossible d'annuler ici une sortie générée"));
  poster(url_de("annuler-sortie"), {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Sortie annulée pour « Camion benne » — toutes les écritures "
                                                 "correspondantes ont été supprimées, la fiche redevient active."});
  EXPECT_EQ(instantane(), avant);  // only the accounts the sale created remain
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE numero IN ('81200000', '82200000')"), 2);
}

// The sale is dated 2025 and that year stays open, but its catch-up entry lies in 2024. Closing
// 2024 is enough to refuse the cancellation: the years of the linked entries count, not just the
// year of the sale, and nothing is removed in part.
TEST_F(Annulation, RefuseeQuandUneEcritureEstDansUnExerciceClos) {
  ceder(fiche, vente());  // catch-up of 2024, then the 2025 entries
  flashes(c);
  const auto apres = instantane();
  fichier().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex24});
  poster(url_de("annuler-sortie"), {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"L'exercice de cette sortie est clôturé — impossible d'annuler "
                                                 "automatiquement. Contre-passez manuellement si nécessaire."});
  EXPECT_EQ(instantane(), apres);

  // The year is reopened so that the damaged list is the sole obstacle. An id that can't be read
  // as a number must stop the cancellation with the card still out; skipping it would leave an
  // entry with no link to its card.
  fichier().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {false, ex24});
  fichier().executer("UPDATE immobilisations SET dotations_sortie_ids = 'x1' WHERE id = ?", {fiche});
  poster(url_de("annuler-sortie"), {});
  EXPECT_TRUE(premier_de(flashes(c)).starts_with("Erreur lors de l'annulation de la sortie : "));
  EXPECT_TRUE(lire_fiche(fiche).est_sortie());
}

// A manual exit marks the card and posts nothing, for entries the user has already passed. The
// dates test both sides of the limit: 14 March is refused, while 15 March, the day of acquisition,
// is accepted.
TEST_F(Annulation, SortieManuelle) {
  poster(url_de("sortie-manuelle"), {{"date_sortie", "2024-02-30"}});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Date de sortie invalide."});
  poster(url_de("sortie-manuelle"), {{"date_sortie", "2024-03-14"}});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"La date de sortie ne peut pas être antérieure à la date d'acquisition."});
  poster(url_de("sortie-manuelle"), {{"date_sortie", "2024-03-15"}, {"type_sortie", "Cession"}});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Sortie enregistrée sur la fiche « Camion benne » (écritures déjà "
                                                 "passées manuellement — aucune écriture générée par le module)."});
  auto f = lire_fiche(fiche);
  // The type is compared as written: Cession with a capital is not the known value cession, so it
  // is stored as autre instead of being refused.
  EXPECT_EQ(f.type_sortie, "autre");
  EXPECT_EQ(f.origine_sortie, "manuelle");
  EXPECT_EQ(nb_ecritures(), 0);
  // The mirror of the check on generated exits: the cancellation that deletes entries refuses a
  // manual exit, which has none recorded.
  poster(url_de("annuler-sortie"), {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Cette sortie est manuelle — utilisez l'annulation de sortie manuelle."});
  poster(url_de("annuler-sortie-manuelle"), {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Sortie annulée pour « Camion benne » — la fiche redevient active."});
  EXPECT_FALSE(lire_fiche(fiche).est_sortie());
  // Cancelling twice is refused with a message, since the first call has already cleared the exit.
  poster(url_de("annuler-sortie-manuelle"), {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Cette immobilisation n'est pas marquée comme sortie."});
}

}  // namespace

namespace {

struct Formulaire : Immo {
  // The order of the fields matters to the tests that change them by index: 0 is the reference and
  // 3 the original value. The values repeat the cost, date and length of the fixture's card, so
  // its annuities can be reused.
  std::vector<std::pair<std::string, std::string>> champs(int64_t compte_id) {
    return {{"reference", "MAT-9"},        {"designation", "Chariot élévateur"},
            {"date_acquisition", "2024-03-15"}, {"valeur_origine", "1000000"},
            {"compte_immo_id", std::to_string(compte_id)}, {"methode", "lineaire"},
            {"duree_mois", "60"}};
  }
};

// The form takes a length in months and the card keeps years: 60 / 12 = 5. The two other accounts
// are derived from the asset's number: the 451 of 24510000 gives 28451000 for the depreciation and
// 68134510 for the charge.
TEST_F(Formulaire, CreeLaFicheEtSesComptes) {
  ASSERT_EQ(c.get(base + "/nouvelle").statut, 200);
  const auto c2451 = compte("24510000", "Matériel de manutention");
  auto r = poster(base + "/ajouter-form", champs(c2451));
  EXPECT_TRUE(location(r).ends_with("/immo")) << r.corps;
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Immobilisation « Chariot élévateur » créée avec succès."});
  auto f = db::premier<Immobilisation>(fichier(), p(), "reference = ?", {std::string("MAT-9")});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->duree, 5);
  EXPECT_EQ(db::charger<Compte>(fichier(), p(), *f->compte_amort_id)->numero, "28451000");
  EXPECT_EQ(db::charger<Compte>(fichier(), p(), *f->compte_dotation_id)->numero, "68134510");

  poster(base + "/generer-dotations", {});
  flashes(c);
  const auto dot = piece("DOT-2024-2024-MAT-9");
  ASSERT_TRUE(dot);
  // Same cost, date and length as the fixture's card, hence the same 161 147,90. The entry also
  // proves that the derived accounts are usable by the yearly run.
  EXPECT_EQ(dot->montant.centimes(), 16'114'790);
}

TEST_F(Formulaire, RefusMontreLeFormulaireSansRienEcrire) {
  const auto avant = nombre("SELECT COUNT(*) FROM immobilisations");
  // Changes one field of a valid form so that a single rule fails; the key must be one that
  // champs() supplies.
  auto remplacer = [&](const std::string& cle, const std::string& valeur) {
    auto v = champs(c244);
    for (auto& [k, val] : v)
      if (k == cle) val = valeur;
    return v;
  };
  // A reference of one space counts as empty. The date case is written the French way, which this
  // form doesn't read: it expects the year first.
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cas[] = {
      {remplacer("reference", " "), "La référence est obligatoire."},
      {remplacer("valeur_origine", "0"), "La valeur d'origine doit être positive."},
      {remplacer("duree_mois", ""), "La durée est obligatoire pour une immobilisation amortissable."},
      {remplacer("compte_immo_id", "999999"), "Compte immobilisation introuvable."},
      {remplacer("date_acquisition", "15/03/2024"), "Erreur lors de l'enregistrement : date d'acquisition illisible"},
  };
  for (const auto& [v, message] : cas) {
    auto r = poster(base + "/ajouter-form", v);
    // A refusal answers 200 with the form and its message, where a success redirects. The status
    // alone therefore doesn't tell that the card was refused; a caller has to read the page.
    EXPECT_EQ(r.statut, 200) << message;
    EXPECT_TRUE(montre(r, message)) << message;
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM immobilisations"), avant);
}

}  // namespace

namespace {

// The endpoint returns both accounts that go with an asset account, the depreciation label being
// built from the asset's own. A société id of 0 gives success false in the JSON, while an id
// outside the user's reach gives 403.
TEST_F(Immo, ComptesDeLaFicheEtSuppression) {
  const auto c2451 = compte("24510000", "Matériel de manutention");
  auto r = poster_json("/api/immo/compte-amort",
                       R"({"societe_id": )" + std::to_string(id) + R"(, "compte_immo_id": )" + std::to_string(c2451) + "}");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = nlohmann::json::parse(r.corps);
  EXPECT_EQ(j["compte_amort"]["numero"], "28451000");
  EXPECT_EQ(j["compte_amort"]["libelle"], "Amortissement de Matériel de manutention");
  EXPECT_EQ(j["compte_dotation"]["numero"], "68134510");
  EXPECT_EQ(nlohmann::json::parse(poster_json("/api/immo/compte-amort", R"({"societe_id": 0})").corps)["success"], false);
  // Another société's id is refused, nothing created in it.
  r = poster_json("/api/immo/compte-amort", R"({"societe_id": 424242, "compte_immo_id": )" + std::to_string(c2451) + "}");
  EXPECT_EQ(r.statut, 403);

  // The deletion answers in JSON, unlike the other form actions, which redirect. The fixture's
  // card was the only one, so the table ends up empty.
  r = poster(base + "/" + std::to_string(fiche) + "/supprimer", {});
  EXPECT_EQ(nlohmann::json::parse(r.corps)["success"], true);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM immobilisations"), 0);
}

}  // namespace

namespace {

TEST_F(Immo, RegistreRapprocheComptabiliteEtFiches) {
  // Reads the closing gap of account 24410000 from the page: it finds the row, then the first gap
  // cell after it, and skips the 14 characters of the searched text to reach the figure. The word
  // absent tells a missing row from a wrong amount. Each call loads the page anew, without naming
  // a year.
  const auto fin = [&] {
    const auto r = c.get(base);
    const auto debut = r.corps.find("data-compte=\"24410000\"");
    if (debut == std::string::npos) return std::string("absent");
    const auto cellule = r.corps.find("sv-ecart-fin\">", debut) + 14;
    return r.corps.substr(cellule, r.corps.find('<', cellule) - cellule);
  };
  // The gap is the ledger less the cards: 0 - 161 147,90 before the run, then zero once the entry
  // is posted.
  EXPECT_EQ(fin(), "-161\u00A0147,90");
  poster(base + "/generer-dotations", {});
  flashes(c);
  EXPECT_EQ(fin(), "0,00");

  // The register figures on a year of the société only; the year asked is remembered.
  ASSERT_EQ(c.get(base + "?ref_exercice_id=" + std::to_string(ex25)).statut, 200);
  // On 2025 the cards reach 657 days of 1812, or 362 582,78, while the ledger still holds 161
  // 147,90; the gap of -201 434,88 is the annuity of 2025, not yet posted. fin() names no year, so
  // this figure also proves that the choice was kept.
  EXPECT_EQ(fin(), "-201\u00A0434,88");
  EXPECT_EQ(c.get(base + "?ref_exercice_id=999999").statut, 200);
  // An unknown year is ignored without an error and doesn't replace the one remembered.
  EXPECT_EQ(fin(), "-201\u00A0434,88");
}

}  // namespace

namespace {

TEST_F(Immo, AnnuitesPersonnaliseesVerifieesAvantDEtreGardees) {
  const std::string api = "/api/immo/" + std::to_string(fiche) + "/tableau/valider";
  // The years are posted out of order and one amount as text. The schedule comes back in year
  // order, and the stored text keeps the posted order with the amount turned into a number. The
  // years not given absorb the rest of the cost, so the net value still ends at zero in the sixth
  // row.
  auto r = poster_json(api, R"({"annuites": {"2025": 300000, "2024": "200000.5"}})");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = nlohmann::json::parse(r.corps);
  ASSERT_EQ(j["success"], true) << r.corps;
  EXPECT_EQ(j["tableau"][0]["annuite"], 200000.5);
  EXPECT_EQ(j["tableau"][1]["annuite"], 300000.0);
  EXPECT_EQ(j["tableau"][5]["vnc"], 0.0);
  EXPECT_EQ(lire_fiche(fiche).annuites_custom, R"({"2025": 300000, "2024": 200000.5})");

  // One unreadable amount rejects the whole request, and the annuities stored before remain in
  // force.
  r = poster_json(api, R"({"annuites": {"2025": "mille"}})");
  j = nlohmann::json::parse(r.corps);
  EXPECT_EQ(j["success"], false);
  EXPECT_EQ(j["error"], "Annuité 2025 : montant illisible, caractère non numérique « m » (exemple : 1 250 000,50).");
  EXPECT_EQ(lire_fiche(fiche).annuites_custom, R"({"2025": 300000, "2024": 200000.5})");

  // The yearly run posts the custom annuity.
  poster(base + "/generer-dotations", {});
  flashes(c);
  // The amount is taken to the centime: 200 000,5 becomes 20 000 050 centimes, in place of the
  // computed 161 147,90.
  EXPECT_EQ(piece("DOT-2024-2024-VH-01")->montant.centimes(), 20'000'050);

  // A body without annuities is not an error: it removes the custom ones, empties the column and
  // returns the computed schedule.
  j = nlohmann::json::parse(poster_json(api, "{}").corps);
  EXPECT_EQ(j["tableau"][0]["annuite"], 161147.90);
  EXPECT_FALSE(lire_fiche(fiche).annuites_custom);
}

}  // namespace

namespace {

TEST_F(Immo, ApercuDuTableauSansRienEcrire) {
  const std::string api = "/api/immo/preview-tableau";
  const std::string sid = std::to_string(id);
  // The form's fields arrive as text, and numbers written that way are accepted. Five years
  // starting in March touch six calendar years, 2024 to 2029, hence six rows. Dates are given
  // twice, once to be shown and once in ISO form.
  auto j = nlohmann::json::parse(poster_json(api, R"({"societe_id": )" + sid +
                                                       R"(, "duree": "5", "valeur_origine": "1000000", "date_acquisition": "2024-03-15"})")
                                     .corps);
  ASSERT_EQ(j["success"], true) << j.dump();
  ASSERT_EQ(j["tableau"].size(), 6u);
  EXPECT_EQ(j["tableau"][0]["annuite"], 161147.90);
  EXPECT_EQ(j["tableau"][1]["date_debut"], "01/01/2025");
  EXPECT_EQ(j["tableau"][1]["date_debut_iso"], "2025-01-01");
  // The second case lacks its date and its cost, and the date is what gets reported; the message
  // is the quoted name of the key.
  const std::pair<std::string, std::string> cas[] = {
      {R"({"societe_id": 0})", "Société invalide ou accès non autorisé"},
      {R"({"societe_id": )" + sid + R"(, "duree": 5})", "'date_acquisition'"},
      {R"({"societe_id": )" + sid + R"(, "duree": "5.5", "date_acquisition": "2024-03-15"})",
       "Durée : un nombre entier d'années est attendu."},
      {R"({"societe_id": )" + sid + R"(, "duree": 5, "valeur_origine": "1 000 F", "date_acquisition": "2024-03-15"})",
       "Valeur d'origine : montant illisible, caractère non numérique « F » (exemple : 1 250 000,50)."},
  };
  for (const auto& [corps, message] : cas) {
    j = nlohmann::json::parse(poster_json(api, corps).corps);
    EXPECT_EQ(j["success"], false) << corps;
    EXPECT_EQ(j["error"], message) << corps;
  }
  // A method without depreciation gives an empty list and still succeeds, even when a length is
  // sent.
  j = nlohmann::json::parse(poster_json(api, R"({"societe_id": )" + sid + R"(, "methode": "non_amortissable", "duree": 5, "date_acquisition": "2024-03-15"})").corps);
  EXPECT_EQ(j["tableau"], nlohmann::json::array());
  // The preview works on a card that must stay in memory; its reference is searched for to make
  // sure none was saved.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM immobilisations WHERE reference = 'PREVIEW'"), 0);
}

}  // namespace

namespace {

// The run comes before VH-02 is added, so the ledger holds the depreciation of VH-01 alone. Made
// earlier, the second card would have added an entry of its own and changed the ledger totals
// below.
TEST_F(Immo, PanneauDUnCompte) {
  poster(base + "/generer-dotations", {});
  flashes(c);
  const auto vendue = carte("VH-02", c2844, c6813);
  // An exit on 31 December 2023 falls before the year asked for, so the card is listed apart and
  // adds nothing to the totals of the active ones.
  fichier().executer("UPDATE immobilisations SET date_sortie = ?, type_sortie = 'autre', origine_sortie = 'manuelle' WHERE id = ?",
                     {"2023-12-31", vendue});
  const std::string corps = R"({"societe_id": )" + std::to_string(id) + R"(, "compte_id": )" + std::to_string(c244) +
                            R"(, "exercice_id": )" + std::to_string(ex24) + "}";
  auto r = poster_json("/api/immo/fiches-compte", corps);
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = nlohmann::json::parse(r.corps);
  ASSERT_EQ(j["fiches"].size(), 1u);
  ASSERT_EQ(j["fiches_sorties"].size(), 1u);
  EXPECT_EQ(j["fiches"][0]["annuite_courante"], 161147.90);
  EXPECT_EQ(j["fiches"][0]["compte_amort_num"], "28441000");
  EXPECT_EQ(j["fiches"][0]["tableau"][0]["date_debut"], "15/03/2024");
  // The first two figures come from the ledger and the third from the cards; they agree because
  // the entry of the year has been posted.
  EXPECT_EQ(j["solde_compta_amort_fin"], 161147.90);
  EXPECT_EQ(j["dot_compta"], 161147.90);
  EXPECT_EQ(j["total_amort_fin"], 161147.90);
  EXPECT_EQ(j["compte_amort"]["numero"], "28441000");
  // Another société's id is refused.
  r = poster_json("/api/immo/fiches-compte", R"({"societe_id": 424242, "compte_id": )" + std::to_string(c244) + "}");
  EXPECT_EQ(r.statut, 403);
  // The société is valid here and the account is missing, so the answer is an error in the body
  // and not the 403 above.
  j = nlohmann::json::parse(poster_json("/api/immo/fiches-compte", R"({"societe_id": )" + std::to_string(id) + "}").corps);
  EXPECT_EQ(j["error"], "Compte introuvable");
}

}  // namespace

namespace {

TEST_F(Immo, SyntheseDeComptes) {
  poster(base + "/generer-dotations", {});
  flashes(c);
  const std::string cid = std::to_string(c244);
  auto r = poster_json("/api/immo/synthese-selection", R"({"societe_id": )" + std::to_string(id) + R"(, "compte_ids": [)" +
                                                          cid + ", 999999, " + cid + R"(], "exercice_id": )" +
                                                          std::to_string(ex24) + "}");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = nlohmann::json::parse(r.corps);
  // The count is that of the ids posted, the unknown 999999 included, although it adds nothing to
  // the amounts.
  EXPECT_EQ(j["nb_selectionnes"], 3);
  EXPECT_EQ(j["fiches"]["dotations"], 2 * 161147.90);  // an id posted twice counts twice
  EXPECT_EQ(j["compta"]["dotations"], 2 * 161147.90);
  // A gap is the ledger less the cards. Depreciation agrees on both sides once the year is posted;
  // acquisitions give 0 - 2 × 1 000 000, the minus sign meaning that the books are behind the
  // cards.
  EXPECT_EQ(j["ecarts"]["amort_fin"], 0.0);
  EXPECT_EQ(j["ecarts"]["acquisitions"], -2'000'000.0);  // the cards' cost was never posted here
  // The body has no list of accounts, yet the answer is 403: access to the société is settled
  // first.
  EXPECT_EQ(poster_json("/api/immo/synthese-selection", R"({"societe_id": 424242})").statut, 403);
}

}  // namespace

namespace {

TEST_F(Formulaire, ModificationDUneFiche) {
  const std::string page = base + "/" + std::to_string(fiche) + "/modifier-page";
  auto r = c.get(page);
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "value=\"VH-01\""));
  // Custom annuities are planted so that their removal can be seen. Saving the form clears them,
  // even though the cost, date and length posted are those the card already has; the JSON update,
  // tested further down, keeps them.
  fichier().executer("UPDATE immobilisations SET annuites_custom = '{\"2025\": 1}' WHERE id = ?", {fiche});
  auto v = champs(c244);
  v[0].second = "VH-01B";
  r = poster(base + "/" + std::to_string(fiche) + "/modifier-form", v);
  EXPECT_TRUE(location(r).ends_with("/immo"));
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Immobilisation « Chariot élévateur » mise à jour."});
  auto f = lire_fiche(fiche);
  EXPECT_EQ(f.reference, "VH-01B");
  EXPECT_FALSE(f.annuites_custom);

  // A card linked to a flagged entry keeps its amount.
  fichier().executer("UPDATE immobilisations SET is_flagged = ? WHERE id = ?", {true, fiche});
  // Index 3 is the original value in champs(). The other fields stay valid, so the amount is what
  // causes the refusal.
  v[3].second = "999";
  r = poster(base + "/" + std::to_string(fiche) + "/modifier-form", v);
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "le MONTANT ne peut pas être modifié ici"));
  EXPECT_EQ(lire_fiche(fiche).valeur_origine.centimes(), 100'000'000);
}

}  // namespace

namespace {

using FicheJson = ImmoTest;

TEST_F(FicheJson, CreationEtModificationParScript) {
  const std::string k = std::to_string(c244);
  // Posts a body to the creation endpoint and returns the parsed answer. A refusal is also JSON,
  // so the tests read success and not the status.
  auto creer = [&](const std::string& corps) { return nlohmann::json::parse(poster_json(base + "/ajouter", corps).corps); };
  // A number given as the length is cut to its whole part, 5.9 becoming 5, while the text 5.5 is
  // refused further down. A null residual value is stored as zero, an absent method becomes
  // lineaire, and the two accounts are found from the asset's number.
  auto j = creer(R"({"reference": "VH-02", "designation": "Benne", "date_acquisition": "2024-05-01",
                    "valeur_origine": "1500.50", "valeur_residuelle": null, "duree": 5.9, "compte_immo_id": )" + k + "}");
  ASSERT_EQ(j["success"], true) << j;
  auto f = lire_fiche(j["id"].get<int64_t>());
  EXPECT_EQ(f.valeur_origine.centimes(), 150'050);
  EXPECT_EQ(f.valeur_residuelle->centimes(), 0);
  EXPECT_EQ(f.duree, 5);
  EXPECT_EQ(f.methode, "lineaire");
  EXPECT_EQ(f.compte_amort_id, c2844);
  EXPECT_EQ(f.compte_dotation_id, c6813);

  // Durations: a text must hold a whole number; 0 as a number leaves the column empty; a card
  // not depreciated has none.
  const std::pair<std::string, std::optional<int>> durees[] = {
      {R"("duree": "7")", 7}, {R"("duree": "0")", 0}, {R"("duree": 0)", std::nullopt},
      {R"("duree": 5, "methode": "non_amortissable")", std::nullopt}};
  // The text 0 and the number 0 differ: the first is stored as 0, the second leaves the column
  // empty. Each pass creates a card with the same reference, which the endpoint allows.
  for (const auto& [champ, attendu] : durees) {
    j = creer(R"({"reference": "D", "designation": "D", "date_acquisition": "2024-05-01", "valeur_origine": 10,
                 "compte_immo_id": )" + k + ", " + champ + "}");
    ASSERT_EQ(j["success"], true) << champ << j;
    EXPECT_EQ(lire_fiche(j["id"].get<int64_t>()).duree, attendu) << champ;
  }

  // Every refusal stores nothing.
  const auto avant = nombre("SELECT COUNT(*) FROM immobilisations");
  // The bodies are written without braces, which the loop adds. A key that is absent and a key set
  // to null get different messages, and a day that doesn't exist is refused like a wrong format.
  const std::pair<std::string, std::string> refus[] = {
      {R"("designation": "X", "date_acquisition": "2024-05-01", "valeur_origine": 1, "compte_immo_id": )" + k,
       "Champ manquant : 'reference'."},
      {R"("reference": null, "designation": "X", "date_acquisition": "2024-05-01", "valeur_origine": 1, "compte_immo_id": )" + k,
       "La référence est obligatoire."},
      {R"("reference": "R", "designation": "X", "date_acquisition": "01/05/2024", "valeur_origine": 1, "compte_immo_id": )" + k,
       "Date d'acquisition illisible (attendu AAAA-MM-JJ)."},
      {R"("reference": "R", "designation": "X", "date_acquisition": "2024-02-30", "valeur_origine": 1, "compte_immo_id": )" + k,
       "Date d'acquisition illisible (attendu AAAA-MM-JJ)."},
      {R"("reference": "R", "designation": "X", "date_acquisition": "2024-05-01", "valeur_origine": "1 500,50 F", "compte_immo_id": )" + k,
       "Valeur d'origine : montant illisible, caractère non numérique « F » (exemple : 1 250 000,50)."},
      {R"("reference": "R", "designation": "X", "date_acquisition": "2024-05-01", "valeur_origine": 1, "duree": "5.5", "compte_immo_id": )" + k,
       "Durée : un nombre entier d'années est attendu."},
      {R"("reference": "R", "designation": "X", "date_acquisition": "2024-05-01", "valeur_origine": 1, "compte_immo_id": 999999)",
       "Compte immobilisation introuvable."},
  };
  for (const auto& [corps, message] : refus) {
    j = creer("{" + corps + "}");
    EXPECT_EQ(j["success"], false) << corps;
    EXPECT_EQ(j["error"], message) << corps;
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM immobilisations"), avant);

  // The create looks the derived accounts up and never makes them.
  const auto c2442 = compte("24420000", "Matériel de bureau");
  // The account 24420000 calls for 28442000, which doesn't exist here. The card is still created,
  // with the column left empty, where the form would have made the account.
  j = creer(R"({"reference": "B", "designation": "Bureau", "date_acquisition": "2024-05-01", "valeur_origine": 10,
               "duree": 3, "compte_immo_id": )" + std::to_string(c2442) + "}");
  EXPECT_FALSE(lire_fiche(j["id"].get<int64_t>()).compte_amort_id);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE numero = '28442000'"), 0);

  // The update resets what it is not given and keeps the custom annuities; a failed update
  // changes nothing; an unknown card is not found.
  fichier().executer("UPDATE immobilisations SET annuites_custom = '{\"2025\": 1}', methode = 'degressif' WHERE id = ?", {fiche});
  const std::string url = base + "/" + std::to_string(fiche) + "/modifier";
  auto r = poster_json(url, R"({"reference": "VH-01", "designation": "Camion", "date_acquisition": "2024-03-15",
                                "valeur_origine": 900000, "compte_immo_id": )" + k + "}");
  EXPECT_EQ(nlohmann::json::parse(r.corps)["success"], true) << r.corps;
  f = lire_fiche(fiche);
  EXPECT_EQ(f.designation, "Camion");
  EXPECT_EQ(f.methode, "lineaire");
  // The update gives no length, so the card loses its own. A script has to send every field it
  // wants to keep.
  EXPECT_FALSE(f.duree);
  EXPECT_EQ(f.annuites_custom, "{\"2025\": 1}");
  r = poster_json(url, R"({"reference": "VH-01", "designation": "Autre", "date_acquisition": "2024-03-15",
                          "valeur_origine": 1, "compte_immo_id": 999999})");
  EXPECT_EQ(nlohmann::json::parse(r.corps)["error"], "Compte immobilisation introuvable.");
  // The designation was valid in the refused request; finding the earlier one shows that the
  // account is checked before any field is saved.
  EXPECT_EQ(lire_fiche(fiche).designation, "Camion");
  // An unknown card gives 404 whatever the body holds, while a text that isn't JSON gives 400 on a
  // card that exists.
  EXPECT_EQ(poster_json(base + "/999999/modifier", "{}").statut, 404);
  EXPECT_EQ(poster_json(url, "pas du json").statut, 400);
}

}  // namespace

namespace {

// Numbers typed the French way on every screen of the register, and their refusals.
TEST_F(Immo, SaisiesDesFiches) { saisies_immo::formulaires_de_fiche(*this); }
// These functions live in shared headers and take the fixture as argument; the on-line tests run
// the same ones, so what they check can't depend on one kind of database.
TEST_F(Immo, SaisiesDesScripts) { saisies_immo::fiches_par_script(*this); }
TEST_F(Immo, SaisiesDeLApercu) { saisies_immo::apercu_du_tableau(*this); }
TEST_F(Immo, SaisiesDesAnnuitesEtDeLaCession) { saisies_immo::annuites_et_cession(*this); }
TEST_F(Immo, PageDeLaFiche) { saisies_immo::page_de_la_fiche(*this); }
TEST_F(Immo, CessionApresLaDotationDeSonAnnee) { cession_dotee::cession_apres_la_dotation_de_l_annee(*this); }
TEST_F(Immo, CessionDansUneDotationGroupee) { cession_dotee::dotation_groupee(*this); }

}  // namespace
