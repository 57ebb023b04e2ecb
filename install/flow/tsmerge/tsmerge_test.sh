#!/usr/bin/env bash
# tsmerge's refusals: each leaves its inputs as they were, writes no output
# and says why; usage errors are status 2.
#   tsmerge_test.sh TSMERGE
set -euo pipefail
merger=$(realpath "${1:?usage: tsmerge_test.sh TSMERGE}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'NOTICE {FORCE} E FORCE,ASK,NOTIFY logon notice\n' > MINE.MSG
printf 'NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice\n\nNew.\nBYE {Bye} T\n' > BUILD.MSG
{ printf 'MENU {'; head -c 17000 /dev/zero | tr '\0' 'x'; printf '} T\n'; } > LONG.MSG
printf 'Module name: My News\n' > MINE.MDF
printf 'Module name: Tidings\nDynamic Btrieve files: 2\n' > BUILD.MDF
sha1sum ./*.MSG ./*.MDF > before

# Each case: the arguments, the status, what standard error says.
cases=(
  "msg MINE.MSG BUILD.MSG MINE.MSG|1|the output MINE.MSG is the input MINE.MSG"
  "msg LONG.MSG BUILD.MSG OUT|1|LONG.MSG: a text of MENU is longer than 16383 characters"
  "msg MISSING.MSG BUILD.MSG OUT|1|cannot read MISSING.MSG"
  "mdf MISSING.MDF BUILD.MDF OUT|1|cannot read MISSING.MDF"
  "mdf MINE.MDF BUILD.MDF BUILD.MDF|1|the output BUILD.MDF is the input BUILD.MDF"
  "txt MINE.MSG BUILD.MSG OUT|2|usage: tsmerge msg"
  "msg MINE.MSG BUILD.MSG|2|usage: tsmerge msg"
)
for case in "${cases[@]}"; do
  IFS='|' read -r args status reason <<< "$case"
  got=0
  # shellcheck disable=SC2086
  "$merger" $args > out 2> err || got=$?
  [ "$got" = "$status" ] || fail "tsmerge $args: status $got, not $status ($(cat err))"
  grep -qF -- "$reason" err || fail "tsmerge $args: said \"$(cat err)\", not \"$reason\""
  [ ! -e OUT ] || fail "tsmerge $args: left an output"
  sha1sum --quiet -c before || fail "tsmerge $args: changed an input"
  [ -z "$(ls -A | grep -v '^\(before\|out\|err\|[A-Z]*\.\(MSG\|MDF\)\)$')" ] || fail "tsmerge $args: left $(ls -A)"
done

# And a merge that works leaves the inputs too; the definitions' updmdf
# would delete them.
"$merger" mdf MINE.MDF BUILD.MDF OUT.MDF > out || fail "the definitions did not merge"
grep -qx 'Module name: My News' OUT.MDF || fail "the module name was not kept: $(cat OUT.MDF)"
grep -qx 'Dynamic Btrieve files: 2' OUT.MDF || fail "the build's line did not come: $(cat OUT.MDF)"
"$merger" msg MINE.MSG BUILD.MSG OUT.MSG > out || fail "the texts did not merge"
grep -q 'NOTICE {FORCE}' OUT.MSG || fail "the operator's text was not kept"
sha1sum --quiet -c before || fail "a merge changed an input"
echo "tsmerge: ok"
