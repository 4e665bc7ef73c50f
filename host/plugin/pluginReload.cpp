/*
 * Sends the plug-in one reload request straight through onRequest, without the session and right
 * checks of client requests, and logs the outcome.
 */
#include "pluginReload.h"

#include "logLevels.h"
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
  // A false return and a non-zero errCode both count as failure; after a false return the logged
  // errCode is whatever the response then holds.
  if (!plugin.onRequest(&ticket, &request, &response) || response.errCode != kCodeSuccessful) {
    logger.log(kLogError,
               "reload: the plug-in could not read its configuration file again (errCode 0x%x)",
               static_cast<unsigned>(response.errCode));
    return false;
  }
  logger.log(kLogInfo, "reload: the plug-in read its configuration file again");
  return true;
}

}  // namespace host
}  // namespace vorn
