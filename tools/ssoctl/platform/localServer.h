// The host's local admin socket as ssoctl finds and trusts it: a token goes
// only to a server run by root, by ssoctl's own user or by the installed
// service's user, as the kernel tells of the socket's peer, never to whoever
// happens to listen.
#pragma once

#include <string>

#include "outcome.h"

namespace vorn {
namespace ssoctl {

// Where the installed service serves its admin socket (its runtime folder,
// which only root can create). None on Windows.
#ifdef _WIN32
constexpr const char* kDefaultAdminSocket = "";
#else
constexpr const char* kDefaultAdminSocket = "/run/sso-customization/admin.sock";
#endif

// The system user the installed service runs as.
constexpr const char* kServiceUser = "_sso-customization";

// True when a socket file is at path.
bool localSocketPresent(const std::string& path);

// Success when the server at the other end of the connected local socket runs
// as root, as this process's user or as kServiceUser; the failure says who it
// is otherwise.
outcome localServerTrusted(int connection);

}  // namespace ssoctl
}  // namespace vorn
