// The importers of a société's books: each reads one layout file (lecture.hpp) and adds its rows
// to the company database in the caller's open transaction, stamped with the import batch's id.
//
// None of them commits or rolls back: every problem of the file becomes one French row message,
// counted, and the caller rolls the whole import back when there is one (all-or-nothing). Only
// the first messages are kept (ErreursImport), so that a file faulty on every row stays small in
// memory. Database failures throw db::ErreurBase to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::imports {

// The row messages of one import: all counted, the first ones kept in order.
struct ErreursImport {
  static constexpr std::size_t GARDEES = 5;
  int64_t nombre = 0;
  std::vector<std::string> premieres;
  void ajouter(std::string texte) {
    ++nombre;
    if (premieres.size() < GARDEES) premieres.push_back(std::move(texte));
  }
  bool vide() const { return nombre == 0; }
  // "Import annulé : N erreur(s) détectée(s), rien n'a été importé. " and the first five texts
  // joined by " | ".
  std::string message_annulation() const;
};

// What an importer writes its rows with: the société, its scope and the batch to stamp.
class ClesEtrangeresEnFin;

struct Cible {
  db::Connexion& c;
  int64_t societe_id;
  std::optional<int64_t> batch_id;
  std::optional<int64_t> utilisateur_id;
  // SQLite: the foreign keys the import checks itself, after each batch it writes (ecriture_sqlite.hpp).
  ClesEtrangeresEnFin* cles = nullptr;
  db::Portee portee() const { return db::Portee::societe(societe_id); }
};

// The accounts of the chart as an import finds and creates them. Every account created or found
// is remembered for the rest of the import (numbers are unique in a société, and within the
// import no one else writes), so a number repeated on many rows costs one query.
class ResolveurComptes {
 public:
  explicit ResolveurComptes(const Cible& cible) : cible_(cible) {}
  // The account of that normalised number, or none.
  std::optional<int64_t> trouver(const std::string& numero_normalise);
  // The account of `numero` (normalised here). When missing and `libelle` is not empty it is
  // created with type and cycle from its number and the batch's id; an auxiliary is tied to the
  // account `parent_numero` when that one exists (else created as an ordinary account). An
  // existing account is never changed. `cree` tells whether this call created it.
  struct Resolution {
    std::optional<int64_t> id;
    bool cree = false;
  };
  Resolution trouver_ou_creer(std::string_view numero, std::string_view libelle, bool auxiliaire = false,
                              std::string_view parent_numero = {});

  // The refusal of a number that the chart's eight characters would confuse, or the empty text
  // when the number is kept as the file means it: another number of this file that becomes the
  // same account (« Lignes 3 et 7 : les numéros 411CLI001 et 411CLI002 deviendraient tous deux
  // le compte 411CLI00 … »), or a number cut onto an account of the books that bears another
  // label than `libelle` (no label given: nothing to compare). Numbers that differ only by
  // zeros at their end (401, 40100000) are one account, as padding makes them. Each pair is
  // reported once. Every number of the file that an import resolves passes here first, before
  // any account is created, so an account found under a number not seen yet existed before the
  // import. Reads the books; writes nothing.
  std::string controler(int64_t ligne, std::string_view numero, std::string_view libelle);
  // Whether `controler` was given that number already (it would say nothing more of it).
  bool deja_controle(std::string_view numero) const { return controles_.contains(numero); }

  // Reads the whole chart once: a number not found there is then missing without a query (no
  // one else writes the chart during the import).
  void charger_tous();
  // Called before each query this resolver makes (the import's writer must be idle first).
  void avant_la_base(std::function<void()> f) { avant_base_ = std::move(f); }

 private:
  void vers_la_base() const {
    if (avant_base_) avant_base_();
  }
  const Cible& cible_;
  std::unordered_map<std::string, int64_t> connus_;
  bool tous_charges_ = false;
  std::function<void()> avant_base_;
  struct NumeroVu {
    std::string brut;  // as the file writes it, blanks around removed
    int64_t ligne = 0;
  };
  // Normalised number → the first number of the file that gave it.
  std::unordered_map<std::string, NumeroVu> vus_;
  std::set<std::string> signales_;
  // The numbers as `controler` was given them: one given again has nothing more to say (its first
  // reading said all there was), and a file gives each of its few accounts on most of its rows.
  struct Hachage {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
  };
  std::unordered_set<std::string, Hachage, std::equal_to<>> controles_;
};

// `controler` for each (number, label) of one row; each refusal is added to `erreurs`. True when
// none was refused.
bool numeros_admis(ResolveurComptes& comptes, ErreursImport& erreurs, int64_t ligne,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> numeros_et_libelles);

// The number of the auxiliary `code` of the collective `collectif` on row `ligne`, as
// numero_auxiliaire makes it (the empty text for an empty code); none when it would not fit in
// eight characters, the refusal naming the row and the column `colonne` being added to `erreurs`.
std::optional<std::string> auxiliaire_de_ligne(ErreursImport& erreurs, int64_t ligne, std::string_view colonne,
                                               std::string_view collectif, std::string_view code);

// The fiscal year whose period holds the date (bounds included) of the société; none with the
// French reason ("la date … ne correspond à la période d'aucun exercice existant pour cette
// société" or "… correspond à l'exercice X, qui est clôturé — …") when there is none or it is
// closed. Reads only.
struct ExerciceTrouve {
  std::optional<Exercice> exercice;
  std::string raison;
};
ExerciceTrouve exercice_pour_date(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day date);

// ---- the entries layouts ("ecritures", "fec")

struct OptionsEcritures {
  bool allow_an = false;  // rows of the opening journal AN accepted
  // Base name of a stored piece → its relative path in the upload storage.
  std::map<std::string, std::string> pieces_par_nom;
};
struct ResultatEcritures {
  int64_t nb_ecritures = 0, nb_lignes = 0;
  ErreursImport erreurs;
};
// Rows are gathered by (date text, journal code in capitals), cut into entries by running
// balance (an entry closes on the first line that brings the balance within one centime of zero
// and is not followed by a line of the same label, so that the lines of one date, journal and
// label stay one entry; lines without a label are cut by the balance alone; an entry whose totals
// then differ at all is refused). A file with an entry number column (« Numero_Ecriture ») makes
// one entry of each number of a date and journal instead, whatever its labels; rows without a
// number are cut as above. Each entry is filed in the fiscal year of its
// date; missing journals and accounts are created; lettering codes are tested at the end. An
// auxiliary's number is its code after its collective's root (numero_auxiliaire: « CLI1 » beside
// 41100000 is 411CLI10); a code too long for that refuses the file, and a new auxiliary is
// created under its collective, itself created when missing if the row gives its label.
ResultatEcritures importer_ecritures(const Cible& cible, std::string_view texte, const OptionsEcritures& options);

// Runs of a group: line i joins the open run and adds its signed amount (centimes) to the
// balance; the run closes as soon as |balance| <= 1 where `fin_permise[i]` allows it (an absent
// flag allows it). Returns [début, fin) of each closed run and, when lines remain, the start of
// the open run with its balance.
struct Decoupage {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::optional<std::size_t> reste_debut;
  int64_t reste_solde = 0;
};
Decoupage decouper(const std::vector<int64_t>& soldes_lignes, const std::vector<bool>& fin_permise = {});

// ---- the other layouts

struct ResultatSimple {
  int64_t nb = 0;
  ErreursImport erreurs;
};
// Chart of accounts: new ordinary and auxiliary accounts; numbers present are passed over.
ResultatSimple importer_plan_comptable(const Cible& cible, std::string_view texte);
// Journals: new journals, bank and cash ones bound to their existing account.
ResultatSimple importer_journaux(const Cible& cible, std::string_view texte);
// Fixed assets with the depreciation booked at the takeover date.
ResultatSimple importer_immobilisations(const Cible& cible, std::string_view texte);
// Trial balance: one entry of the journal RBAL at `date` in `exercice_id`, one line per row
// with a balance, imported as read. A row may be an open item (optional columns « Compte
// auxiliaire », the code of a third party under the row's collective account, « N° pièce »,
// « Date pièce », « Échéance »): its line is booked on the auxiliary with the reference and the
// due date, its label naming the reference and the date, so that each open invoice is lettered
// on its own later. `nb` counts the lines.
ResultatSimple importer_balance(const Cible& cible, std::string_view texte, std::chrono::year_month_day date,
                                int64_t exercice_id);

// ---- undoing a batch

// Takes out of the books what the batch brought in, then deletes the batch: entries (with their
// lines and every row that names them or their lines), fixed assets (with the flags of entries
// that name them), accounts and journals that no row of the société uses (the others stay,
// detached). `message` and `categorie` are the flash of the outcome. No commit.
struct Annulation {
  std::string message;
  std::string categorie = "success";
};
Annulation annuler_batch(db::Connexion& c, int64_t societe_id, const ImportBatch& batch);

// Whether `texte` holds more than `max` characters (UTF-8 code points).
bool trop_long(std::string_view texte, std::size_t max);
// "Ligne <n> : valeur trop longue pour <colonne> (<max> caractères au plus)".
std::string message_trop_long(int64_t ligne, std::string_view colonne, std::size_t max);
// " — forme attendue JJ/MM/AAAA", which ends every refusal of a date cell.
std::string forme_date_attendue();
// "Ligne <n> : <colonne> '<texte>' invalide — forme attendue JJ/MM/AAAA".
std::string message_date_invalide(int64_t ligne, std::string_view colonne, std::string_view texte);

}  // namespace sorvane::imports
