// ospipe: the handles of the pipe terminals (adtpip). Nothing raises.
//
// A named pipe is a local stream socket in the folder "pipes" (mode 0700) of
// the user's runtime folder, named by the pipe's name (bytes other than
// letters, digits and "$._-" as "%" and two hex digits). The server binds
// and listens (a socket file left by a server that died is replaced); when
// its first client arrives, the connection takes the listening socket's
// descriptor, so the token keeps one handle, and the name is freed for the
// next server. A client of another user is turned away. The client connects
// to the name.
//
// An anonymous pipe is a system pipe; a write to a pipe whose reader has
// gone fails with EPIPE instead of raising SIGPIPE.
//
// Every handle here is non-blocking and closes on exec. Transfers go in
// calls of at most os_pipechunk bytes until the count is reached, a call
// fails (an empty or full pipe included) or moves nothing; true when any
// byte moved or the count was 0.
#pragma once

#include "brumel/core/adtopa.h"

#include <string>

namespace brm {

// The native name of the pipe's socket; false when the folder cannot be had.
bool os_fifoname(const std::string& name, std::string& path);
// A socket of that name exists (live or left behind).
bool os_isfifocreated(const std::string& name);
// Opens the server (create true) or the client end. access: 2 read, 4
// write, at least one; share must be 0. token gets {owner, handle, 3}.
bool os_openfifo(hdl_t owner, const std::string& name, bool create, xword_t access, xword_t share,
                 tokendata_t& token);
// Ends a server or client end before its token closes the handle: a
// connection is shut down both ways, a server that never had a client frees
// its name.
bool os_closefifo(const std::string& name, int32_t handle);
// A server whose client has not come yet takes it now, when one is
// waiting; true when the handle carries a connection.
bool os_fifoconnect(int32_t handle);
// The handle is not a local socket / not a system pipe.
bool os_isfifodiverted(int32_t handle);
bool os_ispipediverted(int32_t handle);

// A new anonymous pipe: its read and write ends.
bool os_openpipe(hdl_t owner, tokendata_t& readend, tokendata_t& writeend);

bool os_readpipe(int32_t handle, void* data, ucard_t& n);
// Waits up to ms milliseconds for a named pipe's handle: bit 1 when a
// client waits to be taken, bytes came or the peer has gone, bit 2 when a
// write would not block (os_pollread and os_pollwrite of ossock).
xword_t os_pollfifo(int32_t handle, xword_t wanted, xword_t ms);
bool os_writepipe(int32_t handle, const void* data, ucard_t& n);

} // namespace brm
