#!/usr/bin/env bash
# The installer on a real terminal (tmux): the opening screen and the source
# prompt, ESC at the destination prompt (status 1), and a whole installation
# from the two disks whose start command reaches the launcher; the terminal
# is sane after each run.
#   install_terminal.sh INSTALL DISKS_DIR
set -euo pipefail
install=$1
disks=$(cd "$2" && pwd)
PANE_NAME=install
PANE_WHAT="the installer"
source "$(dirname "$0")/../../support/tests/pane.sh"
run() { # run SESSION DRIVE-C ARGS...  (TERM_FOR_RUN: the terminal type it is told)
  local session=$1 drive=$2; shift 2
  mkdir -p "$drive"
  t new-session -d -s "$session" -x 80 -y 25 \
    "${TERM_FOR_RUN:+TERM=$TERM_FOR_RUN} TIDINGS_DRIVES='C=$drive' TIDINGS_DISKS='$disks' \
     TIDINGS_KEYS_FILE='$dir/$session.keys' '$install' $*; echo status=\$?; stty -a > '$dir/$session.stty'; \
     echo finished; sleep 60"
}

# Told it is an xterm, as a terminal type carried in from outside says,
# while tmux sends its own forms of the keys.
TERM_FOR_RUN=xterm-256color run esc "$dir/c1"
wait_for esc "Tessera v3.0 - Installation Utility"
wait_for esc "Enter drive letter and path to install from:"
wait_for esc "Hit ◄─┘ to accept, or ESC to exit"
wait_for esc "║ A:"
t send-keys -t esc Enter
wait_for esc "Enter drive letter and path to install to:"
wait_for esc "C:\\VAVIVA"
# Home and End as this terminal sends them move in the field; they are not ESC.
t send-keys -t esc Home
t send-keys -t esc D
wait_for esc "D:\\VAVIVA"
t send-keys -t esc End
t send-keys -t esc X
wait_for esc "D:\\VAVIVAX"
t send-keys -t esc Escape
wait_for esc "status=1"
wait_for esc "finished"
sane "$dir/esc.stty"
[ ! -e "$dir/esc.keys" ] || { echo "ESC left keys for the shell"; exit 1; }

run whole "$dir/c2"
wait_for whole "install from:"
t send-keys -t whole Enter
wait_for whole "install to:"
t send-keys -t whole Enter
wait_for whole "Please insert disk 2"
t send-keys -t whole Space
wait_for whole "Release Notes"
t send-keys -t whole End
wait_for whole "cursor ▲▼ to scroll, ESC to exit"
t send-keys -t whole Escape
wait_for whole "status=0"
wait_for whole "finished"
sane "$dir/whole.stty"
[ "$(sed -n 2p "$dir/whole.keys")" = "TS" ] || { echo "the start command did not reach the launcher"; cat "$dir/whole.keys"; exit 1; }
[ "$(sed -n 1p "$dir/whole.keys")" = "$dir/c2/VAVIVA" ] || { echo "the launcher would run TS elsewhere:"; cat "$dir/whole.keys"; exit 1; }
for f in TS tessera TALVO.DLL TALVO.MSG TSSPRIME.MCV PAXIREC.TXT; do
  [ -e "$dir/c2/VAVIVA/$f" ] || { echo "$f was not installed"; exit 1; }
done
# The last screen stays as it was when the program ends: nothing scrolls it,
# and the cursor waits at the start of the bottom row.  The shell prints
# nothing until the screen has been looked at.
mkdir -p "$dir/c4"
t new-session -d -s last -x 80 -y 25 \
  "TIDINGS_DRIVES='C=$dir/c4' TIDINGS_DISKS='$disks' '$install' NOBBS; echo \$? > '$dir/last.status'; sleep 60"
wait_for last "install from:"
t send-keys -t last Enter
wait_for last "install to:"
t send-keys -t last Enter
wait_for last "Please insert disk 2"
t send-keys -t last Space
wait_for last "Release Notes"
t send-keys -t last Escape
wait_for last "Press any key to exit."
t capture-pane -p -t last > "$dir/before.txt"
t send-keys -t last q
for _ in $(seq 1 200); do [ -s "$dir/last.status" ] && break; sleep 0.05; done
[ "$(cat "$dir/last.status")" = 0 ] || { echo "the NOBBS run ended with $(cat "$dir/last.status")"; exit 1; }
t capture-pane -p -t last > "$dir/after.txt"
cmp -s "$dir/before.txt" "$dir/after.txt" ||
  { echo "the screen moved when the installer ended:"; diff "$dir/before.txt" "$dir/after.txt"; exit 1; }
[ "$(t display-message -p -t last '#{cursor_x},#{cursor_y}')" = "0,24" ] ||
  { echo "the cursor is not at the start of row 24: $(t display-message -p -t last '#{cursor_x},#{cursor_y}')"; exit 1; }
# A destination drive on a full-size-2-MB file system of its own, where the
# system lets a user mount one: the space check reads the real free space.
mkdir -p "$dir/c3"
if unshare -rm sh -c "mount -t tmpfs -o size=2m tmpfs '$dir/c3'" 2>/dev/null; then
  t new-session -d -s small -x 80 -y 25 \
    "unshare -rm sh -c \"mount -t tmpfs -o size=2m tmpfs '$dir/c3' && TIDINGS_DRIVES='C=$dir/c3' \
     TIDINGS_DISKS='$disks' '$install'; echo status=\\\$?; stty -a > '$dir/small.stty'; echo finished\"; sleep 60"
  wait_for small "install from:"
  t send-keys -t small Enter
  wait_for small "install to:"
  t send-keys -t small Enter
  wait_for small "Sorry, there is not enough space to copy"
  wait_for small "bytes are needed, but only 2097152"
  t send-keys -t small Escape
  wait_for small "status=1"
  wait_for small "finished"
  sane "$dir/small.stty"
else
  echo "no file system of its own for the full-disk run: skipped"
fi
echo "installer terminal test passed"
