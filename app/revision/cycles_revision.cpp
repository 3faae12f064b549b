/*
 * Places the accounts of a société in their review cycles and gathers the figures shown for them.
 * The central function first finds the years around the reference year, reads each year's balances
 * into a cache keyed by year, reads the review tables grouped by account, then filters the
 * accounts and files them by cycle. The cache may belong to the caller, which can fill it from
 * monthly totals or share it between several reference years. Threads and attachments are added by
 * a separate call, which must come after the cycles are built.
 */
#include "app/revision/cycles_revision.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/socle/constants.hpp"
#include "app/db/mapper.hpp"
#include "app/etats/tables.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::revision {

namespace {

// Shared by the readers of one account's records; the year is bound first, then the account.
constexpr const char* TRIPLET = "exercice_id = ? AND compte_id = ?";

db::Portee portee(int64_t societe_id) { return db::Portee::societe(societe_id); }

// SQL gives NULL for a SUM without any value, and it is read here as zero.
Montant somme(const db::Valeur& v) { return v.comme<std::optional<Montant>>().value_or(Montant{}); }

// One value per account of the société for a year, from a grouped query on a review table.
template <class T>
std::unordered_map<int64_t, T> par_compte(db::Connexion& c, const std::string& sql, int64_t societe_id,
                                          int64_t exercice_id, T (*lire)(const db::Valeur&)) {
  // The query must select the account id first and the value second, and take the société then the
  // year as parameters. An account without a row is absent from the map, so the caller chooses its
  // default.
  std::unordered_map<int64_t, T> r;
  for (const auto& l : c.lignes(sql, {societe_id, exercice_id})) r[l[0].comme<int64_t>()] = lire(l[1]);
  return r;
}

int64_t entier(const db::Valeur& v) { return v.comme<std::optional<int64_t>>().value_or(0); }
std::string texte(const db::Valeur& v) { return v.comme<std::optional<std::string>>().value_or("en_attente"); }

}  // namespace

// ------------------------------------------------------------------ prefix map

CartePrefixes construire_carte_prefixes() {
  CartePrefixes carte;
  for (const auto& cycle : CYCLES_REVISION)
    for (std::string_view prefixe : cycle.prefixes) carte.emplace_back(std::string(prefixe), std::string(cycle.cle));
  // Longest first makes the first match the most specific one: 60310000 meets a prefix "603"
  // before a prefix "60". Equal prefixes compare as equal, so only a stable sort keeps them in the
  // order of the cycles.
  std::stable_sort(carte.begin(), carte.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.first < b.first;
  });
  return carte;
}

const CartePrefixes& carte_prefixes() {
  static const CartePrefixes carte = construire_carte_prefixes();
  return carte;
}

std::optional<std::string> cycle_pour_compte(std::string_view numero) {
  for (const auto& [prefixe, cle] : carte_prefixes())
    if (numero.starts_with(prefixe)) return cle;
  return std::nullopt;
}

std::string libelle_statut(const std::string& statut) { return RevisionValidation::libelle_statut(statut); }

// ------------------------------------------------------------------ years and labels

ExercicesRevision exercices_revision(db::Connexion& c, int64_t societe_id, int64_t exercice_n_id) {
  ExercicesRevision r;
  // The reference year must be one of the société's own.
  const auto p = portee(societe_id);
  r.n = db::charger<Exercice>(c, p, exercice_n_id);
  if (!r.n) return r;
  // Only an open year can be N+1, whereas N-1 and N-2 are taken whether closed or not. The
  // comparison is strict: for a year ending on 31 December, a year starting on 1 January
  // qualifies.
  r.n1_future = db::premier<Exercice>(c, p, "date_debut > ? AND est_cloture = ?", {r.n->date_fin, false},
                                      "date_debut ASC, id ASC");
  r.n1 = db::premier<Exercice>(c, p, "date_fin < ?", {r.n->date_debut}, "date_debut DESC, id DESC");
  if (r.n1) r.n2 = db::premier<Exercice>(c, p, "date_fin < ?", {r.n1->date_debut}, "date_debut DESC, id DESC");
  return r;
}

LabelsReference labels_dynamiques_reference(db::Connexion& c, int64_t societe_id, int64_t ref_exercice_id) {
  LabelsReference r;
  r.tous_exercices = db::lister<Exercice>(c, portee(societe_id), {}, {}, "date_debut ASC, id ASC");
  auto it = std::find_if(r.tous_exercices.begin(), r.tous_exercices.end(),
                         [&](const Exercice& e) { return e.id == ref_exercice_id; });
  if (it == r.tous_exercices.end()) {
    // The list of years is still returned in full here; only the way of labelling changes.
    r.labels = get_labels_exercices(c, societe_id);
    return r;
  }
  const auto idx_ref = it - r.tous_exercices.begin();
  for (std::size_t i = 0; i < r.tous_exercices.size(); ++i) {
    // The subtraction is signed so that earlier years come out negative. With the reference at
    // index 3, index 1 gives -2 and the label "N-2", the minus sign coming from the number itself;
    // index 4 gives 1, and the plus has to be added.
    const auto decal = static_cast<long long>(i) - idx_ref;
    r.labels[r.tous_exercices[i].id] = decal == 0 ? "N" : decal < 0 ? "N" + std::to_string(decal)
                                                                    : "N+" + std::to_string(decal);
  }
  return r;
}

// ------------------------------------------------------------------ review records

std::string statut_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id) {
  return statut_revision(c, portee(societe_id), exercice_id, compte_id);
}

std::vector<RevisionJustif> justifs_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id) {
  return db::lister<RevisionJustif>(c, portee(societe_id), TRIPLET, {exercice_id, compte_id}, "id");
}

Montant total_justifs_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id) {
  return total_justifie(c, portee(societe_id), exercice_id, compte_id);
}

int64_t nb_commentaires_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id) {
  return db::compter<RevisionCommentaireMultiple>(c, portee(societe_id), TRIPLET, {exercice_id, compte_id});
}

std::vector<RevisionPieceJointe> pieces_jointes_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                                       int64_t compte_id) {
  return db::lister<RevisionPieceJointe>(c, portee(societe_id), TRIPLET, {exercice_id, compte_id}, "id");
}

std::vector<RevisionCommentaireMultiple> commentaires_compte(db::Connexion& c, int64_t societe_id,
                                                             int64_t exercice_id, int64_t compte_id) {
  return db::lister<RevisionCommentaireMultiple>(c, portee(societe_id), TRIPLET, {exercice_id, compte_id},
                                                 "created_at ASC, id ASC");
}

// ------------------------------------------------------------------ cycle data

const DonneesCycle* DonneesCycles::cycle(std::string_view cle) const {
  // The pointer returned points into `cycles` and holds only while that vector is left unchanged.
  // Null means that no account was kept for this cycle.
  for (const auto& d : cycles)
    if (d.cle == cle) return &d;
  return nullptr;
}

DonneesCycles construire_donnees_cycles(db::Connexion& c, int64_t societe_id, int64_t ref_exercice_id,
                                        std::string_view cycle_filtre, LecturesCycles* lectures) {
  DonneesCycles r;
  r.exercices = exercices_revision(c, societe_id, ref_exercice_id);
  const auto& ex = r.exercices;
  const auto p = portee(societe_id);

  // Each year in one grouped read over its period: its balances, and those of its entry lines
  // with the accounts they moved (a line within the period, even when the lines cancel out).
  LecturesCycles propres;
  // Without a cache from the caller a local one is used, so that the rest follows a single path.
  if (!lectures) lectures = &propres;
  // Stands for a year that does not exist. It is returned by reference, so it has to outlive the
  // references taken below.
  const LecturesCycles::Annee rien;
  auto annee = [&](const std::optional<Exercice>& e) -> const LecturesCycles::Annee& {
    if (!e) return rien;
    // A year already in the cache is used as it stands, without a query. References to one year
    // are held while others are inserted, which std::map allows because its elements do not move.
    auto [it, nouvelle] = lectures->annees.try_emplace(e->id);
    if (!nouvelle) return it->second;
    auto source = source_mouvements(societe_id, {{e->id, e->date_debut, e->date_fin}});
    for (const auto& l : c.lignes("SELECT compte_id, SUM(debit), SUM(credit), SUM(CASE WHEN nb_lignes > 0 THEN debit END), "
                                  "SUM(CASE WHEN nb_lignes > 0 THEN credit END), MAX(nb_lignes) FROM " + source.sql +
                                      " m GROUP BY compte_id",
                                  source.params)) {
      const auto id = l[0].comme<int64_t>();
      it->second.soldes[id] = somme(l[1]) - somme(l[2]);
      // An account debited and credited by 100,00 on entry lines has a zero balance but counts as
      // moved, which keeps it in the review. A movement without lines enters `soldes` only.
      if (l[5].comme<std::optional<int64_t>>().value_or(0) > 0) {
        it->second.mouvementes.insert(id);
        it->second.soldes_des_lignes[id] = somme(l[3]) - somme(l[4]);
      }
    }
    return it->second;
  };
  // Balances of N (of its lines) with the accounts that moved in N, then the balances of the
  // three other years.
  const SoldesComptes& solde_n = annee(ex.n).soldes_des_lignes;
  const std::unordered_set<int64_t>& mouvement_n = annee(ex.n).mouvementes;
  const SoldesComptes &solde_n1 = annee(ex.n1).soldes, &solde_n2 = annee(ex.n2).soldes,
                      &solde_futur = annee(ex.n1_future).soldes;
  // An account missing from a map has a zero amount. The justified totals below are read the same
  // way.
  auto lire = [](const SoldesComptes& s, int64_t id) {
    auto it = s.find(id);
    return it == s.end() ? Montant{} : it->second;
  };

  // The review state of every account for the reference year, one grouped query per table.
  auto statuts = par_compte<std::string>(
      c, "SELECT compte_id, MIN(statut) FROM revision_validations WHERE societe_id = ? AND exercice_id = ? GROUP BY compte_id",
      societe_id, ref_exercice_id, texte);
  auto justifs = par_compte<Montant>(
      c, "SELECT compte_id, SUM(montant) FROM revision_justifs WHERE societe_id = ? AND exercice_id = ? GROUP BY compte_id",
      societe_id, ref_exercice_id, somme);
  auto nb_comm = par_compte<int64_t>(
      c, "SELECT compte_id, COUNT(*) FROM revision_commentaires WHERE societe_id = ? AND exercice_id = ? GROUP BY compte_id",
      societe_id, ref_exercice_id, entier);
  auto nb_pj = par_compte<int64_t>(
      c, "SELECT compte_id, COUNT(*) FROM revision_pieces_jointes WHERE societe_id = ? AND exercice_id = ? GROUP BY compte_id",
      societe_id, ref_exercice_id, entier);
  std::unordered_map<int64_t, RevisionComment> notes;
  for (auto& n : db::lister<RevisionComment>(c, p, "exercice_id = ?", {ref_exercice_id}, "id DESC"))
    notes.insert_or_assign(n.compte_id, std::move(n));  // the lowest id stays: the first note

  // The active accounts of eight characters, by number.
  std::vector<Compte> comptes;
  std::unordered_map<int64_t, std::string> numero_par_id;
  // Both branches must select the same accounts, active and eight characters long, in the same
  // order. The caller's chart spares the two queries of the other branch.
  if (lectures->plan) {
    for (const auto& k : *lectures->plan) {
      // Every account goes into this map, inactive ones and other lengths included, because a
      // parent need not itself be part of the review.
      numero_par_id[k.id] = k.numero;
      // Counts characters rather than bytes, as LENGTH does on text in SQL: UTF-8 continuation
      // bytes have the form 10xxxxxx and are skipped, so "é" counts once.
      const auto caracteres = std::count_if(k.numero.begin(), k.numero.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
      if (k.est_actif.value_or(false) && caracteres == 8) comptes.push_back(k);
    }
  } else {
    comptes = db::lister<Compte>(c, p, "est_actif = ? AND LENGTH(numero) = 8", {true}, "numero, id");
    for (const auto& k : db::lister<Compte>(c, p)) numero_par_id[k.id] = k.numero;
  }

  std::map<std::string, DonneesCycle> par_cycle;
  for (auto& k : comptes) {
    std::optional<std::string> cle;
    // An auxiliary account whose parent is not in the map falls back to its own number, since a
    // failed find also gives the end iterator.
    auto parent = k.is_auxiliary.value_or(false) && k.parent_id ? numero_par_id.find(*k.parent_id) : numero_par_id.end();
    cle = cycle_pour_compte(parent != numero_par_id.end() ? std::string_view(parent->second) : std::string_view(k.numero));
    // A number that matches no prefix belongs to no cycle and does not appear in the review.
    if (!cle) continue;
    if (!cycle_filtre.empty() && cycle_filtre != *cle) continue;

    ItemCompte it;
    it.solde_n = lire(solde_n, k.id);
    it.solde_n1 = lire(solde_n1, k.id);
    it.solde_n2 = lire(solde_n2, k.id);
    it.solde_n1_future = lire(solde_futur, k.id);
    const Montant zero{};
    // This comes before the cycle entry is created, so a cycle whose accounts are all idle does
    // not appear at all.
    if (!mouvement_n.count(k.id) && it.solde_n == zero && it.solde_n1 == zero && it.solde_n2 == zero &&
        it.solde_n1_future == zero)
      continue;
    // A variation without its earlier year stays empty, which the displays can tell apart from a
    // variation of zero.
    if (ex.n1) it.var_n_n1 = it.solde_n - it.solde_n1;
    if (ex.n1 && ex.n2) it.var_n1_n2 = it.solde_n1 - it.solde_n2;
    // Without a validation row the item keeps its default "en_attente". If an account has several
    // rows, the grouped query has kept the smallest status as text.
    if (auto s = statuts.find(k.id); s != statuts.end()) it.validation = s->second;
    it.justif_total = lire(justifs, k.id);
    // A balance of 1 200,00 with 1 000,00 justified leaves 200,00. The sign follows the raw
    // balance, so a credit balance needs negative amounts to come down to zero.
    it.justif_restant = it.solde_n - it.justif_total;
    if (auto n = nb_comm.find(k.id); n != nb_comm.end()) it.nb_commentaires = n->second;
    if (auto n = nb_pj.find(k.id); n != nb_pj.end()) it.nb_pj = n->second;
    if (auto n = notes.find(k.id); n != notes.end()) it.commentaire = n->second;

    auto& d = par_cycle[*cle];
    // An empty key marks an entry that operator[] has just created. The key comes from
    // CYCLES_REVISION through the prefix map, which is why the result of the lookup is used
    // directly.
    if (d.cle.empty()) {
      const auto* cy = cycle_revision(*cle);
      d.cle = *cle;
      d.libelle = std::string(cy->libelle);
      d.icon = cy->icon.empty() ? "bi-circle" : std::string(cy->icon);
      d.couleur = cy->couleur.empty() ? "#718096" : std::string(cy->couleur);
    }
    // The type is copied before the account is moved into the item; `k` must not be read after
    // that.
    const auto type = k.type_compte.value_or("");
    it.compte = std::move(k);
    (type == "Actif" || type == "Passif" ? d.bilan : d.resultat).push_back(std::move(it));
  }
  // The map sorts by key, so the final order is taken from the table of cycles.
  for (const auto& cy : CYCLES_REVISION)
    if (auto f = par_cycle.find(std::string(cy.cle)); f != par_cycle.end()) r.cycles.push_back(std::move(f->second));
  return r;
}

std::optional<LecturesCycles::Annee> annee_des_mois(const Exercice& e, const std::vector<MouvementMoisCompte>& mois) {
  using namespace std::chrono;
  // A monthly total cannot be split: for a year starting on 15 January, the January total would
  // bring in the first fourteen days.
  if (e.date_debut.day() != day{1} || e.date_fin != year_month_day{e.date_fin.year() / e.date_fin.month() / last})
    return std::nullopt;
  LecturesCycles::Annee r;
  for (const auto& m : mois) {
    // Months outside the year are skipped, so one list can serve several years in turn.
    if (m.mois < e.date_debut || m.mois > e.date_fin) continue;
    r.soldes[m.compte_id] += m.debit - m.credit;
    // The same distinction as in the SQL read: a month without entry lines counts in the full
    // balance but neither marks the account as moved nor enters the balance of the lines.
    if (!m.lignes) continue;
    r.mouvementes.insert(m.compte_id);
    r.soldes_des_lignes[m.compte_id] += m.debit_lignes - m.credit_lignes;
  }
  return r;
}

// Runs two queries for each account kept, unlike the grouped reads above, so it is meant for
// outputs that show the threads and the names of the attachments.
void enrichir_items_avec_details(db::Connexion& c, int64_t societe_id, int64_t ref_exercice_id, DonneesCycles& d) {
  for (auto& cycle : d.cycles)
    for (auto* liste : {&cycle.bilan, &cycle.resultat})
      for (auto& it : *liste) {
        it.commentaires_liste = commentaires_compte(c, societe_id, ref_exercice_id, it.compte.id);
        it.pj_liste = pieces_jointes_compte(c, societe_id, ref_exercice_id, it.compte.id);
      }
}

// ------------------------------------------------------------------ accounts the SIG leave out

}  // namespace sorvane::revision
