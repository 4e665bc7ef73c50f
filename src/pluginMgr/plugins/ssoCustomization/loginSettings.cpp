#include "loginSettings.h"

#include "fileSystem.h"
#include "guidForm.h"
#include "jsonMember.h"
#include "jsonText.h"
#include "platform/managedPolicy.h"

namespace vorn {
namespace ssoCustomization {

namespace {

bool readSettingsDocument(const std::string& path, jsonDocument& document,
                          std::string* why = nullptr) {
  std::string text;
  outcome read = readFileText(path, text);
  // Filled for a failed read alone: text that was read but does not parse, or is not an object,
  // leaves why empty.
  if (!read && why != nullptr) *why = read.why();
  return read && parseJsonText(text, false, document) && document.is_object();
}

// An integer member within [lowest, highest], or fallback; a member given
// otherwise is named in problems with the value used.
long integerSetting(const jsonDocument& document, const char* key, long lowest, long highest,
                    long fallback, std::vector<std::string>& problems) {
  auto found = document.find(key);
  if (found == document.end()) return fallback;
  if (found->is_number_integer()) {
    long long value = found->get<long long>();
    if (value >= lowest && value <= highest) return static_cast<long>(value);
  }
  std::string given = found->dump();
  if (given.size() > 64) given = given.substr(0, 64) + "...";
  problems.push_back(std::string(key) + ": " + given + " is not an integer from " +
                     std::to_string(lowest) + " to " + std::to_string(highest) + "; " +
                     std::to_string(fallback) + " is used");
  return fallback;
}

}  // namespace

bool readLoginSettings(const std::string& path, loginSettings& out, std::string& reason) {
  jsonDocument document;
  std::string why;
  if (!readSettingsDocument(path, document, &why)) {
    reason = "settings file missing or not a JSON object" +
             (why.empty() ? std::string() : " (" + why + ")");
    return false;
  }
  // Both members are stored before either is checked, so after a false return out may hold
  // unusable text.
  out.loginAppID = textMember(document, "loginAppID");
  out.loginToken = textMember(document, "loginToken");
  if (!isGuidForm(out.loginAppID)) {
    reason = "loginAppID missing or not in GUID form";
    return false;
  }
  if (!isGuidForm(out.loginToken)) {
    reason = "loginToken missing or not in GUID form";
    return false;
  }
  return true;
}

namespace {

// The settings of settings.json; the defaults where it or a member is missing or unusable.
void readFileSettings(const std::string& path, transferSettings& settings) {
  jsonDocument document;
  if (!readSettingsDocument(path, document)) return;
  settings.fileRead = true;
  settings.caBundle = textMember(document, "caBundle");
  auto found = document.find("caBundle");
  if (found != document.end() && !found->is_string()) {
    settings.problems.push_back("caBundle: " + found->dump().substr(0, 64) +
                                " is not a text; the system's trust store is used");
  }
  settings.managedEndpointsDir = textMember(document, "managedEndpointsDir");
  settings.proxy = textMember(document, "proxy");
  settings.postTimeoutSeconds = integerSetting(document, "postTimeoutSeconds", 1, 3600,
                                               settings.postTimeoutSeconds, settings.problems);
  settings.uploadTimeoutSeconds = integerSetting(document, "uploadTimeoutSeconds", 1, 86400,
                                                 settings.uploadTimeoutSeconds, settings.problems);
  settings.logoutRetryMinutes = integerSetting(document, kLogoutRetrySetting, 0, 1440,
                                               settings.logoutRetryMinutes, settings.problems);
}

}  // namespace

transferSettings readTransferSettings(const std::string& path) {
  transferSettings settings;
  readFileSettings(path, settings);
  readPolicySettings(settings);
  return settings;
}

}  // namespace ssoCustomization
}  // namespace vorn
