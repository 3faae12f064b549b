// What a PostgreSQL pool gives its connections beyond their address: the settings that go with
// every transaction rather than with the connection (so that the connection may go through a
// transaction pooler, which lends a server connection per transaction), how long to wait for the
// server, and the check each new connection passes before it is lent.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::db {

class Base;
class Connexion;

// Server settings (name, value), given as SET LOCAL gives them.
using Reglages = std::vector<std::pair<std::string, std::string>>;

struct ReglagesPool {
  // Every transaction of the pool's connections begins with these, and with the driver's own
  // (ISO dates, UTC, planner costs); a statement run outside a transaction then runs in one of
  // its own. Empty: the driver's settings are SET once on the connection (a direct one only).
  Reglages reglages;
  // How long a statement waits for the server's next answer before the connection is given up
  // (ErreurBase "08006", the connection then dropped by its pool); zero: no bound.
  std::chrono::milliseconds silence_max{0};
  // A frozen server told from a slow statement: at each `silence_sondee` without a byte the
  // driver asks `base_repond` (a check on another connection, within its own bound) and, when it
  // says no, gives the connection up at once (ErreurBase "08006"); else it waits on, up to
  // `silence_max`. Zero or no function: no check.
  std::chrono::milliseconds silence_sondee{0};
  std::function<bool()> base_repond;
  // Called on each new connection before it is lent; what it throws is thrown by `emprunter`
  // and the connection is closed.
  std::function<void(Connexion&)> a_l_ouverture;
};

// The connections `base` opens from now on get `r` (PostgreSQL only). Call it before the pool
// lends its first connection. Safe from any thread.
void regler(const Base& base, ReglagesPool r);

}  // namespace sorvane::db
