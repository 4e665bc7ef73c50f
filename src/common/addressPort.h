#pragma once

#include <string>

namespace vorn {

// "address:port", the address possibly in brackets ("[::1]:17380"), the port
// a decimal from lowestPort to 65535. False when the text is not of that form.
bool splitAddressPort(const std::string& text, std::string& address, int& port, int lowestPort);

}  // namespace vorn
