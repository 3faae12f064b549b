#include "app/production/tableau.hpp"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/comptabilite/exercices.hpp"
#include "app/production/depots_modifies.hpp"
#include "app/valeurs/mois.hpp"

namespace sorvane::production {

using namespace std::chrono;

namespace {

Jour premier(Jour d) { return d.year() / d.month() / day{1}; }

std::string iso(const std::optional<Jour>& d) {
  if (!d) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                static_cast<unsigned>(d->day()));
  return b;
}

std::string nombre_tri(int64_t n) {
  char b[24];
  std::snprintf(b, sizeof b, "%019lld", static_cast<long long>(n));
  return b;
}

std::string nom_mois(Jour m) {
  return MOIS_NOMS[static_cast<unsigned>(m.month()) - 1] + " " + std::to_string(static_cast<int>(m.year()));
}

std::string jour_de(const Horodatage& h) { return date_fr(year_month_day{floor<days>(h)}); }

}  // namespace

namespace {

// « dd/mm », with the weekend day it falls on: the date stays the legal one.
std::string date_courte(Jour d) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u/%02u", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()));
  const auto w = jour_non_ouvre(d);
  return w.empty() ? std::string(b) : std::string(b) + " (" + w + ")";
}

// « 3 mois en retard », « 1 trimestre en retard », « 2 acomptes en retard », « en retard ».
std::string retard_court(Periodicite p, std::size_t n) {
  const std::string nb = std::to_string(n);
  switch (p) {
    case Periodicite::Mensuelle: return nb + " mois en retard";
    case Periodicite::Trimestrielle: return nb + (n > 1 ? " trimestres en retard" : " trimestre en retard");
    case Periodicite::Acomptes: return nb + (n > 1 ? " acomptes en retard" : " acompte en retard");
    case Periodicite::Annuelle: return "en retard";
  }
  return "";
}

// What builds one row: the société, its summary, the links and rights of the viewer.
struct Construction {
  const SourceLigne& s;
  const TableauProduction& r;
  const Liens& liens;
  LigneTableau& l;

  std::string url(const std::string& endpoint, std::map<std::string, std::string> v = {}) const {
    v["societe_id"] = std::to_string(s.societe_id);
    return liens.url(endpoint, v);
  }
  bool permis(const std::string& module) const { return module.empty() || liens.peut_voir(s.societe_id, module); }
  std::string depot(const std::string& obligation, Jour periode) const {
    return url("production.depot", {{"obligation", obligation}, {"periode", iso(periode)}});
  }

  // The VAT: late months, the next month due, the last month filed; a société not liable says so.
  void tva(const Suivi& v) const {
    if (!permis(module_obligation("tva"))) return;
    auto& c = l.cellules[COL_TVA];
    if (!v.calendrier.suivie) {
      c = {{{"Non assujettie", url("production.echeances")}}, "9999"};
      return;
    }
    std::size_t retard = 0;
    for (const auto& e : v.dues) retard += e.en_retard;
    if (retard > 0) c.parties.push_back({retard_court(Periodicite::Mensuelle, retard), depot("tva", v.dues.front().periode), true});
    else if (v.derniere_deposee)
      c.parties.push_back({"Déposée : " + mois_court(*v.derniere_deposee), depot("tva", *v.derniere_deposee)});
    for (const auto& e : v.dues)
      if (!e.en_retard) {
        c.parties.push_back({mois_court(e.periode) + " avant le " + date_courte(e.date), depot("tva", e.periode)});
        break;
      }
    for (const auto& m : modifiees) c.parties.push_back({"Modifiée : " + mois_court(m.mois), aide_tva(m.mois), a_corriger(m)});
    if (c.parties.empty()) c.parties.push_back({"Rien à déposer", url("production.echeances")});
    c.tri = v.dues.empty() ? "9999" : iso(v.dues.front().date);
  }

  // A corrected return is owed when the VAT due is no longer the one filed (or that one is unknown).
  static bool a_corriger(const TvaModifiee& m) { return !m.avant || *m.avant != m.apres; }

  // The VAT aid of month `m`: where a filed month changed since shows what changed.
  std::string aide_tva(Jour m) const {
    return url("declarations.index", {{"type", "tva_deductible"},
                                      {"annee", std::to_string(static_cast<int>(m.year()))},
                                      {"mois", std::to_string(static_cast<unsigned>(m.month()))}});
  }

  // A filed VAT month whose books changed since. Its figures only to whom may see the declarations.
  void motifs_tva_modifiee() const {
    if (!suivie_tva) return;
    const bool voit = permis(module_obligation("tva"));
    for (const auto& m : modifiees) {
      declarations::MoisModifie x;
      x.depot.depose_le = m.depose_le;
      x.depot.due_deposee = m.avant;
      x.due = m.apres;
      l.motifs.push_back("TVA " + du_mois(m.mois) + " modifiée depuis le dépôt du " + date_fr(m.depose_le) +
                         (voit ? " : " + declarations::evolution_due(x) : ""));
    }
  }

  // The other returns followed, one short part each: late ones, then those due.
  void declarations(const std::vector<Suivi>& suivis) const {
    auto& c = l.cellules[COL_DECLARATIONS];
    bool suivie = false;
    for (const auto& v : suivis) {
      const auto& def = *v.calendrier.def;
      if (def.cle == "tva" || !v.calendrier.suivie || !permis(module_obligation(def.cle))) continue;
      suivie = true;
      std::size_t retard = 0;
      for (const auto& e : v.dues) retard += e.en_retard;
      const std::string nom = def.cle == "etats" ? "États" : std::string(def.nom);
      if (retard > 0)
        c.parties.push_back({nom + " : " + retard_court(v.calendrier.periodicite, retard), depot(std::string(def.cle), v.dues.front().periode), true});
      else if (!v.dues.empty())
        c.parties.push_back({nom + " avant le " + date_courte(v.dues.front().date), depot(std::string(def.cle), v.dues.front().periode)});
      if (!v.dues.empty() && (c.tri.empty() || iso(v.dues.front().date) < c.tri)) c.tri = iso(v.dues.front().date);
    }
    if (c.parties.empty() && suivie) c.parties.push_back({"À jour", url("production.echeances")});
    if (c.tri.empty()) c.tri = "9999";
  }

  // The payslips of the last month ended and its CNSS annex.
  void paie(const std::vector<Suivi>& suivis) const {
    if (!r.paie_mois || (r.salaries_actifs == 0 && r.bulletins_faits == 0) || !permis("paie.bulletins")) return;
    auto& c = l.cellules[COL_PAIE];
    const auto m = *r.paie_mois;
    const auto bulletins = url("paie.liste_bulletins");
    const std::string mois = mois_court(m) + " : ";
    if (r.bulletins_valides == r.bulletins_faits && r.bulletins_faits >= r.salaries_actifs)
      c.parties.push_back({mois + std::to_string(r.bulletins_valides) + "/" + std::to_string(r.bulletins_faits) +
                               (r.bulletins_valides > 1 ? " validés" : " validé"),
                           bulletins});
    else {
      if (r.bulletins_faits < r.salaries_actifs)
        c.parties.push_back({mois + std::to_string(r.bulletins_faits) + "/" + std::to_string(r.salaries_actifs) + " établis",
                             bulletins});
      if (r.bulletins_faits > r.bulletins_valides)
        c.parties.push_back({std::to_string(r.bulletins_faits - r.bulletins_valides) + " à valider", bulletins});
    }
    c.tri = nombre_tri(r.bulletins_faits - r.bulletins_valides + std::max<int64_t>(0, r.salaries_actifs - r.bulletins_faits));
    for (const auto& v : suivis) {
      if (v.calendrier.def->cle != "cnss" || !v.calendrier.suivie || !permis("paie.etats")) continue;
      bool exportee = false;
      for (const auto* d : s.depots)
        exportee = exportee || (d->obligation == "cnss" && d->mode == DEPOT_EXPORT && sys_days{d->periode} == sys_days{m});
      c.parties.push_back({exportee ? "CNSS exportée" : "CNSS non exportée",
                           url("paie.edi_cnss", {{"annee", std::to_string(static_cast<int>(m.year()))},
                                                 {"mois", std::to_string(static_cast<unsigned>(m.month()))}})});
    }
  }

  void facturation() const {
    if (!r.facturation) return;
    const bool voit = permis("facturation.factures");
    if (r.factures_a_verifier > 0)
      l.motifs.push_back(voit ? std::to_string(r.factures_a_verifier) +
                                    (r.factures_a_verifier > 1 ? " ventes à vérifier" : " vente à vérifier")
                              : "Des ventes à vérifier à la DGI");
    if (r.cloture_mois && r.cloture_ecarts > 0)
      l.motifs.push_back("Clôture DGI " + du_mois_court(*r.cloture_mois) +
                         (voit ? " : " + std::to_string(r.cloture_ecarts) + " écart(s)" : " : des écarts à régler"));
    if (!voit) return;
    auto& c = l.cellules[COL_FACTURATION];
    const auto attentes = url("facturation.liste_factures");
    // The oldest sale to check opens itself: it is the one to settle first.
    if (r.factures_a_verifier > 0)
      c.parties.push_back({std::to_string(r.factures_a_verifier) + " à vérifier",
                           r.facture_a_verifier_id
                               ? url("facturation.voir_facture", {{"facture_id", std::to_string(*r.facture_a_verifier_id)}})
                               : attentes,
                           true});
    if (r.ventes_sans_ecriture > 0)
      c.parties.push_back({std::to_string(r.ventes_sans_ecriture) + " vente(s) sans écriture", attentes});
    if (r.cloture_mois) {
      const auto m = *r.cloture_mois;
      c.parties.push_back({nom_mois(m) + (r.cloture_ecarts > 0 ? " : " + std::to_string(r.cloture_ecarts) + " écart(s)"
                                                                : " : sans écart"),
                           url("facturation.cloture_dgi", {{"annee", std::to_string(static_cast<int>(m.year()))},
                                                           {"mois", std::to_string(static_cast<unsigned>(m.month()))}}),
                           r.cloture_ecarts > 0});
    }
    c.tri = nombre_tri(r.factures_a_verifier + r.ventes_sans_ecriture + r.cloture_ecarts);
  }

  static std::string du_mois_court(Jour m) { return "de " + mois_court(m); }

  // The cabinet's own dates: how many are late and the next one.
  void echeances() const {
    std::vector<Echeance> propres;
    for (const auto* e : s.echeances) {
      Echeance x;
      x.libelle = e->libelle;
      x.date = e->date_echeance;
      dater(x, today);
      propres.push_back(x);
    }
    std::sort(propres.begin(), propres.end(),
              [](const Echeance& a, const Echeance& b) { return sys_days{a.date} < sys_days{b.date}; });
    auto& c = l.cellules[COL_ECHEANCES];
    const auto page = url("production.echeances");
    std::size_t retard = 0;
    for (const auto& e : propres)
      if (e.en_retard) {
        ++retard;
        l.motifs.push_back(e.libelle + " : échéance du " + date_fr(e.date) + " dépassée");
      }
    if (retard > 0) c.parties.push_back({std::to_string(retard) + " en retard", page, true});
    for (const auto& e : propres)
      if (!e.en_retard) {
        c.parties.push_back({e.libelle + " au " + date_courte(e.date), page});
        break;
      }
    if (propres.empty()) c.parties.push_back({"Aucune", page});
    else c.tri = iso(propres.front().date);
    l.echeances.insert(l.echeances.end(), propres.begin(), propres.end());
  }

  Jour today;
  std::vector<TvaModifiee> modifiees;  // the filed VAT months changed since, from the summary
  bool suivie_tva = true;
};

}  // namespace

LigneTableau construire_ligne(const SourceLigne& s, int jour_tva, Jour aujourdhui, const Liens& liens) {
  LigneTableau l;
  l.societe_id = s.societe_id;
  l.nom = s.nom;
  l.cellules.resize(NB_COLONNES);
  const std::string sid = std::to_string(s.societe_id);
  const auto url = [&](const std::string& endpoint, std::map<std::string, std::string> v = {}) {
    v["societe_id"] = sid;
    return liens.url(endpoint, v);
  };
  const auto permis = [&](const std::string& module) { return module.empty() || liens.peut_voir(s.societe_id, module); };
  l.cellules[COL_SOCIETE] = {{{s.nom, url("societes.voir_societe")}}, s.nom};
  const TableauProduction* r = s.resume;
  if (!r) {
    l.cellules[COL_SAISIE].parties.push_back({"Pas encore calculé", ""});
    return l;
  }
  if (permis("tenue.ecritures") && r->derniere_saisie_le) {
    std::string t = jour_de(*r->derniere_saisie_le);
    if (!s.saisie_par.empty()) t += " par " + s.saisie_par;
    l.cellules[COL_SAISIE] = {{{t, url("saisie.ecritures")}}, iso(year_month_day{floor<days>(*r->derniere_saisie_le)})};
  }
  if (permis("tenue.saisie")) {
    const auto v = url("validation.validation");
    if (r->brouillards > 0)
      l.cellules[COL_BROUILLARDS] = {{{std::to_string(r->brouillards) + (r->brouillards > 1 ? " brouillards" : " brouillard") +
                                           (r->brouillard_plus_ancien ? " depuis le " + date_fr(*r->brouillard_plus_ancien) : ""),
                                       v}},
                                     nombre_tri(r->brouillards)};
    else l.cellules[COL_BROUILLARDS] = {{{"Aucun", v}}, nombre_tri(0)};
    if (r->valide_jusqu_au) l.cellules[COL_VALIDE] = {{{date_fr(*r->valide_jusqu_au), v}}, iso(r->valide_jusqu_au)};
    else l.cellules[COL_VALIDE] = {{{"Rien de validé", v}}, ""};
  }
  if (r->verrouille_jusqu_au)
    l.cellules[COL_VERROUILLE] = {{{nom_mois(*r->verrouille_jusqu_au), url("periodes.liste")}}, iso(r->verrouille_jusqu_au)};
  else l.cellules[COL_VERROUILLE] = {{{"Aucun mois", url("periodes.liste")}}, ""};
  if (permis("cloture.rapprochement")) {
    int64_t non_pointees = 0;
    std::string plus_ancien_rapproche;
    for (const auto* j : s.journaux) {
      l.cellules[COL_RAPPROCHEMENT].parties.push_back(
          {j->code + " : " + (j->rapproche_jusqu_au ? "au " + date_fr(*j->rapproche_jusqu_au) : "jamais rapproché"),
           url("rapprochement.rapprochement", {{"journal_id", std::to_string(j->journal_id)}})});
      const auto d = iso(j->rapproche_jusqu_au);
      if (plus_ancien_rapproche.empty() || d < plus_ancien_rapproche) plus_ancien_rapproche = d.empty() ? "0" : d;
      if (j->non_pointees > 0) {
        non_pointees += j->non_pointees;
        l.cellules[COL_RELEVES].parties.push_back(
            {j->code + " : " + std::to_string(j->non_pointees) + " depuis le " +
                 (j->non_pointee_plus_ancienne ? date_fr(*j->non_pointee_plus_ancienne) : std::string("?")),
             j->releve_id ? url("releves.releve", {{"releve_id", std::to_string(*j->releve_id)}})
                          : url("rapprochement.rapprochement", {{"journal_id", std::to_string(j->journal_id)}})});
      }
    }
    l.cellules[COL_RAPPROCHEMENT].tri = plus_ancien_rapproche;
    l.cellules[COL_RELEVES].tri = nombre_tri(non_pointees);
  }
  // Each return's periods filed one by one: a month locked, or a later month filed, files none.
  const auto suivis = suivre(*r, s.reglages, s.depots, jour_tva, aujourdhui);
  const Construction k{s, *r, liens, l, aujourdhui, lire_tva_modifiee(r->tva_modifiee), suivis.front().calendrier.suivie};
  k.tva(suivis.front());
  k.motifs_tva_modifiee();
  k.declarations(suivis);
  k.paie(suivis);
  // The returns late name themselves whatever the viewer's modules: no figure is in them.
  for (const auto& v : suivis)
    for (const auto& e : v.dues)
      if (e.en_retard) l.motifs.push_back(e.libelle + " " + std::string(v.calendrier.def->non_fait));
  k.facturation();
  if (r->non_repris) {
    if (permis("edition.etat_bilan"))
      l.cellules[COL_NON_REPRIS] = {{{*r->non_repris == 0 ? "Aucun" : std::to_string(*r->non_repris) + " compte(s)",
                                      url("etats.bilan"), *r->non_repris > 0}},
                                    nombre_tri(*r->non_repris)};
    if (*r->non_repris > 0)
      l.motifs.push_back(permis("edition.etat_bilan") ? std::to_string(*r->non_repris) + " compte(s) non repris dans les états"
                                                      : "Des comptes non repris dans les états");
  }
  if (r->exercice_code) {
    std::string t = *r->exercice_code + (r->exercice_cloture ? " clos" : " ouvert");
    if (r->exercice_fin) t += ", clôture le " + date_fr(*r->exercice_fin);
    if (r->precedent_cloture) t += *r->precedent_cloture ? " ; précédent clos" : " ; précédent non clos";
    l.cellules[COL_EXERCICE] = {{{t, url("societes.voir_societe"), r->precedent_cloture == false}}, iso(r->exercice_fin)};
    if (r->precedent_cloture == false) l.motifs.push_back("Exercice précédent non clos");
  }
  for (const auto& v : suivis) l.echeances.insert(l.echeances.end(), v.dues.begin(), v.dues.end());
  k.echeances();
  // What is late counts whatever the viewer's modules: the filters follow the société's calendar.
  for (const auto& e : l.echeances) {
    l.en_retard = l.en_retard || e.en_retard;
    l.cette_semaine = l.cette_semaine || e.cette_semaine;
  }
  if (k.suivie_tva)
    for (const auto& m : k.modifiees) l.en_retard = l.en_retard || Construction::a_corriger(m);
  return l;
}

void filtrer_et_trier(std::vector<LigneTableau>& lignes, Filtre filtre, std::size_t colonne, bool descendant) {
  std::erase_if(lignes, [filtre](const LigneTableau& l) {
    return (filtre == Filtre::EnRetard && !l.en_retard) || (filtre == Filtre::CetteSemaine && !l.cette_semaine);
  });
  if (colonne >= NB_COLONNES) colonne = 0;
  std::stable_sort(lignes.begin(), lignes.end(), [&](const LigneTableau& a, const LigneTableau& b) {
    const auto& x = a.cellules[colonne].tri;
    const auto& y = b.cellules[colonne].tri;
    if (x != y) return descendant ? x > y : x < y;
    if (a.nom != b.nom) return a.nom < b.nom;
    return a.societe_id < b.societe_id;
  });
}

std::string texte_cellule(const Cellule& c) {
  std::string r;
  for (const auto& p : c.parties) r += (r.empty() ? "" : " ; ") + p.texte;
  return r;
}

}  // namespace sorvane::production
