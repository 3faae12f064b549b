#include "app/comptabilite/validation_ecritures.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/socle/jetons_signes.hpp"

namespace sorvane {

namespace {

// The first key of the société's validation lock (the société being the second), a space apart
// from the numbering's.
constexpr int CLE_VERROU_VALIDATION = 724011;
// Entries hashed, then written, at a time: memory stays bounded whatever the size of the books.
constexpr int64_t TRANCHE = 5000;

// What an entry's hash covers, read in the chain's order: the entry (validation number and date,
// journal code, date, number, piece, label, amount, simple-entry accounts) then its lines in
// order (account, label, pieces, debit, credit, due date). Accounts and journals by their codes,
// not their ids, so that a cabinet's move keeps the chain. Lettering is not part of it.
// `numero` and `jour` are the entry's validation number and day: its columns for the check, the
// numbers about to be given for a validation.
std::string sql_chaine(const std::string& numero, const std::string& jour, const std::string& source,
                       const std::string& ordre) {
  return "SELECT e.id, " + numero + ", e.empreinte, " + jour + ", j.code, e.date_ecriture, e.numero, "
         "e.numero_piece, e.libelle, e.montant, cd.numero, cc.numero, "
         "l.id, cl.numero, l.libelle, l.piece_1, l.piece_2, l.debit, l.credit, l.echeance "
         "FROM " + source + " JOIN journaux j ON j.id = e.journal_id "
         "LEFT JOIN comptes cd ON cd.id = e.compte_debit_id LEFT JOIN comptes cc ON cc.id = e.compte_credit_id "
         "LEFT JOIN ecriture_lignes l ON l.ecriture_id = e.id LEFT JOIN comptes cl ON cl.id = l.compte_id "
         "ORDER BY " + ordre + ", l.ordre, l.id";
}
constexpr std::size_t COL_ENTREE_DEBUT = 3, COL_ENTREE_FIN = 12, COL_LIGNE_DEBUT = 13, COL_LIGNE_FIN = 20;

// The running SHA-256 of one entry: each field as its length and bytes (a null as "~"), so that
// no two records write the same text.
class Empreinte {
 public:
  explicit Empreinte(const std::string& precedente) : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 indisponible");
    champ(precedente);
  }
  void champ(std::string_view v) {
    std::string t = std::to_string(v.size()) + ":";
    EVP_DigestUpdate(ctx_.get(), t.data(), t.size());
    EVP_DigestUpdate(ctx_.get(), v.data(), v.size());
  }
  void nul() { EVP_DigestUpdate(ctx_.get(), "~", 1); }
  void colonnes(const db::LigneLue& l, std::size_t debut, std::size_t fin) {
    for (std::size_t i = debut; i < fin; ++i) l.est_nul(i) ? nul() : champ(l.vue(i));
  }
  std::string fin() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), d, &n);
    return jetons::hex_minuscules(std::string_view(reinterpret_cast<const char*>(d), n));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// One entry of the chain as read back: its ids, stored hash and recomputed one.
struct Maillon {
  int64_t id = 0;
  int64_t numero_validation = 0;
  std::optional<std::string> stockee;
  std::string calculee;
};

// Walks the entries `sql` reads (sql_chaine), chaining from `precedente`, and hands each entry to
// `f` once its lines are read. Returns the last hash computed (`precedente` when none).
template <class F>
std::string parcourir_chaine(db::Connexion& c, const std::string& sql, const db::Params& params, std::string precedente,
                             F&& f) {
  std::optional<Empreinte> h;
  Maillon m;
  auto clore = [&] {
    if (!h) return;
    m.calculee = h->fin();
    precedente = m.calculee;
    f(m);
    h.reset();
  };
  c.parcourir(sql, params, [&](const db::LigneLue& l) {
    int64_t id = l.get<int64_t>(0);
    if (!h || id != m.id) {
      clore();
      m = Maillon{};
      m.id = id;
      m.numero_validation = l.get<int64_t>(1);
      if (!l.est_nul(2)) m.stockee = std::string(l.vue(2));
      h.emplace(precedente);
      h->champ(std::to_string(m.numero_validation));
      h->colonnes(l, COL_ENTREE_DEBUT, COL_ENTREE_FIN);
    }
    if (!l.est_nul(12)) {
      h->champ("L");
      h->colonnes(l, COL_LIGNE_DEBUT, COL_LIGNE_FIN);
    }
  });
  clore();
  return precedente;
}

std::string empreinte_de(db::Connexion& c, int64_t societe_id, int64_t numero_validation) {
  if (numero_validation == 0) return "";
  return c.scalaire<std::optional<std::string>>(
              "SELECT empreinte FROM ecritures WHERE societe_id = ? AND numero_validation = ?",
              {societe_id, numero_validation})
      .value_or("");
}

// The numbers and hashes of a validation, written into the entries in one statement once all are
// computed, so that each entry is written once: through a temporary table filled by slices (COPY
// on PostgreSQL, one prepared insert per entry on a file).
struct Validee {
  int64_t id = 0, numero = 0;
  std::string empreinte;
};

void ecrire_validees(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jour,
                     const std::vector<Validee>& v) {
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  c.executer(pg ? "CREATE TEMPORARY TABLE IF NOT EXISTS validations_a_ecrire (id bigint PRIMARY KEY, numero bigint NOT "
                  "NULL, h text NOT NULL) ON COMMIT DROP"
                : "CREATE TEMPORARY TABLE IF NOT EXISTS validations_a_ecrire (id INTEGER PRIMARY KEY, numero INTEGER NOT "
                  "NULL, h TEXT NOT NULL)");
  c.executer(pg ? "TRUNCATE validations_a_ecrire" : "DELETE FROM validations_a_ecrire");
  for (std::size_t i = 0; i < v.size(); i += TRANCHE) {
    const std::size_t fin = std::min(v.size(), i + static_cast<std::size_t>(TRANCHE));
    if (pg) {
      std::string donnees;
      donnees.reserve((fin - i) * 96);
      for (std::size_t k = i; k < fin; ++k)
        donnees += std::to_string(v[k].id) + "\t" + std::to_string(v[k].numero) + "\t" + v[k].empreinte + "\n";
      c.copier("COPY validations_a_ecrire (id, numero, h) FROM STDIN", donnees);
    } else {
      for (std::size_t k = i; k < fin; ++k)
        c.executer("INSERT INTO validations_a_ecrire (id, numero, h) VALUES (?, ?, ?)", {v[k].id, v[k].numero, v[k].empreinte});
    }
  }
  if (pg) c.executer("ANALYZE validations_a_ecrire");
  c.executer(std::string("UPDATE ecritures SET numero_validation = t.numero, date_validation = ") +
                 (pg ? "?::date" : "?") +
                 ", empreinte = t.h FROM validations_a_ecrire t WHERE ecritures.id = t.id AND ecritures.societe_id = ? "
                 "AND ecritures.numero_validation IS NULL",
             {jour, societe_id});
  c.executer(pg ? "TRUNCATE validations_a_ecrire" : "DELETE FROM validations_a_ecrire");
}

}  // namespace

ResultatValidation valider_ecritures(db::Connexion& c, int64_t societe_id, const ChoixValidation& choix,
                                     std::chrono::year_month_day date_validation) {
  if (!c.en_transaction()) throw std::logic_error("une validation d'écritures ne se fait que dans une transaction");
  if (c.dialecte() == db::Dialecte::PostgreSQL)
    c.executer("SELECT pg_advisory_xact_lock(" + std::to_string(CLE_VERROU_VALIDATION) + ", (?)::integer)", {societe_id});
  const int64_t base = c.scalaire<std::optional<int64_t>>(
                            "SELECT MAX(numero_validation) FROM ecritures WHERE societe_id = ?", {societe_id})
                           .value_or(0);
  std::string filtre = "societe_id = ? AND numero_validation IS NULL AND date_ecriture <= ?";
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  db::Params params{date_validation, societe_id, choix.jusqu_au};
  if (choix.journal_id) filtre += " AND journal_id = ?", params.emplace_back(*choix.journal_id);
  if (choix.exercice_id) filtre += " AND exercice_id = ?", params.emplace_back(*choix.exercice_id);
  if (choix.import_batch_id) filtre += " AND import_batch_id = ?", params.emplace_back(*choix.import_batch_id);
  // The numbers come from the database in one ordered read (dates, then ids), each entry with its
  // lines; the hashes are chained as they arrive.
  const std::string base_txt = std::to_string(base);
  const std::string sql = sql_chaine(
      "n.rang + " + base_txt, pg ? "?::date" : "?",
      "(SELECT id, row_number() OVER (ORDER BY date_ecriture, id) AS rang FROM ecritures WHERE " + filtre +
          ") n JOIN ecritures e ON e.id = n.id",
      "n.rang");
  std::vector<Validee> validees;
  parcourir_chaine(c, sql, params, empreinte_de(c, societe_id, base),
                   [&](const Maillon& m) { validees.push_back({m.id, m.numero_validation, m.calculee}); });
  const int64_t n = static_cast<int64_t>(validees.size());
  if (n > 0) ecrire_validees(c, societe_id, date_validation, validees);
  return ResultatValidation{n, n ? base + 1 : 0, base + n};
}

ResultatIntegrite verifier_integrite(db::Connexion& c, int64_t societe_id) {
  ResultatIntegrite r;
  int64_t attendu = 1;
  auto premiere_rupture = [&](const Maillon& m, const std::string& raison) {
    if (!r.ok) return;
    r.ok = false;
    r.ecriture_id = m.id;
    r.numero_validation = m.numero_validation;
    r.message = raison;
  };
  const std::string sql = sql_chaine("e.numero_validation", "e.date_validation",
                                     "ecritures e", "e.numero_validation");
  const std::string sql_filtre = sql.substr(0, sql.find(" ORDER BY ")) +
                                 " WHERE e.societe_id = ? AND e.numero_validation IS NOT NULL" +
                                 sql.substr(sql.find(" ORDER BY "));
  parcourir_chaine(c, sql_filtre, {societe_id}, "", [&](const Maillon& m) {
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
    r.message = "Intégrité rompue à l'écriture n° " + std::to_string(r.numero) + " (validation n° " +
                std::to_string(r.numero_validation) + ") : " + r.message + ".";
  } else {
    r.message = "Intégrité vérifiée : " + std::to_string(r.verifiees) + " écriture(s) validée(s), aucune modification.";
  }
  return r;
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
  auto copier_lignes = [&](bool inverser) {
    std::vector<EcritureLigne> r;
    int ordre = 0;
    for (const auto& l : lignes) {
      EcritureLigne n;
      n.compte_id = l.compte_id;
      n.libelle = l.libelle;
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
  const std::string numero = std::to_string(source->numero.value_or(source->id));
  Ecriture inverse = nouvelle("Contre-passation de l'écriture n° " + numero + " – " + source->libelle);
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
