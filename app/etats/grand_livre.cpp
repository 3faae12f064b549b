#include "app/etats/grand_livre.hpp"

#include <cmath>
#include <map>

#include "app/db/mapper.hpp"

namespace sorvane::etats {

namespace {

double en_double(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

// The comparison period and its fiscal years.
std::vector<ConditionPeriode> conditions_comparaison(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o) {
  const Periode& n = o.periode;
  if (o.comparaison_par_dates) {
    auto [d, f] = periode_precedente(n.date_debut, n.date_fin);
    auto ids = exercices_couvrant_periode(c, societe_id, d, f);
    return conditions_periode_par_exercice(c, societe_id, ids, d, f);
  }
  if (n.exercice_ids.empty()) return {};
  auto portee = db::Portee::societe(societe_id);
  auto premier = db::charger<Exercice>(c, portee, n.exercice_ids.front());
  if (!premier) return {};
  auto avant = db::premier<Exercice>(c, portee, "date_fin < ?", {premier->date_debut}, "date_fin DESC, id DESC");
  if (!avant) return {};
  return {{avant->id, avant->date_debut, avant->date_fin}};
}

}  // namespace

OptionsGrandLivre options_grand_livre(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                                      const std::optional<Exercice>& exercice_actif) {
  return {options_periode(c, societe_id, args, exercice_actif), lire_selection(args, "gl_type")};
}

GrandLivre construire_grand_livre(db::Connexion& c, int64_t societe_id, const OptionsGrandLivre& o) {
  GrandLivre gl;
  gl.periode = o.periode.periode;
  gl.conditions = conditions_periode_par_exercice(c, societe_id, gl.periode.exercice_ids, gl.periode.date_debut,
                                                  gl.periode.date_fin);
  auto comparaison = conditions_comparaison(c, societe_id, o.periode);
  const auto& sel = o.selection;
  auto selection = clause_selection(sel, "c", c.dialecte());

  std::vector<CompteSomme> n, n1;
  if (!gl.conditions.empty())
    n = comptes_avec_lignes(c, societe_id, gl.conditions, selection);
  if (!comparaison.empty())
    n1 = comptes_avec_lignes(c, societe_id, comparaison, selection);

  std::map<int64_t, Montant> mouvement_n1;
  for (const auto& cs : n1) mouvement_n1[cs.id] = cs.solde();
  std::map<std::string, ClasseSynthese> classes;
  auto classe = [&](const std::string& numero) -> ClasseSynthese& {
    std::string cle = numero.empty() ? "?" : numero.substr(0, 1);
    auto& r = classes[cle];
    if (r.numero.empty()) {
      r.numero = cle;
      r.intitule = intitule_classe(cle);
    }
    return r;
  };
  for (const auto& cs : n) {
    if (sel.non_soldes && cs.solde() == Montant{}) {
      mouvement_n1.erase(cs.id);  // left out entirely, its comparison movement included
      continue;
    }
    auto& r = classe(cs.numero);
    r.solde_n += cs.solde();
    gl.comptes.push_back(cs);
    gl.nb_lignes += cs.nb_lignes;
  }
  std::map<int64_t, bool> pris;
  for (const auto& cs : n) pris[cs.id] = true;
  for (const auto& cs : n1) {
    if (pris.count(cs.id) && !mouvement_n1.count(cs.id)) continue;  // left out by non_soldes
    classe(cs.numero).solde_n1 += cs.solde();
  }
  for (auto& [cle, r] : classes) {
    r.var_eur = r.solde_n - r.solde_n1;
    if (r.solde_n1 != Montant{})
      r.var_pct = std::nearbyint(100.0 * en_double(r.var_eur) / std::fabs(en_double(r.solde_n1)));
    // The classes of a balanced ledger add up to zero: the result is that of the income
    // classes 6, 7 and 8, products minus charges, positive for a profit.
    if (cle == "6" || cle == "7" || cle == "8") {
      gl.resultat_n -= r.solde_n;
      gl.resultat_n1 -= r.solde_n1;
    }
    gl.synthese.push_back(r);
  }
  gl.filtres = o.periode.filtres;
  return gl;
}

std::vector<BlocGrandLivre> page_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl, int64_t page,
                                             int64_t taille) {
  std::vector<BlocGrandLivre> blocs;
  if (page < 1 || taille < 1) return blocs;
  int64_t debut = (page - 1) * taille, reste = taille, cumul = 0;
  const auto& periode = gl.conditions;
  for (const auto& cs : gl.comptes) {
    if (reste <= 0) break;
    if (cumul + cs.nb_lignes <= debut) {
      cumul += cs.nb_lignes;
      continue;
    }
    int64_t decalage = std::max<int64_t>(0, debut - cumul);
    Montant avant = solde_des_premieres_lignes(c, societe_id, cs.id, periode, decalage);
    BlocGrandLivre b{&cs, decalage > 0, lignes_compte(c, societe_id, cs.id, periode, reste, decalage, avant)};
    reste -= static_cast<int64_t>(b.lignes.size());
    cumul += cs.nb_lignes;
    blocs.push_back(std::move(b));
  }
  return blocs;
}

void parcourir_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl,
                           const std::function<void(const CompteSomme&, const LigneGrandLivre&)>& f,
                           int64_t tranche) {
  const auto& periode = gl.conditions;
  const EcrituresPeriode ecritures(c, societe_id, periode, gl.nb_lignes);
  // Accounts of few lines are read together, a run of them up to a slice's lines in one
  // statement, rather than one statement per account: a day's ledger has a few lines on each of
  // hundreds of accounts. An account of more lines than a slice is read alone, in slices.
  constexpr size_t COMPTES_PAR_LECTURE = 500;
  std::map<int64_t, std::vector<LigneGrandLivre>> lues;
  size_t lues_jusqua = 0;  // the accounts before this one whose lines are in `lues`
  for (size_t i = 0; i < gl.comptes.size(); ++i) {
    const auto& cs = gl.comptes[i];
    if (ecritures.lues() && i >= lues_jusqua) {
      // The run of accounts from this one; of one account, it is read alone below.
      std::vector<int64_t> ids;
      int64_t n = 0;
      for (size_t k = i; k < gl.comptes.size() && ids.size() < COMPTES_PAR_LECTURE &&
                         gl.comptes[k].nb_lignes < tranche && n + gl.comptes[k].nb_lignes <= tranche;
           ++k) {
        ids.push_back(gl.comptes[k].id);
        n += gl.comptes[k].nb_lignes;
      }
      lues.clear();
      if (ids.size() > 1) {
        lues = lignes_des_comptes(c, societe_id, ids, periode, ecritures);
        lues_jusqua = i + ids.size();
      }
    }
    if (i < lues_jusqua) {
      for (const auto& l : lues[cs.id]) f(cs, l);
      continue;
    }
    std::optional<LigneGrandLivre> derniere;
    Montant solde;
    while (ecritures.lues()) {
      auto t = lignes_compte_apres(c, societe_id, cs.id, periode, ecritures, derniere, tranche, solde);
      for (const auto& l : t.lignes) f(cs, l);
      if (!t.suite) break;
      if (!t.lignes.empty()) solde = t.lignes.back().solde;
      derniere = std::move(t.suite);
    }
    while (!ecritures.lues()) {
      auto lignes = lignes_compte_apres(c, societe_id, cs.id, periode, derniere, tranche, solde);
      for (const auto& l : lignes) f(cs, l);
      if (static_cast<int64_t>(lignes.size()) < tranche) break;
      derniere = lignes.back();
      solde = derniere->solde;
    }
  }
}

}  // namespace sorvane::etats
