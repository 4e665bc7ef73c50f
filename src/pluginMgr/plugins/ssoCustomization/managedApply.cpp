// Applying the managed endpoints (Group Policy's key, the drop-in folder)
// into SSOconf.ini and the map: at start, at the host's reload and when the
// policy keys change. One path for every source: an application a source names
// is written as setURL writes it, with the member managedBy naming the source;
// one marked so that no source names any more is removed, unless its source
// could not be read (then it stays as it was until the source is mended).
#include <mutex>

#include "jsonBodies.h"
#include "jsonMember.h"
#include "jsonText.h"
#include "logText.h"
#include "pluginLog.h"
#include "pluginParts.h"
#include "platform/managedPolicy.h"
#include "ssoCustomization.h"
#include "tLockGuard.h"

namespace vorn {
namespace ssoCustomization {

namespace {

// The source could not be read whole, by itself or through its folder.
bool sourceUnreadable(const managedSet& set, const std::string& source) {
  if (set.unreadable.count(source) != 0) return true;
  if (set.unknownFolders && source != kPolicySource) return true;
  size_t slash = source.find_last_of("/\\");
  return slash != std::string::npos && set.unreadable.count(source.substr(0, slash)) != 0;
}

jsonDocument entryOf(const managedEndpoint& endpoint) {
  jsonDocument value;
  parseJsonText(packURLValue(endpoint.url, endpoint.isHttps), false, value);
  value[kManagedByMember] = endpoint.source;
  return value;
}

}  // namespace

bool ssoCustomization::applyManagedEndpoints(const char* occasion) {
  managedSet set;
  readPolicyEndpoints(set);
  transferSettings settings = mTransferSettings.refresh();
  if (!settings.managedEndpointsDir.empty()) readManagedFolder(settings.managedEndpointsDir, set);
  // Without settings.json it is not known whether a folder is named: what the
  // folders managed stays as it was (the policy, read apart, still applies).
  if (!settings.fileRead) set.unknownFolders = true;
  for (const std::string& refusal : set.refusals) {
    SSO_ERROR(mLogger, "managed endpoints: %s (the rest apply)", refusal.c_str());
  }
  std::unique_lock<std::shared_mutex> applying(mParts->managed.applyLock());
  std::map<std::string, std::string> managed;
  std::vector<std::string> removed;
  int changed = 0;
  std::shared_ptr<configWrite> change;
  {
    tLockGuard fileGuard(&mCfgFileLock, true);
    outcome current = mCfgDocument.current(mCfgFileFullName);
    if (!current) {
      SSO_ERROR(mLogger, "managed endpoints not applied at %s: the config file cannot be used (%s)",
                occasion, current.why().c_str());
      return false;
    }
    const jsonDocument& document = mCfgDocument.document();
    for (auto member = document.begin(); member != document.end(); ++member) {
      std::string source;
      if (!findTextMember(member.value(), kManagedByMember, source) ||
          set.endpoints.count(member.key()) != 0) {
        continue;
      }
      if (sourceUnreadable(set, source)) {
        managed[member.key()] = source;  // kept as it was
      } else {
        removed.push_back(member.key());
      }
    }
    for (const std::string& appName : removed) mCfgDocument.erase(appName);
    for (const auto& named : set.endpoints) {
      const std::string& appName = named.first;
      const managedEndpoint& endpoint = named.second;
      jsonDocument value = entryOf(endpoint);
      auto found = mCfgDocument.document().find(appName);
      if (found == mCfgDocument.document().end() || *found != value) {
        long long bytes = 0;
        if (!mCfgDocument.set(appName, value, kMaxSmallFileBytes, &bytes)) {
          SSO_ERROR(mLogger,
                    "managed endpoints: appName %s of %s refused: the config file would grow to "
                    "%lld bytes, past the %lld it may be read back at",
                    outsideText(appName).c_str(), outsideText(endpoint.source).c_str(), bytes,
                    kMaxSmallFileBytes);
          continue;
        }
        ++changed;
      }
      updateURLMap(appName, endpoint.url, endpoint.isHttps);
      managed[appName] = endpoint.source;
    }
    if (changed > 0 || !removed.empty()) change = mCfgDocument.staged();
  }
  for (const std::string& appName : removed) {
    size_t dropped = forgetEndpoint(appName);
    SSO_INFO(mLogger,
             "managed endpoints: appName = %s is no longer managed: its endpoint is removed (%d "
             "retries dropped)",
             outsideText(appName).c_str(), static_cast<int>(dropped));
  }
  const int count = static_cast<int>(managed.size());
  mParts->managed.replace(std::move(managed));
  if (change && !commitConfig(mCfgFileFullName.c_str(), change)) {
    SSO_ERROR(mLogger,
              "managed endpoints at %s: the config file was not written, mCfgFileFullName=%s",
              occasion, mCfgFileFullName.c_str());
    return false;
  }
  SSO_INFO(mLogger, "managed endpoints applied at %s: %d managed, %d changed, %d removed", occasion,
           count, changed, static_cast<int>(removed.size()));
  return true;
}

size_t ssoCustomization::forgetEndpoint(const std::string& appName) {
  {
    tLockGuard guard(&mapLock, true);
    auto found = mMapURL.find(appName);
    if (found != mMapURL.end()) {
      delete found->second;
      mMapURL.erase(found);
    }
  }
  // Its queued logouts are dropped and the one in flight cut off: no further post goes there.
  mPostEngine.dropQueue(appName);
  size_t dropped = mLogoutRetry.dropApplication(appName);
  mDeliveryFigures.forget(appName);
  return dropped;
}

}  // namespace ssoCustomization
}  // namespace vorn
