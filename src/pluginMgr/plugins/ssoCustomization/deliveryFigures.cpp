#include "deliveryFigures.h"

namespace vorn {
namespace ssoCustomization {

std::string resultText(const postResult& result) {
  if (result.code == 0) return "HTTP " + std::to_string(result.status);
  return "curl " + std::to_string(result.code) + ": " +
         curl_easy_strerror(static_cast<CURLcode>(result.code));
}

void tDeliveryFigures::record(const std::string& appName, const postResult& result) {
  if (!result.started) return;
  std::lock_guard<std::mutex> guard(mLock);
  deliveryFigure& figure = mFigures[appName];
  ++figure.attempted;
  if (result.ok()) {
    ++figure.succeeded;
  } else {
    ++figure.failed;
  }
  figure.lastResult = resultText(result);
  figure.lastResultAt = mClock.wallSeconds();
  figure.lastLatencyMs = result.latencyMs;
}

void tDeliveryFigures::forget(const std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
  mFigures.erase(appName);
}

deliveryFigure tDeliveryFigures::of(const std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
  auto found = mFigures.find(appName);
  return found == mFigures.end() ? deliveryFigure() : found->second;
}

}  // namespace ssoCustomization
}  // namespace vorn
