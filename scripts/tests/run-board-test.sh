#!/usr/bin/env bash
# run-board.sh against a stand-in build: the board's text blocks and
# definitions survive a newer build, and what was not applied is said.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build board=$work/board
mkdir -p "$build/modules" "$build/lib" "$build/bin"
printf '#!/bin/sh\necho "tessera started in $1"\n' > "$build/bin/tessera"
chmod +x "$build/bin/tessera"
echo "ELF stand-in 1" > "$build/lib/TALVO.DLL"
printf 'NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice\n' > "$build/modules/TALVO.MSG"
printf 'Name: TALVO\n' > "$build/modules/TALVO.MDF"

fail() { echo "FAIL: $*" >&2; exit 1; }
start() { "$here/../run-board.sh" "$build" "$board" > "$work/out" 2>&1 || fail "run-board.sh failed: $(cat "$work/out")"; }
ship() { # a later build, certainly newer by the clock
  printf '%s\n' "$1" > "$build/modules/TALVO.MSG"; touch -d '+1 minute' "$build/modules/TALVO.MSG"
}

start
grep -q "tessera started in $board" "$work/out" || fail "the host did not start: $(cat "$work/out")"
cmp -s "$build/modules/TALVO.MSG" "$board/TALVO.MSG" || fail "a new board did not get the texts"
[ -f "$board/VAVIVA.CFG" ] || fail "no VAVIVA.CFG"

# Untouched by the operator: a new build's texts reach the board, and it says so.
ship 'NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice (2)'
start
cmp -s "$build/modules/TALVO.MSG" "$board/TALVO.MSG" || fail "unedited texts were not updated"
grep -q "TALVO.MSG updated" "$work/out" || fail "the update was not reported: $(cat "$work/out")"

# Edited by the operator: his file stays, the build's lies beside it, the start says so.
printf 'NOTICE {FORCE} E FORCE,ASK,NOTIFY logon notice\n' > "$board/TALVO.MSG"
ship 'NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice (3)'
start
grep -q 'NOTICE {FORCE}' "$board/TALVO.MSG" || fail "the operator's setting was overwritten"
cmp -s "$build/modules/TALVO.MSG" "$board/TALVO.MSG.NEW" || fail "the build's texts are not beside the board's"
grep -q "TALVO.MSG was not applied" "$work/out" || fail "the start did not say so: $(cat "$work/out")"
grep -q "tessera started" "$work/out" || fail "the host did not start"

# The same holds for a definition file, and a board from before this
# bookkeeping (nothing known about its files) is never overwritten either.
rm -rf "$board/.shipped"
printf 'Name: TALVO\nOperator: yes\n' > "$board/TALVO.MDF"
start
grep -q 'Operator: yes' "$board/TALVO.MDF" || fail "the operator's definitions were overwritten"
cmp -s "$build/modules/TALVO.MDF" "$board/TALVO.MDF.NEW" || fail "the build's definitions are not beside the board's"

# A board from before that bookkeeping whose host texts are an earlier
# version of the repository's own was never edited: it takes the new ones.
top=$(cd "$here/../.." && pwd)
prime=platform/host/text/TSSPRIME.MSG
older=""
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  for commit in $(git -C "$top" log --format=%H -- "$prime"); do
    if ! git -C "$top" show "$commit:$prime" 2>/dev/null | cmp -s - "$top/$prime"; then older=$commit; break; fi
  done
fi
if [ -n "$older" ]; then
  rm -rf "$board/.shipped"
  git -C "$top" show "$older:$prime" > "$board/TSSPRIME.MSG"
  start
  cmp -s "$top/$prime" "$board/TSSPRIME.MSG" || fail "an unedited earlier TSSPRIME.MSG was not updated"
  grep -q "TSSPRIME.MSG updated" "$work/out" || fail "the update was not reported: $(cat "$work/out")"
else
  echo "run-board: no earlier version of $prime in this clone; that case is not tried"
fi

# Programs still follow the build.
echo "ELF stand-in 2" > "$build/lib/TALVO.DLL"; touch -d '+1 minute' "$build/lib/TALVO.DLL"
start
cmp -s "$build/lib/TALVO.DLL" "$board/TALVO.DLL" || fail "the module's program was not updated"
echo "run-board: ok"
