#include "unreadableFile.h"

namespace vorn {
namespace ssoCustomization {

std::string unreadableFileText(const std::string& path, const std::string& why) {
  return path + " cannot be read (" + why +
         "): left as it is; make it readable by the user the host runs as (its owner, mode "
         "0600), e.g. with chown";
}

}  // namespace ssoCustomization
}  // namespace vorn
