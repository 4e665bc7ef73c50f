// What the RPC server's connections share: their limits, the set of open
// sockets (so that shutdown can end every one at once), the bytes held for
// calls still arriving, and a rate-limited line for what happens to them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include <thrift/transport/PlatformSocket.h>

#include "iHost.h"
#include "lineRateLimit.h"

namespace vorn {
namespace host {

struct connectionLimits {
  size_t maxConnections = 256;
  // Between calls a connection may be silent this long; time the server spends
  // on a call (waits included) does not count.
  std::chrono::seconds idleTimeout{600};
  // A call must arrive whole within this time of its first byte.
  std::chrono::seconds callTimeout{30};
  // Bytes held across all connections for calls not yet complete.
  size_t callMemoryBytes = 64u * 1024 * 1024;
};

class connectionRegistry {
 public:
  connectionRegistry(connectionLimits limits, iLogger* logger);

  const connectionLimits& limits() const { return mLimits; }

  // Open sockets.
  void add(THRIFT_SOCKET socket);
  void remove(THRIFT_SOCKET socket);
  size_t openCount();
  // Shuts every open socket down (reads and writes end at once) and every
  // socket added later; sleeps end early.
  void stopAll();
  bool stopping() const { return mStopping.load(); }
  // Sleeps up to the given time, less when stopAll is called.
  void pause(std::chrono::milliseconds time);

  // Charges more bytes held for incomplete calls; false (nothing charged) past the cap.
  bool chargeCallBytes(size_t bytes);
  void releaseCallBytes(size_t bytes);
  size_t callBytesHeld() const { return mCallBytes.load(); }

  // An error line about a connection, rate-limited.
  void line(const std::string& text);

 private:
  connectionLimits mLimits;
  iLogger* mLogger;
  lineRateLimit mLines{10};
  std::mutex mLock;
  std::condition_variable mStopped;
  std::set<THRIFT_SOCKET> mOpen;
  std::atomic<bool> mStopping{false};
  std::atomic<size_t> mCallBytes{0};
};

}  // namespace host
}  // namespace vorn
