// The device-monitor thread: logs in to the host once an endpoint exists,
// waits for device notifications and posts every key removal to each endpoint.
#include "deferredLines.h"
#include "endpointTable.h"
#include "jsonBodies.h"
#include "loginSettings.h"
#include "logText.h"
#include "logoutDispatcher.h"
#include "messageTypes.h"
#include "pauseWaiter.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "resultCodes.h"
#include "ssoCustomization.h"
#include "workerParts.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The helpers below log as the thread function they serve.
constexpr const char* kMonitorFunction = "vorn::ssoCustomization::devMonitorFuncPop";
constexpr unsigned kMonitorPauseMs = 5000;

// One login with the settings read afresh; true when logged in.
bool loginToHost(monitorParts& parts, tMsgRequest& request, tMsgResponse& response,
                 tSessionTicket& ticket) {
  loginSettings settings;
  std::string reason;
  if (!readLoginSettings(parts.settingsFile, settings, reason)) {
    SSO_ERROR(parts.logger, "read login settings failed, %s, settingsFile = %s", reason.c_str(),
              parts.settingsFile.c_str());
    return false;
  }
  request.reqid = 1;
  request.msgType = kMsgLogin;
  request.version = 1;
  request.extend = 0;
  request.jsonBody->assign(packLoginBody(settings.loginAppID, settings.loginToken).c_str());
  parts.context->getHost()->login(&request, &response);
  if (response.errCode != 0 && response.errCode != kCodeLogined) {
    SSO_ERROR(parts.logger, "login failed, errCode = %08x.",
              static_cast<unsigned>(response.errCode));
    if (response.errCode == kCodeLoginInvalid) {
      // What a host answers while it shuts down (it closes every session
      // first): the designed line stays, and this one says it is no fault of
      // the plug-in's credentials.
      SSO_INFO_FOR(parts.logger, kMonitorFunction,
                   "login not taken now: the host takes no logins (as while it shuts down); "
                   "trying again");
    }
    return false;
  }
  int64_t sessionID = 0;
  std::string ticketText;
  int32_t timeout = 0;
  int32_t notifyPort = 0;
  parseLoginResp(response.jsonBody->toString(), sessionID, ticketText, timeout, notifyPort);
  ticket.sessionID = sessionID;
  ticket.ticket = ticketText;
  SSO_INFO_FOR(parts.logger, kMonitorFunction, "login ok, errCode = %d, sessionID = %lld.",
               response.errCode, static_cast<long long>(sessionID));
  return true;
}

// Hands the posts of one removal to the transfer engine, in appName order,
// and returns at once.
void postRemoval(monitorParts& parts, const std::map<std::string, postUrlInfo>& endpoints,
                 const tMsgResponse& notification) {
  std::string devID, devNumber, devLable, providerName;
  parseDevNotify(notification.jsonBody->toString(), devID, devNumber, devLable, providerName);
  SSO_INFO_FOR(parts.logger, kMonitorFunction, "registerNotify ok, dev[%s] logout.",
               outsideText(devNumber).c_str());
  if (devNumber.empty()) {
    // A logout for no key would reach no session: nothing is posted.
    SSO_ERROR(parts.logger,
              "key removal without a key number (devID and devNumber texts), nothing posted");
    return;
  }
  std::vector<logoutJob> jobs;
  for (const auto& endpoint : endpoints) {
    const postUrlInfo& info = endpoint.second;
    SSO_INFO_FOR(parts.logger, kMonitorFunction, "get PostUrl ok, isHttps = %d, url = %s",
                 info.isHttps, loggedUrl(info.url).c_str());
    if (info.url.empty()) continue;
    jobs.push_back(logoutJob{endpoint.first, devNumber, info});
  }
  parts.dispatcher->submit(std::move(jobs));
}

}  // namespace

unsigned __stdcall devMonitorFuncPop(void* thread) {
  monitorParts& parts = *static_cast<monitorParts*>(static_cast<tThread*>(thread)->param());
  // Its lines before each removal's posts go out off this thread (the
  // engine's writer outlives it).
  if (parts.lines != nullptr) parts.lines->route();
  SSO_INFO_FOR(parts.logger, kMonitorFunction, "enter devMonitorFuncPop thread.");
  tMsgRequest loginRequest;
  tMsgResponse loginResponse;
  std::map<std::string, postUrlInfo> endpoints;
  bool needLogin = true;
  int sessionLosses = 0;  // waits failed for a lost session since the last one that worked
  tSessionTicket ticket;

  while (*parts.running) {
    parts.endpoints->copy(endpoints);
    if (endpoints.empty()) {
      parts.waiter->waitForEndpoint(kMonitorPauseMs);
      continue;
    }
    if (needLogin) {
      if (!loginToHost(parts, loginRequest, loginResponse, ticket)) {
        parts.waiter->pause(kMonitorPauseMs);
        continue;
      }
      needLogin = false;
    }
    tMsgResponse notification;
    bool notified =
        parts.context->getHost()->getNotifyService()->registerNotify(&ticket, &notification);
    if (!notified) {
      int32_t code = notification.errCode;
      if (code != kCodeSessionMissing) {
        SSO_ERROR(parts.logger, "registerNotify failed, errCode = 0x%08x.",
                  static_cast<unsigned>(code));
      }
      if (code == kCodeSessionMissing || code == kCodeLoginInvalid) {
        // The session is gone: log in again, at once the first time; a host
        // that keeps dropping new sessions gets the pause, never a busy loop.
        needLogin = true;
        if (++sessionLosses > 1) parts.waiter->pause(kMonitorPauseMs);
      } else {
        parts.waiter->pause(kMonitorPauseMs);
      }
    } else {
      sessionLosses = 0;
    }
    if (notification.msgType != kMsgNotifyerDevOut) continue;
    // The endpoints as configured now: one set while the thread waited gets this logout too.
    parts.endpoints->copy(endpoints);
    postRemoval(parts, endpoints, notification);
  }
  if (parts.lines != nullptr) parts.lines->unroute();
  return 0;
}

}  // namespace ssoCustomization
}  // namespace vorn
