/*
 * Copies one cabinet out of the shared database into new SQLite files and packs them into a zip
 * archive. A single snapshot on one borrowed connection serves the central rows, then one file per
 * société, then the stored files, with the tenant context set to match each stage. The société
 * list is read back from the central file just written, so that file has to come first. Packing
 * starts only once the snapshot has ended and works from the temporary folder alone.
 */
#include "app/bascule/export_saas.hpp"

#include "app/models_societe/periodes.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/cadre/application.hpp"
#include "app/bascule/bascule_tables.hpp"
#include "app/db/migrations.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/en_ligne/fichiers_en_ligne.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/societe.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/web/http.hpp"

namespace fs = std::filesystem;

namespace sorvane::export_saas {

namespace {

constexpr int64_t LOT = 2000;

// Copies the rows of `t` selected by `filtre` from the shared database to the file, ids kept.
// Pages follow the key; `filtre` hides its tenant column from the indexes ("(colonne + 0)") so
// that each page is a range of the key rather than a sort of the whole société's rows.
void copier(db::Connexion& source, db::Connexion& cible, const db::TableBase& t, const std::string& filtre,
            const db::Params& params, const std::function<void(std::vector<db::Valeur>&)>& ajuster = {}) {
  // Both lists follow the order of the declarations: three columns a, b, c give three quoted names
  // and "?, ?, ?". A column's position in the declaration is therefore also its index in the row
  // read and in the values inserted.
  std::string colonnes, marques;
  for (std::size_t i = 0; i < t.definitions().size(); ++i) {
    colonnes += (i ? ", " : "") + db::guillemets(t.definitions()[i].nom);
    marques += i ? ", ?" : "?";
  }
  const std::string nom = db::guillemets(t.nom());
  const std::string insert = "INSERT INTO " + nom + " (" + colonnes + ") VALUES (" + marques + ")";
  const std::size_t cle = t.position_cle();
  std::vector<std::size_t> horodatages;
  for (std::size_t i = 0; i < t.definitions().size(); ++i)
    if (t.definitions()[i].type == db::TypeColonne::Horodatage) horodatages.push_back(i);
  int64_t dernier = 0;
  for (;;) {
    // The filter's own values come first and the cursor last, in the order of the placeholders in
    // the statement.
    db::Params p = params;
    p.push_back(dernier);
    auto lignes = source.lignes("SELECT " + colonnes + " FROM " + nom + " WHERE " + filtre +
                                    " AND id > ? ORDER BY id LIMIT " + std::to_string(LOT),
                                p);
    for (const auto& l : lignes) {
      std::vector<db::Valeur> v;
      v.reserve(l.taille());
      for (std::size_t i = 0; i < l.taille(); ++i) v.push_back(l[i]);
      // Times written as the program writes them on the desktop (PostgreSQL drops trailing zeros).
      for (auto i : horodatages)
        if (!v[i].est_nul()) v[i] = db::Valeur(v[i].comme<db::Horodatage>());
      // Runs last before the insert, so what `ajuster` sets is what the file receives; it
      // addresses columns by their declared position.
      if (ajuster) ajuster(v);
      cible.executer(insert, v);
    }
    // A short page is the last one: 4500 rows come as 2000, 2000 and 500. With exactly 4000, a
    // third, empty page ends the loop here, before `back()` is called on it.
    if (lignes.size() < static_cast<std::size_t>(LOT)) break;
    dernier = lignes.back().get<int64_t>(cle);
  }
}

void copier_tout(db::Connexion& source, db::Connexion& cible, const db::TableBase& t) {
  // The filter can't be empty, since the statement goes on with "AND id > ?".
  copier(source, cible, t, "1 = 1", {});
}

std::string horodatage_fichier() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // UTC, so the name does not depend on the server's time zone.
  gmtime_r(&t, &tm);
  char tampon[32];
  std::strftime(tampon, sizeof tampon, "%Y%m%d_%H%M%S", &tm);
  return tampon;
}

void ecrire_fichier(const fs::path& p, const db::Valeur& contenu) {
  fs::create_directories(p.parent_path());
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(p.c_str(), "wb"), &std::fclose);
  if (!f) throw std::runtime_error("Écriture impossible : " + p.string());
  // The file is already open by now, so null contents still leave an empty file in the package.
  if (contenu.est_nul()) return;
  db::Octets o = contenu.comme<db::Octets>();
  if (!o.empty() && std::fwrite(o.data(), 1, o.size(), f.get()) != o.size())
    throw std::runtime_error("Écriture impossible : " + p.string());
}

}  // namespace

std::string exporter_cabinet(SorvaneApp& app, int64_t cabinet_id, const std::string& dossier_export,
                             const std::string& secret_retour) {
  DossierTemporaire travail(app.travail->chemin(), "sorvane_export_");
  const fs::path sources = fs::path(travail.chemin()) / "sources";
  const fs::path paquet = fs::path(travail.chemin()) / "paquet";
  fs::create_directories(sources / "societes");
  fs::create_directories(sources / "uploads");
  fs::create_directories(paquet);
  const fs::path central = sources / "compta_cabinet.db";
  // Gives the path both when the files are written and when the package is built: société 12 is
  // "societes/societe_12.db" under `sources`.
  auto chemin_societe = [&](int64_t id) { return (sources / "societes" / ("societe_" + std::to_string(id) + ".db")).string(); };

  auto emprunt = app.base_centrale->emprunter();
  db::Connexion& pg = *emprunt;
  pg.definir_contexte(db::ContexteLocataire{cabinet_id, std::nullopt});
  // One snapshot of the shared database for every table and file of the cabinet.
  pg.commencer_instantane();
  try {
    std::vector<int64_t> societes;
    {
      auto base = db::Base::ouvrir("sqlite:///" + central.string());
      auto c = base->emprunter();
      db::migrer_base_cabinet(*c, revisions_centrales(), tables_centrales());
      c->executer("PRAGMA foreign_keys = OFF");
      c->commencer();
      for (const auto* t : bascule::tables_centrales_du_paquet()) {
        if (t->nom() == "cabinets") {
          auto le = *t->position("bascule_saas_le");
          auto desactive = *t->position("desactive_le");
          auto motif = *t->position("desactive_motif");
          // The package the cabinet came from is the service's business: left in the folder, the
          // desktop would take it for a send of its own still unsettled.
          auto envoi = *t->position("envoi_saas_id"), preuve = *t->position("envoi_saas_preuve");
          // The cabinet's own row is selected by its id; the other central tables carry a
          // `cabinet_id` column.
          copier(pg, *c, *t, "id = ?", {cabinet_id}, [&](std::vector<db::Valeur>& v) {
            v[le] = db::Valeur();
            v[envoi] = db::Valeur();
            v[preuve] = db::Valeur();
            v[desactive] = db::Valeur();
            v[motif] = db::Valeur();
          });
        } else {
          copier(pg, *c, *t, "(cabinet_id + 0) = ?", {cabinet_id});
        }
      }
      // `retours_local` is not among the tables copied, so the cabinet's row in it can come only
      // from here.
      if (!secret_retour.empty())
        c->executer("INSERT INTO retours_local (cabinet_id, preuve) VALUES (?, ?)", {cabinet_id, secret_retour});
      c->valider();
      for (const auto& l : c->lignes("SELECT id FROM societes_registry ORDER BY id")) societes.push_back(l.get<int64_t>(0));
      base->fermer();
    }

    for (int64_t societe : societes) {
      // Narrows the tenant to this société for its reads; the context goes back to the whole
      // cabinet after the loop, before the stored files are read.
      pg.definir_contexte(db::ContexteLocataire{cabinet_id, societe});
      auto base = db::Base::ouvrir("sqlite:///" + chemin_societe(societe));
      auto c = base->emprunter();
      // A new file gets its tables straight from the current declarations, hence the version
      // stamped next.
      db::creer_tables_manquantes(*c, tables_societe());
      stamper_derniere_version(*c);
      c->executer("PRAGMA foreign_keys = OFF");
      c->commencer();
      // The history is copied as it is: the entries copied are no new creations.
      suspendre_historique_insertions(*c);
      for (const auto* t : bascule::tables_communes()) copier_tout(pg, *c, *t);
      for (const auto* t : bascule::tables_societe_du_paquet()) {
        if (t->nom() == "societes") copier(pg, *c, *t, "id = ?", {societe});
        else copier(pg, *c, *t, "(societe_id + 0) = ?", {societe});
      }
      c->valider();
      base->fermer();
    }
    pg.definir_contexte(db::ContexteLocataire{cabinet_id, std::nullopt});

    int64_t dernier = 0;
    for (;;) {
      // Each row brings a whole file's contents into memory, hence pages much smaller than `LOT`.
      // The 20 here and in the test that ends the loop must change together.
      auto lignes = pg.lignes("SELECT id, chemin, contenu FROM fichiers WHERE cabinet_id = ? AND id > ? ORDER BY id LIMIT 20",
                              {cabinet_id, dernier});
      for (const auto& l : lignes) {
        auto cle = fichiers_en_ligne::cle(l.get<std::string>(1));
        // A path for which `cle` gives nothing is left out of the package, and the export goes on.
        if (cle) ecrire_fichier(sources / "uploads" / *cle, l[2]);
      }
      if (lignes.size() < 20) break;
      dernier = lignes.back().get<int64_t>(0);
    }
    pg.valider();
  } catch (...) {
    pg.annuler();
    // The borrowed connection must not keep this cabinet's tenant context; the normal path clears
    // it too, after `valider`.
    pg.definir_contexte(std::nullopt);
    throw;
  }
  pg.definir_contexte(std::nullopt);

  std::string archive = paquet_cabinet::construire_paquet(
      {central.string(), (sources / "uploads").string(), sources.string(), chemin_societe}, paquet.string());
  fs::create_directories(dossier_export);
  // The random part keeps apart two exports of the same cabinet made within the same second.
  fs::path final_ = fs::path(dossier_export) /
                    ("cabinet_" + std::to_string(cabinet_id) + "_" + horodatage_fichier() + "_" + web::hex_aleatoire(4) + ".zip");
  std::error_code ec;
  // The error code form does not throw, so a failed rename leads to the copy below.
  fs::rename(archive, final_, ec);
  if (ec) {
    // The temporary folder may sit on another file system.
    try {
      fs::copy_file(archive, final_);
    } catch (...) {
      // Takes away a partly written copy. Passing `ec` keeps a failed removal from throwing in
      // place of the copy's own error, which is the one rethrown.
      fs::remove(final_, ec);
      throw;
    }
  }
  return final_.string();
}

}  // namespace sorvane::export_saas
