#include "app/comptabilite/mouvements_annee.hpp"

#include <map>
#include <string>
#include <utility>

#include "app/db/mapper.hpp"

namespace sorvane {

std::pair<std::string, db::Params> requete_mouvements_annees(int64_t societe_id, const std::vector<int64_t>& exercice_ids) {
  std::string ids;
  db::Params params{societe_id};
  for (auto id : exercice_ids) {
    ids += ids.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  return {"SELECT exercice_id, compte_id, mois, debit, credit, nb_lignes FROM mouvements_mensuels WHERE societe_id = ? "
          "AND exercice_id IN (" + ids + ") ORDER BY exercice_id, compte_id, mois",
          std::move(params)};
}

std::map<int64_t, std::vector<MouvementMoisCompte>> lire_mouvements_annees(db::Connexion& c, int64_t societe_id,
                                                                          const std::vector<int64_t>& exercice_ids) {
  std::map<int64_t, std::vector<MouvementMoisCompte>> r;
  if (exercice_ids.empty()) return r;
  // Only the years asked are read, however many the file holds: on SQLite from the index of the
  // years' months alone (it holds the amounts), on PostgreSQL through the key's index. In that
  // order a month's rows of every journal follow each other: each is added to the month before it
  // or begins the next one, and each year's months come out by account then month.
  const auto [sql, params] = requete_mouvements_annees(societe_id, exercice_ids);
  std::vector<MouvementMoisCompte>* annee = nullptr;
  int64_t exercice_courant = -1, compte_courant = -1;
  std::string mois_courant;
  c.parcourir(sql, params, [&](const db::LigneLue& l) {
    const auto exercice = l.get<int64_t>(0), compte = l.get<int64_t>(1);
    const std::string_view mois = l.vue(2);
    if (!annee || exercice != exercice_courant) {
      annee = &r[exercice];
      exercice_courant = exercice;
      compte_courant = -1;
    }
    if (compte != compte_courant || mois != mois_courant) {
      compte_courant = compte;
      mois_courant.assign(mois);
      auto& m = annee->emplace_back();
      m.compte_id = compte;
      m.mois = l.get<std::chrono::year_month_day>(2);
    }
    auto& m = annee->back();
    // The amounts and counts are never NULL (NOT NULL DEFAULT 0).
    const Montant debit = l.get<Montant>(3), credit = l.get<Montant>(4);
    m.debit += debit;
    m.credit += credit;
    if (l.get<int64_t>(5) > 0) {
      m.debit_lignes += debit;
      m.credit_lignes += credit;
      m.lignes = true;
    }
  });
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
