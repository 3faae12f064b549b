#!/usr/bin/env bash
# The desktop program in a real window, on an X server of its own (run under xvfb-run, in
# network and mount namespaces of their own): the test build, desktop_app_essai, which a page
# script (SIGUSR2, the file of SORVANE_TEST_SCRIPT), a restart (SIGUSR1) and another expected proof, or
# the server's own again (SIGWINCH) can be sent to:
# refused keys, the first-launch dialog (« Quitter », « Annuler » in its folder chooser), the
# splash then the mode choice, a second start, the bridge's save dialog (the download folder, the
# last folder, where the file went, a read-only folder) and links, printing to a file (from the
# main window, and by Ctrl+P from a document window such as a printable version), the web
# processes' environment, a port held by another program (another port taken), answers without
# the server's proof refused then « Réessayer », the clean exit by the close button, Ctrl+Q and SIGTERM, the restart
# with its wipe, the offer to restart after an upgrade, the restart after a restore, the switch
# to an on-line station, and the files of an earlier version moved to the XDG folders.
#   fenetre_reelle.sh DESKTOP_APP CAPTURE_ECRAN SOURCES DOSSIER_CAPTURES
set -uo pipefail
BIN=$1 OUTIL=$2 SRC=$3 CAPTURES=$4
mkdir -p "$CAPTURES"
T=$(mktemp -d /tmp/sorvane-bureau.XXXXXX)
PIDS=()
. "$(dirname "${BASH_SOURCE[0]}")/../../script/lib/processus.sh"
nettoyer() {
  for p in "${PIDS[@]}"; do tuer "$p"; done
  umount "$T/lecture_seule" "$T/classeurs" 2>/dev/null
  rm -rf "$T"
}
trap nettoyer EXIT

echec() { echo "ÉCHEC : $*" >&2; "$OUTIL" "$CAPTURES/echec.png"; tail -5 "$T/sortie.txt" >&2; exit 1; }
# attendre SECONDES COMMANDE... : polls every 0.1 s.
attendre() {
  local fin=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$fin" ] && return 1
    sleep 0.1
  done
}
contient() { grep -qF -- "$2" "$1" 2>/dev/null; }
compte() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
vivant() { kill -0 "$1" 2>/dev/null; }
mort() { ! kill -0 "$1" 2>/dev/null; }
# Run in a network namespace of its own (reseau_propre.sh): the program's port is free there, and
# taking it touches no other program of the machine. The program records the port it listens on
# in its runtime folder (FICHIER_PORT, of the home folder under test); PORT is the last one read.
[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net 2>/dev/null)" ] \
  || { echo "fenetre_reelle.sh se lance par reseau_propre.sh (espace réseau propre)" >&2; exit 1; }
FICHIER_PORT=/dev/null PORT=0
# The session's runtime folders of this machine's users stay out of the test (its own mount
# namespace): the program's lock and port are those of the home folders under test.
if [ -d /run/user ]; then mount -t tmpfs -o mode=0755 tmpfs /run/user || { echo "ÉCHEC : /run/user non masqué" >&2; exit 1; }; fi
port_libre() { ! (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
port_ouvert() {
  PORT=$(cat "$FICHIER_PORT" 2>/dev/null)
  [ -n "$PORT" ] && (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null
}
fenetre() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
fenetre_presente() { [ -n "$(fenetre "$1")" ]; }
# A window found by its name may not be mapped yet, and X then refuses it the focus (BadMatch):
# try again for a few seconds.
focaliser() {
  local i
  for i in $(seq 50); do
    xdotool windowfocus --sync "$(fenetre "$1")" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
fenetre_absente() { [ -z "$(fenetre "$1")" ]; }
capture() { "$OUTIL" "$CAPTURES/$1.png" || echec "capture $1"; }

BASE=$T/base
mkdir -p "$BASE"
for d in app static LOGOS; do ln -s "$SRC/$d" "$BASE/$d"; done
CLE=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_')
cat > "$T/ouvreur.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >> "$T/ouvertures.txt"
EOF
cat > "$T/aide.sh" <<EOF
#!/bin/sh
printf '%s|' "\$@" >> "$T/dialogues.txt"
echo >> "$T/dialogues.txt"
EOF
chmod +x "$T/ouvreur.sh" "$T/aide.sh"

# lancer HOME [VAR=valeur...] [-- arguments]: starts the program in the background; its pid in PID.
lancer() {
  local home=$1
  shift
  local vars=() args=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then shift; args=("$@"); break; fi
    vars+=("$1")
    shift
  done
  env -i SORVANE_TEST_SCRIPT="$T/script.js" PATH="$PATH" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" LANG=C.UTF-8 LANGUAGE=en_US:en NO_AT_BRIDGE=1 HOME="$home" SORVANE_BASEDIR="$BASE" \
    SORVANE_OUVREUR="$T/ouvreur.sh" "${vars[@]}" "$BIN" "${args[@]}" \
    >> "$T/sortie.txt" 2>&1 &
  PID=$!
  PIDS+=("$PID")
}
# The program's end, its status in STATUT (at most 30 s).
fin() {
  attendre 30 mort "$1" || echec "le programme $1 ne s'est pas arrêté"
  wait "$1"
  STATUT=$?
}

# ------------------------------------------------------------------ refused keys
for cas in "absente|" "n'est pas valide|$(head -c 31 /dev/urandom | base64 | tr '+/' '-_')"; do
  raison=${cas%%|*} valeur=${cas#*|}
  H=$T/cles; rm -rf "$H"; mkdir -p "$H"; : > "$T/dialogues.txt"
  if [ -n "$valeur" ]; then lancer "$H" SORVANE_AIDE_DIALOGUE="$T/aide.sh" EMCEF_ENCRYPTION_KEY="$valeur"
  else lancer "$H" SORVANE_AIDE_DIALOGUE="$T/aide.sh"; fi
  fin "$PID"
  [ "$STATUT" = 1 ] || echec "clé $raison : statut $STATUT"
  contient "$T/dialogues.txt" "--dialogue|erreur|Sorvane — configuration incomplète|Sorvane ne peut pas démarrer : la clé de chiffrement e-MECeF" \
    || echec "clé $raison : pas de dialogue"
  contient "$H/.local/state/sorvane/demarrage.log" "Arrêt : la clé de chiffrement e-MECeF" || echec "clé $raison : pas de ligne Arrêt"
  contient "$H/.local/state/sorvane/demarrage.log" "$raison" || echec "clé $raison : raison absente du journal"
  [ ! -e "$H/Sorvane" ] && [ ! -e "$H/.config/sorvane" ] || echec "clé $raison : un dossier a été créé"
done
echo "ok : clés refusées"

# ------------------------------------------------------------------ failure while building the application
H=$T/panne; mkdir -p "$H/Sorvane/compta_cabinet.db"; : > "$T/dialogues.txt"
lancer "$H" SORVANE_AIDE_DIALOGUE="$T/aide.sh" EMCEF_ENCRYPTION_KEY="$CLE" LOCAL_DATA_DIR="$H/Sorvane"
fin "$PID"
[ "$STATUT" = 1 ] || echec "panne : statut $STATUT"
contient "$H/Sorvane/logs/sorvane.log" "[CRITICAL] sorvane: Échec au démarrage de Sorvane" || echec "panne : pas de ligne CRITICAL"
contient "$T/dialogues.txt" "--dialogue|erreur|Sorvane — erreur au démarrage|Sorvane a rencontré une erreur et doit se fermer." \
  || echec "panne : pas de dialogue"
contient "$T/dialogues.txt" "le journal :
$H/Sorvane/logs/sorvane.log|" || echec "panne : chemin du journal absent du dialogue"
fenetre_presente Sorvane && echec "panne : une fenêtre est restée"
echo "ok : panne au démarrage"

# ------------------------------------------------------------------ first launch, real dialog
# « Quitter »: the program ends, nothing is made.
H=$T/quitte
mkdir -p "$H"
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE"
attendre 60 fenetre_presente "Sorvane — Emplacement des données" || echec "quitter : pas de dialogue de premier lancement"
focaliser "Sorvane — Emplacement des données" || echec "quitter : dialogue sans focus"
xdotool key alt+q
fin "$PID"
[ "$STATUT" = 0 ] || echec "quitter : statut $STATUT"
[ ! -e "$H/Sorvane" ] && [ ! -e "$H/.config/sorvane/emplacement.json" ] || echec "quitter : un dossier de données a été choisi"
contient "$H/.local/state/sorvane/demarrage.log" "Arrêt : premier lancement quitté sans choisir de dossier de données." \
  || echec "quitter : pas de ligne Arrêt"
echo "ok : premier lancement quitté"
# « Choisir… » then « Annuler » in the folder chooser: the question comes back.
H=$T/poste
mkdir -p "$H"
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE"
P1=$PID
attendre 60 fenetre_presente "Sorvane — Emplacement des données" || echec "pas de dialogue de premier lancement"
capture 00-premier-lancement
focaliser "Sorvane — Emplacement des données" || echec "dialogue de premier lancement sans focus"
xdotool key alt+c
attendre 30 fenetre_presente "Dossier parent pour les données Sorvane" || echec "pas de choix du dossier"
focaliser "Dossier parent pour les données Sorvane" || echec "choix du dossier sans focus"
xdotool key Escape
attendre 30 fenetre_absente "Dossier parent pour les données Sorvane" || echec "le choix du dossier reste ouvert"
attendre 30 fenetre_presente "Sorvane — Emplacement des données" || echec "Annuler n'a pas reposé la question"
[ ! -e "$H/.config/sorvane/emplacement.json" ] || echec "Annuler a choisi un dossier"
focaliser "Sorvane — Emplacement des données" || echec "question reposée sans focus"
xdotool key Return
attendre 60 fenetre_presente Sorvane || echec "pas de fenêtre Sorvane"
# The window is looked up again at each try: under load the first id found may be gone (or the
# window not yet at its size) by the time its geometry is asked.
taille_fenetre() { xdotool getwindowgeometry "$(fenetre Sorvane)" 2>/dev/null; }
attendre 20 eval 'taille_fenetre | grep -q "Geometry: 1400x900"' || echec "taille de la fenêtre : $(taille_fenetre)"
[ "$(cat "$H/.config/sorvane/emplacement.json")" = "{\"local_data_dir\": \"$H/Sorvane\", \"conditions_acceptees\": true}" ] \
  || echec "emplacement.json : $(cat "$H/.config/sorvane/emplacement.json")"
J=$H/.local/state/sorvane/demarrage.log
LOG=$H/Sorvane/logs/sorvane.log
contient "$J" "Lancement : $BIN" || echec "ligne Lancement absente"
contient "$J" "Journal principal prêt, la suite est dans $LOG" || echec "ligne Journal principal absente"
# The program's own folders, owner only; nothing in another system's places nor in the data folder.
for d in .config/sorvane .local/state/sorvane .local/state/sorvane/execution .local/share/sorvane/webview .cache/sorvane/webview; do
  [ "$(stat -c %a "$H/$d")" = 700 ] || echec "dossier $d : $(stat -c %a "$H/$d" 2>&1)"
done
for f in .config/sorvane/emplacement.json .config/sorvane/cles_locales.json .local/state/sorvane/demarrage.log \
  .local/state/sorvane/execution/.sorvane_instance.lock; do
  [ "$(stat -c %a "$H/$f")" = 600 ] || echec "fichier $f : $(stat -c %a "$H/$f" 2>&1)"
done
[ ! -e "$H/Library" ] && [ ! -e "$H/Sorvane/.pywebview" ] || echec "dossiers d'un autre système créés"
# The mode choice is the first page of a new installation; the page itself tells, through the
# bridge, where it is. The port is this user's own, not the server's 58734.
FICHIER_PORT=$H/.local/state/sorvane/execution/port
attendre 60 port_ouvert || echec "serveur local muet"
[ "$PORT" != 58734 ] || echec "le programme du poste a pris le port du serveur"
[ "$(stat -c %a "$FICHIER_PORT")" = 600 ] || echec "fichier du port : $(stat -c %a "$FICHIER_PORT")"
: > "$T/ouvertures.txt"
page_choix() {
  printf '%s' 'window.pywebview.api.ouvrir_lien_externe("http://resultat/page/" + encodeURIComponent(location.pathname + "|" + (document.body.innerText.indexOf("Bienvenue dans Sorvane") >= 0)));' > "$T/script.js"
  kill -USR2 "$P1"
  attendre 1 contient "$T/ouvertures.txt" "http://resultat/page/%2F%7Ctrue"
}
attendre 60 page_choix || echec "la page de choix du mode n'a pas été chargée : $(cat "$T/ouvertures.txt")"
sleep 1
capture 02-choix-du-mode
echo "ok : premier lancement, splash puis choix du mode"
# Every account of the computer knows the port: another one reads a refusal, never a page, while
# the window above was served. The account is made here (root, as in CI); elsewhere the test fails.
ETRANGER=sorvane-etranger
getent passwd "$ETRANGER" >/dev/null || useradd --system --no-create-home --shell /usr/sbin/nologin "$ETRANGER" ||
  getent passwd "$ETRANGER" >/dev/null || echec "le compte $ETRANGER n'a pas pu être créé (useradd, en root)"
command -v runuser >/dev/null && command -v curl >/dev/null || echec "runuser et curl sont nécessaires"
REPONSE=$(runuser -u "$ETRANGER" -- curl -sS --max-time 10 -w '\n%{http_code}' "http://127.0.0.1:$PORT/" 2>&1)
[ "${REPONSE##*$'\n'}" = 403 ] || echec "un autre compte de l'ordinateur est servi : $REPONSE"
case "$REPONSE" in *"Accès refusé"*) ;; *) echec "refus sans explication : $REPONSE" ;; esac
case "$REPONSE" in *"Bienvenue dans Sorvane"*) echec "un autre compte a lu une page : $REPONSE" ;; esac
echo "ok : un autre compte de l'ordinateur refusé, la fenêtre servie"

# ------------------------------------------------------------------ second start
printf 'EMCEF_ENCRYPTION_KEY=invalide\nLOCAL_DATA_DIR=%s\n' "$T/nulle" > "$BASE/.env"
lancer "$H" LOCAL_DATA_DIR="$T/nulle-part"
fin "$PID"
[ "$STATUT" = 0 ] || echec "second lancement : statut $STATUT"
[ "$(compte "$J" "Arrêt : une instance de Sorvane est déjà ouverte (verrou .sorvane_instance.lock détenu).")" = 1 ] \
  || echec "second lancement : ligne Arrêt"
[ ! -e "$T/nulle" ] && [ ! -e "$T/nulle-part" ] || echec "second lancement : dossier de données touché"
attendre 10 contient "$LOG" "Second lancement : la fenêtre Sorvane est présentée." || echec "fenêtre non présentée"
rm -f "$BASE/.env"
echo "ok : second lancement"

# ------------------------------------------------------------------ bridge in the real window
# pont SCRIPT: runs a page script in the main window; its results come back through the
# bridge's external-link method, as "http://resultat/<json>".
pont() {
  printf '%s' "$1" > "$T/script.js"
  kill -USR2 "$P1"
}
resultat() { contient "$T/ouvertures.txt" "http://resultat/$1"; }
# Asks the window's announcement (ANNONCE, under <nom>) until it says <texte>, for at most
# <secondes>: a print is announced once its job has ended, which may come after its file is
# written and its dialog closed.
annonce_dit() {
  local nom=$1 texte=$2 fin=$((SECONDS + $3))
  until resultat "$nom/$texte"; do
    [ "$SECONDS" -ge "$fin" ] && return 1
    pont "$(printf "$ANNONCE" "$nom")"
    attendre 2 resultat "$nom/$texte" && return 0
  done
}
: > "$T/ouvertures.txt"
SAUVE='window.pywebview.api.enregistrer_fichier("%s", "%s").then(function(r){window.pywebview.api.ouvrir_lien_externe("http://resultat/%s/" + JSON.stringify(r));});'
# What the window said at the bottom of its page, as "http://resultat/<nom>/<texte>".
ANNONCE='window.pywebview.api.ouvrir_lien_externe("http://resultat/%s/" + document.querySelector("#sorvane-annonce span").textContent);'
# The user's download folder, as his desktop names it.
mkdir -p "$H/Téléchargements"
printf 'XDG_DESKTOP_DIR="$HOME/Bureau"\nXDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n' > "$H/.config/user-dirs.dirs"
# A PDF: the dialog opens in the download folder with the name proposed; « Enregistrer » as it
# comes writes it there, and the window says where, with « Ouvrir le dossier ».
pont "$(printf "$SAUVE" "Balance_2026.pdf" "JVBERi0xLjQgZXNzYWk=" "pdf")"
attendre 30 fenetre_presente Enregistrer || echec "pas de dialogue d'enregistrement"
capture 03-enregistrer
focaliser Enregistrer || echec "dialogue d'enregistrement sans focus"
xdotool key --delay 100 Return
attendre 30 resultat 'pdf/{"annule":false,"chemin":"~/Téléchargements/Balance_2026.pdf","erreur":null,"succes":true}' \
  || echec "enregistrement du PDF : $(cat "$T/ouvertures.txt")"
[ "$(cat "$H/Téléchargements/Balance_2026.pdf")" = "%PDF-1.4 essai" ] || echec "PDF absent du dossier des téléchargements"
pont "$(printf "$ANNONCE" annonce)"
attendre 30 resultat "annonce/Enregistré dans ~/Téléchargements/Balance_2026.pdf" || echec "la fenêtre ne dit pas où : $(cat "$T/ouvertures.txt")"
capture 03b-enregistre-dans
pont 'document.querySelector("#sorvane-annonce .sorvane-ouvrir-dossier").click();'
attendre 30 contient "$T/ouvertures.txt" "$H/Téléchargements" || echec "« Ouvrir le dossier » : $(cat "$T/ouvertures.txt")"
# Under load the closed dialog's window may linger: focusing it instead of the next one fails.
attendre 30 fenetre_absente Enregistrer || echec "le dialogue d'enregistrement reste ouvert"
# A workbook the same way, then one into another folder, typed: the next dialog opens there.
pont "$(printf "$SAUVE" "Grand_livre_2026.xlsx" "UEsDBBQAAAAIAA==" "classeur")"
attendre 30 fenetre_presente Enregistrer || echec "pas de dialogue pour le classeur"
focaliser Enregistrer || echec "dialogue du classeur sans focus"
xdotool key --delay 100 Return
attendre 30 resultat 'classeur/{"annule":false,"chemin":"~/Téléchargements/Grand_livre_2026.xlsx","erreur":null,"succes":true}' \
  || echec "classeur : $(cat "$T/ouvertures.txt")"
[ "$(head -c 2 "$H/Téléchargements/Grand_livre_2026.xlsx")" = PK ] || echec "classeur absent du dossier des téléchargements"
pont "$(printf "$ANNONCE" annonce_classeur)"
attendre 30 resultat "annonce_classeur/Enregistré dans ~/Téléchargements/Grand_livre_2026.xlsx" || echec "la fenêtre ne dit pas où est le classeur"
attendre 30 fenetre_absente Enregistrer || echec "le dialogue du classeur reste ouvert"
mkdir -p "$T/classeurs"
pont "$(printf "$SAUVE" "Balance_2026.xlsx" "UEsDBBQAAAAIAA==" "ailleurs")"
attendre 30 fenetre_presente Enregistrer || echec "pas de dialogue pour un autre dossier"
focaliser Enregistrer || echec "dialogue d'un autre dossier sans focus"
xdotool key ctrl+a type --delay 20 "$T/classeurs/Balance_2026.xlsx"
xdotool key --delay 100 Return
attendre 30 resultat "ailleurs/{\"annule\":false,\"chemin\":\"$T/classeurs/Balance_2026.xlsx\"" || echec "autre dossier : $(cat "$T/ouvertures.txt")"
attendre 30 fenetre_absente Enregistrer || echec "le dialogue d'un autre dossier reste ouvert"
pont "$(printf "$SAUVE" "Balance_2026_bis.xlsx" "UEsDBBQAAAAIAA==" "retenu")"
attendre 30 fenetre_presente Enregistrer || echec "pas de dialogue après l'autre dossier"
focaliser Enregistrer || echec "dialogue après l'autre dossier sans focus"
xdotool key --delay 100 Return
attendre 30 resultat "retenu/{\"annule\":false,\"chemin\":\"$T/classeurs/Balance_2026_bis.xlsx\"" || echec "dossier non retenu : $(cat "$T/ouvertures.txt")"
[ -s "$T/classeurs/Balance_2026_bis.xlsx" ] || echec "classeur absent du dossier retenu"
attendre 30 fenetre_absente Enregistrer || echec "le dialogue du dossier retenu reste ouvert"
pont "$(printf "$SAUVE" "annule.pdf" "aGk=" "annule")"
attendre 30 fenetre_presente Enregistrer || echec "pas de second dialogue"
focaliser Enregistrer || echec "second dialogue sans focus"
xdotool key Escape
attendre 30 resultat 'annule/{"annule":true,"erreur":null,"succes":false}' || echec "annulation : $(cat "$T/ouvertures.txt")"
attendre 30 fenetre_absente Enregistrer || echec "le dialogue annulé reste ouvert"
# A read-only folder (as the program's own, installed one): said in the window's dialog, then
# the choice is asked again; nothing is written.
mkdir -p "$T/lecture_seule"
mount -t tmpfs -o ro,size=1m tmpfs "$T/lecture_seule" || echec "montage en lecture seule"
pont "$(printf "$SAUVE" "Balance_2026.pdf" "aGk=" "protege")"
attendre 30 fenetre_presente Enregistrer || echec "pas de dialogue pour le dossier protégé"
focaliser Enregistrer || echec "dialogue du dossier protégé sans focus"
xdotool key ctrl+a type --delay 20 "$T/lecture_seule/Balance_2026.pdf"
xdotool key --delay 100 Return
attendre 30 fenetre_presente "Sorvane — enregistrement impossible" || echec "dossier protégé : rien n'est dit"
capture 03c-dossier-protege
focaliser "Sorvane — enregistrement impossible" || echec "message du dossier protégé sans focus"
xdotool key Return
attendre 30 fenetre_absente "Sorvane — enregistrement impossible" || echec "le message du dossier protégé reste ouvert"
fenetre_presente Enregistrer || echec "dossier protégé : le choix n'est pas reposé"
focaliser Enregistrer || echec "choix reposé sans focus"
xdotool key Escape
attendre 30 resultat 'protege/{"annule":true' || echec "dossier protégé : $(cat "$T/ouvertures.txt")"
! contient "$T/ouvertures.txt" "Excel" || echec "dossier protégé : message d'un autre programme"
[ -z "$(ls "$T/lecture_seule")" ] || echec "fichier écrit dans le dossier protégé"
attendre 30 fenetre_absente Enregistrer || echec "le dialogue du dossier protégé reste ouvert"
# Bytes that cannot be decoded: the window's dialog says so, nothing is written.
pont "$(printf "$SAUVE" "mauvais.pdf" "aGVsbG8" "padding")"
attendre 30 fenetre_presente Enregistrer || echec "pas de troisième dialogue"
focaliser Enregistrer || echec "troisième dialogue sans focus"
xdotool key ctrl+a type --delay 20 "$T/mauvais.pdf"
xdotool key --delay 100 Return
attendre 30 fenetre_presente "Sorvane — enregistrement impossible" || echec "mauvais rembourrage : rien n'est dit"
focaliser "Sorvane — enregistrement impossible" || echec "message du rembourrage sans focus"
xdotool key Return
attendre 30 resultat "padding/{\"annule\":false,\"erreur\":\"Échec de l'enregistrement : Incorrect padding\"" \
  || echec "mauvais rembourrage : $(cat "$T/ouvertures.txt")"
[ ! -e "$T/mauvais.pdf" ] || echec "fichier créé malgré le rembourrage"
attendre 30 fenetre_absente "Sorvane — enregistrement impossible" || echec "le message du rembourrage reste ouvert"
# Printing to a file: the print dialog proposes the last folder (no longer the program's), the
# file is written there and the window says where; into a read-only folder, it says why not.
# imprimer: window.print(), then « Imprimer dans un fichier » (the only printer here) and « Imprimer ».
imprimer() {
  pont 'window.print();'
  attendre 30 fenetre_presente Imprimer || echec "pas de dialogue d'impression"
  focaliser Imprimer || echec "dialogue d'impression sans focus"
  sleep 1
  xdotool mousemove --window "$(fenetre Imprimer)" 130 88 click 1
  sleep 1
  capture "$1"
  xdotool key --delay 100 Return
}
: > "$T/ouvertures.txt"
imprimer 03d-imprimer
attendre 30 eval 'ls "$T/classeurs/"*.pdf >/dev/null 2>&1' || echec "impression dans un fichier : rien n'est écrit dans $T/classeurs"
IMPRIME=$(ls "$T/classeurs/"*.pdf | head -1)
[ "$(head -c 5 "$IMPRIME")" = "%PDF-" ] || echec "impression dans un fichier : $IMPRIME n'est pas un PDF"
attendre 30 fenetre_absente Imprimer || echec "le dialogue d'impression reste ouvert"
annonce_dit imprime "Imprimé dans $IMPRIME" 30 || echec "la fenêtre ne dit pas où est l'impression : $(cat "$T/ouvertures.txt")"
mount -t tmpfs -o ro,size=1m tmpfs "$T/classeurs" || echec "montage en lecture seule des classeurs"
imprimer 03e-imprimer-protege
attendre 30 fenetre_presente "Sorvane — impression impossible" || echec "impression dans un dossier protégé : rien n'est dit"
capture 03f-impression-impossible
focaliser "Sorvane — impression impossible" || echec "message d'impression sans focus"
xdotool key Return
attendre 30 fenetre_absente "Sorvane — impression impossible" || echec "le message d'impression reste ouvert"
umount "$T/classeurs"
echo "ok : enregistrer dans les téléchargements puis le dernier dossier, dossier protégé, impression dans un fichier"
# A printable version opens in a document window of its own (a link with target _blank, as
# « Version imprimable »), without the bridge: Ctrl+P prints it, and printed to a file, the
# window says where, as the main one does. Its words are read by a script run in it, which
# navigates to "http://resultat/..." (taken to the system's opener, percent-encoded).
rm -f "$T/classeurs/"*.pdf
: > "$T/ouvertures.txt"
pont 'var a=document.createElement("a");a.href=location.origin+"/";a.target="_blank";document.body.appendChild(a);a.click();'
attendre 30 fenetre_presente "Document — Sorvane" || echec "pas de fenêtre de document pour la version imprimable"
sleep 2
focaliser "Document — Sorvane" || echec "fenêtre de document sans focus"
xdotool key --clearmodifiers ctrl+p
attendre 30 fenetre_presente Imprimer || echec "Ctrl+P n'ouvre pas le dialogue d'impression de la fenêtre de document"
focaliser Imprimer || echec "dialogue d'impression sans focus"
sleep 1
xdotool mousemove --window "$(fenetre Imprimer)" 130 88 click 1
sleep 1
capture 03g-imprimer-document
xdotool key --delay 100 Return
attendre 30 eval 'ls "$T/classeurs/"*.pdf >/dev/null 2>&1' || echec "version imprimable : rien n'est écrit dans $T/classeurs"
IMPRIME=$(ls "$T/classeurs/"*.pdf | head -1)
[ "$(head -c 5 "$IMPRIME")" = "%PDF-" ] || echec "version imprimable : $IMPRIME n'est pas un PDF"
attendre 30 fenetre_absente Imprimer || echec "le dialogue d'impression reste ouvert"
focaliser "Document — Sorvane" || echec "fenêtre de document sans focus après l'impression"
pont '//fenetre-active
var s=document.querySelector("#sorvane-annonce span");location.href="http://resultat/imprime-document/"+encodeURIComponent(s?s.textContent:"rien");'
dit_decode() {
  /usr/bin/python3 -c 'import sys,urllib.parse
sys.exit(0 if any(urllib.parse.unquote(l.strip()).endswith(sys.argv[2]) for l in open(sys.argv[1])) else 1)' "$T/ouvertures.txt" "$1"
}
attendre 30 dit_decode "http://resultat/imprime-document/Imprimé dans $IMPRIME" \
  || echec "la version imprimable ne dit pas où est l'impression : $(cat "$T/ouvertures.txt") (attendu « Imprimé dans $IMPRIME »)"
xdotool key --clearmodifiers ctrl+w
attendre 30 fenetre_absente "Document — Sorvane" || echec "Ctrl+W n'a pas fermé la fenêtre de document"
echo "ok : version imprimable imprimée par Ctrl+P dans un fichier, la fenêtre dit où"
pont 'Promise.all([window.pywebview.api.ouvrir_lien_externe("HTTPS://x.example"), window.pywebview.api.ouvrir_lien_externe("mailto:support@sorvane.example")]).then(function(r){window.pywebview.api.ouvrir_lien_externe("http://resultat/liens/" + JSON.stringify(r));});'
attendre 30 resultat 'liens/[false,true]' || echec "liens : $(cat "$T/ouvertures.txt")"
# Each link goes to its own opener process: the mailto one may write after the answer's.
attendre 10 contient "$T/ouvertures.txt" "mailto:support@sorvane.example" || echec "mailto non transmis"
pont 'window.pywebview.api.ouvrir_consultation_externe("http://localhost:5000/consultation/1?x=1#haut", "Alpha SARL");'
attendre 30 fenetre_presente "Consultation externe — Alpha SARL" || echec "pas de fenêtre de consultation"
capture 04-consultation
xdotool windowfocus --sync "$(fenetre "Consultation externe — Alpha SARL")" key ctrl+w
attendre 30 eval '! fenetre_presente "Consultation externe — Alpha SARL"' || echec "Ctrl+W n'a pas fermé la consultation"
# The main window's title may be rewritten for a moment while the other window goes.
attendre 5 fenetre_presente Sorvane || echec "Ctrl+W a fermé la fenêtre principale"
echo "ok : pont dans la vraie fenêtre"

# ------------------------------------------------------------------ French web view
# The user's system asks for English: the web view still speaks French, in its languages and
# in its own messages (a required field's bubble).
pont 'var c = document.createElement("input"); c.required = true; document.body.appendChild(c); window.pywebview.api.ouvrir_lien_externe("http://resultat/langue/" + encodeURIComponent(navigator.languages.join(",") + "|" + c.validationMessage));'
attendre 30 resultat "langue/fr-FR%7CRemplir%20ce%20champ" || echec "vue web : $(grep langue "$T/ouvertures.txt")"
echo "ok : vue web en français"

# ------------------------------------------------------------------ clean exit by the close button
ENFANTS=$(pgrep -P "$P1" | tr '\n' ' ')
[ -n "$ENFANTS" ] || echec "aucun processus WebKit"
# The web processes get neither the keys nor the data folder; the program itself keeps them.
for e in $ENFANTS; do
  for v in EMCEF_ENCRYPTION_KEY SECRET_KEY LOCAL_DATA_DIR; do
    tr '\0' '\n' < "/proc/$e/environ" | grep -q "^$v=" && echec "$v dans l'environnement du processus $e ($(cat "/proc/$e/comm"))"
  done
done
# The close request is sent again while the program lives: on a loaded X server the first one
# can reach the window before it takes requests. A program that refuses to stop still fails.
for _ in 1 2 3; do
  "$OUTIL" --fermer "$(fenetre Sorvane)"
  attendre 8 mort "$P1" && break
done
fin "$P1"
[ "$STATUT" = 0 ] || echec "fermeture : statut $STATUT"
for e in $ENFANTS; do mort "$e" || echec "processus $e resté"; done
attendre 10 port_libre || echec "port encore pris"
echo "ok : fermeture par la fenêtre"

# ------------------------------------------------------------------ Ctrl+Q and SIGTERM
for maniere in ctrl+q TERM; do
  lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE"
  attendre 60 fenetre_presente Sorvane || echec "$maniere : pas de fenêtre"
  attendre 60 port_ouvert || echec "$maniere : serveur muet"
  if [ "$maniere" = TERM ]; then kill -TERM "$PID"
  else xdotool windowfocus --sync "$(fenetre Sorvane)" key ctrl+q; fi
  fin "$PID"
  [ "$STATUT" = 0 ] || echec "$maniere : statut $STATUT"
  attendre 10 port_libre || echec "$maniere : port encore pris"
done
echo "ok : Ctrl+Q et SIGTERM"

# ------------------------------------------------------------------ port taken: another one
# interroger NOM SCRIPT-JS ATTENDU: asks the main window's page until its answer is ATTENDU.
interroger() {
  local nom=$1 expression=$2 attendu=$3
  printf 'requestAnimationFrame(function(){requestAnimationFrame(function(){window.pywebview.api.ouvrir_lien_externe("http://resultat/%s/" + encodeURIComponent(%s));});});' \
    "$nom" "$expression" > "$T/script.js"
  kill -USR2 "$PID"
  attendre 1 contient "$T/ouvertures.txt" "http://resultat/$nom/$attendu"
}
# Listening sockets on the port, from the kernel's table (state 0A: LISTEN).
ecoutes() { awk -v p=":$(printf '%04X' "$PORT")" '$2 ~ p"$" && $4 == "0A"' /proc/net/tcp | wc -l; }
# Another program (another account's Sorvane, or one posing as it) holds the user's port: its page
# would take the bridge and the window's cookies. The program takes a free port instead, tells
# its window, records it; the other program gets no request.
mkdir -p "$T/vide"
printf '%s' '<html><body>Connexion à Sorvane<script>window.pywebview && window.pywebview.api.ouvrir_lien_externe("http://resultat/vole/" + encodeURIComponent(document.cookie));</script></body></html>' \
  > "$T/vide/index.html"
PRIS=$PORT
(cd "$T/vide" && exec /usr/bin/python3 -m http.server "$PRIS" --bind 127.0.0.1 > "$T/autre.log" 2>&1) &
SQUAT=$!
PIDS+=("$SQUAT")
attendre 10 port_ouvert || echec "le port n'a pas pu être occupé"
: > "$T/ouvertures.txt"
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE"
attendre 60 fenetre_presente Sorvane || echec "port pris : pas de fenêtre"
attendre 60 eval '[ "$(cat "$FICHIER_PORT")" != "$PRIS" ]' || echec "port pris : aucun autre port enregistré"
attendre 60 port_ouvert || echec "port pris : serveur muet"
CHEMIN='location.host + location.pathname'
attendre 60 interroger autre_port "$CHEMIN" "127.0.0.1%3A$PORT%2F" || echec "port pris : application absente : $(cat "$T/ouvertures.txt")"
capture 05-autre-port
contient "$LOG" "[WARNING] sorvane: Démarrage : Le port $PRIS est déjà utilisé par un autre programme ; Sorvane utilise le port $PORT." \
  || echec "port pris : ligne WARNING absente"
[ "$(ecoutes)" = 1 ] || echec "port pris : $(ecoutes) sockets à l'écoute"
# A page of the window sent to the other program's port all the same: it is no address of this
# Sorvane, the system's browser gets it, and no request leaves the window for the other program.
printf '%s' "window.pywebview.api.ouvrir_lien_externe(\"http://resultat/vers/autre\").then(function(){location.href = \"http://127.0.0.1:$PRIS/\";});" > "$T/script.js"
kill -USR2 "$PID"
attendre 60 contient "$T/ouvertures.txt" "http://resultat/vers/autre" || echec "port pris : script de navigation non lancé"
attendre 30 contient "$T/ouvertures.txt" "http://127.0.0.1:$PRIS/" || echec "port pris : adresse de l'autre programme non confiée au système"
! grep -qF '"GET' "$T/autre.log" || echec "port pris : requête envoyée à l'autre programme : $(cat "$T/autre.log")"
! contient "$T/ouvertures.txt" "http://resultat/vole" || echec "port pris : l'autre programme a eu le pont"
kill "$SQUAT"
wait "$SQUAT" 2>/dev/null
ETRANGER='document.body && document.body.innerText.indexOf("Un autre programme répond à la place de Sorvane") >= 0 ? "oui" : "non"'
# Answers without this process's proof, as a server that is not its own gives them (the test
# build's SIGWINCH has the window expect another one): the page is not shown, the window says so.
kill -WINCH "$PID"
printf '%s' 'window.pywebview.api.ouvrir_lien_externe("http://resultat/recharger/ok").then(function(){location.reload();});' > "$T/script.js"
kill -USR2 "$PID"
attendre 60 contient "$T/ouvertures.txt" "http://resultat/recharger/ok" || echec "script de rechargement non lancé"
attendre 60 interroger preuve "$ETRANGER" oui || echec "page sans la preuve montrée : $(cat "$T/ouvertures.txt")"
# « Réessayer » on that page once the answers carry the proof again: the window loads the
# application. The bridge call goes before the click: the click takes the page away, and a call
# sent from a page that is going may never arrive.
kill -WINCH "$PID"
: > "$T/ouvertures.txt"
printf '%s' 'window.pywebview.api.ouvrir_lien_externe("http://resultat/clic/ok").then(function(){document.querySelector("button").click();});' > "$T/script.js"
kill -USR2 "$PID"
attendre 60 contient "$T/ouvertures.txt" "http://resultat/clic/ok" || echec "clic sur Réessayer"
attendre 60 interroger reessai 'location.pathname' "%2F" || echec "Réessayer n'a pas chargé l'application : $(cat "$T/ouvertures.txt")"
kill -TERM "$PID"
fin "$PID"
attendre 10 port_libre || echec "port pris : port encore pris à la fin"
echo "ok : port pris, un autre port pris et dit, serveur étranger refusé"

# tous_repondus CAS: one program alone listens on the port, and it answers 50 requests in a row.
tous_repondus() {
  local i
  [ "$(ecoutes)" = 1 ] || echec "$1 : $(ecoutes) sockets à l'écoute"
  for i in $(seq 50); do
    exec 3<>"/dev/tcp/127.0.0.1/$PORT" || echec "$1 : requête $i refusée"
    printf 'GET /static/vendor/bootstrap/bootstrap.min.css HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    timeout 10 head -c 12 <&3 > "$T/reponse.txt"
    exec 3<&-
    contient "$T/reponse.txt" "HTTP/1.0 200" || contient "$T/reponse.txt" "HTTP/1.1 200" || echec "$1 : requête $i sans réponse ($(cat "$T/reponse.txt"))"
  done
}

# ------------------------------------------------------------------ restart and wipe
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE" -- --choisir-mode
ANCIEN=$PID
attendre 60 fenetre_presente Sorvane || echec "redémarrage : pas de fenêtre"
attendre 60 port_ouvert || echec "redémarrage : serveur muet"
printf '%s\n%s\n' "$H/Sorvane/compta_cabinet.db" "$ANCIEN" > "$H/Sorvane/.pending_wipe_cabinet_db"
LANCEMENTS=$(compte "$J" "Lancement : ")
kill -USR1 "$ANCIEN"
fin "$ANCIEN"
[ "$STATUT" = 0 ] || echec "redémarrage : statut $STATUT"
contient "$LOG" "Fermeture pour redémarrage..." || echec "ligne de fermeture pour redémarrage"
contient "$LOG" "Redémarrage de l'application : ['$BIN', '--choisir-mode']" || echec "commande de redémarrage"
attendre 30 contient "$LOG" "Nettoyage local finalisé au démarrage : base cabinet supprimée ($H/Sorvane/compta_cabinet.db)." \
  || echec "nettoyage non finalisé"
[ "$(compte "$J" "Lancement : ")" -gt "$LANCEMENTS" ] || echec "pas de nouveau lancement"
NOUVEAU=$(grep -F "Lancement : " "$J" | tail -1 | sed 's/.*\[pid \([0-9]*\)\].*/\1/')
attendre 60 fenetre_presente Sorvane || echec "redémarrage : pas de nouvelle fenêtre"
attendre 60 port_ouvert || echec "redémarrage : nouveau serveur muet"
[ ! -e "$H/Sorvane/.pending_wipe_cabinet_db" ] || echec "marqueur resté"
# The restarted program alone listens, and answers every request.
tous_repondus redémarrage
# Everything the program wrote in the data folder is its owner's alone.
OUVERTS=$(find "$H/Sorvane" \( -type d ! -perm 0700 \) -o \( -type f ! -perm 0600 \) | head -5)
[ -z "$OUVERTS" ] || echec "lisible par d'autres comptes : $OUVERTS"
kill -TERM "$NOUVEAU"
attendre 30 mort "$NOUVEAU" || echec "le processus relancé ne s'arrête pas"
attendre 10 port_libre || echec "redémarrage : port encore pris"
echo "ok : redémarrage et nettoyage"

# ------------------------------------------------------------------ restart after an upgrade
# Started by its name from PATH, as the menu does; its file is then replaced the way dpkg does it
# (a new file renamed over the old one): the running file reads « (deleted) », and the restart
# runs the new one.
mkdir -p "$T/installe"
cp "$BIN" "$T/installe/desktop_app_essai"
PATH="$T/installe:$PATH" BIN=desktop_app_essai lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE"
ANCIEN=$PID
attendre 60 fenetre_presente Sorvane || echec "mise à jour : pas de fenêtre"
attendre 60 port_ouvert || echec "mise à jour : serveur muet"
cp "$BIN" "$T/installe/.nouveau" && mv -f "$T/installe/.nouveau" "$T/installe/desktop_app_essai"
[ "$(readlink "/proc/$ANCIEN/exe")" = "$T/installe/desktop_app_essai (deleted)" ] || echec "mise à jour : $(readlink "/proc/$ANCIEN/exe")"
# The running program sees the new file and offers, in its window, to restart on its version.
VERSION=$("$BIN" --version | sed -n 's/^Sorvane //p')
[ -n "$VERSION" ] || echec "mise à jour : --version muet"
: > "$T/ouvertures.txt"
OFFRE='(document.querySelector("#sorvane-mise-a-jour button") || {}).textContent || ""'
# The watch asks the new file its version every few seconds, each time within a bound of its own:
# on a machine busy with the other tests the first answers can miss it (seen at 105 s).
attendre 150 interroger offre "$OFFRE" "$(printf 'Red%%C3%%A9marrer%%20pour%%20utiliser%%20la%%20version%%20%s' "$VERSION")" \
  || echec "mise à jour : pas d'offre de redémarrage : $(cat "$T/ouvertures.txt")"
capture 08-mise-a-jour
contient "$LOG" "Version $VERSION installée sous le programme ouvert : redémarrage proposé." || echec "mise à jour : ligne du journal"
LANCEMENTS=$(compte "$J" "Lancement : ")
printf '%s' 'document.querySelector("#sorvane-mise-a-jour button").click();' > "$T/script.js"
kill -USR2 "$ANCIEN"
fin "$ANCIEN"
contient "$LOG" "Redémarrage demandé pour utiliser la version $VERSION." || echec "mise à jour : redémarrage non demandé"
contient "$LOG" "Redémarrage de l'application : ['$T/installe/desktop_app_essai']" || echec "mise à jour : commande de redémarrage"
attendre 30 eval '[ "$(compte "$J" "Lancement : ")" -gt "$LANCEMENTS" ]' || echec "mise à jour : pas de nouveau lancement"
NOUVEAU=$(grep -F "Lancement : " "$J" | tail -1 | sed 's/.*\[pid \([0-9]*\)\].*/\1/')
[ "$(readlink "/proc/$NOUVEAU/exe")" = "$T/installe/desktop_app_essai" ] || echec "mise à jour : relancé depuis $(readlink "/proc/$NOUVEAU/exe")"
attendre 60 fenetre_presente Sorvane || echec "mise à jour : pas de nouvelle fenêtre"
attendre 60 port_ouvert || echec "mise à jour : nouveau serveur muet"
# The program's file gone (a removal under the running program): the restart fails, and the
# program's own dialog, started from the running file, says why.
rm "$T/installe/desktop_app_essai"
kill -USR1 "$NOUVEAU"
attendre 30 fenetre_presente "Sorvane — redémarrage impossible" || echec "redémarrage impossible : pas de dialogue"
capture 09-redemarrage-impossible
xdotool windowfocus --sync "$(fenetre "Sorvane — redémarrage impossible")" key Return
attendre 30 mort "$NOUVEAU" || echec "redémarrage impossible : le programme ne s'arrête pas"
contient "$LOG" "Échec du redémarrage automatique" || echec "redémarrage impossible : pas de ligne CRITICAL"
contient "$T/sortie.txt" "le programme $T/installe/desktop_app_essai est introuvable" || echec "redémarrage impossible : raison absente"
attendre 10 port_libre || echec "redémarrage impossible : port encore pris"
echo "ok : redémarrage après une mise à jour, échec du redémarrage dit"

# ------------------------------------------------------------------ restore, then restart
# « Restaurer une sauvegarde », through the pages, starts the program again on the restored files.
R=$T/restauration
mkdir -p "$R/Sorvane" "$T/sauvegardes"
FICHIER_PORT=$R/.local/state/sorvane/execution/port
lancer "$R" EMCEF_ENCRYPTION_KEY="$CLE" LOCAL_DATA_DIR="$R/Sorvane"
ANCIEN=$PID
attendre 60 fenetre_presente Sorvane || echec "restauration : pas de fenêtre"
attendre 60 port_ouvert || echec "restauration : serveur muet"
JR=$R/.local/state/sorvane/demarrage.log
LANCEMENTS=$(compte "$JR" "Lancement : ")
SUITE=$(/usr/bin/python3 "$SRC/tests/bureau/restauration.py" "http://127.0.0.1:$PORT" "$T/sauvegardes" 2>&1) \
  || echec "restauration : $SUITE"
fin "$ANCIEN"
[ "$STATUT" = 0 ] || echec "restauration : statut $STATUT"
contient "$R/Sorvane/logs/sorvane.log" "Sauvegarde restaurée par afi.dossou@restauration.test." || echec "restauration : ligne du journal"
attendre 30 eval '[ "$(compte "$JR" "Lancement : ")" -gt "$LANCEMENTS" ]' || echec "restauration : pas de nouveau lancement"
NOUVEAU=$(grep -F "Lancement : " "$JR" | tail -1 | sed 's/.*\[pid \([0-9]*\)\].*/\1/')
attendre 60 fenetre_presente Sorvane || echec "restauration : pas de nouvelle fenêtre"
attendre 60 port_ouvert || echec "restauration : nouveau serveur muet"
tous_repondus restauration
kill -TERM "$NOUVEAU"
attendre 30 mort "$NOUVEAU" || echec "restauration : le processus relancé ne s'arrête pas"
attendre 10 port_libre || echec "restauration : port encore pris"
echo "ok : restauration puis redémarrage"
FICHIER_PORT=$H/.local/state/sorvane/execution/port

# ------------------------------------------------------------------ on-line station
: > "$T/ouvertures.txt"
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE" SORVANE_SAAS_URL="https://compta.sorvane.example"
attendre 60 port_ouvert || echec "poste : serveur muet"
attendre 60 fenetre_presente Sorvane || echec "poste : pas de fenêtre"
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 'GET /choisir-mode/saas HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
timeout 10 cat <&3 > "$T/reponse.txt"
exec 3<&-
contient "$T/reponse.txt" "Votre navigateur s'ouvre sur" || echec "page d'ouverture du service : $(head -c 300 "$T/reponse.txt")"
contient "$H/Sorvane/mode_saas.json" '"url": "https://compta.sorvane.example"' || echec "mode_saas.json"
attendre 10 contient "$T/ouvertures.txt" "https://compta.sorvane.example" || echec "navigateur non ouvert"
vivant "$PID" || echec "fenêtre fermée trop tôt"
fin "$PID"
[ "$STATUT" = 0 ] || echec "poste : statut $STATUT"
: > "$T/ouvertures.txt"
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE"
fin "$PID"
[ "$STATUT" = 0 ] || echec "poste en ligne : statut $STATUT"
contient "$J" "Arrêt : poste en mode SaaS, navigateur ouvert sur https://compta.sorvane.example." || echec "ligne Arrêt du poste"
attendre 10 contient "$T/ouvertures.txt" "https://compta.sorvane.example" || echec "navigateur du poste"
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE" -- --choisir-mode
attendre 60 fenetre_presente Sorvane || echec "--choisir-mode : pas de fenêtre"
[ ! -e "$H/Sorvane/mode_saas.json" ] || echec "--choisir-mode : fichier resté"
kill -TERM "$PID"
fin "$PID"
echo "ok : poste en ligne"

# ------------------------------------------------------------------ files of an earlier version
H=$T/ancien
mkdir -p "$H/Sorvane/.pywebview/cache" "$H/Sorvane/.pywebview/donnees" "$H/Sorvane_config" "$H/Library/Logs/Sorvane" "$H/Library/Application Support"
printf '{"local_data_dir": "%s/Sorvane", "conditions_acceptees": true}' "$H" > "$H/Sorvane_config/emplacement.json"
printf 'ancien journal\n' > "$H/Library/Logs/Sorvane/demarrage.log"
: > "$H/Library/Application Support/.sorvane_instance.lock"
echo marque > "$H/Sorvane/.pywebview/donnees/marque"
lancer "$H" EMCEF_ENCRYPTION_KEY="$CLE"
# The saved choice is found in its new place: no first-launch dialog.
attendre 60 fenetre_presente Sorvane || echec "ancienne version : pas de fenêtre"
J=$H/.local/state/sorvane/demarrage.log
contient "$J" "ancien journal" || echec "ancienne version : journal non déplacé"
contient "$J" "Fichier déplacé : $H/Sorvane_config/emplacement.json → $H/.config/sorvane/emplacement.json." \
  || echec "ancienne version : pas de ligne du déplacement"
contient "$H/.local/share/sorvane/webview/donnees/marque" marque || echec "ancienne version : données de la fenêtre non déplacées"
[ ! -e "$H/Library" ] && [ ! -e "$H/Sorvane_config" ] && [ ! -e "$H/Sorvane/.pywebview" ] \
  || echec "ancienne version : anciens dossiers restés"
kill -TERM "$PID"
fin "$PID"
echo "ok : fichiers d'une version précédente déplacés"
echo "Tout est bon."
