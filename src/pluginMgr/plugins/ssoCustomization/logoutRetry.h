// Logouts whose three attempts failed, posted again after growing pauses for
// as long as the deployment's logoutRetryMinutes allow. Each entry's next
// attempt is a timer of its own; its posts go through the transfer engine, so
// an application whose endpoint hangs delays only its own retries. The list
// is kept in a file beside the configuration and survives a restart.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "iClock.h"
#include "iHost.h"
#include "retryJournal.h"
#include "tThread.h"
#include "transferEngine.h"
#include "urlEntry.h"

namespace vorn {
namespace ssoCustomization {

constexpr int64_t kFirstRetryPauseSeconds = 5;
constexpr int64_t kLongestRetryPauseSeconds = 300;
// A list this long takes no further entry (each refusal is logged).
constexpr size_t kMaxRetryEntries = 4096;
// Changes reach the file at most this often (one durable write each).
constexpr int64_t kRetryFlushMs = 100;

// The application's endpoint as configured now; false when it has none.
using endpointLookup = std::function<bool(const std::string& appName, postUrlInfo& endpoint)>;
// Posts the logout of devNumber to the application's endpoint; done is called
// once with the outcome. False when the post could not be queued.
using logoutPoster =
    std::function<bool(const std::string& appName, const postUrlInfo& endpoint,
                       const std::string& devNumber, std::function<void(const postResult&)> done)>;

class tLogoutRetry {
 public:
  tLogoutRetry(iLogger* logger, iClock& clock, endpointLookup lookup, logoutPoster poster);
  ~tLogoutRetry();
  tLogoutRetry(const tLogoutRetry&) = delete;
  tLogoutRetry& operator=(const tLogoutRetry&) = delete;

  // Takes up the entries kept in filePath (their first retry follows after the
  // first pause) and rewrites the file compactly.
  void open(const std::string& filePath);
  // Starts the thread that runs the timers and writes the file.
  void start();
  // Keeps a failed logout for retries during the given minutes: no disk or
  // network work, so any thread may call it. The line "logout kept for retry"
  // follows once the entry is in the file. False (with a line) when the list
  // is full or closed. The same key for the same application is kept once.
  bool add(const std::string& appName, const std::string& devNumber, long minutes);
  // Drops the application's entries (its endpoint was removed); how many.
  size_t dropApplication(const std::string& appName);
  // The entries kept, by application.
  std::map<std::string, size_t> pendingByApplication();
  // Ends the thread; what changed is written first. Entries stay in the file.
  void stop();

  // The thread's two steps, for tests that drive a clock of their own.
  // Posts, gives up or drops the entries that are due; the milliseconds until
  // the next one is due (-1: none waits).
  int64_t runDue();
  // Writes the changes since the last call.
  void flush();

  size_t size();
  uint64_t bytesWritten();

 private:
  struct entry {
    retryRecord record;
    int64_t nextAttemptMs = 0;  // on the steady clock
    int64_t pauseSeconds = kFirstRetryPauseSeconds;
    bool inFlight = false;
  };

  static unsigned __stdcall threadMain(void* thread);
  void run();
  // Under mLock: the entry's removal, recorded for the file.
  void forget(uint64_t id);
  void schedule(uint64_t id, entry& kept, int64_t atMs);
  void retried(uint64_t id, const postResult& result, const std::string& url);
  void wake();  // under mLock

  iLogger* mLogger;
  iClock& mClock;
  endpointLookup mLookup;
  logoutPoster mPoster;

  std::mutex mLock;
  std::condition_variable mWake;
  std::map<uint64_t, entry> mEntries;
  std::set<std::pair<int64_t, uint64_t>> mTimers;  // (next attempt, id) of entries not in flight
  uint64_t mNextId = 1;
  std::string mPending;  // file lines not yet written
  size_t mPendingRecords = 0;
  std::vector<std::string> mKeptLines;  // "kept for retry" lines, written once in the file
  int64_t mLastFlushMs = 0;
  bool mRewriteNeeded = false;  // a write failed: the next one puts the whole list in place
  bool mWoken = false;
  bool mStopping = false;

  std::mutex mFileLock;  // the journal, written outside mLock
  std::string mFilePath;
  tRetryJournal mJournal;
  std::unique_ptr<tThread> mThread;
};

}  // namespace ssoCustomization
}  // namespace vorn
