#include "logoutRetry.h"

#include <algorithm>
#include <chrono>

#include "logText.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "unreadableFile.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr const char* kRetryFunction = "vorn::ssoCustomization::tLogoutRetry::run";
// Past this many lines beyond twice the live entries the file is rewritten.
constexpr size_t kRewriteSlack = 1024;

std::string keepLine(const std::string& devNumber, const std::string& appName, long minutes) {
  // The text is made when the logout is kept, because its line is written later, from a flush that
  // no longer looks at the entry.
  return "dev[" + outsideText(devNumber) + "], appName = " + outsideText(appName) + ", for " +
         std::to_string(minutes) + " minutes";
}

long long roundedSeconds(int64_t milliseconds) {
  // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
  return static_cast<long long>((milliseconds + 500) / 1000);
}

}  // namespace

tLogoutRetry::tLogoutRetry(iLogger* logger, iClock& clock, endpointLookup lookup,
                           logoutPoster poster, randomSource random)
    : mLogger(logger),
      mClock(clock),
      mLookup(std::move(lookup)),
      mPoster(std::move(poster)),
      mRandom(std::move(random)) {}

tLogoutRetry::~tLogoutRetry() { stop(); }

outcome tLogoutRetry::open(const std::string& filePath) {
  std::map<uint64_t, retryRecord> live;
  size_t skipped = 0;
  std::string why;
  bool unreadable = false;
  tRetryJournal::read(filePath, live, skipped, &why, &unreadable);
  if (unreadable) return outcome::failure(unreadableFileText(filePath, why));
  if (!why.empty()) {
    // Rewritten below as an empty list: a FIFO or a link in its place is not kept.
    SSO_ERROR(mLogger, "logout retry file unreadable (%s), ignored, path = %s", why.c_str(),
              filePath.c_str());
  }
  if (skipped > 0) {
    SSO_ERROR(mLogger, "logout retry file: %d line(s) unreadable, ignored, path = %s",
              static_cast<int>(skipped), filePath.c_str());
  }
  while (live.size() > kMaxRetryEntries) live.erase(std::prev(live.end()));
  {
    std::lock_guard<std::mutex> guard(mLock);
    int64_t now = mClock.steadyMilliseconds();
    int64_t wall = mClock.wallSeconds();
    for (const auto& kept : live) {
      entry& added = mEntries[kept.first];
      added.record = kept.second;
      // The calendar is all a restart has; what is left of the window is
      // bounded by the window itself, so a clock set back while the host was
      // down cannot make an entry live longer.
      int64_t window = kept.second.windowSeconds > 0
                           ? std::min(kept.second.windowSeconds, kLongestRetryWindowSeconds)
                           : kLongestRetryWindowSeconds;
      int64_t left = std::min(kept.second.deadline - wall, window);
      added.deadlineMs = now + left * 1000;
      added.onDisk = true;
      schedule(kept.first, added, now + jitteredMs(kFirstRetryPauseSeconds));
      added.backoffSeconds = kFirstRetryPauseSeconds * 2;
      mNextId = std::max(mNextId, kept.first + 1);
    }
    mLastFlushMs = now;
  }
  std::lock_guard<std::mutex> file(mFileLock);
  mFilePath = filePath;
  if (!mJournal.rewrite(filePath, live)) {
    // The old file, untouched, still holds them; the thread writes the list again.
    SSO_ERROR(mLogger, "logout retry file not written (%s), path = %s",
              mJournal.lastError().c_str(), filePath.c_str());
    std::lock_guard<std::mutex> guard(mLock);
    mRewriteNeeded = true;
    mRefusedWrites = 1;
    mRefusal = mJournal.lastError();
    mRewriteAtMs = mClock.steadyMilliseconds() + mRewritePauseMs;
  }
  if (!live.empty()) {
    SSO_INFO(mLogger, "logout retries taken up from %s: %d", filePath.c_str(),
             static_cast<int>(live.size()));
  }
  return outcome::success();
}

void tLogoutRetry::start() {
  mThread = std::make_unique<tThread>(tThreadParam{"ssoLogoutRetry", this});
  mThread->start(threadMain);
}

bool tLogoutRetry::add(const std::string& appName, const std::string& devNumber, long minutes,
                       uint64_t* keptIn) {
  size_t entries = 0;
  bool closed = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    entries = mEntries.size();
    closed = mStopping;
    if (!closed) {
      int64_t now = mClock.steadyMilliseconds();
      int64_t window = static_cast<int64_t>(minutes) * 60;
      int64_t deadline = mClock.wallSeconds() + window;
      int64_t deadlineMs = now + window * 1000;
      for (auto& kept : mEntries) {
        retryRecord& same = kept.second.record;
        if (same.appName != appName || same.devNumber != devNumber) continue;
        same.deadline = std::max(same.deadline, deadline);
        same.windowSeconds = std::max(same.windowSeconds, window);
        kept.second.deadlineMs = std::max(kept.second.deadlineMs, deadlineMs);
        changed(kept.first, kept.second, minutes);
        wake();
        if (keptIn != nullptr) *keptIn = kept.first;
        return true;
      }
      if (entries < kMaxRetryEntries) {
        uint64_t id = mNextId++;
        entry& added = mEntries[id];
        added.record = retryRecord{appName, devNumber, deadline, window};
        added.deadlineMs = deadlineMs;
        schedule(id, added, now + jitteredMs(kFirstRetryPauseSeconds));
        added.backoffSeconds = kFirstRetryPauseSeconds * 2;
        changed(id, added, minutes);
        wake();
        if (keptIn != nullptr) *keptIn = id;
        return true;
      }
    }
  }
  if (closed) {
    SSO_ERROR(mLogger, "logout retry list closed, dev[%s] not kept, appName = %s",
              outsideText(devNumber).c_str(), outsideText(appName).c_str());
  } else {
    SSO_ERROR(mLogger, "logout retry list full (%d entries), dev[%s] not kept, appName = %s",
              static_cast<int>(entries), outsideText(devNumber).c_str(),
              outsideText(appName).c_str());
  }
  return false;
}

// The caller holds mLock. The change number tells flush whether a finished write already contained
// this state of the entry; until then the entry counts as not on disk.
void tLogoutRetry::changed(uint64_t id, entry& kept, long minutes) {
  kept.onDisk = false;
  kept.change = ++mChanges;
  mPending += tRetryJournal::addLine(id, kept.record);
  ++mPendingRecords;
  mKeptLines.emplace_back(id, keepLine(kept.record.devNumber, kept.record.appName, minutes));
}

int64_t tLogoutRetry::jitteredMs(int64_t backoffSeconds) {
  return fullJitterMs(backoffSeconds * 1000, mRandom);
}

void tLogoutRetry::stop() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
    wake();
  }
  if (mThread) {
    mThread->join();
    mThread.reset();
  }
  {
    // The destructor stops again: the last write and its line come once.
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopped) return;
    mStopped = true;
  }
  flush();
  size_t lost = 0;
  {
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& kept : mEntries) lost += kept.second.onDisk ? 0 : 1;
  }
  if (lost > 0) {
    SSO_ERROR(mLogger,
              "logout retry list stopped with %d logout(s) its file could not take: they are "
              "lost, path = %s",
              static_cast<int>(lost), mFilePath.c_str());
  }
}

unsigned __stdcall tLogoutRetry::threadMain(void* thread) {
  static_cast<tLogoutRetry*>(static_cast<tThread*>(thread)->param())->run();
  return 0;
}

void tLogoutRetry::run() {
  while (true) {
    // The wait it returns is not used: it is worked out again below under the lock, since timers
    // may change in between.
    runDue();
    std::unique_lock<std::mutex> guard(mLock);
    if (mStopping) return;
    // Looked at under the lock that every change takes: none goes unseen.
    mWoken = false;
    int64_t now = mClock.steadyMilliseconds();
    int64_t wait = -1;
    if (!mTimers.empty()) wait = std::max<int64_t>(0, mTimers.begin()->first - now);
    // Records are written at the earliest kRetryFlushMs after the last flush, so a burst of
    // changes shares one write.
    if (!mPending.empty() || mRewriteNeeded) {
      int64_t flushAt = mLastFlushMs + kRetryFlushMs;
      if (mRewriteNeeded) {
        // The disk refused the last write: new entries are named "not kept"
        // at once, and the whole list is tried again after the pause.
        if (!mKeptLines.empty() && now >= flushAt) {
          // Moves the batch time on, so that further refused entries are also named in batches
          // rather than one by one.
          mLastFlushMs = now;
          // The next write puts the whole list in place: these lines would add nothing.
          mPending.clear();
          mPendingRecords = 0;
          std::vector<std::string> notKept = noteNotKept(mKeptLines);
          guard.unlock();
          logNotKept(notKept);
          continue;
        }
        if (!mKeptLines.empty()) {
          wait = wait < 0 ? flushAt - now : std::min(wait, flushAt - now);
        }
        // A rewrite waits for the later of the two times, the usual batch time and the end of the
        // pause after the refusal.
        flushAt = std::max(flushAt, mRewriteAtMs);
      }
      int64_t untilFlush = std::max<int64_t>(0, flushAt - now);
      if (untilFlush == 0) {
        // flush takes mFileLock and then mLock itself, so calling it with mLock held would
        // deadlock.
        guard.unlock();
        flush();
        continue;
      }
      if (wait < 0 || untilFlush < wait) wait = untilFlush;
    }
    if (wait == 0) continue;
    auto changedMeanwhile = [this] { return mWoken || mStopping; };
    mClock.waitFor(guard, mWake, wait, changedMeanwhile);  // wait < 0: until woken
  }
}

// The caller holds mLock. The flag matters as much as the notification: a notification alone is
// lost when the thread is not waiting at that moment.
void tLogoutRetry::wake() {
  mWoken = true;
  mWake.notify_all();
}

// The caller holds mLock and logs the returned lines after releasing it. The text moves to
// mNotKeptLines, so that flush can report the logout as kept once a rewrite succeeds.
std::vector<std::string> tLogoutRetry::noteNotKept(
    std::vector<std::pair<uint64_t, std::string>>& lines) {
  std::vector<std::string> notKept;
  for (auto& line : lines) {
    // An entry delivered or dropped meanwhile needs no line of its own.
    if (mEntries.find(line.first) == mEntries.end()) continue;
    notKept.push_back("logout not kept: the retry file could not be written (" + mRefusal + "), " +
                      line.second +
                      "; it is retried from memory and written once the disk takes it");
    mNotKeptLines[line.first] = std::move(line.second);
  }
  lines.clear();
  return notKept;
}

void tLogoutRetry::logNotKept(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) SSO_ERROR(mLogger, "%s", line.c_str());
}

// The caller holds mLock, and the entry must have no timer at this point. An entry has a timer
// exactly while it is not in flight; forget relies on this to find the one to erase.
void tLogoutRetry::schedule(uint64_t id, entry& kept, int64_t atMs) {
  kept.nextAttemptMs = atMs;
  kept.inFlight = false;
  mTimers.insert({atMs, id});
}

void tLogoutRetry::forget(uint64_t id) {
  auto found = mEntries.find(id);
  if (found == mEntries.end()) return;
  if (!found->second.inFlight) mTimers.erase({found->second.nextAttemptMs, id});
  mEntries.erase(found);
  mNotKeptLines.erase(id);
  // The removal is journalled as well, otherwise a restart would take the entry up again. An id no
  // longer in the list returned above and adds no line.
  mPending += tRetryJournal::doneLine(id);
  ++mPendingRecords;
}

int64_t tLogoutRetry::runDue() {
  struct dueEntry {
    uint64_t id;
    retryRecord record;
    int64_t deadlineMs;
  };
  std::vector<dueEntry> due;
  int64_t now = mClock.steadyMilliseconds();
  {
    std::lock_guard<std::mutex> guard(mLock);
    while (!mTimers.empty() && mTimers.begin()->first <= now) {
      uint64_t id = mTimers.begin()->second;
      mTimers.erase(mTimers.begin());
      entry& kept = mEntries[id];
      kept.inFlight = true;
      due.push_back(dueEntry{id, kept.record, kept.deadlineMs});
    }
  }
  for (const dueEntry& next : due) {
    const retryRecord& record = next.record;
    if (now > next.deadlineMs) {
      {
        std::lock_guard<std::mutex> guard(mLock);
        forget(next.id);
      }
      SSO_ERROR(mLogger, "logout retry given up, dev[%s], appName = %s",
                outsideText(record.devNumber).c_str(), outsideText(record.appName).c_str());
      if (mGivenUp) mGivenUp(record);
      continue;
    }
    // The application's endpoint as configured now: a later setURL redirects the retries.
    postUrlInfo endpoint;
    if (!mLookup(record.appName, endpoint) || endpoint.url.empty()) {
      {
        std::lock_guard<std::mutex> guard(mLock);
        forget(next.id);
      }
      SSO_ERROR(mLogger, "logout retry dropped, dev[%s], appName = %s has no endpoint",
                outsideText(record.devNumber).c_str(), outsideText(record.appName).c_str());
      if (mGivenUp) mGivenUp(record);
      continue;
    }
    uint64_t id = next.id;
    std::string url = endpoint.url;
    bool queued = mPoster(record.appName, endpoint, record.devNumber,
                          [this, id, url](const postResult& result) { retried(id, result, url); });
    if (!queued) {
      postResult notSent;
      notSent.started = false;
      retried(id, notSent, url);
    }
  }
  std::lock_guard<std::mutex> guard(mLock);
  if (mTimers.empty()) return -1;
  return std::max<int64_t>(0, mTimers.begin()->first - mClock.steadyMilliseconds());
}

void tLogoutRetry::retried(uint64_t id, const postResult& result, const std::string& url) {
  enum { kept, delivered, failed, givenUp } outcome = kept;
  retryRecord record;
  int64_t pauseMs = 0;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mEntries.find(id);
    // The entry was dropped while its post was in flight, so the result no longer matters and no
    // line is written.
    if (found == mEntries.end()) return;
    entry& retry = found->second;
    record = retry.record;
    int64_t now = mClock.steadyMilliseconds();
    // Drawn from the present backoff; the doubling below applies to the attempt after the next.
    pauseMs = jitteredMs(retry.backoffSeconds);
    if (result.ok()) {
      forget(id);
      outcome = delivered;
    } else if (!result.started || result.aborted) {
      // Not sent, or cut off by the release: kept as it was, for later or the next start.
      schedule(id, retry, now + pauseMs);
    } else if (now + pauseMs > retry.deadlineMs) {
      // Given up as soon as the next attempt would fall past the deadline: at 100000 ms with a
      // pause of 40000 ms and a deadline of 130000 ms, the entry ends now instead of waiting for
      // nothing.
      forget(id);
      outcome = givenUp;
    } else {
      schedule(id, retry, now + pauseMs);
      retry.backoffSeconds = std::min(retry.backoffSeconds * 2, kLongestRetryPauseSeconds);
      outcome = failed;
    }
    // The thread may be asleep until a later timer or without any limit, so it has to work out its
    // wait again.
    wake();
  }
  // Logging and the mGivenUp listener run after mLock is released, so the listener may call back
  // into the list.
  switch (outcome) {
    case delivered:
      SSO_INFO_FOR(mLogger, kRetryFunction,
                   "logout retry ok, dev[%s], appName = %s, url = %s, sso ResponseCode = %ld.",
                   outsideText(record.devNumber).c_str(), outsideText(record.appName).c_str(),
                   loggedUrl(url).c_str(), result.status);
      break;
    case givenUp:
      SSO_ERROR(mLogger,
                "logout retry given up, dev[%s], appName = %s, curl errCode = %d, sso ResponseCode "
                "= %ld.",
                outsideText(record.devNumber).c_str(), outsideText(record.appName).c_str(),
                result.code, result.status);
      if (mGivenUp) mGivenUp(record);
      break;
    case failed:
      SSO_ERROR(mLogger,
                "logout retry failed, dev[%s], appName = %s, curl errCode = %d, sso ResponseCode = "
                "%ld, next in %lld s.",
                outsideText(record.devNumber).c_str(), outsideText(record.appName).c_str(),
                result.code, result.status, roundedSeconds(pauseMs));
      break;
    case kept:
      break;
  }
}

void tLogoutRetry::flush() {
  // Held for the whole write so that batches reach the file in order. mLock is taken just to swap
  // the data out and to note the outcome, so add does not wait for the disk.
  std::lock_guard<std::mutex> file(mFileLock);
  std::string lines;
  size_t records = 0;
  std::vector<std::pair<uint64_t, std::string>> keptLines;
  std::map<uint64_t, std::string> lateLines;  // of entries the disk refused before
  std::map<uint64_t, retryRecord> snapshot;
  uint64_t carried = 0;
  bool rewrite = false;
  int refusedBefore = 0;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mLastFlushMs = mClock.steadyMilliseconds();
    lines.swap(mPending);
    records = mPendingRecords;
    mPendingRecords = 0;
    keptLines.swap(mKeptLines);
    lateLines.swap(mNotKeptLines);
    // Marks what this write contains: if it is 7 and an entry is added during the disk work, that
    // entry gets 8 and stays marked as not on disk.
    carried = mChanges;
    refusedBefore = mRefusedWrites;
    // An empty list empties the file; a file far longer than the list is rewritten.
    rewrite = mRewriteNeeded || mEntries.empty() ||
              mJournal.records() + records > 2 * mEntries.size() + kRewriteSlack;
    // With 100 live entries the limit is 2 * 100 + 1024 = 1224 records; one more brings a rewrite.
    // The snapshot is taken under the same lock as carried, so the two agree.
    if (rewrite) {
      for (const auto& kept : mEntries) snapshot.emplace(kept.first, kept.second.record);
    }
  }
  bool written = true;
  // Without a file path nothing is written, and the entries further down are not marked as on disk
  // either.
  if (!mFilePath.empty() && (!lines.empty() || rewrite)) {
    // A rewrite leaves the pending lines out, since the snapshot already reflects them.
    written = rewrite ? mJournal.rewrite(mFilePath, snapshot) : mJournal.append(lines, records);
  }
  if (!written) {
    std::string why = mJournal.lastError();
    // The first refusal in a row gets this line; later ones show in the count written after
    // recovery.
    if (refusedBefore == 0) {
      SSO_ERROR(mLogger, "logout retry file not written (%s), path = %s", why.c_str(),
                mFilePath.c_str());
    }
    std::vector<std::string> notKept;
    {
      std::lock_guard<std::mutex> guard(mLock);
      // The next write puts the whole list in place, after a pause that grows
      // while the disk keeps refusing.
      mRewriteNeeded = true;
      mRefusal = why;
      // The pause restarts at its first value for a new run of refusals and doubles up to the
      // longest one within a run.
      mRewritePauseMs = refusedBefore == 0 ? kFirstRewritePauseMs
                                           : std::min(mRewritePauseMs * 2, kLongestRewritePauseMs);
      mRewriteAtMs = mClock.steadyMilliseconds() + mRewritePauseMs;
      ++mRefusedWrites;
      // Lines swapped out for this attempt go back for entries that still exist, otherwise their
      // later "kept" line would be lost.
      for (auto& late : lateLines) {
        if (mEntries.count(late.first) != 0) mNotKeptLines.insert(std::move(late));
      }
      notKept = noteNotKept(keptLines);
    }
    logNotKept(notKept);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mFilePath.empty()) {
      for (auto& kept : mEntries) {
        if (kept.second.change <= carried) kept.second.onDisk = true;
      }
    }
    // An append cannot happen while a rewrite is needed, so a successful rewrite is what ends a
    // run of refusals.
    if (rewrite) {
      mRewriteNeeded = false;
      mRefusedWrites = 0;
      mRewritePauseMs = kFirstRewritePauseMs;
    }
  }
  if (refusedBefore > 0 && rewrite) {
    SSO_INFO_FOR(mLogger, kRetryFunction,
                 "logout retry file written again after %d refused write(s): %d entries, path = %s",
                 refusedBefore, static_cast<int>(snapshot.size()), mFilePath.c_str());
  }
  for (const auto& late : lateLines) {
    SSO_INFO_FOR(mLogger, kRetryFunction, "logout kept for retry, %s", late.second.c_str());
  }
  for (const auto& line : keptLines) {
    SSO_INFO_FOR(mLogger, kRetryFunction, "logout kept for retry, %s", line.second.c_str());
  }
}

void tLogoutRetry::onGivenUp(std::function<void(const retryRecord&)> listener) {
  // Set without a lock, so the listener has to be in place before start.
  mGivenUp = std::move(listener);
}

size_t tLogoutRetry::dropApplication(const std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
  // The ids are collected first because forget erases from mEntries, which would invalidate the
  // loop's iterator.
  std::vector<uint64_t> ids;
  for (const auto& kept : mEntries) {
    if (kept.second.record.appName == appName) ids.push_back(kept.first);
  }
  for (uint64_t id : ids) forget(id);
  if (!ids.empty()) wake();
  return ids.size();
}

std::map<std::string, size_t> tLogoutRetry::pendingByApplication() {
  std::lock_guard<std::mutex> guard(mLock);
  std::map<std::string, size_t> counts;
  for (const auto& kept : mEntries) ++counts[kept.second.record.appName];
  return counts;
}

std::map<std::string, size_t> tLogoutRetry::notKeptByApplication() {
  std::lock_guard<std::mutex> guard(mLock);
  std::map<std::string, size_t> counts;
  for (const auto& kept : mEntries) {
    // Also counts entries whose first write is still waiting for the next flush, not just those
    // the disk refused.
    if (!kept.second.onDisk) ++counts[kept.second.record.appName];
  }
  return counts;
}

bool tLogoutRetry::inFile(uint64_t entry) {
  std::lock_guard<std::mutex> guard(mLock);
  auto found = mEntries.find(entry);
  return found != mEntries.end() && found->second.onDisk;
}

size_t tLogoutRetry::size() {
  std::lock_guard<std::mutex> guard(mLock);
  return mEntries.size();
}

uint64_t tLogoutRetry::bytesWritten() {
  // The journal belongs to mFileLock, so this call can wait for a write in progress.
  std::lock_guard<std::mutex> file(mFileLock);
  return mJournal.bytesWritten();
}

}  // namespace ssoCustomization
}  // namespace vorn
