#include "app/comptabilite/validation_ecritures.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/reglages_provisoires.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/valeurs/caracteres.hpp"

namespace sorvane {

namespace {

// Entries hashed, then written, at a time: memory stays bounded whatever the size of the books.
constexpr int64_t TRANCHE = 5000;

// What an entry's hash covers, read in the chain's order: the entry (validation number and date,
// journal code, date, number, piece, label, amount, simple-entry accounts) then its lines in
// order (account, label, pieces, debit, credit, due date). Accounts and journals by their codes,
// not their ids, so that a cabinet's move keeps the chain. Lettering is not part of it.
// `numero` and `jour` are the entry's validation number and day: its columns for the check, the
// numbers about to be given for a validation. The rows come in the entries' order; the lines of
// an entry, which may come in any order, are put in theirs (ordre, id) before they are hashed.
std::string sql_chaine(const std::string& numero, const std::string& jour, const std::string& source,
                       const std::string& ordre) {
  return "SELECT e.id, " + numero + ", e.empreinte, " + jour + ", j.code, e.date_ecriture, e.numero, "
         "e.numero_piece, e.libelle, e.montant, cd.numero, cc.numero, "
         "l.id, cl.numero, l.libelle, l.piece_1, l.piece_2, l.debit, l.credit, l.echeance, l.ordre, e.exercice_id "
         "FROM " + source + " JOIN journaux j ON j.id = e.journal_id "
         "LEFT JOIN comptes cd ON cd.id = e.compte_debit_id LEFT JOIN comptes cc ON cc.id = e.compte_credit_id "
         "LEFT JOIN ecriture_lignes l ON l.ecriture_id = e.id LEFT JOIN comptes cl ON cl.id = l.compte_id "
         "ORDER BY " + ordre;
}
constexpr std::size_t COL_ENTREE_DEBUT = 3, COL_ENTREE_FIN = 12, COL_LIGNE_ID = 12, COL_LIGNE_DEBUT = 13,
                      COL_LIGNE_FIN = 20, COL_LIGNE_ORDRE = 20, COL_EXERCICE = 21;

// The text an entry's SHA-256 is taken over: each field as its length and bytes (a null as "~"),
// so that no two records write the same text. Exactly, for the entry of validation number n
// (a reviewer's own tool recomputes it; the chains validated before stay valid only while this
// text stays the same):
//
//   empreinte(n) = lowercase hex of SHA-256 of
//     F(empreinte(n-1)) F(n) F(date_validation) F(journal code) F(date_ecriture) F(numero)
//     F(numero_piece) F(libelle) F(montant) F(debit account) F(credit account)
//     then, for each line in (ordre, id) order:
//     "1:L" F(account) F(libelle) F(piece_1) F(piece_2) F(debit) F(credit) F(echeance)
//
// F(v) is the decimal count of v's bytes (UTF-8), ":", then those bytes; a null is "~" alone.
// Nothing separates fields, lines or entries. The first entry chains on the empty text ("0:").
// Each value is the column's text as the database gives it: dates YYYY-MM-DD, montant, debit and
// credit in whole centimes, numbers in decimal, accounts and the journal by their codes (the two
// accounts of a simple entry, null on an entry written in lines). A line without an order sorts
// where ORDER BY puts a null (db::entier_du_nul_en_tri). The columns are those of sql_chaine,
// COL_ENTREE_DEBUT to COL_LIGNE_FIN.
void coder(std::string& t, std::string_view v) {
  t += std::to_string(v.size());
  t += ':';
  t += v;
}
void coder_colonnes(std::string& t, const db::LigneLue& l, std::size_t debut, std::size_t fin) {
  for (std::size_t i = debut; i < fin; ++i) l.est_nul(i) ? void(t += '~') : coder(t, l.vue(i));
}

std::string sha256_hex(std::string_view t) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(t.data(), t.size(), d, &n, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 indisponible");
  return jetons::hex_minuscules(std::string_view(reinterpret_cast<const char*>(d), n));
}

// One entry of the chain as read back: its ids, stored hash and recomputed one.
struct Maillon {
  int64_t id = 0;
  int64_t exercice_id = 0;
  int64_t numero_validation = 0;
  std::optional<std::string> stockee;
  std::string calculee;
};

// One line of the entry being read, kept until the entry's last row.
struct LigneChaine {
  int64_t ordre = 0, id = 0;
  std::string texte;
};

// Walks the entries `sql` reads (sql_chaine), one after the other as their rows come, and hands
// each to `f` with its id and its record: the entry's fields then its lines in their order, what
// its hash covers after the previous hash and its validation number. `garder`, asked with the
// first row of an entry, leaves it out when false (its rows are then skipped). Memory: one entry
// and its lines.
template <class G, class F>
void parcourir_ecritures(db::Connexion& c, const std::string& sql, const db::Params& params, G&& garder, F&& f) {
  // Where ORDER BY puts a line without an order.
  const int64_t ordre_nul = db::entier_du_nul_en_tri(c.dialecte());
  bool ouvert = false, saute = false;
  int64_t id = 0;
  std::string corps;
  std::vector<LigneChaine> lignes;
  std::size_t nb_lignes = 0;
  auto clore = [&] {
    if (!ouvert) return;
    std::sort(lignes.begin(), lignes.begin() + static_cast<std::ptrdiff_t>(nb_lignes),
              [](const LigneChaine& a, const LigneChaine& b) { return std::tie(a.ordre, a.id) < std::tie(b.ordre, b.id); });
    for (std::size_t k = 0; k < nb_lignes; ++k) corps += lignes[k].texte;
    f(id, std::move(corps));
    corps.clear();
    ouvert = false;
  };
  c.parcourir(sql, params, [&](const db::LigneLue& l) {
    const int64_t ligne_de = l.get<int64_t>(0);
    if ((!ouvert && !saute) || ligne_de != id) {
      clore();
      id = ligne_de;
      saute = !garder(l);
      if (saute) return;
      ouvert = true;
      nb_lignes = 0;
      coder_colonnes(corps, l, COL_ENTREE_DEBUT, COL_ENTREE_FIN);
    }
    if (saute) return;
    if (!l.est_nul(COL_LIGNE_ID)) {
      if (nb_lignes == lignes.size()) lignes.emplace_back();
      LigneChaine& x = lignes[nb_lignes++];
      x.id = l.get<int64_t>(COL_LIGNE_ID);
      x.ordre = l.est_nul(COL_LIGNE_ORDRE) ? ordre_nul : l.get<int64_t>(COL_LIGNE_ORDRE);
      x.texte.clear();
      coder(x.texte, "L");
      coder_colonnes(x.texte, l, COL_LIGNE_DEBUT, COL_LIGNE_FIN);
    }
  });
  clore();
}

// The hash of an entry given its record (parcourir_ecritures), its validation number and the
// previous entry's hash.
std::string empreinte_chainee(const std::string& precedente, int64_t numero_validation, std::string_view corps,
                              std::string& texte) {
  texte.clear();
  coder(texte, precedente);
  coder(texte, std::to_string(numero_validation));
  texte += corps;
  return sha256_hex(texte);
}

// The stored hash of the year's entry numbered `numero_validation` ("" for 0: a chain's start).
std::string empreinte_de(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t numero_validation) {
  if (numero_validation == 0) return "";
  return c.scalaire<std::optional<std::string>>(
              "SELECT empreinte FROM ecritures WHERE societe_id = ? AND exercice_id = ? AND numero_validation = ?",
              {societe_id, exercice_id, numero_validation})
      .value_or("");
}

// The numbers and hashes of a validation, written into the entries in one statement once all are
// computed, so that each entry is written once, through a temporary table (filled by COPY on
// PostgreSQL, on a file by statements of a few hundred rows), in the order of the ids: the
// statement then writes the entries in the order the table keeps them, their pages and those of
// the indexes that end with the id one after the other. (On PostgreSQL each entry written has a
// new entry in every index; in the order of the dates, the order of the numbers, a year whose
// entries were typed out of order wrote about ten times as many pages, measured on 1 M lines.)
struct Validee {
  int64_t id = 0, numero = 0;
  std::string empreinte;
};

constexpr std::size_t PAR_INSERTION = 250;
std::string insertion_sqlite(std::size_t n) {
  std::string sql = "INSERT INTO validations_a_ecrire (id, numero, h) VALUES ";
  for (std::size_t k = 0; k < n; ++k) sql += k ? ",(?,?,?)" : "(?,?,?)";
  return sql;
}

void ecrire_validees(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jour, std::vector<Validee>& v) {
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  c.executer(pg ? "CREATE TEMPORARY TABLE IF NOT EXISTS validations_a_ecrire (id bigint PRIMARY KEY, numero bigint NOT "
                  "NULL, h text NOT NULL) ON COMMIT DROP"
                : "CREATE TEMPORARY TABLE IF NOT EXISTS validations_a_ecrire (id INTEGER PRIMARY KEY, numero INTEGER NOT "
                  "NULL, h TEXT NOT NULL)");
  c.executer(pg ? "TRUNCATE validations_a_ecrire" : "DELETE FROM validations_a_ecrire");
  std::sort(v.begin(), v.end(), [](const Validee& a, const Validee& b) { return a.id < b.id; });
  if (pg) {
    for (std::size_t i = 0; i < v.size(); i += TRANCHE) {
      const std::size_t fin = std::min(v.size(), i + static_cast<std::size_t>(TRANCHE));
      std::string donnees;
      donnees.reserve((fin - i) * 96);
      for (std::size_t k = i; k < fin; ++k)
        donnees += std::to_string(v[k].id) + "\t" + std::to_string(v[k].numero) + "\t" + v[k].empreinte + "\n";
      c.copier("COPY validations_a_ecrire (id, numero, h) FROM STDIN", donnees);
    }
    c.executer("ANALYZE validations_a_ecrire");
  } else {
    const std::string complete = insertion_sqlite(PAR_INSERTION);
    for (std::size_t k = 0; k < v.size(); k += PAR_INSERTION) {
      const std::size_t fin = std::min(v.size(), k + PAR_INSERTION);
      db::Params p;
      p.reserve(3 * (fin - k));
      for (std::size_t x = k; x < fin; ++x) {
        p.emplace_back(v[x].id);
        p.emplace_back(v[x].numero);
        p.emplace_back(std::move(v[x].empreinte));
      }
      c.executer(fin - k == PAR_INSERTION ? complete : insertion_sqlite(fin - k), p);
    }
  }
  c.executer(std::string("UPDATE ecritures SET numero_validation = t.numero, date_validation = ") +
                 (pg ? "?::date" : "?") +
                 ", empreinte = t.h FROM validations_a_ecrire t WHERE ecritures.id = t.id AND ecritures.societe_id = ? "
                 "AND ecritures.numero_validation IS NULL",
             {jour, societe_id});
  c.executer(pg ? "TRUNCATE validations_a_ecrire" : "DELETE FROM validations_a_ecrire");
}

// The drafts are read with their lines in the order of their ids, the order the tables keep them
// in, and put in the chain's order (dates, then ids) in memory: at most about OCTETS_PAR_PASSE
// of records at a time, the earliest ones; a further pass reads those after the last one chained,
// until none is left. Read in the order of the dates instead, an entry typed or imported late
// costs a file a jump across it for each of its rows, and PostgreSQL a sort of all the lines on
// disk (measured on 1 M lines: 7.5 s instead of 2.2 s of SQLite's time, 3.6 s instead of 1.3 s of
// the server's).
constexpr std::size_t OCTETS_PAR_PASSE = std::size_t{128} << 20;

struct Brouillon {
  std::string date;
  int64_t id = 0;
  std::string corps;
  bool operator<(const Brouillon& b) const { return std::tie(date, id) < std::tie(b.date, b.id); }
};

void lire_brouillons(db::Connexion& c, const std::string& filtre, const db::Params& params, int64_t base,
                     std::string precedente, std::vector<Validee>& validees, std::string& derniere_date) {
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  const std::string sql = sql_chaine("0", pg ? "?::date" : "?", "ecritures e", "e.id");
  const std::string avant_tri = sql.substr(0, sql.find(" ORDER BY ")) + " WHERE " + filtre;
  int64_t numero = base;
  std::optional<std::pair<std::string, int64_t>> depuis;  // the first entry not yet chained
  std::string texte;
  for (;;) {
    db::Params p = params;
    std::string suite = avant_tri;
    if (depuis) {
      suite += pg ? " AND (e.date_ecriture > ?::date OR (e.date_ecriture = ?::date AND e.id >= ?))"
                  : " AND (e.date_ecriture > ? OR (e.date_ecriture = ? AND e.id >= ?))";
      p.emplace_back(depuis->first), p.emplace_back(depuis->first), p.emplace_back(depuis->second);
    }
    suite += " ORDER BY e.id";
    // The earliest records read, as a heap whose top is the latest; `borne`, once the memory is
    // full, the first entry left for the next pass.
    std::vector<Brouillon> tas;
    std::optional<std::pair<std::string, int64_t>> borne;
    std::size_t octets = 0;
    Brouillon courant;
    parcourir_ecritures(
        c, suite, p,
        [&](const db::LigneLue& l) {
          courant.id = l.get<int64_t>(0);
          courant.date.assign(l.vue(5));
          return !borne || std::tie(courant.date, courant.id) < std::tie(borne->first, borne->second);
        },
        [&](int64_t, std::string&& corps) {
          courant.corps = std::move(corps);
          octets += courant.corps.size() + courant.date.size() + sizeof(Brouillon);
          tas.push_back(std::move(courant));
          std::push_heap(tas.begin(), tas.end());
          while (octets > OCTETS_PAR_PASSE && tas.size() > 1) {
            std::pop_heap(tas.begin(), tas.end());
            Brouillon& dernier = tas.back();
            octets -= dernier.corps.size() + dernier.date.size() + sizeof(Brouillon);
            borne.emplace(std::move(dernier.date), dernier.id);
            tas.pop_back();
          }
          courant = Brouillon{};
        });
    std::sort_heap(tas.begin(), tas.end());
    for (Brouillon& b : tas) {
      if (b.date > derniere_date) derniere_date = b.date;
      ++numero;
      precedente = empreinte_chainee(precedente, numero, b.corps, texte);
      validees.push_back({b.id, numero, precedente});
      std::string().swap(b.corps);
    }
    if (!borne) return;
    depuis = std::move(borne);
  }
}

}  // namespace

namespace {

// The first draft of year `exercice_id` that the choice leaves out although it is dated on or
// before `jusqu_au` (the latest draft chosen in that year): « le journal VT garde … ». None when
// the choice takes every journal and every import.
std::optional<std::string> brouillon_laisse(db::Connexion& c, int64_t societe_id, const ChoixValidation& choix,
                                            int64_t exercice_id, const std::string& jusqu_au) {
  if (!choix.journal_id && !choix.import_batch_id) return std::nullopt;
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  std::string hors;
  db::Params params{societe_id, exercice_id, jusqu_au};
  if (choix.journal_id) hors += "e.journal_id <> ?", params.emplace_back(*choix.journal_id);
  if (choix.import_batch_id)
    hors += std::string(hors.empty() ? "" : " OR ") + "COALESCE(e.import_batch_id, 0) <> ?",
        params.emplace_back(*choix.import_batch_id);
  auto l = c.premiere(std::string("SELECT CAST(e.date_ecriture AS TEXT), j.code, COALESCE(e.numero, e.id) FROM ecritures e "
                                  "JOIN journaux j ON j.id = e.journal_id WHERE e.societe_id = ? AND e.exercice_id = ? AND "
                                  "e.numero_validation IS NULL AND e.date_ecriture <= ") +
                          (pg ? "?::date" : "?") + " AND (" + hors + ") ORDER BY e.date_ecriture, e.id LIMIT 1",
                      params);
  if (!l) return std::nullopt;
  const auto date = db::texte_vers_date(l->get<std::string>(0));
  return "Validation refusée : le journal " + l->get<std::string>(1) + " garde une écriture en brouillard du " +
         (date ? date_fr(*date) : l->get<std::string>(0)) + " (" + nom_ecriture(std::nullopt, l->get<int64_t>(2)) +
         "), datée avant des écritures à valider : elle serait numérotée après elles. Validez tous les journaux "
         "ensemble jusqu'à la date choisie, ou validez d'abord jusqu'au jour qui la précède.";
}

// The day up to which year `exercice_id` is validated once its chosen drafts are: the day chosen,
// within the year, and before any draft the choice left out (another journal, another import),
// so that such a draft may still be validated; never before `derniere`, the latest validated.
std::chrono::year_month_day jour_valide(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                        std::chrono::year_month_day jusqu_au, const std::string& derniere) {
  using namespace std::chrono;
  year_month_day jour = jusqu_au;
  auto date_de = [&](const std::string& sql, const db::Params& params) -> std::optional<year_month_day> {
    auto l = c.premiere(sql, params);
    if (!l || (*l)[0].est_nul()) return std::nullopt;
    return l->get<year_month_day>(0);
  };
  if (auto fin = date_de("SELECT date_fin FROM exercices WHERE id = ? AND societe_id = ?", {exercice_id, societe_id});
      fin && *fin < jour)
    jour = *fin;
  if (auto reste = date_de("SELECT MIN(date_ecriture) FROM ecritures WHERE societe_id = ? AND exercice_id = ? AND "
                           "numero_validation IS NULL AND date_ecriture <= ?",
                           {societe_id, exercice_id, jour}))
    jour = year_month_day(sys_days(*reste) - days{1});
  if (auto d = db::texte_vers_date(derniere); d && jour < *d) jour = *d;
  return jour;
}

}  // namespace

ResultatValidation valider_ecritures(db::Connexion& c, int64_t societe_id, const ChoixValidation& choix,
                                     std::chrono::year_month_day date_validation) {
  if (!c.en_transaction()) throw std::logic_error("une validation d'écritures ne se fait que dans une transaction");
  if (c.dialecte() == db::Dialecte::PostgreSQL)
    c.executer("SELECT pg_advisory_xact_lock(" + std::to_string(CLE_VERROU_VALIDATION) + ", (?)::integer)", {societe_id});
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  // The drafts chosen, in every year.
  std::string choisis = "e.societe_id = ? AND e.numero_validation IS NULL AND e.date_ecriture <= ?";
  db::Params params_choisis{societe_id, choix.jusqu_au};
  if (choix.journal_id) choisis += " AND e.journal_id = ?", params_choisis.emplace_back(*choix.journal_id);
  if (choix.import_batch_id) choisis += " AND e.import_batch_id = ?", params_choisis.emplace_back(*choix.import_batch_id);
  if (choix.exercice_id) choisis += " AND e.exercice_id = ?", params_choisis.emplace_back(*choix.exercice_id);
  // The years the choice may reach, earliest first: each numbers its own drafts.
  std::vector<int64_t> annees;
  if (choix.exercice_id) annees.push_back(*choix.exercice_id);
  else
    for (const auto& l : c.lignes("SELECT id FROM exercices WHERE societe_id = ? AND date_debut <= ? ORDER BY date_debut, id",
                                  {societe_id, choix.jusqu_au}))
      annees.push_back(l.get<int64_t>(0));
  // A draft left out that would come before the chosen ones refuses the whole validation.
  if (choix.journal_id || choix.import_batch_id)
    for (const auto& l : c.lignes("SELECT e.exercice_id, CAST(MAX(e.date_ecriture) AS TEXT) FROM ecritures e WHERE " +
                                      choisis + " GROUP BY e.exercice_id",
                                  params_choisis))
      if (auto refus = brouillon_laisse(c, societe_id, choix, l.get<int64_t>(0), l.get<std::string>(1)))
        return ResultatValidation{0, 0, 0, refus};
  // The read of a year's drafts: the validation's day comes first (sql_chaine's), the year last.
  const std::string filtre = choisis + " AND e.exercice_id = ?";
  db::Params params{date_validation};
  params.insert(params.end(), params_choisis.begin(), params_choisis.end());
  params.emplace_back(int64_t{0});
  // On a file, the validating connection's page cache holds up to 256 MiB (taken only as used)
  // until the end of the validation, so that the entries' pages changed by the UPDATE stay in it
  // instead of going to the journal before the commit; the file's other connections keep theirs.
  std::optional<db::ReglagesProvisoires> cache;
  if (!pg) cache.emplace(c, std::vector<std::pair<const char*, std::int64_t>>{{"cache_size", -262144}});
  ResultatValidation r;
  for (int64_t exercice_id : annees) {
    const int64_t base = c.scalaire<std::optional<int64_t>>(
                              "SELECT MAX(numero_validation) FROM ecritures WHERE societe_id = ? AND exercice_id = ?",
                              {societe_id, exercice_id})
                             .value_or(0);
    params.back() = exercice_id;
    std::vector<Validee> validees;
    std::string derniere;
    lire_brouillons(c, filtre, params, base, empreinte_de(c, societe_id, exercice_id, base), validees, derniere);
    const int64_t n = static_cast<int64_t>(validees.size());
    if (n == 0) continue;
    ecrire_validees(c, societe_id, date_validation, validees);
    const auto d = choix.jour_ferme ? jour_valide(c, societe_id, exercice_id, choix.jusqu_au, derniere)
                                    : db::texte_vers_date(derniere).value_or(choix.jusqu_au);
    c.executer("UPDATE exercices SET valide_jusqu_au = ? WHERE id = ? AND societe_id = ? AND (valide_jusqu_au IS NULL "
               "OR valide_jusqu_au < ?)",
               {d, exercice_id, societe_id, d});
    if (r.nombre == 0) r.premier = base + 1;
    r.nombre += n;
    r.dernier = base + n;
  }
  return r;
}

ResultatIntegrite verifier_integrite(db::Connexion& c, int64_t societe_id) {
  ResultatIntegrite r;
  auto premiere_rupture = [&](const Maillon& m, const std::string& raison) {
    if (!r.ok) return;
    r.ok = false;
    r.ecriture_id = m.id;
    r.numero_validation = m.numero_validation;
    r.message = raison;
  };
  // Year by year, each in the order of its numbers. A year starts its own chain at 1; a year of a
  // file validated before the years had their own sequences continues the number and the chain of
  // the earlier year's entry that precedes its first (checked there already).
  const std::string sql = sql_chaine("e.numero_validation", "e.date_validation",
                                     "ecritures e JOIN exercices x ON x.id = e.exercice_id",
                                     "x.date_debut, e.exercice_id, e.numero_validation");
  const std::string sql_filtre = sql.substr(0, sql.find(" ORDER BY ")) +
                                 " WHERE e.societe_id = ? AND e.numero_validation IS NOT NULL" +
                                 sql.substr(sql.find(" ORDER BY "));
  Maillon m;
  std::string precedente, texte;
  int64_t attendu = 1, annee = -1;
  parcourir_ecritures(
      c, sql_filtre, {societe_id},
      [&](const db::LigneLue& l) {
        m = Maillon{};
        m.numero_validation = l.get<int64_t>(1);
        if (!l.est_nul(2)) m.stockee = std::string(l.vue(2));
        m.exercice_id = l.est_nul(COL_EXERCICE) ? 0 : l.get<int64_t>(COL_EXERCICE);
        if (m.exercice_id != annee) {
          annee = m.exercice_id;
          attendu = 1;
          precedente.clear();
          if (m.numero_validation > 1) {
            auto avant = c.premiere("SELECT e.empreinte FROM ecritures e JOIN exercices x ON x.id = e.exercice_id "
                                    "WHERE e.societe_id = ? AND e.exercice_id <> ? AND e.numero_validation = ? "
                                    "ORDER BY x.date_debut DESC LIMIT 1",
                                    {societe_id, annee, m.numero_validation - 1});
            if (avant) {
              attendu = m.numero_validation;
              precedente = (*avant)[0].est_nul() ? "" : (*avant)[0].comme<std::string>();
            }
          }
        }
        return true;
      },
      [&](int64_t id, std::string&& corps) {
        m.id = id;
        m.calculee = empreinte_chainee(precedente, m.numero_validation, corps, texte);
        precedente = m.calculee;
        if (!r.ok) return;
        ++r.verifiees;
        if (m.numero_validation != attendu)
          premiere_rupture(m, "la numérotation des validations saute de " + std::to_string(attendu - 1) + " à " +
                                  std::to_string(m.numero_validation));
        else if (!m.stockee || *m.stockee != m.calculee)
          premiere_rupture(m, "son contenu ne correspond plus à l'empreinte enregistrée à sa validation");
        ++attendu;
      });
  if (!r.ok) {
    r.numero = c.scalaire<std::optional<int64_t>>("SELECT numero FROM ecritures WHERE id = ? AND societe_id = ?",
                                                  {r.ecriture_id, societe_id})
                   .value_or(0);
    r.message = "Intégrité rompue à l'écriture " + nom_ecriture(r.numero_validation, r.numero) + " : " + r.message + ".";
  } else {
    r.message = "Intégrité vérifiée : " + std::to_string(r.verifiees) + " écriture(s) validée(s), aucune modification.";
  }
  return r;
}

namespace {
// The validated entries whose number is below that of an entry before them in the order of the
// dates then of typing (ids), with their year's code; `filtre` narrows the entries.
std::string sql_hors_ordre(const std::string& filtre) {
  return "SELECT x.code, t.numero_validation FROM (SELECT e.exercice_id, e.numero_validation, MAX(e.numero_validation) "
         "OVER (PARTITION BY e.exercice_id ORDER BY e.date_ecriture, e.id ROWS BETWEEN UNBOUNDED PRECEDING AND 1 "
         "PRECEDING) AS avant FROM ecritures e WHERE " + filtre + " AND e.numero_validation IS NOT NULL) t "
         "JOIN exercices x ON x.id = t.exercice_id WHERE t.avant > t.numero_validation "
         "ORDER BY x.date_debut, t.exercice_id, t.numero_validation";
}
}  // namespace

std::string numeros_hors_ordre(db::Connexion& c, int64_t societe_id, std::size_t limite) {
  const auto lignes =
      c.lignes(sql_hors_ordre("e.societe_id = ?") + " LIMIT " + std::to_string(limite + 1), {societe_id});
  std::string texte, annee;
  std::vector<std::string> numeros;
  auto clore = [&] {
    if (numeros.empty()) return;
    if (!texte.empty()) texte += " ; ";
    for (std::size_t i = 0; i < numeros.size(); ++i)
      texte += (i == 0 ? "" : i + 1 == numeros.size() ? " et " : ", ") + numeros[i];
    texte += " (exercice " + annee + ")";
    numeros.clear();
  };
  for (std::size_t i = 0; i < lignes.size() && i < limite; ++i) {
    const auto code = lignes[i].get<std::string>(0);
    if (code != annee) clore(), annee = code;
    numeros.push_back(std::to_string(lignes[i].get<int64_t>(1)));
  }
  clore();
  if (lignes.size() > limite) texte += " …";
  return texte;
}

bool numeros_dans_l_ordre(db::Connexion& c, int64_t societe_id, int64_t exercice_id) {
  if (c.premiere(sql_hors_ordre("e.societe_id = ? AND e.exercice_id = ?") + " LIMIT 1", {societe_id, exercice_id}))
    return false;
  return !c.premiere("SELECT 1 FROM ecritures e WHERE e.societe_id = ? AND e.exercice_id = ? AND e.numero_validation IS "
                     "NULL AND e.date_ecriture <= (SELECT MAX(v.date_ecriture) FROM ecritures v WHERE v.societe_id = "
                     "e.societe_id AND v.exercice_id = e.exercice_id AND v.numero_validation IS NOT NULL) LIMIT 1",
                     {societe_id, exercice_id});
}

ResultatContrePassation contre_passer(db::Connexion& c, const db::Portee& p, int64_t ecriture_id,
                                      std::chrono::year_month_day date, bool avec_copie,
                                      std::optional<int64_t> utilisateur_id) {
  ResultatContrePassation res;
  auto source = db::charger<Ecriture>(c, p, ecriture_id);
  if (!source) {
    res.r = ResultatModele::refus("Écriture introuvable");
    return res;
  }
  std::optional<Exercice> exercice;
  if (auto ok = verifier_date_saisie_autorisee(c, source->societe_id, date, &exercice); !ok.ok) {
    res.r = ok;
    return res;
  }
  // Asked before anything is written, so that the form comes back with the reason and the day
  // to choose instead of the database's refusal.
  if (auto refus = refus_periode(c, p, source->societe_id, {date})) {
    if (mois_verrouille(c, p, source->societe_id, date))
      *refus += " Premier jour ouvert : " + date_fr(premier_jour_ouvert(c, p, source->societe_id, date)) + ".";
    res.r = ResultatModele::refus(*refus);
    return res;
  }
  std::vector<EcritureLigne> lignes = lignes_de_ecriture(c, p, source->id);
  if (lignes.empty() && source->est_simple()) {
    // The older single-account form, written as the two lines it stands for.
    EcritureLigne d, cr;
    d.compte_id = source->compte_debit_id.value_or(0);
    d.debit = source->montant;
    cr.compte_id = source->compte_credit_id.value_or(0);
    cr.credit = source->montant;
    d.libelle = cr.libelle = source->libelle;
    lignes = {d, cr};
  }
  auto nouvelle = [&](const std::string& libelle) {
    Ecriture e;
    e.societe_id = source->societe_id;
    e.exercice_id = exercice->id;
    e.journal_id = source->journal_id;
    e.date_ecriture = date;
    e.numero_piece = source->numero_piece;
    e.libelle = libelle;
    e.utilisateur_id = utilisateur_id;
    return e;
  };
  const std::string numero = nom_ecriture(*source);
  auto copier_lignes = [&](bool inverser) {
    std::vector<EcritureLigne> r;
    int ordre = 0;
    for (const auto& l : lignes) {
      EcritureLigne n;
      n.compte_id = l.compte_id;
      // The reversal's lines say so, or the lists would show them as the original's with the
      // other sign only; the text is cut to what a line's label holds.
      n.libelle = inverser ? premiers_caracteres("Contre-passation " + numero + " – " +
                                                           (l.libelle.empty() ? source->libelle : l.libelle),
                                                       500)
                           : l.libelle;
      n.piece_1 = l.piece_1;
      n.piece_2 = l.piece_2;
      n.echeance = l.echeance;
      n.debit = inverser ? l.credit : l.debit;
      n.credit = inverser ? l.debit : l.credit;
      n.ordre = ordre++;
      r.push_back(n);
    }
    return r;
  };
  Ecriture inverse = nouvelle("Contre-passation de l'écriture " + numero + " – " + source->libelle);
  auto lignes_inverses = copier_lignes(true);
  if (auto r = creer_ecriture(c, p, inverse, lignes_inverses); !r.ok) {
    res.r = r;
    return res;
  }
  res.contre_passation_id = inverse.id;
  if (avec_copie) {
    Ecriture copie = nouvelle(source->libelle);
    auto lignes_copie = copier_lignes(false);
    if (auto r = creer_ecriture(c, p, copie, lignes_copie); !r.ok) {
      res.r = r;
      return res;
    }
    res.copie_id = copie.id;
  }
  return res;
}

}  // namespace sorvane
