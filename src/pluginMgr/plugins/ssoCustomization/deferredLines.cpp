#include "deferredLines.h"

#include "pluginLog.h"

namespace vorn {
namespace ssoCustomization {

namespace {

thread_local tDeferredLines* gRouted = nullptr;

}  // namespace

tDeferredLines::tDeferredLines(iClock& clock, size_t maxLines, size_t maxBytes)
    : mClock(clock), mMaxLines(maxLines == 0 ? 1 : maxLines), mMaxBytes(maxBytes) {}

tDeferredLines::~tDeferredLines() { stop(); }

tDeferredLines* tDeferredLines::ofThisThread() { return gRouted; }

void tDeferredLines::route() {
  std::lock_guard<std::mutex> guard(mLock);
  if (mStopping) return;
  if (!mThread) {
    mThread = std::make_unique<tThread>(tThreadParam{"ssoPostLines", this});
    mThread->start(threadMain);
  }
  gRouted = this;
}

void tDeferredLines::unroute() {
  if (gRouted == this) gRouted = nullptr;
}

void tDeferredLines::queue(iLogger* logger, int level, std::unique_ptr<tPendingLine> pending) {
  size_t bytes = pending->bytes();
  std::unique_lock<std::mutex> guard(mLock);
  auto room = [&] {
    return mStopping || (mLines.size() < mMaxLines && mBytes + bytes <= mMaxBytes) ||
           mLines.empty();
  };
  if (!room()) mClock.waitFor(guard, mMoved, kFullWaitMs, room);
  if (mStopping) {
    // The writer may be gone: the line goes out on this thread, as it would
    // without the queue (after those queued, which stop() writes first).
    guard.unlock();
    pending->writeTo(logger, level);
    return;
  }
  if (!room()) {
    ++mDropped;
    ++mDroppedTotal;
    mDroppedLogger = logger;
    return;
  }
  bool wasEmpty = mLines.empty();
  if (wasEmpty) {
    mOldestMs = mClock.steadyMilliseconds();
    mOldestTurn = mIdleTurns;
  }
  mBytes += bytes;
  mLines.push_back(line{logger, level, std::move(pending), bytes});
  ++mQueued;
  // The writer, idle, waits for a first line; then for the work to turn idle,
  // its time or a batch.
  if (wasEmpty || mLines.size() == kWriteAtLines) mWake.notify_one();
}

void tDeferredLines::busy(bool busy) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mBusy == busy) return;
  mBusy = busy;
  if (busy) return;
  ++mIdleTurns;
  if (!mLines.empty()) mWake.notify_one();
}

bool tDeferredLines::flush(int64_t limitMs) {
  std::unique_lock<std::mutex> guard(mLock);
  uint64_t target = mQueued;
  if (mWritten >= target) return true;
  ++mFlushing;
  mWake.notify_one();
  bool written = mClock.waitFor(guard, mMoved, limitMs, [&] { return mWritten >= target; });
  --mFlushing;
  return written;
}

uint64_t tDeferredLines::dropped() {
  std::lock_guard<std::mutex> guard(mLock);
  return mDroppedTotal;
}

void tDeferredLines::stop() {
  std::unique_ptr<tThread> writer;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
    writer = std::move(mThread);
  }
  mWake.notify_all();
  mMoved.notify_all();
  // The writer leaves once the queue is empty; the logger never blocks.
  if (writer) writer->join();
  unroute();
}

unsigned __stdcall tDeferredLines::threadMain(void* thread) {
  static_cast<tDeferredLines*>(static_cast<tThread*>(thread)->param())->run();
  return 0;
}

void tDeferredLines::run() {
  std::unique_lock<std::mutex> guard(mLock);
  while (true) {
    // Waits for lines or the stop alone: the stop wakes it.
    mClock.waitFor(guard, mWake, -1, [this] { return mStopping || !mLines.empty(); });
    if (mLines.empty() && mDropped == 0) return;  // stopping, and all written
    int64_t due = mOldestMs + kWriteIntervalMs - mClock.steadyMilliseconds();
    if (due > 0) {
      mClock.waitFor(guard, mWake, due, [this] {
        return mStopping || mFlushing > 0 || mIdleTurns != mOldestTurn ||
               mLines.size() >= kWriteAtLines || mDropped > 0 || mBytes * 2 >= mMaxBytes;
      });
    }
    std::deque<line> batch;
    batch.swap(mLines);
    mBytes = 0;
    uint64_t dropped = mDropped;
    iLogger* droppedLogger = mDroppedLogger;
    mDropped = 0;
    mMoved.notify_all();  // room again
    guard.unlock();
    for (const line& one : batch) one.pending->writeTo(one.logger, one.level);
    if (dropped > 0 && droppedLogger != nullptr) {
      SSO_ERROR(droppedLogger,
                "%llu log lines of the SSO posts not written: the logger took them more slowly "
                "than they came for a second",
                static_cast<unsigned long long>(dropped));
    }
    guard.lock();
    mWritten += batch.size();
    mMoved.notify_all();
  }
}

}  // namespace ssoCustomization
}  // namespace vorn
