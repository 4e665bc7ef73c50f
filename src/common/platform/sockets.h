// The system's socket headers, and the socket calls whose names differ between
// Windows (winsock) and POSIX.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace vorn {

#ifdef _WIN32
using tSocketHandle = SOCKET;
#else
using tSocketHandle = int;
#endif

// Ends both directions: a call waiting on the socket in another thread returns.
void shutdownSocket(tSocketHandle socket);
void closeSocketHandle(tSocketHandle socket);

}  // namespace vorn
