#!/usr/bin/env bash
# Resident memory of the desktop server given back after a burst: at rest, then 200 clients (wrk)
# on a mix of the entry list, the chart page, entry validations and the journals' workbook export
# for a while, ten 10 MB uploads sent at once half-way through, then a few seconds of quiet.
# Prints the resident memory at rest, its peak and its end against the allowance of 100 MB above
# rest. Run by hand: bench/memoire_rafales.sh [seconds of load, 240 by default]
set -euo pipefail
# One key for every process of the run (their sessions are shared); production wants 32 bytes at least.
cle_secrete=$(openssl rand -base64 48)
cd "$(dirname "$0")/.."
duree=${1:-240}
script/build sorvane >/dev/null
travail=$(mktemp -d /tmp/sorvane-banc-memoire.XXXXXX)
port=58813
base="http://127.0.0.1:$port"
mkdir -p "$travail/donnees"
LOCAL_DATA_DIR="$travail/donnees" UPLOAD_FOLDER="$travail/donnees/uploads" SECRET_KEY="$cle_secrete" FLASK_ENV=production \
  SORVANE_MODE_BUREAU=1 build/sorvane --port "$port" >"$travail/serveur.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$travail"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "$base/chargement-fenetre" && break; sleep 0.1; done
kill -0 $pid 2>/dev/null || { echo "serveur arrêté au démarrage" >&2; cat "$travail/serveur.log" >&2; exit 1; }

mo() { awk -v cle="$1:" '$1 == cle { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"; }
echo "Au démarrage : $(mo VmRSS) Mo résidents"
python3 bench/charge_en_ligne_preparer.py "$base" bureau 10 "$travail/sessions"
sleep 3
repos=$(mo VmRSS)
echo 5 >"/proc/$pid/clear_refs"  # the peak counts from here

# Ten uploads of 10 MB at once, half-way through the load: a file that the import refuses for its
# name once the whole body has been received.
head -c $((8 * 1024 * 1024)) /dev/urandom | base64 -w 100 >"$travail/gros.txt"
truncate -s 10M "$travail/gros.txt"
IFS=$'\t' read -r cookie csrf sid _ <"$travail/sessions"
televerser() {
  sleep $((duree / 2))
  for i in $(seq 10); do
    curl -s -o /dev/null -w '%{http_code}\n' -H "Cookie: $cookie" -F "csrf_token=$csrf" \
      -F "fichier=@$travail/gros.txt;filename=gros_$i.txt" "$base/societes/$sid/imports/ecritures" >>"$travail/envois" &
  done
  wait
}
televerser &
envois=$!

echo "200 clients, ${duree} s, dix envois de 10 Mo à mi-parcours :"
SESSIONS_BANC="$travail/sessions" wrk -t8 -c200 -d"${duree}s" --timeout 30s -s bench/memoire_rafales.lua "$base" |
  grep -E "req/s"
wait $envois
echo "  envois de 10 Mo : $(sort "$travail/envois" | uniq -c | awk '{printf "%s× %s ", $1, $2}')"
sleep 5
fin=$(mo VmRSS)
pic=$(mo VmHWM)
ecart=$((fin - repos))
echo "Mémoire résidente : repos $repos Mo, pic $pic Mo, fin $fin Mo (5 s après), écart $ecart Mo pour 100 Mo permis : $([ "$ecart" -le 100 ] && echo tenu || echo DÉPASSÉ)"
