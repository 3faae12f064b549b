#include "app/comptabilite/mouvements_annee.hpp"

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "app/db/mapper.hpp"

namespace sorvane {

std::map<int64_t, std::vector<MouvementMoisCompte>> lire_mouvements_annees(db::Connexion& c, int64_t societe_id,
                                                                          const std::vector<int64_t>& exercice_ids) {
  std::map<int64_t, std::vector<MouvementMoisCompte>> r;
  if (exercice_ids.empty()) return r;
  // The rows are summed here: SQLite would sort them all by account and month first, where the
  // index of the accounts gives them in that order already for the most part.
  using Cle = std::tuple<int64_t, int64_t, std::string>;  // year, account, month
  std::map<Cle, MouvementMoisCompte> sommes;
  MouvementMoisCompte* courant = nullptr;
  Cle cle_courante{-1, -1, {}};
  std::string ids;
  db::Params params{societe_id};
  for (auto id : exercice_ids) {
    ids += ids.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  c.parcourir("SELECT exercice_id, compte_id, mois, debit, credit, nb_lignes FROM mouvements_mensuels WHERE "
              "societe_id = ? AND exercice_id IN (" + ids + ")",
              params, [&](const db::LigneLue& l) {
                const auto exercice = l.get<int64_t>(0), compte = l.get<int64_t>(1);
                const std::string_view mois = l.vue(2);
                if (!courant || exercice != std::get<0>(cle_courante) || compte != std::get<1>(cle_courante) ||
                    mois != std::get<2>(cle_courante)) {
                  cle_courante = {exercice, compte, std::string(mois)};
                  auto [it, nouveau] = sommes.try_emplace(cle_courante);
                  if (nouveau) {
                    it->second.compte_id = compte;
                    it->second.mois = l.get<std::chrono::year_month_day>(2);
                  }
                  courant = &it->second;
                }
                const Montant debit = l.get<std::optional<Montant>>(3).value_or(Montant{});
                const Montant credit = l.get<std::optional<Montant>>(4).value_or(Montant{});
                courant->debit += debit;
                courant->credit += credit;
                if (l.get<std::optional<int64_t>>(5).value_or(0) > 0) {
                  courant->debit_lignes += debit;
                  courant->credit_lignes += credit;
                  courant->lignes = true;
                }
              });
  for (auto& [cle, m] : sommes) r[std::get<0>(cle)].push_back(m);
  return r;
}

std::vector<MouvementMoisCompte> lire_mouvements_annee(db::Connexion& c, int64_t societe_id, int64_t exercice_id) {
  auto r = lire_mouvements_annees(c, societe_id, {exercice_id});
  return r.empty() ? std::vector<MouvementMoisCompte>{} : std::move(r.begin()->second);
}

LecturesAnnee lire_annee(db::Connexion& c, int64_t societe_id, int64_t exercice_id) {
  return lire_annee(c, societe_id, lire_mouvements_annee(c, societe_id, exercice_id));
}

LecturesAnnee lire_annee(db::Connexion& c, int64_t societe_id, std::vector<MouvementMoisCompte> mois) {
  return {std::move(mois), db::lister<Compte>(c, db::Portee::societe(societe_id), {}, {}, "numero, id")};
}

}  // namespace sorvane
