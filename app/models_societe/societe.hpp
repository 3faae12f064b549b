// Tables of a société's own file: the société's card and its fiscal years. Every table of the
// file carries the société's id, which is also the id of its central registry row.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/db/table.hpp"
#include "app/models/central.hpp"

namespace sorvane {

struct Societe {
  int64_t id = 0;  // given at creation: the registry row's id
  int64_t cabinet_id = 0;
  std::string raison_sociale;
  std::optional<std::string> forme_juridique;
  std::optional<std::string> adresse;
  std::optional<std::string> pays = "Bénin";
  std::optional<std::string> contacts;
  std::optional<std::string> registre_commerce;
  std::optional<std::string> ifu;
  std::optional<std::string> numero_dossier;
  std::optional<std::chrono::year_month_day> date_creation;
  std::optional<std::string> activite;
  std::optional<std::string> n_cnss;
  std::optional<std::string> logo_path;
  std::optional<std::string> couleur_bulletin = "#0d9488";
  std::optional<int> date_cloture_exercice = 31;
  std::optional<int> mois_cloture_exercice = 12;
  std::optional<std::string> devise = "XOF";
  std::optional<Montant> capital_social;
  std::optional<int> nombre_parts;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<Societe>& table();
};

struct Exercice {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string code;
  std::chrono::year_month_day date_debut{};
  std::chrono::year_month_day date_fin{};
  std::optional<bool> est_cloture = false;
  std::optional<bool> est_actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<Exercice>& table();
};

// Every table of a société file, in creation order.
const std::vector<const db::TableBase*>& tables_societe();

}  // namespace sorvane
