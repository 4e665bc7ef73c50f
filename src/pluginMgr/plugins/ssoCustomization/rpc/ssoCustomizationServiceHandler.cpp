#include "ssoCustomizationServiceHandler.h"

#include <thrift/TOutput.h>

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

#ifdef _WIN32
// With the runtimes linked statically into the DLL, an exception raised in the
// DLL cannot unwind into the host's frames: a call that fails inside the DLL
// ends its connection by answering false, which the host's server takes the
// same way. (Exceptions raised by the host's own protocol code while the DLL
// reads are not covered: they cannot unwind through the DLL's frames.)
class dllBoundaryProcessor : public ::apache::thrift::TProcessor {
 public:
  explicit dllBoundaryProcessor(std::shared_ptr<::apache::thrift::TProcessor> inner)
      : mInner(std::move(inner)) {}
  bool process(std::shared_ptr<::apache::thrift::protocol::TProtocol> in,
               std::shared_ptr<::apache::thrift::protocol::TProtocol> out,
               void* connectionContext) override {
    try {
      return mInner->process(in, out, connectionContext);
    } catch (const std::exception& error) {
      ::apache::thrift::GlobalOutput.printf("ssoCustomization: connection ended: %s", error.what());
      return false;
    }
  }

 private:
  std::shared_ptr<::apache::thrift::TProcessor> mInner;
};
#endif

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
  std::shared_ptr<::apache::thrift::TProcessor> processor =
      std::make_shared<ssoCustomizationServiceProcessor>(handler);
#ifdef _WIN32
  processor = std::make_shared<dllBoundaryProcessor>(processor);
#endif
  return processor;
}

}  // namespace pkimid
}  // namespace cbb
}  // namespace tavi
}  // namespace com
