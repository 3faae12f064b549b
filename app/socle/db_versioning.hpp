// Version numbers of the application code and of a database, and the refusal
// raised when a database was written by a newer application than this one.
//
// Pure functions, no I/O; safe from any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// Turns "1.12.3" into {1, 12, 3} so that versions compare numerically
// (std::vector's operator< is lexicographic: {1,9,0} < {1,10,0} and
// {1,2} < {1,2,0}). The text is trimmed, then cut at every "."; each piece is
// a base-10 integer that may carry surrounding blanks, a leading sign and
// leading zeros. An empty text, an empty piece or any piece that is not such an
// integer gives {0}: an unreadable version counts as the oldest one.
std::vector<long long> version_str_vers_tuple(std::string_view version);

// Same, for a version that may be absent (a database that never stored one):
// absent gives {0}.
std::vector<long long> version_str_vers_tuple(const std::optional<std::string>& version);

// Exact matches for the common argument types, so that a call with a literal
// or a std::string is not ambiguous between the two overloads above.
std::vector<long long> version_str_vers_tuple(const std::string& version);
std::vector<long long> version_str_vers_tuple(const char* version);  // nullptr: {0}

// Thrown when the database's version is newer than the code's: opening it with
// this application could damage data written by the newer one. Crosses layers
// and is caught by the error handler, which shows the message as is.
struct BaseVersionSuperieureError : std::runtime_error {
    std::string version_base;
    std::string version_code;
    BaseVersionSuperieureError(std::string base, std::string code);
};

}  // namespace sorvane
