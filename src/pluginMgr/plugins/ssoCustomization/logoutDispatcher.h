// Turns a key removal into one logout post per endpoint, handed to the
// transfer engine at once, and decides what becomes of a logout that failed
// (the retry list, when retries are on) or could not be posted at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "deliveryFigures.h"
#include "iHost.h"
#include "lineBudget.h"
#include "logoutRetry.h"
#include "settingsSnapshot.h"
#include "urlEntry.h"

namespace vorn {
namespace ssoCustomization {

struct formPost;
class tTransferEngine;

// One endpoint to be told of one removed key.
struct logoutJob {
  std::string appName;
  std::string devNumber;
  postUrlInfo endpoint;
};

// At most this many removals have posts queued or in flight at one endpoint;
// one more is refused there (and only there).
constexpr size_t kMaxPendingRemovals = 1024;
// Lines of lost logouts (refused, dropped, not posted) written a second at most.
constexpr int kLossLinesPerSecond = 10;

// The form post of the logout of devNumber to the application's endpoint,
// queued behind that application's other posts.
formPost logoutPost(const std::string& appName, const postUrlInfo& endpoint,
                    const std::string& devNumber, std::function<void(const postResult&)> done);

class tLogoutDispatcher {
 public:
  tLogoutDispatcher(iLogger* logger, tTransferEngine& engine, tSettingsSnapshot& settings,
                    tLogoutRetry& retry, tDeliveryFigures& figures, iClock& clock);
  tLogoutDispatcher(const tLogoutDispatcher&) = delete;
  tLogoutDispatcher& operator=(const tLogoutDispatcher&) = delete;

  // Hands the posts of one removal to the engine, started in the given order.
  // No disk or network work and no lock held across either, so the device
  // monitor is back at its wait at once. An endpoint whose share of pending
  // posts is full refuses its logout (counted, with a line naming the key);
  // that logout is then kept for retry or logged as not posted. False when
  // any endpoint refused.
  bool submit(std::vector<logoutJob> jobs);
  // After the engine's stop: writes how many loss lines the budget held back.
  void stopped();

 private:
  void finished(const logoutJob& job, uint64_t removal, const postResult& result);
  // Keeps the logout for retry when retries are on and the list has room;
  // otherwise it is lost (counted dropped when the list was full) with a line.
  void keepOrLose(const logoutJob& job, uint64_t removal, const char* why);

  iLogger* mLogger;
  tTransferEngine& mEngine;
  tSettingsSnapshot& mSettings;
  tLogoutRetry& mRetry;
  tDeliveryFigures& mFigures;
  tLineBudget mLossLines;
};

}  // namespace ssoCustomization
}  // namespace vorn
