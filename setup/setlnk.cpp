// setlnk: the desktop folder and the shortcut "Tolvane.desktop" that marks
// an installation. The shortcut's Exec names the program quoted; a value's
// escapes (\s \n \t \r \\) apply first, then the quoting of Exec, in which
// a backslash escapes '"', '`', '$' and '\'.
#include "setup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace setup {
namespace {

// An unset variable and one set to nothing both give the empty string, so callers need only one
// test. The null check has to stay, since a std::string must not be built from a null pointer.
std::string envof(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A value's escapes undone.
std::string unescapevalue(std::string_view v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it stands.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        // A backslash before any other character gives that character, so two backslashes become
        // one.
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Undoes what unescapevalue does for backslash, newline, tab and carriage return. Spaces are
// written plainly, which unescapevalue leaves alone.
std::string escapevalue(std::string_view v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool execreserved(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// XDG_DESKTOP_DIR of the user-dirs file: "$HOME/..." or an absolute path.
std::string userdesktop(const std::string& home)
{
    std::string config = envof("XDG_CONFIG_HOME");
    // A relative path counts as unset, just like an empty one.
    if (config.empty() || config[0] != '/')
        config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = "XDG_DESKTOP_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        // The key is compared first, so the line is known not to be empty when back() reads it.
        if (line.compare(0, key.size(), key) != 0 || line.back() != '"')
            continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        // Only the five characters of "$HOME" are cut and the slash stays: with home "/home/u",
        // "$HOME/Desk" becomes "/home/u/Desk". A value that is still not absolute is passed over
        // and the search goes on.
        if (v.compare(0, 6, "$HOME/") == 0)
            v = home + v.substr(5);
        if (!v.empty() && v[0] == '/')
            return v;
    }
    return std::string();
}

} // namespace

bool desktopfolder(std::string& folder)
{
    const std::string home = envof("HOME");
    if (home.empty() || home[0] != '/')
        return false;
    folder = userdesktop(home);
    if (folder.empty())
        folder = home + "/Desktop";
    std::error_code ec;
    // The error is not looked at here, because the directory test on the next line decides for a
    // new folder and an existing one alike.
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

bool execprogram(std::string_view exec, std::string& program)
{
    const std::string v = unescapevalue(exec);
    size_t i = v.find_first_not_of(' ');
    if (i == std::string::npos)
        return false;
    program.clear();
    if (v[i] != '"') {
        // Without a space, find gives npos and the count is huge, which substr cuts to the end of
        // the string.
        program = v.substr(i, v.find(' ', i) - i);
        return true;
    }
    for (++i; i < v.size(); ++i) {
        // The closing quote ends the program and any arguments after it are ignored. An empty pair
        // of quotes is refused, and so is a value that ends before its closing quote.
        if (v[i] == '"')
            return !program.empty();
        // Only the four reserved characters lose their backslash; before any other character it is
        // kept as part of the name.
        if (v[i] == '\\' && i + 1 < v.size() && execreserved(v[i + 1]))
            ++i;
        program += v[i];
    }
    return false;
}

// Applies the two layers in the reverse order of execprogram: quoting first, then the value
// escapes. One backslash in the path thus becomes two and then four in the file. The folder must
// end with "/", since the program name is appended directly.
std::string shortcuttext(const std::string& folder)
{
    std::string quoted = "\"";
    for (char c : folder + programname) {
        if (execreserved(c))
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\nType=Application\nName=Tolvane\nExec=" + escapevalue(quoted) +
           "\nPath=" + escapevalue(folder) + "\nTerminal=true\n";
}

bool findshortcut(const std::string& desktop, std::string& folder, std::string& file)
{
    std::ifstream in(desktop + "/" + shortcutname);
    std::string program;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 5, "Exec=") != 0)
            continue;
        // The first Exec line decides; a broken one ends the search and later lines are not tried.
        if (!execprogram(std::string_view(line).substr(5), program))
            return false;
        const size_t slash = program.rfind('/');
        if (slash == std::string::npos)
            return false;
        // The slash stays with the folder: "/opt/t/tolvane" gives "/opt/t/" and "tolvane".
        folder = program.substr(0, slash + 1);
        file = program.substr(slash + 1);
        return true;
    }
    return false;
}

bool makeshortcut(const std::string& desktop, const std::string& folder)
{
    const std::string path = desktop + "/" + shortcutname;
    const std::string text = shortcuttext(folder);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing writes out what is still buffered, so the test of fail() below also sees an error
    // that comes only then.
    out.close();
    return !out.fail() && std::filesystem::exists(path);
}

} // namespace setup
