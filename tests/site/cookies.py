#!/usr/bin/python3
"""The program's cookies in a browser, in headless Chromium through
devtools.py, for the site's browser tests.

Usage: cookies.py two URL PROFILE USER PASSWORD
       cookies.py restarts URL PROFILE USER PASSWORD COUNT

"two": a browser holding its own cookie and the cookie of another live
session of the program (made by a client of the same machine, as a
request that crossed a restart makes one) registers USER through the
login form; prints how many cookies of the program it held before
("held"), where the login led ("landed", the window's path) and how many
cookies it holds after ("kept").

"restarts": registers USER and starts the session with settings; then,
COUNT times, prints "READY n" and waits for a line on its standard input
(the test starts the program again meanwhile), loads URL again as a user
would, logs in and starts the session; prints where each login led
("login n", the path) and in the end how many cookies of the program the
browser holds ("kept").
"""
import os
import re
import socket
import sys
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402

MAIN = "window.frames['main']"
CONTENT = MAIN + ".frames['content']"
MENU = MAIN + ".frames['menu']"
DOCUMENTS = "/quennick/documents/"


def guarded(expression):
    return "(function () { try { return %s; } catch (e) { return false; } })()" % expression


def programcookies(browser, url):
    """The browser's cookies of the program: eight upper-case hex digits
    name each."""
    cookies = browser.call("Network.getCookies", {"urls": [url]})["cookies"]
    return [c for c in cookies if re.fullmatch(r"[0-9A-F]{8}", c["name"])]


def ask(url, path, cookie=None):
    """The reply of the program to a GET of path, made on a connection of
    this script, as another client of the browser's machine."""
    parts = urllib.parse.urlsplit(url)
    with socket.create_connection((parts.hostname, parts.port), timeout=30) as s:
        lines = ["GET %s HTTP/1.1" % path, "host: %s" % parts.netloc, "connection: close"]
        if cookie:
            lines.append("cookie: " + cookie)
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return reply.decode(errors="replace")
            reply += chunk


def loggedin(browser, user, password, register):
    """Logs in through the login form the window shows; the path the login
    led to."""
    wait = lambda expression, deadline=60: browser.await_true(guarded(expression), deadline)  # noqa: E731
    fields = {"user": user, "passwd": password}
    if register:
        fields["register"] = True
    browser.submit("login", fields)
    try:
        wait("location.pathname.endsWith('/setup.htm') && !!document.forms.startup")
    except devtools.Failure:
        pass
    return browser.evaluate("location.pathname")


def started(browser, user):
    """Starts the session from the settings page and waits for the main
    frame."""
    wait = lambda expression, deadline=60: browser.await_true(guarded(expression), deadline)  # noqa: E731
    browser.submit("startup", {"firstname": "Fay", "lastname": user, "npanxx": "905555", "timezone": "tzest"},
                   button="start")
    wait("!!%s.document.forms.search && !!%s.document.querySelector('a[href=\"dhtml/resulthtm\"]')"
         % (CONTENT, MENU))


def two(browser, url, user, password):
    wait = lambda expression, deadline=60: browser.await_true(guarded(expression), deadline)  # noqa: E731
    browser.navigate(url)
    wait("location.pathname.endsWith('/index.htm') && !!document.forms.login")
    # Another live session of the program, its cookie come back once.
    found = re.search(r"\r\nset-cookie: ([0-9A-F]{8})=([0-9A-F]{48});", ask(url, DOCUMENTS + "sessionhtm"), re.I)
    if not found:
        raise devtools.Failure("the program gave no cookie")
    ask(url, DOCUMENTS + "index.htm", "%s=%s" % (found.group(1), found.group(2)))
    browser.call("Network.setCookie", {"name": found.group(1), "value": found.group(2), "url": url, "path": "/",
                                       "httpOnly": True, "sameSite": "Strict"})
    print("held %d" % len(programcookies(browser, url)))
    print("landed %s" % loggedin(browser, user, password, True))
    print("kept %d" % len(programcookies(browser, url)), flush=True)


def restarts(browser, url, user, password, count):
    wait = lambda expression, deadline=60: browser.await_true(guarded(expression), deadline)  # noqa: E731
    browser.navigate(url)
    wait("location.pathname.endsWith('/index.htm') && !!document.forms.login")
    if not loggedin(browser, user, password, True).endswith("/setup.htm"):
        raise devtools.Failure("the first login failed")
    started(browser, user)
    for n in range(1, count + 1):
        print("READY %d" % n, flush=True)
        if not sys.stdin.readline():
            raise devtools.Failure("the test ended its input")
        browser.navigate(url)
        wait("location.pathname.endsWith('/index.htm') && !!document.forms.login")
        landed = loggedin(browser, user, password, False)
        print("login %d %s" % (n, landed), flush=True)
        if not landed.endswith("/setup.htm"):
            return
        started(browser, user)
    print("kept %d" % len(programcookies(browser, url)), flush=True)


def main():
    mode, url, profile, user, password = sys.argv[1:6]
    # A loaded machine may take long to start the browser.
    browser = devtools.Browser(profile, deadline=90)
    try:
        if mode == "two":
            two(browser, url, user, password)
        else:
            restarts(browser, url, user, password, int(sys.argv[6]))
        browser.sayconsole()
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(devtools.run(main))
