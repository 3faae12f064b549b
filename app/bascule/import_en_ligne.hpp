// Import of a desktop cabinet package into the shared on-line database, as a new cabinet.
//
// Everything goes in one transaction of the shared database, under the new cabinet's tenant: the
// cabinet, its users, société registry, rights, sealed keys and audit rows, every société's
// tables and the stored files (which live in the database on-line). Every row gets a new id and
// every reference is rewritten (registry id = société id, `societe_id`, user ids in company rows,
// references between company rows). Any failure rolls it all back.
//
// The package is untrusted: its SQLite files are opened read-only and integrity-checked, only the
// declared tables and columns are read, and every value is checked as the program's own writes
// are (type, length, amount range, dates, stored-file paths). A refusal is `ImportImpossible`
// with a French message fit for the user; anything else (a database failure) propagates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::db {
class Connexion;
}

namespace sorvane::import_en_ligne {

struct ImportImpossible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The refusal of a package one of whose addresses is an account of another cabinet on-line
// (`cabinet_id`), for the caller to record in that cabinet's journal.
struct AdresseDejaPrise : ImportImpossible {
  AdresseDejaPrise(const std::string& message, std::string adresse, int64_t cabinet)
      : ImportImpossible(message), email(std::move(adresse)), cabinet_id(cabinet) {}
  std::string email;
  int64_t cabinet_id;
};

// Imports the package whose central database is at `url_central` ("sqlite:///" + path), whose
// société files `chemin_societe(id)` gives and whose stored files are under `dossier_uploads`
// (may be absent). A société of the registry without its file, or whose file is marked for
// another cabinet or société (`paquet_cabinet::examiner_appartenance`), refuses the package
// before anything is written (`ImportImpossible`, naming the société and its file). `identifiants` are the
// sender's e-mail and password as typed, already checked against the package by the caller.
// Every imported user is marked `email_a_verifier`.
// A cabinet that comes back: when the package's cabinet carries the proof written by the return
// that closed its on-line copy (same id, that copy closed by `passage_local`, the secret's
// SHA-256 on it), the addresses of that copy are no conflict, and the copy's rows and stored
// files are removed in the same transaction that writes the new one. An address of any other
// cabinet is refused (`AdresseDejaPrise`). `envoi` (the package's identifier and the
// SHA-256 of its secret, both empty for none) is kept with the new cabinet in the same
// transaction, so that a package imported is always found again by its identifier. Returns the
// new cabinet's id. Reads no request; takes its own connection of `app`.
// `avant_ecriture`, when given, is called inside the transaction before each table
// ("table:<name>") and each stored file ("fichier:<path>") is written; what it throws rolls the
// import back and propagates.
// `id_garde`: the package of a cabinet moved by the operator from another cell (its own export):
// the cabinet keeps that id (the directory hands cabinet ids out across cells, so none on this
// cell bears it) and its users' addresses stay as proven as they were.
// `ids`, when given, receives per table the new id of every row written under its id in the
// package (ids are unique per table in the shared database, whatever the société).
// Old id to new id, per table.
using Correspondances = std::unordered_map<std::string, std::unordered_map<int64_t, int64_t>>;
int64_t importer(SorvaneApp& app, const std::string& url_central,
                 const std::function<std::string(int64_t)>& chemin_societe, const std::string& dossier_uploads,
                 const std::pair<std::string, std::string>& identifiants,
                 const std::pair<std::string, std::string>& envoi = {},
                 const std::function<void(const std::string&)>& avant_ecriture = {},
                 std::optional<int64_t> id_garde = std::nullopt, Correspondances* ids = nullptr);

// A stored file's path (or with `logo` a logo's bare name) naming a société by its id in the
// package, with the société's new id from `societes`; none when it names no société of them.
std::optional<std::string> chemin_renumerote(const std::string& chemin,
                                             const std::unordered_map<int64_t, int64_t>& societes, bool logo);

// Removes every row and stored file of the cabinet inside the transaction open on `c` (which
// must see them: the cabinet's tenant is set on it in turn, and left unset after).
// std::runtime_error when there is no such cabinet.
void supprimer_cabinet_entier(db::Connexion& c, int64_t cabinet_id);

}  // namespace sorvane::import_en_ligne
