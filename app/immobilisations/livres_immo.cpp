/*
 * Links asset cards to the accounting books: it finds or creates their accounts, reads ledger
 * balances, posts or withdraws depreciation entries and builds the register that compares cards
 * with books. The amounts to post come from the card's schedule, computed over the société's
 * fiscal years, and pass through ecrire_dotation, which writes one balanced two-line entry. A
 * disposal first books the open earlier years, then the part of its own year up to the disposal
 * date. Piece numbers act as keys: the same builder serves to write a yearly entry, to detect that
 * it exists and to find it for withdrawal.
 */
#include "app/immobilisations/livres_immo.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/immobilisations/comptes_immo.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/valeurs/caracteres.hpp"

namespace sorvane::immo {

using namespace std::chrono;

namespace {

// An entry must belong to a société, so a scope without one is a programming error and stops the
// write.
int64_t societe_de(const db::Portee& p) {
  if (!p.societe_id()) throw std::logic_error("portée sans société");
  return *p.societe_id();
}

// Rounds to the nearest centime instead of truncating: 0.29 * 100 is 28.999999999999996 as a
// double, which a plain cast would turn into 28 centimes.
Montant en_montant(double v) { return Montant::depuis_centimes(std::llround(v * 100.0)); }

std::optional<Compte> compte_actif_exact(db::Connexion& c, const db::Portee& p, std::string_view numero) {
  return db::premier<Compte>(c, p, "numero = ? AND est_actif = ?", {std::string(numero), true});
}

// Prefers what the chart already has, down to an active account sharing only the first three
// characters, and creates the full number as a last resort. With 65400000 wanted and only 65410000
// active, the latter is used.
std::optional<Compte> compte_disposition(db::Connexion& c, const db::Portee& p, std::string_view numero,
                                         std::string_view libelle) {
  if (auto trouve = chercher_compte_par_numero(c, p, numero)) return trouve;
  return creer_compte_plan(c, p, numero, libelle);
}

}  // namespace

// The order by start date is what the schedule functions require of their list; the id settles
// equal dates.
std::vector<Exercice> exercices_societe(db::Connexion& c, const db::Portee& p) {
  return db::lister<Exercice>(c, p, {}, {}, "date_debut, id");
}

std::vector<BornesExercice> bornes(const std::vector<Exercice>& exercices) {
  std::vector<BornesExercice> r;
  r.reserve(exercices.size());
  for (const auto& e : exercices) r.push_back(bornes(e));
  return r;
}

BornesExercice bornes(const Exercice& exercice) { return {exercice.date_debut, exercice.date_fin}; }

std::vector<LigneTableau> tableau_de(db::Connexion& c, const db::Portee& p, const Immobilisation& f) {
  // A card attached to no société must be computed without fiscal years, so its periods are all
  // projected.
  if (f.societe_id == 0) return tableau_amortissement(f, {});
  return tableau_amortissement(f, bornes(exercices_societe(c, p)));
}

// ------------------------------------------------------------------ accounts

std::optional<Compte> trouver_compte_amort(db::Connexion& c, const db::Portee& p, std::string_view numero_immo) {
  const auto numero = numero_amort_cible(numero_immo);
  if (!numero) return std::nullopt;
  // Requires the exact number and an active account. No prefix is tried here, unlike
  // chercher_compte_par_numero, so an absent account stays visible to the caller.
  return compte_actif_exact(c, p, *numero);
}

std::optional<Compte> trouver_compte_dotation(db::Connexion& c, const db::Portee& p, std::string_view numero_immo) {
  return compte_actif_exact(c, p, info_dotation(numero_immo).first);
}

std::optional<Compte> chercher_compte_par_numero(db::Connexion& c, const db::Portee& p, std::string_view numero) {
  if (auto exact = compte_actif_exact(c, p, numero)) return exact;
  // Goes from the longest prefix to the shortest, so the closest account wins; within one length
  // the lowest number in byte order is taken. Lengths beyond the number itself are skipped: 2441
  // starts at four characters and can match 24410000.
  for (std::size_t longueur : {7u, 6u, 5u, 4u, 3u}) {
    if (numero.size() < longueur) continue;
    // The prefix is matched by substring, not LIKE, so no character of it is a wildcard.
    auto trouve = db::premier<Compte>(c, p, "substr(numero, 1, " + std::to_string(longueur) + ") = ? AND est_actif = ?",
                                      {std::string(numero.substr(0, longueur)), true},
                                      db::tri_octets("numero", c.dialecte()));
    if (trouve) return trouve;
  }
  return std::nullopt;
}

std::optional<Compte> creer_compte_plan(db::Connexion& c, const db::Portee& p, std::string_view numero,
                                        std::string_view libelle) {
  // Inactive accounts count here, so a number already in the chart is handed back as it stands
  // instead of being created twice.
  if (auto existant = db::premier<Compte>(c, p, "numero = ?", {std::string(numero)})) return existant;
  Compte compte;
  compte.numero = std::string(numero);
  compte.libelle = std::string(libelle);
  compte.type_compte = deduire_type_compte(numero);
  compte.cycle = deduire_cycle(numero);
  compte.est_actif = true;
  compte.allow_auxiliary = false;
  // After a refused creation the number is read again, which picks up an account that exists by
  // then; otherwise the result is empty.
  if (!creer_compte(c, p, compte).ok) return db::premier<Compte>(c, p, "numero = ?", {std::string(numero)});
  return compte;
}

ComptesDerives creer_comptes_derives(db::Connexion& c, const db::Portee& p, const Compte& compte_immo) {
  ComptesDerives r;
  // The depreciation account's label is built from the asset's, so an empty label creates none, as
  // does a number outside class 2. The charge account has a fixed label and depends on neither
  // condition.
  if (const auto numero = numero_amort_cible(compte_immo.numero); numero && !compte_immo.libelle.empty())
    r.amort = creer_compte_plan(c, p, *numero, "Amortissement de " + compte_immo.libelle);
  const auto [numero_dot, libelle_dot] = info_dotation(compte_immo.numero);
  r.dotation = creer_compte_plan(c, p, numero_dot, libelle_dot);
  return r;
}

std::optional<Compte> compte_rebut_charge(db::Connexion& c, const db::Portee& p) {
  return compte_disposition(c, p, COMPTE_VNC_REBUT, LIBELLE_VNC_REBUT);
}

std::optional<Compte> compte_cession_vnc(db::Connexion& c, const db::Portee& p, std::string_view numero_immo) {
  // The asset number gives the class and the class gives the account pair; compte_cession_produit
  // takes the same path, so both sides of a sale stay in one class.
  const auto& cc = comptes_cession_hao(prefixe_type_immo(numero_immo));
  return compte_disposition(c, p, cc.vnc, cc.vnc_libelle);
}

std::optional<Compte> compte_cession_produit(db::Connexion& c, const db::Portee& p, std::string_view numero_immo) {
  const auto& cc = comptes_cession_hao(prefixe_type_immo(numero_immo));
  return compte_disposition(c, p, cc.produit, cc.produit_libelle);
}

std::vector<Compte> comptes_immo(db::Connexion& c, const db::Portee& p) {
  // Asset accounts are those of class 2 without 28 and 29. The 28 accounts are reached from each
  // asset account through trouver_compte_amort and would otherwise appear as assets in the
  // register.
  return db::lister<Compte>(c, p,
                            "est_actif = ? AND substr(numero, 1, 1) = '2' AND substr(numero, 1, 2) NOT IN ('28', '29')",
                            {true}, db::tri_octets("numero", c.dialecte()));
}

std::vector<Compte> comptes_amort(db::Connexion& c, const db::Portee& p) {
  return db::lister<Compte>(c, p, "est_actif = ? AND substr(numero, 1, 2) = '28'", {true}, db::tri_octets("numero", c.dialecte()));
}

// ------------------------------------------------------------------ ledger balances

std::optional<Exercice> exercice_precedent(db::Connexion& c, const db::Portee& p, const Exercice& exercice) {
  // The year must end strictly before this one starts, so an overlapping year is passed over.
  // Among the candidates the latest end wins, then the highest id.
  return db::premier<Exercice>(c, p, "date_fin < ?", {exercice.date_debut}, "date_fin DESC, id DESC");
}

namespace {
bool a_ouverture(const MouvementsAnExercice& m) {
  // Each side is tested on its own, not their difference: an opening of 500 debit and 500 credit
  // nets to zero but still shows that the year was opened. Half a centime absorbs the noise of
  // doubles.
  return std::fabs(en_double(m.an_debit)) > 0.005 || std::fabs(en_double(m.an_credit)) > 0.005;
}

// The account's year split between what opened it and its movements: the balance of a takeover
// from another system (journal RBAL) opens the books as the opening entries do, so that the
// depreciation taken over is no charge of the year.
MouvementsAnExercice ouverture_et_mouvements(db::Connexion& c, int64_t compte_id, const Exercice& exercice) {
  auto m = get_mouvements_an_vs_exercice(c, compte_id, exercice.id);
  // In SQLite, CROSS JOIN keeps the lines as the outer table and the unary plus keeps an index on
  // journal_id from being chosen; both steer the query plan, not the result.
  const auto reprise = c.premiere(
      "SELECT SUM(COALESCE(l.debit, 0)), SUM(COALESCE(l.credit, 0)) FROM ecriture_lignes l CROSS JOIN ecritures e "
      "WHERE e.id = l.ecriture_id AND l.compte_id = ? AND e.exercice_id = ? AND e.societe_id = ? "
      "AND +e.journal_id IN (SELECT id FROM journaux WHERE code = 'RBAL' AND societe_id = ?)",
      {compte_id, exercice.id, exercice.societe_id, exercice.societe_id});
  // A SUM over no rows is NULL, which means the year has no takeover entry and its split stands.
  if (!reprise || reprise->est_nul(0)) return m;
  const Montant debit = Montant::depuis_centimes(reprise->get<int64_t>(0)), credit = Montant::depuis_centimes(reprise->get<int64_t>(1));
  // The amounts move from one side of the split to the other, so the year's total is unchanged.
  // With no opening and 500 of credit movements, 300 of them from the takeover, the result is an
  // opening of 300 and movements of 200.
  m.an_debit += debit;
  m.an_credit += credit;
  m.mouvement_debit -= debit;
  m.mouvement_credit -= credit;
  return m;
}
}  // namespace

double solde_cumule_fin(db::Connexion& c, const db::Portee& p, int64_t compte_id, const Exercice& exercice) {
  // Walks back year by year until one holds an opening amount: that year's balance already
  // carries everything before it.
  double total = 0.0;
  std::optional<Exercice> courant = exercice;
  while (courant) {
    // The balance is added before the opening test, because the year that stops the walk must
    // itself be counted. If 2025 has no opening and a balance of 200, and 2024 has an opening and
    // a balance of 1000, the total is 1200 and 2023 is not read.
    total += en_double(get_solde_compte(c, compte_id, courant->id));
    if (a_ouverture(ouverture_et_mouvements(c, compte_id, *courant))) break;
    courant = exercice_precedent(c, p, *courant);
  }
  return total;
}

// The sign is debit minus credit, so accumulated depreciation normally comes out negative. A year
// without an opening amount takes the cumulative balance at the end of the year before, and the
// first year on record starts at 0.
double solde_cumule_debut(db::Connexion& c, const db::Portee& p, int64_t compte_id, const Exercice& exercice) {
  const auto m = ouverture_et_mouvements(c, compte_id, exercice);
  if (a_ouverture(m)) return en_double(m.an_debit) - en_double(m.an_credit);
  if (const auto pred = exercice_precedent(c, p, exercice)) return solde_cumule_fin(c, p, compte_id, *pred);
  return 0.0;
}

double dotations_28x_exercice(db::Connexion& c, int64_t compte_amort_id, const Exercice& exercice) {
  // Takes credits alone: a debit on the depreciation account, such as the one clearing it at a
  // disposal, does not lower the year's charge. The takeover credit has already been moved to the
  // opening.
  return arrondi(en_double(ouverture_et_mouvements(c, compte_amort_id, exercice).mouvement_credit), 2);
}

// ------------------------------------------------------------------ before a disposal

std::optional<std::string> erreur_exercices_sortie(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                                   Date date_ref) {
  if (date_ref < immo.date_acquisition) return "La date de sortie ne peut pas être antérieure à la date d'acquisition.";
  // Keeps the years that meet the span from acquisition to disposal, sorted so that each can be
  // compared with its neighbour. With none or one there is no pair to compare and no error.
  const auto exercices = db::lister<Exercice>(c, p, "date_fin >= ? AND date_debut <= ?",
                                              {immo.date_acquisition, date_ref}, "date_debut, id");
  for (std::size_t i = 1; i < exercices.size(); ++i) {
    const auto& avant = exercices[i - 1];
    const auto& apres = exercices[i];
    // The next year may start at the latest on the day after the previous end: 31/12/2023 then
    // 01/01/2024 passes, while 02/01/2024 is refused. The conversion to sys_days is needed because
    // a calendar date has no day arithmetic.
    if (sys_days{apres.date_debut} > sys_days{avant.date_fin} + days{1})
      return "Il manque un exercice entre le " + date_fr(avant.date_fin) + " et le " + date_fr(apres.date_debut) +
             " : créez-le avant la sortie, sinon sa dotation ne peut pas être passée.";
  }
  return std::nullopt;
}

std::optional<Journal> journal_od(db::Connexion& c, const db::Portee& p) {
  // The OD journal is preferred; without it the first journal the query returns is used, and the
  // result is empty when the société has none.
  if (auto od = db::premier<Journal>(c, p, "code = ?", {std::string("OD")})) return od;
  return db::premier<Journal>(c, p);
}

// This text is also a lookup key: generer_dotations_exercices_manques tests it to avoid a second
// posting and retirer_dotation_annuelle searches by it. Changing its form would hide the entries
// already booked.
std::string piece_dotation(const Exercice& exercice, std::string_view reference) {
  return "DOT-" + exercice.code + "-" + std::string(reference);
}

std::string piece_dotation_complementaire(std::string_view reference) { return "DOTC-" + std::string(reference); }

std::optional<std::string> refus_piece(std::string_view piece, std::string_view reference) {
  // The piece fits when cutting it to 50 characters removes nothing.
  if (premiers_caracteres(piece, 50).size() == piece.size()) return std::nullopt;
  return "La pièce « " + std::string(piece) + " » dépasse les 50 caractères d'un numéro de pièce : raccourcissez la "
         "référence « " + std::string(reference) + " » de l'immobilisation.";
}

namespace {
std::vector<Exercice> exercices_a_rattraper(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                            const Exercice& exercice_sortie) {
  // Selects the years before the disposal year that end on or after the acquisition, so the
  // acquisition year is included. Closed years are left out, and a NULL closing flag counts as
  // open.
  return db::lister<Exercice>(c, p, "date_fin < ? AND date_fin >= ? AND (est_cloture = ? OR est_cloture IS NULL)",
                              {exercice_sortie.date_debut, immo.date_acquisition, false}, "date_debut, id");
}
}  // namespace

// Checks ahead of any writing the pieces a disposal may need, over the same years as the catch-up.
// A reference that is too long is thus reported before the first entry instead of by an exception
// midway.
std::optional<std::string> refus_pieces_sortie(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                               const Exercice& exercice_sortie) {
  if (auto r = refus_piece(piece_dotation_complementaire(immo.reference), immo.reference)) return r;
  for (const auto& ex : exercices_a_rattraper(c, p, immo, exercice_sortie))
    if (auto r = refus_piece(piece_dotation(ex, immo.reference), immo.reference)) return r;
  return std::nullopt;
}

int64_t ecrire_dotation(db::Connexion& c, const db::Portee& p, const Immobilisation& immo, int64_t exercice_id,
                        int64_t journal_id, Date date, const std::string& piece, const std::string& libelle,
                        const std::string& libelle_charge, const std::string& libelle_amort, double montant) {
  // Both conditions are tested before the entry is built, and failures are thrown so that the
  // caller cannot go on as if the charge were booked.
  if (auto refus = refus_piece(piece, immo.reference)) throw std::runtime_error(*refus);
  if (!immo.compte_dotation_id || !immo.compte_amort_id)
    throw std::runtime_error("L'immobilisation " + immo.reference + " n'a pas de compte de dotation ou d'amortissement.");
  Ecriture e;
  e.societe_id = societe_de(p);
  e.exercice_id = exercice_id;
  e.journal_id = journal_id;
  e.date_ecriture = date;
  e.numero_piece = piece;
  e.libelle = libelle;
  // Converted once and used for both lines, so debit and credit are equal to the centime.
  const Montant m = en_montant(montant);
  std::vector<EcritureLigne> lignes(2);
  lignes[0].ordre = 0;
  lignes[0].compte_id = *immo.compte_dotation_id;
  lignes[0].libelle = libelle_charge;
  lignes[0].debit = m;
  lignes[1].ordre = 1;
  lignes[1].compte_id = *immo.compte_amort_id;
  lignes[1].libelle = libelle_amort;
  lignes[1].credit = m;
  const auto r = creer_ecriture(c, p, e, lignes);
  if (!r.ok) throw std::runtime_error(r.message);
  return e.id;
}

// Gives the full annuity of the year, with the user's own annuities applied and no cut at the
// disposal. The first row sharing at least one day with the year wins: a row from 15/03/2024 to
// 31/12/2024 answers for the 2024 year. Empty when the schedule does not reach the year.
std::optional<double> annuite_de_l_exercice(const Immobilisation& immo, const std::vector<BornesExercice>& exercices,
                                            const Exercice& exercice) {
  const auto tableau = appliquer_annuites_custom(
      tableau_amortissement(immo, immo.societe_id ? exercices : std::vector<BornesExercice>{}),
      lire_annuites_custom(immo.annuites_custom), valeur_amortissable(immo));
  for (const auto& l : tableau)
    if (l.date_debut <= exercice.date_fin && l.date_fin >= exercice.date_debut) return l.annuite;
  return std::nullopt;
}

int64_t ecrire_dotation_annuelle(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                 const Exercice& exercice, int64_t journal_id, double annuite) {
  return ecrire_dotation(c, p, immo, exercice.id, journal_id, exercice.date_fin, piece_dotation(exercice, immo.reference),
                         "Dotation amort. " + premiers_caracteres(immo.designation, 60),
                         "Dot. amort. " + premiers_caracteres(immo.designation, 80),
                         "Amort. " + immo.reference + " — " + premiers_caracteres(immo.designation, 60), annuite);
}

const std::string_view MARQUE_DOTATION_REMPLACEE = "Remplace la dotation de l'exercice ";

std::string commentaire_dotation_remplacee(const DotationRemplacee& d, const Exercice& exercice) {
  // The text opens with the shared mark, so a comment built here can be recognised by its
  // beginning.
  return std::string(MARQUE_DOTATION_REMPLACEE) + exercice.code + " (pièce " + d.piece + ", " + fmt_m(d.montant) +
         ") : dotation ramenée à la date de sortie.";
}

namespace {

// The card's share of one entry bearing its yearly piece, taken out of it (see the header).
Montant retirer_part_de_la_fiche(db::Connexion& c, const db::Portee& p, const Immobilisation& immo, const Ecriture& e,
                                 const std::optional<double>& annuite) {
  // Builds the refusal shared by the cases where the card's part cannot be told. Each is thrown
  // before anything is deleted or changed, so a refused entry stays whole.
  const auto indistincte = [&] {
    return std::runtime_error("l'écriture « " + e.numero_piece.value_or("") +
                              " » regroupe d'autres lignes et la dotation de l'immobilisation « " + immo.reference +
                              " » n'y est pas identifiable : corrigez-la avant la sortie.");
  };
  // A simple entry holds its two accounts and its amount itself, with no lines to sort out. Both
  // accounts must be the card's for it to be removed.
  if (e.est_simple()) {
    if (e.compte_debit_id != immo.compte_dotation_id || e.compte_credit_id != immo.compte_amort_id) throw indistincte();
    supprimer_ecriture(c, p, e.id);
    return e.montant;
  }
  auto lignes = lignes_de_ecriture(c, p, e.id);
  // A line qualifies only on its normal side, a charge without credit here and a depreciation
  // without debit below, so a reversal on the same accounts is not mistaken for the posting.
  const auto charge = [&](const EcritureLigne& l) {
    return l.compte_id == immo.compte_dotation_id && l.credit.value_or(Montant{}) == Montant{};
  };
  const auto amort = [&](const EcritureLigne& l) {
    return l.compte_id == immo.compte_amort_id && l.debit.value_or(Montant{}) == Montant{};
  };
  // The card's own entry: only its two accounts, for its annuity. Cards sharing accounts may be
  // grouped on them, so the accounts alone do not tell.
  Montant credits;
  for (const auto& l : lignes)
    if (amort(l)) credits += l.credit.value_or(Montant{});
  // Without a known annuity the accounts alone decide. With one, the credits must equal it to the
  // centime: for an annuity of 120, credits of 200 on the same accounts mean that another card is
  // grouped in.
  if (std::all_of(lignes.begin(), lignes.end(), [&](const auto& l) { return charge(l) || amort(l); }) &&
      (!annuite || credits == en_montant(arrondi(*annuite, 2)))) {
    supprimer_ecriture(c, p, e.id);
    return credits;
  }
  // Otherwise the card's credit is the one the run labels with its reference, else the only one
  // of the card's annuity.
  const std::string etiquette = "Amort. " + immo.reference;
  // Returns the line only when exactly one meets the test; two matches give null, like none,
  // because picking one could withdraw another card's depreciation.
  const auto une_seule = [&](auto&& critere) -> EcritureLigne* {
    EcritureLigne* trouvee = nullptr;
    for (auto& l : lignes)
      if (amort(l) && critere(l)) {
        if (trouvee) return nullptr;
        trouvee = &l;
      }
    return trouvee;
  };
  EcritureLigne* credit = une_seule(
      [&](const EcritureLigne& l) { return l.libelle == etiquette || l.libelle.starts_with(etiquette + " "); });
  if (!credit && annuite)
    credit = une_seule([&](const EcritureLigne& l) { return l.credit == en_montant(arrondi(*annuite, 2)); });
  if (!credit) throw indistincte();
  const Montant m = credit->credit.value_or(Montant{});
  // The charge: a debit of that same amount goes whole, else a larger grouped debit is lowered.
  EcritureLigne* debit = nullptr;
  for (auto& l : lignes)
    if (charge(l) && l.debit == m) {
      debit = &l;
      break;
    }
  // No debit equals the card's credit, so the charge was grouped. For a credit of 120 and a debit
  // of 500, that debit is kept and lowered to 380 below.
  if (!debit)
    for (auto& l : lignes)
      if (charge(l) && l.debit.value_or(Montant{}) > m) {
        debit = &l;
        break;
      }
  if (!debit) throw indistincte();
  if (lignes.size() == 2) {  // nothing else in it
    supprimer_ecriture(c, p, e.id);
    return m;
  }
  // The same amount leaves the credit and the debit side, so a balanced entry stays balanced.
  db::supprimer<EcritureLigne>(c, p, credit->id);
  if (debit->debit == m) {
    db::supprimer<EcritureLigne>(c, p, debit->id);
  } else {
    debit->debit = *debit->debit - m;
    db::mettre_a_jour(c, p, *debit);
  }
  Ecriture reste = e;
  // The entry's own amount follows its lines, otherwise it would still include the part taken out.
  reste.montant = e.montant - m;
  reste.updated_at = maintenant_utc();
  db::mettre_a_jour(c, p, reste);
  return m;
}

}  // namespace

std::optional<DotationRemplacee> retirer_dotation_annuelle(db::Connexion& c, const db::Portee& p,
                                                           const Immobilisation& immo, const Exercice& exercice) {
  // The caller must have ruled out a closed year; reaching this point with one is a programming
  // error.
  if (exercice.est_cloture.value_or(false)) throw std::logic_error("exercice clôturé");
  const auto piece = piece_dotation(exercice, immo.reference);
  const auto ecritures = db::lister<Ecriture>(c, p, "exercice_id = ? AND numero_piece = ?", {exercice.id, piece}, "id");
  if (ecritures.empty()) return std::nullopt;
  // Computed once for the year and used to recognise the card's share in each entry bearing the
  // piece.
  const auto annuite = annuite_de_l_exercice(immo, bornes(exercices_societe(c, p)), exercice);
  DotationRemplacee r{piece, Montant{}};
  // Several entries may bear the same piece; their withdrawn parts are added up, and an ambiguous
  // one throws. No transaction is opened here, so undoing earlier removals rests with the caller.
  for (const auto& e : ecritures) r.montant += retirer_part_de_la_fiche(c, p, immo, e, annuite);
  return r;
}

DotationsPassees generer_dotations_exercices_manques(db::Connexion& c, const db::Portee& p,
                                                     const Immobilisation& immo, const Exercice& exercice_sortie,
                                                     const Journal& journal) {
  DotationsPassees r;
  const auto a_rattraper = exercices_a_rattraper(c, p, immo, exercice_sortie);
  if (a_rattraper.empty()) return r;
  const auto tableau = tableau_de(c, p, immo);
  for (const auto& ex : a_rattraper) {
    // The year's charge is the difference between two cumulative figures, the day before it starts
    // and its last day. With 200000 before and 440000 at the end, 240000 is posted.
    const double debut = amort_theorique_a_date(immo, tableau, Date{sys_days{ex.date_debut} - days{1}}).first;
    const double fin = amort_theorique_a_date(immo, tableau, ex.date_fin).first;
    const double montant = arrondi(fin - debut, 2);
    // Nothing is posted for a year without depreciation, such as one after the plan has ended.
    if (montant <= 0.005) continue;
    const auto piece = piece_dotation(ex, immo.reference);
    // A year already carrying the piece is left alone, so repeating the catch-up does not charge
    // it twice.
    if (db::compter<Ecriture>(c, p, "exercice_id = ? AND numero_piece = ?", {ex.id, piece}) > 0) continue;
    r.ecriture_ids.push_back(ecrire_dotation(
        c, p, immo, ex.id, journal.id, ex.date_fin, piece,
        "Dotation aux amortissements " + ex.code + " — " + premiers_caracteres(immo.designation, 45),
        "Dotation " + ex.code + " — " + premiers_caracteres(immo.designation, 55),
        "Amort. " + ex.code + " — " + immo.reference, montant));
    r.total += montant;
  }
  return r;
}

DotationsPassees passer_dotation_complementaire(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                                Date date_sortie, const Exercice& exercice_sortie,
                                                const Journal& journal) {
  // The earlier years come first because the complement below covers only the disposal year,
  // counted from the day before it starts. The returned ids and total cover both steps.
  auto r = generer_dotations_exercices_manques(c, p, immo, exercice_sortie, journal);
  const double montant = dotation_complementaire(immo, tableau_de(c, p, immo), date_sortie, bornes(exercice_sortie));
  if (montant <= 0.005) return r;
  r.ecriture_ids.push_back(ecrire_dotation(
      c, p, immo, exercice_sortie.id, journal.id, date_sortie, piece_dotation_complementaire(immo.reference),
      "Dotation complémentaire avant sortie — " + premiers_caracteres(immo.designation, 55),
      "Dot. compl. " + premiers_caracteres(immo.designation, 70), "Amort. compl. " + immo.reference, montant));
  r.total += montant;
  return r;
}

}  // namespace sorvane::immo

namespace sorvane::immo {

// Compares, for each active asset account, the books with the sum of its cards. Lines are built
// one by one while the charges are totalled on both sides for the final alert. Without a year the
// ledger figures stay at 0 and the cards give their current cost.
Registre calculer_registre(db::Connexion& c, const db::Portee& p, const std::optional<Exercice>& exercice) {
  Registre r;
  const auto bornes_ex = bornes(exercices_societe(c, p));
  const std::optional<BornesExercice> annee = exercice ? std::optional(bornes(*exercice)) : std::nullopt;
  // The cards are read once and grouped by asset account.
  std::map<int64_t, std::vector<Immobilisation>> par_compte;
  for (auto& f : db::lister<Immobilisation>(c, p, {}, {}, "id")) par_compte[f.compte_immo_id].push_back(std::move(f));
  // Holds each charge account once with its balance, because several asset accounts can lead to
  // the same one.
  std::vector<std::pair<int64_t, double>> dotations_vues;
  double total_28x = 0.0;
  for (const auto& compte : comptes_immo(c, p)) {
    LigneRegistre l;
    l.compte = compte;
    if (exercice) l.solde_compta_immo = solde_cumule_fin(c, p, compte.id, *exercice);
    // An account without cards gets an empty list here, so it can still show a ledger balance that
    // no card explains.
    const auto& fiches = par_compte[compte.id];
    l.nb_fiches_total = static_cast<int>(fiches.size());
    for (const auto& f : fiches) {
      // Disposed cards still count in the total, so the difference between the two counters tells
      // whether the account has any that left before the year.
      if (est_active_a_exercice(f, annee)) ++l.nb_fiches;
      if (annee) {
        const auto t = tableau_amortissement(f, f.societe_id ? bornes_ex : std::vector<BornesExercice>{});
        const auto k = contribution_fiche_exercice(f, t, *annee);
        l.solde_fiche_immo += k.vo_fin;
        l.cumul_amort_fiche_debut += k.amort_debut;
        l.cumul_amort_fiche_fin += k.amort_fin;
      } else if (!f.est_sortie()) {
        l.solde_fiche_immo += en_double(f.valeur_origine);
      }
    }
    l.a_sorties = l.nb_fiches_total > l.nb_fiches;
    // Drops accounts with neither a balance nor a card, before the costlier ledger reads that
    // follow.
    if (std::fabs(l.solde_compta_immo) < 0.005 && l.solde_fiche_immo == 0 && l.nb_fiches_total == 0) continue;
    l.compte_amort = trouver_compte_amort(c, p, compte.numero);
    l.compte_dotation = trouver_compte_dotation(c, p, compte.numero);
    if (l.compte_amort && exercice) {
      // Depreciation accounts normally carry credit balances, negative here, while the cards give
      // positive amounts; the absolute value makes them comparable.
      l.solde_compta_amort_debut = std::fabs(solde_cumule_debut(c, p, l.compte_amort->id, *exercice));
      l.solde_compta_amort_fin = std::fabs(solde_cumule_fin(c, p, l.compte_amort->id, *exercice));
      l.dot_compta_28x = arrondi(dotations_28x_exercice(c, l.compte_amort->id, *exercice), 2);
    }
    // Differences are books minus cards: 1000000 in the ledger against 900000 on the cards gives
    // 100000, and a negative figure means that the cards exceed the books.
    l.ecart_immo = arrondi(l.solde_compta_immo - l.solde_fiche_immo, 2);
    l.ecart_amort_debut = arrondi(l.solde_compta_amort_debut - l.cumul_amort_fiche_debut, 2);
    l.ecart_amort_fin = arrondi(l.solde_compta_amort_fin - l.cumul_amort_fiche_fin, 2);
    l.a_ecart = std::fabs(l.ecart_immo) > 0.005 || std::fabs(l.ecart_amort_debut) > 0.005 ||
                std::fabs(l.ecart_amort_fin) > 0.005;
    // The net value comes from the ledger alone, so it can differ from the cards' when there is a
    // gap.
    l.vnc = arrondi(l.solde_compta_immo - l.solde_compta_amort_fin, 2);
    if (l.compte_dotation && exercice) {
      const double solde = std::fabs(en_double(get_solde_compte(c, l.compte_dotation->id, exercice->id)));
      l.dot_compta_681 = arrondi(solde, 2);
      bool vu = false;
      // A balance shared by 24410000 and 24415000, both leading to 68134410, appears on each line
      // but must enter the total once.
      for (const auto& [id, _] : dotations_vues) vu = vu || id == l.compte_dotation->id;
      if (!vu) dotations_vues.emplace_back(l.compte_dotation->id, solde);
    }
    total_28x += l.dot_compta_28x;
    if (l.a_ecart) ++r.nb_ecarts;
    r.lignes.push_back(std::move(l));
  }
  if (exercice) {
    double total_681 = 0.0;
    for (const auto& [_, solde] : dotations_vues) total_681 += solde;
    const double ecart = arrondi(total_681 - total_28x, 2);
    // The tolerance is half a unit on the whole register, wider than the half centime used per
    // line, so small roundings add up without an alert: a gap of 0.30 is silent, 0.60 is reported.
    if (std::fabs(ecart) > 0.5) r.alerte_681 = AlerteDotations{arrondi(total_681, 2), arrondi(total_28x, 2), ecart};
  }
  return r;
}

}  // namespace sorvane::immo
