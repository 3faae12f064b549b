// Paths under a root folder, and the storage of uploaded and kept files.
#include "app/socle/chemins.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sorvane {

namespace {

// Drops trailing separators that weakly_canonical may keep ("racine/" for a
// relative path ending in "/"), so that comparisons see one form.
std::string sans_separateur_final(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::optional<std::string> resolu(const fs::path& p) {
    std::error_code ec;
    fs::path absolu = fs::absolute(p, ec);
    if (ec) return std::nullopt;
    fs::path reel = fs::weakly_canonical(absolu, ec);
    if (ec) return std::nullopt;
    return sans_separateur_final(reel.string());
}

void octets_aleatoires(unsigned char* tampon, std::size_t taille) {
    std::size_t lus = 0;
    while (lus < taille) {
        ssize_t n = ::getrandom(tampon + lus, taille - lus, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        lus += static_cast<std::size_t>(n);
    }
}

std::string hex_aleatoire_uuid4() {
    unsigned char octets[16];
    octets_aleatoires(octets, sizeof octets);
    octets[6] = static_cast<unsigned char>((octets[6] & 0x0F) | 0x40);  // version 4
    octets[8] = static_cast<unsigned char>((octets[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string resultat;
    resultat.reserve(32);
    for (unsigned char o : octets) {
        resultat += HEX[o >> 4];
        resultat += HEX[o & 0x0F];
    }
    return resultat;
}

// The extension kept for a stored name: from the last "." of the last segment
// (leading dots of a hidden file's name do not count), lower-cased, and only
// when it is 1 to 10 characters a-z or 0-9. Anything else would put into the
// stored name characters that a browser, an archive or a shell may read
// differently.
std::string extension_sure(std::string_view nom) {
    std::size_t barre = nom.rfind('/');
    if (barre != std::string_view::npos) nom.remove_prefix(barre + 1);
    std::size_t debut = nom.find_first_not_of('.');
    if (debut == std::string_view::npos) return {};
    std::size_t point = nom.rfind('.');
    if (point == std::string_view::npos || point < debut) return {};
    std::string_view ext = nom.substr(point + 1);
    if (ext.empty() || ext.size() > 10) return {};
    std::string resultat = ".";
    for (char c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
        resultat += c;
    }
    return resultat;
}

// The path between quotes as the message shows it: single quotes, or double
// quotes when it holds a single quote and no double one; backslashes, the
// chosen quote and control characters escaped, so that the message shows the
// exact text that was refused.
std::string entre_guillemets(std::string_view s) {
    char guillemet = (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) ? '"' : '\'';
    std::string resultat(1, guillemet);
    static constexpr char HEX[] = "0123456789abcdef";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == guillemet) {
            resultat += '\\';
            resultat += c;
        } else if (c == '\n') {
            resultat += "\\n";
        } else if (c == '\r') {
            resultat += "\\r";
        } else if (c == '\t') {
            resultat += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            resultat += "\\x";
            resultat += HEX[u >> 4];
            resultat += HEX[u & 0x0F];
        } else {
            resultat += c;
        }
    }
    resultat += guillemet;
    return resultat;
}

// The resolved target of a save. A folder there (the root itself, for an
// empty path) is refused before anything is written, as writing a file over a
// folder would fail only after a temporary file was made beside it.
fs::path cible_ou_refus(const std::string& racine, std::string_view chemin_relatif) {
    auto cible = chemin_dans(racine, chemin_relatif);
    if (!cible) throw std::invalid_argument("Chemin de fichier refusé : " + entre_guillemets(chemin_relatif));
    fs::path p(*cible);
    std::error_code ec;
    if (fs::is_directory(p, ec)) throw fs::filesystem_error("sauvegarder", p, std::make_error_code(std::errc::is_a_directory));
    return p;
}

// A file created next to the target, removed on destruction unless it was
// renamed over the target.
class FichierTemporaire {
public:
    explicit FichierTemporaire(const fs::path& cible) {
        // The umask applies as for any new file (0666 & ~umask). The target's
        // name is cut so that a long one still leaves room under NAME_MAX.
        const std::string nom = cible.filename().string().substr(0, 100);
        for (int essai = 0; essai < 16 && fd_ < 0; ++essai) {
            chemin_ = cible.parent_path() / ("." + nom + "." + hex_aleatoire_uuid4().substr(0, 12) + ".tmp");
            fd_ = ::open(chemin_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) erreur_systeme("open", chemin_);
        }
        if (fd_ < 0) erreur_systeme("open", chemin_);
    }
    ~FichierTemporaire() {
        if (fd_ >= 0) ::close(fd_);
        if (!renomme_) ::unlink(chemin_.c_str());
    }
    FichierTemporaire(const FichierTemporaire&) = delete;
    FichierTemporaire& operator=(const FichierTemporaire&) = delete;

    void ecrire(const char* donnees, std::size_t taille) {
        while (taille > 0) {
            ssize_t n = ::write(fd_, donnees, taille);
            if (n < 0) {
                if (errno == EINTR) continue;
                erreur_systeme("write", chemin_);
            }
            donnees += n;
            taille -= static_cast<std::size_t>(n);
        }
    }
    int fd() const { return fd_; }

    void remplacer(const fs::path& cible) {
        if (::fsync(fd_) != 0) erreur_systeme("fsync", chemin_);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) erreur_systeme("close", chemin_);
        if (::rename(chemin_.c_str(), cible.c_str()) != 0) erreur_systeme("rename", cible);
        renomme_ = true;
        // The rename is on disk once the folder is.
        const fs::path dossier = cible.has_parent_path() ? cible.parent_path() : fs::path(".");
        int fdd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdd < 0) erreur_systeme("open", dossier);
        const int r = ::fsync(fdd);
        const int e = errno;
        ::close(fdd);
        errno = e;
        if (r != 0) erreur_systeme("fsync", dossier);
    }

private:
    [[noreturn]] static void erreur_systeme(const char* quoi, const fs::path& p) {
        throw fs::filesystem_error(quoi, p, std::error_code(errno, std::generic_category()));
    }
    fs::path chemin_;
    int fd_ = -1;
    bool renomme_ = false;
};

}  // namespace

std::optional<std::string> chemin_dans(const std::string& racine, std::string_view relatif) {
    // A NUL byte would cut the path short at the system call, after the check.
    if (racine.find('\0') != std::string::npos || relatif.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        auto base = resolu(fs::path(racine));
        if (!base) return std::nullopt;
        fs::path joint(*base);
        std::string texte(relatif);
        for (char& c : texte)
            if (c == '\\') c = '/';
        std::size_t debut = 0;
        while (true) {
            std::size_t barre = texte.find('/', debut);
            std::string piece = texte.substr(debut, barre == std::string::npos ? std::string::npos : barre - debut);
            if (!piece.empty()) joint /= piece;
            if (barre == std::string::npos) break;
            debut = barre + 1;
        }
        auto resultat = resolu(joint);
        if (!resultat) return std::nullopt;
        // The "/" after the root keeps "racine2/x" out of "racine".
        if (*resultat == *base || resultat->starts_with(*base + "/")) return resultat;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

namespace storage {

std::optional<std::vector<std::string>> segments_normalises(std::string_view chemin) {
    std::vector<std::string> segs;
    std::string courant;
    auto pousser = [&]() -> bool {
        if (courant == "..") {
            if (segs.empty()) return false;
            segs.pop_back();
        } else if (!courant.empty() && courant != ".") {
            segs.push_back(courant);
        }
        courant.clear();
        return true;
    };
    for (char ch : chemin) {
        if (ch == '/' || ch == '\\') {
            if (!pousser()) return std::nullopt;
        } else {
            courant += ch;
        }
    }
    if (!pousser()) return std::nullopt;
    return segs;
}

std::string nom_relatif_unique(std::string_view dossier_relatif, std::string_view nom_original) {
    std::string nom = hex_aleatoire_uuid4() + extension_sure(nom_original);
    while (!dossier_relatif.empty() && dossier_relatif.front() == '/') dossier_relatif.remove_prefix(1);
    while (!dossier_relatif.empty() && dossier_relatif.back() == '/') dossier_relatif.remove_suffix(1);
    if (dossier_relatif.empty()) return nom;
    return std::string(dossier_relatif) + "/" + nom;
}

void ecrire_atomiquement(const std::string& chemin, std::initializer_list<std::string_view> parts, unsigned mode) {
    const fs::path cible(chemin);
    FichierTemporaire tmp(cible);
    struct stat infos {};
    const mode_t voulu = ::stat(chemin.c_str(), &infos) == 0 ? (infos.st_mode & 07777) : static_cast<mode_t>(mode);
    if (::fchmod(tmp.fd(), voulu) != 0) throw fs::filesystem_error("fchmod", cible, std::error_code(errno, std::generic_category()));
    for (auto p : parts) tmp.ecrire(p.data(), p.size());
    tmp.remplacer(cible);
}

void sauvegarder(const std::string& racine, std::string_view chemin_relatif, std::string_view contenu) {
    fs::path cible = cible_ou_refus(racine, chemin_relatif);
    fs::create_directories(cible.parent_path());
    FichierTemporaire tmp(cible);
    tmp.ecrire(contenu.data(), contenu.size());
    tmp.remplacer(cible);
}

void sauvegarder(const std::string& racine, std::string_view chemin_relatif, const FichierLocal& source) {
    fs::path cible = cible_ou_refus(racine, chemin_relatif);
    int entree = ::open(source.chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (entree < 0)
        throw fs::filesystem_error("open", fs::path(source.chemin), std::error_code(errno, std::generic_category()));
    struct Fermer {
        int fd;
        ~Fermer() { ::close(fd); }
    } fermer{entree};
    struct stat infos {};
    if (::fstat(entree, &infos) != 0)
        throw fs::filesystem_error("fstat", fs::path(source.chemin), std::error_code(errno, std::generic_category()));
    fs::create_directories(cible.parent_path());
    FichierTemporaire tmp(cible);
    char tampon[1 << 16];
    while (true) {
        ssize_t n = ::read(entree, tampon, sizeof tampon);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fs::filesystem_error("read", fs::path(source.chemin), std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;
        tmp.ecrire(tampon, static_cast<std::size_t>(n));
    }
    // The copy keeps the source's permission bits and times, as a file
    // extracted from an archive should.
    if (::fchmod(tmp.fd(), infos.st_mode & 07777) != 0)
        throw std::system_error(errno, std::generic_category(), "fchmod");
    struct timespec temps[2] = {infos.st_atim, infos.st_mtim};
    if (::futimens(tmp.fd(), temps) != 0) throw std::system_error(errno, std::generic_category(), "futimens");
    tmp.remplacer(cible);
}

bool existe(const std::string& racine, std::string_view chemin_relatif) {
    auto cible = chemin_dans(racine, chemin_relatif);
    if (!cible) return false;
    std::error_code ec;
    return fs::exists(fs::path(*cible), ec);
}

CheminLocal chemin_local_temporaire(const std::string& racine, std::string_view chemin_relatif) {
    return CheminLocal{chemin_dans(racine, chemin_relatif), false, std::nullopt};
}

void supprimer(const std::string& racine, std::string_view chemin_relatif) {
    auto cible = chemin_dans(racine, chemin_relatif);
    if (!cible) return;
    // unlink, not remove: a folder at the target must stay, even an empty one.
    ::unlink(cible->c_str());
}

}  // namespace storage

}  // namespace sorvane
