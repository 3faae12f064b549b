// The whole database layer in one include: connections and pools, declared
// tables and the mapper, tenant scope, schema creation and migrations.
// The next-value lock is separate (app/db/verrous.hpp).
#pragma once

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/db/migrations.hpp"
#include "app/db/portee.hpp"
#include "app/db/schema.hpp"
#include "app/db/table.hpp"
#include "app/db/valeur.hpp"
