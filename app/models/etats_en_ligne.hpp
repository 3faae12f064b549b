// Two small central tables of the on-line service, beside those of `central.hpp`.
//
// `notifications_etat`: on-line, a user's state of one of the maker's notices (read, banner
// closed), kept in the shared database under the cabinet's policy so that every process of the
// service shows the same; the desktop keeps it in its notices' store. Never part of a package.
//
// `retours_local`: the proof that a package comes from a cabinet's own return to the desktop.
// On-line, beside the closed copy, the SHA-256 (hex) of a secret made by that return; in the
// package the return wrote, and on the desktop that installed it, the secret itself. A package
// that carries it replaces the closed copy when the cabinet comes back on-line. Not copied by the
// import: the package's row is read, never written on-line.
#pragma once

#include <cstdint>
#include <string>

#include "app/db/table.hpp"

namespace sorvane {

struct NotificationEtat {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  int64_t utilisateur_id = 0;
  int64_t notification_id = 0;
  bool lue = false;
  bool flash_fermee = false;

  static const db::Table<NotificationEtat>& table();
};

struct RetourLocal {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  std::string preuve;

  static const db::Table<RetourLocal>& table();
};

}  // namespace sorvane
