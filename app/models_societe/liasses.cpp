/*
 * Stores tax returns cell by cell, and the text documents attached to a fiscal year. A return is
 * found or created for its exercice, then its cells are written through two entry points, typed
 * and computed, that share one upsert but treat blanks differently. Computed values are first
 * turned into text, which is the form every cell is stored and read back in. Annexes follow their
 * own path: one row per exercice and document type, overwritten on each save. Nothing here
 * commits, so the caller's transaction decides when the writes take effect.
 */
#include "app/models_societe/liasses.hpp"

#include <charconv>
#include <cmath>

namespace sorvane {

namespace {

// The shortest text that reads back as `v`, laid out as Python writes a float: fixed notation
// with at least one decimal for exponents from -4 to 15 ("12500.0", "0.005"), scientific with
// a two-digit exponent otherwise ("1e+16", "1.5e-05").
std::string texte_flottant(double v) {
  // NaN and infinities leave early because their text has no exponent for the parsing below to
  // find.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char tampon[64];
  // Without a precision, to_chars gives the shortest digits that read back exactly. That is at
  // most 24 characters for a double, so the buffer cannot run out and `ec` is not tested.
  auto [fin, ec] = std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::scientific);
  std::string s(tampon, fin);
  bool negatif = s[0] == '-';
  if (negatif) s.erase(0, 1);
  auto e = s.find('e');
  int exposant = std::stoi(s.substr(e + 1));
  std::string chiffres;
  // Keeps the digits alone, the point being placed again from the exponent: 12500 arrives as
  // "1.25e+04" and leaves "125" with exponent 4.
  for (char c : s.substr(0, e))
    if (c != '.') chiffres += c;
  std::string r;
  if (exposant >= -4 && exposant < 16) {
    if (exposant < 0) {
      // For 0.005, digits "5" and exponent -3 give two zeros after the point.
      r = "0." + std::string(static_cast<std::size_t>(-exposant - 1), '0') + chiffres;
    } else {
      std::size_t entiers = static_cast<std::size_t>(exposant) + 1;
      // With 12500, five whole digits are needed and three are known, so two zeros and ".0" are
      // added. With 1234.5, the digits "12345" are cut after the fourth.
      if (chiffres.size() <= entiers)
        r = chiffres + std::string(entiers - chiffres.size(), '0') + ".0";
      else
        r = chiffres.substr(0, entiers) + "." + chiffres.substr(entiers);
    }
  } else {
    r = chiffres.substr(0, 1);
    if (chiffres.size() > 1) r += "." + chiffres.substr(1);
    char exp[16];
    // Two digits is a minimum width, so 1e100 still ends in "e+100".
    std::snprintf(exp, sizeof exp, "e%c%02d", exposant < 0 ? '-' : '+', std::abs(exposant));
    r += exp;
  }
  return (negatif ? "-" : "") + r;
}

}  // namespace

const db::Table<LiasseFiscale>& LiasseFiscale::table() {
  using L = LiasseFiscale;
  // The unique key allows one return per société and exercice, which liasse_de_l_exercice relies
  // on when it takes the first match.
  static const db::Table<L> t{"liasses_fiscales", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &L::exercice_id).non_nul().reference("exercices"),
      db::colonne("statut", &L::statut).texte(20).non_nul().defaut("brouillon"),
      db::colonne("created_at", &L::created_at),
      db::colonne("updated_at", &L::updated_at),
  }, {}, {{"uq_liasse_societe_exercice", {"societe_id", "exercice_id"}}}};
  return t;
}

std::optional<LiasseFiscale> liasse_de_l_exercice(db::Connexion& c, const db::Portee& p, int64_t exercice_id) {
  if (auto l = db::premier<LiasseFiscale>(c, p, "exercice_id = ?", {exercice_id})) return l;
  // The exercice must be in scope before a return is created for it; otherwise the result is empty
  // and nothing is written.
  if (!db::charger<Exercice>(c, p, exercice_id)) return std::nullopt;
  LiasseFiscale l;
  l.exercice_id = exercice_id;
  db::inserer(c, p, l);
  return l;
}

bool supprimer_liasse(db::Connexion& c, const db::Portee& p, int64_t liasse_id) {
  auto l = db::charger<LiasseFiscale>(c, p, liasse_id);
  if (!l) return false;
  // The cells go first because their `liasse_id` references the return.
  c.executer("DELETE FROM liasse_fiscale_valeurs WHERE liasse_id = ? AND societe_id = ?", {liasse_id, l->societe_id});
  return db::supprimer<LiasseFiscale>(c, p, liasse_id);
}

const db::Table<LiasseFiscaleValeur>& LiasseFiscaleValeur::table() {
  using V = LiasseFiscaleValeur;
  // One row per cell of a sheet: ecrire_cellule looks a row up by these same three columns before
  // choosing between insert and update.
  static const db::Table<V> t{"liasse_fiscale_valeurs", db::Tenant::societe("societe_id"), {
      db::cle("id", &V::id),
      db::colonne("societe_id", &V::societe_id).non_nul().reference("societes"),
      db::colonne("liasse_id", &V::liasse_id).non_nul().reference("liasses_fiscales"),
      db::colonne("feuille", &V::feuille).texte(50).non_nul(),
      db::colonne("cellule", &V::cellule).texte(10).non_nul(),
      db::colonne("valeur", &V::valeur),
      db::colonne("updated_at", &V::updated_at),
  }, {}, {{"uq_liasse_valeur_cellule", {"liasse_id", "feuille", "cellule"}}}};
  return t;
}

namespace {

// No text removes the row, whereas an empty text is kept as a row of its own. Callers choose
// between the two.
void ecrire_cellule(db::Connexion& c, const db::Portee& p, int64_t liasse_id, const std::string& feuille,
                    const std::string& cellule, const std::optional<std::string>& texte) {
  auto ligne = db::premier<LiasseFiscaleValeur>(c, p, "liasse_id = ? AND feuille = ? AND cellule = ?",
                                                {liasse_id, feuille, cellule});
  if (!texte) {
    if (ligne) db::supprimer<LiasseFiscaleValeur>(c, p, ligne->id);
    return;
  }
  if (ligne) {
    ligne->valeur = *texte;
    mettre_a_jour_horodate(c, p, *ligne);
    return;
  }
  LiasseFiscaleValeur v;
  v.liasse_id = liasse_id;
  v.feuille = feuille;
  v.cellule = cellule;
  v.valeur = *texte;
  db::inserer(c, p, v);
}

}  // namespace

void enregistrer_cellule_saisie(db::Connexion& c, const db::Portee& p, int64_t liasse_id, const std::string& feuille,
                                const std::string& cellule, const std::optional<std::string>& valeur) {
  // A blank entry clears the cell. Anything else is stored as typed, since sans_blancs serves only
  // for the test.
  if (!valeur || sans_blancs(*valeur).empty())
    ecrire_cellule(c, p, liasse_id, feuille, cellule, std::nullopt);
  else
    ecrire_cellule(c, p, liasse_id, feuille, cellule, valeur);
}

// An empty optional means "nothing to write", and an empty string means "write a blank". Integer
// 12500 becomes "12500" but the double becomes "12500.0", so the alternative held by the variant
// shows in the stored text.
std::optional<std::string> texte_valeur_auto(const ValeurAuto& v) {
  if (std::holds_alternative<int64_t>(v)) {
    int64_t n = std::get<int64_t>(v);
    return n == 0 ? std::string() : std::to_string(n);
  }
  if (std::holds_alternative<double>(v)) {
    double d = std::get<double>(v);
    // Amounts that round to less than a cent count as zero: -0.004 gives a blank, while 0.005 is
    // kept as "0.005".
    if (std::fabs(d) < 0.005) return std::string();
    return texte_flottant(d);
  }
  if (std::holds_alternative<std::string>(v)) {
    std::string t = sans_blancs(std::get<std::string>(v));
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

void enregistrer_cellule_auto(db::Connexion& c, const db::Portee& p, int64_t liasse_id, const std::string& feuille,
                              const std::string& cellule, const ValeurAuto& valeur) {
  auto texte = texte_valeur_auto(valeur);
  // A computed zero replaces an earlier figure with a blank, but a blank string or a variant
  // without a value leaves the cell untouched, unlike a blank typed by hand.
  if (texte) ecrire_cellule(c, p, liasse_id, feuille, cellule, texte);
}

std::map<std::string, std::map<std::string, std::string>> valeurs_liasse(db::Connexion& c, const db::Portee& p,
                                                                        int64_t liasse_id) {
  std::map<std::string, std::map<std::string, std::string>> r;
  // A row whose `valeur` is null still gets its key, so a missing key means that no row exists for
  // the cell.
  for (const auto& v : db::lister<LiasseFiscaleValeur>(c, p, "liasse_id = ?", {liasse_id}))
    r[v.feuille][v.cellule] = v.valeur.value_or("");
  return r;
}

// ------------------------------------------------------------------------------- annexes

const db::Table<Annexe>& Annexe::table() {
  using A = Annexe;
  static const db::Table<A> t{"annexes", db::Tenant::societe("societe_id"), {
      db::cle("id", &A::id),
      db::colonne("societe_id", &A::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &A::exercice_id).reference("exercices"),
      db::colonne("type_document", &A::type_document).texte(20).non_nul(),
      db::colonne("contenu", &A::contenu).non_nul().defaut(""),
      db::colonne("updated_at", &A::updated_at),
  }, {}, {{"uq_annexe_societe_exercice_type", {"societe_id", "exercice_id", "type_document"}}}};
  return t;
}

// Only reads: no row is created when the document has not been saved yet, unlike
// liasse_de_l_exercice.
std::optional<Annexe> annexe_de(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                const std::string& type_document) {
  return db::premier<Annexe>(c, p, "exercice_id = ? AND type_document = ?", {exercice_id, type_document});
}

ResultatModele enregistrer_annexe(db::Connexion& c, const db::Portee& p, std::optional<int64_t> exercice_id,
                                  const std::string& type_document, const std::string& contenu) {
  if (type_document != "attestation" && type_document != "annexe")
    return ResultatModele::refus("Type de document inconnu.");
  // An exercice outside the scope gets the same refusal as a missing one. The column itself
  // accepts null, so this test is what requires an exercice, and it lets the id be dereferenced
  // below.
  if (!exercice_id || !db::charger<Exercice>(c, p, *exercice_id))
    return ResultatModele::refus("Exercice invalide ou manquant.");
  auto a = annexe_de(c, p, *exercice_id, type_document);
  // Saving again replaces the whole content of the existing row, in keeping with the unique key on
  // société, exercice and type.
  if (a) {
    a->contenu = contenu;
    mettre_a_jour_horodate(c, p, *a);
  } else {
    Annexe n;
    n.exercice_id = exercice_id;
    n.type_document = type_document;
    n.contenu = contenu;
    db::inserer(c, p, n);
  }
  return ResultatModele::reussi();
}

}  // namespace sorvane
