// The host's status as its "host" service's status call answers it.
#pragma once

#include <chrono>
#include <string>

#include "deviceEvents.h"
#include "deviceSource.h"
#include "sessionTable.h"
#include "thriftServer.h"

namespace vorn {
namespace host {

// What the status is read from; all of it outlives the server's calls.
struct hostStatusParts {
  sessionTable& sessions;
  deviceEvents& events;
  deviceSources& sources;
  thriftServer& server;
  std::string plugin;  // "name version"
};

// {"version", "uptimeSeconds", "pluginLoaded", "plugin", "pluginLoggedIn",
//  "deviceSources": {"pcsc", "rpc"}, "sessions", "connections", "lastRemoval"}
std::string hostStatusBody(hostStatusParts& parts, std::chrono::steady_clock::time_point started);

}  // namespace host
}  // namespace vorn
