/*
 * Makes missing credentials files and realigns the plug-in's settings with the host's list of
 * applications. repairInstallation loads host.json or starts a new one, completes its list, saves
 * it if it changed, and then derives admin.json and settings.json from that list. A failed write
 * of host.json ends the run, so the other two never carry credentials that did not reach it.
 * Changes and errors go to standard output as lines, and a run that finds everything in place
 * prints nothing.
 */
#include "installationRepair.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "applicationRights.h"
#include "deploymentCheck.h"
#include "fileSystem.h"
#include "guidForm.h"
#include "jsonMember.h"
#include "platform/durableFile.h"
#include "platform/secureRandom.h"
#include "timeUtil.h"

namespace vorn {
namespace host {

namespace {

constexpr const char* kAdminApplication = "admin";
using ordered = nlohmann::ordered_json;

// The application's entry in the document's list, or null.
ordered* findApplication(ordered& document, const char* appName) {
  // The caller checks first that applications is an array, since operator[] here would add a null
  // member for an absent name. A later push_back may move the entries and leave the returned
  // pointer dangling.
  for (auto& entry : document["applications"]) {
    if (entry.is_object() && textMember(entry, "appName") == appName) return &entry;
  }
  return nullptr;
}

std::string pretty(const ordered& document) {
  return document.dump(2, ' ', false, ordered::error_handler_t::replace) + "\n";
}

bool write(const std::string& path, const std::string& text, const std::string& what) {
  // The line is printed only after the file was replaced, so it stands for a change already made.
  if (replaceFileContent(path, text)) {
    printf("%s\n", what.c_str());
    return true;
  }
  printf("error: %s could not be written\n", path.c_str());
  return false;
}

// Reads path as a JSON object; missing says it is not there.
bool readJsonObject(const std::string& path, ordered& document, bool& missing, std::string& why) {
  missing = !isPathExist(path);
  if (missing) return false;
  std::string text;
  if (!readFileText(path, text, &why)) return false;
  // Parsing does not throw: a syntax error gives a discarded value, which the object test below
  // turns away with the same reason as a list or a number.
  document = ordered::parse(text, nullptr, false);
  if (!document.is_object()) {
    why = "not a JSON object";
    return false;
  }
  return true;
}

}  // namespace

std::string freshGuid() {
  std::string hex = secureRandomHex(16);
  hex[12] = '4';                                                    // version 4
  // Keeps two random bits of the digit and forces the rest: 'c' is 12, 12 & 3 is 0, giving '8';
  // '5' gives 1 and so '9'.
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // the variant
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

bool repairInstallation(const installationFiles& files) {
  ordered host;
  bool missing = false;
  std::string why;
  if (!readJsonObject(files.hostSettings, host, missing, why)) {
    if (!missing) {
      printf(
          "error: %s: %s; it is left as it is: mend it by hand, or move it away and run this "
          "again to make a fresh one\n",
          files.hostSettings.c_str(), why.c_str());
      return false;
    }
    host = ordered{{"applications", ordered::array()}};
  }
  if (!host.contains("applications") || !host["applications"].is_array()) {
    printf("error: %s: expected {\"applications\": [...]}; it is left as it is\n",
           files.hostSettings.c_str());
    return false;
  }
  bool hostChanged = missing;
  ordered* plugin = findApplication(host, kPluginApplication);
  if (plugin == nullptr) {
    // The plug-in needs no right: it only logs in and takes key events.
    host["applications"].push_back({{"appName", kPluginApplication},
                                    {"appID", freshGuid()},
                                    {"token", freshGuid()},
                                    {"rights", ordered::array()}});
    plugin = &host["applications"].back();
    hostChanged = true;
  } else if (!isGuidForm(textMember(*plugin, "appID")) ||
             !isGuidForm(textMember(*plugin, "token"))) {
    // The plug-in logs in only with credentials in GUID form.
    (*plugin)["appID"] = freshGuid();
    (*plugin)["token"] = freshGuid();
    printf("the application %s in %s had credentials the plug-in cannot use: new ones made\n",
           kPluginApplication, files.hostSettings.c_str());
    hostChanged = true;
  }
  // Copied out as strings before the admin entry is pushed: that push may move the array's
  // entries, and plugin must not be used after it.
  std::string pluginID = textMember(*plugin, "appID"), pluginToken = textMember(*plugin, "token");
  bool haveAdminFile = isPathExist(files.adminCredentials);
  if (findApplication(host, kAdminApplication) == nullptr && !haveAdminFile) {
    host["applications"].push_back({{"appName", kAdminApplication},
                                    {"appID", freshGuid()},
                                    {"token", freshGuid()},
                                    {"rights", allRights()}});
    hostChanged = true;
  }
  // host.json goes first. If the run stops right after it, the next one finds the admin entry
  // without an admin.json and makes the file, and finds settings.json out of line and mends it.
  if (hostChanged && !write(files.hostSettings, pretty(host),
                            (missing ? "made " : "completed ") + files.hostSettings)) {
    return false;
  }

  // Looked up after the last push, so the pointer stays good. Only three members are copied: the
  // rights stay in host.json.
  ordered* admin = findApplication(host, kAdminApplication);
  if (!haveAdminFile && admin != nullptr) {
    ordered credentials = {{"appName", kAdminApplication},
                           {"appID", textMember(*admin, "appID")},
                           {"token", textMember(*admin, "token")}};
    if (!write(files.adminCredentials, pretty(credentials), "made " + files.adminCredentials))
      return false;
  }

  ordered settings;
  bool settingsMissing = false;
  if (!readJsonObject(files.pluginSettings, settings, settingsMissing, why)) {
    if (!settingsMissing) {
      // Unusable: kept aside for the administrator, as the plug-in keeps a damaged SSOconf.ini.
      struct tm local = localCalendar(currentTime64());
      char stamp[32];
      strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
      std::string aside = files.pluginSettings + ".damaged-" + stamp;
      if (rename(files.pluginSettings.c_str(), aside.c_str()) != 0) {
        printf("error: %s: %s, and it could not be moved aside\n", files.pluginSettings.c_str(),
               why.c_str());
        return false;
      }
      printf("%s: %s: kept aside as %s\n", files.pluginSettings.c_str(), why.c_str(),
             aside.c_str());
    }
    settings = ordered{{"logoutRetryMinutes", kProvisionedRetryMinutes}};
    // A file moved aside counts as missing from here on, so the fresh object goes straight to
    // being filled and written.
    settingsMissing = true;
  }
  if (!settingsMissing && textMember(settings, "loginAppID") == pluginID &&
      textMember(settings, "loginToken") == pluginToken) {
    return true;
  }
  // Assigning by name replaces or adds just these two members; the others keep their values and
  // order.
  settings["loginAppID"] = pluginID;
  settings["loginToken"] = pluginToken;
  std::string folder = files.pluginSettings.substr(0, files.pluginSettings.find_last_of("/\\") + 1);
  createDir(folder);
  std::string done = settingsMissing
                         ? "made " + files.pluginSettings
                         : "brought " + files.pluginSettings +
                               " in line with the host application " + kPluginApplication;
  return write(files.pluginSettings, pretty(settings), done);
}

}  // namespace host
}  // namespace vorn
