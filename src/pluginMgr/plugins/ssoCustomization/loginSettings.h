#pragma once

#include <string>
#include <vector>

namespace vorn {
namespace ssoCustomization {

// The deployment's settings, from "settings.json" beside "SSOconf.ini".
struct loginSettings {
  std::string loginAppID;  // 36-character GUID form, lowercase hexadecimal
  std::string loginToken;  // the same form; never logged
};

// Reads the settings file. False with a reason (which never holds the token)
// when the file is missing or malformed, or an identifier is not in GUID form.
bool readLoginSettings(const std::string& path, loginSettings& out, std::string& reason);

// The setting that keeps failed logouts for retry, where the design drops them.
constexpr const char* kLogoutRetrySetting = "logoutRetryMinutes";

// Settings of the HTTP transfers, from the same file; defaults when the file
// or a member is missing or unusable.
struct transferSettings {
  std::string caBundle;              // empty: the system's default trust store
  long postTimeoutSeconds = 30;      // overall limit of one SSO post attempt (1..3600)
  long uploadTimeoutSeconds = 3600;  // overall limit of one upload attempt (1..86400)
  long logoutRetryMinutes = 0;       // how long failed logouts are retried (0..1440; 0: dropped)
  std::string managedEndpointsDir;   // the drop-in folder of managed endpoints; empty: none
  // The proxy of posts and uploads (libcurl's form, "http://host:port"); empty:
  // the environment's (https_proxy, no_proxy, ...).
  std::string proxy;
  // Each member given with a wrong type or out of its range: its name, the
  // value given and the value used instead.
  std::vector<std::string> problems;
  // Whether settings.json was there and read as a JSON object: when not, what
  // it would say (managedEndpointsDir among it) is not known.
  bool fileRead = false;
};
// Group Policy's logoutRetryMinutes and proxy, where set, win over the file's.
transferSettings readTransferSettings(const std::string& path);

}  // namespace ssoCustomization
}  // namespace vorn
