// What became of the posts to each application's endpoint since the plug-in
// started: how many were made, delivered and failed, and how the last one
// ended. Kept in memory only: nothing is written per post.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "iClock.h"
#include "transferEngine.h"

namespace vorn {
namespace ssoCustomization {

struct deliveryFigure {
  uint64_t attempted = 0;  // posts made (each of up to three attempts)
  uint64_t succeeded = 0;  // answered 200
  uint64_t failed = 0;
  std::string lastResult;      // "HTTP 200", "curl 28: Timeout was reached"; empty before any post
  int64_t lastResultAt = 0;    // seconds since 1970
  int64_t lastLatencyMs = -1;  // of the last post's last attempt
};

class tDeliveryFigures {
 public:
  explicit tDeliveryFigures(iClock& clock) : mClock(clock) {}
  tDeliveryFigures(const tDeliveryFigures&) = delete;
  tDeliveryFigures& operator=(const tDeliveryFigures&) = delete;

  // Counts a post that was sent (one never started is not a delivery attempt).
  void record(const std::string& appName, const postResult& result);
  void forget(const std::string& appName);
  deliveryFigure of(const std::string& appName);

 private:
  iClock& mClock;
  std::mutex mLock;
  std::map<std::string, deliveryFigure> mFigures;
};

// "HTTP <status>" for an answered post, "curl <code>: <text>" for one without an answer.
std::string resultText(const postResult& result);

}  // namespace ssoCustomization
}  // namespace vorn
