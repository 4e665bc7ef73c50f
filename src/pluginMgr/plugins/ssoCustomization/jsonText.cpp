/*
 * Parses JSON text within a nesting limit and writes documents in one pretty form. parseJsonText
 * measures the depth of the raw text first, then lets nlohmann's parser decide whether it is
 * valid. Both serializers go through appendPretty, which walks the document with a stack of
 * openContainer instead of recursion. For each value appendOpening either writes it whole or opens
 * it and pushes it, and that difference decides who writes the separator after it.
 */
#include "jsonText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vorn {
namespace ssoCustomization {

namespace {

void appendIndent(std::string& out, size_t level) { out.append(level * 4, ' '); }

// Bytes written escaped: the quote, the backslash, the slash and controls.
struct escapeTable {
  bool escaped[256] = {};
  constexpr escapeTable() {
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped[static_cast<unsigned char>('"')] = true;
    escaped[static_cast<unsigned char>('\\')] = true;
    escaped[static_cast<unsigned char>('/')] = true;
  }
};
constexpr escapeTable kEscapes;

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '/':
      out += "\\/";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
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
    default: {
      static const char kHex[] = "0123456789abcdef";
      char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, sizeof escaped);
    }
  }
}

// The text quoted, copied in spans between the bytes that need escaping
// (most texts hold none, or a few slashes).
void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  const char* bytes = text.data();
  size_t spanStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 could be negative where char is signed and index outside
    // the table.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!kEscapes.escaped[c]) continue;
    out.append(bytes + spanStart, i - spanStart);
    appendEscape(out, c);
    spanStart = i + 1;
  }
  // Writes what follows the last escape: for a/b the loop wrote a and \/, leaving spanStart at 2,
  // and this adds b.
  out.append(bytes + spanStart, text.size() - spanStart);
  out += '"';
}

void appendScalar(std::string& out, const jsonDocument& value) {
  char number[64];
  switch (value.type()) {
    case jsonDocument::value_t::string:
      appendQuoted(out, value.get_ref<const std::string&>());
      break;
    case jsonDocument::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case jsonDocument::value_t::number_integer:
      snprintf(number, sizeof number, "%lld", static_cast<long long>(value.get<int64_t>()));
      out += number;
      break;
    case jsonDocument::value_t::number_unsigned:
      snprintf(number, sizeof number, "%llu",
               static_cast<unsigned long long>(value.get<uint64_t>()));
      out += number;
      break;
    case jsonDocument::value_t::number_float:
      // Seventeen significant digits bring the same double back when read: 0.1 is written
      // 0.10000000000000001, while 1.0 comes out as 1.
      snprintf(number, sizeof number, "%1.17g", value.get<double>());
      out += number;
      break;
    default:
      out += "null";
      break;
  }
}

// One open object or array while serializing; kept on an explicit stack so
// that deep documents cannot exhaust the thread's stack.
struct openContainer {
  const jsonDocument* container;
  // The first member not yet written; equal to end() once only the closing bracket is left.
  jsonDocument::const_iterator next;
};

void appendOpening(std::string& out, const jsonDocument& value, std::vector<openContainer>& stack) {
  if (!value.is_object() && !value.is_array()) {
    appendScalar(out, value);
    return;
  }
  if (value.empty()) {
    out += value.is_object() ? "{}" : "[]";
    return;
  }
  out += value.is_object() ? "{\n" : "[\n";
  stack.push_back(openContainer{&value, value.begin()});
}

// The deepest nesting of objects and arrays in the text, strings and C
// comments left out; stops counting past the limit.
int nestingDepth(const std::string& text) {
  int depth = 0;
  int deepest = 0;
  for (size_t i = 0; i < text.size() && deepest <= kMaxJsonNesting; ++i) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Skips the escaped character, so that \" does not end the string.
        if (text[i] == '\\') ++i;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      // Without this break the loop's ++i would wrap npos to 0 and scan the text from its start
      // again.
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      // Steps onto the closing slash; the loop's own ++i then leaves the comment.
      ++i;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      // Surplus closing brackets take depth below zero and hide later openings, but the parser
      // fails at the first such bracket anyway.
      --depth;
    }
  }
  return deepest;
}

// The value in the pretty form, its lines indented as if it stood level
// objects deep.
void appendPretty(std::string& out, const jsonDocument& document, size_t level) {
  std::vector<openContainer> stack;
  appendOpening(out, document, stack);
  while (!stack.empty()) {
    openContainer& top = stack.back();
    const jsonDocument& container = *top.container;
    if (top.next == container.end()) {
      stack.pop_back();
      // The pop comes first, so the bracket is indented like the line that opened the container,
      // one level less than its members.
      appendIndent(out, level + stack.size());
      out += container.is_object() ? '}' : ']';
      // The container was itself a member of the one now on top, so its separator is due here. The
      // outermost container gets none.
      if (!stack.empty()) out += stack.back().next == stack.back().container->end() ? "\n" : ",\n";
      continue;
    }
    // Advancing before the descent lets the parent resume at its next member when the child is
    // closed.
    auto member = top.next++;
    // Taken before appendOpening, whose push_back may move the stack's storage and leave top
    // dangling.
    bool last = top.next == container.end();
    appendIndent(out, level + stack.size());
    if (container.is_object()) {
      appendQuoted(out, member.key());
      out += ": ";
    }
    const jsonDocument& value = member.value();
    size_t depthBefore = stack.size();
    appendOpening(out, value, stack);
    // An unchanged stack means the value was written whole. Otherwise its separator waits for the
    // closing bracket: in {"a":[1],"b":2} the comma after the array is written when the array is
    // popped.
    if (stack.size() == depthBefore) out += last ? "\n" : ",\n";
  }
}

}  // namespace

bool parseJsonText(const std::string& text, bool allowComments, jsonDocument& out) {
  if (nestingDepth(text) > kMaxJsonNesting) return false;
  try {
    // A parse error throws before the assignment, so out keeps its former content when the result
    // is false.
    out = jsonDocument::parse(text, nullptr, true, allowComments);
    return true;
  } catch (const jsonDocument::exception&) {
    return false;
  }
}

std::string serializePretty(const jsonDocument& document) {
  std::string out;
  appendPretty(out, document, 0);
  return out;
}

std::string serializeMember(const std::string& key, const jsonDocument& value, size_t level) {
  std::string out;
  appendIndent(out, level);
  appendQuoted(out, key);
  out += ": ";
  // The value starts on the key's line, and level applies to the lines after it: at level 1 the
  // key stands at 4 spaces, an object's members at 8 and its closing brace at 4.
  appendPretty(out, value, level);
  return out;
}

}  // namespace ssoCustomization
}  // namespace vorn
