// What the host itself counts for the metrics, from the start of the process.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorn {
namespace host {

struct hostCounters {
  std::atomic<uint64_t> removalsSeen{0};       // reported by a device source
  std::atomic<uint64_t> removalsDelivered{0};  // taken by the plug-in from its session
  std::atomic<uint64_t> removalsDropped{0};    // dropped from a full session queue
  std::atomic<uint64_t> uploadsOrdered{0};     // accepted by the plug-in (errCode 0)
  std::atomic<uint64_t> uploadsSucceeded{0};   // status message upLoadStatus "1"
  std::atomic<uint64_t> uploadsFailed{0};      // any other status message
};

}  // namespace host
}  // namespace vorn
