// The users ssoctl sends credentials to: root, its own user and the installed
// service's user. Anybody else may serve a socket or listen on a port the
// host does not hold. Not on Windows, where a server's process token says who
// it is (LocalSystem, an administrator, ssoctl's own user).
#pragma once

#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace vorn {
namespace ssoctl {

// The system user the installed service runs as.
constexpr const char* kServiceUser = "_sso-customization";

#ifndef _WIN32

// True for root, this process's user and kServiceUser.
bool trustedServerUser(uid_t uid);

// "uid N (name)", or "uid N" for a uid without a name here; more, when given,
// inside the parentheses: "uid N (name, pid P)".
std::string describeUser(uid_t uid, const std::string& more = "");

// The end of a refusal: "neither root, this user nor _sso-customization: ...".
std::string untrustedServerTail();

#endif

}  // namespace ssoctl
}  // namespace vorn
