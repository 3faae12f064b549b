// A cabinet that went back to the desktop comes on-line again, by the two real programs: desktop
// → on-line → desktop → on-line, with its trial balance the same to the centime after each leg.
// Its package replaces the closed on-line copy that its own return left (whose addresses are
// then no conflict); the package of another cabinet that claims one of those addresses, even
// under the same id, is refused with what to do, in the service's log and in the journal of the
// cabinet whose address it claimed.
#include <iostream>
#include <regex>

#include <Poco/URI.h>

#include "app/valeurs/montant.hpp"
#include "tests/app/bascule/aller_retour.hpp"
#include "tests/app/service_en_ligne.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::test::voyage;
using sorvane::test::programme::Navigateur;
using sorvane::test::programme::Serveur;
using nlohmann::json;

namespace {

struct RetourEnLigne : AvecBaseEnLigne, ::testing::Test {};

// The trial balance of a société: per account number, its debit and credit totals in centimes,
// with the grand totals last.
std::vector<std::string> balance(db::Connexion& c, int64_t societe) {
  std::vector<std::string> r;
  int64_t debit = 0, credit = 0;
  for (const auto& l : c.lignes("SELECT co.numero, SUM(l.debit), SUM(l.credit) FROM ecriture_lignes l"
                                " JOIN comptes co ON co.id = l.compte_id WHERE l.societe_id = ?"
                                " GROUP BY co.numero ORDER BY co.numero",
                                {societe})) {
    int64_t d = l[1].comme<int64_t>(), k = l[2].comme<int64_t>();
    debit += d;
    credit += k;
    r.push_back(l.get<std::string>(0) + " " + fmt_m(Montant::depuis_centimes(d)) + " / " +
                fmt_m(Montant::depuis_centimes(k)));
  }
  r.push_back("total " + fmt_m(Montant::depuis_centimes(debit)) + " / " + fmt_m(Montant::depuis_centimes(credit)));
  return r;
}

using Balances = std::map<std::string, std::vector<std::string>>;

Balances balances(const Cote& c) {
  Balances r;
  for (const auto& [nom, s] : c.societes) r[nom] = balance(*s.first, s.second);
  return r;
}

void montrer(const std::string& etape, const Balances& b) {
  for (const auto& [nom, lignes] : b) std::cout << "[balance] " << etape << " — " << nom << " : " << lignes.back() << "\n";
}

// An entry of 'montant' on the bank account, sent as the entry page sends it; ids read from `c`.
json ecriture(db::Connexion& c, int64_t societe, const std::string& date, const std::string& libelle,
              const std::string& montant) {
  auto id = [&](const std::string& table, const std::string& colonne, const std::string& valeur) {
    return c.scalaire<int64_t>("SELECT id FROM " + table + " WHERE societe_id = ? AND " + colonne + " = ?", {societe, valeur});
  };
  return {{"societe_id", societe},
          {"journal_id", id("journaux", "code", "BQ")},
          {"date_ecriture", date},
          {"lignes",
           {{{"compte_id", id("comptes", "numero", "521000")}, {"libelle", libelle}, {"debit", montant}},
            {{"compte_id", id("comptes", "numero", "4011001")}, {"libelle", libelle}, {"credit", montant}}}}};
}

TEST_F(RetourEnLigne, LeCabinetRevientEnLigneSurSaCopieFermeeEtUnAutreCabinetEstRefuse) {
  SORVANE_EXIGER_PG(base);
  Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_retour_en_ligne_");
  const fs::path dossier_service = fs::path(travail.chemin()) / "service";
  fs::create_directories(dossier_service);
  Serveur service(dossier_service, programme::reglages_service(base, dossier_service, fernet::nouvelle_cle_fernet()));
  Serveur poste(bureau.t.dossier, programme::reglages_bureau(bureau.t.dossier, {{"SORVANE_SAAS_URL", service.url()}}));
  auto emprunt_pg = base.admin()->emprunter();
  auto& pg = *emprunt_pg;
  auto sur_echec = [&] { return "\n--- poste :\n" + poste.journal() + "\n--- service :\n" + service.journal(); };
  // The mailed code of a first login on-line is not what this test is about.
  auto sans_code = [&] { pg.executer("UPDATE utilisateurs SET email_a_verifier = false"); };
  const fs::path d(bureau.t.dossier);
  auto sur_le_poste = [&](int64_t cab) {
    return std::make_unique<DossierOuvert>(
        d / "compta_cabinet.db", [&](int64_t id) { return fs::path(Config::chemin_db_societe(bureau.t.app->config, id)); },
        d / "uploads", cab);
  };
  auto passer_en_ligne = [&]() -> int64_t {
    Navigateur admin(poste.url());
    EXPECT_TRUE(admin.connexion("admin@aller.bj", "secret")) << sur_echec();
    auto page = admin.get("/admin/mode-travail");
    EXPECT_EQ(page.statut, 200);
    // The administration leads to the installation too.
    EXPECT_NE(page.corps.find("href=\"/mode-travail/importer-export\""), std::string::npos);
    auto r = admin.post("/admin/mode-travail/vers-saas", {{"confirmer", "oui"}, {"password", "secret"}});
    EXPECT_EQ(r.statut, 302) << r.corps << sur_echec();
    EXPECT_EQ(r.location, service.url()) << sur_echec();
    auto l = pg.premiere("SELECT id FROM cabinets WHERE nom_cabinet = 'Cabinet Aller-Retour' AND desactive_le IS NULL");
    return l ? l->get<int64_t>(0) : 0;
  };

  // ---- Desktop → on-line.
  const Balances depart = balances(bureau.cote());
  montrer("sur le poste, au départ", depart);
  const int64_t premier = passer_en_ligne();
  ASSERT_GT(premier, 0) << sur_echec();
  EXPECT_EQ(balances(cote_en_ligne(pg, premier)), depart);
  montrer("en ligne, à l'arrivée", balances(cote_en_ligne(pg, premier)));
  sans_code();
  Navigateur collab(service.url());
  ASSERT_TRUE(collab.connexion("collab@aller.bj", "collab")) << sur_echec();
  const int64_t alpha = cote_en_ligne(pg, premier).societes["Alpha"].second;
  ASSERT_EQ(collab.entrer(alpha), 200);
  auto r = collab.post_json("/api/saisie/valider", ecriture(pg, alpha, "2024-04-01", "saisie en ligne", "1250.35"));
  ASSERT_EQ(r.statut, 200) << r.corps << sur_echec();
  ASSERT_TRUE(json::parse(r.corps).value("success", false)) << r.corps;
  const Balances en_ligne = balances(cote_en_ligne(pg, premier));
  EXPECT_NE(en_ligne, depart);

  // ---- On-line → desktop.
  Navigateur admin_en_ligne(service.url());
  ASSERT_TRUE(admin_en_ligne.connexion("admin@aller.bj", "secret")) << sur_echec();
  ASSERT_EQ(admin_en_ligne.get("/admin/mode-travail").statut, 200);
  r = admin_en_ligne.post("/admin/mode-travail/vers-local", {{"confirmer", "oui"}, {"password", "secret"}});
  ASSERT_EQ(r.statut, 200) << r.corps << sur_echec();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.corps, m, std::regex(R"(href="[^"]*(/migration/export/[^"]+)\")"))) << r.corps;
  Navigateur telechargement(service.url());
  r = telechargement.get(m[1]);
  ASSERT_EQ(r.statut, 200) << sur_echec();
  const std::string archive = r.corps;
  // The workstation's first page leads to the installation.
  Navigateur bureau_nav(poste.url());
  r = bureau_nav.get("/login_local");
  EXPECT_NE(r.corps.find("href=\"/mode-travail/importer-export\""), std::string::npos) << r.corps.substr(0, 2000);
  ASSERT_EQ(bureau_nav.get("/mode-travail/importer-export").statut, 200);
  r = bureau_nav.post("/mode-travail/importer-export", {{"email", "admin@aller.bj"}, {"password", "secret"}},
                      std::make_pair(std::string("archive"), archive));
  ASSERT_EQ(r.statut, 302) << r.corps << sur_echec();
  {
    auto revenu = sur_le_poste(premier);
    EXPECT_EQ(balances(revenu->cote), en_ligne);
    montrer("sur le poste, au retour", balances(revenu->cote));
  }

  // While the cabinet is closed on-line, another cabinet that claims one of its addresses (here
  // under the same id, with a proof of its own making) is refused, and told what to do.
  {
    Bureau autre;
    autre.t.central().executer("UPDATE utilisateurs SET email = 'autre@ailleurs.bj' WHERE id = ?", {autre.admin});
    autre.t.central().executer("UPDATE cabinets SET nom_cabinet = 'Cabinet Ailleurs' WHERE id = ?", {autre.cabinet});
    autre.t.central().executer("INSERT INTO retours_local (cabinet_id, preuve) VALUES (?, ?)",
                               {autre.cabinet, web::hex_aleatoire(32)});
    if (autre.cabinet != premier) {
      auto& c = autre.t.central();
      c.executer("PRAGMA foreign_keys = OFF");
      for (const auto* t : tables_centrales())
        if (t->position("cabinet_id"))
          c.executer("UPDATE " + t->nom() + " SET cabinet_id = ? WHERE cabinet_id = ?", {premier, autre.cabinet});
      c.executer("UPDATE cabinets SET id = ? WHERE id = ?", {premier, autre.cabinet});
      c.executer("PRAGMA foreign_keys = ON");
    }
    r = programme::recevoir_cabinet(service, lire(autre.paquet(travail.chemin())), "autre@ailleurs.bj", "secret");
    EXPECT_EQ(r.statut, 409) << r.corps;
    auto refus = json::parse(r.corps, nullptr, false);
    ASSERT_TRUE(refus.is_object()) << r.corps;
    const std::string erreur = refus.value("erreur", "");
    EXPECT_NE(erreur.find("L'adresse e-mail collab@aller.bj est déjà celle d'un compte Sorvane en ligne d'un autre cabinet"),
              std::string::npos)
        << erreur;
    EXPECT_NE(erreur.find("donnez à ce compte une autre adresse"), std::string::npos) << erreur;
    EXPECT_NE(service.journal().find("Passage en ligne refusé : l'adresse e-mail collab@aller.bj"), std::string::npos);
    EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM journal_audit WHERE cabinet_id = ? AND action = 'migration.adresse_refusee'",
                                   {premier}),
              1);
    EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM cabinets WHERE nom_cabinet = 'Cabinet Ailleurs'"), 0);
  }

  // ---- Work on the desktop, then desktop → on-line again, over the closed copy.
  Navigateur collab_poste(poste.url());
  ASSERT_TRUE(collab_poste.connexion("collab@aller.bj", "collab")) << sur_echec();
  int64_t alpha_poste = 0;
  {
    auto revenu = sur_le_poste(premier);
    alpha_poste = revenu->cote.societes["Alpha"].second;
    ASSERT_EQ(collab_poste.entrer(alpha_poste), 200) << sur_echec();
    r = collab_poste.post_json("/api/saisie/valider",
                               ecriture(*revenu->cote.societes["Alpha"].first, alpha_poste, "2024-04-02", "saisie de retour", "98.07"));
  }
  ASSERT_EQ(r.statut, 200) << r.corps << sur_echec();
  ASSERT_TRUE(json::parse(r.corps).value("success", false)) << r.corps;
  Balances de_retour;
  {
    auto revenu = sur_le_poste(premier);
    de_retour = balances(revenu->cote);
  }
  EXPECT_NE(de_retour, en_ligne);
  montrer("sur le poste, avant le nouveau départ", de_retour);

  const int64_t second = passer_en_ligne();
  ASSERT_GT(second, 0) << sur_echec();
  EXPECT_NE(second, premier);
  EXPECT_EQ(balances(cote_en_ligne(pg, second)), de_retour);
  montrer("en ligne, de nouveau", balances(cote_en_ligne(pg, second)));
  // The closed copy is gone, rows and stored files; each address names one account again.
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM cabinets WHERE id = ?", {premier}), 0);
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM societes_registry WHERE cabinet_id = ?", {premier}), 0);
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM fichiers WHERE cabinet_id = ?", {premier}), 0);
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ?", {alpha}), 0);
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM utilisateurs WHERE lower(email) = 'collab@aller.bj'"), 1);
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM retours_local"), 0);
  // Its users work on-line again.
  sans_code();
  Navigateur collab_bis(service.url());
  ASSERT_TRUE(collab_bis.connexion("collab@aller.bj", "collab")) << sur_echec();
  EXPECT_EQ(collab_bis.entrer(cote_en_ligne(pg, second).societes["Alpha"].second), 200) << sur_echec();
}

}  // namespace
