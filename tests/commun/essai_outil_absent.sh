#!/bin/sh
# Under CI a check whose tool is missing fails and names the tool, instead of passing without it:
# one case of a test program run with CI set and a PATH where the tool cannot be found.
#   essai_outil_absent.sh <test program> <case> <tool>
set -u
binaire=$1 cas=$2 outil=$3
sortie=$(env -i CI=1 PATH=/nonexistent HOME=/tmp "$binaire" --gtest_filter="$cas" 2>&1)
code=$?
if [ "$code" -eq 0 ]; then
  printf 'ÉCHEC : %s a réussi sans %s\n%s\n' "$cas" "$outil" "$sortie"
  exit 1
fi
case "$sortie" in
  *"outil absent : $outil"*) echo "$cas échoue sans $outil et le nomme" ;;
  *) printf 'ÉCHEC : %s ne nomme pas %s\n%s\n' "$cas" "$outil" "$sortie"; exit 1 ;;
esac
