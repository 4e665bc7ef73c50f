// What the RPC server's connections share: their limits, the set of open
// sockets (so that shutdown can end every one at once), the bytes held for
// calls still arriving, and a rate-limited line for what happens to them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <thrift/transport/PlatformSocket.h>

#include "iHost.h"
#include "lineRateLimit.h"
#include "sessions/sessionTable.h"

namespace vorn {
namespace host {

struct connectionLimits {
  // Over TCP.
  size_t maxConnections = 256;
  // On the admin channel (the admin socket, the admin pipe on Windows): slots
  // of its own beside the TCP ones, which no TCP client can take.
  size_t adminConnections = 16;
  // Connections that show sessions of one application: as many as it may
  // hold sessions. Past that a connection of it is served as one without a
  // session (the first closed to make room).
  size_t connectionsPerApplication = kMaxSessionsPerApplication;
  // Between calls a connection may be silent this long; time the server spends
  // on a call (waits included) does not count.
  std::chrono::seconds idleTimeout{600};
  // A call must arrive whole within this time of its first byte.
  std::chrono::seconds callTimeout{30};
  // Bytes held across all connections for calls not yet complete.
  size_t callMemoryBytes = 64u * 1024 * 1024;
  // A connection that has shown no live session yet (no login, no call with a
  // live ticket) may be silent this long, may send calls of this size at
  // most, and is the first to be closed when a new connection finds the cap
  // reached: so that such connections can never keep an administrator out.
  std::chrono::seconds untrustedIdleTimeout{10};
  size_t untrustedCallBytes = 64 * 1024;
};

// Where a connection came in.
enum class connectionChannel { tcp, admin };

// The connection whose call this thread is serving, for the services to say
// that it has shown the live session of the application (a login that
// succeeded, a live ticket).
void trustCurrentConnection(int64_t sessionID, const std::string& appName);

class connectionRegistry {
 public:
  connectionRegistry(connectionLimits limits, iLogger* logger);

  const connectionLimits& limits() const { return mLimits; }

  // Open connections, by key (a socket, or a pipe's handle). interrupt ends
  // the connection's waits (by default its socket is shut down).
  void add(THRIFT_SOCKET socket, connectionChannel channel,
           std::function<void()> interrupt = nullptr);
  void remove(THRIFT_SOCKET socket);
  size_t openCount();
  // The connection has shown the live session of the application; past the
  // application's cap of connections it stays counted as without one (a line).
  void trust(THRIFT_SOCKET socket, int64_t sessionID, const std::string& appName);
  // Whether the connection holds a live session (shown on it, not ended since).
  bool trusted(THRIFT_SOCKET socket);
  // The session ended (made room for, logged out, expired, ended by a reload):
  // a connection left with none counts as without a session again.
  void sessionEnded(int64_t sessionID);
  // Closes the oldest open connection of the channel, other than except,
  // that holds no live session; false when every one does.
  bool closeOldestUntrusted(THRIFT_SOCKET except, connectionChannel channel);
  // Whether the newcomer, added already, may stay: past its channel's cap the
  // oldest connection of the channel without a session is closed to make
  // room, or, when every one has a session, the newcomer is refused; a line
  // either way.
  bool admit(THRIFT_SOCKET newcomer);
  // While serving a call of the socket, this thread's trustCurrentConnection() marks it.
  void serving(THRIFT_SOCKET socket);
  void served();
  // Shuts every open socket down (reads and writes end at once) and every
  // socket added later; sleeps end early.
  void stopAll();
  bool stopping() const { return mStopping.load(); }
  // Sleeps up to the given time, less when stopAll is called.
  void pause(std::chrono::milliseconds time);

  // Charges more bytes held for incomplete calls; false (nothing charged) past the cap.
  bool chargeCallBytes(size_t bytes);
  void releaseCallBytes(size_t bytes);

  // An error line about a connection, rate-limited.
  void line(const std::string& text);

 private:
  connectionLimits mLimits;
  iLogger* mLogger;
  lineRateLimit mLines{10};
  std::mutex mLock;
  std::condition_variable mStopped;
  struct openConnection {
    std::chrono::steady_clock::time_point since;
    connectionChannel channel = connectionChannel::tcp;
    bool closing = false;
    std::function<void()> interrupt;
    // The live sessions shown on it, with their applications; it is trusted while any is.
    std::map<int64_t, std::string> sessions;
  };
  // Open connections of the channel, and of the application's sessions; under mLock.
  size_t openOn(connectionChannel channel) const;
  size_t heldBy(const std::string& appName) const;
  // Ends the connection's waits; under mLock.
  static void interrupt(THRIFT_SOCKET socket, const openConnection& open);
  std::map<THRIFT_SOCKET, openConnection> mOpen;
  std::atomic<bool> mStopping{false};
  std::atomic<size_t> mCallBytes{0};
};

}  // namespace host
}  // namespace vorn
