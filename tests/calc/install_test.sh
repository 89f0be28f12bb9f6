#!/usr/bin/env bash
# Calyndra.oxt as a user installs it: unopkg adds it to a throwaway profile, a headless
# Calc with that profile (and nothing else of ours) computes a formula with it, and unopkg
# removes it again. unopkg refuses to install for root alone, so as root this runs as
# nobody, as a user would.
# usage: install_test.sh CALYNDRA.oxt
set -euo pipefail
oxt=$1
# Under /tmp, which nobody can reach whatever the folders above the build tree allow.
work=$(mktemp -d /tmp/calyndra-install.XXXXXX)
trap 'status=$?; if [ $status -eq 0 ]; then rm -rf "$work"; else echo "kept $work"; fi' EXIT
mkdir -p "$work/home"
cp "$oxt" "$work/Calyndra.oxt"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$work"
  as_user=(runuser -u nobody --)
fi
profile="-env:UserInstallation=file://$work/profile"
run() { "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" SAL_USE_VCLPLUGIN=svp "$@"; }

# A user's profile exists before they add an extension; the first start of the office
# with a profile that unopkg made would drop the extension's registration again.
run soffice --headless --norestore "$profile" --terminate_after_init >"$work/first-start.log" 2>&1
run unopkg add -s "$profile" "$work/Calyndra.oxt"
listing=$(run unopkg list "$profile" 2>&1)
grep -q "Identifier: org.calyndra.vantorel" <<<"$listing" || { echo "not listed after add:"; echo "$listing"; exit 1; }
if grep -q "is registered: no" <<<"$listing"; then
  echo "installed but not registered:"; echo "$listing"; exit 1
fi

# Three observations of two categories and the regression through them.
cat >"$work/sheet.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>
<table:table table:name="S">
<table:table-row><table:table-cell office:value-type="float" office:value="1"/><table:table-cell office:value-type="float" office:value="0.5"/><table:table-cell office:value-type="float" office:value="0.5"/>
<table:table-cell table:formula="of:=_XLL.VANTORELMLR([.A1:.A3];[.B1:.C3])" table:number-matrix-columns-spanned="3" table:number-matrix-rows-spanned="2"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="2"/><table:table-cell office:value-type="float" office:value="0.6"/><table:table-cell office:value-type="float" office:value="0.4"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="3"/><table:table-cell office:value-type="float" office:value="0.7"/><table:table-cell office:value-type="float" office:value="0.3"/></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
FODS
chown -R --reference="$work/home" "$work/sheet.fods"
run soffice --headless --norestore "$profile" --convert-to fods --outdir "$work/out" "$work/sheet.fods" >"$work/soffice.log" 2>&1
# The result table opens with its shape and the fit error's label.
if ! grep -q "<text:p>Fit Error</text:p>" "$work/out/sheet.fods"; then
  echo "the installed extension did not compute the formula:"
  grep -o '<table:table-cell[^>]*formula[^>]*>.\{0,200\}' "$work/out/sheet.fods" || true
  cat "$work/soffice.log"
  exit 1
fi

run unopkg remove "$profile" org.calyndra.vantorel
if run unopkg list "$profile" 2>&1 | grep -q "org.calyndra.vantorel"; then
  echo "still listed after remove"; exit 1
fi
echo "installed, computed and removed"
