// Settings of one SQLite connection changed for a while (PRAGMA names written by the code, never
// taken from outside), then given back the values read from the connection itself: the file's
// other connections keep theirs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"

namespace sorvane::db {

class ReglagesProvisoires {
public:
    ReglagesProvisoires(Connexion& c, const std::vector<std::pair<const char*, std::int64_t>>& reglages) : c_(c) {
        for (const auto& [nom, valeur] : reglages) {
            avant_.emplace_back(nom, c.scalaire<std::int64_t>(std::string("PRAGMA ") + nom));
            c.lignes(std::string("PRAGMA ") + nom + " = " + std::to_string(valeur));
        }
    }
    ~ReglagesProvisoires() {
        try {
            for (auto it = avant_.rbegin(); it != avant_.rend(); ++it)
                c_.lignes(std::string("PRAGMA ") + it->first + " = " + std::to_string(it->second));
        } catch (...) {
        }
    }
    ReglagesProvisoires(const ReglagesProvisoires&) = delete;
    ReglagesProvisoires& operator=(const ReglagesProvisoires&) = delete;

private:
    Connexion& c_;
    std::vector<std::pair<const char*, std::int64_t>> avant_;
};

}  // namespace sorvane::db
