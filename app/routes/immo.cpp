// The fixed-assets blueprint: what its views share (the register's redirection and refusals,
// reading what a card form or a script sends, the reason of a failure, the schedule rows;
// declared in immo_vues.hpp), the module guard and the registration, in order, of the views of
// each page family, which live in immo_registre.cpp, immo_fiches.cpp, immo_ecritures.cpp and
// immo_tableaux.cpp.
#include "app/routes/immo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/socle/journal.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/immo_vues.hpp"

namespace sorvane::routes {

namespace immo_pages {

using nlohmann::json;
using immo::Date;

web::Reponse vers_registre(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "immo.immo_index", {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse refus(web::Contexte& ctx, int64_t societe_id, const std::string& message,
                   const std::string& categorie) {
  web::flash(ctx, message, categorie);
  return vers_registre(ctx, societe_id);
}

web::Reponse refus_json(const std::string& message, int statut) {
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}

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

std::string sans_blancs(std::string t) {
  const auto a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
}

std::optional<int64_t> id_json(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>() != 0 ? std::optional(v.get<int64_t>()) : std::nullopt;
  if (v.is_string()) return lire_id(v.get<std::string>());
  return std::nullopt;
}

Montant en_montant(double v) { return Montant::depuis_centimes(std::llround(v * 100.0)); }

// ------------------------------------------------------------------ numbers typed on a card

namespace {

// The longest plan a card holds. Beyond it a schedule would run past the calendar's years.
constexpr int DUREE_MAX_ANNEES = 100;

// Durations are read with their decimals kept, so that a fraction is seen rather than rounded.
nombres::Format format_duree(int maximum, const char* exemple) {
  return {9, Decimal(0), Decimal(maximum), "durée", exemple};
}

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

}  // namespace

DureeLue duree_json(const nlohmann::json& v) {
  return duree_entiere(nombres::lire_json(v, format_duree(DUREE_MAX_ANNEES, "5"), "Durée"), "Durée", "d'années",
                       v.is_number());
}

const nombres::Format& format_montant_fiche() {
  static const nombres::Format f = nombres::montant(true);
  return f;
}

std::string montant_lu(const nombres::Lu& lu, std::optional<Montant> si_vide, const std::string& manquant,
                       Montant& sortie) {
  if (!lu.erreur.empty()) return lu.erreur;
  if (!lu.valeur && !si_vide) return manquant;
  sortie = lu.valeur ? nombres::en_montant(*lu.valeur) : *si_vide;
  return {};
}

namespace {

// Years of a plan of `mois` months: months / 12 to the nearest, ties to even, at least 1; none
// without months or for a card not depreciated.
std::optional<int> duree_en_annees(int mois, const std::string& methode) {
  if (mois <= 0 || methode == "non_amortissable") return std::nullopt;
  return std::max(1, static_cast<int>(std::nearbyint(mois / 12.0)));
}

}  // namespace

const nombres::Format& format_duree_mois() {
  static const nombres::Format f = format_duree(DUREE_MAX_ANNEES * 12, "60");
  return f;
}

DureeLue annees_des_mois(const nombres::Lu& lu, const std::string& methode) {
  if (methode == "non_amortissable") return {};
  const auto mois = duree_entiere(lu, "Durée (mois)", "de mois", false);
  if (!mois.erreur.empty()) return mois;
  return {duree_en_annees(mois.valeur.value_or(0), methode), {}};
}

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

json ligne_json(const immo::LigneTableau& l) {
  return {{"annee", l.annee},   {"date_debut", iso(l.date_debut)}, {"date_fin", iso(l.date_fin)}, {"base_amort", l.base_amort},
          {"taux", l.taux},     {"nb_mois", l.nb_mois},    {"nb_jours", l.nb_jours}, {"annuite", l.annuite},
          {"cumul_amort", l.cumul_amort}, {"vnc", l.vnc}};
}

json ligne_ecran(const immo::LigneTableau& l) {
  json r = ligne_json(l);
  r["date_debut_iso"] = iso(l.date_debut);
  r["date_fin_iso"] = iso(l.date_fin);
  r["date_debut"] = date_fr(l.date_debut);
  r["date_fin"] = date_fr(l.date_fin);
  if (l.sortie) r["sortie"] = true;
  return r;
}

}  // namespace immo_pages

namespace {

constexpr const char* MODULE_IMMO = "cloture.immo";

}  // namespace

web::Blueprint bp_immo(SorvaneApp&) {
  using namespace immo_pages;
  web::Blueprint bp("immo");
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_IMMO); });
  const std::string base = "/societes/<int:societe_id>/immo";
  routes_registre(bp, base);
  routes_fiches(bp, base);
  routes_ecritures(bp, base);
  routes_tableaux(bp, base);
  enregistrer_lien_module(MODULE_IMMO, "immo.immo_index");
  enregistrer_entree_menu({std::string(MODULE_IMMO), "Nouvelle immobilisation", "immo.immo_nouvelle", {}, {}});
  return bp;
}

}  // namespace sorvane::routes
