// The rows every request of a société reads again and again (its user, cabinet and registry row,
// the société, its fiscal years, journals, accounts, locked months) change seldom: on PostgreSQL
// this process keeps what their plain SELECTs returned, per database, tenant (cabinet and
// société) and statement, each answer with the version of its cabinet it was read at. The
// database keeps one version per cabinet, raised by its own triggers in the transaction of any
// change to those tables, whichever process makes it; a request reads it once
// (Connexion::lire_version_lectures), and its reads of those tables are then answered here while
// it is the version they were read at. Nothing is ever answered across tenants: the tenant is
// part of every key, and a version is the one the tenant's own transaction read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/valeur.hpp"

namespace sorvane::db::lectures_versionnees {

// The tables whose changes raise their cabinet's version, and the statement that reads the
// version of the transaction's cabinet (one value; its one parameter is the version of a cabinet
// that has none yet, 0). Declared once by the on-line service, which makes both; without it
// nothing is kept.
void declarer(std::set<std::string> tables, std::string sql_version);
const std::string& sql_version();

// Whether a statement's answer may be kept: one plain SELECT of declared tables only (FROM and
// JOIN), no sub-query, no function but a few of the language's own (count, coalesce…), no lock
// clause. Anything else is read from the database every time.
bool versionnable(std::string_view sql);

struct Reponse {
    std::shared_ptr<const std::vector<std::string>> noms;
    std::vector<std::vector<Valeur>> lignes;
};

// The answer kept under `cle` (database, tenant and statement) at exactly `version`.
std::optional<Reponse> trouver(const std::string& cle, std::int64_t version);
void garder(const std::string& cle, std::int64_t version, Reponse r);
// The last version read of a cabinet in a database (`base`: Connexion::identite_base), if any;
// `noter_version` records a newer one.
std::optional<std::int64_t> version_connue(std::uint64_t base, std::int64_t cabinet);
void noter_version(std::uint64_t base, std::int64_t cabinet, std::int64_t version);

// Reads answered from what is kept and answers kept since the process started (benches, tests).
std::uint64_t servies();
std::uint64_t gardees();

}  // namespace sorvane::db::lectures_versionnees
