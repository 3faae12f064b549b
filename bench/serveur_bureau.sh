# Sourced by the benches that speak HTTP to the desktop server program: `travail` (a fresh
# folder, removed on exit) and `build` must be set. Gives `url`, `demarrer` (the program on a
# free port, on the data folder $travail/donnees, waited for) and `arreter`.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port"
mkdir -p "$travail/donnees"
# One key for every start of the program (the sessions outlive a restart); production wants 32 bytes at least.
cle_secrete=$(openssl rand -base64 48)
pid=
arreter() { if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; fi; }
trap 'arreter; rm -rf "$travail"' EXIT
demarrer() {
  LOCAL_DATA_DIR="$travail/donnees" UPLOAD_FOLDER="$travail/donnees/uploads" SECRET_KEY="$cle_secrete" FLASK_ENV=production \
    SORVANE_MODE_BUREAU=1 "$build/sorvane" --port "$port" >>"$travail/serveur.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do curl -s -o /dev/null "$url/chargement-fenetre" && return 0; sleep 0.1; done
  echo "serveur arrêté au démarrage" >&2
  cat "$travail/serveur.log" >&2
  exit 1
}
