#!/usr/bin/python3
"""Drives headless Chromium through the DevTools protocol, for the site's
browser walk.

Chromium starts headless with a fresh profile and --remote-debugging-port=0;
the helper reads the websocket address from the "DevTools listening on
ws://..." line it prints on standard error, attaches to its page and keeps
every console message and every response's status (redirects too). It
navigates, evaluates script, fills and submits forms (files chosen for
their file fields), keeps the texts of the dialogs the pages open, waits
for loads and conditions with deadlines, sets the download folder and takes
screenshots. Uses the standard
library and Debian's python3-websocket only.
"""
import base64
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time

import websocket

CHROMIUM = "/usr/bin/chromium"
# How long a command to the browser may take.
CALLWAIT = 60


class Failure(Exception):
    """A step that did not happen within its deadline, or a protocol error."""


def overtaken(failure):
    """The browser's answer to an evaluation that a navigation overtook: the
    page was between two documents when it came."""
    return any(text in str(failure) for text in ("Inspected target navigated or closed",
                                                 "Cannot find context with specified id",
                                                 "Execution context was destroyed"))


def awaitline(pipe, pattern, deadline, what):
    """The match of the pattern (bytes, multi-line) in what the pipe gives
    within the deadline; a failure that quotes what it gave."""
    end = time.monotonic() + deadline
    seen = b""
    while time.monotonic() < end:
        ready, _, _ = select.select([pipe], [], [], end - time.monotonic())
        if not ready:
            break
        chunk = os.read(pipe.fileno(), 4096)
        if not chunk:
            break
        seen += chunk
        found = re.search(pattern, seen, re.MULTILINE)
        if found:
            return found
    raise Failure("no %s within %d s: %s" % (what, deadline, seen.decode(errors="replace")))


class Browser:
    def __init__(self, profile, downloads=None, width=1024, height=768, deadline=30):
        self.console = []
        self.responses = []
        self.downloaded = []
        # The texts of the alerts the pages opened.
        self.dialogs = []
        self._events = []
        self._next = 0
        # A temporary folder of its own, removed when it has ended: Chromium
        # leaves the folder of its singleton socket behind there.
        self._temp = tempfile.mkdtemp(prefix="brmchromium.")
        self._proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
             "--remote-debugging-port=0", "--window-size=%d,%d" % (width, height), "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=dict(os.environ, TMPDIR=self._temp))
        try:
            self._ws = websocket.create_connection(self._address(deadline), timeout=deadline)
            pages = [t for t in self._call("Target.getTargets")["targetInfos"] if t["type"] == "page"]
            if not pages:
                raise Failure("chromium opened no page")
            self._session = self._call("Target.attachToTarget", {"targetId": pages[0]["targetId"],
                                                                 "flatten": True})["sessionId"]
            for domain in ("Page", "Runtime", "Network", "Log"):
                self.call(domain + ".enable")
            if downloads:
                self._call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads,
                                                            "eventsEnabled": True})
        except Exception:
            self.close()
            raise

    def _address(self, deadline):
        found = awaitline(self._proc.stderr, rb"^DevTools listening on (ws://\S+)", deadline,
                          "chromium's DevTools address")
        return found.group(1).decode()

    def _call(self, method, params=None, session=None):
        self._next += 1
        ident = self._next
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._ws.send(json.dumps(message))
        # A wait before may have left a short time-out.
        self._ws.settimeout(CALLWAIT)
        while True:
            reply = json.loads(self._ws.recv())
            if reply.get("id") == ident:
                if "error" in reply:
                    raise Failure("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self._take(reply)

    def _take(self, event):
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            self.console.append(" ".join(str(a.get("value", a.get("description", ""))) for a in params["args"]))
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            self.console.append(details.get("exception", {}).get("description", details.get("text", "")))
        elif method == "Log.entryAdded":
            self.console.append(params["entry"]["text"])
        elif method == "Network.requestWillBeSent" and "redirectResponse" in params:
            self.responses.append((params["redirectResponse"]["url"], params["redirectResponse"]["status"]))
        elif method == "Network.responseReceived":
            self.responses.append((params["response"]["url"], params["response"]["status"]))
        elif method == "Browser.downloadProgress" and params.get("state") == "completed":
            self.downloaded.append(params["guid"])
        elif method == "Page.javascriptDialogOpening":
            self.dialogs.append(params.get("message", ""))
        if method:
            self._events.append(method)

    def call(self, method, params=None):
        """A command to the page; its result."""
        return self._call(method, params, self._session)

    def await_event(self, method, deadline=30):
        """Waits for the page to send the event, counting from now."""
        self._events.clear()
        end = time.monotonic() + deadline
        while method not in self._events:
            left = end - time.monotonic()
            if left <= 0:
                raise Failure("no %s within %d s" % (method, deadline))
            self._ws.settimeout(left)
            try:
                self._take(json.loads(self._ws.recv()))
            except websocket.WebSocketTimeoutException:
                raise Failure("no %s within %d s" % (method, deadline))

    def navigate(self, url, deadline=30):
        self._events.clear()
        self.call("Page.navigate", {"url": url})
        self._await_load(deadline)

    def _await_load(self, deadline):
        if "Page.loadEventFired" not in self._events:
            self.await_event("Page.loadEventFired", deadline)

    def evaluate(self, expression):
        """The value of the expression in the page (or in a frame the
        expression names itself)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise Failure("%s: %s" % (expression, result["exceptionDetails"].get("text", "")))
        return result["result"].get("value")

    def evaluate_or(self, expression, overtaken_value):
        """The value of the expression, or the value given when a navigation
        overtook its answer: the page was between two documents."""
        try:
            return self.evaluate(expression)
        except Failure as failure:
            if overtaken(failure):
                return overtaken_value
            raise

    def await_true(self, expression, deadline=30):
        """Waits until the expression is true in the page; asked while the
        page changes document, it is not yet."""
        self.await_that(lambda: self.evaluate_or(expression, False), expression, deadline)

    def await_that(self, predicate, what, deadline=30):
        """Waits until predicate() holds, checking after each message from
        the browser and at least every tenth of a second."""
        end = time.monotonic() + deadline
        while not predicate():
            left = end - time.monotonic()
            if left <= 0:
                raise Failure("not within %d s: %s" % (deadline, what))
            self._ws.settimeout(min(left, 0.1))
            try:
                self._take(json.loads(self._ws.recv()))
            except websocket.WebSocketTimeoutException:
                pass

    def submit(self, form, fields, button=None, deadline=30, document="document", load=True):
        """Fills the named form of the document's fields and submits it
        (with the named button), then waits for the page's next load (a
        form that answers into a frame, or 204, is waited on by the caller:
        load False). A user fills a form once it is shown: its document
        may still be on its way (a frame of a page just loaded)."""
        self.await_true("(function () { try { var d = %s; return d.readyState != 'loading' && !!d.forms[%s]; }"
                        " catch (e) { return false; } })()" % (document, json.dumps(form)), deadline)
        script = ["var f = %s.forms[%s];" % (document, json.dumps(form))]
        for name, value in fields.items():
            if isinstance(value, bool):
                script.append("f.elements[%s].checked = %s;" % (json.dumps(name), "true" if value else "false"))
            else:
                script.append("f.elements[%s].value = %s;" % (json.dumps(name), json.dumps(value)))
        if button:
            script.append("f.requestSubmit(f.elements[%s]);" % json.dumps(button))
        else:
            script.append("f.requestSubmit();")
        self._events.clear()
        # The submit's own navigation may come before its answer.
        self.evaluate_or(" ".join(script), None)
        if load:
            self._await_load(deadline)

    def choose(self, expression, paths):
        """Gives the file field the expression names (in the page or in a
        frame it reaches) the files, as a user choosing them would."""
        found = self.call("Runtime.evaluate", {"expression": expression})
        ident = found.get("result", {}).get("objectId")
        if not ident:
            raise Failure("no file field at %s" % expression)
        self.call("DOM.setFileInputFiles", {"files": paths, "objectId": ident})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def sayconsole(self):
        """Prints what the pages wrote to the console, and the refused
        responses beside it, when they wrote anything: the test reads the
        line."""
        if self.console:
            print("console %s %s" % (self.console, [r for r in self.responses if r[1] >= 400]))

    def close(self):
        try:
            if getattr(self, "_ws", None):
                self._call("Browser.close")
        except Exception:
            pass
        if self._proc.poll() is None:
            self._proc.terminate()
        self._proc.wait(30)
        shutil.rmtree(self._temp, ignore_errors=True)


def run(main):
    """The status of a script's main: 1, the failure printed, when a step
    failed."""
    try:
        return main()
    except Failure as e:
        print("FAIL: %s" % e, flush=True)
        return 1
