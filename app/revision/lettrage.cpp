/*
 * Letters the movements of one account, each public writer running as a callback inside one helper
 * that opens the transaction, takes the account's lock and then commits or rolls back on the
 * callback's `ok`. The complete and partial forms first resolve the ticked rows into distinct line
 * ids and simple entry ids with their balance, then pick the next free code, then write it on both
 * sets. That order matters, since the code stays free only while the lock is held. Removal and
 * form lettering share the same helper but skip the resolution.
 */
#include "app/revision/lettrage.hpp"

#include <ctime>

#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane::revision {

namespace {

// Largest gap, in centimes, that still counts as balanced: 0.01 passes on either side, 0.02 does
// not.
constexpr int64_t TOLERANCE_CENTIMES = 1;

// Runs `travail` in one transaction holding the account's lettering lock, committed at its end
// and rolled back when it throws. On SQLite, BEGIN IMMEDIATE already holds the file's write lock
// while the codes in use are read, which serialises two letterings of one file as the advisory
// lock does on PostgreSQL.
template <class F>
auto sous_verrou_lettrage(db::Connexion& c, const db::Portee& p, int64_t compte_id, F&& travail) {
  // `travail` may return any type that has an `ok` member. It must not open or close a transaction
  // itself, because this function does both around it.
  c.commencer();
  try {
    // The lock key needs the société, so the scope passed in must carry one: its id is
    // dereferenced without a test.
    verrous::verrouiller_jusqu_au_commit(c, "lettrage", {*p.societe_id(), compte_id});
    auto r = travail();
    // A refusal is an ordinary return value: the transaction is rolled back and the result, with
    // its message, still reaches the caller.
    if (r.ok)
      c.valider();
    else
      c.annuler();
    return r;
  } catch (...) {
    // The rollback comes before the rethrow, so the connection is not handed back with the
    // transaction still open.
    c.annuler();
    throw;
  }
}

// Appends the scope's parameters after the statement's own. Placeholders are bound by position, so
// the scope clause has to come last in the SQL text too.
db::Params avec(db::Params base, const db::Portee::Clause& cl) {
  base.insert(base.end(), cl.params.begin(), cl.params.end());
  return base;
}

// Line ids and entry ids belong to different tables, hence the two loops. A code already on a
// movement is overwritten, and the scope clause is repeated in each UPDATE so that an id alone is
// not enough to change a row.
void ecrire_code(db::Connexion& c, const db::Portee& p, const SelectionResolue& s, const std::string& code) {
  const auto fl = p.clause(EcritureLigne::table());
  for (int64_t id : s.lignes)
    c.executer("UPDATE ecriture_lignes SET lettrage = ? WHERE id = ? AND " + fl.sql, avec({code, id}, fl));
  const auto fe = p.clause(Ecriture::table());
  for (int64_t id : s.ecritures_simples)
    c.executer("UPDATE ecritures SET lettrage = ? WHERE id = ? AND " + fe.sql, avec({code, id}, fe));
}

ResultatLettrage succes(std::string code, int64_t nb, bool partiel) {
  ResultatLettrage r;
  r.ok = true;
  r.code = std::move(code);
  r.nb = nb;
  r.partiel = partiel;
  return r;
}

ResultatLettrage refus(std::string message) {
  ResultatLettrage r;
  r.erreur = std::move(message);
  return r;
}

// Works on whole centimes, so no rounding enters the test: -1 gives 1 and is accepted, 2 is
// refused.
bool equilibre(Montant solde) {
  int64_t v = solde.centimes();
  return (v < 0 ? -v : v) <= TOLERANCE_CENTIMES;
}

}  // namespace

// Works in two passes: the first only collects ids into sets, the second reads the amounts once
// per id. With a debit of 120.00 ticked twice and a credit of 120.00 ticked once, the sets hold
// two lines and the balance is 0.
SelectionResolue resoudre_selection(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                                    const std::vector<ElementSelection>& selection) {
  SelectionResolue r;
  const auto fl = p.clause(EcritureLigne::table());
  for (const auto& item : selection) {
    if (!item.ecriture_id) continue;
    auto e = db::charger<Ecriture>(c, p, *item.ecriture_id);
    if (!e) continue;
    // A named line stands for itself alone, whatever the row says of its entry: the other lines
    // of that entry on the account are lettered only when they are ticked too.
    if (item.ligne_id && *item.ligne_id != 0) {
      auto l = c.premiere("SELECT id FROM ecriture_lignes WHERE id = ? AND ecriture_id = ? AND compte_id = ? AND " +
                              fl.sql,
                          avec({*item.ligne_id, e->id, compte_id}, fl));
      if (l) r.lignes.insert(*item.ligne_id);
      continue;
    }
    auto lignes = c.lignes("SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ? AND " + fl.sql,
                           avec({e->id, compte_id}, fl));
    // Lines on the account take precedence. Only an entry with none there is tried as a simple
    // entry, through its own debit or credit account; if neither is this account, the item adds
    // nothing.
    if (!lignes.empty()) {
      for (const auto& l : lignes) r.lignes.insert(l.get<int64_t>(0));
    } else if (e->compte_debit_id == compte_id || e->compte_credit_id == compte_id) {
      r.ecritures_simples.insert(e->id);
    }
  }
  // The balance is summed over the distinct movements, so that a row sent twice counts once.
  for (int64_t id : r.lignes) {
    auto l = c.premiere("SELECT debit, credit FROM ecriture_lignes WHERE id = ? AND " + fl.sql, avec({id}, fl));
    // A null debit or credit counts as zero.
    r.solde += l->get<std::optional<Montant>>(0).value_or(Montant{});
    r.solde -= l->get<std::optional<Montant>>(1).value_or(Montant{});
  }
  for (int64_t id : r.ecritures_simples) {
    auto e = db::charger<Ecriture>(c, p, id);
    if (e->compte_debit_id == compte_id)
      r.solde += e->montant;
    else
      r.solde -= e->montant;
  }
  return r;
}

std::string message_solde_non_nul(Montant solde) { return "Solde non nul (" + fmt_m(solde) + ")"; }

ResultatLettrage lettrer_complet(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                                 const std::vector<ElementSelection>& selection) {
  return sous_verrou_lettrage(c, p, compte_id, [&] {
    auto s = resoudre_selection(c, p, compte_id, selection);
    // The refusal comes before any write and carries the exact balance, so the user can see what
    // is missing.
    if (!equilibre(s.solde)) return refus(message_solde_non_nul(s.solde));
    // Choosing and writing the code under one lock keeps two simultaneous letterings from taking
    // the same free code.
    auto code = prochain_code_lettrage(c, p, compte_id);
    ecrire_code(c, p, s, code);
    return succes(code, s.nb(), false);
  });
}

ResultatLettrage lettrer_partiel(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                                 const std::vector<ElementSelection>& selection) {
  return sous_verrou_lettrage(c, p, compte_id, [&] {
    if (selection.size() < 2) return refus("Sélectionnez au moins 2 lignes");
    auto s = resoudre_selection(c, p, compte_id, selection);
    // The letters are chosen while the ticked movements still carry their former codes.
    auto code = prochain_code_lettrage(c, p, compte_id);
    bool partiel = !equilibre(s.solde);
    // A debit of 100.00 against a credit of 60.00 leaves 40.00, so a next code of AB is written as
    // "AB*". With a credit of 100.00 it stays "AB".
    if (partiel) code += "*";
    ecrire_code(c, p, s, code);
    return succes(code, s.nb(), partiel);
  });
}

ResultatLettrage delettrer_groupe(db::Connexion& c, const db::Portee& p, int64_t compte_id, const std::string& code,
                                  std::optional<int64_t> ecriture_id) {
  return sous_verrou_lettrage(c, p, compte_id, [&] {
    std::string brut = code;
    // The entry is consulted only when no code was given; an entry out of scope or without a code
    // leaves `brut` empty, which is refused below.
    if (brut.empty() && ecriture_id)
      if (auto e = db::charger<Ecriture>(c, p, *ecriture_id)) brut = e->lettrage.value_or("");
    while (!brut.empty() && brut.back() == '*') brut.pop_back();
    if (brut.empty() || compte_id == 0) return refus("Code lettrage ou compte introuvable");
    return succes(brut, delettrer(c, p, compte_id, brut), false);
  });
}

std::string lettrer_formulaire(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                               const std::vector<int64_t>& ecriture_ids, const std::string& code) {
  // The smallest result the locking helper accepts. `ok` stays true, so this path commits unless
  // something throws.
  struct R {
    bool ok = true;
    std::string code;
  };
  return sous_verrou_lettrage(c, p, compte_id, [&] {
           R r{true, code};
           if (r.code.empty()) {
             std::time_t t = std::time(nullptr);
             std::tm tm{};
             localtime_r(&t, &tm);
             // The stamp is 14 digits plus the terminating zero, which fits in 16.
             char buf[16];
             std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
             const std::string base = std::string("L") + buf;
             // Two form letterings in one second must not merge their groups.
             const auto fl = p.clause(EcritureLigne::table());
             const auto fe = p.clause(Ecriture::table());
             // The parameters are nested in the order of the placeholders: the candidate, the
             // account three times, the line scope inside the subquery, then the entry scope.
             auto pris = [&](const std::string& candidat) {
               return c.premiere("SELECT 1 FROM ecritures WHERE lettrage = ? AND (compte_debit_id = ? OR "
                                 "compte_credit_id = ? OR id IN (SELECT ecriture_id FROM ecriture_lignes WHERE "
                                 "compte_id = ? AND " + fl.sql + ")) AND " + fe.sql,
                                 avec(avec({candidat, compte_id, compte_id, compte_id}, fl), fe))
                   .has_value();
             };
             r.code = base;
             // If "L20240131120000" is taken, "L20240131120000-2" is tried, then "-3", until one
             // is free on the account.
             for (int n = 2; pris(r.code); ++n) r.code = base + "-" + std::to_string(n);
           }
           const auto fe = p.clause(Ecriture::table());
           for (int64_t id : ecriture_ids)
             c.executer("UPDATE ecritures SET lettrage = ? WHERE id = ? AND " + fe.sql, avec({r.code, id}, fe));
           return r;
         })
      .code;
}

}  // namespace sorvane::revision
