// The creation wizard: its four steps, the first fiscal years, and the final step that creates
// the société whole or not at all.
#include <filesystem>

#include "app/socle/config.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/models_societe/societe.hpp"
#include "app/societes/module_access.hpp"
#include "tests/app/societes/outils_societes.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace fs = std::filesystem;

namespace {

struct Creation : SocietesTest {
  using SocietesTest::SocietesTest;
  using Form = std::map<std::string, std::string>;

  Form etape1(const std::string& forme = "SARL") {
    return {{"raison_sociale", "Sika SARL"}, {"forme_juridique", forme}, {"numero_dossier", "D-042"},
            {"pays", "Bénin"},              {"date_creation", "2020-03-15"}};
  }
  Form etape2(const std::string& debut = "2025-01-01", const std::string& fin = "2025-12-31", const std::string& jour = "31",
              const std::string& mois = "12") {
    return {{"exercice_n_debut", debut}, {"exercice_n_fin", fin}, {"date_cloture_exercice", jour},
            {"mois_cloture_exercice", mois}, {"devise", "XOF"}};
  }

  // Posts step 1 with a logo file; the temporary path the session keeps.
  std::string etape1_avec_logo(Client& c, const std::string& nom_fichier) {
    web::Requete req;
    req.methode = "POST";
    req.chemin = "/societes/creer";
    for (const auto& [cle, v] : etape1()) req.form.ajouter(cle, v);
    req.fichiers.push_back({"logo", nom_fichier, "image/png", "\x89PNG..."});
    c.envoyer(req);
    return session_de(c)["wizard_s1"]["logo_tmp_path"];
  }

  // Runs the wizard to its end; the final answer.
  web::Reponse creer(Client& c, const Form& s2, const Form& s3 = {{"capital_social", "1 000 000,50"}, {"nombre_parts", "100"}},
                     const Form& s4 = {}) {
    EXPECT_TRUE(location(c.post("/societes/creer", etape1())).ends_with("/societes/creer/etape2"));
    EXPECT_TRUE(location(c.post("/societes/creer/etape2", s2)).ends_with("/societes/creer/etape3"));
    EXPECT_TRUE(location(c.post("/societes/creer/etape3", s3)).ends_with("/societes/creer/etape4"));
    EXPECT_TRUE(location(c.post("/societes/creer/etape4", s4)).ends_with("/societes/creer/finaliser"));
    return c.get("/societes/creer/finaliser");
  }

  // The module keys blocked for `uid` in the société's file.
  std::set<std::string> bloques(int64_t id, int64_t uid) {
    auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
    auto c = base->emprunter();
    std::set<std::string> out;
    for (const auto& l : (*c).lignes("SELECT module_cle FROM acces_modules_bloques WHERE utilisateur_id = ?", {uid}))
      out.insert(l[0].comme<std::string>());
    return out;
  }

  std::vector<std::vector<std::string>> exercices(int64_t id) {
    auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
    auto c = base->emprunter();
    std::vector<std::vector<std::string>> out;
    for (const auto& l : (*c).lignes("SELECT code, date_debut, date_fin, est_actif FROM exercices ORDER BY date_debut"))
      out.push_back({l[0].comme<std::string>(), l[1].comme<std::string>(), l[2].comme<std::string>(),
                     l[3].comme<bool>() ? "actif" : ""});
    return out;
  }
};

TEST_F(Creation, UneSarlCreeeParLAssistantArriveSurSaPageAvecSesDeuxExercices) {
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = creer(c, etape2());
  ASSERT_EQ(r.statut, 302);
  int64_t id = t.central().scalaire<int64_t>("SELECT id FROM societes_registry WHERE nom_affichage = 'Sika SARL'");
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  EXPECT_EQ(verrou(id), admin);
  auto s = session_de(c);
  EXPECT_EQ(s["societe_active_id"], id);
  for (const char* cle : {"wizard_s1", "wizard_s2", "wizard_s3", "wizard_s4", "wizard_exercices", "wizard_s4_code_acces"})
    EXPECT_FALSE(s.contains(cle)) << cle;

  auto page = c.get(location(r));
  ASSERT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Société créée avec succès."));
  EXPECT_TRUE(montre(page, "2025"));
  EXPECT_TRUE(montre(page, "2026"));
  EXPECT_EQ(exercices(id), (std::vector<std::vector<std::string>>{{"2025", "2025-01-01", "2025-12-31", "actif"},
                                                                   {"2026", "2026-01-01", "2026-12-31", ""}}));
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry WHERE id = ? AND dossier_slug = ? AND nb_exercices_resume = 2 "
                    "AND exercice_actif_code_resume = '2025' AND numero_dossier_resume = 'D-042'",
                    {id, "societe_" + std::to_string(id)}),
            1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'societe.creee' AND cible = 'Sika SARL' AND details = ?",
                    {"{\"societe_id\": " + std::to_string(id) + "}"}),
            1);
  // An administrator who chose nobody gives no right row; administrators open every société.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs"), 0);

  auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
  auto f = base->emprunter();
  EXPECT_EQ((*f).scalaire<int64_t>("SELECT capital_social FROM societes WHERE id = ?", {id}), 100000050);
  EXPECT_EQ((*f).scalaire<int64_t>("SELECT nombre_parts FROM societes WHERE id = ?", {id}), 100);
  EXPECT_GT((*f).scalaire<int64_t>("SELECT COUNT(*) FROM comptes"), 100);
  EXPECT_GT((*f).scalaire<int64_t>("SELECT COUNT(*) FROM journaux"), 0);
  // The invoicing defaults that the pages only read: settings on the sales journal, the simple
  // mode's TVA and the fiscal groups on the chart's account of VAT invoiced, the AIB rates.
  EXPECT_EQ((*f).scalaire<int64_t>("SELECT COUNT(*) FROM parametres_facturation p JOIN journaux j ON j.id = "
                                   "p.journal_vente_id WHERE p.societe_id = ? AND j.type_journal = 'ventes'",
                                   {id}),
            1);
  EXPECT_EQ((*f).scalaire<int64_t>("SELECT COUNT(*) FROM groupes_taxes g JOIN comptes k ON k.id = g.compte_id "
                                   "WHERE g.code = 'TVA' AND k.numero LIKE '443%'"),
            1);
  EXPECT_EQ((*f).scalaire<int64_t>("SELECT COUNT(*) FROM groupes_fiscaux WHERE compte_tva_id IS NOT NULL"), 2);
  EXPECT_EQ((*f).scalaire<int64_t>("SELECT COUNT(*) FROM groupes_fiscaux"), 6);
  EXPECT_EQ((*f).scalaire<int64_t>("SELECT COUNT(*) FROM aib_taux"), 2);
}

TEST_F(Creation, LExerciceSuivantFinitALaClotureQuiSuitSonDebut) {
  struct Cas {
    const char *debut, *fin, *jour, *mois, *debut2, *fin2;
  };
  const Cas cas[] = {
      {"2025-01-01", "2025-12-31", "31", "12", "2026-01-01", "2026-12-31"},
      {"2024-07-01", "2025-06-30", "30", "6", "2025-07-01", "2026-06-30"},
      {"2025-01-01", "2025-12-31", "30", "6", "2026-01-01", "2026-06-30"},
      {"2024-10-01", "2025-09-30", "31", "9", "2025-10-01", "2026-09-30"},   // 31 in a month of 30 days
      {"2023-03-01", "2024-02-29", "31", "2", "2024-03-01", "2025-02-28"},   // last day of February
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.debut + std::string(" ") + k.mois);
    Client c(*t.app);
    t.connecter(c, admin);
    auto r = creer(c, etape2(k.debut, k.fin, k.jour, k.mois));
    ASSERT_EQ(r.statut, 302);
    int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));
    auto e = exercices(id);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1][1], k.debut2);
    EXPECT_EQ(e[1][2], k.fin2);
  }
}

TEST_F(Creation, UneSaisieInvalideEstRefuseeSansRienEcrireEtLeFormulaireGardeLaSaisie) {
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = c.post("/societes/creer", {{"raison_sociale", "  "}, {"numero_dossier", "D-9"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "La raison sociale est obligatoire."));
  EXPECT_TRUE(montre(r, "value=\"D-9\""));
  r = c.post("/societes/creer", {{"raison_sociale", "Sika"}, {"date_creation", "2025-02-30"}});
  EXPECT_TRUE(montre(r, "Date de création invalide"));
  ASSERT_TRUE(location(c.post("/societes/creer", etape1())).ends_with("/etape2"));

  struct Cas {
    Form form;
    const char* message;
  };
  const Cas etape2_cas[] = {
      {etape2("2025-01-01", "2025-12-31", "31", "13"), "Le mois de clôture doit être un nombre entier de 1 à 12."},
      {etape2("2025-01-01", "2025-12-31", "31", "0"), "Le mois de clôture doit être un nombre entier de 1 à 12."},
      {etape2("2025-01-01", "2025-12-31", "0", "12"), "Le jour de clôture doit être un nombre entier de 1 à 31."},
      {etape2("2025-01-01", "2025-12-31", "32", "12"), "Le jour de clôture doit être un nombre entier de 1 à 31."},
      {etape2("2025-01-01", "2025-12-31", "x", "12"), "Le jour de clôture doit être un nombre entier de 1 à 31."},
      {etape2("", "2025-12-31"), "Date de début de l'exercice N manquante ou invalide."},
      {etape2("01/01/2025", "2025-12-31"), "Date de début de l'exercice N manquante ou invalide."},
      {etape2("2025-01-01", "2025-13-01"), "Date de fin de l'exercice N manquante ou invalide."},
      {etape2("2025-12-31", "2025-01-01"), "La date de fin de l'exercice N doit être postérieure à sa date de début."},
  };
  for (const auto& k : etape2_cas) {
    SCOPED_TRACE(k.message);
    r = c.post("/societes/creer/etape2", k.form);
    EXPECT_EQ(r.statut, 200);
    EXPECT_TRUE(montre(r, k.message));
    EXPECT_FALSE(session_de(c).contains("wizard_s2"));
  }
  ASSERT_TRUE(location(c.post("/societes/creer/etape2", etape2())).ends_with("/etape3"));
  const Cas etape3_cas[] = {
      {{{"capital_social", "abc"}}, "Capital social invalide"},
      {{{"capital_social", "-5"}}, "Capital social invalide"},
      {{{"capital_social", "10,555"}}, "Capital social invalide"},
      {{{"nombre_parts", "1.5"}}, "Nombre de parts invalide"},
      {{{"assoc_nom[]", "Kossi"}, {"assoc_date_entree[]", "2025-02-30"}}, "Date d'entrée invalide pour l'associé « Kossi »."},
  };
  for (const auto& k : etape3_cas) {
    SCOPED_TRACE(k.message);
    r = c.post("/societes/creer/etape3", k.form);
    EXPECT_EQ(r.statut, 200);
    EXPECT_TRUE(montre(r, k.message));
    EXPECT_TRUE(montre(r, "value=\"" + k.form.begin()->second + "\""));
  }
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry"), 0);
}

TEST_F(Creation, UnEchecEnCoursDeCreationNeLaisseNiCarteNiFichier) {
  // The last write of the creation fails: everything before it must go away.
  t.central().executer(
      "CREATE TRIGGER panne BEFORE UPDATE OF locked_by_id ON societes_registry "
      "BEGIN SELECT RAISE(ABORT, 'panne simulée'); END");
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = creer(c, etape2());
  EXPECT_EQ(r.statut, 500);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry"), 0);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM acces_societe_chiffrement"), 0);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'societe.creee'"), 0);
  EXPECT_FALSE(fs::exists(Config::chemin_db_societe(t.app->config, 1)));
  // The wizard's input is still there: the user tries again once the fault is gone.
  EXPECT_TRUE(session_de(c).contains("wizard_s2"));
  t.central().executer("DROP TRIGGER panne");
  r = c.get("/societes/creer/finaliser");
  ASSERT_EQ(r.statut, 302);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry"), 1);
  int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));
  EXPECT_EQ(exercices(id).size(), 2u);
}

// The wizard served by the on-line service.
struct CreationEnLigne : AvecBaseEnLigne, Creation {
  CreationEnLigne() : Creation(base.surcharges()) {}
  void SetUp() override { SORVANE_EXIGER_PG(base); }
};

TEST_F(CreationEnLigne, LaSocieteCreeeNeRetientPersonneDehors) {
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = creer(c, etape2());
  ASSERT_EQ(r.statut, 302) << lire_journal(t.dossier);
  int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));
  EXPECT_FALSE(verrou(id).has_value());
  EXPECT_EQ(compter("SELECT COUNT(*) FROM acces_societe_chiffrement"), 0);
  // The invoicing defaults come with the société, in the shared database too.
  for (const auto& [table, n] : std::vector<std::pair<std::string, int64_t>>{
           {"parametres_facturation", 1}, {"groupes_taxes", 1}, {"groupes_fiscaux", 6}, {"aib_taux", 2}})
    EXPECT_EQ(compter("SELECT COUNT(*) FROM " + table + " WHERE societe_id = ?", {id}), n) << table;
  // The creator still works inside it while a colleague enters.
  EXPECT_EQ(c.get("/societes/" + std::to_string(id)).statut, 200);
  t.donner_acces(id, collab, cabinet);
  Client d(*t.app);
  t.connecter(d, collab);
  r = d.get("/societes/" + std::to_string(id) + "/entrer");
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  EXPECT_FALSE(verrou(id).has_value());
}

// On-line the logo waits in the cabinet's file store, then takes the société's name there; no
// local folder is used.
TEST_F(CreationEnLigne, LeLogoPasseParLeMagasinDuCabinet) {
  Client c(*t.app);
  t.connecter(c, admin);
  std::string tmp = etape1_avec_logo(c, "Logo.png");
  EXPECT_EQ(tmp, "wizard_tmp/logo_" + std::to_string(admin) + "_Logo.png");
  EXPECT_EQ(compter("SELECT COUNT(*) FROM fichiers WHERE cabinet_id = ? AND chemin = ?", {cabinet, tmp}), 1);
  c.post("/societes/creer/etape2", etape2());
  c.post("/societes/creer/etape3", {});
  c.post("/societes/creer/etape4", {});
  auto r = c.get("/societes/creer/finaliser");
  int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT logo_path FROM societes WHERE id = ?", {id}), "societe_" + std::to_string(id) + ".png");
  EXPECT_EQ(compter("SELECT COUNT(*) FROM fichiers WHERE cabinet_id = ? AND chemin = ?",
                    {cabinet, "logos/societe_" + std::to_string(id) + ".png"}),
            1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM fichiers WHERE chemin = ?", {tmp}), 0);
  EXPECT_FALSE(fs::exists(fs::path(t.dossier) / "wizard_tmp" / fs::path(tmp).filename()));
  EXPECT_FALSE(fs::exists(fs::path(t.dossier) / "uploads" / "logos"));
}

// The new société's data key goes to the creator, the active administrators and the users
// chosen of the cabinet (a deactivated administrator only as chosen); the creator's session
// keeps it in memory.
TEST_F(Creation, LaCleDeLaSocieteEstScelleePourSesDestinataires) {
  using crypto_societe::Octets;
  int64_t admin2 = t.creer_utilisateur(cabinet, "admin2@cabinet.bj", true);
  int64_t admin_inactif = t.creer_utilisateur(cabinet, "admin3@cabinet.bj", true);
  int64_t admin_oublie = t.creer_utilisateur(cabinet, "admin4@cabinet.bj", true);
  int64_t collab2 = t.creer_utilisateur(cabinet, "collab2@cabinet.bj");
  int64_t etranger = t.creer_utilisateur(t.creer_cabinet("Autre"), "x@ailleurs.bj");
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id IN (?, ?)", {false, admin_inactif, admin_oublie});
  std::map<int64_t, std::pair<Octets, Octets>> paires;
  for (int64_t uid : {admin, admin2, admin_inactif, admin_oublie, collab, collab2, etranger}) {
    paires[uid] = crypto_societe::generer_paire_cles();
    t.central().executer("UPDATE utilisateurs SET cle_publique = ? WHERE id = ?", {paires[uid].first, uid});
  }
  Client c(*t.app);
  t.connecter(c, admin);
  std::string sid = crypto_session::nouvel_identifiant();
  crypto_session::deverrouiller(sid, admin, paires[admin].second);
  auto donnees = session_de(c);
  donnees["crypto_sid"] = sid;
  t.central().executer("UPDATE sessions_web SET donnees = ? WHERE cle = ?",
                       {donnees.dump(), cle_session_stockee(c.cookies[t.app->nom_cookie_session])});

  c.post("/societes/creer", etape1());
  c.post("/societes/creer/etape2", etape2());
  c.post("/societes/creer/etape3", {{"capital_social", "0"}});
  web::Requete req;
  req.methode = "POST";
  req.chemin = "/societes/creer/etape4";
  for (int64_t uid : {collab, admin_inactif, etranger, int64_t{999}}) req.form.ajouter("acces_utilisateurs[]", std::to_string(uid));
  c.envoyer(req);
  auto r = c.get("/societes/creer/finaliser");
  ASSERT_EQ(r.statut, 302);
  int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));

  auto dek = crypto_session::dek(sid, id);
  ASSERT_TRUE(dek);
  struct Cas {
    int64_t uid;
    bool scellee;
  };
  const Cas cas[] = {{admin, true},         {admin2, true},   {admin_inactif, true}, {collab, true},
                     {admin_oublie, false}, {collab2, false}, {etranger, false}};
  for (const auto& k : cas) {
    SCOPED_TRACE(k.uid);
    auto e = db::premier<AccesSocieteChiffrement>(t.central(), db::Portee::sans_filtre("test"),
                                                  "societe_id = ? AND utilisateur_id = ?", {id, k.uid});
    EXPECT_EQ(e.has_value(), k.scellee);
    if (k.scellee && e) EXPECT_EQ(crypto_societe::desceller_dek(e->dek_scellee, paires[k.uid].second), *dek);
  }
  crypto_session::verrouiller(sid);
}

TEST_F(Creation, EtapesSansLeurPrealableEtComptesExternes) {
  Client c(*t.app);
  t.connecter(c, admin);
  for (const char* chemin : {"/societes/creer/etape2", "/societes/creer/etape3", "/societes/creer/etape4",
                             "/societes/creer/finaliser"}) {
    SCOPED_TRACE(chemin);
    EXPECT_TRUE(location(c.get(chemin)).ends_with("/societes/creer"));
  }
  c.post("/societes/creer", etape1());
  EXPECT_TRUE(location(c.get("/societes/creer/etape3")).ends_with("/societes/creer"));
  EXPECT_TRUE(location(c.get("/societes/creer/finaliser")).ends_with("/societes/creer"));
  EXPECT_TRUE(session_de(c).contains("wizard_s1"));
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry"), 0);

  int64_t externe = t.creer_utilisateur(cabinet, "ext@cabinet.bj");
  t.central().executer("UPDATE utilisateurs SET role = 'externe' WHERE id = ?", {externe});
  Client e(*t.app);
  t.connecter(e, externe);
  for (bool post : {false, true}) {
    auto r = post ? e.post("/societes/creer", etape1()) : e.get("/societes/creer");
    EXPECT_TRUE(location(r).ends_with("/dashboard"));
    EXPECT_TRUE(flash_contient(e, "Accès non autorisé : les comptes externes ne peuvent pas créer de société."));
  }
  EXPECT_FALSE(session_de(e).contains("wizard_s1"));
}

TEST_F(Creation, UneEntrepriseIndividuellePasseLEtapeDesAssocies) {
  Client c(*t.app);
  t.connecter(c, admin);
  c.post("/societes/creer", etape1("EI"));
  EXPECT_TRUE(location(c.post("/societes/creer/etape2", etape2())).ends_with("/etape4"));
  auto r = c.get("/societes/creer/etape4");
  EXPECT_TRUE(montre(r, "href=\"/societes/creer/etape2\""));
}

TEST_F(Creation, DroitsEtCodeDAccesDeLaNouvelleSociete) {
  int64_t autre_cabinet = t.creer_cabinet("Autre");
  int64_t etranger = t.creer_utilisateur(autre_cabinet, "x@ailleurs.bj");
  int64_t admin2 = t.creer_utilisateur(cabinet, "admin2@cabinet.bj", true);
  Client c(*t.app);
  t.connecter(c, admin);
  auto ids = "acces_utilisateurs[]";
  // The form posts one value per box; this client sends one field per name, so post twice.
  c.post("/societes/creer", etape1());
  c.post("/societes/creer/etape2", etape2());
  c.post("/societes/creer/etape3", {{"capital_social", ""}});
  // Step 4 tells which modules the collaborators ticked will get.
  EXPECT_TRUE(montre(c.get("/societes/creer/etape4"), "Modules donnés aux collaborateurs cochés : "
                                                       "<span class=\"badge text-bg-light border me-1\">Saisie</span>"));
  web::Requete req;
  req.methode = "POST";
  req.chemin = "/societes/creer/etape4";
  for (auto v : {std::to_string(collab), std::to_string(admin2), std::to_string(etranger), std::string("999"), std::string("x1")})
    req.form.ajouter(ids, v);
  req.form.ajouter("code_acces", "  1234 ");
  c.envoyer(req);
  auto r = c.get("/societes/creer/finaliser");
  ASSERT_EQ(r.statut, 302);
  int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ?", {id}), 1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ? AND ajoute_par_id = ?", {collab, admin}), 1);
  auto hash = t.central().scalaire<std::string>("SELECT code_acces_hash FROM societes_registry WHERE id = ?", {id});
  // Stored as a hash of its scheme, never as typed (its hex digits may spell 1234 by chance).
  EXPECT_EQ(hash.rfind("scrypt:", 0), 0u) << hash;
  auto reg = db::charger<SocieteRegistry>(t.central(), db::Portee::cabinet(cabinet), id);
  EXPECT_TRUE(reg->verifier_code_acces(std::string("1234")));
  EXPECT_FALSE(reg->verifier_code_acces(std::string("  1234 ")));
  // The collaborator ticked starts with the entry modules, as step 4 said.
  EXPECT_EQ(bloques(id, collab), blocages_par_defaut());

  // A collaborator who creates a société keeps every module of it.
  Client d(*t.app);
  t.connecter(d, collab);
  d.post("/societes/creer", etape1());
  d.post("/societes/creer/etape2", etape2());
  EXPECT_FALSE(montre(d.get("/societes/creer/etape4"), "Modules donnés aux collaborateurs cochés"));
  d.post("/societes/creer/etape3", {{"capital_social", ""}});
  d.post("/societes/creer/etape4", {{"code_acces", ""}});
  r = d.get("/societes/creer/finaliser");
  int64_t id2 = std::stoll(location(r).substr(location(r).rfind('/') + 1));
  EXPECT_TRUE(bloques(id2, collab).empty());
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ? AND utilisateur_id = ?", {id2, collab}), 1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ?", {id2}), 1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry WHERE id = ? AND code_acces_hash IS NULL", {id2}), 1);
}


TEST_F(Creation, LeLogoAttendDansLeDossierTemporairePuisPrendLeNomDeLaSociete) {
  struct Cas {
    const char* fichier;
    const char* final_;
  };
  for (const auto& k : {Cas{"Logo.PNG", ".PNG"}, Cas{"logo", ".png"}}) {
    SCOPED_TRACE(k.fichier);
    Client c(*t.app);
    t.connecter(c, admin);
    std::string tmp = etape1_avec_logo(c, k.fichier);
    EXPECT_TRUE(fs::exists(tmp));
    EXPECT_NE(tmp.find("wizard_tmp"), std::string::npos);
    c.post("/societes/creer/etape2", etape2());
    c.post("/societes/creer/etape3", {});
    c.post("/societes/creer/etape4", {});
    auto r = c.get("/societes/creer/finaliser");
    int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));
    std::string nom = "societe_" + std::to_string(id) + k.final_;
    EXPECT_TRUE(fs::exists(fs::path(t.dossier) / "uploads" / "logos" / nom));
    EXPECT_FALSE(fs::exists(tmp));
    auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
    EXPECT_EQ((*base->emprunter()).scalaire<std::string>("SELECT logo_path FROM societes"), nom);
  }
}

// ------------------------------------------------------------------ first fiscal years

struct PremiersExercices : Creation {
  Client c{*t.app};
  PremiersExercices() {
    t.connecter(c, admin);
    c.post("/societes/creer", etape1());  // created 2020-03-15
  }
  Form action(const std::string& a, Form f = {}) {
    f["action"] = a;
    return f;
  }
  std::vector<std::string> codes() { return codes_de(c); }
  std::vector<std::string> codes_de(Client& client) {
    std::vector<std::string> out;
    auto session = session_de(client);
    for (const auto& e : session["wizard_exercices"])
      out.push_back(e["code"].get<std::string>() + (e["est_actif"].get<bool>() ? "*" : "") + " " +
                    e["date_debut"].get<std::string>() + ".." + e["date_fin"].get<std::string>());
    return out;
  }
};

TEST_F(PremiersExercices, AjouterJusquALaDateDeCreation) {
  auto f = etape2("2023-01-01", "2023-12-31");
  auto r = c.post("/societes/creer/etape2", action("ajouter_n_moins_1", f));
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(codes(), (std::vector<std::string>{"2022 2022-01-01..2022-12-31", "2023* 2023-01-01..2023-12-31",
                                               "2024 2024-01-01..2024-12-31"}));
  c.post("/societes/creer/etape2", action("ajouter_n_moins_1", f));
  // 2021 is the last year that can come: the standard one is kept, then a short one from the creation.
  c.post("/societes/creer/etape2", action("ajouter_n_moins_1", f));
  EXPECT_EQ(premier_de(codes()), "2020 2020-03-15..2020-12-31");
  auto avant = codes();
  r = c.post("/societes/creer/etape2", action("ajouter_n_moins_1", f));
  EXPECT_EQ(codes(), avant);
  EXPECT_TRUE(flashes(c).empty());
}

TEST_F(PremiersExercices, UnPremierExerciceProlongeCommenceALaCreation) {
  auto f = etape2("2021-01-01", "2021-12-31");
  f["choix_premier_exercice"] = "etendu";
  c.post("/societes/creer/etape2", action("ajouter_n_moins_1", f));
  EXPECT_EQ(premier_de(codes()), "2020 2020-03-15..2020-12-31");
  // Far from the creation date, "etendu" changes nothing: a year of twelve months.
  Client d(*t.app);
  t.connecter(d, admin);
  d.post("/societes/creer", etape1());
  auto g = etape2("2025-01-01", "2025-12-31");
  g["choix_premier_exercice"] = "etendu";
  d.post("/societes/creer/etape2", action("ajouter_n_moins_1", g));
  EXPECT_EQ(premier_de(codes_de(d)), "2024 2024-01-01..2024-12-31");
}

TEST_F(PremiersExercices, RetirerEtModifierUnExercice) {
  c.post("/societes/creer/etape2", action("ajouter_n_moins_1", etape2("2023-01-01", "2023-12-31")));
  struct Cas {
    Form form;
    const char* message;
  };
  const Cas cas[] = {
      {action("supprimer_n_moins_1", {{"code_exercice_suppr", "2023"}}), "Cet exercice ne peut pas être supprimé (N, ou introuvable)."},
      {action("supprimer_n_moins_1", {{"code_exercice_suppr", "1999-1999"}}), "Cet exercice ne peut pas être supprimé (N, ou introuvable)."},
      {action("modifier_n_plus_1", {{"code_exercice_modif", "2023"}, {"nouvelle_fin_n_plus_1", "2024-06-30"}}), "Exercice introuvable ou non modifiable."},
      {action("modifier_n_plus_1", {{"code_exercice_modif", "2024"}}), "Date de fin manquante."},
      {action("modifier_n_plus_1", {{"code_exercice_modif", "2024"}, {"nouvelle_fin_n_plus_1", "2024-02-30"}}), "Date invalide."},
      {action("modifier_n_plus_1", {{"code_exercice_modif", "2024"}, {"nouvelle_fin_n_plus_1", "2024-01-01"}}), "La date de fin doit être postérieure à la date de début."},
  };
  auto avant = codes();
  for (const auto& k : cas) {
    SCOPED_TRACE(k.message);
    auto r = c.post("/societes/creer/etape2", k.form);
    EXPECT_EQ(r.statut, 200);
    EXPECT_TRUE(montre(r, k.message));
    EXPECT_EQ(codes(), avant);
  }
  auto r = c.post("/societes/creer/etape2",
                  action("modifier_n_plus_1", {{"code_exercice_modif", "2024"}, {"nouvelle_fin_n_plus_1", "2025-06-30"}}));
  EXPECT_TRUE(montre(r, "Date de fin modifiée."));
  EXPECT_EQ(dernier_de(codes()), "2024-2025 2024-01-01..2025-06-30");
  r = c.post("/societes/creer/etape2", action("supprimer_n_moins_1", {{"code_exercice_suppr", "2024-2025"}}));
  EXPECT_TRUE(montre(r, "Exercice retiré."));
  EXPECT_EQ(codes(), (std::vector<std::string>{"2022 2022-01-01..2022-12-31", "2023* 2023-01-01..2023-12-31"}));

  // The edited list is what the société gets.
  c.post("/societes/creer/etape2", etape2("2023-01-01", "2023-12-31"));
  c.post("/societes/creer/etape3", {});
  c.post("/societes/creer/etape4", {});
  r = c.get("/societes/creer/finaliser");
  int64_t id = std::stoll(location(r).substr(location(r).rfind('/') + 1));
  EXPECT_EQ(exercices(id), (std::vector<std::vector<std::string>>{{"2022", "2022-01-01", "2022-12-31", ""},
                                                                   {"2023", "2023-01-01", "2023-12-31", "actif"}}));
}

}  // namespace
