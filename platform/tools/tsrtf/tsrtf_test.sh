#!/usr/bin/env bash
# tsrtf's commands on a real word processor's file, as an operator runs them.
set -euo pipefail
tsrtf=$1
fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp
fail() { echo "FAIL: $*" >&2; exit 1; }
in=$fixtures/article-writer.rtf

"$tsrtf" text "$in" > "$tmp/text"
grep -qx 'Board News for December' "$tmp/text" || fail "text: $(cat "$tmp/text")"
grep -qx 'Prices: 5 € a month, £4 or ¥700.' "$tmp/text" || fail "text lost its code page"

"$tsrtf" html "$in" > "$tmp/html"
grep -q 'font-weight:700;[^"]*">new file area' "$tmp/html" || fail "html: bold run missing"

[ "$("$tsrtf" pages "$in")" = 1 ] || fail "pages"

# A three-page article: three PDF pages of the article's paper size, and page 3 as a picture.
{
  printf '{\\rtf1\\paperw12000\\paperh15000 '
  for i in $(seq 1 110); do printf 'Line %d of the article.\\par ' "$i"; done
  printf '}'
} > "$tmp/three.rtf"
[ "$("$tsrtf" pages "$tmp/three.rtf")" = 3 ] || fail "three pages"
"$tsrtf" pdf "$tmp/three.rtf" "$tmp/three.pdf"
[ "$(grep -ac '/Type /Page$' "$tmp/three.pdf")" = 3 ] || fail "pdf pages"
grep -aq '/MediaBox \[0 0 600[.0]* 750[.0]*\]' "$tmp/three.pdf" || fail "pdf page size"
"$tsrtf" png "$tmp/three.rtf" 3 "$tmp/p3.png"
[ "$(head -c 8 "$tmp/p3.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "png"
if "$tsrtf" png "$tmp/three.rtf" 4 "$tmp/p4.png" 2> "$tmp/err"; then fail "page 4 drawn"; fi
grep -q 'no page 4: the document has 3' "$tmp/err" || fail "page 4 message: $(cat "$tmp/err")"

"$tsrtf" roundtrip "$in" "$tmp/again.rtf"
"$tsrtf" text "$tmp/again.rtf" > "$tmp/text2"
cmp "$tmp/text" "$tmp/text2" || fail "roundtrip changed the text"

printf 'not rtf' > "$tmp/BAD.RTF"
if "$tsrtf" text "$tmp/BAD.RTF" 2> "$tmp/err"; then fail "bad file accepted"; fi
grep -q "Can't import file: $tmp/BAD.RTF: not an RTF file" "$tmp/err" || fail "bad file message: $(cat "$tmp/err")"
if "$tsrtf" frobnicate "$in" 2> /dev/null; then fail "unknown command accepted"; fi
echo ok
