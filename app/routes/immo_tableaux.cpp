// The schedules and figures the pages' scripts ask for in JSON: a card's custom annuities, stored
// once all are read; the panel of one account of the register, each card with its schedule; the
// synthesis of several accounts against the books; and the previews of a card form's schedule and
// of a disposal at a date.
#include <cmath>

#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/cadre/decorators.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/immo_vues.hpp"

namespace sorvane::routes::immo_pages {

using nlohmann::json;
using immo::Date;

namespace {

// ------------------------------------------------------------------ custom annuities

// The stored text of custom annuities: keys in the order received, ", " and ": " separators,
// characters outside ASCII escaped.
std::string texte_annuites(const nlohmann::ordered_json& annuites) {
  // The opening brace is already in the text, so a size above 1 means that a pair has been written
  // and a separator is due. An empty object gives "{}"; 2024 at 1000 then 2025 at 500.5 gives
  // {"2024": 1000, "2025": 500.5}.
  std::string r = "{";
  for (const auto& [cle, valeur] : annuites.items()) {
    if (r.size() > 1) r += ", ";
    r += nlohmann::json(cle).dump(-1, ' ', true) + ": " + valeur.dump(-1, ' ', true);
  }
  return r + "}";
}

// Replaces the whole set of custom annuities of a card by the posted one. The answer's schedule is
// built from the text just put on the card, not from the values received, so the script shows what
// a later reading of the card gives.
web::Reponse api_tableau_valider(web::Contexte& ctx) {
  const auto societe_id = societe_active_bindee(ctx);
  if (!societe_id) return web::Reponse::json({{"success", false}, {"error", "Immobilisation introuvable"}}, 404);
  const auto p = db::Portee::societe(*societe_id);
  auto& c = ctx.societe();
  auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) return web::Reponse::json({{"success", false}, {"error", "Immobilisation introuvable"}}, 404);
  // The cabinet is checked on the société the card itself carries, which is known once the card is
  // loaded.
  if (!societe_du_cabinet(ctx, fiche->societe_id))
    return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  // Parsed as ordered JSON because the plain type sorts its keys, and the stored text keeps the
  // order received. With exceptions turned off, a malformed body gives a discarded value, answered
  // by 400 below.
  const auto corps = nlohmann::ordered_json::parse(ctx.req.corps, nullptr, false);
  if (corps.is_discarded() || !corps.is_object()) web::abort(400);
  // A body without "annuites" reads as an empty object and clears the stored annuities, as {}
  // does. A null is there but is no object, so it is refused.
  const auto annuites = corps.value("annuites", nlohmann::ordered_json::object());
  if (!annuites.is_object())
    return web::Reponse::json({{"success", false}, {"error", "Annuités illisibles : un objet année → montant est attendu."}});
  // Every value is read before anything is stored: the previous annuities stay otherwise. They are
  // kept as plain numbers, whatever the way they were typed.
  nlohmann::ordered_json lues = nlohmann::ordered_json::object();
  for (const auto& [annee, valeur] : annuites.items()) {
    const std::string libelle = "Annuité " + annee;
    Montant m;
    // No fallback amount is given, so an empty annuity is refused instead of counting as 0. The
    // first refusal leaves the function while the card is still unchanged.
    if (auto e = montant_lu(nombres::lire_json(json(valeur), nombres::montant(), libelle), std::nullopt,
                            libelle + " : montant manquant.", m);
        !e.empty())
      return refus_json(e);
    // Whole amounts are kept as integers and the others as decimals: 150000 centimes gives 1500,
    // 150050 centimes gives 1500.5.
    lues[annee] = m.centimes() % 100 == 0 ? nlohmann::ordered_json(m.centimes() / 100) : nlohmann::ordered_json(en_double(m));
  }
  // With no annuity left the field is emptied, rather than holding the text "{}".
  fiche->annuites_custom = lues.empty() ? std::nullopt : std::optional(texte_annuites(lues));
  fiche->updated_at = maintenant_utc();
  db::mettre_a_jour(c, p, *fiche);
  json lignes = json::array();
  // The computed schedule comes first and the custom annuities are laid over it, with the
  // depreciable amount of the card as the third element of the calculation.
  for (const auto& l : immo::appliquer_annuites_custom(immo::tableau_de(c, p, *fiche),
                                                       immo::lire_annuites_custom(fiche->annuites_custom),
                                                       immo::valeur_amortissable(*fiche)))
    lignes.push_back(ligne_json(l));
  return web::Reponse::json({{"success", true}, {"tableau", lignes}});
}

// ------------------------------------------------------------------ panel of one account

json optionnel(const std::optional<Montant>& m) { return m ? json(en_double(*m)) : json(nullptr); }
// An absent text becomes null, which the script can tell from an empty one.
json optionnel(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

// The body of a script post as a JSON object; 400 when it does not read as one.
json objet_du_corps(web::Contexte& ctx) { return web::lire_corps_json(ctx.req, true); }

// The `societe_id` of a script's body when it names the open société of the user's cabinet; none
// otherwise (another société or cabinet is never read).
std::optional<int64_t> societe_du_corps(web::Contexte& ctx, const json& corps) {
  // A missing key reads as null, which `id_json` turns into none, so an absent id and an
  // unreadable one are refused alike.
  const auto societe_id = id_json(corps.value("societe_id", json()));
  // An empty optional differs from every number, so this test also refuses when no société is
  // open.
  if (!societe_id || societe_active_bindee(ctx) != *societe_id) return std::nullopt;
  const auto societe = db::charger<Societe>(ctx.societe(), db::Portee::societe(*societe_id), *societe_id);
  // Being the open société is not enough: the cabinet is compared on the société's stored row,
  // which must exist.
  if (!societe || societe->cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return societe_id;
}

// Puts two sets of figures side by side for one asset account: totals taken from the schedules of
// its cards, and balances read from the ledger. Cards not active in the chosen year go to a
// separate list and stay out of the totals. When no year can be loaded the panel is still built,
// with the ledger figures at 0.
web::Reponse api_fiches_compte(web::Contexte& ctx) {
  const json corps = objet_du_corps(ctx);
  const auto societe_id = societe_du_corps(ctx, corps);
  if (!societe_id) return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  const auto p = db::Portee::societe(*societe_id);
  auto& c = ctx.societe();
  const auto compte_id = id_json(corps.value("compte_id", json()));
  // An unreadable id and an id unknown in this société end in the same answer, so the script has a
  // single case to handle.
  const auto compte = compte_id ? db::charger<Compte>(c, p, *compte_id) : std::nullopt;
  if (!compte) return web::Reponse::json({{"success", false}, {"error", "Compte introuvable"}});
  const auto exercice_id = id_json(corps.value("exercice_id", json()));
  const auto exercice = exercice_id ? db::charger<Exercice>(c, p, *exercice_id) : std::nullopt;
  // No year stays an empty optional and is handed on as such to the activity test and to the
  // figures of each card.
  const std::optional<immo::BornesExercice> annee = exercice ? std::optional(immo::bornes(*exercice)) : std::nullopt;
  // The bounds of the société's fiscal years are read once, before the loop, and shared by the
  // cards' schedules.
  const auto bornes = immo::bornes(immo::exercices_societe(c, p));

  json fiches = json::array(), sorties = json::array();
  double total_vo = 0.0, total_debut = 0.0, total_fin = 0.0, total_dot = 0.0;
  // The id settles the order of cards acquired on the same day, so the list keeps the same order
  // from one call to the next.
  for (const auto& f : db::lister<Immobilisation>(c, p, "compte_immo_id = ?", {compte->id}, "date_acquisition, id")) {
    if (!immo::est_active_a_exercice(f, annee)) {
      // No schedule is computed for these cards: the row carries the cost and the details of the
      // disposal, with null for what is absent.
      sorties.push_back({{"id", f.id},
                         {"reference", f.reference},
                         {"designation", f.designation},
                         {"valeur_origine", en_double(f.valeur_origine)},
                         {"date_sortie", f.date_sortie ? json(date_fr(*f.date_sortie)) : json(nullptr)},
                         {"type_sortie", optionnel(f.type_sortie)},
                         {"origine_sortie", optionnel(f.origine_sortie)},
                         {"resultat_cession", optionnel(f.resultat_cession)},
                         {"prix_cession_ht", optionnel(f.prix_cession_ht)},
                         {"is_flagged", f.is_flagged.value_or(false)}});
      continue;
    }
    // A card without a société gets an empty list of fiscal years instead of those of the open
    // one. The custom annuities come back beside the schedule and serve below to set `a_custom`.
    const auto [tableau, custom] = immo::tableau_fiche(f, f.societe_id ? bornes : std::vector<immo::BornesExercice>{});
    const double vo = en_double(f.valeur_origine);
    const auto fig = immo::figures_annee(tableau, vo, annee);
    // Both ends of the year count: for a year from 01/01/2024 to 31/12/2024, a disposal on
    // 31/12/2024 is inside it and one on 01/01/2025 is not. Without a year or a disposal date the
    // answer is false.
    const bool sortie_dans_annee =
        f.date_sortie && annee && annee->date_debut <= *f.date_sortie && *f.date_sortie <= annee->date_fin;
    json lignes = json::array();
    for (const auto& l : tableau) lignes.push_back(ligne_ecran(l));
    // Gives a dash when the card names no account or when the account is not found in this
    // société, so the column always holds a text.
    auto compte_num = [&](const std::optional<int64_t>& id) -> std::string {
      const auto k = id ? db::charger<Compte>(c, p, *id) : std::nullopt;
      return k ? k->numero : "—";
    };
    // The two `_fin_ex` figures are what the card still weighs at the close: a card costing 1000
    // and disposed of within the year keeps `valeur_origine` at 1000 but has `vo_fin_ex` and
    // `amort_fin_ex` at 0. `cumul_amort_fin` and `vnc` keep the schedule's figures.
    // `sortie_a_venir` is true as soon as a disposal date exists, whether or not it falls in the
    // year.
    const json objet = {{"id", f.id},
                        {"reference", f.reference},
                        {"designation", f.designation},
                        {"date_acquisition", date_fr(f.date_acquisition)},
                        {"date_acquisition_iso", iso(f.date_acquisition)},
                        {"valeur_origine", vo},
                        {"valeur_residuelle", f.valeur_residuelle ? en_double(*f.valeur_residuelle) : 0.0},
                        {"methode", f.methode},
                        {"duree", f.duree ? json(*f.duree) : json(nullptr)},
                        {"compte_immo_id", f.compte_immo_id},
                        {"compte_amort_num", compte_num(f.compte_amort_id)},
                        {"compte_dotation_num", compte_num(f.compte_dotation_id)},
                        {"amort_ant", immo::arrondi(fig.amort_ouverture, 2)},
                        {"annuite_courante", immo::arrondi(fig.dotation, 2)},
                        {"cumul_amort_fin", immo::arrondi(fig.amort_cloture, 2)},
                        {"vnc", immo::arrondi(fig.vnc, 2)},
                        {"vo_fin_ex", sortie_dans_annee ? 0.0 : vo},
                        {"amort_fin_ex", sortie_dans_annee ? 0.0 : immo::arrondi(fig.amort_cloture, 2)},
                        {"tableau", lignes},
                        {"a_custom", !custom.empty()},
                        {"is_flagged", f.is_flagged.value_or(false)},
                        {"sortie_a_venir", f.date_sortie.has_value()},
                        {"date_sortie", f.date_sortie ? json(date_fr(*f.date_sortie)) : json(nullptr)},
                        {"type_sortie", f.date_sortie ? optionnel(f.type_sortie) : json(nullptr)},
                        {"origine_sortie", f.date_sortie ? optionnel(f.origine_sortie) : json(nullptr)}};
    // The totals add the values placed in the row, already rounded for depreciation, so that they
    // match the sum of the rows shown. Two cards at 10.004 of depreciation show 10.00 each and
    // total 20.00, where the raw sum would round to 20.01.
    total_vo += objet["vo_fin_ex"].get<double>();
    total_debut += objet["amort_ant"].get<double>();
    total_fin += objet["amort_fin_ex"].get<double>();
    total_dot += objet["annuite_courante"].get<double>();
    fiches.push_back(objet);
  }
  // Both linked accounts are searched from the number of the asset account and either may be
  // missing; its ledger figures then stay at 0.
  const auto compte_amort = immo::trouver_compte_amort(c, p, compte->numero);
  const auto compte_dotation = immo::trouver_compte_dotation(c, p, compte->numero);
  double immo_fin = 0.0, amort_debut = 0.0, amort_fin = 0.0, dot = 0.0;
  if (exercice) {
    // The asset balance keeps its sign. The depreciation balances below lose theirs, to be
    // compared with the cards' depreciation as positive amounts.
    immo_fin = immo::arrondi(immo::solde_cumule_fin(c, p, compte->id, *exercice), 2);
    if (compte_amort) {
      amort_debut = immo::arrondi(std::fabs(immo::solde_cumule_debut(c, p, compte_amort->id, *exercice)), 2);
      amort_fin = immo::arrondi(std::fabs(immo::solde_cumule_fin(c, p, compte_amort->id, *exercice)), 2);
    }
    if (compte_dotation)
      dot = immo::arrondi(std::fabs(en_double(get_solde_compte(c, compte_dotation->id, exercice->id))), 2);
  }
  return web::Reponse::json(
      {{"success", true},
       {"compte", {{"id", compte->id}, {"numero", compte->numero}, {"libelle", compte->libelle}}},
       {"compte_amort", compte_amort ? json{{"numero", compte_amort->numero}, {"libelle", compte_amort->libelle}} : json(nullptr)},
       {"fiches", fiches},
       {"fiches_sorties", sorties},
       {"solde_compta_immo", immo_fin},
       {"solde_compta_amort_debut", amort_debut},
       {"solde_compta_amort_fin", amort_fin},
       {"dot_compta", dot},
       {"total_vo", immo::arrondi(total_vo, 2)},
       {"total_amort_debut", immo::arrondi(total_debut, 2)},
       {"total_amort_fin", immo::arrondi(total_fin, 2)},
       {"total_dotations", immo::arrondi(total_dot, 2)}});
}

// ------------------------------------------------------------------ synthesis of several accounts

web::Reponse api_synthese_selection(web::Contexte& ctx) {
  // Adds up the cards and the ledger over the same selected accounts, then gives the gap between
  // the two. Unlike the panel of one account, it returns sums and no row per card.
  const json corps = objet_du_corps(ctx);
  const auto societe_id = societe_du_corps(ctx, corps);
  if (!societe_id) return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  const auto p = db::Portee::societe(*societe_id);
  auto& c = ctx.societe();
  // A missing list reads as an empty one and gives an answer full of zeros, while a value of
  // another type is refused.
  const json ids = corps.value("compte_ids", json::array());
  if (!ids.is_array()) return web::Reponse::json({{"success", false}, {"error", "Liste de comptes illisible."}});
  const auto exercice_id = id_json(corps.value("exercice_id", json()));
  // Only a year of the open société is read.
  const auto exercice = exercice_id ? db::charger<Exercice>(c, p, *exercice_id) : std::nullopt;
  const auto bornes = immo::bornes(immo::exercices_societe(c, p));
  // The `f_` sums come from the cards and the `k_` sums from the ledger. They stay unrounded until
  // the answer is built.
  double f_vo = 0, f_debut = 0, f_fin = 0, f_dot = 0, k_vo = 0, k_debut = 0, k_fin = 0, k_dot = 0;
  for (const auto& v : ids) {
    const auto id = id_json(v);
    const auto compte = id ? db::charger<Compte>(c, p, *id) : std::nullopt;
    // An entry that is no id, or that names no account of this société, adds nothing to the sums.
    // `nb_selectionnes` still gives the length of the list received.
    if (!compte) continue;
    if (exercice) k_vo += immo::solde_cumule_fin(c, p, compte->id, *exercice);
    for (const auto& f : db::lister<Immobilisation>(c, p, "compte_immo_id = ?", {compte->id})) {
      if (exercice) {
        const auto t = immo::tableau_amortissement(f, f.societe_id ? bornes : std::vector<immo::BornesExercice>{});
        // The card's share for the year is worked out from its schedule by one function, which
        // gives the closing cost, both depreciation figures and the year's charge together.
        const auto k = immo::contribution_fiche_exercice(f, t, immo::bornes(*exercice));
        f_vo += k.vo_fin;
        f_debut += k.amort_debut;
        f_fin += k.amort_fin;
        f_dot += k.dotation_annee;
      } else if (!f.est_sortie()) {
        // Without a year no schedule is computed: the cost of the cards not disposed of is all
        // that counts, and the other sums stay at 0.
        f_vo += en_double(f.valeur_origine);
      }
    }
    const auto amort = immo::trouver_compte_amort(c, p, compte->numero);
    if (amort && exercice) {
      // The sign is dropped account by account, before adding: balances of -300 and -200 add up to
      // 500.
      k_debut += std::fabs(immo::solde_cumule_debut(c, p, amort->id, *exercice));
      k_fin += std::fabs(immo::solde_cumule_fin(c, p, amort->id, *exercice));
      // The year's charge is read here through the depreciation account, whereas the panel of one
      // account takes the balance of the charge account.
      k_dot += immo::dotations_28x_exercice(c, amort->id, *exercice);
    }
  }
  // Gaps are ledger minus cards, taken on the raw sums and rounded last. With 10.004 in the ledger
  // and 9.996 on the cards, both sides show 10.00 and the gap shows 0.01. A positive gap means
  // that the ledger holds more than the cards.
  auto r2 = [](double v) { return immo::arrondi(v, 2); };
  return web::Reponse::json(
      {{"success", true},
       {"nb_selectionnes", ids.size()},
       {"fiches", {{"acquisitions", r2(f_vo)}, {"amort_debut", r2(f_debut)}, {"amort_fin", r2(f_fin)}, {"dotations", r2(f_dot)}}},
       {"compta", {{"acquisitions", r2(k_vo)}, {"amort_debut", r2(k_debut)}, {"amort_fin", r2(k_fin)}, {"dotations", r2(k_dot)}}},
       {"ecarts",
        {{"acquisitions", r2(k_vo - f_vo)}, {"amort_debut", r2(k_debut - f_debut)}, {"amort_fin", r2(k_fin - f_fin)},
         {"dotations", r2(k_dot - f_dot)}}}});
}

// ------------------------------------------------------------------ schedule preview

web::Reponse api_preview_tableau(web::Contexte& ctx) {
  // Fills a card in memory from the form's fields and runs it through the function that also gives
  // the schedule of a stored card, so that the preview follows the same calculation. Nothing is
  // written.
  const json corps = objet_du_corps(ctx);
  const json refus_societe = {{"success", false}, {"error", "Société invalide ou accès non autorisé"}};
  const auto societe_id = id_json(corps.value("societe_id", json()));
  // Only the open société's fiscal years are read.
  if (!societe_id || societe_active_bindee(ctx) != *societe_id || !societe_du_cabinet(ctx, *societe_id))
    return web::Reponse::json(refus_societe);
  auto erreur = [](const std::string& m) { return web::Reponse::json({{"success", false}, {"error", m}}); };
  Immobilisation f;
  f.societe_id = *societe_id;
  f.reference = f.designation = "PREVIEW";
  const json methode = corps.value("methode", json("lineaire"));
  if (!methode.is_string()) return erreur("Méthode illisible.");
  f.methode = methode.get<std::string>();
  const json duree = corps.value("duree", json());
  // Stays at 0 when no duration is given, which leads to an empty schedule further down and not to
  // a refusal.
  int annees = 0;
  // `duree_mois` is read when `duree` is absent; if a script sends both, `duree` is used.
  if (corps.contains("duree_mois") && !corps.contains("duree")) {
    // The card forms send their months as typed: read and turned into years as their post will be.
    const auto lue =
        annees_des_mois(nombres::lire_json(corps["duree_mois"], format_duree_mois(), "Durée (mois)"), f.methode);
    if (!lue.erreur.empty()) return erreur(lue.erreur);
    annees = lue.valeur.value_or(0);
  } else if (f.methode != "non_amortissable" && !duree.is_null() && duree != json(0) && duree != json("")) {
    // Reached for a depreciated card whose duration is neither null, 0 nor an empty text. Whatever
    // else was sent must read as a duration, or its refusal is the answer.
    const auto lue = duree_json(duree);
    if (!lue.erreur.empty()) return erreur(lue.erreur);
    annees = lue.valeur.value_or(0);
  }
  Montant vo, vr;
  // Each entry pairs a field with its label and the variable to fill. An empty amount becomes zero
  // here, so the text for a missing amount is left empty. The first refusal ends the request.
  for (auto [cle, libelle, cible] : {std::tuple{"valeur_origine", "Valeur d'origine", &vo},
                                     std::tuple{"valeur_residuelle", "Valeur résiduelle", &vr}})
    if (auto e = montant_lu(nombres::lire_json(corps.value(cle, json()), format_montant_fiche(), libelle), Montant{},
                            "", *cible);
        !e.empty())
      return erreur(e);
  const json date = corps.value("date_acquisition", json());
  // A missing date reads as null, which is not a text, and is refused here as well.
  if (!date.is_string()) return erreur("'date_acquisition'");
  const auto d = lire_date(date.get<std::string>());
  if (!d) return erreur("Date d'acquisition illisible (attendu AAAA-MM-JJ).");
  // Comes after the checks on the amounts and the date, so an unreadable date is reported even for
  // a card that has no schedule.
  if (f.methode == "non_amortissable" || annees <= 0) return web::Reponse::json({{"success", true}, {"tableau", json::array()}});
  f.duree = annees;
  f.valeur_origine = vo;
  f.valeur_residuelle = vr;
  f.date_acquisition = *d;
  json lignes = json::array();
  for (const auto& l : immo::tableau_de(ctx.societe(), db::Portee::societe(*societe_id), f)) lignes.push_back(ligne_ecran(l));
  return web::Reponse::json({{"success", true}, {"tableau", lignes}});
}

// ------------------------------------------------------------------ disposal preview

web::Reponse api_vnc_preview(web::Contexte& ctx) {
  // The card is looked up in the open société only.
  const auto societe_id = societe_active_bindee(ctx);
  if (!societe_id) return web::Reponse::json({{"error", "introuvable"}}, 404);
  const auto p = db::Portee::societe(*societe_id);
  auto& c = ctx.societe();
  const auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) web::abort(404);
  if (!societe_du_cabinet(ctx, fiche->societe_id)) return web::Reponse::json({{"error", "accès non autorisé"}}, 403);
  // A card already disposed of has no disposal left to preview.
  if (fiche->est_sortie()) return web::Reponse::json({{"error", "immobilisation déjà sortie"}}, 400);
  const json corps = json::parse(ctx.req.corps, nullptr, false);
  if (ctx.req.corps.empty() || corps.is_discarded()) web::abort(400);
  const json vide = json::object();
  // Valid JSON that is not an object, such as [1], is read as an empty object and ends in the
  // refusal of the date. `vide` is a named variable because the reference must outlive this line.
  const json& objet = corps.is_object() ? corps : vide;
  const auto it = objet.find("date_ref");
  const std::string texte = it != objet.end() && it->is_string() ? it->get<std::string>() : std::string();
  const auto date = lire_date(texte);
  if (!date) return web::Reponse::json({{"error", "date invalide"}}, 400);
  // There may be no fiscal year at that date: the net value is still given, with the complementary
  // charge at 0 and `exercice_ok` false.
  const auto exercice = exercice_pour_date(c, *societe_id, *date);
  const auto tableau = immo::tableau_de(c, p, *fiche);
  // The schedule is computed once and serves both the depreciation at the date and the
  // complementary charge, so the two figures rest on the same rows.
  const auto [cumul, vnc] = immo::amort_theorique_a_date(*fiche, tableau, *date);
  const double dotation =
      exercice ? immo::dotation_complementaire(*fiche, tableau, *date, immo::bornes(*exercice)) : 0.0;
  // `exercice_ok` needs a fiscal year at that date that is not closed; a year whose closing mark
  // is absent counts as open.
  return web::Reponse::json({{"vnc", immo::arrondi(vnc, 2)},
                             {"cumul_amort_theorique", immo::arrondi(cumul, 2)},
                             {"dotation_complementaire", immo::arrondi(dotation, 2)},
                             {"valeur_origine", en_double(fiche->valeur_origine)},
                             {"exercice_ok", exercice && !exercice->est_cloture.value_or(false)}});
}

}  // namespace

// The handlers read `ctx.current_user` or dereference `immo_id` without testing them, so each
// route keeps its login guard, and the two routes on one card keep the name and the integer type
// of that argument.
void routes_tableaux(web::Blueprint& bp, const std::string& base) {
  bp.route("/api/immo/<int:immo_id>/tableau/valider", "api_tableau_valider", web::login_required(api_tableau_valider),
           {"POST"});
  bp.route("/api/immo/fiches-compte", "api_fiches_compte", web::login_required(api_fiches_compte), {"POST"});
  bp.route("/api/immo/synthese-selection", "api_synthese_selection", web::login_required(api_synthese_selection),
           {"POST"});
  bp.route("/api/immo/preview-tableau", "api_preview_tableau", web::login_required(api_preview_tableau), {"POST"});
  bp.route("/api/immo/<int:immo_id>/vnc-preview", "api_vnc_preview", web::login_required(api_vnc_preview), {"POST"});
}

}  // namespace sorvane::routes::immo_pages
