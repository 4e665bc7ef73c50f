// The SSO form post to one endpoint.
#include "curlGlobal.h"
#include "loginSettings.h"
#include "pluginLog.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr int kPostAttempts = 3;
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kMaxRedirects = 5;

struct tHeaderList {
  curl_slist* list = nullptr;
  ~tHeaderList() { curl_slist_free_all(list); }
};

}  // namespace

int ssoCustomization::SSOcurlPost(const char* url, const char* header, const char* body,
                                  long& status, int32_t /*isHttps*/) {
  // Certificate and host name verification stay on whatever the entry's flag says.
  tHeaderList headers;
  headers.list = curl_slist_append(nullptr, header);
  tCurlHandle curl;
  if (curl.handle == nullptr) return CURLE_FAILED_INIT;
  curl_easy_setopt(curl.handle, CURLOPT_URL, url);
  curl_easy_setopt(curl.handle, CURLOPT_POST, 1L);
  curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(curl.handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl.handle, CURLOPT_FOLLOWLOCATION, 1L);
  // 301 and 302 re-send the form (303 turns into a GET, as HTTP says).
  curl_easy_setopt(curl.handle, CURLOPT_POSTREDIR, CURL_REDIR_POST_301 | CURL_REDIR_POST_302);
  curl_easy_setopt(curl.handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  transferSettings settings = readTransferSettings(mSettingsFileFullName);
  curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, settings.postTimeoutSeconds);
  setCommonTransferOptions(curl.handle, settings.caBundle);
  mTransferAbort.attach(curl.handle);

  CURLcode code = CURLE_OK;
  for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
    code = curl_easy_perform(curl.handle);
    status = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && status == 200) break;
    if (mTransferAbort.aborted()) break;  // released: no further attempt
  }
  if (code != CURLE_OK || status != 200) {
    SSO_ERROR(mLogger, "SSO post fail, ResponseCode=%d", static_cast<int>(status));
  } else {
    SSO_INFO(mLogger, "SSO post ok, ResponseCode=%d", static_cast<int>(status));
  }
  return code;
}

}  // namespace ssoCustomization
}  // namespace vorn
