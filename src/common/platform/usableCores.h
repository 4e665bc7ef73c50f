// How many processors this process may run on.
#pragma once

namespace vorn {

// The processors of the calling thread's affinity (a process started under
// taskset, a container's cpuset, a Windows process affinity mask), at least
// one; the machine's count only when the system cannot say.
int usableCores();

}  // namespace vorn
