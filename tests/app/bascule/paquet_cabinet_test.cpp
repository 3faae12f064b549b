// The cabinet package: its layout as built on a desktop, the guarded extraction of an untrusted
// archive (member count, declared and real sizes, paths, files where folders are needed, sums of
// members of unchanged size), the administrator check, and whose its société files are.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "app/socle/config.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/models_societe/appartenance.hpp"
#include "tests/app/bascule/retouche_paquet.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::paquet_cabinet;

namespace {

// A ZIP written byte by byte, so that a test can declare sizes the data does not have.
struct Membre {
  // Written as is into both headers, with no check: absolute names, ".." and repeated names all
  // reach the archive, and a trailing "/" is the one sign of a folder.
  std::string nom;
  std::string donnees;
  std::optional<std::uint64_t> taille_declaree;  // the real size when none
};

// Works bit by bit, without a table. The register starts and ends inverted, so an empty string
// gives 0, the sum a member without data must carry.
uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char o : s) {
    c ^= o;
    // `0u - (c & 1u)` is a mask: 0xFFFFFFFF when the low bit is 1, which applies the polynomial,
    // and 0 when it is 0, which leaves the plain shift.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Builds two strings side by side: `z` takes each member's local header and data, `cd` its entry
// in the central directory, which is appended once every offset is known. The CRC is that of the
// real data, so a false `taille_declaree` is the one thing wrong with a member. Members keep the
// order given, duplicates included.
void ecrire_zip(const fs::path& chemin, const std::vector<Membre>& membres) {
  std::string z, cd;
  // ZIP numbers are little-endian: 0x04034b50 comes out as the bytes 50 4B 03 04, that is "PK"
  // then 3 and 4. Each wider writer calls the narrower one, low half first.
  auto u16 = [](std::string& s, uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF); u16(s, v >> 16); };
  auto u64 = [&](std::string& s, uint64_t v) { u32(s, uint32_t(v)); u32(s, uint32_t(v >> 32)); };
  for (const auto& m : membres) {
    uint64_t taille = m.taille_declaree.value_or(m.donnees.size());
    // 0xFFFFFFFF in a 32-bit size field means "look in the ZIP64 extra field", so that very value
    // must already go there, hence `>=`. 2147483648 still fits in the header; 4294967296 does not.
    bool z64 = taille >= 0xFFFFFFFFull;
    uint32_t crc = crc32(m.donnees);
    // Taken before anything of this member is appended: the central entry must point at the start
    // of the local header. It is later cut to 32 bits, so what precedes a member must stay under 4
    // GiB; declared sizes do not count, as they add no bytes.
    uint64_t decalage = z.size();
    u32(z, 0x04034b50); u16(z, 45); u16(z, 0); u16(z, 0); u16(z, 0); u16(z, 0x21);
    // Method 0 stores the data uncompressed. The compressed size is the real one, so a reader
    // finds where the data ends; only the uncompressed size can be false.
    u32(z, crc); u32(z, uint32_t(m.donnees.size())); u32(z, z64 ? 0xFFFFFFFFu : uint32_t(taille));
    u16(z, uint32_t(m.nom.size())); u16(z, z64 ? 20 : 0); z += m.nom;
    // The local extra field holds both sizes: 4 bytes of header and 16 of data make the 20
    // announced above. The order is fixed, uncompressed size first.
    if (z64) { u16(z, 1); u16(z, 16); u64(z, taille); u64(z, m.donnees.size()); }
    z += m.donnees;
    u32(cd, 0x02014b50); u16(cd, 0x031E); u16(cd, 45); u16(cd, 0); u16(cd, 0); u16(cd, 0); u16(cd, 0x21);
    u32(cd, crc); u32(cd, uint32_t(m.donnees.size())); u32(cd, z64 ? 0xFFFFFFFFu : uint32_t(taille));
    u16(cd, uint32_t(m.nom.size())); u16(cd, z64 ? 12 : 0); u16(cd, 0); u16(cd, 0); u16(cd, 0);
    // The upper half of the attributes is a Unix mode, a regular file 0644, given even to names
    // ending in "/".
    u32(cd, 0100644u << 16); u32(cd, uint32_t(decalage)); cd += m.nom;
    // Here only the uncompressed size is saturated in the fixed part, so it alone follows: 4 + 8 =
    // 12 bytes. The compressed size kept its real value in its 32-bit field.
    if (z64) { u16(cd, 1); u16(cd, 8); u64(cd, taille); }
  }
  uint64_t debut_cd = z.size(), n = membres.size();
  z += cd;
  uint64_t fin_cd = z.size();
  // The ZIP64 end record is written for every archive, however small. 44 is the length of what
  // follows that field: 2 + 2 + 4 + 4 + 4 × 8 bytes.
  u32(z, 0x06064b50); u64(z, 44); u16(z, 45); u16(z, 45); u32(z, 0); u32(z, 0);
  u64(z, n); u64(z, n); u64(z, cd.size()); u64(z, debut_cd);
  // The locator gives the position of the ZIP64 record, `fin_cd`, which is why that was noted
  // before the record was appended.
  u32(z, 0x07064b50); u32(z, 0); u64(z, fin_cd); u32(z, 1);
  // The classic end record has its counts and offsets saturated, which sends the reader to the
  // ZIP64 one. Its 16-bit count stops at 65535 and could not announce the 200000 members one test
  // needs.
  u32(z, 0x06054b50); u16(z, 0); u16(z, 0); u16(z, 0xFFFF); u16(z, 0xFFFF); u32(z, 0xFFFFFFFFu); u32(z, 0xFFFFFFFFu); u16(z, 0);
  std::ofstream(chemin, std::ios::binary) << z;
}

// A scratch folder with a random name, removed with the object. The archive lies beside "sortie",
// not in it, so `sortie_vide` sees only what an extraction wrote.
struct Dossier {
  fs::path racine = fs::temp_directory_path() / ("paquet-test-" + web::hex_aleatoire(6));
  Dossier() { fs::create_directories(racine / "sortie"); }
  ~Dossier() { fs::remove_all(racine); }
  fs::path archive() const { return racine / "a.zip"; }
  std::string sortie() const { return (racine / "sortie").string(); }
  bool sortie_vide() const { return fs::is_empty(racine / "sortie"); }
};

// Gives the refusal message, or "" when the archive is accepted. Only `PaquetIllisible` counts as
// a refusal: another exception goes through and fails the calling test. With `seulement_verifier`
// nothing is extracted, which lets a test declare gigabytes it does not hold.
std::string refus(const std::vector<Membre>& membres, bool seulement_verifier = false) {
  Dossier d;
  ecrire_zip(d.archive(), membres);
  try {
    if (seulement_verifier) verifier_archive(d.archive().string(), d.sortie());
    else extraire(d.archive().string(), d.sortie());
  } catch (const PaquetIllisible& e) {
    EXPECT_TRUE(d.sortie_vide()) << "rien ne doit rester après un refus";
    return e.what();
  }
  return "";
}

std::vector<std::string> membres_de(const std::string& archive) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  std::vector<std::string> r;
  // An archive that cannot be opened leaves `z` null and gives an empty list. The names are sorted
  // below, so comparisons do not depend on the order in the archive.
  for (zip_int64_t i = 0; z && i < zip_get_num_entries(z, 0); ++i) r.push_back(zip_get_name(z, i, 0));
  if (z) zip_discard(z);
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

TEST(PaquetCabinet, CheminsDesMembres) {
  const std::string chemin_refuse = MSG_CHEMIN_REFUSE;
  struct Cas { std::string nom; std::string attendu; };
  // The message ends with the name as spelled in the archive. "societes/../../x" goes down one
  // level and up two, so it ends above the extraction folder; "." is that folder itself. The last
  // two rows are ordinary names and must pass.
  for (const auto& c : std::vector<Cas>{{"../x", chemin_refuse + "../x"},
                                        {"/abs", chemin_refuse + "/abs"},
                                        {".", chemin_refuse + "."},
                                        {"societes/../../x", chemin_refuse + "societes/../../x"},
                                        {"societes/", ""},
                                        {"uploads/a/b.txt", ""}})
    EXPECT_EQ(refus({{"compta_cabinet.db", "x"}, {c.nom, c.nom.back() == '/' ? "" : "contenu"}}), c.attendu) << c.nom;
}

// A file where another member needs a folder, in any order or spelling: refused before anything
// is written, instead of an extraction stopped half-way.
TEST(PaquetCabinet, UnFichierLaOuIlFautUnDossier) {
  const std::string conflit = MSG_FICHIER_ET_DOSSIER;
  struct Cas { std::vector<Membre> membres; std::string attendu; };
  // The conflict is named by the file's own spelling, hence "uploads/./a" in the fourth row. The
  // last row must pass: "uploads/ab" begins like the folder "uploads/a" but is not that path, so a
  // plain comparison of prefixes would refuse it wrongly.
  for (const auto& c : std::vector<Cas>{
           {{{"uploads/a", "fichier"}, {"uploads/a/b.pdf", "pdf"}}, conflit + "uploads/a"},
           {{{"uploads/a/b.pdf", "pdf"}, {"uploads/a", "fichier"}}, conflit + "uploads/a"},
           {{{"uploads/a/", ""}, {"uploads/a", "fichier"}}, conflit + "uploads/a"},
           {{{"uploads/./a", "fichier"}, {"uploads/a/b/c.pdf", "pdf"}}, conflit + "uploads/./a"},
           {{{"societes", "fichier"}, {"societes/societe_1.db", "s"}}, conflit + "societes"},
           {{{"uploads/a/", ""}, {"uploads/a/b.pdf", "pdf"}, {"uploads/ab", "fichier"}}, ""}}) {
    auto membres = c.membres;
    membres.insert(membres.begin(), Membre{"compta_cabinet.db", "x"});
    EXPECT_EQ(refus(membres), c.attendu) << c.membres.front().nom;
  }
}

// Members replaced by others of the same size (their CRCs right): only the manifest's sums tell,
// on reading a received package and on reading back one just written.
TEST(PaquetCabinet, UnMembreDeMemeTailleEstAttrapeParSaSomme) {
  test::AppTest t;
  auto& cfg = t.app->config;
  const fs::path uploads = cfg["UPLOAD_FOLDER"].get<std::string>();
  t.creer_societe(t.creer_cabinet(), "Alpha");
  fs::create_directories(uploads / "docs");
  std::ofstream(uploads / "docs" / "piece.pdf") << "contenu d'origine";
  const Sources sources{cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10), uploads.string(),
                        cfg["LOCAL_DATA_DIR"].get<std::string>(),
                        [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }};
  Dossier d;
  const std::string bon = construire_paquet(sources, d.racine.string());
  EXPECT_NO_THROW(verifier_integrite(bon));
  std::ifstream lu(bon, std::ios::binary);
  const std::string octets{std::istreambuf_iterator<char>(lu), {}};
  for (const auto& membre : membres_de(bon)) {
    // The manifest stays as built, since the other members are judged against it.
    if (membre == MEMBRE_MANIFESTE) continue;
    // Each round starts again from the intact bytes, so a single member is altered at a time and
    // the message must name that one.
    const std::string altere = test::retoucher_paquet(octets, [&](zip_t* z) { test::alterer_membre(z, membre); });
    const fs::path chemin = d.racine / "altere.zip";
    std::ofstream(chemin, std::ios::binary) << altere;
    try {
      extraire(chemin.string(), d.sortie());
      ADD_FAILURE() << membre << " accepté";
    } catch (const PaquetIllisible& e) {
      EXPECT_EQ(e.what(), MSG_NON_CONFORME + membre);
    }
    // The same output folder serves every round, so a file left by one refusal would also spoil
    // the next check.
    EXPECT_TRUE(d.sortie_vide()) << membre;
    EXPECT_THROW(verifier_integrite(chemin.string()), PaquetIllisible) << membre;
  }

  // A stored file changed, keeping its size, after it was summed and before the archive read it
  // again: the archive just written does not pass its read-back.
  Dossier e;
  bool change = false;
  const std::string ecrit = construire_paquet(sources, e.racine.string(), "", [&](double) {
    // The callback may run several times during the build; the file is rewritten at the first call
    // only.
    if (change) return;
    change = true;
    // 17 characters, like "contenu d'origine": the two "!" make up the length, so the size gives
    // nothing away. The temporary stream closes at the end of the statement, so the new bytes are
    // on disk before the build goes on.
    std::ofstream(uploads / "docs" / "piece.pdf") << "contenu modifie!!";
  });
  // Had the callback not run, the package would be intact and the next line would test nothing.
  ASSERT_TRUE(change);
  EXPECT_THROW(verifier_integrite(ecrit), PaquetIllisible);
}

TEST(PaquetCabinet, LimitesDuNombreEtDeLaTailleDeclaree) {
  // The limit is inclusive: 200000 empty members pass, and one more is refused though it adds no
  // data.
  std::vector<Membre> membres(200000);
  for (std::size_t i = 0; i < membres.size(); ++i) membres[i].nom = "uploads/" + std::to_string(i);
  EXPECT_EQ(refus(membres, true), "");
  membres.push_back({"uploads/un_de_trop", "", std::nullopt});
  EXPECT_EQ(refus(membres, true), MSG_TROP_VOLUMINEUSE);

  // Declared sizes only: the checks that come before anything is written.
  EXPECT_EQ(refus({{"a", "", 2147483648ull}, {"b", "", 2147483648ull}}, true), "");
  EXPECT_EQ(refus({{"a", "", 4294967296ull}}, true), "");
  // The sum counts, not each member: 2147483648 + 2147483649 is 4294967297, one byte over 4 GiB,
  // while neither passes the limit alone. Exactly 4294967296 is accepted, in one member or in two.
  EXPECT_EQ(refus({{"a", "", 2147483648ull}, {"b", "", 2147483649ull}}, true), MSG_TROP_VOLUMINEUSE);
  EXPECT_EQ(refus({{"a", "", 4294967297ull}}, true), MSG_TROP_VOLUMINEUSE);
}

TEST(PaquetCabinet, TaillesMensongeresRefuseesPendantLExtraction) {
  // More bytes than declared, fewer than declared: the bytes really inflated decide.
  EXPECT_EQ(refus({{"uploads/ok.txt", "bonjour"}, {"uploads/b", std::string(1000, 'x'), 10}}), MSG_TROP_VOLUMINEUSE);
  // Five bytes for 4096 declared: some refusal is required, whatever its message. A valid member
  // comes first in both archives, so the empty-folder check in `refus` also covers files written
  // before the refusal.
  EXPECT_FALSE(refus({{"uploads/ok.txt", "bonjour"}, {"uploads/b", "court", 4096}}).empty());
}

TEST(PaquetCabinet, LeFichierCentralSeulAvantLeReste) {
  Dossier d;
  // "compta_cabinet.db" and "./compta_cabinet.db" lead to the same file; the later member wins,
  // hence "dernier" below. The central file is also not first, so extracting it must skip over the
  // upload.
  ecrire_zip(d.archive(), {{"uploads/a.txt", "a"}, {"compta_cabinet.db", "premier"}, {"./compta_cabinet.db", "dernier"},
                           {"societes/societe_1.db", "s"}});
  PaquetRecu paquet(d.archive().string(), d.sortie());
  EXPECT_TRUE(d.sortie_vide()) << "rien n'est écrit à l'ouverture";
  // This step comes before `extraire_le_reste` so that a caller can examine the central file while
  // nothing else is on disk.
  auto central = paquet.extraire_central();
  EXPECT_EQ(central, d.sortie() + "/compta_cabinet.db");
  std::vector<std::string> presents;
  for (const auto& e : fs::recursive_directory_iterator(d.sortie())) presents.push_back(fs::relative(e.path(), d.sortie()).string());
  EXPECT_EQ(presents, std::vector<std::string>{"compta_cabinet.db"});
  // The file checked is the file kept: the rest never writes over it.
  std::ifstream lu(central);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lu), {}), "dernier");
  paquet.extraire_le_reste();
  EXPECT_TRUE(fs::is_regular_file(d.racine / "sortie/uploads/a.txt"));
  // A new stream, because the first one is already at its end and would read nothing.
  std::ifstream relu(central);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(relu), {}), "dernier");

  // Its own cap, declared or real, and nothing under it.
  EXPECT_EQ(refus({{"compta_cabinet.db", "", OCTETS_MAX_CENTRAL + 1}}, true), MSG_TROP_VOLUMINEUSE);
  // The cap itself is accepted, one byte more is not. The next line declares 10 bytes and holds
  // 100, so the real size is checked as well.
  EXPECT_EQ(refus({{"compta_cabinet.db", "", OCTETS_MAX_CENTRAL}}, true), "");
  EXPECT_EQ(refus({{"compta_cabinet.db", std::string(100, 'x'), 10}}), MSG_TROP_VOLUMINEUSE);
  EXPECT_EQ(refus({{"compta_cabinet.db", "x"}, {"compta_cabinet.db/y", "y"}}, true),
            std::string(MSG_CHEMIN_REFUSE) + "compta_cabinet.db/y");
}

TEST(PaquetCabinet, ArchiveEndommageeEtExtractionNormale) {
  Dossier d;
  std::ofstream(d.archive()) << "pas une archive";
  EXPECT_THROW(extraire(d.archive().string(), d.sortie()), PaquetIllisible);

  // No member announces "uploads/x", so extraction must create missing parents. "societes/" has no
  // file under it and must still give a folder.
  ecrire_zip(d.archive(), {{"compta_cabinet.db", "base"}, {"societes/", ""}, {"uploads/x/y.pdf", "pdf"}});
  extraire(d.archive().string(), d.sortie());
  EXPECT_TRUE(fs::is_regular_file(d.racine / "sortie/uploads/x/y.pdf"));
  EXPECT_TRUE(fs::is_directory(d.racine / "sortie/societes"));
}

TEST(PaquetCabinet, Disposition) {
  test::AppTest t;
  auto& cfg = t.app->config;
  const fs::path donnees = cfg["LOCAL_DATA_DIR"].get<std::string>();
  fs::path uploads = cfg["UPLOAD_FOLDER"].get<std::string>();
  int64_t cab = t.creer_cabinet();
  // Built anew at each call, with `uploads` captured by reference: moving the upload folder
  // further down changes what the next package reads.
  auto sources = [&] {
    return Sources{cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10), uploads.string(), donnees.string(),
                   [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }};
  };
  auto construire = [&] {
    Dossier d;
    auto archive = construire_paquet(sources(), d.racine.string());
    return membres_de(archive);
  };
  // No société, no stored file.
  EXPECT_EQ(construire(), (std::vector<std::string>{"compta_cabinet.db", "manifeste.json"}));

  int64_t s1 = t.creer_societe(cab, "Alpha");
  int64_t s2 = t.creer_societe(cab, "Beta");
  // A registry row without its file: no package, the société and its file named.
  const std::string fichier_beta = Config::chemin_db_societe(cfg, s2);
  // Renamed rather than deleted, so that the same société can be packed once its file is back.
  fs::rename(fichier_beta, fichier_beta + ".ailleurs");
  try {
    construire();
    ADD_FAILURE() << "paquet construit sans le fichier de Beta";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "le fichier de la société « Beta » (societe_" + std::to_string(s2) + ".db) est introuvable");
  }
  fs::rename(fichier_beta + ".ailleurs", fichier_beta);
  fs::create_directories(uploads / "docs");
  std::ofstream(uploads / "docs" / "piece.pdf") << "pdf";
  // On Linux a backslash is an ordinary character, so this is one file named "a\b.txt"; the
  // package carries it as "uploads/a/b.txt". The empty folder "vide" created next does not appear
  // in the package.
  std::ofstream(uploads / "a\\b.txt") << "barre";
  fs::create_directories(uploads / "vide");
  EXPECT_EQ(construire(), (std::vector<std::string>{"compta_cabinet.db", "manifeste.json",
                                                     "societes/societe_" + std::to_string(s1) + ".db",
                                                     "societes/societe_" + std::to_string(s2) + ".db",
                                                     "uploads/a/b.txt", "uploads/docs/piece.pdf"}));

  // The upload folder elsewhere than the data folder's "uploads": the logos come from there.
  fs::create_directories(donnees / "uploads" / "logos");
  std::ofstream(donnees / "uploads" / "logos" / "societe_1.png") << "logo";
  auto m = construire();
  EXPECT_EQ(std::count(m.begin(), m.end(), "uploads/logos/societe_1.png"), 1) << "même dossier : porté une fois";
  // So far both folders were the same and the logo had to appear once, not twice. Now the upload
  // folder is elsewhere and empty, so the logo can come only from the data folder.
  uploads = donnees / "ailleurs";
  fs::create_directories(uploads);
  m = construire();
  EXPECT_EQ(std::count(m.begin(), m.end(), "uploads/logos/societe_1.png"), 1);
}

TEST(PaquetCabinet, VerificationDeLAdministrateur) {
  test::AppTest t;
  int64_t cab = t.creer_cabinet();
  auto& c = t.central();
  auto creer = [&](const std::string& email, bool admin, bool actif, const std::string& hash) {
    int64_t id = t.creer_utilisateur(cab, email, admin);
    // Overwrites the state and hash set by the fixture, so each account differs from the valid
    // administrator by what its case is about.
    c.executer("UPDATE utilisateurs SET actif = ?, password_hash = ? WHERE id = ?", {actif, hash, id});
  };
  const std::string bon = generer_hash_mot_de_passe("secret");
  creer("admin@cab.bj", true, true, bon);
  creer("inactif@cab.bj", true, false, bon);
  creer("collab@cab.bj", false, true, bon);
  creer("inconnu@cab.bj", true, true, "md5$sel$abc");
  // The cost is written in the hash, so the file being checked chooses it: 50000000 rounds here,
  // and for the scrypt one below 128 × 1048576 × 8 bytes, 1 GiB of memory. Both must answer false.
  creer("couteux@cab.bj", true, true, "pbkdf2:sha256:50000000$sel$abc");
  creer("scrypt-lourd@cab.bj", true, true, "scrypt:1048576:8:1$sel$abc");
  const std::string base = t.app->config["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10);
  struct Cas { std::string email, mdp; bool attendu; };
  // The first row shows that spaces around the e-mail and its letter case do not matter.
  for (const auto& k : std::vector<Cas>{{"  ADMIN@Cab.BJ ", "secret", true},
                                        {"admin@cab.bj", "faux", false},
                                        {"admin@cab.bj", "", false},
                                        {"inactif@cab.bj", "secret", false},
                                        {"collab@cab.bj", "secret", false},
                                        {"inconnu@cab.bj", "secret", false},
                                        {"couteux@cab.bj", "secret", false},
                                        {"scrypt-lourd@cab.bj", "secret", false},
                                        {"personne@cab.bj", "secret", false}})
    EXPECT_EQ(verifier_admin_du_fichier(base, k.email, k.mdp), k.attendu) << k.email << " / " << k.mdp;
  // An absent file answers false, like a wrong password, whereas a file that is not a SQLite
  // database throws: a caller has to handle both.
  EXPECT_FALSE(verifier_admin_du_fichier(base + ".absent", "admin@cab.bj", "secret"));
  Dossier d;
  std::ofstream(d.racine / "pas_sqlite.db") << "ceci n'est pas une base";
  EXPECT_THROW(verifier_admin_du_fichier((d.racine / "pas_sqlite.db").string(), "admin@cab.bj", "secret"),
               std::runtime_error);
}

// Whose a société file is, read from its mark against the package's central file: a mark of this
// cabinet and société passes; another cabinet's or société's is refused; a file without its
// cabinet passes only beside a central file of before the identifiers, or among the data a
// restoration set aside. A mark naming a cabinet is never rewritten.
TEST(PaquetCabinet, AppartenanceDesFichiersDeSociete) {
  Dossier d;
  const std::string u = "11111111-1111-4111-8111-111111111111", v = "22222222-2222-4222-8222-222222222222";
  using R = RaisonRefus;
  struct Cas {
    std::string nom;
    // Two levels of absence: no outer value means the file has no mark table, no inner one means a
    // mark whose cabinet is NULL. The number is the société the mark names.
    std::optional<std::pair<std::optional<std::string>, int64_t>> marque;  // none: no table
    Appartenance attendue;
    // The reason expected, or none when the file must pass.
    std::optional<R> refus;
  };
  const std::vector<Cas> cas{
      {"de ce cabinet", std::pair{std::optional(u), int64_t{1}}, {u, true}, std::nullopt},
      {"d'un autre cabinet", std::pair{std::optional(v), int64_t{1}}, {u, true}, R::AutreCabinet},
      {"marqué, central d'avant", std::pair{std::optional(u), int64_t{1}}, {std::nullopt, true}, R::AutreCabinet},
      {"d'une autre société", std::pair{std::optional(u), int64_t{2}}, {u, true}, R::AutreSociete},
      {"sa société seule", std::pair{std::optional<std::string>(), int64_t{1}}, {u, true}, R::SansMarque},
      {"sans marque", std::nullopt, {u, true}, R::SansMarque},
      {"sans marque, mis de côté", std::nullopt, {u, false}, std::nullopt},
      {"sans marque, central d'avant", std::nullopt, {std::nullopt, true}, std::nullopt},
      {"sa société seule, central d'avant", std::pair{std::optional<std::string>(), int64_t{1}}, {std::nullopt, true},
       std::nullopt}};
  // Every file is examined as that of société 1, in its own database, so only the mark and what is
  // expected of it vary.
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const auto& k = cas[i];
    const std::string chemin = (d.racine / ("societe_" + std::to_string(i) + ".db")).string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(chemin.c_str(), &db), SQLITE_OK);
    std::string sql = "CREATE TABLE societes (id INTEGER PRIMARY KEY); INSERT INTO societes VALUES (1);";
    if (k.marque)
      sql += std::string(appartenance::SQL_CREER) + "; INSERT INTO appartenance_fichier VALUES (1, " +
             (k.marque->first ? "'" + *k.marque->first + "'" : "NULL") + ", " + std::to_string(k.marque->second) + ");";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closed before `BaseDuPaquet` opens the same file, so the examination reads a finished
    // database from disk.
    sqlite3_close(db);
    BaseDuPaquet base(chemin);
    EXPECT_EQ(examiner_appartenance(base, 1, k.attendue), k.refus) << k.nom;
  }

  auto marque_apres = [&](const std::optional<std::string>& avant, const std::string& nouveau) {
    const std::string chemin = (d.racine / "marque.db").string();
    // Both calls use the same path; without this the second would find the first one's mark
    // already in place.
    fs::remove(chemin);
    auto b = db::Base::ouvrir("sqlite:///" + chemin);
    auto c = b->emprunter();
    c->executer(appartenance::SQL_CREER);
    c->executer("INSERT INTO appartenance_fichier VALUES (1, ?, 1)", {avant ? db::Valeur(*avant) : db::Valeur()});
    appartenance::marquer(*c, 1, nouveau);
    auto m = appartenance::lire(*c);
    b->fermer();
    return m ? m->cabinet_uuid : std::nullopt;
  };
  // The file already names `v`, so asking for `u` leaves it unchanged; a NULL cabinet, on the next
  // line, is filled in.
  EXPECT_EQ(marque_apres(v, u), v);
  EXPECT_EQ(marque_apres(std::nullopt, u), u);
}
