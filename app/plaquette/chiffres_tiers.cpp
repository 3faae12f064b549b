// Receivables and debts by rubric, treasury, staff at the closing date, income-statement lines
// and the tax on profits, for the generated notes.
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/models_societe/paie.hpp"
#include "app/plaquette/chiffres.hpp"

namespace sorvane::plaquette {

// ------------------------------------------------------------------ receivables and debts

TableRubriques<LigneTiers> table_mouvements_par_rubrique(const LivreAnnee& livre, std::span<const Rubrique> mapping,
                                                         const std::vector<std::string_view>& prefix_globaux,
                                                         Sens sens, const std::vector<std::string_view>& exclude) {
  std::vector<std::string_view> labels;
  for (const auto& r : mapping)
    if (std::find(labels.begin(), labels.end(), r.libelle) == labels.end()) labels.push_back(r.libelle);
  auto table = TableRubriques<LigneTiers>::avec(labels);
  if (!livre.exercice()) return table;
  for (const auto& compte : livre.comptes(prefix_globaux, exclude)) {
    auto rubrique = premiere_rubrique(compte.numero, mapping);
    if (!rubrique) continue;
    const Montant solde = livre.solde(compte.id);
    if ((sens == Sens::debiteur && solde < Montant{}) || (sens == Sens::crediteur && solde > Montant{})) continue;
    auto [an, mouvements] = livre.an_et_mouvements(compte.id);
    auto& l = table[*rubrique];
    l.total += valeur_absolue(solde);
    l.moins_1an += valeur_absolue(mouvements);
    l.plus_1an += valeur_absolue(an);
  }
  return table;
}

TableRubriques<LigneTiers> calc_creances(const LivreAnnee& livre) {
  return table_mouvements_par_rubrique(livre, MAPPING_CREANCES, {"41", "44", "42", "43", "45", "46", "47", "48"},
                                       Sens::debiteur, {"419"});
}

TableRubriques<LigneTiers> calc_dettes(const LivreAnnee& livre) {
  return table_mouvements_par_rubrique(
      livre, MAPPING_DETTES, {"16", "17", "18", "40", "44", "42", "43", "45", "46", "47", "48", "419"},
      Sens::crediteur);
}

// ------------------------------------------------------------------ treasury

std::optional<Exercice> exercice_n1(db::Connexion& c, int64_t societe_id, const std::optional<Exercice>& exercice) {
  if (!exercice) return std::nullopt;
  return immo::exercice_precedent(c, db::Portee::societe(societe_id), *exercice);
}

TableRubriques<LigneTresorerie> calc_tresorerie(const LivreAnnee& livre) {
  auto table = TableRubriques<LigneTresorerie>::avec(std::array<std::string_view, 2>{"Banques", "Caisse"});
  // The previous year's balances are read in one grouped query; the same accounts (active
  // today) serve both years.
  etats::Sommes sommes_n1;
  if (auto n1 = exercice_n1(livre.connexion(), livre.societe_id(), livre.exercice()))
    sommes_n1 = sommes_exercice(livre.connexion(), livre.societe_id(), *n1);
  // A bank account in credit (52) is an overdraft: the balance sheet shows it among the
  // liabilities' treasury, so the note of the assets' cash leaves it out, each year on its own.
  auto groupe = [&](std::string_view label, const std::vector<std::string_view>& prefixes) {
    auto& l = table[label];
    for (const auto& compte : livre.comptes(prefixes)) {
      auto actif = [&](Montant solde) { return compte.numero.starts_with("52") && solde < Montant{} ? Montant{} : solde; };
      l.n += actif(livre.solde(compte.id));
      if (const auto* s = sommes_n1.trouver(compte.id)) l.n1 += actif(s->solde());
    }
  };
  if (livre.exercice()) {
    groupe("Banques", {"52", "53"});
    groupe("Caisse", {"57"});
  }
  return table;
}

// ------------------------------------------------------------------ staff

std::optional<std::string_view> categorie_effectif(std::optional<std::string_view> statut) {
  // Lower-cased, decomposed (NFD) and stripped of its combining marks, so that accented and
  // plain spellings read alike ("Maîtrise" as "maitrise").
  UErrorCode erreur = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(erreur);
  icu::UnicodeString texte = icu::UnicodeString::fromUTF8(statut.value_or(""));
  texte.toLower(icu::Locale::getRoot());
  icu::UnicodeString decompose = U_SUCCESS(erreur) ? nfd->normalize(texte, erreur) : texte;
  if (U_FAILURE(erreur)) decompose = texte;
  icu::UnicodeString sans_marques;
  for (int32_t i = 0; i < decompose.length();) {
    UChar32 ch = decompose.char32At(i);
    if (u_charType(ch) != U_NON_SPACING_MARK) sans_marques.append(ch);
    i += U16_LENGTH(ch);
  }
  std::string s;
  sans_marques.trim().toUTF8String(s);
  auto contient = [&](std::string_view mot) { return s.find(mot) != std::string::npos; };
  if (s.empty()) return std::nullopt;
  if (s.starts_with("non cadre") || s.starts_with("non-cadre")) return "Employés";
  if (contient("cadre")) return "Cadres";
  if (contient("ouvrier")) return "Ouvriers";
  if (contient("employe") || contient("agent de maitrise") || contient("maitrise")) return "Employés";
  return std::nullopt;
}

Effectif calc_effectif(db::Connexion& c, int64_t societe_id, const Exercice& exercice) {
  Effectif e;
  const auto cloture = exercice.date_fin;
  for (const auto& s : db::lister<Salarie>(c, db::Portee::societe(societe_id),
                                           "date_entree <= ? AND (date_sortie IS NULL OR date_sortie > ?)",
                                           {cloture, cloture})) {
    auto categorie = categorie_effectif(s.statut_professionnel);
    if (categorie == "Cadres") ++e.cadres;
    else if (categorie == "Employés") ++e.employes;
    else if (categorie == "Ouvriers") ++e.ouvriers;
    else ++e.non_classe;
    ++e.total;
  }
  return e;
}

// ------------------------------------------------------------------ results and tax

Montant cr_montant(const std::vector<etats::LigneCr>& cr_rows, std::string_view code) {
  for (const auto& r : cr_rows)
    if (r.code == code && (r.type == "ligne" || r.type == "result")) return r.montant_n;
  return Montant{};
}

std::pair<Montant, Montant> calc_impot(const LivreAnnee& livre, Montant resultat_net) {
  Montant impot;
  if (livre.exercice())
    for (const auto& compte : livre.comptes({"89"})) impot += valeur_absolue(livre.solde(compte.id));
  return {impot, resultat_net + impot};
}

}  // namespace sorvane::plaquette
