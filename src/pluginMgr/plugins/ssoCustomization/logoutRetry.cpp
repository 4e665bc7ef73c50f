#include "logoutRetry.h"

#include <algorithm>
#include <chrono>

#include "logText.h"
#include "pluginLog.h"
#include "redactedUrl.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr const char* kRetryFunction = "vorn::ssoCustomization::tLogoutRetry::run";
// Past this many lines beyond twice the live entries the file is rewritten.
constexpr size_t kRewriteSlack = 1024;

std::string keepLine(const std::string& devNumber, const std::string& appName, long minutes) {
  return "dev[" + outsideText(devNumber) + "], appName = " + outsideText(appName) + ", for " +
         std::to_string(minutes) + " minutes";
}

}  // namespace

tLogoutRetry::tLogoutRetry(iLogger* logger, iClock& clock, endpointLookup lookup,
                           logoutPoster poster)
    : mLogger(logger), mClock(clock), mLookup(std::move(lookup)), mPoster(std::move(poster)) {}

tLogoutRetry::~tLogoutRetry() { stop(); }

void tLogoutRetry::open(const std::string& filePath) {
  std::map<uint64_t, retryRecord> live;
  size_t skipped = 0;
  std::string why;
  tRetryJournal::read(filePath, live, skipped, &why);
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
    int64_t first = mClock.steadyMilliseconds() + kFirstRetryPauseSeconds * 1000;
    for (const auto& kept : live) {
      entry& added = mEntries[kept.first];
      added.record = kept.second;
      added.pauseSeconds = kFirstRetryPauseSeconds * 2;
      schedule(kept.first, added, first);
      mNextId = std::max(mNextId, kept.first + 1);
    }
    mLastFlushMs = mClock.steadyMilliseconds();
  }
  std::lock_guard<std::mutex> file(mFileLock);
  mFilePath = filePath;
  if (!mJournal.rewrite(filePath, live)) {
    SSO_ERROR(mLogger, "logout retry file not written, path = %s", filePath.c_str());
  }
  if (!live.empty()) {
    SSO_INFO(mLogger, "logout retries taken up from %s: %d", filePath.c_str(),
             static_cast<int>(live.size()));
  }
}

void tLogoutRetry::start() {
  mThread = std::make_unique<tThread>(tThreadParam{"ssoLogoutRetry", this});
  mThread->start(threadMain);
}

bool tLogoutRetry::add(const std::string& appName, const std::string& devNumber, long minutes) {
  size_t entries = 0;
  bool closed = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    entries = mEntries.size();
    closed = mStopping;
    if (!closed) {
      int64_t deadline = mClock.wallSeconds() + minutes * 60;
      for (auto& kept : mEntries) {
        retryRecord& same = kept.second.record;
        if (same.appName != appName || same.devNumber != devNumber) continue;
        same.deadline = std::max(same.deadline, deadline);
        mPending += tRetryJournal::addLine(kept.first, same);
        ++mPendingRecords;
        mKeptLines.push_back(keepLine(devNumber, appName, minutes));
        wake();
        return true;
      }
      if (entries < kMaxRetryEntries) {
        uint64_t id = mNextId++;
        entry& added = mEntries[id];
        added.record = retryRecord{appName, devNumber, deadline};
        added.pauseSeconds = kFirstRetryPauseSeconds * 2;
        schedule(id, added, mClock.steadyMilliseconds() + kFirstRetryPauseSeconds * 1000);
        mPending += tRetryJournal::addLine(id, added.record);
        ++mPendingRecords;
        mKeptLines.push_back(keepLine(devNumber, appName, minutes));
        wake();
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
  flush();
}

unsigned __stdcall tLogoutRetry::threadMain(void* thread) {
  static_cast<tLogoutRetry*>(static_cast<tThread*>(thread)->param())->run();
  return 0;
}

void tLogoutRetry::run() {
  while (true) {
    runDue();
    std::unique_lock<std::mutex> guard(mLock);
    if (mStopping) return;
    // Looked at under the lock that every change takes: none goes unseen.
    mWoken = false;
    int64_t now = mClock.steadyMilliseconds();
    int64_t wait = -1;
    if (!mTimers.empty()) wait = std::max<int64_t>(0, mTimers.begin()->first - now);
    if (!mPending.empty()) {
      int64_t untilFlush = std::max<int64_t>(0, mLastFlushMs + kRetryFlushMs - now);
      if (untilFlush == 0) {
        guard.unlock();
        flush();
        continue;
      }
      if (wait < 0 || untilFlush < wait) wait = untilFlush;
    }
    if (wait == 0) continue;
    auto changed = [this] { return mWoken || mStopping; };
    if (wait < 0) {
      mWake.wait(guard, changed);
    } else {
      mWake.wait_for(guard, std::chrono::milliseconds(wait), changed);
    }
  }
}

void tLogoutRetry::wake() {
  mWoken = true;
  mWake.notify_all();
}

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
  mPending += tRetryJournal::doneLine(id);
  ++mPendingRecords;
}

int64_t tLogoutRetry::runDue() {
  struct dueEntry {
    uint64_t id;
    retryRecord record;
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
      due.push_back(dueEntry{id, kept.record});
    }
  }
  int64_t wall = mClock.wallSeconds();
  for (const dueEntry& next : due) {
    const retryRecord& record = next.record;
    if (wall > record.deadline) {
      {
        std::lock_guard<std::mutex> guard(mLock);
        forget(next.id);
      }
      SSO_ERROR(mLogger, "logout retry given up, dev[%s], appName = %s",
                outsideText(record.devNumber).c_str(), outsideText(record.appName).c_str());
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
  int64_t pause = 0;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mEntries.find(id);
    if (found == mEntries.end()) return;
    entry& retry = found->second;
    record = retry.record;
    pause = retry.pauseSeconds;
    int64_t now = mClock.steadyMilliseconds();
    if (result.ok()) {
      forget(id);
      outcome = delivered;
    } else if (!result.started || result.aborted) {
      // Not sent, or cut off by the release: kept as it was, for later or the next start.
      schedule(id, retry, now + retry.pauseSeconds * 1000);
    } else if (mClock.wallSeconds() + pause > record.deadline) {
      forget(id);
      outcome = givenUp;
    } else {
      schedule(id, retry, now + pause * 1000);
      retry.pauseSeconds = std::min(pause * 2, kLongestRetryPauseSeconds);
      outcome = failed;
    }
    wake();
  }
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
      break;
    case failed:
      SSO_ERROR(mLogger,
                "logout retry failed, dev[%s], appName = %s, curl errCode = %d, sso ResponseCode = "
                "%ld, next in %lld s.",
                outsideText(record.devNumber).c_str(), outsideText(record.appName).c_str(),
                result.code, result.status, static_cast<long long>(pause));
      break;
    case kept:
      break;
  }
}

void tLogoutRetry::flush() {
  std::lock_guard<std::mutex> file(mFileLock);
  std::string lines;
  size_t records = 0;
  std::vector<std::string> keptLines;
  std::map<uint64_t, retryRecord> snapshot;
  bool rewrite = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mLastFlushMs = mClock.steadyMilliseconds();
    lines.swap(mPending);
    records = mPendingRecords;
    mPendingRecords = 0;
    keptLines.swap(mKeptLines);
    // An empty list empties the file; a file far longer than the list is rewritten.
    rewrite = mRewriteNeeded || mEntries.empty() ||
              mJournal.records() + records > 2 * mEntries.size() + kRewriteSlack;
    mRewriteNeeded = false;
    if (rewrite) {
      for (const auto& kept : mEntries) snapshot.emplace(kept.first, kept.second.record);
    }
  }
  if (mFilePath.empty() || (lines.empty() && !rewrite)) {
    for (const std::string& line : keptLines)
      SSO_INFO_FOR(mLogger, kRetryFunction, "logout kept for retry, %s", line.c_str());
    return;
  }
  bool written = rewrite ? mJournal.rewrite(mFilePath, snapshot) : mJournal.append(lines, records);
  if (!written) {
    SSO_ERROR(mLogger, "logout retry file not written, path = %s", mFilePath.c_str());
    // The next change's write puts the whole list in place again.
    std::lock_guard<std::mutex> guard(mLock);
    mRewriteNeeded = true;
  }
  for (const std::string& line : keptLines) {
    SSO_INFO_FOR(mLogger, kRetryFunction, "logout kept for retry, %s", line.c_str());
  }
}

size_t tLogoutRetry::dropApplication(const std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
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

size_t tLogoutRetry::size() {
  std::lock_guard<std::mutex> guard(mLock);
  return mEntries.size();
}

uint64_t tLogoutRetry::bytesWritten() {
  std::lock_guard<std::mutex> file(mFileLock);
  return mJournal.bytesWritten();
}

}  // namespace ssoCustomization
}  // namespace vorn
