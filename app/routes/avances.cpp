/*
 * Serves the pages, form posts, exports and JSON calculators for year-end adjustments, each stored
 * as a RegularisationFin row tied to one fiscal year and one type code. A line starts as
 * "brouillon"; generating it writes an entry and makes it "genere", and reversing it writes a
 * second entry and makes it "extourne", with entry and status committed together. Handlers resolve
 * the société through get_societe before touching its data, and those that work on the selected
 * year get it from get_exercice, which remembers the choice in the session. Form posts answer with
 * a flash and a redirect, and a refused addition also leaves its input in the session for the
 * type's page. A guard on the blueprint checks the right to the type's module before the handlers
 * run.
 */
#include "app/routes/avances.hpp"

#include <cctype>
#include <charconv>

#include "app/cadre/application.hpp"
#include "app/avances/exports.hpp"
#include "app/avances/regularisations.hpp"
#include "app/paie/ecritures.hpp"
#include "app/paie/stockage.hpp"
#include "app/securite/comptes.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/socle/journal.hpp"
#include "app/models/journal_audit.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

using nlohmann::json;
using std::chrono::year_month_day;

namespace {

using avances::ConfigType;
using avances::ErreurRegularisation;

// Used both as a flashed message on the pages and as the error text of the prorata calculator's
// 403 answer.
constexpr const char* ACCES_REFUSE = "Accès non autorisé";

// ------------------------------------------------------------------ shared look-ups

// The société of that id in the bound company file when it belongs to the user's cabinet.
std::optional<Societe> get_societe(web::Contexte& ctx, int64_t societe_id) {
  // Tested before ctx.societe() is used, so an id from the URL or a JSON body that differs from
  // the bound société is refused without any query.
  auto bindee = etat_requete(ctx).societe_bindee;
  if (!bindee || *bindee != societe_id || !ctx.current_user) return std::nullopt;
  auto s = db::charger<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  // A société of another cabinet gives the same empty result as a missing one, so callers cannot
  // tell the two apart and answer both alike.
  if (!s || s->cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return s;
}

// Accepts a text only when the whole of it is a base-10 integer: "12" gives 12 and "-3" gives -3,
// while "", " 12", "+12" and "12a" give nothing. Callers that need a positive id must test the
// sign themselves, as lire_id does.
std::optional<int64_t> entier_strict(std::string_view t) {
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The error code covers empty text and values beyond 64 bits; the pointer test covers trailing
  // characters, which from_chars would otherwise leave unread while reporting success.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// The selected fiscal year: the request's `exercice_id` when it is the société's (then
// remembered in the session), else the session's, else the société's active year.
std::optional<Exercice> get_exercice(web::Contexte& ctx, int64_t societe_id) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  // A zero, an unreadable value or an id that does not load is no error here: the search goes on
  // with the session, then with the active year.
  if (auto demande = entier_strict(ctx.req.args.valeur("exercice_id")); demande && *demande != 0) {
    if (auto ex = db::charger<Exercice>(c, p, *demande)) {
      // Written only once the year has loaded, so an unknown id in the URL does not replace the
      // year already remembered.
      ctx.session.fixer("exercice_id", ex->id);
      return ex;
    }
  }
  // The remembered id is loaded again under the current société's scope rather than trusted; when
  // nothing comes back, the active year is used instead.
  if (auto sid = ctx.session.entier("exercice_id"))
    if (auto ex = db::charger<Exercice>(c, p, *sid)) return ex;
  // Should several years be marked active, the one that starts first wins, and the lowest id
  // between equal dates. With none active the result is empty, which callers must handle.
  return db::premier<Exercice>(c, p, "est_actif = ?", {true}, "date_debut, id");
}

// The cast to unsigned char is required: std::tolower has undefined behaviour on a negative char,
// which bytes above 127 can be. It works byte by byte, which suits the plain type codes it is used
// on.
std::string minuscules(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
// Same cast and same byte-by-byte limits as minuscules; the guard uses it to look up the type
// written in the URL.
std::string majuscules(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The endpoint is the type code in lower case, as bp_avances registers it: "CP" leads to
// "avances.cp". A change to one naming must be made in the other and in garde.
web::Reponse vers_page(web::Contexte& ctx, int64_t societe_id, const std::string& type_reg) {
  return web::rediriger(ctx, "avances." + minuscules(type_reg), {{"societe_id", std::to_string(societe_id)}});
}
web::Reponse message_et_page(web::Contexte& ctx, int64_t societe_id, const std::string& type_reg,
                             const std::string& message, const std::string& categorie) {
  web::flash(ctx, message, categorie);
  return vers_page(ctx, societe_id, type_reg);
}
// The way out when no type page can be aimed at, for instance because the société is refused or
// the type unknown: vers_page needs both to build its address.
web::Reponse vers_tableau_de_bord(web::Contexte& ctx, const std::string& message) {
  web::flash(ctx, message, "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

// What the user reads after "Erreur : ": a business refusal as it stands, else a neutral text
// with the reference under which the failure is logged.
std::string raison(const std::exception& e) {
  // ChampInvalide derives from ErreurRegularisation, so refusals of form fields also reach the
  // user word for word.
  if (auto m = dynamic_cast<const ErreurRegularisation*>(&e)) return m->what();
  // Each call draws a new reference and writes to the journal, so call it once per exception; a
  // second call would log the same failure under another reference.
  const auto ref = erreurs::nouvelle_reference();
  journal::exception("avances", "référence " + ref, e);
  return "erreur interne (référence " + ref + ")";
}

json compte_json(const Compte& k) { return {{"id", k.id}, {"numero", k.numero}, {"libelle", k.libelle}}; }

json cfg_json(const ConfigType& cfg) {
  // Carries what the page displays; the code and the module are left out, as the code is passed
  // beside it as type_reg and the module is the guard's concern.
  return {{"full", cfg.full},
          {"icon", cfg.icon},
          {"color", cfg.color},
          {"bg", cfg.bg},
          {"compte_label", cfg.compte_label},
          {"compte_filter", cfg.compte_filter},
          {"cpt_reg_prefix", cfg.cpt_reg_prefix},
          {"has_tva", cfg.has_tva},
          {"tva_prefix", cfg.tva_prefix},
          {"od_prefix", cfg.od_prefix},
          {"extourne_libre", cfg.extourne_libre},
          {"description", cfg.description}};
}

// ------------------------------------------------------------------ list pages

web::Reponse reg_index(web::Contexte& ctx, int64_t societe_id, const std::string& type_reg, json prefill) {
  auto societe = get_societe(ctx, societe_id);
  if (!societe) return vers_tableau_de_bord(ctx, ACCES_REFUSE);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  // Dereferenced without a test because both callers hand over a known code: page_type gets it
  // from TYPE_CONFIG and reg_depuis_flag answers 404 for an unknown one. A new caller must keep to
  // this.
  const ConfigType& cfg = *avances::config_type(type_reg);
  auto exercice = get_exercice(ctx, societe_id);
  // All the years of the société, latest start first, for the selector; "choisi" marks the one
  // get_exercice settled on. A null closing flag reads as open, here as in the other tests of this
  // code.
  json exercices = json::array();
  for (const auto& e : db::lister<Exercice>(c, p, {}, {}, "date_debut DESC, id"))
    exercices.push_back({{"id", e.id}, {"code", e.code}, {"choisi", exercice && exercice->id == e.id},
                         {"cloture", e.est_cloture.value_or(false)}});
  json lignes = json::array();
  json compte_reg = nullptr;
  json comptes = json::array();
  // Without a year the page is still rendered, with no lines, no adjustment account and no
  // accounts to choose from.
  if (exercice) {
    const bool cloture = exercice->est_cloture.value_or(false);
    for (const auto& r : db::lister<RegularisationFin>(c, p, "type_reg = ? AND exercice_id = ?", {type_reg, exercice->id},
                                                       "created_at, id")) {
      // Stays empty while the line has no generated entry, or when that entry no longer loads or
      // carries no number.
      std::string piece;
      if (r.ecriture_od_id)
        if (auto e = db::charger<Ecriture>(c, p, *r.ecriture_od_id)) piece = e->numero_piece.value_or("");
      auto k = db::charger<Compte>(c, p, r.compte_contrepartie_id);
      const std::string statut = r.statut.value_or("");
      // Amounts are sent as formatted text, and a null VAT counts as zero: 100000 before tax with
      // 18000 of VAT shows a total of 118000. "extournable" ignores the closing of the line's own
      // year on purpose of the rule in reg_extourner, which tests the year that receives the
      // reversal.
      lignes.push_back({{"id", r.id},
                        {"libelle", r.libelle},
                        {"compte", k ? k->numero + " — " + k->libelle : ""},
                        {"montant_ht", fmt_m(r.montant_ht)},
                        {"taux_tva", nombres::fmt_taux(Decimal::lire_ou_zero(r.taux_tva))},
                        {"montant_tva", fmt_m(r.montant_tva.value_or(Montant{}))},
                        {"montant_ttc", fmt_m(r.montant_ht + r.montant_tva.value_or(Montant{}))},
                        {"statut", statut},
                        {"brouillon", statut == "brouillon"},
                        {"genere", statut == "genere"},
                        {"extourne", statut == "extourne"},
                        {"date_extourne", r.date_extourne ? date_fr(*r.date_extourne) : ""},
                        {"piece_od", piece},
                        {"supprimable", !cloture},
                        {"generable", statut == "brouillon" && !cloture},
                        {"extournable", statut == "genere"},
                        {"cloture", cloture}});
    }
    if (auto k = avances::get_ou_creer_cpt_reg(c, p, cfg)) compte_reg = compte_json(*k);
    // The type's filter narrows the accounts offered; reg_ajouter itself only checks that the
    // posted account exists in the société.
    for (const auto& k : avances::comptes_filtres(c, p, cfg.compte_filter)) {
      json kj = compte_json(k);
      // Compared as text because the prefill holds form strings; an absent or empty value matches
      // no id, so nothing is preselected.
      kj["choisi"] = prefill.value("contrepartie_id", std::string()) == std::to_string(k.id);
      comptes.push_back(kj);
    }
  }
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"exercices", exercices},
            {"type_reg", type_reg},
            {"type_min", minuscules(type_reg)},
            {"cfg", cfg_json(cfg)},
            {"lignes_enrichies", lignes},
            {"a_lignes", !lignes.empty()},
            {"conges", type_reg == "CP"},
            {"compte_reg", compte_reg},
            {"comptes_contrepartie", comptes},
            {"prefill", prefill}};
  // The "exercice" key exists only when a year was found, so the template has to test for it. The
  // dates go out in display form and in the text form that db::date_vers_texte gives.
  if (exercice)
    v["exercice"] = {{"id", exercice->id}, {"code", exercice->code}, {"date_fin", date_fr(exercice->date_fin)},
                     {"cloture", exercice->est_cloture.value_or(false)},
                     {"date_debut_iso", db::date_vers_texte(exercice->date_debut)},
                     {"date_fin_iso", db::date_vers_texte(exercice->date_fin)}};
  return page(ctx, "user/avance_reg.html", v, cfg.full);
}

// What was typed in the adding form, kept in the session when the post is refused so that the
// type's page shows it again.
constexpr const char* CLE_SAISIE = "avances_saisie";

// The form's values for the page: `saisis` over the defaults (a rate of 18, a VAT of 0).
json valeurs_du_formulaire(const json& saisis) {
  // A key present in `saisis` wins even when empty: a rate the user had cleared comes back as ""
  // and not as 18. A null value, when nothing was kept, leaves the defaults alone.
  json v = {{"taux_tva", "18"}, {"montant_tva", "0"}};
  if (saisis.is_object()) v.update(saisis);
  return v;
}

web::Vue page_type(std::string type_reg) {
  // The code is captured by value because the view is stored in the blueprint and called long
  // after the registering loop has ended.
  return [type_reg](web::Contexte& ctx) {
    json saisie = ctx.session.prendre(CLE_SAISIE), saisis;
    // Input kept from another type's form is not shown here; the page then opens with the
    // defaults.
    if (saisie.is_object() && saisie.value("type_reg", "") == type_reg) saisis = saisie["champs"];
    // The route declares societe_id as an integer, which is why the value is dereferenced without
    // a test, here and in the other handlers.
    return reg_index(ctx, *ctx.arg_entier("societe_id"), type_reg, valeurs_du_formulaire(saisis));
  };
}

// Opens the type's page with the adding form filled from the query string. It saves no line and
// sets no flag: that happens when the form is posted to reg_ajouter with the source entry's id.
web::Reponse reg_depuis_flag(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  // Has to come before reg_index, which dereferences the type's settings.
  if (!avances::config_type(type_reg)) web::abort(404);
  if (!get_societe(ctx, societe_id)) return vers_tableau_de_bord(ctx, ACCES_REFUSE);
  const auto& a = ctx.req.args;
  // The movement's amount comes in machine form; the field shows it the house way.
  auto montant = nombres::lire(a.valeur("montant"), nombres::montant(true), "Montant HT");
  // An amount that cannot be read is shown as received so that the user can correct it. The
  // account is passed twice: as the preselected counterpart, which the user may change, and as the
  // source entry's account, which goes along with the flag.
  json prefill = {{"libelle", a.valeur("libelle")},
                  {"montant_ht", montant.valeur ? nombres::valeur_champ_montant(nombres::en_montant(*montant.valeur))
                                                : a.valeur("montant")},
                  {"compte_id", a.valeur("compte_id")},
                  {"contrepartie_id", a.valeur("compte_id")},
                  {"source_ecriture_id", a.valeur("source_ecriture_id")}};
  return reg_index(ctx, societe_id, type_reg, valeurs_du_formulaire(prefill));
}

// ------------------------------------------------------------------ adding and deleting

// A refusal of a form field, shown after "Erreur : ".
struct ChampInvalide : ErreurRegularisation {
  using ErreurRegularisation::ErreurRegularisation;
};

// An id field: empty reads as 0.
int64_t lire_id(const std::string& texte, const std::string& quoi) {
  // Zero stands for "no id" with the callers, so an empty field and a typed "0" mean the same.
  if (texte.empty()) return 0;
  auto v = entier_strict(texte);
  // Negative numbers are refused along with unreadable text: "12" gives 12, while "-3" and "12x"
  // throw. reg_ajouter catches the exception and shows the form again.
  if (!v || *v < 0) throw ChampInvalide(quoi + " invalide : « " + texte + " ».");
  return *v;
}

// A number field of the form, read the French way; empty reads as 0.
Decimal lire_nombre(const std::string& texte, const nombres::Format& format, const char* libelle) {
  // The reader's message already names the field through `libelle`, so it is thrown as it stands.
  auto lu = nombres::lire(texte, format, libelle);
  if (!lu.erreur.empty()) throw ChampInvalide(lu.erreur);
  return lu.valeur.value_or(Decimal(0));
}

// The VAT rate as its column keeps it: 2 decimals, 0 to 100.
nombres::Format format_taux_tva() {
  // Shared by the adding form and the VAT calculator, so that both accept the same rates: 18 and
  // 5,25 pass, 101 does not.
  auto f = nombres::taux(100);
  f.decimales = 2;
  return f;
}

// Flashes the refusal of an adding post and keeps what was typed for the type's page.
web::Reponse refuser_saisie(web::Contexte& ctx, int64_t societe_id, const std::string& type_reg,
                            const std::string& message) {
  // Keeps the raw texts, not the parsed values, so a mistyped amount comes back as it was entered.
  // Some form names change on the way, such as compte_contrepartie_id to contrepartie_id, to match
  // the keys reg_depuis_flag uses; the page thus reads one set of names.
  const auto& f = ctx.req.form;
  ctx.session.fixer(CLE_SAISIE, {{"type_reg", type_reg},
                                 {"champs",
                                  {{"libelle", f.valeur("libelle")},
                                   {"contrepartie_id", f.valeur("compte_contrepartie_id")},
                                   {"montant_ht", f.valeur("montant_ht")},
                                   {"taux_tva", f.valeur("taux_tva")},
                                   {"montant_tva", f.valeur("montant_tva")},
                                   {"source_ecriture_id", f.valeur("source_flag_ecriture_id")},
                                   {"compte_id", f.valeur("compte_id")}}}});
  return message_et_page(ctx, societe_id, type_reg, message, "danger");
}

// Flags the source entry of a new adjustment with its type. An entry that already carries
// another flag keeps it: the flag of a fixed asset guards the entry's amounts and links its
// card, and another adjustment's flag is how that adjustment finds its source. Gives that other
// flag, and writes nothing, in that case; an entry missing from the société is left alone.
std::optional<std::string> flaguer_source(db::Connexion& c, int64_t societe_id, int64_t source,
                                          const std::string& type_reg, std::optional<int64_t> flag_compte) {
  // The condition sits in the UPDATE itself so that a flag set meanwhile is not overwritten.
  if (c.executer("UPDATE ecritures SET flag_type = ?, flag_compte_id = COALESCE(?, flag_compte_id) "
                 "WHERE id = ? AND societe_id = ? AND (flag_type IS NULL OR flag_type = ?)",
                 {type_reg, flag_compte, source, societe_id, type_reg}) > 0)
    return std::nullopt;
  // Reached when the UPDATE touched no row, which does not tell a missing entry from one that
  // carries another flag; this read does.
  auto e = c.premiere("SELECT flag_type FROM ecritures WHERE id = ? AND societe_id = ?", {source, societe_id});
  // No other flag means no conflict: the caller goes on and commits its line, with the source id
  // it was given.
  if (!e || e->est_nul(0)) return std::nullopt;
  return e->get<std::string>(0);
}

// The refusal of a line added to no year or to a closed one, or none.
std::optional<web::Reponse> refus_exercice(web::Contexte& ctx, int64_t societe_id, const std::string& type_reg,
                                           const std::optional<Exercice>& exercice) {
  // Tested first because the next test dereferences the year. A caller that gets no refusal back
  // may dereference it too.
  if (!exercice) return message_et_page(ctx, societe_id, type_reg, "Aucun exercice actif.", "warning");
  if (exercice->est_cloture.value_or(false))
    return message_et_page(ctx, societe_id, type_reg, "L'exercice courant est clôturé. Impossible d'ajouter une ligne.",
                           "danger");
  return std::nullopt;
}

// Reads and checks the whole form before it opens the transaction, so a field refusal has nothing
// to undo. Both the direct refusals and the exceptions end in refuser_saisie, which keeps the
// input.
web::Reponse reg_ajouter(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  const ConfigType* cfg = avances::config_type(type_reg);
  auto societe = get_societe(ctx, societe_id);
  // An unknown type has no page to return to, hence the dashboard rather than refuser_saisie.
  if (!societe || !cfg) return vers_tableau_de_bord(ctx, "Erreur");
  auto exercice = get_exercice(ctx, societe_id);
  if (auto refus = refus_exercice(ctx, societe_id, type_reg, exercice)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto& f = ctx.req.form;
  try {
    const std::string libelle = comptes::sans_blancs(f.valeur("libelle"));
    const int64_t compte_id = lire_id(f.valeur("compte_contrepartie_id"), "Compte de contrepartie");
    // A negative amount before VAT reads, and is then refused as missing.
    const Montant ht = nombres::en_montant(lire_nombre(f.valeur("montant_ht"), nombres::montant(true), "Montant HT"));
    const Decimal taux = lire_nombre(f.valeur("taux_tva"), format_taux_tva(), "Taux TVA");
    const Montant tva = nombres::en_montant(lire_nombre(f.valeur("montant_tva"), nombres::montant(true), "TVA"));
    const int64_t source = lire_id(f.valeur("source_flag_ecriture_id"), "Écriture source");
    const int64_t compte_flag = lire_id(f.valeur("compte_id"), "Compte de l'écriture source");
    // Empty fields have come back as empty text or 0, so this one test covers the three mandatory
    // fields. An amount of 0 is refused as well, whereas a rate or a VAT of 0 is accepted.
    if (libelle.empty() || compte_id == 0 || ht <= Montant{})
      return refuser_saisie(ctx, societe_id, type_reg, "Libellé, compte et montant sont obligatoires.");
    // Counted in characters and not with size(): an accented letter takes two bytes in UTF-8 and
    // would use up the limit faster.
    if (comptes::nombre_caracteres(libelle) > 200)
      throw ChampInvalide("Libellé trop long (200 caractères au plus).");
    // Loaded under the société's scope, since the posted id need not come from the list the page
    // offered.
    if (!db::charger<Compte>(c, p, compte_id)) throw ChampInvalide("Compte de contrepartie introuvable.");

    RegularisationFin r;
    r.societe_id = societe_id;
    r.exercice_id = exercice->id;
    r.type_reg = type_reg;
    r.libelle = libelle;
    r.compte_contrepartie_id = compte_id;
    r.montant_ht = ht;
    // The rate is stored as text; reg_index reads it back with Decimal::lire_ou_zero.
    r.taux_tva = taux.arrondi(2, Arrondi::demi_haut).texte();
    // The posted VAT is kept and not recomputed from the rate: 100000 at 18 with a VAT typed as
    // 17999 is stored with 17999.
    r.montant_tva = tva;
    r.statut = "brouillon";
    // Left null without a source, and reg_supprimer then has no flag to lift.
    if (source) r.source_flag_ecriture_id = source;
    // The line and the flag on its source entry form one transaction: neither may exist without
    // the other when the flag is refused or a write fails.
    c.commencer();
    try {
      db::inserer(c, p, r);
      if (source) {
        // The flagged account is kept only when it is one of the société's accounts.
        std::optional<int64_t> flag_compte;
        // When the account is absent or not found, flag_compte stays empty and the COALESCE in
        // flaguer_source keeps the account the entry already had.
        if (compte_flag && db::charger<Compte>(c, p, compte_flag)) flag_compte = compte_flag;
        if (auto autre = flaguer_source(c, societe_id, source, type_reg, flag_compte)) {
          // The line is already inserted at this point; the rollback removes it before the refusal
          // is answered.
          c.annuler();
          return refuser_saisie(ctx, societe_id, type_reg,
                                "L'écriture source porte déjà le flag " + *autre +
                                    " : retirez-le depuis la Consultation des comptes avant d'en faire une ligne " +
                                    type_reg + ".");
        }
      }
      c.valider();
    } catch (...) {
      // Closes the transaction first, then lets the outer handler turn the exception into a
      // message and keep the input.
      c.annuler();
      throw;
    }
    return message_et_page(ctx, societe_id, type_reg, "Ligne " + type_reg + " « " + libelle + " » ajoutée.", "success");
  } catch (const std::exception& e) {
    return refuser_saisie(ctx, societe_id, type_reg, "Erreur : " + raison(e));
  }
}

// The adjustment of the URL in the société of the user's cabinet, or none.
std::optional<RegularisationFin> reg_de_l_url(web::Contexte& ctx, int64_t societe_id) {
  // Checked first, so that ctx.societe() is used only for a société the user may open. A refused
  // société and a missing line both give an empty result, shown as "Introuvable".
  if (!get_societe(ctx, societe_id)) return std::nullopt;
  auto r = db::charger<RegularisationFin>(ctx.societe(), db::Portee::societe(societe_id), *ctx.arg_entier("reg_id"));
  if (!r || r->societe_id != societe_id) return std::nullopt;
  return r;
}

// Deletes a line in whatever status it was read, together with its generated and reversal entries,
// and lifts the flag from its source entry, all in one transaction. The row read at the start
// supplies the ids, and the status condition of the DELETE makes sure they still hold.
web::Reponse reg_supprimer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  auto reg = reg_de_l_url(ctx, societe_id);
  if (!reg) return message_et_page(ctx, societe_id, type_reg, "Introuvable", "danger");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  // Closed years stay untouched: neither the adjustment's year nor the year of its entries.
  if (!avances::reg_supprimable(c, p, *reg) || avances::ecritures_en_exercice_cloture(c, p, *reg))
    return message_et_page(ctx, societe_id, type_reg, "Suppression impossible : l'exercice est clôturé.", "danger");
  bool supprimee = false;
  try {
    c.commencer();
    try {
      // Deleted only in the status it was read in: a generation or reversal that committed in
      // between would otherwise leave its entry behind.
      supprimee = c.executer("DELETE FROM regularisations_fin WHERE id = ? AND societe_id = ? AND statut = ?",
                             {reg->id, societe_id, reg->statut.value_or("")}) == 1;
      // The line goes first because its row count decides whether the entries and the flag may be
      // touched at all.
      if (supprimee) {
        for (auto id : {reg->ecriture_od_id, reg->ecriture_extourne_id})
          if (id) supprimer_ecriture(c, p, *id);
        // The flag is cleared only while it is still this type's; an entry that has since been
        // given another flag keeps it.
        if (reg->source_flag_ecriture_id)
          c.executer("UPDATE ecritures SET flag_type = NULL, flag_compte_id = NULL "
                     "WHERE id = ? AND societe_id = ? AND flag_type = ?",
                     {*reg->source_flag_ecriture_id, societe_id, type_reg});
        c.valider();
      } else {
        c.annuler();
      }
    } catch (...) {
      c.annuler();
      throw;
    }
  } catch (const std::exception& e) {
    return message_et_page(ctx, societe_id, type_reg, "Erreur lors de la suppression : " + raison(e), "danger");
  }
  // No row matched: the line is gone or its status has changed since it was read. Everything was
  // rolled back, so the user only has to reload.
  if (!supprimee)
    return message_et_page(ctx, societe_id, type_reg,
                           "La ligne a été modifiée entre-temps : rechargez la page avant de la supprimer.", "warning");
  // Counts the entries linked to the line: none for a draft, 1 once generated, 2 once reversed.
  const int n = (reg->ecriture_od_id ? 1 : 0) + (reg->ecriture_extourne_id ? 1 : 0);
  std::string message = "Ligne « " + reg->libelle + " » supprimée";
  if (n) message += " avec " + std::to_string(n) + " écriture(s) associée(s)";
  return message_et_page(ctx, societe_id, type_reg, message + ".", "success");
}

// ------------------------------------------------------------------ generating and reversing

// Writes the prepared entry and moves the adjustment from `de` to `vers` in one transaction;
// false, with nothing written, when the adjustment is no longer in status `de` (another post
// got there first).
bool enregistrer_passage(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg,
                         avances::PlanEcriture& plan, const std::string& de, const std::string& vers) {
  // `plan` is taken by non-const reference, and callers read the entry's piece number from it
  // after a successful return.
  c.commencer();
  try {
    if (!avances::passer_statut(c, p, reg, plan, de, vers)) {
      c.annuler();
      return false;
    }
    c.valider();
    return true;
  } catch (...) {
    // Rolled back before the rethrow so that the connection can start another transaction, which
    // reg_tout_generer relies on to go on with the next line.
    c.annuler();
    throw;
  }
}

// Shown both when the first check refuses the line and when another post generates it before this
// one writes.
constexpr const char* DEJA_GENEREE = "Impossible de générer : ligne déjà générée ou exercice clôturé.";
// Serves likewise for a line read in another status and for one whose status changed before the
// reversal was written.
constexpr const char* SEULES_GENEREES = "Seules les lignes générées peuvent être extournées.";

// Turns one draft into an entry of its own year: the entry is prepared first, then written along
// with the change of status.
web::Reponse reg_generer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  auto reg = reg_de_l_url(ctx, societe_id);
  if (!reg) return message_et_page(ctx, societe_id, type_reg, "Introuvable", "danger");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  // An early answer for the common case only. The status is tested again at writing time, so two
  // posts sent together produce one entry: the second gets false from enregistrer_passage.
  if (!avances::reg_generable(c, p, *reg)) return message_et_page(ctx, societe_id, type_reg, DEJA_GENEREE, "warning");
  // The line's own year is used, not the one selected in the session, which may differ.
  auto exercice = db::charger<Exercice>(c, p, reg->exercice_id);
  try {
    auto plan = avances::preparer_od(c, p, *reg, *exercice, *avances::config_type(type_reg));
    if (!enregistrer_passage(c, p, *reg, plan, "brouillon", "genere"))
      return message_et_page(ctx, societe_id, type_reg, DEJA_GENEREE, "warning");
    return message_et_page(ctx, societe_id, type_reg, "OD générée — pièce : " + plan.ecriture.numero_piece.value_or(""),
                           "success");
  } catch (const std::exception& e) {
    return message_et_page(ctx, societe_id, type_reg, "Erreur : " + raison(e), "danger");
  }
}

// Writes the opposite entry of a generated line. The target year and date are settled first, with
// a refusal for each way that can fail; only then is the entry prepared and the status moved to
// "extourne".
web::Reponse reg_extourner(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  auto reg = reg_de_l_url(ctx, societe_id);
  if (!reg) return message_et_page(ctx, societe_id, type_reg, "Introuvable", "danger");
  if (reg->statut.value_or("") != "genere") return message_et_page(ctx, societe_id, type_reg, SEULES_GENEREES, "warning");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const ConfigType& cfg = *avances::config_type(type_reg);
  auto propre = db::charger<Exercice>(c, p, reg->exercice_id);
  // Both branches below leave `cible` set to an open year and `date` filled in, or they return;
  // the code after them relies on this.
  std::optional<Exercice> cible;
  year_month_day date{};
  // The type decides the date: without a free choice the reversal falls on the first day of the
  // following year. For a line of a year followed by one that starts on 1 January 2025, it is
  // dated 1 January 2025, and a posted date is ignored.
  if (!cfg.extourne_libre) {
    if (propre) cible = avances::exercice_suivant(c, p, *propre);
    // Covers a line whose own year does not load as well as one with no following year.
    if (!cible)
      return message_et_page(ctx, societe_id, type_reg,
                             "Aucun exercice N+1 trouvé. Créez l'exercice suivant avant d'extourner.", "warning");
    if (cible->est_cloture.value_or(false))
      return message_et_page(ctx, societe_id, type_reg,
                             "L'exercice " + cible->code + " est clôturé — extourne impossible.", "danger");
    date = cible->date_debut;
  } else {
    const std::string texte = comptes::sans_blancs(ctx.req.form.valeur("date_extourne"));
    if (texte.empty()) return message_et_page(ctx, societe_id, type_reg, "Veuillez saisir une date d'extourne.", "danger");
    auto d = db::texte_vers_date(texte);
    // The length test holds the text to the full ten-character form: "2025-01-15" fits, while
    // "2025-1-5" or a date followed by a time is refused.
    if (!d || texte.size() != 10) return message_et_page(ctx, societe_id, type_reg, "Date d'extourne invalide.", "danger");
    date = *d;
    // The year is found from the date itself, so the reversal lands in the year that covers it
    // whichever year is selected in the session.
    cible = exercice_pour_date(c, societe_id, date);
    if (!cible)
      return message_et_page(ctx, societe_id, type_reg,
                             "Aucun exercice ne couvre la date " + date_fr(date) +
                                 ". Créez d'abord l'exercice correspondant.",
                             "danger");
    if (cible->est_cloture.value_or(false))
      return message_et_page(ctx, societe_id, type_reg,
                             "L'exercice " + cible->code + " est clôturé — choisissez une date dans un exercice ouvert.",
                             "danger");
  }
  try {
    auto plan = avances::preparer_extourne(c, p, *reg, *cible, cfg, date);
    // False means that the status changed after the check at the top; nothing was written.
    if (!enregistrer_passage(c, p, *reg, plan, "genere", "extourne"))
      return message_et_page(ctx, societe_id, type_reg, SEULES_GENEREES, "warning");
    return message_et_page(ctx, societe_id, type_reg,
                           "Extourne générée dans " + cible->code + " au " + date_fr(date) +
                               " — pièce : " + plan.ecriture.numero_piece.value_or(""),
                           "success");
  } catch (const std::exception& e) {
    return message_et_page(ctx, societe_id, type_reg, "Erreur : " + raison(e), "danger");
  }
}

// Generates the drafts of one type for the selected year. Each line has its own transaction, so a
// failing one is counted and skipped while those already generated stay.
web::Reponse reg_tout_generer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  const ConfigType* cfg = avances::config_type(type_reg);
  auto societe = get_societe(ctx, societe_id);
  auto exercice = societe ? get_exercice(ctx, societe_id) : std::nullopt;
  if (!societe || !exercice || !cfg) return vers_tableau_de_bord(ctx, "Erreur");
  // One test serves for the whole run, as the lines listed below all belong to this year.
  if (exercice->est_cloture.value_or(false))
    return message_et_page(ctx, societe_id, type_reg, "L'exercice courant est clôturé.", "danger");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  int generees = 0, erreurs_n = 0;
  for (const auto& reg : db::lister<RegularisationFin>(c, p, "exercice_id = ? AND type_reg = ? AND statut = ?",
                                                       {exercice->id, type_reg, std::string("brouillon")}, "created_at, id")) {
    try {
      auto plan = avances::preparer_od(c, p, reg, *exercice, *cfg);
      // A draft generated meanwhile by another post is neither counted nor an error.
      if (enregistrer_passage(c, p, reg, plan, "brouillon", "genere")) ++generees;
    } catch (const std::exception& e) {
      // Called only for its journal entry; the text it returns is dropped because the final
      // message gives no more than a count. Business refusals are counted without being logged.
      if (!dynamic_cast<const ErreurRegularisation*>(&e)) raison(e);
      ++erreurs_n;
    }
  }
  std::string message = std::to_string(generees) + " écriture(s) générée(s).";
  if (erreurs_n) message += " ⚠️ " + std::to_string(erreurs_n) + " erreur(s).";
  // One generated line is enough for "success", even beside errors: of three drafts with one
  // failing, the message counts 2 entries and 1 error. With no draft at all the result is 0 and a
  // warning.
  return message_et_page(ctx, societe_id, type_reg, message, generees > 0 ? "success" : "warning");
}

// The leave owed at the year's end, taken from the payroll's leave report: one CP line of the
// year on the remuneration account, its draft brought up to date when the report is taken again;
// a line already generated is left as it is (its reversal or deletion comes first).
constexpr const char* LIBELLE_CONGES = "Congés payés dus au ";

web::Reponse reg_conges(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  // The route accepts any type code, but only CP has a leave report to draw on.
  if (type_reg != "CP") web::abort(404);
  auto societe = get_societe(ctx, societe_id);
  if (!societe) return vers_tableau_de_bord(ctx, ACCES_REFUSE);
  auto exercice = get_exercice(ctx, societe_id);
  if (auto refus = refus_exercice(ctx, societe_id, type_reg, exercice)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const year_month_day fin = exercice->date_fin;
  Montant total;
  int salaries = 0;
  std::string sans_taux;
  // The report is taken at the last day of the fiscal year, for the calendar year of that day: a
  // year ending on 30 June 2025 asks for 2025.
  for (const auto& l : paie::etat_conges(c, p, static_cast<int>(fin.year()), fin)) {
    // An employee who cannot be valued does not block the line: the name is collected for the
    // warning and the amount is left out of the total.
    if (!l.valeur) {
      sans_taux += (sans_taux.empty() ? "" : ", ") + l.salarie.nom_complet();
      continue;
    }
    // Skipped so that the headcount in the label covers only the employees with an amount.
    if (l.valeur->est_zero()) continue;
    total += nombres::en_montant(*l.valeur);
    ++salaries;
  }
  const std::string avertissement =
      sans_taux.empty() ? "" : " Sans taux horaire ou heures mensuelles, non chiffrés : " + sans_taux + ".";
  // Decided before the transaction opens, so there is nothing to roll back. The names of employees
  // without a value are still reported.
  if (total <= Montant{})
    return message_et_page(ctx, societe_id, type_reg,
                           "Aucun congé dû au " + date_fr(fin) + " d'après l'état des congés payés : rien à provisionner." +
                               avertissement,
                           "warning");
  // Must begin with LIBELLE_CONGES, since the search below recognises the line by that prefix. The
  // rest cannot serve, as the headcount may differ from one take to the next.
  const std::string libelle = LIBELLE_CONGES + date_fr(fin) + " (" + std::to_string(salaries) + " salarié(s))";
  c.commencer();
  try {
    // Two takes of the report at once make one line: the second finds the first's.
    verrous::verrouiller_jusqu_au_commit(c, "reg_conges", {societe_id, exercice->id});
    std::optional<RegularisationFin> deja;
    // Searched only once the lock is held, otherwise two posts could both find nothing and each
    // insert a line. If several match, the last one created is kept.
    for (auto& r : db::lister<RegularisationFin>(c, p, "type_reg = ? AND exercice_id = ?", {type_reg, exercice->id},
                                                 "created_at, id"))
      if (r.libelle.starts_with(LIBELLE_CONGES)) deja = std::move(r);
    if (deja && deja->statut.value_or("") != "brouillon") {
      // Ends the transaction, and with it the lock, before answering.
      c.annuler();
      return message_et_page(ctx, societe_id, type_reg,
                             "La provision des congés payés de l'exercice " + exercice->code +
                                 " est déjà générée : extournez ou supprimez sa ligne avant de la reprendre.",
                             "warning");
    }
    // Inside the transaction, so that anything written for the account is undone if saving the
    // line fails.
    const auto compte = paie::get_ou_creer_compte(c, p, paie::COMPTE_REMUNERATIONS);
    // Starting from the existing draft keeps its id, which the update needs, and the columns not
    // set below, such as the rate and the VAT. A first take starts from the defaults of the type.
    RegularisationFin r = deja.value_or(RegularisationFin{});
    r.societe_id = societe_id;
    r.exercice_id = exercice->id;
    r.type_reg = type_reg;
    r.libelle = libelle;
    r.compte_contrepartie_id = compte.id;
    r.montant_ht = total;
    r.statut = "brouillon";
    r.updated_at = maintenant_utc();
    if (deja) db::mettre_a_jour(c, p, r);
    else db::inserer(c, p, r);
    c.valider();
  } catch (...) {
    // Unlike the other posts, this one lets the exception leave the handler after the rollback and
    // flashes nothing.
    c.annuler();
    throw;
  }
  return message_et_page(ctx, societe_id, type_reg,
                         "Ligne CP « " + libelle + " » reprise de l'état des congés payés : " +
                             fmt_m(total) + " FCFA." + avertissement,
                         sans_taux.empty() ? "success" : "warning");
}

// ------------------------------------------------------------------ exports

web::Reponse reg_exporter(web::Contexte& ctx) {
  // Answers with a file, so a société that is refused or a type that is unknown ends in a 404
  // rather than a flash and a redirect.
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  const std::string type_reg = ctx.view_args["type_reg"];
  auto societe = get_societe(ctx, societe_id);
  if (!societe) web::abort(404);
  // The type is used as written: a code in lower case names no type.
  const ConfigType* cfg = avances::config_type(type_reg);
  if (!cfg) web::abort(404);
  auto exercice = get_exercice(ctx, societe_id);
  // The selected year only supplies the reference date, printed in the document and used in the
  // file name; today's date stands in when there is no year.
  const year_month_day date_ref = exercice ? exercice->date_fin : aujourdhui_local();
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto lignes = avances::lignes_pour_export(c, p, avances::regularisations_a_exporter(c, p, type_reg));
  const std::string jour = db::date_vers_texte(date_ref);
  // Cuts the dashes out of the date text: "2025-12-31" becomes "_20251231".
  const std::string suffixe = "_" + jour.substr(0, 4) + jour.substr(5, 2) + jour.substr(8, 2);
  const auto format = ctx.req.args.get("format");
  // The workbook is the default; any value other than "excel" gives the PDF.
  if (!format || *format == "excel")
    return exports::telechargement(avances::classeur_regularisations(*cfg, societe->raison_sociale, lignes, date_ref),
                                   exports::nom_telechargement(type_reg + "_", societe->raison_sociale, suffixe + ".xlsx"),
                                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  return exports::telechargement(avances::pdf_regularisations(*cfg, societe->raison_sociale, lignes, date_ref),
                                 exports::nom_telechargement(type_reg + "_", societe->raison_sociale, suffixe + ".pdf"),
                                 "application/pdf");
}

// ------------------------------------------------------------------ calculators

web::Reponse refus_json(const std::string& message, int statut) {
  // The common shape of the calculators' refusals: a false "success" and the message, under the
  // given HTTP status.
  return web::Reponse::json({{"success", false}, {"error", message}}, statut);
}

// A number of a script's body as the calculators compute with it: read the French way, absent,
// null or empty as 0; none, with the refusal naming the field, otherwise.
std::optional<double> nombre_json(const json& corps, const char* cle, const nombres::Format& format, const char* libelle,
                                  std::string& erreur) {
  // The contains test is needed because the body is const here: operator[] with a missing key is
  // undefined on a const json object. An absent field becomes null, which reads as 0.
  auto lu = nombres::lire_json(corps.contains(cle) ? corps[cle] : json(), format, libelle);
  if (!lu.erreur.empty()) {
    erreur = lu.erreur;
    return std::nullopt;
  }
  // `erreur` is written only when the result is empty, so callers look at it only then.
  return lu.valeur ? lu.valeur->en_double() : 0.0;
}

// Computes from the body alone and stores nothing, which is why no société is asked for.
web::Reponse api_calcul_tva(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  // Without this test a body such as an array would contain none of the keys, and the answer would
  // be computed on zeros.
  if (!corps.is_object()) return refus_json("Données invalides.", 400);
  std::string erreur;
  auto ht = nombre_json(corps, "montant_ht", nombres::montant(true), "Montant HT", erreur);
  if (!ht) return refus_json(erreur, 400);
  auto taux = nombre_json(corps, "taux_tva", format_taux_tva(), "Taux TVA", erreur);
  if (!taux) return refus_json(erreur, 400);
  auto [tva, ttc] = avances::calcul_tva(*ht, *taux);
  return web::Reponse::json({{"montant_tva", tva}, {"montant_ttc", ttc}});
}

web::Reponse api_calcul_prorata(web::Contexte& ctx) {
  auto corps = web::lire_corps_json(ctx.req, true);
  auto sid = web::entier_json(corps, "societe_id");
  // The id comes from the body, not from the URL, so access is checked here. A missing id and a
  // refused société get the same 403.
  if (!sid || !get_societe(ctx, *sid)) return refus_json(ACCES_REFUSE, 403);
  auto exercice = get_exercice(ctx, *sid);
  if (!exercice) return refus_json("Aucun exercice actif", 400);
  std::string erreur;
  // The share is computed on the amount as typed: a period that cannot be split gives it back
  // unrounded, so the reader keeps more than the centimes here.
  auto format = nombres::montant(true);
  format.decimales = 6;
  auto montant = nombre_json(corps, "montant_ht", format, "Montant HT", erreur);
  if (!montant) return refus_json("Données invalides : " + erreur, 400);
  // The loop either fills both dates or returns a refusal naming the field, so the call after it
  // receives two real dates.
  std::optional<year_month_day> dates[2];
  const char* cles[2] = {"periode_debut", "periode_fin"};
  for (int i = 0; i < 2; ++i) {
    auto it = corps.find(cles[i]);
    if (it == corps.end()) return refus_json(std::string("Données invalides : '") + cles[i] + "'", 400);
    // The order of the tests matters: get on a value that is not a string would throw, so the type
    // is checked first. The date is assigned inside the condition and kept when it parses.
    if (!it->is_string() || it->get<std::string>().size() != 10 || !(dates[i] = db::texte_vers_date(it->get<std::string>())))
      return refus_json(std::string("Données invalides : ") + cles[i] + " n'est pas une date AAAA-MM-JJ", 400);
  }
  auto r = calculer_prorata_cca_pca(*montant, dates[0], dates[1], exercice->date_fin);
  return web::Reponse::json({{"success", true},
                             {"jours_total", r.jours_total},
                             {"jours_n", r.jours_n},
                             {"ratio", r.ratio},
                             {"montant_n", r.montant_n},
                             {"date_fin_exercice", db::date_vers_texte(exercice->date_fin)}});
}

// ------------------------------------------------------------------ guard

std::optional<web::Reponse> garde(web::Contexte& ctx) {
  // The view passed in is empty: with no user, only the decorator's own answer to an anonymous
  // request is wanted.
  if (!ctx.current_user) return web::login_required([](web::Contexte&) { return web::Reponse(); })(ctx);
  // The calculators carry no type, so the checks below would turn them away as invalid.
  if (ctx.endpoint == "avances.api_calcul_tva" || ctx.endpoint == "avances.api_calcul_prorata") return std::nullopt;
  std::string type;
  // The list pages have no type_reg in their URL; their type is found from the endpoint,
  // "avances.cp" giving CP.
  for (const auto& cfg : avances::TYPE_CONFIG())
    if (ctx.endpoint == "avances." + minuscules(cfg.code)) type = cfg.code;
  if (type.empty()) {
    auto it = ctx.view_args.find("type_reg");
    // Put in upper case before the look-up, so "cp" is checked against the right that CP needs. An
    // endpoint without a type_reg gives an empty code, for which the look-up is expected to find
    // nothing.
    type = majuscules(it == ctx.view_args.end() ? "" : it->second);
  }
  const ConfigType* cfg = avances::config_type(type);
  if (!cfg) return vers_tableau_de_bord(ctx, "Type de régularisation invalide.");
  // An empty result lets the request go on to its handler; a response takes its place.
  return verrouiller_module(ctx, cfg->module);
}

}  // namespace

// Builds the blueprint: the guard, one list page and menu link per configured type, then the
// actions shared by the types and the calculators.
web::Blueprint bp_avances(SorvaneApp&) {
  web::Blueprint bp("avances");
  bp.avant(garde);
  for (const auto& cfg : avances::TYPE_CONFIG()) {
    const std::string min = minuscules(cfg.code);
    // The lower-case code is both the URL part and the endpoint name that vers_page and garde
    // rebuild, so a type added to TYPE_CONFIG gets its page without further code here.
    bp.route("/societes/<int:societe_id>/" + min, min, societe_active_required(page_type(cfg.code)));
    // A type sharing another's right is an entry of the menu under it.
    if (cfg.code == "CP") enregistrer_entree_menu({cfg.module, cfg.full, "avances." + min, {}, {}});
    else enregistrer_lien_module(cfg.module, "avances." + min);
  }
  // The actions share one pattern with the type in the URL. Those that change data are restricted
  // to POST; the prefilled form and the export keep the default methods.
  const std::string base = "/societes/<int:societe_id>/reg/<type_reg>";
  bp.route(base + "/depuis-flag", "reg_depuis_flag", societe_active_required(reg_depuis_flag));
  bp.route(base + "/ajouter", "reg_ajouter", societe_active_required(reg_ajouter), {"POST"});
  bp.route(base + "/<int:reg_id>/supprimer", "reg_supprimer", societe_active_required(reg_supprimer), {"POST"});
  bp.route(base + "/<int:reg_id>/generer", "reg_generer", societe_active_required(reg_generer), {"POST"});
  bp.route(base + "/<int:reg_id>/extourner", "reg_extourner", societe_active_required(reg_extourner), {"POST"});
  bp.route(base + "/tout-generer", "reg_tout_generer", societe_active_required(reg_tout_generer), {"POST"});
  bp.route(base + "/exporter", "reg_exporter", societe_active_required(reg_exporter));
  bp.route(base + "/conges", "reg_conges", societe_active_required(reg_conges), {"POST"});
  // These addresses name no société, so they ask only for a login; the prorata calculator checks
  // the société of its body itself.
  bp.route("/api/reg/calcul-tva", "api_calcul_tva", web::login_required(api_calcul_tva), {"POST"});
  bp.route("/api/reg/calcul-prorata", "api_calcul_prorata", web::login_required(api_calcul_prorata), {"POST"});
  return bp;
}

}  // namespace sorvane::routes
