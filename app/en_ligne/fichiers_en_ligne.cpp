#include "app/en_ligne/fichiers_en_ligne.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sorvane::fichiers_en_ligne {

namespace fs = std::filesystem;

std::optional<std::string> cle(std::string_view chemin) {
  if (chemin.find('\0') != std::string_view::npos) return std::nullopt;
  auto segs = storage::segments_normalises(chemin);
  if (!segs || segs->empty()) return std::nullopt;
  std::string r;
  for (const auto& s : *segs) r += (r.empty() ? "" : "/") + s;
  return r;
}

void sauvegarder(db::Connexion& c, int64_t cabinet_id, std::string_view chemin, std::string_view contenu) {
  auto k = cle(chemin);
  if (!k) throw std::invalid_argument("Chemin de fichier refusé : '" + std::string(chemin) + "'");
  db::Octets octets(contenu.begin(), contenu.end());
  c.executer(
      "INSERT INTO fichiers (cabinet_id, chemin, contenu, taille) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (cabinet_id, chemin) DO UPDATE SET contenu = EXCLUDED.contenu, taille = EXCLUDED.taille, "
      "maj_le = (now() AT TIME ZONE 'UTC')",
      {cabinet_id, *k, std::move(octets), static_cast<int64_t>(contenu.size())});
}

bool existe(db::Connexion& c, int64_t cabinet_id, std::string_view chemin) {
  auto k = cle(chemin);
  if (!k) return false;
  // A folder exists when a file lies under it; its prefix is matched literally.
  return c.premiere("SELECT 1 FROM fichiers WHERE cabinet_id = ? AND (chemin = ? OR left(chemin, CAST(? AS INTEGER)) = ?) LIMIT 1",
                    {cabinet_id, *k, static_cast<int64_t>(k->size() + 1), *k + "/"})
      .has_value();
}

std::optional<std::string> lire(db::Connexion& c, int64_t cabinet_id, std::string_view chemin) {
  auto k = cle(chemin);
  if (!k) return std::nullopt;
  auto l = c.premiere("SELECT contenu FROM fichiers WHERE cabinet_id = ? AND chemin = ?", {cabinet_id, *k});
  if (!l) return std::nullopt;
  if (l->est_nul(0)) return std::string();
  auto o = l->get<db::Octets>(0);
  return std::string(o.begin(), o.end());
}

storage::CheminLocal chemin_local_temporaire(db::Connexion& c, int64_t cabinet_id, std::string_view chemin) {
  storage::CheminLocal r;
  auto contenu = lire(c, cabinet_id, chemin);
  if (!contenu) return r;
  std::string modele = (fs::temp_directory_path() / "sorvane_fichier_XXXXXX").string();
  if (!::mkdtemp(modele.data())) throw std::runtime_error("dossier temporaire impossible");
  r.est_temporaire = true;
  r.dossier_a_nettoyer = modele;
  fs::path p = fs::path(modele) / fs::path(*cle(chemin)).filename();
  std::ofstream f(p, std::ios::binary);
  f.write(contenu->data(), static_cast<std::streamsize>(contenu->size()));
  if (!f) {
    std::error_code ec;
    fs::remove_all(modele, ec);
    throw std::runtime_error("copie temporaire impossible");
  }
  r.chemin_local = p.string();
  return r;
}

void supprimer(db::Connexion& c, int64_t cabinet_id, std::string_view chemin) {
  auto k = cle(chemin);
  if (!k) return;
  c.executer("DELETE FROM fichiers WHERE cabinet_id = ? AND chemin = ?", {cabinet_id, *k});
}

}  // namespace sorvane::fichiers_en_ligne
