// The transfer settings as last read from the settings file, so that threads
// which must never wait on the disk (the device monitor) still know them.
#pragma once

#include <mutex>
#include <string>

#include "iPlugin.h"
#include "loginSettings.h"

namespace vorn {
namespace ssoCustomization {

class tSettingsSnapshot {
 public:
  explicit tSettingsSnapshot(std::string path = std::string());
  tSettingsSnapshot(const tSettingsSnapshot&) = delete;
  tSettingsSnapshot& operator=(const tSettingsSnapshot&) = delete;

  void setPath(std::string path);
  // Where a setting given wrongly is reported: once, until the file changes it.
  void setLogger(iLogger* logger);
  // Reads the file again (on a worker thread) and returns what it holds.
  transferSettings refresh();
  // What the last refresh read, without touching the file.
  transferSettings get();

 private:
  std::mutex mLock;
  std::string mPath;
  transferSettings mSettings;
  iLogger* mLogger = nullptr;
};

}  // namespace ssoCustomization
}  // namespace vorn
