#include "app/comptabilite/mouvements_annee.hpp"

#include <map>
#include <string>
#include <utility>

#include "app/db/mapper.hpp"

namespace sorvane {

std::vector<MouvementMoisCompte> lire_mouvements_annee(db::Connexion& c, int64_t societe_id, int64_t exercice_id) {
  // The rows are summed here: SQLite would sort them all by account and month first, where the
  // index of the accounts gives them in that order already for the most part.
  std::map<std::pair<int64_t, std::string>, MouvementMoisCompte> sommes;
  MouvementMoisCompte* courant = nullptr;
  std::pair<int64_t, std::string> cle_courante{-1, {}};
  c.parcourir("SELECT compte_id, mois, debit, credit, nb_lignes FROM mouvements_mensuels WHERE societe_id = ? AND "
              "exercice_id = ?",
              {societe_id, exercice_id}, [&](const db::LigneLue& l) {
                const auto compte = l.get<int64_t>(0);
                const std::string_view mois = l.vue(1);
                if (!courant || compte != cle_courante.first || mois != cle_courante.second) {
                  cle_courante = {compte, std::string(mois)};
                  auto [it, nouveau] = sommes.try_emplace(cle_courante);
                  if (nouveau) {
                    it->second.compte_id = compte;
                    it->second.mois = l.get<std::chrono::year_month_day>(1);
                  }
                  courant = &it->second;
                }
                const Montant debit = l.get<std::optional<Montant>>(2).value_or(Montant{});
                const Montant credit = l.get<std::optional<Montant>>(3).value_or(Montant{});
                courant->debit += debit;
                courant->credit += credit;
                if (l.get<std::optional<int64_t>>(4).value_or(0) > 0) {
                  courant->debit_lignes += debit;
                  courant->credit_lignes += credit;
                  courant->lignes = true;
                }
              });
  std::vector<MouvementMoisCompte> r;
  r.reserve(sommes.size());
  for (auto& [cle, m] : sommes) r.push_back(m);
  return r;
}

LecturesAnnee lire_annee(db::Connexion& c, int64_t societe_id, int64_t exercice_id) {
  return {lire_mouvements_annee(c, societe_id, exercice_id),
          db::lister<Compte>(c, db::Portee::societe(societe_id), {}, {}, "numero, id")};
}

}  // namespace sorvane
