// Text from outside written into a log line: control characters escaped so
// that a name or URL can never end the line and start a forged one.
#pragma once

#include <string>

namespace vorn {

// Unchanged when text holds no byte below 0x20 and no 0x7f. Otherwise "\n",
// "\r" and "\t" are written as such, other control bytes as "\xNN" and every
// backslash doubled, so that the escaped text reads back unambiguously.
std::string escapeControlText(const std::string& text);

// The first limit bytes of text, followed by "...(N bytes)" when it is longer.
std::string boundedPrefix(const std::string& text, size_t limit);

}  // namespace vorn
