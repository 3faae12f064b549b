/*
 * Searches accounts by free text and entry lines by a set of optional criteria. Both build their
 * SQL step by step, pushing each value in the same order as its placeholder, and pass typed text
 * through one LIKE escape. The line search then turns each row into a JSON object ready for
 * display, with null columns replaced by empty strings or zero.
 */
#include "app/revision/recherche.hpp"

#include <algorithm>
#include <cctype>

#include "app/db/mapper.hpp"
#include "app/models_societe/societe.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::revision {

// Makes `%`, `_` and the backslash literal: "50%_a" becomes "50\%\_a". It works only in a pattern
// whose LIKE declares the backslash with ESCAPE.
std::string echapper_like(const std::string& texte) {
  std::string r;
  for (char ch : texte) {
    if (ch == '%' || ch == '_' || ch == '\\') r += '\\';
    r += ch;
  }
  return r;
}

ComptesTrouves rechercher_comptes(db::Connexion& c, int64_t societe_id, const std::string& texte, int64_t n) {
  std::string t = texte;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  // Blank text adds no filter, so the first active accounts by number are returned.
  std::string where = "est_actif = ?";
  db::Params params{true};
  if (!t.empty()) {
    where += " AND (numero LIKE ? ESCAPE '\\' OR LOWER(libelle) LIKE LOWER(?) ESCAPE '\\' OR numero || ' ' || libelle = ?)";
    // The number matches on its beginning and the label anywhere. The third value is compared with
    // `=`, so it goes in unescaped; it finds an account from its full "numero libelle" text.
    params.insert(params.end(), {echapper_like(t) + "%", "%" + echapper_like(t) + "%", t});
  }
  ComptesTrouves r;
  // One row more than asked is fetched to learn whether others remain: for n = 20 the limit is 21,
  // and a 21st row is dropped and `complet` set to false. The LIMIT travels at the end of the
  // ordering text.
  r.comptes = db::lister<Compte>(c, db::Portee::societe(societe_id), where, params,
                                "numero, id LIMIT " + std::to_string(std::max<int64_t>(0, n) + 1));
  if (static_cast<int64_t>(r.comptes.size()) > n) {
    r.comptes.pop_back();
    r.complet = false;
  }
  return r;
}

std::vector<nlohmann::json> rechercher_lignes(db::Connexion& c, int64_t societe_id, const CriteresRecherche& k) {
  std::vector<nlohmann::json> lignes;
  // The row reads below use column positions, so this list and those indexes must change together.
  // Journal and account are left-joined: a line lacking either is kept, with empty text in its
  // place.
  std::string sql =
      "SELECT e.id, e.exercice_id, j.code, e.date_ecriture, co.numero, l.libelle, l.piece_1, l.piece_2, l.debit, l.credit, "
      "l.lettrage, l.echeance, e.created_at, e.utilisateur_id, j.type_journal "
      "FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id JOIN exercices x ON x.id = e.exercice_id "
      "LEFT JOIN journaux j ON j.id = e.journal_id LEFT JOIN comptes co ON co.id = l.compte_id "
      "WHERE e.societe_id = ? AND l.societe_id = ?";
  db::Params p{societe_id, societe_id};
  if (k.date_debut) {
    sql += " AND e.date_ecriture >= ?";
    p.emplace_back(db::date_vers_texte(*k.date_debut));
  }
  if (k.date_fin) {
    sql += " AND e.date_ecriture <= ?";
    p.emplace_back(db::date_vers_texte(*k.date_fin));
  }
  // Each exercice contributes its id together with its own date bounds, and the alternatives are
  // joined by OR inside one pair of parentheses so that they combine correctly with the other
  // criteria.
  if (!k.exercice_ids.empty()) {
    std::string ou;
    for (int64_t id : k.exercice_ids) {
      auto ex = db::charger<Exercice>(c, db::Portee::societe(societe_id), id);
      if (!ex) continue;
      ou += std::string(ou.empty() ? "" : " OR ") + "(e.exercice_id = ? AND e.date_ecriture BETWEEN ? AND ?)";
      p.insert(p.end(), {id, db::date_vers_texte(ex->date_debut), db::date_vers_texte(ex->date_fin)});
    }
    // When none of the requested exercices can be loaded the result is empty; going on would drop
    // the criterion and return lines of every exercice.
    if (ou.empty()) return lignes;
    sql += " AND (" + ou + ")";
  }
  if (!k.journal.empty()) {
    sql += " AND j.code = ?";
    p.emplace_back(k.journal);
  }
  if (!k.piece.empty()) {
    sql += " AND (l.piece_1 LIKE ? ESCAPE '\\' OR l.piece_2 LIKE ? ESCAPE '\\')";
    const std::string motif = "%" + echapper_like(k.piece) + "%";
    p.insert(p.end(), {motif, motif});
  }
  if (!k.intitule.empty()) {
    sql += " AND LOWER(l.libelle) LIKE LOWER(?) ESCAPE '\\'";
    p.emplace_back("%" + echapper_like(k.intitule) + "%");
  }
  if (!k.num_compte.empty()) {
    sql += " AND co.numero LIKE ? ESCAPE '\\'";
    p.emplace_back(echapper_like(k.num_compte) + "%");
  }
  // An absent list means no filter on users, while an empty one means that no user matches. The
  // early return also avoids an empty `IN ()`.
  if (k.utilisateurs) {
    if (k.utilisateurs->empty()) return lignes;
    std::string in;
    for (int64_t id : *k.utilisateurs) {
      in += in.empty() ? "?" : ", ?";
      p.emplace_back(id);
    }
    sql += " AND e.utilisateur_id IN (" + in + ")";
  }
  static const std::vector<std::string> signes{"=", ">", "<", ">=", "<="};
  // The operator is pasted into the SQL text because it cannot be bound as a parameter, so it must
  // be one of the listed signs. With another sign, or an amount that is not positive, this
  // criterion is ignored.
  if (k.montant && *k.montant > 0 && std::find(signes.begin(), signes.end(), k.signe) != signes.end()) {
    // Amounts are stored in centimes.
    sql += " AND (l.debit " + k.signe + " ? OR l.credit " + k.signe + " ?)";
    // 12.50 is bound as 1250, once for the debit side and once for the credit side.
    p.insert(p.end(), {*k.montant * 100.0, *k.montant * 100.0});
  }
  // A type other than these two leaves both sides in the result.
  if (k.type == "debit") sql += " AND l.debit > 0";
  if (k.type == "credit") sql += " AND l.credit > 0";
  sql += " LIMIT " + std::to_string(LIMITE_RECHERCHE);

  // Loaded once for all rows, to avoid a query per line.
  auto labels = get_labels_exercices(c, societe_id);
  // Converts centimes to a plain number for the JSON: 1250 gives 12.5, and a null amount gives 0.
  auto reel = [](const std::optional<Montant>& m) { return m ? static_cast<double>(m->centimes()) / 100.0 : 0.0; };
  for (const auto& r : c.lignes(sql, p)) {
    auto type_journal = r.get<std::optional<std::string>>(14).value_or("");
    auto echeance = r.get<std::optional<std::chrono::year_month_day>>(11);
    auto cree = r.get<std::optional<db::Horodatage>>(12);
    auto label = labels.find(r.get<int64_t>(1));
    // The entry date is read as mandatory, whereas the due date and creation time may be null and
    // then give empty text. The creation time is floored to its day before formatting.
    nlohmann::json j = {
        {"ecriture_id", r.get<int64_t>(0)},
        {"exercice_label", label == labels.end() ? "" : label->second},
        {"journal", r.get<std::optional<std::string>>(2).value_or("")},
        {"date", date_fr(r.get<std::chrono::year_month_day>(3))},
        {"compte_numero", r.get<std::optional<std::string>>(4).value_or("")},
        {"intitule", r.get<std::optional<std::string>>(5).value_or("")},
        {"piece_1", r.get<std::optional<std::string>>(6).value_or("")},
        {"piece_2", r.get<std::optional<std::string>>(7).value_or("")},
        {"debit", reel(r.get<std::optional<Montant>>(8))},
        {"credit", reel(r.get<std::optional<Montant>>(9))},
        {"lettrage", r.get<std::optional<std::string>>(10).value_or("")},
        {"echeance", echeance ? date_fr(*echeance) : ""},
        {"date_saisie", cree ? date_fr(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*cree))) : ""},
        {"saisi_par", ""},
        {"type_reglement", type_journal == "banque" ? "Virement" : type_journal == "caisse" ? "Espèce" : ""}};
    // The key is present only when the entry has a user; `saisi_par` is left empty here, so the id
    // is what identifies the author.
    if (auto u = r.get<std::optional<int64_t>>(13)) j["utilisateur_id"] = *u;
    lignes.push_back(std::move(j));
  }
  return lignes;
}

}  // namespace sorvane::revision
