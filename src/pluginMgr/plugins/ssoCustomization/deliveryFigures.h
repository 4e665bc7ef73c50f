// What became of the posts to each application's endpoint since the plug-in
// started: how many were made, delivered and failed, how many logouts were
// lost at a cap (refused, dropped), and how the last one ended; and the losses
// of the last removal. Kept in memory only: nothing is written per post.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "iClock.h"
#include "postResult.h"

namespace vorn {
namespace ssoCustomization {

struct deliveryFigure {
  uint64_t attempted = 0;  // posts made (each of up to three attempts)
  uint64_t succeeded = 0;  // answered 200
  uint64_t failed = 0;
  uint64_t refused = 0;        // logouts refused: the endpoint's share of pending posts was full
  uint64_t dropped = 0;        // logouts lost: no room in the retry list, or its window ran out
  std::string lastResult;      // "HTTP 200", "curl 28: Timeout was reached"; empty before any post
  int64_t lastResultAt = 0;    // seconds since 1970
  int64_t lastLatencyMs = -1;  // of the last post's last attempt
};

// The last removal handed to the endpoints, and what of it was lost.
struct removalFigure {
  uint64_t number = 0;  // 0: no removal yet
  std::string devNumber;
  uint64_t endpoints = 0;
  uint64_t refused = 0;
  uint64_t dropped = 0;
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

  // A removal handed to so many endpoints; its number for the counts below.
  uint64_t removalStarted(const std::string& devNumber, size_t endpoints);
  // A logout of that removal refused at the application's endpoint, or dropped.
  void refused(const std::string& appName, uint64_t removal);
  void dropped(const std::string& appName, uint64_t removal);
  removalFigure lastRemoval();

 private:
  iClock& mClock;
  std::mutex mLock;
  std::map<std::string, deliveryFigure> mFigures;
  removalFigure mLastRemoval;
};

// "HTTP <status>" for an answered post, "curl <code>: <text>" for one without an answer.
std::string resultText(const postResult& result);

}  // namespace ssoCustomization
}  // namespace vorn
