// Schannel takes no certificate store through libcurl: a configured bundle is
// checked here (a regular file, not a link, within the size limit) off the
// engine's thread, and libcurl reads it at each handshake. Without one the
// Windows certificate store applies.
#include "platform/tlsTrust.h"
#include "platform/safeOpen.h"

namespace vorn {
namespace ssoCustomization {

struct loadedTrust {
  std::string path;  // empty: Windows' own store
};

std::shared_ptr<const loadedTrust> loadTrust(const std::string& path, std::string& reason) {
  auto trust = std::make_shared<loadedTrust>();
  if (path.empty()) return trust;
  openedFile opened = openRegularFileForReading(path, kMaxCaBundleBytes);
  if (opened.file == nullptr) {
    reason = opened.reason;
    return nullptr;
  }
  opened.file.reset();
  trust->path = path;
  return trust;
}

std::string systemTrustStore() { return "the Windows certificate store"; }

void useTrust(CURL* handle, const loadedTrust* trust) {
  if (trust == nullptr) {
    // No bundle to trust: a path that names no file fails every handshake.
    curl_easy_setopt(handle, CURLOPT_CAINFO, "<unusable CA bundle>");
    return;
  }
  if (!trust->path.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, trust->path.c_str());
}

}  // namespace ssoCustomization
}  // namespace vorn
