// Where a Windows installation keeps the host's credentials: a folder of its
// own under the common application-data folder (C:\ProgramData), beside the
// plug-in's data root, as /etc/sso-customization sits beside /var/lib on Linux.
#pragma once

#include <string>

namespace vorn {
namespace host {

// The service's name, under which the installer registers plugin-host.
constexpr const char* kServiceName = "sso-customization";

// The folder of host.json and admin.json, ending in a separator; empty when
// the common application-data folder is unknown.
std::string installationFolder();

// The host settings the installer provisions (plugin-host --settings).
std::string installedHostSettings();

// The administrator's credentials the installer provisions for ssoctl.
std::string installedAdminCredentials();

}  // namespace host
}  // namespace vorn
