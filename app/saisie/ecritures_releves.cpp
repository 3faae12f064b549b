#include "app/saisie/ecritures_releves.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "app/comptabilite/exercices.hpp"
#include "app/releves/releves.hpp"
#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/valeurs/nombres.hpp"

namespace sorvane::saisie {

namespace {

using nlohmann::json;

std::string minuscules(std::string_view t) {
  std::string s(t);
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The active account a typed number names: itself, else the single one it begins.
std::optional<Compte> compte_saisi(db::Connexion& c, int64_t societe_id, const std::string& numero) {
  const auto p = db::Portee::societe(societe_id);
  if (auto exact = db::premier<Compte>(c, p, "numero = ? AND est_actif = ?", {numero, true})) return exact;
  auto debut = db::lister<Compte>(c, p, "numero LIKE ? AND est_actif = ?", {numero + "%", true}, "numero LIMIT 2");
  if (debut.size() == 1) return debut.front();
  return std::nullopt;
}

bool prend(const RegleReleve& r, const ReleveBancaire& releve, const ReleveLigne& l) {
  if (r.journal_id && *r.journal_id != releve.journal_id) return false;
  return minuscules(l.libelle).find(minuscules(r.motif)) != std::string::npos;
}

}  // namespace

Montant hors_taxe(Montant ttc, const std::optional<std::string>& taux) {
  auto t = Decimal::lire_ou_zero(taux);
  if (t.est_zero()) return ttc;
  return (Decimal::depuis_montant(ttc) * Decimal(100) / (Decimal(100) + t)).en_montant(Arrondi::demi_haut);
}

ResultatModele preparer_regle(db::Connexion& c, int64_t societe_id, const std::string& nom, const std::string& motif,
                              const std::string& compte, const std::string& journal_id, const std::string& taux_tva,
                              const std::string& compte_tva, RegleReleve& regle) {
  regle.societe_id = societe_id;
  regle.nom = sans_blancs(nom);
  regle.motif = sans_blancs(motif);
  if (regle.nom.empty()) return ResultatModele::refus("Nom de la règle : obligatoire.");
  if (regle.motif.empty()) return ResultatModele::refus("Le libellé contient : obligatoire (par exemple FRAIS).");
  const std::string numero = sans_blancs(compte);
  auto cpt = numero.empty() ? std::nullopt : compte_saisi(c, societe_id, numero);
  if (!cpt) return ResultatModele::refus("Compte : « " + numero + " » ne désigne aucun compte actif de la société (ou plusieurs).");
  regle.compte_id = cpt->id;
  regle.journal_id.reset();
  if (const std::string j = sans_blancs(journal_id); !j.empty() && j != "0") {
    auto jr = db::premier<Journal>(c, db::Portee::societe(societe_id), "id = ? AND type_journal = 'banque'",
                                   {static_cast<int64_t>(std::strtoll(j.c_str(), nullptr, 10))});
    if (!jr) return ResultatModele::refus("Journal : journal de banque introuvable.");
    regle.journal_id = jr->id;
  }
  regle.taux_tva.reset();
  regle.compte_tva_id.reset();
  if (!sans_blancs(taux_tva).empty()) {
    auto lu = nombres::lire(taux_tva, nombres::taux(), "Taux de TVA");
    if (!lu.erreur.empty()) return ResultatModele::refus(lu.erreur);
    if (!lu.valeur->est_zero()) {
      regle.taux_tva = lu.valeur->arrondi(2, Arrondi::demi_haut).texte();
      const std::string n = sans_blancs(compte_tva);
      if (n.empty()) return ResultatModele::refus("Compte de TVA : obligatoire avec un taux.");
      auto tva = compte_saisi(c, societe_id, n);
      if (!tva) return ResultatModele::refus("Compte de TVA : « " + n + " » ne désigne aucun compte actif de la société (ou plusieurs).");
      regle.compte_tva_id = tva->id;
    }
  }
  return ResultatModele::reussi();
}

std::vector<EcritureDeRegle> ecritures_des_regles(db::Connexion& c, int64_t societe_id, const ReleveBancaire& releve,
                                                  const std::vector<RegleReleve>& regles, int fenetre_jours) {
  std::vector<EcritureDeRegle> res;
  if (regles.empty()) return res;
  auto corr = proposer_correspondances(c, societe_id, releve.id, fenetre_jours);
  std::set<int64_t> ids;
  for (const auto& r : regles) {
    ids.insert(r.compte_id);
    if (r.compte_tva_id) ids.insert(*r.compte_tva_id);
  }
  std::map<int64_t, std::string> numeros;
  for (const auto& cpt : db::lister<Compte>(c, db::Portee::societe(societe_id), "", {}, "numero"))
    if (ids.contains(cpt.id)) numeros[cpt.id] = cpt.numero;
  auto ordre = regles;
  std::sort(ordre.begin(), ordre.end(), [](const auto& a, const auto& b) { return a.nom < b.nom; });
  for (std::size_t k = 0; k < corr.lignes.size(); ++k) {
    if (!corr.propositions[k].candidats.empty()) continue;  // the books hold it already
    const auto& l = corr.lignes[k];
    for (const auto& r : ordre) {
      if (!prend(r, releve, l)) continue;
      EcritureDeRegle e;
      e.ligne = l;
      e.regle = r.nom;
      const Montant ttc = l.montant.centimes() < 0 ? -l.montant : l.montant;
      e.ht = hors_taxe(ttc, r.taux_tva);
      e.tva = ttc - e.ht;
      e.compte = numeros[r.compte_id];
      if (r.compte_tva_id) e.compte_tva = numeros[*r.compte_tva_id];
      // Money out: the charge (and its tax) in debit, the bank in credit; money in, the reverse.
      const bool sortie = l.montant.centimes() < 0;
      const std::string piece = l.reference.value_or("RLV-" + std::to_string(releve.id));
      auto ligne = [&](int64_t compte, Montant m, bool debit) {
        json j = {{"compte_id", compte}, {"libelle", l.libelle}, {"piece_1", piece.substr(0, 50)}};
        j[debit ? "debit" : "credit"] = m.texte();
        return j;
      };
      json lignes = json::array({ligne(r.compte_id, e.ht, sortie)});
      if (e.tva.centimes() != 0 && r.compte_tva_id) lignes.push_back(ligne(*r.compte_tva_id, e.tva, sortie));
      lignes.push_back(ligne(releve.compte_id, ttc, !sortie));
      e.corps = {{"societe_id", societe_id}, {"journal_id", releve.journal_id},
                 {"date_ecriture", db::date_vers_texte(l.date_operation)}, {"lignes", lignes}};
      if (releve.document_id) e.corps["document_ids"] = json::array({*releve.document_id});
      res.push_back(std::move(e));
      break;
    }
  }
  return res;
}

ResultatRegles appliquer_regles(db::Connexion& c, int64_t societe_id, const ReleveBancaire& releve,
                                const std::vector<RegleReleve>& regles, int fenetre_jours,
                                std::optional<int64_t> utilisateur_id) {
  ResultatRegles res;
  const auto p = db::Portee::societe(societe_id);
  for (auto& e : ecritures_des_regles(c, societe_id, releve, regles, fenetre_jours)) {
    auto r = enregistrer_ecriture(c, p, societe_id, e.corps, utilisateur_id);
    if (!r.ok) return {false, e.ligne.libelle + " (" + date_fr(e.ligne.date_operation) + ") : " + r.message, 0};
    const auto ligne_banque = c.scalaire<int64_t>(
        "SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ? AND societe_id = ?",
        {r.ecriture_id, releve.compte_id, societe_id});
    lier_ligne_releve(c, societe_id, e.ligne, "L-" + std::to_string(ligne_banque));
    c.executer("UPDATE releve_lignes SET ecriture_creee_id = ? WHERE id = ? AND societe_id = ?",
               {r.ecriture_id, e.ligne.id, societe_id});
    ++res.creees;
  }
  return res;
}

ResultatRetrait retirer_releve(db::Connexion& c, int64_t societe_id, const ReleveBancaire& releve) {
  const auto p = db::Portee::societe(societe_id);
  ResultatRetrait res;
  // A user pointing the account meanwhile would match a line that is going.
  verrous::verrouiller_jusqu_au_commit(c, "pointage", {societe_id, releve.compte_id});
  // The pointings the statement's matches made: the line's movement, on the statement's account.
  // (No alias: SQLite's DELETE takes none.)
  const std::string pointages =
      "FROM pointage_lignes WHERE pointage_lignes.societe_id = ? AND pointage_lignes.compte_id = ? AND EXISTS (SELECT 1 "
      "FROM releve_lignes r WHERE r.releve_id = ? AND r.societe_id = pointage_lignes.societe_id AND ((r.ligne_id IS NOT "
      "NULL AND pointage_lignes.ligne_id = r.ligne_id) OR (r.ligne_id IS NULL AND r.ecriture_id IS NOT NULL AND "
      "pointage_lignes.ligne_id IS NULL AND pointage_lignes.ecriture_id = r.ecriture_id)))";
  const db::Params ps{societe_id, releve.compte_id, releve.id};
  if (auto l = c.premiere("SELECT MIN(rapprochement_id) " + pointages + " AND rapprochement_id IS NOT NULL", ps);
      l && !l->est_nul(0)) {
    auto r = db::charger<RapprochementBancaire>(c, p, l->get<int64_t>(0));
    res.message = "Le relevé « " + releve.nom_fichier + " » ne peut être retiré : ses correspondances appartiennent au "
                  "rapprochement validé" + (r ? " au " + date_fr(r->date_arrete) : std::string()) +
                  ". Annulez d'abord ce rapprochement.";
    return res;
  }
  c.executer("DELETE " + pointages, ps);
  std::vector<int64_t> docs;
  if (releve.document_id) docs.push_back(*releve.document_id);
  for (const auto& l : c.lignes("SELECT DISTINCT ecriture_creee_id FROM releve_lignes WHERE releve_id = ? AND societe_id = ? "
                                "AND ecriture_creee_id IS NOT NULL", {releve.id, societe_id})) {
    auto e = db::charger<Ecriture>(c, p, l[0].comme<int64_t>());
    if (!e || e->est_validee()) continue;
    for (const auto& d : documents_associes(c, p, *e)) docs.push_back(d.id);
    supprimer_ecriture(c, p, e->id);
    ++res.ecritures_supprimees;
  }
  res.lignes = c.executer("DELETE FROM releve_lignes WHERE releve_id = ? AND societe_id = ?", {releve.id, societe_id});
  db::supprimer<ReleveBancaire>(c, p, releve.id);
  if (releve.document_id) {
    const bool lie = c.premiere("SELECT 1 FROM ecritures WHERE document_id = ? AND societe_id = ?", {*releve.document_id, societe_id}) ||
                     c.premiere("SELECT 1 FROM ecriture_documents WHERE document_id = ? AND societe_id = ?",
                                {*releve.document_id, societe_id});
    if (auto d = db::charger<Document>(c, p, *releve.document_id); d && !lie) {
      res.fichier_a_effacer = d->filepath;
      db::supprimer<Document>(c, p, d->id);
    }
  }
  liberer_documents(c, p, docs);
  res.ok = true;
  return res;
}

}  // namespace sorvane::saisie
