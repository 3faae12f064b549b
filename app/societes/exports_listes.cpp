#include "app/societes/exports_listes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/db/mapper.hpp"
#include "app/excel/classeur.hpp"
#include "app/models/central.hpp"
#include "app/models/journal_audit.hpp"
#include "app/models_societe/societe.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/storage.hpp"

namespace sorvane::exports {

namespace {

// A cell of a list PDF: its text wrapped in the column, each of its lines begun on a line of its own.
pdf::Cellule cellule_liste(const std::string& texte, const pdf::StyleParagraphe& style) {
  std::string markup;
  for (std::size_t debut = 0;;) {
    const auto fin = texte.find('\n', debut);
    if (debut) markup += "<br/>";
    markup += pdf::echapper_markup(std::string_view(texte).substr(debut, fin == std::string::npos ? fin : fin - debut));
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  return pdf::Cellule(std::make_shared<pdf::Paragraphe>(std::move(markup), style));
}

}  // namespace

std::string pdf_liste(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                      const std::string& titre, const TableauListe& tableau, const std::vector<double>& largeurs_mm,
                      std::size_t /*colonne_libelle*/, const std::vector<int>& colonnes_a_droite, bool ligne_total,
                      const std::string& entete, const std::string& orientation, const std::string& sous_titre) {
  // Paragraphs wrap where plain cell text would run over the next column.
  pdf::StyleParagraphe style_entete = pdf::CELL_BASE_STYLE;
  style_entete.police = "Helvetica-Bold";
  style_entete.couleur = pdf::BLANC;
  pdf::StyleParagraphe style_total = pdf::CELL_BASE_STYLE;
  style_total.police = "Helvetica-Bold";
  const auto a_droite = [&](std::size_t i) {
    return std::find(colonnes_a_droite.begin(), colonnes_a_droite.end(), static_cast<int>(i)) != colonnes_a_droite.end();
  };
  const auto style_de = [&](const pdf::StyleParagraphe& base, std::size_t i) {
    pdf::StyleParagraphe s = base;
    if (a_droite(i)) s.alignement = pdf::Alignement::droite;
    return s;
  };
  std::vector<std::vector<pdf::Cellule>> lignes;
  lignes.reserve(tableau.lignes.size() + 1);
  lignes.emplace_back();
  for (std::size_t i = 0; i < tableau.entetes.size(); ++i)
    lignes.back().push_back(cellule_liste(tableau.entetes[i], style_de(style_entete, i)));
  for (std::size_t k = 0; k < tableau.lignes.size(); ++k) {
    const auto& l = tableau.lignes[k];
    const bool total = ligne_total && k + 1 == tableau.lignes.size();
    std::vector<pdf::Cellule> cellules;
    cellules.reserve(l.size());
    for (std::size_t i = 0; i < l.size(); ++i)
      cellules.push_back(cellule_liste(l[i], style_de(total ? style_total : pdf::CELL_BASE_STYLE, i)));
    lignes.push_back(std::move(cellules));
  }
  std::vector<pdf::LargeurColonne> largeurs;
  for (double mm : largeurs_mm) largeurs.emplace_back(mm * pdf::MM);
  auto table = std::make_shared<pdf::Tableau>(std::move(lignes), std::move(largeurs), 1);
  // The cells' paragraphs carry their font and alignment; the row types give the colours.
  std::vector<std::string> types(tableau.lignes.size());
  if (ligne_total && !types.empty()) types.back() = "total";
  table->definir_style(pdf::build_table_style_by_row_type(types, {}, &cabinet));
  pdf::OptionsDocument options;
  options.title = titre;
  if (!sous_titre.empty()) options.subtitle = sous_titre;
  options.societe = &societe;
  options.orientation = orientation;
  pdf::Story story;
  if (!entete.empty()) {
    static const pdf::StyleParagraphe style{"titre_liste", "Helvetica-Bold", 13, 18, pdf::NOIR, pdf::Alignement::gauche, 12, 6};
    story.push_back(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(entete), style));
    story.push_back(std::make_shared<pdf::Espaceur>(0, 4 * pdf::MM));
  }
  story.push_back(table);
  return pdf::build_pdf_document(&cabinet, std::move(story), options);
}

excel::Format format_entete_liste() {
  excel::Format entete;
  entete.police.gras = true;
  entete.police.couleur = "FFFFFF";
  entete.remplissage = "1A365D";
  entete.align_h = excel::AlignH::centre;
  entete.align_v = excel::AlignV::centre;
  entete.bordure = excel::StyleTrait::fin;
  entete.couleur_bordure = "CBD5E0";
  return entete;
}

std::string classeur_liste(const std::string& feuille, const TableauListe& tableau, const std::vector<double>& largeurs,
                           const MentionsListe& mentions) {
  excel::Classeur wb;
  auto& ws = wb.ajouter_feuille(feuille);
  const excel::Format entete = format_entete_liste();
  excel::Format donnee;
  donnee.align_h = excel::AlignH::gauche;
  donnee.align_v = excel::AlignV::centre;
  donnee.bordure = excel::StyleTrait::fin;
  donnee.couleur_bordure = "CBD5E0";
  excel::Format libelle;
  libelle.police.gras = true;

  int ligne = 1;
  for (const auto& [nom, valeur] : mentions) {
    ws.ecrire(ligne, 1, nom, libelle);
    ws.ecrire(ligne, 2, valeur);
    ++ligne;
  }
  if (!mentions.empty()) ++ligne;
  const int ligne_entetes = ligne;
  for (std::size_t c = 0; c < tableau.entetes.size(); ++c)
    ws.ecrire(ligne, static_cast<int>(c) + 1, tableau.entetes[c], entete);
  ++ligne;
  for (const auto& l : tableau.lignes) {
    for (std::size_t c = 0; c < l.size(); ++c) ws.ecrire(ligne, static_cast<int>(c) + 1, l[c], donnee);
    ++ligne;
  }
  for (std::size_t c = 0; c < largeurs.size(); ++c) ws.largeurs[static_cast<int>(c) + 1] = largeurs[c];
  ws.volet_fige = std::make_pair(ligne_entetes + 1, 1);
  return wb.enregistrer();
}

namespace {

// `texte` cut to `n` characters, moved back to the last space within them when the cut would fall
// inside a word, without the spaces left before it; a first word longer than `n` is cut at `n`.
std::string couper_aux_mots(std::string_view texte, std::size_t n) {
  std::string r = couper_caracteres(texte, n);
  if (r.size() == texte.size()) return r;
  if (texte[r.size()] != ' ') {
    auto espace = r.find_last_of(' ');
    if (espace != std::string::npos) r.erase(espace);
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r.empty() ? couper_caracteres(texte, n) : r;
}

}  // namespace

std::string nom_telechargement(std::string_view prefixe, std::string_view raison_sociale, std::string_view extension) {
  return std::string(prefixe) + couper_aux_mots(raison_sociale, 20) + std::string(extension);
}

web::Reponse telechargement(std::string octets, const std::string& nom, const std::string& type_media) {
  web::Reponse r;
  r.corps = std::move(octets);
  r.type_contenu = type_media;
  r.passage_direct = true;
  r.entetes.fixer("Content-Disposition", securite::disposition("attachment", nom));
  return r;
}

void joindre_fichier(web::Reponse& r, const std::function<void(const std::string& chemin)>& ecrire) {
  std::string modele = (std::filesystem::temp_directory_path() / "sorvane_edition_XXXXXX").string();
  int fd = ::mkstemp(modele.data());
  if (fd < 0) throw std::runtime_error("Écriture de l'édition impossible : fichier temporaire indisponible");
  ::close(fd);
  const std::string chemin = modele;
  std::shared_ptr<std::ifstream> flux;
  std::uintmax_t taille = 0;
  try {
    ecrire(chemin);
    flux = std::make_shared<std::ifstream>(chemin, std::ios::binary);
    taille = std::filesystem::file_size(chemin);
    if (!*flux) throw std::runtime_error("Écriture de l'édition impossible : relecture du fichier");
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(chemin, ec);
    throw;
  }
  std::error_code ec;
  std::filesystem::remove(chemin, ec);
  r.corps.clear();
  r.flux = std::move(flux);
  r.taille_flux = static_cast<std::int64_t>(taille);
}

void joindre_flux(web::Reponse& r, const std::function<void(std::ostream& sortie)>& ecrire) {
  joindre_fichier(r, [&](const std::string& chemin) {
    std::ofstream sortie(chemin, std::ios::binary | std::ios::trunc);
    if (!sortie) throw std::runtime_error("Écriture de l'édition impossible : fichier temporaire indisponible");
    ecrire(sortie);
  });
}

edition::CabinetEdition cabinet_edition(web::Contexte& ctx) {
  edition::CabinetEdition e;
  if (!ctx.current_user) return e;
  int64_t cid = ctx.current_user->cabinet_id;
  auto cabinet = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(cid), cid);
  if (!cabinet) return e;
  e.nom_cabinet = cabinet->nom_cabinet;
  e.adresse = cabinet->adresse.value_or("");
  e.couleur_editions = cabinet->couleur_editions.value_or("");
  e.logo = cabinet->logo.value_or("");
  if (!e.logo.empty()) {
    auto local = storage_app::chemin_local_temporaire(ctx, e.logo);
    e.logo_local = local.chemin_local;
    e.dossier_logo_a_nettoyer = local.dossier_a_nettoyer;
  }
  return e;
}

edition::SocieteEdition societe_edition(const Societe& societe) {
  edition::SocieteEdition e;
  e.raison_sociale = societe.raison_sociale;
  e.forme_juridique = societe.forme_juridique.value_or("");
  e.ifu = societe.ifu.value_or("");
  e.adresse = societe.adresse.value_or("");
  e.devise = societe.devise.value_or("XOF");
  return e;
}

}  // namespace sorvane::exports
