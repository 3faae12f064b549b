#!/usr/bin/env bash
# The production board of a cabinet of 300 sociétés, beside the same rows read bare, and what its
# summary costs each write on books of 20 000 lines: on the desktop (SQLite, one file per société)
# and on-line (the shared PostgreSQL database of SORVANE_TEST_PG_URL, started here when unset).
# Figures are printed, not asserted.
#
#   bench/tableau_production.sh [dossier_de_build] [societes=300] [lignes=20000]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
societes="${2:-300}"
lignes="${3:-20000}"

ninja -C "$build" bench_app_tableau_production >/dev/null
echo "== Poste (SQLite)"
"$build/bench_app_tableau_production" "$societes" "$lignes"
arreter=""
if [ -z "${SORVANE_TEST_PG_URL:-}" ]; then
  dossier_pg="$(mktemp -d /tmp/pg-banc-production.XXXX)"
  SORVANE_TEST_PG_URL="$("$racine/script/pg_temporaire" start "$dossier_pg")"
  export SORVANE_TEST_PG_URL
  arreter="$dossier_pg"
fi
echo "== En ligne (PostgreSQL partagé)"
"$build/bench_app_tableau_production" "$societes" "$lignes" --en-ligne
[ -n "$arreter" ] && "$racine/script/pg_temporaire" stop "$arreter" >/dev/null
