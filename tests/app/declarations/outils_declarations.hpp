// What the tests of the declarations share: the March 2024 purchases of a société on the desktop
// file or on the on-line database — an invoice with VAT and AIB, a credit note, a service with a
// wrong AIB rate and a fixed asset, beside an April entry and a miscellaneous-operations entry
// that stay out — and a synthetic EDI workbook holding what the export addresses.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

namespace sorvane::test {

struct DeclarationsTest : SaisieTest {
  int64_t ach = 0, fournisseur = 0, tva = 0, aib = 0;
  int64_t facture = 0, avoir = 0, service = 0, immo = 0, avril = 0, od = 0;

  explicit DeclarationsTest(const json& surcharges = json::object()) : SaisieTest(surcharges) {
    ach = journal("ACH", "Achats", "achats");
    compte("40110100", "Fournisseur Soleil", "3201900000001", true);
    compte("44520000", "TVA déductible sur achats");
    compte("44580000", "AIB déductible");
    compte("62400000", "Transports");
    compte("24410000", "Matériel de bureau");
    fournisseur = comptes.at("40110100");
    tva = comptes.at("44520000");
    aib = comptes.at("44580000");
    facture = passer("ACH", "2024-03-15", {{"601", 100000, 0}, {"44520000", 18000, 0}, {"44580000", 1000, 0},
                                           {"40110100", 0, 119000}}, "FA-101");
    avoir = passer("ACH", "2024-03-20", {{"40110100", 11800, 0}, {"601", 0, 10000}, {"44520000", 0, 1800}}, "AV-7");
    service = passer("ACH", "2024-03-25", {{"62400000", 50000, 0}, {"44580000", 1000, 0}, {"40110100", 0, 51000}});
    immo = passer("ACH", "2024-03-31", {{"24410000", 500000, 0}, {"44520000", 90000, 0}, {"44580000", 25000, 0},
                                        {"40110100", 0, 615000}});
    avril = passer("ACH", "2024-04-01", {{"601", 1000, 0}, {"44520000", 180, 0}, {"40110100", 0, 1180}});
    od = passer("OD", "2024-03-10", {{"601", 1000, 0}, {"44520000", 180, 0}, {"40110100", 0, 1180}});
  }

  // An account of the société, kept under its full number.
  int64_t compte(const std::string& numero, const std::string& libelle, const std::string& ifu = "", bool aux = false,
                 bool actif = true) {
    Compte k;
    k.societe_id = sid;
    k.numero = numero;
    k.libelle = libelle;
    k.is_auxiliary = aux;
    k.est_actif = actif;
    if (!ifu.empty()) k.ifu = ifu;
    return comptes[numero] = db::inserer(base(), portee(), k);
  }

  // A balanced multi-line entry: (account as keyed in `comptes`, debit, credit) in order; the
  // reference, when given, in `piece_1` of every line.
  int64_t passer(const std::string& jnl, const std::string& date,
                 const std::vector<std::tuple<std::string, long, long>>& lignes, const std::string& ref = "") {
    Ecriture e;
    e.societe_id = sid;
    e.exercice_id = ex2024;
    e.journal_id = journaux.at(jnl);
    e.date_ecriture = *db::texte_vers_date(date);
    e.libelle = "Achat " + date;
    std::vector<EcritureLigne> ls;
    for (const auto& [cpt, d, c] : lignes) {
      EcritureLigne l;
      l.compte_id = comptes.at(cpt);
      l.libelle = e.libelle;
      l.debit = Montant::depuis_centimes(d * 100);
      l.credit = Montant::depuis_centimes(c * 100);
      if (!ref.empty()) l.piece_1 = ref;
      ls.push_back(l);
    }
    auto r = creer_ecriture(base(), portee(), e, ls);
    EXPECT_TRUE(r.ok) << r.message;
    return e.id;
  }

  // An entry in the older simple form: one account debited, one credited, by `unites`.
  int64_t passer_simple(const std::string& jnl, const std::string& date, const std::string& debit,
                        const std::string& credit, long unites, const std::string& piece = "") {
    Ecriture e;
    e.societe_id = sid;
    e.exercice_id = ex2024;
    e.journal_id = journaux.at(jnl);
    e.date_ecriture = *db::texte_vers_date(date);
    if (!piece.empty()) e.numero_piece = piece;
    e.libelle = "Simple " + date;
    e.compte_debit_id = comptes.at(debit);
    e.compte_credit_id = comptes.at(credit);
    e.montant = Montant::depuis_centimes(unites * 100);
    return db::inserer(base(), portee(), e);
  }

  std::string api(const std::string& fin) const { return "/api/declarations/" + std::to_string(sid) + "/" + fin; }

  // The month's lines for the accounts and journals given.
  json operations(const std::string& type, const std::vector<int64_t>& cpts, const std::vector<int64_t>& jnx,
                  const std::string& mois = "3", const std::string& autres = "") {
    std::string q = api("operations?type=" + type + "&annee=2024&mois=" + mois + autres);
    for (auto id : cpts) q += "&compte_ids=" + std::to_string(id);
    for (auto id : jnx) q += "&journal_ids=" + std::to_string(id);
    auto r = client.get(q, {{"X-Requested-With", "XMLHttpRequest"}});
    return json::parse(r.corps, nullptr, false);
  }
  json tva_mars() { return operations("tva_deductible", {tva}, {ach}); }
  json aib_mars() { return operations("aib_deductible", {aib}, {ach}); }

  json poster_api(const std::string& fin, const json& corps, int statut = 200) {
    auto r = client.post_json(api(fin), corps);
    EXPECT_EQ(r.statut, statut) << fin << " " << r.corps;
    return json::parse(r.corps, nullptr, false);
  }

  // Everything the declarations may write, to show that a refusal changed nothing.
  std::string empreinte() {
    std::string e;
    auto lire = [&](const std::string& sql) {
      for (const auto& l : base().lignes(sql, {sid}))
        for (std::size_t i = 0; i < l.taille(); ++i) e += l[i].comme<std::optional<std::string>>().value_or("-") + ",";
      e += "|";
    };
    lire("SELECT CAST(id AS TEXT), type_decl, compte_ids, journal_ids, note, ref_piece, CAST(taux AS TEXT) "
         "FROM parametres_declaration WHERE societe_id = ? ORDER BY id");
    lire("SELECT CAST(id AS TEXT), type_decl, CAST(ecriture_id AS TEXT), CAST(ligne_id AS TEXT), champ, valeur "
         "FROM declaration_ligne_valeurs WHERE societe_id = ? ORDER BY id");
    lire("SELECT CAST(id AS TEXT), piece_1, piece_2 FROM ecriture_lignes WHERE societe_id = ? ORDER BY id");
    lire("SELECT CAST(id AS TEXT), numero_piece FROM ecritures WHERE societe_id = ? ORDER BY id");
    lire("SELECT CAST(id AS TEXT), ifu FROM comptes WHERE societe_id = ? ORDER BY id");
    return e;
  }
};

// The same fixture served by the on-line service (skipped without a PostgreSQL server).
struct DeclarationsEnLigne : AvecPostgres, DeclarationsTest {
  DeclarationsEnLigne() : DeclarationsTest(pg.surcharges()) {}
  void SetUp() override { SORVANE_EXIGER_PG(pg); }
};

}  // namespace sorvane::test
