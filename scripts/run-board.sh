#!/usr/bin/env bash
# Sets up a host directory (once) and starts the host in it.
#   run-board.sh BUILD_DIR HOST_DIR
set -euo pipefail
build=$1
board=$2
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$board"

# The board's configuration is the system operator's: written only when missing.
if [ ! -f "$board/VAVIVA.CFG" ]; then
  cat > "$board/VAVIVA.CFG" <<'CFG'
; Board configuration.  Lines are KEYWORD=value.
TelnetPort=2323
ClientPort=2324
CleanupHour=3
NLingo=1
LNG=English/ANSI
LNGDSC=English, ANSI colour
LNGEXT=ANS
LNGYES=Yes
LNGNO=No
CFG
fi

# Programs come from the build on every start, so an upgrade reaches the board.
copy_newer() { [ -f "$1" ] && cp -u "$1" "$2"; return 0; }

# Text blocks and definitions are the operator's.  A board file still equal
# to what the build shipped last time was never edited and takes the new one;
# an edited file (or one whose origin is unknown) stays, and the build's copy
# is written beside it as NAME.NEW, which nothing reads.
shipped="$board/.shipped"
mkdir -p "$shipped"
offer() { # offer SOURCE TARGET
  local source=$1 target=$2 name
  name=$(basename "$target")
  [ -f "$source" ] || return 0
  if [ ! -f "$target" ]; then
    cp "$source" "$target"
  elif cmp -s "$source" "$target"; then
    rm -f "$target.NEW"
  elif [ -f "$shipped/$name" ] && cmp -s "$shipped/$name" "$target"; then
    cp "$source" "$target"
    rm -f "$target.NEW"
    echo "board: $name updated from the build (the board's copy had not been edited)"
  else
    cp "$source" "$target.NEW"
    echo "board: the build's $name was not applied: the board's own is kept;" \
         "the build's is in $name.NEW (compare them and merge by hand)" >&2
    return 0
  fi
  cp "$source" "$shipped/$name"
}
offer "$top/platform/host/text/TSSPRIME.MSG" "$board/TSSPRIME.MSG"
for mdf in "$build"/modules/*.MDF; do
  [ -f "$mdf" ] || continue
  name=$(basename "$mdf" .MDF)
  offer "$mdf" "$board/$name.MDF"
  copy_newer "$build/lib/$name.DLL" "$board/$name.DLL"
  offer "$build/modules/$name.MSG" "$board/$name.MSG"
done
[ -f "$build/lib/ORBDEBUG.DLL" ] && [ -n "${TIDINGS_DEBUG:-}" ] && cp -u "$build/lib/ORBDEBUG.DLL" "$board/"

echo "board: $board (stop with Ctrl-C or the console command shutdown)"
exec "$build/bin/tessera" "$board"
