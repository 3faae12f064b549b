#!/usr/bin/env bash
# The instructions PostgreSQL runs for one on-line save, counted by callgrind: a count that neither
# the machine's load nor its clock moves, where the CPU time of bench/saisie.sh varies by a third
# from one run to the next on a shared machine. The database is the one the entry bench's server
# prepares (10 cabinets, one société each), after three seconds of its entry API under 64 clients
# (wrk) and an ANALYZE; then, the server and the cluster stopped, a single-user backend under
# valgrind runs each case as the program sends it, statements prepared, one transaction per call
# with the tenant's settings:
#   - the program's save function (ecritures_enregistrer) for a group of 1, 4 and 16 entries of
#     two lines each;
#   - the part of the 1-entry figure that is not the function's: the same transaction building the
#     same arguments (the bench builds its arrays in its statement, where the program binds them
#     made) and passing them to num_nulls, which saves nothing;
#   - the floors: the raw transaction of an entry (bench/charge_en_ligne_plancher.sql: the entry
#     and its lines written straight, their history, numbers and sums made by the database's
#     triggers), then the same rows into the same columns bare (a key each, no other index,
#     trigger, reference or row security).
# Each case runs 20 then 120 calls in two backends; the difference over 100 calls leaves out the
# backend's start and the first calls' planning. Prints thousands of instructions per call and per
# entry.
# Run by hand: bench/saisie_callgrind.sh [build folder]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
command -v valgrind >/dev/null || { echo "saisie_callgrind : valgrind est introuvable (paquet valgrind)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "saisie_callgrind : wrk est introuvable (paquet wrk)" >&2; exit 1; }
ninja -C "$build" bench_app_saisie >/dev/null
BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)
travail="$dossier_pg/callgrind"
trap 'exec 3>&- 2>/dev/null; kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; "$racine/script/pg_temporaire" stop "$dossier_pg"' EXIT
en_tant_que() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
cd "$racine"

url=$(script/pg_temporaire start "$dossier_pg" --fsync)
mkdir -p "$travail"
[ "$(id -u)" -eq 0 ] && chown postgres "$travail"
mkfifo "$travail/entree"
SORVANE_TEST_PG_URL=$url "$build/bench_app_saisie" serveur "$travail/serveur.txt" 10 --en-ligne <"$travail/entree" \
  >"$travail/serveur_sortie.txt" 2>&1 &
serveur=$!
exec 3>"$travail/entree"
for _ in $(seq 600); do [ -s "$travail/serveur.txt.rejoindre" ] && break; sleep 0.1; done
port=$(head -1 "$travail/serveur.txt")
cp bench/saisie_post.lua "$travail/post.lua"
wrk -t8 -c64 -d3s -s "$travail/post.lua" "http://127.0.0.1:$port/api/saisie/valider" -- "$travail/serveur.txt" >"$travail/wrk.txt"
base_url=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["SORVANE_DB_URL"])' "$travail/serveur.txt.rejoindre")
psql "$base_url" -qAt -v ON_ERROR_STOP=1 -f bench/charge_en_ligne_plancher_preparer.sql
psql "$base_url" -qc "ANALYZE"
# The cluster stops under the server, which would drop its database on leaving.
en_tant_que "$BIN/pg_ctl" -D "$dossier_pg/data" -m fast stop >/dev/null
kill -9 "$serveur"
exec 3>&-
wait 2>/dev/null || true
base=${base_url##*/}

# The statements of each case, one per line as the single-user backend reads them: the PREPAREs,
# then <n> transactions over the sociétés in turn.
/usr/bin/python3 - "$travail" "$racine/bench/charge_en_ligne_plancher.sql" <<'PY'
import re, sys
travail, plancher = sys.argv[1], sys.argv[2]
reglages = ("PREPARE regl(int) AS SELECT set_config('role', 'sorvane_app', true), set_config('search_path', 'partage', true), "
            "set_config('sorvane.cabinet_id', (SELECT cabinet_id::text FROM public.banc_plancher WHERE i = $1), true), "
            "set_config('sorvane.societe_id', (SELECT societe_id::text FROM public.banc_plancher WHERE i = $1), true), "
            "set_config('sorvane.auteur', '', true)")

def appel(g, fonction="partage.ecritures_enregistrer"):
    """The save function's call for g entries of two lines (601 debit, 401 credit, 1 250,50 each),
    the sums as the program computes them: two accounts' day and month, one journal's day. With another
    `fonction` (num_nulls, which only counts them), the same arguments built and nothing saved."""
    vide = lambda t: "'{}'::%s[]" % t
    nuls = lambda t, n: "array_fill(NULL::%s, ARRAY[%d])" % (t, n)
    tous = lambda v, t, n: "array_fill(%s::%s, ARRAY[%d])" % (v, t, n)
    # The entries' and the lines' columns apart, then their other columns in one array of rows each.
    e = ["k.ids", tous("p.societe_id", "bigint", g), tous("'2024-06-15'", "date", g), nuls("bigint", g),
         "ARRAY(SELECT ROW(p.exercice_id, p.journal_id, 'F-1', 'Achat', NULL, NULL, 125050, NULL, NULL, NULL, now(), now(), "
         "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)::partage.ecritures_enregistrer_ecritures "
         "FROM generate_series(1, %d))" % g]
    par_ligne = lambda a, b, t: "ARRAY(SELECT CASE WHEN s = 0 THEN %s ELSE %s END::%s FROM generate_series(1, %d) AS n, " \
                                "generate_series(0, 1) AS s ORDER BY n, s)" % (a, b, t, g)
    l = [tous("p.societe_id", "bigint", 2 * g), "ARRAY(SELECT x FROM unnest(k.ids) WITH ORDINALITY AS u(x, n), "
         "generate_series(0, 1) AS s ORDER BY n, s)", tous("'2024-06-15'", "date", 2 * g),
         "ARRAY(SELECT ROW(s, CASE WHEN s = 0 THEN p.compte_debit ELSE p.compte_credit END, 'Achat', "
         "CASE WHEN s = 0 THEN 'F-1' ELSE '' END, '', CASE WHEN s = 0 THEN 125050 ELSE 0 END, "
         "CASE WHEN s = 0 THEN 0 ELSE 125050 END, NULL, NULL, now())::partage.ecritures_enregistrer_ecriture_lignes "
         "FROM generate_series(1, %d) AS n, generate_series(0, 1) AS s ORDER BY n, s)" % g]
    d = [vide("bigint"), vide("bigint"), vide("bigint"), vide("int"), vide("timestamp")]
    j = [tous("p.societe_id", "bigint", 2), tous("p.exercice_id", "bigint", 2), tous("p.journal_id", "bigint", 2),
         "ARRAY[p.compte_debit, p.compte_credit]::bigint[]", tous("'2024-06-15'", "date", 2),
         "ARRAY[%d, 0]::bigint[]" % (125050 * g), "ARRAY[0, %d]::bigint[]" % (125050 * g), tous(str(g), "bigint", 2)]
    # The months of those days, summed as the program sums them.
    m = j[:4] + [tous("'2024-06-01'", "date", 2)] + j[5:]
    ej = ["ARRAY[p.societe_id]::bigint[]", "ARRAY[p.exercice_id]::bigint[]", "ARRAY[p.journal_id]::bigint[]",
          "ARRAY['2024-06-15']::date[]", "ARRAY[%d]::bigint[]" % g]
    s = [vide("bigint")] * 3 + [vide("date")] + [vide("bigint")] * 3
    # The creation rows' texts, as the program writes them (an entry of two lines).
    h = ["array_fill('%s'::text, ARRAY[%d])" % ('{"date_ecriture":"2024-06-15","journal_id":"1","numero_piece":"F-1",'
         '"libelle":"Achat","compte_debit_id":null,"compte_credit_id":null,"montant":"125050","lignes":['
         '{"ecriture_id":"1","compte_id":"1","libelle":"Achat","piece_1":"F-1","piece_2":"","debit":"125050",'
         '"credit":"0","echeance":null,"id":%s},{"ecriture_id":"1","compte_id":"2","libelle":"Achat","piece_1":"",'
         '"piece_2":"","debit":"0","credit":"125050","echeance":null,"id":%s}]}', g)]
    return ("PREPARE appel(int) AS SELECT " + fonction + "(" + ", ".join(e + l + d + j + m + ej + s + h) + ") FROM "
            "(SELECT array_agg(nextval('partage.ecritures_id_seq')) AS ids FROM generate_series(1, %d)) AS k, "
            "public.banc_plancher AS p WHERE p.i = $1" % g)

def brut(schema):
    """The floor's transaction, its statements prepared (the pipeline's marks left out)."""
    texte = open(plancher).read().replace("__SCHEMA__", schema)
    corps = texte[texte.index("\\startpipeline") + len("\\startpipeline"):texte.index("\\endpipeline")]
    instructions = [" ".join(i.split()) for i in corps.split(";") if i.strip() and i.strip() not in ("BEGIN", "COMMIT")]
    instructions = [i for i in instructions if not i.startswith("SELECT set_config('role'")]
    noms = ["b%d" % k for k in range(len(instructions))]
    prep = ["PREPARE %s(int) AS %s" % (n, re.sub(r":i\b", "$1", re.sub(r":schema\b", "'%s'" % schema, i)))
            for n, i in zip(noms, instructions)]
    return prep, ["EXECUTE %s({i})" % n for n in noms]

cas = {"fonction_1": ([appel(1)], ["EXECUTE appel({i})"]), "fonction_4": ([appel(4)], ["EXECUTE appel({i})"]),
       "fonction_16": ([appel(16)], ["EXECUTE appel({i})"]), "brut_partage": brut("partage"), "brut_nu": brut("banc_nu"),
       "arguments_1": ([appel(1, "num_nulls")], ["EXECUTE appel({i})"])}
for nom, (prep, corps) in cas.items():
    for n in (20, 120):
        lignes = [reglages] + prep
        for t in range(n):
            i = t % 10 + 1
            lignes += ["BEGIN", "EXECUTE regl(%d)" % i] + [c.format(i=i) for c in corps] + ["COMMIT"]
        with open("%s/%s.%d.sql" % (travail, nom, n), "w") as f:
            f.write("\n".join(lignes) + "\n")
PY
[ "$(id -u)" -eq 0 ] && chown postgres "$travail"/*.sql

# compter <cas> <n>: the instructions of a backend running <n> calls of that case.
compter() {
  en_tant_que valgrind --tool=callgrind --callgrind-out-file="$travail/$1.$2.out" \
    "$BIN/postgres" --single -D "$dossier_pg/data" -c fsync=on -c autovacuum=off "$base" \
    <"$travail/$1.$2.sql" >"$travail/$1.$2.log" 2>&1
  if grep -qE "ERROR|FATAL" "$travail/$1.$2.log"; then grep -m3 -E "ERROR|FATAL" "$travail/$1.$2.log" >&2; return 1; fi
  awk '/^totals:/ {print $2}' "$travail/$1.$2.out"
}
echo "Instructions de PostgreSQL par appel (callgrind, base du banc de saisie, $("$BIN/postgres" --version | awk '{print $3}')) :"
for cas in fonction_1 fonction_4 fonction_16 brut_partage brut_nu arguments_1; do
  a=$(compter "$cas" 20); b=$(compter "$cas" 120)
  ecritures=${cas#fonction_}; [ "$ecritures" = "$cas" ] && ecritures=1
  awk -v a="$a" -v b="$b" -v e="$ecritures" -v c="$cas" 'BEGIN {
    n = (b - a) / 100 / 1000
    if (c == "brut_partage") titre = "plancher : la transaction brute d'\''une écriture (déclencheurs de la base)"
    else if (c == "brut_nu") titre = "plancher : les mêmes colonnes nues"
    else if (c == "arguments_1") titre = "dont, à 1 écriture, la construction des arguments par la requête du banc (le programme les lie tout faits) et sa transaction"
    else titre = "la fonction d'\''enregistrement, " e " écriture(s) par appel"
    printf "  %s : %.0f k par appel, %.0f k par écriture\n", titre, n, n / e }'
done
