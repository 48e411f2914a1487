#!/usr/bin/env bash
# The console smoke test: runs consmoke in a tmux window of 80 x 24, reads
# the drawn canvas from the pane, types keys and checks they arrive as key
# records, ends it with "q" and checks that the terminal's modes and screen
# are as they were. Every wait is for a condition, with a deadline.
set -euo pipefail
bin=$1
work=$(mktemp -d)
# The tmux server's socket in the work folder: tmux leaves it behind.
export TMUX_TMPDIR=$work
server=consmoke-$$
trap 'tmux -L "$server" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

target=smoke
name="console smoke"
. "$(dirname "$0")/tmuxpane.sh"

tmux -L "$server" -f /dev/null new-session -d -s smoke -x 80 -y 24 \
  "stty -a > $work/before; echo before; $bin; echo exit=\$?; stty -a > $work/after; echo shell-back; sleep 60"

waitfor "Tolvane console"
waitfor "24 rows, 80 columns"
tmux -L "$server" send-keys -t smoke -l 'a'
waitfor "key a scan 1E down repeat 0 mods 0"
waitfor "key a scan 9E up"
tmux -L "$server" send-keys -t smoke -l 'B'
waitfor "key B scan 30 down repeat 0 mods 10"
tmux -L "$server" send-keys -t smoke Up
waitfor "key - scan E048 down"
tmux -L "$server" send-keys -t smoke -l 'q'
waitfor "exit=0"
waitfor "shell-back"
waitfor -n "Tolvane console"
cmp "$work/before" "$work/after"
pane | grep -qF "before"
echo "console smoke: passed"
