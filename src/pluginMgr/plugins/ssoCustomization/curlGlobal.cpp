/*
 * Counts the live tCurlGlobal objects under one mutex and ties libcurl's global state to that
 * count; a separate function gives easy handles their shared options.
 */
#include "curlGlobal.h"

#include <mutex>

namespace vorn {
namespace ssoCustomization {

namespace {

std::mutex gCurlGlobalLock;
int gCurlGlobalHolders = 0;

// Returning the full size * count tells libcurl the data was consumed; a smaller number would end
// the transfer with a write error.
size_t discardBody(char* /*data*/, size_t size, size_t count, void* /*user*/) {
  return size * count;
}

}  // namespace

tCurlGlobal::tCurlGlobal() {
  std::lock_guard<std::mutex> guard(gCurlGlobalLock);
  if (gCurlGlobalHolders++ == 0) curl_global_init(CURL_GLOBAL_ALL);
}

tCurlGlobal::~tCurlGlobal() {
  std::lock_guard<std::mutex> guard(gCurlGlobalLock);
  if (--gCurlGlobalHolders == 0) curl_global_cleanup();
}

void setCommonTransferOptions(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

}  // namespace ssoCustomization
}  // namespace vorn
