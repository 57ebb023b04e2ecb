#!/usr/bin/env bash
# The terminal back end under tmux: a sheet is shown, terminal keys arrive as
# the screen's key values, and the terminal is sane after the program ends;
# a terminal of 40 x 10 is refused with a clear text.
set -euo pipefail
demo=$1
PANE_NAME=smoke
source "$(dirname "$0")/pane.sh"

t new-session -d -s big -x 90 -y 30 \
  "$demo show hint; echo status=\$?; stty -a > $dir/stty-big; echo finished; sleep 60"
wait_for big "Hit ◄─┘ to accept, or ESC to exit"
wait_for big "┼───┼───┼"
for pair in "Up 4800" "Down 5000" "Left 4B00" "Right 4D00" "Home 4700" "End 4F00" "PageUp 4900" \
            "PageDown 5100" "IC 5200" "DC 5300" "Tab 0009" "BTab 0F00" "Enter 000D" "BSpace 0008" "a 0061"; do
  set -- $pair
  t send-keys -t big "$1"
  wait_for big "key $2"
done
# Too small for a while, then large again: the text says so, then the screen comes back.
t resize-window -t big -x 40 -y 10
wait_for big "needs a screen of 80 x 25"
t resize-window -t big -x 90 -y 30
wait_for big "Hit ◄─┘ to accept, or ESC to exit"
t send-keys -t big Escape
wait_for big "finished"
wait_for big "status=0"
sane "$dir/stty-big"

t new-session -d -s small -x 40 -y 10 \
  "$demo show hint; echo status=\$?; stty -a > $dir/stty-small; echo finished; sleep 60"
wait_for small "finished"
wait_for small "needs a screen of 80 x 25"
wait_for small "status=1"
sane "$dir/stty-small"
# Ended by a signal: the terminal is given back all the same.
t new-session -d -s signal -x 90 -y 30 \
  "$demo show hint < /dev/tty & echo \$! > $dir/pid; wait \$!; echo status=\$?; stty -a > $dir/stty-signal; echo finished; sleep 60"
wait_for signal "Hit ◄─┘ to accept, or ESC to exit"
kill -TERM "$(cat "$dir/pid")"
wait_for signal "finished"
wait_for signal "status=143"
sane "$dir/stty-signal"
echo "terminal smoke test passed"
