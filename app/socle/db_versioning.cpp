// Numeric reading of dotted versions, and the refusal of a newer database.
#include "app/socle/db_versioning.hpp"

#include <climits>

namespace sorvane {

namespace {

bool est_blanc(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view sans_blancs(std::string_view s) {
    while (!s.empty() && est_blanc(s.front())) s.remove_prefix(1);
    while (!s.empty() && est_blanc(s.back())) s.remove_suffix(1);
    return s;
}

// One piece of a version: blanks, optional sign, at least one digit, blanks.
// A value beyond the range of long long saturates, so that ordering against
// every ordinary version stays right.
std::optional<long long> lire_entier(std::string_view piece) {
    piece = sans_blancs(piece);
    bool negatif = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negatif = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    long long valeur = 0;
    bool sature = false;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        int chiffre = c - '0';
        if (!sature && valeur > (LLONG_MAX - chiffre) / 10) sature = true;
        if (!sature) valeur = valeur * 10 + chiffre;
    }
    if (sature) return negatif ? LLONG_MIN : LLONG_MAX;
    return negatif ? -valeur : valeur;
}

}  // namespace

std::vector<long long> version_str_vers_tuple(std::string_view version) {
    version = sans_blancs(version);
    std::vector<long long> resultat;
    std::size_t debut = 0;
    while (true) {
        std::size_t point = version.find('.', debut);
        std::string_view piece = version.substr(debut, point == std::string_view::npos ? std::string_view::npos : point - debut);
        auto valeur = lire_entier(piece);
        if (!valeur) return {0};
        resultat.push_back(*valeur);
        if (point == std::string_view::npos) break;
        debut = point + 1;
    }
    return resultat;
}

std::vector<long long> version_str_vers_tuple(const std::optional<std::string>& version) {
    if (!version) return {0};
    return version_str_vers_tuple(std::string_view(*version));
}

std::vector<long long> version_str_vers_tuple(const std::string& version) {
    return version_str_vers_tuple(std::string_view(version));
}

std::vector<long long> version_str_vers_tuple(const char* version) {
    if (version == nullptr) return {0};
    return version_str_vers_tuple(std::string_view(version));
}

BaseVersionSuperieureError::BaseVersionSuperieureError(std::string base, std::string code)
    : std::runtime_error("Base en version " + base + ", code en version " + code +
                         " : mise à jour de l'application requise."),
      version_base(std::move(base)),
      version_code(std::move(code)) {}

}  // namespace sorvane
