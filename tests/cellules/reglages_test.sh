#!/usr/bin/env bash
# deploy/cellules/avec_reglages reads a cell's settings file as written: each value is the rest of
# its line, never split at a space nor expanded (a path or a password with spaces, quotes, $, #, =),
# and a line that is no setting stops the command, naming it.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
outil="$ici/../../deploy/cellules/avec_reglages"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
echec() { echo "ÉCHEC : $*" >&2; exit 1; }

cat > "$t/reglages" <<'FIN'
# a comment, then an empty line

SORVANE_BASEDIR=/srv/sorvane avec espace/racine
SORVANE_DB_URL=postgresql://sorvane:mot de  passe@127.0.0.1:5432/base
MAIL_PASSWORD= "guillemets" 'simples' $(id) `id` $HOME ${X} # pas un commentaire \n
SECRET_KEY=a=b=c
VIDE=
FIN
# name, expected value (printf %s: exactly the bytes after the first "=")
attendus=(
  "SORVANE_BASEDIR" "/srv/sorvane avec espace/racine"
  "SORVANE_DB_URL" "postgresql://sorvane:mot de  passe@127.0.0.1:5432/base"
  "MAIL_PASSWORD" ' "guillemets" '"'"'simples'"'"' $(id) `id` $HOME ${X} # pas un commentaire \n'
  "SECRET_KEY" "a=b=c"
  "VIDE" ""
)
for ((i = 0; i < ${#attendus[@]}; i += 2)); do
  nom=${attendus[i]}
  lu=$("$outil" "$t/reglages" bash -c 'printf "%s" "${!1-ABSENT}"' _ "$nom")
  [ "$lu" = "${attendus[i + 1]}" ] || echec "$nom lu « $lu », attendu « ${attendus[i + 1]} »"
done
# The settings reach the command, whose own arguments pass unchanged.
[ "$("$outil" "$t/reglages" printf '%s|' "un deux" trois)" = "un deux|trois|" ] || echec "arguments de la commande"
# A file without its last newline still gives its last line.
printf 'A=1\nB=deux mots' > "$t/sans_fin"
[ "$("$outil" "$t/sans_fin" bash -c 'printf "%s" "$B"')" = "deux mots" ] || echec "dernière ligne sans fin de ligne"

for mauvais in "pas de signe égal" "1NOM=valeur" "NOM-TIRET=valeur" " NOM=espace devant"; do
  printf 'A=1\n%s\n' "$mauvais" > "$t/mauvais"
  if sortie=$("$outil" "$t/mauvais" true 2>&1); then echec "ligne acceptée : $mauvais"; fi
  [[ $sortie == *"ligne 2 : réglage illisible"* ]] || echec "message pour « $mauvais » : $sortie"
done
echo "avec_reglages : tout est passé"
