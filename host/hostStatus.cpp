/*
 * Builds the status as JSON text by asking the host's parts at the moment of the call. Nothing is
 * kept between calls, and the parts are read one after another, so the numbers need not belong to
 * exactly the same instant.
 */
#include "hostStatus.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "deploymentCheck.h"
#include "installedService.h"

namespace vorn {
namespace host {

std::string hostStatusBody(hostStatusParts& parts, std::chrono::steady_clock::time_point started) {
  deviceEvents::removalSeen removal = parts.events.lastRemoval();
  // Stays null in the answer until a removal with a device number has been seen.
  nlohmann::ordered_json last = nullptr;
  if (!removal.devNumber.empty()) {
    last = {{"devNumber", removal.devNumber}, {"at", removal.at}, {"sessions", removal.sessions}};
  }
  // The ordered type keeps the members in the order written here. Uptime comes from the steady
  // clock, so setting the system time does not disturb it.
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
  // Loaded once, so the null test and the call use the same pointer even if another thread stores
  // one meanwhile.
  removalHealth* health = parts.health.load();
  std::string problem = health != nullptr ? health->problem() : std::string();
  body["delivery"] = problem.empty() ? std::string("removals are delivered") : problem;
  // The proxies libcurl takes from the host's environment for posts and uploads.
  std::string proxies;
  for (const std::string& name : kProxyVariables) {
    const char* value = getenv(name.c_str());
    // A variable that is set but empty is left out, as if it were not set.
    if (value == nullptr || value[0] == '\0') continue;
    proxies += (proxies.empty() ? "" : ", ") + name + "=" + maskedProxy(value);
  }
  body["proxy"] = proxies.empty() ? std::string("none") : proxies;
  return body.dump();
}

}  // namespace host
}  // namespace vorn
