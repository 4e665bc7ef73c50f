#pragma once

#include <string>

namespace vorn {
namespace host {

// Lowercase hexadecimal text of byteCount bytes from the OS's secure random source.
std::string secureRandomHex(size_t byteCount);

}  // namespace host
}  // namespace vorn
