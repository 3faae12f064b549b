#include "app/excel/classeur.hpp"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sorvane::excel {

namespace {
// Reads one UTF-8 character at s[i]: its length (0 for an invalid or overlong sequence) and value.
size_t lire_caractere(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : (c & (0x7F >> n));
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static const char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= MIN[n] ? n : 0;
}

bool permis_xml(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}
}  // namespace

std::string texte_xml_permis(std::string_view s) {
  // Most text is already clean: it is copied as it stands, or from the first character to drop.
  size_t i = 0;
  for (char32_t cp = 0; i < s.size();) {
    size_t n = lire_caractere(s, i, cp);
    if (n == 0 || !permis_xml(cp)) break;
    i += n;
  }
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  while (i < s.size()) {
    char32_t cp = 0;
    size_t n = lire_caractere(s, i, cp);
    if (n == 0) { ++i; continue; }
    if (permis_xml(cp)) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

int colonne_depuis_lettres(std::string_view lettres) {
  if (lettres.empty() || lettres.size() > 3) return 0;
  int n = 0;
  for (char c : lettres) {
    if (c < 'A' || c > 'Z') return 0;
    n = n * 26 + (c - 'A' + 1);
  }
  return n;
}

std::string lettres_colonne(int col) {
  std::string s;
  while (col > 0) {
    int r = (col - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + r));
    col = (col - 1) / 26;
  }
  return s;
}

std::string Plage::texte() const {
  std::string a = lettres_colonne(col1) + std::to_string(ligne1);
  if (ligne1 == ligne2 && col1 == col2) return a;
  return a + ":" + lettres_colonne(col2) + std::to_string(ligne2);
}

Plage Plage::lire(std::string_view t) {
  auto ref = [&](std::string_view r, int& l, int& c) {
    size_t i = 0;
    while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z') ++i;
    c = colonne_depuis_lettres(r.substr(0, i));
    std::string_view chiffres = r.substr(i);
    if (!c || chiffres.empty() || chiffres.size() > 7 || chiffres.find_first_not_of("0123456789") != std::string_view::npos)
      throw std::invalid_argument("Référence de cellule invalide : " + std::string(t));
    l = std::stoi(std::string(chiffres));
    if (l < 1) throw std::invalid_argument("Référence de cellule invalide : " + std::string(t));
  };
  Plage p;
  size_t deux_points = t.find(':');
  ref(t.substr(0, deux_points), p.ligne1, p.col1);
  if (deux_points == std::string_view::npos) {
    p.ligne2 = p.ligne1;
    p.col2 = p.col1;
  } else {
    ref(t.substr(deux_points + 1), p.ligne2, p.col2);
  }
  return p;
}

// ---- Sheet ---------------------------------------------------------------------------------------

Cellule& Feuille::cellule(int ligne, int col) {
  if (ligne < 1 || col < 1) throw std::out_of_range("Cellule hors de la feuille");
  if (static_cast<size_t>(ligne) > lignes_.size()) lignes_.resize(static_cast<size_t>(ligne));
  auto& l = lignes_[static_cast<size_t>(ligne - 1)];
  if (static_cast<size_t>(col) > l.size()) l.resize(static_cast<size_t>(col));
  return l[static_cast<size_t>(col - 1)];
}

const Cellule* Feuille::trouver(int ligne, int col) const {
  if (ligne < 1 || col < 1 || static_cast<size_t>(ligne) > lignes_.size()) return nullptr;
  const auto& l = lignes_[static_cast<size_t>(ligne - 1)];
  if (static_cast<size_t>(col) > l.size()) return nullptr;
  return &l[static_cast<size_t>(col - 1)];
}

void Feuille::ecrire(int ligne, int col, Valeur valeur) { cellule(ligne, col).valeur = std::move(valeur); }

void Feuille::ecrire(int ligne, int col, Valeur valeur, const Format& format) {
  auto& c = cellule(ligne, col);
  c.valeur = std::move(valeur);
  c.format = classeur_->indice_format(format);
}

void Feuille::definir_format(int ligne, int col, const Format& format) {
  cellule(ligne, col).format = classeur_->indice_format(format);
}

const Format& Feuille::format(int ligne, int col) const {
  const Cellule* c = trouver(ligne, col);
  return classeur_->format(c ? c->format : 0);
}

int Feuille::derniere_ligne() const {
  for (size_t r = lignes_.size(); r > 0; --r)
    if (!lignes_[r - 1].empty()) return static_cast<int>(r);
  return 0;
}

int Feuille::derniere_colonne() const {
  size_t m = 0;
  for (const auto& l : lignes_) m = std::max(m, l.size());
  return static_cast<int>(m);
}

void Feuille::decaler_lignes(int n) {
  if (n <= 0) return;
  lignes_.insert(lignes_.begin(), static_cast<size_t>(n), std::vector<Cellule>{});
}

const std::vector<Cellule>* Feuille::ligne(int r) const {
  if (r < 1 || static_cast<size_t>(r) > lignes_.size()) return nullptr;
  return &lignes_[static_cast<size_t>(r - 1)];
}

std::vector<Cellule>* Feuille::ligne_modifiable(int r) {
  if (r < 1 || static_cast<size_t>(r) > lignes_.size()) return nullptr;
  return &lignes_[static_cast<size_t>(r - 1)];
}

// ---- Workbook --------------------------------------------------------------------------------------

Classeur::Classeur() { indice_format(Format{}); }

namespace {
size_t longueur_utf8(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

std::string nom_feuille_suite(const std::string& nom, int rang) {
  const std::string suffixe = " (" + std::to_string(rang) + ")";
  std::string base = nom;
  while (!base.empty() && longueur_utf8(base) + suffixe.size() > 31) {
    size_t i = base.size() - 1;  // the last character's first byte
    while (i > 0 && (static_cast<unsigned char>(base[i]) & 0xC0) == 0x80) --i;
    base.erase(i);
  }
  return base + suffixe;
}

Feuille& Classeur::ajouter_feuille(std::string nom) {
  nom = texte_xml_permis(nom);
  if (nom.empty() || longueur_utf8(nom) > 31 || nom.find_first_of(":\\/?*[]") != std::string::npos ||
      nom.front() == '\'' || nom.back() == '\'')
    throw std::invalid_argument("Nom de feuille invalide : « " + nom + " »");
  for (const auto& f : feuilles_)
    if (f.nom() == nom) throw std::invalid_argument("Nom de feuille en double : « " + nom + " »");
  return feuilles_.emplace_back(*this, std::move(nom));
}

uint32_t Classeur::indice_format(const Format& f) {
  std::ostringstream k;
  k << f.police.nom << '\x1f' << f.police.taille << '\x1f' << f.police.gras << f.police.italique << '\x1f'
    << f.police.couleur << '\x1f' << f.remplissage << '\x1f' << static_cast<int>(f.align_h)
    << static_cast<int>(f.align_v) << f.retour_ligne << '\x1f' << f.format_nombre << '\x1f'
    << static_cast<int>(f.bordure) << f.couleur_bordure;
  auto [it, nouveau] = index_formats_.emplace(k.str(), static_cast<uint32_t>(formats_.size()));
  if (nouveau) formats_.push_back(f);
  return it->second;
}

namespace {

lxw_color_t couleur_lxw(const std::string& rrggbb) {
  return static_cast<lxw_color_t>(std::stoul(rrggbb, nullptr, 16) & 0xFFFFFF);
}

void verifier(lxw_error e, const std::string& quoi) {
  if (e != LXW_NO_ERROR) throw std::runtime_error("Écriture du classeur impossible (" + quoi + ") : " + lxw_strerror(e));
}

lxw_format* format_lxw(lxw_workbook* wb, const Format& f, const std::string* format_nombre = nullptr) {
  lxw_format* x = workbook_add_format(wb);
  if (!f.police.nom.empty()) format_set_font_name(x, f.police.nom.c_str());
  if (f.police.taille > 0) format_set_font_size(x, f.police.taille);
  if (f.police.gras) format_set_bold(x);
  if (f.police.italique) format_set_italic(x);
  if (!f.police.couleur.empty()) format_set_font_color(x, couleur_lxw(f.police.couleur));
  if (!f.remplissage.empty()) {
    format_set_pattern(x, LXW_PATTERN_SOLID);
    format_set_fg_color(x, couleur_lxw(f.remplissage));
    format_set_bg_color(x, couleur_lxw(f.remplissage));
  }
  switch (f.align_h) {
    case AlignH::gauche: format_set_align(x, LXW_ALIGN_LEFT); break;
    case AlignH::centre: format_set_align(x, LXW_ALIGN_CENTER); break;
    case AlignH::droite: format_set_align(x, LXW_ALIGN_RIGHT); break;
    default: break;
  }
  switch (f.align_v) {
    case AlignV::haut: format_set_align(x, LXW_ALIGN_VERTICAL_TOP); break;
    case AlignV::centre: format_set_align(x, LXW_ALIGN_VERTICAL_CENTER); break;
    case AlignV::bas: format_set_align(x, LXW_ALIGN_VERTICAL_BOTTOM); break;
    default: break;
  }
  if (f.retour_ligne) format_set_text_wrap(x);
  const std::string& nf = format_nombre ? *format_nombre : f.format_nombre;
  if (nf != "General") format_set_num_format(x, nf.c_str());
  if (f.bordure != StyleTrait::aucun) {
    format_set_border(x, f.bordure == StyleTrait::fin ? LXW_BORDER_THIN
                         : f.bordure == StyleTrait::moyen ? LXW_BORDER_MEDIUM
                                                          : LXW_BORDER_THICK);
    if (!f.couleur_bordure.empty()) format_set_border_color(x, couleur_lxw(f.couleur_bordure));
  }
  return x;
}

// Writes one value; `fmt_date` gives the format of a date cell, asked only for a date; `fini`
// refuses a number that is NaN or infinite (by throwing).
template <class FormatDate, class Fini>
lxw_error ecrire_valeur(lxw_worksheet* ws, lxw_row_t lr, lxw_col_t lc, const Valeur& v, lxw_format* fmt,
                        FormatDate&& fmt_date, Fini&& fini) {
  if (std::holds_alternative<std::monostate>(v)) return worksheet_write_blank(ws, lr, lc, fmt);
  if (auto* s = std::get_if<std::string>(&v)) {
    const std::string texte = texte_xml_permis(*s);
    return texte.empty() ? worksheet_write_blank(ws, lr, lc, fmt) : worksheet_write_string(ws, lr, lc, texte.c_str(), fmt);
  }
  if (auto* d = std::get_if<double>(&v)) {
    fini(*d);
    return worksheet_write_number(ws, lr, lc, *d, fmt);
  }
  if (auto* i = std::get_if<long long>(&v)) return worksheet_write_number(ws, lr, lc, static_cast<double>(*i), fmt);
  if (auto* b = std::get_if<bool>(&v)) return worksheet_write_boolean(ws, lr, lc, *b, fmt);
  if (auto* j = std::get_if<std::chrono::year_month_day>(&v)) {
    lxw_datetime dt{static_cast<int>(j->year()), static_cast<int>(static_cast<unsigned>(j->month())),
                    static_cast<int>(static_cast<unsigned>(j->day())), 0, 0, 0};
    return worksheet_write_datetime(ws, lr, lc, &dt, fmt_date());
  }
  const auto& fo = std::get<Formule>(v);
  const std::string texte = texte_xml_permis(fo.texte);
  if (!fo.resultat) return worksheet_write_formula(ws, lr, lc, texte.c_str(), fmt);
  fini(*fo.resultat);
  return worksheet_write_formula_num(ws, lr, lc, texte.c_str(), fmt, *fo.resultat);
}

class FichierTemporaire {
 public:
  FichierTemporaire() {
    std::string modele = (std::filesystem::temp_directory_path() / "sorvane_classeur_XXXXXX").string();
    std::vector<char> buf(modele.begin(), modele.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("Écriture du classeur impossible : fichier temporaire indisponible");
    ::close(fd);
    chemin_ = buf.data();
  }
  ~FichierTemporaire() {
    std::error_code ec;
    std::filesystem::remove(chemin_, ec);
  }
  const std::string& chemin() const { return chemin_; }

 private:
  std::string chemin_;
};

}  // namespace

struct EcrivainClasseur::Etat {
  const Classeur& classeur;
  lxw_workbook* wb = nullptr;
  std::string dossier_tmp;
  std::vector<lxw_format*> formats, formats_date;
  // The open sheet.
  const Feuille* f = nullptr;
  lxw_worksheet* ws = nullptr;
  std::string ou;
  std::map<int, std::vector<const Plage*>> fusions_par_ligne;
  int nl = 0;  // rows written
  int lignes_max = LIGNES_MAX_FEUILLE;

  explicit Etat(const Classeur& c) : classeur(c) {}

  void agrandir(uint32_t i) {
    if (i >= formats.size()) {
      formats.resize(classeur.nombre_formats(), nullptr);
      formats_date.resize(classeur.nombre_formats(), nullptr);
    }
  }
  lxw_format* fmt(uint32_t i) {
    if (i == 0) return nullptr;
    agrandir(i);
    if (!formats[i]) formats[i] = format_lxw(wb, classeur.format(i));
    return formats[i];
  }
  // A date shown through the general format would read as a bare serial number.
  lxw_format* fmt_date(uint32_t i) {
    static const std::string format_date = FORMAT_DATE;
    if (classeur.format(i).format_nombre != "General") return fmt(i);
    agrandir(i);
    if (!formats_date[i]) formats_date[i] = format_lxw(wb, classeur.format(i), &format_date);
    return formats_date[i];
  }

  // Row r is preceded by its height and the merged ranges that start on it (a merge blanks its
  // cells: the first cell's value is written after it).
  void preparer_ligne(int r) {
    if (auto h = f->hauteurs.find(r); h != f->hauteurs.end())
      verifier(worksheet_set_row(ws, static_cast<lxw_row_t>(r - 1), h->second, nullptr), ou);
    if (auto fu = fusions_par_ligne.find(r); fu != fusions_par_ligne.end())
      for (const Plage* p : fu->second) {
        const Cellule* c = f->trouver(p->ligne1, p->col1);
        fusionner(*p, c ? c->format : 0);
      }
  }
  void fusionner(const Plage& p, uint32_t format) {
    verifier(worksheet_merge_range(ws, static_cast<lxw_row_t>(p.ligne1 - 1), static_cast<lxw_col_t>(p.col1 - 1),
                                   static_cast<lxw_row_t>(p.ligne2 - 1), static_cast<lxw_col_t>(p.col2 - 1), "",
                                   fmt(format)),
             ou + ", fusion " + p.texte());
  }
  void ecrire_cellules(int r, const std::vector<Cellule>& ligne) {
    for (size_t k = 0; k < ligne.size(); ++k) {
      const Cellule& c = ligne[k];
      if (std::holds_alternative<std::monostate>(c.valeur) && c.format == 0) continue;
      // The writer prints NaN and infinities as words that no spreadsheet reads back as numbers.
      auto fini = [&](double v) {
        if (!std::isfinite(v))
          throw std::runtime_error("Écriture du classeur impossible (" + ou + ", cellule " +
                                   lettres_colonne(static_cast<int>(k) + 1) + std::to_string(r) +
                                   ") : valeur numérique invalide (NaN ou infini).");
      };
      lxw_error e = ecrire_valeur(ws, static_cast<lxw_row_t>(r - 1), static_cast<lxw_col_t>(k), c.valeur, fmt(c.format),
                                  [&] { return fmt_date(c.format); }, fini);
      verifier(e, ou + ", cellule " + lettres_colonne(static_cast<int>(k) + 1) + std::to_string(r));
    }
  }
};

EcrivainClasseur::EcrivainClasseur(const Classeur& wb, const std::string& chemin, bool flux, int lignes_max)
    : etat_(std::make_unique<Etat>(wb)) {
  etat_->lignes_max = std::clamp(lignes_max, 1, LIGNES_MAX_FEUILLE);
  lxw_workbook_options options{};
  options.constant_memory = flux ? LXW_TRUE : LXW_FALSE;
  etat_->dossier_tmp = std::filesystem::temp_directory_path().string();
  options.tmpdir = etat_->dossier_tmp.data();
  etat_->wb = workbook_new_opt(chemin.c_str(), &options);
  if (!etat_->wb) throw std::runtime_error("Écriture du classeur impossible : création refusée");
}

EcrivainClasseur::~EcrivainClasseur() {
  if (etat_->wb) workbook_close(etat_->wb);
}

void EcrivainClasseur::ecrire_feuille(const Feuille& f) {
  ouvrir_feuille(f);
  fermer_feuille();
}

void EcrivainClasseur::ouvrir_feuille(const Feuille& f) {
  Etat& e = *etat_;
  if (!e.wb) throw std::runtime_error("Écriture du classeur impossible : classeur déjà fermé");
  if (e.f) fermer_feuille();
  e.ws = workbook_add_worksheet(e.wb, f.nom().c_str());
  if (!e.ws) throw std::runtime_error("Écriture du classeur impossible : feuille « " + f.nom() + " » refusée");
  e.f = &f;
  e.ou = "feuille « " + f.nom() + " »";
  for (const auto& [c, l] : f.largeurs)
    verifier(worksheet_set_column(e.ws, static_cast<lxw_col_t>(c - 1), static_cast<lxw_col_t>(c - 1), l, nullptr), e.ou);
  e.fusions_par_ligne.clear();
  for (const auto& p : f.fusions) e.fusions_par_ligne[p.ligne1].push_back(&p);
  e.nl = f.derniere_ligne();
  for (int r = 1; r <= e.nl; ++r) {
    e.preparer_ligne(r);
    e.ecrire_cellules(r, *f.ligne(r));
  }
}

int EcrivainClasseur::ligne_suivante() const { return etat_->nl + 1; }

int EcrivainClasseur::lignes_restantes() const { return etat_->lignes_max - etat_->nl; }

void EcrivainClasseur::ajouter_ligne(const std::vector<Cellule>& cellules, int fusion_jusqua) {
  Etat& e = *etat_;
  if (!e.f) throw std::runtime_error("Écriture du classeur impossible : aucune feuille ouverte");
  if (e.nl >= e.lignes_max)
    throw std::runtime_error("Écriture du classeur impossible : " + e.ou + " pleine (" + std::to_string(e.lignes_max) +
                             " lignes)");
  const int r = ++e.nl;
  e.preparer_ligne(r);
  if (fusion_jusqua > 1) e.fusionner(Plage{r, 1, r, fusion_jusqua}, cellules.empty() ? 0 : cellules[0].format);
  e.ecrire_cellules(r, cellules);
}

void EcrivainClasseur::fermer_feuille() {
  Etat& e = *etat_;
  if (!e.f) return;
  const Feuille& f = *e.f;
  lxw_worksheet* ws = e.ws;
  const std::string& ou = e.ou;
  const int nl = e.nl;
  for (const auto& [r, h] : f.hauteurs)
    if (r > nl) verifier(worksheet_set_row(ws, static_cast<lxw_row_t>(r - 1), h, nullptr), ou);
  for (const auto& [r, ps] : e.fusions_par_ligne)
    if (r > nl) e.preparer_ligne(r);
    if (f.volet_fige)
      worksheet_freeze_panes(ws, static_cast<lxw_row_t>(f.volet_fige->first - 1),
                             static_cast<lxw_col_t>(f.volet_fige->second - 1));
    const Impression& imp = f.impression;
    if (imp.paysage) {
      if (*imp.paysage) worksheet_set_landscape(ws);
      else worksheet_set_portrait(ws);
    }
    if (imp.papier) worksheet_set_paper(ws, static_cast<uint8_t>(imp.papier));
    if (imp.ajuster_a_la_page)
      worksheet_fit_to_pages(ws, static_cast<uint16_t>(imp.pages_en_largeur), static_cast<uint16_t>(imp.pages_en_hauteur));
    if (imp.marge_gauche || imp.marge_droite || imp.marge_haut || imp.marge_bas)
      worksheet_set_margins(ws, imp.marge_gauche.value_or(-1), imp.marge_droite.value_or(-1),
                            imp.marge_haut.value_or(-1), imp.marge_bas.value_or(-1));
    if (!imp.pied.empty())
      verifier(worksheet_set_footer(ws, texte_xml_permis(imp.pied).c_str()), ou + ", pied de page");
    if (imp.lignes_titres)
      verifier(worksheet_repeat_rows(ws, static_cast<lxw_row_t>(imp.lignes_titres->first - 1),
                                     static_cast<lxw_row_t>(imp.lignes_titres->second - 1)),
               ou + ", lignes à répéter");
    if (!imp.grille_ecran) worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    for (const auto& im : f.images) {
      lxw_image_options o{};
      o.x_scale = im.echelle_x;
      o.y_scale = im.echelle_y;
      verifier(worksheet_insert_image_buffer_opt(ws, static_cast<lxw_row_t>(im.ligne - 1), static_cast<lxw_col_t>(im.col - 1),
                                                 reinterpret_cast<const unsigned char*>(im.octets.data()),
                                                 im.octets.size(), &o),
               ou + ", image");
    }
  e.f = nullptr;
  e.ws = nullptr;
}

void EcrivainClasseur::fermer() {
  if (!etat_->wb) return;
  fermer_feuille();
  lxw_workbook* wb = etat_->wb;
  etat_->wb = nullptr;
  verifier(workbook_close(wb), "enregistrement");
}

std::string Classeur::enregistrer() const {
  FichierTemporaire tmp;
  {
    // Streaming mode (rows flushed as they are written, strings inline) spares the writer a tree of
    // every cell; it needs each row complete when the next one starts, which a merge over several
    // rows would break.
    bool flux = true;
    for (const auto& f : feuilles_)
      for (const auto& p : f.fusions) flux &= p.ligne1 == p.ligne2;
    EcrivainClasseur ecrivain(*this, tmp.chemin(), flux);
    for (const auto& f : feuilles_) ecrivain.ecrire_feuille(f);
    ecrivain.fermer();
  }
  std::ifstream in(tmp.chemin(), std::ios::binary);
  if (!in) throw std::runtime_error("Écriture du classeur impossible : relecture du fichier");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- Streamed sheet ------------------------------------------------------------------------------

struct FeuilleEnFlux::Etat {
  lxw_workbook* wb = nullptr;
  lxw_worksheet* ws = nullptr;
  lxw_format* nombres = nullptr;
  lxw_format* dates = nullptr;
  lxw_row_t ligne = 0;
  std::string dossier_tmp;
  std::string nom;
  int rang = 1;
  std::vector<Valeur> premiere;  // the headings, written again at the top of each continuation
};

FeuilleEnFlux::FeuilleEnFlux(const std::string& chemin, const std::string& nom_feuille, const std::string& format_nombres)
    : etat_(std::make_unique<Etat>()) {
  etat_->dossier_tmp = std::filesystem::temp_directory_path().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = etat_->dossier_tmp.data();
  etat_->wb = workbook_new_opt(chemin.c_str(), &options);
  if (!etat_->wb) throw std::runtime_error("Écriture du classeur impossible : création refusée");
  etat_->nom = texte_xml_permis(nom_feuille);
  etat_->ws = workbook_add_worksheet(etat_->wb, etat_->nom.c_str());
  if (!etat_->ws) {
    workbook_close(etat_->wb);
    etat_->wb = nullptr;
    throw std::runtime_error("Écriture du classeur impossible : feuille « " + nom_feuille + " » refusée");
  }
  etat_->dates = workbook_add_format(etat_->wb);
  format_set_num_format(etat_->dates, FORMAT_DATE);
  if (format_nombres != "General") {
    etat_->nombres = workbook_add_format(etat_->wb);
    format_set_num_format(etat_->nombres, format_nombres.c_str());
  }
}

FeuilleEnFlux::~FeuilleEnFlux() {
  if (etat_->wb) workbook_close(etat_->wb);
}

void FeuilleEnFlux::ecrire_ligne(const std::vector<Valeur>& valeurs) {
  if (!etat_->wb) throw std::runtime_error("Écriture du classeur impossible : classeur déjà fermé");
  if (etat_->ligne == 0 && etat_->rang == 1) etat_->premiere = valeurs;
  if (etat_->ligne == static_cast<lxw_row_t>(LIGNES_MAX_FEUILLE)) {
    const std::string nom = nom_feuille_suite(etat_->nom, ++etat_->rang);
    etat_->ws = workbook_add_worksheet(etat_->wb, nom.c_str());
    if (!etat_->ws) throw std::runtime_error("Écriture du classeur impossible : feuille « " + nom + " » refusée");
    etat_->ligne = 0;
    ecrire_ligne(etat_->premiere);
  }
  const lxw_row_t r = etat_->ligne++;
  for (size_t k = 0; k < valeurs.size(); ++k) {
    const Valeur& v = valeurs[k];
    if (std::holds_alternative<std::monostate>(v)) continue;
    const bool nombre = std::holds_alternative<double>(v);
    const std::string cellule = lettres_colonne(static_cast<int>(k) + 1) + std::to_string(r + 1);
    lxw_error e = ecrire_valeur(
        etat_->ws, r, static_cast<lxw_col_t>(k), v, nombre ? etat_->nombres : nullptr, [&] { return etat_->dates; },
        [&](double x) {
          if (!std::isfinite(x))
            throw std::runtime_error("Écriture du classeur impossible (cellule " + cellule +
                                     ") : valeur numérique invalide (NaN ou infini).");
        });
    verifier(e, "cellule " + cellule);
  }
}

void FeuilleEnFlux::fermer() {
  if (!etat_->wb) return;
  lxw_workbook* wb = etat_->wb;
  etat_->wb = nullptr;
  verifier(workbook_close(wb), "enregistrement");
}

}  // namespace sorvane::excel
