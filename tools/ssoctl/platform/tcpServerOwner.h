// Whom a TCP connection ssoctl made leads to, before a login goes over it:
// anybody may listen on a port the host does not hold (while it is stopped or
// restarting). The server's end of this very connection is looked up in the
// system's table of connections (its two ends matched to ours), so a listener
// that changes hands between the check and the login cannot come between
// them: here the uid the kernel shows for it (/proc/net/tcp, tcp6), on Windows
// the process that owns it (GetExtendedTcpTable) and that process's token.
#pragma once

#include <thrift/transport/PlatformSocket.h>

#include "outcome.h"

namespace vorn {
namespace ssoctl {

// Success when the connected socket's other end is on the loopback and is
// held by root, this process's user or the installed service's user (on
// Windows: LocalSystem, an administrator or this process's user); the failure
// names who holds it, or why that cannot be told.
outcome tcpServerTrusted(THRIFT_SOCKET connection);

}  // namespace ssoctl
}  // namespace vorn
