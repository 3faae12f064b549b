#include "app/paie/baremes.hpp"

#include <map>

#include "app/valeurs/nombres.hpp"
#include "app/paie/calcul.hpp"
#include "app/socle/json_membre.hpp"

namespace sorvane::paie {

namespace {

using nlohmann::json;

// A value shown by `montrer` when it is a number, as stored otherwise (older or hand-made rows).
template <class F>
std::string nombre_lisible(const json& v, F&& montrer) {
  if (v.is_null()) return "";
  try {
    if (v.is_number()) return montrer(d(v));
  } catch (const std::exception&) {
  }
  return v.is_string() ? v.get<std::string>() : v.dump();
}

std::string montant_lisible(const json& v) {
  return nombre_lisible(v, [](const Decimal& x) { return fmt_m(x.en_montant()) + " FCFA"; });
}
std::string taux_lisible(const json& v) {
  return nombre_lisible(v, [](const Decimal& x) { return nombres::fmt_taux(x); });
}
std::string texte_lisible(const json& v) { return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump(); }

}  // namespace

std::string libelle_bareme(const std::string& type) {
  static const std::map<std::string, std::string> libelles{
      {"bareme_its", "Barème ITS"},
      {"taux_cnss", "Taux CNSS"},
      {"accidents_travail", "Risques professionnels (CNSS)"},
      {"risques_pro", "Versement patronal sur salaires (VPS)"},
      {"smig", "SMIG"},
      {"plafond_ss", "Plafond CNSS"},
      {"allegements_vps", "Allègements VPS"},
      {"heures_supplementaires", "Heures supplémentaires"}};
  auto it = libelles.find(type);
  return it == libelles.end() ? type : it->second;
}

const std::vector<BaremePropose>& baremes_proposes() {
  using OJ = nlohmann::ordered_json;
  using namespace std::chrono;
  // The ITS brackets are stored by width: 60 000 exempt, then 10 % up to 150 000, 15 % up to
  // 250 000, 19 % up to 500 000 and 30 % above.
  static const std::vector<BaremePropose> b{
      {"taux_cnss", 2021y / 1 / 1,
       OJ{{"salarial", 3.6}, {"patronal", 15.4}, {"prestations_familiales", 9.0}, {"vieillesse_patronale", 6.4}}},
      {"accidents_travail", 2021y / 1 / 1, OJ{{"taux", nullptr}}, true},
      {"risques_pro", 2021y / 1 / 1, OJ{{"taux", 4.0}}},
      {"bareme_its", 2021y / 1 / 1,
       OJ{{"exoneration_base", 60000.0},
          {"tranches", OJ::array({OJ{{"largeur", 90000.0}, {"taux", 10.0}}, OJ{{"largeur", 100000.0}, {"taux", 15.0}},
                                  OJ{{"largeur", 250000.0}, {"taux", 19.0}}, OJ{{"largeur", nullptr}, {"taux", 30.0}}})}}},
      {"smig", 2023y / 1 / 1, OJ{{"montant", 52000.0}}}};
  return b;
}

const std::vector<CategorieMajoration>& categories_majoration() {
  static const std::vector<CategorieMajoration> c{
      {"jour_1", "jour 1", "Jour, de la 41e à la 48e heure"},
      {"jour_2", "jour 2", "Jour, au-delà de la 48e heure"},
      {"dimanche_ferie", "dim./férié", "Dimanche et jour férié"},
      {"nuit", "nuit", "Nuit"},
      {"nuit_dimanche_ferie", "nuit dim.", "Nuit de dimanche et jour férié"}};
  return c;
}

std::string texte_bareme(const nlohmann::ordered_json& donnees) {
  // Indented output has ": " after keys and a line break after each item: the breaks become
  // the single spaces of one line. A text never holds a raw line break, so every one is layout.
  const std::string indente = donnees.dump(0, ' ', true);
  std::string r;
  r.reserve(indente.size());
  for (char c : indente) {
    if (c != '\n') r += c;
    else if (!r.empty() && r.back() == ',') r += ' ';
  }
  return r;
}

TableauBareme tableau_bareme(const std::string& type, const std::string& donnees_json) {
  TableauBareme t;
  auto j = json::parse(donnees_json, nullptr, false);
  if (!j.is_object()) {
    t.valeurs.push_back({"Valeur enregistrée", donnees_json});
    return t;
  }
  if (type == "bareme_its") {
    t.valeurs.push_back({"Exonération de base", montant_lisible(membre_json(j, "exoneration_base"))});
    t.colonnes = {"Tranche", "Largeur", "Taux"};
    int n = 0;
    for (const auto& tranche : membre_json(j, "tranches").is_array() ? membre_json(j, "tranches") : json::array()) {
      // Older rows named the width "plafond".
      const auto& largeur = tranche.is_object() && tranche.contains("largeur") ? tranche["largeur"] : membre_json(tranche, "plafond");
      t.lignes.push_back({std::to_string(++n), largeur.is_null() ? "au-delà (sans limite)" : montant_lisible(largeur),
                          taux_lisible(membre_json(tranche, "taux"))});
    }
  } else if (type == "taux_cnss") {
    t.valeurs = {{"Part salariale", taux_lisible(membre_json(j, "salarial"))},
                 {"Part patronale", taux_lisible(membre_json(j, "patronal"))}};
    if (j.contains("prestations_familiales")) {
      t.valeurs.push_back({"dont prestations familiales", taux_lisible(membre_json(j, "prestations_familiales"))});
      t.valeurs.push_back({"dont assurance vieillesse", taux_lisible(membre_json(j, "vieillesse_patronale"))});
    }
  } else if (type == "risques_pro" || type == "accidents_travail") {
    t.valeurs = {{"Taux", taux_lisible(membre_json(j, "taux"))}};
  } else if (type == "smig" || type == "plafond_ss") {
    t.valeurs = {{"Montant mensuel", montant_lisible(membre_json(j, "montant"))}};
  } else if (type == "allegements_vps") {
    t.colonnes = {"Code", "Libellé", "Taux"};
    for (const auto& o : membre_json(j, "options").is_array() ? membre_json(j, "options") : json::array())
      t.lignes.push_back({texte_lisible(membre_json(o, "code")), texte_lisible(membre_json(o, "libelle")), taux_lisible(membre_json(o, "taux"))});
    if (t.lignes.empty()) t.valeurs.push_back({"Catalogue", "aucun allègement"});
  } else if (type == "heures_supplementaires") {
    const auto& m = membre_json(j, "majorations");
    for (const auto& c : categories_majoration()) t.valeurs.push_back({c.libelle, taux_lisible(membre_json(m, c.cle.c_str()))});
  } else {
    for (const auto& [cle, v] : j.items()) t.valeurs.push_back({cle, texte_lisible(v)});
  }
  return t;
}

}  // namespace sorvane::paie
