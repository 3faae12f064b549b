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

namespace {

using Date = std::chrono::year_month_day;


std::string deux_decimales(int64_t centimes) { return Montant::depuis_centimes(centimes).texte(); }

}  // namespace

std::string ErreursImport::message_annulation() const {
  std::string m = "Import annulé : " + std::to_string(nombre) + " erreur(s) détectée(s), rien n'a été importé. ";
  for (std::size_t i = 0; i < premieres.size(); ++i) m += (i ? " | " : "") + premieres[i];
  return m;
}

bool trop_long(std::string_view texte, std::size_t max) { return comptes::nombre_caracteres(texte) > max; }

std::string forme_date_attendue() { return " — forme attendue " + std::string(FORME_DATE); }

std::string message_date_invalide(int64_t ligne, std::string_view colonne, std::string_view texte) {
  return "Ligne " + std::to_string(ligne) + " : " + std::string(colonne) + " '" + std::string(texte) + "' invalide" +
         forme_date_attendue();
}

std::string message_trop_long(int64_t ligne, std::string_view colonne, std::size_t max) {
  return "Ligne " + std::to_string(ligne) + " : valeur trop longue pour " + std::string(colonne) + " (" +
         std::to_string(max) + " caractères au plus)";
}

// ------------------------------------------------------------------ accounts and fiscal years

std::optional<int64_t> ResolveurComptes::trouver(const std::string& numero) {
  if (auto it = connus_.find(numero); it != connus_.end()) return it->second;
  if (tous_charges_) return std::nullopt;
  vers_la_base();
  auto v = cible_.c.scalaire("SELECT id FROM comptes WHERE societe_id = ? AND numero = ?", {cible_.societe_id, numero});
  if (v.est_nul()) return std::nullopt;
  auto id = v.comme<int64_t>();
  connus_.emplace(numero, id);
  return id;
}

ResolveurComptes::Resolution ResolveurComptes::trouver_ou_creer(std::string_view numero, std::string_view libelle,
                                                                bool auxiliaire, std::string_view parent_numero) {
  const std::string n = normaliser_numero(numero);
  if (auto id = trouver(n)) return {id, false};
  if (libelle.empty()) return {};
  Compte k;
  k.societe_id = cible_.societe_id;
  k.numero = n;
  k.libelle = std::string(libelle);
  k.type_compte = deduire_type_compte(n);
  k.cycle = deduire_cycle(n);
  k.import_batch_id = cible_.batch_id;
  if (auxiliaire && !parent_numero.empty()) {
    if (auto parent = trouver(normaliser_numero(parent_numero))) {
      k.is_auxiliary = true;
      k.parent_id = *parent;
    }
  }
  vers_la_base();
  auto id = db::inserer(cible_.c, cible_.portee(), k);
  connus_.emplace(n, id);
  return {id, true};
}

void ResolveurComptes::charger_tous() {
  vers_la_base();
  for (const auto& l : cible_.c.lignes("SELECT id, numero FROM comptes WHERE societe_id = ?", {cible_.societe_id}))
    connus_.emplace(l.get<std::string>(1), l.get<int64_t>(0));
  tous_charges_ = true;
}

namespace {

// The part of a number that tells it apart: padding adds zeros at the end, so 401, 4010 and
// 40100000 mean one account.
std::string_view significatif(std::string_view brut) {
  while (!brut.empty() && brut.back() == '0') brut.remove_suffix(1);
  return brut;
}

// Two labels naming the same thing: blanks around and case (accented letters included) aside.
bool meme_libelle(std::string_view a, std::string_view b) {
  auto plie = [](std::string_view t) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(sans_espaces(t)));
    u.foldCase();
    std::string r;
    u.toUTF8String(r);
    return r;
  };
  return plie(a) == plie(b);
}

std::string lignes_de(int64_t a, int64_t b) {
  if (a == b) return "Ligne " + std::to_string(a);
  return "Lignes " + std::to_string(std::min(a, b)) + " et " + std::to_string(std::max(a, b));
}

}  // namespace

bool numeros_admis(ResolveurComptes& comptes, ErreursImport& erreurs, int64_t ligne,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> numeros_et_libelles) {
  bool admis = true;
  for (const auto& [numero, libelle] : numeros_et_libelles)
    if (auto faute = comptes.controler(ligne, numero, libelle); !faute.empty()) {
      erreurs.ajouter(std::move(faute));
      admis = false;
    }
  return admis;
}

std::string ResolveurComptes::controler(int64_t ligne, std::string_view numero, std::string_view libelle) {
  // Given again, a number is either the first of its account (all right) or one already refused.
  if (deja_controle(numero)) return {};
  controles_.emplace(numero);
  const std::string brut = sans_espaces(numero);
  if (brut.empty()) return {};
  const std::string n = normaliser_numero(brut);
  auto [it, nouveau] = vus_.try_emplace(n, NumeroVu{brut, ligne});
  if (!nouveau) {
    const NumeroVu& premier = it->second;
    if (significatif(premier.brut) == significatif(brut) || !signales_.insert(n + '\n' + brut).second) return {};
    return lignes_de(premier.ligne, ligne) + " : les numéros " + premier.brut + " et " + brut +
           " deviendraient tous deux le compte " + n + " (un numéro de compte a 8 caractères au plus)";
  }
  if (significatif(brut).size() <= n.size() || sans_espaces(libelle).empty()) return {};
  vers_la_base();
  auto existant = cible_.c.premiere("SELECT libelle FROM comptes WHERE societe_id = ? AND numero = ?",
                                    {cible_.societe_id, n});
  if (!existant || meme_libelle(existant->get<std::string>(0), libelle)) return {};
  return "Ligne " + std::to_string(ligne) + " : le numéro " + brut + " deviendrait le compte " + n +
         ", qui existe déjà sous le libellé « " + existant->get<std::string>(0) + " » (libellé du fichier : « " +
         sans_espaces(libelle) + " ») ; un numéro de compte a 8 caractères au plus";
}

std::optional<std::string> auxiliaire_de_ligne(ErreursImport& erreurs, int64_t ligne, std::string_view colonne,
                                               std::string_view collectif, std::string_view code) {
  auto n = numero_auxiliaire(collectif, code);
  if (!n)
    erreurs.ajouter("Ligne " + std::to_string(ligne) + " : " + std::string(colonne) + " '" + sans_espaces(code) +
                    "' ne tient pas sous le compte collectif " + normaliser_numero(collectif) + " : " +
                    racine_collectif(collectif) + " suivi du code dépasserait les 8 caractères d'un numéro de compte");
  return n;
}

ExerciceTrouve exercice_pour_date(db::Connexion& c, int64_t societe_id, Date date) {
  auto ex = db::premier<Exercice>(c, db::Portee::societe(societe_id), "date_debut <= ? AND date_fin >= ?", {date, date},
                                  "date_debut");
  if (!ex)
    return {std::nullopt, "la date " + date_fr(date) +
                              " ne correspond à la période d'aucun exercice existant pour cette société"};
  if (ex->est_cloture.value_or(false))
    return {std::nullopt, "la date " + date_fr(date) + " correspond à l'exercice " + ex->code +
                              ", qui est clôturé — aucune écriture ne peut plus y être ajoutée"};
  return {ex, {}};
}

// ------------------------------------------------------------------ the entries engine

Decoupage decouper(const std::vector<int64_t>& soldes, const std::vector<bool>& fin_permise) {
  Decoupage d;
  std::size_t debut = 0;
  int64_t solde = 0;
  for (std::size_t i = 0; i < soldes.size(); ++i) {
    solde += soldes[i];
    if (solde >= -1 && solde <= 1 && (i >= fin_permise.size() || fin_permise[i])) {
      d.runs.emplace_back(debut, i + 1);
      debut = i + 1;
      solde = 0;
    }
  }
  if (debut < soldes.size()) {
    d.reste_debut = debut;
    d.reste_solde = solde;
  }
  return d;
}

namespace {

struct LigneParsee {
  int64_t numero = 0;
  int64_t compte_id = 0;
  std::string libelle, piece_1, piece_2, lettrage, piece_fichier;
  Montant debit, credit;
  std::optional<Date> echeance;
  bool sans_libelle = false;  // the file gave none: the line says nothing of the entry it belongs to
};

// The columns of the entries layout, found once in the header.
struct ColonnesEcritures {
  Colonne date, journal, debit, credit, echeance, compte, aux, libelle, piece_1, piece_2, lettrage, libelle_compte,
      libelle_aux, piece_fichier, numero_ecriture;
  explicit ColonnesEcritures(const Entete& e)
      : date(e, "Date"),
        journal(e, "Journal"),
        debit(e, "Débit", "Debit"),
        credit(e, "Crédit", "Credit"),
        echeance(e, "Échéance", "Echeance"),
        compte(e, "Compte"),
        aux(e, "Compte_Auxiliaire"),
        libelle(e, "Libellé", "Libelle"),
        piece_1(e, "Pièce_1", "Piece_1"),
        piece_2(e, "Pièce_2", "Piece_2"),
        lettrage(e, "Code_Lettrage"),
        libelle_compte(e, "Libellé_Compte", "Libelle_Compte"),
        libelle_aux(e, "Libellé_Compte_Auxiliaire", "Libelle_Compte_Auxiliaire"),
        piece_fichier(e, "Pièce_Fichier", "Piece_Fichier"),
        numero_ecriture(e, "Numéro_Écriture", "Numero_Ecriture") {}
};

// The texts of one row, read once: their widths are checked before anything else of the row.
struct TextesLigne {
  std::string libelle, piece_1, piece_2, lettrage, libelle_compte, libelle_aux, piece_fichier;
  TextesLigne() = default;
  TextesLigne(const ColonnesEcritures& k, const std::vector<std::string>& l)
      : libelle(k.libelle(l)),
        piece_1(k.piece_1(l)),
        piece_2(k.piece_2(l)),
        lettrage(k.lettrage(l)),
        libelle_compte(k.libelle_compte(l)),
        libelle_aux(k.libelle_aux(l)),
        piece_fichier(k.piece_fichier(l)) {}
};

// The widths of the texts an imported line writes, in the order they are checked.
struct Largeur {
  const char* colonne;
  std::string TextesLigne::*texte;
  std::size_t max;
};
constexpr Largeur LARGEURS[] = {
    {"Libelle", &TextesLigne::libelle, 500},
    {"Piece_1", &TextesLigne::piece_1, 50},  // it becomes the entry's piece number
    {"Piece_2", &TextesLigne::piece_2, 100},
    {"Code_Lettrage", &TextesLigne::lettrage, 20},
    {"Libelle_Compte", &TextesLigne::libelle_compte, 300},
    {"Libelle_Compte_Auxiliaire", &TextesLigne::libelle_aux, 300},
    {"Piece_Fichier", &TextesLigne::piece_fichier, 300},
};

// Entries and their lines waiting to be written many rows per statement: a million lines are
// written in a few hundred statements rather than one each. Each write holds several statements'
// worth of rows, so that most statements are full ones of the same text, which the database
// compiles once (only the last of each write differs).
struct Tampon {
  const Cible& cible;
  InsertionsEnMasse& masse;
  // On SQLite the statements are made here and run on a thread of their own; the import being
  // the file's one writer, the entries' keys follow on from `prochaine_cle`.
  EcrituresEnFond* fond = nullptr;
  int64_t prochaine_cle = 0;
  // How the statements bind their values, kept from batch to batch: the entries' with their
  // keys, the lines' without.
  FormeInsertions forme_ecritures{Ecriture::table().definitions().size()},
      forme_lignes{EcritureLigne::table().definitions().size() - 1};
  std::vector<Ecriture> ecritures;
  std::vector<std::vector<EcritureLigne>> lignes;
  std::size_t nb_lignes = 0;
  void ajouter(Ecriture e, std::vector<EcritureLigne> l) {
    masse.compter(e, l);
    for (auto& x : l) x.date_ecriture = e.date_ecriture;
    nb_lignes += l.size();
    ecritures.push_back(std::move(e));
    lignes.push_back(std::move(l));
    if (nb_lignes >= 20000) vider();
  }
  void vider() {
    if (ecritures.empty()) return;
    const auto p = cible.portee();
    std::vector<int64_t> cles;
    if (fond) {
      for (std::size_t k = 0; k < ecritures.size(); ++k) cles.push_back(prochaine_cle++);
    } else {
      cles = db::reserver_cles(cible.c, Ecriture::table(), ecritures.size());
    }
    std::vector<EcritureLigne> toutes;
    toutes.reserve(nb_lignes);
    for (std::size_t k = 0; k < ecritures.size(); ++k) {
      ecritures[k].id = cles[k];
      for (auto& l : lignes[k]) {
        l.ecriture_id = cles[k];
        toutes.push_back(std::move(l));
      }
    }
    if (fond) {
      auto requetes = insertions_sqlite(p, cible.c.contexte_filtre(), ecritures, true, forme_ecritures);
      for (auto& r : insertions_sqlite(p, cible.c.contexte_filtre(), toutes, false, forme_lignes))
        requetes.push_back(std::move(r));
      // The batch's references are looked up after it, while its pages are still in memory.
      fond->confier([&c = cible.c, cles = cible.cles, requetes = std::move(requetes)] {
        for (const auto& r : requetes) c.executer(r.sql, r.params);
        if (cles) {
          cles->verifier_nouvelles("ecritures");
          cles->verifier_nouvelles("ecriture_lignes");
        }
      });
    } else {
      db::inserer_lot(cible.c, p, ecritures, true);
      db::inserer_lot(cible.c, p, toutes, false);
    }
    ecritures.clear();
    lignes.clear();
    nb_lignes = 0;
  }
};

// The rows of one date and journal, or of one entry number of that date and journal when the
// file numbers its entries.
struct Groupe {
  std::string date, journal, numero;
  std::vector<std::pair<int64_t, std::size_t>> lignes;  // row number, offset of the record
};

// A row read again and checked on its own (widths, amounts), without the books.
struct LignePreparee {
  int64_t numero = 0;
  std::string erreur;  // the row's own error, empty when none
  TextesLigne textes;
  Montant debit, credit;
  std::optional<Date> echeance;
  std::string compte, aux;
};

std::vector<LignePreparee> preparer(FichierImport& f, const ColonnesEcritures& k, const Groupe& g) {
  std::vector<LignePreparee> r(g.lignes.size());
  std::vector<std::string> l;
  for (std::size_t i = 0; i < g.lignes.size(); ++i) {
    const auto [numero, position] = g.lignes[i];
    auto& lp = r[i];
    lp.numero = numero;
    f.relire(position, numero, l);
    lp.textes = TextesLigne(k, l);
    for (const auto& w : LARGEURS)
      if (trop_long(lp.textes.*w.texte, w.max)) {
        lp.erreur = message_trop_long(numero, w.colonne, w.max);
        break;
      }
    if (!lp.erreur.empty()) continue;
    const std::string debit = k.debit(l), credit = k.credit(l);
    auto d = lire_montant(debit), c = lire_montant(credit);
    if (!d.montant || !c.montant) {
      lp.erreur = "Ligne " + std::to_string(numero) + " : montant invalide (debit='" + debit + "', credit='" + credit +
                  "') — " + (d.montant ? c : d).erreur;
      continue;
    }
    lp.debit = *d.montant;
    lp.credit = *c.montant;
    if (lp.debit.centimes() == 0 && lp.credit.centimes() == 0) {
      lp.erreur = "Ligne " + std::to_string(numero) + " : aucun montant en débit ou en crédit";
      continue;
    }
    const std::string echeance = k.echeance(l);
    if (!echeance.empty()) lp.echeance = lire_date(echeance);
    lp.compte = k.compte(l);
    // The file's numbers were all checked before: an auxiliary's fits under its collective.
    lp.aux = numero_auxiliaire(lp.compte, k.aux(l)).value_or("");
  }
  return r;
}

// The groups' rows prepared on a second thread, in the groups' order, while this one writes
// the groups before: a few groups wait at most.
class Preparation {
 public:
  Preparation(FichierImport& f, const ColonnesEcritures& k, const std::vector<Groupe>& groupes) {
    fil_ = std::thread([this, &f, &k, &groupes] {
      try {
        for (const auto& g : groupes)
          if (!file_.deposer(preparer(f, k, g))) return;
        file_.fermer();
      } catch (...) {
        erreur_ = std::current_exception();
        file_.abandonner();
      }
    });
  }
  Preparation(const Preparation&) = delete;
  Preparation& operator=(const Preparation&) = delete;
  ~Preparation() {
    file_.abandonner();
    fil_.join();
  }
  // The next group's rows.
  std::vector<LignePreparee> suivant() {
    auto r = file_.prendre();
    if (!r) {
      if (erreur_) std::rethrow_exception(erreur_);
      throw std::logic_error("préparation de l'import interrompue");
    }
    return std::move(*r);
  }

 private:
  FileBornee<std::vector<LignePreparee>> file_{4};
  std::thread fil_;
  std::exception_ptr erreur_;
};

// Pass 1: the groups in the order of their first row; only offsets are kept. Every account
// number is checked on the way, in file order: numbers the chart would confuse refuse the file
// before anything is written.
std::vector<Groupe> grouper(FichierImport& f, const ColonnesEcritures& k, ResolveurComptes& comptes,
                            ErreursImport& err) {
  std::vector<Groupe> groupes;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
  std::vector<std::string> l;
  int64_t numero = 0;
  // The row before's date, journal and entry number as the file writes them, and its group: the
  // rows of an entry follow one another, and most rows go to the group of the row before.
  std::string date_avant, journal_avant, ecriture_avant;
  std::size_t groupe_avant = 0;
  while (f.suivant(l, numero)) {
    if (est_commentaire(l)) continue;
    // Most rows give numbers checked already: their labels are then not read.
    const std::string compte = k.compte(l);
    if (auto aux = auxiliaire_de_ligne(err, numero, "Compte_Auxiliaire", compte, k.aux(l));
        aux && (!comptes.deja_controle(compte) || !comptes.deja_controle(*aux)))
      numeros_admis(comptes, err, numero, {{compte, k.libelle_compte(l)}, {*aux, k.libelle_aux(l)}});
    std::string date = k.date(l), journal = k.journal(l), ecriture = k.numero_ecriture(l);
    if (groupes.empty() || date != date_avant || journal != journal_avant || ecriture != ecriture_avant) {
      std::tuple<std::string, std::string, std::string> cle{date, majuscules(journal), ecriture};
      auto [it, nouveau] = index.try_emplace(cle, groupes.size());
      if (nouveau) groupes.push_back({std::get<0>(cle), std::get<1>(cle), std::get<2>(cle), {}});
      groupe_avant = it->second;
      date_avant = std::move(date);
      journal_avant = std::move(journal);
      ecriture_avant = std::move(ecriture);
    }
    groupes[groupe_avant].lignes.emplace_back(numero, f.debut_enregistrement());
  }
  return groupes;
}

// A group's rows with their accounts, found or created in the chart; nullopt when a row is refused
// (its error said), the group then writing nothing.
std::optional<std::vector<LigneParsee>> resoudre_lignes(std::vector<LignePreparee>& preparees,
                                                        ResolveurComptes& comptes, ErreursImport& err) {
  std::vector<LigneParsee> lignes;
  lignes.reserve(preparees.size());
  bool valide = true;
  for (auto& pr : preparees) {
    const int64_t numero = pr.numero;
    const std::string n = std::to_string(numero);
    if (!pr.erreur.empty()) {
      err.ajouter(std::move(pr.erreur));
      valide = false;
      continue;
    }
    auto& t = pr.textes;
    LigneParsee lp;
    lp.numero = numero;
    lp.debit = pr.debit;
    lp.credit = pr.credit;
    lp.echeance = pr.echeance;
    const std::string& compte = pr.compte;
    const std::string& aux = pr.aux;
    if (!aux.empty()) {
      auto id = comptes.trouver(normaliser_numero(aux));
      std::string faute;
      if (!id) {
        const std::string numero_aux = normaliser_numero(aux);
        if (t.libelle_aux.empty())
          faute = "compte auxiliaire '" + numero_aux + "' introuvable et aucun Libelle_Compte_Auxiliaire pour le creer";
        else if (compte.empty())
          faute = "compte auxiliaire '" + numero_aux + "' sans compte collectif (Compte) pour le rattacher";
        // A new auxiliary goes under its collective, created when the row gives its label.
        else if (!comptes.trouver_ou_creer(compte, t.libelle_compte).id)
          faute = "compte collectif '" + normaliser_numero(compte) +
                  "' introuvable et aucun Libelle_Compte pour le creer (compte auxiliaire '" + numero_aux + "')";
        else
          id = comptes.trouver_ou_creer(aux, t.libelle_aux, true, compte).id;
      }
      if (!faute.empty()) {
        err.ajouter("Ligne " + n + " : " + faute);
        valide = false;
        continue;
      }
      lp.compte_id = *id;
    } else if (!compte.empty()) {
      auto res = comptes.trouver_ou_creer(compte, t.libelle_compte);
      if (!res.id) {
        err.ajouter("Ligne " + n + " : compte '" + normaliser_numero(compte) +
                    "' introuvable et aucun Libelle_Compte pour le creer");
        valide = false;
        continue;
      }
      lp.compte_id = *res.id;
    } else {
      err.ajouter("Ligne " + n + " : numero de compte manquant");
      valide = false;
      continue;
    }
    lp.libelle = std::move(t.libelle);
    lp.sans_libelle = lp.libelle.empty();
    if (lp.sans_libelle) lp.libelle = "Import";
    lp.piece_1 = std::move(t.piece_1);
    lp.piece_2 = std::move(t.piece_2);
    lp.lettrage = std::move(t.lettrage);
    lp.piece_fichier = std::move(t.piece_fichier);
    lignes.push_back(std::move(lp));
  }
  if (!valide) return std::nullopt;
  return lignes;
}

// The lettering codes an import writes: the (account, code) pairs in writing order, and the sums
// of this import's lines of each.
struct LettragesEcrits {
  std::vector<std::pair<int64_t, std::string>> ordre;
  std::set<std::pair<int64_t, std::string>> vus;
  std::map<std::pair<int64_t, std::string>, std::pair<int64_t, int64_t>> sommes;

  void noter(const LigneParsee& lp) {
    if (lp.lettrage.empty()) return;
    if (vus.emplace(lp.compte_id, lp.lettrage).second) ordre.emplace_back(lp.compte_id, lp.lettrage);
    auto& s = sommes[{lp.compte_id, lp.lettrage}];
    s.first += lp.debit.centimes();
    s.second += lp.credit.centimes();
  }
};

// The entry that the group's lines [debut, fin) make, balanced already, numbered `numero`: its
// piece is the first line's that has one, its label its first line's.
std::pair<Ecriture, std::vector<EcritureLigne>> construire_ecriture(const Cible& cible, int64_t exercice_id,
                                                                    int64_t journal_id, Date date,
                                                                    const std::vector<LigneParsee>& lignes,
                                                                    std::size_t debut, std::size_t fin, int64_t numero,
                                                                    LettragesEcrits& lettres) {
  Ecriture ec;
  ec.societe_id = cible.societe_id;
  ec.exercice_id = exercice_id;
  ec.journal_id = journal_id;
  ec.date_ecriture = date;
  for (auto i = debut; i < fin; ++i)
    if (!lignes[i].piece_1.empty()) {
      ec.numero_piece = lignes[i].piece_1;
      break;
    }
  ec.libelle = lignes[debut].libelle;
  ec.import_batch_id = cible.batch_id;
  ec.utilisateur_id = cible.utilisateur_id;
  ec.numero = numero;
  std::vector<EcritureLigne> nouvelles;
  for (auto i = debut; i < fin; ++i) {
    const auto& lp = lignes[i];
    EcritureLigne el;
    el.societe_id = cible.societe_id;
    el.ordre = static_cast<int>(i - debut);
    el.compte_id = lp.compte_id;
    el.libelle = lp.libelle;
    if (!lp.piece_1.empty()) el.piece_1 = lp.piece_1;
    if (!lp.piece_2.empty()) el.piece_2 = lp.piece_2;
    el.debit = lp.debit;
    el.credit = lp.credit;
    el.echeance = lp.echeance;
    if (!lp.lettrage.empty()) el.lettrage = lp.lettrage;
    lettres.noter(lp);
    nouvelles.push_back(std::move(el));
  }
  return {std::move(ec), std::move(nouvelles)};
}

// Pass 3: every lettering code written, with all the account's lines of that code;
// `derniere_ligne` is the last line before the import.
void controler_lettrages(const Cible& cible, int64_t derniere_ligne, const LettragesEcrits& lettres,
                         ErreursImport& err) {
  std::vector<std::pair<std::pair<int64_t, std::string>, bool>> groupes_lettrage;
  std::map<std::pair<int64_t, std::string>, std::size_t> index_lettrage;
  for (const auto& [compte, code] : lettres.ordre) {
    std::string base = code;
    while (!base.empty() && base.back() == '*') base.pop_back();
    bool partiel = code.ends_with('*');
    auto [it, nouveau] = index_lettrage.try_emplace({compte, base}, groupes_lettrage.size());
    if (nouveau) groupes_lettrage.push_back({{compte, base}, partiel});
    else if (partiel) groupes_lettrage[it->second].second = true;
  }
  if (!groupes_lettrage.empty()) {
    // Every lettered line of the société: a line coded "A1*" counts for the code "A1*" and for
    // its base "A1", as the test of a base code takes both. The lines written by this import
    // are summed already; those before it come in one grouped query (whose rows the lettering
    // index can tell apart by their key, without reading the new ones).
    std::map<std::pair<int64_t, std::string>, std::pair<int64_t, int64_t>> sommes;
    auto ajouter = [&](int64_t compte, std::string code, int64_t d, int64_t c) {
      if (code.ends_with('*')) code.pop_back();
      if (!index_lettrage.contains({compte, code})) return;
      auto& s = sommes[{compte, code}];
      s.first += d;
      s.second += c;
    };
    // No code the import writes is empty: leaving the empty ones out lets the index of the lettered
    // lines answer alone, without reading the rows of the new ones. A book with no line before the
    // import has nothing to give (the new lettered lines would still be scanned for nothing).
    if (derniere_ligne > 0)
      for (const auto& l : cible.c.lignes("SELECT compte_id, lettrage, COALESCE(SUM(debit), 0), COALESCE(SUM(credit), 0) "
                                          "FROM ecriture_lignes WHERE societe_id = ? AND lettrage IS NOT NULL AND "
                                          "lettrage <> '' AND id <= ? GROUP BY compte_id, lettrage",
                                          {cible.societe_id, derniere_ligne}))
        ajouter(l.get<int64_t>(0), l.get<std::string>(1), l.get<int64_t>(2), l.get<int64_t>(3));
    for (const auto& [cle, s] : lettres.sommes) ajouter(cle.first, cle.second, s.first, s.second);
    std::map<int64_t, int64_t> soldes;  // accounts of partial codes: balance of all their lines
    for (const auto& [cle, partiel] : groupes_lettrage)
      if (partiel && !soldes.contains(cle.first))
        soldes[cle.first] = cible.c.scalaire<int64_t>(
            "SELECT COALESCE(SUM(debit), 0) - COALESCE(SUM(credit), 0) FROM ecriture_lignes WHERE societe_id = ? AND "
            "compte_id = ?",
            {cible.societe_id, cle.first});
    for (const auto& [cle, partiel] : groupes_lettrage) {
      const auto& [compte, base] = cle;
      auto [d, c] = sommes[cle];
      const std::string id = std::to_string(compte);
      if (!partiel) {
        if (std::abs(d - c) > 1)
          err.ajouter("Lettrage '" + base + "' incohérent sur le compte (id=" + id +
                      ") : le groupe n'est pas équilibré (débit=" + deux_decimales(d) + ", crédit=" + deux_decimales(c) +
                      ", écart=" + deux_decimales(d - c) + ")");
      } else {
        int64_t solde = std::abs(soldes[compte]);
        int64_t lettre = std::min(d, c);
        if (lettre > solde + 1)
          err.ajouter("Lettrage partiel '" + base + "*' incohérent sur le compte (id=" + id + ") : montant lettré (" +
                      deux_decimales(lettre) + ") supérieur au solde total du compte (" + deux_decimales(solde) + ")");
      }
    }
  }
}

}  // namespace

namespace {

// Why a group's journal refuses it, in the order the import checks: the opening journal « AN »
// when the options forbid it, a missing code (on a valid date), a code over 10 characters.
std::optional<std::string> refus_du_journal(const Groupe& g, const std::optional<Date>& date,
                                            const OptionsEcritures& options) {
  const std::string& code = g.journal;
  if (!options.allow_an && code == "AN")
    return "Journal AN interdit dans cet import (date '" + g.date +
           "'). Utilisez l'import FEC pour les écritures d'ouverture.";
  if (code.empty() && date) return "Code journal manquant (date '" + g.date + "')";
  if (trop_long(code, 10)) return message_trop_long(g.lignes.front().first, "Journal", 10);
  return std::nullopt;
}

// The id of the société's journal `code` (0 for no code), created as a miscellaneous journal of
// the import when missing; `journaux` keeps the codes met. `base_libre` waits for the writes
// under way before the books are read.
template <class Attendre>
int64_t journal_du_groupe(const Cible& cible, const std::string& code, std::map<std::string, int64_t>& journaux,
                          Attendre&& base_libre) {
  if (code.empty()) return 0;
  if (auto it = journaux.find(code); it != journaux.end()) return it->second;
  base_libre();
  const auto p = cible.portee();
  if (auto j = db::premier<Journal>(cible.c, p, "code = ?", {code})) return journaux[code] = j->id;
  Journal nj;
  nj.societe_id = cible.societe_id;
  nj.code = code;
  nj.libelle = "Journal " + code + " (créé automatiquement à l'import)";
  nj.type_journal = "operations_diverses";
  nj.import_batch_id = cible.batch_id;
  return journaux[code] = db::inserer(cible.c, p, nj);
}

// Writes the entry `ec` and its lines (those of the group's lines from `debut`) row by row, each
// line's attachment named in the options after it.
void ecrire_avec_pieces(const Cible& cible, Ecriture& ec, std::vector<EcritureLigne>& nouvelles,
                        const std::vector<LigneParsee>& lignes, std::size_t debut, const OptionsEcritures& options) {
  const auto p = cible.portee();
  db::inserer(cible.c, p, ec);
  for (std::size_t n = 0; n < nouvelles.size(); ++n) {
    const auto& lp = lignes[debut + n];
    auto& el = nouvelles[n];
    el.ecriture_id = ec.id;
    db::inserer(cible.c, p, el);
    auto it = options.pieces_par_nom.find(lp.piece_fichier);
    if (lp.piece_fichier.empty() || it == options.pieces_par_nom.end()) continue;
    LignePieceJointe pj;
    pj.ligne_id = el.id;
    pj.filename = lp.piece_fichier;
    pj.filepath = it->second;
    db::inserer(cible.c, p, pj);
  }
}

// Reads the fiscal year of each valid day of the groups into `exercices`, once per day.
void lire_exercices_des_groupes(const Cible& cible, const std::vector<Groupe>& groupes,
                                std::map<std::chrono::sys_days, ExerciceTrouve>& exercices) {
  for (const auto& g : groupes)
    if (auto d = lire_date(g.date))
      if (auto [it, nouveau] = exercices.try_emplace(std::chrono::sys_days(*d)); nouveau)
        it->second = exercice_pour_date(cible.c, cible.societe_id, *d);
}

int64_t nombre_de_lignes(const std::vector<Groupe>& groupes) {
  int64_t n = 0;
  for (const auto& g : groupes) n += static_cast<int64_t>(g.lignes.size());
  return n;
}

// Why a group's date refuses it: not a date, or a day of a locked month.
std::optional<std::string> refus_de_la_date(const Groupe& g, const std::optional<Date>& date,
                                            const std::set<std::chrono::year_month_day>& mois_verrouilles) {
  if (!date) return "Date '" + g.date + "' invalide (journal " + g.journal + ")" + forme_date_attendue();
  if (mois_verrouilles.count(premier_du_mois(*date)))
    return "Ligne(s) du " + date_fr(*date) + " (journal " + g.journal + ") : " +
           db::message_periode_verrouillee(db::date_vers_texte(*date));
  return std::nullopt;
}

// Whether one of the lines [debut, fin) names an attachment the options hold.
bool a_une_piece(const std::vector<LigneParsee>& lignes, std::size_t debut, std::size_t fin,
                 const OptionsEcritures& options) {
  for (auto i = debut; i < fin; ++i)
    if (!lignes[i].piece_fichier.empty() && options.pieces_par_nom.contains(lignes[i].piece_fichier)) return true;
  return false;
}

}  // namespace

ResultatEcritures importer_ecritures(const Cible& cible, std::string_view texte, const OptionsEcritures& options) {
  ResultatEcritures r;
  auto& err = r.erreurs;
  FichierImport f(texte);
  const ColonnesEcritures k(f.entete());
  const auto p = cible.portee();

  ResolveurComptes comptes(cible);
  const std::vector<Groupe> groupes = grouper(f, k, comptes, err);
  if (!err.vide()) return r;

  // Lines already in the books before this import: those above it are this import's own.
  const int64_t derniere_ligne =
      cible.c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecriture_lignes WHERE societe_id = ?",
                                               {cible.societe_id})
          .value_or(0);
  // The lettered lines written, summed per account and code, as the test of the codes at the
  // end would read them from the books.
  LettragesEcrits lettres;
  // The movements of the new lines are summed as they are written and added once at the end.
  InsertionsEnMasse masse(cible.c);
  // The import is one row of the history, not one per line (noter_import below).
  suspendre_historique_insertions(cible.c);
  // The société's locked months, read once: no entry of the file may fall in one.
  std::set<std::chrono::year_month_day> mois_verrouilles;
  for (const auto& v : periodes_verrouillees(cible.c, p, cible.societe_id)) mois_verrouilles.insert(v.mois);
  // The writes run on a thread of their own (on SQLite with the numbering trigger aside), and
  // what the loop below would read from the books is read before they begin (the chart, the
  // fiscal years).
  std::optional<NumerotationSuspendue> numerotation;
  std::optional<EcrituresEnFond> fond;
  std::map<std::chrono::sys_days, ExerciceTrouve> exercices;
  // PostgreSQL copies its rows (LotPostgresql); SQLite inserts them many rows per statement.
  std::optional<LotPostgresql> lot_pg;
  if (cible.c.dialecte() == db::Dialecte::SQLite) numerotation.emplace(cible.c);
  comptes.charger_tous();
  lire_exercices_des_groupes(cible, groupes, exercices);
  if (cible.c.dialecte() == db::Dialecte::SQLite) {
    fond.emplace();
    comptes.avant_la_base([&fond] { fond->attendre(); });
  } else {
    lot_pg.emplace(cible, masse);
    comptes.avant_la_base([&lot_pg] { lot_pg->attendre(); });
  }
  // Before the loop reads or writes the books itself.
  auto base_libre = [&fond, &lot_pg] {
    if (fond) fond->attendre();
    if (lot_pg) lot_pg->attendre();
  };
  // On SQLite, a large import into a small book sets the lines' index by account aside until its
  // lines are written.
  std::optional<IndexLignesRefait> index_lignes;
  if (fond) index_lignes.emplace(cible.c, nombre_de_lignes(groupes));
  Tampon tampon{cible, masse, fond ? &*fond : nullptr};
  if (fond) tampon.prochaine_cle = db::reserver_cles(cible.c, Ecriture::table(), 1).front();
  // The entries are numbered here, in the order of the file, rather than one by one by the
  // database's trigger.
  int64_t numero_ecriture = dernier_numero_reserve(cible.c, cible.societe_id);
  std::map<std::string, int64_t> journaux;
  Preparation preparation(f, k, groupes);

  for (const auto& g : groupes) {
    auto preparees = preparation.suivant();
    const std::string& code = g.journal;
    auto date = lire_date(g.date);
    if (auto refus = refus_du_journal(g, date, options)) {
      err.ajouter(*refus);
      continue;
    }
    const int64_t journal_id = journal_du_groupe(cible, code, journaux, base_libre);
    if (auto refus = refus_de_la_date(g, date, mois_verrouilles)) {
      err.ajouter(*refus);
      continue;
    }
    // Each day's groups (one per journal) share their fiscal year: looked up once per day.
    auto [trouve, nouveau] = exercices.try_emplace(std::chrono::sys_days(*date));
    if (nouveau) {
      base_libre();
      trouve->second = exercice_pour_date(cible.c, cible.societe_id, *date);
    }
    const ExerciceTrouve& ex = trouve->second;
    if (!ex.exercice) {
      err.ajouter("Ligne(s) du " + date_fr(*date) + " (journal " + code + ") : " + ex.raison + ".");
      continue;
    }

    auto resolues = resoudre_lignes(preparees, comptes, err);
    if (!resolues) continue;
    std::vector<LigneParsee>& lignes = *resolues;

    std::vector<int64_t> soldes;
    soldes.reserve(lignes.size());
    for (const auto& lp : lignes) soldes.push_back((lp.debit - lp.credit).centimes());
    // Rows of one label make one entry, whatever their running balance; rows of one entry number
    // too, whatever their labels. Rows without a label are cut by the balance alone.
    std::vector<bool> fin_permise(lignes.size(), g.numero.empty());
    for (std::size_t i = 0; i + 1 < lignes.size(); ++i)
      if (!lignes[i].sans_libelle && lignes[i].libelle == lignes[i + 1].libelle) fin_permise[i] = false;
    if (!lignes.empty()) fin_permise.back() = true;
    auto dec = decouper(soldes, fin_permise);
    const std::string prefixe = "Journal " + code + " du " + date_fr(*date) +
                                (g.numero.empty() ? "" : " (écriture " + g.numero + ")") + " : ";
    if (dec.reste_debut) {
      err.ajouter(prefixe + "les lignes " + std::to_string(lignes[*dec.reste_debut].numero) + " à " +
                  std::to_string(lignes.back().numero) + " ne forment aucune écriture équilibrée (solde résiduel " +
                  deux_decimales(dec.reste_solde) + ") — import annulé");
      continue;
    }
    for (auto [debut, fin] : dec.runs) {
      Montant td, tc;
      for (auto i = debut; i < fin; ++i) td += lignes[i].debit, tc += lignes[i].credit;
      // The running balance may close within a centime; the entry itself must balance exactly.
      if (td != tc) {
        err.ajouter(prefixe + "écriture déséquilibrée (débit=" + td.texte() + ", crédit=" + tc.texte() + ")");
        continue;
      }
      auto [ec, nouvelles] =
          construire_ecriture(cible, ex.exercice->id, journal_id, *date, lignes, debut, fin, ++numero_ecriture, lettres);
      if (a_une_piece(lignes, debut, fin, options)) {
        // An attachment needs its line's id: this entry is written at once, row by row, after
        // those before it.
        if (fond) tampon.vider();
        base_libre();
        ecrire_avec_pieces(cible, ec, nouvelles, lignes, debut, options);
        if (fond) tampon.prochaine_cle = ec.id + 1;
        masse.compter(ec, nouvelles);
      } else if (lot_pg) {
        lot_pg->ajouter(std::move(ec), std::move(nouvelles));
      } else {
        tampon.ajouter(std::move(ec), std::move(nouvelles));
      }
      ++r.nb_ecritures;
      r.nb_lignes += static_cast<int64_t>(fin - debut);
    }
  }

  if (lot_pg) lot_pg->vider();
  tampon.vider();
  base_libre();
  if (index_lignes) index_lignes->refaire();
  comptes.avant_la_base({});
  if (numerotation) numerotation->terminer();
  masse.terminer();
  reprendre_historique_insertions(cible.c);
  if (cible.batch_id) noter_import(cible.c, p, cible.societe_id, *cible.batch_id, r.nb_ecritures, r.nb_lignes, false);

  controler_lettrages(cible, derniere_ligne, lettres, err);
  return r;
}

// ------------------------------------------------------------------ undo

namespace {

// The accounts of a batch that nothing uses any more, deleted; the others stay (they are detached
// from the batch afterwards), written « numéro (libellé) ». Auxiliaries come before the accounts
// they hang on, so that a collective account the batch created with its auxiliaries goes with
// them.
struct ComptesRetires {
  int64_t retires = 0;
  std::vector<std::string> gardes;
};
ComptesRetires retirer_comptes_du_lot(db::Connexion& c, const db::Portee& p, int64_t batch_id) {
  ComptesRetires r;
  for (const auto& k : db::lister<Compte>(c, p, "import_batch_id = ?", {batch_id},
                                          "CASE WHEN parent_id IS NULL THEN 1 ELSE 0 END, id")) {
    if (refus_suppression_compte(c, p, k)) {
      r.gardes.push_back(k.numero + " (" + k.libelle + ")");
    } else {
      db::supprimer<Compte>(c, p, k.id);
      ++r.retires;
    }
  }
  return r;
}

std::string cinq_premiers(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size() && i < 5; ++i) s += (i ? ", " : "") + v[i];
  return s;
}

// What an undo of entries or fixed assets says of the accounts their import created.
std::string comptes_crees_retires(const ComptesRetires& r) {
  std::string m;
  if (r.retires > 0) m += " " + std::to_string(r.retires) + " compte(s) créé(s) par l'import retiré(s) du plan comptable.";
  if (!r.gardes.empty())
    m += " " + std::to_string(r.gardes.size()) + " compte(s) créé(s) par l'import conservé(s) car utilisé(s) ailleurs : " +
         cinq_premiers(r.gardes) + ".";
  return m;
}

}  // namespace

Annulation annuler_batch(db::Connexion& c, int64_t societe_id, const ImportBatch& batch) {
  const auto p = db::Portee::societe(societe_id);
  const db::Params b{batch.id, societe_id};
  Annulation a;
  const std::string& type = batch.type_import;
  if (type == "ecritures" || type == "fec" || type == "balance") {
    if (auto l = c.premiere("SELECT MIN(date_ecriture) FROM ecritures e WHERE import_batch_id = ? AND societe_id = ? AND "
                            "EXISTS (SELECT 1 FROM periodes_verrouillees v WHERE v.societe_id = e.societe_id AND v.mois "
                            "<= e.date_ecriture AND e.date_ecriture < " +
                                std::string(c.dialecte() == db::Dialecte::SQLite ? "date(v.mois, '+1 month')"
                                                                                : "(v.mois + interval '1 month')") +
                                ")",
                            b);
        l && !(*l)[0].est_nul())
      return {"Import non supprimé : " +
                  db::message_periode_verrouillee(db::date_vers_texte(l->get<std::chrono::year_month_day>(0))),
              "danger"};
    // Sets, not lists of ids: the statements stay small whatever the size of the batch.
    const std::string E = "(SELECT id FROM ecritures WHERE import_batch_id = ? AND societe_id = ?)";
    const std::string L = "(SELECT id FROM ecriture_lignes WHERE ecriture_id IN " + E + ")";
    // Validated entries are final: the import stays whole, nothing is removed.
    if (c.premiere("SELECT 1 FROM ecritures WHERE import_batch_id = ? AND societe_id = ? AND numero_validation IS NOT NULL "
                   "LIMIT 1",
                   b))
      return {"Suppression impossible : des écritures de cet import sont validées. Elles ne peuvent plus être "
              "supprimées ; corrigez-les par « Contre-passer » depuis la page de saisie.",
              "danger"};
    for (const char* t : {"ligne_pieces_jointes", "ligne_commentaires", "pointage_lignes"}) {
      c.executer(std::string("DELETE FROM ") + t + " WHERE ligne_id IN " + L, b);
      c.executer(std::string("DELETE FROM ") + t + " WHERE ecriture_id IN " + E, b);
    }
    c.executer("DELETE FROM declaration_ligne_valeurs WHERE ecriture_id IN " + E, b);
    c.executer("DELETE FROM ecriture_documents WHERE ecriture_id IN " + E, b);
    c.executer("DELETE FROM ventes_saisies_reglees WHERE ecriture_id IN " + E, b);
    // Invoices, payslips, fixed assets and year-end adjustments that only point at an entry lose the link.
    c.executer("UPDATE factures SET ecriture_id = NULL WHERE ecriture_id IN " + E, b);
    c.executer("UPDATE bulletins_paie SET ecriture_id = NULL WHERE ecriture_id IN " + E, b);
    c.executer("UPDATE immobilisations SET ecriture_sortie_id = NULL WHERE ecriture_sortie_id IN " + E, b);
    c.executer("UPDATE immobilisations SET flag_ligne_id = NULL, is_flagged = ? WHERE flag_ligne_id IN " + E,
               {false, batch.id, societe_id});
    c.executer("UPDATE regularisations_fin SET source_flag_ecriture_id = NULL WHERE source_flag_ecriture_id IN " + E, b);
    c.executer("DELETE FROM ecriture_lignes WHERE ecriture_id IN " + E, b);
    auto n = c.executer("DELETE FROM ecritures WHERE import_batch_id = ? AND societe_id = ?", b);
    a.message = "Import supprimé : " + std::to_string(n) + " écriture(s) retirée(s) de la comptabilité." +
                comptes_crees_retires(retirer_comptes_du_lot(c, p, batch.id));
  } else if (type == "plan-comptable") {
    const auto r = retirer_comptes_du_lot(c, p, batch.id);
    a.message = "Import supprimé : " + std::to_string(r.retires) + " compte(s) retiré(s) du plan comptable.";
    if (!r.gardes.empty()) {
      a.message += " " + std::to_string(r.gardes.size()) + " compte(s) conservé(s) car utilisé(s) ailleurs : " +
                   cinq_premiers(r.gardes);
      a.categorie = "warning";
    }
  } else if (type == "journaux") {
    int64_t retires = 0;
    std::vector<std::string> gardes;
    for (const auto& j : db::lister<Journal>(c, p, "import_batch_id = ?", {batch.id})) {
      if (refus_suppression_journal(c, p, j)) {
        gardes.push_back(j.code);
      } else {
        db::supprimer<Journal>(c, p, j.id);
        ++retires;
      }
    }
    a.message = "Import supprimé : " + std::to_string(retires) + " journal/journaux retiré(s).";
    if (!gardes.empty()) {
      a.message += " " + std::to_string(gardes.size()) + " journal/journaux conservé(s) car utilisé(s) : ";
      a.message += cinq_premiers(gardes);
      a.categorie = "warning";
    }
  } else if (type == "immobilisations") {
    c.executer("UPDATE ecritures SET flag_immo_id = NULL, flag_type = NULL WHERE societe_id = ? AND flag_immo_id IN "
               "(SELECT id FROM immobilisations WHERE import_batch_id = ? AND societe_id = ?)",
               {societe_id, batch.id, societe_id});
    auto n = c.executer("DELETE FROM immobilisations WHERE import_batch_id = ? AND societe_id = ?", b);
    a.message = "Import supprimé : " + std::to_string(n) + " immobilisation(s) retirée(s)." +
                comptes_crees_retires(retirer_comptes_du_lot(c, p, batch.id));
  } else {
    a.message = "Import supprimé.";
  }
  if (!supprimer_import_batch(c, p, batch.id)) throw std::runtime_error("lot d'import introuvable");
  return a;
}

}  // namespace sorvane::imports
