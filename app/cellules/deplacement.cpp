#include "app/cellules/deplacement.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "app/bascule/import_en_ligne.hpp"
#include "app/cadre/application.hpp"
#include "app/cellules/annuaire.hpp"
#include "app/cellules/copie_directe.hpp"
#include "app/cellules/reponses.hpp"
#include "app/cellules/sante.hpp"
#include "app/cellules/rattrapage.hpp"
#include "app/db/connexion.hpp"
#include "app/db/reglages.hpp"
#include "app/db/sql.hpp"
#include "app/db/tache_reguliere.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/societe.hpp"
#include "app/securite/comptes.hpp"
#include "app/socle/journal.hpp"


namespace sorvane::cellules {

namespace {

const char* const LOGGER = "sorvane.cellules";
// The move's own lock, in the directory (second key: the cabinet), held by the command.
constexpr int CLE_DEPLACEMENT = 7207202;
// The writers' lock of a cabinet, in its cell's database (second key: the cabinet).
constexpr int CLE_ECRITURES = 7207203;

constexpr const char* COPIE = "copie";
// The copy on the target with its ids kept there: from here a move cut short is resumed.
constexpr const char* RATTRAPAGE = "rattrapage";
constexpr const char* LECTURE_SEULE = "lecture_seule";
constexpr const char* IMPORTE = "importe";
constexpr const char* BASCULE = "bascule";

struct Deplacement {
  int64_t cabinet = 0;
  std::string source, cible, etape;
};

std::optional<Deplacement> deplacement_de(db::Connexion& annuaire, int64_t cabinet) {
  auto l = annuaire.premiere("SELECT source, cible, etape FROM deplacements_cabinets WHERE cabinet_id = ?", {cabinet});
  if (!l) return std::nullopt;
  return Deplacement{cabinet, l->get<std::string>(0), l->get<std::string>(1), l->get<std::string>(2)};
}

// The move's lock of `cabinet`, held by a transaction left open on `c` (a connection kept for it
// alone) until the object goes: the server drops it with the process that holds it.
class VerrouDeplacement {
 public:
  VerrouDeplacement(db::Connexion& c, int64_t cabinet) : c_(c), cabinet_(cabinet) {
    c_.commencer();
    try {
      tenu_ = c_.scalaire<int64_t>("SELECT CASE WHEN pg_try_advisory_xact_lock(CAST(? AS integer), CAST(? AS integer)) "
                                   "THEN 1 ELSE 0 END",
                                   {CLE_DEPLACEMENT, cabinet}) == 1;
    } catch (...) {
      c_.annuler();
      throw;
    }
    if (!tenu_) c_.annuler();
  }
  ~VerrouDeplacement() {
    if (!tenu_) return;
    try {
      c_.annuler();
    } catch (...) {
      // The connection is lost, and the lock with it.
    }
  }
  VerrouDeplacement(const VerrouDeplacement&) = delete;
  VerrouDeplacement& operator=(const VerrouDeplacement&) = delete;
  bool tenu() const { return tenu_; }
  // Whether its connection still holds it (one lost with a restarted directory no longer keeps
  // the recovery of other processes away). Throws when the connection is gone.
  bool encore_tenu() {
    return tenu_ && c_.scalaire<int64_t>("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                                         "pid = pg_backend_pid() AND classid = CAST(? AS oid) AND objid = CAST(? AS oid)",
                                         {CLE_DEPLACEMENT, cabinet_}) == 1;
  }

 private:
  db::Connexion& c_;
  int64_t cabinet_;
  bool tenu_ = false;
};

// The target cell's database, by the address the operator wrote in the directory.
std::string url_base_de(Annuaire& annuaire, const std::string& cellule) {
  auto c = annuaire.cellule_nommee(cellule);
  if (!c) throw std::runtime_error("La cellule « " + cellule + " » est inconnue de l'annuaire.");
  if (c->url_base.empty())
    throw std::runtime_error("La cellule « " + cellule +
                             " » n'a pas d'adresse de base dans l'annuaire (colonne url_base de la table cellules).");
  return c->url_base;
}

using copie_directe::secondes;

// Rows a transaction of a copy's removal deletes at most: a few milliseconds of work, whose locks
// (the copy's own rows) nobody else wants.
constexpr int64_t TRANCHE = 2000;
// How long a statement of a copy's removal waits for a lock before it gives up (the removal is
// tried again by the next recovery, 20 s later): it never sits in a lock's queue, where the saves
// of the cell's other cabinets asking for the same lock would queue behind it.
constexpr const char* ATTENTE_VERROU = "200ms";

// The connection of a copy's removal: its statements wait for no lock longer than ATTENTE_VERROU,
// until the object goes.
class SansFileDAttente {
 public:
  explicit SansFileDAttente(db::Connexion& c) : c_(c) { c_.executer(std::string("SET lock_timeout = '") + ATTENTE_VERROU + "'"); }
  ~SansFileDAttente() {
    try {
      c_.executer("RESET lock_timeout");
    } catch (...) {
      // The connection is lost, and its setting with it.
    }
  }
  SansFileDAttente(const SansFileDAttente&) = delete;
  SansFileDAttente& operator=(const SansFileDAttente&) = delete;

 private:
  db::Connexion& c_;
};

// The cabinet's copy on a cell's database (administrator connection), removed when present: its
// sociétés' rows first in slices (each a short transaction, the progress in the log; the entries
// with their lines, from where the last slice stopped, their summaries left as they are), then the
// rest, those summaries among it, and the cabinet's row, last, in one transaction. Nobody writes
// a copy being removed, nor reads it: the source's is marked as being moved and the directory
// names the target (or, undone, the target's is not the directory's). The removal yields to
// the cell's writers: after each slice it rests as long as the slice took, so that it takes at
// most half of one connection's time, and it waits in no lock's queue (SansFileDAttente).
// `dire(texte)`: its progress, for whoever follows the move (the directory's row).
void supprimer_copie_une_fois(db::Base& base, int64_t cabinet, const std::function<void(const std::string&)>& dire) {
  auto c = base.emprunter();
  SansFileDAttente sans_attente(*c);
  {
    std::vector<int64_t> societes;
    for (const auto& l : c->lignes("SELECT id FROM societes_registry WHERE cabinet_id = ? ORDER BY id", {cabinet}))
      societes.push_back(l.get<int64_t>(0));
    int64_t total = 0, annonce = 0;
    auto tranche_depuis = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration au_repos{};
    for (std::size_t i = 0; i < societes.size(); ++i) {
      c->definir_contexte(db::ContexteLocataire{cabinet, societes[i]});
      int64_t avant = total;
      alleger_societe(*c, societes[i], TRANCHE, [&](const std::string& table, int64_t n) {
        const auto travail = std::chrono::steady_clock::now() - tranche_depuis;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(travail, std::chrono::seconds(2)));
        au_repos += std::min<std::chrono::steady_clock::duration>(travail, std::chrono::seconds(2));
        tranche_depuis = std::chrono::steady_clock::now();
        total = avant + n;
        if (total - annonce < 50 * TRANCHE) return;
        annonce = total;
        const std::string ou = std::to_string(total) + " ligne(s) supprimée(s), société " + std::to_string(i + 1) +
                               " sur " + std::to_string(societes.size()) + " (table " + table + ")";
        journal::info(LOGGER, "Suppression de la copie du cabinet " + std::to_string(cabinet) + " : " + ou + ".");
        dire(ou);
      });
    }
    c->definir_contexte(std::nullopt);
    if (total > 0)
      journal::info(LOGGER, "Suppression de la copie du cabinet " + std::to_string(cabinet) + " : " +
                                std::to_string(total) + " ligne(s) supprimée(s) par tranches de " +
                                std::to_string(TRANCHE) + " (" + secondes(au_repos) +
                                " s de pause entre elles) ; le reste en une fois.");
  }
  c->commencer();
  try {
    if (c->scalaire<int64_t>("SELECT COUNT(*) FROM cabinets WHERE id = ?", {cabinet}) > 0)
      import_en_ligne::supprimer_cabinet_entier(*c, cabinet);
    // The keys of its requests answered here: no request of the cabinet is answered here again.
    c->executer("DELETE FROM cles_idempotence WHERE cabinet_id = ?", {cabinet});
    c->definir_contexte(std::nullopt);
    c->valider();
  } catch (...) {
    c->annuler();
    c->definir_contexte(std::nullopt);
    throw;
  }
}

// A removal that found a lock held (SansFileDAttente) rests a second and goes on, for 10 minutes at
// most (then the next recovery tries again), holding the move's lock: whoever asks is told it is
// under way, and by whom.
constexpr auto ATTENTE_VERROUS_MAX = std::chrono::minutes(10);

void supprimer_copie_si_presente(db::Base& base, int64_t cabinet,
                                 const std::function<void(const std::string&)>& dire = [](const std::string&) {}) {
  const auto fin = std::chrono::steady_clock::now() + ATTENTE_VERROUS_MAX;
  for (int essai = 1;; ++essai) {
    try {
      return supprimer_copie_une_fois(base, cabinet, dire);
    } catch (const db::ErreurBase& e) {
      // 55P03: lock_timeout; anything else is the recovery's failure.
      if (e.code != "55P03" || std::chrono::steady_clock::now() > fin) throw;
      if (essai == 1 || essai % 30 == 0) {
        journal::info(LOGGER, "Suppression de la copie du cabinet " + std::to_string(cabinet) +
                                  " : un verrou est tenu par un autre travail, nouvel essai chaque seconde (" + e.what() + ").");
        dire("en attente d'un verrou tenu par un autre travail de la cellule, essai " + std::to_string(essai));
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

// The keys of the cabinet's requests (all, or those of `seules`), with their answers, copied from
// the source to the target (again when there: its answer may have come since): a request sent
// again with its key after the move is not run again, and is answered as before, every id its
// answer names (a JSON answer's fields, a redirect's société) under the id that row has on the
// target (reponses.hpp). An answer naming an id that cannot be told goes without it: the request
// sent again is answered « déjà enregistrée », never with another row's id. A key goes to its
// user's new id. Returns how many keys were written, and how many of them without their answer.
std::pair<int64_t, int64_t> copier_cles_de_demande(db::Connexion& source, db::Connexion& cible, int64_t cabinet,
                                                   const std::vector<int64_t>* seules = nullptr) {
  std::string sql = "SELECT cle, utilisateur_id, route, empreinte, origine, reference, statut, location, nature, corps, "
                    "cree_le, id FROM cles_idempotence WHERE cabinet_id = ? AND id > ?";
  std::string liste;
  if (seules) {
    liste = "{";
    for (std::size_t i = 0; i < seules->size(); ++i) liste += (i ? "," : "") + std::to_string((*seules)[i]);
    liste += "}";
    sql += " AND id = ANY(CAST(? AS bigint[]))";
  }
  // The cabinet's sociétés, which a redirect names; the other ids read for each batch of keys.
  import_en_ligne::Correspondances societes;
  rattrapage::lire_correspondances(cible, cabinet, "societes_registry", std::nullopt, societes);
  constexpr int64_t PAR_LOT = 2000;
  int64_t n = 0, sans_reponse = 0;
  for (int64_t apres = std::numeric_limits<int64_t>::min();;) {
    db::Params p{cabinet, apres};
    if (seules) p.push_back(liste);
    p.push_back(PAR_LOT);
    const auto lot = source.lignes(sql + " ORDER BY id LIMIT ?", p);
    if (lot.empty()) break;
    apres = lot.back().get<int64_t>(11);
    std::map<std::string, std::set<int64_t>> besoins;
    for (const auto& l : lot) {
      besoins["utilisateurs"].insert(l.get<int64_t>(1));
      if (!l[6].est_nul() && l.get<std::optional<std::string>>(8) == std::optional<std::string>("json"))
        if (auto texte = l.get<std::optional<std::string>>(9)) reponses::ids_nommes(*texte, reponses::noms_des_references(), besoins);
    }
    import_en_ligne::Correspondances ids = societes;
    for (const auto& [table, anciennes] : besoins) rattrapage::lire_correspondances(cible, cabinet, table, anciennes, ids);
    const auto& comptes = ids["utilisateurs"];
    for (const auto& l : lot) {
      auto compte = comptes.find(l.get<int64_t>(1));
      if (compte == comptes.end()) continue;  // an account removed since: nobody sends its keys again
      db::Valeur location = l[7], nature = l[8], corps = l[9];
      if (!l[6].est_nul()) {
        bool lisible = true;
        if (auto texte = l.get<std::optional<std::string>>(7)) {
          auto a = reponses::adresse_sur_la_cible(*texte, ids);
          lisible = a.has_value();
          if (a) location = db::Valeur(*a);
        }
        if (lisible && l.get<std::optional<std::string>>(8) == std::optional<std::string>("json"))
          if (auto texte = l.get<std::optional<std::string>>(9)) {
            auto j = reponses::json_sur_la_cible(*texte, reponses::noms_des_references(), ids);
            lisible = j.has_value();
            if (j) corps = db::Valeur(*j);
          }
        if (!lisible) {
          // Its status kept, its answer not: answered as a known request whose answer is lost.
          location = db::Valeur(), nature = db::Valeur(std::string("autre")), corps = db::Valeur();
          ++sans_reponse;
        }
      }
      n += cible.executer("INSERT INTO cles_idempotence (cle, utilisateur_id, cabinet_id, route, empreinte, origine, "
                          "reference, statut, location, nature, corps, cree_le) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                          "ON CONFLICT (cle, utilisateur_id, cabinet_id) DO UPDATE SET route = EXCLUDED.route, "
                          "empreinte = EXCLUDED.empreinte, origine = EXCLUDED.origine, reference = EXCLUDED.reference, "
                          "statut = EXCLUDED.statut, location = EXCLUDED.location, nature = EXCLUDED.nature, "
                          "corps = EXCLUDED.corps, cree_le = EXCLUDED.cree_le",
                          {l[0], compte->second, cabinet, l[2], l[3], l[4], l[5], l[6], location, nature, corps, l[10]});
    }
  }
  return {n, sans_reponse};
}

// Marks or unmarks the cabinet on the source, under the writers' lock taken alone: the mark
// waits for the writes under way, and every later one reads it.
void marquer(db::Base& source, int64_t cabinet, bool oui) {
  auto c = source.emprunter();
  db::dans_une_transaction(*c, [&] {
    c->scalaire("SELECT pg_advisory_xact_lock(CAST(? AS integer), CAST(? AS integer))", {CLE_ECRITURES, cabinet});
    if (oui) {
      if (c->executer("UPDATE cabinets SET desactive_motif = ? WHERE id = ? AND desactive_le IS NULL",
                      {std::string(MOTIF_DEPLACEMENT), cabinet}) != 1)
        throw std::runtime_error("Le cabinet " + std::to_string(cabinet) + " n'est pas actif sur cette cellule.");
    } else {
      c->executer("UPDATE cabinets SET desactive_motif = NULL WHERE id = ? AND desactive_motif = ?",
                  {cabinet, std::string(MOTIF_DEPLACEMENT)});
    }
    return true;
  });
}

void noter_etape(db::Base& annuaire, int64_t cabinet, const std::string& etape) {
  annuaire.emprunter()->executer("UPDATE deplacements_cabinets SET etape = ? WHERE cabinet_id = ?", {etape, cabinet});
}

// Writes are paused for the last catch-up once fewer changes than this wait, or once that many
// rounds in a row left the backlog no smaller.
constexpr int64_t RESTE_POUR_LA_PAUSE = 2000;
constexpr int TOURS_SANS_PROGRES = 5;
// Rounds of the last catch-up, writes refused, that may find changes come since the one before.
constexpr int TOURS_EN_LECTURE_SEULE = 10;

}  // namespace

void rattraper_et_basculer(SorvaneApp& app, int64_t cabinet, const std::string& cible, db::Base& source_admin,
                           db::Base& base_cible, const std::function<bool()>& verrou_tenu, std::ostream& sortie,
                           std::chrono::steady_clock::time_point debut);
copie_directe::Bilan copier_et_basculer(SorvaneApp& app, int64_t cabinet, const std::string& cible, db::Base& source_admin,
                                        db::Base& base_cible, const std::function<bool()>& verrou_tenu,
                                        std::ostream& sortie, std::chrono::steady_clock::time_point debut);

namespace {

std::shared_ptr<db::Base> base_de_la_cible(Annuaire& annuaire, const std::string& cible) {
  auto b = db::Base::ouvrir(url_base_de(annuaire, cible));
  db::regler(*b, db::ReglagesPool{.reglages = {{"search_path", base_centrale::SCHEMA}}});
  return b;
}

// Ends an interrupted move (the caller holds its lock, `verrou_tenu` says whether it still does):
// one whose copy was done (its ids kept on the target) is resumed from its catch-up, unless
// `reprise` is false; one cut short before, or whose resumption fails, is undone; one after the
// switch is finished. Returns what it did, in French.
std::string reprendre(SorvaneApp& app, const Deplacement& d, const std::function<bool()>& verrou_tenu,
                      bool reprise = true) {
  auto& annuaire = *app.annuaire;
  auto source = base_centrale::base_admin(app);
  // What it does, in the directory's row, for whoever asks (deja_en_cours); lost with the directory
  // for a while, it is said again at the next step.
  const auto dire = [&](const std::string& quoi) {
    try {
      annuaire.base().emprunter()->executer("UPDATE deplacements_cabinets SET travail = ? WHERE cabinet_id = ?",
                                            {quoi, d.cabinet});
    } catch (const std::exception& e) {
      journal::warning(LOGGER, std::string("Avancement du déplacement non noté dans l'annuaire : ") + e.what());
    }
  };
  std::string fait;
  // Killed during its copy, its steps done kept on the target and its cabinet still followed: the
  // copy goes on from the first step not done.
  if (reprise && d.etape == COPIE &&
      annuaire.cellule_du_cabinet_sans_cache(d.cabinet) == std::optional<std::string>(d.source)) {
    auto cible = base_de_la_cible(annuaire, d.cible);
    if (copie_directe::entamee(*cible, d.cabinet) && rattrapage::suivi(*source, d.cabinet)) {
      dire("reprend la copie interrompue du déplacement, ses étapes faites gardées : copie, rattrapage, lecture seule, "
           "comparaison et bascule");
      std::ostringstream sortie;
      copie_directe::Bilan bilan;
      try {
        bilan = copier_et_basculer(app, d.cabinet, d.cible, *source, *cible, verrou_tenu, sortie,
                                   std::chrono::steady_clock::now());
      } catch (const std::exception& e) {
        journal::warning(LOGGER, "Reprise de la copie du cabinet " + std::to_string(d.cabinet) + " en échec : " + e.what() +
                                     "\n" + sortie.str());
        return reprendre(app, d, verrou_tenu, false);
      }
      const std::string repris = "Déplacement du cabinet " + std::to_string(d.cabinet) + " vers " + d.cible +
                                 " repris pendant sa copie, à l'étape « " +
                                 (bilan.reprise.empty() ? std::string("fin") : bilan.reprise) + " »" +
                                 (bilan.tranches_faites ? " (" + std::to_string(bilan.tranches_faites) +
                                                              " tranche(s) de cette table déjà copiée(s))"
                                                        : std::string()) +
                                 ", sans recopier les étapes faites";
      journal::info(LOGGER, repris + " :\n" + sortie.str());
      return repris + " : " + reprendre(app, {d.cabinet, d.source, d.cible, BASCULE}, verrou_tenu, false);
    }
  }
  if (reprise && d.etape != COPIE && d.etape != BASCULE &&
      annuaire.cellule_du_cabinet_sans_cache(d.cabinet) == std::optional<std::string>(d.source)) {
    auto cible = base_de_la_cible(annuaire, d.cible);
    if (rattrapage::correspondances_gardees(*cible, d.cabinet)) {
      dire("reprend le déplacement où il s'est arrêté (étape « " + d.etape + " », sa copie gardée) : rattrapage, "
           "lecture seule, comparaison et bascule");
      std::ostringstream sortie;
      try {
        rattraper_et_basculer(app, d.cabinet, d.cible, *source, *cible, verrou_tenu, sortie,
                              std::chrono::steady_clock::now());
      } catch (const std::exception& e) {
        journal::warning(LOGGER, "Reprise du déplacement du cabinet " + std::to_string(d.cabinet) + " en échec : " +
                                     e.what() + "\n" + sortie.str());
        return reprendre(app, d, verrou_tenu, false);
      }
      const std::string repris = "Déplacement du cabinet " + std::to_string(d.cabinet) + " vers " + d.cible +
                                 " repris où il s'était arrêté (étape « " + d.etape + " »), sans recopier";
      journal::info(LOGGER, repris + " :\n" + sortie.str());
      journal::info(LOGGER, repris + ".");
      return repris + " : " + reprendre(app, {d.cabinet, d.source, d.cible, BASCULE}, verrou_tenu, false);
    }
  }
  if (d.etape == BASCULE) {
    const std::string quoi = "achève le déplacement : suppression de la copie de la cellule " + d.source;
    dire(quoi);
    rattrapage::ne_plus_suivre(*source, d.cabinet);
    try {
      rattrapage::oublier_correspondances(*base_de_la_cible(annuaire, d.cible), d.cabinet);
    } catch (const std::exception& e) {
      journal::warning(LOGGER, std::string("Identifiants du déplacement laissés sur la cible : ") + e.what());
    }
    supprimer_copie_si_presente(*source, d.cabinet, [&](const std::string& ou) { dire(quoi + ", " + ou); });
    fait = "Déplacement du cabinet " + std::to_string(d.cabinet) + " vers " + d.cible + " achevé : copie de la cellule " +
           d.source + " supprimée.";
  } else {
    // A switch whose answer was lost may have committed: the directory's word decides.
    if (annuaire.cellule_du_cabinet_sans_cache(d.cabinet) == d.cible)
      return reprendre(app, {d.cabinet, d.source, d.cible, BASCULE}, verrou_tenu, false);
    // The directory still puts the cabinet here, and hands its id to no other cabinet: a copy
    // of that id on the target is this move's.
    // Writable again first: the target's copy, which nobody reads, may take a while to go.
    const std::string quoi = "annule le déplacement : le cabinet de nouveau modifiable sur " + d.source +
                             ", suppression de sa copie sur " + d.cible;
    dire(quoi);
    marquer(*source, d.cabinet, false);
    rattrapage::ne_plus_suivre(*source, d.cabinet);
    auto cible = base_de_la_cible(annuaire, d.cible);
    supprimer_copie_si_presente(*cible, d.cabinet, [&](const std::string& ou) { dire(quoi + ", " + ou); });
    rattrapage::oublier_correspondances(*cible, d.cabinet);
    fait = "Déplacement du cabinet " + std::to_string(d.cabinet) + " vers " + d.cible +
           " annulé : le cabinet reste sur la cellule " + d.source + ", de nouveau modifiable ; sa copie sur " + d.cible +
           " supprimée.";
  }
  annuaire.base().emprunter()->executer("DELETE FROM deplacements_cabinets WHERE cabinet_id = ?", {d.cabinet});
  journal::info(LOGGER, fait);
  return fait;
}

// Per société (in the order of their ids), its name and its trial balance: per account number,
// the debit and credit totals in centimes.
using Balance = std::map<std::string, std::pair<int64_t, int64_t>>;
std::vector<std::pair<std::string, Balance>> balances(db::Connexion& c, int64_t cabinet) {
  std::vector<std::pair<std::string, Balance>> r;
  for (const auto& s : c.lignes("SELECT id, nom_affichage FROM societes_registry WHERE cabinet_id = ? ORDER BY id", {cabinet})) {
    Balance b;
    for (const auto& l : c.lignes("SELECT co.numero, COALESCE(SUM(l.debit), 0), COALESCE(SUM(l.credit), 0) "
                                  "FROM ecriture_lignes l JOIN comptes co ON co.id = l.compte_id "
                                  "WHERE l.societe_id = ? GROUP BY co.numero",
                                  {s.get<int64_t>(0)}))
      b[l.get<std::string>(0)] = {l.get<int64_t>(1), l.get<int64_t>(2)};
    r.emplace_back(s.get<std::string>(1), std::move(b));
  }
  return r;
}

// The first difference between the two copies' balances; empty when they match.
std::string ecart(const std::vector<std::pair<std::string, Balance>>& a, const std::vector<std::pair<std::string, Balance>>& b) {
  if (a.size() != b.size())
    return std::to_string(a.size()) + " société(s) sur la source, " + std::to_string(b.size()) + " sur la cible";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first) return "sociétés « " + a[i].first + " » et « " + b[i].first + " »";
    if (a[i].second != b[i].second) return "balance de la société « " + a[i].first + " »";
  }
  return {};
}

}  // namespace

bool en_deplacement(const Cabinet& cabinet) {
  return !cabinet.desactive_le && cabinet.desactive_motif && *cabinet.desactive_motif == MOTIF_DEPLACEMENT;
}

std::function<void(db::Connexion&)> garde_du_cabinet(int64_t cabinet_id) {
  auto refusee = std::make_shared<bool>(false);
  return [cabinet_id, refusee](db::Connexion& c) {
    // Refused once: what the request writes after (its session) is none of the cabinet's books.
    if (*refusee) return;
    // The lock, then the cabinet's state read by a statement of its own (a snapshot taken once the
    // lock is held: a move that marked the cabinet before giving its lock up is seen), both in the
    // exchange that sends what the transaction still owes.
    c.differer("SELECT pg_advisory_xact_lock_shared(CAST(? AS integer), CAST(? AS integer))", {CLE_ECRITURES, cabinet_id});
    if (c.scalaire<int64_t>("SELECT COUNT(*) FROM cabinets WHERE id = ? AND desactive_motif = ?",
                            {cabinet_id, std::string(MOTIF_DEPLACEMENT)}) > 0) {
      *refusee = true;
      throw CabinetEnDeplacement();
    }
  };
}

std::string sans_mot_de_passe(const std::string& url) {
  const auto schema = url.find("://");
  const auto arobase = url.rfind('@');
  if (schema == std::string::npos || arobase == std::string::npos || arobase < schema) return url;
  const auto deux_points = url.find(':', schema + 3);
  if (deux_points == std::string::npos || deux_points > arobase) return url;
  return url.substr(0, deux_points + 1) + "***" + url.substr(arobase);
}

// What a cell's database needs for the moves out of it: the change log installed (once; a
// process that finds it only reads the catalogs). Whether it is there; a failure is logged.
bool preparer_la_cellule(SorvaneApp& app) {
  try {
    rattrapage::installer(*base_centrale::base_admin(app));
    return true;
  } catch (const std::exception& e) {
    journal::warning(LOGGER, std::string("Journal des changements des déplacements non installé, nouvel essai dans 20 s : ") +
                                 e.what());
    return false;
  }
}

void demarrer_avec_l_annuaire(SorvaneApp& app, const std::string& url_publique,
                              const std::vector<std::string>& commande) {
  auto& annuaire = *app.annuaire;
  // The move command needs the directory, and recovers its cabinet's dead move itself, saying so.
  for (const auto& a : commande)
    if (a == "--deplacer-cabinet") return annuaire.preparer(url_publique);
  annuaire.rejoindre(url_publique, nullptr);
  // The directory told, every second, that this cell's database answers its health check: a
  // sign-up is drawn only to cells alive (Annuaire::cellule_pour_inscription).
  app.taches_regulieres.push_back(std::make_unique<db::TacheReguliere>(
      "cellule-en-vie", std::chrono::seconds(0), Annuaire::INTERVALLE_EN_VIE, [&app] {
        if (!app.annuaire->joint() || !base_en_vie(app)) return;
        try {
          app.annuaire->signaler_en_vie();
        } catch (const std::exception&) {
          // The directory out of reach: nobody signs up meanwhile, nothing to tell.
        }
      }));
  // The dead moves out of this cell, recovered on a thread of their own once the process runs
  // (removing a copy takes a while), and again every 20 s: a move whose command died is resumed
  // or undone within a minute by any process of its cell. Its first turn installs the change log
  // where it is missing (a start is never held by it), or the next ones.
  auto installe = std::make_shared<bool>(false);
  app.taches_regulieres.push_back(std::make_unique<db::TacheReguliere>(
      "reprise-deplac", std::chrono::seconds(1), std::chrono::seconds(20), [&app, installe] {
        if (!*installe) *installe = preparer_la_cellule(app);
        if (!app.annuaire->joint()) return;
        try {
          if (int n = reprendre_deplacements(app))
            journal::info(LOGGER, std::to_string(n) + " déplacement(s) interrompu(s) repris par la cellule " +
                                      app.annuaire->cellule() + ".");
        } catch (const std::exception& e) {
          journal::warning(LOGGER, std::string("Déplacement interrompu non repris, nouvel essai dans 20 s : ") + e.what());
        }
      }));
}

int reprendre_deplacements(SorvaneApp& app, std::optional<int64_t> cabinet_id) {
  if (!app.annuaire) return 0;
  auto& annuaire = *app.annuaire;
  std::vector<Deplacement> interrompus;
  {
    auto c = annuaire.base().emprunter();
    std::string sql = "SELECT cabinet_id, source, cible, etape FROM deplacements_cabinets WHERE source = ?";
    db::Params p;
    p.emplace_back(annuaire.cellule());
    if (cabinet_id) {
      sql += " AND cabinet_id = ?";
      p.push_back(*cabinet_id);
    }
    for (const auto& l : c->lignes(sql + " ORDER BY cabinet_id", p))
      interrompus.push_back({l.get<int64_t>(0), l.get<std::string>(1), l.get<std::string>(2), l.get<std::string>(3)});
  }
  // The moves to undo first: their cabinet may be read only until then; a copy's removal after a
  // switch, which may wait for a lock, harms nobody while it waits.
  std::stable_partition(interrompus.begin(), interrompus.end(), [](const Deplacement& d) { return d.etape != BASCULE; });
  int n = 0;
  for (const auto& d : interrompus) {
    auto c = annuaire.base().emprunter();
    VerrouDeplacement verrou(*c, d.cabinet);
    if (!verrou.tenu()) continue;  // its command still runs
    // Read again under the lock: another process may have ended it meanwhile.
    auto encore = deplacement_de(*annuaire.base().emprunter(), d.cabinet);
    if (!encore) continue;
    reprendre(app, *encore, [&] { return verrou.encore_tenu(); });
    ++n;
  }
  return n;
}

// Why a move of `cabinet` cannot start: the one under way, its step, and who runs it (the process
// holding its lock in the directory: the command, or a process of the cell ending a dead one)
// and where to follow it.
namespace {
std::string deja_en_cours(db::Connexion& annuaire, int64_t cabinet) {
  std::string m = "Un déplacement du cabinet " + std::to_string(cabinet) + " est déjà en cours";
  std::optional<std::string> travail;
  if (auto l = annuaire.premiere("SELECT source, cible, etape, travail FROM deplacements_cabinets WHERE cabinet_id = ?",
                                 {cabinet})) {
    m += " (de " + l->get<std::string>(0) + " vers " + l->get<std::string>(1) + ", étape « " + l->get<std::string>(2) + " »)";
    travail = l->get<std::optional<std::string>>(3);
  }
  auto l = annuaire.premiere(
      "SELECT a.pid, COALESCE(a.application_name, ''), COALESCE(host(a.client_addr), 'local'), "
      "to_char(a.backend_start AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') FROM pg_locks k JOIN pg_stat_activity a ON "
      "a.pid = k.pid WHERE k.locktype = 'advisory' AND k.granted AND k.classid = CAST(? AS oid) AND "
      "k.objid = CAST(? AS oid) AND k.objsubid = 2",
      {CLE_DEPLACEMENT, cabinet});
  if (!l) return m + ".";
  const std::string nom = l->get<std::string>(1);
  // "sorvane-<cell>-<pid>": the process of that cell on that machine.
  static const std::string prefixe = "sorvane-";
  std::string qui = "« " + nom + " »";
  if (nom.rfind(prefixe, 0) == 0 && nom.find_last_of('-') > prefixe.size()) {
    const auto tiret = nom.find_last_of('-');
    qui = "le processus " + nom.substr(tiret + 1) + " de la cellule " + nom.substr(prefixe.size(), tiret - prefixe.size());
  }
  m += " : mené par " + qui + " depuis l'hôte " + l->get<std::string>(2) + " (connecté à l'annuaire le " +
       l->get<std::string>(3) + " UTC)";
  if (travail && !travail->empty())
    return m + ", qui reprend un déplacement interrompu : il " + *travail + ". Suivez-le dans son journal (sorvane.cellules) "
           "ou dans l'annuaire (SELECT etape, travail FROM deplacements_cabinets WHERE cabinet_id = " +
           std::to_string(cabinet) + ") ; relancez la commande une fois la ligne partie.";
  return m + ". La commande qui le mène en affiche les étapes ; relancez-la une fois ce déplacement terminé.";
}
}  // namespace

// The cabinet is on this cell and the target cell takes cabinets: the target's database address.
std::string verifier_depart_et_cible(Annuaire& annuaire, int64_t cabinet, const std::string& source,
                                     const std::string& cible) {
  auto ici = annuaire.cellule_du_cabinet_sans_cache(cabinet);
  if (ici != source)
    throw std::runtime_error("Le cabinet " + std::to_string(cabinet) + " n'est pas sur la cellule " + source +
                             (ici ? " (l'annuaire le place sur " + *ici + ")." : " (inconnu de l'annuaire)."));
  auto cellule_cible = annuaire.cellule_nommee(cible);
  if (!cellule_cible) throw std::runtime_error("La cellule « " + cible + " » est inconnue de l'annuaire.");
  if (cellule_cible->etat != OUVERTE)
    throw std::runtime_error("La cellule « " + cible + " » n'accueille pas de cabinet (état « " + cellule_cible->etat + " »).");
  return url_base_de(annuaire, cible);
}

// One snapshot of the cabinet copied to the target database directly (copie_directe), resumed
// from its steps done there; then its request keys with their answers, read in that snapshot.
copie_directe::Bilan copier_un_instantane(db::Base& source_admin, db::Base& base_cible, int64_t cabinet,
                                          std::ostream& sortie) {
  auto a = source_admin.emprunter();
  a->commencer_instantane();
  try {
    const auto bilan = copie_directe::copier(*a, source_admin, base_cible, cabinet, sortie);
    auto b = base_cible.emprunter();
    const auto [n, sans_reponse] = copier_cles_de_demande(*a, *b, cabinet);
    a->valider();
    sortie << "   " << bilan.lignes << " ligne(s) copiée(s) en " << bilan.etapes << " étape(s) ; " << n
           << " clé(s) de demande reprise(s) avec leurs réponses, les identifiants qu'elles nomment renumérotés"
           << (sans_reponse ? " (" + std::to_string(sans_reponse) + " sans sa réponse)" : std::string()) << "."
           << std::endl;
    return bilan;
  } catch (...) {
    a->annuler();
    throw;
  }
}

// The move from its copy on (the cabinet followed): the copy, resumed from its steps done if any,
// then the catch-up, the pause, the comparison and the switch (rattraper_et_basculer). Returns
// what the copy did.
copie_directe::Bilan copier_et_basculer(SorvaneApp& app, int64_t cabinet, const std::string& cible, db::Base& source_admin,
                                        db::Base& base_cible, const std::function<bool()>& verrou_tenu,
                                        std::ostream& sortie, std::chrono::steady_clock::time_point debut) {
  auto& annuaire = *app.annuaire;
  const auto t0 = std::chrono::steady_clock::now();
  const auto bilan = copier_un_instantane(source_admin, base_cible, cabinet, sortie);
  sortie << "2. Copie directe de " << annuaire.cellule() << " vers " << cible << " en "
         << secondes(std::chrono::steady_clock::now() - t0) << " s, écritures ouvertes." << std::endl;
  noter_etape(annuaire.base(), cabinet, RATTRAPAGE);
  rattraper_et_basculer(app, cabinet, cible, source_admin, base_cible, verrou_tenu, sortie, debut);
  return bilan;
}

// The changes since the snapshot, applied while writes go on, until few are left: one round at
// least; a backlog that stops shrinking (writers faster than the rounds) pauses writes all the same.
void rattraper_ecritures_ouvertes(db::Base& source_admin, db::Base& base_cible, int64_t cabinet,
                                  const rattrapage::CopieDesCles& cles, std::ostream& sortie) {
  int64_t reste = RESTE_POUR_LA_PAUSE;
  for (int tour = 1, sans_progres = 0; reste >= RESTE_POUR_LA_PAUSE && sans_progres < TOURS_SANS_PROGRES; ++tour) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto b = rattrapage::appliquer(source_admin, base_cible, cabinet, cles);
    const int64_t apres = rattrapage::en_attente(source_admin, cabinet);
    sortie << "   Rattrapage " << tour << " : " << b.notes << " changement(s), " << b.ecrites << " ligne(s) écrite(s), "
           << b.supprimees << " supprimée(s) en " << secondes(std::chrono::steady_clock::now() - t0) << " s ; "
           << apres << " en attente." << std::endl;
    sans_progres = apres < reste ? 0 : sans_progres + 1;
    reste = apres;
  }
}

// The last changes, every write of the cabinet now refused: the log ends. One that still grows is
// written by something that ignores the mark, whose changes the target would miss: the move is
// undone.
void rattraper_en_lecture_seule(db::Base& source_admin, db::Base& base_cible, int64_t cabinet,
                                const rattrapage::CopieDesCles& cles, std::ostream& sortie) {
  rattrapage::Bilan dernier;
  for (int redites = 0;;) {
    const auto b = rattrapage::appliquer(source_admin, base_cible, cabinet, cles);
    dernier.notes += b.notes, dernier.ecrites += b.ecrites, dernier.supprimees += b.supprimees;
    if (b.notes == 0) break;
    // A round below the bound had emptied the log as it read it: what the next finds came since.
    if (b.notes < rattrapage::PLAFOND && ++redites == TOURS_EN_LECTURE_SEULE)
      throw std::runtime_error("Des lignes du cabinet changent encore malgré la lecture seule : déplacement annulé.");
  }
  sortie << "   Dernier rattrapage : " << dernier.notes << " changement(s), " << dernier.ecrites << " ligne(s) écrite(s), "
         << dernier.supprimees << " supprimée(s)." << std::endl;
}

// The move from its catch-up on, its copy on the target with its ids kept there: the changes since the copy
// applied while writes go on, writes paused for the last ones, both copies' trial balances
// compared, the directory switched. Throws on a failure, the move then to undo (or to finish, when
// the directory says the switch committed). `verrou_tenu`: whether the move's lock is still held.
void rattraper_et_basculer(SorvaneApp& app, int64_t cabinet, const std::string& cible, db::Base& source_admin,
                           db::Base& base_cible, const std::function<bool()>& verrou_tenu, std::ostream& sortie,
                           std::chrono::steady_clock::time_point debut) {
  auto& annuaire = *app.annuaire;
  const std::string source = annuaire.cellule();
  // The changes since the snapshot, applied while writes go on, until few are left.
  const rattrapage::CopieDesCles cles = [&](db::Connexion& a, db::Connexion& b, const std::vector<int64_t>& seules) {
    copier_cles_de_demande(a, b, cabinet, &seules);
  };
  rattraper_ecritures_ouvertes(source_admin, base_cible, cabinet, cles, sortie);

  // 3. Writes paused for the last changes: marked under the writers' lock, the log then holds
  // every change the cabinet will ever have on the source.
  noter_etape(annuaire.base(), cabinet, LECTURE_SEULE);
  marquer(source_admin, cabinet, true);
  const auto pause = std::chrono::steady_clock::now();
  sortie << "3. Cabinet " << cabinet << " en lecture seule sur " << source << " pour le dernier rattrapage." << std::endl;
  rattraper_en_lecture_seule(source_admin, base_cible, cabinet, cles, sortie);
  noter_etape(annuaire.base(), cabinet, IMPORTE);

  // Both copies read by their administrator: the cabinet's rows whatever the policies.
  std::string difference;
  {
    auto a = source_admin.emprunter();
    auto b = base_cible.emprunter();
    difference = ecart(balances(*a, cabinet), balances(*b, cabinet));
  }
  if (!difference.empty())
    throw std::runtime_error("Les balances diffèrent entre les deux cellules (" + difference + ").");
  sortie << "   Balances de chaque société identiques sur les deux cellules." << std::endl;

  if (!verrou_tenu()) throw std::runtime_error("Verrou du déplacement perdu avec l'annuaire : déplacement annulé.");
  // 4. The cabinet, its addresses and the step: one transaction of the directory.
  std::vector<std::string> emails;
  for (const auto& l : source_admin.emprunter()->lignes("SELECT email FROM utilisateurs WHERE cabinet_id = ?", {cabinet}))
    emails.push_back(comptes::normaliser_email(l.get<std::string>(0)));
  {
    auto c = annuaire.base().emprunter();
    db::dans_une_transaction(*c, [&] {
      if (c->executer("UPDATE cabinets_cellules SET cellule = ? WHERE cabinet_id = ? AND cellule = ?",
                      {cible, cabinet, source}) != 1)
        throw std::runtime_error("L'annuaire ne place plus le cabinet sur " + source + " : déplacement annulé.");
      for (const auto& e : emails)
        c->executer("UPDATE adresses_cellules SET cellule = ? WHERE email = ? AND cellule = ?", {cible, e, source});
      c->executer("UPDATE deplacements_cabinets SET etape = ? WHERE cabinet_id = ?", {std::string(BASCULE), cabinet});
      return true;
    });
  }
  sortie << "4. Annuaire basculé : le cabinet et ses " << emails.size() << " adresse(s) sur " << cible
         << " ; écritures suspendues " << secondes(std::chrono::steady_clock::now() - pause) << " s, déplacement en "
         << secondes(std::chrono::steady_clock::now() - debut) << " s." << std::endl;
}

void deplacer_cabinet(SorvaneApp& app, int64_t cabinet, const std::string& cible, std::ostream& sortie) {
  if (!app.annuaire || !app.en_ligne)
    throw std::runtime_error("Le déplacement d'un cabinet se lance avec les réglages d'une cellule (SORVANE_ANNUAIRE_URL).");
  auto& annuaire = *app.annuaire;
  const std::string source = annuaire.cellule();
  if (!nom_valide(cible)) throw std::runtime_error("Nom de cellule cible invalide.");
  if (cible == source) throw std::runtime_error("Le cabinet est déjà sur la cellule " + source + ".");
  auto emprunt_verrou = annuaire.base().emprunter();
  VerrouDeplacement verrou(*emprunt_verrou, cabinet);
  if (!verrou.tenu()) throw std::runtime_error(deja_en_cours(*annuaire.base().emprunter(), cabinet));
  if (auto d = deplacement_de(*annuaire.base().emprunter(), cabinet)) {
    if (d->source != source)
      throw std::runtime_error("Le déplacement interrompu du cabinet " + std::to_string(cabinet) +
                               " se reprend avec les réglages de la cellule " + d->source + ".");
    sortie << "Déplacement interrompu (étape « " << d->etape << " ») : repris d'abord." << std::endl;
    sortie << reprendre(app, *d, [&] { return verrou.encore_tenu(); }) << std::endl;
    if (annuaire.cellule_du_cabinet_sans_cache(cabinet) == d->cible) {
      if (d->cible != cible)
        throw std::runtime_error("Le cabinet " + std::to_string(cabinet) + " est maintenant sur " + d->cible +
                                 " : relancez la commande avec les réglages de cette cellule.");
      return;
    }
  }
  const std::string url_cible = verifier_depart_et_cible(annuaire, cabinet, source, cible);
  auto source_admin = base_centrale::base_admin(app);
  auto base_cible = db::Base::ouvrir(url_cible);
  db::regler(*base_cible, db::ReglagesPool{.reglages = {{"search_path", base_centrale::SCHEMA}}});
  try {
    base_cible->emprunter()->scalaire("SELECT 1");
  } catch (const std::exception& e) {
    throw std::runtime_error("Base de la cellule « " + cible + " » injoignable (" + sans_mot_de_passe(url_cible) + ").");
  }

  // 1. Recorded first, so that a cabinet left followed or marked by a crash is always found again.
  annuaire.base().emprunter()->executer(
      "INSERT INTO deplacements_cabinets (cabinet_id, source, cible, etape) VALUES (?, ?, ?, ?)",
      {cabinet, source, cible, std::string(COPIE)});
  bool bascule = false;
  const auto debut = std::chrono::steady_clock::now();
  try {
    rattrapage::installer(*source_admin);
    rattrapage::installer(*base_cible);  // where the copy's ids and steps are kept
    rattrapage::oublier_correspondances(*base_cible, cabinet);  // none of an older move
    rattrapage::suivre(*source_admin, cabinet, [&](int64_t n) {
      sortie << "   En attente de " << n << " transaction(s) de la cellule commencée(s) avant le suivi." << std::endl;
    });
    sortie << "1. Changements du cabinet " << cabinet << " suivis sur " << source
           << " : ses utilisateurs continuent d'écrire pendant la copie." << std::endl;

    // 2. One snapshot copied straight to the target, each step kept there with its ids; then the
    // catch-up and the switch.
    copier_et_basculer(app, cabinet, cible, *source_admin, *base_cible, [&] { return verrou.encore_tenu(); }, sortie,
                       debut);
    bascule = true;
  } catch (const std::exception& e) {
    if (bascule) throw;
    journal::warning(LOGGER, "Déplacement du cabinet " + std::to_string(cabinet) + " vers " + cible + " en échec : " +
                                 e.what());
    try {
      // As the directory records it: a switch whose answer was lost is finished, not undone.
      if (auto d = deplacement_de(*annuaire.base().emprunter(), cabinet))
        reprendre(app, *d, [&] { return verrou.encore_tenu(); }, false);
    } catch (const std::exception& r) {
      throw std::runtime_error(std::string(e.what()) + " Annulation inachevée (" + r.what() +
                               ") : elle sera reprise au prochain lancement.");
    }
    if (annuaire.cellule_du_cabinet_sans_cache(cabinet) == cible)
      throw std::runtime_error(std::string(e.what()) + " Le cabinet est pourtant sur " + cible + " : déplacement achevé.");
    throw std::runtime_error(std::string(e.what()) + " Le cabinet reste sur " + source + ", de nouveau modifiable.");
  }
  // 5. The cabinet no longer followed at once; the source copy, which may take minutes, is removed by the
  // source cell's processes in the background once this command has let go of the move's lock.
  try {
    rattrapage::ne_plus_suivre(*source_admin, cabinet);
    rattrapage::oublier_correspondances(*base_cible, cabinet);
  } catch (const std::exception& e) {
    journal::warning(LOGGER, std::string("Journal des changements laissé à la suppression de la copie : ") + e.what());
  }
  sortie << "5. Déplacement terminé. La copie de " << source << " est supprimée en arrière-plan par les processus de "
         << "la cellule " << source << " (par tranches de " << TRANCHE << " lignes, progression dans leur journal)."
         << std::endl;
  journal::info(LOGGER, "Cabinet " + std::to_string(cabinet) + " déplacé de " + source + " vers " + cible +
                            " ; copie de la source laissée à la reprise en arrière-plan.");
}

}  // namespace sorvane::cellules
