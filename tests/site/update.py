#!/usr/bin/python3
"""The self-update through the pages alone, in headless Chromium, on a
program that a newer release is offered to (the installer test starts it,
installed, beside the rdb test server offering the release).

Usage: update.py URL PROFILE USER PASSWORD fetch|install

fetch: a new browser's first page is the offer ("expired.htm"); its Fetch
before a login leads to the login page, whose alert says that the update
needs a login; the user registers and is led back to the offer, whose Fetch
now starts the download: the login page tells so.

install: a new browser's first page is the waiting installer
("install.htm"); its "Install now" before a login leads to the login page
with the same alert; the user logs in, is led back, and "Install now" shows
the page that says the new release is being installed.

Prints "ok" and ends with status 0, or "FAIL: why" and status 1.
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402

NEEDSLOGIN = "Fetching or installing the new release needs a login."
FETCHING = "Update will be downloaded from the server now"
INSTALLING = "The new release is being installed."


def at(page):
    return "(location.pathname.endsWith(%r) && document.readyState == 'complete')" % page


def alerted(browser, text):
    """The page opened an alert holding the text: it is accepted."""
    browser.await_that(lambda: any(text in d for d in browser.dialogs), "the alert %r" % text)
    browser.call("Page.handleJavaScriptDialog", {"accept": True})
    browser.dialogs.clear()


def step(browser, form, button, offer):
    """The offer page's button, then the login page it leads to."""
    browser.await_true(at("/" + offer) + " && !!document.forms[%r]" % form)
    browser.submit(form, {}, button=button, load=False)


def login(browser, user, password, register, offer):
    browser.await_true(at("/index.htm") + " && !!document.forms.login")
    fields = {"user": user, "passwd": password}
    if register:
        fields["register"] = True
    browser.submit("login", fields, load=False)
    browser.await_true(at("/" + offer))


def walk(url, profile, user, password, phase):
    browser = devtools.Browser(profile)
    try:
        browser.call("Page.navigate", {"url": url})
        if phase == "fetch":
            step(browser, "download", "download", "expired.htm")
            alerted(browser, NEEDSLOGIN)
            login(browser, user, password, True, "expired.htm")
            step(browser, "download", "download", "expired.htm")
            alerted(browser, FETCHING)
            browser.await_true(at("/index.htm") + " && !!document.forms.login")
        else:
            step(browser, "update", "update", "install.htm")
            alerted(browser, NEEDSLOGIN)
            login(browser, user, password, True, "install.htm")
            step(browser, "update", "update", "install.htm")
            browser.await_true("location.pathname.endsWith('/update') && !!document.getElementById('installing') &&"
                               " document.getElementById('installing').innerText.indexOf(%r) >= 0" % INSTALLING, 120)
    finally:
        browser.close()


def main():
    if len(sys.argv) != 6 or sys.argv[5] not in ("fetch", "install"):
        print(__doc__)
        return 2
    try:
        walk(*sys.argv[1:])
    except devtools.Failure as e:
        print("FAIL: %s" % e)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
