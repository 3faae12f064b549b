#include "app/saisie/ecritures_saisie.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "app/db/file_ecrivains.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/saisie/lecture.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/tresorerie.hpp"

namespace sorvane::saisie {

// A posted entry once checked: what its rows are written from.
struct EcriturePreparee {
  int64_t journal_id = 0;
  std::chrono::year_month_day date{};
  int64_t exercice_id = 0;
  std::string numero_piece;
  std::string libelle;
  std::vector<LigneSoumise> lignes;
  Montant total;
  std::vector<int64_t> documents;

  // The submitted lines, as lines of entry `ecriture_id`. Each carries the entry's date: left
  // empty, the database would write every line a second time to fill it.
  std::vector<EcritureLigne> lignes_de(int64_t ecriture_id) const {
    std::vector<EcritureLigne> r;
    for (const auto& s : lignes) {
      r.push_back(s.ligne);
      r.back().ecriture_id = ecriture_id;
      r.back().date_ecriture = date;
    }
    return r;
  }

  // The header columns of the entry that the submitted body decides; the entry becomes (or
  // stays) a multi-line one.
  void appliquer(Ecriture& e) const {
    e.journal_id = journal_id;
    e.date_ecriture = date;
    e.exercice_id = exercice_id;
    e.numero_piece = numero_piece;
    e.libelle = libelle;
    e.montant = total;
    e.document_id = documents.empty() ? std::nullopt : std::optional<int64_t>(documents.front());
    e.compte_debit_id.reset();
    e.compte_credit_id.reset();
  }
};

namespace {

using nlohmann::json;

std::string ligne_n(std::size_t n) { return "Ligne " + std::to_string(n) + " : "; }

// The checks of a posted entry, in the order the entry page's users know their messages by.
ResultatModele preparer(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue,
                        EcriturePreparee& e) {
  if (lue.refus) return ResultatModele::refus(*lue.refus);
  e.journal_id = *lue.journal_id;
  e.date = *lue.date;
  std::optional<Exercice> ouvert;
  if (auto r = verifier_date_saisie_autorisee(c, societe_id, e.date, &ouvert); !r.ok) return r;
  e.exercice_id = ouvert->id;
  if (lue.refus_lignes) return ResultatModele::refus(*lue.refus_lignes);
  e.lignes = lue.lignes;
  e.total = lue.total;
  e.numero_piece = lue.numero_piece;
  e.libelle = lue.libelle;

  // Every id is resolved in this société's rows before anything is written: the journal, and
  // the lines' accounts in one statement.
  auto journal_lu = db::charger<Journal>(c, p, e.journal_id);
  std::vector<std::optional<int64_t>> comptes;
  for (const auto& s : e.lignes) comptes.push_back(s.ligne.compte_id);
  const auto comptes_lus = comptes_par_id(c, p, lue.comptes());
  if (auto r = verifier_coherence_tresorerie(c, societe_id, e.journal_id, journal_lu, comptes_lus, comptes); !r.ok)
    return r;
  if (!journal_lu) return ResultatModele::refus("Journal introuvable");
  for (std::size_t i = 0; i < e.lignes.size(); ++i)
    if (!comptes_lus.count(e.lignes[i].ligne.compte_id)) return ResultatModele::refus(ligne_n(i + 1) + "compte introuvable");
  if (lue.refus_documents) return ResultatModele::refus(*lue.refus_documents);
  e.documents = lue.documents;
  std::set<int64_t> docs_vus;
  for (int64_t id : e.documents) {
    if (!docs_vus.insert(id).second) return ResultatModele::refus("Document en double");
    if (!db::charger<Document>(c, p, id)) return ResultatModele::refus("Document introuvable");
  }
  return ResultatModele::reussi();
}

// The entry's links to its documents, in the order given.
std::vector<EcritureDocument> liens_documents(int64_t ecriture_id, const std::vector<int64_t>& docs) {
  std::vector<EcritureDocument> liens;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    EcritureDocument lien;
    lien.ecriture_id = ecriture_id;
    lien.document_id = docs[i];
    lien.ordre = static_cast<int>(i);
    liens.push_back(lien);
  }
  return liens;
}

// The links go with the connection's next exchange (db::Connexion::differer).
void lier_documents(db::Connexion& c, const db::Portee& p, int64_t ecriture_id, const std::vector<int64_t>& docs) {
  auto liens = liens_documents(ecriture_id, docs);
  db::inserer_lot(c, p, liens, false, true);
  for (int64_t id : docs)
    c.differer("UPDATE documents SET statut = 'saisi' WHERE id = ? AND societe_id = ?", {id, *p.societe_id()});
}

bool lettree(const std::optional<std::string>& l) { return l && !l->empty(); }

// Same side and same amount, to the centime.
bool memes_montants(const EcritureLigne& a, const EcritureLigne& b) {
  return a.debit.value_or(Montant{}) == b.debit.value_or(Montant{}) && a.credit.value_or(Montant{}) == b.credit.value_or(Montant{});
}

const char* MSG_IMMO_SUPPRESSION =
    "Cette ligne est liée à une immobilisation (flag IMMO) : elle ne peut pas être supprimée. Retirez le flag (et "
    "donc l'immobilisation) depuis la Consultation des comptes si besoin.";

std::string msg_lettree_suppression(const std::string& code) {
  return "Une ligne lettrée (" + code + ") ne peut pas être supprimée. Délettrez-la d'abord si besoin.";
}

std::string msg_utilisee(const std::string& module) {
  return "Cette écriture est utilisée par " + module + " : elle ne peut pas être supprimée.";
}

bool existe(db::Connexion& c, const std::string& sql, const db::Params& params) {
  return c.premiere(sql, params).has_value();
}

}  // namespace

// ------------------------------------------------------------------ locks

bool est_ecriture_an(const Ecriture& e, const std::optional<std::string>& code_journal) {
  if (!e.numero_piece || e.numero_piece->empty()) return false;
  if (e.numero_piece->rfind("AN-", 0) != 0) return false;
  return code_journal && *code_journal == "AN";
}

bool est_verrouillee(const Ecriture& e, const std::optional<std::string>& code_journal, bool exercice_cloture) {
  return est_ecriture_an(e, code_journal) || exercice_cloture;
}

EtatVerrou etat_verrou(db::Connexion& c, const db::Portee& p, const Ecriture& e) {
  std::optional<std::string> code;
  if (auto j = db::charger<Journal>(c, p, e.journal_id)) code = j->code;
  bool cloture = false;
  if (auto ex = db::charger<Exercice>(c, p, e.exercice_id)) cloture = ex->est_cloture.value_or(false);
  EtatVerrou v;
  v.an = est_ecriture_an(e, code);
  // The row as it is now: the struct may have been read before a validation.
  v.validee = ecriture_validee(c, p, e.id);
  v.verrouillee = v.an || v.validee || cloture;
  if (!v.verrouillee)
    if ((v.periode = refus_mois_verrouille(c, p, e.societe_id, {e.date_ecriture}))) v.verrouillee = true;
  return v;
}

std::string message_verrou(const EtatVerrou& v, bool suppression) {
  if (v.periode) return *v.periode;
  if (v.an)
    return suppression ? "Cette écriture d'À-Nouveaux ne peut pas être supprimée."
                       : "Cette écriture d'À-Nouveaux ne peut pas être modifiée.";
  if (v.validee) return MESSAGE_ECRITURE_VALIDEE;
  return suppression ? "Cette écriture appartient à un exercice clôturé et ne peut plus être supprimée."
                     : "Cette écriture appartient à un exercice clôturé et ne peut plus être modifiée.";
}

// ------------------------------------------------------------------ new entry

namespace {

// What saving an entry writes, itself and through its triggers, and the idempotence key of its
// request: what the other writers of a desktop file may change without moving the référentiel
// that the checks read. A document deleted moves it; its status set by a save does not.
const bool tables_des_saisies_declarees = [] {
  db::declarer_tables_des_saisies({"ecritures", "ecriture_lignes", "ecriture_documents", "documents",
                                   "mouvements_journaliers", "mouvements_mensuels", "mouvements_simples",
                                   "ecritures_journalieres", "historique_ecritures", "cles_idempotence"},
                                  {"documents"});
  return true;
}();

// All the checks of a new entry, on what `c` reads now.
std::optional<std::string> controler(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue,
                                     EcriturePreparee& prep) {
  if (auto r = preparer(c, p, societe_id, lue, prep); !r.ok) return r.message;
  return refus_periode(c, p, societe_id, {prep.date});
}

}  // namespace

EcritureControlee controler_ecriture(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue) {
  EcritureControlee r;
  r.version = c.version_referentiel();
  if (r.version == 0 || c.en_transaction()) return r;
  auto prep = std::make_shared<EcriturePreparee>();
  c.commencer_instantane();
  try {
    r.refus = controler(c, p, societe_id, lue, *prep);
  } catch (...) {
    c.annuler();
    throw;
  }
  c.annuler();  // it only read
  r.lue = true;
  if (!r.refus) r.ecriture = std::move(prep);
  return r;
}

ResultatSaisie enregistrer_ecriture(db::Connexion& c, const db::Portee& p, int64_t societe_id, const json& corps,
                                    std::optional<int64_t> utilisateur_id) {
  return enregistrer_controlee(c, p, societe_id, EcritureControlee{}, lire_ecriture(corps), utilisateur_id);
}

db::detail::Requete appel_enregistrement(db::Connexion& c, const db::Portee& p, const Ecriture& e,
                                        std::vector<EcritureLigne> lignes, std::vector<EcritureDocument> liens) {
  std::vector<Ecriture> ecriture{e};
  InsertionsEnMasse sommes(c, InsertionsEnMasse::Envoi::Fonction);
  sommes.compter(ecriture.front(), lignes);
  return appel_enregistrement_postgresql(c, p, false, ecriture, lignes, liens, sommes);
}

ResultatSaisie enregistrer_controlee(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                     const EcritureControlee& controle, const EcritureLue& lue,
                                     std::optional<int64_t> utilisateur_id) {
  if (controle.lue && controle.refus) return ResultatSaisie::refus(*controle.refus);
  EcriturePreparee relue;
  const EcriturePreparee* controlee = controle.ecriture.get();
  if (!controlee || !c.referentiel_a_la_version(controle.version)) {
    if (auto refus = controler(c, p, societe_id, lue, relue)) return ResultatSaisie::refus(*refus);
    controlee = &relue;
  }
  const EcriturePreparee& prep = *controlee;
  Ecriture e;
  e.societe_id = societe_id;
  prep.appliquer(e);
  e.utilisateur_id = utilisateur_id;
  // On-line the save is one call of the database's function `ecriture_enregistrer`, which goes
  // with the caller's COMMIT in one exchange: its statements are planned once per connection,
  // where sent as text each save parsed and planned them again.
  if (c.dialecte() == db::Dialecte::PostgreSQL) {
    // The key first: it was read ahead with the société's rows.
    e.id = db::reserver_cles(c, Ecriture::table(), 1).front();
    // The société's next save waits for its numbering lock, held to this COMMIT: when another
    // writer was waiting for it already, it is given up once the commit is written, and the
    // answer still waits for the commit's sync (the function decides).
    c.synchro_si_la_base_la_demande();
    auto appel = appel_enregistrement(c, p, e, prep.lignes_de(e.id), liens_documents(e.id, prep.documents));
    auto numero = c.differer(appel.sql, appel.params);
    return {true, "", e.id, numero};
  }
  // One writer at a time on a file: the highest number read is still the highest when the row
  // goes in, which then carries its number instead of being written a second time to get it.
  if (auto n = c.premiere("SELECT COALESCE(" + dernier_numero_sql("?", c.dialecte()) + ", 0) + 1", {societe_id}))
    e.numero = (*n)[0].comme<int64_t>();
  // The creation is one history row for the entry with its lines, where the row triggers would
  // write one for each field of each.
  CreationEnUneRangee historique(c);
  db::inserer_differe(c, p, e);
  // The lines in one statement: the movement trigger then runs once for the entry.
  auto lignes = prep.lignes_de(e.id);
  db::inserer_lot(c, p, lignes, false, true);
  historique.noter(e.id);
  lier_documents(c, p, e.id, prep.documents);
  return {true, "", e.id, nullptr, e.numero};
}

EcritureAGrouper preparer_pour_groupe(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue,
                                      std::optional<int64_t> utilisateur_id) {
  EcritureAGrouper r;
  EcriturePreparee prep;
  if ((r.refus = controler(c, p, societe_id, lue, prep))) return r;
  Ecriture& e = r.saisie.ecriture;
  e.societe_id = societe_id;
  prep.appliquer(e);
  e.utilisateur_id = utilisateur_id;
  // The key was read ahead with the société's rows.
  e.id = db::reserver_cles(c, Ecriture::table(), 1).front();
  r.saisie.lignes = prep.lignes_de(e.id);
  r.saisie.liens = liens_documents(e.id, prep.documents);
  return r;
}

void anticiper_enregistrement(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue) {
  db::anticiper_charger<Societe>(c, db::Portee::societe(societe_id), societe_id);
  if (lue.date) {
    anticiper_exercice_pour_date(c, societe_id, *lue.date);
    anticiper_mois_verrouille(c, societe_id, *lue.date);
  }
  if (lue.journal_id) db::anticiper_charger<Journal>(c, p, *lue.journal_id);
  const auto comptes = lue.comptes();
  anticiper_comptes_par_id(c, p, comptes);
  anticiper_journaux_des_comptes(c, societe_id, comptes);
  for (int64_t id : std::set<int64_t>(lue.documents.begin(), lue.documents.end())) db::anticiper_charger<Document>(c, p, id);
  db::anticiper_cles(c, Ecriture::table(), 1);
}

// ------------------------------------------------------------------ rewrite

ResultatSaisie modifier_ecriture(db::Connexion& c, const db::Portee& p, const Ecriture& demandee, const json& corps) {
  // The first write takes the entry's row: a second modification (or a deletion) of the same
  // entry waits until this one has committed, then reads the entry and its lines as they are
  // now. Without it each would replace the lines it had read, and the entry keep both sets.
  if (c.executer("UPDATE ecritures SET updated_at = ? WHERE id = ? AND societe_id = ?",
                 {maintenant_utc(), demandee.id, demandee.societe_id}) == 0)
    return ResultatSaisie::refus("Écriture introuvable");
  const Ecriture e = *db::charger<Ecriture>(c, p, demandee.id);
  auto verrou = etat_verrou(c, p, e);
  if (verrou.validee) throw EcritureValideeError(e.id);
  if (verrou.verrouillee) return ResultatSaisie::refus(message_verrou(verrou, false));
  EcriturePreparee prep;
  if (auto r = preparer(c, p, e.societe_id, lire_ecriture(corps), prep); !r.ok) return ResultatSaisie::refus(r.message);
  // Moved to another month, the entry would enter that month too; moved to another day, it would
  // come in as a new one (a draft an older file kept before its validated entries may stay there).
  if (auto refus = prep.date == e.date_ecriture ? refus_mois_verrouille(c, p, e.societe_id, {prep.date})
                                                : refus_periode(c, p, e.societe_id, {prep.date}))
    return ResultatSaisie::refus(*refus);

  auto anciennes = lignes_de_ecriture(c, p, e.id);
  // Each existing line is designated by the first submitted line that carries its id.
  std::map<int64_t, std::size_t> designee;  // existing line id → index in prep.lignes
  for (std::size_t i = 0; i < prep.lignes.size(); ++i) {
    auto& s = prep.lignes[i];
    if (!s.id_designe) continue;
    bool connue = std::any_of(anciennes.begin(), anciennes.end(), [&](const auto& a) { return a.id == *s.id_designe; });
    if (!connue || designee.count(*s.id_designe)) {
      s.id_designe.reset();
      continue;
    }
    designee[*s.id_designe] = i;
  }
  // A lettered line may be neither removed nor changed in account, side or amount.
  for (const auto& a : anciennes)
    if (lettree(a.lettrage) && !designee.count(a.id)) return ResultatSaisie::refus(msg_lettree_suppression(*a.lettrage));
  for (const auto& a : anciennes) {
    auto it = designee.find(a.id);
    if (!lettree(a.lettrage) || it == designee.end()) continue;
    const auto& n = prep.lignes[it->second].ligne;
    if (n.compte_id != a.compte_id)
      return ResultatSaisie::refus("Cette ligne est lettrée (" + *a.lettrage +
                                   ") : le compte ne peut pas être modifié. Délettrez-la d'abord si besoin.");
    if (!memes_montants(n, a))
      return ResultatSaisie::refus("Cette ligne est lettrée (" + *a.lettrage +
                                   ") : le montant ne peut pas être modifié. Délettrez-la d'abord si besoin.");
  }
  // The line tied to a fixed asset: the first line on the flagged account.
  if (e.flag_type && *e.flag_type == "IMMO" && e.flag_compte_id) {
    auto f = std::find_if(anciennes.begin(), anciennes.end(), [&](const auto& a) { return a.compte_id == *e.flag_compte_id; });
    if (f != anciennes.end()) {
      auto it = designee.find(f->id);
      if (it == designee.end()) return ResultatSaisie::refus(MSG_IMMO_SUPPRESSION);
      const auto& n = prep.lignes[it->second].ligne;
      const char* suite = " Retirez le flag (et donc l'immobilisation) depuis la Consultation des comptes si besoin.";
      if (n.compte_id != f->compte_id)
        return ResultatSaisie::refus(
            std::string("Cette ligne est liée à une immobilisation (flag IMMO) : le COMPTE ne peut pas être modifié.") + suite);
      if (!memes_montants(n, *f))
        return ResultatSaisie::refus(
            std::string("Cette ligne est liée à une immobilisation (flag IMMO) : le MONTANT ne peut pas être modifié.") + suite);
    }
  }
  // A line that a bank pointing ticks cannot vanish.
  for (const auto& a : anciennes)
    if (!designee.count(a.id) &&
        existe(c, "SELECT 1 FROM pointage_lignes WHERE ligne_id = ? AND societe_id = ?", {a.id, e.societe_id}))
      return ResultatSaisie::refus(msg_utilisee("le rapprochement bancaire"));

  std::vector<int64_t> anciens_docs;
  for (const auto& d : documents_associes(c, p, e)) anciens_docs.push_back(d.id);

  Ecriture maj = e;
  prep.appliquer(maj);
  maj.updated_at = maintenant_utc();
  db::mettre_a_jour(c, p, maj);

  // Removed lines: what was attached or said on them passes to the entry; then they go.
  for (const auto& a : anciennes) {
    if (designee.count(a.id)) continue;
    db::Params ps{e.id, a.id, e.societe_id};
    c.executer("UPDATE ligne_pieces_jointes SET ligne_id = NULL, ecriture_id = ? WHERE ligne_id = ? AND societe_id = ?", ps);
    c.executer("UPDATE ligne_commentaires SET ligne_id = NULL, ecriture_id = ? WHERE ligne_id = ? AND societe_id = ?", ps);
    c.executer("UPDATE declaration_ligne_valeurs SET ligne_id = NULL WHERE ligne_id = ? AND societe_id = ?",
               {a.id, e.societe_id});
    db::supprimer<EcritureLigne>(c, p, a.id);
  }
  // Kept lines are rewritten in place (same id: their attachments, comments and pointings stay);
  // only their lettering code survives from the old values.
  for (auto& s : prep.lignes) {
    s.ligne.ecriture_id = e.id;
    if (s.id_designe) {
      auto a = std::find_if(anciennes.begin(), anciennes.end(), [&](const auto& x) { return x.id == *s.id_designe; });
      s.ligne.id = a->id;
      s.ligne.societe_id = a->societe_id;
      s.ligne.lettrage = a->lettrage;
      s.ligne.created_at = a->created_at;
      db::mettre_a_jour(c, p, s.ligne);
    } else {
      db::inserer(c, p, s.ligne);
    }
  }
  c.executer("DELETE FROM ecriture_documents WHERE ecriture_id = ? AND societe_id = ?", {e.id, e.societe_id});
  lier_documents(c, p, e.id, prep.documents);
  std::vector<int64_t> rendus;
  for (int64_t id : anciens_docs)
    if (std::find(prep.documents.begin(), prep.documents.end(), id) == prep.documents.end()) rendus.push_back(id);
  liberer_documents(c, p, rendus);
  return {true, "", e.id};
}

// ------------------------------------------------------------------ deletion

ResultatModele verifier_suppression(db::Connexion& c, const db::Portee& p, const Ecriture& e) {
  if (lettree(e.lettrage)) return ResultatModele::refus(msg_lettree_suppression(*e.lettrage));
  for (const auto& l : lignes_de_ecriture(c, p, e.id))
    if (lettree(l.lettrage)) return ResultatModele::refus(msg_lettree_suppression(*l.lettrage));
  if (e.flag_type && *e.flag_type == "IMMO") return ResultatModele::refus(MSG_IMMO_SUPPRESSION);
  db::Params ps{e.id, e.societe_id};
  const std::string lignes = "(SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND societe_id = ?)";
  if (existe(c, "SELECT 1 FROM pointage_lignes WHERE ecriture_id = ? AND societe_id = ?", ps) ||
      existe(c, "SELECT 1 FROM pointage_lignes WHERE ligne_id IN " + lignes, ps))
    return ResultatModele::refus(msg_utilisee("le rapprochement bancaire"));
  if (existe(c, "SELECT 1 FROM bulletins_paie WHERE ecriture_id = ? AND societe_id = ?", ps) ||
      existe(c, "SELECT 1 FROM avances_salaries WHERE ecriture_id = ? AND societe_id = ?", ps))
    return ResultatModele::refus(msg_utilisee("la paie"));
  if (existe(c, "SELECT 1 FROM immobilisations WHERE ecriture_sortie_id = ? AND societe_id = ?", ps))
    return ResultatModele::refus(msg_utilisee("les immobilisations"));
  if (existe(c,
             "SELECT 1 FROM regularisations_fin WHERE (ecriture_od_id = ? OR ecriture_extourne_id = ? OR "
             "source_flag_ecriture_id = ?) AND societe_id = ?",
             {e.id, e.id, e.id, e.societe_id}))
    return ResultatModele::refus(msg_utilisee("les régularisations de fin d'exercice"));
  return ResultatModele::reussi();
}

void supprimer_ecriture_saisie(db::Connexion& c, const db::Portee& p, const Ecriture& e) {
  std::vector<int64_t> docs;
  for (const auto& d : documents_associes(c, p, e)) docs.push_back(d.id);
  supprimer_ecriture(c, p, e.id);
  liberer_documents(c, p, docs);
}

void liberer_documents(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids) {
  int64_t sid = *p.societe_id();
  for (int64_t id : ids) {
    bool lie = existe(c, "SELECT 1 FROM ecritures WHERE document_id = ? AND societe_id = ?", {id, sid}) ||
               existe(c, "SELECT 1 FROM ecriture_documents WHERE document_id = ? AND societe_id = ?", {id, sid});
    if (!lie) c.executer("UPDATE documents SET statut = 'en_attente' WHERE id = ? AND societe_id = ?", {id, sid});
  }
}

}  // namespace sorvane::saisie
