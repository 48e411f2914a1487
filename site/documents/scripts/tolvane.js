/* The pages' own script: the functions that the server's rows and links
   call, and the small helpers of the forms. Values the server gives a page
   are read from data attributes of its body, never written into script. */

function pagedata(name) {
  return document.body ? document.body.getAttribute("data-" + name) || "" : "";
}

/* The login page fills the whole window: a frame sent there, its session
   having ended, takes the window with it, so that the next login does not
   start the application inside the old one. */
function wholewindow() {
  if (window.top !== window.self)
    window.top.location.replace(window.location.href);
}

/* Choices the server marks: an option or a check box carries its mark
   ("selected" or "checked") in a quoted data-mark attribute, and takes it
   as its state when the page has been read; any other text marks nothing. */
function markchoices() {
  var marked = document.querySelectorAll("[data-mark]");
  for (var i = 0; i < marked.length; ++i) {
    var mark = marked[i].getAttribute("data-mark");
    if (mark == "selected" || mark == "checked")
      marked[i].setAttribute(mark, "");
  }
}
document.addEventListener("DOMContentLoaded", markchoices);

/* The rows of the result page: each link goes to its command unless the
   user declines. */
function checkcancall() {
  if (pagedata("cancall") == "1")
    return true;
  alert("Calls cannot be placed from this page.");
  return false;
}
function editrecord(id) { return true; }
function blockrecord(id) { return confirm("Put this record on the blocked list? It will not be called."); }
function unblockrecord(id) { return confirm("Take this record off the blocked list?"); }
function nisrecord(id) { return confirm("Mark this number as not in service?"); }
function unnisrecord(id) { return confirm("Mark this number as in service again?"); }
function markrecord(id) { return true; }
function unmarkrecord(id) { return true; }

/* The time cards: a record is inspected on the record page. */
function zoomrecord(id) { return true; }

/* The settings form: the browser's time zone, in hours east of UTC. */
function setbias(form) {
  form.bias.value = String(-new Date().getTimezoneOffset() / 60);
  return true;
}

/* A zone list that the server left without a choice starts at the
   browser's own zone: its standard time (the larger offset of January and
   July), in minutes west of UTC, names the zone. */
var zones = { 210: "tznst", 240: "tzast", 300: "tzest", 360: "tzcst", 420: "tzmst", 480: "tzpst" };
function choosezone(list) {
  for (var i = 0; i < list.options.length; i++)
    if (list.options[i].defaultSelected)
      return;
  var year = new Date().getFullYear();
  var west = Math.max(new Date(year, 0, 1).getTimezoneOffset(), new Date(year, 6, 1).getTimezoneOffset());
  if (zones[west])
    list.value = zones[west];
}
document.addEventListener("DOMContentLoaded", function () {
  var list = document.forms.startup && document.forms.startup.timezone;
  if (list)
    choosezone(list);
});

/* The family form of the search page: the provincial choice stands for the
   province of the chosen area code, and the source names the choice. */
function setfamily(form) {
  var npa = form.lnpa.value;
  var community = form.lcommunity;
  community.options[0].value = npa.substring(0, 2);
  form.dsource.value = community.options[community.selectedIndex].text;
  return true;
}

/* The status page polled under the progress page: shows the figures in the
   progress page and leaves for the done page once the run is over. */
function update() {
  if (pagedata("done") == "1") {
    parent.location.replace(pagedata("next"));
    return;
  }
  var p = parent.document;
  var bar = p.getElementById("bar");
  if (bar)
    bar.style.width = pagedata("percent") + "%";
  var found = p.getElementById("found");
  if (found)
    found.textContent = pagedata("found");
  location.replace(location.href);
}

/* The main frame's line: the line data is asked for every few seconds
   (each second while the modem is looked for) and the line shown as the
   session has it, so that a line given up to another session, or taken, is
   shown within seconds. These asks are the frame's own ("watch"), no
   request of the user's: a browser left alone still gives the line up once
   its bound has passed. A page of the work area loaded asks at once. Once
   the session has ended, the ask leads the window to the login page. */
var linewatch = null;
function watchline() {
  var line = document.getElementById("line");
  if (!line)
    return;
  if (linewatch)
    clearTimeout(linewatch);
  function ask() {
    linewatch = null;
    var landed = "";
    fetch("busydhtm?watch=line", { cache: "no-store", credentials: "same-origin" }).then(function (reply) {
      landed = reply.url;
      return reply.ok ? reply.text() : "";
    }).then(function (text) {
      var page = new DOMParser().parseFromString(text, "text/html");
      var data = page.body;
      var device = data ? data.getAttribute("data-device") : null;
      if (!device) {
        // The session has ended: the ask was sent on to the login page,
        // which takes the whole window and says why, as a click would.
        if (page.forms.login && landed)
          window.top.location.replace(landed);
        // Any other reply without the line's data is no session's: nothing
        // to show.
        return;
      }
      line.textContent = "Modem: " + device;
      later(data.getAttribute("data-looking") == "0" ? 3000 : 1000);
    }, function () {
      later(3000);
    });
  }
  function later(ms) {
    if (!linewatch)
      linewatch = setTimeout(ask, ms);
  }
  linewatch = setTimeout(ask, 0);
}

/* The frame above that shows the line, when one of this site does. */
function lineframe() {
  try {
    for (var w = window; w.parent !== w; ) {
      w = w.parent;
      if (w.document.getElementById("line") && w.watchline)
        return w;
    }
  } catch (e) {}
  return null;
}
document.addEventListener("DOMContentLoaded", function () {
  var main = lineframe();
  if (main)
    main.watchline();
});

/* While a call runs, the main frame asks for the line's data now and then:
   a session in a call whose browser has asked nothing for minutes is taken
   for one whose browser is gone, and ends when another session asks for
   the line. A call asked for on any page starts the asking. */
var callwatch = null;
function watchcall(now) {
  if (!document.getElementById("line") || callwatch || (!now && pagedata("incall") != "1"))
    return;
  var beat = Number(pagedata("callbeat")) || 60000;
  function ask() {
    fetch("busydhtm", { cache: "no-store", credentials: "same-origin" }).then(function (reply) {
      return reply.ok ? reply.text() : "";
    }).then(function (text) {
      var data = new DOMParser().parseFromString(text, "text/html").body;
      callwatch = data && data.getAttribute("data-incall") == "1" ? setTimeout(ask, beat) : null;
    }, function () {
      callwatch = null;
    });
  }
  callwatch = setTimeout(ask, now ? Math.min(3000, beat) : beat);
}
function callasked() {
  var main = lineframe();
  if (main && main.watchcall)
    main.watchcall(true);
}
document.addEventListener("click", function (event) {
  if (event.target.closest && event.target.closest("a[href^='makecall']"))
    callasked();
});
document.addEventListener("submit", function (event) {
  if (event.submitter && event.submitter.name == "makecall")
    callasked();
});

/* The page of an update under way: once the program has gone and answers
   again, the browser goes back to it. */
function awaitreturn() {
  var gone = false, asked = 0;
  function ask() {
    fetch("/robots.txt", { cache: "no-store" }).then(function () {
      if (gone)
        top.location.replace("/");
      else
        again();
    }, function () {
      gone = true;
      again();
    });
  }
  function again() {
    if (++asked < 300)
      setTimeout(ask, 1000);
  }
  ask();
}

/* The wait page asks for its page again once the settings are applied. */
function waitagain() {
  setTimeout(function () { location.replace(pagedata("busyurl")); }, 1000);
}

/* The basket page: a chosen basket names the basket field. */
function pickbasket(select) {
  if (select.value != "")
    select.form.basket.value = select.value;
}

/* The record page asks for a deferred call once it is shown. */
function defercall() {
  if (pagedata("defercall") == "1") {
    document.getElementById("deferform").submit();
    callasked();
  }
}

/* The search blocks of the event and report pages. */
function showblocks(advanced) {
  document.getElementById("simple").style.visibility = advanced ? "hidden" : "visible";
  document.getElementById("advanced").style.visibility = advanced ? "visible" : "hidden";
}

/* The year view: twelve day masks, January first; a busy day lists its
   events, a free day opens the new-event form. */
var monthnames = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function dayquery(diary, day, month, year) {
  return "diary=" + encodeURIComponent(diary) + "&day=" + day + "&month=" + month + "&year=" + year;
}

function drawyear() {
  var table = document.getElementById("year");
  var diary = pagedata("diary");
  var year = parseInt(pagedata("year"), 10);
  var masks = pagedata("ebits").split(",");
  for (var m = 0; m < 12; ++m) {
    var row = table.insertRow(-1);
    var head = document.createElement("th");
    head.className = "month";
    head.textContent = monthnames[m];
    row.appendChild(head);
    var mask = parseInt(masks[m], 10) || 0;
    var days = new Date(year, m + 1, 0).getDate();
    for (var d = 1; d <= 31; ++d) {
      var cell = row.insertCell(-1);
      if (d > days) {
        cell.className = "none";
        continue;
      }
      var busy = (mask >> (d - 1)) & 1;
      var a = document.createElement("a");
      a.textContent = d;
      a.target = "day";
      a.href = (busy ? "eventshtm?" : "newdevent?") + dayquery(diary, d, m + 1, year);
      a.title = busy ? "show the events of this day" : "add an event on this day";
      if (busy)
        cell.className = "busy";
      cell.appendChild(a);
    }
  }
}

/* The new-event form answers the calendar page in the calendar's frame:
   the parent of the calendar's day frame, or, where the form came back on
   its own to say why an event was refused, the form's own frame. */
document.addEventListener("DOMContentLoaded", function () {
  var form = document.forms.newevent;
  if (form && window.name != "day")
    form.target = "_self";
});

/* The day list offers a new event on its own day. */
function newevent() {
  location.href = "newdevent?" + pagedata("query");
  return false;
}
