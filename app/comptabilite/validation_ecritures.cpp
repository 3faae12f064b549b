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
constexpr int64_t TRANCHE = 2000;

// What an entry's hash covers, read in the chain's order: the entry (validation number and date,
// journal code, date, number, piece, label, amount, simple-entry accounts) then its lines in
// order (account, label, pieces, debit, credit, due date). Accounts and journals by their codes,
// not their ids, so that a cabinet's move keeps the chain. Lettering is not part of it.
constexpr const char* SQL_CHAINE =
    "SELECT e.id, e.numero_validation, e.empreinte, e.date_validation, j.code, e.date_ecriture, e.numero, "
    "e.numero_piece, e.libelle, e.montant, cd.numero, cc.numero, "
    "l.id, cl.numero, l.libelle, l.piece_1, l.piece_2, l.debit, l.credit, l.echeance "
    "FROM ecritures e JOIN journaux j ON j.id = e.journal_id "
    "LEFT JOIN comptes cd ON cd.id = e.compte_debit_id LEFT JOIN comptes cc ON cc.id = e.compte_credit_id "
    "LEFT JOIN ecriture_lignes l ON l.ecriture_id = e.id LEFT JOIN comptes cl ON cl.id = l.compte_id "
    "WHERE e.societe_id = ? AND e.numero_validation BETWEEN ? AND ? "
    "ORDER BY e.numero_validation, l.ordre, l.id";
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

// Walks the validated entries numbered `de` to `a`, chaining from `precedente`, and hands each
// entry to `f` once its lines are read. Returns the last hash computed (`precedente` when none).
template <class F>
std::string parcourir_chaine(db::Connexion& c, int64_t societe_id, int64_t de, int64_t a, std::string precedente, F&& f) {
  std::optional<Empreinte> h;
  Maillon m;
  auto clore = [&] {
    if (!h) return;
    m.calculee = h->fin();
    precedente = m.calculee;
    f(m);
    h.reset();
  };
  c.parcourir(SQL_CHAINE, {societe_id, de, a}, [&](const db::LigneLue& l) {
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

void ecrire_empreintes(db::Connexion& c, int64_t societe_id, const std::vector<std::pair<int64_t, std::string>>& lot) {
  if (lot.empty()) return;
  if (c.dialecte() == db::Dialecte::PostgreSQL) {
    // One statement per slice: the ids and the hashes (hexadecimal, nothing to quote) as arrays.
    std::string ids = "{", hs = "{";
    for (const auto& [id, h] : lot) {
      if (ids.size() > 1) ids += ",", hs += ",";
      ids += std::to_string(id);
      hs += h;
    }
    c.executer("UPDATE ecritures e SET empreinte = v.h FROM unnest(?::bigint[], ?::text[]) AS v(id, h) "
               "WHERE e.id = v.id AND e.societe_id = ? AND e.empreinte IS NULL",
               {ids + "}", hs + "}", societe_id});
    return;
  }
  for (const auto& [id, h] : lot)
    c.executer("UPDATE ecritures SET empreinte = ? WHERE id = ? AND societe_id = ?", {h, id, societe_id});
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
  db::Params params{base, date_validation, societe_id, choix.jusqu_au};
  if (choix.journal_id) filtre += " AND journal_id = ?", params.emplace_back(*choix.journal_id);
  if (choix.exercice_id) filtre += " AND exercice_id = ?", params.emplace_back(*choix.exercice_id);
  if (choix.import_batch_id) filtre += " AND import_batch_id = ?", params.emplace_back(*choix.import_batch_id);
  // One statement numbers them all, in the order of their dates then ids.
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  const int64_t n = c.executer(
      std::string("UPDATE ecritures SET numero_validation = n.base + n.rang, date_validation = n.jour FROM (SELECT id, "
                  "row_number() OVER (ORDER BY date_ecriture, id) AS rang, ") +
          (pg ? "?::bigint AS base, ?::date AS jour" : "? AS base, ? AS jour") + " FROM ecritures WHERE " + filtre +
          ") AS n WHERE ecritures.id = n.id",
      params);
  ResultatValidation r{n, n ? base + 1 : 0, base + n};
  if (n == 0) return r;
  std::string precedente = empreinte_de(c, societe_id, base);
  for (int64_t de = base + 1; de <= base + n; de += TRANCHE) {
    std::vector<std::pair<int64_t, std::string>> lot;
    precedente = parcourir_chaine(c, societe_id, de, std::min(de + TRANCHE - 1, base + n), precedente,
                                  [&](const Maillon& m) { lot.emplace_back(m.id, m.calculee); });
    ecrire_empreintes(c, societe_id, lot);
  }
  return r;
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
  parcourir_chaine(c, societe_id, 1, std::numeric_limits<int64_t>::max(), "", [&](const Maillon& m) {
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
