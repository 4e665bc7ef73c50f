/*
 * Runs a row of checks over the service's settings, files, plug-in library and card service,
 * printing each finding at once. One findings object passes through them all, and its error count
 * alone decides the result. The order matters: the applications read from the host settings are
 * what the plug-in's login is compared with, and the plug-in's settings yield the CA bundle tested
 * later. A check that cannot go on returns early, and the later ones still run. The endpoint
 * file's path and count are also offered to callers outside the check, without any printing.
 */
#include "deploymentCheck.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "rpc/applicationRights.h"
#include "fileSystem.h"
#include "guidForm.h"
#include "hostSettings.h"
#include "jsonMember.h"
#include "ownedFile.h"
#include "platform/safeOpen.h"
#include "platform/smartCardServiceHint.h"
#include "installedService.h"
#include "platform/systemCaBundle.h"
#include "plugin/pluginLibrary.h"
#include "devices/smartCard/smartCardService.h"

namespace vorn {
namespace host {

namespace {

// A warning is printed but not counted, so it leaves the check passing; only error() raises the
// count that checkDeployment tests.
struct findings {
  int errors = 0;
  void ok(const std::string& text) { printf("ok: %s\n", text.c_str()); }
  void warning(const std::string& text) { printf("warning: %s\n", text.c_str()); }
  void error(const std::string& text) {
    printf("error: %s\n", text.c_str());
    ++errors;
  }
};

// Plain concatenation: dataRoot must already end in a separator. With '/' as separator,
// "/srv/data/" gives "/srv/data/config/ssoCustomization/", while "/srv/data" would give
// "/srv/dataconfig/ssoCustomization/".
std::string configFolder(const std::string& dataRoot) {
  return dataRoot + "config" + kPathSeparator + "ssoCustomization" + kPathSeparator;
}

// A reason to read as a permission problem, said as such.
std::string named(const std::string& why) {
  // The first letter is left out of the search so that both "Permission denied" and "permission
  // denied" match.
  if (why.find("ermission denied") == std::string::npos) return why;
  return why + " (a permission problem: run the check as root or as the service's user)";
}

// False, with an error naming the file and the command that mends it, when
// the service's user cannot read path (tried as that user when the check
// runs as root). owner and mode: what the installation gives the file.
bool serviceCanRead(const deploymentPaths& paths, const std::string& path, const std::string& owner,
                    const char* mode, findings& found) {
  const serviceReader& reader = paths.reader;
  // With someoneElse set the file is tried as the service's user, since root could open files
  // which that user cannot. Callers still deal with a missing file themselves after a true result.
  outcome readable = reader.someoneElse ? readableBy(reader, path) : readableWhereThere(path);
  if (readable) return true;
  // The chown advice below names reader.user, so without ownsFolder only the plain reason is
  // given, with the hint that named() adds to a permission problem.
  if (!reader.ownsFolder) {
    found.error(path + ": " + named(readable.why()));
    return false;
  }
  found.error(path + ": the service's user " + reader.user + " cannot read it (" + readable.why() +
              "): the host does not start with it and a reload fails; it is left as it is; "
              "make it readable: chown " +
              owner + " " + path + " && chmod " + mode + " " + path);
  return false;
}

// The owner an installation gives the data root's files.
std::string dataOwner(const deploymentPaths& paths) {
  return paths.reader.user + ":" + paths.reader.group;
}

// A JSON object read from path; why says what was wrong.
bool readObject(const std::string& path, nlohmann::json& document, std::string& why) {
  std::string text;
  if (outcome read = readFileText(path, text); !read) {
    why = read.why();
    return false;
  }
  // The arguments after the text mean no callback, no exceptions, and comments allowed in the
  // JSON. Malformed or empty text therefore gives a discarded value, which is not an object and
  // fails the next test just as an array would.
  document = nlohmann::json::parse(text, nullptr, false, true);
  if (!document.is_object()) {
    why = "not a JSON object";
    return false;
  }
  return true;
}

// Fills applications for checkPluginSettings. When no settings path is given or the file cannot be
// read, the list stays empty, and the plug-in's check may then add its own error that the
// application is missing.
void checkHostSettings(const deploymentPaths& paths, findings& found,
                       std::vector<applicationCredentials>& applications) {
  if (paths.hostSettings.empty()) {
    found.error("no --settings given: no application, the plug-in included, can log in");
    return;
  }
  // The service reads it through its group.
  if (!serviceCanRead(paths, paths.hostSettings, "root:" + paths.reader.group, "0640", found))
    return;
  outcome read = readHostSettings(paths.hostSettings, applications);
  if (!read) {
    found.error("host settings: " + named(read.why()));
    return;
  }
  found.ok("host settings " + paths.hostSettings + ": " + std::to_string(applications.size()) +
           " application(s)");
  // An application without listed rights can still log in as far as this check is concerned, so it
  // is a warning and does not fail the check.
  for (const applicationCredentials& app : applications) {
    if (!app.rightsListed) found.warning(unlistedRightsText(app.appName));
  }
  // Tested apart from the contents: a well-formed file open to others gets both its ok line and
  // this error.
  if (openToOthers(paths.hostSettings)) {
    found.error(paths.hostSettings + " holds tokens and is readable by other users: chmod o-rwx");
  }
}

// Sets caBundle only on reaching the end. After an early return it stays empty, and checkCaBundle
// then looks at the system's bundle instead. A login that differs from the host's does not return
// early, so the bundle is still taken from the file.
void checkPluginSettings(const deploymentPaths& paths, findings& found,
                         const std::vector<applicationCredentials>& applications,
                         std::string& caBundle) {
  std::string path = configFolder(paths.dataRoot) + "settings.json";
  nlohmann::json settings;
  std::string why;
  if (!serviceCanRead(paths, path, dataOwner(paths), "0600", found)) return;
  if (!readObject(path, settings, why)) {
    found.error(
        path + ": " + named(why) +
        " (the plug-in cannot log in: key removals are not delivered); repair: " + kRepairCommand);
    return;
  }
  std::string appID = textMember(settings, "loginAppID"),
              token = textMember(settings, "loginToken");
  if (!isGuidForm(appID) || !isGuidForm(token)) {
    found.error(path +
                ": loginAppID and loginToken must be texts in GUID form "
                "(xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, lower case): the plug-in will not log in");
    return;
  }
  const applicationCredentials* match = nullptr;
  // The loop runs to the end, so if two applications had this name the last would be the one
  // compared.
  for (const auto& app : applications) {
    if (app.appName == kPluginApplication) match = &app;
  }
  if (match == nullptr) {
    found.error(std::string("the host settings have no application named ") + kPluginApplication +
                ": the plug-in cannot log in");
  } else if (match->appID != appID || match->token != token) {
    found.error(path + ": loginAppID or loginToken differ from the host application " +
                kPluginApplication +
                ": the plug-in's login will be refused; repair: " + kRepairCommand);
  } else {
    found.ok(path + " matches the host application " + kPluginApplication);
  }
  if (openToOthers(path))
    found.error(path + " holds the plug-in's token and is readable by other users");
  caBundle = textMember(settings, "caBundle");
}

void checkEndpoints(const deploymentPaths& paths, findings& found) {
  std::string path = configFolder(paths.dataRoot) + "SSOconf.ini";
  nlohmann::json endpoints;
  std::string why;
  if (!serviceCanRead(paths, path, dataOwner(paths), "0600", found)) return;
  if (!readObject(path, endpoints, why)) {
    // readObject hands back only a text, so the kind of failure is told from its words. A
    // permission problem and unusable contents are errors; a missing file, in either spelling, is
    // only a warning because the start creates it.
    if (why.find("ermission denied") != std::string::npos) {
      found.error(path + ": " + named(why));
    } else if (why != "no such file" && why.find("No such file") == std::string::npos) {
      found.error(path + ": " + why + " (it would be kept aside and replaced at start)");
    } else {
      found.warning(path +
                    " does not exist yet: it is created at start; no endpoint is configured");
    }
    return;
  }
  int good = 0;
  for (auto member = endpoints.begin(); member != endpoints.end(); ++member) {
    std::string url = member->is_object() ? textMember(*member, "url") : std::string();
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
      ++good;
    } else {
      found.error(path + ": the endpoint of " + member.key() + " is not an http(s) URL");
    }
  }
  if (good == 0) {
    found.warning(path + ": no endpoint configured, so no logout is posted");
  } else {
    found.ok(path + ": " + std::to_string(good) + " endpoint(s)");
  }
  if (openToOthers(path))
    found.error(path + " may hold passwords in URLs and is readable by other users");
}

// The logout retries still pending (only with logoutRetryMinutes): a file
// the service cannot read would keep the host from starting.
void checkRetryFile(const deploymentPaths& paths, findings& found) {
  // A file that passes the read test but does not exist prints nothing, since having no pending
  // retries is normal.
  std::string path = configFolder(paths.dataRoot) + "SSOlogoutRetry.json";
  if (serviceCanRead(paths, path, dataOwner(paths), "0600", found) && isPathExist(path))
    found.ok(path + " is readable");
}

void checkCaBundle(const deploymentPaths& paths, const std::string& caBundle, findings& found) {
  // Without caBundle the system's store, the bundle libcurl was built with (none on Windows).
  std::string bundle = caBundle.empty() ? systemCaBundle() : caBundle;
  // No bundle file is in use here, so there is nothing to open and no line is printed.
  if (bundle.empty()) return;
  std::string shown = caBundle.empty() ? "the system's CA bundle " + bundle : "caBundle " + bundle;
  openedFile opened = openRegularFileForReading(bundle);
  ownedFile readable =
      std::move(opened.file);  // closed again at once: only whether it opens counts
  if (!readable) {
    found.error(shown + ": " + opened.reason + " (every HTTPS post would fail); " +
                (caBundle.empty() ? "install ca-certificates or set caBundle in settings.json"
                                  : "fix caBundle in settings.json"));
    return;
  }
  // The open above ran as the user of this process. When the service runs as someone else, root's
  // success proves nothing for it, so the file is tried again as that user.
  if (paths.reader.someoneElse) {
    if (outcome served = readableBy(paths.reader, bundle); !served) {
      found.error(shown + ": the service's user " + paths.reader.user + " cannot read it (" +
                  served.why() + "): every HTTPS post would fail");
      return;
    }
  }
  found.ok(shown + " is readable");
}

void checkPlugin(const deploymentPaths& paths, findings& found) {
  // Left loaded until the process ends: the library's own start-up (libcurl's,
  // OpenSSL's) is not undone by unloading it in the middle of the process.
  static pluginLibrary* library = new pluginLibrary;
  outcome loaded = library->open(paths.pluginLibrary, "ssoCustomization");
  if (!loaded) {
    found.error("plug-in: " + loaded.why());
    return;
  }
  found.ok("plug-in " + paths.pluginLibrary + " loads and has its entry points");
}

void checkSmartCards(const deploymentPaths& paths, findings& found) {
  // With deviceSources {"rpc"} this stays false: a warning is printed and the card service is not
  // asked, so its absence cannot fail the check.
  bool watched = false;
  for (const std::string& source : paths.deviceSources) watched = watched || source == "pcsc";
  if (!watched) {
    found.warning("the smart-card readers are not watched (--devices has no pcsc)");
    return;
  }
  outcome service = smartCardServiceAnswers();
  if (!service) {
    found.error("no PC/SC service (" + service.why() +
                "): no key removal comes from the readers; " + kSmartCardServiceQuestion);
  } else {
    found.ok("the PC/SC service answers");
  }
}

void checkProxies(const deploymentPaths& paths, findings& found) {
  if (paths.proxies.empty()) {
    found.ok("no proxy: posts and uploads go straight to their servers");
    return;
  }
  // A proxy URL can carry a user name and password, so its value goes through maskedProxy before
  // it is printed.
  for (const auto& proxy : paths.proxies)
    found.ok("proxy in effect: " + proxy.first + "=" + maskedProxy(proxy.second));
}

}  // namespace

bool checkDeployment(const deploymentPaths& paths) {
  findings found;
  if (paths.reader.someoneElse) {
    found.ok("the files are checked as the service's user " + paths.reader.user +
             " (the owner of " + paths.dataRoot + ") would read them");
  }
  if (!paths.optionsFile.empty()) {
    found.ok("checking the installed service as " + paths.optionsFile + " sets it: --settings " +
             paths.hostSettings + " --plugin " + paths.pluginLibrary + ", data root " +
             paths.dataRoot);
  }
  // Both are filled by the next two calls and must be declared empty here, because a check that
  // returns early leaves its output untouched.
  std::vector<applicationCredentials> applications;
  std::string caBundle;
  checkHostSettings(paths, found, applications);
  checkPluginSettings(paths, found, applications, caBundle);
  checkEndpoints(paths, found);
  checkRetryFile(paths, found);
  // A reload reads just the files checked above, so the CA bundle, the plug-in, the readers and
  // the proxies are left out, and the library is not loaded into this process.
  if (!paths.reloadOnly) {
    checkCaBundle(paths, caBundle, found);
    checkPlugin(paths, found);
    checkSmartCards(paths, found);
    checkProxies(paths, found);
  }
  printf("%d error(s)\n", found.errors);
  return found.errors == 0;
}

std::string configuredEndpointsFile(const std::string& dataRoot) {
  return configFolder(dataRoot) + "SSOconf.ini";
}

int configuredEndpoints(const std::string& dataRoot) {
  nlohmann::json endpoints;
  std::string why;
  if (!readObject(configuredEndpointsFile(dataRoot), endpoints, why)) return 0;
  int count = 0;
  for (const auto& member : endpoints)
    count += member.is_object() && member.contains("url") ? 1 : 0;
  return count;
}

}  // namespace host
}  // namespace vorn
