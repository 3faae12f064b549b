#include "app/comptabilite/tableau_societe.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/socle/constants.hpp"
#include "app/societes/registre.hpp"

namespace sorvane {

using namespace std::chrono;

const std::array<std::string_view, 10> PALETTE_TRESORERIE{"#3182ce", "#38a169", "#d69e2e", "#e53e3e", "#805ad5",
                                                          "#dd6b20", "#0987a0", "#d53f8c", "#718096", "#2f855a"};

std::vector<std::pair<int, unsigned>> mois_de_exercice(const Exercice& exercice) {
  std::vector<std::pair<int, unsigned>> mois;
  int a = static_cast<int>(exercice.date_debut.year());
  unsigned m = static_cast<unsigned>(exercice.date_debut.month());
  const int a_fin = static_cast<int>(exercice.date_fin.year());
  const unsigned m_fin = static_cast<unsigned>(exercice.date_fin.month());
  while (a < a_fin || (a == a_fin && m <= m_fin)) {
    mois.emplace_back(a, m);
    if (++m == 13) {
      m = 1;
      ++a;
    }
  }
  return mois;
}

GrilleTaches build_taches(db::Connexion& c, const Societe& societe, const Exercice& exercice) {
  const auto mois = mois_de_exercice(exercice);
  std::map<std::pair<int, unsigned>, std::size_t> position;
  for (std::size_t i = 0; i < mois.size(); ++i) position[mois[i]] = i;

  // Journals in byte order of their code on both databases.
  auto journaux = db::lister<Journal>(c, db::Portee::societe(societe.id));
  std::sort(journaux.begin(), journaux.end(), [](const Journal& a, const Journal& b) { return a.code < b.code; });
  std::unordered_map<int64_t, std::vector<int64_t>> comptes;
  for (const auto& j : journaux) comptes[j.id].assign(mois.size(), 0);

  // The entries counted per journal and day by the triggers: the cost follows journals × days,
  // not the entries.
  for (const auto& l : c.lignes("SELECT journal_id, date_ecriture, nb_ecritures FROM ecritures_journalieres WHERE "
                                "societe_id = ? AND exercice_id = ?",
                                {societe.id, exercice.id})) {
    auto it = comptes.find(l[0].comme<int64_t>());
    if (it == comptes.end()) continue;
    auto d = l[1].comme<year_month_day>();
    auto p = position.find({static_cast<int>(d.year()), static_cast<unsigned>(d.month())});
    if (p == position.end()) continue;
    it->second[p->second] += l[2].comme<int64_t>();
  }

  auto ligne = [](std::string label, const std::vector<int64_t>& parmois) {
    LigneTaches r{std::move(label), 0, parmois};
    for (auto n : parmois) r.total += n;
    return r;
  };
  GrilleTaches g;
  std::vector<int64_t> totaux(mois.size(), 0);
  for (const auto& j : journaux) {
    const auto& parmois = comptes[j.id];
    for (std::size_t i = 0; i < mois.size(); ++i) totaux[i] += parmois[i];
    auto r = ligne(j.code, parmois);
    if (r.total > 0) g.journaux.push_back(std::move(r));
  }
  g.ecriture = ligne("", totaux);
  for (const auto& [a, m] : mois) g.mois_labels.emplace_back(registre::MOIS_FR[m]);
  return g;
}

// The tenths left once each share is rounded down go to the largest remainders (the first of
// equal ones), so that the shares add up to exactly 1000.
std::vector<int64_t> parts_en_dixiemes(const std::vector<Montant>& soldes) {
  std::vector<int64_t> parts(soldes.size(), 0);
  __int128 base = 0;
  for (const auto& m : soldes)
    if (m > Montant{}) base += m.centimes();
  if (base == 0) return parts;
  std::vector<std::pair<__int128, std::size_t>> restes;
  int64_t donnes = 0;
  for (std::size_t i = 0; i < soldes.size(); ++i) {
    if (soldes[i] <= Montant{}) continue;
    const __int128 n = static_cast<__int128>(soldes[i].centimes()) * 1000;
    parts[i] = static_cast<int64_t>(n / base);
    donnes += parts[i];
    restes.emplace_back(n % base, i);
  }
  std::stable_sort(restes.begin(), restes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; donnes < 1000 && k < restes.size(); ++k, ++donnes) ++parts[restes[k].second];
  return parts;
}

namespace {

// Each account's lines of the year's entries (every date, every journal): the monthly movements
// of the year (at most twelve rows per account and journal), less the entries of the older
// simple form that they also hold, from their own monthly sums. Debit minus credit.
std::map<int64_t, Montant> mouvements_des_lignes(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                                 const std::vector<MouvementMoisCompte>& mois) {
  std::map<int64_t, Montant> r;
  auto montant = [](const db::Valeur& v) { return v.comme<std::optional<Montant>>().value_or(Montant{}); };
  for (const auto& m : mois) r[m.compte_id] += m.debit - m.credit;
  for (const auto& l : c.lignes("SELECT compte_id, SUM(debit), SUM(credit) FROM mouvements_simples "
                                "WHERE societe_id = ? AND exercice_id = ? GROUP BY compte_id",
                                {societe_id, exercice_id}))
    r[l[0].comme<int64_t>()] -= montant(l[1]) - montant(l[2]);
  return r;
}

// The accounts of the net cash (PREFIXES_TRESORERIE_NETTE) that the year's entries move (its
// entries as booked, `exercice_id`, whatever their date and journal, both entry forms), with
// their balance, summed from the year's months (`mois`), and the latest day of their movements:
// for each such account of the chart, the last key of its year in the daily movements' index of
// the accounts, found without reading its other days.
struct SoldeTresorerie {
  int64_t compte_id = 0;
  Montant solde;
  year_month_day derniere{};
};
std::vector<SoldeTresorerie> soldes_tresorerie(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                               const std::vector<MouvementMoisCompte>& mois) {
  std::string prefixes;
  db::Params params{exercice_id, societe_id};
  for (std::string_view p : PREFIXES_TRESORERIE_NETTE) {
    prefixes += prefixes.empty() ? "c.numero LIKE ?" : " OR c.numero LIKE ?";
    params.emplace_back(std::string(p) + "%");
  }
  std::unordered_map<int64_t, Montant> soldes;
  for (const auto& m : mois) soldes[m.compte_id] += m.debit - m.credit;
  std::vector<SoldeTresorerie> r;
  for (const auto& l : c.lignes("SELECT c.id, (SELECT MAX(m.date_mouvement) FROM mouvements_journaliers m WHERE "
                                "m.societe_id = c.societe_id AND m.compte_id = c.id AND m.exercice_id = ?) FROM comptes c "
                                "WHERE c.societe_id = ? AND (" + prefixes + ")",
                                params)) {
    const auto derniere = l[1].comme<std::optional<year_month_day>>();
    if (!derniere) continue;
    const auto id = l[0].comme<int64_t>();
    r.push_back({id, soldes[id], *derniere});
  }
  return r;
}

}  // namespace

std::optional<FinancesSociete> build_finances_dashboard(db::Connexion& c, const Societe& societe,
                                                        const std::optional<Exercice>& exercice,
                                                        const LecturesAnnee* lectures) {
  if (!exercice) return std::nullopt;
  FinancesSociete f;
  f.exercice = *exercice;
  std::optional<LecturesAnnee> lues;
  if (!lectures) lectures = &lues.emplace(lire_annee(c, societe.id, exercice->id));
  std::unordered_map<int64_t, const Compte*> comptes;
  for (const auto& compte : lectures->plan) comptes.emplace(compte.id, &compte);

  for (const auto& [compte_id, mouvement] : mouvements_des_lignes(c, societe.id, exercice->id, lectures->mois)) {
    auto it = comptes.find(compte_id);
    if (it == comptes.end()) continue;
    const Compte& compte = *it->second;
    const std::string cycle = compte.cycle.value_or("");
    if (compte.numero.starts_with("6")) f.total_charges += mouvement;
    else if (compte.numero.starts_with("7")) f.total_produits -= mouvement;
    if (cycle == "achats_fournisseurs" && compte.numero.starts_with("40")) f.solde_fournisseurs += mouvement;
    else if (cycle == "ventes_clients" && compte.numero.starts_with("41")) f.solde_clients += mouvement;
  }
  f.resultat_periode = f.total_produits - f.total_charges;

  // The treasury goes by account number, whatever review cycle an account was given: it is the
  // cash the balance sheet shows, so that the two figures always agree.
  struct Tresorerie {
    const Compte* compte;
    Montant solde;
    year_month_day derniere;
  };
  std::vector<Tresorerie> tresorerie;
  for (const auto& t : soldes_tresorerie(c, societe.id, exercice->id, lectures->mois)) {
    auto it = comptes.find(t.compte_id);
    if (it != comptes.end() && t.solde != Montant{}) tresorerie.push_back({it->second, t.solde, t.derniere});
  }
  std::sort(tresorerie.begin(), tresorerie.end(), [](const Tresorerie& a, const Tresorerie& b) {
    if (a.solde != b.solde) return a.solde > b.solde;
    return a.compte->numero < b.compte->numero;
  });
  std::vector<Montant> soldes;
  for (const auto& t : tresorerie) {
    f.total_tresorerie += t.solde;
    soldes.push_back(t.solde);
  }
  const auto parts = parts_en_dixiemes(soldes);
  for (std::size_t i = 0; i < tresorerie.size(); ++i) {
    const auto& t = tresorerie[i];
    CompteTresorerie r;
    r.numero = t.compte->numero;
    r.libelle = t.compte->libelle;
    r.solde = t.solde;
    r.derniere_date = t.derniere;
    r.part_dixiemes = parts[i];
    r.pourcentage = static_cast<double>(parts[i]) / 10.0;
    r.couleur = std::string(PALETTE_TRESORERIE[i % PALETTE_TRESORERIE.size()]);
    f.comptes_tresorerie.push_back(std::move(r));
  }
  return f;
}

}  // namespace sorvane
