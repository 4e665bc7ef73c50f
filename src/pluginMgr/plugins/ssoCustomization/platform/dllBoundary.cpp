#include "dllBoundary.h"

#include <thrift/TOutput.h>

namespace vorn {
namespace ssoCustomization {

#ifdef _WIN32

namespace {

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

}  // namespace

std::shared_ptr<::apache::thrift::TProcessor> guardedAtTheDllBoundary(
    std::shared_ptr<::apache::thrift::TProcessor> processor) {
  return std::make_shared<dllBoundaryProcessor>(std::move(processor));
}

#else

// A shared library here shares the process's C++ runtime: exceptions unwind
// into the host's frames as in any other library.
std::shared_ptr<::apache::thrift::TProcessor> guardedAtTheDllBoundary(
    std::shared_ptr<::apache::thrift::TProcessor> processor) {
  return processor;
}

#endif

}  // namespace ssoCustomization
}  // namespace vorn
