// The invoicing settings of a société, for its administrators: the settings page (e-MECeF, sales
// journal, printing, numbering, logo) and its test of the e-MECeF connection, the e-MECeF tax
// groups (fiscal groups, AIB, specific tax), the simple-mode taxes, and the logo it serves.
#include <functional>
#include <set>
#include <tuple>

#include "app/cadre/application.hpp"
#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/cadre/decorators.hpp"
#include "app/facturation/depot.hpp"
#include "app/securite/fernet.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/societes/storage.hpp"

namespace sorvane::routes::facturation_pages::vues {

using nlohmann::json;
using namespace sorvane::facturation;

namespace {

std::string majuscules_ascii(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

web::Reponse vers_parametres(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "facturation.parametres_facturation", {{"societe_id", std::to_string(societe_id)}});
}

// Reads the fields of a post with `lire`; on a refusal, flashes its message and gives true.
bool refusee(web::Contexte& ctx, const std::function<void()>& lire) {
  try {
    lire();
    return false;
  } catch (const RefusSaisie& refus) {
    web::flash(ctx, refus.message, refus.categorie);
    return true;
  }
}

// The rate typed, kept with three decimals; none when absent or empty. Throws RefusSaisie on a
// rate the reader refuses.
std::optional<std::string> taux_saisi(const web::MultiDict& form) {
  auto d = nombre_saisi(form.valeur("taux"), taux_facturation(), "Taux (%)");
  if (!d) return std::nullopt;
  return d->arrondi(3, Arrondi::demi_haut).texte();
}

// The account typed in an account field of the URL's société, whatever its class: its number,
// alone or followed by its label as the suggestions write it (« 44310000 TVA facturée »); none
// when the field is empty. Throws RefusSaisie, naming the field by `libelle`, on a number the
// société's chart does not hold.
std::optional<int64_t> compte_saisi(web::Contexte& ctx, int64_t societe_id, const std::string& champ, const std::string& libelle) {
  const auto texte = sans_blancs(ctx.req.form.valeur(champ));
  if (texte.empty()) return std::nullopt;
  const auto numero = texte.substr(0, texte.find(' '));
  auto c = db::premier<Compte>(ctx.societe(), db::Portee::societe(societe_id), "numero = ? AND societe_id = ?",
                               {numero, societe_id});
  if (!c) throw RefusSaisie{libelle + " : le compte « " + numero + " » n'existe pas dans le plan comptable de la société.", "danger"};
  return c->id;
}

// A stored rate as its field shows it and the reader takes it back: « 18 », « 3,6 ».
std::string valeur_champ_taux(const std::string& taux) { return nombres::fmt_nombre(Decimal::lire_ou_zero(taux), 3); }

// An account as its field shows it and the suggestions write it: « numéro libellé ».
std::string texte_compte(db::Connexion& c, int64_t societe_id, const std::optional<int64_t>& id) {
  if (!id) return "";
  auto k = db::charger<Compte>(c, db::Portee::societe(societe_id), *id);
  return k ? k->numero + " " + k->libelle : "";
}

// The label of the address field of a mode, as refusals name it.
std::string libelle_adresse(bool production) {
  return production ? "Adresse du service (production)" : "Adresse du service (test)";
}

enum class EtatJeton { Aucun, Lisible, Illisible };

// A token sealed under another machine's key (a backup restored here) is not « enregistré »:
// nothing can be sent with it until it is typed again.
EtatJeton etat_jeton(const ParametresFacturation& pf) {
  if (!pf.emecef_token_chiffre || pf.emecef_token_chiffre->empty()) return EtatJeton::Aucun;
  try {
    return pf.emecef_token() ? EtatJeton::Lisible : EtatJeton::Illisible;
  } catch (const std::exception&) {
    return EtatJeton::Illisible;
  }
}

// The settings page, showing `pf`: as stored, or as typed in a form the page refused.
web::Reponse page_parametres(web::Contexte& ctx, const Societe& societe_ref, const ParametresFacturation& pf, bool benin,
                             const std::vector<Compte>& comptes4, const std::vector<Journal>& journaux) {
  const int64_t societe_id = societe_ref.id;
  const auto* societe = &societe_ref;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"societe_eligible_dgi_benin", benin},
            {"comptes_data", _comptes_data_json(comptes4)}};
  const auto jeton = etat_jeton(pf);
  json jp = {{"emecef_actif", pf.emecef_actif},
             {"jeton_enregistre", jeton == EtatJeton::Lisible},
             {"jeton_illisible", jeton == EtatJeton::Illisible},
             {"mode_production", pf.emecef_mode == "production"},
             {"emecef_identifiant_contribuable", pf.emecef_identifiant_contribuable.value_or("")},
             {"couleur_principale", pf.couleur_principale.value_or("#1a365d")},
             {"url_logo", pf.logo_entreprise && !pf.logo_entreprise->empty()
                              ? json(ctx.app.url_for("facturation.logo_entreprise",
                                                     {{"societe_id", std::to_string(societe_id)},
                                                      {"nom_fichier", *pf.logo_entreprise}}))
                              : json(nullptr)},
             {"conditions_paiement", pf.conditions_paiement.value_or("")},
             {"observations_defaut", pf.observations_defaut.value_or("")},
             {"mentions_legales", pf.mentions_legales.value_or("")},
             {"prefixe_facture", pf.prefixe_facture.value_or("")},
             {"prefixe_proforma", pf.prefixe_proforma.value_or("")},
             {"prefixe_avoir", pf.prefixe_avoir.value_or("")},
             {"delai_echeance_jours", pf.delai_echeance_jours}};
  json formats = json::array();
  for (const char* f : {"58mm", "80mm", "A4"}) formats.push_back({{"valeur", f}, {"choisi", pf.format_recu == f}});
  jp["formats"] = formats;
  // The service's address of each mode; an on-line operator may pin one for the whole
  // installation, and his wins.
  json adresses = json::array();
  for (const bool production : {false, true}) {
    json a = {{"champ", production ? "emecef_url_production" : "emecef_url_test"},
              {"libelle", libelle_adresse(production)},
              {"mode", production ? "production" : "test"},
              {"valeur", pf.emecef_url(production).value_or("")},
              {"publiee", production ? URL_EMECEF_PRODUCTION_PUBLIEE : URL_EMECEF_TEST_PUBLIEE}};
    if (auto fixee = ConfigurationEmecef::depuis_environnement(production).adresse) a["exploitant"] = *fixee;
    adresses.push_back(a);
  }
  jp["adresses_service"] = adresses;
  v["parametres"] = jp;
  json jv = json::array();
  for (const auto& j : journaux)
    jv.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle}, {"choisi", pf.journal_vente_id == j.id}});
  v["journaux_ventes"] = jv;
  json taxes = json::array();
  for (const auto& t : db::lister<GroupeTaxe>(c, p, "", {}, "ordre_affichage, id"))
    taxes.push_back({{"id", t.id}, {"code", t.code}, {"libelle", t.libelle}, {"taux", valeur_champ_taux(t.taux)},
                     {"est_retenue", t.est_retenue}, {"cochee_par_defaut", t.cochee_par_defaut}, {"actif", t.actif},
                     {"compte", texte_compte(c, societe_id, t.compte_id)}});
  v["groupes_taxes"] = taxes;
  return page(ctx, "user/parametres_facturation.html", v, "Paramètres de facturation");
}

// The settings page: a POST first makes the default simple-mode tax and the settings row when
// they are missing (both committed at once), then writes the page's own columns only — never the counters
// nor the numbering format — in one transaction, then redirects.
web::Reponse parametres_facturation_vue(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  if (ctx.req.methode == "POST") assurer_taxes_par_defaut(c, p);
  auto pf = _parametres_facturation(ctx, societe_id);
  const bool benin = _societe_est_au_benin(*societe);
  auto comptes4 = _comptes_classe4(c, societe_id);
  auto journaux = _journaux_ventes(c, societe_id);

  if (ctx.req.methode != "POST") {
    // Settings made before sales journals were proposed show the proposal, saved with the page.
    if (!pf.journal_vente_id) pf.journal_vente_id = journal_vente_propose(c, p, societe_id);
    return page_parametres(ctx, *societe, pf, benin, comptes4, journaux);
  }

  const auto& form = ctx.req.form;
  // Ten years at most: a due date further away is a typing slip, not a payment term.
  const auto delai = nombres::lire(form.valeur("delai_echeance_jours"), nombres::entier(0, 3650, "durée"),
                                   "Délai d'échéance (jours)");
  if (!delai.erreur.empty()) {
    web::flash(ctx, delai.erreur, "danger");
    return vers_parametres(ctx, societe_id);
  }
  c.commencer();
  try {
    const auto avant = std::tuple{pf.emecef_token_chiffre, pf.emecef_identifiant_contribuable, pf.emecef_mode,
                                  pf.emecef_url_test, pf.emecef_url_production};
    pf.emecef_actif = form.valeur("emecef_actif") == "on";
    pf.conforme_dgi_benin_sans_emecef = !pf.emecef_actif;
    if (pf.emecef_actif) {
      const auto jeton = form.valeur("emecef_token");
      if (!jeton.empty()) {
        try {
          pf.emecef_token(jeton);
        } catch (const fernet::ErreurCleAbsente&) {
          c.annuler();
          web::flash(ctx,
                     "Le jeton e-MECeF n'a pas pu être enregistré : le serveur n'est pas correctement configuré pour "
                     "le chiffrement (clé de chiffrement manquante). Contactez l'administrateur technique de Sorvane.",
                     "danger");
          return vers_parametres(ctx, societe_id);
        }
      }
      const auto mode = form.valeur("emecef_mode");
      pf.emecef_mode = mode == "production" ? "production" : "test";
      pf.emecef_identifiant_contribuable = texte_ou_nul(form, "emecef_identifiant_contribuable");
      // The addresses as typed, kept on the page when one is refused.
      std::string refus;
      for (auto [champ, production, adresse] : {std::tuple{"emecef_url_test", false, &pf.emecef_url_test},
                                                 std::tuple{"emecef_url_production", true, &pf.emecef_url_production}}) {
        if (!form.contient(champ)) continue;
        auto lue = lire_adresse_emecef(form.valeur(champ), libelle_adresse(production));
        *adresse = lue.erreur.empty() ? lue.adresse : std::optional<std::string>(form.valeur(champ));
        if (refus.empty()) refus = lue.erreur;
      }
      if (!refus.empty()) {
        c.annuler();
        web::flash(ctx, refus, "danger");
        return page_parametres(ctx, *societe, pf, benin, comptes4, journaux);
      }
    }
    pf.journal_vente_id = std::nullopt;
    if (auto id = entier(form.valeur("journal_vente_id")))
      for (const auto& j : journaux)
        if (j.id == *id) pf.journal_vente_id = j.id;
    pf.couleur_principale = form.contient("couleur_principale") ? form.valeur("couleur_principale") : "#1a365d";
    pf.conditions_paiement = texte_ou_nul(form, "conditions_paiement");
    pf.observations_defaut = texte_ou_nul(form, "observations_defaut");
    pf.mentions_legales = texte_ou_nul(form, "mentions_legales");
    pf.prefixe_facture = form.contient("prefixe_facture") ? form.valeur("prefixe_facture") : "FA";
    pf.prefixe_proforma = form.contient("prefixe_proforma") ? form.valeur("prefixe_proforma") : "PF";
    pf.prefixe_avoir = form.contient("prefixe_avoir") ? form.valeur("prefixe_avoir") : "AV";
    // No delay, or 0, is the usual 60 days.
    pf.delai_echeance_jours = delai.valeur && !delai.valeur->est_zero() ? static_cast<int>(delai.valeur->en_double()) : 60;
    const auto format = form.valeur("format_recu");
    pf.format_recu = format == "58mm" || format == "A4" ? format : "80mm";
    // The IFU sent to the DGI is the one printed as seller: both must be the société's.
    const auto ifu_saisi = sans_blancs(pf.emecef_identifiant_contribuable.value_or(""));
    const auto ifu_societe = sans_blancs(societe->ifu.value_or(""));
    if (pf.emecef_actif && !ifu_saisi.empty() && ifu_saisi != ifu_societe) {
      c.annuler();
      web::flash(ctx,
                 ifu_societe.empty()
                     ? "IFU de la société (e-MECeF) : la société n'a pas d'IFU dans sa fiche, alors que les factures "
                       "l'impriment comme IFU du vendeur. Renseignez l'IFU de la société, puis celui-ci."
                     : "IFU de la société (e-MECeF) : « " + ifu_saisi + " » n'est pas l'IFU de la société (« " +
                           ifu_societe + " »), qui est imprimé comme IFU du vendeur sur les factures.",
                 "danger");
      return page_parametres(ctx, *societe, pf, benin, comptes4, journaux);
    }
    if (!ifu_saisi.empty()) pf.emecef_identifiant_contribuable = ifu_saisi;
    // A token typed, another IFU or mode may be another e-MCF: its NIM is read again from the
    // service.
    if (std::tuple{pf.emecef_token_chiffre, pf.emecef_identifiant_contribuable, pf.emecef_mode, pf.emecef_url_test,
                   pf.emecef_url_production} != avant)
      pf.emecef_nim.reset();
    for (const auto& f : ctx.req.fichiers)
      if (f.nom_champ == "logo_entreprise" && !f.nom_fichier.empty()) {
        try {
          pf.logo_entreprise = _enregistrer_logo_entreprise(ctx, societe_id, f);
        } catch (const std::exception& e) {
          c.annuler();
          web::flash(ctx, std::string("Le logo n'a pas pu être enregistré : ") + e.what(), "danger");
          return vers_parametres(ctx, societe_id);
        }
        break;
      }
    enregistrer_parametres(c, p, pf);
    c.valider();
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  web::flash(ctx, "Paramètres de facturation mis à jour.", "success");
  return vers_parametres(ctx, societe_id);
}

// ------------------------------------------------------------------ e-MECeF tax groups

web::Reponse vers_groupes(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "facturation.groupes_taxes_produits", {{"societe_id", std::to_string(societe_id)}});
}

// The rows of the tax-groups page are edited only while e-MECeF invoicing is on.
std::optional<web::Reponse> _bloquer_si_mode_simple(web::Contexte& ctx, int64_t societe_id) {
  if (_parametres_facturation(ctx, societe_id).emecef_actif) return std::nullopt;
  web::flash(ctx,
             "Cette page est en lecture seule tant que le mode e-MECeF n'est pas activé dans les Paramètres de "
             "facturation.",
             "warning");
  return vers_groupes(ctx, societe_id);
}

// "on" or no field: active; anything else switches the row off.
bool actif_saisi(const web::MultiDict& form) { return !form.contient("actif") || form.valeur("actif") == "on"; }

std::string libelle_ou_actuel(const web::MultiDict& form, const std::string& actuel) {
  auto v = form.valeur("libelle");
  return sans_blancs(v.empty() ? actuel : v);
}

web::Reponse groupes_taxes_produits(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto pf = _parametres_facturation(ctx, societe_id);
  json groupes = json::array(), aib = json::array();
  for (const auto& g : db::lister<GroupeFiscal>(c, p, "", {}, "ordre_affichage, id"))
    groupes.push_back({{"id", g.id}, {"code", g.code}, {"code_dgi", g.code_dgi}, {"libelle", g.libelle}, {"taux", valeur_champ_taux(g.taux)},
                       {"taux_modifiable", g.code == "E" || g.code == "F"}, {"compte_tva", texte_compte(c, societe_id, g.compte_tva_id)},
                       {"actif", g.actif}});
  for (const auto& a : db::lister<AIBTaux>(c, p, "", {}, "ordre_affichage, id"))
    aib.push_back({{"id", a.id}, {"code", a.code}, {"libelle", a.libelle}, {"taux", valeur_champ_taux(a.taux)},
                   {"compte", texte_compte(c, societe_id, a.compte_id)}, {"cochee_par_defaut", a.cochee_par_defaut}, {"actif", a.actif}});
  json v = {{"societe", {{"id", societe->id}, {"raison_sociale", societe->raison_sociale}}},
            {"parametres", {{"emecef_actif", pf.emecef_actif}}},
            {"url_parametres", ctx.app.url_for("facturation.parametres_facturation", {{"societe_id", std::to_string(societe_id)}})},
            {"groupes_fiscaux", groupes},
            {"aib_taux", aib},
            {"comptes_data", _comptes_data_json(_comptes_classe4(c, societe_id))}};
  if (auto ts = db::premier<TaxeSpecifiqueParam>(c, p, "societe_id = ?", {societe_id}))
    v["ts_param"] = {{"libelle", ts->libelle}, {"compte", texte_compte(c, societe_id, ts->compte_id)}};
  return page(ctx, "user/groupes_taxes_produits.html", v, "Groupes de taxes");
}

web::Reponse modifier_groupe_fiscal(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = _bloquer_si_mode_simple(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto g = db::charger<GroupeFiscal>(c, p, *ctx.arg_entier("groupe_id"));
  if (!g) web::abort(404);
  const auto& form = ctx.req.form;
  // The authority sets the rates of A to D; only E and F are the société's own.
  if (refusee(ctx, [&] {
    if (g->code == "E" || g->code == "F")
      if (auto t = taux_saisi(form)) g->taux = *t;
    g->compte_tva_id = compte_saisi(ctx, societe_id, "compte_tva_id", "Compte de TVA");
  }))
    return vers_groupes(ctx, societe_id);
  g->libelle = libelle_ou_actuel(form, g->libelle);
  g->actif = actif_saisi(form);
  db::dans_une_transaction_validee(c, [&] { db::mettre_a_jour(c, p, *g); });
  web::flash(ctx, "Groupe fiscal " + g->code + " — " + g->libelle + " mis à jour.", "success");
  return vers_groupes(ctx, societe_id);
}

web::Reponse modifier_aib_taux(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = _bloquer_si_mode_simple(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto a = db::charger<AIBTaux>(c, p, *ctx.arg_entier("aib_id"));
  if (!a) web::abort(404);
  const auto& form = ctx.req.form;
  if (refusee(ctx, [&] {
    if (auto t = taux_saisi(form)) a->taux = *t;
    a->compte_id = compte_saisi(ctx, societe_id, "compte_id", "Compte");
  }))
    return vers_groupes(ctx, societe_id);
  a->libelle = libelle_ou_actuel(form, a->libelle);
  a->cochee_par_defaut = form.valeur("cochee_par_defaut") == "on";
  a->actif = actif_saisi(form);
  db::dans_une_transaction_validee(c, [&] { db::mettre_a_jour(c, p, *a); });
  web::flash(ctx, a->libelle + " mise à jour.", "success");
  return vers_groupes(ctx, societe_id);
}

web::Reponse modifier_taxe_specifique_param(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = _bloquer_si_mode_simple(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto ts = db::premier<TaxeSpecifiqueParam>(c, p, "societe_id = ?", {societe_id});
  TaxeSpecifiqueParam r = ts.value_or(TaxeSpecifiqueParam{});
  r.societe_id = societe_id;
  if (refusee(ctx, [&] { r.compte_id = compte_saisi(ctx, societe_id, "compte_id", "Compte"); }))
    return vers_groupes(ctx, societe_id);
  r.libelle = libelle_ou_actuel(ctx.req.form, r.libelle);
  db::dans_une_transaction_validee(c, [&] {
    if (ts) db::mettre_a_jour(c, p, r);
    else db::inserer(c, p, r);
  });
  web::flash(ctx, "Compte de la taxe spécifique mis à jour.", "success");
  return vers_groupes(ctx, societe_id);
}

// ------------------------------------------------------------------ simple-mode taxes, test, logo

std::optional<web::Reponse> refus_mode_emecef(web::Contexte& ctx, int64_t societe_id) {
  if (!_parametres_facturation(ctx, societe_id).emecef_actif) return std::nullopt;
  web::flash(ctx, "Ce tableau est désactivé en mode e-MECeF — voir Groupes de taxes.", "warning");
  return vers_parametres(ctx, societe_id);
}

web::Reponse ajouter_groupe_taxe(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = refus_mode_emecef(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto& form = ctx.req.form;
  GroupeTaxe t;
  t.societe_id = societe_id;
  t.code = majuscules_ascii(sans_blancs(form.valeur("code")));
  t.libelle = sans_blancs(form.valeur("libelle"));
  if (t.code.empty() || t.libelle.empty()) {
    web::flash(ctx, "Le code et le libellé de la taxe sont obligatoires.", "warning");
    return vers_parametres(ctx, societe_id);
  }
  if (db::premier<GroupeTaxe>(c, p, "code = ?", {t.code})) {
    web::flash(ctx, "Une taxe de code « " + t.code + " » existe déjà.", "danger");
    return vers_parametres(ctx, societe_id);
  }
  if (refusee(ctx, [&] { t.taux = taux_saisi(form).value_or("0.000"); }))
    return vers_parametres(ctx, societe_id);
  t.est_retenue = form.valeur("est_retenue") == "on";
  t.cochee_par_defaut = form.valeur("cochee_par_defaut") == "on";
  t.code_categorie_emecef = texte_ou_nul(form, "code_categorie_emecef");
  t.actif = true;
  db::dans_une_transaction_validee(c, [&] {
    t.ordre_affichage = static_cast<int>(db::compter<GroupeTaxe>(c, p));
    db::inserer(c, p, t);
  });
  web::flash(ctx, "Taxe « " + t.libelle + " » ajoutée.", "success");
  return vers_parametres(ctx, societe_id);
}

web::Reponse modifier_groupe_taxe(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (auto refus = refus_mode_emecef(ctx, societe_id)) return *refus;
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto t = db::charger<GroupeTaxe>(c, p, *ctx.arg_entier("taxe_id"));
  if (!t) web::abort(404);
  const auto& form = ctx.req.form;
  if (refusee(ctx, [&] {
    if (auto taux = taux_saisi(form)) t->taux = *taux;
    t->compte_id = compte_saisi(ctx, societe_id, "compte_id", "Compte");
  }))
    return vers_parametres(ctx, societe_id);
  if (form.contient("libelle")) t->libelle = sans_blancs(form.valeur("libelle"));
  t->est_retenue = form.valeur("est_retenue") == "on";
  t->cochee_par_defaut = form.valeur("cochee_par_defaut") == "on";
  t->code_categorie_emecef = texte_ou_nul(form, "code_categorie_emecef");
  t->actif = actif_saisi(form);
  db::dans_une_transaction_validee(c, [&] { db::mettre_a_jour(c, p, *t); });
  web::flash(ctx, "Taxe « " + t->libelle + " » mise à jour.", "success");
  return vers_parametres(ctx, societe_id);
}

// Tests what the settings form holds, saved or not, and saves none of it: the token typed (an
// empty field is the stored token, never shown back), the IFU, the mode and that mode's address;
// a field the post lacks is the stored value. The answer says the address reached and what the
// service said, or why it failed. The token goes to the service only: it is neither logged nor
// answered. When the access tested is the stored one, the NIM the service gives is kept: the
// security elements typed from the DGI's portal are checked against it.
web::Reponse tester_connexion_emecef_vue(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto pf = _parametres_facturation(ctx, societe_id);
  const auto& form = ctx.req.form;
  const auto enregistre = acces_enregistre(pf);
  auto acces = enregistre;
  if (auto jeton = sans_blancs(form.valeur("emecef_token")); !jeton.empty()) acces.jeton = jeton;
  if (form.contient("emecef_mode")) acces.mode = form.valeur("emecef_mode") == "production" ? "production" : "test";
  if (form.contient("emecef_identifiant_contribuable")) acces.ifu = sans_blancs(form.valeur("emecef_identifiant_contribuable"));
  const bool production = acces.mode == "production";
  acces.adresse = pf.emecef_url(production);
  if (const char* champ = production ? "emecef_url_production" : "emecef_url_test"; form.contient(champ)) {
    auto lue = lire_adresse_emecef(form.valeur(champ), libelle_adresse(production));
    if (!lue.erreur.empty())
      return web::Reponse::json({{"ok", false}, {"adresse", nullptr}, {"reponse", nullptr}, {"erreur", lue.erreur}});
    acces.adresse = lue.adresse;
  }
  std::optional<std::string> nim;
  const auto essai = tester_connexion_emecef(acces, fabrique_par_defaut(), &nim);
  if (essai.ok && nim && nim != pf.emecef_nim && acces.jeton == enregistre.jeton && acces.ifu == enregistre.ifu &&
      acces.mode == enregistre.mode && acces.adresse == enregistre.adresse) {
    auto& c = ctx.societe();
    db::dans_une_transaction_validee(c, [&] { retenir_nim_emecef(c, db::Portee::societe(societe_id), pf, *nim); });
  }
  return web::Reponse::json({{"ok", essai.ok},
                             {"adresse", essai.adresse.empty() ? json(nullptr) : json(essai.adresse)},
                             {"reponse", essai.ok ? json(essai.compte_rendu) : json(nullptr)},
                             {"erreur", essai.ok ? json(nullptr) : json(essai.compte_rendu)}});
}

// Only the société's current logo is served: an older one, another société's or any other file
// of the uploads is not found.
web::Reponse logo_entreprise(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!_societe_ou_403(ctx, societe_id)) web::abort(403);
  const auto nom = ctx.view_args.count("nom_fichier") ? ctx.view_args.at("nom_fichier") : std::string();
  auto pf = _parametres_facturation(ctx, societe_id);
  if (!pf.logo_entreprise || *pf.logo_entreprise != nom || nom.empty()) web::abort(404);
  return storage_app::reponse_fichier(ctx, "logos_facturation/" + nom);
}

}  // namespace

void routes_parametres(web::Blueprint& bp, const std::string& base) {
  auto admin = [&](const std::string& motif, const std::string& vue, web::Vue v, std::set<std::string> m) {
    bp.route(base + motif, vue, vue_de_la_societe(admin_required(std::move(v))), std::move(m));
  };
  bp.route(base + "/groupes-taxes", "groupes_taxes_produits", vue_de_la_societe(admin_required(groupes_taxes_produits)));
  admin("/groupes-taxes/fiscal/<int:groupe_id>/modifier", "modifier_groupe_fiscal", modifier_groupe_fiscal, {"POST"});
  admin("/groupes-taxes/aib/<int:aib_id>/modifier", "modifier_aib_taux", modifier_aib_taux, {"POST"});
  admin("/groupes-taxes/ts/modifier", "modifier_taxe_specifique_param", modifier_taxe_specifique_param, {"POST"});
  admin("/parametres", "parametres_facturation", parametres_facturation_vue, {"GET", "POST"});
  bp.route(base + "/logo/<path:nom_fichier>", "logo_entreprise", logo_entreprise);
  admin("/parametres/tester-emecef", "tester_connexion_emecef", tester_connexion_emecef_vue, {"POST"});
  admin("/parametres/taxes/ajouter", "ajouter_groupe_taxe", ajouter_groupe_taxe, {"POST"});
  admin("/parametres/taxes/<int:taxe_id>/modifier", "modifier_groupe_taxe", modifier_groupe_taxe, {"POST"});
}

}  // namespace sorvane::routes::facturation_pages::vues
