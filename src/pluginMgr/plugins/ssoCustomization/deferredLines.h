// The log lines of a thread that must not wait on the host's logger (the
// transfer engine's: a burst of removals writes a line for every post). While
// a thread is routed here, each of its lines joins a queue, its format and
// arguments kept, and a writer thread of its own hands the lines to their
// logger in the order they were written: once the work they
// tell of turns idle (busy(false) after busy(true)), when kWriteAtLines are
// waiting, or kWriteIntervalMs after the oldest of them, whichever comes
// first, so that writing them takes no processor from that work. The queue is
// capped: a full queue holds the writing thread back for at most kFullWaitMs,
// after which its lines are counted, and the count is written, never lost in
// silence. stop() writes every queued line before it returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "iClock.h"
#include "iHost.h"
#include "pluginLog.h"
#include "tThread.h"

namespace vorn {
namespace ssoCustomization {

class tDeferredLines {
 public:
  static constexpr int64_t kFullWaitMs = 1000;
  static constexpr int64_t kWriteIntervalMs = 100;
  static constexpr size_t kWriteAtLines = 4096;

  explicit tDeferredLines(iClock& clock, size_t maxLines = 65536, size_t maxBytes = 16u << 20);
  ~tDeferredLines();
  tDeferredLines(const tDeferredLines&) = delete;
  tDeferredLines& operator=(const tDeferredLines&) = delete;

  // The lines the calling thread writes go through this queue, until unroute()
  // on the same thread. A stopped queue routes nothing.
  void route();
  void unroute();
  // Whether the work the lines tell of is busy; when it turns idle, the lines
  // queued so far go out.
  void busy(bool busy);
  // Returns once every line queued before the call was handed to its logger,
  // or after limitMs of the clock; false then.
  bool flush(int64_t limitMs = 5000);
  // Writes what is queued, then ends the writer. Lines written later go
  // straight to their logger.
  void stop();

  // The queue the calling thread is routed to, or null.
  static tDeferredLines* ofThisThread();
  // A line for its logger, its arguments kept (the logging helpers call it).
  void queue(iLogger* logger, int level, std::unique_ptr<tPendingLine> pending);

  // Lines counted instead of queued, since the start.
  uint64_t dropped();

 private:
  struct line {
    iLogger* logger;
    int level;
    std::unique_ptr<tPendingLine> pending;
    size_t bytes;
  };
  static unsigned __stdcall threadMain(void* thread);
  void run();

  iClock& mClock;
  const size_t mMaxLines;
  const size_t mMaxBytes;
  std::mutex mLock;
  std::condition_variable mWake;      // the writer: lines, or the stop
  std::condition_variable mMoved;     // writers of lines and flush(): room, or lines written
  std::deque<line> mLines;            // under mLock
  size_t mBytes = 0;                  // under mLock: of mLines
  uint64_t mQueued = 0;               // under mLock: lines queued since the start
  uint64_t mWritten = 0;              // under mLock: of them handed to their logger
  uint64_t mDropped = 0;              // under mLock: counted, not yet reported
  uint64_t mDroppedTotal = 0;         // under mLock
  iLogger* mDroppedLogger = nullptr;  // under mLock: where the count goes
  bool mStopping = false;             // under mLock
  bool mBusy = false;                 // under mLock
  uint64_t mIdleTurns = 0;            // under mLock: times the work turned idle
  uint64_t mOldestTurn = 0;           // under mLock: mIdleTurns when the oldest line came
  int mFlushing = 0;                  // under mLock: the flush() calls waiting
  int64_t mOldestMs = 0;              // under mLock: when the oldest waiting line came
  std::unique_ptr<tThread> mThread;   // under mLock
};

}  // namespace ssoCustomization
}  // namespace vorn
