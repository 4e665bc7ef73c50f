// The device-monitor thread: logs in to the host once an endpoint exists,
// waits for device notifications and posts every key removal to each endpoint.
#include "jsonBodies.h"
#include "loginSettings.h"
#include "logText.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "resultCodes.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The helpers below log as the thread function they serve.
constexpr const char* kMonitorFunction = "vorn::ssoCustomization::devMonitorFuncPop";
constexpr unsigned kMonitorPauseMs = 5000;

// One login with the settings read afresh; true when logged in.
bool loginToHost(ssoCustomization* plugin, tMsgRequest& request, tMsgResponse& response,
                 tSessionTicket& ticket) {
  loginSettings settings;
  std::string reason;
  if (!readLoginSettings(plugin->mSettingsFileFullName, settings, reason)) {
    SSO_ERROR(plugin->mLogger, "read login settings failed, %s, settingsFile = %s", reason.c_str(),
              plugin->mSettingsFileFullName.c_str());
    return false;
  }
  request.reqid = 1;
  request.msgType = kMsgLogin;
  request.version = 1;
  request.extend = 0;
  request.jsonBody->assign(packLoginBody(settings.loginAppID, settings.loginToken).c_str());
  plugin->mContext->getHost()->login(&request, &response);
  if (response.errCode == kCodeLoginInvalid) {
    // What a host answers while it shuts down (it closes every session first):
    // not a failure of the plug-in's credentials.
    SSO_INFO_FOR(plugin->mLogger, kMonitorFunction,
                 "login not taken now, errCode = %08x (the host takes no logins, as while it "
                 "shuts down); trying again",
                 static_cast<unsigned>(response.errCode));
    return false;
  }
  if (response.errCode != 0 && response.errCode != kCodeLogined) {
    SSO_ERROR(plugin->mLogger, "login failed, errCode = %08x.",
              static_cast<unsigned>(response.errCode));
    return false;
  }
  int64_t sessionID = 0;
  std::string ticketText;
  int32_t timeout = 0;
  int32_t notifyPort = 0;
  parseLoginResp(response.jsonBody->toString(), sessionID, ticketText, timeout, notifyPort);
  ticket.sessionID = sessionID;
  ticket.ticket = ticketText;
  SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "login ok, errCode = %d, sessionID = %lld.",
               response.errCode, static_cast<long long>(sessionID));
  return true;
}

// Hands the posts of one removal to the transfer engine, in appName order,
// and returns at once.
void postRemoval(ssoCustomization* plugin, const std::map<std::string, postUrlInfo>& endpoints,
                 const tMsgResponse& notification) {
  std::string devID, devNumber, devLable, providerName;
  parseDevNotify(notification.jsonBody->toString(), devID, devNumber, devLable, providerName);
  SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "registerNotify ok, dev[%s] logout.",
               outsideText(devNumber).c_str());
  if (devNumber.empty()) {
    // A logout for no key would reach no session: nothing is posted.
    SSO_ERROR(plugin->mLogger,
              "key removal without a key number (devID and devNumber texts), nothing posted");
    return;
  }
  std::vector<logoutJob> jobs;
  for (const auto& endpoint : endpoints) {
    const postUrlInfo& info = endpoint.second;
    SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "get PostUrl ok, isHttps = %d, url = %s",
                 info.isHttps, loggedUrl(info.url).c_str());
    if (info.url.empty()) continue;
    jobs.push_back(logoutJob{endpoint.first, devNumber, info});
  }
  plugin->mLogoutDispatcher.submit(std::move(jobs));
}

}  // namespace

unsigned __stdcall devMonitorFuncPop(void* thread) {
  auto* plugin = static_cast<ssoCustomization*>(static_cast<tThread*>(thread)->param());
  SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "enter devMonitorFuncPop thread.");
  tMsgRequest loginRequest;
  tMsgResponse loginResponse;
  std::map<std::string, postUrlInfo> endpoints;
  bool needLogin = true;
  int sessionLosses = 0;  // waits failed for a lost session since the last one that worked
  tSessionTicket ticket;

  while (plugin->mRunning) {
    plugin->copyURLMap(endpoints);
    if (endpoints.empty()) {
      plugin->waitForEndpoint(kMonitorPauseMs);
      continue;
    }
    if (needLogin) {
      if (!loginToHost(plugin, loginRequest, loginResponse, ticket)) {
        plugin->pause(kMonitorPauseMs);
        continue;
      }
      needLogin = false;
    }
    tMsgResponse notification;
    bool notified =
        plugin->mContext->getHost()->getNotifyService()->registerNotify(&ticket, &notification);
    if (!notified) {
      int32_t code = notification.errCode;
      if (code != kCodeSessionMissing) {
        SSO_ERROR(plugin->mLogger, "registerNotify failed, errCode = 0x%08x.",
                  static_cast<unsigned>(code));
      }
      if (code == kCodeSessionMissing || code == kCodeLoginInvalid) {
        // The session is gone: log in again, at once the first time; a host
        // that keeps dropping new sessions gets the pause, never a busy loop.
        needLogin = true;
        if (++sessionLosses > 1) plugin->pause(kMonitorPauseMs);
      } else {
        plugin->pause(kMonitorPauseMs);
      }
    } else {
      sessionLosses = 0;
    }
    if (notification.msgType != kMsgNotifyerDevOut) continue;
    // The endpoints as configured now: one set while the thread waited gets this logout too.
    plugin->copyURLMap(endpoints);
    postRemoval(plugin, endpoints, notification);
  }
  return 0;
}

}  // namespace ssoCustomization
}  // namespace vorn
