#include "hostStatus.h"

#include <nlohmann/json.hpp>

#include "deploymentCheck.h"

namespace vorn {
namespace host {

std::string hostStatusBody(hostStatusParts& parts, std::chrono::steady_clock::time_point started) {
  deviceEvents::removalSeen removal = parts.events.lastRemoval();
  nlohmann::ordered_json last = nullptr;
  if (!removal.devNumber.empty()) {
    last = {{"devNumber", removal.devNumber}, {"at", removal.at}, {"sessions", removal.sessions}};
  }
  nlohmann::ordered_json body = {
      {"version", SSO_VERSION},
      {"uptimeSeconds",
       std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
           .count()},
      {"pluginLoaded", true},
      {"plugin", parts.plugin},
      {"pluginLoggedIn", parts.sessions.sessionCount(kPluginApplication) > 0},
      {"deviceSources", parts.sources.states({"pcsc", "rpc"})},
      {"sessions", parts.sessions.sessionCount()},
      {"connections", parts.server.openConnections()},
      {"lastRemoval", last}};
  return body.dump();
}

}  // namespace host
}  // namespace vorn
