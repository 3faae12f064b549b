#include "app/societes/purge_societe.hpp"

#include "app/en_ligne/fichiers_en_ligne.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::import_en_ligne {

std::vector<std::string> purger_societe(db::Connexion& c, int64_t cabinet_id, int64_t societe_id) {
  c.definir_contexte(db::ContexteLocataire{cabinet_id, societe_id});
  supprimer_societe(c, societe_id);
  // "_" is a wildcard of LIKE: escaped, so that the folder of société 1 never takes another's.
  const std::string dossier = "societe\\_" + std::to_string(societe_id);
  std::vector<std::string> cles;
  for (const auto& l : c.lignes("SELECT chemin FROM fichiers WHERE cabinet_id = ? AND (chemin LIKE ? ESCAPE '\\' OR "
                                "chemin LIKE ? ESCAPE '\\' OR chemin LIKE ? ESCAPE '\\') ORDER BY chemin",
                                {cabinet_id, "%/" + dossier + "/%", dossier + "/%", "logos/" + dossier + ".%"}))
    cles.push_back(l[0].comme<std::string>());
  return cles;
}

void supprimer_fichiers(db::Connexion& c, int64_t cabinet_id, const std::vector<std::string>& cles) {
  for (const auto& cle : cles) fichiers_en_ligne::supprimer(c, cabinet_id, cle);
}

}  // namespace sorvane::import_en_ligne
