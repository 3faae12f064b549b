#!/usr/bin/env bash
# A bank statement of 10 000 lines read in and matched against an account of 200 000 lines:
# Sorvane (camt.053 read by libxml2, lines stored with fsync on, matches proposed from one indexed
# read) beside its SQL floor and a Python peer doing the same reading and matching. Figures are
# printed, not asserted. Then the readers alone on files of about 1 MB (OFX, camt.053, CSV with its
# balances) beside one pass over the same bytes, and the refusal time of the hostile OFX.
#
#   bench/releves.sh [dossier_de_build] [lignes_du_compte] [lignes_du_releve]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="$(mktemp -d /tmp/sorvane-releves.XXXX)"
trap 'rm -rf "$travail"' EXIT

ninja -C "$build" bench_app_releves bench_app_releves_lecture >/dev/null
"$build/bench_app_releves" "${2:-200000}" "${3:-10000}" "$travail"
/usr/bin/python3 "$racine/bench/releves_python.py" "$travail"
"$build/bench_app_releves_lecture"
