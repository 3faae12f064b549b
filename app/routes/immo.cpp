#include "app/routes/immo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/cadre/application.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/immobilisations/amortissement.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/immobilisations/rapports_immo.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/socle/journal.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using immo::Date;

constexpr const char* MODULE_IMMO = "cloture.immo";

web::Reponse vers_registre(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "immo.immo_index", {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse refus(web::Contexte& ctx, int64_t societe_id, const std::string& message,
                   const std::string& categorie = "danger") {
  web::flash(ctx, message, categorie);
  return vers_registre(ctx, societe_id);
}

// The société of the URL in the company file (404 when it has no row), or none when it belongs
// to another cabinet.
// A date written "%Y-%m-%d": four-digit year, month and day of one or two digits, a real day.
std::optional<Date> lire_date(std::string_view t) {
  auto partie = [&](std::size_t& i, std::size_t min, std::size_t max) -> std::optional<int> {
    std::size_t debut = i;
    while (i < t.size() && i - debut < max && t[i] >= '0' && t[i] <= '9') ++i;
    if (i - debut < min) return std::nullopt;
    return std::atoi(std::string(t.substr(debut, i - debut)).c_str());
  };
  std::size_t i = 0;
  auto a = partie(i, 4, 4);
  if (!a || i >= t.size() || t[i++] != '-') return std::nullopt;
  auto m = partie(i, 1, 2);
  if (!m || i >= t.size() || t[i++] != '-') return std::nullopt;
  auto j = partie(i, 1, 2);
  if (!j || i != t.size()) return std::nullopt;
  Date d{std::chrono::year{*a} / std::chrono::month{static_cast<unsigned>(*m)} / std::chrono::day{static_cast<unsigned>(*j)}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<int64_t> lire_id(const std::string& t) {
  if (t.empty()) return std::nullopt;
  char* fin = nullptr;
  const long long v = std::strtoll(t.c_str(), &fin, 10);
  if (fin != t.c_str() + t.size() || v == 0) return std::nullopt;
  return v;
}

// A rate as the card stores it: decimal text with 2 decimals ("18.00").
std::string fmt_taux(double v) {
  char t[64];
  std::snprintf(t, sizeof t, "%.2f", v);
  return t;
}

Montant en_montant(double v) { return Montant::depuis_centimes(std::llround(v * 100.0)); }

// ------------------------------------------------------------------ numbers typed on a card

// The longest plan a card holds. Beyond it a schedule would run past the calendar's years.
constexpr int DUREE_MAX_ANNEES = 100;

// Durations are read with their decimals kept, so that a fraction is seen rather than rounded.
nombres::Format format_duree(int maximum, const char* exemple) {
  return {9, Decimal(0), Decimal(maximum), "durée", exemple};
}

struct DureeLue {
  std::optional<int> valeur;
  std::string erreur;
};

// The whole months or years of a read duration; none when nothing was typed. A fraction is
// refused (« 12,5 » months is no plan the user meant), unless `couper` asks to cut it, as the
// scripts' JSON numbers always were.
DureeLue duree_entiere(const nombres::Lu& lu, std::string_view libelle, const std::string& unite, bool couper) {
  if (!lu.erreur.empty()) return {std::nullopt, lu.erreur};
  if (!lu.valeur) return {};
  const double v = lu.valeur->en_double();  // at most a few thousands: exact
  if (std::trunc(v) != v && !couper)
    return {std::nullopt, std::string(libelle) + " : un nombre entier " + unite + " est attendu."};
  return {static_cast<int>(std::trunc(v)), {}};
}

// The years of a script's `duree` (card and schedule preview).
DureeLue duree_json(const nlohmann::json& v) {
  return duree_entiere(nombres::lire_json(v, format_duree(DUREE_MAX_ANNEES, "5"), "Durée"), "Durée", "d'années",
                       v.is_number());
}

// A cost or residual value: any sign, as the card has always taken them (the create form refuses a
// cost not above zero by itself).
const nombres::Format& format_montant_fiche() {
  static const nombres::Format f = nombres::montant(true);
  return f;
}

// The amount of a read field into `sortie`: an empty field takes `si_vide`, or without one is
// refused with `manquant`. Gives the refusal, empty when read.
std::string montant_lu(const nombres::Lu& lu, std::optional<Montant> si_vide, const std::string& manquant,
                       Montant& sortie) {
  if (!lu.erreur.empty()) return lu.erreur;
  if (!lu.valeur && !si_vide) return manquant;
  sortie = lu.valeur ? nombres::en_montant(*lu.valeur) : *si_vide;
  return {};
}

// An amount in whole francs, rounded to the nearest unit (ties to even), thousands separated by
// a plain space.
std::string francs(double v) {
  std::string chiffres = std::to_string(static_cast<long long>(std::nearbyint(std::fabs(v))));
  for (int i = static_cast<int>(chiffres.size()) - 3; i > 0; i -= 3) chiffres.insert(static_cast<std::size_t>(i), " ");
  return chiffres;
}

std::string ids_texte(const std::vector<int64_t>& ids) {
  std::string r;
  for (auto id : ids) r += (r.empty() ? "" : ",") + std::to_string(id);
  return r;
}

// The French reason of a failure shown after an operation's prefix: the message of a business
// refusal as it stands, a neutral text with a log reference for anything else.
std::string raison(const std::exception& e) {
  if (dynamic_cast<const std::runtime_error*>(&e) && !dynamic_cast<const db::ErreurBase*>(&e)) return e.what();
  const auto ref = erreurs::nouvelle_reference();
  journal::exception("immo", "référence " + ref, e);
  return "erreur interne (référence " + ref + ")";
}

// ------------------------------------------------------------------ schedule rows

std::string iso(Date d) {
  char t[16];
  std::snprintf(t, sizeof t, "%04d-%02u-%02u", static_cast<int>(d.year()), unsigned{d.month()}, unsigned{d.day()});
  return t;
}

// A schedule row as the scripts take it, dates in ISO form.
json ligne_json(const immo::LigneTableau& l) {
  return {{"annee", l.annee},   {"date_debut", iso(l.date_debut)}, {"date_fin", iso(l.date_fin)}, {"base_amort", l.base_amort},
          {"taux", l.taux},     {"nb_mois", l.nb_mois},    {"nb_jours", l.nb_jours}, {"annuite", l.annuite},
          {"cumul_amort", l.cumul_amort}, {"vnc", l.vnc}};
}

// A schedule row as the screens take it: its dates written dd/mm/yyyy, with their ISO forms
// beside them, and the row ending on a disposal marked.
json ligne_ecran(const immo::LigneTableau& l) {
  json r = ligne_json(l);
  r["date_debut_iso"] = iso(l.date_debut);
  r["date_fin_iso"] = iso(l.date_fin);
  r["date_debut"] = date_fr(l.date_debut);
  r["date_fin"] = date_fr(l.date_fin);
  if (l.sortie) r["sortie"] = true;
  return r;
}

// ------------------------------------------------------------------ register page

// The reference fiscal year of the register: the one asked in the URL when it is the société's,
// else the one remembered for this société, else its active year. Remembered per société.
std::optional<Exercice> exercice_de_reference(web::Contexte& ctx, int64_t societe_id,
                                              const std::vector<Exercice>& exercices) {
  const std::string cle = "immo_ref_exercice_id_" + std::to_string(societe_id);
  auto trouver = [&](std::optional<int64_t> id) -> std::optional<Exercice> {
    if (id)
      for (const auto& e : exercices)
        if (e.id == *id) return e;
    return std::nullopt;
  };
  if (auto demande = trouver(lire_id(ctx.req.args.valeur("ref_exercice_id")))) ctx.session.fixer(cle, demande->id);
  if (auto memorise = trouver(ctx.session.entier(cle))) return memorise;
  for (const auto& e : exercices)
    if (e.est_actif.value_or(false)) {
      ctx.session.fixer(cle, e.id);
      return e;
    }
  return std::nullopt;
}

json compte_court(const std::optional<Compte>& k) {
  if (!k) return nullptr;
  return {{"id", k->id}, {"numero", k->numero}, {"libelle", k->libelle}};
}

web::Reponse immo_index(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const auto exercices = immo::exercices_societe(c, p);
  const auto bornes = immo::bornes(exercices);
  const auto exercice = exercice_de_reference(ctx, societe_id, exercices);
  const Date date_ref = exercice ? exercice->date_fin : aujourdhui_local();
  const std::string sid = std::to_string(societe_id);

  const auto registre = immo::calculer_registre(c, p, exercice);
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
  json alerte = nullptr;
  if (registre.alerte_681)
    alerte = {{"total_681", fmt_m(registre.alerte_681->total_681)},
              {"total_28x", fmt_m(registre.alerte_681->total_28x)},
              {"ecart", fmt_m(registre.alerte_681->ecart)}};
  json tous = json::array();
  for (auto it = exercices.rbegin(); it != exercices.rend(); ++it)
    tous.push_back({{"id", it->id}, {"code", it->code}, {"choisi", exercice && exercice->id == it->id}});

  json fiches = json::array();
  for (const auto& f : db::lister<Immobilisation>(c, p, {}, {}, "reference, id")) {
    const auto tableau = immo::tableau_amortissement(f, f.societe_id ? bornes : std::vector<immo::BornesExercice>{});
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
  for (const auto& k : db::lister<Compte>(c, p, "est_actif = ?", {true}, "numero")) {
    if (k.numero.starts_with("411")) clients.push_back(compte_court(k));
    if (k.numero.starts_with("443")) tva.push_back(compte_court(k));
  }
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

// ------------------------------------------------------------------ new card

std::string sans_blancs(std::string t) {
  const auto a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
}

json comptes_immo_json(web::Contexte& ctx, int64_t societe_id) {
  json r = json::array();
  for (const auto& k : immo::comptes_immo(ctx.societe(), db::Portee::societe(societe_id)))
    r.push_back({{"id", k.id}, {"numero", k.numero}, {"libelle", k.libelle}});
  return r;
}

// The method's choice as the form's select shows it.
json avec_methode(json champs, const std::string& methode) {
  champs["lineaire"] = methode == "lineaire";
  champs["degressif"] = methode == "degressif";
  champs["non_amortissable"] = methode == "non_amortissable";
  return champs;
}

// The card's fields as the user typed them, to show a refused form again unchanged.
json champs_saisis(const web::MultiDict& f) {
  json r = json::object();
  for (const char* cle : {"reference", "designation", "date_acquisition", "valeur_origine", "valeur_residuelle", "duree_mois"})
    r[cle] = f.valeur(cle);
  return avec_methode(r, f.contient("methode") ? sans_blancs(f.valeur("methode")) : "lineaire");
}

// The stored card's fields, amounts written as the reader takes them back (« 800 000,00 »).
json champs_de_fiche(const Immobilisation& f) {
  return avec_methode({{"reference", f.reference},
                       {"designation", f.designation},
                       {"date_acquisition", iso(f.date_acquisition)},
                       {"valeur_origine", nombres::valeur_champ_montant(f.valeur_origine)},
                       {"valeur_residuelle", nombres::valeur_champ_montant(f.valeur_residuelle.value_or(Montant{}))},
                       {"duree_mois", f.duree ? *f.duree * 12 : 0}},
                      f.methode);
}

// A form's refusal for its template: none when there is nothing to say, so that no empty alert shows.
json message_ou_rien(const std::string& message) { return message.empty() ? json(nullptr) : json(message); }

json comptes_choisis(web::Contexte& ctx, int64_t societe_id, int64_t choisi) {
  json comptes = comptes_immo_json(ctx, societe_id);
  for (auto& k : comptes) k["choisi"] = k["id"] == choisi;
  return comptes;
}

web::Reponse page_nouvelle(web::Contexte& ctx, const Societe& societe, const json& champs, int64_t preselection,
                           const std::string& source_ligne_id, const std::string& erreur) {
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"comptes_immo_list", comptes_choisis(ctx, societe.id, preselection)},
            {"source_ligne_id", source_ligne_id},
            {"immo", champs},
            {"error_msg", message_ou_rien(erreur)},
            {"url_ajouter", ctx.app.url_for("immo.immo_ajouter_form", {{"societe_id", std::to_string(societe.id)}})},
            {"url_apercu", ctx.app.url_for("immo.api_preview_tableau", {})},
            {"url_registre", ctx.app.url_for("immo.immo_index", {{"societe_id", std::to_string(societe.id)}})}};
  return page(ctx, "user/immo_nouvelle.html", v, "Nouvelle immobilisation");
}

web::Reponse immo_nouvelle(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const json vierge = avec_methode(
      {{"valeur_residuelle", nombres::valeur_champ_montant(Montant{})}, {"duree_mois", 60}}, "lineaire");
  return page_nouvelle(ctx, *societe, vierge, 0, ctx.req.args.valeur("source_ligne_id"), "");
}

// Years of a plan of `mois` months: months / 12 to the nearest, ties to even, at least 1; none
// without months or for a card not depreciated.
std::optional<int> duree_en_annees(int mois, const std::string& methode) {
  if (mois <= 0 || methode == "non_amortissable") return std::nullopt;
  return std::max(1, static_cast<int>(std::nearbyint(mois / 12.0)));
}

const nombres::Format& format_duree_mois() {
  static const nombres::Format f = format_duree(DUREE_MAX_ANNEES * 12, "60");
  return f;
}

// The plan in years of the months typed on a card form (`lu`, read with `format_duree_mois`).
// The months matter only to a depreciated card; an empty field or 0 leaves it without a plan.
DureeLue annees_des_mois(const nombres::Lu& lu, const std::string& methode) {
  if (methode == "non_amortissable") return {};
  const auto mois = duree_entiere(lu, "Durée (mois)", "de mois", false);
  if (!mois.erreur.empty()) return mois;
  return {duree_en_annees(mois.valeur.value_or(0), methode), {}};
}

// The fields of a card form, read and checked in the order of both forms; `erreur` holds the
// first refusal (a required field's message, a reading's refusal naming its field, or `prefixe`
// and the reason of a failed date or account).
struct ChampsFiche {
  std::string erreur;
  std::string reference, designation, methode;
  Date date_acquisition;
  Montant valeur_origine, valeur_residuelle;
  int64_t compte_immo_id = 0;
  std::optional<int> duree;

  void appliquer(Immobilisation& f) const {
    f.reference = reference;
    f.designation = designation;
    f.date_acquisition = date_acquisition;
    f.valeur_origine = valeur_origine;
    f.valeur_residuelle = valeur_residuelle;
    f.compte_immo_id = compte_immo_id;
    f.methode = methode;
    f.duree = duree;
  }
};

ChampsFiche lire_champs_fiche(const web::MultiDict& f, const std::string& prefixe) {
  ChampsFiche r;
  r.reference = sans_blancs(f.valeur("reference"));
  r.designation = sans_blancs(f.valeur("designation"));
  const std::string date_texte = sans_blancs(f.valeur("date_acquisition"));
  const std::string compte_texte = sans_blancs(f.valeur("compte_immo_id"));
  auto refus = [&](std::string m) {
    r.erreur = std::move(m);
    return r;
  };
  if (r.reference.empty()) return refus("La référence est obligatoire.");
  if (r.designation.empty()) return refus("La désignation est obligatoire.");
  if (date_texte.empty()) return refus("La date d'acquisition est obligatoire.");
  if (compte_texte.empty()) return refus("Le compte immobilisation est obligatoire.");
  if (r.reference.size() > 100 || r.designation.size() > 500)
    return refus(prefixe + "la référence (100 caractères) ou la désignation (500 caractères) est trop longue.");
  const auto date = lire_date(date_texte);
  if (!date) return refus(prefixe + "date d'acquisition illisible (attendu AAAA-MM-JJ).");
  r.date_acquisition = *date;
  // An absent cost (a post without the field) counts 0 and is refused as not positive; an empty
  // one was left blank by the user.
  const std::string vo_texte = f.contient("valeur_origine") ? f.valeur("valeur_origine") : std::string("0");
  if (auto e = montant_lu(nombres::lire(vo_texte, format_montant_fiche(), "Valeur d'origine"), std::nullopt,
                          "La valeur d'origine est obligatoire.", r.valeur_origine);
      !e.empty())
    return refus(e);
  if (auto e = montant_lu(nombres::lire(f.valeur("valeur_residuelle"), format_montant_fiche(), "Valeur résiduelle"),
                          Montant{}, "", r.valeur_residuelle);
      !e.empty())
    return refus(e);
  const auto compte_id = lire_id(compte_texte);
  if (!compte_id) return refus(prefixe + "compte immobilisation illisible.");
  r.compte_immo_id = *compte_id;
  r.methode = f.contient("methode") ? sans_blancs(f.valeur("methode")) : "lineaire";
  const auto annees = annees_des_mois(nombres::lire(f.valeur("duree_mois"), format_duree_mois(), "Durée (mois)"), r.methode);
  if (!annees.erreur.empty()) return refus(annees.erreur);
  r.duree = annees.valeur;
  return r;
}

// The stored card's schedule as its page shows it (custom annuities applied, cut at its
// disposal), and the custom annuities as the fields show them (« 300 000,00 ») by year.
json tableau_de_la_fiche(web::Contexte& ctx, const Immobilisation& fiche) {
  const auto bornes = fiche.societe_id
                          ? immo::bornes(immo::exercices_societe(ctx.societe(), db::Portee::societe(fiche.societe_id)))
                          : std::vector<immo::BornesExercice>{};
  const auto [tableau, custom] = immo::tableau_fiche(fiche, bornes);
  json lignes = json::array(), perso = json::object();
  for (const auto& l : tableau) lignes.push_back(ligne_ecran(l));
  for (const auto& [annee, valeur] : custom) perso[annee] = nombres::valeur_champ_montant(en_montant(valeur));
  return {{"lignes", lignes}, {"perso", perso}};
}

// The card page: its schedule year by year with its custom annuities, and its form. `fiche` is the
// stored card; `champs` the form's values (the card's, or those typed in a refused post).
web::Reponse page_modifier(web::Contexte& ctx, const Societe& societe, const Immobilisation& fiche, const json& champs,
                           int64_t compte_choisi, const std::string& erreur) {
  const std::string sid = std::to_string(societe.id);
  const std::string id = std::to_string(fiche.id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"fiche", {{"id", fiche.id}, {"reference", fiche.reference}, {"designation", fiche.designation}}},
            {"sortie", fiche.date_sortie ? json(date_fr(*fiche.date_sortie)) : json(nullptr)},
            {"a_perso", fiche.annuites_custom.has_value()},
            {"tableau_json", json_pour_script(tableau_de_la_fiche(ctx, fiche))},
            {"immo", champs},
            {"comptes_immo_list", comptes_choisis(ctx, societe.id, compte_choisi)},
            {"error_msg", message_ou_rien(erreur)},
            {"url_modifier", ctx.app.url_for("immo.immo_modifier_form", {{"societe_id", sid}, {"immo_id", id}})},
            {"url_valider", ctx.app.url_for("immo.api_tableau_valider", {{"immo_id", id}})},
            {"url_apercu", ctx.app.url_for("immo.api_preview_tableau", {})},
            {"url_registre", ctx.app.url_for("immo.immo_index", {{"societe_id", sid}})}};
  return page(ctx, "user/immo_modifier.html", v, "Fiche " + fiche.reference);
}

web::Reponse immo_modifier_page(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  auto fiche = db::charger<Immobilisation>(ctx.societe(), db::Portee::societe(societe_id), *ctx.arg_entier("immo_id"));
  if (!fiche) return refus(ctx, societe_id, "Immobilisation introuvable.");
  return page_modifier(ctx, *societe, *fiche, champs_de_fiche(*fiche), fiche->compte_immo_id, "");
}

web::Reponse immo_modifier_form(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) return refus(ctx, societe_id, "Immobilisation introuvable.");
  const Immobilisation stockee = *fiche;
  const auto& form = ctx.req.form;
  auto erreur = [&](const std::string& m) {
    return page_modifier(ctx, *societe, stockee, champs_saisis(form),
                         lire_id(sans_blancs(form.valeur("compte_immo_id"))).value_or(0), m);
  };
  const auto lu = lire_champs_fiche(form, "Erreur : ");
  if (!lu.erreur.empty()) return erreur(lu.erreur);
  // A card born from a flagged entry keeps that entry's amount and account.
  const std::string lien = "Cette fiche est liée à une écriture flaguée (Consultation des comptes) : le ";
  const std::string suite =
      " ne peut pas être modifié ici. Retirez le flag depuis la consultation du compte (ce qui supprime cette fiche), "
      "puis recréez-la.";
  if (fiche->is_flagged.value_or(false)) {
    if (lu.valeur_origine != fiche->valeur_origine) return erreur(lien + "MONTANT" + suite);
    if (lu.compte_immo_id != fiche->compte_immo_id) return erreur(lien + "COMPTE" + suite);
  }
  if (lu.methode != "non_amortissable" && !lu.duree) return erreur("La durée est obligatoire.");
  const auto compte = db::charger<Compte>(c, p, lu.compte_immo_id);
  if (!compte) return erreur("Compte immobilisation introuvable.");
  c.commencer();
  try {
    const auto derives = immo::creer_comptes_derives(c, p, *compte);
    lu.appliquer(*fiche);
    fiche->compte_amort_id = derives.amort ? std::optional(derives.amort->id) : std::nullopt;
    fiche->compte_dotation_id = derives.dotation ? std::optional(derives.dotation->id) : std::nullopt;
    fiche->annuites_custom.reset();
    fiche->updated_at = maintenant_utc();
    db::mettre_a_jour(c, p, *fiche);
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    return erreur("Erreur : " + raison(e));
  }
  web::flash(ctx, "Immobilisation « " + fiche->designation + " » mise à jour.", "success");
  return vers_registre(ctx, societe_id);
}

web::Reponse immo_ajouter_form(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const auto& f = ctx.req.form;
  const std::string compte_brut = f.valeur("compte_immo_id");
  const int64_t preselection = lire_id(compte_brut).value_or(0);
  const std::string source = f.valeur("source_ligne_id");
  auto erreur = [&](const std::string& message) {
    return page_nouvelle(ctx, *societe, champs_saisis(f), preselection, source, message);
  };
  const auto lu = lire_champs_fiche(f, "Erreur lors de l'enregistrement : ");
  if (!lu.erreur.empty()) return erreur(lu.erreur);
  if (lu.valeur_origine <= Montant{}) return erreur("La valeur d'origine doit être positive.");
  if (lu.methode != "non_amortissable" && !lu.duree)
    return erreur("La durée est obligatoire pour une immobilisation amortissable.");
  const auto compte = db::charger<Compte>(c, p, lu.compte_immo_id);
  if (!compte) return erreur("Compte immobilisation introuvable.");
  const std::string& designation = lu.designation;

  Immobilisation fiche;
  fiche.societe_id = societe_id;
  lu.appliquer(fiche);
  std::string echec_lien;
  c.commencer();
  try {
    const auto derives = immo::creer_comptes_derives(c, p, *compte);
    if (derives.amort) fiche.compte_amort_id = derives.amort->id;
    if (derives.dotation) fiche.compte_dotation_id = derives.dotation->id;
    db::inserer(c, p, fiche);
    if (!source.empty()) {
      const auto eid = lire_id(source);
      auto e = eid ? db::charger<Ecriture>(c, p, *eid) : std::nullopt;
      if (!eid) echec_lien = "Identifiant d'écriture invalide reçu du flag ('" + source + "').";
      else if (!e) echec_lien = "Écriture flaguée introuvable (id=" + source + ").";
      else {
        e->flag_type = "IMMO";
        e->flag_compte_id = compte->id;
        e->flag_immo_id = fiche.id;
        db::mettre_a_jour(c, p, *e);
        fiche.is_flagged = true;
        fiche.flag_ligne_id = e->id;
        db::mettre_a_jour(c, p, fiche);
      }
    }
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    return erreur("Erreur lors de l'enregistrement : " + raison(e));
  }
  if (echec_lien.empty())
    web::flash(ctx, "Immobilisation « " + designation + " » créée avec succès.", "success");
  else
    web::flash(ctx,
               "Immobilisation « " + designation + " » créée, MAIS le lien avec l'écriture flaguée a échoué : " +
                   echec_lien + " Le badge ne s'affichera pas sur l'écriture d'origine.",
               "warning");
  return vers_registre(ctx, societe_id);
}

// ------------------------------------------------------------------ accounts of a card, deletion

json compte_ou_null(const std::optional<Compte>& k) {
  if (!k) return nullptr;
  return {{"id", k->id}, {"numero", k->numero}, {"libelle", k->libelle}};
}

// A whole number given as a JSON number or a text of digits; none for anything falsy or else.
std::optional<int64_t> id_json(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>() != 0 ? std::optional(v.get<int64_t>()) : std::nullopt;
  if (v.is_string()) return lire_id(v.get<std::string>());
  return std::nullopt;
}

web::Reponse api_deduire_compte_amort(web::Contexte& ctx) {
  const json corps = json::parse(ctx.req.corps, nullptr, false);
  if (corps.is_discarded()) web::abort(400);
  const auto societe_id = corps.is_object() ? id_json(corps.value("societe_id", json())) : std::nullopt;
  const auto compte_id = corps.is_object() ? id_json(corps.value("compte_immo_id", json())) : std::nullopt;
  if (!societe_id || !compte_id) return web::Reponse::json({{"success", false}});
  // Only the open société is served: another société's id is refused before anything is read.
  if (societe_active_bindee(ctx) != *societe_id || !societe_du_cabinet(ctx, *societe_id))
    return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  const auto p = db::Portee::societe(*societe_id);
  const auto compte = db::charger<Compte>(ctx.societe(), p, *compte_id);
  if (!compte) return web::Reponse::json({{"success", false}});
  const auto derives = immo::creer_comptes_derives(ctx.societe(), p, *compte);
  return web::Reponse::json(
      {{"success", true}, {"compte_amort", compte_ou_null(derives.amort)}, {"compte_dotation", compte_ou_null(derives.dotation)}});
}

web::Reponse immo_supprimer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id))
    return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) web::abort(404);
  c.commencer();
  try {
    supprimer_immobilisation(c, p, fiche->id);
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  return web::Reponse::json({{"success", true}});
}

// ------------------------------------------------------------------ cards through a script's JSON

// The card fields of a script's JSON object, read in the order of the create, and the account
// they name. Values are taken as sent (not trimmed); `champs.erreur` holds the first failure.
struct FicheJson {
  ChampsFiche champs;
  std::optional<Compte> compte;
  const std::string& erreur() const { return champs.erreur; }
};

FicheJson lire_fiche_json(db::Connexion& c, const db::Portee& p, const json& corps) {
  FicheJson r;
  ChampsFiche& f = r.champs;
  f.methode = "lineaire";
  auto echec = [&](std::string m) {
    f.erreur = std::move(m);
    return r;
  };
  auto manquant = [&](const char* cle) { return echec(std::string("Champ manquant : '") + cle + "'."); };
  auto faux = [](const json& v) {
    return v.is_null() || v == json(false) || v == json(0) || v == json("");
  };

  if (!corps.contains("date_acquisition")) return manquant("date_acquisition");
  const json& date = corps["date_acquisition"];
  const auto d = date.is_string() ? lire_date(date.get<std::string>()) : std::nullopt;
  if (!d) return echec("Date d'acquisition illisible (attendu AAAA-MM-JJ).");
  f.date_acquisition = *d;

  if (corps.contains("methode")) {
    if (!corps["methode"].is_string()) return echec("Méthode illisible.");
    f.methode = corps["methode"].get<std::string>();
  }
  if (f.methode != "non_amortissable" && corps.contains("duree") && !faux(corps["duree"])) {
    const auto duree = duree_json(corps["duree"]);
    if (!duree.erreur.empty()) return echec(duree.erreur);
    f.duree = duree.valeur;
  }

  if (!corps.contains("compte_immo_id")) return manquant("compte_immo_id");
  const auto compte_id = id_json(corps["compte_immo_id"]);
  // Only an account of this société is found.
  r.compte = compte_id ? db::charger<Compte>(c, p, *compte_id) : std::nullopt;
  if (!r.compte) return echec("Compte immobilisation introuvable.");

  for (auto [cle, cible] : {std::pair{"reference", &f.reference}, std::pair{"designation", &f.designation}}) {
    if (!corps.contains(cle)) return manquant(cle);
    if (!corps[cle].is_string())
      return echec(std::string(cle) == "reference" ? "La référence est obligatoire." : "La désignation est obligatoire.");
    *cible = corps[cle].get<std::string>();
  }
  if (f.reference.size() > 100 || f.designation.size() > 500)
    return echec("La référence (100 caractères) ou la désignation (500 caractères) est trop longue.");
  if (!corps.contains("valeur_origine")) return manquant("valeur_origine");
  if (auto e = montant_lu(nombres::lire_json(corps["valeur_origine"], format_montant_fiche(), "Valeur d'origine"),
                          std::nullopt, "La valeur d'origine est obligatoire.", f.valeur_origine);
      !e.empty())
    return echec(e);
  const json vr = corps.value("valeur_residuelle", json());
  if (auto e = montant_lu(faux(vr) ? nombres::Lu{} : nombres::lire_json(vr, format_montant_fiche(), "Valeur résiduelle"),
                          Montant{}, "", f.valeur_residuelle);
      !e.empty())
    return echec(e);
  f.compte_immo_id = r.compte->id;
  return r;
}

void appliquer_fiche_json(db::Connexion& c, const db::Portee& p, const FicheJson& lu, Immobilisation& f) {
  lu.champs.appliquer(f);
  // Looked up only: the page asks the account endpoint to create them beforehand.
  const auto amort = immo::trouver_compte_amort(c, p, lu.compte->numero);
  const auto dotation = immo::trouver_compte_dotation(c, p, lu.compte->numero);
  f.compte_amort_id = amort ? std::optional(amort->id) : std::nullopt;
  f.compte_dotation_id = dotation ? std::optional(dotation->id) : std::nullopt;
}

web::Reponse refus_json(const std::string& message, int statut = 200) {
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}

web::Reponse immo_ajouter(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_json("Accès non autorisé", 403);
  const json corps = web::lire_corps_json(ctx.req, true);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const auto lu = lire_fiche_json(c, p, corps);
  if (!lu.erreur().empty()) return refus_json(lu.erreur());
  Immobilisation f;
  f.societe_id = societe_id;
  c.commencer();
  try {
    appliquer_fiche_json(c, p, lu, f);
    db::inserer(c, p, f);
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    return refus_json(raison(e));
  }
  return web::Reponse::json({{"success", true}, {"id", f.id}});
}

web::Reponse immo_modifier(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_json("Accès non autorisé", 403);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) web::abort(404);
  const json corps = web::lire_corps_json(ctx.req, true);
  const auto lu = lire_fiche_json(c, p, corps);
  if (!lu.erreur().empty()) return refus_json(lu.erreur());
  c.commencer();
  try {
    appliquer_fiche_json(c, p, lu, *fiche);
    fiche->updated_at = maintenant_utc();
    db::mettre_a_jour(c, p, *fiche);
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    return refus_json(raison(e));
  }
  return web::Reponse::json({{"success", true}});
}

// ------------------------------------------------------------------ yearly depreciation entries

web::Reponse generer_dotations(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const auto eid = ctx.session.entier("exercice_id");
  const auto exercice = eid ? db::charger<Exercice>(c, p, *eid) : std::nullopt;
  if (!exercice) return refus(ctx, societe_id, "Aucun exercice sélectionné", "warning");
  if (exercice->est_cloture.value_or(false))
    return refus(ctx, societe_id, "L'exercice est clôturé — impossible de générer des dotations.");
  const auto fiches = db::lister<Immobilisation>(
      c, p, "(methode IS NULL OR methode <> ?) AND (date_sortie IS NULL OR date_sortie > ?)",
      {std::string("non_amortissable"), exercice->date_fin});
  if (fiches.empty()) return refus(ctx, societe_id, "Aucune immobilisation amortissable trouvée.", "warning");
  const auto journal = immo::journal_od(c, p);
  if (!journal) return refus(ctx, societe_id, "Aucun journal disponible.");

  // Entries of cards disposed of by the year's end belong to their disposal: they stay.
  std::set<std::string> a_conserver;
  for (const auto& f : db::lister<Immobilisation>(c, p, "date_sortie IS NOT NULL AND date_sortie <= ?",
                                                  {exercice->date_fin}))
    a_conserver.insert(immo::piece_dotation(*exercice, f.reference));
  const std::string prefixe = "DOT-" + exercice->code + "-";
  const auto bornes = immo::bornes(immo::exercices_societe(c, p));

  int nb_supprimees = 0, nb_generees = 0;
  std::vector<std::string> erreurs;
  c.commencer();
  try {
    // The prefix is compared as a plain text: a "%" or "_" of a code or reference is no wildcard.
    for (const auto& e : db::lister<Ecriture>(c, p, "exercice_id = ? AND substr(numero_piece, 1, " +
                                                         std::to_string(prefixe.size()) + ") = ?",
                                              {exercice->id, prefixe})) {
      if (e.numero_piece && a_conserver.contains(*e.numero_piece)) continue;
      supprimer_ecriture(c, p, e.id);
      ++nb_supprimees;
    }
    const immo::BornesExercice annee = immo::bornes(*exercice);
    for (const auto& f : fiches) {
      const auto tableau = immo::appliquer_annuites_custom(
          immo::tableau_amortissement(f, f.societe_id ? bornes : std::vector<immo::BornesExercice>{}),
          immo::lire_annuites_custom(f.annuites_custom), immo::valeur_amortissable(f));
      std::optional<double> annuite;
      for (const auto& l : tableau)
        if (l.date_debut <= annee.date_fin && l.date_fin >= annee.date_debut) {
          annuite = l.annuite;
          break;
        }
      if (!annuite || *annuite < 0.005) continue;
      if (!f.compte_dotation_id || !f.compte_amort_id) {
        erreurs.push_back(f.reference + " : comptes dotation/amort manquants");
        continue;
      }
      const std::string piece = immo::piece_dotation(*exercice, f.reference);
      if (auto r = immo::refus_piece(piece, f.reference)) {
        erreurs.push_back(*r);
        continue;
      }
      immo::ecrire_dotation(c, p, f, exercice->id, journal->id, exercice->date_fin, piece,
                            "Dotation amort. " + immo::premiers_caracteres(f.designation, 60),
                            "Dot. amort. " + immo::premiers_caracteres(f.designation, 80),
                            "Amort. " + f.reference + " — " + immo::premiers_caracteres(f.designation, 60), *annuite);
      ++nb_generees;
    }
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  if (nb_generees > 0) {
    std::string suffixe =
        nb_supprimees > 0 ? " (" + std::to_string(nb_supprimees) + " ancienne(s) supprimée(s))" : std::string();
    web::flash(ctx,
               std::to_string(nb_generees) + " écriture(s) de dotation générée(s) pour l'exercice " + exercice->code +
                   suffixe + ".",
               "success");
  } else {
    web::flash(ctx, "Aucune dotation générée (vérifiez les fiches et l'exercice).", "warning");
  }
  for (const auto& e : erreurs) web::flash(ctx, "\u26A0\uFE0F " + e, "warning");
  return vers_registre(ctx, societe_id);
}

// ------------------------------------------------------------------ sale and scrapping

struct LigneSortie {
  int64_t compte_id;
  std::string libelle;
  double debit;
  double credit;
};

int64_t ecrire_sortie(db::Connexion& c, const db::Portee& p, int64_t exercice_id, int64_t journal_id, Date date,
                      const std::string& piece, const std::string& libelle, const std::vector<LigneSortie>& lignes) {
  Ecriture e;
  e.societe_id = *p.societe_id();
  e.exercice_id = exercice_id;
  e.journal_id = journal_id;
  e.date_ecriture = date;
  e.numero_piece = piece;
  e.libelle = libelle;
  std::vector<EcritureLigne> ls;
  int ordre = 0;
  for (const auto& l : lignes) {
    EcritureLigne el;
    el.ordre = ordre++;
    el.compte_id = l.compte_id;
    el.libelle = l.libelle;
    el.debit = en_montant(l.debit);
    el.credit = en_montant(l.credit);
    ls.push_back(el);
  }
  const auto r = creer_ecriture(c, p, e, ls);
  if (!r.ok) throw std::runtime_error(r.message);
  return e.id;
}

// What a sale adds to a scrapping: the price, the VAT and the two accounts of the sale entry.
struct Vente {
  double prix_ht = 0.0;
  double taux = 0.0;
  std::string taux_texte = "0";
  bool exonere = false;
  Compte client;
  std::optional<Compte> tva;
};

web::Reponse sortir(web::Contexte& ctx, bool cession) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) web::abort(404);
  if (fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation a déjà été sortie.", "warning");

  const auto& form = ctx.req.form;
  std::optional<Date> date;
  Vente vente;
  std::optional<int64_t> client_id, tva_id;
  if (cession) {
    vente.exonere = form.valeur("exonere") == "on";
    date = lire_date(form.valeur("date_cession"));
    const auto prix = nombres::lire(form.valeur("prix_cession_ht"), nombres::montant(true), "Prix HT");
    const auto taux = nombres::lire(form.valeur("taux_tva"), nombres::taux(), "TVA %");
    for (const auto* lu : {&prix, &taux})
      if (!lu->erreur.empty()) return refus(ctx, societe_id, lu->erreur);
    if (!date || !prix.valeur) return refus(ctx, societe_id, "Données de cession invalides.");
    // The price is read to the centime, so both sides of the sale entry agree.
    vente.prix_ht = en_double(nombres::en_montant(*prix.valeur));
    vente.taux = taux.valeur ? taux.valeur->en_double() : 0.0;
    if (vente.prix_ht < 0) return refus(ctx, societe_id, "Le prix de cession ne peut pas être négatif.");
    client_id = lire_id(form.valeur("compte_client_id"));
    tva_id = lire_id(form.valeur("compte_tva_id"));
    if (!client_id) return refus(ctx, societe_id, "Veuillez sélectionner un compte client.");
    if (!vente.exonere && !tva_id)
      return refus(ctx, societe_id, "Veuillez sélectionner un compte de TVA (ou cocher « exonéré »).");
  } else {
    date = lire_date(form.valeur("date_rebut"));
    if (!date) return refus(ctx, societe_id, "Date de mise au rebut invalide.");
  }

  const auto exercice = exercice_pour_date(c, societe_id, *date);
  if (!exercice) return refus(ctx, societe_id, "Aucun exercice ouvert ne couvre cette date.");
  if (exercice->est_cloture.value_or(false)) return refus(ctx, societe_id, "L'exercice couvrant cette date est clôturé.");
  if (!fiche->compte_amort_id || !fiche->compte_immo_id)
    return refus(ctx, societe_id, "Comptes immobilisation/amortissement manquants sur la fiche.");
  if (auto msg = immo::erreur_exercices_sortie(c, p, *fiche, *date)) return refus(ctx, societe_id, *msg);
  const auto journal = immo::journal_od(c, p);
  if (cession) {
    auto client = db::charger<Compte>(c, p, *client_id);
    auto tva = tva_id ? db::charger<Compte>(c, p, *tva_id) : std::nullopt;
    if (!journal || !client || (!vente.exonere && !tva)) return refus(ctx, societe_id, "Comptes ou journal introuvables.");
    vente.client = *client;
    vente.tva = tva;
  } else if (!journal) {
    return refus(ctx, societe_id, "Aucun journal disponible.");
  }
  const std::string prefixe_sortie = cession ? "CES-" : "REB-";
  for (const auto& piece : {prefixe_sortie + fiche->reference, std::string("VTE-") + fiche->reference})
    if (auto r = immo::refus_piece(piece, fiche->reference)) return refus(ctx, societe_id, *r);
  if (auto r = immo::refus_pieces_sortie(c, p, *fiche, *exercice)) return refus(ctx, societe_id, *r);

  // The disposal accounts are found or created, and committed, before anything of the disposal.
  const auto compte_immo = db::charger<Compte>(c, p, fiche->compte_immo_id);
  const std::string numero_immo = compte_immo ? compte_immo->numero : std::string();
  std::optional<Compte> compte_vnc, compte_produit;
  if (cession) {
    compte_vnc = immo::compte_cession_vnc(c, p, numero_immo);
    compte_produit = immo::compte_cession_produit(c, p, numero_immo);
  } else {
    compte_vnc = immo::compte_rebut_charge(c, p);
  }

  const std::string prefixe_erreur = cession ? "Erreur lors de la cession : " : "Erreur lors de la mise au rebut : ";
  double resultat = 0.0;
  c.commencer();
  try {
    auto dotations = immo::passer_dotation_complementaire(c, p, *fiche, *date, *exercice, *journal);
    const double vo = en_double(fiche->valeur_origine);
    const auto tableau = immo::tableau_de(c, p, *fiche);
    const double cumul = immo::arrondi(std::min(immo::amort_theorique_a_date(*fiche, tableau, *date).first, vo), 2);
    const double vnc = immo::arrondi(std::max(0.0, vo - cumul), 2);
    const auto& ref = fiche->reference;
    const auto& des = fiche->designation;
    if ((vnc > 0.005 && !compte_vnc) || (cession && !compte_produit))
      throw std::runtime_error("compte de sortie introuvable");
    std::vector<LigneSortie> lignes{{*fiche->compte_amort_id, "Solde amort. " + ref, cumul, 0.0}};
    if (vnc > 0.005)
      lignes.push_back({compte_vnc->id,
                        cession ? "VNC cession " + ref : "VNC rebut " + ref + " — " + immo::premiers_caracteres(des, 45),
                        vnc, 0.0});
    lignes.push_back({fiche->compte_immo_id,
                      cession ? "Sortie " + ref : "Sortie " + ref + " — " + immo::premiers_caracteres(des, 45), 0.0, vo});
    fiche->ecriture_sortie_id = ecrire_sortie(
        c, p, exercice->id, journal->id, *date, prefixe_sortie + ref,
        cession ? "Sortie pour cession — " + immo::premiers_caracteres(des, 50)
                : "Mise au rebut — " + immo::premiers_caracteres(des, 55),
        lignes);
    fiche->date_sortie = *date;
    fiche->origine_sortie = "generee";
    if (cession) {
      const double tva = vente.exonere ? 0.0 : immo::arrondi(vente.prix_ht * vente.taux / 100, 2);
      const double ttc = immo::arrondi(vente.prix_ht + tva, 2);
      std::vector<LigneSortie> vl{{vente.client.id, "Créance cession " + ref, ttc, 0.0},
                                  {compte_produit->id, "Produit cession " + ref, 0.0, vente.prix_ht}};
      if (!vente.exonere && tva > 0.005) vl.push_back({vente.tva->id, "TVA cession " + ref, 0.0, tva});
      dotations.ecriture_ids.push_back(ecrire_sortie(c, p, exercice->id, journal->id, *date, "VTE-" + ref,
                                                     "Cession — " + immo::premiers_caracteres(des, 55), vl));
      resultat = immo::arrondi(vente.prix_ht - vnc, 2);
      fiche->type_sortie = "cession";
      fiche->prix_cession_ht = en_montant(vente.prix_ht);
      fiche->taux_tva_cession = fmt_taux(vente.taux);
      fiche->resultat_cession = en_montant(resultat);
      fiche->dotations_sortie_ids = ids_texte(dotations.ecriture_ids);
    } else {
      fiche->type_sortie = "rebut";
      fiche->resultat_cession = en_montant(vnc > 0.005 ? -vnc : 0.0);
      fiche->dotations_sortie_ids =
          dotations.ecriture_ids.empty() ? std::nullopt : std::optional(ids_texte(dotations.ecriture_ids));
    }
    fiche->updated_at = maintenant_utc();
    db::mettre_a_jour(c, p, *fiche);
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    return refus(ctx, societe_id, prefixe_erreur + raison(e));
  }
  if (cession)
    web::flash(ctx,
               "Cession enregistrée pour « " + fiche->designation + " » — " +
                   (resultat >= 0 ? "plus-value" : "moins-value") + " de " + francs(resultat) + " FCFA.",
               "success");
  else
    web::flash(ctx, "Mise au rebut enregistrée pour « " + fiche->designation + " ».", "success");
  return vers_registre(ctx, societe_id);
}

web::Reponse immo_ceder(web::Contexte& ctx) { return sortir(ctx, true); }
web::Reponse immo_mettre_au_rebut(web::Contexte& ctx) { return sortir(ctx, false); }

// ------------------------------------------------------------------ manual disposal and cancellations

// The société and the card of the URL: 404 when either has no row; none for another cabinet.
std::optional<Immobilisation> fiche_de_l_url(web::Contexte& ctx, int64_t societe_id) {
  if (!societe_du_cabinet(ctx, societe_id)) return std::nullopt;
  auto fiche = db::charger<Immobilisation>(ctx.societe(), db::Portee::societe(societe_id), *ctx.arg_entier("immo_id"));
  if (!fiche) web::abort(404);
  return fiche;
}

void effacer_sortie(Immobilisation& f) {
  f.date_sortie.reset();
  f.type_sortie.reset();
  f.origine_sortie.reset();
  f.ecriture_sortie_id.reset();
  f.resultat_cession.reset();
  f.updated_at = maintenant_utc();
}

web::Reponse immo_sortie_manuelle(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto fiche = fiche_de_l_url(ctx, societe_id);
  if (!fiche) return refus_cabinet(ctx);
  if (fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation a déjà été sortie.", "warning");
  const auto date = lire_date(ctx.req.form.valeur("date_sortie"));
  if (!date) return refus(ctx, societe_id, "Date de sortie invalide.");
  if (*date < fiche->date_acquisition)
    return refus(ctx, societe_id, "La date de sortie ne peut pas être antérieure à la date d'acquisition.");
  std::string type = ctx.req.form.valeur("type_sortie");
  if (type != "cession" && type != "rebut") type = "autre";
  effacer_sortie(*fiche);
  fiche->date_sortie = *date;
  fiche->type_sortie = type;
  fiche->origine_sortie = "manuelle";
  db::mettre_a_jour(ctx.societe(), db::Portee::societe(societe_id), *fiche);
  web::flash(ctx,
             "Sortie enregistrée sur la fiche « " + fiche->designation +
                 " » (écritures déjà passées manuellement — aucune écriture générée par le module).",
             "success");
  return vers_registre(ctx, societe_id);
}

web::Reponse immo_annuler_sortie_manuelle(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto fiche = fiche_de_l_url(ctx, societe_id);
  if (!fiche) return refus_cabinet(ctx);
  if (!fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation n'est pas marquée comme sortie.", "warning");
  if (fiche->origine_sortie != "manuelle")
    return refus(ctx, societe_id,
                 "Impossible d'annuler ici une sortie générée par le module (cession/mise au rebut) — elle a des "
                 "écritures comptables réelles. Passez par une écriture de contre-passation si besoin.");
  effacer_sortie(*fiche);
  db::mettre_a_jour(ctx.societe(), db::Portee::societe(societe_id), *fiche);
  web::flash(ctx, "Sortie annulée pour « " + fiche->designation + " » — la fiche redevient active.", "success");
  return vers_registre(ctx, societe_id);
}

// The entries of a generated disposal, exit entry first, each once; none when a listed piece is
// not a whole number.
std::optional<std::vector<int64_t>> ecritures_de_la_sortie(const Immobilisation& f) {
  std::vector<int64_t> ids;
  auto ajouter = [&](int64_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (f.ecriture_sortie_id && *f.ecriture_sortie_id != 0) ajouter(*f.ecriture_sortie_id);
  const std::string liste = f.dotations_sortie_ids.value_or("");
  std::size_t debut = 0;
  while (debut <= liste.size()) {
    const auto fin = std::min(liste.find(',', debut), liste.size());
    std::string morceau = liste.substr(debut, fin - debut);
    const auto a = morceau.find_first_not_of(" \t\r\n");
    if (a != std::string::npos) {
      morceau = morceau.substr(a, morceau.find_last_not_of(" \t\r\n") - a + 1);
      const auto id = lire_id(morceau);
      if (!id || morceau.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      ajouter(*id);
    }
    debut = fin + 1;
  }
  return ids;
}

web::Reponse immo_annuler_sortie(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto fiche = fiche_de_l_url(ctx, societe_id);
  if (!fiche) return refus_cabinet(ctx);
  if (!fiche->est_sortie()) return refus(ctx, societe_id, "Cette immobilisation n'est pas marquée comme sortie.", "warning");
  if (fiche->origine_sortie != "generee")
    return refus(ctx, societe_id, "Cette sortie est manuelle — utilisez l'annulation de sortie manuelle.");
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const std::string clos =
      "L'exercice de cette sortie est clôturé — impossible d'annuler automatiquement. Contre-passez manuellement si "
      "nécessaire.";
  if (auto ex = exercice_pour_date(c, societe_id, *fiche->date_sortie); ex && ex->est_cloture.value_or(false))
    return refus(ctx, societe_id, clos);
  const auto ids = ecritures_de_la_sortie(*fiche);
  if (!ids) return refus(ctx, societe_id, "Erreur lors de l'annulation de la sortie : liste d'écritures illisible sur la fiche.");
  // No entry of a closed year is ever deleted, whichever year it lies in.
  for (auto id : *ids)
    if (auto e = db::charger<Ecriture>(c, p, id))
      if (auto ex = db::charger<Exercice>(c, p, e->exercice_id); ex && ex->est_cloture.value_or(false))
        return refus(ctx, societe_id, clos);
  c.commencer();
  try {
    effacer_sortie(*fiche);
    fiche->dotations_sortie_ids.reset();
    fiche->prix_cession_ht.reset();
    fiche->taux_tva_cession.reset();
    db::mettre_a_jour(c, p, *fiche);
    for (auto id : *ids)
      if (db::charger<Ecriture>(c, p, id)) supprimer_ecriture(c, p, id);
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    return refus(ctx, societe_id, "Erreur lors de l'annulation de la sortie : " + raison(e));
  }
  web::flash(ctx,
             "Sortie annulée pour « " + fiche->designation +
                 " » — toutes les écritures correspondantes ont été supprimées, la fiche redevient active.",
             "success");
  return vers_registre(ctx, societe_id);
}

// ------------------------------------------------------------------ custom annuities

// The stored text of custom annuities: keys in the order received, ", " and ": " separators,
// characters outside ASCII escaped.
std::string texte_annuites(const nlohmann::ordered_json& annuites) {
  std::string r = "{";
  for (const auto& [cle, valeur] : annuites.items()) {
    if (r.size() > 1) r += ", ";
    r += nlohmann::json(cle).dump(-1, ' ', true) + ": " + valeur.dump(-1, ' ', true);
  }
  return r + "}";
}

web::Reponse api_tableau_valider(web::Contexte& ctx) {
  const auto societe_id = societe_active_bindee(ctx);
  if (!societe_id) return web::Reponse::json({{"success", false}, {"error", "Immobilisation introuvable"}}, 404);
  const auto p = db::Portee::societe(*societe_id);
  auto& c = ctx.societe();
  auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) return web::Reponse::json({{"success", false}, {"error", "Immobilisation introuvable"}}, 404);
  if (!societe_du_cabinet(ctx, fiche->societe_id))
    return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  const auto corps = nlohmann::ordered_json::parse(ctx.req.corps, nullptr, false);
  if (corps.is_discarded() || !corps.is_object()) web::abort(400);
  const auto annuites = corps.value("annuites", nlohmann::ordered_json::object());
  if (!annuites.is_object())
    return web::Reponse::json({{"success", false}, {"error", "Annuités illisibles : un objet année → montant est attendu."}});
  // Every value is read before anything is stored: the previous annuities stay otherwise. They are
  // kept as plain numbers, whatever the way they were typed.
  nlohmann::ordered_json lues = nlohmann::ordered_json::object();
  for (const auto& [annee, valeur] : annuites.items()) {
    const std::string libelle = "Annuité " + annee;
    Montant m;
    if (auto e = montant_lu(nombres::lire_json(json(valeur), nombres::montant(), libelle), std::nullopt,
                            libelle + " : montant manquant.", m);
        !e.empty())
      return refus_json(e);
    lues[annee] = m.centimes() % 100 == 0 ? nlohmann::ordered_json(m.centimes() / 100) : nlohmann::ordered_json(en_double(m));
  }
  fiche->annuites_custom = lues.empty() ? std::nullopt : std::optional(texte_annuites(lues));
  fiche->updated_at = maintenant_utc();
  db::mettre_a_jour(c, p, *fiche);
  json lignes = json::array();
  for (const auto& l : immo::appliquer_annuites_custom(immo::tableau_de(c, p, *fiche),
                                                       immo::lire_annuites_custom(fiche->annuites_custom),
                                                       immo::valeur_amortissable(*fiche)))
    lignes.push_back(ligne_json(l));
  return web::Reponse::json({{"success", true}, {"tableau", lignes}});
}

// ------------------------------------------------------------------ panel of one account

json optionnel(const std::optional<Montant>& m) { return m ? json(en_double(*m)) : json(nullptr); }
json optionnel(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

// The body of a script post as a JSON object; 400 when it does not read as one.
json objet_du_corps(web::Contexte& ctx) { return web::lire_corps_json(ctx.req, true); }

// The `societe_id` of a script's body when it names the open société of the user's cabinet; none
// otherwise (another société or cabinet is never read).
std::optional<int64_t> societe_du_corps(web::Contexte& ctx, const json& corps) {
  const auto societe_id = id_json(corps.value("societe_id", json()));
  if (!societe_id || societe_active_bindee(ctx) != *societe_id) return std::nullopt;
  const auto societe = db::charger<Societe>(ctx.societe(), db::Portee::societe(*societe_id), *societe_id);
  if (!societe || societe->cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return societe_id;
}

web::Reponse api_fiches_compte(web::Contexte& ctx) {
  const json corps = objet_du_corps(ctx);
  const auto societe_id = societe_du_corps(ctx, corps);
  if (!societe_id) return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  const auto p = db::Portee::societe(*societe_id);
  auto& c = ctx.societe();
  const auto compte_id = id_json(corps.value("compte_id", json()));
  const auto compte = compte_id ? db::charger<Compte>(c, p, *compte_id) : std::nullopt;
  if (!compte) return web::Reponse::json({{"success", false}, {"error", "Compte introuvable"}});
  const auto exercice_id = id_json(corps.value("exercice_id", json()));
  const auto exercice = exercice_id ? db::charger<Exercice>(c, p, *exercice_id) : std::nullopt;
  const std::optional<immo::BornesExercice> annee = exercice ? std::optional(immo::bornes(*exercice)) : std::nullopt;
  const auto bornes = immo::bornes(immo::exercices_societe(c, p));

  json fiches = json::array(), sorties = json::array();
  double total_vo = 0.0, total_debut = 0.0, total_fin = 0.0, total_dot = 0.0;
  for (const auto& f : db::lister<Immobilisation>(c, p, "compte_immo_id = ?", {compte->id}, "date_acquisition, id")) {
    if (!immo::est_active_a_exercice(f, annee)) {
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
    const auto [tableau, custom] = immo::tableau_fiche(f, f.societe_id ? bornes : std::vector<immo::BornesExercice>{});
    const double vo = en_double(f.valeur_origine);
    const auto fig = immo::figures_annee(tableau, vo, annee);
    const bool sortie_dans_annee =
        f.date_sortie && annee && annee->date_debut <= *f.date_sortie && *f.date_sortie <= annee->date_fin;
    json lignes = json::array();
    for (const auto& l : tableau) lignes.push_back(ligne_ecran(l));
    auto compte_num = [&](const std::optional<int64_t>& id) -> std::string {
      const auto k = id ? db::charger<Compte>(c, p, *id) : std::nullopt;
      return k ? k->numero : "—";
    };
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
    total_vo += objet["vo_fin_ex"].get<double>();
    total_debut += objet["amort_ant"].get<double>();
    total_fin += objet["amort_fin_ex"].get<double>();
    total_dot += objet["annuite_courante"].get<double>();
    fiches.push_back(objet);
  }
  const auto compte_amort = immo::trouver_compte_amort(c, p, compte->numero);
  const auto compte_dotation = immo::trouver_compte_dotation(c, p, compte->numero);
  double immo_fin = 0.0, amort_debut = 0.0, amort_fin = 0.0, dot = 0.0;
  if (exercice) {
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
  const json corps = objet_du_corps(ctx);
  const auto societe_id = societe_du_corps(ctx, corps);
  if (!societe_id) return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  const auto p = db::Portee::societe(*societe_id);
  auto& c = ctx.societe();
  const json ids = corps.value("compte_ids", json::array());
  if (!ids.is_array()) return web::Reponse::json({{"success", false}, {"error", "Liste de comptes illisible."}});
  const auto exercice_id = id_json(corps.value("exercice_id", json()));
  // Only a year of the open société is read.
  const auto exercice = exercice_id ? db::charger<Exercice>(c, p, *exercice_id) : std::nullopt;
  const auto bornes = immo::bornes(immo::exercices_societe(c, p));
  double f_vo = 0, f_debut = 0, f_fin = 0, f_dot = 0, k_vo = 0, k_debut = 0, k_fin = 0, k_dot = 0;
  for (const auto& v : ids) {
    const auto id = id_json(v);
    const auto compte = id ? db::charger<Compte>(c, p, *id) : std::nullopt;
    if (!compte) continue;
    if (exercice) k_vo += immo::solde_cumule_fin(c, p, compte->id, *exercice);
    for (const auto& f : db::lister<Immobilisation>(c, p, "compte_immo_id = ?", {compte->id})) {
      if (exercice) {
        const auto t = immo::tableau_amortissement(f, f.societe_id ? bornes : std::vector<immo::BornesExercice>{});
        const auto k = immo::contribution_fiche_exercice(f, t, immo::bornes(*exercice));
        f_vo += k.vo_fin;
        f_debut += k.amort_debut;
        f_fin += k.amort_fin;
        f_dot += k.dotation_annee;
      } else if (!f.est_sortie()) {
        f_vo += en_double(f.valeur_origine);
      }
    }
    const auto amort = immo::trouver_compte_amort(c, p, compte->numero);
    if (amort && exercice) {
      k_debut += std::fabs(immo::solde_cumule_debut(c, p, amort->id, *exercice));
      k_fin += std::fabs(immo::solde_cumule_fin(c, p, amort->id, *exercice));
      k_dot += immo::dotations_28x_exercice(c, amort->id, *exercice);
    }
  }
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
  int annees = 0;
  if (corps.contains("duree_mois") && !corps.contains("duree")) {
    // The card forms send their months as typed: read and turned into years as their post will be.
    const auto lue =
        annees_des_mois(nombres::lire_json(corps["duree_mois"], format_duree_mois(), "Durée (mois)"), f.methode);
    if (!lue.erreur.empty()) return erreur(lue.erreur);
    annees = lue.valeur.value_or(0);
  } else if (f.methode != "non_amortissable" && !duree.is_null() && duree != json(0) && duree != json("")) {
    const auto lue = duree_json(duree);
    if (!lue.erreur.empty()) return erreur(lue.erreur);
    annees = lue.valeur.value_or(0);
  }
  Montant vo, vr;
  for (auto [cle, libelle, cible] : {std::tuple{"valeur_origine", "Valeur d'origine", &vo},
                                     std::tuple{"valeur_residuelle", "Valeur résiduelle", &vr}})
    if (auto e = montant_lu(nombres::lire_json(corps.value(cle, json()), format_montant_fiche(), libelle), Montant{},
                            "", *cible);
        !e.empty())
      return erreur(e);
  const json date = corps.value("date_acquisition", json());
  if (!date.is_string()) return erreur("'date_acquisition'");
  const auto d = lire_date(date.get<std::string>());
  if (!d) return erreur("Date d'acquisition illisible (attendu AAAA-MM-JJ).");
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
  if (fiche->est_sortie()) return web::Reponse::json({{"error", "immobilisation déjà sortie"}}, 400);
  const json corps = json::parse(ctx.req.corps, nullptr, false);
  if (ctx.req.corps.empty() || corps.is_discarded()) web::abort(400);
  const json vide = json::object();
  const json& objet = corps.is_object() ? corps : vide;
  const auto it = objet.find("date_ref");
  const std::string texte = it != objet.end() && it->is_string() ? it->get<std::string>() : std::string();
  const auto date = lire_date(texte);
  if (!date) return web::Reponse::json({{"error", "date invalide"}}, 400);
  const auto exercice = exercice_pour_date(c, *societe_id, *date);
  const auto tableau = immo::tableau_de(c, p, *fiche);
  const auto [cumul, vnc] = immo::amort_theorique_a_date(*fiche, tableau, *date);
  const double dotation =
      exercice ? immo::dotation_complementaire(*fiche, tableau, *date, immo::bornes(*exercice)) : 0.0;
  return web::Reponse::json({{"vnc", immo::arrondi(vnc, 2)},
                             {"cumul_amort_theorique", immo::arrondi(cumul, 2)},
                             {"dotation_complementaire", immo::arrondi(dotation, 2)},
                             {"valeur_origine", en_double(fiche->valeur_origine)},
                             {"exercice_ok", exercice && !exercice->est_cloture.value_or(false)}});
}

// ------------------------------------------------------------------ reports

// The reference fiscal year of the reports, read without remembering it: the one asked when it is
// the société's, else the one the register page keeps, else the active one, else the latest.
std::optional<Exercice> exercice_des_rapports(web::Contexte& ctx, int64_t societe_id,
                                              const std::vector<Exercice>& exercices) {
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
  const auto dernier = std::max_element(exercices.begin(), exercices.end(),
                                        [](const Exercice& a, const Exercice& b) { return a.date_fin < b.date_fin; });
  if (dernier != exercices.end()) return *dernier;
  return std::nullopt;
}

// The section names of the query: split on ",", each trimmed, empty ones dropped, case kept.
std::vector<std::string> etats_demandes(web::Contexte& ctx) {
  const std::string texte = ctx.req.args.contient("etats") ? ctx.req.args.valeur("etats") : std::string("liste");
  std::vector<std::string> r;
  std::size_t debut = 0;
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
  if (!societe) web::abort(403);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const bool excel = ctx.req.args.contient("format") ? ctx.req.args.valeur("format") == "excel" : true;
  immo::SelectionRapports s;
  s.etats = etats_demandes(ctx);
  s.exercice = exercice_des_rapports(ctx, societe_id, immo::exercices_societe(c, p));
  s.date_ref = s.exercice ? s.exercice->date_fin : aujourdhui_local();
  for (auto& f : db::lister<Immobilisation>(c, p, {}, {}, "compte_immo_id, date_acquisition, id"))
    (immo::est_sortie_a_date(f, s.date_ref) ? s.sorties : s.immobilisations).push_back(std::move(f));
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
  if (const auto eid = ctx.session.entier("exercice_id"))
    if (const auto e = db::charger<Exercice>(c, p, *eid)) bandeau = edition::ExerciceEdition{e->date_debut, e->date_fin};
  auto octets = immo::classeur_immobilisations(c, p, s, cabinet, edition_societe, bandeau);
  if (!octets)
    return refus(ctx, societe_id, "Aucun état à exporter : choisissez au moins un état disponible pour cet exercice.",
                 "warning");
  return exports::telechargement(std::move(*octets),
                                 immo::nom_fichier_rapports(s.societe.raison_sociale, s.date_ref, ".xlsx"),
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

}  // namespace

web::Blueprint bp_immo(SorvaneApp&) {
  web::Blueprint bp("immo");
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_IMMO); });
  const std::string base = "/societes/<int:societe_id>/immo";
  bp.route(base, "immo_index", societe_active_required(immo_index));
  bp.route(base + "/exporter", "immo_exporter", societe_active_required(immo_exporter));
  bp.route(base + "/nouvelle", "immo_nouvelle", societe_active_required(immo_nouvelle));
  bp.route(base + "/<int:immo_id>/modifier-page", "immo_modifier_page", societe_active_required(immo_modifier_page));
  bp.route(base + "/<int:immo_id>/modifier-form", "immo_modifier_form", societe_active_required(immo_modifier_form),
           {"POST"});
  bp.route(base + "/ajouter", "immo_ajouter", societe_active_required(immo_ajouter), {"POST"});
  bp.route(base + "/<int:immo_id>/modifier", "immo_modifier", societe_active_required(immo_modifier), {"POST"});
  bp.route(base + "/ajouter-form", "immo_ajouter_form", societe_active_required(immo_ajouter_form), {"POST"});
  bp.route(base + "/<int:immo_id>/supprimer", "immo_supprimer", societe_active_required(immo_supprimer), {"POST"});
  bp.route("/api/immo/compte-amort", "api_deduire_compte_amort", web::login_required(api_deduire_compte_amort),
           {"POST"});
  bp.route(base + "/generer-dotations", "generer_dotations", societe_active_required(generer_dotations), {"POST"});
  bp.route(base + "/<int:immo_id>/ceder", "immo_ceder", societe_active_required(immo_ceder), {"POST"});
  bp.route(base + "/<int:immo_id>/mettre-au-rebut", "immo_mettre_au_rebut",
           societe_active_required(immo_mettre_au_rebut), {"POST"});
  bp.route(base + "/<int:immo_id>/sortie-manuelle", "immo_sortie_manuelle",
           societe_active_required(immo_sortie_manuelle), {"POST"});
  bp.route(base + "/<int:immo_id>/annuler-sortie-manuelle", "immo_annuler_sortie_manuelle",
           societe_active_required(immo_annuler_sortie_manuelle), {"POST"});
  bp.route(base + "/<int:immo_id>/annuler-sortie", "immo_annuler_sortie",
           societe_active_required(admin_required(immo_annuler_sortie)), {"POST"});
  bp.route("/api/immo/<int:immo_id>/tableau/valider", "api_tableau_valider", web::login_required(api_tableau_valider),
           {"POST"});
  bp.route("/api/immo/fiches-compte", "api_fiches_compte", web::login_required(api_fiches_compte), {"POST"});
  bp.route("/api/immo/synthese-selection", "api_synthese_selection", web::login_required(api_synthese_selection),
           {"POST"});
  bp.route("/api/immo/preview-tableau", "api_preview_tableau", web::login_required(api_preview_tableau), {"POST"});
  bp.route("/api/immo/<int:immo_id>/vnc-preview", "api_vnc_preview", web::login_required(api_vnc_preview), {"POST"});
  enregistrer_lien_module(MODULE_IMMO, "immo.immo_index");
  enregistrer_entree_menu({std::string(MODULE_IMMO), "Nouvelle immobilisation", "immo.immo_nouvelle", {}, {}});
  return bp;
}

}  // namespace sorvane::routes
