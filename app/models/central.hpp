// Central tables (the cabinet's own database): cabinets, users, the société registry with its
// edit lock, the users' rights on sociétés, the société data keys sealed for each user, the
// audit journal (journal_audit.hpp), and the technical tables of the web sessions and of the
// read-only consultation tokens. Times are naive UTC.
//
// The behaviour bound to a row works on the row in memory: the caller writes it back
// (`db::mettre_a_jour`, or `enregistrer_cabinet` for a cabinet) and owns the transaction.
// Functions that take a connection run inside the caller's transaction when one is open, and
// never commit it. Rows are plain values: one thread at a time per row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/db/table.hpp"
#include "app/models/journal_audit.hpp"

namespace sorvane {

using db::Horodatage;
using db::Octets;

// The current UTC time, to the microsecond.
Horodatage maintenant_utc();

// Lifetime of a société edit lock without refresh, in minutes.
inline constexpr int LOCK_TIMEOUT_MINUTES = 30;
// Minimum number of days between archiving a société and unarchiving it.
inline constexpr int DELAI_DESARCHIVAGE_JOURS = 30;

// Lock-out durations in hours, by tier; beyond the last one each tier doubles the previous.
inline constexpr std::array<int64_t, 5> PALIERS_VERROUILLAGE_HEURES{3, 24, 48, 96, 192};

// Duration in hours of lock-out tier `niveau` (0 or more): 3, 24, 48, 96, 192, 384, 768…
// The doubling stops at 192 × 2^22 hours (about 92 000 years), so that a lock end always fits
// in a date-time; no real sequence of failures gets there. A negative level counts as 0.
int64_t duree_palier(int niveau);

// Role codes of collaborators and their labels, in display order.
struct RoleCollaborateur {
  const char* code;
  const char* libelle;
};
inline constexpr std::array<RoleCollaborateur, 4> ROLES_COLLABORATEUR{{
    {"collaborateur", "Collaborateur"},
    {"chef_mission", "Chef de Mission"},
    {"stagiaire", "Stagiaire"},
    {"externe", "Externe"},
}};

struct Cabinet {
  int64_t id = 0;
  std::string nom_cabinet;
  std::optional<std::string> adresse;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::string working_mode = "local";
  std::optional<std::string> drive_remote;
  std::optional<Horodatage> bascule_saas_le;
  std::optional<std::string> bascule_saas_url;
  // The package of a switch to the on-line service: on the desktop, the send not yet settled
  // (its identifier and secret, the service being `bascule_saas_url`); on-line, the package the
  // cabinet was imported from (its identifier and the SHA-256, in hex, of its secret).
  std::optional<std::string> envoi_saas_id;
  std::optional<std::string> envoi_saas_preuve;
  std::optional<Horodatage> desactive_le;
  std::optional<std::string> desactive_motif;
  std::optional<Horodatage> force_logout_at;
  std::optional<std::string> version_min_requise;
  std::optional<std::string> champ_test_maj;
  std::optional<Horodatage> last_sync_at;
  std::optional<std::string> logo;
  std::optional<std::string> couleur_editions;
  std::optional<std::string> page_garde_html;
  std::optional<Horodatage> local_updated_at = maintenant_utc();

  // Whether at least one user of the cabinet is an administrator (deactivated ones included).
  bool a_un_administrateur(db::Connexion& c) const;

  static const db::Table<Cabinet>& table();
};

// Who a cabinet is, whatever its id: every installation's first cabinet is id 1, so the files
// made for a cabinet (its société files, in a backup or a package) carry this random identifier
// instead, and a restoration or an installation refuses a file made for another one. One row
// per cabinet, given at the first start of the program (or the creation of the cabinet) and
// carried by the cabinet's packages wherever it goes.
struct IdentiteCabinet {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  std::string uuid;  // 36 characters, lower-case hexadecimal in 8-4-4-4-12

  static const db::Table<IdentiteCabinet>& table();
};

// A new random identifier (RFC 4122 version 4).
std::string nouvel_uuid();

// The cabinet's identifier, given to it (and written, inside the caller's transaction when one
// is open) when it has none yet.
std::string uuid_du_cabinet(db::Connexion& c, int64_t cabinet_id);

// Writes the cabinet row back, moving `local_updated_at` to now first (every update of a
// cabinet goes through here). False when no row of that id exists.
bool enregistrer_cabinet(db::Connexion& c, Cabinet& cabinet, Horodatage maintenant = maintenant_utc());

struct Utilisateur {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  std::string nom;
  std::string prenom;
  std::string email;
  std::string password_hash;
  bool is_admin = false;
  std::string role = "collaborateur";
  bool actif = true;
  bool est_externe = false;
  std::optional<Horodatage> created_at = maintenant_utc();
  int tentatives_echouees = 0;
  std::optional<Horodatage> verrouille_jusqu_a;
  int niveau_verrouillage = 0;
  std::optional<std::string> code_recuperation_hash;
  std::optional<Horodatage> code_recuperation_genere_le;
  std::optional<Horodatage> force_logout_at;
  bool doit_changer_mdp = false;
  bool totp_active = false;
  std::optional<std::string> totp_secret_chiffre;
  std::optional<std::string> totp_codes_secours;
  std::optional<int64_t> totp_dernier_pas;
  std::optional<Horodatage> totp_active_le;
  // On-line: the address came with the cabinet's package, unproven; the first login asks for a
  // code mailed to it before the session opens, then clears the flag.
  bool email_a_verifier = false;
  // Key pair of the desktop mode: public key (32 bytes, clear), private key encrypted under
  // the password-derived key, the nonce of that encryption (24 bytes), the KDF salt (16 bytes).
  std::optional<Octets> cle_publique;
  std::optional<Octets> cle_privee_chiffree;
  std::optional<Octets> cle_privee_nonce;
  std::optional<Octets> kdf_sel;

  // First name, a blank, last name, trimmed as a whole (an empty first name leaves no blank).
  std::string nom_complet() const;
  // "Administrateur" for an administrator whatever the role; the role's label otherwise; an
  // unknown code (such as "compte_supprime") as it is.
  std::string role_libelle() const;
  // External account: role "externe" or the flag.
  bool est_compte_externe() const { return est_externe || role == "externe"; }
  // The name of the user's cabinet; empty when the cabinet row does not exist.
  std::string nom_cabinet(db::Connexion& c) const;

  // Lock-out. Locked while the lock end is strictly later than `maintenant`.
  bool est_verrouille(Horodatage maintenant = maintenant_utc()) const;
  // Duration of the next lock-out, in hours.
  int64_t duree_prochain_verrouillage_heures() const { return duree_palier(niveau_verrouillage); }
  // Counts one failed login. At the third consecutive failure: locks for the current tier's
  // duration, moves to the next tier, resets the counter and returns the hours; otherwise
  // returns none (3 − tentatives_echouees tries remain). Does not look at a lock in force.
  std::optional<int64_t> enregistrer_echec_connexion(Horodatage maintenant = maintenant_utc());
  // Counter 0, tier 0, no lock end: after a successful login or any password reset.
  void reinitialiser_verrouillage();

  // A new recovery code "XXXX-XXXX-XXXX-XXXX" (upper-case hex, 64 random bits), returned in
  // clear once; only its hash is kept, replacing the previous code.
  std::string generer_code_recuperation(Horodatage maintenant = maintenant_utc());
  // Whether the typed code (surrounding white space ignored, any case) is the current code.
  // False without a code, for an empty or missing input; never throws on malformed input.
  bool verifier_code_recuperation(const std::optional<std::string>& code_clair) const;

  // Key pair.
  // True when there is no usable private key (missing or empty).
  bool necessite_nouvelle_paire_cles() const;
  // Stores the four byte strings unchanged; the user's envelopes are not touched.
  void definir_paire_cles(Octets cle_publique, Octets cle_privee_chiffree, Octets nonce, Octets sel);
  // Empties the four key columns and deletes, in the caller's transaction, every sealed key
  // and every société right of the user (they are unreadable without the old private key).
  // A database error goes up; the caller then rolls back.
  void invalider_paire_cles(db::Connexion& c);

  static const db::Table<Utilisateur>& table();
};

struct SocieteRegistry {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  std::string nom_affichage;
  std::string dossier_slug;
  std::optional<std::string> numero_dossier_resume;
  std::optional<std::string> pays_resume;
  std::optional<int> nb_exercices_resume = 0;
  std::optional<std::string> exercice_actif_code_resume;
  bool actif = true;
  bool archivee = false;
  std::optional<Horodatage> archivee_le;
  std::optional<int64_t> archivee_par_id;
  std::optional<std::string> code_acces_hash;
  std::optional<int64_t> locked_by_id;
  std::optional<Horodatage> locked_at;
  std::optional<Horodatage> last_sync_at;
  std::optional<Horodatage> created_at = maintenant_utc();

  // Edit lock. Expired when no lock time is set, or when more than LOCK_TIMEOUT_MINUTES have
  // passed since it (exactly that many minutes is not expired).
  bool verrou_est_expire(Horodatage maintenant = maintenant_utc()) const;
  bool est_verrouillee(Horodatage maintenant = maintenant_utc()) const;
  // Whether a live lock of someone else than `utilisateur_id` is in force.
  bool verrou_actif_pour_autre(int64_t utilisateur_id, Horodatage maintenant = maintenant_utc()) const;

  // Unarchiving delay. Available DELAI_DESARCHIVAGE_JOURS days after the archiving time; none
  // when not archived or without archiving time.
  std::optional<Horodatage> desarchivage_disponible_le() const;
  // False when not archived; true when archived without time; else now ≥ availability.
  bool desarchivage_est_possible(Horodatage maintenant = maintenant_utc()) const;
  // Days left before unarchiving, a started day counting as a full one; 0 or more.
  int64_t jours_avant_desarchivage(Horodatage maintenant = maintenant_utc()) const;

  // Access code.
  bool protegee_par_code() const { return code_acces_hash && !code_acces_hash->empty(); }
  // Stores the hash of a non-empty code as given (no trimming); empty or missing removes it.
  void definir_code_acces(const std::optional<std::string>& code_clair);
  // True without an access code; otherwise the hash check of the code (absent = empty text),
  // exact case and spacing.
  bool verifier_code_acces(const std::optional<std::string>& code_clair) const;

  static const db::Table<SocieteRegistry>& table();
};

// Deletes a registry row with the rights, sealed keys and consultation tokens that hang on it,
// all or nothing (inside the caller's transaction when one is open). The row must belong to
// the scope's cabinet. False when there is no such row (nothing deleted).
bool supprimer_societe_registry(db::Connexion& c, const db::Portee& portee, int64_t societe_id);

// Deletes a cabinet with everything of it in the central database: its sociétés' registry rows
// (and what hangs on them), its users, their rights and sealed keys, its consultation tokens
// and its audit-journal rows (which reference the cabinet). All or nothing; inside the
// caller's transaction when one is open. False when there is no such cabinet.
bool supprimer_cabinet(db::Connexion& c, int64_t cabinet_id);

// The right of one non-administrator user to open one société.
struct SocieteUtilisateur {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t utilisateur_id = 0;
  std::optional<Horodatage> ajoute_le = maintenant_utc();
  std::optional<int64_t> ajoute_par_id;
  int64_t cabinet_id = 0;  // the cabinet of the société: the tenant of the row

  // A new right on `societe`, its tenant taken from the registry row.
  static SocieteUtilisateur pour(const SocieteRegistry& societe, int64_t utilisateur_id,
                                 std::optional<int64_t> ajoute_par_id = std::nullopt);

  static const db::Table<SocieteUtilisateur>& table();
};

// One envelope: the société's data key sealed for one user's public key. Sealing again
// rewrites the row in place (one envelope per user and société).
struct AccesSocieteChiffrement {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t utilisateur_id = 0;
  Octets dek_scellee;
  std::optional<Octets> cle_publique_utilisee;
  std::optional<Horodatage> cree_le = maintenant_utc();
  std::optional<int64_t> scelle_par_id;
  int64_t cabinet_id = 0;  // the cabinet of the société: the tenant of the row

  // A new envelope for `societe`, its tenant taken from the registry row.
  static AccesSocieteChiffrement pour(const SocieteRegistry& societe, int64_t utilisateur_id, Octets dek_scellee,
                                      std::optional<Octets> cle_publique_utilisee,
                                      std::optional<int64_t> scelle_par_id = std::nullopt);

  static const db::Table<AccesSocieteChiffrement>& table();
};

// One web session: the browser holds only its id.
struct SessionWeb {
  int64_t id = 0;
  std::string cle;
  std::string donnees;
  std::optional<Horodatage> maj_le = maintenant_utc();

  static const db::Table<SessionWeb>& table();
};

// The key of a state-changing request and what it answered, so that the same request sent
// again is answered without being done twice (app/securite/idempotence.hpp). On the desktop the
// table also lives in each société file, where the request's write went; no column references
// another table for that reason.
struct CleIdempotence {
  int64_t id = 0;
  std::string cle;
  int64_t utilisateur_id = 0;
  int64_t cabinet_id = 0;
  std::string route;                  // the endpoint
  std::string empreinte;              // SHA-256 (hex) of method, path and body
  std::optional<std::string> origine;  // same-origin path of the page that posted
  std::optional<std::string> reference;  // what was written, for the user ("L'écriture n° 12")
  std::optional<int64_t> statut;         // the answer; none while the request runs
  std::optional<std::string> location;
  std::optional<std::string> nature;  // "json" (corps: the body), "page" (corps: the flashes), "autre"
  std::optional<std::string> corps;
  Horodatage cree_le = maintenant_utc();

  static const db::Table<CleIdempotence>& table();
};

// A read-only consultation window, named by its token and bound to one user and one société.
struct JetonConsultation {
  int64_t id = 0;
  std::string jeton;
  int64_t cabinet_id = 0;
  int64_t utilisateur_id = 0;
  int64_t societe_id = 0;
  Horodatage expire_le{};

  static const db::Table<JetonConsultation>& table();
};

// Every central table, in creation order.
const std::vector<const db::TableBase*>& tables_centrales();

}  // namespace sorvane
