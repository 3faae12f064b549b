// The list of the tables of a société file, and the deletion of a whole société.
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/facturation/models.hpp"
#include "app/models_societe/avances_salaries.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/immobilisations.hpp"
#include "app/models_societe/liasses.hpp"
#include "app/models_societe/modules.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/sommes_ecritures.hpp"
#include "app/models_societe/paie.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/models_societe/releves.hpp"
#include "app/models_societe/relances.hpp"
#include "app/models_societe/revision.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models_societe/validation.hpp"
#include "app/stock/models.hpp"

namespace sorvane {

const std::vector<const db::TableBase*>& tables_societe() {
  static const std::vector<const db::TableBase*> t = [] {
    std::vector<const db::TableBase*> v{
      &Societe::table(),
      &Exercice::table(),
      &ImportBatch::table(),
      &Associe::table(),
      &Compte::table(),
      &Journal::table(),
      &Document::table(),
      &Ecriture::table(),
      &EcritureLigne::table(),
      // After the entries and their lines: their triggers are made on them.
      &PeriodeVerrouillee::table(),
      &HistoriqueEcriture::table(),
      // After the lines: its triggers are made on them, and it is filled from them.
      &GroupeLettrage::table(),
      // After the entries and their lines: its triggers are made on them.
      &MouvementJournalier::table(),
      // After the daily movements: its triggers are made on them.
      &MouvementMensuel::table(),
      // Before the entries' days: the triggers made with those write both.
      &MouvementSimple::table(),
      &EcrituresDuJour::table(),
      &EcritureDocument::table(),
      &LignePieceJointe::table(),
      &LigneCommentaire::table(),
      &ParametresDeclaration::table(),
      &DeclarationLigneValeur::table(),
      &LiasseFiscale::table(),
      &LiasseFiscaleValeur::table(),
      &Annexe::table(),
      &RevisionComment::table(),
      &RevisionValidation::table(),
      &RevisionJustif::table(),
      &RevisionCommentaireMultiple::table(),
      &RevisionPieceJointe::table(),
      &SyntheseCommentaire::table(),
      &Immobilisation::table(),
      &RegularisationFin::table(),
      &RapprochementBancaire::table(),
      &RapprochementSuspens::table(),
      &PointageLigne::table(),
      &ReleveBancaire::table(),
      &IdentifiantCompteJournal::table(),
      &ReleveLigne::table(),
      &ModeleReleve::table(),
      &RegleReleve::table(),
      &Salarie::table(),
      &ParametrePaie::table(),
      &BulletinPaie::table(),
      &LignePaie::table(),
      &CompteurConge::table(),
      &CnssLigneValeur::table(),
      &AvanceSalarie::table(),
      &RetenueAvance::table(),
      &AccesModuleBloque::table(),
      &Relance::table(),
    };
    for (auto* tb : stock::tables_stock()) v.push_back(tb);
    for (auto* tb : facturation::tables_facturation()) v.push_back(tb);
    return v;
  }();
  return t;
}

namespace {

// The summaries of the entries, kept by their triggers: a société removed for good leaves them,
// unread, to supprimer_societe, which deletes each in one statement at its end.
bool resume_des_ecritures(const std::string& table) {
  return table == "mouvements_journaliers" || table == "mouvements_mensuels" || table == "ecritures_journalieres" ||
         table == "mouvements_simples" || table == "groupes_lettrage";
}

// `travail` in the open transaction of `c` with the société removed for good: its summaries and
// history left as they are, its validated entries deletable.
void en_societe_abandonnee(db::Connexion& c, int64_t societe_id, const std::function<void()>& travail) {
  abandonner_resumes(c, societe_id);
  sans_garde_validation(c, societe_id, travail);
  abandonner_resumes(c, std::nullopt);
}

// The société's entries with their lines, in transactions of about `tranche` rows: the entries
// are walked in the order of their numbers (then, for any without one, of their ids) from the
// last one a slice took, through the index of the société's numbers, so that no slice reads again
// what the slices before it removed, and each takes its entries' lines by the index of their
// entry. A slice holds whole entries: as many as fit in `tranche` rows with their lines, one at
// least. `total` grows by the rows each slice removed.
void alleger_ecritures(db::Connexion& c, int64_t societe_id, int64_t tranche,
                       const std::function<void(const std::string&, int64_t)>& progres, int64_t& total) {
  for (bool sans_numero : {false, true}) {
    const std::string choix =
        std::string("SELECT e.id, e.") + (sans_numero ? "id" : "numero") +
        ", (SELECT COUNT(*) FROM ecriture_lignes l WHERE l.ecriture_id = e.id) FROM ecritures e WHERE e.societe_id = ? AND " +
        (sans_numero ? "e.numero IS NULL AND e.id > ? ORDER BY e.id" : "e.numero > ? ORDER BY e.numero") + " LIMIT ?";
    int64_t apres = std::numeric_limits<int64_t>::min();
    for (bool suite = true; suite;) {
      int64_t n = 0;
      db::dans_une_transaction(c, [&] {
        en_societe_abandonnee(c, societe_id, [&] {
          const auto candidates = c.lignes(choix, {societe_id, apres, tranche});
          std::string ids;
          int64_t rangs = 0;
          std::size_t prises = 0;
          for (const auto& l : candidates) {
            const int64_t avec_lignes = 1 + l.get<int64_t>(2);
            if (prises > 0 && rangs + avec_lignes > tranche) break;
            rangs += avec_lignes;
            ids += (prises++ ? "," : "") + std::to_string(l.get<int64_t>(0));
            apres = l.get<int64_t>(1);
          }
          suite = prises == candidates.size() ? static_cast<int64_t>(prises) == tranche : true;
          if (prises == 0) return;
          const db::Params p{societe_id, "{" + ids + "}"};
          n = c.executer("DELETE FROM ecriture_lignes WHERE societe_id = ? AND ecriture_id = ANY(CAST(? AS bigint[]))", p);
          n += c.executer("DELETE FROM ecritures WHERE societe_id = ? AND id = ANY(CAST(? AS bigint[]))", p);
        });
        return true;
      });
      total += n;
      if (n > 0 && progres) progres("ecritures", total);
    }
  }
}

}  // namespace

int64_t alleger_societe(db::Connexion& c, int64_t societe_id, int64_t tranche,
                        const std::function<void(const std::string&, int64_t)>& progres) {
  if (c.dialecte() != db::Dialecte::PostgreSQL || tranche <= 0) return 0;
  db::dans_une_transaction(c, [&] {
    c.executer("UPDATE comptes SET parent_id = NULL WHERE societe_id = ?", {societe_id});
    c.executer("DELETE FROM periodes_verrouillees WHERE societe_id = ?", {societe_id});
    return true;
  });
  auto ordre = db::ordre_de_dependance(tables_societe());
  std::reverse(ordre.begin(), ordre.end());
  int64_t total = 0;
  for (const auto* t : ordre) {
    // What supprimer_societe removes after the société's row, or at its end, stays for it.
    if (t->nom() == "societes" || t->nom() == "historique_ecritures" || !t->position_tenant() ||
        resume_des_ecritures(t->nom()))
      continue;
    // The lines go with their entries, whose place in the order comes after every table that
    // names either.
    if (t->nom() == "ecriture_lignes") continue;
    if (t->nom() == "ecritures") {
      alleger_ecritures(c, societe_id, tranche, progres, total);
      continue;
    }
    const std::string table = db::guillemets(t->nom());
    const std::string sql = "DELETE FROM " + table + " WHERE ctid = ANY(ARRAY(SELECT ctid FROM " + table +
                            " WHERE societe_id = ? LIMIT ?))";
    for (int64_t n = tranche; n == tranche;) {
      n = 0;
      db::dans_une_transaction(c, [&] {
        en_societe_abandonnee(c, societe_id, [&] { n = c.executer(sql, {societe_id, tranche}); });
        return true;
      });
      total += n;
      if (n > 0 && progres) progres(t->nom(), total);
    }
  }
  return total;
}

bool supprimer_societe(db::Connexion& c, int64_t societe_id) {
  if (c.scalaire("SELECT id FROM societes WHERE id = ?", {societe_id}).est_nul()) return false;
  // Collective accounts are referenced by their auxiliaries within the same table.
  c.executer("UPDATE comptes SET parent_id = NULL WHERE societe_id = ?", {societe_id});
  // Its locked months first: they would refuse the deletion of their entries.
  c.executer("DELETE FROM periodes_verrouillees WHERE societe_id = ?", {societe_id});
  auto ordre = db::ordre_de_dependance(tables_societe());
  std::reverse(ordre.begin(), ordre.end());
  // The whole société goes, its validated entries with it, and its summaries after them at once.
  abandonner_resumes(c, societe_id);
  sans_garde_validation(c, societe_id, [&] {
    for (const auto* t : ordre) {
      // The société itself goes last; a list shared by every société (payment methods) stays.
      // The history goes once the société's row is gone (its triggers refuse it before).
      if (t->nom() == "societes" || t->nom() == "historique_ecritures" || !t->position_tenant()) continue;
      c.executer("DELETE FROM " + db::guillemets(t->nom()) + " WHERE societe_id = ?", {societe_id});
    }
  });
  // The summaries the deletions above left as they were (abandonner_resumes), the months after the
  // days, their own triggers still standing aside.
  c.executer("DELETE FROM mouvements_journaliers WHERE societe_id = ?", {societe_id});
  c.executer("DELETE FROM mouvements_mensuels WHERE societe_id = ?", {societe_id});
  c.executer("DELETE FROM ecritures_journalieres WHERE societe_id = ?", {societe_id});
  c.executer("DELETE FROM mouvements_simples WHERE societe_id = ?", {societe_id});
  c.executer("DELETE FROM societes WHERE id = ?", {societe_id});
  c.executer("DELETE FROM historique_ecritures WHERE societe_id = ?", {societe_id});
  abandonner_resumes(c, std::nullopt);
  return true;
}

}  // namespace sorvane
