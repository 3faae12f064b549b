// What a cabinet package carries of the declared tables, and the references between rows that the
// declarations do not state (user ids in company rows, a few links between company rows), so that
// the import can give every row a new id and rewrite every reference to it. Pure data; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/db/table.hpp"

namespace sorvane::bascule {

// The central tables of a package, referenced tables first: the cabinet, its users, the société
// registry, rights, sealed keys and audit journal (not the web sessions nor consultation tokens).
const std::vector<const db::TableBase*>& tables_centrales_du_paquet();
// The tables of a société file that a package carries, referenced tables first: all but the
// daily and monthly movements (rebuilt from the entry lines by their triggers) and the lists shared by every
// société.
const std::vector<const db::TableBase*>& tables_societe_du_paquet();

// The table that column `colonne` of `table` refers to without declaring it ("utilisateurs" for a
// user id), or empty when it is no reference.
std::string reference_non_declaree(std::string_view table, std::string_view colonne);

// The table of the rows that column `d` of `t` names by their id, declared or not; empty when it
// names none, or a list shared by every société (whose ids stay wherever the rows go).
std::string table_designee(const db::TableBase& t, const db::DefColonne& d);

// The lists of the company side shared by every société (one copy on-line, one per file on the
// desktop): references to them keep their value.
const std::vector<const db::TableBase*>& tables_communes();

// Whether a text column holds the path of a stored file, relative to the upload folder.
bool colonne_de_chemin(std::string_view colonne);

}  // namespace sorvane::bascule
