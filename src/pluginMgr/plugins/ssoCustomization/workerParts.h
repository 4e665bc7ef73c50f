// What each worker thread takes from the plug-in: the parts it uses, lent by
// the plug-in, which outlives both threads. A thread's parameter is its parts.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "iPlugin.h"
#include "uploadOrder.h"

namespace vorn {
namespace ssoCustomization {

class tDeferredLines;
class tEndpointTable;
class tLogoutDispatcher;
class tPauseWaiter;

struct monitorParts {
  iLogger* logger = nullptr;
  std::atomic<bool>* running = nullptr;  // the plug-in's mRunning
  tPauseWaiter* waiter = nullptr;
  iPluginContext* context = nullptr;  // the host: login and registerNotify
  std::string settingsFile;           // the login settings, read afresh at each login
  tEndpointTable* endpoints = nullptr;
  tLogoutDispatcher* dispatcher = nullptr;
  tDeferredLines* lines = nullptr;  // the thread's lines go out through it (null: at once)
};

struct uploadParts {
  iLogger* logger = nullptr;
  std::atomic<bool>* running = nullptr;
  tPauseWaiter* waiter = nullptr;
  iPluginContext* context = nullptr;  // the host: the status message
  // The oldest queued order; false when none is queued.
  std::function<bool(uploadFileParams& out)> pop;
  // Packs the files into an archive; its path in archivePath.
  std::function<bool(const std::vector<std::string>& files, std::string& archivePath)> zip;
  // One upload attempt; why it failed in *lastFailure.
  std::function<bool(const std::string& url, const std::string& archivePath)> upload;
  std::string* lastFailure = nullptr;
};

}  // namespace ssoCustomization
}  // namespace vorn
