#!/usr/bin/env bash
# How exposed deploy/sorvane@.service leaves the process, as systemd rates it: prints
# `systemd-analyze security` of the unit (offline: no running systemd needed, systemd 252 and
# later) and fails above the ceiling.
#   deploy/securite_unite.sh [PLAFOND]     (default 3.0; "OK" is under 4.0)
# Without systemd-analyze the check is skipped (exit 77), and fails under CI (CI set).
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
plafond=${1:-3.0}
if ! command -v systemd-analyze > /dev/null 2>&1; then
  echo "securite_unite : systemd-analyze absent (paquet systemd ; script/bootstrap l'installe)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
# The unit, copied to a folder of its own under its own name (what systemd loads).
dossier=$(mktemp -d /tmp/sorvane-unite.XXXXXX)
trap 'rm -rf "$dossier"' EXIT
cp "$racine/deploy/sorvane@.service" "$dossier/sorvane@.service"
cd "$dossier"
# The unit must load without a warning: a misspelt setting is ignored, and would rate nothing.
verification=$(systemd-analyze verify --man=no --recursive-errors=no "$dossier/sorvane@.service" 2>&1 || true)
if grep -E "Unknown (key|section)|Failed to parse|Invalid|ignoring" <<< "$verification"; then
  echo "securite_unite : la définition de deploy/sorvane@.service a des réglages refusés (ci-dessus)" >&2
  exit 1
fi
sortie=$(systemd-analyze security --offline=true --no-pager "$dossier/sorvane@.service" 2>&1) || true
echo "$sortie"
note=$(sed -nE 's/.*Overall exposure level for [^:]*: ([0-9]+\.[0-9]+).*/\1/p' <<< "$sortie" | tail -n 1)
[ -n "$note" ] || { echo "securite_unite : pas de note dans la sortie de systemd-analyze" >&2; exit 1; }
echo "systemd $(systemd-analyze --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p'), sur $(. /etc/os-release && echo "$PRETTY_NAME") : exposition $note (plafond $plafond)"
if awk -v n="$note" -v p="$plafond" 'BEGIN { exit !(n + 0 >= p + 0) }'; then
  echo "securite_unite : exposition $note, au-dessus du plafond $plafond" >&2
  exit 1
fi
