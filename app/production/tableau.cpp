#include "app/production/tableau.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/comptabilite/exercices.hpp"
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

std::string mois_minuscule(Jour m) {
  auto t = nom_mois(m);
  t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

// The sentences of what is late: the VAT months as one span, each due date of the cabinet's, the
// sales the DGI has still to confirm.
std::vector<std::string> motifs_de(const std::vector<Echeance>& tva, const std::vector<Echeance>& echeances,
                                   const TableauProduction& r) {
  std::vector<std::string> m;
  std::vector<Jour> mois;
  for (const auto& e : tva)
    if (e.en_retard && e.mois) mois.push_back(*e.mois);
  if (mois.size() == 1) m.push_back("TVA de " + mois_minuscule(mois.front()) + " non déposée");
  else if (mois.size() > 1)
    m.push_back("TVA de " + mois_minuscule(mois.front()) + " à " + mois_minuscule(mois.back()) + " non déposée (" +
                std::to_string(mois.size()) + " mois)");
  for (const auto& e : echeances)
    if (e.en_retard) m.push_back(e.libelle + " : échéance du " + date_fr(e.date) + " passée");
  if (r.facturation && r.factures_a_verifier > 0)
    m.push_back(std::to_string(r.factures_a_verifier) +
                (r.factures_a_verifier > 1 ? " ventes à vérifier à la DGI" : " vente à vérifier à la DGI"));
  return m;
}

std::string jour_de(const Horodatage& h) { return date_fr(year_month_day{floor<days>(h)}); }

}  // namespace

void dater(Echeance& e, Jour aujourdhui) {
  e.en_retard = sys_days{e.date} < sys_days{aujourdhui};
  e.cette_semaine = !e.en_retard && sys_days{e.date} <= sys_days{aujourdhui} + days{6};
}

std::vector<Echeance> echeances_tva(std::optional<Jour> fait, std::optional<Jour> debut, Jour aujourdhui, int jour) {
  std::vector<Echeance> r;
  year_month m;
  if (fait) m = year_month{fait->year(), fait->month()} + months{1};
  else if (debut) m = year_month{debut->year(), debut->month()};
  else return r;
  const year_month courant{aujourdhui.year(), aujourdhui.month()};
  // Only the last 36 months due: an older gap is one the cabinet already knows of.
  if (courant - m > months{36}) m = courant - months{36};
  jour = std::clamp(jour, 1, 31);
  for (; m < courant; m += months{1}) {
    const year_month suivant = m + months{1};
    const auto dernier = year_month_day_last{suivant.year(), month_day_last{suivant.month()}}.day();
    Echeance e;
    e.tva = true;
    e.mois = m.year() / m.month() / day{1};
    e.libelle = "TVA " + nom_mois(*e.mois);
    e.date = suivant.year() / suivant.month() / std::min(day{static_cast<unsigned>(jour)}, dernier);
    dater(e, aujourdhui);
    r.push_back(std::move(e));
  }
  return r;
}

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
  l.cellules[0] = {{{s.nom, url("societes.voir_societe")}}, s.nom};
  const TableauProduction* r = s.resume;
  if (!r) {
    l.cellules[1].parties.push_back({"Pas encore calculé", ""});
    return l;
  }
  if (permis("tenue.ecritures") && r->derniere_saisie_le) {
    std::string t = jour_de(*r->derniere_saisie_le);
    if (!s.saisie_par.empty()) t += " par " + s.saisie_par;
    l.cellules[1] = {{{t, url("saisie.ecritures")}}, iso(year_month_day{floor<days>(*r->derniere_saisie_le)})};
  }
  if (permis("tenue.saisie")) {
    const auto v = url("validation.validation");
    if (r->brouillards > 0)
      l.cellules[2] = {{{std::to_string(r->brouillards) + (r->brouillards > 1 ? " brouillards" : " brouillard") +
                             (r->brouillard_plus_ancien ? " depuis le " + date_fr(*r->brouillard_plus_ancien) : ""),
                         v}},
                       nombre_tri(r->brouillards)};
    else l.cellules[2] = {{{"Aucun", v}}, nombre_tri(0)};
    if (r->valide_jusqu_au) l.cellules[3] = {{{date_fr(*r->valide_jusqu_au), v}}, iso(r->valide_jusqu_au)};
    else l.cellules[3] = {{{"Rien de validé", v}}, ""};
  }
  if (r->verrouille_jusqu_au)
    l.cellules[4] = {{{nom_mois(*r->verrouille_jusqu_au), url("periodes.liste")}}, iso(r->verrouille_jusqu_au)};
  else l.cellules[4] = {{{"Aucun mois", url("periodes.liste")}}, ""};
  if (permis("cloture.rapprochement")) {
    int64_t non_pointees = 0;
    std::string plus_ancien_rapproche;
    for (const auto* j : s.journaux) {
      l.cellules[5].parties.push_back(
          {j->code + " : " + (j->rapproche_jusqu_au ? "au " + date_fr(*j->rapproche_jusqu_au) : "jamais rapproché"),
           url("rapprochement.rapprochement", {{"journal_id", std::to_string(j->journal_id)}})});
      const auto d = iso(j->rapproche_jusqu_au);
      if (plus_ancien_rapproche.empty() || d < plus_ancien_rapproche) plus_ancien_rapproche = d.empty() ? "0" : d;
      if (j->non_pointees > 0) {
        non_pointees += j->non_pointees;
        l.cellules[6].parties.push_back(
            {j->code + " : " + std::to_string(j->non_pointees) + " depuis le " +
                 (j->non_pointee_plus_ancienne ? date_fr(*j->non_pointee_plus_ancienne) : std::string("?")),
             j->releve_id ? url("releves.releve", {{"releve_id", std::to_string(*j->releve_id)}})
                          : url("rapprochement.rapprochement", {{"journal_id", std::to_string(j->journal_id)}})});
      }
    }
    l.cellules[5].tri = plus_ancien_rapproche;
    l.cellules[6].tri = nombre_tri(non_pointees);
  }
  // VAT: the later of the last month exported and the last month locked counts as filed.
  std::optional<Jour> fait = r->tva_exportee;
  if (r->verrouille_jusqu_au && (!fait || sys_days{*r->verrouille_jusqu_au} > sys_days{*fait})) fait = r->verrouille_jusqu_au;
  auto tva = echeances_tva(fait, r->exercice_debut, aujourdhui, r->jour_tva.value_or(jour_tva));
  if (permis("edition.declarations")) {
    auto& c = l.cellules[7];
    const auto aide = [&](Jour m) {
      return url("declarations.index", {{"type", "tva_deductible"},
                                        {"annee", std::to_string(static_cast<int>(m.year()))},
                                        {"mois", std::to_string(static_cast<unsigned>(m.month()))}});
    };
    if (fait) c.parties.push_back({"Déposée : " + nom_mois(*fait), aide(*fait)});
    // The oldest months due, then how many more: a long gap stays one cell high.
    constexpr std::size_t MONTRES = 3;
    for (std::size_t i = 0; i < tva.size() && i < MONTRES; ++i)
      c.parties.push_back(
          {nom_mois(*tva[i].mois) + " à déposer avant le " + date_fr(tva[i].date), aide(*tva[i].mois), tva[i].en_retard});
    if (tva.size() > MONTRES)
      c.parties.push_back({"et " + std::to_string(tva.size() - MONTRES) + " mois de plus, jusqu'à " +
                               nom_mois(*tva.back().mois),
                           aide(*tva.back().mois), tva.back().en_retard});
    if (c.parties.empty()) c.parties.push_back({"Rien à déposer", url("declarations.index")});
    c.tri = tva.empty() ? "9999" : iso(tva.front().date);
  }
  if (r->facturation && permis("facturation.factures")) {
    auto& c = l.cellules[8];
    const auto attentes = url("facturation.liste_factures");
    if (r->factures_a_verifier > 0)
      c.parties.push_back({std::to_string(r->factures_a_verifier) + " à vérifier", attentes, true});
    if (r->ventes_sans_ecriture > 0)
      c.parties.push_back({std::to_string(r->ventes_sans_ecriture) + " vente(s) sans écriture", attentes});
    if (r->cloture_mois) {
      const auto m = *r->cloture_mois;
      c.parties.push_back({nom_mois(m) + (r->cloture_ecarts > 0 ? " : " + std::to_string(r->cloture_ecarts) + " écart(s)"
                                                                : " : sans écart"),
                           url("facturation.cloture_dgi", {{"annee", std::to_string(static_cast<int>(m.year()))},
                                                           {"mois", std::to_string(static_cast<unsigned>(m.month()))}}),
                           r->cloture_ecarts > 0});
    }
    c.tri = nombre_tri(r->factures_a_verifier + r->ventes_sans_ecriture + r->cloture_ecarts);
  }
  if (r->non_repris && permis("edition.etat_bilan"))
    l.cellules[9] = {{{*r->non_repris == 0 ? "Aucun" : std::to_string(*r->non_repris) + " compte(s)", url("etats.bilan"),
                       *r->non_repris > 0}},
                     nombre_tri(*r->non_repris)};
  if (r->exercice_code) {
    std::string t = *r->exercice_code + (r->exercice_cloture ? " clos" : " ouvert");
    if (r->exercice_fin) t += ", clôture le " + date_fr(*r->exercice_fin);
    if (r->precedent_cloture) t += *r->precedent_cloture ? " ; précédent clos" : " ; précédent non clos";
    l.cellules[10] = {{{t, url("societes.voir_societe"), r->precedent_cloture == false}}, iso(r->exercice_fin)};
  }
  for (const auto* e : s.echeances) {
    Echeance x;
    x.libelle = e->libelle;
    x.date = e->date_echeance;
    dater(x, aujourdhui);
    l.echeances.push_back(x);
  }
  std::sort(l.echeances.begin(), l.echeances.end(),
            [](const Echeance& a, const Echeance& b) { return sys_days{a.date} < sys_days{b.date}; });
  for (const auto& e : l.echeances)
    l.cellules[11].parties.push_back({e.libelle + " : " + date_fr(e.date), url("production.echeances"), e.en_retard});
  if (!l.echeances.empty()) l.cellules[11].tri = iso(l.echeances.front().date);
  else l.cellules[11].parties.push_back({"Aucune", url("production.echeances")});
  // What is late counts whatever the viewer's modules: the filters follow the société's calendar.
  for (const auto* v : {&tva, &l.echeances})
    for (const auto& e : *v) {
      l.en_retard = l.en_retard || e.en_retard;
      l.cette_semaine = l.cette_semaine || e.cette_semaine;
    }
  l.motifs = motifs_de(tva, l.echeances, *r);
  l.echeances.insert(l.echeances.begin(), tva.begin(), tva.end());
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
