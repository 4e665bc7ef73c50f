// A Windows kernel handle closed with its owner.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>

namespace vorn {
namespace host {

struct handleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using ownedHandle = std::unique_ptr<void, handleCloser>;

}  // namespace host
}  // namespace vorn

#endif
