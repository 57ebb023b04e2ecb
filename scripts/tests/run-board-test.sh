#!/usr/bin/env bash
# run-board.sh against a stand-in build: the board's text blocks and
# definitions survive a newer build, merged with it, and what changed is said.
#   run-board-test.sh TSMERGE   (the build's merge command)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
merger=${1:?usage: run-board-test.sh TSMERGE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build board=$work/board
mkdir -p "$build/modules" "$build/lib" "$build/bin"
printf '#!/bin/sh\necho "tessera started in $1"\n' > "$build/bin/tessera"
chmod +x "$build/bin/tessera"
ln -s "$(realpath "$merger")" "$build/bin/tsmerge"
echo "ELF stand-in 1" > "$build/lib/TALVO.DLL"
printf 'NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice\n' > "$build/modules/TALVO.MSG"
printf 'Module name: Tidings\nModule file: TALVO.DLL\nDynamic Btrieve files: 2\n' > "$build/modules/TALVO.MDF"

fail() { echo "FAIL: $*" >&2; exit 1; }
start() { "$here/../run-board.sh" "$build" "$board" > "$work/out" 2>&1 || fail "run-board.sh failed: $(cat "$work/out")"; }
said() { grep -qF -- "$1" "$work/out" || fail "the start did not say \"$1\": $(cat "$work/out")"; }
ship() { # ship FILE TEXT: a later build, certainly newer by the clock
  printf '%s\n' "$2" > "$build/modules/$1"; touch -d '+1 minute' "$build/modules/$1"
}
has() { grep -qF -- "$2" "$board/$1" || fail "$1 lacks \"$2\": $(cat "$board/$1")"; }

start
said "tessera started in $board"
cmp -s "$build/modules/TALVO.MSG" "$board/TALVO.MSG" || fail "a new board did not get the texts"
[ -f "$board/VAVIVA.CFG" ] || fail "no VAVIVA.CFG"

# Untouched by the operator: a new build's texts reach the board, and it says so.
ship TALVO.MSG 'NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice (2)'
start
cmp -s "$build/modules/TALVO.MSG" "$board/TALVO.MSG" || fail "unedited texts were not updated"
said "TALVO.MSG updated"

# Edited by the operator: a build with a new option and a new text for his
# option is merged; his text stays, the new option comes, his file as it was
# is kept, and the start says what changed.
printf 'NOTICE {FORCE} E FORCE,ASK,NOTIFY logon notice\n' > "$board/TALVO.MSG"
cp "$board/TALVO.MSG" "$work/edited"
ship TALVO.MSG "$(printf 'NOTICE {NOTIFY} E FORCE,ASK,NOTIFY logon notice\n\nSaid on leaving.\nBYE {Good bye, %%s} T')"
cp "$build/modules/TALVO.MSG" "$work/build-copy"
start
has TALVO.MSG 'NOTICE {FORCE}'
has TALVO.MSG 'BYE {Good bye, %s}'
cmp -s "$work/edited" "$board/TALVO.MSG.OLD" || fail "the operator's file as it was is not in TALVO.MSG.OLD"
cmp -s "$work/build-copy" "$build/modules/TALVO.MSG" || fail "the merge changed the build's copy"
[ ! -e "$board/TALVO.MSG.NEW" ] || fail "a merged file still has the build's copy beside it"
said "TALVO.MSG merged with the build's (the board's as it was is in TALVO.MSG.OLD)"
said "new from the build: BYE"
said "the board's own texts kept (the build's differ): NOTICE"
said "tessera started"
ls -a "$board" | grep -q 'tmp\|merge' && fail "a temporary file stayed in the board: $(ls -a "$board")"

# Nothing new in the build: nothing changes, and nothing is said about it.
cp "$board/TALVO.MSG" "$work/merged"
start
cmp -s "$work/merged" "$board/TALVO.MSG" || fail "a start with nothing new changed TALVO.MSG"
grep -q 'TALVO.MSG' "$work/out" && fail "a start with nothing new spoke of TALVO.MSG: $(cat "$work/out")"
[ ! -e "$board/TALVO.MSG.OLD2" ] || fail "a start with nothing new made a backup"

# The next merge keeps the first backup and numbers its own; an option the
# build no longer has is said to go.
ship TALVO.MSG "$(printf 'NOTICE {NOTIFY} E FORCE,ASK,NOTIFY logon notice\n\nSaid on leaving (2).\nBYE2 {See you} T')"
start
cmp -s "$work/edited" "$board/TALVO.MSG.OLD" || fail "the first backup was overwritten"
cmp -s "$work/merged" "$board/TALVO.MSG.OLD2" || fail "the second merge did not keep the board's file as TALVO.MSG.OLD2"
has TALVO.MSG 'NOTICE {FORCE}'
has TALVO.MSG 'BYE2 {See you}'
said "no longer in the build, dropped: BYE"
said "TALVO.MSG.OLD2"

# A file that cannot be merged stays as it is, the build's copy is beside
# it, and the start says why, at every start until it is mended.  Each case:
# the board's file, the build's, what the start says.
cases=(
  'a brace left open to the end|NOTICE {FORCE E FORCE,ASK,NOTIFY logon notice
|NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice

The third.
BYE3 {Bye} T|we can'"'"'t find a normal "}"'
  'a brace left open that swallows the next option|NOTICE {FORCE E FORCE,ASK,NOTIFY logon notice

Pause?
PAUSE {YES} B pause
|NOTICE {ASK} E FORCE,ASK,NOTIFY logon notice

Pause?
PAUSE {YES} B pause|TALVO.MSG does not compile: TALVO.MSG(1): option NOTICE'
  'his value is no longer one of the build'"'"'s choices|NOTICE {FORCE} E FORCE,ASK,NOTIFY logon notice
|NOTICE {ASK} E ASK,NOTIFY logon notice|the merge would not compile: TALVO.MSG(2): option NOTICE: choice (English/ANSI) "FORCE" is not one of ASK, NOTIFY'
)
for case in "${cases[@]}"; do
  IFS='|' read -r -d '' what mine theirs reason <<< "$case" || true
  reason=${reason%$'\n'}
  printf '%s' "$mine" > "$board/TALVO.MSG"
  cp "$board/TALVO.MSG" "$work/mine"
  ship TALVO.MSG "$theirs"
  for round in 1 2; do
    start
    cmp -s "$work/mine" "$board/TALVO.MSG" || fail "$what: the board's TALVO.MSG was changed (start $round)"
    cmp -s "$build/modules/TALVO.MSG" "$board/TALVO.MSG.NEW" || fail "$what: the build's texts are not beside the board's"
    said "the build's TALVO.MSG could not be merged"
    said "$reason"
    said "the build's is in TALVO.MSG.NEW"
    said "tessera started"
    [ ! -e "$board/TALVO.MSG.OLD3" ] || fail "$what: a failed merge made a backup"
  done
done
# Mended, it is merged at the next start, and the build's copy goes.
printf 'NOTICE {NOTIFY} E ASK,NOTIFY logon notice\n' > "$board/TALVO.MSG"
ship TALVO.MSG "$(printf 'NOTICE {ASK} E ASK,NOTIFY logon notice\n\nThe fourth.\nBYE4 {Bye} T')"
start
has TALVO.MSG 'NOTICE {NOTIFY}'
has TALVO.MSG 'BYE4 {Bye}'
[ ! -e "$board/TALVO.MSG.NEW" ] || fail "the build's copy stayed after a merge"
said "TALVO.MSG.OLD3"

# The same for a definition file, on a board from before this bookkeeping
# (nothing known about its files): his module name and file count stay,
# the build's other lines come.
rm -rf "$board/.shipped"
printf 'Module name: My News\nModule file: TALVO.DLL\nDynamic Btrieve files: 3\n' > "$board/TALVO.MDF"
cp "$board/TALVO.MDF" "$work/edited.mdf"
ship TALVO.MDF "$(printf 'Module name: Tidings\nModule file: TALVO.DLL\nDynamic Btrieve files: 2\nRecord key: TALVOART.DAT 0 INT16 0 2 UNIQUE')"
cp "$build/modules/TALVO.MDF" "$work/build-copy.mdf"
start
has TALVO.MDF 'Module name: My News'
has TALVO.MDF 'Dynamic Btrieve files: 3'
has TALVO.MDF 'Record key: TALVOART.DAT'
cmp -s "$work/edited.mdf" "$board/TALVO.MDF.OLD" || fail "the operator's definitions as they were are not in TALVO.MDF.OLD"
cmp -s "$work/build-copy.mdf" "$build/modules/TALVO.MDF" || fail "the merge changed the build's definitions"
said "TALVO.MDF merged with the build's"
said "new from the build: Record key: TALVOART.DAT"
said "the board's own kept: Module name: My News"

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
  said "TSSPRIME.MSG updated"
else
  echo "run-board: no earlier version of $prime in this clone; that case is not tried"
fi

# Programs still follow the build.
echo "ELF stand-in 2" > "$build/lib/TALVO.DLL"; touch -d '+1 minute' "$build/lib/TALVO.DLL"
start
cmp -s "$build/lib/TALVO.DLL" "$board/TALVO.DLL" || fail "the module's program was not updated"
echo "run-board: ok"
