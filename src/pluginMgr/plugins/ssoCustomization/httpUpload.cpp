// One HTTP(S) PUT of an archive, streamed from the file.
#include <cctype>
#include <cstdio>

#include "curlGlobal.h"
#include "fileSystem.h"
#include "logText.h"
#include "loginSettings.h"
#include "ownedFile.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "platform/win32.h"
#include "pluginParts.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr long kConnectTimeoutSeconds = 15;
// A server that stops taking data (under 1 byte/s for 60 s) ends the attempt,
// while a large archive on a slow link still completes.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 60;

// Whether the URL's scheme is https (setURL and uploadLogFile take only http(s)).
bool isHttpsUrl(const std::string& url) {
  static const char kHttps[] = "https:";
  if (url.size() < sizeof kHttps - 1) return false;
  for (size_t i = 0; i < sizeof kHttps - 1; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kHttps[i]) return false;
  }
  return true;
}

size_t readArchive(char* buffer, size_t size, size_t count, void* file) {
  return fread(buffer, size, count, static_cast<FILE*>(file));
}

}  // namespace

bool ssoCustomization::aynsUpLoadLogFile(const std::string& url, const std::string& filePath) {
  ownedFile file(fopen(filePath.c_str(), "rb"));
  if (file == nullptr) {
    SSO_ERROR(mLogger, "fopen failed,filePath= %s", filePath.c_str());
    mUploadFailure = "the archive could not be opened";
    return false;
  }
  _fseeki64(file.get(), 0, SEEK_END);
  long long size = _ftelli64(file.get());
  _fseeki64(file.get(), 0, SEEK_SET);
  std::string target = url + getFileName(filePath);

  bool uploaded = false;
  mUploadFailure = "libcurl could not be set up";
  {
    // libcurl's own account of a failure; it outlives the handle that writes it.
    char curlMessage[CURL_ERROR_SIZE] = {0};
    // The share of the connections made under the upload's CA store; it
    // outlives the handle attached to it.
    std::shared_ptr<tCurlShare> share;
    tCurlHandle curl;
    if (curl.handle != nullptr) {
      curl_easy_setopt(curl.handle, CURLOPT_ERRORBUFFER, curlMessage);
      curl_easy_setopt(curl.handle, CURLOPT_URL, target.c_str());
      curl_easy_setopt(curl.handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl.handle, CURLOPT_READDATA, file.get());
      curl_easy_setopt(curl.handle, CURLOPT_READFUNCTION, readArchive);
      curl_easy_setopt(curl.handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(curl.handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
      curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
      curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
      transferSettings settings = readTransferSettings(mSettingsFileFullName);
      curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, settings.uploadTimeoutSeconds);
      if (!settings.proxy.empty())
        curl_easy_setopt(curl.handle, CURLOPT_PROXY, settings.proxy.c_str());
      setCommonTransferOptions(curl.handle);
      // The posts' CA store, checked (and read, when the bundle changed) on this
      // thread. A plain-http upload (which follows no redirection) takes no
      // certificates, so it never waits for the bundle's first read.
      std::shared_ptr<const loadedTrust> trust;
      if (isHttpsUrl(target)) {
        trust = mPostEngine.caStore().acquire(settings.caBundle);
        useTrust(curl.handle, trust.get());
        share = mPostEngine.shares().shareFor(trust);
      } else {
        share = mPostEngine.shares().current();
      }
      mTransferAbort.attach(curl.handle);
      // Resolved names, TLS sessions and connections shared with the SSO
      // posts that trust the same store.
      if (share->handle() != nullptr) curl_easy_setopt(curl.handle, CURLOPT_SHARE, share->handle());
      CURLcode res = curl_easy_perform(curl.handle);
      long status = 0;
      curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t sent = 0;
      curl_easy_getinfo(curl.handle, CURLINFO_SIZE_UPLOAD_T, &sent);
      std::string shownUrl = loggedUrl(target);
      if (res != CURLE_OK) {
        // The designed line, then whom it concerned and libcurl's own account
        // (its message names the host, port and cause; the code alone does not).
        std::string message = curlMessage[0] != '\0' ? curlMessage : curl_easy_strerror(res);
        SSO_ERROR(mLogger, "release curl failed,res=%d, url=%s, curl message = [%s]",
                  static_cast<int>(res), shownUrl.c_str(), outsideText(message).c_str());
        mUploadFailure = "curl " + std::to_string(static_cast<int>(res)) + ": " + message;
      } else if (status < 200 || status > 299) {
        // Only a 2xx answer means the server took the archive.
        SSO_ERROR(mLogger, "upload refused, HTTP status=%ld, url=%s", status, shownUrl.c_str());
        mUploadFailure = "HTTP " + std::to_string(status);
      } else if (sent < static_cast<curl_off_t>(size)) {
        // A receiver that says yes before taking the whole archive did not get the logs.
        SSO_ERROR(mLogger,
                  "upload answered before the whole archive was sent (%lld of %lld bytes), HTTP "
                  "status=%ld, url=%s",
                  static_cast<long long>(sent), size, status, shownUrl.c_str());
        mUploadFailure = "HTTP " + std::to_string(status) + " before the whole archive was sent";
      } else {
        uploaded = true;
        mUploadFailure.clear();
      }
      if (!uploaded) mUploadFailure += ", url=" + redactedUrl(target);
    }
  }
  return uploaded;
}

}  // namespace ssoCustomization
}  // namespace vorn
