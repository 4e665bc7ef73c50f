// The parts of the plug-in, in one owner: what the designed class forwards to
// and what it lends its two worker threads. Built in this order and destroyed
// in reverse: libcurl's global set-up outlives every member holding libcurl
// handles, the endpoints outlive the retry list that looks them up.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "archiveNames.h"
#include "curlGlobal.h"
#include "deliveryFigures.h"
#include "endpointTable.h"
#include "iClock.h"
#include "logoutDispatcher.h"
#include "logoutRetry.h"
#include "managedEndpoints.h"
#include "pauseWaiter.h"
#include "platform/managedPolicy.h"
#include "settingsSnapshot.h"
#include "transferAbort.h"
#include "transferEngine.h"
#include "workerParts.h"

namespace vorn {
namespace ssoCustomization {

struct tPluginParts {
  // map and mapLock are the plug-in's endpoint map and its lock; running its flag.
  tPluginParts(iLogger* logger, iClock& clock, std::atomic<bool>& running,
               std::map<std::string, postUrlInfo*>& map, tLocker& mapLock);
  tPluginParts(const tPluginParts&) = delete;
  tPluginParts& operator=(const tPluginParts&) = delete;

  tPauseWaiter waiter;
  tEndpointTable endpoints;
  // The seconds of the upload archives' names (upload thread only).
  tArchiveNames archiveNames;
  // Ends the upload in flight when the plug-in is released.
  tTransferAbort transferAbort;
  tCurlGlobal curlGlobal;
  tSettingsSnapshot settings;
  tDeliveryFigures figures;
  // The SSO posts, logouts and their retries alike.
  tTransferEngine engine;
  tLogoutRetry retry;
  tLogoutDispatcher dispatcher;
  // The applications Group Policy or the drop-in folder manage, and the watch on the policy keys.
  tManagedEndpoints managed;
  tPolicyWatch policyWatch;
  monitorParts monitor;
  uploadParts upload;
};

}  // namespace ssoCustomization
}  // namespace vorn
