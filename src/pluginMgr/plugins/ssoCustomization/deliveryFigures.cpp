/*
 * Keeps post counts per application, and the losses of the latest removal, under one mutex.
 * removalStarted hands out a number that comes back through refused and dropped, so a late loss
 * can be matched to its removal.
 */
#include "deliveryFigures.h"

#include <curl/curl.h>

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
  // A post recorded after this starts a new entry from zero.
  mFigures.erase(appName);
}

uint64_t tDeliveryFigures::removalStarted(const std::string& devNumber, size_t endpoints) {
  std::lock_guard<std::mutex> guard(mLock);
  // The first number is 1, which leaves 0 to mean no removal.
  uint64_t number = mLastRemoval.number + 1;
  mLastRemoval = removalFigure{number, devNumber, endpoints, 0, 0};
  return number;
}

void tDeliveryFigures::refused(const std::string& appName, uint64_t removal) {
  std::lock_guard<std::mutex> guard(mLock);
  ++mFigures[appName].refused;
  // A loss from an older removal counts for its application only: with removal 3 the latest, a
  // refusal carrying 2 leaves mLastRemoval unchanged.
  if (removal != 0 && removal == mLastRemoval.number) ++mLastRemoval.refused;
}

void tDeliveryFigures::dropped(const std::string& appName, uint64_t removal) {
  std::lock_guard<std::mutex> guard(mLock);
  ++mFigures[appName].dropped;
  if (removal != 0 && removal == mLastRemoval.number) ++mLastRemoval.dropped;
}

removalFigure tDeliveryFigures::lastRemoval() {
  std::lock_guard<std::mutex> guard(mLock);
  return mLastRemoval;
}

deliveryFigure tDeliveryFigures::of(const std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
  // Looked up with find, since operator[] would add an entry for an unknown name.
  auto found = mFigures.find(appName);
  return found == mFigures.end() ? deliveryFigure() : found->second;
}

}  // namespace ssoCustomization
}  // namespace vorn
