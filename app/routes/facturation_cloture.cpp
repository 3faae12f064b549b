// The monthly closure of the DGI and the books: the page of a month (facturation/cloture_dgi.hpp
// computes it), each difference with the action that settles it on the pages that exist.
#include <algorithm>

#include "app/comptabilite/exercices.hpp"
#include "app/cadre/pages.hpp"
#include "app/facturation/cloture_dgi.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/mois.hpp"

namespace sorvane::routes::facturation_pages::vues {

using nlohmann::json;
using namespace sorvane::facturation;

namespace {

constexpr std::size_t VENTES_PAR_PAGE = 200;

json totaux_json(const TotauxHtTvaAib& t) {
  return {{"ht", fmt_m(t.ht)}, {"tva", fmt_m(t.tva)}, {"aib", fmt_m(t.aib)}};
}

std::string document(const FactureDgi& f) {
  return (f.type_facture == "avoir" ? "Avoir " : "Facture ") + f.numero_interne;
}

json facture_json(const FactureDgi& f) {
  return {{"id", f.id},
          {"document", document(f)},
          {"date", date_fr(f.date_facture)},
          {"client_nom", f.client_nom},
          {"code_dgi", f.code_dgi.value_or("")},
          {"counters", f.counters.value_or("")},
          {"nim", f.nim.value_or("")},
          {"test", f.test}};
}

// An action of a difference: a link, or a form posted to `url` (`post`).
json action(const std::string& libelle, const std::string& url, bool post = false) {
  return {{"libelle", libelle}, {"url", url}, {"post", post}};
}

json ecart_json(web::Contexte& ctx, int64_t societe_id, const Ecart& e) {
  json actions = json::array();
  const std::string sid = std::to_string(societe_id);
  auto contre_passer = [&](const EcritureVente& ecriture) {
    if (ctx.app.a_endpoint("validation.corriger"))
      actions.push_back(action("Contre-passer l'écriture n° " + std::to_string(ecriture.numero),
                               ctx.app.url_for("validation.corriger", {{"societe_id", sid}, {"ecriture_id", std::to_string(ecriture.id)}})));
  };
  const std::string fiche = e.facture ? std::to_string(e.facture->id) : std::string();
  switch (e.type) {
    case TypeEcart::confirmee_sans_ecriture:
      if (e.facture->statut == "validee" && !e.facture->ecriture_id)
        actions.push_back(action("Comptabiliser", "facture/" + fiche + "/comptabiliser", true));
      else
        actions.push_back(action("Ouvrir la facture", fiche));
      break;
    case TypeEcart::a_verifier:
      if (e.facture->emecef_statut == "a_verifier")
        actions.push_back(action("Compléter avec les éléments de la DGI", "facture/" + fiche + "/verifier-dgi"));
      else
        actions.push_back(action("Vérifier auprès de la DGI", "facture/" + fiche + "/reconfirmer", true));
      break;
    case TypeEcart::annulee_comptabilisee:
      contre_passer(*e.ecriture);
      actions.push_back(action("Ouvrir la facture", fiche));
      break;
    case TypeEcart::ecriture_sans_facture:
      contre_passer(*e.ecriture);
      if (e.facture) actions.push_back(action("Ouvrir la facture", fiche));
      break;
    case TypeEcart::compteurs_manquants:
      actions.push_back(action("Factures en attente à la DGI", "attentes-dgi"));
      break;
  }
  json j = {{"type", libelle_ecart(e.type)}, {"detail", e.detail}, {"montants", totaux_json(e.montants)},
            {"actions", actions}, {"facture", nullptr}, {"ecriture", nullptr}};
  if (e.facture) j["facture"] = facture_json(*e.facture);
  if (e.ecriture)
    j["ecriture"] = {{"numero", e.ecriture->numero}, {"date", date_fr(e.ecriture->date)},
                     {"piece", e.ecriture->numero_piece}, {"libelle", e.ecriture->libelle}};
  return j;
}

// A number of the query string between `min` and `max`; `defaut` otherwise.
int entier_borne(web::Contexte& ctx, const std::string& cle, int min, int max, int defaut) {
  auto v = entier(ctx.req.args.valeur(cle));
  return v && *v >= min && *v <= max ? static_cast<int>(*v) : defaut;
}

web::Reponse cloture_dgi(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  const auto aujourdhui = aujourdhui_local();
  const int annee = entier_borne(ctx, "annee", 1, 9999, static_cast<int>(aujourdhui.year()));
  const int mois = entier_borne(ctx, "mois", 1, 12, static_cast<int>(static_cast<unsigned>(aujourdhui.month())));
  const auto cl = cloture_dgi_du_mois(ctx.societe(), societe_id, annee, mois);

  json labels = json::array();
  for (std::size_t i = 0; i < MOIS_NOMS.size(); ++i)
    labels.push_back({{"numero", i + 1}, {"label", MOIS_NOMS[i]}, {"choisi", static_cast<int>(i + 1) == mois}});
  const auto ecart = cl.ecart();
  json totaux = json::array();
  for (const auto& [libelle, dgi, journaux, diff] :
       {std::tuple{"HT (ventes 70…)", cl.dgi.ht, cl.journaux.ht, ecart.ht},
        std::tuple{"TVA (443…)", cl.dgi.tva, cl.journaux.tva, ecart.tva},
        std::tuple{"AIB (4471…)", cl.dgi.aib, cl.journaux.aib, ecart.aib}})
    totaux.push_back({{"libelle", libelle}, {"dgi", fmt_m(dgi)}, {"journaux", fmt_m(journaux)}, {"ecart", fmt_m(diff)},
                      {"ecart_nul", diff == Montant{}}});
  // The sales themselves, a page at a time; the differences and the totals are the whole month's.
  const std::size_t nb_pages = std::max<std::size_t>(1, (cl.ventes.size() + VENTES_PAR_PAGE - 1) / VENTES_PAR_PAGE);
  const auto page_no = static_cast<std::size_t>(entier_borne(ctx, "page", 1, static_cast<int>(nb_pages), 1));
  json ventes = json::array();
  for (std::size_t i = (page_no - 1) * VENTES_PAR_PAGE; i < std::min(cl.ventes.size(), page_no * VENTES_PAR_PAGE); ++i) {
    const auto& v = cl.ventes[i];
    ventes.push_back({{"facture", facture_json(v.facture)},
                      {"dgi", totaux_json(v.dgi)},
                      {"journaux", totaux_json(v.journaux)},
                      {"ecriture_numero", v.ecriture_numero ? json(*v.ecriture_numero) : json(nullptr)},
                      {"montants_differents", v.montants_differents()}});
  }
  json ecarts = json::array();
  for (const auto& e : cl.ecarts) ecarts.push_back(ecart_json(ctx, societe_id, e));
  const auto premier = std::chrono::year{annee} / std::chrono::month{static_cast<unsigned>(mois)} / 1;
  const std::string sid = std::to_string(societe_id);
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"annee", annee},
            {"mois", mois},
            {"mois_labels", labels},
            {"nom_mois", nom_du_mois(premier)},
            {"nb_ventes", cl.nb_ventes()},
            {"ventes", ventes},
            {"aucune_vente", ventes.empty()},
            {"ecarts", ecarts},
            {"aucun_ecart", ecarts.empty()},
            {"nb_ecarts", ecarts.size()},
            {"totaux", totaux},
            {"page_precedente", page_no > 1 ? json(page_no - 1) : json(nullptr)},
            {"page_suivante", page_no < nb_pages ? json(page_no + 1) : json(nullptr)},
            {"url_aide_tva", ctx.app.a_endpoint("declarations.index") && peut_voir_module(ctx, "edition.declarations", societe_id)
                                 ? json(ctx.app.url_for("declarations.index", {{"societe_id", sid}}) + "?type=tva_deductible&annee=" +
                                        std::to_string(annee) + "&mois=" + std::to_string(mois))
                                 : json(nullptr)}};
  return page(ctx, "user/cloture_dgi.html", v, "Clôture DGI du mois");
}

}  // namespace

void routes_cloture(web::Blueprint& bp, const std::string& base) {
  bp.route(base + "/cloture-dgi", "cloture_dgi", vue_de_la_societe(cloture_dgi));
}

}  // namespace sorvane::routes::facturation_pages::vues
