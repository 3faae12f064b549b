// A card sold in a year whose depreciation run already gave it its full year, on the desktop
// files and on the shared database alike: the sale replaces that entry by the depreciation up to
// the sale date and says so, the statements' figures follow, a closed year refuses the sale, and
// the cancellation gives the year its entry back. An entry grouping several cards loses only the
// sold card's share.
#pragma once

#include "tests/app/immo/outils_immo.hpp"

namespace sorvane::test::cession_dotee {

struct Ligne {
  int64_t compte_id;
  int64_t debit, credit;  // centimes
  std::string libelle = "L";
};

// The book of a vehicle bought on 01/02/2026 (480 000 over 48 months, on 24510000), in a 2026
// fiscal year that also holds land bought 561 815,69 and other charges of 188 184,31: the book
// whose sale figures the statements must show (result −268 184,31, net fixed assets 561 815,69).
struct Livre {
  ImmoTest& t;
  int64_t ex26 = 0, c2451 = 0, c2845 = 0, c6813 = 0, c521 = 0, vehicule = 0;

  explicit Livre(ImmoTest& test) : t(test) {
    ex26 = t.fichier().inserer("INSERT INTO exercices (societe_id, code, date_debut, date_fin) VALUES (?, ?, ?, ?)",
                               {t.id, "2026-2026", "2026-01-01", "2026-12-31"});
    // The truck of the common fixture would take its own share of 2026: it leaves the register.
    db::supprimer<Immobilisation>(t.fichier(), t.p(), t.fiche);
    c2451 = t.compte("24510000", "Matériel automobile");
    auto derives = immo::creer_comptes_derives(t.fichier(), t.p(), *db::charger<Compte>(t.fichier(), t.p(), c2451));
    c2845 = derives.amort->id;
    c6813 = derives.dotation->id;
    c521 = t.compte("52100000", "Banque");
    vehicule = carte("VEH-26", 48'000'000, 2026y / 2 / 1);
    ecriture("ACHAT", {{c2451, 48'000'000, 0}, {c521, 0, 48'000'000}});
    ecriture("TERRAIN", {{t.compte("22100000", "Terrain"), 56'181'569, 0}, {c521, 0, 56'181'569}});
    ecriture("CHARGES", {{t.compte("60500000", "Autres achats"), 18'818'431, 0}, {c521, 0, 18'818'431}});
    t.choisir(ex26);
  }
  int64_t carte(const std::string& reference, int64_t centimes, std::chrono::year_month_day acquisition) {
    Immobilisation f;
    f.reference = reference;
    f.designation = "Véhicule de liaison";
    f.compte_immo_id = c2451;
    f.compte_amort_id = c2845;
    f.compte_dotation_id = c6813;
    f.date_acquisition = acquisition;
    f.valeur_origine = Montant::depuis_centimes(centimes);
    f.duree = 4;
    return db::inserer(t.fichier(), t.p(), f);
  }
  int64_t ecriture(const std::string& piece, const std::vector<Ligne>& lignes) {
    Ecriture e;
    e.societe_id = t.id;
    e.exercice_id = ex26;
    e.journal_id = t.od;
    e.date_ecriture = 2026y / 12 / 31;
    e.numero_piece = piece;
    e.libelle = piece;
    std::vector<EcritureLigne> ls;
    for (const auto& l : lignes) {
      EcritureLigne el;
      el.ordre = static_cast<int>(ls.size());
      el.compte_id = l.compte_id;
      el.libelle = l.libelle;
      el.debit = Montant::depuis_centimes(l.debit);
      el.credit = Montant::depuis_centimes(l.credit);
      ls.push_back(el);
    }
    EXPECT_TRUE(creer_ecriture(t.fichier(), t.p(), e, ls).ok);
    return e.id;
  }
  // Debit − credit of the 2026 lines on the accounts whose number begins with one of `classes`.
  int64_t solde(const std::string& classes) {
    return t.nombre(
        "SELECT COALESCE(SUM(l.debit - l.credit), 0) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
        "JOIN comptes k ON k.id = l.compte_id WHERE e.exercice_id = ? AND substr(k.numero, 1, 1) IN (" +
            classes + ")",
        {ex26});
  }
  int64_t charge_dotations() { return t.nombre("SELECT COALESCE(SUM(debit - credit), 0) FROM ecriture_lignes WHERE compte_id = ?", {c6813}); }
  int64_t resultat() { return -solde("'6', '7', '8'"); }
  int64_t immobilisations_nettes() { return solde("'2'"); }
  web::Reponse ceder(int64_t fiche) {
    return t.ceder(fiche, {{"date_cession", "2026-10-31"}, {"prix_cession_ht", "400 000"}, {"taux_tva", "18"},
                           {"compte_client_id", std::to_string(t.c411)}, {"compte_tva_id", std::to_string(t.c4431)}});
  }
};

inline void cession_apres_la_dotation_de_l_annee(ImmoTest& t) {
  Livre l(t);
  t.poster(t.base + "/generer-dotations", {});
  EXPECT_EQ(t.flashes(t.c), std::vector<std::string>{"1 écriture(s) de dotation générée(s) pour l'exercice 2026-2026."});
  ASSERT_TRUE(t.piece("DOT-2026-2026-VEH-26"));
  EXPECT_EQ(t.piece("DOT-2026-2026-VEH-26")->montant.centimes(), 10'973'306);

  l.ceder(l.vehicule);
  EXPECT_EQ(t.flashes(t.c),
            (std::vector<std::string>{
                "Cession enregistrée pour « Véhicule de liaison » — plus-value de 9 692 FCFA.",
                "L'écriture de dotation de l'exercice 2026-2026 de cette immobilisation (DOT-2026-2026-VEH-26, "
                "109\u00A0733,06) a été remplacée par la dotation jusqu'au 31/10/2026 (DOTC-VEH-26, 89\u00A0691,99)."}));
  EXPECT_FALSE(t.piece("DOT-2026-2026-VEH-26"));
  ASSERT_TRUE(t.piece("DOTC-VEH-26"));
  EXPECT_EQ(t.piece("DOTC-VEH-26")->montant.centimes(), 8'969'199);
  const auto ces = t.piece("CES-VEH-26");
  ASSERT_TRUE(ces);
  EXPECT_EQ(t.lignes(ces->id), (std::vector<std::pair<std::string, int64_t>>{
                                   {"28451000", 8'969'199}, {"81200000", 39'030'801}, {"24510000", -48'000'000}}));
  EXPECT_TRUE(ces->commentaire && ces->commentaire->starts_with(immo::MARQUE_DOTATION_REMPLACEE));
  EXPECT_EQ(l.charge_dotations(), 8'969'199);
  EXPECT_EQ(l.resultat(), -26'818'431);
  EXPECT_EQ(l.immobilisations_nettes(), 56'181'569);
  EXPECT_EQ(t.nombre("SELECT COALESCE(SUM(debit - credit), 0) FROM ecriture_lignes WHERE compte_id = ?", {l.c2845}), 0);

  // A new run of the year leaves the sold card's entries alone.
  t.poster(t.base + "/generer-dotations", {});
  t.flashes(t.c);
  EXPECT_EQ(l.charge_dotations(), 8'969'199);

  // The cancellation gives the year its full entry back, and the books their figures before the sale.
  t.poster(t.base + "/" + std::to_string(l.vehicule) + "/annuler-sortie", {});
  const auto f = t.flashes(t.c);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1], "L'écriture de dotation de l'exercice 2026-2026 de cette immobilisation (DOT-2026-2026-VEH-26, "
                  "109\u00A0733,06) a été rétablie.");
  EXPECT_FALSE(t.lire_fiche(l.vehicule).est_sortie());
  for (const char* piece : {"DOTC-VEH-26", "CES-VEH-26", "VTE-VEH-26"}) EXPECT_FALSE(t.piece(piece)) << piece;
  ASSERT_TRUE(t.piece("DOT-2026-2026-VEH-26"));
  EXPECT_EQ(t.piece("DOT-2026-2026-VEH-26")->montant.centimes(), 10'973'306);
  EXPECT_EQ(l.charge_dotations(), 10'973'306);
  EXPECT_EQ(l.immobilisations_nettes(), 56'181'569 + 48'000'000 - 10'973'306);

  // A closed year refuses the sale and keeps its entry.
  t.fichier().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, l.ex26});
  l.ceder(l.vehicule);
  EXPECT_EQ(t.flashes(t.c), std::vector<std::string>{"L'exercice couvrant cette date est clôturé."});
  EXPECT_EQ(t.piece("DOT-2026-2026-VEH-26")->montant.centimes(), 10'973'306);
  EXPECT_FALSE(t.lire_fiche(l.vehicule).est_sortie());
}

inline void dotation_groupee(ImmoTest& t) {
  Livre l(t);
  l.carte("VEH-27", 20'000'000, 2026y / 2 / 1);
  // One entry for both vehicles under the first one's piece, the charge in one line.
  const int64_t groupee = l.ecriture("DOT-2026-2026-VEH-26", {{l.c6813, 15'973'306, 0, "Dotations 2026"},
                                                              {l.c2845, 0, 10'973'306, "Amort. VEH-26 — Véhicule"},
                                                              {l.c2845, 0, 5'000'000, "Amort. VEH-27 — Véhicule"}});
  l.ceder(l.vehicule);
  EXPECT_EQ(t.flashes(t.c).size(), 2u);
  ASSERT_TRUE(db::charger<Ecriture>(t.fichier(), t.p(), groupee));
  EXPECT_EQ(db::charger<Ecriture>(t.fichier(), t.p(), groupee)->montant.centimes(), 5'000'000);
  EXPECT_EQ(t.lignes(groupee), (std::vector<std::pair<std::string, int64_t>>{{"68134510", 5'000'000},
                                                                             {"28451000", -5'000'000}}));
  EXPECT_EQ(l.charge_dotations(), 5'000'000 + 8'969'199);

  // The cancellation gives the sold card its own full-year entry back; the other card keeps its share.
  t.poster(t.base + "/" + std::to_string(l.vehicule) + "/annuler-sortie", {});
  EXPECT_EQ(t.flashes(t.c).size(), 2u);
  EXPECT_EQ(l.charge_dotations(), 5'000'000 + 10'973'306);

  // Where the sold card's share cannot be told apart, the sale is refused and nothing moves.
  for (const auto& e : db::lister<Ecriture>(t.fichier(), t.p(), "numero_piece = ?", {std::string("DOT-2026-2026-VEH-26")}))
    supprimer_ecriture(t.fichier(), t.p(), e.id);
  l.ecriture("DOT-2026-2026-VEH-26", {{l.c6813, 15'000'000, 0}, {l.c2845, 0, 7'000'000}, {l.c2845, 0, 8'000'000}});
  const auto avant = t.nb_ecritures();
  l.ceder(l.vehicule);
  EXPECT_EQ(t.flashes(t.c),
            std::vector<std::string>{"Erreur lors de la cession : l'écriture « DOT-2026-2026-VEH-26 » regroupe d'autres "
                                     "lignes et la dotation de l'immobilisation « VEH-26 » n'y est pas identifiable : "
                                     "corrigez-la avant la sortie."});
  EXPECT_EQ(t.nb_ecritures(), avant);
  EXPECT_EQ(l.charge_dotations(), 15'000'000);
  EXPECT_FALSE(t.lire_fiche(l.vehicule).est_sortie());
}

}  // namespace sorvane::test::cession_dotee
