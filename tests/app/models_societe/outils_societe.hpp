// A société file for one test, on SQLite or on a private PostgreSQL schema: every table
// created from the declarations, société 1 (and société 2, to check that nothing crosses)
// with a fiscal year, and a few helpers to add accounts, journals and entries.
#pragma once

#include <gtest/gtest.h>

#include "app/db/schema.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/immobilisations.hpp"
#include "app/models_societe/liasses.hpp"
#include "app/models_societe/modules.hpp"
#include "app/models_societe/paie.hpp"
#include "app/models_societe/revision.hpp"
#include "app/models_societe/societe.hpp"
#include "tests/db/outils.hpp"

namespace sorvane::test_societe {

using namespace std::chrono;
using db::Portee;

// Amounts in the helpers and tests are whole centimes, so m(125000) is 1250.00.
inline Montant m(std::int64_t centimes) { return Montant::depuis_centimes(centimes); }

// One connection is borrowed for the whole test, from SetUp() to TearDown(), and every helper
// works through it. Except for compte() with an explicit scope and nombre(), which has none, the
// writing helpers act on société 1. Helpers that get a result object report a refusal as a test
// failure and carry on, while the ones that call db::inserer directly let its exception reach the
// test.
class FichierSociete : public db::test::SurLesDeuxBases {
protected:
  void SetUp() override {
    db::test::SurLesDeuxBases::SetUp();
    // A skip raised in the base SetUp() only leaves that function, so without this return a
    // skipped test would still go on to borrow a connection.
    if (IsSkipped()) return;
    // This must come before the first c(), which dereferences the borrow.
    emprunt_.emplace(base().emprunter());
    db::creer_tables_manquantes(c(), tables_societe());
    for (int64_t id : {1, 2}) {
      Societe s;
      // The ids are fixed by hand because the scopes p and p2 are built on 1 and 2.
      s.id = id;
      // Cabinets 10 and 20 never equal a société id, so a query mixing up the two columns cannot
      // match by chance.
      s.cabinet_id = 10 * id;
      s.raison_sociale = "Société " + std::to_string(id);
      creer_societe_fiche(c(), s);
      Exercice e;
      e.code = "2024-2024";
      e.date_debut = 2024y / 1 / 1;
      e.date_fin = 2024y / 12 / 31;
      db::inserer(c(), Portee::societe(id), e);
      // The id is read from the object after the insert, which fills it in.
      exercice_[id] = e.id;
    }
  }
  void TearDown() override {
    // The borrow ends before the base fixture cleans up the database it came from. After a skipped
    // SetUp() the optional is empty and reset() does nothing.
    emprunt_.reset();
    db::test::SurLesDeuxBases::TearDown();
  }

  // Valid only between SetUp() and TearDown(). The first star opens the optional, the second the
  // borrow.
  db::Connexion& c() { return **emprunt_; }
  const Portee p = Portee::societe(1);
  const Portee p2 = Portee::societe(2);
  // An id that SetUp() did not create gives 0, since operator[] adds a zero entry.
  std::int64_t exercice(std::int64_t societe = 1) { return exercice_[societe]; }

  std::int64_t compte(const std::string& numero, const Portee& portee, bool collectif = false) {
    // The trailing underscore matters: a local named c would hide the c() used below.
    Compte c_;
    c_.numero = numero;
    c_.libelle = "Compte " + numero;
    c_.allow_auxiliary = collectif;
    auto r = creer_compte(c(), portee, c_);
    EXPECT_TRUE(r.ok) << r.message;
    return c_.id;
  }
  // A separate overload, because a default argument cannot refer to the non-static member p.
  std::int64_t compte(const std::string& numero) { return compte(numero, p); }

  std::int64_t journal(const std::string& code, const std::string& type = "operations_diverses",
                       std::optional<std::int64_t> compte_id = std::nullopt) {
    Journal j;
    j.code = code;
    j.libelle = "Journal " + code;
    j.type_journal = type;
    j.compte_id = compte_id;
    auto r = enregistrer_journal(c(), p, j);
    EXPECT_TRUE(r.ok) << r.message;
    return j.id;
  }

  // Builds the entry in memory only; the caller writes it. The date, 15 March 2024, falls inside
  // the fiscal year made by SetUp().
  Ecriture nouvelle_ecriture(std::int64_t journal_id, const std::string& libelle = "Écriture") {
    Ecriture e;
    e.exercice_id = exercice();
    e.journal_id = journal_id;
    e.date_ecriture = 2024y / 3 / 15;
    e.libelle = libelle;
    return e;
  }

  // Amounts are in centimes and the unused side is passed as 0: ligne(id, 1000, 0) debits 10.00.
  static EcritureLigne ligne(std::int64_t compte_id, std::int64_t debit, std::int64_t credit, int ordre = 0) {
    EcritureLigne l;
    l.compte_id = compte_id;
    l.libelle = "Ligne";
    l.debit = m(debit);
    l.credit = m(credit);
    l.ordre = ordre;
    return l;
  }

  // A written multi-line entry (lines in centimes: {compte, debit, credit}).
  Ecriture ecriture(std::int64_t journal_id, std::vector<EcritureLigne> lignes) {
    auto e = nouvelle_ecriture(journal_id);
    // The entry and its lines go through the application's own creation function, so its checks
    // apply to the test data and the lines passed must satisfy them.
    auto r = creer_ecriture(c(), p, e, lignes);
    EXPECT_TRUE(r.ok) << r.message;
    return e;
  }

  // A simple entry of the older form.
  Ecriture ecriture_simple(std::int64_t journal_id, std::int64_t debit_id, std::int64_t credit_id,
                           std::int64_t centimes, std::optional<std::string> lettrage = std::nullopt) {
    auto e = nouvelle_ecriture(journal_id, "Simple");
    e.compte_debit_id = debit_id;
    e.compte_credit_id = credit_id;
    e.montant = m(centimes);
    e.lettrage = lettrage;
    // Inserted directly, without creer_ecriture: both accounts and the amount sit on the entry
    // itself and there are no lines.
    db::inserer(c(), p, e);
    return e;
  }

  // Table and condition are pasted into the SQL text, so values belong in params behind a ?. No
  // scope is added: the count covers both sociétés unless the condition narrows it.
  std::int64_t nombre(const std::string& table, const std::string& where = "1 = 1", const db::Params& params = {}) {
    return c().scalaire<std::int64_t>("SELECT COUNT(*) FROM " + table + " WHERE " + where, params);
  }

private:
  // Optional so that the borrow can start after the base SetUp() and end before the base
  // TearDown().
  std::optional<db::Emprunt> emprunt_;
  // Fiscal year id by société id.
  std::map<std::int64_t, std::int64_t> exercice_;
};

}  // namespace sorvane::test_societe
