#!/usr/bin/env bash
# « Valider les écritures » on a year of 1 M entry lines: on a desktop file, and on PostgreSQL on a
# throwaway cluster of its own that syncs its commits (fsync on). Goals: < 10 s and < 30 s.
# Run by hand: bench/validation.sh [nb_lignes] [build folder]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
nb=${1:-1000000}
build="${2:-$racine/build}"
ninja -C "$build" bench_app_validation >/dev/null
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)
trap '"$racine/script/pg_temporaire" stop "$dossier_pg"; rm -rf "$dossier_pg"' EXIT
export SORVANE_TEST_PG_URL=$("$racine/script/pg_temporaire" start "$dossier_pg" --fsync)
echo "charge de la machine : $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench_app_validation" "$nb" les-deux
