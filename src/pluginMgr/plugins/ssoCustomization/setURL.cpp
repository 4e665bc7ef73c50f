// setURL: stores one application's SSO endpoint in memory and on disk.
#include <mutex>

#include "fileSystem.h"
#include "httpUrlCheck.h"
#include "jsonBodies.h"
#include "logText.h"
#include "managedEndpoints.h"
#include "pluginParts.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "requestDispatch.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

bool ssoCustomization::setURL(tSessionTicket* /*pSession*/, tMsgRequest* request,
                              tMsgResponse* response) {
  SSO_INFO(mLogger, "do setURL...");
  std::string appName;
  int32_t isHttps = 255;
  std::string url;
  int32_t code;
  bool decoded = parseSetURLReq(request->jsonBody->toString(), appName, isHttps, url);
  std::string refusal;
  // What the client is told beside the code (never the URL's password).
  std::string why;
  // An apply of the managed endpoints waits until this call is done.
  std::shared_lock<std::shared_mutex> managedGuard(mParts->managed.applyLock());
  std::string managedBy;
  if (!decoded || !storableAppName(appName) || (isHttps != 0 && isHttps != 1) || url.empty()) {
    code = kCodeBodyInvalid;
    why = !decoded ? "the body is not {\"appName\", \"isHttps\", \"url\"} with text values"
          : !storableAppName(appName)
              ? "the appName is empty or holds a \".\" or a control character"
          : (isHttps != 0 && isHttps != 1) ? "isHttps is neither \"0\" nor \"1\""
                                           : "the url is empty";
    SSO_ERROR(mLogger, "parseSetURLReq failed, appName=%s, isHttps=%d, PostUrl=%s",
              outsideText(appName).c_str(), isHttps, loggedUrl(url).c_str());
  } else if (!(refusal = urlRefusal(url)).empty()) {
    // Logouts are posted over HTTP(S) only: anything else would be stored and
    // then fail at every removal.
    code = kCodeBodyInvalid;
    why = refusal + ", PostUrl=" + redactedUrl(url);
    SSO_ERROR(mLogger, "setURL refused, appName=%s: %s, PostUrl=%s", outsideText(appName).c_str(),
              outsideText(refusal).c_str(), loggedUrl(url).c_str());
  } else if (!(managedBy = mParts->managed.sourceOf(appName)).empty()) {
    // As Group Policy does: the managed setting wins over a local one.
    code = kCodeAppNameExisted;
    why = "the application is managed by " + managedBy + ", which wins: change it there";
    SSO_ERROR(mLogger,
              "setURL refused, appName=%s: it is managed by %s, which wins; change it there, "
              "PostUrl=%s",
              outsideText(appName).c_str(), outsideText(managedBy).c_str(), loggedUrl(url).c_str());
  } else {
    SSO_INFO(mLogger, "parseSetURLReq ok, appName=%s, PostUrl=%s, isHttps=%d.",
             outsideText(appName).c_str(), loggedUrl(url).c_str(), isHttps);
    // The endpoint serves from now on, whatever the file step does, unless
    // the file could not take it: then nothing changes.
    long long tooLarge = 0;
    bool written = js_setini_string(
        mCfgFileFullName.c_str(), appName.c_str(), packURLValue(url, isHttps),
        [&] { updateURLMap(appName, url, isHttps); }, &tooLarge, &why);
    if (written) {
      SSO_INFO(mLogger, "set config file ok, mCfgFileFullName=%s", mCfgFileFullName.c_str());
      code = kCodeSuccessful;
    } else if (tooLarge > 0) {
      code = kCodeDataTooLong;
      why = "the config file would grow to " + std::to_string(tooLarge) + " bytes, past the " +
            std::to_string(kMaxSmallFileBytes) + " it may be read back at";
      SSO_ERROR(mLogger,
                "setURL refused: the config file would grow to %lld bytes, past the %lld it may "
                "be read back at; appName=%s, url of %d bytes, mCfgFileFullName=%s",
                tooLarge, kMaxSmallFileBytes, outsideText(appName).c_str(),
                static_cast<int>(url.size()), mCfgFileFullName.c_str());
    } else {
      code = kCodeFailed;
      SSO_ERROR(mLogger, "js_setini_string failed, mCfgFileFullName=%s", mCfgFileFullName.c_str());
    }
  }
  return refuseRequest(request, response, code, why);
}

}  // namespace ssoCustomization
}  // namespace vorn
