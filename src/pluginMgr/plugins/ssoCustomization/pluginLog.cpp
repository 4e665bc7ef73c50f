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

// One vsnprintf for the lines that fit the buffer on the stack (nearly all).
std::string formatText(const char* format, va_list args) {
  char small[512];
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(small, sizeof small, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  if (static_cast<size_t>(length) < sizeof small) {
    return std::string(small, static_cast<size_t>(length));
  }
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

// Formats the caller's text where its arguments live; a thread routed to
// deferred lines hands it with the prefix's parts to their writer, which
// finishes the line (writeLogLine) off that thread.
void writeLine(const logLineParts& parts, const char* format, va_list args) {
  std::string body = formatText(format, args);
  if (tDeferredLines* deferred = tDeferredLines::ofThisThread()) {
    deferred->queue(parts, std::move(body));
    return;
  }
  writeLogLine(parts, body);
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

// Appends the caller's formatted text to the prefix and hands the line to the
// host as finished text. Callers pass text from outside through outsideText;
// the whole line's guard still keeps anything else from breaking the line.
void writeLogLine(const logLineParts& parts, const std::string& body) {
  std::string line = parts.function != nullptr
                         ? prefixText("[%s:%d func=%s]>> ", getFileName(parts.sourcePath).c_str(),
                                      parts.line, qualifiedFunctionName(parts.function).c_str())
                         : prefixText("[err=%d][%s:%d]>> ", parts.lastError,
                                      getFileName(parts.sourcePath).c_str(), parts.line);
  line += body;
  parts.logger->log(parts.level, "%s", escapeControlText(line).c_str());
}

void logInfo(iLogger* logger, const char* sourcePath, int line, const char* function,
             const char* format, ...) {
  if (logger == nullptr) return;
  va_list args;
  va_start(args, format);
  writeLine(logLineParts{logger, kLogInfo, sourcePath, line, function, 0}, format, args);
  va_end(args);
}

void logError(iLogger* logger, const char* sourcePath, int line, const char* format, ...) {
  int lastError = static_cast<int>(GetLastError());
  if (logger == nullptr) return;
  va_list args;
  va_start(args, format);
  writeLine(logLineParts{logger, kLogError, sourcePath, line, nullptr, lastError}, format, args);
  va_end(args);
}

}  // namespace ssoCustomization
}  // namespace vorn
