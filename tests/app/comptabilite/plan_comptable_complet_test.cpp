// The default chart holds every account that the program's own templates and entries use: the
// accounts of the import templates' examples, the accounts the payroll, fixed-asset, year-end and
// closing entries post to, and the depreciation accounts derived from the templates' assets.
#include "app/avances/regularisations.hpp"
#include "app/immobilisations/comptes_immo.hpp"
#include "app/imports/modeles.hpp"
#include "app/paie/ecritures.hpp"
#include "app/socle/constants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace sorvane {
namespace {

bool dans_le_plan(std::string_view numero) {
  return std::any_of(PLAN_COMPTABLE_BASE.begin(), PLAN_COMPTABLE_BASE.end(),
                     [&](const CompteBase& c) { return c.numero == numero; });
}

bool prefixe_dans_le_plan(std::string_view prefixe) {
  return std::any_of(PLAN_COMPTABLE_BASE.begin(), PLAN_COMPTABLE_BASE.end(),
                     [&](const CompteBase& c) { return c.numero.starts_with(prefixe); });
}

bool numero_de_compte(const std::string& v) {
  return v.size() == 8 && v[0] >= '1' && v[0] <= '8' && std::all_of(v.begin(), v.end(), ::isdigit);
}

// An account column of a template: its header names an account, not its label nor a sub-ledger.
bool colonne_de_compte(const std::string& entete) {
  return entete.find("Compte") != std::string::npos && entete.find("Auxiliaire") == std::string::npos &&
         entete.find("Libell") == std::string::npos;
}

TEST(PlanComptableComplet, ComptesDesModelesDImport) {
  std::map<std::string, std::string> vus;  // account → template
  std::vector<std::string> immobilisations;
  for (const auto& [type, m] : imports::MODELES())
    for (const auto& ligne : m.examples)
      for (std::size_t i = 0; i < ligne.size() && i < m.header.size(); ++i)
        if (colonne_de_compte(m.header[i]) && numero_de_compte(ligne[i])) {
          vus[ligne[i]] = type;
          if (m.header[i] == "Compte_Immo") immobilisations.push_back(ligne[i]);
        }
  EXPECT_GE(vus.size(), 10u);  // the scan finds the templates' accounts
  ASSERT_FALSE(immobilisations.empty());
  for (const auto& n : immobilisations) {
    // A depreciable asset's derived accounts, where the fixed-asset entries post.
    if (n.starts_with("22")) continue;
    vus[*immo::numero_amort_cible(n)] = "amortissement de " + n;
    vus[immo::info_dotation(n).first] = "dotation de " + n;
  }
  for (const auto& [numero, origine] : vus) EXPECT_TRUE(dans_le_plan(numero)) << numero << " (" << origine << ")";
}

TEST(PlanComptableComplet, ComptesDesEcrituresDuProgramme) {
  for (std::string_view n : {paie::COMPTE_REMUNERATIONS, paie::COMPTE_PERSONNEL_DU, paie::COMPTE_SECU_SOCIALE,
                             paie::COMPTE_ETAT_ITS, paie::COMPTE_CHARGES_SOCIALES, paie::COMPTE_AVANTAGES_DIVERS,
                             paie::COMPTE_TRANSFERT_CHARGES})
    EXPECT_TRUE(dans_le_plan(n)) << "paie " << n;
  EXPECT_TRUE(dans_le_plan(immo::COMPTE_VNC_REBUT));
  for (std::string type : {"incorp", "corp", "fin"}) {
    const auto& cc = immo::comptes_cession_hao(type);
    EXPECT_TRUE(dans_le_plan(cc.vnc)) << type;
    EXPECT_TRUE(dans_le_plan(cc.produit)) << type;
  }
  EXPECT_TRUE(dans_le_plan(immo::info_dotation("26100000").first));
  // The opening entry carries the result to 13100000 or 13900000.
  for (std::string_view n : {"13100000", "13900000"}) EXPECT_TRUE(dans_le_plan(n)) << n;
  // Year-end adjustments take the first account of their prefixes, creating one only when the
  // chart has none.
  for (const auto& cfg : avances::TYPE_CONFIG()) {
    EXPECT_TRUE(prefixe_dans_le_plan(cfg.cpt_reg_prefix)) << cfg.code;
    if (cfg.has_tva) EXPECT_TRUE(prefixe_dans_le_plan(cfg.tva_prefix)) << cfg.code;
  }
}

}  // namespace
}  // namespace sorvane
