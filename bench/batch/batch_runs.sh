#!/usr/bin/env bash
# The batch runner timed as whole processes, on files drawn here of G groups, K = 3, 15
# years, memory 0 (the groups of one file differ in their chains and survey noise):
#   1. 1000 groups, global fit with 20 starts and analytic bounds (the delta method, and the
#      default profile likelihood), on 2 threads;
#   2. the same 1000 groups as 1000 separate `calyndra csm` runs, one after the other;
#   3. 10,000 and 100,000 groups, staged fit: throughput and peak memory (flat in G).
# Usage: bench/batch/batch_runs.sh BUILD/apps/calyndra/calyndra [CORES, default 0,1]
set -euo pipefail
calyndra=$(realpath "$1")
cores=${2:-0,1}
for tool in taskset /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

draw() {  # groups file
  /usr/bin/python3 "$(dirname "$0")/draw_groups.py" "$1" "$2"
}

timed() {  # label command...
  local label=$1
  shift
  /usr/bin/time -f "%e s, peak %M KiB" -o "$work/time" "$@" >/dev/null
  printf '%-58s %s\n' "$label" "$(cat "$work/time")"
}

draw 1000 "$work/g1000.csv"
for bounds in delta profile; do
  timed "1000 groups, global 20 starts, $bounds bounds, 2 threads" \
    taskset -c "$cores" "$calyndra" csm "$work/g1000.csv" --by group --threads 2 --bounds "$bounds" \
    --csv "$work/tidy.csv" --summary "$work/summary.csv"
done

# The same groups as separate files and runs.
/usr/bin/python3 - "$work/g1000.csv" "$work/single" <<'PY'
import collections, os, sys
rows = collections.OrderedDict()
with open(sys.argv[1]) as f:
    next(f)
    for line in f:
        g, year, cat, share, n = line.rstrip("\n").split(",")
        rows.setdefault(g, collections.OrderedDict()).setdefault(year, [n, []])[1].append(share)
os.makedirs(sys.argv[2])
for g, years in rows.items():
    with open(os.path.join(sys.argv[2], g + ".csv"), "w") as out:
        out.write("year,a,b,c,surveys\n")
        for year, (n, shares) in years.items():
            out.write(",".join([year] + shares + [n]) + "\n")
PY
start=$(date +%s%N)
for file in "$work"/single/*.csv; do
  taskset -c "$cores" "$calyndra" csm "$file" --bounds delta --csv "$work/one.csv" >/dev/null 2>&1
done
end=$(date +%s%N)
printf '%-58s %s s\n' "1000 separate 'calyndra csm --bounds delta' runs, 2 cores" "$(awk "BEGIN { printf \"%.2f\", ($end - $start) / 1e9 }")"

for groups in 10000 100000; do
  draw "$groups" "$work/g$groups.csv"
  timed "$groups groups, staged fit, 2 threads" \
    taskset -c "$cores" "$calyndra" csm "$work/g$groups.csv" --by group --starts 1 --threads 2 \
    --csv "$work/tidy.csv" --summary "$work/summary.csv"
done
