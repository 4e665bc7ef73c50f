// The configuration file "SSOconf.ini" (a JSON document, one member per
// application) and the in-memory endpoint map.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configDocument.h"
#include "fileSystem.h"
#include "jsonBodies.h"
#include "jsonText.h"
#include "platform/durableFile.h"
#include "logText.h"
#include "pluginLog.h"
#include "pluginParts.h"
#include "ssoCustomization.h"
#include "tLockGuard.h"
#include "timeUtil.h"
#include "unreadableFile.h"
#include "platform/win32.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// "YYYYMMDD-HHMMSS", local time, for a file kept aside.
std::string stampNow() {
  struct tm local = localCalendar(currentTime64());
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

// How many copies kept aside may share one second's name before set-aside fails.
constexpr int kMaxDamagedCopiesPerSecond = 1000;

unsigned addressValue(const void* pointer) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

int ssoCustomization::SSOcreatIniFile(const char* directory, const char* /*fileName*/,
                                      const char* content) {
  if (!createDir(directory)) {
    SSO_ERROR(mLogger, "createDir failed, path = %s", directory);
    return -1;
  }
  SSO_INFO(mLogger, "createDir ok, path = %s", directory);
  SSO_INFO(mLogger, "mCfgFileFullName = %s", mCfgFileFullName.c_str());
  if (isPathExist(mCfgFileFullName)) {
    SSO_INFO(mLogger, "config file Exist, mCfgFileFullName = %s", mCfgFileFullName.c_str());
    return 0;
  }
  // Written like every later change: whole, durably, readable by its owner only.
  replaceProgress progress;
  bool replaced = replaceFileContent(mCfgFileFullName, content, &progress);
  if (!progress.created || (progress.complete && !replaced)) {
    SSO_ERROR(mLogger, "createFile failed, mCfgFileFullName = %s", mCfgFileFullName.c_str());
    return -2;
  }
  SSO_INFO(mLogger, "createFile ok, mCfgFileFullName = %s", mCfgFileFullName.c_str());
  if (!progress.complete) {
    SSO_ERROR(mLogger, "writeFile failed, iRet = %d", static_cast<int>(progress.written));
    return -3;
  }
  SSO_INFO(mLogger, "SSOcreatIniFile ok, mCfgFileFullName = %s", mCfgFileFullName.c_str());
  return 0;
}

bool ssoCustomization::setAsideDamagedConfig(const char* path, const std::string& why) {
  // The endpoints in memory are what is served: the fresh file holds them.
  std::map<std::string, postUrlInfo> endpoints;
  copyURLMap(endpoints);
  jsonDocument fresh = jsonDocument::object();
  for (const auto& endpoint : endpoints) {
    jsonDocument value;
    parseJsonText(packURLValue(endpoint.second.url, endpoint.second.isHttps), false, value);
    fresh[endpoint.first] = value;
  }
  // Named by the second; a name already taken (a second set-aside within the
  // same second, or one an administrator left) gets a counter: "...-HHMMSS-2".
  const std::string stamped = std::string(path) + ".damaged-" + stampNow();
  std::string aside = stamped;
  bool kept = false;
  for (int counter = 2; !kept && counter <= kMaxDamagedCopiesPerSecond + 1; ++counter) {
    kept = MoveFileExA(path, aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!kept && !isPathExist(aside)) break;
    if (!kept) aside = stamped + "-" + std::to_string(counter);
  }
  if (!kept) {
    SSO_ERROR(mLogger, "config file could not be used (%s) nor kept aside, filePath=%s",
              why.c_str(), path);
    return false;
  }
  if (!replaceFileContent(path, serializePretty(fresh))) {
    SSO_ERROR(mLogger,
              "config file could not be used (%s): kept aside as %s, a fresh one not written",
              why.c_str(), aside.c_str());
    return false;
  }
  SSO_ERROR(mLogger,
            "config file could not be used (%s): kept aside as %s, a fresh one written with %d "
            "endpoint(s)",
            why.c_str(), aside.c_str(), static_cast<int>(endpoints.size()));
  return true;
}

bool ssoCustomization::readURLConfig(const char* path) {
  jsonDocument document;
  bool unreadable = false;
  outcome read = readConfigFile(path, document, &unreadable);
  if (!read) {
    if (read.why() == kNotJsonObject) {
      SSO_ERROR(mLogger, "json_value_get_object failed.");
    } else {
      SSO_ERROR(mLogger, "json_parse_file_with_comments failed, filePath=%s", path);
    }
    if (unreadable) {
      // Not damaged: left as it is, and the constructor does not start.
      mStartRefusal = unreadableFileText(path, read.why());
    } else if (isPathExist(path)) {
      // A damaged file is kept aside and replaced, so that setURL can store again.
      setAsideDamagedConfig(path, read.why());
    }
    return false;
  }
  if (!document.is_object()) {
    SSO_ERROR(mLogger, "json_value_get_object failed.");
    return false;
  }
  for (auto member = document.begin(); member != document.end(); ++member) {
    const jsonDocument& entry = member.value();
    if (!entry.is_object()) continue;
    auto isHttps = entry.find("isHttps");
    auto url = entry.find("url");
    if (isHttps == entry.end() || !isHttps->is_string() || url == entry.end() ||
        !url->is_string()) {
      continue;
    }
    auto* info = new postUrlInfo{atoi(isHttps->get_ref<const std::string&>().c_str()),
                                 url->get<std::string>()};
    auto stored = mMapURL.emplace(member.key(), info);
    if (!stored.second) {
      delete stored.first->second;
      stored.first->second = info;
    }
  }
  // Kept, so that setURL changes it in memory instead of reading the file again.
  tLockGuard fileGuard(&mCfgFileLock, true);
  mCfgDocument.adopt(path, std::move(document));
  return true;
}

bool ssoCustomization::js_setini_string(const char* filePath, const char* title,
                                        std::string strJsonValue,
                                        const std::function<void()>& beforeChange,
                                        long long* tooLarge, std::string* why, int pass) {
  if (filePath == nullptr || strJsonValue.empty() || title == nullptr) {
    SSO_ERROR(mLogger, "filePath=%#x, strJsonValue=%s, title=%#x", addressValue(filePath),
              outsideText(strJsonValue).c_str(), addressValue(title));
    if (beforeChange) beforeChange();
    return false;
  }
  std::shared_ptr<configWrite> change;
  {
    tLockGuard fileGuard(&mCfgFileLock, true);
    bool unreadable = false;
    // The first pass leaves the file to the write's check before its rename.
    outcome current = mCfgDocument.current(filePath, &unreadable, pass == 2);
    if (!current) {
      if (current.why() == kNotJsonObject) {
        SSO_ERROR(mLogger, "json_value_get_object failed");
      } else {
        SSO_ERROR(mLogger, "json_parse_file_with_comments failed, filePath=%s", filePath);
      }
      // A file that is there but damaged is kept aside and replaced by the
      // endpoints in memory; a missing one stays a failure, and so does one
      // the system would not let be read (left as it is).
      bool present = !unreadable && isPathExist(filePath);
      if (why != nullptr) {
        *why = unreadable ? unreadableFileText(filePath, current.why())
               : present
                   ? std::string()
                   : std::string("the config file ") + filePath + " is gone (" + current.why() +
                         "): the endpoint serves from memory until a restart but is not "
                         "stored";
      }
      if (!present || !setAsideDamagedConfig(filePath, current.why()) ||
          !mCfgDocument.current(filePath)) {
        if (why != nullptr && why->empty()) {
          *why = std::string("the config file ") + filePath + " could not be used (" +
                 current.why() + ") nor replaced";
        }
        if (beforeChange) beforeChange();
        return false;
      }
    }
    jsonDocument value;
    if (parseJsonText(strJsonValue, false, value)) {
      // The file is never made larger than it may be read back at.
      long long bytes = 0;
      if (!mCfgDocument.set(title, value, kMaxSmallFileBytes, &bytes)) {
        if (tooLarge != nullptr) *tooLarge = bytes;
        return false;
      }
    }
    if (beforeChange) beforeChange();
    change = mCfgDocument.staged();
  }
  bool written = commitConfig(filePath, change, why);
  if (!change->stale || pass == 2) return written;
  // Found changed by someone else: made again to the file as it is now (the
  // map has its change already).
  return js_setini_string(filePath, title, std::move(strJsonValue), nullptr, tooLarge, why, 2);
}

bool ssoCustomization::commitConfig(const char* filePath,
                                    const std::shared_ptr<configWrite>& change, std::string* why) {
  std::string note;
  errno = 0;
  bool written = mCfgDocument.commit(filePath, change, &note);
  int error = errno;
  if (!note.empty()) SSO_ERROR(mLogger, "config file %s, filePath=%s", note.c_str(), filePath);
  if (!written) {
    if (change->stale) return false;  // made again, with the lines of that pass
    SSO_ERROR(mLogger, "json_serialize_to_file_pretty failed");
    if (why != nullptr) {
      *why = std::string("the config file ") + filePath + " was not written (" +
             (!note.empty() ? note
              : error != 0  ? strerror(error)
                            : "the write failed") +
             ")";
    }
    return false;
  }
  return true;
}

bool ssoCustomization::removeIniMember(const char* filePath, const std::string& title,
                                       std::string* why, int pass) {
  std::shared_ptr<configWrite> change;
  {
    tLockGuard fileGuard(&mCfgFileLock, true);
    bool unreadable = false;
    if (outcome current = mCfgDocument.current(filePath, &unreadable, pass == 2); !current) {
      SSO_ERROR(mLogger, "json_parse_file_with_comments failed, filePath=%s", filePath);
      if (why != nullptr) {
        *why = unreadable ? unreadableFileText(filePath, current.why())
                          : std::string("the config file ") + filePath + " could not be used (" +
                                current.why() + ")";
      }
      return false;
    }
    mCfgDocument.erase(title);
    change = mCfgDocument.staged();
  }
  bool written = commitConfig(filePath, change, why);
  if (!change->stale || pass == 2) return written;
  // Found changed by someone else: made again to the file as it is now.
  return removeIniMember(filePath, title, why, 2);
}

void ssoCustomization::updateURLMap(std::string appName, std::string url, int32_t isHttps) {
  size_t endpoints = 0;
  {
    tLockGuard guard(&mapLock, true);
    auto found = mMapURL.find(appName);
    if (found != mMapURL.end()) {
      found->second->isHttps = isHttps;
      found->second->url = std::move(url);
      return;
    }
    mMapURL.emplace(std::move(appName), new postUrlInfo{isHttps, std::move(url)});
    endpoints = mMapURL.size();
  }
  mPostEngine.expectQueues(endpoints);  // a cached connection for every endpoint
  // A monitor waiting for its first endpoint logs in at once.
  mWaiter.endpointAdded();
}

void ssoCustomization::copyURLMap(std::map<std::string, postUrlInfo>& out) {
  mParts->endpoints.copy(out);
}

}  // namespace ssoCustomization
}  // namespace vorn
