#include "app/paie/exports.hpp"

#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "app/excel/classeur.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/stockage.hpp"

namespace sorvane::paie {

using namespace std::chrono;

namespace {
std::string date_courte(year_month_day d) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u/%02u/%02d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()) % 100);
  return t;
}
Decimal m(const std::optional<Montant>& v) { return Decimal::depuis_montant(v.value_or(Montant{})); }

// The ITS base of a validated payslip, as its recap shows it, from the figures it was validated with.
Decimal net_imposable(const BulletinPaie& b) {
  if (!b.totaux_valides) return Decimal();
  auto t = Json::parse(*b.totaux_valides, nullptr, false);
  if (!t.is_object() || !t.contains("recap") || !t["recap"].is_object()) return Decimal();
  return d(t["recap"].value("net_imposable", Json(0)));
}
// Every figure of a row into a totals row, so that on each of them gross − CNSS − ITS +
// adjustments gives the net, as on the payslips' rows.
void cumuler(LigneJournal& total, const LigneJournal& l) {
  total.heures += l.heures;
  total.brut += l.brut;
  total.cnss += l.cnss;
  total.net_imposable += l.net_imposable;
  total.its += l.its;
  total.ajustements += l.ajustements;
  total.net += l.net;
}
}  // namespace

std::vector<LigneJournal> lignes_journal_paie(const ParSalarie& par_salarie) {
  std::vector<LigneJournal> r;
  LigneJournal total;
  total.genre = LigneJournal::Genre::total;
  total.nom = "TOTAL GÉNÉRAL";
  for (const auto& [s, bulletins] : par_salarie) {
    LigneJournal sous;
    sous.genre = LigneJournal::Genre::sous_total;
    sous.nom = "Sous-total " + s.nom_complet();
    for (const auto& x : bulletins) {
      const auto& b = x.bulletin;
      LigneJournal l;
      l.matricule = s.matricule.value_or("");
      l.nom = s.nom_complet();
      l.periode = date_courte(b.periode_debut) + "–" + date_courte(b.periode_fin);
      // The hours paid: a line withheld takes its hours back, so that leave taken (withheld, then
      // paid as leave pay) counts once, inside the base hours.
      for (const auto& lp : x.lignes)
        if (lp.quantite && !lp.est_complementaire.value_or(false)) {
          const Decimal q = d(lp.quantite);
          l.heures += lp.sens == "retenue" ? -q : q;
        }
      l.brut = m(b.salaire_brut);
      l.cnss = m(b.total_cotisations_salariales);
      l.net_imposable = net_imposable(b);
      l.its = m(b.total_its);
      l.net = m(b.net_paye);
      l.ajustements = l.net - m(b.net_avant_impot) + l.its;
      cumuler(sous, l);
      r.push_back(std::move(l));
    }
    cumuler(total, sous);
    r.push_back(std::move(sous));
  }
  r.push_back(std::move(total));
  return r;
}

ParSalarie bulletins_valides_par_salarie(db::Connexion& c, const db::Portee& p, year_month_day debut, year_month_day fin) {
  ParSalarie r;
  std::map<int64_t, std::size_t> rang;
  auto bulletins = db::lister<BulletinPaie>(c, p, "statut = ? AND periode_debut >= ? AND periode_fin <= ?",
                                            {"valide", debut, fin}, "salarie_id, periode_debut");
  // Every line of these payslips in one query, rather than one query per payslip.
  std::map<int64_t, std::vector<LignePaie>> lignes;
  if (!bulletins.empty())
    for (auto& l : db::lister<LignePaie>(c, p,
                                         "bulletin_id IN (SELECT id FROM bulletins_paie WHERE societe_id = ? AND "
                                         "statut = ? AND periode_debut >= ? AND periode_fin <= ?)",
                                         {*p.societe_id(), "valide", debut, fin}, "bulletin_id, ordre, id"))
      lignes[l.bulletin_id].push_back(std::move(l));
  for (auto& b : bulletins) {
    auto l = lignes.find(b.id);
    // A payslip validated before its figures were kept reads them as posted.
    if (!b.totaux_valides)
      b.totaux_valides =
          figures_reconstituees(c, p, b, l == lignes.end() ? std::vector<LignePaie>{} : l->second).dump();
    auto it = rang.find(b.salarie_id);
    if (it == rang.end()) {
      auto s = db::charger<Salarie>(c, p, b.salarie_id);
      if (!s) continue;
      it = rang.emplace(b.salarie_id, r.size()).first;
      r.push_back({*s, {}});
    }
    r[it->second].second.push_back({std::move(b), l == lignes.end() ? std::vector<LignePaie>{} : std::move(l->second)});
  }
  return r;
}

std::string couleur_accent_hex(const std::optional<std::string>& couleur) {
  if (couleur && couleur->size() == 7 && (*couleur)[0] == '#' &&
      std::all_of(couleur->begin() + 1, couleur->end(), [](unsigned char ch) { return std::isxdigit(ch); })) {
    std::string h = couleur->substr(1);
    for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return h;
  }
  return "0D9488";
}

std::string fmt_paie(double valeur) {
  // The double comes from an amount in centimes: its nearest centime is that amount.
  auto c = static_cast<long long>(std::llround(valeur * 100));
  long long a = c < 0 ? -c : c;
  std::string t = std::to_string(a / 100), r;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i > 0 && (t.size() - i) % 3 == 0) r += ' ';
    r += t[i];
  }
  if (a % 100 != 0) {
    char dec[4];
    std::snprintf(dec, sizeof dec, "%02lld", a % 100);
    r += ',';
    r += dec;
  }
  return c < 0 ? "-" + r : r;
}

DetailCotisations detail_cotisations(db::Connexion& c, const db::Portee& p, const ParSalarie& par_salarie) {
  auto r = resolveur(c, p);
  Decimal base, cnss_sal, cnss_pat, vps, allegements, base_its, its;
  std::optional<double> taux_sal, taux_pat, taux_vps;
  std::set<int64_t> salaries;
  auto nombre = [](const nlohmann::json& j, const char* k) -> std::optional<double> {
    if (!j.is_object() || !j.contains(k) || !j[k].is_number()) return std::nullopt;
    return j[k].get<double>();
  };
  for (const auto& [s, bulletins] : par_salarie)
    for (auto x : bulletins) {
      auto t = figures_bulletin(c, p, x.bulletin, x.lignes, r);
      base += d(t["assiette_cnss"]);
      cnss_sal += d(t["cnss_salarial"]);
      cnss_pat += d(t["cnss_patronal"]);
      vps += d(t["risques_pro"]);
      allegements += d(t["allegement_total"]);
      base_its += m(x.bulletin.salaire_brut);
      its += m(x.bulletin.total_its);
      salaries.insert(x.bulletin.salarie_id);
      // The rates the last payslip was computed with (kept with a validated one's figures).
      taux_sal = nombre(t, "taux_cnss_salarial");
      taux_pat = nombre(t, "taux_cnss_patronal");
      taux_vps = nombre(t, "taux_risques_pro");
    }
  DetailCotisations dc;
  int n = static_cast<int>(salaries.size());
  std::string rp = "Versement patronal sur salaires (VPS)";
  if (!allegements.est_zero()) rp += " -- net de " + fmt_paie(allegements.en_double()) + " F d'allégements";
  dc.lignes.push_back({"CNSS-SAL/PAT", "Cotisation sécurité sociale (retraite-maladies-accident de travail)", n, base,
                       cnss_sal, base, cnss_pat, taux_sal, taux_pat});
  dc.lignes.push_back({"RP", rp, n, std::nullopt, std::nullopt, base, vps, std::nullopt, taux_vps});
  dc.lignes.push_back({"ITS", "Impôt sur le revenu prélevé à la source (ITS)", n, base_its, its, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt});
  dc.total_salarial = cnss_sal + its;
  dc.total_patronal = cnss_pat + vps;
  return dc;
}

std::string excel_journal_paie(const ParSalarie& par_salarie, const Societe* societe) {
  excel::Classeur classeur;
  auto& f = classeur.ajouter_feuille("Journal de paie");
  std::string accent = couleur_accent_hex(societe ? societe->couleur_bulletin : std::nullopt);
  int ligne = 1;
  if (societe) {
    f.ecrire(1, 1, societe->raison_sociale);
    f.ecrire(2, 1, societe->adresse.value_or(""));
    ligne = 4;
  }
  excel::Format entete;
  entete.remplissage = accent;
  entete.police.gras = true;
  entete.police.couleur = "FFFFFF";
  excel::Format gris;
  gris.remplissage = "EDF2F7";
  const std::vector<std::string> titres{"Matricule", "Nom", "Période", "Heures", "Brut", "CNSS salariale",
                                        "Net imposable", "ITS", "Ajustements", "Net à payer"};
  for (std::size_t i = 0; i < titres.size(); ++i) f.ecrire(ligne, static_cast<int>(i) + 1, titres[i], entete);
  for (const auto& l : lignes_journal_paie(par_salarie)) {
    ++ligne;
    bool bulletin = l.genre == LigneJournal::Genre::bulletin;
    std::vector<excel::Valeur> v{bulletin ? l.matricule : std::string(), l.nom, l.periode, l.heures.en_double(),
                                 l.brut.en_double(), l.cnss.en_double(), l.net_imposable.en_double(),
                                 l.its.en_double(), l.ajustements.en_double(), l.net.en_double()};
    for (std::size_t i = 0; i < v.size(); ++i) {
      int col = static_cast<int>(i) + 1;
      if (l.genre == LigneJournal::Genre::total)
        f.ecrire(ligne, col, v[i], entete);
      else if (l.genre == LigneJournal::Genre::sous_total)
        f.ecrire(ligne, col, v[i], gris);
      else
        f.ecrire(ligne, col, v[i]);
    }
  }
  const double largeurs[] = {12, 26, 16, 10, 14, 14, 14, 12, 12, 14};
  for (int i = 0; i < 10; ++i) f.largeurs[i + 1] = largeurs[i];
  for (int r = 1; r <= ligne; ++r) {
    auto fmt = f.format(r, 2);
    fmt.retour_ligne = true;
    fmt.align_v = excel::AlignV::haut;
    f.definir_format(r, 2, fmt);
  }
  return classeur.enregistrer();
}

}  // namespace sorvane::paie
