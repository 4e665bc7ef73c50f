// The host's local admin channel as ssoctl finds and trusts it: a token goes
// only to a server run by root, by ssoctl's own user or by the installed
// service's user (on Windows: LocalSystem, an administrator or ssoctl's own
// user), as the system tells of the channel's other end, never to whoever
// happens to listen. Here the channel is a Unix-domain socket, on Windows a
// named pipe.
#pragma once

#include <memory>
#include <string>

#include <thrift/transport/TTransport.h>
#include "outcome.h"
#include "platform/serverUser.h"

namespace vorn {
namespace ssoctl {

// Where the installed service serves its admin channel: a socket in its
// runtime folder, which only root can create; on Windows its named pipe.
#ifdef _WIN32
constexpr const char* kDefaultAdminSocket = "\\\\.\\pipe\\sso-customization";
constexpr const char* kAdminChannelKind = "admin pipe";
#else
constexpr const char* kDefaultAdminSocket = "/run/sso-customization/admin.sock";
constexpr const char* kAdminChannelKind = "admin socket";
#endif

// True when a socket file is at path (on Windows: a pipe of that name exists).
bool localSocketPresent(const std::string& path);

// Success when the server at the other end of the connected local socket runs
// as root, as this process's user or as kServiceUser; the failure says who it
// is otherwise.
outcome localServerTrusted(int connection);

// The host's end of the channel, opened.
class localChannel {
 public:
  virtual ~localChannel() = default;
  virtual std::shared_ptr<apache::thrift::transport::TTransport> transport() = 0;
  // How long one answer may take from now on.
  virtual void setAnswerTimeout(int timeoutMs) = 0;
};

// Opens the channel at where within timeoutMs and checks its server; throws
// TTransportException saying why, before anything is sent, when it is not
// there or not trusted.
std::unique_ptr<localChannel> openLocalChannel(const std::string& where, int timeoutMs);

}  // namespace ssoctl
}  // namespace vorn
