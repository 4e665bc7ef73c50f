// The host's front processor: reads each call completely, checking every
// length against the limits, before any processor sees it; the multiplexed
// processor and the plug-ins behind it then read the call from memory. So a
// malformed or hostile message fails in the host's own code and closes that
// connection, and never raises an exception inside a plug-in's frames (which,
// with the runtimes linked statically into a DLL, could not unwind back).
#pragma once

#include <memory>

#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>

namespace vorn {
namespace host {

// Copies one value of the given wire type from one protocol to the other.
void copyValue(apache::thrift::protocol::TProtocol& from, apache::thrift::protocol::TProtocol& to,
               apache::thrift::protocol::TType type, int depth = 0);

class framedDispatcher : public apache::thrift::TProcessor {
 public:
  explicit framedDispatcher(std::shared_ptr<apache::thrift::TProcessor> inner);
  bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
               std::shared_ptr<apache::thrift::protocol::TProtocol> out,
               void* connectionContext) override;

 private:
  std::shared_ptr<apache::thrift::TProcessor> mInner;
};

}  // namespace host
}  // namespace vorn
