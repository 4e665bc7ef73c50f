// The CA bundle the plug-in's HTTPS posts trust when settings.json sets no
// caBundle: the one libcurl was built with. Empty on Windows, where the
// Windows certificate store applies.
#pragma once

#include <string>

namespace vorn {
namespace host {

std::string systemCaBundle();

}  // namespace host
}  // namespace vorn
