#include "app/models_societe/resumes_en_masse.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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

void ajouter_a(Attendus& m, const Cle& k, const Sommes& s) {
  auto& t = m[k];
  t.debit += s.debit;
  t.credit += s.credit;
  t.nb += s.nb;
}

// The fiscal year, journal and day an entry is posted on, numbered as first met: a few thousand
// in a file whatever its size, so that each entry keeps a number instead of three values and the
// entries of one such group are counted in one place.
class Groupes {
 public:
  uint32_t de(int64_t exercice, int64_t journal, int64_t jour) {
    auto [it, nouveau] = index_.try_emplace(Cle{exercice, journal, jour, 0}, static_cast<uint32_t>(liste_.size()));
    if (nouveau) {
      liste_.push_back({exercice, journal, jour});
      nb_.push_back(0);
    }
    return it->second;
  }
  void compter(uint32_t g) { ++nb_[g]; }
  std::size_t taille() const { return liste_.size(); }
  int64_t exercice(uint32_t g) const { return liste_[g][0]; }
  int64_t journal(uint32_t g) const { return liste_[g][1]; }
  int64_t jour(uint32_t g) const { return liste_[g][2]; }
  int64_t nb(uint32_t g) const { return nb_[g]; }

 private:
  std::unordered_map<Cle, uint32_t, HacheCle> index_;
  std::vector<std::array<int64_t, 3>> liste_;
  std::vector<int64_t> nb_;
};

// The société's entries by id, each with its group: the lines find their entry here instead of
// through a search of the entries' table for every line. The entries come in the order of the
// file, which is that of their ids; the lines mostly in that order too, so the entry of a line is
// looked for next to the last one found first. 12 bytes an entry.
class EcrituresParId {
 public:
  void ajouter(int64_t id, uint32_t groupe) {
    if (!ids_.empty() && id <= ids_.back()) trie_ = false;
    ids_.push_back(id);
    groupes_.push_back(groupe);
  }
  void terminer() {
    if (trie_) return;
    std::vector<std::size_t> ordre(ids_.size());
    for (std::size_t i = 0; i < ordre.size(); ++i) ordre[i] = i;
    std::sort(ordre.begin(), ordre.end(), [&](std::size_t a, std::size_t b) { return ids_[a] < ids_[b]; });
    std::vector<int64_t> ids(ids_.size());
    std::vector<uint32_t> groupes(ids_.size());
    for (std::size_t i = 0; i < ordre.size(); ++i) {
      ids[i] = ids_[ordre[i]];
      groupes[i] = groupes_[ordre[i]];
    }
    ids_.swap(ids);
    groupes_.swap(groupes);
    trie_ = true;
  }
  bool en_ordre() const { return trie_; }
  // The group of entry `id`, or false when the société has no such entry.
  bool groupe(int64_t id, uint32_t& g) {
    const std::size_t n = ids_.size();
    if (n == 0) return false;
    if (ids_[dernier_] != id) {
      if (dernier_ + 1 < n && ids_[dernier_ + 1] == id) {
        ++dernier_;
      } else {
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
        if (it == ids_.end() || *it != id) return false;
        dernier_ = static_cast<std::size_t>(it - ids_.begin());
      }
    }
    g = groupes_[dernier_];
    return true;
  }

 private:
  std::vector<int64_t> ids_;
  std::vector<uint32_t> groupes_;
  std::size_t dernier_ = 0;
  bool trie_ = true;
};

// The movements per group and account, which have as many keys as the books have accounts ×
// days × journals (about a million for five million lines): a table of keys packed in one word
// and their sums in place, so that adding a line touches one place in memory instead of a chain
// of nodes (measured: a node-based map spent half the reading in its lookups). Accounts whose id
// does not fit 32 bits go to an ordinary map.
class SommesParGroupe {
 public:
  // The sum is added a few lines later: the place of its key is fetched from memory meanwhile,
  // since the keys of successive lines are anywhere in the table.
  void ajouter(uint32_t groupe, int64_t compte, int64_t debit, int64_t credit) {
    if (compte < 0 || compte > 0xffffffffll) return ajouter_a(debordement_, {groupe, compte, 0, 0}, debit, credit);
    const uint64_t k = (static_cast<uint64_t>(groupe) << 32) | static_cast<uint64_t>(compte);
    if (!cases_.empty()) __builtin_prefetch(&cases_[melanger(k) & (cases_.size() - 1)], 1);
    Attente& a = attentes_[suivante_++ % EN_ATTENTE];
    if (a.valide) poser(a);
    a = {k, debit, credit, true};
  }
  // Every (group, account) with its sums, in no order; the table is emptied.
  template <class F>
  void extraire(F&& f) {
    for (auto& a : attentes_)
      if (a.valide) poser(a);
    for (const auto& c : cases_)
      if (c.nb) f(static_cast<uint32_t>(c.cle >> 32), static_cast<int64_t>(c.cle & 0xffffffffu), Sommes{c.debit, c.credit, c.nb});
    for (const auto& [k, s] : debordement_) f(static_cast<uint32_t>(k[0]), k[1], s);
    std::vector<Case>().swap(cases_);
    Attendus().swap(debordement_);
    pris_ = 0;
  }
  std::size_t taille() const {
    std::size_t n = pris_ + debordement_.size();
    for (const auto& a : attentes_) n += a.valide;  // at most: the waiting ones may add no key
    return n;
  }

 private:
  struct Case {
    uint64_t cle = 0;
    int64_t debit = 0, credit = 0, nb = 0;  // nb 0: free
  };
  struct Attente {
    uint64_t cle = 0;
    int64_t debit = 0, credit = 0;
    bool valide = false;
  };
  static constexpr std::size_t EN_ATTENTE = 16;
  void poser(Attente& a) {
    if ((pris_ + 1) * 2 > cases_.size()) agrandir();
    Case& c = trouver(a.cle);
    if (c.nb == 0) {
      c.cle = a.cle;
      ++pris_;
    }
    c.debit += a.debit;
    c.credit += a.credit;
    c.nb += 1;
    a.valide = false;
  }
  Case& trouver(uint64_t k) {
    const std::size_t masque = cases_.size() - 1;
    for (std::size_t i = melanger(k) & masque;; i = (i + 1) & masque) {
      Case& c = cases_[i];
      if (c.nb == 0 || c.cle == k) return c;
    }
  }
  void agrandir() {
    std::vector<Case> anciennes(cases_.empty() ? 1u << 16 : cases_.size() * 2);
    anciennes.swap(cases_);
    for (const auto& c : anciennes)
      if (c.nb) trouver(c.cle) = c;
  }
  std::vector<Case> cases_;
  std::size_t pris_ = 0;
  std::array<Attente, EN_ATTENTE> attentes_{};
  std::size_t suivante_ = 0;
  Attendus debordement_;
};

// The file's lines, read in the order of their entries on a second connection by a thread of
// their own while the entries are read on the first: they come in blocks, a bounded number of
// them waiting at once, so that memory does not follow the lines. Once they are all read, the
// thread does `puis` on the same connection.
class LignesEnAvance {
 public:
  struct Ligne {
    int64_t ecriture, compte, debit, credit;
  };
  using Bloc = std::vector<Ligne>;

  LignesEnAvance(db::Connexion& lecteur, std::function<void(db::Connexion&)> puis)
      : puis_(std::move(puis)), fil_([this, &lecteur] { lire(lecteur); }) {}
  ~LignesEnAvance() {
    {
      std::lock_guard<std::mutex> v(verrou_);
      arret_ = true;
    }
    place_.notify_all();
    if (fil_.joinable()) fil_.join();
  }
  // Waits for the end of `puis`; its failure is raised here.
  void terminer() {
    fil_.join();
    if (echec_suite_) std::rethrow_exception(echec_suite_);
  }
  LignesEnAvance(const LignesEnAvance&) = delete;
  LignesEnAvance& operator=(const LignesEnAvance&) = delete;

  // Gives the next block; false when none is ready (`attendre`: waits, false once every line was
  // given). A failure of the reading is raised here.
  bool suivant(Bloc& bloc, bool attendre) {
    std::unique_lock<std::mutex> v(verrou_);
    if (attendre) pret_.wait(v, [&] { return !blocs_.empty() || fini_; });
    if (blocs_.empty()) {
      if (fini_ && echec_) std::rethrow_exception(echec_);
      return false;
    }
    bloc.swap(blocs_.front());
    blocs_.pop_front();
    v.unlock();
    place_.notify_one();
    return true;
  }
  // The last entry id of the block at the head of the queue, if any.
  bool tete(int64_t& derniere) {
    std::lock_guard<std::mutex> v(verrou_);
    if (blocs_.empty()) return false;
    derniere = blocs_.front().back().ecriture;
    return true;
  }

 private:
  static constexpr std::size_t TAILLE_BLOC = 8192, BLOCS_MAX = 64;

  struct Arret {};

  void lire(db::Connexion& c) {
    try {
      Bloc bloc;
      bloc.reserve(TAILLE_BLOC);
      c.parcourir("SELECT ecriture_id, compte_id, COALESCE(debit, 0), COALESCE(credit, 0) FROM ecriture_lignes "
                  "ORDER BY ecriture_id",
                  {}, [&](const db::LigneLue& l) {
                    bloc.push_back({l.get<int64_t>(0), l.get<int64_t>(1), l.get<int64_t>(2), l.get<int64_t>(3)});
                    if (bloc.size() == TAILLE_BLOC && !poser(bloc)) throw Arret{};
                  });
      if (!bloc.empty()) poser(bloc);
    } catch (const Arret&) {
    } catch (...) {
      std::lock_guard<std::mutex> v(verrou_);
      echec_ = std::current_exception();
    }
    bool arrete = false;
    {
      std::lock_guard<std::mutex> v(verrou_);
      fini_ = true;
      arrete = arret_ || echec_;
    }
    pret_.notify_all();
    if (arrete || !puis_) return;
    try {
      puis_(c);
    } catch (...) {
      echec_suite_ = std::current_exception();
    }
  }
  // False when the reading is to stop.
  bool poser(Bloc& bloc) {
    std::unique_lock<std::mutex> v(verrou_);
    place_.wait(v, [&] { return blocs_.size() < BLOCS_MAX || arret_; });
    if (arret_) return false;
    blocs_.push_back(std::move(bloc));
    v.unlock();
    pret_.notify_one();
    bloc = Bloc();
    bloc.reserve(TAILLE_BLOC);
    return true;
  }

  std::mutex verrou_;
  std::condition_variable pret_, place_;
  std::deque<Bloc> blocs_;
  bool fini_ = false, arret_ = false;
  std::exception_ptr echec_, echec_suite_;
  std::function<void(db::Connexion&)> puis_;
  std::thread fil_;  // last: started once the rest is made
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

// A row of a summary table, with its key as the rebuild sums it.
struct Tenue {
  Cle cle;
  Sommes sommes;
  int64_t id;
};

// `r`'s rows of the société in key order: read in the order of the file (in the order of the key,
// each would be looked for in the table: measured three times slower on a million days) and
// sorted here. None when the connection does not see the table (made by the migration after it
// began reading).
std::vector<Tenue> lire_tenues(db::Connexion& c, int64_t societe_id, const Resume& r) {
  const std::size_t nk = r.cles.size(), nv = r.valeurs.size();
  std::vector<Tenue> tenues;
  if (!c.table_existe(r.table.nom())) return tenues;
  c.parcourir("SELECT id, " + liste(r.cles) + ", " + liste(r.valeurs) + " FROM " + r.table.nom() +
                  " NOT INDEXED WHERE societe_id = ?",
              {societe_id}, [&](const db::LigneLue& l) {
                Tenue t{{}, {}, l.get<int64_t>(0)};
                for (std::size_t j = 0; j < nk; ++j)
                  t.cle[j] = j == r.place_date ? jour_de(l.vue(1 + j)) : l.get<int64_t>(1 + j);
                if (nv == 1) t.sommes.nb = l.get<int64_t>(1 + nk);
                else t.sommes = {l.get<int64_t>(1 + nk), l.get<int64_t>(2 + nk), l.get<int64_t>(3 + nk)};
                tenues.push_back(t);
              });
  std::sort(tenues.begin(), tenues.end(), [](const Tenue& x, const Tenue& y) { return x.cle < y.cle; });
  return tenues;
}

// Brings `r`'s rows of the société, `tenues` (from lire_tenues), to `voulus` (in key order),
// writing only what differs.
void ecrire(db::Connexion& c, int64_t societe_id, const Resume& r, const std::vector<std::pair<Cle, Sommes>>& voulus,
            db::Avancement& av, std::vector<Tenue> tenues) {
  const std::size_t nk = r.cles.size(), nv = r.valeurs.size();
  auto figures = [&](const Sommes& s) {
    return nv == 1 ? std::vector<int64_t>{s.nb} : std::vector<int64_t>{s.debit, s.credit, s.nb};
  };
  const int64_t existants = static_cast<int64_t>(tenues.size());
  std::vector<std::size_t> a_inserer;
  std::vector<std::pair<int64_t, std::size_t>> a_modifier;
  std::vector<int64_t> a_supprimer;
  std::size_t i = 0;
  for (const auto& t : tenues) {
    while (i < voulus.size() && voulus[i].first < t.cle) a_inserer.push_back(i++);
    if (i < voulus.size() && voulus[i].first == t.cle) {
      if (!(voulus[i].second == t.sommes)) a_modifier.emplace_back(t.id, i);
      ++i;
    } else {
      a_supprimer.push_back(t.id);
    }
  }
  std::vector<Tenue>().swap(tenues);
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
  ecrire(c, societe_id, r, voulus, av, lire_tenues(c, societe_id, r));
}

}  // namespace

void recalculer_resumes_sqlite(db::Connexion& c, int64_t societe_id, ResumesARefaire quoi, db::Avancement& av,
                               db::Connexion* lecteur) {
  if (c.dialecte() != db::Dialecte::SQLite)
    throw std::logic_error("la reconstruction en une lecture ne sert que les fichiers SQLite");
  const bool mouvements = quoi == ResumesARefaire::Tous;
  db::dans_une_transaction(c, [&] {
    Groupes groupes;
    EcrituresParId ecritures;
    SommesParGroupe mouvements_groupes;
    Attendus sommes_simples;
    // With a second connection, the lines are read on it meanwhile, in the order of their
    // entries: a block of them is summed as soon as every entry it can belong to was read.
    // It then reads the days the table holds, to be compared with the sums (declared first, so
    // that they outlive the thread that fills them).
    std::vector<Tenue> jours_tenus;
    std::unique_ptr<LignesEnAvance> en_avance;
    if (mouvements && lecteur)
      en_avance = std::make_unique<LignesEnAvance>(
          *lecteur, [&](db::Connexion& l) { jours_tenus = lire_tenues(l, societe_id, jours()); });
    LignesEnAvance::Bloc bloc;
    int64_t lignes_lues = 0, derniere_ecriture = 0;
    auto sommer = [&](const LignesEnAvance::Bloc& b) {
      for (const auto& x : b) {
        uint32_t g = 0;
        if (ecritures.groupe(x.ecriture, g)) mouvements_groupes.ajouter(g, x.compte, x.debit, x.credit);
      }
      lignes_lues += static_cast<int64_t>(b.size());
    };
    // The entries in the order of their ids: their groups, and both sides of the older simple form.
    const int64_t nb_ecritures = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ?", {societe_id});
    av.phase("Calcul des totaux des écritures par jour et par mois", nb_ecritures, "écritures");
    int64_t faites = 0;
    c.parcourir("SELECT id, exercice_id, journal_id, date_ecriture, compte_debit_id, compte_credit_id, "
                "COALESCE(montant, 0) FROM ecritures NOT INDEXED WHERE societe_id = ? ORDER BY id",
                {societe_id}, [&](const db::LigneLue& l) {
                  const int64_t exercice = l.get<int64_t>(1), jour = jour_de(l.vue(3));
                  const uint32_t g = groupes.de(exercice, l.get<int64_t>(2), jour);
                  groupes.compter(g);
                  if (mouvements) ecritures.ajouter(derniere_ecriture = l.get<int64_t>(0), g);
                  if (en_avance && faites % 1024 == 0)
                    for (int64_t tete = 0; en_avance->tete(tete) && tete <= derniere_ecriture;) {
                      en_avance->suivant(bloc, false);
                      sommer(bloc);
                    }
                  for (int cote = 0; cote < 2; ++cote) {
                    if (l.est_nul(4 + cote)) continue;
                    const int64_t compte = l.get<int64_t>(4 + cote), montant = l.get<int64_t>(6);
                    const int64_t debit = cote == 0 ? montant : 0, credit = cote == 0 ? 0 : montant;
                    ajouter_a(sommes_simples, {exercice, compte, mois_de(jour), 0}, debit, credit);
                    if (mouvements) mouvements_groupes.ajouter(g, compte, debit, credit);
                  }
                  if (++faites % 65536 == 0) av.lignes_faites(std::min(faites, nb_ecritures));
                });
    av.lignes_faites(nb_ecritures);
    Attendus comptes_jour;
    for (uint32_t g = 0; g < groupes.taille(); ++g)
      comptes_jour[{groupes.exercice(g), groupes.journal(g), groupes.jour(g), 0}].nb = groupes.nb(g);
    if (mouvements) {
      // Blocks already summed found their entries in id order: they must have come so.
      if (lecteur && !ecritures.en_ordre()) throw std::logic_error("écritures lues hors de l'ordre de leurs numéros");
      ecritures.terminer();
      // The lines alone, all of the file's (the count is the file's too), each finding its entry
      // in memory; those of no entry of the société are not its own. SQLite reads them from the
      // narrowest index that holds these columns.
      const int64_t total = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes");
      av.phase("Calcul des mouvements depuis les lignes d'écriture", total, "lignes");
      if (en_avance) {
        while (en_avance->suivant(bloc, true)) {
          sommer(bloc);
          av.lignes_faites(std::min(lignes_lues, total));
        }
      } else {
        faites = 0;
        c.parcourir("SELECT ecriture_id, compte_id, COALESCE(debit, 0), COALESCE(credit, 0) FROM ecriture_lignes", {},
                    [&](const db::LigneLue& l) {
                      uint32_t g = 0;
                      if (ecritures.groupe(l.get<int64_t>(0), g))
                        mouvements_groupes.ajouter(g, l.get<int64_t>(1), l.get<int64_t>(2), l.get<int64_t>(3));
                      if (++faites % 65536 == 0) av.lignes_faites(std::min(faites, total));
                    });
      }
      av.lignes_faites(total);
      ecritures = EcrituresParId();
      // The days in the order of their table's key, and the months summed from them.
      std::vector<std::pair<Cle, Sommes>> par_jour;
      par_jour.reserve(mouvements_groupes.taille());
      Attendus par_mois;
      mouvements_groupes.extraire([&](uint32_t g, int64_t compte, const Sommes& s) {
        const int64_t exercice = groupes.exercice(g), journal = groupes.journal(g), jour = groupes.jour(g);
        par_jour.push_back({Cle{exercice, jour, journal, compte}, s});
        ajouter_a(par_mois, {exercice, mois_de(jour), journal, compte}, s);
      });
      std::sort(par_jour.begin(), par_jour.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      // The months follow the days row by row through their triggers: they are set aside while
      // the days are written (the transaction brings them back on failure), the months written
      // from the same sums, and the triggers made again.
      for (const auto& sql : suspendre_mois_sqlite()) c.executer(sql);
      if (en_avance) {
        en_avance->terminer();
        en_avance.reset();
      } else {
        jours_tenus = lire_tenues(c, societe_id, jours());
      }
      ecrire(c, societe_id, jours(), par_jour, av, std::move(jours_tenus));
      std::vector<std::pair<Cle, Sommes>>().swap(par_jour);
      ecrire(c, societe_id, mois(), par_mois, av);
      for (const auto& ddl : declencheurs_mois(db::Dialecte::SQLite)) c.executer(ddl);
    }
    ecrire(c, societe_id, ecritures_par_jour(), comptes_jour, av);
    ecrire(c, societe_id, simples(), sommes_simples, av);
  });
}

}  // namespace sorvane
