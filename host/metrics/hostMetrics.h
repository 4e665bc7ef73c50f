// The metrics of the running host: its own counters and states, and the
// plug-in's delivery figures asked for through its list of endpoints.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hostCounters.h"
#include "metricsText.h"

namespace vorn {
namespace host {

// Where each figure is read; every function is called on the caller's thread.
struct metricsSources {
  hostCounters& counters;
  std::function<bool()> pluginLoaded;
  std::function<bool()> pluginLoggedIn;
  // The smart-card watch's state ("not used" without one).
  std::function<std::string()> pcscState;
  // The plug-in's answer body to its list of endpoints; false when it cannot answer.
  std::function<bool(std::string&)> endpointList;
};

class hostMetrics {
 public:
  explicit hostMetrics(metricsSources sources) : mSources(std::move(sources)) {}

  // What is known now. When the plug-in cannot answer (it is gone, or its
  // answer is not a list), its last figures stand: counters never go back
  // while the process lives.
  metricsSnapshot snapshot();
  std::string text() { return metricsText(snapshot()); }

 private:
  metricsSources mSources;
  std::mutex mLock;
  std::vector<endpointFigures> mLastEndpoints;  // under mLock
};

}  // namespace host
}  // namespace vorn
