#include "app/routes/declarations.hpp"

#include <filesystem>
#include <functional>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/declarations/declarations.hpp"
#include "app/declarations/depuis_depot.hpp"
#include "app/facturation/cloture_dgi.hpp"
#include "app/facturation/models.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/socle/journal.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/cadre/pages.hpp"
#include "app/production/depots.hpp"
#include "app/production/depots_modifies.hpp"
#include "app/production/resume.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/valeurs/mois.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/models_societe/validation.hpp"

namespace sorvane::routes {

namespace fs = std::filesystem;
using nlohmann::json;
namespace decl = declarations;

namespace {

constexpr const char* MODULE_DECLARATIONS = "edition.declarations";
constexpr const char* ACCES_REFUSE = "Accès non autorisé";

web::Reponse refus_json(const std::string& message, int statut) {
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}

// The société of the URL in the company file (404 when absent); none when it belongs to another
// cabinet than the user's.
std::optional<Societe> societe_du_cabinet(web::Contexte& ctx) {
  return sorvane::societe_du_cabinet(ctx, *ctx.arg_entier("societe_id"));
}

// A decimal integer of a query argument (blanks around and a sign allowed); none otherwise.
std::optional<long long> entier_arg(const std::string& brut) {
  const std::string t = sans_blancs(brut);
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i >= t.size() || t.size() - i > 12) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return std::stoll(t);
}

// A month of a request: the month 1 to 12 and a year 1 to 9999, else none.
std::optional<std::pair<int, int>> mois_demande(web::Contexte& ctx) {
  auto annee = entier_arg(ctx.req.args.valeur("annee"));
  auto mois = entier_arg(ctx.req.args.valeur("mois"));
  if (!annee || !mois || *annee < 1 || *annee > 9999 || *mois < 1 || *mois > 12) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(*annee), static_cast<int>(*mois)};
}

// The repeated arguments made of digits only, as ids, in order.
std::vector<int64_t> ids_args(web::Contexte& ctx, std::string_view cle) {
  std::vector<int64_t> ids;
  for (const auto& v : ctx.req.args.toutes(cle))
    if (!v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos)
      ids.push_back(std::stoll(v));
  return ids;
}

// The operations the request asks for: the declaration `type` of the month `mois` (year, month),
// the accounts `compte_ids` and journals `journal_ids` (digits only, in order) and the document
// reference shown (`ref_piece`, "piece_1" when absent).
decl::Selection selection_demandee(web::Contexte& ctx, const std::string& type, std::pair<int, int> mois) {
  decl::Selection s;
  s.type_decl = type;
  s.annee = mois.first;
  s.mois = mois.second;
  s.compte_ids = ids_args(ctx, "compte_ids");
  s.journal_ids = ids_args(ctx, "journal_ids");
  s.ref_piece = ctx.req.args.valeur("ref_piece", "piece_1");
  return s;
}

decl::UrlFichier url_fichier(web::Contexte& ctx) {
  return [&ctx](const std::string& chemin) { return ctx.app.url_for("saisie.download_file", {{"filename", chemin}}); };
}

// A failure shown to the user: a neutral French text with the reference under which its detail
// is logged.
std::string raison_journalisee(const std::string& quoi, const std::exception& e) {
  const auto ref = erreurs::nouvelle_reference();
  journal::exception("declarations", quoi + " (référence " + ref + ")", e);
  return "erreur interne (référence " + ref + ")";
}

template <class F>
std::optional<std::string> en_une_transaction(db::Connexion& c, const std::string& quoi, F&& ecrire) {
  c.commencer();
  try {
    ecrire();
    c.valider();
    return std::nullopt;
  } catch (const std::exception& e) {
    c.annuler();
    // A validated entry or a locked month is the user's refusal, answered as everywhere else
    // (409, with « Contre-passer » offered), not a fault of the program.
    auto b = dynamic_cast<const db::ErreurBase*>(&e);
    if (est_refus_ecriture_validee(e) || (b && b->refus_periode())) throw;
    return raison_journalisee(quoi, e);
  }
}

json compte_json(int64_t id, const std::string& numero, const std::string& libelle) {
  return {{"id", id}, {"numero", numero}, {"libelle", libelle}};
}

// ------------------------------------------------------------------ page

json compte_tva_json(const decl::CompteTva& k) {
  return {{"numero", k.numero}, {"libelle", k.libelle}, {"montant", fmt_m(k.montant)}};
}

// The consultation of a VAT account over the month, as the card reads it (without the opening
// journals' entries nor the settlements); none when the user may not open it.
using LienCompte = std::function<json(int64_t compte_id)>;
LienCompte liens_du_mois(web::Contexte& ctx, int64_t societe_id, std::chrono::year_month_day premier) {
  if (!ctx.app.a_endpoint("revision.consultation_compte") || !peut_voir_module(ctx, "tenue.consultation", societe_id))
    return [](int64_t) { return json(nullptr); };
  const std::chrono::year_month_day dernier{premier.year() / premier.month() / std::chrono::last};
  std::string ids;
  for (const auto& e : db::lister<Exercice>(ctx.societe(), db::Portee::societe(societe_id),
                                            "date_debut <= ? AND date_fin >= ?", {dernier, premier}, "date_debut"))
    ids += (ids.empty() ? "" : ",") + std::to_string(e.id);
  if (ids.empty()) return [](int64_t) { return json(nullptr); };
  const std::string q = "?depuis=consultation&tva=1&exercices=" + ids + "&du=" + db::date_vers_texte(premier) +
                        "&au=" + db::date_vers_texte(dernier);
  return [&ctx, societe_id, q](int64_t compte_id) -> json {
    if (compte_id == 0) return nullptr;
    return {{"url", ctx.app.url_for("revision.consultation_compte", {{"societe_id", std::to_string(societe_id)},
                                                                     {"compte_id", std::to_string(compte_id)}}) + q}};
  };
}

// The month's VAT card: each part with its accounts, then the VAT due or the credit to carry
// with the account it goes to. The collected and deductible amounts open their accounts' lines.
json livres_json(const decl::TvaDesLivres& t, const LienCompte& lien) {
  json parts = json::array();
  for (const auto& [cle, libelle, part] : {std::tuple{"collectee", "TVA collectée", &t.collectee},
                                           std::tuple{"deductible", "TVA déductible", &t.deductible},
                                           std::tuple{"credit", "Crédit de TVA antérieur (4449)", &t.credit_anterieur}}) {
    json comptes = json::array();
    for (const auto& k : part->comptes) {
      comptes.push_back(compte_tva_json(k));
      comptes.back()["lien"] = std::string(cle) == "credit" ? json(nullptr) : lien(k.compte_id);
    }
    // The carried credit names the entries it was taken from.
    json ecritures = json::array();
    if (std::string(cle) == "credit")
      for (std::size_t i = 0; i < t.ecritures_credit.size(); ++i) {
        const auto& e = t.ecritures_credit[i];
        ecritures.push_back({{"nom", nom_ecriture(e.numero_validation, e.numero.value_or(e.id))},
                             {"date", date_fr(e.date)},
                             {"journal", e.journal},
                             {"libelle", e.libelle},
                             {"montant", fmt_m(e.montant)},
                             {"premiere", i == 0},
                             {"derniere", i + 1 == t.ecritures_credit.size()}});
      }
    parts.push_back(
        {{"cle", cle}, {"libelle", libelle}, {"total", fmt_m(part->total)}, {"comptes", comptes}, {"ecritures", ecritures}});
  }
  const Montant due = t.due();
  const bool credit = due < Montant{};
  json v = {{"parts", parts}, {"credit", credit}, {"due", fmt_m(credit ? -due : due)}};
  if (const auto& k = credit ? t.compte_credit : t.compte_due)
    v["compte_resultat"] = {{"numero", k->numero}, {"libelle", k->libelle}};
  return v;
}

// The month's sales normalised at the DGI against the sales journals, as the monthly closure of
// the invoicing computes them; null when the société neither invoices through e-MECeF nor holds
// a normalised sale in the month.
json ventes_normalisees_json(web::Contexte& ctx, int64_t societe_id, int annee, int mois) {
  auto& c = ctx.societe();
  const auto pf = db::premier<facturation::ParametresFacturation>(c, db::Portee::societe(societe_id), "societe_id = ?", {societe_id});
  const auto page = facturation::page_cloture_dgi(c, societe_id, annee, mois, 0);
  const auto& cl = page.cloture;
  if (!(pf && pf->emecef_actif) && page.nb_ventes == 0) return nullptr;
  const auto ecart = page.ecart();
  json url = nullptr;
  if (ctx.app.a_endpoint("facturation.cloture_dgi") && peut_voir_module(ctx, "facturation.factures", societe_id))
    url = ctx.app.url_for("facturation.cloture_dgi", {{"societe_id", std::to_string(societe_id)}}) +
          "?annee=" + std::to_string(annee) + "&mois=" + std::to_string(mois);
  return {{"documents", std::to_string(page.nb_ventes) + (page.nb_ventes > 1 ? " documents" : " document")},
          {"ht", fmt_m(cl.dgi.ht)}, {"tva", fmt_m(cl.dgi.tva)}, {"aib", fmt_m(cl.dgi.aib)},
          {"ecart", {{"ht", fmt_m(ecart.ht)}, {"tva", fmt_m(ecart.tva)}, {"aib", fmt_m(ecart.aib)}}},
          {"ecart_nul", ecart.nul() && page.nb_ecarts == 0},
          {"url", url}};
}

// The month's VAT return as filed and what changed in its books since (see depuis_depot.hpp): null
// when the month was not filed or nothing changed. At most LIMITE_CHANGEES entries are named, each
// linked to the entry page where the user may open it.
constexpr std::size_t LIMITE_CHANGEES = 50;
json depot_modifie_json(web::Contexte& ctx, int64_t societe_id, std::chrono::year_month_day premier) {
  const auto depot = db::premier<DepotProduction>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                                                  "societe_id = ? AND obligation = ? AND periode = ?",
                                                  {societe_id, std::string(production::OBLIGATION_TVA), premier});
  if (!depot) return nullptr;
  const auto m = decl::mois_modifie_depuis_depot(ctx.societe(), societe_id, production::depot_tva(*depot));
  if (!m) return nullptr;
  const bool lien = ctx.app.a_endpoint("saisie.saisie") && peut_voir_module(ctx, "tenue.saisie", societe_id);
  const std::string url_saisie =
      lien ? ctx.app.url_for("saisie.saisie", {{"societe_id", std::to_string(societe_id)}}) : std::string();
  json ecritures = json::array();
  for (std::size_t i = 0; i < m->ecritures.size() && i < LIMITE_CHANGEES; ++i) {
    const auto& e = m->ecritures[i];
    ecritures.push_back({{"id", e.id},
                         {"nom", e.numero ? json(nom_ecriture(e.numero_validation, *e.numero)) : json(nullptr)},
                         {"date", date_fr(e.date)},
                         {"libelle", e.libelle},
                         {"quoi", decl::libelle_changement(e.quoi)},
                         {"url", lien && e.existe() ? json(url_saisie + "?modifier=" + std::to_string(e.id)) : json(nullptr)}});
  }
  const auto reste = m->ecritures.size() > LIMITE_CHANGEES ? m->ecritures.size() - LIMITE_CHANGEES : 0;
  return {{"phrase", decl::phrase_mois_modifie(*m)},
          {"nombre", m->ecritures.size()},
          {"ecritures", ecritures},
          {"reste", reste ? json(reste) : json(nullptr)}};
}

web::Reponse index(web::Contexte& ctx) {
  auto societe = societe_du_cabinet(ctx);
  if (!societe) {
    web::flash(ctx, ACCES_REFUSE, "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  std::string type = ctx.req.args.valeur("type", TVA_DEDUCTIBLE);
  if (!decl::type_declaration(type)) type = TVA_DEDUCTIBLE;
  const auto aujourdhui = aujourdhui_local();
  auto annee = entier_arg(ctx.req.args.valeur("annee"));
  auto mois = entier_arg(ctx.req.args.valeur("mois"));
  if (!annee || *annee < 1 || *annee > 9999) annee = static_cast<int>(aujourdhui.year());
  if (!mois || *mois < 1 || *mois > 12) mois = static_cast<unsigned>(aujourdhui.month());
  json labels = json::array();
  for (std::size_t i = 0; i < MOIS_NOMS.size(); ++i)
    labels.push_back({{"numero", i + 1}, {"label", MOIS_NOMS[i]}, {"choisi", static_cast<long long>(i + 1) == *mois}});
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"type_decl", type},
            {"est_tva", type == TVA_DEDUCTIBLE},
            {"annee", *annee},
            {"mois", *mois},
            {"mois_labels", labels}};
  // Once its annex is filed, the month is locked: its entries can no longer change what was declared.
  const auto premier = std::chrono::year{static_cast<int>(*annee)} / std::chrono::month{static_cast<unsigned>(*mois)} /
                       std::chrono::day{1};
  char texte_mois[8];
  std::snprintf(texte_mois, sizeof texte_mois, "%04d-%02u", static_cast<int>(*annee), static_cast<unsigned>(*mois));
  v["mois_iso"] = texte_mois;
  v["nom_mois"] = nom_du_mois(premier);
  v["mois_verrouille"] = mois_verrouille(ctx.societe(), db::Portee::societe(societe->id), societe->id, premier);
  if (type == TVA_DEDUCTIBLE)
    v["livres"] = livres_json(decl::tva_des_livres(ctx.societe(), societe->id, static_cast<int>(*annee), static_cast<int>(*mois)),
                              liens_du_mois(ctx, societe->id, premier));
  if (type == TVA_DEDUCTIBLE)
    if (auto m = depot_modifie_json(ctx, societe->id, premier); !m.is_null()) v["depot_modifie"] = m;
  if (auto n = ventes_normalisees_json(ctx, societe->id, static_cast<int>(*annee), static_cast<int>(*mois)); !n.is_null())
    v["ventes_normalisees"] = n;
  if (auto a = decl::avertissement_comptes_tva(decl::comptes_tva_des_parametres_aib(ctx.societe(), societe->id, type)); !a.empty())
    v["avertissement_aib"] = a;
  return page(ctx, "user/declarations.html", v, "Aide déclarations (TVA / AIB)");
}

// ------------------------------------------------------------------ tax accounts

// A JSON view on the société of the URL and the declaration type of the query ("tva_deductible"
// when absent): another cabinet's société is refused with 403, an unknown type with 400.
using VueType = web::Reponse (*)(web::Contexte&, const Societe*, const decl::TypeDeclaration*);
web::Vue sur_type_demande(VueType vue) {
  return [vue](web::Contexte& ctx) {
    auto societe = societe_du_cabinet(ctx);
    if (!societe) return refus_json(ACCES_REFUSE, 403);
    const auto* type = decl::type_declaration(ctx.req.args.valeur("type", TVA_DEDUCTIBLE));
    if (!type) return refus_json("Type inconnu", 400);
    return vue(ctx, &*societe, type);
  };
}

web::Reponse api_comptes_fiscaux(web::Contexte& ctx, const Societe* societe, const decl::TypeDeclaration* type) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  db::Params params{true};
  std::string ou;
  for (auto prefixe : type->prefixes) {
    ou += (ou.empty() ? "" : " OR ") + std::string("numero LIKE ?");
    params.push_back(std::string(prefixe) + "%");
  }
  auto param = parametres_declaration(c, p, std::string(type->code));
  if (param && param->compte_ids && !param->compte_ids->empty()) {
    auto ids = ids_depuis_json(param->compte_ids);
    if (!ids.empty()) ou += " OR id IN " + marques_in(ids, params);
  }
  json comptes = json::array();
  for (const auto& k : db::lister<Compte>(c, p, "est_actif = ? AND (" + ou + ")", params, "numero"))
    comptes.push_back(compte_json(k.id, k.numero, k.libelle));
  return web::Reponse::json({{"success", true}, {"comptes", comptes}});
}

// Lower case for the search, the same in both databases: ASCII letters and the accented capitals
// of French (SQLite's LOWER knows only ASCII).
const std::vector<std::pair<std::string, std::string>>& CAPITALES_ACCENTUEES() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"À", "à"}, {"Â", "â"}, {"Ä", "ä"}, {"Ç", "ç"}, {"É", "é"}, {"È", "è"}, {"Ê", "ê"}, {"Ë", "ë"},
      {"Î", "î"}, {"Ï", "ï"}, {"Ô", "ô"}, {"Ö", "ö"}, {"Ù", "ù"}, {"Û", "û"}, {"Ü", "ü"}, {"Ÿ", "ÿ"},
      {"Œ", "œ"}, {"Æ", "æ"}};
  return t;
}

std::string en_minuscules(std::string s) {
  for (const auto& [maj, min] : CAPITALES_ACCENTUEES())
    for (std::size_t pos = 0; (pos = s.find(maj, pos)) != std::string::npos; pos += min.size()) s.replace(pos, maj.size(), min);
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

std::string sql_minuscules(const std::string& colonne) {
  std::string e = colonne;
  for (const auto& [maj, min] : CAPITALES_ACCENTUEES()) e = "REPLACE(" + e + ", '" + maj + "', '" + min + "')";
  return "LOWER(" + e + ")";
}

web::Reponse api_recherche_comptes_44(web::Contexte& ctx) {
  auto societe = societe_du_cabinet(ctx);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  const std::string q = sans_blancs(ctx.req.args.valeur("q"));
  std::string sql = "SELECT id, numero, libelle FROM comptes WHERE societe_id = ? AND est_actif = ? AND numero LIKE '44%'";
  db::Params params{societe->id, true};
  if (!q.empty()) {
    // The typed text is a LIKE pattern: "%" and "_" keep their meaning.
    const std::string motif = "%" + en_minuscules(q) + "%";
    sql += " AND (" + sql_minuscules("numero") + " LIKE ? OR " + sql_minuscules("libelle") + " LIKE ?)";
    params.push_back(motif);
    params.push_back(motif);
  }
  sql += " ORDER BY numero LIMIT 20";
  json comptes = json::array();
  for (const auto& l : ctx.societe().lignes(sql, params))
    comptes.push_back(compte_json(l.get<int64_t>(0), l.get<std::string>(1), l.get<std::string>(2)));
  return web::Reponse::json({{"success", true}, {"comptes", comptes}});
}

// ------------------------------------------------------------------ settings

web::Reponse api_get_parametres(web::Contexte& ctx, const Societe* societe, const decl::TypeDeclaration* type) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  const std::string code(type->code);
  auto journaux = db::lister<Journal>(c, p, "est_actif = ?", {true}, "code");
  auto param = parametres_declaration(c, p, code);
  json reponse = {{"success", true}, {"a_des_parametres_sauvegardes", param.has_value()}};
  std::vector<int64_t> comptes, choisis;
  if (param) {
    comptes = ids_depuis_json(param->compte_ids);
    choisis = ids_depuis_json(param->journal_ids);
    reponse["note"] = param->note.value_or("");
    reponse["ref_piece"] = param->ref_piece && !param->ref_piece->empty() ? *param->ref_piece : "piece_1";
    reponse["taux"] = param->taux ? nombre_point(*param->taux).value_or(decl::TAUX_TVA_DEFAUT) : decl::TAUX_TVA_DEFAUT;
  } else {
    auto s = decl::selection_enregistree(c, societe->id, code, 2000, 1);
    comptes = s.compte_ids;
    choisis = s.journal_ids;
    reponse["note"] = "";
    reponse["ref_piece"] = "piece_1";
    reponse["taux"] = decl::TAUX_TVA_DEFAUT;
  }
  json liste = json::array();
  for (const auto& j : journaux)
    liste.push_back({{"id", j.id},
                     {"code", j.code},
                     {"libelle", j.libelle},
                     {"type_journal", j.type_journal.value_or("")},
                     {"checked", std::find(choisis.begin(), choisis.end(), j.id) != choisis.end()}});
  reponse["avertissement"] = decl::avertissement_comptes_tva(decl::comptes_tva_des_parametres_aib(c, societe->id, code));
  reponse["comptes_selectionnes"] = comptes;
  reponse["journaux"] = liste;
  return web::Reponse::json(reponse);
}

// The elements of a list of ids as text: integers and texts as they are; anything else (a
// fraction, a boolean, null) is left out, so the model drops it.
std::vector<std::string> elements_ids(const json& corps, const char* cle) {
  std::vector<std::string> r;
  auto it = corps.find(cle);
  if (it == corps.end() || !it->is_array()) return r;
  for (const auto& e : *it) {
    if (e.is_number_integer() || e.is_number_unsigned()) r.push_back(e.dump());
    else if (e.is_string()) r.push_back(e.get<std::string>());
  }
  return r;
}

// A body read as a JSON object; null and false count as an empty one.
json objet_du_corps(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req);
  if (corps.is_null() || corps == json(false)) return json::object();
  if (!corps.is_object()) web::abort(400);
  return corps;
}

// The declaration type a body names ("tva_deductible" when absent or null).
std::string type_du_corps(const json& corps) {
  auto it = corps.find("type_decl");
  if (it == corps.end() || it->is_null()) return TVA_DEDUCTIBLE;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A VAT rate in percent as the settings keep it: 3 decimals, 0 to 100.
nombres::Format format_taux() {
  auto f = nombres::taux(100);
  f.decimales = 3;
  return f;
}

web::Reponse api_save_parametres(web::Contexte& ctx) {
  auto societe = societe_du_cabinet(ctx);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  const json corps = objet_du_corps(ctx);
  const std::string type = type_du_corps(corps);
  if (!decl::type_declaration(type)) return refus_json("Type inconnu", 400);
  SaisieParametresDeclaration saisie;
  saisie.compte_ids = elements_ids(corps, "compte_ids");
  saisie.journal_ids = elements_ids(corps, "journal_ids");
  if (auto it = corps.find("note"); it != corps.end() && it->is_string()) saisie.note = it->get<std::string>();
  if (auto it = corps.find("ref_piece"); it != corps.end() && it->is_string()) saisie.ref_piece = it->get<std::string>();
  // Only VAT keeps a rate; an empty one leaves the default.
  if (auto it = corps.find("taux"); it != corps.end() && type == TVA_DEDUCTIBLE) {
    auto lu = nombres::lire_json(*it, format_taux(), "Taux de TVA");
    if (!lu.erreur.empty()) return refus_json(lu.erreur, 400);
    if (lu.valeur) saisie.taux = lu.valeur->texte();
  }
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  if (auto erreur = en_une_transaction(c, "Enregistrement des paramètres de déclaration", [&] {
        auto r = enregistrer_parametres_declaration(c, p, type, saisie);
        if (!r.ok) throw std::runtime_error(r.message);
      }))
    return refus_json("Enregistrement impossible : " + *erreur, 500);
  return web::Reponse::json({{"success", true}});
}

// ------------------------------------------------------------------ operations and corrections

web::Reponse api_operations(web::Contexte& ctx) {
  auto societe = societe_du_cabinet(ctx);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  const std::string type = ctx.req.args.valeur("type", TVA_DEDUCTIBLE);
  if (!decl::type_declaration(type)) return refus_json("Type inconnu", 400);
  auto mois = mois_demande(ctx);
  if (!mois) return refus_json("Mois et année obligatoires", 400);
  const auto s = selection_demandee(ctx, type, *mois);
  auto [lignes, totaux] = decl::calculer_lignes_declaration(ctx.societe(), societe->id, s, url_fichier(ctx));
  json l = json::array();
  for (const auto& x : lignes) l.push_back(x.en_json());
  return web::Reponse::json({{"success", true}, {"lignes", l}, {"totaux", totaux.en_json()}});
}

std::optional<int64_t> id_du_corps(const json& corps, const char* cle) {
  auto it = corps.find(cle);
  if (it == corps.end() || !it->is_number_integer() || it->get<int64_t>() == 0) return std::nullopt;
  return it->get<int64_t>();
}

std::string texte_du_corps(const json& corps, const char* cle) {
  auto it = corps.find(cle);
  return it != corps.end() && it->is_string() ? sans_blancs(it->get<std::string>()) : std::string();
}

web::Reponse api_actualiser_ligne(web::Contexte& ctx) {
  auto societe = societe_du_cabinet(ctx);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  const json corps = web::lire_corps_json(ctx.req, true);
  const auto tiers_id = id_du_corps(corps, "tiers_id");
  const auto ecriture_id = id_du_corps(corps, "ecriture_id");
  const auto ligne_id = id_du_corps(corps, "ligne_id");
  const std::string ifu = texte_du_corps(corps, "ifu");
  const std::string ref = texte_du_corps(corps, "ref_facture");
  auto it_ref = corps.find("ref_piece");
  const bool piece_1 = it_ref == corps.end() || it_ref->is_null() || *it_ref == json("piece_1");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  if (auto erreur = en_une_transaction(c, "Mise à jour d'une ligne de déclaration", [&] {
        if (tiers_id) {
          auto compte = db::charger<Compte>(c, p, *tiers_id);
          if (compte && porte_ifu(compte->numero)) {
            compte->ifu = ifu.empty() ? std::nullopt : std::optional<std::string>(ifu);
            db::mettre_a_jour(c, p, *compte);
          }
        }
        if (ref.empty()) return;
        if (ligne_id) {
          // Every line of the entry carries the invoice reference, not only the tax line.
          if (auto l = db::charger<EcritureLigne>(c, p, *ligne_id))
            c.executer(std::string("UPDATE ecriture_lignes SET ") + (piece_1 ? "piece_1" : "piece_2") +
                           " = ? WHERE ecriture_id = ? AND societe_id = ?",
                       {ref, l->ecriture_id, societe->id});
        } else if (ecriture_id) {
          if (auto e = db::charger<Ecriture>(c, p, *ecriture_id)) {
            e->numero_piece = ref;
            mettre_a_jour_horodate(c, p, *e);
          }
        }
      }))
    return refus_json("Mise à jour impossible : " + *erreur, 500);
  return web::Reponse::json({{"success", true}});
}

// How a numeric correction is read, and the name of its column on the page: the base an amount
// (negative on a credit note), the rate in percent, the prorata a share of 1.
std::pair<nombres::Format, const char*> lecture_correction(const std::string& champ) {
  if (champ == "base") return {nombres::montant(true), "Base"};
  if (champ == "taux") return {format_taux(), "Taux"};
  return {{4, Decimal(0), Decimal(1), "prorata", "0,85"}, "Prorata"};
}

web::Reponse api_save_ligne_valeur(web::Contexte& ctx) {
  auto societe = societe_du_cabinet(ctx);
  if (!societe) return refus_json(ACCES_REFUSE, 403);
  const json corps = objet_du_corps(ctx);
  const std::string type = type_du_corps(corps);
  if (!decl::type_declaration(type)) return refus_json("Type inconnu", 400);
  auto it_champ = corps.find("champ");
  const std::string champ = it_champ != corps.end() && it_champ->is_string() ? it_champ->get<std::string>() : "";
  if (!est_champ_declaration(champ)) return refus_json("Champ inconnu", 400);
  if (champ == "taux" && type == AIB_DEDUCTIBLE)
    return refus_json("Le taux AIB ne se corrige pas ici -- corrigez l'écriture correspondante.", 400);
  const auto ecriture_id = id_du_corps(corps, "ecriture_id");
  if (!ecriture_id) return refus_json("ecriture_id obligatoire", 400);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe->id);
  auto ecriture = db::charger<Ecriture>(c, p, *ecriture_id);
  if (!ecriture) return refus_json("Écriture introuvable", 404);
  // A locked month's figures were filed: none of its entries may change them.
  if (auto refus = refus_mois_verrouille(c, p, societe->id, {ecriture->date_ecriture})) return refus_json(*refus, 409);
  const auto ligne_id = id_du_corps(corps, "ligne_id");
  std::optional<std::string> valeur;
  if (auto it = corps.find("valeur"); it != corps.end() && !it->is_null())
    valeur = it->is_string() ? it->get<std::string>() : it->dump();
  const bool suppression = !valeur || sans_blancs(*valeur).empty();
  // A number typed the French way is stored as the computation of the lines reads it back.
  if (!suppression && champ_declaration_numerique(champ)) {
    const auto [format, libelle] = lecture_correction(champ);
    auto lu = nombres::lire_json(corps["valeur"], format, libelle);
    if (!lu.erreur.empty()) return refus_json(lu.erreur, 400);
    valeur = lu.valeur->texte();
  }
  std::string refus;
  if (auto erreur = en_une_transaction(c, "Correction d'une ligne de déclaration", [&] {
        auto r = enregistrer_valeur_declaration(c, p, type, *ecriture_id, ligne_id, champ, valeur);
        if (!r.ok) {
          refus = r.message;
          throw std::runtime_error(r.message);
        }
      })) {
    if (!refus.empty()) return refus_json(refus, 400);
    return refus_json("Enregistrement impossible : " + *erreur, 500);
  }
  if (suppression) return web::Reponse::json({{"success", true}, {"deleted", true}});
  return web::Reponse::json({{"success", true}});
}

// ------------------------------------------------------------------ EDI export

std::string chemin_data_edi(web::Contexte& ctx, std::string_view nom_fichier) {
  return (fs::path(ctx.app.dossier_static) / "data" / std::string(nom_fichier)).string();
}

// The workbook engine's French reason, without the file's path or the archive library's own words
// (both go to the log).
std::string raison_modele(const std::string& message) {
  for (const char* prefixe : {"Le gabarit n'est pas un classeur valide", "Gabarit introuvable ou illisible"})
    if (message.starts_with(prefixe)) return std::string(prefixe) + ".";
  return message;
}

web::Reponse export_edi(web::Contexte& ctx) {
  auto societe = societe_du_cabinet(ctx);
  if (!societe) {
    web::flash(ctx, ACCES_REFUSE, "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  const std::string sid = std::to_string(societe->id);
  const std::string type = ctx.req.args.valeur("type", TVA_DEDUCTIBLE);
  if (decl::modele_edi(type).empty()) {
    web::flash(ctx, "Type de déclaration inconnu.", "danger");
    return web::rediriger(ctx, "declarations.index", {{"societe_id", sid}});
  }
  auto mois = mois_demande(ctx);
  if (!mois) {
    web::flash(ctx, "Mois et année obligatoires.", "warning");
    return web::rediriger(ctx, "declarations.index", {{"societe_id", sid}, {"type", type}});
  }
  const std::map<std::string, std::string> retour{{"societe_id", sid},
                                                  {"type", type},
                                                  {"annee", std::to_string(mois->first)},
                                                  {"mois", std::to_string(mois->second)}};
  auto& c = ctx.societe();
  auto s = decl::selection_enregistree(c, societe->id, type, mois->first, mois->second);
  auto [lignes, totaux] = decl::calculer_lignes_declaration(c, societe->id, s, url_fichier(ctx));
  if (lignes.empty()) {
    web::flash(ctx, "Aucune opération trouvée pour cette période -- rien à exporter.", "warning");
    return web::rediriger(ctx, "declarations.index", retour);
  }
  if (lignes.size() > static_cast<std::size_t>(decl::EDI_MAX_LIGNES)) {
    web::flash(ctx, std::to_string(lignes.size()) + " lignes trouvées : le modèle DGI n'accepte que " +
                        std::to_string(decl::EDI_MAX_LIGNES) + " lignes par fichier. Merci de scinder la période.",
               "danger");
    return web::rediriger(ctx, "declarations.index", retour);
  }
  const std::string modele = chemin_data_edi(ctx, decl::modele_edi(type));
  std::error_code ec;
  if (!fs::exists(modele, ec)) {
    web::flash(ctx, "Modèle EDI DGI introuvable sur le serveur (voir app/static/data/).", "danger");
    return web::rediriger(ctx, "declarations.index", {{"societe_id", sid}, {"type", type}});
  }
  excel::PatchesParFeuille patches{
      {"SAISIE", decl::cellules_edi(type, societe->ifu, mois->first, mois->second, lignes)}};
  auto r = excel::generer_classeur_patche(modele, patches);
  if (!r.ok) {
    const auto ref = erreurs::nouvelle_reference();
    journal::error("declarations", "Erreur lors de la génération de l'export EDI " + type + " (référence " + ref +
                                       ") : " + r.message);
    if (r.acces_refuse)
      web::flash(ctx,
                 "Impossible de lire le modèle DGI -- il est probablement verrouillé momentanément par une "
                 "synchronisation (OneDrive, Drive...) ou un antivirus. Réessayez dans quelques instants.",
                 "danger");
    else
      web::flash(ctx, "Erreur lors de la génération du fichier : " + raison_modele(r.message) + " (référence " + ref + ")",
                 "danger");
    return web::rediriger(ctx, "declarations.index", retour);
  }
  const auto premier = std::chrono::year{mois->first} / std::chrono::month{static_cast<unsigned>(mois->second)} /
                       std::chrono::day{1};
  if (type == TVA_DEDUCTIBLE) production::noter_export_tva(ctx, societe->id, premier);
  else if (type == AIB_DEDUCTIBLE) production::noter_export(ctx, societe->id, "aib", premier);
  return exports::telechargement(std::move(r.classeur),
                                 decl::nom_fichier_edi(type, societe->raison_sociale, mois->first, mois->second),
                                 "application/vnd.ms-excel.sheet.macroEnabled.12");
}

}  // namespace

web::Blueprint bp_declarations(SorvaneApp&) {
  web::Blueprint bp("declarations");
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_DECLARATIONS); });
  auto r = [&bp](const std::string& regle, const std::string& vue, web::Vue f, const char* methode = "GET") {
    bp.route(regle, vue, societe_active_required(std::move(f)), {methode});
  };
  r("/societes/<int:societe_id>/declarations", "index", index);
  r("/api/declarations/<int:societe_id>/comptes-fiscaux", "api_comptes_fiscaux", sur_type_demande(api_comptes_fiscaux));
  r("/api/declarations/<int:societe_id>/recherche-comptes-44", "api_recherche_comptes_44", api_recherche_comptes_44);
  r("/api/declarations/<int:societe_id>/parametres", "api_get_parametres", sur_type_demande(api_get_parametres));
  r("/api/declarations/<int:societe_id>/parametres", "api_save_parametres", api_save_parametres, "POST");
  r("/api/declarations/<int:societe_id>/operations", "api_operations", api_operations);
  r("/api/declarations/<int:societe_id>/actualiser-ligne", "api_actualiser_ligne", api_actualiser_ligne, "POST");
  r("/api/declarations/<int:societe_id>/ligne-valeur", "api_save_ligne_valeur", api_save_ligne_valeur, "POST");
  r("/societes/<int:societe_id>/declarations/export", "export_edi", export_edi);
  enregistrer_lien_module(MODULE_DECLARATIONS, "declarations.index");
  return bp;
}

}  // namespace sorvane::routes
