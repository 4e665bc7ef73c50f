#include "pluginLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "deferredLines.h"
#include "fileSystem.h"
#include "logText.h"
#include "platform/win32.h"

namespace vorn {
namespace ssoCustomization {

namespace {

std::string formatText(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(length) + 1);
  vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<size_t>(length));
}

std::string prefixText(const char* format, ...) SSO_PRINTF_FORMAT(1, 2);

std::string prefixText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  return text;
}

// Appends the caller's formatted text to the prefix and hands the line to the
// host as finished text. Callers pass text from outside through outsideText;
// the whole line's guard still keeps anything else from breaking the line.
// A thread routed to deferred lines hands the finished line to their writer.
void writeLine(iLogger* logger, int level, std::string line, const char* format, va_list args) {
  line += formatText(format, args);
  std::string text = escapeControlText(line);
  if (tDeferredLines* deferred = tDeferredLines::ofThisThread()) {
    deferred->queue(logger, level, std::move(text));
    return;
  }
  logger->log(level, "%s", text.c_str());
}

}  // namespace

std::string qualifiedFunctionName(const char* signature) {
  std::string name(signature);
  size_t open = name.find('(');
  if (open != std::string::npos) name.erase(open);
  size_t space = name.rfind(' ');
  if (space != std::string::npos) name.erase(0, space + 1);
  return name;
}

void logInfo(iLogger* logger, const char* sourcePath, int line, const char* function,
             const char* format, ...) {
  if (logger == nullptr) return;
  std::string prefix = prefixText("[%s:%d func=%s]>> ", getFileName(sourcePath).c_str(), line,
                                  qualifiedFunctionName(function).c_str());
  va_list args;
  va_start(args, format);
  writeLine(logger, kLogInfo, prefix, format, args);
  va_end(args);
}

void logError(iLogger* logger, const char* sourcePath, int line, const char* format, ...) {
  int lastError = static_cast<int>(GetLastError());
  if (logger == nullptr) return;
  std::string prefix =
      prefixText("[err=%d][%s:%d]>> ", lastError, getFileName(sourcePath).c_str(), line);
  va_list args;
  va_start(args, format);
  writeLine(logger, kLogError, prefix, format, args);
  va_end(args);
}

}  // namespace ssoCustomization
}  // namespace vorn
