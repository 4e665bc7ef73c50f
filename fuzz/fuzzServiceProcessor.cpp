// The plug-in's service processor fed arbitrary bytes through memory
// transports. The host answers every routed request by echoing it back.
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>

#include "rpc/ssoCustomizationServiceHandler.h"
#include "ssoCustomization.h"

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace {

struct echoHost : vorn::iPluginContext, vorn::iHost {
  vorn::iHost* getHost() override { return this; }
  vorn::iNotifyService* getNotifyService() override { return nullptr; }
  vorn::iHostServices* getServices() override { return nullptr; }
  bool login(vorn::tMsgRequest*, vorn::tMsgResponse*) override { return false; }
  bool routeRequest(const char*, vorn::tSessionTicket* ticket, vorn::tMsgRequest* request,
                    vorn::tMsgResponse* response) override {
    response->respid = request->reqid;
    response->msgType = request->msgType;
    response->errCode = static_cast<int32_t>(ticket->sessionID);
    response->jsonBody->assign(request->jsonBody->toString().c_str());
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static echoHost host;
  static auto processor = [] {
    vorn::ssoCustomization::gPluginContext = &host;
    return com::tavi::cbb::pkimid::createServiceProcessor();
  }();
  auto input = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data),
                                               static_cast<uint32_t>(size));
  auto output = std::make_shared<TMemoryBuffer>();
  auto inProtocol = std::make_shared<TBinaryProtocol>(input, 1 << 20, 1 << 20, false, true);
  auto outProtocol = std::make_shared<TBinaryProtocol>(output);
  try {
    while (input->available_read() > 0 && processor->process(inProtocol, outProtocol, nullptr)) {
    }
  } catch (const apache::thrift::TException&) {
    // A malformed message ends the connection; that is the expected outcome.
  }
  return 0;
}
