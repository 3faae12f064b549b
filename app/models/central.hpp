// Central tables (the cabinet's own database): cabinets, users, the société registry with its
// edit lock, the users' rights on sociétés, and the technical tables of the web sessions and of
// the read-only consultation tokens. Times are naive UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/db/table.hpp"

namespace sorvane {

using db::Horodatage;

// The current UTC time, to the microsecond.
Horodatage maintenant_utc();

// Lifetime of a société edit lock without refresh, in minutes.
inline constexpr int LOCK_TIMEOUT_MINUTES = 30;

struct Cabinet {
  int64_t id = 0;
  std::string nom_cabinet;
  std::optional<std::string> adresse;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::string working_mode = "local";
  std::optional<std::string> drive_remote;
  std::optional<Horodatage> bascule_saas_le;
  std::optional<std::string> bascule_saas_url;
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

  static const db::Table<Cabinet>& table();
};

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

  // First name, a blank, last name.
  std::string nom_complet() const { return prenom + " " + nom; }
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

  // True when no lock time is set, or when more than LOCK_TIMEOUT_MINUTES have passed
  // since it (exactly that many minutes is not expired).
  bool verrou_est_expire(Horodatage maintenant = maintenant_utc()) const;
  bool est_verrouillee(Horodatage maintenant = maintenant_utc()) const;
  bool verrou_actif_pour_autre(int64_t utilisateur_id, Horodatage maintenant = maintenant_utc()) const;
  // True without an access code; otherwise the hash check of the code (absent = empty text).
  bool verifier_code_acces(const std::optional<std::string>& code_clair) const;

  static const db::Table<SocieteRegistry>& table();
};

struct SocieteUtilisateur {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t utilisateur_id = 0;
  std::optional<Horodatage> ajoute_le = maintenant_utc();
  std::optional<int64_t> ajoute_par_id;
  int64_t cabinet_id = 0;  // the cabinet of the société: the tenant of the row

  static const db::Table<SocieteUtilisateur>& table();
};

// One web session: the browser holds only its id.
struct SessionWeb {
  int64_t id = 0;
  std::string cle;
  std::string donnees;
  std::optional<Horodatage> maj_le = maintenant_utc();

  static const db::Table<SessionWeb>& table();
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
