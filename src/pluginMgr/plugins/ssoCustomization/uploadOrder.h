#pragma once

#include <string>
#include <vector>

namespace vorn {
namespace ssoCustomization {

// One accepted log upload order.
struct uploadFileParams {
  std::string url;                    // base URL; the archive's file name is appended
  std::string terminalID;             // echoed in the status message
  std::vector<std::string> fileList;  // full paths of the log files, in packing order
};

}  // namespace ssoCustomization
}  // namespace vorn
