#!/usr/bin/env bash
# The Debian package as a user meets it (run as root under xvfb-run): built by script/paquet,
# installed with apt-get, its menu entry in place, the installed desktop program started on an
# empty home folder (first-launch dialog, then its first page on the local server), then removed
# with the user's data folder left as it was.
#   paquet_debian.sh SOURCES DOSSIER_BUILD
set -uo pipefail
SRC=$1 BUILD=$2
T=$(mktemp -d /tmp/sorvane-deb.XXXXXX)
PID=""
nettoyer() {
  [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null
  if dpkg-query -W -f='${Status}' sorvane 2>/dev/null | grep -q "ok installed"; then
    apt-get remove -y -qq -o DPkg::Lock::Timeout=300 sorvane >/dev/null 2>&1
  fi
  rm -rf "$T"
}
trap nettoyer EXIT
echec() { echo "ÉCHEC : $*" >&2; tail -20 "$T/sortie.txt" 2>/dev/null >&2; exit 1; }
attendre() {
  local fin=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$fin" ] && return 1
    sleep 0.2
  done
}
fenetre_presente() { [ -n "$(xdotool search --name "^$1\$" 2>/dev/null | head -1)" ]; }

# 77: skipped (CTest's SKIP_RETURN_CODE).
[ "$(id -u)" = 0 ] || { echo "root requis (apt-get install) : test non joué" >&2; exit 77; }
if dpkg-query -W -f='${Status}' sorvane 2>/dev/null | grep -q "ok installed"; then
  echo "un paquet sorvane est déjà installé sur cette machine : test non joué" >&2
  trap - EXIT
  rm -rf "$T"
  exit 77
fi
DEB=$(SORVANE_BUILD_DIR="$BUILD" "$SRC/script/paquet" "$T") || echec "script/paquet"
case "$(basename "$DEB")" in
  sorvane_*_"$(dpkg --print-architecture)".deb) ;;
  *) echec "nom du paquet : $DEB" ;;
esac
dpkg-deb -c "$DEB" > "$T/contenu.txt" || echec "dpkg-deb -c"
grep -q " ./usr/share/sorvane/app/templates/user/base.html$" "$T/contenu.txt" || echec "gabarits absents du paquet"
grep -v " ./usr/" "$T/contenu.txt" | grep -qv " ./$" && echec "fichiers hors de /usr : $(grep -v " ./usr/" "$T/contenu.txt")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$DEB" > "$T/apt.txt" 2>&1 \
  || { cat "$T/apt.txt" >&2; echec "apt-get install"; }
echo "ok : paquet $(basename "$DEB") installé"
grep -q "^Name=Sorvane$" /usr/share/applications/sorvane.desktop || echec "entrée de menu"
grep -q "^Exec=sorvane$" /usr/share/applications/sorvane.desktop || echec "commande de l'entrée de menu"
[ -f /usr/share/icons/hicolor/256x256/apps/sorvane.png ] || echec "icône"
[ "$(command -v sorvane)" = /usr/bin/sorvane ] || echec "commande sorvane"

# The installed programs read no variable meant for tests.
strings -a /usr/lib/sorvane/desktop_app /usr/lib/sorvane/sorvane | grep -q 'SORVANE_TEST_' \
  && echec "variable de test dans les programmes installés"
# The program runs in a network namespace of its own, where its port is free; the test looks at
# its pages from inside that namespace.
PORT=58734
H=$T/maison
mkdir -p "$H"
# As the menu starts it: the command alone, a plain environment.
( cd / && exec unshare --net sh -c '/usr/sbin/ip link set lo up && exec "$@"' reseau env -i PATH=/usr/bin:/bin \
    DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$H" LANG=C.UTF-8 NO_AT_BRIDGE=1 sorvane ) > "$T/sortie.txt" 2>&1 &
PID=$!
attendre 60 fenetre_presente "Sorvane — Emplacement des données" || echec "pas de dialogue de premier lancement"
xdotool windowfocus --sync "$(xdotool search --name "^Sorvane — Emplacement des données\$" | head -1)" key Return
attendre 60 fenetre_presente Sorvane || echec "pas de fenêtre Sorvane"
page() {
  nsenter --net="/proc/$PID/ns/net" curl -fsS -L -o "$T/page.html" "http://127.0.0.1:$PORT/" 2>/dev/null \
    && grep -q "Sorvane" "$T/page.html"
}
attendre 60 page || echec "première page inaccessible"
grep -q "$H/Sorvane" "$H/.config/sorvane/emplacement.json" || echec "dossier de données : $(cat "$H/.config/sorvane/emplacement.json")"
[ -f "$H/Sorvane/compta_cabinet.db" ] || echec "fichier du cabinet absent du dossier de données"
[ -s "$H/.config/sorvane/cle_emecef" ] || echec "clé de chiffrement de l'utilisateur absente"
[ "$(stat -c %a "$H/.config/sorvane/cle_emecef")" = 600 ] || echec "clé lisible par d'autres"
echo "ok : programme installé démarré, première page servie"
kill -TERM "$PID"
attendre 20 eval '! kill -0 '"$PID"' 2>/dev/null' || echec "le programme ne s'arrête pas"
wait "$PID" 2>/dev/null
PID=""

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 sorvane > "$T/apt.txt" 2>&1 \
  || { cat "$T/apt.txt" >&2; echec "apt-get remove"; }
[ ! -e /usr/lib/sorvane ] && [ ! -e /usr/share/sorvane ] && [ ! -e /usr/bin/sorvane ] || echec "fichiers restés après la désinstallation"
[ ! -e /usr/share/applications/sorvane.desktop ] || echec "entrée de menu restée"
[ -f "$H/Sorvane/compta_cabinet.db" ] && [ -s "$H/.config/sorvane/cle_emecef" ] || echec "données de l'utilisateur supprimées"
echo "ok : paquet retiré, données de l'utilisateur intactes"
