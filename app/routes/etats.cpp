#include "app/routes/etats.hpp"
#include "app/routes/etats_commun.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string_view>
#include <type_traits>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/etats/balance.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/detail_ligne.hpp"
#include "app/etats/sig.hpp"
#include "app/etats/grand_livre.hpp"
#include "app/etats/journaux.hpp"
#include "app/etats/rendus.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/societes/storage.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::routes {

namespace {

using json = nlohmann::json;
using web::Contexte;
using web::Reponse;

constexpr int64_t LIGNES_PAR_PAGE = 200;
constexpr const char* MIME_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

std::string id_texte(int64_t id) { return std::to_string(id); }

}  // namespace

// ------------------------------------------------------------------ common context

int decimales(const Societe& s) {
  edition::SocieteEdition e;
  e.devise = s.devise.value_or("XOF");
  return edition::decimales_devise(&e);
}

std::string mention_arrondi(const Societe& s) {
  if (decimales(s) > 0) return "";
  std::string devise = s.devise.value_or("XOF");
  for (auto& ch : devise) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool franc = devise == "XOF" || devise == "XAF" || devise == "KMF" || devise == "GNF" || devise == "RWF" ||
                     devise == "BIF" || devise == "DJF" || devise == "CDF" || devise == "XPF";
  return franc ? "Montants arrondis au franc." : "Montants arrondis à l'unité.";
}

std::string montant_societe(Montant m, int decimales) {
  return pdf::montant_pdf_centimes(m.centimes(), decimales, decimales > 0 ? "0,00" : "0");
}

Commun contexte_commun(web::Contexte& ctx, int64_t societe_id) {
  Commun c;
  c.societe = societe_du_cabinet(ctx, societe_id);
  auto p = db::Portee::societe(societe_id);
  c.exercices = db::lister<Exercice>(ctx.societe(), p, "", {}, "date_debut DESC, id DESC");
  for (const auto& e : c.exercices)
    if (e.est_actif.value_or(false)) {
      c.exercice_actif = e;
      break;
    }
  c.journaux = db::lister<Journal>(ctx.societe(), p, "", {}, etats::numero_binaire("code", ctx.societe().dialecte()) + ", id");
  return c;
}

bool consultation_ouverte(web::Contexte& ctx, int64_t societe_id) {
  return ctx.app.a_endpoint("revision.consultation_compte") && peut_voir_module(ctx, "tenue.consultation", societe_id);
}

std::string url_consultation(web::Contexte& ctx, int64_t societe_id, int64_t compte_id, const std::string& exercices,
                             const std::string& du, const std::string& au) {
  return ctx.app.url_for("revision.consultation_compte",
                         {{"societe_id", id_texte(societe_id)}, {"compte_id", id_texte(compte_id)}}) +
         "?depuis=consultation&exercices=" + exercices + "&du=" + du + "&au=" + au;
}

namespace {

// The fiscal year open in the session, when it is one of this société's.
std::optional<Exercice> exercice_de_session(Contexte& ctx, int64_t societe_id) {
  auto eid = ctx.session.entier("exercice_id");
  if (!eid) return std::nullopt;
  return db::charger<Exercice>(ctx.societe(), db::Portee::societe(societe_id), *eid);
}

json societe_json(const Societe& s) { return {{"id", s.id}, {"raison_sociale", s.raison_sociale}}; }

// ------------------------------------------------------------------ editions' identity and files

// The identity of an edition of `periode`: its header names the period it prints, whatever
// fiscal year the session has open.
etats::IdentiteEdition identite(Contexte& ctx, const Commun& cc, const etats::Periode& periode) {
  const Societe& s = *cc.societe;
  etats::IdentiteEdition id;
  if (auto cab = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                                      ctx.current_user->cabinet_id)) {
    edition::CabinetEdition c;
    c.nom_cabinet = cab->nom_cabinet;
    c.adresse = cab->adresse.value_or("");
    c.couleur_editions = cab->couleur_editions.value_or("");
    if (cab->logo && !cab->logo->empty()) {
      c.logo = *cab->logo;
      auto local = storage_app::chemin_local_temporaire(ctx, *cab->logo);
      c.logo_local = local.chemin_local;
      c.dossier_logo_a_nettoyer = local.dossier_a_nettoyer;
    }
    id.cabinet = c;
  }
  id.societe = edition::SocieteEdition{s.raison_sociale, s.forme_juridique.value_or(""), s.ifu.value_or(""),
                                       s.adresse.value_or(""), s.devise.value_or("XOF")};
  id.exercice = etats::entete_periode(periode, cc.exercice_actif, cc.exercices);
  return id;
}

Reponse telecharger(std::string corps, const std::string& prefixe, const Societe& s, const std::string& fmt) {
  std::string nom = exports::nom_telechargement(prefixe, s.raison_sociale, fmt == "excel" ? ".xlsx" : ".pdf");
  return securite::reponse_telechargement(std::move(corps), fmt == "excel" ? MIME_XLSX : "application/pdf", nom);
}

// An edition that grows with the lines is written into a temporary file by `ecrire` and sent from
// it (exports::joindre_fichier): its bytes are never held in memory.
Reponse telecharger_fichier(const std::function<void(const std::string& chemin)>& ecrire, const std::string& prefixe,
                            const Societe& s, const std::string& fmt) {
  auto r = telecharger({}, prefixe, s, fmt);
  exports::joindre_fichier(r, ecrire);
  return r;
}

// A PDF edition written as its lines are read.
Reponse telecharger_pdf(const std::function<void(std::ostream&)>& ecrire, const std::string& prefixe, const Societe& s) {
  auto r = telecharger({}, prefixe, s, "pdf");
  exports::joindre_flux(r, ecrire);
  return r;
}

// Back to the tab with the request's arguments (the first value of each).
Reponse retour_onglet(Contexte& ctx, const std::string& endpoint, int64_t societe_id, const std::string& message,
                      const std::string& categorie = "warning") {
  web::flash(ctx, message, categorie);
  std::map<std::string, std::string> v;
  for (const auto& [k, val] : ctx.req.args.paires())
    if (k != "societe_id" && !v.count(k)) v[k] = val;
  v["societe_id"] = id_texte(societe_id);
  return web::rediriger(ctx, endpoint, v);
}

Reponse aucune_donnee(Contexte& ctx, const std::string& endpoint, int64_t societe_id) {
  return retour_onglet(ctx, endpoint, societe_id, "Aucune donnée à exporter");
}

std::string sous_titre_periode(const etats::Periode& p) {
  if (!p.date_debut && !p.date_fin) return "Aucune période";
  return "Période du " + (p.date_debut ? etats::date_texte(*p.date_debut) : std::string("…")) + " au " +
         (p.date_fin ? etats::date_texte(*p.date_fin) : std::string("…"));
}

// ------------------------------------------------------------------ page values

std::string montant_page(Montant m, int decimales) { return pdf::montant_pdf_centimes(m.centimes(), decimales, ""); }

json options(const std::string& courant, const std::vector<std::pair<std::string, std::string>>& choix) {
  json r = json::array();
  for (const auto& [v, l] : choix) r.push_back({{"valeur", v}, {"libelle", l}, {"choisi", v == courant}});
  return r;
}

// The values of the period form and of the account selection, shared by the tabs.
json formulaire(Contexte& ctx, const Commun& cc, const json& filtres, const std::string& type_arg) {
  const auto& args = ctx.req.args;
  std::set<std::string> choisis;
  for (const auto& e : filtres["exercices"]) choisis.insert(e.get<std::string>());
  json exercices = json::array();
  for (const auto& e : cc.exercices)
    exercices.push_back({{"id", e.id}, {"code", e.code}, {"coche", choisis.count(id_texte(e.id)) > 0}});
  auto cycles_choisis = args.toutes("cycles");
  json cycles = json::array();
  for (const auto& [k, l] : etats::CYCLES())
    cycles.push_back({{"valeur", k},
                      {"libelle", k + " — " + l},
                      {"coche", cycles_choisis.empty() || std::count(cycles_choisis.begin(), cycles_choisis.end(), k)}});
  return {{"exercices_choix", exercices},
          {"mode_exercices", filtres["mode_exercices"]},
          {"mode_dates", !filtres["mode_exercices"].get<bool>()},
          {"date_debut", filtres["date_debut_input"]},
          {"date_fin", filtres["date_fin_input"]},
          {"type_arg", type_arg.empty() ? json(nullptr) : json(type_arg)},
          {"types", options(args.valeur(type_arg, "general"),
                            {{"general", "Général"}, {"clients", "Clients (41)"}, {"fournisseurs", "Fournisseurs (40)"}})},
          {"modes", options(args.valeur("sel_mode", "tous"),
                            {{"tous", "Tous les comptes"}, {"cycles", "Par classes"}, {"comptes", "Par comptes"}})},
          {"cycles", cycles},
          {"comptes_sel", args.valeur("comptes_sel")},
          {"non_soldes", !args.valeur("non_soldes").empty()}};
}

// The statements' choice of what a period given by dates is compared with: the period before it
// (the month before for a month), or the same period of the year before.
void choix_comparaison(Contexte& ctx, json& form) {
  form["a_comparaison"] = true;
  form["comparaisons"] = options(ctx.req.args.valeur("comparaison", "precedente"),
                                 {{"precedente", "La période précédente (le mois d'avant pour un mois)"},
                                  {"annee_precedente", "La même période de l'année précédente"}});
}

json pagination(Contexte& ctx, const std::string& endpoint, int64_t societe_id, int64_t page, int64_t total) {
  return sorvane::pagination(ctx, endpoint, societe_id, page, total, LIGNES_PAR_PAGE);
}

// The editions page's frame: tabs that exist, links, the common context.
json valeurs_page(Contexte& ctx, const Commun& cc, int64_t societe_id, const std::string& tab) {
  static const std::vector<std::tuple<std::string, std::string, std::string>> ONGLETS{
      {"gl", "etats.editions_gl", "Grand livre"},    {"balance", "etats.editions_balance", "Balance"},
      {"sig", "etats.editions_sig", "SIG"},          {"bilan", "etats.editions_bilan", "Bilan / Compte de résultat"},
      {"journal", "etats.editions_journal", "Journaux"}, {"tft", "etats.editions_tft", "TFT"}};
  json onglets = json::array();
  for (const auto& [cle, endpoint, libelle] : ONGLETS) {
    if (!ctx.app.a_endpoint(endpoint)) continue;
    onglets.push_back({{"cle", cle},
                       {"libelle", libelle},
                       {"url", ctx.app.url_for(endpoint, {{"societe_id", id_texte(societe_id)}})},
                       {"actif", cle == tab}});
  }
  json exercices = json::array();
  for (const auto& e : cc.exercices) exercices.push_back({{"id", e.id}, {"code", e.code}});
  json journaux = json::array();
  for (const auto& j : cc.journaux) journaux.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle}});
  json v = {{"societe", societe_json(*cc.societe)},
            {"exercices", exercices},
            {"journaux", journaux},
            {"onglets", onglets},
            {"tab_active", tab.empty() ? json(nullptr) : json(tab)},
            {"aucun_onglet", tab.empty()}};
  v["exercice_actif"] = cc.exercice_actif ? json({{"id", cc.exercice_actif->id}, {"code", cc.exercice_actif->code}})
                                          : json(nullptr);
  const auto arrondi = mention_arrondi(*cc.societe);
  v["mention_arrondi"] = arrondi.empty() ? json(nullptr) : json(arrondi);
  if (!tab.empty()) v["tab_" + tab] = true;
  return v;
}

json liens_export(Contexte& ctx, const std::string& endpoint, int64_t societe_id, const json& filtres) {
  std::string q = filtres["export_query"].get<std::string>();
  auto url = [&](const char* fmt) {
    return ctx.app.url_for(endpoint, {{"societe_id", id_texte(societe_id)}, {"fmt", fmt}}) + (q.empty() ? "" : "?" + q);
  };
  return {{"pdf", url("pdf")}, {"excel", url("excel")}};
}


// ------------------------------------------------------------------ links from a figure to its lines

// Where the figures of a page lead: the account consultation when the user may open it, on the
// window the figures were computed on (its years, from its first day to its last).
struct Liens {
  Contexte& ctx;
  int64_t sid;
  bool consultation = false;

  Liens(Contexte& c, int64_t societe_id) : ctx(c), sid(societe_id) {
    consultation = consultation_ouverte(ctx, sid);
  }

  static std::string iso(const etats::Date& d) { return db::date_vers_texte(d); }

  // The consultation of `compte_id` over `fenetre`; null without an account, a window or the right.
  json compte(int64_t compte_id, const std::vector<etats::ConditionPeriode>& fenetre) const {
    if (!consultation || compte_id == 0) return nullptr;
    std::string ids;
    std::optional<etats::Date> du, au;
    for (const auto& f : fenetre) {
      if (std::chrono::sys_days{f.debut} > std::chrono::sys_days{f.fin}) continue;
      ids += (ids.empty() ? "" : ",") + id_texte(f.exercice_id);
      if (!du || std::chrono::sys_days{f.debut} < std::chrono::sys_days{*du}) du = f.debut;
      if (!au || std::chrono::sys_days{f.fin} > std::chrono::sys_days{*au}) au = f.fin;
    }
    if (ids.empty()) return nullptr;
    return {{"url", url_consultation(ctx, sid, compte_id, ids, iso(*du), iso(*au))}};
  }

  // The page of the accounts of line `code` of statement `etat` over the resolved period.
  json ligne(const std::string& etat, const std::string& code, const etats::Periode& p) const {
    if (p.exercice_ids.empty()) return nullptr;
    std::string q = "?etat=" + etat + "&code=" + web::encoder_url(code);
    for (auto id : p.exercice_ids) q += "&exercices=" + id_texte(id);
    if (p.date_debut) q += "&date_debut=" + iso(*p.date_debut);
    if (p.date_fin) q += "&date_fin=" + iso(*p.date_fin);
    return {{"url", ctx.app.url_for("etats.editions_ligne", {{"societe_id", id_texte(sid)}}) + q}};
  }
};

// ------------------------------------------------------------------ hub, page, old addresses

Reponse etats_hub(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto s = societe_du_cabinet(ctx, sid);
  if (!s) return refus_cabinet(ctx);
  auto e = exercice_de_session(ctx, sid);
  json v = {{"societe", societe_json(*s)},
            {"url_editions", ctx.app.url_for("etats.editions", {{"societe_id", id_texte(sid)}})}};
  v["exercice"] = e ? json({{"id", e->id}, {"code", e->code}}) : json(nullptr);
  return page(ctx, "user/etats.html", v, "États financiers");
}

Reponse editions(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  // The old addresses name their tab (`tab=bilan`): open it.
  const std::string tab = ctx.req.args.valeur("tab", "");
  static const std::set<std::string> ONGLETS{"gl", "balance", "sig", "bilan", "journal", "tft"};
  if (ONGLETS.count(tab) && ctx.app.a_endpoint("etats.editions_" + tab))
    return web::rediriger(ctx, "etats.editions_" + tab, {{"societe_id", id_texte(sid)}});
  return page(ctx, "user/editions.html", valeurs_page(ctx, cc, sid, ""), "Éditions");
}

web::Vue vers(const std::string& endpoint, std::optional<std::string> tab) {
  return [endpoint, tab](Contexte& ctx) {
    std::map<std::string, std::string> v{{"societe_id", id_texte(*ctx.arg_entier("societe_id"))}};
    if (tab) v["tab"] = *tab;
    return web::rediriger(ctx, endpoint, v);
  };
}

// The file of an edition once its data is built: the workbook, or the PDF titled `libelle` over
// the period, named from `prefixe` and the société. `excel(id)` and `pdf(id, titre)` give the
// file's bytes; an edition that grows with its lines takes one more argument instead, the path
// its workbook is written to or the stream its PDF is written on.
template <class Excel, class Pdf>
Reponse fichier_edition(Contexte& ctx, const Commun& cc, const std::string& fmt, const etats::Periode& periode,
                        const std::string& prefixe, std::string_view libelle, Excel&& excel, Pdf&& pdf) {
  auto id = identite(ctx, cc, periode);
  if (fmt == "excel") {
    if constexpr (std::is_invocable_v<Excel&, const etats::IdentiteEdition&>)
      return telecharger(excel(id), prefixe, *cc.societe, fmt);
    else
      return telecharger_fichier([&](const std::string& chemin) { excel(id, chemin); }, prefixe, *cc.societe, fmt);
  }
  auto titre = etats::titre_pdf(libelle, periode, cc.exercice_actif, cc.societe->raison_sociale);
  if constexpr (std::is_invocable_v<Pdf&, const etats::IdentiteEdition&, const std::string&>)
    return telecharger(pdf(id, titre), prefixe, *cc.societe, fmt);
  else
    return telecharger_pdf([&](std::ostream& sortie) { pdf(id, titre, sortie); }, prefixe, *cc.societe);
}

// An export route: the société of the user's cabinet (else "Accès non autorisé"), a format that
// is exactly "excel" or "pdf" (else 400), then the file.
using FabriqueExport = Reponse (*)(Contexte&, int64_t, const Commun&, const std::string&);
web::Vue vue_export(FabriqueExport fabriquer) {
  return [fabriquer](Contexte& ctx) {
    int64_t sid = *ctx.arg_entier("societe_id");
    auto cc = contexte_commun(ctx, sid);
    if (!cc.societe) return refus_cabinet(ctx);
    const std::string fmt = ctx.view_args["fmt"];
    if (fmt != "excel" && fmt != "pdf") web::abort(400);
    return fabriquer(ctx, sid, cc, fmt);
  };
}

// ------------------------------------------------------------------ general ledger

Reponse editions_gl(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const auto opts = etats::options_grand_livre(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto gl = etats::construire_grand_livre(ctx.societe(), sid, opts);
  const int dec = decimales(*cc.societe);
  json synthese = json::array();
  for (const auto& r : gl.synthese)
    synthese.push_back({{"numero", r.numero},
                        {"intitule", r.intitule},
                        {"solde_n", montant_page(r.solde_n, dec)},
                        {"solde_n1", montant_page(r.solde_n1, dec)},
                        {"var_eur", montant_page(r.var_eur, dec)},
                        {"var_pct", r.var_pct ? std::to_string(static_cast<long long>(*r.var_pct)) + " %" : ""}});
  auto pg = page_demandee(ctx);
  auto pag = pagination(ctx, "etats.editions_gl", sid, pg, gl.nb_lignes);
  json blocs = json::array();
  for (const auto& b : etats::page_grand_livre(ctx.societe(), sid, gl, pag["page"].get<int64_t>(), LIGNES_PAR_PAGE)) {
    json lignes = json::array();
    for (const auto& l : b.lignes)
      lignes.push_back({{"date", etats::date_texte(l.date)},
                        {"journal", l.journal},
                        {"piece_1", l.piece_1},
                        {"piece_2", l.piece_2},
                        {"libelle", l.libelle},
                        {"debit", montant_page(l.debit, dec)},
                        {"credit", montant_page(l.credit, dec)},
                        {"solde", pdf::montant_pdf_centimes(l.solde.centimes(), dec, "0")}});
    blocs.push_back({{"numero", b.compte->numero},
                     {"libelle", b.compte->libelle},
                     {"suite", b.suite},
                     {"total_debit", montant_page(b.compte->debit, dec)},
                     {"total_credit", montant_page(b.compte->credit, dec)},
                     {"lignes", lignes}});
  }
  json v = valeurs_page(ctx, cc, sid, "gl");
  v["filtres"] = gl.filtres;
  v["form"] = formulaire(ctx, cc, gl.filtres, "gl_type");
  v["gl_synthese"] = synthese;
  v["gl_resultat_n"] = montant_page(gl.resultat_n, dec);
  v["gl_resultat_n1"] = montant_page(gl.resultat_n1, dec);
  v["gl_blocs"] = blocs;
  v["gl_vide"] = gl.comptes.empty();
  v["gl_nb_comptes"] = gl.comptes.size();
  v["gl_nb_lignes"] = gl.nb_lignes;
  v["pagination"] = pag;
  v["action"] = ctx.app.url_for("etats.editions_gl", {{"societe_id", id_texte(sid)}});
  v["export"] = liens_export(ctx, "etats.editions_gl_export", sid, gl.filtres);
  return page(ctx, "user/editions.html", v, "Grand livre");
}

Reponse editions_gl_export(Contexte& ctx, int64_t sid, const Commun& cc, const std::string& fmt) {
  const auto opts = etats::options_grand_livre(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto gl = etats::construire_grand_livre(ctx.societe(), sid, opts);
  if (gl.comptes.empty()) return aucune_donnee(ctx, "etats.editions_gl", sid);
  return fichier_edition(
      ctx, cc, fmt, gl.periode, "grand_livre_", "Grand livre",
      [&](const auto& id, const std::string& chemin) {
        etats::excel_grand_livre(ctx.societe(), sid, gl, id, sous_titre_periode(gl.periode), chemin);
      },
      [&](const auto& id, const std::string& titre, std::ostream& sortie) {
        etats::pdf_grand_livre(ctx.societe(), sid, gl, id, titre, sortie);
      });
}

// ------------------------------------------------------------------ trial balance

Reponse editions_balance(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const auto opts = etats::options_balance(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto b = etats::construire_balance(ctx.societe(), sid, opts);
  const int dec = decimales(*cc.societe);
  const Liens liens(ctx, sid);
  const auto fenetre = etats::fenetre_periode(ctx.societe(), sid, b.periode);
  json lignes = json::array();
  for (const auto& l : b.lignes)
    lignes.push_back({{"numero", l.numero},
                      {"libelle", l.libelle},
                      {"debit", montant_page(l.debit, dec)},
                      {"credit", montant_page(l.credit, dec)},
                      {"solde_debiteur", montant_page(l.solde_debiteur, dec)},
                      {"solde_crediteur", montant_page(l.solde_crediteur, dec)},
                      {"sous_total", l.sous_total},
                      {"lien", l.sous_total ? json(nullptr) : json(liens.compte(l.compte_id, fenetre))}});
  json v = valeurs_page(ctx, cc, sid, "balance");
  v["filtres"] = b.filtres;
  v["form"] = formulaire(ctx, cc, b.filtres, "bal_type");
  v["form"]["a_formats"] = true;
  v["form"]["formats"] = options(b.bal_format, {{"complet", "Complète"}, {"solde_seul", "Soldes seuls"}});
  v["balance_rows"] = lignes;
  v["balance_vide"] = b.lignes.empty();
  v["bal_format"] = b.bal_format;
  v["complet"] = !b.solde_seul();
  v["balance_totaux"] = {{"total_debit", montant_page(b.totaux.total_debit, dec)},
                         {"total_credit", montant_page(b.totaux.total_credit, dec)},
                         {"total_solde_debiteur", montant_page(b.totaux.total_solde_debiteur, dec)},
                         {"total_solde_crediteur", montant_page(b.totaux.total_solde_crediteur, dec)},
                         {"equilibree", b.totaux.equilibree}};
  v["action"] = ctx.app.url_for("etats.editions_balance", {{"societe_id", id_texte(sid)}});
  v["export"] = liens_export(ctx, "etats.editions_balance_export", sid, b.filtres);
  return page(ctx, "user/editions.html", v, "Balance");
}

Reponse editions_balance_export(Contexte& ctx, int64_t sid, const Commun& cc, const std::string& fmt) {
  const auto opts = etats::options_balance(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto b = etats::construire_balance(ctx.societe(), sid, opts);
  if (b.lignes.empty()) return aucune_donnee(ctx, "etats.editions_balance", sid);
  return fichier_edition(
      ctx, cc, fmt, b.periode, "balance_", "Balance",
      [&](const auto& id) { return etats::excel_balance(b, id, sous_titre_periode(b.periode)); },
      [&](const auto& id, const std::string& titre) { return etats::pdf_balance(b, id, titre); });
}

// ------------------------------------------------------------------ journals

Reponse editions_journal(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const auto opts = etats::options_journaux(ctx.societe(), sid, ctx.req.args, cc.exercice_actif, cc.journaux);
  auto ed = etats::construire_journaux(ctx.societe(), sid, opts, cc.journaux);
  const int dec = decimales(*cc.societe);
  auto pg = page_demandee(ctx);
  auto pag = pagination(ctx, "etats.editions_journal", sid, pg, ed.nb_lignes);
  json blocs = json::array();
  for (const auto& b : etats::page_journaux(ctx.societe(), sid, ed, pag["page"].get<int64_t>(), LIGNES_PAR_PAGE)) {
    json lignes = json::array();
    for (const auto& l : b.lignes)
      lignes.push_back({{"date", etats::date_texte(l.date)},
                        {"libelle_ecriture", l.libelle_ecriture},
                        {"compte", l.compte},
                        {"libelle_ligne", l.libelle_ligne},
                        {"piece_1", l.piece_1},
                        {"piece_2", l.piece_2},
                        {"debit", montant_page(l.debit, dec)},
                        {"credit", montant_page(l.credit, dec)}});
    blocs.push_back({{"code", b.journal->code},
                     {"libelle", b.journal->libelle},
                     {"suite", b.suite},
                     {"dernier", b.dernier},
                     {"total_debit", montant_page(b.journal->total_debit, dec)},
                     {"total_credit", montant_page(b.journal->total_credit, dec)},
                     {"lignes", lignes}});
  }
  std::set<std::string> choisis;
  for (const auto& j : ed.filtres["journaux"]) choisis.insert(j.get<std::string>());
  json choix = json::array();
  for (const auto& j : cc.journaux)
    choix.push_back({{"id", j.id},
                     {"code", j.code},
                     {"libelle", j.libelle},
                     {"coche", ctx.req.args.contient("journaux") && choisis.count(id_texte(j.id)) > 0}});
  json v = valeurs_page(ctx, cc, sid, "journal");
  v["filtres_journal"] = ed.filtres;
  v["form"] = formulaire(ctx, cc, ed.filtres, "");
  v["form"]["journaux_choix"] = choix;
  v["form"]["a_journaux"] = true;
  v["journal_blocs"] = blocs;
  v["journal_vide"] = ed.journaux.empty();
  v["pagination"] = pag;
  v["action"] = ctx.app.url_for("etats.editions_journal", {{"societe_id", id_texte(sid)}});
  v["export"] = liens_export(ctx, "etats.editions_journal_export", sid, ed.filtres);
  return page(ctx, "user/editions.html", v, "Journaux");
}

Reponse editions_journal_export(Contexte& ctx, int64_t sid, const Commun& cc, const std::string& fmt) {
  const auto opts = etats::options_journaux(ctx.societe(), sid, ctx.req.args, cc.exercice_actif, cc.journaux);
  auto ed = etats::construire_journaux(ctx.societe(), sid, opts, cc.journaux);
  if (ed.journaux.empty()) return aucune_donnee(ctx, "etats.editions_journal", sid);
  return fichier_edition(
      ctx, cc, fmt, ed.periode, "journal_", "Journaux",
      [&](const auto& id, const std::string& chemin) {
        etats::excel_journaux(ctx.societe(), sid, ed, id, sous_titre_periode(ed.periode), chemin);
      },
      [&](const auto& id, const std::string& titre, std::ostream& sortie) {
        etats::pdf_journaux(ctx.societe(), sid, ed, id, titre, sortie);
      });
}

// ------------------------------------------------------------------ financial statements

std::string pct_page(const std::optional<double>& p, int decimales) {
  if (!p) return "";
  char b[32];
  std::snprintf(b, sizeof b, "%.*f %%", decimales, *p);
  std::string t = b;
  auto point = t.find('.');
  if (point != std::string::npos) t[point] = ',';
  return t;
}

// Amounts of the statements: "-" for zero, like the documents.
std::string montant_etat(Montant m, int dec) { return pdf::montant_pdf_centimes(m.centimes(), dec); }

// The red line of a statement's accounts that no line takes: none, or one text.
json textes_non_repris(const std::vector<etats::CompteNonRepris>& comptes, int dec) {
  json r = json::array();
  if (!comptes.empty()) r.push_back(etats::texte_non_repris(comptes, dec));
  return r;
}

// The title of an export in the log: « Bilan d'Établissements X (pdf) ».
std::string export_journalise(const std::string& etat, const Societe& s, const std::string& fmt) {
  return etat + " " + de_nom(s.raison_sociale) + " (" + fmt + ")";
}

// The comparison period of a statement as a resolved period; none without a previous year.
std::optional<etats::Periode> periode_n1(const std::optional<etats::PeriodeEtat>& n1) {
  if (!n1 || n1->exercice_ids.empty()) return std::nullopt;
  return etats::Periode{n1->date_debut, n1->date_fin, n1->exercice_ids};
}

// What a statement's column sums, for its head: « du 01/01/2025 au 31/01/2025 », or the fiscal
// year taken whole (« exercice 2024 »); « aucune » without a comparison period.
std::string nom_de_periode(Contexte& ctx, int64_t sid, const std::optional<etats::Periode>& p) {
  if (!p) return "aucune";
  if (p->date_debut && p->date_fin)
    return "du " + etats::date_texte(*p->date_debut) + " au " + etats::date_texte(*p->date_fin);
  std::string r;
  for (const auto id : p->exercice_ids)
    if (auto e = db::charger<Exercice>(ctx.societe(), db::Portee::societe(sid), id))
      r += (r.empty() ? "exercice " : ", ") + e->code;
  return r;
}

// The N and N-1 periods of a statement with the windows their accounts' balances were read on.
struct DeuxPeriodes {
  etats::Periode n;
  std::optional<etats::Periode> n1;
  std::vector<etats::ConditionPeriode> fenetre_n, fenetre_n1;
};

// A balance-sheet heading's brut, depreciation and net figures all open the page of its accounts,
// which shows the three side by side; an account's figures open its consultation.
json lignes_bilan(const std::vector<etats::LigneBilan>& rows, int dec, const Liens& liens, const std::string& etat,
                  const DeuxPeriodes& pp) {
  json r = json::array();
  for (const auto& l : rows) {
    json comptes = json::array();
    // A line's page is offered for a column where one of its accounts has a figure.
    bool par_comptes = l.has_detail(), en_n = false, en_n1 = false;
    for (const auto& c : l.comptes) {
      par_comptes = par_comptes && c.compte_id != 0;
      en_n = en_n || c.brut != Montant{} || c.amort != Montant{} || c.net_n != Montant{};
      en_n1 = en_n1 || c.net_n1.value_or(Montant{}) != Montant{};
      comptes.push_back({{"numero", c.numero},
                         {"libelle", c.libelle},
                         {"is_amort", c.is_amort},
                         {"brut", montant_etat(c.brut, dec)},
                         {"amort", montant_etat(c.amort, dec)},
                         {"net_n", montant_etat(c.net_n, dec)},
                         {"net_n1", c.net_n1 ? montant_etat(*c.net_n1, dec) : std::string()},
                         {"lien", liens.compte(c.compte_id, pp.fenetre_n)},
                         {"lien_n1", c.net_n1 ? liens.compte(c.compte_id, pp.fenetre_n1) : json(nullptr)}});
    }
    r.push_back({{"code", l.code},
                 {"label", l.is_total() ? "= " + l.label : l.label},
                 {"is_section", l.is_section()},
                 {"is_total", l.is_total()},
                 {"is_grand_total", l.is_grand_total()},
                 {"forme_actif", l.forme_actif},
                 {"brut", montant_etat(l.brut, dec)},
                 {"amort", montant_etat(l.amort, dec)},
                 {"net_n", montant_etat(l.net_n, dec)},
                 {"net_n1", montant_etat(l.net_n1, dec)},
                 {"var_eur", montant_etat(l.var_eur, dec)},
                 {"var_pct", pct_page(l.var_pct, 2)},
                 {"has_detail", l.has_detail()},
                 {"lien", par_comptes && en_n ? liens.ligne(etat, l.code, pp.n) : json(nullptr)},
                 {"lien_n1", par_comptes && en_n1 && pp.n1 ? liens.ligne(etat, l.code, *pp.n1) : json(nullptr)},
                 {"comptes", comptes}});
  }
  return r;
}

Reponse editions_bilan(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const auto opts = etats::options_periode(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto d = etats::construire_bilan(ctx.societe(), sid, opts);
  const int dec = decimales(*cc.societe);
  const Liens liens(ctx, sid);
  auto& base = ctx.societe();
  DeuxPeriodes cr_pp{d.periode, periode_n1(d.n1), etats::fenetre_periode(base, sid, d.periode), {}};
  DeuxPeriodes bilan_pp{d.periode, cr_pp.n1, etats::fenetre_position(base, sid, d.periode), {}};
  if (cr_pp.n1) {
    cr_pp.fenetre_n1 = etats::fenetre_periode(base, sid, *cr_pp.n1);
    bilan_pp.fenetre_n1 = etats::fenetre_position(base, sid, *cr_pp.n1);
  }
  json cr = json::array();
  for (const auto& l : d.etats.cr) {
    json comptes = json::array();
    for (const auto& c : l.comptes)
      comptes.push_back({{"numero", c.numero}, {"libelle", c.libelle}, {"montant_n", montant_etat(c.montant_n, dec)},
                         {"lien", liens.compte(c.compte_id, cr_pp.fenetre_n)}});
    const auto p = l.imprime();
    cr.push_back({{"code", l.code},
                  {"label", l.label},
                  {"is_section", l.is_section()},
                  {"is_ligne", l.type == "ligne"},
                  {"is_somme", !l.is_section() && l.type != "ligne" && !l.is_grand_total},
                  {"is_grand_total", l.is_grand_total},
                  {"montant_n", montant_etat(p.n, dec)},
                  {"montant_n1", montant_etat(p.n1, dec)},
                  {"var_eur", montant_etat(p.var_eur, dec)},
                  {"var_pct", pct_page(p.var_pct, 2)},
                  {"has_detail", l.has_detail()},
                  {"lien", l.type == "ligne" && l.has_detail() ? liens.ligne("cr", l.code, d.periode) : json(nullptr)},
                  // The accounts listed are those of N: N-1's are found by the line's page.
                  {"lien_n1", l.type == "ligne" && l.montant_n1 != Montant{} && cr_pp.n1
                                  ? liens.ligne("cr", l.code, *cr_pp.n1)
                                  : json(nullptr)},
                  {"comptes", comptes}});
  }
  json v = valeurs_page(ctx, cc, sid, "bilan");
  v["filtres"] = d.filtres;
  v["filtres_bilan"] = d.filtres;
  v["form"] = formulaire(ctx, cc, d.filtres, "");
  choix_comparaison(ctx, v["form"]);
  v["bilan_vide"] = d.vide();
  v["bilan_actif"] = lignes_bilan(d.etats.actif, dec, liens, "actif", bilan_pp);
  v["bilan_passif"] = lignes_bilan(d.etats.passif, dec, liens, "passif", bilan_pp);
  v["bilan_cr"] = cr;
  // The income statement of a month compares with the month before: its heads say which.
  v["cr_periode_n"] = nom_de_periode(ctx, sid, d.periode);
  v["cr_periode_n1"] = nom_de_periode(ctx, sid, cr_pp.n1);
  // What the statements leave unexplained: the grand totals' gap, and the income statement's
  // result against the one carried into equity (a period starting late in its year).
  json ecarts = json::array();
  if (!d.vide()) {
    if (d.equilibre.ecart_n != Montant{})
      ecarts.push_back("Écart entre le total de l'actif et celui du passif (N) : " +
                       montant_etat(d.equilibre.ecart_n, dec));
    if (d.equilibre.ecart_n1 != Montant{})
      ecarts.push_back("Écart entre le total de l'actif et celui du passif (N-1) : " +
                       montant_etat(d.equilibre.ecart_n1, dec));
    if (d.resultat_n != d.etats.resultat_place_n) {
      // The accounts the income statement leaves out explain the gap, or else the period.
      Montant hors_lignes;
      for (const auto& x : d.etats.non_repris_cr) hors_lignes += x.solde_n;
      ecarts.push_back("Le résultat net du compte de résultat (" + montant_etat(d.resultat_n, dec) +
                       ") diffère du résultat porté au bilan (" + montant_etat(d.etats.resultat_place_n, dec) +
                       (d.resultat_n == d.etats.resultat_place_n + hors_lignes
                            ? ") : des comptes de charges ou de produits ne sont repris dans aucune ligne du compte de "
                              "résultat."
                            : ") : le bilan est arrêté à la fin de la période, depuis le début de son exercice."));
    }
  }
  v["bilan_ecarts"] = ecarts;
  v["bilan_non_repris"] = textes_non_repris(d.etats.non_repris_bilan, dec);
  v["cr_non_repris"] = textes_non_repris(d.etats.non_repris_cr, dec);
  v["bilan_notes"] = etats::notes_resultat_anterieur(d.etats, dec);
  v["bilan_equilibre"] = !d.vide() && ecarts.empty() && d.etats.non_repris_bilan.empty() && d.etats.non_repris_cr.empty();
  v["bilan_totaux"] = {{"total_actif_net", montant_etat(d.total_actif_net, dec)},
                       {"total_passif", montant_etat(d.total_passif, dec)},
                       {"resultat_n", montant_etat(d.resultat_n, dec)},
                       {"resultat_n1", montant_etat(d.resultat_n1, dec)}};
  v["action"] = ctx.app.url_for("etats.editions_bilan", {{"societe_id", id_texte(sid)}});
  v["export"] = liens_export(ctx, "etats.editions_bilan_export", sid, d.filtres);
  return page(ctx, "user/editions.html", v, "Bilan / Compte de résultat");
}

Reponse editions_bilan_export(Contexte& ctx, int64_t sid, const Commun& cc, const std::string& fmt) {
  const auto opts = etats::options_periode(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto d = etats::construire_bilan(ctx.societe(), sid, opts);
  if (d.vide()) return aucune_donnee(ctx, "etats.editions_bilan", sid);
  const int dec = decimales(*cc.societe);
  etats::journaliser_non_repris(export_journalise("Bilan", *cc.societe, fmt), d.etats.non_repris_bilan, dec);
  etats::journaliser_non_repris(export_journalise("Compte de résultat", *cc.societe, fmt), d.etats.non_repris_cr, dec);
  return fichier_edition(
      ctx, cc, fmt, d.periode, "bilan_", "Bilan / Compte de résultat",
      [&](const auto& id) { return etats::excel_bilan(d, id); },
      [&](const auto& id, const std::string& titre) { return etats::pdf_bilan(d, id, titre); });
}

Reponse editions_sig(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const auto opts = etats::options_periode(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto d = etats::construire_sig(ctx.societe(), sid, opts);
  const int dec = decimales(*cc.societe);
  const Liens liens(ctx, sid);
  const auto fenetre = etats::fenetre_periode(ctx.societe(), sid, d.periode);
  const auto p1 = periode_n1(etats::comparaison(ctx.societe(), sid, opts).n1);
  const auto fenetre_n1 = p1 ? etats::fenetre_periode(ctx.societe(), sid, *p1) : std::vector<etats::ConditionPeriode>{};
  json rows = json::array();
  for (const auto& l : d.sig_data) {
    json comptes = json::array();
    bool en_n = false, en_n1 = false;
    for (const auto& c : l.comptes) {
      en_n = en_n || c.montant_n != Montant{};
      en_n1 = en_n1 || c.montant_n1 != Montant{};
      comptes.push_back({{"numero", c.numero},
                         {"libelle", c.libelle},
                         {"montant_n", montant_etat(c.montant_n, dec)},
                         {"montant_n1", montant_etat(c.montant_n1, dec)},
                         {"is_produit", c.is_produit},
                         {"lien", c.montant_n != Montant{} ? liens.compte(c.compte_id, fenetre) : json(nullptr)},
                         {"lien_n1", c.montant_n1 != Montant{} ? liens.compte(c.compte_id, fenetre_n1) : json(nullptr)}});
    }
    rows.push_back({{"code", l.code},
                    {"intitule", l.is_subtotal ? "= " + l.intitule : l.intitule},
                    {"is_subtotal", l.is_subtotal && !l.is_total},
                    {"is_total", l.is_total},
                    {"montant_n", montant_etat(l.montant_n, dec)},
                    {"montant_n1", montant_etat(l.montant_n1, dec)},
                    {"pct_n", etats::texte_part_sig(l.pct_n, d.sans_ca_n)},
                    {"pct_n1", etats::texte_part_sig(l.pct_n1, d.sans_ca_n1)},
                    {"var", montant_etat(l.var, dec)},
                    {"var_pct", l.var_pct ? etats::texte_pct_sig(*l.var_pct, 0) : ""},
                    {"has_detail", l.has_detail()},
                    {"lien", !l.is_subtotal && en_n ? liens.ligne("sig", l.code, d.periode) : json(nullptr)},
                    {"lien_n1", !l.is_subtotal && en_n1 && p1 ? liens.ligne("sig", l.code, *p1) : json(nullptr)},
                    {"comptes", comptes}});
  }
  json nc = json::array();
  for (const auto& c : d.sig_comptes_non_couverts)
    nc.push_back({{"numero", c.numero}, {"libelle", c.libelle}, {"solde", montant_etat(c.solde, dec)}});
  json v = valeurs_page(ctx, cc, sid, "sig");
  v["filtres"] = d.filtres_sig;
  v["filtres_sig"] = d.filtres_sig;
  v["form"] = formulaire(ctx, cc, d.filtres_sig, "");
  v["sig_data"] = rows;
  v["sig_periode_n"] = d.sig_periode_n;
  v["sig_periode_n1"] = d.sig_periode_n1;
  v["sig_comptes_non_couverts"] = nc;
  v["sig_a_non_couverts"] = !nc.empty();
  v["sig_total_non_couvert"] = montant_etat(d.total_non_couvert, dec);
  v["sig_non_repris"] = textes_non_repris(d.non_repris, dec);
  v["action"] = ctx.app.url_for("etats.editions_sig", {{"societe_id", id_texte(sid)}});
  v["export"] = liens_export(ctx, "etats.editions_sig_export", sid, d.filtres_sig);
  return page(ctx, "user/editions.html", v, "Soldes intermédiaires de gestion");
}

Reponse editions_sig_export(Contexte& ctx, int64_t sid, const Commun& cc, const std::string& fmt) {
  const auto opts = etats::options_periode(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto d = etats::construire_sig(ctx.societe(), sid, opts);
  if (d.sig_data.empty()) return aucune_donnee(ctx, "etats.editions_sig", sid);
  etats::journaliser_non_repris(export_journalise("SIG", *cc.societe, fmt), d.non_repris, decimales(*cc.societe));
  return fichier_edition(
      ctx, cc, fmt, d.periode, "SIG_", "Soldes intermédiaires de gestion",
      [&](const auto& id) { return etats::excel_sig(d, id); },
      [&](const auto& id, const std::string& titre) { return etats::pdf_sig(d, id, titre); });
}

// ------------------------------------------------------------------ the accounts of a statement line

// Whether a link's typed period is well formed: dates that are real days, fiscal years of the
// société; none is a French sentence naming what is wrong.
std::optional<std::string> refus_periode_lien(Contexte& ctx, const Commun& cc) {
  const auto& args = ctx.req.args;
  for (const char* cle : {"date_debut", "date_fin"}) {
    const std::string t = args.valeur(cle);
    if (!t.empty() && !etats::parse_date(t))
      return std::string("Lien invalide : la date ") + (cle == std::string("date_debut") ? "de début" : "de fin") +
             " « " + t + " » n'est pas une date réelle (AAAA-MM-JJ).";
  }
  for (const auto& t : args.toutes("exercices")) {
    const bool chiffres = !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos;
    if (!chiffres || std::none_of(cc.exercices.begin(), cc.exercices.end(),
                                  [&](const Exercice& e) { return id_texte(e.id) == t; }))
      return "Lien invalide : l'exercice « " + t + " » n'est pas un exercice de la société.";
  }
  return std::nullopt;
}

Reponse editions_ligne(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const std::string etat = ctx.req.args.valeur("etat"), code = ctx.req.args.valeur("code");
  const bool sig = etat == "sig";
  if (auto refus = verrouiller_module(ctx, sig ? "edition.etat_sig" : "edition.etat_bilan")) return std::move(*refus);
  const std::string retour = sig ? "etats.editions_sig" : "etats.editions_bilan";
  auto refuser = [&](const std::string& message) {
    web::flash(ctx, message, "danger");
    return web::rediriger(ctx, retour, {{"societe_id", id_texte(sid)}});
  };
  if (!etats::etat_a_lignes(etat)) return refuser("Lien invalide : état « " + etat + " » inconnu.");
  if (auto refus = refus_periode_lien(ctx, cc)) return refuser(*refus);
  auto d = etats::detail_ligne(ctx.societe(), sid, etat, code,
                                etats::options_periode(ctx.societe(), sid, ctx.req.args, cc.exercice_actif));
  if (!d) return refuser("Lien invalide : la ligne « " + code + " » n'a pas de comptes sur cette période.");

  const int dec = decimales(*cc.societe);
  const Liens liens(ctx, sid);
  json comptes = json::array();
  Montant brut, amort, net;
  for (const auto& x : d->comptes) {
    brut += x.brut;
    amort += x.amort;
    net += x.net;
    comptes.push_back({{"numero", x.numero},
                       {"libelle", x.libelle},
                       {"is_amort", x.is_amort},
                       {"brut", fmt_m(x.brut)},
                       {"amort", fmt_m(x.amort)},
                       {"net", fmt_m(x.net)},
                       {"lien", liens.compte(x.compte_id, d->fenetre)}});
  }
  static const std::map<std::string, std::string> TITRES{
      {"actif", "Bilan — actif"}, {"passif", "Bilan — passif"}, {"cr", "Compte de résultat"}, {"sig", "SIG"}};
  // The statement prints in the currency's unit; the accounts' balances are exact.
  auto chiffre = [&](Montant m) { return json{{"exact", fmt_m(m)}, {"imprime", montant_etat(m, dec)}}; };
  std::optional<etats::Date> du, au;
  for (const auto& f : d->fenetre) {
    if (!du || std::chrono::sys_days{f.debut} < std::chrono::sys_days{*du}) du = f.debut;
    if (!au || std::chrono::sys_days{f.fin} > std::chrono::sys_days{*au}) au = f.fin;
  }
  json v = {{"societe", societe_json(*cc.societe)},
            {"etat_titre", TITRES.at(etat)},
            {"code", d->code},
            {"label", d->label},
            {"forme_actif", d->forme_actif},
            {"position", etat == "actif" || etat == "passif"},
            {"brut", chiffre(d->brut)},
            {"amort", chiffre(d->amort)},
            {"net", chiffre(d->net)},
            {"comptes", comptes},
            {"total_brut", fmt_m(brut)},
            {"total_amort", fmt_m(amort)},
            {"total_net", fmt_m(net)},
            {"du", du ? etats::date_texte(*du) : ""},
            {"au", au ? etats::date_texte(*au) : ""},
            {"url_retour", ctx.app.url_for(retour, {{"societe_id", id_texte(sid)}}) + "?" +
                               etats::query_export(ctx.req.args)}};
  return page(ctx, "user/ligne_etat.html", v, TITRES.at(etat) + " — " + d->label);
}

Reponse editions_tft(Contexte& ctx) {
  int64_t sid = *ctx.arg_entier("societe_id");
  auto cc = contexte_commun(ctx, sid);
  if (!cc.societe) return refus_cabinet(ctx);
  const auto opts = etats::options_periode(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto d = etats::construire_tft(ctx.societe(), sid, opts);
  const int dec = decimales(*cc.societe);
  auto section = [&](const char* titre, const std::vector<etats::RangTft>& lignes) {
    json rows = json::array();
    for (const auto& l : lignes) {
      json comptes = json::array();
      for (const auto& c : l.comptes)
        comptes.push_back({{"numero", c.numero},
                           {"libelle", c.libelle},
                           {"montant_n", montant_etat(c.montant_n, dec)},
                           {"montant_n1", montant_etat(c.montant_n1, dec)}});
      rows.push_back({{"cle", l.cle},
                      {"libelle", l.libelle},
                      {"is_total", l.is_total},
                      {"montant_n", montant_etat(l.montant_n, dec)},
                      {"montant_n1", montant_etat(l.montant_n1, dec)},
                      {"has_detail", l.has_detail()},
                      {"comptes", comptes}});
    }
    return json{{"titre", titre}, {"lignes", rows}};
  };
  json v = valeurs_page(ctx, cc, sid, "tft");
  v["filtres"] = d.filtres;
  v["filtres_tft"] = d.filtres;
  v["form"] = formulaire(ctx, cc, d.filtres, "");
  v["tft_data"] = {{"annee_n", d.annee_n},
                   {"annee_n1", d.annee_n1},
                   {"sections", json::array({section("ACTIVITÉS OPÉRATIONNELLES", d.operationnel),
                                             section("ACTIVITÉS D'INVESTISSEMENT", d.investissement),
                                             section("ACTIVITÉS DE FINANCEMENT", d.financement)})},
                   {"variation_n", montant_etat(d.variation_n, dec)},
                   {"variation_n1", montant_etat(d.variation_n1, dec)},
                   {"tresorerie_ouverture_n", montant_etat(d.tresorerie_ouverture_n, dec)},
                   {"tresorerie_ouverture_n1", montant_etat(d.tresorerie_ouverture_n1, dec)},
                   {"tresorerie_cloture_n", montant_etat(d.tresorerie_cloture_n, dec)},
                   {"tresorerie_cloture_n1", montant_etat(d.tresorerie_cloture_n1, dec)}};
  v["action"] = ctx.app.url_for("etats.editions_tft", {{"societe_id", id_texte(sid)}});
  v["export"] = liens_export(ctx, "etats.editions_tft_export", sid, d.filtres);
  return page(ctx, "user/editions.html", v, "Tableau des flux de trésorerie");
}

Reponse editions_tft_export(Contexte& ctx, int64_t sid, const Commun& cc, const std::string& fmt) {
  const auto opts = etats::options_periode(ctx.societe(), sid, ctx.req.args, cc.exercice_actif);
  auto d = etats::construire_tft(ctx.societe(), sid, opts);
  return fichier_edition(
      ctx, cc, fmt, d.periode, "TFT_", "Tableau des flux de trésorerie",
      [&](const auto& id) { return etats::excel_tft(d, id); },
      [&](const auto& id, const std::string& titre) { return etats::pdf_tft(d, id, titre); });
}

}  // namespace

const std::map<std::string, std::string>& module_par_endpoint_etats() {
  static const std::map<std::string, std::string> t{
      {"liasse_fiscale_auto_remplir", "edition.liasse"}, {"liasse_fiscale", "edition.liasse"},
      {"liasse_fiscale_paquet", "edition.liasse"},       {"api_liasse_schema", "edition.liasse"},
      {"api_liasse_valeurs", "edition.liasse"},
      {"api_liasse_save_cellule", "edition.liasse"},     {"liasse_fiscale_export", "edition.liasse"},
      {"grand_livre", "edition.etat_gl"},                {"editions_gl", "edition.etat_gl"},
      {"editions_gl_export", "edition.etat_gl"},         {"balance", "edition.etat_balance"},
      {"editions_balance", "edition.etat_balance"},      {"editions_balance_export", "edition.etat_balance"},
      {"editions_journal", "edition.etat_journal"},      {"editions_journal_export", "edition.etat_journal"},
      {"editions_sig", "edition.etat_sig"},              {"editions_sig_export", "edition.etat_sig"},
      {"bilan", "edition.etat_bilan"},                   {"compte_resultat", "edition.etat_bilan"},
      {"editions_bilan", "edition.etat_bilan"},          {"editions_bilan_export", "edition.etat_bilan"},
      {"tafire", "edition.etat_tft"},                    {"editions_tft", "edition.etat_tft"},
      {"editions_tft_export", "edition.etat_tft"},
  };
  return t;
}

web::Blueprint bp_etats(SorvaneApp&) {
  web::Blueprint bp("etats");
  bp.avant([](Contexte& ctx) {
    auto point = ctx.endpoint.find('.');
    std::string vue = point == std::string::npos ? ctx.endpoint : ctx.endpoint.substr(point + 1);
    const auto& t = module_par_endpoint_etats();
    auto it = t.find(vue);
    return verrouiller_module(ctx, it == t.end() ? std::string(ETATS_FINANCIERS) : it->second);
  });
  const std::string base = "/societes/<int:societe_id>/etats";
  bp.route(base, "etats", societe_active_required(etats_hub));
  bp.route(base + "/grand-livre", "grand_livre", societe_active_required(vers("etats.editions", "gl")));
  bp.route(base + "/balance", "balance", societe_active_required(vers("etats.editions_balance", std::nullopt)));
  bp.route(base + "/bilan", "bilan", societe_active_required(vers("etats.editions", "bilan")));
  bp.route(base + "/compte-resultat", "compte_resultat", societe_active_required(vers("etats.editions", "bilan")));
  bp.route(base + "/tafire", "tafire", societe_active_required(vers("etats.editions", "tft")));
  bp.route(base + "/editions", "editions", societe_active_required(editions));
  bp.route(base + "/editions/gl", "editions_gl", societe_active_required(editions_gl));
  bp.route(base + "/editions/gl/export/<fmt>", "editions_gl_export", societe_active_required(vue_export(editions_gl_export)));
  bp.route(base + "/editions/balance", "editions_balance", societe_active_required(editions_balance));
  bp.route(base + "/editions/balance/export/<fmt>", "editions_balance_export",
           societe_active_required(vue_export(editions_balance_export)));
  bp.route(base + "/editions/journal", "editions_journal", societe_active_required(editions_journal));
  bp.route(base + "/editions/journal/export/<fmt>", "editions_journal_export",
           societe_active_required(vue_export(editions_journal_export)));
  bp.route(base + "/editions/bilan", "editions_bilan", societe_active_required(editions_bilan));
  bp.route(base + "/editions/bilan/export/<fmt>", "editions_bilan_export",
           societe_active_required(vue_export(editions_bilan_export)));
  bp.route(base + "/editions/sig", "editions_sig", societe_active_required(editions_sig));
  bp.route(base + "/editions/sig/export/<fmt>", "editions_sig_export", societe_active_required(vue_export(editions_sig_export)));
  bp.route(base + "/editions/ligne", "editions_ligne", societe_active_required(editions_ligne));
  bp.route(base + "/editions/tft", "editions_tft", societe_active_required(editions_tft));
  bp.route(base + "/editions/tft/export/<fmt>", "editions_tft_export", societe_active_required(vue_export(editions_tft_export)));
  routes_liasse(bp);
  enregistrer_lien_module("edition.liasse", "etats.liasse_fiscale");
  enregistrer_lien_module("edition.etat_gl", "etats.editions_gl");
  enregistrer_lien_module("edition.etat_balance", "etats.editions_balance");
  enregistrer_lien_module("edition.etat_journal", "etats.editions_journal");
  enregistrer_lien_module("edition.etat_bilan", "etats.editions_bilan");
  enregistrer_lien_module("edition.etat_sig", "etats.editions_sig");
  enregistrer_lien_module("edition.etat_tft", "etats.editions_tft");
  return bp;
}

}  // namespace sorvane::routes
