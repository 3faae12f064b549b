#include "app/models/central.hpp"

#include <chrono>

#include "app/mots_de_passe.hpp"

namespace sorvane {

using namespace std::chrono;

Horodatage maintenant_utc() { return time_point_cast<microseconds>(system_clock::now()); }

const db::Table<Cabinet>& Cabinet::table() {
  using C = Cabinet;
  static const db::Table<C> t{"cabinets", db::Tenant::cabinet("id"), {
      db::cle("id", &C::id),
      db::colonne("nom_cabinet", &C::nom_cabinet).texte(200).non_nul(),
      db::colonne("adresse", &C::adresse),
      db::colonne("created_at", &C::created_at),
      db::colonne("working_mode", &C::working_mode).texte(10).non_nul().defaut("local"),
      db::colonne("drive_remote", &C::drive_remote).texte(500),
      db::colonne("bascule_saas_le", &C::bascule_saas_le),
      db::colonne("bascule_saas_url", &C::bascule_saas_url).texte(300),
      db::colonne("desactive_le", &C::desactive_le),
      db::colonne("desactive_motif", &C::desactive_motif).texte(30),
      db::colonne("force_logout_at", &C::force_logout_at),
      db::colonne("version_min_requise", &C::version_min_requise).texte(20),
      db::colonne("champ_test_maj", &C::champ_test_maj).texte(50),
      db::colonne("last_sync_at", &C::last_sync_at),
      db::colonne("logo", &C::logo).texte(500),
      db::colonne("couleur_editions", &C::couleur_editions).texte(7),
      db::colonne("page_garde_html", &C::page_garde_html),
      db::colonne("local_updated_at", &C::local_updated_at),
  }};
  return t;
}

const db::Table<Utilisateur>& Utilisateur::table() {
  using U = Utilisateur;
  static const db::Table<U> t{"utilisateurs", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &U::id),
      db::colonne("cabinet_id", &U::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("nom", &U::nom).texte(120).non_nul(),
      db::colonne("prenom", &U::prenom).texte(120).non_nul(),
      db::colonne("email", &U::email).texte(120).non_nul(),
      db::colonne("password_hash", &U::password_hash).texte(200).non_nul(),
      db::colonne("is_admin", &U::is_admin).non_nul().defaut(false),
      db::colonne("role", &U::role).texte(20).non_nul().defaut("collaborateur"),
      db::colonne("actif", &U::actif).non_nul().defaut(true),
      db::colonne("est_externe", &U::est_externe).non_nul().defaut(false),
      db::colonne("created_at", &U::created_at),
      db::colonne("tentatives_echouees", &U::tentatives_echouees).non_nul().defaut(0),
      db::colonne("verrouille_jusqu_a", &U::verrouille_jusqu_a),
      db::colonne("niveau_verrouillage", &U::niveau_verrouillage).non_nul().defaut(0),
      db::colonne("code_recuperation_hash", &U::code_recuperation_hash).texte(200),
      db::colonne("code_recuperation_genere_le", &U::code_recuperation_genere_le),
      db::colonne("force_logout_at", &U::force_logout_at),
      db::colonne("doit_changer_mdp", &U::doit_changer_mdp).non_nul().defaut(false),
      db::colonne("totp_active", &U::totp_active).non_nul().defaut(false),
      db::colonne("totp_secret_chiffre", &U::totp_secret_chiffre),
      db::colonne("totp_codes_secours", &U::totp_codes_secours),
      db::colonne("totp_dernier_pas", &U::totp_dernier_pas),
      db::colonne("totp_active_le", &U::totp_active_le),
  }, {}, {{"uq_utilisateur_cabinet_email", {"cabinet_id", "email"}}}};
  return t;
}

bool SocieteRegistry::verrou_est_expire(Horodatage maintenant) const {
  if (!locked_at) return true;
  return maintenant - *locked_at > minutes(LOCK_TIMEOUT_MINUTES);
}

bool SocieteRegistry::est_verrouillee(Horodatage maintenant) const {
  return locked_by_id.has_value() && !verrou_est_expire(maintenant);
}

bool SocieteRegistry::verrou_actif_pour_autre(int64_t utilisateur_id, Horodatage maintenant) const {
  if (!locked_by_id || *locked_by_id == utilisateur_id) return false;
  return !verrou_est_expire(maintenant);
}

bool SocieteRegistry::verifier_code_acces(const std::optional<std::string>& code_clair) const {
  if (!code_acces_hash || code_acces_hash->empty()) return true;
  return verifier_mot_de_passe(*code_acces_hash, code_clair.value_or(""));
}

const db::Table<SocieteRegistry>& SocieteRegistry::table() {
  using S = SocieteRegistry;
  static const db::Table<S> t{"societes_registry", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &S::id),
      db::colonne("cabinet_id", &S::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("nom_affichage", &S::nom_affichage).texte(200).non_nul(),
      db::colonne("dossier_slug", &S::dossier_slug).texte(50).non_nul(),
      db::colonne("numero_dossier_resume", &S::numero_dossier_resume).texte(100),
      db::colonne("pays_resume", &S::pays_resume).texte(100),
      db::colonne("nb_exercices_resume", &S::nb_exercices_resume).defaut(0),
      db::colonne("exercice_actif_code_resume", &S::exercice_actif_code_resume).texte(20),
      db::colonne("actif", &S::actif).non_nul().defaut(true),
      db::colonne("archivee", &S::archivee).non_nul().defaut(false),
      db::colonne("archivee_le", &S::archivee_le),
      db::colonne("archivee_par_id", &S::archivee_par_id).reference("utilisateurs"),
      db::colonne("code_acces_hash", &S::code_acces_hash).texte(200),
      db::colonne("locked_by_id", &S::locked_by_id).reference("utilisateurs"),
      db::colonne("locked_at", &S::locked_at),
      db::colonne("last_sync_at", &S::last_sync_at),
      db::colonne("created_at", &S::created_at),
  }, {{"ix_societes_registry_cabinet", {"cabinet_id"}}}};
  return t;
}

const db::Table<SocieteUtilisateur>& SocieteUtilisateur::table() {
  using S = SocieteUtilisateur;
  static const db::Table<S> t{"societe_utilisateurs", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &S::id),
      db::colonne("societe_id", &S::societe_id).non_nul().reference("societes_registry").en_cascade(),
      db::colonne("utilisateur_id", &S::utilisateur_id).non_nul().reference("utilisateurs"),
      db::colonne("ajoute_le", &S::ajoute_le),
      db::colonne("ajoute_par_id", &S::ajoute_par_id).reference("utilisateurs"),
      db::colonne("cabinet_id", &S::cabinet_id).non_nul().reference("cabinets"),
  }, {{"ix_societe_utilisateurs_utilisateur", {"utilisateur_id", "societe_id"}}},
     {{"uq_societe_utilisateur", {"societe_id", "utilisateur_id"}}}};
  return t;
}

const db::Table<SessionWeb>& SessionWeb::table() {
  static const db::Table<SessionWeb> t{"sessions_web", db::Tenant::aucun(), {
      db::cle("id", &SessionWeb::id),
      db::colonne("cle", &SessionWeb::cle).texte(64).non_nul().unique(),
      db::colonne("donnees", &SessionWeb::donnees).non_nul(),
      db::colonne("maj_le", &SessionWeb::maj_le),
  }, {{"ix_sessions_web_maj", {"maj_le"}}}};
  return t;
}

const db::Table<JetonConsultation>& JetonConsultation::table() {
  using J = JetonConsultation;
  static const db::Table<J> t{"jetons_consultation", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &J::id),
      db::colonne("jeton", &J::jeton).texte(32).non_nul().unique(),
      db::colonne("cabinet_id", &J::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("utilisateur_id", &J::utilisateur_id).non_nul().reference("utilisateurs"),
      db::colonne("societe_id", &J::societe_id).non_nul().reference("societes_registry").en_cascade(),
      db::colonne("expire_le", &J::expire_le).non_nul(),
  }};
  return t;
}

const std::vector<const db::TableBase*>& tables_centrales() {
  static const std::vector<const db::TableBase*> t{
      &Cabinet::table(),           &Utilisateur::table(),   &SocieteRegistry::table(),
      &SocieteUtilisateur::table(), &SessionWeb::table(),   &JetonConsultation::table(),
  };
  return t;
}

}  // namespace sorvane
