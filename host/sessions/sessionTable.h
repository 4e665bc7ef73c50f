#pragma once

#include "resultCodes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostSettings.h"
#include "iClock.h"
#include "lineRateLimit.h"
#include "tHostRecords.h"

namespace vorn {
namespace host {

struct notification {
  int32_t msgType;
  std::string jsonBody;
  std::string keyNumber;  // of a removal: named in the line when it must be dropped
};

// Notifications kept per session while nobody takes them; past either bound
// the oldest other than a removal goes first. Removals are kept past the
// count, and one is dropped only past the bytes when the session holds
// nothing else.
constexpr size_t kMaxPendingNotifications = 1024;
constexpr size_t kMaxPendingNotificationBytes = 1024 * 1024;
// And across all sessions together.
constexpr size_t kMaxAllPendingNotificationBytes = 64 * 1024 * 1024;
// Live sessions, per application and in all. A login into a full application
// ends that application's least recently used session; one into a full table,
// the least recently used session of the application holding the most.
constexpr size_t kMaxSessionsPerApplication = 128;
constexpr size_t kMaxSessions = 512;

// A removal a session could not keep, and whose session it was.
struct droppedRemoval {
  std::string appName;
  std::string keyNumber;
};

struct broadcastResult {
  size_t reached = 0;                           // live sessions the notification was queued for
  size_t dropped = 0;                           // notifications dropped to make room
  std::vector<droppedRemoval> droppedRemovals;  // the removals among them
};

struct newSession {
  int64_t sessionID;
  std::string ticket;
};

// What a session may do, as authorize() finds it.
enum class sessionRight { missing, refused, allowed };

// The host's client sessions and, per session, the queue of notifications not
// yet taken. Thread-safe.
class sessionTable {
 public:
  // A line about the sessions (level, text), such as one ended to make room.
  using lineSink = std::function<void(int, const std::string&)>;

  // Sessions unused for idleTimeout expire; one that waits for notifications does not.
  // clock: the steady time sessions are aged by.
  sessionTable(std::vector<applicationCredentials> applications, std::chrono::seconds idleTimeout,
               iClock& clock = systemClock(), lineSink lines = nullptr);

  // 0 with a new session, 8 for an unknown appName/appID/token, 2 while
  // closing. At a cap the least recently used session makes room (with a
  // line); 0xa000032 only when none can.
  int32_t login(const std::string& appName, const std::string& appID, const std::string& token,
                newSession& created);
  // Ends the session; false when it was not live.
  bool logout(const tSessionTicket& ticket);
  // True when the ticket names a live session (and marks it used).
  bool isLive(const tSessionTicket& ticket);
  // The application name of a live session, empty otherwise.
  std::string appNameOf(const tSessionTicket& ticket);
  // Whether the live session of the ticket may use the right (null: any live
  // session may); marks it used. appName: the session's application.
  sessionRight authorize(const tSessionTicket& ticket, const char* right, std::string& appName);

  // Blocks until a notification for the session arrives (true) or the session
  // ends (false, errCode 1). Once the table closes, a wait ends when the
  // plug-in's release begins (or after kReleaseWaitMs) with no notification
  // (true, msgType 0): a plug-in about to stop neither logs in again nor
  // writes a failure for a stop that is none.
  bool registerNotify(const tSessionTicket& ticket, tMsgResponse* record);
  // Queues the notification for every live session.
  broadcastResult broadcast(const notification& message);
  // Ends every session; later logins are refused. Pending waits go on until
  // releasingPlugin().
  void closeAll();
  // The plug-in's release begins: every wait ends, and later ones at once.
  void releasingPlugin();
  static constexpr int64_t kReleaseWaitMs = 5000;

  // The applications that may log in from now on. An open session stays
  // bound to the entry it logged in with: it ends when its application is
  // gone or logs in with another appID or token now, its rights are narrowed
  // to what the entry still gives, and never widened (its next login has
  // them). Writes a line for each group of sessions that changed.
  void replaceApplications(std::vector<applicationCredentials> applications);
  // Told, under the table's lock (so they must not call back into it), of
  // every session shown live (a login, a call with its ticket) and of every
  // one that ends while the table serves (made room for, logged out,
  // expired, ended by a reload): the connections it was shown on know which
  // of them still hold a session.
  struct watchers {
    std::function<void(int64_t sessionID, const std::string& appName)> shown;
    std::function<void(int64_t sessionID)> ended;
  };
  void watch(watchers sessions);
  // Live sessions, in all and of one application.
  size_t sessionCount();
  size_t sessionCount(const std::string& appName);

  std::chrono::seconds idleTimeout() const { return mIdleTimeout; }
  // The bytes of notifications waiting in all sessions.
  size_t pendingBytes();

 private:
  // The answer to a wait on a closed table, once the plug-in's release began.
  bool closedWait(std::unique_lock<std::mutex>& guard, tMsgResponse* record);
  struct session {
    std::string ticket;
    std::string appName;
    // The entry's credentials as of the login: a reload that changes them ends the session.
    std::string appID;
    std::string token;
    bool rightsListed = false;
    std::set<std::string> rights;
    int64_t lastUsedMs = 0;
    int waiters = 0;
    std::deque<notification> pending;
    size_t pendingBytes = 0;
  };

  // The live session of the ticket, or null; expired sessions are dropped on the way.
  session* findLive(const tSessionTicket& ticket);
  // Every removal of a session goes through here, so the byte count stays right.
  std::map<int64_t, session>::iterator erase(std::map<int64_t, session>::iterator which);
  void dropExpired(int64_t nowMs);
  bool expired(const session& entry, int64_t nowMs) const;
  // Ends the least recently used session of appName (with fromTheMost, of the
  // application holding the most sessions, appName on a tie) to make room; a
  // waiting session only when every candidate waits. Returns the line to
  // write, empty when nothing could be ended.
  std::string makeRoom(const std::string& appName, bool fromTheMost, int64_t nowMs);
  void line(int level, const std::string& text);

  // Replaced whole by a reload; a login checks the list it took.
  std::mutex mApplicationsLock;
  std::shared_ptr<const std::vector<applicationCredentials>>
      mApplications;  // under mApplicationsLock
  std::chrono::seconds mIdleTimeout;
  iClock& mClock;
  lineSink mLines;
  lineRateLimit mRoomLines{10};
  watchers mWatchers;  // under mLock
  std::mutex mLock;
  std::condition_variable mChanged;
  std::map<int64_t, session> mSessions;
  size_t mAllPendingBytes = 0;
  int64_t mNextSessionID = 1;
  bool mClosing = false;
  bool mReleasing = false;  // the plug-in is being released: waits end at once
};

}  // namespace host
}  // namespace vorn
