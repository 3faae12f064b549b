// The stored answers of a cabinet's request keys as they read on the cell it is moved to, where
// its rows have other ids: a request sent again with its key after the move is answered with
// what the answer named, under its ids there. An answer naming a row that cannot be told (an id
// under a name no table's reference carries, a row gone) is not kept: the request sent again gets
// the answer of a key whose answer is not known (« déjà enregistrée », its reference), never an id
// that is another row's on the target.
#pragma once

#include <map>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/bascule/import_en_ligne.hpp"

namespace sorvane::cellules::reponses {

// Per name an answer may give a row's id under ("ecriture_id"), the table of that row; an empty
// table for an id that keeps its value (the cabinet's, a list shared by every société).
using Noms = std::map<std::string, std::string>;

// The names of the reference columns of the tables a move carries, each with its table: what an
// answer's fields are read by. A name two tables use for different tables is left out.
const Noms& noms_des_references();

// A JSON answer with every id it names under its new id from `ids`; none when one of them
// cannot be told. A field is an id when its name is `id` or ends in `_id` or `_ids` and its value
// is a whole number (or a text of digits, or a list of those).
std::optional<std::string> json_sur_la_cible(const std::string& corps, const Noms& noms,
                                             const import_en_ligne::Correspondances& ids);

// The ids a JSON answer names, by table, as json_sur_la_cible reads them: added to `besoins`.
void ids_nommes(const std::string& corps, const Noms& noms, std::map<std::string, std::set<int64_t>>& besoins);

// A redirect's address with the société it names (`/societes/<id>/…`) under its new id; none
// when it names no known société or holds another number, which might be an id.
std::optional<std::string> adresse_sur_la_cible(const std::string& location, const import_en_ligne::Correspondances& ids);

}  // namespace sorvane::cellules::reponses
