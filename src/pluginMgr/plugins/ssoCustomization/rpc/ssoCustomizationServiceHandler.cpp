#include "ssoCustomizationServiceHandler.h"

#include "iHost.h"
#include "ssoCustomization.h"

namespace com {
namespace tavi {
namespace cbb {
namespace pkimid {

namespace {

constexpr const char* kPluginName = "ssoCustomization";

// Both methods travel the same road; the request's msgType decides what is done.
void routeThroughHost(msgResponse& result, const sessionTicket& tk, const msgRequest& req) {
  vorn::tMsgRequest request;
  vorn::tMsgResponse response;
  request.reqid = req.reqid;
  request.msgType = req.msgType;
  request.version = req.version;
  request.extend = req.extend;
  request.jsonBody->assign(req.jsonBody.c_str());
  vorn::tSessionTicket ticket;
  ticket.sessionID = tk.sessionID;
  ticket.ticket = tk.ticket;

  vorn::ssoCustomization::gPluginContext->getHost()->routeRequest(kPluginName, &ticket, &request,
                                                                  &response);

  result.respid = response.respid;
  result.msgType = response.msgType;
  result.version = response.version;
  result.errCode = response.errCode;
  result.extend = response.extend;
  result.jsonBody = response.jsonBody->toString();
}

}  // namespace

void ssoCustomizationServiceHandler::setURL(msgResponse& _return, const sessionTicket& tk,
                                            const msgRequest& req) {
  routeThroughHost(_return, tk, req);
}

void ssoCustomizationServiceHandler::uploadLogFile(msgResponse& _return, const sessionTicket& tk,
                                                   const msgRequest& req) {
  routeThroughHost(_return, tk, req);
}

std::shared_ptr<::apache::thrift::TProcessor> createServiceProcessor() {
  std::shared_ptr<ssoCustomizationServiceIf> handler =
      std::make_shared<ssoCustomizationServiceHandler>();
  return std::make_shared<ssoCustomizationServiceProcessor>(handler);
}

}  // namespace pkimid
}  // namespace cbb
}  // namespace tavi
}  // namespace com
