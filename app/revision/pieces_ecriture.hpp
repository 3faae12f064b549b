// The attachments of one journal entry, across the two ways files reach it: the documents of the
// entry screens (its linked documents, or the older single attachment field of an entry without
// linked document) and the files added from the consultation screens, to the whole entry or to
// one of its lines. One rule behind every paperclip count of an entry. Reads only, through the
// connection given (the company file of the request, or another société's read-only file).
#pragma once

#include <cstdint>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane::revision {

// Documents linked to the entry, plus 1 for its older attachment when it has no linked document.
int64_t nb_pj_saisie_ecriture(db::Connexion& c, int64_t societe_id, const Ecriture& e);

// The line attachments of the entry: those of the whole entry (no line) and those of any of its
// lines, each once, newest first.
std::vector<LignePieceJointe> pj_lignepj_ecriture(db::Connexion& c, int64_t societe_id, const Ecriture& e);

// Both counts added.
int64_t nb_pj_ecriture(db::Connexion& c, int64_t societe_id, const Ecriture& e);

}  // namespace sorvane::revision
