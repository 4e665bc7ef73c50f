// The host's status as its "host" service's status call answers it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "devices/deviceEvents.h"
#include "devices/deviceSource.h"
#include "devices/removalHealth.h"
#include "rpc/thriftServer.h"
#include "sessions/sessionTable.h"

namespace vorn {
namespace host {

// What the status is read from; all of it outlives the server's calls.
struct hostStatusParts {
  sessionTable& sessions;
  deviceEvents& events;
  deviceSources& sources;
  thriftServer& server;
  std::string plugin;                           // "name version"
  std::atomic<removalHealth*> health{nullptr};  // null: not watched (yet)
};

// {"version", "uptimeSeconds", "pluginLoaded", "plugin", "pluginLoggedIn",
//  "deviceSources": {"pcsc", "rpc"}, "sessions", "connections", "lastRemoval",
//  "delivery": "removals are delivered" or "removals are not delivered: ...",
//  "proxy": the proxy variables in effect, passwords masked, or "none"}
std::string hostStatusBody(hostStatusParts& parts, std::chrono::steady_clock::time_point started);

}  // namespace host
}  // namespace vorn
