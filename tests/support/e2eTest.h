// The base of the end-to-end fixtures: a fresh data root for each test and
// the ways the tests start plugin-host, run ssoctl and read the host's log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2eSupport.h"
#include "eventually.h"

namespace vorn {
namespace testSupport {

class e2eTest : public ::testing::Test {
 protected:
  // prepareHost's arguments (administrator, consoles, the plug-in's application) and extra.
  std::vector<std::string> hostArguments(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = prepareHost(root);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  std::unique_ptr<hostProcess> startHost(const std::vector<std::string>& extra = {},
                                         processLimits limits = {}) {
    return std::make_unique<hostProcess>(root.path(), hostArguments(extra), limits);
  }
  // The plug-in's settings.json: its login credentials and the further members given
  // (", \"name\": value" each).
  void writePluginSettings(const std::string& more = "") {
    writeFile(root.configDir() + "settings.json", std::string("{\"loginAppID\": \"") +
                                                      kPluginAppID + "\", \"loginToken\": \"" +
                                                      kPluginToken + "\"" + more + "}");
  }
  commandResult ssoctl(int port, const std::vector<std::string>& command) {
    return ssoctlAsAdmin(port, command);
  }
  std::string hostLog() { return hostLogOfAllDays(root); }
  bool waitForHostLog(const std::string& text, std::chrono::milliseconds limit) {
    return testSupport::waitForHostLog(root, text, limit);
  }

  tempDataRoot root;
};

}  // namespace testSupport
}  // namespace vorn
