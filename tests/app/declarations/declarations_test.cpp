// The monthly VAT and AIB annexes over HTTP, on the desktop file and on the on-line database:
// the lines of March 2024 to the centime, the settings, the tax-account lookup, the corrections
// and the write-back into the books, and refusals that change nothing.
#include <regex>
#include <set>

#include "app/avances/regularisations.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/declarations/declarations.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/models_societe/validation.hpp"
#include "app/comptabilite/validation_ecritures.hpp"
#include "tests/app/declarations/outils_declarations.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

template <class F>
struct DeuxModes : F {};
using Modes = ::testing::Types<DeclarationsTest, DeclarationsEnLigne>;
// GoogleTest calls GetName with the type and its position in Modes. Only the position is used, so
// the order here must follow that list: 0 is DeclarationsTest and gives "Bureau", 1 is
// DeclarationsEnLigne and gives "EnLigne". A third fixture added to Modes would also be named
// "EnLigne" unless a case is added.
struct NomsModes {
  template <class T>
  static std::string GetName(int i) {
    return i == 0 ? "Bureau" : "EnLigne";
  }
};
TYPED_TEST_SUITE(DeuxModes, Modes, NomsModes);

// One field of the rows, in row order, so a whole column is compared in a single assertion. The
// values stay json, which lets a null error stand beside a text one. The rows are const, so
// operator[] can't create a missing key: the key must exist in each row. No rows give an empty
// vector.
std::vector<json> colonne(const json& lignes, const char* cle) {
  std::vector<json> r;
  for (const auto& l : lignes) r.push_back(l[cle]);
  return r;
}

// The three March entries of the fixture, read through both annexes. The VAT annex lists the
// invoice, the credit note and the fixed asset; the AIB annex lists the invoice, the service and
// the fixed asset. The credit note has no AIB row and the service has no VAT row.
TYPED_TEST(DeuxModes, ExempleDeMarsAuCentime) {
  auto& f = *this;
  auto j = f.tva_mars();
  ASSERT_TRUE(j.value("success", false)) << j.dump();
  const auto& l = j["lignes"];
  // An ASSERT and not an EXPECT, because the lines below index the rows directly and must not run
  // on a shorter list.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(colonne(l, "ecriture_id"), (std::vector<json>{f.facture, f.avoir, f.immo}));
  EXPECT_EQ(colonne(l, "montant_ht"), (std::vector<json>{100000.0, -10000.0, 500000.0}));
  EXPECT_EQ(colonne(l, "montant_taxe"), (std::vector<json>{18000.0, -1800.0, 90000.0}));
  EXPECT_EQ(colonne(l, "is_avoir"), (std::vector<json>{false, true, false}));
  EXPECT_EQ(colonne(l, "nature"), (std::vector<json>{declarations::NATURE_TVA_SERVICE, declarations::NATURE_TVA_SERVICE,
                                                     declarations::NATURE_TVA_IMMO}));
  EXPECT_EQ(colonne(l, "nature_bien"), (std::vector<json>{"Bien / Service", "Bien / Service", "Immobilisation"}));
  EXPECT_EQ(colonne(l, "ref_facture"), (std::vector<json>{"FA-101", "AV-7", ""}));
  EXPECT_EQ(l[0]["tiers_numero"], "40110100");
  EXPECT_EQ(l[0]["ifu"], "3201900000001");
  EXPECT_EQ(l[0]["ifu_editable"], true);
  EXPECT_EQ(l[0]["taux"], 18.0);
  EXPECT_EQ(l[0]["prorata"], 1.0);
  EXPECT_EQ(l[0]["date"], "15/03/2024");
  EXPECT_EQ(l[0]["journal"], "ACH");
  EXPECT_EQ(l[0]["compte_fiscal"], "44520000");
  // The credit note counts as negative in both sums: 100 000 - 10 000 + 500 000 = 590 000 of base,
  // and 18 000 - 1 800 + 90 000 = 106 200 of tax.
  EXPECT_EQ(j["totaux"], (json{{"montant_ht", 590000.0}, {"montant_taxe", 106200.0}, {"nb_erreurs", 0}, {"nb_lignes", 3}}));

  auto a = f.aib_mars();
  const auto& la = a["lignes"];
  ASSERT_EQ(la.size(), 3u);
  EXPECT_EQ(colonne(la, "ecriture_id"), (std::vector<json>{f.facture, f.service, f.immo}));
  EXPECT_EQ(colonne(la, "taux"), (std::vector<json>{1.0, 2.0, 5.0}));
  EXPECT_EQ(colonne(la, "montant_ht"), (std::vector<json>{100000.0, 50000.0, 500000.0}));
  // The service bears 1 000 of AIB on 50 000, which is 2 % and no legal rate. The row is flagged
  // but still counted: 1 000 + 1 000 + 25 000 = 27 000 in the totals below, with one error.
  EXPECT_EQ(colonne(la, "erreur"), (std::vector<json>{nullptr, "Taux AIB calculé (2.00 %) invalide : doit être 1, 3 ou 5 %.",
                                                      nullptr}));
  EXPECT_EQ(colonne(la, "nature"), (std::vector<json>{declarations::NATURE_AIB_SERVICE, declarations::NATURE_AIB_SERVICE,
                                                      declarations::NATURE_AIB_IMMO}));
  EXPECT_EQ(a["totaux"], (json{{"montant_ht", 650000.0}, {"montant_taxe", 27000.0}, {"nb_erreurs", 1}, {"nb_lignes", 3}}));

  // A nature typed by hand clears the error; the books are untouched.
  auto avant = f.base().template scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE societe_id = ?", {f.sid});
  EXPECT_EQ(f.poster_api("ligne-valeur", {{"type_decl", "aib_deductible"}, {"ecriture_id", f.service},
                                          {"ligne_id", la[1]["ligne_id"]}, {"champ", "nature"},
                                          {"valeur", declarations::NATURE_AIB_SERVICE}}),
            (json{{"success", true}}));
  // `la` refers into the previous value of `a`, which this assignment replaces. From here on the
  // rows must be read through `a` again.
  a = f.aib_mars();
  EXPECT_EQ(a["lignes"][1]["erreur"], nullptr);
  // The typed nature is the same text as the computed one, so what lifts the error is that it was
  // typed, as nature_forcee tells. The computed rate stays at 2 %: the correction accepts the row,
  // it doesn't recompute it.
  EXPECT_EQ(a["lignes"][1]["nature_forcee"], true);
  EXPECT_EQ(a["lignes"][1]["taux"], 2.0);
  EXPECT_EQ(a["totaux"]["nb_erreurs"], 0);
  EXPECT_EQ(f.base().template scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE societe_id = ?", {f.sid}), avant);
  // The correction belongs to AIB: the VAT lines of the same entries are unchanged.
  EXPECT_EQ(f.tva_mars()["totaux"]["nb_lignes"], 3);
}

// Each rate lies exactly 0.05 point from a legal one, where rounding decides. In binary floating
// point 1.05 - 1 comes out slightly above 0.05 and 3.05 - 3 slightly below, which agrees with the
// expected results: 1.05 % and 0.95 % are refused, while 2.95 %, 3.05 %, 4.95 % and 5.05 % pass. A
// change in how the rate or the gap is computed can flip these cases.
TYPED_TEST(DeuxModes, TauxAibALaToleranceDeCinqCentiemes) {
  auto& f = *this;
  // May: one entry per computed rate, on a base of 100 000.
  const std::vector<std::pair<long, bool>> cas{{3050, true}, {1050, false}, {2950, true}, {4950, true},
                                               {5050, true}, {950, false}};
  // The entries share one date and are posted in the order of `cas`, and the loop further down
  // pairs row i with case i. The annex must therefore keep the order of posting within a day.
  for (const auto& [taxe, _] : cas)
    f.passer("ACH", "2024-05-10", {{"601", 100000, 0}, {"44580000", taxe, 0}, {"40110100", 0, 100000 + taxe}});
  auto j = f.operations("aib_deductible", {f.aib}, {f.ach}, "5");
  ASSERT_EQ(j["lignes"].size(), cas.size());
  for (std::size_t i = 0; i < cas.size(); ++i)
    EXPECT_EQ(j["lignes"][i]["erreur"].is_null(), cas[i].second) << cas[i].first << " " << j["lignes"][i].dump();
}

// Entries whose nature or base can't be worked out are still listed, with an error, so that their
// tax isn't lost from the annex. The test then corrects two rows by hand and reads the annex
// again.
TYPED_TEST(DeuxModes, SelectionDuMoisEtCasParticuliers) {
  auto& f = *this;
  // Without counterpart, mixed counterpart, an entry in the simple form crediting the tax
  // account, and the first day of April: all in March but the last.
  auto sans = f.passer("ACH", "2024-03-05", {{"44520000", 900, 0}, {"40110100", 0, 900}});
  // The tax of 360 covers 1 000 of fixed asset and 1 000 of expense. No single nature fits both,
  // so nature_bien is left empty and the error asks for a correction by hand.
  auto mixte = f.passer("ACH", "2024-03-06", {{"24410000", 1000, 0}, {"601", 1000, 0}, {"44520000", 360, 0},
                                              {"40110100", 0, 2360}});
  // The simple form holds a debit account, a credit account and one amount on the entry itself.
  // The tax account is on the credit side here, so the tax reads as -500, and with no line behind
  // it ligne_id is null.
  const int64_t simple = f.passer_simple("ACH", "2024-03-07", "40110100", "44520000", 500, "S-1");
  auto j = f.tva_mars();
  ASSERT_EQ(j["lignes"].size(), 6u);
  // The rows are copied under their entry's id, so the checks don't depend on the order of the
  // annex. This suits entries with one tax line each: a second row of the same entry would replace
  // the first.
  std::map<int64_t, json> par_ecriture;
  for (const auto& l : j["lignes"]) par_ecriture[l["ecriture_id"].template get<int64_t>()] = l;
  EXPECT_EQ(par_ecriture[sans]["erreur"], "Aucune contrepartie trouvée pour cette écriture.");
  EXPECT_EQ(par_ecriture[sans]["nature"], "Erreur");
  EXPECT_EQ(par_ecriture[mixte]["erreur"],
            "La contrepartie mélange immobilisation et charge : nature à corriger manuellement.");
  EXPECT_EQ(par_ecriture[mixte]["nature_bien"], "");
  const auto& s = par_ecriture[simple];
  EXPECT_EQ(s["mode"], "legacy");
  EXPECT_EQ(s["ligne_id"], nullptr);
  EXPECT_EQ(s["montant_taxe"], -500.0);
  EXPECT_EQ(s["montant_ht"], 0.0);
  EXPECT_EQ(s["tiers_id"], f.fournisseur);
  EXPECT_EQ(s["ref_facture"], "S-1");
  EXPECT_EQ(s["nature"], "À vérifier");
  // The fixture's own three rows carry no error, so the three counted here are the entries posted
  // above, the simple one included.
  EXPECT_EQ(j["totaux"]["nb_erreurs"], 3);

  // A base typed by hand on the simple entry, and a prorata on an invoice line.
  f.poster_api("ligne-valeur", {{"ecriture_id", simple}, {"champ", "base"}, {"valeur", 2777.78}});
  // type_decl is left out in both requests and the corrections land on the VAT annex, which is the
  // default type. The simple entry is named by its id alone, an invoice line by its entry and its
  // line.
  f.poster_api("ligne-valeur", {{"ecriture_id", f.facture}, {"ligne_id", par_ecriture[f.facture]["ligne_id"]}, {"champ", "prorata"},
                                {"valeur", "0.5"}});
  j = f.tva_mars();
  for (const auto& l : j["lignes"]) par_ecriture[l["ecriture_id"].template get<int64_t>()] = l;
  // 2 777,78 is 500 / 0.18. The base comes back as it was typed, without taking the minus sign of
  // the tax.
  EXPECT_EQ(par_ecriture[simple]["montant_ht"], 2777.78);
  EXPECT_EQ(par_ecriture[f.facture]["prorata"], 0.5);

  // A saved rate of 0 gives VAT bases of 0; the reference may come from the second field.
  f.poster_api("parametres", {{"type_decl", "tva_deductible"}, {"taux", 0}});
  // Row 3 is the invoice of 15 March, since the rows come by date and the three entries posted
  // here are of 5, 6 and 7 March. Its base was 100 000 at 18 %; with a rate of 0 the base is 0 and
  // not a division by zero. The next check reads the same row: its reference FA-101 is in piece_1,
  // so asking for piece_2 gives an empty text.
  EXPECT_EQ(f.tva_mars()["lignes"][3]["montant_ht"], 0.0);
  EXPECT_EQ(f.operations("tva_deductible", {f.tva}, {f.ach}, "3", "&ref_piece=piece_2")["lignes"][3]["ref_facture"], "");
  // No account or no journal: nothing, without error.
  EXPECT_EQ(f.operations("tva_deductible", {}, {f.ach})["totaux"]["nb_lignes"], 0);
  EXPECT_EQ(f.operations("tva_deductible", {f.tva}, {})["totaux"]["nb_lignes"], 0);
}

// The annex and the month's VAT from the books are computed over the same entries, so they can be
// compared. The deductible VAT must agree between the two here, and a last query on the lines
// checks both figures against the database.
TYPED_TEST(DeuxModes, TousLesJournauxIfuManquantEtTvaDesLivres) {
  auto& f = *this;
  // VAT and AIB paid by direct debit on the bank journal, a supplier without IFU, two sales (one
  // on the invoicing tax group's account), an opening entry and an April sale that stay out of
  // the books' figures of March.
  f.compte("40110200", "Fournisseur sans IFU", "", true);
  f.compte("44310000", "TVA facturée sur ventes");
  const int64_t groupe = f.compte("44571000", "TVA collectée");
  f.base().executer("INSERT INTO groupes_fiscaux (societe_id, code, code_dgi, libelle, taux, compte_tva_id, actif) "
                    "VALUES (?, 'B', 'B', 'TVA 18 %', '18.000', ?, ?)",
                    {f.sid, groupe, true});
  // 20 000 of service, 3 600 of VAT and 200 of AIB are paid from the bank for 23 800. No supplier
  // account appears in the entry, so there is nowhere to read or save an IFU: the row has a
  // different message from the one of a supplier whose IFU is blank.
  const auto banque = f.passer("BNK", "2024-03-12", {{"62400000", 20000, 0}, {"44520000", 3600, 0}, {"44580000", 200, 0},
                                                     {"521", 0, 23800}});
  const auto sans_ifu = f.passer("ACH", "2024-03-14", {{"601", 10000, 0}, {"44520000", 1800, 0}, {"40110200", 0, 11800}});
  f.passer("VT", "2024-03-18", {{"411", 236000, 0}, {"701", 0, 200000}, {"44310000", 0, 36000}});
  f.passer("VT", "2024-03-19", {{"411", 11800, 0}, {"701", 0, 10000}, {"44571000", 0, 1800}});
  f.passer("VT", "2024-04-02", {{"411", 1180, 0}, {"701", 0, 1000}, {"44310000", 0, 180}});
  // An opening entry dated inside March and touching both a deductible and a collected account.
  // Only its journal keeps it out: counted, it would add 5 000 to the deductible VAT and 700 to
  // the collected.
  f.passer("AN", "2024-03-01", {{"44520000", 5000, 0}, {"44310000", 0, 700}, {"401", 0, 4300}});

  // Without saved settings every active journal is selected, the opening one excepted.
  auto p = json::parse(f.client.get(f.api("parametres")).corps);
  std::vector<std::pair<std::string, bool>> journaux;
  std::vector<int64_t> coches;
  for (const auto& x : p["journaux"]) {
    journaux.emplace_back(x["code"], x["checked"]);
    // The journals proposed as checked are sent back as the selection, so the annex is tested with
    // the page's own defaults and not with a hand-made list.
    if (x["checked"] == true) coches.push_back(x["id"]);
  }
  EXPECT_EQ(journaux, (std::vector<std::pair<std::string, bool>>{
                          {"AC", true}, {"ACH", true}, {"AN", false}, {"BNK", true}, {"OD", true}, {"VT", true}}));
  auto j = f.operations("tva_deductible", p["comptes_selectionnes"].template get<std::vector<int64_t>>(), coches);
  ASSERT_TRUE(j.value("success", false)) << j.dump();
  std::map<int64_t, json> par_ecriture;
  for (const auto& l : j["lignes"]) par_ecriture[l["ecriture_id"].template get<int64_t>()] = l;
  EXPECT_EQ(colonne(j["lignes"], "ecriture_id"),
            (std::vector<json>{f.od, banque, sans_ifu, f.facture, f.avoir, f.immo}));
  const auto& b = par_ecriture[banque];
  EXPECT_EQ(b["journal"], "BNK");
  EXPECT_EQ(b["montant_taxe"], 3600.0);
  EXPECT_EQ(b["montant_ht"], 20000.0);
  EXPECT_EQ(b["nature"], declarations::NATURE_TVA_SERVICE);
  EXPECT_EQ(b["erreur"], "Aucun fournisseur dans l'écriture : l'IFU du fournisseur manque.");
  EXPECT_EQ(par_ecriture[sans_ifu]["erreur"], "IFU du fournisseur manquant : à saisir sur la ligne.");
  EXPECT_EQ(par_ecriture[sans_ifu]["ifu"], nullptr);
  EXPECT_EQ(par_ecriture[sans_ifu]["ifu_editable"], true);
  // To the 590 000 and 106 200 of the three fixture entries are added the bank entry (20 000 and 3
  // 600), the purchase without IFU (10 000 and 1 800) and the fixture's OD entry (1 000 and 180),
  // which shows up now that its journal is selected.
  EXPECT_EQ(j["totaux"], (json{{"montant_ht", 621000.0}, {"montant_taxe", 111780.0}, {"nb_erreurs", 2}, {"nb_lignes", 6}}));
  // The bank pays: it is no counterpart, so the AIB base is the service's and its rate legal.
  auto a = f.operations("aib_deductible", {f.aib}, coches);
  for (const auto& l : a["lignes"])
    if (l["ecriture_id"] == banque) {
      // The AIB is 200 on a base of 20 000, hence 1 %. Taking the bank line of 23 800 as a
      // counterpart would change the base and give no legal rate.
      EXPECT_EQ(l["montant_ht"], 20000.0);
      EXPECT_EQ(l["taux"], 1.0);
    }

  // The IFU written back from the page clears the flag.
  f.poster_api("actualiser-ligne", {{"tiers_id", par_ecriture[sans_ifu]["tiers_id"]}, {"ifu", "3201900000002"},
                                    {"ecriture_id", sans_ifu}});
  j = f.operations("tva_deductible", {f.tva}, coches);
  // The error that stays is the bank entry's, which has no supplier to give an IFU to.
  EXPECT_EQ(j["totaux"]["nb_erreurs"], 1);

  // Beside the annex, the month's VAT as the books give it: the deductible equals the annex's
  // total here; AIB, the opening entry and April stay out.
  auto livres = [&](const std::string& type) {
    auto r = f.client.get("/societes/" + std::to_string(f.sid) + "/declarations?type=" + type + "&annee=2024&mois=3");
    EXPECT_EQ(r.statut, 200) << r.corps;
    return r.corps;
  };
  const auto page = livres("tva_deductible");
  for (const auto& [id, valeur] : std::vector<std::pair<std::string, std::string>>{
           {"sv-livres-collectee", "37\u00a0800,00"}, {"sv-livres-deductible", "111\u00a0780,00"},
           {"sv-livres-credit", "0,00"}, {"sv-livres-due", "73\u00a0980,00"},
           {"sv-livres-due-libelle", "Crédit de TVA à reporter"}})
    EXPECT_NE(page.find("id=\"" + id + "\">" + valeur + "<"), std::string::npos) << id;
  EXPECT_EQ(livres("aib_deductible").find("sv-livres"), std::string::npos);
  // The books themselves, read from the lines of March outside the opening journal.
  auto net = [&](const std::string& prefixe) {
    // Amounts are stored as whole centimes, so the sums are integers and 11178000 stands for 111
    // 780,00. The balance is debit less credit: positive for deductible VAT, negative for
    // collected VAT, hence the minus signs in the last check.
    return f.base().template scalaire<int64_t>(
        "SELECT SUM(l.debit - l.credit) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
        "JOIN comptes k ON k.id = l.compte_id JOIN journaux jn ON jn.id = e.journal_id WHERE e.societe_id = ? "
        "AND e.date_ecriture BETWEEN '2024-03-01' AND '2024-03-31' AND jn.code <> 'AN' AND k.numero LIKE ?",
        {f.sid, prefixe + "%"});
  };
  EXPECT_EQ(net("4452"), 11178000);
  EXPECT_EQ(-net("443") - net("44571"), 3780000);
}

// January of a trading firm: the takeover's opening, in the journal `journal_reprise`, carrying a
// credit of VAT of 385 000, a sale and a purchase. The ids of the opening and of the purchase.
template <class F>
std::pair<int64_t, int64_t> janvier(F& f, const std::string& journal_reprise) {
  // These accounts must exist before an entry names them, and the callers go on posting to
  // 44310000, 44410000 and 44490000 themselves: janvier has to run first. With VAT of 18 %, 4 350
  // 000 gives 783 000 and 480 000 gives 86 400, so January owes 783 000 - 86 400 - 385 000 = 311
  // 600.
  f.compte("10100000", "Capital social");
  f.compte("44310000", "TVA facturée sur ventes");
  f.compte("44410000", "État TVA due");
  f.compte("44490000", "État, crédit de TVA à reporter");
  const int64_t reprise = f.passer(journal_reprise, "2024-01-01", {{"44490000", 385000, 0}, {"10100000", 0, 385000}});
  f.passer("VT", "2024-01-20", {{"411", 5133000, 0}, {"701", 0, 4350000}, {"44310000", 0, 783000}});
  const int64_t achat = f.passer("ACH", "2024-01-22", {{"601", 480000, 0}, {"44520000", 86400, 0}, {"40110100", 0, 566400}});
  return {reprise, achat};
}

// The months are chained: each is settled by an entry that empties its VAT accounts, and this
// settlement must not be taken for an operation of the month it is dated in. January is settled in
// February, March on its own last day, and February and April show what is carried on.
TYPED_TEST(DeuxModes, TvaDueAvecCreditReporteEtLiquidation) {
  auto& f = *this;
  const auto achat_janvier = janvier(f, "AN").second;
  // The opening carries last year's credit of VAT, which last year's own books also hold: only
  // the month's fiscal year counts.
  const auto annee_passee = f.passer("OD", "2024-06-30", {{"44490000", 385000, 0}, {"10100000", 0, 385000}});
  // The fiscal year and the date are changed together, so the entry belongs wholly to 2023. If it
  // still counted, January's credit would be 770 000 in place of 385 000 and the month would no
  // longer owe anything.
  f.base().executer("UPDATE ecritures SET exercice_id = ?, date_ecriture = '2023-12-31' WHERE id = ?", {f.ex2023, annee_passee});
  // January's return, settled when filed in February: its collected VAT against its deductible
  // VAT, the credit carried and the VAT due.
  f.passer("OD", "2024-02-10", {{"44310000", 783000, 0}, {"44520000", 0, 86400},
                                {"44490000", 0, 385000}, {"44410000", 0, 311600}});
  // 4 450 000 at 18 % gives 801 000, and 110 000 gives 19 800, so February owes 781 200. Had the
  // settlement of 10 February been counted as an operation, the collected VAT would fall to 801
  // 000 - 783 000 = 18 000.
  f.passer("VT", "2024-02-15", {{"411", 5251000, 0}, {"701", 0, 4450000}, {"44310000", 0, 801000}});
  const auto achat_fevrier = f.passer("ACH", "2024-02-20", {{"601", 110000, 0}, {"44520000", 19800, 0}, {"40110100", 0, 129800}});

  auto page = [&](const std::string& mois) {
    auto r = f.client.get("/societes/" + std::to_string(f.sid) + "/declarations?annee=2024&mois=" + mois);
    EXPECT_EQ(r.statut, 200) << r.corps;
    return r.corps;
  };
  using Carte = std::vector<std::string>;  // collected, deductible, carried credit, label and amount of the result
  // The five parts are gathered in one vector so that a month is compared as a whole: a wrong
  // label or a wrong amount shows next to the others in the failure message.
  auto carte = [&](const std::string& p) {
    return Carte{texte_id(p, "sv-livres-collectee"), texte_id(p, "sv-livres-deductible"), texte_id(p, "sv-livres-credit"),
                 texte_id(p, "sv-livres-due-libelle"), texte_id(p, "sv-livres-due")};
  };
  // From this line to the end of the test the name janvier is the page's text and hides the
  // function template above, which can no longer be called here.
  const auto janvier = page("1");
  EXPECT_EQ(carte(janvier), (Carte{"783\u00a0000,00", "86\u00a0400,00", "385\u00a0000,00", "TVA due", "311\u00a0600,00"}));
  // Each part shows its accounts, and the due names the account it goes to (an amount's link to
  // its lines left out).
  const std::string janvier_texte =
      std::regex_replace(janvier, std::regex("<a href=\"[^\"]*\" class=\"sv-chiffre\">([^<]*)</a>"), "$1");
  // Number, label and amount are searched as one piece of the table row, so an amount shown
  // against another account doesn't pass.
  for (const auto& compte : {"44310000 TVA facturée sur ventes</td><td class=\"text-end\">783\u00a0000,00",
                             "44520000 TVA déductible sur achats</td><td class=\"text-end\">86\u00a0400,00",
                             "44490000 État, crédit de TVA à reporter</td><td class=\"text-end\">385\u00a0000,00",
                             "à porter au 44410000 État TVA due"})
    EXPECT_NE(janvier_texte.find(compte), std::string::npos) << compte;
  EXPECT_EQ(carte(page("2")), (Carte{"801\u00a0000,00", "19\u00a0800,00", "0,00", "TVA due", "781\u00a0200,00"}));

  // The annex with the settings proposed: the month's purchase alone, the settlement is no line.
  auto p = json::parse(f.client.get(f.api("parametres")).corps);
  std::vector<int64_t> coches;
  for (const auto& x : p["journaux"])
    if (x["checked"] == true) coches.push_back(x["id"]);
  const auto comptes = p["comptes_selectionnes"].template get<std::vector<int64_t>>();
  // The settlement of 10 February credits 44520000 in the OD journal, which is among those
  // proposed. February must still give a single row, its purchase: a row for the settlement would
  // bring -86 400 of tax.
  for (const auto& [mois, achat, taxe] : std::vector<std::tuple<std::string, int64_t, double>>{
           {"1", achat_janvier, 86400.0}, {"2", achat_fevrier, 19800.0}}) {
    auto j = f.operations("tva_deductible", comptes, coches, mois);
    ASSERT_EQ(j["lignes"].size(), 1u) << mois << " " << j.dump();
    EXPECT_EQ(j["lignes"][0]["ecriture_id"], achat) << mois;
    EXPECT_EQ(j["totaux"]["montant_taxe"], taxe) << mois;
    EXPECT_EQ(j["totaux"]["nb_erreurs"], 0) << mois;
  }

  // March ends in a credit (the fixture's purchases), settled on its last day in the simple form:
  // that settlement closes March itself, which keeps its credit to carry, and April starts from it.
  const auto mars_avant = f.operations("tva_deductible", comptes, coches, "3")["totaux"];
  // 106 380 is the 106 200 of the three March entries plus the 180 of the fixture's OD entry.
  // Nothing is carried into March, since the settlement of February used up the credit.
  const Carte credit_mars{"0,00", "106\u00a0380,00", "0,00", "Crédit de TVA à reporter", "106\u00a0380,00"};
  EXPECT_EQ(carte(page("3")), credit_mars);
  EXPECT_NE(page("3").find("à porter au 44490000 État, crédit de TVA à reporter"), std::string::npos);
  // Debits the credit account and credits the deductible VAT for the whole balance of March. The
  // entry has no lines, so this also checks that a settlement in the simple form is recognised.
  // The card and the totals taken before it must stay the same.
  f.passer_simple("OD", "2024-03-31", "44490000", "44520000", 106380);
  EXPECT_EQ(carte(page("3")), credit_mars);
  EXPECT_EQ(f.operations("tva_deductible", comptes, coches, "3")["totaux"], mars_avant);
  // April has 180 of deductible VAT of its own and takes over the 106 380 that the settlement put
  // on 44490000, which makes 106 560 to carry.
  EXPECT_EQ(carte(page("4")), (Carte{"0,00", "180,00", "106\u00a0380,00", "Crédit de TVA à reporter", "106\u00a0560,00"}));
}

// A takeover typed by hand in the OD journal carries its credit of VAT as an opening entry
// would; a refund of that credit later in the month is no credit carried into it. The card names
// the entries the credit was taken from.
TYPED_TEST(DeuxModes, LeCreditReporteQuelQueSoitLeJournal) {
  auto& f = *this;
  const auto reprise = janvier(f, "OD").first;
  // The refund takes 100 000 off the credit account during the month. Were it netted with the
  // takeover, the credit would read 285 000 and the VAT due 411 600.
  f.passer("OD", "2024-01-25", {{"521", 100000, 0}, {"44490000", 0, 100000}});
  auto r = f.client.get("/societes/" + std::to_string(f.sid) + "/declarations?annee=2024&mois=1");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(texte_id(r.corps, "sv-livres-credit"), "385\u00a0000,00");
  EXPECT_EQ(texte_id(r.corps, "sv-livres-due"), "311\u00a0600,00");
  const auto numero = f.base().template scalaire<int64_t>("SELECT numero FROM ecritures WHERE id = ?", {reprise});
  const auto debut = r.corps.find("id=\"sv-livres-ecritures-credit\"");
  ASSERT_NE(debut, std::string::npos) << r.corps;
  // Only the list of the entries behind the credit is kept, up to its first closing tag, because
  // the refund's date could appear elsewhere on the page. The ASSERT before this line matters:
  // substr throws when its start is npos.
  const std::string liste = r.corps.substr(debut, r.corps.find("</ul>", debut) - debut);
  EXPECT_NE(liste.find("n° " + std::to_string(numero) + " du 01/01/2024 (OD)"), std::string::npos) << liste;
  EXPECT_NE(liste.find("385\u00a0000,00"), std::string::npos) << liste;
  EXPECT_EQ(liste.find("25/01/2024"), std::string::npos) << liste;
}

TYPED_TEST(DeuxModes, LaTvaNEstJamaisUneLigneAib) {
  auto& f = *this;
  // The base chart, with its 44566000 and 44571000 VAT accounts; no settings saved yet.
  init_plan_comptable(f.base(), f.sid);
  const int64_t tva_charges = f.base().template scalaire<int64_t>(
      "SELECT id FROM comptes WHERE societe_id = ? AND numero = '44566000'", {f.sid});
  const int64_t tva_collectee = f.base().template scalaire<int64_t>(
      "SELECT id FROM comptes WHERE societe_id = ? AND numero = '44571000'", {f.sid});
  // This account came with the base chart and not through f.compte, so its id is entered by hand
  // in the fixture's map, under the number that the next entry uses.
  f.comptes["44566000"] = tva_charges;
  f.passer("ACH", "2024-12-05", {{"601", 100000, 0}, {"44566000", 18000, 0}, {"40110100", 0, 118000}});
  const auto aib = f.passer("ACH", "2024-12-10", {{"62400000", 50000, 0}, {"44580000", 1500, 0}, {"40110100", 0, 51500}});
  // A year-end accrual of an invoice not received, its VAT on 44566000, as the adjustments post it.
  RegularisationFin fnp;
  fnp.societe_id = f.sid;
  fnp.exercice_id = f.ex2024;
  fnp.type_reg = "FNP";
  fnp.libelle = "Électricité de décembre";
  fnp.compte_contrepartie_id = f.comptes.at("601");
  // Montant is built from centimes here: 200 000,00 of expense and 36 000,00 of VAT, which is 18
  // %. The accrual is prepared and then written, as two steps; it puts VAT on 44566000 in December
  // without any AIB.
  fnp.montant_ht = Montant::depuis_centimes(20000000);
  fnp.montant_tva = Montant::depuis_centimes(3600000);
  auto plan = avances::preparer_od(f.base(), f.portee(), fnp, *db::charger<Exercice>(f.base(), f.portee(), f.ex2024),
                                   *avances::config_type("FNP"));
  avances::ecrire_od(f.base(), f.portee(), plan);

  auto p = json::parse(f.client.get(f.api("parametres?type=aib_deductible")).corps);
  EXPECT_EQ(p["comptes_selectionnes"], json::array({f.aib}));
  EXPECT_EQ(p["avertissement"], "");
  std::vector<std::string> proposes;
  const auto fiscaux = json::parse(f.client.get(f.api("comptes-fiscaux?type=aib_deductible")).corps);
  for (const auto& k : fiscaux["comptes"]) proposes.push_back(k["numero"]);
  EXPECT_EQ(proposes, (std::vector<std::string>{"44580000"}));
  std::vector<int64_t> coches;
  for (const auto& x : p["journaux"])
    if (x["checked"] == true) coches.push_back(x["id"]);
  // Proposed or named by hand, VAT accounts give no AIB line: only the AIB purchase, at 3 %.
  for (const auto& selection : std::vector<std::vector<int64_t>>{{f.aib}, {f.aib, tva_charges, tva_collectee}}) {
    auto j = f.operations("aib_deductible", selection, coches, "12");
    ASSERT_EQ(j["lignes"].size(), 1u) << j.dump();
    EXPECT_EQ(j["lignes"][0]["ecriture_id"], aib);
    EXPECT_EQ(j["lignes"][0]["taux"], 3.0);
    EXPECT_EQ(j["totaux"]["nb_erreurs"], 0);
  }
  EXPECT_EQ(f.operations("aib_deductible", {tva_charges}, coches, "12")["totaux"]["nb_lignes"], 0);

  // Settings saved with a VAT account are shown with a warning, on the page and in the dialog.
  auto page_aib = [&] {
    // The page is fetched anew at each call, because the warning depends on the saved settings: it
    // is absent before the save below and present after it.
    return f.client.get("/societes/" + std::to_string(f.sid) + "/declarations?type=aib_deductible&annee=2024&mois=12");
  };
  EXPECT_EQ(page_aib().corps.find("sv-avertissement-aib"), std::string::npos);
  f.poster_api("parametres", {{"type_decl", "aib_deductible"}, {"compte_ids", {f.aib, tva_charges}}, {"journal_ids", coches}});
  const std::string avertissement =
      "Les paramètres AIB retiennent des comptes de TVA (44566000 TVA déductible sur charges) : la TVA n'est jamais une "
      "ligne de l'annexe AIB, ces comptes sont ignorés. Retirez-les des paramètres.";
  EXPECT_EQ(json::parse(f.client.get(f.api("parametres?type=aib_deductible")).corps)["avertissement"], avertissement);
  EXPECT_TRUE(montre(page_aib(), avertissement));
  EXPECT_EQ(json::parse(f.client.get(f.api("parametres")).corps)["avertissement"], "");
}

// Month and year are refused when missing, unreadable or out of range, before any account is
// looked at. An empty type is unknown, whereas a type left out means the VAT annex; the request at
// the end leaves it out, with the last valid month, and is accepted.
TYPED_TEST(DeuxModes, RefusDesOperations) {
  auto& f = *this;
  for (const auto& [requete, message] : std::vector<std::pair<std::string, std::string>>{
           {"operations?type=TVA&annee=2024&mois=3", "Type inconnu"},
           {"operations?annee=2024&mois=13", "Mois et année obligatoires"},
           {"operations?annee=2024&mois=0", "Mois et année obligatoires"},
           {"operations?annee=2024&mois=mars", "Mois et année obligatoires"},
           {"operations?mois=3", "Mois et année obligatoires"},
           {"operations?annee=10000&mois=3", "Mois et année obligatoires"},
           {"operations?annee=-5&mois=3", "Mois et année obligatoires"},
           {"comptes-fiscaux?type=", "Type inconnu"},
           {"parametres?type=TVA", "Type inconnu"}}) {
    auto r = f.client.get(f.api(requete), {{"X-Requested-With", "XMLHttpRequest"}});
    EXPECT_EQ(r.statut, 400) << requete;
    EXPECT_EQ(json::parse(r.corps, nullptr, false).value("error", ""), message) << requete;
  }
  auto r = f.client.get(f.api("operations?annee=2024&mois=12"));
  EXPECT_EQ(r.statut, 200);
}

// Before any save the defaults are computed: the inactive account 44530000 and the inactive
// journal AC0 don't appear, and 44566000, though active, isn't selected. After a save the stored
// values are read back in their cleaned form.
TYPED_TEST(DeuxModes, Parametres) {
  auto& f = *this;
  f.compte("44530000", "TVA sur immobilisations inactive", "", false, false);
  f.compte("44566000", "TVA déductible sur charges");
  f.journal("AC0", "Achats inactifs", "achats");
  f.base().executer("UPDATE journaux SET est_actif = ? WHERE code = 'AC0' AND societe_id = ?", {false, f.sid});
  auto j = json::parse(f.client.get(f.api("parametres")).corps);
  EXPECT_EQ(j["a_des_parametres_sauvegardes"], false);
  EXPECT_EQ(j["comptes_selectionnes"], json::array({f.tva}));
  EXPECT_EQ(j["taux"], 18.0);
  std::vector<std::pair<std::string, bool>> journaux;
  for (const auto& x : j["journaux"]) journaux.emplace_back(x["code"], x["checked"]);
  EXPECT_EQ(journaux, (std::vector<std::pair<std::string, bool>>{
                          {"AC", true}, {"ACH", true}, {"AN", false}, {"BNK", true}, {"OD", true}, {"VT", true}}));
  auto aib = json::parse(f.client.get(f.api("parametres?type=aib_deductible")).corps)["comptes_selectionnes"];
  EXPECT_EQ(aib, json::array({f.aib}));

  EXPECT_EQ(f.poster_api("parametres", {{"type_decl", "tva_deductible"},
                                        {"compte_ids", {12, "15", "x", -3, 4.5, "007", true, nullptr}},
                                        {"journal_ids", json::array({f.ach})},
                                        {"note", "  à revoir  "},
                                        {"ref_piece", "piece_3"},
                                        {"taux", "19.25"}}),
            (json{{"success", true}}));
  j = json::parse(f.client.get(f.api("parametres?type=tva_deductible")).corps);
  EXPECT_EQ(j["a_des_parametres_sauvegardes"], true);
  // Of the ids posted, 12, "15" and "007" read as positive whole numbers and are kept in their
  // order. The letter, the negative, the decimal, the boolean and the null are dropped without an
  // error. In the same way the unknown field piece_3 falls back to piece_1 below.
  EXPECT_EQ(j["comptes_selectionnes"], json::array({12, 15, 7}));
  EXPECT_EQ(j["note"], "à revoir");
  EXPECT_EQ(j["ref_piece"], "piece_1");
  EXPECT_EQ(j["taux"], 19.25);
  // A comma and surrounding spaces are accepted. A null or empty rate returns to the default of
  // 18, but 0 is a real rate and must be kept: testing the value for emptiness by its truth would
  // lose it.
  for (const auto& [taux, attendu] : std::vector<std::pair<json, double>>{{"18,5", 18.5}, {nullptr, 18.0}, {"", 18.0},
                                                                          {0, 0.0}, {19.25, 19.25}, {" 3,6 ", 3.6}}) {
    f.poster_api("parametres", {{"taux", taux}});
    EXPECT_EQ(json::parse(f.client.get(f.api("parametres")).corps)["taux"], attendu) << taux;
  }
  // An unreadable or impossible rate is refused by its label, and the saved settings stay.
  const auto avant_taux = f.empreinte();
  for (const auto& [taux, message] : std::vector<std::pair<json, std::string>>{
           {"abc", "Taux de TVA : taux illisible, caractère non numérique « a » (exemple : 18 ou 3,6)."},
           {"1e400", "Taux de TVA : taux illisible, caractère non numérique « e » (exemple : 18 ou 3,6)."},
           {"nan", "Taux de TVA : taux illisible, caractère non numérique « n » (exemple : 18 ou 3,6)."},
           {json::array(), "Taux de TVA : taux illisible (exemple : 18 ou 3,6)."},
           {150, "Taux de TVA : taux hors limites (de 0 à 100)."},
           {"-5", "Taux de TVA : taux hors limites (de 0 à 100)."}})
    EXPECT_EQ(f.poster_api("parametres", {{"taux", taux}, {"note", "changée"}}, 400)["error"], message) << taux;
  // Each refused request also carried a new note. The unchanged fingerprint shows that a bad rate
  // stops the whole save and not just its own field.
  EXPECT_EQ(f.empreinte(), avant_taux);
  EXPECT_EQ(json::parse(f.client.get(f.api("parametres")).corps)["taux"], 3.6);
  // AIB never keeps a rate; one row per type.
  f.poster_api("parametres", {{"type_decl", "aib_deductible"}, {"taux", 5}, {"compte_ids", json::array()}});
  EXPECT_EQ(json::parse(f.client.get(f.api("parametres?type=aib_deductible")).corps)["taux"], 18.0);
  // After all the saves above there are still two rows, one for VAT and one for AIB: a save
  // replaces the row of its type.
  EXPECT_EQ(f.base().template scalaire<int64_t>("SELECT COUNT(*) FROM parametres_declaration WHERE societe_id = ?", {f.sid}), 2);
  // An empty saved list of accounts proposes the prefixes only, and selects nothing.
  auto comptes = json::parse(f.client.get(f.api("comptes-fiscaux?type=aib_deductible")).corps)["comptes"];
  EXPECT_EQ(comptes.size(), 1u);

  auto avant = f.empreinte();
  EXPECT_EQ(f.poster_api("parametres", {{"type_decl", "TVA"}}, 400)["error"], "Type inconnu");
  EXPECT_EQ(f.empreinte(), avant);
}

TYPED_TEST(DeuxModes, ComptesFiscauxEtRecherche) {
  auto& f = *this;
  f.compte("44400000", "ÉTAT, IMPÔT SUR LES BÉNÉFICES");
  f.compte("44510000", "TVA récupérable immobilisations");
  f.compte("44570000", "AIB sur prestations");
  f.compte("44590000", "Compte inactif état", "", false, false);
  // Creates 44710000 to 44710024, more than the 20 results a search returns, so that the limit is
  // reached by label, by number and by a blank search.
  for (int i = 0; i < 25; ++i) f.compte("447" + std::to_string(10000 + i), "Autre impôt " + std::to_string(i));
  auto numeros = [&](const std::string& fin) {
    std::vector<std::string> r;
    auto rep = f.client.get(f.api(fin));
    EXPECT_EQ(rep.statut, 200) << fin << " " << rep.corps;
    const auto j = json::parse(rep.corps);
    for (const auto& c : j["comptes"]) r.push_back(c["numero"]);
    return r;
  };
  EXPECT_EQ(numeros("comptes-fiscaux?type=tva_deductible"), (std::vector<std::string>{"44510000", "44520000"}));
  // A 4457 account is VAT, whatever its label: AIB proposes 4458 only.
  EXPECT_EQ(numeros("comptes-fiscaux?type=aib_deductible"), (std::vector<std::string>{"44580000"}));
  // A 444 account saved by hand stays proposed.
  f.poster_api("parametres", {{"compte_ids", {f.comptes.at("44400000"), f.comptes.at("44590000")}}});
  // Of the two accounts saved by hand, only 44400000 comes back: being saved doesn't bring an
  // inactive account such as 44590000 into the list.
  EXPECT_EQ(numeros("comptes-fiscaux"), (std::vector<std::string>{"44400000", "44510000", "44520000"}));

  // The query is "état" in lower case and the label has "ÉTAT". SQLite's own LIKE ignores case for
  // ASCII letters only and PostgreSQL's LIKE doesn't ignore it, so accented letters need folding
  // for both databases to answer alike. The inactive account whose label also has "état" is left
  // out.
  EXPECT_EQ(numeros("recherche-comptes-44?q=%C3%A9tat"), (std::vector<std::string>{"44400000"}));
  EXPECT_EQ(numeros("recherche-comptes-44?q=IMP%C3%94T%20sur"), (std::vector<std::string>{"44400000"}));
  EXPECT_EQ(numeros("recherche-comptes-44?q=autre%20IMP%C3%94T").size(), 20u);
  EXPECT_EQ(numeros("recherche-comptes-44?q=tva%20R%C3%89CUP"), (std::vector<std::string>{"44510000"}));
  // "_" and "%" keep their meaning of wildcards.
  EXPECT_EQ(numeros("recherche-comptes-44?q=a_b"), (std::vector<std::string>{"44570000", "44580000"}));
  EXPECT_EQ(numeros("recherche-comptes-44?q=tva%25immo"), (std::vector<std::string>{"44510000"}));
  auto tous = numeros("recherche-comptes-44?q=%20%20");
  ASSERT_EQ(tous.size(), 20u);
  EXPECT_EQ(tous.front(), "44400000");
  EXPECT_TRUE(std::is_sorted(tous.begin(), tous.end()));
  EXPECT_EQ(numeros("recherche-comptes-44?q=4").size(), 20u);
  EXPECT_EQ(numeros("recherche-comptes-44?q=inactif").size(), 0u);
  // The quote and the SQL words are searched for as plain text, which no label contains. Read as
  // part of the statement, they would have brought accounts back.
  EXPECT_EQ(numeros("recherche-comptes-44?q=%27%20OR%201%3D1%20--").size(), 0u);
}

TYPED_TEST(DeuxModes, CorrectionsEtRetourDansLesLivres) {
  auto& f = *this;
  auto l = f.tva_mars()["lignes"];
  const json ligne = l[0]["ligne_id"];
  auto avant = f.empreinte();
  // The first case has both an unknown type and an unknown field and answers about the type, which
  // fixes the order of the checks. An entry id that is missing or 0 is a malformed request, 400,
  // while a well-formed id that matches nothing is 404.
  for (const auto& [corps, statut, message] : std::vector<std::tuple<json, int, std::string>>{
           {{{"type_decl", "TVA"}, {"champ", "x"}, {"ecriture_id", f.facture}}, 400, "Type inconnu"},
           {{{"champ", "montant"}, {"ecriture_id", f.facture}}, 400, "Champ inconnu"},
           {{{"ecriture_id", f.facture}}, 400, "Champ inconnu"},
           {{{"type_decl", "aib_deductible"}, {"champ", "taux"}, {"ecriture_id", f.facture}, {"valeur", "3"}}, 400,
            "Le taux AIB ne se corrige pas ici -- corrigez l'écriture correspondante."},
           {{{"champ", "nature"}, {"ecriture_id", 0}, {"valeur", "x"}}, 400, "ecriture_id obligatoire"},
           {{{"champ", "nature"}, {"valeur", "x"}}, 400, "ecriture_id obligatoire"},
           {{{"champ", "nature"}, {"ecriture_id", 999999}, {"valeur", "x"}}, 404, "Écriture introuvable"},
       })
    EXPECT_EQ(f.poster_api("ligne-valeur", corps, statut).value("error", ""), message) << corps.dump();
  EXPECT_EQ(f.empreinte(), avant);

  // Numbers typed the French way are refused by their column's name when they do not read.
  for (const auto& [champ, v, message] : std::vector<std::tuple<std::string, json, std::string>>{
           {"base", "12 kF", "Base : montant illisible, caractère non numérique « k » (exemple : 1 250 000,50)."},
           {"base", "1e400", "Base : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
           {"base", "nan", "Base : montant illisible, caractère non numérique « n » (exemple : 1 250 000,50)."},
           {"taux", "101", "Taux : taux hors limites (de 0 à 100)."},
           {"prorata", "1,5", "Prorata : prorata hors limites (de 0 à 1)."},
           {"prorata", "x", "Prorata : prorata illisible, caractère non numérique « x » (exemple : 0,85)."}})
    EXPECT_EQ(f.poster_api("ligne-valeur", {{"ecriture_id", f.facture}, {"ligne_id", ligne}, {"champ", champ}, {"valeur", v}},
                           400)["error"],
              message)
        << champ << " " << v;
  EXPECT_EQ(f.empreinte(), avant);

  // Stored as the computation reads it, replaced, deleted by a blank value; a VAT rate may be corrected.
  auto valeur = [&] {
    return f.base().template scalaire<std::optional<std::string>>(
        "SELECT valeur FROM declaration_ligne_valeurs WHERE societe_id = ? AND champ = 'base'", {f.sid});
  };
  const json cle = {{"ecriture_id", f.facture}, {"ligne_id", ligne}, {"champ", "base"}};
  // Copies the key of the correction and sets its value, so the calls that follow all aim at the
  // same stored row.
  auto avec = [&](json v) { json c = cle; c["valeur"] = v; return c; };
  EXPECT_EQ(f.poster_api("ligne-valeur", avec(" 1 250 000,5 ")), (json{{"success", true}}));
  EXPECT_EQ(valeur(), "1250000.50");
  f.poster_api("ligne-valeur", avec(0));
  // 0 is a value and is stored; only a blank text or a null deletes. The count on the next line
  // shows that the second value replaced the first instead of adding a row.
  EXPECT_EQ(valeur(), "0.00");
  EXPECT_EQ(f.base().template scalaire<int64_t>("SELECT COUNT(*) FROM declaration_ligne_valeurs WHERE societe_id = ?", {f.sid}), 1);
  EXPECT_EQ(f.poster_api("ligne-valeur", avec("   ")), (json{{"success", true}, {"deleted", true}}));
  // The row is already gone after the call above, yet the answer is the same: a deletion may be
  // repeated.
  EXPECT_EQ(f.poster_api("ligne-valeur", avec(nullptr)), (json{{"success", true}, {"deleted", true}}));
  EXPECT_EQ(f.poster_api("ligne-valeur", {{"ecriture_id", f.facture}, {"ligne_id", ligne}, {"champ", "taux"}, {"valeur", "10"}}),
            (json{{"success", true}}));

  // Write-back: the supplier's IFU, the reference in piece_2 of every line of the entry.
  EXPECT_EQ(f.poster_api("actualiser-ligne", {{"tiers_id", f.fournisseur}, {"ifu", " 1234567890123 "},
                                              {"ref_facture", " FA-101-bis "}, {"ecriture_id", f.facture},
                                              {"ligne_id", ligne}, {"ref_piece", "piece_2"}}),
            (json{{"success", true}}));
  EXPECT_EQ(f.base().template scalaire<std::string>("SELECT ifu FROM comptes WHERE id = ?", {f.fournisseur}), "1234567890123");
  // The request names one line, but the four lines of the entry receive the reference. piece_1
  // keeps FA-101, since only the field given in ref_piece is written.
  EXPECT_EQ(f.base().template scalaire<int64_t>(
                "SELECT COUNT(*) FROM ecriture_lignes WHERE ecriture_id = ? AND piece_2 = 'FA-101-bis' AND piece_1 = 'FA-101'",
                {f.facture}),
            4);
  // An empty IFU clears it; an empty reference changes nothing; a 44 account keeps no IFU.
  f.poster_api("actualiser-ligne", {{"tiers_id", f.fournisseur}, {"ifu", ""}, {"ref_facture", ""}, {"ecriture_id", f.facture}});
  EXPECT_EQ(f.base().template scalaire<std::optional<std::string>>("SELECT ifu FROM comptes WHERE id = ?", {f.fournisseur}),
            std::nullopt);
  f.poster_api("actualiser-ligne", {{"tiers_id", f.tva}, {"ifu", "999"}});
  EXPECT_EQ(f.base().template scalaire<std::optional<std::string>>("SELECT ifu FROM comptes WHERE id = ?", {f.tva}),
            std::nullopt);
  // The simple form keeps its reference in the entry's number.
  f.poster_api("actualiser-ligne", {{"ref_facture", "N-9"}, {"ecriture_id", f.avoir}});
  EXPECT_EQ(f.base().template scalaire<std::string>("SELECT numero_piece FROM ecritures WHERE id = ?", {f.avoir}), "N-9");
}

TYPED_TEST(DeuxModes, PiecesJointesDeLEcriture) {
  auto& f = *this;
  auto doc = f.document("facture.pdf");
  auto autre = f.document("bon.pdf");
  // The same document is tied to the entry twice, by document_id here and by the link inserted
  // next, and must be listed once. The old piece_jointe path is not listed either, because the
  // entry has documents.
  f.base().executer("UPDATE ecritures SET document_id = ?, piece_jointe = 'ancien/chemin.pdf' WHERE id = ?", {doc, f.facture});
  f.base().executer("INSERT INTO ecriture_documents (societe_id, ecriture_id, document_id, ordre) VALUES (?, ?, ?, ?)",
                    {f.sid, f.facture, doc, 0});
  f.base().executer("INSERT INTO ecriture_documents (societe_id, ecriture_id, document_id, ordre) VALUES (?, ?, ?, ?)",
                    {f.sid, f.facture, autre, 1});
  auto lignes = lignes_de_ecriture(f.base(), f.portee(), f.facture);
  auto pj = [&](std::optional<int64_t> ecriture, std::optional<int64_t> ligne, const std::string& nom, const std::string& quand) {
    f.base().executer("INSERT INTO ligne_pieces_jointes (societe_id, ecriture_id, ligne_id, filename, filepath, created_at) "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      {f.sid, ecriture, ligne, nom, "pj/" + nom, quand});
  };
  pj(f.facture, std::nullopt, "entiere.pdf", "2024-03-16 10:00:00");
  pj(f.facture, lignes[0].id, "ligne1.pdf", "2024-03-17 10:00:00");
  pj(std::nullopt, lignes[2].id, "ligne3.pdf", "2024-03-18 10:00:00");
  // The row names the invoice as its entry but a line of the credit note. The line decides: the
  // file is expected under the credit note and not under the invoice.
  pj(f.facture, premier_de(lignes_de_ecriture(f.base(), f.portee(), f.avoir)).id, "ailleurs.pdf", "2024-03-19 10:00:00");
  f.base().executer("UPDATE ecritures SET piece_jointe = 'seul.pdf' WHERE id = ?", {f.immo});

  auto l = f.tva_mars()["lignes"];
  std::vector<std::string> noms;
  for (const auto& p : l[0]["pj_docs"]) noms.push_back(p["filename"]);
  // The documents come first, in their ordre, then the attachments from the newest to the oldest:
  // 18, 17 and 16 March. ligne3.pdf has no entry id and is found through its line alone.
  EXPECT_EQ(noms, (std::vector<std::string>{"facture.pdf", "bon.pdf", "ligne3.pdf", "ligne1.pdf", "entiere.pdf"}));
  EXPECT_EQ(l[0]["nb_pj"], 5);
  EXPECT_EQ(l[0]["pj_url"], l[0]["pj_docs"][0]["url"]);
  EXPECT_EQ(l[1]["pj_docs"], json::array({{{"filename", "ailleurs.pdf"}, {"url", "/uploads/pj/ailleurs.pdf"}}}));
  // With no document and no attachment row, the path kept on the entry is the one shown.
  EXPECT_EQ(l[2]["pj_docs"], json::array({{{"filename", "seul.pdf"}, {"url", "/uploads/seul.pdf"}}}));
}

TYPED_TEST(DeuxModes, PageEtAutreCabinet) {
  auto& f = *this;
  auto r = f.client.get("/societes/" + std::to_string(f.sid) + "/declarations?type=AIB_DEDUCTIBLE&mois=13&annee=1999");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(montre(r, "Aide déclarations (TVA / AIB)"));
  // The page is more lenient than the API: a type in capitals and a month of 13 don't give an
  // error, and the type falls back to VAT. The year 1999 is kept although the fixture has no such
  // fiscal year.
  EXPECT_NE(r.corps.find("data-type=\"tva_deductible\""), std::string::npos);
  EXPECT_NE(r.corps.find("data-annee=\"1999\""), std::string::npos);
  for (const char* mois : {"Février", "Août", "Décembre"}) EXPECT_TRUE(montre(r, mois)) << mois;

  // Another cabinet's société and its rows: nothing found, nothing written.
  int64_t autre_cabinet = f.t.creer_cabinet("Autre cabinet");
  int64_t b = f.t.creer_societe(autre_cabinet, "Société B");
  auto avant = f.empreinte();
  for (const auto& chemin : {"/api/declarations/" + std::to_string(b) + "/operations?annee=2024&mois=3&compte_ids=" +
                                 std::to_string(f.tva) + "&journal_ids=" + std::to_string(f.ach),
                             "/api/declarations/" + std::to_string(b) + "/parametres",
                             "/societes/" + std::to_string(b) + "/declarations/export?annee=2024&mois=3"}) {
    auto x = f.client.get(chemin, {{"X-Requested-With", "XMLHttpRequest"}});
    EXPECT_NE(x.statut, 200) << chemin;
    EXPECT_EQ(x.corps.find("FA-101"), std::string::npos) << chemin;
  }
  auto x = f.client.post_json("/api/declarations/" + std::to_string(b) + "/parametres", {{"compte_ids", {1}}});
  EXPECT_NE(x.statut, 200);
  // Counted without a société filter, so a row written for either of the two would be seen.
  EXPECT_EQ(f.base().template scalaire<int64_t>("SELECT COUNT(*) FROM parametres_declaration"), 0);
  EXPECT_EQ(f.empreinte(), avant);

  // On-line every société's rows share one numbering: B's entry, line and accounts named under
  // the first société's URL are unknown there.
  if (!f.t.app->en_ligne) return;
  // From here the test runs on the shared database only; the helper that dumps B's rows relies on
  // to_jsonb, which is PostgreSQL's.
  const auto pb = db::Portee::societe(b);
  Compte tva_b;
  tva_b.numero = "44520000";
  tva_b.libelle = "TVA de B";
  const int64_t k_b = db::inserer(f.base(), pb, tva_b);
  Compte frs_b;
  frs_b.numero = "40110200";
  frs_b.libelle = "Fournisseur de B";
  frs_b.ifu = "B-IFU";
  frs_b.is_auxiliary = true;
  const int64_t frs = db::inserer(f.base(), pb, frs_b);
  const int64_t jnl_b = f.base().inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, 'ACB', 'Achats B', 'achats')", {b});
  Ecriture e;
  e.societe_id = b;
  e.exercice_id = f.base().template scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {b});
  e.journal_id = jnl_b;
  e.date_ecriture = std::chrono::year{2024} / 3 / 9;
  e.libelle = "Achat B";
  std::vector<EcritureLigne> ls(2);
  ls[0].compte_id = k_b;
  ls[0].debit = Montant::depuis_centimes(100);
  ls[0].piece_1 = "B-1";
  ls[1].compte_id = frs;
  ls[1].credit = Montant::depuis_centimes(100);
  ASSERT_TRUE(creer_ecriture(f.base(), pb, e, ls).ok);
  // Each row of B's four tables is turned to text with all its columns, in id order, so that
  // comparing two dumps reveals a changed field as well as an added or removed row.
  auto lignes_de_b = [&] {
    std::string r;
    for (const auto& table : {"comptes", "ecritures", "ecriture_lignes", "declaration_ligne_valeurs"})
      for (const auto& l : f.base().lignes(std::string("SELECT to_jsonb(x)::text FROM ") + table + " x WHERE societe_id = ? ORDER BY id", {b}))
        r += l.template get<std::string>(0) + "\n";
    return r;
  };
  const auto avant_b = lignes_de_b();
  avant = f.empreinte();
  EXPECT_EQ(f.operations("tva_deductible", {k_b}, {jnl_b})["totaux"]["nb_lignes"], 0);
  EXPECT_EQ(f.poster_api("ligne-valeur", {{"ecriture_id", e.id}, {"ligne_id", ls[0].id}, {"champ", "nature"}, {"valeur", "x"}}, 404)["error"],
            "Écriture introuvable");
  // The answer is a success even though none of these ids belongs to the société in the URL, so
  // the status proves nothing here. The proof is the comparison of B's rows at the end.
  EXPECT_EQ(f.poster_api("actualiser-ligne", {{"tiers_id", frs}, {"ifu", "PIRATE"}, {"ref_facture", "PIRATE"},
                                              {"ecriture_id", e.id}, {"ligne_id", ls[0].id}}),
            (json{{"success", true}}));
  f.poster_api("parametres", {{"compte_ids", {k_b}}, {"journal_ids", {jnl_b}}});
  auto comptes = json::parse(f.client.get(f.api("comptes-fiscaux")).corps)["comptes"];
  for (const auto& k : comptes) EXPECT_NE(k["id"], k_b);
  EXPECT_EQ(lignes_de_b(), avant_b);
}

// A settlement needs at least two lines, all on the State's VAT accounts. A single outside account
// is enough to say no, whether a bank, an expense or a line without account, so a purchase or a
// payment is never hidden from the annex by this rule.
TEST(LiquidationDeTva, ReconnueQuandToutesLesLignesSontSurDesComptesDeLEtat) {
  using declarations::est_liquidation_tva;
  const std::vector<std::pair<std::vector<std::string>, bool>> cas{
      {{"44310000", "44520000", "44490000", "44410000"}, true},  // the month's return, the credit used, the due
      {{"44490000", "44520000"}, true},                          // a credit carried
      {{"44410000", "52100000"}, false},                         // the payment of the VAT due
      {{"44310000", "44520000", ""}, false},                     // a line without account
      {{"60100000", "44520000", "40110100"}, false},             // a purchase
      {{"44520000"}, false},
      {{}, false}};
  for (const auto& [numeros, attendu] : cas) EXPECT_EQ(est_liquidation_tva(numeros), attendu) << testing::PrintToString(numeros);
}

// The two functions answer different questions. est_compte_tva looks at the number alone, so an
// invoicing group's 70600000 is no VAT account though it counts as collected. The reverse holds
// for 44410000: it is a VAT account, but has no part in the month's calculation.
TEST(LiquidationDeTva, PartsDesComptesDeTva) {
  using declarations::PartTva;
  for (const auto& [numero, groupe, part, tva] : std::vector<std::tuple<std::string, bool, PartTva, bool>>{
           {"44310000", false, PartTva::collectee, true},
           {"44571000", false, PartTva::collectee, true},
           {"70600000", true, PartTva::collectee, false},  // an invoicing group's account, whatever its number
           {"44520000", false, PartTva::deductible, true},
           {"44566000", false, PartTva::deductible, true},
           {"44580000", false, PartTva::aucune, false},  // AIB
           {"44490000", false, PartTva::credit_reporte, true},
           {"44410000", false, PartTva::aucune, true},
           {"44700000", false, PartTva::aucune, false}}) {
    EXPECT_EQ(declarations::part_tva(numero, groupe), part) << numero;
    EXPECT_EQ(declarations::est_compte_tva(numero), tva) << numero;
  }
}

}  // namespace

// The write-back of a reference is refused on a validated entry and in a locked month like every
// other change: 409 with how to correct it, nothing written.
TYPED_TEST(DeuxModes, ReportDeReferenceRefuseSurEcritureValideeOuMoisVerrouille) {
  auto& f = *this;
  // Reads the whole entry and not just the line named in the request, since a write-back touches
  // each of its lines. COALESCE gives an empty text when no line has a reference.
  const auto ref = [&](int64_t id) {
    return f.base().template scalaire<std::string>("SELECT COALESCE(MAX(piece_2), '') FROM ecriture_lignes WHERE ecriture_id = ?", {id});
  };
  // The validation and the lock are made in one transaction, which must be committed before the
  // first request so that the application sees them.
  f.base().commencer();
  valider_ecritures(f.base(), f.sid, {.jusqu_au = {std::chrono::year{2024}, std::chrono::month{3}, std::chrono::day{31}}},
                    {std::chrono::year{2024}, std::chrono::month{4}, std::chrono::day{5}});
  // Entries are validated up to 31 March only, so the April entry is not, and its refusal can come
  // only from the lock on its month.
  verrouiller_mois(f.base(), f.portee(), f.sid, {std::chrono::year{2024}, std::chrono::month{4}, std::chrono::day{1}},
                   std::nullopt, "essai");
  f.base().valider();
  const auto avant_mars = ref(f.facture), avant_avril = ref(f.avril);
  auto refus = f.poster_api("actualiser-ligne", {{"ref_facture", "FA-NOUVELLE"}, {"ecriture_id", f.facture},
                                                 {"ligne_id", premier_de(lignes_de_ecriture(f.base(), f.portee(), f.facture)).id},
                                                 {"ref_piece", "piece_2"}},
                            409);
  EXPECT_EQ(refus["error"], "ecriture_validee");
  EXPECT_EQ(refus["message"], MESSAGE_ECRITURE_VALIDEE);
  EXPECT_EQ(ref(f.facture), avant_mars);
  auto refus_mois = f.poster_api("actualiser-ligne", {{"ref_facture", "FA-NOUVELLE"}, {"ecriture_id", f.avril},
                                                      {"ligne_id", premier_de(lignes_de_ecriture(f.base(), f.portee(), f.avril)).id},
                                                      {"ref_piece", "piece_2"}},
                                 409);
  // Unlike the first refusal, this one is recognised by the month it names, which tells the user
  // what to unlock.
  EXPECT_NE(refus_mois.dump().find("avril 2024"), std::string::npos) << refus_mois.dump();
  EXPECT_EQ(ref(f.avril), avant_avril);
}
