/*
 * Fills a buffer from the system's random generator and spells each byte as two hexadecimal
 * digits, so 16 bytes give 32 characters. A failing source throws, so no caller receives a partly
 * random text.
 */
#include "secureRandom.h"

#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <errno.h>
#include <sys/random.h>
#endif

namespace vorn {
namespace host {

std::string secureRandomHex(size_t byteCount) {
  std::vector<unsigned char> bytes(byteCount);
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw std::runtime_error("no secure random source");
  }
#else
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from filled.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("no secure random source");
    filled += static_cast<size_t>(got);
  }
#endif
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // High half first: 0x3A becomes "3a".
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

}  // namespace host
}  // namespace vorn
