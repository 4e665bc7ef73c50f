/*
 * Runs a small thread that rewrites one terminal line with the seconds waited, from construction
 * to destruction. The thread sleeps on mChanged and the destructor wakes it through mDone, both
 * under mLock. Without a terminal no thread is started.
 */
#include "elapsedTicker.h"

#include <chrono>
#include <string>

#include "platform/console.h"

namespace vorn {
namespace ssoctl {

elapsedTicker::elapsedTicker(std::ostream& err) : mErr(err) {
  if (!standardErrorIsTerminal()) return;
  mThread = std::thread([this] {
    auto started = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(mLock);
    // wait_for returns false after a second without mDone, which prints a tick, and true as soon
    // as mDone is set, which ends the loop without waiting out the second.
    while (!mChanged.wait_for(guard, std::chrono::seconds(1), [this] { return mDone; })) {
      auto waited = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - started);
      mErr << "\rwaiting for the upload status: " << waited.count() << " s" << std::flush;
    }
    // Forty blanks cover the longest line: 31 characters of text, five digits for a wait of up to
    // a day and " s" make 38.
    mErr << "\r" << std::string(40, ' ') << "\r" << std::flush;
  });
}

elapsedTicker::~elapsedTicker() {
  if (!mThread.joinable()) return;
  {
    // Setting mDone under the lock keeps the wake-up from falling between the thread's test of it
    // and its sleep. The lock is released before join, because the thread needs it to finish.
    std::lock_guard<std::mutex> guard(mLock);
    mDone = true;
  }
  mChanged.notify_all();
  mThread.join();
}

}  // namespace ssoctl
}  // namespace vorn
