/*
 * Screens two values before they are used: a URL, which libcurl's own parser must accept, and an
 * application name, which is checked byte by byte. Neither check keeps state between calls.
 */
#include "httpUrlCheck.h"

#include <curl/curl.h>

#include <memory>

namespace vorn {
namespace ssoCustomization {

namespace {

// Ties the parser handle to its scope, so each early return of urlRefusal frees it.
struct urlHandleRelease {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A part of the parsed URL, empty when it has none.
std::string urlPart(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return std::string();
  // The text belongs to libcurl, so it is copied before curl_free releases it.
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::string urlRefusal(const std::string& url) {
  std::unique_ptr<CURLU, urlHandleRelease> handle(curl_url());
  if (handle == nullptr) return "the URL could not be parsed (out of memory)";
  // Any scheme is parsed, so that the one named is ours to refuse.
  CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                                  CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (parsed == CURLUE_NO_HOST) return "the URL has no host";
  if (parsed != CURLUE_OK) return std::string("not a URL: ") + curl_url_strerror(parsed);
  std::string scheme = urlPart(handle.get(), CURLUPART_SCHEME);
  // A guessed scheme is tested too: "ftp.example.com" is guessed as ftp from its host name and
  // refused.
  if (scheme != "http" && scheme != "https") {
    return "the scheme " + scheme + " is not http or https";
  }
  if (urlPart(handle.get(), CURLUPART_HOST).empty()) return "the URL has no host";
  return std::string();
}

bool storableAppName(const std::string& appName) {
  if (appName.empty()) return false;
  // Read as unsigned, the bytes of UTF-8 names from 0x80 up pass; as negative chars they would
  // fall below 0x20.
  for (unsigned char byte : appName) {
    if (byte < 0x20 || byte == 0x7f || byte == '.') return false;
  }
  return true;
}

}  // namespace ssoCustomization
}  // namespace vorn
