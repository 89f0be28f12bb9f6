#!/usr/bin/env bash
# The package as a user installs it: a venv over Debian's packages and
# `pip install --no-build-isolation --no-index .` from the repository root, offline. The
# installed package must import from the venv (not from the source tree), and the install
# must leave the work tree as it found it. The CMake build lives in the scratch folder and
# is reused by the next run; the venv is made afresh.
set -euo pipefail
root=$(cd "$1" && pwd)
scratch=$2
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

python=/usr/bin/python3
[ -x "$python" ] || { echo "FAIL $python is missing"; exit 1; }
# Debian's python3 has venv but not ensurepip without python3-venv: say so, not pip's trace.
"$python" -c "import ensurepip, venv" 2>/dev/null ||
  { echo "FAIL python3-venv is missing (scripts/install-deps python)"; exit 1; }
command -v git >/dev/null || { echo "FAIL git is missing"; exit 1; }

# Only Debian's packages and this tree: no find-links, index or config of the machine's.
unset PIP_FIND_LINKS PIP_INDEX_URL PIP_EXTRA_INDEX_URL PYTHONPATH PYTHONHOME
export PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 PYTHONNOUSERSITE=1
export CALYNDRA_PYTHON_BUILD_DIR=$scratch/cmake

status=0
in_git=false
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  in_git=true
  before=$(git -C "$root" status --porcelain --untracked-files=all)
else
  echo "note $root is not a git work tree: its cleanliness is not checked"
fi

venv=$scratch/venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
if ! (cd "$root" && "$venv/bin/pip" install --no-build-isolation --no-index .) >"$scratch/pip.log" 2>&1; then
  cat "$scratch/pip.log"
  echo "FAIL pip install (log above, also in $scratch/pip.log)"
  exit 1
fi
echo "ok   pip install --no-build-isolation --no-index ."

elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
if ! where=$(cd "$elsewhere" &&
  "$venv/bin/python" -c "import calyndra, calyndra._core; print(calyndra.__file__)"); then
  echo "FAIL the installed package does not import"
  exit 1
fi
where=$(realpath "$where")
site=$(realpath "$venv")
if [[ $where == "$site"/* ]]; then
  echo "ok   calyndra imports from the venv ($where)"
else
  echo "FAIL calyndra imports from $where, not from the venv $site"
  status=1
fi

# The README's example, run by the installed package, must print what the README shows.
if (cd "$root" && "$venv/bin/python" - "$root/README.md" <<'PY'
import contextlib, io, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text[text.index("\n## Python\n"):]
match = re.search(r"```python\n(.*?)```\n\n```text\n(.*?)```", section, re.S)
if not match:
    sys.exit("no example with its output in the README's Python section")
out = io.StringIO()
with contextlib.redirect_stdout(out):
    exec(compile(match.group(1), "README example", "exec"), {})
if out.getvalue() != match.group(2):
    sys.exit("the README's example prints:\n" + out.getvalue())
PY
); then
  echo "ok   the README's example prints what the README shows"
else
  echo "FAIL the README's example"
  status=1
fi

if $in_git; then
  after=$(git -C "$root" status --porcelain --untracked-files=all)
  if [ "$before" == "$after" ]; then
    echo "ok   the install leaves git status as it was"
  else
    echo "FAIL the install changed git status:"
    diff <(echo "$before") <(echo "$after") || true
    status=1
  fi
fi
exit $status
