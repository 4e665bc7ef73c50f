// The one place that names the shared pointer of the Thrift build the plug-in
// pairs with. The host hands the plug-in its TMultiplexedProcessor, and the
// plug-in registers a processor in it held by this pointer type, so the type
// must be the host's Thrift's: std::shared_ptr from Thrift 0.13 on (0.17
// here), ::apache::thrift::stdcxx::shared_ptr in Thrift 0.11, which is
// boost::shared_ptr in a build without C++11 (as the designed host is built).
// The generated code follows the Thrift compiler it comes from; everything
// handwritten names the types below.
#pragma once

#include <memory>
#include <utility>

#include <thrift/TProcessor.h>

namespace vorn {
namespace ssoCustomization {

template <class T>
using thriftPointer = std::shared_ptr<T>;

template <class T, class... Arguments>
thriftPointer<T> makeThriftPointer(Arguments&&... arguments) {
  return std::make_shared<T>(std::forward<Arguments>(arguments)...);
}

using processorPointer = thriftPointer<::apache::thrift::TProcessor>;
using protocolPointer = thriftPointer<::apache::thrift::protocol::TProtocol>;

}  // namespace ssoCustomization
}  // namespace vorn
