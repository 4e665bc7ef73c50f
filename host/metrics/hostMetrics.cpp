/*
 * Takes one snapshot of the host's figures through the functions and counters it was given, and
 * falls back on the last endpoint figures when the plug-in gives no usable list.
 */
#include "hostMetrics.h"

#include "devices/smartCard/smartCardWatch.h"

namespace vorn {
namespace host {

metricsSnapshot hostMetrics::snapshot() {
  metricsSnapshot now;
  now.version = SSO_VERSION;
  now.pluginLoaded = mSources.pluginLoaded();
  now.pluginLoggedIn = now.pluginLoaded && mSources.pluginLoggedIn();
  std::string pcsc = mSources.pcscState();
  now.pcscWatched = pcsc != kDeviceSourceNotUsed;
  now.pcscUp = pcsc == kSmartCardWatching;
  hostCounters& counters = mSources.counters;
  now.removalsSeen = counters.removalsSeen;
  now.removalsDelivered = counters.removalsDelivered;
  now.removalsDropped = counters.removalsDropped;
  now.uploadsOrdered = counters.uploadsOrdered;
  now.uploadsSucceeded = counters.uploadsSucceeded;
  now.uploadsFailed = counters.uploadsFailed;
  std::string body;
  std::vector<endpointFigures> endpoints;
  bool answered =
      now.pluginLoaded && mSources.endpointList(body) && parseEndpointList(body, endpoints);
  // Locked only after the plug-in has answered, so a slow answer does not hold up other callers;
  // the lock covers storing and copying the figures.
  std::lock_guard<std::mutex> guard(mLock);
  if (answered) mLastEndpoints = std::move(endpoints);
  now.endpoints = mLastEndpoints;
  return now;
}

}  // namespace host
}  // namespace vorn
