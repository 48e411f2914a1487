#!/usr/bin/python3
"""A browser left in the application while its session ends, in headless
Chromium through devtools.py, for the site's browser tests.

Usage: framed.py URL PROFILE USER PASSWORD

Registers the user at URL, starts the session with settings and waits in
the main frame, with nothing of its own asking the program anything; then
prints "READY" and waits for its standard input to end (the test ends the
session meanwhile). It then clicks the menu's link to the results, as a
user would, and prints where the whole window landed ("top", the window's
path), how many frames it holds ("frames"), what the login page says of
why ("said"), and, after a login there, where the window is ("after").
"""
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402

MAIN = "window.frames['main']"
CONTENT = MAIN + ".frames['content']"
MENU = MAIN + ".frames['menu']"


def guarded(expression):
    return "(function () { try { return %s; } catch (e) { return false; } })()" % expression


def quiet(browser, seconds, deadline):
    """Waits until the browser has had no response for the seconds given."""
    seen, last = len(browser.responses), time.monotonic()
    end = last + deadline
    while time.monotonic() - last < seconds:
        if time.monotonic() > end:
            raise devtools.Failure("the browser never fell quiet")
        try:
            browser.await_that(lambda: len(browser.responses) != seen, "a response", 0.25)
        except devtools.Failure:
            pass
        if len(browser.responses) != seen:
            seen, last = len(browser.responses), time.monotonic()


def main():
    url, profile, user, password = sys.argv[1:5]
    # A loaded machine may take long to start the browser.
    browser = devtools.Browser(profile, deadline=90)
    try:
        wait = lambda expression, deadline=60: browser.await_true(guarded(expression), deadline)  # noqa: E731
        browser.navigate(url)
        wait("location.pathname.endsWith('/index.htm') && !!document.forms.login")
        browser.submit("login", {"user": user, "passwd": password, "register": True})
        wait("location.pathname.endsWith('/setup.htm') && !!document.forms.startup")
        browser.submit("startup", {"firstname": "Fay", "lastname": user, "npanxx": "905555", "timezone": "tzest"},
                       button="start")
        wait("!!%s.document.forms.search && !!%s.document.querySelector('a[href=\"dhtml/resulthtm\"]')"
             % (CONTENT, MENU))
        # The main frame has stopped asking for the line: nothing but the
        # click below reaches the program from now on.
        wait("%s.linewatch === null && %s.callwatch === null && %s.document.readyState == 'complete'"
             % (MAIN, MAIN, CONTENT), 150)
        # And every frame's loads have ended: on a loaded machine the last of
        # them can reach the program seconds after the pages look whole.
        quiet(browser, 2.0, 120)
        print("READY", flush=True)
        sys.stdin.read()
        if not browser.evaluate(guarded("(function () { var a = %s.document.querySelector("
                                        "'a[href=\"dhtml/resulthtm\"]'); a.click(); return true; })()" % MENU)):
            raise devtools.Failure("no link to click in the menu")
        try:
            wait("location.pathname.endsWith('/index.htm') && !!document.forms.login && "
                 "document.readyState == 'complete'")
        except devtools.Failure:
            print("landed: the window at %s, the work area at %s" % (
                browser.evaluate("location.pathname"),
                browser.evaluate(guarded("%s.location.pathname" % CONTENT))), flush=True)
            raise
        print("top %s" % browser.evaluate("location.pathname"))
        print("frames %d" % browser.evaluate("window.frames.length"))
        print("said %s" % browser.evaluate("document.getElementById('ended').innerText"), flush=True)
        browser.submit("login", {"user": user, "passwd": password})
        wait("location.pathname.endsWith('/setup.htm') && !!document.forms.startup")
        print("after %s %d" % (browser.evaluate("location.pathname"), browser.evaluate("window.frames.length")))
        browser.sayconsole()
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(devtools.run(main))
