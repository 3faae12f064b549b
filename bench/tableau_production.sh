#!/usr/bin/env bash
# The production board of a cabinet of 300 sociétés of which 20 hold large books: after one entry
# in each of ten of them (median of 15) beside the same central rows read bare, what one reading
# of a large société costs, and the first visit after a restore; on the desktop (SQLite, one file
# per société) and on-line (the shared PostgreSQL database of SORVANE_TEST_PG_URL, started here
# when unset, with fsync on). Figures are printed, not asserted.
#
#   bench/tableau_production.sh [dossier_de_build] [societes=300] [grandes=20] [lignes=1000000] [lignes_en_ligne=lignes]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
societes="${2:-300}"
grandes="${3:-20}"
lignes="${4:-1000000}"
lignes_en_ligne="${5:-$lignes}"

ninja -C "$build" bench_app_tableau_production >/dev/null
echo "== Poste (SQLite)"
"$build/bench_app_tableau_production" "$societes" "$grandes" "$lignes"
arreter=""
if [ -z "${SORVANE_TEST_PG_URL:-}" ]; then
  dossier_pg="$(mktemp -d /tmp/pg-banc-production.XXXX)"
  SORVANE_TEST_PG_URL="$("$racine/script/pg_temporaire" start "$dossier_pg" --fsync)"
  export SORVANE_TEST_PG_URL
  arreter="$dossier_pg"
fi
echo "== En ligne (PostgreSQL partagé)"
"$build/bench_app_tableau_production" "$societes" "$grandes" "$lignes_en_ligne" --en-ligne
[ -n "$arreter" ] && "$racine/script/pg_temporaire" stop "$arreter" >/dev/null
