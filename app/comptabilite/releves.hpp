// The bank statements' readers and matching live in releves/; this name stays for the includes
// that have not moved yet (the entries that rules make from statement lines, in saisie/).
#pragma once

#include "app/releves/releves.hpp"
