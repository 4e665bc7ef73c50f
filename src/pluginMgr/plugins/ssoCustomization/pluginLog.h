// Log lines of the plug-in, written through the host's logger with the
// system's prefixes: "[file:line func=name]>> " for information (level 1) and
// "[err=code][file:line]>> " for errors (level 16). Skipped without a logger.
//
// The host is handed the line's format (the prefix's and the writer's, as
// written) with its arguments, never a finished text, so that a host keying on
// the format (to count, translate or route lines) finds it. Text arguments
// are kept as escaped copies (escapeControlText): outside text already went
// through outsideText where it entered, and no argument can end the line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "fileSystem.h"
#include "iHost.h"
#include "logText.h"

namespace vorn {
namespace ssoCustomization {

constexpr int kLogInfo = 1;
constexpr int kLogError = 16;

// The prefixes' formats, which begin every line's format.
constexpr const char* kInfoPrefixFormat = "[%s:%d func=%s]>> ";
constexpr const char* kErrorPrefixFormat = "[err=%d][%s:%d]>> ";

#if defined(__GNUC__)
#define SSO_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(printf, formatIndex, firstArg)))
#else
#define SSO_PRINTF_FORMAT(formatIndex, firstArg)
#endif

// Never called: the logging macros name it in an unevaluated operand, so that
// the compiler checks every line's arguments against its format.
int checkedFormat(const char* format, ...) SSO_PRINTF_FORMAT(1, 2);

// The fully qualified function name out of the compiler's function signature
// ("bool vorn::ns::cls::fn(int)" gives "vorn::ns::cls::fn").
std::string qualifiedFunctionName(const char* signature);

// A line's format and arguments, kept until it is handed to its logger.
class tPendingLine {
 public:
  virtual ~tPendingLine() = default;
  virtual void writeTo(iLogger* logger, int level) const = 0;
  // What it holds, for the caps of a queue of lines.
  virtual size_t bytes() const = 0;
};

namespace logArguments {

// What a line keeps of an argument: a text as an owned, escaped copy (the
// line may be written later, from another thread); a number as it is.
inline std::string kept(const char* text) {
  return text != nullptr ? escapeControlText(text) : std::string("(null)");
}
inline std::string kept(char* text) { return kept(static_cast<const char*>(text)); }
template <typename T>
T kept(T value) {
  return value;
}

// What the logger is handed of what was kept.
inline const char* passed(const std::string& text) { return text.c_str(); }
template <typename T>
const T& passed(const T& value) {
  return value;
}

inline size_t size(const std::string& text) { return text.size(); }
template <typename T>
size_t size(const T&) {
  return sizeof(T);
}

}  // namespace logArguments

// Where a line was written, as the compiler's static texts: the source path,
// the function (null: an error line, which names the thread's last system
// error instead) and the caller's format, always a constant text.
struct logOrigin {
  const char* sourcePath;
  int line;
  const char* function;
  int lastError;
  const char* format;
};

// The prefix's format and texts are made when the line is handed over, off
// the writing thread for a deferred line; the arguments are kept at once.
template <typename... Kept>
class tKeptLine final : public tPendingLine {
 public:
  explicit tKeptLine(const logOrigin& origin, Kept... arguments)
      : mOrigin(origin), mArguments(std::move(arguments)...) {}
  void writeTo(iLogger* logger, int level) const override {
    std::string file = getFileName(mOrigin.sourcePath);
    if (mOrigin.function != nullptr) {
      std::string format = std::string(kInfoPrefixFormat) + mOrigin.format;
      std::string function = qualifiedFunctionName(mOrigin.function);
      std::apply(
          [&](const Kept&... arguments) {
            logger->log(level, format.c_str(), file.c_str(), mOrigin.line, function.c_str(),
                        logArguments::passed(arguments)...);
          },
          mArguments);
      return;
    }
    std::string format = std::string(kErrorPrefixFormat) + mOrigin.format;
    std::apply(
        [&](const Kept&... arguments) {
          logger->log(level, format.c_str(), mOrigin.lastError, file.c_str(), mOrigin.line,
                      logArguments::passed(arguments)...);
        },
        mArguments);
  }
  size_t bytes() const override {
    return std::apply(
        [&](const Kept&... arguments) {
          return sizeof(*this) + (size_t{0} + ... + logArguments::size(arguments));
        },
        mArguments);
  }

 private:
  logOrigin mOrigin;
  std::tuple<Kept...> mArguments;
};

// Whether the calling thread's lines go through deferred lines (deferredLines.h),
// and the hand-over of one line to them.
bool linesDeferredOnThisThread();
void deferLine(iLogger* logger, int level, std::unique_ptr<tPendingLine> line);

template <typename Line>
void handLine(iLogger* logger, int level, Line&& line) {
  if (linesDeferredOnThisThread()) {
    deferLine(logger, level, std::make_unique<std::decay_t<Line>>(std::forward<Line>(line)));
    return;
  }
  line.writeTo(logger, level);
}

template <typename... Kept>
tKeptLine<Kept...> keptLine(const logOrigin& origin, Kept... kept) {
  return tKeptLine<Kept...>(origin, std::move(kept)...);
}

// The thread's last system error code (GetLastError).
int lastSystemError();

template <typename... A>
void logInfo(iLogger* logger, const char* sourcePath, int line, const char* function,
             const char* format, A... arguments) {
  if (logger == nullptr) return;
  handLine(
      logger, kLogInfo,
      keptLine(logOrigin{sourcePath, line, function, 0, format}, logArguments::kept(arguments)...));
}

template <typename... A>
void logError(iLogger* logger, const char* sourcePath, int line, const char* format,
              A... arguments) {
  // Read before anything else may change it.
  int lastError = lastSystemError();
  if (logger == nullptr) return;
  handLine(logger, kLogError,
           keptLine(logOrigin{sourcePath, line, nullptr, lastError, format},
                    logArguments::kept(arguments)...));
}

}  // namespace ssoCustomization
}  // namespace vorn

#if defined(__GNUC__)
#define SSO_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#else
#define SSO_FUNCTION_SIGNATURE __FUNCTION__
#endif

#define SSO_CHECK_FORMAT(...) \
  static_cast<void>(sizeof(::vorn::ssoCustomization::checkedFormat(__VA_ARGS__)))

#define SSO_INFO(logger, ...)                                                              \
  (SSO_CHECK_FORMAT(__VA_ARGS__),                                                          \
   ::vorn::ssoCustomization::logInfo((logger), __FILE__, __LINE__, SSO_FUNCTION_SIGNATURE, \
                                     __VA_ARGS__))
// For helpers that log on behalf of a function: names that function instead.
#define SSO_INFO_FOR(logger, function, ...) \
  (SSO_CHECK_FORMAT(__VA_ARGS__),           \
   ::vorn::ssoCustomization::logInfo((logger), __FILE__, __LINE__, (function), __VA_ARGS__))
#define SSO_ERROR(logger, ...)    \
  (SSO_CHECK_FORMAT(__VA_ARGS__), \
   ::vorn::ssoCustomization::logError((logger), __FILE__, __LINE__, __VA_ARGS__))
