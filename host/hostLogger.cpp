#include "hostLogger.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <vector>

#include "logText.h"
#include "timeUtil.h"

namespace vorn {
namespace host {

hostLogger::hostLogger(std::string logDirectory) : mLogDirectory(std::move(logDirectory)) {}

hostLogger::~hostLogger() {
  if (mFile != nullptr) fclose(mFile);
}

void hostLogger::log(int level, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  write(level, text.data());
}

void hostLogger::write(int level, const std::string& raw) {
  // One line per call, whatever the text holds.
  std::string text = escapeControlText(raw);
  auto now = std::chrono::system_clock::now();
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm local = localCalendar(seconds);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char day[16];
  strftime(day, sizeof day, "%Y%m%d", &local);
  const char* levelName = level == 16 ? "ERROR" : level == 1 ? "INFO" : "LOG";

  std::lock_guard<std::mutex> guard(mLock);
  std::string fileName = mLogDirectory + day + "_TAVI.log";
  if (fileName != mOpenFileName) {
    if (mFile != nullptr) fclose(mFile);
    mFile = fopen(fileName.c_str(), "a");
    mOpenFileName = fileName;
  }
  if (mFile != nullptr) {
    fprintf(mFile, "%s.%03d [%s] %s\n", stamp, millis, levelName, text.c_str());
    fflush(mFile);
  }
  fprintf(stderr, "%s.%03d [%s] %s\n", stamp, millis, levelName, text.c_str());
}

}  // namespace host
}  // namespace vorn
