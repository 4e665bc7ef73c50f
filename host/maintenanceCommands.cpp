#include "maintenanceCommands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "deploymentCheck.h"
#include "fileSystem.h"
#include "installedService.h"
#include "provisioning.h"

namespace vorn {
namespace host {

// plugin-host --check: what it is told, or without --settings and --plugin
// what the installed service runs (its options file), proxies included.
bool runCheck(const hostOptions& options) {
  deploymentPaths paths;
  paths.hostSettings = options.settingsPath;
  paths.pluginLibrary = options.pluginPath;
  paths.dataRoot = getAppDataDir();
  paths.deviceSources = options.deviceSources;
  paths.reloadOnly = options.checkReload;
  if (paths.dataRoot.empty()) {
    printf(
        "error: the application-data folder cannot be had (ProgramData): the host does not "
        "start\n1 error(s)\n");
    return false;
  }
  paths.reader = readerOwning(paths.dataRoot);
  std::map<std::string, std::string> environment;
  for (const std::string& name : kProxyVariables) {
    const char* value = getenv(name.c_str());
    if (value != nullptr && value[0] != '\0') environment[name] = value;
  }
  if (options.settingsPath.empty() && !options.pluginGiven) {
    serviceOptions installed = readServiceOptions();
    if (installed.read) {
      paths.optionsFile = kInstalledOptionsFile;
      paths.hostSettings = kInstalledHostSettings;
      paths.pluginLibrary = kInstalledPlugin;
      // The unit runs --devices pcsc; the options file may add sources.
      paths.deviceSources = {"pcsc"};
      std::stringstream names(installed.option("--devices"));
      for (std::string name; std::getline(names, name, ',');) paths.deviceSources.push_back(name);
      // The service gets its environment from the options file only.
      environment.clear();
      for (const std::string& name : kProxyVariables) {
        auto value = installed.variables.find(name);
        if (value != installed.variables.end() && !value->second.empty())
          environment[name] = value->second;
      }
    } else if (installed.why.find("ermission denied") != std::string::npos) {
      printf(
          "error: %s: %s (a permission problem: run the check as root or as the service's "
          "user)\n",
          kInstalledOptionsFile, installed.why.c_str());
      return false;
    }
  }
  paths.proxies = environment;
  return checkDeployment(paths);
}

// plugin-host --repair: the Debian package's installation (its postinst sets
// the folders' owner and mode); host.json as --settings gives, admin.json beside it.
bool runRepair(hostOptions& options) {
  if (options.settingsPath.empty()) options.settingsPath = kInstalledHostSettings;
  std::string folder = options.settingsPath.substr(0, options.settingsPath.find_last_of("/\\") + 1);
  return provisionInstallation({options.settingsPath, folder + "admin.json", getAppDataDir()},
                               std::cout);
}

}  // namespace host
}  // namespace vorn
