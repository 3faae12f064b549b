#include "app/models_societe/resumes_en_masse.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/db/sql.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/sommes_ecritures.hpp"

namespace sorvane {

namespace {

// A key of a summary row after its société, in the order of the table's unique index; a day or
// month is held as the integer yyyymmdd, which sorts as its text does. Unused places are 0.
using Cle = std::array<int64_t, 4>;

struct Sommes {
  int64_t debit = 0, credit = 0, nb = 0;
  bool operator==(const Sommes&) const = default;
};

// Every bit of `x` moves every bit of the result (splitmix64's finaliser): the keys differ in
// their low bits only, which a plain multiplication would leave to the low bits alone.
uint64_t melanger(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct HacheCle {
  std::size_t operator()(const Cle& k) const {
    uint64_t h = 0;
    for (int64_t v : k) h = melanger(h ^ static_cast<uint64_t>(v));
    return static_cast<std::size_t>(h);
  }
};

using Attendus = std::unordered_map<Cle, Sommes, HacheCle>;

void ajouter_a(Attendus& m, const Cle& k, int64_t debit, int64_t credit) {
  auto& s = m[k];
  s.debit += debit;
  s.credit += credit;
  s.nb += 1;
}

// The daily sums, which have as many keys as the books have accounts × days × journals (about a
// million for five million lines): a table of keys packed in two words and their sums in place,
// so that adding a line touches one place in memory instead of a chain of nodes (measured: the
// node-based map spent half the reading in its lookups). Keys whose parts do not fit 32 bits go
// to an ordinary map.
class SommesDuJour {
 public:
  void ajouter(const Cle& k, int64_t debit, int64_t credit) {
    if (!tient(k)) return ajouter_a(debordement_, k, debit, credit);
    if ((pris_ + 1) * 2 > cases_.size()) agrandir();
    const uint64_t a = (static_cast<uint64_t>(k[0]) << 32) | static_cast<uint64_t>(k[1]);
    const uint64_t b = (static_cast<uint64_t>(k[2]) << 32) | static_cast<uint64_t>(k[3]);
    Case& c = trouver(a, b);
    if (c.nb == 0) {
      c.a = a;
      c.b = b;
      ++pris_;
    }
    c.debit += debit;
    c.credit += credit;
    c.nb += 1;
  }
  // Every key with its sums, in key order; the table is emptied.
  std::vector<std::pair<Cle, Sommes>> extraire() {
    std::vector<std::pair<Cle, Sommes>> r;
    r.reserve(pris_ + debordement_.size());
    for (const auto& c : cases_)
      if (c.nb)
        r.push_back({Cle{static_cast<int64_t>(c.a >> 32), static_cast<int64_t>(c.a & 0xffffffffu),
                         static_cast<int64_t>(c.b >> 32), static_cast<int64_t>(c.b & 0xffffffffu)},
                     Sommes{c.debit, c.credit, c.nb}});
    for (const auto& kv : debordement_) r.push_back(kv);
    std::vector<Case>().swap(cases_);
    Attendus().swap(debordement_);
    pris_ = 0;
    std::sort(r.begin(), r.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return r;
  }

 private:
  struct Case {
    uint64_t a = 0, b = 0;
    int64_t debit = 0, credit = 0, nb = 0;  // nb 0: free
  };
  static bool tient(const Cle& k) {
    for (int64_t v : k)
      if (v < 0 || v > 0x7fffffff) return false;
    return true;
  }
  Case& trouver(uint64_t a, uint64_t b) {
    const uint64_t h = melanger(a ^ melanger(b));
    const std::size_t masque = cases_.size() - 1;
    for (std::size_t i = h & masque;; i = (i + 1) & masque) {
      Case& c = cases_[i];
      if (c.nb == 0 || (c.a == a && c.b == b)) return c;
    }
  }
  void agrandir() {
    std::vector<Case> anciennes(cases_.empty() ? 1u << 16 : cases_.size() * 2);
    anciennes.swap(cases_);
    for (const auto& c : anciennes)
      if (c.nb) trouver(c.a, c.b) = c;
  }
  std::vector<Case> cases_;
  std::size_t pris_ = 0;
  Attendus debordement_;
};

// "YYYY-MM-DD" (what the file holds, a time possibly after it) as yyyymmdd.
int64_t jour_de(std::string_view t) {
  auto chiffres = [&](std::size_t debut, std::size_t n) {
    int64_t v = 0;
    for (std::size_t i = debut; i < debut + n; ++i) {
      if (i >= t.size() || t[i] < '0' || t[i] > '9') throw std::runtime_error("date illisible : « " + std::string(t) + " »");
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') throw std::runtime_error("date illisible : « " + std::string(t) + " »");
  return chiffres(0, 4) * 10000 + chiffres(5, 2) * 100 + chiffres(8, 2);
}

int64_t mois_de(int64_t jour) { return jour / 100 * 100 + 1; }

db::Valeur date_de(int64_t jour) {
  using namespace std::chrono;
  return db::Valeur(year_month_day{year{static_cast<int>(jour / 10000)}, month{static_cast<unsigned>(jour / 100 % 100)},
                                   day{static_cast<unsigned>(jour % 100)}});
}

// One summary table: its key columns after societe_id, in the order of its unique index, the
// place of the date among them, and its figures (one column: a count, held in `nb`).
struct Resume {
  const db::TableBase& table;
  std::vector<const char*> cles;
  std::size_t place_date;
  std::vector<const char*> valeurs;
  const char* libelle;
};

const Resume& jours() {
  static const Resume r{MouvementJournalier::table(), {"exercice_id", "date_mouvement", "journal_id", "compte_id"}, 1,
                        {"debit", "credit", "nb_lignes"}, "Écriture des mouvements journaliers"};
  return r;
}
const Resume& mois() {
  static const Resume r{MouvementMensuel::table(), {"exercice_id", "mois", "journal_id", "compte_id"}, 1,
                        {"debit", "credit", "nb_lignes"}, "Écriture des totaux mensuels"};
  return r;
}
const Resume& ecritures_par_jour() {
  static const Resume r{EcrituresDuJour::table(), {"exercice_id", "journal_id", "date_ecriture"}, 2, {"nb_ecritures"},
                        "Écriture du nombre d'écritures par journal et par jour"};
  return r;
}
const Resume& simples() {
  static const Resume r{MouvementSimple::table(), {"exercice_id", "compte_id", "mois"}, 2,
                        {"debit", "credit", "nb_lignes"}, "Écriture des sommes des écritures simples"};
  return r;
}

// Rows written per statement: within SQLite's limit on bound values.
constexpr std::size_t PAR_INSTRUCTION = 500;
// Beyond this many rows written, and a quarter of the table, its other indexes are built again
// once it is filled rather than kept up row by row.
constexpr std::size_t ECRITURES_EN_MASSE = 20'000;

std::string liste(const std::vector<const char*>& noms, const char* prefixe = "") {
  std::string r;
  for (auto n : noms) r += (r.empty() ? "" : ", ") + std::string(prefixe) + n;
  return r;
}

// Brings `r`'s rows of the société to `voulus` (in key order), writing only what differs.
void ecrire(db::Connexion& c, int64_t societe_id, const Resume& r, const std::vector<std::pair<Cle, Sommes>>& voulus,
            db::Avancement& av) {
  const std::size_t nk = r.cles.size(), nv = r.valeurs.size();
  auto figures = [&](const Sommes& s) {
    return nv == 1 ? std::vector<int64_t>{s.nb} : std::vector<int64_t>{s.debit, s.credit, s.nb};
  };
  // The table's rows in key order, merged with the wanted ones.
  std::vector<std::size_t> a_inserer;
  std::vector<std::pair<int64_t, std::size_t>> a_modifier;
  std::vector<int64_t> a_supprimer;
  std::size_t i = 0;
  int64_t existants = 0;
  c.parcourir("SELECT id, " + liste(r.cles) + ", " + liste(r.valeurs) + " FROM " + r.table.nom() +
                  " WHERE societe_id = ? ORDER BY " + liste(r.cles),
              {societe_id}, [&](const db::LigneLue& l) {
                ++existants;
                Cle k{};
                for (std::size_t j = 0; j < nk; ++j)
                  k[j] = j == r.place_date ? jour_de(l.vue(1 + j)) : l.get<int64_t>(1 + j);
                Sommes s;
                if (nv == 1) s.nb = l.get<int64_t>(1 + nk);
                else s = {l.get<int64_t>(1 + nk), l.get<int64_t>(2 + nk), l.get<int64_t>(3 + nk)};
                while (i < voulus.size() && voulus[i].first < k) a_inserer.push_back(i++);
                if (i < voulus.size() && voulus[i].first == k) {
                  if (!(voulus[i].second == s)) a_modifier.emplace_back(l.get<int64_t>(0), i);
                  ++i;
                } else {
                  a_supprimer.push_back(l.get<int64_t>(0));
                }
              });
  while (i < voulus.size()) a_inserer.push_back(i++);

  const std::size_t total = a_inserer.size() + a_modifier.size() + a_supprimer.size();
  if (total == 0) return;
  av.phase(r.libelle, static_cast<int64_t>(total), "lignes");
  const bool en_masse = total > ECRITURES_EN_MASSE && total * 4 > static_cast<std::size_t>(existants);
  if (en_masse)
    for (const auto& ix : r.table.index())
      if (!ix.unique) c.executer("DROP INDEX IF EXISTS " + ix.nom);

  std::size_t faits = 0;
  for (std::size_t d = 0; d < a_supprimer.size(); d += PAR_INSTRUCTION) {
    const std::size_t n = std::min(PAR_INSTRUCTION, a_supprimer.size() - d);
    std::string sql = "DELETE FROM " + r.table.nom() + " WHERE id IN (";
    db::Params p;
    for (std::size_t k = 0; k < n; ++k) {
      sql += k ? ", ?" : "?";
      p.emplace_back(a_supprimer[d + k]);
    }
    c.executer(sql + ")", p);
    av.lignes_faites(static_cast<int64_t>(faits += n));
  }
  std::string maj = "UPDATE " + r.table.nom() + " SET ";
  for (std::size_t j = 0; j < nv; ++j) maj += (j ? ", " : "") + std::string(r.valeurs[j]) + " = ?";
  maj += " WHERE id = ?";
  for (const auto& [id, k] : a_modifier) {
    db::Params p;
    for (int64_t v : figures(voulus[k].second)) p.emplace_back(v);
    p.emplace_back(id);
    c.executer(maj, p);
    if (++faits % PAR_INSTRUCTION == 0) av.lignes_faites(static_cast<int64_t>(faits));
  }
  std::string rangee = "(?";
  for (std::size_t j = 0; j < nk + nv; ++j) rangee += ", ?";
  rangee += ")";
  const std::string insertion =
      "INSERT INTO " + r.table.nom() + " (societe_id, " + liste(r.cles) + ", " + liste(r.valeurs) + ") VALUES ";
  for (std::size_t d = 0; d < a_inserer.size(); d += PAR_INSTRUCTION) {
    const std::size_t n = std::min(PAR_INSTRUCTION, a_inserer.size() - d);
    std::string sql = insertion;
    db::Params p;
    p.reserve(n * (1 + nk + nv));
    for (std::size_t k = 0; k < n; ++k) {
      sql += k ? ", " + rangee : rangee;
      const auto& [cle, s] = voulus[a_inserer[d + k]];
      p.emplace_back(societe_id);
      for (std::size_t j = 0; j < nk; ++j) p.push_back(j == r.place_date ? date_de(cle[j]) : db::Valeur(cle[j]));
      for (int64_t v : figures(s)) p.emplace_back(v);
    }
    c.executer(sql, p);
    av.lignes_faites(static_cast<int64_t>(faits += n));
  }
  if (en_masse) {
    av.phase("Création des index (" + r.table.nom() + ")", 0, "lignes");
    for (const auto& sql : r.table.sql_index(db::Dialecte::SQLite)) c.executer(sql);
  }
}

void ecrire(db::Connexion& c, int64_t societe_id, const Resume& r, Attendus& attendus, db::Avancement& av) {
  std::vector<std::pair<Cle, Sommes>> voulus(attendus.begin(), attendus.end());
  Attendus().swap(attendus);
  std::sort(voulus.begin(), voulus.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ecrire(c, societe_id, r, voulus, av);
}

constexpr const char* DECLENCHEURS_MOIS[] = {"trg_mois_ins", "trg_mois_maj", "trg_mois_cle", "trg_mois_sup"};

}  // namespace

void recalculer_resumes_sqlite(db::Connexion& c, int64_t societe_id, ResumesARefaire quoi, db::Avancement& av) {
  if (c.dialecte() != db::Dialecte::SQLite)
    throw std::logic_error("la reconstruction en une lecture ne sert que les fichiers SQLite");
  const bool mouvements = quoi == ResumesARefaire::Tous;
  db::dans_une_transaction(c, [&] {
    SommesDuJour par_jour;
    Attendus par_mois, comptes_jour, sommes_simples;
    // The entries in the order of the file: their counts, and both sides of the older simple form.
    const int64_t nb_ecritures = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ?", {societe_id});
    av.phase("Calcul des totaux des écritures par jour et par mois", nb_ecritures, "écritures");
    int64_t faites = 0;
    c.parcourir("SELECT exercice_id, journal_id, date_ecriture, compte_debit_id, compte_credit_id, COALESCE(montant, 0) "
                "FROM ecritures NOT INDEXED WHERE societe_id = ?",
                {societe_id}, [&](const db::LigneLue& l) {
                  const int64_t exercice = l.get<int64_t>(0), journal = l.get<int64_t>(1), jour = jour_de(l.vue(2));
                  const int64_t mois_courant = mois_de(jour), montant = l.get<int64_t>(5);
                  comptes_jour[{exercice, journal, jour, 0}].nb += 1;
                  for (int cote = 0; cote < 2; ++cote) {
                    if (l.est_nul(3 + cote)) continue;
                    const int64_t compte = l.get<int64_t>(3 + cote);
                    const int64_t debit = cote == 0 ? montant : 0, credit = cote == 0 ? 0 : montant;
                    ajouter_a(sommes_simples, {exercice, compte, mois_courant, 0}, debit, credit);
                    if (mouvements) {
                      par_jour.ajouter({exercice, jour, journal, compte}, debit, credit);
                      ajouter_a(par_mois, {exercice, mois_courant, journal, compte}, debit, credit);
                    }
                  }
                  if (++faites % 65536 == 0) av.lignes_faites(std::min(faites, nb_ecritures));
                });
    av.lignes_faites(nb_ecritures);
    if (!mouvements) {
      ecrire(c, societe_id, ecritures_par_jour(), comptes_jour, av);
      ecrire(c, societe_id, simples(), sommes_simples, av);
      return;
    }
    // The lines in the order of the file, each with its entry found by its key: both read in
    // sequence, the cheapest join SQLite offers here.
    const int64_t total = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE societe_id = ?", {societe_id});
    av.phase("Calcul des mouvements depuis les lignes d'écriture", total, "lignes");
    faites = 0;
    c.parcourir("SELECT e.exercice_id, e.journal_id, e.date_ecriture, l.compte_id, COALESCE(l.debit, 0), "
                "COALESCE(l.credit, 0) FROM ecriture_lignes l NOT INDEXED CROSS JOIN ecritures e ON e.id = l.ecriture_id "
                "WHERE e.societe_id = ?",
                {societe_id}, [&](const db::LigneLue& l) {
                  const int64_t exercice = l.get<int64_t>(0), journal = l.get<int64_t>(1), jour = jour_de(l.vue(2));
                  const int64_t compte = l.get<int64_t>(3), debit = l.get<int64_t>(4), credit = l.get<int64_t>(5);
                  par_jour.ajouter({exercice, jour, journal, compte}, debit, credit);
                  ajouter_a(par_mois, {exercice, mois_de(jour), journal, compte}, debit, credit);
                  if (++faites % 65536 == 0) av.lignes_faites(std::min(faites, total));
                });
    av.lignes_faites(total);
    // The months follow the days row by row through their triggers: they are set aside while
    // the days are written (the transaction brings them back on failure), the months written
    // from the lines themselves, and the triggers made again.
    for (const char* t : DECLENCHEURS_MOIS) c.executer(std::string("DROP TRIGGER IF EXISTS ") + t);
    ecrire(c, societe_id, jours(), par_jour.extraire(), av);
    ecrire(c, societe_id, mois(), par_mois, av);
    for (const auto& ddl : declencheurs_mois(db::Dialecte::SQLite)) c.executer(ddl);
    ecrire(c, societe_id, ecritures_par_jour(), comptes_jour, av);
    ecrire(c, societe_id, simples(), sommes_simples, av);
  });
}

}  // namespace sorvane
