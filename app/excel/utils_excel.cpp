#include "app/excel/utils_excel.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/excel/image_classeur.hpp"

namespace sorvane::excel {

const std::vector<std::string> FORMATS_MONTANT = {"General", "0", "0.00", "#,##0", "#,##0.0", "#,##0.00"};

namespace {

const std::string TIRET = " \u2014 ";

// Upper-cases by Unicode's simple case mapping (é → É), through the C library's UTF-8 tables.
std::string majuscules(std::string_view s) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) { r += s[i++]; continue; }
    char32_t cp = n == 1 ? c : (c & (0x7F >> n));
    bool valide = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) { valide = false; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!valide) { r += s[i++]; continue; }
    char32_t m = utf8 ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8)) : cp;
    if (m < 0x80) r += static_cast<char>(m);
    else if (m < 0x800) { r += static_cast<char>(0xC0 | (m >> 6)); r += static_cast<char>(0x80 | (m & 0x3F)); }
    else if (m < 0x10000) {
      r += static_cast<char>(0xE0 | (m >> 12));
      r += static_cast<char>(0x80 | ((m >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (m & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (m >> 18));
      r += static_cast<char>(0x80 | ((m >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((m >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (m & 0x3F));
    }
    i += n;
  }
  return r;
}

std::string joindre(const std::vector<std::string>& parties) {
  std::string r;
  for (const auto& p : parties) {
    if (p.empty()) continue;
    if (!r.empty()) r += TIRET;
    r += p;
  }
  return r;
}

std::string remplacer(std::string s, std::string_view de, std::string_view par) {
  size_t p = 0;
  while ((p = s.find(de, p)) != std::string::npos) {
    s.replace(p, de.size(), par);
    p += par.size();
  }
  return s;
}

bool rempli(const Cellule* c) {
  if (!c) return false;
  if (std::holds_alternative<std::monostate>(c->valeur)) return false;
  if (auto* s = std::get_if<std::string>(&c->valeur)) return !s->empty();
  return true;
}

// Keeps the footer within the 255 characters a spreadsheet accepts, shortening the identity
// rather than refusing the workbook.
std::string couper_utf8(const std::string& s, size_t octets_max) {
  if (s.size() <= octets_max) return s;
  size_t n = octets_max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::string r = s.substr(0, n);
  // Never leave a lone "&" that would start a footer code.
  size_t esperluettes = 0;
  for (size_t i = r.size(); i > 0 && r[i - 1] == '&'; --i) ++esperluettes;
  if (esperluettes % 2) r.pop_back();
  return r;
}

}  // namespace

Valeur valeur_date(const std::optional<std::chrono::year_month_day>& jour) {
  if (!jour || !jour->ok()) return {};
  if (jour->year() < std::chrono::year{1900}) return edition::date_fr(*jour);
  return *jour;
}

double valeur_montant(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

std::string _format_montant(int decimales) {
  std::string corps = "#,##0";
  if (decimales > 0) corps += "." + std::string(static_cast<size_t>(decimales), '0');
  return corps + ";-" + corps + ";\"-\"";
}

std::string format_montant_devise(const std::optional<std::string>& devise) {
  SocieteEdition s;
  s.devise = devise.value_or("");
  return _format_montant(edition::decimales_devise(&s));
}

std::optional<std::string> _logo_cabinet(const CabinetEdition* cabinet) {
  if (!cabinet || cabinet->logo.empty()) return std::nullopt;
  std::optional<std::string> octets;
  try {
    if (cabinet->logo_local && !cabinet->logo_local->empty() && std::filesystem::is_regular_file(*cabinet->logo_local)) {
      std::ifstream f(*cabinet->logo_local, std::ios::binary);
      if (f) octets = std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (f.bad()) octets.reset();
    }
  } catch (...) {
    octets.reset();
  }
  if (cabinet->dossier_logo_a_nettoyer) {
    std::error_code ec;
    std::filesystem::remove_all(*cabinet->dossier_logo_a_nettoyer, ec);
  }
  return octets;
}

int _ligne_entete(const Feuille& ws) {
  if (ws.volet_fige) {
    int r = ws.volet_fige->first - 1;
    if (r >= 1) return r;
  }
  const int largeur = std::max(1, ws.derniere_colonne());
  const int seuil = std::max(2, (largeur * 3) / 5);
  const int fin = std::min(ws.derniere_ligne(), 15);
  for (int r = 1; r <= fin; ++r) {
    int n = 0;
    for (int c = 1; c <= largeur; ++c)
      if (rempli(ws.trouver(r, c))) ++n;
    if (n >= seuil) return r;
  }
  return 1;
}

void _inserer_lignes(Feuille& ws, int n) {
  std::vector<Plage> fusions = ws.fusions;
  ws.fusions.clear();
  ws.decaler_lignes(n);
  for (auto p : fusions) {
    p.ligne1 += n;
    p.ligne2 += n;
    ws.fusions.push_back(p);
  }
  std::map<int, double> hauteurs;
  for (const auto& [r, h] : ws.hauteurs)
    if (h != 0) hauteurs[r + n] = h;
  ws.hauteurs = std::move(hauteurs);
}

void habiller_feuille(Feuille& ws, std::string_view titre, const std::optional<std::string>& sous_titre,
                      const CabinetEdition* cabinet, const SocieteEdition* societe, const ExerciceEdition* exercice,
                      const std::optional<std::string>& logo) {
  Classeur& wb = ws.classeur();
  std::string couleur = edition::couleur_hex(cabinet);
  couleur.erase(0, couleur.find_first_not_of('#'));
  for (auto& ch : couleur) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  int entete = _ligne_entete(ws);
  const int nb_colonnes = std::max(std::max(1, ws.derniere_colonne()), 2);
  const int decimales = edition::decimales_devise(societe);

  _inserer_lignes(ws, LIGNES_BANDEAU);
  entete += LIGNES_BANDEAU;

  // The band.
  std::string ligne_societe;
  if (societe) {
    std::string adresse = remplacer(societe->adresse, "\n", " ");
    ligne_societe = joindre({societe->raison_sociale, societe->ifu.empty() ? "" : "IFU " + societe->ifu, adresse});
  }
  std::string titre_feuille = titre.empty() ? ws.nom() : majuscules(titre);
  std::vector<std::string> details;
  if (sous_titre && !sous_titre->empty()) details.push_back(*sous_titre);
  else if (exercice)
    details.push_back(exercice->libelle + " du " + edition::date_fr(exercice->date_debut) + " au " +
                      edition::date_fr(exercice->date_fin));
  const std::string edite = "Édité avec Sorvane le " + edition::date_du_jour();
  details.push_back(edite);

  auto bande = [&](int r, std::string texte, Police p) {
    Format f;
    f.police = std::move(p);
    f.align_v = AlignV::centre;
    ws.ecrire(r, 1, std::move(texte), f);
  };
  bande(1, cabinet ? cabinet->nom_cabinet : "", Police{"", 13, true, false, couleur});
  bande(2, ligne_societe, Police{"", 10, true, false, "1A202C"});
  bande(3, titre_feuille, Police{"", 12, true, false, couleur});
  bande(4, joindre(details), Police{"", 9, false, true, "4A5568"});
  ws.hauteurs[1] = 22;
  ws.hauteurs[3] = 20;

  // The logo shrinks to fit 150 × 48 pixels, on the sheet's last column. The writer draws an image
  // at its stated resolution (a 72 dpi logo a third larger, a 300 dpi one three times smaller): the
  // scale undoes it. An image that does not decode is left out.
  if (logo) {
    if (auto img = decoder_image(*logo)) {
      double ratio = std::min({150.0 / img->largeur, 48.0 / img->hauteur, 1.0});
      ws.images.push_back(ImageFeuille{1, nb_colonnes, *logo, ratio * img->dpi_x / 96, ratio * img->dpi_y / 96});
    }
  }

  // The header row.
  if (auto* ligne = ws.ligne_modifiable(entete)) {
    for (auto& c : *ligne) {
      if (!rempli(&c)) continue;
      Format f = wb.format(c.format);
      f.remplissage = couleur;
      f.police.gras = true;
      f.police.couleur = "FFFFFF";
      f.police.taille = 10;
      f.align_h = AlignH::centre;
      f.align_v = AlignV::centre;
      f.retour_ligne = true;
      c.format = wb.indice_format(f);
    }
  }
  auto h = ws.hauteurs.find(entete);
  ws.hauteurs[entete] = std::max(h == ws.hauteurs.end() ? 0.0 : h->second, 24.0);

  // Amounts: numbers (not booleans) whose format is a plain one.
  std::unordered_map<uint32_t, uint32_t> transformes;
  const int derniere = ws.derniere_ligne(), largeur = ws.derniere_colonne();
  for (int r = entete + 1; r <= derniere; ++r) {
    auto* ligne = ws.ligne_modifiable(r);
    if (!ligne) continue;
    for (int c = 0; c < static_cast<int>(ligne->size()) && c < largeur; ++c) {
      Cellule& cel = (*ligne)[static_cast<size_t>(c)];
      if (!std::holds_alternative<double>(cel.valeur) && !std::holds_alternative<long long>(cel.valeur)) continue;
      auto it = transformes.find(cel.format);
      if (it == transformes.end())
        it = transformes.emplace(cel.format, format_montant_habille(wb, cel.format, decimales)).first;
      cel.format = it->second;
    }
  }

  // Page set-up.
  ws.volet_fige = std::make_pair(entete + 1, 1);
  Impression& imp = ws.impression;
  imp.lignes_titres = std::make_pair(entete, entete);
  imp.paysage = nb_colonnes > 6;
  imp.papier = 9;
  imp.ajuster_a_la_page = true;
  imp.pages_en_largeur = 1;
  imp.pages_en_hauteur = 0;
  imp.marge_gauche = 0.4;
  imp.marge_droite = 0.4;
  imp.marge_haut = 0.5;
  imp.marge_bas = 0.6;
  std::string gauche = joindre({cabinet ? cabinet->nom_cabinet : "", societe ? societe->raison_sociale : ""});
  gauche = remplacer(gauche, "&", "&&");
  const std::string droite = "&R&8 " + edite + TIRET + "Page &P / &N";
  imp.pied = "&L&8 " + couper_utf8(gauche, 255 - 5 - droite.size()) + droite;
  imp.grille_ecran = false;
}

uint32_t format_montant_habille(Classeur& wb, uint32_t format, int decimales) {
  const Format& f = wb.format(format);
  if (std::find(FORMATS_MONTANT.begin(), FORMATS_MONTANT.end(), f.format_nombre) == FORMATS_MONTANT.end()) return format;
  Format g = f;
  g.format_nombre = _format_montant(decimales);
  return wb.indice_format(g);
}

Classeur& habiller_classeur(Classeur& wb, std::string_view titre, const std::optional<std::string>& sous_titre,
                            const CabinetEdition* cabinet, const SocieteEdition* societe,
                            const ExerciceEdition* exercice) {
  const std::optional<std::string> logo = _logo_cabinet(cabinet);
  const bool plusieurs = wb.feuilles().size() > 1;
  for (auto& ws : wb.feuilles()) {
    std::string t = plusieurs && !titre.empty() ? std::string(titre) + TIRET + ws.nom() : std::string(titre);
    habiller_feuille(ws, t, sous_titre, cabinet, societe, exercice, logo);
  }
  return wb;
}

ClasseurHabilleEnFlux::ClasseurHabilleEnFlux(Classeur& wb, const std::string& chemin, std::string_view titre,
                                             const std::optional<std::string>& sous_titre,
                                             const CabinetEdition* cabinet, const SocieteEdition* societe,
                                             const ExerciceEdition* exercice, int lignes_par_feuille)
    : wb_(wb),
      decimales_(edition::decimales_devise(societe)),
      ecrivain_(wb, chemin, true, lignes_par_feuille),
      titre_(titre),
      sous_titre_(sous_titre),
      cabinet_(cabinet),
      societe_(societe),
      exercice_(exercice) {
  auto& feuilles = wb_.feuilles();
  if (feuilles.empty()) throw std::invalid_argument("Classeur sans feuille");
  modele_.emplace(feuilles.back(), feuilles.back().nom());
  plusieurs_ = feuilles.size() > 1;
  habiller_classeur(wb_, titre, sous_titre, cabinet, societe, exercice);
  for (size_t i = 0; i + 1 < feuilles.size(); ++i) ecrivain_.ecrire_feuille(feuilles[i]);
  ecrivain_.ouvrir_feuille(feuilles.back());
}

void ClasseurHabilleEnFlux::feuille_suivante() {
  const int rang = static_cast<int>(suites_.size()) + 2;
  Feuille& ws = suites_.emplace_back(*modele_, nom_feuille_suite(modele_->nom(), rang));
  const std::string titre = plusieurs_ && !titre_.empty() ? titre_ + TIRET + ws.nom() : titre_;
  habiller_feuille(ws, titre, sous_titre_, cabinet_, societe_, exercice_, _logo_cabinet(cabinet_));
  ecrivain_.ouvrir_feuille(ws);
}

void ClasseurHabilleEnFlux::ajouter(std::vector<Cellule>& cellules, int fusion_jusqua) {
  for (auto& c : cellules) {
    if (!std::holds_alternative<double>(c.valeur) && !std::holds_alternative<long long>(c.valeur)) continue;
    auto it = montants_.find(c.format);
    if (it == montants_.end()) it = montants_.emplace(c.format, format_montant_habille(wb_, c.format, decimales_)).first;
    c.format = it->second;
  }
  ecrivain_.ajouter_ligne(cellules, fusion_jusqua);
}

void ClasseurHabilleEnFlux::fermer() { ecrivain_.fermer(); }

}  // namespace sorvane::excel
