/*
 * Lays out, splits and draws tables made of rows of cells and a list of style commands. The rows,
 * requested widths and commands sit in one DonneesTableau that the fragments of a table share; a
 * Tableau adds the range of rows it shows and, where a row was cut, the cells and height of its
 * piece. preparer turns the commands, widths and heights into arrays for one available width, and
 * envelopper, scinder and dessiner call it first because the rest reads those arrays. Splitting
 * makes new fragments over the same data, so row numbers keep their meaning in each of them.
 */
#include "app/pdf/moteur.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "app/pdf/moteur_interne.hpp"

namespace sorvane::pdf {

// ---- Tables -------------------------------------------------------------------------------------

namespace {

// The kind decides when a command acts: style while rows are measured and drawn, the three
// backgrounds before the cell contents, trait after them.
enum class Genre : uint8_t { fond, fond_lignes, fond_colonnes, style, trait };

// What a style command sets in a cell, found once when the table is resolved (a long table looks
// its commands up for every row).
enum class Propriete : uint8_t { couleur, police, taille, interligne, align, valign, pg, pd, ph, pb, aucune };

// A command with its range worked out for the table's present size. It borrows from cmds through
// src, so it must be rebuilt whenever that vector changes.
struct CommandeResolue {
  Genre genre;
  // Both ends are included, and resoudre keeps them inside the table, so they index columns and
  // rows without another check.
  int c0, r0, c1, r1;
  const Commande* src;
  Propriete propriete = Propriete::aucune;
  char lettre = 0;  // ALIGN: 'L', 'R' or 'C'; VALIGN: its first letter
};

// resoudre accepts the same ten names as style commands. A name added there and not here would
// resolve to aucune, which styles_ligne ignores without an error.
Propriete propriete_style(const std::string& op) {
  static const std::pair<const char*, Propriete> noms[] = {
      {"TEXTCOLOR", Propriete::couleur},   {"FONTNAME", Propriete::police},     {"FONTSIZE", Propriete::taille},
      {"LEADING", Propriete::interligne},  {"ALIGN", Propriete::align},         {"VALIGN", Propriete::valign},
      {"LEFTPADDING", Propriete::pg},      {"RIGHTPADDING", Propriete::pd},     {"TOPPADDING", Propriete::ph},
      {"BOTTOMPADDING", Propriete::pb}};
  for (const auto& [nom, p] : noms)
    if (op == nom) return p;
  return Propriete::aucune;
}

struct StyleCellule {
  // Borrowed, either from POLICE_DEFAUT or from the string held in a command, so a StyleCellule
  // must not outlive the command list.
  const std::string* police;
  double taille = 10, interligne = 12;
  Couleur couleur = NOIR;
  char align = 'L';
  char valign = 'B';
  double pg = 6, pd = 6, ph = 3, pb = 3;
};

// Needs static storage, because styles_ligne stores its address in the cells' styles.
const std::string POLICE_DEFAUT = "Helvetica";

}  // namespace

// Held by shared_ptr from each fragment: a change made through one fragment is seen by the others,
// and a layout computed for one serves them all while the width stays the same.
struct DonneesTableau {
  std::vector<std::vector<Cellule>> lignes;
  size_t ncol = 0;
  // May be shorter than ncol. The columns without an entry are sized automatically.
  std::vector<LargeurColonne> argW;
  // The number of rows at the top to repeat. Its readers clamp it between zero and the row count,
  // so a negative value means none.
  int repeat = 0;
  // Order matters: where two commands set the same property of a cell, the later one wins.
  std::vector<Commande> cmds;

  // Layout, computed for one available width.
  double largeur_dispo = -1;
  // Widths of the ncol columns. Their sum may be less or more than largeur_dispo.
  std::vector<double> col;
  std::vector<double> haut;
  // It holds one entry more than there are rows. Heights 18 and 30 give 0, 18, 48, so the height
  // of rows a to b-1 is cumul[b] - cumul[a].
  std::vector<double> cumul;  // cumul[i]: height of rows 0..i-1
  std::vector<CommandeResolue> res;
  std::vector<uint32_t> globales;                  // commands over many rows
  std::vector<std::vector<uint32_t>> par_ligne;    // commands over a few rows, by row

  // Checks each command, turns its range into plain indices and files it under the rows it
  // touches. Commands left with an empty range are dropped, so indices in res follow the order of
  // cmds but need not equal positions in it.
  void resoudre() {
    res.clear();
    globales.clear();
    par_ligne.assign(lignes.size(), {});
    const int nr = static_cast<int>(lignes.size()), nc = static_cast<int>(ncol);
    for (const auto& c : cmds) {
      Genre g;
      const std::string& op = c.op;
      if (op == "BACKGROUND") g = Genre::fond;
      else if (op == "ROWBACKGROUNDS") g = Genre::fond_lignes;
      else if (op == "COLBACKGROUNDS") g = Genre::fond_colonnes;
      else if (op == "TEXTCOLOR" || op == "FONTNAME" || op == "FONTSIZE" || op == "LEADING" || op == "ALIGN" ||
               op == "VALIGN" || op == "LEFTPADDING" || op == "RIGHTPADDING" || op == "TOPPADDING" ||
               op == "BOTTOMPADDING")
        g = Genre::style;
      else if (op == "GRID" || op == "BOX" || op == "OUTLINE" || op == "INNERGRID" || op == "LINEABOVE" ||
               op == "LINEBELOW" || op == "LINEBEFORE" || op == "LINEAFTER")
        g = Genre::trait;
      else
        throw std::invalid_argument("Commande de style de tableau inconnue : " + op);
      // Comes before the range test, so a wrong value throws even when the command would cover no
      // cell of this table.
      verifier_valeur(c, g);
      // Negative positions count from the end: with 5 columns, -1 becomes 4.
      int c0 = c.de.col < 0 ? c.de.col + nc : c.de.col, c1 = c.a.col < 0 ? c.a.col + nc : c.a.col;
      int r0 = c.de.ligne < 0 ? c.de.ligne + nr : c.de.ligne, r1 = c.a.ligne < 0 ? c.a.ligne + nr : c.a.ligne;
      c0 = std::max(c0, 0);
      r0 = std::max(r0, 0);
      c1 = std::min(c1, nc - 1);
      r1 = std::min(r1, nr - 1);
      // A range wholly outside the table is ignored rather than refused. With a single row, a
      // command from row 1 to row -1 becomes 1 to 0 and is skipped, so a style written for header
      // and body also suits a table without body.
      if (c0 > c1 || r0 > r1) continue;
      uint32_t idx = static_cast<uint32_t>(res.size());
      CommandeResolue r{g, c0, r0, c1, r1, &c};
      if (g == Genre::style) {
        r.propriete = propriete_style(op);
        if (r.propriete == Propriete::align) {
          const auto& v = std::get<std::string>(c.valeur);
          // verifier_valeur has already limited the words, so what is left for 'C' is CENTER or
          // CENTRE. DECIMAL is laid out exactly as RIGHT.
          r.lettre = (v == "RIGHT" || v == "DECIMAL") ? 'R' : (v == "LEFT" ? 'L' : 'C');
        } else if (r.propriete == Propriete::valign) {
          // The value is known to be TOP, MIDDLE or BOTTOM here, so the string has a first letter
          // and it tells the three apart.
          r.lettre = std::get<std::string>(c.valeur)[0];
        }
      }
      res.push_back(r);
      // Up to eight rows, for instance 3 to 10, the index is copied into each row's list. From
      // nine rows on it is stored once in globales and tested per row, which keeps whole-table
      // commands from filling every list of a long table.
      if (r1 - r0 < 8) {
        for (int r = r0; r <= r1; ++r) par_ligne[r].push_back(idx);
      } else {
        globales.push_back(idx);
      }
    }
  }

  // Guarantees that the variant holds the type its command needs. The later std::get calls in
  // styles_ligne and dessiner rely on it and make no check of their own.
  static void verifier_valeur(const Commande& c, Genre g) {
    bool ok = true;
    const std::string& op = c.op;
    switch (g) {
      case Genre::fond: ok = std::holds_alternative<Couleur>(c.valeur); break;
      case Genre::fond_lignes:
      case Genre::fond_colonnes:
        // An empty list is refused because dessiner picks colours modulo the list's size. An empty
        // entry inside the list is allowed and leaves its row or column unpainted.
        ok = std::holds_alternative<std::vector<std::optional<Couleur>>>(c.valeur) &&
             !std::get<std::vector<std::optional<Couleur>>>(c.valeur).empty();
        break;
      case Genre::trait: ok = std::holds_alternative<Trait>(c.valeur); break;
      case Genre::style:
        if (op == "TEXTCOLOR") ok = std::holds_alternative<Couleur>(c.valeur);
        else if (op == "FONTNAME") {
          ok = std::holds_alternative<std::string>(c.valeur);
          if (ok) decrire_police(std::get<std::string>(c.valeur));
        } else if (op == "ALIGN" || op == "VALIGN") {
          ok = std::holds_alternative<std::string>(c.valeur);
          if (ok) {
            const auto& v = std::get<std::string>(c.valeur);
            ok = op == "ALIGN" ? (v == "LEFT" || v == "RIGHT" || v == "CENTER" || v == "CENTRE" || v == "DECIMAL")
                               : (v == "TOP" || v == "MIDDLE" || v == "BOTTOM");
          }
        } else {
          // What remains here is FONTSIZE, LEADING and the four paddings, all held as a double.
          ok = std::holds_alternative<double>(c.valeur);
        }
        break;
    }
    if (!ok) throw std::invalid_argument("Valeur invalide pour la commande de style " + op);
  }

  // The command indices touching row r, in their order.
  void commandes_ligne(size_t r, std::vector<uint32_t>& out) const {
    // Merges two increasing lists without duplicates between them, since resoudre puts an index in
    // one or the other: globales {0, 3} and a row list {1, 2} give 0, 1, 2, 3. Keeping the command
    // order is what lets the last command win.
    out.clear();
    const auto& loc = par_ligne[r];
    size_t i = 0, j = 0;
    const int ri = static_cast<int>(r);
    while (i < globales.size() || j < loc.size()) {
      if (j >= loc.size() || (i < globales.size() && globales[i] < loc[j])) {
        const auto& c = res[globales[i]];
        // Only the indices from globales need this range test. Those in par_ligne were filed under
        // the row because they touch it.
        if (c.r0 <= ri && ri <= c.r1) out.push_back(globales[i]);
        ++i;
      } else {
        out.push_back(loc[j++]);
      }
    }
  }

  // Starts each of the ncol cells from the defaults and replays the row's style commands over
  // them. st and tmp are the caller's buffers, reused from row to row to spare allocations; their
  // previous contents are discarded.
  void styles_ligne(size_t r, std::vector<StyleCellule>& st, std::vector<uint32_t>& tmp) const {
    st.assign(ncol, StyleCellule{&POLICE_DEFAUT});
    commandes_ligne(r, tmp);
    for (uint32_t idx : tmp) {
      const auto& c = res[idx];
      if (c.genre != Genre::style) continue;
      const auto& v = c.src->valeur;
      for (int k = c.c0; k <= c.c1; ++k) {
        auto& s = st[k];
        switch (c.propriete) {
          case Propriete::couleur: s.couleur = std::get<Couleur>(v); break;
          case Propriete::police: s.police = &std::get<std::string>(v); break;
          case Propriete::taille: s.taille = std::get<double>(v); break;
          case Propriete::interligne: s.interligne = std::get<double>(v); break;
          case Propriete::align: s.align = c.lettre; break;
          case Propriete::valign: s.valign = c.lettre; break;
          case Propriete::pg: s.pg = std::get<double>(v); break;
          case Propriete::pd: s.pd = std::get<double>(v); break;
          case Propriete::ph: s.ph = std::get<double>(v); break;
          case Propriete::pb: s.pb = std::get<double>(v); break;
          case Propriete::aucune: break;
        }
      }
    }
  }

  // Counts separators plus one: an empty text is one line, and a text ending in a newline has an
  // empty last line that takes its full height.
  static size_t nombre_lignes_texte(const std::string& s) { return 1 + std::count(s.begin(), s.end(), '\n'); }

  // Computes the layout for one width and keeps it until another width is asked for or a mutator
  // resets largeur_dispo to -1. The order is fixed: styles are needed to measure text, and column
  // widths to measure the flowables that set row heights.
  void preparer(Canevas& cv, double largeur) {
    if (largeur == largeur_dispo) return;
    largeur_dispo = largeur;
    resoudre();
    const size_t nr = lignes.size();
    // Widths start at zero and only grow for automatic columns, so one that holds nothing but
    // cells without content ends up with no width.
    col.assign(ncol, 0);
    std::vector<bool> automatique(ncol, true), a_flowables(ncol, false);
    for (size_t c = 0; c < ncol && c < argW.size(); ++c) {
      // A width in points is taken as it is; a percentage refers to the available width, so 25 of
      // 400 gives 100.
      if (argW[c].type == LargeurColonne::Type::points) { col[c] = argW[c].valeur; automatique[c] = false; }
      else if (argW[c].type == LargeurColonne::Type::pourcentage) { col[c] = largeur * argW[c].valeur / 100.0; automatique[c] = false; }
    }
    std::vector<StyleCellule> st;
    std::vector<uint32_t> tmp;
    // Measuring the text of all rows is the costly part of the layout, so it is skipped when every
    // column has a requested width.
    if (std::find(automatique.begin(), automatique.end(), true) != automatique.end()) {
      for (size_t r = 0; r < nr; ++r) {
        styles_ligne(r, st, tmp);
        for (size_t c = 0; c < ncol; ++c) {
          // Rows may have fewer cells than the table has columns; the missing ones ask for no
          // width.
          if (!automatique[c] || c >= lignes[r].size()) continue;
          const auto& ct = lignes[r][c].contenu;
          if (auto* s = std::get_if<std::string>(&ct)) {
            double l = 0;
            size_t a = 0;
            while (true) {
              size_t b = s->find('\n', a);
              l = std::max(l, cv.largeur_texte(*st[c].police, st[c].taille,
                                               std::string_view(*s).substr(a, b == std::string::npos ? std::string::npos : b - a)));
              if (b == std::string::npos) break;
              a = b + 1;
            }
            // The widest line plus both side paddings: a line of 50 with the default paddings asks
            // for 62, and the column takes the largest request among its rows.
            col[c] = std::max(col[c], l + st[c].pg + st[c].pd);
          } else if (std::holds_alternative<Story>(ct)) {
            a_flowables[c] = true;
          }
        }
      }
      // Automatic columns holding flowables share what the other columns leave.
      double pris = 0;
      size_t n_flow = 0;
      for (size_t c = 0; c < ncol; ++c) {
        // The text width already found in a column that also holds flowables is not counted as
        // taken, because that column is about to receive a share.
        if (automatique[c] && a_flowables[c]) ++n_flow;
        else pris += col[c];
      }
      // With 500 available and 200 taken, two such columns get 150 each, but one whose own text
      // needs 180 keeps 180. If the others already exceed the width the share is zero, not
      // negative.
      if (n_flow)
        for (size_t c = 0; c < ncol; ++c)
          if (automatique[c] && a_flowables[c]) col[c] = std::max(col[c], std::max(0.0, largeur - pris) / n_flow);
    }
    haut.assign(nr, 0);
    cumul.assign(nr + 1, 0);
    // Runs after the widths are final, since a flowable's height depends on the width of its
    // column.
    for (size_t r = 0; r < nr; ++r) {
      styles_ligne(r, st, tmp);
      haut[r] = hauteur_cellules(cv, lignes[r], st);
      cumul[r + 1] = cumul[r] + haut[r];
    }
  }

  // The height of a row of these cells in these styles, the columns being laid out.
  double hauteur_cellules(Canevas& cv, const std::vector<Cellule>& cellules, const std::vector<StyleCellule>& st) const {
    // The tallest cell gives the height. It is also used for the two pieces of a cut row, which is
    // why cells and styles are passed in rather than read from lignes.
    double h = 0;
    for (size_t c = 0; c < ncol; ++c) {
      const auto& s = st[c];
      double contenu;
      const Cellule* cel = c < cellules.size() ? &cellules[c] : nullptr;
      // A missing or empty cell counts as one line, so a row without any content still has a
      // visible height.
      if (!cel || std::holds_alternative<std::monostate>(cel->contenu)) contenu = s.interligne;
      else if (auto* t = std::get_if<std::string>(&cel->contenu)) contenu = nombre_lignes_texte(*t) * s.interligne;
      else {
        contenu = 0;
        // Paddings wider than the column would give a negative width to wrap to, hence the floor
        // at zero.
        double l = std::max(0.0, col[c] - s.pg - s.pd);
        // The huge height asks each flowable for its full size, whatever room the page has left.
        for (const auto& f : std::get<Story>(cel->contenu)) contenu += f->envelopper(cv, l, 1e9).hauteur;
      }
      h = std::max(h, contenu + s.ph + s.pb);
    }
    return h;
  }

  // Whether our own writer can draw every cell (clears cv.direct_possible otherwise). Pieces of one
  // table share their rows: checked once.
  bool verifie = false;
  void verifier_direct(Canevas& cv) {
    // Set before the walk, so the other fragments sharing these rows do not repeat it. The walk
    // itself ends after the first row that clears direct_possible.
    verifie = true;
    std::vector<StyleCellule> st;
    std::vector<uint32_t> tmp;
    for (size_t r = 0; r < lignes.size() && cv.direct_possible; ++r) {
      styles_ligne(r, st, tmp);
      for (size_t c = 0; c < ncol && c < lignes[r].size(); ++c) {
        const auto& ct = lignes[r][c].contenu;
        if (auto* s = std::get_if<std::string>(&ct)) {
          for (size_t a = 0;;) {
            size_t b = s->find('\n', a);
            // Each line is checked separately in the cell's own font, the same pieces that are
            // later drawn.
            cv.verifier_texte(*st[c].police, std::string_view(*s).substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
          }
        } else if (auto* fl = std::get_if<Story>(&ct)) {
          for (const auto& f : *fl)
            if (!f->dessin_direct()) cv.direct_possible = false;
        }
      }
    }
  }

  double largeur_totale() const {
    double t = 0;
    for (double c : col) t += c;
    return t;
  }
};

// A new table shows all its rows. ncol is the larger of the longest row and the number of
// requested widths, so a short row is completed with empty cells by the layout instead of being
// refused.
Tableau::Tableau(std::vector<std::vector<Cellule>> lignes, std::vector<LargeurColonne> largeurs, int lignes_repetees)
    : d_(std::make_shared<DonneesTableau>()), debut_(0), fin_(0) {
  d_->ncol = 0;
  // Must read the rows before they are moved into the shared data below.
  for (const auto& l : lignes) d_->ncol = std::max(d_->ncol, l.size());
  if (!largeurs.empty()) d_->ncol = std::max(d_->ncol, largeurs.size());
  d_->lignes = std::move(lignes);
  d_->argW = std::move(largeurs);
  d_->repeat = lignes_repetees;
  fin_ = d_->lignes.size();
}

// Makes a fragment over rows debut to fin - 1 of existing data, copying neither the rows nor the
// layout.
Tableau::Tableau(std::shared_ptr<DonneesTableau> d, size_t debut, size_t fin) : d_(std::move(d)), debut_(debut), fin_(fin) {}

// Adds to the commands already there, so a second style overrides the first where they meet. The
// reset is needed for the ranges and also because the insertion may move the commands that the src
// pointers refer to.
void Tableau::definir_style(const StyleTableau& style) {
  d_->cmds.insert(d_->cmds.end(), style.commandes.begin(), style.commandes.end());
  d_->largeur_dispo = -1;
}
// Handing out the reference drops the layout at once, before the caller writes. Take the reference
// again for a change made after a later layout, or preparer will keep the old widths.
std::vector<LargeurColonne>& Tableau::largeurs_demandees() {
  d_->largeur_dispo = -1;
  return d_->argW;
}
// No reset here: the repeat count plays no part in preparer, and scinder and the height
// calculation read it afresh.
int& Tableau::lignes_repetees() { return d_->repeat; }
std::vector<Commande>& Tableau::commandes() {
  d_->largeur_dispo = -1;
  return d_->cmds;
}
size_t Tableau::nombre_lignes() const { return d_->lignes.size(); }
size_t Tableau::nombre_colonnes() const { return d_->ncol; }
const std::vector<std::vector<Cellule>>& Tableau::lignes() const { return d_->lignes; }

// Gives row numbers of the shared data, repeated rows first. With one repeated row visible above a
// fragment of rows 40 to 42 the result is 0, 40, 41, 42, and the jump from 0 to 40 matters to
// dessiner.
std::vector<size_t> Tableau::lignes_affichees() const {
  std::vector<size_t> v;
  size_t rep = static_cast<size_t>(std::max(0, d_->repeat));
  if (entete_visible())
    for (size_t r = 0; r < std::min(rep, d_->lignes.size()); ++r) v.push_back(r);
  for (size_t r = debut_; r < fin_; ++r) v.push_back(r);
  return v;
}

// What one fragment shows of a row cut between two pages. The shared data keeps the whole row, so
// these cells and this height take their place wherever the fragment is measured or drawn.
struct Tableau::PartieLigne {
  std::vector<Cellule> cellules;
  double hauteur = 0;
};

// queue_ stands for the fragment's last row and tete_ for its first; any other row is shown whole
// and gives null. The test on fin_ keeps fin_ - 1 from wrapping round when the range is empty.
const Tableau::PartieLigne* Tableau::partie(size_t r) const {
  if (queue_ && fin_ > debut_ && r == fin_ - 1) return queue_.get();
  if (tete_ && r == debut_) return tete_.get();
  return nullptr;
}

double Tableau::hauteur_ligne(size_t r) const {
  const PartieLigne* p = partie(r);
  return p ? p->hauteur : d_->haut[r];
}

const std::vector<Cellule>& Tableau::cellules_affichees(size_t ligne) const {
  const PartieLigne* p = partie(ligne);
  return p ? p->cellules : d_->lignes[ligne];
}

// Takes the full heights from cumul, then corrects the first and last rows if they are cut: rows
// of 20, 20 and 100 with only 40 of the last shown make 140 - 60 = 80.
double Tableau::hauteur_fragment() const {
  size_t rep = std::min(static_cast<size_t>(std::max(0, d_->repeat)), d_->lignes.size());
  double h = d_->cumul[fin_] - d_->cumul[debut_];
  if (fin_ > debut_) {
    h += hauteur_ligne(debut_) - d_->haut[debut_];
    // A single row is both first and last and must be corrected only once.
    if (fin_ - 1 > debut_) h += hauteur_ligne(fin_ - 1) - d_->haut[fin_ - 1];
  }
  if (entete_visible()) h += d_->cumul[rep];
  return h;
}

// Makes a table look like the continuation of an earlier one: its range starts after the repeated
// rows, which then stand above it as a repeated header instead of being counted among its own
// rows.
void Tableau::marquer_suite() {
  suite_ = true;
  debut_ = std::min(static_cast<size_t>(std::max(0, d_->repeat)), d_->lignes.size());
}

// Returns the full height of the fragment whatever room is left, and the sum of the columns rather
// than the width offered. Cutting to the room is scinder's work.
Taille Tableau::envelopper(Canevas& cv, double largeur, double) {
  d_->preparer(cv, largeur);
  if (cv.verifier_direct && !d_->verifie) d_->verifier_direct(cv);
  return {d_->largeur_totale(), hauteur_fragment()};
}

// Finds how many whole rows fit below the header, then cuts before row k, or inside it if no page
// could hold it. An empty result means that this room allows no split.
std::vector<std::shared_ptr<Flowable>> Tableau::scinder(Canevas& cv, double largeur, double hauteur) {
  d_->preparer(cv, largeur);
  size_t rep = std::min(static_cast<size_t>(std::max(0, d_->repeat)), d_->lignes.size());
  double entete = entete_visible() ? d_->cumul[rep] : 0;
  // The first part must hold at least one row beyond the repeated ones.
  size_t min_fin = (debut_ == 0 ? rep : debut_) + 1;
  const double place = hauteur - entete;
  // Rows debut..k-1 fit; the first row may be what is left of a row cut on the page before.
  const double ecart_tete = fin_ > debut_ ? hauteur_ligne(debut_) - d_->haut[debut_] : 0;
  size_t k = debut_;
  // The first row is tested alone because it may be a shortened piece; if it does not fit, k stays
  // at debut_.
  if (fin_ > debut_ && hauteur_ligne(debut_) <= place + FUZZ) {
    // cumul knows only full heights, so the limit is shifted by the difference of the first row.
    // With cumul 0, 20, 40, 60 and a room of 45, the first value above the limit is at index 3, so
    // k is 2 and rows 0 and 1 fit.
    double limite = d_->cumul[debut_] + place - ecart_tete + FUZZ;
    auto it = std::upper_bound(d_->cumul.begin() + debut_ + 1, d_->cumul.begin() + fin_ + 1, limite);
    k = static_cast<size_t>(it - d_->cumul.begin()) - 1;
  }
  // A row that no page can hold is cut where the room ends, rather than the document refused.
  if (k < fin_ && k >= rep) {
    // The repeated rows are added because they would stand above the row on a fresh page too. With
    // a frame of 700 and a header of 20, a row of 690 gets cut while one of 300 simply waits for
    // the next page.
    const double h = hauteur_ligne(k) + d_->cumul[rep];
    const bool sans_page = cv.hauteur_cadre > 0 ? h > cv.hauteur_cadre + FUZZ : k < min_fin;
    if (sans_page) {
      const double pris = k == debut_ ? 0 : d_->cumul[k] - d_->cumul[debut_] + ecart_tete;
      auto parties = couper_ligne(cv, k, place - pris);
      if (!parties.empty()) return parties;
    }
  }
  // Refuses a first part that would show no row beyond the repeated ones, and a split when
  // everything already fits.
  if (k < min_fin || k >= fin_) return {};
  std::shared_ptr<Tableau> premiere(new Tableau(d_, debut_, k));
  // A piece of a cut row stays with the fragment that shows that row: tete_ with the first rows,
  // queue_ with the last.
  premiere->suite_ = suite_;
  premiere->tete_ = tete_;
  std::shared_ptr<Tableau> suite(new Tableau(d_, k, fin_));
  suite->queue_ = queue_;
  return {premiere, suite};
}

namespace {

// A cell's content cut where `place` (the height of its content) ends: what fits, what goes on.
// Text is cut between lines, flowables between them or where they split; `coupe` tells whether
// anything fits.
struct CelluleCoupee {
  Cellule haut, bas;
  bool coupe = false;
};

// place excludes the vertical paddings, which the caller has removed and which may leave it
// negative. A cell without content yields two empty cells and does not count as fitting.
CelluleCoupee couper_cellule(Canevas& cv, const Cellule& cel, const StyleCellule& s, double largeur, double place) {
  CelluleCoupee r;
  if (std::holds_alternative<std::monostate>(cel.contenu)) return r;
  if (auto* t = std::get_if<std::string>(&cel.contenu)) {
    // With lines of 12, a room of 40 holds 3 of them; a negative room holds none.
    const auto tient = static_cast<size_t>(std::max(0.0, std::floor((place + FUZZ) / s.interligne)));
    size_t fin = 0;
    // Looks for the newline that ends the last fitting line. Reaching npos means that the text has
    // no more lines than the room holds.
    for (size_t i = 0; i < tient && fin != std::string::npos; ++i) fin = t->find('\n', fin + (i ? 1 : 0));
    if (tient == 0) {
      r.haut = std::string();
      r.bas = *t;
    } else if (fin == std::string::npos) {
      r.haut = *t;
      r.bas = std::string();
      // Text that fits whole also sets coupe, so a short label lets the row be cut even if a
      // neighbouring cell moves entirely to the second piece.
      r.coupe = true;
    } else {
      r.haut = t->substr(0, fin);
      // The newline at the cut is dropped, as the page change takes its place: "a\nb\nc\nd" with
      // room for 3 lines gives "a\nb\nc" and "d".
      r.bas = t->substr(fin + 1);
      r.coupe = true;
    }
    return r;
  }
  const Story& fl = std::get<Story>(cel.contenu);
  const double l = std::max(0.0, largeur - s.pg - s.pd);
  Story haut, bas;
  double pris = 0;
  size_t i = 0;
  for (; i < fl.size(); ++i) {
    const double h = fl[i]->envelopper(cv, l, place - pris).hauteur;
    if (pris + h <= place + FUZZ) {
      haut.push_back(fl[i]);
      pris += h;
      continue;
    }
    auto parties = fl[i]->scinder(cv, l, place - pris);
    if (parties.size() == 2) {
      haut.push_back(parties[0]);
      bas.push_back(parties[1]);
      // This flowable has gone into both pieces, so the copy of the remaining ones must start
      // after it.
      ++i;
    }
    // Stops at the first flowable that does not fit whole; placing a smaller one from further on
    // would change the reading order.
    break;
  }
  bas.insert(bas.end(), fl.begin() + static_cast<std::ptrdiff_t>(i), fl.end());
  r.coupe = !haut.empty();
  r.haut = Cellule(std::move(haut));
  r.bas = Cellule(std::move(bas));
  return r;
}

}  // namespace

// Cuts row k for a height that includes its paddings, and returns nothing if no cell puts anything
// in the upper piece or if that piece is still too tall.
std::vector<std::shared_ptr<Flowable>> Tableau::couper_ligne(Canevas& cv, size_t k, double hauteur) {
  const auto& d = *d_;
  // Reads the displayed cells, so the rest of a row cut on an earlier page can be cut again.
  const std::vector<Cellule>& source = cellules_affichees(k);
  std::vector<StyleCellule> st;
  std::vector<uint32_t> tmp;
  d.styles_ligne(k, st, tmp);
  auto haut = std::make_shared<PartieLigne>(), bas = std::make_shared<PartieLigne>();
  bool coupe = false;
  for (size_t c = 0; c < source.size() && c < d.ncol; ++c) {
    auto p = couper_cellule(cv, source[c], st[c], d.col[c], hauteur - st[c].ph - st[c].pb);
    coupe = coupe || p.coupe;
    haut->cellules.push_back(std::move(p.haut));
    bas->cellules.push_back(std::move(p.bas));
  }
  if (!coupe) return {};
  // Each piece has its own paddings. Ten lines of 12 make a row of 126; cut after four lines, the
  // pieces measure 54 and 78, more than the whole together.
  haut->hauteur = d.hauteur_cellules(cv, haut->cellules, st);
  bas->hauteur = d.hauteur_cellules(cv, bas->cellules, st);
  if (haut->hauteur > hauteur + FUZZ) return {};
  // Row k belongs to both fragments: it ends the first one as queue_ and opens the second one as
  // tete_.
  std::shared_ptr<Tableau> premiere(new Tableau(d_, debut_, k + 1));
  premiere->suite_ = suite_;
  // If the cut row is itself the first one, its upper piece already comes from tete_, which must
  // not be attached a second time. The same holds for queue_ when the cut row is the last.
  if (k > debut_) premiere->tete_ = tete_;
  premiere->queue_ = std::move(haut);
  std::shared_ptr<Tableau> suite(new Tableau(d_, k, fin_));
  suite->tete_ = std::move(bas);
  if (fin_ - 1 > k) suite->queue_ = queue_;
  return {premiere, suite};
}

namespace {

// The lines of a cell's text between `gauche` and `droite`, in its alignment, from the top of its
// block that `haut_bloc` gives for the block's height.
template <class HautBloc>
void dessiner_texte_cellule(Canevas& cv, const StyleCellule& s, const std::string& t, double gauche, double droite,
                            HautBloc&& haut_bloc) {
  size_t n = DonneesTableau::nombre_lignes_texte(t);
  double yb = haut_bloc(n * s.interligne);
  size_t a = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t b = t.find('\n', a);
    std::string_view l = std::string_view(t).substr(a, b == std::string::npos ? std::string::npos : b - a);
    // The baseline lies one font size below the top of the line: a block at 100 with size 7 and
    // leading 8.5 has baselines at 107 and 115.5.
    double base = yb + s.taille + i * s.interligne;
    if (s.align == 'L') cv.texte(*s.police, s.taille, s.couleur, gauche, base, l);
    else {
      double lw = cv.largeur_texte(*s.police, s.taille, l);
      // Centring a line of 40 between 10 and 110 starts it at (10 + 110 - 40) / 2 = 40.
      // Left-aligned lines skip the measuring.
      double lx = s.align == 'R' ? droite - lw : (gauche + droite - lw) / 2;
      cv.texte(*s.police, s.taille, s.couleur, lx, base, l);
    }
    // After the last line b is npos and this wraps to zero; the loop ends on the line count, so
    // that value is not used.
    a = b + 1;
  }
}

// The flowables of a cell, wrapped to its width and stacked from the top of their block.
template <class HautBloc>
void dessiner_story_cellule(Canevas& cv, const StyleCellule& s, const Story& fl, double gauche, double droite,
                            HautBloc&& haut_bloc) {
  // Two passes are needed: the height of the whole block must be known before its top can be
  // placed for middle or bottom alignment.
  double l = std::max(0.0, droite - gauche);
  std::vector<Taille> tailles;
  double hb = 0;
  for (const auto& f : fl) {
    tailles.push_back(f->envelopper(cv, l, 1e9));
    hb += tailles.back().hauteur;
  }
  double yf = haut_bloc(hb);
  for (size_t i = 0; i < fl.size(); ++i) {
    double fw = tailles[i].largeur;
    double fx = s.align == 'L' ? gauche : (s.align == 'R' ? droite - fw : (gauche + droite - fw) / 2);
    fl[i]->dessiner(cv, fx, yf, fw);
    yf += tailles[i].hauteur;
  }
}

}  // namespace

// Works on edges: xs and ys hold one position more than there are columns and displayed rows, with
// y growing downwards. Backgrounds come first, then contents, then lines, so that each layer
// covers the one before.
void Tableau::dessiner(Canevas& cv, double x, double y, double largeur) {
  // Repeated here because another fragment sharing the data may have been laid out for a different
  // width since.
  d_->preparer(cv, largeur);
  const auto& d = *d_;
  const double tw = d.largeur_totale();
  // The table is centred in the width offered: 400 in 500 starts 50 further right, and a wider
  // table sticks out equally on both sides.
  const double x0 = x + (largeur - tw) / 2;
  std::vector<double> xs(d.ncol + 1, x0);
  for (size_t c = 0; c < d.ncol; ++c) xs[c + 1] = xs[c] + d.col[c];

  std::vector<size_t> aff = lignes_affichees();
  std::vector<double> ys(aff.size() + 1, y);
  for (size_t k = 0; k < aff.size(); ++k) ys[k + 1] = ys[k] + hauteur_ligne(aff[k]);

  // Commands touching the displayed rows, in their order.
  std::vector<uint32_t> cmds, tmp;
  {
    // Flags rather than a list, as a command touching several displayed rows must be executed
    // once; reading them back by index restores the command order.
    std::vector<char> vu(d.res.size(), 0);
    for (uint32_t g : d.globales) {
      const auto& c = d.res[g];
      for (size_t k = 0; k < aff.size(); ++k)
        if (static_cast<int>(aff[k]) >= c.r0 && static_cast<int>(aff[k]) <= c.r1) { vu[g] = 1; break; }
    }
    for (size_t r : aff)
      for (uint32_t l : d.par_ligne[r]) vu[l] = 1;
    for (uint32_t i = 0; i < vu.size(); ++i)
      if (vu[i]) cmds.push_back(i);
  }
  auto dans = [](const CommandeResolue& c, size_t r) { return static_cast<int>(r) >= c.r0 && static_cast<int>(r) <= c.r1; };
  // Calls f(k_first, k_last) for each run of consecutive displayed rows inside the command's rows.
  auto suites = [&](const CommandeResolue& c, auto&& f) {
    // Runs follow row numbers, not places on the page. With rows 0, 40, 41, 42 displayed, a
    // command over the whole table gets the runs (0, 0) and (1, 3), so the repeated header is
    // handled apart.
    size_t k = 0;
    while (k < aff.size()) {
      if (!dans(c, aff[k])) { ++k; continue; }
      size_t j = k;
      while (j + 1 < aff.size() && aff[j + 1] == aff[j] + 1 && dans(c, aff[j + 1])) ++j;
      f(k, j);
      k = j + 1;
    }
  };

  // Backgrounds, in command order. On a white page, white needs no painting: a ledger's every other
  // row would cost a fill each.
  struct Compteur {
    // Counts the tables being drawn one inside another. The destructor lowers the count again even
    // if drawing throws.
    int& n;
    explicit Compteur(int& v) : n(v) { ++n; }
    ~Compteur() { --n; }
  } en_cours(cv.tableaux_en_cours);
  // White is skipped only in the outermost table: a nested one may lie on a coloured cell, where
  // its white shows.
  const bool blanc_inutile = cv.page_blanche && cv.tableaux_en_cours == 1;
  auto inutile = [&](const Couleur& coul) { return blanc_inutile && coul == BLANC; };
  for (uint32_t i : cmds) {
    const auto& c = d.res[i];
    if (c.genre == Genre::fond) {
      if (inutile(std::get<Couleur>(c.src->valeur))) continue;
      suites(c, [&](size_t a, size_t b) { cv.rectangle(xs[c.c0], ys[a], xs[c.c1 + 1] - xs[c.c0], ys[b + 1] - ys[a]); });
      // One fill covers all the rectangles that the runs have just added.
      cv.remplir(std::get<Couleur>(c.src->valeur));
    } else if (c.genre == Genre::fond_lignes) {
      const auto& cs = std::get<std::vector<std::optional<Couleur>>>(c.src->valeur);
      for (size_t k = 0; k < aff.size(); ++k) {
        if (!dans(c, aff[k])) continue;
        // The cycle counts from the command's first row in the whole table, not on the page: from
        // row 1 with two colours, row 41 takes colour 40 % 2 = 0, so the alternation carries on
        // across pages.
        const auto& col = cs[(aff[k] - c.r0) % cs.size()];
        if (!col || inutile(*col)) continue;
        cv.rectangle(xs[c.c0], ys[k], xs[c.c1 + 1] - xs[c.c0], ys[k + 1] - ys[k]);
        cv.remplir(*col);
      }
    } else if (c.genre == Genre::fond_colonnes) {
      const auto& cs = std::get<std::vector<std::optional<Couleur>>>(c.src->valeur);
      for (int cc = c.c0; cc <= c.c1; ++cc) {
        const auto& col = cs[(cc - c.c0) % cs.size()];
        if (!col || inutile(*col)) continue;
        suites(c, [&](size_t a, size_t b) { cv.rectangle(xs[cc], ys[a], xs[cc + 1] - xs[cc], ys[b + 1] - ys[a]); });
        cv.remplir(*col);
      }
    }
  }

  // Cell contents, their plain text drawn in one batch after them.
  cv.commencer_lot();
  std::vector<StyleCellule> st;
  for (size_t k = 0; k < aff.size(); ++k) {
    const size_t r = aff[k];
    d.styles_ligne(r, st, tmp);
    const double haut_ligne = ys[k + 1] - ys[k];
    const auto& cellules = cellules_affichees(r);
    for (size_t c = 0; c < d.ncol && c < cellules.size(); ++c) {
      const auto& s = st[c];
      const auto& ct = cellules[c].contenu;
      const double gauche = xs[c] + s.pg, droite = xs[c + 1] - s.pd;
      // Gives the top of a block of height hb. In a row of 40 with paddings of 3, a block of 12 in
      // the middle starts 3 + (40 - 6 - 12) / 2 = 14 below the row's top; any letter other than T
      // or M aligns to the bottom.
      auto haut_bloc = [&](double hb) {
        if (s.valign == 'T') return ys[k] + s.ph;
        if (s.valign == 'M') return ys[k] + s.ph + (haut_ligne - s.ph - s.pb - hb) / 2;
        return ys[k + 1] - s.pb - hb;
      };
      if (auto* t = std::get_if<std::string>(&ct)) {
        if (t->empty()) continue;
        dessiner_texte_cellule(cv, s, *t, gauche, droite, haut_bloc);
      } else if (auto* fl = std::get_if<Story>(&ct)) {
        dessiner_story_cellule(cv, s, *fl, gauche, droite, haut_bloc);
      }
    }
  }

  cv.terminer_lot();

  // Lines, in command order, each command stroked once.
  for (uint32_t i : cmds) {
    const auto& c = d.res[i];
    if (c.genre != Genre::trait) continue;
    const auto& tr = std::get<Trait>(c.src->valeur);
    const std::string& op = c.src->op;
    auto h = [&](double yy) { cv.deplacer(xs[c.c0], yy); cv.ligne_vers(xs[c.c1 + 1], yy); };
    auto v = [&](double xx, size_t a, size_t b) { cv.deplacer(xx, ys[a]); cv.ligne_vers(xx, ys[b + 1]); };
    bool boite = op == "GRID" || op == "BOX" || op == "OUTLINE";
    bool interieur = op == "GRID" || op == "INNERGRID";
    if (boite) {
      // The frame is closed around the rows displayed here, so each fragment shows a top and a
      // bottom edge even where the command's rows go on over the page.
      size_t premier = aff.size(), dernier = 0;
      for (size_t k = 0; k < aff.size(); ++k)
        if (dans(c, aff[k])) { premier = std::min(premier, k); dernier = k; }
      if (premier < aff.size()) {
        h(ys[premier]);
        h(ys[dernier + 1]);
        suites(c, [&](size_t a, size_t b) { v(xs[c.c0], a, b); v(xs[c.c1 + 1], a, b); });
      }
    }
    if (interieur) {
      bool premier = true;
      for (size_t k = 0; k < aff.size(); ++k) {
        if (!dans(c, aff[k])) continue;
        // Draws the line above each row but the first, because the outer edges belong to the
        // frame: GRID draws both, INNERGRID leaves them out.
        if (!premier) h(ys[k]);
        premier = false;
      }
      suites(c, [&](size_t a, size_t b) {
        for (int cc = c.c0 + 1; cc <= c.c1; ++cc) v(xs[cc], a, b);
      });
    }
    if (op == "LINEABOVE" || op == "LINEBELOW") {
      for (size_t k = 0; k < aff.size(); ++k)
        if (dans(c, aff[k])) h(op == "LINEABOVE" ? ys[k] : ys[k + 1]);
    }
    if (op == "LINEBEFORE" || op == "LINEAFTER") {
      suites(c, [&](size_t a, size_t b) {
        for (int cc = c.c0; cc <= c.c1; ++cc) v(op == "LINEBEFORE" ? xs[cc] : xs[cc + 1], a, b);
      });
    }
    // The segments of the command form one path, stroked once. Square caps extend each end by half
    // the thickness, which fills the corners where lines meet.
    cv.tracer(tr.couleur, tr.epaisseur, Canevas::Bout::carre);
  }
}

}  // namespace sorvane::pdf
