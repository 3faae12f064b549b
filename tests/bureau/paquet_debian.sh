#!/usr/bin/env bash
# The Debian package as a user meets it (run as root under xvfb-run), in a throwaway root: the
# machine's own system seen through copy-on-write layers, in a mount namespace of this test
# alone. apt-get resolves the package's dependencies against what is really installed there (and
# fetches what is not), dpkg runs the maintainer scripts and triggers inside that root, and nothing
# of the machine changes, whether or not a sorvane package is installed on it (the root purges
# it first). Built by script/paquet, checked by lintian, installed, the installed desktop program
# started on an empty home folder (first-launch dialog, then its first page on the local server),
# upgraded under the running program to the package built from the next commit (a throwaway one,
# in a clone), removed, installed again and purged, the user's data folder left as it was.
#   paquet_debian.sh SOURCES DOSSIER_BUILD
set -uo pipefail
SRC=$1 BUILD=$2
[ "$(id -u)" = 0 ] || { echo "ÉCHEC : root requis (montages de la racine jetable, dpkg)" >&2; exit 1; }
# The test runs in a mount namespace of its own: every layer and mount of the root goes with it.
# Its folder is removed from here once that namespace is gone, when /dev and the others are no
# longer mounted under it.
if [ $# -lt 3 ]; then
  T=$(mktemp -d /tmp/sorvane-deb.XXXXXX)
  unshare --mount --propagation private bash "$0" "$SRC" "$BUILD" "$T"
  statut=$?
  rm -rf "$T"
  exit "$statut"
fi
T=$3
DEBUT=$SECONDS
PID=""
. "$(dirname "${BASH_SOURCE[0]}")/../../script/lib/processus.sh"
nettoyer() { tuer "$PID"; }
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
# accepter_dialogue FICHIER: presses Return in the first-launch dialog until FICHIER (the port the
# program then records) is there. Each window of that name is tried: one found may be gone by the
# time it is focused (another account's dialog just closed), which fails that one try only.
accepter_dialogue() {
  local w
  for w in $(xdotool search --name "^Sorvane — Emplacement des données\$" 2>/dev/null); do
    timeout 5 xdotool windowfocus --sync "$w" key Return 2>/dev/null
  done
  attendre 2 test -s "$1"
}
etat_hote() { dpkg-query -W -f='${Status} ${Version}\n' sorvane 2>/dev/null; ls -l --time-style=+%s /usr/lib/sorvane 2>/dev/null; }
HOTE_AVANT=$(etat_hote)

# ------------------------------------------------------------------ a tree not bootstrapped
# Without static/vendor/, the script refuses and names what is missing: no package that could
# only show its start-up error.
A=$T/arbre
mkdir -p "$A/static"
for d in app desktop LOGOS script; do ln -s "$SRC/$d" "$A/$d"; done
for d in "$SRC"/static/*; do [ "$(basename "$d")" = vendor ] || cp -r "$d" "$A/static/"; done
SORVANE_BUILD_DIR="$BUILD" "$A/script/paquet" "$T/sans_vendor" > "$T/refus.txt" 2>&1 && echec "paquet construit sans static/vendor"
grep -q "static/vendor/bootstrap/bootstrap.min.css" "$T/refus.txt" && grep -q "lancez-le, puis relancez script/paquet" "$T/refus.txt" \
  || echec "refus sans static/vendor : $(cat "$T/refus.txt")"
[ -z "$(ls "$T/sans_vendor" 2>/dev/null)" ] || echec "un paquet a été écrit malgré le refus"
rm -rf "$A"
echo "ok : arbre sans static/vendor refusé"

# ------------------------------------------------------------------ the package
DEB=$(SORVANE_BUILD_DIR="$BUILD" "$SRC/script/paquet" "$T") || echec "script/paquet"
case "$(basename "$DEB")" in
  sorvane_*_"$(dpkg --print-architecture)".deb) ;;
  *) echec "nom du paquet : $DEB" ;;
esac
dpkg-deb -c "$DEB" > "$T/contenu.txt" || echec "dpkg-deb -c"
grep -q " ./usr/share/sorvane/app/templates/user/base.html$" "$T/contenu.txt" || echec "gabarits absents du paquet"
grep -q " ./usr/share/sorvane/static/vendor/bootstrap/bootstrap.min.css$" "$T/contenu.txt" || echec "static/vendor absent du paquet"
grep -v " ./usr/" "$T/contenu.txt" | grep -qv " ./$" && echec "fichiers hors de /usr : $(grep -v " ./usr/" "$T/contenu.txt")"
lintian --no-tag-display-limit "$DEB" > "$T/lintian.txt" 2>&1
grep "^E: " "$T/lintian.txt" && echec "lintian signale des erreurs"
echo "ok : paquet $(basename "$DEB") construit, lintian sans erreur ($(grep -c "^W: " "$T/lintian.txt") avertissements)"
# Its version: the release number, then the time of the commit it was built from.
VERSION=$(dpkg-deb -f "$DEB" Version)
PUBLICATION=$(sed -n 's/.*APP_VERSION = "\([^"]*\)".*/\1/p' "$SRC/app/cadre/application.hpp")
[ "$VERSION" = "$PUBLICATION+git$(TZ=UTC git -C "$SRC" log -1 --format=%cd --date=format-local:%Y%m%d%H%M%S HEAD).g$(git -C "$SRC" rev-parse --short=7 HEAD)" ] \
  || echec "version du paquet : $VERSION"
# The second version, for the upgrade: the package of the next commit, one made in a clone of the
# tree (the programs are the same build's; each package states its own version).
C=$T/clone
git clone -q "$SRC" "$C" && git -C "$C" checkout -q --detach "$(git -C "$SRC" rev-parse HEAD)" || echec "clone de l'arbre"
ln -s "$SRC/static/vendor" "$C/static/vendor"
SUJET="Essai : la modification qui suit le premier paquet."
# Made a minute after the tree's last commit, as the next commit of the history would be.
APRES=$(( $(git -C "$C" log -1 --format=%ct HEAD) + 60 ))
GIT_COMMITTER_DATE="@$APRES +0000" GIT_AUTHOR_DATE="@$APRES +0000" \
  git -C "$C" -c user.name=Essai -c user.email=essai@paquet.test commit -q --allow-empty -m "$SUJET" || echec "commit jetable"
DEB2=$(SORVANE_BUILD_DIR="$BUILD" "$C/script/paquet" "$T/v2") || echec "script/paquet sur le commit suivant"
VERSION2=$(dpkg-deb -f "$DEB2" Version)
dpkg --compare-versions "$VERSION2" gt "$VERSION" || echec "la version $VERSION2 ne suit pas $VERSION"
dpkg --compare-versions "$VERSION" gt "$PUBLICATION-1" || echec "la version $VERSION ne suit pas les paquets $PUBLICATION-1"
# The entry of its changelog says what changed: the commit's subject first.
dpkg-deb --fsys-tarfile "$DEB2" | tar -xO ./usr/share/doc/sorvane/changelog.gz | zcat > "$T/changelog2.txt" || echec "changelog du second paquet"
[ "$(head -1 "$T/changelog2.txt")" = "sorvane ($VERSION2) stable; urgency=medium" ] || echec "changelog : $(head -1 "$T/changelog2.txt")"
[ "$(sed -n 4p "$T/changelog2.txt")" = "  * $SUJET" ] || echec "changelog sans le sujet du commit : $(head -6 "$T/changelog2.txt")"
[ "$(grep -c '^  \* ' "$T/changelog2.txt")" -le 22 ] || echec "changelog trop long : $(grep -c '^  \* ' "$T/changelog2.txt") entrées"
awk 'length > 80 { exit 1 }' "$T/changelog2.txt" || echec "changelog : lignes de plus de 80 colonnes"
cp "$DEB2" "$T/sorvane_v2.deb"
rm -rf "$C" "$T/v2"
echo "ok : paquets $VERSION puis $VERSION2 (commit suivant), dans cet ordre pour dpkg"

# ------------------------------------------------------------------ the throwaway root
R=$T/racine
mkdir -p "$R"
for d in usr etc var opt; do
  mkdir -p "$T/couches/$d/haut" "$T/couches/$d/travail" "$R/$d"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$T/couches/$d/haut,workdir=$T/couches/$d/travail" "$R/$d" \
    || echec "couche $d de la racine jetable"
done
for l in bin sbin lib lib32 lib64 libx32; do [ -L "/$l" ] && ln -s "$(readlink "/$l")" "$R/$l"; done
mkdir -p "$R/proc" "$R/sys" "$R/dev" "$R/run" "$R/tmp" "$R/root" "$R/home"
chmod 1777 "$R/tmp"
mount -t proc proc "$R/proc" && mount --rbind /sys "$R/sys" && mount --rbind /dev "$R/dev" && mount -t tmpfs tmpfs "$R/run" \
  || echec "montages de la racine jetable"
mkdir -p "$R/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$R/tmp/.X11-unix" || echec "affichage dans la racine jetable"
[ -n "${XAUTHORITY:-}" ] && cp "$XAUTHORITY" "$R/tmp/Xauthority"
dans() { chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
apt_racine() {
  dans apt-get "$@" -y -q -o DPkg::Lock::Timeout=300 > "$T/apt.txt" 2>&1 || { cat "$T/apt.txt" >&2; echec "apt-get $*"; }
}
if dans dpkg-query -W -f='${Status}' sorvane 2>/dev/null | grep -q "installed"; then
  apt_racine purge sorvane
  echo "ok : paquet sorvane de la machine purgé dans la racine jetable"
fi
cp "$DEB" "$R/tmp/sorvane.deb"
cp "$T/sorvane_v2.deb" "$R/tmp/sorvane_v2.deb"

# ------------------------------------------------------------------ install
apt_racine install /tmp/sorvane.deb
[ "$(dans dpkg-query -W -f='${Status} ${Version}' sorvane)" = "install ok installed $VERSION" ] || echec "état après installation"
echo "ok : paquet installé ($VERSION)"
grep -q "^Name=Sorvane$" "$R/usr/share/applications/sorvane.desktop" || echec "entrée de menu"
grep -q "^Exec=sorvane$" "$R/usr/share/applications/sorvane.desktop" || echec "commande de l'entrée de menu"
grep -q "^Icon=sorvane$" "$R/usr/share/applications/sorvane.desktop" || echec "icône de l'entrée de menu"
for n in 48 128 256; do
  f=$R/usr/share/icons/hicolor/${n}x${n}/apps/sorvane.png
  [ "$(od -An -tu4 --endian=big -j16 -N8 "$f" 2>/dev/null | tr -s ' ')" = " $n $n" ] || echec "icône de $n px"
done
grep -q "<svg" "$R/usr/share/icons/hicolor/scalable/apps/sorvane.svg" || echec "icône vectorielle"
[ -s "$R/usr/share/doc/sorvane/copyright" ] || echec "copyright"
zcat "$R/usr/share/doc/sorvane/changelog.gz" | head -1 | grep -qF "sorvane ($VERSION)" || echec "changelog.gz"
[ "$(dans sh -c 'command -v sorvane')" = /usr/bin/sorvane ] || echec "commande sorvane"
# The installed programs read no variable meant for tests.
strings -a "$R/usr/lib/sorvane/desktop_app" "$R/usr/lib/sorvane/sorvane" | grep -q 'SORVANE_TEST_' \
  && echec "variable de test dans les programmes installés"
# Their usage, without starting, without a key, without a file made.
for c in sorvane sorvane-serveur; do
  dans HOME=/tmp/aide timeout 20 "$c" --help > "$T/aide.txt" 2>&1 || echec "$c --help : statut $?"
  grep -q "^Usage : $c" "$T/aide.txt" || echec "$c --help : $(head -3 "$T/aide.txt")"
  grep -q "est obligatoire" "$T/aide.txt" && echec "$c --help a voulu démarrer : $(cat "$T/aide.txt")"
done
# The version the program states is the package's.
v=$(dans HOME=/tmp/aide timeout 20 sorvane --version 2>&1) || echec "sorvane --version : statut $?"
[ "$v" = "Sorvane $VERSION" ] || echec "sorvane --version : $v (paquet $VERSION)"
[ ! -e "$R/tmp/aide" ] || echec "--help ou --version a créé des fichiers : $(find "$R/tmp/aide")"
echo "ok : menu, icônes, documents, --help et --version"

# ------------------------------------------------------------------ the installed program
# It runs in a network namespace of its own; the test looks at its pages from inside that
# namespace, on the port the program recorded in its runtime folder. As the menu starts it: the
# command alone, a plain environment.
H=/tmp/maison
mkdir -p "$R$H"
( cd / && exec unshare --net sh -c '/usr/sbin/ip link set lo up && exec "$@"' reseau chroot "$R" env -i PATH=/usr/bin:/bin \
    DISPLAY="$DISPLAY" XAUTHORITY=/tmp/Xauthority HOME="$H" LANG=C.UTF-8 NO_AT_BRIDGE=1 sorvane ) > "$T/sortie.txt" 2>&1 &
PID=$!
attendre 60 fenetre_presente "Sorvane — Emplacement des données" || echec "pas de dialogue de premier lancement"
attendre 60 accepter_dialogue "$R$H/.local/state/sorvane/execution/port" || echec "port non enregistré"
attendre 60 fenetre_presente Sorvane || echec "pas de fenêtre Sorvane"
PORT=$(cat "$R$H/.local/state/sorvane/execution/port")
[ "$PORT" != 58734 ] || echec "le programme du poste a pris le port du serveur"
page() {
  nsenter --net="/proc/$PID/ns/net" curl -fsS -L -o "$T/page.html" "http://127.0.0.1:$PORT/" 2>/dev/null \
    && grep -q "Sorvane" "$T/page.html"
}
attendre 60 page || echec "première page inaccessible"
nsenter --net="/proc/$PID/ns/net" curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/vendor/bootstrap/bootstrap.min.css" \
  || echec "feuille de style absente du programme installé"
grep -q "$H/Sorvane" "$R$H/.config/sorvane/emplacement.json" || echec "dossier de données : $(cat "$R$H/.config/sorvane/emplacement.json")"
[ -f "$R$H/Sorvane/compta_cabinet.db" ] || echec "fichier du cabinet absent du dossier de données"
[ -s "$R$H/.config/sorvane/cle_emecef" ] || echec "clé de chiffrement de l'utilisateur absente"
[ "$(stat -c %a "$R$H/.config/sorvane/cle_emecef")" = 600 ] || echec "clé lisible par d'autres"
echo "ok : programme installé démarré, première page servie"

# ------------------------------------------------------------------ upgrade under the running program
empreinte_donnees() { (cd "$R$H" && find .config/sorvane Sorvane/compta_cabinet.db -type f -exec sha256sum {} + | sort); }
apt_racine install /tmp/sorvane_v2.deb
[ "$(dans dpkg-query -W -f='${Version}' sorvane)" = "$VERSION2" ] || echec "version après mise à jour"
v=$(dans /usr/lib/sorvane/desktop_app --version 2>&1)
[ "$v" = "Sorvane $VERSION2" ] || echec "--version après mise à jour : $v (paquet $VERSION2)"
case "$(readlink "/proc/$PID/exe")" in
  *" (deleted)") ;;
  *) echec "le programme en cours n'a pas été remplacé : $(readlink "/proc/$PID/exe")" ;;
esac
attendre 20 page || echec "programme muet après la mise à jour"
# The open window offers to restart on the version installed over it.
attendre 30 grep -qF "Version $VERSION2 installée sous le programme ouvert : redémarrage proposé." "$R$H/Sorvane/logs/sorvane.log" \
  || echec "pas d'offre de redémarrage après la mise à jour"
echo "ok : mise à jour sous le programme ouvert, qui sert toujours et propose de redémarrer"
kill -TERM "$PID"
attendre 20 eval '! kill -0 '"$PID"' 2>/dev/null' || echec "le programme ne s'arrête pas"
wait "$PID" 2>/dev/null
PID=""
DONNEES=$(empreinte_donnees)

# ------------------------------------------------------------------ two accounts of one computer
# Two users of one computer (one network namespace) run Sorvane at the same time: each its own
# port, its own cabinet. The first in a session whose runtime folder the system made
# (/run/user/<uid>, 0700): a second start of his without XDG_RUNTIME_DIR (su, sudo -u, cron) finds
# his open window. The second started before the system made his (the program's runtime folder
# then in his state folder): a second start of his once it is made, with XDG_RUNTIME_DIR, finds
# his open window all the same, by the lock of his data folder.
unshare --net sh -c '/usr/sbin/ip link set lo up && exec sleep 600' &
RESEAU=$!
PIDS_COMPTES=()
# Its sleep holds the test's output open: it goes with the test whatever the outcome.
trap 'nettoyer; for p in "$RESEAU" "${PIDS_COMPTES[@]}"; do tuer "$p"; done' EXIT
attendre 10 eval '[ "$(readlink /proc/$RESEAU/ns/net)" != "$(readlink /proc/self/ns/net)" ]' || echec "espace réseau des deux comptes"
COMPTES=(compta.un compta.deux)
CABINETS=("Cabinet Un" "Cabinet Deux")
# comme COMPTE [VARIABLE=valeur...]: starts the installed command as that user, in the shared
# namespace, in the background; its pid (the program's own) in PID_COMPTE.
comme() {
  local compte=$1 u g
  shift
  u=$(dans id -u "$compte") g=$(dans id -g "$compte")
  nsenter --net="/proc/$RESEAU/ns/net" chroot --userspec="$u:$g" --groups="$g" "$R" env -i PATH=/usr/bin:/bin \
    DISPLAY="$DISPLAY" XAUTHORITY=/tmp/Xauthority HOME="/home/$compte" LANG=C.UTF-8 NO_AT_BRIDGE=1 "$@" sorvane \
    >> "$T/sortie.txt" 2>&1 &
  PID_COMPTE=$!
}
chmod 0644 "$R/tmp/Xauthority" 2>/dev/null
for i in 0 1; do
  c=${COMPTES[$i]}
  dans useradd -m -s /bin/sh "$c" || echec "useradd $c"
  U=$(dans id -u "$c")
  if [ "$i" = 0 ]; then
    install -d -m 0700 -o "$U" -g "$(dans id -g "$c")" "$R/run/user/$U"
    comme "$c" XDG_RUNTIME_DIR="/run/user/$U"
    FICHIER_PORT[$i]=$R/run/user/$U/sorvane/port
  else
    comme "$c"
    FICHIER_PORT[$i]=$R/home/$c/.local/state/sorvane/execution/port
  fi
  PIDS_COMPTES+=("$PID_COMPTE")
  attendre 60 fenetre_presente "Sorvane — Emplacement des données" || echec "$c : pas de dialogue de premier lancement"
  attendre 60 accepter_dialogue "${FICHIER_PORT[$i]}" || echec "$c : port non enregistré dans son dossier d'exécution"
done
U1=$(dans id -u "${COMPTES[0]}") U2=$(dans id -u "${COMPTES[1]}")
P1=$(cat "${FICHIER_PORT[0]}") P2=$(cat "${FICHIER_PORT[1]}")
[ "$P1" != "$P2" ] || echec "les deux comptes ont le même port ($P1)"
echo "ok : deux comptes ouverts en même temps, ports $P1 (${COMPTES[0]}) et $P2 (${COMPTES[1]})"
# en_tant_que COMPTE COMMANDE...: a command of this machine run as that account, in the shared
# namespace: each Sorvane answers its own account alone.
en_tant_que() {
  local c=$1
  shift
  nsenter --net="/proc/$RESEAU/ns/net" setpriv --reuid="$(dans id -u "$c")" --regid="$(dans id -g "$c")" --clear-groups "$@"
}
sert() { en_tant_que "$1" curl -fsS -o /dev/null "http://127.0.0.1:$2/static/vendor/bootstrap/bootstrap.min.css"; }
for i in 0 1; do
  c=${COMPTES[$i]} p=$([ "$i" = 0 ] && echo "$P1" || echo "$P2")
  attendre 60 sert "$c" "$p" || echec "$c : serveur muet sur $p"
  en_tant_que "$c" /usr/bin/python3 "$SRC/tests/bureau/pages_locales.py" "http://127.0.0.1:$p" \
    "${CABINETS[$i]}" "$c@poste.test" "Poste-partage-2025" > "$T/tableau-$i.html" 2>&1 || echec "$c : $(tail -3 "$T/tableau-$i.html")"
done
# Each knows the other's port: the other's Sorvane refuses him before any page.
for i in 0 1; do
  c=${COMPTES[$i]} p=$([ "$i" = 0 ] && echo "$P2" || echo "$P1")
  r=$(en_tant_que "$c" curl -sS -w '\n%{http_code}' "http://127.0.0.1:$p/login_local" 2>&1)
  [ "${r##*$'\n'}" = 403 ] && [[ "$r" == *"Accès refusé"* ]] || echec "$c servi par le Sorvane de l'autre compte : $r"
done
echo "ok : le Sorvane de chaque compte refuse l'autre compte"
for i in 0 1; do
  c=${COMPTES[$i]} autre=${CABINETS[$((1 - i))]}
  grep -qF "${CABINETS[$i]}" "$T/tableau-$i.html" || echec "$c : son cabinet n'est pas sur son tableau de bord"
  grep -qF "$autre" "$T/tableau-$i.html" && echec "$c : le cabinet de l'autre compte est sur son tableau de bord"
  [ "$(stat -c %u "$R/home/$c/Sorvane/compta_cabinet.db")" = "$(dans id -u "$c")" ] || echec "$c : fichier du cabinet d'un autre compte"
done
echo "ok : chaque compte atteint son propre cabinet (${CABINETS[0]}, ${CABINETS[1]})"
# The second start, without XDG_RUNTIME_DIR: the lock is found all the same, the open window
# comes forward, nothing else starts.
comme "${COMPTES[0]}"
attendre 60 eval '! kill -0 '"$PID_COMPTE"' 2>/dev/null' || echec "second lancement sans XDG_RUNTIME_DIR : le programme reste"
wait "$PID_COMPTE" || echec "second lancement sans XDG_RUNTIME_DIR : statut $?"
grep -qF "Arrêt : une instance de Sorvane est déjà ouverte" "$R/home/${COMPTES[0]}/.local/state/sorvane/demarrage.log" \
  || echec "second lancement sans XDG_RUNTIME_DIR : pas de ligne Arrêt"
attendre 10 grep -qF "Second lancement : la fenêtre Sorvane est présentée." "$R/home/${COMPTES[0]}/Sorvane/logs/sorvane.log" \
  || echec "second lancement sans XDG_RUNTIME_DIR : fenêtre non présentée"
[ "$(cat "$R/run/user/$U1/sorvane/port")" = "$P1" ] || echec "second lancement : port changé"
echo "ok : second lancement sans XDG_RUNTIME_DIR, la fenêtre ouverte est présentée"
# The system makes the second account's runtime folder (his session opens), then he starts
# Sorvane again: one program stays, the open one, whose window comes forward.
install -d -m 0700 -o "$U2" -g "$(dans id -g "${COMPTES[1]}")" "$R/run/user/$U2"
comme "${COMPTES[1]}" XDG_RUNTIME_DIR="/run/user/$U2"
attendre 60 eval '! kill -0 '"$PID_COMPTE"' 2>/dev/null' || echec "second lancement après /run/user/$U2 : le programme reste"
wait "$PID_COMPTE" || echec "second lancement après /run/user/$U2 : statut $?"
grep -qF "Arrêt : une instance de Sorvane est déjà ouverte sur le dossier de données /home/${COMPTES[1]}/Sorvane" \
  "$R/home/${COMPTES[1]}/.local/state/sorvane/demarrage.log" || echec "second lancement après /run/user/$U2 : pas de ligne Arrêt"
attendre 10 grep -qF "Second lancement : la fenêtre Sorvane est présentée." "$R/home/${COMPTES[1]}/Sorvane/logs/sorvane.log" \
  || echec "second lancement après /run/user/$U2 : fenêtre non présentée"
kill -0 "${PIDS_COMPTES[1]}" 2>/dev/null || echec "le premier programme de ${COMPTES[1]} s'est arrêté"
[ "$(grep -c "Démarrage Sorvane" "$R/home/${COMPTES[1]}/Sorvane/logs/sorvane.log")" = 1 ] \
  || echec "deux programmes ont démarré sur le dossier de ${COMPTES[1]}"
[ ! -e "$R/run/user/$U2/sorvane/port" ] && [ "$(cat "${FICHIER_PORT[1]}")" = "$P2" ] \
  || echec "second lancement après /run/user/$U2 : un second serveur a démarré"
sert "${COMPTES[1]}" "$P2" || echec "${COMPTES[1]} : serveur muet après le second lancement"
echo "ok : second lancement une fois /run/user/$U2 fait, un seul programme, sa fenêtre présentée"
for p in "${PIDS_COMPTES[@]}"; do kill -TERM "$p"; done
for p in "${PIDS_COMPTES[@]}"; do attendre 20 eval '! kill -0 '"$p"' 2>/dev/null' || echec "un programme ne s'arrête pas"; done
tuer "$RESEAU"
wait 2>/dev/null

# ------------------------------------------------------------------ remove, install again, purge
apt_racine remove sorvane
[ ! -e "$R/usr/lib/sorvane" ] && [ ! -e "$R/usr/share/sorvane" ] && [ ! -e "$R/usr/bin/sorvane" ] || echec "fichiers restés après la désinstallation"
[ ! -e "$R/usr/share/applications/sorvane.desktop" ] || echec "entrée de menu restée"
[ ! -e "$R/usr/share/icons/hicolor/256x256/apps/sorvane.png" ] || echec "icône restée"
[ "$(empreinte_donnees)" = "$DONNEES" ] || echec "données de l'utilisateur changées par la désinstallation"
echo "ok : paquet retiré, données de l'utilisateur intactes"
apt_racine install /tmp/sorvane_v2.deb
apt_racine purge sorvane
dans dpkg-query -W -f='${Status}' sorvane 2>/dev/null | grep -q "installed" && echec "paquet resté après la purge"
[ ! -e "$R/usr/share/doc/sorvane" ] || echec "documents restés après la purge"
[ "$(empreinte_donnees)" = "$DONNEES" ] || echec "données de l'utilisateur changées par la purge"
echo "ok : paquet purgé, données de l'utilisateur intactes"

[ "$(etat_hote)" = "$HOTE_AVANT" ] || echec "la machine a changé : $(etat_hote)"
echo "ok : machine inchangée ; durée $((SECONDS - DEBUT)) s"
