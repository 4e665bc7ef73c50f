/*
 * Checks the length, then each position: hyphens at indexes 8, 13, 18 and 23, lower-case
 * hexadecimal digits elsewhere.
 */
#include "guidForm.h"

namespace vorn {

bool isGuidForm(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    bool ok = hyphenPlace ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace vorn
