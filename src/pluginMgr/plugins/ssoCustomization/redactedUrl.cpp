#include "redactedUrl.h"

#include <curl/curl.h>

#include "logText.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The password as libcurl's URL parser reads it (and would send it), empty
// when it reads none: a URL without a scheme ("user:pw@host/x") or with other
// than two slashes ("http:/user:pw@host") has one too.
std::string passwordCurlReads(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::string();
  std::string password;
  char* text = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_PASSWORD, &text, 0) == CURLUE_OK && text != nullptr) {
    password = text;
  }
  curl_free(text);
  curl_url_cleanup(handle);
  return password;
}

}  // namespace

std::string redactedUrl(const std::string& url) {
  // No user information without an '@': nothing to hide, and no parse (a
  // line for every post names its URL).
  if (url.find('@') == std::string::npos) return url;
  std::string password = passwordCurlReads(url);
  if (!password.empty()) {
    size_t at = url.find(":" + password + "@");
    if (at != std::string::npos) {
      return url.substr(0, at + 1) + "***" + url.substr(at + 1 + password.size());
    }
  }
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t authority = scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end);
  if (at == std::string::npos || at < authority) return url;
  size_t colon = url.find(':', authority);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string loggedUrl(const std::string& url) { return outsideText(redactedUrl(url)); }

}  // namespace ssoCustomization
}  // namespace vorn
