// The host's local admin channel, by platform: a Unix-domain socket here (at
// a path), a named pipe on Windows (by its name). Both serve the host's
// processor with the TCP connections' limits, to the administrators only.
#pragma once

#include <memory>
#include <string>

#include <thrift/transport/TServerTransport.h>

#include "rpc/connectionRegistry.h"
#include "outcome.h"
#include "platform/localSocketAccess.h"

namespace vorn {
namespace host {

// The server transport of the channel at where.
std::shared_ptr<apache::thrift::transport::TServerTransport> adminChannelServer(
    const std::string& where, const localSocketAccess& access,
    std::shared_ptr<connectionRegistry> registry);

// After the server has stopped: the socket's file goes, when it is still the
// host's (a socket of its user nobody listens on); a pipe goes by itself.
void removeAdminChannel(const std::string& where);

// "the admin socket", "the admin pipe".
std::string adminChannelKind();
// "the admin socket PATH", "the admin pipe NAME".
std::string adminChannelName(const std::string& where);
// The line once it is served, with who may use it.
std::string adminChannelServedLine(const std::string& where, const localSocketAccess& access);

// --admin-pipe's name as the pipe is created (\\.\pipe\NAME; a bare NAME is
// taken as that). Refused with the reason on a system without named pipes
// and for a name Windows does not take.
outcome adminPipeName(const std::string& given, std::string& name);

}  // namespace host
}  // namespace vorn
