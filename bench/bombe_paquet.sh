#!/usr/bin/env bash
# A zip bomb in a cabinet package sent with a wrong password: time and bytes written by the former
# reading (whole package inflated before the credentials) and by the import page as it is now.
# Run by hand: bench/bombe_paquet.sh [Mio inflated, default 1024]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target bench_app_bombe_paquet >/dev/null
build/bench_app_bombe_paquet "${1:-1024}"
