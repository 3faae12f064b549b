#include "app/models_societe/comptes.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "app/socle/constants.hpp"
#include "app/db/sql.hpp"

namespace sorvane {

const db::Table<Compte>& Compte::table() {
  using C = Compte;
  static const db::Table<C> t{"comptes", db::Tenant::societe("societe_id"), {
      db::cle("id", &C::id),
      db::colonne("societe_id", &C::societe_id).non_nul().reference("societes"),
      db::colonne("numero", &C::numero).texte(20).non_nul(),
      db::colonne("libelle", &C::libelle).texte(300).non_nul(),
      db::colonne("type_compte", &C::type_compte).texte(50),
      db::colonne("cycle", &C::cycle).texte(100),
      db::colonne("parent_id", &C::parent_id).reference("comptes"),
      db::colonne("is_auxiliary", &C::is_auxiliary).defaut(false),
      db::colonne("allow_auxiliary", &C::allow_auxiliary).defaut(false),
      db::colonne("ifu", &C::ifu).texte(20),
      db::colonne("est_actif", &C::est_actif).defaut(true),
      db::colonne("created_at", &C::created_at),
      db::colonne("import_batch_id", &C::import_batch_id).reference("import_batches"),
  },
      // The chart is listed, paged and searched by number, byte by byte: read along this index
      // rather than sorted whole at each page.
      {{"ix_comptes_numero", {"societe_id", "numero", "id"}, false, "", {"numero"}}},
      {{"uq_compte_societe_numero", {"societe_id", "numero"}}}};
  return t;
}

std::string normaliser_numero_compte(std::string_view saisi) {
  std::string n = sans_blancs(saisi);
  if (n.empty()) return n;
  if (n.size() > 8) n.resize(8);
  n.append(8 - n.size(), '0');
  return n;
}

std::string racine_collectif(std::string_view collectif) {
  std::string racine = normaliser_numero_compte(collectif);
  while (!racine.empty() && racine.back() == '0') racine.pop_back();
  return racine;
}

std::optional<std::string> numero_auxiliaire(std::string_view collectif, std::string_view code) {
  const std::string racine = racine_collectif(collectif);
  std::string n = sans_blancs(code);
  if (n.empty() || n.starts_with(racine)) return n;
  if (racine.size() + n.size() > 8) return std::nullopt;
  return racine + n;
}

bool peut_etre_auxiliaire(std::string_view numero) {
  if (numero.size() < 2) return false;
  for (auto prefixe : AUX_PREFIXES)
    if (numero.starts_with(prefixe)) return true;
  return false;
}

bool porte_ifu(std::string_view numero) { return numero.starts_with("40") || numero.starts_with("41"); }

std::vector<Compte> trouver_parents_possibles(db::Connexion& c, const db::Portee& p, std::string_view numero) {
  if (numero.size() < 3) return {};
  // The prefix is compared with substr rather than LIKE, so that "_" or "%" typed in a number
  // match only themselves.
  std::string prefixe(numero.substr(0, 3));
  return db::lister<Compte>(c, p,
                            "allow_auxiliary = ? AND is_auxiliary = ? AND est_actif = ? AND substr(numero, 1, 3) = ?",
                            {true, false, true, prefixe}, db::tri_octets("numero", c.dialecte()) + ", id");
}

std::vector<Compte> comptes_collectifs(db::Connexion& c, const db::Portee& p) {
  return db::lister<Compte>(c, p, "allow_auxiliary = ? AND is_auxiliary = ? AND est_actif = ?", {true, false, true},
                            db::tri_octets("numero", c.dialecte()) + ", id");
}

std::optional<Compte> collectif_du_numero(const std::vector<Compte>& collectifs, std::string_view numero) {
  const Compte* retenu = nullptr;
  std::size_t longueur = 0;
  for (const auto& k : collectifs) {
    const std::string racine = racine_collectif(k.numero);
    if (!racine.empty() && numero.starts_with(racine) && racine.size() > longueur) {
      retenu = &k;
      longueur = racine.size();
    }
  }
  if (!retenu) return std::nullopt;
  return *retenu;
}

std::string racines_des_collectifs(const std::vector<Compte>& collectifs) {
  // The sub-accounts' roots (4011, 4012…) would make the list as long as the chart: they are
  // named only where no shorter root is.
  for (std::size_t longueur : {std::size_t{3}, std::size_t{8}}) {
    std::string r;
    std::set<std::string> vues;
    for (const auto& k : collectifs) {
      std::string racine = racine_collectif(k.numero);
      if (racine.empty() || racine.size() > longueur || !vues.insert(racine).second) continue;
      if (!r.empty()) r += ", ";
      r += racine;
    }
    if (!r.empty()) return r;
  }
  return {};
}

std::optional<Compte> parent_auxiliarisable(db::Connexion& c, const db::Portee& p, int64_t parent_id) {
  auto parent = db::charger<Compte>(c, p, parent_id);
  if (!parent || !parent->allow_auxiliary.value_or(false)) return std::nullopt;
  return parent;
}

std::vector<Compte> comptes_par_numero(db::Connexion& c, const db::Portee& p) {
  return db::lister<Compte>(c, p, {}, {}, db::tri_octets("numero", c.dialecte()) + ", id");
}

namespace {

// What a row of another table that names an account or a journal is, for the refusal message.
std::string usage_de(const std::string& table, const std::string& colonne) {
  static const std::map<std::string, std::string> libelles{
      {"regularisations_fin", "des régularisations de fin d'exercice"},
      {"rapprochements_bancaires", "des rapprochements bancaires"},
      {"pointage_lignes", "des pointages de rapprochement bancaire"},
      {"immobilisations", "des immobilisations"},
      {"revision_comments", "la révision des comptes"},
      {"revision_validations", "la révision des comptes"},
      {"revision_justifs", "la révision des comptes"},
      {"revision_commentaires", "la révision des comptes"},
      {"revision_pieces_jointes", "la révision des comptes"},
  };
  if (table == "ecritures" && colonne == "flag_compte_id") return "des écritures signalées pour la révision";
  auto it = libelles.find(table);
  return it != libelles.end() ? it->second : "la table " + table;
}

// The first use, among the columns of the file's tables that refer to `table_cible`, of row `id`,
// leaving out the columns the caller has already examined ("table.colonne"). The tables come in
// the order of the file's declaration, so the answer does not depend on the database.
std::optional<std::string> autre_usage(db::Connexion& c, const db::Portee& p, const std::string& table_cible, int64_t id,
                                       const std::vector<std::string>& deja_vues) {
  for (const auto* t : tables_societe()) {
    for (const auto& col : t->definitions()) {
      if (col.reference != table_cible) continue;
      if (std::find(deja_vues.begin(), deja_vues.end(), t->nom() + "." + col.nom) != deja_vues.end()) continue;
      auto filtre = p.clause(*t);
      db::Params params = filtre.params;
      params.emplace_back(id);
      if (c.premiere("SELECT 1 FROM \"" + t->nom() + "\" WHERE " + filtre.sql + " AND \"" + col.nom + "\" = ? LIMIT 1",
                     params))
        return usage_de(t->nom(), col.nom);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refus_suppression_compte(db::Connexion& c, const db::Portee& p, const Compte& compte) {
  auto auxiliaires = c.lignes("SELECT numero FROM comptes WHERE societe_id = ? AND parent_id = ? LIMIT 3",
                              {compte.societe_id, compte.id});
  if (!auxiliaires.empty()) {
    std::string liste;
    for (const auto& l : auxiliaires) liste += (liste.empty() ? "" : ", ") + l.get<std::string>(0);
    // The closing "...)" is written whatever the number of auxiliaries.
    return "Impossible de supprimer : comptes auxiliaires lies (" + liste + "...)";
  }
  bool ecritures = c.premiere("SELECT 1 FROM ecritures WHERE societe_id = ? AND (compte_debit_id = ? OR compte_credit_id = ?) LIMIT 1",
                              {compte.societe_id, compte.id, compte.id}).has_value() ||
                   c.premiere("SELECT 1 FROM ecriture_lignes WHERE societe_id = ? AND compte_id = ? LIMIT 1",
                              {compte.societe_id, compte.id}).has_value();
  if (ecritures) return "Impossible de supprimer : des ecritures utilisent ce compte";
  if (auto j = db::premier<Journal>(c, p, "compte_id = ?", {compte.id}))
    return "Impossible de supprimer : le compte est rattaché au journal \"" + j->code + " — " + j->libelle + "\"";
  if (auto usage = autre_usage(c, p, "comptes", compte.id,
                               {"comptes.parent_id", "ecritures.compte_debit_id", "ecritures.compte_credit_id",
                                "ecriture_lignes.compte_id", "journaux.compte_id"}))
    return "Impossible de supprimer : le compte est utilisé par " + *usage;
  return std::nullopt;
}

ResultatModele creer_compte(db::Connexion& c, const db::Portee& p, Compte& compte) {
  compte.numero = normaliser_numero_compte(compte.numero);
  compte.libelle = sans_blancs(compte.libelle);
  if (compte.numero.empty()) return ResultatModele::refus("Le numéro de compte est obligatoire.");
  if (compte.libelle.empty()) return ResultatModele::refus("Le libellé du compte est obligatoire.");
  if (db::compter<Compte>(c, p, "numero = ?", {compte.numero}) > 0)
    return ResultatModele::refus("Le compte " + compte.numero + " existe déjà.");
  db::inserer(c, p, compte);
  return ResultatModele::reussi();
}

ResultatModele rattacher_auxiliaire(db::Connexion& c, const db::Portee& p, Compte& auxiliaire, int64_t parent_id) {
  auto parent = db::charger<Compte>(c, p, parent_id);
  if (!parent || parent->id == auxiliaire.id || !parent->allow_auxiliary.value_or(false))
    return ResultatModele::refus("Ce compte ne peut pas recevoir de comptes auxiliaires.");
  auxiliaire.parent_id = parent->id;
  auxiliaire.is_auxiliary = true;
  if (auxiliaire.id != 0 && !db::mettre_a_jour(c, p, auxiliaire)) return ResultatModele::refus("Compte introuvable.");
  return ResultatModele::reussi();
}

bool supprimer_compte(db::Connexion& c, const db::Portee& p, int64_t compte_id) {
  auto compte = db::charger<Compte>(c, p, compte_id);
  if (!compte) return false;
  c.executer("UPDATE comptes SET parent_id = NULL, is_auxiliary = ? WHERE parent_id = ? AND societe_id = ?",
             {false, compte_id, compte->societe_id});
  return db::supprimer<Compte>(c, p, compte_id);
}

// ------------------------------------------------------------------------------- journaux

const db::Table<Journal>& Journal::table() {
  using J = Journal;
  static const db::Table<J> t{"journaux", db::Tenant::societe("societe_id"), {
      db::cle("id", &J::id),
      db::colonne("societe_id", &J::societe_id).non_nul().reference("societes"),
      db::colonne("code", &J::code).texte(10).non_nul(),
      db::colonne("libelle", &J::libelle).texte(200).non_nul(),
      db::colonne("type_journal", &J::type_journal).texte(50),
      db::colonne("est_actif", &J::est_actif).defaut(true),
      db::colonne("created_at", &J::created_at),
      db::colonne("compte_id", &J::compte_id).reference("comptes"),
      db::colonne("import_batch_id", &J::import_batch_id).reference("import_batches"),
  }, {}, {{"uq_journal_societe_code", {"societe_id", "code"}}, {"uq_journal_compte", {"compte_id"}}}};
  return t;
}

const std::vector<std::pair<std::string, std::string>>& TYPE_JOURNAL_LABELS() {
  static const std::vector<std::pair<std::string, std::string>> l{
      {"achats", "Achats"},   {"ventes", "Ventes"},
      {"banque", "Banque"},   {"caisse", "Caisse"},
      {"operations_diverses", "Opérations diverses"}, {"general", "Général"},
  };
  return l;
}

bool est_type_tresorerie(std::string_view type_journal) { return type_journal == "banque" || type_journal == "caisse"; }

std::string classes_attendues(std::string_view type_journal) {
  std::string t;
  for (auto prefixe : prefixes_compte_du_type_journal(type_journal)) t += (t.empty() ? "" : "/") + std::string(prefixe) + "x";
  return t;
}

ResultatModele valider_compte_tresorerie(db::Connexion& c, const db::Portee& p, std::string_view type_journal,
                                         std::optional<int64_t> compte_id, std::optional<int64_t> journal_id_courant) {
  if (!est_type_tresorerie(type_journal)) return ResultatModele::reussi();
  auto prefixes = prefixes_compte_du_type_journal(type_journal);
  const std::string type(type_journal);
  if (!compte_id || *compte_id == 0)
    return ResultatModele::refus("Un journal de type \"" + type +
                                 "\" doit obligatoirement être rattaché à un compte de la classe " +
                                 classes_attendues(type_journal) + ".");
  auto compte = db::charger<Compte>(c, p, *compte_id);
  if (!compte) return ResultatModele::refus("Compte sélectionné introuvable.");
  bool prefixe_ok = false;
  for (auto prefixe : prefixes)
    if (compte->numero.starts_with(prefixe)) prefixe_ok = true;
  if (!prefixe_ok)
    return ResultatModele::refus("Le compte " + compte->numero +
                                 " ne correspond pas à la classe attendue pour un journal de type \"" + type + "\" (" +
                                 classes_attendues(type_journal) + ").");
  int64_t courant = journal_id_courant && *journal_id_courant != 0 ? *journal_id_courant : -1;
  if (auto autre = db::premier<Journal>(c, p, "compte_id = ? AND id <> ?", {*compte_id, courant}, "id"))
    return ResultatModele::refus("Le compte " + compte->numero + " est déjà rattaché au journal \"" + autre->code +
                                 " — " + autre->libelle + "\".");
  return ResultatModele::reussi();
}

std::vector<Journal> journaux_par_code(db::Connexion& c, const db::Portee& p) {
  return db::lister<Journal>(c, p, {}, {}, db::tri_octets("code", c.dialecte()) + ", id");
}

std::optional<std::string> refus_suppression_journal(db::Connexion& c, const db::Portee& p, const Journal& journal) {
  if (c.premiere("SELECT 1 FROM ecritures WHERE societe_id = ? AND journal_id = ? LIMIT 1", {journal.societe_id, journal.id}))
    return "Impossible de supprimer : des écritures utilisent ce journal";
  if (auto usage = autre_usage(c, p, "journaux", journal.id, {"ecritures.journal_id"}))
    return "Impossible de supprimer : le journal est utilisé par " + *usage;
  return std::nullopt;
}

ResultatModele verifier_liaison_tresorerie(db::Connexion& c, const db::Portee& p, const Journal& j) {
  std::string type = j.type_journal.value_or("");
  if (!j.compte_id) return ResultatModele::reussi();
  if (!est_type_tresorerie(type))
    return ResultatModele::refus("Seul un journal de banque ou de caisse peut être lié à un compte de trésorerie.");
  return valider_compte_tresorerie(c, p, type, j.compte_id, j.id);
}

ResultatModele enregistrer_journal(db::Connexion& c, const db::Portee& p, Journal& j) {
  j.code = sans_blancs(j.code);
  j.libelle = sans_blancs(j.libelle);
  if (j.code.empty()) return ResultatModele::refus("Le code du journal est obligatoire.");
  if (j.libelle.empty()) return ResultatModele::refus("Le libellé du journal est obligatoire.");
  if (db::compter<Journal>(c, p, "code = ? AND id <> ?", {j.code, j.id}) > 0)
    return ResultatModele::refus("Le journal " + j.code + " existe déjà.");
  auto r = verifier_liaison_tresorerie(c, p, j);
  if (!r.ok) return r;
  if (j.id == 0)
    db::inserer(c, p, j);
  else if (!db::mettre_a_jour(c, p, j))
    return ResultatModele::refus("Journal introuvable.");
  return ResultatModele::reussi();
}

}  // namespace sorvane
