// Turns a key removal into one logout post per endpoint, handed to the
// transfer engine at once, and decides what becomes of a logout that failed
// (the retry list, when retries are on) or could not be posted at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deliveryFigures.h"
#include "iHost.h"
#include "lineBudget.h"
#include "logoutRetry.h"
#include "settingsSnapshot.h"
#include "tThread.h"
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
// Lines of lost logouts (refused, dropped, not posted) written a second at most;
// the others are counted in a line of their own.
constexpr int kLossLinesPerSecond = 10;

// The form post of the logout of devNumber to the application's endpoint,
// queued behind that application's other posts.
formPost logoutPost(const std::string& appName, const postUrlInfo& endpoint,
                    const std::string& devNumber, std::function<void(const postResult&)> done);

class tLogoutDispatcher {
 public:
  tLogoutDispatcher(iLogger* logger, tTransferEngine& engine, tSettingsSnapshot& settings,
                    tLogoutRetry& retry, tDeliveryFigures& figures, iClock& clock);
  ~tLogoutDispatcher();
  tLogoutDispatcher(const tLogoutDispatcher&) = delete;
  tLogoutDispatcher& operator=(const tLogoutDispatcher&) = delete;

  // Starts the thread that writes the count of the loss lines the budget held
  // back when no later line takes it (within a second on the clock).
  void start();

  // Hands the posts of one removal to the engine, started in the given order.
  // No disk or network work and no lock held across either, so the device
  // monitor is back at its wait at once. An endpoint whose share of pending
  // posts is full refuses its logout (counted, with a line naming the key);
  // that logout is then kept for retry or logged as not posted. False when
  // any endpoint refused.
  bool submit(std::vector<logoutJob> jobs);
  // After the engine's stop and then the retry list's: writes the count of the
  // loss lines still held back, and what became of the logouts whose posts the
  // stop cut off or found not started: how many are kept for retry, in the
  // retry file, and how many are lost, each in a line of its own.
  void stopped();

 private:
  // The kinds of line the budget counts apart.
  enum lossKind : size_t { kKeptAfterRefusal = 0, kLost = 1 };
  // The logouts of the posts the engine's stop ended.
  struct keptAtStop {
    uint64_t entry;  // the retry entry that took it
    std::string appName;
    uint64_t removal;
  };
  struct stopTally {
    std::vector<keptAtStop> kept;
    uint64_t retriesOff = 0;
    uint64_t listFull = 0;
    uint64_t notTaken = 0;  // the retry list refused them (closed)
  };

  void finished(const logoutJob& job, uint64_t removal, const postResult& result);
  // Keeps the logout for retry when retries are on and the list has room;
  // otherwise it is lost (counted dropped) with a line. why is null for a post
  // that failed; atStop for one the engine's stop ended, which is tallied for
  // stopped() instead of getting a line of its own.
  void keepOrLose(const logoutJob& job, uint64_t removal, const char* why, bool atStop);
  // True when a loss line of the kind may be written; writes the counts of
  // those held back before it first.
  bool allowLine(lossKind kind);
  void writeHeldBack(const tLineBudget::counts& heldBack);
  void endCounting();
  static unsigned __stdcall countingMain(void* thread);

  iLogger* mLogger;
  tTransferEngine& mEngine;
  tSettingsSnapshot& mSettings;
  tLogoutRetry& mRetry;
  tDeliveryFigures& mFigures;
  tLineBudget mLossLines;
  std::mutex mTallyLock;
  stopTally mAtStop;  // under mTallyLock
  std::unique_ptr<tThread> mCounting;
};

}  // namespace ssoCustomization
}  // namespace vorn
