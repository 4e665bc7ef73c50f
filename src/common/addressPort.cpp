/*
 * Splits "address:port" text at its last colon and sets the two outputs only after every check has
 * passed.
 */
#include "addressPort.h"

namespace vorn {

bool splitAddressPort(const std::string& text, std::string& address, int& port, int lowestPort) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string portText = text.substr(colon + 1);
  // Five digits at most keep stoi from overflowing; "65536" gets past this test and fails the
  // range check below.
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5) {
    return false;
  }
  int value = std::stoi(portText);
  if (value < lowestPort || value > 65535) return false;
  address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  port = value;
  return true;
}

}  // namespace vorn
