#include "pluginReload.h"

#include <nlohmann/json.hpp>

#include "jsonMember.h"
#include "logLevels.h"
#include "logText.h"
#include "messageTypes.h"
#include "resultCodes.h"
#include "tHostRecords.h"

namespace vorn {
namespace host {

bool reloadPluginConfiguration(iPlugin& plugin, hostLogger& logger) {
  // The host's own call: no client session stands behind it.
  tSessionTicket ticket;
  ticket.ticket = "plugin-host reload";
  tMsgRequest request;
  request.msgType = kMsgReloadURL;
  tMsgResponse response;
  if (!plugin.onRequest(&ticket, &request, &response) || response.errCode != kCodeSuccessful) {
    // The plug-in says why in its error body's "reason".
    nlohmann::json body = nlohmann::json::parse(response.jsonBody->toString(), nullptr, false);
    std::string why = body.is_object() ? textMember(body, "reason") : std::string();
    logger.log(kLogError,
               "reload: the plug-in could not read its configuration file again (errCode 0x%x)%s",
               static_cast<unsigned>(response.errCode),
               why.empty() ? "" : (": " + outsideText(why)).c_str());
    return false;
  }
  logger.log(kLogInfo, "reload: the plug-in read its configuration file again");
  return true;
}

}  // namespace host
}  // namespace vorn
