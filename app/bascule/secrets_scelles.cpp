/*
 * Finds the stored tokens of an unpacked cabinet that this machine's key cannot open, and seals
 * them again once the former machine's key is given. A single scan, scelles_illisibles, reads the
 * central database and then each société file, and feeds both the read-only listing and the
 * resealing. Resealing decrypts and encrypts everything in memory first, then writes file by file,
 * so a refusal comes before the first write. The remaining functions turn the resulting list into
 * French text for the pages.
 */
#include "app/bascule/secrets_scelles.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "app/bascule/paquet_cabinet.hpp"
#include "app/db/connexion.hpp"
#include "app/db/transaction.hpp"
#include "app/securite/fernet.hpp"

namespace fs = std::filesystem;

namespace sorvane::secrets_scelles {

namespace {

// One stored secret and where it lives.
struct Scelle {
  fs::path fichier;
  // Table and column names are concatenated into the UPDATE of resceller, so they must stay
  // literals from this code, never text read from a file.
  const char* table;
  const char* colonne;
  // Row id within `table`, not the société's id: for a billing row the société is known only by
  // its file.
  int64_t id;
  std::string jeton;
  SecretIlisible secret;
};

bool lisible(const std::string& jeton) {
  try {
    return fernet::dechiffrer_jeton(jeton).has_value();
  } catch (const std::exception&) {
    // No usable key on this machine: nothing stored can be read.
    return false;
  }
}

// The société files of `donnees/societes`, by id.
std::map<int64_t, fs::path> fichiers_societes(const fs::path& donnees) {
  // Keyed by id, so the scan follows ascending ids whatever order the folder is listed in. With
  // the error code, a folder that cannot be opened yields no entry instead of throwing.
  std::map<int64_t, fs::path> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(donnees / "societes", ec)) {
    if (const auto id = paquet_cabinet::id_du_fichier_societe(e.path().filename().string())) r[*id] = e.path();
  }
  return r;
}

// A backup whose schema lacks the table or the column counts as holding no such secret, instead of
// failing on the SELECT.
bool a_colonne(paquet_cabinet::BaseDuPaquet& b, const char* table, const char* colonne) {
  if (!b.table_existe(table)) return false;
  const auto cols = b.colonnes(table);
  return std::find(cols.begin(), cols.end(), colonne) != cols.end();
}

// Every secret that this program's key does not open, sociétés first.
std::vector<Scelle> scelles_illisibles(const fs::path& donnees) {
  std::vector<Scelle> societes, utilisateurs;
  const fs::path central = donnees / paquet_cabinet::MEMBRE_CENTRAL;
  // Display names come from the central file, since a société file is matched to its name only by
  // id. A société absent from the registry is shown under its file name, such as societe_7.db.
  std::map<int64_t, std::string> noms;
  {
    paquet_cabinet::BaseDuPaquet b(central.string());
    if (b.table_existe("societes_registry"))
      b.parcourir("SELECT id, nom_affichage FROM societes_registry", {},
                  [&](std::vector<db::Valeur>& l) { noms[l[0].comme<int64_t>()] = l[1].texte(); });
    if (a_colonne(b, "utilisateurs", "totp_secret_chiffre"))
      b.parcourir("SELECT id, email, totp_secret_chiffre FROM utilisateurs "
                  "WHERE totp_secret_chiffre IS NOT NULL AND totp_secret_chiffre <> ''",
                  {}, [&](std::vector<db::Valeur>& l) {
                    std::string jeton = l[2].texte();
                    if (lisible(jeton)) return;
                    utilisateurs.push_back({central, "utilisateurs", "totp_secret_chiffre", l[0].comme<int64_t>(),
                                            std::move(jeton), {SecretIlisible::Genre::DoubleAuth, l[1].texte()}});
                  });
  }
  for (const auto& [id, fichier] : fichiers_societes(donnees)) {
    paquet_cabinet::BaseDuPaquet b(fichier.string());
    if (!a_colonne(b, "parametres_facturation", "emecef_token")) continue;
    auto nom = noms.find(id);
    const std::string titulaire = nom != noms.end() ? nom->second : fichier.filename().string();
    b.parcourir("SELECT id, emecef_token FROM parametres_facturation WHERE emecef_token IS NOT NULL AND emecef_token <> ''",
                {}, [&](std::vector<db::Valeur>& l) {
                  std::string jeton = l[1].texte();
                  if (lisible(jeton)) return;
                  societes.push_back({fichier, "parametres_facturation", "emecef_token", l[0].comme<int64_t>(),
                                      std::move(jeton), {SecretIlisible::Genre::JetonEmecef, titulaire}});
                });
  }
  auto par_nom = [](const Scelle& a, const Scelle& b) { return a.secret.titulaire < b.secret.titulaire; };
  // Names compare byte by byte, so "Zeta" comes before "alpha". Being stable, the sort leaves
  // equal names in scan order.
  std::stable_sort(societes.begin(), societes.end(), par_nom);
  std::stable_sort(utilisateurs.begin(), utilisateurs.end(), par_nom);
  societes.insert(societes.end(), utilisateurs.begin(), utilisateurs.end());
  return societes;
}

}  // namespace

std::vector<SecretIlisible> illisibles(const std::string& donnees) {
  std::vector<SecretIlisible> r;
  // Only the description leaves this function; the sealed token is dropped with the local list.
  for (auto& s : scelles_illisibles(donnees)) r.push_back(std::move(s.secret));
  return r;
}

Rescellement resceller(const std::string& donnees, std::string_view ancienne_cle) {
  Rescellement r;
  std::vector<std::string> anciennes;
  try {
    anciennes = fernet::cles_depuis_variable(ancienne_cle);
  } catch (const fernet::ErreurCleInvalide&) {
    r.message =
        "La clé de l'ancien poste n'est pas une clé de chiffrement (44 caractères, comme le contenu de son fichier "
        "~/.config/sorvane/cle_emecef) : rien n'a été modifié.";
    return r;
  }
  // a_ecrire and par_fichier hold pointers into this vector, so it must stay unchanged until the
  // last write.
  const auto scelles = scelles_illisibles(donnees);
  // Every new token is made before anything is written: a refusal leaves the files as they are.
  std::vector<std::pair<const Scelle*, std::string>> a_ecrire;
  try {
    for (const auto& s : scelles) {
      auto clair = fernet::dechiffrer_fernet(anciennes, s.jeton);
      if (!clair) {
        // One token the former key does not open is no refusal: with three unreadable secrets of
        // which two open, the result is ok, rescelles is 2 and restent holds the third.
        r.restent.push_back(s.secret);
        continue;
      }
      a_ecrire.emplace_back(&s, *fernet::chiffrer_jeton(*clair));
    }
  } catch (const std::exception&) {
    r.message = "Ce poste n'a pas de clé de chiffrement utilisable (EMCEF_ENCRYPTION_KEY) : rien n'a été modifié.";
    // Secrets may already have been listed before the exception; a refusal reports none.
    r.restent.clear();
    return r;
  }
  // With nothing unreadable at all, both lists are empty and the call goes on to succeed with
  // rescelles at 0.
  if (a_ecrire.empty() && !scelles.empty()) {
    r.restent.clear();
    r.message =
        "Cette clé n'ouvre aucun des secrets de la sauvegarde : ce n'est pas celle de l'ancien poste. Rien n'a été "
        "modifié.";
    return r;
  }
  // Grouped by file so that all the rows of one database share one transaction. There is no
  // transaction across files: those already committed stay written if a later one throws.
  std::map<fs::path, std::vector<std::pair<const Scelle*, std::string>>> par_fichier;
  for (auto& e : a_ecrire) par_fichier[e.first->fichier].push_back(std::move(e));
  for (const auto& [fichier, lignes] : par_fichier) {
    const std::string uri = "sqlite:///" + fichier.string();
    auto base = db::Base::ouvrir(uri);
    {
      // The inner block gives the connection back before the database is closed below.
      auto c = base->emprunter();
      db::dans_une_transaction_validee(*c, [&] {
        for (const auto& [s, jeton] : lignes)
          c->executer(std::string("UPDATE ") + s->table + " SET " + s->colonne + " = ? WHERE id = ?", {jeton, s->id});
      });
    }
    base->fermer();
  }
  r.ok = true;
  // Moving the elements out left the vector's length as it was, so it still counts the rows
  // written.
  r.rescelles = static_cast<int>(a_ecrire.size());
  return r;
}

std::vector<std::string> libelles(const std::vector<SecretIlisible>& secrets) {
  std::vector<std::string> r;
  for (const auto& s : secrets)
    r.push_back(s.genre == SecretIlisible::Genre::JetonEmecef
                    ? "le jeton e-MECeF de la société « " + s.titulaire + " » (Paramètres de facturation)"
                    : "la double authentification de « " + s.titulaire +
                          " » (à réinitialiser depuis la liste des utilisateurs, puis à activer de nouveau ; ses "
                          "codes de secours restent valables)");
  return r;
}

std::string a_saisir_de_nouveau(const std::vector<std::string>& libelles) {
  if (libelles.empty()) return "";
  std::string liste;
  // The separator goes before each label but the first: "A" and "B" give "A ; B", and the full
  // stop is added after the list.
  for (const auto& l : libelles) liste += (liste.empty() ? "" : " ; ") + l;
  return "Ces réglages, enregistrés sous la clé de chiffrement d'un autre poste, sont à saisir de nouveau : " + liste +
         ".";
}

}  // namespace sorvane::secrets_scelles
