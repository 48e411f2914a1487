#!/usr/bin/env bash
# The `make run` recipe (tools/mkrun) on the test build's tree: the program
# prints its address, a browser's first request is sent on to a new session
# with its cookie, the simulated modem holds the pseudo-terminal of "com1",
# and Ctrl-C ends everything mkrun started, its signal handlers touching no
# threading object. A port preferred (as `make run` prefers the shipped
# settings' port, which a test never takes) is taken when free; held by
# another, mkrun says so and takes a free one. mkrun runs in a session of
# its own so that whatever it leaves can be found; the lifetime only bounds
# a run that goes wrong.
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

# A handler runs between any two steps of the main thread, which may hold
# the lock of a threading object it waits on: mkrun's handlers touch none,
# directly or through the functions they call. No timing reaches that race,
# so the handlers' code is read.
/usr/bin/python3 - "$source_dir/tools/mkrun" <<'EOF' || exit 1
import ast
import sys

tree = ast.parse(open(sys.argv[1]).read(), sys.argv[1])
# What names the threading module or an object made by it: the module (and
# what is imported from it), and every name or attribute assigned a call of it.
threaded = {"threading"}
for node in ast.walk(tree):
    if isinstance(node, ast.Import):
        threaded.update(a.asname or a.name for a in node.names if a.name == "threading")
    elif isinstance(node, ast.ImportFrom) and node.module == "threading":
        threaded.update(a.asname or a.name for a in node.names)
for node in ast.walk(tree):
    if isinstance(node, ast.Assign) and isinstance(node.value, ast.Call):
        made = node.value.func
        while isinstance(made, ast.Attribute):
            made = made.value
        if isinstance(made, ast.Name) and made.id in threaded:
            for target in node.targets:
                threaded.add(target.attr if isinstance(target, ast.Attribute) else getattr(target, "id", ""))
functions = {f.name: f for f in ast.walk(tree) if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))}


def touched(node, seen):
    """The threading names that node's code and the functions it calls use."""
    found = set()
    for n in ast.walk(node):
        name = n.id if isinstance(n, ast.Name) else n.attr if isinstance(n, ast.Attribute) else None
        if name in threaded:
            found.add(name)
        if isinstance(n, ast.Call) and isinstance(n.func, ast.Name) and n.func.id in functions \
                and n.func.id not in seen:
            seen.add(n.func.id)
            found |= touched(functions[n.func.id], seen)
    return found


handlers = 0
faults = []
for call in ast.walk(tree):
    if not (isinstance(call, ast.Call) and isinstance(call.func, ast.Attribute) and call.func.attr == "signal"
            and isinstance(call.func.value, ast.Name) and call.func.value.id == "signal"):
        continue
    handler = call.args[1] if len(call.args) > 1 else None
    if isinstance(handler, ast.Attribute) and isinstance(handler.value, ast.Name) and handler.value.id == "signal":
        continue  # SIG_IGN, SIG_DFL
    if isinstance(handler, ast.Name) and handler.id in functions:
        handler = functions[handler.id]
    elif not isinstance(handler, ast.Lambda):
        faults.append("line %d: a handler this check cannot read" % call.lineno)
        continue
    handlers += 1
    used = touched(handler, set())
    if used:
        faults.append("line %d: the handler touches %s" % (call.lineno, ", ".join(sorted(used))))
if not handlers:
    faults.append("no signal handler found")
for fault in faults:
    print("mkrun's signal handlers: " + fault)
sys.exit(1 if faults else 0)
EOF

# A port free a moment ago, for mkrun to prefer: one of mkrun's own, below
# the range the kernel gives outgoing connections, so that no other test's
# client takes it first.
preferred=$(/usr/bin/python3 -c 'import importlib.machinery, sys
mkrun = importlib.machinery.SourceFileLoader("mkrun", sys.argv[1]).load_module()
print(mkrun.freeport("127.0.0.1"))' "$source_dir/tools/mkrun")

# Every port mkrun hands out lies outside that range, read here from the
# kernel itself.
/usr/bin/python3 - "$source_dir/tools/mkrun" "$preferred" <<'EOF' || exit 1
import importlib.machinery
import sys

mkrun = importlib.machinery.SourceFileLoader("mkrun", sys.argv[1]).load_module()
with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
    low, high = (int(n) for n in f.read().split()[:2])
# Those of one run are claimed until it ends: each a port of its own.
handed = [mkrun.freeport("127.0.0.1") for _ in range(200)]
inside = [p for p in [int(sys.argv[2])] + handed if low <= p <= high]
if inside or len(set(handed)) != len(handed):
    print("mkrun's ports: %d of %d inside %d-%d (the first %s), %d handed twice"
          % (len(inside), len(handed) + 1, low, high, inside[:1], len(handed) - len(set(handed))))
    sys.exit(1)
EOF

# A runtime folder of its own: the lock "tolvane" of another run on this
# machine is not this one's; and a temporary folder of its own, where the
# program writes the day's log. The listings and phone clients on ports
# mkrun holds: a listings server on the shipped port would change the first
# page.
mkdir -m 700 "$scratch/runtime" "$scratch/tmp"
XDG_RUNTIME_DIR=$scratch/runtime TMPDIR=$scratch/tmp setsid "$source_dir/tools/mkrun" "$build_dir" --lifetime 120 \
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
XDG_RUNTIME_DIR=$scratch/runtime TMPDIR=$scratch/tmp setsid "$source_dir/tools/mkrun" "$build_dir" --lifetime 120 \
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
