// Logouts whose three attempts failed, posted again after growing pauses for
// as long as the deployment's logoutRetryMinutes allow. Each entry's next
// attempt is a timer of its own; its posts go through the transfer engine, so
// an application whose endpoint hangs delays only its own retries. The list
// is kept in a file beside the configuration and survives a restart.
//
// Pauses and the end of an entry's window are measured on the steady clock,
// so a step of the calendar (an NTP correction) neither ends retries early
// nor holds them back; the file keeps the window's end as a calendar time,
// which only a restart reads. Each pause is a random length up to the
// back-off (full jitter). An entry counts as kept only once the file holds
// it: a write the disk refuses leaves it in memory, named "not kept", and the
// whole list is written again after growing pauses until the disk takes it.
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
#include "outcome.h"
#include "postResult.h"
#include "iHost.h"
#include "retryJitter.h"
#include "retryJournal.h"
#include "tThread.h"
#include "urlEntry.h"

namespace vorn {
namespace ssoCustomization {

constexpr int64_t kFirstRetryPauseSeconds = 5;
constexpr int64_t kLongestRetryPauseSeconds = 300;
// A list this long takes no further entry (each refusal is logged).
constexpr size_t kMaxRetryEntries = 4096;
// Changes reach the file at most this often (one durable write each).
constexpr int64_t kRetryFlushMs = 100;
// After a write the disk refused, the next try follows after this pause,
// doubled after each further refusal up to the longest.
constexpr int64_t kFirstRewritePauseMs = 1000;
constexpr int64_t kLongestRewritePauseMs = 30000;
// The longest window a retry may have: a restart takes no longer one from
// the file, whatever the calendar says.
constexpr int64_t kLongestRetryWindowSeconds = 1440 * 60;

// The application's endpoint as configured now; false when it has none.
using endpointLookup = std::function<bool(const std::string& appName, postUrlInfo& endpoint)>;
// Posts the logout of devNumber to the application's endpoint; done is called
// once with the outcome. False when the post could not be queued.
using logoutPoster =
    std::function<bool(const std::string& appName, const postUrlInfo& endpoint,
                       const std::string& devNumber, std::function<void(const postResult&)> done)>;

class tLogoutRetry {
 public:
  tLogoutRetry(iLogger* logger, iClock& clock, endpointLookup lookup, logoutPoster poster,
               randomSource random = systemRandomSource());
  ~tLogoutRetry();
  tLogoutRetry(const tLogoutRetry&) = delete;
  tLogoutRetry& operator=(const tLogoutRetry&) = delete;

  // Takes up the entries kept in filePath (their first retry follows after the
  // first pause) and rewrites the file compactly. A failure, with nothing
  // taken up and the file left as it is, when it is there but the system
  // would not let it be read (its logouts are not to be lost by a rewrite).
  outcome open(const std::string& filePath);
  // Starts the thread that runs the timers and writes the file.
  void start();
  // Keeps a failed logout for retries during the given minutes: no disk or
  // network work, so any thread may call it. The line "logout kept for retry"
  // follows once the entry is in the file ("logout not kept" when the disk
  // refused it: it stays in memory). False (with a line) when the list is
  // full or closed. The same key for the same application is kept once. The
  // entry that holds it in *keptIn, when given.
  bool add(const std::string& appName, const std::string& devNumber, long minutes,
           uint64_t* keptIn = nullptr);
  // Whether the file holds the entry as it is now.
  bool inFile(uint64_t entry);
  // Drops the application's entries (its endpoint was removed); how many.
  size_t dropApplication(const std::string& appName);
  // Set before start: told of each logout given up at the end of its window or
  // dropped for want of an endpoint (a loss), outside the list's lock, on the
  // thread that found it so.
  void onGivenUp(std::function<void(const retryRecord&)> listener);
  // The entries kept, by application.
  std::map<std::string, size_t> pendingByApplication();
  // Of those, the entries the file does not hold yet, by application.
  std::map<std::string, size_t> notKeptByApplication();
  // Ends the thread; what changed is written first, and the logouts the file
  // could not take are named lost in one line. Entries stay in the file.
  // Later calls do nothing.
  void stop();

  // The thread's two steps, for tests that drive a clock of their own.
  // Posts, gives up or drops the entries that are due; the milliseconds until
  // the next one is due (-1: none waits).
  int64_t runDue();
  // Writes the changes since the last call (the whole list after a write
  // the disk refused).
  void flush();

  size_t size();
  uint64_t bytesWritten();

 private:
  struct entry {
    retryRecord record;
    int64_t nextAttemptMs = 0;                         // on the steady clock
    int64_t deadlineMs = 0;                            // the window's end, on the steady clock
    int64_t backoffSeconds = kFirstRetryPauseSeconds;  // the longest next pause
    bool inFlight = false;
    bool onDisk = false;  // the file holds the entry as it is
    uint64_t change = 0;  // the change that last altered it (mChanges)
  };

  static unsigned __stdcall threadMain(void* thread);
  void run();
  // Under mLock: the entry's removal, recorded for the file.
  void forget(uint64_t id);
  void schedule(uint64_t id, entry& kept, int64_t atMs);
  // Under mLock: a pause from none to the back-off.
  int64_t jitteredMs(int64_t backoffSeconds);
  // Under mLock: the entry changed in memory, not yet in the file.
  void changed(uint64_t id, entry& kept, long minutes);
  void retried(uint64_t id, const postResult& result, const std::string& url);
  void wake();  // under mLock
  // Under mLock: the waiting "kept" lines become "not kept" ones while the
  // disk refuses the file; the lines to log (outside the lock).
  std::vector<std::string> noteNotKept(std::vector<std::pair<uint64_t, std::string>>& lines);
  void logNotKept(const std::vector<std::string>& lines);

  iLogger* mLogger;
  iClock& mClock;
  endpointLookup mLookup;
  logoutPoster mPoster;
  randomSource mRandom;
  std::function<void(const retryRecord&)> mGivenUp;

  std::mutex mLock;
  std::condition_variable mWake;
  std::map<uint64_t, entry> mEntries;
  std::set<std::pair<int64_t, uint64_t>> mTimers;  // (next attempt, id) of entries not in flight
  uint64_t mNextId = 1;
  std::string mPending;  // file lines not yet written
  size_t mPendingRecords = 0;
  uint64_t mChanges = 0;  // changes made so far
  // "kept for retry" lines of changes no write has carried yet, and, by id,
  // those of entries whose write the disk refused (logged "not kept").
  std::vector<std::pair<uint64_t, std::string>> mKeptLines;
  std::map<uint64_t, std::string> mNotKeptLines;
  int64_t mLastFlushMs = 0;
  bool mRewriteNeeded = false;  // a write failed: the next one puts the whole list in place
  int64_t mRewriteAtMs = 0;     // not before this (steady clock)
  int64_t mRewritePauseMs = kFirstRewritePauseMs;
  int mRefusedWrites = 0;  // in a row
  std::string mRefusal;    // why the last write failed
  bool mWoken = false;
  bool mStopping = false;
  bool mStopped = false;  // stop() did its work (under mLock)

  std::mutex mFileLock;  // the journal, written outside mLock
  std::string mFilePath;
  tRetryJournal mJournal;
  std::unique_ptr<tThread> mThread;
};

}  // namespace ssoCustomization
}  // namespace vorn
