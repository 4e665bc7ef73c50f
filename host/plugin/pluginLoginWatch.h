// The one mistake that loses every key removal silently: endpoints are
// configured but the plug-in never logs in (settings.json missing, or its
// appID/token not the host's). Some time after start the watch looks once
// and, when that is so, says it in an error line and to the service manager.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorn {
namespace host {

class pluginLoginWatch {
 public:
  // looksWrong: the finding to report, empty when all is well; report: where it goes.
  pluginLoginWatch(std::chrono::milliseconds delay, std::function<std::string()> looksWrong,
                   std::function<void(const std::string&)> report);
  // Ends the wait at once.
  ~pluginLoginWatch();

 private:
  std::mutex mLock;
  std::condition_variable mStop;
  bool mStopping = false;
  std::thread mThread;
};

}  // namespace host
}  // namespace vorn
