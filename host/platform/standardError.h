#pragma once

#include <string>

namespace vorn {
namespace host {

// Writes all of text to standard error straight to the descriptor (the handle
// on Windows), not through stdio: a write that never returns then holds no
// lock that the process's exit would wait for, and the exit can close the C
// runtime's streams under it. Gives up when the stream takes nothing.
void writeToStandardError(const std::string& text);

}  // namespace host
}  // namespace vorn
