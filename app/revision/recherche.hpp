// The search of entry lines across fiscal years: criteria combined with AND, at most 200 lines
// with their entry; and the search of an account field. Texts are matched literally (`%`, `_` and `\` are not wildcards), every value
// is bound. Reads only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "app/models_societe/comptes.hpp"

namespace sorvane::revision {

struct CriteresRecherche {
  std::vector<int64_t> exercice_ids;  // empty: every year
  std::optional<std::chrono::year_month_day> date_debut, date_fin;
  std::string journal;     // code, exact
  std::string piece;       // contained in piece 1 or piece 2
  std::string intitule;    // contained in the line's label, any case
  std::string num_compte;  // start of the account number
  std::optional<std::vector<int64_t>> utilisateurs;  // the entry's user among these (set: criterion on)
  std::optional<double> montant;  // > 0
  std::string signe = "=";
  std::string type = "both";
};

constexpr std::size_t LIMITE_RECHERCHE = 200;

// The rows found in société `societe_id`, as JSON objects (the user's name left empty: the
// caller fills `saisi_par` from the central database, keyed by `utilisateur_id`).
std::vector<nlohmann::json> rechercher_lignes(db::Connexion& c, int64_t societe_id, const CriteresRecherche& k);

// What an account field finds for the text typed in it: the société's active accounts whose
// number starts with `texte`, whose label holds it (ASCII letters in any case) or whose
// "numéro libellé" it is, by number, at most `n` (empty text: the first `n`). `complet` is false
// when more would match, so that a caller never takes one of them as the only one.
struct ComptesTrouves {
  std::vector<Compte> comptes;
  bool complet = true;
};
ComptesTrouves rechercher_comptes(db::Connexion& c, int64_t societe_id, const std::string& texte, int64_t n);

// `texte` for a LIKE pattern with ESCAPE '\': `%`, `_` and `\` match themselves.
std::string echapper_like(const std::string& texte);

}  // namespace sorvane::revision
