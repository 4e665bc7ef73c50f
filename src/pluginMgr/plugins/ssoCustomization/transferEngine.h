// The SSO form posts of the plug-in, many at a time on one thread (libcurl's
// multi interface). Posts wait in queues of our own: the posts of one queue
// (one application's endpoint) go out one at a time, in the order they came,
// so an endpoint that hangs holds back only its own queue. Connections, TLS
// sessions, the resolver cache and the loaded CA store are shared by all posts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "iClock.h"
#include "iHost.h"
#include "settingsSnapshot.h"
#include "tThread.h"

namespace vorn {
namespace ssoCustomization {

// How one post ended.
struct postResult {
  int code = 0;          // the library's result code of the last attempt (0: completed)
  long status = 0;       // the HTTP status of the last answer, 0 without one
  bool started = true;   // false: never sent (refused, or the engine stopped first)
  bool aborted = false;  // cut off by the engine's stop
  int attempts = 0;
  int64_t latencyMs = 0;  // of the last attempt
  bool ok() const { return code == 0 && status == 200; }
};

// One form post: up to three attempts, each within postTimeoutSeconds; only
// an answer of 200 succeeds.
struct formPost {
  std::string queue;  // the posts of one queue go out one at a time, in order
  std::string url;
  std::string body;  // sent as application/x-www-form-urlencoded
  // Called exactly once, on the engine's thread (or the stopping thread).
  std::function<void(const postResult&)> done;
};

struct engineLimits {
  size_t inFlight = 256;      // transfers at once, overall
  size_t perHost = 32;        // transfers at once to one scheme://host:port
  size_t maxPending = 65536;  // posts queued or in flight
};

class tTransferEngine {
 public:
  tTransferEngine(iLogger* logger, tSettingsSnapshot& settings, iClock& clock,
                  engineLimits limits = engineLimits());
  ~tTransferEngine();
  tTransferEngine(const tTransferEngine&) = delete;
  tTransferEngine& operator=(const tTransferEngine&) = delete;

  // Starts the engine's thread; false when libcurl could not be set up.
  bool start();
  // Queues the posts, started in the given order; takes a short lock and
  // never waits on the network or the disk. False (nothing queued) once
  // stopped, or when the posts would pass maxPending.
  bool submit(std::vector<formPost> posts);
  // Ends every transfer in flight at once (reported aborted), reports the
  // posts not yet started as not started, and releases libcurl's handles.
  void stop();

  // The handle through which other transfers share connections, TLS sessions
  // and resolved names with the posts (null before start).
  CURLSH* share() const { return mShare; }

 private:
  struct transfer;
  struct postQueue {
    std::deque<formPost> waiting;
    bool busy = false;  // a post of this queue is in flight
  };

  static unsigned __stdcall threadMain(void* thread);
  void run();
  void takeArrivals();
  void startReady();
  bool startAttempt(transfer& running);
  void collectFinished();
  void finish(std::unique_ptr<transfer> done, const postResult& result);
  void abortEverything();
  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlockShare(CURL*, curl_lock_data data, void* self);

  iLogger* mLogger;
  tSettingsSnapshot& mSettings;
  iClock& mClock;
  engineLimits mLimits;

  std::mutex mInboxLock;
  std::vector<formPost> mInbox;  // under mInboxLock
  size_t mPending = 0;           // under mInboxLock: posts submitted and not yet finished
  bool mStarted = false;         // under mInboxLock
  bool mStopping = false;        // under mInboxLock

  // The engine thread's own state.
  std::unordered_map<std::string, postQueue> mQueues;
  std::deque<std::string> mReady;  // queues with waiting posts and none in flight
  std::unordered_map<std::string, size_t> mPerHost;
  std::map<CURL*, std::unique_ptr<transfer>> mRunning;
  transferSettings mCurrent;
  size_t mFinished = 0;  // posts finished so far

  CURLM* mMulti = nullptr;
  CURLSH* mShare = nullptr;
  curl_slist* mHeaders = nullptr;
  std::mutex mShareLocks[CURL_LOCK_DATA_LAST];
  std::unique_ptr<tThread> mThread;
};

}  // namespace ssoCustomization
}  // namespace vorn
