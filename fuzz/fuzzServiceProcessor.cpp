// The plug-in's service processor fed arbitrary bytes through memory
// transports. The host answers every routed request by echoing it back.

#include <cstddef>
#include <cstdint>

#include "memoryCall.h"
#include "rpc/ssoCustomizationServiceHandler.h"
#include "ssoCustomization.h"

namespace {

// Plays both the plug-in's context and its host. Only routeRequest succeeds: logins are refused,
// and the notify service and host services are null, so code reached by an input has to cope
// without them.
struct echoHost : vorn::iPluginContext, vorn::iHost {
  vorn::iHost* getHost() override { return this; }
  vorn::iNotifyService* getNotifyService() override { return nullptr; }
  vorn::iHostServices* getServices() override { return nullptr; }
  bool login(vorn::tMsgRequest*, vorn::tMsgResponse*) override { return false; }
  bool routeRequest(const char*, vorn::tSessionTicket* ticket, vorn::tMsgRequest* request,
                    vorn::tMsgResponse* response) override {
    response->respid = request->reqid;
    response->msgType = request->msgType;
    // The session ID comes back as errCode, so the ticket is read as well as the request.
    response->errCode = static_cast<int32_t>(ticket->sessionID);
    response->jsonBody->assign(request->jsonBody->toString().c_str());
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static echoHost host;
  // Initialised on the first input only: the context pointer is set before the processor is
  // created, and both objects then serve every later input, so state left by one input is still
  // there for the next.
  static auto processor = [] {
    vorn::ssoCustomization::gPluginContext = &host;
    return com::tavi::cbb::pkimid::createServiceProcessor();
  }();
  processConnection(*processor, data, size);
  return 0;
}
