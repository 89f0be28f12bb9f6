#!/usr/bin/env bash
# The README's recipe for a batch too large for one run: the file split into parts by
# --part, one process per part side by side (xargs -P), the parts' tables concatenated.
# The concatenation must equal one run's tables line for line once sorted (the summary's
# seconds aside, which no two runs share).
set -euo pipefail
calyndra=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for tool in xargs sort head tail sed cmp; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is missing"; exit 1; }
done

options=(--by region,age --starts 5 --ahead 3)
"$calyndra" csm "$data" "${options[@]}" --csv whole.csv --summary whole-summary.csv >/dev/null

# The recipe, as the README has it.
seq 1 3 | xargs -P 3 -I{} "$calyndra" csm "$data" "${options[@]}" --threads 1 --part {}/3 \
  --csv part{}.csv --summary part{}-summary.csv >/dev/null
{ head -n 1 part1.csv; tail -q -n +2 part1.csv part2.csv part3.csv; } >parts.csv
{ head -n 1 part1-summary.csv; tail -q -n +2 part1-summary.csv part2-summary.csv part3-summary.csv; } >parts-summary.csv

sorted() { { head -n 1 "$1"; tail -n +2 "$1" | LC_ALL=C sort; } | sed "${2:-}"; }
status=0
for part in 1 2 3; do
  if [ "$(wc -l <part$part-summary.csv)" -lt 2 ]; then
    echo "FAIL part $part holds no group"
    status=1
  fi
done
if cmp -s <(sorted whole.csv) <(sorted parts.csv); then
  echo "ok   the parts' tidy tables together are the whole run's ($(wc -l <parts.csv) lines)"
else
  echo "FAIL the parts' tidy tables differ from the whole run's"
  status=1
fi
if cmp -s <(sorted whole-summary.csv 's/,[^,]*$//') <(sorted parts-summary.csv 's/,[^,]*$//'); then
  echo "ok   the parts' summaries together are the whole run's"
else
  echo "FAIL the parts' summaries differ from the whole run's"
  status=1
fi
exit $status
