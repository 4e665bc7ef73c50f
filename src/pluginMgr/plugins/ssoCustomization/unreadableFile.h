// A file the plug-in must read that is there but that the system would not
// let it read (permissions, ownership, an I/O error) is no damaged file: it
// is left exactly as it is, and said so in these words.
#pragma once

#include <string>

namespace vorn {
namespace ssoCustomization {

// "<path> cannot be read (<why>): left as it is; ..." with what mends it.
std::string unreadableFileText(const std::string& path, const std::string& why);

}  // namespace ssoCustomization
}  // namespace vorn
