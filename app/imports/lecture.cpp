#include "app/imports/lecture.hpp"

#include <Poco/Windows1252Encoding.h>
#include <csv.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sorvane::imports {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate, at most U+10FFFF).
bool utf8_valide(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    // Eight bytes of ASCII at a time, most of a file's text.
    while (i + 8 <= n) {
      uint64_t huit;
      std::memcpy(&huit, s.data() + i, 8);
      if (huit & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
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

// The five bytes Windows-1252 leaves undefined (POCO maps them to the C1 controls of their code).
bool indefini_1252(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

// Appends the code point `cp` in UTF-8.
void ajouter_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The line of the file, from 1, on which the byte at `position` stands (CR LF, CR and LF each end
// a line).
std::size_t ligne_de(std::string_view s, std::size_t position) {
  std::size_t ligne = 1;
  for (std::size_t i = 0; i < position; ++i)
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))) ++ligne;
  return ligne;
}

std::string octet_hex(unsigned char b) {
  static const char* chiffres = "0123456789ABCDEF";
  return {chiffres[b >> 4], chiffres[b & 0xF]};
}

const char* const ENREGISTREZ = " Enregistrez-le en « CSV UTF-8 » ou en « CSV (point-virgule) » ; rien n'a été importé.";

// Valid UTF-8 with each C1 control read as the Windows-1252 character of its byte; the empty
// text when there is none (`texte` stays as it is), or when one has no character (`refus` set).
std::string sans_controles_c1(std::string_view texte, std::string& refus) {
  static const Poco::Windows1252Encoding cp1252;
  std::string out;
  std::size_t copie = 0;
  for (std::size_t i = 0; i + 1 < texte.size(); ++i) {
    const void* c2 = std::memchr(texte.data() + i, 0xC2, texte.size() - 1 - i);
    if (!c2) break;
    i = static_cast<std::size_t>(static_cast<const char*>(c2) - texte.data());
    const auto suite = static_cast<unsigned char>(texte[i + 1]);
    if (suite < 0x80 || suite > 0x9F) continue;
    if (indefini_1252(suite)) {
      refus = "Fichier illisible : la ligne " + std::to_string(ligne_de(texte, i)) + " contient le caractère de contrôle U+00" +
              octet_hex(suite) + ", qui ne correspond à aucune lettre." + ENREGISTREZ;
      return {};
    }
    if (out.empty()) out.reserve(texte.size());
    out.append(texte.substr(copie, i - copie));
    ajouter_utf8(out, static_cast<uint32_t>(cp1252.characterMap()[suite]));
    copie = ++i + 1;
  }
  if (copie == 0) return {};
  out.append(texte.substr(copie));
  return out;
}

// Why the header of `texte` cannot be one of a layout: a single column that holds commas or tabs.
std::string refus_separateur(std::string_view texte) {
  LecteurCsv l(texte);
  std::vector<std::string> cellules;
  while (l.suivant(cellules)) {
    if (est_commentaire(cellules)) continue;
    if (cellules.size() != 1) return {};
    const char* par = cellules[0].find(',') != std::string::npos    ? "des virgules"
                      : cellules[0].find('\t') != std::string::npos ? "des tabulations"
                                                                     : nullptr;
    if (!par) return {};
    return std::string("Fichier refusé : séparateur attendu : point-virgule (la ligne d'en-tête est séparée par ") + par +
           ") ; rien n'a été importé.";
  }
  return {};
}

}  // namespace

TexteImport lire_texte(std::string octets) {
  TexteImport r;
  std::string& texte = r.texte;
  if (utf8_valide(octets)) {
    texte = std::move(octets);
    if (texte.starts_with("\xEF\xBB\xBF")) texte.erase(0, 3);
    std::string sans_c1 = sans_controles_c1(texte, r.refus);
    if (!r.refus.empty()) return {{}, std::move(r.refus)};
    if (!sans_c1.empty()) texte = std::move(sans_c1);
  } else {
    static const Poco::Windows1252Encoding cp1252;
    const auto& table = cp1252.characterMap();
    texte.reserve(octets.size() + octets.size() / 8);
    for (std::size_t i = 0; i < octets.size(); ++i) {
      const auto c = static_cast<unsigned char>(octets[i]);
      if (indefini_1252(c))
        return {{},
                "Fichier illisible : la ligne " + std::to_string(ligne_de(octets, i)) + " contient l'octet 0x" + octet_hex(c) +
                    ", qui n'est ni de l'UTF-8 ni un caractère Windows-1252." + ENREGISTREZ};
      ajouter_utf8(texte, static_cast<uint32_t>(table[c]));
    }
    std::string().swap(octets);
  }
  // Line ends in place: CR LF → LF, lone CR → LF.
  const auto premier_cr = texte.find('\r');
  std::size_t j = premier_cr == std::string::npos ? texte.size() : premier_cr;
  for (std::size_t i = j; i < texte.size(); ++i) {
    char c = texte[i];
    if (c == '\r') {
      if (i + 1 < texte.size() && texte[i + 1] == '\n') continue;
      c = '\n';
    }
    texte[j++] = c;
  }
  texte.resize(j);
  if (auto refus = refus_separateur(texte); !refus.empty()) return {{}, std::move(refus)};
  return r;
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
  explicit Etat(char separateur) {
    if (csv_init(&p, 0) != 0) throw std::runtime_error("lecteur CSV indisponible");
    csv_set_delim(&p, static_cast<unsigned char>(separateur));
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

LecteurCsv::LecteurCsv(std::string_view texte, char separateur)
    : texte_(texte), separateur_(separateur), etat_(std::make_unique<Etat>(separateur)) {}
LecteurCsv::~LecteurCsv() = default;

void LecteurCsv::aller_a(std::size_t position) {
  position_ = position;
  // The parser starts afresh (a record left half-read is dropped, no callback), keeping its buffer.
  csv_fini(&etat_->p, nullptr, nullptr, nullptr);
}

bool LecteurCsv::suivant(std::vector<std::string>& cellules) {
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
      // A line without quotes is its record, cut at each separator, as the parser would cut it;
      // the cells of the record before keep their memory.
      const std::string_view ligne = texte_.substr(position_, nl == std::string_view::npos ? fin - position_ : nl - position_);
      if (ligne.find('"') == std::string_view::npos) {
        std::size_t n = 0;
        for (std::size_t d = 0;; ++n) {
          const auto f = std::min(ligne.find(separateur_, d), ligne.size());
          if (n < cellules.size()) cellules[n].assign(ligne.substr(d, f - d));
          else cellules.emplace_back(ligne.substr(d, f - d));
          if (f == ligne.size()) break;
          d = f + 1;
        }
        cellules.resize(n + 1);
        position_ = fin;
        return true;
      }
      cellules.clear();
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
  cellules.clear();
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
