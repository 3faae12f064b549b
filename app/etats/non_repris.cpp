#include "app/etats/non_repris.hpp"

#include <map>

#include "app/pdf/utils_pdf.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::etats {

std::vector<CompteNonRepris> comptes_non_repris(const Sommes& n, const Sommes& n1,
                                                const std::function<bool(const SommeCompte&)>& concerne,
                                                const LignesDuCompte& lignes) {
  // Both years' accounts in byte order of number, each once.
  std::map<std::pair<std::string, int64_t>, std::pair<const SommeCompte*, const SommeCompte*>> tous;
  for (const auto& x : n.comptes) tous[{x.numero, x.id}].first = &x;
  for (const auto& x : n1.comptes) tous[{x.numero, x.id}].second = &x;
  std::vector<CompteNonRepris> r;
  for (const auto& [cle, annees] : tous) {
    const SommeCompte& x = annees.first ? *annees.first : *annees.second;
    if (!concerne(x)) continue;
    const Montant sn = annees.first ? annees.first->solde() : Montant{};
    const Montant sn1 = annees.second ? annees.second->solde() : Montant{};
    int mal_place = 1;
    for (const auto& [annee, solde] : {std::pair{annees.first, sn}, std::pair{annees.second, sn1}})
      if (annee && solde != Montant{} && mal_place == 1) mal_place = lignes(*annee, solde);
    if (mal_place != 1) r.push_back({x.numero, x.libelle, sn, sn1, mal_place, !x.actif});
  }
  return r;
}

std::string texte_non_repris(const std::vector<CompteNonRepris>& comptes, int decimales) {
  if (comptes.empty()) return {};
  auto montant = [decimales](Montant m) { return pdf::montant_pdf_centimes(m.centimes(), decimales, "0"); };
  std::string r = "Comptes non repris dans cet état : ";
  for (std::size_t i = 0; i < comptes.size(); ++i) {
    const auto& c = comptes[i];
    std::vector<std::string> precisions;
    if (c.solde_n != Montant{}) precisions.push_back("solde " + montant(c.solde_n));
    if (c.solde_n1 != Montant{}) precisions.push_back("solde N-1 " + montant(c.solde_n1));
    if (c.inactif) precisions.push_back("compte inactif");
    else if (c.lignes > 1) precisions.push_back("repris dans " + std::to_string(c.lignes) + " lignes");
    std::string p;
    for (const auto& x : precisions) p += (p.empty() ? "" : ", ") + x;
    r += (i ? ", " : "") + c.numero + (c.libelle.empty() ? "" : " " + c.libelle) + " (" + p + ")";
  }
  return r;
}

void journaliser_non_repris(std::string_view quoi, const std::vector<CompteNonRepris>& comptes, int decimales) {
  if (comptes.empty()) return;
  journal::warning("sorvane.etats", std::string(quoi) + " : " + texte_non_repris(comptes, decimales));
}

}  // namespace sorvane::etats
