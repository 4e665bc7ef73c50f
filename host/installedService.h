// Where the Debian package puts the service's files, and what its options
// file (the unit's EnvironmentFile) tells plugin-host: read by
// plugin-host --check without arguments, to check what the service would run,
// and by ssoctl, to find the host when --listen was changed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorn {
namespace host {

constexpr const char* kInstalledOptionsFile = "/etc/sso-customization/plugin-host.conf";
constexpr const char* kInstalledHostSettings = "/etc/sso-customization/host.json";
constexpr const char* kInstalledAdminCredentials = "/etc/sso-customization/admin.json";
constexpr const char* kInstalledPlugin = "/usr/lib/sso-customization/duzAviDavazi.so";
// The variable of the options file that holds plugin-host's options.
constexpr const char* kOptionsVariable = "PLUGIN_HOST_OPTIONS";
// The proxy variables libcurl reads, as the service gets them.
extern const std::vector<std::string> kProxyVariables;

struct serviceOptions {
  bool read = false;  // false: no such file, or it could not be read (why)
  std::string why;
  std::map<std::string, std::string> variables;  // NAME=value assignments, quotes removed
  std::vector<std::string> arguments;            // PLUGIN_HOST_OPTIONS split at white space
  // The value of an option among the arguments ("--listen X" or "--listen=X"); empty when absent.
  std::string option(const std::string& name) const;
};

// Reads an options file as systemd reads an EnvironmentFile: NAME=value lines,
// values optionally in double or single quotes, "#" and ";" starting comments.
serviceOptions readServiceOptions(const std::string& path = kInstalledOptionsFile);

// A proxy URL as it may be shown: a password in it written "***".
std::string maskedProxy(const std::string& url);

}  // namespace host
}  // namespace vorn
