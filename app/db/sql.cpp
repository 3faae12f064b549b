#include "app/db/sql.hpp"

namespace sorvane::db {

bool identifiant_valide(std::string_view nom) {
    if (nom.empty() || nom.size() > 63) return false;
    if (!(nom[0] == '_' || (nom[0] >= 'a' && nom[0] <= 'z'))) return false;
    for (char c : nom)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string guillemets(std::string_view nom) { return "\"" + std::string(nom) + "\""; }

std::string tri_octets(std::string_view colonne, Dialecte d) {
    std::string t(colonne);
    if (d == Dialecte::PostgreSQL) t += " COLLATE \"C\"";
    return t;
}

std::string litteral(const Valeur& v, Dialecte d) {
    const auto& x = v.variante();
    if (v.est_nul()) return "NULL";
    if (auto b = std::get_if<bool>(&x)) {
        if (d == Dialecte::PostgreSQL) return *b ? "TRUE" : "FALSE";
        return *b ? "1" : "0";
    }
    if (auto s = std::get_if<std::string>(&x)) {
        std::string r = "'";
        for (char c : *s) {
            if (c == '\'') r += '\'';
            r += c;
        }
        return r + "'";
    }
    if (auto o = std::get_if<Octets>(&x)) {
        std::string hex = octets_vers_hex(*o).substr(2);
        if (d == Dialecte::PostgreSQL) return "'\\x" + hex + "'::bytea";
        return "X'" + hex + "'";
    }
    return v.texte();
}

std::string type_tableau(const DefColonne& d) {
    switch (d.type) {
        case TypeColonne::Booleen: return "boolean";
        case TypeColonne::Entier: return "integer";
        case TypeColonne::EntierLong:
        case TypeColonne::Montant: return "bigint";
        case TypeColonne::Reel: return "double precision";
        case TypeColonne::Date: return "date";
        case TypeColonne::Horodatage: return "timestamp";
        case TypeColonne::Octets: return "bytea";
        case TypeColonne::Texte: return "text";
    }
    return "text";
}

void ajouter_element(std::string& tableau, const Valeur& v) {
    if (tableau.size() > 1) tableau += ',';
    if (v.est_nul()) {
        tableau += "NULL";
        return;
    }
    ajouter_entre_guillemets(tableau, v);
}

void ajouter_entre_guillemets(std::string& texte, const Valeur& v) {
    texte += '"';
    for (char ch : v.texte()) {
        if (ch == '"' || ch == '\\') texte += '\\';
        texte += ch;
    }
    texte += '"';
}

}  // namespace sorvane::db
