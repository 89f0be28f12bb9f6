#!/usr/bin/env bash
# Runs the Windows add-in's end-to-end test under Wine, headless, in a throwaway prefix.
#
#   wine_end_to_end.sh setup <work folder> <xll_cases program> <examples folder>
#     writes <work folder>/cases.txt with the Linux build's results and makes a fresh Wine
#     prefix <work folder>/wineprefix whose graphics driver is "null", so that the test
#     host can open the function wizard's window without a display.
#   wine_end_to_end.sh run <work folder> <xll_host.exe> <add-in .xll> [--empty-path]
#     runs the test host on the add-in and the case file, then checks the add-in's
#     diagnostic lines on the standard error stream: two opens extend PATH once; with
#     --empty-path they warn instead.
set -euo pipefail

usage() {
  sed -n '2,11p' "$0" >&2
  exit 2
}

[ $# -ge 2 ] || usage
mode=$1
work=$2
shift 2
if [ "$mode" = setup ]; then
  mkdir -p "$work"
fi
# Wine takes only an absolute prefix.
work=$(cd "$work" 2>/dev/null && pwd) || {
  echo "FAIL $2 does not exist (the setup test makes it)" >&2
  exit 1
}

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installers: the prefix is for one console program.
export WINEDLLOVERRIDES="mscoree,mshtml="

if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  echo "FAIL wine and wineserver are needed (Debian: apt-get install wine64)" >&2
  exit 1
fi

case "$mode" in
  setup)
    [ $# -eq 2 ] || usage
    cases_program=$1
    examples=$2
    "$cases_program" "$work/cases.txt" "$examples"
    # A prefix left by an earlier run may belong to another Wine or be half made.
    if [ -d "$WINEPREFIX" ]; then
      wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    fi
    # The first command creates the prefix; the driver is read when the next session
    # starts, so wait for this one's server to exit.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg"; then
      echo "FAIL the Wine prefix $WINEPREFIX did not take the null graphics driver" >&2
      exit 1
    fi
    echo "Wine prefix ready: $WINEPREFIX"
    ;;
  run)
    [ $# -ge 2 ] && [ $# -le 3 ] || usage
    host=$1
    addin=$2
    empty_path=${3:-}
    for file in "$host" "$addin" "$work/cases.txt" "$WINEPREFIX/user.reg"; do
      if [ ! -f "$file" ]; then
        echo "FAIL $file is missing (build the add-in with scripts/build-xll; the setup test makes the rest)" >&2
        exit 1
      fi
    done
    stderr="$work/host${empty_path:+-empty-path}.stderr"
    status=0
    wine "$host" $empty_path "$addin" "$work/cases.txt" 2>"$stderr" || status=$?

    # The add-in's diagnostic lines, without the CR that its text-mode stream adds.
    count() { tr -d '\r' <"$stderr" | grep -cxF -- "$1" || true; }
    failed=0
    check() {  # <expected count> <line> <what>
      local seen
      seen=$(count "$2")
      if [ "$seen" -eq "$1" ]; then
        echo "ok   $3"
      else
        echo "FAIL $3: \"$2\" written $seen times"
        failed=1
      fi
    }
    if [ -z "$empty_path" ]; then
      check 1 " PATH set successfully " "the diagnostic stream reports the PATH update once"
      check 0 " Warning: Unable to initialise PATH to directory of library " "no PATH warning"
    else
      check 0 " PATH set successfully " "with an empty PATH, no PATH update is reported"
      check 1 " Warning: Unable to initialise PATH to directory of library " "with an empty PATH, the warning is written"
    fi
    check 1 "Addin being unloaded" "xlAutoRemove writes its diagnostic line"
    check 1 "Releasing resources" "xlAutoClose writes its diagnostic line"
    if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
      echo "The add-in's standard error stream ends with (all of it in $stderr):"
      tail -n 20 "$stderr" | tr -d '\r'
      exit 1
    fi
    ;;
  *)
    usage
    ;;
esac
