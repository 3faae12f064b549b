/*
 * Reads and writes three tables of hand-entered data, each scoped to one société. The write
 * functions share one path: validate the type or field name, check that the row pointed to is in
 * scope, look for a stored row under the same key, then insert, update or delete. Refusals come
 * back as French messages before anything is written. The read functions take a batch of ids and
 * return maps keyed the way the rows are, so a caller can overlay the values on computed lines.
 * Nothing commits here, so the caller owns the transaction.
 */
#include "app/models_societe/declarations.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/paie.hpp"

namespace sorvane {

namespace {

bool type_connu(const std::string& t) { return t == TVA_DEDUCTIBLE || t == AIB_DEDUCTIBLE; }

// Signs, blanks and decimal points fail, as does the empty text, so std::stoll always finds a
// digit to read in a text that passes.
bool que_des_chiffres(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Absent, empty and blank-only texts count alike. The test of the optional comes first, so a
// caller may dereference the value once this has returned false.
bool est_vide(const std::optional<std::string>& v) { return !v || sans_blancs(*v).empty(); }


}  // namespace

// ------------------------------------------------------------------------------- parametres_declaration

const db::Table<ParametresDeclaration>& ParametresDeclaration::table() {
  using P = ParametresDeclaration;
  // The unique key allows one row per société and type, which is why saving overwrites and reading
  // takes the first match.
  static const db::Table<P> t{"parametres_declaration", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul().reference("societes"),
      db::colonne("type_decl", &P::type_decl).texte(30).non_nul(),
      db::colonne("compte_ids", &P::compte_ids),
      db::colonne("journal_ids", &P::journal_ids),
      db::colonne("note", &P::note),
      db::colonne("ref_piece", &P::ref_piece).texte(10).defaut("piece_1"),
      db::colonne("taux", &P::taux).texte(12),
      db::colonne("updated_at", &P::updated_at),
  }, {}, {{"uq_param_decl_societe_type", {"societe_id", "type_decl"}}}};
  return t;
}

std::string ids_en_json(const std::vector<int64_t>& ids) {
  // The layout of the stored text: elements separated by ", ".
  std::string r = "[";
  // The separator goes before each element except the first: ids 3 and 12 give "[3, 12]", and no
  // id gives "[]".
  for (std::size_t i = 0; i < ids.size(); ++i) r += (i ? ", " : "") + std::to_string(ids[i]);
  return r + "]";
}

std::vector<int64_t> ids_depuis_json(const std::optional<std::string>& json) {
  std::vector<int64_t> r;
  if (!json || sans_blancs(*json).empty()) return r;
  // With exceptions turned off, malformed text gives a discarded value, which is not an array and
  // so yields no ids. Elements that are not integers are skipped one by one: [12, "a", 3.5, 15]
  // gives 12 and 15.
  auto j = nlohmann::json::parse(*json, nullptr, false);
  if (!j.is_array()) return r;
  for (const auto& e : j)
    if (e.is_number_integer()) r.push_back(e.get<int64_t>());
  return r;
}

ResultatModele enregistrer_parametres_declaration(db::Connexion& c, const db::Portee& p, const std::string& type_decl,
                                                  const SaisieParametresDeclaration& saisie) {
  if (!type_connu(type_decl)) return ResultatModele::refus("Type de déclaration inconnu.");
  // Unusable elements are dropped without a refusal, while order and duplicates are kept: "12",
  // "-3", "x", "007" gives 12 and 7. The limit of 18 digits also keeps std::stoll from throwing,
  // since the largest such number fits in 64 bits.
  auto ids = [](const std::vector<std::string>& brut) {
    std::vector<int64_t> r;
    for (const auto& s : brut)
      // 18 digits at most: a longer text is not an id of these tables.
      if (que_des_chiffres(s) && s.size() <= 18) r.push_back(std::stoll(s));
    return r;
  };
  // A stored row brings its id along, and that id decides between update and insert below. Each
  // setting is then reassigned, so a field missing from the input goes back to its default instead
  // of keeping its former value.
  auto ligne = parametres_declaration(c, p, type_decl).value_or(ParametresDeclaration{});
  ligne.type_decl = type_decl;
  ligne.compte_ids = ids_en_json(ids(saisie.compte_ids));
  ligne.journal_ids = ids_en_json(ids(saisie.journal_ids));
  ligne.note = saisie.note ? sans_blancs(*saisie.note) : std::string();
  ligne.ref_piece = saisie.ref_piece == std::optional<std::string>("piece_2") ? "piece_2" : "piece_1";
  if (type_decl == TVA_DEDUCTIBLE) {
    std::optional<std::string> taux;
    // A rate that cannot be used is replaced, not refused. The bounds are compared in thousandths:
    // "18" is 18000 and passes, while "1000" is 1000000, above 999999, so it is dropped and
    // "18.000" is stored.
    if (saisie.taux) taux = decimal_normalise(*saisie.taux, 3);
    // The column holds 6 digits, 3 of them decimals.
    if (taux && decimal_en_unites(*taux, 3).value_or(0) > 999999) taux.reset();
    if (taux && decimal_en_unites(*taux, 3).value_or(0) < -999999) taux.reset();
    ligne.taux = taux.value_or("18.000");
  } else {
    // Clears any rate already on the row, so an AIB row never keeps one.
    ligne.taux.reset();
  }
  if (ligne.id == 0)
    db::inserer(c, p, ligne);
  else
    mettre_a_jour_horodate(c, p, ligne);
  return ResultatModele::reussi();
}

std::optional<ParametresDeclaration> parametres_declaration(db::Connexion& c, const db::Portee& p,
                                                            const std::string& type_decl) {
  return db::premier<ParametresDeclaration>(c, p, "type_decl = ?", {type_decl});
}

// ------------------------------------------------------------------------------- declaration_ligne_valeurs

const db::Table<DeclarationLigneValeur>& DeclarationLigneValeur::table() {
  using V = DeclarationLigneValeur;
  static const db::Table<V> t{"declaration_ligne_valeurs", db::Tenant::societe("societe_id"), {
      db::cle("id", &V::id),
      db::colonne("societe_id", &V::societe_id).non_nul().reference("societes"),
      db::colonne("type_decl", &V::type_decl).texte(30).non_nul(),
      db::colonne("ecriture_id", &V::ecriture_id).non_nul().reference("ecritures"),
      db::colonne("ligne_id", &V::ligne_id).reference("ecriture_lignes"),
      db::colonne("champ", &V::champ).texte(30).non_nul(),
      db::colonne("valeur", &V::valeur),
      db::colonne("updated_at", &V::updated_at),
  }, {}, {{"uq_declaration_ligne_valeur", {"societe_id", "type_decl", "ecriture_id", "ligne_id", "champ"}}}};
  return t;
}

bool est_champ_declaration(const std::string& champ) {
  // These names are stored as they stand in `champ`; renaming one here would make the rows saved
  // under the old name impossible to correct or delete through enregistrer_valeur_declaration.
  static const std::vector<std::string> champs{"nature", "base", "taux", "prorata", "nature_bien",
                                               "periode_regularisation"};
  return std::find(champs.begin(), champs.end(), champ) != champs.end();
}

bool champ_declaration_numerique(const std::string& champ) {
  return champ == "base" || champ == "taux" || champ == "prorata";
}

ResultatModele enregistrer_valeur_declaration(db::Connexion& c, const db::Portee& p, const std::string& type_decl,
                                              int64_t ecriture_id, std::optional<int64_t> ligne_id,
                                              const std::string& champ, const std::optional<std::string>& valeur) {
  if (!type_connu(type_decl)) return ResultatModele::refus("Type de déclaration inconnu.");
  if (!est_champ_declaration(champ)) return ResultatModele::refus("Champ inconnu : « " + champ + " ».");
  // This comes before the empty-value case, so even clearing `taux` on an AIB line is refused.
  if (champ == "taux" && type_decl == AIB_DEDUCTIBLE)
    return ResultatModele::refus("Le taux AIB se corrige dans l'écriture elle-même.");
  if (!db::charger<Ecriture>(c, p, ecriture_id)) return ResultatModele::refus("Écriture introuvable.");
  // Both ids are matched together: a line that exists but belongs to another entry counts 0 and is
  // refused.
  if (ligne_id && db::compter<EcritureLigne>(c, p, "id = ? AND ecriture_id = ?", {*ligne_id, ecriture_id}) == 0)
    return ResultatModele::refus("Ligne d'écriture introuvable.");
  // An empty value skips the number check because it asks for a deletion.
  if (!est_vide(valeur) && champ_declaration_numerique(champ) && !nombre_point(*valeur))
    return ResultatModele::refus("La valeur « " + *valeur + " » du champ « " + champ +
                                 " » n'est pas un nombre (utilisez le point comme séparateur décimal).");

  // A simple entry has no line: its key matches the rows whose `ligne_id` is empty.
  std::string where = "type_decl = ? AND ecriture_id = ? AND champ = ? AND ";
  // Parameters are bound by position, so their order follows the placeholders; the optional line
  // id comes last in both the text and the list. A comparison with NULL through "=" is never true
  // in SQL, so without the IS NULL branch each save of a simple entry would miss its row and
  // insert another.
  db::Params params{type_decl, ecriture_id, champ};
  if (ligne_id) {
    where += "ligne_id = ?";
    params.push_back(*ligne_id);
  } else {
    where += "ligne_id IS NULL";
  }
  auto ligne = db::premier<DeclarationLigneValeur>(c, p, where, params);
  // Clearing a field that has no row succeeds and does nothing.
  if (est_vide(valeur)) {
    if (ligne) db::supprimer<DeclarationLigneValeur>(c, p, ligne->id);
    return ResultatModele::reussi();
  }
  if (ligne) {
    ligne->valeur = *valeur;
    mettre_a_jour_horodate(c, p, *ligne);
  } else {
    DeclarationLigneValeur v;
    v.type_decl = type_decl;
    v.ecriture_id = ecriture_id;
    v.ligne_id = ligne_id;
    v.champ = champ;
    v.valeur = *valeur;
    db::inserer(c, p, v);
  }
  return ResultatModele::reussi();
}

std::map<CleValeurDeclaration, std::string> valeurs_declaration(db::Connexion& c, const db::Portee& p,
                                                               const std::string& type_decl,
                                                               const std::vector<int64_t>& ecriture_ids) {
  std::map<CleValeurDeclaration, std::string> r;
  // Returns early because an empty IN list is not valid standard SQL.
  if (ecriture_ids.empty()) return r;
  // The type goes in first, since its placeholder precedes those of the ids.
  db::Params params{type_decl};
  std::string where = "type_decl = ? AND ecriture_id IN " + marques_in(ecriture_ids, params);
  // Corrections of a simple entry are keyed with an empty `ligne_id`, so a lookup must pass
  // nullopt and not 0.
  for (const auto& v : db::lister<DeclarationLigneValeur>(c, p, where, params))
    r[{v.ecriture_id, v.ligne_id, v.champ}] = v.valeur.value_or("");
  return r;
}

// ------------------------------------------------------------------------------- cnss_ligne_valeurs

const db::Table<CnssLigneValeur>& CnssLigneValeur::table() {
  using V = CnssLigneValeur;
  static const db::Table<V> t{"cnss_ligne_valeurs", db::Tenant::societe("societe_id"), {
      db::cle("id", &V::id),
      db::colonne("societe_id", &V::societe_id).non_nul().reference("societes"),
      db::colonne("bulletin_id", &V::bulletin_id).non_nul().reference("bulletins_paie"),
      db::colonne("champ", &V::champ).texte(30).non_nul(),
      db::colonne("valeur", &V::valeur),
      db::colonne("updated_at", &V::updated_at),
  }, {}, {{"uq_cnss_ligne_valeur", {"societe_id", "bulletin_id", "champ"}}}};
  return t;
}

// A name added here is accepted by enregistrer_valeur_cnss at once and treated as numeric, because
// only `periode_rappel` is exempt from that check.
const std::vector<std::string>& CHAMPS_CNSS() {
  static const std::vector<std::string> c{"jours_ouvrables",        "jours_assimiles", "rappel_salaires",
                                          "periode_rappel",         "idr",             "indemnite_licenciement",
                                          "autres_primes",          "avantages_nature", "cotisation_maladie"};
  return c;
}

ResultatModele enregistrer_valeur_cnss(db::Connexion& c, const db::Portee& p, int64_t bulletin_id,
                                       const std::string& champ, const std::optional<std::string>& valeur) {
  const auto& champs = CHAMPS_CNSS();
  if (std::find(champs.begin(), champs.end(), champ) == champs.end())
    return ResultatModele::refus("Champ inconnu : « " + champ + " ».");
  if (!db::charger<BulletinPaie>(c, p, bulletin_id)) return ResultatModele::refus("Bulletin introuvable.");
  // Trimming happens first, so the check, the stored text and the deletion test work on the same
  // value. The text is not rewritten as a number: "1 500,5" is stored that way, and whoever reads
  // it must parse it by the same rule.
  std::string texte = valeur ? sans_blancs(*valeur) : std::string();
  if (!texte.empty() && champ != "periode_rappel" && !nombre_saisi(texte))
    return ResultatModele::refus("La valeur « " + texte + " » du champ « " + champ + " » n'est pas un nombre.");
  auto ligne = db::premier<CnssLigneValeur>(c, p, "bulletin_id = ? AND champ = ?", {bulletin_id, champ});
  // As with the declaration corrections, an empty text removes the row if there is one and
  // succeeds either way.
  if (texte.empty()) {
    if (ligne) db::supprimer<CnssLigneValeur>(c, p, ligne->id);
    return ResultatModele::reussi();
  }
  if (ligne) {
    ligne->valeur = texte;
    mettre_a_jour_horodate(c, p, *ligne);
  } else {
    CnssLigneValeur v;
    v.bulletin_id = bulletin_id;
    v.champ = champ;
    v.valeur = texte;
    db::inserer(c, p, v);
  }
  return ResultatModele::reussi();
}

std::map<int64_t, std::map<std::string, std::string>> valeurs_cnss(db::Connexion& c, const db::Portee& p,
                                                                   const std::vector<int64_t>& bulletin_ids) {
  std::map<int64_t, std::map<std::string, std::string>> r;
  if (bulletin_ids.empty()) return r;
  db::Params params;
  std::string where = "bulletin_id IN " + marques_in(bulletin_ids, params);
  // A payslip without stored values gets no entry in the outer map, so callers must handle a
  // missing key.
  for (const auto& v : db::lister<CnssLigneValeur>(c, p, where, params)) r[v.bulletin_id][v.champ] = v.valeur.value_or("");
  return r;
}

}  // namespace sorvane
