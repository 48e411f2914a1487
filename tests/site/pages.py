#!/usr/bin/python3
"""The page check through the real program: every page of the site, reached
as a user reaches it (after login where the program demands it), in
headless Chromium through the DevTools helper.

Usage: pages.py SOURCE BUILD WORK ARTEFACTS

The program runs under tools/mkrun on a copy of the build's programs and
data, as for the walk (walk.py), whose first steps (login, settings, a
search, a basket) give the pages their data. Each page is then loaded on
its own: no placeholder is left in its DOM, no console message, every
response under 400, every image drawn, the style sheet applied (a computed
style) and the pages' script loaded (a function it defines) where the page
names them; its screenshot goes to ARTEFACTS, named by the page.
"""
import os
import sys

# The source tree stays as it is: no compiled modules beside the scripts.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402
import walk  # noqa: E402

# The pages before login, then after it: the name of the screenshot, the
# address under the site folder, and a text the page shows. No newer
# release is known, so the page that offers one leads to the login page;
# none was fetched, so the install page leads there too (Pages.unfetched).
BEFORE = [
    ("login", "index.htm", "Log in to your project"),
    ("expired", "expired.htm", "Log in to your project"),
    ("privacy", "privacy.htm", "Privacy"),
]
UNFETCHED = "No new release waits to be installed."
AFTER = [
    ("settings", "setup.htm", "Dialing settings"),
    ("frame", "dhtml/mainhtm", "Modem:"),
    ("menubar", "menubar.htm", "Calendar"),
    ("search", "dhtml/searchhtm0", "Search the listings"),
    ("listings", "dhtml/countlist", "Listings:"),
    ("status", "dhtml/statusdata", "found"),
    ("result", "dhtml/resulthtm", "Results"),
    ("filter", "dhtml/filter.htm", "Filter or locate"),
    ("basket", "dhtml/basket.htm", "Baskets"),
    ("printlist", "dhtml/printlist", "Printable list"),
    ("record", "dhtml/recordhtm?id=0", "Record"),
    ("busydata", "dhtml/busydhtm", "Province"),
    ("export", "dhtml/export.htm", "Export the list"),
    ("import", "dhtml/import.htm", "Import records"),
    ("calendar", "dhtml/calendar.htm", "Calendar"),
    ("diary", "dhtml/diaryhtm", "Highlighted days"),
    ("newevent", "dhtml/newdevent?diary=&day=5&month=3&year=2031", "New event"),
    ("event", "dhtml/eventhtm", "Find events"),
    ("report", "dhtml/reporthtm", "Time cards of"),
    ("broadcast", "broadcast.htm", "Broadcast"),
    ("help", "helpindex.htm", "Working through the results"),
    ("inquire", "inquire.htm", "Ask a question"),
    ("eexport", "eexport.htm", "Export diary events"),
    ("eimport", "eimport.htm", "Import diary events"),
    ("rexport", "rexport.htm", "Export call reports"),
    ("rimport", "rimport.htm", "Import call reports"),
    ("partners", "partners.htm", "Partners"),
    ("gopage", "gopage.htm", "Choose where to go"),
    ("dblank", "dblank.htm", ""),
    ("blank", "blank.htm", ""),
    # The advert command answers the advert pages in turn.
    ("advert1", "dhtml/advert", "Tip"),
    ("advert2", "dhtml/advert", "Tip"),
    ("noadvert", "adverts/noadvert.htm", "Tolvane"),
]


class Pages(walk.Walk):
    def page(self, name, address, holds):
        def load():
            self.browser.navigate(self.url + "quennick/documents/" + address)
            self.wait("document.readyState == 'complete'")
            self.check(holds)
        self.step(name, load)

    def check(self, holds):
        dom = self.evaluate("document.documentElement.outerHTML")
        for bracket in ("[(", ")]", "[{", "}]"):
            if bracket in dom:
                raise devtools.Failure("%s is left in the page" % bracket)
        if holds and holds not in self.text("document"):
            raise devtools.Failure("%r is not shown" % holds)
        broken = self.evaluate("Array.from(document.images).filter(function (i) {"
                               " return !i.complete || i.naturalWidth == 0; }).map(function (i) { return i.src; })")
        if broken:
            raise devtools.Failure("images not drawn: %s" % broken)
        if self.evaluate("!!document.querySelector('link[href$=\"tolvane.css\"]')") and "Verdana" not in \
                self.evaluate("getComputedStyle(document.body).fontFamily"):
            raise devtools.Failure("the style sheet is not applied")
        if self.evaluate("!!document.querySelector('script[src$=\"tolvane.js\"]')") and \
                self.evaluate("typeof pagedata") != "function":
            raise devtools.Failure("the pages' script is not loaded")

    def unfetched(self):
        """With nothing fetched the install page leads to the login page,
        whose alert says that no release waits."""
        self.browser._events.clear()
        self.browser.call("Page.navigate", {"url": self.url + "quennick/documents/install.htm"})
        self.browser.await_that(lambda: "Page.javascriptDialogOpening" in self.browser._events, "the alert")
        self.browser.call("Page.handleJavaScriptDialog", {"accept": True})
        if self.browser.dialogs[-1:] != [UNFETCHED]:
            raise devtools.Failure("the alert says %r" % self.browser.dialogs[-1:])
        self.wait(walk.at("window", "/index.htm"))
        self.check("Log in to your project")

    def cards(self):
        """The full-screen time cards of the reports found, which the report
        page opens."""
        self.browser.navigate(self.url + "quennick/documents/dhtml/reporthtm")
        self.browser.submit("find", {"advanced": True, "auser": self.user, "fromdate": "01-Jan-2000 00:00:00",
                                     "todate": "31-Dec-2099 23:59:59"})
        self.evaluate("document.forms.cards.fullscreen.removeAttribute('formtarget')")
        self.browser.submit("cards", {}, button="fullscreen")
        self.wait("document.readyState == 'complete'")
        self.check("Time cards of " + self.user)

    def message(self):
        """The message page, which answers a question sent."""
        self.browser.navigate(self.url + "quennick/documents/inquire.htm")
        self.browser.submit("enquiry", {"email": "walk@example.org", "subject": "Pages", "comment": "A question"})
        self.wait("document.readyState == 'complete'")
        self.check("")
        if not self.evaluate("location.pathname.endsWith('/enquiry')"):
            raise devtools.Failure("the question was not answered")

    def go(self, build):
        walk.copytree(build, self.work)
        with open(os.path.join(self.artefacts, "program.err"), "wb") as stderr:
            self.run = walk.Run(self.source, self.work, stderr)
            self.url = self.run.url
            try:
                self.browser = devtools.Browser(os.path.join(self.work, "profile"))
                try:
                    self.step("address", self.address)
                    for name, address, holds in BEFORE:
                        self.page(name, address, holds)
                    self.step("install", self.unfetched)
                    for name, action in self.road()[:10]:
                        self.step(name, action)
                    for name, address, holds in AFTER:
                        self.page(name, address, holds)
                    self.step("timecards", self.cards)
                    self.step("message", self.message)
                finally:
                    self.browser.close()
            finally:
                self.run.stop()


def main():
    return walk.cli("Every page of the site in headless Chromium.",
                    lambda source, work, artefacts, args: Pages(source, work, artefacts, False))


if __name__ == "__main__":
    sys.exit(main())
