# The pieces every terminal test of the installer uses, sourced after
# `set -euo pipefail` with PANE_NAME set to a short name for the tmux server:
# t (tmux on a server of its own), $dir (a scratch folder removed at the end
# with the server), wait_for SESSION TEXT [SECONDS] and sane STTY-FILE
# (PANE_WHAT names the program in its complaint).
command -v tmux >/dev/null || { echo "tmux is not installed (scripts/deps.sh installs it)"; exit 77; }
sock="tidings-${PANE_NAME}-$$"
dir=$(mktemp -d)
t() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() { t kill-server 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

# Polls the pane (tmux offers no event to wait on) for a text, at most
# SECONDS (20 unless told).
wait_for() {
  local polls=$(( ${3:-20} * 20 ))
  for _ in $(seq 1 "$polls"); do
    t capture-pane -p -t "$1" | grep -qF -- "$2" && return 0
    sleep 0.05
  done
  echo "never saw \"$2\" in $1:"; t capture-pane -p -t "$1"; return 1
}

sane() {
  grep -q -- ' icanon' "$1" && grep -q -- ' echo ' "$1" && ! grep -q -- '-icanon\|-echo ' "$1" ||
    { echo "terminal not sane after ${PANE_WHAT:-the program}:"; cat "$1"; return 1; }
}
