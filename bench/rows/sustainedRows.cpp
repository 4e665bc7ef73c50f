// A sustained stream of removals to healthy endpoints: the removals a second
// that reached every endpoint, against a floor posting the same forms, in
// alternate turns; and what was lost, counted by the endpoints.
#include <cstdio>

#include "removalStream.h"
#include "rows.h"

namespace vorn {
namespace bench {

using namespace testSupport;

namespace {

// Removals at most this far ahead of what every endpoint received, on both sides.
constexpr long kWindow = 64;

}  // namespace

void benchSustained(const logoutSizes& size, std::vector<std::string>& table) {
  int count = size.streamEndpoints;
  tempDataRoot root;
  endpointFarm farm(count);
  runningHost plugin(root, farm.urls(), nlohmann::json::object());
  double turnSeconds = size.streamSeconds / size.streamTurns;
  std::vector<double> ours, floors, ratios;
  long sent = 0, lost = 0, posted = 0, theirLost = 0;
  for (int turn = 0; turn < size.streamTurns; ++turn) {
    streamTurn mine =
        streamRemovals(plugin, farm, count, key("SR", turn) + "x", turnSeconds, kWindow);
    streamTurn theirs = streamFloor(farm, key("SF", turn) + "x", turnSeconds, kWindow);
    sent += mine.removals;
    lost += mine.lost;
    posted += theirs.removals;
    theirLost += theirs.lost;
    ours.push_back(mine.rate(count));
    floors.push_back(theirs.rate(count));
    ratios.push_back(ours.back() / floors.back());
  }
  double ratio = median(ratios);
  char row[768];
  snprintf(row, sizeof row,
           "| sustained removals, %.0f s in %d alternate turns, %d endpoints, at most %ld "
           "removals ahead | %.0f removals/s to every endpoint, %ld sent, %ld forms lost | "
           "libcurl multi floor posting the same forms in order, a connection kept for each "
           "endpoint, %.0f removals/s, %ld posted, %ld lost | %.2fx the rate (median of the "
           "turns' ratios) | ≥ 0.9x, 0 lost: %s |",
           size.streamSeconds, size.streamTurns, count, kWindow, median(ours), sent, lost,
           median(floors), posted, theirLost, ratio, verdict(ratio >= 0.9 && lost == 0));
  table.push_back(row);
}

}  // namespace bench
}  // namespace vorn
