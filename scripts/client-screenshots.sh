#!/usr/bin/env bash
# Starts a demo board with a few articles in a folder of its own (free
# ports) and photographs each client window under Xvfb into OUTDIR.
#   scripts/client-screenshots.sh [OUTDIR]      (default build/screenshots)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# For a person to look at, not for the suite: its package is asked for here.
for tool in Xvfb; do
  command -v "$tool" >/dev/null || { echo "client-screenshots: needs $tool (apt-get install xvfb)" >&2; exit 2; }
done
build=$top/build
out=$(realpath -m "${1:-$build/screenshots}")
cmake --build "$build" -j "${TIDINGS_JOBS:-4}" --target tessera talvo talvo000-shots >/dev/null
mkdir -p "$out"
board=$(mktemp -d /tmp/tidings-shots-XXXXXX)
password="demo password $$"
cleanup() {
  [ -n "${shots_pid:-}" ] && kill "$shots_pid" 2>/dev/null || true
  [ -n "${board_pid:-}" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$board"
}
trap cleanup EXIT

cat > "$board/VAVIVA.CFG" <<CFG
NLingo=1
LNG=English/ANSI
TelnetPort=0
TelnetAddress=127.0.0.1
ClientPort=0
ClientAddress=127.0.0.1
LoginDelay=0
CFG
cp "$top/platform/host/text/TSSPRIME.MSG" "$board/"
cp "$build/modules/TALVO.MDF" "$build/modules/TALVO.MSG" "$build/lib/TALVO.DLL" "$board/"
printf '%s\n' "$password" | "$build/bin/tessera" -d "$board" user add Writer --keys NEWSEDIT --password-stdin >/dev/null

TIDINGS_SYSOP_PASSWORD=$password "$build/bin/tessera" "$board" > "$board/tessera.log" 2>&1 &
board_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*client\/server callers on [^ ]* port \([0-9]*\).*/\1/p' "$board/tessera.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the board did not start:" >&2; cat "$board/tessera.log" >&2; exit 1; }

display=:$((100 + $$ % 800))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb TSLINK_PASSWORD=$password XDG_CONFIG_HOME=$board/config XDG_DATA_HOME=$board/data \
  "$build/bin/talvo000-shots" --port "$port" --out "$out"
echo "screenshots in $out"
