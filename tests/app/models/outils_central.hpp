// Test helpers for the central tables: a fresh database of either dialect with every central
// table, and a few rows made in one line.
#pragma once

#include <gtest/gtest.h>

#include "app/models/central.hpp"
#include "tests/db/outils.hpp"

namespace sorvane::test {

// Gives tests a database that holds the central tables and one-line makers for their rows. SetUp
// borrows one connection for the whole test and c() hands it out, so c() may be called only
// between SetUp and TearDown. Rows are made from the cabinet down: a user or a société needs the
// cabinet's id, and donner_acces needs both objects as returned, with their ids.
class BaseCentrale : public db::test::SurLesDeuxBases {
 protected:
  void SetUp() override {
    SurLesDeuxBases::SetUp();
    // A skip in the parent's SetUp does not stop this one, and nothing should be borrowed for a
    // skipped test.
    if (IsSkipped()) return;
    emprunt_.emplace(base().emprunter());
    db::creer_tables_manquantes(c(), tables_centrales());
  }
  void TearDown() override {
    // The connection is given back before the parent takes the database down.
    emprunt_.reset();
    SurLesDeuxBases::TearDown();
  }
  db::Connexion& c() { return **emprunt_; }

  int64_t cabinet(const std::string& nom = "Cabinet Test") {
    Cabinet cab;
    cab.nom_cabinet = nom;
    // No cabinet id exists before this insert, so the scope cannot be that of a cabinet.
    return db::inserer(c(), db::Portee::sans_filtre("test"), cab);
  }
  Utilisateur utilisateur(int64_t cabinet_id, const std::string& email, bool admin = false) {
    Utilisateur u;
    u.cabinet_id = cabinet_id;
    u.nom = "Dossou";
    u.prenom = "Afi";
    u.email = email;
    u.password_hash = "scrypt:32768:8:1$abc$00";
    u.is_admin = admin;
    // The insert writes the new id into `u`, so the copy returned can serve as a reference in
    // other rows.
    db::inserer(c(), db::Portee::cabinet(cabinet_id), u);
    return u;
  }
  SocieteRegistry societe(int64_t cabinet_id, const std::string& nom = "Société Test") {
    SocieteRegistry r;
    r.cabinet_id = cabinet_id;
    r.nom_affichage = nom;
    db::inserer(c(), db::Portee::cabinet(cabinet_id), r);
    return r;
  }
  // A right and an envelope of `u` on `s`.
  void donner_acces(const SocieteRegistry& s, const Utilisateur& u) {
    auto droit = SocieteUtilisateur::pour(s, u.id);
    db::inserer(c(), db::Portee::cabinet(s.cabinet_id), droit);
    auto env = AccesSocieteChiffrement::pour(s, u.id, db::Octets(48, 7), db::Octets(32, 1));
    db::inserer(c(), db::Portee::cabinet(s.cabinet_id), env);
  }
  int64_t nombre(const std::string& table, const std::string& where = "1 = 1", const db::Params& p = {}) {
    return c().scalaire<int64_t>("SELECT COUNT(*) FROM " + table + " WHERE " + where, p);
  }

 private:
  std::optional<db::Emprunt> emprunt_;
};

}  // namespace sorvane::test
