#!/usr/bin/python3
"""The one modem between two users, in headless Chromium against the real
program (tools/mkrun, the simulated modem), with "yieldidle" of entry
"ldev" shortened to BOUND seconds.

Usage: lines.py SOURCE BUILD WORK ARTEFACTS

Ann and Bea each register in a browser of their own, start with the same
settings and search the same listings. Ann's main frame shows the line,
Bea's that another session holds it. Ann calls from her results and stays
in the call with her browser open for longer than the bound: every call
Bea asks for meanwhile is refused because the modem is in use by another
session, and her results page and main frame say the same; Ann's call is
never cut. Ann hangs up and asks nothing more: once her bound has passed,
Bea's first call is placed, and within seconds Bea's main frame shows the
line and Ann's that another session holds it. Bea hangs up and leaves her
browser alone: the bound passes with both main frames still showing their
lines, and Ann's next call is placed, each frame following. While the
modem is looked for at Ann's start, her main frame says so. Ann then logs
in from a third browser: her first browser's window, left alone, shows the
login page in the whole window, saying why.

Every step leaves a screenshot in ARTEFACTS, and walk.log beside them lists
each step's responses and console messages, as for walk.py.
"""
import os
import re
import sys
import time

# The source tree stays as it is: no compiled modules beside the scripts.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402
import walk  # noqa: E402
from walk import CONTENT, MAIN, at, js  # noqa: E402

# The seconds a session with the line has to ask nothing before another
# that asks is given it.
BOUND = 8
# How soon a main frame shows a change of its session's line, and how long
# a call asked for past the bound may take to be dialled: seconds, with
# room for a loaded machine.
SHOWN = 20
DIALLED = 20
# What the pages say while another session holds the modem.
HELD = "in use by another session"
HELDCALL = "The modem is in use by another session"
# What the main frame says while the modem is looked for, as the results
# page says it.
LOOKING = "still being looked for"
# What the login page says when a login from another browser ended the
# session.
TAKEN = "Your session ended: your account was logged in from another browser of this machine."
DROP = "AT+VLS=0\r"


class Lines(walk.Walk):
    def __init__(self, source, work, artefacts):
        super().__init__(source, work, artefacts, False)
        self.users = {}
        self.started = time.monotonic()

    def tell(self, text):
        self.log.write("%7.1f s: %s\n" % (time.monotonic() - self.started, text))
        self.log.flush()

    def use(self, name):
        """Ann's or Bea's browser for the next steps."""
        self.browser = self.users[name]["browser"]
        self.seen = self.users[name]["seen"]

    def keep(self, name):
        self.users[name]["seen"] = self.seen

    def line(self):
        """The text of the main frame's line."""
        return self.evaluate("%s.document.getElementById('line').innerText" % MAIN)

    def showing(self, pattern, deadline=SHOWN):
        """The main frame's line comes to match the pattern, with no reload
        of the frame."""
        self.wait("%s.walkmark == 1 && new RegExp(%s).test(%s.document.getElementById('line').innerText)"
                  % (MAIN, js(pattern), MAIN), deadline)

    def start(self, name, started=None):
        """A new user in a browser of its own: registered, started (started
        called then), the main frame shown and the listings searched."""
        self.browser = devtools.Browser(os.path.join(self.work, "profile-" + name))
        self.seen = (0, 0)
        self.users[name] = {"browser": self.browser, "seen": self.seen}
        self.browser.navigate(self.url)
        self.wait(at("window", "/index.htm") + " && !!document.forms.login")
        self.browser.submit("login", {"user": name + self.user, "passwd": self.password, "register": True})
        self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")
        self.settings()
        if started:
            started()
        self.markmain()
        self.wait("!!%s.document.forms.search" % CONTENT, 60)

    def results(self):
        self.family()
        self.search()

    def call(self):
        """Asks for the call of the first row of the results page; the results
        page comes back with its alert, if any: its text, or None. No script
        is run while the alert may be open: the page waits on it."""
        dialogs = len(self.browser.dialogs)
        self.evaluate("%s.document.documentElement.dataset.stale = '1'" % CONTENT)
        self.browser._events.clear()
        self.click(CONTENT + ".document", "a[href^='makecall']")
        events = self.browser._events
        self.browser.await_that(lambda: "Page.javascriptDialogOpening" in events or
                                "Page.frameStoppedLoading" in events, "the results after the call", 60)
        if len(self.browser.dialogs) > dialogs:
            self.browser.call("Page.handleJavaScriptDialog", {"accept": True})
            answer = self.browser.dialogs[-1]
        else:
            answer = None
        self.wait("%s.document.documentElement.dataset.stale === undefined && %s.document.readyState == 'complete'"
                  % (CONTENT, CONTENT), 60)
        return answer

    def status(self):
        """The results page's status of the line, as shown."""
        return self.evaluate("Array.from(%s.document.querySelectorAll('.status .warn')).filter(function (e) {"
                             " return getComputedStyle(e).visibility != 'hidden'; }).map(function (e) {"
                             " return e.innerText; }).join(' ')" % CONTENT)

    def settle(self):
        """Waits until the browser has sent nothing but the main frame's own
        asks for the line for longer than a call's beat, and gives the time
        of the last request it saw: the holder's bound runs from about then.
        The beat asks once more after a hang-up before it sees the call
        over, and a loaded machine may take seconds over the pages that
        follow it."""
        quiet = BOUND / 3.0 + 1.5
        count = lambda: sum(1 for url, _ in self.browser.responses if "watch=" not in url)  # noqa: E731
        seen, last = count(), time.monotonic()
        end = last + 60
        while time.monotonic() - last < quiet:
            if time.monotonic() > end:
                raise devtools.Failure("the browser never fell quiet")
            try:
                self.browser.await_that(lambda: count() != seen, "a request", 0.25)
            except devtools.Failure:
                pass
            if count() != seen:
                seen, last = count(), time.monotonic()
        return last

    def dials(self):
        return len(re.findall(r"ATD[TP]?[0-9*#,]+\r", self.run.modem()))

    def hangup(self):
        self.browser.submit("actions", {}, button="hangup", document=CONTENT + ".document", load=False)

    def scanning(self):
        """From the start until the main frame shows the line found, each
        text the frame's line shows: while the modem is looked for it says
        so, as the results page would, never a bare "NO LINE"."""
        seen = []
        end = time.monotonic() + 60
        while not seen or not seen[-1].startswith("Modem: LINE #"):
            if time.monotonic() > end:
                raise devtools.Failure("the main frame never showed the line: %r" % seen)
            shown = self.browser.evaluate_or(walk.guarded("%s.document.getElementById('line').innerText" % MAIN),
                                             False)
            if shown and (not seen or seen[-1] != shown):
                seen.append(shown)
            time.sleep(0.05)
        self.tell("ann's main frame during the start's scan: %r" % seen)
        if len(seen) < 2:
            raise devtools.Failure("the scan was over before the main frame showed: %r" % seen)
        said = [text for text in seen[:-1] if not text.startswith("Modem: NO LINE - " + LOOKING)]
        if said:
            raise devtools.Failure("while the modem was looked for the main frame said %r" % said)

    # ---- the road

    def ann(self):
        self.start("ann", self.scanning)
        self.showing(r"^Modem: LINE #", 60)
        self.results()
        self.keep("ann")

    def bea(self):
        self.start("bea")
        self.showing("^Modem: NO LINE - " + HELD)
        self.results()
        self.keep("bea")

    def anncalls(self):
        self.use("ann")
        before = self.dials()
        self.tell("ann asks for a call")
        alert = self.call()
        if alert is not None:
            raise devtools.Failure("Ann's call is refused: %r" % alert)
        self.browser.await_that(lambda: self.dials() > before, "the modem's log shows Ann's dial", DIALLED)
        self.tell("ann's call dialled")
        self.dropsseen = self.run.modem().count(DROP)
        self.keep("ann")

    def bearefused(self):
        """Bea asks again and again for longer than the bound, Ann's
        browser open in her call."""
        self.use("bea")
        until = time.monotonic() + 2.5 * BOUND
        refusals = []
        while time.monotonic() < until:
            alert = self.call()
            self.tell("bea's call: %r, results: %r, main: %r" % (alert, self.status(), self.line()))
            if alert is None or not alert.startswith(HELDCALL):
                raise devtools.Failure("Bea's call during Ann's is answered %r" % alert)
            if HELD not in self.status():
                raise devtools.Failure("the results page says %r" % self.status())
            if HELD not in self.line():
                raise devtools.Failure("Bea's main frame says %r" % self.line())
            refusals.append(alert)
            time.sleep(1)
        if self.run.modem().count(DROP) != self.dropsseen:
            raise devtools.Failure("Ann's call was cut")
        self.keep("bea")

    def annhangsup(self):
        self.use("ann")
        drops = self.run.modem().count(DROP)
        self.hangup()
        self.browser.await_that(lambda: self.run.modem().count(DROP) > drops, "the modem is told to hang up")
        self.tell("ann hung up")
        self.showing(r"^Modem: LINE #")
        self.lastasked = self.settle()
        self.tell("ann's browser quiet since %.1f s" % (self.lastasked - self.started))
        self.keep("ann")

    def beacalls(self):
        """Bea's first call once Ann's bound has passed is placed."""
        self.use("bea")
        left = self.lastasked + BOUND + 1 - time.monotonic()
        if left > 0:
            time.sleep(left)
        before = self.dials()
        self.tell("bea asks for a call past ann's bound")
        alert = self.call()
        self.tell("bea's call: %r" % alert)
        if alert is not None:
            raise devtools.Failure("Bea's first call past the bound is refused: %r" % alert)
        self.browser.await_that(lambda: self.dials() > before, "the modem's log shows Bea's dial", DIALLED)
        self.tell("bea's call dialled")
        self.showing(r"^Modem: LINE #")
        self.tell("bea's main frame shows the line")
        self.keep("bea")
        self.use("ann")
        self.showing("^Modem: NO LINE - " + HELD)
        self.tell("ann's main frame shows the line held")
        self.keep("ann")

    def beaidle(self):
        """Bea hangs up and leaves her browser alone: past the bound Ann's
        next call is placed, and the frames follow."""
        self.use("bea")
        drops = self.run.modem().count(DROP)
        self.hangup()
        self.browser.await_that(lambda: self.run.modem().count(DROP) > drops, "the modem is told to hang up")
        self.tell("bea hung up")
        lastasked = self.settle()
        self.tell("bea's browser quiet since %.1f s" % (lastasked - self.started))
        self.keep("bea")
        self.use("ann")
        while time.monotonic() < lastasked + BOUND + 1:
            if HELD not in self.line():
                raise devtools.Failure("Ann's main frame says %r" % self.line())
            time.sleep(0.5)
        before = self.dials()
        alert = self.call()
        self.tell("ann's call: %r" % alert)
        if alert is not None:
            raise devtools.Failure("Ann's call past Bea's bound is refused: %r" % alert)
        self.browser.await_that(lambda: self.dials() > before, "the modem's log shows Ann's dial", DIALLED)
        self.showing(r"^Modem: LINE #")
        self.keep("ann")
        self.use("bea")
        self.showing("^Modem: NO LINE - " + HELD)
        self.keep("bea")
        self.use("ann")
        self.hangup()

    def annelsewhere(self):
        """Ann logs in from another browser of the machine: her first
        browser's window, left alone, soon shows the login page in the whole
        window, which says why, as a click there would."""
        self.use("ann")
        other = devtools.Browser(os.path.join(self.work, "profile-ann-elsewhere"))
        try:
            other.navigate(self.url)
            other.await_true(walk.guarded(at("window", "/index.htm") + " && !!document.forms.login"))
            other.submit("login", {"user": "ann" + self.user, "passwd": self.password})
            other.await_true(walk.guarded(at("window", "/setup.htm") + " && !!document.forms.startup"))
        finally:
            other.close()
        self.tell("ann logged in from another browser")
        try:
            self.wait(at("window", "/index.htm") + " && !!document.forms.login && window.frames.length == 0", SHOWN)
        except devtools.Failure:
            raise devtools.Failure("ann's first window still shows %r at %s" % (
                self.line(), self.evaluate("location.pathname")))
        said = self.evaluate("document.getElementById('ended').innerText")
        self.tell("ann's first window: the login page, saying %r" % said)
        if said != TAKEN:
            raise devtools.Failure("the login page says %r" % said)
        self.keep("ann")

    def road(self):
        return [("ann", self.ann), ("bea", self.bea), ("anncalls", self.anncalls), ("bearefused", self.bearefused),
                ("annhangsup", self.annhangsup), ("beacalls", self.beacalls), ("beaidle", self.beaidle),
                ("annelsewhere", self.annelsewhere)]

    def go(self, build):
        walk.copytree(build, self.work)
        errors = os.path.join(self.artefacts, "program.err")
        with open(errors, "wb") as stderr:
            self.run = walk.Run(self.source, self.work, stderr, ["--setting", "ldev.yieldidle=%d" % BOUND])
            self.url = self.run.url
            try:
                for name, action in self.road():
                    self.step(name, action, walk.NOTHERE)
            finally:
                for user in self.users.values():
                    user["browser"].close()
                self.run.stop()


def main():
    return walk.cli("The one modem between two users in headless Chromium.",
                    lambda source, work, artefacts, args: Lines(source, work, artefacts))


if __name__ == "__main__":
    sys.exit(main())
