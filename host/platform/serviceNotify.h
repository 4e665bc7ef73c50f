// Tells the service manager how the host stands, when one asks to be told:
// systemd's notification protocol (a datagram of "NAME=value" lines to the
// socket named by NOTIFY_SOCKET; "@" starts an abstract socket name). Without
// NOTIFY_SOCKET, and on Windows, it does nothing.
#pragma once

#include <string>

namespace vorn {
namespace host {

// Sends the assignments, for example "READY=1\nSTATUS=serving"; false when
// there is no manager to tell or the datagram could not be sent.
bool notifyServiceManager(const std::string& assignments);

}  // namespace host
}  // namespace vorn
