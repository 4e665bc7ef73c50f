/*
 * Counts the processors open to the caller from its affinity mask, and falls back to the machine's
 * count when the mask cannot be read.
 */
#include "platform/usableCores.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace vorn {

int usableCores() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    // Each round clears the lowest set bit: 1011 becomes 1010, 1000, then 0, so the count is 3.
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
#else
  // Sized for machines of many processors, not only the 1024 of cpu_set_t.
  for (int processors = 1024; processors <= (1 << 16); processors *= 4) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) break;
    size_t bytes = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(bytes, set);
    int got = sched_getaffinity(0, bytes, set);
    int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0 && count > 0) return count;
    // EINVAL means the set is smaller than the kernel's mask, so 4096 is tried after 1024; another
    // error would not go away with size.
    if (got != 0 && errno != EINVAL) break;
  }
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace vorn
