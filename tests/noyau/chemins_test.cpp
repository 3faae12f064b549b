/*
 * Checks how a relative name becomes a path under a storage root, and how files are saved,
 * replaced, copied, looked up and deleted there. Most tests run on a real temporary tree, rebuilt
 * for each one, with links and neighbouring folders placed so that a wrong path would reach
 * something observable. They compare the returned path or error, then the file contents and a
 * listing of names taken before and after, to show that a refusal or a failure changed nothing.
 * The tests on generated names touch no disk.
 */
#include "app/socle/chemins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::storage;

namespace {

// A file that cannot be opened reads as "", so comparing with a non-empty text also proves that
// the file exists, while an expected empty file needs a separate check.
std::string lire_fichier(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces any former content. The parent folder must exist already: a failed opening is not
// reported.
void ecrire_fichier(const fs::path& p, const std::string& contenu) {
    std::ofstream f(p, std::ios::binary);
    f << contenu;
}

// Lists names only, so a changed content needs its own check. Links to folders are not entered,
// and fs::relative resolves them: under the root, "lien" is listed as "../dehors" and
// "lien_interne" merges with "docs".
std::set<std::string> arborescence(const fs::path& dossier) {
    std::set<std::string> noms;
    for (const auto& e : fs::recursive_directory_iterator(dossier))
        noms.insert(fs::relative(e.path(), dossier).string());
    return noms;
}

// A fresh folder holding the root "racine", a sibling "racine2" whose name
// starts like the root's, and a sibling "dehors" with a secret file; inside
// the root, a link "lien" to "dehors" and a sub-folder "docs".
class Racine : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so it needs a modifiable string and not a
        // literal.
        std::string modele = (fs::temp_directory_path() / "sorvane-chemins-XXXXXX").string();
        ASSERT_NE(::mkdtemp(modele.data()), nullptr);
        // The system's temporary folder may itself lie behind a link. The tests compare whole path
        // strings with resolved ones, so the base has to be in its real form.
        base_ = fs::canonical(modele);
        racine_ = base_ / "racine";
        fs::create_directories(racine_ / "docs");
        fs::create_directories(base_ / "racine2");
        fs::create_directories(base_ / "dehors");
        ecrire_fichier(base_ / "dehors" / "secret.txt", "secret");
        ecrire_fichier(base_ / "racine2" / "x.txt", "voisin");
        fs::create_directory_symlink(base_ / "dehors", racine_ / "lien");
        // The counterpart of "lien": its target is inside the root, so following it is allowed.
        fs::create_symlink(racine_ / "docs", racine_ / "lien_interne");
    }
    // remove_all deletes the links themselves and does not go through them.
    void TearDown() override { fs::remove_all(base_); }

    std::string racine() const { return racine_.string(); }
    // `rel` must be relative: joining an absolute path with "/" would drop the root altogether.
    std::string sous_racine(const std::string& rel) const { return (racine_ / rel).string(); }

    fs::path base_;
    fs::path racine_;
};

}  // namespace

TEST_F(Racine, CheminDansResoutSousLaRacine) {
    // Pairs of a given name and the expected place below the root. What counts is where the path
    // ends, not where it passes: "lien/../racine/docs" goes to "dehors", up to the base, then back
    // into the root. A missing folder is stepped over by name alone, so
    // "inexistant/../../racine/x" also leaves the root and returns.
    const std::vector<std::pair<std::string, std::string>> acceptes = {
        {"", ""},
        {".", ""},
        {"docs", "docs"},
        {"docs/", "docs"},
        {"a/b/c.pdf", "a/b/c.pdf"},
        {"/etc/passwd", "etc/passwd"},  // joined under the root, never absolute
        {"a\\b.pdf", "a/b.pdf"},
        {"a//b", "a/b"},
        {"a/../b", "b"},
        {"./docs/./f", "docs/f"},
        {"docs/..", ""},
        {"lien/../racine/docs", "docs"},  // ".." after a link steps up from the link's target
        {"lien_interne/f.pdf", "docs/f.pdf"},  // a link that stays inside is followed
        {"inexistant/../../racine/x", "x"},
    };
    for (const auto& [rel, attendu] : acceptes) {
        auto r = chemin_dans(racine(), rel);
        ASSERT_TRUE(r.has_value()) << "«" << rel << "»";
        // An empty expectation means the root itself; joining "" would add a trailing slash and
        // the strings would differ.
        EXPECT_EQ(*r, attendu.empty() ? racine() : sous_racine(attendu)) << "«" << rel << "»";
    }
}

TEST_F(Racine, CheminDansRefuseCeQuiSortDeLaRacine) {
    // "racine2" defeats a comparison by string prefix, since only whole path components count. The
    // last entry holds a NUL, at which a system call would stop and see just "docs"; its length of
    // 18 is given so that the literal is not cut there too.
    const std::vector<std::string> refuses = {
        "..",
        "../dehors/secret.txt",
        "a/../../dehors",
        "..\\dehors\\secret.txt",
        "docs/../../racine2/x.txt",
        "../racine2",  // same beginning as the root, but another folder
        "lien",
        "lien/secret.txt",
        "lien/..",  // the parent of the link's target, not the root
        "/../../..",
        std::string("docs\0/../../dehors", 18),
    };
    for (const auto& rel : refuses) EXPECT_FALSE(chemin_dans(racine(), rel).has_value()) << "«" << rel << "»";
}

TEST_F(Racine, CheminDansRacineDonneeAutrement) {
    // The root is compared in its real form, however it is written.
    fs::create_directory_symlink(racine_, base_ / "acces");
    for (const std::string& r : {(base_ / "acces").string(), racine() + "/", racine() + "/docs/.."}) {
        // The answer is expressed with the real root even when the root was given through a link,
        // with a trailing slash or with "..".
        EXPECT_EQ(chemin_dans(r, "docs/f"), sous_racine("docs/f")) << r;
        EXPECT_FALSE(chemin_dans(r, "../dehors").has_value()) << r;
    }
    // A root that does not exist yet still contains its own paths.
    const std::string absente = (base_ / "pas_encore").string();
    // No folder is needed for the answer. The base is already in real form, so the expected path
    // is a plain concatenation.
    EXPECT_EQ(chemin_dans(absente, "a/b"), absente + "/a/b");
    EXPECT_FALSE(chemin_dans(absente, "../dehors").has_value());
}

TEST(NomRelatifUnique, FormeDossierUuidExtension) {
    // 32 lower-case hex digits of a version 4, RFC 4122 variant UUID.
    auto est_uuid4_hex = [](const std::string& h) {
        // In a UUID written without hyphens, digit 12 (from 0) is the version and digit 16 carries
        // the variant, which limits it to 8, 9, a or b. The length is tested first, which keeps
        // both indexes in range.
        return h.size() == 32 && h.find_first_not_of("0123456789abcdef") == std::string::npos && h[12] == '4' &&
               std::string_view("89ab").find(h[16]) != std::string_view::npos;
    };
    // The folder loses its leading and trailing slashes. The extension is put in lower case and
    // kept only if it is 1 to 10 ASCII letters or digits: "abcdefghij" passes with 10, and one
    // letter more drops it entirely. Leading dots do not start an extension, and a backslash
    // separates folders like a slash.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cas = {
        // dossier, nom d'origine, dossier attendu, extension attendue
        {"depot/societe_3", "Relevé.PDF", "depot/societe_3/", ".pdf"},
        {"/depot/societe_3/", "a.pdf", "depot/societe_3/", ".pdf"},
        {"//logos//", "logo.png", "logos/", ".png"},
        {"", "facture.pdf", "", ".pdf"},
        {"/", "facture.pdf", "", ".pdf"},
        {"saisie/societe_1", "archive.tar.GZ", "saisie/societe_1/", ".gz"},
        {"saisie/societe_1", "sans_extension", "saisie/societe_1/", ""},
        {"saisie/societe_1", ".bashrc", "saisie/societe_1/", ""},
        {"saisie/societe_1", "..profil", "saisie/societe_1/", ""},
        {"saisie/societe_1", "fin.", "saisie/societe_1/", ""},
        {"saisie/societe_1", "dossier.d/fichier", "saisie/societe_1/", ""},
        {"saisie/societe_1", "rep/.cache", "saisie/societe_1/", ""},
        {"saisie/societe_1", "C:\\Mes documents\\scan.JPEG", "saisie/societe_1/", ".jpeg"},
        {"saisie/societe_1", "x.abcdefghij", "saisie/societe_1/", ".abcdefghij"},
        {"saisie/societe_1", "x.abcdefghijk", "saisie/societe_1/", ""},
        {"saisie/societe_1", "x.p hp", "saisie/societe_1/", ""},
        {"saisie/societe_1", "x.pdf;rm", "saisie/societe_1/", ""},
        {"saisie/societe_1", "x.pdf\n", "saisie/societe_1/", ""},
        {"saisie/societe_1", "x.pdé", "saisie/societe_1/", ""},
        {"saisie/societe_1", "x.7z", "saisie/societe_1/", ".7z"},
    };
    for (const auto& [dossier, nom, prefixe, extension] : cas) {
        std::string r = nom_relatif_unique(dossier, nom);
        ASSERT_TRUE(r.starts_with(prefixe)) << r;
        ASSERT_TRUE(r.ends_with(extension)) << r;
        // The middle is what remains once both expected ends are removed. This also catches an
        // extension kept by mistake: every string ends with "", but ".p hp" left in place would
        // make the middle 37 characters long instead of 32.
        std::string milieu = r.substr(prefixe.size(), r.size() - prefixe.size() - extension.size());
        EXPECT_TRUE(est_uuid4_hex(milieu)) << nom << " → " << r;
    }
}

TEST(NomRelatifUnique, JamaisDeuxFoisLeMemeNom) {
    std::set<std::string> vus;
    // insert reports false when the name is already in the set, so each draw is compared with all
    // the earlier ones.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(vus.insert(nom_relatif_unique("depot/societe_3", "a.pdf")).second);
}

TEST_F(Racine, SauvegarderOctetsCreeLesDossiersEtRemplace) {
    // None of the three parent folders exists yet; saving creates them.
    sauvegarder(racine(), "facturation/societe_7/2024/f.pdf", std::string_view("%PDF-1 premier"));
    EXPECT_EQ(lire_fichier(racine_ / "facturation/societe_7/2024/f.pdf"), "%PDF-1 premier");

    // The explicit length keeps the NUL and the byte 0xFF, which shows that the content is handled
    // as bytes and not as text.
    std::string binaire("a\0b\xff", 4);
    sauvegarder(racine(), "facturation/societe_7/2024/f.pdf", binaire);
    EXPECT_EQ(lire_fichier(racine_ / "facturation/societe_7/2024/f.pdf"), binaire);
    // Only the target remains: no temporary file beside it.
    EXPECT_EQ(arborescence(racine_ / "facturation"),
              (std::set<std::string>{"societe_7", "societe_7/2024", "societe_7/2024/f.pdf"}));

    // A name near the system's limit still leaves room for the temporary file.
    const std::string long_nom(240, 'n');
    // On common file systems a name is limited to 255 bytes, so 240 leaves 15: a temporary name
    // made by lengthening this one could exceed the limit.
    sauvegarder(racine(), long_nom, std::string_view("long"));
    EXPECT_EQ(lire_fichier(racine_ / long_nom), "long");

    // A default string_view has a null data pointer, and it must still produce a file of zero
    // bytes. The file type is checked because reading an absent file would also give "".
    sauvegarder(racine(), "vide.txt", std::string_view());
    EXPECT_TRUE(fs::is_regular_file(racine_ / "vide.txt"));
    EXPECT_EQ(fs::file_size(racine_ / "vide.txt"), 0u);
}

// A whole file replaced: a new one is the owner's only, a replaced one keeps its rights, nothing
// is left beside it, and a failure keeps the system's errno with the former file whole.
TEST_F(Racine, EcrireAtomiquementRemplaceSansRienLaisser) {
    const std::string chemin = (racine_ / "sauvegardes.json").string();
    // Taken before the first write, with only the new file added, so a leftover temporary file
    // would show up as an extra name.
    auto attendu = arborescence(racine_);
    attendu.insert("sauvegardes.json");
    // The content arrives in pieces that are written in order, with nothing between them.
    ecrire_atomiquement(chemin, {"{\"a\":", "1}"});
    EXPECT_EQ(lire_fichier(chemin), "{\"a\":1}");
    EXPECT_EQ(fs::status(chemin).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Group reading is added so that the rights differ from those of a new file; otherwise keeping
    // them and resetting them would look the same.
    fs::permissions(chemin, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ecrire_atomiquement(chemin, {"{}"});
    EXPECT_EQ(lire_fichier(chemin), "{}");
    EXPECT_EQ(fs::status(chemin).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(arborescence(racine_), attendu);
    try {
        // Unlike sauvegarder, this function does not create a missing parent folder.
        ecrire_atomiquement((racine_ / "absent" / "f.json").string(), {"x"});
        ADD_FAILURE() << "écrit dans un dossier absent";
    } catch (const fs::filesystem_error& e) {
        // Comparing with std::errc checks the meaning of the code, ENOENT here, rather than the
        // wording of the message.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(lire_fichier(chemin), "{}");
}

TEST_F(Racine, SauvegarderRefuseSansRienEcrire) {
    const auto avant_racine = arborescence(racine_);
    const auto avant_base = arborescence(base_);
    // The message quotes the name as it was given, not the resolved path. A backslash is doubled,
    // and a name containing an apostrophe is put between double quotes.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"../dehors/secret.txt", "Chemin de fichier refusé : '../dehors/secret.txt'"},
        {"../evasion/nouveau.txt", "Chemin de fichier refusé : '../evasion/nouveau.txt'"},
        {"lien/secret.txt", "Chemin de fichier refusé : 'lien/secret.txt'"},
        {"..\\x", "Chemin de fichier refusé : '..\\\\x'"},
        {"../l'autre", "Chemin de fichier refusé : \"../l'autre\""},
    };
    for (const auto& [rel, message] : cas) {
        try {
            sauvegarder(racine(), rel, std::string_view("piégé"));
            ADD_FAILURE() << "accepté : " << rel;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        try {
            // The source is a valid, readable file, so the refusal can only come from the
            // destination. Both forms of sauvegarder must give the same message.
            sauvegarder(racine(), rel, FichierLocal{(base_ / "racine2" / "x.txt").string()});
            ADD_FAILURE() << "accepté : " << rel;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The listings hold names only and would not show that an existing file was overwritten, so
    // the secret is read again.
    EXPECT_EQ(lire_fichier(base_ / "dehors" / "secret.txt"), "secret");
    EXPECT_EQ(arborescence(racine_), avant_racine);
    EXPECT_EQ(arborescence(base_), avant_base);
}

TEST_F(Racine, SauvegarderSurUnDossierEchoueSansToucherAuDossier) {
    ecrire_fichier(racine_ / "docs" / "garde.txt", "garde");
    const auto avant = arborescence(base_);
    // "" and "/" both resolve to the root itself. These places are inside the root, so the path is
    // accepted and the failure is a file system error, not the invalid_argument given for a
    // refused path.
    for (const std::string rel : {"docs", "", "/"}) {
        EXPECT_THROW(sauvegarder(racine(), rel, std::string_view("x")), std::filesystem::filesystem_error) << rel;
    }
    EXPECT_EQ(arborescence(base_), avant);
}

TEST_F(Racine, SauvegarderCopieUnFichierLocal) {
    const fs::path source = base_ / "extrait.pdf";
    ecrire_fichier(source, "contenu extrait");
    // Rights that include group reading differ from the owner-only default of a new file, so the
    // comparison below proves that they were copied.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A date 400 days back cannot be confused with the moment of the copy.
    const auto date = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(source, date);

    sauvegarder(racine(), "fec/societe_2/a/b.pdf", FichierLocal{source.string()});

    const fs::path cible = racine_ / "fec/societe_2/a/b.pdf";
    EXPECT_EQ(lire_fichier(cible), "contenu extrait");
    // The source is copied, not moved.
    EXPECT_EQ(lire_fichier(source), "contenu extrait");
    EXPECT_EQ(fs::status(cible).permissions(), fs::status(source).permissions());
    EXPECT_EQ(fs::last_write_time(cible), date);
    EXPECT_EQ(arborescence(racine_ / "fec/societe_2/a"), (std::set<std::string>{"b.pdf"}));

    // A missing source fails before anything is created.
    EXPECT_THROW(sauvegarder(racine(), "fec/societe_9/c.pdf", FichierLocal{(base_ / "absent.pdf").string()}),
                 std::filesystem::filesystem_error);
    EXPECT_FALSE(fs::exists(racine_ / "fec/societe_9"));
}

TEST_F(Racine, ExisteEtCheminLocal) {
    ecrire_fichier(racine_ / "docs" / "f.pdf", "x");
    // A folder and the root itself count as existing. A path that leaves the root answers false
    // instead of throwing, even though the file it points to is there.
    const std::vector<std::pair<std::string, bool>> cas = {
        {"docs/f.pdf", true}, {"docs", true},          {"", true},
        {"docs/g.pdf", false}, {"../dehors/secret.txt", false}, {"lien/secret.txt", false},
    };
    for (const auto& [rel, attendu] : cas) EXPECT_EQ(existe(racine(), rel), attendu) << rel;

    // The stored file is used in place, so nothing is temporary and the caller has no folder to
    // clean up.
    auto local = chemin_local_temporaire(racine(), "docs/f.pdf");
    EXPECT_EQ(local.chemin_local, sous_racine("docs/f.pdf"));
    EXPECT_FALSE(local.est_temporaire);
    EXPECT_FALSE(local.dossier_a_nettoyer.has_value());

    // The path is given without checking that a file is there.
    EXPECT_EQ(chemin_local_temporaire(racine(), "docs/absent.pdf").chemin_local, sous_racine("docs/absent.pdf"));

    // A refusal shows as an empty path and not as an exception, so callers have to test it before
    // use.
    auto refuse = chemin_local_temporaire(racine(), "../dehors/secret.txt");
    EXPECT_FALSE(refuse.chemin_local.has_value());
    EXPECT_FALSE(refuse.est_temporaire);
    EXPECT_FALSE(refuse.dossier_a_nettoyer.has_value());
}

TEST_F(Racine, SupprimerNeLeveJamaisEtNeSortPasDeLaRacine) {
    ecrire_fichier(racine_ / "docs" / "f.pdf", "x");
    EXPECT_NO_THROW(supprimer(racine(), "docs/f.pdf"));
    EXPECT_FALSE(fs::exists(racine_ / "docs" / "f.pdf"));
    // Deleting a second time, or in a folder that never existed, is not an error: the wanted state
    // is already reached.
    EXPECT_NO_THROW(supprimer(racine(), "docs/f.pdf"));
    EXPECT_NO_THROW(supprimer(racine(), "jamais/vu.pdf"));

    // Refused paths are ignored silently, unlike in sauvegarder, so only the content of the
    // outside file proves that nothing was deleted.
    for (const std::string rel : {"../dehors/secret.txt", "lien/secret.txt", "..\\dehors\\secret.txt"})
        EXPECT_NO_THROW(supprimer(racine(), rel)) << rel;
    EXPECT_EQ(lire_fichier(base_ / "dehors" / "secret.txt"), "secret");

    // A folder at the path stays, even an empty one, and so does the root.
    EXPECT_NO_THROW(supprimer(racine(), "docs"));
    // "docs" lost its only file at the start of this test, so it is empty by now and a plain
    // remove would have succeeded in deleting it. That is what gives the check on "docs" below its
    // value.
    EXPECT_NO_THROW(supprimer(racine(), ""));
    EXPECT_TRUE(fs::is_directory(racine_ / "docs"));
    EXPECT_TRUE(fs::is_directory(racine_));
}
