/*
 * Asks the system for the limit afresh on each call.
 */
#include "platform/descriptorLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace vorn {
namespace ssoCustomization {

long long openDescriptorLimit() {
#ifdef _WIN32
  return 0;
#else
  rlimit limit{};
  // A failed query also gives 0, so callers cannot tell it from "no limit".
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<long long>(limit.rlim_cur);
#endif
}

}  // namespace ssoCustomization
}  // namespace vorn
