/*
 * Gathers the endpoints that drop-in files name into a managedSet, and answers which source
 * manages an application. A folder's files are read in name order, and each well-formed member
 * passes through addManagedEndpoint, which checks it before storing it. Whatever is turned down
 * leaves a message and marks its source unreadable, which applyManagedEndpoints reads as a reason
 * to keep applications that source managed earlier. The first source to name an application keeps
 * it, so the order of calls decides between duplicates.
 */
#include "managedEndpoints.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "fileSystem.h"
#include "httpUrlCheck.h"
#include "jsonMember.h"
#include "jsonText.h"
#include "logText.h"
#include "redactedUrl.h"

namespace vorn {
namespace ssoCustomization {

namespace {

bool hasSuffix(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWithHttps(const std::string& url) {
  static const std::string kHttps = "https://";
  // std::equal reads as many characters of url as kHttps has, so a shorter url has to leave here.
  if (url.size() < kHttps.size()) return false;
  return std::equal(kHttps.begin(), kHttps.end(), url.begin(),
                    [](char a, char b) { return a == tolower(static_cast<unsigned char>(b)); });
}

void refuse(managedSet& set, const std::string& source, const std::string& why) {
  set.unreadable.insert(source);
  set.refusals.push_back(outsideText(source) + " refused: " + why);
}

// One drop-in file: every member an application, as in SSOconf.ini.
void readManagedFile(const std::string& path, managedSet& set) {
  std::string text;
  outcome read = readFileText(path, text, kMaxManagedFileBytes);
  jsonDocument document;
  if (!read) return refuse(set, path, read.why());
  if (!parseJsonText(text, false, document) || !document.is_object())
    return refuse(set, path, "not a JSON object of appName -> {\"url\", \"isHttps\"}");
  for (auto member = document.begin(); member != document.end(); ++member) {
    const jsonDocument& entry = member.value();
    std::string url, isHttps;
    if (!findTextMember(entry, "url", url) ||
        (entry.contains("isHttps") && !findTextMember(entry, "isHttps", isHttps))) {
      refuse(set, path,
             "appName " + outsideText(member.key()) +
                 " is not {\"url\": text, \"isHttps\": \"0\" or \"1\"}");
      // The file's other members still apply, though the whole file now counts as unreadable.
      continue;
    }
    addManagedEndpoint(set, path, member.key(), url, isHttps);
  }
}

}  // namespace

bool addManagedEndpoint(managedSet& set, const std::string& source, const std::string& appName,
                        const std::string& url, const std::string& isHttps) {
  const std::string named = "appName " + outsideText(appName);
  std::string refusal;
  if (!storableAppName(appName)) {
    refusal = named + " is empty or holds a \".\" or a control character";
  } else if (!isHttps.empty() && isHttps != "0" && isHttps != "1") {
    refusal = named + ": isHttps " + outsideText(isHttps) + " is not \"0\" or \"1\"";
  } else if (!(refusal = urlRefusal(url)).empty()) {
    refusal = named + ": " + refusal + ", PostUrl=" + loggedUrl(url);
  } else if (set.endpoints.count(appName) != 0) {
    // The count check above comes first, so operator[] finds an entry here and never creates one.
    refusal = named + " is managed by " + outsideText(set.endpoints[appName].source) + " already";
  } else if (set.endpoints.size() >= kMaxManagedEndpoints) {
    refusal =
        named + ": more than " + std::to_string(kMaxManagedEndpoints) + " managed applications";
  }
  if (!refusal.empty()) {
    refuse(set, source, refusal);
    return false;
  }
  managedEndpoint& endpoint = set.endpoints[appName];
  endpoint.isHttps = isHttps.empty() ? (startsWithHttps(url) ? 1 : 0) : (isHttps == "1" ? 1 : 0);
  endpoint.url = url;
  endpoint.source = source;
  return true;
}

void readManagedFolder(const std::string& folder, managedSet& set) {
  std::error_code error;
  // Only a folder known to be absent returns without a refusal; if the check itself fails, the
  // listing below is tried.
  if (!std::filesystem::exists(folder, error) && !error) return;  // manages nothing
  // The first files by name, however the folder lists them: the names kept
  // are the smallest seen so far, one more than are read (to know of the rest).
  std::set<std::string> first;
  size_t listed = 0;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!hasSuffix(name, ".json") || name[0] == '.') continue;
    ++listed;
    first.insert(entries->path().string());
    // Drops the largest name: with a limit of 2, files d, b, a, c leave a, b, c, and the third
    // only shows that there are more.
    if (first.size() > kMaxManagedFiles + 1) first.erase(std::prev(first.end()));
  }
  if (error) return refuse(set, folder, "the folder cannot be listed: " + error.message());
  std::vector<std::string> files(first.begin(), first.end());
  if (files.size() > kMaxManagedFiles) {
    // Marks the folder, as the files left out are not opened and get no mark of their own.
    refuse(set, folder,
           std::to_string(listed) + " files, more than " + std::to_string(kMaxManagedFiles) +
               ": those after " + outsideText(files[kMaxManagedFiles - 1]) +
               " in name order are not read");
    files.resize(kMaxManagedFiles);
  }
  for (const std::string& path : files) readManagedFile(path, set);
}

// Empty when no source manages the application.
std::string tManagedEndpoints::sourceOf(const std::string& appName) const {
  auto found = mManaged.find(appName);
  return found == mManaged.end() ? std::string() : found->second;
}

std::map<std::string, std::string> tManagedEndpoints::all() {
  // Held while the map is copied; a thread already holding mApplyLock must not call this, as a
  // shared_mutex is not recursive.
  std::shared_lock<std::shared_mutex> guard(mApplyLock);
  return mManaged;
}

}  // namespace ssoCustomization
}  // namespace vorn
