#pragma once

#include "rpc/thriftPointer.h"

namespace vorn {
namespace ssoCustomization {

// The plug-in's processor as the host receives it. On Windows no exception
// leaves the DLL: a call that fails inside it ends its connection instead.
processorPointer guardedAtTheDllBoundary(processorPointer processor);

}  // namespace ssoCustomization
}  // namespace vorn
