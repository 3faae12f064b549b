#include "app/routes/paie.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/socle/chemins.hpp"
#include "app/socle/config.hpp"
#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/verrous.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/paie/baremes.hpp"
#include "app/paie/documents.hpp"
#include "app/societes/storage.hpp"
#include "app/paie/ecritures.hpp"
#include "app/paie/edi_cnss.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/paie/exports.hpp"
#include "app/paie/stockage.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes {

namespace {

using namespace std::chrono;
using namespace sorvane::paie;
using nlohmann::json;

const std::vector<std::string> MODES_PAIEMENT{"Virement bancaire", "Chèque", "Espèces", "Mobile money", "Autre"};
const std::string MODE_PAIEMENT_DEFAUT = "Virement bancaire";
const std::vector<std::string> MODES_SCRIPTURAUX{"Virement bancaire", "Chèque"};
constexpr int64_t SEUIL_VIREMENT = 100000;
const year_month_day DATE_REGLAGE_CONFORMITE = 2000y / 1 / 1;

// A whole number of decimal digits, with an optional sign; none otherwise.
std::optional<int64_t> entier_texte(const std::string& t) {
  if (t.empty()) return std::nullopt;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size() || t.size() - i > 18) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  return std::stoll(t);
}

// A typed value that cannot be read: refused with a French message naming the field.
struct SaisieInvalide : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------------ reading input

// A date "YYYY-MM-DD"; nullopt when empty or absent; SaisieInvalide otherwise.
std::optional<year_month_day> date_saisie(const std::string& texte, const std::string& champ) {
  auto t = texte;
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  if (t.empty()) return std::nullopt;
  auto d = t.size() == 10 ? db::texte_vers_date(t) : std::nullopt;
  if (!d) throw SaisieInvalide("La date « " + champ + " » est invalide (format attendu AAAA-MM-JJ).");
  return d;
}

// A number of the form or of a JSON body read the French way against `format`: nullopt when
// absent, null or empty; SaisieInvalide with the reader's refusal, which names `libelle`, the
// field's label as the page shows it.
std::optional<Decimal> nombre_saisi(const json& v, const nombres::Format& format, std::string_view libelle) {
  auto lu = nombres::lire_json(v, format, libelle);
  if (!lu.erreur.empty()) throw SaisieInvalide(lu.erreur);
  return lu.valeur;
}
std::optional<Decimal> nombre_form(web::Contexte& ctx, const std::string& champ, const nombres::Format& format,
                                   std::string_view libelle) {
  return nombre_saisi(json(ctx.req.form.valeur(champ, "")), format, libelle);
}

// A computed amount (hours × rate, amount ÷ hours) to the centime, held to what a money column
// holds: SaisieInvalide naming `libelle` otherwise.
Decimal montant_calcule(const Decimal& v, std::string_view libelle) {
  return *nombre_saisi(json(v.arrondi(2, Arrondi::demi_haut).texte()), nombres::montant(true), libelle);
}

// The fields of the payroll forms whose bounds differ from the reader's defaults. A month holds
// at most 744 hours; the hourly rate is held so that a month of it still fits an amount.
nombres::Format heures_du_mois() { return {2, Decimal(0), Decimal(744), "quantité", "173,33"}; }
nombres::Format heures_signees() { return {2, Decimal(-744), Decimal(744), "quantité", "2,5"}; }
nombres::Format taux_horaire_format() {
  auto f = nombres::montant();
  f.maximum = *Decimal::lire("9999999999.99");
  return f;
}
nombres::Format jours_format(bool negatif) {
  return {2, Decimal(negatif ? -9999 : 0), Decimal(9999), "quantité", "2,5"};
}
nombres::Format quantite_signee() {
  auto f = nombres::quantite(2);
  f.minimum = -f.maximum;
  return f;
}

std::string sans_blancs(std::string t) {
  t.erase(0, t.find_first_not_of(" \t\r\n"));
  t.erase(t.find_last_not_of(" \t\r\n") + 1);
  return t;
}

// ------------------------------------------------------------------ shared lookups

db::Portee portee(int64_t societe_id) { return db::Portee::societe(societe_id); }

Societe societe_ou_404(web::Contexte& ctx, int64_t societe_id) {
  auto s = db::charger<Societe>(ctx.societe(), portee(societe_id), societe_id);
  if (!s || s->cabinet_id != ctx.current_user->cabinet_id) web::abort(404);
  return *s;
}

int64_t sid(web::Contexte& ctx) { return *ctx.arg_entier("societe_id"); }

BulletinPaie bulletin_ou_404(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto b = db::charger<BulletinPaie>(ctx.societe(), portee(societe_id), *ctx.arg_entier("bulletin_id"));
  if (!b) web::abort(404);
  return *b;
}

Salarie salarie_ou_404(web::Contexte& ctx, int64_t societe_id, int64_t salarie_id) {
  auto s = db::charger<Salarie>(ctx.societe(), portee(societe_id), salarie_id);
  if (!s) web::abort(404);
  return *s;
}

web::Reponse vers(web::Contexte& ctx, const std::string& vue, std::map<std::string, std::string> valeurs = {}) {
  valeurs["societe_id"] = std::to_string(sid(ctx));
  return web::rediriger(ctx, "paie." + vue, valeurs);
}
web::Reponse vers_bulletin(web::Contexte& ctx, int64_t bulletin_id) {
  return vers(ctx, "etablir_bulletin", {{"bulletin_id", std::to_string(bulletin_id)}});
}

// The settings page for the users who may open it (the cabinet's administrators), null for the
// others: messages that send users there carry this link.
json url_parametres_paie(web::Contexte& ctx, int64_t societe_id) {
  if (!ctx.current_user || !ctx.current_user->is_admin) return nullptr;
  return ctx.app.url_for("paie.parametres", {{"societe_id", std::to_string(societe_id)}});
}

bool virement_recommande(const std::optional<std::string>& mode, std::optional<Montant> net) {
  if (net.value_or(Montant{}) < Montant::depuis_centimes(SEUIL_VIREMENT * 100)) return false;
  std::string m = mode && !mode->empty() ? *mode : MODE_PAIEMENT_DEFAUT;
  return std::find(MODES_SCRIPTURAUX.begin(), MODES_SCRIPTURAUX.end(), m) == MODES_SCRIPTURAUX.end();
}

json salarie_json(const Salarie& s) {
  auto date = [](const std::optional<year_month_day>& d) { return d ? db::date_vers_texte(*d) : std::string(); };
  return {{"id", s.id},
          {"nom", s.nom},
          {"prenoms", s.prenoms.value_or("")},
          {"nom_complet", s.nom_complet()},
          {"adresse", s.adresse.value_or("")},
          {"ville", s.ville.value_or("")},
          {"date_entree", s.date_entree.ok() ? db::date_vers_texte(s.date_entree) : ""},
          {"date_entree_fr", s.date_entree.ok() ? paie::date_fr(s.date_entree) : ""},
          {"date_sortie", date(s.date_sortie)},
          {"poste", s.poste.value_or("")},
          {"matricule", s.matricule.value_or("")},
          {"n_cnss", s.n_cnss.value_or("")},
          {"n_ifu", s.n_ifu.value_or("")},
          {"rib", s.rib.value_or("")},
          {"statut_professionnel", s.statut_professionnel.value_or("")},
          {"niveau", s.niveau.value_or("")},
          {"coefficient", s.coefficient.value_or("")},
          {"nature_contrat", s.nature_contrat.value_or("")},
          {"convention_collective", s.convention_collective.value_or("")},
          {"categorie_cnss", s.categorie_cnss.value_or("")},
          {"heures_mensuelles", s.heures_mensuelles ? nombres::fmt_nombre(d(s.heures_mensuelles), 2) : ""},
          {"taux_horaire", s.taux_horaire ? nombres::valeur_champ_montant(*s.taux_horaire) : ""},
          {"date_dernier_bulletin_externe", date(s.date_dernier_bulletin_externe)},
          {"solde_conges_dernier_bulletin_externe", s.solde_conges_dernier_bulletin_externe
                                                        ? nombres::fmt_nombre(d(s.solde_conges_dernier_bulletin_externe), 2)
                                                        : ""},
          {"sorti", s.est_sorti()}};
}

// ------------------------------------------------------------------ employees

void appliquer_formulaire_salarie(web::Contexte& ctx, Salarie& s, int64_t societe_id) {
  auto& f = ctx.req.form;
  auto texte = [&](const char* k) { return sans_blancs(f.valeur(k, "")); };
  s.nom = texte("nom");
  s.prenoms = texte("prenoms");
  s.adresse = texte("adresse");
  s.ville = texte("ville");
  if (!f.contient("date_entree")) web::abort(400);
  auto entree = date_saisie(f.valeur("date_entree", ""), "Date d'entrée");
  if (!entree) throw SaisieInvalide("La date « Date d'entrée » est obligatoire.");
  s.date_entree = *entree;
  s.date_sortie = date_saisie(f.valeur("date_sortie", ""), "Date de sortie");
  s.poste = texte("poste");
  s.matricule = texte("matricule");
  s.n_cnss = texte("n_cnss");
  s.n_ifu = texte("n_ifu");
  s.rib = texte("rib");
  s.statut_professionnel = texte("statut_professionnel");
  s.niveau = texte("niveau");
  s.coefficient = texte("coefficient");
  s.nature_contrat = texte("nature_contrat");
  s.convention_collective = texte("convention_collective");
  auto cat = texte("categorie_cnss");
  s.categorie_cnss = cat.empty() ? std::nullopt : std::optional(cat);
  auto heures = nombre_form(ctx, "heures_mensuelles", heures_du_mois(), "Heures mensuelles");
  s.heures_mensuelles = heures ? heures->texte() : "173.33";
  auto taux = nombre_form(ctx, "taux_horaire", taux_horaire_format(), "Taux horaire (FCFA)");
  s.taux_horaire = taux ? std::optional(nombres::en_montant(*taux)) : std::nullopt;
  s.date_dernier_bulletin_externe =
      date_saisie(f.valeur("date_dernier_bulletin_externe", ""), "Dernier bulletin hors logiciel");
  auto solde = nombre_form(ctx, "solde_conges_dernier_bulletin_externe", jours_format(true),
                           "Solde de congés repris (jours)");
  s.solde_conges_dernier_bulletin_externe = solde ? std::optional(solde->texte()) : std::nullopt;
  if (s.nom.empty()) throw SaisieInvalide("Le nom du salarié est obligatoire.");

  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  if (cnss_ifu_obligatoires(c, p)) {
    std::vector<std::string> manquants;
    if (sans_blancs(s.n_cnss.value_or("")).empty()) manquants.push_back("N° immatriculation CNSS");
    if (sans_blancs(s.n_ifu.value_or("")).empty()) manquants.push_back("N° IFU");
    if (!manquants.empty()) {
      std::string l = manquants[0] + (manquants.size() > 1 ? " et " + manquants[1] : "");
      throw PeriodeInvalide("Champ(s) obligatoire(s) manquant(s) : " + l +
                            ". Ils sont exigés pour établir des bulletins de paie conformes (modifiable dans Paie > "
                            "Paramètres > Conformité).");
    }
  }
  if (auto smig = ParametrePaie::get_parametre_actif(c, p, "smig", s.date_entree)) {
    auto j = nlohmann::json::parse(smig->donnees_json, nullptr, false);
    double montant = j.is_object() && j.contains("montant") && j["montant"].is_number() ? j["montant"].get<double>() : 0;
    auto base = s.salaire_base_mensuel();
    if (montant != 0 && base && *base < montant)
      web::flash(ctx,
                 "Attention : le salaire de base (" + fmt_paie(*base) + " FCFA) est inférieur au SMIG en vigueur (" +
                     fmt_paie(montant) +
                     " FCFA). Fiche enregistrée quand même — à vous de vérifier si ce salarié est bien dans un cas "
                     "d'exonération.",
                 "warning");
  }
  valider_reprise_salarie(s);
  valider_date_sortie(s, s.id ? derniere_fin(c, p, s.id) : std::nullopt);
}

// The employee form filled with `salarie` (the fields of salarie_json, none for a blank form).
web::Reponse formulaire_salarie(web::Contexte& ctx, const Societe& societe, const json& salarie, bool nouveau) {
  json categories = json::array();
  for (const auto& k : Salarie::CATEGORIES_CNSS())
    categories.push_back({{"valeur", k}, {"choisi", salarie.is_object() && salarie.value("categorie_cnss", "") == k}});
  const std::string id = std::to_string(societe.id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"salarie", salarie},
            {"nouveau", nouveau},
            {"categories_cnss", categories},
            {"cnss_ifu_obligatoires", cnss_ifu_obligatoires(ctx.societe(), portee(societe.id))},
            {"url_parametres", url_parametres_paie(ctx, societe.id)},
            {"url_liste", ctx.app.url_for("paie.liste_salaries", {{"societe_id", id}})}};
  return page(ctx, "user/paie_salarie_form.html", v, "Salarié");
}

web::Reponse liste_salaries(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  const std::string id = std::to_string(societe.id);
  json liste = json::array();
  for (const auto& s : db::lister<Salarie>(ctx.societe(), portee(societe.id), {}, {}, "nom")) {
    auto j = salarie_json(s);
    j["url_modifier"] = ctx.app.url_for("paie.modifier_salarie", {{"societe_id", id}, {"salarie_id", std::to_string(s.id)}});
    liste.push_back(j);
  }
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"salaries", liste},
            {"aucun", liste.empty()},
            {"cnss_ifu_obligatoires", cnss_ifu_obligatoires(ctx.societe(), portee(societe.id))},
            {"url_nouveau", ctx.app.url_for("paie.nouveau_salarie", {{"societe_id", id}})},
            {"url_bulletins", ctx.app.url_for("paie.liste_bulletins", {{"societe_id", id}})},
            {"url_parametres", url_parametres_paie(ctx, societe.id)}};
  return page(ctx, "user/paie_salaries.html", v, "Salariés");
}

web::Reponse enregistrer_salarie(web::Contexte& ctx, const Societe& societe, Salarie s) {
  auto& c = ctx.societe();
  bool nouveau = s.id == 0;
  try {
    c.commencer();
    if (!nouveau) verrous::verrouiller_jusqu_au_commit(c, "paie_salarie", {societe.id, s.id});
    appliquer_formulaire_salarie(ctx, s, societe.id);
    s.updated_at = maintenant_utc();
    if (nouveau)
      db::inserer(c, portee(societe.id), s);
    else
      db::mettre_a_jour(c, portee(societe.id), s);
    c.valider();
  } catch (const std::runtime_error& e) {
    if (!dynamic_cast<const PeriodeInvalide*>(&e) && !dynamic_cast<const SaisieInvalide*>(&e)) throw;
    c.annuler();
    web::flash(ctx, e.what(), "danger");
    // A refused creation shows what was typed, as typed (a refused number included, and the
    // fields after it); a refused change, the stored values.
    if (!nouveau) return formulaire_salarie(ctx, societe, salarie_json(salarie_ou_404(ctx, societe.id, s.id)), false);
    json saisi = json::object();
    for (const char* cle : {"nom", "prenoms", "adresse", "ville", "date_entree", "date_sortie", "poste", "matricule",
                            "n_cnss", "n_ifu", "rib", "statut_professionnel", "niveau", "coefficient", "nature_contrat",
                            "convention_collective", "categorie_cnss", "heures_mensuelles", "taux_horaire",
                            "date_dernier_bulletin_externe", "solde_conges_dernier_bulletin_externe"})
      saisi[cle] = ctx.req.form.valeur(cle, "");
    return formulaire_salarie(ctx, societe, saisi, true);
  }
  web::flash(ctx, nouveau ? "Salarié " + s.nom_complet() + " ajouté." : "Fiche salarié mise à jour.", "success");
  return vers(ctx, "liste_salaries");
}

web::Reponse nouveau_salarie(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  if (ctx.req.methode != "POST") return formulaire_salarie(ctx, societe, nullptr, true);
  Salarie s;
  s.societe_id = societe.id;
  return enregistrer_salarie(ctx, societe, s);
}

web::Reponse modifier_salarie(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto s = salarie_ou_404(ctx, societe.id, *ctx.arg_entier("salarie_id"));
  if (ctx.req.methode != "POST") return formulaire_salarie(ctx, societe, salarie_json(s), false);
  return enregistrer_salarie(ctx, societe, s);
}

// ------------------------------------------------------------------ settings

// Rows of a list form (ITS brackets, VPS reliefs) as posted, position by position: each row has
// one text per field, "" where a list is shorter; at least `minimum` rows, so that the form
// always offers empty ones.
json lignes_saisies(web::Contexte& ctx, const std::vector<std::string>& champs, std::size_t minimum) {
  std::vector<std::vector<std::string>> listes;
  std::size_t n = minimum;
  for (const auto& c : champs) {
    listes.push_back(ctx.req.form.toutes(c));
    n = std::max(n, listes.back().size());
  }
  json lignes = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    json l = json::object();
    for (std::size_t k = 0; k < champs.size(); ++k) l[champs[k]] = i < listes[k].size() ? listes[k][i] : "";
    lignes.push_back(l);
  }
  return lignes;
}

const std::vector<std::string> CHAMPS_TRANCHE{"tranche_largeur", "tranche_taux"};
const std::vector<std::string> CHAMPS_ALLEGEMENT{"allegement_code", "allegement_libelle", "allegement_taux"};
// Rows the scale form offers before the user adds any.
constexpr std::size_t TRANCHES_OFFERTES = 4;
constexpr std::size_t ALLEGEMENTS_OFFERTS = 2;

// The texts of a refused scale post, to show them again as typed: every single field, the
// selected type, and the rows of the brackets and reliefs.
json bareme_saisi(web::Contexte& ctx) {
  auto& f = ctx.req.form;
  json saisie = json::object();
  for (const char* k : {"type_parametre", "date_effet", "note", "taux_salarial", "taux_patronal", "taux", "montant",
                        "exoneration_base"})
    saisie[k] = f.valeur(k, "");
  for (const auto& c : categories_majoration()) saisie["maj_" + c.cle] = f.valeur("maj_" + c.cle, "");
  saisie["tranches"] = lignes_saisies(ctx, CHAMPS_TRANCHE, TRANCHES_OFFERTES);
  saisie["allegements"] = lignes_saisies(ctx, CHAMPS_ALLEGEMENT, ALLEGEMENTS_OFFERTS);
  return saisie;
}

json tableau_json(const TableauBareme& t) {
  json valeurs = json::array();
  for (const auto& [libelle, valeur] : t.valeurs) valeurs.push_back({{"libelle", libelle}, {"valeur", valeur}});
  json lignes = json::array();
  for (const auto& l : t.lignes) {
    json cellules = json::array();
    for (const auto& c : l) cellules.push_back({{"texte", c}});
    lignes.push_back({{"cellules", cellules}});
  }
  return {{"valeurs", valeurs}, {"colonnes", t.colonnes}, {"a_lignes", !t.lignes.empty()}, {"lignes", lignes}};
}

// The settings page; `saisie` (bareme_saisi) fills the scale form again after a refusal.
web::Reponse page_parametres(web::Contexte& ctx, const json& saisie) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  const std::string id = std::to_string(societe.id);
  const auto& types_versionnes = ParametrePaie::TYPES_VERSIONNES();
  std::string type_saisi = saisie.value("type_parametre", "");
  if (std::find(types_versionnes.begin(), types_versionnes.end(), type_saisi) == types_versionnes.end())
    type_saisi = types_versionnes.front();
  json types = json::array(), choix = json::object(), libelles = json::object();
  for (const auto& t : types_versionnes) {
    choix[t] = t == type_saisi;
    libelles[t] = libelle_bareme(t);
    json versions = json::array();
    for (const auto& v : ParametrePaie::historique(ctx.societe(), portee(societe.id), t))
      versions.push_back({{"date_effet", paie::date_fr(v.date_effet)},
                          {"tableau", tableau_json(tableau_bareme(t, v.donnees_json))},
                          // An empty text would still open the template's section.
                          {"note", v.note.value_or("").empty() ? json(nullptr) : json(*v.note)}});
    types.push_back({{"type", t},
                     {"libelle", libelle_bareme(t)},
                     {"versions", versions},
                     {"aucune", versions.empty()},
                     {"choisi", t == type_saisi}});
  }
  json majorations = json::array();
  for (const auto& c : categories_majoration())
    majorations.push_back({{"champ", "maj_" + c.cle}, {"libelle", c.libelle}, {"valeur", saisie.value("maj_" + c.cle, "")}});
  json v = {{"saisie", saisie},
            {"tranches_saisies", saisie.contains("tranches") ? saisie["tranches"] : lignes_saisies(ctx, {}, TRANCHES_OFFERTES)},
            {"allegements_saisis",
             saisie.contains("allegements") ? saisie["allegements"] : lignes_saisies(ctx, {}, ALLEGEMENTS_OFFERTS)},
            {"majorations", majorations},
            {"choix", choix},
            {"libelles", libelles},
            {"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale},
                         {"couleur_bulletin", societe.couleur_bulletin.value_or("#0d9488")}}},
            {"historique", types},
            {"cnss_ifu_obligatoires", cnss_ifu_obligatoires(ctx.societe(), portee(societe.id))},
            {"url_bareme", ctx.app.url_for("paie.enregistrer_bareme", {{"societe_id", id}})},
            {"url_conformite", ctx.app.url_for("paie.enregistrer_conformite", {{"societe_id", id}})},
            {"url_apparence", ctx.app.url_for("paie.enregistrer_apparence", {{"societe_id", id}})}};
  return page(ctx, "user/paie_parametres.html", v, "Paramètres de paie");
}

web::Reponse parametres(web::Contexte& ctx) { return page_parametres(ctx, json::object()); }

// A number of the settings form as the stored JSON has it: a float (60000 gives 60000.0), 0.0
// when empty.
nlohmann::ordered_json nombre_bareme(const std::string& texte, const nombres::Format& format, const std::string& libelle) {
  auto n = nombre_saisi(json(texte), format, libelle);
  return n ? n->en_double() : 0.0;
}

// Surcharges of overtime are percentages of the hourly rate that may pass 100 (night work on a
// Sunday is commonly paid double).
const int MAJORATION_MAX = 1000;

// The scale object of `type` from the posted form, members in their stored order.
nlohmann::ordered_json donnees_bareme(web::Contexte& ctx, const std::string& type) {
  using OJ = nlohmann::ordered_json;
  auto& f = ctx.req.form;
  auto champ = [&](const std::string& k, const nombres::Format& format, const std::string& libelle) {
    return nombre_bareme(f.valeur(k, ""), format, libelle);
  };
  if (type == "bareme_its") {
    auto largeurs = f.toutes("tranche_largeur"), taux = f.toutes("tranche_taux");
    OJ tranches = OJ::array();
    for (std::size_t i = 0; i < std::min(largeurs.size(), taux.size()); ++i) {
      const std::string n = std::to_string(i + 1);
      auto l = nombre_saisi(json(largeurs[i]), nombres::montant(), "Tranche ITS " + n + " (largeur)");
      auto t = nombre_saisi(json(taux[i]), nombres::taux(), "Tranche ITS " + n + " (taux)");
      tranches.push_back({{"largeur", l ? OJ(l->en_double()) : OJ(nullptr)}, {"taux", t ? OJ(t->en_double()) : OJ(0)}});
    }
    OJ r = OJ::object();
    r["exoneration_base"] = champ("exoneration_base", nombres::montant(), "Exonération ITS");
    r["tranches"] = tranches;
    return r;
  }
  if (type == "taux_cnss") {
    OJ r = OJ::object();
    r["salarial"] = champ("taux_salarial", nombres::taux(), "Taux CNSS salarial");
    r["patronal"] = champ("taux_patronal", nombres::taux(), "Taux CNSS patronal");
    return r;
  }
  if (type == "risques_pro") return {{"taux", champ("taux", nombres::taux(), "Taux VPS")}};
  if (type == "smig") return {{"montant", champ("montant", nombres::montant(), "Montant (SMIG)")}};
  if (type == "plafond_ss") return {{"montant", champ("montant", nombres::montant(), "Montant (plafond)")}};
  if (type == "allegements_vps") {
    auto codes = f.toutes("allegement_code"), libelles = f.toutes("allegement_libelle"),
         taux = f.toutes("allegement_taux");
    OJ options = OJ::array();
    for (std::size_t i = 0; i < std::min({codes.size(), libelles.size(), taux.size()}); ++i) {
      if (sans_blancs(codes[i]).empty()) continue;
      OJ o = OJ::object();
      o["code"] = sans_blancs(codes[i]);
      o["libelle"] = sans_blancs(libelles[i]);
      o["taux"] = nombre_bareme(taux[i], nombres::taux(), "Allègement VPS « " + sans_blancs(codes[i]) + " » (taux)");
      options.push_back(o);
    }
    OJ r = OJ::object();
    r["options"] = options;
    return r;
  }
  if (type == "heures_supplementaires") {
    OJ m = OJ::object();
    for (const auto& c : categories_majoration())
      m[c.cle] = champ("maj_" + c.cle, nombres::taux(MAJORATION_MAX), "Majoration heures supplémentaires (" + c.court + ")");
    OJ r = OJ::object();
    r["majorations"] = m;
    return r;
  }
  web::abort(400);
}

web::Reponse enregistrer_bareme(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto& f = ctx.req.form;
  if (!f.contient("type_parametre") || !f.contient("date_effet")) web::abort(400);
  ParametrePaie v;
  v.type_parametre = f.valeur("type_parametre", "");
  try {
    auto effet = date_saisie(f.valeur("date_effet", ""), "Date d'effet");
    if (!effet) throw SaisieInvalide("La date « Date d'effet » est obligatoire.");
    v.date_effet = *effet;
    v.donnees_json = texte_bareme(donnees_bareme(ctx, v.type_parametre));
  } catch (const SaisieInvalide& e) {
    web::flash(ctx, e.what(), "danger");
    return page_parametres(ctx, bareme_saisi(ctx));
  }
  v.note = sans_blancs(f.valeur("note", ""));
  auto& c = ctx.societe();
  try {
    c.commencer();
    db::inserer(c, portee(societe_id), v);
    c.valider();
    web::flash(ctx, "Barème enregistré.", "success");
  } catch (const db::ErreurBase&) {
    c.annuler();
    web::flash(ctx, "Une version de ce barème existe déjà à cette date d'effet.", "danger");
  }
  return vers(ctx, "parametres");
}

web::Reponse enregistrer_conformite(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  bool requis = ctx.req.form.valeur("cnss_ifu_obligatoires", "") == "1";
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  c.commencer();
  std::string donnees = json{{"cnss_ifu_obligatoires", requis}}.dump(-1, ' ', true);
  if (auto r = db::premier<ParametrePaie>(c, p, "type_parametre = ?", {"conformite"})) {
    r->donnees_json = donnees;
    db::mettre_a_jour(c, p, *r);
  } else {
    ParametrePaie v;
    v.type_parametre = "conformite";
    v.date_effet = DATE_REGLAGE_CONFORMITE;
    v.donnees_json = donnees;
    v.note = "Réglage de conformité (non versionné)";
    db::inserer(c, p, v);
  }
  c.valider();
  web::flash(ctx, std::string("Réglage enregistré : N° CNSS et N° IFU ") + (requis ? "obligatoires." : "non obligatoires."),
             "success");
  return vers(ctx, "parametres");
}

bool couleur_valide(const std::string& c) {
  if (c.size() != 7 || c[0] != '#') return false;
  return std::all_of(c.begin() + 1, c.end(), [](unsigned char ch) { return std::isxdigit(ch); });
}

web::Reponse enregistrer_apparence(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  auto societe = societe_ou_404(ctx, societe_id);
  auto couleur = sans_blancs(ctx.req.form.valeur("couleur_bulletin", ""));
  if (couleur.empty()) return vers(ctx, "parametres");
  // The documents draw with this colour: only "#" and six hexadecimal digits are kept.
  if (!couleur_valide(couleur)) {
    web::flash(ctx, "Couleur invalide : indiquez « # » suivi de six chiffres hexadécimaux (par exemple #0d9488).",
               "danger");
    return vers(ctx, "parametres");
  }
  auto& c = ctx.societe();
  c.commencer();
  c.executer("UPDATE societes SET couleur_bulletin = ? WHERE id = ?", {couleur, societe_id});
  c.valider();
  web::flash(ctx, "Couleur de la fiche de paie mise à jour.", "success");
  return vers(ctx, "parametres");
}

// ------------------------------------------------------------------ payslip register

json bulletin_json(web::Contexte& ctx, const BulletinPaie& b, const std::map<int64_t, Salarie>& salaries) {
  auto it = salaries.find(b.salarie_id);
  return {{"id", b.id},
          {"salarie", it == salaries.end() ? "" : it->second.nom_complet()},
          {"periode", paie::date_fr(b.periode_debut) + " – " + paie::date_fr(b.periode_fin)},
          {"statut", b.statut},
          {"valide", b.statut == "valide"},
          {"brut", fmt_m(b.salaire_brut.value_or(Montant{}))},
          {"net", fmt_m(b.net_paye.value_or(Montant{}))},
          {"url", ctx.app.url_for("paie.etablir_bulletin",
                                  {{"societe_id", std::to_string(b.societe_id)}, {"bulletin_id", std::to_string(b.id)}})}};
}

web::Reponse liste_bulletins(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  std::map<int64_t, Salarie> salaries;
  json offerts = json::array();
  for (auto& s : db::lister<Salarie>(c, p, {}, {}, "nom")) {
    auto fin = derniere_fin(c, p, s.id);
    if (s.est_actif.value_or(true) && peut_etablir_nouveau_bulletin(s, fin)) {
      auto debut = prochaine_periode_debut(s, fin);
      auto plafond = borne_fin_max(debut, &s);
      offerts.push_back({{"id", s.id},
                         {"nom_complet", s.nom_complet()},
                         {"debut", db::date_vers_texte(debut)},
                         {"debut_fr", paie::date_fr(debut)},
                         {"plafond", db::date_vers_texte(plafond)},
                         {"plafond_fr", paie::date_fr(plafond)}});
    }
    salaries.emplace(s.id, std::move(s));
  }
  json liste = json::array();
  for (const auto& b : db::lister<BulletinPaie>(c, p, {}, {}, "periode_debut DESC, id DESC"))
    liste.push_back(bulletin_json(ctx, b, salaries));
  const std::string id = std::to_string(societe.id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"bulletins", liste},
            {"aucun_bulletin", liste.empty()},
            {"salaries", offerts},
            {"a_salaries", !offerts.empty()},
            {"url_nouveau", ctx.app.url_for("paie.nouveau_bulletin", {{"societe_id", id}})},
            {"url_salaries", ctx.app.url_for("paie.liste_salaries", {{"societe_id", id}})},
            {"url_parametres", url_parametres_paie(ctx, societe.id)}};
  return page(ctx, "user/paie_bulletins_liste.html", v, "Bulletins de paie");
}

web::Reponse nouveau_bulletin(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto& f = ctx.req.form;
  if (!f.contient("salarie_id") || !f.contient("periode_fin")) web::abort(400);
  auto salarie_id = entier_texte(f.valeur("salarie_id", ""));
  if (!salarie_id) web::abort(404);
  auto s = salarie_ou_404(ctx, societe_id, *salarie_id);
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  BulletinPaie b;
  try {
    auto fin = date_saisie(f.valeur("periode_fin", ""), "periode_fin");
    if (!fin) throw SaisieInvalide("La date « periode_fin » est obligatoire.");
    c.commencer();
    // Two openings for one employee wait for each other: the chain is read again once the lock is held.
    verrous::verrouiller_jusqu_au_commit(c, "paie_ouverture", {societe_id, s.id});
    auto [debut, f_] = valider_nouvelle_periode(s, derniere_fin(c, p, s.id), *fin);
    b.salarie_id = s.id;
    b.periode_debut = debut;
    b.periode_fin = f_;
    b.utilisateur_id = ctx.current_user->id;
    db::inserer(c, p, b);
    Decimal heures = proratiser_heures_mensuelles(s, debut, f_);
    LignePaie base;
    base.bulletin_id = b.id;
    base.libelle = "Salaire de base";
    base.quantite = heures.arrondi(2, Arrondi::demi_haut).texte();
    base.taux_horaire = s.taux_horaire.value_or(Montant{});
    base.montant = (heures * Decimal::depuis_montant(*base.taux_horaire)).en_montant();
    base.ordre = 0;
    db::inserer(c, p, base);
    c.valider();
  } catch (const std::runtime_error& e) {
    if (!dynamic_cast<const PeriodeInvalide*>(&e) && !dynamic_cast<const SaisieInvalide*>(&e)) throw;
    c.annuler();
    web::flash(ctx, e.what(), "danger");
    return vers(ctx, "liste_bulletins");
  }
  return vers_bulletin(ctx, b.id);
}

web::Reponse supprimer_bulletin_vue(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  if (b.statut != "brouillon") {
    web::flash(ctx, "Seul un bulletin en brouillon peut être supprimé.", "danger");
    return vers_bulletin(ctx, b.id);
  }
  auto& c = ctx.societe();
  c.commencer();
  supprimer_bulletin(c, portee(b.societe_id), b.id);
  c.valider();
  web::flash(ctx, "Bulletin supprimé.", "success");
  return vers(ctx, "liste_bulletins");
}

// The payslip of the URL read again in a transaction that holds the société's payroll lock: one
// validation or deletion at a time per société, so the status, the journal and the accounts are
// read under the lock and a payslip never gets two entries nor a journal two creations. (On
// SQLite the transaction itself holds the write lock.)
BulletinPaie bulletin_sous_verrou(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto& c = ctx.societe();
  c.commencer();
  verrous::verrouiller_jusqu_au_commit(c, "paie_validation", {b.societe_id});
  auto relu = db::charger<BulletinPaie>(c, portee(b.societe_id), b.id);
  if (!relu) web::abort(404);
  return *relu;
}

web::Reponse supprimer_bulletin_valide(web::Contexte& ctx) {
  auto& c = ctx.societe();
  auto b = bulletin_sous_verrou(ctx);
  const auto p = portee(b.societe_id);
  auto refus = [&](const std::string& m) {
    c.annuler();
    web::flash(ctx, m, "danger");
    return vers_bulletin(ctx, b.id);
  };
  if (b.statut != "valide") return refus("Cette action ne concerne que les bulletins déjà validés.");
  auto dernier = db::premier<BulletinPaie>(c, p, "salarie_id = ?", {b.salarie_id}, "periode_fin DESC, id");
  if (!dernier || dernier->id != b.id)
    return refus(
        "Seul le DERNIER bulletin de ce salarié (le plus récent, brouillon ou validé) peut être supprimé, pour ne "
        "jamais laisser de trou dans l'enchaînement des périodes. Supprimez d'abord les bulletins plus récents.");
  if (b.ecriture_id) {
    if (auto e = db::charger<Ecriture>(c, p, *b.ecriture_id)) {
      auto lignes = lignes_de_ecriture(c, p, e->id);
      for (const auto& l : lignes)
        if (l.lettrage && !l.lettrage->empty())
          return refus(
              "Impossible de supprimer : l'écriture comptable de ce bulletin est déjà lettrée (rapprochement "
              "bancaire). Délettrez-la d'abord depuis la saisie comptable, puis réessayez.");
      // An entry of a closed year, or one whose lines are pointed, stays in the books.
      auto ex = db::charger<Exercice>(c, p, e->exercice_id);
      if (ex && ex->est_cloture.value_or(false))
        return refus("Impossible de supprimer : l'écriture comptable de ce bulletin appartient à un exercice clôturé.");
      if (c.table_existe("pointages") &&
          c.scalaire<int64_t>("SELECT COUNT(*) FROM pointages WHERE ecriture_id = ?", {e->id}) > 0)
        return refus("Impossible de supprimer : l'écriture comptable de ce bulletin est pointée.");
      b.ecriture_id.reset();
      db::mettre_a_jour(c, p, b);
      supprimer_ecriture(c, p, e->id);
    }
  }
  supprimer_bulletin(c, p, b.id);
  c.valider();
  web::flash(ctx, "Bulletin validé et son écriture comptable ont été supprimés.", "success");
  return vers(ctx, "liste_bulletins");
}

// The reliefs offered on the payslip page, each with its rate shown the house way.
json catalogue_affiche(const Json& bareme) {
  json options = json::array();
  if (!bareme.is_object() || !bareme.contains("allegements_vps") || !bareme["allegements_vps"].is_array()) return options;
  for (json o : bareme["allegements_vps"]) {
    if (!o.is_object()) continue;
    o["taux_texte"] = o.contains("taux") && o["taux"].is_number() ? paie::fmt_taux(o["taux"].get<double>()) : "";
    options.push_back(o);
  }
  return options;
}

web::Reponse etablir_bulletin(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto societe = societe_ou_404(ctx, b.societe_id);
  auto& c = ctx.societe();
  const auto p = portee(b.societe_id);
  auto s = salarie_ou_404(ctx, b.societe_id, b.salarie_id);
  bool sortie_dans_periode = s.date_sortie && *s.date_sortie >= b.periode_debut && *s.date_sortie <= b.periode_fin;
  json suggestions = json::array();
  if (sortie_dans_periode)
    for (const auto& l : lignes_suggerees_sortie()) suggestions.push_back(l);
  auto [bareme, erreur] = bareme_pour_affichage(resolveur(c, p), b.periode_fin, b.applique_plafond_ss.value_or(false));
  auto dernier = db::premier<BulletinPaie>(c, p, "salarie_id = ?", {b.salarie_id}, "periode_fin DESC, id");
  bool de_sortie = s.date_sortie && *s.date_sortie == b.periode_fin;
  bool solde_nul = false;
  if (de_sortie) {
    auto solde = compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin).solde;
    solde_nul = !((solde.est_negatif() ? -solde : solde) >= *Decimal::lire("0.005"));
  }
  const std::string id = std::to_string(societe.id), bid = std::to_string(b.id);
  auto url = [&](const char* vue) { return ctx.app.url_for(std::string("paie.") + vue, {{"societe_id", id}, {"bulletin_id", bid}}); };
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"bulletin", {{"id", b.id},
                          {"salarie", salarie_json(s)},
                          {"periode", paie::date_fr(b.periode_debut) + " – " + paie::date_fr(b.periode_fin)},
                          {"modifiable", b.est_modifiable()},
                          {"statut", b.statut}}},
            {"suggestions_sortie", suggestions},
            {"a_suggestions", !suggestions.empty()},
            // Embedded in a script: escaped for that context by the template's filter.
            {"bareme_json", bareme.is_null() ? "null" : bareme.dump(-1, ' ', true)},
            {"erreur_bareme", erreur.empty() ? json(nullptr) : json(erreur)},
            {"est_dernier_bulletin", dernier && dernier->id == b.id},
            {"est_bulletin_de_sortie", de_sortie},
            {"solde_conges_nul", solde_nul},
            {"modes_paiement", MODES_PAIEMENT},
            {"catalogue_allegements", catalogue_affiche(bareme)},
            {"seuil_virement", SEUIL_VIREMENT},
            {"modes_scripturaux", MODES_SCRIPTURAUX},
            {"url_etat", url("api_etat_bulletin")},
            {"url_valider", url("valider_bulletin")},
            {"url_supprimer", url("supprimer_bulletin")},
            {"url_supprimer_valide", url("supprimer_bulletin_valide")},
            {"url_pdf", ctx.app.url_for("paie.export_bulletin", {{"societe_id", id}, {"bulletin_id", bid}, {"fmt", "pdf"}})},
            {"url_excel", ctx.app.url_for("paie.export_bulletin", {{"societe_id", id}, {"bulletin_id", bid}, {"fmt", "excel"}})},
            {"url_liste", ctx.app.url_for("paie.liste_bulletins", {{"societe_id", id}})},
            {"url_parametres", url_parametres_paie(ctx, societe.id)}};
  return page(ctx, "user/paie_bulletin.html", v, "Bulletin de paie");
}

// ------------------------------------------------------------------ editing API

web::Reponse refus_api(const std::string& message) { return web::Reponse::json({{"erreur", message}}, 400); }

// The body of an API call: a JSON object (an empty body counts as {}).
json corps_api(web::Contexte& ctx) {
  if (sans_blancs(ctx.req.corps).empty()) return json::object();
  auto j = json::parse(ctx.req.corps, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw SaisieInvalide("Le corps de la requête doit être un objet JSON.");
  return j;
}

json ligne_api(const LignePaie& l) {
  auto j = ligne_en_json(l);
  return {{"id", j["id"]}, {"libelle", j["libelle"]}, {"quantite", j["quantite"]}, {"taux_horaire", j["taux_horaire"]},
          {"montant", j["montant"]}, {"sens", j["sens"]}, {"est_conge", j["est_conge"]}, {"jours_conge", j["jours_conge"]}};
}
json allegement_api(const LignePaie& l) {
  return {{"id", l.id}, {"libelle", l.libelle}, {"montant", Decimal::depuis_montant(l.montant).en_double()}};
}
json complementaire_api(const LignePaie& l) {
  return {{"id", l.id}, {"libelle", l.libelle}, {"montant", Decimal::depuis_montant(l.montant).en_double()}, {"sens", l.sens},
          {"montant_patronal", l.montant_patronal ? json(Decimal::depuis_montant(*l.montant_patronal).en_double()) : json(nullptr)}};
}

json conges_api(const CompteurConges& k) {
  auto j = k.en_json();
  return {{"jours_reportes", j["jours_reportes"]}, {"acquis", j["jours_acquis"]}, {"pris", j["jours_pris"]}, {"solde", j["solde"]}};
}

// `sens` of a body: "gain" when absent or empty; only "gain" and "retenue" are accepted.
std::string sens_saisi(const json& corps) {
  auto v = corps.value("sens", json(nullptr));
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return "gain";
  if (v == "gain" || v == "retenue") return v.get<std::string>();
  throw SaisieInvalide("Le sens de la ligne doit être « gain » ou « retenue ».");
}

std::optional<int64_t> identifiant_ligne(const json& corps) {
  auto v = corps.value("id", json(nullptr));
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return std::nullopt;
  const std::string message = "L'identifiant de ligne est invalide.";
  std::optional<int64_t> n;
  if (v.is_number_integer()) n = v.get<int64_t>();
  else if (v.is_number_float()) {
    double x = v.get<double>();
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9e15) n = static_cast<int64_t>(x);
  } else if (v.is_string()) {
    n = entier_texte(sans_blancs(v.get<std::string>()));
  }
  if (!n || *n <= 0) throw SaisieInvalide(message);
  return n;
}

LignePaie ligne_du_bulletin_ou_404(db::Connexion& c, const db::Portee& p, const BulletinPaie& b, int64_t id) {
  auto l = db::charger<LignePaie>(c, p, id);
  if (!l || l->bulletin_id != b.id) web::abort(404);
  return *l;
}

int prochain_ordre(db::Connexion& c, const db::Portee& p, const BulletinPaie& b) {
  return static_cast<int>(lignes_du_bulletin(c, p, b.id).size()) + 1;
}

// Recomputes the payslip and stores its totals: {totaux, erreur} where a missing setting gives
// totaux null. Commits in both cases (the caller's writes stay).
json recalculer_et_valider(db::Connexion& c, const db::Portee& p, BulletinPaie& b) {
  json r;
  try {
    r["totaux"] = recalculer_bulletin(c, p, b);
    r["erreur"] = nullptr;
  } catch (const ParametragePaieIncomplet& e) {
    r["totaux"] = nullptr;
    r["erreur"] = e.what();
  }
  c.valider();
  return r;
}

// Runs a writing API view on a draft: lookup, draft guard, transaction; bad input is a 400
// refusal with nothing written.
template <class F>
web::Reponse api_brouillon(web::Contexte& ctx, F&& travail) {
  auto b = bulletin_ou_404(ctx);
  if (!b.est_modifiable()) return refus_api("Ce bulletin est validé, il n'est plus modifiable.");
  auto& c = ctx.societe();
  const auto p = portee(b.societe_id);
  try {
    auto corps = corps_api(ctx);
    c.commencer();
    auto relu = db::charger<BulletinPaie>(c, p, b.id);
    if (!relu || !relu->est_modifiable()) {
      c.annuler();
      return refus_api("Ce bulletin est validé, il n'est plus modifiable.");
    }
    return travail(c, p, *relu, corps);
  } catch (const SaisieInvalide& e) {
    c.annuler();
    return refus_api(e.what());
  } catch (const ErreurConge& e) {
    c.annuler();
    return refus_api(e.what());
  }
}

web::Reponse api_etat_bulletin(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto& c = ctx.societe();
  const auto p = portee(b.societe_id);
  auto lignes = lignes_du_bulletin(c, p, b.id);
  json libres = json::array(), allegements = json::array(), complementaires = json::array();
  for (const auto& l : lignes) {
    if (l.est_allegement.value_or(false)) allegements.push_back(allegement_api(l));
    if (l.est_complementaire.value_or(false)) complementaires.push_back(complementaire_api(l));
    if (!l.est_allegement.value_or(false) && !l.est_complementaire.value_or(false)) libres.push_back(ligne_api(l));
  }
  json totaux = nullptr, erreur = nullptr;
  try {
    if (b.est_modifiable()) {
      c.commencer();
      totaux = recalculer_bulletin(c, p, b);
      c.valider();
    } else {
      // A validated payslip is shown, never rewritten.
      auto copie = b;
      totaux = calculer_bulletin(copie, lignes, resolveur(c, p));
    }
  } catch (const ParametragePaieIncomplet& e) {
    c.annuler();
    erreur = e.what();
  }
  auto conges = compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin);
  json r = {{"lignes", libres},
            {"allegements", allegements},
            {"complementaires", complementaires},
            {"totaux", totaux},
            {"erreur", erreur},
            {"modifiable", b.est_modifiable()},
            {"applique_plafond_ss", b.applique_plafond_ss.value_or(false)},
            {"abattement_irpp", Decimal::depuis_montant(b.abattement_irpp.value_or(Montant{})).en_double()},
            {"divers_a_payer", Decimal::depuis_montant(b.divers_a_payer.value_or(Montant{})).en_double()},
            {"divers_libelle", b.divers_libelle.value_or("")},
            {"mode_paiement", b.mode_paiement.value_or("")},
            {"date_paiement", b.date_paiement ? db::date_vers_texte(*b.date_paiement) : ""},
            {"recap_mensuel", totaux.is_null() ? json(nullptr) : totaux["recap"]},
            {"conges", conges_api(conges)}};
  auto rep = web::Reponse::json(r);
  rep.entetes.fixer("Cache-Control", "no-store");
  return rep;
}

std::string texte_2(const Decimal& v) { return v.arrondi(2, Arrondi::demi_haut).texte(); }

web::Reponse api_upsert_ligne(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto id = identifiant_ligne(corps);
    auto q = nombre_saisi(corps.value("quantite", json(nullptr)), quantite_signee(), "Quantité");
    auto t = nombre_saisi(corps.value("taux_horaire", json(nullptr)), nombres::montant(), "Taux");
    auto m = nombre_saisi(corps.value("montant", json(nullptr)), nombres::montant(true), "Montant");
    auto sens = sens_saisi(corps);
    auto libelle_v = corps.value("libelle", json(""));
    if (!libelle_v.is_string()) throw SaisieInvalide("Le libellé de la ligne doit être un texte.");
    if (q && t && !q->est_zero() && !t->est_zero())
      m = montant_calcule(*q * *t, "Montant");
    else if (q && !q->est_zero() && m && !m->est_zero() && (!t || t->est_zero()))
      t = montant_calcule(*m / *q, "Taux");
    LignePaie l;
    if (id) l = ligne_du_bulletin_ou_404(c, p, b, *id);
    else {
      l.bulletin_id = b.id;
      l.ordre = prochain_ordre(c, p, b);
    }
    auto libelle = sans_blancs(libelle_v.get<std::string>());
    l.libelle = libelle.empty() ? "Ligne" : libelle.substr(0, 300);
    l.quantite = q ? std::optional(texte_2(*q)) : std::nullopt;
    l.taux_horaire = t ? std::optional(t->en_montant()) : std::nullopt;
    l.montant = m ? m->en_montant() : Montant{};
    l.sens = sens;
    if (id) db::mettre_a_jour(c, p, l);
    else db::inserer(c, p, l);
    auto r = recalculer_et_valider(c, p, b);
    auto echo = ligne_en_json(l);
    r["id"] = l.id;
    r["ligne"] = {{"quantite", echo["quantite"]}, {"taux_horaire", echo["taux_horaire"]}, {"montant", echo["montant"]}};
    return web::Reponse::json(r);
  });
}

web::Reponse api_upsert_complementaire(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto id = identifiant_ligne(corps);
    auto m = nombre_saisi(corps.value("montant", json(nullptr)), nombres::montant(true), "Montant");
    auto mp = nombre_saisi(corps.value("montant_patronal", json(nullptr)), nombres::montant(true), "Part patronale");
    auto sens = sens_saisi(corps);
    auto libelle_v = corps.value("libelle", json(""));
    if (!libelle_v.is_string()) throw SaisieInvalide("Le libellé de la ligne doit être un texte.");
    LignePaie l;
    if (id) {
      l = ligne_du_bulletin_ou_404(c, p, b, *id);
      if (!l.est_complementaire.value_or(false)) web::abort(404);
    } else {
      l.bulletin_id = b.id;
      l.est_complementaire = true;
      l.ordre = prochain_ordre(c, p, b);
    }
    auto libelle = sans_blancs(libelle_v.get<std::string>());
    l.libelle = libelle.empty() ? "Ligne complémentaire" : libelle.substr(0, 300);
    l.montant = m ? m->en_montant() : Montant{};
    l.sens = sens;
    l.montant_patronal = mp ? std::optional(mp->en_montant()) : std::nullopt;
    if (id) db::mettre_a_jour(c, p, l);
    else db::inserer(c, p, l);
    auto r = recalculer_et_valider(c, p, b);
    r["id"] = l.id;
    r["ligne"] = complementaire_api(l);
    return web::Reponse::json(r);
  });
}

bool vrai(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

web::Reponse api_toggle_plafond(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    b.applique_plafond_ss = vrai(corps.value("applique", json(nullptr)));
    try {
      auto totaux = recalculer_bulletin(c, p, b);
      c.valider();
      return web::Reponse::json({{"totaux", totaux}, {"erreur", nullptr}});
    } catch (const ParametragePaieIncomplet& e) {
      c.annuler();
      return web::Reponse::json({{"totaux", nullptr}, {"erreur", e.what()}});
    }
  });
}

web::Reponse api_supprimer_ligne(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json&) {
    auto l = ligne_du_bulletin_ou_404(c, p, b, *ctx.arg_entier("ligne_id"));
    if (l.est_conge.value_or(false))
      supprimer_groupe_conge(c, p, l);
    else
      db::supprimer<LignePaie>(c, p, l.id);
    auto r = recalculer_et_valider(c, p, b);
    return web::Reponse::json({{"totaux", r["totaux"]}});
  });
}

web::Reponse api_maj_pied(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto a = nombre_saisi(corps.value("abattement_irpp", json(nullptr)), nombres::montant(), "Abattement IRPP");
    b.abattement_irpp = a ? a->en_montant() : Montant{};
    auto mode = corps.value("mode_paiement", json(nullptr));
    if (!mode.is_null() && !mode.is_string()) throw SaisieInvalide("Le mode de paiement doit être un texte.");
    std::string m = mode.is_string() ? sans_blancs(mode.get<std::string>()) : "";
    // Cut to 50 characters, never inside a UTF-8 sequence.
    std::size_t n = 0, i = 0;
    for (; i < m.size() && n < 50; ++i)
      if ((static_cast<unsigned char>(m[i]) & 0xC0) != 0x80) ++n;
    while (i < m.size() && (static_cast<unsigned char>(m[i]) & 0xC0) == 0x80) ++i;
    if (n == 50) m = m.substr(0, i);
    b.mode_paiement = m.empty() ? std::nullopt : std::optional(m);
    auto dp = corps.value("date_paiement", json(nullptr));
    if (!dp.is_null() && !dp.is_string()) throw SaisieInvalide("La date « Date de paiement » est invalide (format attendu AAAA-MM-JJ).");
    b.date_paiement = dp.is_string() ? date_saisie(dp.get<std::string>(), "Date de paiement") : std::nullopt;
    db::mettre_a_jour(c, p, b);
    return web::Reponse::json(recalculer_et_valider(c, p, b));
  });
}

// A surcharge written as "%g" writes it: 12, 12.5, 33.3333.
std::string pourcentage(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", v);
  return t;
}

web::Reponse api_ajouter_allegement(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto code = corps.value("code", json(nullptr));
    auto r = resolveur(c, p);
    auto catalogue = parametre(r, "allegements_vps", b.periode_fin, false);
    const json* option = nullptr;
    if (catalogue && catalogue->is_object() && catalogue->contains("options") && (*catalogue)["options"].is_array())
      for (const auto& o : (*catalogue)["options"])
        if (o.is_object() && o.contains("code") && o["code"] == code) {
          option = &o;
          break;
        }
    if (!option) {
      c.annuler();
      return refus_api("Allégement introuvable dans le catalogue configuré.");
    }
    double vps_brut = 0;
    try {
      auto copie = b;
      vps_brut = calculer_bulletin(copie, lignes_du_bulletin(c, p, b.id), r)["risques_pro_brut"].get<double>();
    } catch (const ParametragePaieIncomplet& e) {
      c.annuler();
      return refus_api(e.what());
    }
    double taux = option->contains("taux") && (*option)["taux"].is_number() ? (*option)["taux"].get<double>() : 0.0;
    // Priced on the levy before any relief, in double, ties to the even franc.
    double montant = std::nearbyint(vps_brut * taux / 100);
    if (!(montant > 0)) {
      c.annuler();
      return refus_api("Le VPS avant allégement est nul : rien à exonérer.");
    }
    LignePaie l;
    l.bulletin_id = b.id;
    l.libelle = "Allégement VPS — " + option->value("libelle", std::string());
    l.montant = Montant::depuis_centimes(static_cast<int64_t>(montant) * 100);
    l.sens = "retenue";
    l.est_allegement = true;
    l.ordre = prochain_ordre(c, p, b);
    db::inserer(c, p, l);
    auto rep = recalculer_et_valider(c, p, b);
    if (!rep["totaux"].is_null()) rep["ligne_ajoutee"] = allegement_api(l);
    return web::Reponse::json(rep);
  });
}

const std::vector<std::pair<std::string, std::string>>& CATEGORIES_HS() {
  static const std::vector<std::pair<std::string, std::string>> c{
      {"jour_1", "HS jour — 1ère tranche (41e à 48e heure hebdomadaire)"},
      {"jour_2", "HS jour — au-delà de la 48e heure hebdomadaire"},
      {"dimanche_ferie", "HS dimanche / jour férié"},
      {"nuit", "HS nuit"},
      {"nuit_dimanche_ferie", "HS nuit dimanche / jour férié"}};
  return c;
}

web::Reponse api_ajouter_heures_supp(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto s = db::charger<Salarie>(c, p, b.salarie_id);
    if (!s || !s->taux_horaire || *s->taux_horaire == Montant{}) {
      c.annuler();
      return refus_api("Le taux horaire du salarié doit être renseigné avant de pouvoir chiffrer des heures supplémentaires.");
    }
    auto bareme = parametre(resolveur(c, p), "heures_supplementaires", b.periode_fin, false);
    if (!bareme) {
      c.annuler();
      return refus_api("Aucun barème d'heures supplémentaires configuré (Paie > Paramètres > Heures supplémentaires).");
    }
    json majorations = bareme->is_object() && bareme->contains("majorations") ? (*bareme)["majorations"] : json::object();
    double R = static_cast<double>(s->taux_horaire->centimes()) / 100.0;
    int n = prochain_ordre(c, p, b) - 1;
    json ajoutees = json::array();
    std::vector<LignePaie> lignes;
    for (const auto& [cle, libelle] : CATEGORIES_HS()) {
      auto v = corps.value(cle, json(nullptr));
      if (!vrai(v)) continue;
      // Hours of 0 or less are skipped, as an empty category.
      auto h = nombre_saisi(v, heures_signees(), libelle);
      if (!h || !(*h > Decimal())) continue;
      double H = h->en_double();
      double S = majorations.is_object() && majorations.contains(cle) && majorations[cle].is_number()
                     ? majorations[cle].get<double>()
                     : 0.0;
      double T = R * (1 + S / 100);
      double montant = std::nearbyint(H * T);
      montant_calcule(d(json(montant)), libelle);
      LignePaie l;
      l.bulletin_id = b.id;
      l.libelle = libelle + " (" + pourcentage(S) + "%)";
      l.quantite = texte_2(*h);
      l.taux_horaire = d(json(T)).en_montant();
      l.montant = Montant::depuis_centimes(static_cast<int64_t>(montant) * 100);
      l.sens = "gain";
      l.est_heure_supp = true;
      l.ordre = n + 1 + static_cast<int>(lignes.size());
      lignes.push_back(l);
    }
    if (lignes.empty()) {
      c.annuler();
      return refus_api("Aucune heure supplémentaire renseignée.");
    }
    for (auto& l : lignes) {
      db::inserer(c, p, l);
      ajoutees.push_back({{"id", l.id}, {"libelle", l.libelle}, {"quantite", d(l.quantite).en_double()},
                          {"taux_horaire", Decimal::depuis_montant(*l.taux_horaire).en_double()},
                          {"montant", Decimal::depuis_montant(l.montant).en_double()}, {"sens", "gain"}});
    }
    auto rep = recalculer_et_valider(c, p, b);
    if (!rep["totaux"].is_null()) rep["lignes_ajoutees"] = ajoutees;
    return web::Reponse::json(rep);
  });
}

web::Reponse api_ajouter_conge(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json& corps) {
    auto jours = nombre_saisi(corps.value("jours", json(nullptr)), jours_format(false), "Jours de congé");
    if (!jours) throw SaisieInvalide("Jours de congé : indiquez un nombre de jours (exemple : 2,5).");
    auto [pris, indemnite] = ajouter_conge(c, p, b, json(jours->texte()));
    auto rep = recalculer_et_valider(c, p, b);
    rep["lignes_ajoutees"] = json::array({ligne_api(pris), ligne_api(indemnite)});
    rep["conges"] = conges_api(compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin));
    return web::Reponse::json(rep);
  });
}

web::Reponse api_solder_conges(web::Contexte& ctx) {
  return api_brouillon(ctx, [&](db::Connexion& c, const db::Portee& p, BulletinPaie& b, const json&) {
    auto s = db::charger<Salarie>(c, p, b.salarie_id);
    if (!s || !s->date_sortie || *s->date_sortie != b.periode_fin) {
      c.annuler();
      return refus_api(
          "Le règlement du solde de congés n'est proposé que sur le bulletin dont la période se termine exactement à la "
          "date de sortie du salarié.");
    }
    auto l = solder_conges_sortie(c, p, b);
    if (!l) {
      c.annuler();
      return refus_api("Le solde de congés est déjà à zéro : rien à régler.");
    }
    auto rep = recalculer_et_valider(c, p, b);
    if (!rep["totaux"].is_null()) rep["ligne_ajoutee"] = ligne_api(*l);
    rep["conges"] = conges_api(compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin));
    return web::Reponse::json(rep);
  });
}

// ------------------------------------------------------------------ validation

web::Reponse valider_bulletin(web::Contexte& ctx) {
  auto& c = ctx.societe();
  auto b = bulletin_sous_verrou(ctx);
  const auto p = portee(b.societe_id);
  auto refus = [&](const std::string& m, const std::string& cat) {
    c.annuler();
    web::flash(ctx, m, cat);
    return vers_bulletin(ctx, b.id);
  };
  if (!b.est_modifiable()) return refus("Ce bulletin est déjà validé.", "warning");
  auto ex = exercice_ouvert_pour_date(c, b.societe_id, b.periode_fin);
  if (!ex.exercice)
    return refus("Impossible de générer l'écriture comptable pour la période du bulletin (" + paie::date_fr(b.periode_fin) +
                     ") : " + ex.erreur.value_or("") + ".",
                 "danger");
  auto date_ok = verifier_date_saisie_autorisee(c, b.societe_id, b.periode_fin);
  if (!date_ok.ok) return refus("Impossible de générer l'écriture comptable : " + date_ok.message, "danger");
  auto s = db::charger<Salarie>(c, p, b.salarie_id);
  if (!s) web::abort(404);
  try {
    Ecriture e;
    auto r = generer_ecriture_paie(c, p, b, *s, ex.exercice->id, ctx.current_user->id, e);
    if (!r.ok) return refus(r.message, "danger");
  } catch (const ParametragePaieIncomplet& e) {
    return refus(e.what(), "danger");
  }
  b.statut = "valide";
  b.date_validation = maintenant_utc();
  db::mettre_a_jour(c, p, b);
  c.valider();
  web::flash(ctx, "Bulletin validé : écriture comptable générée dans le journal PAI.", "success");
  if (virement_recommande(b.mode_paiement, b.net_paye))
    web::flash(ctx,
               "Attention : net à payer de " + fmt_paie(Decimal::depuis_montant(*b.net_paye).en_double()) +
                   " FCFA réglé en « " + b.mode_paiement.value_or("") +
                   " ». Le paiement par virement ou chèque est recommandé à partir de " +
                   fmt_paie(static_cast<double>(SEUIL_VIREMENT)) + " FCFA.",
               "warning");
  return vers_bulletin(ctx, b.id);
}

// ------------------------------------------------------------------ reports

// The period of a report (query `periode_debut`, `periode_fin`, both required); SaisieInvalide
// naming the field otherwise.
std::pair<year_month_day, year_month_day> periode_demandee(web::Contexte& ctx) {
  auto debut = date_saisie(ctx.req.args.valeur("periode_debut", ""), "periode_debut");
  auto fin = date_saisie(ctx.req.args.valeur("periode_fin", ""), "periode_fin");
  if (!debut) throw SaisieInvalide("La date « periode_debut » est obligatoire.");
  if (!fin) throw SaisieInvalide("La date « periode_fin » est obligatoire.");
  return {*debut, *fin};
}

std::string compacte(year_month_day d) {
  char t[16];
  std::snprintf(t, sizeof t, "%04d%02u%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return t;
}

const std::string TYPE_PDF = "application/pdf";
const std::string TYPE_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The société's logo as a file the PDF engine can read: the file itself on the desktop, a
// temporary copy of the cabinet's stored logo on-line, removed with this holder.
class LogoPdf {
 public:
  LogoPdf(web::Contexte& ctx, const Societe& societe) {
    const auto& nom = societe.logo_path;
    if (!nom || nom->empty() || nom->find_first_of("/\\") != std::string::npos || *nom == "." || *nom == "..") return;
    if (app_de(ctx).en_ligne) {
      local_ = storage_app::chemin_local_temporaire(ctx, storage_app::chemin_logo_en_ligne(*nom));
      if (local_.chemin_local && std::filesystem::is_regular_file(*local_.chemin_local)) chemin_ = local_.chemin_local;
      return;
    }
    auto racine = app_de(ctx).config["LOCAL_DATA_DIR"].get<std::string>() + "/uploads/logos";
    auto chemin = chemin_dans(racine, *nom);
    if (chemin && std::filesystem::is_regular_file(*chemin)) chemin_ = *chemin;
  }
  ~LogoPdf() {
    std::error_code ec;
    if (local_.dossier_a_nettoyer) std::filesystem::remove_all(*local_.dossier_a_nettoyer, ec);
  }
  LogoPdf(const LogoPdf&) = delete;
  LogoPdf& operator=(const LogoPdf&) = delete;
  const std::optional<std::string>& chemin() const { return chemin_; }

 private:
  storage::CheminLocal local_;
  std::optional<std::string> chemin_;
};

web::Reponse page_etats(web::Contexte& ctx, const std::string& erreur_parametres);

// A payroll report over the period of the query: `produire` builds the download from the société
// and the period. A period that cannot be read is flashed (danger) on the reports page, a scale
// missing for a payslip is shown there next to the link to the settings; no file is sent.
web::Reponse rapport_periode(
    web::Contexte& ctx,
    const std::function<web::Reponse(const Societe&, year_month_day, year_month_day)>& produire) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  try {
    auto [debut, fin] = periode_demandee(ctx);
    return produire(societe, debut, fin);
  } catch (const SaisieInvalide& e) {
    web::flash(ctx, e.what(), "danger");
  } catch (const ParametragePaieIncomplet& e) {
    return page_etats(ctx, e.what());
  }
  return vers(ctx, "etats");
}

std::string nom_periode(const std::string& prefixe, year_month_day debut, year_month_day fin, bool pdf) {
  return prefixe + compacte(debut) + "_" + compacte(fin) + (pdf ? ".pdf" : ".xlsx");
}

// The reports page; `erreur_parametres`, when not empty, is shown with the link to the settings.
web::Reponse page_etats(web::Contexte& ctx, const std::string& erreur_parametres) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  json salaries = json::array();
  for (const auto& s : db::lister<Salarie>(c, p, {}, {}, "nom"))
    salaries.push_back({{"id", s.id}, {"nom_complet", s.nom_complet()}});
  std::set<int, std::greater<>> annees;
  for (const auto& l : c.lignes("SELECT DISTINCT periode_fin FROM bulletins_paie WHERE societe_id = ?", {societe.id}))
    annees.insert(static_cast<int>(l.get<year_month_day>(0).year()));
  auto aujourdhui = year_month_day(floor<days>(system_clock::now()));
  int annee = static_cast<int>(aujourdhui.year());
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"salaries", salaries},
            {"annee_courante", annee},
            {"annees_avec_bulletins", json(std::vector<int>(annees.begin(), annees.end()))},
            {"debut_defaut", db::date_vers_texte(aujourdhui.year() / aujourdhui.month() / 1)},
            {"fin_defaut", db::date_vers_texte(fin_de_mois(aujourdhui))},
            {"erreur_parametres", erreur_parametres.empty() ? json(nullptr) : json(erreur_parametres)},
            {"url_parametres", url_parametres_paie(ctx, societe.id)}};
  for (const char* vue : {"bulletins", "journal", "cotisations", "ecritures", "conges"})
    v[std::string("url_") + vue] = ctx.app.url_for(std::string("paie.etats_") + vue, {{"societe_id", std::to_string(societe.id)}});
  return page(ctx, "user/paie_etats.html", v, "États de paie");
}

web::Reponse etats(web::Contexte& ctx) { return page_etats(ctx, ""); }

web::Reponse etats_bulletins(web::Contexte& ctx) {
  return rapport_periode(ctx, [&](const Societe& societe, year_month_day debut, year_month_day fin) {
    auto& c = ctx.societe();
    const auto p = portee(societe.id);
    auto par_salarie = bulletins_valides_par_salarie(c, p, debut, fin);
    auto un = entier_texte(sans_blancs(ctx.req.args.valeur("salarie_id", "")));
    if (un && *un != 0)
      std::erase_if(par_salarie, [&](const auto& x) { return x.first.id != *un; });
    if (ctx.req.args.valeur("fmt", "pdf") == "excel")
      return exports::telechargement(excel_bulletins_periode(c, p, par_salarie, &societe),
                                     nom_periode("bulletins_paie_", debut, fin, false), TYPE_XLSX);
    const LogoPdf logo(ctx, societe);
    return exports::telechargement(
        pdf_bulletins_periode(c, p, par_salarie, debut, fin, societe, logo.chemin()),
        nom_periode("bulletins_paie_", debut, fin, true), TYPE_PDF);
  });
}

web::Reponse etats_cotisations(web::Contexte& ctx) {
  return rapport_periode(ctx, [&](const Societe& societe, year_month_day debut, year_month_day fin) {
    auto& c = ctx.societe();
    const auto p = portee(societe.id);
    auto dc = detail_cotisations(c, p, bulletins_valides_par_salarie(c, p, debut, fin));
    if (ctx.req.args.valeur("fmt", "pdf") == "excel")
      return exports::telechargement(excel_detail_cotisations(dc, &societe),
                                     nom_periode("detail_cotisations_", debut, fin, false), TYPE_XLSX);
    return exports::telechargement(pdf_detail_cotisations(dc, debut, fin, societe),
                                   nom_periode("detail_cotisations_", debut, fin, true), TYPE_PDF);
  });
}

web::Reponse etats_ecritures(web::Contexte& ctx) {
  return rapport_periode(ctx, [&](const Societe& societe, year_month_day debut, year_month_day fin) {
    auto ecritures = ecritures_paie(ctx.societe(), portee(societe.id), debut, fin);
    if (ctx.req.args.valeur("fmt", "pdf") == "excel")
      return exports::telechargement(excel_ecritures_paie(ecritures, societe),
                                     nom_periode("ecritures_paie_", debut, fin, false), TYPE_XLSX);
    return exports::telechargement(pdf_ecritures_paie(ecritures, debut, fin, societe),
                                   nom_periode("ecritures_paie_", debut, fin, true), TYPE_PDF);
  });
}

web::Reponse export_bulletin(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto societe = societe_ou_404(ctx, sid(ctx));
  const std::string format = ctx.view_args["fmt"];
  if (format != "pdf" && format != "excel") web::abort(400);
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  auto s = salarie_ou_404(ctx, societe.id, b.salarie_id);
  std::string base = "bulletin_" + s.nom + "_" + compacte(b.periode_fin).substr(0, 6);
  try {
    if (format == "excel")
      return exports::telechargement(excel_bulletin(c, p, b, s, societe), base + ".xlsx", TYPE_XLSX);
    const LogoPdf logo(ctx, societe);
    return exports::telechargement(pdf_bulletin_unique(c, p, b, s, societe, logo.chemin()),
                                   base + ".pdf", TYPE_PDF);
  } catch (const ParametragePaieIncomplet& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_bulletin(ctx, b.id);
  }
}

web::Reponse etats_journal(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  year_month_day debut, fin;
  try {
    std::tie(debut, fin) = periode_demandee(ctx);
  } catch (const SaisieInvalide& e) {
    web::flash(ctx, e.what(), "danger");
    return vers(ctx, "etats");
  }
  auto par_salarie = bulletins_valides_par_salarie(ctx.societe(), portee(societe.id), debut, fin);
  auto format = ctx.req.args.valeur("fmt", "html");
  if (format == "excel")
    return exports::telechargement(excel_journal_paie(par_salarie, &societe), nom_periode("journal_paie_", debut, fin, false),
                                   TYPE_XLSX);
  if (format == "pdf")
    return exports::telechargement(pdf_journal_paie(par_salarie, debut, fin, societe),
                                   nom_periode("journal_paie_", debut, fin, true), TYPE_PDF);
  json lignes = json::array();
  for (const auto& l : lignes_journal_paie(par_salarie)) {
    bool bulletin = l.genre == LigneJournal::Genre::bulletin;
    lignes.push_back({{"libelle", bulletin ? l.matricule + " " + l.nom : l.nom},
                      {"periode", l.periode},
                      {"heures", fmt_quantite(l.heures)},
                      {"brut", fmt_paie(l.brut.en_double())},
                      {"cnss", fmt_paie(l.cnss.en_double())},
                      {"net_imposable", bulletin ? fmt_paie(l.net_imposable.en_double()) : ""},
                      {"its", fmt_paie(l.its.en_double())},
                      {"ajustements", bulletin ? fmt_paie(l.ajustements.en_double()) : ""},
                      {"net", fmt_paie(l.net.en_double())},
                      {"total", !bulletin}});
  }
  const std::string id = std::to_string(societe.id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"periode_debut", paie::date_fr(debut)},
            {"periode_fin", paie::date_fr(fin)},
            {"lignes", lignes},
            {"aucun", par_salarie.empty()},
            {"url_excel", ctx.app.url_for("paie.etats_journal", {{"societe_id", id},
                                                                 {"periode_debut", db::date_vers_texte(debut)},
                                                                 {"periode_fin", db::date_vers_texte(fin)},
                                                                 {"fmt", "excel"}})}};
  return page(ctx, "user/paie_journal.html", v, "Journal de paie");
}

web::Reponse etats_conges(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  auto lu = entier_texte(sans_blancs(ctx.req.args.valeur("annee", "")));
  int annee = lu && *lu > 0 && *lu < 10000
                  ? static_cast<int>(*lu)
                  : static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
  json compteurs = json::array();
  for (const auto& s : db::lister<Salarie>(c, p, {}, {}, "nom")) {
    auto tous = bulletins_du_salarie(c, p, s.id);
    bool dans_l_annee = std::any_of(tous.begin(), tous.end(), [&](const BulletinEtLignes& x) {
      return static_cast<int>(x.bulletin.periode_fin.year()) == annee;
    });
    if (!dans_l_annee) continue;
    auto k = calculer_compteur_conge(&s, tous, annee);
    compteurs.push_back({{"nom_complet", s.nom_complet()},
                         {"matricule", s.matricule.value_or("")},
                         {"jours_reportes", fmt_quantite(k.jours_reportes)},
                         {"jours_acquis", fmt_quantite(k.jours_acquis)},
                         {"jours_pris", fmt_quantite(k.jours_pris)},
                         {"solde", fmt_quantite(k.solde)}});
  }
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"annee", annee},
            {"compteurs", compteurs},
            {"aucun", compteurs.empty()}};
  return page(ctx, "user/paie_conges.html", v, "Congés payés");
}

// ------------------------------------------------------------------ CNSS annex

// A month and a year of the query, each none when absent, 0 or not a whole number; a month
// outside 1–12 counts as absent.
std::pair<std::optional<int>, std::optional<int>> mois_annee_demandes(web::Contexte& ctx) {
  auto lire = [&](const char* cle) -> std::optional<int> {
    auto v = entier_texte(sans_blancs(ctx.req.args.valeur(cle, "")));
    if (!v || *v <= 0 || *v > 9999) return std::nullopt;
    return static_cast<int>(*v);
  };
  auto mois = lire("mois");
  if (mois && *mois > 12) mois.reset();
  return {mois, lire("annee")};
}

std::string arrondi_affichage(double v) { return fmt_paie(v); }

// A hand-entered field of the CNSS annex: its column's label and, for the numbers, what it holds
// (the period of a back-pay is free text).
struct ChampAnnexe {
  std::string libelle;
  std::optional<nombres::Format> format;
  bool entier = false;  // days are whole: « 2,5 » is refused, never rounded
};
const ChampAnnexe& champ_annexe(const std::string& champ) {
  static const std::map<std::string, ChampAnnexe> champs{
      {"jours_ouvrables", {"Jours ouvrables", nombres::Format{2, Decimal(0), Decimal(31), "nombre de jours", "12"}, true}},
      {"jours_assimiles", {"Jours assimilés", nombres::Format{2, Decimal(0), Decimal(31), "nombre de jours", "12"}, true}},
      {"rappel_salaires", {"Rappel de salaires", nombres::montant()}},
      {"periode_rappel", {"Période du rappel", std::nullopt}},
      {"idr", {"IDR", nombres::montant()}},
      {"indemnite_licenciement", {"Indemnité de licenciement", nombres::montant()}},
      {"autres_primes", {"Autres primes", nombres::montant()}},
      {"avantages_nature", {"Avantages en nature", nombres::montant()}},
      {"cotisation_maladie", {"Cotisation maladie", nombres::montant()}}};
  return champs.at(champ);
}

// A stored number of the annex shown the house way in its field; other texts as stored.
std::string valeur_annexe_affichee(const std::string& champ, const std::string& valeur) {
  auto v = champ_annexe(champ).format ? Decimal::lire(valeur) : std::nullopt;
  return v ? nombres::fmt_nombre(*v, 2) : valeur;
}

web::Reponse edi_cnss(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto [mois, annee] = mois_annee_demandes(ctx);
  auto aujourdhui = year_month_day(floor<days>(system_clock::now()));
  const std::string id = std::to_string(societe.id);
  json mois_liste = json::array();
  for (std::size_t i = 0; i < MOIS_EDI_CNSS.size(); ++i)
    mois_liste.push_back({{"numero", i + 1}, {"nom", MOIS_EDI_CNSS[i]},
                          {"choisi", static_cast<int>(i + 1) == mois.value_or(static_cast<int>(static_cast<unsigned>(aujourdhui.month())))}});
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"mois_liste", mois_liste},
            {"mois", mois.value_or(static_cast<int>(static_cast<unsigned>(aujourdhui.month())))},
            {"annee", annee.value_or(static_cast<int>(aujourdhui.year()))},
            {"calcule", mois && annee},
            {"url_api", ctx.app.url_for("paie.api_edi_cnss_ligne_valeur", {{"societe_id", id}})},
            {"url_page", ctx.app.url_for("paie.edi_cnss", {{"societe_id", id}})},
            {"url_export", ctx.app.url_for("paie.edi_cnss_export", {{"societe_id", id}})}};
  if (mois && annee) {
    auto donnees = preparer_donnees_edi_cnss(ctx.societe(), portee(societe.id), *mois, *annee);
    json lignes = json::array();
    for (const auto& l : donnees.lignes) {
      json champs = json::array();
      for (const auto& [k, val] : l.saisie)
        champs.push_back({{"champ", k}, {"libelle", champ_annexe(k).libelle}, {"valeur", valeur_annexe_affichee(k, val)}});
      lignes.push_back({{"bulletin_id", l.bulletin.id},
                        {"nom_complet", l.salarie.nom_complet()},
                        {"n_cnss", l.salarie.n_cnss.value_or("")},
                        {"categorie_cnss", l.categorie_cnss.value_or("")},
                        {"periode", paie::date_fr(l.bulletin.periode_debut) + " – " + paie::date_fr(l.bulletin.periode_fin)},
                        {"remuneration", arrondi_affichage(l.remuneration)},
                        {"total", arrondi_affichage(l.total)},
                        {"its", arrondi_affichage(l.its)},
                        {"prestations_familiales", arrondi_affichage(l.prestations_familiales)},
                        {"risques_pro", arrondi_affichage(l.risques_pro)},
                        {"vieillesse_patronale", arrondi_affichage(l.vieillesse_patronale)},
                        {"vieillesse_ouvriere", arrondi_affichage(l.vieillesse_ouvriere)},
                        {"total_cnss", arrondi_affichage(l.total_cnss)},
                        {"saisie", champs}});
    }
    v["lignes"] = lignes;
    v["alertes"] = donnees.alertes;
    v["aucune_ligne"] = lignes.empty();
  }
  return page(ctx, "user/paie_edi_cnss.html", v, "Annexe CNSS");
}

web::Reponse api_edi_cnss_ligne_valeur(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto corps = json::parse(ctx.req.corps, nullptr, false);
  if (corps.is_discarded() || !corps.is_object()) corps = json::object();
  auto refus = [](const std::string& m, int statut) { return web::Reponse::json({{"success", false}, {"error", m}}, statut); };
  const auto& champs = CHAMPS_CNSS();
  std::string champ = corps.contains("champ") && corps["champ"].is_string() ? corps["champ"].get<std::string>() : "";
  if (std::find(champs.begin(), champs.end(), champ) == champs.end()) return refus("Champ inconnu", 400);
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  std::optional<int64_t> bulletin_id;
  if (corps.contains("bulletin_id") && corps["bulletin_id"].is_number_integer()) bulletin_id = corps["bulletin_id"].get<int64_t>();
  else if (corps.contains("bulletin_id") && corps["bulletin_id"].is_string())
    bulletin_id = entier_texte(sans_blancs(corps["bulletin_id"].get<std::string>()));
  if (!bulletin_id || !db::charger<BulletinPaie>(c, p, *bulletin_id)) return refus("Bulletin introuvable", 404);
  std::string valeur;
  const json& v = corps.contains("valeur") ? corps["valeur"] : json(nullptr);
  const auto& annexe = champ_annexe(champ);
  if (annexe.format) {
    // Numbers are stored as read, with a point, so the annex adds them up as the user typed them;
    // the number 0 erases the field like an empty one.
    if (!(v.is_number() && v == json(0))) {
      auto lu = nombres::lire_json(v, *annexe.format, annexe.libelle);
      if (!lu.erreur.empty()) return refus(lu.erreur, 400);
      if (lu.valeur && annexe.entier) {
        if (!(*lu.valeur - lu.valeur->arrondi(0, Arrondi::demi_haut)).est_zero())
          return refus(annexe.libelle + " : nombre de jours entier attendu (exemple : 12).", 400);
        lu.valeur = lu.valeur->arrondi(0, Arrondi::demi_haut);
      }
      if (lu.valeur) valeur = lu.valeur->texte();
    }
  } else if (v.is_string()) {
    valeur = sans_blancs(v.get<std::string>());
  } else if (!v.is_null()) {
    return refus(annexe.libelle + " : texte attendu.", 400);
  }
  try {
    auto existant = db::premier<CnssLigneValeur>(c, p, "bulletin_id = ? AND champ = ?", {*bulletin_id, champ});
    if (!valeur.empty()) {
      CnssLigneValeur l = existant.value_or(CnssLigneValeur{});
      l.bulletin_id = *bulletin_id;
      l.champ = champ;
      l.valeur = valeur;
      l.updated_at = maintenant_utc();
      if (existant) db::mettre_a_jour(c, p, l);
      else db::inserer(c, p, l);
    } else if (existant) {
      db::supprimer(c, p, *existant);
    }
    c.valider();
  } catch (const db::ErreurBase&) {
    c.annuler();
    return refus("L'enregistrement de la valeur a échoué.", 500);
  }
  return web::Reponse::json({{"success", true}});
}

web::Reponse edi_cnss_export(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto [mois, annee] = mois_annee_demandes(ctx);
  if (!mois || !annee) {
    web::flash(ctx, "Choisissez un mois et une année avant de générer le fichier.", "warning");
    return vers(ctx, "edi_cnss");
  }
  auto donnees = preparer_donnees_edi_cnss(ctx.societe(), portee(societe.id), *mois, *annee);
  auto& config = app_de(ctx).config;
  std::string modele = config.contains("EDI_CNSS_MODELE") ? config["EDI_CNSS_MODELE"].get<std::string>()
                                                          : basedir() + "/static/data/edi-annexe-DGI-CNSS.xlsm";
  try {
    return exports::telechargement(exporter_edi_cnss(societe, *mois, *annee, donnees.lignes, modele),
                                   "EDI_CNSS_" + MOIS_EDI_CNSS[static_cast<std::size_t>(*mois - 1)] + "_" +
                                       std::to_string(*annee) + ".xlsm",
                                   "application/vnd.ms-excel.sheet.macroEnabled.12");
  } catch (const ErreurEdiCnss& e) {
    web::flash(ctx, e.what(), "danger");
    return vers(ctx, "edi_cnss", {{"mois", std::to_string(*mois)}, {"annee", std::to_string(*annee)}});
  }
}

// ------------------------------------------------------------------ logo

web::Reponse logo(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  if (!societe.logo_path || societe.logo_path->empty()) web::abort(404);
  auto contenu = storage_app::lire_logo_societe(ctx, *societe.logo_path);
  if (!contenu) web::abort(404);
  web::Reponse r;
  r.corps = std::move(*contenu);
  r.type_contenu = web::type_mime(*societe.logo_path);
  r.passage_direct = true;
  return r;
}

// The module key of an endpoint, or none.
std::optional<std::string> cle_module(const std::string& endpoint) {
  if (endpoint == "paie.liste_salaries" || endpoint == "paie.nouveau_salarie" || endpoint == "paie.modifier_salarie")
    return "paie.salaries";
  if (endpoint == "paie.parametres" || endpoint == "paie.enregistrer_bareme" || endpoint == "paie.logo") return std::nullopt;
  if (endpoint == "paie.edi_cnss" || endpoint == "paie.edi_cnss_export" || endpoint == "paie.api_edi_cnss_ligne_valeur")
    return "edition.edi_cnss";
  if (endpoint.starts_with("paie.etats")) return "paie.etats";
  return "paie.bulletins";
}

}  // namespace

web::Blueprint bp_paie(SorvaneApp&) {
  web::Blueprint bp("paie", "/societes/<int:societe_id>/paie");
  bp.avant([](web::Contexte& ctx) -> std::optional<web::Reponse> {
    if (!ctx.current_user) return web::rediriger(ctx, ctx.app.login_view);
    auto cle = cle_module(ctx.endpoint);
    if (!cle) return std::nullopt;
    return verrouiller_module(ctx, *cle);
  });
  auto r = [&](const std::string& motif, const std::string& vue, web::Vue v, std::set<std::string> m = {"GET"},
               bool admin = false) {
    web::Vue g = admin ? admin_required(v) : v;
    bp.route(motif, vue, societe_active_required(g), std::move(m));
  };
  r("/logo", "logo", logo);
  r("/salaries", "liste_salaries", liste_salaries);
  r("/salaries/nouveau", "nouveau_salarie", nouveau_salarie, {"GET", "POST"});
  r("/salaries/<int:salarie_id>/modifier", "modifier_salarie", modifier_salarie, {"GET", "POST"});
  r("/parametres", "parametres", parametres, {"GET"}, true);
  r("/parametres/conformite", "enregistrer_conformite", enregistrer_conformite, {"POST"}, true);
  r("/parametres/apparence", "enregistrer_apparence", enregistrer_apparence, {"POST"}, true);
  r("/parametres/bareme", "enregistrer_bareme", enregistrer_bareme, {"POST"}, true);
  r("/bulletins", "liste_bulletins", liste_bulletins);
  r("/bulletins/nouveau", "nouveau_bulletin", nouveau_bulletin, {"POST"});
  r("/bulletins/<int:bulletin_id>/supprimer", "supprimer_bulletin", supprimer_bulletin_vue, {"POST"});
  r("/bulletins/<int:bulletin_id>/supprimer_valide", "supprimer_bulletin_valide", supprimer_bulletin_valide, {"POST"}, true);
  r("/bulletins/<int:bulletin_id>", "etablir_bulletin", etablir_bulletin);
  r("/bulletins/<int:bulletin_id>/api/etat", "api_etat_bulletin", api_etat_bulletin);
  r("/bulletins/<int:bulletin_id>/api/ligne", "api_upsert_ligne", api_upsert_ligne, {"POST"});
  r("/bulletins/<int:bulletin_id>/api/complementaire", "api_upsert_complementaire", api_upsert_complementaire, {"POST"});
  r("/bulletins/<int:bulletin_id>/api/plafond", "api_toggle_plafond", api_toggle_plafond, {"POST"});
  r("/bulletins/<int:bulletin_id>/api/allegement", "api_ajouter_allegement", api_ajouter_allegement, {"POST"});
  r("/bulletins/<int:bulletin_id>/api/heures_supplementaires", "api_ajouter_heures_supp", api_ajouter_heures_supp, {"POST"});
  r("/bulletins/<int:bulletin_id>/api/solder_conges", "api_solder_conges", api_solder_conges, {"POST"});
  r("/bulletins/<int:bulletin_id>/api/conge", "api_ajouter_conge", api_ajouter_conge, {"POST"});
  r("/bulletins/<int:bulletin_id>/api/ligne/<int:ligne_id>", "api_supprimer_ligne", api_supprimer_ligne, {"DELETE"});
  r("/bulletins/<int:bulletin_id>/api/pied", "api_maj_pied", api_maj_pied, {"POST"});
  r("/bulletins/<int:bulletin_id>/valider", "valider_bulletin", valider_bulletin, {"POST"});
  r("/bulletins/<int:bulletin_id>/export/<fmt>", "export_bulletin", export_bulletin);
  r("/etats", "etats", etats);
  r("/etats/bulletins", "etats_bulletins", etats_bulletins);
  r("/etats/cotisations", "etats_cotisations", etats_cotisations);
  r("/etats/ecritures", "etats_ecritures", etats_ecritures);
  r("/etats/journal", "etats_journal", etats_journal);
  r("/etats/edi-cnss", "edi_cnss", edi_cnss);
  r("/etats/edi-cnss/export", "edi_cnss_export", edi_cnss_export);
  r("/api/edi-cnss/ligne-valeur", "api_edi_cnss_ligne_valeur", api_edi_cnss_ligne_valeur, {"POST"});
  r("/etats/conges", "etats_conges", etats_conges);
  enregistrer_lien_module("paie.salaries", "paie.liste_salaries");
  enregistrer_lien_module("paie.bulletins", "paie.liste_bulletins");
  enregistrer_lien_module("paie.etats", "paie.etats");
  enregistrer_entree_menu({"paie", "Paramètres", "paie.parametres", est_administrateur, {"Paie > Paramètres"}});
  enregistrer_lien_module("edition.edi_cnss", "paie.edi_cnss");
  return bp;
}

}  // namespace sorvane::routes
