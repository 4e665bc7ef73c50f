#include "sessionTable.h"

#include <algorithm>
#include <iterator>

#include "logLevels.h"
#include "platform/secureRandom.h"

namespace vorn {
namespace host {

namespace {

// Differences are gathered over the whole length instead of stopping at the first, so for equal
// lengths the work does not depend on where the texts differ. Unequal lengths return at once.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

sessionTable::sessionTable(std::vector<applicationCredentials> applications,
                           std::chrono::seconds idleTimeout, iClock& clock, lineSink lines)
    : mApplications(
          std::make_shared<const std::vector<applicationCredentials>>(std::move(applications))),
      mIdleTimeout(idleTimeout),
      mClock(clock),
      mLines(std::move(lines)) {}

bool sessionTable::expired(const session& entry, int64_t nowMs) const {
  // The timeout is in seconds, the clock in milliseconds. With a timeout of 30 s, a session unused
  // for 30000 ms is still live and one unused for 30001 ms is expired, unless a thread waits on
  // it.
  return entry.waiters == 0 && nowMs - entry.lastUsedMs > mIdleTimeout.count() * 1000;
}

void sessionTable::line(int level, const std::string& text) {
  long suppressed = 0;
  // The order matters: an empty text, which is what a login that ended nothing passes, returns
  // before the rate limit is asked and so does not use it up.
  if (!mLines || text.empty() || !mRoomLines.allow(suppressed)) return;
  if (suppressed > 0) {
    mLines(kLogInfo,
           std::to_string(suppressed) + " line(s) of sessions ended to make room suppressed");
  }
  mLines(level, text);
}

namespace {

std::string rightsOf(bool listed, const std::set<std::string>& rights) {
  if (!listed) return "every right (no rights list)";
  std::string text;
  for (const std::string& right : rights) text += (text.empty() ? "" : ", ") + right;
  return text.empty() ? "none" : text;
}

}  // namespace

void sessionTable::watch(watchers sessions) {
  std::lock_guard<std::mutex> guard(mLock);
  mWatchers = std::move(sessions);
}

void sessionTable::replaceApplications(std::vector<applicationCredentials> applications) {
  auto replaced =
      std::make_shared<const std::vector<applicationCredentials>>(std::move(applications));
  {
    std::lock_guard<std::mutex> guard(mApplicationsLock);
    mApplications = replaced;
  }
  std::map<std::string, const applicationCredentials*> byName;
  for (const applicationCredentials& app : *replaced) byName.emplace(app.appName, &app);
  // What became of the open sessions, by the text of its line: how many.
  std::map<std::string, size_t> changes;
  {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto entry = mSessions.begin(); entry != mSessions.end();) {
      session& open = entry->second;
      auto found = byName.find(open.appName);
      if (found == byName.end() || !sameText(found->second->appID, open.appID) ||
          !sameText(found->second->token, open.token)) {
        // Credentials withdrawn or replaced end what was opened with them.
        ++changes["of " + open.appName + " ended: " +
                  (found == byName.end() ? "the application is no longer in the host settings"
                                         : "its appID or token changed")];
        entry = erase(entry);
        continue;
      }
      const applicationCredentials& now = *found->second;
      // The rights the session had and the entry still gives: a reload may
      // take rights away from an open session, never give it more.
      bool listed = open.rightsListed || now.rightsListed;
      std::set<std::string> kept;
      if (!open.rightsListed) {
        kept = now.rights;
      } else if (!now.rightsListed) {
        kept = open.rights;
      } else {
        std::set_intersection(open.rights.begin(), open.rights.end(), now.rights.begin(),
                              now.rights.end(), std::inserter(kept, kept.end()));
      }
      std::string line;
      if (listed != open.rightsListed || kept != open.rights) {
        line = "of " + open.appName + " narrowed to the rights: " + rightsOf(listed, kept);
      } else if (listed != now.rightsListed || kept != now.rights) {
        line = "of " + open.appName + " keep the rights they logged in with (" +
               rightsOf(listed, kept) +
               "): a reload never widens an open session's rights, its next login has " +
               rightsOf(now.rightsListed, now.rights);
      }
      if (!line.empty()) ++changes[line];
      open.rightsListed = listed;
      open.rights = std::move(kept);
      ++entry;
    }
    mChanged.notify_all();  // a wait on an ended session answers errCode 1
  }
  for (const auto& change : changes) {
    if (mLines) {
      mLines(kLogInfo,
             "reload: " + std::to_string(change.second) + " open session(s) " + change.first);
    }
  }
}

size_t sessionTable::sessionCount() {
  std::lock_guard<std::mutex> guard(mLock);
  // Sessions that timed out stay in the map until a call comes across them, so they are swept out
  // before counting.
  dropExpired(mClock.steadyMilliseconds());
  return mSessions.size();
}

size_t sessionTable::sessionCount(const std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
  dropExpired(mClock.steadyMilliseconds());
  size_t count = 0;
  for (const auto& entry : mSessions) count += entry.second.appName == appName ? 1 : 0;
  return count;
}

int32_t sessionTable::login(const std::string& appName, const std::string& appID,
                            const std::string& token, newSession& created) {
  const applicationCredentials* known = nullptr;
  std::shared_ptr<const std::vector<applicationCredentials>> applications;
  {
    std::lock_guard<std::mutex> guard(mApplicationsLock);
    applications = mApplications;
  }
  for (const applicationCredentials& app : *applications) {
    bool matches =
        app.appName == appName && sameText(app.appID, appID) && sameText(app.token, token);
    if (matches && known == nullptr) known = &app;
  }
  if (known == nullptr) return kCodeNotAuthorized;
  std::string ticket = secureRandomHex(32);
  std::string madeRoom;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mClosing) return kCodeLoginInvalid;
    int64_t now = mClock.steadyMilliseconds();
    dropExpired(now);
    size_t ofApplication = 0;
    for (const auto& live : mSessions) ofApplication += live.second.appName == appName ? 1 : 0;
    // A client that leaves sessions open costs its own application's oldest
    // ones, never a lock-out until they expire.
    if (ofApplication >= kMaxSessionsPerApplication) madeRoom = makeRoom(appName, false, now);
    if (madeRoom.empty() && mSessions.size() >= kMaxSessions)
      madeRoom = makeRoom(appName, true, now);
    ofApplication = 0;
    for (const auto& live : mSessions) ofApplication += live.second.appName == appName ? 1 : 0;
    if (mSessions.size() >= kMaxSessions || ofApplication >= kMaxSessionsPerApplication) {
      return kCodeOutOfMaximum;
    }
    created.sessionID = mNextSessionID++;
    created.ticket = ticket;
    session& entry = mSessions[created.sessionID];
    entry.ticket = ticket;
    entry.appName = appName;
    entry.appID = known->appID;
    entry.token = known->token;
    entry.rightsListed = known->rightsListed;
    entry.rights = known->rights;
    entry.lastUsedMs = now;
    if (mWatchers.shown) mWatchers.shown(created.sessionID, appName);
    if (!madeRoom.empty()) mChanged.notify_all();
  }
  line(kLogInfo, madeRoom);
  return kCodeSuccessful;
}

// Needs mLock held, and the caller has to wake the waiters afterwards. It picks the applications
// that may lose a session, then the least recently used session among them.
std::string sessionTable::makeRoom(const std::string& appName, bool fromTheMost, int64_t nowMs) {
  std::set<std::string> candidates{appName};
  if (fromTheMost) {
    // The applications holding the most sessions give one up, the newcomer's
    // own when it holds as many: one client cannot push other applications
    // out while it holds as many as they do.
    std::map<std::string, size_t> held;
    for (const auto& live : mSessions) ++held[live.second.appName];
    size_t most = 0;
    for (const auto& application : held) most = std::max(most, application.second);
    // Four applications with 128 sessions each fill the table of 512. A newcomer with none has 0 <
    // 128, so all four become candidates; had it held as many as the largest, only its own
    // sessions would be.
    if (held[appName] < most) {
      candidates.clear();
      for (const auto& application : held) {
        if (application.second == most) candidates.insert(application.first);
      }
    }
  }
  auto victim = mSessions.end();
  // The first pass skips sessions with a waiter; the second considers them too, but runs only when
  // the first found nothing.
  for (bool waitersToo : {false, true}) {
    for (auto entry = mSessions.begin(); entry != mSessions.end(); ++entry) {
      const session& candidate = entry->second;
      if (candidates.count(candidate.appName) == 0 || (candidate.waiters > 0 && !waitersToo)) {
        continue;
      }
      // On equal times the earlier entry stays the victim, which is the lower session number since
      // the map is ordered by it.
      if (victim == mSessions.end() || candidate.lastUsedMs < victim->second.lastUsedMs) {
        victim = entry;
      }
    }
    if (victim != mSessions.end()) break;
  }
  if (victim == mSessions.end()) return std::string();
  const std::string& ofApplication = victim->second.appName;
  // The text has to be built before the erase, because ofApplication refers to a string inside the
  // session. The unused time is cut to whole seconds: 1999 ms reads as 1 s.
  std::string text =
      "the sessions of " + ofApplication +
      (fromTheMost ? " are the most of the full session table"
                   : " reached their cap of " + std::to_string(kMaxSessionsPerApplication)) +
      ": session " + std::to_string(victim->first) + ", unused for " +
      std::to_string((nowMs - victim->second.lastUsedMs) / 1000) +
      " s, is ended to make room for a new login";
  // A wait on it ends (errCode 1) once it is gone.
  erase(victim);
  return text;
}

std::map<int64_t, sessionTable::session>::iterator sessionTable::erase(
    std::map<int64_t, session>::iterator which) {
  mAllPendingBytes -= which->second.pendingBytes;
  if (mWatchers.ended) mWatchers.ended(which->first);
  return mSessions.erase(which);
}

void sessionTable::dropExpired(int64_t nowMs) {
  for (auto entry = mSessions.begin(); entry != mSessions.end();) {
    entry = expired(entry->second, nowMs) ? erase(entry) : std::next(entry);
  }
}

sessionTable::session* sessionTable::findLive(const tSessionTicket& ticket) {
  auto found = mSessions.find(ticket.sessionID);
  if (found == mSessions.end() || !sameText(found->second.ticket, ticket.ticket)) return nullptr;
  session& entry = found->second;
  int64_t now = mClock.steadyMilliseconds();
  if (expired(entry, now)) {
    erase(found);
    return nullptr;
  }
  entry.lastUsedMs = now;
  if (mWatchers.shown) mWatchers.shown(found->first, entry.appName);
  return &entry;
}

bool sessionTable::logout(const tSessionTicket& ticket) {
  std::lock_guard<std::mutex> guard(mLock);
  if (findLive(ticket) == nullptr) return false;
  // findLive has just succeeded under the same lock, so this lookup cannot miss.
  erase(mSessions.find(ticket.sessionID));
  mChanged.notify_all();
  return true;
}

bool sessionTable::isLive(const tSessionTicket& ticket) {
  std::lock_guard<std::mutex> guard(mLock);
  return findLive(ticket) != nullptr;
}

std::string sessionTable::appNameOf(const tSessionTicket& ticket) {
  std::lock_guard<std::mutex> guard(mLock);
  session* entry = findLive(ticket);
  return entry == nullptr ? std::string() : entry->appName;
}

sessionRight sessionTable::authorize(const tSessionTicket& ticket, const char* right,
                                     std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
  session* entry = findLive(ticket);
  if (entry == nullptr) return sessionRight::missing;
  appName = entry->appName;
  // The null test must come first, since the set lookup makes a std::string from right. A session
  // whose rights are not listed may use any right; one with a listed but empty set is refused
  // every named right.
  if (right == nullptr || !entry->rightsListed || entry->rights.count(right) > 0) {
    return sessionRight::allowed;
  }
  return sessionRight::refused;
}

bool sessionTable::closedWait(std::unique_lock<std::mutex>& guard, tMsgResponse* record) {
  mClock.waitFor(guard, mChanged, kReleaseWaitMs, [&] { return mReleasing; });
  record->respid = 0;
  record->msgType = 0;
  record->errCode = kCodeSuccessful;
  record->jsonBody->assign("");
  return true;
}

bool sessionTable::registerNotify(const tSessionTicket& ticket, tMsgResponse* record) {
  std::unique_lock<std::mutex> guard(mLock);
  if (mClosing) return closedWait(guard, record);
  session* entry = findLive(ticket);
  if (entry == nullptr) {
    record->errCode = kCodeSessionMissing;
    return false;
  }
  ++entry->waiters;
  int64_t id = ticket.sessionID;
  auto stillWaiting = [&] {
    auto found = mSessions.find(id);
    return found != mSessions.end() && found->second.pending.empty() && !mClosing;
  };
  mChanged.wait(guard, [&] { return !stillWaiting(); });
  if (mClosing) return closedWait(guard, record);
  auto found = mSessions.find(id);
  if (found == mSessions.end()) {
    record->errCode = kCodeSessionMissing;
    return false;
  }
  session& waiting = found->second;
  --waiting.waiters;
  waiting.lastUsedMs = mClock.steadyMilliseconds();
  notification next = std::move(waiting.pending.front());
  waiting.pending.pop_front();
  waiting.pendingBytes -= next.jsonBody.size();
  mAllPendingBytes -= next.jsonBody.size();
  record->respid = 0;
  record->msgType = next.msgType;
  record->errCode = kCodeSuccessful;
  record->jsonBody->assign(next.jsonBody.c_str());
  return true;
}

broadcastResult sessionTable::broadcast(const notification& message) {
  std::lock_guard<std::mutex> guard(mLock);
  broadcastResult result;
  int64_t now = mClock.steadyMilliseconds();
  for (auto entry = mSessions.begin(); entry != mSessions.end();) {
    session& target = entry->second;
    if (expired(target, now)) {
      entry = erase(entry);
      continue;
    }
    ++entry;
    target.pending.push_back(message);
    target.pendingBytes += message.jsonBody.size();
    mAllPendingBytes += message.jsonBody.size();
    // With 1024 entries queued, the new one makes 1025 and the oldest that is not a removal goes,
    // which can be the new one itself. If all are removals and the bytes fit, the queue grows past
    // 1024. The last entry is always kept, whatever its size.
    while (target.pending.size() > 1 && (target.pending.size() > kMaxPendingNotifications ||
                                         target.pendingBytes > kMaxPendingNotificationBytes ||
                                         mAllPendingBytes > kMaxAllPendingNotificationBytes)) {
      // A removal is what logs a key's sessions out: arrivals make room first.
      auto victim = std::find_if(
          target.pending.begin(), target.pending.end(),
          [](const notification& queued) { return queued.msgType != kMsgNotifyerDevOut; });
      if (victim == target.pending.end()) {
        // Removals are kept past the count, within the bytes: a burst of them
        // waits for a slow reader instead of being lost.
        if (target.pendingBytes <= kMaxPendingNotificationBytes &&
            mAllPendingBytes <= kMaxAllPendingNotificationBytes) {
          break;
        }
        victim = target.pending.begin();
        // Copied out before the erase, so the caller can learn whose removal was lost and for
        // which key.
        result.droppedRemovals.push_back(droppedRemoval{target.appName, victim->keyNumber});
      }
      target.pendingBytes -= victim->jsonBody.size();
      mAllPendingBytes -= victim->jsonBody.size();
      target.pending.erase(victim);
      ++result.dropped;
    }
    ++result.reached;
  }
  // Waiters of all sessions sleep on this one condition variable, so each must wake and check its
  // own queue.
  mChanged.notify_all();
  return result;
}

size_t sessionTable::pendingBytes() {
  std::lock_guard<std::mutex> guard(mLock);
  return mAllPendingBytes;
}

void sessionTable::closeAll() {
  std::lock_guard<std::mutex> guard(mLock);
  // Stays set for good in this code. Waiting threads see it, or their missing session, and return
  // false.
  mClosing = true;
  mSessions.clear();
  mAllPendingBytes = 0;
  mChanged.notify_all();
}

void sessionTable::releasingPlugin() {
  std::lock_guard<std::mutex> guard(mLock);
  mReleasing = true;
  mChanged.notify_all();
}

}  // namespace host
}  // namespace vorn
