// Reading one text member of a JSON object, for any nlohmann::basic_json:
// a member that is absent or is not a JSON string is never converted (and
// never throws).
#pragma once

#include <string>

namespace vorn {

// True, with out set, when the object has the member as a JSON string.
template <typename json>
bool findTextMember(const json& object, const char* key, std::string& out) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->template get<std::string>();
  return true;
}

// The member's text; empty when it is absent or not a JSON string.
template <typename json>
std::string textMember(const json& object, const char* key) {
  std::string text;
  findTextMember(object, key, text);
  return text;
}

}  // namespace vorn
