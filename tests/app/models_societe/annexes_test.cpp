// Review tables, tax-return package and booklet documents, fixed assets, year-end and
// reconciliation records, module blocks, and the users named by company rows.
#include <filesystem>
#include <fstream>

#include "app/socle/chemins.hpp"
#include "tests/app/models_societe/outils_societe.hpp"
#include "tests/commun/elements.hpp"

using sorvane::test::premier_de;

namespace sorvane::test_societe {
namespace {

// Runs the helpers of a company's file against a real database and checks both what they return
// and the rows they leave. Typically a test writes through a helper, then reads back or counts
// rows, which tells a write that replaces from one that adds. In the review and booklet helpers a
// refused input comes back as a result whose `ok` is false, whereas a row that breaks a uniqueness
// rule throws db::ErreurBase. Two plain tests need no database, and the last one builds a central
// database of its own.
class Annexes : public FichierSociete {};
SORVANE_SUR_LES_DEUX_BASES(Annexes);

TEST_P(Annexes, StatutsEtJustificationsDeRevision) {
  auto c401 = compte("401");
  // An account without a stored row reads as "en_attente", so no row has to be made in advance.
  EXPECT_EQ(statut_revision(c(), p, exercice(), c401), "en_attente");
  ASSERT_TRUE(enregistrer_statut_revision(c(), p, exercice(), c401, "valide").ok);
  auto avant = db::premier<RevisionValidation>(c(), p)->updated_at;
  ASSERT_TRUE(enregistrer_statut_revision(c(), p, exercice(), c401, "en_cours").ok);
  auto apres = db::premier<RevisionValidation>(c(), p)->updated_at;
  EXPECT_GT(*apres, *avant);
  // Writing the status already stored succeeds but leaves updated_at alone, so that date tells
  // when the status last changed. The count of 1 shows that the three writes share one row.
  ASSERT_TRUE(enregistrer_statut_revision(c(), p, exercice(), c401, "en_cours").ok);
  EXPECT_EQ(db::premier<RevisionValidation>(c(), p)->updated_at, apres);
  EXPECT_EQ(db::compter<RevisionValidation>(c(), p), 1);
  EXPECT_EQ(statut_revision(c(), p, exercice(), c401), "en_cours");
  // Statuses are matched with their case, so "VALIDE" is refused. The label lookup is more lenient
  // and gives an unknown status back as it is.
  EXPECT_FALSE(enregistrer_statut_revision(c(), p, exercice(), c401, "VALIDE").ok);
  EXPECT_EQ(RevisionValidation::libelle_statut("non_valide"), "Non validé");
  EXPECT_EQ(RevisionValidation::libelle_statut("autre"), "autre");

  EXPECT_EQ(total_justifie(c(), p, exercice(), c401), m(0));
  // The total is a signed sum: 150000 - 20000 = 130000.
  for (std::int64_t montant : {150000, -20000}) {
    RevisionJustif j;
    j.exercice_id = exercice();
    j.compte_id = c401;
    j.libelle = "Facture";
    j.montant = m(montant);
    db::inserer(c(), p, j);
  }
  EXPECT_EQ(total_justifie(c(), p, exercice(), c401), m(130000));
  EXPECT_EQ(total_justifie(c(), p2, exercice(), c401), m(0));

  RevisionCommentaireMultiple msg;
  msg.exercice_id = exercice();
  msg.compte_id = c401;
  // A text made of blanks alone is refused, and an accepted one is stored without its outer
  // blanks.
  msg.commentaire = "  \t ";
  EXPECT_FALSE(ajouter_message_revision(c(), p, msg).ok);
  msg.commentaire = " Solde justifié ";
  msg.utilisateur_id = 3;
  ASSERT_TRUE(ajouter_message_revision(c(), p, msg).ok);
  EXPECT_EQ(db::charger<RevisionCommentaireMultiple>(c(), p, msg.id)->commentaire, "Solde justifié");
  // The author may delete his own message, and someone else needs the administrator flag given as
  // second argument.
  EXPECT_TRUE(msg.peut_etre_supprime_par(3, false));
  EXPECT_FALSE(msg.peut_etre_supprime_par(4, false));
  EXPECT_TRUE(msg.peut_etre_supprime_par(4, true));
}

TEST_P(Annexes, UneNoteAvecUnNouveauFichierSupprimeLAncien) {
  // A database without a folder of its own gets a uniquely named one under the temporary
  // directory, so two runs do not share files.
  auto racine = bd_->dossier().empty() ? std::filesystem::temp_directory_path() / db::test::nom_unique("uploads_")
                                       : bd_->dossier() / "uploads";
  auto c401 = compte("401");
  // The two names differ only in the case of the extension, which is stored in lower case. The
  // paths must still be distinct, or saving the second file would overwrite the first.
  auto ancien = storage::nom_relatif_unique(dossier_revision(1), "releve.PDF");
  auto nouveau = storage::nom_relatif_unique(dossier_revision(1), "releve.pdf");
  storage::sauvegarder(racine.string(), ancien, "ancien");
  storage::sauvegarder(racine.string(), nouveau, "nouveau");
  EXPECT_TRUE(ancien.ends_with(".pdf"));
  // Deletion is passed in as a callback: the helpers decide when a file goes, and the caller knows
  // the root it lies under.
  auto supprimer = [&](const std::string& chemin) { storage::supprimer(racine.string(), chemin); };

  enregistrer_note_revision(c(), p, exercice(), c401, "Première note", ancien, supprimer);
  // An absent path means that the current attachment is kept, not removed, so the text can be
  // edited alone.
  auto note = enregistrer_note_revision(c(), p, exercice(), c401, "Texte seul", std::nullopt, supprimer);
  EXPECT_EQ(note.piece_jointe, ancien);
  EXPECT_TRUE(storage::existe(racine.string(), ancien));

  // A new file replaces the path in the account's single note and has the former file deleted,
  // which would otherwise stay on disk with no note naming it.
  note = enregistrer_note_revision(c(), p, exercice(), c401, "Avec nouveau fichier", nouveau, supprimer);
  EXPECT_EQ(db::compter<RevisionComment>(c(), p), 1);
  EXPECT_EQ(note_revision(c(), p, exercice(), c401)->piece_jointe, nouveau);
  EXPECT_EQ(note_revision(c(), p, exercice(), c401)->commentaire, "Avec nouveau fichier");
  EXPECT_FALSE(storage::existe(racine.string(), ancien));
  EXPECT_TRUE(storage::existe(racine.string(), nouveau));

  RevisionPieceJointe pj;
  pj.exercice_id = exercice();
  pj.compte_id = c401;
  pj.filename = "releve.pdf";
  pj.filepath = nouveau;
  db::inserer(c(), p, pj);
  EXPECT_TRUE(supprimer_piece_revision(c(), p, pj.id, supprimer));
  EXPECT_FALSE(storage::existe(racine.string(), nouveau));
  std::error_code ec;
  // The overload with an error code does not throw on a file-system error, so a failed clean-up
  // does not fail the test.
  std::filesystem::remove_all(racine, ec);
}

TEST_P(Annexes, CommentairesDeSynthese) {
  // An empty text is stored and returned like any other, so it differs from a section that was not
  // written. The second text for "stocks" replaces the first.
  enregistrer_synthese(c(), p, exercice(), "tresorerie", "");
  enregistrer_synthese(c(), p, exercice(), "stocks", "Stock compté");
  enregistrer_synthese(c(), p, exercice(), "stocks", "Stock recompté");
  auto s = syntheses(c(), p, exercice());
  EXPECT_EQ(s, (std::map<std::string, std::string>{{"stocks", "Stock recompté"}, {"tresorerie", ""}}));
  EXPECT_TRUE(syntheses(c(), p2, exercice()).empty());
}

TEST_P(Annexes, LiasseEtDocumentsDuLivret) {
  // The first call creates the draft and the next returns the same row. exercice(2) gets no
  // package, and enregistrer_annexe refuses it below.
  auto l = liasse_de_l_exercice(c(), p, exercice());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->statut, "brouillon");
  EXPECT_EQ(liasse_de_l_exercice(c(), p, exercice())->id, l->id);
  EXPECT_FALSE(liasse_de_l_exercice(c(), p, exercice(2)));

  enregistrer_cellule_saisie(c(), p, l->id, "BILAN", "F12", "1 234,50");
  // A computed amount this small becomes an empty text, while a ValeurAuto without a value leaves
  // no cell. Text values are trimmed before they are stored.
  enregistrer_cellule_auto(c(), p, l->id, "BILAN", "F13", 0.004);
  enregistrer_cellule_auto(c(), p, l->id, "BILAN", "F14", ValeurAuto{});
  enregistrer_cellule_auto(c(), p, l->id, "GARDE", "B2", std::string("  SARL  "));
  auto v = valeurs_liasse(c(), p, l->id);
  EXPECT_EQ(v["BILAN"]["F12"], "1 234,50");
  EXPECT_EQ(v["BILAN"]["F13"], "");
  // Absence is tested with count because operator[] would insert the missing key and return an
  // empty text.
  EXPECT_EQ(v["BILAN"].count("F14"), 0u);
  EXPECT_EQ(v["GARDE"]["B2"], "SARL");
  // Typing blanks over a cell removes it instead of storing an empty text.
  enregistrer_cellule_saisie(c(), p, l->id, "BILAN", "F12", "  ");
  EXPECT_EQ(valeurs_liasse(c(), p, l->id)["BILAN"].count("F12"), 0u);
  // The cell values go with the package; otherwise they would point to one that no longer exists.
  EXPECT_TRUE(supprimer_liasse(c(), p, l->id));
  EXPECT_EQ(nombre("liasse_fiscale_valeurs"), 0);

  EXPECT_FALSE(annexe_de(c(), p, exercice(), "annexe"));
  EXPECT_EQ(enregistrer_annexe(c(), p, std::nullopt, "annexe", "<p>x</p>").message, "Exercice invalide ou manquant.");
  EXPECT_EQ(enregistrer_annexe(c(), p, exercice(2), "annexe", "<p>x</p>").message, "Exercice invalide ou manquant.");
  ASSERT_TRUE(enregistrer_annexe(c(), p, exercice(), "attestation", "<p>Un</p>").ok);
  // An empty content is accepted and replaces the first text in the same row, so it does not
  // amount to a deletion.
  ASSERT_TRUE(enregistrer_annexe(c(), p, exercice(), "attestation", "").ok);
  EXPECT_EQ(db::compter<Annexe>(c(), p), 1);
  EXPECT_EQ(annexe_de(c(), p, exercice(), "attestation")->contenu, "");
}

TEST(ValeurAutoLiasse, TexteEcrit) {
  struct Cas {
    ValeurAuto valeur;
    std::optional<std::string> texte;
  };
  // A number closer to zero than 0.005 gives an empty text, and 0.005 itself is written. Doubles
  // keep their decimal part and as many digits as they need to read back unchanged, so 12500.0
  // differs from the integer 12500 and 0.1 + 0.2 shows its rounding error. Blank text and a
  // missing value give no text at all, which is not the same as an empty one.
  for (const auto& cas : std::vector<Cas>{{0.004, ""},
                                          {-0.004, ""},
                                          {0.005, "0.005"},
                                          {12500.0, "12500.0"},
                                          {std::int64_t{12500}, "12500"},
                                          {std::int64_t{0}, ""},
                                          {1234.56, "1234.56"},
                                          {0.1 + 0.2, "0.30000000000000004"},
                                          {1e16, "1e+16"},
                                          {-2.5e-5, ""},
                                          {std::string("  "), std::nullopt},
                                          {ValeurAuto{}, std::nullopt}})
    EXPECT_EQ(texte_valeur_auto(cas.valeur), cas.texte);
}

TEST_P(Annexes, FicheDImmobilisation) {
  auto c2183 = compte("2183");
  Immobilisation i;
  i.reference = "IMMO-1";
  i.designation = "Ordinateur";
  i.compte_immo_id = c2183;
  i.date_acquisition = 2024y / 3 / 1;
  i.valeur_origine = m(120000000);
  db::inserer(c(), p, i);
  // The card is read back rather than checked on `i`, so these are the defaults that the stored
  // row carries.
  auto lue = db::charger<Immobilisation>(c(), p, i.id);
  EXPECT_EQ(lue->methode, "lineaire");
  EXPECT_EQ(lue->valeur_residuelle, m(0));
  EXPECT_EQ(lue->cumul_amort_import, m(0));
  EXPECT_FALSE(lue->vnc_import);
  EXPECT_FALSE(lue->est_sortie());
  // Two cards may share a reference.
  Immobilisation meme = i;
  // With the id back at 0 the copy is inserted as a new row and does not claim the first card's
  // id.
  meme.id = 0;
  db::inserer(c(), p, meme);

  // The entry the card came from loses its flag with the card.
  auto od = journal("OD");
  auto e = ecriture(od, {ligne(c2183, 100, 0), ligne(compte("401"), 0, 100)});
  e.flag_type = "IMMO";
  e.flag_compte_id = c2183;
  e.flag_immo_id = i.id;
  mettre_a_jour_horodate(c(), p, e);
  // The entry survives the deletion and loses only its flag fields. The second card remains
  // although it has the same reference, so the deletion goes by id.
  EXPECT_TRUE(supprimer_immobilisation(c(), p, i.id));
  auto e_lue = db::charger<Ecriture>(c(), p, e.id);
  EXPECT_FALSE(e_lue->flag_type);
  EXPECT_FALSE(e_lue->flag_immo_id);
  EXPECT_EQ(db::compter<Immobilisation>(c(), p), 1);
}

TEST(Cloture, ProprietesDesEnregistrements) {
  RegularisationFin r;
  r.montant_ht = m(10);
  r.montant_tva = m(20);
  // The sum is made in floating point, 0.1 + 0.2, so the expected literal carries the rounding
  // error and is not 0.3. An absent tax counts as zero.
  EXPECT_EQ(r.montant_ttc(), 0.30000000000000004);
  r.montant_tva.reset();
  EXPECT_EQ(r.montant_ttc(), 0.1);
  struct Statut {
    std::string statut;
    bool genere, extourne;
  };
  // A reversed record still counts as generated, so est_genere alone does not tell that it is
  // still in force. The status is matched with its case.
  for (const auto& s : std::vector<Statut>{{"brouillon", false, false},
                                           {"genere", true, false},
                                           {"extourne", true, true},
                                           {"GENERE", false, false}}) {
    r.statut = s.statut;
    EXPECT_EQ(r.est_genere(), s.genere) << s.statut;
    EXPECT_EQ(r.est_extourne(), s.extourne) << s.statut;
  }
  RapprochementBancaire rb;
  // Balance means a gap of exactly zero, with no tolerance on either side.
  for (auto [ecart, equilibre] : std::vector<std::pair<std::int64_t, bool>>{{0, true}, {1, false}, {-1, false}}) {
    rb.ecart = m(ecart);
    EXPECT_EQ(rb.est_equilibre(), equilibre) << ecart;
  }
  PointageLigne pl;
  EXPECT_FALSE(pl.est_valide());
  // Presence of the id decides and not its value, so even 0 makes the match valid.
  pl.rapprochement_id = 0;
  EXPECT_TRUE(pl.est_valide());

  // "L-" leads to a line and "E-" to an entry, and the rest must be digits to the very end. A
  // missing number, a trailing letter or a second dash gives no result instead of a partial
  // reading.
  EXPECT_EQ(lire_reference_pointage("L-12")->ligne_id, 12);
  EXPECT_EQ(lire_reference_pointage("E-5")->ecriture_id, 5);
  for (const char* faux : {"X-1", "L-", "L12", "L-1a", "E--1", ""}) EXPECT_FALSE(lire_reference_pointage(faux)) << faux;
}

TEST_P(Annexes, RapprochementsEtPointages) {
  auto banque = compte("521");
  auto bnk = journal("BNK", "banque", banque);
  auto e = ecriture(bnk, {ligne(banque, 100, 0), ligne(compte("411"), 0, 100)});
  auto l = premier_de(lignes_de_ecriture(c(), p, e.id));
  auto simple = ecriture_simple(bnk, banque, compte("701"), 50);

  RegularisationFin reg;
  reg.exercice_id = exercice();
  reg.type_reg = "FNP";
  reg.libelle = "Électricité";
  reg.compte_contrepartie_id = compte("605");
  reg.montant_ht = m(1000);
  db::inserer(c(), p, reg);
  // Fields left unset before the insert come back with defaults: draft status and zero tax.
  auto reg_lue = db::charger<RegularisationFin>(c(), p, reg.id);
  EXPECT_EQ(reg_lue->statut, "brouillon");
  EXPECT_EQ(reg_lue->montant_tva, m(0));
  EXPECT_EQ(reg_lue->taux_tva, "0.00");

  RapprochementBancaire r;
  r.journal_id = bnk;
  r.compte_id = banque;
  r.date_arrete = 2024y / 3 / 31;
  db::inserer(c(), p, r);
  RapprochementBancaire meme_date = r;
  // This copy has the journal, account and date of the first and is refused. Changing the date
  // alone makes it acceptable, so a journal and account can have one reconciliation per closing
  // date.
  meme_date.id = 0;
  EXPECT_THROW(db::inserer(c(), p, meme_date), db::ErreurBase);
  meme_date.date_arrete = 2024y / 4 / 30;
  db::inserer(c(), p, meme_date);

  // A match points either to a line of an entry, through ligne_id, or to a simple entry, through
  // ecriture_id. The second one below is given no reconciliation, which the insert accepts.
  PointageLigne pl;
  pl.compte_id = banque;
  pl.ligne_id = l.id;
  pl.date_pointage = 2024y / 3 / 20;
  pl.rapprochement_id = r.id;
  db::inserer(c(), p, pl);
  PointageLigne ps;
  ps.compte_id = banque;
  ps.ecriture_id = simple.id;
  ps.date_pointage = 2024y / 3 / 21;
  db::inserer(c(), p, ps);
  // The database itself refuses a second match of the same line, whatever the calling code has
  // checked.
  PointageLigne deux_fois = pl;
  deux_fois.id = 0;
  EXPECT_THROW(db::inserer(c(), p, deux_fois), db::ErreurBase);

  // Cancelling deletes the reconciliation but keeps its matches: they lose the link, so they are
  // no longer valid, and keep their date. The one reconciliation left is that of April.
  EXPECT_TRUE(annuler_rapprochement(c(), p, r.id));
  auto lu = db::charger<PointageLigne>(c(), p, pl.id);
  ASSERT_TRUE(lu);
  EXPECT_FALSE(lu->est_valide());
  EXPECT_EQ(lu->date_pointage, 2024y / 3 / 20);
  EXPECT_EQ(db::compter<RapprochementBancaire>(c(), p), 1);
}

TEST_P(Annexes, BlocagesDeModules) {
  // The keys given replace the user's whole set, so "stock" is free again after the second call.
  // The virtual key is stored and read back as given, without the six states it stands for.
  remplacer_modules_bloques(c(), p, 5, {"stock", "edition.etats_financiers"}, 1);
  EXPECT_EQ(modules_bloques(c(), p, 5), (std::set<std::string>{"edition.etats_financiers", "stock"}));
  auto a = db::premier<AccesModuleBloque>(c(), p);
  EXPECT_EQ(a->societe_id, 1);
  EXPECT_TRUE(a->bloque_le);
  remplacer_modules_bloques(c(), p, 5, {"tenue.saisie"}, 1);
  EXPECT_EQ(modules_bloques(c(), p, 5), (std::set<std::string>{"tenue.saisie"}));
  EXPECT_TRUE(modules_bloques(c(), p, 6).empty());
  EXPECT_TRUE(modules_bloques(c(), p2, 5).empty());
  // A second row for the same user and key throws, so a repeated block cannot pile up.
  AccesModuleBloque doublon;
  doublon.utilisateur_id = 5;
  doublon.module_cle = "tenue.saisie";
  EXPECT_THROW(db::inserer(c(), p, doublon), db::ErreurBase);
}

// Users named by company rows live in the central database and are read on demand.
TEST(LiensCentraux, UtilisateursDUneSociete) {
  // This test needs central tables and not a company file, so it makes its own SQLite database and
  // no fixture.
  db::test::BaseDeTest bd(db::Dialecte::SQLite);
  auto central = bd.base().emprunter();
  db::creer_tables_manquantes(*central, tables_centrales());
  Cabinet cab;
  cab.nom_cabinet = "Cabinet";
  db::inserer(*central, Portee::sans_filtre("test"), cab);
  Cabinet autre_cab;
  autre_cab.nom_cabinet = "Autre";
  db::inserer(*central, Portee::sans_filtre("test"), autre_cab);
  auto utilisateur = [&](std::int64_t cabinet, const std::string& email, bool admin) {
    Utilisateur u;
    u.cabinet_id = cabinet;
    u.nom = "N";
    u.prenom = "P";
    u.email = email;
    u.password_hash = "x";
    u.is_admin = admin;
    db::inserer(*central, Portee::cabinet(cabinet), u);
    return u;
  };
  auto admin = utilisateur(cab.id, "a@x", true);
  auto b = utilisateur(cab.id, "b@x", false);
  auto sans_acces = utilisateur(cab.id, "c@x", false);
  auto admin_ailleurs = utilisateur(autre_cab.id, "d@x", true);
  SocieteRegistry reg;
  reg.cabinet_id = cab.id;
  reg.nom_affichage = "Alpha";
  reg.dossier_slug = "alpha";
  db::inserer(*central, Portee::cabinet(cab.id), reg);
  Societe s;
  // The company takes the id of its registry row, and this shared id is what links it to the
  // rights held in the central database.
  s.id = reg.id;
  s.cabinet_id = cab.id;
  // Rights go to `admin` and `b` alone. The two others show that belonging to the cabinet is not
  // enough, and that neither is being an administrator of another one.
  for (std::int64_t uid : {admin.id, b.id}) {
    SocieteUtilisateur su;
    su.societe_id = s.id;
    su.utilisateur_id = uid;
    su.cabinet_id = cab.id;
    db::inserer(*central, Portee::cabinet(cab.id), su);
  }
  std::vector<std::int64_t> ids;
  for (const auto& u : utilisateurs_avec_acces(*central, s)) ids.push_back(u.id);
  // Vectors are compared in order, so the sequence of the users counts as well as their presence.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{admin.id, b.id}));
  EXPECT_TRUE(utilisateur_a_acces(*central, s, admin));
  EXPECT_TRUE(utilisateur_a_acces(*central, s, b));
  EXPECT_FALSE(utilisateur_a_acces(*central, s, sans_acces));
  EXPECT_FALSE(utilisateur_a_acces(*central, s, admin_ailleurs));

  Ecriture e;
  // An absent id, 0 and an id without a row all give no user, so a caller has to test the result
  // before reading from it.
  EXPECT_FALSE(e.utilisateur(*central));
  e.utilisateur_id = 0;
  EXPECT_FALSE(e.utilisateur(*central));
  e.utilisateur_id = 999;
  EXPECT_FALSE(e.utilisateur(*central));
  e.utilisateur_id = b.id;
  EXPECT_EQ(e.utilisateur(*central)->email, "b@x");
}

}  // namespace
}  // namespace sorvane::test_societe
