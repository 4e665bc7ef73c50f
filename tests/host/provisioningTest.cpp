// What plugin-host --repair (the Debian package's) and --provision (the
// Windows installer's) do on real files in a fresh data root: what a first
// installation makes, what a repair or an upgrade keeps, how each file that
// disagrees with host.json is mended, and the host.json that is never
// replaced. Every case runs for both commands: they share one core and differ
// only in the installer's owner-only folders and the lines for what it kept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <functional>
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

// One run's parameters: the name ends up in the test's name, and the two flags are passed on to
// provisionInstallation. Tests that expect different results for the two commands ask the flags,
// not the name.
struct command {
  const char* name;
  bool ownerOnlyFolders;
  bool tellKept;
};

// Holds one fresh installation per test and the paths of its files. root is declared first because
// members are initialised in that order and pluginSettings is built from it.
class provisioningTest : public ::testing::TestWithParam<command> {
 public:
  tempDataRoot root;
  std::string hostSettings = installedHostSettings();
  std::string adminFile = installedAdminCredentials();
  std::string dataRoot = getAppDataDir();
  std::string pluginSettings = root.configDir() + "settings.json";
  // Collects what the runs print. Nothing empties it between runs, so a test that looks at the
  // second run alone calls lines.str("") before it.
  std::ostringstream lines;

  // Runs the command under test once; calling it again on the same files is what a repair or an
  // upgrade does.
  bool provision() {
    return provisionInstallation(
        {hostSettings, adminFile, dataRoot, GetParam().ownerOnlyFolders, GetParam().tellKept},
        lines);
  }

  // Throws when the file is missing or not JSON, which ends the test as failed.
  nlohmann::json json(const std::string& path) { return nlohmann::json::parse(readFile(path)); }

  // The host's entry for appName.
  nlohmann::json entry(const char* appName) {
    // The document is kept in a variable while the loop runs: a reference into a temporary would
    // dangle.
    nlohmann::json document = json(hostSettings);
    for (const auto& app : document["applications"]) {
      if (app["appName"] == appName) return app;
    }
    // Becomes a JSON null, which the is_object checks in expectConsistent turn into a failure.
    return nullptr;
  }

  // admin.json and settings.json agree with host.json, which the host reads.
  void expectConsistent() {
    // An ASSERT that fails here leaves only this method; the test that called it goes on, already
    // marked as failed.
    nlohmann::json admin = entry("admin");
    nlohmann::json plugin = entry(kPluginApplication);
    ASSERT_TRUE(admin.is_object());
    ASSERT_TRUE(plugin.is_object());
    // admin.json holds the credentials; what they may do is host.json's.
    nlohmann::json credentials = admin;
    // Without its rights the entry has to equal admin.json as a whole, so an extra or missing
    // member there fails too. JSON objects compare without regard to the order of their members.
    credentials.erase("rights");
    EXPECT_EQ(json(adminFile), credentials);
    nlohmann::json settings = json(pluginSettings);
    EXPECT_EQ(settings["loginAppID"], plugin["appID"]);
    EXPECT_EQ(settings["loginToken"], plugin["token"]);
    EXPECT_TRUE(isGuidForm(plugin["appID"].get<std::string>()));
    EXPECT_TRUE(isGuidForm(plugin["token"].get<std::string>()));
    // Parsing alone would pass a file the host refuses, so its own reader has the last word on
    // host.json.
    std::vector<applicationCredentials> applications;
    outcome read = readHostSettings(hostSettings, applications);
    EXPECT_TRUE(read) << read.why();
  }
};

// Returns -1 when the path cannot be read, which equals no mode a test expects. The mask keeps the
// set-id and sticky bits, so these show up as a difference as well.
int modeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

}  // namespace

// Runs each TEST_P below once per command and ends its name in /repair or /provision, which tells
// from a failure which command it was.
INSTANTIATE_TEST_SUITE_P(bothCommands, provisioningTest,
                         ::testing::Values(command{"repair", false, false},
                                           command{"provision", true, true}),
                         [](const ::testing::TestParamInfo<command>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(provisioningTest, firstRunMakesMatchingCredentialsWithRetriesOn) {
  ASSERT_TRUE(provision()) << lines.str();
  expectConsistent();
  // expectConsistent checks the GUID form only for the plug-in, as an administrator's own
  // credentials may look different; on a first run both are generated, so both are checked here.
  for (const char* appName : {"admin", kPluginApplication}) {
    EXPECT_TRUE(isGuidForm(entry(appName)["appID"].get<std::string>()));
    EXPECT_TRUE(isGuidForm(entry(appName)["token"].get<std::string>()));
  }
  // Two applications with one token could pass for each other, so each must get its own.
  EXPECT_NE(entry("admin")["token"], entry(kPluginApplication)["token"]);
  // Arrays compare in order, so this fixes the order of the rights as well as their names.
  EXPECT_EQ(entry("admin")["rights"], nlohmann::json({"configureEndpoints", "orderUploads",
                                                      "readStatus", "reportDeviceEvents"}));
  EXPECT_EQ(entry(kPluginApplication)["rights"], nlohmann::json::array()) << "it only logs in";
  EXPECT_EQ(json(pluginSettings)["logoutRetryMinutes"], 60);
  EXPECT_NE(readFile(pluginSettings).find("\"logoutRetryMinutes\": 60"), std::string::npos)
      << "a JSON number: the plug-in reads no text there";
  for (const std::string& file : {hostSettings, adminFile, pluginSettings}) {
    // The files hold tokens and are for their owner alone under both commands, unlike the folders
    // below.
    EXPECT_EQ(modeOf(file), 0600) << file;
    EXPECT_NE(lines.str().find("made " + file), std::string::npos) << lines.str();
  }
  // The installer's folders are owner-only; the package sets its own owner and mode.
  if (GetParam().ownerOnlyFolders) {
    // Includes the data root and the folders for settings and logs, not just the one that holds
    // host.json.
    for (const std::string& folder :
         {installationFolder(), dataRoot, root.configDir(), root.logDir()}) {
      EXPECT_EQ(modeOf(folder), 0700) << folder;
    }
  }
}

TEST_P(provisioningTest, aRepairOrUpgradeKeepsEveryFileAsItIs) {
  ASSERT_TRUE(provision());
  // An administrator's own settings stay too, and the order of their members.
  writeFile(pluginSettings, R"({"ownKey": 1, "loginToken": ")" +
                                json(pluginSettings)["loginToken"].get<std::string>() +
                                R"(", "logoutRetryMinutes": "5", "loginAppID": ")" +
                                json(pluginSettings)["loginAppID"].get<std::string>() + "\"}");
  // admin.json with its members in another order is still the same credentials.
  writeFile(adminFile, R"({"token": ")" + entry("admin")["token"].get<std::string>() +
                           R"(", "appID": ")" + entry("admin")["appID"].get<std::string>() +
                           R"(", "appName": "admin"})");
  // Taken after the rewriting above and compared as text, so even a file written back with equal
  // content but other spacing or member order would fail.
  std::string before[] = {readFile(hostSettings), readFile(adminFile), readFile(pluginSettings)};
  chmod(dataRoot.c_str(), 0755);  // loosened by hand
  // Drops the "made" lines of the first run; the repair command is expected to print nothing at
  // all afterwards.
  lines.str("");
  ASSERT_TRUE(provision()) << lines.str();
  EXPECT_EQ(readFile(hostSettings), before[0]);
  EXPECT_EQ(readFile(adminFile), before[1]);
  EXPECT_EQ(readFile(pluginSettings), before[2]);
  if (GetParam().ownerOnlyFolders) {
    EXPECT_EQ(modeOf(dataRoot), 0700) << "set right again";
  } else {
    EXPECT_EQ(modeOf(dataRoot), 0755) << "the package's to set";
  }
  if (GetParam().tellKept) {
    for (const std::string& file : {hostSettings, adminFile, pluginSettings})
      EXPECT_NE(lines.str().find("kept " + file), std::string::npos) << lines.str();
  } else {
    EXPECT_EQ(lines.str(), "") << "nothing changed, nothing said";
  }
}

// Each way a file can come to disagree with host.json, and what is mended.
TEST_P(provisioningTest, aFileThatDisagreesWithHostSettingsIsMendedFromIt) {
  using step = std::function<void(provisioningTest&)>;
  // One way to damage an installation. damage changes the files after a good run, thenAlso checks
  // what is particular to the case after the next run; it may be null when expectConsistent is
  // enough.
  struct mismatch {
    const char* name;
    step damage;
    step thenAlso;
  };
  // Shared by the last two cases: damage stores the text here and thenAlso compares with it, so
  // both capture it by reference.
  std::string admin;  // admin.json as the first run made it
  const mismatch cases[] = {
      {"admin.json missing", [](provisioningTest& t) { remove(t.adminFile.c_str()); }, nullptr},
      {"admin.json with another token",
       [](provisioningTest& t) {
         // Well-formed, but not what host.json says. host.json decides, so x and y have to give
         // way to its credentials.
         writeFile(t.adminFile, R"({"appName": "admin", "appID": "x", "token": "y"})");
       },
       [](provisioningTest& t) {
         EXPECT_NE(t.lines.str().find("mended " + t.adminFile), std::string::npos);
       }},
      {"admin.json not JSON", [](provisioningTest& t) { writeFile(t.adminFile, "{oops"); },
       nullptr},
      {"settings.json missing", [](provisioningTest& t) { remove(t.pluginSettings.c_str()); },
       [](provisioningTest& t) { EXPECT_EQ(t.json(t.pluginSettings)["logoutRetryMinutes"], 60); }},
      {"settings.json with another login; its other settings stay",
       [](provisioningTest& t) {
         // Only the two login members may change. The retry value stays the text "5", neither set
         // to the first run's 60 nor turned into a number.
         writeFile(t.pluginSettings, R"({"loginAppID": "a", "loginToken": "b",
                                         "logoutRetryMinutes": "5", "ownKey": 1})");
       },
       [](provisioningTest& t) {
         EXPECT_EQ(t.json(t.pluginSettings)["logoutRetryMinutes"], "5");
         EXPECT_EQ(t.json(t.pluginSettings)["ownKey"], 1);
         EXPECT_NE(t.lines.str().find("in line with the host application ZUVOvuzad-IVAVOV"),
                   std::string::npos)
             << t.lines.str();
       }},
      {"settings.json from another installation without retries: none are added",
       [](provisioningTest& t) {
         // The login is in GUID form but belongs to no application in this host.json, so it is
         // replaced. The 60 minutes are for a settings file made anew; one that exists without
         // them stays without them.
         writeFile(t.pluginSettings, R"({"loginAppID": "6f1c2a3e-8b4d-4e5f-9a0b-1c2d3e4f5a6b",
           "loginToken": "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9", "postTimeoutSeconds": "12"})");
       },
       [](provisioningTest& t) {
         EXPECT_EQ(t.json(t.pluginSettings)["postTimeoutSeconds"], "12");
         EXPECT_FALSE(t.json(t.pluginSettings).contains("logoutRetryMinutes"));
       }},
      {"settings.json not JSON: kept aside",
       [](provisioningTest& t) { writeFile(t.pluginSettings, "{oops"); },
       [](provisioningTest& t) {
         // The name of the copy ends in a part the test cannot know, so it is taken from the
         // printed line: the search finds "kept aside as ", the position moves past those 14
         // characters to the path, and the path runs up to the end of the line. The copy must hold
         // the damaged text unchanged.
         std::string out = t.lines.str();
         std::string marker = "kept aside as " + t.pluginSettings + ".damaged-";
         size_t at = out.find(marker);
         ASSERT_NE(at, std::string::npos) << out;
         at += std::string("kept aside as ").size();
         EXPECT_EQ(readFile(out.substr(at, out.find('\n', at) - at)), "{oops");
         EXPECT_EQ(t.json(t.pluginSettings)["logoutRetryMinutes"], 60);
       }},
      {"host.json without the plug-in's application; the others stay",
       [](provisioningTest& t) {
         nlohmann::json hostDocument = t.json(t.hostSettings);
         // Leaves the admin and an unrelated application. The run must add the plug-in's entry
         // without dropping the unrelated one, even though its credentials are not GUIDs.
         hostDocument["applications"] = {t.entry("admin"),
                                         {{"appName", "other"}, {"appID", "o"}, {"token", "t"}}};
         writeFile(t.hostSettings, hostDocument.dump());
       },
       [](provisioningTest& t) { EXPECT_EQ(t.entry("other")["token"], "t"); }},
      {"the plug-in's credentials in host.json not in GUID form: new ones",
       [](provisioningTest& t) {
         nlohmann::json hostDocument = t.json(t.hostSettings);
         // An empty appID and the token "t" are both unusable for the plug-in. expectConsistent
         // then checks that the new pair has GUID form and that settings.json has followed.
         hostDocument["applications"] = {
             t.entry("admin"), {{"appName", kPluginApplication}, {"appID", ""}, {"token", "t"}}};
         writeFile(t.hostSettings, hostDocument.dump());
       },
       [](provisioningTest& t) {
         EXPECT_NE(t.lines.str().find("credentials the plug-in cannot use"), std::string::npos);
       }},
      {"host.json lost: made again, admin.json's credentials kept",
       [&admin](provisioningTest& t) {
         // Read before the damage, as host.json is then made from it: the admin credentials must
         // survive there and admin.json must not change by a byte.
         admin = readFile(t.adminFile);
         remove(t.hostSettings.c_str());
       },
       [&admin](provisioningTest& t) { EXPECT_EQ(readFile(t.adminFile), admin); }},
      {"host.json without the admin application beside admin.json: taken from it",
       [&admin](provisioningTest& t) {
         admin = readFile(t.adminFile);
         nlohmann::json hostDocument = t.json(t.hostSettings);
         // admin.json is now the only place with the admin credentials; making new ones would lock
         // out whoever uses the old.
         hostDocument["applications"] = {t.entry(kPluginApplication)};
         writeFile(t.hostSettings, hostDocument.dump());
       },
       [&admin](provisioningTest& t) { EXPECT_EQ(readFile(t.adminFile), admin); }},
  };
  for (const mismatch& one : cases) {
    SCOPED_TRACE(one.name);
    // Each case starts from a consistent installation. All share one data root, so this run makes
    // the files for the first case and finds those the case before left for the others; an own
    // setting can thus carry over until a case rewrites the file.
    ASSERT_TRUE(provision());
    one.damage(*this);
    // Now thenAlso sees only what the mending run printed.
    lines.str("");
    ASSERT_TRUE(provision()) << lines.str();
    expectConsistent();
    // Calling an empty std::function would throw.
    if (one.thenAlso) one.thenAlso(*this);
  }
}

TEST_P(provisioningTest, aHostSettingsFileThatCannotBeReadFailsAndIsNeverOverwritten) {
  for (const char* text : {"{not json", "[1, 2]", R"({"applications": 3})",
                           R"({"applications": [{"appName": "admin", "appID": ""}]})",
                           // A name given twice: which entry was meant is for its author to say.
                           R"({"applications": [{"appName": "ZUVOvuzad-IVAVOV", "appID": "a",)"
                           R"( "token": "b"}, {"appName": "ZUVOvuzad-IVAVOV", "appID": "c",)"
                           R"( "token": "d"}]})"}) {
    SCOPED_TRACE(text);
    makeDirs(installationFolder());
    writeFile(hostSettings, text);
    lines.str("");
    EXPECT_FALSE(provision());
    EXPECT_NE(lines.str().find("error: " + hostSettings), std::string::npos) << lines.str();
    EXPECT_EQ(readFile(hostSettings), text);
  }
}

TEST(provisioningGuid, freshIdentifiersAreRandomGuidsOfVersionFour) {
  std::string first = newRandomGuid();
  EXPECT_TRUE(isGuidForm(first)) << first;
  // In the form 8-4-4-4-12, position 14 opens the third group and holds the version, and position
  // 19 opens the fourth, whose first digit is 8, 9, a or b for the standard variant. Capital
  // letters would fail here.
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos) << first;
  EXPECT_NE(newRandomGuid(), first);
}
