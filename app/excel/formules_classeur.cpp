#include "app/excel/formules_classeur.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "app/excel/classeur.hpp"

namespace sorvane::excel {

namespace {

double quinze_chiffres(double x);

constexpr auto npos = std::string_view::npos;

bool majuscule(char c) { return c >= 'A' && c <= 'Z'; }
bool chiffre(char c) { return c >= '0' && c <= '9'; }
bool blanc(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A cell key from its column and row, for the sheet's index.
long long cle(int col, int ligne) { return static_cast<long long>(ligne) * 20000 + col; }

// "F26", "$F$26": column and row; false for another shape.
bool lire_ref(std::string_view r, int& col, int& ligne) {
  size_t i = 0;
  if (i < r.size() && r[i] == '$') ++i;
  size_t l0 = i;
  while (i < r.size() && majuscule(r[i])) ++i;
  if (i == l0 || i - l0 > 3) return false;
  std::string_view lettres = r.substr(l0, i - l0);
  if (i < r.size() && r[i] == '$') ++i;
  size_t d0 = i;
  while (i < r.size() && chiffre(r[i])) ++i;
  if (i == d0 || i != r.size() || i - d0 > 7 || r[d0] == '0') return false;
  col = colonne_depuis_lettres(lettres);
  ligne = std::atoi(std::string(r.substr(d0)).c_str());
  return col > 0 && col <= 16384 && ligne > 0 && ligne <= 1048576;
}

std::string decoder_xml(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      r += s[i];
      continue;
    }
    static const std::pair<std::string_view, char> entites[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool fait = false;
    for (const auto& [e, c] : entites)
      if (s.substr(i, e.size()) == e) {
        r += c;
        i += e.size() - 1;
        fait = true;
        break;
      }
    if (!fait) return {};  // a numeric character reference: nothing a formula evaluated here holds
  }
  return r;
}

enum class Sorte { vide, nombre, texte, booleen, inconnue };

struct Cellule {
  size_t debut = 0, fin_balise = 0, fin = 0;  // element start, '>' of its start tag, element end
  Sorte sorte = Sorte::vide;
  double nombre = 0;
  bool formule = false;
  std::string texte_formule;  // empty when the formula is not a plain one (shared, array…)
  // Evaluation of a formula cell: 0 not yet, 1 under way (a cycle when met again), 2 done.
  int etat = 0;
  std::optional<double> resultat;
};

std::string_view attribut(std::string_view balise, std::string_view nom) {
  for (size_t p = balise.find(nom); p != npos; p = balise.find(nom, p + 1)) {
    if (p == 0 || !blanc(balise[p - 1])) continue;
    size_t q = p + nom.size();
    if (balise.substr(q, 2) != "=\"") continue;
    size_t f = balise.find('"', q + 2);
    if (f == npos) return {};
    return balise.substr(q + 2, f - q - 2);
  }
  return {};
}

// The text of the first <NOM>…</NOM> of `contenu`; nullopt when there is none or it is empty.
std::optional<std::string_view> texte_element(std::string_view contenu, std::string_view nom) {
  const std::string ouvre = "<" + std::string(nom) + ">", ferme = "</" + std::string(nom) + ">";
  size_t d = contenu.find(ouvre);
  if (d == npos) return std::nullopt;
  size_t f = contenu.find(ferme, d);
  if (f == npos) return std::nullopt;
  return contenu.substr(d + ouvre.size(), f - d - ouvre.size());
}

class FeuilleCalculee {
 public:
  explicit FeuilleCalculee(std::string_view x) : x_(x) {
    for (size_t pos = 0; (pos = x.find("<c", pos)) != npos; ++pos) {
      if (pos + 2 >= x.size() || !(blanc(x[pos + 2]) || x[pos + 2] == '>' || x[pos + 2] == '/')) continue;
      size_t gt = x.find('>', pos);
      if (gt == npos) break;
      Cellule c;
      c.debut = pos;
      c.fin_balise = gt;
      std::string_view balise = x.substr(pos, gt - pos);
      std::string_view contenu;
      if (x[gt - 1] == '/') {
        c.fin = gt + 1;
      } else {
        size_t e = x.find("</c>", gt);
        if (e == npos) break;
        contenu = x.substr(gt + 1, e - gt - 1);
        c.fin = e + 4;
      }
      int col = 0, ligne = 0;
      if (!lire_ref(attribut(balise, "r"), col, ligne)) lisible_ = false;  // a cell placed by position alone
      const std::string_view type = attribut(balise, "t");
      if (size_t f = contenu.find("<f"); f != npos && f + 2 < contenu.size() &&
                                          (contenu[f + 2] == '>' || contenu[f + 2] == '/' || blanc(contenu[f + 2]))) {
        c.formule = true;
        if (contenu.compare(f, 3, "<f>") == 0)
          if (auto t = texte_element(contenu, "f")) c.texte_formule = decoder_xml(*t);
      } else if (type == "inlineStr" || type == "s" || type == "str") {
        c.sorte = Sorte::texte;
      } else if (auto v = texte_element(contenu, "v")) {
        if (type == "b") {
          c.sorte = Sorte::booleen;
        } else if (type.empty() || type == "n") {
          auto [fin, ec] = std::from_chars(v->data(), v->data() + v->size(), c.nombre);
          c.sorte = ec == std::errc() && fin == v->data() + v->size() && std::isfinite(c.nombre) ? Sorte::nombre : Sorte::inconnue;
        } else {
          c.sorte = Sorte::inconnue;  // an error value, an ISO date
        }
      }
      const long long k = cle(col, ligne);
      pos = c.fin - 1;
      if (index_.count(k)) lisible_ = false;  // the same cell twice: which one a reader keeps is unsure
      index_.emplace(k, cellules_.size());
      cellules_.push_back(std::move(c));
    }
  }

  std::string reecrire() {
    std::string out;
    size_t curseur = 0;
    for (size_t i = 0; i < cellules_.size(); ++i) {
      Cellule& c = cellules_[i];
      if (!c.formule) continue;
      const std::optional<double> v = lisible_ ? evaluer_cellule(c) : std::nullopt;
      std::string element = element_formule(c, v);
      if (x_.compare(c.debut, c.fin - c.debut, element) == 0) continue;
      out.append(x_.substr(curseur, c.debut - curseur));
      out += element;
      curseur = c.fin;
    }
    if (curseur == 0) return std::string(x_);
    out.append(x_.substr(curseur));
    return out;
  }

  // The value a reference gives inside arithmetic: an empty cell is 0; text, a boolean, an error
  // or an unevaluated formula make the whole formula unevaluated.
  std::optional<double> valeur_arithmetique(int col, int ligne) {
    auto it = index_.find(cle(col, ligne));
    if (it == index_.end()) return 0.0;
    Cellule& c = cellules_[it->second];
    if (c.formule) return evaluer_cellule(c);
    if (c.sorte == Sorte::vide) return 0.0;
    if (c.sorte == Sorte::nombre) return c.nombre;
    return std::nullopt;
  }

  // SUM over a rectangle: numbers and formula results add up, text, booleans and empty cells are
  // passed over as the spreadsheets do; an error or an unevaluated formula stops the evaluation.
  bool ajouter_plage(int c1, int l1, int c2, int l2, std::vector<double>& termes) {
    if (static_cast<long long>(c2 - c1 + 1) * (l2 - l1 + 1) > 1000000) return false;
    for (int l = l1; l <= l2; ++l)
      for (int c = c1; c <= c2; ++c) {
        auto it = index_.find(cle(c, l));
        if (it == index_.end()) continue;
        Cellule& cel = cellules_[it->second];
        if (cel.formule) {
          auto v = evaluer_cellule(cel);
          if (!v) return false;
          termes.push_back(*v);
        } else if (cel.sorte == Sorte::nombre) {
          termes.push_back(cel.nombre);
        } else if (cel.sorte == Sorte::inconnue) {
          return false;
        }
      }
    return true;
  }

  std::optional<double> evaluer_cellule(Cellule& c);

 private:
  std::string element_formule(const Cellule& c, const std::optional<double>& v) const {
    // Start tag without its type attribute: the cached value is a number, or there is none.
    std::string debut(x_.substr(c.debut, c.fin_balise - c.debut));
    for (size_t p = debut.find("t=\""); p != npos; p = debut.find("t=\"", p + 1)) {
      if (p == 0 || !blanc(debut[p - 1])) continue;
      size_t f = debut.find('"', p + 3);
      if (f == npos) break;
      debut.erase(p - 1, f + 1 - (p - 1));
      break;
    }
    std::string_view contenu = x_.substr(c.fin_balise + 1, c.fin - 4 - c.fin_balise - 1);
    // The formula element first, then the cached value, then whatever followed in the cell.
    size_t fin_f = contenu.find("</f>");
    fin_f = fin_f != npos ? fin_f + 4 : contenu.find("/>", contenu.find("<f")) + 2;
    std::string reste(contenu.substr(fin_f));
    if (size_t d = reste.find("<v"); d != npos && d + 2 < reste.size() && (reste[d + 2] == '>' || reste[d + 2] == '/')) {
      size_t f = reste[d + 2] == '/' ? reste.find('>', d) + 1 : reste.find("</v>", d) + 4;
      if (f > d) reste.erase(d, f - d);
    }
    std::string element = debut + ">";
    element.append(contenu.substr(0, fin_f));
    if (v) {
      // The binary noise of a sum (10 + 0.2 + 0.1 = 10.299999999999999) goes: a spreadsheet shows
      // 15 significant digits, and an amount's cached value reads back as its centimes.
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, *v == 0 ? 0.0 : quinze_chiffres(*v));
      element += "<v>" + std::string(buf, r.ptr) + "</v>";
    }
    return element + reste + "</c>";
  }

  std::string_view x_;
  std::vector<Cellule> cellules_;
  std::unordered_map<long long, size_t> index_;
  bool lisible_ = true;
  int profondeur_ = 0;
};

// A recursive-descent reading of one formula's text, evaluated as it is read.
class Analyse {
 public:
  Analyse(FeuilleCalculee& f, std::string_view texte) : f_(f), t_(texte) {}

  std::optional<double> resultat() {
    auto v = expression();
    espaces();
    if (!v || p_ != t_.size() || !std::isfinite(*v)) return std::nullopt;
    return v;
  }

 private:
  void espaces() {
    while (p_ < t_.size() && blanc(t_[p_])) ++p_;
  }
  bool voir(char c) {
    espaces();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  std::optional<double> expression() {
    auto v = terme();
    while (v) {
      if (voir('+')) {
        auto w = terme();
        if (!w) return std::nullopt;
        *v += *w;
      } else if (voir('-')) {
        auto w = terme();
        if (!w) return std::nullopt;
        *v -= *w;
      } else {
        break;
      }
    }
    return v;
  }

  std::optional<double> terme() {
    auto v = unaire();
    while (v) {
      if (voir('*')) {
        auto w = unaire();
        if (!w) return std::nullopt;
        *v *= *w;
      } else if (voir('/')) {
        auto w = unaire();
        if (!w || *w == 0) return std::nullopt;  // #DIV/0!: left to the spreadsheet
        *v /= *w;
      } else {
        break;
      }
    }
    return v;
  }

  std::optional<double> unaire() {
    if (voir('-')) {
      auto v = unaire();
      if (v) *v = -*v;
      return v;
    }
    if (voir('+')) return unaire();
    return primaire();
  }

  // A word of the formula: letters, digits, $, _ and dots.
  std::string_view mot() {
    espaces();
    size_t d = p_;
    while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '$' || t_[p_] == '_' || t_[p_] == '.')) ++p_;
    return t_.substr(d, p_ - d);
  }

  // A reference or a range at the reading point, followed by nothing of its own ("!", "(").
  bool plage(int& c1, int& l1, int& c2, int& l2) {
    const size_t garde = p_;
    std::string_view a = mot();
    if (!lire_ref(a, c1, l1)) {
      p_ = garde;
      return false;
    }
    c2 = c1;
    l2 = l1;
    espaces();
    if (p_ < t_.size() && t_[p_] == ':') {
      ++p_;
      if (!lire_ref(mot(), c2, l2)) {
        p_ = garde;
        return false;
      }
      if (c1 > c2) std::swap(c1, c2);
      if (l1 > l2) std::swap(l1, l2);
    }
    espaces();
    if (p_ < t_.size() && (t_[p_] == '!' || t_[p_] == '(' || t_[p_] == ':')) {
      p_ = garde;
      return false;
    }
    return true;
  }

  std::optional<double> primaire() {
    espaces();
    if (p_ >= t_.size()) return std::nullopt;
    if (voir('(')) {
      auto v = expression();
      if (!v || !voir(')')) return std::nullopt;
      return v;
    }
    if (chiffre(t_[p_]) || t_[p_] == '.') {
      double v = 0;
      auto [fin, ec] = std::from_chars(t_.data() + p_, t_.data() + t_.size(), v);
      if (ec != std::errc()) return std::nullopt;
      p_ = static_cast<size_t>(fin - t_.data());
      return v;
    }
    const size_t garde = p_;
    int c1, l1, c2, l2;
    if (plage(c1, l1, c2, l2)) {
      if (c1 != c2 || l1 != l2) return std::nullopt;  // a range outside SUM
      return f_.valeur_arithmetique(c1, l1);
    }
    p_ = garde;
    std::string_view nom = mot();
    if (nom.empty() || !voir('(')) return std::nullopt;
    if (nom == "SUM") return somme();
    if (nom == "ROUND") {
      auto x = expression();
      if (!x || !voir(',')) return std::nullopt;
      auto n = expression();
      if (!n || !voir(')') || std::fabs(*n) > 15) return std::nullopt;
      return arrondi_tableur(*x, static_cast<int>(std::trunc(*n)));
    }
    return std::nullopt;
  }

  std::optional<double> somme() {
    std::vector<double> termes;
    do {
      const size_t garde = p_;
      int c1, l1, c2, l2;
      espaces();
      if (plage(c1, l1, c2, l2) && p_ < t_.size() && (t_[p_] == ',' || t_[p_] == ')')) {
        if (!f_.ajouter_plage(c1, l1, c2, l2, termes)) return std::nullopt;
        continue;
      }
      p_ = garde;
      auto v = expression();
      if (!v) return std::nullopt;
      termes.push_back(*v);
    } while (voir(','));
    if (!voir(')')) return std::nullopt;
    // Compensated summation, as LibreOffice adds up: long columns of amounts with cents keep
    // their last digit.
    double s = 0, compensation = 0;
    for (double x : termes) {
      double t = s + x;
      compensation += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
      s = t;
    }
    return s + compensation;
  }

  FeuilleCalculee& f_;
  std::string_view t_;
  size_t p_ = 0;
};

std::optional<double> FeuilleCalculee::evaluer_cellule(Cellule& c) {
  if (c.etat == 2) return c.resultat;
  if (c.etat == 1 || c.texte_formule.empty() || profondeur_ > 500) return std::nullopt;
  c.etat = 1;
  ++profondeur_;
  auto v = Analyse(*this, c.texte_formule).resultat();
  --profondeur_;
  c.etat = 2;
  c.resultat = v;
  return v;
}

// `x` to 15 significant digits, the precision a spreadsheet shows and rounds at.
double quinze_chiffres(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return std::strtod(buf, nullptr);
}

}  // namespace

double arrondi_tableur(double x, int decimales) {
  if (!std::isfinite(x)) return x;
  if (decimales == 0) return std::round(x);
  const double facteur = std::pow(10.0, std::abs(decimales));
  const double y = quinze_chiffres(decimales >= 0 ? quinze_chiffres(x) * facteur : quinze_chiffres(x) / facteur);
  const double r = std::round(y);
  return decimales >= 0 ? r / facteur : r * facteur;
}

std::string recalculer_formules(std::string_view sheet_xml) {
  if (sheet_xml.find("<f") == npos) return std::string(sheet_xml);
  return FeuilleCalculee(sheet_xml).reecrire();
}

}  // namespace sorvane::excel
