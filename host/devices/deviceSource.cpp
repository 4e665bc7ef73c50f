#include "deviceSource.h"

namespace vorn {
namespace host {

deviceSources::~deviceSources() {
  stopAll();
  // One left behind is never destroyed: its thread may still use it until the process ends.
  for (size_t i = 0; i < mSources.size(); ++i) {
    if (mLeftBehind[i]) mSources[i].release();
  }
}

void deviceSources::add(std::unique_ptr<iDeviceSource> source) {
  mSources.push_back(std::move(source));
  mLeftBehind.push_back(false);
}

void deviceSources::startAll() {
  for (const auto& source : mSources) source->start();
  mStarted = true;
}

void deviceSources::stopAll() {
  if (!mStarted) return;
  mStarted = false;
  for (size_t i = mSources.size(); i-- > 0;) {
    if (!mSources[i]->stop()) mLeftBehind[i] = true;
  }
}

nlohmann::ordered_json deviceSources::states(const std::vector<std::string>& names) {
  nlohmann::ordered_json shown = nlohmann::ordered_json::object();
  for (const std::string& name : names) shown[name] = kDeviceSourceNotUsed;
  for (const auto& source : mSources) {
    shown[source->name()] = source->state();
  }
  return shown;
}

}  // namespace host
}  // namespace vorn
