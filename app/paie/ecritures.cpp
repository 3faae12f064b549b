/*
 * Turns a payslip into a balanced payroll entry and ties the two together. The payslip is
 * recomputed first, its amounts are then split over accounts found or created by number, and the
 * lines are built in memory before anything of the entry is stored. Once the entry is accepted,
 * its header takes the gross and the payslip takes the entry's id and the posted totals. A refusal
 * returns before those last two updates, leaving the payslip unlinked.
 */
#include "app/paie/ecritures.hpp"

#include "app/db/mapper.hpp"
#include "app/paie/avances.hpp"
#include "app/paie/stockage.hpp"
#include "app/comptabilite/soldes.hpp"

namespace sorvane::paie {

// Titles used only when a missing account has to be created. The map is built on the first call
// and lives until the program ends, so the reference stays valid.
const std::map<std::string, std::string>& LIBELLES_PAR_DEFAUT() {
  static const std::map<std::string, std::string> m{
      {COMPTE_REMUNERATIONS, "Rémunérations directes versées au personnel"},
      {COMPTE_PERSONNEL_DU, "Personnel, rémunérations dues"},
      {COMPTE_SECU_SOCIALE, "Sécurité sociale (CNSS)"},
      {COMPTE_ETAT_ITS, "État, impôts et taxes retenus à la source (ITS)"},
      {COMPTE_CHARGES_SOCIALES, "Charges sociales, cotisations patronales"},
      {COMPTE_AVANTAGES_DIVERS, "Autres indemnités et avantages divers"},
      {COMPTE_TRANSFERT_CHARGES, "Transferts de charges d'exploitation"},
      {COMPTE_TAXES_SALAIRES, "Taxes sur appointements et salaires"},
      {COMPTE_AVANCES_PERSONNEL, "Personnel, avances et acomptes"},
  };
  return m;
}

// The base class is initialised first, so the message copies `n` before `numero` takes it by move.
CompteComptableManquant::CompteComptableManquant(std::string n)
    : std::runtime_error("Le compte " + n +
                         " n'existe pas dans le plan comptable de cette société : impossible de générer l'écriture de "
                         "paie."),
      numero(std::move(n)) {}

Compte get_ou_creer_compte(db::Connexion& c, const db::Portee& p, const std::string& numero) {
  if (auto e = db::premier<Compte>(c, p, "numero = ?", {numero})) return *e;
  Compte k;
  k.numero = numero;
  // A number without a default title gets the number itself as its title.
  auto it = LIBELLES_PAR_DEFAUT().find(numero);
  k.libelle = it == LIBELLES_PAR_DEFAUT().end() ? numero : it->second;
  k.type_compte = deduire_type_compte(numero);
  k.cycle = deduire_cycle(numero);
  // The insertion comes before the return because generer_ecriture_paie reads the returned
  // account's id at once.
  db::inserer(c, p, k);
  return k;
}

Journal get_ou_creer_journal_paie(db::Connexion& c, const db::Portee& p) {
  if (auto j = db::premier<Journal>(c, p, "code = ?", {"PAI"})) return *j;
  Journal j;
  j.code = "PAI";
  j.libelle = "Paie";
  j.type_journal = "operations_diverses";
  db::inserer(c, p, j);
  return j;
}

ResultatModele generer_ecriture_paie(db::Connexion& c, const db::Portee& p, BulletinPaie& b, const Salarie& s,
                                     int64_t exercice_id, std::optional<int64_t> utilisateur_id, Ecriture& e) {
  auto journal = get_ou_creer_journal_paie(c, p);
  std::string libelle = "Paie " + s.nom_complet() + " " + mois_fr(b.periode_debut);
  // Must precede the reading of `b`'s amounts below, which would otherwise be those of an earlier
  // computation.
  auto totaux = recalculer_bulletin(c, p, b);

  // An amount absent from the payslip counts as zero, and so yields no line.
  auto m = [](const std::optional<Montant>& v) { return v.value_or(Montant{}); };
  auto t = [&](const char* cle) { return d(nlohmann::json(totaux[cle].get<double>())).en_montant(); };
  Montant G = m(b.salaire_brut), S = m(b.total_cotisations_salariales), T = m(b.total_its), N = m(b.net_paye);
  Montant P = t("cnss_patronal"), VB = t("risques_pro_brut"), VN = t("risques_pro");
  Montant CP = t("complementaire_patronal");
  // The instalments of advances withheld settle the employee's debt on 42100000: they are no
  // staff cost nor income.
  const Montant W = retenues_avances_du_bulletin(c, p, b.id);
  // The adjustment is what the net holds beyond gross less CNSS, ITS and those instalments: the
  // abatement, the sundries and the other complementary lines, as the net was rounded from them.
  Montant R = VB - VN, J = N - G + S + T + W;
  const Montant zero{};

  std::map<std::string, int64_t> comptes;
  for (const char* n : {COMPTE_REMUNERATIONS, COMPTE_PERSONNEL_DU, COMPTE_SECU_SOCIALE, COMPTE_ETAT_ITS,
                        COMPTE_CHARGES_SOCIALES})
    comptes[n] = get_ou_creer_compte(c, p, n).id;
  // Accounts for occasional amounts are opened only when needed, so an ordinary payslip adds none
  // of them to the chart. This one serves both the adjustment and the complementary employer part.
  if (J != zero || CP != zero) comptes[COMPTE_AVANTAGES_DIVERS] = get_ou_creer_compte(c, p, COMPTE_AVANTAGES_DIVERS).id;
  if (VB != zero) comptes[COMPTE_TAXES_SALAIRES] = get_ou_creer_compte(c, p, COMPTE_TAXES_SALAIRES).id;
  if (R != zero) comptes[COMPTE_TRANSFERT_CHARGES] = get_ou_creer_compte(c, p, COMPTE_TRANSFERT_CHARGES).id;
  if (W != zero) comptes[COMPTE_AVANCES_PERSONNEL] = get_ou_creer_compte(c, p, COMPTE_AVANCES_PERSONNEL).id;

  std::vector<EcritureLigne> lignes;
  auto ligne = [&](const char* compte, Montant debit, Montant credit, const std::string& prefixe) {
    // This test must stay ahead of `comptes.at`: with no advance withheld, for example, that
    // account is not in the map and the lookup would throw.
    if (debit == zero && credit == zero) return;
    EcritureLigne l;
    l.compte_id = comptes.at(compte);
    l.debit = debit;
    l.credit = credit;
    l.libelle = prefixe + libelle;
    // Skipped lines take no number, so the order runs 1, 2, 3 without gaps.
    l.ordre = static_cast<int>(lignes.size()) + 1;
    lignes.push_back(std::move(l));
  };
  ligne(COMPTE_REMUNERATIONS, G, zero, "Rémunérations ");
  ligne(COMPTE_PERSONNEL_DU, zero, N, "Net à payer ");
  ligne(COMPTE_SECU_SOCIALE, zero, S, "CNSS part salariale ");
  ligne(COMPTE_ETAT_ITS, zero, T, "ITS ");
  ligne(COMPTE_AVANCES_PERSONNEL, zero, W, "Remboursement d'avance ");
  // The sign picks the side. With gross 300 000, CNSS 10 800, ITS 20 000, an instalment of 25 000
  // and net 245 000, J is 800: debits of 300 800 meet credits of 300 800. A net of 244 000 gives J
  // = -200, credited instead.
  if (J > zero) ligne(COMPTE_AVANTAGES_DIVERS, J, zero, "Divers/éléments complémentaires ");
  if (J < zero) ligne(COMPTE_AVANTAGES_DIVERS, zero, -J, "Divers/éléments complémentaires ");
  // With P = 50 000 and CP = 2 000, this debit of 52 000 is matched by 50 000 on the CNSS account
  // and 2 000 credited on 66380000 in the last line.
  ligne(COMPTE_CHARGES_SOCIALES, P + CP, zero, "Charges sociales patronales ");
  ligne(COMPTE_SECU_SOCIALE, zero, P, "CNSS part patronale ");
  if (VB != zero) ligne(COMPTE_TAXES_SALAIRES, VB, zero, "VPS (avant allègement) ");
  // Finds its account because COMPTE_ETAT_VPS has the same number as COMPTE_ETAT_ITS, opened
  // above; ITS and VPS remain two separate lines there. A gross VPS of 12 000 with 9 000 due
  // leaves 3 000 for the relief line.
  ligne(COMPTE_ETAT_VPS, zero, VN, "VPS ");
  if (R != zero) ligne(COMPTE_TRANSFERT_CHARGES, zero, R, "Allègement VPS ");
  if (CP != zero) ligne(COMPTE_AVANTAGES_DIVERS, zero, CP, "Charges patronales diverses ");

  // An entry without a line cannot be kept in the books: such a payslip stays a draft.
  if (lignes.empty()) return ResultatModele::refus("Ce bulletin n'a aucun montant : il ne peut pas être validé.");

  // Whatever the caller had put in `e` is discarded.
  e = Ecriture{};
  e.exercice_id = exercice_id;
  e.journal_id = journal.id;
  e.date_ecriture = b.periode_fin;
  e.numero_piece = "PAIE-" + std::to_string(b.id);
  e.libelle = libelle;
  e.utilisateur_id = utilisateur_id;
  e.commentaire = "Généré automatiquement par le module Paie.";
  auto r = creer_ecriture(c, p, e, lignes);
  if (!r.ok) return r;
  // The payroll entry carries the gross salary, not the total of its debits.
  e.montant = G;
  db::mettre_a_jour(c, p, e);
  // The id is known only after creer_ecriture has succeeded. The link and the posted totals are
  // then saved by the same update.
  b.ecriture_id = e.id;
  // The figures posted are the payslip's for good: no scale saved later changes them.
  b.totaux_valides = totaux.dump();
  db::mettre_a_jour(c, p, b);
  return ResultatModele::reussi();
}

}  // namespace sorvane::paie
