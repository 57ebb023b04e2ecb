#!/usr/bin/env bash
# A build folder configured by another generator than ours is built with
# its own, and the operator is told so, instead of the build stopping.
#   configure_test.sh SOURCE
set -euo pipefail
source=$(cd "$1" && pwd)
dir=$(mktemp -d /tmp/tidings-configure-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v make >/dev/null || { echo "make is not installed: skipped"; exit 77; }

# configure.sh knows nothing of the project it configures: a project of
# nothing shows it as well as ours, in a fraction of the time.
project="$dir/project"
mkdir -p "$project"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(probe NONE)\n' > "$project/CMakeLists.txt"
cmake -S "$project" -B "$dir/build" -G "Unix Makefiles" >/dev/null 2>&1 || fail "the first configuration failed"
"$source/scripts/configure.sh" "$project" "$dir/build" 2> "$dir/said" ||
  { cat "$dir/said" >&2; fail "configuring a folder made by another generator stopped"; }
grep -q 'configured with "Unix Makefiles"; building with it' "$dir/said" || { cat "$dir/said" >&2; fail "nothing was said"; }
grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' "$dir/build/CMakeCache.txt" || fail "the folder's generator changed"
echo "ok: a Unix Makefiles folder is configured with its own generator"
