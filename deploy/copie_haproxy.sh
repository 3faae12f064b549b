#!/usr/bin/env bash
# Writes a copy of deploy/haproxy.cfg that an ordinary user runs in the foreground (`haproxy -db
# -f COPIE`), for the tests and deploy/essai_redemarrage.sh: its own ports on the loopback
# address, its certificate and stats socket, one `server` line per process port, the log on
# standard error (the same in each backend); nothing else of the configuration changes.
#   deploy/copie_haproxy.sh COPIE PORT_HTTP PORT_HTTPS CERTIFICAT.pem SOCKET PORT_PROCESSUS...
set -euo pipefail
copie=$1 http=$2 https=$3 certificat=$4 socket=$5
shift 5
[ $# -gt 0 ] || { echo "copie_haproxy.sh : aucun port de processus" >&2; exit 2; }
serveurs=""
i=0
for port in "$@"; do
  i=$((i + 1))
  serveurs+="    server sorvane$i 127.0.0.1:$port"$'\n'
done
awk -v http="$http" -v https="$https" -v certificat="$certificat" -v socket="$socket" -v serveurs="$serveurs" '
  /^[ \t]*(chroot|user|group|daemon)([ \t]|$)/ { next }
  /^[ \t]*log \/dev\/log/ { sub(/log \/dev\/log/, "log stderr format raw") }
  /^[ \t]*stats socket / { sub(/stats socket [^ ]+/, "stats socket " socket) }
  /^[ \t]*bind :80$/ { sub(/bind :80/, "bind 127.0.0.1:" http) }
  /^[ \t]*bind :443 / { sub(/bind :443/, "bind 127.0.0.1:" https); sub(/crt [^ ]+/, "crt " certificat) }
  /^backend / { faits = 0 }
  /^[ \t]*server sorvane[0-9]+ / { if (!faits) printf "%s", serveurs; faits = 1; next }
  { print }
' "$(dirname "$0")/haproxy.cfg" >"$copie"
