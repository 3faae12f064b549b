/*
 * Takes uploaded files into a société's accounts, and lets an administrator list the imports and
 * undo one. An upload goes through checks on the société and the file, then a reading of its text,
 * then one transaction that writes a batch row and the imported rows, kept whole or rolled back
 * whole. The batch id, handed to the engines through `cible`, ties an import to its history line
 * and to its undoing. Attachments taken from a ZIP are stored outside that transaction, so the
 * code deletes them itself when the import is not kept. Outcomes are flashed, then the browser is
 * redirected.
 */
#include "app/routes/imports.hpp"

#include <chrono>
#include <cstdio>

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/socle/chemins.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/file_ecrivains.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/imports/archive.hpp"
#include "app/imports/ecriture_sqlite.hpp"
#include "app/socle/horloge.hpp"
#include "app/socle/journal.hpp"
#include "app/imports/importeurs.hpp"
#include "app/imports/lecture.hpp"
#include "app/imports/modeles.hpp"
#include "app/imports/valeurs.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/validation.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/comptabilite/validation_ecritures.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/societes/storage.hpp"
#include "app/web/application.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;

// The same key serves the guard run before the views and the module's link, both set in
// `bp_imports`.
constexpr const char* MODULE_IMPORTS = "tenue.imports";

// Endpoints are named blueprint, dot, view: the name here must match the one given to the route in
// `bp_imports`.
web::Reponse vers_imports(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "imports.imports", {{"societe_id", std::to_string(societe_id)}});
}
web::Reponse vers_historique(web::Contexte& ctx, int64_t societe_id) {
  return web::rediriger(ctx, "imports.historique", {{"societe_id", std::to_string(societe_id)}});
}

// The société of the URL when it belongs to the user's cabinet; none otherwise. An id that names
// no société ends the request with 404.
web::FichierRecu* fichier_envoye(web::Contexte& ctx) {
  // The first part sent under the field "fichier" decides. Browsers send that field with an empty
  // file name when nothing was chosen, so an empty name counts as no file. The pointer leads into
  // the request's own list and holds as long as that list is not changed.
  for (auto& f : ctx.req.fichiers)
    if (f.nom_champ == "fichier") return f.nom_fichier.empty() ? nullptr : &f;
  return nullptr;
}

// The name ends with ".csv" whatever its case; otherwise the refusal is flashed.
bool extension_csv(web::Contexte& ctx, const web::FichierRecu& f) {
  // The test bears on the name alone, in lower case, so "BALANCE.CSV" passes; the content is
  // judged later, when the text is read.
  if (imports::minuscules(f.nom_fichier).ends_with(".csv")) return true;
  web::flash(ctx,
             "Format de fichier non conforme : un fichier .csv est attendu pour cet import (reçu : '" + f.nom_fichier +
                 "').",
             "danger");
  return false;
}

// A new batch in the open transaction; `exercice_id` none (or 0) takes the session's year.
ImportBatch creer_batch(web::Contexte& ctx, int64_t societe_id, const std::string& type, const std::string& nom,
                        std::optional<int64_t> exercice_id = std::nullopt) {
  // The batch is inserted before the rows it covers, because the engines need its id. It must
  // therefore be called inside `en_transaction`, so that a rollback removes the batch along with
  // the rows.
  ImportBatch b;
  b.societe_id = societe_id;
  if (!exercice_id || *exercice_id == 0) exercice_id = ctx.session.entier("exercice_id");
  // When the session holds no year either, the batch is written without one.
  if (exercice_id && *exercice_id != 0) b.exercice_id = exercice_id;
  b.utilisateur_id = ctx.current_user->id;
  b.type_import = type;
  b.nom_fichier = nom.substr(0, 300);
  db::inserer(ctx.societe(), db::Portee::societe(societe_id), b);
  return b;
}

// Ends a batch once the number of elements is known. An import that created nothing has its batch
// deleted, so that the history shows no empty line.
void fermer_batch(web::Contexte& ctx, ImportBatch& b, int64_t nb) {
  b.nb_elements = static_cast<int>(nb);
  // Zero holds here because an import with errors is rolled back before reaching this call.
  b.nb_erreurs = 0;
  const auto p = db::Portee::societe(b.societe_id);
  if (nb == 0) db::supprimer<ImportBatch>(ctx.societe(), p, b.id);
  else db::mettre_a_jour(ctx.societe(), p, b);
}

// Gathers what an engine needs to write: the open connection, the société, the batch, the user
// and, for the entries import, the foreign key helper. The batch must already be inserted, since
// its id is copied here.
imports::Cible cible(web::Contexte& ctx, int64_t societe_id, const ImportBatch& b,
                     imports::ClesEtrangeresEnFin* cles = nullptr) {
  return {ctx.societe(), societe_id, b.id, ctx.current_user->id, cles};
}

// Runs `travail` in one transaction of the company file: committed when it returns true, rolled
// back otherwise or when it throws (the error then goes on to the error handler).
template <class F>
bool en_transaction(web::Contexte& ctx, F&& travail) {
  auto& c = ctx.societe();
  // An import may hold the file for seconds: the entries saved meanwhile do not wait for it.
  db::TransactionSeule seule;
  c.commencer();
  // The start stays outside the try: if it throws, there is no transaction of ours to cancel. A
  // commit that throws is inside, and is cancelled like a failure of the work itself.
  try {
    if (travail()) {
      c.valider();
      return true;
    }
    c.annuler();
    return false;
  } catch (...) {
    c.annuler();
    throw;
  }
}

// The text of an uploaded file; none once its refusal is flashed (nothing is written then).
std::optional<std::string> texte_lu(web::Contexte& ctx, std::string octets) {
  // The bytes are moved into the reader, so the caller's copy must not be used afterwards.
  auto lu = imports::lire_texte(std::move(octets));
  if (lu.refus.empty()) return std::move(lu.texte);
  web::flash(ctx, lu.refus, "danger");
  return std::nullopt;
}

// ------------------------------------------------------------------ page and templates

web::Reponse page_imports(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const std::string sid = std::to_string(societe_id);
  // A société without an active year gives null to the page, which is still shown.
  auto actif = db::premier<Exercice>(ctx.societe(), db::Portee::societe(societe_id), "est_actif = ?", {true});
  json modeles = json::array();
  for (const auto& [type, libelle] : ImportBatch::LABELS())
    modeles.push_back({{"type", type},
                       {"libelle", libelle},
                       {"url", ctx.app.url_for("imports.telecharger_modele", {{"societe_id", sid}, {"type_import", type}})}});
  // The addresses are built from endpoint names, so a path changed in `bp_imports` needs no change
  // here.
  auto url = [&](const char* e) { return ctx.app.url_for(e, {{"societe_id", sid}}); };
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"exercice_actif", actif ? json{{"id", actif->id}, {"code", actif->code}} : json(nullptr)},
            {"modeles", modeles},
            {"est_admin", ctx.current_user->is_admin},
            {"url_plan_comptable", url("imports.importer_plan_comptable")},
            {"url_journaux", url("imports.importer_journaux")},
            {"url_ecritures", url("imports.importer_ecritures")},
            {"url_fec", url("imports.importer_fec")},
            {"url_immobilisations", url("imports.importer_immobilisations")},
            {"url_balance", url("imports.importer_balance")},
            {"url_historique", url("imports.historique")}};
  return page(ctx, "user/imports.html", v, "Imports");
}

web::Reponse telecharger_modele(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  const auto& modeles = imports::MODELES();
  // The type comes from the address and may be anything; a type outside the list of templates is
  // flashed and sent back to the imports page.
  auto it = modeles.find(ctx.view_args["type_import"]);
  if (it == modeles.end()) {
    web::flash(ctx, "Modèle inconnu", "danger");
    return vers_imports(ctx, societe_id);
  }
  return exports::telechargement(imports::ecrire_modele(it->second), it->second.filename, "text/csv;charset=utf-8");
}

// ------------------------------------------------------------------ the simple importers

// What every importer checks first: the société of the user's cabinet, then a file sent. The
// refusal is the answer; otherwise the file.
struct Envoi {
  // Exactly one of the two members is set by `envoi_recu`: a refusal to return as it stands, or a
  // file. Callers must test the refusal before using the pointer.
  std::optional<web::Reponse> refus;
  web::FichierRecu* fichier = nullptr;
};
// Checks the société before looking at the file, so that a user of another cabinet gets the
// cabinet's refusal whatever was sent.
Envoi envoi_recu(web::Contexte& ctx, int64_t societe_id) {
  if (!societe_du_cabinet(ctx, societe_id)) return {refus_cabinet(ctx)};
  auto* f = fichier_envoye(ctx);
  if (!f) {
    web::flash(ctx, "Aucun fichier sélectionné", "warning");
    return {vers_imports(ctx, societe_id)};
  }
  // The raw body holds the file a second time: released, so that a large upload stays in memory
  // once (the file's bytes, then its text) while the import runs.
  std::string().swap(ctx.req.corps);
  // The pointer still holds after the raw body is released, since it leads to the request's list
  // of files.
  return {std::nullopt, f};
}

// The steps every CSV importer shares: société, file, extension, batch, reading, one commit or
// one rollback, and the messages of the outcome.
struct Messages {
  std::string succes;  // after the count
  std::string rien;    // nothing created
};

// `importeur` receives the target and the text and returns a count with its errors. The result is
// kept outside the transaction's lambda because the message depends on it once the commit or the
// rollback is done.
template <class F>
web::Reponse importer_csv(web::Contexte& ctx, const std::string& type, const Messages& m, F&& importeur) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto envoi = envoi_recu(ctx, societe_id);
  if (envoi.refus) return *envoi.refus;
  auto* f = envoi.fichier;
  if (!extension_csv(ctx, *f)) return vers_imports(ctx, societe_id);
  // The file's content is moved out here; its name stays usable and is stored in the batch below.
  const auto texte = texte_lu(ctx, std::move(f->contenu));
  if (!texte) return vers_imports(ctx, societe_id);
  imports::ResultatSimple r;
  en_transaction(ctx, [&] {
    auto b = creer_batch(ctx, societe_id, type, f->nom_fichier);
    r = importeur(cible(ctx, societe_id, b), *texte);
    // A single error rolls back everything, batch included: a file with 40 good lines and one
    // refused leaves nothing behind, and can be corrected and sent again whole.
    if (!r.erreurs.vide()) return false;
    fermer_batch(ctx, b, r.nb);
    return true;
  });
  // Errors are looked at first: after a rollback the count no longer stands for stored rows, and
  // must not be announced as a success.
  if (!r.erreurs.vide()) web::flash(ctx, r.erreurs.message_annulation(), "danger");
  else if (r.nb > 0) web::flash(ctx, std::to_string(r.nb) + m.succes, "success");
  else web::flash(ctx, m.rien, "info");
  return vers_imports(ctx, societe_id);
}

web::Reponse importer_plan_comptable(web::Contexte& ctx) {
  return importer_csv(ctx, "plan-comptable",
                      {" compte(s) importé(s)", "Aucun nouveau compte importé (tous déjà présents ou fichier vide)"},
                      imports::importer_plan_comptable);
}

web::Reponse importer_journaux(web::Contexte& ctx) {
  return importer_csv(ctx, "journaux", {" journal/journaux importé(s)", "Aucun nouveau journal importé"},
                      imports::importer_journaux);
}

web::Reponse importer_immobilisations(web::Contexte& ctx) {
  return importer_csv(ctx, "immobilisations", {" immobilisation(s) importée(s)", "Aucune immobilisation importée"},
                      imports::importer_immobilisations);
}

// Has its own path instead of `importer_csv` because a balance needs a date, and that date decides
// the fiscal year. The date and the year are settled before the file is read, so a wrong date
// costs no reading and opens no transaction.
web::Reponse importer_balance(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto envoi = envoi_recu(ctx, societe_id);
  if (envoi.refus) return *envoi.refus;
  auto* f = envoi.fichier;
  if (!extension_csv(ctx, *f)) return vers_imports(ctx, societe_id);
  const std::string saisie = imports::sans_espaces(ctx.req.form.valeur("date_import"));
  if (saisie.empty()) {
    web::flash(ctx, "La date d'import est obligatoire pour la balance", "warning");
    return vers_imports(ctx, societe_id);
  }
  // The page's date field sends YYYY-MM-DD; a date typed by hand reads as the files' dates do.
  auto date = imports::lire_date(saisie);
  if (!date) {
    web::flash(ctx, "Format de date invalide (attendu : " + std::string(imports::FORME_DATE) + ")", "warning");
    return vers_imports(ctx, societe_id);
  }
  // The year is the one found for the typed date, not the session's: with the session on 2024, a
  // balance dated 31/12/2023 is looked up in the year holding that day. Without a usable year, the
  // reason given is shown.
  auto ex = imports::exercice_pour_date(ctx.societe(), societe_id, *date);
  if (!ex.exercice) {
    web::flash(ctx, "Import refusé : " + ex.raison + ".", "danger");
    return vers_imports(ctx, societe_id);
  }
  const auto texte = texte_lu(ctx, std::move(f->contenu));
  if (!texte) return vers_imports(ctx, societe_id);
  imports::ResultatSimple r;
  en_transaction(ctx, [&] {
    // The year is passed explicitly, otherwise `creer_batch` would take the session's.
    auto b = creer_batch(ctx, societe_id, "balance", f->nom_fichier, ex.exercice->id);
    r = imports::importer_balance(cible(ctx, societe_id, b), *texte, *date, ex.exercice->id);
    // A balance without a valid line is rolled back too, unlike in the shared importer, so
    // `fermer_batch` is called here with a count above zero.
    if (!r.erreurs.vide() || r.nb == 0) return false;
    fermer_batch(ctx, b, r.nb);
    return true;
  });
  if (!r.erreurs.vide()) web::flash(ctx, r.erreurs.message_annulation(), "danger");
  else if (r.nb == 0) web::flash(ctx, "Aucune ligne valide dans la balance", "warning");
  else
    web::flash(ctx,
               "Balance importée : " + std::to_string(r.nb) + " ligne(s) dans le journal RBAL au " + imports::date_fr(*date),
               "success");
  return vers_imports(ctx, societe_id);
}

// ------------------------------------------------------------------ entries

// The entries importers once their file is read: batch, engine, one commit or one rollback.
// Stored pieces are removed again whenever no batch remains.
web::Reponse importer_lignes(web::Contexte& ctx, int64_t societe_id, const std::string& type, const std::string& nom,
                             const std::string& texte, const imports::OptionsEcritures& options) {
  // These results are declared outside the transaction because the clean-up of the pieces and the
  // messages are decided after it ends.
  imports::ResultatEcritures r;
  bool garde = false;
  // A ticked checkbox sends "on" and an unticked one sends nothing, so the entries stay in draft
  // unless the user asked for their validation.
  const bool valider = ctx.req.form.valeur("valider") == "on";
  int64_t nb_validees = 0;
  // The import stays, in draft, when its validation would number it before earlier drafts.
  std::optional<std::string> refus_validation;
  try {
    // Built before the transaction opens and destroyed after it ends; its start and its check take
    // place inside, around the writing of the entries.
    imports::ClesEtrangeresEnFin cles(ctx.societe());
    garde = en_transaction(ctx, [&] {
      cles.commencer();
      auto b = creer_batch(ctx, societe_id, type, nom);
      r = imports::importer_ecritures(cible(ctx, societe_id, b, &cles), texte, options);
      // Comes before the check of the dates, which needs entries to look at. An empty import is
      // rolled back, which also removes its batch.
      if (!r.erreurs.vide() || r.nb_ecritures == 0) return false;
      // Nothing comes in before the entries already validated: their numbers follow the dates.
      if (auto refus = refus_validation_import(ctx.societe(), db::Portee::societe(societe_id), societe_id, b.id)) {
        // The refusal joins the errors of the import, so that it is flashed by the same path and
        // the whole import is rolled back.
        r.erreurs.ajouter(*refus);
        return false;
      }
      fermer_batch(ctx, b, r.nb_ecritures);
      // The keys are checked before the commit: an exception here still cancels the whole import.
      cles.verifier();
      // « Valider les écritures importées »: the batch is final at once, numbered after the
      // société's last validation, in the order of its dates.
      if (valider) {
        ChoixValidation choix;
        // The latest date the calendar type is given here leaves the choice to the batch id alone,
        // so an entry of the batch is not set aside for being dated late.
        choix.jusqu_au = std::chrono::year{9999} / 12 / 31;
        choix.import_batch_id = b.id;
        // Runs in the same transaction as the import, so an exception during validation also
        // cancels the imported entries. A refusal is different: it is noted, and the import is
        // committed in draft.
        auto v = valider_ecritures(ctx.societe(), societe_id, choix, aujourdhui_local());
        nb_validees = v.nombre;
        refus_validation = v.refus;
      }
      return true;
    });
  } catch (...) {
    // The rollback covers the database but not the stored files, so these are deleted here before
    // the error goes on to the handler. For a plain CSV the list is empty.
    for (const auto& [n, chemin] : options.pieces_par_nom) storage_app::supprimer(ctx, chemin);
    throw;
  }
  if (!garde)
    for (const auto& [n, chemin] : options.pieces_par_nom) storage_app::supprimer(ctx, chemin);
  else if (app_de(ctx).en_ligne)
    // Committed: the statistics are refreshed after the answer, and a failure there only logs.
    app_de(ctx).analyse_ecritures->demander();
  // A refused import may have counted entries before its rollback, so the errors are tested before
  // the counts.
  if (!r.erreurs.vide()) {
    web::flash(ctx, r.erreurs.message_annulation(), "danger");
  } else if (r.nb_ecritures == 0) {
    web::flash(ctx, "Aucune écriture importée", "info");
  } else {
    // Optional parts are added when they apply, for example "12 écriture(s) importée(s) — 30
    // ligne(s) — 4 pièce(s) jointe(s) attachée(s)".
    std::string m = std::to_string(r.nb_ecritures) + " écriture(s) importée(s) — " + std::to_string(r.nb_lignes) + " ligne(s)";
    if (!options.pieces_par_nom.empty())
      m += " — " + std::to_string(options.pieces_par_nom.size()) + " pièce(s) jointe(s) attachée(s)";
    if (nb_validees > 0) m += " — " + std::to_string(nb_validees) + " écriture(s) validée(s)";
    web::flash(ctx, m, "success");
    // Shown on top of the success message: the entries are stored, but their validation did not go
    // through.
    if (refus_validation) web::flash(ctx, "Écritures importées laissées en brouillard. " + *refus_validation, "warning");
  }
  return vers_imports(ctx, societe_id);
}

web::Reponse importer_ecritures(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto envoi = envoi_recu(ctx, societe_id);
  if (envoi.refus) return *envoi.refus;
  auto* f = envoi.fichier;
  if (!extension_csv(ctx, *f)) return vers_imports(ctx, societe_id);
  // A missing year and a year of 0 are refused alike, before the file is read, because
  // `creer_batch` takes the batch's year from the session.
  if (!ctx.session.entier("exercice_id").value_or(0)) {
    web::flash(ctx, "Aucun exercice actif sélectionné — veuillez en activer un", "danger");
    return vers_imports(ctx, societe_id);
  }
  const auto texte = texte_lu(ctx, std::move(f->contenu));
  if (!texte) return vers_imports(ctx, societe_id);
  // Empty options mean no attached pieces, and `allow_an` at its default.
  return importer_lignes(ctx, societe_id, "ecritures", f->nom_fichier, *texte, {});
}

// Accepts a CSV alone or a ZIP holding the CSV and its pieces. Both ways end in `importer_lignes`;
// the ZIP adds the storing of the pieces, which happens while the archive is being read.
web::Reponse importer_fec(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto envoi = envoi_recu(ctx, societe_id);
  if (envoi.refus) return *envoi.refus;
  auto* f = envoi.fichier;
  if (!ctx.session.entier("exercice_id").value_or(0)) {
    web::flash(ctx, "Aucun exercice actif sélectionné", "danger");
    return vers_imports(ctx, societe_id);
  }
  // Lower case serves the tests on the extension; the batch keeps the name as it was sent.
  const std::string nom = imports::minuscules(f->nom_fichier);
  imports::OptionsEcritures options;
  options.allow_an = true;
  std::optional<std::string> texte;
  if (nom.ends_with(".zip")) {
    const std::string dossier = "fec/societe_" + std::to_string(societe_id);
    // Lists every path stored from this archive. It serves the clean-up as long as
    // `importer_lignes` has not been called; from that call on, the map of pieces by name is used.
    std::vector<std::string> ranges;
    // The pieces are stored as they are met, before it is known whether the archive holds a usable
    // CSV. This is why the failures below must delete them.
    auto lue = imports::lire_archive(f->contenu, [&](const std::string& base, const std::string& octets) {
      // The piece is stored under a path of its own in the société's folder, while the map keeps
      // the base name. For two members a/facture.pdf and b/facture.pdf, if both arrive as
      // facture.pdf, the second path replaces the first in the map.
      auto chemin = storage::nom_relatif_unique(dossier, base);
      storage_app::sauvegarder(ctx, chemin, octets);
      ranges.push_back(chemin);
      // A later member of the same base name takes the name over; the earlier copy goes.
      if (auto it = options.pieces_par_nom.find(base); it != options.pieces_par_nom.end())
        storage_app::supprimer(ctx, it->second);
      // Written after the lookup above, which needs the earlier path to delete its copy.
      options.pieces_par_nom[base] = chemin;
    });
    // Three cases end here: the archive gave an error, no CSV was found, or the CSV is empty. The
    // first shows its own message and the other two share the explanation about the name.
    if (lue.erreur || !lue.csv || lue.csv->empty()) {
      for (const auto& c : ranges) storage_app::supprimer(ctx, c);
      web::flash(ctx,
                 lue.erreur ? *lue.erreur
                            : "Aucun fichier CSV FEC_*.csv trouvé dans le ZIP. Renommez votre CSV avec le préfixe FEC_ "
                              "(ex: FEC_SOCIETE_20241231.csv)",
                 "danger");
      return vers_imports(ctx, societe_id);
    }
    texte = texte_lu(ctx, std::move(*lue.csv));
    if (!texte)
      for (const auto& c : ranges) storage_app::supprimer(ctx, c);
  } else if (nom.ends_with(".csv")) {
    texte = texte_lu(ctx, std::move(f->contenu));
  } else {
    web::flash(ctx, "Format non supporté. Envoyez un fichier .csv ou un .zip contenant FEC_*.csv", "warning");
    return vers_imports(ctx, societe_id);
  }
  // Reached without a text when `texte_lu` has already flashed its refusal and, for a ZIP, the
  // pieces have been deleted, so a redirection is enough.
  if (!texte) return vers_imports(ctx, societe_id);
  // From here on `importer_lignes` answers for the pieces and deletes them if the import is not
  // kept.
  return importer_lignes(ctx, societe_id, "fec", f->nom_fichier, *texte, options);
}

// ------------------------------------------------------------------ history and undo

web::Reponse historique(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = societe_du_cabinet(ctx, societe_id);
  if (!societe) return refus_cabinet(ctx);
  const std::string sid = std::to_string(societe_id);
  json lignes = json::array();
  // The batches are read in the scope of this société, the latest first.
  for (const auto& b : db::lister<ImportBatch>(ctx.societe(), db::Portee::societe(societe_id), {}, {}, "created_at DESC")) {
    // The batch lives in the société's file but its user in the central database, hence the second
    // connection. A user who is not found leaves the address column empty, and the line is still
    // listed.
    auto u = b.utilisateur(ctx.central());
    lignes.push_back({{"id", b.id},
                      {"label", b.label()},
                      {"date", b.created_at ? horloge::date_heure_benin(*b.created_at) : ""},
                      {"nom_fichier", b.nom_fichier.value_or("")},
                      {"nb_elements", b.nb_elements.value_or(0)},
                      {"utilisateur", u ? u->email : ""},
                      {"url_supprimer", ctx.app.url_for("imports.supprimer_import",
                                                        {{"societe_id", sid}, {"batch_id", std::to_string(b.id)}})}});
  }
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe->raison_sociale}}},
            {"batches", lignes},
            {"aucun", lignes.empty()},
            {"url_imports", ctx.app.url_for("imports.imports", {{"societe_id", sid}})}};
  return page(ctx, "user/imports_historique.html", v, "Historique des imports");
}

// Undoes a whole import through its batch. The outcome is always told on the history page, whether
// the batch is gone, refused or failed.
web::Reponse supprimer_import(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  if (!societe_du_cabinet(ctx, societe_id)) return refus_cabinet(ctx);
  const auto p = db::Portee::societe(societe_id);
  // Loaded in the scope of the société in the address, so the id of another société's batch reads
  // as not found.
  auto batch = db::charger<ImportBatch>(ctx.societe(), p, *ctx.arg_entier("batch_id"));
  if (!batch) {
    web::flash(ctx, "Import introuvable", "danger");
    return vers_historique(ctx, societe_id);
  }
  std::string message, categorie = "success";
  try {
    // The lambda returns true whatever `annuler_batch` answers: a refusal comes back as a message
    // with its category, and an exception is what rolls the work back.
    en_transaction(ctx, [&] {
      auto r = imports::annuler_batch(ctx.societe(), societe_id, *batch);
      message = r.message;
      categorie = r.categorie;
      return true;
    });
  } catch (const std::exception& e) {
    // The transaction is already cancelled when the error arrives here. It is logged and turned
    // into a flashed message, so it does not reach the general error handler.
    journal::exception("app", "Suppression de l'import " + std::to_string(batch->id) + " échouée", e);
    // A refusal caused by a validated entry gets its fixed wording; other failures show their own
    // text after a prefix.
    message = est_refus_ecriture_validee(e) ? std::string(MESSAGE_ECRITURE_VALIDEE)
                                            : std::string("Suppression impossible : ") + e.what();
    categorie = "danger";
  }
  web::flash(ctx, message, categorie);
  return vers_historique(ctx, societe_id);
}

}  // namespace

web::Blueprint bp_imports(SorvaneApp&) {
  web::Blueprint bp("imports");
  // The guard runs before the views of this blueprint, so a new route added below is covered
  // without asking for it.
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_IMPORTS); });
  // The views dereference `societe_id` without testing it, so the routes must keep it in their
  // path as an integer.
  const std::string base = "/societes/<int:societe_id>/imports";
  bp.route(base, "imports", societe_active_required(page_imports));
  bp.route(base + "/modele/<type_import>", "telecharger_modele", societe_active_required(telecharger_modele));
  bp.route(base + "/plan-comptable", "importer_plan_comptable", societe_active_required(importer_plan_comptable), {"POST"});
  bp.route(base + "/journaux", "importer_journaux", societe_active_required(importer_journaux), {"POST"});
  bp.route(base + "/ecritures", "importer_ecritures", societe_active_required(importer_ecritures), {"POST"});
  bp.route(base + "/fec", "importer_fec", societe_active_required(importer_fec), {"POST"});
  // The history and the undo are kept to administrators, on top of the société check that wraps
  // all the routes.
  bp.route(base + "/historique", "historique", societe_active_required(admin_required(historique)));
  bp.route(base + "/historique/<int:batch_id>/supprimer", "supprimer_import",
           societe_active_required(admin_required(supprimer_import)), {"POST"});
  bp.route(base + "/immobilisations", "importer_immobilisations", societe_active_required(importer_immobilisations),
           {"POST"});
  bp.route(base + "/balance", "importer_balance", societe_active_required(importer_balance), {"POST"});
  // Gives the module its entry page, under the key that the guard uses.
  enregistrer_lien_module(MODULE_IMPORTS, "imports.imports");
  return bp;
}

}  // namespace sorvane::routes
