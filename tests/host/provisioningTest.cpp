// plugin-host --provision's work on real files in a fresh data root: what a
// first installation makes, what a repair or an upgrade keeps, and how each
// file that disagrees with host.json is mended.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <sstream>

#include "deploymentCheck.h"
#include "fileSystem.h"
#include "guidForm.h"
#include "hostSettings.h"
#include "installationPaths.h"
#include "provisioning.h"
#include "tempDataRoot.h"

using namespace vorn;
using namespace vorn::host;
using vorn::testSupport::makeDirs;
using vorn::testSupport::readFile;
using vorn::testSupport::tempDataRoot;
using vorn::testSupport::writeFile;

namespace {

class provisioningTest : public ::testing::Test {
 public:
  tempDataRoot root;
  provisionPaths paths{installationFolder(), getAppDataDir()};
  std::string hostSettings = installedHostSettings();
  std::string adminFile = installedAdminCredentials();
  std::string pluginSettings = root.configDir() + "settings.json";
  std::ostringstream lines;

  bool provision() { return provisionInstallation(paths, lines); }

  nlohmann::json json(const std::string& path) { return nlohmann::json::parse(readFile(path)); }

  // The host's entry for appName.
  nlohmann::json entry(const char* appName) {
    nlohmann::json document = json(hostSettings);
    for (const auto& app : document["applications"]) {
      if (app["appName"] == appName) return app;
    }
    return nullptr;
  }

  // admin.json and settings.json agree with host.json.
  void expectConsistent() {
    nlohmann::json admin = entry("admin");
    nlohmann::json plugin = entry(kPluginApplication);
    ASSERT_TRUE(admin.is_object());
    ASSERT_TRUE(plugin.is_object());
    // admin.json holds the credentials; what they may do is host.json's.
    nlohmann::json credentials = admin;
    credentials.erase("rights");
    EXPECT_EQ(json(adminFile), credentials);
    nlohmann::json settings = json(pluginSettings);
    EXPECT_EQ(settings["loginAppID"], plugin["appID"]);
    EXPECT_EQ(settings["loginToken"], plugin["token"]);
    std::vector<applicationCredentials> applications;
    std::string reason;
    EXPECT_TRUE(readHostSettings(hostSettings, applications, reason)) << reason;
  }
};

int modeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

}  // namespace

TEST_F(provisioningTest, firstRunMakesOwnerOnlyFoldersAndMatchingCredentialsWithRetriesOn) {
  ASSERT_TRUE(provision()) << lines.str();
  expectConsistent();
  for (const char* appName : {"admin", kPluginApplication}) {
    EXPECT_TRUE(isGuidForm(entry(appName)["appID"].get<std::string>()));
    EXPECT_TRUE(isGuidForm(entry(appName)["token"].get<std::string>()));
  }
  EXPECT_NE(entry("admin")["token"], entry(kPluginApplication)["token"]);
  EXPECT_EQ(entry("admin")["rights"], nlohmann::json({"configureEndpoints", "orderUploads",
                                                      "readStatus", "reportDeviceEvents"}));
  EXPECT_EQ(entry(kPluginApplication)["rights"], nlohmann::json::array()) << "it only logs in";
  EXPECT_EQ(json(pluginSettings)["logoutRetryMinutes"], 60);
  for (const std::string& folder :
       {paths.installationFolder, paths.dataRoot, root.configDir(), root.logDir()}) {
    EXPECT_EQ(modeOf(folder), 0700) << folder;
  }
  for (const std::string& file : {hostSettings, adminFile, pluginSettings}) {
    EXPECT_EQ(modeOf(file), 0600) << file;
  }
}

TEST_F(provisioningTest, aRepairOrUpgradeKeepsEveryFileAsItIs) {
  ASSERT_TRUE(provision());
  // An administrator's own settings stay too.
  nlohmann::json settings = json(pluginSettings);
  settings["logoutRetryMinutes"] = "5";
  writeFile(pluginSettings, settings.dump());
  std::string before[] = {readFile(hostSettings), readFile(adminFile), readFile(pluginSettings)};
  chmod(paths.dataRoot.c_str(), 0755);  // loosened by hand: set right again
  ASSERT_TRUE(provision()) << lines.str();
  EXPECT_EQ(readFile(hostSettings), before[0]);
  EXPECT_EQ(readFile(adminFile), before[1]);
  EXPECT_EQ(readFile(pluginSettings), before[2]);
  EXPECT_EQ(modeOf(paths.dataRoot), 0700);
}

// Each way a file can come to disagree with host.json, and what is mended.
TEST_F(provisioningTest, aFileThatDisagreesWithHostSettingsIsMendedFromIt) {
  struct mismatch {
    const char* name;
    std::function<void(provisioningTest&)> damage;
    std::function<void(provisioningTest&)> thenAlso;
  };
  const mismatch cases[] = {
      {"admin.json missing", [](provisioningTest& t) { remove(t.adminFile.c_str()); }, nullptr},
      {"admin.json with another token",
       [](provisioningTest& t) {
         writeFile(t.adminFile, R"({"appName": "admin", "appID": "x", "token": "y"})");
       },
       nullptr},
      {"settings.json missing", [](provisioningTest& t) { remove(t.pluginSettings.c_str()); },
       [](provisioningTest& t) { EXPECT_EQ(t.json(t.pluginSettings)["logoutRetryMinutes"], 60); }},
      {"settings.json with another login; its other settings stay",
       [](provisioningTest& t) {
         writeFile(t.pluginSettings, R"({"loginAppID": "a", "loginToken": "b",
                                         "logoutRetryMinutes": "5", "ownKey": 1})");
       },
       [](provisioningTest& t) {
         EXPECT_EQ(t.json(t.pluginSettings)["logoutRetryMinutes"], "5");
         EXPECT_EQ(t.json(t.pluginSettings)["ownKey"], 1);
       }},
      {"settings.json not JSON", [](provisioningTest& t) { writeFile(t.pluginSettings, "{oops"); },
       nullptr},
      {"host.json without the plug-in's application; the others stay",
       [](provisioningTest& t) {
         nlohmann::json hostDocument = t.json(t.hostSettings);
         hostDocument["applications"] = {t.entry("admin"),
                                         {{"appName", "other"}, {"appID", "o"}, {"token", "t"}}};
         writeFile(t.hostSettings, hostDocument.dump());
       },
       [](provisioningTest& t) { EXPECT_EQ(t.entry("other")["token"], "t"); }},
  };
  for (const mismatch& one : cases) {
    SCOPED_TRACE(one.name);
    ASSERT_TRUE(provision());
    one.damage(*this);
    lines.str("");
    ASSERT_TRUE(provision()) << lines.str();
    expectConsistent();
    if (one.thenAlso) one.thenAlso(*this);
  }
}

TEST_F(provisioningTest, aHostSettingsFileThatCannotBeReadFailsAndIsNeverOverwritten) {
  for (const char* text : {"{not json", R"({"applications": 3})",
                           R"({"applications": [{"appName": "admin", "appID": ""}]})"}) {
    SCOPED_TRACE(text);
    makeDirs(paths.installationFolder);
    writeFile(hostSettings, text);
    lines.str("");
    EXPECT_FALSE(provision());
    EXPECT_NE(lines.str().find("error: "), std::string::npos) << lines.str();
    EXPECT_EQ(readFile(hostSettings), text);
  }
}

TEST(provisioningGuid, freshIdentifiersAreRandomGuidsOfVersionFour) {
  std::string first = newRandomGuid();
  EXPECT_TRUE(isGuidForm(first)) << first;
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos) << first;
  EXPECT_NE(newRandomGuid(), first);
}
