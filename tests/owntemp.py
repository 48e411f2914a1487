"""The library suites' folders of temporary files, as ctest runs them: each
suite of the test binaries named runs with TMPDIR its own folder under the
suites' temporary root, made when ctest read the cases, never the machine's
shared one (where another run's files would meet its own).

Arguments: ctest, the build tree it runs in, the temporary root, then the
test binaries."""
import json
import os
import subprocess
import sys

ctest, build, root, binaries = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True, capture_output=True)
suites = dict.fromkeys(binaries, 0)
faults = []
for test in json.loads(shown.stdout)["tests"]:
    binary = (test.get("command") or [""])[0]
    if binary not in suites:
        continue
    suites[binary] += 1
    env = [v for p in test.get("properties", []) if p["name"] == "ENVIRONMENT" for v in p["value"]]
    given = [v[len("TMPDIR="):] for v in env if v.startswith("TMPDIR=")]
    own = os.path.join(root, test["name"])
    if given != [own] or not os.path.isdir(own):
        faults.append("%s of %s runs with TMPDIR %s, not its own folder %s"
                      % (test["name"], os.path.basename(binary), given[0] if given else "unset", own))
faults += ["%s: no suite of it is listed" % os.path.basename(b) for b, n in suites.items() if n == 0]
for fault in faults:
    print(fault)
print("%d suites checked, %d without a folder of their own" % (sum(suites.values()), len(faults)))
sys.exit(1 if faults else 0)
