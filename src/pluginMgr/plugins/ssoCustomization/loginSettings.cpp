#include "loginSettings.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fileSystem.h"
#include "jsonText.h"

namespace vorn {
namespace ssoCustomization {

namespace {

bool isGuidForm(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    bool ok = hyphenPlace ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

bool readSettingsDocument(const std::string& path, jsonDocument& document, std::string* why = nullptr) {
  std::string text;
  return readFileText(path, text, why) && parseJsonText(text, false, document) && document.is_object();
}

std::string textSetting(const jsonDocument& document, const char* key) {
  auto found = document.find(key);
  return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An integer member within [lowest, highest], or fallback.
long integerSetting(const jsonDocument& document, const char* key, long lowest, long highest,
                    long fallback) {
  auto found = document.find(key);
  if (found == document.end() || !found->is_number_integer()) return fallback;
  long value = found->get<long>();
  return value >= lowest && value <= highest ? value : fallback;
}

}  // namespace

bool readLoginSettings(const std::string& path, loginSettings& out, std::string& reason) {
  jsonDocument document;
  std::string why;
  if (!readSettingsDocument(path, document, &why)) {
    reason = "settings file missing or not a JSON object" + (why.empty() ? std::string() : " (" + why + ")");
    return false;
  }
  out.loginAppID = textSetting(document, "loginAppID");
  out.loginToken = textSetting(document, "loginToken");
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

transferSettings readTransferSettings(const std::string& path) {
  transferSettings settings;
  jsonDocument document;
  if (!readSettingsDocument(path, document)) return settings;
  settings.caBundle = textSetting(document, "caBundle");
  settings.postTimeoutSeconds =
      integerSetting(document, "postTimeoutSeconds", 1, 3600, settings.postTimeoutSeconds);
  settings.uploadTimeoutSeconds =
      integerSetting(document, "uploadTimeoutSeconds", 1, 86400, settings.uploadTimeoutSeconds);
  settings.logoutRetryMinutes =
      integerSetting(document, "logoutRetryMinutes", 0, 1440, settings.logoutRetryMinutes);
  return settings;
}

bool settingsReadableByOthers(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
#endif
}

}  // namespace ssoCustomization
}  // namespace vorn
