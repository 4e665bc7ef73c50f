// Each connection is served on a thread of its own. With the platform's
// defaults every thread reserves 8 MiB of stack (Linux; 2 MiB on Windows) and
// every busy thread may get a malloc arena of 64 MiB: 256 idle connections
// then reserve gigabytes of address space, more than a 32-bit host has.
// The host sets both once, before its first thread: 1 MiB stacks, also for
// the plug-in's threads, and at most 8 arenas. (The Windows build sets the
// stack in the executable's header instead; see host/CMakeLists.txt.)
#pragma once

#include <cstddef>

namespace vorn {
namespace host {

constexpr size_t kThreadStackBytes = 1 << 20;

void useSmallThreadStacks();

}  // namespace host
}  // namespace vorn
