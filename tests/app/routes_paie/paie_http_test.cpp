// The payroll pages over HTTP: scales posted on the settings page, employees, the two worked
// payslips of March 2025 edited through the JSON interface and validated into journal PAI.
#include <thread>

#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/paie.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

struct PaieHttp : PlanTest {
  std::string paie;
  PaieHttp() : PlanTest("Atelier Zinvié") {
    paie = url + "/paie";
    fichier().executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif) VALUES (?, ?, ?, ?, ?)",
                       {id, "2025", "2025-01-01", "2025-12-31", false});
    bareme("taux_cnss", {{"taux_salarial", "3.6"}, {"taux_patronal", "15.4"}});
    bareme("risques_pro", {{"taux", "4"}});
    bareme("bareme_its", {{"exoneration_base", "60000"}, {"tranche_largeur", "90000"}, {"tranche_taux", "10"},
                          {"tranche_largeur", "50000"}, {"tranche_taux", "15"}, {"tranche_largeur", ""},
                          {"tranche_taux", "19"}});
    bareme("plafond_ss", {{"montant", "150000"}});
    bareme("allegements_vps", {{"allegement_code", "nouvelle_entreprise"},
                               {"allegement_libelle", "Nouvelle entreprise"},
                               {"allegement_taux", "50"}});
  }

  web::Reponse bareme(const std::string& type, std::vector<std::pair<std::string, std::string>> champs) {
    champs.insert(champs.begin(), {{"type_parametre", type}, {"date_effet", "2025-01-01"}});
    auto r = poster(paie + "/parametres/bareme", champs);
    EXPECT_EQ(r.statut, 302);
    return r;
  }

  int64_t salarie(const std::string& nom, const std::string& prenoms, const std::string& entree,
                  const std::string& taux, std::vector<std::pair<std::string, std::string>> autres = {}) {
    std::vector<std::pair<std::string, std::string>> f{{"nom", nom},          {"prenoms", prenoms},
                                                       {"date_entree", entree}, {"taux_horaire", taux},
                                                       {"n_cnss", "CN-" + nom}, {"n_ifu", "IFU-" + nom}};
    f.insert(f.end(), autres.begin(), autres.end());
    auto r = poster(paie + "/salaries/nouveau", f);
    EXPECT_EQ(r.statut, 302) << r.corps;
    return nombre("SELECT id FROM salaries WHERE nom = ?", {nom});
  }

  int64_t ouvrir(int64_t salarie_id, const std::string& fin) {
    auto r = poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(salarie_id)}, {"periode_fin", fin}});
    EXPECT_EQ(r.statut, 302);
    return nombre("SELECT COALESCE(MAX(id), 0) FROM bulletins_paie WHERE salarie_id = ?", {salarie_id});
  }

  std::string api(int64_t bulletin_id, const std::string& action) {
    return paie + "/bulletins/" + std::to_string(bulletin_id) + "/api/" + action;
  }
  json appeler(int64_t bulletin_id, const std::string& action, const json& corps, int statut = 200) {
    auto r = poster_json(api(bulletin_id, action), corps.dump());
    EXPECT_EQ(r.statut, statut) << action << " " << r.corps;
    return json::parse(r.corps);
  }
  json etat(int64_t bulletin_id) { return json::parse(c.get(api(bulletin_id, "etat")).corps); }

  web::Reponse valider(int64_t bulletin_id) {
    return poster(paie + "/bulletins/" + std::to_string(bulletin_id) + "/valider", {});
  }

  using L = std::tuple<std::string, int64_t, int64_t>;
  std::vector<L> ecriture(int64_t bulletin_id) {
    std::vector<L> r;
    for (const auto& l : fichier().lignes(
             "SELECT c.numero, el.debit, el.credit FROM ecriture_lignes el JOIN comptes c ON c.id = el.compte_id "
             "JOIN bulletins_paie b ON b.ecriture_id = el.ecriture_id WHERE b.id = ? ORDER BY el.ordre",
             {bulletin_id}))
      r.emplace_back(l.get<std::string>(0), l.get<Montant>(1).centimes() / 100, l.get<Montant>(2).centimes() / 100);
    return r;
  }
};

TEST_F(PaieHttp, BulletinAGboJeanJusquALEcriture) {
  auto s = salarie("AGBO", "Jean", "2019-06-01", "1250",
                   {{"date_dernier_bulletin_externe", "2025-02-28"}, {"solde_conges_dernier_bulletin_externe", "10.50"}});
  // The register offers March as the imposed next period.
  auto liste = c.get(paie + "/bulletins");
  EXPECT_TRUE(montre(liste, "période du 01/03/2025 au 31/03/2025 au plus tard"));
  auto b = ouvrir(s, "2025-03-31");
  ASSERT_GT(b, 0);
  auto e = etat(b);
  ASSERT_EQ(e["lignes"].size(), 1u);
  EXPECT_EQ(e["lignes"][0]["quantite"], 173.33);
  auto base = e["lignes"][0]["id"];
  auto r = appeler(b, "ligne", {{"id", base}, {"libelle", "Salaire de base"}, {"quantite", 160}, {"taux_horaire", 1250}});
  EXPECT_EQ(r["ligne"]["montant"], 200000.0);
  auto t = r["totaux"];
  EXPECT_EQ(t["salaire_brut"], 200000.0);
  EXPECT_EQ(t["cnss_salarial"], 7200.0);
  EXPECT_EQ(t["cnss_patronal"], 30800.0);
  EXPECT_EQ(t["risques_pro"], 8000.0);
  EXPECT_EQ(t["total_cotisations_patronales"], 38800.0);
  EXPECT_EQ(t["net_avant_impot"], 192800.0);
  EXPECT_EQ(t["total_its"], 16500.0);
  EXPECT_EQ(t["net_paye"], 176300.0);
  EXPECT_EQ(t["recap"]["cout_global"], 238800.0);
  EXPECT_EQ(etat(b)["conges"]["solde"], 12.57);
  // The leave report of the year counts the draft; an unreadable year falls back to today's.
  auto conges = c.get(paie + "/etats/conges?annee=2025");
  ASSERT_EQ(conges.statut, 200);
  EXPECT_TRUE(montre(conges, "<td class=\"text-end\">10.50</td><td class=\"text-end\">2.07</td><td class=\"text-end\">0.00</td><td class=\"text-end\">12.57</td>"));
  EXPECT_EQ(c.get(paie + "/etats/conges?annee=deux").statut, 200);

  auto v = valider(b);
  EXPECT_TRUE(location(v).ends_with("/paie/bulletins/" + std::to_string(b)));
  EXPECT_TRUE(flash_contient(c, "Bulletin validé : écriture comptable générée dans le journal PAI."));
  EXPECT_EQ(ecriture(b), (std::vector<L>{{"66100000", 200000, 0},
                                         {"42200000", 0, 176300},
                                         {"43100000", 0, 7200},
                                         {"44720000", 0, 16500},
                                         {"66400000", 38800, 0},
                                         {"43100000", 0, 38800}}));
  auto entete = fichier().premiere(
      "SELECT e.numero_piece, e.libelle, e.date_ecriture, e.montant FROM ecritures e JOIN bulletins_paie b ON "
      "b.ecriture_id = e.id WHERE b.id = ?",
      {b});
  ASSERT_TRUE(entete);
  EXPECT_EQ(entete->get<std::string>(0), "PAIE-" + std::to_string(b));
  EXPECT_EQ(entete->get<std::string>(1), "Paie AGBO Jean 03/2025");
  EXPECT_EQ(entete->get<std::string>(2), "2025-03-31");
  EXPECT_EQ(entete->get<Montant>(3), Montant::depuis_centimes(20000000));

  // A second validation adds nothing; a validated payslip refuses every change.
  valider(b);
  EXPECT_TRUE(flash_contient(c, "Ce bulletin est déjà validé."));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 1);
  EXPECT_EQ(appeler(b, "ligne", {{"montant", 1}}, 400)["erreur"], "Ce bulletin est validé, il n'est plus modifiable.");
}

TEST_F(PaieHttp, BulletinHounsouMireilleAvecCongeAllegementEtComplementaire) {
  auto s = salarie("HOUNSOU", "Mireille", "2025-03-16", "1500");
  auto b = ouvrir(s, "2025-03-31");
  auto e = etat(b);
  EXPECT_EQ(e["lignes"][0]["quantite"], 89.46);
  EXPECT_EQ(e["lignes"][0]["montant"], 134190.0);
  appeler(b, "ligne", {{"libelle", "Prime"}, {"montant", 40000}});
  auto conge = appeler(b, "conge", {{"jours", 1}});
  EXPECT_EQ(conge["lignes_ajoutees"][0]["montant"], 8670.0);
  EXPECT_EQ(conge["lignes_ajoutees"][0]["quantite"], 5.78);
  EXPECT_EQ(appeler(b, "plafond", {{"applique", true}})["totaux"]["assiette_cnss"], 150000.0);
  auto relief = appeler(b, "allegement", {{"code", "nouvelle_entreprise"}});
  EXPECT_EQ(relief["ligne_ajoutee"]["montant"], 3000.0);
  appeler(b, "complementaire", {{"libelle", "Avance"}, {"montant", 5000}, {"sens", "retenue"}, {"montant_patronal", 7500}});
  auto t = appeler(b, "pied", {{"abattement_irpp", 2000}, {"mode_paiement", "Virement bancaire"}})["totaux"];
  EXPECT_EQ(t["salaire_brut"], 174190.0);
  EXPECT_EQ(t["cnss_salarial"], 5400.0);
  EXPECT_EQ(t["cnss_patronal"], 23100.0);
  EXPECT_EQ(t["risques_pro_brut"], 6000.0);
  EXPECT_EQ(t["risques_pro"], 3000.0);
  EXPECT_EQ(t["total_cotisations_patronales"], 33600.0);
  EXPECT_EQ(t["net_avant_impot"], 168790.0);
  EXPECT_EQ(t["total_its"], 12629.0);
  EXPECT_EQ(t["recap"]["net_imposable"], 114190.0);
  EXPECT_EQ(t["net_paye"], 149161.0);
  EXPECT_EQ(t["recap"]["cout_global"], 202790.0);
  EXPECT_EQ(etat(b)["conges"]["solde"], 0.07);

  valider(b);
  // The March journal of the period, as a page and as a workbook read back by openpyxl.
  auto journal = c.get(paie + "/etats/journal?periode_debut=2025-03-01&periode_fin=2025-03-31");
  ASSERT_EQ(journal.statut, 200);
  EXPECT_TRUE(montre(journal, "174 190"));
  auto classeur = c.get(paie + "/etats/journal?periode_debut=2025-03-01&periode_fin=2025-03-31&fmt=excel");
  ASSERT_EQ(classeur.statut, 200);
  EXPECT_NE(classeur.entetes.valeur("Content-Disposition").find("journal_paie_20250301_20250331.xlsx"), std::string::npos);
  Dossier dossier;
  verifier_classeur(dossier, classeur.corps, R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Journal de paie"]
assert ws["A1"].value == "Atelier Zinvié", ws["A1"].value
assert ws["B4"].value == "Nom"
assert ws["B5"].value == "HOUNSOU Mireille"
assert ws["D5"].value == 101.02 and ws["J5"].value == 149161
assert ws["B6"].value == "Sous-total HOUNSOU Mireille"
assert ws["B7"].value == "TOTAL GÉNÉRAL" and ws["J7"].value == 149161
)");
  EXPECT_EQ(c.get(paie + "/etats/journal?periode_debut=2025-03-01").statut, 302);
  EXPECT_TRUE(flash_contient(c, "La date « periode_fin » est obligatoire."));
  EXPECT_EQ(ecriture(b), (std::vector<L>{{"66100000", 174190, 0},
                                         {"42200000", 0, 149161},
                                         {"43100000", 0, 5400},
                                         {"44720000", 0, 12629},
                                         {"66380000", 0, 7000},
                                         {"66400000", 36600, 0},
                                         {"43100000", 0, 26100},
                                         {"79100000", 0, 3000},
                                         {"66380000", 0, 7500}}));
}

TEST_F(PaieHttp, SaisiesInvalidesRefuseesSansRienEcrire) {
  auto s = salarie("DOSSOU", "Paul", "2025-01-01", "1000");
  auto b = ouvrir(s, "2025-01-31");
  auto lignes = nombre("SELECT COUNT(*) FROM lignes_paie");
  struct Cas {
    std::string action;
    json corps;
    std::string erreur;
  };
  for (const auto& cas : std::vector<Cas>{
           {"ligne", {{"sens", "bonus"}}, "Le sens de la ligne doit être « gain » ou « retenue »."},
           {"ligne", {{"montant", "12,5"}}, "La valeur du champ « montant » n'est pas un nombre valide."},
           {"ligne", {{"id", 0}}, "L'identifiant de ligne est invalide."},
           {"ligne", {{"id", 7.5}}, "L'identifiant de ligne est invalide."},
           {"ligne", {{"id", true}}, "L'identifiant de ligne est invalide."},
           {"conge", {{"jours", "abc"}}, "La valeur du champ « jours » n'est pas un nombre valide."},
           {"conge", {{"jours", 0}}, "Le nombre de jours de congé doit être supérieur à zéro."},
           {"pied", {{"date_paiement", "2025-02-30"}}, "La date « date_paiement » est invalide (format attendu AAAA-MM-JJ)."},
           {"heures_supplementaires", {{"jour_1", 2}},
            "Aucun barème d'heures supplémentaires configuré (Paie > Paramètres > Heures supplémentaires)."},
           {"allegement", {{"code", "inconnu"}}, "Allégement introuvable dans le catalogue configuré."},
       })
    EXPECT_EQ(appeler(b, cas.action, cas.corps, 400)["erreur"], cas.erreur) << cas.action << " " << cas.corps;
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM lignes_paie"), lignes);

  // A period running past the month is refused with its message, nothing created.
  auto r = poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(s)}, {"periode_fin", "2025-03-01"}});
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(c, "La période doit rester dans le mois de 02/2025 : elle ne peut pas dépasser le 28/02/2025."));
  poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(s)}, {"periode_fin", "31/03/2025"}});
  EXPECT_TRUE(flash_contient(c, "La date « periode_fin » est invalide (format attendu AAAA-MM-JJ)."));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie"), 1);

  // A duplicate scale version at the same date is refused; an employee without numbers too.
  bareme("risques_pro", {{"taux", "5"}});
  EXPECT_TRUE(flash_contient(c, "Une version de ce barème existe déjà à cette date d'effet."));
  auto refus = poster(paie + "/salaries/nouveau", {{"nom", "SANS"}, {"date_entree", "2025-01-01"}});
  EXPECT_EQ(refus.statut, 200);
  EXPECT_TRUE(montre(refus, "Champ(s) obligatoire(s) manquant(s) : N° immatriculation CNSS et N° IFU."));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM salaries WHERE nom = 'SANS'"), 0);
  EXPECT_EQ(poster(paie + "/parametres/apparence", {{"couleur_bulletin", "red;"}}).statut, 302);
  EXPECT_TRUE(flash_contient(c, "Couleur invalide"));
}

TEST_F(PaieHttp, SuppressionDuDernierBulletinValide) {
  auto s = salarie("KPADE", "Rose", "2025-01-01", "1000");
  auto b = ouvrir(s, "2025-01-31");
  etat(b);
  valider(b);
  auto ecriture_id = nombre("SELECT ecriture_id FROM bulletins_paie WHERE id = ?", {b});
  // A lettered line keeps the payslip and its entry.
  fichier().executer("UPDATE ecriture_lignes SET lettrage = 'A' WHERE ecriture_id = ? AND ordre = 2", {ecriture_id});
  auto supprimer = paie + "/bulletins/" + std::to_string(b) + "/supprimer_valide";
  poster(supprimer, {});
  EXPECT_TRUE(flash_contient(c, "déjà lettrée"));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 1);
  fichier().executer("UPDATE ecriture_lignes SET lettrage = NULL");
  poster(supprimer, {});
  EXPECT_TRUE(flash_contient(c, "Bulletin validé et son écriture comptable ont été supprimés."));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie"), 0);
}

TEST_F(PaieHttp, AllegementEtHeuresSupplementairesArrondisAuPair) {
  bareme("heures_supplementaires", {{"maj_jour_1", "12"}, {"maj_jour_2", "35"}});
  auto s = salarie("ZOSSOU", "Eric", "2025-01-01", "1500");
  auto b = ouvrir(s, "2025-01-31");
  auto base = etat(b)["lignes"][0]["id"];
  // 62 525 × 4 % = 2 501 of levy; 50 % of it is 1 250.5, which goes to the even franc.
  appeler(b, "ligne", {{"id", base}, {"libelle", "Salaire de base"}, {"montant", 62525}});
  EXPECT_EQ(appeler(b, "allegement", {{"code", "nouvelle_entreprise"}})["ligne_ajoutee"]["montant"], 1250.0);
  // 2.5 h at 1 500 × 1.35 = 5 062.5 in decimal, just above it in double: 5 063.
  auto hs = appeler(b, "heures_supplementaires", {{"jour_2", 2.5}, {"jour_1", 0}, {"nuit", -2}});
  ASSERT_EQ(hs["lignes_ajoutees"].size(), 1u);
  EXPECT_EQ(hs["lignes_ajoutees"][0]["montant"], 5063.0);
  EXPECT_EQ(hs["lignes_ajoutees"][0]["taux_horaire"], 2025.0);
  EXPECT_EQ(hs["lignes_ajoutees"][0]["libelle"], "HS jour — au-delà de la 48e heure hebdomadaire (35%)");
  EXPECT_EQ(hs["totaux"]["recap"]["heures_suppl"], 2.5);
  EXPECT_EQ(appeler(b, "heures_supplementaires", {{"jour_1", 0}}, 400)["erreur"], "Aucune heure supplémentaire renseignée.");
}

TEST_F(PaieHttp, ValidationsSimultaneesUneSeuleEcriture) {
  auto s = salarie("AHOUANDJINOU", "Luc", "2025-01-01", "1000");
  auto b = ouvrir(s, "2025-01-31");
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(*t.app));
    t.connecter(*clients.back(), admin, id);
  }
  std::vector<std::thread> fils;
  for (auto& cl : clients)
    fils.emplace_back([&, cl = cl.get()] {
      web::Requete req;
      req.methode = "POST";
      req.chemin = paie + "/bulletins/" + std::to_string(b) + "/valider";
      cl->envoyer(req);
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM journaux WHERE code = 'PAI'"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE statut = 'valide'"), 1);
}

}  // namespace
