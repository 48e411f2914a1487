# What the tmux tests share, sourced once they have set server (the tmux
# server's name), target (the session they read) and name (how their
# messages start): reading the pane, and waiting up to 10 seconds for it to
# show (or, with -n, to stop showing) a text.
pane() { tmux -L "$server" capture-pane -p -t "$target"; }

waitfor() {
  local negate=0
  if [ "$1" = -n ]; then negate=1; shift; fi
  for _ in $(seq 200); do
    if pane | grep -qF -- "$1"; then [ $negate = 0 ] && return 0
    else [ $negate = 1 ] && return 0; fi
    sleep 0.05
  done
  echo "$name: gave up waiting for '$1' (negate $negate); the pane shows:" >&2
  pane >&2
  return 1
}
