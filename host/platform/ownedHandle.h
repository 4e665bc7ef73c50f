// A Windows kernel handle closed with its owner.
#pragma once

#ifdef _WIN32

#include "platform/windowsHeaders.h"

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
