#include "app/facturation/emecef_service.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/models_societe/commun.hpp"

namespace sorvane::facturation {

namespace {

double en_double(const std::optional<Montant>& m) { return m ? static_cast<double>(m->centimes()) / 100.0 : 0.0; }

std::vector<const LigneFacture*> dans_l_ordre(const std::vector<LigneFacture>& lignes) {
  std::vector<const LigneFacture*> r;
  for (const auto& l : lignes) r.push_back(&l);
  std::stable_sort(r.begin(), r.end(), [](auto* a, auto* b) { return a->ordre < b->ordre; });
  return r;
}

double prix_unitaire(const LigneFacture& l, double quantite) {
  return quantite == 0.0 ? 0.0 : en_double(l.montant_ttc_ligne) / quantite;
}

}  // namespace

void valider_facture_avant_emission(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                    const std::optional<Facture>& origine) {
  const auto type = facture.type_emcef.value_or("");
  if (type != "FV" && type != "FA" && type != "EV" && type != "EA")
    throw EmcefValidationError("Type de facture e-MECeF invalide.");
  if (lignes.empty()) throw EmcefValidationError("La facture doit contenir au moins un article.");
  for (const auto* l : dans_l_ordre(lignes)) {
    if (!l->groupe_fiscal_id || *l->groupe_fiscal_id == 0)
      throw EmcefValidationError("L'article « " + l->libelle + " » n'a pas de groupe de taxation défini (A à F).");
    if (!l->montant_ttc_ligne || !(*l->montant_ttc_ligne > Montant{}))
      throw EmcefValidationError("L'article « " + l->libelle + " » doit avoir un montant TTC positif.");
  }
  if (type == "FA" || type == "EA") {
    if (!facture.facture_origine_id)
      throw EmcefValidationError("Une facture d'avoir doit référencer sa facture de vente d'origine.");
    if (!origine || !origine->emecef_code_dgi || origine->emecef_code_dgi->empty())
      throw EmcefValidationError(
          "La facture d'origine sélectionnée n'a pas de Code MECeF/DGI (elle n'a probablement pas été normalisée "
          "elle-même).");
  }
  if (!facture.emecef_moyen_paiement_id) throw EmcefValidationError("Veuillez sélectionner un moyen de paiement.");
  const auto aib = facture.emecef_aib_code.value_or("");
  if (!aib.empty() && aib != "A" && aib != "B")
    throw EmcefValidationError("Code AIB invalide (doit être 'A', 'B', ou aucun).");
}

std::vector<JsonOrdonne> construire_items(const std::vector<LigneFacture>& lignes,
                                          const std::function<std::optional<GroupeFiscal>(int64_t)>& groupe) {
  std::vector<JsonOrdonne> items;
  for (const auto* l : dans_l_ordre(lignes)) {
    auto g = l->groupe_fiscal_id ? groupe(*l->groupe_fiscal_id) : std::nullopt;
    if (!g)
      throw EmcefValidationError("La ligne « " + l->libelle +
                                 " » n'a pas de groupe fiscal — impossible de l'envoyer à la DGI.");
    double quantite = decimal_vers_double(l->quantite);
    std::optional<double> ts;
    if (l->ts_montant && *l->ts_montant != Montant{}) ts = en_double(l->ts_montant);
    items.push_back(build_item(l->libelle, prix_unitaire(*l, quantite), quantite, g->code, std::nullopt, ts));
  }
  return items;
}

namespace {

// What the service counts for each tax group (by fiscal group, in the order groups first
// appear): its articles' whole-franc price × quantity summed and rounded once, then its lines'
// TS and the VAT on each TS (rounded).
struct TotalGroupe {
  std::optional<int64_t> id;
  double articles = 0.0, taxes = 0.0;
  double ttc() const { return std::nearbyint(articles) + taxes; }
};
std::vector<TotalGroupe> totaux_par_groupe(const std::vector<LigneFacture>& lignes, double* ts_total) {
  std::vector<TotalGroupe> groupes;
  for (const auto* l : dans_l_ordre(lignes)) {
    auto it = std::find_if(groupes.begin(), groupes.end(), [&](const auto& g) { return g.id == l->groupe_fiscal_id; });
    if (it == groupes.end()) it = groupes.insert(groupes.end(), TotalGroupe{l->groupe_fiscal_id});
    double quantite = decimal_vers_double(l->quantite);
    it->articles += std::nearbyint(prix_unitaire(*l, quantite)) * quantite;
    if (l->ts_montant && *l->ts_montant != Montant{}) {
      double ts = en_double(l->ts_montant);
      if (ts_total) *ts_total += ts;
      it->taxes += ts;
      double taux = decimal_vers_double(l->taux_tva_applique);
      if (taux != 0.0) it->taxes += std::nearbyint((ts * taux) / 100.0);
    }
  }
  return groupes;
}

}  // namespace

long long calculer_total_local(const Facture& facture, const std::vector<LigneFacture>& lignes) {
  double total = 0.0;
  for (const auto& g : totaux_par_groupe(lignes, nullptr)) total += g.ttc();
  if (facture.montant_retenues != Montant{}) total += en_double(facture.montant_retenues);
  return static_cast<long long>(std::nearbyint(total));
}

std::string ventilations_du_total(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                  const std::function<std::optional<GroupeFiscal>(int64_t)>& groupe,
                                  const nlohmann::json& reponse) {
  // The same sums as calculer_total_local, kept by group letter.
  std::map<std::string, double> par_groupe;
  double ts_total = 0.0;
  for (const auto& t : totaux_par_groupe(lignes, &ts_total)) {
    auto g = t.id ? groupe(*t.id) : std::nullopt;
    par_groupe[g ? g->code : std::string("?")] += t.ttc();
  }
  const auto francs = [](double v) { return fmt_m(Montant::depuis_centimes(static_cast<int64_t>(std::nearbyint(v)) * 100)); };
  std::string nous = "Sorvane :";
  for (const auto& [lettre, montant] : par_groupe) nous += " groupe " + lettre + " " + francs(montant) + " ;";
  nous += " TS " + francs(ts_total) + " ; AIB " + francs(en_double(facture.montant_retenues)) + " ; total " +
          francs(static_cast<double>(calculer_total_local(facture, lignes)));
  std::string dgi = "DGI :";
  if (reponse.is_object()) {
    std::vector<std::string> membres;
    for (const char* prefixe : {"t", "ta", "ha", "va"})
      for (char g = 'a'; g <= 'f'; ++g) membres.push_back(prefixe + std::string(1, g));
    for (const char* m : {"ts", "aib", "total"}) membres.push_back(m);
    for (const auto& m : membres)
      if (reponse.contains(m)) {
        const auto& v = reponse[m];
        dgi += " " + m + " " + (v.is_number() ? fmt_m(v.get<double>()) : v.is_string() ? v.get<std::string>() : v.dump()) + " ;";
      }
  }
  if (dgi.back() == ';') dgi.pop_back();
  if (dgi.back() == ' ') dgi.pop_back();
  return nous + " — " + dgi;
}

}  // namespace sorvane::facturation
