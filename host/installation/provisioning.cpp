#include "provisioning.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "deploymentCheck.h"
#include "fileSystem.h"
#include "guidForm.h"
#include "hostLogger.h"
#include "installationPaths.h"
#include "jsonMember.h"
#include "logLevels.h"
#include "logText.h"
#include "platform/durableFile.h"
#include "platform/ownerOnlyFolder.h"
#include "platform/secureRandom.h"
#include "platform/windowsService.h"
#include "rpc/applicationRights.h"
#include "timeUtil.h"

namespace vorn {
namespace host {

namespace {

constexpr const char* kAdminApplication = "admin";
// Ordered: a file an administrator edited keeps the order of its members.
using ordered = nlohmann::ordered_json;

// The result keeps its trailing separator. For a name without a folder, npos + 1 wraps to 0 and
// the result is empty.
std::string folderOf(const std::string& path) {
  return path.substr(0, path.find_last_of("/\\") + 1);
}

// The application's entry in the document's list, or null.
ordered* findApplication(ordered& document, const char* appName) {
  // On a non-const document operator[] adds a null member for an absent name, so the caller first
  // makes sure that applications is an array. The first entry with the name wins, and the pointer
  // holds only until the array next grows.
  for (auto& entry : document["applications"]) {
    if (entry.is_object() && textMember(entry, "appName") == appName) return &entry;
  }
  return nullptr;
}

// The first appName the document's list gives twice, or empty.
std::string duplicatedAppName(const ordered& document) {
  std::set<std::string> names;
  for (const auto& entry : document.at("applications")) {
    std::string name = entry.is_object() ? textMember(entry, "appName") : std::string();
    if (!name.empty() && !names.insert(name).second) return name;
  }
  return std::string();
}

ordered application(const char* appName, const std::string& appID, const std::string& token) {
  return {{"appName", appName}, {"appID", appID}, {"token", token}};
}

std::string pretty(const ordered& document) {
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8; the default one would
  // throw in the middle of a run.
  return document.dump(2, ' ', false, ordered::error_handler_t::replace) + "\n";
}

bool write(const std::string& path, const ordered& document, const std::string& done,
           std::ostream& out) {
  if (!replaceFileContent(path, pretty(document))) {
    out << "error: " << path << " could not be written\n";
    return false;
  }
  out << done << "\n";
  return true;
}

// Reads path as a JSON object; missing says it is not there.
bool readJsonObject(const std::string& path, ordered& document, bool& missing, std::string& why) {
  // A missing file returns false with why left alone, so callers look at missing before they use
  // why.
  missing = !isPathExist(path);
  if (missing) return false;
  std::string text;
  if (outcome read = readFileText(path, text); !read) {
    why = read.why();
    return false;
  }
  // With exceptions off a syntax error gives a discarded value, which is no object either: broken
  // text and a valid [] end in the same message.
  document = ordered::parse(text, nullptr, false);
  if (!document.is_object()) {
    why = "not a JSON object";
    return false;
  }
  return true;
}

bool makeFolders(const installationLayout& layout, std::ostream& out) {
  const std::string& root = layout.dataRoot;
  const std::string config = root + "config" + kPathSeparator;
  const std::string installation = folderOf(layout.hostSettings);
  if (!layout.ownerOnlyFolders) {
    for (const std::string& folder : {installation, folderOf(pluginSettingsPath(root))}) {
      if (!folder.empty() && !createDir(folder)) {  // empty: the current folder
        out << "error: " << folder << " could not be made\n";
        return false;
      }
    }
    return true;
  }
  // Each folder of the data root comes after its parent: root, then config, then config's
  // subfolder. The first failure ends the run before any file is written.
  for (const std::string& folder :
       {installation, root, config, config + "ssoCustomization" + kPathSeparator,
        root + "log" + kPathSeparator}) {
    outcome made = makeOwnerOnlyFolder(folder);
    if (!made) {
      out << "error: " << made.why() << "\n";
      return false;
    }
  }
  out << "folders " << installation << " and " << root << " are open to their owner only\n";
  return true;
}

// admin.json follows the host's admin application.
bool provisionAdminCredentials(const installationLayout& layout, const ordered& admin,
                               std::ostream& out) {
  ordered current;
  bool missing = false;
  std::string why;
  bool readable = readJsonObject(layout.adminCredentials, current, missing, why);
  // A missing or unreadable admin.json fails this test as well. The file is then written whole
  // from admin, which has just these three members, so other members of a mismatched file are not
  // carried over.
  if (readable && textMember(current, "appName") == kAdminApplication &&
      textMember(current, "appID") == textMember(admin, "appID") &&
      textMember(current, "token") == textMember(admin, "token")) {
    if (layout.tellKept) out << "kept " << layout.adminCredentials << "\n";
    return true;
  }
  return write(layout.adminCredentials, admin,
               missing ? "made " + layout.adminCredentials
                       : "mended " + layout.adminCredentials +
                             " (it did not match the host application admin)",
               out);
}

// settings.json's login follows the host's plug-in application; its other settings stay.
bool provisionPluginSettings(const installationLayout& layout, const ordered& plugin,
                             std::ostream& out) {
  const std::string path = pluginSettingsPath(layout.dataRoot);
  ordered settings;
  bool missing = false;
  std::string why;
  if (!readJsonObject(path, settings, missing, why)) {
    if (!missing) {
      // Unusable: kept aside for the administrator, as the plug-in keeps a damaged SSOconf.ini.
      struct tm local = localCalendar(currentTime64());
      char stamp[32];
      strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
      std::string aside = path + ".damaged-" + stamp;
      // The move has to succeed before the write at the end, which would otherwise replace the
      // administrator's damaged file.
      if (rename(path.c_str(), aside.c_str()) != 0) {
        out << "error: " << path << ": " << why << ", and it could not be moved aside\n";
        return false;
      }
      out << path << ": " << why << ": kept aside as " << aside << "\n";
    }
    settings = ordered{{"logoutRetryMinutes", kProvisionedRetryMinutes}};
    // Set after a move aside too: from here on the file counts as new, which skips the comparison
    // and makes the closing line say "made".
    missing = true;
  }
  const std::string appID = textMember(plugin, "appID"), token = textMember(plugin, "token");
  if (!missing && textMember(settings, "loginAppID") == appID &&
      textMember(settings, "loginToken") == token) {
    if (layout.tellKept) out << "kept " << path << "\n";
    return true;
  }
  settings["loginAppID"] = appID;
  settings["loginToken"] = token;
  return write(path, settings,
               missing
                   ? "made " + path
                   : "brought " + path + " in line with the host application " + kPluginApplication,
               out);
}

}  // namespace

std::string newRandomGuid() {
  // The slices below need 32 hex digits, cut as 8-4-4-4-12.
  std::string hex = secureRandomHex(16);
  hex[12] = '4';                                                    // version 4: random
  // The digit's low two bits pick the replacement: 'f' is 15, 15 & 3 is 3, giving 'b'; '6' gives 2
  // and so 'a'. That fixes two bits here and four at index 12, leaving 128 - 6 = 122 random ones.
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // the RFC 4122 variant
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

bool setManagedEndpointsFolder(const std::string& dataRoot, const std::string& folder,
                               std::ostream& out) {
  const std::string path = pluginSettingsPath(dataRoot);
  ordered settings;
  bool missing = false;
  std::string why;
  if (!readJsonObject(path, settings, missing, why)) {
    out << path << (missing ? " is missing" : ": " + why) << ": managedEndpointsDir not set to "
        << folder;
    return false;
  }
  if (textMember(settings, "managedEndpointsDir") == folder) return true;
  settings["managedEndpointsDir"] = folder;
  if (!replaceFileContent(path, pretty(settings))) {
    out << path << " could not be written: managedEndpointsDir not set to " << folder;
    return false;
  }
  out << path << ": managedEndpointsDir set to " << folder;
  return true;
}

std::string pluginSettingsPath(const std::string& dataRoot) {
  return dataRoot + "config" + kPathSeparator + "ssoCustomization" + kPathSeparator +
         "settings.json";
}

bool provisionInstallation(const installationLayout& layout, std::ostream& out,
                           const guidSource& newGuid) {
  if (layout.hostSettings.empty() || layout.adminCredentials.empty() || layout.dataRoot.empty()) {
    out << "error: the common application-data folder is unknown\n";
    return false;
  }
  if (!makeFolders(layout, out)) return false;

  const std::string& hostSettings = layout.hostSettings;
  ordered host;
  bool missing = false;
  std::string why;
  if (!readJsonObject(hostSettings, host, missing, why)) {
    if (!missing) {
      out << "error: " << hostSettings << ": " << why
          << "; it is left as it is: mend it by hand, or move it away and run this again to "
             "make a fresh one\n";
      return false;
    }
    host = ordered{{"applications", ordered::array()}};
  }
  if (!host.contains("applications") || !host["applications"].is_array()) {
    out << "error: " << hostSettings
        << ": expected {\"applications\": [...]}; it is left as it is\n";
    return false;
  }
  // The host refuses such a file: which entry was meant is the administrator's to say.
  if (std::string twice = duplicatedAppName(host); !twice.empty()) {
    out << "error: " << hostSettings << ": the appName " << outsideText(twice)
        << " is given to more than one application; it is left as it is: mend it by hand\n";
    return false;
  }
  bool hostChanged = missing;
  ordered* plugin = findApplication(host, kPluginApplication);
  if (plugin == nullptr) {
    // The plug-in needs no right: it only logs in and takes key events.
    ordered entry = application(kPluginApplication, newGuid(), newGuid());
    entry["rights"] = ordered::array();
    host["applications"].push_back(entry);
    plugin = &host["applications"].back();
    hostChanged = true;
  } else if (!isGuidForm(textMember(*plugin, "appID")) ||
             !isGuidForm(textMember(*plugin, "token"))) {
    // The plug-in logs in only with credentials in GUID form.
    (*plugin)["appID"] = newGuid();
    (*plugin)["token"] = newGuid();
    out << "the application " << kPluginApplication << " in " << hostSettings
        << " had credentials the plug-in cannot use: new ones made\n";
    hostChanged = true;
  }
  ordered admin;
  if (const ordered* entry = findApplication(host, kAdminApplication)) {
    admin =
        application(kAdminApplication, textMember(*entry, "appID"), textMember(*entry, "token"));
    if (textMember(admin, "appID").empty() || textMember(admin, "token").empty()) {
      out << "error: " << hostSettings << ": the application " << kAdminApplication
          << " needs an appID and a token; it is left as it is\n";
      return false;
    }
  } else {
    // A host.json lost beside a usable admin.json takes the administrator's
    // credentials back from it, so ssoctl keeps working; otherwise fresh ones.
    ordered kept;
    bool keptMissing = false;
    if (readJsonObject(layout.adminCredentials, kept, keptMissing, why) &&
        textMember(kept, "appName") == kAdminApplication && !textMember(kept, "appID").empty() &&
        !textMember(kept, "token").empty()) {
      admin = application(kAdminApplication, textMember(kept, "appID"), textMember(kept, "token"));
      out << "the application " << kAdminApplication << " in " << hostSettings << " taken from "
          << layout.adminCredentials << "\n";
    } else {
      admin = application(kAdminApplication, newGuid(), newGuid());
    }
    // admin.json holds the credentials; what they may do is host.json's: everything.
    ordered withRights = admin;
    withRights["rights"] = allRights();
    host["applications"].push_back(withRights);
    plugin = findApplication(host, kPluginApplication);  // the push may have moved it
    hostChanged = true;
  }
  const ordered pluginEntry = *plugin;
  // host.json last: once it is there, the other two follow it on the next run.
  if (!provisionAdminCredentials(layout, admin, out) ||
      !provisionPluginSettings(layout, pluginEntry, out)) {
    return false;
  }
  if (!hostChanged) {
    if (layout.tellKept) out << "kept " << hostSettings << "\n";
    return true;
  }
  return write(hostSettings, host, (missing ? "made " : "completed ") + hostSettings, out);
}

bool provisionThisMachine() {
  std::ostringstream lines;
  bool ok = provisionInstallation({installedHostSettings(), installedAdminCredentials(),
                                   getAppDataDir(), /*ownerOnlyFolders=*/true, /*tellKept=*/true},
                                  lines);
#ifdef _WIN32
  std::string reason;
  std::string warnings;
  // After a failed run the service's recovery is left alone. A failed recovery setup, in turn,
  // adds only a warning and leaves ok true.
  if (!ok) {
  } else if (configureServiceRecovery(kServiceName, reason, warnings)) {
    lines << "service " << kServiceName << ": restarted by the service manager on failure\n";
    if (!warnings.empty()) lines << "warning: service " << kServiceName << ": " << warnings << "\n";
  } else {
    // The service is not registered when only the plug-in is installed (PLUGINDIR).
    lines << "warning: service " << kServiceName << ": " << reason << "\n";
  }
#endif
  // The installer shows no output of its own: the host's log keeps what was done.
  hostLogger logger(getAppDataDir() + "log" + kPathSeparator);
  std::istringstream done(lines.str());
  for (std::string line; std::getline(done, line);) {
    // rfind from position 0 tests the start of the line alone. A "warning:" line is logged at the
    // information level.
    logger.write(line.rfind("error:", 0) == 0 ? kLogError : kLogInfo, "provision: " + line);
  }
  return ok;
}

}  // namespace host
}  // namespace vorn
