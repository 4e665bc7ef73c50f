// The SSO form posts of the plug-in, many at a time on one thread (libcurl's
// multi interface). Posts wait in queues of our own: the posts of one queue
// (one application's endpoint) go out one at a time, in the order they came,
// so an endpoint that hangs holds back only its own queue. Connections, TLS
// sessions, the resolver cache and the loaded CA store are shared by all posts.
// Each queue has its own share of the pending posts, so an endpoint that hangs
// fills only its own; removing an endpoint drops its queue at once.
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

#include "caStore.h"
#include "deferredLines.h"
#include "iClock.h"
#include "iHost.h"
#include "postResult.h"
#include "serverReadyList.h"
#include "settingsSnapshot.h"
#include "tThread.h"
#include "trustShares.h"

namespace vorn {
namespace ssoCustomization {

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
  size_t maxPending = 65536;  // posts queued or in flight, overall
  size_t perQueue = 1024;     // posts queued or in flight of one queue
  size_t maxConnections = 0;  // connections kept open; 0: sized to the queues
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
  // stopped, or when the posts would pass maxPending or their queue's share.
  bool submit(std::vector<formPost> posts);
  // Queues each post that its queue's share and maxPending leave room for;
  // the others come back (their done is not called), in order.
  std::vector<formPost> submitEach(std::vector<formPost> posts);
  // Drops the queue at once: its posts not yet started end as not started,
  // the one in flight is cut off (both reported dropped), and no further post
  // of it is sent. Returns once the engine did it and its line is written
  // (each within a second).
  void dropQueue(const std::string& queue);
  // How many endpoints the posts go to, for the connection cache's size
  // (bounded by the descriptors the process may open).
  void expectQueues(size_t queues);
  // Ends every transfer in flight at once (reported aborted), reports the
  // posts not yet started as not started, and releases libcurl's handles.
  void stop();

  // The shares through which other transfers share connections, TLS sessions
  // and resolved names with the posts, one for each CA store.
  tTrustShares& shares() { return mShares; }
  // The CA bundle's store the posts trust, shared with other transfers.
  tCaStore& caStore() { return mCaStore; }
  // Returns once the lines the engine's thread wrote so far reached the logger
  // (they are written off that thread), within a few seconds.
  void flushLines() { mLines.flush(); }
  // The writer of the engine's lines, which other threads that must not wait
  // on the log may route theirs to (it lives as long as the engine).
  tDeferredLines& lines() { return mLines; }

 private:
  struct transfer;
  struct waitingPost {
    formPost post;
    std::string server;
  };
  struct postQueue {
    std::deque<waitingPost> waiting;
    CURL* running = nullptr;  // the post of this queue in flight
    std::string url;          // the last URL seen and its server, parsed once
    std::string server;
  };
  struct dropOrder {
    std::string queue;
    size_t before;  // the inbox's posts before the order are dropped with it
    uint64_t number;
  };

  static unsigned __stdcall threadMain(void* thread);
  void run();
  void takeArrivals();
  void arrive(formPost post);
  void drop(const std::string& name);
  const std::string& serverOf(const std::string& url);
  void startReady();
  bool mayStart(const std::string& server);
  void sizeConnectionCache();
  // What a post trusts now, and the share of the connections made under it.
  void trustNow(const std::string& caBundle, std::shared_ptr<const loadedTrust>& trust,
                std::shared_ptr<tCurlShare>& share);
  bool trustChecked();
  CURL* takeHandle(const std::shared_ptr<const loadedTrust>& trust,
                   const std::shared_ptr<tCurlShare>& share);
  CURL* newHandle(const std::shared_ptr<const loadedTrust>& trust, const tCurlShare& share);
  void warmHandles();
  void keepHandle(transfer& done);
  bool startAttempt(transfer& running);
  void collectFinished();
  void finish(std::unique_ptr<transfer> done, const postResult& result);
  void released(const std::string& queue, size_t posts);  // under no lock
  void abortEverything();

  iLogger* mLogger;
  tSettingsSnapshot& mSettings;
  iClock& mClock;
  engineLimits mLimits;

  std::mutex mInboxLock;
  std::vector<formPost> mInbox;  // under mInboxLock
  size_t mPending = 0;           // under mInboxLock: posts submitted and not yet finished
  std::unordered_map<std::string, size_t> mPendingByQueue;  // under mInboxLock
  std::vector<dropOrder> mDrops;                            // under mInboxLock
  uint64_t mDropsAsked = 0;                                 // under mInboxLock
  uint64_t mDropsDone = 0;                                  // under mInboxLock
  std::condition_variable mDropped;
  size_t mExpectedQueues = 0;  // under mInboxLock
  bool mStarted = false;       // under mInboxLock
  bool mStopping = false;      // under mInboxLock

  // The engine thread's own state.
  std::unordered_map<std::string, postQueue> mQueues;
  std::unordered_map<std::string, std::string> mServerOf;  // URL -> scheme://host:port
  tServerReadyList mReady;
  std::unordered_map<CURL*, std::unique_ptr<transfer>> mRunning;
  struct idleHandle {
    CURL* easy;
    std::shared_ptr<const loadedTrust> trust;  // the store the handle was set up with
    std::shared_ptr<tCurlShare> share;         // held until the handle is cleaned up
  };
  std::vector<idleHandle> mIdleHandles;  // at most inFlight
  bool mWarm = false;                    // handles set up for the first removal
  transferSettings mCurrent;
  uint64_t mCaCheck = 0;  // the check the posts of the latest batch wait for
  int64_t mCaCheckAskedMs = 0;
  size_t mFinished = 0;  // posts finished so far
  size_t mCacheSize = 0;

  tCaStore mCaStore;
  tDeferredLines mLines;  // the engine thread's log lines

  CURLM* mMulti = nullptr;
  tTrustShares mShares;
  curl_slist* mHeaders = nullptr;
  std::unique_ptr<tThread> mThread;
};

}  // namespace ssoCustomization
}  // namespace vorn
