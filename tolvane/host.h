// host: the main program's host on the main thread. It keeps one copy of
// the program running (the lock "tolvane"), loads the device tables of the
// settings, starts the HTTP service, prints the service's address and opens
// the browser on it, then waits for signals and for messages on the socket
// "tolvane" until it is told to quit, and stops the service in order.
//
// The socket "tolvane" (the named pipe of that name) stands for the
// message window that the installer and the tray menu talk to. A client
// sends any number of messages, each answered once handled:
//
// | offset | size | field  | meaning                                     |
// |--------|------|--------|---------------------------------------------|
// | 0      | 4    | wParam | u32 little-endian: the menu command         |
// | 4      | 4    | lParam | u32 little-endian: the event                |
//
// | answer | size | field  | meaning                                     |
// |--------|------|--------|---------------------------------------------|
// | 0      | 4    | result | u32 little-endian: always 0                 |
//
// lParam 18 asks the program to close; lParam 0x204 with wParam 40005
// restarts the service, with 40007 quits; anything else is ignored. A
// message left incomplete for a second ends the connection unanswered.
//
// Signals: SIGTERM, SIGINT and SIGQUIT quit, SIGHUP restarts.
#pragma once

#include <cstdint>

namespace tolvane {

// The tray message's events and menu commands.
constexpr uint32_t ev_close = 18;
constexpr uint32_t ev_menu = 0x204;
constexpr uint32_t cmd_restart = 40005;
constexpr uint32_t cmd_quit = 40007;

// The program's main: 0 after a normal run and for a second copy, 1 when
// the program could not start or a session its stop kept still ran after
// the end's wait, its user's data not saved (the process then ends at
// once, from within).
int hostmain(int argc, char** argv);

} // namespace tolvane
