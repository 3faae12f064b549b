#!/usr/bin/env bash
# The on-line service as cells (deploy/cellules: a directory, N cells each with its own PostgreSQL,
# fsync on, one HAProxy in front routing by the cell cookie), in one run under the same load: the
# single service first (1 cell of ONE process, through the front as the others), then at the same
# number of service processes 1 cell of P processes and 2 cells of P/2 each (P = 2 by default),
# then the single service again (the gap between its measures is the run's noise); each shape at
# its limit, then all again at one load, 70 % of the single service's limit:
# 10 cabinets signed up at the front (spread evenly over the cells), wrk at 64 connections through
# the front, every request an entry posted for validation (bench/charge_en_ligne.lua,
# SAISIE_SEULE=1), after two seconds of it not counted, as bench/saisie.sh does. Prints for each:
# req/s, p50, p99, the acknowledged entries of each cell, the CPU per entry of each cell's
# PostgreSQL and service processes (from /proc, over the run), the entries per call of the save
# function (the entries written over the transactions that wrote them: a call is one transaction,
# whether it saves one entry or a group), its WAL flushes per entry and the share of the run its WAL
# spent syncing, the host's CPU use and the busy time of the disk under /tmp (from /proc/diskstats)
# during the run; then what limits the figure, as measured with 2 cells: the CPU when the host is
# 90 % busy or more, the WAL's syncs when a cell spends 90 % of the run or more in them, the disk
# when it is busy 90 % of the run or more, else « non déterminée » with the figures. Run by hand:
# bench/cellules.sh [seconds] [processes] [rounds]: with rounds, the single service, 1 cell of P and
# 2 cells of P/2 are measured that many times in turn, each shape's figure then the median of its
# measures.
#
# bench/cellules.sh deplacement [lines] [writers]: the move of a cabinet of 1 000 000 entry lines
# (by default) from cell 1 to cell 2 under 8 writers at the front (bench/cellules_deplacement.py):
# writes paused (the writers' longest gap between acknowledgements), entries lost and doubled,
# the move's copy beside its floor (the same rows copied bare by COPY), a neighbour's p99.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = deplacement ]; then
  script/build sorvane >/dev/null
  exec /usr/bin/python3 bench/cellules_deplacement.py "${2:-1000000}" "${3:-8}"
fi
duree=${1:-15}
processus=${2:-2}
tours=${3:-1}
if ! [[ "$processus" =~ ^[0-9]+$ ]] || [ "$processus" -lt 2 ] || [ $((processus % 2)) -ne 0 ]; then
  echo "bench/cellules.sh : le nombre de processus de service doit être pair, 2 au moins (reçu « $processus »)." >&2
  exit 2
fi
if ! [[ "$tours" =~ ^[1-9][0-9]*$ ]]; then
  echo "bench/cellules.sh : le nombre de tours doit être un entier positif (reçu « $tours »)." >&2
  exit 2
fi
cabinets=10
script/build sorvane >/dev/null
travail=$(mktemp -d /tmp/sorvane-banc-cellules.XXXXXX)
chmod 711 "$travail"
pids=()
nettoyer() {
  [ -f "$travail/cellules/pids" ] && deploy/cellules/arreter "$travail/cellules"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  exec 3>&- || true  # the mail server stops when its input closes
  rm -rf "$travail"
}
trap nettoyer EXIT
tic=$(getconf CLK_TCK)

# The codes that prove a new cabinet's address go to a local mail server, read back by the preparation.
source bench/courrier_local.sh
demarrer_courrier

cpu_processus() {  # pid -> its CPU ticks, with those of its children already ended
  awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat" 2>/dev/null || echo 0
}
cpu_pg() {  # data folder -> CPU ticks of the postmaster and its processes
  local maitre total p
  maitre=$(head -n 1 "$1/postmaster.pid")
  total=$(cpu_processus "$maitre")
  for p in $(ps --ppid "$maitre" -o pid=); do total=$((total + $(cpu_processus "$p"))); done
  echo "$total"
}
cpu_hote() {  # -> "busy total" ticks of the whole machine
  awk '/^cpu / { print $2 + $3 + $4 + $7 + $8, $2 + $3 + $4 + $5 + $6 + $7 + $8 }' /proc/stat
}
releve() {  # n -> "entries wal_syncs wal_sync_µs calls pg_ticks service_ticks" of cell n
  local url donnees service ticks=0
  url=$(eval echo "\$CELLULE${1}_PG") donnees=$(eval echo "\$CELLULE${1}_PG_DONNEES")
  for service in $(awk -v c="cellule$1-service" 'index($1, c) == 1 { print $2 }' "$DOSSIER/pids"); do
    ticks=$((ticks + $(cpu_processus "$service")))
  done
  # The calls that saved entries: the transactions that wrote them, each entry's row keeping the
  # id of the one that wrote it (xmin), exact where the statistics of function calls would be
  # flushed a second late.
  echo "$(psql "$url" -Atc "SELECT e.n || ' ' || wal_sync || ' ' || round(wal_sync_time * 1000) || ' ' || e.appels FROM pg_stat_wal,
    (SELECT count(*) AS n, count(DISTINCT xmin::text) AS appels FROM partage.ecritures) e")" \
    "$(cpu_pg "$donnees")" "$ticks"
}
services_ticks() {  # n -> the CPU ticks of each service process of cell n, in the order of its pids
  local service
  for service in $(awk -v c="cellule$1-service" 'index($1, c) == 1 { print $2 }' "$DOSSIER/pids"); do
    printf '%s ' "$(cpu_processus "$service")"
  done
}
# The disk under /tmp (where the cells' databases are), as /proc/diskstats names it: its
# milliseconds spent doing I/O so far; empty when it is not found there (a layered file system).
disque=$(basename "$(df --output=source /tmp | tail -n 1)")
disque_ms() { awk -v d="$disque" '$3 == d { print $13 }' /proc/diskstats; }

echo "Cellules (deploy/cellules, PostgreSQL fsync = on) : le service seul (1 processus), puis $processus processus de service en tout, $cabinets cabinets, 64 connexions, ${duree} s, écritures validées seules, chaque forme à sa limite puis toutes à 70 % de celle du service seul :"
declare -A rps=() cpus=()
# cells:processes per cell, the single service first and again last: the measures of one shape
# in one run tell the run's noise, against which the cells' figures are read. Each shape at its
# limit first (wrk's connections each sending its next request at its answer), then all at the
# same load (a shape marked @: the requests sent at 70 % of the rate the single service gave at
# its limit, bench/charge_en_ligne.lua's RYTHME): at its limit a shape's saves group by how
# fast it goes, so a shape a little dearer also groups less; at one load each groups as its
# requests arrive.
formes="" rythme=""
for t in $(seq "$tours"); do formes+="1:1 1:$processus 2:$((processus / 2)) "; done
formes+="1:1bis "
for t in $(seq "$tours"); do formes+="1:1@ 1:$processus@ 2:$((processus / 2))@ "; done
formes+="1:1bis@"
for forme in $formes; do
  base=${forme%@} rythme_forme=""
  [ "$base" != "$forme" ] && rythme_forme=$rythme
  nombre=${base%:*} par_cellule=${base#*:} par_cellule=${par_cellule%bis}
  SORVANE_PG_OPTIONS="-c track_wal_io_timing=on" SORVANE_CELLULES_NOMBRE=$nombre SORVANE_CELLULES_SERVICES=$par_cellule SMTP_SERVER=localhost SMTP_PORT="$port_smtp" SMTP_LOGIN=envoi@banc.test SMTP_PASSWORD=banc \
    SSL_CERT_FILE="$travail/smtp/smtp.pem" NOTIFICATIONS_URL="" VERSION_CHECK_URL="" TELEMETRIE_COMPTES_URL="" \
    deploy/cellules/demarrer "$travail/cellules" >/dev/null
  # shellcheck disable=SC1091
  . "$travail/cellules/adresses"
  /usr/bin/python3 bench/cellules_preparer.py "$URL_WEB" "$ANNUAIRE_URL" "$nombre" "$cabinets" "$travail/smtp" "$travail/sessions"
  # As the single service's bench (bench/saisie.sh): two seconds of the same load first, not
  # counted (the processes open their connections and read their schemas).
  RYTHME="$rythme_forme" SESSIONS_BANC="$travail/sessions" SAISIE_SEULE=1 wrk -t8 -c64 -d2s -s bench/charge_en_ligne.lua "$URL_WEB" >/dev/null
  declare -A avant=()
  cellules_ticks=0
  declare -A services_avant=()
  for n in $(seq "$nombre"); do avant[$n]=$(releve "$n") services_avant[$n]=$(services_ticks "$n"); done
  front=$(awk '$1 == "haproxy" { print $2 }' "$DOSSIER/pids")
  front0=$(cpu_processus "$front") charge0=$(cpu_processus $$)  # this shell: wrk, once ended
  annuaire0=$(cpu_pg "$DOSSIER/annuaire/data")
  read -r hote_occ0 hote_tot0 < <(cpu_hote)
  disque0=$(disque_ms)
  ligne=$(RYTHME="$rythme_forme" SESSIONS_BANC="$travail/sessions" SAISIE_SEULE=1 wrk -t8 -c64 -d"${duree}s" -s bench/charge_en_ligne.lua "$URL_WEB" | grep -E "req/s")
  read -r hote_occ1 hote_tot1 < <(cpu_hote)
  disque1=$(disque_ms)
  front1=$(cpu_processus "$front") charge1=$(cpu_processus $$)
  annuaire1=$(cpu_pg "$DOSSIER/annuaire/data")
  charge=" à sa limite"
  [ -n "$rythme_forme" ] && charge=" à $rythme écritures/s"
  if [ "$base" = 1:1 ]; then echo "  service seul (1 cellule de 1 processus)$charge :$ligne"
  elif [ "$base" = 1:1bis ]; then echo "  service seul, mesuré de nouveau$charge :$ligne"
  else echo "  $nombre cellule(s) de $par_cellule processus$charge :$ligne"; fi
  synchro_max=0 ecritures_forme=0 pg_forme=0
  for n in $(seq "$nombre"); do
    read -r e0 w0 u0 a0 p0 s0 <<<"${avant[$n]}"
    read -r e1 w1 u1 a1 p1 s1 <<<"$(releve "$n")"
    cellules_ticks=$((cellules_ticks + p1 - p0 + s1 - s0))
    ecritures_forme=$((ecritures_forme + e1 - e0)) pg_forme=$((pg_forme + p1 - p0))
    synchro_max=$(awk -v m="$synchro_max" -v u=$((u1 - u0)) -v d="$duree" 'BEGIN { x = u / 10000 / d; printf "%.0f", (x > m ? x : m) }')
    awk -v n="$n" -v e=$((e1 - e0)) -v w=$((w1 - w0)) -v u=$((u1 - u0)) -v a=$((a1 - a0)) -v p=$((p1 - p0)) -v s=$((s1 - s0)) -v t="$tic" -v d="$duree" 'BEGIN {
      e = e > 0 ? e : 1; w = w > 0 ? w : 1; a = a > 0 ? a : 1
      printf "    cellule%d : %d écritures (%.0f/s), %.2f par appel ; PostgreSQL %.2f ms de CPU par écriture (%.2f cœur), service %.2f ms (%.2f cœur) ;" \
        " %.2f synchronisations du WAL par écriture, %.2f ms chacune (%.0f %% du temps)\n",
        n, e, e / d, e / a, p * 1000 / t / e, p / t / d, s * 1000 / t / e, s / t / d, w / e, u / 1000 / w, u / 10000 / d }'
    # A cell's cabinets are spread over its processes by a hash of each one's cookie: with few
    # cabinets, unevenly. Each process's share of the cell's service CPU shows how.
    if [ "$par_cellule" -gt 1 ]; then
      awk -v a="${services_avant[$n]}" -v b="$(services_ticks "$n")" -v n="$n" 'BEGIN {
        k = split(a, x, " "); split(b, y, " "); total = 0
        for (i = 1; i <= k; i++) total += y[i] - x[i]
        total = total > 0 ? total : 1; parts = ""
        for (i = 1; i <= k; i++) parts = parts (i > 1 ? " / " : "") sprintf("%.0f %%", 100 * (y[i] - x[i]) / total)
        printf "    cellule%d, ses processus : %s du CPU de son service\n", n, parts }'
    fi
  done
  occupation=$(awk -v o=$((hote_occ1 - hote_occ0)) -v t=$((hote_tot1 - hote_tot0)) 'BEGIN { printf "%.0f", 100 * o / t }')
  disque_occ=""
  [ -n "$disque0" ] && [ -n "$disque1" ] && disque_occ=$(awk -v a="$disque0" -v b="$disque1" -v d="$duree" 'BEGIN { printf "%.0f", (b - a) / 10 / d }')
  awk -v o="$occupation" -v c="$(nproc)" -v k="$cellules_ticks" -v h=$((front1 - front0)) -v w=$((charge1 - charge0)) -v a=$((annuaire1 - annuaire0)) -v t="$tic" -v d="$duree" 'BEGIN {
    printf "    machine : %d %% de ses %d cœurs occupés, dont %.1f cœurs par les cellules (PostgreSQL et service), %.1f par HAProxy, %.2f par l'"'"'annuaire," \
      " %.1f par wrk ; le reste (%.1f) : les autres travaux de la machine\n", o, c, k / t / d, h / t / d, a / t / d, w / t / d,
      o * c / 100 - (k + h + a + w) / t / d }'
  echo "    disque ($disque) : ${disque_occ:-non mesuré} % du temps occupé ; le WAL d'une cellule en synchronisation ${synchro_max} % du temps au plus"
  if [ "$nombre" = 2 ] && [ -z "$rythme_forme" ]; then occupation_2=$occupation synchro_2=$synchro_max disque_2=$disque_occ; fi
  rps[$forme]=$(echo "$ligne" | awk '{ print $1 }')
  [ "$forme" = 1:1 ] && [ -z "$rythme" ] && rythme=$(awk -v r="${rps[1:1]}" 'BEGIN { printf "%d", 0.7 * r }')
  cpus[${base%bis}${forme#"$base"}]+="$(awk -v e="$ecritures_forme" -v p="$pg_forme" -v t="$tic" 'BEGIN { printf "%.4f", (e > 0 ? p * 1000 / t / e : 0) }') "
  deploy/cellules/arreter "$travail/cellules"
done
rapport() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "  1 cellule de $processus processus : × $(rapport "${rps[1:$processus]}" "${rps[1:1]}") du débit du service seul ;" \
  "2 cellules de $((processus / 2)) processus : × $(rapport "${rps[2:$((processus / 2))]}" "${rps[1:$processus]}") du débit d'une cellule de $processus"
# The PostgreSQL CPU an entry of each shape (its measures, their median) beside the single
# service's, at their limits then at one load: the spread of the single service's measures is
# the noise.
resume() {  # label, suffix of the shapes
  awk -v titre="$1" -v a="${cpus[1:1$2]}" -v u="${cpus[1:$processus$2]}" -v d="${cpus[2:$((processus / 2))$2]}" -v p="$processus" '
    function mediane(liste, n, x, i, j, t) {
      n = split(liste, x, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && x[j - 1] > x[j]; j--) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
      bas = x[1]; haut = x[n]
      return n % 2 ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2
    }
    function mesures(liste, r, n, x, i) {
      n = split(liste, x, " "); r = ""
      for (i = 1; i <= n; i++) r = r (i > 1 ? ", " : "") sprintf("%.2f", x[i])
      return r
    }
    BEGIN {
      m = mediane(a); m = m > 0 ? m : 1; bruit = 100 * (haut - bas) / m
      mu = mediane(u); md = mediane(d)
      printf "  CPU de PostgreSQL par écriture %s (médiane de ses mesures) : service seul %.2f ms (%s : écart %.0f %%, le bruit de cette mesure) ;" \
        " 1 cellule de %d processus %.2f ms (%s : %+.0f %%) ; 2 cellules de %d %.2f ms (%s : %+.0f %%)\n",
        titre, m, mesures(a), bruit, p, mu, mesures(u), 100 * (mu - m) / m, p / 2, md, mesures(d), 100 * (md - m) / m }'
}
resume "à leur limite" ""
resume "à $rythme écritures/s" "@"
# What limits the figure, as measured with 2 cells: the host's CPU when it is (nearly) all busy,
# else a cell's WAL syncing (nearly) all the run (its one writer waits on the disk's flushes), else
# the disk when it is busy (nearly) all the run; otherwise none is shown to, and none is named.
if [ "$occupation_2" -ge 90 ]; then
  echo "Limite sur cette machine : son CPU ($(nproc) cœurs occupés à $occupation_2 % avec 2 cellules)."
elif [ "$synchro_2" -ge 90 ]; then
  echo "Limite sur cette machine : la synchronisation du WAL (une cellule y passe $synchro_2 % du temps, sur le disque $disque occupé ${disque_2:-non mesuré} % ; CPU occupé à $occupation_2 %)."
elif [ -n "$disque_2" ] && [ "$disque_2" -ge 90 ]; then
  echo "Limite sur cette machine : le disque ($disque, occupé $disque_2 % du temps avec 2 cellules ; CPU occupé à $occupation_2 %)."
else
  echo "Limite sur cette machine : non déterminée (CPU occupé à $occupation_2 %, disque $disque occupé ${disque_2:-non mesuré} % du temps, WAL en synchronisation ${synchro_2} % du temps au plus)."
fi
echo "Charge de la machine : $(uptime | sed 's/.*load average: //')"
