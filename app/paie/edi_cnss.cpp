#include "app/paie/edi_cnss.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel_edition.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/paie/baremes.hpp"
#include "app/valeurs/elision.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/stockage.hpp"
#include "app/valeurs/mois.hpp"

namespace sorvane::paie {

using namespace std::chrono;


namespace {

const std::set<std::string> CATEGORIES_PRESTATIONS_FAMILIALES{
    "Régime Général/Employés domestiques", "Agent en détachement / Travailleur à statut particulier"};
const std::set<std::string> CATEGORIES_ASSURANCE_VIEILLESSE{"Régime Général/Employés domestiques",
                                                            "Assuré Volontaire / Expatrié béninois"};

std::string sans_blancs(std::string t) {
  t.erase(0, t.find_first_not_of(" \t\r\n"));
  t.erase(t.find_last_not_of(" \t\r\n") + 1);
  return t;
}

std::string minuscules_ascii(std::string t) {
  for (auto& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return t;
}

double montant(const std::optional<Montant>& m) { return Decimal::depuis_montant(m.value_or(Montant{})).en_double(); }

}  // namespace

const std::string& LigneEdiCnss::valeur(const std::string& champ) const {
  static const std::string vide;
  for (const auto& [k, v] : saisie)
    if (k == champ) return v;
  return vide;
}

double num_cnss(const nlohmann::json& v) {
  if (v.is_null()) return 0;
  if (v.is_number()) return v.get<double>();
  std::string t = v.is_string() ? v.get<std::string>() : v.dump();
  std::string n;
  for (char ch : t) {
    if (ch == ' ') continue;
    n += ch == ',' ? '.' : ch;
  }
  if (n.empty()) return 0;
  double r = 0;
  const char* debut = n.data() + (n[0] == '+' ? 1 : 0);
  auto [fin, ec] = std::from_chars(debut, n.data() + n.size(), r);
  if (ec != std::errc() || fin != n.data() + n.size() || !std::isfinite(r)) return 0;
  return r;
}

std::string fmt_saisie(std::optional<double> v) {
  if (!v || *v == 0 || !std::isfinite(*v)) return "0";
  char t[64];
  std::snprintf(t, sizeof t, "%.2f", *v);  // correctly rounded from the double, ties to even
  std::string r(t);
  r.erase(r.find_last_not_of('0') + 1);
  if (!r.empty() && r.back() == '.') r.pop_back();
  if (r == "-0" || r.empty()) return "0";
  return r;
}

std::optional<double> salaire_base_bulletin(const std::vector<LignePaie>& lignes) {
  std::vector<const LignePaie*> libres;
  for (const auto& l : lignes)
    if (!l.est_complementaire.value_or(false) && !l.est_allegement.value_or(false)) libres.push_back(&l);
  for (const auto* l : libres)
    if (l->ordre.value_or(0) == 0 && l->sens == "gain") return Decimal::depuis_montant(l->montant).en_double();
  for (const auto* l : libres)
    if (minuscules_ascii(sans_blancs(l->libelle)).starts_with("salaire de base"))
      return Decimal::depuis_montant(l->montant).en_double();
  return std::nullopt;
}

DonneesEdiCnss preparer_donnees_edi_cnss(db::Connexion& c, const db::Portee& p, int mois, int annee) {
  year_month_day debut{year{annee}, month{static_cast<unsigned>(mois)}, day{1}};
  if (mois < 1 || mois > 12 || annee < 1 || annee > 9999 || !debut.ok())
    throw std::invalid_argument("Mois ou année invalide pour l'annexe CNSS.");
  const auto fin = fin_de_mois(debut);
  DonneesEdiCnss r;
  auto bulletins = db::lister<BulletinPaie>(c, p, "statut = ? AND periode_debut <= ? AND periode_fin >= ?",
                                            {std::string("valide"), fin, debut}, "periode_debut, id");
  if (bulletins.empty()) return r;
  std::map<int64_t, Salarie> salaries;
  for (const auto& b : bulletins)
    if (!salaries.count(b.salarie_id))
      if (auto s = db::charger<Salarie>(c, p, b.salarie_id)) salaries.emplace(b.salarie_id, *s);
  std::erase_if(bulletins, [&](const BulletinPaie& b) { return !salaries.count(b.salarie_id); });
  std::stable_sort(bulletins.begin(), bulletins.end(), [&](const BulletinPaie& a, const BulletinPaie& b) {
    return salaries.at(a.salarie_id).nom < salaries.at(b.salarie_id).nom;
  });
  // One alert per kind of gap, naming the employees concerned, rather than one per row.
  std::vector<std::string> categorie_par_defaut, sans_jours_assimiles, sans_base;
  std::map<int64_t, std::map<std::string, std::string>> saisies;
  for (const auto& b : bulletins)
    for (const auto& v : db::lister<CnssLigneValeur>(c, p, "bulletin_id = ?", {b.id}))
      saisies[b.id][v.champ] = v.valeur.value_or("");
  for (const auto& b : bulletins) {
    const Salarie& s = salaries.at(b.salarie_id);
    const std::string nom = s.nom_complet();
    // An employee whose card leaves the category empty is under the general scheme, as his
    // payslip withheld and charged every branch of it.
    const std::string cat = s.categorie_cnss_declaree();
    if (s.categorie_cnss.value_or("") != cat) categorie_par_defaut.push_back(nom);
    auto valeurs = saisies[b.id];
    if (sans_blancs(valeurs["jours_assimiles"]).empty()) sans_jours_assimiles.push_back(nom);
    const Decimal brut = Decimal::depuis_montant(b.salaire_brut.value_or(Montant{}));
    const auto lignes = lignes_du_bulletin(c, p, b.id);
    auto base = salaire_base_bulletin(lignes);
    // The occupational-risk rate the payslip was validated with, not one saved since.
    auto copie = b;
    const auto figures = figures_bulletin(c, p, copie, lignes, resolveur(c, p));
    const Decimal taux = d(figures.value("taux_accidents_travail", nlohmann::ordered_json(nullptr))) / Decimal(100);
    if (!base) sans_base.push_back(nom);
    LigneEdiCnss l;
    l.salarie = s;
    l.bulletin = b;
    l.categorie_cnss = cat;
    l.taux_risques_pro = taux.en_double();
    // The base-salary line of hours × rate may carry centimes while the gross is whole francs: the
    // remuneration declared is rounded like the gross, and the other bonuses make up the gross.
    Decimal remuneration = base ? d(nlohmann::json(*base)) : brut;
    if (base && arrondi_au_franc(b)) remuneration = arrondir(remuneration);
    l.remuneration = remuneration.en_double();
    l.autres_primes_defaut = fmt_saisie((brut - remuneration).en_double());
    if (sans_blancs(valeurs["autres_primes"]).empty()) valeurs["autres_primes"] = l.autres_primes_defaut;
    l.its = montant(b.total_its);
    for (const auto& champ : CHAMPS_CNSS()) l.saisie.emplace_back(champ, valeurs.count(champ) ? valeurs[champ] : "");
    auto n = [&](const char* champ) { return d(nlohmann::json(num_cnss(l.valeur(champ)))); };
    const Decimal total = remuneration + n("rappel_salaires") + n("idr") + n("indemnite_licenciement") +
                          n("autres_primes") + n("avantages_nature");
    l.total = total.en_double();
    // Each contribution to the whole franc, half away from zero, as the workbook's ROUND does.
    auto cotisation = [&](bool due, const Decimal& t) { return due ? arrondir(total * t).en_double() : 0.0; };
    const std::string& k = cat;
    bool vieillesse = CATEGORIES_ASSURANCE_VIEILLESSE.count(k) > 0;
    // The branch rates the payslip was computed with; a payslip made on a scale without branches
    // keeps the legal split of its time.
    auto branche = [&](const char* cle, const char* defaut) {
      const auto& v = figures.value(cle, nlohmann::ordered_json(nullptr));
      return v.is_number() ? d(v) / Decimal(100) : *Decimal::lire(defaut);
    };
    l.prestations_familiales =
        cotisation(CATEGORIES_PRESTATIONS_FAMILIALES.count(k) > 0, branche("taux_prestations_familiales", "0.09"));
    l.risques_pro = cotisation(true, taux);
    l.vieillesse_patronale = cotisation(vieillesse, branche("taux_vieillesse_patronale", "0.064"));
    l.vieillesse_ouvriere = cotisation(vieillesse, branche("taux_cnss_salarial", "0.036"));
    l.total_cnss = l.prestations_familiales + l.risques_pro + l.vieillesse_patronale + l.vieillesse_ouvriere;
    if (s.date_entree >= debut && s.date_entree <= fin) l.date_entree = s.date_entree;
    if (s.date_sortie && *s.date_sortie >= debut && *s.date_sortie <= fin) l.date_sortie = s.date_sortie;
    r.lignes.push_back(std::move(l));
  }
  const auto tous = [&](const std::vector<std::string>& noms) {
    std::vector<std::string> uniques;
    for (const auto& n : noms)
      if (std::find(uniques.begin(), uniques.end(), n) == uniques.end()) uniques.push_back(n);
    if (uniques.size() > 1 && noms.size() == r.lignes.size())
      return "tous les salariés du mois (" + std::to_string(uniques.size()) + ")";
    std::string t;
    for (const auto& n : uniques) t += (t.empty() ? "" : ", ") + n;
    return t;
  };
  if (!categorie_par_defaut.empty())
    r.alertes.push_back("Catégorie d'affiliation CNSS non renseignée sur la fiche " + de_nom(tous(categorie_par_defaut)) +
                        " : déclarée « " + Salarie::CATEGORIE_CNSS_PAR_DEFAUT() +
                        " », le régime général appliqué par défaut à leurs bulletins. Choisissez une autre catégorie "
                        "(Salariés > Modifier) si elle ne convient pas.");
  if (!sans_jours_assimiles.empty())
    r.alertes.push_back("« Jours assimilés » à saisir (0 si aucun), obligatoire dans le modèle DGI, pour " +
                        tous(sans_jours_assimiles) + ".");
  if (!sans_base.empty())
    r.alertes.push_back("Ligne « Salaire de base » introuvable sur le bulletin " + de_nom(tous(sans_base)) +
                        " : rémunération (1) = brut, autres primes (5) = 0.");
  // The rate each payslip was validated with is the one its entry posted: a scale saved since
  // changes neither; the payslip is corrected (its entry reversed) to apply it.
  std::string sans_taux;
  for (const auto& l : r.lignes)
    if (l.taux_risques_pro == 0) sans_taux += (sans_taux.empty() ? "" : ", ") + l.salarie.nom_complet();
  if (!sans_taux.empty())
    r.alertes.insert(r.alertes.begin(),
                     "Aucun barème « " + libelle_bareme("accidents_travail") +
                         " » n'était en vigueur à la validation des bulletins de " + sans_taux +
                         " : le taux des risques professionnels de leur ligne est 0, comme dans leur écriture. "
                         "Enregistrez ce barème (Paie > Paramètres), puis corrigez ces bulletins pour l'appliquer.");
  return r;
}

std::string exporter_edi_cnss(const Societe& societe, int mois, int annee, const std::vector<LigneEdiCnss>& lignes,
                              const std::string& modele) {
  const std::size_t capacite = LIGNE_SAISIE_FIN - LIGNE_SAISIE_DEBUT + 1;
  if (lignes.size() > capacite)
    throw ErreurEdiCnss(std::to_string(lignes.size()) +
                        " lignes à déclarer : le modèle DGI n'accepte que 2000 lignes par fichier.");
  if (mois < 1 || mois > 12) throw ErreurEdiCnss("Mois invalide pour l'annexe CNSS.");
  using excel::ValeurPatch;
  excel::PatchesFeuille cellules{{"C9", ValeurPatch(societe.ifu.value_or(""))},
                                 {"C11", ValeurPatch(static_cast<long long>(annee))},
                                 {"C13", ValeurPatch(MOIS_EDI[static_cast<std::size_t>(mois - 1)])}};
  const int premiere_libre = LIGNE_SAISIE_DEBUT + static_cast<int>(lignes.size());
  std::string feuille;
  try {
    feuille = excel::lire_feuille_gabarit(modele, "SAISIE");
  } catch (const std::system_error&) {
    throw ErreurEdiCnss("Le modèle officiel de l'annexe CNSS (edi-annexe-DGI-CNSS.xlsm) est introuvable ou illisible.");
  } catch (const excel::ErreurGabarit& e) {
    throw ErreurEdiCnss(std::string("Le modèle officiel de l'annexe CNSS est inutilisable : ") + e.what());
  }
  auto source = [](int col) { return (col >= 2 && col <= 19) || col == 21 || col == 27; };
  for (int i = 0; i < static_cast<int>(lignes.size()); ++i) {
    const auto& l = lignes[static_cast<std::size_t>(i)];
    const std::string r = std::to_string(LIGNE_SAISIE_DEBUT + i);
    auto texte = [](const std::optional<std::string>& t) { return ValeurPatch(t.value_or("")); };
    auto date = [](const std::optional<year_month_day>& d) { return d ? ValeurPatch(*d) : ValeurPatch(); };
    auto n = [&](const char* champ) { return ValeurPatch(num_cnss(l.valeur(champ))); };
    const std::string& periode = l.valeur("periode_rappel");
    const std::pair<const char*, ValeurPatch> valeurs[] = {
        {"B", texte(societe.n_cnss)},
        {"C", texte(l.salarie.n_cnss)},
        {"D", texte(l.salarie.n_ifu)},
        {"E", ValeurPatch(l.salarie.nom)},
        {"F", texte(l.salarie.prenoms)},
        {"G", texte(l.categorie_cnss)},
        {"H", ValeurPatch(l.taux_risques_pro)},
        {"I", date(l.date_entree)},
        {"J", date(l.date_sortie)},
        {"K", n("jours_ouvrables")},
        {"L", n("jours_assimiles")},
        {"M", ValeurPatch(l.remuneration)},
        {"N", n("rappel_salaires")},
        {"O", periode.empty() ? ValeurPatch() : ValeurPatch(periode)},
        {"P", n("idr")},
        {"Q", n("indemnite_licenciement")},
        {"R", n("autres_primes")},
        {"S", n("avantages_nature")},
        {"U", ValeurPatch(l.its)},
        {"AA", n("cotisation_maladie")}};
    for (const auto& [col, v] : valeurs) cellules.emplace_back(col + r, v);
  }
  // The template's example values in the rows left unused must not be filed.
  for (const auto& ref : excel::cellules_avec_valeur(feuille, premiere_libre, LIGNE_SAISIE_FIN, 2, 27)) {
    std::size_t k = ref.find_first_of("0123456789");
    int col = excel::colonne_depuis_lettres(ref.substr(0, k));
    if (!source(col)) continue;
    cellules.emplace_back(ref, col == 21 || col == 27 ? ValeurPatch(0LL) : ValeurPatch());
  }
  auto r = excel::generer_classeur_patche(modele, {{"SAISIE", cellules}}, false, {"C11", "C13"});
  if (!r.ok) throw ErreurEdiCnss(r.message);
  return r.classeur;
}

}  // namespace sorvane::paie
