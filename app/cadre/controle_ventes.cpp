#include "app/cadre/controle_ventes.hpp"


#include <chrono>
#include <filesystem>
#include <mutex>

#include "app/cadre/application.hpp"
#include "app/db/migrations.hpp"
#include "app/db/schema.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/facturation/vente_engine.hpp"
#include "app/models_societe/societe.hpp"
#include "app/socle/config.hpp"
#include "app/socle/journal.hpp"
#include "app/societes/migrations_societe.hpp"

namespace sorvane::controle_ventes {

namespace {

constexpr const char* LOGGER = "facturation";
// Older files from this many entry lines are migrated by their first opening, on a thread of
// their own with its progress page, never by this check.
constexpr int64_t LIGNES_MIGRATION_EN_FOND = 100'000;

int controler_societe(db::Connexion& c, int64_t societe_id) {
  auto bilan = facturation::comptabiliser_ventes_en_attente(c, db::Portee::societe(societe_id), societe_id);
  if (bilan.restantes > 0)
    journal::warning(LOGGER, "Société " + std::to_string(societe_id) + " : " + std::to_string(bilan.restantes) +
                                 " vente(s) confirmée(s) restent à comptabiliser (exercice, journal ou compte manquant).");
  return static_cast<int>(bilan.comptabilisees.size());
}

// Whether the desktop file may be checked now, brought to this version when it is older.
bool fichier_pret(SorvaneApp& app, db::Connexion& c, const std::string& chemin) {
  if (!c.table_existe("factures")) return false;
  {
    std::lock_guard l(app.verrou_fichiers_migres);
    if (app.fichiers_migres.count(chemin)) return true;
  }
  if (db::version_schema(c) < APP_DB_VERSION_SOCIETE) {
    if (c.table_existe("ecriture_lignes") &&
        c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecriture_lignes").value_or(0) >= LIGNES_MIGRATION_EN_FOND)
      return false;
    if (app.migrations_en_fond.etat(chemin)) return false;
    migrer_base_societe(c, chemin);
    db::creer_tables_manquantes(c, tables_societe());
    std::lock_guard l(app.verrou_fichiers_migres);
    app.fichiers_migres.insert(chemin);
  }
  return true;
}

}  // namespace

int controler(SorvaneApp& app) {
  int postees = 0;
  try {
    std::vector<std::pair<int64_t, int64_t>> societes;  // (cabinet, société)
    {
      auto c = app.en_ligne ? base_centrale::base_admin(app)->emprunter() : app.base_centrale->emprunter();
      for (const auto& l : c->lignes("SELECT cabinet_id, id FROM societes_registry ORDER BY id"))
        societes.emplace_back(l[0].comme<int64_t>(), l[1].comme<int64_t>());
    }
    for (const auto& [cabinet, societe] : societes) {
      try {
        if (app.en_ligne) {
          auto c = app.base_centrale->emprunter();
          c->definir_contexte(db::ContexteLocataire{cabinet, societe});
          postees += controler_societe(*c, societe);
        } else {
          const auto chemin = Config::chemin_db_societe(app.config, societe);
          if (!std::filesystem::exists(chemin)) continue;
          auto c = db::Base::pour_uri("sqlite:///" + chemin)->emprunter();
          if (fichier_pret(app, *c, chemin)) postees += controler_societe(*c, societe);
        }
      } catch (const std::exception& e) {
        journal::error(LOGGER, "Contrôle des ventes sans écriture de la société " + std::to_string(societe) +
                                   " impossible : " + e.what());
      }
    }
  } catch (const std::exception& e) {
    journal::error(LOGGER, std::string("Contrôle des ventes sans écriture impossible : ") + e.what());
  }
  return postees;
}

void demarrer(SorvaneApp& app) {
  app.taches_regulieres.push_back(std::make_unique<db::TacheReguliere>(
      "controle-ventes", std::chrono::milliseconds(0), std::chrono::hours(1), [&app] { controler(app); }));
}

}  // namespace sorvane::controle_ventes
