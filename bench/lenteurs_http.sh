#!/usr/bin/env bash
# Time of an ordinary page while N connections from the loopback stay idle or trickle their head
# (half each, reopened when the server closes them), against the server program.
# Run by hand: bench/lenteurs_http.sh [N] [programme]   (programme: build/sorvane by default)
set -euo pipefail
# One key for every process of the run (their sessions are shared); production wants 32 bytes at least.
cle_secrete=$(openssl rand -base64 48)
cd "$(dirname "$0")/.."
n=${1:-300}
programme=${2:-build/sorvane}
[ "$programme" = build/sorvane ] && script/build sorvane >/dev/null
dossier=$(mktemp -d /tmp/sorvane-bench.XXXXXX)
port=58797
url="http://127.0.0.1:$port/chargement-fenetre"
LOCAL_DATA_DIR="$dossier" SECRET_KEY="$cle_secrete" FLASK_ENV=production SORVANE_MODE_BUREAU=1 \
  "$programme" --port "$port" >/dev/null 2>&1 &
pid=$!
lentes=""
trap 'kill $pid $lentes 2>/dev/null; rm -rf "$dossier"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "$url" && break; sleep 0.1; done
echo "Sans connexion lente : $(curl -s -o /dev/null -w '%{http_code} en %{time_total} s' "$url")"
/usr/bin/python3 - "$port" "$n" <<'PY' &
import socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
def ouvrir(i):
    s = socket.create_connection(("127.0.0.1", port))
    if i % 2:
        s.sendall(b"GET /chargement-fenetre HTTP/1.1\r\nHost: x\r\n")
    return s
lentes = [ouvrir(i) for i in range(n)]
while True:
    for i in range(n):
        try:
            if i % 2:
                lentes[i].send(b"X-Lent: 1\r\n")
            elif lentes[i].recv(1, socket.MSG_DONTWAIT) == b"":
                raise OSError
        except BlockingIOError:
            pass
        except OSError:
            lentes[i].close()
            lentes[i] = ouvrir(i)
    time.sleep(1)
PY
lentes=$!
sleep 3
echo "Avec $n connexions lentes ouvertes :"
for _ in 1 2 3 4 5; do
  curl --max-time 20 -s -o /dev/null -w '  %{http_code} en %{time_total} s\n' "$url" || true
done
