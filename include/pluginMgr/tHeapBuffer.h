// The byte buffer the host's records carry (tHostRecords.h); the plug-in
// builds it (src/common/tHeapBuffer.cpp) on the process heap.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// A byte buffer in the process heap with a closing zero byte: data is null
// exactly when length is 0, otherwise data holds length + 1 bytes. The host
// fills buffers that the plug-in releases, so every block comes from the
// process heap and never from the runtime's allocator.
class tHeapBuffer {
 public:
  tHeapBuffer();
  ~tHeapBuffer();

  // Growing keeps the content and zero-fills the rest; shrinking empties it;
  // 0 releases the block. A negative n throws "InvalidArgExcption".
  void resize(int32_t n);
  // Copies the C text s; an empty s leaves the buffer released.
  void assign(const char* s);
  // The bytes up to the first zero byte; empty when there is no data.
  std::string toString() const;

  unsigned char* data() const { return mData; }
  int32_t length() const { return mLength; }

  tHeapBuffer(const tHeapBuffer&) = delete;
  tHeapBuffer& operator=(const tHeapBuffer&) = delete;

 private:
  void release();

  unsigned char* mData;
  int32_t mLength;
};

}  // namespace vorn
