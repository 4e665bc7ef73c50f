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
  explicit dllBoundaryProcessor(processorPointer inner) : mInner(std::move(inner)) {}
  bool process(protocolPointer in, protocolPointer out, void* connectionContext) override {
    try {
      return mInner->process(in, out, connectionContext);
    } catch (const std::exception& error) {
      ::apache::thrift::GlobalOutput.printf("ssoCustomization: connection ended: %s", error.what());
      return false;
    }
  }

 private:
  processorPointer mInner;
};

}  // namespace

processorPointer guardedAtTheDllBoundary(processorPointer processor) {
  return makeThriftPointer<dllBoundaryProcessor>(std::move(processor));
}

#else

// A shared library here shares the process's C++ runtime: exceptions unwind
// into the host's frames as in any other library.
processorPointer guardedAtTheDllBoundary(processorPointer processor) { return processor; }

#endif

}  // namespace ssoCustomization
}  // namespace vorn
