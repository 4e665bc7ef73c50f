// Deflates one large file on several threads, as pigz does: the data is cut
// into blocks, each block is deflated on its own (primed with the 32 KiB
// before it, so the ratio barely changes), flushed to a byte boundary and the
// pieces are written in order, which makes one standard raw deflate stream.
// The CRC-32 of the whole is combined from the blocks' own.
//
// Memory stays bounded by the blocks in flight: two per thread, each with its
// input and its deflated output.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace vorn {
namespace ssoCustomization {

struct deflatedEntry {
  uint32_t crc = 0;
  uint64_t size = 0;  // bytes read
};

// Writes one piece of the deflated stream; false stops the entry.
using deflateSink = std::function<bool(const void* bytes, size_t count)>;

constexpr size_t kDeflateBlockBytes = 256 * 1024;

// The number of threads the archive uses: the processors this process may
// run on (its affinity, as taskset or a cpuset leave it), at most 8.
int deflateThreads();

// Reads file to its end and writes its raw deflate stream (level, 15-bit
// window) to sink: 0 on success, -1 on a read error, a failed write, a
// deflate error or when running turns false (checked between blocks, so a
// release ends the entry within a block's time).
int deflateInParallel(FILE* file, int level, int threads, const deflateSink& sink,
                      const std::atomic<bool>& running, deflatedEntry& entry);

}  // namespace ssoCustomization
}  // namespace vorn
