// The documents of a société once written: one document's page and its receipt, the late
// e-MECeF normalisation of a sale (confirmation retried, or the whole flow again), and the list of
// documents with its filters, its pages and its PDF and workbook exports.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>
#include <variant>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/elements_dgi.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/routes/saisie.hpp"
#include "app/securite/securite.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/journal.hpp"
#include "app/stock/models.hpp"
#include "app/valeurs/nombres.hpp"

namespace sorvane::routes::facturation_pages::vues {

using nlohmann::json;
using namespace sorvane::facturation;

namespace {

// ------------------------------------------------------------------ one document and its receipt

std::string montant_texte(Montant m) { return _fmt_montant(static_cast<double>(m.centimes()) / 100.0); }

json statut_json(const Facture& f) {
  static const std::map<std::string, std::string> statuts{
      {"brouillon", "Brouillon"}, {"validee", "Validée"}, {"annulee", "Annulée"}};
  static const std::map<std::string, std::string> emecef{{"non_applicable", "Non applicable"},
                                                          {"en_attente", "En attente de confirmation"},
                                                          {"confirmee", "Confirmée"},
                                                          {"annulee", "Annulée"},
                                                          {"echec_reseau", "Délivrée sans normalisation"},
                                                          {"refusee", "Refusée par la DGI"},
                                                          {"a_verifier", "À vérifier auprès de la DGI"}};
  auto s = statuts.find(f.statut);
  auto e = emecef.find(f.emecef_statut);
  // Not normalised for a reason the service gave (too many pending, or not held by the DGI):
  // nothing says the sale went out without normalisation.
  const bool a_renormaliser = f.emecef_statut == "echec_reseau" && f.emecef_erreur_message && !f.emecef_erreur_message->empty();
  return {{"statut", s == statuts.end() ? f.statut : s->second},
          {"emecef_statut", a_renormaliser ? std::string("Non normalisée — à normaliser de nouveau")
                            : e == emecef.end() ? f.emecef_statut : e->second},
          {"emecef_a_verifier", f.emecef_statut == "a_verifier" && !annulation_a_reessayer(f)},
          {"annulation_a_reessayer", annulation_a_reessayer(f)},
          {"emecef_badge", f.emecef_statut == "a_verifier" ? "text-bg-danger"
                           : f.emecef_statut == "refusee" ? "text-bg-warning"
                                                          : "text-bg-info"}};
}

web::Reponse voir_facture(web::Contexte& ctx) {
  auto d = document_a_traiter(ctx, *ctx.arg_entier("societe_id"));
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  json moyens = json::array(), aib = json::array();
  if (f.type_facture == "proforma" && f.statut == "brouillon" && f.mode_facturation == "emecef") {
    for (const auto& m : db::lister<EmcefPaymentType>(c, db::Portee::sans_filtre("moyens de paiement e-MECeF communs"),
                                                      "actif = ?", {true}, "ordre_affichage, id"))
      moyens.push_back({{"id", m.id}, {"code_api", m.code_api}, {"label_affiche", m.label_affiche}});
    for (const auto& a : db::lister<AIBTaux>(c, p, "actif = ?", {true}, "ordre_affichage, id"))
      aib.push_back({{"id", a.id}, {"code", a.code}, {"libelle", a.libelle}, {"taux", a.taux}});
  }
  const auto imprimee = charger_facture_imprimee(c, p, f);
  json lignes = json::array(), taxes = json::array();
  for (const auto& li : imprimee.lignes)
    lignes.push_back({{"libelle", li.ligne.libelle}, {"quantite", quantite_imprimee(li.ligne.quantite)},
                      {"prix_unitaire_ht", montant_texte(li.ligne.prix_unitaire_ht)},
                      {"total_ht", montant_texte(li.ligne.total_ht)},
                      {"groupe", li.groupe_code ? json(*li.groupe_code + " — " + taux_imprime(li.groupe_taux)) : json("")}});
  for (const auto& t : imprimee.taxes)
    taxes.push_back({{"libelle", libelle_taxe_imprime(t)},
                     {"montant", montant_texte(t.montant)}});
  const auto raisons_dgi = reponse_dgi_a_montrer(f.emecef_statut, f.emecef_erreur_message);
  json jf = {{"id", f.id},
             {"numero_interne", f.numero_interne},
             {"libelle_type", f.libelle_type_complet()},
             {"date_facture", date_fr(f.date_facture)},
             {"date_echeance", f.date_echeance ? date_fr(*f.date_echeance) : ""},
             {"client_nom", f.client_nom},
             {"client_ifu", f.client_ifu.value_or("")},
             {"devise", f.devise},
             {"mode_emecef", f.mode_facturation == "emecef"},
             {"total_ht", montant_texte(f.total_ht)},
             {"total_ttc", montant_texte(f.total_ttc)},
             {"net_a_payer", montant_texte(f.net_a_payer)},
             {"emecef_code_dgi", f.emecef_code_dgi.value_or("")},
             {"observations", f.observations.value_or("")},
             {"lignes", lignes},
             {"taxes", taxes},
             {"recu_possible", f.type_facture != "proforma" && f.statut == "validee"},
             {"pdf_url", f.pdf_chemin && !f.pdf_chemin->empty() ? url_fichier(*f.pdf_chemin) : ""},
             {"emission_possible", f.type_facture == "proforma" && f.statut == "brouillon"},
             {"reconfirmation_possible", f.statut == "validee" && f.emecef_statut == "en_attente" && f.emecef_uid &&
                                             !f.emecef_confirmation_envoyee_le},
             // A confirmation sent whose answer never came: the check comes first, asked of the
             // service (confirmed now if it never got it, else settled from the DGI's records).
             {"reponse_perdue", f.statut == "validee" && f.emecef_statut == "en_attente" && f.emecef_uid &&
                                    f.emecef_confirmation_envoyee_le.has_value()},
             {"bloquee_par_les_attentes", bloquee_par_les_attentes(f)},
             {"a_comptabiliser", a_comptabiliser(f)},
             // What the service said when it refused, or why the document waits for the DGI's records.
             // None otherwise: an empty text would still open the template's section.
             {"emecef_raisons", raisons_dgi ? json(raisons_dgi->first) : json(nullptr)},
             {"emecef_mots_dgi", raisons_dgi && !raisons_dgi->second.empty() ? json(raisons_dgi->second) : json(nullptr)},
             {"normalisation_possible",
              f.statut == "validee" && ((f.emecef_statut == "echec_reseau" && (!f.emecef_uid || f.emecef_uid->empty())) ||
                                        reclamation_abandonnee(f, maintenant_utc()))}};
  jf.update(statut_json(f));
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"facture", jf},
            {"moyens_paiement", moyens},
            {"aib_taux", aib},
            {"parametres", {{"emecef_actif", pf.emecef_actif}, {"format_recu", pf.format_recu}}}};
  return page(ctx, "user/voir_facture.html", v, f.libelle_type() + " " + f.numero_interne);
}

web::Reponse recu_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  auto vers_facture = [&](const std::string& message) {
    web::flash(ctx, message, "warning");
    return web::rediriger(ctx, "facturation.voir_facture",
                          {{"societe_id", std::to_string(societe_id)}, {"facture_id", std::to_string(f.id)}});
  };
  if (f.type_facture == "proforma") return vers_facture("Aucun reçu pour un proforma — ce n'est pas une vente.");
  if (f.statut != "validee") return vers_facture("Aucun reçu : cette facture n'est pas encore validée.");
  if (f.mode_facturation == "emecef" && !pf.conforme_dgi_benin_sans_emecef && f.emecef_statut != "confirmee" &&
      f.emecef_statut != "echec_reseau")
    return vers_facture(
        "Aucun reçu : cette facture est en attente de confirmation DGI ou annulée. Utilisez « Réessayer la "
        "confirmation » sur la fiche de la facture, puis réessayez.");
  std::optional<std::string> a_nettoyer;
  std::string octets;
  try {
    auto logo = _chemin_logo_entreprise(ctx.app, c, pf, a_nettoyer);
    octets = generer_pdf_recu(charger_facture_imprimee(c, p, f), pf, societe, logo);
  } catch (...) {
    if (a_nettoyer) std::filesystem::remove_all(*a_nettoyer);
    throw;
  }
  if (a_nettoyer) {
    std::error_code ec;
    std::filesystem::remove_all(*a_nettoyer, ec);
  }
  auto r = exports::telechargement(std::move(octets), nom_recu(f.numero_interne), "application/pdf");
  r.entetes.fixer("Content-Disposition", securite::disposition("inline", nom_recu(f.numero_interne)));
  return r;
}

// ------------------------------------------------------------------ the list of documents

std::string libelle_code(const std::map<std::string, std::string>& table, const std::string& code) {
  auto it = table.find(code);
  return it == table.end() ? code : it->second;
}
std::string _libelle_type(const Facture& f) {
  static const std::map<std::string, std::string> t{{"facture", "Facture"}, {"proforma", "Proforma"}, {"avoir", "Avoir"}};
  return libelle_code(t, f.type_facture);
}
std::string _libelle_statut(const Facture& f) {
  static const std::map<std::string, std::string> t{{"brouillon", "Brouillon"}, {"validee", "Validée"}, {"annulee", "Annulée"}};
  return libelle_code(t, f.statut);
}

// The list's filters as read from the query string, and the SQL that applies them.
struct FiltresFactures {
  std::optional<int64_t> exercice;
  std::string date_debut, date_fin, type, statut;
  std::string where = "1 = 1";
  db::Params params;
};

// An unreadable date is left out of the filter with a warning, never a server error.
FiltresFactures _filtres_factures(web::Contexte& ctx) {
  const auto& a = ctx.req.args;
  FiltresFactures f;
  f.exercice = entier(a.valeur("exercice"));
  f.date_debut = a.valeur("date_debut");
  f.date_fin = a.valeur("date_fin");
  f.type = a.valeur("type_facture");
  f.statut = a.valeur("statut");
  bool borne = false;
  for (const auto& [texte, op] : {std::pair{f.date_debut, " >= ?"}, std::pair{f.date_fin, " <= ?"}}) {
    if (texte.empty()) continue;
    auto d = db::texte_vers_date(texte);
    if (!d) {
      web::flash(ctx, "Date ignorée dans les filtres : « " + texte + " » n'est pas une date (format attendu : AAAA-MM-JJ).",
                 "warning");
      continue;
    }
    borne = true;
    f.where += std::string(" AND date_facture") + op;
    f.params.push_back(*d);
  }
  if (!borne && f.exercice && *f.exercice > 0 && *f.exercice < 10000) {
    const int y = static_cast<int>(*f.exercice);
    f.where += " AND date_facture >= ? AND date_facture <= ?";
    f.params.push_back(std::chrono::year{y} / 1 / 1);
    f.params.push_back(std::chrono::year{y} / 12 / 31);
  }
  if (f.type == "proforma" || f.type == "facture" || f.type == "avoir") {
    f.where += " AND type_facture = ?";
    f.params.push_back(f.type);
  }
  if (f.statut == "brouillon" || f.statut == "validee" || f.statut == "annulee") {
    f.where += " AND statut = ?";
    f.params.push_back(f.statut);
  }
  return f;
}

constexpr int64_t FACTURES_PAR_PAGE = 100;

std::vector<Facture> _factures_filtrees(web::Contexte& ctx, int64_t societe_id, const FiltresFactures& f,
                                        std::optional<int64_t> page = std::nullopt) {
  std::string ordre = "date_facture DESC, id DESC";
  if (page) ordre += " LIMIT " + std::to_string(FACTURES_PAR_PAGE + 1) + " OFFSET " + std::to_string((*page - 1) * FACTURES_PAR_PAGE);
  return db::lister<Facture>(ctx.societe(), db::Portee::societe(societe_id), f.where, f.params, ordre);
}

json montant_nombre(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

web::Reponse liste_factures(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto filtres = _filtres_factures(ctx);
  // One page at a time: a société may issue tens of thousands of documents a year.
  const int64_t page_no = std::max<int64_t>(1, entier(ctx.req.args.valeur("page")).value_or(1));
  auto factures = _factures_filtrees(ctx, societe_id, filtres, page_no);
  const bool suivante = static_cast<int64_t>(factures.size()) > FACTURES_PAR_PAGE;
  if (suivante) factures.pop_back();
  json liste = json::array();
  for (const auto& f : factures)
    liste.push_back({{"id", f.id}, {"numero_interne", f.numero_interne}, {"type", _libelle_type(f)},
                     {"date", date_fr(f.date_facture)}, {"client_nom", f.client_nom},
                     {"total_ttc", montant_texte(f.total_ttc)}, {"devise", f.devise}, {"statut", _libelle_statut(f)},
                     {"emecef_statut", statut_json(f)["emecef_statut"]}, {"emecef_a_verifier", f.emecef_statut == "a_verifier"},
                     {"mode_emecef", f.mode_facturation == "emecef"}});
  json annees = json::array();
  for (const auto& l : ctx.societe().lignes("SELECT DISTINCT substr(CAST(date_facture AS TEXT), 1, 4) AS a FROM factures "
                                            "WHERE societe_id = ? ORDER BY a DESC",
                                            {societe_id}))
    annees.push_back({{"annee", l[0].comme<std::string>()},
                      {"choisie", filtres.exercice && std::to_string(*filtres.exercice) == l[0].comme<std::string>()}});
  if (annees.empty())
    annees.push_back({{"annee", std::to_string(static_cast<int>(aujourdhui_local().year()))}, {"choisie", false}});
  std::string requete = ctx.req.chaine_requete;
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"factures", liste},
            {"aucune", liste.empty()},
            {"annees_disponibles", annees},
            {"filtre_exercice", filtres.exercice ? json(*filtres.exercice) : json(nullptr)},
            {"filtre_date_debut", filtres.date_debut},
            {"filtre_date_fin", filtres.date_fin},
            {"filtre_type", filtres.type},
            {"filtre_statut", filtres.statut},
            {"requete", requete},
            {"page", page_no},
            {"page_precedente", page_no > 1 ? json(page_no - 1) : json(nullptr)},
            {"page_suivante", suivante ? json(page_no + 1) : json(nullptr)}};
  for (const char* t : {"proforma", "facture", "avoir"}) v["type_" + std::string(t)] = filtres.type == t;
  for (const char* t : {"brouillon", "validee", "annulee"}) v["statut_" + std::string(t)] = filtres.statut == t;
  return page(ctx, "user/liste_factures.html", v, "Mes factures");
}

// "mes_factures_" + the société's name + "_" + today + extension, blanks made "_".
std::string nom_export(const std::string& prefixe, const Societe& societe, const std::string& extension) {
  auto nom = prefixe + societe.raison_sociale + "_" + db::date_vers_texte(aujourdhui_local()) + extension;
  std::replace(nom.begin(), nom.end(), ' ', '_');
  return nom;
}

// The common start of both exports: the documents of the page's filters, or the refusal.
std::variant<web::Reponse, std::pair<Societe, std::vector<Facture>>> factures_a_exporter(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto factures = _factures_filtrees(ctx, societe_id, _filtres_factures(ctx));
  if (factures.empty()) {
    web::flash(ctx, "Aucune facture à exporter avec ces filtres.", "warning");
    return web::rediriger(ctx, "facturation.liste_factures", {{"societe_id", std::to_string(societe_id)}});
  }
  return std::pair{*societe, std::move(factures)};
}

web::Reponse export_liste_factures_pdf(web::Contexte& ctx) {
  auto r = factures_a_exporter(ctx);
  if (auto* refus = std::get_if<web::Reponse>(&r)) return std::move(*refus);
  auto& [societe, factures] = std::get<1>(r);
  const auto& cellule = style_cellule_liste();
  ListePdf liste{"Mes factures", {{"N° interne", "Type", "Date", "Client", "Total TTC", "Statut"}},
                 {28 * pdf::MM, 22 * pdf::MM, 22 * pdf::MM, 55 * pdf::MM, 33 * pdf::MM, 25 * pdf::MM}, 8, 5, 4, 4};
  for (const auto& f : factures)
    liste.rangs.push_back({pdf::Cellule(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(f.numero_interne), cellule)),
                           _libelle_type(f), date_fr(f.date_facture),
                           pdf::Cellule(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(f.client_nom), cellule)),
                           _fmt_montant(static_cast<double>(f.total_ttc.centimes()) / 100.0, f.devise), _libelle_statut(f)});
  auto octets = pdf_liste(ctx, societe, std::move(liste));
  return exports::telechargement(std::move(octets), nom_export("mes_factures_", societe, ".pdf"), "application/pdf");
}

web::Reponse export_liste_factures_excel(web::Contexte& ctx) {
  auto r = factures_a_exporter(ctx);
  if (auto* refus = std::get_if<web::Reponse>(&r)) return std::move(*refus);
  auto& [societe, factures] = std::get<1>(r);
  excel::Classeur wb;
  auto& ws = feuille_liste(wb, "Mes factures", {"N° interne", "Type", "Date", "Client", "Total HT", "Total TTC", "Statut", "e-MECeF"});
  excel::Format montant;
  montant.format_nombre = excel::format_montant_devise(societe.devise);
  int ligne = 2;
  for (const auto& f : factures) {
    ws.ecrire(ligne, 1, f.numero_interne);
    ws.ecrire(ligne, 2, _libelle_type(f));
    ws.ecrire(ligne, 3, excel::valeur_date(f.date_facture));
    ws.ecrire(ligne, 4, f.client_nom);
    ws.ecrire(ligne, 5, excel::valeur_montant(f.total_ht), montant);
    ws.ecrire(ligne, 6, excel::valeur_montant(f.total_ttc), montant);
    ws.ecrire(ligne, 7, _libelle_statut(f));
    const bool code = f.type_facture != "proforma" && f.emecef_code_dgi && !f.emecef_code_dgi->empty();
    ws.ecrire(ligne, 8, code ? *f.emecef_code_dgi : std::string("—"));
    ++ligne;
  }
  const double largeurs[] = {16, 12, 12, 32, 14, 14, 12, 20};
  for (int c = 0; c < 8; ++c) ws.largeurs[c + 1] = largeurs[c];
  return exports::telechargement(wb.enregistrer(), nom_export("mes_factures_", societe, ".xlsx"),
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

// ------------------------------------------------------------------ finishing an e-MECeF normalisation

// The posting of a sale confirmed from its page, run by the flow in the transaction that records
// the service's answer: its entry, and its stock exits unless drawn at its delivery. `r` receives
// what the posting did.
Comptabilisation comptabilisation_de_la_page(web::Contexte& ctx, const Societe& societe, const ParametresFacturation& pf,
                                             ResultatEmission& r) {
  return [&ctx, &societe, &pf, &r](Facture& f) {
    auto& c = ctx.societe();
    const auto p = db::Portee::societe(societe.id);
    auto ps = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe.id});
    r = comptabiliser_vente(c, p, f, societe, pf, ps, !sorties_tirees(c, f), ctx.current_user->id);
  };
}

// What is left once the service confirmed a sale and its posting committed with the answer: its
// PDF printed and attached, and the messages; `r`: what the posting did.
void terminer_vente_confirmee(web::Contexte& ctx, const Societe& societe, Facture& f, const ParametresFacturation& pf,
                              const ResultatEmission& r, const std::string& succes) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  const std::string code = f.emecef_code_dgi.value_or("");
  if (r.refus) {
    web::flash(ctx, "Facture normalisée avec succès (Code DGI : " + code + "), mais la comptabilisation n'a pas pu être faite : " +
                        *r.refus + ". Corrigez la cause, puis utilisez « Comptabiliser » sur la fiche de la facture.",
               "warning");
    return;
  }
  db::dans_une_transaction_validee(c, [&] { imprimer_vente(c, p, ctx.app, f, societe, pf); });
  if (!r.comptes_manquants.empty()) {
    std::string liste;
    for (const auto& m : r.comptes_manquants) liste += (liste.empty() ? "" : " ; ") + m;
    web::flash(ctx, "Facture normalisée avec succès (Code DGI : " + code +
                        "), mais la comptabilisation est incomplète — comptes manquants : " + liste +
                        ". Corrigez-les, puis utilisez « Comptabiliser » sur la fiche de la facture.",
               "warning");
  } else {
    web::flash(ctx, succes, "success");
  }
  for (const auto& a : r.avertissements) web::flash(ctx, a, "warning");
}

// « Comptabiliser »: a sale that stands without its entry (its posting failed when it was
// confirmed: no open fiscal year, an account missing) is posted once its cause is mended; refused,
// changing nothing, while the cause remains.
web::Reponse comptabiliser_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  ResultatEmission r;
  try {
    f = facture_sous_verrou(c, p, f.id);
    if (!a_comptabiliser(f)) {
      c.annuler();
      web::flash(ctx, f.ecriture_id ? f.libelle_type() + " " + f.numero_interne + " est déjà comptabilisée."
                                    : "Cette facture n'est pas à comptabiliser (elle n'est pas validée ou pas encore normalisée).",
                 "warning");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    comptabilisation_de_la_page(ctx, societe, pf, r)(f);
    if (!f.ecriture_id) {
      c.annuler();
      std::string raison = r.refus.value_or("");
      for (const auto& m : r.comptes_manquants) raison += (raison.empty() ? "il manque : " : " ; ") + m;
      web::flash(ctx, f.libelle_type() + " " + f.numero_interne + " non comptabilisée : " + raison +
                          ". Corrigez la cause, puis réessayez.",
                 "danger");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    imprimer_vente(c, p, ctx.app, f, societe, pf);
    c.valider();
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  web::flash(ctx, f.libelle_type() + " " + f.numero_interne + " comptabilisée.", "success");
  for (const auto& a : r.avertissements) web::flash(ctx, a, "warning");
  return vers_la_facture(ctx, societe_id, f.id);
}

web::Reponse vers_la_verification(web::Contexte& ctx, int64_t societe_id, int64_t facture_id) {
  return web::rediriger(ctx, "facturation.verifier_facture_dgi",
                        {{"societe_id", std::to_string(societe_id)}, {"facture_id", std::to_string(facture_id)}});
}

// « Réessayer la confirmation »: the confirmation only, never a second creation; once confirmed,
// the sale is finished like a late normalisation.
web::Reponse reconfirmer_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  ResultatEmission r;
  try {
    f = facture_sous_verrou(c, p, f.id);
    if (auto refus = refus_avant_envoi_dgi(c, p, f, pf)) {
      c.annuler();
      web::flash(ctx, *refus, "danger");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    retenter_confirmation(c, p, f, pf, fabrique_par_defaut(), comptabilisation_de_la_page(ctx, societe, pf, r));
    if (c.en_transaction()) c.valider();
  } catch (const EmcefAVerifierError& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, std::string("Échec de la reconfirmation : ") + e.what(), "danger");
    return vers_la_verification(ctx, societe_id, f.id);
  } catch (const EMCeFNetworkError& e) {
    if (c.en_transaction()) c.annuler();
    journal::warning("emecef", "Reconfirmation de la facture " + std::to_string(f.id) + " sans réponse — " + e.what());
    web::flash(ctx, MSG_REPONSE_PERDUE, "danger");
    return vers_la_facture(ctx, societe_id, f.id);
  } catch (const std::exception& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, std::string("Échec de la reconfirmation : ") + e.what(), "danger");
    return vers_la_facture(ctx, societe_id, f.id);
  }
  f = *db::charger<Facture>(c, p, f.id);
  terminer_vente_confirmee(ctx, societe, f, pf, r,
                           "Facture confirmée avec succès (Code DGI : " + f.emecef_code_dgi.value_or("") + ").");
  return vers_la_facture(ctx, societe_id, f.id);
}

// « Normaliser la facture »: a sale delivered without normalisation goes through the whole flow again.
web::Reponse normaliser_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  ResultatEmission r;
  try {
    f = facture_sous_verrou(c, p, f.id);
    // A claim left by a normalisation that never ended (the program stopped during its call)
    // is given up as a network failure; the flow then asks the service what it received.
    if (liberer_reclamation_abandonnee(c, p, f)) f = facture_sous_verrou(c, p, f.id);
    const bool sans_uid = !f.emecef_uid || f.emecef_uid->empty();
    if (f.emecef_statut == "en_attente" && sans_uid) {
      // Claimed by a normalisation whose call to the service has not ended yet.
      c.annuler();
      web::flash(ctx, "La normalisation de cette facture est déjà en cours.", "warning");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    if (f.emecef_statut != "echec_reseau" || !sans_uid || f.statut != "validee") {
      c.annuler();
      web::flash(ctx, "Cette facture n'est pas en attente de normalisation.", "warning");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    if (auto refus = refus_avant_envoi_dgi(c, p, f, pf)) {
      c.annuler();
      web::flash(ctx, *refus, "danger");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    retenter_normalisation(c, p, f, pf, operateur_courant(ctx), fabrique_par_defaut(),
                           comptabilisation_de_la_page(ctx, societe, pf, r));
    if (c.en_transaction()) c.valider();
  } catch (const EMCeFNetworkError& e) {
    // Only the confirmation's failure comes out here: the creation's leaves the sale to normalise.
    if (c.en_transaction()) c.annuler();
    journal::warning("emecef", "Normalisation de la facture " + std::to_string(f.id) + " sans réponse — " + e.what());
    web::flash(ctx, MSG_REPONSE_PERDUE, "danger");
    return vers_la_facture(ctx, societe_id, f.id);
  } catch (const EMCeFError& e) {
    // A refusal: the same request would be refused again, so the user is told what to correct.
    if (c.en_transaction()) c.annuler();
    journal::warning("emecef", "Normalisation de la facture " + std::to_string(f.id) + " refusée — " + e.what());
    web::flash(ctx, "La DGI a refusé la facture : " + scinder_refus(refus_a_enregistrer(e)).first, "danger");
    return vers_la_facture(ctx, societe_id, f.id);
  } catch (const EmcefValidationError& e) {
    // Nothing was sent (the settings lack what the service needs): said as it is.
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, e.what(), "danger");
    return vers_la_facture(ctx, societe_id, f.id);
  } catch (const std::exception& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, std::string("La normalisation a échoué : ") + e.what() + ". Vous pourrez réessayer plus tard.", "warning");
    return vers_la_facture(ctx, societe_id, f.id);
  }
  f = *db::charger<Facture>(c, p, f.id);
  if (bloquee_par_les_attentes(f)) {
    web::flash(ctx, message_bloquee_par_les_attentes(f), "warning");
    return vers_la_facture(ctx, societe_id, f.id);
  }
  if (f.emecef_statut != "confirmee") {
    web::flash(ctx, "La DGI n'a toujours pas répondu — la facture reste non normalisée, non comptabilisée. Réessayez plus tard.",
               "warning");
    return vers_la_facture(ctx, societe_id, f.id);
  }
  terminer_vente_confirmee(ctx, societe, f, pf, r,
                           "Facture normalisée et comptabilisée avec succès (Code DGI : " + f.emecef_code_dgi.value_or("") + ").");
  return vers_la_facture(ctx, societe_id, f.id);
}

// The page of a document `a_verifier`: what happened, and the two ways out, each settled from the
// DGI's own records. `saisis`: the fields as typed, when a form was refused.
web::Reponse page_verification(web::Contexte& ctx, const Societe& societe, const Facture& f, const json& saisis,
                               int statut = 200) {
  // Told in Benin's time, as the DGI's portal shows its own records, with which it is compared.
  std::string envoyee;
  if (f.emecef_confirmation_envoyee_le) {
    const auto local = horloge::heure_du_benin(*f.emecef_confirmation_envoyee_le);
    envoyee = date_fr(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(local)}) + " à " +
              db::horodatage_vers_texte(local).substr(11, 8) + " (heure du Bénin)";
  }
  json jf = {{"id", f.id},
             {"numero_interne", f.numero_interne},
             {"libelle_type", f.libelle_type_complet()},
             {"date_facture", date_fr(f.date_facture)},
             {"net_a_payer", montant_texte(f.net_a_payer)},
             {"devise", f.devise},
             {"type_emcef", f.type_emcef.value_or("")},
             {"confirmation_envoyee_le", envoyee},
             {"raisons", f.emecef_erreur_message.value_or("")}};
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}}, {"facture", jf}, {"saisis", saisis}};
  auto r = page(ctx, "user/verifier_facture_dgi.html", v, "Facture à vérifier auprès de la DGI");
  r.statut = statut;
  return r;
}

web::Reponse verifier_facture_dgi(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  if (d->facture.emecef_statut != "a_verifier") {
    web::flash(ctx, "Cette facture n'est pas à vérifier auprès de la DGI.", "warning");
    return vers_la_facture(ctx, societe_id, d->facture.id);
  }
  return page_verification(ctx, d->societe, d->facture, json::object());
}

// The security elements read on the DGI's portal: the invoice is normalised with them, then
// posted, printed and attached as after any confirmation.
web::Reponse elements_dgi_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  const auto& form = ctx.req.form;
  json saisis = {{"code", form.valeur("code_dgi")}, {"counters", form.valeur("counters")}, {"nim", form.valeur("nim")},
                 {"date", form.valeur("date_dgi")}, {"heure", form.valeur("heure_dgi")},
                 {"total", form.valeur("total_dgi")}, {"tva", form.valeur("tva_dgi")}, {"aib", form.valeur("aib_dgi")}};
  const auto refuser = [&](const std::string& message) {
    web::flash(ctx, message, "danger");
    return page_verification(ctx, societe, f, saisis);
  };
  ElementsLusDgi e;
  e.code = form.valeur("code_dgi");
  e.counters = sans_blancs(form.valeur("counters"));
  e.nim = sans_blancs(form.valeur("nim"));
  auto date = db::texte_vers_date(sans_blancs(form.valeur("date_dgi")));
  if (!date) return refuser("Date : date invalide (format attendu : AAAA-MM-JJ).");
  e.date = *date;
  const auto heure = sans_blancs(form.valeur("heure_dgi"));
  unsigned h = 0, mi = 0, se = 0;
  char reste = 0;
  const int lus = std::sscanf(heure.c_str(), "%2u:%2u:%2u%c", &h, &mi, &se, &reste);
  if ((lus != 3 && lus != 2) || h > 23 || mi > 59 || se > 59)
    return refuser("Heure : heure invalide (format attendu : hh:mm:ss).");
  e.heure = std::chrono::hh_mm_ss<std::chrono::seconds>(std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se));
  for (auto [champ, libelle, cible] : {std::tuple{"total_dgi", "Total TTC", &e.total}, std::tuple{"tva_dgi", "TVA", &e.tva},
                                       std::tuple{"aib_dgi", "AIB", &e.aib}}) {
    const auto lu = nombres::lire(form.valeur(champ), nombres::montant(), libelle);
    if (!lu.erreur.empty()) return refuser(lu.erreur);
    if (lu.valeur) *cible = nombres::en_montant(*lu.valeur);
  }
  ResultatEmission r;
  try {
    f = facture_sous_verrou(c, p, f.id);
    if (f.emecef_statut == "a_verifier")
      if (auto refus = refus_avant_envoi_dgi(c, p, f, pf)) {
        c.annuler();
        return refuser(*refus);
      }
    saisir_elements_dgi(c, p, f, pf, e, comptabilisation_de_la_page(ctx, societe, pf, r));
    if (c.en_transaction()) c.valider();
  } catch (const EmcefValidationError& err) {
    if (c.en_transaction()) c.annuler();
    if (f.emecef_statut != "a_verifier") {
      web::flash(ctx, err.what(), "warning");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    return refuser(err.what());
  }
  f = *db::charger<Facture>(c, p, f.id);
  terminer_vente_confirmee(ctx, societe, f, pf, r,
                           "Facture normalisée d'après les éléments de la DGI et comptabilisée (Code DGI : " +
                               f.emecef_code_dgi.value_or("") + ").");
  return vers_la_facture(ctx, societe_id, f.id);
}

// A document to check settled one way, under the société's lock, committed with its state. A
// refusal (the document is no longer in the state the way out needs) changes nothing and is shown
// at `niveau`; false then.
template <class Reglement>
bool reglee_sous_verrou(web::Contexte& ctx, db::Connexion& c, const db::Portee& p, Facture& f, const char* niveau,
                        Reglement&& reglement) {
  try {
    f = facture_sous_verrou(c, p, f.id);
    reglement();
    if (c.en_transaction()) c.valider();
    return true;
  } catch (const EmcefValidationError& err) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, err.what(), niveau);
    return false;
  }
}

// « Réessayer l'annulation »: a creation whose totals differed from the DGI's and whose
// cancellation at the service failed is cancelled again; nothing is posted for it.
web::Reponse annuler_dgi_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  if (!reglee_sous_verrou(ctx, c, p, f, "danger", [&] { retenter_annulation(c, p, f, pf); }))
    return vers_la_facture(ctx, societe_id, f.id);
  web::flash(ctx, f.libelle_type() + " " + f.numero_interne + " : annulée à la DGI, rien n'a été normalisé ni comptabilisé.",
             "success");
  return vers_la_facture(ctx, societe_id, f.id);
}

// The DGI holds no such invoice: nothing was normalised, the sale is normalised again later.
web::Reponse absente_dgi_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  if (!reglee_sous_verrou(ctx, c, p, f, "warning", [&] { declarer_absente_dgi(c, p, f); }))
    return vers_la_facture(ctx, societe_id, f.id);
  web::flash(ctx, f.libelle_type() + " " + f.numero_interne +
                      " : la demande en attente à la DGI est abandonnée, rien n'a été normalisé ni comptabilisé. "
                      "Utilisez « Normaliser la facture » pour l'émettre à nouveau à la DGI.",
             "success");
  return vers_la_facture(ctx, societe_id, f.id);
}

// The service's pending invoices, each with the program's record when it knows the uid.
web::Reponse attentes_dgi(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto pf = _parametres_facturation(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  json attentes = json::array();
  std::string erreur;
  try {
    for (const auto& a : facturation::attentes_dgi(pf)) {
      // The service's "AAAA-MM-JJThh:mm:ss" shown the French way; anything else as sent.
      auto date = a.date;
      if (date.size() >= 19 && date[4] == '-' && date[7] == '-' && date[10] == 'T')
        date = date.substr(8, 2) + "/" + date.substr(5, 2) + "/" + date.substr(0, 4) + " " + date.substr(11, 8);
      json ligne = {{"uid", a.uid}, {"date", date}, {"connue", false}};
      if (auto f = db::premier<Facture>(c, p, "societe_id = ? AND emecef_uid = ?", {societe_id, a.uid})) {
        ligne["connue"] = true;
        ligne["facture"] = {{"id", f->id}, {"numero_interne", f->numero_interne}, {"libelle_type", f->libelle_type()},
                            {"client_nom", f->client_nom}, {"net_a_payer", montant_texte(f->net_a_payer)},
                            {"devise", f->devise}};
        ligne["a_confirmer"] = attente_a_confirmer(*f);
      }
      attentes.push_back(std::move(ligne));
    }
  } catch (const EMCeFError& e) {
    erreur = "La DGI a refusé la lecture des factures en attente : " + raisons_du_refus(e);
  } catch (const EMCeFNetworkError& e) {
    journal::warning("emecef", std::string("Liste des factures en attente illisible — ") + e.what());
    erreur = "Le serveur de la DGI n'a pas répondu : la liste des factures en attente n'a pas pu être lue. Réessayez dans un instant.";
  } catch (const EmcefValidationError& e) {
    erreur = e.what();
  }
  if (c.en_transaction()) c.annuler();
  json bloquees = json::array();
  for (const auto& f : db::lister<Facture>(c, p, "societe_id = ? AND statut = 'validee' AND emecef_statut = 'echec_reseau'",
                                           {societe_id}, "id"))
    if (bloquee_par_les_attentes(f)) bloquees.push_back({{"id", f.id}, {"numero_interne", f.numero_interne}});
  if (c.en_transaction()) c.annuler();
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"attentes", attentes},
            {"aucune", erreur.empty() && attentes.empty()},
            {"a_attentes", !attentes.empty()},
            {"erreur", erreur.empty() ? json(nullptr) : json(erreur)},
            {"bloquees", bloquees},
            {"a_bloquees", !bloquees.empty()}};
  return page(ctx, "user/attentes_dgi.html", v, "Factures en attente à la DGI");
}

// One pending invoice finished as the program's record says: confirmed (then posted, printed and
// attached) when its sale stands, cancelled at the service otherwise.
web::Reponse finaliser_attente_dgi(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto pf = _parametres_facturation(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto retour = [&] { return web::rediriger(ctx, "facturation.attentes_dgi", {{"societe_id", std::to_string(societe_id)}}); };
  const auto uid = sans_blancs(ctx.req.form.valeur("uid"));
  auto connue = uid.empty() ? std::nullopt : db::premier<Facture>(c, p, "societe_id = ? AND emecef_uid = ?", {societe_id, uid});
  if (c.en_transaction()) c.annuler();
  if (!connue) {
    web::flash(ctx, "Cette demande en attente n'est pas une facture de cette société : Sorvane ne peut pas la finaliser.",
               "warning");
    return retour();
  }
  Facture f;
  bool confirmee = false;
  ResultatEmission r;
  try {
    f = facture_sous_verrou(c, p, connue->id);
    if (f.emecef_uid != uid) throw EmcefValidationError("Cette facture n'attend plus à la DGI.");
    if (attente_a_confirmer(f)) {
      if (auto refus = refus_avant_envoi_dgi(c, p, f, pf)) throw EmcefValidationError(*refus);
      retenter_confirmation(c, p, f, pf, fabrique_par_defaut(), comptabilisation_de_la_page(ctx, *societe, pf, r));
      confirmee = true;
    } else {
      annuler_attente_dgi(c, p, f, pf);
    }
    if (c.en_transaction()) c.valider();
  } catch (const EmcefAVerifierError& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, f.libelle_type() + " " + f.numero_interne + " : " + e.what(), "danger");
    return vers_la_verification(ctx, societe_id, f.id);
  } catch (const EMCeFNetworkError& e) {
    if (c.en_transaction()) c.annuler();
    journal::warning("emecef", "Finalisation de la facture " + std::to_string(connue->id) + " sans réponse — " + e.what());
    web::flash(ctx, connue->libelle_type() + " " + connue->numero_interne +
                        " : la réponse de la DGI n'est pas arrivée. Rechargez la liste : une demande qui n'y figure plus "
                        "a été finalisée.",
               "warning");
    return retour();
  } catch (const std::exception& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, connue->libelle_type() + " " + connue->numero_interne + " : " + e.what(), "danger");
    return retour();
  }
  f = *db::charger<Facture>(c, p, f.id);
  if (confirmee)
    terminer_vente_confirmee(ctx, *societe, f, pf, r,
                             f.libelle_type() + " " + f.numero_interne + " confirmée (Code DGI : " +
                                 f.emecef_code_dgi.value_or("") + ").");
  else
    web::flash(ctx, f.libelle_type() + " " + f.numero_interne + " : sa demande en attente est annulée à la DGI.", "success");
  return retour();
}

}  // namespace

std::string message_bloquee_par_les_attentes(const Facture& f) {
  return f.emecef_erreur_message.value_or("") + " " + f.libelle_type() + " " + f.numero_interne +
         " est enregistrée mais n'est PAS normalisée ni comptabilisée. Finalisez les " + std::string(PAGE_ATTENTES_DGI) +
         ", puis utilisez « Normaliser la facture » sur sa fiche.";
}

void routes_documents(web::Blueprint& bp, const std::string& base) {
  bp.route(base + "/facture/<int:facture_id>/reconfirmer", "reconfirmer_facture", vue_de_la_societe(reconfirmer_facture),
           {"POST"});
  bp.route(base + "/facture/<int:facture_id>/normaliser", "normaliser_facture", vue_de_la_societe(normaliser_facture),
           {"POST"});
  bp.route(base + "/facture/<int:facture_id>/comptabiliser", "comptabiliser_facture",
           vue_de_la_societe(comptabiliser_facture), {"POST"});
  bp.route(base + "/facture/<int:facture_id>/verifier-dgi", "verifier_facture_dgi", vue_de_la_societe(verifier_facture_dgi));
  bp.route(base + "/facture/<int:facture_id>/elements-dgi", "elements_dgi_facture", vue_de_la_societe(elements_dgi_facture),
           {"POST"});
  bp.route(base + "/facture/<int:facture_id>/annuler-dgi", "annuler_dgi_facture", vue_de_la_societe(annuler_dgi_facture),
           {"POST"});
  bp.route(base + "/facture/<int:facture_id>/absente-dgi", "absente_dgi_facture", vue_de_la_societe(absente_dgi_facture),
           {"POST"});
  bp.route(base + "/attentes-dgi", "attentes_dgi", vue_de_la_societe(attentes_dgi));
  bp.route(base + "/attentes-dgi/finaliser", "finaliser_attente_dgi", vue_de_la_societe(finaliser_attente_dgi), {"POST"});
  enregistrer_page_nommee(PAGE_ATTENTES_DGI, "facturation.attentes_dgi");
  bp.route(base + "/liste", "liste_factures", vue_de_la_societe(liste_factures));
  bp.route(base + "/liste/export/pdf", "export_liste_factures_pdf", vue_de_la_societe(export_liste_factures_pdf));
  bp.route(base + "/liste/export/excel", "export_liste_factures_excel", vue_de_la_societe(export_liste_factures_excel));
  bp.route(base + "/<int:facture_id>", "voir_facture", vue_de_la_societe(voir_facture));
  bp.route(base + "/<int:facture_id>/recu", "recu_facture", vue_de_la_societe(recu_facture));
}

}  // namespace sorvane::routes::facturation_pages::vues
