// The invoicing settings page over HTTP: defaults made on first visit, the form's readings, the
// secret token, the logo, and the refusals (administrators only, another cabinet).
#include "app/facturation/depot.hpp"
#include "app/facturation/emecef_crypto.hpp"
#include "app/routes/facturation.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/commun/outils.hpp"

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
  ParametresFacturationHttp() { setenv("EMCEF_ENCRYPTION_KEY", facturation::nouvelle_cle_fernet().c_str(), 1); }
  ~ParametresFacturationHttp() override { unsetenv("EMCEF_ENCRYPTION_KEY"); }
};

TEST_F(ParametresFacturationHttp, PremiereVisiteEtLecturesDuFormulaire) {
  auto r = client.get(url());
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.corps.find("Paramètres de facturation"), std::string::npos);
  EXPECT_EQ(nb("groupes_taxes"), 1);  // the default VAT, made before the page is shown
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
                                        {"abc", "A4", "production", vt, 60, "A4", "production", true},
                                        {"-5", "58mm", "prod", "999999", -5, "58mm", "test", false},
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

  // A société card naming another cabinet: refused before anything is made.
  base().executer("UPDATE societes SET cabinet_id = cabinet_id + 1000");
  r = client.get(url());
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Accès non autorisé"));
  EXPECT_EQ(nb("groupes_taxes"), 0);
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

}  // namespace
