#include "app/revision/balance_agee.hpp"

#include <algorithm>

#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"

namespace sorvane::revision {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// The group of a lettered movement: its code as stored (the lettering writes one code on every
// movement of a group, its partial marker included).
std::string cle_groupe(const std::string& colonne) { return colonne; }

std::string lettre(const std::string& colonne) { return colonne + " IS NOT NULL AND " + colonne + " <> ''"; }
std::string non_lettre(const std::string& colonne) { return "(" + colonne + " IS NULL OR " + colonne + " = '')"; }

// The movements of the third-party accounts (or of one account) of the fiscal year dated from its
// first day to `au`, lettered or not, as (compte_id, m, echeance, jour, piece, libelle, cle):
// lines of multi-line entries, then both sides of simple entries. `m` is debit − credit.
struct Mouvements {
  std::string sql;
  db::Params params;
};
// With `par_date`, the lines are taken by their date alone, without their entry (its fiscal year
// known to be `ex`, see groupes_des_lignes_seules), and their reference is the line's own; without
// `textes`, `piece` and `libelle` are left empty, and the open lines are read from their index alone.
Mouvements mouvements(int64_t societe_id, Tiers tiers, std::optional<int64_t> compte_id, const Exercice& ex,
                      year_month_day au, bool lettres, bool par_date = false, bool textes = true) {
  Mouvements r;
  const std::string comptes = "(SELECT id FROM comptes WHERE societe_id = ? AND numero LIKE ?)";
  const std::string prefixe = std::string(prefixe_tiers(tiers)) + "%";
  auto filtre_compte = [&](const std::string& colonne) {
    if (compte_id) {
      r.params.push_back(*compte_id);
      return colonne + " = ?";
    }
    r.params.insert(r.params.end(), {societe_id, prefixe});
    return colonne + " IN " + comptes;
  };
  r.sql = "SELECT l.compte_id AS compte_id, l.debit - l.credit AS m, l.echeance AS echeance, l.date_ecriture AS jour, " +
          std::string(!textes ? "CAST(NULL AS TEXT)" : par_date ? "l.piece_1" : "COALESCE(NULLIF(l.piece_1, ''), e.numero_piece)") +
          " AS piece, " + (textes ? "l.libelle" : "CAST(NULL AS TEXT)") + " AS libelle, " +
          (lettres ? cle_groupe("l.lettrage") : std::string("CAST(NULL AS TEXT)")) +
          " AS cle FROM ecriture_lignes l" + (par_date ? "" : " JOIN ecritures e ON e.id = l.ecriture_id") +
          " WHERE l.societe_id = ? AND ";
  r.params.push_back(societe_id);
  r.sql += filtre_compte("l.compte_id");
  r.sql += " AND l.date_ecriture >= ? AND l.date_ecriture <= ? AND " + (lettres ? lettre("l.lettrage") : non_lettre("l.lettrage"));
  r.params.insert(r.params.end(), {ex.date_debut, au});
  if (!par_date) {
    r.sql += " AND e.exercice_id = ?";
    r.params.push_back(ex.id);
  }
  for (const char* cote : {"compte_debit_id", "compte_credit_id"}) {
    const std::string colonne = std::string("e.") + cote;
    r.sql += std::string(" UNION ALL SELECT ") + colonne + ", " +
             (std::string(cote) == "compte_debit_id" ? "e.montant" : "-e.montant") +
             ", CAST(NULL AS DATE), e.date_ecriture, e.numero_piece, e.libelle, " +
             (lettres ? cle_groupe("e.lettrage") : std::string("CAST(NULL AS TEXT)")) +
             " FROM ecritures e WHERE e.societe_id = ? AND e.exercice_id = ? AND e.date_ecriture >= ? AND "
             "e.date_ecriture <= ? AND ";
    r.params.insert(r.params.end(), {societe_id, ex.id, ex.date_debut, au});
    r.sql += filtre_compte(colonne) + " AND " + (lettres ? lettre("e.lettrage") : non_lettre("e.lettrage"));
  }
  return r;
}

// Whether the movements of the third-party accounts in scope are their lines and simple entries
// dated from the fiscal year's first day to `au`, and the lettered ones lines only: no entry of
// another fiscal year is dated in that span, and no simple entry of the span on those accounts is
// lettered. Then the lines are read by their date alone and the groups from their lines (a few
// reads by index).
bool groupes_des_lignes_seules(db::Connexion& c, int64_t societe_id, Tiers tiers, const Exercice& ex,
                               year_month_day au) {
  for (const auto& l : c.lignes("SELECT id FROM exercices WHERE societe_id = ? AND id <> ?", {societe_id, ex.id}))
    if (c.premiere("SELECT 1 FROM ecritures WHERE societe_id = ? AND exercice_id = ? AND date_ecriture >= ? AND "
                   "date_ecriture <= ? LIMIT 1",
                   {societe_id, l.get<int64_t>(0), ex.date_debut, au}))
      return false;
  const std::string prefixe = std::string(prefixe_tiers(tiers)) + "%";
  for (const char* cote : {"compte_debit_id", "compte_credit_id"})
    if (c.premiere(std::string("SELECT 1 FROM ecritures e WHERE ") + cote + " IN (SELECT id FROM comptes WHERE "
                   "societe_id = ? AND numero LIKE ?) AND " + cote + " IS NOT NULL AND e.lettrage IS NOT NULL AND "
                   "e.lettrage <> '' AND e.societe_id = ? AND e.date_ecriture >= ? AND e.date_ecriture <= ? LIMIT 1",
                   {societe_id, prefixe, societe_id, ex.date_debut, au}))
      return false;
  return true;
}

year_month_day moins(year_month_day d, int n) { return year_month_day{sys_days{d} - days{n}}; }

}  // namespace

const std::array<const char*, NB_TRANCHES> LIBELLES_TRANCHES{"Non échu", "0 à 30 jours", "31 à 60 jours",
                                                             "61 à 90 jours", "Plus de 90 jours"};

std::optional<Tiers> tiers_de_texte(std::string_view texte) {
  if (texte == "clients") return Tiers::clients;
  if (texte == "fournisseurs") return Tiers::fournisseurs;
  return std::nullopt;
}

const char* texte_tiers(Tiers t) { return t == Tiers::clients ? "clients" : "fournisseurs"; }
const char* prefixe_tiers(Tiers t) { return t == Tiers::clients ? "411" : "401"; }

int jours_de_retard(year_month_day echeance, year_month_day au) {
  return static_cast<int>((sys_days{au} - sys_days{echeance}).count());
}

int tranche_age(year_month_day echeance, year_month_day au) {
  const int j = jours_de_retard(echeance, au);
  if (j < 0) return 0;
  if (j <= 30) return 1;
  if (j <= 60) return 2;
  if (j <= 90) return 3;
  return 4;
}

const char* const LIBELLE_NON_AFFECTES = "Règlements et avoirs non affectés";

Montant MontantsParTranche::total() const {
  Montant t = non_affectes;
  for (const auto& m : tranches) t += m;
  return t;
}

MontantsParTranche& MontantsParTranche::operator+=(const MontantsParTranche& o) {
  for (int i = 0; i < NB_TRANCHES; ++i) tranches[i] += o.tranches[i];
  non_affectes += o.non_affectes;
  return *this;
}

std::optional<Exercice> exercice_de_la_date(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                            year_month_day au) {
  return db::premier<Exercice>(c, p, "societe_id = ? AND date_debut <= ? AND date_fin >= ?", {societe_id, au, au},
                               "date_debut DESC, id DESC");
}

std::optional<BalanceAgee> balance_agee(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                        const OptionsBalanceAgee& o) {
  const Tiers tiers = o.tiers;
  const year_month_day au = o.au;
  auto ex = exercice_de_la_date(c, p, societe_id, au);
  if (!ex) return std::nullopt;
  BalanceAgee b;
  b.tiers = tiers;
  b.au = au;
  b.exercice = *ex;
  // The bucket of an item by comparing its due day with the edges of the buckets.
  const year_month_day j30 = moins(au, 30), j60 = moins(au, 60), j90 = moins(au, 90);
  db::Params params{au, au, j30, j30, j60, j60, j90, j90};
  const bool par_date = groupes_des_lignes_seules(c, societe_id, tiers, *ex, au);
  auto ouverts = mouvements(societe_id, tiers, std::nullopt, *ex, au, false, par_date, false);
  params.insert(params.end(), ouverts.params.begin(), ouverts.params.end());
  // An item owed by the third party goes to its bucket; one owed to him (a payment or a credit
  // note not yet set against an invoice) is due at no date: a column of its own.
  const std::string du = tiers == Tiers::clients ? " AND m > 0" : " AND m < 0";
  const std::string avance = tiers == Tiers::clients ? "m < 0" : "m > 0";
  std::string sql =
      "SELECT compte_id, SUM(CASE WHEN due > ?" + du + " THEN m ELSE 0 END), "
      "SUM(CASE WHEN due <= ? AND due >= ?" + du + " THEN m ELSE 0 END), "
      "SUM(CASE WHEN due < ? AND due >= ?" + du + " THEN m ELSE 0 END), "
      "SUM(CASE WHEN due < ? AND due >= ?" + du + " THEN m ELSE 0 END), "
      "SUM(CASE WHEN due < ?" + du + " THEN m ELSE 0 END), SUM(CASE WHEN " + avance + " THEN m ELSE 0 END) FROM ("
      "SELECT compte_id, m, COALESCE(echeance, jour) AS due FROM (" + ouverts.sql + ") o UNION ALL ";
  if (par_date) {
    // The groups from their sums (groupes_lettrage). One whose lines all lie in the span counts
    // for its sum, due at its earliest due date, else its first day; one settled there (nil) for
    // nothing, and is not read. One with lines on both sides of the span (begun in an earlier
    // year, or settled after the date) is summed from its lines in the span; one wholly outside
    // counts for nothing.
    const std::string comptes = "(SELECT id FROM comptes WHERE societe_id = ? AND numero LIKE ?)";
    const std::string prefixe = std::string(prefixe_tiers(tiers)) + "%";
    sql += "SELECT g.compte_id, g.solde, COALESCE(g.echeance_min, g.date_min) FROM groupes_lettrage g "
           "WHERE g.societe_id = ? AND g.compte_id IN " + comptes + " AND g.date_max >= ? AND g.date_max <= ? AND "
           "g.date_min >= ? AND g.solde <> 0 UNION ALL ";
    params.insert(params.end(), {societe_id, societe_id, prefixe, ex->date_debut, au, ex->date_debut});
    // The groups first, each one's lines then read from the index of the groups (CROSS JOIN keeps
    // that order on SQLite).
    sql += "SELECT l.compte_id, SUM(l.debit - l.credit), COALESCE(MIN(l.echeance), MIN(l.date_ecriture)) FROM "
           "groupes_lettrage g CROSS JOIN ecriture_lignes l WHERE g.societe_id = ? AND g.compte_id IN " + comptes +
           " AND g.date_max >= ? AND g.date_min <= ? AND (g.date_min < ? OR g.date_max > ?) AND l.societe_id = "
           "g.societe_id AND l.compte_id = g.compte_id AND l.lettrage = g.lettrage AND l.lettrage IS NOT NULL AND "
           "l.lettrage <> '' AND l.date_ecriture >= ? AND l.date_ecriture <= ? GROUP BY l.compte_id, l.lettrage";
    params.insert(params.end(), {societe_id, societe_id, prefixe, ex->date_debut, au, ex->date_debut, au,
                                 ex->date_debut, au});
  } else {
    auto groupes = mouvements(societe_id, tiers, std::nullopt, *ex, au, true);
    params.insert(params.end(), groupes.params.begin(), groupes.params.end());
    sql += "SELECT compte_id, SUM(m), COALESCE(MIN(echeance), MIN(jour)) FROM (" + groupes.sql + ") g "
           "GROUP BY compte_id, cle";
  }
  sql += ") items GROUP BY compte_id";
  std::map<int64_t, MontantsParTranche> par_compte;
  for (const auto& l : c.lignes(sql, params)) {
    MontantsParTranche m;
    bool vide = true;
    for (int i = 0; i < NB_TRANCHES; ++i) {
      const Montant v = l.est_nul(i + 1) ? Montant{} : l.get<Montant>(i + 1);
      m.tranches[i] = tiers == Tiers::clients ? v : -v;
      vide = vide && v == Montant{};
    }
    const Montant avances = l.est_nul(NB_TRANCHES + 1) ? Montant{} : l.get<Montant>(NB_TRANCHES + 1);
    m.non_affectes = tiers == Tiers::clients ? avances : -avances;
    vide = vide && avances == Montant{};
    if (!vide) par_compte[l.get<int64_t>(0)] = m;
  }
  if (par_compte.empty()) return b;
  std::map<int64_t, Relance> relances;
  if (tiers == Tiers::clients) relances = dernieres_relances(c, p, societe_id);
  for (const auto& k : db::lister<Compte>(c, p, "societe_id = ? AND numero LIKE ?",
                                          {societe_id, std::string(prefixe_tiers(tiers)) + "%"}, "numero, id")) {
    auto it = par_compte.find(k.id);
    if (it == par_compte.end()) continue;
    LigneBalanceAgee l;
    l.compte_id = k.id;
    l.numero = k.numero;
    l.libelle = k.libelle;
    l.montants = it->second;
    if (auto r = relances.find(k.id); r != relances.end()) l.derniere_relance = r->second;
    b.totaux += l.montants;
    b.lignes.push_back(std::move(l));
  }
  return b;
}

std::vector<PieceOuverte> pieces_ouvertes(db::Connexion& c, const db::Portee& p, int64_t societe_id, Tiers tiers,
                                          int64_t compte_id, const Exercice& exercice, year_month_day au) {
  (void)p;
  std::vector<PieceOuverte> r;
  const bool clients = tiers == Tiers::clients;
  auto oriente = [&](Montant m) { return clients ? m : -m; };
  auto ouverts = mouvements(societe_id, tiers, compte_id, exercice, au, false);
  for (const auto& l : c.lignes("SELECT jour, piece, libelle, COALESCE(echeance, jour), m FROM (" + ouverts.sql +
                                    ") o ORDER BY COALESCE(echeance, jour), jour",
                                ouverts.params)) {
    PieceOuverte x;
    x.date_piece = l.get<year_month_day>(0);
    x.piece = l.est_nul(1) ? "" : l.get<std::string>(1);
    x.libelle = l.est_nul(2) ? "" : l.get<std::string>(2);
    x.echeance = l.get<year_month_day>(3);
    x.jours_retard = jours_de_retard(x.echeance, au);
    x.montant = oriente(l.get<Montant>(4));
    if (x.montant != Montant{}) r.push_back(std::move(x));
  }
  // The groups still open at the date: their rest, named after their largest movement on the side
  // of what is owed (the invoice).
  auto groupes = mouvements(societe_id, tiers, compte_id, exercice, au, true);
  const std::string sens = clients ? "m DESC" : "m ASC";
  for (const auto& g : c.lignes("SELECT cle, SUM(m), COALESCE(MIN(echeance), MIN(jour)), MIN(jour) FROM (" +
                                    groupes.sql + ") g GROUP BY cle HAVING SUM(m) <> 0",
                                groupes.params)) {
    PieceOuverte x;
    x.montant = oriente(g.get<Montant>(1));
    x.echeance = g.get<year_month_day>(2);
    x.date_piece = g.get<year_month_day>(3);
    x.jours_retard = jours_de_retard(x.echeance, au);
    x.partiel = true;
    db::Params params = groupes.params;
    params.push_back(g.get<std::string>(0));
    if (auto n = c.premiere("SELECT piece, libelle FROM (" + groupes.sql + ") g WHERE cle = ? ORDER BY " + sens +
                                ", jour LIMIT 1",
                            params)) {
      x.piece = n->est_nul(0) ? "" : n->get<std::string>(0);
      x.libelle = n->est_nul(1) ? "" : n->get<std::string>(1);
    }
    r.push_back(std::move(x));
  }
  std::stable_sort(r.begin(), r.end(), [](const PieceOuverte& a, const PieceOuverte& b) {
    if (a.echeance != b.echeance) return a.echeance < b.echeance;
    return a.date_piece < b.date_piece;
  });
  return r;
}

Destinataire destinataire_du_compte(db::Connexion& c, const db::Portee& p, int64_t societe_id, int64_t compte_id,
                                    const std::string& libelle_compte) {
  (void)p;
  Destinataire d{libelle_compte, std::nullopt};
  auto l = c.premiere("SELECT client_nom, client_adresse FROM factures WHERE societe_id = ? AND compte_client_id = ? "
                      "AND client_nom <> '' ORDER BY date_facture DESC, id DESC LIMIT 1",
                      {societe_id, compte_id});
  if (l) {
    d.nom = l->get<std::string>(0);
    // An address left blank on the invoice is none: the letter then prints the name alone.
    if (!l->est_nul(1)) {
      std::string a = l->get<std::string>(1);
      const auto debut = a.find_first_not_of(" \t\r\n,.");
      if (debut != std::string::npos) d.adresse = a.substr(debut, a.find_last_not_of(" \t\r\n") - debut + 1);
    }
  }
  return d;
}

}  // namespace sorvane::revision
