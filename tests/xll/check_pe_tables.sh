#!/usr/bin/env bash
# Checks one built add-in with the matching MinGW-w64 objdump: it must be a DLL of the
# expected word size, export exactly the entry points Excel looks up, under their plain
# names (no "_" prefix, no "@<bytes>" suffix of __stdcall), and import only DLLs that every
# Windows has, so that it loads without any runtime DLL beside it.
# The worksheet functions' exports come from the registration records, through a Linux
# build's xll_cases, so that an export without a record, or a record without its export,
# fails here.
# Usage: check_pe_tables.sh <triplet>-objdump <file.xll> <xll_cases>
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 <triplet>-objdump <file.xll> <xll_cases>" >&2
  exit 2
fi
objdump=$1
xll=$2
cases=$3

mapfile -t worksheet_exports < <("$cases" --exports)
[ ${#worksheet_exports[@]} -gt 0 ] || { echo "FAIL: $cases --exports listed no function" >&2; exit 1; }
expected_exports=(xlAutoOpen xlAutoClose xlAutoRemove xlAutoFree12 xlwGenDoc "${worksheet_exports[@]}")
# The system DLLs the add-in may import: KERNEL32 (the process, modules, environment,
# threads), USER32 (the function wizard's window) and msvcrt (the C runtime these
# compilers target). Compared without regard to case, as Windows does.
allowed_imports=(kernel32.dll user32.dll msvcrt.dll)

case $(basename "$objdump") in
  x86_64-*) format=pei-x86-64 ;;
  i686-*) format=pei-i386 ;;
  *) echo "cannot tell the target of $objdump" >&2; exit 2 ;;
esac

[ -f "$xll" ] || { echo "FAIL: $xll does not exist (run scripts/build-xll)" >&2; exit 1; }
dump=$("$objdump" -p "$xll")

failures=()
grep -q "file format $format\$" <<<"$dump" || failures+=("not a $format file")
awk '/^Characteristics/ { inside = 1; next } inside && /^$/ { exit 1 } inside && $1 == "DLL" { exit 0 }
  END { if (!inside) exit 1 }' <<<"$dump" || failures+=("not a DLL")

# Names from "[Ordinal/Name Pointer] Table" up to the blank line that ends it.
mapfile -t exports < <(awk '
  /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
  inside && /^[ \t]*$/ { exit }
  inside { sub(/^[ \t]*\[ *[0-9]+\] /, ""); print }' <<<"$dump" | sort)
mapfile -t wanted < <(printf '%s\n' "${expected_exports[@]}" | sort)
missing=$(comm -13 <(printf '%s\n' "${exports[@]}") <(printf '%s\n' "${wanted[@]}"))
extra=$(comm -23 <(printf '%s\n' "${exports[@]}") <(printf '%s\n' "${wanted[@]}"))
[ -z "$missing" ] || failures+=("exports missing: $(echo $missing)")
[ -z "$extra" ] || failures+=("unexpected exports: $(echo $extra)")
for name in "${exports[@]}"; do
  case $name in
    _* | *@*) failures+=("decorated export name: $name") ;;
  esac
done

mapfile -t imports < <(sed -n 's/^[ \t]*DLL Name: //p' <<<"$dump")
for dll in "${imports[@]}"; do
  lower=${dll,,}
  allowed=false
  for ok in "${allowed_imports[@]}"; do
    [ "$lower" != "$ok" ] || allowed=true
  done
  $allowed || failures+=("imports $dll, which is not a system DLL of the allow-list")
done

echo "$xll"
echo "  exports: ${exports[*]:-none}"
echo "  imports: ${imports[*]:-none}"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${failures[@]}"
  exit 1
fi
echo "OK"
