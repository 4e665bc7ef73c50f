/*
 * Turns text into a form that stays on one log line. outsideText walks the bytes, sending ASCII
 * through appendEscaped and copying a longer character whole only when printableUtf8Length accepts
 * it. escapeControlText uses the same ASCII escapes but lets bytes from 0x80 up through unchanged,
 * and boundedPrefix counts bytes, not characters.
 */
#include "logText.h"

#include <cstdio>

namespace vorn {

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

void appendHex(std::string& out, unsigned char byte) {
  char code[8];
  snprintf(code, sizeof code, "\\x%02x", byte);
  out += code;
}

// Appends one ASCII byte with backslashes doubled and control bytes escaped.
void appendEscaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (isControl(byte)) {
        appendHex(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
  }
}

// The length of the well-formed UTF-8 character at text[at] that is no C1
// control character (U+0080..U+009F); 0 when there is none.
size_t printableUtf8Length(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  size_t length;
  unsigned codePoint;
  // 0xc0 and 0xc1 could only begin overlong two-byte forms, so they are left out here and the
  // overlong test below needs only lengths 3 and 4.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    codePoint = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    codePoint = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3fu);
  }
  // The bytes E0 80 AF decode to 0x2f, which is below 0x800, so this longer spelling of "/" is
  // refused.
  bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
  bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
  bool c1Control = codePoint <= 0x9f;
  if (overlong || surrogate || c1Control || codePoint > 0x10ffff) return 0;
  return length;
}

}  // namespace

std::string outsideText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (size_t at = 0; at < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      appendEscaped(escaped, byte);
      ++at;
      continue;
    }
    size_t length = printableUtf8Length(text, at);
    // Only the lead byte is escaped and the scan moves on by one, so the next byte is judged
    // afresh: 0xc3 followed by "A" becomes "\xc3A".
    if (length == 0) {
      appendHex(escaped, byte);
      ++at;
    } else {
      escaped.append(text, at, length);
      at += length;
    }
  }
  return escaped;
}

std::string escapeControlText(const std::string& text) {
  bool clean = true;
  // The bytes are taken as unsigned char; as signed values, those from 0x80 up would be negative
  // and count as below 0x20.
  for (unsigned char byte : text) clean = clean && !isControl(byte);
  if (clean) return text;
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (unsigned char byte : text) appendEscaped(escaped, byte);
  return escaped;
}

std::string boundedPrefix(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // With limit 3, "abcdef" becomes "abc...(6 bytes)"; the number is the full size, not what was
  // cut.
  return text.substr(0, limit) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace vorn
