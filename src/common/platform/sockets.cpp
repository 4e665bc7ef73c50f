/*
 * Thin wrappers that give each platform's shutdown and close calls one name, so callers need no
 * conditional code of their own.
 */
#include "sockets.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vorn {

#ifdef _WIN32

void shutdownSocket(tSocketHandle socket) { shutdown(socket, SD_BOTH); }
void closeSocketHandle(tSocketHandle socket) { closesocket(socket); }

#else

void shutdownSocket(tSocketHandle socket) { shutdown(socket, SHUT_RDWR); }
void closeSocketHandle(tSocketHandle socket) { close(socket); }

#endif

}  // namespace vorn
