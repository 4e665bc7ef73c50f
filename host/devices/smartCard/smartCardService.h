// Whether a PC/SC service answers, for plugin-host --check: without one the
// host gets no key removal from any reader.
#pragma once

#include <string>

namespace vorn {
namespace host {

// True when a context can be established; otherwise why (the PC/SC code).
bool smartCardServiceAnswers(std::string& why);

}  // namespace host
}  // namespace vorn
