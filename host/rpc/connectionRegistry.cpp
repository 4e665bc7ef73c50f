/*
 * Keeps the table of open connections and decides which of them may stay. A connection is added
 * first and admitted second, so the cap check counts the newcomer itself; sessions shown on it
 * later protect it from being closed for others, until they end. The table and the wake-up of
 * pause() are guarded by one mutex, the byte count for incomplete calls is a lone atomic, and the
 * connection a thread serves is kept per thread, so trustCurrentConnection() needs no argument for
 * it.
 */
#include "connectionRegistry.h"

#include "logLevels.h"
#include "platform/adminChannel.h"
#include "platform/sockets.h"

namespace vorn {
namespace host {

namespace {

// The registry and socket of the call this thread serves.
thread_local connectionRegistry* tServingRegistry = nullptr;
thread_local THRIFT_SOCKET tServingSocket = THRIFT_INVALID_SOCKET;

}  // namespace

void trustCurrentConnection(int64_t sessionID, const std::string& appName) {
  // Does nothing on a thread that is between serving() and served() of no connection.
  if (tServingRegistry != nullptr) tServingRegistry->trust(tServingSocket, sessionID, appName);
}

connectionRegistry::connectionRegistry(connectionLimits limits, iLogger* logger)
    : mLimits(limits), mLogger(logger) {}

void connectionRegistry::interrupt(THRIFT_SOCKET socket, const openConnection& open) {
  if (open.interrupt) {
    open.interrupt();
  } else {
    shutdownSocket(socket);
  }
}

void connectionRegistry::add(THRIFT_SOCKET socket, connectionChannel channel,
                             std::function<void()> interrupt) {
  std::lock_guard<std::mutex> guard(mLock);
  // An entry still standing under this key is overwritten whole, so sessions shown on an earlier
  // connection cannot pass to the new one.
  openConnection& open = mOpen[socket];
  open = openConnection{std::chrono::steady_clock::now(), channel, false, std::move(interrupt), {}};
  // A connection added after stopAll() went through the table would otherwise be missed and keep
  // its thread waiting. The name is qualified because the parameter interrupt hides the member
  // function.
  if (mStopping) connectionRegistry::interrupt(socket, open);
}

size_t connectionRegistry::openOn(connectionChannel channel) const {
  size_t count = 0;
  for (const auto& open : mOpen) count += open.second.channel == channel ? 1 : 0;
  return count;
}

// Counts connections, not sessions: the break makes a connection showing three sessions of the
// application count once.
size_t connectionRegistry::heldBy(const std::string& appName) const {
  size_t count = 0;
  for (const auto& open : mOpen) {
    for (const auto& session : open.second.sessions) {
      if (session.second != appName) continue;
      ++count;
      break;
    }
  }
  return count;
}

void connectionRegistry::trust(THRIFT_SOCKET socket, int64_t sessionID,
                               const std::string& appName) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mOpen.find(socket);
    // The connection may have been removed already; there is nothing left to mark then.
    if (found == mOpen.end()) return;
    std::map<int64_t, std::string>& sessions = found->second.sessions;
    bool holdsOne = false;
    for (const auto& session : sessions) holdsOne = holdsOne || session.second == appName;
    // One session shown on many connections must not hold more slots than
    // the application may hold sessions.
    if (holdsOne || heldBy(appName) < mLimits.connectionsPerApplication) {
      sessions[sessionID] = appName;
      return;
    }
  }
  line("the connections of " + appName + " reached their cap of " +
       std::to_string(mLimits.connectionsPerApplication) +
       ": one more of them is served as a connection without a session (the first closed to "
       "make room)");
}

bool connectionRegistry::trusted(THRIFT_SOCKET socket) {
  std::lock_guard<std::mutex> guard(mLock);
  auto found = mOpen.find(socket);
  return found != mOpen.end() && !found->second.sessions.empty();
}

void connectionRegistry::sessionEnded(int64_t sessionID) {
  std::lock_guard<std::mutex> guard(mLock);
  // Only the session goes, the connection stays open; once its map is empty, trusted() turns false
  // and it can be chosen to make room.
  for (auto& open : mOpen) open.second.sessions.erase(sessionID);
}

bool connectionRegistry::closeOldestUntrusted(THRIFT_SOCKET except, connectionChannel channel) {
  std::lock_guard<std::mutex> guard(mLock);
  // Entries already closing are passed over: they stay in the table until their own thread removes
  // them, and picking one twice would make no room for the second newcomer.
  auto oldest = mOpen.end();
  for (auto entry = mOpen.begin(); entry != mOpen.end(); ++entry) {
    const openConnection& open = entry->second;
    if (!open.sessions.empty() || open.closing || open.channel != channel ||
        entry->first == except) {
      continue;
    }
    if (oldest == mOpen.end() || open.since < oldest->second.since) oldest = entry;
  }
  if (oldest == mOpen.end()) return false;
  // Its own thread sees the shutdown and ends it.
  oldest->second.closing = true;
  interrupt(oldest->first, oldest->second);
  return true;
}

bool connectionRegistry::admit(THRIFT_SOCKET newcomer) {
  connectionChannel channel;
  size_t open;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mOpen.find(newcomer);
    if (found == mOpen.end()) return false;
    channel = found->second.channel;
    // Copied out so that the lock is released here: closeOldestUntrusted() takes the same mutex,
    // which is not recursive.
    open = openOn(channel);
  }
  bool admin = channel == connectionChannel::admin;
  size_t cap = admin ? mLimits.adminConnections : mLimits.maxConnections;
  // The newcomer is part of the count. With a cap of 256 the 256th connection passes, and the
  // 257th needs another one closed; the refusal line below therefore reports open - 1.
  if (open <= cap) return true;
  // The admin channel's connections count against their own cap: TCP
  // clients, whatever they hold, never take its slots.
  std::string where = admin ? " on " + adminChannelKind() : "";
  if (closeOldestUntrusted(newcomer, channel)) {
    // Connections without a session can never keep one out.
    line("the connection cap of " + std::to_string(cap) + where +
         " is reached: the oldest connection without a session is closed to make room");
    return true;
  }
  line("connection refused: " + std::to_string(open - 1) + " connections are open" + where +
       ", the limit is " + std::to_string(cap));
  return false;
}

void connectionRegistry::serving(THRIFT_SOCKET socket) {
  tServingRegistry = this;
  tServingSocket = socket;
}

void connectionRegistry::served() {
  tServingRegistry = nullptr;
  tServingSocket = THRIFT_INVALID_SOCKET;
}

size_t connectionRegistry::openCount() {
  std::lock_guard<std::mutex> guard(mLock);
  return mOpen.size();
}

void connectionRegistry::remove(THRIFT_SOCKET socket) {
  std::lock_guard<std::mutex> guard(mLock);
  mOpen.erase(socket);
}

void connectionRegistry::stopAll() {
  std::lock_guard<std::mutex> guard(mLock);
  // Set under the lock, so an add() running at the same time either is in the table for the loop
  // below or sees the flag itself, and pause() cannot miss the wake-up. The interrupt functions
  // run with the lock held and must not call back into methods that take it.
  mStopping = true;
  for (const auto& open : mOpen) interrupt(open.first, open.second);
  mStopped.notify_all();
}

void connectionRegistry::pause(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> guard(mLock);
  mStopped.wait_for(guard, time, [this] { return mStopping.load(); });
}

bool connectionRegistry::chargeCallBytes(size_t bytes) {
  // A failed exchange reloads held, so the cap is tested again against the current count. With
  // 67,108,000 bytes held of 67,108,864, a charge of 1,000 is refused and the count is left
  // untouched.
  size_t held = mCallBytes.load();
  do {
    if (held + bytes > mLimits.callMemoryBytes) return false;
  } while (!mCallBytes.compare_exchange_weak(held, held + bytes));
  return true;
}

// Give back exactly what was charged: the count is unsigned and would wrap to a huge value below
// zero, refusing later charges.
void connectionRegistry::releaseCallBytes(size_t bytes) { mCallBytes -= bytes; }

void connectionRegistry::line(const std::string& text) {
  long suppressed = 0;
  if (mLogger == nullptr || !mLines.allow(suppressed)) return;
  if (suppressed > 0) {
    mLogger->log(kLogError, "%s (%ld similar line(s) suppressed before)", text.c_str(), suppressed);
  } else {
    // The text goes in as an argument, not as the format, because it can hold names with percent
    // signs.
    mLogger->log(kLogError, "%s", text.c_str());
  }
}

}  // namespace host
}  // namespace vorn
