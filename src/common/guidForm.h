#pragma once

#include <string>

namespace vorn {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal: the form
// the plug-in's login appID and token must have.
bool isGuidForm(const std::string& text);

}  // namespace vorn
