#pragma once

#include <memory>

#include <thrift/TProcessor.h>

namespace vorn {
namespace ssoCustomization {

// The plug-in's processor as the host receives it. On Windows no exception
// leaves the DLL: a call that fails inside it ends its connection instead.
std::shared_ptr<::apache::thrift::TProcessor> guardedAtTheDllBoundary(
    std::shared_ptr<::apache::thrift::TProcessor> processor);

}  // namespace ssoCustomization
}  // namespace vorn
