// Logouts whose three attempts failed, retried with growing pauses for as
// long as the deployment's logoutRetryMinutes allow. The list is kept in a
// file beside the configuration, so it survives a restart of the host.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tThread.h"

namespace vorn {
namespace ssoCustomization {

class ssoCustomization;

struct logoutRetryEntry {
  std::string appName;    // posted to that application's endpoint as configured at the time
  std::string devNumber;
  int64_t deadline = 0;     // seconds since 1970; given up after it
  int64_t nextAttempt = 0;  // seconds since 1970
  int64_t pauseSeconds = 0; // the pause after the next failed attempt
};

constexpr int64_t kFirstRetryPauseSeconds = 5;
constexpr int64_t kLongestRetryPauseSeconds = 300;
// A list this long takes no further entry (each refusal is logged).
constexpr size_t kMaxRetryEntries = 4096;

class tLogoutRetry {
 public:
  explicit tLogoutRetry(ssoCustomization* plugin);
  ~tLogoutRetry();
  tLogoutRetry(const tLogoutRetry&) = delete;
  tLogoutRetry& operator=(const tLogoutRetry&) = delete;

  // Reads the list kept in filePath (entries left by an earlier run are
  // retried) and starts the retry thread.
  void start(const std::string& filePath);
  // Keeps a failed logout for retries during the given minutes; false when
  // the list is full or stopped.
  bool add(const std::string& appName, const std::string& devNumber, long minutes);
  // Ends the retry thread; the list stays in its file.
  void stop();

 private:
  static unsigned __stdcall threadMain(void* thread);
  void run();
  // One retry of the entry at index; the lock is given up during the post.
  void retryOne(std::unique_lock<std::mutex>& guard, size_t index);
  void load();
  void persist();  // with the lock held

  ssoCustomization* mPlugin;
  std::string mFilePath;
  std::mutex mLock;
  std::condition_variable mWake;
  std::vector<logoutRetryEntry> mEntries;
  bool mStopping = false;
  std::unique_ptr<tThread> mThread;
};

}  // namespace ssoCustomization
}  // namespace vorn
