// What an administrator is asked to look at when no PC/SC service answers:
// the system's own smart-card service, by the name its tools give it.
#pragma once

namespace vorn {
namespace host {

#ifdef _WIN32
constexpr const char* kSmartCardServiceQuestion =
    "is the Smart Card service (SCardSvr) running? sc query SCardSvr";
#else
constexpr const char* kSmartCardServiceQuestion = "is pcscd installed and pcscd.socket active?";
#endif

}  // namespace host
}  // namespace vorn
