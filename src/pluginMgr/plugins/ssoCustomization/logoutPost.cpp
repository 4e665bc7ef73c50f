// The logout post of one removed key to one endpoint, with the monitor's
// lines, and what becomes of a logout that failed.
#include "loginSettings.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The posts log as the thread function they serve.
constexpr const char* kMonitorFunction = "vorn::ssoCustomization::devMonitorFuncPop";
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

}  // namespace

int ssoCustomization::postLogoutForm(const std::string& devNumber, const postUrlInfo& endpoint,
                                     long& status) {
  status = 0;
  return SSOcurlPost(endpoint.url.c_str(), kFormHeader, logoutForm(devNumber).c_str(), status,
                     endpoint.isHttps);
}

void ssoCustomization::postLogout(const logoutJob& job) {
  long status = 0;
  int code = postLogoutForm(job.devNumber, job.endpoint, status);
  if (code == 0 && status == 200) {
    SSO_INFO_FOR(mLogger, kMonitorFunction,
                 "SSOcurlPost OK, curl errCode = %d, sso ResponseCode = %ld.", code, status);
    return;
  }
  SSO_ERROR(mLogger, "SSOcurlPost failed, curl errCode = %d, sso ResponseCode = %ld.", code,
            status);
  if (code != 0) {
    SSO_ERROR(mLogger, "curl errCode = %d, errmsg = [%s]", code,
              curl_easy_strerror(static_cast<CURLcode>(code)));
  }
  long minutes = readTransferSettings(mSettingsFileFullName).logoutRetryMinutes;
  if (minutes > 0) mLogoutRetry.add(job.appName, job.devNumber, minutes);
}

void ssoCustomization::logoutNotPosted(const logoutJob& job) {
  long minutes = readTransferSettings(mSettingsFileFullName).logoutRetryMinutes;
  if (minutes > 0 && mLogoutRetry.add(job.appName, job.devNumber, minutes)) return;
  SSO_ERROR(mLogger, "logout not posted, dev[%s], appName = %s, url = %s", job.devNumber.c_str(),
            job.appName.c_str(), redactedUrl(job.endpoint.url).c_str());
}

}  // namespace ssoCustomization
}  // namespace vorn
