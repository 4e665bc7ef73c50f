// Key-device events on their way to the sessions: checked, recorded in
// skf.log and the host's log, and queued for every live session. Both the
// devices service and the smart-card watch deliver through here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "deviceEvent.h"
#include "hostLogger.h"
#include "lineRateLimit.h"
#include "metrics/hostCounters.h"
#include "sessions/sessionTable.h"

namespace vorn {
namespace host {

// skf.log (which an upload ships whole) grows no larger.
constexpr long long kMaxSkfLogBytes = 16LL << 20;
// Lines a second of the events one client session reports.
constexpr int kSessionEventLinesPerSecond = 20;

class deviceEvents {
 public:
  deviceEvents(hostLogger& logger, sessionTable& sessions, std::string skfLogPath);

  // Delivers the event (a client's read by readDeviceEvent). The lines of
  // events that one client session reports (sessionID, 0 for the host's own
  // readers) are rate-limited per session; the events are not.
  void deliver(const deviceEvent& event, int64_t sessionID = 0);

  // The last removal delivered, for the host's status.
  struct removalSeen {
    std::string devNumber;  // empty: none yet
    int64_t at = 0;         // seconds since the epoch
    size_t sessions = 0;    // how many sessions it reached
  };
  removalSeen lastRemoval();

  // Where the metrics' removals seen are counted (none by default); set before any delivery.
  void countInto(hostCounters* counters) { mCounters = counters; }
  // Told of each removal that reached no session of the plug-in (set before
  // events flow); such a removal also writes an error line naming the key.
  void onRemovalLost(std::function<void(const std::string& keyNumber)> lost) {
    mRemovalLost = std::move(lost);
  }

 private:
  void appendSkfLine(const std::string& line);

  hostLogger& mLogger;
  sessionTable& mSessions;
  std::string mSkfLogPath;
  std::function<void(const std::string&)> mRemovalLost;
  // True when a line of the session's event may be written now.
  bool lineAllowed(int64_t sessionID);

  std::mutex mSkfLogLock;
  lineRateLimit mDropLines{10};
  std::mutex mRateLock;
  std::map<int64_t, std::unique_ptr<lineRateLimit>> mSessionLines;  // under mRateLock
  std::mutex mRemovalLock;
  removalSeen mLastRemoval;     // under mRemovalLock
  bool mSkfLogFull = false;     // under mSkfLogLock
  bool mSkfLogRefused = false;  // under mSkfLogLock
  hostCounters* mCounters = nullptr;
};

}  // namespace host
}  // namespace vorn
