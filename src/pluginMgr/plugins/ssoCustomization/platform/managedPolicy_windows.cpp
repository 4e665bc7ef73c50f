// The registry's policy key and its change notification.
#include "platform/managedPolicy.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logText.h"
#include "platform/windowsHeaders.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// Group Policy writes the machine's own (64-bit) view; a 32-bit DLL asks for it.
constexpr REGSAM kPolicyAccess = KEY_READ | KEY_WOW64_64KEY;
// The most a URL value may hold (a URL past this is no endpoint).
constexpr DWORD kMaxValueBytes = 64 * 1024;
// The watch's wait is bounded; its stop event ends it at once.
constexpr DWORD kWatchWaitMs = 1000;

struct keyRelease {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using ownedKey = std::unique_ptr<std::remove_pointer<HKEY>::type, keyRelease>;

std::string valueSource(const std::string& name) {
  return std::string("policy value HKLM\\") + kPolicyEndpointsKey + "\\" + outsideText(name);
}

}  // namespace

void readPolicyEndpoints(managedSet& set) {
  HKEY opened = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPolicyEndpointsKey, 0, kPolicyAccess, &opened);
  if (status == ERROR_FILE_NOT_FOUND) return;  // no policy
  if (status != ERROR_SUCCESS) {
    set.unreadable.insert(kPolicySource);
    set.refusals.push_back(std::string("policy key HKLM\\") + kPolicyEndpointsKey +
                           " refused: it cannot be opened (error " + std::to_string(status) + ")");
    return;
  }
  ownedKey key(opened);
  std::vector<char> name(16384);
  std::vector<BYTE> data(kMaxValueBytes + 2);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = kMaxValueBytes;
    DWORD type = 0;
    status = RegEnumValueA(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(),
                           &dataLength);
    if (status == ERROR_NO_MORE_ITEMS) break;
    std::string valueName(name.data(), status == ERROR_SUCCESS ? nameLength : 0);
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && type != REG_SZ)) {
      set.unreadable.insert(kPolicySource);
      set.refusals.push_back(
          valueSource(valueName) + " refused: " +
          (status == ERROR_MORE_DATA ? "its data is too long" : "it is not a REG_SZ (text) value"));
      continue;
    }
    if (status != ERROR_SUCCESS) {
      set.unreadable.insert(kPolicySource);
      set.refusals.push_back(std::string("policy key HKLM\\") + kPolicyEndpointsKey +
                             " refused: its values cannot be read (error " +
                             std::to_string(status) + ")");
      break;
    }
    // REG_SZ data may or may not end in its NUL.
    std::string url(reinterpret_cast<const char*>(data.data()), dataLength);
    while (!url.empty() && url.back() == '\0') url.pop_back();
    addManagedEndpoint(set, kPolicySource, valueName, url, std::string());
  }
}

void readPolicySettings(transferSettings& settings) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPolicySettingsKey, 0, kPolicyAccess, &opened) !=
      ERROR_SUCCESS) {
    return;  // no policy
  }
  ownedKey key(opened);
  const std::string where = std::string("policy HKLM\\") + kPolicySettingsKey + "\\";
  DWORD type = 0, minutes = 0, length = sizeof minutes;
  LONG status = RegQueryValueExA(key.get(), "logoutRetryMinutes", nullptr, &type,
                                 reinterpret_cast<BYTE*>(&minutes), &length);
  if (status == ERROR_SUCCESS && type == REG_DWORD && minutes <= 1440) {
    settings.logoutRetryMinutes = static_cast<long>(minutes);
  } else if (status != ERROR_FILE_NOT_FOUND) {
    settings.problems.push_back(where +
                                "logoutRetryMinutes: not a REG_DWORD from 0 to 1440; the settings "
                                "file's " +
                                std::to_string(settings.logoutRetryMinutes) + " is used");
  }
  std::vector<char> proxy(kMaxValueBytes + 2, '\0');
  length = kMaxValueBytes;
  status = RegQueryValueExA(key.get(), "proxy", nullptr, &type,
                            reinterpret_cast<BYTE*>(proxy.data()), &length);
  if (status == ERROR_SUCCESS && type == REG_SZ) {
    settings.proxy.assign(proxy.data(), strnlen(proxy.data(), length));
  } else if (status != ERROR_FILE_NOT_FOUND) {
    settings.problems.push_back(where +
                                "proxy: not a REG_SZ (text) value; the settings file's is used");
  }
}

struct tPolicyWatch::state {
  std::atomic<bool> running{false};
  // Set by stop: the watch's wait ends at once, so a service stopping is not held back.
  HANDLE stopped = nullptr;
  std::thread thread;
};

tPolicyWatch::tPolicyWatch() : mState(std::make_unique<state>()) {}

tPolicyWatch::~tPolicyWatch() {
  stop();
  if (mState->stopped != nullptr) CloseHandle(mState->stopped);
}

void tPolicyWatch::start(std::function<void()> changed) {
  mState->stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (mState->stopped == nullptr) return;
  mState->running = true;
  mState->thread = std::thread([this, changed] {
    // The whole of SOFTWARE\Policies is watched: Group Policy deletes and
    // makes our keys again at a refresh, and they need not exist yet.
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies", 0, KEY_NOTIFY | KEY_WOW64_64KEY,
                      &opened) != ERROR_SUCCESS) {
      return;
    }
    ownedKey policies(opened);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return;
    while (mState->running) {
      if (RegNotifyChangeKeyValue(policies.get(), TRUE,
                                  REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event,
                                  TRUE) != ERROR_SUCCESS) {
        break;
      }
      HANDLE waitedOn[2] = {mState->stopped, event};
      DWORD waited = WAIT_TIMEOUT;
      while (mState->running &&
             (waited = WaitForMultipleObjects(2, waitedOn, FALSE, kWatchWaitMs)) == WAIT_TIMEOUT) {
      }
      if (!mState->running || waited != WAIT_OBJECT_0 + 1) break;
      changed();
    }
    CloseHandle(event);
  });
}

void tPolicyWatch::stop() {
  mState->running = false;
  if (mState->stopped != nullptr) SetEvent(mState->stopped);
  if (mState->thread.joinable()) mState->thread.join();
}

}  // namespace ssoCustomization
}  // namespace vorn
