#!/usr/bin/env bash
# Builds and runs the libFuzzer target of the rich-text sanitiser (run by hand).
#   bench/fuzz_html_sur.sh [secondes]   (default 60; extra libFuzzer options after it)
# Needs clang and libclang-rt-14-dev (script/bootstrap installs them).
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
sortie="${SORVANE_FUZZ_DIR:-$racine/build-fuzz}"
duree="${1:-60}"
shift || true
mkdir -p "$sortie/corpus"
# A few seeds, so that the fuzzer starts from real markup.
printf '%s' '<p onclick="x">a<script>b</script><a href="javascript:alert(1)">l</a><!--c--></p>' > "$sortie/corpus/graine1"
printf '%s' '<table border="1"><tr><td style="position:fixed;background:url(x)">c</td></tr></table><img src="/static/a.png">' > "$sortie/corpus/graine2"
printf '%s' '<svg><a xlink:href="javascript:x">s</a><style>p{}</style></svg><math><mi><img src=x onerror=y>' > "$sortie/corpus/graine3"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$racine" "$racine/bench/fuzz_html_sur.cc" "$racine/app/socle/html_sur.cpp" -lgumbo -ldl -o "$sortie/fuzz_html_sur"
echo "Cible : $sortie/fuzz_html_sur"
exec "$sortie/fuzz_html_sur" -max_total_time="$duree" -max_len=4096 -artifact_prefix="$sortie/" "$@" "$sortie/corpus"
