/*
 * Maps the central database's rows to SQL tables and holds the rules bound to them: lock-outs,
 * recovery codes, key pairs, société edit locks, unarchiving delays and access codes. Each
 * `table()` describes one struct's columns, and the `db::` calls use that description together
 * with a `Portee` that limits them to one cabinet. Methods on a row mostly change memory only, so
 * a change lasts once the caller writes the row back. The functions that delete work directly in
 * the database, children before parents, because the tables reference one another.
 */
#include "app/models/central.hpp"
#include "app/models/production.hpp"
#include "app/models/cle_idempotence_societe.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "app/db/sql.hpp"
#include "app/models/etats_en_ligne.hpp"
#include "app/socle/horloge.hpp"
#include "app/securite/mots_de_passe.hpp"

namespace sorvane {

using namespace std::chrono;

// Default times of new rows and default `maintenant` arguments come from this call, read when the
// row is built or the method is called. A caller making several checks together can pass one time
// to all of them so that they agree.
Horodatage maintenant_utc() { return horloge::maintenant(); }

// ------------------------------------------------------------------ cabinets

const db::Table<IdentiteCabinet>& IdentiteCabinet::table() {
  using I = IdentiteCabinet;
  // Built on the first call and kept until the program ends, as in the other `table()` functions,
  // so pointers to it can be stored. The unique `cabinet_id` allows one identifier per cabinet.
  static const db::Table<I> t{"identites_cabinets", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &I::id),
      db::colonne("cabinet_id", &I::cabinet_id).non_nul().reference("cabinets").unique(),
      db::colonne("uuid", &I::uuid).texte(36).non_nul(),
  }};
  return t;
}

std::string nouvel_uuid() {
  unsigned char o[16];
  // The bytes are uninitialised until this succeeds, so a failure throws instead of producing a
  // predictable identifier.
  if (RAND_bytes(o, sizeof o) != 1) throw std::runtime_error("Source aléatoire indisponible");
  // Keeps the low four bits and puts version 4 in the high ones: 0xB7 becomes 0x47, so the third
  // group starts with 4.
  o[6] = static_cast<unsigned char>((o[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10, the RFC variant: 0xF3 becomes 0xB3. The
  // fourth group thus starts with 8, 9, a or b.
  o[8] = static_cast<unsigned char>((o[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string r;
  for (int i = 0; i < 16; ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, which cuts the 32 digits into 8-4-4-4-12, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) r += '-';
    r += HEX[o[i] >> 4];
    r += HEX[o[i] & 15];
  }
  return r;
}

std::string uuid_du_cabinet(db::Connexion& c, int64_t cabinet_id) {
  const auto portee = db::Portee::cabinet(cabinet_id);
  // The lookup and the insertion share one transaction, so the identifier returned is either the
  // one already stored or the one just inserted.
  return db::dans_une_transaction(c, [&] {
    auto lignes = db::lister<IdentiteCabinet>(c, portee, "cabinet_id = ?", {cabinet_id});
    if (!lignes.empty()) return lignes.front().uuid;
    IdentiteCabinet i;
    i.cabinet_id = cabinet_id;
    i.uuid = nouvel_uuid();
    db::inserer(c, portee, i);
    return i.uuid;
  });
}


int64_t duree_palier(int niveau) {
  // Index of the last listed tier, 4 with the present five durations; adding a tier to the array
  // moves the start of the doubling by itself.
  constexpr int dernier = static_cast<int>(PALIERS_VERROUILLAGE_HEURES.size()) - 1;
  if (niveau < 0) niveau = 0;
  if (niveau <= dernier) return PALIERS_VERROUILLAGE_HEURES[niveau];
  // Level 5 gives one doubling, 192 << 1 = 384, and level 6 gives 768. The cap applies before the
  // shift, so a huge level can neither overflow the 64-bit value nor shift by too many bits.
  int doublements = std::min(niveau - dernier, 22);
  return PALIERS_VERROUILLAGE_HEURES[dernier] << doublements;
}

const db::Table<Cabinet>& Cabinet::table() {
  using C = Cabinet;
  // The tenant column is the row's own `id`, unlike the other cabinet tables, which use
  // `cabinet_id`. A scope on cabinet 5 therefore designates the cabinet row whose id is 5.
  static const db::Table<C> t{"cabinets", db::Tenant::cabinet("id"), {
      db::cle("id", &C::id),
      db::colonne("nom_cabinet", &C::nom_cabinet).texte(200).non_nul(),
      db::colonne("adresse", &C::adresse),
      db::colonne("created_at", &C::created_at),
      db::colonne("working_mode", &C::working_mode).texte(10).non_nul().defaut("local"),
      db::colonne("drive_remote", &C::drive_remote).texte(500),
      db::colonne("bascule_saas_le", &C::bascule_saas_le),
      db::colonne("bascule_saas_url", &C::bascule_saas_url).texte(300),
      db::colonne("envoi_saas_id", &C::envoi_saas_id).texte(36),
      db::colonne("envoi_saas_preuve", &C::envoi_saas_preuve).texte(64),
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

bool Cabinet::a_un_administrateur(db::Connexion& c) const {
  return db::compter<Utilisateur>(c, db::Portee::cabinet(id), "is_admin = ?", {true}) > 0;
}

bool enregistrer_cabinet(db::Connexion& c, Cabinet& cabinet, Horodatage maintenant) {
  // Set in the caller's object before the write, so the new time stays there even when no row
  // matches and the result is false.
  cabinet.local_updated_at = maintenant;
  return db::mettre_a_jour(c, db::Portee::cabinet(cabinet.id), cabinet);
}

// ------------------------------------------------------------------ users

const db::Table<Utilisateur>& Utilisateur::table() {
  using U = Utilisateur;
  // An e-mail address is unique within a cabinet, not across the database: two cabinets can each
  // have a user with the same address. The four key columns accept null because a user may have no
  // pair yet, or have lost it through `invalider_paire_cles`.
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
      db::colonne("email_a_verifier", &U::email_a_verifier).non_nul().defaut(false),
      db::colonne("cle_publique", &U::cle_publique),
      db::colonne("cle_privee_chiffree", &U::cle_privee_chiffree),
      db::colonne("cle_privee_nonce", &U::cle_privee_nonce),
      db::colonne("kdf_sel", &U::kdf_sel),
  }, {}, {{"uq_utilisateur_cabinet_email", {"cabinet_id", "email"}}}};
  return t;
}

namespace {

// Plain ASCII white space, independent of the locale. Bytes of accented UTF-8 letters never match,
// so trimming cannot cut a character in two.
bool est_blanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// For a text made only of blanks, `d` reaches the end, the second loop does not run and the result
// is empty.
std::string sans_blancs_autour(std::string_view t) {
  std::size_t d = 0, f = t.size();
  while (d < f && est_blanc(t[d])) ++d;
  while (f > d && est_blanc(t[f - 1])) --f;
  return std::string(t.substr(d, f - d));
}

}  // namespace

std::string Utilisateur::nom_complet() const { return sans_blancs_autour(prenom + " " + nom); }

std::string Utilisateur::role_libelle() const {
  if (is_admin) return "Administrateur";
  for (const auto& r : ROLES_COLLABORATEUR)
    if (role == r.code) return r.libelle;
  return role;
}

std::string Utilisateur::nom_cabinet(db::Connexion& c) const {
  // A user not yet attached to a cabinet has id 0, for which no scope is built and no query is
  // made.
  if (cabinet_id <= 0) return {};
  auto cab = db::charger<Cabinet>(c, db::Portee::cabinet(cabinet_id), cabinet_id);
  return cab ? cab->nom_cabinet : std::string{};
}

bool Utilisateur::est_verrouille(Horodatage maintenant) const {
  // A lock ends by itself when its time passes; the old end may stay in the row without effect.
  return verrouille_jusqu_a && *verrouille_jusqu_a > maintenant;
}

// From a fresh row, failures one and two return none; the third returns 3 hours and leaves level
// 1. Three more failures return 24 hours and leave level 2. The caller must save the row, or the
// count is lost.
std::optional<int64_t> Utilisateur::enregistrer_echec_connexion(Horodatage maintenant) {
  ++tentatives_echouees;
  if (tentatives_echouees < 3) return std::nullopt;
  // Read before the level goes up; after the increment, the first lock-out would last 24 hours
  // instead of 3.
  int64_t h = duree_palier(niveau_verrouillage);
  verrouille_jusqu_a = maintenant + hours(h);
  ++niveau_verrouillage;
  // Only the counter starts again: the next lock-out needs three new failures, but at the higher
  // tier.
  tentatives_echouees = 0;
  return h;
}

void Utilisateur::reinitialiser_verrouillage() {
  tentatives_echouees = 0;
  // The expiry of a lock does not lower the tier, so without this call a later series of failures
  // would still be punished at the raised level.
  niveau_verrouillage = 0;
  verrouille_jusqu_a.reset();
}

std::string Utilisateur::generer_code_recuperation(Horodatage maintenant) {
  unsigned char octets[8];
  // Checked before any field changes: when the generator fails, the previous recovery code stays
  // valid.
  if (RAND_bytes(octets, sizeof octets) != 1)
    throw std::runtime_error("Générateur aléatoire indisponible : code de récupération non créé.");
  // Exactly the size needed: 16 hexadecimal digits, 3 dashes and the terminating zero. A longer
  // format needs a larger buffer, as `snprintf` would cut the code short.
  char code[20];
  std::snprintf(code, sizeof code, "%02X%02X-%02X%02X-%02X%02X-%02X%02X", octets[0], octets[1], octets[2], octets[3],
                octets[4], octets[5], octets[6], octets[7]);
  // The hash covers the text with its dashes and upper-case letters, so
  // `verifier_code_recuperation` must bring the input to that same form. The clear text exists
  // only in the returned value.
  code_recuperation_hash = generer_hash_mot_de_passe(code);
  code_recuperation_genere_le = maintenant;
  return code;
}

bool Utilisateur::verifier_code_recuperation(const std::optional<std::string>& code_clair) const {
  // Having no stored code means refusal here, whereas `verifier_code_acces` accepts when no code
  // is set.
  if (!code_recuperation_hash || code_recuperation_hash->empty()) return false;
  std::string saisi = sans_blancs_autour(code_clair.value_or(""));
  if (saisi.empty()) return false;
  // Codes are hashed in upper case, so "ab12-..." must become "AB12-..." before the check. Dashes
  // are neither added nor removed: a code typed without them does not match.
  for (auto& ch : saisi)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return verifier_mot_de_passe(*code_recuperation_hash, saisi);
}

bool Utilisateur::necessite_nouvelle_paire_cles() const {
  // Looks at the encrypted private key alone; the public key, nonce and salt are not examined.
  return !cle_privee_chiffree || cle_privee_chiffree->empty();
}

// The four values form one set: the private key can be decrypted only with the nonce and the salt
// that go with it. Replace them together, never one by one.
void Utilisateur::definir_paire_cles(Octets publique, Octets privee_chiffree, Octets nonce, Octets sel) {
  cle_publique = std::move(publique);
  cle_privee_chiffree = std::move(privee_chiffree);
  cle_privee_nonce = std::move(nonce);
  kdf_sel = std::move(sel);
}

void Utilisateur::invalider_paire_cles(db::Connexion& c) {
  auto portee = db::Portee::cabinet(cabinet_id);
  // The two tables have different C++ types, so the casts give the list one common pointer type.
  // Rows are chosen by `utilisateur_id`; rights this user granted to others, recorded in
  // `ajoute_par_id`, remain.
  for (const db::TableBase* t : {static_cast<const db::TableBase*>(&AccesSocieteChiffrement::table()),
                                 static_cast<const db::TableBase*>(&SocieteUtilisateur::table())}) {
    auto clause = portee.clause(*t);
    // Parameters follow the order of the question marks: the user's id first, then those of the
    // scope clause, which ends the statement.
    db::Params p{id};
    p.insert(p.end(), clause.params.begin(), clause.params.end());
    c.executer("DELETE FROM " + db::guillemets(t->nom()) + " WHERE utilisateur_id = ? AND " + clause.sql, p);
  }
  // These columns are emptied in memory only. The caller must write the user back in the same
  // transaction as the deletions, or the database would keep the old pair without its envelopes.
  cle_publique.reset();
  cle_privee_chiffree.reset();
  cle_privee_nonce.reset();
  kdf_sel.reset();
}

// ------------------------------------------------------------------ société registry

bool SocieteRegistry::verrou_est_expire(Horodatage maintenant) const {
  // A holder recorded without a time therefore blocks nobody.
  if (!locked_at) return true;
  // A lock taken at 10:00:00 is still live at 10:30:00 and expired just after. A lock time later
  // than `maintenant` gives a negative difference and counts as live.
  return maintenant - *locked_at > minutes(LOCK_TIMEOUT_MINUTES);
}

bool SocieteRegistry::est_verrouillee(Horodatage maintenant) const {
  return locked_by_id.has_value() && !verrou_est_expire(maintenant);
}

bool SocieteRegistry::verrou_actif_pour_autre(int64_t utilisateur_id, Horodatage maintenant) const {
  // The holder's own lock never stands in their way, which lets them carry on with or refresh
  // their edit.
  if (!locked_by_id || *locked_by_id == utilisateur_id) return false;
  return !verrou_est_expire(maintenant);
}

std::optional<Horodatage> SocieteRegistry::desarchivage_disponible_le() const {
  if (!archivee || !archivee_le) return std::nullopt;
  // Counted in days of exactly 24 hours, not from midnight: archived on 1 March at 10:00,
  // available on 31 March at 10:00.
  return *archivee_le + days(DELAI_DESARCHIVAGE_JOURS);
}

bool SocieteRegistry::desarchivage_est_possible(Horodatage maintenant) const {
  // Needed before the date is read, since an absent date has two meanings: not archived, which
  // gives false here, and archived without a time, which gives true below.
  if (!archivee) return false;
  auto dispo = desarchivage_disponible_le();
  return !dispo || maintenant >= *dispo;
}

int64_t SocieteRegistry::jours_avant_desarchivage(Horodatage maintenant) const {
  // Past this test the société is archived and not yet available, which implies a date exists; the
  // dereference on the next line relies on it.
  if (!archivee || desarchivage_est_possible(maintenant)) return 0;
  auto reste = *desarchivage_disponible_le() - maintenant;
  // Whole days, plus one for a started day; fractions of a second are not looked at.
  auto jours = floor<days>(reste);
  // With 2 days and 3 hours left, `jours` is 2, `secondes` is 10800 and the result is 3. With
  // exactly 2 days left it is 2.
  auto secondes = floor<seconds>(reste - jours);
  int64_t n = jours.count() + (secondes.count() > 0 ? 1 : 0);
  return n < 0 ? 0 : n;
}

void SocieteRegistry::definir_code_acces(const std::optional<std::string>& code_clair) {
  // An empty code is stored as no hash at all, which is what `protegee_par_code` tests; hashing it
  // would make the société appear protected.
  if (code_clair && !code_clair->empty()) code_acces_hash = generer_hash_mot_de_passe(*code_clair);
  else code_acces_hash.reset();
}

bool SocieteRegistry::verifier_code_acces(const std::optional<std::string>& code_clair) const {
  if (!protegee_par_code()) return true;
  // `definir_code_acces` never hashes an empty text, so a missing input does not match a code set
  // through it.
  return verifier_mot_de_passe(*code_acces_hash, code_clair.value_or(""));
}

const db::Table<SocieteRegistry>& SocieteRegistry::table() {
  using S = SocieteRegistry;
  // `archivee_par_id` and `locked_by_id` reference users as well as the cabinet, so these rows
  // have to go before the users when a cabinet is deleted.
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

namespace {

// Deletes the rows of `table` matching `where` (one parameter per `?` in `params`) within the scope.
void supprimer_ou(db::Connexion& c, const db::Portee& portee, const db::TableBase& table, const std::string& where,
                  db::Params params) {
  // `params` is a copy, so adding the scope's values leaves the caller's list unchanged for its
  // next deletion.
  auto clause = portee.clause(table);
  params.insert(params.end(), clause.params.begin(), clause.params.end());
  // The parentheses keep an OR inside `where` from escaping the scope condition. The parameters of
  // `where` come first, in the order of the text.
  c.executer("DELETE FROM " + db::guillemets(table.nom()) + " WHERE (" + where + ") AND " + clause.sql, params);
}

// What hangs on the registry rows named by `ids_sql` (a sub-select with its parameters).
void supprimer_dependances_societes(db::Connexion& c, const db::Portee& portee, const std::string& ids_sql,
                                    const db::Params& params) {
  // `ids_sql` is either "?" for one société or a sub-select for a whole cabinet. A new table whose
  // rows hang on a société through `societe_id` must be added to this list, or its rows would
  // outlive the registry row or block its deletion.
  supprimer_ou(c, portee, SocieteUtilisateur::table(), "societe_id IN (" + ids_sql + ")", params);
  supprimer_ou(c, portee, AccesSocieteChiffrement::table(), "societe_id IN (" + ids_sql + ")", params);
  supprimer_ou(c, portee, JetonConsultation::table(), "societe_id IN (" + ids_sql + ")", params);
  supprimer_ou(c, portee, TableauProductionJournal::table(), "societe_id IN (" + ids_sql + ")", params);
  supprimer_ou(c, portee, TableauProduction::table(), "societe_id IN (" + ids_sql + ")", params);
  supprimer_ou(c, portee, EcheanceProduction::table(), "societe_id IN (" + ids_sql + ")", params);
  supprimer_ou(c, portee, DepotProduction::table(), "societe_id IN (" + ids_sql + ")", params);
  supprimer_ou(c, portee, ReglageObligation::table(), "societe_id IN (" + ids_sql + ")", params);
}

}  // namespace

bool supprimer_societe_registry(db::Connexion& c, const db::Portee& portee, int64_t societe_id) {
  return db::dans_une_transaction(c, [&] {
    // Checked first within the scope, so an unknown id or a société of another cabinet returns
    // false before anything is deleted.
    if (!db::charger<SocieteRegistry>(c, portee, societe_id)) return false;
    // Dependants go before the registry row they point to; with "?" the condition reads
    // `societe_id IN (?)`.
    supprimer_dependances_societes(c, portee, "?", {societe_id});
    return db::supprimer<SocieteRegistry>(c, portee, societe_id);
  });
}

bool supprimer_cabinet(db::Connexion& c, int64_t cabinet_id) {
  if (cabinet_id <= 0) return false;
  auto portee = db::Portee::cabinet(cabinet_id);
  return db::dans_une_transaction(c, [&] {
    if (!db::charger<Cabinet>(c, portee, cabinet_id)) return false;
    const std::string societes = "SELECT id FROM societes_registry WHERE cabinet_id = ?";
    const std::string utilisateurs = "SELECT id FROM utilisateurs WHERE cabinet_id = ?";
    // The sub-select reads `societes_registry`, so this must run while the registry rows still
    // exist; after their deletion it would select nothing.
    supprimer_dependances_societes(c, portee, societes, {cabinet_id});
    // Second pass by user, for rows of the cabinet's users that the pass by société did not reach,
    // notifications among them. It reads `utilisateurs`, so the users must still be present.
    for (const db::TableBase* t : {static_cast<const db::TableBase*>(&SocieteUtilisateur::table()),
                                   static_cast<const db::TableBase*>(&AccesSocieteChiffrement::table()),
                                   static_cast<const db::TableBase*>(&JetonConsultation::table()),
                                   static_cast<const db::TableBase*>(&NotificationEtat::table())})
      supprimer_ou(c, portee, *t, "utilisateur_id IN (" + utilisateurs + ")", {cabinet_id});
    // "1 = 1" adds no condition: the scope clause alone limits the deletion to this cabinet.
    supprimer_ou(c, portee, SocieteRegistry::table(), "1 = 1", {});
    supprimer_ou(c, portee, ParametresProduction::table(), "1 = 1", {});
    supprimer_ou(c, portee, JournalAudit::table(), "1 = 1", {});
    supprimer_ou(c, portee, RetourLocal::table(), "1 = 1", {});
    supprimer_ou(c, portee, IdentiteCabinet::table(), "1 = 1", {});
    // Users go after the tables cleared above, several of which reference them, and the cabinet
    // row goes last because users and identifier reference it.
    supprimer_ou(c, portee, Utilisateur::table(), "1 = 1", {});
    return db::supprimer<Cabinet>(c, portee, cabinet_id);
  });
}

// ------------------------------------------------------------------ rights and sealed keys

SocieteUtilisateur SocieteUtilisateur::pour(const SocieteRegistry& societe, int64_t utilisateur_id,
                                            std::optional<int64_t> ajoute_par_id) {
  // The registry row must already be saved, as its id is copied as it stands. The new right keeps
  // id 0 and nothing is written until the caller inserts it.
  SocieteUtilisateur s;
  s.societe_id = societe.id;
  s.utilisateur_id = utilisateur_id;
  s.ajoute_par_id = ajoute_par_id;
  s.cabinet_id = societe.cabinet_id;
  return s;
}

const db::Table<SocieteUtilisateur>& SocieteUtilisateur::table() {
  using S = SocieteUtilisateur;
  // A user holds a given right once. The unique pair starts with the société, so the separate
  // index starts with the user, for finding the sociétés one user may open.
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

AccesSocieteChiffrement AccesSocieteChiffrement::pour(const SocieteRegistry& societe, int64_t utilisateur_id,
                                                      Octets dek_scellee, std::optional<Octets> cle_publique_utilisee,
                                                      std::optional<int64_t> scelle_par_id) {
  AccesSocieteChiffrement a;
  a.societe_id = societe.id;
  a.utilisateur_id = utilisateur_id;
  // The byte strings are taken by value and moved, so a caller that moves its own buffers in pays
  // for no copy.
  a.dek_scellee = std::move(dek_scellee);
  a.cle_publique_utilisee = std::move(cle_publique_utilisee);
  a.scelle_par_id = scelle_par_id;
  a.cabinet_id = societe.cabinet_id;
  return a;
}

const db::Table<AccesSocieteChiffrement>& AccesSocieteChiffrement::table() {
  using A = AccesSocieteChiffrement;
  // The unique pair makes a second insertion for the same user and société fail: a new sealing has
  // to update the existing envelope.
  static const db::Table<A> t{"acces_societe_chiffrement", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &A::id),
      db::colonne("societe_id", &A::societe_id).non_nul().reference("societes_registry").en_cascade(),
      db::colonne("utilisateur_id", &A::utilisateur_id).non_nul().reference("utilisateurs"),
      db::colonne("dek_scellee", &A::dek_scellee).non_nul(),
      db::colonne("cle_publique_utilisee", &A::cle_publique_utilisee),
      db::colonne("cree_le", &A::cree_le),
      db::colonne("scelle_par_id", &A::scelle_par_id).reference("utilisateurs"),
      db::colonne("cabinet_id", &A::cabinet_id).non_nul().reference("cabinets"),
  }, {{"ix_acces_societe_chiffrement_utilisateur", {"utilisateur_id"}}},
     {{"uq_acces_societe_chiffrement", {"societe_id", "utilisateur_id"}}}};
  return t;
}

// ------------------------------------------------------------------ technical tables

const db::Table<SessionWeb>& SessionWeb::table() {
  // No tenant column: a session is found by its unique `cle` without a cabinet scope. The index on
  // `maj_le` helps select sessions by age.
  static const db::Table<SessionWeb> t{"sessions_web", db::Tenant::aucun(), {
      db::cle("id", &SessionWeb::id),
      db::colonne("cle", &SessionWeb::cle).texte(64).non_nul().unique(),
      db::colonne("donnees", &SessionWeb::donnees).non_nul(),
      db::colonne("maj_le", &SessionWeb::maj_le),
  }, {{"ix_sessions_web_maj", {"maj_le"}}}};
  return t;
}

const db::Table<CleIdempotence>& CleIdempotence::table() {
  using K = CleIdempotence;
  // The same `cle` may serve two users or two cabinets, but a second row with the same three
  // values is refused. The answer columns accept null so that the row can be inserted before the
  // answer is known.
  static const db::Table<K> t{"cles_idempotence", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &K::id),
      db::colonne("cle", &K::cle).texte(200).non_nul(),
      db::colonne("utilisateur_id", &K::utilisateur_id).non_nul(),
      db::colonne("cabinet_id", &K::cabinet_id).non_nul(),
      db::colonne("route", &K::route).texte(120).non_nul(),
      db::colonne("empreinte", &K::empreinte).texte(64).non_nul(),
      db::colonne("origine", &K::origine),
      db::colonne("reference", &K::reference),
      db::colonne("statut", &K::statut),
      db::colonne("location", &K::location),
      db::colonne("nature", &K::nature).texte(10),
      db::colonne("corps", &K::corps),
      db::colonne("cree_le", &K::cree_le).non_nul(),
  }, {{"ix_cles_idempotence_cree", {"cree_le"}}},
     {{"uq_cles_idempotence", {"cle", "utilisateur_id", "cabinet_id"}}}};
  return t;
}

const db::Table<CleIdempotenceSociete>& CleIdempotenceSociete::table() {
  using K = CleIdempotenceSociete;
  // `societe_id` is part of the unique set, so one key of one user can be recorded once for each
  // société.
  static const db::Table<K> t{"cles_idempotence_societes", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &K::id),
      db::colonne("cle", &K::cle).texte(200).non_nul(),
      db::colonne("utilisateur_id", &K::utilisateur_id).non_nul(),
      db::colonne("cabinet_id", &K::cabinet_id).non_nul(),
      db::colonne("societe_id", &K::societe_id).non_nul(),
      db::colonne("cree_le", &K::cree_le).non_nul(),
  }, {{"ix_cles_idempotence_societes_cree", {"cree_le"}}},
     {{"uq_cles_idempotence_societes", {"cle", "utilisateur_id", "cabinet_id", "societe_id"}}}};
  return t;
}

const db::Table<JetonConsultation>& JetonConsultation::table() {
  using J = JetonConsultation;
  // The token is unique across all cabinets, not just within one. Its rows reference a user and a
  // société, which is why both deletion functions clear them first.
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
  // Cabinets, users and registry come first because later tables reference them. A new table goes
  // after those it references; the stored pointers stay valid because each `table()` returns a
  // static object.
  static const std::vector<const db::TableBase*> t{
      &Cabinet::table(),           &Utilisateur::table(),    &SocieteRegistry::table(),
      &SocieteUtilisateur::table(), &AccesSocieteChiffrement::table(), &JournalAudit::table(),
      &SessionWeb::table(),        &JetonConsultation::table(),       &NotificationEtat::table(),
      &RetourLocal::table(),       &CleIdempotence::table(),          &CleIdempotenceSociete::table(),
      &TableauProduction::table(), &TableauProductionJournal::table(), &ParametresProduction::table(),
      &EcheanceProduction::table(), &DepotProduction::table(),   &ReglageObligation::table(),
      &IdentiteCabinet::table(),
  };
  return t;
}

}  // namespace sorvane
