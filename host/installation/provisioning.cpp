#include "provisioning.h"

#include <sstream>
#include <nlohmann/json.hpp>

#include "applicationRights.h"
#include "deploymentCheck.h"
#include "fileSystem.h"
#include "hostLogger.h"
#include "installationPaths.h"
#include "jsonMember.h"
#include "platform/durableFile.h"
#include "platform/ownerOnlyFolder.h"
#include "platform/secureRandom.h"
#include "platform/windowsService.h"

namespace vorn {
namespace host {

namespace {

constexpr const char* kAdminApplication = "admin";
// Failed logouts are retried for an hour: the package's default too.
constexpr int kProvisionedRetryMinutes = 60;

struct application {
  std::string appName;
  std::string appID;
  std::string token;
};

nlohmann::json applicationJson(const application& app) {
  return {{"appName", app.appName}, {"appID", app.appID}, {"token", app.token}};
}

// The document in the file, or a discarded value when it is missing or not JSON.
nlohmann::json readJson(const std::string& path, bool& present) {
  std::string text;
  present = isPathExist(path);
  if (!present || !readFileText(path, text))
    return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

bool writeJson(const std::string& path, const nlohmann::json& document, std::ostream& out) {
  if (replaceFileContent(path, document.dump(2) + "\n")) return true;
  out << "error: cannot write " << path << "\n";
  return false;
}

// The host's entry for appName; added with fresh credentials when missing.
application entryFor(nlohmann::json& applications, const char* appName, const guidSource& newGuid,
                     bool& added) {
  for (const auto& entry : applications) {
    if (entry.is_object() && textMember(entry, "appName") == appName) {
      return {appName, textMember(entry, "appID"), textMember(entry, "token")};
    }
  }
  application made{appName, newGuid(), newGuid()};
  nlohmann::json entry = applicationJson(made);
  // What each may do: the administrator everything, the plug-in only log in
  // and take key events.
  entry["rights"] = std::string(appName) == kAdminApplication ? nlohmann::json(allRights())
                                                              : nlohmann::json::array();
  applications.push_back(entry);
  added = true;
  return made;
}

bool provisionAdminCredentials(const std::string& path, const application& admin,
                               std::ostream& out) {
  bool present = false;
  nlohmann::json current = readJson(path, present);
  if (current.is_object() && textMember(current, "appName") == admin.appName &&
      textMember(current, "appID") == admin.appID && textMember(current, "token") == admin.token) {
    out << "kept " << path << "\n";
    return true;
  }
  if (!writeJson(path, applicationJson(admin), out)) return false;
  out << (present ? "mended " : "created ") << path
      << (present ? " (it did not match host.json's admin application)" : "") << "\n";
  return true;
}

bool provisionPluginSettings(const std::string& path, const application& plugin,
                             std::ostream& out) {
  bool present = false;
  nlohmann::json settings = readJson(path, present);
  if (settings.is_object() && textMember(settings, "loginAppID") == plugin.appID &&
      textMember(settings, "loginToken") == plugin.token) {
    out << "kept " << path << "\n";
    return true;
  }
  std::string what = "created ";
  if (settings.is_object()) {
    what = "mended ";  // the login pair follows host.json; every other setting stays
  } else {
    if (present) what = "replaced ";  // not JSON: the plug-in could never log in with it
    settings = {{"logoutRetryMinutes", kProvisionedRetryMinutes}};
  }
  settings["loginAppID"] = plugin.appID;
  settings["loginToken"] = plugin.token;
  if (!writeJson(path, settings, out)) return false;
  out << what << path << (what == "mended " ? " (its login did not match host.json)" : "")
      << (what == "replaced " ? " (it was not a JSON object)" : "") << "\n";
  return true;
}

}  // namespace

std::string newRandomGuid() {
  std::string hex = secureRandomHex(16);
  hex[12] = '4';                                                    // version 4: random
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // the RFC 4122 variant
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

bool provisionInstallation(const provisionPaths& paths, std::ostream& out,
                           const guidSource& newGuid) {
  if (paths.installationFolder.empty() || paths.dataRoot.empty()) {
    out << "error: the common application-data folder is unknown\n";
    return false;
  }
  const std::string pluginFolder =
      paths.dataRoot + "config" + kPathSeparator + "ssoCustomization" + kPathSeparator;
  for (const std::string& folder :
       {paths.installationFolder, paths.dataRoot, paths.dataRoot + "config" + kPathSeparator,
        pluginFolder, paths.dataRoot + "log" + kPathSeparator}) {
    std::string reason;
    if (!makeOwnerOnlyFolder(folder, reason)) {
      out << "error: " << reason << "\n";
      return false;
    }
  }
  out << "folders " << paths.installationFolder << " and " << paths.dataRoot
      << " are open to their owner only\n";

  const std::string hostSettings = paths.installationFolder + "host.json";
  bool present = false;
  nlohmann::json document = readJson(hostSettings, present);
  if (present && (!document.is_object() || !document.contains("applications") ||
                  !document["applications"].is_array())) {
    out << "error: " << hostSettings
        << " is not {\"applications\": [...]}; it is left as it is: mend it or move it away "
           "and install again\n";
    return false;
  }
  if (!present) document = {{"applications", nlohmann::json::array()}};
  bool added = false;
  nlohmann::json& applications = document["applications"];
  application plugin = entryFor(applications, kPluginApplication, newGuid, added);
  application admin = entryFor(applications, kAdminApplication, newGuid, added);
  if (plugin.appID.empty() || plugin.token.empty() || admin.appID.empty() || admin.token.empty()) {
    out << "error: " << hostSettings << ": the applications " << kPluginApplication << " and "
        << kAdminApplication << " need an appID and a token; it is left as it is\n";
    return false;
  }
  // host.json last: once it is there, the other two follow it on the next run.
  if (!provisionAdminCredentials(paths.installationFolder + "admin.json", admin, out) ||
      !provisionPluginSettings(pluginFolder + "settings.json", plugin, out)) {
    return false;
  }
  if (!added) {
    out << "kept " << hostSettings << "\n";
    return true;
  }
  if (!writeJson(hostSettings, document, out)) return false;
  out << (present ? "added the missing application(s) to " : "created ") << hostSettings << "\n";
  return true;
}

bool provisionThisMachine() {
  std::ostringstream lines;
  bool ok = provisionInstallation({installationFolder(), getAppDataDir()}, lines);
#ifdef _WIN32
  std::string reason;
  std::string warnings;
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
    logger.write(line.rfind("error:", 0) == 0 ? 16 : 1, "provision: " + line);
  }
  return ok;
}

}  // namespace host
}  // namespace vorn
