#include "logText.h"

#include <cstdio>

namespace vorn {

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

}  // namespace

std::string escapeControlText(const std::string& text) {
  bool clean = true;
  for (unsigned char byte : text) clean = clean && !isControl(byte);
  if (clean) return text;
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (unsigned char byte : text) {
    switch (byte) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        if (isControl(byte)) {
          char code[8];
          snprintf(code, sizeof code, "\\x%02x", byte);
          escaped += code;
        } else {
          escaped += static_cast<char>(byte);
        }
    }
  }
  return escaped;
}

std::string boundedPrefix(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace vorn
