// The imports of a société's tables: its chart of accounts, journals, fixed assets and the trial
// balance it is taken over with.
#include "app/imports/importeurs.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include <unicode/unistr.h>

#include "app/securite/comptes.hpp"
#include "app/socle/file_bornee.hpp"
#include "app/db/mapper.hpp"
#include "app/immobilisations/comptes_immo.hpp"
#include "app/imports/colonnes.hpp"
#include "app/imports/ecriture_sqlite.hpp"
#include "app/imports/insertion_postgresql.hpp"
#include "app/imports/lecture.hpp"
#include "app/imports/valeurs.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/immobilisations.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/comptabilite/soldes.hpp"

namespace sorvane::imports {

using Date = std::chrono::year_month_day;

// ------------------------------------------------------------------ chart of accounts

ResultatSimple importer_plan_comptable(const Cible& cible, std::string_view texte) {
  // Faults are gathered in r.erreurs and the loop goes on to the next row, so one pass reports the
  // faults of the whole file while its good rows are still applied. r.nb counts accounts really
  // created, not rows read.
  ResultatSimple r;
  FichierImport f(texte);
  const Entete& e = f.entete();
  ResolveurComptes comptes(cible);
  std::vector<std::string> l;
  int64_t numero = 0;
  while (f.suivant(l, numero)) {
    if (est_commentaire(l)) continue;
    const std::string n = std::to_string(numero);
    const std::string num = cellule(e, l, "Numéro_Compte"), libelle = cellule(e, l, "Libellé");
    // A row without an account number is passed over silently, whatever its other cells hold.
    if (num.empty()) continue;
    // Two different results must be told apart here: an empty optional drops the row, while an
    // empty string means that the row describes a general account and carries no auxiliary.
    const auto numero_aux = auxiliaire_de_ligne(r.erreurs, numero, "Numéro_Auxiliaire", num, cellule(e, l, "Numéro_Auxiliaire"));
    if (!numero_aux) continue;
    const std::string& aux = *numero_aux;
    if (libelle.empty()) {
      r.erreurs.ajouter("Ligne " + n + " : libellé manquant pour " + num);
      continue;
    }
    if (trop_long(libelle, 300)) {
      r.erreurs.ajouter(message_trop_long(numero, "Libellé", 300));
      continue;
    }
    // On an auxiliary's row the label is the auxiliary's, not its collective account's.
    if (aux.empty() ? !numeros_admis(comptes, r.erreurs, numero, {{num, libelle}})
                    : !numeros_admis(comptes, r.erreurs, numero, {{num, {}}, {aux, libelle}}))
      continue;
    // An auxiliary hangs from a collective account, which must already be found: this row holds
    // only the auxiliary's label, so it has nothing to name a missing collective account with. In
    // the file, the collective account's own row therefore belongs before those of its
    // auxiliaries.
    if (!aux.empty()) {
      const std::string collectif = normaliser_numero(num);
      if (!comptes.trouver(collectif)) {
        r.erreurs.ajouter("Ligne " + n + " : compte collectif " + collectif + " introuvable pour l'auxiliaire '" + aux + "'");
        continue;
      }
      // Only a new account raises the count. Importing a chart whose accounts are already there
      // adds nothing to r.nb and is not an error for this loop.
      if (comptes.trouver_ou_creer(aux, libelle, true, num).cree) ++r.nb;
    } else if (comptes.trouver_ou_creer(num, libelle).cree) {
      ++r.nb;
    }
  }
  return r;
}

// ------------------------------------------------------------------ journals

ResultatSimple importer_journaux(const Cible& cible, std::string_view texte) {
  // Types are compared after lowercasing, so "Banque" matches "banque". The error message below
  // spells the same list out by hand: a type added here must be added there too, and the test on
  // "banque" and "caisse" decides whether it needs an account.
  static const std::set<std::string> TYPES{"achats", "banque", "caisse", "general", "operations_diverses", "ventes"};
  ResultatSimple r;
  FichierImport f(texte);
  const Entete& e = f.entete();
  const auto p = cible.portee();
  ResolveurComptes comptes(cible);
  std::map<int64_t, std::string> comptes_pris;  // account → code of the journal bound to it in this file
  std::vector<std::string> l;
  int64_t numero = 0;
  while (f.suivant(l, numero)) {
    if (est_commentaire(l)) continue;
    const std::string n = std::to_string(numero);
    const std::string code = majuscules(cellule(e, l, "Code")), libelle = cellule(e, l, "Libellé"),
                      type = minuscules(cellule(e, l, "Type")), compte = cellule(e, l, "Compte");
    if (code.empty() || libelle.empty()) {
      r.erreurs.ajouter("Ligne " + n + " : code ou libellé manquant");
      continue;
    }
    if (!TYPES.contains(type)) {
      r.erreurs.ajouter("Ligne " + n + " : type '" + type +
                        "' invalide (valides : achats, banque, caisse, general, operations_diverses, ventes)");
      continue;
    }
    // One message per row: when both cells are too long, the code is the one reported.
    if (trop_long(code, 10) || trop_long(libelle, 200)) {
      r.erreurs.ajouter(trop_long(code, 10) ? message_trop_long(numero, "Code", 10)
                                            : message_trop_long(numero, "Libellé", 200));
      continue;
    }
    // A code that already exists leaves the stored journal untouched, with neither an error nor a
    // count. Since journals are inserted as the loop runs, this also covers a code repeated in the
    // file: the first accepted row wins. The test comes after the checks on the cells, so a faulty
    // row is reported even when its journal exists.
    if (db::compter<Journal>(cible.c, p, "code = ?", {code}) > 0) continue;
    Journal j;
    j.societe_id = cible.societe_id;
    j.code = code;
    j.libelle = libelle;
    j.type_journal = type;
    j.import_batch_id = cible.batch_id;
    // Only bank and cash journals are bound to an account. For the other types the Compte cell is
    // ignored, even when filled, and compte_id is left unset.
    if (type == "banque" || type == "caisse") {
      if (compte.empty()) {
        r.erreurs.ajouter("Ligne " + n + " : colonne Compte obligatoire pour le type '" + type + "'");
        continue;
      }
      // The row's label names the journal, not the account, so no label is handed over for
      // comparison.
      if (!numeros_admis(comptes, r.erreurs, numero, {{compte, {}}})) continue;
      const std::string num = normaliser_numero(compte);
      // The account is only looked up, never created: a bank or cash journal needs its account in
      // the chart beforehand.
      auto id = comptes.trouver(num);
      if (!id) {
        r.erreurs.ajouter("Ligne " + n + " : compte " + num + " introuvable dans le plan comptable");
        continue;
      }
      // One account serves one journal: a second binding is the row's fault, not the database's.
      std::optional<std::string> titulaire;
      // Bindings made by this file are looked up first, then those already stored. Either way the
      // message can name the journal holding the account. For example, if BQ1 took an account on
      // an earlier row, a row for BQ2 with the same account is refused with "déjà rattaché au
      // journal BQ1".
      if (auto it = comptes_pris.find(*id); it != comptes_pris.end()) titulaire = it->second;
      else if (auto autre = db::premier<Journal>(cible.c, p, "compte_id = ?", {*id})) titulaire = autre->code;
      if (titulaire) {
        r.erreurs.ajouter("Ligne " + n + " : compte " + num + " déjà rattaché au journal " + *titulaire);
        continue;
      }
      comptes_pris[*id] = code;
      j.compte_id = *id;
    }
    // A journal refused above is not written, so a later row of the same code is examined again.
    db::inserer(cible.c, p, j);
    ++r.nb;
  }
  return r;
}

// ------------------------------------------------------------------ fixed assets

ResultatSimple importer_immobilisations(const Cible& cible, std::string_view texte) {
  ResultatSimple r;
  FichierImport f(texte);
  const Entete& e = f.entete();
  const auto p = cible.portee();
  ResolveurComptes comptes(cible);
  std::vector<std::string> l;
  // compteur numbers the references made up for rows that have none. It is separate from numero,
  // the line number used in messages.
  int64_t numero = 0, compteur = 1;
  // Blank amounts become "0" before parsing, so a missing amount is accepted as zero and only a
  // filled but unreadable cell is refused further down.
  auto ou = [](std::string v, const char* defaut) { return v.empty() ? std::string(defaut) : v; };
  while (f.suivant(l, numero)) {
    if (est_commentaire(l)) continue;
    const std::string n = std::to_string(numero);
    std::string reference = cellule(e, l, "Référence");
    const std::string designation = cellule(e, l, "Désignation"), immo = cellule(e, l, "Compte_Immo"),
                      amort = cellule(e, l, "Compte_Amort"), acquisition = cellule(e, l, "Date_Acquisition"),
                      duree = cellule(e, l, "Durée_Années"), reprise = cellule(e, l, "Date_Import");
    const std::string valeur = ou(cellule(e, l, "Valeur_Origine"), "0"), cumul = ou(cellule(e, l, "Cumul_Amort"), "0"),
                      vnc = ou(cellule(e, l, "VNC"), "0");
    // A cell of blanks alone is no default: it is an empty method, refused below.
    std::string methode = e.cellule(l, "Méthode").empty() ? "lineaire" : minuscules(sans_espaces(e.cellule(l, "Méthode")));
    if (designation.empty() || immo.empty()) {
      r.erreurs.ajouter("Ligne " + n + " : désignation ou compte immo manquant");
      continue;
    }
    if (reference.empty()) {
      // The number is padded with zeros to four digits and simply grows beyond that: 7 gives
      // "IMP-0007", 12345 gives "IMP-12345".
      std::string k = std::to_string(compteur);
      reference = "IMP-" + std::string(k.size() < 4 ? 4 - k.size() : 0, '0') + k;
    }
    // The counter advances for rows that bring their own reference too, and before the later
    // checks can refuse the row. If the first asset is referenced "A1" and the second has no
    // reference, the second becomes "IMP-0002", not "IMP-0001".
    ++compteur;
    if (trop_long(reference, 100) || trop_long(designation, 500)) {
      r.erreurs.ajouter(trop_long(reference, 100) ? message_trop_long(numero, "Référence", 100)
                                                  : message_trop_long(numero, "Désignation", 500));
      continue;
    }
    auto date = lire_date(acquisition);
    if (!date) {
      r.erreurs.ajouter("Ligne " + n + " : date acquisition invalide '" + acquisition + "'" + forme_date_attendue());
      continue;
    }
    std::optional<Date> date_import = reprise.empty() ? std::nullopt : lire_date(reprise);
    if (methode != "lineaire" && methode != "degressif" && methode != "non_amortissable") {
      r.erreurs.ajouter("Ligne " + n + " : méthode '" + methode + "' invalide (lineaire | degressif | non_amortissable)");
      continue;
    }
    // The designation only names an account created for the asset: no label to compare.
    if (!numeros_admis(comptes, r.erreurs, numero, {{immo, {}}, {amort, {}}})) continue;
    // An existing asset account is reused as it stands. The designation serves as label only when
    // the account has to be created, and without an account id the card cannot be written.
    auto ci = comptes.trouver_ou_creer(immo, designation);
    if (!ci.id) {
      r.erreurs.ajouter("Ligne " + n + " : compte immo " + normaliser_numero(immo) + " introuvable et impossible à créer");
      continue;
    }
    // Both ids may stay empty: the card is then stored without that account, unlike the asset
    // account, whose absence refuses the row.
    std::optional<int64_t> ca, cd;
    if (!amort.empty()) {
      auto res = comptes.trouver_ou_creer(amort, "Amortissements " + designation);
      if (!res.id) {
        r.erreurs.ajouter("Ligne " + n + " : compte amort " + normaliser_numero(amort) + " introuvable et impossible à créer");
        continue;
      }
      ca = res.id;
    }
    // A card taken over depreciates at once: its accounts are those that saving it would give
    // (derived from the asset account, created when missing), the file's depreciation account
    // first. A card that is not depreciated gets none.
    if (methode != "non_amortissable") {
      const std::string numero_immo = normaliser_numero(immo);
      // The label is read back from the database because the asset account may have existed before
      // this row, under a label other than the designation. The derived depreciation account is
      // named after that stored label.
      const auto libelle_immo = cible.c.scalaire<std::string>("SELECT libelle FROM comptes WHERE societe_id = ? AND id = ?",
                                                              {cible.societe_id, *ci.id});
      if (!ca)
        if (auto derive = ::sorvane::immo::numero_amort_cible(numero_immo); derive && !libelle_immo.empty())
          ca = comptes.trouver_ou_creer(*derive, "Amortissement de " + libelle_immo).id;
      // The expense account depends only on the asset account's number, so assets sharing an asset
      // account share it as well. Failing to obtain it does not refuse the row.
      const auto [numero_dot, libelle_dot] = ::sorvane::immo::info_dotation(numero_immo);
      cd = comptes.trouver_ou_creer(numero_dot, libelle_dot).id;
    }
    MontantLu mv = lire_montant(valeur), mc = lire_montant(cumul), mn = lire_montant(vnc);
    // Points at the first unreadable amount in the order original value, accumulated depreciation,
    // net book value, so the row yields one message. Past this test the three optionals are known
    // to be filled and can be dereferenced.
    const MontantLu* faute = !mv.montant ? &mv : !mc.montant ? &mc : !mn.montant ? &mn : nullptr;
    if (faute) {
      r.erreurs.ajouter("Ligne " + n + " : valeur numérique invalide — " + faute->erreur);
      continue;
    }
    Immobilisation im;
    im.societe_id = cible.societe_id;
    im.reference = reference;
    im.designation = designation;
    im.compte_immo_id = *ci.id;
    im.compte_amort_id = ca;
    im.compte_dotation_id = cd;
    im.date_acquisition = *date;
    im.valeur_origine = *mv.montant;
    im.methode = methode;
    // Whole years in digits only; anything else leaves the card without duration. A card that
    // is not depreciated keeps no duration, so that it never gets a schedule.
    if (methode != "non_amortissable" && !duree.empty() && duree.size() <= 4 &&
        std::all_of(duree.begin(), duree.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      im.duree = std::stoi(duree);
    // Accumulated depreciation and net book value are stored as read from the file, not derived
    // from each other or from the original value.
    im.cumul_amort_import = *mc.montant;
    im.vnc_import = *mn.montant;
    im.date_import = date_import;
    im.import_batch_id = cible.batch_id;
    db::inserer(cible.c, p, im);
    ++r.nb;
  }
  return r;
}

// ------------------------------------------------------------------ trial balance

namespace {

// The references of an open item on a row of the trial balance, all optional.
struct PieceOuverte {
  std::string reference;
  std::optional<Date> date, echeance;

  // The row's cells read; none when one is refused (its message added to `erreurs`).
  static std::optional<PieceOuverte> lire(ErreursImport& erreurs, int64_t ligne, std::string reference,
                                          const std::string& date, const std::string& echeance) {
    // The length is tested before the reference is moved into the result below, since the
    // parameter must not be read after that move.
    if (trop_long(reference, 100)) {
      erreurs.ajouter(message_trop_long(ligne, "N° pièce", 100));
      return std::nullopt;
    }
    PieceOuverte p{std::move(reference), {}, {}};
    // An empty cell is no date; any other must be one.
    auto lue = [&](const std::string& texte, std::optional<Date>& cible, std::string_view colonne) {
      // Returns true when the row may go on, which includes an empty cell: the date then stays
      // unset. False means a filled cell that is no date, already reported.
      if (texte.empty()) return true;
      cible = lire_date(texte);
      if (!cible) erreurs.ajouter(message_date_invalide(ligne, colonne, texte));
      return cible.has_value();
    };
    // The test stops at the first bad date, so a row with both dates unreadable reports only "Date
    // pièce".
    if (!lue(date, p.date, "Date pièce") || !lue(echeance, p.echeance, "Échéance")) return std::nullopt;
    return p;
  }
  // What the line's label adds: " — FA-118 du 12/11/2024", or less.
  std::string precision() const {
    // With a date and no reference the result is " — pièce du 12/11/2024"; with neither it is
    // empty, so an ordinary balance row keeps its plain label. The due date never appears here, as
    // it has its own field on the line.
    std::string t;
    if (!reference.empty()) t += " — " + reference;
    if (date) t += (reference.empty() ? " — pièce du " : " du ") + date_fr(*date);
    return t;
  }
};

}  // namespace

ResultatSimple importer_balance(const Cible& cible, std::string_view texte, Date date, int64_t exercice_id) {
  ResultatSimple r;
  const auto p = cible.portee();
  // The period is checked before anything is written: a refused date leaves neither journal nor
  // entry behind.
  if (auto refus = refus_periode(cible.c, p, cible.societe_id, {date})) {
    r.erreurs.ajouter(*refus);
    return r;
  }
  int64_t journal_id;
  // Later takeovers reuse the RBAL journal; it is created only the first time it is needed.
  if (auto j = db::premier<Journal>(cible.c, p, "code = ?", {std::string("RBAL")})) {
    journal_id = j->id;
  } else {
    Journal nj;
    nj.societe_id = cible.societe_id;
    nj.code = "RBAL";
    nj.libelle = "Reprise de balance";
    nj.type_journal = "operations_diverses";
    journal_id = db::inserer(cible.c, p, nj);
  }
  // The whole trial balance becomes a single entry, with one line for each row kept.
  Ecriture ec;
  ec.societe_id = cible.societe_id;
  ec.exercice_id = exercice_id;
  ec.journal_id = journal_id;
  ec.date_ecriture = date;
  ec.numero_piece = "RBAL";
  ec.libelle = "Reprise balance au " + date_fr(date);
  ec.import_batch_id = cible.batch_id;
  ec.utilisateur_id = cible.utilisateur_id;
  // The entry goes in before the file is read because the lines refer to it through ec.id.
  db::inserer(cible.c, p, ec);

  FichierImport f(texte);
  const Entete& e = f.entete();
  const Colonne col_aux(e, "Compte auxiliaire", "Compte_Auxiliaire"), col_piece(e, "N° pièce", "Référence"),
      col_date(e, "Date pièce", "Date"), col_echeance(e, "Échéance", "Echeance");
  ResolveurComptes comptes(cible);
  std::vector<std::string> l;
  int64_t numero = 0;
  int ordre = 0;
  while (f.suivant(l, numero)) {
    if (est_commentaire(l)) continue;
    const std::string n = std::to_string(numero);
    // Three spellings of the heading are tried in turn and the first non-empty cell wins.
    std::string num = cellule(e, l, "N° Compte");
    if (num.empty()) num = cellule(e, l, "N Compte");
    if (num.empty()) num = cellule(e, l, "Numero_Compte");
    const std::string libelle = cellule(e, l, "Libellé");
    std::string sd = cellule(e, l, "Solde Débit", "Solde_Debit"), sc = cellule(e, l, "Solde Crédit", "Solde_Credit");
    // A balance normally fills one side only, so the blank side counts as zero.
    if (sd.empty()) sd = "0";
    if (sc.empty()) sc = "0";
    // Tested before the amounts are parsed: a row with no account, such as a total, is skipped
    // without a message even if its amounts are unreadable.
    if (num.empty()) continue;
    auto d = lire_montant(sd), c = lire_montant(sc);
    if (!d.montant || !c.montant) {
      r.erreurs.ajouter("Ligne " + n + " : solde invalide pour " + num + " — " + (d.montant ? c : d).erreur);
      continue;
    }
    // A nil balance needs no line. Leaving here also means that the row creates no account and
    // that its label, references and dates are not examined.
    if (d.montant->centimes() == 0 && c.montant->centimes() == 0) continue;
    if (trop_long(libelle, 300)) {
      r.erreurs.ajouter(message_trop_long(numero, "Libellé", 300));
      continue;
    }
    // An open item (an invoice not settled at the takeover) keeps its references, as the
    // opening entry of a closing carries each open item: a line of its own on its account,
    // lettered later against its settlement.
    const auto piece = PieceOuverte::lire(r.erreurs, numero, col_piece(l), col_date(l), col_echeance(l));
    if (!piece) continue;
    const auto aux = auxiliaire_de_ligne(r.erreurs, numero, "Compte auxiliaire", num, col_aux(l));
    if (!aux) continue;
    // On an auxiliary's row the label is the auxiliary's, not its collective account's.
    if (aux->empty() ? !numeros_admis(comptes, r.erreurs, numero, {{num, libelle}})
                     : !numeros_admis(comptes, r.erreurs, numero, {{num, {}}, {*aux, libelle}}))
      continue;
    const std::string collectif = normaliser_numero(num);
    // This is looser than the chart import: a missing collective account is accepted when the
    // auxiliary itself already exists, as nothing then has to be created under it. The row is
    // refused only when both are missing.
    if (!aux->empty() && !comptes.trouver(collectif) && !comptes.trouver(normaliser_numero(*aux))) {
      r.erreurs.ajouter("Ligne " + n + " : compte collectif " + collectif + " introuvable pour l'auxiliaire '" +
                        normaliser_numero(*aux) + "'");
      continue;
    }
    // The line is posted to the auxiliary when there is one, otherwise to the general account; the
    // error message and the line's label quote that same number.
    const std::string& numero_ligne = aux->empty() ? num : *aux;
    auto res = aux->empty() ? comptes.trouver_ou_creer(num, libelle) : comptes.trouver_ou_creer(*aux, libelle, true, num);
    if (!res.id) {
      r.erreurs.ajouter("Ligne " + n + " : compte " + normaliser_numero(numero_ligne) +
                        " introuvable et aucun Libellé pour le créer");
      continue;
    }
    EcritureLigne el;
    el.ecriture_id = ec.id;
    // The order advances only for rows that reach this point, so the lines are numbered from 0
    // without gaps: with three rows and the second refused, the others get 0 and 1.
    el.ordre = ordre++;
    el.compte_id = *res.id;
    el.libelle = "Balance " + normaliser_numero(numero_ligne) + piece->precision();
    el.debit = *d.montant;
    el.credit = *c.montant;
    // Set only when there is a reference, so that a row without one leaves the field untouched
    // instead of storing an empty text.
    if (!piece->reference.empty()) el.piece_1 = piece->reference;
    el.echeance = piece->echeance;
    db::inserer(cible.c, p, el);
    ++r.nb;
  }
  return r;
}

}  // namespace sorvane::imports
