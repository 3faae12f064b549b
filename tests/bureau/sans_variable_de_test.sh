#!/bin/sh
# The programs users run carry no variable meant for tests: no SORVANE_TEST_ name among their
# strings, so that no environment copied from a test changes what they do.
#   sans_variable_de_test.sh PROGRAMME...
statut=0
for programme in "$@"; do
  if [ ! -s "$programme" ]; then
    echo "ÉCHEC : programme absent : $programme" >&2
    exit 1
  fi
  trouvees=$(strings -a "$programme" | grep -o 'SORVANE_TEST_[A-Za-z0-9_]*' | sort -u)
  if [ -n "$trouvees" ]; then
    echo "ÉCHEC : $programme lit des variables de test : $trouvees" >&2
    statut=1
  fi
done
[ "$statut" = 0 ] && echo "ok : aucune variable SORVANE_TEST_ dans $*"
exit "$statut"
