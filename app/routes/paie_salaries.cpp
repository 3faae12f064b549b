// The employees of a société: their list, and their form to add one or change one, read whole
// and checked (dates, numbers, the CNSS and IFU numbers when the settings require them, the exit
// date against the latest payslip) before it is written under the employee's lock.
#include "app/db/verrous.hpp"
#include "app/cadre/pages.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/paie/avances.hpp"
#include "app/paie/stockage.hpp"
#include "app/paie/exports.hpp"
#include "app/routes/paie_vues.hpp"

namespace sorvane::routes::paie_pages {

using namespace std::chrono;
using namespace sorvane::paie;
using nlohmann::json;

namespace {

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

// The advances section of an employee's file: each advance with its schedule and balance, and the
// form of a new one (`saisie` the texts of a refused one).
json avances_json(web::Contexte& ctx, int64_t societe_id, int64_t salarie_id, const json& saisie) {
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  json liste = json::array();
  for (const auto& a : situations_avances(c, p, salarie_id)) {
    const auto e = echeancier(a.avance);
    std::string texte = std::to_string(e.size()) + " × " + fmt_m(e.front().montant) + " à partir de " +
                        paie::mois_fr(e.front().mois);
    if (e.size() > 1 && e.back().montant != e.front().montant) texte += " (dernière : " + fmt_m(e.back().montant) + ")";
    liste.push_back({{"date", paie::date_fr(a.avance.date_versement)},
                     {"libelle", a.avance.libelle.value_or("")},
                     {"montant", fmt_m(a.avance.montant)},
                     {"echeancier", texte},
                     {"retenu_valide", fmt_m(a.retenu_valide)},
                     {"retenu_brouillon", fmt_m(a.retenu_brouillon)},
                     {"solde", fmt_m(a.solde)}});
  }
  json journaux = json::array();
  for (const auto& j : db::lister<Journal>(c, p, {}, {}, "code"))
    if (est_type_tresorerie(j.type_journal.value_or("")) && j.compte_id)
      journaux.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle},
                          {"choisi", saisie.value("journal_id", "") == std::to_string(j.id)}});
  return {{"liste", liste},
          {"a_avances", !liste.empty()},
          {"journaux", journaux},
          {"saisie", saisie.is_object() ? saisie : json::object()},
          {"url", ctx.app.url_for("paie.verser_avance", {{"societe_id", std::to_string(societe_id)},
                                                         {"salarie_id", std::to_string(salarie_id)}})}};
}

// The employee form filled with `salarie` (the fields of salarie_json, none for a blank form);
// an employee's own file shows his advances under it.
web::Reponse formulaire_salarie(web::Contexte& ctx, const Societe& societe, const json& salarie, bool nouveau,
                                const json& saisie_avance = json::object()) {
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
  if (!nouveau && salarie.is_object() && salarie.contains("id"))
    v["avances"] = avances_json(ctx, societe.id, salarie["id"].get<int64_t>(), saisie_avance);
  return page(ctx, "user/paie_salarie_form.html", v, "Salarié");
}

web::Reponse liste_salaries(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  const std::string id = std::to_string(societe.id);
  json liste = json::array();
  for (const auto& s : db::lister<Salarie>(ctx.societe(), portee(societe.id), {}, {}, "nom")) {
    auto j = salarie_json(s);
    j["url_modifier"] = ctx.app.url_for("paie.modifier_salarie", {{"societe_id", id}, {"salarie_id", std::to_string(s.id)}});
    j["url_archiver"] = ctx.app.url_for("paie.archiver_salarie", {{"societe_id", id}, {"salarie_id", std::to_string(s.id)}});
    j["archive"] = !s.est_actif.value_or(true);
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

// Pays an advance to the employee from a bank or cash journal, with its schedule of withholdings.
web::Reponse verser_avance_vue(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto s = salarie_ou_404(ctx, societe.id, *ctx.arg_entier("salarie_id"));
  auto& f = ctx.req.form;
  json saisie = json::object();
  for (const char* k : {"date_versement", "montant", "nombre_echeances", "premiere_echeance", "journal_id", "libelle"})
    saisie[k] = f.valeur(k, "");
  auto& c = ctx.societe();
  try {
    AvanceSalarie a;
    a.salarie_id = s.id;
    auto date = date_saisie(f.valeur("date_versement", ""), "Date du versement");
    if (!date) throw SaisieInvalide("La date « Date du versement » est obligatoire.");
    a.date_versement = *date;
    auto montant = nombre_form(ctx, "montant", nombres::montant(), "Montant (FCFA)");
    if (!montant) throw SaisieInvalide("Le champ « Montant (FCFA) » est obligatoire.");
    a.montant = nombres::en_montant(*montant);
    auto n = entier_texte(sans_blancs(f.valeur("nombre_echeances", "")));
    if (!n || *n < 1 || *n > 60) throw SaisieInvalide("Nombre d'échéances : un nombre entier de 1 à 60 est attendu.");
    a.nombre_echeances = static_cast<int>(*n);
    auto premiere = date_saisie(sans_blancs(f.valeur("premiere_echeance", "")) + "-01", "Première retenue (mois)");
    if (!premiere) throw SaisieInvalide("Le champ « Première retenue (mois) » est obligatoire.");
    a.premiere_echeance = *premiere;
    if (auto j = entier_texte(f.valeur("journal_id", ""))) a.journal_id = *j;
    auto libelle = sans_blancs(f.valeur("libelle", ""));
    if (!libelle.empty()) a.libelle = libelle.substr(0, 200);
    c.commencer();
    auto r = verser_avance(c, portee(societe.id), a, ctx.current_user->id);
    if (!r.ok) throw SaisieInvalide(r.message);
    c.valider();
    web::flash(ctx, "Avance de " + fmt_m(a.montant) + " FCFA versée : écriture générée (42100000 au débit).", "success");
  } catch (const SaisieInvalide& e) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, e.what(), "danger");
    return formulaire_salarie(ctx, societe, salarie_json(s), false, saisie);
  }
  return vers(ctx, "modifier_salarie", {{"salarie_id", std::to_string(s.id)}});
}

// Archives an employee (or brings him back): an archived employee is out of the month's payroll
// and of the payslips offered, his payslips, entries and advances kept as they are. One with a
// draft payslip is refused until the draft is validated or deleted.
web::Reponse archiver_salarie(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  auto s = salarie_ou_404(ctx, societe.id, *ctx.arg_entier("salarie_id"));
  const bool archiver = ctx.req.form.valeur("action", "archiver") != "reactiver";
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  c.commencer();
  verrous::verrouiller_jusqu_au_commit(c, "paie_ouverture", {societe.id, s.id});
  if (archiver) {
    if (auto brouillon = db::premier<BulletinPaie>(c, p, "salarie_id = ? AND statut = ?", {s.id, std::string("brouillon")},
                                                   "periode_fin, id")) {
      c.annuler();
      web::flash(ctx,
                 s.nom_complet() + " n'est pas archivé : son bulletin du " + paie::date_fr(brouillon->periode_debut) +
                     " au " + paie::date_fr(brouillon->periode_fin) +
                     " est en brouillon. Validez-le ou supprimez-le d'abord.",
                 "danger");
      return vers(ctx, "liste_salaries");
    }
  }
  c.executer("UPDATE salaries SET est_actif = ?, updated_at = ? WHERE id = ? AND societe_id = ?",
             {!archiver, maintenant_utc(), s.id, societe.id});
  c.valider();
  web::flash(ctx,
             archiver ? s.nom_complet() + " archivé : il ne figure plus dans la paie du mois ; ses bulletins sont conservés."
                      : s.nom_complet() + " réactivé : il figure de nouveau dans la paie du mois.",
             "success");
  return vers(ctx, "liste_salaries");
}

}  // namespace

void routes_salaries(web::Blueprint& bp) {
  route(bp, "/salaries", "liste_salaries", liste_salaries);
  route(bp, "/salaries/nouveau", "nouveau_salarie", nouveau_salarie, {"GET", "POST"});
  route(bp, "/salaries/<int:salarie_id>/modifier", "modifier_salarie", modifier_salarie, {"GET", "POST"});
  route(bp, "/salaries/<int:salarie_id>/avances", "verser_avance", verser_avance_vue, {"POST"});
  route(bp, "/salaries/<int:salarie_id>/archiver", "archiver_salarie", archiver_salarie, {"POST"});
}

}  // namespace sorvane::routes::paie_pages
