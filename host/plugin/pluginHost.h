#pragma once

#include <mutex>
#include <string>

#include "hostLogger.h"
#include "metrics/hostCounters.h"
#include "iPlugin.h"
#include "sessions/sessionTable.h"
#include "sessions/uploadStatusBoard.h"

namespace vorn {
namespace host {

// The host as its plug-in sees it: context, core, services and notifications.
// One plug-in is attached at a time.
class pluginHost : public iPluginContext,
                   public iHost,
                   public iHostServices,
                   public iNotifyService {
 public:
  pluginHost(hostLogger& logger, sessionTable& sessions, uploadStatusBoard& statuses,
             int notifyPort);

  void attachPlugin(const std::string& name, iPlugin* plugin);
  void detachPlugin();

  // Where the metrics' removals delivered and uploads are counted (none by default).
  void countInto(hostCounters* counters) { mCounters = counters; }
  // The host's own request to the plug-in (its list of endpoints, for the
  // metrics): true with the answer body when errCode was 0. False once the
  // plug-in is detached; detachPlugin waits for a request under way.
  bool askPlugin(int32_t msgType, const std::string& body, std::string& answer);
  bool pluginAttached();

  // iPluginContext
  iHost* getHost() override { return this; }
  // iHost
  iNotifyService* getNotifyService() override { return this; }
  iHostServices* getServices() override { return this; }
  bool login(tMsgRequest* request, tMsgResponse* response) override;
  bool routeRequest(const char* pluginName, tSessionTicket* ticket, tMsgRequest* request,
                    tMsgResponse* response) override;
  // iHostServices
  iLogger* getLogger() override { return &mLogger; }
  // iNotifyService
  bool registerNotify(tSessionTicket* ticket, tMsgResponse* notification) override;
  void sendNotify(tMsgResponse* notification) override;

 private:
  hostLogger& mLogger;
  sessionTable& mSessions;
  uploadStatusBoard& mStatuses;
  int mNotifyPort;
  std::string mPluginName;
  iPlugin* mPlugin = nullptr;
  std::mutex mAskLock;  // askPlugin against detachPlugin
  hostCounters* mCounters = nullptr;
};

// {"msg": text of code}, as the host answers refused requests, and "reason":
// why after it when why is not empty.
std::string hostErrorBody(int32_t code, const std::string& why = std::string());

// The appName of a login body as its log line shows it: at most
// kLoggedLoginNameBytes of it (anybody can send a refused login); empty when
// the body is not an object or the name not a text.
constexpr size_t kLoggedLoginNameBytes = 64;
// A login body larger than this is refused (5) unread.
constexpr size_t kMaxLoginBody = 4096;
std::string loginNameForLog(const std::string& jsonBody);

// Answers a login request (msgType enMsg_Login, body {"appName", "appID", "token"}).
void answerLogin(sessionTable& sessions, int notifyPort, const tMsgRequest& request,
                 tMsgResponse& response);

}  // namespace host
}  // namespace vorn
