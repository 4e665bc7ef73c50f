// What makes and mends an installation's credentials, for both installers:
// plugin-host --repair, which the Debian package runs on every configure
// (install, reinstall, upgrade, dpkg-reconfigure), and plugin-host
// --provision, which the Windows installer runs on every installation, repair
// and upgrade. The host's applications (host.json) are the one source of
// truth: what is missing is made (the plug-in's application and the
// administrator's, each with a fresh appID and token in GUID form, admin.json
// from the administrator's application, the plug-in's settings.json with
// retries on), and where admin.json or settings.json's login disagree with
// host.json they are mended from it, every other setting kept. A host.json
// that cannot be read is never replaced: an administrator's edit is theirs to
// mend. Each change is one line; files are written durably and owner-only.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace vorn {
namespace host {

struct installationLayout {
  std::string hostSettings;      // host.json
  std::string adminCredentials;  // admin.json
  std::string dataRoot;          // the plug-in's data root, ending in a separator
  // The Windows installer's step: the folders of host.json and of the data
  // root (with config and log) made open to their owner only, and set so again
  // when found open. Without it missing folders are made and nothing more: the
  // Debian package sets their owner and mode (the service reads through its group).
  bool ownerOnlyFolders = false;
  // A line for each file found in place too (the installer's log says what it kept).
  bool tellKept = false;
};

// The settings a settings.json made here starts with besides the login:
// retries on for an hour (a JSON number: the plug-in reads its numeric
// settings as numbers, and a text there would be refused with a line and 0 used).
constexpr int kProvisionedRetryMinutes = 60;

// A fresh identifier or token in GUID form.
using guidSource = std::function<std::string()>;

// 122 random bits from the system's secure source, in GUID form (version 4, lower case).
std::string newRandomGuid();

// The plug-in's settings.json in the data root.
std::string pluginSettingsPath(const std::string& dataRoot);

// Makes or mends the installation; one line per change to out. True once
// everything is in place; false, with an "error: " line, when a folder or a
// file cannot be made or written, or host.json cannot be read (never overwritten).
bool provisionInstallation(const installationLayout& layout, std::ostream& out,
                           const guidSource& newGuid = newRandomGuid);

// The plug-in's settings.json names folder as its drop-in folder of managed
// endpoints (managedEndpointsDir), every other setting kept; one line to out
// when it was changed. False, with the reason, when the file cannot be read
// or written (it is then left as it was).
bool setManagedEndpointsFolder(const std::string& dataRoot, const std::string& folder,
                               std::ostream& out);

// plugin-host --provision: the installation under the common application-data
// folder with owner-only folders, then (Windows) the service's recovery
// actions; what was done goes to the host's log.
bool provisionThisMachine();

}  // namespace host
}  // namespace vorn
