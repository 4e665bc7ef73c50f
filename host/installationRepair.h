// plugin-host --repair: what the package runs on every configure (install,
// reinstall, upgrade, dpkg-reconfigure), as openssh-server makes its missing
// host keys. The host's applications (host.json) are the one source of truth
// for the credentials: what is missing is made (the plug-in's application and
// the administrator's, each with a fresh appID and token in GUID form, and
// admin.json from the administrator's application), and the plug-in's
// settings.json is brought back in line with the host's plug-in application,
// its other settings kept. Nothing that is in place is changed. Each change is
// one line on stdout; files are written durably and owner-only.
#pragma once

#include <string>

namespace vorn {
namespace host {

struct installationFiles {
  std::string hostSettings;      // host.json
  std::string adminCredentials;  // admin.json, beside it
  std::string pluginSettings;    // settings.json in the data root
};

// The settings a settings.json made here starts with besides the login:
// retries on for an hour (a JSON number: the plug-in reads its numeric
// settings as numbers, and a text there would be refused with a line and 0 used).
constexpr int kProvisionedRetryMinutes = 60;

// True once everything is in place; false, with an "error: " line, when a
// file cannot be used or written (host.json that is not the host's is never
// replaced: an administrator's edit is theirs to mend).
bool repairInstallation(const installationFiles& files);

// A fresh identifier in GUID form (version 4, lower case), from the system's random source.
std::string freshGuid();

}  // namespace host
}  // namespace vorn
