#pragma once

#include <string>

#include <curl/curl.h>

namespace vorn {
namespace ssoCustomization {

// Holds libcurl's global set-up for as long as any plug-in object of the
// process lives: the first holder initialises the library, the last one
// releases it, so the set-up never overlaps a transfer on a worker thread.
class tCurlGlobal {
 public:
  tCurlGlobal();
  ~tCurlGlobal();
  tCurlGlobal(const tCurlGlobal&) = delete;
  tCurlGlobal& operator=(const tCurlGlobal&) = delete;
};

// Options every transfer of the plug-in shares: http and https only (also for
// redirections), the answer's body discarded, no signals, certificate and host
// name verification on. What is trusted comes from the CA store (useTrust).
void setCommonTransferOptions(CURL* handle);

// Releases an easy handle on leaving scope.
struct tCurlHandle {
  CURL* handle = curl_easy_init();
  ~tCurlHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

}  // namespace ssoCustomization
}  // namespace vorn
