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

# The host's texts and the modules' files come from the build on every start,
# so an upgrade of the programs reaches the board; a text block the operator
# edited is kept (the copy only happens when the source is newer).
copy_newer() { [ -f "$1" ] && cp -u "$1" "$2"; return 0; }
copy_newer "$top/platform/host/text/TSSPRIME.MSG" "$board/TSSPRIME.MSG"
for mdf in "$build"/modules/*.MDF; do
  [ -f "$mdf" ] || continue
  name=$(basename "$mdf" .MDF)
  copy_newer "$mdf" "$board/$name.MDF"
  copy_newer "$build/lib/$name.DLL" "$board/$name.DLL"
  copy_newer "$build/modules/$name.MSG" "$board/$name.MSG"
done
[ -f "$build/lib/ORBDEBUG.DLL" ] && [ -n "${TIDINGS_DEBUG:-}" ] && cp -u "$build/lib/ORBDEBUG.DLL" "$board/"

echo "board: $board (stop with Ctrl-C or the console command shutdown)"
exec "$build/bin/tessera" "$board"
