// plugin-host --provision: what the Windows installer runs once the files are
// in place, on every installation, repair and upgrade (as the Debian
// package's postinst does on Linux). It makes the data folders owner-only and
// the credentials once: the host's applications (host.json), the
// administrator's credentials for ssoctl (admin.json) and the plug-in's side
// of its login (settings.json, with retries on). Files that exist are kept;
// where they disagree with host.json, the one at fault is mended from it.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace vorn {
namespace host {

struct provisionPaths {
  std::string installationFolder;  // host.json and admin.json, ending in a separator
  std::string dataRoot;            // the plug-in's data root, ending in a separator
};

// A fresh identifier or token in GUID form.
using guidSource = std::function<std::string()>;

// 122 random bits from the system's secure source, in GUID form (version 4).
std::string newRandomGuid();

// Makes or mends the installation; one line per step to out. False, with the
// reason written, when it is not usable (a folder or file that cannot be
// made, a host.json that cannot be read: never overwritten).
bool provisionInstallation(const provisionPaths& paths, std::ostream& out,
                           const guidSource& newGuid = newRandomGuid);

// plugin-host --provision: the installation under the common application-data
// folder, then (Windows) the service's recovery actions; lines to stdout.
bool provisionThisMachine();

}  // namespace host
}  // namespace vorn
