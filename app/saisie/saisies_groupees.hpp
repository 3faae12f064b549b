// On-line, the saves of one société's entries that arrive together go to the database as one
// call of `ecritures_enregistrer`, in one transaction and one COMMIT: the société's numbering lock
// is then taken once for all of them, and its sums and history written for all at once.
//
// A request hands its entry, already checked on its own connection, with the statement of its
// idempotency key. One that finds no group being written for its société leads at once, waiting
// for nobody: it sends what has arrived (itself, and up to GROUPE_MAX with the requests that came
// while it took its connection) on its own connection and tells each its outcome. The requests
// that arrive while a group is written gather behind it, and the first of them leads the next
// group as soon as that one is done, with all of them. The requests of one database, cabinet and
// société share a group whoever their user: the connection that writes carries their tenant, and
// each entry its own author, key and answer. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane::saisie {

inline constexpr std::size_t GROUPE_MAX = 16;

// One request's entry, checked, its key reserved (ecriture.id), with its lines and its links.
struct SaisieGroupee {
  Ecriture ecriture;
  std::vector<EcritureLigne> lignes;
  std::vector<EcritureDocument> liens;
  // The statement that writes the request's idempotency key in the group's transaction, if any.
  std::optional<db::detail::Requete> cle;
};

struct IssueGroupee {
  enum class Etat {
    enregistree,  // committed with its group, under `numero`
    seule,        // the group was rolled back before its COMMIT: nothing of it is saved, the
                  // request is to be saved alone (where a refusal is its own)
    inconnue,     // the group's COMMIT failed with an unknown outcome (`erreur`)
  };
  Etat etat = Etat::seule;
  int64_t numero = 0;
  std::optional<db::ErreurBase> erreur;
};

// How a request takes part: `connexion` gives its connection (outside a transaction, with its
// tenant, author and guards), through which it writes a group it leads; `rendre`, when given,
// gives that connection back to the pool while the request waits as a companion (the next
// `connexion` must then borrow one again with all of those). A companion handed the lead borrows
// before it gathers its group; when that fails (what `connexion` throws is thrown by
// enregistrer_en_groupe, nothing written) the lead goes to the next request waiting.
struct Participant {
  const void* base = nullptr;  // the database (its pool)
  int64_t cabinet_id = 0;
  std::function<db::Connexion&()> connexion;
  std::function<void()> rendre;
};
// Saves `s` with the entries of its société arriving at the same moment. When this request leads,
// the checks its connection runs at a COMMIT (Connexion::garde_ecritures) run at the group's, for
// all; one that refuses with anything but a database error is thrown here to the leader, nothing
// of the group saved, and its companions are told to save alone.
IssueGroupee enregistrer_en_groupe(const Participant& moi, SaisieGroupee s);

// Writes `saisies` (entries of one société, their keys reserved) with their keys' statements in
// one call and one transaction of `c`, which must have none open. `premier` gets the number of
// the first entry once the call has answered, the others following it. Throws what
// Connexion::valider throws (the caller rolls back unless the outcome is unknown).
void ecrire_ensemble(db::Connexion& c, const std::vector<const SaisieGroupee*>& saisies,
                     std::shared_ptr<const db::ResultatDiffere>& premier);

// Groups committed of more than one entry, and the entries they held, since the process started
// (benches, tests).
std::uint64_t groupes_commis();
std::uint64_t saisies_groupees();
// Every group committed, of one entry or more, and the entries they held.
std::uint64_t appels_commis();
std::uint64_t saisies_des_appels();
// Requests handed to a group and not yet told their outcome (tests).
std::size_t saisies_en_cours();

}  // namespace sorvane::saisie
