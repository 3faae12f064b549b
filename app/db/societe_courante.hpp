// The on-line tenant's société as PL/pgSQL reads it once checked in the transaction: the check
// (the schema's verifier_societe_courante) keeps the pair "cabinet/société" it found in the
// registry in a setting of the transaction, and while the tenant's settings still make that pair
// the société is their own. The function societe_courante, which the policies call, and the save
// function, which runs as the tables' owner and checks the tenant itself, read it from here.
#pragma once

#include <string>

namespace sorvane::db {

// The tenant's pair "cabinet/société" (null without a société), and the setting that keeps the
// pair checked in the transaction.
inline std::string societe_courante_paire_sql() {
    return "current_setting('sorvane.cabinet_id', true) || '/' || NULLIF(current_setting('sorvane.societe_id', true), '')";
}
inline std::string societe_courante_gardee_sql() { return "current_setting('sorvane.societe_verifiee', true)"; }

// True once the transaction's tenant was checked (and is still the pair checked).
inline std::string societe_courante_deja_verifiee_sql() {
    return societe_courante_gardee_sql() + " = " + societe_courante_paire_sql();
}

// The société of the checked tenant.
inline std::string societe_courante_verifiee_sql() { return "current_setting('sorvane.societe_id', true)::integer"; }

}  // namespace sorvane::db
