// The invoicing settings page over HTTP: defaults made on first visit, the form's readings, the
// secret token, the logo, and the refusals (administrators only, another cabinet).
#include "app/facturation/depot.hpp"
#include "app/securite/fernet.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/facturation.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/commun/outils.hpp"
#include "app/valeurs/decimal.hpp"

#include <regex>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// A 1 × 1 PNG.
const std::string PNG = std::string(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
    "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01"
    "\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

struct ParametresFacturationHttp : SaisieTest {
  std::string url() { return "/societes/" + std::to_string(sid) + "/facturation/parametres"; }
  facturation::ParametresFacturation lus() {
    return *db::premier<facturation::ParametresFacturation>(base(), portee(), "societe_id = ?", {sid});
  }
  web::Reponse poster(std::vector<std::pair<std::string, std::string>> champs,
                      std::vector<std::tuple<std::string, std::string, std::string>> fichiers = {}) {
    return formulaire(client, url(), champs, fichiers);
  }
  // The société with its invoicing defaults, as its creation makes them.
  explicit ParametresFacturationHttp(const json& surcharges = json::object()) : SaisieTest(surcharges) {
    setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
    facturation::assurer_defauts_facturation(base(), portee(), sid);
  }
  ~ParametresFacturationHttp() override { unsetenv("EMCEF_ENCRYPTION_KEY"); }
};

TEST_F(ParametresFacturationHttp, PremiereVisiteEtLecturesDuFormulaire) {
  auto r = client.get(url());
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.corps.find("Paramètres de facturation"), std::string::npos);
  EXPECT_EQ(nb("groupes_taxes"), 1);  // the default VAT, made with the société
  auto pf = lus();
  EXPECT_EQ(pf.emecef_mode, "test");
  EXPECT_EQ(pf.format_recu, "80mm");
  EXPECT_EQ(pf.prefixe_facture, "FA");
  EXPECT_EQ(pf.delai_echeance_jours, 60);
  base().executer("UPDATE parametres_facturation SET prochain_numero_facture = 42");

  // Switch off: token, mode and taxpayer number are left as they are.
  r = poster({{"emecef_token", "secret"}, {"emecef_mode", "production"}, {"emecef_identifiant_contribuable", "X"}});
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Paramètres de facturation mis à jour."));
  pf = lus();
  EXPECT_FALSE(pf.emecef_actif);
  EXPECT_TRUE(pf.conforme_dgi_benin_sans_emecef);
  EXPECT_FALSE(pf.emecef_token_chiffre);
  EXPECT_EQ(pf.emecef_mode, "test");
  EXPECT_FALSE(pf.emecef_identifiant_contribuable);
  EXPECT_EQ(pf.prefixe_facture, "FA");  // absent field
  EXPECT_FALSE(pf.conditions_paiement);

  struct Cas {
    std::string delai, format, mode, journal;
    int delai_lu;
    std::string format_lu, mode_lu;
    bool journal_vt;
  };
  const auto vt = std::to_string(journaux.at("VT")), ac = std::to_string(journaux.at("AC"));
  for (const auto& c : std::vector<Cas>{{"0", "a4", "Production", ac, 60, "80mm", "test", false},
                                        {"", "A4", "production", vt, 60, "A4", "production", true},
                                        {"1 500", "58mm", "prod", "999999", 1500, "58mm", "test", false},
                                        {"45", "", "test", "", 45, "80mm", "test", false}}) {
    r = poster({{"emecef_actif", "on"}, {"delai_echeance_jours", c.delai}, {"format_recu", c.format},
                {"emecef_mode", c.mode}, {"journal_vente_id", c.journal}, {"prefixe_facture", ""},
                {"conditions_paiement", "À 30 jours"}, {"couleur_principale", "#112233"}});
    EXPECT_EQ(r.statut, 302);
    pf = lus();
    EXPECT_EQ(pf.delai_echeance_jours, c.delai_lu) << c.delai;
    EXPECT_EQ(pf.format_recu, c.format_lu) << c.format;
    EXPECT_EQ(pf.emecef_mode, c.mode_lu) << c.mode;
    EXPECT_EQ(pf.journal_vente_id.has_value(), c.journal_vt) << c.journal;
    EXPECT_EQ(pf.prefixe_facture, "");
    EXPECT_EQ(pf.conditions_paiement, "À 30 jours");
    EXPECT_EQ(pf.couleur_principale, "#112233");
    EXPECT_TRUE(pf.emecef_actif);
    EXPECT_FALSE(pf.conforme_dgi_benin_sans_emecef);
  }
  // The counters are never written by this page.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT prochain_numero_facture FROM parametres_facturation"), 42);
}

TEST_F(ParametresFacturationHttp, JetonChiffreJamaisAffiche) {
  client.get(url());
  poster({{"emecef_actif", "on"}, {"emecef_token", "mon-jeton-secret"}});
  auto pf = lus();
  ASSERT_TRUE(pf.emecef_token_chiffre);
  EXPECT_EQ(pf.emecef_token_chiffre->find("mon-jeton-secret"), std::string::npos);
  EXPECT_EQ(pf.emecef_token(), "mon-jeton-secret");
  auto page = client.get(url()).corps;
  EXPECT_EQ(page.find("mon-jeton-secret"), std::string::npos);
  EXPECT_NE(page.find("Jeton enregistré"), std::string::npos);
  // An empty field keeps it.
  poster({{"emecef_actif", "on"}, {"emecef_token", ""}});
  EXPECT_EQ(lus().emecef_token(), "mon-jeton-secret");

  // No key on the server: nothing of the post is kept, the switch included.
  poster({{"emecef_token", ""}});  // switch off
  unsetenv("EMCEF_ENCRYPTION_KEY");
  auto r = poster({{"emecef_actif", "on"}, {"emecef_token", "autre"}, {"format_recu", "A4"}});
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "clé de chiffrement manquante"));
  pf = lus();
  EXPECT_FALSE(pf.emecef_actif);
  EXPECT_EQ(pf.format_recu, "80mm");
}

TEST_F(ParametresFacturationHttp, LogoImageSeulementEtEchecQuiAnnuleTout) {
  client.get(url());
  auto r = poster({{"format_recu", "A4"}}, {{"logo_entreprise", "Logo.JPG", PNG}});
  EXPECT_EQ(r.statut, 302);
  auto pf = lus();
  ASSERT_TRUE(pf.logo_entreprise);
  EXPECT_TRUE(std::regex_match(*pf.logo_entreprise,
                               std::regex("logo_facturation_" + std::to_string(sid) + "_[0-9a-f]{32}\\.png")))
      << *pf.logo_entreprise;
  EXPECT_EQ(pf.format_recu, "A4");
  const auto premier = *pf.logo_entreprise;

  // Not an image: refused, and the other fields of the post are dropped.
  r = poster({{"format_recu", "58mm"}}, {{"logo_entreprise", "logo.png", "<svg onload=alert(1)>"}});
  EXPECT_TRUE(flash_contient(client, "Le logo n'a pas pu être enregistré : le fichier n'est pas une image PNG ou JPEG."));
  pf = lus();
  EXPECT_EQ(pf.logo_entreprise, premier);
  EXPECT_EQ(pf.format_recu, "A4");
  // No file chosen: the logo stays.
  poster({{"format_recu", "A4"}}, {{"logo_entreprise", "", ""}});
  EXPECT_EQ(lus().logo_entreprise, premier);
}

TEST_F(ParametresFacturationHttp, AdministrateursEtCabinetSeulement) {
  Client autre(*t.app);
  t.donner_acces(sid, collab, cabinet);
  t.connecter(autre, collab, sid);
  auto r = autre.get(url());
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(autre, "Accès réservé à l'administrateur du cabinet."));

  // A société card naming another cabinet: refused before anything is written, a post included.
  base().executer("UPDATE societes SET cabinet_id = cabinet_id + 1000");
  base().executer("DELETE FROM groupes_taxes");
  r = client.get(url());
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Accès non autorisé"));
  EXPECT_EQ(poster({{"format_recu", "A4"}}).statut, 302);
  EXPECT_EQ(nb("groupes_taxes"), 0);
}

// Parameter: on-line (true) or desktop (false).
struct TaxesHttp : ::testing::WithParamInterface<bool>, AvecPostgres, ParametresFacturationHttp {
  TaxesHttp() : ParametresFacturationHttp(GetParam() ? pg.surcharges() : json::object()) {
    // A page of the layout showing the message typed in `texte`.
    t.app->route("/_test/message", "_test_message", [](web::Contexte& ctx) {
      web::flash(ctx, ctx.req.args.valeur("texte"), "warning");
      return page(ctx, "user/_sans_produit.html", json::object(), "Message");
    });
  }
  std::string base_url() { return "/societes/" + std::to_string(sid) + "/facturation"; }
  web::Reponse post(const std::string& chemin, const std::map<std::string, std::string>& form) {
    return client.post(base_url() + chemin, form);
  }
  void emecef(bool actif) { base().executer("UPDATE parametres_facturation SET emecef_actif = ?", {actif}); }
  facturation::GroupeFiscal groupe(const std::string& code) {
    return *db::premier<facturation::GroupeFiscal>(base(), portee(), "code = ?", {code});
  }
  std::string flash() {
    auto f = flashes(client);
    return f.empty() ? "" : f.back();
  }
};

// A token sealed under another key (a backup of another machine restored here) is not shown as
// stored: the page asks for it again until a new one is typed.
TEST_P(TaxesHttp, JetonSousUneAutreCleASaisirDeNouveau) {
  client.get(url());
  poster({{"emecef_actif", "on"}, {"emecef_token", "jeton-ancien-poste"}});
  EXPECT_NE(client.get(url()).corps.find("Jeton enregistré"), std::string::npos);
  setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
  auto page = client.get(url()).corps;
  EXPECT_EQ(page.find("Jeton enregistré"), std::string::npos);
  EXPECT_NE(page.find("placeholder=\"Jeton à saisir de nouveau\""), std::string::npos);
  EXPECT_NE(page.find("id=\"jeton-illisible\""), std::string::npos);
  poster({{"emecef_actif", "on"}, {"emecef_token", "jeton-saisi-ici"}});
  page = client.get(url()).corps;
  EXPECT_NE(page.find("Jeton enregistré"), std::string::npos);
  EXPECT_EQ(page.find("Jeton à saisir de nouveau"), std::string::npos);
  EXPECT_EQ(lus().emecef_token(), "jeton-saisi-ici");
}

// The IFU sent to the DGI is the one the invoices print as seller: the société's. Another one,
// or one while the société has none, is refused in words, the form keeping what was typed.
TEST_P(TaxesHttp, IfuEmecefCeluiDeLaSociete) {
  const auto champs = [](const std::string& ifu) {
    return std::vector<std::pair<std::string, std::string>>{{"emecef_actif", "on"}, {"emecef_identifiant_contribuable", ifu},
                                                            {"conditions_paiement", "À réception"}};
  };
  base().executer("UPDATE societes SET ifu = NULL WHERE id = ?", {sid});
  auto r = poster(champs("3201234567890"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("IFU de la société (e-MECeF) : la société n"), std::string::npos) << r.corps.substr(0, 3000);
  base().executer("UPDATE societes SET ifu = '3201234567890' WHERE id = ?", {sid});
  r = poster(champs("3209999999999"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("IFU de la société (e-MECeF) : « 3209999999999 » n"), std::string::npos);
  EXPECT_NE(r.corps.find("value=\"3209999999999\""), std::string::npos);
  EXPECT_NE(r.corps.find("À réception"), std::string::npos);
  EXPECT_FALSE(lus().emecef_identifiant_contribuable);
  EXPECT_FALSE(lus().conditions_paiement);
  r = poster(champs(" 3201234567890 "));
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(lus().emecef_identifiant_contribuable, "3201234567890");
}

TEST_P(TaxesHttp, GroupesFiscauxAibEtTaxeSpecifique) {
  ASSERT_EQ(client.get(base_url() + "/groupes-taxes").statut, 200);
  EXPECT_EQ(nb("groupes_fiscaux"), 6);
  const auto b = groupe("B"), e = groupe("E");
  const std::string tva = "40100000";  // any account of the société, whatever its class, by its number

  // Simple invoicing: read-only, even for an id that names nothing.
  for (const std::string chemin : {"/groupes-taxes/fiscal/" + std::to_string(b.id) + "/modifier",
                                   std::string("/groupes-taxes/fiscal/999999/modifier"), std::string("/groupes-taxes/ts/modifier")}) {
    EXPECT_EQ(post(chemin, {{"libelle", "X"}}).statut, 302);
    EXPECT_EQ(flash(), "Cette page est en lecture seule tant que le mode e-MECeF n'est pas activé dans les Paramètres de facturation.");
  }
  EXPECT_EQ(groupe("B").libelle, "Taxable");

  emecef(true);
  post("/groupes-taxes/fiscal/" + std::to_string(b.id) + "/modifier",
       {{"taux", "20"}, {"libelle", "  Taxable normal  "}, {"compte_tva_id", tva}, {"actif", "0"}});
  EXPECT_EQ(flash(), "Groupe fiscal B — Taxable normal mis à jour.");
  auto lu = groupe("B");
  EXPECT_EQ(Decimal::lire(lu.taux), Decimal(18));  // the authority's rate stays
  EXPECT_EQ(lu.libelle, "Taxable normal");
  EXPECT_EQ(lu.compte_tva_id, comptes.at("401"));
  EXPECT_FALSE(lu.actif);
  struct Cas {
    std::map<std::string, std::string> form;
    std::string taux;
    bool actif;
    bool compte;
  };
  // The number followed by the label, as the suggestions write it, names the same account.
  for (const auto& c : std::vector<Cas>{{{{"taux", "12.5"}, {"libelle", "TPS"}, {"compte_tva_id", tva + " Fournisseurs"}}, "12.500", true, true},
                                        {{{"taux", "3,6"}, {"libelle", ""}, {"actif", "0"}}, "3.600", false, false}}) {
    EXPECT_EQ(post("/groupes-taxes/fiscal/" + std::to_string(e.id) + "/modifier", c.form).statut, 302);
    lu = groupe("E");
    EXPECT_EQ(lu.taux, c.taux);
    EXPECT_EQ(lu.libelle, "TPS");
    EXPECT_EQ(lu.actif, c.actif);
    EXPECT_EQ(lu.compte_tva_id.has_value(), c.compte);
  }
  // The page shows the account and the rate as they are typed back.
  post("/groupes-taxes/fiscal/" + std::to_string(e.id) + "/modifier", {{"taux", "18"}, {"compte_tva_id", tva}});
  auto page = client.get(base_url() + "/groupes-taxes").corps;
  EXPECT_NE(page.find("value=\"40100000 "), std::string::npos);
  EXPECT_EQ(page.find("value=\"" + std::to_string(comptes.at("401")) + "\""), std::string::npos);
  EXPECT_NE(page.find("<option value=\"40100000 "), std::string::npos);
  // Refusals name the field and write nothing, the label and the switch included.
  for (const auto& [form, message] : std::vector<std::pair<std::map<std::string, std::string>, std::string>>{
           {{{"taux", "1e400"}, {"libelle", "Autre"}}, "Taux (%) : taux illisible, caractère non numérique « e » (exemple : 18 ou 3,6)."},
           {{{"taux", "nan"}, {"libelle", "Autre"}}, "Taux (%) : taux illisible, caractère non numérique « n » (exemple : 18 ou 3,6)."},
           {{{"taux", "101"}, {"libelle", "Autre"}}, "Taux (%) : taux hors limites (de 0 à 100)."},
           {{{"taux", "abc"}, {"actif", "0"}}, "Taux (%) : taux illisible, caractère non numérique « a » (exemple : 18 ou 3,6)."},
           {{{"compte_tva_id", "360"}, {"actif", "0"}}, "Compte de TVA : le compte « 360 » n'existe pas dans le plan comptable de la société."},
           {{{"compte_tva_id", "99999999 Inconnu"}}, "Compte de TVA : le compte « 99999999 » n'existe pas dans le plan comptable de la société."}}) {
    EXPECT_EQ(post("/groupes-taxes/fiscal/" + std::to_string(e.id) + "/modifier", form).statut, 302);
    EXPECT_EQ(flash(), message);
    lu = groupe("E");
    EXPECT_EQ(lu.taux, "18.000") << message;
    EXPECT_EQ(lu.libelle, "TPS") << message;
    EXPECT_TRUE(lu.actif) << message;
    EXPECT_EQ(lu.compte_tva_id, comptes.at("401")) << message;
  }
  EXPECT_EQ(post("/groupes-taxes/fiscal/999999/modifier", {}).statut, 404);

  auto aib = *db::premier<facturation::AIBTaux>(base(), portee(), "code = 'AIB_A'", {});
  post("/groupes-taxes/aib/" + std::to_string(aib.id) + "/modifier", {{"taux", "2"}, {"libelle", "AIB 2 %"}});
  EXPECT_EQ(flash(), "AIB 2 % mise à jour.");
  aib = *db::charger<facturation::AIBTaux>(base(), portee(), aib.id);
  EXPECT_EQ(aib.taux, "2.000");
  EXPECT_FALSE(aib.cochee_par_defaut);
  post("/groupes-taxes/aib/" + std::to_string(aib.id) + "/modifier", {{"taux", "5"}, {"libelle", "X"}, {"compte_id", "44310000"}});
  EXPECT_EQ(flash(), "Compte : le compte « 44310000 » n'existe pas dans le plan comptable de la société.");
  EXPECT_EQ(db::charger<facturation::AIBTaux>(base(), portee(), aib.id)->taux, "2.000");

  base().executer("DELETE FROM taxe_specifique_param");
  post("/groupes-taxes/ts/modifier", {{"compte_id", "360"}});
  EXPECT_EQ(flash(), "Compte : le compte « 360 » n'existe pas dans le plan comptable de la société.");
  EXPECT_EQ(nb("taxe_specifique_param"), 0);
  post("/groupes-taxes/ts/modifier", {{"compte_id", tva}});
  EXPECT_EQ(flash(), "Compte de la taxe spécifique mis à jour.");
  auto ts = *db::premier<facturation::TaxeSpecifiqueParam>(base(), portee(), "societe_id = ?", {sid});
  EXPECT_EQ(ts.libelle, "Taxe spécifique (TS)");
  EXPECT_EQ(ts.compte_id, comptes.at("401"));
}

TEST_P(TaxesHttp, TaxesSimplesTestDeConnexionLogoEtFicheClient) {
  post("/parametres/taxes/ajouter", {{"code", " tva2 "}, {"libelle", " Timbre "}});
  EXPECT_EQ(flash(), "Taxe « Timbre » ajoutée.");
  auto t = *db::premier<facturation::GroupeTaxe>(base(), portee(), "code = 'TVA2'", {});
  EXPECT_EQ(t.libelle, "Timbre");
  EXPECT_EQ(t.taux, "0.000");
  EXPECT_FALSE(t.est_retenue);
  EXPECT_TRUE(t.actif);
  EXPECT_FALSE(t.compte_id);
  EXPECT_EQ(t.ordre_affichage, 1);
  // Refused in French, nothing added: a code the société has, a missing code.
  post("/parametres/taxes/ajouter", {{"code", "tva"}, {"libelle", "Doublon"}});
  EXPECT_EQ(flash(), "Une taxe de code « TVA » existe déjà.");
  post("/parametres/taxes/ajouter", {{"libelle", "Sans code"}});
  EXPECT_EQ(flash(), "Le code et le libellé de la taxe sont obligatoires.");
  EXPECT_EQ(nb("groupes_taxes"), 2);

  const auto chemin = "/parametres/taxes/" + std::to_string(t.id) + "/modifier";
  post(chemin, {{"libelle", ""}, {"taux", "1.5"}, {"actif", "0"}, {"compte_id", "40100000"}});
  EXPECT_EQ(flash(), "Taxe «  » mise à jour.");
  t = *db::charger<facturation::GroupeTaxe>(base(), portee(), t.id);
  EXPECT_EQ(t.libelle, "");
  EXPECT_EQ(t.taux, "1.500");
  EXPECT_FALSE(t.actif);
  EXPECT_EQ(t.compte_id, comptes.at("401"));
  // Refused, naming the field: neither the rate, the label nor the account change.
  for (const auto& [form, message] : std::vector<std::pair<std::map<std::string, std::string>, std::string>>{
           {{{"libelle", "Z"}, {"taux", "1e400"}}, "Taux (%) : taux illisible, caractère non numérique « e » (exemple : 18 ou 3,6)."},
           {{{"libelle", "Z"}, {"taux", "2"}, {"compte_id", "44310000"}},
            "Compte : le compte « 44310000 » n'existe pas dans le plan comptable de la société."}}) {
    EXPECT_EQ(post(chemin, form).statut, 302);
    EXPECT_EQ(flash(), message);
    t = *db::charger<facturation::GroupeTaxe>(base(), portee(), t.id);
    EXPECT_EQ(t.taux, "1.500") << message;
    EXPECT_EQ(t.libelle, "") << message;
    EXPECT_EQ(t.compte_id, comptes.at("401")) << message;
  }
  post(chemin, {{"taux", "2,5"}});
  t = *db::charger<facturation::GroupeTaxe>(base(), portee(), t.id);
  EXPECT_EQ(t.taux, "2.500");
  EXPECT_TRUE(t.actif);
  EXPECT_FALSE(t.compte_id);
  post("/parametres/taxes/ajouter", {{"code", "T3"}, {"libelle", "Trop"}, {"taux", "1e400"}});
  EXPECT_EQ(flash(), "Taux (%) : taux illisible, caractère non numérique « e » (exemple : 18 ou 3,6).");
  EXPECT_EQ(nb("groupes_taxes"), 2);
  // The settings page shows the rate and the account the house way, as they are typed back.
  post(chemin, {{"taux", "3,6"}, {"compte_id", "40100000"}});
  auto page = client.get(url()).corps;
  EXPECT_NE(page.find("value=\"3,6\""), std::string::npos);
  EXPECT_NE(page.find("value=\"40100000 "), std::string::npos);
  // The delay of the settings: refused in words, nothing of the post kept.
  client.post(url(), {{"delai_echeance_jours", "1e400"}, {"prefixe_facture", "ZZ"}});
  EXPECT_EQ(flash(), "Délai d'échéance (jours) : durée illisible, caractère non numérique « e » (exemple : 12).");
  client.post(url(), {{"delai_echeance_jours", "-5"}, {"prefixe_facture", "ZZ"}});
  EXPECT_EQ(flash(), "Délai d'échéance (jours) : durée hors limites (de 0 à 3\u00a0650).");
  EXPECT_EQ(base().scalaire<std::string>("SELECT prefixe_facture FROM parametres_facturation"), "FA");
  EXPECT_EQ(post("/parametres/taxes/999999/modifier", {}).statut, 404);
  emecef(true);
  for (const std::string c : {std::string("/parametres/taxes/ajouter"), chemin, std::string("/parametres/taxes/999999/modifier")}) {
    post(c, {{"code", "X"}, {"libelle", "Y"}});
    EXPECT_EQ(flash(), "Ce tableau est désactivé en mode e-MECeF — voir Groupes de taxes.");
  }

  auto r = client.post(base_url() + "/parametres/tester-emecef", {}, {{"X-Requested-With", "XMLHttpRequest"}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(json::parse(r.corps),
            (json{{"ok", false},
                  {"adresse", nullptr},
                  {"reponse", nullptr},
                  {"erreur", "IFU et/ou jeton e-MECeF non configurés dans les Paramètres de facturation."}}));

  // The logo: only the current one.
  poster({{"emecef_actif", "on"}}, {{"logo_entreprise", "a.png", PNG}});
  const auto ancien = *lus().logo_entreprise;
  poster({{"emecef_actif", "on"}}, {{"logo_entreprise", "b.png", PNG}});
  const auto courant = *lus().logo_entreprise;
  r = client.get(base_url() + "/logo/" + courant);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, PNG);
  for (const auto& nom : {ancien, std::string("../logos_facturation/") + courant, std::string("x.png")})
    EXPECT_EQ(client.get(base_url() + "/logo/" + nom).statut, 404) << nom;

  r = client.get(base_url() + "/api/client/" + std::to_string(comptes.at("411")));
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(json::parse(r.corps), (json{{"nom", "Clients"}, {"ifu", nullptr}, {"rccm", nullptr}, {"adresse", nullptr}}));
  EXPECT_EQ(client.get(base_url() + "/api/client/999999").statut, 404);

  // A société card of another cabinet: the logo answers 403.
  base().executer("UPDATE societes SET cabinet_id = cabinet_id + 1000");
  EXPECT_EQ(client.get(base_url() + "/logo/" + courant).statut, 403);
}

// The settings pages are in the invoicing menu of those who may open them, the messages naming
// them link them, and the entry form with no product says where products are made.
TEST_P(TaxesHttp, PagesAtteintesDepuisLeMenuEtLesMessages) {
  const auto parametres = "href=\"" + url() + "\"", groupes = "href=\"" + base_url() + "/groupes-taxes\"";
  const auto nouvelle = "href=\"/societes/" + std::to_string(sid) + "/immo/nouvelle\"";
  const auto bibliotheque = "href=\"" + base_url() + "/bibliotheque\"";
  auto dans_le_menu = [](const std::string& corps, const std::string& lien) {
    const auto menu = corps.substr(0, corps.find("<main"));
    return menu.find("<a class=\"nav-link py-1") != std::string::npos && menu.find(lien) != std::string::npos;
  };
  auto message = [](Client& c, const std::string& texte) {
    auto corps = c.get("/_test/message?texte=" + web::encoder_url(texte)).corps;
    const auto debut = corps.find("alert alert-warning");
    return corps.substr(debut, corps.find("</div>", debut) - debut);
  };

  const auto paie = "href=\"/societes/" + std::to_string(sid) + "/paie/parametres\"";
  auto corps = client.get(base_url() + "/liste").corps;
  for (const auto& lien : {parametres, groupes, nouvelle, paie}) EXPECT_TRUE(dans_le_menu(corps, lien)) << lien;
  const auto vu_paie = message(client, "Aucun barème. Allez d'abord dans Paie > Paramètres.");
  EXPECT_NE(vu_paie
                .find("abord dans <a class=\"alert-link\" " + paie + ">Paie &gt; Paramètres</a>."),
            std::string::npos) << vu_paie;
  // The settings page marks its own entry.
  EXPECT_NE(client.get(url()).corps.find("nav-link py-1 active\" href=\"" + url() + "\""), std::string::npos);
  // The link is made of the page's name; the rest of the message stays escaped text.
  EXPECT_EQ(message(client, "Compte de « <b>Ciment</b> » (Paramètres de facturation) ; voir Groupes de taxes."),
            "alert alert-warning alert-dismissible fade show\" role=\"alert\">\n        Compte de « &lt;b&gt;Ciment&lt;/b&gt; » (<a "
            "class=\"alert-link\" " + parametres + ">Paramètres de facturation</a>) ; voir <a class=\"alert-link\" " +
                groupes + ">Groupes de taxes</a>.\n        <button type=\"button\" class=\"btn-close\" "
                "data-bs-dismiss=\"alert\" aria-label=\"Fermer\"></button>\n      ");
  // The refusal of a tax-group edit in simple invoicing links the settings, in its flash and on the page.
  auto r = post("/groupes-taxes/ts/modifier", {{"libelle", "TS"}});
  corps = client.get(r.entetes.valeur("Location")).corps;
  EXPECT_NE(corps.find("activé dans les <a class=\"alert-link\" " + parametres + ">Paramètres de facturation</a>."),
            std::string::npos);

  // A collaborator sees neither administrator page in his menu nor a link to them in a message,
  // but still the fixed-asset form, until the fixed assets are withdrawn from him, and the payroll
  // settings, open to whoever establishes payslips.
  Client autre(*t.app);
  t.donner_acces(sid, collab, cabinet);
  t.connecter(autre, collab, sid);
  corps = autre.get(base_url() + "/liste").corps;
  EXPECT_TRUE(dans_le_menu(corps, nouvelle));
  EXPECT_FALSE(dans_le_menu(corps, parametres));
  EXPECT_FALSE(dans_le_menu(corps, groupes));
  EXPECT_TRUE(dans_le_menu(corps, paie));
  const auto vu = message(autre, "Il manque : Journal (Paramètres de facturation).");
  EXPECT_NE(vu.find("Il manque : Journal (Paramètres de facturation)."), std::string::npos) << vu;
  EXPECT_EQ(vu.find("<a "), std::string::npos) << vu;
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'cloture.immo')",
                  {sid, collab});
  EXPECT_FALSE(dans_le_menu(autre.get(base_url() + "/liste").corps, nouvelle));

  // The entry form says where products are made while the catalogue is empty, in both modes.
  for (const bool actif : {false, true}) {
    emecef(actif);
    r = client.get(base_url() + "/etablir");
    if (r.statut == 302) r = client.get(r.entetes.valeur("Location"));  // the e-MECeF form
    corps = r.corps;
    const auto indication = corps.find("id=\"sv-sans-produit\"");
    ASSERT_NE(indication, std::string::npos) << actif;
    EXPECT_NE(corps.find(bibliotheque + ">Bibliothèque des produits</a>", indication), std::string::npos);
  }
  emecef(false);
  formulaire(client, base_url() + "/bibliotheque/ajouter-prestation", {{"libelle", "Audit"}}, {});
  EXPECT_EQ(client.get(base_url() + "/etablir").corps.find("sv-sans-produit"), std::string::npos);

  // The settings page tells of a logo only once one is stored, and shows it.
  EXPECT_EQ(client.get(url()).corps.find("Un logo est enregistré."), std::string::npos);
  poster({}, {{"logo_entreprise", "logo.png", PNG}});
  corps = client.get(url()).corps;
  EXPECT_NE(corps.find("Un logo est enregistré."), std::string::npos);
  EXPECT_NE(corps.find("<img src=\"" + base_url() + "/logo/" + *lus().logo_entreprise + "\""), std::string::npos);
}

TEST_P(TaxesHttp, PrerequisDeLEmission) {
  using routes::facturation_pages::_prerequis_emission_manquants;
  using routes::facturation_pages::DocumentAEmettre;
  auto pf = lus();
  const auto groupe_b = groupe("B").id, groupe_a = groupe("A").id;
  const auto tva = db::premier<facturation::GroupeTaxe>(base(), portee(), "code = 'TVA'", {})->id;
  facturation::ProduitCatalogue sans_compte;
  sans_compte.libelle = "Ciment";
  auto liste = [&](const DocumentAEmettre& d) { return _prerequis_emission_manquants(base(), sid, pf, d); };
  pf.journal_vente_id.reset();  // the sales journal proposed to new settings, taken away

  DocumentAEmettre simple{"simple", {tva, tva, 999999}, {}, std::nullopt, false, {sans_compte, sans_compte}};
  EXPECT_EQ(liste(simple), (std::vector<std::string>{"Journal de comptabilisation des ventes (Paramètres de facturation)",
                                                      "Compte de produit pour « Ciment » (Bibliothèque des produits)",
                                                      "Compte de produit pour « Ciment » (Bibliothèque des produits)",
                                                      "Compte comptable de la taxe « TVA » (Paramètres de facturation)"}));
  pf.journal_vente_id = 999999;
  DocumentAEmettre emecef{"emecef", {tva}, {groupe_b, groupe_b, groupe_a}, "B", true, {}};
  EXPECT_EQ(liste(emecef),
            (std::vector<std::string>{"Journal de comptabilisation des ventes introuvable — à reconfigurer (Paramètres de facturation)",
                                      "IFU de la société (Paramètres de facturation, section e-MECeF)",
                                      "Jeton e-MECeF (Paramètres de facturation, section e-MECeF)",
                                      "Compte de TVA collectée du groupe fiscal B (Groupes de taxes)",
                                      "Compte comptable de l'AIB B (Groupes de taxes)",
                                      "Compte de la taxe spécifique (Groupes de taxes)"}));
  // Everything set: nothing missing.
  pf.journal_vente_id = journaux.at("VT");
  pf.emecef_identifiant_contribuable = "3201234567890";
  pf.emecef_token(std::string("jeton"));
  const auto compte = comptes.at("401");
  base().executer("UPDATE groupes_fiscaux SET compte_tva_id = ?", {compte});
  base().executer("UPDATE aib_taux SET compte_id = ?", {compte});
  base().executer("UPDATE taxe_specifique_param SET compte_id = ?", {compte});
  base().executer("UPDATE groupes_taxes SET compte_id = ?", {compte});
  sans_compte.compte_produit_id = comptes.at("701");
  emecef.fiches_utilisees = {sans_compte};
  EXPECT_TRUE(liste(emecef).empty());
  simple.fiches_utilisees = {sans_compte};
  EXPECT_TRUE(liste(simple).empty());
}

TEST_P(TaxesHttp, PageDUneFactureEtReglesDuRecu) {
  client.get(url());
  auto creer = [&](const std::string& numero, const std::string& type, const std::string& statut, const std::string& mode,
                   const std::string& emecef_statut) {
    facturation::Facture f;
    f.societe_id = sid;
    f.numero_interne = numero;
    f.type_facture = type;
    f.statut = statut;
    f.mode_facturation = mode;
    f.emecef_statut = emecef_statut;
    f.compte_client_id = comptes.at("411");
    f.client_nom = "Client <Alpha> & fils";
    f.total_ht = Montant::depuis_centimes(300000);
    f.total_ttc = f.net_a_payer = Montant::depuis_centimes(354000);
    db::inserer(base(), portee(), f);
    return f.id;
  };
  struct Cas {
    std::string type, statut, mode, emecef_statut, message;  // empty message: the receipt is given
  };
  const std::string proforma = "Aucun reçu pour un proforma — ce n'est pas une vente.";
  const std::string non_validee = "Aucun reçu : cette facture n'est pas encore validée.";
  const std::string attente = "Aucun reçu : cette facture est en attente de confirmation DGI ou annulée. Utilisez « Réessayer "
                              "la confirmation » sur la fiche de la facture, puis réessayez.";
  int n = 0;
  for (const auto& c : std::vector<Cas>{{"proforma", "validee", "simple", "non_applicable", proforma},
                                        {"facture", "brouillon", "simple", "non_applicable", non_validee},
                                        {"avoir", "annulee", "simple", "non_applicable", non_validee},
                                        {"facture", "validee", "simple", "non_applicable", ""},
                                        {"avoir", "validee", "emecef", "confirmee", ""},
                                        {"facture", "validee", "emecef", "echec_reseau", ""},
                                        {"facture", "validee", "emecef", "en_attente", attente},
                                        {"facture", "validee", "emecef", "non_applicable", attente}}) {
    auto id = creer("FA 2025/" + std::to_string(++n), c.type, c.statut, c.mode, c.emecef_statut);
    const auto chemin = base_url() + "/" + std::to_string(id);
    auto page = client.get(chemin);
    ASSERT_EQ(page.statut, 200) << page.corps;
    EXPECT_NE(page.corps.find("Client &lt;Alpha&gt; &amp; fils"), std::string::npos);
    auto r = client.get(chemin + "/recu");
    if (c.message.empty()) {
      ASSERT_EQ(r.statut, 200) << c.type << " " << c.emecef_statut;
      EXPECT_EQ(r.type_contenu, "application/pdf");
      EXPECT_EQ(r.entetes.valeur("Content-Disposition"), "inline; filename=\"Recu_FA_2025-" + std::to_string(n) + ".pdf\"");
    } else {
      EXPECT_EQ(r.statut, 302);
      EXPECT_EQ(flash(), c.message) << c.type << " " << c.statut << " " << c.emecef_statut;
    }
  }
  // Declared compliant without e-MECeF: the receipt is given whatever the service's state.
  base().executer("UPDATE parametres_facturation SET conforme_dgi_benin_sans_emecef = ?", {true});
  EXPECT_EQ(client.get(base_url() + "/" + std::to_string(creer("FA-X", "facture", "validee", "emecef", "en_attente")) + "/recu").statut,
            200);
  EXPECT_EQ(client.get(base_url() + "/999999").statut, 404);
  EXPECT_EQ(routes::facturation_pages::nom_recu("FA/ 12"), "Recu_FA-_12.pdf");
}

TEST_P(TaxesHttp, ListeFiltresEtExports) {
  auto creer = [&](const std::string& numero, const std::string& date, const std::string& type, const std::string& statut,
                   int64_t ttc, std::optional<std::string> code = std::nullopt) {
    facturation::Facture f;
    f.societe_id = sid;
    f.numero_interne = numero;
    f.type_facture = type;
    f.statut = statut;
    f.date_facture = *db::texte_vers_date(date);
    f.compte_client_id = comptes.at("411");
    f.client_nom = "Client <A> & B";
    f.total_ht = Montant::depuis_centimes(ttc * 100 / 118);
    f.total_ttc = f.net_a_payer = Montant::depuis_centimes(ttc);
    f.emecef_code_dgi = code;
    db::inserer(base(), portee(), f);
  };
  creer("FA-2023-1", "2023-06-01", "facture", "validee", 100000);
  creer("FA-2025-1", "2025-01-01", "facture", "validee", 123456750, "ABCD-EFGH");
  creer("PF-2025-1", "2025-12-31", "proforma", "brouillon", 0);
  creer("AV-2025-1", "2025-12-31", "avoir", "validee", 5000);
  auto numeros = [&](const std::string& requete) {
    auto r = client.get(base_url() + "/liste" + requete);
    EXPECT_EQ(r.statut, 200) << r.corps;
    std::vector<std::string> n;
    std::regex re(">((FA|PF|AV)-[0-9]+-1)<");
    for (std::sregex_iterator it(r.corps.begin(), r.corps.end(), re), fin; it != fin; ++it) n.push_back((*it)[1]);
    return n;
  };
  using V = std::vector<std::string>;
  // Newest first; same day: the last created first.
  EXPECT_EQ(numeros(""), (V{"AV-2025-1", "PF-2025-1", "FA-2025-1", "FA-2023-1"}));
  EXPECT_EQ(numeros("?exercice=2025"), (V{"AV-2025-1", "PF-2025-1", "FA-2025-1"}));
  EXPECT_EQ(numeros("?exercice=2025&date_debut=2023-01-01"), (V{"AV-2025-1", "PF-2025-1", "FA-2025-1", "FA-2023-1"}));
  EXPECT_EQ(numeros("?date_fin=2025-01-01"), (V{"FA-2025-1", "FA-2023-1"}));
  EXPECT_EQ(numeros("?exercice=abc&type_facture=autre&statut="), (V{"AV-2025-1", "PF-2025-1", "FA-2025-1", "FA-2023-1"}));
  EXPECT_EQ(numeros("?type_facture=avoir"), (V{"AV-2025-1"}));
  EXPECT_EQ(numeros("?statut=brouillon"), (V{"PF-2025-1"}));
  EXPECT_EQ(numeros("?date_debut=2025-02-30"), (V{"AV-2025-1", "PF-2025-1", "FA-2025-1", "FA-2023-1"}));
  EXPECT_NE(client.get(base_url() + "/liste?date_fin=31/12/2025").corps.find("Date ignorée dans les filtres"), std::string::npos);
  auto page = client.get(base_url() + "/liste").corps;
  EXPECT_NE(page.find("<option value=\"2025\""), std::string::npos);
  EXPECT_EQ(page.find("<option value=\"2024\""), std::string::npos);

  // Exports: the page's rows, read back.
  auto r = client.get(base_url() + "/liste/export/pdf?exercice=2025");
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("mes_factures_Alpha_SARL_"), std::string::npos);
  Dossier d;
  std::ofstream(d / "l.pdf", std::ios::binary) << r.corps;
  auto texte = executer("pdftotext -layout '" + d / "l.pdf" + "' -").texte;
  for (const char* attendu : {"Mes factures — Alpha SARL", "1 234 567,50 XOF", "0,00 XOF", "Client <A> & B", "Proforma", "Brouillon"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  EXPECT_EQ(texte.find("FA-2023-1"), std::string::npos);
  r = client.get(base_url() + "/liste/export/excel?exercice=2025");
  ASSERT_EQ(r.statut, 200);
  std::ofstream(d / "l.xlsx", std::ios::binary) << r.corps;
  // Dates read back as dates, amounts as numbers, each with its format.
  auto lu = executer("/usr/bin/python3 -c \"import openpyxl; ws=openpyxl.load_workbook('" + d / "l.xlsx" +
                     "')['Mes factures']; print([[c.value for c in r] for r in ws.iter_rows()]); "
                     "print(ws['C2'].is_date, ws['C2'].number_format, ws['E2'].number_format)\"").texte;
  EXPECT_NE(lu.find("True dd/mm/yyyy #,##0;-#,##0;\"-\""), std::string::npos) << lu;
  EXPECT_NE(lu.find("['N° interne', 'Type', 'Date', 'Client', 'Total HT', 'Total TTC', 'Statut', 'e-MECeF']"), std::string::npos) << lu;
  EXPECT_NE(lu.find("['FA-2025-1', 'Facture', datetime.datetime(2025, 1, 1, 0, 0), 'Client <A> & B', 1046243.64, 1234567.5, 'Validée', 'ABCD-EFGH']"),
            std::string::npos)
      << lu;
  EXPECT_NE(lu.find("['PF-2025-1', 'Proforma', datetime.datetime(2025, 12, 31, 0, 0), 'Client <A> & B', 0, 0, 'Brouillon', '—']"), std::string::npos) << lu;
  // Nothing matches: no file, back to the unfiltered page.
  r = client.get(base_url() + "/liste/export/excel?statut=annulee");
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(flash(), "Aucune facture à exporter avec ces filtres.");
}

TEST_P(TaxesHttp, OriginesDAvoirEtLignesCreditables) {
  client.get(url());
  auto document = [&](const std::string& numero, const std::string& type, const std::string& statut, int64_t ht, int64_t ttc,
                      const std::string& date = "2025-03-01") {
    facturation::Facture f;
    f.societe_id = sid;
    f.numero_interne = numero;
    f.type_facture = type;
    f.statut = statut;
    f.date_facture = *db::texte_vers_date(date);
    f.compte_client_id = comptes.at("411");
    f.client_nom = "Société Élan";
    f.total_ht = Montant::depuis_centimes(ht);
    f.total_ttc = f.net_a_payer = Montant::depuis_centimes(ttc);
    f.emecef_aib_code = "B";
    db::inserer(base(), portee(), f);
    return f;
  };
  auto ligne = [&](const facturation::Facture& f, const std::string& quantite, int64_t total_ht,
                   std::optional<int64_t> origine = std::nullopt, std::optional<int64_t> ttc = std::nullopt,
                   std::optional<int64_t> ts = std::nullopt) {
    facturation::LigneFacture l;
    l.facture_id = f.id;
    l.libelle = "Article";
    l.quantite = quantite;
    l.total_ht = Montant::depuis_centimes(total_ht);
    l.compte_produit_id = comptes.at("701");
    l.ligne_origine_id = origine;
    if (ttc) l.montant_ttc_ligne = Montant::depuis_centimes(*ttc);
    if (ts) l.ts_montant = Montant::depuis_centimes(*ts);
    db::inserer(base(), portee(), l);
    return l.id;
  };
  // Origin: HT 500, TTC 590. Line A: 3 credited 1 + 2 (validated); line B: 3, a draft credit of 3
  // and a validated credit of 1.5; line C: 2 for 100 HT; line D: e-MECeF 4 for 472 TTC, TS 90 for 3.
  auto origine = document("FA-1", "facture", "validee", 50000, 59000);
  const auto a = ligne(origine, "3.000", 10000), b = ligne(origine, "3.000", 10000), cc = ligne(origine, "2.000", 10000);
  const auto d = ligne(origine, "4.000", 40000, std::nullopt, 47200), e = ligne(origine, "3.000", 0, std::nullopt, std::nullopt, 9000);
  ligne(origine, "0.000", 0);
  auto av1 = document("AV-1", "avoir", "validee", 0, 0), brouillon = document("AV-2", "avoir", "brouillon", 0, 0);
  ligne(av1, "1.000", 0, a);
  ligne(av1, "2.000", 0, a);
  ligne(brouillon, "3.000", 0, b);
  ligne(av1, "1.500", 0, b);
  document("PF-1", "proforma", "brouillon", 0, 0);
  document("FA-0", "facture", "brouillon", 0, 0);

  auto r = client.get(base_url() + "/api/facture/" + std::to_string(origine.id) + "/lignes-avoir");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = json::parse(r.corps);
  EXPECT_EQ(j["facture"]["emecef_aib_code"], "B");
  EXPECT_EQ(j["facture"]["numero"], "FA-1");
  std::map<int64_t, json> par_ligne;
  for (const auto& l : j["lignes"]) par_ligne[l["ligne_id"].get<int64_t>()] = l;
  EXPECT_FALSE(par_ligne.count(a));  // wholly credited
  ASSERT_TRUE(par_ligne.count(b) && par_ligne.count(cc) && par_ligne.count(d) && par_ligne.count(e));
  EXPECT_EQ(par_ligne.size(), 4u);    // the line of quantity 0 is not offered
  EXPECT_DOUBLE_EQ(par_ligne[b]["max_creditable"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(par_ligne[cc]["montant_ttc_ligne_unitaire"].get<double>(), 59.0);
  EXPECT_DOUBLE_EQ(par_ligne[d]["montant_ttc_ligne_unitaire"].get<double>(), 118.0);
  EXPECT_DOUBLE_EQ(par_ligne[e]["ts_montant_unitaire"].get<double>(), 30.0);
  EXPECT_DOUBLE_EQ(par_ligne[cc]["ts_montant_unitaire"].get<double>(), 0.0);
  EXPECT_EQ(client.get(base_url() + "/api/facture/999999/lignes-avoir").statut, 404);

  // The origins: validated invoices only; the search folds case.
  auto origines = [&](const std::string& q) {
    std::vector<std::string> n;
    for (const auto& o : json::parse(client.get(base_url() + "/api/factures-disponibles-avoir?q=" + q).corps))
      n.push_back(o["numero"]);
    return n;
  };
  EXPECT_EQ(origines(""), std::vector<std::string>{"FA-1"});
  EXPECT_EQ(origines("fa-1"), std::vector<std::string>{"FA-1"});
  EXPECT_EQ(origines("%20"), std::vector<std::string>{"FA-1"});
  EXPECT_TRUE(origines("zzz").empty());
  // In e-MECeF mode only invoices normalised with success.
  base().executer("UPDATE parametres_facturation SET emecef_actif = ?", {true});
  EXPECT_TRUE(origines("").empty());
  base().executer("UPDATE factures SET emecef_statut = 'confirmee', type_emcef = 'FV' WHERE numero_interne = 'FA-1'");
  EXPECT_EQ(origines(""), std::vector<std::string>{"FA-1"});
}

TEST(LookupsFacturation, PaysEtModules) {
  using routes::facturation_pages::_societe_est_au_benin;
  for (const auto& [pays, attendu] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {" BJ ", true}, {"Benin", true}, {"Bénin", true}, {"BÉNIN", true}, {"Bénin (Cotonou)", false},
           {"", false}, {std::nullopt, false}, {"Togo", false}}) {
    Societe s;
    s.pays = pays;
    EXPECT_EQ(_societe_est_au_benin(s), attendu) << pays.value_or("(rien)");
  }
  using routes::facturation_pages::cle_module;
  EXPECT_EQ(cle_module("facturation.recu_facture"), "facturation.factures");
  EXPECT_EQ(cle_module("facturation.modifier_fiche_catalogue"), "facturation.bibliotheque");
  EXPECT_EQ(cle_module("facturation.api_infos_client"), "facturation.etablir");
  EXPECT_EQ(cle_module(""), "facturation.etablir");
  EXPECT_FALSE(cle_module("facturation.parametres_facturation"));
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, TaxesHttp, ::testing::Values(false, true), nom_mode);

}  // namespace
