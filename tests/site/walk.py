#!/usr/bin/python3
"""The site's end-to-end walk: a user's whole road through the real program
in headless Chromium, driven through the DevTools protocol (devtools.py).

Usage: walk.py SOURCE BUILD WORK ARTEFACTS [--hostile]

The program and the simulated modem run under tools/mkrun on a copy of
BUILD/bin made in WORK (the programs linked, the generated data and the site
copied), with a runtime and a temporary folder of their own, so the walk
never opens the build's own listings and no other run's lock is its. The
walk opens the address, follows the session page to the login page, logs
in under a name not registered yet (the login page comes back by its own
address with its style, its script and the alert), registers the user (the
settings page starting at the browser's time zone), posts settings with an
area code the page refuses (the settings page comes back with the values
typed and the notice), posts the settings, reaches the main frame (whose
line tells that the exchange's calling area is not known to the zone data)
and its advert frame's image, sees the main frame show the modem's line
once it is found, without a reload, chooses a
listing family, searches by a name pattern through the progress page to the
results, marks a record, adds the list to a basket and loads it, calls a
record from its page (the modem's log shows the dial) and hangs up, saves
the next record without its street and postal code, adds a diary event and
finds it in the year view and the day list, finds the call reports' "SD"
and "ED" rows, exports the list as CSV and compares it with the basket,
asks for a locked records file without a pass phrase (the alert, then the
export form again with its style), imports the CSV file back (the basket's
rows, every one of them) and a locked file without a pass phrase (the
alert, then the results with their style), follows a link the site does
not hold in the work area (404 and the site's page saying so, with its
style), ends the browser without logging out and logs in again at once
from a new one (the session left behind is ended by that login), meanwhile
lets another user in a browser of its own start and get the modem the ended
session held, starts again, is taken over by a login of the same user from yet another
browser (the old window's next click, or its main frame's next ask for the
line, lands on a login page that fills the window and says why, and a login
there is not nested), and logs out;
logged out, a missing page says
so as well. The program's standard error holds no failure line; a second
run on the same data shows the basket and the event kept in the user's
store.

--hostile names the user with "<" and "'" and gives the event a note
holding '"><script>': each is shown as text wherever a page shows it, and
no element is injected.

Every step leaves a screenshot in ARTEFACTS, and walk.log beside them lists
each step's responses and console messages; a failing step names its
screenshot.
"""
import argparse
import csv
import io
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time

# The source tree stays as it is: no compiled modules beside the scripts.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402

# How long the program may take to print its address, and a search to end.
STARTWAIT = 90
SEARCHWAIT = 120
# The listing family the walk searches, as the search page's fields name it.
FAMILY = {"lnpa": "on905", "lcategory": "bus"}
# Lines of the program's standard error that tell of a failure.
FAILURE = re.compile(r"fail|error|abort|assert|sanitizer", re.IGNORECASE)
# The addresses the walk asks that the site does not hold: they answer 404.
NOTHERE = (("/nosuch.htm", 404),)
HTTPTEXT = {404: "Not Found"}
# The frames of the main frame set, as script reaches them from the top.
MAIN = "window.frames['main']"
CONTENT = MAIN + ".frames['content']"
MENU = MAIN + ".frames['menu']"


def js(value):
    return json.dumps(value)


def at(frame, page):
    """The frame shows the page, loaded."""
    return "(%s.location.pathname.endsWith(%s) && %s.document.readyState == 'complete')" % (frame, js(page), frame)


def guarded(expression):
    """The expression, false while a frame it reaches is not there yet."""
    return "(function () { try { return %s; } catch (e) { return false; } })()" % expression


class Run:
    """tools/mkrun on the walk's copy of the build's programs and data, with
    mkrun's further options."""

    def __init__(self, source, work, stderr, options=()):
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, "runtime"), TMPDIR=os.path.join(work, "tmp"))
        self.modemlog = os.path.join(work, "modem.log")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(source, "tools", "mkrun"), work, "--modemlog", self.modemlog,
             "--heldpeers", *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, env=env, start_new_session=True)
        self.url = self._address()

    def _address(self):
        try:
            found = devtools.awaitline(self.proc.stdout, rb"^Tolvane is at (http://127\.0\.0\.1:\d+/)\s*$", STARTWAIT,
                                       "address from the program")
        except devtools.Failure:
            self.stop()
            raise
        return found.group(1).decode()

    def modem(self):
        with open(self.modemlog, "rb") as f:
            return f.read().decode("latin-1")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(90)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.proc.stdout.close()
        if self.proc.returncode != 0:
            raise devtools.Failure("mkrun ended with status %d" % self.proc.returncode)


def copytree(build, work):
    """The programs of BUILD/bin linked into WORK/bin (copied where linking
    fails), the site and the generated data copied."""
    source, target = os.path.join(build, "bin"), os.path.join(work, "bin")
    os.makedirs(target)
    for name in os.listdir(source):
        if name in ("tolvane", "brumel_modemsim") or name.endswith(".so"):
            try:
                os.link(os.path.join(source, name), os.path.join(target, name))
            except OSError:
                shutil.copy2(os.path.join(source, name), os.path.join(target, name))
    shutil.copyfile(os.path.join(source, "tolvane.web"), os.path.join(target, "tolvane.web"))
    shutil.copyfile(os.path.join(source, "adverts.web"), os.path.join(target, "adverts.web"))
    shutil.copytree(os.path.join(source, "data"), os.path.join(target, "data"))
    for name in ("runtime", "tmp", "profile", "profile2", "profile3", "profile4", "downloads"):
        os.makedirs(os.path.join(work, name), mode=0o700)


class Walk:
    def __init__(self, source, work, artefacts, hostile):
        self.source, self.work, self.artefacts = source, work, artefacts
        self.user = ("Ann<O'Hara" if hostile else "ann") + secrets.token_hex(3)
        self.password = secrets.token_urlsafe(12)
        self.note = '"><script>window.injected=1</script>' if hostile else "Ring back after lunch"
        self.label = "Call <back> " + secrets.token_hex(2)
        self.hostile = hostile
        self.steps = 0
        self.log = open(os.path.join(artefacts, "walk.log"), "w")
        self.browser = None
        self.seen = (0, 0)

    # ---- steps

    def step(self, name, action, refused=()):
        """Runs the step, then saves its screenshot and its log; a failure
        names the screenshot. Refused: the (address ending, status) pairs
        above 399 the step expects."""
        self.steps += 1
        shot = os.path.join(self.artefacts, "%02d-%s.png" % (self.steps, name))
        failure = None
        try:
            action()
        except Exception as e:
            failure = e
        try:
            self.browser.screenshot(shot)
        except Exception as e:
            shot += " (not saved: %s)" % e
        responses, console = self.browser.responses[self.seen[0]:], self.browser.console[self.seen[1]:]
        self.seen = (len(self.browser.responses), len(self.browser.console))
        self.log.write("== %s%s\n" % (name, " FAILED: %s" % failure if failure else ""))
        self.log.writelines("%s %s\n" % (status, url) for url, status in responses)
        self.log.writelines("console: %s\n" % text for text in console)
        self.log.flush()
        if failure is None:
            expected = [(url, status) for url, status in responses if status >= 400 and
                        any(url.endswith(end) and status == code for end, code in refused)]
            bad = [(url, status) for url, status in responses if status >= 400 and (url, status) not in expected]
            # The browser tells of each refusal on its console.
            told = ["Failed to load resource: the server responded with a status of %d (%s)" %
                    (status, HTTPTEXT.get(status, "")) for _, status in expected]
            console = [text for text in console if text not in told]
            if bad:
                failure = devtools.Failure("refused: %s" % bad)
            elif console:
                failure = devtools.Failure("console: %s" % console)
        if failure is not None:
            raise devtools.Failure("step %s failed (see %s): %s" % (name, shot, failure))

    def evaluate(self, expression):
        return self.browser.evaluate(expression)

    def wait(self, expression, deadline=30):
        self.browser.await_true(guarded(expression), deadline)

    def click(self, document, selector):
        """Clicks the first element of the selector in the document."""
        # The click's own navigation may come before its answer: it was made.
        if not self.browser.evaluate_or(
                "(function () { var e = %s.querySelector(%s); if (e) e.click(); return !!e; })()" %
                (document, js(selector)), True):
            raise devtools.Failure("nothing to click at %s in %s" % (selector, document))

    def text(self, document):
        return self.evaluate("%s.body.innerText" % document)

    def shows(self, document, *texts):
        """Each text is in the document's text, and no element came from
        the hostile texts: no script of theirs, no element of the user's
        name (a tag name holding "'")."""
        page = self.text(document)
        for t in texts:
            if t not in page:
                raise devtools.Failure("%r is not shown in %s:\n%s" % (t, document, page))
        injected = self.evaluate(
            "Array.from(%s.querySelectorAll('*')).filter(function (e) { return e.tagName.indexOf(\"'\") >= 0 ||"
            " (e.tagName == 'SCRIPT' && e.textContent.indexOf('injected') >= 0); }).length"
            " + (window.injected ? 1 : 0)" % document)
        if injected:
            raise devtools.Failure("%d elements injected into %s" % (injected, document))

    def styled(self, document):
        """The document's style sheet applies and its script is loaded."""
        if "Verdana" not in self.evaluate("getComputedStyle(%s.body).fontFamily" % document):
            raise devtools.Failure("the style sheet is not applied to %s" % document)
        if self.evaluate("typeof %s.defaultView.pagedata" % document) != "function":
            raise devtools.Failure("the pages' script is not loaded in %s" % document)

    def menu(self, link, page):
        """Follows the menu's link into the work area."""
        self.click(MENU + ".document", "a[href='%s']" % link)
        self.wait(at(CONTENT, page))

    # ---- the road

    def address(self):
        self.browser.navigate(self.url)
        # The address is the session page, which sends a new browser on.
        self.wait(at("window", "/index.htm") + " && !!document.forms.login")

    def failedlogin(self):
        """A newcomer's first try, without "register": the login page comes
        back at its own address, whole, with the name kept and the alert
        inside the page."""
        self.browser.submit("login", {"user": self.user, "passwd": self.password}, load=False)
        self.browser.await_that(lambda: "Page.javascriptDialogOpening" in self.browser._events, "the login's alert")
        self.browser.call("Page.handleJavaScriptDialog", {"accept": True})
        self.wait(at("window", "/index.htm") + " && !!document.forms.login")
        self.styled("document")
        if self.evaluate("document.forms.login.user.value") != self.user:
            raise devtools.Failure("the name typed is not kept")
        alert = self.evaluate("Array.from(document.body.querySelectorAll('script:not([src])')).map("
                              "function (s) { return s.textContent; }).join()")
        if "Please identify yourself" not in alert:
            raise devtools.Failure("no alert in the page: %r" % alert)

    def register(self):
        self.browser.submit("login", {"user": self.user, "passwd": self.password, "register": True})
        self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")
        self.zone()

    def zone(self):
        """A new user's settings page starts at the browser's own time zone:
        the page loaded again in Winnipeg's zone shows Central."""
        self.browser.call("Emulation.setTimezoneOverride", {"timezoneId": "America/Winnipeg"})
        try:
            self.browser.navigate(self.url + "quennick/documents/setup.htm")
            self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")
            chosen = self.evaluate("document.forms.startup.timezone.value")
        finally:
            self.browser.call("Emulation.setTimezoneOverride", {"timezoneId": ""})
        if chosen != "tzcst":
            raise devtools.Failure("the time zone starts at %r, not the browser's own" % chosen)

    def refused(self):
        """An area code that cannot be right is refused: the settings page
        comes back, styled, with the values typed and a notice naming the
        field; its empty text fields are empty."""
        if self.evaluate("document.forms.startup.glprefix.value") != "":
            raise devtools.Failure("an empty text field shows %r" %
                                   self.evaluate("document.forms.startup.glprefix.value"))
        self.browser.submit("startup", {"firstname": "Walk", "lastname": self.user, "npanxx": "abc"}, button="start")
        self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")
        self.styled("document")
        notice = self.evaluate("document.getElementById('notice').innerText")
        if "area code and exchange must be six digits" not in notice:
            raise devtools.Failure("the notice does not name the field: %r" % notice)
        typed = self.evaluate("[document.forms.startup.npanxx.value, document.forms.startup.lastname.value]")
        if typed != ["abc", self.user]:
            raise devtools.Failure("the values typed are not kept: %s" % typed)

    def settings(self):
        self.browser.submit("startup", {"firstname": "Walk", "lastname": self.user, "npanxx": "905555",
                                        "timezone": "tzest", "dlocal": True, "dlongd": True}, button="start")
        self.wait(at("window", "/mainindex.htm"))

    def mainframe(self):
        self.wait("!!%s.document.forms.search && !!%s.document.querySelector('a[href=\"dhtml/searchhtm0\"]')" %
                  (CONTENT, MENU), 60)
        # The style sheet and the script of the pages apply.
        if self.evaluate("getComputedStyle(%s.document.querySelector('h1')).backgroundColor" % CONTENT) in (
                "", "rgba(0, 0, 0, 0)"):
            raise devtools.Failure("the style sheet is not applied")
        if self.evaluate("typeof %s.pagedata" % CONTENT) != "function":
            raise devtools.Failure("the pages' script is not loaded")
        # The zone data knows no calling area of 905555.
        note = self.evaluate("%s.document.getElementById('lcanote').innerText" % MAIN)
        if "dialled long distance" not in note:
            raise devtools.Failure("the main frame does not tell of long-distance dialling: %r" % note)
        self.markmain()
        self.advert()

    def markmain(self):
        """Marks the main frame's document once it shows its line: a reload
        would lose the mark."""
        self.wait("!!%s.document.getElementById('line')" % MAIN, 60)
        self.evaluate("%s.walkmark = 1" % MAIN)

    def line(self):
        """The modem is looked for once the settings are started: the main
        frame's line shows it once it is found, without a reload."""
        self.wait("%s.walkmark == 1 && /Modem: LINE #/.test(%s.document.getElementById('line').innerText)"
                  % (MAIN, MAIN), 60)

    def advert(self):
        """The work area's advert frame shows its page with its image, read
        from the advert depot."""
        frame = CONTENT + ".frames['adframe']"
        self.wait(at(frame, "/adverts/noadvert.htm") + " && %s.document.images.length > 0" % frame)
        self.wait("Array.from(%s.document.images).every(function (i) { return i.complete && i.naturalWidth > 0; })"
                  % frame)

    def family(self):
        doc = CONTENT + ".document"
        self.browser.submit("family", FAMILY, document=doc, load=False)
        listings = CONTENT + ".frames['listings']"
        self.wait(at(listings, "/changecomm") + " && /Listings: [1-9]/.test(%s.document.body.innerText)" % listings)

    def search(self):
        self.browser.submit("search", {"name": "B.*", "limit": "5"}, document=CONTENT + ".document", load=False)
        self.wait(at(CONTENT, "/resulthtm") + " && %s.document.querySelectorAll('a[href^=\"markhtm\"]').length > 0"
                  % CONTENT, SEARCHWAIT)
        # A short search may be over before the progress page is asked for:
        # it then sends the browser on to the results itself.
        if not any(url.endswith("/progresshtm") for url, _ in self.browser.responses):
            raise devtools.Failure("the search did not go through the progress page")
        self.rows = self.evaluate(
            "Array.from(%s.document.querySelectorAll('a[href^=\"recordhtm\"]')).map(function (a) {"
            " var cells = a.closest('tr').cells; return [cells[1].innerText.trim(), cells[3].innerText.trim()]; })"
            % CONTENT)
        if not self.rows:
            raise devtools.Failure("no result rows")

    def mark(self):
        doc = CONTENT + ".document"
        ident = self.evaluate("%s.querySelector('a[href^=\"markhtm\"]').getAttribute('href').split('=')[1]" % doc)
        self.click(doc, "a[href='markhtm?id=%s']" % ident)
        self.wait("!!%s.querySelector('a[href=\"unmarkhtm?id=%s\"]')" % (doc, ident))

    def basket(self):
        self.basketname = "walk" + secrets.token_hex(2)
        self.menu("dhtml/basket.htm", "/basket.htm")
        doc = CONTENT + ".document"
        self.browser.submit("basket", {"basket": self.basketname}, button="update", document=doc, load=False)
        self.wait(at(CONTENT, "/dobasket") + " && !!%s.document.querySelector('a[href^=\"markhtm\"]')" % CONTENT)
        self.menu("dhtml/basket.htm", "/basket.htm")
        self.wait("Array.from(%s.getElementById('pick').options).some(function (o) { return o.value == %s; })" %
                  (doc, js(self.basketname)))
        self.browser.submit("basket", {"basket": self.basketname}, button="load", document=doc, load=False)
        self.wait(at(CONTENT, "/dobasket") + " && %s.document.querySelectorAll('a[href^=\"recordhtm\"]').length == %d"
                  % (CONTENT, len(self.rows)))

    def record(self):
        doc = CONTENT + ".document"
        self.click(doc, "a[href^='recordhtm']")
        self.wait(at(CONTENT, "/recordhtm") + " && !!%s.document.forms.record" % CONTENT)
        self.called = self.evaluate("(function (f) { return {name: f.fullname.value, phone: f.phone.value,"
                                    " street: f.street.value, city: f.city.value}; })(%s.forms.record)" % doc)
        digits = re.sub(r"\D", "", self.called["phone"])
        if len(digits) < 7:
            raise devtools.Failure("the record has no dialable number: %r" % self.called)
        # The dialing rules may put a prefix before the number.
        dial = lambda: re.search(r"ATD[TP]?[0-9*#,]*%s\r" % digits, self.run.modem())
        # The main frame showed the line: the first call is dialled, and the
        # record page stays.
        self.browser.submit("record", {}, button="makecall", document=doc, load=False)
        self.browser.await_that(dial, "the modem's log shows the dial of %s" % digits, 15)
        if not self.evaluate(at(CONTENT, "/recordhtm") + " && !!%s.forms.record" % doc):
            raise devtools.Failure("the call left the record page")
        dialed = len(self.run.modem())
        self.browser.submit("record", {}, button="hangup", document=doc, load=False)
        # On hook: the voice line goes back to the telephone line.
        self.browser.await_that(lambda: "AT+VLS=0\r" in self.run.modem()[dialed:], "the modem is told to hang up")

    def reloaded(self, frame, change):
        """Runs the change, which loads the frame anew, and waits for the new
        page."""
        self.evaluate("%s.document.documentElement.dataset.stale = '1'" % frame)
        change()
        self.wait("%s.document.documentElement.dataset.stale === undefined && %s.document.readyState == 'complete'"
                  % (frame, frame))

    def emptied(self):
        """The next record of the list saved without its street and postal
        code, as the record page lets a user: the export writes it so."""
        doc = CONTENT + ".document"
        self.reloaded(CONTENT, lambda: self.browser.submit("record", {}, button="gonext", document=doc, load=False))
        self.emptiedname = self.evaluate("%s.forms.record.fullname.value" % doc)
        if self.emptiedname == self.called["name"]:
            raise devtools.Failure("no next record after %r" % self.emptiedname)
        self.reloaded(CONTENT, lambda: self.browser.submit("record", {"street": "", "zipcode": ""}, button="saverec",
                                                           document=doc, load=False))
        kept = self.evaluate("[%s.forms.record.fullname.value, %s.forms.record.street.value,"
                             " %s.forms.record.zipcode.value]" % (doc, doc, doc))
        if kept != [self.emptiedname, "", ""]:
            raise devtools.Failure("the record saved shows %s" % kept)

    def diary(self):
        self.menu("dhtml/calendar.htm", "/calendar.htm")
        year = CONTENT + ".frames['year']"
        day = CONTENT + ".frames['day']"
        self.wait("%s.document.querySelectorAll('#year a').length > 300" % year)
        # The first free day of March: its link opens the new-event form.
        free = "%s.document.querySelector('#year tr:nth-child(4) td:not(.busy):not(.none) a')" % year
        date = self.evaluate("%s.getAttribute('href')" % free).split("&", 1)[1]
        self.evaluate("%s.click()" % free)
        self.wait("!!%s.document.forms.newevent" % day)
        self.browser.submit("newevent", {"elabel": self.label, "etext": self.note}, document=day + ".document",
                            load=False)
        # The form answers the calendar again, where the day is busy.
        busy = "%s.document.querySelector('#year td.busy a[href^=\"eventshtm?\"][href$=%s]')" % (year, js("&" + date))
        self.wait("!!" + busy)
        self.dayhref = self.evaluate("%s.getAttribute('href')" % busy)
        self.evaluate("%s.click()" % busy)
        self.wait(at(day, "/eventshtm") + " && %s.document.body.innerText.indexOf(%s) >= 0" % (day, js(self.label)))
        self.shows(day + ".document", "Events of " + self.user, self.label, self.note)
        self.shows(year + ".document", self.user + " \u00b7 ")

    def events(self):
        self.menu("dhtml/eventhtm", "/eventhtm")
        doc = CONTENT + ".document"
        self.browser.submit("find", {"advanced": True, "acalend": self.user, "fromdate": "01-Jan-2000 00:00:00",
                                     "todate": "31-Dec-2099 23:59:59"}, document=doc, load=False)
        self.wait(at(CONTENT, "/findevent"))
        self.shows(doc, "Events of " + self.user, self.label, self.note)

    def reports(self):
        self.menu("dhtml/reporthtm", "/reporthtm")
        doc = CONTENT + ".document"
        self.shows(doc, "Time cards of " + self.user)
        self.browser.submit("find", {"advanced": True, "auser": self.user, "fromdate": "01-Jan-2000 00:00:00",
                                     "todate": "31-Dec-2099 23:59:59"}, document=doc, load=False)
        self.wait(at(CONTENT, "/findreport"))
        rows = self.evaluate("Array.from(%s.querySelectorAll('table.list tr')).map(function (r) {"
                             " return Array.from(r.cells).map(function (c) { return c.innerText.trim(); }); })" % doc)
        codes = [r[5] for r in rows if len(r) == 7]
        if codes[-2:] != ["SD", "ED"]:
            raise devtools.Failure("the reports show no call: %s" % rows)
        if self.evaluate("%s.forms.find.auser.value" % doc) != self.user:
            raise devtools.Failure("the user field does not hold the user's name")
        gap = rows[[len(r) == 7 and r[5] for r in rows].index("ED")][6]
        if not re.fullmatch(r"\d+", gap):
            raise devtools.Failure("the end of the call shows no gap: %s" % rows)
        self.shows(doc, "Time cards of " + self.user)

    def export(self):
        self.menu("dhtml/export.htm", "/export.htm")
        self.browser.submit("export", {"filename": "walk.csv", "csvformat": True}, document=CONTENT + ".document",
                            load=False)
        self.browser.await_that(lambda: self.browser.downloaded, "the export is downloaded")
        folder = os.path.join(self.work, "downloads")
        with open(os.path.join(folder, "walk.csv"), "rb") as f:
            got = list(csv.reader(io.StringIO(f.read().decode("latin-1"))))
        with open(os.path.join(self.source, "site", "documents", "sample.txt"), "rb") as f:
            header = next(csv.reader(io.StringIO(f.read().decode("latin-1"))))
        if got[0] != header:
            raise devtools.Failure("the export's header %s is not %s" % (got[0], header))
        columns = {name: i for i, name in enumerate(header)}
        # The basket as its result rows showed it: a name and a phone each,
        # in order; and the called record's address.
        names = [row[columns["FULLNAME"]] for row in got[1:]]
        if [n.lower() for n in names] != [r[0].lower() for r in self.rows]:
            raise devtools.Failure("the export's names %s are not the basket's %s" % (names, self.rows))
        for row, shown in zip(got[1:], self.rows):
            phone = re.sub(r"\D", "", row[columns["PHONENO"]])
            if not phone or phone[-7:] not in re.sub(r"\D", "", shown[1]):
                raise devtools.Failure("exported %s for the row showing %s" % (row, shown))
        called = [row for row in got[1:] if row[columns["FULLNAME"]] == self.called["name"]]
        address = [self.called[c] for c in ("street", "city")]
        if not called or [called[0][columns[c]] for c in ("STREET", "CITY")] != address:
            raise devtools.Failure("the called record %s is not exported: %s" % (self.called, called))
        emptied = [row for row in got[1:] if row[columns["FULLNAME"]] == self.emptiedname]
        if not emptied or [emptied[0][columns[c]] for c in ("STREET", "ZIPCODE")] != ["", ""]:
            raise devtools.Failure("the record saved without an address is exported as %s" % emptied)

    def asked(self, what):
        """The page's alert asks for the pass phrase; it is accepted."""
        self.browser.await_that(lambda: "Page.javascriptDialogOpening" in self.browser._events, what)
        self.browser.call("Page.handleJavaScriptDialog", {"accept": True})
        if not self.browser.dialogs or self.browser.dialogs[-1] != "Please give a pass phrase !":
            raise devtools.Failure("%s: the alert says %r" % (what, self.browser.dialogs[-1:]))

    def lockedexport(self):
        """A records file locked by no pass phrase is not written: the alert
        asks for one, and the work area shows the export form again."""
        # The work area shows the export form still: it loads anew.
        self.reloaded(CONTENT, lambda: self.menu("dhtml/export.htm", "/export.htm"))
        self.browser.submit("export", {"filename": "walk.dat", "csvformat": False, "passphrase": ""},
                            document=CONTENT + ".document", load=False)
        self.asked("the export's alert")
        self.wait(at(CONTENT, "/doexport") + " && !!%s.document.forms.export" % CONTENT)
        self.styled(CONTENT + ".document")
        self.shows(CONTENT + ".document", "Export the list")

    def importfile(self, csvformat):
        self.reloaded(CONTENT, lambda: self.menu("dhtml/import.htm", "/import.htm"))
        self.browser.choose(CONTENT + ".document.forms.import.filename", [os.path.join(self.work, "downloads",
                                                                                       "walk.csv")])
        self.browser.submit("import", {"csvformat": csvformat, "passphrase": ""}, document=CONTENT + ".document",
                            load=False)

    def reimport(self):
        """The exported file imported again gives the basket's rows, every
        one of them, and no alert."""
        dialogs = len(self.browser.dialogs)
        self.importfile(True)
        self.wait(at(CONTENT, "/doimport") + " && %s.document.querySelectorAll('a[href^=\"recordhtm\"]').length > 0"
                  % CONTENT)
        rows = self.evaluate(
            "Array.from(%s.document.querySelectorAll('a[href^=\"recordhtm\"]')).map(function (a) {"
            " var cells = a.closest('tr').cells; return [cells[1].innerText.trim(), cells[3].innerText.trim()]; })"
            % CONTENT)
        if rows != self.rows:
            raise devtools.Failure("the file imported gives %s, not the basket's %s" % (rows, self.rows))
        if len(self.browser.dialogs) != dialogs:
            raise devtools.Failure("the import alerts: %s" % self.browser.dialogs[dialogs:])

    def lockedimport(self):
        """A locked file without its pass phrase is not read: the alert asks
        for one, and the work area shows the results, styled."""
        self.importfile(False)
        self.asked("the import's alert")
        self.wait(at(CONTENT, "/doimport") + " && %s.document.querySelectorAll('a[href^=\"recordhtm\"]').length == %d"
                  % (CONTENT, len(self.rows)))
        self.styled(CONTENT + ".document")

    def missing(self, frame, path):
        """The frame led to an address the site does not hold shows the
        site's page that says so, with its style."""
        self.evaluate("%s.location.href = %s" % (frame, js(self.url + path.lstrip("/"))))
        self.wait("%s.location.pathname == %s && %s.document.readyState == 'complete' &&"
                  " %s.document.body.innerText.indexOf(%s) >= 0" %
                  (frame, js(path), frame, frame, js("There is no such page or file here.")))
        self.styled(frame + ".document")

    def deadlink(self):
        self.missing(CONTENT, "/quennick/documents/dhtml/nosuch.htm")
        self.missing(CONTENT, "/nosuch.htm")

    def loggedout(self):
        self.missing("window", "/quennick/documents/nosuch.htm")
        self.missing("window", "/quennick/documents/dhtml/nosuch.htm")

    def reopen(self):
        """The browser ends without a logout (a crash, a closed window); the
        same user logs in at once from a new browser of the machine: the
        login ends the session left behind, which held the user's store."""
        self.browser.close()
        self.browser = devtools.Browser(os.path.join(self.work, "profile2"), os.path.join(self.work, "downloads"))
        self.seen = (0, 0)
        self.browser.navigate(self.url)
        self.wait(at("window", "/index.htm") + " && !!document.forms.login")
        note = self.evaluate("document.querySelector('p.note').innerText")
        if "logs you off any other machine" in note:
            raise devtools.Failure("the login page promises what it does not do: %r" % note)
        self.browser.submit("login", {"user": self.user, "passwd": self.password})
        self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")

    def otheruser(self):
        """Meanwhile the modem the ended session held is free: another user,
        in a browser of its own, starts and gets the line."""
        own = self.browser
        self.browser = devtools.Browser(os.path.join(self.work, "profile3"))
        try:
            self.browser.navigate(self.url)
            self.wait(at("window", "/index.htm") + " && !!document.forms.login")
            self.browser.submit("login", {"user": "bea" + self.user, "passwd": self.password, "register": True})
            self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")
            self.browser.submit("startup", {"firstname": "Bea", "lastname": self.user, "npanxx": "905555",
                                            "timezone": "tzest", "dlocal": True, "dlongd": True}, button="start")
            self.wait(at("window", "/mainindex.htm"))
            self.markmain()
            self.line()
            self.browser.submit("logout", {}, document=MENU + ".document")
            self.wait(at("window", "/index.htm") + " && !!document.forms.login")
            # Checked here, as the step checks its own browser's.
            self.log.writelines("%s %s (other browser)\n" % (status, url) for url, status in self.browser.responses)
            bad = [(url, status) for url, status in self.browser.responses if status >= 400]
            if bad or self.browser.console:
                raise devtools.Failure("the other browser was refused %s or told %s" % (bad, self.browser.console))
        finally:
            self.browser.close()
            self.browser = own

    def again(self):
        """The user back in the new browser starts and gets the line."""
        self.browser.navigate(self.url + "quennick/documents/setup.htm")
        self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")
        self.settings()
        self.markmain()
        self.line()

    def takenover(self):
        """The same user logs in from yet another browser of the machine
        while this one is open: this window's next click, or its main
        frame's next ask for the line, lands on the login page, which fills
        the whole window and says why; a login there starts the application
        in the whole window, not inside the old."""
        other = devtools.Browser(os.path.join(self.work, "profile4"))
        try:
            other.navigate(self.url)
            other.await_true(guarded(at("window", "/index.htm") + " && !!document.forms.login"))
            other.submit("login", {"user": self.user, "passwd": self.password})
            other.await_true(guarded(at("window", "/setup.htm") + " && !!document.forms.startup"))
        finally:
            other.close()
        # The main frame's next ask for the line may have taken the window
        # there first: then there is nothing left to click.
        self.browser.evaluate_or(guarded("(function () { var a = %s.document.querySelector(%s); if (a) a.click();"
                                         " return true; })()" % (MENU, js("a[href='dhtml/resulthtm']"))), True)
        self.wait(at("window", "/index.htm") + " && !!document.forms.login")
        if self.evaluate("window.frames.length") != 0:
            raise devtools.Failure("the login page is not the whole window")
        said = self.evaluate("document.getElementById('ended').innerText")
        if "logged in from another browser" not in said:
            raise devtools.Failure("the login page does not say why the session ended: %r" % said)
        self.browser.submit("login", {"user": self.user, "passwd": self.password})
        self.wait(at("window", "/setup.htm") + " && !!document.forms.startup")
        self.settings()
        self.markmain()
        if self.evaluate(guarded("!!%s.frames['main']" % CONTENT)):
            raise devtools.Failure("the application is nested in its work area")

    def logout(self):
        self.browser.submit("logout", {}, document=MENU + ".document")
        self.wait(at("window", "/index.htm") + " && !!document.forms.login")

    def kept(self):
        """The basket and the event, read back by a new run of the program
        from the user's store."""
        self.browser.navigate(self.url)
        self.wait("!!document.forms.login")
        self.browser.submit("login", {"user": self.user, "passwd": self.password})
        self.wait(at("window", "/setup.htm"))
        self.browser.navigate(self.url + "quennick/documents/dhtml/basket.htm")
        self.wait("Array.from(document.getElementById('pick').options).some(function (o) { return o.value == %s; })"
                  % js(self.basketname))
        self.browser.navigate(self.url + "quennick/documents/dhtml/" + self.dayhref)
        self.shows("document", self.label, self.note)

    # ---- the whole walk

    def road(self):
        return [("address", self.address), ("failedlogin", self.failedlogin), ("register", self.register),
                ("refused", self.refused), ("settings", self.settings),
                ("main", self.mainframe), ("line", self.line), ("family", self.family), ("search", self.search),
                ("mark", self.mark), ("basket", self.basket), ("record", self.record), ("emptied", self.emptied),
                ("diary", self.diary), ("events", self.events), ("reports", self.reports), ("export", self.export),
                ("lockedexport", self.lockedexport), ("reimport", self.reimport), ("lockedimport", self.lockedimport),
                ("deadlink", self.deadlink), ("reopen", self.reopen), ("otheruser", self.otheruser),
                ("again", self.again), ("takenover", self.takenover), ("logout", self.logout),
                ("loggedout", self.loggedout)]

    def go(self, build):
        copytree(build, self.work)
        errors = os.path.join(self.artefacts, "program.err")
        with open(errors, "wb") as stderr:
            for first in (True, False):
                self.run = Run(self.source, self.work, stderr)
                self.url = self.run.url
                try:
                    self.browser = devtools.Browser(os.path.join(self.work, "profile"),
                                                    os.path.join(self.work, "downloads"))
                    try:
                        for name, action in self.road() if first else [("kept", self.kept)]:
                            self.step(name, action, NOTHERE)
                    finally:
                        self.browser.close()
                finally:
                    self.run.stop()
        with open(errors, "rb") as f:
            failed = [line for line in f.read().decode(errors="replace").splitlines() if FAILURE.search(line)]
        if failed:
            raise devtools.Failure("the program's standard error (%s) tells of failures:\n%s" %
                                   (errors, "\n".join(failed)))


def cli(description, make, options=()):
    """The command line of a check in the browser: SOURCE BUILD WORK
    ARTEFACTS and the flags of options ((flag, help) pairs); make(source,
    work, artefacts, arguments) gives the check, whose go(build) runs it."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("source")
    ap.add_argument("build")
    ap.add_argument("work", help="a folder for the copy of the programs and data, made anew")
    ap.add_argument("artefacts", help="the folder of the screenshots and the log, made anew")
    for flag, text in options:
        ap.add_argument(flag, action="store_true", help=text)
    args = ap.parse_args()
    for folder in (args.work, args.artefacts):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    check = make(os.path.abspath(args.source), os.path.abspath(args.work), os.path.abspath(args.artefacts), args)
    try:
        check.go(os.path.abspath(args.build))
    except devtools.Failure as e:
        print("FAIL: %s" % e)
        return 1
    shutil.rmtree(args.work, ignore_errors=True)
    print("ok: %d steps, artefacts in %s" % (check.steps, args.artefacts))
    return 0


def main():
    return cli("The site's end-to-end walk in headless Chromium.",
               lambda source, work, artefacts, args: Walk(source, work, artefacts, args.hostile),
               [("--hostile", "a user name and a note that hold markup")])


if __name__ == "__main__":
    sys.exit(main())
