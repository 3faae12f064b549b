/*
 * Builds a cabinet's package, a zip of SQLite copies, stored files and a JSON manifest of sizes
 * and SHA-256 sums, and at the other end checks, extracts and examines one. Building copies the
 * central database first, because the registry in that copy decides which société files go in, and
 * adds the manifest last, once it can list them. On receipt, the `PaquetRecu` constructor checks
 * names, declared sizes and manifest before any extraction, and the inflating passes then hold the
 * real bytes to them. The extracted databases are read through `BaseDuPaquet`, read-only, by the
 * functions that judge schema, books, ownership and administrator password. Archive refusals are
 * thrown as `PaquetIllisible`, while the verdicts on databases are mostly returned as values.
 */
#include "app/bascule/paquet_cabinet.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <variant>
#include <filesystem>
#include <memory>

#include "app/cadre/application.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/appartenance.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/web/http.hpp"

namespace fs = std::filesystem;

namespace sorvane::paquet_cabinet {

namespace {

// The v2 close accepts a null handle, and puts off the real closing while a statement of the
// connection is still unfinalized.
struct FermerSqlite {
  void operator()(sqlite3* d) const { sqlite3_close_v2(d); }
};
using Sqlite = std::unique_ptr<sqlite3, FermerSqlite>;

// Opens with exactly the flags given, so without SQLITE_OPEN_CREATE a missing file is an error and
// not a new empty database.
Sqlite ouvrir(const std::string& chemin, int drapeaux) {
  sqlite3* d = nullptr;
  int rc = sqlite3_open_v2(chemin.c_str(), &d, drapeaux, nullptr);
  // The handle is owned before `rc` is looked at: SQLite usually gives one even when opening
  // fails, it has to be closed then too, and the error text is read from it.
  Sqlite r(d);
  if (rc != SQLITE_OK)
    throw std::runtime_error("Base SQLite illisible (" + chemin + ") : " + (d ? sqlite3_errmsg(d) : sqlite3_errstr(rc)));
  return r;
}

// For SQL without parameters. The error text is allocated by SQLite, so it is copied and freed
// before the throw.
void executer(sqlite3* d, const char* sql) {
  char* erreur = nullptr;
  if (sqlite3_exec(d, sql, nullptr, nullptr, &erreur) != SQLITE_OK) {
    std::string m = erreur ? erreur : "erreur SQLite";
    sqlite3_free(erreur);
    throw std::runtime_error(m);
  }
}

// Runs one statement with text (or NULL, for none) and integer parameters, in their order.
void executer_avec(sqlite3* d, const char* sql, const std::vector<std::variant<std::optional<std::string>, int64_t>>& params) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(d, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(d));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> garde(st, &sqlite3_finalize);
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers its parameters from 1, the vector from 0.
    const int k = static_cast<int>(i + 1);
    if (auto* e = std::get_if<int64_t>(&params[i])) sqlite3_bind_int64(st, k, *e);
    else if (const auto& t = std::get<std::optional<std::string>>(params[i]))
      sqlite3_bind_text(st, k, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, k);
  }
  int rc;
  // Rows are dropped, but the statement is stepped to its end: a statement that returns rows has
  // finished its work only at SQLITE_DONE.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(d));
}

// The first text of the first row of a query, none without one (or for NULL).
std::optional<std::string> texte_de(sqlite3* d, const char* sql) {
  sqlite3_stmt* st = nullptr;
  // A query that cannot be prepared counts as no result. `identite_du_cabinet` relies on it: on a
  // central file without the `identites_cabinets` table its first query fails here and gives none,
  // and the table is looked for after that.
  if (sqlite3_prepare_v2(d, sql, -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> garde(st, &sqlite3_finalize);
  if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_type(st, 0) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
}

// The identifier of the lowest cabinet id that has one; the join leaves out an identifier whose
// cabinet is no longer in the file.
const char* const SQL_UUID_CENTRAL =
    "SELECT i.uuid FROM identites_cabinets i JOIN cabinets c ON c.id = i.cabinet_id ORDER BY c.id LIMIT 1";

// The identifier of the cabinet of the central file `central`, given to it there when it has none
// (a cabinet that no package was made for yet, or one made on-line, whose package's central file
// is made for it): every société file of the package is marked with it. None for a central file
// without the table (of a program before them).
std::optional<std::string> identite_du_cabinet(const std::string& central) {
  // Read-write because an identifier may have to be inserted. The running program can hold the
  // same file, hence the wait of up to 10 seconds (10000 ms) for its lock.
  Sqlite base = ouvrir(central, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(base.get(), 10000);
  if (auto uuid = texte_de(base.get(), SQL_UUID_CENTRAL)) return uuid;
  if (!texte_de(base.get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'identites_cabinets'"))
    return std::nullopt;
  // Gives the identifier to one cabinet only, the lowest id without one. With no cabinet in the
  // file the SELECT is empty and nothing is inserted.
  executer_avec(base.get(),
                "INSERT INTO identites_cabinets (cabinet_id, uuid) SELECT id, ? FROM cabinets WHERE id NOT IN "
                "(SELECT cabinet_id FROM identites_cabinets) ORDER BY id LIMIT 1",
                {std::optional<std::string>(nouvel_uuid())});
  // Read back instead of returning the value just made, so that the result is what the file holds,
  // and none when there was no cabinet to give it to.
  return texte_de(base.get(), SQL_UUID_CENTRAL);
}

// Strips ASCII white space at both ends; a text of blanks alone becomes empty.
std::string sans_blancs(std::string_view s) {
  auto debut = s.find_first_not_of(" \t\r\n\f\v");
  if (debut == std::string_view::npos) return {};
  auto fin = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(debut, fin - debut + 1));
}

// "a/b//" becomes "a/b", but a lone "/" is kept since the root has no shorter name.
std::string sans_separateur_final(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Discarding closes without writing, so an exception while a package is being built drops the
// pending archive. The one path that writes it must take the handle out of the pointer first and
// call zip_close.
struct FermerZip {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// SHA-256 of a byte stream given in pieces.
class Sha256 {
 public:
  Sha256() : c_(EVP_MD_CTX_new()) {
    if (!c_ || EVP_DigestInit_ex(c_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 indisponible");
  }
  ~Sha256() { EVP_MD_CTX_free(c_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void ajouter(const char* d, std::size_t n) { EVP_DigestUpdate(c_, d, n); }
  // Finalizes the digest, so it is called once, after the last `ajouter`. Each byte gives two
  // lowercase digits, high half first: 0xAF gives "af". `hex64` accepts this same form, as the
  // sums are compared as text.
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(c_, d, &n);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string r;
    for (unsigned int i = 0; i < n; ++i) {
      r += HEX[d[i] >> 4];
      r += HEX[d[i] & 15];
    }
    return r;
  }

 private:
  EVP_MD_CTX* c_;
};

// Size and lowercase SHA-256 of one member, either measured on a file or taken from a received
// manifest.
struct Empreinte {
  std::uint64_t taille = 0;
  std::string sha256;
};

// Reads in pieces of 64 KiB, so a large stored file is never held whole in memory.
Empreinte empreinte_fichier(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("Fichier illisible : " + p.string());
  Sha256 h;
  Empreinte e;
  std::vector<char> tampon(1 << 16);
  while (f) {
    f.read(tampon.data(), static_cast<std::streamsize>(tampon.size()));
    // The last read usually falls short and sets the end-of-file state, yet its bytes count:
    // `gcount` gives the real number, 0 for an empty file. Only `bad` afterwards tells a read
    // error from a normal end.
    auto n = static_cast<std::size_t>(f.gcount());
    h.ajouter(tampon.data(), n);
    e.taille += n;
  }
  if (f.bad()) throw std::runtime_error("Fichier illisible : " + p.string());
  e.sha256 = h.hex();
  return e;
}

// UTC, as the final Z says, whatever the time zone of the machine.
std::string maintenant_iso() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char tampon[32];
  std::strftime(tampon, sizeof tampon, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return tampon;
}

// Empties the folder but keeps it. Errors go to `ec` and are dropped because this runs while
// another exception is being handled, and that one must reach the caller.
void vider_dossier(const std::string& dossier) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dossier, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

// ------------------------------------------------------------------ building

void copie_sqlite(const std::string& source, const std::string& destination) {
  // Without the CREATE flag a missing source fails here. The source may be in use by the program,
  // so a lock is waited for up to 10 seconds.
  Sqlite src = ouvrir(source, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(src.get(), 10000);
  Sqlite dst = ouvrir(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // The backup interface copies the database as SQLite sees it, including committed pages that are
  // still in the WAL file; a plain copy of the main file would miss those.
  sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
  if (!b) throw std::runtime_error(std::string("Copie SQLite impossible : ") + sqlite3_errmsg(dst.get()));
  // -1 copies every page in one step. Anything but SQLITE_DONE, a lock that outlasted the wait
  // included, is a failure. The backup is finished before `rc` is tested so that it is released
  // either way.
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("Copie SQLite impossible : ") + sqlite3_errstr(rc));
  // The copy carries the source's WAL flag; a WAL file cannot be opened read-only where its
  // folder is not writable.
  executer(dst.get(), "PRAGMA journal_mode=DELETE");
  dst.reset();
  src.reset();
}

std::string construire_paquet(const Sources& s, const std::string& dossier, const std::string& cible,
                              const std::function<void(double)>& progression) {
  const fs::path d(dossier);
  // Without `cible` the archive is put beside the working copies in `dossier`. Those copies must
  // stay in place until zip_close, which is when libzip reads them.
  const fs::path archive = cible.empty() ? d / "paquet.zip" : fs::path(cible);
  // Keyed by member name: a member that replaces an earlier one of the same name also replaces its
  // sum, and the manifest comes out sorted by name.
  std::map<std::string, Empreinte> manifeste;
  int erreur = 0;
  std::unique_ptr<zip_t, FermerZip> z(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erreur));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, erreur);
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("Archive impossible à créer : " + m);
  }
  // Adds one file and records its size and sum. The file must be in its final state when this is
  // called, since the sum is taken at once.
  auto ajouter = [&](const fs::path& fichier, const std::string& membre) {
    zip_source_t* src = zip_source_file(z.get(), fichier.c_str(), 0, 0);
    if (!src) throw std::runtime_error("Fichier illisible : " + fichier.string());
    // A later file of the same member name replaces the earlier one (the data folder's logo).
    zip_int64_t i = zip_file_add(z.get(), membre.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // The archive owns the source only once the add has succeeded; after a failure it is still
    // ours to free.
    if (i < 0) {
      zip_source_free(src);
      throw std::runtime_error(std::string("Archive : ") + zip_strerror(z.get()));
    }
    zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 6);
    // Read now; the archive reads the file again when it is written, and the check of the
    // written archive (or of the received one) finds a file changed in between.
    manifeste[membre] = empreinte_fichier(fichier);
  };

  const fs::path central = d / MEMBRE_CENTRAL;
  // Kept in the cabinet's own file, so that every package and backup of it carries the same.
  const std::optional<std::string> uuid_cabinet = identite_du_cabinet(s.chemin_central);
  // Copied after `identite_du_cabinet`, so that an identifier given just now is in the copy that
  // ships.
  copie_sqlite(s.chemin_central, central.string());
  ajouter(central, MEMBRE_CENTRAL);

  std::vector<std::pair<int64_t, std::string>> societes;
  {
    // The registry is read from the copy and not from the live file: the société files packed are
    // then the ones the shipped central file names, even if a société is added meanwhile.
    Sqlite copie = ouvrir(central.string(), SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(copie.get(), "SELECT id, nom_affichage FROM societes_registry", -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("Registre illisible : ") + sqlite3_errmsg(copie.get()));
    while (sqlite3_step(st) == SQLITE_ROW) {
      // A NULL name becomes an empty one; it serves only in the error message below.
      auto nom = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      societes.emplace_back(sqlite3_column_int64(st, 0), nom ? nom : "");
    }
    sqlite3_finalize(st);
  }
  for (const auto& [id, nom_societe] : societes) {
    fs::path fichier = s.chemin_societe(id);
    std::string nom = "societe_" + std::to_string(id) + ".db";
    // A package without one of its sociétés' books would be refused whole where it is installed.
    if (!fs::is_regular_file(fichier))
      throw std::runtime_error("le fichier de la société « " + nom_societe + " » (" + nom + ") est introuvable");
    copie_sqlite(fichier.string(), (d / nom).string());
    {
      // The copy says whose it is, whether or not its file was marked already (a mark naming
      // another cabinet stays, and is refused where the package goes).
      Sqlite copie = ouvrir((d / nom).string(), SQLITE_OPEN_READWRITE);
      // The mark is written to the working copy, never to the cabinet's own société file.
      // `uuid_cabinet` may be none, and is then bound as NULL.
      executer(copie.get(), appartenance::SQL_CREER);
      executer_avec(copie.get(), appartenance::SQL_MARQUER, {uuid_cabinet, id});
    }
    // Added after the mark, and after `copie` is closed by its block, because the sum must be that
    // of the marked file.
    ajouter(d / nom, "societes/" + nom);
  }

  std::vector<std::pair<fs::path, std::string>> arbres{{fs::path(s.dossier_uploads), "uploads"}};
  // The data folder's logos are a second tree only when the uploads are kept elsewhere. With data
  // in "/d" and uploads in "/d/uploads" the two folders are the same and the first tree already
  // brings the logos; with uploads in "/srv/up" both are walked, the logos last, so that they win
  // over a member of the same name.
  fs::path logos = fs::path(s.dossier_donnees) / "uploads" / "logos";
  if (fs::weakly_canonical(logos.parent_path()).lexically_normal() !=
      fs::weakly_canonical(fs::path(s.dossier_uploads)).lexically_normal())
    arbres.emplace_back(logos, "uploads/logos");
  for (const auto& [racine, prefixe] : arbres) {
    // An empty `dossier_uploads` leaves out both trees, the logos included. A folder that does not
    // exist is simply passed over.
    if (s.dossier_uploads.empty() || !fs::is_directory(racine)) continue;
    for (auto it = fs::recursive_directory_iterator(racine); it != fs::recursive_directory_iterator(); ++it) {
      // `is_regular_file` follows links, so a link to a file would pass it; the second test keeps
      // links out. Linked folders are not entered, which is the iterator's default.
      if (!it->is_regular_file() || it->is_symlink()) continue;
      std::string relatif = fs::relative(it->path(), racine).generic_string();
      // Member names use "/" as their separator.
      for (auto& c : relatif)
        if (c == '\\') c = '/';
      ajouter(it->path(), prefixe + "/" + relatif);
    }
  }
  // The manifest does not list itself, as it never goes through `ajouter`; `lire_manifeste` leaves
  // it out of its comparison in the same way.
  nlohmann::json membres = nlohmann::json::array();
  for (const auto& [nom, e] : manifeste) membres.push_back({{"nom", nom}, {"taille", e.taille}, {"sha256", e.sha256}});
  const std::string texte_manifeste = nlohmann::json{{"format", FORMAT_MANIFESTE},
                                                     {"version", 1},
                                                     {"cree_le", maintenant_iso()},
                                                     {"programme", APP_VERSION},
                                                     {"membres", membres}}
                                          .dump(1);
  // The buffer lives until the archive is closed below.
  zip_source_t* src = zip_source_buffer(z.get(), texte_manifeste.data(), texte_manifeste.size(), 0);
  if (!src || zip_file_add(z.get(), MEMBRE_MANIFESTE, src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    if (src) zip_source_free(src);
    throw std::runtime_error(std::string("Archive : ") + zip_strerror(z.get()));
  }
  if (progression) {
    // The C interface carries a single pointer, so the callback is copied to the heap and libzip
    // frees it through the second function given. The 0.01 asks for a call about every hundredth
    // of the work.
    auto* f = new std::function<void(double)>(progression);
    zip_register_progress_callback_with_state(
        z.get(), 0.01, [](zip_t*, double part, void* p) { (*static_cast<std::function<void(double)>*>(p))(part); },
        [](void* p) { delete static_cast<std::function<void(double)>*>(p); }, f);
  }
  // zip_close frees the archive when it succeeds and leaves it to the caller when it fails. It is
  // taken out of the pointer so that it is not discarded a second time, and the failure branch
  // discards it by hand.
  zip_t* brut = z.release();
  if (zip_close(brut) != 0) {
    // The system's error (ENOSPC on a full disk) is kept, so that the caller can tell it.
    zip_error_t* ze = zip_get_error(brut);
    // `ze` and the message belong to the archive, so both are read before zip_discard.
    const int systeme = zip_error_system_type(ze) == ZIP_ET_SYS ? zip_error_code_system(ze) : 0;
    std::string m = zip_strerror(brut);
    zip_discard(brut);
    if (systeme != 0) throw std::system_error(systeme, std::generic_category(), "Archive impossible à écrire");
    throw std::runtime_error("Archive impossible à écrire : " + m);
  }
  return archive.string();
}

// ------------------------------------------------------------------ extraction

namespace {

// One entry of the archive as the constructor checked it. `cible` is its normalized path under the
// destination folder, and `taille` the declared size, which `inflater` holds the data to.
struct Membre {
  zip_uint64_t index;
  std::string nom;
  fs::path cible;
  std::uint64_t taille;
  bool dossier;   // a folder entry ("societes/")
  bool central;   // lands on the central file
  bool manifeste = false;
};

// Lowercase only: the sum is later compared as text with the output of `Sha256::hex`, so an
// uppercase one could never match.
bool hex64(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A write of this machine that failed, with the system's reason: a full disk is told as such.
std::system_error erreur_ecriture(const fs::path& cible) {
  // To be called right after the write that failed, before another call changes errno. An errno of
  // 0 is reported as EIO, so that the error is never a "success".
  return std::system_error(errno ? errno : EIO, std::generic_category(), "Écriture impossible : " + cible.string());
}

}  // namespace

// What the constructor learns of the archive, kept for the passes that follow. The archive stays
// open as long as this lives, since members are inflated from it on demand.
struct PaquetRecu::Etat {
  std::unique_ptr<zip_t, FermerZip> z;
  std::vector<Membre> membres;
  std::string base;
  // The member inflated as the central file: the last of those that land on it, as a whole
  // extraction would leave it.
  std::optional<std::size_t> central;
  // Bytes inflated since the object was made, over all its passes: the central file and the rest
  // share the one limit OCTETS_MAX, and a check without writing counts as well.
  std::uint64_t ecrits = 0;
  nlohmann::json manifeste;                   // null without one
  std::map<std::string, Empreinte> attendus;  // by member name, from the manifest

  // Reads the manifest member whole and checks it against the archive's own directory.
  void lire_manifeste(const Membre& m) {
    // Tested before the text is allocated at the declared size.
    if (m.taille > OCTETS_MAX_MANIFESTE) throw PaquetIllisible(MSG_TROP_VOLUMINEUSE);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z.get(), m.index, 0), &zip_fclose);
    if (!f) throw PaquetIllisible(zip_strerror(z.get()));
    std::string texte(static_cast<std::size_t>(m.taille), '\0');
    std::uint64_t lus = 0;
    // One read may give less than asked, so it goes on until the declared size is reached. An end
    // that comes too soon (0) and an error (negative) both refuse the package.
    while (lus < m.taille) {
      zip_int64_t k = zip_fread(f.get(), texte.data() + lus, m.taille - lus);
      if (k <= 0) throw PaquetIllisible(MSG_NON_CONFORME + m.nom);
      lus += static_cast<std::uint64_t>(k);
    }
    // With `false`, text that is not JSON gives a discarded value instead of an exception; that
    // value is no object, so the next test refuses it.
    manifeste = nlohmann::json::parse(texte, nullptr, false);
    if (!manifeste.is_object() || manifeste.value("format", "") != FORMAT_MANIFESTE ||
        !manifeste.contains("membres") || !manifeste["membres"].is_array())
      throw PaquetIllisible(MSG_NON_CONFORME + m.nom);
    for (const auto& e : manifeste["membres"]) {
      // A size must be an unsigned integer: -1, 2.5 or "12" in quotes refuses the package.
      if (!e.is_object() || !e.contains("nom") || !e["nom"].is_string() || !e.contains("taille") ||
          !e["taille"].is_number_unsigned() || !e.contains("sha256") || !e["sha256"].is_string() ||
          !hex64(e["sha256"].get<std::string>()))
        throw PaquetIllisible(MSG_NON_CONFORME + m.nom);
      // A name listed twice refuses the package, as it could carry two different sums.
      if (!attendus.emplace(e["nom"].get<std::string>(), Empreinte{e["taille"].get<std::uint64_t>(),
                                                                   e["sha256"].get<std::string>()}).second)
        throw PaquetIllisible(MSG_NON_CONFORME + e["nom"].get<std::string>());
    }
    // Every file is listed once at its stored size, and everything listed is there.
    std::size_t fichiers = 0;
    for (const auto& autre : membres) {
      // Folder entries and the manifest itself are not listed, `construire_paquet` listing only
      // the files it adds.
      if (autre.dossier || autre.manifeste) continue;
      ++fichiers;
      auto a = attendus.find(autre.nom);
      if (a == attendus.end() || a->second.taille != autre.taille) throw PaquetIllisible(MSG_NON_CONFORME + autre.nom);
    }
    if (fichiers != attendus.size()) throw PaquetIllisible(std::string(MSG_NON_CONFORME) + "membre manquant");
  }

  // Inflates one member, counting its bytes: the declared sizes are the sender's word, and a
  // member that inflates to more (or less) than it declared refuses the package. With a
  // manifest, its sum must be the listed one. Without `ecrire`, nothing is written.
  void inflater(const Membre& m, std::vector<char>& tampon, bool ecrire = true) {
    // The manifest is read by `lire_manifeste` and never written to the destination.
    if (m.manifeste) return;
    if (m.dossier) {
      if (ecrire) fs::create_directories(m.cible);
      return;
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z.get(), m.index, 0), &zip_fclose);
    if (!f) throw PaquetIllisible(zip_strerror(z.get()));
    std::unique_ptr<FILE, decltype(&std::fclose)> sortie(nullptr, &std::fclose);
    if (ecrire) {
      // An archive need not have entries for its folders, so the parents are made for each file.
      fs::create_directories(m.cible.parent_path());
      // A member never becomes a link: anything already at the target is replaced by a plain file.
      std::error_code ec;
      if (fs::is_symlink(fs::symlink_status(m.cible, ec))) fs::remove(m.cible, ec);
      sortie.reset(std::fopen(m.cible.c_str(), "wb"));
      if (!sortie) throw erreur_ecriture(m.cible);
    }
    std::optional<Sha256> somme;
    // Without a manifest there is no sum to compare with, and the sizes are the only check.
    if (!attendus.empty()) somme.emplace();
    std::uint64_t lus = 0;
    for (;;) {
      zip_int64_t k = zip_fread(f.get(), tampon.data(), tampon.size());
      if (k < 0) throw PaquetIllisible(zip_file_strerror(f.get()));
      if (k == 0) break;
      lus += static_cast<std::uint64_t>(k);
      ecrits += static_cast<std::uint64_t>(k);
      // Tested before the piece is written. A member declared at 10 bytes that inflates to 64 KiB
      // is refused at its first piece, with nothing of it put in the file. The second test bounds
      // the whole package, whatever each member declared.
      if (lus > m.taille || ecrits > OCTETS_MAX) throw PaquetIllisible(MSG_TROP_VOLUMINEUSE);
      if (somme) somme->ajouter(tampon.data(), static_cast<std::size_t>(k));
      if (sortie &&
          std::fwrite(tampon.data(), 1, static_cast<std::size_t>(k), sortie.get()) != static_cast<std::size_t>(k))
        throw erreur_ecriture(m.cible);
    }
    // Going over was caught in the loop, so what is left to refuse here is a member shorter than
    // declared.
    if (lus != m.taille) throw PaquetIllisible(MSG_TROP_VOLUMINEUSE);
    if (somme && somme->hex() != attendus.at(m.nom).sha256) throw PaquetIllisible(MSG_NON_CONFORME + m.nom);
    // Closing flushes the last buffered bytes, and a full disk may show only now. The pointer is
    // released first so that the file is not closed twice.
    if (sortie && std::fclose(sortie.release()) != 0) throw erreur_ecriture(m.cible);
  }

  // Inflates the members that `choisir` keeps; after any failure the folder is emptied.
  template <typename Choix>
  void inflater_si(Choix choisir) {
    std::vector<char> tampon(1 << 16);
    try {
      for (std::size_t i = 0; i < membres.size(); ++i)
        if (choisir(i)) inflater(membres[i], tampon);
    } catch (...) {
      // Empties the whole destination, not just what this pass wrote: when the second pass fails,
      // the central file of the first goes too, and so does anything that was in the folder
      // before.
      vider_dossier(base);
      throw;
    }
  }
};

// Opens the archive and checks all that its directory and its manifest can tell, without writing a
// file: number of members, declared sizes, destination of each path, clashes between files and
// folders. It throws `PaquetIllisible` at the first refusal, so an object that exists has passed
// them all.
PaquetRecu::PaquetRecu(const std::string& archive, const std::string& dossier) : e_(std::make_unique<Etat>()) {
  int erreur = 0;
  e_->z.reset(zip_open(archive.c_str(), ZIP_RDONLY, &erreur));
  if (!e_->z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, erreur);
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw PaquetIllisible(m);
  }
  zip_t* z = e_->z.get();
  zip_int64_t n = zip_get_num_entries(z, 0);
  // Tested before memory is reserved for that many members.
  if (n < 0 || static_cast<std::uint64_t>(n) > MEMBRES_MAX) throw PaquetIllisible(MSG_TROP_VOLUMINEUSE);
  auto& membres = e_->membres;
  membres.reserve(static_cast<std::size_t>(n));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      throw PaquetIllisible(zip_strerror(z));
    // The size alone is tested first, so that the sum cannot wrap round: each term is at most
    // OCTETS_MAX when they are added.
    if (st.size > OCTETS_MAX || total + st.size > OCTETS_MAX) throw PaquetIllisible(MSG_TROP_VOLUMINEUSE);
    total += st.size;
    std::string nom = st.name;
    bool dossier_ = !nom.empty() && nom.back() == '/';
    membres.push_back({static_cast<zip_uint64_t>(i), std::move(nom), {}, st.size, dossier_, false});
  }
  // Normalized and without a final "/", since the tests below compare text prefixes with it.
  const std::string& base = e_->base = sans_separateur_final(fs::path(dossier).lexically_normal().string());
  const std::string central = base + "/" + MEMBRE_CENTRAL;
  for (std::size_t i = 0; i < membres.size(); ++i) {
    auto& m = membres[i];
    // The path is resolved as text, without looking at the disk. With base "/tmp/p", "a/../b"
    // gives "/tmp/p/b" and is kept; "../x" gives "/tmp/x", and the absolute "/etc/x" replaces the
    // base altogether, so both fail the prefix test below.
    fs::path cible = (fs::path(base) / m.nom).lexically_normal();
    std::string texte = sans_separateur_final(cible.string());
    // The length test also refuses a name that resolves to the base itself, such as ".". Comparing
    // with base + "/" keeps a neighbour like "/tmp/p2" from passing as a child of "/tmp/p".
    if (texte.size() <= base.size() + 1 || texte.compare(0, base.size() + 1, base + "/") != 0)
      throw PaquetIllisible(MSG_CHEMIN_REFUSE + m.nom);
    // Nothing may come to stand under the central file, where it would make a folder of it.
    if (texte.rfind(central + "/", 0) == 0) throw PaquetIllisible(MSG_CHEMIN_REFUSE + m.nom);
    m.cible = cible;
    // Decided on the resolved path and not on the name, so that a roundabout spelling of the
    // central file is recognized too.
    m.central = texte == central;
    m.manifeste = m.nom == MEMBRE_MANIFESTE;
    if (m.central) e_->central = i;
  }
  if (e_->central && membres[*e_->central].taille > OCTETS_MAX_CENTRAL) throw PaquetIllisible(MSG_TROP_VOLUMINEUSE);
  // A file where another member needs a folder would stop the extraction half-way: refused whole.
  std::set<std::string> dossiers;
  // Collects every folder the extraction would need: the folder entries and all the parents of
  // each member, up to the base. With members "a" and "a/b.txt", "a" is collected as the parent of
  // the second, and the first is then refused for being a file.
  for (const auto& m : membres) {
    fs::path p = fs::path(sans_separateur_final(m.cible.string()));
    if (m.dossier) dossiers.insert(p.string());
    for (p = p.parent_path(); p.string().size() > base.size(); p = p.parent_path()) dossiers.insert(p.string());
  }
  for (const auto& m : membres)
    if (!m.dossier && dossiers.count(sans_separateur_final(m.cible.string())))
      throw PaquetIllisible(MSG_FICHIER_ET_DOSSIER + m.nom);
  const Membre* manifeste = nullptr;
  for (const auto& m : membres)
    if (m.manifeste) {
      // Two manifests would leave open which one counts.
      if (manifeste) throw PaquetIllisible(MSG_NON_CONFORME + m.nom);
      manifeste = &m;
    }
  // Done last, since it compares the list with the complete `membres`.
  if (manifeste) e_->lire_manifeste(*manifeste);
}

// Defined here because `Etat` is a complete type only in this file, which the destructor of its
// unique_ptr needs.
PaquetRecu::~PaquetRecu() = default;

// JSON null when the archive came without a manifest, which the constructor accepts.
const nlohmann::json& PaquetRecu::manifeste() const { return e_->manifeste; }

// Lets the central file be examined before the rest is written. The path is returned even when the
// archive has no central member; no file is written there then, which `examiner_central` reports
// as `Absent`.
std::string PaquetRecu::extraire_central() {
  e_->inflater_si([&](std::size_t i) { return e_->central == i; });
  return e_->base + "/" + MEMBRE_CENTRAL;
}

// Leaves out every member that lands on the central file, not just the one already inflated:
// another would overwrite it.
void PaquetRecu::extraire_le_reste() {
  e_->inflater_si([&](std::size_t i) { return !e_->membres[i].central; });
}

// Inflates everything to check real sizes and sums, without making files or folders. It adds to
// the same byte total as an extraction would.
void PaquetRecu::verifier_sans_ecrire() {
  std::vector<char> tampon(1 << 16);
  for (const auto& m : e_->membres) e_->inflater(m, tampon, false);
}

// The checks are all in the constructor; the object is dropped at once and only its exceptions
// matter.
void verifier_archive(const std::string& archive, const std::string& dossier) { PaquetRecu(archive, dossier); }

// Stricter than `extraire`: a package without a manifest is refused, since its contents could not
// be compared with anything.
nlohmann::json verifier_integrite(const std::string& archive) {
  // The paths are checked against a folder that is never written.
  PaquetRecu paquet(archive, "/nonexistent/sorvane_verification");
  if (paquet.manifeste().is_null()) throw PaquetIllisible(std::string(MSG_NON_CONFORME) + "manifeste absent");
  paquet.verifier_sans_ecrire();
  return paquet.manifeste();
}

void extraire(const std::string& archive, const std::string& dossier) {
  PaquetRecu paquet(archive, dossier);
  paquet.extraire_central();
  paquet.extraire_le_reste();
}

// The revision is judged before the columns: a file with an unknown revision is `PlusRecent` even
// if its tables no longer have the columns looked for, rather than being taken for a damaged one.
SchemaCentral examiner_central(const std::string& chemin_cabinet, const std::vector<std::string>& revisions_connues) {
  if (!fs::exists(chemin_cabinet)) return SchemaCentral::Absent;
  try {
    BaseDuPaquet base(chemin_cabinet);
    if (!base.table_existe("alembic_version")) return SchemaCentral::Endommage;
    std::vector<std::string> revisions;
    base.parcourir("SELECT version_num FROM alembic_version", {},
                   [&](std::vector<db::Valeur>& l) { revisions.push_back(l[0].texte()); });
    // Exactly one revision is expected; an empty table or several rows give no schema to go by.
    if (revisions.size() != 1 || revisions[0].empty()) return SchemaCentral::Endommage;
    if (std::find(revisions_connues.begin(), revisions_connues.end(), revisions[0]) == revisions_connues.end())
      return SchemaCentral::PlusRecent;
    // What the installation reads of the file before bringing it to this program's schema.
    const std::pair<const char*, std::vector<std::string>> attendues[] = {
        {"cabinets", {"id"}},
        {"utilisateurs", {"id", "email", "password_hash", "is_admin", "actif"}},
        {"societes_registry", {"id"}}};
    for (const auto& [table, colonnes] : attendues) {
      auto presentes = base.colonnes(table);
      for (const auto& c : colonnes)
        if (std::find(presentes.begin(), presentes.end(), c) == presentes.end()) return SchemaCentral::Endommage;
    }
    return SchemaCentral::Sain;
  } catch (const std::runtime_error&) {
    // Reached when the file does not open as SQLite, fails the integrity check of `BaseDuPaquet`,
    // or has a table that cannot be read.
    return SchemaCentral::Endommage;
  }
}

// "societe_12.db" gives 12; "societe_.db", "societe_1a.db" and "societe_-1.db" give none.
std::optional<int64_t> id_du_fichier_societe(const std::string& nom) {
  const std::string prefixe = "societe_", suffixe = ".db";
  if (nom.size() <= prefixe.size() + suffixe.size() || nom.rfind(prefixe, 0) != 0 ||
      nom.compare(nom.size() - suffixe.size(), suffixe.size(), suffixe) != 0)
    return std::nullopt;
  const std::string chiffres = nom.substr(prefixe.size(), nom.size() - prefixe.size() - suffixe.size());
  // At most 18 digits, which always fit in 64 signed bits (the maximum has 19), so the conversion
  // cannot overflow.
  if (chiffres.size() > 18 || chiffres.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(chiffres);
}

// None when the table is missing, when no cabinet has an identifier, or when it is not text.
// Unlike `identite_du_cabinet` it never gives one to the file.
std::optional<std::string> uuid_du_central(const std::string& chemin_cabinet) {
  BaseDuPaquet base(chemin_cabinet);
  if (!base.table_existe("identites_cabinets")) return std::nullopt;
  std::optional<std::string> uuid;
  base.parcourir(SQL_UUID_CENTRAL, {}, [&](std::vector<db::Valeur>& l) {
    if (auto* t = std::get_if<std::string>(&l[0].variante())) uuid = *t;
  });
  return uuid;
}

// None means that the file is accepted. The société is judged before the cabinet, so a file wrong
// on both counts is told as `AutreSociete`.
std::optional<RaisonRefus> examiner_appartenance(BaseDuPaquet& base, int64_t id, const Appartenance& a) {
  std::optional<appartenance::Marque> marque;
  if (base.table_existe(appartenance::TABLE))
    base.parcourir(appartenance::SQL_LIRE, {}, [&](std::vector<db::Valeur>& l) {
      marque.emplace();
      if (auto* t = std::get_if<std::string>(&l[0].variante())) marque->cabinet_uuid = *t;
      if (auto* s = std::get_if<std::int64_t>(&l[1].variante())) marque->societe_id = *s;
    });
  if (marque && marque->societe_id != id) return RaisonRefus::AutreSociete;
  if (marque && marque->cabinet_uuid) {
    // An absent identifier differs from any other: a file marked "u1" is refused when the central
    // file has "u2", and also when it has none.
    if (marque->cabinet_uuid != a.cabinet_uuid) return RaisonRefus::AutreCabinet;
    return std::nullopt;
  }
  // A file that says nothing of its cabinet: one of a backup made before the marks, whose central
  // file says nothing either, or one the data set aside held as it was.
  if (a.cabinet_uuid && a.marque_exigee) return RaisonRefus::SansMarque;
  return std::nullopt;
}

// Returns only the refused files, in order of id, each with the first reason that applies; an
// empty result means that every société of the registry has an acceptable file. Files whose name
// is not that of a société are ignored.
std::vector<SocieteRefusee> examiner_societes(const std::string& dossier_societes, int version_connue,
                                              const std::set<int64_t>& registre, const Appartenance& appartenance) {
  // The tables every société file has had since the first schema: the books themselves.
  static const char* const TABLES_DES_LIVRES[] = {"societes", "exercices", "comptes", "journaux", "ecritures"};
  std::vector<SocieteRefusee> r;
  std::set<int64_t> presentes;
  std::error_code ec;
  // A missing folder sets `ec` and gives no entry, so every société of the registry is then
  // reported as `Manquante`.
  for (const auto& e : fs::directory_iterator(dossier_societes, ec)) {
    const std::string nom = e.path().filename().string();
    const auto id = id_du_fichier_societe(nom);
    if (!id) continue;
    std::error_code ec_type;
    if (fs::is_regular_file(e.path(), ec_type)) presentes.insert(*id);
    // `Endommagee` is the starting reason: when opening or reading throws, the empty catch below
    // leaves it as it is and the file is reported with it.
    SocieteRefusee refus{*id, nom, RaisonRefus::Endommagee, std::nullopt};
    std::error_code ec_taille;
    // SQLite opens a file of 0 bytes as a valid empty database, so it is told apart by its size
    // before it is opened.
    if (fs::file_size(e.path(), ec_taille) == 0 && !ec_taille) {
      refus.raison = RaisonRefus::Vide;
      r.push_back(refus);
      continue;
    }
    try {
      BaseDuPaquet base(e.path().string());
      int64_t version = 0;
      base.parcourir("PRAGMA user_version", {}, [&](std::vector<db::Valeur>& l) {
        if (auto* v = std::get_if<std::int64_t>(&l[0].variante())) version = *v;
      });
      auto nombre = [&](const std::string& sql, const db::Params& params) {
        int64_t n = 0;
        base.parcourir(sql, params, [&](std::vector<db::Valeur>& l) {
          if (auto* v = std::get_if<std::int64_t>(&l[0].variante())) n = *v;
        });
        return n;
      };
      bool tables = true;
      for (const char* t : TABLES_DES_LIVRES) tables = tables && base.table_existe(t);
      // The version comes first, as a later schema may have other tables, and their absence here
      // would say nothing about the file.
      if (version > version_connue) {
        refus.raison = RaisonRefus::PlusRecente;
      } else if (!base.table_existe("societes") && nombre("SELECT COUNT(*) FROM sqlite_master", {}) == 0) {
        refus.raison = RaisonRefus::Vide;
      } else if (!tables) {
        refus.raison = RaisonRefus::SansTables;
      } else {
        std::vector<int64_t> ids;
        // Two rows are enough to tell a single société from several.
        base.parcourir("SELECT id FROM societes ORDER BY id LIMIT 2", {}, [&](std::vector<db::Valeur>& l) {
          if (auto* v = std::get_if<std::int64_t>(&l[0].variante())) ids.push_back(*v);
        });
        // The file must hold one société, with the id in its name, and the registry must know it.
        // For "societe_3.db", a single row with id 5 is refused with `id_trouve` 5; a row with id
        // 3 that the registry lacks is refused without `id_trouve`.
        if (ids.size() != 1 || ids[0] != *id || !registre.count(*id)) {
          refus.raison = RaisonRefus::AutreSociete;
          if (ids.size() == 1 && ids[0] != *id) refus.id_trouve = ids[0];
        } else if (auto autre = examiner_appartenance(base, *id, appartenance)) {
          refus.raison = *autre;
        } else if (nombre("SELECT COUNT(*) FROM exercices", {}) == 0) {
          refus.raison = RaisonRefus::SansExercice;
        } else {
          // The only way out for an accepted file: it skips the push at the end of the loop.
          continue;
        }
      }
    } catch (const std::runtime_error&) {
    }
    r.push_back(refus);
  }
  for (int64_t id : registre)
    if (!presentes.count(id)) r.push_back({id, "societe_" + std::to_string(id) + ".db", RaisonRefus::Manquante, std::nullopt});
  std::sort(r.begin(), r.end(), [](const SocieteRefusee& a, const SocieteRefusee& b) { return a.id < b.id; });
  return r;
}

// Puts the findings of `examiner_societes` into one French message for the user, or gives none
// when nothing is refused. The central file must already be extracted in `dossier`; if it cannot
// be read, the exception propagates.
std::optional<std::string> refus_des_societes(const std::string& dossier, int version_connue, bool marque_exigee,
                                              bool sans_exercice_refuse) {
  const fs::path donnees(dossier);
  std::map<int64_t, std::string> noms;
  std::set<int64_t> registre;
  Appartenance appartenance{std::nullopt, marque_exigee};
  {
    const std::string central = (donnees / MEMBRE_CENTRAL).string();
    BaseDuPaquet base(central);
    base.parcourir("SELECT id, nom_affichage FROM societes_registry", {}, [&](std::vector<db::Valeur>& l) {
      noms[l[0].comme<int64_t>()] = l[1].texte();
      registre.insert(l[0].comme<int64_t>());
    });
    appartenance.cabinet_uuid = uuid_du_central(central);
  }
  auto refusees = examiner_societes((donnees / "societes").string(), version_connue, registre, appartenance);
  if (!sans_exercice_refuse)
    std::erase_if(refusees, [](const SocieteRefusee& r) { return r.raison == RaisonRefus::SansExercice; });
  if (refusees.empty()) return std::nullopt;
  using R = RaisonRefus;
  // A file whose id is not in the registry has no display name, so it is named by its file.
  auto nom_de = [&](int64_t id, const std::string& fichier) {
    auto nom = noms.find(id);
    return nom != noms.end() ? "« " + nom->second + " »" : "du fichier « " + fichier + " »";
  };
  // The sociétés by reason, in the order the reasons are told.
  const std::vector<std::pair<R, std::string>> raisons = {
      {R::Manquante, " manque"},
      {R::Vide, " est vide"},
      {R::SansTables, " ne contient pas les tables d'une société"},
      {R::SansExercice, " n'a aucun exercice"},
      {R::AutreSociete, " contient une autre société"},
      {R::AutreCabinet, " est celui d'un autre cabinet"},
      {R::SansMarque, " ne dit pas à quel cabinet il appartient"},
      {R::Endommagee, " est endommagé (il ne passe pas le contrôle d'intégrité de SQLite)"},
      {R::PlusRecente,
       " a été enregistré par une version plus récente de Sorvane (mettez ce poste à jour puis réessayez)"}};
  std::string message;
  // Joins the parts with " ; " in a single sentence.
  auto dire = [&](const std::string& partie) { message += (message.empty() ? "" : " ; ") + partie; };
  for (const auto& [raison, texte] : raisons) {
    // Sociétés that need no detail of their own share one part per reason: two empty files give
    // one "le fichier de la société « A », « B » est vide".
    std::string liste;
    for (const auto& r : refusees) {
      if (r.raison != raison) continue;
      // The société the file holds instead, when the registry names it.
      if (r.id_trouve && noms.count(*r.id_trouve))
        dire("le fichier de la société " + nom_de(r.id, r.fichier) + texte + " (« " + noms[*r.id_trouve] + " »)");
      else if (raison == R::Manquante || raison == R::AutreCabinet || raison == R::SansMarque)
        // The file named as well: the one to look for, or to take out of the archive.
        dire("le fichier de la société " + nom_de(r.id, r.fichier) + " (" + r.fichier + ")" + texte);
      else
        liste += (liste.empty() ? "" : ", ") + nom_de(r.id, r.fichier);
    }
    if (!liste.empty()) dire("le fichier de la société " + liste + texte);
  }
  return message;
}

// ------------------------------------------------------------------ administrator check

bool hash_acceptable(std::string_view hash) {
  // Only the part before the first "$" is looked at: the method and its cost settings. They come
  // from the package, and they decide how much time and memory checking the password takes, hence
  // the upper limits.
  auto dollar = hash.find('$');
  if (dollar == std::string_view::npos) return false;
  auto p = web::couper(hash.substr(0, dollar), ':');
  auto entier = [](const std::string& t, std::uint64_t max, std::uint64_t& v) {
    // With at most 12 digits `stoull` cannot overflow; zero is refused by the range test that
    // follows.
    if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoull(t);
    return v >= 1 && v <= max;
  };
  // Above the defaults of the hashes these files hold (scrypt 32768:8:1, PBKDF2 1 000 000),
  // with room for the strongest settings in common use.
  std::uint64_t n, r, q;
  // "scrypt:32768:8:1" passes; "scrypt:131072:8:1" is refused, as 131072 exceeds 65536.
  if (p.size() == 4 && p[0] == "scrypt")
    return entier(p[1], 65536, n) && entier(p[2], 8, r) && entier(p[3], 2, q);
  if (p.size() == 3 && p[0] == "pbkdf2" && (p[1] == "sha256" || p[1] == "sha512"))
    return entier(p[2], 2000000, n);
  return false;
}

// True only for an active administrator of the file with this password. A missing file, an unknown
// address and a wrong password all give false, but a file that cannot be read throws from
// `BaseDuPaquet`.
bool verifier_admin_du_fichier(const std::string& chemin_cabinet, const std::string& email,
                               const std::string& mot_de_passe) {
  if (!fs::is_regular_file(chemin_cabinet)) return false;
  BaseDuPaquet base(chemin_cabinet);
  std::optional<std::vector<db::Valeur>> premiere;
  // The address typed is stripped of its outer blanks and compared without regard to case, which
  // for SQLite's built-in `lower` means ASCII letters only.
  base.parcourir("SELECT password_hash, is_admin, actif FROM utilisateurs WHERE lower(email) = lower(?) LIMIT 1",
                 {sans_blancs(email)}, [&](std::vector<db::Valeur>& l) { premiere = l; });
  if (!premiere) return false;
  // NULL or a value that is not an integer counts as false, so a doubtful flag gives no rights.
  auto vrai = [](const db::Valeur& v) {
    auto* i = std::get_if<std::int64_t>(&v.variante());
    return i && *i != 0;
  };
  auto* hash = std::get_if<std::string>(&(*premiere)[0].variante());
  if (!hash || !vrai((*premiere)[1]) || !vrai((*premiere)[2])) return false;
  // The settings are checked first, so that the password is never hashed with a cost above the
  // limits.
  return hash_acceptable(*hash) && verifier_mot_de_passe(*hash, mot_de_passe);
}

// ------------------------------------------------------------------ read-only package databases

BaseDuPaquet::BaseDuPaquet(const std::string& chemin) {
  Sqlite d = ouvrir(chemin, SQLITE_OPEN_READONLY);
  // The file comes from elsewhere and its schema can hold SQL of its own. These settings turn
  // extension loading off, keep views and triggers from calling functions not marked innocuous,
  // and block the SQL features that can damage a database file.
  sqlite3_db_config(d.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(d.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(d.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // `parcourir` works on `db_`, so the handle leaves its pointer here. The destructor does not run
  // for a constructor that throws, which is why both failures below close it by hand.
  db_ = d.release();
  std::string verdict;
  try {
    // Stops at the first problem found. An intact database gives the single row "ok"; otherwise
    // the first row describes the problem.
    parcourir("PRAGMA integrity_check(1)", {}, [&](std::vector<db::Valeur>& l) {
      if (verdict.empty() && !l.empty()) verdict = l[0].texte();
    });
  } catch (...) {
    sqlite3_close_v2(db_);
    throw;
  }
  if (verdict != "ok") {
    sqlite3_close_v2(db_);
    throw std::runtime_error("Base SQLite endommagée (" + chemin + ").");
  }
}

BaseDuPaquet::~BaseDuPaquet() { sqlite3_close_v2(db_); }

// Views do not count, whatever their name.
bool BaseDuPaquet::table_existe(const std::string& table) {
  bool r = false;
  parcourir("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table},
            [&](std::vector<db::Valeur>&) { r = true; });
  return r;
}

std::vector<std::string> BaseDuPaquet::colonnes(const std::string& table) {
  std::vector<std::string> r;
  parcourir("SELECT name FROM pragma_table_info(?)", {table},
            [&](std::vector<db::Valeur>& l) { r.push_back(l[0].texte()); });
  return r;
}

// Runs a query and calls `f` for each row as it is read, without holding the result in memory.
// What `f` throws propagates, and the statement is still finalized.
void BaseDuPaquet::parcourir(const std::string& sql, const db::Params& params,
                             const std::function<void(std::vector<db::Valeur>&)>& f) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("Lecture du paquet : ") + sqlite3_errmsg(db_));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> garde(st, &sqlite3_finalize);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& v = params[i].variante();
    int k = static_cast<int>(i + 1);
    if (auto* e = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(st, k, *e);
    else if (auto* t = std::get_if<std::string>(&v)) sqlite3_bind_text(st, k, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else if (auto* b = std::get_if<bool>(&v)) sqlite3_bind_int(st, k, *b ? 1 : 0);
    else if (auto* r = std::get_if<double>(&v)) sqlite3_bind_double(st, k, *r);
    else sqlite3_bind_null(st, k);
  }
  const int n = sqlite3_column_count(st);
  // One row is reused throughout: `f` may move values out of it, since every column is assigned
  // again for the next row, but must not keep references to it.
  std::vector<db::Valeur> ligne(static_cast<std::size_t>(n));
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw std::runtime_error(std::string("Lecture du paquet : ") + sqlite3_errmsg(db_));
    for (int i = 0; i < n; ++i) {
      auto& v = ligne[static_cast<std::size_t>(i)];
      // The type is that of the stored value, not the one declared for the column: SQLite may hold
      // text in an INTEGER column. This is why the callers test the variant before using a value.
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: v = db::Valeur(static_cast<std::int64_t>(sqlite3_column_int64(st, i))); break;
        case SQLITE_FLOAT: v = db::Valeur(sqlite3_column_double(st, i)); break;
        case SQLITE_TEXT: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          // The length is taken from SQLite, so a text with a zero byte inside is kept whole.
          v = db::Valeur(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
          break;
        }
        case SQLITE_BLOB: {
          auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
          v = db::Valeur(db::Octets(p, p + sqlite3_column_bytes(st, i)));
          break;
        }
        default: v = db::Valeur();
      }
    }
    f(ligne);
  }
}

}  // namespace sorvane::paquet_cabinet
