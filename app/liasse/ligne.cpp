/*
 * Builds the detail of one tax-return line: its sheet, wording, totals and the accounts behind it.
 * ligne_liasse() first finds where the workbook's description prints the code, then computes the
 * year's parts and keeps those of that code. It returns nothing when no sheet prints the code or
 * no account feeds it.
 */
#include "app/liasse/ligne.hpp"

#include <tuple>

#include "app/etats/tables.hpp"
#include "app/liasse/schema.hpp"

namespace sorvane::liasse {

namespace {

// Whether `code` is an asset line: gross, depreciation and net.
bool ligne_d_actif(const std::string& code) {
  for (const auto& l : etats::MAPPING_BILAN_ACTIF_CLASSES())
    if (l.code == code) return true;
  for (const auto& l : etats::MAPPING_BILAN_ACTIF_TIERS())
    if (l.code == code) return true;
  return false;
}

// The sheet that prints `code` and the line's wording in the workbook's description.
std::pair<std::string, std::string> feuille_et_libelle(const std::string& code) {
  const auto schema = charger_schema_liasse();
  // The first match wins, so a code is looked for in both column pairs of BILAN before RESULTAT.
  for (const auto& [feuille, colonne, libelle] : {std::tuple{"BILAN", "A", "B"}, std::tuple{"BILAN", "J", "K"},
                                                  std::tuple{"RESULTAT", "A", "B"}}) {
    const auto rang = ligne_pour_code_dgi(*schema, feuille, code, colonne);
    if (!rang || *rang == 0) continue;
    std::string texte;
    const auto& cellules = schema->at(feuille).value("cells", SchemaLiasse::mapped_type::object());
    // The wording sits on the code's row: column B and row 12 give cell B12. A missing or non-text
    // cell leaves the wording empty, but the line still counts as found.
    const auto it = cellules.find(std::string(libelle) + std::to_string(*rang));
    if (it != cellules.end() && it->is_object())
      if (const auto v = it->find("valeur"); v != it->end() && v->is_string()) texte = v->get<std::string>();
    return {feuille, texte};
  }
  return {"", ""};
}

}  // namespace

std::optional<LigneLiasse> ligne_liasse(db::Connexion& c, int64_t societe_id, const OptionsLigneLiasse& o) {
  LigneLiasse l;
  std::tie(l.feuille, l.libelle) = feuille_et_libelle(o.code);
  if (l.feuille.empty()) return std::nullopt;
  const auto comptes = comptes_ligne_dgi(apports_dgi(c, societe_id, o.exercice_lu.id), o.code);
  if (comptes.empty()) return std::nullopt;
  l.actif = ligne_d_actif(o.code);
  for (const auto& x : comptes) {
    // The side decides which fields count: an asset account with 1000 gross and 400 depreciation
    // gives 600. Adding the same m to the total keeps the line's net equal to the sum of its
    // accounts.
    const Montant m = l.actif ? x.brut - x.amort : x.net;
    l.brut += x.brut;
    l.amort += x.amort;
    l.net += m;
    l.comptes.push_back({x, m});
  }
  return l;
}

}  // namespace sorvane::liasse
