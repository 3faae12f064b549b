#include "app/db/verrous.hpp"

#include <blake2.h>

#include <stdexcept>

namespace sorvane::verrous {

std::int64_t cle(std::string_view nature, const std::vector<std::string>& ids) {
    std::string texte(nature);
    texte += ':';
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) texte += ':';
        texte += ids[i];
    }
    unsigned char empreinte[8];
    if (blake2b(empreinte, texte.data(), nullptr, 8, texte.size(), 0) != 0)
        throw std::runtime_error("calcul BLAKE2b impossible");
    std::uint64_t u = 0;
    for (unsigned char o : empreinte) u = (u << 8) | o;
    return static_cast<std::int64_t>(u);
}

std::int64_t cle(std::string_view nature, const std::vector<std::int64_t>& ids) {
    std::vector<std::string> textes;
    for (auto id : ids) textes.push_back(std::to_string(id));
    return cle(nature, textes);
}

std::int64_t cle(std::string_view nature, std::initializer_list<std::int64_t> ids) {
    return cle(nature, std::vector<std::int64_t>(ids));
}

std::int64_t cle(std::string_view nature) { return cle(nature, std::vector<std::string>{}); }

void verrouiller_jusqu_au_commit(db::Connexion& c, std::string_view nature, const std::vector<std::string>& ids) {
    if (c.dialecte() != db::Dialecte::PostgreSQL) return;
    if (!c.en_transaction()) c.commencer();
    c.executer("SELECT pg_advisory_xact_lock(?)", {cle(nature, ids)});
}

void verrouiller_jusqu_au_commit(db::Connexion& c, std::string_view nature, std::initializer_list<std::int64_t> ids) {
    std::vector<std::string> textes;
    for (auto id : ids) textes.push_back(std::to_string(id));
    verrouiller_jusqu_au_commit(c, nature, textes);
}

bool essayer_pour_la_transaction(db::Connexion& c, std::string_view nature, std::initializer_list<std::int64_t> ids) {
    if (c.dialecte() != db::Dialecte::PostgreSQL) return true;
    c.commencer();
    try {
        if (c.scalaire<bool>("SELECT pg_try_advisory_xact_lock(?)", {cle(nature, std::vector<std::int64_t>(ids))}))
            return true;
        c.annuler();
    } catch (...) {
        try {
            c.annuler();
        } catch (...) {
        }
        throw;
    }
    return false;
}

}  // namespace sorvane::verrous
