/*
 * Finds the accounts of year-end adjustments, then builds, posts and reverses their entries,
 * driven by the settings in TYPE_CONFIG. Posting has two stages: preparer_od or preparer_extourne
 * fills a PlanEcriture, then passer_statut changes the adjustment's status and writes the plan
 * through ecrire_od. preparer_od may commit a new account, so it has to run before the caller
 * opens the transaction that passer_statut works in. preparer_extourne only reads, which lets
 * extourner_a_l_ouverture chain both stages for many adjustments inside one open transaction.
 * State lives in the database, the status column being what stops an adjustment from being posted
 * twice.
 */
#include "app/avances/regularisations.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::avances {

// Values are given by position, so they must follow the order of ConfigType's members. FNP and FAE
// carry VAT and a free reversal date; the other three have neither. lignes_od compares these codes
// literally, so a new type also needs its own branch there.
const std::vector<ConfigType>& TYPE_CONFIG() {
  static const std::vector<ConfigType> t{
      {"FNP", "Factures Non Parvenues", "bi-box-seam", "#744210", "#fffbf5", "Compte de charge *", "6", "408",
       "Fournisseurs — Factures non parvenues", true, "4456", "FNP", true,
       "Charges engagées dont la facture fournisseur n'est pas encore reçue à la clôture. OD au 31/12/N ; extourne à la "
       "date de réception.",
       "cloture.fnp"},
      {"FAE", "Factures À Établir", "bi-envelope-paper", "#276749", "#f0fff4", "Compte de produit *", "7", "418",
       "Clients — Factures à établir", true, "4457", "FAE", true,
       "Produits acquis dont la facture client n'a pas encore été émise à la clôture. OD au 31/12/N ; extourne à la date "
       "d'émission.",
       "cloture.fae"},
      {"CCA", "Charges Constatées d'Avance", "bi-calendar-check", "#553c9a", "#faf5ff", "Compte de charge (à réduire) *",
       "6", "476", "Charges constatées d'avance", false, "", "CCA", false,
       "Charges payées en N couvrant N+1. OD au 31/12/N ; extourne automatique au 01/01/N+1.", "cloture.cca"},
      {"PCA", "Produits Constatés d'Avance", "bi-graph-up-arrow", "#702459", "#fff5f7", "Compte de produit (à réduire) *",
       "7", "477", "Produits constatés d'avance", false, "", "PCA", false,
       "Produits encaissés ou facturés en N rattachés à N+1. OD au 31/12/N ; extourne automatique au 01/01/N+1.",
       "cloture.pca"},
      {"CP", "Congés payés à payer", "bi-calendar-heart", "#2c5282", "#ebf8ff", "Compte de charge de personnel *", "66",
       "4281", "Dettes provisionnées pour congés à payer", false, "", "CP", false,
       "Congés acquis et non pris par les salariés à la clôture, évalués par l'état des congés payés de la paie. OD au "
       "31/12/N ; extourne automatique au 01/01/N+1.",
       // Leave owed is a charge to pay like an invoice not received: the same right opens both.
       "cloture.fnp"},
  };
  return t;
}

// The pointer refers to an element of the static table: it stays valid for the life of the program
// and is not to be freed.
const ConfigType* config_type(std::string_view code) {
  for (const auto& t : TYPE_CONFIG())
    if (t.code == code) return &t;
  return nullptr;
}

// ------------------------------------------------------------------ accounts and journal

namespace {

// The prefix is compared by substring, not LIKE, so none of its characters is a wildcard.
std::optional<Compte> premier_du_prefixe(db::Connexion& c, const db::Portee& p, std::string_view prefixe, bool actif) {
  // The length comes from the prefix itself: "408" compares the first 3 characters, so 40810000
  // matches. size() counts bytes while substr counts characters, which agree for the digit
  // prefixes of the table.
  std::string where = "substr(numero, 1, " + std::to_string(prefixe.size()) + ") = ?";
  db::Params params{std::string(prefixe)};
  if (actif) {
    where += " AND est_actif = ?";
    params.push_back(true);
  }
  // Byte order keeps the choice independent of the database's collation: 40800000 comes before
  // 40810000.
  return db::premier<Compte>(c, p, where, params, db::tri_octets("numero", c.dialecte()));
}

// Creates and commits the account; on any failure (a number already taken, a concurrent
// creation) rolls back and answers the first account of the prefix, active or not.
std::optional<Compte> creer_ou_repli(db::Connexion& c, const db::Portee& p, const std::string& numero,
                                     const std::string& libelle, std::string_view prefixe) {
  Compte k;
  k.numero = numero;
  k.libelle = libelle;
  k.type_compte = deduire_type_compte(numero);
  k.cycle = deduire_cycle(numero);
  k.est_actif = true;
  k.allow_auxiliary = false;
  // Opens its own transaction, which is why callers must hold none. The commit is inside the try,
  // so a failure at that point also leads to the fallback.
  c.commencer();
  try {
    db::inserer(c, p, k);
    c.valider();
    return k;
  } catch (const db::ErreurBase&) {
    // The rollback must precede the fallback query: PostgreSQL, for one, refuses further
    // statements in a failed transaction.
    c.annuler();
  }
  // Inactive accounts are accepted here because the callers have just found no active one, and an
  // inactive account may be what already holds the number.
  return premier_du_prefixe(c, p, prefixe, false);
}

}  // namespace

std::vector<Compte> comptes_filtres(db::Connexion& c, const db::Portee& p, std::string_view prefixe) {
  // Same condition and order as premier_du_prefixe with active accounts, so the first element is
  // the account that function would pick.
  return db::lister<Compte>(c, p, "substr(numero, 1, " + std::to_string(prefixe.size()) + ") = ? AND est_actif = ?",
                            {std::string(prefixe), true}, db::tri_octets("numero", c.dialecte()));
}

std::optional<Compte> get_ou_creer_cpt_reg(db::Connexion& c, const db::Portee& p, const ConfigType& cfg) {
  if (auto k = premier_du_prefixe(c, p, cfg.cpt_reg_prefix, true)) return k;
  // Padding then cutting gives 8 characters whatever the prefix length: "408" becomes 40800000 and
  // "4281" becomes 42810000.
  const std::string numero = (cfg.cpt_reg_prefix + "00000000").substr(0, 8);
  return creer_ou_repli(c, p, numero, cfg.cpt_reg_libelle, cfg.cpt_reg_prefix);
}

std::optional<Compte> get_cpt_tva(db::Connexion& c, const db::Portee& p, const ConfigType& cfg) {
  if (!cfg.has_tva) return std::nullopt;
  if (auto k = premier_du_prefixe(c, p, cfg.tva_prefix, true)) return k;
  // Both numbers created here begin with the prefix searched above, so the next call finds the
  // account instead of creating it again.
  if (cfg.tva_prefix == "4456") return creer_ou_repli(c, p, "44566000", "TVA déductible sur charges", cfg.tva_prefix);
  if (cfg.tva_prefix == "4457") return creer_ou_repli(c, p, "44571000", "TVA collectée", cfg.tva_prefix);
  return std::nullopt;
}

std::optional<Journal> get_journal_od(db::Connexion& c, const db::Portee& p) { return immo::journal_od(c, p); }

// ------------------------------------------------------------------ rules

namespace {
bool exercice_ouvert(db::Connexion& c, const db::Portee& p, int64_t exercice_id) {
  auto ex = db::charger<Exercice>(c, p, exercice_id);
  // A year that cannot be loaded counts as not open, while a null closed flag counts as open.
  return ex && !ex->est_cloture.value_or(false);
}
}  // namespace

bool reg_supprimable(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg) {
  return exercice_ouvert(c, p, reg.exercice_id);
}

bool ecritures_en_exercice_cloture(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg) {
  // The two entries may lie in different years, typically the closing entry in N and the reversal
  // in N+1, so each is checked through its own year. An entry or year that is not found does not
  // count as closed.
  for (auto id : {reg.ecriture_od_id, reg.ecriture_extourne_id}) {
    if (!id) continue;
    auto e = db::charger<Ecriture>(c, p, *id);
    auto ex = e ? db::charger<Exercice>(c, p, e->exercice_id) : std::nullopt;
    if (ex && ex->est_cloture.value_or(false)) return true;
  }
  return false;
}

bool reg_generable(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg) {
  // A null status is read as a draft.
  return reg.statut.value_or("brouillon") == "brouillon" && exercice_ouvert(c, p, reg.exercice_id);
}

// ------------------------------------------------------------------ entries

std::vector<LigneOD> lignes_od(std::string_view type_reg, bool extourne, Montant ht, Montant tva, int64_t cpt_reg,
                               std::optional<int64_t> cpt_tva, int64_t contrepartie) {
  const Montant zero;
  // A zero or negative VAT gets no line, and neither does a VAT without an account.
  const bool ligne_tva = tva > zero && cpt_tva.has_value();
  // TTC includes the VAT even when no VAT line can be written. For FNP with HT 1000, VAT 180 and
  // no VAT account, the lines are debit 1000 and credit 1180; preparer_od relies on that gap to
  // refuse the entry.
  const Montant ttc = ht + tva;
  std::vector<LigneOD> l;
  auto d = [&](int64_t compte, Montant m) { l.push_back({compte, m, zero}); };
  auto cr = [&](int64_t compte, Montant m) { l.push_back({compte, zero, m}); };
  // With HT 1000 and VAT 180, the closing entry debits the charge 1000 and the VAT 180, and
  // credits the adjustment account 1180. The reversal swaps the sides.
  if (type_reg == "FNP") {
    if (!extourne) {
      d(contrepartie, ht);
      if (ligne_tva) d(*cpt_tva, tva);
      cr(cpt_reg, ttc);
    } else {
      d(cpt_reg, ttc);
      if (ligne_tva) cr(*cpt_tva, tva);
      cr(contrepartie, ht);
    }
  } else if (type_reg == "FAE") {
    // Mirror of FNP: the adjustment account is debited with TTC, the income and the VAT are
    // credited.
    if (!extourne) {
      d(cpt_reg, ttc);
      cr(contrepartie, ht);
      if (ligne_tva) cr(*cpt_tva, tva);
    } else {
      d(contrepartie, ht);
      if (ligne_tva) d(*cpt_tva, tva);
      cr(cpt_reg, ttc);
    }
  } else if (type_reg == "CCA") {
    if (!extourne) {
      // Crediting the charge account takes the prepaid part out of the year; the reversal charges
      // it to the next one.
      d(cpt_reg, ht);
      cr(contrepartie, ht);
    } else {
      d(contrepartie, ht);
      cr(cpt_reg, ht);
    }
  } else if (type_reg == "PCA" || type_reg == "CP") {
    // Leave owed is a charge of the year against its debt, posted as a deferred income would be.
    if (!extourne) {
      d(contrepartie, ht);
      cr(cpt_reg, ht);
    } else {
      d(cpt_reg, ht);
      cr(contrepartie, ht);
    }
  }
  return l;
}

std::string message_desequilibre(Montant debit, Montant credit, std::string_view tva_prefix) {
  return "Écriture déséquilibrée : D=" + fmt_m(debit) + " ≠ C=" + fmt_m(credit) + ". Vérifiez le compte TVA (" +
         std::string(tva_prefix) + ").";
}

PlanEcriture preparer_od(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg,
                         const Exercice& exercice_cible, const ConfigType& cfg) {
  // Checked before the accounts, so a missing journal is refused before any account is created and
  // committed.
  auto journal = get_journal_od(c, p);
  if (!journal) throw ErreurRegularisation("Journal OD introuvable");
  auto cpt_reg = get_ou_creer_cpt_reg(c, p, cfg);
  auto contrepartie = db::charger<Compte>(c, p, reg.compte_contrepartie_id);
  if (!cpt_reg || !contrepartie) throw ErreurRegularisation("Comptes introuvables");
  const Montant ht = reg.montant_ht;
  const Montant tva = reg.montant_tva.value_or(Montant{});

  PlanEcriture plan;
  auto& e = plan.ecriture;
  e.societe_id = reg.societe_id;
  // Year, date and piece number all come from the target year: adjustment 57 of type FNP posted in
  // a year coded 2024 gets "FNP-2024-57".
  e.exercice_id = exercice_cible.id;
  e.journal_id = journal->id;
  e.date_ecriture = exercice_cible.date_fin;
  e.libelle = reg.libelle;
  e.numero_piece = cfg.od_prefix + "-" + exercice_cible.code + "-" + std::to_string(reg.id);
  // The VAT account may be created (and committed) here, before anything of the entry exists.
  auto cpt_tva = get_cpt_tva(c, p, cfg);
  // Summed from the lines actually produced, not from HT and VAT, so a VAT line left out shows up
  // as a difference.
  Montant debits, credits;
  for (const auto& l : lignes_od(reg.type_reg, false, ht, tva, cpt_reg->id,
                                 cpt_tva ? std::optional<int64_t>(cpt_tva->id) : std::nullopt, contrepartie->id)) {
    EcritureLigne el;
    el.compte_id = l.compte_id;
    el.libelle = e.libelle;
    el.debit = l.debit;
    el.credit = l.credit;
    debits += l.debit;
    credits += l.credit;
    plan.lignes.push_back(std::move(el));
  }
  // Exact: an entry off by a single centime is refused as well.
  if (debits != credits) throw ErreurRegularisation(message_desequilibre(debits, credits, cfg.tva_prefix));
  return plan;
}

void ecrire_od(db::Connexion& c, const db::Portee& p, PlanEcriture& plan) {
  // creer_ecriture reports a refusal in its result; turning it into an exception lets callers
  // leave the transaction by one path. passer_statut then reads the new entry's id from the plan.
  auto r = creer_ecriture(c, p, plan.ecriture, plan.lignes);
  if (!r.ok) throw ErreurRegularisation(r.message);
}

PlanEcriture preparer_extourne(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg,
                               const Exercice& exercice_cible, const ConfigType& cfg,
                               std::chrono::year_month_day date) {
  // An adjustment never posted and one whose entry has been deleted get the same refusal.
  auto od = reg.ecriture_od_id ? db::charger<Ecriture>(c, p, *reg.ecriture_od_id) : std::nullopt;
  if (!od) throw ErreurRegularisation("Écriture de régularisation introuvable.");
  auto propre = db::charger<Exercice>(c, p, reg.exercice_id);
  PlanEcriture plan;
  auto& e = plan.ecriture;
  e.societe_id = reg.societe_id;
  e.exercice_id = exercice_cible.id;
  e.journal_id = od->journal_id;
  e.date_ecriture = date;
  e.libelle = "Extourne — " + reg.libelle;
  // EXT keeps the number apart from the closing entry's: "CCA-2024-57" is reversed by
  // "CCA-EXT-2024-57". The code is that of the adjustment's own year, although the entry is posted
  // in the target year.
  e.numero_piece = cfg.od_prefix + "-EXT-" + (propre ? propre->code : std::string()) + "-" + std::to_string(reg.id);
  auto lignes = db::lister<EcritureLigne>(c, p, "ecriture_id = ?", {od->id}, "id");
  // Mirrors the stored lines instead of calling lignes_od. A closing entry of debit 476 for 500
  // then credit charge for 500 becomes debit charge 500, then credit 476 for 500. A null amount is
  // taken as zero.
  for (auto it = lignes.rbegin(); it != lignes.rend(); ++it) {
    EcritureLigne el;
    el.compte_id = it->compte_id;
    el.libelle = e.libelle;
    el.debit = it->credit.value_or(Montant{});
    el.credit = it->debit.value_or(Montant{});
    plan.lignes.push_back(std::move(el));
  }
  return plan;
}

bool passer_statut(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg, PlanEcriture& plan,
                   const std::string& de, const std::string& vers) {
  // The expected status is part of the condition, so of two concurrent calls one updates the row
  // and the other matches none and stops before writing an entry.
  if (c.executer("UPDATE regularisations_fin SET statut = ? WHERE id = ? AND societe_id = ? AND statut = ?",
                 {vers, reg.id, reg.societe_id, de}) != 1)
    return false;
  // The status has already changed at this point. If the entry is refused, the exception must lead
  // the caller to roll back, or the adjustment would keep its new status without an entry.
  ecrire_od(c, p, plan);
  // Runs after ecrire_od because the entry's id exists only from then on. A target status other
  // than "genere" fills the reversal columns.
  if (vers == "genere")
    c.executer("UPDATE regularisations_fin SET ecriture_od_id = ?, date_ecriture_od = ?, updated_at = ? WHERE id = ?",
               {plan.ecriture.id, plan.ecriture.date_ecriture, maintenant_utc(), reg.id});
  else
    c.executer("UPDATE regularisations_fin SET ecriture_extourne_id = ?, date_extourne = ?, updated_at = ? WHERE id = ?",
               {plan.ecriture.id, plan.ecriture.date_ecriture, maintenant_utc(), reg.id});
  return true;
}

std::optional<Exercice> exercice_suivant(db::Connexion& c, const db::Portee& p, const Exercice& propre) {
  // Strictly after the end date: for a year ending 2024-12-31, one starting 2025-01-01 qualifies.
  // If years are missing in between, the earliest later one is taken.
  return db::premier<Exercice>(c, p, "date_debut > ?", {propre.date_fin}, "date_debut, id");
}

IssueExtournes extourner_a_l_ouverture(db::Connexion& c, int64_t societe_id, const std::set<int64_t>& annees_closes) {
  const auto p = db::Portee::societe(societe_id);
  IssueExtournes r;
  std::string types;
  for (const auto& cfg : TYPE_CONFIG()) {
    // FNP and FAE are skipped: their reversal date is chosen by the user.
    if (cfg.extourne_libre) continue;
    // One pass per type, oldest year first, so the reversals follow the books' order.
    for (const auto& reg : db::lister<RegularisationFin>(
             c, p, "type_reg = ? AND statut = ? AND exercice_id IN (SELECT id FROM exercices WHERE societe_id = ? AND est_cloture = ?)",
             {cfg.code, std::string("genere"), societe_id, true}, "exercice_id, created_at, id")) {
      auto propre = db::charger<Exercice>(c, p, reg.exercice_id);
      auto cible = propre ? exercice_suivant(c, p, *propre) : std::nullopt;
      if (!cible) continue;  // reversed when the next year is created
      const bool ecrite_ici = annees_closes.contains(reg.exercice_id);
      // A closed next year is still accepted when this same operation closes it. Closing 2024 and
      // 2025 together posts the 2024 reversals into 2025; closing 2024 alone while 2025 was closed
      // earlier is refused.
      if (cible->est_cloture.value_or(false) && !annees_closes.contains(cible->id)) {
        // An adjustment of a year closed earlier stays for the "Extourner" button to explain;
        // one of a year closed now would leave a promise broken.
        if (!ecrite_ici) continue;
        r.ok = false;
        r.message = "Clôture impossible : la ligne " + cfg.code + " « " + reg.libelle +
                    " » doit être extournée au " + date_fr(cible->date_debut) + " dans l'exercice " + cible->code +
                    ", qui est clôturé. Déclôturez d'abord cet exercice.";
        return r;
      }
      try {
        auto plan = preparer_extourne(c, p, reg, *cible, cfg, cible->date_debut);
        // A false result means the adjustment has left "genere" since the list was read; it is
        // neither counted nor treated as an error.
        if (passer_statut(c, p, reg, plan, "genere", "extourne")) {
          ++r.nombre;
          // The substring test lists a type once however many adjustments it has. It works because
          // none of CCA, PCA and CP appears inside the text built from the others.
          if (types.find(cfg.code) == std::string::npos) types += (types.empty() ? "" : ", ") + cfg.code;
        }
      } catch (const ErreurRegularisation& e) {
        // Reversals written in earlier turns are still pending in the caller's transaction, so ok
        // = false must lead to a rollback. Database errors are not caught here and go up.
        r.ok = false;
        r.message = "Extourne automatique de la ligne " + cfg.code + " « " + reg.libelle + " » impossible : " + e.what();
        return r;
      }
    }
  }
  if (r.nombre)
    r.message = std::to_string(r.nombre) + " extourne(s) automatique(s) passée(s) au premier jour de l'exercice suivant (" +
                types + ").";
  return r;
}

// ------------------------------------------------------------------ calculator

double arrondir2(double v) {
  // Large enough for any double: the biggest has 309 digits before the point, plus sign, point,
  // two decimals and the terminator, 314 bytes in all.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  // Reads the text back under the same locale that wrote it, so the decimal separator matches.
  return std::strtod(buf, nullptr);
}

std::pair<double, double> calcul_tva(double ht, double taux) {
  // TTC is built on the rounded VAT, so the figures shown add up: 33.33 at 18 gives 5.9994, VAT
  // 6.00 and TTC 39.33.
  const double tva = arrondir2(ht * taux / 100.0);
  return {tva, arrondir2(ht + tva)};
}

}  // namespace sorvane::avances
