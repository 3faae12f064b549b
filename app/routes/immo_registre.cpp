// The register of a société's fixed assets: its page, account by account against the books at
// the end of the reference fiscal year with each card's figures, and the export of its reports
// (PDF or workbook) for that year.
#include <algorithm>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/immobilisations/rapports_immo.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/immo_vues.hpp"

namespace sorvane::routes::immo_pages {

using nlohmann::json;
using immo::Date;

namespace {

// ------------------------------------------------------------------ register page

// The reference fiscal year of the register: the one asked in the URL when it is the société's,
// else the one remembered for this société, else its active year. Remembered per société.
std::optional<Exercice> exercice_de_reference(web::Contexte& ctx, int64_t societe_id,
                                              const std::vector<Exercice>& exercices) {
  // The key carries the société's id, so a choice made for one société never shows up under
  // another. exercice_des_rapports rebuilds the same key by hand to read the choice back, so both
  // must change together.
  const std::string cle = "immo_ref_exercice_id_" + std::to_string(societe_id);
  // Looking the id up in the société's own list is also the check on it: an id from the URL or the
  // session that is not in that list gives no year.
  auto trouver = [&](std::optional<int64_t> id) -> std::optional<Exercice> {
    if (id)
      for (const auto& e : exercices)
        if (e.id == *id) return e;
    return std::nullopt;
  };
  // The session is written before it is read on the next line, so a valid id from the URL is the
  // one returned. An unknown id writes nothing and leaves the earlier choice in place.
  if (auto demande = trouver(lire_id(ctx.req.args.valeur("ref_exercice_id")))) ctx.session.fixer(cle, demande->id);
  if (auto memorise = trouver(ctx.session.entier(cle))) return memorise;
  // An unset est_actif counts as not active, and the first active year in list order wins. It is
  // stored too, so a later change of active year does not move the register while the stored year
  // is still in the list.
  for (const auto& e : exercices)
    if (e.est_actif.value_or(false)) {
      ctx.session.fixer(cle, e.id);
      return e;
    }
  return std::nullopt;
}

// A missing account becomes JSON null rather than an object with blank fields, so the page can
// tell the two apart.
json compte_court(const std::optional<Compte>& k) {
  if (!k) return nullptr;
  return {{"id", k->id}, {"numero", k->numero}, {"libelle", k->libelle}};
}

web::Reponse immo_index(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  // The société is checked against the cabinet before its database is used below.
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const auto exercices = immo::exercices_societe(c, p);
  // The bounds cover the full list of years, not just the reference one, because the depreciation
  // tables below are built from them.
  const auto bornes = immo::bornes(exercices);
  const auto exercice = exercice_de_reference(ctx, societe_id, exercices);
  // With no fiscal year at all, the cards are valued at today's local date instead of a closing
  // date.
  const Date date_ref = exercice ? exercice->date_fin : aujourdhui_local();
  const std::string sid = std::to_string(societe_id);

  const auto registre = immo::calculer_registre(c, p, exercice);
  // Starting from json::array() makes an empty register come out as an empty list; a default json
  // value would be null.
  json lignes = json::array();
  for (const auto& l : registre.lignes)
    lignes.push_back({{"compte", compte_court(l.compte)},
                      {"compte_amort", compte_court(l.compte_amort)},
                      {"compte_dotation", compte_court(l.compte_dotation)},
                      {"nb_fiches", l.nb_fiches},
                      {"nb_fiches_total", l.nb_fiches_total},
                      {"a_sorties", l.a_sorties},
                      {"solde_compta_immo", fmt_m(l.solde_compta_immo)},
                      {"solde_fiche_immo", fmt_m(l.solde_fiche_immo)},
                      {"ecart_immo", fmt_m(l.ecart_immo)},
                      {"solde_compta_amort_debut", fmt_m(l.solde_compta_amort_debut)},
                      {"cumul_amort_fiche_debut", fmt_m(l.cumul_amort_fiche_debut)},
                      {"ecart_amort_debut", fmt_m(l.ecart_amort_debut)},
                      {"solde_compta_amort_fin", fmt_m(l.solde_compta_amort_fin)},
                      {"cumul_amort_fiche_fin", fmt_m(l.cumul_amort_fiche_fin)},
                      {"ecart_amort_fin", fmt_m(l.ecart_amort_fin)},
                      {"a_ecart", l.a_ecart},
                      {"vnc", fmt_m(l.vnc)},
                      {"dot_compta_28x", fmt_m(l.dot_compta_28x)},
                      {"dot_compta_681", fmt_m(l.dot_compta_681)}});
  // Stays null unless the register reports an alert, which lets the page test for it directly.
  json alerte = nullptr;
  if (registre.alerte_681)
    alerte = {{"total_681", fmt_m(registre.alerte_681->total_681)},
              {"total_28x", fmt_m(registre.alerte_681->total_28x)},
              {"ecart", fmt_m(registre.alerte_681->ecart)}};
  json tous = json::array();
  // Walks the years backwards, so the selector shows them in the reverse of the order
  // exercices_societe returns. Testing exercice first keeps the comparison from reading an empty
  // optional.
  for (auto it = exercices.rbegin(); it != exercices.rend(); ++it)
    tous.push_back({{"id", it->id}, {"code", it->code}, {"choisi", exercice && exercice->id == it->id}});

  json fiches = json::array();
  // No filter is given, so cards already disposed of are listed as well, marked by "sortie". The
  // id settles the order between equal references.
  for (const auto& f : db::lister<Immobilisation>(c, p, {}, {}, "reference, id")) {
    // A card without a societe_id gets an empty list of bounds. The explicit vector type is needed
    // for both branches of the conditional to agree.
    const auto tableau = immo::tableau_amortissement(f, f.societe_id ? bornes : std::vector<immo::BornesExercice>{});
    // Both figures come from the same table at the same date_ref, so they stay consistent with
    // each other and with the date shown on the page.
    const auto [cumul, vnc] = immo::amort_theorique_a_date(f, tableau, date_ref);
    const auto id = std::to_string(f.id);
    fiches.push_back({{"id", f.id},
                      {"reference", f.reference},
                      {"designation", f.designation},
                      {"date_acquisition", date_fr(f.date_acquisition)},
                      {"valeur_origine", fmt_m(f.valeur_origine)},
                      {"cumul", fmt_m(cumul)},
                      {"vnc", fmt_m(vnc)},
                      {"sortie", f.est_sortie()},
                      {"date_sortie", f.date_sortie ? date_fr(*f.date_sortie) : ""},
                      {"url_fiche", ctx.app.url_for("immo.immo_modifier_page", {{"societe_id", sid}, {"immo_id", id}})},
                      {"url_ceder", ctx.app.url_for("immo.immo_ceder", {{"societe_id", sid}, {"immo_id", id}})},
                      {"url_rebut", ctx.app.url_for("immo.immo_mettre_au_rebut", {{"societe_id", sid}, {"immo_id", id}})},
                      {"url_preview", ctx.app.url_for("immo.api_vnc_preview", {{"immo_id", id}})}});
  }
  json clients = json::array(), tva = json::array();
  // One query feeds both pick lists, each keeping the order by number. An active account "4111"
  // goes to clients, "4431" to tva, and "512" to neither.
  for (const auto& k : db::lister<Compte>(c, p, "est_actif = ?", {true}, "numero")) {
    if (k.numero.starts_with("411")) clients.push_back(compte_court(k));
    if (k.numero.starts_with("443")) tva.push_back(compte_court(k));
  }
  // The json(...) wrappers give both branches of each conditional one type; without a year,
  // "exercice" is null and "exercice_id" an empty string. The export link names four sections and
  // pins the displayed year, so the export does not depend on the session for it. It sets no
  // format, which immo_exporter takes as a workbook.
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"exercice", exercice ? json(exercice->code) : json(nullptr)},
            {"exercice_id", exercice ? json(exercice->id) : json("")},
            {"date_ref", date_fr(date_ref)},
            {"lignes", lignes},
            {"nb_comptes", static_cast<int64_t>(registre.lignes.size())},
            {"nb_ecarts", registre.nb_ecarts},
            {"alerte_681", alerte},
            {"tous_exercices", tous},
            {"fiches", fiches},
            {"aucune_fiche", fiches.empty()},
            {"comptes_clients", clients},
            {"comptes_tva", tva},
            {"url_registre", ctx.app.url_for("immo.immo_index", {{"societe_id", sid}})},
            {"url_generer", ctx.app.url_for("immo.generer_dotations", {{"societe_id", sid}})},
            {"url_exporter", ctx.app.url_for("immo.immo_exporter", {{"societe_id", sid}}) +
                                 "?etats=liste,acquisitions,rapprochement,sorties" +
                                 (exercice ? "&ref_exercice_id=" + std::to_string(exercice->id) : std::string())},
            {"url_nouvelle", ctx.app.url_for("immo.immo_nouvelle", {{"societe_id", sid}})}};
  return page(ctx, "user/immo.html", v, "Immobilisations");
}

// ------------------------------------------------------------------ reports

// The reference fiscal year of the reports, read without remembering it: the one asked when it is
// the société's, else the one the register page keeps, else the active one, else the latest.
std::optional<Exercice> exercice_des_rapports(web::Contexte& ctx, int64_t societe_id,
                                              const std::vector<Exercice>& exercices) {
  // Same membership check as on the register page, but nothing here writes to the session, so an
  // export leaves the remembered year alone.
  auto trouver = [&](std::optional<int64_t> id) -> std::optional<Exercice> {
    if (id)
      for (const auto& e : exercices)
        if (e.id == *id) return e;
    return std::nullopt;
  };
  auto id = lire_id(ctx.req.args.valeur("ref_exercice_id"));
  if (!id) id = ctx.session.entier("immo_ref_exercice_id_" + std::to_string(societe_id));
  if (auto e = trouver(id)) return e;
  for (const auto& e : exercices)
    if (e.est_actif.value_or(false)) return e;
  // max_element returns end() on an empty list, hence the test before dereferencing. If two years
  // close on the same date, the first one is kept.
  const auto dernier = std::max_element(exercices.begin(), exercices.end(),
                                        [](const Exercice& a, const Exercice& b) { return a.date_fin < b.date_fin; });
  if (dernier != exercices.end()) return *dernier;
  return std::nullopt;
}

// The section names of the query: split on ",", each trimmed, empty ones dropped, case kept.
std::vector<std::string> etats_demandes(web::Contexte& ctx) {
  // A missing parameter means "liste", while one present but empty yields no section at all.
  const std::string texte = ctx.req.args.contient("etats") ? ctx.req.args.valeur("etats") : std::string("liste");
  std::vector<std::string> r;
  std::size_t debut = 0;
  // For "liste,sorties" (13 characters) the first pass cuts at 5 and restarts at 6; the second
  // finds no comma, so min clamps the end to 13, and debut becomes 14, which stops the loop. With
  // a trailing comma, debut equals the size once, and substr then returns an empty name that is
  // dropped.
  while (debut <= texte.size()) {
    const auto fin = std::min(texte.find(',', debut), texte.size());
    auto nom = sans_blancs(texte.substr(debut, fin - debut));
    if (!nom.empty()) r.push_back(std::move(nom));
    debut = fin + 1;
  }
  return r;
}

web::Reponse immo_exporter(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  // The abort must leave the handler, since societe is dereferenced further down.
  if (!societe) web::abort(403);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  // No format means a workbook. When one is given, only the exact text "excel" does; other values,
  // even "Excel" or an empty one, give the PDF.
  const bool excel = ctx.req.args.contient("format") ? ctx.req.args.valeur("format") == "excel" : true;
  immo::SelectionRapports s;
  s.etats = etats_demandes(ctx);
  s.exercice = exercice_des_rapports(ctx, societe_id, immo::exercices_societe(c, p));
  s.date_ref = s.exercice ? s.exercice->date_fin : aujourdhui_local();
  // The split is made at date_ref, so the same card can fall on different sides for different
  // years. Both lists keep the query order: account, then acquisition date, then id. Each card is
  // moved out of the temporary result, not copied.
  for (auto& f : db::lister<Immobilisation>(c, p, {}, {}, "compte_immo_id, date_acquisition, id"))
    (immo::est_sortie_a_date(f, s.date_ref) ? s.sorties : s.immobilisations).push_back(std::move(f));
  // From here on societe is moved from; use s.societe, as the lines below do.
  s.societe = std::move(*societe);

  const auto cabinet = exports::cabinet_edition(ctx);
  const auto edition_societe = exports::societe_edition(s.societe);
  if (!excel) {
    auto octets = immo::pdf_immobilisations(c, p, s, cabinet, edition_societe);
    return exports::telechargement(std::move(octets), immo::nom_fichier_rapports(s.societe.raison_sociale, s.date_ref, ".pdf"),
                                   "application/pdf");
  }
  // The banner names the fiscal year open in the session.
  std::optional<edition::ExerciceEdition> bandeau;
  // This session key is separate from the register's reference year, so the banner can show other
  // dates than s.exercice. Without an id or a matching record, bandeau stays empty and is passed
  // on as such.
  if (const auto eid = ctx.session.entier("exercice_id"))
    if (const auto e = db::charger<Exercice>(c, p, *eid)) bandeau = edition::ExerciceEdition{e->date_debut, e->date_fin};
  auto octets = immo::classeur_immobilisations(c, p, s, cabinet, edition_societe, bandeau);
  // An empty result means there was nothing to put in the workbook, and the user gets a warning
  // instead of a file.
  if (!octets)
    return refus(ctx, societe_id, "Aucun état à exporter : choisissez au moins un état disponible pour cet exercice.",
                 "warning");
  return exports::telechargement(std::move(*octets),
                                 immo::nom_fichier_rapports(s.societe.raison_sociale, s.date_ref, ".xlsx"),
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

}  // namespace

// The page builds its links from these endpoint names through url_for ("immo.immo_index",
// "immo.immo_exporter"), so renaming one here means changing those calls too. Both handlers read
// societe_id without testing it, so base has to supply it.
void routes_registre(web::Blueprint& bp, const std::string& base) {
  bp.route(base, "immo_index", societe_active_required(immo_index));
  bp.route(base + "/exporter", "immo_exporter", societe_active_required(immo_exporter));
}

}  // namespace sorvane::routes::immo_pages
