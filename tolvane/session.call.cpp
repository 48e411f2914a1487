// session.call: the call and sound commands of the result and record pages
// (a call placed on a record of the current list and ended, quick dial,
// sounds, flash and gains during a call) and the broadcast panel's command.
// They reach the phone line only through the user, which hands each call
// to its phone client thread.
//
// The sound form handed to the phone client for "play" and "hold", in this
// order:
//
// | name                  | value                                        |
// |-----------------------|----------------------------------------------|
// | "play" or "hold"      | the command's own name                       |
// | "sds", "sdi"          | "128", "20"                                  |
// | "sense", "compre"     | "0", "0"                                     |
// | "loopcount"           | "9999"                                       |
// | "audiofile"           | the posted "playfile" or "holdfile"          |
// | "bitrate", "codec"    | "8000", "2" for a ".wav" file (any case),    |
// |                       | else "11025", "1"                            |
#include "tolvane/literal.h"
#include "tolvane/session.h"
#include "tolvane/session.pages.h"

#include "brumel/core/adttup.h"
#include "brumel/web/netmim.h"
#include "libdirdb/dbahlp.h"

#include <iterator>
#include <string>

namespace tolvane {

using brm::rvalue_t;

namespace {

// The numeric argument of every call and dial the pages place.
constexpr xword_t callargument = 10;
// The gain indexes of user_t::setgain.
constexpr xword_t gainmic = 0, gainspk = 1, gaintx = 2, gainrx = 3;
// The loop count of a sound that plays until stopped.
constexpr const char* endlessloop = "9999";

// The actions of the forms, each form's in the order they are taken.
constexpr const char* callactions[] = {"makecall", "hangup"};
constexpr const char* soundactions[] = {"stop", "play", "hold", "flash", "setvol"};
constexpr const char* broadcastactions[] = {"stop", "play", "recd"};

bool iswave(const string_t& file)
{
    const xword_t n = file.getlength();
    if (n < 4)
        return false;
    static const char suffix[] = ".wav";
    for (xword_t i = 0; i < 4; ++i) {
        xword_t c = file[n - 4 + i];
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (c != xword_t(suffix[i]))
            return false;
    }
    return true;
}

brm::cgienv_t soundform(const std::string& command, const string_t& file)
{
    const bool wave = iswave(file);
    brm::cgienv_t form;
    form.includepair(lit(command.c_str()), lit(command.c_str()));
    form.includepair(lit("sds"), lit("128"));
    form.includepair(lit("sdi"), lit("20"));
    form.includepair(lit("sense"), lit("0"));
    form.includepair(lit("compre"), lit("0"));
    form.includepair(lit("loopcount"), lit(endlessloop));
    form.includepair(lit("audiofile"), file);
    form.includepair(lit("bitrate"), lit(wave ? "8000" : "11025"));
    form.includepair(lit("codec"), lit(wave ? "2" : "1"));
    return form;
}

// A quick-dial button: "P" and one of the hexadecimal digits 0 to E in
// upper case. The name is a key of the project's "config" table, so no
// other may be stored under.
bool isbutton(const string_t& name)
{
    if (name.getlength() != 2 || name[0] != 'P')
        return false;
    const xword_t c = name[1];
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'E');
}

// The uploaded file's name: what follows `filename="` in the part's
// content-disposition, up to the next double quote.
string_t uploadname(const brm::mimepart_t& part)
{
    const string_t disposition = part.gethdrvalue(brm::mh_disposition);
    const string_t lead = lit("filename=\"");
    const xword_t at = disposition.find(lead);
    string_t name;
    if (at == string_t::npos)
        return name;
    const xword_t from = at + lead.getlength();
    const xword_t end = disposition.findch('"', from);
    name.makefrom(disposition, from, (end == string_t::npos ? disposition.getlength() : end) - from);
    return name;
}

} // namespace

bool session_t::callrecord(xint_t index)
{
    // A call asked for without a line looks for it again, and is placed
    // when the line is found in the while it is waited for.
    if (!m_user.hasline())
        return false;
    if (index == m_recordindex && index != m_endedindex)
        return true;
    const brm::variant_t& list = m_user.getcurrentlist();
    const xword_t n = list.getcount();
    if (n == 0 || index < 0 || xword_t(index) >= n - 1)
        return false;
    brm::tuple_t record;
    if (!list.getvalueat(xword_t(index) + 1, brm::lvalue_t(record), true))
        return false;
    endcall();
    if (!m_user.makecall(record, callargument))
        return false;
    m_user.logreport(record, lit("SD"));
    m_recordindex = index;
    m_endedindex = -1;
    // A copy of its own: the list's record may be edited or dropped
    // meanwhile.
    m_calledrecord = record;
    m_calledrecord.detach();
    m_calling = true;
    return true;
}

string_t session_t::callrefusal(xint_t index)
{
    const brm::variant_t& list = m_user.getcurrentlist();
    brm::tuple_t record;
    if (index < 0 || xword_t(index) + 1 >= list.getcount() ||
        !list.getvalueat(xword_t(index) + 1, brm::lvalue_t(record), true))
        return string_t();
    const string_t line = linenote();
    if (!line.isempty())
        return line;
    if (!m_user.isdialable(record))
        return lit("This record is blocked or not in service: it is not called.");
    return string_t();
}

string_t session_t::linenote()
{
    // What holds now, as the main frame's line shows it.
    if (m_user.islooking())
        return lit("The modem is still being looked for: the call can be placed once the main frame shows its line.");
    if (m_user.islineheld())
        return lit("The modem is in use by another session: the call can be placed once it is free.");
    if (!m_user.hassupdev())
        return lit("No modem is ready: calls cannot be placed.");
    return string_t();
}

bool session_t::framecall(xint_t index)
{
    if (callrecord(index))
        return sendnocontent();
    const string_t why = callrefusal(index);
    if (why.isempty())
        return sendnocontent();
    brm::cgienv_t pairs = busypairs();
    pairs.includepair(lit("callnote"), why);
    return sendtemplate(sitefolder() + lit("dhtml/busydata.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::endcall()
{
    const bool line = m_user.hassupdev();
    m_user.hangup();
    if (!m_calling)
        return line;
    // The record called, not the one the list holds now at its index: the
    // list may have changed or gone since. A call whose line went since has
    // ended too.
    m_calling = false;
    m_endedindex = m_recordindex;
    m_user.logreport(m_calledrecord, lit("ED"));
    m_calledrecord = brm::tuple_t();
    return true;
}

bool session_t::makecall()
{
    if (issearching())
        return clearbot();
    string_t query;
    if (!m_address.retrieve(brm::ai_query, query) || query.isempty())
        return false;
    const xint_t index = xint_t(dirdb::str2num(queryform().getvalueof(lit("id"))));
    if (callrecord(index))
        return showpage();
    const string_t why = callrefusal(index);
    return why.isempty() ? sendnocontent() : showresults(m_resultpage, m_user.getpagecount(), why);
}

bool session_t::defercall()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    return framecall(xint_t(dirdb::str2num(form.getvalueof(lit("deferid")))));
}

bool session_t::calldrop()
{
    if (issearching())
        return clearbot();
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    const std::string action = firstname(form, callactions);
    if (action == "makecall")
        callrecord(xint_t(dirdb::str2num(form.getvalueof(lit("callid")))));
    else if (action == "hangup")
        endcall();
    return sendnocontent();
}

bool session_t::playhold()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    dialer::telvol_t volume;
    m_user.getvolume(volume);
    const std::string command = firstname(form, soundactions);
    if (command.empty())
        return sendnocontent();
    if (command == "stop") {
        m_user.stopsound(false);
        return sendbusy();
    }
    // A second hold takes the line off hold.
    if (command == "hold" && volume.onhold)
        return sendbusyhold(m_user.stopsound(false) ? 0 : 1);
    if (issearching())
        return clearbot();
    if (command == "play" || command == "hold") {
        const string_t file = form.getvalueof(lit(command == "play" ? "playfile" : "holdfile"));
        const bool started = m_user.startsound(soundform(command, file));
        return sendbusyhold(started && command == "hold" ? 1 : 0);
    }
    if (command == "flash") {
        m_user.flashcall(0);
        return sendbusy();
    }
    return setvolume(form);
}

bool session_t::setvolume(const brm::cgienv_t& form)
{
    dialer::telvol_t current;
    m_user.getvolume(current);
    const struct {
        xword_t index;
        const char* field;
        xword_t gain;
    } gains[] = {{gainmic, "micvol", current.micgain},
                 {gainspk, "spkvol", current.spkgain},
                 {gaintx, "txvol", current.txgain},
                 {gainrx, "rxvol", current.rxgain}};
    for (const auto& g : gains) {
        const xword_t value = dirdb::str2num(form.getvalueof(lit(g.field)));
        if (value != g.gain)
            m_user.setgain(g.index, value, true);
    }
    return sendnocontent();
}

string_t session_t::qdialkey(const string_t& button)
{
    static const char* const defaults[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    string_t last;
    if (!button.isempty())
        last.makefrom(button, button.getlength() - 1, 1);
    const xword_t digit = dirdb::str2hex(last);
    return digit < std::size(defaults) ? lit(defaults[digit]) : string_t();
}

bool session_t::qdial()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    const string_t button = form.getvalueof(lit("qdialbtn"));
    if (!isbutton(button))
        return sendnocontent();
    string_t number = form.getvalueof(button + lit("T"));
    if (number.isempty())
        number = qdialkey(button);
    if (m_user.setconfigvalue(button, rvalue_t(number)) && !number.isempty())
        m_user.dialnumber(number, callargument);
    return sendnocontent();
}

// The broadcast panel.

brm::cgienv_t session_t::broadcastform(const brm::mime_t& body)
{
    brm::cgienv_t form;
    string_t text;
    for (const char* name : {"sds", "sdi", "sense", "codec", "compre", "bitrate", "loopcount"})
        dirdb::getformdata(body, lit(name), text, form);
    const bool looping = dirdb::getformdata(body, lit("playloop"), text);
    // The pair is added when the body has none, so that every action,
    // "stop" included, is still taken.
    if (!looping)
        setpair(form, "loopcount", lit("0"));
    else if (dirdb::str2num(form.getvalueof(lit("loopcount"))) == 0)
        setpair(form, "loopcount", lit(endlessloop));
    brm::mimepart_t part;
    if (dirdb::getformdata(body, lit("audiofile"), part))
        form.includepair(lit("audiofile"), uploadname(part));
    for (const char* action : broadcastactions)
        dirdb::getformdata(body, lit(action), text, form);
    return form;
}

bool session_t::playrecd()
{
    brm::mime_t body;
    if (!m_request || !m_request->seektobody() || !m_request->parsebody(body))
        return false;
    const brm::cgienv_t form = broadcastform(body);
    const std::string action = firstname(form, broadcastactions);
    if (action.empty())
        return sendnocontent();
    if (action == "stop") {
        stopengines();
        return sendbusy();
    }
    if (issearching())
        return sendnocontent();
    m_user.enterbroadcast(form);
    // This program has no broadcast engine: the start raises, and the
    // request ends without a reply.
    return m_user.startbroadcast();
}

} // namespace tolvane
