/*
 * Keeps the logged-in client sessions in a map by number and queues broadcast notifications for
 * each of them. A login is checked against a replaceable credential list and adds a session; later
 * calls present its ticket, which findLive checks and which renews the idle time. broadcast fills
 * the queues and wakes threads blocked in registerNotify, which take one notification per call.
 * mLock guards the sessions, queues and byte total, while the credential list has a lock of its
 * own.
 */
#include "sessionTable.h"

#include <algorithm>

#include "platform/secureRandom.h"

namespace vorn {
namespace host {

namespace {

// The XOR of each byte pair is ORed into one value, so for equal lengths the loop runs to the end
// wherever the first difference lies. "ab" against "ac" gives 0, then 1, hence false.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

sessionTable::sessionTable(std::vector<applicationCredentials> applications,
                           std::chrono::seconds idleTimeout)
    : mApplications(
          std::make_shared<const std::vector<applicationCredentials>>(std::move(applications))),
      mIdleTimeout(idleTimeout) {}

void sessionTable::replaceApplications(std::vector<applicationCredentials> applications) {
  auto replaced =
      std::make_shared<const std::vector<applicationCredentials>>(std::move(applications));
  // Only the pointer changes under the lock. A login that copied the old pointer finishes with the
  // old list, which lives until its last holder releases it.
  std::lock_guard<std::mutex> guard(mApplicationsLock);
  mApplications = std::move(replaced);
}

size_t sessionTable::sessionCount() {
  std::lock_guard<std::mutex> guard(mLock);
  // Expiry has no timer here: idle sessions stay in the map until some call sweeps or touches
  // them, so they must go before counting.
  dropExpired(std::chrono::steady_clock::now());
  return mSessions.size();
}

size_t sessionTable::sessionCount(const std::string& appName) {
  std::lock_guard<std::mutex> guard(mLock);
  dropExpired(std::chrono::steady_clock::now());
  size_t count = 0;
  for (const auto& entry : mSessions) count += entry.second.appName == appName ? 1 : 0;
  return count;
}

int32_t sessionTable::login(const std::string& appName, const std::string& appID,
                            const std::string& token, newSession& created) {
  bool known = false;
  std::shared_ptr<const std::vector<applicationCredentials>> applications;
  {
    std::lock_guard<std::mutex> guard(mApplicationsLock);
    applications = mApplications;
  }
  for (const applicationCredentials& app : *applications) {
    // Name, ID and token must all match within the same entry; a mix from two entries does not
    // count.
    known = known ||
            (app.appName == appName && sameText(app.appID, appID) && sameText(app.token, token));
  }
  if (!known) return kCodeNotAuthorized;
  std::string ticket = secureRandomHex(32);
  std::lock_guard<std::mutex> guard(mLock);
  // Checked under mLock, which closeAll also holds, so no session can be added once the table has
  // been cleared.
  if (mClosing) return kCodeLoginInvalid;
  dropExpired(std::chrono::steady_clock::now());
  size_t ofApplication = 0;
  for (const auto& live : mSessions) ofApplication += live.second.appName == appName ? 1 : 0;
  if (mSessions.size() >= kMaxSessions || ofApplication >= kMaxSessionsPerApplication) {
    return kCodeOutOfMaximum;
  }
  // created is written only on success. Numbers only rise, so the number of an ended session is
  // not given to a later one; registerNotify relies on that when it looks its session up again.
  created.sessionID = mNextSessionID++;
  created.ticket = ticket;
  session& entry = mSessions[created.sessionID];
  entry.ticket = ticket;
  entry.appName = appName;
  entry.lastUsed = std::chrono::steady_clock::now();
  return kCodeSuccessful;
}

std::map<int64_t, sessionTable::session>::iterator sessionTable::erase(
    std::map<int64_t, session>::iterator which) {
  // The session's queued bytes leave the total together with it; otherwise the total would stay
  // too high and broadcast would trim queues too early.
  mAllPendingBytes -= which->second.pendingBytes;
  return mSessions.erase(which);
}

// Needs mLock held. Sessions with a waiter are spared, so nothing has to be notified after a
// sweep.
void sessionTable::dropExpired(std::chrono::steady_clock::time_point now) {
  for (auto entry = mSessions.begin(); entry != mSessions.end();) {
    bool expired = entry->second.waiters == 0 && now - entry->second.lastUsed > mIdleTimeout;
    entry = expired ? erase(entry) : std::next(entry);
  }
}

// Needs mLock held, and the pointer is good only until the session is erased. A match restarts the
// idle time, so even a mere check such as isLive keeps a session alive.
sessionTable::session* sessionTable::findLive(const tSessionTicket& ticket) {
  auto found = mSessions.find(ticket.sessionID);
  if (found == mSessions.end() || !sameText(found->second.ticket, ticket.ticket)) return nullptr;
  session& entry = found->second;
  auto now = std::chrono::steady_clock::now();
  if (entry.waiters == 0 && now - entry.lastUsed > mIdleTimeout) {
    erase(found);
    return nullptr;
  }
  entry.lastUsed = now;
  return &entry;
}

bool sessionTable::logout(const tSessionTicket& ticket) {
  std::lock_guard<std::mutex> guard(mLock);
  if (findLive(ticket) == nullptr) return false;
  erase(mSessions.find(ticket.sessionID));
  // A registerNotify blocked on this session must wake to find it gone.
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

bool sessionTable::registerNotify(const tSessionTicket& ticket, tMsgResponse* record) {
  std::unique_lock<std::mutex> guard(mLock);
  session* entry = findLive(ticket);
  if (entry == nullptr) {
    record->errCode = kCodeSessionMissing;
    return false;
  }
  // While this count is above zero the session cannot expire, however long the wait lasts.
  ++entry->waiters;
  int64_t id = ticket.sessionID;
  auto stillWaiting = [&] {
    auto found = mSessions.find(id);
    return found != mSessions.end() && found->second.pending.empty() && !mClosing;
  };
  // The wait releases mLock, so the session may be erased meanwhile. That is why it is looked up
  // by number on each wake and the earlier entry pointer is not used again.
  mChanged.wait(guard, [&] { return !stillWaiting(); });
  auto found = mSessions.find(id);
  if (found == mSessions.end() || mClosing) {
    record->errCode = kCodeSessionMissing;
    return false;
  }
  session& waiting = found->second;
  // Only a session that still exists needs its count lowered; an erased one took its count along.
  // The idle time then starts afresh from the delivery.
  --waiting.waiters;
  waiting.lastUsed = std::chrono::steady_clock::now();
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
  auto now = std::chrono::steady_clock::now();
  for (auto entry = mSessions.begin(); entry != mSessions.end();) {
    session& target = entry->second;
    if (target.waiters == 0 && now - target.lastUsed > mIdleTimeout) {
      entry = erase(entry);
      continue;
    }
    ++entry;
    target.pending.push_back(message);
    target.pendingBytes += message.jsonBody.size();
    mAllPendingBytes += message.jsonBody.size();
    // The loop trims only this session's queue, even when the total over all sessions is what
    // overflows. It stops at one entry, so a single notification larger than the limits is still
    // kept.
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
        // Recorded before the erase below, while victim still points at the entry.
        result.droppedRemovals.push_back(droppedRemoval{target.appName, victim->keyNumber});
      }
      target.pendingBytes -= victim->jsonBody.size();
      mAllPendingBytes -= victim->jsonBody.size();
      target.pending.erase(victim);
      ++result.dropped;
    }
    ++result.reached;
  }
  // All sessions share one condition variable, so waking a single thread could pick one whose
  // queue is still empty.
  mChanged.notify_all();
  return result;
}

size_t sessionTable::pendingBytes() {
  std::lock_guard<std::mutex> guard(mLock);
  return mAllPendingBytes;
}

void sessionTable::closeAll() {
  std::lock_guard<std::mutex> guard(mLock);
  mClosing = true;
  // Clearing bypasses erase, so the byte total is reset by hand. Blocked waits then wake and
  // report the session as missing.
  mSessions.clear();
  mAllPendingBytes = 0;
  mChanged.notify_all();
}

}  // namespace host
}  // namespace vorn
