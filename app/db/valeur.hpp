// Values that travel between C++ and SQL: a bound parameter (`Valeur`) and a
// result row (`Ligne`), with the text forms of dates and date-times.
//
// Money is bound as its count of centimes (integer column); dates as
// "YYYY-MM-DD"; date-times (naive UTC, microseconds) as
// "YYYY-MM-DD HH:MM:SS[.ffffff]"; booleans as a boolean (SQLite stores 0/1).
// Plain values: no shared state, safe to use from any thread.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/valeurs/montant.hpp"

namespace sorvane::db {

// A byte string (keys, salts, nonces, sealed keys): BLOB on SQLite, BYTEA on
// PostgreSQL. Bound and read back byte for byte, never as text.
using Octets = std::vector<std::uint8_t>;

// "\x" followed by two lower-case hex digits per byte (the BYTEA text form).
std::string octets_vers_hex(const Octets& o);
// Reads "\x…" (hex digits of either case, an even count). nullopt otherwise.
std::optional<Octets> hex_vers_octets(std::string_view texte);

// A point in time, naive UTC, to the microsecond.
using Horodatage = std::chrono::sys_time<std::chrono::microseconds>;

// "2024-02-29"; the year is written on four digits.
std::string date_vers_texte(std::chrono::year_month_day d);
// "2024-03-01 10:11:12" or "2024-03-01 10:11:12.000123" when there are microseconds.
std::string horodatage_vers_texte(Horodatage h);
// Reads "YYYY-MM-DD" (a time part after it is ignored). nullopt when unreadable
// or not a real calendar day.
std::optional<std::chrono::year_month_day> texte_vers_date(std::string_view texte);
// Reads "YYYY-MM-DD[ T]HH:MM[:SS[.f…]]" (1 to 6 fraction digits; a trailing "Z",
// "+00" or "+00:00" is accepted), or a bare date (midnight). nullopt otherwise.
std::optional<Horodatage> texte_vers_horodatage(std::string_view texte);

template <class T>
struct est_optional : std::false_type {};
template <class T>
struct est_optional<std::optional<T>> : std::true_type {};

// One SQL value: NULL, integer, real, text, boolean or byte string.
class Valeur {
public:
    using Variante = std::variant<std::monostate, std::int64_t, double, std::string, bool, Octets>;

    Valeur() = default;                      // NULL
    Valeur(std::nullopt_t) {}                // NULL
    Valeur(std::nullptr_t) {}                // NULL
    Valeur(bool b) : v_(b) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Valeur(I i) : v_(static_cast<std::int64_t>(i)) {}
    Valeur(double d) : v_(d) {}
    Valeur(const char* s) : v_(std::string(s)) {}
    Valeur(std::string s) : v_(std::move(s)) {}
    Valeur(std::string_view s) : v_(std::string(s)) {}
    Valeur(Octets o) : v_(std::move(o)) {}
    Valeur(Montant m) : v_(m.centimes()) {}
    Valeur(std::chrono::year_month_day d) : v_(date_vers_texte(d)) {}
    Valeur(Horodatage h) : v_(horodatage_vers_texte(h)) {}
    template <class T>
    Valeur(const std::optional<T>& o) {
        if (o) *this = Valeur(*o);
    }

    bool est_nul() const { return std::holds_alternative<std::monostate>(v_); }
    const Variante& variante() const { return v_; }

    // Typed reading, with the conversions a database answer needs (an integer
    // sent back as text, a boolean stored as 0/1, a SUM answered as numeric).
    // Supported T: int64_t, int, bool, double, std::string, Montant,
    // year_month_day, Horodatage, Octets, and std::optional of each (NULL gives
    // nullopt). NULL read as a non-optional type, or a value that does not
    // convert, throws std::runtime_error.
    template <class T>
    T comme() const;

    // Text for messages and logs ("NULL" for NULL, "\x…" for bytes).
    std::string texte() const;

    friend bool operator==(const Valeur&, const Valeur&) = default;

private:
    Variante v_;

    std::int64_t vers_entier() const;
    double vers_reel() const;
    bool vers_booleen() const;
    std::string vers_texte() const;
    Octets vers_octets() const;
    [[noreturn]] void erreur_type(const char* attendu) const;
};

using Params = std::vector<Valeur>;

template <class T>
T Valeur::comme() const {
    if constexpr (est_optional<T>::value) {
        if (est_nul()) return std::nullopt;
        return comme<typename T::value_type>();
    } else {
        if (est_nul()) throw std::runtime_error("Valeur NULL là où une valeur est attendue");
        if constexpr (std::same_as<T, bool>) {
            return vers_booleen();
        } else if constexpr (std::same_as<T, Octets>) {
            return vers_octets();
        } else if constexpr (std::same_as<T, Montant>) {
            return Montant::depuis_centimes(vers_entier());
        } else if constexpr (std::integral<T>) {
            return static_cast<T>(vers_entier());
        } else if constexpr (std::same_as<T, double>) {
            return vers_reel();
        } else if constexpr (std::same_as<T, std::string>) {
            return vers_texte();
        } else if constexpr (std::same_as<T, std::chrono::year_month_day>) {
            auto d = texte_vers_date(vers_texte());
            if (!d) erreur_type("date");
            return *d;
        } else if constexpr (std::same_as<T, Horodatage>) {
            auto h = texte_vers_horodatage(vers_texte());
            if (!h) erreur_type("horodatage");
            return *h;
        } else {
            static_assert(sizeof(T) == 0, "type non pris en charge par Valeur::comme");
        }
    }
}

// One result row. Columns are reached by index (from 0) or by name (the name
// the database gives: PostgreSQL folds unquoted names to lower case). An
// unknown name or an index out of range throws std::out_of_range.
class Ligne {
public:
    Ligne(std::shared_ptr<const std::vector<std::string>> noms, std::vector<Valeur> valeurs)
        : noms_(std::move(noms)), valeurs_(std::move(valeurs)) {}

    std::size_t taille() const { return valeurs_.size(); }
    const std::vector<std::string>& noms() const { return *noms_; }
    const Valeur& operator[](std::size_t i) const;
    const Valeur& operator[](std::string_view nom) const;
    bool est_nul(std::size_t i) const { return (*this)[i].est_nul(); }
    bool est_nul(std::string_view nom) const { return (*this)[nom].est_nul(); }

    // Typed getters; see Valeur::comme for types and errors. The column is
    // named in the error message.
    template <class T>
    T get(std::size_t i) const {
        return convertir<T>((*this)[i], i);
    }
    template <class T>
    T get(std::string_view nom) const {
        return convertir<T>((*this)[nom], index(nom));
    }

    std::size_t index(std::string_view nom) const;

private:
    std::shared_ptr<const std::vector<std::string>> noms_;
    std::vector<Valeur> valeurs_;

    template <class T>
    T convertir(const Valeur& v, std::size_t i) const {
        try {
            return v.comme<T>();
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string(e.what()) + " (colonne « " + (*noms_)[i] + " »)");
        }
    }
};

}  // namespace sorvane::db
