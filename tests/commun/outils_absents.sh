#!/bin/sh
# Stands for a test whose tools were not found when the build was configured: under CI (CI set)
# a failure that names them, elsewhere a skipped test (77) that says why.
echo "outils absents : $* (script/bootstrap les installe) : test non joué" >&2
[ -n "${CI:-}" ] && exit 1
exit 77
