#!/usr/bin/env bash
# scripts/format --check must be able to fail: it passes on the tree as it is, and fails,
# saying why, when git cannot list the sources (here a git on PATH that fails, as on a
# machine or in a folder without one), rather than "checking" no files and passing.
set -uo pipefail
root=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
status=0

if ! out=$("$root/scripts/format" --check 2>&1); then
  echo "FAIL the tree should pass the check: $out"
  status=1
elif ! grep -Eq '^format: [1-9][0-9]* files' <<<"$out"; then
  echo "FAIL the check should count the files it read: $out"
  status=1
else
  echo "ok   the tree passes and the check counts its files: $out"
fi

printf '#!/bin/sh\necho "fatal: not a git repository" >&2\nexit 128\n' >"$fake/git"
chmod +x "$fake/git"
out=$(PATH="$fake:$PATH" "$root/scripts/format" --check 2>&1)
code=$?
if [ "$code" -eq 0 ]; then
  echo "FAIL with a failing git the check passed: $out"
  status=1
elif ! grep -q 'git could not list the sources' <<<"$out"; then
  echo "FAIL with a failing git the check should say why: $out"
  status=1
else
  echo "ok   with a failing git the check fails and says why ($code): $out"
fi
exit $status
