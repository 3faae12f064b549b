// The monthly movements of a fiscal year's entries per account and month, read once for what the
// company page sums of that year: the finance summary, the year's chart and the review of the
// year (tableau_societe.hpp, graphique_annee.hpp, cycles_revision.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane {

struct MouvementMoisCompte {
  int64_t compte_id = 0;
  std::chrono::year_month_day mois{};  // its first day
  Montant debit, credit;
  // Those of the rows that count entry lines (nb_lignes > 0), and whether one does.
  Montant debit_lignes, credit_lignes;
  bool lignes = false;
};

// Every month of the year's entries (`exercice_id`, whatever their dates and journals), by account
// then month: one grouped read of the monthly movements, whose cost follows accounts × months.
std::vector<MouvementMoisCompte> lire_mouvements_annee(db::Connexion& c, int64_t societe_id, int64_t exercice_id);
// The same for several years in one read, by year (a year without movements gets none).
std::map<int64_t, std::vector<MouvementMoisCompte>> lire_mouvements_annees(db::Connexion& c, int64_t societe_id,
                                                                          const std::vector<int64_t>& exercice_ids);
// Its statement: the years' monthly rows by year, account and month.
std::pair<std::string, db::Params> requete_mouvements_annees(int64_t societe_id, const std::vector<int64_t>& exercice_ids);

// What the company page reads once for the fiscal year it shows: that year's monthly movements
// and the société's chart (by number, then id).
struct LecturesAnnee {
  std::vector<MouvementMoisCompte> mois;
  std::vector<Compte> plan;
};
LecturesAnnee lire_annee(db::Connexion& c, int64_t societe_id, int64_t exercice_id);
// With the movements of the year already read.
LecturesAnnee lire_annee(db::Connexion& c, int64_t societe_id, std::vector<MouvementMoisCompte> mois);

}  // namespace sorvane
