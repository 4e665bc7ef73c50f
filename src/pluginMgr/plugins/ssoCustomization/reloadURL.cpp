// Our request 22: the host's reload (SIGHUP) has the plug-in read SSOconf.ini
// again as it does at start, so endpoints an administrator added, changed or
// removed by hand take effect without a restart. A file that cannot be used
// is handled as at start: kept aside and replaced by the endpoints in memory,
// which stay as they were. One that cannot be read (permissions, ownership)
// is left as it is, and so are the endpoints.
#include <set>

#include "fileSystem.h"
#include "jsonText.h"
#include "logText.h"
#include "pluginLog.h"
#include "requestDispatch.h"
#include "pluginParts.h"
#include "ssoCustomization.h"
#include "tLockGuard.h"
#include "unreadableFile.h"

namespace vorn {
namespace ssoCustomization {

bool ssoCustomization::reloadURL(tSessionTicket* /*pSession*/, tMsgRequest* request,
                                 tMsgResponse* response) {
  const char* path = mCfgFileFullName.c_str();
  std::string why;
  std::set<std::string> named;
  std::vector<std::string> removed;
  bool usable;
  bool unreadable = false;
  {
    // Under the writers' lock and through the kept document: a setURL or a
    // removal between reading the file and taking its endpoints would
    // otherwise be taken for gone by hand. A file changed by someone else is
    // read again; changes not yet on disk stay in the document.
    tLockGuard fileGuard(&mCfgFileLock, true);
    outcome current = mCfgDocument.current(mCfgFileFullName, &unreadable);
    why = current.why();
    usable = current && mCfgDocument.document().is_object();
    if (usable) {
      const jsonDocument& document = mCfgDocument.document();
      for (auto member = document.begin(); member != document.end(); ++member) {
        const jsonDocument& entry = member.value();
        auto isHttps = entry.is_object() ? entry.find("isHttps") : entry.end();
        auto url = entry.is_object() ? entry.find("url") : entry.end();
        if (!entry.is_object() || isHttps == entry.end() || !isHttps->is_string() ||
            url == entry.end() || !url->is_string()) {
          continue;  // as at start
        }
        named.insert(member.key());
        updateURLMap(member.key(), url->get<std::string>(),
                     atoi(isHttps->get_ref<const std::string&>().c_str()));
      }
      tLockGuard guard(&mapLock, true);
      for (auto entry = mMapURL.begin(); entry != mMapURL.end();) {
        if (named.count(entry->first) != 0) {
          ++entry;
          continue;
        }
        removed.push_back(entry->first);
        delete entry->second;
        entry = mMapURL.erase(entry);
      }
    }
  }
  if (unreadable) {
    // Not damaged: kept from this user. The file stays as it is, and so do the endpoints.
    std::string refusal = unreadableFileText(path, why) + "; the endpoints in memory stay";
    SSO_ERROR(mLogger, "reload: %s", refusal.c_str());
    return refuseRequest(request, response, kCodeFailed, refusal);
  }
  if (!usable) {
    if (why.empty()) why = "not a JSON object";
    SSO_ERROR(mLogger, "reload: config file could not be used (%s): the endpoints in memory stay",
              why.c_str());
    bool keptAside = isPathExist(path) && setAsideDamagedConfig(path, why);
    return refuseRequest(request, response, kCodeFailed,
                         std::string("the config file ") + path + " could not be used (" + why +
                             (keptAside ? "): kept aside and replaced by the endpoints in memory"
                                        : "): the endpoints in memory stay"));
  }
  for (const std::string& appName : removed) {
    // As for request 20: its queued logouts are dropped and the one in flight cut off.
    mPostEngine.dropQueue(appName);
    size_t dropped = mLogoutRetry.dropApplication(appName);
    mDeliveryFigures.forget(appName);
    SSO_INFO(
        mLogger,
        "reload: the endpoint of appName = %s is gone from the config file (%d retries dropped)",
        outsideText(appName).c_str(), static_cast<int>(dropped));
  }
  SSO_INFO(mLogger, "reload: config file read again, %d endpoint(s)",
           static_cast<int>(named.size()));
  // Group Policy and the drop-in folder are read again too.
  if (!applyManagedEndpoints("reload")) return completeResponse(request, response, kCodeFailed);
  return completeResponse(request, response, kCodeSuccessful);
}

}  // namespace ssoCustomization
}  // namespace vorn
