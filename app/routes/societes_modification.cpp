// The modification wizard of the open société: identification and logo, closing date and
// currency (with the addition of the year before the oldest one at once), capital and
// partners, then the confirmation whose post writes everything.
//
// What is typed waits in the session under "mod_<id>_s1", "_s2" and "_s3". The final post takes
// the records out, checks everything before writing, writes the company file in one
// transaction, and only then the registry's display name and summary.
#include <filesystem>

#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/regles_exercices.hpp"
#include "app/societes/registre.hpp"
#include "app/routes/societes.hpp"
#include "app/routes/societes_assistant.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::routes {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::year_month_day;

std::string cle(int64_t societe_id, const char* suffixe) { return "mod_" + std::to_string(societe_id) + suffixe; }

std::string chaine(const json& o, const char* k, const std::string& defaut = "") {
  if (!o.is_object() || !o.contains(k) || !o[k].is_string()) return defaut;
  return o[k].get<std::string>();
}

std::string iso_ou_vide(const std::optional<year_month_day>& d) { return d ? db::date_vers_texte(*d) : ""; }

int mois_stocke(const Societe& s) { return s.mois_cloture_exercice.value_or(12) ? s.mois_cloture_exercice.value_or(12) : 12; }
int jour_stocke(const Societe& s) { return s.date_cloture_exercice.value_or(31) ? s.date_cloture_exercice.value_or(31) : 31; }

bool forme_a_associes(const std::string& code) {
  auto f = registre::forme_juridique(code);
  return f && f->associes;
}

Societe societe_ou_404(web::Contexte& ctx) {
  const int64_t id = *ctx.arg_entier("societe_id");
  return charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(id), id);
}

web::Reponse vers(web::Contexte& ctx, const char* endpoint, int64_t societe_id) {
  return web::rediriger(ctx, endpoint, {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse rendre(web::Contexte& ctx, const Societe& s, int etape, json v) {
  const std::string sid = std::to_string(s.id);
  json s1 = ctx.session.get(cle(s.id, "_s1"));
  std::string forme = chaine(s1, "forme_juridique", s.forme_juridique.value_or("SARL"));
  if (etape == 1 && v.contains("prev")) forme = chaine(v["prev"], "forme_juridique", forme);
  v["mode"] = "modification";
  v["modification"] = true;
  v["etape"] = etape;
  // Identity and partners use the creation wizard's forms, posted to this wizard's addresses.
  v[(etape == 1 || etape == 3 ? "etape" : "mod_etape") + std::to_string(etape)] = true;
  v["etapes"] = assistant::etapes_json(etape, forme_a_associes(forme), "Validation");
  v["formes"] = assistant::formes_json(forme);
  v["societe"] = {{"id", s.id}, {"raison_sociale", s.raison_sociale}};
  if (v.contains("prev") && v["prev"].is_object()) v["de_raison_sociale"] = de(chaine(v["prev"], "raison_sociale", ""));
  if (!v.contains("s1")) v["s1"] = s1.is_object() ? s1 : json::object();
  for (const char* vue : {"modifier_societe", "modifier_societe_etape2", "modifier_societe_etape3",
                          "modifier_societe_finaliser", "voir_societe"})
    v[std::string("url_") + vue] = ctx.app.url_for(std::string("societes.") + vue, {{"societe_id", sid}});
  v["url_prec_finaliser"] = v[forme_a_associes(forme) ? "url_modifier_societe_etape3" : "url_modifier_societe_etape2"];
  v["url_etape1"] = v["url_modifier_societe"];
  v["url_etape2"] = v["url_modifier_societe_etape2"];
  v["url_etape3"] = v["url_modifier_societe_etape3"];
  v["url_dashboard"] = v["url_voir_societe"];
  return page(ctx, "user/creer_societe.html", v, "Modifier la société");
}

// ------------------------------------------------------------------ step 1

json s1_stocke(const Societe& s) {
  json v = {{"numero_dossier", s.numero_dossier.value_or("")},
          {"raison_sociale", s.raison_sociale},
          {"forme_juridique", s.forme_juridique.value_or("SARL")},
          {"ifu", s.ifu.value_or("")},
          {"adresse", s.adresse.value_or("")},
          {"pays", s.pays.value_or("Bénin")},
          {"contacts", s.contacts.value_or("")},
          {"registre_commerce", s.registre_commerce.value_or("")},
          {"date_creation", iso_ou_vide(s.date_creation)},
          {"activite", s.activite.value_or("")},
          {"n_cnss", s.n_cnss.value_or("")}};
  if (s.logo_path && !s.logo_path->empty()) v["logo_actuel"] = *s.logo_path;
  return v;
}

// Step 1 as typed, and its creation date against the end of the active year.
std::optional<std::string> verifier_s1_societe(web::Contexte& ctx, const Societe& s, const json& s1) {
  if (auto e = assistant::verifier_s1(s1)) return e;
  auto n = db::premier<Exercice>(ctx.societe(), db::Portee::societe(s.id), "est_actif = ?", {true}, "date_debut ASC, id ASC");
  return assistant::verifier_creation_avant_fin_n(s1, n ? std::optional(n->date_fin) : std::nullopt);
}

web::Reponse modifier_societe(web::Contexte& ctx) {
  auto s = societe_ou_404(ctx);
  const auto k = cle(s.id, "_s1");
  if (ctx.req.methode == "GET")
    return rendre(ctx, s, 1, {{"prev", ctx.session.contient(k) ? ctx.session.get(k) : s1_stocke(s)}});
  json s1 = assistant::s1_du_formulaire(ctx);
  s1["forme_juridique"] = ctx.req.form.valeur("forme_juridique", s.forme_juridique.value_or("SARL"));
  s1["date_creation_orig"] = iso_ou_vide(s.date_creation);
  if (auto e = verifier_s1_societe(ctx, s, s1)) {
    web::flash(ctx, *e, "danger");
    return rendre(ctx, s, 1, {{"prev", s1}});
  }
  s1["logo_tmp_path"] = assistant::sauver_logo_temp(ctx);
  ctx.session.fixer(k, s1);
  return vers(ctx, "societes.modifier_societe_etape2", s.id);
}

// ------------------------------------------------------------------ step 2

json apercu_json(const ApercuExercices& a) {
  json exercices = json::array();
  for (const auto& e : a.exercices)
    exercices.push_back({{"id", e.id},
                         {"code", e.code},
                         {"label", get_exercice_label(e.id, a.labels)},
                         {"date_debut", date_fr(e.date_debut)},
                         {"date_fin", date_fr(e.date_fin)},
                         {"est_actif", e.est_actif.value_or(false)},
                         {"est_cloture", e.est_cloture.value_or(false)}});
  json options = json::array();
  for (const auto& [fin, libelle] : a.options_cloture) options.push_back({{"fin", date_fr(fin)}, {"libelle", libelle}});
  return {{"exercices", exercices},
          {"peut_ajouter_n_moins_1", a.peut_ajouter_n_moins_1},
          {"n_moins_1_debut", a.n_moins_1_debut ? date_fr(*a.n_moins_1_debut) : ""},
          {"n_moins_1_fin", a.n_moins_1_fin ? date_fr(*a.n_moins_1_fin) : ""},
          {"est_dernier", a.est_dernier},
          {"options_cloture", options},
          {"a_options_cloture", !options.empty()}};
}

// The creation date of step 1 when it changed ("date_creation" not empty and other than
// "date_creation_orig"); none otherwise.
std::optional<year_month_day> nouvelle_creation(const json& s1) {
  const std::string creation = chaine(s1, "date_creation");
  if (creation.empty() || creation == chaine(s1, "date_creation_orig")) return std::nullopt;
  return assistant::lire_date(creation);
}

std::string phrase_deplacement(const Exercice& avant, year_month_day debut, year_month_day fin) {
  return "L'exercice " + avant.code + " passera du " + date_fr(debut) + " au " + date_fr(fin) + " (aujourd'hui du " +
         date_fr(avant.date_debut) + " au " + date_fr(avant.date_fin) + ").";
}

// What moving the earliest year to the changed creation date of step 1 would do, as step 2
// offers it; none when the date did not change, when that year already starts on it or when it
// ends before it.
std::optional<std::string> deplacement_creation(db::Connexion& c, const Societe& s, const json& s1) {
  auto date = nouvelle_creation(s1);
  if (!date) return std::nullopt;
  auto premier = db::premier<Exercice>(c, db::Portee::societe(s.id), {}, {}, "date_debut ASC, id ASC");
  if (!premier || premier->date_debut == *date || *date >= premier->date_fin) return std::nullopt;
  return phrase_deplacement(*premier, *date, premier->date_fin);
}

// The values of step 2 shown: the closing date as text, the currency, N's period.
json prev_etape2(const std::string& mois, const std::string& jour, const std::string& devise,
                 const std::vector<Exercice>& exercices, bool avec_n) {
  // N's dates only when there is an active year (an empty text would still count as present).
  json p = {{"mois_cloture", mois}, {"jour_cloture", jour}, {"devise", devise}};
  if (avec_n)
    for (const auto& e : exercices)
      if (e.est_actif.value_or(false)) {
        p["exercice_n_debut"] = db::date_vers_texte(e.date_debut);
        p["exercice_n_fin"] = db::date_vers_texte(e.date_fin);
        break;
      }
  return p;
}

web::Reponse page_etape2(web::Contexte& ctx, const Societe& s, json prev) {
  auto& c = ctx.societe();
  auto exercices = db::lister<Exercice>(c, db::Portee::societe(s.id), {}, {}, "date_debut ASC, id ASC");
  json v = apercu_json(build_exercices_preview(c, s, exercices));
  int mois = assistant::lire_entier(chaine(prev, "mois_cloture", "12")).value_or(12);
  int jour = assistant::lire_entier(chaine(prev, "jour_cloture", "31")).value_or(31);
  v["mois"] = json::array();
  for (int m = 1; m <= 12; ++m)
    v["mois"].push_back({{"valeur", m}, {"libelle", std::string(registre::MOIS_FR[m])}, {"selectionne", m == mois}});
  v["jours"] = json::array();
  for (int j = 1; j <= 31; ++j) v["jours"].push_back({{"valeur", j}, {"selectionne", j == jour}});
  const std::string scope = chaine(prev, "scope_cloture", "aucun");
  v["scope_aucun"] = scope != "depuis_n" && scope != "tous";
  v["depuis_n"] = scope == "depuis_n";
  v["scope_tous"] = scope == "tous";
  if (auto d = deplacement_creation(c, s, ctx.session.get(cle(s.id, "_s1"))))
    v["deplacement_creation"] = {{"texte", *d}, {"coche", prev.value("deplacer_premier_exercice", false)}};
  v["prev"] = std::move(prev);
  v["has_an"] = has_an(c, s.id);
  return rendre(ctx, s, 2, v);
}

web::Reponse ajouter_n_moins_1(web::Contexte& ctx, Societe s, int mois, int jour, const std::string& devise) {
  auto& c = ctx.societe();
  c.commencer();
  try {
    // Opening entries freeze the closing date: the year is added, the date stays.
    if (!has_an(c, s.id)) {
      s.mois_cloture_exercice = mois;
      s.date_cloture_exercice = jour;
    }
    auto r = ajouter_exercice_n_moins_1(c, s, ctx.req.form.valeur("choix_premier_exercice", "standard"));
    if (r.ok) {
      db::mettre_a_jour(c, db::Portee::societe(s.id), s);
      c.valider();
      const std::string prefixe = "Exercice ajouté : ";
      r.message = "Exercice N- ajouté : " + r.message.substr(prefixe.size());
    } else {
      c.annuler();
    }
    web::flash(ctx, r.message, r.categorie);
  } catch (...) {
    c.annuler();
    throw;
  }
  auto exercices = db::lister<Exercice>(c, db::Portee::societe(s.id), {}, {}, "date_debut ASC, id ASC");
  return page_etape2(ctx, s, prev_etape2(std::to_string(mois), std::to_string(jour), devise, exercices, true));
}

web::Reponse modifier_societe_etape2(web::Contexte& ctx) {
  auto s = societe_ou_404(ctx);
  if (!ctx.session.contient(cle(s.id, "_s1"))) return vers(ctx, "societes.modifier_societe", s.id);
  const auto k2 = cle(s.id, "_s2");
  auto& c = ctx.societe();
  auto exercices = db::lister<Exercice>(c, db::Portee::societe(s.id), {}, {}, "date_debut ASC, id ASC");
  const std::string devise_stockee = s.devise.value_or("XOF");
  if (ctx.req.methode == "GET") {
    json prev = ctx.session.contient(k2) ? ctx.session.get(k2)
                                         : prev_etape2(std::to_string(mois_stocke(s)), std::to_string(jour_stocke(s)),
                                                       devise_stockee, exercices, true);
    return page_etape2(ctx, s, prev);
  }
  const auto& f = ctx.req.form;
  const std::string action = f.valeur("action", "suivant");
  json lu = {{"mois_cloture", f.valeur("mois_cloture_exercice", std::to_string(mois_stocke(s)))},
             {"jour_cloture", f.valeur("date_cloture_exercice", std::to_string(jour_stocke(s)))}};
  const std::string devise = f.valeur("devise", devise_stockee);
  if (auto e = assistant::verifier_cloture(lu)) {
    web::flash(ctx, *e, "danger");
    json prev = prev_etape2(lu["mois_cloture"], lu["jour_cloture"], devise, exercices, true);
    prev["scope_cloture"] = f.valeur("scope_cloture", "aucun");
    prev["deplacer_premier_exercice"] = f.valeur("deplacer_premier_exercice") == "1";
    return page_etape2(ctx, s, prev);
  }
  const int mois = *assistant::lire_entier(lu["mois_cloture"]);
  const int jour = *assistant::lire_entier(lu["jour_cloture"]);
  if (action == "ajouter_n_moins_1") return ajouter_n_moins_1(ctx, s, mois, jour, devise);

  const bool change = mois != mois_stocke(s) || jour != jour_stocke(s);
  if (change && has_an(c, s.id)) {
    web::flash(ctx,
               "Impossible de modifier la date de clôture : des écritures d'À-Nouveaux ont déjà été générées pour cette "
               "société.",
               "danger");
    json prev = ctx.session.contient(k2) ? ctx.session.get(k2)
                                         : prev_etape2(std::to_string(mois_stocke(s)), std::to_string(jour_stocke(s)),
                                                       devise_stockee, exercices, false);
    return page_etape2(ctx, s, prev);
  }
  ctx.session.fixer(k2, json{{"mois_cloture", std::to_string(mois)},
                             {"jour_cloture", std::to_string(jour)},
                             {"devise", devise},
                             {"cloture_change", change},
                             {"scope_cloture", f.valeur("scope_cloture", "aucun")},
                             {"deplacer_premier_exercice", f.valeur("deplacer_premier_exercice") == "1"}});
  std::string forme = chaine(ctx.session.get(cle(s.id, "_s1")), "forme_juridique", s.forme_juridique.value_or("SARL"));
  return vers(ctx, forme_a_associes(forme) ? "societes.modifier_societe_etape3" : "societes.modifier_societe_finaliser",
              s.id);
}

// ------------------------------------------------------------------ step 3

json s3_stocke(web::Contexte& ctx, const Societe& s) {
  json associes = json::array();
  for (const auto& a : db::lister<Associe>(ctx.societe(), db::Portee::societe(s.id), {}, {}, "id"))
    associes.push_back({{"nom", a.nom},
                        {"prenom", a.prenom.value_or("")},
                        {"qualite", a.qualite.value_or("")},
                        {"nombre_parts", a.nombre_parts.value_or(0)},
                        {"date_entree", iso_ou_vide(a.date_entree)},
                        {"date_sortie", iso_ou_vide(a.date_sortie)}});
  std::string capital = s.capital_social && *s.capital_social != Montant{} ? s.capital_social->texte() : "";
  std::string parts = s.nombre_parts && *s.nombre_parts != 0 ? std::to_string(*s.nombre_parts) : "";
  return {{"capital_social", capital}, {"nombre_parts", parts}, {"associes", associes}};
}

web::Reponse page_etape3(web::Contexte& ctx, const Societe& s, json prev) {
  json associes = prev.contains("associes") && prev["associes"].is_array() ? prev["associes"] : json::array();
  // Always one empty row to type a new partner into.
  associes.push_back({{"nom", ""}, {"prenom", ""}, {"qualite", ""}, {"nombre_parts", 0}, {"date_entree", ""},
                      {"date_sortie", ""}});
  prev["associes"] = associes;
  json s2 = ctx.session.get(cle(s.id, "_s2"));
  return rendre(ctx, s, 3, {{"prev", prev}, {"s2", s2.is_object() ? s2 : json::object()}});
}

web::Reponse modifier_societe_etape3(web::Contexte& ctx) {
  auto s = societe_ou_404(ctx);
  if (!ctx.session.contient(cle(s.id, "_s1"))) return vers(ctx, "societes.modifier_societe", s.id);
  const auto k3 = cle(s.id, "_s3");
  if (ctx.req.methode == "GET") return page_etape3(ctx, s, ctx.session.contient(k3) ? ctx.session.get(k3) : s3_stocke(ctx, s));
  json s3 = {{"capital_social", ctx.req.form.valeur("capital_social")},
             {"nombre_parts", ctx.req.form.valeur("nombre_parts")},
             {"associes", assistant::collect_associes_from_form(ctx)}};
  if (auto e = assistant::verifier_s3(s3)) {
    web::flash(ctx, *e, "danger");
    return page_etape3(ctx, s, s3);
  }
  ctx.session.fixer(k3, s3);
  return vers(ctx, "societes.modifier_societe_finaliser", s.id);
}

// ------------------------------------------------------------------ confirmation and commit

web::Reponse refuser(web::Contexte& ctx, int64_t societe_id, const std::string& message) {
  ctx.societe().annuler();
  web::flash(ctx, message, "danger");
  return vers(ctx, "societes.voir_societe", societe_id);
}

// Applies to `s` and to the fiscal years, in the open transaction of the company file, the dates
// of the records: the currency and the closing date of step 2, the creation date of step 1. A
// fiscal year moves only where step 2 asked it: the closing date's recalculation with a scope
// other than "aucun", the earliest year's start with "deplacer_premier_exercice". Returns the
// refusal, the transaction then to be rolled back.
std::optional<std::string> appliquer_dates(web::Contexte& ctx, Societe& s, const json& s1, const json& s2) {
  auto& c = ctx.societe();
  if (auto e = assistant::verifier_s1(s1)) return e;
  if (!s2.empty()) {
    s.devise = chaine(s2, "devise", s.devise.value_or("XOF"));
    int mois = assistant::lire_entier(chaine(s2, "mois_cloture", std::to_string(mois_stocke(s)))).value_or(mois_stocke(s));
    int jour = assistant::lire_entier(chaine(s2, "jour_cloture", std::to_string(jour_stocke(s)))).value_or(jour_stocke(s));
    const bool change = s2.value("cloture_change", false);
    if (change && has_an(c, s.id))
      return "Impossible de modifier la date de clôture : des écritures d'À-Nouveaux existent déjà.";
    s.mois_cloture_exercice = mois;
    s.date_cloture_exercice = jour;
    const std::string scope = chaine(s2, "scope_cloture", "aucun");
    if (change && (scope == "depuis_n" || scope == "tous")) {
      auto r = recalculer_exercices_apres_changement_cloture(c, s, scope);
      if (!r.ok) return r.message;
    }
  }
  const auto portee = db::Portee::societe(s.id);
  if (auto date = nouvelle_creation(s1)) {  // checked by verifier_s1
    s.date_creation = *date;
    auto premier = db::premier<Exercice>(c, portee, {}, {}, "date_debut ASC, id ASC");
    if (premier && s2.value("deplacer_premier_exercice", false)) {
      if (*date >= premier->date_fin) return "La date de fin doit être postérieure à la date de début.";
      if (*date > premier->date_debut)
        if (auto n = ecritures_hors_periode(c, *premier, *date, false))
          return "Impossible : " + std::to_string(n) +
                 " écriture(s) de cet exercice sont datées avant la nouvelle date de début.";
      c.executer("UPDATE exercices SET date_debut = ?, code = ? WHERE id = ? AND societe_id = ?",
                 {*date, code_exercice(*date, premier->date_fin), premier->id, s.id});
    }
  }
  // The active year as the moves above left it.
  auto n = db::premier<Exercice>(c, portee, "est_actif = ?", {true}, "date_debut ASC, id ASC");
  return assistant::verifier_creation_avant_fin_n(s1, n ? std::optional(n->date_fin) : std::nullopt);
}

// What the commit would do to the fiscal years, tried in a transaction that is rolled back: one
// sentence per year that moves, or the refusal the commit would give.
std::pair<std::vector<std::string>, std::optional<std::string>> deplacements_prevus(web::Contexte& ctx, Societe s,
                                                                                     const json& s1, const json& s2) {
  auto& c = ctx.societe();
  const auto portee = db::Portee::societe(s.id);
  auto avant = db::lister<Exercice>(c, portee, {}, {}, "date_debut ASC, id ASC");
  std::vector<std::string> phrases;
  std::optional<std::string> refus;
  c.commencer();
  try {
    refus = appliquer_dates(ctx, s, s1, s2);
    if (!refus)
      for (const auto& a : avant)
        if (auto apres = db::charger<Exercice>(c, portee, a.id);
            apres && (apres->date_debut != a.date_debut || apres->date_fin != a.date_fin))
          phrases.push_back(phrase_deplacement(a, apres->date_debut, apres->date_fin));
  } catch (...) {
    c.annuler();
    throw;
  }
  c.annuler();
  return {phrases, refus};
}

// Writes the wizard's records into the company file (one transaction), then the registry.
web::Reponse enregistrer(web::Contexte& ctx, Societe s) {
  const json s1 = ctx.session.get(cle(s.id, "_s1"));
  json s2 = ctx.session.get(cle(s.id, "_s2"));
  json s3 = ctx.session.get(cle(s.id, "_s3"));
  for (const char* suffixe : {"_s1", "_s2", "_s3"}) ctx.session.retirer(cle(s.id, suffixe));
  if (!s2.is_object()) s2 = json::object();
  const auto portee = db::Portee::societe(s.id);
  auto& c = ctx.societe();
  c.commencer();
  try {
    assistant::appliquer_s1(s, s1);
    if (auto e = appliquer_dates(ctx, s, s1, s2)) return refuser(ctx, s.id, *e);

    // A step-3 record counts only for a legal form with partners.
    if (s3.is_object() && forme_a_associes(s.forme_juridique.value_or(""))) {
      if (auto e = assistant::verifier_s3(s3)) return refuser(ctx, s.id, *e);
      if (auto capital = assistant::lire_capital(chaine(s3, "capital_social"))) s.capital_social = *capital;
      if (auto parts = assistant::lire_entier(chaine(s3, "nombre_parts"))) s.nombre_parts = *parts;
      c.executer("DELETE FROM associes WHERE societe_id = ?", {s.id});
      if (s3.contains("associes") && s3["associes"].is_array())
        for (const auto& a : s3["associes"]) {
          Associe x;
          x.nom = chaine(a, "nom");
          x.prenom = chaine(a, "prenom");
          x.qualite = chaine(a, "qualite");
          x.nombre_parts = a.contains("nombre_parts") && a["nombre_parts"].is_number_integer() ? a["nombre_parts"].get<int>() : 0;
          if (auto d = chaine(a, "date_entree"); !d.empty()) x.date_entree = assistant::lire_date(d);
          if (auto d = chaine(a, "date_sortie"); !d.empty()) x.date_sortie = assistant::lire_date(d);
          db::inserer(c, portee, x);
        }
    }

    fs::path logo_final;
    std::string logo_tmp = chaine(s1, "logo_tmp_path");
    if (assistant::logo_temp_valide(ctx, logo_tmp))
      if (auto nom = assistant::finaliser_logo(ctx, logo_tmp, s.id, logo_final)) s.logo_path = *nom;
    db::mettre_a_jour(c, portee, s);
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
  if (auto registry = registre::registry_ou_404(ctx, s.id)) {
    ctx.central().executer("UPDATE societes_registry SET nom_affichage = ? WHERE id = ? AND cabinet_id = ?",
                           {s.raison_sociale, registry->id, registry->cabinet_id});
    registre::rafraichir_resume_registry(ctx, *registry, s);
  }
  web::flash(ctx, "Société mise à jour avec succès.", "success");
  return vers(ctx, "societes.voir_societe", s.id);
}

web::Reponse modifier_societe_finaliser(web::Contexte& ctx) {
  auto s = societe_ou_404(ctx);
  if (!ctx.session.contient(cle(s.id, "_s1"))) return vers(ctx, "societes.modifier_societe", s.id);
  if (ctx.req.methode == "POST") return enregistrer(ctx, s);
  json s1 = ctx.session.get(cle(s.id, "_s1"));
  json s2 = ctx.session.get(cle(s.id, "_s2"));
  json v = {{"prev", s1}, {"s2", s2.is_object() ? s2 : json::object()}};
  if (!chaine(s1, "date_creation").empty()) v["date_creation_texte"] = chaine(s1, "date_creation");
  auto [deplacements, refus] = deplacements_prevus(ctx, s, s1, s2.is_object() ? s2 : json::object());
  v["deplacements"] = deplacements;
  v["aucun_deplacement"] = deplacements.empty() && !refus;
  if (refus) v["refus_prevu"] = *refus;
  if (s2.is_object()) {
    int mois = assistant::lire_entier(chaine(s2, "mois_cloture", "12")).value_or(12);
    if (mois >= 1 && mois <= 12)
      v["cloture_texte"] = chaine(s2, "jour_cloture", "31") + " " + std::string(registre::MOIS_FR[mois]);
  }
  return rendre(ctx, s, 4, v);
}

}  // namespace

void ajouter_routes_modification(web::Blueprint& bp) {
  const std::string base = "/societes/<int:societe_id>/modifier";
  // Every step, shown or posted, asks for the right to change the société.
  bp.route(base, "modifier_societe", parametres_societe_required(modifier_societe), {"GET", "POST"});
  bp.route(base + "/etape2", "modifier_societe_etape2", parametres_societe_required(modifier_societe_etape2), {"GET", "POST"});
  bp.route(base + "/etape3", "modifier_societe_etape3", parametres_societe_required(modifier_societe_etape3), {"GET", "POST"});
  bp.route(base + "/finaliser", "modifier_societe_finaliser", parametres_societe_required(modifier_societe_finaliser), {"GET", "POST"});
}

}  // namespace sorvane::routes
