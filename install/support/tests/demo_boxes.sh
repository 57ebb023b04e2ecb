#!/usr/bin/env bash
# The demo program on the headless screen: every box opens, a field takes
# input, and a fatal error ends with status 70 and its line in PAXCAT.OUT.
set -uo pipefail
demo=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
for b in background disk hint source destination progress nospace title question rip notes \
         rename-old rename-existing newname invalid completion match notempty fatal critical; do
  "$demo" --headless '\e' show "$b" > screen.txt || { echo "box $b: status $?"; exit 1; }
done
"$demo" --headless '\H\X\X\Id:\r' field > screen.txt
s=$?
[ $s -eq 0 ] && head -1 screen.txt | grep -q '^accepted "D:\\VAVIVA"' || { echo "field: status $s"; head -1 screen.txt; exit 1; }
"$demo" --headless x fatal 'Disk error' > screen.txt
s=$?
[ $s -eq 70 ] && grep -q ' Disk error$' PAXCAT.OUT && grep -q 'Disk error' screen.txt ||
  { echo "fatal: status $s"; cat PAXCAT.OUT; exit 1; }
"$demo" --headless x memory > screen.txt
s=$?
[ $s -eq 49 ] && grep -q 'There is not enough memory to continue.' screen.txt || { echo "memory: status $s"; exit 1; }
echo "demo boxes passed"
