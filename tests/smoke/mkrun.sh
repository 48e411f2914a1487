#!/usr/bin/env bash
# The `make run` recipe (tools/mkrun) on the test build's tree: the program
# prints its address, a browser's first request is sent on to a new session
# with its cookie, the simulated modem holds the pseudo-terminal of "com1",
# and Ctrl-C ends everything mkrun started. A port preferred (as `make run`
# prefers the shipped settings' port, which a test never takes) is taken
# when free; held by another, mkrun says so and takes a free one. mkrun runs
# in a session of its own so that whatever it leaves can be found; the
# lifetime only bounds a run that goes wrong.
#
# Arguments: the source tree and the build tree.
set -euo pipefail
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
sid=
holder=
# What mkrun wrote beside the test programs goes with the run.
cleanup() {
  if [ -n "$sid" ]; then
    for p in $(pgrep -s "$sid"); do kill -KILL "$p" 2>/dev/null || true; done
  fi
  if [ -n "$holder" ]; then kill -KILL "$holder" 2>/dev/null || true; fi
  rm -rf "$scratch" "$build_dir/bin/tolvane.cfg" "$build_dir/bin/canada.zdb"
}
trap cleanup EXIT
# What the run under test says; each run writes a file of its own, so that
# a line of the one before is never read as the next one's.
out=$scratch/out
fail() { echo "FAIL: $*"; echo "--- mkrun said:"; cat "$out" || true; exit 1; }
# Waits up to $1 seconds for the command after it to succeed.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# A port free a moment ago, for mkrun to prefer.
preferred=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A runtime folder of its own: the lock "tolvane" of another run on this
# machine is not this one's. The listings and phone clients on ports mkrun
# holds: a listings server on the shipped port would change the first page.
mkdir -m 700 "$scratch/runtime"
XDG_RUNTIME_DIR=$scratch/runtime setsid "$source_dir/tools/mkrun" "$build_dir" --lifetime 120 \
  --preferport "$preferred" --modemlog "$scratch/modem.log" --heldpeers >"$scratch/out" 2>&1 &
sid=$!

within 60 grep -q '^Tolvane is at ' "$scratch/out" || fail "no address"
url=$(sed -n 's/^Tolvane is at //p' "$scratch/out")
[[ $url == "http://127.0.0.1:$preferred/" ]] || fail "address $url, not on the port preferred ($preferred)"
# Under the address, how the first user begins.
within 10 bash -c "grep -A1 '^Tolvane is at ' '$scratch/out' | tail -n 1 | grep -q 'tick \"This is a new account\"'" ||
  fail "no line for the first user under the address"

# The address itself is the session page, which sends a new browser on to
# the login page; a first request for a page of the site goes to the session
# page. Each with the cookie of its new session.
cookie='^set-cookie: [0-9A-F]{8}=[0-9A-F]{48}; path=/; HttpOnly; SameSite=Strict'
pages=${url}quennick/documents/
for ask in "$url=${pages}index.htm" "${pages}index.htm=${pages}sessionhtm"; do
  reply=$(curl -s -i --max-time 30 "${ask%%=*}" | tr -d '\r') || fail "curl of ${ask%%=*}"
  grep -q "^HTTP/1.1 302 " <<<"$reply" || fail "no redirect for ${ask%%=*}: $reply"
  grep -qix "location: ${ask#*=}" <<<"$reply" || fail "not sent to ${ask#*=}: $reply"
  grep -Eqi "$cookie" <<<"$reply" || fail "no session cookie: $reply"
done

pty=$(sed -n 's/^\t\tcom1=//p' "$build_dir/bin/tolvane.cfg" | tr -d '\r')
[[ $pty == /dev/pts/* && -c $pty ]] || fail "com1 is $pty"
sim=$(pgrep -s "$sid" -x brumel_modemsim) || fail "no simulated modem"
ls -l /proc/"$sim"/fd | grep -q /dev/ptmx || fail "the simulated modem holds no terminal"

# Ended, or a zombie waiting for its parent.
gone() { local s; s=$(ps -o stat= -p "$1" || true); [[ -z $s || $s == Z* ]]; }
kill -INT "$sid"
within 60 gone "$sid" || fail "mkrun still runs after Ctrl-C"
wait "$sid" || fail "mkrun ended with status $?"
within 10 bash -c "! pgrep -s $sid >/dev/null" || fail "left behind: $(pgrep -a -s "$sid")"

# The port preferred held by another: mkrun says so and serves on a free one.
/usr/bin/python3 -c 'import signal, socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print("held", flush=True)
signal.pause()' "$preferred" >"$scratch/held" 2>&1 &
holder=$!
within 30 grep -q '^held$' "$scratch/held" || fail "the port was not held: $(cat "$scratch/held")"
out=$scratch/out2
XDG_RUNTIME_DIR=$scratch/runtime setsid "$source_dir/tools/mkrun" "$build_dir" --lifetime 120 \
  --preferport "$preferred" >"$out" 2>&1 &
sid=$!
within 60 grep -q '^Tolvane is at ' "$out" || fail "no address while the port was held"
grep -q "^mkrun: port $preferred is taken; Tolvane takes port [0-9]* this time\.$" "$out" ||
  fail "no word of the port taken"
again=$(sed -n 's/^Tolvane is at //p' "$out")
[[ $again =~ ^http://127\.0\.0\.1:[0-9]+/$ && $again != "$url" ]] || fail "address $again while $preferred was held"
kill -INT "$sid"
within 60 gone "$sid" || fail "mkrun still runs after Ctrl-C"
wait "$sid" || fail "mkrun ended with status $?"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
echo "ok: $url, then $again"
