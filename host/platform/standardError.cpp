/*
 * Writes a text to standard error in a loop, since one call may take only a part of it; an error
 * or a write of nothing ends the loop and drops the rest.
 */
#include "standardError.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#else
#include <errno.h>
#include <unistd.h>
#endif

namespace vorn {
namespace host {

void writeToStandardError(const std::string& text) {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  for (size_t done = 0; done < text.size();) {
    DWORD now = 0;
    // The cap keeps the count within a DWORD: 3,000,000 bytes go out as 1,048,576, 1,048,576 and
    // 902,848.
    DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(handle, text.data() + done, piece, &now, nullptr) || now == 0) return;
    done += now;
  }
#else
  for (size_t done = 0; done < text.size();) {
    ssize_t now = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return;
    done += static_cast<size_t>(now);
  }
#endif
}

}  // namespace host
}  // namespace vorn
