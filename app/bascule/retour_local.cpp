#include "app/bascule/retour_local.hpp"

#include <chrono>
#include <vector>

#include "app/db/sql.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::retour_local {

namespace {

const char* const LOGGER = "sorvane.migration";
// First key of the returns' locks (the second is the cabinet).
constexpr int CLE_VERROUS = 724010;
const std::string EN_COURS = "retour_en_cours:";
const std::string ECHOUE = "retour_echoue:";

std::string motif_echoue(int64_t administrateur_id) { return ECHOUE + std::to_string(administrateur_id); }

// Conditional on the reason still being `motif`: a return made final or failed by another
// process is never changed back.
int64_t echouer_si(db::Connexion& c, int64_t cabinet_id, const std::string& motif) {
  const std::string echoue = motif_echoue(std::stoll(motif.substr(EN_COURS.size())));
  return c.executer(
      "UPDATE cabinets SET desactive_le = NULL, desactive_motif = ?, local_updated_at = ? WHERE id = ? AND "
      "desactive_motif = ?",
      {echoue, maintenant_utc(), cabinet_id, motif});
}

}  // namespace

std::string motif_en_cours(int64_t administrateur_id) { return EN_COURS + std::to_string(administrateur_id); }

bool est_en_cours(const Cabinet& cabinet) {
  return cabinet.desactive_le && cabinet.desactive_motif && cabinet.desactive_motif->rfind(EN_COURS, 0) == 0;
}

Verrou::Verrou(db::Connexion& c, int64_t cabinet_id) : c_(c), cabinet_id_(cabinet_id) {
  // Held by a transaction left open on this connection rather than by its session: a transaction
  // pooler lends the server connection to no one else while it is open, and hands a session's
  // lock to whoever gets the server connection next.
  c_.commencer();
  try {
    tenu_ = c_.scalaire<int64_t>(
                "SELECT CASE WHEN pg_try_advisory_xact_lock(CAST(? AS integer), CAST(? AS integer)) THEN 1 ELSE 0 END",
                {CLE_VERROUS, cabinet_id_}) == 1;
  } catch (...) {
    c_.annuler();
    throw;
  }
  if (!tenu_) c_.annuler();
}

bool Verrou::encore_tenu() {
  return tenu_ && c_.scalaire<int64_t>(
                      "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND granted "
                      "AND classid = CAST(? AS oid) AND objid = CAST(? AS oid) AND objsubid = 2",
                      {CLE_VERROUS, cabinet_id_}) == 1;
}

Verrou::~Verrou() {
  if (!tenu_) return;
  try {
    c_.annuler();
  } catch (...) {
    // The connection is lost, and the lock with it.
  }
}

void commencer(db::Connexion& c, int64_t cabinet_id, int64_t administrateur_id, Horodatage debut) {
  c.commencer();
  try {
    c.executer("UPDATE cabinets SET desactive_le = ?, desactive_motif = ?, local_updated_at = ? WHERE id = ?",
               {debut, motif_en_cours(administrateur_id), debut, cabinet_id});
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
}

bool terminer(db::Connexion& c, int64_t cabinet_id, int64_t administrateur_id, const std::string& empreinte_retour) {
  return db::dans_une_transaction(c, [&] {
    if (c.executer("UPDATE cabinets SET desactive_motif = 'passage_local', local_updated_at = ? WHERE id = ? AND "
                   "desactive_motif = ?",
                   {maintenant_utc(), cabinet_id, motif_en_cours(administrateur_id)}) != 1)
      return false;
    // Only the last return's package may bring the cabinet back.
    c.executer("DELETE FROM retours_local WHERE cabinet_id = ?", {cabinet_id});
    if (!empreinte_retour.empty())
      c.executer("INSERT INTO retours_local (cabinet_id, preuve) VALUES (?, ?)", {cabinet_id, empreinte_retour});
    return true;
  });
}

void echouer(db::Connexion& c, int64_t cabinet_id, int64_t administrateur_id) {
  echouer_si(c, cabinet_id, motif_en_cours(administrateur_id));
}

int echouer_abandonnes(db::Connexion& c, std::optional<int64_t> cabinet_id, Horodatage maintenant) {
  std::string sql = "SELECT id, desactive_motif FROM cabinets WHERE substr(desactive_motif, 1, 16) = 'retour_en_cours:'";
  db::Params params;
  if (cabinet_id) {
    sql += " AND id = ?";
    params.push_back(*cabinet_id);
  }
  const Horodatage limite = maintenant - std::chrono::minutes(DELAI_RETOUR_LOCAL_MINUTES);
  int echoues = 0;
  for (const auto& l : c.lignes(sql, params)) {
    const int64_t id = l.get<int64_t>(0);
    const std::string motif = l.get<std::string>(1);
    c.commencer();
    try {
      // Taken for this transaction only: while it is held the return's own process cannot be
      // running it, and its reason read again under it is the last word.
      bool libre = c.scalaire<int64_t>(
                       "SELECT CASE WHEN pg_try_advisory_xact_lock(CAST(? AS integer), CAST(? AS integer)) THEN 1 ELSE 0 END",
                       {CLE_VERROUS, id}) == 1;
      bool perime = c.scalaire<int64_t>("SELECT COUNT(*) FROM cabinets WHERE id = ? AND desactive_le < ?", {id, limite}) > 0;
      int64_t n = (libre || perime) ? echouer_si(c, id, motif) : 0;
      c.valider();
      if (n > 0) {
        ++echoues;
        journal::warning(LOGGER, "Retour en local du cabinet " + std::to_string(id) +
                                     (libre ? " interrompu" : " hors délai") + " : le cabinet est de nouveau actif en ligne.");
      }
    } catch (...) {
      c.annuler();
      throw;
    }
  }
  return echoues;
}

bool prendre_annonce_echec(db::Connexion& c, int64_t cabinet_id, int64_t utilisateur_id) {
  return c.executer("UPDATE cabinets SET desactive_motif = NULL WHERE id = ? AND desactive_motif = ? AND desactive_le IS NULL",
                    {cabinet_id, motif_echoue(utilisateur_id)}) == 1;
}

}  // namespace sorvane::retour_local
