/*
 * Serves the read-only history page of a société's deposited documents, filtered by the query
 * string. The view checks the cabinet, turns the URL's arguments into a search, then builds a JSON
 * row per document with its coherence state and, where there is one, its linked entry, and hands
 * it all to the template. The blueprint at the end puts that view behind the module guard and the
 * active-société check.
 */
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/models_societe/documents.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/depot.hpp"
#include "app/routes/saisie.hpp"
#include "app/saisie/depot.hpp"
#include "app/saisie/lecture.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

using nlohmann::json;

namespace {

std::string trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r\n\f\v");
  // Blank text must leave here: substr with npos as its start would throw std::out_of_range.
  if (a == std::string::npos) return "";
  // Both ends are inclusive, hence the + 1: for " ab " the first kept index is 1, the last 2, so
  // the length is 2.
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

web::Reponse historique(web::Contexte& ctx) {
  // Dereferenced without a test because the route's <int:societe_id> supplies the value.
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  auto p = db::Portee::societe(societe_id);
  auto societe = charger_ou_404<Societe>(c, p, societe_id);
  // Comes before any document is read, so a user of another cabinet gets only the message and the
  // dashboard.
  if (societe.cabinet_id != ctx.current_user->cabinet_id) {
    web::flash(ctx, "Accès non autorisé", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  const auto& a = ctx.req.args;
  // The dates go back to the form as they were typed, while the search below uses their parsed
  // form.
  json filtres = {{"date_debut", a.valeur("date_debut")}, {"date_fin", a.valeur("date_fin")},
                  {"type_document", a.valeur("type_document")}, {"statut", a.valeur("statut")},
                  {"coherence", a.valeur("coherence")}, {"q", trim(a.valeur("q"))}};
  saisie::FiltresHistorique f;
  f.debut = saisie::lire_date(a.valeur("date_debut"));
  f.fin = saisie::lire_date(a.valeur("date_fin"));
  f.type_document = a.valeur("type_document");
  f.statut = a.valeur("statut");
  f.q = filtres["q"];
  std::string coherence = a.valeur("coherence");
  // Any other value, such as "en_attente" typed in the URL, filters nothing, and the list shows
  // every state.
  bool filtre_coherence = coherence == "ok" || coherence == "avertissement";
  json lignes = json::array();
  for (const auto& d : saisie::documents_historique(c, p, f)) {
    auto coh = saisie::statut_coherence(c, p, d);
    // Coherence is worked out per document, after the search, so this filter cannot be part of f.
    if (filtre_coherence && coh.etat != coherence) continue;
    // Stays null unless the document is "saisi" and its entry is found, so the template can test
    // it.
    json ecriture;
    if (d.statut.value_or("") == "saisi")
      if (auto e = ecriture_liee(c, p, d))
        ecriture = {{"id", e->id}, {"date", date_fr(e->date_ecriture)}, {"libelle", e->libelle},
                    {"numero_piece", e->numero_piece.value_or("")}};
    lignes.push_back({{"doc",
                       {{"id", d.id},
                        {"filename", d.filename},
                        {"type_document", d.type_document},
                        {"type_label", saisie::label_type_document(d.type_document)},
                        {"statut", d.statut.value_or("")},
                        {"description", d.description.value_or("")},
                        {"depose_le", d.created_at ? date_fr(std::chrono::year_month_day(
                                                         std::chrono::floor<std::chrono::days>(*d.created_at)))
                                                   : ""}}},
                      {"url", url_fichier(d.filepath)},
                      {"coherence",
                       {{"etat", coh.etat},
                        {"message", coh.message},
                        {"ok", coh.etat == "ok"},
                        {"avertissement", coh.etat == "avertissement"},
                        {"en_attente", coh.etat == "en_attente"},
                        {"introuvable", coh.etat == "saisi_introuvable"}}},
                      {"ecriture", ecriture}});
  }
  // Marks as chosen the option equal to the current value: with "saisi", only "Saisi" gets choisi
  // true; a value outside the list marks none.
  auto choix = [&](const std::vector<std::pair<std::string, std::string>>& options, const std::string& courant) {
    json l = json::array();
    for (const auto& [v, lib] : options) l.push_back({{"valeur", v}, {"libelle", lib}, {"choisi", v == courant}});
    return l;
  };
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe.raison_sociale}}},
            {"lignes", lignes},
            {"aucune_ligne", lignes.empty()},
            {"filtres", filtres},
            {"types", choix({{"", "Tous les types"}, {"achat", "Facture d'achat"}, {"vente", "Facture de vente"},
                             {"autre", "Autre document"}},
                            filtres["type_document"])},
            {"statuts", choix({{"", "Tous les statuts"}, {"en_attente", "En attente"}, {"saisi", "Saisi"}}, filtres["statut"])},
            {"coherences", choix({{"", "Toutes"}, {"ok", "Cohérent"}, {"avertissement", "Avertissement"}}, coherence)},
            {"url_depot", ctx.app.url_for("depot.depot", {{"societe_id", std::to_string(societe_id)}})}};
  return page(ctx, "user/historique_depot.html", v, "Historique des dépôts");
}

}  // namespace

web::Blueprint bp_historique(SorvaneApp&) {
  web::Blueprint bp("historique");
  // Shares the "tenue.depot" key, so the history is locked along with that module.
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, "tenue.depot"); });
  bp.route("/societes/<int:societe_id>/depot/historique", "historique", societe_active_required(historique));
  return bp;
}

}  // namespace sorvane::routes
