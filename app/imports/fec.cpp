#include "app/imports/fec.hpp"

#include <Poco/Latin9Encoding.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "app/comptabilite/validation_ecritures.hpp"
#include "app/db/valeur.hpp"
#include "app/models_societe/commun.hpp"

namespace sorvane::imports {

const std::vector<std::pair<std::string, std::string>>& FEC_CHAMPS_DESCRIPTION() {
  static const std::vector<std::pair<std::string, std::string>> d{
      {"CodeJournal", "Code du journal de l'écriture comptable"},
      {"LibJournal", "Libellé du journal de l'écriture comptable"},
      {"NumEcriture", "Numéro séquentiel de l'écriture comptable (identifiant interne)"},
      {"DateEcriture", "Date de comptabilisation de l'écriture (AAAAMMJJ)"},
      {"NumCompte", "Numéro du compte SYSCOHADA de l'écriture"},
      {"LibCompte", "Libellé du compte SYSCOHADA de l'écriture"},
      {"NumCompteAux", "Numéro du compte auxiliaire (vide si non utilisé)"},
      {"LibCompteAux", "Libellé du compte auxiliaire (vide si non utilisé)"},
      {"RefPiece", "Référence de la pièce justificative"},
      {"DatePiece", "Date de la pièce justificative (AAAAMMJJ)"},
      {"LibEcriture", "Libellé de l'écriture comptable"},
      {"MontDebit", "Montant au débit (0,00 si sans objet)"},
      {"MontCredit", "Montant au crédit (0,00 si sans objet)"},
      {"LetEcriture", "Code de lettrage de l'écriture (vide si non lettrée)"},
      {"DateLetEcriture", "Date de lettrage (AAAAMMJJ, vide si non lettrée)"},
      {"DateValid", "Date de validation de l'écriture (AAAAMMJJ)"},
      {"MontDevise", "Montant en devise (vide si sans objet)"},
      {"CodeDevise", "Code de la devise (vide si sans objet)"},
  };
  return d;
}

namespace {

// "AAAAMMJJ" into `b` (room for 16), its length returned.
std::size_t ecrire_date_fec(char* b, Date d) {
  const int a = static_cast<int>(d.year());
  const unsigned m = static_cast<unsigned>(d.month()), j = static_cast<unsigned>(d.day());
  if (a < 0 || a > 9999 || m > 99 || j > 99)
    return static_cast<std::size_t>(std::snprintf(b, 16, "%04d%02u%02u", a, m, j));
  const unsigned chiffres[] = {static_cast<unsigned>(a) / 1000, static_cast<unsigned>(a) / 100 % 10,
                               static_cast<unsigned>(a) / 10 % 10, static_cast<unsigned>(a) % 10, m / 10, m % 10, j / 10,
                               j % 10};
  for (int k = 0; k < 8; ++k) b[k] = static_cast<char>('0' + chiffres[k]);
  return 8;
}

// "-1234,56" into `b` (room for 32), its length returned.
std::size_t ecrire_montant_fec(char* b, Montant m) {
  const int64_t c = m.centimes();
  const uint64_t v = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  char* p = b;
  if (c < 0) *p++ = '-';
  p = std::to_chars(p, b + 32, v / 100).ptr;
  *p++ = ',';
  *p++ = static_cast<char>('0' + v % 100 / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return static_cast<std::size_t>(p - b);
}

}  // namespace

std::string fmt_date_fec(std::optional<Date> d) {
  if (!d) return "";
  char b[16];
  return std::string(b, ecrire_date_fec(b, *d));
}

std::string fmt_montant_fec(std::optional<Montant> m) {
  char b[32];
  return std::string(b, ecrire_montant_fec(b, m.value_or(Montant{})));
}

namespace {

// The next code point of UTF-8 text at `i` (advanced); U+FFFD for a malformed byte.
uint32_t point_suivant(std::string_view s, std::size_t& i) {
  unsigned char c = s[i++];
  if (c < 0x80) return c;
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (n == 0) return 0xFFFD;
  uint32_t cp = c & (0x3F >> n);
  for (int k = 0; k < n; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

bool espace(uint32_t cp) {
  return cp == ' ' || (cp >= 9 && cp <= 13) || cp == 0x1C || cp == 0x1D || cp == 0x1E || cp == 0x1F || cp == 0x85 ||
         cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

namespace {

// The bytes of `v` that remain once the white space at both ends is trimmed (tab, CR and LF
// count as blanks), measured on code points.
std::string_view sans_blancs_aux_bouts(std::string_view v) {
  // Visible ASCII at both ends, the usual case: nothing to trim.
  auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
  if (v.empty() || (visible(v.front()) && visible(v.back()))) return v;
  std::size_t debut = 0, fin = 0, i = 0;
  bool vu = false;
  while (i < v.size()) {
    std::size_t avant = i;
    uint32_t cp = point_suivant(v, i);
    if (!espace(cp)) {
      if (!vu) debut = avant, vu = true;
      fin = i;
    }
  }
  return vu ? v.substr(debut, fin - debut) : std::string_view();
}

char sans_saut(char c) { return c == '\t' || c == '\r' || c == '\n' ? ' ' : c; }

// `utf8` with each character that ISO-8859-15 cannot hold replaced by its nearest equivalent
// (« — » → « - », « ’ » → « ' », « … » → « ... », other scripts in Latin letters), in UTF-8. What
// has none is written by its Unicode name (« \N{TRADE MARK SIGN} »), invisible marks dropped:
// a label of the FEC never loses a character to an unreadable « ? ».
std::string equivalent_latin9(std::string_view utf8) {
  struct Outils {
    std::unique_ptr<icu::Transliterator> approche, nom;
    icu::UnicodeSet latin9;
    Outils() {
      UErrorCode e = U_ZERO_ERROR;
      latin9.applyPattern(
          icu::UnicodeString(u"[[\\u0000-\\u00FF\\u20AC\\u0152\\u0153\\u0160\\u0161\\u0178\\u017D\\u017E]"
          u"-[\\u00A4\\u00A6\\u00A8\\u00B4\\u00B8\\u00BC\\u00BD\\u00BE]]"),
          e);
      approche.reset(icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, e));
      nom.reset(icu::Transliterator::createInstance("Any-Name", UTRANS_FORWARD, e));
      if (U_FAILURE(e)) throw std::runtime_error(std::string("translittération ICU indisponible : ") + u_errorName(e));
      // Only what ISO-8859-15 lacks is touched: « é », « œ » and « € » stay as they are.
      auto* hors = latin9.clone();
      hors->complement();
      approche->adoptFilter(hors);
    }
  };
  // A transliterator serves one thread at a time.
  thread_local const Outils outils;
  // Journal and account labels come back on row after row, an entry's label on each of its
  // lines: each is transliterated once. Bounded, so that a year of distinct labels stays small.
  thread_local std::unordered_map<std::string, std::string> deja;
  if (auto it = deja.find(std::string(utf8)); it != deja.end()) return it->second;
  if (deja.size() >= 4096) deja.clear();
  UErrorCode e = U_ZERO_ERROR;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // Composed first, so that a letter and its separate accent become the one letter ISO-8859-15 has.
  u = icu::Normalizer2::getNFCInstance(e)->normalize(u, e);
  outils.approche->transliterate(u);
  icu::UnicodeString r;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 cp = u.char32At(i);
    i += U16_LENGTH(cp);
    if (outils.latin9.contains(cp)) {
      r.append(cp);
      continue;
    }
    const auto type = u_charType(cp);
    if (type == U_SPACE_SEPARATOR) {
      r.append(static_cast<UChar>(' '));
      continue;
    }
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) continue;
    icu::UnicodeString nom(cp);
    outils.nom->transliterate(nom);
    r.append(nom);
  }
  std::string sortie;
  r.toUTF8String(sortie);
  deja.emplace(utf8, sortie);
  return sortie;
}

// Appends `utf8` in ISO-8859-15 to `out`, each character it cannot hold written as its nearest
// equivalent (equivalent_latin9), tab, CR and LF written as blanks when `blancs` is set.
void ajouter_latin9(std::string& out, std::string_view utf8, bool blancs) {
  static const Poco::Latin9Encoding latin9;
  const std::size_t depart = out.size();
  std::size_t i = 0;
  unsigned char b[4];
  while (i < utf8.size()) {
    // Runs of ASCII, the usual case, are copied as they stand.
    std::size_t debut = i;
    while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
    if (i > debut) {
      const std::size_t depuis = out.size();
      out.append(utf8.substr(debut, i - debut));
      if (blancs)
        for (std::size_t k = depuis; k < out.size(); ++k) out[k] = sans_saut(out[k]);
      continue;
    }
    uint32_t cp = point_suivant(utf8, i);
    int n = latin9.convert(static_cast<int>(cp), b, sizeof b);
    if (n != 1) {
      // Rare: the whole text again, transliterated, which every character then fits.
      out.resize(depart);
      ajouter_latin9(out, equivalent_latin9(utf8), blancs);
      return;
    }
    out.push_back(static_cast<char>(b[0]));
  }
}

// The 18 fields of the row of `s`, in order, to `f(texte, du_livre)`: texts from the books are
// given as stored, to be cleaned by `f`; the others are formatted here, plain ASCII.
template <class F>
void champs_fec(const SourceLigneFec& s, F&& f) {
  char id[24], date[16], creation[16], debit[32], credit[32];
  const std::string_view vide;
  const std::string_view date_ecriture(date, ecrire_date_fec(date, s.date_ecriture));
  f(s.journal_code, true);
  f(s.journal_libelle, true);
  f(std::string_view(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, s.ecriture_id).ptr - id)), false);
  f(date_ecriture, false);
  const auto* general = s.compte ? (s.parent ? &*s.parent : &*s.compte) : nullptr;
  f(general ? general->first : vide, true);
  f(general ? general->second : vide, true);
  f(s.compte && s.parent ? s.compte->first : vide, true);
  f(s.compte && s.parent ? s.compte->second : vide, true);
  f(s.piece_1 && !s.piece_1->empty() ? *s.piece_1 : s.numero_piece.value_or(vide), true);
  f(date_ecriture, false);
  f(s.libelle_ecriture.value_or(vide), true);
  f(std::string_view(debit, ecrire_montant_fec(debit, s.debit)), false);
  f(std::string_view(credit, ecrire_montant_fec(credit, s.credit)), false);
  f(s.lettrage && !s.lettrage->empty() ? *s.lettrage : s.lettrage_ecriture.value_or(vide), true);
  f(vide, false);
  // A draft is not validated: no DateValid.
  f(s.date_validation ? std::string_view(creation, ecrire_date_fec(creation, *s.date_validation)) : vide, false);
  f(vide, false);
  f(vide, false);
}

}  // namespace

std::string sanitize_fec(std::string_view v) {
  std::string t(sans_blancs_aux_bouts(v));
  for (auto& c : t) c = sans_saut(c);
  return t;
}

std::string vers_latin9(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  ajouter_latin9(out, utf8, false);
  return out;
}

LigneFec ligne_fec(const SourceLigneFec& s) {
  LigneFec l;
  std::size_t k = 0;
  champs_fec(s, [&](std::string_view t, bool du_livre) { l[k++] = du_livre ? sanitize_fec(t) : std::string(t); });
  return l;
}

std::string enregistrement_fec(const LigneFec& l) {
  std::string r;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i) r += '\t';
    r += l[i];
  }
  r += '\n';
  return vers_latin9(r);
}

void ajouter_enregistrement_fec(std::string& sortie, const SourceLigneFec& s) {
  bool premier = true;
  champs_fec(s, [&](std::string_view t, bool du_livre) {
    if (!premier) sortie.push_back('\t');
    premier = false;
    if (du_livre)
      ajouter_latin9(sortie, sans_blancs_aux_bouts(t), true);
    else
      sortie.append(t);
  });
  sortie.push_back('\n');
}

void PiecesFec::ajouter(int64_t ligne_id, const std::string& nom, const std::string& chemin) {
  std::string n = nom;
  if (auto it = index.find(n); it != index.end()) {
    if (ordre[it->second].second == chemin) return;
    n = std::to_string(ligne_id) + "_" + nom;
    // Still taken by another file: a further number, until the name is free or names this file.
    for (int k = 2;; ++k) {
      auto j = index.find(n);
      if (j == index.end()) break;
      if (ordre[j->second].second == chemin) return;
      n = std::to_string(ligne_id) + "_" + std::to_string(k) + "_" + nom;
    }
  }
  index.emplace(n, ordre.size());
  ordre.emplace_back(n, chemin);
}

// The year's lines in date order, each with its entry; with the three candidate attachments of
// each line when they are asked for.
std::string requete_lignes_fec(bool avec_pieces) {
  const std::string pj = avec_pieces ? ", (SELECT filepath FROM ligne_pieces_jointes pj WHERE pj.ligne_id = l.id ORDER BY pj.id LIMIT 1), "
                                  "(SELECT filename FROM ligne_pieces_jointes pj WHERE pj.ligne_id = l.id ORDER BY pj.id LIMIT 1), "
                                  "(SELECT d.filepath FROM documents d WHERE d.id = e.document_id), "
                                  "(SELECT d.filename FROM documents d WHERE d.id = e.document_id), "
                                  "(SELECT d.filepath FROM ecriture_documents ed JOIN documents d ON d.id = ed.document_id "
                                  "WHERE ed.ecriture_id = e.id ORDER BY ed.ordre, ed.id LIMIT 1), "
                                  "(SELECT d.filename FROM ecriture_documents ed JOIN documents d ON d.id = ed.document_id "
                                  "WHERE ed.ecriture_id = e.id ORDER BY ed.ordre, ed.id LIMIT 1)"
                                : "";
  // The (société, year, date) index gives the entries in date order, then by id (its last key),
  // with no sort; the few lines of each entry are put in order here.
  return
      "SELECT e.id, e.date_ecriture, e.journal_id, e.numero_piece, e.libelle, e.lettrage, e.created_at, "
      "l.id, l.ordre, l.compte_id, l.piece_1, l.debit, l.credit, l.lettrage, e.numero, e.numero_validation, "
      "e.date_validation" +
      pj +
      " FROM ecritures e JOIN ecriture_lignes l ON l.ecriture_id = e.id"
      " WHERE e.societe_id = ? AND e.exercice_id = ? AND e.date_ecriture >= ? AND e.date_ecriture <= ?"
      " ORDER BY e.date_ecriture, e.id";
}

// NumEcriture is unique in the file and grows with the dates. Where the year's validation numbers
// follow the dates and its drafts all come after its validated entries, a validated entry keeps
// its number and the drafts follow the year's last one, given here; in an older file whose
// numbers do not (named on the validation page), every entry is numbered by its rank in the file
// instead, from 0.
int64_t dernier_numero_valide_fec(db::Connexion& c, int64_t societe_id, int64_t exercice_id, bool dans_l_ordre) {
  if (!dans_l_ordre) return 0;
  return c.scalaire<std::optional<int64_t>>(
              "SELECT MAX(numero_validation) FROM ecritures WHERE societe_id = ? AND exercice_id = ?",
              {societe_id, exercice_id})
      .value_or(0);
}

int64_t parcourir_fec(db::Connexion& c, int64_t societe_id, int64_t exercice_id, Date debut, Date fin,
                      const std::function<void(const SourceLigneFec&)>& ecrire, PiecesFec* pieces,
                      const std::function<bool(const std::string&)>& existe) {
  // Journals and accounts are few: read once, rather than joined to each of a million lines.
  std::unordered_map<int64_t, std::pair<std::string, std::string>> journaux;
  c.parcourir("SELECT id, code, libelle FROM journaux WHERE societe_id = ?", {societe_id}, [&](const db::LigneLue& r) {
    journaux[r.get<int64_t>(0)] = {std::string(r.vue(1)), std::string(r.vue(2))};
  });
  struct CompteFec {
    std::string numero, libelle;
    bool auxiliaire = false;
    std::optional<int64_t> parent;
  };
  std::unordered_map<int64_t, CompteFec> comptes;
  c.parcourir("SELECT id, numero, libelle, is_auxiliary, parent_id FROM comptes WHERE societe_id = ?", {societe_id},
              [&](const db::LigneLue& r) {
                comptes[r.get<int64_t>(0)] = {std::string(r.vue(1)), std::string(r.vue(2)),
                                              r.get<std::optional<bool>>(3).value_or(false),
                                              r.get<std::optional<int64_t>>(4)};
              });

  const std::string sql = requete_lignes_fec(pieces != nullptr);
  const bool dans_l_ordre = numeros_dans_l_ordre(c, societe_id, exercice_id);
  int64_t numero_brouillon = dernier_numero_valide_fec(c, societe_id, exercice_id, dans_l_ordre);

  // The entry being read and its lines, kept in buffers whose texts are reused from entry to entry.
  struct LigneTampon {
    int64_t id = 0, ordre = 0;
    std::optional<int64_t> compte;
    std::string piece_1, lettrage;
    Montant debit, credit;
    std::array<std::optional<std::string>, 6> pieces;  // path and name of the three candidates
  };
  struct Entree {
    int64_t id = 0, numero = 0;
    Date date{};
    std::optional<int64_t> journal;
    std::string numero_piece, libelle, lettrage;
    std::optional<Date> creation, validation;
  } entree;
  std::vector<LigneTampon> lignes;
  std::vector<std::size_t> ordre;
  std::size_t nb_lignes = 0;
  const int64_t ordre_nul = db::entier_du_nul_en_tri(c.dialecte());
  int64_t nb_ecritures = 0;
  // The attachments found, in row order: whether their files exist is asked once the walk is
  // over, since on-line that question goes through the same connection.
  struct Candidat {
    int64_t ligne_id;
    std::string nom, chemin;
  };
  std::vector<Candidat> candidats;

  auto vider = [&] {
    if (nb_lignes == 0) return;
    ordre.resize(nb_lignes);
    for (std::size_t k = 0; k < nb_lignes; ++k) ordre[k] = k;
    auto avant = [&](std::size_t a, std::size_t b) {
      return std::pair{lignes[a].ordre, lignes[a].id} < std::pair{lignes[b].ordre, lignes[b].id};
    };
    if (!std::is_sorted(ordre.begin(), ordre.end(), avant)) std::sort(ordre.begin(), ordre.end(), avant);
    SourceLigneFec s;
    s.ecriture_id = entree.numero;
    s.date_ecriture = entree.date;
    if (auto j = entree.journal ? journaux.find(*entree.journal) : journaux.end(); j != journaux.end()) {
      s.journal_code = j->second.first;
      s.journal_libelle = j->second.second;
    }
    s.numero_piece = entree.numero_piece;
    s.libelle_ecriture = entree.libelle;
    s.lettrage_ecriture = entree.lettrage;
    s.date_creation = entree.creation;
    s.date_validation = entree.validation;
    for (std::size_t k : ordre) {
      const LigneTampon& l = lignes[k];
      s.compte.reset();
      s.parent.reset();
      if (auto cp = l.compte ? comptes.find(*l.compte) : comptes.end(); cp != comptes.end()) {
        s.compte = std::pair<std::string_view, std::string_view>{cp->second.numero, cp->second.libelle};
        if (auto p = cp->second.auxiliaire && cp->second.parent ? comptes.find(*cp->second.parent) : comptes.end();
            p != comptes.end())
          s.parent = std::pair<std::string_view, std::string_view>{p->second.numero, p->second.libelle};
      }
      s.piece_1 = l.piece_1;
      s.lettrage = l.lettrage;
      s.debit = l.debit;
      s.credit = l.credit;
      ecrire(s);
      if (pieces) {
        for (std::size_t p = 0; p < l.pieces.size(); p += 2)
          if (l.pieces[p]) {
            if (!l.pieces[p]->empty()) candidats.push_back({l.id, l.pieces[p + 1].value_or(""), *l.pieces[p]});
            break;
          }
      }
    }
    nb_lignes = 0;
  };

  c.parcourir(sql, {societe_id, exercice_id, debut, fin}, [&](const db::LigneLue& r) {
    const int64_t id = r.get<int64_t>(0);
    if (nb_ecritures == 0 || id != entree.id) {
      vider();
      ++nb_ecritures;
      entree.id = id;
      entree.date = r.get<Date>(1);
      entree.journal = r.get<std::optional<int64_t>>(2);
      entree.numero_piece.assign(r.vue(3));
      entree.libelle.assign(r.vue(4));
      entree.lettrage.assign(r.vue(5));
      const auto validation = r.get<std::optional<int64_t>>(15);
      entree.numero = dans_l_ordre && validation ? *validation : ++numero_brouillon;
      entree.validation = r.get<std::optional<Date>>(16);
      entree.creation.reset();
      if (auto h = r.get<std::optional<Horodatage>>(6)) entree.creation = Date{std::chrono::floor<std::chrono::days>(*h)};
    }
    if (nb_lignes == lignes.size()) lignes.emplace_back();
    LigneTampon& l = lignes[nb_lignes++];
    l.id = r.get<int64_t>(7);
    l.ordre = r.get<std::optional<int64_t>>(8).value_or(ordre_nul);
    l.compte = r.get<std::optional<int64_t>>(9);
    l.piece_1.assign(r.vue(10));
    l.debit = r.get<std::optional<Montant>>(11).value_or(Montant{});
    l.credit = r.get<std::optional<Montant>>(12).value_or(Montant{});
    l.lettrage.assign(r.vue(13));
    if (pieces)
      for (std::size_t p = 0; p < l.pieces.size(); ++p)
        l.pieces[p] = r.est_nul(17 + p) ? std::nullopt : std::optional<std::string>(r.get<std::string>(17 + p));
  });
  vider();
  for (const auto& k : candidats)
    if (existe(k.chemin)) pieces->ajouter(k.ligne_id, k.nom, k.chemin);
  return nb_ecritures;
}

std::string ifu_nettoye(std::string_view ifu) {
  std::string out;
  std::size_t i = 0;
  while (i < ifu.size()) {
    std::size_t avant = i;
    uint32_t cp = point_suivant(ifu, i);
    bool garde = (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                 (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7);
    if (garde) out.append(ifu.substr(avant, i - avant));
  }
  return out;
}

std::string base_nom_fec(std::string_view ifu, Date fin_exercice, std::optional<std::pair<Date, Date>> partiel) {
  std::string n = "FEC_" + ifu_nettoye(ifu) + "_" + fmt_date_fec(fin_exercice);
  if (partiel) n += "_PARTIEL_" + fmt_date_fec(partiel->first) + "_" + fmt_date_fec(partiel->second);
  return n;
}

std::string generer_notice(const InfosNotice& i) {
  auto fr = [](Date d) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                  static_cast<int>(d.year()));
    return std::string(b);
  };
  std::vector<std::string> l{
      "NOTICE D'ACCOMPAGNEMENT DU FICHIER DES ÉCRITURES COMPTABLES (FEC)",
      "Conforme à l'arrêté n° 1085-C/MEF/CAB/SGM/DGI/DLC/159SGG20 du 23 avril 2020",
      "",
      "Société : " + i.raison_sociale,
      "IFU : " + (i.ifu && !i.ifu->empty() ? *i.ifu : std::string("NON RENSEIGNÉ")),
      "Exercice : " + i.code_exercice + " (clôture le " + fr(i.fin_exercice) + ")",
      "Période exportée : du " + fr(i.debut) + " au " + fr(i.fin),
  };
  if (i.partiel)
    l.push_back("ATTENTION : export PARTIEL — cette période ne couvre pas l'exercice complet. Ce fichier n'est pas le FEC "
                "officiel exigé par l'arrêté, qui doit porter sur l'exercice comptable dans son intégralité.");
  l.push_back("Fichier FEC associé : " + i.nom_fichier_fec);
  l.push_back("");
  l.push_back("Jeu de caractères utilisé : ISO-8859-15");
  l.push_back("Séparateur de champs utilisé : tabulation (caractère ASCII 09)");
  l.push_back("Séparateur d'enregistrements utilisé : LF (retour à la ligne, \\n)");
  l.push_back("");
  l.push_back("Description des 18 champs (dans l'ordre où ils apparaissent dans le fichier) :");
  l.push_back("");
  int k = 0;
  for (const auto& [nom, desc] : FEC_CHAMPS_DESCRIPTION()) {
    char b[8];
    std::snprintf(b, sizeof b, "%2d. ", ++k);
    l.push_back(b + nom + " — " + desc);
  }
  std::string out = "\xEF\xBB\xBF";
  for (const auto& x : l) out += x + "\n";
  return out;
}

}  // namespace sorvane::imports
