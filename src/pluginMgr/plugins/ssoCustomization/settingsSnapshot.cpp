/*
 * Keeps the last read settings behind a lock, for use by several threads. refresh() copies the
 * path under the lock but reads the file without it, so get() does not wait for that read.
 */
#include "settingsSnapshot.h"

#include <algorithm>

#include "pluginLog.h"

namespace vorn {
namespace ssoCustomization {

tSettingsSnapshot::tSettingsSnapshot(std::string path) : mPath(std::move(path)) {}

void tSettingsSnapshot::setPath(std::string path) {
  std::lock_guard<std::mutex> guard(mLock);
  mPath = std::move(path);
}

transferSettings tSettingsSnapshot::refresh() {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(mLock);
    path = mPath;
  }
  transferSettings read = readTransferSettings(path);
  std::lock_guard<std::mutex> guard(mLock);
  // Logs only problems the previous read did not have: after {a}, a read giving {a, b} logs b.
  // Without a logger the problems are still stored and not logged later, so setLogger() belongs
  // before the first refresh().
  if (mLogger != nullptr && read.problems != mSettings.problems) {
    for (const std::string& problem : read.problems) {
      if (std::find(mSettings.problems.begin(), mSettings.problems.end(), problem) ==
          mSettings.problems.end()) {
        SSO_ERROR(mLogger, "settings file %s: %s", path.c_str(), problem.c_str());
      }
    }
  }
  mSettings = read;
  return read;
}

void tSettingsSnapshot::setLogger(iLogger* logger) {
  std::lock_guard<std::mutex> guard(mLock);
  mLogger = logger;
}

transferSettings tSettingsSnapshot::get() {
  std::lock_guard<std::mutex> guard(mLock);
  return mSettings;
}

}  // namespace ssoCustomization
}  // namespace vorn
