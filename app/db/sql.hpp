// Small SQL text helpers shared by the table mapper and the schema code.
// Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "app/db/connexion.hpp"
#include "app/db/table.hpp"

namespace sorvane::db {

// A lower-case identifier: [a-z_][a-z0-9_]*, at most 63 characters (the
// PostgreSQL limit), so that both dialects read it the same way.
bool identifiant_valide(std::string_view nom);

// "nom" quoted as an SQL identifier. Only for names checked by identifiant_valide.
std::string guillemets(std::string_view nom);

// The PostgreSQL type of a column's values, for the array that carries them.
std::string type_tableau(const DefColonne& d);

// Adds a value to the text of a PostgreSQL array ("{" so far): quoted, so that no text can end
// the element or the array, with the form the server reads for a parameter of that type.
void ajouter_element(std::string& tableau, const Valeur& v);
// Adds a non-NULL value in double quotes, `"` and `\` escaped: an array's element, a row
// literal's field.
void ajouter_entre_guillemets(std::string& texte, const Valeur& v);

// A constant written as an SQL literal of the dialect (used for column
// defaults declared in code): NULL, 12, 1.5, TRUE/1, 'text with '' doubled'.
std::string litteral(const Valeur& v, Dialecte d);

// An ORDER BY term that sorts the text column `colonne` (an identifier written in the code) by
// the bytes of its UTF-8 text on both dialects: SQLite compares bytes already, PostgreSQL is told
// the "C" collation so that the server's locale plays no part ("411" < "41100000" < "5", "Z" < "a").
std::string tri_octets(std::string_view colonne, Dialecte d);

// Runs `travail` inside the caller's transaction when one is open; otherwise
// in a transaction of its own, committed when `travail` returns and rolled
// back when it throws (all or nothing).
template <class F>
decltype(auto) dans_une_transaction(Connexion& c, F&& travail) {
    if (c.en_transaction()) return travail();
    c.commencer();
    try {
        if constexpr (std::is_void_v<decltype(travail())>) {
            travail();
            c.valider();
        } else {
            auto r = travail();
            c.valider();
            return r;
        }
    } catch (...) {
        c.annuler();
        throw;
    }
}

}  // namespace sorvane::db
