// plugin-host --check: what an administrator runs before starting the
// service (as nginx -t or sshd -t). Each finding is one line on stdout,
// "ok: ...", "warning: ..." or "error: ..."; the check passes without errors.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/serviceReader.h"

namespace vorn {
namespace host {

// The host application the plug-in logs in as.
constexpr const char* kPluginApplication = "ZUVOvuzad-IVAVOV";

struct deploymentPaths {
  std::string hostSettings;  // --settings; empty when not given
  std::string pluginLibrary;
  std::string dataRoot;  // the application-data folder, ending in a separator
  std::vector<std::string> deviceSources{"pcsc", "rpc"};
  std::map<std::string, std::string> proxies;  // the proxy variables the service gets, set ones
  std::string optionsFile;  // the installed service's options file, when it is what is checked
  bool reloadOnly = false;  // only the files a reload reads
  serviceReader reader;     // who the service reads its files as (readerOwning the data root)
};

// The command that repairs the installed credentials.
constexpr const char* kRepairCommand = "dpkg-reconfigure sso-customization";

// True when nothing was found that keeps key removals from being delivered.
bool checkDeployment(const deploymentPaths& paths);

// The number of endpoints in SSOconf.ini below dataRoot (0 when there is none or it is unusable).
int configuredEndpoints(const std::string& dataRoot);
// The path of that SSOconf.ini.
std::string configuredEndpointsFile(const std::string& dataRoot);

}  // namespace host
}  // namespace vorn
