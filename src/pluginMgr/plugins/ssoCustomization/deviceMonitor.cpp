// The device-monitor thread: logs in to the host once an endpoint exists,
// waits for device notifications and posts every key removal to each endpoint.
#include "jsonBodies.h"
#include "loginSettings.h"
#include "pluginLog.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The helpers below log as the thread function they serve.
constexpr const char* kMonitorFunction = "vorn::ssoCustomization::devMonitorFuncPop";
constexpr unsigned kMonitorPauseMs = 5000;
constexpr int32_t kCodeSessionMissing = 1;
constexpr int32_t kCodeLogined = 6;
constexpr const char* kFormHeader = "Content-Type:application/x-www-form-urlencoded";

// The form body; the key number is percent-encoded so that it cannot add or
// change form fields (letters, digits and -._~ stay as they are).
std::string logoutForm(const std::string& devNumber) {
  char* escaped = curl_easy_escape(nullptr, devNumber.data(), static_cast<int>(devNumber.size()));
  std::string form = "keyNumber=";
  form += escaped != nullptr ? escaped : "";
  form += "&actionType=logout";
  curl_free(escaped);
  return form;
}

// One login with the settings read afresh; true when logged in.
bool loginToHost(ssoCustomization* plugin, tMsgRequest& request, tMsgResponse& response,
                 tSessionTicket& ticket) {
  loginSettings settings;
  std::string reason;
  if (!readLoginSettings(plugin->mSettingsFileFullName, settings, reason)) {
    SSO_ERROR(plugin->mLogger, "read login settings failed, %s, settingsFile = %s",
              reason.c_str(), plugin->mSettingsFileFullName.c_str());
    return false;
  }
  request.reqid = 1;
  request.msgType = kMsgLogin;
  request.version = 1;
  request.extend = 0;
  request.jsonBody->assign(packLoginBody(settings.loginAppID, settings.loginToken).c_str());
  plugin->mContext->getHost()->login(&request, &response);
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
  SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "login ok, errCode = %d, sessionID = %lld.", response.errCode,
           static_cast<long long>(sessionID));
  return true;
}

void postRemoval(ssoCustomization* plugin, const std::map<std::string, postUrlInfo>& endpoints,
                 const tMsgResponse& notification) {
  std::string devID, devNumber, devLable, providerName;
  parseDevNotify(notification.jsonBody->toString(), devID, devNumber, devLable, providerName);
  SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "registerNotify ok, dev[%s] logout.", devNumber.c_str());
  std::string form = logoutForm(devNumber);
  for (const auto& endpoint : endpoints) {
    const postUrlInfo& info = endpoint.second;
    SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "get PostUrl ok, isHttps = %d, url = %s", info.isHttps,
             info.url.c_str());
    if (info.url.empty()) continue;
    long status = 0;
    int code = plugin->SSOcurlPost(info.url.c_str(), kFormHeader, form.c_str(), status,
                                   info.isHttps);
    if (code != 0 || status != 200) {
      SSO_ERROR(plugin->mLogger, "SSOcurlPost failed, curl errCode = %d, sso ResponseCode = %ld.",
                code, status);
      if (code != 0) {
        SSO_ERROR(plugin->mLogger, "curl errCode = %d, errmsg = [%s]", code,
                  curl_easy_strerror(static_cast<CURLcode>(code)));
      }
    } else {
      SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "SSOcurlPost OK, curl errCode = %d, sso ResponseCode = %ld.",
               code, status);
    }
  }
}

}  // namespace

unsigned __stdcall devMonitorFuncPop(void* thread) {
  auto* plugin = static_cast<ssoCustomization*>(static_cast<tThread*>(thread)->param());
  SSO_INFO_FOR(plugin->mLogger, kMonitorFunction, "enter devMonitorFuncPop thread.");
  tMsgRequest loginRequest;
  tMsgResponse loginResponse;
  std::map<std::string, postUrlInfo> endpoints;
  bool needLogin = true;
  tSessionTicket ticket;

  while (plugin->mRunning) {
    plugin->copyURLMap(endpoints);
    if (endpoints.empty()) {
      plugin->pause(kMonitorPauseMs);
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
    bool notified = plugin->mContext->getHost()->getNotifyService()->registerNotify(&ticket,
                                                                                     &notification);
    if (!notified) {
      if (notification.errCode == kCodeSessionMissing) {
        needLogin = true;
      } else {
        SSO_ERROR(plugin->mLogger, "registerNotify failed, errCode = 0x%08x.",
                  static_cast<unsigned>(notification.errCode));
        plugin->pause(kMonitorPauseMs);
      }
    }
    if (notification.msgType != kMsgNotifyerDevOut) continue;
    postRemoval(plugin, endpoints, notification);
  }
  return 0;
}

}  // namespace ssoCustomization
}  // namespace vorn
