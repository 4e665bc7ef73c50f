#include "pluginLog.h"

#include "deferredLines.h"
#include "platform/win32.h"

namespace vorn {
namespace ssoCustomization {

std::string qualifiedFunctionName(const char* signature) {
  std::string name(signature);
  size_t open = name.find('(');
  if (open != std::string::npos) name.erase(open);
  size_t space = name.rfind(' ');
  if (space != std::string::npos) name.erase(0, space + 1);
  return name;
}

int lastSystemError() { return static_cast<int>(GetLastError()); }

bool linesDeferredOnThisThread() { return tDeferredLines::ofThisThread() != nullptr; }

void deferLine(iLogger* logger, int level, std::unique_ptr<tPendingLine> line) {
  if (tDeferredLines* deferred = tDeferredLines::ofThisThread()) {
    deferred->queue(logger, level, std::move(line));
    return;
  }
  line->writeTo(logger, level);
}

}  // namespace ssoCustomization
}  // namespace vorn
