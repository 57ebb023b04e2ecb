#!/bin/sh
# run_with_keys.sh PROGRAM [ARGUMENTS...]
#
# Runs a program that may leave keys for the command line (the BIOS keyboard
# buffer of platform/dos), then runs the command it left, in the directory
# it left it in, as the DOS command line would have done.  The program's
# own exit status is kept when it leaves nothing.
keys=$(mktemp "${TMPDIR:-/tmp}/tidings-keys.XXXXXX") || exit 1
trap 'rm -f "$keys"' EXIT
TIDINGS_KEYS_FILE=$keys "$@"
status=$?
[ -s "$keys" ] || exit "$status"
directory=$(sed -n 1p "$keys")
command=$(sed -n 2p "$keys")
[ -n "$command" ] || exit "$status"
cd "$directory" || exit "$status"
# A command names a program of that directory first, as on DOS.
PATH="$directory:$PATH" sh -c "$command"
