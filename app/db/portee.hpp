// The tenant scope of a request: which cabinet and/or société its queries may
// see. Every mapper operation takes one, and a tenant table cannot be read or
// written through a Portee that lacks the id its tenant column needs: the
// operation throws std::logic_error before any SQL is built. Crossing tenants
// on purpose (the login lookup by e-mail, administration across cabinets)
// takes an explicit, named `Portee::sans_filtre("raison")`.
// Plain value; safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/table.hpp"

namespace sorvane::db {

class Portee {
public:
    // Ids must be > 0 (std::invalid_argument otherwise).
    static Portee cabinet(std::int64_t cabinet_id);
    static Portee societe(std::int64_t societe_id);
    static Portee cabinet_et_societe(std::int64_t cabinet_id, std::int64_t societe_id);
    // No tenant filter at all. `raison` (non-empty) says why, for the reader
    // of the call and for logs.
    static Portee sans_filtre(std::string raison);

    std::optional<std::int64_t> cabinet_id() const { return cabinet_; }
    std::optional<std::int64_t> societe_id() const { return societe_; }
    bool est_sans_filtre() const { return sans_filtre_; }
    const std::string& raison() const { return raison_; }

    // The id that a table of this tenant must carry; nullopt for a global
    // table or an unscoped Portee. Throws std::logic_error when the Portee
    // lacks it.
    std::optional<std::int64_t> id_pour(const Tenant& tenant) const;

    // A condition to AND into a raw query on a table of this tenant, with its
    // parameter: `alias.colonne = ?` (or `colonne = ?` without alias), and
    // "1 = 1" without parameter when nothing is to filter. Throws
    // std::logic_error like id_pour.
    struct Clause {
        std::string sql;
        Params params;
    };
    Clause clause(const Tenant& tenant, std::string_view alias = {}) const;
    Clause clause(const TableBase& table, std::string_view alias = {}) const {
        return clause(table.tenant(), alias);
    }

private:
    Portee() = default;
    std::optional<std::int64_t> cabinet_;
    std::optional<std::int64_t> societe_;
    bool sans_filtre_ = false;
    std::string raison_;
};

}  // namespace sorvane::db
