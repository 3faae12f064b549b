// Tables at the root of a société's own file: the société's card, its fiscal years, its
// partners and its import batches; and `tables_societe()`, every table of the file.
//
// Every table of the file but `societes` carries `societe_id`, the tenant column: the mapper
// fills it at insert from the `db::Portee::societe(id)` it is given (a Portee without a société
// is refused), so a company row is never written without its société and never under another
// one. `societes.id` is the id of the société's central registry row: the card is created with
// it (`creer_societe_fiche`), never with a generated one. Central ids (cabinet, users) are plain
// integers without reference; the functions taking a `central` connection resolve them by
// read-only queries. Helpers prepare rows and never commit: the calling view owns the
// transaction. Dates are inclusive; times are naive UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/db/table.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/commun.hpp"

namespace sorvane {

struct Societe {
  int64_t id = 0;  // given at creation: the registry row's id
  int64_t cabinet_id = 0;
  std::string raison_sociale;
  std::optional<std::string> forme_juridique;
  std::optional<std::string> adresse;
  std::optional<std::string> pays = "Bénin";
  std::optional<std::string> contacts;
  std::optional<std::string> registre_commerce;
  std::optional<std::string> ifu;
  std::optional<std::string> numero_dossier;
  std::optional<std::chrono::year_month_day> date_creation;
  std::optional<std::string> activite;
  std::optional<std::string> n_cnss;
  std::optional<std::string> logo_path;
  std::optional<std::string> couleur_bulletin = "#0d9488";
  std::optional<int> date_cloture_exercice = 31;  // the DAY of the closing date
  std::optional<int> mois_cloture_exercice = 12;  // its month
  std::optional<std::string> devise = "XOF";
  std::optional<Montant> capital_social;
  std::optional<int> nombre_parts;
  std::optional<Horodatage> created_at = maintenant_utc();

  // The closing date of the fiscal year that closes in `annee`: month `mois_cloture_exercice`
  // (12 when empty), day `date_cloture_exercice` (31 when empty) lowered to the month's last
  // day (31 with month 6 gives 30 June; with month 2, 28 or 29 February).
  std::chrono::year_month_day date_cloture(std::chrono::year annee) const;

  static const db::Table<Societe>& table();
};

// Writes the société's card with its own id (the registry id, > 0) and the insert defaults of
// its members. A second card with the same id throws ErreurBase (unique key). No commit.
void creer_societe_fiche(db::Connexion& c, Societe& s);

// The central users who may open the société: the administrators of its cabinet, then the user
// of each access row of the société (a user whose row is gone is skipped), each once, in id
// order. Reads the central database only.
std::vector<Utilisateur> utilisateurs_avec_acces(db::Connexion& central, const Societe& s);

// Whether `u` may open the société: an administrator of its cabinet may; anyone else only with
// an access row for this société. Reads the central database only.
bool utilisateur_a_acces(db::Connexion& central, const Societe& s, const Utilisateur& u);

// The central user of `utilisateur_id`, or nullopt when the id is empty or 0 (no query is made)
// or names no user. No other condition (cabinet, `actif`) is applied.
std::optional<Utilisateur> utilisateur_central(db::Connexion& central, std::optional<int64_t> utilisateur_id);

struct Exercice {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string code;
  std::chrono::year_month_day date_debut{};
  std::chrono::year_month_day date_fin{};
  std::optional<bool> est_cloture = false;
  std::optional<bool> est_actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();
  // The date of the year's latest validated entry: no entry may be dated on or before it any
  // more, so that the validation numbers keep following the dates. Written by the validation.
  std::optional<std::chrono::year_month_day> valide_jusqu_au;

  static const db::Table<Exercice>& table();
};

// The order in which the fiscal years that cover a date are taken: the first is the date's.
inline constexpr const char* EXERCICES_PREMIER_QUI_COUVRE = "date_debut ASC, id ASC";

// The code of a fiscal year: its year for a year within one calendar year ("2026"), else the start
// year, "-", the end year ("2024-2025"). Codes already stored keep the form they were made with.
std::string code_exercice(std::chrono::year_month_day debut, std::chrono::year_month_day fin);

struct ImportBatch {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::optional<int64_t> exercice_id;
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  std::string type_import;
  std::optional<std::string> nom_fichier;
  std::optional<int> nb_elements = 0;
  std::optional<int> nb_erreurs = 0;
  std::optional<Horodatage> created_at = maintenant_utc();

  // The kinds of import and their labels, in order.
  static const std::vector<std::pair<std::string, std::string>>& LABELS();
  // The label of `type_import`, or `type_import` itself when it has none.
  std::string label() const;
  std::optional<Utilisateur> utilisateur(db::Connexion& central) const {
    return utilisateur_central(central, utilisateur_id);
  }

  static const db::Table<ImportBatch>& table();
};

// Deletes the batch after detaching every row that names it (`import_batch_id` emptied in
// accounts, journals, entries and fixed assets): what it created stays. False when the batch
// is not in scope. No commit.
bool supprimer_import_batch(db::Connexion& c, const db::Portee& p, int64_t batch_id);

struct Associe {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string nom;
  std::optional<std::string> prenom;
  std::optional<std::string> qualite;
  std::optional<int> nombre_parts = 0;
  std::optional<std::chrono::year_month_day> date_entree;
  std::optional<std::chrono::year_month_day> date_sortie;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<Associe>& table();
};

// Deletes the société and every row of its file's tables that carries its id, children before
// owners, so that nothing of it is left behind (in the shared on-line database as in a file).
// Returns false when there was no such société. No commit: run it inside one transaction.
bool supprimer_societe(db::Connexion& c, int64_t societe_id);
// On-line, before supprimer_societe: deletes the société's rows in transactions of at most
// `tranche` rows each (children before owners, the guard of validated entries lifted for each),
// so that removing a large copy holds no lock nor transaction for long; its entries go with their
// lines, whole entries a slice (a single entry of more rows alone), walked from where the last
// slice stopped. What supprimer_societe removes last stays, the summaries of the entries among it
// (left as they are, unread: for a société nobody reaches any more). A run cut short leaves its
// slices done; run again it goes on. `progres(table, rows so far)` after each slice. Returns the
// rows deleted. Outside a transaction; nothing on SQLite, where a file is removed whole.
int64_t alleger_societe(db::Connexion& c, int64_t societe_id, int64_t tranche,
                        const std::function<void(const std::string&, int64_t)>& progres);

// Every table of a société file, in creation order (a referenced table before the tables that
// reference it).
const std::vector<const db::TableBase*>& tables_societe();

}  // namespace sorvane
