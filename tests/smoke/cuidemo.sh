#!/usr/bin/env bash
# The console toolkit's demo in a tmux window of 80 x 25: reads its first
# screen, opens the File menu, orders through the dialog, reads the message
# box, checks that a closed box leaves the desk as it was, walks a prepared
# folder in the Open dialog's folder box, measures the CPU
# it uses while it waits for keys, ends it with Alt+X and a second run of it
# with a termination signal, and checks each time that the terminal's modes
# are as they were. Every wait for the screen is for a condition, with a
# deadline.
set -euo pipefail
bin=$1
work=$(mktemp -d)
# The tmux server's socket in the work folder: tmux leaves it behind.
export TMUX_TMPDIR=$work
server=cuidemo-$$
trap 'tmux -L "$server" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

target=demo
name=cuidemo
. "$(dirname "$0")/tmuxpane.sh"
keys() { tmux -L "$server" send-keys -t "$target" "$@"; }
fail() {
  echo "cuidemo: $1; the pane shows:" >&2
  pane >&2
  exit 1
}

# Line n of the pane (0 the top), and a check of how it starts.
line() { pane | sed -n "$(($1 + 1))p"; }
starts() { case "$(line "$1")" in "$2"*) ;; *) fail "line $1 is not '$2...'" ;; esac; }

# The desk between the bars: every row of the light shade.
shade=$(printf '░%.0s' $(seq 80))
deskclear() {
  for row in $(seq 1 23); do
    [ "$(line "$row")" = "$shade" ] || return 1
  done
}
waitclear() {
  for _ in $(seq 200); do
    deskclear && return 0
    sleep 0.05
  done
  fail "the desk is not clear"
}

# The pane once two readings 50 ms apart agree: a box can be caught half
# drawn.
settled() {
  local prev now
  prev=$(pane)
  for _ in $(seq 200); do
    sleep 0.05
    now=$(pane)
    [ "$now" = "$prev" ] && { printf '%s\n' "$now"; return 0; }
    prev=$now
  done
  fail "the screen does not settle"
}

# The folder the Open dialog lists: a subfolder and a file whose name holds
# the byte 0x1B.
mkdir -p "$work/tree/sub/inner"
: > "$work/tree/plain"
: > "$work/tree/e$(printf '\033')x"

tmux -L "$server" -f /dev/null new-session -d -s demo -x 80 -y 25 \
  "stty -a > $work/before; echo before; $bin $work/tree; rc=\$?; stty -a > $work/after; echo exit=\$rc; read -r _; $bin; rc=\$?; stty -a > $work/again; echo again=\$rc; echo shell-back; sleep 60"

# The first screen: the bar, the background, the status bar.
waitfor "Alt+X Exit"
waitclear
settled > /dev/null
# (capture-pane drops the blanks at the end of a line)
[ "$(line 0)" = " File  Help" ] || fail "the menu bar"
[ "$(line 24)" = " Alt+X Exit" ] || fail "the status bar"

# The File box under its bar item.
keys M-f
waitfor "Order..."
settled > /dev/null
starts 1 "┌─────────────┐ "
starts 2 "│ Order...    │ "
starts 3 "│ Open...     │ "
starts 4 "├─────────────┤ "
starts 5 "│ Exit  Alt+X │ "
starts 6 "└─────────────┘ "

# The order dialog: a name, the third province, OK.
keys Enter
waitfor "Name:"
waitfor -n "Order..."
keys -l Ada
waitfor "Ada"
keys Tab Down Down Space
waitfor "(•) Calder"
keys Enter
waitfor " Ordered "
waitfor -n " Order "
settled > /dev/null
pane | grep -qF "Name: Ada" || fail "the typed name"
pane | grep -qF "Province: Calder" || fail "the chosen province"
keys Enter
waitfor -n " Ordered "
waitclear

# The dialog again, left with Esc: no message box.
keys M-f Enter
waitfor "Name:"
keys BTab Escape
waitfor -n "Name:"
waitclear

# The Open dialog: the folder box lists the prepared folder, the name with
# the escape byte shown as its glyph; Enter walks into sub/ and, on ../,
# back, and the screen reads as it did.
keys M-f Down Enter
waitfor "sub/"
first=$(settled)
grep -qF "e←x" <<< "$first" || fail "the name with the escape byte"
keys Down Enter
waitfor "inner/"
waitfor -n "plain"
keys Enter
waitfor "plain"
back=0
for _ in $(seq 200); do
  [ "$(pane)" = "$first" ] && { back=1; break; }
  sleep 0.05
done
[ $back = 1 ] || fail "the folder after the walk back"
keys Escape
waitfor -n "sub/"
waitclear

# Idle: under a tenth of a second of CPU in two seconds of waiting.
shell=$(tmux -L "$server" display -p -t demo '#{pane_pid}')
pid=$(ps -o pid= --ppid "$shell" | tr -d ' ')
[ -n "$pid" ] || fail "no demo process"
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep 2
after=$(ticks)
[ $(((after - before) * 10)) -lt "$hz" ] || fail "$((after - before)) ticks of CPU while idle"

# Alt+X ends it; the terminal is as it was (the modes are written before the
# status is shown, so the status means the file is whole). The shell holds the second run
# until Enter: started at once, its screen could hide "exit=0" before a
# reading of the pane caught it.
keys M-x
waitfor "exit=0"
cmp "$work/before" "$work/after"

# The second run ends on a termination signal, and gives the terminal back too.
keys Enter
waitfor "Alt+X Exit"
pid=$(ps -o pid= --ppid "$shell" | tr -d ' ')
[ -n "$pid" ] || fail "no second demo process"
kill -TERM "$pid"
waitfor "again=0"
waitfor "shell-back"
cmp "$work/before" "$work/again"
echo "cuidemo: passed"
