#include "app/routes/sauvegardes.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

#include "app/bascule/export_saas.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/models/central.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/sauvegardes/sauvegarde.hpp"
#include "app/bascule/secrets_scelles.hpp"
#include "app/cadre/application.hpp"
#include "app/cadre/decorators.hpp"
#include "app/cadre/erreurs.hpp"
#include "app/cadre/pages.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/routes/migration.hpp"
#include "app/securite/comptes.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/socle/chemins.hpp"
#include "app/socle/journal.hpp"
#include "app/valeurs/nombres.hpp"

namespace fs = std::filesystem;

namespace sorvane::routes {

namespace {

using nlohmann::json;
using web::Contexte;
using web::Reponse;

const char* const LOGGER = "sorvane.sauvegarde";
const char* const GABARIT = "admin/sauvegardes.html";
const char* const GABARIT_CONFIRMATION = "admin/restauration.html";
const char* const CLE_SESSION = "restauration_preparee";
// What the confirmation page shows of a prepared backup, beside its unpacked files.
const char* const FICHIER_RESUME = "resume.json";
const char* const MSG_ARCHIVE_REFUSEE =
    "Ce fichier n'est pas une sauvegarde complète de Sorvane (archive tronquée, modifiée ou d'une autre origine) : "
    "rien n'a été modifié.";
const char* const MSG_PLUS_RECENTE =
    "Cette sauvegarde a été faite par une version plus récente de Sorvane : mettez ce poste à jour puis réessayez. "
    "Rien n'a été modifié.";
const char* const MSG_RESTAURATION_ECHOUEE =
    "La restauration n'a pas pu aboutir : les données d'avant sont remises en place, rien n'a été modifié.";

int64_t epoque() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string reglage(Contexte& ctx, const char* cle) {
  auto v = ctx.app.config.find(cle);
  return v != ctx.app.config.end() && v->is_string() ? v->get<std::string>() : std::string();
}

std::string donnees(Contexte& ctx) { return reglage(ctx, "LOCAL_DATA_DIR"); }

bool en_ligne(Contexte& ctx) { return app_de(ctx).en_ligne; }

std::string date_locale(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char tampon[32];
  std::strftime(tampon, sizeof tampon, "%d/%m/%Y à %H:%M", &tm);
  return tampon;
}

// « 1 250,5 Mo », the house way.
std::string taille_lisible(std::uintmax_t octets) {
  const auto dixiemes = static_cast<std::uintmax_t>(static_cast<double>(octets) / (1024.0 * 1024.0) * 10.0 + 0.5);
  const auto mo = Decimal::lire(std::to_string(dixiemes / 10) + "." + std::to_string(dixiemes % 10));
  return nombres::fmt_nombre(mo.value_or(Decimal()), 1) + " Mo";
}

Reponse vers_page(Contexte& ctx) { return web::rediriger(ctx, "sauvegardes.page_sauvegardes"); }

// The folder where the restorations of this process are prepared, one at a time.
fs::path dossier_preparation(Contexte& ctx, const std::string& jeton) {
  return fs::path(app_de(ctx).travail->chemin()) / ("restauration_" + jeton);
}

void oublier_preparations(Contexte& ctx) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(app_de(ctx).travail->chemin(), ec))
    if (e.path().filename().string().rfind("restauration_", 0) == 0) fs::remove_all(e.path(), ec);
  ctx.session.retirer(CLE_SESSION);
}

// Removes a preparation folder when the view leaves it without handing it to the confirmation,
// by a refusal or by an exception (a full disk among them).
struct PreparationProvisoire {
  fs::path dossier;
  bool gardee = false;
  ~PreparationProvisoire() {
    if (gardee) return;
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }
};

// Why the société files of an unpacked backup cannot replace the books (French, naming each
// société by its name in the backup's registry), or nothing when all of them can be taken in.
// `copie`: the data a restoration set aside, whose files are as they were, marked or not yet.
std::optional<std::string> refus_des_societes(const fs::path& donnees, bool copie) {
  auto motifs = paquet_cabinet::refus_des_societes(donnees.string(), APP_DB_VERSION_SOCIETE, !copie);
  if (!motifs) return std::nullopt;
  return "Cette sauvegarde ne peut pas être restaurée : " + *motifs + ". Rien n'a été modifié.";
}

std::vector<std::string> revisions_connues() {
  std::vector<std::string> r;
  for (const auto& rev : revisions_centrales()) r.push_back(rev.id);
  return r;
}

// A copy of the data that a restoration set aside ("sauvegardes/avant_restauration_<date>" of the
// data folder), which the backups page lists and can put back.
struct CopieGardee {
  fs::path chemin;
  std::string nom;
  int64_t date = 0;  // seconds since the epoch, from the name (local time)
};
const char* const PREFIXE_COPIE = "avant_restauration_";
// The copies a restoration keeps, the newest: each holds the whole former data.
constexpr std::size_t COPIES_GARDEES = 3;
const char* const FICHIER_AVIS = "restauration_faite.json";

// The kept copies, newest first.
std::vector<CopieGardee> copies_gardees(Contexte& ctx) {
  std::vector<CopieGardee> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(donnees(ctx)) / "sauvegardes", ec)) {
    const std::string nom = e.path().filename().string();
    std::error_code e2;
    if (nom.rfind(PREFIXE_COPIE, 0) != 0 || !e.is_directory(e2)) continue;
    std::tm tm{};
    std::istringstream flux(nom.substr(std::string(PREFIXE_COPIE).size(), 15));
    flux >> std::get_time(&tm, "%Y%m%d_%H%M%S");
    if (flux.fail()) continue;
    tm.tm_isdst = -1;
    r.push_back({e.path(), nom, static_cast<int64_t>(std::mktime(&tm))});
  }
  std::sort(r.begin(), r.end(), [](const CopieGardee& a, const CopieGardee& b) {
    return a.date != b.date ? a.date > b.date : a.nom > b.nom;
  });
  return r;
}

// Removes the copies beyond the COPIES_GARDEES last made (by the time their folder was last
// written: the one a restoration just filled is always among them); one that cannot be removed
// is logged.
void elaguer_copies(Contexte& ctx) {
  auto copies = copies_gardees(ctx);
  std::vector<fs::file_time_type> faites(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::error_code ec;
    faites[i] = fs::last_write_time(copies[i].chemin, ec);
  }
  std::vector<std::size_t> ordre(copies.size());
  for (std::size_t i = 0; i < ordre.size(); ++i) ordre[i] = i;
  std::stable_sort(ordre.begin(), ordre.end(), [&](std::size_t a, std::size_t b) { return faites[a] > faites[b]; });
  std::vector<CopieGardee> triees;
  for (auto i : ordre) triees.push_back(copies[i]);
  copies = std::move(triees);
  for (std::size_t i = COPIES_GARDEES; i < copies.size(); ++i) {
    std::error_code ec;
    fs::remove_all(copies[i].chemin, ec);
    if (ec) journal::warning(LOGGER, "Copie « " + copies[i].nom + " » non supprimée : " + ec.message());
    else journal::info(LOGGER, "Copie « " + copies[i].nom + " » supprimée : seules les " +
                                   std::to_string(COPIES_GARDEES) + " dernières sont gardées.");
  }
}

// ------------------------------------------------------------------ views

// The backups page; `saisie`, the fields of a refused form as they were typed, shown in place of
// the stored settings.
Reponse page_sauvegardes_avec(Contexte& ctx, const json& saisie) {
  if (en_ligne(ctx)) return page(ctx, GABARIT, {{"saas", true}}, "Sauvegardes");
  const auto r = sauvegarde::lire_reglages(donnees(ctx));
  json archives = json::array();
  if (!r.dossier.empty())
    for (const auto& a : sauvegarde::lister(r.dossier))
      archives.push_back({{"nom", a.nom}, {"taille", taille_lisible(a.taille)}, {"date", date_locale(a.date)}});
  json copies = json::array();
  for (const auto& c : copies_gardees(ctx)) copies.push_back({{"nom", c.nom}, {"date", date_locale(c.date)}});
  json v = {{"saas", false},
            {"copies", copies},
            {"a_des_copies", !copies.empty()},
            {"automatique", r.automatique},
            {"dossier", r.dossier},
            {"conserver", std::to_string(r.conserver)},
            {"archives", archives},
            {"a_des_archives", !archives.empty()},
            {"derniere_archive", fs::path(r.derniere_archive).filename().string()}};
  // Before the first backup, no line at all rather than an empty date.
  if (r.derniere_reussite) v["derniere_reussite"] = date_locale(*r.derniere_reussite);
  if (r.dernier_echec && (!r.derniere_reussite || *r.dernier_echec > *r.derniere_reussite))
    v["dernier_echec"] = {{"date", date_locale(*r.dernier_echec)}, {"erreur", r.derniere_erreur}};
  v["dossier_manuel"] = r.dossier;
  v.update(saisie);
  return page(ctx, GABARIT, v, "Sauvegardes");
}

Reponse page_sauvegardes(Contexte& ctx) { return page_sauvegardes_avec(ctx, json::object()); }

Reponse sauvegarder(Contexte& ctx) {
  if (en_ligne(ctx)) web::abort(404);
  std::string dossier = ctx.req.form.valeur("dossier");
  if (dossier.empty()) dossier = sauvegarde::lire_reglages(donnees(ctx)).dossier;
  if (auto probleme = sauvegarde::probleme_dossier(dossier, donnees(ctx))) {
    web::flash(ctx, *probleme, "danger");
    return page_sauvegardes_avec(ctx, {{"dossier_manuel", dossier}});
  }
  std::string archive;
  try {
    archive = sauvegarde::sauvegarder_installation(app_de(ctx), dossier);
  } catch (const std::exception& e) {
    journal_audit::journaliser(ctx, "sauvegarde.echouee", dossier, {{"erreur", e.what()}});
    web::flash(ctx, e.what(), "danger");
    return vers_page(ctx);
  }
  std::error_code ec;
  const auto taille = fs::file_size(archive, ec);
  const std::string nom = fs::path(archive).filename().string();
  journal_audit::journaliser(ctx, "sauvegarde.creee", nom, {{"dossier", dossier}, {"octets", ec ? 0 : taille}});
  web::flash(ctx, "Le cabinet est sauvegardé : " + nom + " (" + taille_lisible(ec ? 0 : taille) + ") dans « " + dossier +
                      " ».",
             "success");
  return vers_page(ctx);
}

Reponse enregistrer_reglages(Contexte& ctx) {
  if (en_ligne(ctx)) web::abort(404);
  const auto& form = ctx.req.form;
  const bool automatique = form.valeur("automatique") == "oui";
  const std::string dossier = form.valeur("dossier");
  const auto conserver = nombres::lire(form.valeur("conserver"), nombres::entier(1, sauvegarde::CONSERVER_MAX),
                                       "Sauvegardes automatiques conservées");
  const json saisie = {{"automatique", automatique}, {"dossier", dossier}, {"conserver", form.valeur("conserver")}};
  if (!conserver.erreur.empty()) {
    web::flash(ctx, conserver.erreur, "danger");
    return page_sauvegardes_avec(ctx, saisie);
  }
  if (automatique || !dossier.empty())
    if (auto probleme = sauvegarde::probleme_dossier(dossier, donnees(ctx))) {
      web::flash(ctx, *probleme, "danger");
      return page_sauvegardes_avec(ctx, saisie);
    }
  sauvegarde::modifier_reglages(donnees(ctx), [&](sauvegarde::Reglages& r) {
    r.automatique = automatique;
    r.dossier = dossier;
    r.conserver = conserver.valeur ? static_cast<int>(conserver.valeur->en_double()) : sauvegarde::CONSERVER_PAR_DEFAUT;
  });
  web::flash(ctx, automatique ? "Sauvegardes automatiques enregistrées : une par jour dans « " + dossier + " »."
                              : "Réglages des sauvegardes enregistrés ; pas de sauvegarde automatique.",
             "success");
  return vers_page(ctx);
}

// The confirmation page of the restoration prepared in `dossier`: what the backup holds, and the
// stored secrets sealed under another machine's key that this program cannot read, with the fields
// that take the former key. `coche`: the confirmation box as the refused form had it.
Reponse page_confirmation(Contexte& ctx, const std::string& jeton, const fs::path& dossier, bool coche) {
  std::ifstream f(dossier / FICHIER_RESUME);
  json v = json::parse(f, nullptr, false);
  if (!v.is_object()) v = json::object();
  if (!v.contains("secrets_illisibles") || !v["secrets_illisibles"].is_array()) v["secrets_illisibles"] = json::array();
  v["jeton"] = jeton;
  v["a_des_secrets_illisibles"] = !v["secrets_illisibles"].empty();
  v["coche"] = coche;
  return page(ctx, GABARIT_CONFIRMATION, v, "Restaurer une sauvegarde");
}

// The former machine's key as given on the confirmation page: typed, or its file cle_emecef sent.
// Empty when neither was given.
std::string ancienne_cle(Contexte& ctx) {
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == "fichier_cle" && !f.nom_fichier.empty()) return f.contenu;
  return ctx.req.form.valeur("ancienne_cle");
}

// Checks the archive whole and unpacks it in a folder of its own (or copies there the data a
// restoration set aside, named by the page's list), checks its files, then shows what it holds.
Reponse restaurer(Contexte& ctx) {
  if (en_ligne(ctx)) web::abort(404);
  auto refus = [&](const std::string& message) {
    web::flash(ctx, message, "danger");
    return vers_page(ctx);
  };
  oublier_preparations(ctx);
  const std::string jeton = web::hex_aleatoire(16);
  const fs::path dossier = dossier_preparation(ctx, jeton);
  PreparationProvisoire preparation{dossier};
  fs::create_directories(dossier / "donnees");
  const fs::path archive = dossier / "archive.zip";

  const web::FichierRecu* envoye = nullptr;
  for (const auto& f : ctx.req.fichiers)
    if (f.nom_champ == "archive" && !f.nom_fichier.empty()) envoye = &f;
  std::string origine;
  json manifeste;
  const std::string nom_copie = ctx.req.form.valeur("copie");
  if (!envoye && !nom_copie.empty()) {
    // A copy of the data kept aside by an earlier restoration, named as the listing names it.
    std::optional<CopieGardee> copie;
    for (const auto& c : copies_gardees(ctx))
      if (c.nom == nom_copie) copie = c;
    if (!copie) return refus("Choisissez une copie de la liste des données mises de côté.");
    if (!fs::is_regular_file(copie->chemin / paquet_cabinet::MEMBRE_CENTRAL))
      return refus("La copie du " + date_locale(copie->date) +
                   " ne contient pas le fichier du cabinet : elle ne peut pas être remise en place. Rien n'a été "
                   "modifié.");
    try {
      fs::copy(copie->chemin, dossier / "donnees", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& e) {
      if (erreurs::disque_plein(e)) throw;
      return refus("La copie du " + date_locale(copie->date) + " est illisible : rien n'a été modifié.");
    }
    switch (paquet_cabinet::examiner_central((dossier / "donnees" / paquet_cabinet::MEMBRE_CENTRAL).string(),
                                             revisions_connues())) {
      case paquet_cabinet::SchemaCentral::PlusRecent: return refus(MSG_PLUS_RECENTE);
      case paquet_cabinet::SchemaCentral::Sain: break;
      default: return refus("Le fichier du cabinet de la copie du " + date_locale(copie->date) +
                            " est endommagé : rien n'a été modifié.");
    }
    origine = "données mises de côté le " + date_locale(copie->date);
    manifeste = {{"cree_le", ""}};
    manifeste["date_locale"] = date_locale(copie->date);
  } else if (envoye) {
    envoye->enregistrer_sous(archive.string());
    origine = fs::path(envoye->nom_fichier).filename().string();
  } else {
    // An archive of the backups' folder, named as the listing names it: nothing else is read.
    const std::string nom = ctx.req.form.valeur("nom");
    const auto r = sauvegarde::lire_reglages(donnees(ctx));
    std::optional<sauvegarde::Archive> choisie;
    if (!nom.empty() && !r.dossier.empty())
      for (const auto& a : sauvegarde::lister(r.dossier))
        if (a.nom == nom) choisie = a;
    if (!choisie) return refus("Choisissez une sauvegarde de la liste ou le fichier d'une sauvegarde.");
    try {
      fs::copy_file(choisie->chemin, archive);
    } catch (const fs::filesystem_error& e) {
      if (erreurs::disque_plein(e)) throw;
      return refus("La sauvegarde « " + nom + " » est illisible : rien n'a été modifié.");
    }
    origine = nom;
  }

  // An archive: checked whole against its manifest, its central file first.
  if (manifeste.is_null()) {
    try {
      paquet_cabinet::PaquetRecu paquet(archive.string(), (dossier / "donnees").string());
      if (paquet.manifeste().is_null()) return refus(MSG_ARCHIVE_REFUSEE);
      manifeste = paquet.manifeste();
      const std::string central = paquet.extraire_central();
      switch (paquet_cabinet::examiner_central(central, revisions_connues())) {
        case paquet_cabinet::SchemaCentral::PlusRecent: return refus(MSG_PLUS_RECENTE);
        case paquet_cabinet::SchemaCentral::Sain: break;
        default: return refus(MSG_ARCHIVE_REFUSEE);
      }
      paquet.extraire_le_reste();
    } catch (const paquet_cabinet::PaquetIllisible& e) {
      journal::warning(LOGGER, std::string("Sauvegarde refusée (") + e.what() + ").");
      return refus(MSG_ARCHIVE_REFUSEE);
    }
  }
  std::error_code ec;
  fs::remove(archive, ec);
  // Every société file is one the program can open: a damaged or newer one would take the
  // place of sound books that then cannot be entered.
  try {
    if (auto refus_societes = refus_des_societes(dossier / "donnees", !nom_copie.empty() && !envoye)) {
      journal::warning(LOGGER, "Sauvegarde refusée : " + *refus_societes);
      return refus(*refus_societes);
    }
  } catch (const std::runtime_error&) {
    return refus(MSG_ARCHIVE_REFUSEE);
  }

  json societes = json::array();
  std::string nom_cabinet;
  try {
    paquet_cabinet::BaseDuPaquet base((dossier / "donnees" / paquet_cabinet::MEMBRE_CENTRAL).string());
    base.parcourir("SELECT nom_cabinet FROM cabinets ORDER BY id LIMIT 1", {},
                   [&](std::vector<db::Valeur>& l) { nom_cabinet = l[0].texte(); });
    base.parcourir("SELECT nom_affichage FROM societes_registry ORDER BY nom_affichage", {},
                   [&](std::vector<db::Valeur>& l) { societes.push_back(l[0].texte()); });
  } catch (const std::exception&) {
    return refus(MSG_ARCHIVE_REFUSEE);
  }
  std::string date = manifeste.value("cree_le", "");
  std::tm tm{};
  std::istringstream flux(date);
  flux >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
  if (!flux.fail()) date = date_locale(static_cast<int64_t>(timegm(&tm)));
  if (manifeste.contains("date_locale")) date = manifeste["date_locale"].get<std::string>();
  // Read once here: each look opens every société file whole.
  json secrets = json::array();
  try {
    for (const auto& l : secrets_scelles::libelles(secrets_scelles::illisibles((dossier / "donnees").string())))
      secrets.push_back(l);
  } catch (const std::runtime_error&) {
    return refus(MSG_ARCHIVE_REFUSEE);
  }
  const json resume = {{"secrets_illisibles", secrets},
                       {"origine", origine},
                       {"cabinet", nom_cabinet},
                       {"societes", societes},
                       {"a_des_societes", !societes.empty()},
                       {"date", date},
                       {"programme", manifeste.value("programme", "")}};
  storage::ecrire_atomiquement((dossier / FICHIER_RESUME).string(), {resume.dump()});
  ctx.session.fixer(CLE_SESSION, jeton);
  auto r = page_confirmation(ctx, jeton, dossier, false);
  preparation.gardee = true;
  return r;
}

Reponse confirmer_restauration(Contexte& ctx) {
  if (en_ligne(ctx)) web::abort(404);
  const std::string jeton = ctx.req.form.valeur("jeton");
  const auto attendu = ctx.session.texte(CLE_SESSION);
  const fs::path dossier = attendu && !attendu->empty() ? dossier_preparation(ctx, *attendu) : fs::path();
  if (!attendu || jeton != *attendu || !fs::is_regular_file(dossier / "donnees" / paquet_cabinet::MEMBRE_CENTRAL)) {
    web::flash(ctx, "Cette restauration n'est plus prête : choisissez à nouveau la sauvegarde.", "warning");
    return vers_page(ctx);
  }
  if (ctx.req.form.valeur("confirmer") != "oui") {
    web::flash(ctx, "Cochez la case de confirmation pour restaurer la sauvegarde.", "warning");
    return vers_page(ctx);
  }
  if (!verifier_mot_de_passe(ctx.current_user->password_hash, ctx.req.form.valeur("password"))) {
    web::flash(ctx, "Mot de passe incorrect : rien n'a été modifié.", "danger");
    return vers_page(ctx);
  }
  const std::string email = ctx.current_user->email;
  const std::string cle = ancienne_cle(ctx);
  std::string jour;  // JJ/MM/AAAA of the backup, from its summary
  {
    std::ifstream f(dossier / FICHIER_RESUME);
    const json resume = json::parse(f, nullptr, false);
    if (resume.is_object() && resume.contains("date") && resume["date"].is_string())
      jour = resume["date"].get<std::string>().substr(0, 10);
  }
  auto& app = app_de(ctx);
  std::vector<std::string> a_saisir;
  int rescelles = 0;
  {
    // No backup copies the files while they are replaced.
    std::lock_guard l(sauvegarde::verrou());
    // The secrets sealed under the former machine's key are sealed again under this one's in the
    // unpacked files, before these take the place of the data: a refusal or a failure here leaves
    // the data as it is. The key itself goes nowhere.
    try {
      if (cle.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto r = secrets_scelles::resceller((dossier / "donnees").string(), cle);
        if (!r.ok) {
          web::flash(ctx, r.message, "danger");
          return page_confirmation(ctx, jeton, dossier, true);
        }
        a_saisir = secrets_scelles::libelles(r.restent);
        rescelles = r.rescelles;
      } else {
        std::ifstream f(dossier / FICHIER_RESUME);
        const json resume = json::parse(f, nullptr, false);
        if (resume.is_object() && resume.contains("secrets_illisibles"))
          for (const auto& l : resume["secrets_illisibles"]) a_saisir.push_back(l.get<std::string>());
        // Without the former machine's key, the restoration goes on only when the user chose it.
        if (!a_saisir.empty() && ctx.req.form.valeur("sans_cle") != "oui") {
          web::flash(ctx,
                     "Donnez la clé de l'ancien poste (son fichier ~/.config/sorvane/cle_emecef), ou cochez « Restaurer "
                     "sans la clé » : rien n'a été modifié.",
                     "warning");
          return page_confirmation(ctx, jeton, dossier, true);
        }
      }
    } catch (const std::exception& e) {
      oublier_preparations(ctx);
      if (erreurs::disque_plein(e)) throw;
      journal::exception(LOGGER, "Secrets de la sauvegarde non rescellés.", e);
      web::flash(ctx, MSG_RESTAURATION_ECHOUEE, "danger");
      return vers_page(ctx);
    }
    bool remplacees = false;
    try {
      remplacees = remplacer_donnees(ctx, dossier / "donnees", "avant_restauration_");
    } catch (...) {
      // A full disk: the data of before is in place; the error page says so.
      oublier_preparations(ctx);
      throw;
    }
    if (!remplacees) {
      oublier_preparations(ctx);
      web::flash(ctx, MSG_RESTAURATION_ECHOUEE, "danger");
      return vers_page(ctx);
    }
    migrer_base_cabinet(app);
    elaguer_copies(ctx);
  }
  oublier_preparations(ctx);
  {
    auto c = app.base_centrale->emprunter();
    if (auto cabinet = comptes::premier_cabinet(*c))
      journal_audit::journaliser_tache(*c, cabinet->id, "sauvegarde.restauree", std::nullopt,
                                       {{"par", email}, {"secrets_rescelles", rescelles},
                                        {"secrets_a_saisir", a_saisir.size()}});
  }
  const std::string restauree = jour.empty() ? std::string("Sauvegarde restaurée") : "Sauvegarde du " + jour + " restaurée";
  journal::info(LOGGER, "Sauvegarde restaurée par " + email + ".");
  if (app.DEMANDER_REDEMARRAGE) journal::info(LOGGER, restauree + " : le programme redémarre sur les fichiers restaurés.");
  ctx.session.vider();
  json avis = json::array({json::array({"success", restauree + ". Connectez-vous avec un compte de la sauvegarde."})});
  if (!a_saisir.empty()) avis.push_back(json::array({"warning", secrets_scelles::a_saisir_de_nouveau(a_saisir)}));
  try {
    storage::ecrire_atomiquement((fs::path(donnees(ctx)) / FICHIER_AVIS).string(), {avis.dump()});
  } catch (const std::exception& e) {
    journal::exception(LOGGER, "Avis de restauration non écrit.", e);
    for (const auto& a : avis) web::flash(ctx, a[1].get<std::string>(), a[0].get<std::string>());
  }
  // The desktop program starts again on the restored files, with nothing of the former ones in memory.
  if (app.DEMANDER_REDEMARRAGE) app.DEMANDER_REDEMARRAGE();
  return web::rediriger(ctx, "auth.login_local");
}

// On-line: the whole cabinet as the package the desktop installs, the cabinet staying open. The
// file is unlinked as soon as it is open: nothing of it stays on the server.
Reponse telecharger(Contexte& ctx) {
  if (!en_ligne(ctx)) web::abort(404);
  const Utilisateur moi = *ctx.current_user;
  std::string archive;
  try {
    archive = export_saas::exporter_cabinet(app_de(ctx), moi.cabinet_id,
                                            (fs::path(donnees(ctx)) / "exports" / std::to_string(moi.cabinet_id)).string());
  } catch (const std::exception& e) {
    journal::exception(LOGGER, "Téléchargement du dossier du cabinet impossible.", e);
    web::flash(ctx, "Le dossier du cabinet n'a pas pu être préparé. Réessayez dans quelques minutes.", "danger");
    return vers_page(ctx);
  }
  auto flux = std::make_shared<std::ifstream>(archive, std::ios::binary);
  std::error_code ec;
  auto taille = fs::file_size(archive, ec);
  fs::remove(archive);
  if (!*flux || ec) web::abort(500);
  journal_audit::journaliser(ctx, "export.cabinet_telecharge", std::nullopt, {{"octets", taille}});
  auto cabinet = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(moi.cabinet_id), moi.cabinet_id);
  return reponse_dossier(flux, taille, nom_paquet_cabinet(cabinet ? cabinet->nom_cabinet : "", aujourdhui_local()));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> prendre_avis_restauration(const std::string& dossier_donnees) {
  std::vector<std::pair<std::string, std::string>> r;
  if (dossier_donnees.empty()) return r;
  const fs::path chemin = fs::path(dossier_donnees) / FICHIER_AVIS;
  std::error_code ec;
  if (!fs::exists(chemin, ec)) return r;
  std::ifstream f(chemin);
  const json avis = json::parse(f, nullptr, false);
  f.close();
  if (avis.is_array())
    for (const auto& a : avis)
      if (a.is_array() && a.size() == 2 && a[0].is_string() && a[1].is_string())
        r.emplace_back(a[0].get<std::string>(), a[1].get<std::string>());
  fs::remove(chemin, ec);
  return r;
}

web::Blueprint bp_sauvegardes(SorvaneApp& app) {
  app.processeur_contexte([&app](Contexte& ctx, json& d) {
    if (app.en_ligne || !ctx.est_authentifie()) return;
    const std::string dossier = app.config.value("LOCAL_DATA_DIR", std::string());
    auto r = sauvegarde::lire_reglages(dossier);
    const int64_t maintenant = epoque();
    // Without any backup, the warning waits a week after the first page of this installation.
    if (!r.premiere_vue) {
      r.premiere_vue = maintenant;
      try {
        sauvegarde::modifier_reglages(dossier, [&](sauvegarde::Reglages& m) {
          if (!m.premiere_vue) m.premiere_vue = maintenant;
        });
      } catch (const std::exception& e) {
        journal::exception(LOGGER, "Réglages des sauvegardes non enregistrés.", e);
      }
    }
    if (auto a = sauvegarde::alerte(r, maintenant, r.premiere_vue, sauvegarde::dossier_joignable()))
      d["alerte_sauvegarde"] = *a;
  });
  web::Blueprint bp("sauvegardes", "/admin/sauvegardes");
  bp.route("/", "page_sauvegardes", admin_required(page_sauvegardes));
  bp.route("/sauvegarder", "sauvegarder", admin_required(sauvegarder), {"POST"});
  bp.route("/reglages", "reglages", admin_required(enregistrer_reglages), {"POST"});
  bp.route("/restaurer", "restaurer", admin_required(restaurer), {"POST"});
  bp.route("/restaurer/confirmer", "confirmer_restauration", admin_required(confirmer_restauration), {"POST"});
  bp.route("/telecharger", "telecharger", admin_required(telecharger), {"POST"});
  app.recevoir_sur_disque("sauvegardes.restaurer", "MAX_PAQUET_LENGTH", app.travail->chemin());
  return bp;
}

}  // namespace sorvane::routes
