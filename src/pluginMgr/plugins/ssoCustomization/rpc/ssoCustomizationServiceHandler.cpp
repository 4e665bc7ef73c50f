/*
 * Carries the Thrift calls of the service into the host's own request types and the answer back.
 * Each call works on its own local copies, so the calls share nothing here but gPluginContext,
 * which the plug-in's constructor sets and which must be in place before the first call arrives.
 */
#include "ssoCustomizationServiceHandler.h"

#include "iHost.h"
#include "platform/dllBoundary.h"
#include "recordCopy.h"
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
  vorn::tSessionTicket ticket;
  vorn::copyToHost(req, request);
  vorn::copyToHost(tk, ticket);

  // The host gets pointers to locals of this call, so they must not be kept after routeRequest
  // returns, and the answer has to be complete by then, because it is copied out right after.
  vorn::ssoCustomization::gPluginContext->getHost()->routeRequest(kPluginName, &ticket, &request,
                                                                  &response);
  vorn::copyFromHost(response, result);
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

vorn::ssoCustomization::processorPointer createServiceProcessor() {
  using vorn::ssoCustomization::makeThriftPointer;
  vorn::ssoCustomization::thriftPointer<ssoCustomizationServiceIf> handler =
      makeThriftPointer<ssoCustomizationServiceHandler>();
  // The processor shares ownership of the handler, which therefore stays alive after the local
  // pointer goes.
  vorn::ssoCustomization::processorPointer processor =
      makeThriftPointer<ssoCustomizationServiceProcessor>(handler);
  return vorn::ssoCustomization::guardedAtTheDllBoundary(processor);
}

}  // namespace pkimid
}  // namespace cbb
}  // namespace tavi
}  // namespace com
