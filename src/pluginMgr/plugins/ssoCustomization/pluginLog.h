// Log lines of the plug-in, written through the host's logger with the
// system's prefixes: "[file:line func=name]>> " for information (level 1) and
// "[err=code][file:line]>> " for errors (level 16). Skipped without a logger.
#pragma once

#include <string>

#include "iHost.h"

namespace vorn {
namespace ssoCustomization {

constexpr int kLogInfo = 1;
constexpr int kLogError = 16;

#if defined(__GNUC__)
#define SSO_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
#else
#define SSO_PRINTF_FORMAT(formatIndex, firstArg)
#endif

void logInfo(iLogger* logger, const char* sourcePath, int line, const char* function,
             const char* format, ...) SSO_PRINTF_FORMAT(5, 6);
void logError(iLogger* logger, const char* sourcePath, int line, const char* format, ...)
    SSO_PRINTF_FORMAT(4, 5);

// A line's prefix as its writer gave it: an information line names the
// function, an error line the thread's last system error. The source path and
// the function are the compiler's static texts (__FILE__, the signature or a
// constant), so a deferred line may carry them.
struct logLineParts {
  iLogger* logger;
  int level;
  const char* sourcePath;
  int line;
  const char* function;  // null: an error line
  int lastError;
};

// Prefixes body as the level asks and writes the line through its logger.
void writeLogLine(const logLineParts& parts, const std::string& body);

// The fully qualified function name out of the compiler's function signature
// ("bool vorn::ns::cls::fn(int)" gives "vorn::ns::cls::fn").
std::string qualifiedFunctionName(const char* signature);

}  // namespace ssoCustomization
}  // namespace vorn

#if defined(__GNUC__)
#define SSO_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#else
#define SSO_FUNCTION_SIGNATURE __FUNCTION__
#endif

#define SSO_INFO(logger, ...)                                                             \
  ::vorn::ssoCustomization::logInfo((logger), __FILE__, __LINE__, SSO_FUNCTION_SIGNATURE, \
                                    __VA_ARGS__)
// For helpers that log on behalf of a function: names that function instead.
#define SSO_INFO_FOR(logger, function, ...) \
  ::vorn::ssoCustomization::logInfo((logger), __FILE__, __LINE__, (function), __VA_ARGS__)
#define SSO_ERROR(logger, ...) \
  ::vorn::ssoCustomization::logError((logger), __FILE__, __LINE__, __VA_ARGS__)
