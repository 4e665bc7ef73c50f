// What an application's sessions may do, by right: host.json names the rights
// of each application ("rights": [...]); an application without the list may
// do everything, as before rights existed. Logging in, logging out and waiting
// for notifications need no right.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "hostSettings.h"
#include "iHost.h"
#include "sessions/sessionTable.h"

namespace vorn {
namespace host {

// Replace and remove endpoints (requests 16 and 20).
constexpr const char* kRightConfigureEndpoints = "configureEndpoints";
// Order log uploads (request 17) and wait for their status.
constexpr const char* kRightOrderUploads = "orderUploads";
// The host's status and the endpoints' list with their figures (request 21).
constexpr const char* kRightReadStatus = "readStatus";
// Report key-device events through the devices service (they log users out).
constexpr const char* kRightReportDeviceEvents = "reportDeviceEvents";

// Every right, in the order the messages name them.
const std::vector<std::string>& allRights();
bool isKnownRight(const std::string& right);
// The rights as one text: "configureEndpoints, orderUploads, ...".
std::string rightsText(const std::set<std::string>& rights);

// The right a request to the plug-in needs, or null for one that needs none
// (the plug-in answers other msgTypes with 0 and does nothing).
const char* rightForPluginRequest(int32_t msgType);

// Whether the session of the ticket may make the request what (for the line):
// 0 when it may, 1 when the session is not live (a live one, allowed or not,
// counts for the connection as shown: sessionTable::watch), 8 ("login param is not authorized")
// with a rate-limited line when its application lacks the right.
int32_t checkRight(sessionTable& sessions, const tSessionTicket& ticket, const char* right,
                   const std::string& what, iLogger& logger);

// One line for each application without a rights list: it may do everything.
void logUnlistedRights(const std::vector<applicationCredentials>& applications, iLogger& logger);
// The text of that line (and of plugin-host --check's warning).
std::string unlistedRightsText(const std::string& appName);

}  // namespace host
}  // namespace vorn
