#!/usr/bin/env bash
# By hand, for a developer: exports each RTF file through the rich-text
# control (tsrtf roundtrip), has LibreOffice Writer turn our export into
# plain text, and compares that with the text the control itself reads.
# A difference means LibreOffice reads our RTF other than we do.
#
#   scripts/rtf-compare-libreoffice.sh [FILE.RTF ...]   (default: the committed fixtures)
#
# Needs soffice (Debian: libreoffice-writer-nogui) and a build (./tidings test).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tsrtf=${TSRTF:-$top/build/bin/tsrtf}
command -v soffice >/dev/null || { echo "soffice not found: apt-get install libreoffice-writer-nogui" >&2; exit 2; }
[ -x "$tsrtf" ] || { echo "$tsrtf not built: run ./tidings test first" >&2; exit 2; }
[ $# -gt 0 ] || set -- "$top"/platform/richtext/tests/fixtures/*.rtf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen
status=0
for in in "$@"; do
  name=$(basename "$in" .rtf)
  "$tsrtf" roundtrip "$in" "$tmp/$name.rtf" 2>/dev/null
  "$tsrtf" text "$in" 2>/dev/null > "$tmp/$name.ours.txt"
  soffice -env:UserInstallation="file://$tmp/profile" --headless --convert-to "txt:Text (encoded):UTF8" \
    --outdir "$tmp/lo" "$tmp/$name.rtf" >/dev/null 2>&1
  # LibreOffice writes CR LF, a byte-order mark, and runs of blanks with
  # six-per-em spaces among them; blank lines and runs of blanks do not count.
  norm() {
    sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' -e 's/\xE2\x80\x86/ /g' -e 's/[[:space:]]*$//' "$1" | tr -s ' ' | grep -v '^$' || true
  }
  if diff <(norm "$tmp/$name.ours.txt") <(norm "$tmp/lo/$name.txt") > "$tmp/$name.diff"; then
    echo "same text: $in"
  else
    echo "DIFFERENT: $in (ours <, LibreOffice >)"
    cat "$tmp/$name.diff"
    status=1
  fi
done
exit $status
