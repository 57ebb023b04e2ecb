#!/usr/bin/env bash
# configure.sh SOURCE DIR [cmake options...]
#
# Configures the build folder DIR: with Ninja when it is new; a folder that
# was configured before keeps the generator it was made with (CMake refuses
# to switch one), and says so when that is not Ninja.
set -euo pipefail
source=$1 dir=$2
shift 2
generator=(-G Ninja)
if [ -f "$dir/CMakeCache.txt" ]; then
  generator=()
  made_with=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
  if [ -n "$made_with" ] && [ "$made_with" != Ninja ]; then
    echo "$dir was configured with \"$made_with\"; building with it (remove $dir to build with Ninja)" >&2
  fi
fi
cmake -S "$source" -B "$dir" "${generator[@]}" "$@" >/dev/null
