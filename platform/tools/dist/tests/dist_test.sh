#!/usr/bin/env bash
# The distribution disks turn an empty directory into a board: every archive
# extracts with pkunzip.exe, disk1.did counts what the disks hold, and TS
# starts the board, which answers a telnet caller.
# The debug library is on the disks only when asked for.
#   dist_test.sh DISKS_DIR TSDIST MANIFEST
set -euo pipefail
disks=$(cd "$1" && pwd)
tsdist=$(realpath "$2") manifest=$(realpath "$3")
work=$(mktemp -d /tmp/tidings-dist-XXXXXX)
board_pid=
cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

read -r disk_count file_count byte_count language < "$disks/DISK1/disk1.did"
[ "$disk_count" = 2 ] || fail "disk1.did says $disk_count disks"
[ -f "$disks/DISK2/disk2.did" ] || fail "disk 2 has no identification file"
[ "${language%$'\r'}" = "English/ANSI" ] || fail "disk1.did language '$language'"
[ -f "$disks/DISK1/RENAME.LST" ] || fail "no RENAME.LST"
pkunzip=$(ls "$disks"/DISK*/pkunzip.exe | tail -1)

cd "$work"
members=0
for zip in "$disks"/DISK*/*.zip "$disks"/DISK*/*.ZIP; do
  [ -f "$zip" ] || continue
  cp "$zip" .
  count=$(unzip -Z1 "$zip" 2>/dev/null | wc -l || true)
  "$pkunzip" -# -o -d "$(basename "$zip")" || fail "pkunzip.exe $(basename "$zip") ended with $?"
  members=$((members + count))
done
[ "$members" = "$file_count" ] || fail "disk1.did counts $file_count members, the archives hold $members"
for f in TALVO.DLL TALVO.MSG TALVO.MDF TALVO.RLN tessera ZOVADA.EXE TSSPRIME.MSG TS; do
  [ -f "$f" ] || fail "$f was not installed"
done
[ -x TS ] && [ -x tessera ] && [ -x ZOVADA.EXE ] || fail "the programs lost their mode"
[ ! -e ORBDEBUG.DLL ] || fail "the disks carry the debug library"
# The module's archive of the same manifest, written as a debug set (the
# host's archive is left out: it is large and has no debug member).
awk '/^archive /{keep = ($2 == 1)} /^file /{keep = 0} /^disks /{print "disks 1"; next} keep || /^(language|rename) /' \
  "$manifest" > "$work/debug.lst"
for flag in "" --debug; do
  "$tsdist" $flag "$work/debug.lst" "$work/set$flag" > /dev/null
  read -r _ count _ < "$work/set$flag/DISK1/disk1.did"
  echo "${flag:-plain} $count $(unzip -Z1 "$work/set$flag/DISK1/TALVO.ZIP" | grep -cx ORBDEBUG.DLL || true)"
done > "$work/sets"
read -r _ plain_count plain_debug < <(sed -n 1p "$work/sets")
read -r _ debug_count debug_debug < <(sed -n 2p "$work/sets")
[ "$plain_debug" = 0 ] && [ "$debug_debug" = 1 ] || fail "the debug library is on a set only with --debug: $(cat "$work/sets")"
[ "$debug_count" = $((plain_count + 1)) ] || fail "a debug set counts $debug_count members, the plain one $plain_count"
rm -rf "$work/set" "$work/set--debug" "$work/debug.lst" "$work/sets"
needed=$(du -sb . | cut -f1)
[ "$byte_count" -ge "$needed" ] || fail "disk1.did asks for $byte_count bytes, the board takes $needed"

# A board of our own ports; TS writes VAVIVA.CFG only when there is none.
printf 'NLingo=1\nLNG=English/ANSI\nTelnetPort=0\nTelnetAddress=127.0.0.1\nClientPort=0\nClientAddress=127.0.0.1\n' > VAVIVA.CFG
TIDINGS_SYSOP_PASSWORD=dist-test-password ./TS > board.log 2>&1 &
board_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*telnet callers on [^ ]* port \([0-9][0-9]*\).*/\1/p' board.log | head -1)
  [ -n "$port" ] && break
  kill -0 "$board_pid" 2>/dev/null || { cat board.log >&2; fail "the board ended at its start"; }
  sleep 0.1
done
[ -n "$port" ] || { cat board.log >&2; fail "the board did not listen"; }
grep -q "NLingo=1" VAVIVA.CFG || fail "TS replaced the board's VAVIVA.CFG"
(exec 3<>"/dev/tcp/127.0.0.1/$port"; timeout 2 cat <&3 > greeting.bin) || true
grep -aq "User-ID:" greeting.bin || fail "the board did not ask a telnet caller for his user ID"
echo "ok: $members members installed, the board answered on port $port"
