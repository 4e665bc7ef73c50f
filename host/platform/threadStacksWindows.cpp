// Windows: every thread's stack reservation is set when plugin-host.exe is
// linked (host/CMakeLists.txt), so nothing is left to do at start.
#include "threadStacks.h"

namespace vorn {
namespace host {

void useSmallThreadStacks() {}

}  // namespace host
}  // namespace vorn
