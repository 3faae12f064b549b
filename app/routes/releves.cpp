#include "app/routes/releves.hpp"

#include <charconv>

#include "app/cadre/application.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/pages.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/releves/releves.hpp"
#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/imports/lecture.hpp"
#include "app/models_societe/documents.hpp"
#include "app/societes/storage.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/saisie/ecritures_releves.hpp"
#include "app/societes/module_access.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using std::chrono::year_month_day;

constexpr const char* MODULE_RAPPROCHEMENT = "cloture.rapprochement";
constexpr const char* ACCES_REFUSE = "Accès non autorisé";
constexpr int FENETRE_DEFAUT = 5;
constexpr std::size_t LIGNES_PAR_PAGE = 300;
// What was typed in a refused mapping form, shown again once by the page.
constexpr const char* CLE_SAISIE_MODELE = "modele_releve_saisie";

std::optional<int64_t> entier(const std::string& texte) {
  const std::string t = imports::sans_espaces(texte);
  int64_t v = 0;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || err != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// The date window of the matches: 0 to 60 days, 5 unless asked otherwise.
int fenetre_de(const std::string& texte) {
  auto v = entier(texte);
  return v && *v >= 0 && *v <= 60 ? static_cast<int>(*v) : FENETRE_DEFAUT;
}

// The société of the URL, when it belongs to the user's cabinet (404 when it is no société).
std::optional<Societe> societe_autorisee(web::Contexte& ctx, int64_t societe_id) {
  auto s = charger_ou_404<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  if (s.cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return s;
}

web::Reponse refus_page(web::Contexte& ctx) {
  web::flash(ctx, ACCES_REFUSE, "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

web::Reponse vers_rapprochement(web::Contexte& ctx, int64_t societe_id, std::optional<int64_t> journal_id = std::nullopt,
                                std::optional<year_month_day> date = std::nullopt) {
  std::map<std::string, std::string> v{{"societe_id", std::to_string(societe_id)}};
  if (journal_id) {
    v["journal_id"] = std::to_string(*journal_id);
    v["search"] = "1";
  }
  if (date) v["date_fin"] = db::date_vers_texte(*date);
  return web::rediriger(ctx, "rapprochement.rapprochement", v);
}

web::Reponse vers_releve(web::Contexte& ctx, int64_t societe_id, int64_t releve_id, int fenetre = FENETRE_DEFAUT) {
  std::map<std::string, std::string> v{{"societe_id", std::to_string(societe_id)}, {"releve_id", std::to_string(releve_id)}};
  if (fenetre != FENETRE_DEFAUT) v["fenetre"] = std::to_string(fenetre);
  return web::rediriger(ctx, "releves.releve", v);
}

// The statement of the URL within the société (404 otherwise).
ReleveBancaire releve_ou_404(web::Contexte& ctx, int64_t societe_id, int64_t releve_id) {
  return charger_ou_404<ReleveBancaire>(ctx.societe(), db::Portee::societe(societe_id), releve_id);
}

std::string texte_montant(std::optional<Montant> m) { return m ? fmt_m(*m) : std::string("—"); }

// ------------------------------------------------------------------ import

web::FichierRecu* fichier_envoye(web::Contexte& ctx) {
  for (auto& f : ctx.req.fichiers)
    if (f.nom_champ == "fichier") return f.nom_fichier.empty() ? nullptr : &f;
  return nullptr;
}

// The sentence on the opening balance: how far it stands from the statement balance of the
// account's latest closing.
std::string phrase_ouverture(const ResultatImportReleve& r) {
  if (!r.ecart_ouverture) return {};
  if (r.ecart_ouverture->centimes() == 0)
    return "Le solde d'ouverture du relevé concorde avec le solde du dernier rapprochement validé au " +
           date_fr(*r.date_dernier_arrete) + ".";
  return "Attention : le solde d'ouverture du relevé s'écarte de " + fmt_m(*r.ecart_ouverture) +
         " du solde du dernier rapprochement validé au " + date_fr(*r.date_dernier_arrete) +
         " : une période manque entre les deux relevés, ou ce rapprochement est à revoir.";
}

web::Reponse importer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto journal_id = entier(ctx.req.form.valeur("journal_id"));
  auto journal = journal_id ? db::charger<Journal>(c, p, *journal_id) : std::nullopt;
  if (!journal || journal->type_journal != "banque" || !journal->compte_id) {
    web::flash(ctx, "Journal de banque invalide : choisissez un journal rattaché à un compte de banque.", "danger");
    return vers_rapprochement(ctx, societe_id);
  }
  auto refuser = [&](const std::string& message) {
    web::flash(ctx, message, "danger");
    return vers_rapprochement(ctx, societe_id, journal->id);
  };
  auto* f = fichier_envoye(ctx);
  if (!f) return refuser("Fichier du relevé : aucun fichier choisi.");
  std::optional<ModeleReleve> modele;
  if (auto id = entier(ctx.req.form.valeur("modele_id")); id && *id > 0) {
    modele = db::charger<ModeleReleve>(c, p, *id);
    if (!modele) return refuser("Modèle de colonnes introuvable.");
  }
  auto lu = lire_releve(f->nom_fichier, f->contenu, modele ? &*modele : nullptr);
  if (!lu.erreur.empty()) return refuser(lu.erreur);
  const auto retenu = compte_retenu_journal(c, societe_id, journal->id);
  if (auto e = refus_autre_compte(journal->code, retenu, lu.identifiant_compte); !e.empty()) return refuser(e);
  if (lu.lignes.empty() && !lu.solde_cloture) return refuser("Le relevé ne contient aucune opération.");
  ResultatImportReleve r;
  std::string chemin;
  try {
    db::dans_une_transaction_validee(c, [&] {
      r = enregistrer_releve(c, societe_id, journal->id, *journal->compte_id, f->nom_fichier, lu);
      if (r.ajoutees == 0) return;
      // The file is kept among the société's documents: the entries made from its lines name it.
      chemin = storage::nom_relatif_unique("releves/societe_" + std::to_string(societe_id), f->nom_fichier);
      storage_app::sauvegarder(ctx, chemin, f->contenu);
      Document d;
      d.societe_id = societe_id;
      d.type_document = "autre";
      d.filename = f->nom_fichier.substr(0, 255);
      d.filepath = chemin;
      d.description = "Relevé bancaire du journal " + journal->code;
      d.statut = "saisi";
      d.depose_par_id = ctx.id_utilisateur;
      db::inserer(c, p, d);
      c.executer("UPDATE releves_bancaires SET document_id = ? WHERE id = ? AND societe_id = ?", {d.id, r.releve_id, societe_id});
    });
  } catch (...) {
    // A file written before the refusal goes (on-line it went with the transaction already).
    if (!chemin.empty()) try {
        storage_app::supprimer(ctx, chemin);
      } catch (...) {
      }
    throw;
  }
  if (r.deja_importe_le) {
    web::flash(ctx, "Ce relevé est déjà importé (le " + date_fr(*r.deja_importe_le) + ")", "info");
    return vers_rapprochement(ctx, societe_id, journal->id);
  }
  std::string message = "Relevé importé : " + std::to_string(r.ajoutees) + " ligne(s) ajoutée(s), " +
                        std::to_string(r.deja_presentes) + " déjà présente(s).";
  if (auto o = phrase_ouverture(r); !o.empty()) message += " " + o;
  // The first statement naming its account retains it for the journal.
  if (!retenu && !lu.identifiant_compte.empty())
    message += " Ce relevé est celui du compte " + lu.identifiant_compte + " : les relevés d'un autre compte seront refusés au journal " +
               journal->code + ". Retenez-le sur la page du relevé pour l'inscrire au journal.";
  web::flash(ctx, message, r.ecart_ouverture && r.ecart_ouverture->centimes() != 0 ? "warning" : "success");
  return vers_releve(ctx, societe_id, r.releve_id);
}

// ------------------------------------------------------------------ the statement and its matches

json mouvement_json(const MouvementCandidat& m) {
  return {{"ref", m.ref}, {"date", date_fr(m.date)}, {"piece", m.piece}, {"libelle", m.libelle}, {"montant", fmt_m(m.montant)}};
}

json ligne_json(const ReleveLigne& l) {
  return {{"id", l.id},
          {"date", date_fr(l.date_operation)},
          {"libelle", l.libelle},
          {"reference", l.reference.value_or("")},
          {"montant", fmt_m(l.montant)},
          {"negatif", l.montant.centimes() < 0}};
}

web::Reponse page_releve(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_autorisee(ctx, societe_id);
  if (!societe) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto releve = releve_ou_404(ctx, societe_id, *ctx.arg_entier("releve_id"));
  const int fenetre = fenetre_de(ctx.req.args.valeur("fenetre", std::to_string(FENETRE_DEFAUT)));
  auto journal = db::charger<Journal>(c, p, releve.journal_id);
  auto compte = db::charger<Compte>(c, p, releve.compte_id);
  const auto retenu = compte_retenu_journal(c, societe_id, releve.journal_id);
  auto corr = proposer_correspondances(c, societe_id, releve.id, fenetre);
  const auto exactes = correspondances_exactes(corr);
  std::vector<bool> est_exacte(corr.lignes.size(), false);
  for (auto k : exactes) est_exacte[k] = true;
  json lignes = json::array();
  for (std::size_t k = 0; k < corr.lignes.size() && k < LIGNES_PAR_PAGE; ++k) {
    json l = ligne_json(corr.lignes[k]);
    json cands = json::array();
    for (auto i : corr.propositions[k].candidats) cands.push_back(mouvement_json(corr.mouvements[i]));
    l["candidats"] = cands;
    l["plusieurs"] = cands.size() > 1;
    l["exacte"] = static_cast<bool>(est_exacte[k]);
    lignes.push_back(std::move(l));
  }
  const auto nb_rapprochees = db::compter<ReleveLigne>(
      c, p, "releve_id = ? AND (ligne_id IS NOT NULL OR ecriture_id IS NOT NULL)", {releve.id});
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"releve", {{"id", releve.id}, {"nom_fichier", releve.nom_fichier}, {"format", releve.format},
                        {"date_debut", releve.date_debut ? date_fr(*releve.date_debut) : ""},
                        {"date_fin", releve.date_fin ? date_fr(*releve.date_fin) : ""},
                        {"solde_ouverture", texte_montant(releve.solde_ouverture)},
                        {"solde_cloture", texte_montant(releve.solde_cloture)},
                        {"nb_lignes", releve.nb_lignes}, {"nb_ajoutees", releve.nb_ajoutees}}},
            {"journal", {{"id", releve.journal_id}, {"code", journal ? journal->code : ""}}},
            {"compte_numero", compte ? compte->numero : ""},
            {"identifiant_compte", releve.identifiant_compte.value_or("")},
            // The account the file names, offered to a journal that holds none yet when it is the
            // one its statements retain.
            {"compte_a_retenir", releve.identifiant_compte && retenu && !retenu->inscrit &&
                                     meme_compte(retenu->identifiant, *releve.identifiant_compte)},
            {"fenetre", fenetre},
            {"lignes", lignes},
            {"nb_a_rapprocher", corr.lignes.size()},
            {"tronque", corr.lignes.size() > LIGNES_PAR_PAGE},
            {"par_page", LIGNES_PAR_PAGE},
            {"nb_exactes", exactes.size()},
            {"nb_rapprochees", nb_rapprochees},
            {"url_rapprochement", ctx.app.url_for("rapprochement.rapprochement",
                                                  {{"societe_id", std::to_string(societe_id)},
                                                   {"journal_id", std::to_string(releve.journal_id)},
                                                   {"search", "1"},
                                                   {"date_fin", releve.date_fin ? db::date_vers_texte(*releve.date_fin) : ""}})},
            {"url_regles", ctx.app.url_for("releves.regles", {{"societe_id", std::to_string(societe_id)},
                                                               {"releve_id", std::to_string(releve.id)}})}};
  return page(ctx, "user/releve.html", v, "Relevé bancaire");
}

// The journal takes the account the statement names as its own, once the user confirmed it.
web::Reponse retenir_compte(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto releve = releve_ou_404(ctx, societe_id, *ctx.arg_entier("releve_id"));
  auto journal = charger_ou_404<Journal>(c, p, releve.journal_id);
  const auto deja = identifiant_compte_journal(c, societe_id, journal.id);
  if (!releve.identifiant_compte) {
    web::flash(ctx, "Ce relevé ne nomme aucun compte.", "danger");
  } else if (deja) {
    web::flash(ctx, "Le journal " + journal.code + " a déjà le compte " + *deja + " ; changez-le sur la page des journaux.",
               "warning");
  } else {
    db::dans_une_transaction_validee(c, [&] { fixer_identifiant_compte_journal(c, societe_id, journal.id, releve.identifiant_compte); });
    web::flash(ctx, "Compte " + *releve.identifiant_compte + " retenu pour le journal " + journal.code +
                        " : les relevés d'un autre compte y seront refusés.", "success");
  }
  return vers_releve(ctx, societe_id, releve.id);
}

web::Reponse retirer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  auto releve = releve_ou_404(ctx, societe_id, *ctx.arg_entier("releve_id"));
  saisie::ResultatRetrait r;
  c.commencer();
  try {
    r = saisie::retirer_releve(c, societe_id, releve);
    if (r.ok) c.valider();
    else c.annuler();
  } catch (...) {
    c.annuler();
    throw;
  }
  if (!r.ok) {
    web::flash(ctx, r.message, "danger");
    return vers_rapprochement(ctx, societe_id, releve.journal_id);
  }
  // The file no entry names any more; one left behind is only a file too many.
  if (!r.fichier_a_effacer.empty()) {
    std::string echec;
    try {
      storage_app::supprimer(ctx, r.fichier_a_effacer);
    } catch (const std::exception& e) {
      echec = e.what();
    } catch (...) {
      echec = "erreur inconnue";
    }
    if (!echec.empty())
      journal::warning("sorvane", "Fichier du relevé retiré « " + releve.nom_fichier + " » non supprimé (" +
                                      r.fichier_a_effacer + ") : " + echec);
  }
  web::flash(ctx, "Relevé « " + releve.nom_fichier + " » retiré : " + std::to_string(r.lignes) + " ligne(s) et " +
                      std::to_string(r.ecritures_supprimees) + " écriture(s) en brouillon faite(s) par les règles supprimée(s).",
             "success");
  return vers_rapprochement(ctx, societe_id, releve.journal_id);
}

web::Reponse pointer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto releve = releve_ou_404(ctx, societe_id, *ctx.arg_entier("releve_id"));
  const int fenetre = fenetre_de(ctx.req.form.valeur("fenetre", std::to_string(FENETRE_DEFAUT)));
  auto id = entier(ctx.req.form.valeur("ligne_id"));
  auto ligne = id ? db::charger<ReleveLigne>(c, p, *id) : std::nullopt;
  if (!ligne || ligne->releve_id != releve.id) {
    web::flash(ctx, "Ligne du relevé introuvable.", "danger");
    return vers_releve(ctx, societe_id, releve.id, fenetre);
  }
  const std::string ref = ctx.req.form.valeur("ref");
  bool fait = false;
  std::string refus;
  db::dans_une_transaction_validee(c, [&] {
    auto r = pointer_correspondance(c, societe_id, *ligne, ref, fenetre);
    fait = r.ok;
    refus = r.message;
  });
  if (!fait) web::flash(ctx, refus, "danger");
  else web::flash(ctx, "Opération pointée : " + ligne->libelle + " (" + fmt_m(ligne->montant) + ").", "success");
  return vers_releve(ctx, societe_id, releve.id, fenetre);
}

web::Reponse tout_valider(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  auto releve = releve_ou_404(ctx, societe_id, *ctx.arg_entier("releve_id"));
  const int fenetre = fenetre_de(ctx.req.form.valeur("fenetre", std::to_string(FENETRE_DEFAUT)));
  int64_t n = 0;
  db::dans_une_transaction_validee(c, [&] { n = pointer_exactes(c, societe_id, releve.id, fenetre); });
  web::flash(ctx, std::to_string(n) + " correspondance(s) exacte(s) pointée(s) ; les autres lignes attendent votre choix.",
             n > 0 ? "success" : "info");
  return vers_releve(ctx, societe_id, releve.id, fenetre);
}

web::Reponse appliquer(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto releve = releve_ou_404(ctx, societe_id, *ctx.arg_entier("releve_id"));
  const int fenetre = fenetre_de(ctx.req.form.valeur("fenetre", std::to_string(FENETRE_DEFAUT)));
  auto regles = db::lister<RegleReleve>(c, p, "", {}, "nom");
  saisie::ResultatRegles r;
  c.commencer();
  try {
    r = saisie::appliquer_regles(c, societe_id, releve, regles, fenetre, ctx.id_utilisateur);
    if (r.ok) c.valider();
    else c.annuler();
  } catch (...) {
    c.annuler();
    throw;
  }
  if (!r.ok) web::flash(ctx, "Aucune écriture créée : " + r.message, "danger");
  else web::flash(ctx, std::to_string(r.creees) + " écriture(s) créée(s) par les règles et rapprochée(s).", r.creees ? "success" : "info");
  return vers_releve(ctx, societe_id, releve.id, fenetre);
}

// ------------------------------------------------------------------ rules

constexpr const char* CLE_SAISIE_REGLE = "regle_releve_saisie";
const std::vector<const char*> CHAMPS_REGLE{"nom", "motif", "compte", "journal_id", "taux_tva", "compte_tva", "releve_id"};

// A refused form comes back with what was typed in `champs`, kept under `cle` for the next page.
void garder_saisie(web::Contexte& ctx, const char* cle, const std::vector<const char*>& champs,
                   const web::MultiDict& formulaire) {
  json saisie = json::object();
  for (const char* ch : champs) saisie[ch] = formulaire.valeur(ch);
  ctx.session.fixer(cle, saisie);
}

json regle_json(const RegleReleve& r, const std::map<int64_t, std::string>& numeros, const std::map<int64_t, std::string>& codes) {
  auto numero = [&](std::optional<int64_t> id) { return id && numeros.contains(*id) ? numeros.at(*id) : std::string(); };
  return {{"id", r.id}, {"nom", r.nom}, {"motif", r.motif}, {"compte", numero(r.compte_id)},
          {"journal", r.journal_id && codes.contains(*r.journal_id) ? codes.at(*r.journal_id) : std::string("tous")},
          {"tva", r.taux_tva ? nombres::fmt_taux(Decimal::lire_ou_zero(r.taux_tva)) + " sur " + numero(r.compte_tva_id)
                             : std::string("sans TVA")}};
}

// The rules' page; with `essai`, the fields posted to try a rule on a statement (nothing written).
web::Reponse page_regles_avec(web::Contexte& ctx, const web::MultiDict* essai_champs) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_autorisee(ctx, societe_id);
  if (!societe) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  std::map<int64_t, std::string> numeros, codes;
  for (const auto& x : db::lister<Compte>(c, p, "id IN (SELECT compte_id FROM regles_releve UNION SELECT compte_tva_id FROM regles_releve)"))
    numeros[x.id] = x.numero;
  auto banques = db::lister<Journal>(c, p, "type_journal = 'banque' AND compte_id IS NOT NULL", {}, "code");
  for (const auto& j : banques) codes[j.id] = j.code;
  json regles = json::array();
  const std::string sid = std::to_string(societe_id);
  for (const auto& r : db::lister<RegleReleve>(c, p, "", {}, "nom")) {
    json j = regle_json(r, numeros, codes);
    j["url_supprimer"] = ctx.app.url_for("releves.supprimer_regle", {{"societe_id", sid}, {"regle_id", std::to_string(r.id)}});
    regles.push_back(std::move(j));
  }

  // What was typed: the form's fields of a test (this GET), else of a refused save.
  const bool essai = essai_champs != nullptr;
  json saisie = json::object();
  if (essai)
    for (const char* ch : CHAMPS_REGLE) saisie[ch] = essai_champs->valeur(ch);
  else if (auto s = ctx.session.prendre(CLE_SAISIE_REGLE); s.is_object())
    saisie = s;
  if (!saisie.contains("releve_id")) saisie["releve_id"] = ctx.req.args.valeur("releve_id");
  json journaux = json::array();
  for (const auto& j : banques)
    journaux.push_back({{"id", j.id}, {"code", j.code}, {"libelle", j.libelle},
                        {"choisi", saisie.value("journal_id", "") == std::to_string(j.id)}});
  json releves = json::array();
  for (const auto& r : db::lister<ReleveBancaire>(c, p, "", {}, "id DESC LIMIT 24"))
    releves.push_back({{"id", r.id}, {"nom", r.nom_fichier + (r.date_fin ? " (" + date_fr(*r.date_fin) + ")" : "")},
                       {"choisi", saisie.value("releve_id", "") == std::to_string(r.id)}});
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"regles", regles}, {"saisie", saisie}, {"journaux", journaux}, {"releves", releves},
            {"url_essayer", ctx.app.url_for("releves.essayer_regle", {{"societe_id", sid}})},
            {"url_ajouter", ctx.app.url_for("releves.ajouter_regle", {{"societe_id", sid}})},
            {"url_rapprochement", ctx.app.url_for("rapprochement.rapprochement", {{"societe_id", std::to_string(societe_id)}})}};
  if (essai) {
    // The rule tried on the statement, nothing written: the lines it takes and their entries.
    RegleReleve r;
    const auto& a = *essai_champs;
    auto pret = saisie::preparer_regle(c, societe_id, a.valeur("nom"), a.valeur("motif"), a.valeur("compte"),
                                       a.valeur("journal_id"), a.valeur("taux_tva"), a.valeur("compte_tva"), r);
    auto rid = entier(a.valeur("releve_id"));
    auto releve = rid ? db::charger<ReleveBancaire>(c, p, *rid) : std::nullopt;
    if (!pret.ok) v["essai_refus"] = pret.message;
    else if (!releve) v["essai_refus"] = "Relevé : choisissez le relevé sur lequel essayer la règle.";
    else {
      json lignes = json::array();
      for (const auto& e : saisie::ecritures_des_regles(c, societe_id, *releve, {r}, FENETRE_DEFAUT))
        lignes.push_back({{"date", date_fr(e.ligne.date_operation)}, {"libelle", e.ligne.libelle},
                          {"montant", fmt_m(e.ligne.montant)}, {"compte", e.compte}, {"ht", fmt_m(e.ht)},
                          {"tva", e.tva.centimes() ? fmt_m(e.tva) + " (" + e.compte_tva + ")" : std::string("—")}});
      v["essai"] = {{"lignes", lignes}, {"nb", lignes.size()}};
    }
  }
  return page(ctx, "user/regles_releve.html", v, "Règles des relevés");
}

web::Reponse page_regles(web::Contexte& ctx) { return page_regles_avec(ctx, nullptr); }
web::Reponse essayer_regle(web::Contexte& ctx) { return page_regles_avec(ctx, &ctx.req.form); }

web::Reponse vers_regles(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "releves.regles", {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse ajouter_regle(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto& f = ctx.req.form;
  RegleReleve r;
  auto pret = saisie::preparer_regle(c, societe_id, f.valeur("nom"), f.valeur("motif"), f.valeur("compte"),
                                     f.valeur("journal_id"), f.valeur("taux_tva"), f.valeur("compte_tva"), r);
  if (pret.ok && db::compter<RegleReleve>(c, p, "nom = ?", {r.nom}) > 0)
    pret = ResultatModele::refus("Nom de la règle : « " + r.nom + " » existe déjà.");
  if (!pret.ok) {
    garder_saisie(ctx, CLE_SAISIE_REGLE, CHAMPS_REGLE, f);
    web::flash(ctx, pret.message, "danger");
    return vers_regles(ctx, societe_id);
  }
  db::dans_une_transaction_validee(c, [&] { db::inserer(c, p, r); });
  web::flash(ctx, "Règle « " + r.nom + " » enregistrée.", "success");
  return vers_regles(ctx, societe_id);
}

// A rule or a column model of the société deleted: `T` its record, `arg` its id in the URL, `quoi`
// and `fait` the words of the message (« Règle », « supprimée »), `retour` the page sent back to.
template <class T>
web::Reponse supprimer_reglage(web::Contexte& ctx, const char* arg, const char* quoi, const char* fait,
                               web::Reponse (*retour)(web::Contexte&, int64_t)) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto r = charger_ou_404<T>(c, p, *ctx.arg_entier(arg));
  db::dans_une_transaction_validee(c, [&] { db::supprimer<T>(c, p, r.id); });
  web::flash(ctx, std::string(quoi) + " « " + r.nom + " » " + fait + ".", "success");
  return retour(ctx, societe_id);
}

web::Reponse supprimer_regle(web::Contexte& ctx) {
  return supprimer_reglage<RegleReleve>(ctx, "regle_id", "Règle", "supprimée", vers_regles);
}

// ------------------------------------------------------------------ mappings

web::Reponse page_modeles(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_autorisee(ctx, societe_id);
  if (!societe) return refus_page(ctx);
  json liste = json::array();
  for (const auto& m : db::lister<ModeleReleve>(ctx.societe(), db::Portee::societe(societe_id), "", {}, "nom")) {
    std::string colonnes = m.col_montant ? "montant « " + *m.col_montant + " »"
                                         : "débit « " + m.col_debit.value_or("") + " », crédit « " + m.col_credit.value_or("") + " »";
    liste.push_back({{"id", m.id}, {"nom", m.nom}, {"col_date", m.col_date}, {"col_libelle", m.col_libelle},
                     {"colonnes", colonnes}, {"col_reference", m.col_reference.value_or("")},
                     {"col_compte", m.col_compte.value_or("")}, {"col_solde", m.col_solde.value_or("")},
                     {"separateur", m.separateur == "\t" ? "tabulation" : m.separateur},
                     {"format_date", m.format_date}, {"separateur_decimal", m.separateur_decimal}});
  }
  json saisie = ctx.session.prendre(CLE_SAISIE_MODELE);
  if (!saisie.is_object()) saisie = json{{"separateur", ";"}, {"format_date", "JJ/MM/AAAA"}, {"separateur_decimal", ","}};
  json choix_sep = json::array(), choix_date = json::array(), choix_dec = json::array();
  for (auto [v, l] : std::vector<std::pair<std::string, std::string>>{{";", "point-virgule"}, {",", "virgule"}, {"\\t", "tabulation"}})
    choix_sep.push_back({{"valeur", v}, {"libelle", l}, {"choisi", saisie.value("separateur", "") == v}});
  for (const char* f : {"JJ/MM/AAAA", "AAAA-MM-JJ", "JJ-MM-AAAA", "JJ.MM.AAAA"})
    choix_date.push_back({{"valeur", f}, {"choisi", saisie.value("format_date", "") == f}});
  for (const char* d : {",", "."}) choix_dec.push_back({{"valeur", d}, {"choisi", saisie.value("separateur_decimal", "") == d}});
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"modeles", liste},
            {"saisie", saisie},
            {"separateurs", choix_sep},
            {"formats_date", choix_date},
            {"decimales", choix_dec},
            {"url_rapprochement", ctx.app.url_for("rapprochement.rapprochement", {{"societe_id", std::to_string(societe_id)}})}};
  return page(ctx, "user/modeles_releve.html", v, "Modèles de relevés");
}

web::Reponse vers_modeles(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "releves.modeles", {{"societe_id", std::to_string(societe_id)}});
}

web::Reponse ajouter_modele(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_autorisee(ctx, societe_id)) return refus_page(ctx);
  const auto& f = ctx.req.form;
  auto optionnel = [&](const char* champ) -> std::optional<std::string> {
    auto t = imports::sans_espaces(f.valeur(champ));
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
  };
  ModeleReleve m;
  m.societe_id = societe_id;
  m.nom = imports::sans_espaces(f.valeur("nom"));
  m.separateur = f.valeur("separateur") == "\\t" ? "\t" : f.valeur("separateur");
  m.col_date = imports::sans_espaces(f.valeur("col_date"));
  m.col_libelle = imports::sans_espaces(f.valeur("col_libelle"));
  m.col_montant = optionnel("col_montant");
  m.col_debit = optionnel("col_debit");
  m.col_credit = optionnel("col_credit");
  m.col_reference = optionnel("col_reference");
  m.col_compte = optionnel("col_compte");
  m.col_solde = optionnel("col_solde");
  m.format_date = f.valeur("format_date");
  m.separateur_decimal = f.valeur("separateur_decimal");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  std::string refus = verifier_modele(m);
  if (refus.empty() && db::compter<ModeleReleve>(c, p, "nom = ?", {m.nom}) > 0)
    refus = "Nom du modèle : « " + m.nom + " » existe déjà.";
  if (!refus.empty()) {
    garder_saisie(ctx, CLE_SAISIE_MODELE,
                  {"nom", "separateur", "col_date", "col_libelle", "col_montant", "col_debit", "col_credit",
                   "col_reference", "col_compte", "col_solde", "format_date", "separateur_decimal"},
                  f);
    web::flash(ctx, refus, "danger");
    return vers_modeles(ctx, societe_id);
  }
  db::dans_une_transaction_validee(c, [&] { db::inserer(c, p, m); });
  web::flash(ctx, "Modèle « " + m.nom + " » enregistré.", "success");
  return vers_modeles(ctx, societe_id);
}

web::Reponse supprimer_modele(web::Contexte& ctx) {
  return supprimer_reglage<ModeleReleve>(ctx, "modele_id", "Modèle", "supprimé", vers_modeles);
}

}  // namespace

web::Blueprint bp_releves(SorvaneApp&) {
  web::Blueprint bp("releves");
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_RAPPROCHEMENT); });
  const std::string base = "/societes/<int:societe_id>/rapprochement/";
  bp.route(base + "releves/importer", "importer", societe_active_required(importer), {"POST"});
  bp.route(base + "releves/<int:releve_id>", "releve", societe_active_required(page_releve));
  bp.route(base + "releves/<int:releve_id>/retenir-compte", "retenir_compte", societe_active_required(retenir_compte), {"POST"});
  bp.route(base + "releves/<int:releve_id>/retirer", "retirer", societe_active_required(retirer), {"POST"});
  bp.route(base + "releves/<int:releve_id>/pointer", "pointer", societe_active_required(pointer), {"POST"});
  bp.route(base + "releves/<int:releve_id>/tout-valider", "tout_valider", societe_active_required(tout_valider), {"POST"});
  bp.route(base + "releves/<int:releve_id>/appliquer-regles", "appliquer", societe_active_required(appliquer), {"POST"});
  bp.route(base + "regles-releve", "regles", societe_active_required(page_regles));
  bp.route(base + "regles-releve/essayer", "essayer_regle", societe_active_required(essayer_regle), {"POST"});
  bp.route(base + "regles-releve/ajouter", "ajouter_regle", societe_active_required(ajouter_regle), {"POST"});
  bp.route(base + "regles-releve/<int:regle_id>/supprimer", "supprimer_regle", societe_active_required(supprimer_regle),
           {"POST"});
  bp.route(base + "modeles-releve", "modeles", societe_active_required(page_modeles));
  bp.route(base + "modeles-releve/ajouter", "ajouter_modele", societe_active_required(ajouter_modele), {"POST"});
  bp.route(base + "modeles-releve/<int:modele_id>/supprimer", "supprimer_modele", societe_active_required(supprimer_modele),
           {"POST"});
  return bp;
}

}  // namespace sorvane::routes
