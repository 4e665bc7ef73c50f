// The certificates an HTTPS transfer trusts, in the form the TLS library under
// libcurl takes them. With OpenSSL a bundle is read once into one certificate
// store, which every TLS context then shares through libcurl's SSL-context
// callback. Schannel (Windows) takes no store from us: there the bundle is
// checked the same way and its path is handed to libcurl, which reads it at
// each handshake.
#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

namespace vorn {
namespace ssoCustomization {

struct loadedTrust;

// Reads the bundle at path (empty: the system's store) through the safe open
// (no link followed, no FIFO or device, at most kMaxCaBundleBytes). Null with
// the reason when it cannot be used.
std::shared_ptr<const loadedTrust> loadTrust(const std::string& path, std::string& reason);

// Where the system's store is read from when no bundle is configured (the
// CA bundle libcurl was built with), as a line names it; "the Windows
// certificate store" there.
std::string systemTrustStore();

// Makes the handle's TLS connections trust what was loaded; with null, its TLS
// connections fail (CURLE_SSL_CACERT_BADFILE) and its plain-http ones go on.
// The handle must not outlive trust.
void useTrust(CURL* handle, const loadedTrust* trust);

// A CA bundle larger than this is refused.
constexpr long long kMaxCaBundleBytes = 16ll * 1024 * 1024;

}  // namespace ssoCustomization
}  // namespace vorn
