// Our two requests beside setURL: removeURL (msgType 20) takes an
// application's endpoint out of the map and the configuration file; listURL
// (msgType 21) answers the endpoints with what became of their posts.
#include "jsonBodies.h"
#include "jsonText.h"
#include <mutex>

#include "logText.h"
#include "pluginLog.h"
#include "redactedUrl.h"
#include "requestDispatch.h"
#include "pluginParts.h"
#include "ssoCustomization.h"
#include "tLockGuard.h"

namespace vorn {
namespace ssoCustomization {

namespace {

std::string decimal(long long value) { return std::to_string(value); }

}  // namespace

bool ssoCustomization::removeURL(tSessionTicket* /*pSession*/, tMsgRequest* request,
                                 tMsgResponse* response) {
  std::string appName;
  if (!parseRemoveURLReq(request->jsonBody->toString(), appName) || appName.empty()) {
    SSO_ERROR(mLogger, "parseRemoveURLReq failed, appName=%s", outsideText(appName).c_str());
    return refuseRequest(request, response, kCodeBodyInvalid,
                         "the body is not {\"appName\"} with a text that is not empty");
  }
  std::shared_lock<std::shared_mutex> managedGuard(mParts->managed.applyLock());
  std::string managedBy = mParts->managed.sourceOf(appName);
  if (!managedBy.empty()) {
    SSO_ERROR(mLogger,
              "removeURL refused, appName=%s: it is managed by %s, which wins; remove it there",
              outsideText(appName).c_str(), outsideText(managedBy).c_str());
    return completeResponse(request, response, kCodeAppNameExisted);
  }
  bool known = false;
  {
    tLockGuard guard(&mapLock, true);
    auto found = mMapURL.find(appName);
    if (found != mMapURL.end()) {
      delete found->second;
      mMapURL.erase(found);
      known = true;
    }
  }
  if (!known) {
    SSO_ERROR(mLogger, "removeURL: appName=%s has no endpoint", outsideText(appName).c_str());
    return refuseRequest(request, response, kCodeAppNameNotExisted,
                         "no endpoint is configured for this application");
  }
  // Its queued logouts are dropped and the one in flight cut off: no further post goes there.
  mPostEngine.dropQueue(appName);
  std::string why;
  bool written = removeIniMember(mCfgFileFullName.c_str(), appName, &why);
  size_t dropped = mLogoutRetry.dropApplication(appName);
  if (dropped > 0) {
    SSO_INFO(mLogger, "logout retries dropped, appName = %s: its endpoint was removed (%d)",
             outsideText(appName).c_str(), static_cast<int>(dropped));
  }
  mDeliveryFigures.forget(appName);
  if (!written) {
    SSO_ERROR(mLogger, "removeURL: config file not written, appName=%s, mCfgFileFullName=%s",
              outsideText(appName).c_str(), mCfgFileFullName.c_str());
    return refuseRequest(request, response, kCodeFailed,
                         why + "; the endpoint is gone from memory all the same");
  }
  SSO_INFO(mLogger, "removeURL ok, appName=%s", outsideText(appName).c_str());
  return completeResponse(request, response, kCodeSuccessful);
}

bool ssoCustomization::listURL(tSessionTicket* /*pSession*/, tMsgRequest* request,
                               tMsgResponse* response) {
  std::map<std::string, postUrlInfo> endpoints;
  copyURLMap(endpoints);
  std::map<std::string, size_t> pending = mLogoutRetry.pendingByApplication();
  std::map<std::string, size_t> notKept = mLogoutRetry.notKeptByApplication();
  std::map<std::string, std::string> managed = mParts->managed.all();
  jsonDocument list = jsonDocument::array();
  for (const auto& endpoint : endpoints) {
    deliveryFigure figure = mDeliveryFigures.of(endpoint.first);
    bool posted = figure.attempted > 0;
    auto retries = pending.find(endpoint.first);
    jsonDocument item = jsonDocument::object();
    item["appName"] = endpoint.first;
    item["isHttps"] = decimal(endpoint.second.isHttps);
    item["url"] = redactedUrl(endpoint.second.url);
    item["attempted"] = decimal(static_cast<long long>(figure.attempted));
    item["posted"] = decimal(static_cast<long long>(figure.succeeded));
    item["failed"] = decimal(static_cast<long long>(figure.failed));
    item["lastResult"] = figure.lastResult;
    item["lastResultAt"] = posted ? decimal(figure.lastResultAt) : std::string();
    item["lastLatencyMs"] = posted ? decimal(figure.lastLatencyMs) : std::string();
    item["refused"] = decimal(static_cast<long long>(figure.refused));
    item["dropped"] = decimal(static_cast<long long>(figure.dropped));
    item["pendingRetries"] =
        decimal(static_cast<long long>(retries == pending.end() ? 0 : retries->second));
    // Of those, the ones the retry file does not hold (the disk refused it).
    auto unsaved = notKept.find(endpoint.first);
    item["notKept"] =
        decimal(static_cast<long long>(unsaved == notKept.end() ? 0 : unsaved->second));
    // What manages it (Group Policy, a drop-in file); empty when set by setURL or by hand.
    auto managedBy = managed.find(endpoint.first);
    item["managedBy"] = managedBy == managed.end() ? std::string() : managedBy->second;
    list.push_back(std::move(item));
  }
  jsonDocument body = jsonDocument::object();
  body["endpoints"] = std::move(list);
  // The last removal and what of it was lost, for the host's status.
  removalFigure last = mDeliveryFigures.lastRemoval();
  jsonDocument removal = jsonDocument::object();
  removal["devNumber"] = last.devNumber;
  removal["endpoints"] = decimal(static_cast<long long>(last.endpoints));
  removal["refused"] = decimal(static_cast<long long>(last.refused));
  removal["dropped"] = decimal(static_cast<long long>(last.dropped));
  body["lastRemoval"] = std::move(removal);
  return completeResponse(request, response, kCodeSuccessful, serializePretty(body));
}

}  // namespace ssoCustomization
}  // namespace vorn
