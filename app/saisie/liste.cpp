#include "app/saisie/liste.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "app/db/mapper.hpp"
#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/pdf/moteur.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::saisie {

namespace {

constexpr std::size_t TRANCHE = 500;

double en_double(const std::optional<Montant>& m) { return m ? static_cast<double>(m->centimes()) / 100.0 : 0.0; }

}  // namespace

void par_tranches(db::Dialecte d, const std::vector<int64_t>& ids,
                  const std::function<void(const std::string&, const db::Params&)>& f) {
  for (std::size_t debut = 0; debut < ids.size(); debut += TRANCHE) {
    std::size_t fin = std::min(ids.size(), debut + TRANCHE);
    if (d == db::Dialecte::PostgreSQL) {
      // One array: the statement's text is the same whatever the number of ids, so it is
      // prepared once, and its plan probes the index by id instead of filtering the société.
      std::string tableau = "{";
      for (std::size_t i = debut; i < fin; ++i) tableau += (i == debut ? "" : ",") + std::to_string(ids[i]);
      f("(SELECT unnest(CAST(? AS bigint[])))", {tableau + "}"});
      continue;
    }
    std::string sql = "(";
    db::Params params;
    for (std::size_t i = debut; i < fin; ++i) {
      sql += i == debut ? "?" : ", ?";
      params.emplace_back(ids[i]);
    }
    f(sql + ")", params);
  }
}

std::vector<EcritureChargee> charger_ecritures(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  return charger_ecritures(c, p, ids, db::lister<Journal>(c, p), db::lister<Exercice>(c, p));
}

namespace {

// The lines of a slice of entries and their document links: found by their entry, the société
// checked on each row. Led by the société, a plan would walk every line of the société along an
// index that begins with it (the accounts' one) and sort them, where the entry's index finds a
// few rows.
db::detail::Requete lecture_lignes(db::Connexion& c, const db::Portee& p, const std::string& liste,
                                   const db::Params& params) {
  return db::detail::requete_select(EcritureLigne::table(), p, "ecriture_id IN " + liste, params, "ecriture_id, ordre, id",
                                    false, c.contexte_filtre(), true);
}
db::detail::Requete lecture_liens(db::Connexion& c, const db::Portee& p, const std::string& liste,
                                  const db::Params& params) {
  return db::detail::requete_select(EcritureDocument::table(), p, "ecriture_id IN " + liste, params,
                                    "ecriture_id, ordre, id", false, c.contexte_filtre(), true);
}

}  // namespace

std::vector<EcritureChargee> charger_ecritures(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids,
                                               const std::vector<Journal>& liste_journaux,
                                               const std::vector<Exercice>& exercices) {
  std::map<int64_t, EcritureChargee> par_id;
  par_tranches(c.dialecte(), ids, [&](const std::string& liste, const db::Params& params) {
    for (auto& e : db::lister<Ecriture>(c, p, "id IN " + liste, params)) par_id[e.id].e = std::move(e);
    const auto r = lecture_lignes(c, p, liste, params);
    for (const auto& l : c.lignes(r.sql, r.params)) {
      auto ligne = EcritureLigne::table().depuis_ligne(l);
      par_id[ligne.ecriture_id].lignes.push_back(std::move(ligne));
    }
  });
  std::map<int64_t, std::optional<std::string>> journaux;
  for (const auto& j : liste_journaux) journaux[j.id] = j.code;
  std::map<int64_t, bool> clotures;
  for (const auto& x : exercices) clotures[x.id] = x.est_cloture.value_or(false);

  // Documents: the direct one, then the links in order.
  std::map<int64_t, std::vector<int64_t>> liens;
  std::set<int64_t> doc_ids;
  std::vector<int64_t> presentes;
  for (const auto& [id, ec] : par_id) {
    presentes.push_back(id);
    if (ec.e.document_id) doc_ids.insert(*ec.e.document_id);
  }
  par_tranches(c.dialecte(), presentes, [&](const std::string& liste, const db::Params& params) {
    const auto r = lecture_liens(c, p, liste, params);
    for (const auto& ligne : c.lignes(r.sql, r.params)) {
      const auto l = EcritureDocument::table().depuis_ligne(ligne);
      liens[l.ecriture_id].push_back(l.document_id);
      doc_ids.insert(l.document_id);
    }
  });
  std::map<int64_t, Document> docs;
  par_tranches(c.dialecte(), std::vector<int64_t>(doc_ids.begin(), doc_ids.end()), [&](const std::string& liste, const db::Params& params) {
    for (auto& d : db::lister<Document>(c, p, "id IN " + liste, params)) docs.emplace(d.id, std::move(d));
  });

  std::vector<EcritureChargee> out;
  for (int64_t id : ids) {
    auto it = par_id.find(id);
    if (it == par_id.end() || it->second.e.id == 0) continue;
    EcritureChargee ec = it->second;
    auto jc = journaux.find(ec.e.journal_id);
    if (jc != journaux.end()) ec.journal_code = jc->second;
    ec.verrouillee = est_verrouillee(ec.e, ec.journal_code, clotures[ec.e.exercice_id]);
    std::vector<int64_t> ordre;
    if (ec.e.document_id) ordre.push_back(*ec.e.document_id);
    for (int64_t d : liens[id]) ordre.push_back(d);
    std::set<int64_t> vus;
    for (int64_t d : ordre) {
      auto dd = docs.find(d);
      if (dd == docs.end() || !vus.insert(d).second) continue;
      ec.documents.push_back(dd->second);
    }
    out.push_back(std::move(ec));
  }
  return out;
}

int64_t nb_pj_saisie(const EcritureChargee& e) {
  int64_t n = static_cast<int64_t>(e.documents.size());
  if (n == 0 && e.e.piece_jointe && !e.e.piece_jointe->empty()) n = 1;
  return n;
}

std::pair<std::map<int64_t, int64_t>, std::map<int64_t, int64_t>> compter_pieces_et_commentaires(
    db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ecriture_ids) {
  std::pair<std::map<int64_t, int64_t>, std::map<int64_t, int64_t>> res;
  if (ecriture_ids.empty()) return res;
  int64_t sid = *p.societe_id();
  // Attachments (0) and comments (1), on the entry itself or on one of its lines: one statement.
  par_tranches(c.dialecte(), ecriture_ids, [&](const std::string& liste, const db::Params& params) {
    std::string sql;
    db::Params ps;
    int genre = 0;
    for (const char* table : {"ligne_pieces_jointes", "ligne_commentaires"}) {
      const std::string g = std::to_string(genre++);
      if (!sql.empty()) sql += " UNION ALL ";
      sql += "SELECT " + g + ", ecriture_id, COUNT(id) FROM " + table + " WHERE ecriture_id IN " + liste +
             " AND ligne_id IS NULL AND societe_id = ? GROUP BY ecriture_id UNION ALL SELECT " + g +
             ", l.ecriture_id, COUNT(x.id) FROM ecriture_lignes l JOIN " + table +
             " x ON x.ligne_id = l.id WHERE l.ecriture_id IN " + liste + " AND +l.societe_id = ? GROUP BY l.ecriture_id";
      for (int k = 0; k < 2; ++k) {
        ps.insert(ps.end(), params.begin(), params.end());
        ps.emplace_back(sid);
      }
    }
    for (const auto& l : c.lignes(sql, ps))
      (l.get<int64_t>(0) == 0 ? res.first : res.second)[l.get<int64_t>(1)] += l.get<int64_t>(2);
  });
  return res;
}

namespace {

using Requetes = std::vector<std::pair<std::string, db::Params>>;

// A read of the page's entries: its statement, and whether it gives them newest first.
struct LecturePage {
  std::string sql;
  db::Params params;
  bool a_rebours = false;
};

// The date bounds of the selection, as conditions on the entries of a year.
std::string bornes(const SelectionListe& s, db::Params& params) {
  std::string sql;
  if (s.debut) {
    sql += " AND date_ecriture >= ?";
    params.emplace_back(*s.debut);
  }
  if (s.fin) {
    sql += " AND date_ecriture <= ?";
    params.emplace_back(*s.fin);
  }
  return sql;
}

// `nombre` entries from the edge of `jour`, `decalage` of that day's entries skipped: forwards from
// its first entry, or backwards from its last one (`a_rebours`). Each year read along its index
// (société, year, date, id), the years merged in that order as they come and the page taken from
// them all. SQLite merges the years' plain selects along their indexes, where it would sort each
// year's part of the day again had it a subquery of its own; PostgreSQL merges subqueries that
// each stop at the page's end, where it would read and sort every year's rows beyond the day.
LecturePage depuis_le_jour(db::Dialecte d, int64_t sid, const std::vector<int64_t>& exercices,
                           const SelectionListe& s, std::chrono::year_month_day jour, bool a_rebours, int64_t decalage,
                           int64_t nombre) {
  LecturePage r;
  r.a_rebours = a_rebours;
  const bool sous_requetes = d == db::Dialecte::PostgreSQL;
  const std::string ordre = a_rebours ? " ORDER BY date_ecriture DESC, id DESC" : " ORDER BY date_ecriture, id";
  for (std::size_t i = 0; i < exercices.size(); ++i) {
    if (i) r.sql += " UNION ALL ";
    r.params.insert(r.params.end(), {db::Valeur(sid), db::Valeur(exercices[i]), db::Valeur(jour)});
    const std::string annee = "SELECT id, date_ecriture FROM ecritures WHERE societe_id = ? AND exercice_id = ? AND "
                              "date_ecriture " + std::string(a_rebours ? "<=" : ">=") + " ?" + bornes(s, r.params);
    if (!sous_requetes) {
      r.sql += annee;
      continue;
    }
    r.sql += "SELECT id, date_ecriture FROM (" + annee + ordre + " LIMIT ?) AS x" + std::to_string(i);
    r.params.emplace_back(decalage + nombre);
  }
  if (sous_requetes) r.sql = "SELECT id, date_ecriture FROM (" + r.sql + ") AS suivants";
  r.sql += ordre + " LIMIT ? OFFSET ?";
  r.params.emplace_back(nombre);
  r.params.emplace_back(decalage);
  return r;
}

// `nombre` entries right after `cle` (or right before it, `a_rebours`). A condition on the pair
// (date, id) is not a range of the index for SQLite: the rest of the key's day (same date, id
// beyond) and the days beyond it are each a range of their own.
LecturePage depuis_la_cle(int64_t sid, const std::vector<int64_t>& exercices, const SelectionListe& s, const CleListe& cle,
                          bool a_rebours, int64_t nombre) {
  LecturePage r;
  r.a_rebours = a_rebours;
  const std::string sens = a_rebours ? " DESC" : "";
  const std::string au_dela = a_rebours ? " < ?" : " > ?";
  int n = 0;
  for (auto exercice : exercices) {
    for (bool meme_jour : {true, false}) {
      if (n) r.sql += " UNION ALL ";
      r.params.insert(r.params.end(), {db::Valeur(sid), db::Valeur(exercice), db::Valeur(cle.date)});
      r.sql += "SELECT id, date_ecriture FROM (SELECT id, date_ecriture FROM ecritures WHERE societe_id = ? AND "
               "exercice_id = ? AND date_ecriture" + std::string(meme_jour ? " = ? AND id" + au_dela : au_dela);
      if (meme_jour) r.params.emplace_back(cle.id);
      r.sql += bornes(s, r.params) + " ORDER BY " + (meme_jour ? "" : "date_ecriture" + sens + ", ") + "id" + sens +
               " LIMIT ?) AS x" + std::to_string(n++);
      r.params.emplace_back(nombre);
    }
  }
  r.sql = "SELECT id, date_ecriture FROM (" + r.sql + ") AS suivants ORDER BY date_ecriture" + sens + ", id" + sens +
          " LIMIT ?";
  r.params.emplace_back(nombre);
  return r;
}

// The entries of the read, oldest first, into the page; false when it found none.
bool lire_page(db::Connexion& c, const LecturePage& l, PageListe& page, Requetes* envoyees) {
  if (envoyees) envoyees->emplace_back(l.sql, l.params);
  std::vector<CleListe> cles;
  for (const auto& ligne : c.lignes(l.sql, l.params)) cles.push_back({ligne[1].comme<std::chrono::year_month_day>(), ligne.get<int64_t>(0)});
  if (cles.empty()) return false;
  if (l.a_rebours) std::reverse(cles.begin(), cles.end());
  for (const auto& k : cles) page.ids.push_back(k.id);
  page.premiere = cles.front();
  page.derniere = cles.back();
  return true;
}

PageListe selectionner_en_notant(db::Connexion& c, const db::Portee& p, const SelectionListe& s, Requetes* envoyees) {
  using namespace std::chrono;
  PageListe page;
  std::vector<int64_t> exercices;
  for (auto id : s.exercice_ids)
    if (std::find(exercices.begin(), exercices.end(), id) == exercices.end()) exercices.push_back(id);
  if (exercices.empty()) return page;
  const int64_t sid = *p.societe_id();
  std::string in = "(";
  db::Params params{sid};
  for (std::size_t i = 0; i < exercices.size(); ++i) {
    in += i ? ", ?" : "?";
    params.emplace_back(exercices[i]);
  }
  in += ")";
  const std::string dates = bornes(s, params);

  // The entries of each day of the selection, in date order: the whole count, and the days where
  // any page starts and ends.
  std::vector<std::pair<year_month_day, int64_t>> jours;
  for (const auto& l : c.lignes("SELECT date_ecriture, CAST(SUM(nb_ecritures) AS BIGINT) FROM ecritures_journalieres "
                                "WHERE societe_id = ? AND exercice_id IN " + in + dates +
                                    " GROUP BY date_ecriture ORDER BY date_ecriture",
                                params)) {
    jours.emplace_back(l[0].comme<year_month_day>(), l.get<int64_t>(1));
    page.total_disponible += jours.back().second;
  }
  // Debits and credits of the whole selection from the movements (lines and the sides of the
  // older simple entries alike): whole years straight from their months, else each year over the
  // dates asked.
  std::string sql_sommes = "SELECT CAST(COALESCE(SUM(debit), 0) AS BIGINT), CAST(COALESCE(SUM(credit), 0) AS BIGINT) FROM ";
  db::Params params_sommes;
  if (!s.debut && !s.fin) {
    sql_sommes += "mouvements_mensuels WHERE societe_id = ? AND exercice_id IN " + in;
    params_sommes.assign(params.begin(), params.end());
  } else {
    std::vector<PlageMouvements> plages;
    for (auto id : exercices)
      plages.push_back({id, s.debut.value_or(year{1} / 1 / 1), s.fin.value_or(year{9999} / 12 / 31)});
    auto source = source_mouvements(sid, plages);
    sql_sommes += source.sql + " AS m";
    params_sommes = std::move(source.params);
  }
  auto sommes = c.lignes(sql_sommes, params_sommes);
  if (!sommes.empty()) {
    page.total_debit = Montant::depuis_centimes(sommes[0].get<int64_t>(0));
    page.total_credit = Montant::depuis_centimes(sommes[0].get<int64_t>(1));
  }
  if (s.limite <= 0 || page.total_disponible == 0) return page;

  const int64_t n_page = s.limite;
  page.pages = (page.total_disponible + n_page - 1) / n_page;
  page.page = std::clamp<int64_t>(s.page.value_or(page.pages), 1, page.pages);
  // Ranks in date order: the last page ends with the last entry, so the first may be shorter.
  const int64_t fin_rang = page.total_disponible - (page.pages - page.page) * n_page;
  const int64_t debut_rang = std::max<int64_t>(0, fin_rang - n_page);
  const int64_t nombre = fin_rang - debut_rang;
  if (s.apres && lire_page(c, depuis_la_cle(sid, exercices, s, *s.apres, false, nombre), page, envoyees)) return page;
  if (s.avant && lire_page(c, depuis_la_cle(sid, exercices, s, *s.avant, true, nombre), page, envoyees)) return page;
  // By its number: from the start of the day where the page begins, or back from the end of the
  // day where it ends, whichever skips fewer of that day's entries.
  int64_t avant = 0;
  std::optional<std::pair<year_month_day, int64_t>> debut, fin;
  for (const auto& [jour, nb] : jours) {
    if (!debut && avant + nb > debut_rang) debut.emplace(jour, debut_rang - avant);
    if (avant + nb >= fin_rang) {
      fin.emplace(jour, avant + nb - fin_rang);
      break;
    }
    avant += nb;
  }
  if (!debut || !fin) return page;
  const bool a_rebours = fin->second < debut->second;
  const auto& [jour, decalage] = a_rebours ? *fin : *debut;
  lire_page(c, depuis_le_jour(c.dialecte(), sid, exercices, s, jour, a_rebours, decalage, nombre), page, envoyees);
  return page;
}

}  // namespace

PageListe selectionner(db::Connexion& c, const db::Portee& p, const SelectionListe& s) {
  return selectionner_en_notant(c, p, s, nullptr);
}

Requetes requetes_de_la_page(db::Connexion& c, const db::Portee& p, const SelectionListe& s) {
  Requetes r;
  const auto page = selectionner_en_notant(c, p, s, &r);
  par_tranches(c.dialecte(), page.ids, [&](const std::string& liste, const db::Params& params) {
    for (const auto& l : {lecture_lignes(c, p, liste, params), lecture_liens(c, p, liste, params)})
      r.emplace_back(l.sql, l.params);
  });
  return r;
}

std::pair<std::string, db::Params> requete_dernieres_saisies(db::Dialecte d, int64_t societe_id,
                                                             const std::vector<int64_t>& exercice_ids, int64_t n) {
  std::vector<int64_t> exercices;
  for (auto id : exercice_ids)
    if (std::find(exercices.begin(), exercices.end(), id) == exercices.end()) exercices.push_back(id);
  if (exercices.empty() || n <= 0) return {};
  // One query over several years would sort every entry of those years at each display of the
  // entry page: each year's last ones come from its index (société, year, created_at, id). SQLite
  // is held to that index: sampled statistics of another index led by (société, year), such as
  // the validation numbers' made again by a migration, tell it a year holds a few thousand
  // entries, and it would then sort all of them.
  const std::string index = d == db::Dialecte::PostgreSQL ? "" : " INDEXED BY ix_ecritures_saisies";
  std::string sql;
  db::Params params;
  for (std::size_t i = 0; i < exercices.size(); ++i) {
    if (i) sql += " UNION ALL ";
    sql += "SELECT id, created_at FROM (SELECT id, created_at FROM ecritures" + index +
           " WHERE societe_id = ? AND exercice_id = ? ORDER BY created_at DESC, id DESC LIMIT ?) AS x" + std::to_string(i);
    params.insert(params.end(), {db::Valeur(societe_id), db::Valeur(exercices[i]), db::Valeur(n)});
  }
  params.emplace_back(n);
  return {"SELECT id FROM (" + sql + ") AS derniers ORDER BY created_at DESC, id DESC LIMIT ?", params};
}

std::vector<int64_t> dernieres_saisies(db::Connexion& c, int64_t societe_id, const std::vector<int64_t>& exercice_ids,
                                       int64_t n) {
  std::vector<int64_t> ids;
  const auto [sql, params] = requete_dernieres_saisies(c.dialecte(), societe_id, exercice_ids, n);
  if (sql.empty()) return ids;
  for (const auto& l : c.lignes(sql, params)) ids.push_back(l.get<int64_t>(0));
  return ids;
}

// ------------------------------------------------------------------ export

const std::vector<std::string> ENTETES_EXPORT{"Date",    "Journal", "Compte", "Libellé", "Pièce 1",
                                              "Pièce 2", "Débit",   "Crédit", "Lettrage"};

TableExport table_export(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids_demandes) {
  std::set<int64_t> uniques(ids_demandes.begin(), ids_demandes.end());
  std::vector<std::pair<std::chrono::year_month_day, int64_t>> tri;
  par_tranches(c.dialecte(), std::vector<int64_t>(uniques.begin(), uniques.end()), [&](const std::string& liste, const db::Params& params) {
    db::Params ps = params;
    ps.emplace_back(*p.societe_id());
    for (const auto& l : c.lignes("SELECT id, date_ecriture FROM ecritures WHERE id IN " + liste + " AND societe_id = ?", ps))
      tri.emplace_back(*db::texte_vers_date(l.get<std::string>(1)), l.get<int64_t>(0));
  });
  std::sort(tri.begin(), tri.end());
  std::map<int64_t, std::string> numeros;
  for (const auto& l : c.lignes("SELECT id, numero FROM comptes WHERE societe_id = ?", {*p.societe_id()}))
    numeros[l.get<int64_t>(0)] = l.get<std::string>(1);
  auto numero = [&](std::optional<int64_t> id) -> CelluleExport {
    if (!id) return std::monostate{};
    auto it = numeros.find(*id);
    if (it == numeros.end() || it->second.empty()) return std::monostate{};
    return it->second;
  };
  auto texte = [](const std::optional<std::string>& s) -> CelluleExport {
    if (!s || s->empty()) return std::monostate{};
    return *s;
  };
  TableExport t;
  // Entries are rendered slice by slice so a long selection never sits whole in memory twice.
  std::vector<int64_t> ordre;
  for (const auto& [d, id] : tri) ordre.push_back(id);
  int64_t groupe = 0;
  for (std::size_t debut = 0; debut < ordre.size(); debut += TRANCHE) {
    std::vector<int64_t> tranche(ordre.begin() + debut, ordre.begin() + std::min(ordre.size(), debut + TRANCHE));
    for (const auto& ec : charger_ecritures(c, p, tranche)) {
      const auto& e = ec.e;
      CelluleExport date = e.date_ecriture;
      CelluleExport journal = texte(ec.journal_code);
      CelluleExport lettrage = texte(e.lettrage);
      auto ajouter = [&](std::vector<CelluleExport> l) {
        t.lignes.push_back(std::move(l));
        t.groupes.push_back(groupe);
      };
      if (!ec.lignes.empty()) {
        for (const auto& l : ec.lignes) {
          double d = en_double(l.debit), cr = en_double(l.credit);
          ajouter({date, journal, numero(l.compte_id), l.libelle, texte(l.piece_1), texte(l.piece_2),
                   d != 0 ? CelluleExport(d) : CelluleExport(), cr != 0 ? CelluleExport(cr) : CelluleExport(), lettrage});
        }
      } else {
        double m = en_double(e.montant);
        if (e.compte_debit_id)
          ajouter({date, journal, numero(e.compte_debit_id), e.libelle, texte(e.numero_piece), std::monostate{}, m,
                   std::monostate{}, lettrage});
        if (e.compte_credit_id)
          ajouter({date, journal, numero(e.compte_credit_id), e.libelle, texte(e.numero_piece), std::monostate{},
                   std::monostate{}, m, lettrage});
      }
      ++groupe;
    }
  }
  return t;
}

std::string texte_nombre(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string classeur_export(const TableExport& t, const std::string& raison_sociale) {
  excel::Classeur cl;
  auto& f = cl.ajouter_feuille("Écritures");
  f.ecrire(1, 1, std::string("Écritures sélectionnées — ") + raison_sociale);
  excel::Format entete;
  entete.police.gras = true;
  entete.police.couleur = "FFFFFF";
  entete.remplissage = "2D3748";
  for (std::size_t i = 0; i < ENTETES_EXPORT.size(); ++i) f.ecrire(3, static_cast<int>(i) + 1, ENTETES_EXPORT[i], entete);
  excel::Format paire;
  paire.remplissage = "F7FAFC";
  for (std::size_t r = 0; r < t.lignes.size(); ++r) {
    int ligne = static_cast<int>(r) + 4;
    bool impaire = t.groupes[r] % 2 == 1;
    for (std::size_t k = 0; k < t.lignes[r].size(); ++k) {
      int col = static_cast<int>(k) + 1;
      const auto& v = t.lignes[r][k];
      if (std::holds_alternative<std::string>(v)) f.ecrire(ligne, col, std::get<std::string>(v));
      else if (std::holds_alternative<double>(v)) f.ecrire(ligne, col, std::get<double>(v));
      else if (auto* j = std::get_if<std::chrono::year_month_day>(&v)) f.ecrire(ligne, col, excel::valeur_date(*j));
      if (impaire) f.definir_format(ligne, col, paire);
    }
  }
  const double largeurs[] = {12, 10, 14, 42, 12, 12, 14, 14, 10};
  for (int i = 0; i < 9; ++i) f.largeurs[i + 1] = largeurs[i];
  return cl.enregistrer();
}

std::string pdf_export(const TableExport& t, const std::string& raison_sociale) {
  using namespace pdf;
  MiseEnPage mp;
  mp.largeur_page = 297 * MM;
  mp.hauteur_page = 210 * MM;
  mp.marge_gauche = mp.marge_droite = mp.marge_haut = mp.marge_bas = 15 * MM;
  StyleParagraphe h2{"Heading2", "Helvetica-Bold", 14, 18, NOIR, Alignement::gauche, 12, 6};
  Story story;
  story.push_back(std::make_shared<Paragraphe>(echapper_markup("Écritures sélectionnées — " + raison_sociale), h2));
  story.push_back(std::make_shared<Espaceur>(1, 6));
  std::vector<std::vector<pdf::Cellule>> lignes;
  lignes.emplace_back(ENTETES_EXPORT.begin(), ENTETES_EXPORT.end());
  for (const auto& r : t.lignes) {
    std::vector<pdf::Cellule> l;
    for (const auto& v : r) {
      if (std::holds_alternative<std::string>(v)) l.emplace_back(std::get<std::string>(v));
      else if (std::holds_alternative<double>(v)) l.emplace_back(texte_nombre(std::get<double>(v)));
      else if (auto* j = std::get_if<std::chrono::year_month_day>(&v)) l.emplace_back(date_fr(*j));
      else l.emplace_back(std::string());
    }
    lignes.push_back(std::move(l));
  }
  auto tableau = std::make_shared<Tableau>(std::move(lignes), std::vector<LargeurColonne>{}, 1);
  StyleTableau st({
      {"BACKGROUND", {0, 0}, {-1, 0}, Couleur::hex("#2D3748")},
      {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
      {"FONTSIZE", {0, 0}, {-1, -1}, 7.5},
      {"GRID", {0, 0}, {-1, -1}, Trait{0.4, Couleur::hex("#CBD5E0")}},
      {"ALIGN", {6, 1}, {7, -1}, std::string("RIGHT")},
      {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
      {"TOPPADDING", {0, 0}, {-1, -1}, 3.0},
      {"BOTTOMPADDING", {0, 0}, {-1, -1}, 3.0},
  });
  for (std::size_t i = 0; i < t.lignes.size(); ++i) {
    int row = static_cast<int>(i) + 1;
    if (t.groupes[i] % 2 == 1) st.ajouter({"BACKGROUND", {0, row}, {-1, row}, Couleur::hex("#F7FAFC")});
    if (i + 1 == t.lignes.size() || t.groupes[i + 1] != t.groupes[i])
      st.ajouter({"LINEBELOW", {0, row}, {-1, row}, Trait{0.9, Couleur::hex("#A0AEC0")}});
  }
  tableau->definir_style(st);
  story.push_back(tableau);
  return construire_pdf(mp, std::move(story));
}

}  // namespace sorvane::saisie
