#include "logoutRetry.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>

#include "fileSystem.h"
#include "jsonText.h"
#include "platform/durableFile.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "ssoCustomization.h"

namespace vorn {
namespace ssoCustomization {

namespace {

constexpr const char* kRetryFunction = "vorn::ssoCustomization::tLogoutRetry::run";
constexpr auto kIdleCheck = std::chrono::milliseconds(1000);

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

std::string decimal(int64_t value) { return std::to_string(static_cast<long long>(value)); }

int64_t decimalMember(const jsonDocument& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return 0;
  return static_cast<int64_t>(std::strtoll(found->get<std::string>().c_str(), nullptr, 10));
}

std::string textMember(const jsonDocument& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

tLogoutRetry::tLogoutRetry(ssoCustomization* plugin) : mPlugin(plugin) {}

tLogoutRetry::~tLogoutRetry() { stop(); }

void tLogoutRetry::start(const std::string& filePath) {
  mFilePath = filePath;
  load();
  mThread = std::make_unique<tThread>(tThreadParam{"ssoLogoutRetry", this});
  mThread->start(threadMain);
}

bool tLogoutRetry::add(const std::string& appName, const std::string& devNumber, long minutes) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mStopping) {
    SSO_ERROR(mPlugin->mLogger, "logout retry list closed, dev[%s] not kept, appName = %s",
              devNumber.c_str(), appName.c_str());
    return false;
  }
  if (mEntries.size() >= kMaxRetryEntries) {
    SSO_ERROR(mPlugin->mLogger, "logout retry list full (%d entries), dev[%s] not kept, appName = %s",
              static_cast<int>(mEntries.size()), devNumber.c_str(), appName.c_str());
    return false;
  }
  int64_t at = now();
  mEntries.push_back(logoutRetryEntry{appName, devNumber, at + minutes * 60,
                                      at + kFirstRetryPauseSeconds, kFirstRetryPauseSeconds * 2});
  persist();
  SSO_INFO_FOR(mPlugin->mLogger, kRetryFunction,
               "logout kept for retry, dev[%s], appName = %s, for %ld minutes", devNumber.c_str(),
               appName.c_str(), minutes);
  mWake.notify_all();
  return true;
}

void tLogoutRetry::stop() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
    mWake.notify_all();
  }
  if (mThread) mThread->join();
  mThread.reset();
}

unsigned __stdcall tLogoutRetry::threadMain(void* thread) {
  static_cast<tLogoutRetry*>(static_cast<tThread*>(thread)->param())->run();
  return 0;
}

void tLogoutRetry::run() {
  std::unique_lock<std::mutex> guard(mLock);
  while (!mStopping) {
    if (mEntries.empty()) {
      mWake.wait(guard, [this] { return mStopping || !mEntries.empty(); });
      continue;
    }
    auto due = std::min_element(mEntries.begin(), mEntries.end(),
                                [](const logoutRetryEntry& a, const logoutRetryEntry& b) {
                                  return a.nextAttempt < b.nextAttempt;
                                });
    if (due->nextAttempt > now()) {
      mWake.wait_for(guard, kIdleCheck);
      continue;
    }
    retryOne(guard, static_cast<size_t>(due - mEntries.begin()));
  }
}

void tLogoutRetry::retryOne(std::unique_lock<std::mutex>& guard, size_t index) {
  logoutRetryEntry entry = mEntries[index];
  // The entry may have moved while the lock was given up: found again by its identity.
  auto same = [&entry](const logoutRetryEntry& e) {
    return e.appName == entry.appName && e.devNumber == entry.devNumber &&
           e.deadline == entry.deadline;
  };
  auto forget = [this, &same] {
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), same), mEntries.end());
    persist();
  };
  if (now() > entry.deadline) {
    forget();
    SSO_ERROR(mPlugin->mLogger, "logout retry given up, dev[%s], appName = %s",
              entry.devNumber.c_str(), entry.appName.c_str());
    return;
  }
  // The application's endpoint as configured now: a later setURL redirects the retries.
  std::map<std::string, postUrlInfo> endpoints;
  guard.unlock();
  mPlugin->copyURLMap(endpoints);
  auto endpoint = endpoints.find(entry.appName);
  bool configured = endpoint != endpoints.end() && !endpoint->second.url.empty();
  long status = 0;
  int code = 0;
  if (configured) code = mPlugin->postLogoutForm(entry.devNumber, endpoint->second, status);
  guard.lock();
  if (!configured) {
    forget();
    SSO_ERROR(mPlugin->mLogger, "logout retry dropped, dev[%s], appName = %s has no endpoint",
              entry.devNumber.c_str(), entry.appName.c_str());
    return;
  }
  if (code == 0 && status == 200) {
    forget();
    SSO_INFO_FOR(mPlugin->mLogger, kRetryFunction,
                 "logout retry ok, dev[%s], appName = %s, url = %s, sso ResponseCode = %ld.",
                 entry.devNumber.c_str(), entry.appName.c_str(), redactedUrl(endpoint->second.url).c_str(),
                 status);
    return;
  }
  if (mStopping) return;  // aborted by the release: kept as it was for the next start
  int64_t next = now() + entry.pauseSeconds;
  if (next > entry.deadline) {
    forget();
    SSO_ERROR(mPlugin->mLogger,
              "logout retry given up, dev[%s], appName = %s, curl errCode = %d, sso ResponseCode = %ld.",
              entry.devNumber.c_str(), entry.appName.c_str(), code, status);
    return;
  }
  SSO_ERROR(mPlugin->mLogger,
            "logout retry failed, dev[%s], appName = %s, curl errCode = %d, sso ResponseCode = %ld, next in %lld s.",
            entry.devNumber.c_str(), entry.appName.c_str(), code, status,
            static_cast<long long>(entry.pauseSeconds));
  for (logoutRetryEntry& kept : mEntries) {
    if (same(kept)) {
      kept.nextAttempt = next;
      kept.pauseSeconds = std::min(entry.pauseSeconds * 2, kLongestRetryPauseSeconds);
    }
  }
  persist();
}

void tLogoutRetry::load() {
  std::string text;
  jsonDocument document;
  if (!readFileText(mFilePath, text)) return;
  if (!parseJsonText(text, false, document) || !document.is_object()) {
    SSO_ERROR(mPlugin->mLogger, "logout retry file unreadable, ignored, path = %s", mFilePath.c_str());
    return;
  }
  auto list = document.find("retries");
  if (list == document.end() || !list->is_array()) return;
  for (const jsonDocument& item : *list) {
    if (!item.is_object() || mEntries.size() >= kMaxRetryEntries) continue;
    logoutRetryEntry entry{textMember(item, "appName"), textMember(item, "devNumber"),
                           decimalMember(item, "deadline"), decimalMember(item, "nextAttempt"),
                           decimalMember(item, "pauseSeconds")};
    if (entry.appName.empty()) continue;
    entry.pauseSeconds = std::max(kFirstRetryPauseSeconds,
                                  std::min(entry.pauseSeconds, kLongestRetryPauseSeconds));
    mEntries.push_back(entry);
  }
  if (!mEntries.empty()) {
    SSO_INFO(mPlugin->mLogger, "logout retries taken up from %s: %d", mFilePath.c_str(),
             static_cast<int>(mEntries.size()));
  }
}

void tLogoutRetry::persist() {
  jsonDocument list = jsonDocument::array();
  for (const logoutRetryEntry& entry : mEntries) {
    jsonDocument item = jsonDocument::object();
    item["appName"] = entry.appName;
    item["devNumber"] = entry.devNumber;
    item["deadline"] = decimal(entry.deadline);
    item["nextAttempt"] = decimal(entry.nextAttempt);
    item["pauseSeconds"] = decimal(entry.pauseSeconds);
    list.push_back(std::move(item));
  }
  jsonDocument document = jsonDocument::object();
  document["retries"] = std::move(list);
  if (!replaceFileContent(mFilePath, serializePretty(document))) {
    SSO_ERROR(mPlugin->mLogger, "logout retry file not written, path = %s", mFilePath.c_str());
  }
}

}  // namespace ssoCustomization
}  // namespace vorn
