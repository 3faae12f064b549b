/*
 * Maps the société's card, fiscal years, import batches and partners, and holds the rules that go
 * with them: closing dates, year codes, who may open a société, and how a batch is removed. Two
 * databases are involved: functions with a `central` connection read users and access rows there,
 * the others work on the société's own tables. The card is the exception among the inserts, since
 * its id is supplied by the caller. Writes are left for the caller to commit.
 */
#include "app/models_societe/societe.hpp"

#include <algorithm>
#include <set>

#include "app/db/sql.hpp"

namespace sorvane {

using namespace std::chrono;

namespace {

// A scope without a filter, for users reached by id and for access rows. A user granted access may
// belong to another cabinet, and a cabinet scope would hide that user.
const db::Portee& portee_centrale() {
  static const db::Portee p = db::Portee::sans_filtre("utilisateur nommé par une ligne d'un fichier de société");
  return p;
}

}  // namespace

// ------------------------------------------------------------------------------- societes

const db::Table<Societe>& Societe::table() {
  using S = Societe;
  // The tenant column is the id itself, so a société's scope selects its own card. The defaults
  // repeat the initialisers of the struct's members; change both together.
  static const db::Table<S> t{"societes", db::Tenant::societe("id"), {
      db::cle("id", &S::id),
      db::colonne("cabinet_id", &S::cabinet_id).non_nul(),
      db::colonne("raison_sociale", &S::raison_sociale).texte(200).non_nul(),
      db::colonne("forme_juridique", &S::forme_juridique).texte(50),
      db::colonne("adresse", &S::adresse),
      db::colonne("pays", &S::pays).texte(100).defaut("Bénin"),
      db::colonne("contacts", &S::contacts),
      db::colonne("registre_commerce", &S::registre_commerce).texte(100),
      db::colonne("ifu", &S::ifu).texte(100),
      db::colonne("numero_dossier", &S::numero_dossier).texte(100),
      db::colonne("date_creation", &S::date_creation),
      db::colonne("activite", &S::activite).texte(200),
      db::colonne("n_cnss", &S::n_cnss).texte(50),
      db::colonne("logo_path", &S::logo_path).texte(300),
      db::colonne("couleur_bulletin", &S::couleur_bulletin).texte(10).defaut("#0d9488"),
      db::colonne("date_cloture_exercice", &S::date_cloture_exercice).defaut(31),
      db::colonne("mois_cloture_exercice", &S::mois_cloture_exercice).defaut(12),
      db::colonne("devise", &S::devise).texte(5).defaut("XOF"),
      db::colonne("capital_social", &S::capital_social),
      db::colonne("nombre_parts", &S::nombre_parts),
      db::colonne("created_at", &S::created_at),
  }};
  return t;
}

year_month_day Societe::date_cloture(year annee) const {
  int mois = mois_cloture_exercice.value_or(12);
  // A month outside 1 to 12 is taken as December, like an empty one.
  if (mois < 1 || mois > 12) mois = 12;
  int jour = date_cloture_exercice.value_or(31);
  if (jour < 1) jour = 1;
  auto dernier = year_month_day_last{annee / month(static_cast<unsigned>(mois)) / last}.day();
  // The day is lowered to the month's real end, so the result is a valid date: 31 with month 9
  // gives 30 September, and 31 with month 2 gives 29 February in 2024.
  auto j = std::min(day(static_cast<unsigned>(jour)), dernier);
  return year_month_day{annee, month(static_cast<unsigned>(mois)), j};
}

void creer_societe_fiche(db::Connexion& c, Societe& s) {
  // An id of 0 is what a card holds before its registry id is set, so it is refused before any SQL
  // is run.
  if (s.id <= 0) throw std::invalid_argument("la fiche d'une société se crée avec l'id de son registre");
  const auto& t = Societe::table();
  std::string colonnes, marques;
  // Column names and question marks are built in one pass over the definitions, one mark per
  // column, id included. The values are bound by position, so this order must stay that of
  // `valeurs`.
  for (const auto& d : t.definitions()) {
    colonnes += (colonnes.empty() ? "" : ", ") + db::guillemets(d.nom);
    marques += marques.empty() ? "?" : ", ?";
  }
  c.executer("INSERT INTO \"societes\" (" + colonnes + ") VALUES (" + marques + ")", t.valeurs(s));
}

std::optional<Utilisateur> utilisateur_central(db::Connexion& central, std::optional<int64_t> utilisateur_id) {
  // An id of 0 counts as no user, like an empty one.
  if (!utilisateur_id || *utilisateur_id == 0) return std::nullopt;
  return db::charger<Utilisateur>(central, portee_centrale(), *utilisateur_id);
}

std::vector<Utilisateur> utilisateurs_avec_acces(db::Connexion& central, const Societe& s) {
  auto p = db::Portee::cabinet(s.cabinet_id);
  std::vector<Utilisateur> r = db::lister<Utilisateur>(central, p, "is_admin = ?", {true}, "id");
  // Holds the ids already listed. It keeps an administrator who also has an access row, or a user
  // with two such rows, from appearing twice.
  std::set<int64_t> vus;
  for (const auto& u : r) vus.insert(u.id);
  // The access rows are read across cabinets: the row names the société, whatever cabinet
  // its user belongs to.
  auto acces = db::lister<SocieteUtilisateur>(central, portee_centrale(), "societe_id = ?", {s.id}, "id");
  for (const auto& a : acces) {
    if (vus.count(a.utilisateur_id)) continue;
    if (auto u = db::charger<Utilisateur>(central, portee_centrale(), a.utilisateur_id)) {
      vus.insert(u->id);
      r.push_back(std::move(*u));
    }
  }
  return r;
}

bool utilisateur_a_acces(db::Connexion& central, const Societe& s, const Utilisateur& u) {
  // Both conditions are needed: an administrator of another cabinet gets no access by that role
  // and falls through to the access rows, like any other user. This is the same rule as in
  // utilisateurs_avec_acces; keep the two in step.
  if (u.is_admin && u.cabinet_id == s.cabinet_id) return true;
  return db::compter<SocieteUtilisateur>(central, portee_centrale(), "societe_id = ? AND utilisateur_id = ?",
                                         {s.id, u.id}) > 0;
}

// ------------------------------------------------------------------------------- exercices

const db::Table<Exercice>& Exercice::table() {
  using E = Exercice;
  static const db::Table<E> t = [] {
    db::Table<E> t{"exercices", db::Tenant::societe("societe_id"), {
      db::cle("id", &E::id),
      db::colonne("societe_id", &E::societe_id).non_nul().reference("societes"),
      db::colonne("code", &E::code).texte(20).non_nul(),
      db::colonne("date_debut", &E::date_debut).non_nul(),
      db::colonne("date_fin", &E::date_fin).non_nul(),
      db::colonne("est_cloture", &E::est_cloture).defaut(false),
      db::colonne("est_actif", &E::est_actif).defaut(true),
      db::colonne("created_at", &E::created_at),
      db::colonne("valide_jusqu_au", &E::valide_jusqu_au),
  }, {{"ix_exercices_societe", {"societe_id", "date_debut"}}}};
    return t;
  }();
  return t;
}

std::string code_exercice(year_month_day debut, year_month_day fin) {
  char tampon[16];
  // A year from 1 July 2024 to 30 June 2025 gives "2024-2025"; one from 1 January to 31 December
  // 2026 gives "2026". Only the calendar years count, not the length. The buffer holds the longest
  // pair of years the date type can represent.
  if (debut.year() == fin.year())
    std::snprintf(tampon, sizeof tampon, "%04d", static_cast<int>(debut.year()));
  else
    std::snprintf(tampon, sizeof tampon, "%04d-%04d", static_cast<int>(debut.year()), static_cast<int>(fin.year()));
  return tampon;
}

// ------------------------------------------------------------------------------- import_batches

const db::Table<ImportBatch>& ImportBatch::table() {
  using B = ImportBatch;
  static const db::Table<B> t{"import_batches", db::Tenant::societe("societe_id"), {
      db::cle("id", &B::id),
      db::colonne("societe_id", &B::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &B::exercice_id).reference("exercices"),
      db::colonne("utilisateur_id", &B::utilisateur_id),
      db::colonne("type_import", &B::type_import).texte(30).non_nul(),
      db::colonne("nom_fichier", &B::nom_fichier).texte(300),
      db::colonne("nb_elements", &B::nb_elements).defaut(0),
      db::colonne("nb_erreurs", &B::nb_erreurs).defaut(0),
      db::colonne("created_at", &B::created_at),
  }};
  return t;
}

const std::vector<std::pair<std::string, std::string>>& ImportBatch::LABELS() {
  static const std::vector<std::pair<std::string, std::string>> l{
      {"plan-comptable", "Plan comptable"}, {"journaux", "Journaux"},
      {"ecritures", "Écritures"},           {"fec", "FEC"},
      {"immobilisations", "Immobilisations"}, {"balance", "Balance de reprise"},
  };
  return l;
}

std::string ImportBatch::label() const {
  // Searches in list order and falls back to the raw key, so a batch of a kind not in the list
  // still shows something.
  for (const auto& [cle, libelle] : LABELS())
    if (cle == type_import) return libelle;
  return type_import;
}

bool supprimer_import_batch(db::Connexion& c, const db::Portee& p, int64_t batch_id) {
  // Nothing is detached unless the batch is in scope: otherwise rows could lose their link to a
  // batch that stays.
  if (!db::charger<ImportBatch>(c, p, batch_id)) return false;
  auto sid = p.id_pour(ImportBatch::table().tenant());
  // Table names cannot be bound as parameters, so they are joined into the text; they come from
  // this fixed list alone. A new table that carries import_batch_id has to be added here, or its
  // rows would keep naming a deleted batch.
  for (const char* table : {"comptes", "journaux", "ecritures", "immobilisations"}) {
    std::string sql = std::string("UPDATE \"") + table + "\" SET import_batch_id = NULL WHERE import_batch_id = ?";
    db::Params params{batch_id};
    // When the scope gives a société id, the update is held to its rows as well; otherwise the
    // batch id alone selects them.
    if (sid) {
      sql += " AND societe_id = ?";
      params.push_back(*sid);
    }
    c.executer(sql, params);
  }
  // The batch goes last, once the rows of the listed tables no longer name it.
  return db::supprimer<ImportBatch>(c, p, batch_id);
}

// ------------------------------------------------------------------------------- associes

const db::Table<Associe>& Associe::table() {
  using A = Associe;
  // Both dates may be empty; the number of shares starts at 0, as in the struct.
  static const db::Table<A> t{"associes", db::Tenant::societe("societe_id"), {
      db::cle("id", &A::id),
      db::colonne("societe_id", &A::societe_id).non_nul().reference("societes"),
      db::colonne("nom", &A::nom).texte(200).non_nul(),
      db::colonne("prenom", &A::prenom).texte(200),
      db::colonne("qualite", &A::qualite).texte(100),
      db::colonne("nombre_parts", &A::nombre_parts).defaut(0),
      db::colonne("date_entree", &A::date_entree),
      db::colonne("date_sortie", &A::date_sortie),
      db::colonne("created_at", &A::created_at),
  }};
  return t;
}

}  // namespace sorvane
