/*
 * Tracks open sockets and the bytes held for incomplete calls. One mutex orders add, remove and
 * stopAll and serves the pauses; the byte total is a separate atomic that callers charge and later
 * release by the same amount.
 */
#include "connectionRegistry.h"

#include <sys/types.h>
#if !defined(_WIN32)
#include <sys/socket.h>
#endif

namespace vorn {
namespace host {

connectionRegistry::connectionRegistry(connectionLimits limits, iLogger* logger)
    : mLimits(limits), mLogger(logger) {}

void connectionRegistry::add(THRIFT_SOCKET socket) {
  std::lock_guard<std::mutex> guard(mLock);
  mOpen.insert(socket);
  // stopAll's loop has already run and missed this socket. The shared lock ensures that one of the
  // two shuts it down.
  if (mStopping) ::shutdown(socket, THRIFT_SHUT_RDWR);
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
  mStopping = true;
  for (THRIFT_SOCKET socket : mOpen) ::shutdown(socket, THRIFT_SHUT_RDWR);
  mStopped.notify_all();
}

void connectionRegistry::pause(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> guard(mLock);
  // The predicate covers a stop that came before the wait, and spurious wake-ups.
  mStopped.wait_for(guard, time, [this] { return mStopping.load(); });
}

bool connectionRegistry::chargeCallBytes(size_t bytes) {
  size_t held = mCallBytes.load();
  do {
    // A failed exchange reloads held, so the cap is tested again. With 60 of 64 MiB held, 4 more
    // fit and 5 are refused.
    if (held + bytes > mLimits.callMemoryBytes) return false;
  } while (!mCallBytes.compare_exchange_weak(held, held + bytes));
  return true;
}

void connectionRegistry::releaseCallBytes(size_t bytes) { mCallBytes -= bytes; }

void connectionRegistry::line(const std::string& text) {
  long suppressed = 0;
  if (mLogger == nullptr || !mLines.allow(suppressed)) return;
  if (suppressed > 0) {
    mLogger->log(16, "%s (%ld similar line(s) suppressed before)", text.c_str(), suppressed);
  } else {
    mLogger->log(16, "%s", text.c_str());
  }
}

}  // namespace host
}  // namespace vorn
