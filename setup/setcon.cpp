// setcon: the prompts of the installer (setcon.h).
#include "setcon.h"

#include "setup.h"

#include "brumel/platform/osrun.h"

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

namespace setup {
namespace {

// One row of the string table. The text views a string literal, so a view handed out by textof
// stays valid for the whole run.
struct text_s {
    int id;
    std::string_view text;
};

constexpr text_s texts[] = {
    {101, "&About setup..."},
    {102, "A newer version of this program is already installed on your computer."},
    {103, "Setup has detected that this program is already installed on your computer.\n\n Do you want  to remove "
          "the program and all its components and data ?"},
    {104, "The program has been removed from your computer. "},
    {106, "The program appears to be running. Please close the program before  upgrading or removing it from your "
          "computer."},
    {107, "Please wait while the program is installed."},
    {108, "Please wait while the program is uninstalled."},
    {109, "Setup is attempting to close the program. Please wait..."},
    {110, "Please wait while the program is upgraded."},
    {111, "Are you sure you want to remove this program and all its components and data ?"},
};

constexpr std::string_view foldertext = "Please select the installation folder:";
constexpr std::string_view completiontext =
    "Installation is completed. A shortcut has been placed on your desktop. \n\nTo start the program, double click "
    "on the shortcut icon. \n\nTo uninstall the program, run this setup program again or delete both the "
    "installation directory and the shortcut icon.";
constexpr std::string_view upgradetext =
    "Setup has detected that an older version of this program is currently installed on your computer. \n\nDo you "
    "want to upgrade to a newer version or uninstall the older version ?";

// Signal codes of the framework's queue that cancel.
constexpr uint32_t sigint_code = 2, sigterm_code = 5;
// How often a prompt looks at the signal queue while it waits for input.
constexpr int signalpoll = 50;

std::string lowered(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

} // namespace

// An id without a row, such as 105, gives an empty view; show then prints the application name
// with nothing after it.
std::string_view textof(int id)
{
    for (const text_s& t : texts)
        if (t.id == id)
            return t.text;
    return std::string_view();
}

// Takes events off the queue until it is empty or a cancelling code turns up; events with other
// codes are dropped. The flag is tested first, so once it is set the queue is left alone and
// readline gives up at once in later prompts.
bool console_t::interrupted()
{
    brm::sigevent_t e;
    while (!m_interrupted && brm::os_recvsignal(e)) {
        const uint32_t code = e.getcode();
        m_interrupted = code == sigint_code || code == sigterm_code;
    }
    return m_interrupted;
}

// Reads byte by byte, so nothing past the line end is taken from the next prompt's answer. On
// false the line may hold a partial answer: "y" followed by end of input without a line end is not
// a Yes.
bool console_t::readline(std::string& line)
{
    // The prompts end without a line end, so a buffered stream could hold them back while the user
    // is waited for.
    std::fflush(m_out);
    line.clear();
    for (;;) {
        if (interrupted())
            return false;
        pollfd p{m_in, POLLIN, 0};
        const int ready = ::poll(&p, 1, signalpoll);
        if (ready < 0 && errno != EINTR)
            return false;
        // A timeout (0) and an interrupted poll (-1 with EINTR) both go round again, so that the
        // signal queue is looked at before the next wait.
        if (ready <= 0)
            continue;
        char c;
        const ssize_t n = ::read(m_in, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

void console_t::show(std::string_view text)
{
    std::fprintf(m_out, "%s: %.*s\n", appname, int(text.size()), text.data());
}

void console_t::message(int id)
{
    show(textof(id));
    if (m_silent)
        return;
    std::fputs("[OK] ", m_out);
    std::string line;
    // The result does not matter: a line, end of input and a cancelling signal all dismiss the
    // message.
    readline(line);
    std::fputc('\n', m_out);
}

bool console_t::yesno(int id)
{
    show(textof(id));
    if (m_silent)
        return false;
    std::fputs("[y/N] ", m_out);
    std::string line;
    if (!readline(line))
        return false;
    line = lowered(line);
    return line == "y" || line == "yes";
}

choice_t console_t::upgradechoice()
{
    show(upgradetext);
    std::fputs("Upgrade, uninstall or cancel [U/i/c] ", m_out);
    std::string line;
    // Tested before the empty line below: end of input can also leave the line empty but must
    // cancel, while a bare Enter upgrades.
    if (!readline(line))
        return ch_cancel;
    line = lowered(line);
    if (line.empty() || line == "u" || line == "upgrade")
        return ch_upgrade;
    if (line == "i" || line == "uninstall")
        return ch_uninstall;
    return ch_cancel;
}

// Asks again after an unusable path and sets chosen only on success. An empty line cancels, so
// line[0] and line.back() below have a character to read.
bool console_t::folder(std::string& chosen)
{
    show(foldertext);
    std::fprintf(m_out, "Tolvane goes into a folder of its own, \"%s\", inside the folder you choose.\n", foldername);
    for (;;) {
        std::fputs("Folder: ", m_out);
        std::string line;
        if (!readline(line) || line.empty())
            return false;
        if (line[0] != '/') {
            std::fprintf(m_out, "%s is not a full path: give one that starts with /.\n", line.c_str());
            continue;
        }
        std::error_code ec;
        // A folder the user names anew is made once the user says so.
        if (!std::filesystem::exists(line, ec)) {
            std::fprintf(m_out, "%s does not exist yet. Make it [Y/n] ", line.c_str());
            std::string answer;
            if (!readline(answer))
                return false;
            answer = lowered(answer);
            if (!answer.empty() && answer != "y" && answer != "yes")
                continue;
            std::filesystem::create_directories(line, ec);
            if (ec) {
                std::fprintf(m_out, "%s could not be made: %s.\n", line.c_str(), ec.message().c_str());
                continue;
            }
        }
        if (std::filesystem::is_directory(line, ec)) {
            // Adds a slash only where the path lacks one: "/opt" and "/opt/" both give
            // "/opt/tolvane/".
            chosen = line.back() == '/' ? line : line + "/";
            chosen += std::string(foldername) + "/";
            return true;
        }
        std::fprintf(m_out, "%s is not a folder.\n", line.c_str());
    }
}

bool console_t::completion()
{
    show(completiontext);
    std::fputs("Launch Tolvane [Y/n] ", m_out);
    std::string line;
    // End of input leaves m_interrupted false and so keeps the launch on; a cancelling signal
    // turns it off.
    if (!readline(line))
        return !m_interrupted;
    line = lowered(line);
    return line != "n" && line != "no";
}

// The position is printed as given. The file loops pass the index of the file about to be handled,
// so with a range of 5 the lines run from [0/5] to [4/5].
void console_t::progress(int id, uint32_t position, uint32_t range)
{
    const std::string_view t = textof(id);
    std::fprintf(m_out, "%.*s [%u/%u]\n", int(t.size()), t.data(), position, range);
    std::fflush(m_out);
}

} // namespace setup
