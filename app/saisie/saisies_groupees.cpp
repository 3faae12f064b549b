#include "app/saisie/saisies_groupees.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "app/models_societe/mouvements.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::saisie {

namespace {

std::atomic<std::uint64_t> groupes_{0}, saisies_{0}, appels_{0}, saisies_appels_{0};
std::atomic<std::size_t> en_cours_{0};

struct Membre {
  SaisieGroupee saisie;
  std::condition_variable cv;
  bool fini = false;
  bool mener = false;  // handed the lead of the next group
  IssueGroupee issue;
};

// The requests of one (database, cabinet, société) waiting for their group, in order of arrival,
// and whether one of them leads now.
struct File {
  std::deque<Membre*> attente;
  bool menee = false;
};

using Cle = std::tuple<const void*, int64_t, int64_t>;
std::mutex verrou;
std::map<Cle, File>& files() {
  static std::map<Cle, File> f;
  return f;
}

// The call of `ecritures_enregistrer` for the group: the rows of every entry (the entries' and
// the lines' columns apart in arrays, their other columns in one array of rows each, the links'
// one array per column), and the sums of all of them.
db::detail::Requete appel_du_groupe(db::Connexion& c, const db::Portee& p, const std::vector<const SaisieGroupee*>& groupe) {
  std::vector<Ecriture> ecritures;
  std::vector<EcritureLigne> lignes;
  std::vector<EcritureDocument> liens;
  InsertionsEnMasse sommes(c, InsertionsEnMasse::Envoi::Fonction);
  for (const auto* m : groupe) {
    ecritures.push_back(m->ecriture);
    lignes.insert(lignes.end(), m->lignes.begin(), m->lignes.end());
    liens.insert(liens.end(), m->liens.begin(), m->liens.end());
    sommes.compter(m->ecriture, m->lignes);
  }
  return appel_enregistrement_postgresql(c, p, true, ecritures, lignes, liens, sommes);
}

}  // namespace

namespace {

// The group's statements, deferred in a transaction begun on `c`.
void preparer_ensemble(db::Connexion& c, const std::vector<const SaisieGroupee*>& saisies,
                       std::shared_ptr<const db::ResultatDiffere>& premier) {
  const auto p = db::Portee::societe(saisies.front()->ecriture.societe_id);
  c.commencer();
  // The société's numbering lock, held to the COMMIT, is given up before the commit's sync when
  // another writer was waiting for it already (the function decides).
  c.synchro_si_la_base_la_demande();
  auto appel = appel_du_groupe(c, p, saisies);
  premier = c.differer(appel.sql, appel.params);
  // Each request's key after the entries: its reference reads the entry's number.
  for (const auto* s : saisies)
    if (s->cle) c.differer(s->cle->sql, s->cle->params);
}

}  // namespace

void ecrire_ensemble(db::Connexion& c, const std::vector<const SaisieGroupee*>& saisies,
                     std::shared_ptr<const db::ResultatDiffere>& premier) {
  preparer_ensemble(c, saisies, premier);
  c.valider();
}

namespace {

// Writes the group on `c`, the leader's connection, and sets each member's outcome (not yet told).
// The COMMIT runs the checks of that connection (Connexion::garde_ecritures), which speak for
// every member: they share its database, cabinet and société, the checks' scope (a cell's is its
// cabinet's move). Each entry names its own author, in its row and its history. One of them refusing with
// anything but a database error (a cabinet being moved away) refuses the leader's request, its
// exception kept in `refus`; the others are saved alone, each through its own checks.
void ecrire_groupe(db::Connexion& c, const std::vector<Membre*>& groupe, std::exception_ptr& refus) {
  auto dire = [&](IssueGroupee::Etat etat, const std::optional<db::ErreurBase>& erreur) {
    for (auto* m : groupe) {
      m->issue.etat = etat;
      m->issue.erreur = erreur;
    }
  };
  std::shared_ptr<const db::ResultatDiffere> premier;
  // The numbers, once the call has answered (before its COMMIT, whatever becomes of that).
  auto numeroter = [&] {
    if (!premier || !premier->fait || premier->lignes.empty() || premier->lignes.front()[0].est_nul()) return;
    const int64_t n = premier->lignes.front()[0].comme<int64_t>();
    for (std::size_t i = 0; i < groupe.size(); ++i) groupe[i]->issue.numero = n + static_cast<int64_t>(i);
  };
  bool au_commit = false;
  try {
    std::vector<const SaisieGroupee*> saisies;
    for (const auto* m : groupe) saisies.push_back(&m->saisie);
    preparer_ensemble(c, saisies, premier);
    au_commit = true;
    c.valider();
    dire(IssueGroupee::Etat::enregistree, std::nullopt);
    numeroter();
    ++appels_;
    saisies_appels_ += groupe.size();
    if (groupe.size() > 1) {
      ++groupes_;
      saisies_ += groupe.size();
    }
  } catch (const db::ErreurBase& x) {
    if (x.issue_inconnue()) {
      dire(IssueGroupee::Etat::inconnue, x);
      numeroter();
      return;
    }
    journal::warning("sorvane.saisie", std::string("Enregistrement groupé refusé, chaque écriture est enregistrée seule : ") + x.what());
    try {
      c.annuler();
    } catch (...) {
    }
    dire(IssueGroupee::Etat::seule, std::nullopt);
  } catch (const std::exception& x) {
    try {
      c.annuler();
    } catch (...) {
    }
    dire(IssueGroupee::Etat::seule, std::nullopt);
    if (au_commit) {
      // Saved alone, the leader's entry would pass its own check, which refuses once.
      refus = std::current_exception();
      return;
    }
    journal::warning("sorvane.saisie", std::string("Enregistrement groupé impossible, chaque écriture est enregistrée seule : ") + x.what());
  }
}

}  // namespace

IssueGroupee enregistrer_en_groupe(const Participant& qui, SaisieGroupee s) {
  const Cle cle{qui.base, qui.cabinet_id, s.ecriture.societe_id};
  ++en_cours_;
  struct Fin {
    ~Fin() { --en_cours_; }
  } fin;
  Membre moi;
  moi.saisie = std::move(s);
  std::unique_lock l(verrou);
  File* const f = &files()[cle];
  f->attente.push_back(&moi);
  if (f->menee) {
    // A companion needs no connection until it is told, or leads.
    if (qui.rendre) {
      l.unlock();
      try {
        qui.rendre();
      } catch (const std::exception& x) {
        // It then waits with its connection, as it would without `rendre`.
        journal::warning("sorvane.saisie", std::string("Connexion gardée pendant l'attente du groupe : ") + x.what());
      }
      l.lock();
    }
    moi.cv.wait(l, [&] { return moi.fini || moi.mener; });
    if (moi.fini) return std::move(moi.issue);
  }
  f->menee = true;
  // Hands the lead to the first request waiting, if any (the société's requests otherwise start
  // again from none).
  auto passer_la_main = [&] {
    if (f->attente.empty()) {
      files().erase(cle);
    } else {
      f->attente.front()->mener = true;
      f->attente.front()->cv.notify_one();
    }
  };
  // This request leads: its connection first (borrowed again when it was given back); the
  // requests that arrive meanwhile join its group.
  db::Connexion* c = nullptr;
  l.unlock();
  try {
    c = &qui.connexion();
  } catch (...) {
    l.lock();
    // Nothing written: the request fails alone, and the others go on without it.
    f->attente.erase(std::find(f->attente.begin(), f->attente.end(), &moi));
    passer_la_main();
    throw;
  }
  l.lock();
  // Nobody is awaited: the group is what has arrived (this request first), the requests that
  // arrive while it is written forming the next one.
  std::vector<Membre*> groupe;
  while (!f->attente.empty() && groupe.size() < GROUPE_MAX) {
    groupe.push_back(f->attente.front());
    f->attente.pop_front();
  }
  l.unlock();
  std::exception_ptr refus;
  ecrire_groupe(*c, groupe, refus);
  l.lock();
  for (auto* m : groupe)
    if (m != &moi) {
      m->fini = true;
      m->cv.notify_one();
    }
  passer_la_main();
  l.unlock();
  if (refus) std::rethrow_exception(refus);
  return std::move(moi.issue);
}

std::uint64_t groupes_commis() { return groupes_.load(); }
std::uint64_t saisies_groupees() { return saisies_.load(); }
std::uint64_t appels_commis() { return appels_.load(); }
std::uint64_t saisies_des_appels() { return saisies_appels_.load(); }
std::size_t saisies_en_cours() { return en_cours_.load(); }

}  // namespace sorvane::saisie
