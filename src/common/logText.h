// Text from outside written into a log line: control characters escaped so
// that a name or URL can never end the line and start a forged one.
#pragma once

#include <string>

namespace vorn {

// Text from outside (a key number, a name, a URL, a body) as a log line
// carries it, so that the line reads back to exactly one text: every
// backslash doubled; "\n", "\r" and "\t" written as such; other control
// bytes, C1 control characters and bytes that are not UTF-8 as "\xNN".
// Printable ASCII (quotes included) and UTF-8 characters stay as they are.
std::string outsideText(const std::string& text);

// The last guard of a whole line: unchanged when it holds no byte below 0x20
// and no 0x7f (our own paths keep their backslashes). Otherwise control bytes
// are escaped as above and every backslash doubled, so that no line can be
// split, whatever reached it without outsideText.
std::string escapeControlText(const std::string& text);

// The first limit bytes of text, followed by "...(N bytes)" when it is longer.
std::string boundedPrefix(const std::string& text, size_t limit);

}  // namespace vorn
