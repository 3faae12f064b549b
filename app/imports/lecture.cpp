#include "app/imports/lecture.hpp"

#include <csv.h>

#include <stdexcept>

namespace sorvane::imports {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate, at most U+10FFFF).
bool utf8_valide(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int suite;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) suite = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) suite = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) suite = 3, cp = c & 0x07;
    else return false;
    for (int k = 1; k <= suite; ++k) {
      if (i + k >= n) return false;
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((suite == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (suite == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += suite + 1;
  }
  return true;
}

}  // namespace

std::string lire_texte(std::string octets) {
  std::string texte;
  if (utf8_valide(octets)) {
    texte = std::move(octets);
    if (texte.starts_with("\xEF\xBB\xBF")) texte.erase(0, 3);
  } else {
    texte.reserve(octets.size() + octets.size() / 8);
    for (unsigned char c : octets) {
      if (c < 0x80) {
        texte.push_back(static_cast<char>(c));
      } else {
        texte.push_back(static_cast<char>(0xC0 | (c >> 6)));
        texte.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    std::string().swap(octets);
  }
  // Line ends in place: CR LF → LF, lone CR → LF.
  std::size_t j = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    char c = texte[i];
    if (c == '\r') {
      if (i + 1 < texte.size() && texte[i + 1] == '\n') continue;
      c = '\n';
    }
    texte[j++] = c;
  }
  texte.resize(j);
  return texte;
}

std::string minuscules(std::string t) {
  for (auto& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

std::string majuscules(std::string t) {
  for (auto& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return t;
}

std::string sans_espaces(std::string_view t) {
  auto blanc_debut = [&](std::size_t i) -> std::size_t {
    unsigned char c = t[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xA0) return 2;
    return 0;
  };
  std::size_t d = 0;
  while (d < t.size()) {
    auto k = blanc_debut(d);
    if (!k) break;
    d += k;
  }
  std::size_t f = t.size();
  while (f > d) {
    unsigned char c = t[f - 1];
    if (c == ' ' || (c >= '\t' && c <= '\r')) --f;
    else if (c == 0xA0 && f - 1 > d && static_cast<unsigned char>(t[f - 2]) == 0xC2) f -= 2;
    else break;
  }
  return std::string(t.substr(d, f - d));
}

// ------------------------------------------------------------------ records

struct LecteurCsv::Etat {
  csv_parser p{};
  std::vector<std::string>* cellules = nullptr;
  bool complet = false;
  Etat() {
    if (csv_init(&p, 0) != 0) throw std::runtime_error("lecteur CSV indisponible");
    csv_set_delim(&p, ';');
    csv_set_quote(&p, '"');
    // Cells are kept as written: a blank before "#" keeps a row from being a comment.
    csv_set_space_func(&p, [](unsigned char) { return 0; });
  }
  ~Etat() { csv_free(&p); }
  static void champ(void* s, size_t n, void* d) {
    auto* e = static_cast<Etat*>(d);
    e->cellules->emplace_back(static_cast<const char*>(s), n);
  }
  static void fin(int, void* d) { static_cast<Etat*>(d)->complet = true; }
};

LecteurCsv::LecteurCsv(std::string_view texte) : texte_(texte), etat_(std::make_unique<Etat>()) {}
LecteurCsv::~LecteurCsv() = default;

void LecteurCsv::aller_a(std::size_t position) {
  position_ = position;
  // The parser starts afresh (a record left half-read is dropped, no callback), keeping its buffer.
  csv_fini(&etat_->p, nullptr, nullptr, nullptr);
}

bool LecteurCsv::suivant(std::vector<std::string>& cellules) {
  cellules.clear();
  etat_->cellules = &cellules;
  etat_->complet = false;
  bool commence = false;
  // Fed one line at a time: a record ends at a line end outside quotes, so the callback that
  // closes it comes at the end of the line that ends it.
  while (position_ < texte_.size()) {
    auto nl = texte_.find('\n', position_);
    std::size_t fin = nl == std::string_view::npos ? texte_.size() : nl + 1;
    if (!commence) {
      // Empty lines between records are no records.
      if (fin - position_ == 1 && texte_[position_] == '\n') {
        position_ = fin;
        continue;
      }
      debut_ = position_;
      commence = true;
    }
    if (csv_parse(&etat_->p, texte_.data() + position_, fin - position_, Etat::champ, Etat::fin, etat_.get()) !=
        fin - position_)
      throw std::runtime_error(csv_strerror(csv_error(&etat_->p)));
    position_ = fin;
    if (etat_->complet) return true;
  }
  if (commence) {
    csv_fini(&etat_->p, Etat::champ, Etat::fin, etat_.get());
    return true;
  }
  return false;
}

bool est_commentaire(const std::vector<std::string>& cellules) {
  return !cellules.empty() && cellules.front().starts_with('#');
}

Entete::Entete(std::vector<std::string> noms) {
  for (std::size_t i = 0; i < noms.size(); ++i) index_.emplace(std::move(noms[i]), i);
}

std::optional<std::size_t> Entete::position(std::string_view nom) const {
  auto it = index_.find(nom);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::string_view Entete::cellule(const std::vector<std::string>& cellules, std::string_view nom) const {
  return cellule_en(cellules, position(nom));
}

FichierImport::FichierImport(std::string_view texte) : lecteur_(texte) {
  std::vector<std::string> cellules;
  while (lecteur_.suivant(cellules)) {
    if (est_commentaire(cellules)) continue;
    entete_ = Entete(std::move(cellules));
    a_entete_ = true;
    break;
  }
}

bool FichierImport::suivant(std::vector<std::string>& cellules, int64_t& numero) {
  if (!a_entete_ || !lecteur_.suivant(cellules)) return false;
  numero = ++numero_;
  return true;
}

void FichierImport::relire(std::size_t position, int64_t numero, std::vector<std::string>& cellules) {
  lecteur_.aller_a(position);
  lecteur_.suivant(cellules);
  numero_ = numero;
}

}  // namespace sorvane::imports
