#include "applicationRights.h"

#include <algorithm>

#include "lineRateLimit.h"
#include "logLevels.h"
#include "messageTypes.h"
#include "resultCodes.h"

namespace vorn {
namespace host {

namespace {

// Any application can have requests refused at will: at most 10 lines a second.
lineRateLimit gRefusedRightLines(10);

}  // namespace

int32_t checkRight(sessionTable& sessions, const tSessionTicket& ticket, const char* right,
                   const std::string& what, iLogger& logger) {
  std::string appName;
  sessionRight found = sessions.authorize(ticket, right, appName);
  if (found == sessionRight::missing) return kCodeSessionMissing;
  if (found == sessionRight::allowed) return kCodeSuccessful;
  long suppressed = 0;
  if (gRefusedRightLines.allow(suppressed)) {
    if (suppressed > 0) logger.log(kLogInfo, "%ld refused-request line(s) suppressed", suppressed);
    logger.log(kLogError, "refused %s of the application %s (session %lld): it lacks the right %s",
               what.c_str(), appName.c_str(), static_cast<long long>(ticket.sessionID), right);
  }
  return kCodeNotAuthorized;
}

const std::vector<std::string>& allRights() {
  static const std::vector<std::string> rights{kRightConfigureEndpoints, kRightOrderUploads,
                                               kRightReadStatus, kRightReportDeviceEvents};
  return rights;
}

bool isKnownRight(const std::string& right) {
  const std::vector<std::string>& known = allRights();
  return std::find(known.begin(), known.end(), right) != known.end();
}

std::string rightsText(const std::set<std::string>& rights) {
  std::string text;
  // For orderUploads and readStatus this gives "orderUploads, readStatus". The set puts the names
  // in alphabetical order, not in that of allRights.
  for (const std::string& right : rights) text += (text.empty() ? "" : ", ") + right;
  return text.empty() ? "none" : text;
}

const char* rightForPluginRequest(int32_t msgType) {
  switch (msgType) {
    case kMsgSetURL:
    case kMsgRemoveURL:
    case kMsgReloadURL:  // the endpoints are read again: a configuration, as setURL's
      return kRightConfigureEndpoints;
    case kMsgUploadLogFile:
      return kRightOrderUploads;
    case kMsgListURL:
      return kRightReadStatus;
    default:
      return nullptr;
  }
}

std::string unlistedRightsText(const std::string& appName) {
  // Each name gets its own quotes, so that the list shown in the text is valid JSON.
  std::string known;
  for (const std::string& right : allRights())
    known += (known.empty() ? "\"" : ", \"") + right + "\"";
  return "the application " + appName +
         " has no \"rights\" list in the host settings: it may do everything (configure "
         "endpoints, order uploads, read the status, report key events); give it the rights it "
         "needs, e.g. \"rights\": [" +
         known + "]";
}

void logUnlistedRights(const std::vector<applicationCredentials>& applications, iLogger& logger) {
  for (const applicationCredentials& app : applications) {
    if (!app.rightsListed) logger.log(kLogInfo, "%s", unlistedRightsText(app.appName).c_str());
  }
}

}  // namespace host
}  // namespace vorn
