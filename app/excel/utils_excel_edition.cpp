#include "app/excel/utils_excel_edition.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/excel/classeur.hpp"
#include "app/excel/formules_classeur.hpp"

namespace sorvane::excel {

namespace {

constexpr auto npos = std::string_view::npos;

bool mot(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool majuscule(char c) { return c >= 'A' && c <= 'Z'; }
bool chiffre(char c) { return c >= '0' && c <= '9'; }

// A reference "F26" split into column number and row; false for another shape.
bool lire_reference(std::string_view r, int& col, int& ligne) {
  size_t i = 0;
  while (i < r.size() && majuscule(r[i])) ++i;
  if (i == 0 || i == r.size() || i > 3) return false;
  for (size_t k = i; k < r.size(); ++k)
    if (!chiffre(r[k])) return false;
  if (r.size() - i > 9) return false;
  col = colonne_depuis_lettres(r.substr(0, i));
  ligne = std::stoi(std::string(r.substr(i)));
  return col > 0;
}

// The start of a range end: letters then digits at its beginning ("F26" of "F26x").
bool debut_reference(std::string_view r, int& col, int& ligne) {
  size_t i = 0;
  while (i < r.size() && majuscule(r[i])) ++i;
  size_t j = i;
  while (j < r.size() && chiffre(r[j])) ++j;
  if (i == 0 || j == i || i > 3 || j - i > 9) return false;
  col = colonne_depuis_lettres(r.substr(0, i));
  ligne = std::stoi(std::string(r.substr(i, j - i)));
  return col > 0;
}

bool rectangle_plage(std::string_view plage, CellulesNonSaisissables::Rectangle& rect) {
  size_t dp = plage.find(':');
  if (dp == npos) return false;
  std::string_view a = plage.substr(0, dp), b = plage.substr(dp + 1);
  if (b.find(':') != npos) return false;
  int c1, l1, c2, l2;
  if (!debut_reference(a, c1, l1) || !debut_reference(b, c2, l2)) return false;
  rect = {std::min(c1, c2), std::min(l1, l2), std::max(c1, c2), std::max(l1, l2)};
  return true;
}

}  // namespace

// ---- Non-enterable cells ---------------------------------------------------------------------------

bool CellulesNonSaisissables::contient(std::string_view ref) const {
  if (references.count(std::string(ref))) return true;
  int c, l;
  if (!lire_reference(ref, c, l)) return false;
  for (const auto& r : rectangles)
    if (c >= r.col1 && c <= r.col2 && l >= r.ligne1 && l <= r.ligne2) return true;
  return false;
}

std::set<std::string> _expand_plage(std::string_view plage) {
  CellulesNonSaisissables::Rectangle r;
  if (plage.find(':') == npos || !rectangle_plage(plage, r)) return {std::string(plage)};
  std::set<std::string> s;
  for (int c = r.col1; c <= r.col2; ++c)
    for (int l = r.ligne1; l <= r.ligne2; ++l) s.insert(lettres_colonne(c) + std::to_string(l));
  return s;
}

CellulesNonSaisissables cellules_non_saisissables(std::string_view x) {
  CellulesNonSaisissables res;
  const size_t n = x.size();
  // Formula cells: <c r="REF" …/> or <c r="REF" …>content</c>, content over several lines too.
  size_t pos = 0;
  while ((pos = x.find("<c r=\"", pos)) != npos) {
    size_t p = pos + 6, l0 = p;
    while (p < n && majuscule(x[p])) ++p;
    size_t d0 = p;
    while (p < n && chiffre(x[p])) ++p;
    if (p == l0 || p == d0 || p >= n || x[p] != '"') { ++pos; continue; }
    std::string ref(x.substr(l0, p - l0));
    ++p;
    size_t gt = x.find('>', p);
    if (gt == npos) { ++pos; continue; }
    std::string_view contenu;
    size_t fin;
    if (gt >= p + 1 && x[gt - 1] == '/') {
      fin = gt + 1;
    } else {
      size_t e = x.find("</c>", gt + 1);
      if (e == npos) { ++pos; continue; }
      contenu = x.substr(gt + 1, e - gt - 1);
      fin = e + 4;
    }
    if (contenu.find("<f>") != npos || contenu.find("<f ") != npos) res.references.insert(ref);
    pos = fin;
  }
  // Plain list validations: <dataValidation … type="list" … sqref="RANGES" …>.
  pos = 0;
  static const std::string_view TYPE = "type=\"list\"", SQREF = "sqref=\"";
  while ((pos = x.find("<dataValidation", pos)) != npos) {
    size_t p = pos + 15;
    if (p >= n || mot(x[p])) { ++pos; continue; }
    size_t gt = x.find('>', p);
    size_t fin_balise = gt == npos ? n : gt;
    size_t t = x.find(TYPE, p);
    if (t == npos || t + TYPE.size() > fin_balise) { ++pos; continue; }
    size_t trouve = npos, fin_valeur = npos;
    for (size_t s = x.find(SQREF, t + TYPE.size()); s != npos && s + SQREF.size() <= fin_balise;
         s = x.find(SQREF, s + 1)) {
      size_t q = x.find('"', s + SQREF.size());
      if (q != npos && q > s + SQREF.size()) { trouve = s; fin_valeur = q; }
    }
    if (trouve == npos) { ++pos; continue; }
    std::string_view sqref = x.substr(trouve + SQREF.size(), fin_valeur - trouve - SQREF.size());
    size_t i = 0;
    while (i < sqref.size()) {
      while (i < sqref.size() && std::isspace(static_cast<unsigned char>(sqref[i]))) ++i;
      size_t j = i;
      while (j < sqref.size() && !std::isspace(static_cast<unsigned char>(sqref[j]))) ++j;
      if (j > i) {
        std::string_view plage = sqref.substr(i, j - i);
        CellulesNonSaisissables::Rectangle r;
        if (plage.find(':') != npos && rectangle_plage(plage, r)) res.rectangles.push_back(r);
        else res.references.insert(std::string(plage));
      }
      i = j;
    }
    pos = fin_valeur + 1;
  }
  return res;
}

// ---- Template reading ------------------------------------------------------------------------------

std::string lire_fichier_avec_retries(const std::string& chemin, int tentatives, double delai) {
  tentatives = std::max(1, tentatives);
  int derniere = 0;
  for (int i = 0; i < tentatives; ++i) {
    errno = 0;
    FILE* f = std::fopen(chemin.c_str(), "rb");
    if (f) {
      std::string contenu;
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) contenu.append(buf, n);
      bool erreur = std::ferror(f);
      int e = errno;
      std::fclose(f);
      if (!erreur) return contenu;
      derniere = e ? e : EIO;
    } else {
      derniere = errno;
    }
    if (derniere != EACCES && derniere != EPERM)
      throw std::system_error(derniere, std::generic_category(), "Lecture du gabarit impossible : " + chemin);
    if (i + 1 < tentatives) std::this_thread::sleep_for(std::chrono::duration<double>(delai));
  }
  throw ErreurAccesGabarit(derniere, std::generic_category(), "Gabarit verrouillé : " + chemin);
}

// ---- Cell patching -----------------------------------------------------------------------------------

namespace {
// The archive member a relationship of the workbook part points to: an absolute target
// ("/xl/worksheets/sheet1.xml", as several generators write) from the package root, a relative one
// from the workbook's folder "xl/"; "." and ".." segments resolved.
std::string chemin_membre(std::string_view cible) {
  std::vector<std::string_view> segments;
  if (cible.empty() || cible.front() != '/') segments.push_back("xl");
  size_t i = 0;
  while (i <= cible.size()) {
    size_t j = cible.find('/', i);
    if (j == npos) j = cible.size();
    std::string_view seg = cible.substr(i, j - i);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    i = j + 1;
  }
  std::string chemin;
  for (auto seg : segments) {
    if (!chemin.empty()) chemin += '/';
    chemin += seg;
  }
  return chemin;
}
}  // namespace

std::string resoudre_chemin_feuille(std::string_view wb, std::string_view rels, std::string_view nom_feuille) {
  auto attribut = [](std::string_view el, std::string_view nom, std::string& val) {
    std::string motif = std::string(nom) + "=\"";
    size_t p = el.find(motif);
    while (p != npos) {
      size_t q = el.find('"', p + motif.size());
      if (q != npos) {
        val = std::string(el.substr(p + motif.size(), q - p - motif.size()));
        return true;
      }
      p = el.find(motif, p + 1);
    }
    return false;
  };
  // Self-closing elements <TAG\b[^>]*/>, in document order.
  auto elements = [](std::string_view x, std::string_view balise) {
    std::vector<std::string_view> els;
    std::string ouvre = "<" + std::string(balise);
    size_t pos = 0;
    while ((pos = x.find(ouvre, pos)) != npos) {
      size_t p = pos + ouvre.size();
      if (p < x.size() && mot(x[p])) { ++pos; continue; }
      size_t gt = x.find('>', p);
      if (gt == npos) break;
      if (gt >= p + 1 && x[gt - 1] == '/') {
        els.push_back(x.substr(pos, gt + 1 - pos));
        pos = gt + 1;
      } else {
        ++pos;
      }
    }
    return els;
  };
  const std::string erreur = "Feuille '" + std::string(nom_feuille) + "' introuvable dans le gabarit.";
  for (std::string_view el : elements(wb, "sheet")) {
    std::string nom, rid;
    if (!attribut(el, "name", nom) || nom != nom_feuille) continue;
    if (!attribut(el, "r:id", rid)) throw ErreurFeuilleIntrouvable(erreur);
    const std::string id_exact = "Id=\"" + rid + "\"";
    for (std::string_view rel : elements(rels, "Relationship")) {
      if (rel.find(id_exact) == npos) continue;
      std::string cible;
      attribut(rel, "Target", cible);
      return chemin_membre(cible);
    }
  }
  throw ErreurFeuilleIntrouvable(erreur);
}

std::string _echapper_texte_xml(std::string_view s) {
  const std::string permis = texte_xml_permis(s);
  std::string out;
  out.reserve(permis.size());
  for (char c : permis) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

long long _excel_serial(std::chrono::year_month_day d) {
  using namespace std::chrono;
  return (sys_days(d) - sys_days(year{1899} / December / 30)).count();
}

namespace {

// The shortest text that reads back to the same double, as the spreadsheet world's scripts write it:
// "1000.0", "1234.5", "1e+16", "1e-05".
std::string nombre_reel(double v, std::string_view ref) {
  if (!std::isfinite(v)) throw ErreurGabarit("Cellule " + std::string(ref) + " : valeur numérique invalide.");
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  int exposant = std::stoi(sci.substr(e + 1));
  std::string mantisse = sci.substr(0, e);
  bool negatif = mantisse[0] == '-';
  if (negatif) mantisse.erase(0, 1);
  std::string chiffres;
  for (char c : mantisse)
    if (c != '.') chiffres += c;
  std::string out = negatif ? "-" : "";
  if (exposant < -4 || exposant >= 16) {
    out += chiffres.substr(0, 1);
    if (chiffres.size() > 1) out += "." + chiffres.substr(1);
    char ex[16];
    std::snprintf(ex, sizeof ex, "e%c%02d", exposant < 0 ? '-' : '+', std::abs(exposant));
    return out + ex;
  }
  if (exposant < 0) return out + "0." + std::string(static_cast<size_t>(-exposant - 1), '0') + chiffres;
  size_t entiers = static_cast<size_t>(exposant) + 1;
  if (chiffres.size() <= entiers) return out + chiffres + std::string(entiers - chiffres.size(), '0') + ".0";
  return out + chiffres.substr(0, entiers) + "." + chiffres.substr(entiers);
}

struct Correspondance {
  size_t debut, fin;
  std::string_view attributs, contenu;
};

enum class Essai { trouvee, suivante, aucune };

// Matches <c r="REF"([^>]*?)(/>|>(.*?)</c>), where "." does not cross a line feed, at `pos`; `p` is
// just after the reference's closing quote. `aucune`: no later cell of that reference can match.
Essai essayer_cellule(std::string_view x, size_t pos, size_t p, Correspondance& m) {
  size_t gt = x.find('>', p);
  if (gt == npos) return Essai::aucune;
  if (gt >= p + 1 && x[gt - 1] == '/') {
    m = {pos, gt + 1, x.substr(p, gt - 1 - p), {}};
    return Essai::trouvee;
  }
  size_t e = x.find("</c>", gt + 1);
  if (e != npos) {
    std::string_view contenu = x.substr(gt + 1, e - gt - 1);
    if (contenu.find('\n') == npos) {
      m = {pos, e + 4, x.substr(p, gt - p), contenu};
      return Essai::trouvee;
    }
  }
  return Essai::suivante;
}

// The first cell of reference `ref` that matches.
bool chercher_cellule(std::string_view x, std::string_view ref, Correspondance& m) {
  const std::string ouvre = "<c r=\"" + std::string(ref) + "\"";
  for (size_t pos = 0; (pos = x.find(ouvre, pos)) != npos; ++pos) {
    Essai e = essayer_cellule(x, pos, pos + ouvre.size(), m);
    if (e != Essai::suivante) return e == Essai::trouvee;
  }
  return false;
}

// The element that replaces the matched cell `m` of reference `ref`.
std::string element_cellule(std::string_view ref, const Correspondance& m, const ValeurPatch& valeur) {
  if (m.contenu.find("<f>") != npos || m.contenu.find("<f ") != npos)
    throw ErreurGabarit("Cellule " + std::string(ref) +
                        " contient une formule : ne doit jamais être écrite depuis le code.");
  std::string style;
  for (size_t s = m.attributs.find("s=\""); s != npos; s = m.attributs.find("s=\"", s + 1)) {
    size_t d = s + 3, f = d;
    while (f < m.attributs.size() && chiffre(m.attributs[f])) ++f;
    if (f > d && f < m.attributs.size() && m.attributs[f] == '"') {
      style = " s=\"" + std::string(m.attributs.substr(d, f - d)) + "\"";
      break;
    }
  }
  const std::string debut = "<c r=\"" + std::string(ref) + "\"" + style;
  std::string element;
  if (std::holds_alternative<std::monostate>(valeur) ||
      (std::holds_alternative<std::string>(valeur) && std::get<std::string>(valeur).empty())) {
    element = debut + "/>";
  } else if (auto* d = std::get_if<std::chrono::year_month_day>(&valeur)) {
    if (!d->ok()) throw ErreurGabarit("Cellule " + std::string(ref) + " : date invalide.");
    element = debut + "><v>" + std::to_string(_excel_serial(*d)) + "</v></c>";
  } else if (auto* i = std::get_if<long long>(&valeur)) {
    element = debut + "><v>" + std::to_string(*i) + "</v></c>";
  } else if (auto* r = std::get_if<double>(&valeur)) {
    element = debut + "><v>" + nombre_reel(*r, ref) + "</v></c>";
  } else {
    element = debut + " t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
              _echapper_texte_xml(std::get<std::string>(valeur)) + "</t></is></c>";
  }
  return element;
}

}  // namespace

std::string patcher_cellule(std::string_view xml, std::string_view ref, const ValeurPatch& valeur) {
  Correspondance m;
  if (!chercher_cellule(xml, ref, m))
    throw ErreurGabarit("Cellule " + std::string(ref) + " introuvable dans le gabarit -- fichier modifié ?");
  const std::string element = element_cellule(ref, m, valeur);
  std::string out;
  out.reserve(xml.size() + element.size());
  out.append(xml.substr(0, m.debut));
  out += element;
  out.append(xml.substr(m.fin));
  return out;
}

std::string patcher_feuille(std::string_view xml, const PatchesFeuille& cellules, const std::set<std::string>& forcer) {
  const CellulesNonSaisissables interdites = cellules_non_saisissables(xml);
  auto un_par_un = [&] {
    std::string texte(xml);
    for (const auto& [ref, valeur] : cellules)
      if (!interdites.contient(ref) || forcer.count(ref)) texte = patcher_cellule(texte, ref, valeur);
    return texte;
  };
  // Each reference's first matching cell, found in one pass over the sheet.
  std::unordered_map<std::string_view, Correspondance> index;
  std::unordered_set<std::string_view> sans_suite;
  const std::string_view OUVRE = "<c r=\"";
  for (size_t pos = 0; (pos = xml.find(OUVRE, pos)) != npos;) {
    const size_t d = pos + OUVRE.size(), q = xml.find('"', d);
    if (q == npos) break;
    std::string_view ref = xml.substr(d, q - d);
    if (!index.count(ref) && !sans_suite.count(ref)) {
      Correspondance m;
      Essai e = essayer_cellule(xml, pos, q + 1, m);
      if (e == Essai::trouvee) index.emplace(ref, m);
      else if (e == Essai::aucune) sans_suite.insert(ref);
    }
    pos = d;
  }
  // Requests in order: the first refusal is the one a cell-by-cell fill would meet; a cell written
  // twice keeps its last value.
  struct Remplacement {
    const Correspondance* m;
    std::string element;
  };
  std::vector<Remplacement> remplacements;
  std::unordered_map<size_t, size_t> par_debut;
  for (const auto& [ref, valeur] : cellules) {
    if (interdites.contient(ref) && !forcer.count(ref)) continue;
    auto it = index.find(ref);
    if (it == index.end())
      throw ErreurGabarit("Cellule " + ref + " introuvable dans le gabarit -- fichier modifié ?");
    std::string element = element_cellule(ref, it->second, valeur);
    auto [k, nouveau] = par_debut.emplace(it->second.debut, remplacements.size());
    if (nouveau) remplacements.push_back({&it->second, std::move(element)});
    else remplacements[k->second].element = std::move(element);
  }
  std::sort(remplacements.begin(), remplacements.end(),
            [](const Remplacement& a, const Remplacement& b) { return a.m->debut < b.m->debut; });
  for (size_t i = 1; i < remplacements.size(); ++i)
    if (remplacements[i].m->debut < remplacements[i - 1].m->fin) return un_par_un();  // cells nested in cells
  std::string out;
  size_t taille = xml.size();
  for (const auto& r : remplacements) taille += r.element.size();
  out.reserve(taille);
  size_t curseur = 0;
  for (const auto& r : remplacements) {
    out.append(xml.substr(curseur, r.m->debut - curseur));
    out += r.element;
    curseur = r.m->fin;
  }
  out.append(xml.substr(curseur));
  return out;
}

std::string forcer_recalcul_a_l_ouverture(std::string_view x) {
  const bool calc = x.find("<calcPr") != npos;
  if (calc && x.find("fullCalcOnLoad=") != npos) {
    const std::string_view ATTR = "fullCalcOnLoad=\"";
    for (size_t pos = x.find("<calcPr"); pos != npos; pos = x.find("<calcPr", pos + 1)) {
      size_t p = pos + 7;
      if (p < x.size() && mot(x[p])) continue;
      size_t gt = x.find('>', p);
      size_t fin_balise = gt == npos ? x.size() : gt;
      size_t choisi = npos, fin_valeur = npos;
      for (size_t a = x.find(ATTR, p); a != npos && a + ATTR.size() <= fin_balise; a = x.find(ATTR, a + 1)) {
        if (a > 0 && mot(x[a - 1])) continue;
        size_t q = x.find('"', a + ATTR.size());
        if (q != npos) { choisi = a; fin_valeur = q; }
      }
      if (choisi == npos) continue;
      std::string out(x.substr(0, choisi + ATTR.size()));
      out += "1";
      out.append(x.substr(fin_valeur));
      return out;
    }
    return std::string(x);
  }
  if (calc) {
    for (size_t pos = x.find("<calcPr"); pos != npos; pos = x.find("<calcPr", pos + 1)) {
      size_t p = pos + 7;
      if (p < x.size() && mot(x[p])) continue;
      std::string out(x.substr(0, p));
      out += " fullCalcOnLoad=\"1\"";
      out.append(x.substr(p));
      return out;
    }
    return std::string(x);
  }
  std::string out;
  const std::string_view FIN = "</workbook>";
  size_t pos = 0, q;
  while ((q = x.find(FIN, pos)) != npos) {
    out.append(x.substr(pos, q - pos));
    out += "<calcPr fullCalcOnLoad=\"1\"/></workbook>";
    pos = q + FIN.size();
  }
  out.append(x.substr(pos));
  return out;
}

// ---- Producing the workbook -----------------------------------------------------------------------

namespace {

struct ErreurArchive : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string message_zip(zip_t* z) { return z ? zip_strerror(z) : "archive illisible"; }

bool utf8_valide(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string lire_membre(zip_t* z, const std::string& nom) {
  zip_int64_t idx = zip_name_locate(z, nom.c_str(), 0);
  if (idx < 0) throw ErreurArchive("membre « " + nom + " » absent");
  zip_stat_t st;
  zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st);
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0), zip_fclose);
  if (!f) throw ErreurArchive("membre « " + nom + " » illisible : " + message_zip(z));
  std::string contenu;
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_fread(f.get(), buf, sizeof buf)) > 0) contenu.append(buf, static_cast<size_t>(n));
  if (n < 0) throw ErreurArchive("membre « " + nom + " » illisible");
  if (!utf8_valide(contenu)) throw ErreurArchive("membre « " + nom + " » mal encodé (UTF-8 attendu)");
  return contenu;
}

// The names of the workbook's sheets, as its sheet elements write them, in order.
std::vector<std::string> noms_feuilles(std::string_view wb) {
  std::vector<std::string> noms;
  for (size_t pos = wb.find("<sheet"); pos != npos; pos = wb.find("<sheet", pos + 1)) {
    const size_t p = pos + 6;
    if (p >= wb.size() || !std::isspace(static_cast<unsigned char>(wb[p]))) continue;
    const size_t gt = wb.find('>', p);
    std::string_view el = wb.substr(p, gt == npos ? npos : gt - p);
    for (size_t a = el.find("name=\""); a != npos; a = el.find("name=\"", a + 1)) {
      if (a > 0 && mot(el[a - 1])) continue;
      const size_t q = el.find('"', a + 6);
      if (q != npos) noms.emplace_back(el.substr(a + 6, q - a - 6));
      break;
    }
  }
  return noms;
}

std::string produire(const std::string& template_path, const PatchesParFeuille& demandes, bool ignorer,
                     const std::set<std::string>& forcer) {
  std::string gabarit = lire_fichier_avec_retries(template_path);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(gabarit.data(), gabarit.size(), 0, &err);
  if (!src) throw ErreurArchive(zip_error_strerror(&err));
  zip_t* z = zip_open_from_source(src, ZIP_CHECKCONS, &err);
  if (!z) {
    std::string m = zip_error_strerror(&err);
    zip_source_free(src);
    zip_error_fini(&err);
    throw ErreurArchive(m);
  }
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> garde_src(src, zip_source_free);
  std::unique_ptr<zip_t, void (*)(zip_t*)> garde_z(z, zip_discard);

  std::map<std::string, std::string> xml_par_chemin;
  std::string workbook = lire_membre(z, "xl/workbook.xml");
  std::string rels;
  bool rels_lu = false;
  for (const auto& [feuille, cellules] : demandes) {
    if (!rels_lu) {
      zip_int64_t idx = zip_name_locate(z, "xl/_rels/workbook.xml.rels", 0);
      if (idx >= 0) rels = lire_membre(z, "xl/_rels/workbook.xml.rels");
      rels_lu = true;
    }
    std::string chemin;
    try {
      chemin = resoudre_chemin_feuille(workbook, rels, feuille);
    } catch (const ErreurFeuilleIntrouvable&) {
      if (ignorer) continue;
      throw;
    }
    auto it = xml_par_chemin.find(chemin);
    std::string texte = it != xml_par_chemin.end() && !it->second.empty() ? it->second : lire_membre(z, chemin);
    xml_par_chemin[chemin] = patcher_feuille(texte, cellules, forcer);
  }
  if (!xml_par_chemin.empty()) {
    // The template's cached formula results describe the template, not the filled copy: every
    // sheet's formulas get their value from the copy (a sheet whose values were already right,
    // and every other member, keeps its bytes).
    for (const auto& nom : noms_feuilles(workbook)) {
      std::string chemin;
      try {
        chemin = resoudre_chemin_feuille(workbook, rels, nom);
      } catch (const ErreurFeuilleIntrouvable&) {
        continue;
      }
      auto it = xml_par_chemin.find(chemin);
      if (it == xml_par_chemin.end() && zip_name_locate(z, chemin.c_str(), 0) < 0) continue;
      const std::string texte = it != xml_par_chemin.end() ? it->second : lire_membre(z, chemin);
      std::string recalcule = recalculer_formules(texte);
      if (it != xml_par_chemin.end()) it->second = std::move(recalcule);
      else if (recalcule != texte) xml_par_chemin.emplace(chemin, std::move(recalcule));
    }
    xml_par_chemin["xl/workbook.xml"] = forcer_recalcul_a_l_ouverture(workbook);
  }

  // Only the patched members are replaced: libzip copies every other entry's compressed data as it
  // stands, in the central directory's order.
  for (const auto& [chemin, texte] : xml_par_chemin) {
    zip_int64_t idx = zip_name_locate(z, chemin.c_str(), 0);
    if (idx < 0) throw ErreurArchive("membre « " + chemin + " » absent");
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st);
    zip_uint8_t os;
    zip_uint32_t attributs;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, &os, &attributs);
    void* copie = std::malloc(texte.size() ? texte.size() : 1);
    std::memcpy(copie, texte.data(), texte.size());
    zip_source_t* s = zip_source_buffer(z, copie, texte.size(), 1);
    if (!s) {
      std::free(copie);
      throw ErreurArchive(message_zip(z));
    }
    if (zip_file_replace(z, static_cast<zip_uint64_t>(idx), s, 0) < 0) {
      zip_source_free(s);
      throw ErreurArchive(message_zip(z));
    }
    zip_int32_t methode = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), methode, 0);
    if (st.valid & ZIP_STAT_MTIME) zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), st.mtime, 0);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, os, attributs);
  }
  if (xml_par_chemin.empty()) return gabarit;  // nothing written: the template's own bytes

  garde_z.release();
  if (zip_close(z) < 0) {
    std::string m = message_zip(z);
    zip_discard(z);
    throw ErreurArchive(m);
  }
  if (zip_source_open(src) < 0) throw ErreurArchive("relecture du classeur produit");
  std::string sortie;
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_source_read(src, buf, sizeof buf)) > 0) sortie.append(buf, static_cast<size_t>(n));
  zip_source_close(src);
  if (n < 0) throw ErreurArchive("relecture du classeur produit");
  return sortie;
}

// The archive of a template's bytes, discarded when it goes.
struct Archive {
  std::string octets;
  zip_source_t* src = nullptr;
  zip_t* z = nullptr;
  explicit Archive(std::string b) : octets(std::move(b)) {
    zip_error_t err;
    zip_error_init(&err);
    src = zip_source_buffer_create(octets.data(), octets.size(), 0, &err);
    if (src) z = zip_open_from_source(src, ZIP_CHECKCONS, &err);
    if (!z) {
      std::string m = zip_error_strerror(&err);
      if (src) zip_source_free(src);
      zip_error_fini(&err);
      throw ErreurArchive(m);
    }
  }
  ~Archive() { zip_discard(z); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
};

}  // namespace

std::string lire_feuille_gabarit(const std::string& template_path, std::string_view nom_feuille) {
  try {
    Archive a(lire_fichier_avec_retries(template_path));
    std::string workbook = lire_membre(a.z, "xl/workbook.xml");
    std::string rels;
    if (zip_name_locate(a.z, "xl/_rels/workbook.xml.rels", 0) >= 0) rels = lire_membre(a.z, "xl/_rels/workbook.xml.rels");
    return lire_membre(a.z, resoudre_chemin_feuille(workbook, rels, nom_feuille));
  } catch (const ErreurArchive& e) {
    throw ErreurGabarit(std::string("Le gabarit n'est pas un classeur valide : ") + e.what());
  }
}

std::vector<std::string> cellules_avec_valeur(std::string_view x, int ligne1, int ligne2, int col1, int col2) {
  std::vector<std::string> r;
  for (size_t pos = 0; (pos = x.find("<c ", pos)) != npos; ++pos) {
    size_t gt = x.find('>', pos);
    if (gt == npos) break;
    std::string_view attributs = x.substr(pos, gt - pos);
    size_t ar = attributs.find(" r=\"");
    if (ar == npos) continue;
    size_t fin_ref = attributs.find('"', ar + 4);
    std::string_view ref = attributs.substr(ar + 4, fin_ref - ar - 4);
    int col = 0, ligne = 0;
    if (!lire_reference(ref, col, ligne) || ligne < ligne1 || ligne > ligne2 || col < col1 || col > col2) continue;
    if (x[gt - 1] == '/') continue;  // <c .../>: no value
    size_t e = x.find("</c>", gt);
    if (e == npos) break;
    std::string_view contenu = x.substr(gt + 1, e - gt - 1);
    if (contenu.find("<f") != npos) continue;
    std::string type;
    if (size_t at = attributs.find(" t=\""); at != npos) type = std::string(attributs.substr(at + 4, attributs.find('"', at + 4) - at - 4));
    auto texte_de = [&](std::string_view balise) -> std::string_view {
      size_t d = contenu.find("<" + std::string(balise));
      if (d == npos) return {};
      d = contenu.find('>', d);
      if (d == npos || contenu[d - 1] == '/') return {};
      size_t f = contenu.find("</" + std::string(balise) + ">", d);
      return f == npos ? std::string_view{} : contenu.substr(d + 1, f - d - 1);
    };
    bool valeur = false;
    if (type == "inlineStr") {
      valeur = !texte_de("t").empty();
    } else {
      std::string_view v = texte_de("v");
      if (type == "s" || type == "str" || type == "e") {
        valeur = !v.empty();
      } else if (!v.empty()) {
        double d = 0;
        auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        valeur = ec != std::errc() || fin != v.data() + v.size() || d != 0;
      }
    }
    if (valeur) r.emplace_back(ref);
  }
  return r;
}

ResultatClasseur generer_classeur_patche(const std::string& template_path, const PatchesParFeuille& patches_par_feuille,
                                         bool ignorer_feuilles_manquantes, const std::set<std::string>& forcer_refs) {
  ResultatClasseur r;
  try {
    r.classeur = produire(template_path, patches_par_feuille, ignorer_feuilles_manquantes, forcer_refs);
    r.ok = true;
  } catch (const ErreurGabarit& e) {
    r.message = e.what();
  } catch (const ErreurAccesGabarit& e) {
    r.acces_refuse = true;
    r.message = "Le gabarit est momentanément verrouillé : " + template_path;
  } catch (const std::system_error& e) {
    r.message = "Gabarit introuvable ou illisible : " + template_path + " (" + e.code().message() + ")";
  } catch (const ErreurArchive& e) {
    r.message = std::string("Le gabarit n'est pas un classeur valide : ") + e.what();
  }
  if (!r.ok) r.classeur.clear();
  return r;
}

}  // namespace sorvane::excel
