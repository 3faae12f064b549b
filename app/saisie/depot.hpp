// Documents deposited before they are entered: the history's selection (day of deposit, type,
// status, a part of the file name matched literally) and the coherence of a document with the
// journal of the entry it was entered in (a purchase invoice belongs in a purchases journal, a
// sales invoice in a sales journal). Reads only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/documents.hpp"

namespace sorvane::saisie {

// "Facture d'achat", "Facture de vente", "Autre document"; the type itself when unknown.
std::string label_type_document(const std::string& type);
// The label of a journal type; the type itself when unknown, "sans type" when empty.
std::string label_type_journal(const std::optional<std::string>& type);

struct Coherence {
  std::string etat;  // "en_attente", "saisi_introuvable", "ok", "avertissement"
  std::optional<Journal> journal;
  std::string message;
};
// The document's state: waiting, entered but its entry gone, entered in a journal of the
// expected kind (or of any kind for "autre"), or entered in another kind of journal.
Coherence statut_coherence(db::Connexion& c, const db::Portee& p, const Document& d);

struct FiltresHistorique {
  std::optional<std::chrono::year_month_day> debut, fin;  // inclusive days of created_at (UTC)
  std::string type_document;                              // "achat", "vente", "autre" or "" (any)
  std::string statut;                                     // "en_attente", "saisi" or "" (any)
  std::string q;                                          // part of the file name, any case
};
// The société's documents matching the filters, newest first. `%`, `_` and `\` in `q` match
// themselves.
std::vector<Document> documents_historique(db::Connexion& c, const db::Portee& p, const FiltresHistorique& f);

}  // namespace sorvane::saisie
