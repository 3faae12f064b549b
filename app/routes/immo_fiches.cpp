// The cards of the fixed assets: the new card's form and the card's page with its schedule and
// its form, both read and checked before anything is written; the accounts derived from a card's
// account; the deletion of a card; and the cards a script creates or changes in JSON.
#include <algorithm>
#include <tuple>

#include "app/cadre/application.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/cadre/decorators.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/immo_vues.hpp"

namespace sorvane::routes::immo_pages {

using nlohmann::json;
using immo::Date;

namespace {

// ------------------------------------------------------------------ new card

json comptes_immo_json(web::Contexte& ctx, int64_t societe_id) {
  json r = json::array();
  for (const auto& k : immo::comptes_immo(ctx.societe(), db::Portee::societe(societe_id)))
    r.push_back({{"id", k.id}, {"numero", k.numero}, {"libelle", k.libelle}});
  return r;
}

// The method's choice as the form's select shows it.
json avec_methode(json champs, const std::string& methode) {
  // Sets one boolean per known method, so the template needs no text comparison. An unknown method
  // leaves the three false, and no choice is then marked.
  champs["lineaire"] = methode == "lineaire";
  champs["degressif"] = methode == "degressif";
  champs["non_amortissable"] = methode == "non_amortissable";
  return champs;
}

// The card's fields as the user typed them, to show a refused form again unchanged.
json champs_saisis(const web::MultiDict& f) {
  json r = json::object();
  // These keys must match those of champs_de_fiche, since page_modifier feeds the same template
  // from either. The asset account is absent because its choice travels in the list of accounts.
  for (const char* cle : {"reference", "designation", "date_acquisition", "valeur_origine", "valeur_residuelle", "duree_mois",
                          "compte_amort_id", "compte_dotation_id"})
    r[cle] = f.valeur(cle);
  // A post without the field shows the straight-line choice, the same default as lire_champs_fiche
  // applies, so the form shown again matches what was checked.
  return avec_methode(r, f.contient("methode") ? sans_blancs(f.valeur("methode")) : "lineaire");
}

// The stored card's fields, amounts written as the reader takes them back (« 800 000,00 »).
json champs_de_fiche(const Immobilisation& f) {
  // The card stores its duration in years and the form asks for months: 5 years show as 60. A card
  // without a duration shows 0, and a missing account shows an empty text.
  return avec_methode({{"reference", f.reference},
                       {"designation", f.designation},
                       {"date_acquisition", iso(f.date_acquisition)},
                       {"valeur_origine", nombres::valeur_champ_montant(f.valeur_origine)},
                       {"valeur_residuelle", nombres::valeur_champ_montant(f.valeur_residuelle.value_or(Montant{}))},
                       {"duree_mois", f.duree ? *f.duree * 12 : 0},
                       {"compte_amort_id", f.compte_amort_id ? std::to_string(*f.compte_amort_id) : ""},
                       {"compte_dotation_id", f.compte_dotation_id ? std::to_string(*f.compte_dotation_id) : ""}},
                      f.methode);
}

// The choices of the card's depreciation and charge accounts: the accounts of their classes (28,
// 68), with the card's own first when it lies elsewhere, `choisi` the id of the form's value.
json comptes_de_la_classe(web::Contexte& ctx, int64_t societe_id, std::string_view classe, const std::string& choisi) {
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  // Inactive accounts are left out of the list, and the first two characters of the number decide
  // the class: "2844" belongs to "28".
  auto liste = db::lister<Compte>(c, p, "est_actif = ? AND substr(numero, 1, 2) = ?", {true, std::string(classe)},
                                  db::tri_octets("numero", c.dialecte()));
  const auto id = lire_id(choisi);
  // Without this, a card whose account is inactive or of another class would show no selected
  // choice, and saving the form would silently replace that account.
  if (id && std::none_of(liste.begin(), liste.end(), [&](const Compte& k) { return k.id == *id; }))
    if (auto k = db::charger<Compte>(c, p, *id)) liste.insert(liste.begin(), *k);
  json r = json::array();
  for (const auto& k : liste)
    r.push_back({{"id", k.id}, {"numero", k.numero}, {"libelle", k.libelle}, {"choisi", id.has_value() && k.id == *id}});
  return r;
}

// A form's refusal for its template: none when there is nothing to say, so that no empty alert shows.
json message_ou_rien(const std::string& message) { return message.empty() ? json(nullptr) : json(message); }

// An id of 0 stands for no preselection, which is what the callers pass when the form's account
// cannot be read.
json comptes_choisis(web::Contexte& ctx, int64_t societe_id, int64_t choisi) {
  json comptes = comptes_immo_json(ctx, societe_id);
  for (auto& k : comptes) k["choisi"] = k["id"] == choisi;
  return comptes;
}

// Serves both the blank form and a refused one: champs holds the default values or the typed ones,
// and erreur is empty for the former. source_ligne_id is carried through the page, so the link to
// the flagged entry survives a refusal.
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
  // The blank form proposes a straight-line card over 60 months, that is 5 years, with a residual
  // value of zero.
  const json vierge = avec_methode(
      {{"valeur_residuelle", nombres::valeur_champ_montant(Montant{})}, {"duree_mois", 60}}, "lineaire");
  return page_nouvelle(ctx, *societe, vierge, 0, ctx.req.args.valeur("source_ligne_id"), "");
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
  // In years, like the card's own field. It may be empty, and the two form handlers refuse that
  // unless the method is "non_amortissable".
  std::optional<int> duree;

  // Copies the fields that every way of writing a card shares. The depreciation and charge
  // accounts are not among them: each caller works them out and sets them itself.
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

// Reads without touching the database: whether the account exists is for the caller to check.
// Since the first refusal wins, moving a test changes which message the user sees when several
// fields are wrong.
ChampsFiche lire_champs_fiche(const web::MultiDict& f, const std::string& prefixe) {
  ChampsFiche r;
  r.reference = sans_blancs(f.valeur("reference"));
  r.designation = sans_blancs(f.valeur("designation"));
  const std::string date_texte = sans_blancs(f.valeur("date_acquisition"));
  const std::string compte_texte = sans_blancs(f.valeur("compte_immo_id"));
  // Returns a copy of what has been read so far with the refusal set. The fields after the failing
  // one keep their defaults, so callers must look at erreur before using the rest.
  auto refus = [&](std::string m) {
    r.erreur = std::move(m);
    return r;
  };
  // The four required texts are tested before any is parsed, so an empty date is reported as
  // missing and not as unreadable.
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
  // No fallback is handed over here, only the message for an empty field; the residual value below
  // does the opposite, with a zero amount as fallback and no message, because it is optional.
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
  // Converts the form's months to the card's years, the reverse of champs_de_fiche: 60 becomes 5.
  // The method is passed along because a card that is not depreciated has no need of a duration.
  const auto annees = annees_des_mois(nombres::lire(f.valeur("duree_mois"), format_duree_mois(), "Durée (mois)"), r.methode);
  if (!annees.erreur.empty()) return refus(annees.erreur);
  r.duree = annees.valeur;
  return r;
}

// The stored card's schedule as its page shows it (custom annuities applied, cut at its
// disposal), and the custom annuities as the fields show them (« 300 000,00 ») by year.
json tableau_de_la_fiche(web::Contexte& ctx, const Immobilisation& fiche) {
  // A card without a société has no years to read, and its schedule is then built with an empty
  // list of bounds.
  const auto bornes = fiche.societe_id
                          ? immo::bornes(immo::exercices_societe(ctx.societe(), db::Portee::societe(fiche.societe_id)))
                          : std::vector<immo::BornesExercice>{};
  const auto [tableau, custom] = immo::tableau_fiche(fiche, bornes);
  json lignes = json::array(), perso = json::object();
  for (const auto& l : tableau) lignes.push_back(ligne_ecran(l));
  // The values go out in the form's own number format, keyed by year, so that a field left
  // untouched can be read back as it was shown.
  for (const auto& [annee, valeur] : custom) perso[annee] = nombres::valeur_champ_montant(en_montant(valeur));
  return {{"lignes", lignes}, {"perso", perso}};
}

// The card page: its schedule year by year with its custom annuities, and its form. `fiche` is the
// stored card; `champs` the form's values (the card's, or those typed in a refused post).
web::Reponse page_modifier(web::Contexte& ctx, const Societe& societe, const Immobilisation& fiche, const json& champs,
                           int64_t compte_choisi, const std::string& erreur) {
  // url_for takes its arguments as text, hence the converted ids. Both parameters must be given
  // for the routes that carry the card's id below the société.
  const std::string sid = std::to_string(societe.id);
  const std::string id = std::to_string(fiche.id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"fiche", {{"id", fiche.id}, {"reference", fiche.reference}, {"designation", fiche.designation}}},
            {"sortie", fiche.date_sortie ? json(date_fr(*fiche.date_sortie)) : json(nullptr)},
            {"a_perso", fiche.annuites_custom.has_value()},
            {"tableau_json", json_pour_script(tableau_de_la_fiche(ctx, fiche))},
            {"immo", champs},
            {"comptes_immo_list", comptes_choisis(ctx, societe.id, compte_choisi)},
            {"comptes_amort_list", comptes_de_la_classe(ctx, societe.id, "28", champs.value("compte_amort_id", ""))},
            {"comptes_dotation_list", comptes_de_la_classe(ctx, societe.id, "68", champs.value("compte_dotation_id", ""))},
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
  // The first display takes its values from the stored card; after a refused post,
  // immo_modifier_form calls the same page with the typed values.
  return page_modifier(ctx, *societe, *fiche, champs_de_fiche(*fiche), fiche->compte_immo_id, "");
}

// Checks the whole form, then writes in one transaction. Any refusal shows the form again with the
// typed values, so nothing has to be entered twice.
web::Reponse immo_modifier_form(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  auto fiche = db::charger<Immobilisation>(c, p, *ctx.arg_entier("immo_id"));
  if (!fiche) return refus(ctx, societe_id, "Immobilisation introuvable.");
  // This copy is what the page shows around the form after a failure: once appliquer has run,
  // fiche holds the new values even if the transaction is rolled back.
  const Immobilisation stockee = *fiche;
  const auto& form = ctx.req.form;
  // The typed values fill the form while the title and the schedule come from the stored card. An
  // account that cannot be read leaves the list without a selection.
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
  // On a flagged card the amount and the asset account are compared with the stored values, and
  // the other fields may still change. The comparison uses parsed values, so another way of typing
  // the same amount is no change.
  if (fiche->is_flagged.value_or(false)) {
    if (lu.valeur_origine != fiche->valeur_origine) return erreur(lien + "MONTANT" + suite);
    if (lu.compte_immo_id != fiche->compte_immo_id) return erreur(lien + "COMPTE" + suite);
  }
  // Tested here and not in lire_champs_fiche, because the add form words this refusal differently.
  if (lu.methode != "non_amortissable" && !lu.duree) return erreur("La durée est obligatoire.");
  const auto compte = db::charger<Compte>(c, p, lu.compte_immo_id);
  if (!compte) return erreur("Compte immobilisation introuvable.");
  // The accounts chosen on the card; one left empty (or a post without it) is derived from the
  // asset account, as a new card's are.
  std::optional<int64_t> amort, dotation;
  // One loop handles both accounts: each tuple names the form field, its label for the message,
  // the class required and the variable to fill through a pointer.
  for (auto [cle, libelle, classe, choix] :
       {std::tuple{"compte_amort_id", "Compte d'amortissement", "28", &amort},
        std::tuple{"compte_dotation_id", "Compte de dotation", "68", &dotation}}) {
    const std::string texte = sans_blancs(form.valeur(cle));
    // Left empty, the variable keeps nullopt, which is the signal for deriving the account further
    // down.
    if (texte.empty()) continue;
    const auto id = lire_id(texte);
    const auto k = id ? db::charger<Compte>(c, p, *id) : std::nullopt;
    // An unreadable id, an account not found in this société and an account of another class get
    // the same message. The class is tested on the start of the number: "6813" passes for "68",
    // "2844" does not.
    if (!k || !k->numero.starts_with(classe))
      return erreur(std::string(libelle) + " : choisissez un compte de la classe " + classe + " du plan comptable.");
    *choix = k->id;
  }
  // Accounts derived here belong to the same transaction as the card, so a failed save is meant to
  // leave neither behind.
  c.commencer();
  try {
    lu.appliquer(*fiche);
    // Skipped when the user has chosen both accounts, so no account is derived without need. When
    // one is missing, the derived account fills that one and the chosen one is kept.
    if (!amort || !dotation) {
      const auto derives = immo::creer_comptes_derives(c, p, *compte);
      if (!amort && derives.amort) amort = derives.amort->id;
      if (!dotation && derives.dotation) dotation = derives.dotation->id;
    }
    fiche->compte_amort_id = amort;
    fiche->compte_dotation_id = dotation;
    // Custom annuities were set for the schedule of the old values, so each save of this form
    // drops them, whichever field was changed.
    fiche->annuites_custom.reset();
    fiche->updated_at = maintenant_utc();
    db::mettre_a_jour(c, p, *fiche);
    c.valider();
  } catch (const std::exception& e) {
    c.annuler();
    // The page is built after the rollback and from stockee, so it does not show values that were
    // never saved.
    return erreur("Erreur : " + raison(e));
  }
  web::flash(ctx, "Immobilisation « " + fiche->designation + " » mise à jour.", "success");
  return vers_registre(ctx, societe_id);
}

// Creates a card from the form, with its derived accounts and, when it was opened from a flagged
// entry, the link in both directions. A link that cannot be made does not stop the creation: it
// changes the final message to a warning.
web::Reponse immo_ajouter_form(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  auto& c = ctx.societe();
  const auto& f = ctx.req.form;
  const std::string compte_brut = f.valeur("compte_immo_id");
  // Read before the checks so that a refused form still shows the chosen account; 0 means that
  // none is selected.
  const int64_t preselection = lire_id(compte_brut).value_or(0);
  const std::string source = f.valeur("source_ligne_id");
  auto erreur = [&](const std::string& message) {
    return page_nouvelle(ctx, *societe, champs_saisis(f), preselection, source, message);
  };
  const auto lu = lire_champs_fiche(f, "Erreur lors de l'enregistrement : ");
  if (!lu.erreur.empty()) return erreur(lu.erreur);
  // Zero is refused as well as a negative amount, and this is where a post without the field, read
  // as "0", ends up.
  if (lu.valeur_origine <= Montant{}) return erreur("La valeur d'origine doit être positive.");
  if (lu.methode != "non_amortissable" && !lu.duree)
    return erreur("La durée est obligatoire pour une immobilisation amortissable.");
  const auto compte = db::charger<Compte>(c, p, lu.compte_immo_id);
  if (!compte) return erreur("Compte immobilisation introuvable.");
  const std::string& designation = lu.designation;

  Immobilisation fiche;
  fiche.societe_id = societe_id;
  lu.appliquer(fiche);
  // Filled when the flagged entry cannot be linked. It is declared outside the transaction because
  // the message is chosen after the commit.
  std::string echec_lien;
  c.commencer();
  try {
    // Either account may come back empty; the card is then stored without it, and
    // generer_dotations will name the field if an annuity falls due.
    const auto derives = immo::creer_comptes_derives(c, p, *compte);
    if (derives.amort) fiche.compte_amort_id = derives.amort->id;
    if (derives.dotation) fiche.compte_dotation_id = derives.dotation->id;
    // The insertion must come before the link, which needs the id the card receives here; hence
    // the second write of the card once the flag is set.
    db::inserer(c, p, fiche);
    if (!source.empty()) {
      // Despite the field's name, the id is looked up as that of an entry, not of one of its
      // lines, and flag_ligne_id below receives the entry's id too.
      const auto eid = lire_id(source);
      auto e = eid ? db::charger<Ecriture>(c, p, *eid) : std::nullopt;
      if (!eid) echec_lien = "Identifiant d'écriture invalide reçu du flag ('" + source + "').";
      else if (!e) echec_lien = "Écriture flaguée introuvable (id=" + source + ").";
      else {
        // The entry points to the card and the card to the entry. Both rows are updated in the
        // same transaction, so one side cannot be saved without the other.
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
    // Nothing remains of the card or of the flag at this point, and the form comes back with the
    // typed values.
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

// Finds or creates the two accounts that go with an asset account and returns them, null for one
// that could not be derived. A script calls it before the JSON create or update, which look these
// accounts up without creating them.
web::Reponse api_deduire_compte_amort(web::Contexte& ctx) {
  // With exceptions switched off, a body that is not JSON gives a discarded value, answered with
  // 400. Valid JSON that is not an object goes on and is answered with success false.
  const json corps = json::parse(ctx.req.corps, nullptr, false);
  if (corps.is_discarded()) web::abort(400);
  // value() throws on anything but an object, hence the test before each call; a missing key falls
  // back to null.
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

// Answers in JSON, since a script makes the call. Access is checked before the card is looked up,
// so the 404 is reached only for a société of the cabinet.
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
    // Undoes a partial deletion, then passes the error on, so that success is never answered for a
    // card that is still there.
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
  // Returns a reference into this object, so the text must not be used after the FicheJson is
  // gone.
  const std::string& erreur() const { return champs.erreur; }
};

// The counterpart of lire_champs_fiche for JSON. It also loads the account, because
// appliquer_fiche_json needs its number, and so it reads the database but writes nothing.
FicheJson lire_fiche_json(db::Connexion& c, const db::Portee& p, const json& corps) {
  FicheJson r;
  ChampsFiche& f = r.champs;
  f.methode = "lineaire";
  auto echec = [&](std::string m) {
    f.erreur = std::move(m);
    return r;
  };
  auto manquant = [&](const char* cle) { return echec(std::string("Champ manquant : '") + cle + "'."); };
  // The values that count as not given: null, false, 0 and an empty text. A number compares by
  // value, so 0.0 is among them.
  auto faux = [](const json& v) {
    return v.is_null() || v == json(false) || v == json(0) || v == json("");
  };

  // The key must be tested first: operator[] on a constant JSON object has no defined result for a
  // missing key. The same holds for the other keys read below.
  if (!corps.contains("date_acquisition")) return manquant("date_acquisition");
  const json& date = corps["date_acquisition"];
  const auto d = date.is_string() ? lire_date(date.get<std::string>()) : std::nullopt;
  if (!d) return echec("Date d'acquisition illisible (attendu AAAA-MM-JJ).");
  f.date_acquisition = *d;

  if (corps.contains("methode")) {
    if (!corps["methode"].is_string()) return echec("Méthode illisible.");
    f.methode = corps["methode"].get<std::string>();
  }
  // A duration sent with "non_amortissable" is ignored rather than refused. One that counts as not
  // given leaves the card's duration empty without raising a failure.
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

  // The two texts share one loop, the pointer saying which field to fill. A value of another type,
  // such as a number, gets the message of a missing one instead of being converted.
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
  // A value that counts as not given is passed on as an empty reading and so takes the zero
  // fallback, without going through the number reader.
  if (auto e = montant_lu(faux(vr) ? nombres::Lu{} : nombres::lire_json(vr, format_montant_fiche(), "Valeur résiduelle"),
                          Montant{}, "", f.valeur_residuelle);
      !e.empty())
    return echec(e);
  // Set last, from the loaded account, so a result without a failure holds an account known to
  // exist in this société.
  f.compte_immo_id = r.compte->id;
  return r;
}

// Requires a reading without failure, because it dereferences the account. It writes the two
// derived accounts over those the card had, emptying a field when no matching account is found.
void appliquer_fiche_json(db::Connexion& c, const db::Portee& p, const FicheJson& lu, Immobilisation& f) {
  lu.champs.appliquer(f);
  // Looked up only: the page asks the account endpoint to create them beforehand.
  const auto amort = immo::trouver_compte_amort(c, p, lu.compte->numero);
  const auto dotation = immo::trouver_compte_dotation(c, p, lu.compte->numero);
  f.compte_amort_id = amort ? std::optional(amort->id) : std::nullopt;
  f.compte_dotation_id = dotation ? std::optional(dotation->id) : std::nullopt;
}

// Creates a card from JSON. Access is checked before the body is read, and the failures it handles
// come back as JSON through refus_json, where the form handlers show a page.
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
  // The id is the one the insertion gave to the card, so the script can address the new card in
  // its next call.
  return web::Reponse::json({{"success", true}, {"id", f.id}});
}

// Takes the same body as the create: lire_fiche_json requires the date, the account, the
// reference, the designation and the cost each time, so a script has to send the full card and not
// just what changed.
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
    // Fields left out of the body do not keep their stored value: a missing method becomes
    // "lineaire" and a missing residual value becomes zero.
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

}  // namespace

// The forms and the JSON calls have separate addresses for the same action: "/ajouter-form" and
// "/modifier-form" answer with pages, "/ajouter" and "/modifier" with JSON. The second argument is
// the name url_for looks up after "immo.", so renaming one breaks the links built above.
void routes_fiches(web::Blueprint& bp, const std::string& base) {
  bp.route(base + "/nouvelle", "immo_nouvelle", societe_active_required(immo_nouvelle));
  bp.route(base + "/<int:immo_id>/modifier-page", "immo_modifier_page", societe_active_required(immo_modifier_page));
  bp.route(base + "/<int:immo_id>/modifier-form", "immo_modifier_form", societe_active_required(immo_modifier_form),
           {"POST"});
  bp.route(base + "/ajouter", "immo_ajouter", societe_active_required(immo_ajouter), {"POST"});
  bp.route(base + "/<int:immo_id>/modifier", "immo_modifier", societe_active_required(immo_modifier), {"POST"});
  bp.route(base + "/ajouter-form", "immo_ajouter_form", societe_active_required(immo_ajouter_form), {"POST"});
  bp.route(base + "/<int:immo_id>/supprimer", "immo_supprimer", societe_active_required(immo_supprimer), {"POST"});
  // This address carries no société, so the route asks for a login only, and the handler itself
  // compares the société of the body with the open one.
  bp.route("/api/immo/compte-amort", "api_deduire_compte_amort", web::login_required(api_deduire_compte_amort),
           {"POST"});
}

}  // namespace sorvane::routes::immo_pages
