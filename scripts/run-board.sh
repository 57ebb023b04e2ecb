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
; SshPort=2222 lets callers in over SSH too (see platform/host/SETTINGS.md)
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
# to what was shipped before (the copy recorded at the last start, or any
# version the repository ever had at that path) was never edited and takes
# the new one.  An edited file is merged with the build's as the installer
# merges on an upgrade (his texts, his module name and file count stay; new
# options come), his file as it was is kept as NAME.OLD, and the start says
# what changed.  A file that cannot be merged stays as it is, and the build's
# copy is written beside it as NAME.NEW, which nothing reads.
shipped="$board/.shipped"
mkdir -p "$shipped"
merger="$build/bin/tsmerge"
once_shipped() { # once_shipped FILE REPOSITORY-PATH
  local file=$1 path=$2 hash commit
  [ -n "$path" ] && git -C "$top" rev-parse --git-dir >/dev/null 2>&1 || return 1
  hash=$(git -C "$top" hash-object "$file") || return 1
  for commit in $(git -C "$top" log --format=%H -- "$path"); do
    [ "$(git -C "$top" rev-parse -q --verify "$commit:$path" 2>/dev/null)" = "$hash" ] && return 0
  done
  return 1
}
put() { # put SOURCE TARGET: whole or not at all, even if the start is cut short
  cp "$1" "$2.tmp$$" && mv -f "$2.tmp$$" "$2" || { rm -f "$2.tmp$$"; return 1; }
}
# Every merge keeps what the operator had before it: NAME.OLD, then
# NAME.OLD2, NAME.OLD3 ...  A later merge may drop an option he added since
# the first one, so no backup is reused.
backup_of() {
  local backup="$1.OLD" n=2
  while [ -e "$backup" ]; do backup="$1.OLD$n"; n=$((n + 1)); done
  echo "$backup"
}
merge() { # merge SOURCE TARGET: the operator's edited TARGET with the build's SOURCE
  local source=$1 target=$2 name kind merged report reason backup
  name=$(basename "$target")
  case "$name" in *.MDF) kind=mdf ;; *) kind=msg ;; esac
  # The merged file is made under its own name (which its messages show) in
  # a folder of the board, and renamed into place.
  merged="$board/.merge$$/$name" reason=$(mktemp)
  mkdir -p "$board/.merge$$"
  if [ ! -x "$merger" ]; then
    echo "the build has no $merger" > "$reason"
  elif report=$("$merger" "$kind" "$target" "$source" "$merged" 2> "$reason"); then
    rm -f "$reason" "$target.NEW"
    if cmp -s "$merged" "$target"; then
      rm -rf "$board/.merge$$"
      if [ -n "$report" ]; then
        echo "board: $name kept as it is; the build's new $name has nothing the board's lacks:"
        sed 's/^/board:   /' <<< "$report"
      fi
      return 0
    fi
    backup=$(backup_of "$target")
    if cp -p "$target" "$backup" && mv -f "$merged" "$target"; then
      rm -rf "$board/.merge$$"
      echo "board: $name merged with the build's (the board's as it was is in $(basename "$backup")):"
      [ -n "$report" ] || report="only line ends or spacing changed"
      sed 's/^/board:   /' <<< "$report"
      return 0
    fi
    rm -f "$backup"
    echo "cannot keep a backup of $name as $(basename "$backup")" > "$reason"
  fi
  rm -rf "$board/.merge$$"
  cp "$source" "$target.NEW"
  echo "board: the build's $name could not be merged: $(sed 's/^tsmerge: //' "$reason" | paste -sd ' ')" >&2
  echo "board:   the board's $name is unchanged; the build's is in $name.NEW (compare them and merge by hand)" >&2
  rm -f "$reason"
  return 1
}
offer() { # offer SOURCE TARGET [REPOSITORY-PATH]
  local source=$1 target=$2 path=${3:-} name
  name=$(basename "$target")
  [ -f "$source" ] || return 0
  if [ ! -f "$target" ]; then
    put "$source" "$target"
  elif cmp -s "$source" "$target"; then
    rm -f "$target.NEW"
  elif { [ -f "$shipped/$name" ] && cmp -s "$shipped/$name" "$target"; } || once_shipped "$target" "$path"; then
    put "$source" "$target"
    rm -f "$target.NEW"
    echo "board: $name updated from the build (the board's copy had not been edited)"
  elif [ -f "$shipped/$name" ] && cmp -s "$shipped/$name" "$source"; then
    return 0  # edited, and nothing new in the build since it was merged
  else
    merge "$source" "$target" || return 0
  fi
  cp "$source" "$shipped/$name"
}
offer "$top/platform/host/text/TSSPRIME.MSG" "$board/TSSPRIME.MSG" platform/host/text/TSSPRIME.MSG
for mdf in "$build"/modules/*.MDF; do
  [ -f "$mdf" ] || continue
  name=$(basename "$mdf" .MDF)
  offer "$mdf" "$board/$name.MDF" "module/text/$name.MDF"
  copy_newer "$build/lib/$name.DLL" "$board/$name.DLL"
  offer "$build/modules/$name.MSG" "$board/$name.MSG" "module/text/$name.MSG"
done
[ -f "$build/lib/ORBDEBUG.DLL" ] && [ -n "${TIDINGS_DEBUG:-}" ] && cp -u "$build/lib/ORBDEBUG.DLL" "$board/"

echo "board: $board (stop with Ctrl-C, the console command shutdown, or $build/bin/tessera -d $board shutdown)"
exec "$build/bin/tessera" "$board"
