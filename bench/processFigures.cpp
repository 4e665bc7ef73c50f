/*
 * Reads one number from a process's status text in /proc.
 */
#include "processFigures.h"

#include <cstring>
#include <string>

#include "tempDataRoot.h"

namespace vorn {
namespace bench {

using namespace testSupport;

long residentKiB(pid_t pid, const char* field) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(field);
  // The + 1 steps past the field's last character and the tab after it; stol stops at the unit.
  return at == std::string::npos ? 0 : std::stol(status.substr(at + strlen(field) + 1));
}

}  // namespace bench
}  // namespace vorn
