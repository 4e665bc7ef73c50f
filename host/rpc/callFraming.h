// The host's front processor: reads each call completely, checking every
// length against the limits, before any processor sees it; the multiplexed
// processor and the plug-ins behind it then read the call from memory. So a
// malformed or hostile message fails in the host's own code and closes that
// connection, and never raises an exception inside a plug-in's frames (which,
// with the runtimes linked statically into a DLL, could not unwind back).
// Memory grows only with bytes that arrived: a length is checked, never
// allocated up front, and what incomplete calls hold is charged against a cap
// shared by all connections.
#pragma once

#include <memory>

#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "connectionRegistry.h"

namespace vorn {
namespace host {

// Largest string or container a message may announce; anything larger closes
// that connection.
constexpr int32_t kMaxMessageField = 16 * 1024 * 1024;

// The bytes one call being read holds, charged to the registry as they come.
class callCharge {
 public:
  // untrustedLimit: the largest call of a connection without a session (0: no limit).
  callCharge(connectionRegistry* registry, apache::thrift::transport::TMemoryBuffer& call,
             size_t untrustedLimit = 0)
      : mRegistry(registry), mCall(call), mUntrustedLimit(untrustedLimit) {}
  ~callCharge();
  callCharge(const callCharge&) = delete;
  callCharge& operator=(const callCharge&) = delete;
  // Before more bytes are read into the call: ends the connection past the cap.
  void reserve(uint32_t more);

 private:
  connectionRegistry* mRegistry;
  apache::thrift::transport::TMemoryBuffer& mCall;
  size_t mUntrustedLimit;
  size_t mCharged = 0;
};

// Copies one value of the given wire type from one binary protocol to the
// other (the destination writes into the call being charged).
void copyValue(apache::thrift::protocol::TProtocol& from, apache::thrift::protocol::TProtocol& to,
               apache::thrift::protocol::TType type, callCharge& charge, int depth = 0);

class framedDispatcher : public apache::thrift::TProcessor {
 public:
  // Without a registry calls are neither charged nor timed (memory transports).
  explicit framedDispatcher(std::shared_ptr<apache::thrift::TProcessor> inner,
                            std::shared_ptr<connectionRegistry> registry = nullptr);
  bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
               std::shared_ptr<apache::thrift::protocol::TProtocol> out,
               void* connectionContext) override;

 private:
  std::shared_ptr<apache::thrift::TProcessor> mInner;
  std::shared_ptr<connectionRegistry> mRegistry;
};

}  // namespace host
}  // namespace vorn
