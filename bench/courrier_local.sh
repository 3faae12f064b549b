# Sourced by the on-line benches: the local mail server that receives the codes proving a new
# cabinet's address (the tests' own), which the preparations read back from "$travail/smtp".
# Sets port_smtp; its pid joins `pids` and its input stays open on descriptor 3 until the bench
# closes it.
demarrer_courrier() {
  mkdir -p "$travail/smtp"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -keyout "$travail/smtp/smtp.key" -out "$travail/smtp/smtp.pem" 2>/dev/null
  mkfifo "$travail/smtp/entree"
  /usr/bin/python3 tests/email/serveur_smtp.py "$travail/smtp" starttls envoi@banc.test banc <"$travail/smtp/entree" >"$travail/smtp/port" 2>"$travail/smtp/erreurs" &
  pids+=($!)
  exec 3>"$travail/smtp/entree"
  for _ in $(seq 100); do [ -s "$travail/smtp/port" ] && break; sleep 0.1; done
  port_smtp=$(cat "$travail/smtp/port")
  [ -n "$port_smtp" ] || { echo "serveur de courrier muet" >&2; exit 1; }
}
