// The administration pages: their guard, the administrator right (and, on the desktop, the data
// keys that go with it), the cabinet record and the cover page of the booklet.
#include <filesystem>
#include <map>
#include <regex>

#include "app/socle/crypto_session.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/societes/page_garde.hpp"
#include "tests/app/admin/outils_admin.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Acces = AdminDialectes;
using DroitAdmin = AdminDialectes;
using FicheCabinet = AdminDialectes;
using PageGarde = AdminDialectes;
using crypto_societe::Octets;

// The desktop's keys: a key pair for the administrator and the collaborator (the public half
// stored), and for each of `societes` a data key sealed for the administrator alone.
struct ClesDuBureau {
  std::map<int64_t, std::pair<Octets, Octets>> paires;
  std::map<int64_t, Octets> deks;
};
ClesDuBureau cles_du_bureau(AdminApp& t, const std::vector<int64_t>& societes) {
  ClesDuBureau k;
  for (int64_t uid : {t.admin, t.collab}) {
    k.paires[uid] = crypto_societe::generer_paire_cles();
    t.central().executer("UPDATE utilisateurs SET cle_publique = ? WHERE id = ?", {k.paires[uid].first, uid});
  }
  const auto portee = db::Portee::cabinet(t.cabinet);
  const auto admin = *db::charger<Utilisateur>(t.central(), portee, t.admin);
  for (int64_t id : societes) {
    k.deks[id] = crypto_societe::generer_dek();
    crypto_societe::sceller_pour_utilisateur(t.central(), *db::charger<SocieteRegistry>(t.central(), portee, id), k.deks[id],
                                             admin, std::nullopt);
  }
  return k;
}

// Unlocks the private key of `uid` in the login of `c`, as his password would: the data keys
// sealed for him are then at hand in that login. The key store's id, to lock it again.
std::string deverrouiller(AdminApp& t, Client& c, int64_t uid, const Octets& privee) {
  std::string sid = crypto_session::nouvel_identifiant();
  crypto_session::deverrouiller(sid, uid, privee);
  auto cle = cle_session_stockee(c.cookies[t.app->nom_cookie_session]);
  auto donnees = nlohmann::json::parse(t.central().scalaire<std::string>("SELECT donnees FROM sessions_web WHERE cle = ?", {cle}));
  donnees["crypto_sid"] = sid;
  t.central().executer("UPDATE sessions_web SET donnees = ? WHERE cle = ?", {donnees.dump(), cle});
  return sid;
}

TEST_P(Acces, UnNonAdministrateurEstRenvoyeSaufSurLaFicheDuCabinetEtUnAnonymeVaALaConnexion) {
  const std::vector<std::pair<std::string, std::string>> regles = {
      {"GET", "/admin/"},
      {"GET", "/admin/utilisateurs"},
      {"POST", "/admin/utilisateurs/" + std::to_string(t.admin) + "/toggle-admin"},
      {"GET", "/admin/page-garde"},
      {"POST", "/admin/page-garde/sauvegarder"},
      {"POST", "/admin/page-garde/reinitialiser"},
      {"GET", "/admin/page-garde/apercu"},
      {"GET", "/admin/societes"},
      {"POST", "/admin/societes/1/archiver"},
      {"POST", "/admin/societes/1/desarchiver"},
      {"POST", "/admin/societes/1/supprimer"},
      {"GET", "/admin/journal"},
  };
  Client collab(*t.app), anonyme(*t.app);
  t.connecter(collab, t.collab);
  for (const auto& [methode, chemin] : regles) {
    SCOPED_TRACE(chemin);
    auto r = methode == "GET" ? collab.get(chemin) : collab.post(chemin);
    EXPECT_EQ(r.statut, 302);
    EXPECT_EQ(location(r), "/dashboard");
    EXPECT_EQ(t.flashes(collab), (std::vector<std::pair<std::string, std::string>>{
                                     {"danger", "Accès réservé à l'administrateur du cabinet."}}));
    r = methode == "GET" ? anonyme.get(chemin) : anonyme.post(chemin);
    EXPECT_EQ(r.statut, 302);
    EXPECT_TRUE(location(r).starts_with("/?") || location(r) == "/") << location(r);
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs WHERE is_admin = ?", {true}), 1);
  // The cabinet record is open to every user of the cabinet.
  auto r = collab.get("/admin/cabinet");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Cabinet Lumière"), std::string::npos);
  // A GET on a POST rule is not allowed; an id that is not a number matches no rule.
  Client a(*t.app);
  t.connecter(a, t.admin);
  EXPECT_EQ(a.get("/admin/societes/1/supprimer").statut, 405);
  EXPECT_EQ(a.post("/admin/societes/abc/supprimer").statut, 404);
}

TEST_P(Acces, LAccueilCompteLesSocietesActivesEtArchiveesEtListeLesUtilisateurs) {
  t.creer_societe(t.cabinet, "Active");
  int64_t archivee = t.creer_societe(t.cabinet, "Archivée");
  int64_t inactive = t.creer_societe(t.cabinet, "Inactive");
  t.central().executer("UPDATE societes_registry SET archivee = ? WHERE id = ?", {true, archivee});
  t.central().executer("UPDATE societes_registry SET actif = ?, archivee = ? WHERE id = ?", {false, true, inactive});
  int64_t supprime = t.creer_utilisateur(t.cabinet, "parti@lumiere.bj");
  t.central().executer("UPDATE utilisateurs SET role = 'compte_supprime', nom = 'Parti' WHERE id = ?", {supprime});
  Client a(*t.app);
  t.connecter(a, t.admin);
  auto r = a.get("/admin/");
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("id=\"nb-societes\">1<"), std::string::npos);
  EXPECT_NE(r.corps.find("id=\"nb-societes-archivees\">1<"), std::string::npos);
  EXPECT_NE(r.corps.find("collab@lumiere.bj"), std::string::npos);
  EXPECT_EQ(r.corps.find("parti@lumiere.bj"), std::string::npos);
  r = a.get("/admin/utilisateurs");
  EXPECT_NE(r.corps.find("collab@lumiere.bj"), std::string::npos);
  EXPECT_EQ(r.corps.find("parti@lumiere.bj"), std::string::npos);
}

TEST_P(DroitAdmin, LesRefusNeChangentRienEtDeuxBasculesReviennentAuDepart) {
  int64_t autre_cabinet = t.creer_cabinet("Autre");
  int64_t etranger = t.creer_utilisateur(autre_cabinet, "etranger@autre.bj");
  Client a(*t.app);
  t.connecter(a, t.admin);
  struct Cas {
    int64_t cible;
    std::pair<std::string, std::string> message;
  };
  const Cas refus[] = {{999999, {"danger", "Utilisateur introuvable."}},
                       {etranger, {"danger", "Accès non autorisé."}},
                       {t.admin, {"warning", "Vous ne pouvez pas modifier votre propre statut admin."}}};
  for (const auto& k : refus) {
    auto r = a.post("/admin/utilisateurs/" + std::to_string(k.cible) + "/toggle-admin");
    EXPECT_EQ(location(r), "/admin/utilisateurs");
    EXPECT_EQ(t.flashes(a), (std::vector<std::pair<std::string, std::string>>{k.message}));
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit"), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs WHERE is_admin = ?", {true}), 1);

  // A grant for a user without key pair says he must log in first; the grant stands.
  a.post("/admin/utilisateurs/" + std::to_string(t.collab) + "/toggle-admin");
  EXPECT_EQ(t.flashes(a),
            (std::vector<std::pair<std::string, std::string>>{
                {"warning", "Awa Collab est maintenant admin, mais doit d'abord se connecter au moins une fois pour que son "
                            "accès chiffré aux sociétés puisse être préparé."},
                {"success", "Statut admin d'Awa Collab modifié."}}));
  a.post("/admin/utilisateurs/" + std::to_string(t.collab) + "/toggle-admin");
  EXPECT_EQ(t.flashes(a), (std::vector<std::pair<std::string, std::string>>{{"success", "Statut admin d'Awa Collab modifié."}}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs WHERE is_admin = ?", {true}), 1);
  EXPECT_EQ(t.entrees("utilisateur.admin_accorde").size(), 1u);
  EXPECT_EQ(t.entrees("utilisateur.admin_retire").size(), 1u);
}

// On the desktop a new administrator receives the data key of every active société, sealed with
// the keys the acting administrator holds in his login; a société whose key is not at hand is
// named. Withdrawing the right takes away the envelopes of the sociétés not given by name.
TEST_P(DroitAdmin, LOctroiScelleLesClesQueLeNouvelAdminOuvreEtLeRetraitLesRetire) {
  int64_t sika = t.creer_societe(t.cabinet, "Sika");
  int64_t donnee = t.creer_societe(t.cabinet, "Donnée");
  int64_t fermee = t.creer_societe(t.cabinet, "Fermée");
  t.donner_acces(donnee, t.collab, t.cabinet);
  auto [paires, deks] = cles_du_bureau(t, {sika, donnee});
  // "Fermée" has no envelope for the acting administrator: its key is not at hand.
  Client a(*t.app);
  t.connecter(a, t.admin);
  std::string sid = deverrouiller(t, a, t.admin, paires[t.admin].second);

  a.post("/admin/utilisateurs/" + std::to_string(t.collab) + "/toggle-admin");
  auto messages = t.flashes(a);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, "warning");
  EXPECT_NE(messages[0].second.find("n'a pas pu être préparé pour : Fermée (votre propre accès"), std::string::npos);
  EXPECT_NE(messages[0].second.find("l'accès d'Awa se réparera"), std::string::npos);
  for (int64_t id : {sika, donnee}) {
    SCOPED_TRACE(id);
    auto e = db::premier<AccesSocieteChiffrement>(t.central(), db::Portee::cabinet(t.cabinet),
                                                  "societe_id = ? AND utilisateur_id = ?", {id, t.collab});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->scelle_par_id, t.admin);
    EXPECT_EQ(crypto_societe::desceller_dek(e->dek_scellee, paires[t.collab].second), deks[id]);
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM acces_societe_chiffrement WHERE societe_id = ?", {fermee}), 0);

  a.post("/admin/utilisateurs/" + std::to_string(t.collab) + "/toggle-admin");
  std::vector<int64_t> gardees;
  for (const auto& l : t.central().lignes("SELECT societe_id FROM acces_societe_chiffrement WHERE utilisateur_id = ?", {t.collab}))
    gardees.push_back(l.get<int64_t>(0));
  EXPECT_EQ(gardees, std::vector<int64_t>{donnee});
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM acces_societe_chiffrement WHERE utilisateur_id = ?", {t.admin}), 2);
  crypto_session::verrouiller(sid);
}

// A société given to a collaborator by name, on its access page, before he became administrator
// stays his after the right is withdrawn, with its envelope, even when the page was saved
// meanwhile (it offers no box for an administrator); a société he opened only as administrator
// loses its envelope.
TEST_P(DroitAdmin, UnDroitDonneAvantLaPromotionSurvitAuRetraitAvecSaCle) {
  int64_t donnee = t.creer_societe(t.cabinet, "Donnée");
  int64_t autre = t.creer_societe(t.cabinet, "Autre");
  auto [paires, deks] = cles_du_bureau(t, {donnee, autre});
  Client a(*t.app);
  t.connecter(a, t.admin, donnee);
  std::string sid = deverrouiller(t, a, t.admin, paires[t.admin].second);
  const std::string acces = "/societes/" + std::to_string(donnee) + "/acces";
  const std::string bascule = "/admin/utilisateurs/" + std::to_string(t.collab) + "/toggle-admin";
  // The right, given while he is a collaborator; then promoted and demoted.
  a.post(acces, {{"acces_utilisateurs[]", std::to_string(t.collab)}});
  ASSERT_EQ(t.compter("SELECT COUNT(*) FROM acces_societe_chiffrement WHERE utilisateur_id = ?", {t.collab}), 1);
  a.post(bascule);
  // While he is administrator the page is saved for another collaborator.
  int64_t collab2 = t.creer_utilisateur(t.cabinet, "collab2@lumiere.bj");
  a.post(acces, {{"acces_utilisateurs[]", std::to_string(collab2)}});
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ?", {collab2}), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM acces_societe_chiffrement WHERE utilisateur_id = ?", {t.collab}), 2);
  a.post(bascule);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs WHERE id = ? AND is_admin = ?", {t.collab, false}), 1);
  EXPECT_EQ(t.entrees("utilisateur.admin_retire").size(), 1u);

  std::vector<int64_t> droits;
  for (const auto& l : t.central().lignes("SELECT societe_id FROM societe_utilisateurs WHERE utilisateur_id = ?", {t.collab}))
    droits.push_back(l.get<int64_t>(0));
  EXPECT_EQ(droits, std::vector<int64_t>{donnee});
  auto e = db::premier<AccesSocieteChiffrement>(t.central(), db::Portee::cabinet(t.cabinet),
                                                "societe_id = ? AND utilisateur_id = ?", {donnee, t.collab});
  ASSERT_TRUE(e);
  EXPECT_EQ(crypto_societe::desceller_dek(e->dek_scellee, paires[t.collab].second), deks[donnee]);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM acces_societe_chiffrement WHERE societe_id = ? AND utilisateur_id = ?",
                      {autre, t.collab}),
            0);
  crypto_session::verrouiller(sid);
}

TEST_P(FicheCabinet, UnNonAdministrateurNeChangeRienEtEstAverti) {
  Client c(*t.app);
  t.connecter(c, t.collab);
  auto r = c.post("/admin/cabinet", {{"nom_cabinet", "Piraté"}, {"adresse", ""}, {"couleur_editions", "#000000"}});
  EXPECT_EQ(location(r), "/admin/cabinet");
  EXPECT_EQ(t.flashes(c), (std::vector<std::pair<std::string, std::string>>{
                              {"danger", "Accès réservé à l'administrateur du cabinet."}}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM cabinets WHERE nom_cabinet = 'Cabinet Lumière' AND couleur_editions IS NULL"), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit"), 0);
  // A right withdrawn after the page was shown saves nothing either.
  Client a(*t.app);
  t.connecter(a, t.admin);
  t.central().executer("UPDATE utilisateurs SET is_admin = ? WHERE id = ?", {false, t.admin});
  a.post("/admin/cabinet", {{"nom_cabinet", "Piraté"}});
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM cabinets WHERE nom_cabinet = 'Piraté'"), 0);
}

TEST_P(FicheCabinet, LesChampsSontNettoyesEtUneCouleurInvalideEstIgnoree) {
  Client a(*t.app);
  t.connecter(a, t.admin);
  t.central().executer("UPDATE cabinets SET adresse = 'Rue 1', couleur_editions = '#112233' WHERE id = ?", {t.cabinet});
  struct Cas {
    const char* saisie;
    std::optional<std::string> stockee;
  };
  const Cas couleurs[] = {{" #1A365D ", std::nullopt}, {"#AABBCC", "#aabbcc"}, {"#abc", "#aabbcc"},
                          {"aabbcc", "#aabbcc"},       {"#aabbcg", "#aabbcc"}, {"", "#aabbcc"}};
  for (const auto& k : couleurs) {
    SCOPED_TRACE(k.saisie);
    if (!k.stockee) t.central().executer("UPDATE cabinets SET couleur_editions = '#112233'");
    a.post("/admin/cabinet", {{"nom_cabinet", ""}, {"couleur_editions", k.saisie}});
    EXPECT_EQ(t.central().scalaire<std::optional<std::string>>("SELECT couleur_editions FROM cabinets WHERE id = ?", {t.cabinet}),
              k.stockee);
    EXPECT_EQ(t.flashes(a), (std::vector<std::pair<std::string, std::string>>{{"success", "Informations du cabinet mises à jour."}}));
  }
  // An empty name keeps the name; the address is replaced even by an empty text.
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT nom_cabinet FROM cabinets WHERE id = ?", {t.cabinet}), "Cabinet Lumière");
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT adresse FROM cabinets WHERE id = ?", {t.cabinet}), "");
  // A name longer than the column is refused whole.
  a.post("/admin/cabinet", {{"nom_cabinet", std::string(201, 'n')}, {"adresse", "Rue 2"}});
  EXPECT_EQ(premier_de(t.flashes(a)).first, "warning");
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT adresse FROM cabinets WHERE id = ?", {t.cabinet}), "");
}

TEST_P(FicheCabinet, UnNouveauLogoRemplaceLAncienSousUnNomUnique) {
  Client a(*t.app);
  t.connecter(a, t.admin);
  auto envoyer = [&](const std::string& nom) {
    web::Requete r;
    r.methode = "POST";
    r.chemin = "/admin/cabinet";
    r.entetes.fixer("Content-Type", "multipart/form-data; boundary=x");
    r.form.ajouter("nom_cabinet", "Cabinet Lumière");
    r.fichiers.push_back({"logo", nom, "image/png", "PNG-" + nom});
    return a.envoyer(r);
  };
  envoyer("Logo.PNG");
  auto premier = t.central().scalaire<std::string>("SELECT logo FROM cabinets WHERE id = ?", {t.cabinet});
  EXPECT_TRUE(std::regex_match(premier, std::regex("logos/[0-9a-f]{32}\\.png"))) << premier;
  EXPECT_TRUE(std::filesystem::exists(t.dossier + "/uploads/" + premier));
  envoyer("logo");
  auto second = t.central().scalaire<std::string>("SELECT logo FROM cabinets WHERE id = ?", {t.cabinet});
  EXPECT_TRUE(std::regex_match(second, std::regex("logos/[0-9a-f]{32}"))) << second;
  EXPECT_FALSE(std::filesystem::exists(t.dossier + "/uploads/" + premier));
  // Without a file the logo stays.
  a.post("/admin/cabinet", {{"nom_cabinet", "Cabinet Lumière"}});
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT logo FROM cabinets WHERE id = ?", {t.cabinet}), second);
}

TEST_P(PageGarde, UnePageEnregistreePerdSesScriptsEtGardeSesBalises) {
  Client a(*t.app);
  t.connecter(a, t.admin);
  auto r = a.post_json("/admin/page-garde/sauvegarder",
                       {{"contenu", "<h1 onclick=\"alert(1)\">[RAISON SOCIALE DE LA SOCIÉTÉ]</h1><script>alert('x')</script>"
                                    "<p>[DATE FIN EXERCICE]</p>"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(nlohmann::json::parse(r.corps), (nlohmann::json{{"success", true}}));
  auto stockee = t.central().scalaire<std::string>("SELECT page_garde_html FROM cabinets WHERE id = ?", {t.cabinet});
  EXPECT_EQ(stockee.find("script"), std::string::npos);
  EXPECT_EQ(stockee.find("onclick"), std::string::npos);
  EXPECT_NE(stockee.find("[RAISON SOCIALE DE LA SOCIÉTÉ]"), std::string::npos);
  EXPECT_NE(stockee.find("[DATE FIN EXERCICE]"), std::string::npos);

  // The editor and the preview show the stored page; the preview runs nothing.
  EXPECT_NE(a.get("/admin/page-garde").corps.find("[RAISON SOCIALE DE LA SOCIÉTÉ]"), std::string::npos);
  auto apercu = a.get("/admin/page-garde/apercu");
  EXPECT_EQ(apercu.statut, 200);
  EXPECT_NE(apercu.corps.find("<h1>[RAISON SOCIALE DE LA SOCIÉTÉ]</h1>"), std::string::npos);
  EXPECT_NE(apercu.entetes.valeur("Content-Security-Policy").find("sandbox"), std::string::npos);

  // A body without a text `contenu` is refused and stores nothing.
  for (const auto& corps : {nlohmann::json::object(), nlohmann::json{{"contenu", 5}}, nlohmann::json::array()}) {
    r = a.post_json("/admin/page-garde/sauvegarder", corps);
    EXPECT_EQ(r.statut, 400);
    EXPECT_EQ(nlohmann::json::parse(r.corps)["success"], false);
  }
  r = a.post("/admin/page-garde/sauvegarder", {{"contenu", "formulaire"}});
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT page_garde_html FROM cabinets WHERE id = ?", {t.cabinet}), stockee);

  // The reset gives the default model and stores nothing; a blank save goes back to the model.
  r = a.post_json("/admin/page-garde/reinitialiser", nlohmann::json::object());
  Cabinet cab = *db::charger<Cabinet>(t.central(), db::Portee::cabinet(t.cabinet), t.cabinet);
  cab.page_garde_html.reset();
  EXPECT_EQ(nlohmann::json::parse(r.corps)["contenu"], modele_page_garde_defaut(cab));
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT page_garde_html FROM cabinets WHERE id = ?", {t.cabinet}), stockee);
  a.post_json("/admin/page-garde/sauvegarder", {{"contenu", "  \n "}});
  EXPECT_NE(a.get("/admin/page-garde/apercu").corps.find("Cabinet Lumière"), std::string::npos);
}

SORVANE_SUR_LES_DEUX_CENTRALES(Acces);
SORVANE_SUR_LES_DEUX_CENTRALES(DroitAdmin);
SORVANE_SUR_LES_DEUX_CENTRALES(FicheCabinet);
SORVANE_SUR_LES_DEUX_CENTRALES(PageGarde);

}  // namespace
