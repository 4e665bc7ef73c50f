// An in-process host for the plug-in: loads the built library, lends it a
// logger that records every line, and lets a test script login answers and
// notifications.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "iClock.h"
#include "iPlugin.h"
#include "plugin/pluginLibrary.h"

namespace vorn {
namespace testSupport {

struct logLine {
  int level;
  std::string text;
  std::string format;  // as the plug-in handed it, before its arguments were put in
};

// One scripted answer of registerNotify.
struct notifyAnswer {
  bool ok;
  int32_t errCode;
  int32_t msgType;
  std::string jsonBody;
};

struct recordedRequest {
  int32_t reqid, msgType, version;
  int64_t extend;
  std::string jsonBody;
};

class inProcessHost : public iPluginContext,
                      public iHost,
                      public iHostServices,
                      public iLogger,
                      public iNotifyService {
 public:
  inProcessHost();
  ~inProcessHost();

  // Loads the library and creates the plug-in with this host as context.
  iPlugin* createPlugin();
  // Creates it with make instead (a test that lends the plug-in its own clock
  // builds it from the library's parts); releasePlugin then calls release.
  iPlugin* createPlugin(const std::function<iPlugin*(iPluginContext*)>& make,
                        std::function<void(iPlugin*)> release);
  // Releases it through the library's export; true when that took under limit.
  bool releasePlugin(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  iPlugin* plugin() const { return mPlugin; }
  tReleasePluginFunc releaseExport() const { return mLibrary.release; }

  // Log lines so far; waitForLine blocks until a line holds the text.
  std::vector<logLine> lines();
  bool waitForLine(const std::string& text, std::chrono::milliseconds timeout);
  size_t countLines(const std::string& text);
  bool waitForLineCount(const std::string& text, size_t count, std::chrono::milliseconds timeout);

  // Login answers: the default accepts with a session; set to script others.
  std::function<void(tMsgRequest*, tMsgResponse*)> onLogin;
  std::vector<recordedRequest> logins();

  // registerNotify takes scripted answers in order and blocks while none is queued.
  void pushNotify(const notifyAnswer& answer);
  // Ends every pending and later wait (false, errCode 1).
  void endWaits();
  int registerNotifyCalls();
  // The clock's steady time at each login and at each call of registerNotify,
  // once a clock is given (the test clock the plug-in waits on).
  void stampWith(iClock& clock);
  std::vector<int64_t> loginTimes();
  std::vector<int64_t> registerNotifyTimes();

  std::vector<std::string> sentNotifications();
  bool waitForNotifications(size_t count, std::chrono::milliseconds timeout);

  // Host side of requests: routes straight to the plug-in (when there is one).
  iHost* getHost() override { return this; }
  iNotifyService* getNotifyService() override { return this; }
  iHostServices* getServices() override { return this; }
  bool login(tMsgRequest* request, tMsgResponse* response) override;
  bool routeRequest(const char* pluginName, tSessionTicket* ticket, tMsgRequest* request,
                    tMsgResponse* response) override;
  iLogger* getLogger() override { return mWithLogger ? this : nullptr; }
  void log(int level, const char* format, ...) override;
  bool registerNotify(tSessionTicket* ticket, tMsgResponse* notification) override;
  void sendNotify(tMsgResponse* notification) override;

  // Without a logger the plug-in must stay silent.
  void withoutLogger() { mWithLogger = false; }
  std::vector<std::string> routedPlugins();
  std::vector<recordedRequest> routedRequests();

 private:
  void release(iPlugin* plugin);

  host::pluginLibrary mLibrary;
  iPlugin* mPlugin = nullptr;
  std::function<void(iPlugin*)> mRelease;  // when not the library's
  bool mWithLogger = true;

  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<logLine> mLines;
  std::vector<recordedRequest> mLogins;
  std::deque<notifyAnswer> mNotifyQueue;
  bool mWaitsEnded = false;
  int mRegisterNotifyCalls = 0;
  iClock* mStampClock = nullptr;
  std::vector<int64_t> mLoginTimes;
  std::vector<int64_t> mRegisterNotifyTimes;
  std::vector<std::string> mSent;
  std::vector<std::string> mRouted;
  std::vector<recordedRequest> mRoutedRequests;
};

// Runs one request through the plug-in's onRequest with a ticket.
struct requestOutcome {
  bool result;
  int32_t respid, msgType, errCode;
  std::string jsonBody;
};
requestOutcome sendRequest(iPlugin* plugin, int32_t msgType, const std::string& body,
                           int32_t reqid = 7);

}  // namespace testSupport
}  // namespace vorn
