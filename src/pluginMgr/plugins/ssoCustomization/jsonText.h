// JSON reading and the one pretty text form every JSON text of the plug-in is
// written in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "indexedOrderedMap.h"

namespace vorn {
namespace ssoCustomization {

// Keeps members in document order; replacing a member keeps its place.
using jsonDocument = nlohmann::basic_json<indexedOrderedMap>;

// Documents nested deeper than this are refused when parsed.
constexpr int kMaxJsonNesting = 2048;

// Parses text into a document. A leading UTF-8 byte-order mark is skipped;
// C comments are accepted only when allowComments is set. False when the text
// is not JSON.
bool parseJsonText(const std::string& text, bool allowComments, jsonDocument& out);

// The pretty form: four spaces of indentation per level, ": " after keys, "{}"
// for an empty object, slashes written "\/", other control characters as
// "\u00xx", bytes from 0x80 copied unchanged, no final line feed.
std::string serializePretty(const jsonDocument& document);

// One member of an object standing level objects deep, as serializePretty
// writes it there: its indentation, the quoted key, ": " and the value, with
// neither the comma nor the line feed after it.
std::string serializeMember(const std::string& key, const jsonDocument& value, size_t level);

}  // namespace ssoCustomization
}  // namespace vorn
