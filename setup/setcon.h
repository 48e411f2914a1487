// setcon: the installer's dialogs as prompts on standard input and output,
// with the designed texts. End of input answers Cancel or No; so does
// Ctrl-C (SIGINT) or SIGTERM, which the framework's start-up queues as
// signal events: a prompt waits on its input and on that queue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace setup {

// The string table (101 to 111; there is no 105).
std::string_view textof(int id);
inline constexpr const char* appname = "Tolvane Setup";

// The choices of the upgrade prompt.
enum choice_t { ch_cancel = 0, ch_upgrade = 2, ch_uninstall = 3 };

class console_t {
public:
    // Silent, it reads nothing: messages are shown without waiting and
    // every question takes its default.
    console_t(int in, std::FILE* out, bool silent = false) : m_in(in), m_out(out), m_silent(silent) {}

    // A message box with [OK].
    void message(int id);
    // Yes and No, No the default; true for Yes.
    bool yesno(int id);
    // Upgrade (the default), Uninstall or Cancel.
    choice_t upgradechoice();
    // The folder prompt: a folder, made first when it is not there yet and
    // the user says so, then "tolvane/" appended (which the prompt says).
    // False when cancelled.
    bool folder(std::string& chosen);
    // The completion text; the launch flag (on at first, kept at end of
    // input).
    bool completion();
    // A progress line: the step's text and position.
    void progress(int id, uint32_t position, uint32_t range);
    // Ctrl-C or SIGTERM has come (once seen, it stays seen).
    bool interrupted();

private:
    // A line of input without its end; false at end of input or on Ctrl-C.
    bool readline(std::string& line);
    void show(std::string_view text);

    int m_in;
    std::FILE* m_out;
    bool m_silent;
    bool m_interrupted = false;
};

} // namespace setup
