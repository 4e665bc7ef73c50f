// What the host and its plug-in know of the logouts, as the Prometheus text
// exposition format that node_exporter's textfile collector reads (and that
// `ssoctl metrics` prints): every name starts with sso_customization_.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {
namespace host {

// At most this many applications get series of their own (in appName order);
// the rest are summed into the series of app="..." (no appName holds a "."),
// so an administrator's list of endpoints never grows the scrape without
// bound.
constexpr size_t kMaxEndpointSeries = 64;
// The label of those summed endpoints.
constexpr const char* kFoldedEndpointsApp = "...";

// One application's endpoint, as the plug-in's list of endpoints gives it.
struct endpointFigures {
  std::string app;
  uint64_t attempted = 0;
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  uint64_t refused = 0;
  uint64_t dropped = 0;
  int64_t lastLatencyMs = -1;  // negative: no post yet
  uint64_t pendingRetries = 0;
};

struct metricsSnapshot {
  std::string version;
  bool pluginLoaded = false;
  bool pluginLoggedIn = false;
  bool pcscWatched = false;  // --devices pcsc; pcscUp is shown only then
  bool pcscUp = false;
  uint64_t removalsSeen = 0;
  uint64_t removalsDelivered = 0;
  uint64_t removalsDropped = 0;
  uint64_t uploadsOrdered = 0;
  uint64_t uploadsSucceeded = 0;
  uint64_t uploadsFailed = 0;
  std::vector<endpointFigures> endpoints;  // in appName order
};

// The exposition text of the snapshot: HELP and TYPE lines, then the samples.
std::string metricsText(const metricsSnapshot& snapshot);

// A label value as the exposition format writes it between its quotes:
// backslash, double quote and line feed escaped, bytes that are not UTF-8
// replaced by U+FFFD.
std::string labelValue(const std::string& raw);

// The endpoints of the plug-in's list (request 21's answer body); members
// absent or not decimal texts count 0 (refused and dropped are read when the
// plug-in has them). False when the body is not such a list.
bool parseEndpointList(const std::string& body, std::vector<endpointFigures>& endpoints);

}  // namespace host
}  // namespace vorn
