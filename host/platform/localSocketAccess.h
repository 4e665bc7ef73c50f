// Who may use the host's local admin socket (a Unix-domain socket): root, the
// user the host runs as, and the members of one admin group. The socket's
// file is made so that only they can connect, and each connection's peer is
// checked again by its credentials from the kernel (SO_PEERCRED), so a mode
// or a folder set wrong never lets anybody else in.
#pragma once

#include <string>

#include <thrift/transport/PlatformSocket.h>

namespace vorn {
namespace host {

struct localSocketAccess {
  std::string adminGroup;  // empty: root and the host's own user only
};

// Checks the options before anything is bound: the path fits a Unix-domain
// socket's address and the group exists. False with a reason, always on
// Windows (which has no local admin socket).
bool checkLocalSocketAccess(const std::string& path, const localSocketAccess& access,
                            std::string& reason);

// Makes room for a socket at path: removes a socket file of this process's
// user that nobody listens on (left by a host that is gone). Anything else is
// left alone: a socket somebody listens on, another user's socket, and every
// other kind of file (a directory, a symbolic link, a FIFO, ...). False with a
// reason naming what is there ("a symbolic link to /x is there (...)").
bool clearLocalSocketPath(const std::string& path, std::string& reason);

// Once bound: mode 0600, or 0660 and the admin group, set on the socket file
// itself (never through a symbolic link put in its place). False with a reason.
bool restrictLocalSocket(const std::string& path, const localSocketAccess& access,
                         std::string& reason);

// Whether the peer of an accepted connection may use the socket; who names
// it (uid and pid) for a line either way.
bool localPeerAllowed(THRIFT_SOCKET connection, const localSocketAccess& access, std::string& who);

}  // namespace host
}  // namespace vorn
