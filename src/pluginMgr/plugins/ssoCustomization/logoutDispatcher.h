// Turns a key removal into one logout post per endpoint, handed to the
// transfer engine at once, and decides what becomes of a logout that failed
// (the retry list, when retries are on) or could not be posted at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "deliveryFigures.h"
#include "iHost.h"
#include "logoutRetry.h"
#include "settingsSnapshot.h"
#include "transferEngine.h"
#include "urlEntry.h"

namespace vorn {
namespace ssoCustomization {

// One endpoint to be told of one removed key.
struct logoutJob {
  std::string appName;
  std::string devNumber;
  postUrlInfo endpoint;
};

// At most this many removals have posts queued or in flight; one more is refused.
constexpr size_t kMaxPendingRemovals = 1024;

// The form post of the logout of devNumber to the application's endpoint,
// queued behind that application's other posts.
formPost logoutPost(const std::string& appName, const postUrlInfo& endpoint,
                    const std::string& devNumber, std::function<void(const postResult&)> done);

class tLogoutDispatcher {
 public:
  tLogoutDispatcher(iLogger* logger, tTransferEngine& engine, tSettingsSnapshot& settings,
                    tLogoutRetry& retry, tDeliveryFigures& figures);
  tLogoutDispatcher(const tLogoutDispatcher&) = delete;
  tLogoutDispatcher& operator=(const tLogoutDispatcher&) = delete;

  // Hands the posts of one removal to the engine, started in the given order.
  // No disk or network work and no lock held across either, so the device
  // monitor is back at its wait at once. False when refused (with a line
  // naming the key): each logout is then kept for retry or logged as not posted.
  bool submit(std::vector<logoutJob> jobs);

 private:
  void finished(const logoutJob& job, const postResult& result);
  void notPosted(const logoutJob& job);

  iLogger* mLogger;
  tTransferEngine& mEngine;
  tSettingsSnapshot& mSettings;
  tLogoutRetry& mRetry;
  tDeliveryFigures& mFigures;
  std::atomic<size_t> mPendingRemovals{0};
};

}  // namespace ssoCustomization
}  // namespace vorn
