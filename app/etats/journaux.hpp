// The journals edition: journal by journal, the lines booked in the chosen journals over the
// period, with each journal's debit and credit totals. The list of journals, their totals and
// line counts come from grouped sums of the daily movements; the lines are read a page or a
// slice at a time. Both entry forms are listed (an older two-account entry as its two lines).
// Exact amounts (Montant). Reads only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/etats/periode.hpp"
#include "app/models_societe/comptes.hpp"

namespace sorvane::etats {

struct JournalEdition {
  int64_t id = 0;
  std::string code, libelle;
  Montant total_debit, total_credit;
  int64_t nb_lignes = 0;
};

struct LigneJournal {
  Date date;
  std::string libelle_ecriture, compte, libelle_ligne, piece_1, piece_2;
  Montant debit, credit;
  int64_t ecriture_id = 0, ordre = 0, ligne_id = 0;  // position, for reading on
};

struct EditionJournaux {
  Periode periode;
  std::vector<ConditionPeriode> conditions;
  std::vector<JournalEdition> journaux;  // the chosen journals with lines, in the order of the société's list
  int64_t nb_lignes = 0;
  nlohmann::json filtres;  // the form criteria, with `journaux`: the chosen ids as texts
};

// What a journals edition is asked for: its period and the ids of the journals chosen. The
// period's form criteria carry `journaux`: the chosen ids as texts.
struct OptionsJournaux {
  OptionsPeriode periode;
  std::vector<int64_t> journaux;
};

// The options of the request's arguments (`journaux`, repeatable digits; none chosen means every
// journal of `journaux_societe`; and the period filters).
OptionsJournaux options_journaux(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                                 const std::optional<Exercice>& exercice_actif,
                                 const std::vector<Journal>& journaux_societe);

// The edition of those options: the chosen journals of `journaux_societe`, in its order.
EditionJournaux construire_journaux(db::Connexion& c, int64_t societe_id, const OptionsJournaux& o,
                                   const std::vector<Journal>& journaux_societe);

// Lines of one journal in the order date, entry, position in the entry, line: at most `limite`
// after `apres` (none: from the first).
std::vector<LigneJournal> lignes_journal(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed,
                                         int64_t journal_id, const std::optional<LigneJournal>& apres,
                                         int64_t limite, int64_t decalage = 0);

struct BlocJournal {
  const JournalEdition* journal = nullptr;
  bool suite = false;
  bool dernier = false;  // the journal's last line is on this page
  std::vector<LigneJournal> lignes;
};

// Page `page` (from 1) of `taille` lines over all the chosen journals.
std::vector<BlocJournal> page_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed, int64_t page,
                                       int64_t taille);

// Every line, journal after journal, read in slices of `tranche`.
void parcourir_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed,
                        const std::function<void(const JournalEdition&, const LigneJournal&)>& f,
                        int64_t tranche = 20000);

}  // namespace sorvane::etats
