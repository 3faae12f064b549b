/*
 * Keeps the fixed lists used for sociétés, finds a société's central card, and works from that
 * card. A page gets the card through the look-up, which is limited to the user's cabinet, then
 * hands it to the rights check, which relies on the cabinet number the card carries. The summary
 * is read on the company connection and written on the central one, so both must be usable.
 */
#include "app/societes/registre.hpp"

#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"

namespace sorvane::registre {

const std::vector<FormeJuridique>& FORMES_JURIDIQUES() {
  // Built once, at the first call, and kept until the program ends, so the pointers that
  // forme_juridique returns stay valid.
  static const std::vector<FormeJuridique> f{
      {"EI", "Entreprise Individuelle (EI)", "Illimitée (sauf option EIRL)", std::nullopt, false},
      {"SARL", "SARL", "Limitée aux apports", std::nullopt, true},
      {"SA", "Société Anonyme (SA)", "Limitée aux apports", 10000000, true},
      {"SNC", "Société en Nom Collectif (SNC)", "Illimitée et solidaire", std::nullopt, true},
      {"SCS", "Société en Commandite Simple (SCS)", "Mixte (commandités : illimitée ; commanditaires : limitée)",
       std::nullopt, true},
      {"SCA", "Société en Commandite par Actions (SCA)", "Mixte", std::nullopt, true},
      {"SAS", "Société par Actions Simplifiée (SAS)", "Limitée aux apports", std::nullopt, true},
      {"GIE", "Groupement d'Intérêt Économique (GIE)", "Selon les statuts", std::nullopt, true},
  };
  return f;
}

const FormeJuridique* forme_juridique(std::string_view code) {
  for (const auto& f : FORMES_JURIDIQUES())
    if (f.code == code) return &f;
  return nullptr;
}

// The blank at 0 lets a month number index directly: MOIS_FR[8] is "août".
const std::array<std::string_view, 13> MOIS_FR{"",     "janvier", "février",   "mars",    "avril",
                                               "mai",  "juin",    "juillet",   "août",    "septembre",
                                               "octobre", "novembre", "décembre"};

std::optional<SocieteRegistry> registry_ou_404(web::Contexte& ctx, int64_t societe_id) {
  if (!ctx.current_user || societe_id <= 0) return std::nullopt;
  // The cabinet scope makes a société of another cabinet look the same as one that does not exist.
  auto r = charger_une_fois<SocieteRegistry>(ctx, ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), societe_id);
  if (!r || !r->actif) return std::nullopt;
  return r;
}

bool utilisateur_a_acces_registry(web::Contexte& ctx, const SocieteRegistry& registry, const Utilisateur& utilisateur) {
  if (utilisateur.is_admin) return true;
  return db::compter<SocieteUtilisateur>(ctx.central(), db::Portee::cabinet(registry.cabinet_id),
                                         "societe_id = ? AND utilisateur_id = ?", {registry.id, utilisateur.id}) > 0;
}

void rafraichir_resume_registry(web::Contexte& ctx, SocieteRegistry& registry, const Societe& societe) {
  auto exercices = db::lister<Exercice>(ctx.societe(), db::Portee::societe(societe.id));
  std::optional<std::string> code_actif;
  // A null est_actif counts as inactive. With years A (inactive), B and C (both active), the card
  // gets the code of B and a count of 3.
  for (const auto& e : exercices)
    if (e.est_actif.value_or(false)) {
      code_actif = e.code;
      break;
    }
  registry.numero_dossier_resume = societe.numero_dossier;
  registry.pays_resume = societe.pays;
  registry.nb_exercices_resume = static_cast<int>(exercices.size());
  registry.exercice_actif_code_resume = code_actif;
  // The card in memory already holds the new values here, so a failed update leaves it ahead of
  // its row.
  ctx.central().executer(
      "UPDATE societes_registry SET numero_dossier_resume = ?, pays_resume = ?, nb_exercices_resume = ?, "
      "exercice_actif_code_resume = ? WHERE id = ? AND cabinet_id = ?",
      {registry.numero_dossier_resume, registry.pays_resume, registry.nb_exercices_resume,
       registry.exercice_actif_code_resume, registry.id, registry.cabinet_id});
}

}  // namespace sorvane::registre
