// Removals one after another for a while: sent through a running host, or the
// same forms posted by a floor, each never more than a window of removals
// ahead of what the endpoints received, and what the endpoints counted.
#pragma once

#include <string>

#include "endpointFarm.h"
#include "logoutSupport.h"

namespace vorn {
namespace bench {

struct streamTurn {
  long removals = 0;  // sent to the host, or posted by the floor to every endpoint
  long arrived = 0;   // forms the endpoints received within the turn's seconds
  long lost = 0;      // forms owed and not received once the turn drained (30 s at most)
  double seconds = 0;
  // Removals a second that reached every endpoint within the turn.
  double rate(int endpoints) const { return arrived / double(endpoints) / seconds; }
};

// Removals of keys prefix0, prefix1, ... through the host for seconds, each
// posted to the farm's endpoints (goodEndpoints of them answer).
streamTurn streamRemovals(runningHost& plugin, endpointFarm& farm, int goodEndpoints,
                          const std::string& prefix, double seconds, long window);

// The floor: one libcurl multi, an easy handle and a kept connection for each
// of the farm's endpoints, posting each endpoint's forms one after the other
// in order, as the engine's queues do.
streamTurn streamFloor(endpointFarm& farm, const std::string& prefix, double seconds, long window);

}  // namespace bench
}  // namespace vorn
