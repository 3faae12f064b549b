#include "app/imports/fec.hpp"

#include <Poco/Latin9Encoding.h>

#include <cstdio>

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

std::string fmt_date_fec(std::optional<Date> d) {
  if (!d) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d%02u%02u", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                static_cast<unsigned>(d->day()));
  return b;
}

std::string fmt_montant_fec(std::optional<Montant> m) {
  if (!m) return "0,00";
  std::string t = m->texte();
  t[t.size() - 3] = ',';
  return t;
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

std::string sanitize_fec(std::string_view v) {
  std::string t(v);
  for (auto& c : t)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  // Trim every white-space character at both ends, measured on code points.
  std::size_t debut = 0, i = 0, fin = 0;
  bool vu = false;
  while (i < t.size()) {
    std::size_t avant = i;
    uint32_t cp = point_suivant(t, i);
    if (!espace(cp)) {
      if (!vu) debut = avant, vu = true;
      fin = i;
    }
  }
  return vu ? t.substr(debut, fin - debut) : std::string();
}

std::string vers_latin9(std::string_view utf8) {
  static const Poco::Latin9Encoding latin9;
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  unsigned char b[4];
  while (i < utf8.size()) {
    uint32_t cp = point_suivant(utf8, i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    int n = latin9.convert(static_cast<int>(cp), b, sizeof b);
    out.push_back(n == 1 ? static_cast<char>(b[0]) : '?');
  }
  return out;
}

LigneFec ligne_fec(const SourceLigneFec& s) {
  LigneFec l;
  l[0] = sanitize_fec(s.journal_code);
  l[1] = sanitize_fec(s.journal_libelle);
  l[2] = std::to_string(s.ecriture_id);
  l[3] = fmt_date_fec(s.date_ecriture);
  if (s.compte) {
    const auto& general = s.parent ? *s.parent : *s.compte;
    l[4] = sanitize_fec(general.first);
    l[5] = sanitize_fec(general.second);
    if (s.parent) {
      l[6] = sanitize_fec(s.compte->first);
      l[7] = sanitize_fec(s.compte->second);
    }
  }
  l[8] = sanitize_fec(s.piece_1 && !s.piece_1->empty() ? *s.piece_1 : s.numero_piece.value_or(""));
  l[9] = l[3];
  l[10] = sanitize_fec(s.libelle_ecriture.value_or(""));
  l[11] = fmt_montant_fec(s.debit);
  l[12] = fmt_montant_fec(s.credit);
  l[13] = sanitize_fec(s.lettrage && !s.lettrage->empty() ? *s.lettrage : s.lettrage_ecriture.value_or(""));
  l[15] = fmt_date_fec(s.date_creation);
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

int64_t parcourir_fec(db::Connexion& c, int64_t societe_id, int64_t exercice_id, Date debut, Date fin,
                      const std::function<void(const LigneFec&)>& ecrire, PiecesFec* pieces,
                      const std::function<bool(const std::string&)>& existe, int bloc) {
  int64_t nb_ecritures = 0;
  std::optional<std::pair<Date, int64_t>> apres;  // the last entry of the previous block
  for (;;) {
    // The next block of entries, then their lines: two queries per block, rows never all loaded.
    std::string where = "societe_id = ? AND exercice_id = ? AND date_ecriture >= ? AND date_ecriture <= ?";
    db::Params ps{societe_id, exercice_id, debut, fin};
    if (apres) {
      // Row values, so that both databases walk the (société, year, date) index from the last
      // entry read instead of from the start of the period.
      where += " AND (date_ecriture, id) > (?, ?)";
      ps.push_back(apres->first);
      ps.push_back(apres->second);
    }
    auto entrees = c.lignes("SELECT id, date_ecriture FROM ecritures WHERE " + where +
                                " ORDER BY date_ecriture, id LIMIT " + std::to_string(bloc),
                            ps);
    if (entrees.empty()) break;
    nb_ecritures += static_cast<int64_t>(entrees.size());
    const auto& derniere = entrees.back();
    apres = std::pair{derniere.get<Date>(1), derniere.get<int64_t>(0)};
    const std::string pj = pieces ? ", (SELECT filepath FROM ligne_pieces_jointes pj WHERE pj.ligne_id = l.id ORDER BY pj.id LIMIT 1), "
                                    "(SELECT filename FROM ligne_pieces_jointes pj WHERE pj.ligne_id = l.id ORDER BY pj.id LIMIT 1), "
                                    "(SELECT d.filepath FROM documents d WHERE d.id = e.document_id), "
                                    "(SELECT d.filename FROM documents d WHERE d.id = e.document_id), "
                                    "(SELECT d.filepath FROM ecriture_documents ed JOIN documents d ON d.id = ed.document_id "
                                    "WHERE ed.ecriture_id = e.id ORDER BY ed.ordre, ed.id LIMIT 1), "
                                    "(SELECT d.filename FROM ecriture_documents ed JOIN documents d ON d.id = ed.document_id "
                                    "WHERE ed.ecriture_id = e.id ORDER BY ed.ordre, ed.id LIMIT 1)"
                                  : "";
    // The lines of exactly these entries, found through their entry ids.
    std::string ids;
    db::Params pl{societe_id};
    for (const auto& en : entrees) {
      ids += ids.empty() ? "?" : ", ?";
      pl.push_back(en.get<int64_t>(0));
    }
    std::string sql =
        "SELECT j.code, j.libelle, e.id, e.date_ecriture, k.numero, k.libelle, k.is_auxiliary, par.numero, par.libelle, "
        "l.piece_1, e.numero_piece, e.libelle, l.debit, l.credit, l.lettrage, e.lettrage, e.created_at, l.id, k.id" +
        pj +
        " FROM ecritures e JOIN ecriture_lignes l ON l.ecriture_id = e.id"
        " LEFT JOIN journaux j ON j.id = e.journal_id"
        " LEFT JOIN comptes k ON k.id = l.compte_id"
        " LEFT JOIN comptes par ON par.id = k.parent_id"
        // "+e.societe_id": the société is checked on the rows found by id, never scanned by.
        " WHERE +e.societe_id = ? AND e.id IN (" + ids + ")"
        " ORDER BY e.date_ecriture, e.id, l.ordre, l.id";
    for (const auto& r : c.lignes(sql, pl)) {
      SourceLigneFec s;
      s.journal_code = r.get<std::optional<std::string>>(0).value_or("");
      s.journal_libelle = r.get<std::optional<std::string>>(1).value_or("");
      s.ecriture_id = r.get<int64_t>(2);
      s.date_ecriture = r.get<Date>(3);
      if (!r.est_nul(18)) {
        s.compte = std::pair{r.get<std::string>(4), r.get<std::string>(5)};
        if (r.get<std::optional<bool>>(6).value_or(false) && !r.est_nul(7))
          s.parent = std::pair{r.get<std::string>(7), r.get<std::string>(8)};
      }
      s.piece_1 = r.get<std::optional<std::string>>(9);
      s.numero_piece = r.get<std::optional<std::string>>(10);
      s.libelle_ecriture = r.get<std::optional<std::string>>(11);
      s.debit = r.get<std::optional<Montant>>(12).value_or(Montant{});
      s.credit = r.get<std::optional<Montant>>(13).value_or(Montant{});
      s.lettrage = r.get<std::optional<std::string>>(14);
      s.lettrage_ecriture = r.get<std::optional<std::string>>(15);
      if (auto h = r.get<std::optional<Horodatage>>(16))
        s.date_creation = Date{std::chrono::floor<std::chrono::days>(*h)};
      ecrire(ligne_fec(s));
      if (pieces) {
        std::optional<std::pair<std::string, std::string>> cand;
        for (int k : {19, 21, 23})
          if (!r.est_nul(k)) {
            cand = std::pair{r.get<std::string>(k), r.get<std::string>(k + 1)};
            break;
          }
        if (cand && !cand->first.empty() && existe(cand->first)) pieces->ajouter(r.get<int64_t>(17), cand->second, cand->first);
      }
    }
    if (static_cast<int>(entrees.size()) < bloc) break;
  }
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
