#pragma once

#include <sys/types.h>

namespace vorn {
namespace bench {

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:", "VmSize:"), 0 when absent.
long residentKiB(pid_t pid, const char* field);

}  // namespace bench
}  // namespace vorn
