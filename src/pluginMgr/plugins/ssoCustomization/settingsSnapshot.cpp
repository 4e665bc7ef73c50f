#include "settingsSnapshot.h"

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
  mSettings = read;
  return read;
}

transferSettings tSettingsSnapshot::get() {
  std::lock_guard<std::mutex> guard(mLock);
  return mSettings;
}

}  // namespace ssoCustomization
}  // namespace vorn
