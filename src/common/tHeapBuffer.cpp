/*
 * Holds a zero-initialized byte buffer on the process heap. Every block is one byte longer than
 * its length, and that last zero lets toString read the data as a C string. A length of 0 means no
 * block at all.
 */
#include "tHeapBuffer.h"

#include <cstring>

#include "platform/win32.h"

namespace vorn {

namespace {

unsigned char* allocateZeroed(int32_t n) {
  return static_cast<unsigned char*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(n) + 1));
}

}  // namespace

tHeapBuffer::tHeapBuffer() : mData(nullptr), mLength(0) {}

tHeapBuffer::~tHeapBuffer() { release(); }

void tHeapBuffer::release() {
  if (mData != nullptr) HeapFree(GetProcessHeap(), 0, mData);
  mData = nullptr;
  mLength = 0;
}

void tHeapBuffer::resize(int32_t n) {
  // Throws a string literal, so a handler must catch const char*.
  if (n < 0) throw "InvalidArgExcption";
  if (n == 0) {
    release();
    return;
  }
  if (mData == nullptr) {
    mData = allocateZeroed(n);
    mLength = n;
    return;
  }
  unsigned char* fresh = allocateZeroed(n);
  if (n >= mLength) memcpy(fresh, mData, static_cast<size_t>(mLength));
  HeapFree(GetProcessHeap(), 0, mData);
  mData = fresh;
  mLength = n;
}

void tHeapBuffer::assign(const char* s) {
  size_t length = strlen(s);
  resize(static_cast<int32_t>(length));
  if (length > 0) memcpy(mData, s, length);
}

std::string tHeapBuffer::toString() const {
  if (mData == nullptr) return std::string();
  // Stops at the first zero byte: the bytes "ab", 0, "c" come back as "ab".
  return std::string(reinterpret_cast<const char*>(mData));
}

}  // namespace vorn
