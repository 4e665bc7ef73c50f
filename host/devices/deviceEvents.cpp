/*
 * Passes each key event to the logged-in sessions and records it in skf.log, the host log and the
 * counters. deliver drives it all: it formats one line, asks the rate limit whether that line may
 * be written, broadcasts in either case, and then reports what was dropped or reached nobody.
 * Separate mutexes guard the log file's state, the per-session limiters and the last removal, and
 * none of them is held during the broadcast or the lost-removal callback.
 */
#include "deviceEvents.h"

#include <cstdio>

#include "deploymentCheck.h"
#include "logLevels.h"
#include "logText.h"
#include "ownedFile.h"
#include "platform/safeOpen.h"
#include "timeUtil.h"

namespace vorn {
namespace host {

namespace {

// Octal: the owner reads and writes, the group reads, others get nothing.
constexpr int kSkfLogMode = 0640;

}  // namespace

deviceEvents::deviceEvents(hostLogger& logger, sessionTable& sessions, std::string skfLogPath)
    : mLogger(logger), mSessions(sessions), mSkfLogPath(std::move(skfLogPath)) {}

void deviceEvents::appendSkfLine(const std::string& line) {
  struct tm local = localCalendar(currentTime64());
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // The newline is added after the escaping, so it stays a real line end.
  std::string text = std::string(stamp) + " " + escapeControlText(line) + "\n";
  std::lock_guard<std::mutex> guard(mSkfLogLock);
  // Never through a link planted in its place, never a FIFO.
  openedFile opened = openRegularFileForAppending(mSkfLogPath, kSkfLogMode);
  ownedFile file = std::move(opened.file);
  if (!file) {
    // Logged for the first failure of a run only; the next successful open clears the flag, so a
    // later failure is reported again.
    if (!mSkfLogRefused) mLogger.log(kLogError, "skf.log not written: %s", opened.reason.c_str());
    mSkfLogRefused = true;
    return;
  }
  mSkfLogRefused = false;
  // The starting position of a stream opened for appending is not fixed by the C standard; seeking
  // to the end makes ftell give the file's size.
  fseek(file.get(), 0, SEEK_END);
  long long size = ftell(file.get());
  // The new line counts towards the limit, so it is written whole or not at all: with 50 bytes
  // left, an 80-byte line is skipped. The flag keeps the notice from repeating for each skipped
  // event.
  if (size + static_cast<long long>(text.size()) > kMaxSkfLogBytes) {
    if (!mSkfLogFull) {
      mLogger.log(kLogError,
                  "skf.log has reached %lld MiB: key events are no longer recorded there",
                  kMaxSkfLogBytes >> 20);
    }
    mSkfLogFull = true;
  } else {
    fputs(text.c_str(), file.get());
  }
}

bool deviceEvents::lineAllowed(int64_t sessionID) {
  if (sessionID == 0) return true;  // the host's own readers
  lineRateLimit* limit;
  {
    std::lock_guard<std::mutex> guard(mRateLock);
    // One limiter per reporting session; the table is bounded like the sessions.
    if (mSessionLines.size() > kMaxSessions && mSessionLines.count(sessionID) == 0)
      mSessionLines.clear();
    auto& slot = mSessionLines[sessionID];
    // The lookup creates an empty slot for a session seen for the first time, and its limiter is
    // made here.
    if (!slot) slot = std::make_unique<lineRateLimit>(kSessionEventLinesPerSecond);
    limit = slot.get();
  }
  long suppressed = 0;
  // A refused line is counted by the limiter; the next allowed one receives the count in
  // suppressed and reports it first.
  if (!limit->allow(suppressed)) return false;
  if (suppressed > 0) {
    mLogger.log(
        kLogInfo,
        "%ld line(s) of key events reported by session %lld suppressed (at most %d a second)",
        suppressed, static_cast<long long>(sessionID), kSessionEventLinesPerSecond);
  }
  return true;
}

deviceEvents::removalSeen deviceEvents::lastRemoval() {
  std::lock_guard<std::mutex> guard(mRemovalLock);
  return mLastRemoval;
}

void deviceEvents::deliver(const deviceEvent& event, int64_t sessionID) {
  bool removal = event.change == deviceChange::removal;
  const char* action = removal ? "removed" : "inserted";
  std::string line = std::string("key ") + action + ": devID=" + outsideText(event.devID) +
                     ", devNumber=" + outsideText(event.devNumber) +
                     ", devLable=" + outsideText(event.devLable) +
                     ", providerName=" + outsideText(event.providerName);
  // Asked once and kept, because each call uses up some of the session's allowance. skf.log and
  // the host log thus record the same events.
  bool logged = lineAllowed(sessionID);
  if (logged) appendSkfLine(line);
  if (removal && mCounters != nullptr) ++mCounters->removalsSeen;
  // Sessions are queued for only while live: a plug-in not logged in now never gets it.
  bool pluginAbsent = removal && mSessions.sessionCount(kPluginApplication) == 0;
  // Sent whether or not the line was logged. The key number goes along for removals only and is
  // empty for insertions.
  broadcastResult sent =
      mSessions.broadcast(notification{messageTypeOf(event.change), deliveredBody(event),
                                       removal ? event.devNumber : std::string()});
  if (mCounters != nullptr) mCounters->removalsDropped += sent.droppedRemovals.size();
  if (removal) {
    // Stored after the broadcast, since it includes the number of sessions reached. Each removal
    // replaces the one before.
    std::lock_guard<std::mutex> guard(mRemovalLock);
    mLastRemoval = removalSeen{event.devNumber, currentTime64(), sent.reached};
  }
  if (logged) {
    mLogger.log(kLogInfo, "%s, delivered to %lu session(s)", line.c_str(),
                static_cast<unsigned long>(sent.reached));
  }
  // Not subject to the session's rate limit: a removal that the plug-in misses is reported even
  // when its ordinary line was suppressed.
  if (pluginAbsent) {
    mLogger.write(kLogError, "removal of key " + escapeControlText(event.devNumber) +
                                 " reached no session of the plug-in (" + kPluginApplication +
                                 " is not logged in): no logout is posted for it");
    // The callback is optional and runs with no lock of this class held.
    if (mRemovalLost) mRemovalLost(event.devNumber);
  }
  if (sent.dropped > 0) {
    // A session that takes nothing drops at every event: these lines are rate-limited.
    long suppressed = 0;
    // This gate covers the lines for each lost removal too; removalsDropped was already raised
    // above, so the counter stays complete when the lines are suppressed.
    if (mDropLines.allow(suppressed)) {
      // The temporary string behind the last argument lives until the call ends, so its c_str()
      // stays valid for it.
      mLogger.log(
          kLogInfo,
          "%lu notification(s) dropped, arrivals before removals: sessions hold at most %lu "
          "pending or %lu bytes%s",
          static_cast<unsigned long>(sent.dropped),
          static_cast<unsigned long>(kMaxPendingNotifications),
          static_cast<unsigned long>(kMaxPendingNotificationBytes),
          suppressed > 0
              ? (" (" + std::to_string(suppressed) + " such lines suppressed before)").c_str()
              : "");
      for (const droppedRemoval& lost : sent.droppedRemovals) {
        mLogger.log(kLogError,
                    "removal of key %s dropped for a session of %s: its pending notifications (at "
                    "most %lu or %lu bytes) are all removals",
                    outsideText(lost.keyNumber).c_str(), outsideText(lost.appName).c_str(),
                    static_cast<unsigned long>(kMaxPendingNotifications),
                    static_cast<unsigned long>(kMaxPendingNotificationBytes));
      }
    }
  }
}

}  // namespace host
}  // namespace vorn
