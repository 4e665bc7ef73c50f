// Tells the service manager how the host stands, when one asks to be told:
// systemd's notification protocol (a datagram of "NAME=value" lines to the
// socket named by NOTIFY_SOCKET; "@" starts an abstract socket name). Without
// NOTIFY_SOCKET it does nothing. On Windows the service manager
// hears READY=1 and STOPPING=1 (windowsService.h) when the host runs as a service.
#pragma once

#include <string>

namespace vorn {
namespace host {

// Sends the assignments, for example "READY=1\nSTATUS=serving"; false when
// there is no manager to tell or the datagram could not be sent.
bool notifyServiceManager(const std::string& assignments);

}  // namespace host
}  // namespace vorn
